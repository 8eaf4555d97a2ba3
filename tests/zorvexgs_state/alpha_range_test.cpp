// Alpha range of a draw, the alpha test folded into the write masks, opacity and the draw predicates.
#include "analysis_kit.h"

#include <cmath>

namespace {

using namespace analysis;

// The primitive type sits in the low three bits of PRIM and these flags lie above it, so `3 |
// kIIP` is a Gouraud triangle and `prim & 7` gives the type back. The types loaded below are 0
// point, 1 line, 3 triangle and 6 sprite.
constexpr u32 kTME = 1u << 4, kABE = 1u << 6, kAA1 = 1u << 7, kIIP = 1u << 3;

// The fixture puts alpha ranges straight into the vertex trace, so the alpha test and opacity can
// be checked without relying on how CalcAlphaMinMax derives a range.
class AlphaTest : public AnalysisTest {
protected:
    // Call this after Load, which leaves the range invalid. `mn` and `mx` are the working range,
    // `bmn` and `bmx` the base range that coverage and the alpha test do not alter.
    void SetRange(AnalysisRig& s, int mn, int mx, int bmn, int bmx) {
        s.m_vertex_trace.m_alpha.pair[0] = {mn, mx};
        s.m_vertex_trace.m_alpha.pair[1] = {bmn, bmx};
        s.m_vertex_trace.m_alpha.valid = true;
    }
};

// The first pair may be widened by coverage or narrowed by the alpha test, while the base pair
// keeps the range from before that. They differ in the coverage test, where a constant 128 becomes
// 0..128 over a base of 128..128.
struct Range {
    int min, max, base_min, base_max;
};

Range RangeOf(const AnalysisRig& s) {
    return {s.m_vertex_trace.m_alpha.pair[0].min, s.m_vertex_trace.m_alpha.pair[0].max,
            s.m_vertex_trace.m_alpha.pair[1].min, s.m_vertex_trace.m_alpha.pair[1].max};
}

// MODULATE multiplies texture and vertex alpha and shifts right by 7, so vertex alpha 128 leaves
// 255 as it is and 64 gives 255 * 64 >> 7 = 127. HIGHLIGHT adds them, and 100 + 200 is capped to
// 255.
TEST_F(AlphaTest, CalcAlphaMinMaxTable) {
    struct Row {
        const char* what;
        u32 psm, tfx, tcc;
        bool tme;
        u8 a0, a1;
        // TA0 is the alpha of 24-bit texels and of 16-bit texels whose alpha bit is clear, TA1
        // that of 16-bit texels with the bit set. AEM gives black texels alpha 0, which pulls the
        // minimum down to 0. TA0 is the larger one here, so the minimum cannot simply be taken
        // from TA0.
        u32 ta0, ta1, aem;
        // With 0 and 500 the expected range follows from the texture format and TEXA. The rows
        // that pass a narrower range expect it to be used, so 20..400 becomes 20..255.
        int tex_min, tex_max;
        Range want;
    } rows[] = {
        {"no texture: the vertex range", 0, 0, 1, false, 10, 200, 0, 0, 0, 0, 500, {10, 200, 10, 200}},
        {"TCC clear: the vertex range", 0, 0, 0, true, 10, 200, 0, 0, 0, 0, 500, {10, 200, 10, 200}},
        {"MODULATE, vertex alpha 128, 32-bit texture", 0, 0, 1, true, 128, 128, 0, 0, 0, 0, 500, {0, 255, 0, 255}},
        {"MODULATE, vertex alpha 64", 0, 0, 1, true, 64, 64, 0, 0, 0, 0, 500, {0, 127, 0, 127}},
        {"HIGHLIGHT saturates", 0, 2, 1, true, 200, 200, 0, 0, 0, 100, 100, {255, 255, 255, 255}},
        {"a known texture range is capped at 255", 0, 1, 1, true, 128, 128, 0, 0, 0, 20, 400, {20, 255, 20, 255}},
        {"16-bit with AEM", 2, 1, 1, true, 128, 128, 0x80, 0x20, 1, 0, 500, {0, 0x80, 0, 0x80}},
        {"16-bit without AEM", 2, 1, 1, true, 128, 128, 0x80, 0x20, 0, 0, 500, {0x20, 0x80, 0x20, 0x80}},
        {"24-bit: TA0", 1, 1, 1, true, 128, 128, 0x40, 0x20, 0, 0, 500, {0x40, 0x40, 0x40, 0x40}},
        {"24-bit with AEM", 1, 1, 1, true, 128, 128, 0x40, 0x20, 1, 0, 500, {0, 0x40, 0, 0x40}},
        {"HIGHLIGHT2 is the texture's", 2, 3, 1, true, 10, 10, 0x80, 0x20, 0, 0, 500, {0x20, 0x80, 0x20, 0x80}},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        GSDrawingContext& c = s.Ctx();
        c.TEX0.PSM = r.psm;
        c.TEX0.TFX = r.tfx;
        c.TEX0.TCC = r.tcc;
        s.m_environment.TEXA.TA0 = r.ta0;
        s.m_environment.TEXA.TA1 = r.ta1;
        s.m_environment.TEXA.AEM = r.aem;
        // Gouraud triangles: the trace takes every vertex's colour.
        s.Load(3 | kIIP | (r.tme ? kTME : 0),
               {V(0, 0, 0, 0, 1, 0, 0, r.a0), V(256, 0, 1, 0, 1, 0, 0, r.a1), V(0, 256, 0, 1, 1, 0, 0, r.a0)}, {0, 1, 2});
        // A range already marked valid would make the check after CalcAlphaMinMax meaningless,
        // since that call has to set the flag itself.
        ASSERT_FALSE(s.m_vertex_trace.m_alpha.valid) << r.what;
        s.CalcAlphaMinMax(r.tex_min, r.tex_max);
        const Range got = RangeOf(s);
        EXPECT_TRUE(s.m_vertex_trace.m_alpha.valid) << r.what;
        EXPECT_EQ(got.min, r.want.min) << r.what;
        EXPECT_EQ(got.max, r.want.max) << r.what;
        EXPECT_EQ(got.base_min, r.want.base_min) << r.what;
        EXPECT_EQ(got.base_max, r.want.base_max) << r.what;
    }
}

// The alpha range of a paletted texture has to come from the entries its format can index. A 4-bit
// texture must not pick up the alpha of entries past the sixteenth.
TEST_F(AlphaTest, PaletteRangeFromTheLoadedClut) {
    struct Row {
        u32 psm;
        int min, max;
    } rows[] = {{20, 0x30, 0x4E}, {19, 0x30, 0xFF}};  // 4-bit: the first 16 entries; 8-bit: all 256
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        GSLocalMemory& mem = s.m_local_mem;
        const u32 cbp = 0x3000;
        // This fill must come first, because the next loop overwrites part of it. The 16 x 16
        // block gets alpha 0xFF, then sixteen pixels get 0x30 + 2 * i, up to 0x30 + 2 * 15 = 0x4E.
        // An 8-bit palette sees both parts and so reaches 0xFF.
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 16; x++)
                mem.WritePixel32(x, y, 0xFF000000u | static_cast<u32>(x + y), cbp, 1);
        // A 4-bit palette is the 8 x 2 pixels at the start.
        for (int y = 0; y < 2; y++)
            for (int x = 0; x < 8; x++)
                mem.WritePixel32(x, y, (static_cast<u32>(0x30 + 2 * (x + 8 * y)) << 24) | 0x123456u, cbp, 1);
        GIFRegTEX0 tex0;
        tex0.PSM = r.psm;
        tex0.CBP = cbp;
        tex0.CLD = 1;
        tex0.TCC = 1;
        tex0.TFX = 1;  // DECAL: the texture's alpha as it is
        // Write loads the palette from local memory and Read32 expands it to 32-bit colours using
        // TEXA. Both run before CalcAlphaMinMax, whose result must reflect these entries and not
        // the 0 and 500 passed to it.
        mem.m_clut.Write(tex0, GIFRegTEXCLUT());
        mem.m_clut.Read32(tex0, s.m_environment.TEXA);
        s.Ctx().TEX0 = tex0;
        s.Load(6 | kTME, {V(0, 0), V(256, 256)}, {0, 1});
        s.CalcAlphaMinMax(0, 500);
        const Range got = RangeOf(s);
        EXPECT_EQ(got.min, r.min) << "psm " << r.psm;
        EXPECT_EQ(got.max, r.max) << "psm " << r.psm;
    }
}

// With AA1 and ABE, a pixel of alpha 128 takes its coverage as alpha. A range that contains 128
// therefore has to reach down to 0, as 100..200 becomes 0..200, while 150..200 cannot contain it
// and stays unchanged.
TEST_F(AlphaTest, CoverageAlphaAdjustsTheRange) {
    struct Row {
        const char* what;
        u32 prim;
        bool supported;
        u8 a0, a1;
        Range want;
    } rows[] = {
        // Antialiased without blending and no coverage from the renderer: a fixed 128.
        {"AA1 without ABE, unsupported", 3 | kAA1, false, 10, 20, {128, 128, 128, 128}},
        {"AA1 without ABE, supported", 3 | kAA1, true, 10, 20, {0, 128, 128, 128}},
        {"AA1 with ABE, range across 128", 3 | kAA1 | kABE, true, 100, 200, {0, 200, 100, 200}},
        {"AA1 with ABE, range above 128", 3 | kAA1 | kABE, true, 150, 200, {150, 200, 150, 200}},
        {"sprites are never antialiased", 6 | kAA1, false, 10, 20, {10, 20, 10, 20}},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        s.coverage_alpha = r.supported;
        // A sprite is two vertices, so its index list leaves the third vertex unused.
        const std::vector<u16> idx = (r.prim & 7) == 6 ? std::vector<u16>{0, 1} : std::vector<u16>{0, 1, 2};
        s.Load(r.prim, {V(0, 0, 0, 0, 1, 0, 0, r.a0), V(256, 0, 0, 0, 1, 0, 0, r.a1), V(0, 256, 0, 0, 1, 0, 0, r.a0)},
               idx);
        // What the trace made of a fixed-coverage draw's colour does not matter here: set the vertex range.
        s.m_vertex_trace.m_min.c = _mm_setr_epi32(0, 0, 0, r.a0);
        // `_mm_setr_epi32` lists lanes from the lowest up, which puts alpha in the fourth. The
        // rows keep a0 no greater than a1 because they are stored directly as minimum and maximum.
        s.m_vertex_trace.m_max.c = _mm_setr_epi32(0, 0, 0, r.a1);
        s.CalcAlphaMinMax(0, 500);
        const Range got = RangeOf(s);
        EXPECT_EQ(got.min, r.want.min) << r.what;
        EXPECT_EQ(got.max, r.want.max) << r.what;
        EXPECT_EQ(got.base_min, r.want.base_min) << r.what;
        EXPECT_EQ(got.base_max, r.want.base_max) << r.what;
    }
}

// The range is narrowed to the alphas that pass, and a bound that would leave the old range is
// clamped to its nearer end. LESS 15 gives 10..14, GREATER 15 gives 16..20, and LESS 0 gives
// 10..10 rather than a maximum of -1. NEVER, ALWAYS and NOTEQUAL leave it alone.
TEST_F(AlphaTest, CorrectATEAlphaMinMaxTable) {
    struct Row {
        u32 atst;
        int aref;
        int min, max;  // from (10, 20)
    } rows[] = {
        {2, 0, 10, 10},  {2, 15, 10, 14}, {2, 40, 10, 20}, {3, 15, 10, 15}, {3, 5, 10, 10},
        {4, 15, 15, 15}, {5, 15, 15, 20}, {5, 30, 20, 20}, {6, 15, 16, 20}, {6, 25, 20, 20},
        {0, 15, 10, 20}, {1, 15, 10, 20}, {7, 15, 10, 20},
    };
    AnalysisRig& s = Make();
    for (const Row& r : rows) {
        // The call narrows the range in place and the rows share one rig, so the starting range is
        // set again for each row.
        SetRange(s, 10, 20, 5, 30);
        s.CorrectATEAlphaMinMax(r.atst, r.aref);
        const Range got = RangeOf(s);
        EXPECT_EQ(got.min, r.min) << "atst " << r.atst << " aref " << r.aref;
        EXPECT_EQ(got.max, r.max) << "atst " << r.atst << " aref " << r.aref;
        // The base range is wider than the working one on both sides, so narrowing it by mistake
        // would show here.
        EXPECT_EQ(got.base_min, 5);
        EXPECT_EQ(got.base_max, 30);
    }
}

// True means the whole draw passes or fails, so the test can be dropped once the masks hold the
// outcome. False means the pixels may differ and the test is still needed.
TEST_F(AlphaTest, TryAlphaTestTable) {
    struct Row {
        const char* what;
        u32 atst, afail, aref, frame_psm;
        Range range;
        // Set mask bits block writes, and a decided failure adds bits to those already set.
        // RGB_ONLY turns 0x12 into 0xFF000012, and KEEP sets both masks to ones.
        u32 fb_in, z_in;
        bool result;
        // An undecided test can still change the depth mask. With LESS 0x40, a range of 0..0x80
        // straddles the reference but the base of 0x80 fails, so KEEP masks depth. ZB_ONLY writes
        // depth on failure, so there the mask stays clear.
        u32 fb_out, z_out;
    } rows[] = {
        {"ALWAYS", 1, 0, 0, 0, {0, 255, 0, 255}, 0, 0, true, 0, 0},
        {"NEVER, KEEP", 0, 0, 0, 0, {0, 255, 0, 255}, 0x0F, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"GEQUAL 0x80 on 0x80: pass", 5, 0, 0x80, 0, {0x80, 0x80, 0x80, 0x80}, 0, 0, true, 0, 0},
        {"GEQUAL 0x81 on 0x80: fail, KEEP", 5, 0, 0x81, 0, {0x80, 0x80, 0x80, 0x80}, 0, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"fail, FB_ONLY", 5, 1, 0x81, 0, {0x80, 0x80, 0x80, 0x80}, 0x12, 0, true, 0x12, 0xFFFFFFFF},
        {"fail, ZB_ONLY", 5, 2, 0x81, 0, {0x80, 0x80, 0x80, 0x80}, 0x12, 0x34, true, 0xFFFFFFFF, 0x34},
        {"fail, RGB_ONLY", 5, 3, 0x81, 0, {0x80, 0x80, 0x80, 0x80}, 0x12, 0, true, 0xFF000012, 0xFFFFFFFF},
        {"fail, RGB_ONLY on a 24-bit frame acts as FB_ONLY", 5, 3, 0x81, 1, {0x80, 0x80, 0x80, 0x80}, 0x12, 0, true, 0x12,
         0xFFFFFFFF},
        {"LESS inside the range: undecided", 2, 0, 0x60, 0, {0x40, 0x80, 0x40, 0x80}, 0, 0, false, 0, 0},
        {"LESS below the base range: undecided with depth", 2, 0, 0x40, 0, {0, 0x80, 0x80, 0x80}, 0, 0, false, 0, 0xFFFFFFFF},
        {"undecided with depth, ZB_ONLY keeps the masks", 2, 2, 0x40, 0, {0, 0x80, 0x80, 0x80}, 0, 0, false, 0, 0},
        {"LEQUAL above", 3, 0, 0x90, 0, {0x40, 0x80, 0x40, 0x80}, 0, 0, true, 0, 0},
        {"EQUAL on a constant", 4, 0, 0x40, 0, {0x40, 0x40, 0x40, 0x40}, 0, 0, true, 0, 0},
        {"EQUAL outside", 4, 0, 0x30, 0, {0x40, 0x50, 0x40, 0x50}, 0, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"GREATER below", 6, 0, 0x30, 0, {0x40, 0x50, 0x40, 0x50}, 0, 0, true, 0, 0},
        {"GREATER at the top", 6, 0, 0x50, 0, {0x40, 0x50, 0x40, 0x50}, 0, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"NOTEQUAL outside", 7, 0, 0x30, 0, {0x40, 0x50, 0x40, 0x50}, 0, 0, true, 0, 0},
        {"NOTEQUAL on a constant", 7, 0, 0x40, 0, {0x40, 0x40, 0x40, 0x40}, 0, 0, true, 0xFFFFFFFF, 0xFFFFFFFF},
        {"NOTEQUAL inside: undecided", 7, 0, 0x48, 0, {0x40, 0x50, 0x40, 0x50}, 0, 0, false, 0, 0},
        // Where a failing pixel writes what a passing one writes, the test is decided as it stands.
        {"FB_ONLY with depth masked", 2, 1, 0x60, 0, {0x40, 0x80, 0x40, 0x80}, 0, 0xFFFFFFFF, true, 0, 0xFFFFFFFF},
        {"ZB_ONLY with the colour masked", 2, 2, 0x60, 0, {0x40, 0x80, 0x40, 0x80}, 0xFFFFFFFF, 0, true, 0xFFFFFFFF, 0},
        {"RGB_ONLY with alpha and depth masked", 2, 3, 0x60, 0, {0x40, 0x80, 0x40, 0x80}, 0xFF000000, 0xFFFFFFFF, true,
         0xFF000000, 0xFFFFFFFF},
        {"KEEP has no such shortcut", 2, 0, 0x60, 0, {0x40, 0x80, 0x40, 0x80}, 0xFFFFFFFF, 0xFFFFFFFF, false, 0xFFFFFFFF,
         0xFFFFFFFF},
    };
    AnalysisRig& s = Make();
    s.Load(6, {V(0, 0), V(256, 256)}, {0, 1});
    for (const Row& r : rows) {
        GSDrawingContext& c = *s.m_current_context;
        c.TEST.ATE = 1;
        c.TEST.ATST = r.atst;
        c.TEST.AFAIL = r.afail;
        c.TEST.AREF = r.aref;
        c.FRAME.PSM = r.frame_psm;
        SetRange(s, r.range.min, r.range.max, r.range.base_min, r.range.base_max);
        // Both masks are passed in and changed by the call, so every row works on its own copies.
        u32 fb = r.fb_in, z = r.z_in;
        EXPECT_EQ(s.TryAlphaTest(fb, z), r.result) << r.what;
        EXPECT_EQ(fb, r.fb_out) << r.what;
        EXPECT_EQ(z, r.z_out) << r.what;
    }
}

// Blending computes ((A - B) * C >> 7) + D, and a draw is opaque when the frame's old colour drops
// out. For (Cs - Cd) * As + Cd that needs As to be exactly 128 across the range, so 0..128 is not
// enough.
TEST_F(AlphaTest, OpacityByBlendFactor) {
    struct Row {
        const char* what;
        u32 prim_bits;
        // A, B and D select 0 source colour, 1 frame colour or 2 zero. C selects 0 source alpha, 1
        // frame alpha or 2 FIX.
        u32 a, b, c, d, fix;
        u32 fbmsk, psm;
        // The rows with C = 1 or 3 use a source range of 0 on purpose. Taking source alpha as the
        // factor would give the opposite answer in the 24-bit Ad row and in the C = 3 row.
        Range range;
        bool opaque;
    } rows[] = {
        {"no blending", 0, 0, 1, 0, 1, 0, 0, 0, {0, 255, 0, 255}, true},
        {"antialiased", kAA1, 0, 1, 2, 0, 0, 0, 0, {0, 255, 0, 255}, false},
        {"Cs over Cd with FIX 0", kABE, 0, 1, 2, 0, 0, 0, 0, {0, 255, 0, 255}, true},
        {"Cs over Cd with FIX 1", kABE, 0, 1, 2, 0, 1, 0, 0, {0, 255, 0, 255}, false},
        {"(Cs - Cd) As + Cd at alpha 128", kABE, 0, 1, 0, 1, 0, 0, 0, {128, 128, 128, 128}, true},
        {"(Cs - Cd) As + Cd at alpha 0..128", kABE, 0, 1, 0, 1, 0, 0, 0, {0, 128, 0, 128}, false},
        {"A = B with D = Cd", kABE, 0, 0, 2, 1, 0, 0, 0, {0, 255, 0, 255}, false},
        {"A = B with D = Cs", kABE, 1, 1, 0, 0, 0, 0, 0, {0, 255, 0, 255}, true},
        {"Ad of a 24-bit frame is 128", kABE, 0, 1, 1, 1, 0, 0, 1, {0, 0, 0, 0}, true},
        {"Ad of a 32-bit frame is anything", kABE, 0, 1, 1, 1, 0, 0, 0, {0, 0, 0, 0}, false},
        {"C = 3 is any factor, not FIX", kABE, 0, 1, 3, 0, 0, 0, 0, {0, 0, 0, 0}, false},
        {"colour masked, alpha written", kABE, 0, 1, 0, 1, 0, 0x00FFFFFF, 0, {0, 255, 0, 255}, true},
        {"colour and alpha masked", kABE, 0, 1, 0, 1, 0, 0xFFFFFFFF, 0, {0, 255, 0, 255}, false},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        GSDrawingContext& c = s.Ctx();
        c.ALPHA.A = r.a;
        c.ALPHA.B = r.b;
        c.ALPHA.C = r.c;
        c.ALPHA.D = r.d;
        c.ALPHA.FIX = r.fix;
        c.FRAME.FBMSK = r.fbmsk;
        c.FRAME.PSM = r.psm;
        s.Load(6 | r.prim_bits, {V(0, 0), V(256, 256)}, {0, 1});
        // This follows Load so that the row's range replaces whatever the trace holds for the two
        // vertices.
        SetRange(s, r.range.min, r.range.max, r.range.base_min, r.range.base_max);
        EXPECT_EQ(s.IsOpaque(), r.opaque) << r.what;
    }
}

TEST_F(AlphaTest, DrawPredicates) {
    AnalysisRig& s = Make();
    // Flat shading: constant colour, points and sprites, or IIP clear.
    std::vector<GSVertex> tri = {V(0, 0), V(256, 0), V(0, 256)};
    s.Load(3 | kIIP, tri, {0, 1, 2});
    EXPECT_TRUE(s.IsFlatShaded()) << "gouraud with one colour";
    // One differing channel in one vertex is enough to make the Gouraud triangle count as not
    // flat.
    tri[1].R = 7;
    s.Load(3 | kIIP, tri, {0, 1, 2});
    EXPECT_FALSE(s.IsFlatShaded()) << "gouraud with two colours";
    s.Load(3, tri, {0, 1, 2});
    EXPECT_TRUE(s.IsFlatShaded()) << "IIP clear";
    // These two vertices still differ in red and IIP is set, so the sprite is flat because of its
    // type and not its colours.
    s.Load(6 | kIIP, {tri[0], tri[1]}, {0, 1});
    EXPECT_TRUE(s.IsFlatShaded()) << "sprite";

    // Mipmapping: a mipmapping filter, levels, and a level of detail above 0.
    struct Row {
        // MMIN 2 to 5 are the mipmapping filters, so 0, 1 and 6 are expected to fail. MXL 0 leaves
        // no level beyond the base one.
        u32 mxl, mmin;
        // The largest level of detail must be above 0, and NaN has to count as not above it.
        float lod_max;
        bool enabled;
        // A draw can qualify for mipmapping while it is switched off, as in the row with MMIN 5.
        // IsMipMapActive needs both.
        bool draw, active;
    } rows[] = {
        {1, 2, 1.0f, true, true, true},   {1, 5, 1.0f, false, true, false}, {0, 2, 1.0f, true, false, false},
        {1, 0, 1.0f, true, false, false}, {1, 1, 1.0f, true, false, false}, {1, 6, 1.0f, true, false, false},
        {1, 3, 0.0f, true, false, false}, {1, 3, std::nanf(""), true, false, false},
    };
    for (const Row& r : rows) {
        s.Ctx().TEX1.MXL = r.mxl;
        s.Ctx().TEX1.MMIN = r.mmin;
        s.m_vertex_trace.m_lod[1] = r.lod_max;
        s.m_mipmap_enabled = r.enabled;
        EXPECT_EQ(s.IsMipMapDraw(), r.draw) << "mxl " << r.mxl << " mmin " << r.mmin << " lod " << r.lod_max;
        EXPECT_EQ(s.IsMipMapActive(), r.active) << "mxl " << r.mxl << " mmin " << r.mmin << " lod " << r.lod_max;
    }

    // Coverage alpha: AA1 on lines and triangles only; fixed at one when the renderer cannot vary it.
    struct Cov {
        u32 prim;
        bool supported;
        // Coverage counts as fixed at one just when AA1 applies, ABE is clear and the renderer
        // cannot vary it. With ABE set the draw still has coverage alpha, but it is not reported
        // as fixed.
        bool coverage, fixed_one;
    } cov[] = {
        {1 | kAA1, false, true, true},  {3 | kAA1, true, true, false}, {3 | kAA1 | kABE, false, true, false},
        {6 | kAA1, false, false, false}, {0 | kAA1, false, false, false}, {3, false, false, false},
    };
    for (const Cov& c : cov) {
        s.coverage_alpha = c.supported;
        const u32 type = c.prim & 7;
        // The index count has to match the primitive: one for a point, three for the triangle
        // types, two for lines and sprites.
        s.Load(c.prim, tri, type == 0 ? std::vector<u16>{0} : type >= 3 && type <= 5 ? std::vector<u16>{0, 1, 2}
                                                                                     : std::vector<u16>{0, 1});
        EXPECT_EQ(s.IsCoverageAlpha(), c.coverage) << "prim " << c.prim;
        EXPECT_EQ(s.IsCoverageAlphaFixedOne(), c.fixed_one) << "prim " << c.prim;
    }
}

}  // namespace
