// The draw's 64-bit pipeline key, its per-draw constants, the per-thread scratch record the set-up
// fills, and the shared table of lane masks and factors. The reference functions and any generated
// code read these same layouts, so field order and widths are part of the contract.
#pragma once

#include "GS/GSLocalMemory.h"
#include "common/Types.h"

#include <bit>
#include <string>

// One 16-byte vector as the pixel code sees it: four 32-bit lanes, eight 16-bit words or two f64.
union alignas(16) GSSWVector {
    float f[4];
    s32 i[4];
    u32 u[4];
    double d[2];
    s16 sw[8];
    u16 w[8];
    u8 b[16];
};
static_assert(sizeof(GSSWVector) == 16);

union GSScanlineSelector {
    struct {
        u64 fpsm : 2;       // frame format class: 0 32-bit, 1 24-bit, 2 16-bit, 3 other
        u64 zpsm : 2;       // depth format class, same coding
        u64 ztst : 2;       // 1 ALWAYS, 2 GEQUAL, 3 GREATER
        u64 atst : 3;       // alpha comparison
        u64 afail : 2;      // what a failed alpha test still writes
        u64 iip : 1;        // Gouraud
        u64 tfx : 3;        // 0 MODULATE, 1 DECAL, 2 HIGHLIGHT, 3 HIGHLIGHT2, 4 none
        u64 tcc : 1;
        u64 fst : 1;
        u64 ltf : 1;
        u64 tlu : 1;
        u64 fge : 1;
        u64 date : 1;
        u64 abe : 1;
        u64 aba : 2;
        u64 abb : 2;
        u64 abc : 2;
        u64 abd : 2;
        u64 pabe : 1;
        u64 aa1 : 1;
        u64 fwrite : 1;
        u64 ftest : 1;
        u64 rfb : 1;
        u64 zw : 1;
        u64 ztest : 1;
        u64 zoverflow : 1;
        u64 zclamp : 1;
        u64 wms : 2;
        u64 wmt : 2;
        u64 datm : 1;
        u64 cclamp : 1;
        u64 fba : 1;
        u64 dthe : 1;
        u64 prim : 2;
        u64 edge : 1;
        u64 tw : 3;
        u64 lcm : 1;
        u64 mmin : 2;
        u64 notest : 1;
        u64 zequal : 1;
        u64 _pad : 6;
    };
    u64 key;

    constexpr GSScanlineSelector() : key(0) {}
    constexpr explicit GSScanlineSelector(u64 k) : key(k) {}

    bool IsFrameUsed() const { return fwrite || ftest; }
    bool IsDepthUsed() const { return zw || ztest; }

    // The key of the draw-edge function: edge pixels are tested against depth but never write it.
    static constexpr u64 EdgeKey(u64 k) { return (k & ~(u64{1} << 35)) | (u64{1} << 49); }
    // Set-up depends on interpolation, texturing, fog, which buffers are used and the class only.
    static constexpr u64 kSetupPrimMask = 0x0301803B0009F800ull;

    std::string ToString() const;
};
static_assert(sizeof(GSScanlineSelector) == 8);

struct GSVertexSW;
struct GSScanlineLocalData;

using GSSetupPrimPtr = void (*)(const GSVertexSW* vertices, const u16* index, const GSVertexSW& dscan,
                                GSScanlineLocalData& local);
using GSDrawScanlinePtr = void (*)(int pixels, int left, int top, const GSVertexSW& scan, GSScanlineLocalData& local);

struct alignas(32) GSScanlineGlobalData {
    GSScanlineSelector selector;
    void* localMemory = nullptr;
    const void* textures[7] = {};
    const u32* clut = nullptr;
    const void* ditherTable = nullptr;
    GSOffset frameOffset{};
    GSOffset depthOffset{};
    const int (*rowOffsets)[2] = nullptr;     // {frame, depth} per row, 16-bit units
    const int (*columnOffsets)[2] = nullptr;  // {frame, depth} per group of four columns
    GSSWVector alphaRef{};
    GSSWVector blendFix{};
    GSSWVector uvMin{};
    GSSWVector uvMax{};
    GSSWVector uvMinMax{};
    GSSWVector uvMask{};
    GSSWVector uvInvMask{};
    GSSWVector frameMask{};
    GSSWVector depthMask{};
    GSSWVector fogRB{};
    GSSWVector fogGA{};
    GSSWVector lodMax{};
    GSSWVector lodK{};
    GSSWVector lodL{};
    GSSWVector lodLevel{};
    GSSWVector lodFraction{};
    GSSetupPrimPtr setupPrim = nullptr;
    GSDrawScanlinePtr drawScanline = nullptr;
    GSDrawScanlinePtr drawEdge = nullptr;
};

// One record per rasterizer thread. The set-up writes only the members its key enables; the scanline
// functions read only those, so stale members of earlier primitives are harmless.
struct alignas(32) GSScanlineLocalData {
    struct LaneOffset {
        GSSWVector z, s, t, q, rb, ga, f;
    };
    LaneOffset laneOffset[4];  // indexed by the span's first x modulo 4
    struct {
        GSSWVector z, stq, c, f;
    } groupStep;
    struct {
        GSSWVector rb, ga;
    } flatColor;
    struct {
        GSSWVector z, f;
    } spriteConst;
    struct {
        GSSWVector z, zSrc, zDst, vFrac, coverage, lodLevel, lodFrac;
        GSSWVector uv[2];
        GSSWVector uvMinMax[2];
        GSSWVector texelRB, texelGA;
    } temp;
    const GSScanlineGlobalData* global = nullptr;
};

// Rows 0-7 lane masks (all ones rejects the lane), 8 the group width, 9-12 lane-offset factors by
// skip, 13-15 the log2 polynomial, 16 one, 17-19 zero. Generated code addresses rows by number.
namespace gs_sw_detail {
constexpr u32 F(float v) { return std::bit_cast<u32>(v); }
constexpr u32 M = 0xFFFFFFFFu;
}  // namespace gs_sw_detail

alignas(16) inline constexpr u32 g_const_128b[20][4] = {
    {0, 0, 0, 0},
    {gs_sw_detail::M, 0, 0, 0},
    {gs_sw_detail::M, gs_sw_detail::M, 0, 0},
    {gs_sw_detail::M, gs_sw_detail::M, gs_sw_detail::M, 0},
    {0, gs_sw_detail::M, gs_sw_detail::M, gs_sw_detail::M},
    {0, 0, gs_sw_detail::M, gs_sw_detail::M},
    {0, 0, 0, gs_sw_detail::M},
    {0, 0, 0, 0},
    {gs_sw_detail::F(4.0f), gs_sw_detail::F(4.0f), gs_sw_detail::F(4.0f), gs_sw_detail::F(4.0f)},
    {gs_sw_detail::F(0.0f), gs_sw_detail::F(1.0f), gs_sw_detail::F(2.0f), gs_sw_detail::F(3.0f)},
    {gs_sw_detail::F(-1.0f), gs_sw_detail::F(0.0f), gs_sw_detail::F(1.0f), gs_sw_detail::F(2.0f)},
    {gs_sw_detail::F(-2.0f), gs_sw_detail::F(-1.0f), gs_sw_detail::F(0.0f), gs_sw_detail::F(1.0f)},
    {gs_sw_detail::F(-3.0f), gs_sw_detail::F(-2.0f), gs_sw_detail::F(-1.0f), gs_sw_detail::F(0.0f)},
    {gs_sw_detail::F(0.2044460028409958f), gs_sw_detail::F(0.2044460028409958f), gs_sw_detail::F(0.2044460028409958f),
     gs_sw_detail::F(0.2044460028409958f)},
    {gs_sw_detail::F(-1.0491305589675903f), gs_sw_detail::F(-1.0491305589675903f),
     gs_sw_detail::F(-1.0491305589675903f), gs_sw_detail::F(-1.0491305589675903f)},
    {gs_sw_detail::F(2.2833027839660645f), gs_sw_detail::F(2.2833027839660645f), gs_sw_detail::F(2.2833027839660645f),
     gs_sw_detail::F(2.2833027839660645f)},
    {gs_sw_detail::F(1.0f), gs_sw_detail::F(1.0f), gs_sw_detail::F(1.0f), gs_sw_detail::F(1.0f)},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
    {0, 0, 0, 0},
};

namespace isa_native {

struct GSDrawStats;

// One queued draw. Complete before it is queued and read-only afterwards.
class GSRasterizerData {
public:
    GSVector4i scissor{};
    GSVector4i bbox{};
    u32 primClass = 7;
    u8* heapBlock = nullptr;
    GSVertexSW* vertices = nullptr;
    int vertexCount = 0;
    u16* indices = nullptr;
    int indexCount = 0;
    u64 frame = 0;
    int pixels = 0;
    int counter;
    u8 scanMask = 0;
    // The draw writes words that it also reads or writes as its other buffer: its frame and depth
    // share pages. The GS's pixel order decides those words, so its rows are drawn in order on one
    // thread, never split across the workers' bands, and a solid sprite goes through the pixel path
    // rather than as a depth fill followed by a colour fill.
    bool rowOrder = false;
    GSScanlineGlobalData global;
    // Where the workers add this draw's counts; set by the rasterizer list as it queues the draw.
    GSDrawStats* stats = nullptr;

    static inline int s_counter = 0;

    GSRasterizerData() : counter(s_counter++) {}
    virtual ~GSRasterizerData() = default;
    GSRasterizerData(const GSRasterizerData&) = delete;
    GSRasterizerData& operator=(const GSRasterizerData&) = delete;
};

}  // namespace isa_native
