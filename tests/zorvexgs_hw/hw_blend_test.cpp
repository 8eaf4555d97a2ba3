// The blend set-up of a queued sprite draw: which GS equations the host blends, which the shader
// blends and which it splits between the two, at each blending level; the early exits, the
// equation simplifications and the colour-clip run; plus line antialiasing and the dither matrix.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

namespace {
using namespace hwq;
using HWC = GSHWDrawConfig;

constexpr u32 CS = 0, CD = 1, ZERO = 2;  // A, B, D
constexpr u32 AS = 0, AD = 1, FIX = 2;   // C
u64 Alpha(u32 a, u32 b, u32 c, u32 d, u32 fix = 0x80) {
    return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32);
}

class Blend : public BlendTargetTest {
protected:
    void TearDown() override {
        if (GSTexture* clip = device->GetColClipTexture()) {
            device->SetColClipTexture(nullptr);
            device->Recycle(clip);
        }
        BlendTargetTest::TearDown();
    }

    struct Draw {
        u64 alpha = Alpha(CS, CD, AS, CD);
        u8 r = 0x40, g = 0x40, b = 0x40, a = 0x40;
        bool colclamp = true;
        bool pabe = false;
        bool overlap = false;  // the second sprite covers the first
    };
    // Two sprites with ABE, the colour target as the draw configuration has it before blending.
    HWC& Prepare(const Draw& d) {
        Write({{ALPHA_1, d.alpha}, {COLCLAMP, d.colclamp ? 1u : 0u}, {PABE, d.pabe ? 1u : 0u}});
        Setup(6, kABE);
        const u32 x1 = d.overlap ? 0 : 320;
        Feed({{.x = 0, .y = 0, .r = d.r, .g = d.g, .b = d.b, .a = d.a},
              {.x = 256, .y = 256, .r = d.r, .g = d.g, .b = d.b, .a = d.a},
              {.x = x1, .y = 0, .r = d.r, .g = d.g, .b = d.b, .a = d.a},
              {.x = x1 + 256, .y = 256, .r = d.r, .g = d.g, .b = d.b, .a = d.a}});
        HwQueueTest::Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 36, 16);
        hw->m_overlap_state = hw->PrimitiveOverlap(false);
        HWC& c = BindColourTarget();
        return c;
    }
    HWC& Run(int rt_min = 0, int rt_max = 255, bool can_scale = false) {
        bool new_scale = false;
        hw->EmulateBlending(rt_min, rt_max, date, rt.get(), can_scale, new_scale);
        return hw->m_draw_config;
    }
    void Level(u8 l) { GSConfig.BlendingLevel = l; }
    void Barriers(bool on) { device->MutableFeatures().texture_barrier = on; }

    GSRendererHW::DATEOptions date;
};

// --- early exits and simplifications ---

TEST_F(Blend, PerPixelAlphaBelowOneLeavesEverythingButTheBlendStateAlone) {
    struct Row {
        const char* what;
        u64 alpha;
        u8 a;
    } rows[] = {
        {"alpha maximum 127", Alpha(CS, CD, FIX, CD, 0x20), 0x7F},
        {"alpha 128 with the plain mix", Alpha(CS, CD, AS, CD), 0x80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Prepare({.alpha = row.alpha, .a = row.a, .pabe = true});
        c.blend = HWC::BlendState(true, 1, 2, 0, 3, 4, true, 9);
        const HWC::PSSelector before = c.ps;
        Run();
        EXPECT_EQ(c.blend.key, 0u);
        EXPECT_TRUE(c.ps == before);
        DropQueuedDraw(*hw);
    }
}

TEST_F(Blend, EquationsThatCannotDependOnTheirTermsAreSimplified) {
    Level(1);
    struct Row {
        const char* what;
        Draw draw;
        int rt_min, rt_max;
        u32 a, b, c, d;
        float af;  // the shader's fixed alpha when C ends as FIX, else -1
    } rows[] = {
        // A = B: only D is left.
        {"(Cd - Cd) * As + Cs", {.alpha = Alpha(CD, CD, AS, CS)}, 0, 255, CS, CS, AS, CS, -1},
        {"(0 - 0) * F + Cd", {.alpha = Alpha(ZERO, ZERO, FIX, CD, 0x33)}, 0, 255, CS, CS, AS, CD, -1},
        // A 24-bit target has no alpha: Ad reads as 1.0.
        {"Ad on a 24-bit frame", {.alpha = Alpha(CS, ZERO, AD, CD)}, 0, 255, CS, ZERO, FIX, CD, 1.0f},
        // One target alpha everywhere: Ad is that constant.
        {"Ad of a flat target", {.alpha = Alpha(CS, CD, AD, CD)}, 0x40, 0x40, CS, CD, FIX, CD, 0.5f},
        // Black vertices, no texture, no fog: every Cs reads as zero.
        {"black Cs", {.alpha = Alpha(CS, CD, AS, CD), .r = 0, .g = 0, .b = 0, .a = 0x40, .overlap = false}, 0, 255,
         ZERO, CD, FIX, CD, 0.5f},
        // FIX 0 takes the whole difference away.
        {"(Cs - Cd) * 0 + Cd", {.alpha = Alpha(CS, CD, FIX, CD, 0)}, 0, 255, CS, CS, FIX, CD, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Prepare(row.draw);
        if (std::string(row.what) == "Ad on a 24-bit frame")
            c.ps.dst_fmt = 1;
        Run(row.rt_min, row.rt_max);
        // The equation after the simplifications, before the shader and host split it.
        EXPECT_EQ(hw->m_blend_alpha.A, row.a);
        EXPECT_EQ(hw->m_blend_alpha.B, row.b);
        EXPECT_EQ(hw->m_blend_alpha.C, row.c);
        EXPECT_EQ(hw->m_blend_alpha.D, row.d);
        if (row.af >= 0) {
            EXPECT_EQ(c.cb_ps.TA_MaxDepth_Af.w, row.af);
        }
        DropQueuedDraw(*hw);
    }
}

// --- the form each equation takes ---

TEST_F(Blend, EachLevelDrawsTheEquationInItsForm) {
    enum Form { Host, Shader, Mix, Accumulate };
    struct Row {
        const char* what;
        u8 level;
        bool barriers;
        Draw draw;
        Form form;
        u32 blend_hw;  // the shader's blend mode
    } rows[] = {
        // (Cs - Cd) * As + Cd: the plain mix. The host factors are exact up to 1.0; above, clamped.
        {"mix at level 0", 0, true, {.a = 0xFF}, Host, 0},
        {"mix at level 1 with COLCLAMP", 1, true, {.a = 0x40}, Mix, 0},
        {"mix at level 5", 5, true, {.a = 0xFF}, Shader, 0},
        {"overlapping mix at level 5", 5, true, {.a = 0xFF, .overlap = true}, Shader, 0},
        // Cs * As + Cd: the shader makes Cs * As, the host adds.
        {"accumulate", 1, true, {.alpha = Alpha(CS, ZERO, AS, CD), .a = 0x40}, Accumulate, 0},
        // Cd * (1 + As): the shader outputs As for the host's factor.
        {"Cd times 1 + As", 1, true, {.alpha = Alpha(CD, ZERO, AS, CD), .a = 0x40}, Host,
         static_cast<u32>(HWC::BlendHW::SRC_ONE_DST_FACTOR)},
        {"Cd times As", 1, true, {.alpha = Alpha(CD, ZERO, AS, ZERO), .a = 0x40}, Host,
         static_cast<u32>(HWC::BlendHW::SRC_ALPHA_DST_FACTOR)},
        // An equation without Cd at all is drawn in the shader from level 0 on.
        {"Cs * 2 at level 0", 0, false, {.alpha = Alpha(CS, ZERO, FIX, CS, 0x80)}, Shader, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Level(row.level);
        Barriers(row.barriers);
        HWC& c = Prepare(row.draw);
        Run();
        switch (row.form) {
            case Host:
                EXPECT_TRUE(c.blend.enable);
                EXPECT_EQ(c.ps.blend_mix, 0u);
                EXPECT_FALSE(c.require_full_barrier);
                break;
            case Shader:
                EXPECT_FALSE(c.blend.enable);
                EXPECT_EQ(c.ps.blend_mix, 0u);
                break;
            case Mix:
                EXPECT_TRUE(c.blend.enable);
                EXPECT_NE(c.ps.blend_mix, 0u);
                EXPECT_EQ(c.blend.src_factor, HWC::CONST_ONE);
                break;
            case Accumulate:
                EXPECT_TRUE(c.blend.enable);
                EXPECT_EQ(c.blend.src_factor, HWC::CONST_ONE);
                EXPECT_EQ(c.blend.dst_factor, HWC::CONST_ONE);
                EXPECT_EQ(c.ps.blend_d, ZERO);
                break;
        }
        EXPECT_EQ(c.ps.blend_hw, row.blend_hw);
        DropQueuedDraw(*hw);
    }
}

TEST_F(Blend, ShaderBlendingThatReadsTheTargetAsksForBarriers) {
    Level(5);
    for (bool overlap : {false, true}) {
        SCOPED_TRACE(overlap ? "overlapping" : "apart");
        Barriers(true);
        HWC& c = Prepare({.a = 0xFF, .overlap = overlap});
        Run();
        EXPECT_FALSE(c.blend.enable);
        EXPECT_TRUE(c.require_full_barrier);
        DropQueuedDraw(*hw);
    }
}

TEST_F(Blend, MaskedAlphaWithAdNeedsABarrierExceptAtLevelZeroWithColclamp) {
    struct Row {
        u8 level;
        bool colclamp;
        bool barrier_before;
        bool masked;
    } rows[] = {{0, true, false, false}, {0, true, true, true}, {0, false, false, true}, {1, true, false, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "level " << int(row.level) << " colclamp " << row.colclamp);
        Level(row.level);
        HWC& c = Prepare({.alpha = Alpha(CS, CD, AD, CD), .colclamp = row.colclamp});
        c.colormask.wa = 0;
        c.require_one_barrier = row.barrier_before;
        Run(0, 255);
        EXPECT_EQ(c.ps.a_masked, row.masked ? 1u : 0u);
        EXPECT_EQ(c.require_one_barrier, row.masked);
        DropQueuedDraw(*hw);
    }
}

// --- colour clipping without COLCLAMP ---

TEST_F(Blend, AColourClipRunOnOneFrameResolvesOnceAtItsEnd) {
    Level(0);
    struct Row {
        const char* what;
        bool next_continues;
        bool clip_present;
        HWC::ColClipMode mode;
    } rows[] = {
        {"first of a run", true, false, HWC::ColClipMode::ConvertOnly},
        {"inside a run", true, true, HWC::ColClipMode::NoModify},
        {"end of a run", false, true, HWC::ColClipMode::ResolveOnly},
        {"alone", false, false, HWC::ColClipMode::ConvertAndResolve},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Prepare({.alpha = Alpha(CS, CD, AS, CD), .a = 0x40, .colclamp = false});
        if (row.clip_present && !device->GetColClipTexture())
            device->SetColClipTexture(device->CreateRenderTarget(640, 448, GSTexture::Format::ColorClip, false));
        if (!row.clip_present && device->GetColClipTexture()) {
            device->Recycle(device->GetColClipTexture());
            device->SetColClipTexture(nullptr);
        }
        // The next draw keeps ABE and the frame; a TEX0 on the frame would make it read the clip.
        hw->m_flush_reason = row.next_continues ? GSState::CONTEXTCHANGE : GSState::VSYNC;
        hw->m_environment.COLCLAMP.CLAMP = 0;
        Run();
        EXPECT_EQ(c.ps.colclip_hw, 1u);
        EXPECT_EQ(c.colclip_mode, row.mode);
        EXPECT_EQ(c.colclip_frame.U64, hw->m_draw_regs.FRAME.U64);
        DropQueuedDraw(*hw);
    }
}

TEST_F(Blend, AClipTextureOfAnotherSizeIsResolvedIntoTheTargetFirst) {
    Level(0);
    HWC& c = Prepare({.alpha = Alpha(CS, CD, AS, CD), .a = 0x40, .colclamp = false});
    device->SetColClipTexture(device->CreateRenderTarget(320, 224, GSTexture::Format::ColorClip, false));
    c.colclip_update_area = GSVector4i(0, 0, 32, 16);
    hw->m_flush_reason = GSState::VSYNC;
    device->calls.clear();
    Run();
    EXPECT_EQ(device->Count("DoStretchRect"), 1u);
    EXPECT_EQ(device->GetColClipTexture(), nullptr);
    EXPECT_EQ(c.colclip_mode, HWC::ColClipMode::ConvertAndResolve);
}

// --- antialiasing and dither ---

TEST_F(Blend, LineAntialiasingNeedsTheDevicesLineFeature) {
    for (bool feature : {false, true}) {
        SCOPED_TRACE(feature ? "with" : "without");
        GSRendererHW::s_aa1_expansion = feature;
        device->MutableFeatures().vs_expand = true;
        device->MutableFeatures().texture_barrier = true;
        Setup(1, kABE | kAA1);
        Feed({{.x = 0, .y = 0}, {.x = 256, .y = 128}});
        HwQueueTest::Prepare();
        hw->m_draw_config.depth.zwe = 1;
        hw->EmulateAA1();
        const HWC& c = hw->m_draw_config;
        EXPECT_EQ(c.ps.aa1, feature ? 1u : 0u);
        EXPECT_EQ(c.depth.zwe, feature ? 0u : 1u);
        EXPECT_EQ(hw->m_draw_regs.ZBUF.ZMSK, feature ? 1u : 0u);
        DropQueuedDraw(*hw);
    }
}

TEST_F(Blend, DitherMatrixEntriesAreSignedAndAnAllZeroMatrixDoesNotDither) {
    // The GS's reset matrix: rows (-4 2 -3 3) (0 -2 1 -1) (-3 3 -4 2) (1 -1 0 -2).
    const u64 dimx = 0x6071'2435'7160'3524ull;
    Write({{DIMX, dimx}, {DTHE, 1}});
    Setup(6);
    Feed({{.x = 0, .y = 0}, {.x = 256, .y = 256}});
    HwQueueTest::Prepare();
    hw->m_draw_regs.FRAME.PSM = 2;
    GSConfig.Dithering = 2;
    EXPECT_TRUE(hw->IsReallyDithered());
    hw->m_draw_config.ps.dither = 1;
    hw->EmulateDither();
    const HWC& c = hw->m_draw_config;
    EXPECT_EQ(c.ps.dither, 2u);
    EXPECT_EQ(c.cb_ps.DitherMatrix[0], GSVector4(-4.0f, 2.0f, -3.0f, 3.0f));
    EXPECT_EQ(c.cb_ps.DitherMatrix[1], GSVector4(0.0f, -2.0f, 1.0f, -1.0f));
    EXPECT_EQ(c.cb_ps.DitherMatrix[2], GSVector4(-3.0f, 3.0f, -4.0f, 2.0f));
    EXPECT_EQ(c.cb_ps.DitherMatrix[3], GSVector4(1.0f, -1.0f, 0.0f, -2.0f));

    hw->m_environment.DIMX.U64 = 0;
    EXPECT_FALSE(hw->IsReallyDithered());
    hw->m_environment.DIMX.U64 = dimx;
    hw->m_draw_regs.FRAME.PSM = 0;  // a 32-bit frame keeps its colours
    EXPECT_FALSE(hw->IsReallyDithered());
}

// --- raster-order access ---

TEST_F(Blend, RasterOrderAccessReplacesBarriersOnlyWithoutTargetFetch) {
    Level(5);
    for (bool fetch : {false, true}) {
        SCOPED_TRACE(fetch ? "with target fetch" : "without target fetch");
        CapabilityFlags& f = device->MutableFeatures();
        f.texture_barrier = true;
        f.rasterizer_ordered_views = true;
        f.framebuffer_fetch = fetch;
        HWC& c = Prepare({.a = 0xFF, .overlap = true});
        Run();
        ASSERT_TRUE(c.require_full_barrier);
        hw->DetermineROVUsage(rt.get(), nullptr);
        EXPECT_EQ(c.ps.rov_color, fetch ? 0u : 1u);
        EXPECT_EQ(c.require_full_barrier, fetch);
        DropQueuedDraw(*hw);
    }
}

}  // namespace
