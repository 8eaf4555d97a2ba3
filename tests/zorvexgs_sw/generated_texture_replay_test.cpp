// Generated scenes (scene_generator.h) whose textures the hardware renderer left out or read at the
// wrong texels, or whose written alpha it kept in too small a range: which channels of a texture
// reach the frame (indexed texels held in a word's top bits, per-pixel blending), the alpha FBA
// writes, and region repeats whose texels a plain repeat of the region does not give. Each is cut
// down to the steps that show it and replayed by kivo_zorvex_replay --check on the software renderer
// and on the hardware renderer at internal resolution 1 and 2 against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/replay_check.h"
#include "tests/zorvexgs_sw/scene_generator.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

namespace generatedtexture {
namespace {

using namespace scenegen;

struct TextureRow {
    const char* name;
    const char* options;  // the hardware renderer's
    std::function<void(Builder&)> build;
};
void PrintTo(const TextureRow& r, std::ostream* os) { *os << r.name; }

class GeneratedTextures : public ::testing::TestWithParam<std::tuple<TextureRow, const char*>> {};

TEST_P(GeneratedTextures, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const TextureRow& row = std::get<0>(GetParam());
    const char* scale = std::get<1>(GetParam());
    Builder b;
    row.build(b);
    const std::filesystem::path capture =
        replaycheck::WriteCaptureBytes(Capture(b), std::string("texture_") + row.name + "_x" + scale);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    replaycheck::ExpectReplayMatches(capture, replaycheck::HardwareAt(scale, row.options));
}

// Seed 471's sprite: TEX0 of an indexed format held in the top bits of a word, HIGHLIGHT with TCC 0,
// REGION_CLAMP in U over mid-game memory, `psm` the format (PSMT8H 0x1B, PSMT4HH 0x2C).
void TopBitsIndexSprite(Builder& b, u64 psm) {
    const u64 tex0 = (0x200562115DB0AAC0ull & ~(0x3Full << 20)) | (psm << 20);
    b.MidGameMemory(166639157);
    b.shown = {0, 10, CT32, 640, 64};
    b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x10000019D}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
            {TEST_1, 0x30000}, {ALPHA_1, 0x1300000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
            {TEXA, 0x8000008080}});
    b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, tex0}, {CLAMP_1, 0xAC2A2}, {TEX1_1, 0x0}});
    b.Prim(0x116, {{0x3C75A695, 0, 44, 388, 46, 0xF6CA}, {0x3C75A695, 144, 52, 532, 54, 0xF6CA}});
    b.Vsync();
}

// Seed 119's sprite under PABE into a PSMCT16S frame with its alpha bit masked, FBA on, TEX0 PSMCT32
// REGION_REPEAT in both directions, with `tex0` and `alpha`.
void PerPixelBlendSprite(Builder& b, u64 tex0, u64 alpha) {
    b.shown = {0, 10, CT32, 640, 160};
    b.Regs({{FRAME_1, 0x800000000A0A000A}, {ZBUF_1, 0x100000058}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
            {TEST_1, 0x30000}, {ALPHA_1, alpha}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x8000000080}});
    b.Regs({{PABE, 0x1}});
    b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, tex0}, {CLAMP_1, 0x1C00F1C003F}, {TEX1_1, 0x0}});
    b.Prim(0x156, {{0x28A81225, 52, 57, 579, 77, 0xE8F16A}, {0x28A81225, 53, 58, 580, 78, 0xE8F16A}});
    b.Vsync();
}

// Seed 550's sprite: a PSMCT32 texture of 32 x 32 uploaded, drawn with DECAL and FBA, with `clamp`.
void UploadedTextureSprite(Builder& b, u64 clamp) {
    b.shown = {0, 10, CT16S, 640, 160};
    b.Upload(0x2EE0, 1, CT32, 0, 0, 32, 32, 516531);
    b.Regs({{FRAME_1, 0xA001E}, {ZBUF_1, 0x100000199}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
            {TEST_1, 0x334A3}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1}, {TEXA, 0x9300000080}});
    b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0xD54006EE0}, {CLAMP_1, clamp}, {TEX1_1, 0x0}});
    b.Prim(0x116, {{0x6CFFEDCA, 0, 23, 531, 94, 0x7DD960}, {0x6CFFEDCA, 64, 33, 595, 104, 0x7DD960}});
    b.Vsync();
}

const TextureRow kRows[] = {
    // An indexed texel in the top byte (PSMT8H) or nibble (PSMT4HH) of a word gives the palette's
    // colour: a draw that needs only the texture's colour still needs those alpha bits (the texture
    // was dropped and the sprite drawn in its vertex colour).
    {"PaletteIndexInTheTopByteGivesTheColour", "blending=2;texture_inside_rt=0",
     [](Builder& b) { TopBitsIndexSprite(b, 0x1B); }},
    {"PaletteIndexInTheTopNibbleGivesTheColour", "blending=2;texture_inside_rt=0",
     [](Builder& b) { TopBitsIndexSprite(b, 0x2C); }},
    // Under PABE a source alpha below 0x80 writes the source colour unblended, whatever the
    // equation: (Cs - Cs) * As + 0 still shows the texture where its alpha is below 0x80 ...
    {"PerPixelBlendingOfAVanishingTerm", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PerPixelBlendSprite(b, 0x15DC008B60, 0x3400000080); }},
    // ... and so does (Cs - 0) * 0 + 0 with the vertex alpha (TCC 0) below 0x80.
    {"PerPixelBlendingToZeroWithTheVertexAlpha", "blending=2;texture_inside_rt=0",
     [](Builder& b) { PerPixelBlendSprite(b, 0x11DC008B60, 0xA8); }},
    // Seed 342: (0 - Cd) * Ad + Cd reads no source colour, but under PABE a PSMT8 texel whose palette
    // alpha is below 0x80 is written as it is, and its alpha decides which pixels blend.
    {"PerPixelBlendingOfADestinationOnlyEquation", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {1, 16, CT16, 1024, 32};
         b.Regs({{FRAME_1, 0x2100001}, {ZBUF_1, 0x10000000D}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F000003FF0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x5500000056}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000008080}});
         b.Regs({{PABE, 0x1}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20106789D53082A0}, {CLAMP_1, 0x20037}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x337FCDEC, 0, 75, 533, 0, 0x95821D}, {0x337FCDEC, 32, 106, 565, 31, 0x95821D}});
         b.Vsync();
     }},
    // Seed 550: the texture's alpha runs from 0 to 0x80 (REGION_CLAMP in V over all of it): the
    // alpha written under FBA runs from 0x80 to 0xFF, and the target may not keep it halved (it came
    // back 0x80).
    {"FrameAlphaBitOverATextureAlphaBelowAndAt0x80", "blending=2;texture_inside_rt=0",
     [](Builder& b) { UploadedTextureSprite(b, 0x7C00000008); }},
    // The GS reads (u & MSK) | FIX under REGION_REPEAT. The source holds texels FIX to (MSK | FIX) + 1,
    // but repeating them as a texture of that width gives other texels when FIX has bits of MSK (3
    // and 13 in U read 13 and 15, never 14) ...
    {"RegionRepeatWithFixedBitsInsideTheMask", "blending=2;texture_inside_rt=0",
     [](Builder& b) { UploadedTextureSprite(b, 0x7C0003403B); }},
    // ... or when MSK is not a run of low bits (5 in V reads 0, 1, 4 and 5).
    {"RegionRepeatWithAGapInTheMask", "blending=2;texture_inside_rt=0",
     [](Builder& b) { UploadedTextureSprite(b, 0x500000C); }},
    // Seed 554: a PSMCT16 texture at the base of a PSMCT32 target, drawn into a 32-bit frame (no
    // shuffle): each texel is half of a word of the target's, in PSMCT16's block order. Sampled as the
    // target's own pixels it gave other texels.
    {"Ct16TextureOfACt32TargetIntoACt32Frame", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(122002383);
         b.shown = {0, 4, CT32, 256, 160};
         b.Regs({{FRAME_1, 0x20063}, {ZBUF_1, 0x10000012B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000007F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xCB00000025}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x4A0000004C}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20018D8595309180}, {CLAMP_1, 0xF00000D}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x7E358FE4, 0, 7, 75, 0, 0x9A1E32}, {0x7E358FE4, 48, 10, 123, 3, 0x9A1E32}});
         b.Regs({{FRAME_1, 0xFF00000000040000}, {ZBUF_1, 0x100000112}, {XYOFFSET_1, 0x7B0000007800},
                {SCISSOR_1, 0x9F000000FF0000}, {TEST_1, 0x316D3}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x3A00008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x59C208C60}, {CLAMP_1, 0xD8282}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x80397703, 45, 0, 2015, 1970, 0x1AE8BD}, {0x80397703, 71, 128, 2041, 2098, 0x1AE8BD}});
         b.Vsync();
     }},
    // Seed 308: one PSMT8 sprite (REGION_CLAMP in U) reading inside a shown PSMCT16S buffer. A region
    // sprite looks like a channel shuffle, but the bytes of 16-bit pixels are no channel of them: the
    // texels are GS memory's bytes (the target was sampled as a red channel of 32-bit pixels).
    {"T8RegionSpriteInsideACt16sTarget", "blending=2;texture_inside_rt=1",
     [](Builder& b) {
         b.MidGameMemory(3482395637);
         b.shown = {0, 9, CT32, 576, 256};
         b.Show({472, 10, CT16S, 640, 224});
         b.Regs({{FRAME_1, 0x90000}, {ZBUF_1, 0x100000123}, {XYOFFSET_1, 0x780000006E00},
                {SCISSOR_1, 0xFF0000023F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x7300000064}, {COLCLAMP, 0x0},
                {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2007A70D5930BCE0}, {CLAMP_1, 0x480C000008}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x5BEBB2EA, 39, 0, 2263, 1940, 0xA6A696}, {0x5BEBB2EA, 79, 48, 2303, 1988, 0xA6A696}});
         b.Vsync();
     }},
};

const char* const kScales[] = {"1", "2"};

INSTANTIATE_TEST_SUITE_P(Rows, GeneratedTextures,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kScales)),
                         [](const ::testing::TestParamInfo<std::tuple<TextureRow, const char*>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_x" + std::get<1>(i.param);
                         });

}  // namespace
}  // namespace generatedtexture
