// The two-pass blend set-up of a device without texture barriers, per equation: what the first
// pass's shader mode and host blend leave in the target, what the second pass adds, and the draws
// that keep one pass.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

namespace {
using namespace hwq;
using HWC = GSHWDrawConfig;
using BH = HWC::BlendHW;

constexpr u32 CS = 0, CD = 1, ZERO = 2;  // A, B, D
constexpr u32 AS = 0, AD = 1, FIX = 2;   // C
u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0x80) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}
// Colour factors and operation; the alpha factors are those of the pass.
HWC::BlendState First(u8 src, u8 dst, u8 op) {
    return HWC::BlendState(true, src, dst, op, HWC::CONST_ZERO, HWC::CONST_ONE, false, 0);
}
HWC::BlendState Second(u8 src, u8 op) {
    return HWC::BlendState(true, src, HWC::CONST_ONE, op, HWC::CONST_ONE, HWC::CONST_ZERO, false, 0);
}

class TwoPassBlend : public BlendTargetTest {
protected:
    struct Draw {
        u64 alpha = Alpha(CS, ZERO, AD, CD);
        u8 a0 = 0x40, a1 = 0x40;  // the two sprites' alphas
        bool colclamp = true;
        bool barriers = false;
        bool dthe = false;
        u64 test = 0;
        bool can_scale = false;  // the target's alpha may be doubled
        u32 alpha_test_state = 0;
        bool date_stencil_one = false;
        bool afail_dsb = false;  // the alpha test writes alpha through the second output's alpha
    };
    // Two overlapping sprites with ABE at the highest level, so only the host can blend them.
    HWC& Run(const Draw& d) {
        GSConfig.BlendingLevel = 5;
        device->MutableFeatures().texture_barrier = d.barriers;
        Write({{ALPHA_1, d.alpha}, {COLCLAMP, d.colclamp ? 1u : 0u}, {PABE, 0}});
        Setup(6, kABE, 0, 0, 0x100, d.test);
        Feed({{.x = 0, .y = 0, .r = 0x40, .g = 0x60, .b = 0x80, .a = d.a0},
              {.x = 256, .y = 256, .r = 0x40, .g = 0x60, .b = 0x80, .a = d.a0},
              {.x = 0, .y = 0, .r = 0x40, .g = 0x60, .b = 0x80, .a = d.a1},
              {.x = 256, .y = 256, .r = 0x40, .g = 0x60, .b = 0x80, .a = d.a1}});
        Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 16, 16);
        hw->m_overlap_state = hw->PrimitiveOverlap(false);
        HWC& c = BindColourTarget();
        c.ps.dither = d.dthe ? 1 : 0;
        c.alpha_test_state = d.alpha_test_state;
        if (d.afail_dsb) {
            c.alpha_test_state = 4;
            c.ps.afail = 4;
            c.ps.no_color1 = 0;
        }
        if (d.test) {
            c.depth.ztst = (d.test >> 17) & 3;
            c.depth.zwe = 1;
        }
        date = GSRendererHW::DATEOptions();
        date.enabled = d.date_stencil_one;
        date.stencil_one = d.date_stencil_one;
        bool new_scale = false;
        hw->EmulateBlending(0, 255, date, rt.get(), d.can_scale, new_scale);
        return c;
    }

    GSRendererHW::DATEOptions date;
};

TEST_F(TwoPassBlend, EachEquationThatTheHostFactorsMissTakesItsSecondPass) {
    struct Row {
        const char* what;
        Draw draw;
        BH first_hw;
        HWC::BlendState first;
        BH second_hw;
        HWC::BlendState second;
    } rows[] = {
        // Cs * Ad (+ or - Cd): half of Cs * Ad / 128 through the host's Ad in each pass.
        {"Cs * Ad + Cd", {.alpha = Alpha(CS, ZERO, AD, CD)}, BH::INV_SRC_DST_BLEND_HALF,
         First(HWC::DST_ALPHA, HWC::CONST_ONE, HWC::OP_ADD), BH::INV_SRC_DST_BLEND_HALF,
         Second(HWC::DST_ALPHA, HWC::OP_ADD)},
        {"Cs * Ad", {.alpha = Alpha(CS, ZERO, AD, ZERO)}, BH::INV_SRC_DST_BLEND_HALF,
         First(HWC::DST_ALPHA, HWC::CONST_ZERO, HWC::OP_ADD), BH::INV_SRC_DST_BLEND_HALF,
         Second(HWC::DST_ALPHA, HWC::OP_ADD)},
        {"Cd - Cs * Ad", {.alpha = Alpha(ZERO, CS, AD, CD)}, BH::INV_SRC_DST_BLEND_HALF,
         First(HWC::DST_ALPHA, HWC::CONST_ONE, HWC::OP_REV_SUBTRACT), BH::INV_SRC_DST_BLEND_HALF,
         Second(HWC::DST_ALPHA, HWC::OP_REV_SUBTRACT)},
        // Cs + or - Cd * C with C above 1.0: Cd * C first, then Cs.
        {"Cs + Cd * FIX 0xC0", {.alpha = Alpha(CD, ZERO, FIX, CS, 0xC0)}, BH::SRC_ALPHA_DST_FACTOR,
         First(HWC::DST_COLOR, HWC::SRC1_COLOR, HWC::OP_ADD), BH::Off, Second(HWC::CONST_ONE, HWC::OP_ADD)},
        {"Cs + Cd * As up to 0xC0", {.alpha = Alpha(CD, ZERO, AS, CS), .a0 = 0x40, .a1 = 0xC0},
         BH::SRC_ALPHA_DST_FACTOR, First(HWC::DST_COLOR, HWC::SRC1_COLOR, HWC::OP_ADD), BH::Off,
         Second(HWC::CONST_ONE, HWC::OP_ADD)},
        {"Cs - Cd * FIX 0xC0", {.alpha = Alpha(ZERO, CD, FIX, CS, 0xC0)}, BH::SRC_ALPHA_DST_FACTOR,
         First(HWC::DST_COLOR, HWC::SRC1_COLOR, HWC::OP_ADD), BH::Off, Second(HWC::CONST_ONE, HWC::OP_SUBTRACT)},
        // A difference or Cd scaled by Ad: the host's half, then the target doubled.
        {"(Cs - Cd) * Ad", {.alpha = Alpha(CS, CD, AD, ZERO)}, BH::Off,
         First(HWC::DST_ALPHA, HWC::DST_ALPHA, HWC::OP_SUBTRACT), BH::SRC_ONE_DST_FACTOR,
         Second(HWC::DST_COLOR, HWC::OP_ADD)},
        {"Cd * Ad", {.alpha = Alpha(CD, ZERO, AD, ZERO)}, BH::Off, First(HWC::CONST_ZERO, HWC::DST_ALPHA, HWC::OP_ADD),
         BH::SRC_ONE_DST_FACTOR, Second(HWC::DST_COLOR, HWC::OP_ADD)},
        // Cs + Cd * Ad: half the source beside the host's half of Cd * Ad, then doubled.
        {"Cs + Cd * Ad", {.alpha = Alpha(CD, ZERO, AD, CS)}, BH::SRC_HALF_ONE_DST_FACTOR,
         First(HWC::CONST_ONE, HWC::DST_ALPHA, HWC::OP_ADD), BH::SRC_ONE_DST_FACTOR,
         Second(HWC::DST_COLOR, HWC::OP_ADD)},
        {"Cs - Cd * Ad", {.alpha = Alpha(ZERO, CD, AD, CS)}, BH::SRC_HALF_ONE_DST_FACTOR,
         First(HWC::CONST_ONE, HWC::DST_ALPHA, HWC::OP_SUBTRACT), BH::SRC_ONE_DST_FACTOR,
         Second(HWC::DST_COLOR, HWC::OP_ADD)},
        // Cs * (1 + Ad): Cs, then Cs * Ad, doubled at the stored scale, as it is on a doubled target.
        {"Cs * (1 + Ad)", {.alpha = Alpha(CS, ZERO, AD, CS)}, BH::Off,
         First(HWC::CONST_ONE, HWC::CONST_ZERO, HWC::OP_ADD), BH::SRC_DOUBLE, Second(HWC::DST_ALPHA, HWC::OP_ADD)},
        {"Cs * (1 + Ad), target alpha doubled", {.alpha = Alpha(CS, ZERO, AD, CS), .can_scale = true}, BH::Off,
         First(HWC::CONST_ONE, HWC::CONST_ZERO, HWC::OP_ADD), BH::Off, Second(HWC::DST_ALPHA, HWC::OP_ADD)},
        // Cs * (1 - Ad): the host's 1 - Ad, then the rest of Cs * Ad / 128 taken away.
        {"Cs * (1 - Ad)", {.alpha = Alpha(ZERO, CS, AD, CS)}, BH::Off,
         First(HWC::INV_DST_ALPHA, HWC::CONST_ZERO, HWC::OP_ADD), BH::SRC_INV_DST_BLEND_HALF,
         Second(HWC::DST_ALPHA, HWC::OP_REV_SUBTRACT)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Run(row.draw);
        EXPECT_EQ(c.ps.blend_hw, static_cast<u32>(row.first_hw));
        EXPECT_EQ(c.blend.key, row.first.key);
        EXPECT_EQ(c.blend_multi_pass.enable, 1u);
        EXPECT_EQ(c.blend_multi_pass.blend_hw, static_cast<u32>(row.second_hw));
        EXPECT_EQ(c.blend_multi_pass.blend.key, row.second.key);
        EXPECT_EQ(c.blend_multi_pass.no_color1, 1u);
        // Only the second output the first pass's factors read is written.
        const bool reads_second = row.first.dst_factor == HWC::SRC1_COLOR;
        EXPECT_EQ(c.ps.no_color1, reads_second ? 0u : 1u);
        EXPECT_EQ(c.ps.round_inv, row.first.op == HWC::OP_REV_SUBTRACT ? 1u : 0u);
        EXPECT_FALSE(c.require_one_barrier || c.require_full_barrier);
        if (c.ps.blend_c == FIX) {
            EXPECT_FLOAT_EQ(c.cb_ps.TA_MaxDepth_Af.w, 1.5f);
        }
        DropQueuedDraw(*hw);
    }
}

TEST_F(TwoPassBlend, DrawsTheHostFactorsServeOrASecondPassCannotFollowKeepOnePass) {
    const u64 ztest_greater = (u64{1} << 16) | (u64{3} << 17);
    struct Row {
        const char* what;
        Draw draw;
    } rows[] = {
        {"barriers: the shader blends", {.barriers = true}},
        {"Ad in a target whose alpha is doubled", {.can_scale = true}},
        {"Cs + Cd * FIX at most 1.0", {.alpha = Alpha(CD, ZERO, FIX, CS, 0x80)}},
        {"Cd * (1 - Ad): no second pass sees the first Cd", {.alpha = Alpha(ZERO, CD, AD, CD)}},
        {"COLCLAMP off: the colour-clip target", {.colclamp = false}},
        {"depth GREATER with writes: the second pass would fail", {.test = ztest_greater}},
        {"the alpha test's second pass draws colour", {.alpha_test_state = 5}},
        {"the destination alpha stencil is spent by the first pass", {.date_stencil_one = true}},
        {"the alpha test draws only in its second pass", {.alpha_test_state = 6}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Run(row.draw);
        EXPECT_EQ(c.blend_multi_pass.enable, 0u);
        DropQueuedDraw(*hw);
    }
}

TEST_F(TwoPassBlend, TheDitherGoesWithThePassThatAddsTheColourTerm) {
    GSConfig.Dithering = 2;
    struct Row {
        const char* what;
        u64 alpha;
        bool second_dithers;
    } rows[] = {
        {"Cs * Ad + Cd", Alpha(CS, ZERO, AD, CD), true},
        {"Cs + Cd * FIX 0xC0", Alpha(CD, ZERO, FIX, CS, 0xC0), true},
        {"Cs * (1 + Ad)", Alpha(CS, ZERO, AD, CS), true},
        // The second pass's output is the factor one of the doubling: the first pass dithers.
        {"Cs + Cd * Ad", Alpha(CD, ZERO, AD, CS), false},
        {"Cd * Ad", Alpha(CD, ZERO, AD, ZERO), false},
        {"Cs * (1 - Ad)", Alpha(ZERO, CS, AD, CS), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Run({.alpha = row.alpha, .dthe = true});
        ASSERT_EQ(c.blend_multi_pass.enable, 1u);
        EXPECT_EQ(c.blend_multi_pass.dither, row.second_dithers ? 2u : 0u);
        EXPECT_EQ(c.ps.dither, row.second_dithers ? 0u : 1u);
        DropQueuedDraw(*hw);
    }
}

// The alpha test's alpha factors move to the pass that writes alpha; that pass keeps the second
// output they read.
TEST_F(TwoPassBlend, AnAlphaTestWritingAlphaThroughTheSecondOutputKeepsItInBothPasses) {
    const u64 equations[] = {Alpha(CS, ZERO, AD, CD), Alpha(ZERO, CS, AD, CS), Alpha(CD, ZERO, FIX, CS, 0xC0)};
    for (const u64 eq : equations) {
        SCOPED_TRACE(testing::Message() << std::hex << eq);
        HWC& c = Run({.alpha = eq, .afail_dsb = true});
        ASSERT_EQ(c.blend_multi_pass.enable, 1u);
        EXPECT_EQ(c.blend_multi_pass.no_color1, 0u);
        EXPECT_EQ(c.ps.no_color1, 0u);
        DropQueuedDraw(*hw);
    }
}

}  // namespace
