// The alpha test and the destination alpha test of a queued sprite draw: which mode each ATST and
// AFAIL takes on devices with and without barriers or target fetch, the second pass it leads to,
// when the destination test drops a draw or switches itself off, and which method it takes; plus
// the reads of a draw that samples its own target.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

namespace {
using namespace hwq;
using HWC = GSHWDrawConfig;

enum : u32 { NEVER = 0, ALWAYS = 1, LESS = 2, LEQUAL = 3, EQUAL = 4, GEQUAL = 5, GREATER = 6, NOTEQUAL = 7 };
// The first four values are those of TEST.AFAIL, whose two bits can hold no more. 4 and 5 lie
// beyond the register; 4 appears below as a value of ps.afail.
enum : u32 { KEEP = 0, FB_ONLY = 1, ZB_ONLY = 2, RGB_ONLY = 3, RGB_ONLY_DSB = 4, RGB_ONLY_SW_Z = 5 };

u64 TestBits(u32 ate, u32 atst, u32 aref, u32 afail, u32 ztst = 1, u32 date = 0, u32 datm = 0) {
    // ZTE (bit 16) is always set, so the depth test is governed by ztst alone, ALWAYS by default.
    // TestBits(1, GEQUAL, 0x40, FB_ONLY) gives 0x3140B.
    return u64{ate} | (u64{atst} << 1) | (u64{aref} << 4) | (u64{afail} << 12) | (u64{date} << 14) |
           (u64{datm} << 15) | (u64{1} << 16) | (u64{ztst} << 17);
}

// A case queues two sprites with Prepare, which also fills in the configuration that earlier steps
// of a draw would have left. It adds a target with MakeRT where destination alpha matters, calls
// the emulation steps itself, and drops the queued draw before the next case.
class PixelTests : public HwQueueTest {
protected:
    void TearDown() override {
        // The flag is static and would otherwise stay on for later tests.
        GSRendererHW::s_alpha_test_feedback = false;
        if (rt)
            rt->texture = nullptr;
        // The order matters: the record lets go of the texture first, then the texture is handed
        // back once, and the base fixture is torn down last because the device is needed until
        // then.
        rt.reset();
        if (rt_tex)
            device->Recycle(rt_tex);
        HwQueueTest::TearDown();
    }
    // By default the device has stencil and none of the other means, so a case names only what it
    // adds or removes.
    struct Features {
        bool barrier = false, fetch = false, prim_id = false, stencil = true;
    };
    // Two 16 x 16 sprites, side by side or the second over the first, with the given TEST and ZBUF.
    HWC& Prepare(u64 test, bool zmsk, bool overlap, u8 alpha, const Features& f, u32 psm = 0) {
        CapabilityFlags& cf = device->MutableFeatures();
        cf.texture_barrier = f.barrier;
        cf.framebuffer_fetch = f.fetch;
        cf.primitive_id = f.prim_id;
        cf.stencil_buffer = f.stencil;
        Write({{FRAME_1, (u64{10} << 16) | (u64{psm} << 24)}});
        SetupDraw(*hw, 6, 0, 0, 0, 0x100 | (zmsk ? u64{1} << 32 : 0), test);
        // FRAME is written again after SetupDraw, so the width and format asked for are the ones
        // in force when the vertices arrive.
        Write({{FRAME_1, (u64{10} << 16) | (u64{psm} << 24)}});
        // Coordinates are in sixteenths of a pixel: 320 puts the second sprite at pixels 20 to 36,
        // clear of the first, which ends at 16. An overlapping one starts at 0 and covers the
        // first exactly.
        const u32 x1 = overlap ? 0 : 320;
        Feed({{.x = 0, .y = 0, .a = alpha}, {.x = 256, .y = 256, .a = alpha},
              {.x = x1, .y = 0, .a = alpha}, {.x = x1 + 256, .y = 256, .a = alpha}});
        HwQueueTest::Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 36, 16);
        // Worked out from the queued vertices, so it has to follow Feed. The alpha and destination
        // alpha steps use it to tell whether a pixel may be drawn twice.
        hw->m_overlap_state = hw->PrimitiveOverlap(false);
        HWC& c = hw->m_draw_config;
        c.colormask.key = 0xF;
        // Mirrors ZMSK, since no earlier step has run here to carry the mask over into the
        // configuration.
        c.depth.zwe = zmsk ? 0 : 1;
        c.ps.no_color1 = 1;
        // This is the renderer's one configuration, so references kept from several calls all name
        // the same object.
        return c;
    }
    GSTextureCache::Target* MakeRT(int amin, int amax) {
        // The texture is made once and shared by all cases of a test; only the record around it is
        // made anew.
        if (!rt_tex)
            rt_tex = device->CreateRenderTarget(640, 448, GSTexture::Format::Color, false);
        // The fixture's texture was never counted by the cache: the record must not hand it back.
        if (rt)
            rt->texture = nullptr;
        rt = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), GSTextureCache::RenderTarget,
                                                      GSVector2T<int>{640, 448}, 1.0f, rt_tex, false);
        // The range of alpha the target is taken to hold. No pixels are written to match it,
        // because the steps under test reason from the range.
        rt->alpha_min = amin;
        rt->alpha_max = amax;
        rt->valid = GSVector4i(0, 0, 640, 448);
        hw->m_draw_config.render_target = rt_tex;
        return rt.get();
    }

    GSRendererHW::DATEOptions date;
    GSTexture* rt_tex = nullptr;
    std::unique_ptr<GSTextureCache::Target> rt;
};

TEST_F(PixelTests, ShiftedReferencesMakeTheShadersFloatTestsExact) {
    // The shader has only less, greater, equal and not equal (1, 2, 3 and 4), so the inclusive
    // tests shift the reference. LEQUAL 128 becomes less than just under 129: 128 passes and 129
    // fails. GEQUAL 0 becomes greater than just under 0, which 0 passes. The shift is 2 to the
    // power of -15, which these floats hold exactly, so the references can be compared for
    // equality.
    struct Row {
        u32 atst;
        u8 aref;
        bool invert;
        u32 ps_atst;
        float ref;
    } rows[] = {
        {LESS, 128, false, 1, 128.0f - 0.000030517578f},   {LEQUAL, 128, false, 1, 129.0f - 0.000030517578f},
        {EQUAL, 0x7F, false, 3, 127.0f},                   {GEQUAL, 0, false, 2, -0.000030517578f},
        {GREATER, 0xFF, false, 2, 256.0f - 0.000030517578f}, {NOTEQUAL, 0x80, false, 4, 128.0f},
        {GREATER, 0x80, true, 1, 129.0f - 0.000030517578f},  // inverted: LEQUAL
        {NEVER, 0x80, true, 0, -7.0f},                       // inverted: ALWAYS, reference untouched
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << "atst " << row.atst << " aref " << int(row.aref));
        // Values the function would not produce, so that an output it leaves alone can be
        // recognised; the last row relies on this for the reference.
        u32 ps_atst = 99;
        float ref = -7.0f;
        GSRendererHW::GetAlphaTestConfigPS(row.atst, row.aref, row.invert, ps_atst, ref);
        EXPECT_EQ(ps_atst, row.ps_atst);
        EXPECT_EQ(ref, row.ref);
    }
}

TEST_F(PixelTests, AlphaTestModesFollowWhatFailingPixelsStillWrite) {
    struct Row {
        const char* what;
        u64 test;
        bool zmsk, overlap;
        u8 colour_mask;
        Features f;
        // Whether an earlier step has already asked for a barrier. Reading the target then costs
        // nothing extra, and the RGB_ONLY row moves from mode 4 to mode 2.
        bool one_barrier_before;
        bool feedback;
        u32 psm;
        u32 mode;
        // In the rows with mode 2 the shader itself keeps what a failing pixel may not write, so
        // it is told the AFAIL. It reads the target for that, and overlapping sprites need a full
        // barrier because the second has to see the first.
        u32 ps_afail;
        bool one_barrier, full_barrier;
        // A 16-bit frame turns RGB_ONLY into FB_ONLY in the register itself, so later steps see
        // the changed value.
        u32 test_afail;  // TEST.AFAIL afterwards
    } rows[] = {
        {"GREATER/KEEP writing nothing", TestBits(1, GREATER, 0x40, KEEP), true, false, 0, {}, false, false, 0, 6, 0,
         false, false, KEEP},
        {"LEQUAL/FB_ONLY without depth: no test", TestBits(1, LEQUAL, 0x40, FB_ONLY), true, false, 0xF, {}, false,
         false, 0, 0, 0, false, false, FB_ONLY},
        {"GEQUAL/KEEP discards", TestBits(1, GEQUAL, 0x40, KEEP), false, false, 0xF, {}, false, false, 0, 1, 0, false,
         false, KEEP},
        {"ZB_ONLY on a fetch device", TestBits(1, GEQUAL, 0x40, ZB_ONLY), false, false, 0xF, {.fetch = true}, false,
         false, 0, 2, ZB_ONLY, false, false, ZB_ONLY},
        {"ZB_ONLY on a barrier device, nothing asked yet", TestBits(1, GEQUAL, 0x40, ZB_ONLY), false, false, 0xF,
         {.barrier = true}, false, false, 0, 5, 0, false, false, ZB_ONLY},
        {"FB_ONLY overlapping over GREATER depth", TestBits(1, GEQUAL, 0x40, FB_ONLY, 3), false, true, 0xF,
         {.barrier = true}, false, false, 0, 5, 0, false, false, FB_ONLY},
        {"the same with feedback on", TestBits(1, GEQUAL, 0x40, FB_ONLY, 3), false, true, 0xF, {.barrier = true}, false,
         true, 0, 2, FB_ONLY, false, true, FB_ONLY},
        {"RGB_ONLY without depth, no barrier yet", TestBits(1, GEQUAL, 0x40, RGB_ONLY), true, false, 0xF,
         {.barrier = true}, false, false, 0, 4, RGB_ONLY_DSB, false, false, RGB_ONLY},
        {"RGB_ONLY without depth, barrier asked", TestBits(1, GEQUAL, 0x40, RGB_ONLY), true, false, 0xF,
         {.barrier = true}, true, false, 0, 2, RGB_ONLY, true, false, RGB_ONLY},
        {"RGB_ONLY on a 16-bit frame is FB_ONLY", TestBits(1, GEQUAL, 0x40, RGB_ONLY), false, false, 0xF, {}, false,
         false, 2, 3, 0, false, false, FB_ONLY},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        GSRendererHW::s_alpha_test_feedback = row.feedback;
        HWC& c = Prepare(row.test, row.zmsk, row.overlap, 0x30, row.f, row.psm);
        // Prepare has just set the mask to 0xF, so the row's own mask and barrier request have to
        // come after it.
        c.colormask.key = row.colour_mask;
        c.require_one_barrier = row.one_barrier_before;
        hw->EmulateAlphaTest(date);
        EXPECT_EQ(c.alpha_test_state, row.mode);
        EXPECT_EQ(c.ps.afail, row.ps_afail);
        EXPECT_EQ(c.require_one_barrier, row.one_barrier);
        EXPECT_EQ(c.require_full_barrier, row.full_barrier);
        EXPECT_EQ(hw->m_draw_regs.TEST.AFAIL, row.test_afail);
        // Without this the vertices would still be queued and join those of the next case.
        DropQueuedDraw(*hw);
    }
}

TEST_F(PixelTests, SecondPassesWriteWhatFailingPixelsKeep) {
    // GEQUAL 0x40 with FB_ONLY and depth written: the main pass tests and writes both, the second
    // tests the inverse and writes colour only.
    HWC& c = Prepare(TestBits(1, GEQUAL, 0x40, FB_ONLY), false, false, 0x30, {});
    hw->EmulateAlphaTest(date);
    ASSERT_EQ(c.alpha_test_state, 3u);
    hw->EmulateAlphaTestSecondPass();
    // Under FB_ONLY passing and failing pixels alike write colour, so the work can be split by
    // output: the main pass leaves depth alone, and the second writes depth only, with shader test
    // 2, the form that GEQUAL takes.
    EXPECT_EQ(c.depth.zwe, 0u);
    EXPECT_TRUE(c.alpha_second_pass.enable);
    EXPECT_EQ(c.alpha_second_pass.colormask.key, 0u);
    EXPECT_EQ(c.alpha_second_pass.dss.zwe, 1u);
    EXPECT_EQ(c.alpha_second_pass.ps.atst, 2u);
    DropQueuedDraw(*hw);

    // NEVER with ZB_ONLY: no pixel writes colour; the one pass left writes depth only.
    HWC& z = Prepare(TestBits(1, NEVER, 0x40, ZB_ONLY), false, false, 0x30, {});
    // The second pass step builds on the alpha_test_state that this call leaves, so the two always
    // run in this order.
    hw->EmulateAlphaTest(date);
    ASSERT_EQ(z.alpha_test_state, 6u);
    hw->EmulateAlphaTestSecondPass();
    // The main draw itself becomes the depth pass, so no second one is enabled and the state stays
    // 6 instead of turning into 7, the value of a dropped draw.
    EXPECT_EQ(z.colormask.key, 0u);
    EXPECT_EQ(z.depth.zwe, 1u);
    EXPECT_FALSE(z.alpha_second_pass.enable);
    EXPECT_EQ(z.alpha_test_state, 6u);
    DropQueuedDraw(*hw);

    // NEVER with KEEP writes nothing at all: the draw is dropped.
    HWC& k = Prepare(TestBits(1, NEVER, 0x40, KEEP), false, false, 0x30, {});
    hw->EmulateAlphaTest(date);
    hw->EmulateAlphaTestSecondPass();
    EXPECT_EQ(k.alpha_test_state, 7u);
    DropQueuedDraw(*hw);

    // Nothing written either way: the draw is dropped.
    HWC& n = Prepare(TestBits(1, GREATER, 0x40, KEEP), true, false, 0x30, {});
    // Cleared after Prepare, which had set it to 0xF. With depth masked as well, even a passing
    // pixel has nothing to write.
    n.colormask.key = 0;
    hw->EmulateAlphaTest(date);
    hw->EmulateAlphaTestSecondPass();
    EXPECT_EQ(n.alpha_test_state, 7u);
}

// --- destination alpha ---

TEST_F(PixelTests, DestinationAlphaThatEveryPixelFailsOrPassesEndsEarly) {
    struct Row {
        const char* what;
        // DATM 1 passes where the target's alpha has its top bit set (128 and more), DATM 0 where
        // it is clear.
        u32 datm;
        int rt_min, rt_max;
        // Overlap matters because a later sprite tests what an earlier one wrote. Alpha of at most
        // 100 keeps DATM 0 passing, so the test can go, but a written 128 would make the second
        // sprite fail, so it stays.
        bool overlap;
        u8 draw_alpha;
        bool fails, stays_on;
    } rows[] = {
        {"DATM 1 over alpha below 128", 1, 0, 0x7F, false, 0x80, true, true},
        {"DATM 1 over alpha of 128 and more", 1, 0x80, 0xFF, false, 0x80, false, false},
        {"DATM 0 over alpha below 128", 0, 0, 0x64, false, 0x80, false, false},
        {"DATM 0 over mixed alpha", 0, 0, 0xFF, false, 0x80, false, true},
        {"DATM 0 over alpha 0..100, overlapping, draw at most 100", 0, 0, 100, true, 100, false, false},
        {"DATM 0 over alpha 0..100, overlapping, draw writes 128", 0, 0, 100, true, 0x80, false, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Prepare(TestBits(0, ALWAYS, 0, KEEP, 1, 1, row.datm), false, row.overlap, row.draw_alpha, {});
        GSTextureCache::Target* t = MakeRT(row.rt_min, row.rt_max);
        // The call may switch the options off, so each case starts from fresh ones with only
        // enabled set.
        date = {};
        date.enabled = true;
        EXPECT_EQ(hw->EmulateDATEEarlyFail(date, t), row.fails);
        EXPECT_EQ(date.enabled, row.stays_on);
        DropQueuedDraw(*hw);
    }
}

TEST_F(PixelTests, DestinationAlphaMethodFollowsTheDevice) {
    struct Row {
        const char* what;
        Features f;
        u32 datm;
        // FBA sets the top bit of written alpha, so under DATM 0 a pixel fails once it has been
        // drawn. Alpha 0x30 has the same effect under DATM 1. Only the first sprite on a pixel can
        // then get through, which is what StencilOne stands for in the first two rows.
        bool fba;
        bool overlap;
        u8 draw_alpha;
        u32 scanmsk;
        HWC::DestinationAlphaMode mode;
        // With the Full method the shader tests the target's alpha itself, 5 for DATM 0 and 6 for
        // DATM 1. The stencil methods leave this at 0, as the stencil does the rejecting.
        u32 ps_date;
        bool stencil_bits;
    } rows[] = {
        {"FBA with stencil, DATM 0", {}, 0, true, true, 0x30, 0, HWC::DestinationAlphaMode::StencilOne, 0, true},
        {"draw keeps passing: stencil once", {}, 1, false, true, 0x30, 0, HWC::DestinationAlphaMode::StencilOne, 0,
         true},
        {"fetch device", {.fetch = true, .stencil = false}, 0, false, true, 0x30, 0, HWC::DestinationAlphaMode::Full, 5, false},
        {"few sprites with barriers", {.barrier = true}, 1, false, true, 0x90, 0, HWC::DestinationAlphaMode::Full,
         6, false},
        {"primitive IDs without barriers", {.prim_id = true}, 0, false, true, 0x30, 0,
         HWC::DestinationAlphaMode::PrimIDTracking, 1, false},
        {"primitive IDs under a scan mask", {.prim_id = true}, 0, false, true, 0x30, 2,
         HWC::DestinationAlphaMode::Stencil, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        HWC& c = Prepare(TestBits(0, ALWAYS, 0, KEEP, 1, 1, row.datm), false, row.overlap, row.draw_alpha, row.f);
        hw->m_current_context->FBA.FBA = row.fba;
        c.ps.scanmsk = row.scanmsk;
        MakeRT(0, 0xFF);
        // The stencil methods find a depth buffer already bound here; the test owns it and
        // recycles it below.
        c.depth_stencil = device->CreateDepthStencil(640, 448, false);
        date = {};
        date.enabled = true;
        int amin = 0, amax = 0xFF;
        // This call records the chosen method in date and narrows the alpha range to what a
        // passing pixel can hold: 0x80 to 0xFF for DATM 1, 0 to 0x7F for DATM 0. The next one
        // turns the method into configuration, so it has to come second.
        hw->EmulateDATESelectMethod(date, rt.get(), amin, amax);
        GSTextureUniquePtr temp;
        hw->EmulateDATEGetConfig(date, false, temp);
        EXPECT_EQ(c.destination_alpha, row.mode);
        EXPECT_EQ(c.ps.date, row.ps_date);
        EXPECT_EQ(c.depth.date, row.stencil_bits ? 1u : 0u);
        EXPECT_EQ(amin, row.datm ? 0x80 : 0);
        EXPECT_EQ(amax, row.datm ? 0xFF : 0x7F);
        device->Recycle(c.depth_stencil);
        // FBA belongs to the context, which outlives the case.
        hw->m_current_context->FBA.FBA = 0;
        DropQueuedDraw(*hw);
    }
}

TEST_F(PixelTests, AStencilThatCannotBeMadeSwitchesTheTestOffWithoutPrimitiveIds) {
    HWC& c = Prepare(TestBits(0, ALWAYS, 0, KEEP, 1, 1, 0), false, true, 0x30, {});
    MakeRT(0, 0xFF);
    c.depth_stencil = nullptr;
    date = {};
    date.enabled = true;
    // An idle texture in the pool could serve the request and hide the failure.
    device->PurgePool();
    device->failCreates = 2;  // the pool purges and tries once more
    devkit::LogCapture log;
    GSTextureUniquePtr temp;
    hw->EmulateDATEGetConfig(date, false, temp);
    EXPECT_EQ(log.Count("HW: Depth buffer creation failed for Stencil Date."), 1u);
    EXPECT_EQ(c.destination_alpha, HWC::DestinationAlphaMode::Off);
    // Both the options and the configuration have to be switched off, or later steps would still
    // act on a test that has no stencil to work with.
    EXPECT_FALSE(date.enabled);
    EXPECT_EQ(c.depth_stencil, nullptr);
}

TEST_F(PixelTests, AStencilForTheTestIsMadeWhenTheDrawHasNoDepth) {
    HWC& c = Prepare(TestBits(0, ALWAYS, 0, KEEP, 1, 1, 0), false, true, 0x30, {});
    MakeRT(0, 0xFF);
    c.depth_stencil = nullptr;
    date = {};
    date.enabled = true;
    GSTextureUniquePtr temp;
    // No method has been selected, only enabled is set, and that leads to the plain stencil. The
    // true given here goes with the RTA_CORRECTION variant expected in datm.
    hw->EmulateDATEGetConfig(date, true, temp);
    EXPECT_EQ(c.destination_alpha, HWC::DestinationAlphaMode::Stencil);
    ASSERT_NE(c.depth_stencil, nullptr);
    // temp owns the new texture and the configuration only borrows it, so temp has to live until
    // the draw has been issued.
    EXPECT_EQ(c.depth_stencil, temp.get());
    EXPECT_EQ(c.datm, HWC::SetDATM::DATM0_RTA_CORRECTION);
}

// --- the target's alpha range across draws ---

TEST_F(PixelTests, ADrawCoveringTheTargetReplacesItsAlphaRangeOthersWidenIt) {
    struct Row {
        const char* what;
        u64 test;
        u32 psm;
        // The sprite writes 0x30 over a target of 0x50 to 0xC0. Covering it all gives 0x30 alone.
        // With an alpha test enabled the old range is joined in, from min(0x30, 0x50) to max(0x30,
        // 0xC0), although 0x30 does pass GREATER 0x10. A 16-bit target stores one bit of alpha, so
        // the same ends become 0x00 and 0x80.
        int min, max;
    } rows[] = {
        {"every pixel written", TestBits(0, ALWAYS, 0, KEEP, 1), 0, 0x30, 0x30},
        {"an alpha test may keep pixels", TestBits(1, GREATER, 0x10, KEEP, 1), 0, 0x30, 0xC0},
        {"16-bit target", TestBits(1, GREATER, 0x10, KEEP, 1), 2, 0x00, 0x80},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A width of 1 is 64 pixels, just as wide as the sprite.
        Write({{FRAME_1, (u64{1} << 16) | (u64{row.psm} << 24)}});
        SetupDraw(*hw, 6, 0, 0, 0, 0x100 | (u64{1} << 32), row.test);
        Write({{FRAME_1, (u64{1} << 16) | (u64{row.psm} << 24)}});
        Feed({{.x = 0, .y = 0, .a = 0x30}, {.x = 64 * 16, .y = 64 * 16, .a = 0x30}});
        HwQueueTest::Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 64, 64);
        hw->m_overlap_state = hw->PrimitiveOverlap(false);
        GSTextureCache::Target* t = MakeRT(0x50, 0xC0);
        t->TEX0.PSM = row.psm;
        // Cut down to the sprite's area, so that the draw covers all that is valid; MakeRT had set
        // it to the full 640 x 448.
        t->valid = GSVector4i(0, 0, 64, 64);
        hw->m_draw_config.colormask.key = 0xF;
        int bmin = 0, bmax = 0, nmin = 0, nmax = 0;
        date = {};
        hw->CalculateAlphaRange(t, nullptr, date, bmin, bmax, nmin, nmax);
        EXPECT_EQ(nmin, row.min);
        EXPECT_EQ(nmax, row.max);
        // What the blending reads is what the target held before the draw.
        EXPECT_EQ(bmin, 0x50);
        EXPECT_EQ(bmax, 0xC0);
        DropQueuedDraw(*hw);
    }
}

// A draw that writes alpha 0x20 over the whole target with the low four alpha bits masked keeps
// those bits of what the target held: from an alpha that varies over 0x10..0x60 they may be 0xF
// (a pixel of 0x1F becomes 0x2F), from one value (0x40 everywhere) they are that value's.
TEST_F(PixelTests, MaskedAlphaBitsKeptFromAVaryingAlphaMayTakeAnyValue) {
    struct Row {
        const char* what;
        int old_min, old_max;
        bool varies;
        int max;
    } rows[] = {
        {"varying 0x10..0x60", 0x10, 0x60, true, 0x2F},
        {"one value 0x40", 0x40, 0x40, false, 0x20},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Write({{FRAME_1, u64{1} << 16}});
        SetupDraw(*hw, 6, 0, 0, 0, 0x100 | (u64{1} << 32), TestBits(0, ALWAYS, 0, KEEP, 1));
        // FBMSK is the upper half of FRAME, hence the shift by 32; 0x0F000000 masks the low four
        // bits of alpha.
        Write({{FRAME_1, (u64{1} << 16) | (u64{0x0F000000} << 32)}});
        Feed({{.x = 0, .y = 0, .a = 0x20}, {.x = 64 * 16, .y = 64 * 16, .a = 0x20}});
        HwQueueTest::Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 64, 64);
        hw->m_overlap_state = hw->PrimitiveOverlap(false);
        GSTextureCache::Target* t = MakeRT(row.old_min, row.old_max);
        t->alpha_varies = row.varies;
        t->valid = GSVector4i(0, 0, 64, 64);
        HWC& c = hw->m_draw_config;
        c.colormask.key = 0xF;
        c.ps.fbmask = 1;
        // The shader's copy of the mask, one value per channel with alpha last, has to agree with
        // FBMSK above.
        c.cb_ps.FbMask = GSVector4i(0, 0, 0, 0x0F);
        int bmin = 0, bmax = 0, nmin = 0, nmax = 0;
        date = {};
        hw->CalculateAlphaRange(t, nullptr, date, bmin, bmax, nmin, nmax);
        // The kept bits are joined to 0x20. From a varying alpha they can be as much as 0xF,
        // giving 0x2F; from 0x40 everywhere they are 0x40 & 0x0F = 0, giving 0x20.
        EXPECT_EQ(nmax, row.max);
        // The lower bound is allowed to be loose: no written pixel falls below 0x20, yet an old
        // minimum of 0x10 is still reported.
        EXPECT_EQ(nmin, std::min(0x20, row.old_min));
        // Working out the range leaves the target's own record of varying alpha as it was.
        EXPECT_EQ(t->alpha_varies, row.varies);
        DropQueuedDraw(*hw);
    }
}

}  // namespace
