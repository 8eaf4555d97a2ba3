// Cut-down generated scenes (scene_generator.h, tools/zorvex_scene_shrink.py --sw) that the software
// renderer alone drew differently from the CPU rasterizer: frames whose every colour bit is masked
// (the solid fill stored through a mask that left a 24-bit frame's top byte, or a 16-bit frame's
// unused bits, open) and sprites whose depth buffer runs onto their own frame's pages (the solid fill
// put all depth words down before all colour words, where the GS's row order lets later rows'
// depth land over earlier rows' colour; and where a pixel's depth lies in its own frame word, the
// scanline's four-pixel groups wrote that depth before the frame word they had read ahead of it).
// Each is replayed by kivo_zorvex_replay --check on the software renderer and on the hardware
// renderer at internal resolution 1 and 2 against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace generatedsw {
namespace {

using namespace scenegen;

// Each row gives the hardware renderer's options; one capture is replayed at internal resolutions
// 1 and 2.
using SwRow = generatedrows::Row;

class GeneratedSoftware : public ::testing::TestWithParam<SwRow> {};

TEST_P(GeneratedSoftware, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const SwRow& row = GetParam();
    const std::string options = generatedrows::OptionsOf(row);
    generatedrows::ExpectRowMatches(row, std::string("sw_") + row.name, {{"1", options}, {"2", options}});
}

const SwRow kRows[] = {
    // A textured sprite into a PSMCT24 frame with FBMSK 0x00FFFFFF (no colour bit written) and a
    // PSMZ16S depth write: only depth changes; the frame words' top byte stays as memory had it.
    {"TexturedSpriteIntoAFullyMaskedPsmct24Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2169831457);
         b.shown = {0, 10, CT24, 640, 256};
         b.Regs({{FRAME_1, 0xFFFFFF010A0000}, {ZBUF_1, 0xA000057}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x3900000082}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000080B2}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x200134059940BF40}, {CLAMP_1, 0x8C1204801B}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x26FE5273, 0, 29, 468, 104, 0xBF85}, {0x26FE5273, 64, 59, 532, 134, 0xBF85}});
         b.Vsync();
     }},
    // The same with a solid sprite: a PSMCT24 frame at page 211 masked 0x00FFFFFF and a PSMZ16 depth
    // write at page 414.
    {"SolidSpriteIntoAFullyMaskedPsmct24Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {211, 4, CT24, 256, 64};
         b.Regs({{FRAME_1, 0xFFFFFF010400D3}, {ZBUF_1, 0x200019E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xDB00000002}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x3E0FFC6E, 0, 0, 218, 1, 0x499C}, {0x3E0FFC6E, 3, 34, 221, 35, 0x499C}});
         b.Vsync();
     }},
    // A PSMCT24 frame masked 0xBFFFFFFF: bit 30 is open in the mask but lies in the byte a 24-bit
    // frame never writes, so nothing of the frame changes (PSMZ24 depth at page 12 is written).
    {"Psmct24FrameOpenOnlyInItsTopByte", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT24, 256, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF01080179}, {ZBUF_1, 0x100000C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xBFFFFFFF01080179}});
         b.Prim(0x6, {{0x5EB574C8, 0, 0, 265, 14, 0x6D4E7B}, {0x5EB574C8, 12, 35, 277, 49, 0x6D4E7B}});
         b.Vsync();
     }},
    // A PSMCT16 frame masked 0xF3FFFFFF: bits 26 and 27 are alpha bits a 16-bit pixel drops (it keeps
    // bit 31 alone), so no bit of the frame is written; PSMZ32 depth at page 64 is.
    {"Psmct16FrameOpenOnlyInDroppedBits", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT16, 256, 160};
         b.Regs({{FRAME_1, 0xFFFFFFFF02040000}, {ZBUF_1, 0x40}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xF3FFFFFF02040000}});
         b.Prim(0x6, {{0x3BCD731E, 0, 0, 0, 130, 0x9DC306}, {0x3BCD731E, 236, 17, 236, 147, 0x9DC306}});
         b.Vsync();
     }},
    // A textured sprite into a PSMCT16S frame masked 0xFFFFFFFE (bit 0 is below red's five bits) with a
    // PSMZ32 depth write at page 325.
    {"TexturedSpriteIntoAPsmct16sFrameOpenOnlyInDroppedBits", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF0A0A0000}, {ZBUF_1, 0x145}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFFFFFFFE0A0A0000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5D4204620}, {CLAMP_1, 0x1202C05801B}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x4E23AB17, 0, 5, 418, 4, 0x764038}, {0x4E23AB17, 32, 129, 450, 128, 0x764038}});
         b.Vsync();
     }},
    // A flat sprite over a 640 x 224 PSMCT32 frame at page 0 with PSMZ32 depth at page 461 (ZTST
    // ALWAYS): the depth rows from 160 on run past page 511 onto the frame's first 19 pages, and being
    // drawn after the frame's first rows they hold depth words there, not the sprite's colour.
    {"DepthRowsWrappingOntoTheFrameComeLast", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 224};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x1CD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x381D92B4, 0, 0, 0, 0, 0xA395B4}, {0x381D92B4, 0, 0, 640, 224, 0xA395B4}});
         b.Vsync();
     }},
    // A PSMCT16S frame one page wide at page 375 and PSMZ24 depth at page 374: the sprite's depth rows
    // 32-34 fall on the frame's page, after the frame rows there were drawn.
    {"DepthOnThePageBeforeASixteenBitFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {374, 1, CT16, 64, 160};
         b.Regs({{FRAME_1, 0xA010177}, {ZBUF_1, 0x1000176}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x78FD8F72, 0, 0, 0, 0, 0xAD7839}, {0x78FD8F72, 0, 0, 64, 35, 0xAD7839}});
         b.Vsync();
     }},
    // A 256 x 256 sprite into a PSMCT32 frame at page 8 with PSMZ16 depth at page 507: the depth rows
    // from 192 on wrap onto the frame's pages 8-10, their halves over the frame's first rows.
    {"Psmz16RowsWrappingOntoAPsmct32Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT16S, 256, 160};
         b.Regs({{FRAME_1, 0x40008}, {ZBUF_1, 0x20001FB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x5BA1497D, 0, 0, 0, 0, 0xE337}, {0x5BA1497D, 0, 0, 256, 256, 0xE337}});
         b.Vsync();
     }},
    // A solid sprite into a PSMCT32 frame at page 0 masked 0xFBFFFFFF (bit 26 alone written) with
    // PSMZ16 depth at page 10: from row 32 on a pixel's frame word holds its own depth halfword and a
    // neighbour's. Each pixel's frame goes down before its depth, so both halfwords end as depth.
    {"MaskedFrameWordHoldingThePixelsOwnDepth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0000}, {ZBUF_1, 0x200000A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFBFFFFFF000A0000}});
         b.Prim(0x6, {{0x118857, 0, 0, 446, 9, 0x990}, {0x118857, 184, 247, 630, 256, 0x990}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(Rows, GeneratedSoftware, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SwRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace generatedsw
