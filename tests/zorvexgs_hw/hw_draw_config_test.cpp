// Whole draws on the CPU reference device: the configuration values DrawPrims fixes, the drops it
// makes late, what completion records (valid areas, invalidated targets), the temporary depth
// buffer of colour and depth at different offsets in their targets, and a draw whose texture
// cannot be had.
#include "tests/zorvexgs_hw/hw_queue_kit.h"
#include "tests/zorvexgs_vk/vk_kit.h"

#include <string>

namespace {

using namespace hwq;
using hwtest::Frame;
using hwtest::TestReg;
using hwtest::Zbuf;
using vktest::LogCapture;
using Target = GSTextureCache::Target;

constexpr u32 CT32 = 0, CT24 = 1, Z32 = 0x30;

class DrawConfig : public HwQueueTest {
protected:
    // A sprite over (x0, y0)-(x1, y1) with one colour and Z, drawn with the given context.
    void Sprite(u64 frame, u64 zbuf, const TestReg& test, float x0, float y0, float x1, float y1, u32 z = 0) {
        hwtest::HWTest::Setup(frame, zbuf, test, PrimValue(6), Scissor(0, 639, 0, 447));
        Vertices({{x0, y0, 0x80404040, z}, {x1, y1, 0x80404040, z}});
        Flush();
    }
    Target* MakeDepth(u32 bp, u32 bw, int h) {
        const int w = static_cast<int>(bw) * 64;
        Target* t = g_texture_cache->CreateTarget(hwtest::Tex0(bp, bw, Z32), {w, h}, {w, h}, 1.0f,
                                                  GSTextureCache::DepthStencil, true, 0, false, false, false,
                                                  GSVector4i(0, 0, w, h));
        if (t)
            t->dirty.clear();
        return t;
    }
    static bool Holds(int type, const Target* t) {
        for (const Target* x : g_texture_cache->GetTargets(type))
            if (x == t)
                return true;
        return false;
    }
    using hwtest::HWTest::Vertices;
};

TEST_F(DrawConfig, UntexturedDrawsSampleNothingAndScaleFromTheirTarget) {
    Sprite(Frame(0, 10, CT32), Zbuf(0x100, 0, true), TestReg{}, 10, 10, 50, 40);
    const GSHWDrawConfig& c = r->m_draw_config;
    EXPECT_EQ(device->Count("RenderHW"), 1u);
    EXPECT_EQ(c.ps.tfx, 4u);
    EXPECT_EQ(c.samplearea, GSVector4i(0, 0, 0, 0));
    EXPECT_EQ(c.cb_ps.ScaleFactor, GSVector4(0.0625f, 1.0f, 1.0f, 0.0f));
    EXPECT_EQ(c.texture, nullptr);
    ASSERT_NE(c.render_target, nullptr);
    EXPECT_EQ(c.colormask.key & 0xF, 0xFu);
}

TEST_F(DrawConfig, TwentyFourBitFramesNeverWriteAlpha) {
    for (const u32 fbmsk : {0u, 0x00FF00FFu}) {
        SCOPED_TRACE(fbmsk);
        g_texture_cache->RemoveAll(true, true, true);
        Sprite(Frame(0, 10, CT24, fbmsk), Zbuf(0x100, 0, true), TestReg{}, 0, 0, 64, 64);
        const GSHWDrawConfig& c = r->m_draw_config;
        EXPECT_EQ(c.colormask.wa, 0u);
        EXPECT_EQ(c.ps.dst_fmt, 1u);
        EXPECT_EQ(c.colormask.wg, 1u);
    }
}

TEST_F(DrawConfig, ADrawWritingNeitherColourNorDepthIsNotSubmitted) {
    Target* rt = MakeTarget(0, 10, CT32, 64);
    Target* ds = MakeDepth(0x100, 10, 64);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(ds, nullptr);
    Setup(6, 0, 0, 0, 0x100 | (u64{1} << 32));
    Feed({{.x = 16 * 4, .y = 16 * 4}, {.x = 16 * 40, .y = 16 * 40}});
    Prepare();
    hw->m_draw_regs.FRAME.FBMSK = 0xFFFFFFFF;
    hw->m_draw_regs.ZBUF.ZMSK = 1;
    const size_t before = device->Count("RenderHW");
    hw->DrawPrims(rt, ds, nullptr, GSState::TextureMinMaxResult{});
    EXPECT_EQ(device->Count("RenderHW"), before);

    // The same draw with its depth written is drawn.
    hw->m_draw_regs.ZBUF.ZMSK = 0;
    hw->DrawPrims(rt, ds, nullptr, GSState::TextureMinMaxResult{});
    EXPECT_EQ(device->Count("RenderHW"), before + 1);
    EXPECT_EQ(hw->m_draw_config.colormask.key & 0xF, 0u);
    EXPECT_EQ(hw->m_draw_config.ps.no_color, 1u);
    DropQueuedDraw(*hw);
}

TEST_F(DrawConfig, AFullyMaskedFrameNeitherGrowsItsTargetNorDropsWhatItCovers) {
    struct Case {
        const char* name;
        u32 fbmsk;
        bool grows;
    };
    for (const Case& c : {Case{"FBMSK 0xFFFFFFFF", 0xFFFFFFFFu, false}, Case{"FBMSK 0", 0u, true}}) {
        SCOPED_TRACE(c.name);
        g_texture_cache->RemoveAll(true, true, true);
        Target* rt = MakeTarget(0, 10, CT32, 32);
        Target* z_over_frame = MakeDepth(0, 10, 32);
        ASSERT_NE(rt, nullptr);
        ASSERT_NE(z_over_frame, nullptr);
        const GSVector4i valid = rt->valid;
        Setup(6);
        Feed({{.x = 16 * 0, .y = 16 * 0}, {.x = 16 * 64, .y = 16 * 48}});
        Prepare();
        hw->m_draw_regs.FRAME.FBMSK = c.fbmsk;
        hw->m_entry = GSRendererHW::DrawEntry{};
        hw->m_entry.format_color_mask = 0xFFFFFFFF;
        hw->m_entry.no_ds = true;
        hw->m_draw_rect = GSVector4i(0, 0, 64, 48);
        GSRendererHW::SourceLookup sl;
        hw->HandOffAndComplete(sl, rt, nullptr, false);
        EXPECT_EQ(rt->valid != valid, c.grows);
        // The depth target at the frame's base lays its pages out otherwise: the written frame
        // reaches only some of its words, so it stays and reloads the blocks the frame wrote.
        ASSERT_TRUE(Holds(GSTextureCache::DepthStencil, z_over_frame));
        EXPECT_EQ(!z_over_frame->dirty.empty(), c.grows);
        DropQueuedDraw(*hw);
    }
}

TEST_F(DrawConfig, ADepthOnlyDrawMarksColourTargetsOverItsDepthBufferAndDropsOnesItCoversWhole) {
    // A depth-only draw over part of the colour target at its buffer's base: the colour target
    // stays, with the blocks the depth write touched to be loaded again.
    Target* colour_at_z = MakeTarget(0x1000, 10, CT32, 64);
    ASSERT_NE(colour_at_z, nullptr);
    Sprite(Frame(0, 10, CT32, 0xFFFFFFFF), Zbuf(0x1000 / 32, 0, false), TestReg{}, 0, 0, 64, 32, 0x1234);
    EXPECT_EQ(device->Count("RenderHW"), 1u);
    ASSERT_TRUE(Holds(GSTextureCache::RenderTarget, colour_at_z));
    EXPECT_FALSE(colour_at_z->dirty.empty());
    EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::DepthStencil).size(), 1u);

    // One over every page of it leaves none of its words: it goes.
    g_texture_cache->RemoveAll(true, true, true);
    colour_at_z = MakeTarget(0x1000, 10, CT32, 32);
    ASSERT_NE(colour_at_z, nullptr);
    Sprite(Frame(0, 10, CT32, 0xFFFFFFFF), Zbuf(0x1000 / 32, 0, false), TestReg{}, 0, 0, 640, 32, 0x1234);
    EXPECT_FALSE(Holds(GSTextureCache::RenderTarget, colour_at_z));
    EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::DepthStencil).size(), 1u);
}

TEST_F(DrawConfig, ColourAndDepthAtDifferentOffsetsShareOneTemporaryDepthBuffer) {
    GSConfig.TextureInsideRt = 1;
    // The depth buffer starts one page into its target, the frame at the start of its own.
    Target* rt = MakeTarget(0, 10, CT32, 64);
    Target* ds = MakeDepth(0x1000, 10, 128);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(ds, nullptr);
    const u64 zbuf = Zbuf((0x1000 + 32) / 32, 0, false);
    Sprite(Frame(0, 10, CT32), zbuf, TestReg{}, 0, 0, 32, 32, 0x100);
    GSTexture* const temp = g_texture_cache->GetTemporaryZ();
    ASSERT_NE(temp, nullptr);
    EXPECT_TRUE(r->m_use_temporary_depth);
    EXPECT_TRUE(r->m_temporary_depth_pending);
    EXPECT_EQ(r->m_draw_config.depth_stencil, temp);

    // The same buffers again: the same temporary, its contents still not copied back.
    Sprite(Frame(0, 10, CT32), zbuf, TestReg{}, 32, 0, 64, 32, 0x100);
    EXPECT_EQ(g_texture_cache->GetTemporaryZ(), temp);
    EXPECT_EQ(r->m_draw_config.depth_stencil, temp);
    EXPECT_TRUE(r->m_temporary_depth_pending);

    // The next context draws elsewhere: this draw copies the temporary back into the depth target.
    Write({{u8{0x4D}, Frame(0x40, 10, CT32)}, {u8{0x4F}, Zbuf(0x80, 0, false)}});
    hwtest::HWTest::Setup(Frame(0, 10, CT32), zbuf, TestReg{}, PrimValue(6), Scissor(0, 639, 0, 447));
    Vertices({{0, 32, 0x80404040, 0x100}, {32, 48, 0x80404040, 0x100}});
    Write({{drawtest::PRIM, PrimValue(6) | (1u << 9)}});  // CTXT 2 for the next draw
    Flush();
    EXPECT_FALSE(r->m_temporary_depth_pending);
}

TEST_F(DrawConfig, ATemporaryDepthBufferThatCannotBeMadeIsReportedOnceAndTheDepthTargetIsUsed) {
    GSConfig.TextureInsideRt = 1;
    Target* rt = MakeTarget(0, 10, CT32, 64);
    Target* ds = MakeDepth(0x1000, 10, 128);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(ds, nullptr);
    LogCapture log;
    // The device retries once after emptying its pool.
    device->failCreates = 2;
    Sprite(Frame(0, 10, CT32), Zbuf((0x1000 + 32) / 32, 0, false), TestReg{}, 0, 0, 32, 32, 0x100);
    EXPECT_EQ(log.Count("HW: Temporary depth buffer creation failed."), 1u) << log.All();
    EXPECT_FALSE(r->m_use_temporary_depth);
    EXPECT_EQ(r->m_draw_config.depth_stencil, ds->texture);
    EXPECT_EQ(device->Count("RenderHW"), 1u);
}

// A draw's colour and depth textures are one framebuffer on the device, which no attachment may be
// smaller than: the shorter target grows to the other's size (what it gains is not made valid), and
// a temporary depth buffer grows with the colour target it is drawn beside.
TEST_F(DrawConfig, TheColourAndDepthTexturesOfADrawCoverEachOther) {
    Target* rt = MakeTarget(0, 10, CT32, 64);
    Target* ds = MakeDepth(0x1000, 10, 128);
    ASSERT_NE(rt, nullptr);
    ASSERT_NE(ds, nullptr);
    Sprite(Frame(0, 10, CT32), Zbuf(0x1000 / 32, 0, false), TestReg{}, 0, 0, 32, 32, 0x100);
    EXPECT_EQ(rt->texture->GetWidth(), ds->texture->GetWidth());
    EXPECT_EQ(rt->texture->GetHeight(), ds->texture->GetHeight());
    EXPECT_EQ(rt->valid, GSVector4i(0, 0, 640, 64));
}

TEST_F(DrawConfig, ATemporaryDepthBufferGrowsWithTheColourTarget) {
    GSConfig.TextureInsideRt = 1;
    // The frame starts a page row (32 rows) into its target, the depth buffer at its own target's
    // start: a draw down to row 440 of the frame reaches row 472 of the colour target.
    Target* rt = MakeTarget(0, 10, CT32, 448);
    ASSERT_NE(MakeDepth(0x1000, 10, 448), nullptr);
    ASSERT_NE(rt, nullptr);
    Sprite(Frame(10, 10, CT32), Zbuf(0x1000 / 32, 0, false), TestReg{}, 0, 400, 32, 440, 0x100);
    ASSERT_TRUE(r->m_use_temporary_depth);
    GSTexture* const temp = g_texture_cache->GetTemporaryZ();
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(r->m_draw_config.depth_stencil, temp);
    EXPECT_GE(rt->texture->GetHeight(), 472);
    EXPECT_GE(temp->GetWidth(), rt->texture->GetWidth());
    EXPECT_GE(temp->GetHeight(), rt->texture->GetHeight());
}

TEST_F(DrawConfig, ADrawWhoseTextureCannotBeHadEndsWithNoTargetTouched) {
    // A 16 x 16 texture; the device cannot make its source texture.
    Write({{drawtest::TEX0_1, hwtest::Tex0(0x2000, 1, CT32).U64 | (u64{4} << 26) | (u64{4} << 30) | (u64{1} << 35)},
           {drawtest::CLAMP_1, 0},
           {drawtest::TEX1_1, 0}});
    Target* rt = MakeTarget(0, 10, CT32, 64);
    ASSERT_NE(rt, nullptr);
    const hwtest::Snapshot before = hwtest::Snapshot::Take(*r);
    device->failCreates = 100;
    hwtest::HWTest::Setup(Frame(0, 10, CT32), Zbuf(0x100, 0, true), TestReg{}, PrimValue(6, kTME | kFST),
                          Scissor(0, 639, 0, 447));
    Write({{drawtest::UV, 0}, {drawtest::RGBAQ, 0x3F80000080808080ull}, {drawtest::XYZ2, 0}, {drawtest::UV, Uv(16 * 16, 16 * 16)},
           {drawtest::XYZ2, Xyz(16 * 16, 16 * 16)}});
    Flush();
    device->failCreates = 0;
    EXPECT_EQ(device->Count("RenderHW"), 0u);
    EXPECT_TRUE(hwtest::Snapshot::Take(*r) == before);
}

}  // namespace
