// Draws whose colour and depth buffers lie on the same GS memory pages, so that a pixel's depth test
// or blend reads a word that the same draw writes at another pixel, rows away: the GS's pixel order
// decides what is read and which word survives. The software renderer's workers own interleaved
// bands of rows; split over them, such a draw came out differently from run to run, while one
// worker drew it right. Each scene is replayed on the software renderer several times with its
// default workers and with four, against the program's CPU rasterizer. (The hardware renderer does
// not follow the pixel order through such memory and is not replayed here.)
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace swthreadsreplay {
namespace {

using namespace scenegen;

using Row = generatedrows::Row;

class SharedPageDraws : public ::testing::TestWithParam<Row> {};

// A run that splits the draw wrongly differs only now and then: each worker count is replayed a few
// times.
TEST_P(SharedPageDraws, EveryRunOnWorkersDrawsWhatTheCpuRasterizerDraws) {
    const std::filesystem::path capture =
        generatedrows::WriteRow(GetParam(), std::string("sw_threads_") + GetParam().name);
    for (int i = 0; i < 5; i++)
        replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    for (int i = 0; i < 3; i++)
        replaycheck::ExpectReplayMatches(capture, "--renderer sw --threads 4");
}

const Row kRows[] = {
    // Seed 196 cut down: a 320-wide PSMCT32 sprite over a PSMZ32 buffer read-only tested GEQUAL,
    // whose pages wrap past the end of memory onto the frame's, two page rows below.
    {"FrameWrittenWhereItsDepthIsTested",
     [](Builder& b) {
         b.shown = {0, 5, CT32, 320, 256};
         b.Regs({{FRAME_1, 0x50000}, {ZBUF_1, 0x1000001F8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000013F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x3A84713, 0, 0, 171, 44, 0x6AAA75}, {0x3A84713, 148, 75, 319, 119, 0x6AAA75}});
         b.Vsync();
     }},
    // Seed 114 cut down: the same with a 832-wide frame 17 pages above its depth buffer, drawn
    // through an offset.
    {"FrameAboveItsTestedDepthThroughAnOffset",
     [](Builder& b) {
         b.shown = {306, 13, CT32, 832, 96};
         b.Regs({{FRAME_1, 0xD0132}, {ZBUF_1, 0x1000121}, {XYOFFSET_1, 0x7D0000006600}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x3931DE5A, 0, 0, 1632, 2033, 0x611A48}, {0x3931DE5A, 264, 63, 1896, 2096, 0x611A48}});
         b.Vsync();
     }},
    // Seed 391 cut down: a blended PSMCT16S sprite whose PSMZ32 buffer at page 0, tested GREATER,
    // reaches up into its frame's pages at 30.
    {"BlendedHalfWordFrameOverItsTestedDepth",
     [](Builder& b) {
         b.shown = {0, 15, CT32, 960, 96};
         b.Regs({{FRAME_1, 0xA0F001E}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x58000001AB0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080B7}});
         b.Prim(0x46, {{0x146CC5D0, 0, 0, 247, 36, 0x2338F7}, {0x146CC5D0, 137, 39, 384, 75, 0x2338F7}});
         b.Vsync();
     }},
    // Depth written, not tested, two page rows into a blended frame: the blend reads words that the
    // draw's depth writes in rows above it overwrite.
    {"DepthWrittenWhereItsFrameIsBlended",
     [](Builder& b) {
         b.shown = {0, 5, CT32, 320, 256};
         b.Upload(0x0, 5, CT32, 0, 0, 320, 256, 77);
         b.Regs({{FRAME_1, 0x50000}, {ZBUF_1, 0xA}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000013F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x60A05010, 0, 0, 16, 8, 0x123456}, {0x60A05010, 0, 0, 300, 200, 0x123456}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(Rows, SharedPageDraws, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace swthreadsreplay
