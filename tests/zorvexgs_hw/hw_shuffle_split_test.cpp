// Texture shuffles sent as bands of whole pages: each band is recognised against the registers the
// next draw will use and accumulated, and the draw after the last band covers the whole area.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <functional>

namespace {

using namespace hwq;
using gshw::Lane;

constexpr u32 kC16 = 2;
constexpr u32 kTex = 0x2000;

u64 Tex0(u32 bp, u32 bw, u32 psm) {
    return u64{bp} | (u64{bw} << 14) | (u64{psm} << 20) | (u64{10} << 26) | (u64{10} << 30);
}

struct Band {
    u32 fbp, fbw, tbp, tbw;
    u32 x0, y0, x1, y1;  // pixels; the texture covers the same texels
    u32 next_fbp, next_tbp;
};

class SplitShuffle : public HwQueueTest {
protected:
    // The band queued and flushed the way the state machine hands it to the renderer: the draw's
    // own context in the queued environment, the next draw's registers in the live one.
    void Queue(const Band& b, const std::function<void(GSDrawingContext&)>& change_next = nullptr) {
        Setup(6, kTME | kFST);
        const Packet p = Packet().AD({{FRAME_1, hwtest::Frame(b.fbp, b.fbw, kC16)},
                                      {TEX0_1, Tex0(b.tbp, b.tbw, kC16)},
                                      {CLAMP_1, 0}});
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        V a, c;
        a.x = a.u = b.x0 * 16;
        a.y = a.v = b.y0 * 16;
        c.x = c.u = b.x1 * 16;
        c.y = c.v = b.y1 * 16;
        Feed({a, c});
        Prepare();
        hw->m_queued_environment = hw->m_environment;
        hw->m_current_context = &hw->m_queued_environment.CTXT[0];
        hw->m_draw_context = 0;
        hw->m_flush_reason = GSState::UNKNOWN;
        hw->m_dirty_regs = 1;
        hw->m_current_vertex.U = Vertices()[0].U;
        GSDrawingContext& next = hw->m_environment.CTXT[0];
        next.FRAME.FBP = b.next_fbp;
        next.TEX0.TBP0 = b.next_tbp;
        if (change_next)
            change_next(next);
    }
    // The render target the band draws into: 640x448 16-bit pixels at block 0.
    bool IsBand(u32 target_tbw = 10, u32 target_tbp = 0) {
        GIFRegTEX0 t;
        t.TBP0 = target_tbp;
        t.TBW = target_tbw;
        t.PSM = kC16;
        GSVector4i rect(0, 0, 640, 448);
        return hw->IsSplitTextureShuffle(t, rect);
    }
};

// One page row of 16-bit pages is 64 rows, ten pages across a 640-wide buffer.
constexpr Band kFirst{0, 10, kTex, 10, 0, 0, 640, 64, 10, kTex + 10 * 32};

TEST_F(SplitShuffle, BandsThatDoNotContinueAreNotAccumulated) {
    struct Row {
        const char* name;
        Band band;
        std::function<void(GSDrawingContext&)> change;
        u32 texture_inside_rt = 0;
        bool dirty = true;
    };
    const Row rows[] = {
        {"next TEX1 differs", kFirst, [](GSDrawingContext& n) { n.TEX1.MMAG = 1; }},
        {"next CLAMP differs", kFirst, [](GSDrawingContext& n) { n.CLAMP.WMS = 1; }},
        {"next TEST differs", kFirst, [](GSDrawingContext& n) { n.TEST.ZTE = 1; }},
        {"next Z mask differs", kFirst, [](GSDrawingContext& n) { n.ZBUF.ZMSK = 1; }},
        {"next texture width differs", kFirst, [](GSDrawingContext& n) { n.TEX0.TBW = 9; }},
        {"next texture base unrelated", {0, 10, kTex, 10, 0, 0, 640, 64, 10, kTex + 7 * 32}, nullptr},
        {"next frame base unrelated", {0, 10, kTex, 10, 0, 0, 640, 64, 13, kTex + 10 * 32}, nullptr},
        {"band starts at row 64", {0, 10, kTex, 10, 0, 64, 640, 128, 10, kTex + 10 * 32}, nullptr},
        {"band ends inside a page row", {0, 10, kTex, 10, 0, 0, 640, 48, 10, kTex + 10 * 32}, nullptr},
        {"one page with the texture inside the target", {0, 10, kTex, 10, 0, 0, 64, 64, 10, kTex + 320}, nullptr, 1},
        {"nothing changed since the draw was queued", kFirst, nullptr, 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.TextureInsideRt = static_cast<u8>(row.texture_inside_rt);
        Queue(row.band, row.change);
        if (!row.dirty)
            hw->m_dirty_regs = 0;
        EXPECT_FALSE(IsBand());
        EXPECT_EQ(hw->m_split_shuffle.pages, 0u);
    }
    // The one-page band is a band when the texture may not live inside the target.
    TearDown();
    SetUp();
    Queue({0, 10, kTex, 10, 0, 0, 64, 64, 10, kTex + 320});
    EXPECT_TRUE(IsBand());
}

TEST_F(SplitShuffle, ThreeBandsAreDrawnAsOne) {
    Queue(kFirst);
    ASSERT_TRUE(IsBand());
    EXPECT_EQ(hw->m_split_shuffle.pages, 10u);
    EXPECT_EQ(hw->m_split_shuffle.rows, 1u);
    EXPECT_EQ(hw->m_split_shuffle.start_fbp, 0u);
    EXPECT_EQ(hw->m_split_shuffle.start_tbp, kTex);
    EXPECT_EQ(hw->m_split_shuffle.width, 10u);
    DropQueuedDraw(*hw);

    // The second band enters at its own bases; the fix puts the first band's back before it is
    // measured, so it continues from there.
    Queue({10, 10, kTex + 320, 10, 0, 0, 640, 64, 20, kTex + 640});
    hw->FixSplitTextureShuffleState();
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBP), 0u);
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.TEX0.TBP0), kTex);
    EXPECT_EQ(hw->m_current_context->fb_offset.m_bp, 0u);
    ASSERT_TRUE(IsBand());
    EXPECT_EQ(hw->m_split_shuffle.pages, 20u);
    EXPECT_EQ(hw->m_split_shuffle.rows, 2u);
    DropQueuedDraw(*hw);

    // The third band is followed by something else: it is the last and covers all three rows.
    Queue({20, 10, kTex + 640, 10, 0, 0, 640, 64, 0x100, 0x3000},
          [](GSDrawingContext& n) { n.TEX1.MMAG = 1; });
    hw->FixSplitTextureShuffleState();
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 640, 192));
    EXPECT_EQ(hw->m_current_context->scissor_rect, GSVector4i(0, 0, 640, 192));
    EXPECT_EQ(Lane(hw->m_vertex_trace.m_max.p, 1), 192.0f);
    EXPECT_EQ(Lane(hw->m_vertex_trace.m_max.t, 0), 640.0f);
    EXPECT_FALSE(IsBand());
}

TEST_F(SplitShuffle, SinglePageColumnOverATargetOfWidthZero) {
    // A 64-wide frame over a target whose width reads 0: rows count for the first band only, and
    // the last band's texture height does not divide by that width.
    Queue({0, 1, kTex, 1, 0, 0, 64, 64, 1, kTex + 32});
    ASSERT_TRUE(IsBand(0, 0x3000));
    EXPECT_EQ(hw->m_split_shuffle.width, 0u);
    EXPECT_EQ(hw->m_split_shuffle.pages, 1u);
    EXPECT_EQ(hw->m_split_shuffle.rows, 1u);
    DropQueuedDraw(*hw);

    Queue({1, 1, kTex + 32, 1, 0, 0, 64, 64, 2, kTex + 64});
    const float max_y = Lane(hw->m_vertex_trace.m_max.p, 1);
    hw->FixSplitTextureShuffleState();
    // One page accumulated: the last-band rewrite does not run.
    EXPECT_EQ(Lane(hw->m_vertex_trace.m_max.p, 1), max_y);
    ASSERT_TRUE(IsBand(0, 0x3000));
    EXPECT_EQ(hw->m_split_shuffle.pages, 2u);
    EXPECT_EQ(hw->m_split_shuffle.rows, 1u);
    DropQueuedDraw(*hw);

    Queue({2, 1, kTex + 64, 1, 0, 0, 64, 64, 0x100, 0x3000}, [](GSDrawingContext& n) { n.TEX1.MMAG = 1; });
    hw->FixSplitTextureShuffleState();
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 0, 64));
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBW), 0u);
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.TEX0.TBW), 0u);
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.TEX0.TH), 6u);
}

}  // namespace
