// Frames stepped inside an older buffer (FRAME.FBP or FRAME.FBW moved on by one between draws), cut
// down from generated seeds (scene_generator.h) and replayed by kivo_zorvex_replay --check on the
// software renderer and on the hardware renderer at internal resolution 1 and 2, with
// texture_inside_rt 0 and 1, against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

#include <string>

namespace generatedframesteps {
namespace {

using namespace scenegen;

// Every row is replayed with texture_inside_rt 0 and 1.
using StepRow = generatedrows::Row;

class FrameSteps : public generatedrows::ScaledRows {};

TEST_P(FrameSteps, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    generatedrows::ExpectScaledRowMatches(GetParam(), "framestep_",
                                          {"blending=2;texture_inside_rt=0", "blending=2;texture_inside_rt=1"});
}

// A frame one page on inside a buffer of its width: the buffer's pixel (x, y) is the older one's
// (x + one page width, y), but the new buffer's last page column is the older one's first column
// one row of pages down. A draw reaching that column cannot go into the older buffer's target moved
// by one page; what the draw's right edge reaches decides, not how wide it is.
const StepRow kOnePageOn[] = {
    // A PSMCT32 sprite at FBP 0, then one at FBP 1 from x 509 to 640: 131 pixels wide, far less
    // than the nine page columns left, but its last 64 columns lie over the first sprite's pages.
    {"SpriteIntoTheLastPageColumn",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 224};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x10000000B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x2600000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x800000807B}});
         b.Prim(0x6, {{0x3BBE40E3, 0, 0, 4, 154, 0x7032}, {0x3BBE40E3, 100, 61, 104, 215, 0x7032}});
         b.Regs({{FRAME_1, 0xA0001}});
         b.Prim(0x6, {{0x71307354, 0, 0, 509, 136, 0xE0E8}, {0x71307354, 131, 55, 640, 191, 0xE0E8}});
         b.Vsync();
     }},
    // A PSMCT24 buffer four pages wide at page 401 textured, then a ten-pixel blended sprite at
    // x 192 of the buffer at page 402: inside the last page column only.
    {"NarrowSpriteInTheLastPageColumnOfA24BitBuffer",
     [](Builder& b) {
         b.shown = {0, 5, CT16, 320, 256};
         b.Regs({{FRAME_1, 0x1040191}, {ZBUF_1, 0x10000018F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000000F3}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x624214000}, {CLAMP_1, 0x3A073000008}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0xE351206, 471, 102, 0, 17, 0x632E0C}, {0xE351206, 562, 206, 91, 121, 0x632E0C}});
         b.Regs({{FRAME_1, 0x1040192}});
         b.Prim(0x46, {{0x3E2CF5B9, 0, 0, 192, 45, 0xD3F1F6}, {0x3E2CF5B9, 10, 97, 202, 142, 0xD3F1F6}});
         b.Vsync();
     }},
    // The older buffer is only the shown one (a target made for the display at the first vsync);
    // the sprite at FBP 1 starts left of x 0, so its x wraps and it covers x 160 to the scissor's
    // right edge at 768: the whole last page column.
    {"WrappedSpriteAfterTheShownBufferOnly",
     [](Builder& b) {
         b.shown = {0, 12, CT32, 768, 192};
         b.Regs({{FRAME_1, 0xC0000}, {ZBUF_1, 0x1000001E9}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF000002FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000000D3}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xC0001}});
         b.Prim(0x46, {{0x2A4DC64B, 0, 0, -3, 8, 0xBC12}, {0x2A4DC64B, 163, 148, 160, 156, 0xBC12}});
         b.Vsync();
     }},
    // PSMCT16 through the window offset, under the destination alpha test and blending: the second
    // sprite ends at the buffer's right edge.
    {"OffsetSixteenBitSpriteToTheRightEdge",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 128};
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0x100000159}, {XYOFFSET_1, 0x7C0000006C00}, {SCISSOR_1, 0x7F0000027F0000},
                {TEST_1, 0x31557}, {ALPHA_1, 0x220000009A}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x78A7768D, 0, 0, 1728, 1984, 0x6E5C}, {0x78A7768D, 22, 127, 1750, 2111, 0x6E5C}});
         b.Regs({{FRAME_1, 0x20A0001}});
         b.Regs({{ALPHA_1, 0x220000001A}});
         b.Prim(0x46, {{0x2308223F, 0, 0, 2161, 1998, 0x9148}, {0x2308223F, 155, 55, 2316, 2053, 0x9148}});
         b.Vsync();
     }},
    // The shown PSMCT16S buffer at page 0, eight pages wide, then two sprites into one nine pages
    // wide at page 1, the second down to row 213. The older target takes the draw page by page; its
    // texture ends at row 224, so of pages 25 and 26 (rows 128 to 191 of the new buffer, rows 192
    // to 255 of the older one) only the upper rows fit in it. Those must still come over: the older
    // target's drawn area, spanning its pieces, reaches them, and it is written back last.
    {"WiderBufferOnePageOnOverPagesPastTheShownTarget",
     [](Builder& b) {
         b.shown = {0, 8, CT16S, 512, 224};
         b.Regs({{FRAME_1, 0xA080000}, {ZBUF_1, 0x100000016}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000001FF0000},
                {TEST_1, 0x33995}, {ALPHA_1, 0x7A00000086}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x81000000C9}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xA090001}});
         b.Prim(0x6, {{0x5FDBF2DA, 0, 0, 29, 185, 0xAB7F}, {0x5FDBF2DA, 39, 28, 68, 213, 0xAB7F}});
         b.Prim(0x6, {{0x389D4BE2, 0, 0, 435, 64, 0x3AF8}, {0x389D4BE2, 73, 149, 508, 213, 0x3AF8}});
         b.Vsync();
     }},
    // A PSMCT16S sprite into the buffer at page 1, then a move into a buffer at page 504 whose
    // destination columns start past the end of memory: all its rows land on pages 0 to 3, under
    // that target. Then a blended sprite into the buffer at page 0 goes into the older target too,
    // which writes back from row 0; the move's pages must have reached it first.
    {"MoveWhollyPastTheEndOntoAnOlderTargetOnePageOn",
     [](Builder& b) {
         b.shown = {0, 7, CT16S, 448, 128};
         b.Regs({{FRAME_1, 0xA070000}, {ZBUF_1, 0x100000172}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{FRAME_1, 0x800000000A070001}});
         b.Prim(0x6, {{0xD497B5E, 0, 0, 32, 27, 0xFB427C}, {0xD497B5E, 13, 100, 45, 127, 0xFB427C}});
         b.Move(0xE0, 7, CT32, 14, 9, 0x3F00, 15, CT32, 549, 0, 184, 32);
         b.Regs({{FRAME_1, 0x60085010A070000}, {ZBUF_1, 0x1000001F8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xB600000029}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x6CECDB62, 0, 0, 3, 20, 0x4B6C00}, {0x6CECDB62, 189, 87, 192, 107, 0x4B6C00}});
         b.Vsync();
     }},
    // A depth-only PSMZ32 sprite at page 1 over rows 0 to 22, an alpha-only sprite into the buffer at
    // page 0, then two alpha-only lines into the colour buffer at page 1 down to row 75. The colour
    // target there is made from the depth target, through GS memory as their layouts differ; the
    // lines reach past the depth target's 32 rows, and the rows they leave or keep the colour of
    // must come from memory too (the second sprite's alpha lies in them), not stay cleared.
    {"ColourOverADepthTargetOnePageOnPastItsRows",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0000}, {ZBUF_1, 0x1}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x18798F05, 0, 0, 0, 0, 0x311FC0}, {0x18798F05, 0, 0, 640, 22, 0x311FC0}});
         b.Regs({{FRAME_1, 0xFFFFFF000A0000}, {ZBUF_1, 0x1000000E3}, {XYOFFSET_1, 0x7D0000006C00},
                {SCISSOR_1, 0x5F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x4A6DBF9D, 0, 0, 1977, 2053, 0x3179C1}, {0x4A6DBF9D, 225, 12, 2202, 2065, 0x3179C1}});
         b.Regs({{FRAME_1, 0xFFFFFF000A0001}});
         b.Prim(0x1, {{0x289470B5, 0, 0, 1753, 2000, 0xD2676A}, {0x289470B5, 89, 75, 1842, 2075, 0xD2676A}});
         b.Prim(0x1, {{0x1FF20C52, 0, 0, 1966, 2000, 0x3F89AD}, {0x1FF20C52, 8, 3, 1974, 2003, 0x3F89AD}});
         b.Vsync();
     }},
};

// FRAME.FBW stepped by one at the same base, and draws past a buffer's width.
const StepRow kWidthStep[] = {
    // A PSMCT16S sprite over the first row of pages of a buffer nine pages wide, then a textured
    // sprite at width ten: in that row both widths put every pixel on the same word, and the older
    // target, dropped for the new width, still holds the first sprite.
    {"WiderBufferOverTheFirstRowOfPages",
     [](Builder& b) {
         b.shown = {443, 9, CT16S, 576, 32};
         b.Regs({{FRAME_1, 0xA0901BB}, {ZBUF_1, 0x1000000E4}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x49551CBA, 0, 0, 0, 0, 0x73B4}, {0x49551CBA, 0, 0, 576, 32, 0x73B4}});
         b.Regs({{FRAME_1, 0xA0A01BB}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x554004700}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x3CA847CB, 0, 28, 413, 0, 0x190B}, {0x3CA847CB, 64, 33, 477, 5, 0x190B}});
         b.Show({470, 9, CT32, 576, 160});
         b.Vsync();
     }},
    // A PSMCT16 sprite into a buffer two pages wide, shown as PSMCT16S; after the vsync, FBW 1 at
    // the same base and a sprite textured from the buffer's third row of pages (PSMCT16S, TBW 2),
    // down to row 67: the rows from 64 lie on the buffer's second page, beside the first in the
    // older target. The target the texture comes from cannot take the draw; the draw gets its own.
    {"NarrowerBufferTexturedFromTheTargetItStartsIn",
     [](Builder& b) {
         b.shown = {0, 2, CT16S, 128, 160};
         b.Regs({{FRAME_1, 0x2020000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x7D0000007C00}, {SCISSOR_1, 0x5F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x9A00008045}});
         b.Prim(0x46, {{0x18FD78D6, 0, 0, 1984, 2018, 0xE34942}, {0x18FD78D6, 29, 62, 2013, 2080, 0xE34942}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xFF00000002020000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x430000000E0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xC300000019}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{FRAME_1, 0xFF00000002010000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x55CA08080}, {CLAMP_1, 0x1000F3}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0xEE4547BC, 79, 0, 0, 9, 0xD71A37}, {0xEE4547BC, 114, 64, 35, 73, 0xD71A37}});
         b.Vsync();
     }},
    // FBW 6 then 5: a sprite, then a flat one whose x wraps (from 4088 to 82), so it covers x 82 to
    // the scissor's 384, past the width of 320, on rows 128 to 143. The frame moves on after it, so
    // it is written to GS memory as a clear and the target's rows of pages over it are loaded
    // again: the first sprite's rows 143 to 156 there must be in memory first.
    {"FlatSpritePastTheWidthBeforeTheFrameMoves",
     [](Builder& b) {
         b.MidGameMemory(207990775);
         b.shown = {0, 10, CT24, 640, 224};
         b.Regs({{FRAME_1, 0x600F7}, {ZBUF_1, 0x1000000FB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000017F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0x500F7}});
         b.Prim(0x46, {{0x5326220F, 0, 0, 58, 6, 0x3E66E0}, {0x5326220F, 234, 150, 292, 156, 0x3E66E0}});
         b.Prim(0x6, {{0x7A576F2E, 0, 0, -8, 128, 0x8765B1}, {0x7A576F2E, 90, 15, 82, 143, 0x8765B1}});
         b.Regs({{FRAME_1, 0x2070009}, {ZBUF_1, 0x1BA}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000001BF0000},
                {TEST_1, 0x539DF}, {ALPHA_1, 0x4D0000004A}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8200000080}});
         b.Prim(0x46, {{0x29C9AA89, 0, 0, 196, 0, 0x66545A}, {0x29C9AA89, 40, 19, 236, 19, 0x66545A}});
         b.Vsync();
     }},
    // FBW 6 then 5: the same wrapped flat sprite, then a blended one from x 298 to 380 across the
    // width's edge. Both go into the target band by band, each band where the GS puts it: the flat
    // one is cut to the scissor first, or its pieces out to x 4088 would leave it drawn unbanded
    // beside the target's width, where the blended one's second band does not see it.
    {"WrappedFlatSpriteThenABlendedOneAcrossTheWidth",
     [](Builder& b) {
         b.MidGameMemory(207990775);
         b.shown = {0, 10, CT24, 640, 224};
         b.Regs({{FRAME_1, 0x600F7}, {ZBUF_1, 0x1000000FB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000017F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0x500F7}});
         b.Prim(0x6, {{0x7A576F2E, 0, 0, -8, 128, 0x8765B1}, {0x7A576F2E, 90, 15, 82, 143, 0x8765B1}});
         b.Prim(0x46, {{0x56F89554, 0, 0, 298, 81, 0xEAA87B}, {0x56F89554, 82, 68, 380, 149, 0xEAA87B}});
         b.Vsync();
     }},
    // FBW 3 then 2 under a scissor 175 pixels wide: a blended sprite inside the width, then a
    // textured sprite one pixel wide at x 151, past the width of 128. It lies whole in the second
    // band of columns, which the GS puts on the buffer's next row of pages.
    {"TexturedSpritePastTheWidthAfterAStepDown",
     [](Builder& b) {
         b.shown = {0, 3, CT32, 192, 160};
         b.Regs({{FRAME_1, 0x30000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x89000000AE0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x4F00000080}});
         b.Regs({{FRAME_1, 0x20000}});
         b.Prim(0x46, {{0xAE8408AF, 0, 0, 0, 50, 0xC87129}, {0xAE8408AF, 59, 41, 59, 91, 0xC87129}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD58207940}, {CLAMP_1, 0x2C08000008}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x33C5B669, 46, 0, 151, 0, 0x93186F}, {0x33C5B669, 47, 48, 152, 48, 0x93186F}});
         b.Vsync();
     }},
    // FBW 16 then 15: a flat sprite from x 693 to 1018 under a frame mask that keeps the low bit of
    // alpha, so drawn in two bands. The second band finds the target stamped with the draw's own
    // number, as a target made for the draw is, but the first band's pixels are in it already in
    // the GS's alpha form: taking it for a bare clear and doubling its alpha halved theirs.
    {"MaskedSpritePastTheWidthInTwoBands",
     [](Builder& b) {
         b.shown = {0, 16, CT32, 1024, 96};
         b.Regs({{FRAME_1, 0x13C088000100000}, {ZBUF_1, 0x100000095}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x80000080E9}});
         b.Regs({{FRAME_1, 0x13C0880000F0000}});
         b.Prim(0x6, {{0x4FDDE17A, 0, 0, 693, 0, 0x417B}, {0x4FDDE17A, 325, 79, 1018, 79, 0x417B}});
         b.Vsync();
     }},
    // Over memory a game left: FBW 4 then 5 at page 407, a textured PSMCT16S sprite down to row 170
    // under a mask that keeps alpha; then an alpha-only draw elsewhere textured from page 415 at
    // width 4, whose rows run past the first target's width of five pages. That target cannot
    // give the texture and goes, but what it drew must reach GS memory, where the texture and the
    // shown buffer then read it.
    {"TextureAtAnotherWidthAfterAStepUpDropsTheTargetItReads",
     [](Builder& b) {
         b.MidGameMemory(855353357);
         b.shown = {0, 12, CT32, 768, 192};
         b.Regs({{FRAME_1, 0xFF0000000A040197}, {ZBUF_1, 0x10000018C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x9700000006}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{FRAME_1, 0xFF0000000A050197}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x558204360}, {CLAMP_1, 0x40030800FF}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x61414FAE, 1, 0, 41, 138, 0x6788}, {0x61414FAE, 26, 32, 66, 170, 0x6788}});
         b.Regs({{FRAME_1, 0xFFFFFF000C0000}, {ZBUF_1, 0x10200001B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF000002FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x100000005}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5E0A133E0}, {CLAMP_1, 0x70D801F}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x46488899, 146, 53, 734, 130, 0x9165}, {0x46488899, 159, 111, 747, 188, 0x9165}});
         b.Vsync();
     }},
    // FBW 10 then 9: a textured sprite, then a second from x 478 to 622, across the width of 576.
    // Its part past the width lies on the GS at x 0 to 46 one row of pages down, over the first
    // sprite, which it covers there as the later one. It is drawn whole in both bands, each cutting
    // it at its edge, so its texels stay where the GS samples them.
    {"TexturedSpriteAcrossTheWidthOverAnEarlierOne",
     [](Builder& b) {
         b.shown = {294, 10, CT32, 640, 64};
         b.Upload(0x3B6C, 1, CT16, 0, 0, 8, 2, 1003837);
         b.Regs({{FRAME_1, 0xA0127}, {ZBUF_1, 0x100000130}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xC300000008}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000000E3}});
         b.Regs({{FRAME_1, 0x90127}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20176D8DDD40BB20}, {CLAMP_1, 0xB00300000D}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x7071885A, 0, 0, 31, 43, 0xA9513D}, {0x7071885A, 144, 128, 175, 171, 0xA9513D}});
         b.Prim(0x156, {{0x2AE3DC6A, 0, 0, 478, 23, 0x5F219E}, {0x2AE3DC6A, 144, 128, 622, 151, 0x5F219E}});
         b.Vsync();
     }},
    // The same over PSMCT16S, under a mask that keeps alpha, after a blended sprite at width 10:
    // the second textured sprite's five columns past the width of 576 land 64 rows down, over the
    // first textured sprite.
    {"SixteenBitTexturedSpriteAcrossTheWidthOverAnEarlierOne",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 224};
         b.Regs({{FRAME_1, 0xFF0000000A0A0000}, {ZBUF_1, 0x10000000C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x4000000011}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x1C0CA26C, 0, 0, 336, 31, 0x8E2BD4}, {0x1C0CA26C, 304, 151, 640, 182, 0x8E2BD4}});
         b.Regs({{FRAME_1, 0xFF0000000A090000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20043C059D40A1A0}, {CLAMP_1, 0x150236}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x54752D1F, 0, 0, 0, 102, 0x94F9E7}, {0x54752D1F, 144, 80, 144, 182, 0x94F9E7}});
         b.Prim(0x156, {{0x1F0BC203, 2, 0, 494, 8, 0x323CAF}, {0x1F0BC203, 89, 80, 581, 88, 0x323CAF}});
         b.Vsync();
     }},
    // The same inside the width: a flat sprite across x 40 to 320 of a buffer five pages wide on
    // rows 40 to 50, over a sprite down to row 100, then a draw elsewhere.
    {"FlatSpriteAcrossTheWidthBeforeTheFrameMoves",
     [](Builder& b) {
         b.shown = {0, 5, CT32, 320, 128};
         b.Regs({{FRAME_1, 0x50000}, {ZBUF_1, 0x1000000FB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000013F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x46, {{0x5326220F, 0, 0, 0, 0, 0x3E66E0}, {0x5326220F, 0, 0, 300, 100, 0x3E66E0}});
         b.Prim(0x6, {{0x7A576F2E, 0, 0, 40, 40, 0x8765B1}, {0x7A576F2E, 0, 0, 320, 50, 0x8765B1}});
         b.Regs({{FRAME_1, 0x2070064}});
         b.Prim(0x6, {{0x29C9AA89, 0, 0, 16, 0, 0x66545A}, {0x29C9AA89, 0, 0, 60, 20, 0x66545A}});
         b.Vsync();
     }},
    // A PSMCT32 sprite at width 11, then a texture at width 10 from its base read across nine page
    // columns of the first row of pages (seed 823): there both widths lay the words out alike, but
    // the target was made six columns wide, and the texels right of it are GS memory's.
    {"TextureAtTheNextWidthPastItsTargetsColumns",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 32};
         b.Regs({{FRAME_1, 0xB0048}, {ZBUF_1, 0x1000000E9}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x230000015B0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x6D00008080}});
         b.Prim(0x6, {{0x390F13F1, 0, 0, 37, 2, 0xAA5102}, {0x390F13F1, 74, 57, 111, 59, 0xAA5102}});
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0x1000000CB}, {XYOFFSET_1, 0x7F0000006C00},
                {SCISSOR_1, 0x1F0000027F0000}, {TEST_1, 0x339B7}, {ALPHA_1, 0x4100000064}, {COLCLAMP, 0x1},
                {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDA8028900}, {CLAMP_1, 0x0}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x2CAC24E5, 97, 69, 1826, 2044, 0x77D5C}, {0x2CAC24E5, 593, 80, 2322, 2055, 0x77D5C}});
         b.Vsync();
     }},
    // Textured sprites at width 1 after a sprite at width 2 (seed 100), one in the first band of
    // columns and one in the second, drawn together: the GS puts the second one page on, over the
    // first sprite's rows 32 to 63, where it was lost past the target's width.
    {"TexturedSpritesInTwoBandsAfterTheWidthStepsDown",
     [](Builder& b) {
         b.shown = {482, 10, CT16S, 640, 160};
         b.Regs({{FRAME_1, 0x201FC}, {ZBUF_1, 0x10000005A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x3BB48425, 0, 0, 0, 0, 0x1292E6}, {0x3BB48425, 0, 0, 128, 64, 0x1292E6}});
         b.Regs({{FRAME_1, 0x101FC}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5DC2086A0}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x10DF749D, 45, 150, 0, 0, 0x5AB0DA}, {0x10DF749D, 86, 213, 41, 63, 0x5AB0DA}});
         b.Prim(0x116, {{0x41CBD562, 21, 16, 42, 17, 0xB834D7}, {0x41CBD562, 31, 24, 52, 25, 0xB834D7}});
         b.Prim(0x116, {{0x28B42672, 51, 137, 117, 0, 0xA2273B}, {0x28B42672, 55, 150, 121, 13, 0xA2273B}});
         b.Vsync();
     }},
    // The same in a PSMCT24 frame one page wide under a frame mask, a PSMT4 texture, the second
    // sprite past the width reaching far down (seed 255).
    {"TexturedSpritesInTwoBandsOfA24BitFrame",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 256};
         b.Regs({{FRAME_1, 0x4000010101F6}, {ZBUF_1, 0x1000000BC}, {XYOFFSET_1, 0x780000007C00},
                {SCISSOR_1, 0xFF0000007F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x1}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2007D895D94097E0}, {CLAMP_1, 0x184150400FB}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x265DE19F, 22, 111, 1984, 1955, 0x21BD9A}, {0x265DE19F, 57, 115, 2019, 1959, 0x21BD9A}});
         b.Prim(0x156, {{0x218D8864, 38, 6, 2054, 2018, 0x5BE5D7}, {0x218D8864, 49, 127, 2065, 2139, 0x5BE5D7}});
         b.Vsync();
     }},
};

// A buffer drawn before a larger target over its pages is made.
const StepRow kMadeAround[] = {
    // An upload into rows 224 to 256 of a PSMCT24 buffer at page 8, eight pages wide (the second
    // row of pages of the shown buffer), and a sprite into the buffer; then the vsync makes the
    // shown buffer's target at page 0 over memory. With texture_inside_rt 1 the older target goes
    // into it: the copy of what it drew must come after the new target's load from memory, not
    // before, and is made although the new target is stamped as new as the older one.
    {"DrawnBufferInsideTheShownBufferMadeAfterIt",
     [](Builder& b) {
         b.MidGameMemory(668351419);
         b.shown = {0, 8, CT32, 512, 224};
         b.Upload(0x100, 8, CT24, 0, 224, 512, 32, 826405, true);
         b.Regs({{FRAME_1, 0x1080008}, {ZBUF_1, 0x100000145}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xD700008080}});
         b.Prim(0x6, {{0xA8E3CC9, 0, 0, 0, 86, 0x6764}, {0xA8E3CC9, 250, 57, 250, 143, 0x6764}});
         b.Vsync();
     }},
};

// A frame whose base lies some rows of pages before an older target of its width and layout, drawn
// over that target's pages: a draw can be moved further into a target, never back before its first
// row, so the older target cannot take it at its own origin.
const StepRow kBaseBefore[] = {
    // A PSMCT32 line over the first rows of a buffer eight pages wide at page 331, then a textured,
    // blended sprite into the buffer at page 299 (128 rows higher) from row 59 to 203: its lower rows
    // lie on the older target's pages, beside the line.
    {"SpriteFromRowsAboveAnOlderTargetDownIntoIt",
     [](Builder& b) {
         b.shown = {299, 8, CT32, 512, 256};
         b.Regs({{FRAME_1, 0x8014B}, {ZBUF_1, 0x10000013A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x5F3AE410, 0, 0, 36, 0, 0xADD8FF}, {0x5F3AE410, 442, 27, 478, 27, 0xADD8FF}});
         b.Regs({{FRAME_1, 0x8012B}, {ZBUF_1, 0x1000000C0}, {XYOFFSET_1, 0x780000007000}, {SCISSOR_1, 0xFF000001FF0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0x6E00000056}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20029C9DD54094A0}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x1797A111, 0, 0, 1819, 1979, 0xA4A22D}, {0x1797A111, 64, 144, 1883, 2123, 0xA4A22D}});
         b.Vsync();
     }},
    // The same with the sprite wholly on the older target's pages: rows 140 to 180 of the buffer at
    // page 299 are rows 12 to 52 of the one at page 331.
    {"SpriteWhollyInsideAnOlderTargetFromABaseAboveIt",
     [](Builder& b) {
         b.shown = {299, 8, CT32, 512, 256};
         b.Regs({{FRAME_1, 0x8014B}, {ZBUF_1, 0x10000013A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x5F3AE410, 0, 0, 36, 0, 0xADD8FF}, {0x5F3AE410, 442, 27, 478, 27, 0xADD8FF}});
         b.Regs({{FRAME_1, 0x8012B}, {ZBUF_1, 0x1000000C0}, {XYOFFSET_1, 0x780000007000}, {SCISSOR_1, 0xFF000001FF0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0x6E00000056}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20029C9DD54094A0}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x1797A111, 0, 0, 1819, 2060, 0xA4A22D}, {0x1797A111, 64, 40, 1883, 2100, 0xA4A22D}});
         b.Vsync();
     }},
    // A buffer two pages wide at page 61 under a masked textured sprite, then a depth-tested sprite
    // into the buffer at page 53 (the shown one, 128 rows higher), from row 89 across the older
    // target's first rows; the depth buffer at page 67 cuts the older target to the rows above it.
    {"DepthTestedSpriteFromRowsAboveAnOlderTarget",
     [](Builder& b) {
         b.shown = {53, 2, CT32, 128, 160};
         b.Regs({{FRAME_1, 0xFF0000000002003D}, {ZBUF_1, 0x100000043}, {XYOFFSET_1, 0x790000007C00},
                {SCISSOR_1, 0xC30000005E0000}, {TEST_1, 0x33263}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x80000000FC}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x200751855540BA40}, {CLAMP_1, 0x1C0701803A}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x30A4A86A, 5, 39, 2048, 2094, 0xF7630F}, {0x30A4A86A, 22, 47, 2065, 2102, 0xF7630F}});
         b.Regs({{FRAME_1, 0x20035}, {ZBUF_1, 0x43}, {XYOFFSET_1, 0x7B0000007C00}, {SCISSOR_1, 0x9F0000007F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x200751815540BA40}, {CLAMP_1, 0x18013}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x25476C2B, 3, 0, 2018, 2057, 0xB79C8C}, {0x25476C2B, 24, 64, 2039, 2121, 0xB79C8C}});
         b.Vsync();
     }},
    // Over memory a game left: a PSMCT16 sprite over a buffer two pages wide at page 35, shown as
    // PSMCT32 at page 35; after the vsync a blended sprite and a flat one into the PSMCT32 buffer at
    // page 31 (64 rows higher), both from the rows above the older target down across its pages.
    {"SpritesFromRowsAboveAnOlderTargetOfAnotherFormat",
     [](Builder& b) {
         b.MidGameMemory(3209808909);
         b.shown = {31, 2, CT32, 128, 224};
         b.Regs({{FRAME_1, 0x2020023}, {ZBUF_1, 0x1000000A2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x61623ABF, 0, 0, 0, 0, 0x7E0D57}, {0x61623ABF, 0, 0, 128, 96, 0x7E0D57}});
         b.Show({35, 2, CT32, 128, 96});
         b.Vsync();
         b.Regs({{FRAME_1, 0x2001F}, {ZBUF_1, 0x100000023}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x8000008065}});
         b.Prim(0x46, {{0x462EA9D7, 0, 0, 32, 91, 0xE19D5D}, {0x462EA9D7, 20, 132, 52, 223, 0xE19D5D}});
         b.Prim(0x6, {{0x29CC93E, 0, 0, 70, 32, 0x6FE77}, {0x29CC93E, 16, 190, 86, 222, 0x6FE77}});
         b.Vsync();
     }},
};

// A target made shorter than its draw, over pages an upload wrote below the rows it was made with:
// the texture grows to the draw, and the rows it gains must come from GS memory, since the draw
// reads them and the target then counts them as its own.
const StepRow kGrownOverUpload[] = {
    // A PSMCT32 upload onto pages 333 and 334, then a blended, textured PSMCT16 sprite under the
    // destination alpha test into a buffer ten pages wide at page 312, over rows 108 to 156: the
    // pixels the test leaves alone keep the upload.
    {"DestinationAlphaTestedSpriteOverAnUploadBelowTheTarget",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 32};
         b.Upload(0x29A0, 1, CT32, 0, 0, 64, 64, 62416);
         b.Regs({{FRAME_1, 0x20A0138}, {ZBUF_1, 0x100000129}, {XYOFFSET_1, 0x780000006C00}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x3C000}, {ALPHA_1, 0x3E0000002A}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x80000000A7}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x158204000}, {CLAMP_1, 0x5C02000009}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x3F58541F, 15, 0, 1823, 2028, 0xD8AC}, {0x3F58541F, 67, 48, 1875, 2076, 0xD8AC}});
         b.Vsync();
     }},
    // The same textured sprite without the test, blended: it mixes with what the upload wrote. A
    // texture 32 rows tall gives the new target no more rows than that.
    {"BlendedTexturedSpriteOverAnUploadBelowTheTarget",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 32};
         b.Upload(0x29A0, 1, CT32, 0, 0, 64, 64, 62416);
         b.Regs({{FRAME_1, 0x20A0138}, {ZBUF_1, 0x100000129}, {XYOFFSET_1, 0x780000006C00}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x158204000}, {CLAMP_1, 0x5C02000009}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x3F58541F, 15, 0, 1823, 2028, 0xD8AC}, {0x3F58541F, 67, 48, 1875, 2076, 0xD8AC}});
         b.Vsync();
     }},
};

const char* const kScales[] = {"1", "2"};

using generatedrows::AtScales;
using generatedrows::ScaledName;
INSTANTIATE_TEST_SUITE_P(OnePageOn, FrameSteps, AtScales(kOnePageOn, kScales), ScaledName);
INSTANTIATE_TEST_SUITE_P(WidthStep, FrameSteps, AtScales(kWidthStep, kScales), ScaledName);
INSTANTIATE_TEST_SUITE_P(MadeAround, FrameSteps, AtScales(kMadeAround, kScales), ScaledName);
INSTANTIATE_TEST_SUITE_P(BaseBefore, FrameSteps, AtScales(kBaseBefore, kScales), ScaledName);
INSTANTIATE_TEST_SUITE_P(GrownOverUpload, FrameSteps, AtScales(kGrownOverUpload, kScales), ScaledName);

}  // namespace
}  // namespace generatedframesteps
