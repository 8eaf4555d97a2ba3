// Points, targets drawn inside the shown buffer, blends over 16-bit frames, an alpha-only write and
// the doubled alpha of rows past a target's valid area: faults the scene generator
// (scene_generator.h) found in the hardware renderer, as scenes cut down to what shows them,
// replayed by kivo_zorvex_replay --check on the software renderer and on the hardware renderer
// against the program's CPU rasterizer. Points run at internal resolutions 1, 2
// and 3: above 1 every GS pixel is several device pixels, and GS memory gets one of them back.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

namespace generatedpointsalpha {
namespace {

using namespace scenegen;

// Each row gives the hardware renderer's options; each table its internal resolutions.
using Row = generatedrows::Row;

class Scenes : public generatedrows::ScaledRows {};

TEST_P(Scenes, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    generatedrows::ExpectScaledRowMatches(GetParam(), "pointsalpha_");
}

constexpr auto& RowName = generatedrows::ScaledName;

// Points of other colours side by side, in a column, on a diagonal and on the scissor's corners, then
// more through an XYOFFSET: a point drawn a device pixel off its GS pixel shows as its neighbour's
// word or as the word before it.
void PointPattern(Builder& b, u32 colour_psm, u64 zbuf, u64 test) {
    b.shown = {0, 8, colour_psm, 512, 64};
    b.Regs({{FRAME_1, 0x80000 | (u64{colour_psm} << 24)}, {ZBUF_1, zbuf}, {XYOFFSET_1, 0x0},
            {SCISSOR_1, 0x3F000001FF0000}, {TEST_1, test}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
            {FBA_1, 0x0}, {TEXA, 0x8000008080}});
    b.Prim(0x0, {{0x80FF2010, 0, 0, 20, 10, 0x1000}, {0x7F10FF20, 0, 0, 21, 10, 0x2000},
                 {0x402010FF, 0, 0, 22, 10, 0x3000}, {0x00FFFFFF, 0, 0, 23, 10, 0x4000},
                 {0x80C08040, 0, 0, 40, 20, 0x5000}, {0x8040C080, 0, 0, 40, 21, 0x6000},
                 {0x808040C0, 0, 0, 40, 22, 0x7000}, {0x80123456, 0, 0, 60, 30, 0x8000},
                 {0x80654321, 0, 0, 61, 31, 0x9000}, {0x80ABCDEF, 0, 0, 0, 0, 0xA000},
                 {0x80FEDCBA, 0, 0, 511, 63, 0xB000}, {0x80F0F0F0, 0, 0, 511, 0, 0xC000},
                 {0x800F0F0F, 0, 0, 0, 63, 0xD000}});
    b.Regs({{XYOFFSET_1, 0x7C0000007800}});
    b.Prim(0x0, {{0x8033CC33, 0, 0, 1920 + 100, 1984 + 40, 0xE000}, {0x80CC33CC, 0, 0, 1920 + 101, 1984 + 40, 0xF000}});
    b.Vsync();
}

// The 16-bit frames show a point that leaves part of its GS pixel: their read-back takes the pixel's
// last device pixel at scale 2, where the 32-bit one takes the one before it.
const Row kPoints[] = {
    {"PointsInA32BitFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PointPattern(b, CT32, 0x100000000, 0x30000); }},
    {"PointsInA16BitFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PointPattern(b, CT16, 0x100000000, 0x30000); }},
    {"PointsInAPSMCT16SFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PointPattern(b, CT16S, 0x100000000, 0x30000); }},
    // Each point writes its depth (PSMZ32, ZTST ALWAYS): the depth buffer comes back one sample per
    // GS pixel as the colour does.
    {"PointsWritingDepth", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PointPattern(b, CT32, 0x40, 0x30000); }},
    {"PointsIntoA16BitFrameWithA16BitDepthBuffer", "blending=2;texture_inside_rt=1",
     [](Builder& b) { PointPattern(b, CT16, 0x2000040, 0x30000); }},
    // Under the destination alpha test the points are drawn through the test's stencil.
    {"PointsUnderTheDestinationAlphaTest", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PointPattern(b, CT16, 0x100000000, 0x34000); }},
};
const char* const kPointScales[] = {"1", "2", "3"};
INSTANTIATE_TEST_SUITE_P(Points, Scenes, ::testing::Combine(::testing::ValuesIn(kPoints), ::testing::ValuesIn(kPointScales)),
                         RowName);

// A picture uploaded into pages the shown buffer holds, then a sprite drawn there into a buffer of
// its own before the first vsync: the display's lookup finds no target at the shown buffer's base
// and makes one from GS memory, which takes the drawn target's place inside it. With
// texture_inside_rt 1 that drawn target was dropped unread, and GS memory kept the picture.
void DrawnInsideTheShownBuffer(Builder& b, u32 shown_psm, u32 prim) {
    b.shown = {97, 8, shown_psm, 512, 224};
    b.Upload(0xE20, 8, CT32, 288, 60, 160, 119, 375065);
    b.Regs({{FRAME_1, 0x80071}, {ZBUF_1, 0x10200007F}, {XYOFFSET_1, 0x780000007000}, {SCISSOR_1, 0xFF000001FF0000},
            {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
    b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x56802A540}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
    b.Prim(prim, {{0x40EBBFE1, 90, 0, 1806, 2010, 0x1}, {0x40EBBFE1, 558, 48, 2274, 2058, 0x1}});
    b.Vsync();
}

const Row kShownBuffer[] = {
    {"ASpriteInsideTheShownBuffer", "blending=2;texture_inside_rt=1",
     [](Builder& b) { DrawnInsideTheShownBuffer(b, CT32, 0x6); }},
    // The shown buffer is PSMCT24: the sprite's alpha (0, a blend of a zero texel) must reach memory too.
    {"AnAlphaWriteInsideAPSMCT24ShownBuffer", "blending=2;texture_inside_rt=1",
     [](Builder& b) { DrawnInsideTheShownBuffer(b, CT24, 0x156); }},
    {"ASpriteInsideTheShownBufferWithoutTextureInsideRt", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DrawnInsideTheShownBuffer(b, CT24, 0x6); }},
};
const char* const kScales[] = {"1", "2"};
INSTANTIATE_TEST_SUITE_P(ShownBuffer, Scenes,
                         ::testing::Combine(::testing::ValuesIn(kShownBuffer), ::testing::ValuesIn(kScales)), RowName);

// A 16-bit frame holds 5 bits of each colour channel, and a blend reads them as Cd. The target may hold
// bits below them (what a blend the host completes leaves until the target is written back); a later
// blend in the shader read them as part of Cd and came out a step above the GS's word.
const Row kSixteenBitCd[] = {
    // Seed 169 cut down: Cs * FIX + Cd over mid-game memory, then (Cs - Cd) * As + Cd over it.
    {"ABlendOverAnAddedSpriteInA16BitFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(561282787);
         b.shown = {0, 16, CT16, 1024, 160};
         b.Regs({{FRAME_1, 0x2100000}, {ZBUF_1, 0x10200001B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x7900000068}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x453891CB, 0, 0, 0, 5, 0xD30D}, {0x453891CB, 453, 62, 453, 67, 0xD30D}});
         b.Regs({{FRAME_1, 0x2100000}, {ZBUF_1, 0x100000193}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                 {TEST_1, 0x34000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x1500008080}});
         b.Prim(0x46, {{0x2910898A, 0, 0, 267, 50, 0xD63F}, {0x2910898A, 199, 86, 466, 136, 0xD63F}});
         b.Vsync();
     }},
    // Seed 90 cut down: a sprite, Cs * As + Cd over it where the alpha test fails (AFAIL FB_ONLY), then
    // a textured (Cs - Cd) * As + Cd under the destination alpha test.
    {"ATexturedBlendOverAnAddedSpriteInA16BitFrame", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 160};
         b.Upload(0xF40, 1, CT16, 0, 0, 64, 32, 388953);
         b.Regs({{FRAME_1, 0x207002B}, {ZBUF_1, 0x10000001F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x5500000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                 {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x45E948B1, 0, 0, 243, 16, 0x9C5D7B}, {0x45E948B1, 198, 44, 441, 60, 0x9C5D7B}});
         b.Regs({{FRAME_1, 0x207002B}, {ZBUF_1, 0x100000081}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                 {TEST_1, 0x313BD}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000084}});
         b.Prim(0x46, {{0x34C1DC3A, 0, 0, 308, 31, 0x6CCEF4}, {0x34C1DC3A, 42, 17, 350, 48, 0x6CCEF4}});
         b.Regs({{FRAME_1, 0x207002B}, {ZBUF_1, 0x100000180}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                 {TEST_1, 0x34000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x80000080F7}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x558204F40}, {CLAMP_1, 0x240800007B}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x384A9871, 0, 0, 291, 17, 0xFFE972}, {0x384A9871, 64, 46, 355, 63, 0xFFE972}});
         b.Vsync();
     }},
    // Seed 902 cut down: COLCLAMP off, Cs * As + Cd of two overlapping sprites in one draw, which the
    // host adds in the colour-clip texture: the second read the first's bits below the 5 kept as Cd.
    {"WrappingSumsOfOverlappingSpritesInA16BitFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 128};
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0x1010001C8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x31CD7}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0xDF00000080}});
         b.Prim(0x46, {{0x4F2B65B6, 0, 0, -5, 6, 0x65C62A}, {0x4F2B65B6, 151, 119, 146, 125, 0x65C62A}});
         b.Prim(0x46, {{0x1DEEECA0, 0, 0, 495, 57, 0x644000}, {0x1DEEECA0, 141, 45, 636, 102, 0x644000}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(SixteenBitCd, Scenes,
                         ::testing::Combine(::testing::ValuesIn(kSixteenBitCd), ::testing::ValuesIn(kScales)), RowName);

// Seed 441 cut down: one sprite that writes only alpha (FBMSK 0x00FFFFFF) under the destination alpha
// test into a frame no target held, over zero memory; the display's lookup fills the target's colour
// from GS memory and must leave the drawn alpha.
const Row kAlphaOnly[] = {
    {"AnAlphaOnlyWriteUnderTheDestinationAlphaTest", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 3, CT32, 192, 96};
         b.Regs({{FRAME_1, 0xFFFFFF00030000}, {ZBUF_1, 0x1000001E9}, {XYOFFSET_1, 0x7D0000007A00},
                 {SCISSOR_1, 0x5F000000BF0000}, {TEST_1, 0x34000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x862F6928, 0, 0, 1957, 2008, 0x85DC56}, {0x862F6928, 97, 88, 2054, 2096, 0x85DC56}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(AlphaOnly, Scenes,
                         ::testing::Combine(::testing::ValuesIn(kAlphaOnly), ::testing::ValuesIn(kScales)), RowName);

// A blend that reads Ad doubles the alpha a 32-bit target holds, and the texture's rows past the
// target's valid area, loaded from GS memory when it was made for the shown buffer, take the same
// form: a later sprite reads them as a texture from inside the target (texture_inside_rt 1), its
// per-pixel blending decided by that alpha.
const Row kAlphaForm[] = {
    {"TextureFromRowsATargetLoadedPastItsValidArea", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {440, 8, CT24, 512, 160};
         b.Upload(0x3D8C, 1, CT32, 0, 0, 16, 16, 108694);
         b.Show({492, 10, CT16S, 640, 64});
         b.Vsync();
         b.Regs({{FRAME_1, 0xA01EC}, {ZBUF_1, 0x10A0001D0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0xC000000015}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2007B185D930B6C0}, {CLAMP_1, 0x1001F03801F}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4C5C5ED3, 0, 60, 520, 19, 0x54C9}, {0x4C5C5ED3, 64, 87, 584, 46, 0x54C9}});
         b.Regs({{FRAME_1, 0x10801B8}, {ZBUF_1, 0x10000018D}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000001FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x8100000052}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x3400008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x56802BEC0}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x5B016C1C, 13, 0, 45, 98, 0x452}, {0x5B016C1C, 431, 57, 463, 155, 0x452}});
         b.Regs({{FRAME_1, 0x800000000A0801D0}, {ZBUF_1, 0x1000001A2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x2300000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000006D}});
         b.Prim(0x46, {{0x127EA14B, 0, 0, 0, 0, 0x43A4}, {0x127EA14B, 128, 62, 128, 62, 0x43A4}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(AlphaForm, Scenes,
                         ::testing::Combine(::testing::ValuesIn(kAlphaForm), ::testing::ValuesIn(kScales)), RowName);

// A 24-bit frame cleared over a 32-bit target at its base: the GS writes the colour and leaves each
// word's top byte, so the alpha the 32-bit draw gave stays in GS memory. A clear of the device
// target's whole texels put the 24-bit colour's empty top byte over it.
const Row k24BitOver32[] = {
    // The 32-bit sprite covers the top quarter, a vsync, then the 24-bit one the whole buffer (seed 772).
    {"A24BitClearOverA32BitTargetAfterAVsync", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {373, 10, CT24, 640, 256};
         b.Regs({{FRAME_1, 0xA0175}, {ZBUF_1, 0x10000008F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x7CBE0966, 0, 0, 0, 0, 0xEDFE93}, {0x7CBE0966, 0, 0, 640, 64, 0xEDFE93}});
         b.Vsync();
         b.Regs({{FRAME_1, 0x10A0175}, {ZBUF_1, 0x1000000F7}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x3127AAC1, 0, 0, 0, 0, 0xB89A90}, {0x3127AAC1, 0, 0, 640, 256, 0xB89A90}});
         b.Vsync();
     }},
    // The same size both times and no vsync between, the 32-bit sprite under an alpha test that keeps
    // every pixel and a depth test that passes all (seed 1758).
    {"A24BitClearOverA32BitTargetOfItsSize", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {240, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0xA00F0}, {ZBUF_1, 0x1020001FC}, {XYOFFSET_1, 0x7F0000006C00}, {SCISSOR_1, 0x1F0000027F0000},
                 {TEST_1, 0x53D78}, {ALPHA_1, 0xA500000050}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x4C000080F7}});
         b.Prim(0x6, {{0x1D35E40B, 0, 0, 1899, 2039, 0x7183}, {0x1D35E40B, 133, 10, 2032, 2049, 0x7183}});
         b.Regs({{FRAME_1, 0x10A00F0}, {ZBUF_1, 0x1000001DA}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x5E876E1B, 0, 0, 0, 0, 0xDC0D}, {0x5E876E1B, 0, 0, 640, 32, 0xDC0D}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(ColourOver32BitAlpha, Scenes,
                         ::testing::Combine(::testing::ValuesIn(k24BitOver32), ::testing::ValuesIn(kScales)), RowName);

// A buffer shown at another width than the target drawn at its base, and a 16-bit write over a
// 32-bit target's pages: what the older target drew must reach GS memory, and only where nothing
// wrote those words since.
const Row kOtherLayouts[] = {
    // A PSMCT16S sprite at width 10, a PSMCT32 upload at the base's first block, then the buffer
    // shown at width 9 (seed 940): the display dropped the target, its upload pending, without
    // writing back the sprite (black texels under DECAL, which only the alpha bits show).
    {"ShownAtAnotherWidthAfterAnUploadIntoTheTarget", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 64};
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000161}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0xFB00000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD9C208400}, {CLAMP_1, 0xC00F08007F}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x20029EBD, 0, 22, 438, 8, 0x7C3792}, {0x20029EBD, 128, 59, 566, 45, 0x7C3792}});
         b.Upload(0x0, 1, CT32, 0, 0, 16, 16, 431642);
         b.Show({0, 9, CT16S, 640, 64});
         b.Vsync();
     }},
    // A masked PSMCT32 sprite at width 15 down to page 118, a PSMZ16S upload over pages 113 to 116,
    // then a PSMCT16S sprite over the whole buffer at page 116 (seed 952): written back for the
    // 16-bit write before its pages were marked, the 32-bit target put its older words over it.
    {"A16BitSpriteOverA32BitTargetUploadedUnder", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {62, 15, CT32, 960, 128};
         b.Regs({{FRAME_1, 0x46459B2000F003E}, {ZBUF_1, 0x1000001CD}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x7F000003BF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x3A00008080}});
         b.Show({116, 6, CT16S, 384, 160});
         b.Vsync();
         b.Prim(0x46, {{0x2163F07E, 0, 0, 504, 0, 0x460F}, {0x2163F07E, 215, 99, 719, 99, 0x460F}});
         b.Upload(0xE20, 4, Z16S, 0, 32, 256, 32, 515223, true);
         b.Regs({{FRAME_1, 0xA060074}, {ZBUF_1, 0x10000007E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000017F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x254E748C, 0, 0, 0, 0, 0x6AA5}, {0x254E748C, 0, 0, 384, 160, 0x6AA5}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(OtherLayouts, Scenes,
                         ::testing::Combine(::testing::ValuesIn(kOtherLayouts), ::testing::ValuesIn(kScales)), RowName);

// Lines over a sprite, horizontal, vertical and slanted, crossing one another: above scale 1 a GS line
// covers every device pixel of its pixels, its two end pixels included, as a point does.
void LinePattern(Builder& b, u32 colour_psm) {
    b.shown = {0, 8, colour_psm, 512, 64};
    b.Regs({{FRAME_1, 0x80000 | (u64{colour_psm} << 24)}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0},
            {SCISSOR_1, 0x3F000001FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
            {FBA_1, 0x0}, {TEXA, 0x8000008080}});
    b.Prim(0x6, {{0x80404040, 0, 0, 0, 0, 0x1000}, {0x80404040, 0, 0, 512, 64, 0x1000}});
    b.Prim(0x1, {{0x800000FF, 0, 0, 20, 10, 0x1000}, {0x800000FF, 0, 0, 80, 10, 0x1000}});
    b.Prim(0x1, {{0x8000FF00, 0, 0, 20, 11, 0x1000}, {0x8000FF00, 0, 0, 80, 11, 0x1000}});
    b.Prim(0x1, {{0x80FF0000, 0, 0, 50, 2, 0x1000}, {0x80FF0000, 0, 0, 50, 40, 0x1000}});
    b.Prim(0x1, {{0x80FFFF00, 0, 0, 100, 5, 0x1000}, {0x80FFFF00, 0, 0, 140, 45, 0x1000}});
    b.Prim(0x1, {{0x8000FFFF, 0, 0, 140, 5, 0x1000}, {0x8000FFFF, 0, 0, 100, 45, 0x1000}});
    b.Prim(0x1, {{0x80FF00FF, 0, 0, 0, 63, 0x1000}, {0x80FF00FF, 0, 0, 500, 63, 0x1000}});
    b.Vsync();
}

const Row kLines[] = {
    // A vertical line across a horizontal one on a 640-wide frame: at scale 2 the device's wide line
    // left the column the read-back takes, and the line was nowhere in GS memory.
    {"ALineAcrossALine", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 448};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1BF0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x80404040, 0, 0, 0, 0, 0}, {0x80404040, 0, 0, 640, 448, 0}});
         b.Prim(0x1, {{0x80FFFFFF, 0, 0, 100, 100, 0}, {0x80FFFFFF, 0, 0, 400, 100, 0}});
         b.Prim(0x1, {{0x800000FF, 0, 0, 250, 90, 0}, {0x800000FF, 0, 0, 250, 110, 0}});
         b.Vsync();
     }},
    // Seed 704 cut down: a shallow line over mid-game memory, then two sprites in one draw under FBMSK
    // 0xFF000000 whose rectangle covers the line's last row, then a shown buffer that wraps past the
    // end of memory onto the frame's pages, whose lookup writes the frame back draw by draw: the
    // line's rectangle ended above its last row, which went back with the sprites' mask, memory's
    // alpha under the line's colour.
    {"LineLastRowUnderAMaskedDrawThenAWrappedDisplay", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2819979561);
         b.shown = {0, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x1000000B2}, {XYOFFSET_1, 0x7F0000006C00},
                 {SCISSOR_1, 0x1F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0xF00000064}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x1, {{0x3789BE58, 0, 0, 2054, 2035, 0x357F3}, {0x3789BE58, 108, 23, 2162, 2058, 0x357F3}});
         b.Regs({{FRAME_1, 0xFF000000000A0000}, {ZBUF_1, 0x100000094}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x1F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0xE800000016}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x45D68EB7, 0, 0, 235, 0, 0x67C0FF}, {0x45D68EB7, 155, 30, 390, 30, 0x67C0FF}});
         b.Prim(0x46, {{0x349D0757, 0, 0, 509, 15, 0xEDBED0}, {0x349D0757, 85, 5, 594, 20, 0xEDBED0}});
         b.Show({497, 5, CT24, 320, 128});
         b.Vsync();
     }},
    {"LinesInA32BitFrame", "blending=2;texture_inside_rt=0", [](Builder& b) { LinePattern(b, CT32); }},
    {"LinesInA16BitFrame", "blending=2;texture_inside_rt=0", [](Builder& b) { LinePattern(b, CT16); }},
    // Two slanted lines through a large XYOFFSET, one steep and one shallow, then a 16-bit sprite with
    // FBA over the same pages: at scale 2 the device's strip for each line, one pixel wide from the
    // line onwards, took the pixel after the nearest one wherever the line passed a pixel's near half.
    {"TwoSlantedLinesUnderA16BitSprite", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {479, 10, CT32, 640, 224};
         b.Regs({{FRAME_1, 0xA01DF}, {ZBUF_1, 0x1000000FE}, {XYOFFSET_1, 0x790000006C00},
                 {SCISSOR_1, 0xDF0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x5700008080}});
         b.Prim(0x1, {{0x3BE30800, 0, 0, 1789, 1954, 0x5F3F}, {0x3BE30800, 14, 44, 1803, 1998, 0x5F3F}});
         b.Prim(0x1, {{0x57D293C4, 0, 0, 2178, 2027, 0x1450}, {0x57D293C4, 104, 47, 2282, 2074, 0x1450}});
         b.Regs({{FRAME_1, 0xA0A01D8}, {ZBUF_1, 0x1020001E9}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                 {TEXA, 0x9500000080}});
         b.Prim(0x46, {{0xF213478E, 0, 0, 538, 0, 0x69C8}, {0xF213478E, 44, 129, 582, 129, 0x69C8}});
         b.Vsync();
     }},
    // A shallow slanted line under a frame mask at page 449 (seed 2): at even scales the read-back
    // takes the sub-pixel past each GS pixel's middle, and a strip centred on the line gave it the
    // row after the nearest one wherever the line passed between a quarter and a half pixel below a
    // row.
    {"ShallowLineUnderAFrameMask", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {449, 10, CT16S, 640, 64};
         b.Upload(0x3820, 10, CT32, 0, 0, 640, 32, 464792, true);
         b.Regs({{FRAME_1, 0xA01C1}, {ZBUF_1, 0x100000160}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1D000001750000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xC400000084}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Regs({{FRAME_1, 0x20000000000A01C1}});
         b.Prim(0x1, {{0xA2134AA8, 0, 0, 124, 9, 0x57A431}, {0xA2134AA8, 108, 20, 232, 29, 0x57A431}});
         b.Vsync();
     }},
    // Two steep lines in a 24-bit frame, then sprites of another context that take the target through
    // other steps (seed 589): the read-back's sample fell on a border between device pixels, which
    // the sampler settled one way for this target and the other way for others.
    {"SteepLinesThenSpritesInA24BitFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 128};
         b.Upload(0x3CE0, 2, CT32, 0, 0, 128, 32, 367384);
         b.Regs({{FRAME_1, 0x10A0000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Prim(0x1, {{0x33167BAE, 0, 0, 133, 15, 0xD62AC6}, {0x33167BAE, 101, 98, 234, 113, 0xD62ACC}});
         b.Prim(0x1, {{0x483ABB6E, 0, 0, 326, 0, 0xEDD961}, {0x483ABB6E, 63, 74, 389, 74, 0xEDD961}});
         b.Regs({{FRAME_1, 0x10A0000}, {ZBUF_1, 0x10000013E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x3162F}, {ALPHA_1, 0x7E00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1D5C00BCE0}, {CLAMP_1, 0x300100000C}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x3436A6D9, 102, 0, 72, 53, 0x9A8BED}, {0x3436A6D9, 237, 32, 207, 85, 0x9A8BED}});
         b.Prim(0x116, {{0x1CD5E7F2, 51, 0, 437, 20, 0xE3A85F}, {0x1CD5E7F2, 225, 32, 611, 52, 0xE3A85F}});
         b.Vsync();
     }},
};
// Lines at 4 too: another even scale, where the read-back's sub-pixel lies half a GS pixel on.
const char* const kLineScales[] = {"1", "2", "3", "4"};
INSTANTIATE_TEST_SUITE_P(Lines, Scenes,
                         ::testing::Combine(::testing::ValuesIn(kLines), ::testing::ValuesIn(kLineScales)), RowName);

}  // namespace
}  // namespace generatedpointsalpha
