// The draw entry on flushed draws: the drops that change nothing, the folding of tests and masks,
// the draw rectangle, the skip-draw range and the housekeeping a draw ends with.
#include "hw_kit.h"

#include <functional>

namespace hwtest {
namespace {

constexpr u32 CT32 = GSTextureCache::PSMCT32, CT24 = GSTextureCache::PSMCT24, Z24 = GSTextureCache::PSMZ24;
constexpr u64 kFrame = u64{10} << 16;  // FBP 0, FBW 10, PSMCT32
// A page number. Times 32 it is block 0x2000, past the 140 pages that a 640 x 448 frame of 32 bits
// takes from page 0.
constexpr u32 kZbp = 0x100;

TestReg DepthAlways() { return TestReg{}; }

// One flushed draw: feed queues it without flushing, dropped is the opposite of what
// m_entry.complete must say afterwards, and check, where given, looks at the registers and entry
// state that the flush left.
struct Row {
    const char* name;
    std::function<void(HWTest&)> feed;
    bool dropped;
    std::function<void(const GSRendererHW&)> check = nullptr;
};

class DrawEntry : public HWTest {
protected:
    // Both corners get the same colour and depth, so neither varies over the sprite.
    void Sprite(float x0, float y0, float x1, float y1, u32 z = 0, u32 rgba = 0x80808080) {
        Vertices({{x0, y0, rgba, z}, {x1, y1, rgba, z}});
    }
};

TEST_F(DrawEntry, DropsChangeNothingAndTheirTwinsGetThrough) {
    const Row rows[] = {
        {"a black point at the origin before a triangle PRIM",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(0));
             t.Vertices({{0, 0, 0x00000000}});
             // This write does not flush by itself: the draw counter is read after feed and still
             // has to rise by one in Flush. The entry thus sees the black point together with the
             // PRIM that follows it, and 3 drops the point where 0 in the next row does not.
             t.Write({{reg::PRIM, PrimValue(3)}});
         },
         true},
        {"the same point before another point",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(0));
             t.Vertices({{0, 0, 0x00000000}});
             t.Write({{reg::PRIM, PrimValue(0)}});
         },
         false},
        {"a grey point at the origin before a triangle PRIM",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(0));
             t.Vertices({{0, 0, 0x00000010}});
             t.Write({{reg::PRIM, PrimValue(3)}});
         },
         false},
        {"DATE on a PSMCT24 frame",
         [](HWTest& t) {
             TestReg test;
             // PSMCT24 and PSMZ24 store no alpha for the destination test to read, and such draws
             // are expected to be dropped. The same draw on PSMCT32 has to get through.
             test.date = 1;
             t.Setup(Frame(0, 10, CT24), Zbuf(kZbp, 0, false), test, PrimValue(6));
             t.Vertices({{10, 10}, {50, 50}});
         },
         true},
        {"DATE on a PSMZ24 frame",
         [](HWTest& t) {
             TestReg test;
             test.date = 1;
             t.Setup(Frame(0, 10, Z24), Zbuf(kZbp, 0, false), test, PrimValue(6));
             t.Vertices({{10, 10}, {50, 50}});
         },
         true},
        {"DATE on a PSMCT32 frame",
         [](HWTest& t) {
             TestReg test;
             test.date = 1;
             t.Setup(Frame(0, 10, CT32), Zbuf(kZbp, 0, false), test, PrimValue(6));
             t.Vertices({{10, 10}, {50, 50}});
         },
         false},
        {"GEQUAL at the top of PSMZ32 with ZMSK and no colour written",
         [](HWTest& t) {
             TestReg test;
             // ZTST 2 is GEQUAL, and a depth of 0xFFFFFFFF is at least as large as anything PSMZ32
             // can hold, so the test cannot fail. With ZMSK set and FBMSK all ones there is
             // nothing left to write either.
             test.ztst = 2;
             t.Setup(Frame(0, 10, CT32, 0xFFFFFFFF), Zbuf(kZbp, 0, true), test, PrimValue(6));
             t.Vertices({{10, 10, 0x80808080, 0xFFFFFFFF}, {50, 50, 0x80808080, 0xFFFFFFFF}});
         },
         true},
        {"the same draw writing colour has its depth test turned off",
         [](HWTest& t) {
             TestReg test;
             // Colour is still written here, so the draw has to stay. Its test, which cannot fail,
             // is turned into ALWAYS (1), and with depth writes masked the draw needs no depth
             // buffer.
             test.ztst = 2;
             t.Setup(Frame(0, 10, CT32), Zbuf(kZbp, 0, true), test, PrimValue(6));
             t.Vertices({{10, 10, 0x80808080, 0xFFFFFFFF}, {50, 50, 0x80808080, 0xFFFFFFFF}});
         },
         false,
         [](const GSRendererHW& r) {
             EXPECT_EQ(r.m_draw_regs.TEST.ZTST, 1u);
             EXPECT_TRUE(r.m_entry.depth_always_passes);
             EXPECT_TRUE(r.m_entry.no_ds);
         }},
        {"GEQUAL below the top of PSMZ32 keeps its test",
         [](HWTest& t) {
             TestReg test;
             test.ztst = 2;
             t.Setup(Frame(0, 10, CT32), Zbuf(kZbp, 0, false), test, PrimValue(6));
             // One below the top is enough to matter: a stored 0xFFFFFFFF would reject 0xFFFFFFFE.
             t.Vertices({{10, 10, 0x80808080, 0xFFFFFFFE}, {50, 50, 0x80808080, 0xFFFFFFFE}});
         },
         false,
         [](const GSRendererHW& r) {
             EXPECT_EQ(r.m_draw_regs.TEST.ZTST, 2u);
             EXPECT_FALSE(r.m_entry.depth_always_passes);
         }},
        // A line is not rounded to whole pixels by the state's culling, so one starting inside the
        // half-pixel margin of the scissor reaches the renderer.
        {"a rectangle wholly outside the scissor",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(1), Scissor(0, 99, 0, 99));
             t.Vertices({{99.125f, 10}, {120, 20}});
         },
         true},
        {"the same line an eighth of a pixel further left",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(1), Scissor(0, 99, 0, 99));
             // SCAX1 is inclusive, so 99.0 still begins on pixel 99, the last one inside, while
             // 99.125 in the row above already counts as past it. The far ends 120 and 20 become
             // 121 and 21 because the end pixel is drawn.
             t.Vertices({{99.0f, 10}, {120, 20}});
         },
         false, [](const GSRendererHW& r) { EXPECT_EQ(r.m_draw_rect_unclipped, GSVector4i(99, 10, 121, 21)); }},
        // Its end pixels are drawn: the rectangle reaches one past the last vertex.
        {"a vertical line is widened to one pixel before the scissor",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(1));
             t.Vertices({{50, 10}, {50, 40}});
         },
         false,
         [](const GSRendererHW& r) { EXPECT_EQ(r.m_draw_rect_unclipped, GSVector4i(50, 10, 51, 41)); }},
        {"a vertical line just outside the scissor's right edge",
         [](HWTest& t) {
             t.Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(1), Scissor(0, 49, 0, 99));
             // Widening to one pixel must not bring the line back in: pixel 49 is the last one
             // inside, and 49.25 counts as beyond it.
             t.Vertices({{49.25f, 10}, {49.25f, 40}});
         },
         true},
    };

    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Memory gets known contents, the cache is emptied and one target is put into it, so each
        // row starts from the same state whatever the row before it drew.
        FillMemory(7);
        g_texture_cache->RemoveAll(true, true, true);
        ASSERT_NE(MakeTarget(0x2000, 4, CT32, 64), nullptr);
        row.feed(*this);
        // Taken after feed, because queueing vertices and writing registers change the renderer as
        // well; the comparison is to cover only what the flush does.
        const Snapshot before = Snapshot::Take(*r);
        const u64 draws = GSState::s_n;
        Flush();
        ASSERT_EQ(GSState::s_n, draws + 1) << "no draw was flushed";
        EXPECT_EQ(r->m_entry.complete, !row.dropped);
        // A draw that gets through goes on to its targets; only the drops must leave all as it was.
        if (row.dropped) {
            EXPECT_TRUE(Snapshot::Take(*r) == before);
        }
        if (row.check)
            row.check(*r);
    }
}

TEST_F(DrawEntry, AlphaTestFoldsForCoverageAlphaFixedAtOne) {
    struct Case {
        const char* name;
        // AFAIL decides what remains of a draw whose pixels all fail. With 0 nothing is kept and
        // the draw is dropped; with 1 colour is kept, so the draw goes on with ZMSK set to 1. A
        // test that passes leaves ZMSK at 0.
        u32 atst, aref, afail;
        bool complete;
        u32 zmsk;
    };
    // Coverage alpha of an antialiased triangle without blending is always 0x80, whatever the
    // vertices say: the test is decided for the whole draw and folded into the write masks.
    const Case cases[] = {
        {"GREATER 0x7F passes for 0x80", 6, 0x7F, 0, true, 0},
        {"LESS 0x81 passes", 2, 0x81, 0, true, 0},
        {"EQUAL 0x80 passes", 4, 0x80, 0, true, 0},
        {"GREATER 0x80 fails and keeps nothing", 6, 0x80, 0, false, 0},
        {"NOTEQUAL 0x80 fails and keeps nothing", 7, 0x80, 0, false, 0},
        {"GEQUAL 0x81 fails writing colour only", 5, 0x81, 1, true, 1},
    };
    for (const Case& c : cases) {
        TestReg test;
        test.ate = 1;
        test.atst = c.atst;
        test.aref = c.aref;
        test.afail = c.afail;
        // kAA1 without kABE is what fixes the alpha at 0x80. The vertex alphas of 0 and 0xFF below
        // would leave each of these tests undecided.
        Setup(kFrame, Zbuf(kZbp, 0, false), test, PrimValue(3, kIIP | kAA1));
        Vertices({{10, 10, 0x00808080}, {100, 10, 0xFF808080}, {10, 100, 0x00808080}});
        Flush();
        EXPECT_EQ(r->m_entry.complete, c.complete) << c.name;
        // A dropped draw stops before its registers matter, so they are compared only for a draw
        // that went on.
        if (c.complete) {
            EXPECT_EQ(r->m_draw_regs.TEST.ATE, 0u) << c.name;
            EXPECT_EQ(r->m_draw_regs.ZBUF.ZMSK, c.zmsk) << c.name;
        }
    }
    // Without antialiasing the vertex alphas 0 to 0xFF leave the same test to each pixel.
    TestReg test;
    test.ate = 1;
    test.atst = 6;
    test.aref = 0x80;
    Setup(kFrame, Zbuf(kZbp, 0, false), test, PrimValue(3, kIIP));
    Vertices({{10, 10, 0x00808080}, {100, 10, 0xFF808080}, {10, 100, 0x00808080}});
    Flush();
    EXPECT_TRUE(r->m_entry.complete);
    // A test that differs between pixels has to reach the later steps with ATE and ATST as the
    // draw set them.
    EXPECT_EQ(r->m_draw_regs.TEST.ATE, 1u);
    EXPECT_EQ(r->m_draw_regs.TEST.ATST, 6u);
}

TEST_F(DrawEntry, SkipDrawRangeStartsOnADrawReadingItsFrame) {
    // Positions within a run, counted from 1 at the first draw that reads its own frame: draws 3,
    // 4 and 5 are skipped.
    GSConfig.SkipDrawFirst = 3;
    GSConfig.SkipDrawLast = 5;
    // Base 0 with a width of 10 in PSMCT32 is the very buffer that kFrame draws to, which is what
    // starts a run. The two sixes are logarithms and make the texture 64 x 64.
    const u64 tex0_on_frame = u64{0} | (u64{10} << 14) | (u64{CT32} << 20) | (u64{6} << 26) | (u64{6} << 30);
    std::vector<bool> complete;
    for (int i = 0; i < 6; i++) {
        Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(6, kTME | drawtest::kFST));
        Write({{reg::TEX0_1, tex0_on_frame}});
        // Writing XYZ2 kicks a vertex with the UV set just before it, so the two pairs make one
        // sprite from (10, 10) to (50, 50), given in sixteenths of a pixel.
        Write({{reg::UV, 0}, {reg::XYZ2, (u64{10 * 16}) | (u64{10 * 16} << 16)}});
        Write({{reg::UV, 0}, {reg::XYZ2, (u64{50 * 16}) | (u64{50 * 16} << 16)}});
        Flush();
        // m_entry describes the last flushed draw, so it has to be read before the next one.
        complete.push_back(r->m_entry.complete);
    }
    // It and the next draw are drawn, the three after are dropped; the sixth starts a new run.
    EXPECT_EQ(complete, (std::vector<bool>{true, true, false, false, false, true}));
}

TEST_F(DrawEntry, CleanupRebuildsOnlyTheAddressRecordsTheDrawChanged) {
    struct Case {
        const char* name;
        std::function<void(GSRendererHW::DrawRegs&)> change;
        bool colour_rebuilt, depth_rebuilt;
    };
    const Case cases[] = {
        {"FRAME moved to another base", [](GSRendererHW::DrawRegs& d) { d.FRAME.FBP = 0x80; }, true, false},
        {"only FBMSK changed", [](GSRendererHW::DrawRegs& d) { d.FRAME.FBMSK = 0xFF000000; }, false, false},
        {"ZBUF moved", [](GSRendererHW::DrawRegs& d) { d.ZBUF.ZBP = 0x40; }, false, true},
        {"only ZMSK changed", [](GSRendererHW::DrawRegs& d) { d.ZBUF.ZMSK = 1; }, false, false},
        {"FRAME format changed", [](GSRendererHW::DrawRegs& d) { d.FRAME.PSM = CT24; }, true, false},
    };
    for (const Case& c : cases) {
        Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(6));
        Sprite(10, 10, 50, 50);
        Flush();
        ASSERT_TRUE(r->m_entry.complete) << c.name;
        GSDrawingContext& ctx = r->m_environment.CTXT[0];
        r->m_current_context = &ctx;
        // The draw's registers are first made equal to the context's, so that what the case
        // changes is the only difference CleanupDraw can find.
        r->m_draw_regs.FRAME = ctx.FRAME;
        r->m_draw_regs.ZBUF = ctx.ZBUF;
        c.change(r->m_draw_regs);
        // Marks that only a rebuild removes.
        ctx.fb_offset.m_bp = 0x3333;
        ctx.zb_offset.m_bp = 0x3333;
        // The register changes but scissor_rect does not yet. Each case expects the scissor to be
        // rebuilt whatever else changed: an inclusive right edge of 99 becomes an exclusive one of
        // 100.
        ctx.SCISSOR.SCAX1 = 99;
        r->CleanupDraw(false);
        // A rebuild goes by the context's registers, not by the draw's changed ones. The colour
        // base returns to 0 even where the case moved FBP to 0x80, and the depth base returns to
        // 0x100 * 32 = 0x2000, not to the block of ZBP 0x40.
        EXPECT_EQ(ctx.fb_offset.m_bp, c.colour_rebuilt ? 0u : 0x3333u) << c.name;
        EXPECT_EQ(ctx.zb_offset.m_bp, c.depth_rebuilt ? kZbp * 32 : 0x3333u) << c.name;
        EXPECT_EQ(ctx.scissor_rect.z, 100) << c.name;
        // The context is reused, so the next case needs the full width back in both the register
        // and the rectangle.
        ctx.SCISSOR.SCAX1 = 639;
        ctx.UpdateScissor();
    }
}

TEST_F(DrawEntry, NewFrameAndDepthBuffersBringTheirAddressRecords) {
    // A partial FBMSK and a set ZMSK are chosen so that the calls below can be seen to leave both
    // masks alone.
    Setup(Frame(0, 10, CT32, 0x00FF0000), Zbuf(kZbp, 0, true), DepthAlways(), PrimValue(6));
    Sprite(10, 10, 50, 50);
    Flush();
    r->m_current_context = &r->m_environment.CTXT[0];
    r->m_draw_regs.FRAME = r->m_current_context->FRAME;
    r->m_draw_regs.ZBUF = r->m_current_context->ZBUF;
    // The base is given in blocks and stored in pages: 0x1000 / 32 = 0x80.
    r->SetNewFRAME(0x1000, 4, GSTextureCache::PSMCT16);
    EXPECT_EQ(r->m_draw_regs.FRAME.FBP, 0x1000u / 32);
    EXPECT_EQ(r->m_draw_regs.FRAME.FBW, 4u);
    EXPECT_EQ(r->m_draw_regs.FRAME.PSM, u32{GSTextureCache::PSMCT16});
    EXPECT_EQ(r->m_draw_regs.FRAME.FBMSK, 0x00FF0000u);
    EXPECT_EQ(r->m_current_context->fb_offset.m_bp, 0x1000u);
    EXPECT_EQ(r->m_current_context->fb_offset.m_psm, u32{GSTextureCache::PSMCT16});
    // The depth call comes second, because the width of its address record is taken from the frame
    // then in force: 4 here, no longer 10.
    r->SetNewZBUF(0x2000, GSTextureCache::PSMZ16);
    EXPECT_EQ(r->m_draw_regs.ZBUF.ZBP, 0x2000u / 32);
    EXPECT_EQ(r->m_draw_regs.ZBUF.ZMSK, 1u);
    EXPECT_EQ(r->m_current_context->zb_offset.m_bp, 0x2000u);
    EXPECT_EQ(r->m_current_context->zb_offset.m_psm, u32{GSTextureCache::PSMZ16});
    // Its width follows the new frame.
    EXPECT_EQ(r->m_current_context->zb_offset.m_bwPg, 4u);
}

}  // namespace
}  // namespace hwtest

namespace hwtest {
namespace {

// A channel shuffle whose run ends (this draw does not continue it) is drawn once over the pages its
// absorbed draws covered, before the draw that ended it goes on.
TEST_F(DrawEntry, AnEndedChannelShuffleIsDrawnOnceOverItsArea) {
    Target* t = MakeTarget(0x1000, 10, CT32, 16);
    ASSERT_NE(t, nullptr);
    // A run in progress is planted by hand: the flag, the step, the target and the addresses that
    // absorbed draws would have left behind.
    r->m_channel_shuffle_active = true;
    r->m_channel_shuffle_page_step = 1;
    r->m_channel_shuffle_target = t;
    r->m_channel_shuffle_frame_bp = 0x1000;
    r->m_channel_shuffle_texture_bp = 0x1000;
    r->m_channel_shuffle_end_bp = 0x2000;
    // Kept small, so that a scissor widened for the deferred draw can be told from it. The 2.0 in
    // the scale below is the factor that applies to it: a page of 64 x 32 pixels becomes 128 x 64.
    r->m_draw_config.scissor = GSVector4i(0, 0, 8, 8);
    r->m_draw_config.cb_ps.ScaleFactor = GSVector4(0.125f, 0.5f, 2.0f, 0.0f);
    // The sprites themselves stop before their configuration, so what is drawn and the scissor
    // left behind are the deferred shuffle's.
    r->m_before_draw_fix = [](GSRendererHW&, GSTexture*, GSTexture*, GSTextureCache::Source*) { return false; };
    const size_t draws = dev->Count("RenderHW");

    Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(6));
    Sprite(10, 10, 50, 50);
    Flush();
    EXPECT_EQ(dev->Count("RenderHW"), draws + 1);
    // One page across and one page row down, widened by the scale of the deferred configuration.
    EXPECT_EQ(t->valid, GSVector4i(0, 0, 640, 32));
    EXPECT_EQ(r->m_draw_config.scissor, GSVector4i(0, 0, 128, 64));
    EXPECT_FALSE(r->m_channel_shuffle_active);
    EXPECT_EQ(r->m_channel_shuffle_target, nullptr);
    EXPECT_EQ(r->m_channel_shuffle_page_step, 0u);
    // 0xFFFF can match no frame, as block addresses end at 0x3FFF.
    EXPECT_EQ(r->m_channel_shuffle_frame_bp, 0xFFFFu);
    EXPECT_EQ(r->m_num_skipped_channel_shuffle_draws, 0u);
    EXPECT_TRUE(r->m_entry.complete);

    // Without a run nothing is drawn for it.
    Setup(kFrame, Zbuf(kZbp, 0, false), DepthAlways(), PrimValue(6));
    Sprite(10, 10, 50, 50);
    Flush();
    // The count stays where the first flush left it, so the finished run is not drawn a second
    // time.
    EXPECT_EQ(dev->Count("RenderHW"), draws + 1);
}

TEST_F(DrawEntry, ResetStatesClearsTheConfigurationUpToTheVertexConstants) {
    GSHWDrawConfig& c = r->m_draw_config;
    // The values differ from their defaults on both sides of the boundary: the first three fields
    // must be cleared, the last three must survive.
    c.ps.date = 3;
    c.vertex_count = 9;
    c.require_full_barrier = true;
    c.cb_vs.vertex_scale = GSVector2T<float>{2.0f, 3.0f};
    c.cb_ps.STScale = GSVector2T<float>{4.0f, 5.0f};
    c.colclip_mode = GSHWDrawConfig::ColClipMode::ResolveOnly;
    r->ResetStates();
    EXPECT_EQ(c.ps.date, 0u);
    EXPECT_EQ(c.vertex_count, 0u);
    EXPECT_FALSE(c.require_full_barrier);
    // The constants and the colour clip mode keep what the last draw put there, so code that runs
    // after a reset cannot count on finding zeros in them.
    EXPECT_EQ(c.cb_vs.vertex_scale, (GSVector2T<float>{2.0f, 3.0f}));
    EXPECT_EQ(c.cb_ps.STScale, (GSVector2T<float>{4.0f, 5.0f}));
    EXPECT_EQ(c.colclip_mode, GSHWDrawConfig::ColClipMode::ResolveOnly);
}

}  // namespace
}  // namespace hwtest
