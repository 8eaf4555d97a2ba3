// The memory-clear phase between the draw entry and the texture source: awkward clears reshaped,
// zero clears settled in GS memory and ended, everything else left to be drawn; and the clears that
// span several draws or both buffers.
#include "tests/zorvexgs_hw/hw_clear_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;

// Reads the four bytes starting at R as one word, so R lands in the low byte and the result
// compares directly with the packed colours given to ClearPacket. 0x80000000, for example, is zero
// colour with alpha 0x80.
u32 Colour(const GSVertex& v) {
    u32 c;
    std::memcpy(&c, &v.R, 4);
    return c;
}

// A queued draw is judged together with the draw after it. m_draw_regs holds the registers of the
// queued draw, while the live environment stands for the next one, so the tests edit the live
// context instead of sending a second packet.
class ClearPhaseTest : public ClearTest {
protected:
    // Returns a reference, so writes take effect in the renderer. They have to come after Send,
    // because the FRAME_1 write in a packet would replace them.
    GSDrawingContext& Live(int i = 0) { return r->m_environment.CTXT[i]; }
    // Copies the whole of GS memory, so comparing two snapshots also catches a stray write outside
    // the cleared area.
    std::vector<u8> Memory() const {
        return std::vector<u8>(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
    }
};

TEST_F(ClearPhaseTest, TallNarrowClearIsRedrawnAtTheNextContextsWidth) {
    Send(ClearPacket(Frame(0x40, 1, 0), Zbuf(0x100, 0, true), 64, 2048, 0x11111111, 0));
    EnterClearPhase();
    // Asserted and not just expected, because the reshaping checked below has no meaning if the
    // draw was not classed as a constant write.
    ASSERT_EQ(r->m_entry.constant_write_class, 1);
    Live().FRAME.FBW = 8;  // the next draw of this context sees the buffer 8 pages wide
    r->DrawMemoryClears();
    EXPECT_EQ(static_cast<u32>(r->m_draw_regs.FRAME.FBW), 8u);
    EXPECT_EQ(static_cast<u32>(r->m_draw_regs.FRAME.FBP), 0x40u);
    const GSVertex* v = Vertices();
    EXPECT_EQ(v[0].X, 0);
    EXPECT_EQ(v[0].Y, 0);
    // 2048 / 32 page rows spread over 8 pages: 8 rows of 8 pages.
    EXPECT_EQ(v[1].X, 8 * 64 * 16);
    EXPECT_EQ(v[1].Y, 8 * 32 * 16);
    EXPECT_TRUE(r->m_draw_rect == GSVector4i(0, 0, 512, 256));
}

// A page holds 64x32 pixels at 32 bits but 64x64 at 16 bits, so the same bytes need twice as many
// 16-bit pixels. The 64x64 clear covers two pages, and so do both accepted results, 64x128 and
// 128x64.
TEST_F(ClearPhaseTest, ThirtyTwoBitClearOfSixteenBitDataBecomesASixteenBitClear) {
    struct Row {
        const char* name;
        u32 next_fbw, next_fbp;
        GSVector4i rect;
        u32 fbw;
    };
    const Row rows[] = {
        {"same next width: double height", 10, 0x80, GSVector4i(0, 0, 64, 128), 10},
        // (at the same base the tall-narrow rule would first redraw it at the next width)
        {"next width twice elsewhere: double width", 20, 0x100, GSVector4i(0, 0, 128, 64), 20},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        // 0x80008000 is two 16-bit pixels of 0x8000 side by side, each with its alpha bit set and
        // zero colour. As one 32-bit vertex colour that is 0x80000000, and TA1 = 0x80 is the alpha
        // a set bit expands to.
        Send(ClearPacket(Frame(0x80, 10, 0), Zbuf(0x100, 0, true), 64, 64, 0x80008000, 0));
        EnterClearPhase();
        Live().FRAME.FBW = c.next_fbw;
        Live().FRAME.FBP = c.next_fbp;
        r->DrawMemoryClears();
        EXPECT_EQ(static_cast<u32>(r->m_draw_regs.FRAME.PSM), 2u);
        EXPECT_EQ(static_cast<u32>(r->m_draw_regs.FRAME.FBW), c.fbw);
        EXPECT_TRUE(r->m_draw_rect == c.rect) << r->m_draw_rect.z << "x" << r->m_draw_rect.w;
        EXPECT_EQ(Colour(Vertices()[1]), 0x80000000u);
        EXPECT_EQ(static_cast<u32>(r->m_draw_regs.TEXA.TA1), 0x80u);
        hwq::DropQueuedDraw(*r);
        Live().FRAME.FBW = 10;
    }
}

TEST_F(ClearPhaseTest, ZeroClearsOfWholePageRowsEndInMemory) {
    struct Row {
        int h;
        bool ends;
    };
    // One row short of whole pages still counts as whole rows; two rows short does not.
    const Row rows[] = {{448, true}, {447, true}, {446, false}};
    // A page row is 32 lines, so 448 is exactly 14 rows. 447 and 446 both reach into the last row,
    // and only the first is accepted as filling it.
    for (const Row& c : rows) {
        SCOPED_TRACE(testing::Message() << "height " << c.h);
        FillMemory(3);
        Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, true), 640, c.h, 0, 0));
        EnterClearPhase();
        // Taken after EnterClearPhase, so the comparison covers only what DrawMemoryClears itself
        // writes.
        const std::vector<u8> before = Memory();
        EXPECT_EQ(r->DrawMemoryClears(), c.ends);
        const u32 last_row = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(639, c.h - 1, 0, 10)];
        if (c.ends)
            EXPECT_EQ(last_row, 0u);
        else
            EXPECT_TRUE(Memory() == before);
        hwq::DropQueuedDraw(*r);
    }
}

TEST_F(ClearPhaseTest, OnlyZeroClearsLeaveTheDrawingRoad) {
    // Zero colour and zero depth, no target: both settled, the draw ends with two clear records.
    FillMemory(4);
    // Emptied first so that the count of two below belongs to this draw alone: one record for
    // colour and one for depth.
    r->m_transfer_list.clear();
    Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, false), 640, 448, 0, 0));
    EnterClearPhase();
    EXPECT_TRUE(r->DrawMemoryClears());
    EXPECT_EQ(r->m_transfer_list.size(), 2u);
    // Depth page 0x100 is block 0x2000, at 32 blocks to a page, and it is addressed with the Z
    // pixel layout, not the colour one.
    EXPECT_EQ(r->m_local_mem.vm32[GSLocalMemory::PixelAddress32Z(100, 100, 0x2000, 10)], 0u);
    hwq::DropQueuedDraw(*r);

    // A colour of 0x00FF0000 is written into memory and still drawn.
    FillMemory(5);
    Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, false), 640, 448, 0x00FF0000, 0));
    EnterClearPhase();
    // The two halves part here: the zero depth is settled, so no_ds is set, while the colour keeps
    // the draw alive and no_rt stays clear.
    EXPECT_FALSE(r->DrawMemoryClears());
    EXPECT_FALSE(r->m_entry.no_rt);
    EXPECT_TRUE(r->m_entry.no_ds);
    EXPECT_EQ(r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(100, 100, 0, 10)], 0x00FF0000u);
    hwq::DropQueuedDraw(*r);

    // A target the clear does not cover keeps the clear on the drawing road, memory untouched.
    FillMemory(6);
    // The target is 896 lines tall and the clear covers 448, so half of its contents would survive
    // the clear.
    ASSERT_NE(MakeTarget(0, 10, 0, 896), nullptr);
    Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, true), 640, 448, 0, 0));
    EnterClearPhase();
    const std::vector<u8> before = Memory();
    EXPECT_FALSE(r->DrawMemoryClears());
    EXPECT_FALSE(r->m_entry.no_rt);
    EXPECT_TRUE(Memory() == before);
}

TEST_F(ClearPhaseTest, ClearsTheNextDrawLeavesReachMemoryWhileStillDrawn) {
    struct Row {
        const char* name;
        u32 next_fbp;
        bool written;
    };
    const Row rows[] = {{"next draw elsewhere", 0x180, true}, {"next draw in the same frame", 0, false}};
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        FillMemory(8);
        r->m_transfer_list.clear();
        Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, true), 640, 448, 0x00123456, 0));
        EnterClearPhase();
        Live().FRAME.FBP = c.next_fbp;
        // Samples one pixel well inside the clear. Its old value is kept because the second row
        // expects it to be unchanged.
        const u32 before = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(320, 200, 0, 10)];
        EXPECT_FALSE(r->DrawMemoryClears());
        EXPECT_FALSE(r->m_entry.no_rt);
        const u32 now = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(320, 200, 0, 10)];
        EXPECT_EQ(now, c.written ? 0x00123456u : before);
        // Not committed: no transfer is recorded for it.
        EXPECT_TRUE(r->m_transfer_list.empty());
        hwq::DropQueuedDraw(*r);
    }
}

TEST_F(ClearPhaseTest, SplitClearPageCountsWrapAndStartOnlyOnTallDraws) {
    // 16 pages from block 0x3F00 run past the end of memory to block 0x00FF.
    Send(ClearPacket(Frame(0x1F8, 1, 0), Zbuf(0x100, 0, true), 64, 512, 0, 0));
    PrepareClear();
    u32 pages = 0;
    r->CheckNextDrawForSplitClear(r->m_draw_rect, &pages);
    EXPECT_EQ(pages, 16u);
    hwq::DropQueuedDraw(*r);

    struct Row {
        int h;
        bool starts;
    };
    // Both heights touch the same 32 pages, so the rows differ only in the height limit. Those 32
    // pages (0x20) also make the next frame at 0x40 begin exactly where this strip ends.
    for (const Row& c : {Row{1023, false}, Row{1024, true}}) {
        SCOPED_TRACE(testing::Message() << "height " << c.h);
        Send(ClearPacket(Frame(0x20, 1, 0), Zbuf(0x100, 0, true), 64, c.h, 0, 0));
        PrepareClear();
        Live().FRAME.FBP = 0x40;
        // The frame was changed directly and not by a packet, so its dirty bit is set by hand.
        r->m_dirty_regs |= 1u << DIRTY_REG_FRAME;
        EXPECT_EQ(r->IsStartingSplitClear(), c.starts);
        // A started clear leaves its page count behind, which would make the next row look like a
        // clear already in progress.
        r->m_split_page_count = 0;
        hwq::DropQueuedDraw(*r);
    }
}

TEST_F(ClearPhaseTest, SplitClearOfThreeStripsBecomesOneSpriteOverAllPages) {
    const u32 fbp[3] = {0x20, 0x40, 0x60};
    for (int i = 0; i < 3; i++) {
        Send(ClearPacket(Frame(fbp[i], 1, 0), Zbuf(0x100, 0, true), 64, 1024, 0x00332211, 0));
        PrepareClear();
        // Each strip is 1024 / 32 = 32 pages, so adding 0x20 names the page right after it. The
        // chain runs 0x20, 0x40, 0x60 and announces 0x80, the frame of the fourth draw.
        Live().FRAME.FBP = fbp[i] + 0x20;
        r->m_dirty_regs |= 1u << DIRTY_REG_FRAME;
        if (i == 0)
            ASSERT_TRUE(r->IsStartingSplitClear());
        else
            ASSERT_TRUE(r->ContinueSplitClear());
        // Only the queued draw is dropped. The collected pages stay in the renderer and add up to
        // 3 * 32 = 96.
        hwq::DropQueuedDraw(*r);
    }
    EXPECT_EQ(r->m_split_page_count, 96u);
    // The fourth draw samples a texture: no clear, so the collected one is drawn through it.
    Send(ClearPacket(Frame(0x80, 1, 0), Zbuf(0x100, 0, true), 64, 64, 0x80808080, 0, drawtest::kTME));
    PrepareClear();
    EXPECT_FALSE(r->ContinueSplitClear());
    r->FinishSplitClear();
    EXPECT_EQ(r->m_split_page_count, 0u);
    EXPECT_EQ(static_cast<u32>(r->m_draw_regs.FRAME.FBP), 0x20u);
    const GSVector4i rect = r->m_draw_rect;
    const int w = static_cast<int>(r->m_draw_regs.FRAME.FBW);
    EXPECT_EQ(rect.x, 0);
    EXPECT_EQ(rect.y, 0);
    EXPECT_EQ(rect.z, std::max(w, 1) * 64);
    // The shape is left open and only the area is fixed: 64x3072 and 512x384 both cover 96 pages.
    // A buffer width of 0 counts as one page in the check above.
    EXPECT_EQ((rect.z / 64) * (rect.w / 32), 96);
    EXPECT_EQ(Colour(Vertices()[0]), 0x80808080u);
}

TEST_F(ClearPhaseTest, StripedDoubleClearNeedsStripesOfAWholePage) {
    struct Row {
        int step;
        bool detected;
    };
    // With step 64 the stripes fill page columns 0, 2, 4 and 6. Depth starts one page after
    // colour, so its stripes fall into columns 1, 3, 5 and 7, and together they leave no gap.
    // Stripes of 32 pixels cover only half a page each, so the buffers cannot interlock like this.
    for (const Row& c : {Row{64, true}, Row{32, false}}) {
        SCOPED_TRACE(testing::Message() << "step " << c.step);
        Packet p = Packet().AD({{FRAME_1, Frame(0, 10, 0)},
                                {ZBUF_1, Zbuf(1, 0, false)},
                                {XYOFFSET_1, 0},
                                {SCISSOR_1, Scissor(0, 639, 0, 63)},
                                {TEST_1, hwtest::TestReg{}.value()},
                                {PRIM, PrimValue(6)}});
        for (int x = 0; x + c.step <= 512; x += 2 * c.step) {
            // Colour and depth are both zero. The upper half of RGBAQ is Q = 1.0, and the second
            // corner puts y = 64 into bits 16 to 31.
            p.AD({{RGBAQ, u64{0x3F800000} << 32},
                  {XYZ2, u64(static_cast<u32>(x) * 16)},
                  {RGBAQ, u64{0x3F800000} << 32},
                  {XYZ2, u64(static_cast<u32>(x + c.step) * 16) | (u64{64 * 16} << 16)}});
        }
        Send(p);
        PrepareClear();
        const GSVector4i before = r->m_draw_rect;
        bool colour_dropped = false, depth_dropped = false;
        EXPECT_EQ(r->DetectStripedDoubleClear(colour_dropped, depth_dropped), c.detected);
        if (c.detected) {
            EXPECT_TRUE(depth_dropped);
            EXPECT_FALSE(colour_dropped);
            EXPECT_TRUE(r->m_draw_regs.ZBUF.ZMSK);
            // The last stripe ends at 384 + 64 = 448, and one more page takes in the last depth
            // column, up to 512.
            EXPECT_EQ(r->m_draw_rect.z, before.z + 64);
        } else {
            // A refusal must leave the draw as it was, since it goes on as an ordinary clear.
            EXPECT_TRUE(r->m_draw_rect == before);
            EXPECT_FALSE(r->m_draw_regs.ZBUF.ZMSK);
        }
        hwq::DropQueuedDraw(*r);
    }
}

TEST_F(ClearPhaseTest, DoubleHalfClears) {
    struct Row {
        const char* name;
        u32 fbw, zbp;
        int w, h;
        bool detected;
        GSVector4i rect;
    };
    const Row rows[] = {
        {"upper half extended downwards", 10, 70, 640, 224, true, GSVector4i(0, 0, 640, 448)},
        {"taller than 300 lines", 10, 100, 640, 320, false, GSVector4i(0, 0, 640, 320)},
        // Width 0 leaves nothing to divide the page distance by: an ordinary clear.
        {"buffer width 0", 0, 1, 64, 32, false, GSVector4i(0, 0, 64, 32)},
    };
    // In the first row 224 lines are 7 page rows of 10 pages, so depth at page 70 starts exactly
    // where the colour half ends, and one 448-line clear covers both. The second row lines up the
    // same way (10 rows, page 100), so only its height rules it out.
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        Send(ClearPacket(Frame(0, c.fbw, 0), Zbuf(c.zbp, 0, false), c.w, c.h, 0, 0));
        PrepareClear();
        Live(1).FRAME.FBW = 4;
        bool colour_dropped = false, depth_dropped = false;
        EXPECT_EQ(r->DetectDoubleHalfClear(colour_dropped, depth_dropped), c.detected);
        EXPECT_TRUE(r->m_draw_rect == c.rect) << r->m_draw_rect.z << "x" << r->m_draw_rect.w;
        EXPECT_EQ(depth_dropped, c.detected);
        EXPECT_FALSE(colour_dropped);
        // Colour is the first half in memory, so the base stays and the rectangle only grows
        // downwards.
        EXPECT_EQ(static_cast<u32>(r->m_draw_regs.FRAME.FBP), 0u);
        // Once the colour clear covers the depth half, depth writes are masked so the same pages
        // are not cleared twice.
        EXPECT_EQ(r->m_draw_regs.ZBUF.ZMSK != 0, c.detected);
        hwq::DropQueuedDraw(*r);
    }
}

}  // namespace
