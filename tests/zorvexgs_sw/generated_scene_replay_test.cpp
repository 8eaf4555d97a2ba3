// Scenes made from seeds by scene_generator.h: uploads, buffers of every format and width over each
// other's pages, draws with their registers stepped between them, textures from targets, clears,
// moves and the shown buffer changing, replayed by kivo_zorvex_replay --check on both of the
// library's renderers (the hardware one with texture_inside_rt 0 and 1, and at internal resolution
// 2) against the program's CPU rasterizer. tools/zorvex-scene-seeds.sh runs thousands of seeds; these
// are a few that cover the generator's range, and the cut-down forms of seeds that found faults.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/replay_check.h"
#include "tests/zorvexgs_sw/scene_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace generatedscene {
namespace {

using namespace scenegen;

std::filesystem::path WriteCapture(const Builder& b, const std::string& file) {
    return replaycheck::WriteCaptureBytes(Capture(b), file);
}

// The capture on the software renderer, and on the hardware renderer at scale 1 with
// texture_inside_rt 0 and 1 and at scale 2 with `tir2`.
void ExpectEveryRendererMatches(const Builder& b, const std::string& file, const char* tir2 = "0") {
    const std::filesystem::path capture = WriteCapture(b, file);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    const std::string options = "blending=2;texture_inside_rt=";
    for (const char* tir : {"0", "1"})
        replaycheck::ExpectReplayMatches(capture, replaycheck::HardwareAt("1", options + tir));
    replaycheck::ExpectReplayMatches(capture, replaycheck::HardwareAt("2", options + tir2));
}

// Seeds whose scenes every renderer draws as the CPU rasterizer does, chosen for what they hold.
struct SeedRow {
    const char* name;
    u32 seed;
};
void PrintTo(const SeedRow& r, std::ostream* os) { *os << r.name; }

class GeneratedSeeds : public ::testing::TestWithParam<SeedRow> {};

TEST_P(GeneratedSeeds, EveryRendererDrawsWhatTheCpuRasterizerDraws) {
    const SeedRow& row = GetParam();
    ExpectEveryRendererMatches(Generate(row.seed), std::string("generated_") + row.name, row.seed % 2 ? "1" : "0");
}

const SeedRow kSeeds[] = {
    {"Seed1470", 1470},  // a 16-bit frame over uploaded PSMZ32 words, PSMT8 and PSMT4 through palettes, frame masks
    {"Seed187", 187},  // PSMCT24, PSMZ16S, destination and alpha tests, strips and fans over mid-game memory
    {"Seed377", 377},  // PSMCT16S and PSMCT24, PSMZ32 read as depth texels, a download set-up, FRAME stepped
    {"Seed494", 494},  // palettes (PSMT8, PSMT8H), FBA, PABE, the shown buffer changing
    {"Seed780", 780},  // a move, PSMZ16S and PSMZ24, PSMT4 through a palette, FRAME stepped
    {"Seed801", 801},  // lines and fans, frame masks, FBA and PABE, the shown buffer changing
    {"Seed803", 803},  // PSMZ24 read as colour, alpha tests, the shown buffer changing
    {"Seed729", 729},  // PSMT4 and PSMZ16S texels, region clamp and repeat, points
};
INSTANTIATE_TEST_SUITE_P(Seeds, GeneratedSeeds, ::testing::ValuesIn(kSeeds),
                         [](const ::testing::TestParamInfo<SeedRow>& i) { return std::string(i.param.name); });

// A seed names one scene whatever the standard library: the generator draws its numbers from
// mt19937's own sequence by hand. The table's seeds hold only while this holds.
TEST(GeneratedSceneCapture, ASeedGivesTheSameBytesEverywhere) {
    const std::vector<u8> bytes = Capture(Generate(1));
    u64 h = 0xCBF29CE484222325ull;
    for (u8 c : bytes)
        h = (h ^ c) * 0x100000001B3ull;
    EXPECT_EQ(bytes.size(), 4820263u);
    EXPECT_EQ(h, 0x453A613E11A50B46ull);
}

// Seeds cut down to the steps that showed a difference (tools/zorvex_scene_shrink.py): the software
// renderer drew what the CPU rasterizer drew and the hardware renderer did not.
struct ShrunkRow {
    const char* name;
    const char* scale;
    const char* options;
    std::function<void(Builder&)> build;
};
void PrintTo(const ShrunkRow& r, std::ostream* os) { *os << r.name; }

class ShrunkSeeds : public ::testing::TestWithParam<ShrunkRow> {};

TEST_P(ShrunkSeeds, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const ShrunkRow& row = GetParam();
    Builder b;
    row.build(b);
    const std::filesystem::path capture = WriteCapture(b, std::string("shrunk_") + row.name);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    replaycheck::ExpectReplayMatches(capture, replaycheck::HardwareAt(row.scale, row.options));
}

// Cut-down forms of seeds that found faults mended since.
const ShrunkRow kMended[] = {
    // Seed 741 cut down: a region-repeated texture drawn into a buffer in memory's last pages, then that
    // buffer read back as a region-clamped texture of width 0 into a 16-bit frame at the base of the
    // first draw's PSMZ16 buffer: edge words of the frame came back wrong.
    {"TargetAtTheEndReadWithWidthZero", "1", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {144, 2, CT16, 128, 32};
         b.Regs({{FRAME_1, 0x401FC}, {ZBUF_1, 0x2000090}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD94006FA0}, {CLAMP_1, 0xA01104007B}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x4AC0421C, 0, 18, 0, 2, 0x7651}, {0x4AC0421C, 32, 73, 32, 57, 0x7651}});
         b.Regs({{FRAME_1, 0x2020090}, {ZBUF_1, 0x100000115}, {XYOFFSET_1, 0x7F0000007C00},
                {SCISSOR_1, 0x1F0000007F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x2900000064}, {COLCLAMP, 0x1},
                {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5A0013F80}, {CLAMP_1, 0x600127478E}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x4AA79BF1, 10, 56, 2050, 2032, 0xD52D}, {0x4AA79BF1, 38, 59, 2078, 2035, 0xD52D}});
         b.Vsync();
     }},
    // Two points on a PSMCT16 frame under a destination alpha test: at scale 2 they landed on other
    // words than the GS writes (a device point centred half a device pixel into its GS pixel).
    {"PointsAboveScaleOne", "2", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 8, CT16, 512, 128};
         b.Regs({{FRAME_1, 0x2080000}, {ZBUF_1, 0x102000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001FF0000},
                {TEST_1, 0x34000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Prim(0x0, {{0x2A66BE13, 0, 0, 142, 0, 0x7915}});
         b.Prim(0x0, {{0x5A6069B7, 0, 0, 320, 53, 0xBD60}});
         b.Vsync();
     }},
    // A picture uploaded inside the shown buffer, then a textured sprite under the destination alpha
    // test over it: with texture_inside_rt 1 the hardware renderer writes alpha 0x80 where the GS leaves 0.
    {"DestinationAlphaOverAnUploadInsideTheShownBuffer", "1", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {97, 8, CT24, 512, 224};
         b.Upload(0xE20, 8, CT32, 288, 60, 160, 119, 375065);
         b.Regs({{FRAME_1, 0x80071}, {ZBUF_1, 0x10200007F}, {XYOFFSET_1, 0x780000007000}, {SCISSOR_1, 0xFF000001FF0000},
                {TEST_1, 0x3C000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x56802A540}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x40EBBFE1, 90, 0, 1806, 2010, 0x1}, {0x40EBBFE1, 558, 48, 2274, 2058, 0x1}});
         b.Vsync();
     }},
    // A sprite into a 16-bit buffer, then FRAME one page on (FBP 0 to 1, the same width): with
    // texture_inside_rt 1 the second sprite's words on the new frame's last page column came back as the first one's.
    {"FrameOnePageOnInsideABufferOfItsWidth", "1", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 160};
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xB200000044}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8700000080}});
         b.Prim(0x6, {{0xFFF293C6, 0, 0, 28, 9, 0xA744F0}, {0xFFF293C6, 246, 140, 274, 149, 0xA744F0}});
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000136}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
                {TEST_1, 0x31641}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{FRAME_1, 0xA0A0001}});
         b.Prim(0x6, {{0x6B37A281, 0, 0, 489, 0, 0x571076}, {0x6B37A281, 122, 73, 611, 73, 0x571076}});
         b.Vsync();
     }},
    // A clear that writes depth (PSMZ32 at page 259), then a sprite elsewhere reads those pages as PSMZ32
    // texels: some come back as other words.
    {"DepthBufferReadAsATexture", "1", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT16S, 256, 96};
         b.Regs({{FRAME_1, 0x40004}, {ZBUF_1, 0x103}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x1D1D50BC, 0, 0, 0, 0, 0xB42ADA}, {0x1D1D50BC, 0, 0, 256, 111, 0xB42ADA}});
         b.Regs({{FRAME_1, 0xA040000}, {ZBUF_1, 0x100000178}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x22000000B40000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD6B036060}, {CLAMP_1, 0x400796007F}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x3C77CD23, 255, 0, 142, 26, 0xF45908}, {0x3C77CD23, 356, 32, 243, 58, 0xF45908}});
         b.Vsync();
     }},
    // A depth-only clear with ZBP equal to FBP (PSMZ32 under a masked PSMCT16 frame), then a textured sprite into
    // the same frame: the hardware renderer crashes in the texture-hazard step (the sprite's source names a target
    // that is gone).
    {"DepthClearAtTheFrameBaseThenATexturedSprite", "1", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {274, 9, CT16, 576, 96};
         b.Regs({{FRAME_1, 0xFFFFFFFF02090112}, {ZBUF_1, 0x112}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x11FB4F07, 0, 0, 0, 0, 0x8836F7}, {0x11FB4F07, 0, 0, 576, 88, 0x8836F7}});
         b.Regs({{FRAME_1, 0x2090112}, {ZBUF_1, 0x10000015F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000023F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x7600000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0xD500008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1DA8026480}, {CLAMP_1, 0xFC17000009}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x5A522C63, 257, 21, 240, 63, 0x8446D2}, {0x5A522C63, 366, 27, 349, 69, 0x8446D2}});
         b.Vsync();
     }},
    // Seed 1678 cut down: a Gouraud strip whose four vertices share alpha 0x80, under FBA: the CPU
    // rasterizer's weights took the shared alpha to 0x7F at some pixels, which FBA stored as 0xFF where
    // the GS stores 0x80.
    {"SharedAlphaOfAGouraudStripUnderFba", "1", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {92, 15, CT32, 960, 160};
         b.Regs({{FRAME_1, 0xA01FD}, {ZBUF_1, 0x77}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
                {TEST_1, 0x538D1}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{FBA_1, 0x1}});
         b.Regs({{TEST_1, 0x538D0}});
         b.Prim(0xD, {{0x80B729BF, 0, 0, 374, 23, 0x5A4669}, {0x80C01FD0, 36, 0, 410, 23, 0x5A4669},
                      {0x80A207D6, 36, 86, 410, 109, 0x5A4669}, {0x80C117D8, 0, 86, 374, 109, 0x5A4669}});
         b.Vsync();
     }},
    // Seed 1599 cut down: a PSMT4 sprite loads a PSMCT32 palette (CLD 1) from block 4, then sprites
    // into a PSMCT16 frame at page 0 write over that block, and the same TEX0 loads the palette again.
    // The GS reads the block as the 16-bit draws left it; both library renderers kept the palette,
    // since the palette check passed over frames of another pixel size ...
    {"PaletteReloadAfterA16BitFrameOverIts32BitBlock", "1", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT16, 256, 64};
         b.Upload(0x4, 1, CT32, 0, 0, 8, 2, 887883);
         b.Regs({{FRAME_1, 0x2040000}, {ZBUF_1, 0x100000126}, {XYOFFSET_1, 0x7E0000007800}, {SCISSOR_1, 0x25000000E00000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x2A00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x80000080B2}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2000008D59409600}, {CLAMP_1, 0xFC186}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x463B4E92, 0, 0, 2034, 2024, 0xD3FCEE}, {0x463B4E92, 80, 48, 2114, 2072, 0xD3FCEE}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5D8A041C0}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x2C05CCBC, 14, 83, 1928, 2030, 0xD71E09}, {0x2C05CCBC, 27, 108, 1941, 2055, 0xD71E09}});
         b.Prim(0x116, {{0x4E28AE14, 18, 71, 2062, 2016, 0xE8560E}, {0x4E28AE14, 67, 127, 2111, 2072, 0xE8560E}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2000008959409600}, {CLAMP_1, 0xC00F7}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x3393BDE2, 6, 0, 1927, 2018, 0xCD7F86}, {0x3393BDE2, 27, 48, 1948, 2066, 0xCD7F86}});
         b.Vsync();
     }},
    // ... and seed 996 cut down: the palette of a PSMT4 sprite (CLD 1) lies in page 47, which a
    // depth-only sprite's PSMZ32 buffer at page 0 then writes; after a vsync the same palette is
    // loaded again.
    {"PaletteReloadAfterADepthBufferOverItsPage", "1", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 224};
         b.Regs({{FRAME_1, 0x458809400A0A0000}, {ZBUF_1, 0x100000074}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x32725}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008010}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2000BE9D5D4085A0}, {CLAMP_1, 0xF00000D}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x57ADA5B3, 0, 0, 331, 27, 0x32A2}, {0x57ADA5B3, 144, 32, 475, 59, 0x32A2}});
         b.Regs({{FRAME_1, 0xFFFFFFFF0A0A0000}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x61C7D9F9, 0, 0, 443, 1, 0xE9D4}, {0x61C7D9F9, 138, 220, 581, 221, 0xE9D4}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x100000007}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000027F0000},
                {TEST_1, 0x31DE9}, {ALPHA_1, 0xCA00000010}, {COLCLAMP, 0x0}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2000BE8D5D4085A0}, {CLAMP_1, 0x4}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x7072430B, 15, 1, 124, 117, 0xD158}, {0x7072430B, 16, 38, 125, 154, 0xD158}});
         b.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(Mended, ShrunkSeeds, ::testing::ValuesIn(kMended),
                         [](const ::testing::TestParamInfo<ShrunkRow>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace generatedscene
