// The reference pixel pipeline, one row per edge case, checked in GS memory: spans and lane masks,
// depth, alpha, texture function, fog, blending, clamping, 16-bit packing, destination alpha, and
// the rectangle fill.
#include "tests/zorvexgs_sw/sw_rig.h"

#include <gtest/gtest.h>

#include <string>

namespace swtest {
namespace {

// Builds the one vertex that both starts a span and serves as its flat values. Whatever the
// arguments don't reach stays zero, including the texture Q in texCoord lane 2 and position lane
// 0, which the edge cases fill in as coverage.
GSVertexSW Scan(u32 rgba, double z = 0, float fog = 0, float u = 0, float v = 0) {
    GSVertexSW s{};
    // Depth goes in as a double, so 4294967280 (0xFFFFFFF0) arrives exact; a float would round it
    // to 2^32. It covers the upper half of the position and leaves lane 0 free.
    s.position.d[1] = z;
    // Byte k goes to lane k, so red, the lowest byte, is lane 0. A channel is kept in 1/128 steps:
    // 0x80 becomes 16384 and 255 becomes 32640, which still fits a signed 16-bit lane.
    for (int k = 0; k < 4; k++)
        s.color.f[k] = static_cast<float>(((rgba >> (8 * k)) & 0xFF) << 7);
    // Texel coordinates have 16 fraction bits: u = 0.5 is stored as 32768.
    s.texCoord.f[0] = u * 65536.0f;
    s.texCoord.f[1] = v * 65536.0f;
    // Fog is passed through unscaled, so a caller gives it already shifted: 32640 is 255 << 7.
    s.texCoord.f[3] = fog;
    return s;
}

alignas(16) u32 g_texel[8 * 8];
constexpr u32 white = 0xFFFFFFFF;

// One row of a table. An empty spec or before is skipped and an empty sel or global is handed to
// Make as it is, but check is called unconditionally and must be set.
struct PixelCase {
    const char* name;
    int pixels, left;
    GSVertexSW scan;
    // Runs before the vertices are assigned, so it can change formats and masks but not the vertex
    // list.
    std::function<void(DrawSpec&)> spec;
    std::function<void(GSScanlineSelector&)> sel;
    std::function<void(GSScanlineGlobalData&)> global;
    // Runs after spec and is given the finished DrawSpec, so that the pixels it stores land in the
    // format and buffer that the draw will use.
    std::function<void(Rig&, const DrawSpec&)> before;
    std::function<void(Rig&, const DrawSpec&)> check;
    bool edge = false;  // through the draw's edge function
};

// Each case runs on the reference functions and on the drawer's own (generated where it can).
void RunSpan(const PixelCase& c) {
    // The first pass swaps in the reference functions and the second keeps the pointers that Make
    // left, so one expectation holds both implementations to the same result.
    for (const bool reference : {true, false}) {
        SCOPED_TRACE(std::string(c.name) + (reference ? " (reference)" : " (drawer's functions)"));
        // A new rig for each pass keeps the first pass's pixels out of the second; many checks
        // expect 0 where nothing was drawn.
        Rig rig;
        DrawSpec d;
        d.primClass = GS_TRIANGLE_CLASS;
        if (c.spec)
            c.spec(d);
        d.vertices = {Vtx(0, 0), Vtx(1, 0), Vtx(0, 1)};
        if (c.before)
            c.before(rig, d);
        auto data = rig.Make(d, c.sel, c.global);
        // The pointers have to be replaced after Make has filled the data and before setupPrim is
        // called through them.
        if (reference) {
            data->global.setupPrim = &GSDrawScanline::CSetupPrim;
            data->global.drawScanline = static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline);
        }
        GSScanlineLocalData local{};
        // The setup and scanline calls below receive only local, not data, so BeginDraw must come
        // first to tie the two together.
        GSDrawScanline::BeginDraw(*data, local);
        // All three corners refer to vertex 0, because &c.scan points at a single vertex and any
        // other index would read past it.
        const u16 index[3] = {0, 0, 0};
        // With a zero gradient every pixel of the span has the values of scan, which is why a row
        // can expect one colour across the whole span.
        const GSVertexSW zero{};
        data->global.setupPrim(&c.scan, index, zero, local);
        // Edge rows call CDrawEdge in both passes, so there the passes differ only in the setup
        // function. The third argument of either call is the row, 0.
        if (c.edge)
            GSDrawScanline::CDrawEdge(c.pixels, c.left, 0, c.scan, local);
        else
            data->global.drawScanline(c.pixels, c.left, 0, c.scan, local);
        c.check(rig, d);
    }
}

// Clears the depth write mask and leaves the depth format as DrawSpec has it.
auto Z32 = [](DrawSpec& d) { d.ZBUF.ZMSK = 0; };
auto Sel = [](auto f) { return std::function<void(GSScanlineSelector&)>(f); };

TEST(SwPixelPipeline, EdgeCasesInMemory) {
    // All texels are equal (red 0xFF, green 0x40, blue 0x80, alpha 0xFF), so the MODULATE rows
    // depend on the arithmetic and not on which texel is fetched.
    for (int i = 0; i < 64; i++)
        g_texel[i] = 0xFF8040FFu;
    const std::vector<PixelCase> cases = {
        {"3 pixels at left 5", 3, 5, Scan(0x80112233), {}, {}, {}, {},
         [](Rig& r, const DrawSpec&) {
             // Pixels are drawn in groups of four. Left 5 falls in the group 4 to 7, so its lane 0
             // must be masked off, while the span's end at 8 coincides with the group's end.
             EXPECT_EQ(r.Frame32(4, 0), 0u);
             for (int x = 5; x < 8; x++)
                 EXPECT_EQ(r.Frame32(x, 0), 0x80112233u);
             EXPECT_EQ(r.Frame32(8, 0), 0u);
         }},
        {"6 pixels at left 2", 6, 2, Scan(0x80112233), {}, {}, {}, {},
         [](Rig& r, const DrawSpec&) {
             // Here the span covers two groups: lanes 0 and 1 of the first are masked and the
             // second is drawn whole.
             EXPECT_EQ(r.Frame32(1, 0), 0u);
             for (int x = 2; x < 8; x++)
                 EXPECT_EQ(r.Frame32(x, 0), 0x80112233u);
             EXPECT_EQ(r.Frame32(8, 0), 0u);
         }},
        {"GREATER rejects equal depth", 1, 0, Scan(white, 100), Z32, Sel([](GSScanlineSelector& s) {
             // Value 3 of ztst is GREATER and 2 is GEQUAL. Source and stored depth are both 100,
             // so this row and the next differ only in how they treat equality.
             s.ztest = 1;
             s.ztst = 3;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 100, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0u); }},
        {"GEQUAL keeps equal depth", 1, 0, Scan(white, 100), Z32, Sel([](GSScanlineSelector& s) {
             s.ztest = 1;
             s.ztst = 2;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 100, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), white); }},
        {"zoverflow compares and stores above 0x7FFFFFFF", 1, 0, Scan(white, 4294967280.0), Z32,
         Sel([](GSScanlineSelector& s) {
             // The source is 0xFFFFFFF0, which a signed 32-bit conversion can't hold. It must pass
             // against 0x80000000 and be stored to its last bit, so a route through a rounded
             // float would show as well.
             s.ztest = 1;
             s.ztst = 2;
             s.zoverflow = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 0x80000000u, d); },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame32(0, 0), white);
             EXPECT_EQ(r.Depth32(0, 0, d), 0xFFFFFFF0u);
         }},
        {"zoverflow: a nearer pixel is rejected unsigned", 1, 0, Scan(white, 4294967280.0), Z32,
         Sel([](GSScanlineSelector& s) {
             // The source 0xFFFFFFF0 is 8 below the stored 0xFFFFFFF8, so GREATER fails and
             // neither buffer changes. The gap is so small that rounding the depth to a float
             // would lose it.
             s.ztest = 1;
             s.ztst = 3;
             s.zoverflow = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 0xFFFFFFF8u, d); },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame32(0, 0), 0u);
             EXPECT_EQ(r.Depth32(0, 0, d), 0xFFFFFFF8u);
         }},
        {"zclamp on PSMZ16", 1, 0, Scan(white, 0x12345),
         [](DrawSpec& d) {
             // 0x12345 needs 17 bits. Clamping stores 0xFFFF, where merely dropping the high bits
             // would store 0x2345.
             d.ZBUF.ZMSK = 0;
             d.ZBUF.PSM = 2;
         },
         Sel([](GSScanlineSelector& s) { s.zclamp = 1; }), {}, {},
         [](Rig& r, const DrawSpec& d) { EXPECT_EQ(r.Depth16(0, 0, d), 0xFFFFu); }},
        {"alpha LEQUAL 0x80 passes 0x80", 1, 0, Scan(0x80FFFFFF), {}, Sel([](GSScanlineSelector& s) { s.atst = 3; }),
         [](GSScanlineGlobalData& g) { g.alphaRef.u[0] = g.alphaRef.u[1] = g.alphaRef.u[2] = g.alphaRef.u[3] = 0x80; },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80FFFFFFu); }},
        {"alpha LEQUAL 0x80 fails 0x81", 1, 0, Scan(0x81FFFFFF), {}, Sel([](GSScanlineSelector& s) { s.atst = 3; }),
         [](GSScanlineGlobalData& g) { g.alphaRef.u[0] = g.alphaRef.u[1] = g.alphaRef.u[2] = g.alphaRef.u[3] = 0x80; },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0u); }},
        {"afail 1 writes the frame, not the depth", 1, 0, Scan(white, 77), Z32, Sel([](GSScanlineSelector& s) {
             // With atst 0 every pixel fails the alpha test, so the result comes from afail alone:
             // the colour is written and the stored depth 5 is not replaced by 77.
             s.atst = 0;
             s.afail = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 5, d); },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame32(0, 0), white);
             EXPECT_EQ(r.Depth32(0, 0, d), 5u);
         }},
        {"afail 3 keeps the frame's alpha byte", 1, 0, Scan(0x20304050), {}, Sel([](GSScanlineSelector& s) {
             // Only the colour bytes are replaced: 0x20304050 over 0x99000000 leaves 0x99304050.
             s.atst = 0;
             s.afail = 3;
             // The frame has to be read back so that its old alpha byte can be merged into the
             // store.
             s.rfb = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x99000000u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x99304050u); }},
        {"MODULATE texel 255 by fragment 128", 1, 0, Scan(0x80808080), [](DrawSpec& d) { d.TEX0.TW = 3; },
         Sel([](GSScanlineSelector& s) {
             // A fragment value of 128 counts as one: 255 * 128 >> 7 is 255, and 0x40 and 0x80
             // also come through unchanged. As tcc is not set, alpha is the fragment's 0x80 and
             // not the texel's 0xFF.
             s.tfx = 0;
             s.fst = 1;
         }),
         [](GSScanlineGlobalData& g) { g.textures[0] = g_texel; }, {},
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x808040FFu); }},
        {"MODULATE saturates at 255", 1, 0, Scan(0xFFFFFFFF), [](DrawSpec& d) { d.TEX0.TW = 3; },
         Sel([](GSScanlineSelector& s) {
             // Red is 255 * 255 >> 7 = 508 and is held at 255, while green is 64 * 255 >> 7 = 127
             // and needs no clamp. With tcc set, alpha is multiplied too and saturates like red.
             s.tfx = 0;
             s.fst = 1;
             s.tcc = 1;
         }),
         [](GSScanlineGlobalData& g) { g.textures[0] = g_texel; }, {},
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0xFFFF7FFFu); }},
        {"fog 0 gives the fog colour", 1, 0, Scan(0x80C8C8C8, 0, 0), {}, Sel([](GSScanlineSelector& s) { s.fge = 1; }),
         [](GSScanlineGlobalData& g) {
             // Red sits in the low half of each lane and blue in the high half; green is in the
             // low half of fogGA. The expected 0x801E140A is blue 30, green 20, red 10, with the
             // fragment's alpha left unfogged.
             g.fogRB.u[0] = g.fogRB.u[1] = g.fogRB.u[2] = g.fogRB.u[3] = 10 | (30 << 16);
             g.fogGA.u[0] = g.fogGA.u[1] = g.fogGA.u[2] = g.fogGA.u[3] = 20;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x801E140Au); }},
        {"fog 0x7F80 gives the colour or one less", 1, 0, Scan(0x80C8C8C8, 0, 32640.0f), {},
         Sel([](GSScanlineSelector& s) { s.fge = 1; }),
         [](GSScanlineGlobalData& g) {
             // The largest 8-bit fog, 255 << 7, is slightly less than one (32768). Red is 10 + 190
             // * 32640 / 32768 = 199.3, cut to 199 or 0xC7, and the other channels come to the
             // same.
             g.fogRB.u[0] = g.fogRB.u[1] = g.fogRB.u[2] = g.fogRB.u[3] = 10 | (30 << 16);
             g.fogGA.u[0] = g.fogGA.u[1] = g.fogGA.u[2] = g.fogGA.u[3] = 20;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80C7C7C7u); }},
        {"blend (Cs - Cd) As + Cd with As 0x80 is Cs", 1, 0, Scan(0x80C8C8C8), {}, Sel([](GSScanlineSelector& s) {
             s.abe = 1;
             // In a, b and d, 0 is the source colour, 1 the frame colour and 2 zero; in c, 0 is
             // the source alpha and 2 the fixed factor. Here (200 - 50) * 128 / 128 + 50 = 200.
             s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
             // The frame colour is an operand of this blend, so the frame must be read.
             s.rfb = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x00323232u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80C8C8C8u); }},
        {"blend to 256 without colour clamp stores 0", 1, 0, Scan(0x80C8C8C8), {}, Sel([](GSScanlineSelector& s) {
             s.abe = 1;
             // The sum is 200 * 1 + 56 = 256, one more than a byte can hold. Only the low 8 bits
             // are kept here, which gives 0.
             s.aba = 0, s.abb = 2, s.abc = 2, s.abd = 1;
             s.rfb = 1;
         }),
         [](GSScanlineGlobalData& g) {
             // The factor is held shifted left by 7 like the colours, so 0x80 << 7 stands for one.
             for (auto& w : g.blendFix.w)
                 w = 0x80 << 7;
         },
         [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x00383838u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80000000u); }},
        {"blend to 256 with colour clamp stores 255", 1, 0, Scan(0x80C8C8C8), {}, Sel([](GSScanlineSelector& s) {
             s.abe = 1;
             s.aba = 0, s.abb = 2, s.abc = 2, s.abd = 1;
             s.rfb = 1;
             // The sole difference in selector from the row before: the same 256 is now limited to
             // 255 instead of wrapping.
             s.cclamp = 1;
         }),
         [](GSScanlineGlobalData& g) {
             for (auto& w : g.blendFix.w)
                 w = 0x80 << 7;
         },
         [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x00383838u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80FFFFFFu); }},
        {"reserved factor C = 3 is the fixed factor", 1, 0, Scan(0x80C8C8C8), {}, Sel([](GSScanlineSelector& s) {
             s.abe = 1;
             // With b and d both zero the result is 200 * 0x40 / 0x80 = 100, or 0x64. No frame
             // colour takes part, so rfb isn't set.
             s.aba = 0, s.abb = 2, s.abc = 3, s.abd = 2;
         }),
         [](GSScanlineGlobalData& g) {
             for (auto& w : g.blendFix.w)
                 w = 0x40 << 7;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80646464u); }},
        {"PABE with As 0x7F keeps the source colour", 1, 0, Scan(0x7FC8C8C8), {}, Sel([](GSScanlineSelector& s) {
             s.abe = 1;
             // Per-pixel blending depends on the top bit of the source alpha, which 0x7F lacks.
             // Had the blend run, the channels would be (150 * 127 >> 7) + 50 = 198, not the 200
             // that is expected.
             s.pabe = 1;
             s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
             s.rfb = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x00323232u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x7FC8C8C8u); }},
        {"16-bit store 0x861F", 1, 0, Scan(0x800880FF), [](DrawSpec& d) { d.FRAME.PSM = 2; }, {}, {}, {},
         [](Rig& r, const DrawSpec& d) { EXPECT_EQ(r.Frame16(0, 0, d), 0x861Fu); }},
        {"16-bit FBA sets bit 15", 1, 0, Scan(0x000880FF), [](DrawSpec& d) { d.FRAME.PSM = 2; },
         Sel([](GSScanlineSelector& s) { s.fba = 1; }), {}, {},
         [](Rig& r, const DrawSpec& d) { EXPECT_EQ(r.Frame16(0, 0, d), 0x861Fu); }},
        {"DATE on 16 bits tests bit 15", 2, 0, Scan(white), [](DrawSpec& d) { d.FRAME.PSM = 2; },
         Sel([](GSScanlineSelector& s) {
             // The wanted bit value isn't set in the selector, so a pixel passes where the frame's
             // bit 15 is clear: 0x8001 is kept and 0x0001 is overwritten.
             s.date = 1;
             s.rfb = 1;
         }),
         {},
         [](Rig& r, const DrawSpec& d) {
             r.SetFrame16(0, 0, 0x8001, d);
             r.SetFrame16(1, 0, 0x0001, d);
         },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame16(0, 0, d), 0x8001u);
             EXPECT_EQ(r.Frame16(1, 0, d), 0xFFFFu);
         }},
        {"DATE on 24 bits is not applied", 1, 0, Scan(white), [](DrawSpec& d) { d.FRAME.PSM = 1; },
         Sel([](GSScanlineSelector& s) {
             // The stored word has bit 31 set and would be rejected if that bit were tested. It is
             // drawn over, and its top byte stays 0x80 because a 24-bit frame doesn't store the
             // source alpha of 0xFF.
             s.date = 1;
             s.rfb = 1;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x80000001u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80FFFFFFu); }},
    };
    for (const PixelCase& c : cases)
        RunSpan(c);
}

// These tables are shared by the tests below, and each test refills the ones it uses at its start,
// so the tests don't depend on the order they run in.
alignas(16) u32 g_level0[8 * 8];
alignas(16) u32 g_level1[8 * 8];
alignas(16) u8 g_indices[8 * 8];
alignas(16) u32 g_clut[256];
alignas(16) s16 g_dither[64];

// Writes one 16-bit value to every lane, so that u and v get the same limit.
void Repeat(GSSWVector& v, u16 value) {
    for (auto& w : v.w)
        w = value;
}

TEST(SwPixelPipeline, TextureSamplingAndEdges) {
    // Every texel tells where it came from: level 0 carries its index in red, level 1 carries it
    // in green with blue set to 1. A fetch from the wrong level or position therefore changes the
    // colour.
    for (int i = 0; i < 64; i++) {
        g_level0[i] = 0x80000000u | static_cast<u32>(i);
        g_level1[i] = 0x80000000u | static_cast<u32>(0x100 + i) << 8;
        // The indices run backwards, so a palette lookup can't be confused with using the texel's
        // position directly: texel 11 holds 52.
        g_indices[i] = static_cast<u8>(63 - i);
    }
    for (int i = 0; i < 256; i++)
        g_clut[i] = 0x80000000u | static_cast<u32>(i) << 16;
    g_level0[1] = 0x800000F0u;  // red 240 next to red 0 at texel 0
    // Dither row 0: -4, 3, -1, 2 as words then as dwords.
    const s16 e[4] = {-4, 3, -1, 2};
    for (int j = 0; j < 4; j++) {
        // Each offset is doubled here so that both words of a pixel's pair get it. In the second
        // form, eight words on, the upper word is 0, so it adds nothing to the value held there.
        g_dither[2 * j] = g_dither[2 * j + 1] = e[j];
        g_dither[8 + 2 * j] = e[j];
        g_dither[8 + 2 * j + 1] = 0;
    }
    // Sizes are given as powers of two: 3 means 8 texels, matching the 8 x 8 tables.
    auto tex = [](DrawSpec& d) { d.TEX0.TW = 3, d.TEX0.TH = 3; };
    // DECAL with tcc passes the texel through with its alpha, so the frame can be compared
    // directly with a table entry and the fragment colour has no effect.
    auto decal = [](bool fst) {
        return Sel([fst](GSScanlineSelector& s) {
            s.tfx = 1;
            s.tcc = 1;
            s.fst = fst;
        });
    };
    auto bind = [](GSScanlineGlobalData& g) {
        g.textures[0] = g_level0;
        g.textures[1] = g_level1;
    };
    // The mask picks the rule. With mask 0 a coordinate is clamped to mn..mx; with all ones it
    // becomes (u & mn) | mx. For u = 10, limits 0 and 7 clamp to 7, repeat gives (10 & 7) | 0 = 2,
    // and region repeat gives (10 & 1) | 4 = 4.
    auto wrap = [bind](u32 mask, u16 mn, u16 mx) {
        // The arguments are captured by value because the returned function runs later, inside
        // Make, when they no longer exist.
        return [=](GSScanlineGlobalData& g) {
            bind(g);
            for (auto& m : g.uvMask.u)
                m = mask;
            Repeat(g.uvMin, mn);
            Repeat(g.uvMax, mx);
        };
    };
    // The half-texel step also moves v from 0 to -0.5. Clamping puts both sampled rows on row 0,
    // so only the horizontal blend shows.
    GSVertexSW st = Scan(0x80808080);
    st.texCoord.f[0] = 65536.0f;  // s = 1 texel, q = 1: u = 0.5 after the half-texel step
    st.texCoord.f[2] = 1.0f;
    GSVertexSW lod = Scan(0x80808080);
    lod.texCoord.f[0] = 4.0f * 65536.0f * 4.0f;  // u = 4 texels at q = 4
    lod.texCoord.f[2] = 4.0f;
    GSVertexSW edgeHalf = Scan(0x80FFFFFF, 100);
    // Lane 0 of the position carries the edge coverage in 16 bits: 49152 of 65536 is three
    // quarters, which turns into an alpha of 128 * 0.75 = 96, or 0x60.
    edgeHalf.position.u[0] = 49152;
    GSVertexSW edgeLow = Scan(0x40FFFFFF);
    edgeLow.position.u[0] = 49152;
    const std::vector<PixelCase> cases = {
        {"bilinear halfway with UV", 1, 0, Scan(0x80808080, 0, 0, 0.5f), tex,
         Sel([](GSScanlineSelector& s) {
             // Halfway between red 0 at texel 0 and red 240 at texel 1 is 120, or 0x78.
             // Coordinates given as UV are used as they are, without the half-texel step.
             s.tfx = 1, s.tcc = 1, s.fst = 1, s.ltf = 1;
         }),
         wrap(0, 0, 7), {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80000078u); }},
        {"bilinear halfway with ST takes half a texel off", 1, 0, st, tex,
         Sel([](GSScanlineSelector& s) {
             s.tfx = 1, s.tcc = 1, s.ltf = 1;
         }),
         wrap(0, 0, 7), {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80000078u); }},
        {"clamp", 1, 0, Scan(0x80808080, 0, 0, 10), tex, decal(true), wrap(0, 0, 7), {},
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), g_level0[7]); }},
        {"repeat", 1, 0, Scan(0x80808080, 0, 0, 10), tex, decal(true), wrap(0xFFFFFFFFu, 7, 0), {},
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), g_level0[2]); }},
        {"region repeat", 1, 0, Scan(0x80808080, 0, 0, 10), tex, decal(true), wrap(0xFFFFFFFFu, 1, 4), {},
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), g_level0[4 * 8 + 4]); }},  // v 0 becomes 4 too
        {"palette", 1, 0, Scan(0x80808080, 0, 0, 3, 1), tex,
         Sel([](GSScanlineSelector& s) {
             // The coordinate (3, 1) is texel 1 * 8 + 3 = 11, whose index is 63 - 11 = 52; the
             // pixel is entry 52 of the palette.
             s.tfx = 1, s.tcc = 1, s.fst = 1, s.tlu = 1;
         }),
         [wrap](GSScanlineGlobalData& g) {
             wrap(0, 0, 7)(g);
             // Has to follow wrap, which binds g_level0 to the same slot.
             g.textures[0] = g_indices;
             g.clut = g_clut;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), g_clut[63 - 11]); }},
        {"constant level 1", 1, 0, Scan(0x80808080, 0, 0, 4), tex,
         Sel([](GSScanlineSelector& s) {
             // With lcm the level is taken from lodLevel and not from Q. At level 1 the coordinate
             // is halved, so u = 4 reads texel 2.
             s.tfx = 1, s.tcc = 1, s.fst = 1, s.mmin = 1, s.lcm = 1;
         }),
         [wrap](GSScanlineGlobalData& g) {
             wrap(0, 0, 7)(g);
             for (auto& l : g.lodLevel.i)
                 l = 1;
             // The first two words are the lower limit and the next two the upper one.
             g.uvMinMax.w[0] = g.uvMinMax.w[1] = 0;
             g.uvMinMax.w[2] = g.uvMinMax.w[3] = 7;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), g_level1[2]); }},
        {"level from Q", 1, 0, lod, tex,
         Sel([](GSScanlineSelector& s) {
             s.tfx = 1, s.tcc = 1, s.mmin = 1;
         }),
         [wrap](GSScanlineGlobalData& g) {
             wrap(0, 0, 7)(g);
             for (int k = 0; k < 4; k++) {
                 // The level is log2(Q) * L + K with 16 fraction bits. For Q = 4 that is 2 * -1 +
                 // 3 = 1, below the limit of 6, and u = 4 then halves to texel 2 of level 1.
                 g.lodL.f[k] = -65536.0f;
                 g.lodK.f[k] = 3.0f * 65536.0f;
                 g.lodMax.f[k] = 6.0f * 65536.0f;
             }
             g.uvMinMax.w[0] = g.uvMinMax.w[1] = 0;
             g.uvMinMax.w[2] = g.uvMinMax.w[3] = 7;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), g_level1[2]); }},
        {"HIGHLIGHT adds the fragment alpha", 1, 0, Scan(0x80808080, 0, 0, 5), tex,
         Sel([](GSScanlineSelector& s) {
             // HIGHLIGHT adds the fragment alpha after the modulation: red 0x64 + 0x80 = 0xE4,
             // green and blue 0 + 0x80. Alpha is 0xC8 + 0x80, which saturates at 0xFF.
             s.tfx = 2, s.tcc = 1, s.fst = 1;
         }),
         [wrap](GSScanlineGlobalData& g) {
             wrap(0, 0, 7)(g);
             // This changes the shared table when the row runs, not when the list is built. Rows
             // that come later see the new texel 5, so a row that needs the old value must stand
             // before this one.
             g_level0[5] = 0xC8000064u;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0xFF8080E4u); }},
        {"dither on a 16-bit frame", 4, 0, Scan(0x80404040), [](DrawSpec& d) { d.FRAME.PSM = 2; },
         Sel([](GSScanlineSelector& s) { s.dthe = 1; }), [](GSScanlineGlobalData& g) { g.ditherTable = g_dither; }, {},
         [](Rig& r, const DrawSpec& d) {
             // The offsets are added before the low three bits are dropped: 64 - 4 = 60, 64 + 3 =
             // 67, 64 - 1 = 63 and 64 + 2 = 66, shifted right by 3, give 7, 8, 7 and 8.
             const u32 red[4] = {7, 8, 7, 8};
             for (int x = 0; x < 4; x++)
                 EXPECT_EQ(r.Frame16(x, 0, d) & 0x1F, red[x]) << x;
         }},
        {"edge span draws its first group only", 6, 2, edgeHalf, {}, Sel([](GSScanlineSelector& s) { s.aa1 = 1; }), {},
         {},
         [](Rig& r, const DrawSpec&) {
             // Of the six pixels asked for, only those in the group 0 to 3 are drawn, that is 2
             // and 3. Their alpha is the coverage 0x60, not the fragment's 0x80.
             EXPECT_EQ(r.Frame32(1, 0), 0u);
             EXPECT_EQ(r.Frame32(2, 0), 0x60FFFFFFu);
             EXPECT_EQ(r.Frame32(3, 0), 0x60FFFFFFu);
             EXPECT_EQ(r.Frame32(4, 0), 0u);
         },
         true},
        {"edge pixel is depth-tested but writes no depth", 2, 0, edgeHalf, Z32, Sel([](GSScanlineSelector& s) {
             s.aa1 = 1, s.ztest = 1, s.ztst = 2;
         }),
         {},
         [](Rig& r, const DrawSpec& d) {
             // The edge's depth is 100, so GEQUAL fails against 200 and passes against 50. The
             // passing pixel gets its colour, yet the stored 50 must stay although depth writes
             // are unmasked.
             r.SetDepth32(0, 0, 200, d);
             r.SetDepth32(1, 0, 50, d);
         },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame32(0, 0), 0u);
             EXPECT_EQ(r.Frame32(1, 0), 0x60FFFFFFu);
             EXPECT_EQ(r.Depth32(1, 0, d), 50u);
         },
         true},
        {"blending edge keeps an alpha other than 0x80", 1, 0, edgeLow, {}, Sel([](GSScanlineSelector& s) {
             s.aa1 = 1, s.abe = 1;
             // All selectors on the source give (Cs - Cs) * As + Cs = Cs, so blending is on but
             // leaves the colour alone and only the choice of alpha can differ.
             s.aba = 0, s.abb = 0, s.abc = 0, s.abd = 0;
         }),
         {}, {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x40FFFFFFu); }, true},
        {"blending edge gives an alpha of 0x80 the coverage", 1, 0, edgeHalf, {}, Sel([](GSScanlineSelector& s) {
             s.aa1 = 1, s.abe = 1;
             s.aba = 0, s.abb = 0, s.abc = 0, s.abd = 0;
         }),
         {}, {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x60FFFFFFu); }, true},
    };
    for (const PixelCase& c : cases)
        RunSpan(c);
}

TEST(SwPixelPipeline, DepthFormatsLevelBlendAndWholeGroups) {
    // Each level is one flat colour, red 0x10 and red 0x30, so a mix depends on the level fraction
    // alone.
    for (int i = 0; i < 64; i++) {
        g_level0[i] = 0x80000000u | 0x10;
        g_level1[i] = 0x80000000u | 0x30;
    }
    const std::vector<PixelCase> cases = {
        {"24-bit depth test merges and keeps the top byte", 1, 0, Scan(white, 0x20),
         [](DrawSpec& d) {
             d.ZBUF.ZMSK = 0;
             d.ZBUF.PSM = 1;
         },
         Sel([](GSScanlineSelector& s) {
             // Only the low 24 bits are compared, 0x20 against 0x10. The store keeps the byte
             // above them, giving 0xAB000020.
             s.ztest = 1;
             s.ztst = 2;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 0xAB000010u, d); },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Depth32(0, 0, d), 0xAB000020u);
             EXPECT_EQ(r.Frame32(0, 0), white);
         }},
        {"a fully masked frame still gets its depth written", 1, 0, Scan(white, 0x20),
         [](DrawSpec& d) {
             // A draw without frame writes must not be dropped as a whole: its depth of 0x20 still
             // replaces 0x10.
             d.ZBUF.ZMSK = 0;
             d.FRAME.FBMSK = 0xFFFFFFFFu;
         },
         Sel([](GSScanlineSelector& s) { s.fwrite = 0; }),
         {}, [](Rig& r, const DrawSpec& d) {
             r.SetDepth32(0, 0, 0x10u, d);
             r.SetFrame32(0, 0, 0x12345678u);
         },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Depth32(0, 0, d), 0x20u);
             EXPECT_EQ(r.Frame32(0, 0), 0x12345678u);
         }},
        {"24-bit depth compares only its low 24 bits", 1, 0, Scan(white, 0x20),
         [](DrawSpec& d) {
             d.ZBUF.ZMSK = 0;
             d.ZBUF.PSM = 1;
         },
         Sel([](GSScanlineSelector& s) {
             // 0x20 is greater than 0x1F, but a comparison of all 32 bits would set it against
             // 0xFF00001F and fail.
             s.ztest = 1;
             s.ztst = 3;
         }),
         {}, [](Rig& r, const DrawSpec& d) { r.SetDepth32(0, 0, 0xFF00001Fu, d); },
         [](Rig& r, const DrawSpec& d) { EXPECT_EQ(r.Depth32(0, 0, d), 0xFF000020u); }},
        {"16-bit depth test", 2, 0, Scan(white, 0x1234),
         [](DrawSpec& d) {
             d.ZBUF.ZMSK = 0;
             d.ZBUF.PSM = 2;
         },
         Sel([](GSScanlineSelector& s) {
             s.ztest = 1;
             s.ztst = 2;
         }),
         {},
         [](Rig& r, const DrawSpec& d) {
             // The two stored depths lie one above and one below the source 0x1234, in
             // neighbouring lanes, so the first pixel must fail and the second pass within the
             // same group.
             r.SetDepth16(0, 0, 0x1235, d);
             r.SetDepth16(1, 0, 0x1233, d);
         },
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame32(0, 0), 0u);
             EXPECT_EQ(r.Depth16(0, 0, d), 0x1235u);
             EXPECT_EQ(r.Frame32(1, 0), white);
             EXPECT_EQ(r.Depth16(1, 0, d), 0x1234u);
         }},
        {"blend of two levels halfway", 1, 0, Scan(0x80808080, 0, 0, 1), [](DrawSpec& d) { d.TEX0.TW = 3; },
         Sel([](GSScanlineSelector& s) {
             // With mmin 2 the two nearest levels are mixed, and the fraction 0x8000 is one half:
             // 0x10 + (0x30 - 0x10) / 2 = 0x20.
             s.tfx = 1, s.tcc = 1, s.fst = 1, s.mmin = 2, s.lcm = 1;
         }),
         [](GSScanlineGlobalData& g) {
             g.textures[0] = g_level0;
             g.textures[1] = g_level1;
             for (auto& f : g.lodFraction.w)
                 f = 0x8000;
             g.uvMinMax.w[2] = g.uvMinMax.w[3] = 7;
         },
         {}, [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80000020u); }},
        {"whole groups without tests store all four lanes", 8, 0, Scan(0x80102030),
         {}, Sel([](GSScanlineSelector& s) { s.notest = 1; }), {}, {},
         [](Rig& r, const DrawSpec&) {
             // Eight pixels from 0 fill exactly two groups, so no lane needs masking at either
             // end. Pixel 8 shows that no third group follows.
             for (int x = 0; x < 8; x++)
                 EXPECT_EQ(r.Frame32(x, 0), 0x80102030u) << x;
             EXPECT_EQ(r.Frame32(8, 0), 0u);
         }},
        {"afail 2 writes the depth, not the frame", 1, 0, Scan(white, 77), Z32, Sel([](GSScanlineSelector& s) {
             // The counterpart of afail 1: every pixel fails the alpha test, the depth 77 is
             // stored and the frame stays 0.
             s.atst = 0;
             s.afail = 2;
         }),
         {}, {},
         [](Rig& r, const DrawSpec& d) {
             EXPECT_EQ(r.Frame32(0, 0), 0u);
             EXPECT_EQ(r.Depth32(0, 0, d), 77u);
         }},
        {"frame mask keeps masked bits", 1, 0, Scan(0x80FFFFFF), [](DrawSpec& d) { d.FRAME.FBMSK = 0x0000FF00; },
         Sel([](GSScanlineSelector& s) { s.rfb = 1; }), {},
         [](Rig& r, const DrawSpec& d) { r.SetFrame32(0, 0, 0x00123400u, d); },
         [](Rig& r, const DrawSpec&) { EXPECT_EQ(r.Frame32(0, 0), 0x80FF34FFu); }},
    };
    for (const PixelCase& c : cases)
        RunSpan(c);
}

// Four times a colour step above 32767 wraps in 16 bits, and the running colour is held at zero:
// the second group of this span is black although its slope rises.
TEST(SwPixelPipeline, ColourStepWrapsAndClampsAtZero) {
    Rig rig;
    DrawSpec d;
    d.vertices = {Vtx(0, 0), Vtx(1, 0), Vtx(0, 1)};
    auto data = rig.Make(d, [](GSScanlineSelector& s) { s.iip = 1; });
    GSScanlineLocalData local{};
    GSDrawScanline::BeginDraw(*data, local);
    GSVertexSW scan = Scan(0x80000000);
    GSVertexSW dscan{};
    // This is 9000 / 128, about 70 red levels per pixel. Over a group of four it comes to 36000,
    // which a signed 16-bit lane reads as -29536.
    dscan.color.f[0] = 9000.0f;
    const u16 index[3] = {0, 0, 0};
    GSDrawScanline::CSetupPrim(&scan, index, dscan, local);
    EXPECT_EQ(local.groupStep.c.w[0], 36000u);
    GSDrawScanline::CDrawScanline(8, 0, 0, scan, local);
    // The first group is 0, 9000, 18000 and 27000, each shifted right by 7. Adding -29536 takes
    // even the last lane to -2536, so all four of the next group are held at 0.
    const u32 expected[8] = {0, 70, 140, 210, 0, 0, 0, 0};
    for (int x = 0; x < 8; x++) {
        SCOPED_TRACE(x);
        EXPECT_EQ(rig.Frame32(x, 0) & 0xFF, expected[x]);
    }
}

// Covers small negative steps, where truncating and rounding down differ. In UV mode the steps are
// integers, in ST mode they stay floats, and fst decides which view of the union setup has filled.
TEST(SwPixelPipeline, SetupTruncatesTowardZero) {
    Rig rig;
    DrawSpec d;
    d.vertices = {Vtx(0, 0), Vtx(1, 0), Vtx(0, 1)};
    for (bool fst : {true, false}) {
        auto data = rig.Make(d, [fst](GSScanlineSelector& s) {
            s.tfx = 0;
            s.fst = fst;
        });
        GSScanlineLocalData local{};
        GSDrawScanline::BeginDraw(*data, local);
        GSVertexSW v{}, dscan{};
        dscan.texCoord.f[0] = -0.3f;
        const u16 index[3] = {0, 0, 0};
        GSDrawScanline::CSetupPrim(&v, index, dscan, local);
        // The lane offsets 0, -0.3, -0.6 and -0.9 all truncate to 0, and the group step of -1.2 to
        // -1. Rounding down would give -1 for the last three lanes and -2 for the group.
        if (fst) {
            for (int j = 0; j < 4; j++)
                EXPECT_EQ(local.laneOffset[0].s.i[j], 0);
            EXPECT_EQ(local.groupStep.stq.i[0], -1);
        } else {
            // These are exact float comparisons, so setup must form the offset as the step times
            // the lane number; repeated addition could differ in the last bit.
            EXPECT_EQ(local.laneOffset[0].s.f[1], -0.3f);
            EXPECT_EQ(local.laneOffset[0].s.f[3], -0.3f * 3.0f);
        }
    }
}

// A row for DrawRect. The expected value is a function of the pixel's old content, so the rows
// check what must stay untouched as well as what is filled.
struct RectCase {
    const char* name;
    // Left, top, right, bottom; the right and bottom edges are not filled, and equal left and
    // right make the rectangle empty.
    GSVector4i rect;
    u32 rgba;
    std::function<void(DrawSpec&)> spec;
    std::function<void(GSScanlineGlobalData&)> global;
    std::function<void(Rig&, const DrawSpec&)> before;
    std::function<u32(int x, int y, u32 before)> expect;  // per pixel of a 32 x 16 area
    bool depth = false;
};

TEST(SwPixelPipeline, RectangleFill) {
    const std::vector<RectCase> cases = {
        {"one block", GSVector4i(0, 0, 8, 8), 0x80102030, {}, {}, {},
         [](int x, int y, u32 b) { return x < 8 && y < 8 ? 0x80102030u : b; }},
        {"no whole block", GSVector4i(1, 0, 9, 8), 0x80102030, {}, {}, {},
         [](int x, int y, u32 b) { return x >= 1 && x < 9 && y < 8 ? 0x80102030u : b; }},
        {"ragged around blocks", GSVector4i(3, 2, 29, 15), 0x01020304, {}, {}, {},
         [](int x, int y, u32 b) { return x >= 3 && x < 29 && y >= 2 && y < 15 ? 0x01020304u : b; }},
        {"FBA sets the alpha bit", GSVector4i(0, 0, 4, 4), 0x00FFFFFF, {},
         [](GSScanlineGlobalData& g) { g.selector.fba = 1; }, {},
         [](int x, int y, u32 b) { return x < 4 && y < 4 ? 0x80FFFFFFu : b; }},
        {"frame mask keeps the 24-bit top byte", GSVector4i(0, 0, 16, 8), 0xFF112233,
         [](DrawSpec& d) { d.FRAME.PSM = 1; }, {}, {},
         [](int x, int y, u32 b) { return x < 16 && y < 8 ? (b & 0xFF000000u) | 0x112233u : b; }},
        {"masked 16-bit fill keeps the alpha bit", GSVector4i(0, 0, 32, 8), 0x00FFFFFF,
         [](DrawSpec& d) { d.FRAME.PSM = 2; },
         [](GSScanlineGlobalData& g) {
             // Set bits in the mask are kept in the frame. Bit 15 is the 16-bit format's alpha
             // bit, so the fill writes the 15 colour bits and leaves that one.
             for (auto& m : g.frameMask.u)
                 m = 0xFFFF8000u;
         },
         {}, [](int x, int y, u32 b) { return x < 32 && y < 8 ? (b & 0x8000u) | 0x7FFFu : b; }},
        {"unmasked 16-bit blocks", GSVector4i(0, 0, 32, 8), 0x80FFFFFF, [](DrawSpec& d) { d.FRAME.PSM = 2; }, {}, {},
         [](int x, int y, u32 b) { return x < 32 && y < 8 ? 0xFFFFu : b; }},
        {"both masked writes nothing", GSVector4i(0, 0, 16, 16), 0xFFFFFFFF, {},
         [](GSScanlineGlobalData& g) {
             for (auto& m : g.frameMask.u)
                 m = 0xFFFFFFFFu;
         },
         {}, [](int, int, u32 b) { return b; }},
        {"empty rectangle writes nothing", GSVector4i(5, 5, 5, 9), 0xFFFFFFFF, {}, {}, {},
         [](int, int, u32 b) { return b; }},
        {"depth only", GSVector4i(2, 1, 19, 13), 0, [](DrawSpec& d) { d.ZBUF.ZMSK = 0; },
         [](GSScanlineGlobalData& g) {
             // Masking the whole frame leaves the depth as the only output, and the row sets depth
             // so that the depth buffer is filled and compared.
             for (auto& m : g.frameMask.u)
                 m = 0xFFFFFFFFu;
         },
         {}, [](int x, int y, u32 b) { return x >= 2 && x < 19 && y >= 1 && y < 13 ? 0xABCDu : b; }, true},
    };
    for (const RectCase& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        DrawSpec d;
        d.primClass = GS_SPRITE_CLASS;
        if (c.spec)
            c.spec(d);
        d.vertices = {Vtx(0, 0), Vtx(1, 1)};
        const bool is16 = FormatClass(static_cast<u32>(d.FRAME.PSM)) == 2;
        std::vector<u32> before(32 * 16);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 32; x++) {
                // The multiplier is odd, so all 512 pixels start with different values, also when
                // only the low 16 bits are kept. A pixel written or moved by mistake therefore
                // stands out.
                const u32 v = 0x9E3779B9u * static_cast<u32>(y * 32 + x + 1);
                before[y * 32 + x] = is16 ? (v & 0xFFFF) : v;
                if (c.depth)
                    rig.SetDepth32(x, y, v, d);
                else if (is16)
                    rig.SetFrame16(x, y, v & 0xFFFF, d);
                else
                    rig.SetFrame32(x, y, v, d);
            }
        }
        auto data = rig.Make(d, {}, c.global);
        GSScanlineLocalData local{};
        GSDrawScanline::BeginDraw(*data, local);
        GSVertexSW v = Scan(c.rgba);
        // DrawRect takes its depth as an integer from this lane. Scan has stored the fog there as
        // a float, so the assignment must come after it.
        v.texCoord.u[3] = 0xABCD;
        // The fill needs BeginDraw but no primitive setup, as a rectangle has one colour and one
        // depth throughout.
        GSDrawScanline::DrawRect(c.rect, v, local);
        for (int y = 0; y < 16; y++) {
            for (int x = 0; x < 32; x++) {
                const u32 got = c.depth ? rig.Depth32(x, y, d) : is16 ? rig.Frame16(x, y, d) : rig.Frame32(x, y, d);
                const u32 want = c.expect(x, y, before[y * 32 + x]);
                if (got != want) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " got " << std::hex << got << " want " << want;
                    // Stops at the first wrong pixel, since one bad fill could report hundreds.
                    // This leaves the whole test, so the rows after the failing one don't run.
                    return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace swtest
