// Per-title fixes that move a draw elsewhere in its frame, drawn whole on lavapipe against the
// program's CPU rasterizer: the fix changes where the renderer keys the draw, never what lands in
// GS memory.
#include "bridge/Bridge.h"
#include "tests/zorvexgs_hw/hw_memory_kit.h"

namespace {

using namespace hwmem;

constexpr u32 kZ24 = 0x31;

using FixPictures = PictureTest;

// A depth buffer drawn as a Z24 frame from a Z24 texture with depth writes off: the fix keys the
// draw half the frame's width further on in pages and moves the sprite back by as many pixels,
// which addresses the same words of GS memory.
TEST_F(FixPictures, DepthHalfShiftDrawsWhereTheUnshiftedSpriteDraws) {
    zorvexgs::bridge::ApplyOptions(GSConfig, "skip_count=GSC_DepthHalfShift");
    r_->UpdateRenderFixes();
    ASSERT_NE(r_->m_skip_count_fix, nullptr);

    constexpr u32 kFbp = 0x20, kFbw = 10, kTexBp = 0x2000;
    const struct {
        const char* name;
        float x0, y0, x1, y1;
    } rows[] = {
        {"inside the first row of pages", 328, 4, 360, 28},
        {"across two rows of pages", 384, 20, 424, 52},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::vector<Packet> o;
        o.push_back(Upload(kFbp * 32, kFbw, kZ24, static_cast<int>(kFbw) * 64, 64,
                           RandomBytes(static_cast<size_t>(kFbw) * 64 * 64 * 4, 3)));
        o.push_back(Upload(kTexBp, 1, kZ24, 64, 64, RandomBytes(64 * 64 * 4, 4)));
        o.push_back(Packet().AD({{FRAME_1, Frame(kFbp, kFbw, kZ24)},
                                 {ZBUF_1, hwpic::Zbuf(0x180, kZ24, true)},
                                 {XYOFFSET_1, 0},
                                 {SCISSOR_1, Scissor(0, kFbw * 64 - 1, 0, 63)},
                                 {TEST_1, u64{1} << 16 | u64{1} << 17},
                                 {ALPHA_1, 0},
                                 {TEX0_1, Tex0(kTexBp, 1, kZ24, 6, 6)},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {TEX1_1, 0},
                                 {PRIM, PrimValue(6, kTME | kFST)},
                                 {RGBAQ, Rgbaq(0x80808080)},
                                 {UV, Uv(0, 0)},
                                 {XYZ2, Xyz(row.x0, row.y0)},
                                 {UV, Uv(row.x1 - row.x0, row.y1 - row.y0)},
                                 {XYZ2, Xyz(row.x1, row.y1)}}));
        EXPECT_EQ(Compare(o), "");
        EXPECT_EQ(static_cast<u32>(r_->m_draw_regs.FRAME.FBP), kFbp + kFbw / 2);
    }
}

}  // namespace
