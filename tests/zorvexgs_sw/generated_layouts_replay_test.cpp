// Buffers of two layouts over the same pages, cut down from scenes of the scene generator
// (scene_generator.h) and replayed by kivo_zorvex_replay --check on the software renderer and on the
// hardware renderer at internal resolution 1 and 2 against the program's CPU rasterizer. Colour and
// depth formats of one pixel size put the blocks of a page in other places, and pixels of other
// sizes lie elsewhere again: a buffer drawn over another layout's pages finds that buffer's words
// at other pixels than its own, and leaves those of them it does not write.
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

namespace generatedlayouts {
namespace {

using namespace scenegen;

// Each row gives the hardware renderer's options.
using LayoutRow = generatedrows::Row;

class GeneratedLayouts : public generatedrows::ScaledRows {};

TEST_P(GeneratedLayouts, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    generatedrows::ExpectScaledRowMatches(GetParam(), "layout_");
}

const LayoutRow kRows[] = {
    // A depth-only sprite (FBMSK 0xFFFFFFFF) writes PSMZ16 rows 0-6 at the base of a PSMCT16 frame,
    // then an opaque sprite fills the frame's rows 0-24. The depth words lie in the frame's rows
    // 32-38, which the colour sprite leaves: the colour target made from the depth target must take
    // them where the colour layout has them, not pixel for pixel, and the depth target's words
    // the sprite leaves must reach GS memory.
    {"DepthOnlyZ16ThenColourAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 9, CT16, 576, 32};
         b.Regs({{FRAME_1, 0xFFFFFFFF02090000}, {ZBUF_1, 0x2000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x421107AC, 0, 0, 0, 0, 0x415D}, {0x421107AC, 0, 0, 576, 7, 0x415D}});
         b.Regs({{FRAME_1, 0x2090000}, {ZBUF_1, 0x102000000}, {XYOFFSET_1, 0x7F0000006E00}, {SCISSOR_1, 0x1F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x38890108, 0, 0, 1760, 2032, 0xDADA}, {0x38890108, 553, 25, 2313, 2057, 0xDADA}});
         b.Vsync();
     }},
    // The same under a PSMCT16S frame 14 columns wide drawn by two textured sprites (REGION_CLAMP):
    // the colour target made from the depth target is drawn and read back, and must hold the depth
    // words of the pages the sprites do not write where the colour layout has them.
    {"DepthOnlyZ16ThenTexturedCT16SAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {320, 14, CT16S, 896, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF0A0E0140}, {ZBUF_1, 0x2000140}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x80A19E04, 0, 0, 0, 0, 0x5042}, {0x80A19E04, 0, 0, 896, 18, 0x5042}});
         b.Regs({{FRAME_1, 0xA0E0140}, {ZBUF_1, 0x10000000F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x4C000000A5}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20042385D540A0C0}, {CLAMP_1, 0x40017}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x61C606B1, 6, 7, 577, 20, 0x4948}, {0x61C606B1, 29, 43, 600, 56, 0x4948}});
         b.Prim(0x116, {{0x71ED90B2, 0, 55, 818, 12, 0x6B87}, {0x71ED90B2, 32, 79, 850, 36, 0x6B87}});
         b.Vsync();
     }},
    // A depth-only sprite writes one PSMZ32 word over two page rows at the base of a PSMCT24 frame
    // (a pending clear on the device), then a blended PSMCT24 sprite draws two small rectangles
    // there with the depth buffer at the same base, masked. The depth words the sprite leaves must
    // reach GS memory, and its own words keep the depth word's top byte: a 24-bit frame never
    // writes bits 24-31.
    {"ClearedZ32ThenCT24AtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 8, CT16S, 512, 224};
         b.Regs({{FRAME_1, 0xFFFFFFFF0108000E}, {ZBUF_1, 0xE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x75E11231, 0, 0, 0, 0, 0x44CD3B}, {0x75E11231, 0, 0, 512, 64, 0x44CD3B}});
         b.Regs({{FRAME_1, 0x108000E}, {ZBUF_1, 0x10000000E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080C4}});
         b.Prim(0x6, {{0xCF838243, 0, 0, 27, 3, 0x5596AC}, {0xCF838243, 378, 40, 405, 43, 0x5596AC}});
         b.Vsync();
     }},
    // The same on one 64x64 page with a single blended PSMCT24 sprite that covers part of it.
    {"ClearedZ32PageThenCT24Sprite", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {373, 1, CT16, 64, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF02010175}, {ZBUF_1, 0x175}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x674A7350, 0, 0, 0, 0, 0x92AE31}, {0x674A7350, 0, 0, 64, 64, 0x92AE31}});
         b.Regs({{FRAME_1, 0x1010175}, {ZBUF_1, 0x100000184}, {XYOFFSET_1, 0x7C0000007E00}, {SCISSOR_1, 0x7F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x416C23EB, 0, 0, 2051, 1995, 0xD35C8D}, {0x416C23EB, 29, 106, 2080, 2101, 0xD35C8D}});
         b.Vsync();
     }},
    // Over mid-game memory: a depth-only PSMZ32 sprite, then a textured, blended PSMCT24 sprite (PABE)
    // at its base. The colour target's words hold the depth word's top byte, which its write-back
    // must leave as memory has it.
    {"DepthOnlyZ32ThenTexturedCT24AtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2352446853);
         b.shown = {189, 14, CT24, 896, 32};
         b.Regs({{FRAME_1, 0xFFFFFFFF010E00BD}, {ZBUF_1, 0xBD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x566E3AB6, 0, 0, 0, 0, 0x7D118}, {0x566E3AB6, 0, 0, 896, 9, 0x7D118}});
         b.Regs({{FRAME_1, 0x10E00BD}, {ZBUF_1, 0x1000001A2}, {XYOFFSET_1, 0x7F0000006400}, {SCISSOR_1, 0x1F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5000000064}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1A803A220}, {CLAMP_1, 0x980100000C}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xF89040BC, 587, 28, 1714, 2035, 0xBFE66}, {0xF89040BC, 816, 50, 1943, 2057, 0xBFE66}});
         b.Vsync();
     }},
    // The other way round over mid-game memory: a PSMCT16 sprite fills a frame one page row tall,
    // then a depth-only sprite writes PSMZ16 rows 0-54 at the same base. The depth target made from
    // the colour target takes the colour words where the depth layout has them.
    {"ColourThenDepthOnlyZ16AtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2027658999);
         b.shown = {0, 10, CT32, 640, 160};
         b.Regs({{FRAME_1, 0x2070000}, {ZBUF_1, 0x100000056}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x5923E50F, 0, 0, 0, 0, 0xBA6D}, {0x5923E50F, 0, 0, 448, 64, 0xBA6D}});
         b.Regs({{FRAME_1, 0xFFFFFFFF02070000}, {ZBUF_1, 0x2000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x6A0D9683, 0, 0, 0, 0, 0x994D}, {0x6A0D9683, 0, 0, 448, 55, 0x994D}});
         b.Vsync();
     }},
    // A PSMCT32 sprite at page 237, then a blended PSMCT16 sprite elsewhere that tests (GEQUAL)
    // and writes a PSMZ24 buffer at the colour sprite's base: the depth test reads the colour words
    // as depths where the depth layout has them.
    {"ColourThenZ24TestedAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {237, 10, CT32, 640, 128};
         b.Regs({{FRAME_1, 0xA00ED}, {ZBUF_1, 0x1010000ED}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x7800000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0xEF7B2ED, 0, 0, 498, 0, 0xCC06AB}, {0xEF7B2ED, 91, 111, 589, 111, 0xCC06AB}});
         b.Regs({{FRAME_1, 0x20A01AD}, {ZBUF_1, 0x10000ED}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080F6}});
         b.Prim(0x46, {{0x5F5505B1, 0, 0, 69, 61, 0x32D32A}, {0x5F5505B1, 105, 66, 174, 127, 0x32D32A}});
         b.Vsync();
     }},
    // One textured sprite writes bit 1 of a PSMCT32 frame (FBMSK 0xFFFFFFFD) and a PSMZ32 buffer at
    // the same base. The colour write reaches other words of the pages than the depth write: each
    // target keeps what the other did not write, and both reach GS memory.
    {"ColourAndZ32OneDrawAtOneBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 3, CT32, 192, 32};
         b.Regs({{FRAME_1, 0xFFFFFFFF00030000}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{FRAME_1, 0xFFFFFFFD00030000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD580065C0}, {CLAMP_1, 0x1C012}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x654D6F8B, 18, 51, 157, 0, 0x9AFE90}, {0x654D6F8B, 46, 61, 185, 10, 0x9AFE90}});
         b.Vsync();
     }},
    // A PSMCT16 sprite fills a frame 14 columns wide at page 14, then a blended PSMCT24 sprite at
    // page 0 of the same width reaches the pages the first one drew (pages 26 and 27): inside the
    // older target but in another layout, which the lookup drops. What it drew goes to GS memory
    // first, where the new target reads the words it blends with.
    {"CT24BlendedOverTheCT16TargetItStartsBefore", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {0, 14, CT24, 896, 64};
         b.Regs({{FRAME_1, 0x20E000E}, {ZBUF_1, 0x100000033}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x1D738D2C, 0, 0, 0, 0, 0xE87BEF}, {0x1D738D2C, 0, 0, 896, 160, 0xE87BEF}});
         b.Regs({{FRAME_1, 0x10E0000}, {ZBUF_1, 0x1000000EC}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xC00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x22150329, 0, 0, 804, 9, 0x32C722}, {0x22150329, 62, 39, 866, 48, 0x32C722}});
         b.Vsync();
     }},
    // The same the other way round: a PSMCT16 frame at page 0, then two PSMCT24 sprites (bits
    // 24-31 kept, FBMSK 0xFF000000) at page 6 inside it.
    {"CT24InsideTheCT16TargetOfOneWidth", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {0, 2, CT16, 128, 224};
         b.Regs({{FRAME_1, 0x2020000}, {ZBUF_1, 0x100000139}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x187C3C44, 0, 0, 0, 0, 0xE5A4D4}, {0x187C3C44, 0, 0, 128, 224, 0xE5A4D4}});
         b.Regs({{FRAME_1, 0xFF00000001020006}, {ZBUF_1, 0x10000006A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x3400000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x4DDAD35E, 0, 0, 49, 45, 0x243329}, {0x4DDAD35E, 1, 28, 50, 73, 0x243329}});
         b.Prim(0x6, {{0x7F6A73AE, 0, 0, 65, 0, 0x8CC81D}, {0x7F6A73AE, 29, 7, 94, 7, 0x8CC81D}});
         b.Vsync();
     }},
    // A blended PSMCT16 sprite in a frame 5 columns wide at page 0, a PSMCT32 sprite 10 columns
    // wide from page 7 across pages the first frame holds (7-9), then an opaque PSMCT16 sprite over
    // part of those pages: the PSMCT16 target must take up the PSMCT32 words the third sprite
    // leaves there.
    {"CT32AcrossTheCT16TargetsPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 5, CT16, 320, 128};
         b.Regs({{FRAME_1, 0x2050000}, {ZBUF_1, 0x100000007}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000013F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x6900000080}});
         b.Prim(0x46, {{0x44B3790E, 0, 0, 13, 27, 0x5013AA}, {0x44B3790E, 215, 44, 228, 71, 0x5013AA}});
         b.Regs({{FRAME_1, 0xA0007}, {ZBUF_1, 0x100000007}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x5CACCB74, 0, 0, 0, 4, 0xAE727F}, {0x5CACCB74, 581, 62, 581, 66, 0xAE727F}});
         b.Regs({{FRAME_1, 0x2050000}, {ZBUF_1, 0x10000011F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000013F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x4B00000064}, {COLCLAMP, 0x0}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x800000807A}});
         b.Prim(0x6, {{0x1BBBEC16, 0, 0, 212, 41, 0x154BC4}, {0x1BBBEC16, 71, 39, 283, 80, 0x154BC4}});
         b.Vsync();
     }},
    // A PSMCT24 frame 11 columns wide at page 13, a PSMCT16S sprite 12 columns wide at page 0
    // reaching its pages, then the PSMCT24 frame again (its top byte kept from memory): the 24-bit
    // target takes up the 16-bit words the PSMCT16S sprite wrote over its pages.
    {"CT16SAcrossTheCT24TargetsPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 12, CT16S, 768, 192};
         b.Regs({{FRAME_1, 0x10B000D}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000002BF0000},
                {TEST_1, 0x3127F}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x702632F9, 0, 0, 473, 1, 0xAAF109}, {0x702632F9, 49, 61, 522, 62, 0xAAF109}});
         b.Regs({{FRAME_1, 0xA0C0000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x7A0000006800}, {SCISSOR_1, 0xBF000002FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x7500000014}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x760CD9B9, 0, 0, 2151, 1989, 0x751C62}, {0x760CD9B9, 238, 68, 2389, 2057, 0x751C62}});
         b.Regs({{FRAME_1, 0x10B000D}, {ZBUF_1, 0x100000103}, {XYOFFSET_1, 0x7E0000006A00}, {SCISSOR_1, 0x3F000002BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x15000080A5}});
         b.Prim(0x6, {{0x6085DC1B, 0, 0, 1710, 2035, 0xE392C8}, {0x6085DC1B, 674, 42, 2384, 2077, 0xE392C8}});
         b.Vsync();
     }},
    // A blended PSMCT32 sprite over mid-game memory, then a depth-only sprite (FBMSK 0xFFFFFFFF)
    // writing PSMZ24 rows 0-10 at the colour buffer's base; the frame is shown. The display's
    // colour target is loaded from GS memory over the depth target's pages: the depth words must
    // reach memory first, in the frame's rows 24-31 and beyond, under the top byte the colour
    // sprite wrote there (a 24-bit depth buffer leaves it).
    {"ColourThenDepthOnlyZ24AtItsBaseShown", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2491857669);
         b.shown = {0, 10, CT32, 640, 64};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5300000052}, {COLCLAMP, 0x0}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0xF600008080}});
         b.Prim(0x6, {{0x1E236E73, 0, 0, 477, 0, 0xA9A9C7}, {0x1E236E73, 156, 32, 633, 32, 0xA9A9C7}});
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0000}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x74012739, 0, 0, 0, 0, 0x3A94E9}, {0x74012739, 0, 0, 640, 11, 0x3A94E9}});
         b.Vsync();
     }},
    // Only depth-only sprites under a shown frame, with no colour draw before them: PSMZ24 over an
    // uploaded picture, and PSMZ16 under a PSMCT24 frame.
    {"DepthOnlyZ24UnderTheShownFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {451, 10, CT32, 640, 256};
         b.Upload(0x3DE0, 2, CT32, 0, 0, 128, 128, 513518);
         b.Regs({{FRAME_1, 0xFFFFFFFF000A01C3}, {ZBUF_1, 0x10001C3}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x46, {{0x3E9B887E, 0, 0, 320, 84, 0x37A246}, {0x3E9B887E, 319, 121, 639, 205, 0x37A246}});
         b.Prim(0x6, {{0x3A10800, 0, 0, 0, 0, 0x89B510}, {0x3A10800, 0, 0, 640, 37, 0x89B510}});
         b.Vsync();
     }},
    {"DepthOnlyZ16UnderTheShownCT24Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {322, 5, CT24, 320, 96};
         b.Upload(0x28E0, 5, CT24, 0, 96, 320, 32, 176239, true);
         b.Regs({{FRAME_1, 0xFFFFFFFF01050147}, {ZBUF_1, 0x2000142}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000013F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x112E8A85, 0, 0, 0, 0, 0xE5DC}, {0x112E8A85, 0, 0, 320, 128, 0xE5DC}});
         b.Vsync();
     }},
    // One sprite writes bit 16 of a PSMCT32 frame (FBMSK 0xFFFEFFFF) and a PSMZ32 buffer one page
    // row further on: the depth rows 59-63 land in the frame's rows 75-79, which the sprite's colour
    // reaches after them. Those words end as depth under the one colour bit; the frame's bits the
    // mask kept are memory's, and its write-back must not put the older words over the depth's.
    {"MaskedColourAndZ32APageRowApart", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {395, 7, CT32, 448, 128};
         b.Regs({{FRAME_1, 0xFFFEFFFF0007018B}, {ZBUF_1, 0x192}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x1FB28A6A, 0, 0, 229, 59, 0x6005AD}, {0x1FB28A6A, 183, 24, 412, 83, 0x6005AD}});
         b.Vsync();
     }},
    // A blended PSMCT32 sprite, a depth-only PSMZ32 sprite whose buffer at page 510 wraps past the
    // end of memory onto the frame's pages, then a colour sprite under FBMSK 0x022DD8D0 over them:
    // the masked bits of the frame's words there are the depth's.
    {"MaskedColourOverWrappedZ32Pages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 224};
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x100000159}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x4B00000011}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008038}});
         b.Prim(0x46, {{0x39F9403, 0, 0, 80, 15, 0xACF454}, {0x39F9403, 19, 185, 99, 200, 0xACF454}});
         b.Regs({{FRAME_1, 0xFFFFFFFF00020000}, {ZBUF_1, 0x1FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0xD159562, 0, 0, 0, 0, 0x653030}, {0xD159562, 0, 0, 128, 163, 0x653030}});
         b.Regs({{FRAME_1, 0x22DD8D000020000}, {ZBUF_1, 0x1000001FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x4E00000080}});
         b.Prim(0x6, {{0x5E3463BD, 0, 0, 70, 49, 0x1DC7B2}, {0x5E3463BD, 41, 133, 111, 182, 0x1DC7B2}});
         b.Vsync();
     }},
    // A depth-only sprite fills a PSMZ32 buffer at page 5 under a frame 13 columns wide, then a
    // textured sprite writes only the alpha (FBMSK 0x00FFFFFF) of a PSMCT32 frame at page 0 over
    // the depth buffer's pages. The device copy of that write into the depth target takes the whole
    // words through a float and rounds their low bits: the frame's write-back, last, must still
    // put the whole words.
    {"AlphaOnlyOverZ32PagesCopiedToTheDepthTarget", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {0, 13, CT32, 832, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF020D0000}, {ZBUF_1, 0x5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x96B2D4C, 0, 0, 0, 0, 0xF6C031}, {0x96B2D4C, 0, 0, 832, 256, 0xF6C031}});
         b.Regs({{FRAME_1, 0xFFFFFF000D0000}, {ZBUF_1, 0x100000005}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20154E01D940AA20}, {CLAMP_1, 0x6C106}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4654BF94, 0, 140, 667, 46, 0x49AC19}, {0x4654BF94, 80, 143, 747, 49, 0x49AC19}});
         b.Vsync();
     }},
    // A 16-bit depth-only draw at a colour buffer's base, then colour at that base: the colour
    // draw's lookup drops the depth target (other pixel size), whose words must reach GS memory
    // first.
    {"Z16sDepthOnlyThenColourAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 9, CT32, 576, 32};
         b.Regs({{FRAME_1, 0xFFFFFFFF00090000}, {ZBUF_1, 0xA000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000023F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x57195A67, 0, 0, 0, 0, 0x4D94}, {0x57195A67, 0, 0, 576, 32, 0x4D94}});
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x10A000000}, {XYOFFSET_1, 0x7F0000006E00}, {SCISSOR_1, 0x1F0000023F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x211D436D, 0, 0, 1886, 2031, 0xDE0D}, {0x211D436D, 24, 30, 1910, 2061, 0xDE0D}});
         b.Prim(0x6, {{0x974E81C6, 0, 0, 2078, 2032, 0x9B05}, {0x974E81C6, 66, 31, 2144, 2063, 0x9B05}});
         b.Vsync();
     }},
    // 24-bit uploads over a 32-bit target of another base: memory holds its colour afterwards, its
    // drawn alpha only the target.
    {"Ct24UploadsOverACt32TargetKeepItsAlpha", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 9, CT24, 576, 256};
         b.Regs({{FRAME_1, 0x60016}, {ZBUF_1, 0x1000000F0}, {XYOFFSET_1, 0x7E0000007400}, {SCISSOR_1, 0x3F0000017F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000802A}});
         b.Prim(0x6, {{0x484009C3, 0, 0, 1851, 2015, 0xA238B7}, {0x484009C3, 51, 18, 1902, 2033, 0xA238B7}});
         b.Upload(0x0, 9, CT24, 0, 64, 576, 32, 1024861);
         b.Upload(0x0, 9, CT24, 0, 96, 576, 32, 1024893);
         b.Vsync();
     }},
    // A depth-only sprite writes PSMZ16 seven pages into a PSMCT24 frame an upload went into; the
    // frame is shown, then blended over (FIX). The frame's target, made for the display while the
    // upload is still on record, must start from the depth words, which the blend reads.
    {"Z16InsideAnUploadedCT24FrameThenShown", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {282, 4, CT24, 256, 160};
         b.Upload(0x2340, 4, CT24, 0, 113, 224, 43, 238728);
         b.Regs({{FRAME_1, 0xFFFFFFFF0104011A}, {ZBUF_1, 0x2000121}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x2C14EB08, 0, 0, 0, 0, 0x66D}, {0x2C14EB08, 0, 0, 256, 160, 0x66D}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xFF0000000104011A}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5F00000064}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2001B805DD308D40}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x3B6EC187, 0, 89, 10, 13, 0xDCB8}, {0x3B6EC187, 144, 194, 154, 118, 0xDCB8}});
         b.Vsync();
     }},
    // Buffers whose rows run past the end of memory onto a buffer at its start. A depth-only PSMZ32
    // sprite at page 510, seven pages wide, lands its later pages on a PSMCT32 frame at page 0 that a
    // textured sprite drew in between: the frame's target must take the depth words (and its
    // write-back, which goes last, must not put the older colour over them).
    {"DepthOnlyZ32WrapsOntoCT32", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 7, CT32, 448, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF00070000}, {ZBUF_1, 0x1FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0xE97ED14, 0, 0, 311, 15, 0xA4F9A7}, {0xE97ED14, 100, 49, 411, 64, 0xA4F9A7}});
         b.Regs({{FRAME_1, 0x70000}, {ZBUF_1, 0x1000001DD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xA600000020}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xE200000078}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x9D4106900}, {CLAMP_1, 0x240807007A}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1D885D6F, 0, 81, 107, 0, 0xF94AD3}, {0x1D885D6F, 48, 139, 155, 58, 0xF94AD3}});
         b.Regs({{FRAME_1, 0xFFFFFFFF00070000}, {ZBUF_1, 0x1FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x1163ECDF, 0, 0, 0, 0, 0xC99E06}, {0x1163ECDF, 0, 0, 448, 64, 0xC99E06}});
         b.Vsync();
     }},
    // One draw writes a PSMCT16S frame at page 0 and a PSMZ16S depth buffer at page 508 whose rows
    // wrap onto the frame's pages (GEQUAL): the second sprite's depth words are newer than the
    // first sprite's colour where they meet, and the draw's own colour target must take them (on the
    // device: both are 16-bit buffers of one width on page boundaries).
    {"Z16SWrapsOntoItsOwnCT16SFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 160};
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0xA0001FC}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080D1}});
         b.Prim(0x6, {{0x38F57552, 0, 0, 182, 67, 0x617C}, {0x38F57552, 129, 70, 311, 137, 0x617C}});
         b.Prim(0x46, {{0x1A66E616, 0, 0, 457, 86, 0xA305}, {0x1A66E616, 93, 55, 550, 141, 0xA305}});
         b.Vsync();
     }},
    // Colour of another pixel size: a PSMCT16 frame at page 0 is drawn, then a PSMCT32 sprite at
    // page 500, nine pages wide, whose rows wrap onto pages 0-5, then the PSMCT16 frame again under
    // a destination alpha test. The 16-bit target must take the wrapped 32-bit words up from memory.
    {"CT32WrapsOntoCT16", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT16, 128, 128};
         b.Regs({{FRAME_1, 0x2020000}, {ZBUF_1, 0x1000001A2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000007F0000},
                {TEST_1, 0x3121F}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x2700000080}});
         b.Prim(0x46, {{0x12E21712, 0, 0, 36, 0, 0x5D11F2}, {0x12E21712, 28, 127, 64, 127, 0x5D11F2}});
         b.Regs({{FRAME_1, 0x901F4}, {ZBUF_1, 0x1000000E3}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xB700000005}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x3FE959CC, 0, 0, 38, 12, 0xCC6A06}, {0x3FE959CC, 525, 58, 563, 70, 0xCC6A06}});
         b.Regs({{FRAME_1, 0x2020000}, {ZBUF_1, 0x1000000FD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000007F0000},
                {TEST_1, 0x3F3AF}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x2D00008072}});
         b.Prim(0x46, {{0x3418E589, 0, 0, 19, 2, 0xC72DDD}, {0x3418E589, 4, 63, 23, 65, 0xC72DDD}});
         b.Vsync();
     }},
    // A draw's own two buffers of other pixel sizes, the depth buffer's rows running past the end
    // of memory onto the frame's pages: a PSMCT16S frame at page 0, 14 wide, and a PSMZ24 depth
    // buffer at page 502 under one sprite, whose depth words land on frame pages the sprite's colour
    // does not reach; then a sprite over some of them with its depth elsewhere. The frame's target
    // must take the depth words from memory (its write-back goes last).
    {"Z24WrapsOntoItsOwnCT16SFramesOtherPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 14, CT16S, 896, 160};
         b.Regs({{FRAME_1, 0xFF0000000A0E0000}, {ZBUF_1, 0x10001F6}, {XYOFFSET_1, 0x7B0000006400},
                {SCISSOR_1, 0x9F0000037F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x8000008038}});
         b.Prim(0x46, {{0x5E226EA9, 0, 0, 2060, 1976, 0x4C35D}, {0x5E226EA9, 98, 144, 2158, 2120, 0x4C35D}});
         b.Regs({{FRAME_1, 0xA0E0000}, {ZBUF_1, 0x100000117}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000037F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0xB400008095}});
         b.Prim(0x46, {{0x49B87A37, 0, 0, 710, 13, 0x772750}, {0x49B87A37, 145, 76, 855, 89, 0x772750}});
         b.Vsync();
     }},
    // The same pair in one draw of two sprites: a PSMCT16 frame at page 0 under a destination alpha
    // test and a PSMZ32 depth buffer at page 504. Each sprite's depth rows land on frame pages that
    // neither sprite's colour reaches, though the draw's rectangle as a whole covers them.
    {"TwoSpritesZ32WrapOntoTheirOwnCT16Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 256};
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0x1F8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0xA1000000A0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x3D00008080}});
         b.Prim(0x6, {{0x133691E2, 0, 0, 73, 135, 0xE563F4}, {0x133691E2, 220, 43, 293, 178, 0xE563F4}});
         b.Prim(0x6, {{0x628F6B47, 0, 0, 459, 179, 0x7537B2}, {0x628F6B47, 140, 30, 599, 209, 0x7537B2}});
         b.Vsync();
     }},
    // A masked PSMZ32 depth buffer at page 502 (GREATER) whose rows wrap onto a PSMCT32 frame at
    // page 0, 12 wide, over an uploaded PSMZ16 picture: the first sprite's colour lands where the
    // second sprite's depth test reads, and the depth target must take it.
    {"MaskedZ32TestReadsTheFrameItWrapsOnto", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 12, CT32, 768, 192};
         b.Upload(0x600, 12, Z16, 0, 0, 768, 32, 355804);
         b.Regs({{FRAME_1, 0xFF000000000C0000}, {ZBUF_1, 0x1000001F6}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF000002FF0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x620000009A}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xD4000000F3}});
         b.Prim(0x46, {{0x42BCB9B1, 0, 0, 35, 127, 0x411A}, {0x42BCB9B1, 160, 42, 195, 169, 0x411A}});
         b.Prim(0x6, {{0x38F236D9, 0, 0, 656, 20, 0x494F}, {0x38F236D9, 59, 171, 715, 191, 0x494F}});
         b.Vsync();
     }},
    // Colour onto depth: a PSMCT16 frame at page 502, 4 wide, filled, its rows wrapping onto the
    // first pages; a depth-only PSMZ32 sprite at page 5; then two sprites into the frame again, whose
    // wrapped rows land on the depth buffer's pages.
    {"CT16WrapsOntoADepthBufferAtPage5", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT24, 128, 256};
         b.Regs({{FRAME_1, 0x20401F6}, {ZBUF_1, 0x10000004E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x4360BAD, 0, 0, 0, 0, 0x4D5C69}, {0x4360BAD, 0, 0, 256, 224, 0x4D5C69}});
         b.Regs({{FRAME_1, 0xFFFFFFFF01020000}, {ZBUF_1, 0x5}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x4AA53C69, 0, 0, 0, 0, 0x2DA100}, {0x4AA53C69, 0, 0, 128, 86, 0x2DA100}});
         b.Regs({{FRAME_1, 0x20401F6}, {ZBUF_1, 0x1000001DA}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x3A00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000080CF}});
         b.Prim(0x6, {{0x6F1FE79C, 0, 0, -4, 35, 0x7CFBBE}, {0x6F1FE79C, 103, 80, 99, 115, 0x7CFBBE}});
         b.Prim(0x6, {{0x1B45E50E, 0, 0, 163, 38, 0x355EDB}, {0x1B45E50E, 71, 186, 234, 224, 0x355EDB}});
         b.Vsync();
     }},
    // A depth buffer made from a colour target of another width at its base: the shown PSMCT24
    // buffer at page 0, 8 wide, and a PSMZ32 depth buffer there under a PSMCT16S frame 16 wide
    // (two sprites, from the frame at page 389). The depth target must be laid out 16 wide.
    {"Z32AtTheShownCT24OfAnotherWidth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 8, CT24, 512, 32};
         b.Regs({{FRAME_1, 0xA100185}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x76C7B68C, 0, 0, 143, 95, 0xB456DD}, {0x76C7B68C, 308, 33, 451, 128, 0xB456DD}});
         b.Prim(0x6, {{0x2029633B, 0, 0, 906, 1, 0x5F2D5B}, {0x2029633B, 2, 126, 908, 127, 0x5F2D5B}});
         b.Vsync();
     }},
    // The same from a drawn target: a textured PSMCT24 sprite at page 510, 2 wide, then a GEQUAL
    // PSMZ32 depth buffer at page 510 under a PSMCT16 frame 8 wide, whose rows wrap onto the first
    // pages.
    {"Z32AtADrawnCT24OfAnotherWidth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {45, 8, CT16, 512, 96};
         b.Regs({{FRAME_1, 0xFF000000010201FE}, {ZBUF_1, 0x1000001FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8500008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5E42205A0}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x6C80CDBD, 492, 74, 66, 5, 0x48DD8}, {0x6C80CDBD, 554, 99, 128, 30, 0x48DD8}});
         b.Regs({{FRAME_1, 0x208002D}, {ZBUF_1, 0x1FE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000001FF0000},
                {TEST_1, 0x53A05}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x68DF07EE, 0, 0, 229, 6, 0x8850EE}, {0x68DF07EE, 58, 85, 287, 91, 0x8850EE}});
         b.Vsync();
     }},
    // CT16 buffers of two columns at pages 0, 1 and 2 are drawn, then an opaque sprite fills the
    // one at page 0 with a PSMZ32 depth buffer at page 6 (ZTST ALWAYS). The page-1 target's drawn
    // rectangle, grown by the copies it took of the page-0 draws, bounds page 6 too, where it holds
    // nothing newer: written back, it must carry the depth words there, not its own.
    {"DepthWriteUnderAnOlderColourTargetsDrawnBounds", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT16, 128, 160};
         b.Regs({{FRAME_1, 0x2020000}, {ZBUF_1, 0x100000125}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Vsync();
         b.Regs({{FRAME_1, 0x200002020001}});
         b.Prim(0x6, {{0xB529A8A, 0, 0, -1, -8, 0xB0EA3E}, {0xB529A8A, 30, 140, 29, 132, 0xB0EA3E}});
         b.Regs({{FRAME_1, 0x4000564802020002}, {ZBUF_1, 0x6}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x64E5A80D, 0, 0, 50, 0, 0x3634E0}, {0x64E5A80D, 31, 92, 81, 92, 0x3634E0}});
         b.Regs({{FRAME_1, 0x2020000}, {ZBUF_1, 0x6}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x6F5D6D76, 0, 0, 0, 0, 0x976B45}, {0x6F5D6D76, 0, 0, 128, 160, 0x976B45}});
         b.Vsync();
     }},
    // A PSMCT24 buffer at page 312, 8 wide, over a PSMZ16S buffer at page 320 (a page row in): a
    // depth-only clear, a colour sprite over rows 19-74, then the depth-only clear again. The second
    // clear writes half the blocks of the pages of rows 64-95; the sprite's words in the other half
    // stay, as the colour target takes those pages up from memory again.
    {"DepthClearOverHalfThePagesOfAColourDrawBelowIt", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {312, 8, CT24, 512, 96};
         b.Regs({{FRAME_1, 0xFFFFFFFF01080138}, {ZBUF_1, 0xA000140}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x77D183DC, 0, 0, 0, 0, 0x42AE}, {0x77D183DC, 0, 0, 512, 96, 0x42AE}});
         b.Regs({{FRAME_1, 0x1080138}, {ZBUF_1, 0x10A000140}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0xAB00000080}});
         b.Prim(0x6, {{0x50AC7869, 0, 0, 350, 19, 0x3A53}, {0x50AC7869, 127, 55, 477, 74, 0x3A53}});
         b.Regs({{FRAME_1, 0xFFFFFFFF01080138}, {ZBUF_1, 0xA000140}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x2F9CEE6B, 0, 0, 0, 0, 0xC1E2}, {0x2F9CEE6B, 0, 0, 512, 96, 0xC1E2}});
         b.Vsync();
     }},
    // Over mid-game memory, a PSMZ24 depth buffer five columns wide at page 0 (the base of the shown
    // PSMCT32 buffer, eight columns wide) is written by two blended sprites whose masked frame lies
    // at page 169. The shown buffer's target, made from the depth target and loaded from GS memory,
    // must lay the pages out at eight columns, or its read-back puts words where they do not belong.
    {"DepthUnderTheShownBufferWithTheFrameElsewhere", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2078744087);
         b.shown = {0, 8, CT32, 512, 64};
         b.Regs({{FRAME_1, 0xC0448404000500A9}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x7E0000007600},
                {SCISSOR_1, 0x3F0000013F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x9C00008085}});
         b.Prim(0x46, {{0x16B08CE5, 0, 0, 1997, 2016, 0x10442E}, {0x16B08CE5, 99, 35, 2096, 2051, 0x10442E}});
         b.Prim(0x46, {{0x2385997B, 0, 0, 2105, 2018, 0x665EFF}, {0x2385997B, 82, 49, 2187, 2067, 0x665EFF}});
         b.Vsync();
     }},
    // A PSMCT32 buffer nine columns wide at page 0 is drawn, then one four columns wide at page 13
    // (a page row of the first), then the first is filled whole, which loads the second from GS
    // memory with its alpha doubled, and drawn again. The second takes the drawn pixels of its
    // pages by a copy, which must carry alpha as the second holds it: doubled, or brought back.
    {"NarrowerTargetInsideTakesTheWideOnesPixels", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 9, CT32, 576, 128};
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x1000000F2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x4900000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x954207960}, {CLAMP_1, 0xF7}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xEB75470C, 0, 0, 270, 0, 0x5E2D8}, {0xEB75470C, 32, 48, 302, 48, 0x5E2D8}});
         b.Regs({{FRAME_1, 0x4000D}, {ZBUF_1, 0x1000001CE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                {TEST_1, 0x32557}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x1700008080}});
         b.Prim(0x6, {{0x4018414C, 0, 0, 56, 16, 0x67FE5E}, {0x4018414C, 32, 7, 88, 23, 0x67FE5E}});
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x10000017C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x152DB614, 0, 0, 0, 0, 0x744E35}, {0x152DB614, 0, 0, 576, 128, 0x744E35}});
         b.Regs({{FBA_1, 0x1}});
         b.Prim(0x6, {{0x73919747, 0, 0, 7, 10, 0xB6C82}, {0x73919747, 103, 95, 110, 105, 0xB6C82}});
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x10000019C}, {XYOFFSET_1, 0x7C0000006E00}, {SCISSOR_1, 0x7F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000800D}});
         b.Prim(0x6, {{0x5D848E82, 0, 0, 2079, 1987, 0x154B9A}, {0x5D848E82, 208, 74, 2287, 2061, 0x154B9A}});
         b.Vsync();
     }},
    // A PSMCT32 buffer two columns wide at page 0 is drawn, then a PSMCT16 buffer at page 4 inside
    // it, which cuts the first target to the rows above; the display (160 rows) grows it again.
    // The next frame blends over the rows the CT16 buffer drew: the grown target must hold them
    // as GS memory does, not its own older pixels.
    {"ShownBufferGrowsOverRowsItGaveUp", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 160};
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x10000001C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x9300000049}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5DC00BAA0}, {CLAMP_1, 0x1003F0400FF}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x443D04A1, 47, 0, 17, 0, 0x5EB837}, {0x443D04A1, 128, 128, 98, 128, 0x5EB837}});
         b.Regs({{FRAME_1, 0x2020004}, {ZBUF_1, 0x10000011A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x2B928D23, 0, 0, 0, 0, 0xFF0EBF}, {0x2B928D23, 0, 0, 128, 64, 0xFF0EBF}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xFF00000000020000}, {ZBUF_1, 0x100000185}, {XYOFFSET_1, 0x7B0000007C00},
                {SCISSOR_1, 0x9F0000007F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x8000008009}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x9DC00BAA0}, {CLAMP_1, 0x16005000009}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x68E41451, 65, 36, 2016, 2007, 0xCD53C7}, {0x68E41451, 97, 139, 2048, 2110, 0xCD53C7}});
         b.Vsync();
     }},
    // A PSMCT16S buffer eight columns wide is drawn by two textured sprites (FBA), then a depth-only
    // sprite writes PSMZ24 rows 0-9 at page 8, the colour buffer's second page row, and the next
    // frame blends into the colour buffer there. The colour target grown for the display over
    // the rows it gave up must hold the depth words GS memory has, not its own older pixels.
    {"ShownCT16SBufferGrowsOverAZ24BufferInside", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 8, CT16S, 512, 128};
         b.Regs({{FRAME_1, 0xA080000}, {ZBUF_1, 0x101000008}, {XYOFFSET_1, 0x7C0000007000}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x34000000A0}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x55C20B0E0}, {CLAMP_1, 0x50033}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x6630948C, 8, 58, 1792, 2018, 0xD1C3F8}, {0x6630948C, 118, 60, 1902, 2020, 0xD1C3F8}});
         b.Prim(0x156, {{0x2FC2CB03, 0, 9, 1932, 2077, 0x9C6B7F}, {0x2FC2CB03, 110, 41, 2042, 2109, 0x9C6B7F}});
         b.Regs({{FRAME_1, 0xFFFFFFFF0A080000}, {ZBUF_1, 0x1000008}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0xAA4A3C6, 0, 0, 0, 0, 0x2884}, {0xAA4A3C6, 0, 0, 512, 10, 0x2884}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xA080000}, {ZBUF_1, 0x101000008}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x7400000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8C00000080}});
         b.Prim(0x46, {{0xCA9629, 0, 0, 377, 41, 0xC6A5A3}, {0xCA9629, 100, 75, 477, 116, 0xC6A5A3}});
         b.Vsync();
     }},
    // Over mid-game memory, a PSMCT32 buffer 13 columns wide is drawn in its first page row, then a
    // depth-only sprite writes PSMZ32 words over 192 rows at page 65 (the colour buffer's sixth page
    // row), and the display (192 rows) grows the colour target over those pages. It must take them
    // from GS memory after the depth target is written back, or a later blend reads, and its
    // read-back writes, the older words there.
    {"ShownBufferGrowsOverADepthBufferDrawnBefore", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(3206601337);
         b.shown = {0, 13, CT32, 832, 192};
         b.Regs({{FRAME_1, 0xD0000}, {ZBUF_1, 0x100000041}, {XYOFFSET_1, 0x7A0000006600}, {SCISSOR_1, 0x43000003280000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008004}});
         b.Prim(0x6, {{0x10A49E0F, 0, 0, 2233, 1962, 0xDF125C}, {0x10A49E0F, 191, 50, 2424, 2012, 0xDF125C}});
         b.Regs({{FRAME_1, 0xFFFFFFFF000D0000}, {ZBUF_1, 0x41}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x5DFAD33B, 0, 0, 0, 0, 0xCC193C}, {0x5DFAD33B, 0, 0, 832, 192, 0xCC193C}});
         b.Regs({{FRAME_1, 0xD0000}, {ZBUF_1, 0x100000041}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5500000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x52DE4782, 0, 0, 608, 6, 0x746D1C}, {0x52DE4782, 81, 21, 689, 27, 0x746D1C}});
         b.Vsync();
         b.Prim(0x46, {{0x17799509, 0, 0, 652, 0, 0x1B1B92}, {0x17799509, 176, 179, 828, 179, 0x1B1B92}});
         b.Vsync();
     }},
    // A PSMZ24 depth buffer four columns wide at page 194 is written (ZTST GREATER) under a PSMCT16
    // frame elsewhere while the display shows a PSMCT16 buffer at page 170, then a blended PSMCT32
    // sprite draws into that buffer, eight columns wide, whose fourth page row holds page 197 of
    // the depth buffer. The 32-bit target made from the 16-bit one through GS memory must take
    // that page after the depth target is written back: the next frame's read-back of what it drew
    // around the page writes it.
    {"CT16TargetRelaidAs32BitOverADepthBufferDrawnBefore", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {170, 8, CT32, 512, 128};
         b.Regs({{FRAME_1, 0x2040085}, {ZBUF_1, 0x10000C2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000000FF0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x8000000080}});
         b.Show({170, 8, CT16, 512, 128});
         b.Prim(0x6, {{0x2A652AB7, 0, 0, 192, 19, 0x75CC8C}, {0x2A652AB7, 60, 21, 252, 40, 0x75CC8C}});
         b.Regs({{FRAME_1, 0x800AA}, {ZBUF_1, 0x1010000C2}, {XYOFFSET_1, 0x7C0000007000}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5D00000085}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x720000006A}});
         b.Prim(0x46, {{0x66BB4B49, 0, 0, 2110, 2077, 0xF9F8C9}, {0x66BB4B49, 81, 22, 2191, 2099, 0xF9F8C9}});
         b.Vsync();
         b.Regs({{FRAME_1, 0x800AA}, {ZBUF_1, 0x100000173}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x31787}, {ALPHA_1, 0x7300000024}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x21C9686D, 0, 0, 61, 82, 0xF1AE25}, {0x21C9686D, 17, 14, 78, 96, 0xF1AE25}});
         b.Prim(0x6, {{0xD9DA2D2, 0, 0, 279, 0, 0xB4D54A}, {0xD9DA2D2, 169, 124, 448, 124, 0xB4D54A}});
         b.Vsync();
     }},
    // One blended sprite draws a PSMCT32 frame twelve columns wide at page 30 with a PSMZ32 depth
    // buffer at page 8 (ZTST ALWAYS): pages 40 and 52 hold frame rows 16-63 and depth rows 64-117.
    // The GS reaches the depth rows last, so those pages keep the depth words where both write.
    {"OneDrawDepthRowsBelowTheFramesOnSharedPages", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0xC001E}, {ZBUF_1, 0x8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xBF000002FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x7100000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x2C0000004E}});
         b.Prim(0x46, {{0x4E002911, 0, 0, 529, 16, 0x105B20}, {0x4E002911, 118, 102, 647, 118, 0x105B20}});
         b.Vsync();
     }},
    // Over mid-game memory, a CT32 upload, a Gouraud strip into a PSMCT24 buffer at page 20, then a
    // depth-only sprite (FBMSK 0xFFFFFFFF) writes PSMZ32 words over all of it at the same base. The
    // depth target made from the 24-bit colour target must write the words' top byte back too.
    {"Z32DepthOnlyAtACT24TargetsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(554114145);
         b.shown = {0, 10, CT16, 640, 160};
         b.Upload(0x8E0, 2, CT32, 0, 0, 128, 128, 795243);
         b.Regs({{FRAME_1, 0x10A0014}, {ZBUF_1, 0x100000014}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x6E0000014A0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x990000004A}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0xC, {{0x36C1CAAB, 0, 0, 20, 74, 0x9396EF},
                      {0x3BC7F3BE, 74, 0, 94, 74, 0x9396EF},
                      {0x35DDCFD0, 0, 116, 20, 190, 0x9396EF},
                      {0x2DBDDEB8, 74, 116, 94, 190, 0x9396EF}});
         b.Regs({{FRAME_1, 0xFFFFFFFF010A0014}, {ZBUF_1, 0x14}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x40154A8E, 0, 0, 0, 0, 0xDD7DCE}, {0x40154A8E, 0, 0, 640, 256, 0xDD7DCE}});
         b.Vsync();
     }},
    // A depth-only sprite writes PSMZ16 words at page 7 of a buffer ten columns wide, then two
    // masked sprites draw a PSMCT16S buffer five columns wide at the same base. The colour target
    // made from the depth target, loaded from GS memory, must lay the draws out at five columns.
    {"CT16SAtHalfTheWidthOfAZ16TargetAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0000}, {ZBUF_1, 0x2000007}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x42DDEB13, 0, 0, 0, 0, 0xF668}, {0x42DDEB13, 0, 0, 640, 128, 0xF668}});
         b.Regs({{FRAME_1, 0x70854300A050007}, {ZBUF_1, 0x102000007}, {XYOFFSET_1, 0x7B0000007600},
                {SCISSOR_1, 0x9F0000013F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0xC400008080}});
         b.Prim(0x46, {{0x189513B5, 0, 0, 1978, 2053, 0xCAE4}, {0x189513B5, 45, 52, 2023, 2105, 0xCAE4}});
         b.Prim(0x46, {{0x6C3DF30A, 0, 0, 2069, 1968, 0x7BD}, {0x6C3DF30A, 56, 159, 2125, 2127, 0x7BD}});
         b.Vsync();
     }},
    // Seed 1363: a depth-only clear (PSMZ32, page 2, FBW 9) two pages into a PSMCT32 buffer at page
    // 0, then a blend and an opaque sprite into that buffer, over the depth buffer's pages; the buffer
    // also reaches an older 4-page-wide colour target at page 13, which takes those pages up. Written
    // back for it, the two targets over its pages must go in the order they were drawn: the colour
    // sprite's words came back as the clear's depth, then through the float depth copy.
    {"ColourOverADepthClearWrittenBackForAnOtherWidthTarget", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 9, CT32, 576, 128};
         b.Regs({{FRAME_1, 0x4000D}, {ZBUF_1, 0x1000001CE}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                {TEST_1, 0x32557}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x1700008080}});
         b.Prim(0x6, {{0x4018414C, 0, 0, 56, 16, 0x67FE5E}, {0x4018414C, 32, 7, 88, 23, 0x67FE5E}});
         b.Regs({{FRAME_1, 0xFFFFFFFF00090000}, {ZBUF_1, 0x2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x2CC3FA58, 0, 0, 0, 0, 0x35CA2}, {0x2CC3FA58, 0, 0, 576, 128, 0x35CA2}});
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x10000019C}, {XYOFFSET_1, 0x7C0000006E00}, {SCISSOR_1, 0x7F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000800D}});
         b.Prim(0x46, {{0x70397014, 0, 0, 1773, 2006, 0x1A4B08}, {0x70397014, 242, 57, 2015, 2063, 0x1A4B08}});
         b.Prim(0x6, {{0x5D848E82, 0, 0, 2079, 1987, 0x154B9A}, {0x5D848E82, 208, 74, 2287, 2061, 0x154B9A}});
         b.Vsync();
     }},
};

// Not a layout, found with the rows above: a blended textured sprite under an alpha test whose
// failing pixels write only depth (GEQUAL 0x65, AFAIL ZB_ONLY), its alpha from a PSMT4 texture's
// palette, over an uploaded picture. A failing pixel keeps the picture's colour exactly: nothing
// the draw blends may reach it.
const LayoutRow kAlphaTestRows[] = {
    {"AlphaTestKeepsOnlyDepthUnderABlend", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 256};
         b.Upload(0x1CA0, 2, T4, 0, 0, 32, 128, 430595);
         b.Upload(0x1CEC, 1, CT32, 0, 0, 8, 2, 111881, true);
         b.Upload(0x3D60, 4, CT32, 0, 0, 256, 32, 456579);
         b.Regs({{FRAME_1, 0x401EB}, {ZBUF_1, 0xA000021}, {XYOFFSET_1, 0x780000007800}, {SCISSOR_1, 0xFF000000FF0000},
                {TEST_1, 0x3265B}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20039D85D5409CA0}, {CLAMP_1, 0x400F7}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x46BF8339, 5, 0, 1925, 1920, 0x367B}, {0x46BF8339, 32, 144, 1952, 2064, 0x367B}});
         b.Vsync();
     }},
};

const char* const kScales[] = {"1", "2"};

INSTANTIATE_TEST_SUITE_P(Layouts, GeneratedLayouts, generatedrows::AtScales(kRows, kScales), generatedrows::ScaledName);
INSTANTIATE_TEST_SUITE_P(AlphaTests, GeneratedLayouts, generatedrows::AtScales(kAlphaTestRows, kScales),
                         generatedrows::ScaledName);

}  // namespace
}  // namespace generatedlayouts
