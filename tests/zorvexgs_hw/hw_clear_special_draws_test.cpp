// Palette-building draws, scaling draws and page-layout queries on queued draws built from GIF
// packets.
#include "tests/zorvexgs_hw/hw_clear_kit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;
using Target = GSTextureCache::Target;

// The queue helpers stop after PrepareClear, so the draw is still pending when a test asks the
// renderer about it. Tests that queue several draws drop each one before sending the next.
class SpecialDrawTest : public ClearTest {
protected:
    // Untextured primitives of one type into a 1-page-wide PSMCT32 buffer at page 0x100.
    void QueuePalette(u32 prim, const std::vector<std::pair<int, int>>& xy) {
        // The scissor spans 64x32 pixels, exactly one PSMCT32 page, and depth is masked, so the
        // draw can write only to the page at 0x100.
        Packet p = Packet().AD({{FRAME_1, Frame(0x100, 1, 0)},
                                {ZBUF_1, Zbuf(0x180, 0, true)},
                                {XYOFFSET_1, 0},
                                {SCISSOR_1, Scissor(0, 63, 0, 31)},
                                {TEST_1, hwtest::TestReg{}.value()},
                                {PRIM, PrimValue(prim)}});
        // Two entries of xy make one sprite, while each entry is a point of its own when prim is
        // 0. Every vertex carries the same colour and Q = 1.0.
        for (auto [x, y] : xy)
            p.AD({{RGBAQ, u64{0x80402010} | (u64{0x3F800000} << 32)},
                  {XYZ2, u64(static_cast<u32>(x) * 16) | (u64(static_cast<u32>(y) * 16) << 16)}});
        Send(p);
        PrepareClear();
    }

    // A textured sprite (UV in texels) from a texture at tbp, tbw, 2^tw x 2^th, into a frame.
    void QueueTextured(u64 frame, u32 tbp, u32 tbw, u32 tw, u32 th, GSVector4i xy, GSVector4i uv, u64 alpha = 0,
                       u32 prim_bits = 0) {
        // The format bits are left at 0, which is PSMCT32. tw and th are base-2 logarithms, so 10
        // and 9 describe a 1024x512 texture.
        const u64 tex0 = u64{tbp} | (u64{tbw} << 14) | (u64{tw} << 26) | (u64{th} << 30) | (u64{1} << 34);
        // Rectangles come in whole pixels and texels and are multiplied by 16 for the fixed-point
        // registers. The 0x100 in PRIM selects UV coordinates instead of ST with Q. The wide
        // scissor keeps it from cutting the sprite.
        Send(Packet().AD({{FRAME_1, frame},
                          {ZBUF_1, Zbuf(0x180, 0, true)},
                          {XYOFFSET_1, 0},
                          {SCISSOR_1, Scissor(0, 2047, 0, 2047)},
                          {TEST_1, hwtest::TestReg{}.value()},
                          {TEX0_1, tex0},
                          {TEX1_1, u64{1} << 5},  // MMAG linear
                          {ALPHA_1, alpha},
                          {PRIM, PrimValue(6, drawtest::kTME | 0x100 | prim_bits)},
                          {UV, u64(static_cast<u32>(uv.x) * 16) | (u64(static_cast<u32>(uv.y) * 16) << 16)},
                          {XYZ2, u64(static_cast<u32>(xy.x) * 16) | (u64(static_cast<u32>(xy.y) * 16) << 16)},
                          {UV, u64(static_cast<u32>(uv.z) * 16) | (u64(static_cast<u32>(uv.w) * 16) << 16)},
                          {XYZ2, u64(static_cast<u32>(xy.z) * 16) | (u64(static_cast<u32>(xy.w) * 16) << 16)}}));
        PrepareClear();
    }

    // A source record that came from target t.
    GSTextureCache::Source* SourceFrom(Target* t, u32 tw, u32 th) {
        // The fixture owns the record, and a new call replaces it, so a pointer from an earlier
        // call must not be used afterwards.
        src_ = hwq::NewSource();
        src_->from_target = t;
        src_->TEX0 = t->TEX0;
        // The base, width and format come from the target, but the texture size has to be the one
        // the draw uses, which can be larger than the target: 1024x512 over 640x448.
        src_->TEX0.TW = tw;
        src_->TEX0.TH = th;
        src_->unscaled_size = t->unscaled_size;
        src_->valid = t->valid;
        return src_.get();
    }

    std::unique_ptr<GSTextureCache::Source> src_;
};

TEST_F(SpecialDrawTest, PaletteDrawsEndOnAPaletteWidth) {
    struct Row {
        const char* name;
        u32 prim;
        std::vector<std::pair<int, int>> xy;
        int result;
    };
    std::vector<std::pair<int, int>> points;
    for (int x = 0; x < 16; x++)
        points.push_back({x, 0});
    const Row rows[] = {
        {"16x1 sprite ending at 16", 6, {{0, 0}, {16, 1}}, 1},
        {"16x1 sprite ending at 20", 6, {{4, 0}, {20, 1}}, 0},
        {"32x1 sprite", 6, {{0, 0}, {32, 1}}, 1},
        {"points up to x = 15 end at 16", 0, points, 1},
        {"4x1 sprite", 6, {{0, 0}, {4, 1}}, 0},
    };
    // What counts is where the draw ends, not how wide it is: the sprite from 4 to 20 is 16 pixels
    // wide and still refused. A point covers its own pixel, so points up to x = 15 end at 16.
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        QueuePalette(c.prim, c.xy);
        EXPECT_EQ(r->PossibleCLUTDraw(), c.result);
        hwq::DropQueuedDraw(*r);
    }
    // A palette draw into a displayed buffer is an ordinary draw.
    r->m_priv_regs->DISPFB1 = 0x100;
    // The same sprite as the first row, which was accepted, so the 0 comes only from the display
    // register naming the frame's page.
    QueuePalette(6, {{0, 0}, {16, 1}});
    EXPECT_EQ(r->PossibleCLUTDraw(), 0);
}

TEST_F(SpecialDrawTest, ScalingDraws) {
    Target* big = MakeTarget(0, 10, 0, 448);
    // Block 0x3000 is past the big target, whose 140 pages end at block 0x1180, so the two do not
    // overlap.
    Target* small = MakeTarget(0x3000, 2, 0, 56);
    ASSERT_TRUE(big && small);
    // An alpha value of 0 selects (Cs - Cs) * As + Cs, plain source colour. The two stretch rows
    // differ only in this value, and it changes the answer from 2 to 0.
    const u64 real_blend = 0 | (1u << 2) | (0u << 4) | (1u << 6);  // (Cs - Cd) * As + Cd
    struct Row {
        const char* name;
        u8 native_scaling;
        u64 frame;
        Target* from;
        u32 tbp, tbw, tw, th;
        GSVector4i xy, uv;
        u64 alpha;
        bool kept_native;
        int result;
    };
    const Row rows[] = {
        {"option off", 0, Frame(0x100, 5, 0), big, 0, 10, 10, 9, {0, 0, 320, 224}, {0, 0, 640, 448}, 0, false, 0},
        {"640x448 shrunk to 320x224", 1, Frame(0x100, 5, 0), big, 0, 10, 10, 9, {0, 0, 320, 224}, {0, 0, 640, 448}, 0,
         false, 1},
        {"shrinking its own frame over itself", 1, Frame(0, 5, 0), big, 0, 10, 10, 9, {0, 0, 320, 224},
         {0, 0, 640, 448}, 0, false, 0},
        {"80 texels stretched to 640, real blend", 1, Frame(0x100, 10, 0), small, 0x3000, 2, 7, 6, {0, 0, 640, 448},
         {0, 0, 80, 56}, real_blend, false, 2},
        {"80 texels stretched to 640, source colour", 1, Frame(0x100, 10, 0), small, 0x3000, 2, 7, 6,
         {0, 0, 640, 448}, {0, 0, 80, 56}, 0, false, 0},
        {"one to one from a target kept native", 1, Frame(0x100, 10, 0), big, 0, 10, 10, 9, {0, 0, 64, 64},
         {0, 0, 64, 64}, 0, true, -1},
    };
    // The targets are shared by all rows, so kept_native is set for each row and put back at its
    // end. Left set, it would carry over into a later row that uses the same target.
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        GSConfig.NativeScaling = c.native_scaling;
        c.from->kept_native = c.kept_native;
        QueueTextured(c.frame, c.tbp, c.tbw, c.tw, c.th, c.xy, c.uv, c.alpha);
        GSTextureCache::Source* src = SourceFrom(c.from, c.tw, c.th);
        EXPECT_EQ(r->IsScalingDraw(src, true), c.result);
        // Without a source the sizes alone decide: a size change is not rescaled.
        if (c.native_scaling != 0) {
            // Every row with the option on gives -1 here, including those that answer 1, 2 or 0
            // with a source, so those answers depend on the source record.
            EXPECT_EQ(r->IsScalingDraw(nullptr, true), -1);
        }
        c.from->kept_native = false;
        hwq::DropQueuedDraw(*r);
    }
}

TEST_F(SpecialDrawTest, PageLayouts) {
    // 140 pages at 10 to a row make 14 rows of 32 lines, which is 448.
    EXPECT_TRUE(GSRendererHW::GetDrawRectForPages(10, 0, 140) == GSVector4i(0, 0, 640, 448));
    EXPECT_TRUE(GSRendererHW::GetDrawRectForPages(0, 2, 3) == GSVector4i(0, 0, 0, 192));
    struct Row {
        int w, h;
        bool single;
    };
    // A 32-bit page is 64x32, and one pixel more in either direction already touches a second
    // page.
    for (const Row& c : {Row{64, 32, true}, Row{65, 32, false}, Row{64, 33, false}}) {
        SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
        Send(ClearPacket(Frame(0, 1, 0), Zbuf(0x100, 0, true), c.w, c.h, 0, 0));
        PrepareClear();
        EXPECT_EQ(r->IsSinglePageDraw(), c.single);
        hwq::DropQueuedDraw(*r);
    }
    // A one-page frame whose next draw uses the same base 10 pages wide.
    Send(ClearPacket(Frame(0x40, 1, 0), Zbuf(0x100, 0, true), 64, 64, 0, 0));
    PrepareClear();
    r->m_environment.CTXT[0].FRAME.FBW = 10;
    r->m_environment.CTXT[0].FRAME.PSM = 2;
    // A copy, which the call fills in. Width and format are taken from the next draw, while the
    // base stays 0x40, shared by both draws.
    GIFRegFRAME f = r->m_draw_regs.FRAME;
    EXPECT_TRUE(r->TryToResolveSinglePageFramebuffer(f, true));
    EXPECT_EQ(static_cast<u32>(f.FBW), 10u);
    EXPECT_EQ(static_cast<u32>(f.PSM), 2u);
    EXPECT_EQ(static_cast<u32>(f.FBP), 0x40u);
}

TEST_F(SpecialDrawTest, NextDrawQueries) {
    Send(ClearPacket(Frame(0x40, 10, 0), Zbuf(0x100, 0, true), 64, 64, 0, 0));
    PrepareClear();
    GSDrawingEnvironment& live = r->m_environment;
    // Blending into the same frame without colour clamping, after a context change.
    r->m_flush_reason = GSState::CONTEXTCHANGE;
    // The packet left the live frame at the queued draw's own, so only blending and clamping have
    // to be set for the next draw to qualify.
    live.PRIM.ABE = 1;
    live.COLCLAMP.CLAMP = 0;
    EXPECT_TRUE(r->NextDrawColClip());
    live.COLCLAMP.CLAMP = 1;
    EXPECT_FALSE(r->NextDrawColClip());
    // Clamping is switched off again so that the flush reason is the only condition that fails in
    // the last check.
    live.COLCLAMP.CLAMP = 0;
    r->m_flush_reason = GSState::VERTEXCOUNT;
    EXPECT_FALSE(r->NextDrawColClip());

    // A page copy goes on when the next draw reads the next block page into the next frame page.
    struct Row {
        u32 next_tbp, next_fbp;
        bool copy;
    };
    r->m_draw_regs.TEX0.TBP0 = 0x1000;
    // A page is 32 blocks, so the next source page after 0x1000 is 0x1020, and the frame goes from
    // page 0x40 to 0x41. The other rows break one half each: the source skips a page, then the
    // frame does.
    for (const Row& c : {Row{0x1020, 0x41, true}, Row{0x1040, 0x41, false}, Row{0x1020, 0x42, false}}) {
        SCOPED_TRACE(testing::Message() << std::hex << c.next_tbp << " " << c.next_fbp);
        live.CTXT[0].TEX0.TBP0 = c.next_tbp;
        live.CTXT[0].FRAME.FBP = c.next_fbp;
        EXPECT_EQ(r->IsPageCopy(), c.copy);
    }
}

TEST_F(SpecialDrawTest, StripsTilingTheirTexture) {
    struct Row {
        const char* name;
        int gap;  // 1/16 texel between one strip's end and the next one's start
        bool tiles;
    };
    // Each strip spans 256 sixteenths, or 16 texels. With a gap of 8 the strips start at 0, 264,
    // 528 and 792, half a texel past the previous end, while a gap of 32 skips two whole texels.
    // Touching strips are refused too, so the query looks for a small gap and not just for full
    // coverage.
    for (const Row& c : {Row{"8/16 texel apart", 8, true}, Row{"two texels apart", 32, false},
                         Row{"touching", 0, false}}) {
        SCOPED_TRACE(c.name);
        Packet p = Packet().AD({{FRAME_1, Frame(0x40, 10, 0)},
                                {ZBUF_1, Zbuf(0x100, 0, true)},
                                {XYOFFSET_1, 0},
                                {SCISSOR_1, Scissor(0, 639, 0, 447)},
                                {TEST_1, hwtest::TestReg{}.value()},
                                {PRIM, PrimValue(6, drawtest::kTME | 0x100)}});
        for (int i = 0; i < 4; i++) {
            // Only the texture coordinates include the gap. On screen the strips always touch, at
            // x = 0, 16, 32 and 48.
            const u32 u0 = static_cast<u32>(i * (256 + c.gap)), x0 = static_cast<u32>(i * 16);
            p.AD({{UV, u64{u0}},
                  {XYZ2, u64{x0 * 16}},
                  {UV, u64{u0 + 256} | (u64{64 * 16} << 16)},
                  {XYZ2, u64{(x0 + 16) * 16} | (u64{64 * 16} << 16)}});
        }
        Send(p);
        PrepareClear();
        EXPECT_EQ(r->TextureCoversWithoutGapsNotEqual(), c.tiles);
        hwq::DropQueuedDraw(*r);
    }
}

}  // namespace
