// The one record through which the hardware renderer hands a draw to the device: textures, vertex
// and index data, shader selectors, fixed-function blend, depth and sampler state, the two constant
// buffers, and the instructions for destination alpha, the alpha-test second pass, multi-pass
// blending and colour clipping. The selectors are packed keys: the device maps them to pipelines and
// shader macros, and the constant buffers go to the GPU byte for byte.
#pragma once

#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "common/Types.h"

#include <string>

class GSTexture;

// A default-constructed record describes no draw: the pointers are null, the counts are 0 and the
// selectors are zero, except that the colour masks start with all four channels on. The struct has
// no destructor and holds plain pointers, so a copy shares the textures and arrays, and whoever
// supplied them has to keep them alive until the device is done with the draw.
struct GSHWDrawConfig {
    enum class Topology : u8 { Point = 0, Line = 1, Triangle = 2 };
    // The value is stored in the 3-bit expand field of VSSelector, which leaves room for codes 6
    // and 7 only; a larger one would lose its top bit when stored.
    enum class VSExpand : u8 { None = 0, Point = 1, Line = 2, Sprite = 3, LineAA1 = 4, TriangleAA1 = 5 };
    enum class DestinationAlphaMode : u8 { Off = 0, Stencil = 1, StencilOne = 2, PrimIDTracking = 3, Full = 4 };
    // Bit 0 tells DATM1 from DATM0 and bit 1 adds RTA correction, so value 3 is DATM1 with
    // correction.
    enum class SetDATM : u8 { DATM0 = 0, DATM1 = 1, DATM0_RTA_CORRECTION = 2, DATM1_RTA_CORRECTION = 3 };
    // ConvertAndResolve (3) is ConvertOnly (1) combined with ResolveOnly (2); EarlyResolve (4) is
    // a separate bit outside that pair.
    enum class ColClipMode : u8 { NoModify = 0, ConvertOnly = 1, ResolveOnly = 2, ConvertAndResolve = 3, EarlyResolve = 4 };
    // RT and DEPTH occupy separate bits, but a scoped enum has no built-in OR, so combining them
    // takes casts.
    enum class TextureHazard : u32 { NONE = 0, RT = 1, DEPTH = 2 };

    // Values of the PS blend_hw field.
    enum class BlendHW : u8 {
        Off = 0,
        SRC_ONE_DST_FACTOR = 1,
        SRC_ALPHA_DST_FACTOR = 2,
        SRC_DOUBLE = 3,
        SRC_HALF_ONE_DST_FACTOR = 4,
        SRC_INV_DST_BLEND_HALF = 5,
        INV_SRC_DST_BLEND_HALF = 6,
        // With blend mix.
        BMIX1_ALPHA_HIGH_ONE = 1,
        // Values 1 to 3 have two names each, and the number alone does not tell which is meant: 2
        // is SRC_ALPHA_DST_FACTOR without blend mix and BMIX1_SRC_HALF with it. A switch that
        // lists both names of one value does not compile.
        BMIX1_SRC_HALF = 2,
        BMIX2_OVERFLOW = 3,
    };

    // 128-bit fragment shader key, compared and hashed whole; bits 97 to 127 stay zero.
    struct PSSelector {
        // The named bits and the two key words are views of the same 16 bytes. Setting a field
        // therefore changes the key at once, and copying or clearing the key words carries every
        // field along.
        union {
            struct {
                u64 aem_fmt : 2;
                u64 pal_fmt : 2;
                u64 dst_fmt : 2;    // 0 32bit, 1 24bit, 2 16bit
                u64 depth_fmt : 2;  // 0 None, 1 32bit, 2 16bit, 3 RGBA
                u64 aem : 1;
                u64 fba : 1;
                u64 fog : 1;
                u64 iip : 1;
                u64 date : 3;
                u64 atst : 3;
                u64 afail : 3;
                u64 ztst : 2;
                u64 fst : 1;
                u64 tfx : 3;
                u64 tcc : 1;
                u64 wms : 2;
                u64 wmt : 2;
                u64 adjs : 1;
                u64 adjt : 1;
                u64 ltf : 1;
                u64 shuffle : 1;
                u64 shuffle_same : 1;
                u64 real16src : 1;
                u64 process_ba : 2;
                u64 process_rg : 2;
                u64 shuffle_across : 1;
                u64 write_rg : 1;
                u64 fbmask : 1;
                u64 blend_a : 2;
                u64 blend_b : 2;
                u64 blend_c : 2;
                u64 blend_d : 2;
                u64 fixed_one_a : 1;
                u64 blend_hw : 3;
                u64 a_masked : 1;
                u64 colclip_hw : 1;
                u64 rta_correction : 1;
                u64 rta_source_correction : 1;
                u64 colclip : 1;
                // The fields down to this one fill key_lo exactly, 64 bits. Widening one of them
                // or inserting another pushes a field over the 64-bit boundary into the next word
                // and shifts what follows, so new fields belong at the end, out of _free.
                u64 blend_mix : 2;

                u64 round_inv : 1;
                u64 pabe : 1;
                u64 no_color : 1;
                u64 no_color1 : 1;
                u64 channel : 3;
                u64 dither : 2;
                u64 dither_adjust : 1;
                u64 zclamp : 1;
                u64 zfloor : 1;
                u64 tcoffsethack : 1;
                u64 title_hle_a : 1;
                u64 title_hle_b : 1;
                u64 tex_is_fb : 1;
                u64 automatic_lod : 1;
                u64 manual_lod : 1;
                u64 point_sampler : 1;
                u64 region_rect : 1;
                u64 scanmsk : 2;
                u64 aa1 : 2;
                u64 abe : 1;
                u64 sw_aniso : 5;
                u64 rov_color : 1;
                u64 rov_depth : 2;
                // Padding that brings the second word to 64 bits: 33 are in use and 31 are left. A
                // new field of n bits must take n from here, or the struct grows to a third word
                // and the size assertion below fails.
                u64 _free : 31;
            };
            struct {
                u64 key_lo;
                u64 key_hi;
            };
        };

        // Clearing the whole words also clears _free. That matters because equality compares the
        // words, unused bits included.
        PSSelector() : key_lo(0), key_hi(0) {}
        bool operator==(const PSSelector& o) const { return key_lo == o.key_lo && key_hi == o.key_hi; }
        bool operator!=(const PSSelector& o) const { return !(*this == o); }
    };
    static_assert(sizeof(PSSelector) == 16);

    struct PSSelectorHash {
        // Mixes both words, so keys that differ in only one of them still tend to spread. The
        // unsigned arithmetic wraps by definition, and two keys with the same hash are told apart
        // by operator==.
        size_t operator()(const PSSelector& s) const {
            u64 h = s.key_lo * 0x9E3779B97F4A7C15ull;
            h ^= s.key_hi + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
            return static_cast<size_t>(h);
        }
    };

    struct VSSelector {
        // One byte, filled from the low bit on the usual little-endian compilers: expand sits in
        // bits 4 to 6, so Sprite (3) with no other field set gives key 0x30.
        union {
            struct {
                u8 fst : 1;
                u8 tme : 1;
                u8 iip : 1;
                u8 point_size : 1;
                u8 expand : 3;  // VSExpand
                u8 _free : 1;
            };
            u8 key;
        };
        VSSelector() : key(0) {}
        explicit VSSelector(u8 k) : key(k) {}
        // Casts without a check: stored codes 6 and 7 come back as values that have no enumerator.
        VSExpand GetExpand() const { return static_cast<VSExpand>(expand); }
    };
    static_assert(sizeof(VSSelector) == 1);

    enum class TriFiltering : u8 {
        Nearest = 0,
        Linear = 1,
        Nearest_Mipmap_Nearest = 2,
        Nearest_Mipmap_Linear = 3,
        Linear_Mipmap_Nearest = 4,
        Linear_Mipmap_Linear = 5,
    };

    struct SamplerSelector {
        // triln sits in bits 3 to 5, so Linear_Mipmap_Linear (5) alone gives key 0x28. The three
        // address and filter bits below it are independent of it.
        union {
            struct {
                u8 tau : 1;
                u8 tav : 1;
                u8 biln : 1;
                u8 triln : 3;  // TriFiltering
                u8 lodclamp : 1;
                u8 _free : 1;
            };
            u8 key;
        };
        SamplerSelector() : key(0) {}
        explicit SamplerSelector(u8 k) : key(k) {}
    };
    static_assert(sizeof(SamplerSelector) == 1);

    struct DepthStencilSelector {
        union {
            struct {
                u8 ztst : 2;
                u8 zwe : 1;
                u8 date : 1;
                u8 date_one : 1;
                u8 _free : 3;
            };
            u8 key;
        };
        DepthStencilSelector() : key(0) {}
        explicit DepthStencilSelector(u8 k) : key(k) {}
    };
    static_assert(sizeof(DepthStencilSelector) == 1);

    struct ColorMaskSelector {
        union {
            struct {
                u8 wr : 1;
                u8 wg : 1;
                u8 wb : 1;
                u8 wa : 1;
                u8 _free : 4;
            };
            u8 key;
        };
        // Starts with all four channels written, unlike the other selectors, which start at 0. A
        // pass that writes no colour has to set the key to 0 explicitly.
        ColorMaskSelector() : key(0xF) {}
        explicit ColorMaskSelector(u8 k) : key(k) {}
    };
    static_assert(sizeof(ColorMaskSelector) == 1);

    // Factor codes of the blend state.
    enum BlendFactor : u8 {
        // The codes run from 0 to 15 and fill the 4-bit factor fields of BlendState completely; a
        // further code would not fit. Code 0 is SRC_COLOR and not a neutral factor, so a zeroed
        // BlendState is harmless only because its enable bit is 0.
        SRC_COLOR = 0,
        INV_SRC_COLOR = 1,
        DST_COLOR = 2,
        INV_DST_COLOR = 3,
        SRC1_COLOR = 4,
        INV_SRC1_COLOR = 5,
        SRC_ALPHA = 6,
        INV_SRC_ALPHA = 7,
        DST_ALPHA = 8,
        INV_DST_ALPHA = 9,
        SRC1_ALPHA = 10,
        INV_SRC1_ALPHA = 11,
        CONST_COLOR = 12,  // Cf
        INV_CONST_COLOR = 13,
        CONST_ONE = 14,
        CONST_ZERO = 15,
    };
    enum BlendOp : u8 { OP_ADD = 0, OP_SUBTRACT = 1, OP_REV_SUBTRACT = 2 };

    struct BlendState {
        union {
            struct {
                u8 enable : 1;
                u8 constant_enable : 1;
                u8 op : 6;
                u8 src_factor : 4;
                u8 dst_factor : 4;
                u8 src_factor_alpha : 4;
                u8 dst_factor_alpha : 4;
                u8 constant;
            };
            u32 key;
        };
        BlendState() : key(0) {}
        // Clears the key first and then stores each argument in its field; factors above 15 and
        // ops above 63 lose their upper bits. Enabled, with CONST_ONE (14) and CONST_ZERO (15) for
        // colour and alpha, OP_ADD and no constant, the key is 0x00FEFE01. Note that op comes
        // between the colour factors and the alpha factors.
        BlendState(bool enable_, u8 src, u8 dst, u8 op_, u8 src_alpha, u8 dst_alpha, bool constant_enable_, u8 constant_)
            : key(0) {
            enable = enable_;
            constant_enable = constant_enable_;
            op = op_;
            src_factor = src;
            dst_factor = dst;
            src_factor_alpha = src_alpha;
            dst_factor_alpha = dst_alpha;
            constant = constant_;
        }
        // Whether blending changes any written channel: a one/zero equation passes the source through.
        bool IsEffective(ColorMaskSelector colormask) const;
    };
    static_assert(sizeof(BlendState) == 4);

    // The member order is the layout the GPU reads: five pairs of floats take 40 bytes and the
    // last two members 8. The size assertion notices an added member but not two swapped ones.
    struct VSConstantBuffer {
        GSVector2T<float> vertex_scale{0, 0};
        GSVector2T<float> vertex_offset{0, 0};
        GSVector2T<float> texture_scale{0, 0};
        GSVector2T<float> texture_offset{0, 0};
        GSVector2T<float> point_size{0, 0};
        u32 max_depth = 0;
        float line_aa1_width = 0;
    };
    static_assert(sizeof(VSConstantBuffer) == 48);

    struct alignas(16) PSConstantBuffer {
        GSVector4 FogColor_AREF;
        GSVector4 WH;
        GSVector4 TA_MaxDepth_Af;
        GSVector4i FbMask;
        GSVector4 HalfTexel;
        GSVector4 MinMax;
        GSVector4 LODParams;
        GSVector4 STRange;
        GSVector4i ChannelShuffle;
        GSVector2T<float> ChannelShuffleOffset{0, 0};
        GSVector2T<float> TCOffsetHack{0, 0};
        GSVector2T<float> STScale{0, 0};
        // Rounds the three float pairs up from 24 to 32 bytes, so that DitherMatrix starts at
        // offset 176, a multiple of 16.
        u8 _pad0[8] = {};
        GSVector4 DitherMatrix[4];
        GSVector4 ScaleFactor;
        float LineCovScale = 0;
        // Fills the last 16-byte slot behind LineCovScale, giving 272 bytes in total; both pads
        // are zeroed, so the uploaded bytes hold no leftovers.
        u8 _pad1[12] = {};
    };
    static_assert(sizeof(PSConstantBuffer) == 272);

    // Holds a complete pixel selector, colour mask, depth state and reference of its own, so the
    // second pass can differ from the first without editing the main fields. The colour mask
    // starts at all channels even while enable is 0.
    struct AlphaSecondPass {
        PSSelector ps;
        union {
            struct {
                u8 enable : 1;
                u8 require_one_barrier : 1;
                u8 require_full_barrier : 1;
                u8 _free : 5;
            };
            // This initialiser clears the bit fields as well, since they share the byte.
            u8 flags = 0;
        };
        ColorMaskSelector colormask;
        DepthStencilSelector dss;
        float ps_aref = 0;
    };

    // Carries only what differs in the extra blend pass. blend_hw and dither have the same widths
    // as in PSSelector, so their values transfer without truncation.
    struct BlendMultiPass {
        BlendState blend;
        union {
            struct {
                u8 enable : 1;
                u8 no_color1 : 1;
                u8 blend_hw : 3;
                u8 dither : 2;
                u8 _free : 1;
            };
            u8 flags = 0;
        };
    };

    GSTexture* render_target = nullptr;
    GSTexture* depth_stencil = nullptr;
    GSTexture* texture = nullptr;
    GSTexture* palette = nullptr;
    const void* vertices = nullptr;  // the GS state's vertex records
    // 16-bit indices reach vertices 0 to 65535 only, although vertex_count is wider.
    const u16* indices = nullptr;
    u32 vertex_count = 0;
    u32 index_count = 0;
    // Dividing index_count by this gives the number of primitives: 6 indices at 3 each are 2
    // triangles. It starts at 0, so it must be set before anyone divides by it.
    u32 indices_per_prim = 0;
    // Full-barrier draws: primitives per batch (low 32 bits), a feedback barrier before each batch.
    const u64* barrier_batches = nullptr;
    // No length is stored beside this array or barrier_batches; a reader has to know from
    // elsewhere where they end.
    const GSVector4i* barrier_batch_bounds = nullptr;
    GSVector4i scissor;
    GSVector4i drawarea;
    GSVector4i samplearea;
    Topology topology = Topology::Point;
    PSSelector ps;
    VSSelector vs;
    BlendState blend;
    SamplerSelector sampler;
    ColorMaskSelector colormask;
    DepthStencilSelector depth;
    bool require_one_barrier = false;
    bool require_full_barrier = false;
    TextureHazard tex_hazard = TextureHazard::NONE;
    // The renderer's alpha-test emulation keeps this; the device neither reads nor dumps it.
    u32 alpha_test_state = 0;
    DestinationAlphaMode destination_alpha = DestinationAlphaMode::Off;
    SetDATM datm = SetDATM::DATM0;
    bool line_expand = false;
    AlphaSecondPass alpha_second_pass;
    BlendMultiPass blend_multi_pass;
    VSConstantBuffer cb_vs;
    PSConstantBuffer cb_ps;
    ColClipMode colclip_mode = ColClipMode::NoModify;
    GIFRegFRAME colclip_frame;
    GSVector4i colclip_update_area;

    // The text dump; each flag enables the section of that name. The depth flag comes before the
    // sampler flag while the sampler section is written before the depth section.
    static std::string DumpConfigText(const GSHWDrawConfig& conf, bool ps, bool vs, bool blend, bool depth,
                                      bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs,
                                      bool cb_ps);
    // Writes DumpConfigText to path; a file that cannot be opened gets nothing and no report.
    static void DumpConfig(const std::string& path, const GSHWDrawConfig& conf, bool ps, bool vs, bool blend,
                           bool depth, bool sampler, bool alpha_second_pass, bool blend_multi_pass, bool cb_vs,
                           bool cb_ps);
};
