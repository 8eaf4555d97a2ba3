// Texture shuffle detection: a 16-bit frame over 32-bit pixels, drawn with quads that sample a
// 16-bit view of 32-bit data, moves the R/G and B/A halves of each pixel. The columns of a 16-bit
// view come in groups of 16: 0 to 7 are the low (R/G) halves, 8 to 15 the high (B/A) halves.
#include "GS/Renderers/HW/GSRendererHW.h"

#include <cmath>
#include <cstdlib>

namespace {

// Channel moves; "X from Y": destination byte X receives source byte Y.
constexpr u32 B_FROM_R = 1u << 0, R_FROM_B = 1u << 1, A_FROM_G = 1u << 2, G_FROM_A = 1u << 3;
constexpr u32 R_FROM_R = 1u << 4, G_FROM_G = 1u << 5, B_FROM_B = 1u << 6, A_FROM_A = 1u << 7;
constexpr u32 A_SAME_32 = 1u << 8;

constexpr u32 kWritesRB = B_FROM_R | R_FROM_B | R_FROM_R | B_FROM_B;
constexpr u32 kWritesGA = A_FROM_G | G_FROM_A | G_FROM_G | A_FROM_A;
// These literals must match the bits above: 0x03A is R_FROM_B, G_FROM_A, R_FROM_R and G_FROM_G,
// and 0x1C5 is the moves into B and A, including A_SAME_32. The kFrom sets below pick by source
// half instead.
constexpr u32 kWritesRG = 0x03A;
constexpr u32 kWritesBA = 0x1C5;

constexpr u32 kFromRG = 0x35, kCross = 0x0F, kSame = 0xF0, kFromBA = 0xCA;
constexpr u32 kRGfromRG = 0x30, kRGfromBA = 0x0A, kBAfromRG = 0x05, kBAfromBA = 0xC0;

// The numbers leave this enum through TextureShuffleInfo::type, and the conversion step compares
// them as plain 6 to 10, so renumbering here needs the same change there.
enum Kind : u32 {
    None = 0,
    MaskedCopy = 1,
    HalfSwap = 2,
    RegionRepeatHalf = 3,
    RegionRepeatBlock = 4,
    MirroredBlock = 5,
    TransposedBlocks = 6,
    TransposedFrom32 = 7,
    SingleTexel = 8,
    TransposedBlockRows = 9,
    TargetSource16 = 10,
};

constexpr u32 kRegionRepeat = 3;

bool Is16Bit(u32 psm) { return GSLocalMemory::m_psm[psm & 63].bitsPerPixel == 16; }
bool Is32Bit(u32 psm) { return GSLocalMemory::m_psm[psm & 63].bitsPerPixel == 32; }
// True for an unbroken run of ones from bit 0, such as 0x3FFF. Zero passes too, so callers that
// need a real mask also test for non-zero.
bool IsMaskOfLowBits(u32 m) { return (m & (m + 1)) == 0; }

// One quad as the rasterizer covers it: pixels p (end exclusive) and the texels at the first and
// last covered pixel (t.x0 > t.x1 when the quad is mirrored horizontally).
struct Quad {
    bool ok = false;
    int px0 = 0, py0 = 0, px1 = 0, py1 = 0;
    int tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
    int w() const { return px1 - px0; }
    int h() const { return py1 - py0; }
    int tw() const { return std::abs(tx1 - tx0); }
    int th() const { return std::abs(ty1 - ty0); }
};

bool Adjacent(const Quad& a, const Quad& b) {
    if (!a.ok || !b.ok)
        return false;
    return (b.px0 == a.px1 && b.tx0 == a.tx1) || (a.px0 == b.px1 && b.tx1 == a.tx0);
}

// The quads skip eight columns in both spaces, as strips that touch one half of each 16-column
// group do: pixels 0 to 8 from texels 8 to 16, then pixels 16 to 24 from texels 24 to 32.
bool EightApart(const Quad& a, const Quad& b) {
    if (!a.ok || !b.ok)
        return false;
    return (std::abs(b.px0 - a.px1) == 8 && std::abs(b.tx0 - a.tx1) == 8) ||
           (std::abs(a.px0 - b.px1) == 8 && std::abs(a.tx0 - b.tx1) == 8);
}

// A pixel step along x must equal the texel step along y, and the reverse: going from pixel (0,0)
// to (8,0) while the texels go from (0,0) to (0,8) passes.
bool TransposedStep(const Quad& a, const Quad& b) {
    if (!a.ok || !b.ok)
        return false;
    return std::abs(b.px0 - a.px0) == std::abs(b.ty0 - a.ty0) && std::abs(b.py0 - a.py0) == std::abs(b.tx0 - a.tx0);
}

}  // namespace

namespace hwshuffle {

// The detection body, shared by the instances of each primitive class; the instance only decides how
// many indices make a quad.
struct Detector {
    GSRendererHW& r;
    u32 per_quad;
    u32 quads;

    // Returns a quad with ok false when k is past the end, the corner lookup fails, the area is
    // empty or a texel coordinate is not finite. Run can therefore ask for a following quad
    // without checking the count.
    Quad Measure(u32 k) const {
        Quad q;
        if (k >= quads)
            return q;
        const GSVertex* v = r.m_vertex_queue->data;
        const u16* idx = r.m_index_queue->data + k * per_quad;
        GSVertex c0, c1;
        if (!r.GetQuadCorners(v, idx, c0, c1))
            return q;
        GSVector4 bbox, tbbox;
        r.GetQuadBBoxWindow(c0, c1, bbox, tbbox, true);
        if (bbox.x == bbox.z || bbox.y == bbox.w)
            return q;  // no area: the texel gradient is undefined
        r.GetQuadRasterizedPoints(bbox, tbbox, true);
        if (!std::isfinite(tbbox.x) || !std::isfinite(tbbox.y) || !std::isfinite(tbbox.z) || !std::isfinite(tbbox.w))
            return q;
        q.ok = true;
        q.px0 = static_cast<int>(bbox.x);
        q.py0 = static_cast<int>(bbox.y);
        q.px1 = static_cast<int>(bbox.z) + 1;
        q.py1 = static_cast<int>(bbox.w) + 1;
        const int fu0 = static_cast<int>(std::floor(tbbox.x)), fu1 = static_cast<int>(std::floor(tbbox.z));
        // The higher end is made exclusive before the swap: texels 0 to 15 become 0 and 16, or 16
        // and 0 when mirrored, so the width stays 16 either way.
        q.tx0 = std::min(fu0, fu1);
        q.tx1 = std::max(fu0, fu1) + 1;
        if (tbbox.z < tbbox.x)
            std::swap(q.tx0, q.tx1);
        const int fv0 = static_cast<int>(std::floor(tbbox.y)), fv1 = static_cast<int>(std::floor(tbbox.w));
        q.ty0 = std::min(fv0, fv1);
        q.ty1 = std::max(fv0, fv1) + 1;
        if (tbbox.y > tbbox.w)
            std::swap(q.ty0, q.ty1);
        return q;
    }

    // Measures the first quad, or the second when the first shows its own columns mirrored, names
    // the shuffle from its size, its column offset and the region-repeat registers, then derives
    // the channel moves. At most the first four quads are measured. A default result means no
    // shuffle.
    GSRendererHW::TextureShuffleInfo Run() const {
        GSRendererHW::TextureShuffleInfo none;
        const GSDrawingContext& ctx = *r.m_current_context;
        const GIFRegTEX0& TEX0 = ctx.TEX0;
        const GIFRegCLAMP& CLAMP = ctx.CLAMP;
        const GIFRegFRAME& FRAME = ctx.FRAME;
        const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);

        if (!r.m_prim_reg->TME || quads == 0)
            return none;
        if (!Is16Bit(static_cast<u32>(FRAME.PSM)))
            return none;

        u32 ref = 0;
        Quad p = Measure(ref);
        if (!p.ok)
            return none;

        const bool tex_is_frame = static_cast<u32>(TEX0.TBP0) == static_cast<u32>(FRAME.FBP) * 32;
        const bool linear = r.m_vertex_trace.m_filter.linear;
        const bool region_repeat = static_cast<u32>(CLAMP.WMS) == kRegionRepeat;
        // Region repeat computes u = (u & MINU) | MAXU, so bit 3 of the two values decides which
        // half of a 16-column group is read: a MAXU of 8 turns column 3 into 11.
        const u32 umsk = static_cast<u32>(CLAMP.MINU) & 0x3FF;
        const u32 ufix = static_cast<u32>(CLAMP.MAXU) & 0x3FF;

        u32 kind = None;
        int offset = 0;
        bool kind_found = false;

        if (p.w() == 8) {
            if (!(p.tx1 == p.px0 && p.tx0 == p.px1)) {
                if (p.tw() != 8)
                    return none;
            } else {
                // A quad showing its own columns mirrored says nothing; the next one decides.
                ref = 1;
                p = Measure(ref);
                if (!p.ok)
                    return none;
                if (!CheckStep5(p, TEX0, FRAME, kind, offset, kind_found))
                    return none;
            }
        } else if (!CheckStep5(p, TEX0, FRAME, kind, offset, kind_found)) {
            return none;
        }

        const Quad next = Measure(ref + 1);

        if (!kind_found) {
            // The remainder by 16 tells the halves: 0 keeps a pixel half where it was, 8 exchanges
            // R/G with B/A. A mirrored 16-wide quad at pixel 0 has tx0 = 16, so it also gives 0
            // and needs its own test.
            offset = std::abs(p.tx0 - p.px0);
            const int off16 = offset % 16;

            auto step15 = [&]() -> u32 {
                const bool mirrored = (p.px0 < p.px1) != (p.tx0 < p.tx1);
                return p.tw() == 16 && mirrored ? MirroredBlock : None;
            };
            auto step14 = [&]() -> u32 {
                if (p.w() == 8 && p.h() == 8 && p.tw() == 8 && p.th() == 8 && TransposedStep(p, next)) {
                    const Quad after = Measure(ref + 2);
                    return after.ok && after.py0 == next.py1 + 16 ? TransposedBlockRows : TransposedBlocks;
                }
                return None;
            };
            auto step13 = [&]() -> u32 { return off16 == 0 && p.w() == 16 ? step15() : step14(); };
            // Looks at bit 3 of the mask first. When set, the coordinate keeps its own half unless
            // MAXU is 8; a mask of 15 with a MAXU that is a multiple of 16 repeats one group, as
            // 15 and 32 do for columns 32 to 47. When clear, 0x3F7 | 8 = 0x3FF is an unbroken mask
            // and marks a half repeat.
            auto step11 = [&]() -> u32 {
                if (umsk & 8) {
                    if (ufix == 8)
                        return RegionRepeatHalf;
                    if (!(umsk == 15 && ufix % 16 == 0))
                        return step13();
                    if (p.w() != 16)
                        return step14();
                    if (static_cast<u32>(p.px0) == ufix && quads == 1)
                        return RegionRepeatBlock;
                    return off16 == 0 ? step15() : None;
                }
                if (IsMaskOfLowBits(umsk | 8) || ufix == 8)
                    return RegionRepeatHalf;
                return step13();
            };
            auto step12 = [&]() -> u32 { return region_repeat ? step11() : step14(); };
            auto step10 = [&]() -> u32 { return region_repeat ? step11() : step13(); };

            const bool linked = quads <= 1 || Adjacent(p, next) || EightApart(p, next);
            if (Is32Bit(static_cast<u32>(TEX0.PSM))) {
                if (p.w() == 8 && p.h() == 8 && p.tw() == 8 && p.th() == 8 && TransposedStep(p, next) &&
                    fbmsk == 0x0000FFFFu)
                    kind = TransposedFrom32;
                else
                    return none;
            } else if (off16 != 0) {
                if (off16 != 8 || !linked)
                    kind = step12();
                else
                    kind = region_repeat ? step11() : HalfSwap;
            } else {
                if (!linked)
                    kind = step10();
                else if (fbmsk != 0 && IsMaskOfLowBits(fbmsk) && !tex_is_frame && r.IsOpaque() && !linear)
                    kind = MaskedCopy;
                else
                    kind = step10();
            }
            if (kind == None)
                return none;
        }

        // Which moves the draw makes, limited to the bytes the frame mask lets through.
        const u32 m16 = GSRendererHW::Convert32BitTo16BitMask(fbmsk);
        // The low byte of a 16-bit pixel lands on R or B and the high byte on G or A. FBMSK
        // 0x0000FFFF converts to 0x3FF: the low byte is fully masked, so the R and B moves go,
        // while 0x03 leaves G and A open.
        u32 avail = 0x1FF;
        if ((m16 & 0xFF) == 0xFF)
            avail &= ~kWritesRB;
        if (((m16 >> 8) & 0xFF) == 0xFF)
            avail &= ~kWritesGA;

        const int col = std::abs(p.px0) % 16;
        u32 W, X, Y, Z;
        if (p.w() <= 8 && col == 0) {
            W = kRGfromRG, X = kRGfromBA, Y = kRGfromRG, Z = kBAfromBA;
        } else if (p.w() <= 8 && col == 8) {
            W = kBAfromRG, X = kBAfromRG, Y = kBAfromBA, Z = kRGfromBA;
        } else {
            W = kFromRG, X = kCross, Y = kSame, Z = kFromBA;
        }
        W &= avail, X &= avail, Y &= avail, Z &= avail;

        const int off16 = offset % 16;
        // When the draw reads its own buffer, self leaves out the moves that would put a byte back
        // where it came from; an unshifted copy has none left.
        u32 base, self;
        if (kind == RegionRepeatHalf) {
            if (!(umsk & 8) && IsMaskOfLowBits(umsk | 8)) {
                base = W;
                self = W & ~(R_FROM_R | G_FROM_G);
            } else {
                base = Z;
                self = Z & ~(B_FROM_B | A_FROM_A);
            }
        } else if (kind == TransposedFrom32) {
            base = self = A_SAME_32;
        } else if (off16 != 0 || kind == MirroredBlock) {
            base = self = X;
        } else {
            base = Y;
            self = 0;
        }

        GSRendererHW::TextureShuffleInfo out;
        out.type = kind;
        if (tex_is_frame) {
            out.channels = self;
        } else {
            out.channels = base;
            if (off16 == 8 && p.w() >= 16 && kind != RegionRepeatBlock) {
                // A move that starts 8 columns off a page edge reaches only one half of the page.
                const int bt = (p.tx0 + 32) & ~63;
                // Both starts are measured from the nearest page edge, pages being 64 columns
                // wide. tx0 = 72 and px0 = 64 give distances 8 and 0, so R/G is written from B/A.
                // px0 = 56 and tx0 = 64 is the same case: pixel 64 meets texel 72.
                const int bp = (p.px0 + 32) & ~63;
                if ((p.tx0 - bt == 8 && p.px0 == bp) || (p.px0 - bp == -8 && p.tx0 == bt))
                    out.channels &= ~kWritesBA;
                else if ((p.px0 - bp == 8 && p.tx0 == bt) || (p.tx0 - bt == -8 && p.px0 == bp))
                    out.channels &= ~kWritesRG;
            }
        }
        return out;
    }

    // The 2x2 single-texel form, and the width rule every other form obeys. False rejects the draw.
    bool CheckStep5(const Quad& p, const GIFRegTEX0& TEX0, const GIFRegFRAME& FRAME, u32& kind, int& offset,
                    bool& found) const {
        // One 2x2 quad showing a single texel sets found, which skips the offset tests in Run;
        // other 2x2 quads reject the draw.
        if (p.w() == 2 && p.h() == 2) {
            if (p.tw() == 1 && p.th() == 1 && Is16Bit(static_cast<u32>(TEX0.PSM)) &&
                Is16Bit(static_cast<u32>(FRAME.PSM)) && quads == 1) {
                kind = SingleTexel;
                offset = std::abs(p.tx0 - p.px0);
                found = true;
                return true;
            }
            return false;
        }
        return p.tw() == p.w() && p.w() % 8 == 0;
    }
};

}  // namespace hwshuffle

// The primitive class fixes the indices per quad: two for a sprite, six for a pair of triangles. A
// count that leaves part of a quad over returns the default result before the detector runs.
template <u32 primclass, bool fst>
GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl() {
    const u32 n = m_index_queue->count;
    hwshuffle::Detector d{*this, 0, 0};
    if constexpr (primclass == GS_SPRITE_CLASS) {
        if (n < 2 || n % 2 != 0)
            return TextureShuffleInfo{};
        d.per_quad = 2;
    } else {
        if (n < 6 || n % 6 != 0)
            return TextureShuffleInfo{};
        d.per_quad = 6;
    }
    d.quads = n / d.per_quad;
    TextureShuffleInfo info = d.Run();
    // Whether the source holds real 16-bit texels is decided once the target and source are known,
    // in the second pass.
    info.real16src = false;
    return info;
}

template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_SPRITE_CLASS, true>();
template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_SPRITE_CLASS, false>();
template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, true>();
template GSRendererHW::TextureShuffleInfo GSRendererHW::DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, false>();

void GSRendererHW::DetectTextureShuffle() {
    const bool fst = m_prim_reg->FST;
    switch (m_vertex_trace.m_primclass) {
        case GS_SPRITE_CLASS:
            m_current_shuffle = fst ? DetectTextureShuffleImpl<GS_SPRITE_CLASS, true>()
                                    : DetectTextureShuffleImpl<GS_SPRITE_CLASS, false>();
            break;
        case GS_TRIANGLE_CLASS:
            m_current_shuffle = fst ? DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, true>()
                                    : DetectTextureShuffleImpl<GS_TRIANGLE_CLASS, false>();
            break;
        default:
            m_current_shuffle = TextureShuffleInfo{};
            break;
    }
}

// Runs after detection, once the target and source are known, and confirms or drops its result. A
// detected shuffle needs 32-bit source data or the masked 16-bit copy; one dropped for lack of
// both cannot become TargetSource16 below, since that also needs used_as_32bit on the source.
void GSRendererHW::DetectTextureShuffleSecondPass(Target* rt, Source* tex) {
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);

    if (!Is16Bit(static_cast<u32>(FRAME.PSM)))
        m_current_shuffle.type = None;

    if (m_current_shuffle.type != None) {
        if (tex && tex->used_as_32bit) {
            // halves of 32-bit pixels, as detected
        } else if (static_cast<u32>(TEX0.TBP0) != static_cast<u32>(FRAME.FBP) * 32 && rt && rt->used_as_32bit &&
                   IsOpaque() && !m_vertex_trace.m_filter.linear && fbmsk != 0 && IsMaskOfLowBits(fbmsk)) {
            // Real 16-bit texels copied into one half of 32-bit pixels.
            m_current_shuffle.real16src = true;
        } else {
            m_current_shuffle.type = None;
        }
    }

    if (m_current_shuffle.type == None) {
        const u32 cls = m_vertex_trace.m_primclass;
        if (m_prim_reg->TME && (cls == GS_TRIANGLE_CLASS || cls == GS_SPRITE_CLASS) && TrianglesAreQuads(true) &&
            Is16Bit(static_cast<u32>(TEX0.PSM)) && rt && rt->used_as_32bit && tex && tex->used_as_32bit)
            m_current_shuffle.type = TargetSource16;
    }
}

// Replaces sl.src for a draw that is no shuffle but was given a 32-bit view of 16-bit data. True
// also covers the cases with nothing to replace, among them a null sl.src; false means the second
// lookup found no source, and sl.src is then null.
bool GSRendererHW::LookupSourceOutsideShuffle(SourceLookup& sl, const Target* rt, const Target* ds) {
    Source* const src = sl.src;
    if (m_current_shuffle.type != None || !src || src->from_target || !Is16Bit(static_cast<u32>(sl.TEX0.PSM)) ||
        !Is32Bit(static_cast<u32>(src->TEX0.PSM)))
        return true;
    // Drawn as it stands, the draw reads 16-bit texels at 16-bit coordinates: a 32-bit view of the
    // same memory would hand it the wrong pixels.
    const bool pass_lod = GSConfig.HardwareMipmapping || GSConfig.TrilinearFiltering == 2;
    const GSVector2T<int> lod{m_lod.x, m_lod.y};
    // The draw's targets are found already: the lookup must not drop one of them as stale under it.
    g_texture_cache->KeepTargetsDuringLookup(rt, ds);
    sl.src = g_texture_cache->LookupSource(true, sl.TEX0, m_draw_regs.TEXA, sl.CLAMP, sl.tmm.texel_rect,
                                           pass_lod ? &lod : nullptr, false, m_vertex_trace.IsRealLinear(),
                                           m_draw_regs.FRAME, sl.color, sl.alpha);
    // Released before the result is looked at, so a failed lookup does not leave rt and ds held
    // for later lookups.
    g_texture_cache->KeepTargetsDuringLookup(nullptr, nullptr);
    sl.possible_shuffle = false;
    return sl.src != nullptr;
}

// Keeps the top five bits of each colour byte and the top bit of alpha, the 5:5:5:1 layout:
// 0x00FFFFFF becomes 0x7FFF and 0xFF000000 becomes 0x8000.
u32 GSRendererHW::Convert32BitTo16BitMask(u32 m) {
    return ((m >> 3) & 0x1F) | ((m >> 6) & 0x3E0) | ((m >> 9) & 0x7C00) | ((m >> 16) & 0x8000);
}

u32 GSRendererHW::GetEffectiveTextureShuffleFbmsk() {
    // The product repeats the 16-bit mask in both halves, 0x3FF giving 0x03FF03FF, so the R/G and
    // B/A halves of a 32-bit pixel carry the same mask.
    return Convert32BitTo16BitMask(static_cast<u32>(m_draw_regs.FRAME.FBMSK)) * 0x10001u;
}
