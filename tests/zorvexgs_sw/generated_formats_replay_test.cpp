// Cut-down generated scenes (scene_generator.h, tools/zorvex_scene_shrink.py) where a buffer's pixel
// format or layout meets another's: PSMCT24 frames and textures, 16-bit buffers beside depth buffers
// and across the end of GS memory, buffers shown at another width than they are drawn. Each is
// replayed by kivo_zorvex_replay --check on the software renderer and on the hardware renderer at
// internal resolution 1 and 2 against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace generatedformats {
namespace {

using namespace scenegen;

// Each row gives the hardware renderer's options; one capture is replayed at internal resolutions
// 1 and 2.
using FormatRow = generatedrows::Row;

// The ZBUF register of the depth buffer at page 127 in `psm`, its writes masked or not.
u64 Zbuf127(u32 psm, bool masked) { return 0x7Fu | (u64{psm & 0xF} << 24) | (u64{masked} << 32); }

// An upload of `first` depth pixels at page 127 and a depth-only draw that tests them (GREATER, writes
// masked), which gives the buffer a target; then a draw in the `second` depth format at the same
// base tests (GREATER) what GS memory holds there and writes depth where its alpha test fails. The
// second format reads the first's words as they lie in memory.
void DepthTestOfAnotherFormatAtOneBase(Builder& b, u32 first, u32 second) {
    b.shown = {0, 4, CT32, 256, 224};
    b.Upload(0xFE0, 10, first, 0, 96, 640, 32, 174535, true);
    b.Regs({{FRAME_1, 0x40000}, {ZBUF_1, Zbuf127(first, true)}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000000FF0000},
            {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
    b.Prim(0x6, {{0x1BAFC804, 0, 0, 201, 0, 0x45A9}, {0x1BAFC804, 41, 224, 242, 224, 0x45A9}});
    b.Regs({{FRAME_1, 0x40000}, {ZBUF_1, Zbuf127(second, false)}, {XYOFFSET_1, 0x790000007800},
            {SCISSOR_1, 0xDF000000FF0000}, {TEST_1, 0x72AA9}, {ALPHA_1, 0xA00000064}, {COLCLAMP, 0x1}, {PABE, 0x0},
            {FBA_1, 0x0}, {TEXA, 0x8000008080}});
    b.Prim(0x6, {{0x3A1EA20F, 0, 0, 2130, 1957, 0x5546}, {0x3A1EA20F, 25, 173, 2155, 2130, 0x5546}});
    b.Vsync();
}

// Depth buffers in turn at page 182, 12 pages wide, over mid-game memory, each {format, depth}: the
// first sprite writes its depth everywhere (ZTST ALWAYS), each later one is a blended sprite, a little
// wider than the one before, that tests GREATER against its buffer at the same base and writes depth
// where it passes. Each format reads the words the ones before left in GS memory.
void DepthDrawsInTurn(Builder& b, const std::vector<std::pair<u32, u32>>& buffers) {
    b.MidGameMemory(1648964203);
    b.shown = {385, 12, CT32, 768, 32};
    for (size_t i = 0; i < buffers.size(); i++) {
        const auto [psm, z] = buffers[i];
        const int k = static_cast<int>(i) - 1;
        b.Regs({{FRAME_1, 0xC0181}, {ZBUF_1, 0xB6 | (u64{psm & 0xF} << 24)}, {XYOFFSET_1, 0x0},
                {SCISSOR_1, 0x1F000002FF0000}, {TEST_1, i == 0 ? 0x30000u : 0x70000u},
                {ALPHA_1, i == 0 ? 0x0u : 0x44u}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, i == 0 ? 0x8000000000u : 0x8000000066u}});
        if (i == 0)
            b.Prim(0x6, {{0x6841F950, 0, 0, 0, 0, z}, {0x6841F950, 0, 0, 768, 32, z}});
        else
            b.Prim(0x46, {{0xAD466AB, 0, 0, 217 - 100 * k, 3 * k, z},
                          {0xAD466AB, 289, 20, 506 + 60 * k, 20 + 5 * k, z}});
    }
    b.Vsync();
}

class GeneratedFormats : public ::testing::TestWithParam<FormatRow> {};

TEST_P(GeneratedFormats, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const FormatRow& row = GetParam();
    const std::string options = generatedrows::OptionsOf(row);
    generatedrows::ExpectRowMatches(row, std::string("formats_") + row.name, {{"1", options}, {"2", options}});
}

const FormatRow kRows[] = {
    // The display shows page 0 as a PSMCT32 buffer 6 pages wide; one sprite then clears a PSMCT24 frame
    // (page 224, width 8) and writes depth into a PSMZ32 buffer at page 0 (ZTST ALWAYS). The depth
    // buffer is laid out at the draw's width, not the shown buffer's.
    {"ColourAndDepthClearOfAPsmct24Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 6, CT32, 384, 64};
         b.Regs({{FRAME_1, 0x10800E0}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x3CA28114, 0, 0, 0, 0, 0x62DD47}, {0x3CA28114, 0, 0, 512, 224, 0x62DD47}});
         b.Vsync();
     }},
    // A PSMCT16 clear, then a PSMCT24 sprite at the same base: PSMCT24 leaves bits 24-31 of GS memory
    // as they were (the PSMCT16 pixels' bits), also where the 16-bit target is taken into the 32-bit
    // layout through GS memory.
    {"Psmct24OverAPsmct16Clear", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 8, CT16, 512, 64};
         b.Regs({{FRAME_1, 0x2080000}, {ZBUF_1, 0x10000007C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x54FDE258, 0, 0, 0, 0, 0x418AC2}, {0x54FDE258, 0, 0, 512, 32, 0x418AC2}});
         b.Regs({{FRAME_1, 0x1080000}, {ZBUF_1, 0x10000006A}, {XYOFFSET_1, 0x7F0000007000},
                {SCISSOR_1, 0x1F000001FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1},
                {FBA_1, 0x0}, {TEXA, 0x8000000025}});
         b.Prim(0x6, {{0xB1BEAE41, 0, 0, 1826, 2032, 0x960861}, {0xB1BEAE41, 202, 13, 2028, 2045, 0x960861}});
         b.Vsync();
     }},
    // A PSMCT24 texture read from the shown buffer's pages (REGION_CLAMP in U, TCC 1, DECAL) under a
    // blend that takes no source colour: the texels' alpha is TEXA.TA0, written to a PSMCT32 frame, so
    // the texture is read though none of its colour reaches the frame.
    {"Psmct24TextureTakesTexaAlpha", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 256};
         b.Regs({{FRAME_1, 0x70160}, {ZBUF_1, 0x100000107}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF000001BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x6C0000009A}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0xE0000000A6}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xE28128000}, {CLAMP_1, 0x879132}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x2CC6BAAE, 408, 63, 339, 0, 0xEE663A}, {0x2CC6BAAE, 432, 296, 363, 233, 0xEE663A}});
         b.Vsync();
     }},
    // Two overlapping blended sprites into a PSMCT24 buffer, the second with As above 0x80
    // ((Cs-Cd)*As+Cd under COLCLAMP): the second blends with what the first wrote, where no host blend
    // factor gives Cd a weight below zero.
    {"Psmct24BlendWithAlphaAboveOne", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 14, CT32, 896, 96};
         b.Regs({{FRAME_1, 0x1040027}, {ZBUF_1, 0x10000019A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x794B599D, 0, 0, -4, 13, 0x3E86BE}, {0x794B599D, 88, 101, 84, 114, 0x3E86BE}});
         b.Prim(0x46, {{0xD230DFFD, 0, 0, 132, 29, 0xDB1A08}, {0xD230DFFD, 115, 35, 247, 64, 0xDB1A08}});
         b.Vsync();
     }},
    // A depth-only draw (PSMZ32 at page 0 through a masked frame), then a PSMCT16S sprite over a corner of
    // the same pages: the depth words outside the sprite stay in GS memory.
    {"SixteenBitColourOverAPsmz32Buffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(504909173);
         b.shown = {0, 10, CT16S, 640, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF0010016E}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x4567159B, 0, 0, 0, 0, 0x4C22BE}, {0x4567159B, 0, 0, 1024, 32, 0x4C22BE}});
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                {TEST_1, 0x31383}, {ALPHA_1, 0x4700000064}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000080C4}});
         b.Prim(0x6, {{0x407FF824, 0, 0, 54, 0, 0x36BE92}, {0x407FF824, 25, 120, 79, 120, 0x36BE92}});
         b.Vsync();
     }},
    // A PSMCT32 frame and a PSMZ16 buffer that runs past the end of GS memory (page 503, FBW 8), first
    // drawn to 192 rows, then cleared over 224: the clear reaches the rows the targets grow by for it.
    {"Psmz16AcrossTheEndOfMemory", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(379322029);
         b.shown = {56, 8, CT32, 512, 224};
         b.Regs({{FRAME_1, 0x80038}, {ZBUF_1, 0x20001F7}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x17FBBE89, 0, 0, 237, 137, 0xA5E3}, {0x17FBBE89, 59, 51, 296, 188, 0xA5E3}});
         b.Regs({{FRAME_1, 0x80038}, {ZBUF_1, 0x20001F7}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF000001FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x7DD56FDF, 0, 0, 0, 0, 0xF803}, {0x7DD56FDF, 0, 0, 512, 224, 0xF803}});
         b.Vsync();
     }},
    // A PSMCT16 texture repeated in V (128 rows, read over 105-154) into a masked PSMCT16S frame: the
    // rows past the wrap are the texture's first rows.
    {"SixteenBitTextureRepeatedInV", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(2485758717);
         b.shown = {0, 8, CT16S, 512, 32};
         b.Regs({{FRAME_1, 0x883EC06002080000}, {ZBUF_1, 0x1000000C0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001730000},
                {TEST_1, 0x305A3}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x9800008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDD8206520}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x327B440D, 0, 105, 358, 4, 0xCD783D}, {0x327B440D, 80, 154, 438, 53, 0xCD783D}});
         b.Vsync();
     }},
    // A textured sprite (PSMT8 through a palette, under an offset) into a PSMCT16 buffer, then a clear
    // of the whole buffer, taller than the target the sprite made: the clear's last page row is kept.
    {"ClearOfASixteenBitBufferAfterATexturedDraw", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(975636681);
         b.shown = {0, 4, CT16, 256, 256};
         b.Regs({{FRAME_1, 0x2040000}, {ZBUF_1, 0x102000009}, {XYOFFSET_1, 0x780000007800},
                {SCISSOR_1, 0xFF000000FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x7E000000E1}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20071C859930B8A0}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x3AF5A0E0, 0, 0, 1929, 1973, 0x5D43}, {0x3AF5A0E0, 80, 128, 2009, 2101, 0x5D43}});
         b.Regs({{FRAME_1, 0x2040000}, {ZBUF_1, 0x1000001C9}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x77DA6DE8, 0, 0, 0, 0, 0xF641}, {0x77DA6DE8, 0, 0, 256, 256, 0xF641}});
         b.Vsync();
     }},
    // A PSMCT16S sprite, then a depth-only draw (PSMZ16, frame fully masked) at the same base: the depth
    // target is made from the colour target through GS memory, and the colour target keeps its colour.
    // Two PSMCT16S sprites over other rows of those pages follow; what the colour target writes back
    // between them is the depth words the PSMZ16 draw put in its blocks, not its picture from before.
    {"DepthOnlyDrawAtASixteenBitColourBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 3, CT16S, 192, 32};
         b.Regs({{FRAME_1, 0xA030000}, {ZBUF_1, 0x102000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000000BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x2A00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000000CE}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x55C009EE0}, {CLAMP_1, 0x1404000008}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1E2B875A, 120, 20, 149, 15, 0x9966}, {0x1E2B875A, 140, 27, 169, 22, 0x9966}});
         b.Regs({{FRAME_1, 0xFFFFFFFF0A030000}, {ZBUF_1, 0x2000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000000BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x330F71E6, 0, 0, 0, 0, 0x336E}, {0x330F71E6, 0, 0, 192, 6, 0x336E}});
         b.Regs({{FRAME_1, 0xA030000}, {ZBUF_1, 0x102000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000000BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x1}, {TEXA, 0x8000008016}});
         b.Prim(0x46, {{0x68944CAB, 0, 0, 147, 7, 0xBC7A}, {0x68944CAB, 27, 15, 174, 22, 0xBC7A}});
         b.Regs({{FRAME_1, 0xA030000}, {ZBUF_1, 0x10000007F}, {XYOFFSET_1, 0x7F0000007A00},
                {SCISSOR_1, 0x1F000000BF0000}, {TEST_1, 0x333C9}, {ALPHA_1, 0x7800000064}, {COLCLAMP, 0x0},
                {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x550000000B}});
         b.Prim(0x6, {{0x4EA1DFAA, 0, 0, 1959, 2038, 0x39E8}, {0x4EA1DFAA, 14, 15, 1973, 2053, 0x39E8}});
         b.Vsync();
     }},
    // A PSMCT24 buffer one page wide, a textured PSMCT16 draw there, then a depth-only PSMZ32 draw at
    // its base (64 rows) and a blended PSMCT24 sprite at that base over rows 11-116. The colour target
    // made from the depth target through GS memory blends with memory's words below the depth
    // buffer's rows too.
    {"ColourFromDepthUnderADrawTallerThanTheDepth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {373, 1, CT16, 64, 64};
         b.Regs({{FRAME_1, 0x1010175}, {ZBUF_1, 0x1000000D2}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x4810C4C6, 0, 0, 0, 0, 0xF6F862}, {0x4810C4C6, 0, 0, 64, 128, 0xF6F862}});
         b.Regs({{FRAME_1, 0x8086000602010175}, {ZBUF_1, 0x1000001F9}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000B4}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20034405993099E0}, {CLAMP_1, 0xF814000008}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x48E354DE, 50, 17, 39, 32, 0xF9367F}, {0x48E354DE, 72, 19, 61, 34, 0xF9367F}});
         b.Regs({{FRAME_1, 0xFFFFFFFF02010175}, {ZBUF_1, 0x175}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x674A7350, 0, 0, 0, 0, 0x92AE31}, {0x674A7350, 0, 0, 64, 64, 0x92AE31}});
         b.Regs({{FRAME_1, 0x1010175}, {ZBUF_1, 0x100000184}, {XYOFFSET_1, 0x7C0000007E00}, {SCISSOR_1, 0x7F0000003F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x416C23EB, 0, 0, 2051, 1995, 0xD35C8D}, {0x416C23EB, 29, 106, 2080, 2101, 0xD35C8D}});
         b.Vsync();
     }},
    // A depth-only PSMZ32 draw at page 45 and an upload at page 0, then the display shows a PSMCT32
    // buffer at page 0 that reaches the depth buffer's pages: the display target is made from GS memory
    // after the depth words went there, so the draws into it the next frame write those words back as
    // they are where they leave them.
    {"ShownBufferOverADepthBufferDrawnBeforeTheVsync", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 224};
         b.Regs({{FRAME_1, 0xFFFFFFFF020A0000}, {ZBUF_1, 0x2D}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x7BD46D48, 0, 0, 0, 0, 0x9FB91C}, {0x7BD46D48, 0, 0, 640, 224, 0x9FB91C}});
         b.Upload(0x0, 10, CT32, 0, 0, 640, 32, 614938, true);
         b.Vsync();
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x10000003C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x9800000062}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x8000000080}});
         b.Prim(0x4, {{0x37F3CC14, 0, 0, 241, 7, 0x579437}, {0x37F3CC14, 155, 0, 396, 7, 0x579437},
                      {0x37F3CC14, 0, 76, 241, 83, 0x579442}, {0x37F3CC14, 155, 76, 396, 83, 0x57943B}});
         b.Prim(0xC, {{0xBE40D2, 0, 0, 538, 0, 0xA2D34B}, {0xBB4AC6, 55, 0, 593, 0, 0xA2D34B},
                      {0x16AF42CE, 0, 223, 538, 223, 0xA2D34B}, {0x9C62C8, 55, 223, 593, 223, 0xA2D34B}});
         b.Vsync();
     }},
    // A buffer two pages wide drawn, then read as a texture eight pages wide at its base (REPEAT in U
    // past 512, rows 29-41): texels below the first page row lie in the eighth page and on, which the
    // two-page-wide target does not hold there. As depth (PSMZ32 buffer and texture) and as colour
    // (PSMCT32).
    {"DepthTextureAtAnotherWidthThanItsBuffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 96};
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x37}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x100EC02A, 0, 0, 0, 0, 0x48CB70}, {0x100EC02A, 0, 0, 128, 96, 0x48CB70}});
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x1000001C8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x370000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDA70206E0}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1378C3AE, 519, 29, 98, 0, 0x686095}, {0x1378C3AE, 544, 41, 123, 12, 0x686095}});
         b.Vsync();
     }},
    {"ColourTextureAtAnotherWidthThanItsBuffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 96};
         b.Regs({{FRAME_1, 0x20037}, {ZBUF_1, 0x100000037}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x100EC02A, 0, 0, 0, 0, 0x48CB70}, {0x100EC02A, 0, 0, 128, 96, 0x48CB70}});
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x1000001C8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x370000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDA40206E0}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1378C3AE, 519, 29, 98, 0, 0x686095}, {0x1378C3AE, 544, 41, 123, 12, 0x686095}});
         b.Vsync();
     }},
    // A PSMCT32 draw with a PSMZ16 depth buffer at page 156 (13 pages wide), a PSMCT32 frame four pages
    // wide at that base, then a PSMZ16 texture four pages wide there: the colour target at the base
    // holds 32-bit words, not the 16-bit depth texels, which come from GS memory.
    {"DepthTextureOfAColourBufferOfAnotherPixelSize", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {66, 13, CT32, 832, 96};
         b.Regs({{FRAME_1, 0xD0042}, {ZBUF_1, 0x200009C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x3400008080}});
         b.Prim(0x6, {{0x450E3EEA, 0, 0, 568, 36, 0xB115}, {0x450E3EEA, 135, 56, 703, 92, 0xB115}});
         b.Regs({{FRAME_1, 0x4009C}, {ZBUF_1, 0x10200009C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x3D00000064}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8800000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20027301553089C0}, {CLAMP_1, 0x0}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x490E3B2A, 9, 14, 216, 66, 0x534C}, {0x490E3B2A, 38, 16, 245, 68, 0x534C}});
         b.Regs({{FRAME_1, 0xD0042}, {ZBUF_1, 0x1000001E4}, {XYOFFSET_1, 0x7D0000006600}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008093}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1623211380}, {CLAMP_1, 0x2D41919864A}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x67C23DAC, 0, 169, 2028, 2075, 0xD950}, {0x67C23DAC, 272, 188, 2300, 2094, 0xD950}});
         b.Vsync();
     }},
    // A PSMCT16 sprite at page 387, then the display shows that buffer as PSMCT16S, and a sprite reads
    // it as a PSMCT16 texture: the display's PSMCT16S target holds the words at other pixels (the two
    // formats order a page's blocks otherwise), so the texels come from GS memory.
    {"SixteenBitTextureOfAShownPsmct16sBuffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 32};
         b.Regs({{FRAME_1, 0x2040183}, {ZBUF_1, 0x1000000B0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x33980F6A, 0, 0, 0, 0, 0xDEEC}, {0x33980F6A, 0, 0, 256, 6, 0xDEEC}});
         b.Show({387, 4, CT16S, 256, 96});
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0x10200001E}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x4100000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8C00000011}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDE0213060}, {CLAMP_1, 0x3F3}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x9D85184B, 0, 14, 344, 36, 0x7B11}, {0x9D85184B, 256, 190, 600, 212, 0x7B11}});
         b.Vsync();
     }},
    // The display shows a PSMCT24 buffer; the next frame clears it whole as PSMCT32 (alpha 0x41) with a
    // PSMZ32 depth write: the clear's alpha stays, over the alpha the 24-bit target loads from memory
    // when it becomes a 32-bit one.
    {"Psmct32ClearOfAShownPsmct24Buffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 2, CT32, 128, 256};
         b.Show({0, 2, CT24, 128, 256});
         b.Vsync();
         b.Regs({{FRAME_1, 0x20000}, {ZBUF_1, 0x173}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x41157D35, 0, 0, 0, 0, 0x3F803F}, {0x41157D35, 0, 0, 128, 256, 0x3F803F}});
         b.Vsync();
     }},
    // The display shows a PSMCT32 buffer 12 pages wide at page 0; a sprite into a PSMCT16 frame elsewhere
    // tests and writes PSMZ24 depth (GREATER) at page 0, 2 pages wide, over rows past the first page
    // row: the depth buffer is laid out at the draw's width, not converted from the shown buffer's
    // target, whose layout puts those rows on other words.
    {"DepthTestedAtTheShownBuffersBaseAtAnotherWidth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 12, CT32, 768, 192};
         b.Regs({{FRAME_1, 0x2020090}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000007F0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x38426A1, 0, 0, 0, 12, 0xE73CBE}, {0x38426A1, 0, 0, 72, 54, 0xE73CBE}});
         b.Vsync();
     }},
    // A decal sprite textured PSMZ24 (region clamp) into a PSMCT16 frame: the 24-bit depth texels take
    // TA0 (0x80) as alpha like PSMCT24 ones, so each pixel's alpha bit is set.
    {"Psmz24TextureTakesTexaAlpha", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 12, CT32, 768, 192};
         b.Regs({{FRAME_1, 0x2020090}, {ZBUF_1, 0x1000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000007F0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDA7114BC0}, {CLAMP_1, 0x680717C50A}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x38426A1, 83, 35, 0, 12, 0xE73CBE}, {0x38426A1, 155, 77, 72, 54, 0xE73CBE}});
         b.Vsync();
     }},
    // A decal sprite textured PSMZ16 under an alpha test (GEQUAL 0x3E, failing pixels keep depth only):
    // the 16-bit depth texels without their top bit take TA0 (0x80), so the colour passes.
    {"Psmz16TextureTakesTexaAlphaUnderAnAlphaTest", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 96};
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x1000000DC}, {XYOFFSET_1, 0x7D0000006C00},
                {SCISSOR_1, 0x5F0000027F0000}, {TEST_1, 0x323EB}, {ALPHA_1, 0xCB000000A8}, {COLCLAMP, 0x0},
                {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xDEB243C00}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x2B324A7D, 562, 0, 2232, 2007, 0x6DDC}, {0x2B324A7D, 692, 87, 2362, 2094, 0x6DDC}});
         b.Vsync();
     }},
    // A local-to-local move reads GS memory, which lacks what a target drew there since its last
    // write-back; the targets below hold those words in another layout, width or base than the move
    // names, and must put them into memory first. A PSMCT16S sprite moved as PSMCT16 (the two order a
    // page's blocks otherwise, so the move's rectangle is at other pixels of the target):
    {"MoveAsPsmct16OfAPsmct16sDraw", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 32};
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000084}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x43C4F161, 0, 0, 0, 0, 0xE12D}, {0x43C4F161, 0, 0, 640, 7, 0xE12D}});
         b.Move(0x0, 10, CT16, 109, 23, 0x3060, 4, CT16, 0, 0, 256, 96);
         b.Vsync();
     }},
    // a PSMZ32 buffer one page row high, drawn by a depth-only fan, moved from a rectangle that runs
    // into the page row below it (the depth target holds only part of what the move reads):
    {"MoveOfADepthBufferPastItsPageRow", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 32};
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0000}, {ZBUF_1, 0x14}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x5, {{0x25D988B9, 0, 0, 10, 0, 0xFC5F}, {0x25D988B9, 309, 0, 319, 0, 0xFC5F},
                      {0x25D988B9, 309, 32, 319, 32, 0xFC5F}, {0x25D988B9, 0, 32, 10, 32, 0xFC5F}});
         b.Move(0x280, 10, Z32, 180, 5, 0x0, 10, Z32, 47, 0, 40, 32);
         b.Vsync();
     }},
    // a PSMZ32 buffer six pages wide moved as one four pages wide (its second page row of the move's
    // layout is in the buffer's first and second rows):
    {"MoveOfADepthBufferAtAnotherWidth", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {61, 6, CT16S, 384, 224};
         b.Regs({{FRAME_1, 0xA06003D}, {ZBUF_1, 0x1A7}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000017F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x38EACE09, 0, 0, 0, 0, 0xC78E02}, {0x38EACE09, 0, 0, 384, 224, 0xC78E02}});
         b.Move(0x34E0, 4, Z32, 0, 47, 0x9E0, 6, Z32, 32, 104, 256, 11);
         b.Vsync();
     }},
    // A PSMZ24 buffer at page 289 and a PSMCT32 frame at page 306, both 13 pages wide: one sprite
    // writes both, its depth rows on pages 311 to 325, which lie in the frame's range at pixels the
    // sprite did not draw there. A second, masked sprite (textured from the depth buffer's pages as
    // PSMCT24) widens what the frame target drew over them: its write-back must carry the depth
    // words, not the frame target's older copy of those pages.
    {"DepthWriteInsideTheFramesRangeAtOtherPixels", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {306, 13, CT32, 832, 96};
         b.Regs({{FRAME_1, 0xD0132}, {ZBUF_1, 0x1000121}, {XYOFFSET_1, 0x7D0000006600}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x573A24EE, 0, 0, 2216, 2041, 0xDBB8A3}, {0x573A24EE, 115, 42, 2331, 2083, 0xDBB8A3}});
         b.Regs({{FRAME_1, 0x11040B26000D0132}, {ZBUF_1, 0x1000000B0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000033F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xD900000094}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x116812A420}, {CLAMP_1, 0x60074B8BBE}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4BFF4B0B, 577, 0, 250, 38, 0x734D46}, {0x4BFF4B0B, 644, 32, 317, 70, 0x734D46}});
         b.Vsync();
     }},
    // A PSMCT32 target at page 385, 15 pages wide, then an 8-pixel sprite into a PSMCT16S frame at page
    // 0 reads it as a PSMCT16 texture: the sprite looks like a step of a 16-bit shuffle, but the
    // texture is not in the frame's pages, so it is none, and the texels are the 16-bit halves of
    // the target's words as GS memory lays them out.
    {"SixteenBitTextureOfA32BitTargetAwayFromTheFrame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 64};
         b.Regs({{FRAME_1, 0xF0181}, {ZBUF_1, 0x100000097}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000003BF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x4C5C5BC1, 0, 0, 0, 0, 0x712811}, {0x4C5C5BC1, 0, 0, 960, 128, 0x712811}});
         b.Regs({{FRAME_1, 0xFF0000000A0A0000}, {ZBUF_1, 0x101000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000F0}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x96823F020}, {CLAMP_1, 0x3A14C3E}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x6B0C57B9, 119, 0, 287, -8, 0xEB54BC}, {0x6B0C57B9, 127, 32, 295, 24, 0xEB54BC}});
         b.Vsync();
     }},
    // A PSMCT32 target 256 x 96 at page 406, then two sprites read it as a repeated 256 x 128 texture:
    // the first within the target's rows, the second from rows 79 to 124, past them. Those rows are
    // GS memory's, not the texture the first sprite made of the target.
    {"RepeatedTextureReadPastTheRowsOfItsTarget", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 64};
         b.Regs({{FRAME_1, 0x40196}, {ZBUF_1, 0x100000058}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x12D27D4A, 0, 0, 0, 0, 0x9210FE}, {0x12D27D4A, 0, 0, 256, 96, 0x9210FE}});
         b.Regs({{FRAME_1, 0x10A0000}, {ZBUF_1, 0x100000032}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x320CB}, {ALPHA_1, 0x9500000052}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000000F7}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1E00132C0}, {CLAMP_1, 0x0}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0xF4D5511, 133, 13, 24, 0, 0xA2EFBF}, {0xF4D5511, 187, 43, 78, 30, 0xA2EFBF}});
         b.Prim(0x116, {{0x5BD135D4, 302, 79, 429, 11, 0x189DB1}, {0x5BD135D4, 342, 124, 469, 56, 0x189DB1}});
         b.Vsync();
     }},
    // A PSMCT16 sprite at page 10, a PSMCT16S sprite at page 0 over its pages (both 10 pages wide),
    // a PSMZ16S move into the PSMCT16S buffer's pages, and then the display shows page 0 as a buffer
    // 11 pages wide: the PSMCT16S target, at the shown base at another width with the move's blocks
    // to reload, is given up for one made from GS memory, which must first take what it drew.
    {"ShownAtAnotherWidthAfterAMoveIntoTheTarget", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 96};
         b.Regs({{FRAME_1, 0x20A000A}, {ZBUF_1, 0x100000158}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x9A000000A2}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x6, {{0x2AB8A929, 0, 0, 353, 0, 0x261}, {0x2AB8A929, 49, 27, 402, 27, 0x261}});
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000139}, {XYOFFSET_1, 0x7D0000006C00}, {SCISSOR_1, 0x5F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x1500000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5A0A12B20}, {CLAMP_1, 0x800F00000C}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x7D19E422, 17, 0, 2074, 2022, 0xE1DC}, {0x7D19E422, 307, 64, 2364, 2086, 0xE1DC}});
         b.Move(0x2B20, 4, Z16S, 19, 9, 0x0, 10, Z16S, 518, 14, 8, 52);
         b.Show({0, 11, CT16S, 640, 96});
         b.Vsync();
     }},
    // A PSMCT16 upload, a PSMCT16 move of part of it to page 387, the display showing page 387 as
    // PSMCT16S (a target of that format there), then a sprite reads a PSMCT16 texture four pages
    // into it: inside the target, but its texels are the target's words at other pixels (the two
    // formats order a page's blocks otherwise), which come from GS memory.
    {"Psmct16TextureInsideAShownPsmct16sTarget", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 32};
         b.Upload(0x0, 10, CT16, 0, 96, 640, 32, 177636);
         b.Move(0x0, 10, CT16, 109, 23, 0x3060, 4, CT16, 0, 0, 256, 96);
         b.Show({387, 4, CT16S, 256, 96});
         b.Regs({{FRAME_1, 0x20A0000}, {ZBUF_1, 0x1000001A5}, {XYOFFSET_1, 0x790000006C00}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x1200000008}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xB200000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD602130E0}, {CLAMP_1, 0x50033003FF}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4992A808, 0, 0, 1866, 2026, 0x104B}, {0x4992A808, 256, 32, 2122, 2058, 0x104B}});
         b.Vsync();
     }},
    // A PSMCT32 sprite into a buffer at page 467, 12 pages wide, then a sprite reads those pages as a
    // PSMZ24 texture: depth and colour formats order a page's blocks otherwise, so the texels are
    // the colour target's words of other blocks, as GS memory holds them.
    {"DepthTextureOfAColourTargetAtItsBase", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 14, CT16, 896, 64};
         b.Regs({{FRAME_1, 0xC01D3}, {ZBUF_1, 0x1010001D3}, {XYOFFSET_1, 0x7D0000006800}, {SCISSOR_1, 0x5F000002FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000001E}});
         b.Prim(0x46, {{0xA820FE2, 0, 0, 2032, 2000, 0x1B5A52}, {0xA820FE2, 184, 54, 2216, 2054, 0x1B5A52}});
         b.Regs({{FRAME_1, 0x10A01EC}, {ZBUF_1, 0x100000178}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xA600000069}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x156B133A60}, {CLAMP_1, 0x680B8346BA}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x3816FA5E, 176, 2, 371, 18, 0xA37774}, {0x3816FA5E, 419, 48, 614, 64, 0xA37774}});
         b.Vsync();
     }},
    // A PSMZ16 clear, then a blended sprite tests GREATER against a PSMZ24 buffer at the same base:
    // each 32-bit word holds two of the 16-bit depth values side by side, which the PSMZ24 test reads
    // as one large depth, so the sprite fails where a depth converted by value would let it pass.
    {"Psmz24TestOverAPsmz16Clear", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z16, 0x5960}, {Z24, 0xAFE5}}); }},
    {"Psmz24TestOverAPsmz16ClearInsideRt", "blending=2;texture_inside_rt=1",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z16, 0x5960}, {Z24, 0xAFE5}}); }},
    // The other way: a PSMZ32 clear read as PSMZ16 depth gives the words' low and high halves, each
    // at its own pixel.
    {"Psmz16TestOverAPsmz32Clear", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z32, 0xC05960}, {Z16, 0x1000}}); }},
    // A PSMZ16S upload read as PSMZ32 depth, and a PSMZ16 one read as PSMZ16S: at the same pixel size
    // the other order of a page's blocks still puts other depth values under each pixel.
    {"Psmz32TestOverAPsmz16sBuffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthTestOfAnotherFormatAtOneBase(b, Z16S, Z32); }},
    {"Psmz16sTestOverAPsmz16Buffer", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthTestOfAnotherFormatAtOneBase(b, Z16, Z16S); }},
    // PSMZ24 writes the low 24 bits of a word and keeps its top byte; PSMZ32 tests and writes whole
    // words. A top byte a PSMZ32 clear wrote stays under a PSMZ24 draw, and one a PSMZ32 draw writes
    // over a PSMZ24 buffer reaches GS memory.
    {"Psmz24DrawOverAPsmz32ClearKeepsTheTopByte", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z32, 0x1605960}, {Z24, 0x705960}}); }},
    {"Psmz32DrawOverAPsmz24ClearWritesTheTopByte", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z24, 0x605960}, {Z32, 0x1005960}}); }},
    // Top bytes that a PSMZ16 clear left in the words: a PSMZ32 test after PSMZ24 draws compares with
    // them, and a PSMZ24 test after PSMZ32 ones compares without them.
    {"Psmz32TestAfterPsmz24OverAPsmz16Clear", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z16, 0x7000}, {Z24, 0x705960}, {Z32, 0x805960}}); }},
    {"Psmz24TestAfterPsmz32OverAPsmz16Clear", "blending=2;texture_inside_rt=0",
     [](Builder& b) { DepthDrawsInTurn(b, {{Z16, 0x7000}, {Z32, 0x705960}, {Z24, 0x805960}}); }},
};
INSTANTIATE_TEST_SUITE_P(Rows, GeneratedFormats, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<FormatRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace generatedformats
