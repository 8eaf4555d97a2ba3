// Generated scenes (scene_generator.h) whose textures the hardware renderer left out or read at the
// wrong texels, or whose written alpha it kept in too small a range: which channels of a texture
// reach the frame (indexed texels held in a word's top bits, per-pixel blending), the alpha FBA
// writes, and region repeats whose texels a plain repeat of the region does not give; and textures
// that lie inside a render target at another place than its start (texture_inside_rt 1), where the
// target may stand for them only where its layout holds their texels in the same order. Each is cut
// down to the steps that show it and replayed by kivo_zorvex_replay --check on the software renderer
// and on the hardware renderer at internal resolution 1 and 2 against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_sw/generated_rows.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace generatedtexture {
namespace {

using namespace scenegen;

// Each row gives the hardware renderer's options.
using TextureRow = generatedrows::Row;

class GeneratedTextures : public generatedrows::ScaledRows {};

TEST_P(GeneratedTextures, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    generatedrows::ExpectScaledRowMatches(GetParam(), "texture_");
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
    // A PSMT8 sprite (CT32 palette) whose vertex 0 lies at y -1, which the GS takes as row 4095: the
    // sprite runs from its vertex 1 at row 47 up to the scissor's top, and each corner keeps its own
    // vertex's V, so the texture shows upside down.
    {"T8SpriteListedFromBelowShowsUpsideDown", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {0, 4, CT32, 256, 96};
         b.Upload(0x1000, 2, T8, 0, 0, 64, 64, 573513);
         b.Upload(0x1040, 1, CT32, 0, 0, 16, 16, 592109);
         b.Regs({{FRAME_1, 0x800000000A040000}, {ZBUF_1, 0xA000005}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x30000000E80000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                {TEXA, 0x1F000080B6}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2002080D99309000}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x37750FEE, 0, 47, 46, -1, 0x1807}, {0x37750FEE, 80, 95, 126, 47, 0x1807}});
         b.Vsync();
     }},
    // Seed 818: a depth-only sprite makes a PSMZ32 target of the shown buffer's width, loaded from
    // mid-game memory over 224 rows; a colour sprite then reads a PSMT4 texture (CT32 palette) whose
    // page lies inside that target, where nothing was drawn. Its texels are nibbles of GS memory in
    // PSMT4's block order: a view of the depth target sampled its pixels as indices.
    {"T4TextureInsideADepthTargetsUndrawnRows", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(1952571785);
         b.shown = {389, 10, CT32, 640, 256};
         b.Regs({{FRAME_1, 0xFFFFFFFF000A0185}, {ZBUF_1, 0x1AD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x558206700}, {CLAMP_1, 0x801F3}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1D4AE721, 0, 0, 32, 134, 0xE78C26}, {0x1D4AE721, 64, 64, 96, 198, 0xE78C26}});
         b.Regs({{FRAME_1, 0xA0185}, {ZBUF_1, 0x1000001AD}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF0000027F0000},
                {TEST_1, 0x30000}, {ALPHA_1, 0xE300000009}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x1},
                {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x2007BE05D940BDA0}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x54809D7E, 2, 17, 383, 53, 0xEA42AD}, {0x54809D7E, 71, 197, 452, 233, 0xEA42AD}});
         b.Vsync();
     }},
    // Seed 1274: a blended sprite into a PSMCT16 buffer (PSMZ24 depth, GREATER, over mid-game
    // memory), then a sprite into a PSMCT32 buffer through an XYOFFSET, textured from the PSMCT16
    // buffer at its base with REGION_CLAMP in U. The host completes the blend in the target's 8 bits
    // per channel, which keep bits below the 16-bit pixel's 5: the view of the target read them.
    {"Ct16TargetBlendedOnTheHostReadAsATexture", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.MidGameMemory(1457143597);
         b.shown = {0, 10, CT32, 640, 256};
         b.Regs({{FRAME_1, 0x20701EE}, {ZBUF_1, 0x10001A1}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001BF0000},
                {TEST_1, 0x70000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x5A6AA81D, 0, 0, 250, 5, 0x223970}, {0x5A6AA81D, 30, 63, 280, 68, 0x223970}});
         b.Regs({{FRAME_1, 0xA0000}, {ZBUF_1, 0x100000071}, {XYOFFSET_1, 0x780000006C00},
                {SCISSOR_1, 0xFF0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                {FBA_1, 0x0}, {TEXA, 0x3E00000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5E421FDC0}, {CLAMP_1, 0x42C936}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x6A573268, 236, 0, 1734, 2029, 0xD35C49}, {0x6A573268, 374, 144, 1872, 2173, 0xD35C49}});
         b.Vsync();
     }},
    // Seed 795 cut down: a PSMZ24 picture 32 rows tall, the depth buffer of a draw 52 rows tall, then
    // read as a PSMZ24 texture of 32 rows under CLAMP by a sprite whose V runs past them: its last
    // rows take the texture's last row, not the depth target's rows below it.
    {"DepthTargetReadAsAClampedTextureShorterThanIt", "blending=2;texture_inside_rt=0",
     [](Builder& b) {
         b.shown = {430, 10, CT16, 640, 64};
         b.Upload(0x1620, 10, Z24, 0, 0, 640, 32, 672978, true);
         b.Regs({{FRAME_1, 0x4C0224020A01AE}, {ZBUF_1, 0x1010000B1}, {XYOFFSET_1, 0x7E0000006C00},
                 {SCISSOR_1, 0x3F0000027F0000}, {TEST_1, 0x50A73}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x8000008080}});
         b.Prim(0x46, {{0x681598CF, 0, 0, 1736, 2016, 0xB62D}, {0x681598CF, 203, 52, 1939, 2068, 0xB62D}});
         b.Regs({{FRAME_1, 0x20A01AE}, {ZBUF_1, 0x100000127}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x20000001890000},
                 {TEST_1, 0x3164F}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8600000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x156B129620}, {CLAMP_1, 0x5}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x26C704C3, 182, 4, 343, 0, 0xEF1F}, {0x26C704C3, 388, 47, 549, 43, 0xEF1F}});
         b.Vsync();
     }},
};

const char* const kScales[] = {"1", "2"};

INSTANTIATE_TEST_SUITE_P(Rows, GeneratedTextures, generatedrows::AtScales(kRows, kScales), generatedrows::ScaledName);

// Textures (and a draw) inside targets, replayed with texture_inside_rt 1 (a texture or a draw may be
// taken into a target that holds it past the target's start) and 0 (only into one starting there).
using InsideRow = generatedrows::Row;

class GeneratedTexturesInsideTargets
    : public ::testing::TestWithParam<std::tuple<InsideRow, const char*, const char*>> {};

TEST_P(GeneratedTexturesInsideTargets, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const InsideRow& row = std::get<0>(GetParam());
    const char* scale = std::get<1>(GetParam());
    const char* tir = std::get<2>(GetParam());
    generatedrows::ExpectRowMatches(row, std::string("texture_inside_") + row.name + "_x" + scale + "_t" + tir,
                                    {{scale, std::string("blending=2;texture_inside_rt=") + tir}});
}

// Seed 1242's draws: PSMCT24 sprites into a buffer five page rows (160 rows) into the shown
// PSMCT32 one, over mid-game memory, with PSMZ24 depth at its own base (GEQUAL): the colour goes into
// the shown buffer's target 160 rows down, the depth through the temporary buffer. `draws` of the
// three, the one reaching furthest always among them.
void DrawsMovedRowsIntoTheShownTarget(Builder& b, int draws) {
    b.MidGameMemory(1573836153);
    b.shown = {0, 10, CT32, 640, 224};
    b.Vsync();
    b.Regs({{FRAME_1, 0x10A0032}, {ZBUF_1, 0x100011B}, {XYOFFSET_1, 0x780000006C00}, {SCISSOR_1, 0xFF0000027F0000},
            {TEST_1, 0x50000}, {ALPHA_1, 0xA3000000A1}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
            {TEXA, 0xE400000080}});
    if (draws >= 2)
        b.Prim(0x6, {{0x737113AD, 0, 0, 1783, 1937, 0xD56261}, {0x737113AD, 43, 137, 1826, 2074, 0xD56261}});
    b.Prim(0x46, {{0x79D05E7B, 0, 0, 1891, 1920, 0x919244}, {0x79D05E7B, 100, 244, 1991, 2164, 0x919244}});
    if (draws >= 3)
        b.Prim(0x6, {{0xEC37277, 0, 0, 2243, 1975, 0xD75A70}, {0xEC37277, 86, 196, 2329, 2171, 0xD75A70}});
    b.Vsync();
}

// Seed 1046: a PSMCT32 buffer two pages wide drawn, then PSMZ24 depth written over all of it from its
// base (the frame masked: a depth clear), then a sprite into the buffer at `fbp` (in pages): its
// base, or four page rows further. The colour target takes its colour bits from the depth target,
// which gives them up: what the depth target held there never reached GS memory, and the colour
// target's write-back writes only what it drew (the depth words came back as the first picture).
void ColourDrawAfterADepthClearOverItsBuffer(Builder& b, u64 fbp) {
    b.shown = {249, 10, CT32, 640, 96};
    b.Regs({{FRAME_1, 0x20021}, {ZBUF_1, 0x10000016C}, {XYOFFSET_1, 0x790000007C00}, {SCISSOR_1, 0xDF0000007F0000},
            {TEST_1, 0x3C000}, {ALPHA_1, 0x1E0000002A}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
            {TEXA, 0x8000008080}});
    b.Prim(0x6, {{0x66E474E1, 0, 0, 2075, 1962, 0x4B6C90}, {0x66E474E1, 6, 183, 2081, 2145, 0x4B6C90}});
    b.Regs({{FRAME_1, 0xFFFFFFFF00020021}, {ZBUF_1, 0x1000021}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xDF0000007F0000},
            {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
    b.Prim(0x6, {{0x1BF36D3D, 0, 0, 0, 0, 0x7C07B6}, {0x1BF36D3D, 0, 0, 128, 224, 0x7C07B6}});
    b.Regs({{FRAME_1, 0x20000 | fbp}, {ZBUF_1, 0x101000021}, {XYOFFSET_1, 0x7E0000007C00},
            {SCISSOR_1, 0x3F0000007F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0},
            {FBA_1, 0x0}, {TEXA, 0x8000000080}});
    b.Prim(0x46, {{0x6A30A0E0, 0, 0, 2098, 2016, 0xC78FFF}, {0x6A30A0E0, 5, 59, 2103, 2075, 0xC78FFF}});
    b.Vsync();
}

const InsideRow kInsideRows[] = {
    // Seed 233: a target one page wide (FBW 1) drawn over both of its first two page rows, then shown
    // through a buffer four pages wide that starts below it. The wider target takes the narrow one
    // in, and the narrow one's second page row is the next page of the wide one, beside its first
    // (it was put below it, and the sprite's lower half left the picture).
    {"OnePageWideTargetTakenIntoAWiderOne",
     [](Builder& b) {
         b.MidGameMemory(3921638585);
         b.shown = {0, 4, CT32, 256, 160};
         b.Upload(0xA0, 1, CT24, 0, 0, 64, 64, 829657);
         b.Regs({{FRAME_1, 0x124981010001000B}, {ZBUF_1, 0x10000017A}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x3F0000003F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x1100008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5981040A0}, {CLAMP_1, 0x1}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0xC27258AD, 57, 53, 11, 25, 0x3289BB}, {0xC27258AD, 58, 68, 12, 40, 0x3289BB}});
         b.Vsync();
     }},
    // Seed 1016: a texture one page row into a target that keeps its alpha doubled, drawn with TCC 0
    // into a new target: the alpha written is the vertex's (3), which the halving of the texel's
    // alpha may not touch (it came out 2).
    {"VertexAlphaOverATextureFromADoubledTarget",
     [](Builder& b) {
         b.shown = {368, 6, CT32, 384, 128};
         b.Regs({{FRAME_1, 0xD0034}, {ZBUF_1, 0x10000017B}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000033F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x6B00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0xF600000042}});
         b.Prim(0x6, {{0x1B8CEF64, 0, 0, 585, 22, 0xAF2240}, {0x1B8CEF64, 154, 18, 739, 40, 0xAF2240}});
         b.Regs({{FRAME_1, 0x80183}, {ZBUF_1, 0x10000001C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000001FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1A8034820}, {CLAMP_1, 0x6405000008}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x36776D6, 598, 3, 147, 8, 0x8C446A}, {0x36776D6, 673, 76, 222, 81, 0x8C446A}});
         b.Vsync();
     }},
    // Seed 317: a PSMCT16S texture two pages wide, five pages into a target four pages wide, read
    // over both of its first two page rows: its second page row goes on in the target's row, so no
    // one offset places it (it was read one page row lower in the target).
    {"NarrowTextureOverTwoPageRowsOfAWiderTarget",
     [](Builder& b) {
         b.shown = {0, 4, CT24, 256, 96};
         b.Regs({{FRAME_1, 0x1040000}, {ZBUF_1, 0x100000042}, {XYOFFSET_1, 0x7D0000007800},
                 {SCISSOR_1, 0x5F000000FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x75D4F685, 0, 0, 2053, 2010, 0x7375AE}, {0x75D4F685, 64, 73, 2117, 2083, 0x7375AE}});
         b.Regs({{FRAME_1, 0x800000000A040000}, {ZBUF_1, 0x10000011A}, {XYOFFSET_1, 0x7F0000007800},
                 {SCISSOR_1, 0x1F000000FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x800000002C}});
         b.Prim(0x46, {{0x5BEFC33A, 0, 0, 1934, 2032, 0xAF848E}, {0x5BEFC33A, 195, 11, 2129, 2043, 0xAF848E}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5DCA080A0}, {CLAMP_1, 0x19C371743AA}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x1BB340F6, 109, 62, 2046, 2032, 0xC2082C}, {0x1BB340F6, 139, 93, 2076, 2063, 0xC2082C}});
         b.Vsync();
     }},
    // Seed 1505: a PSMCT32 texture ten pages wide inside a shown target nine pages wide, read over
    // two page rows; the block search finds where it starts and ends in the target, but between
    // them its texels are not in the target's order.
    {"WiderTextureOverTwoPageRowsOfANarrowerTarget",
     [](Builder& b) {
         b.shown = {167, 10, CT24, 640, 96};
         b.Upload(0xF00, 10, Z32, 32, 24, 576, 44, 993942);
         b.Show({70, 9, CT24, 640, 256});
         b.Regs({{FRAME_1, 0x10A00A7}, {ZBUF_1, 0x1000001C1}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xFA00000020}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x7900000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x5E8028F00}, {CLAMP_1, 0x7F0C76}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0xCCE39DE, 513, 6, 52, 57, 0x337082}, {0xCCE39DE, 597, 43, 136, 94, 0x337082}});
         b.Vsync();
     }},
    // Seed 1266: a PSMCT16 texture one page wide, four pages into the shown target ten pages wide,
    // read at rows 46 and 47 of its page. They are those rows of the target's fifth page (they were
    // placed 16 rows higher, at the page's top row plus the request's), past the 32 rows the target
    // holds: the texels come from GS memory.
    {"OnePageWideTextureBelowTheTopOfItsPage",
     [](Builder& b) {
         b.shown = {0, 10, CT16, 640, 32};
         b.Vsync();
         b.Regs({{FRAME_1, 0xA0201FF}, {ZBUF_1, 0x1000001FB}, {XYOFFSET_1, 0x780000007C00},
                 {SCISSOR_1, 0xFF0000007F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0xD400000009}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000A6}});
         b.Prim(0x6, {{0x32758805, 0, 0, 2066, 2089, 0x76B76E}, {0x32758805, 35, 45, 2101, 2134, 0x76B76E}});
         b.Regs({{FRAME_1, 0xA0301FF}, {ZBUF_1, 0x5F}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x5000000BF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xFE00000046}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                 {TEXA, 0x800000005D}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1D94204080}, {CLAMP_1, 0xB813000008}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x343F1860, 28, 47, 69, 5, 0x845A42}, {0x343F1860, 33, 48, 74, 6, 0x845A42}});
         b.Vsync();
     }},
    // Seed 1861: a target drawn down to row 103 over mid-game memory, and a texture three page rows
    // into it read at its row 31, the target's row 127: in a page row the target covers, but past
    // the rows it holds (it read the target's empty rows, not GS memory).
    {"TexelsPastTheRowsATargetHoldsInItsLastPageRow",
     [](Builder& b) {
         b.MidGameMemory(1722413763);
         b.shown = {0, 8, CT32, 512, 64};
         b.Regs({{FRAME_1, 0x10A0016}, {ZBUF_1, 0x102000000}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Prim(0x3, {{0x4F274401, 15, 0, 20, 22, 0x8D65}, {0x4F274401, 73, 30, 78, 52, 0x8D65},
                      {0x4F274401, 18, 54, 23, 76, 0x8D65}});
         b.Prim(0xB, {{0x2C09BCFE, 0, 0, 212, 11, 0x859C}, {0x1D00CEFD, 80, 0, 292, 11, 0x859C},
                      {0x2C04DAD0, 0, 92, 212, 103, 0x859C}});
         b.Regs({{FRAME_1, 0x80000}, {ZBUF_1, 0x1000000B8}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000001FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x5E00000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0xEE00000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x168128680}, {CLAMP_1, 0x400FF7}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x14E398FD, 505, 42, 429, 8, 0x464E}, {0x14E398FD, 552, 47, 476, 13, 0x464E}});
         b.Vsync();
     }},
    // Seed 1751: a PSMZ24 texture one page into a PSMCT32 target: the depth format orders a page's
    // blocks otherwise, so no offset gives its texels from the colour target (they come from GS
    // memory, after the target's pixels are written there).
    {"DepthTextureInsideAColourTarget",
     [](Builder& b) {
         b.shown = {0, 14, CT16, 896, 64};
         b.Regs({{FRAME_1, 0xC01D3}, {ZBUF_1, 0x1010001D3}, {XYOFFSET_1, 0x7D0000006800},
                 {SCISSOR_1, 0x5F000002FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x800000001E}});
         b.Regs({{FRAME_1, 0xD01D2}});
         b.Prim(0x46, {{0x1B5FCE4A, 0, 0, 2150, 2016, 0x2AC1F5}, {0x1B5FCE4A, 85, 66, 2235, 2082, 0x2AC1F5}});
         b.Regs({{FRAME_1, 0x10A01EC}, {ZBUF_1, 0x100000178}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xA600000069}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x156B133A60}, {CLAMP_1, 0x680B8346BA}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x3816FA5E, 176, 2, 371, 18, 0xA37774}, {0x3816FA5E, 419, 48, 614, 64, 0xA37774}});
         b.Vsync();
     }},
    // Seed 608: a target made twelve pages into a buffer four pages wide, then a sprite drawn from
    // the buffer's start whose rows begin pages before that target: the target cannot hold the draw
    // (it was drawn into it at a place above its start, and the picture lost it).
    {"DrawStartingPagesBeforeATarget",
     [](Builder& b) {
         b.shown = {0, 4, CT16, 256, 128};
         b.Regs({{FRAME_1, 0x4000C}, {ZBUF_1, 0xA0000BA}, {XYOFFSET_1, 0x780000007800},
                 {SCISSOR_1, 0x570000005E0000}, {TEST_1, 0x50000}, {ALPHA_1, 0x48}, {COLCLAMP, 0x0}, {PABE, 0x1},
                 {FBA_1, 0x0}, {TEXA, 0x800000005A}});
         b.Prim(0x46, {{0xA8BDF97F, 0, 0, 1924, 1928, 0x5008}, {0xA8BDF97F, 48, 54, 1972, 1982, 0x5008}});
         b.Regs({{FRAME_1, 0x40000}, {ZBUF_1, 0xA0000BA}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000FF0000},
                 {TEST_1, 0x50000}, {ALPHA_1, 0x5900000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x800000006F}});
         b.Prim(0x6, {{0x7D245D76, 0, 0, 116, 4, 0x2C87}, {0x7D245D76, 99, 117, 215, 121, 0x2C87}});
         b.Vsync();
     }},
    // Seed 1654: a one-page-wide buffer drawn inside the shown buffer, which is then shown (a target
    // made for the display, from GS memory) and drawn again. The second draw lands in the newer
    // display target, so that target must hold what the first draw left (it loaded GS memory from
    // before the first draw, and its read-back at the next vsync undid it).
    {"DrawInsideATargetMadeForTheDisplayAfterIt",
     [](Builder& b) {
         b.shown = {246, 10, CT24, 640, 224};
         b.Upload(0x2140, 1, CT32, 0, 0, 64, 32, 285675, true);
         b.Regs({{FRAME_1, 0x1010A}, {ZBUF_1, 0x1000001AB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x1F0000003F0000},
                 {TEST_1, 0x310FD}, {ALPHA_1, 0x3A00000029}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0xAA00000080}});
         b.Prim(0x6, {{0xF775D353, 0, 0, 0, 12, 0xAB7C}, {0xF775D353, 29, 9, 29, 21, 0xAB7C}});
         b.Vsync();
         b.Prim(0x46, {{0x54BB70F5, 0, 0, 32, 0, 0x6785}, {0x54BB70F5, 30, 28, 62, 28, 0x6785}});
         b.Vsync();
     }},
    // Seed 1455: the shown buffer's target made over the transfer that wrote it, after a draw into a
    // target one page row inside it. Later draws into that target reach the shown one by a copy,
    // and its read-back writes the rows around them: it must hold the first draw (the transfer's
    // words came back over it).
    {"TargetMadeForTheDisplayOverATransferAfterADrawInsideIt",
     [](Builder& b) {
         b.shown = {0, 4, CT32, 256, 96};
         b.Upload(0x0, 4, CT32, 64, 1, 192, 93, 96738);
         b.Regs({{FRAME_1, 0x40004}, {ZBUF_1, 0x10000AB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x5F000000A9}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Prim(0x6, {{0x30A50F15, 0, 0, 62, 22, 0x290B}, {0x30A50F15, 191, 28, 253, 50, 0x290B}});
         b.Vsync();
         b.Regs({{FRAME_1, 0x40004}, {ZBUF_1, 0x10000010D}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                 {TEST_1, 0x3C000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                 {TEXA, 0x9F00000080}});
         b.Prim(0x46, {{0x4445A14C, 0, 0, 24, 0, 0x4229}, {0x4445A14C, 56, 62, 80, 62, 0x4229}});
         b.Prim(0x6, {{0x6E249CBD, 0, 0, 96, 0, 0x78A7}, {0x6E249CBD, 46, 28, 142, 28, 0x78A7}});
         b.Vsync();
     }},
    // Seed 125: the same with a buffer as wide as the shown one, two page rows into it, drawn with a
    // texture first and then under a mask that keeps the alpha the first draw wrote.
    {"SameWidthDrawInsideATargetMadeForTheDisplayAfterIt",
     [](Builder& b) {
         b.shown = {97, 8, CT24, 512, 224};
         b.Upload(0xE20, 8, CT32, 128, 5, 160, 243, 307791);
         b.Regs({{FRAME_1, 0x80071}, {ZBUF_1, 0x1000000B1}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0xFF000001FF0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x1300000094}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x20060401DD40AFE0}, {CLAMP_1, 0x1A439000009}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x2BEE19CD, 15, 18, 384, 84, 0xAF22}, {0x2BEE19CD, 143, 108, 512, 174, 0xAF22}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xFF00000000080071}, {ZBUF_1, 0x100000061}, {XYOFFSET_1, 0x780000007000},
                 {SCISSOR_1, 0xFF000001FF0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0xE200000080}});
         b.Prim(0x6, {{0x20003AD4, 0, 0, 2241, 1981, 0x8400}, {0x20003AD4, 52, 188, 2293, 2169, 0x8400}});
         b.Vsync();
     }},
    // Seed 1190: a target one page into a buffer ten pages wide, then one at the buffer's start that
    // holds it, and a draw at the first one's base, which goes into the newer one moved a page to
    // the right. The older target takes the drawn pixels in from where the draw wrote GS memory, not
    // from a page further on: it kept its own copy of them, and its write-back put that over the
    // draw.
    {"DrawAtAnOlderTargetsBaseMovedIntoANewerOneAPageBefore",
     [](Builder& b) {
         b.shown = {0, 10, CT16S, 640, 160};
         b.Regs({{FRAME_1, 0xC005100A0A0000}, {ZBUF_1, 0x100000053}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x9F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000000B2}});
         b.Regs({{FRAME_1, 0xC005900A0A0001}});
         b.Prim(0x46, {{0x98C84341, 0, 0, 453, 1, 0x5838}, {0x98C84341, 134, 99, 587, 100, 0x5838}});
         b.Regs({{FRAME_1, 0xA0A0000}, {ZBUF_1, 0x10A00000A}, {XYOFFSET_1, 0x7B0000006C00},
                 {SCISSOR_1, 0x9F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0xC1000000A0}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Prim(0x46, {{0x3C775C91, 0, 0, 1839, 1982, 0x94DD}, {0x3C775C91, 406, 78, 2245, 2060, 0x94DD}});
         b.Regs({{FRAME_1, 0xA0A0001}});
         b.Prim(0x6, {{0xD2DED71, 0, 0, 2059, 2018, 0xAF41}, {0xD2DED71, 58, 100, 2117, 2118, 0xAF41}});
         b.Vsync();
     }},
    // Seed 1424: the same a page row down: a target one page row into the shown buffer, the shown
    // buffer's target made over a transfer after it, and a draw over all of the first one, which
    // goes into the shown one 32 rows lower (the first one's top page row came back as it was).
    {"DrawAtAnOlderTargetsBaseMovedIntoANewerOneAPageRowBefore",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 96};
         b.Upload(0x0, 10, CT24, 0, 64, 640, 32, 530144);
         b.Regs({{FRAME_1, 0xA000A}, {ZBUF_1, 0x1000000C3}, {XYOFFSET_1, 0x7C0000006C00}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0xDF00000001}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000080}});
         b.Prim(0x3, {{0x2BF73836, 0, 0, 2136, 1984, 0xB1E382}, {0x2BF73836, 161, 0, 2297, 1984, 0xB1E382},
                      {0x2BF73836, 0, 93, 2136, 2077, 0xB1E382}, {0x2BF73836, 161, 0, 2297, 1984, 0xB1E382},
                      {0x2BF73836, 161, 93, 2297, 2077, 0xB1E386}, {0x2BF73836, 0, 93, 2136, 2077, 0xB1E382}});
         b.Vsync();
         b.Regs({{FRAME_1, 0xA000A}, {ZBUF_1, 0x10000007C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x725C0AD, 0, 0, 0, 0, 0x38DF33}, {0x725C0AD, 0, 0, 640, 128, 0x38DF33}});
         b.Vsync();
     }},
    // Seed 990: depth drawn over a CT24 frame's pages (the frame masked, the depth buffer at its
    // base), colour drawn at the frame's base and then one page into it (taken into the frame's
    // target), and depth drawn at the base again. The depth buffer at the target's base is not the
    // moved draw's buffer, yet holds the pages it wrote: it kept the first depths there, and its
    // write-back put them over the moved draw's colour where the draw at the base had not drawn.
    {"DepthAtTheBaseOfATargetAColourDrawWasMovedInto",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 128};
         b.Regs({{FRAME_1, 0xFFFFFFFF010A0000}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x591EBC7D, 0, 0, 0, 0, 0x265650}, {0x591EBC7D, 0, 0, 640, 128, 0x265650}});
         b.Regs({{FRAME_1, 0xFF000000010A0000}, {ZBUF_1, 0x1000001BC}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x7F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0xF0000000A}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000020}});
         b.Prim(0x6, {{0x32C866F8, 0, 0, 480, 11, 0x435EAC}, {0x32C866F8, 157, 98, 637, 109, 0x435EAC}});
         b.Regs({{FRAME_1, 0xFF000000010A0001}});
         b.Prim(0x6, {{0x13DA5D78, 0, 0, 339, 0, 0x769167}, {0x13DA5D78, 190, 127, 529, 127, 0x769167}});
         b.Regs({{FRAME_1, 0xFFFFFFFF010A0000}, {ZBUF_1, 0x0}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000000}});
         b.Prim(0x46, {{0xDA83A23C, 0, 0, 327, 30, 0x3066CE}, {0xDA83A23C, 64, 68, 391, 98, 0x3066CE}});
         b.Prim(0x6, {{0x54E8186, 0, 0, 500, 23, 0xEA79AB}, {0x54E8186, 128, 78, 628, 101, 0xEA79AB}});
         b.Vsync();
     }},
    // Seeds 1085 and 1455: a draw two page rows (a fan) or one page row (a sprite) into the shown
    // buffer, from a vertex at y -8 or -6: 16-bit positions put it at 4088 or 4090, far below the
    // picture, so the GS draws only the rows from the other vertices down to the scissor's bottom.
    // Moved into the shown buffer's target by the rows between them, that vertex wrapped to the top
    // (the fan was left out; the sprite drew the rows above its others).
    {"FanFromBelowThePictureInsideTheShownBuffer",
     [](Builder& b) {
         b.shown = {409, 10, CT24, 640, 160};
         b.Vsync();
         b.Regs({{FRAME_1, 0x10A01AD}, {ZBUF_1, 0x1000000BB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F0000027F0000},
                 {TEST_1, 0x32685}, {ALPHA_1, 0x48}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x6900000080}});
         b.Prim(0x5, {{0x65C51E0A, 0, 0, 427, -8, 0x29A7B0}, {0x65C51E0A, 185, 0, 612, -8, 0x29A7B0},
                      {0x65C51E0A, 185, 67, 612, 59, 0x29A7B0}, {0x65C51E0A, 0, 67, 427, 59, 0x29A7B0}});
         b.Vsync();
     }},
    {"SpriteFromBelowThePictureInsideTheShownBuffer",
     [](Builder& b) {
         b.shown = {0, 4, CT32, 256, 96};
         b.Vsync();
         b.Regs({{FRAME_1, 0xFFFFFF00040004}, {ZBUF_1, 0x10000AB}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F000000FF0000},
                 {TEST_1, 0x51535}, {ALPHA_1, 0x44}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000090}});
         b.Prim(0x6, {{0x4A040FC5, 0, 0, 86, -6, 0x7CA9}, {0x4A040FC5, 22, 63, 108, 57, 0x7CA9}});
         b.Vsync();
     }},
    // Seed 1835: a 32-bit sprite with the destination alpha test (DATM 0) and its alpha masked, one
    // page row into a shown PSMCT24 buffer. The display's target never held GS memory's top byte
    // (0 here, so every pixel passes), and the test took it as 0x80 (the sprite was left out) ...
    {"DestinationAlphaTestInsideA24BitDisplayTarget",
     [](Builder& b) {
         b.shown = {0, 10, CT24, 640, 64};
         b.Regs({{FRAME_1, 0xFF000000000A000A}, {ZBUF_1, 0x100000133}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x5F0000027F0000}, {TEST_1, 0x34000}, {ALPHA_1, 0xAA00000008}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000008A}});
         b.Vsync();
         b.Prim(0x6, {{0xDC67AE3, 0, 0, 10, 14, 0x39C29}, {0xDC67AE3, 236, 34, 246, 48, 0x39C29}});
         b.Vsync();
     }},
    // ... at the display buffer's own base, over an upload whose alpha runs over both halves, the
    // test passes pixel by pixel ...
    {"DestinationAlphaTestOverA24BitDisplayTarget",
     [](Builder& b) {
         b.shown = {10, 10, CT24, 640, 64};
         b.Upload(0x140, 10, CT32, 0, 0, 640, 64, 183501, true);
         b.Vsync();
         b.Regs({{FRAME_1, 0xFF000000000A000A}, {ZBUF_1, 0x100000133}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x3F0000027F0000}, {TEST_1, 0x34000}, {ALPHA_1, 0xAA00000008}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x800000008A}});
         b.Prim(0x6, {{0xDC67AE3, 0, 0, 10, 14, 0x39C29}, {0xDC67AE3, 236, 34, 246, 48, 0x39C29}});
         b.Vsync();
     }},
    // ... and a blend by the destination alpha, Cs * Ad + Cd, takes each pixel's own.
    {"BlendByDestinationAlphaOverA24BitDisplayTarget",
     [](Builder& b) {
         b.shown = {10, 10, CT24, 640, 64};
         b.Upload(0x140, 10, CT32, 0, 0, 640, 64, 183501, true);
         b.Vsync();
         b.Regs({{FRAME_1, 0xFF000000000A000A}, {ZBUF_1, 0x100000133}, {XYOFFSET_1, 0x0},
                 {SCISSOR_1, 0x3F0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x58}, {COLCLAMP, 0x1}, {PABE, 0x0},
                 {FBA_1, 0x0}, {TEXA, 0x800000008A}});
         b.Prim(0x46, {{0xDC67AE3, 0, 0, 10, 14, 0x39C29}, {0xDC67AE3, 236, 34, 246, 48, 0x39C29}});
         b.Vsync();
     }},
    // Seed 834: a PSMCT16S buffer eight pages into the shown one drawn with PSMZ24 depth (GEQUAL)
    // before and after the shown buffer's target is made. The second draw goes into that target 128
    // rows down, its depth through the temporary buffer, where the depth target's pixels lie as
    // much lower. The depth target grew to the draw's rows, and its new rows, loaded from GS memory,
    // went into the temporary buffer without those 128 rows, over its copy of the first draw's
    // depths (the second sprite passed where the GS fails it).
    {"DepthOfADrawMovedRowsIntoATargetOfAnotherPixelSize",
     [](Builder& b) {
         b.shown = {0, 4, CT32, 256, 224};
         b.Regs({{FRAME_1, 0x800000000A040008}, {ZBUF_1, 0x100011C}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x7F000000FF0000},
                 {TEST_1, 0x50000}, {ALPHA_1, 0xEC00000019}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x80000000F0}});
         b.Prim(0x6, {{0x50242302, 0, 0, 131, 0, 0x4FE9F1}, {0x50242302, 93, 122, 224, 122, 0x4FE9F1}});
         b.Show({0, 4, CT16S, 256, 224});
         b.Vsync();
         b.Prim(0x6, {{0x6B366792, 0, 0, 195, 1, 0x31A318}, {0x6B366792, 40, 45, 235, 46, 0x31A318}});
         b.Vsync();
     }},
    // Seed 1821: two draws a page row into the shown PSMCT32 target with PSMZ16 depth at its own
    // buffer's base, through the temporary buffer 32 rows down. The second reaches rows the depth
    // target had not held; loaded from GS memory, they went into the temporary buffer as many rows
    // too high, over the first draw's depths, and the run's copy back put them in its place.
    {"DepthTargetGrownWhileTheTemporaryBufferHoldsItLower",
     [](Builder& b) {
         b.shown = {0, 10, CT32, 640, 96};
         b.Vsync();
         b.Regs({{FRAME_1, 0xA000A}, {ZBUF_1, 0x2000002}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x52AC3}, {ALPHA_1, 0xFA00000059}, {COLCLAMP, 0x1}, {PABE, 0x1}, {FBA_1, 0x0},
                 {TEXA, 0x3500008080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x994207760}, {CLAMP_1, 0x780B02003B}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x30B1C68C, 0, 10, 144, 4, 0xAD72}, {0x30B1C68C, 32, 32, 176, 26, 0xAD72}});
         b.Prim(0x156, {{0x4C784CAF, 0, 24, 345, 12, 0xB914}, {0x4C784CAF, 32, 73, 377, 61, 0xB914}});
         b.Vsync();
     }},
    // The sprite reaches depth rows 0 to 243, which the temporary buffer holds 160 rows down: it
    // was made as tall as the targets (256 rows), so the depth target's rows from 96 on never
    // reached it and the sprite passed over mid-game memory's depths the GS fails it against.
    {"DepthOfADrawMovedFurtherIntoItsTargetThanTheDepthBufferReaches",
     [](Builder& b) { DrawsMovedRowsIntoTheShownTarget(b, 1); }},
    // After a first sprite the buffer is as tall as it needed; the second grows the colour target
    // and then the depth target, whose new rows were loaded into the buffer before it grew (lost)
    // and at the colour target's rows (grown too far, past the buffer) ...
    {"DepthOfASecondDrawMovedPastTheRowsTheFirstReached",
     [](Builder& b) { DrawsMovedRowsIntoTheShownTarget(b, 2); }},
    // ... and a third that reaches a few rows further loads them from GS memory: the rows of whole
    // blocks around them went into the buffer too, from the depth target's texture, older there
    // than the second sprite's depths the buffer held.
    {"DepthOfAThirdDrawBelowWhatTheSecondWroteThroughTheTemporaryBuffer",
     [](Builder& b) { DrawsMovedRowsIntoTheShownTarget(b, 3); }},
    {"ColourDrawAtTheBaseOfADepthClearOverItsBuffer",
     [](Builder& b) { ColourDrawAfterADepthClearOverItsBuffer(b, 0x21); }},
    {"ColourDrawPageRowsIntoADepthClearOverItsBuffer",
     [](Builder& b) { ColourDrawAfterADepthClearOverItsBuffer(b, 0x29); }},
    // Seed 1072: a PSMCT32 texture 1024 texels wide (TBW 10) one page row into a drawn target ten
    // pages wide, read by one sprite within the target's 640 columns and then by one reaching
    // column 649: those texels lie a page row further on, past the target's end (GS memory holds
    // zero there). The second sprite reused the first one's view of the target and read its last
    // column.
    {"TextureInsideATargetReadPastItsColumnsAfterADrawWithinThem",
     [](Builder& b) {
         b.shown = {0, 11, CT32, 704, 96};
         b.Regs({{FRAME_1, 0xA00F7}, {ZBUF_1, 0x100000120}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x59B66F8D, 0, 0, 0, 0, 0xFCC80F}, {0x59B66F8D, 0, 0, 640, 64, 0xFCC80F}});
         b.Regs({{FRAME_1, 0x200000000B0000}, {ZBUF_1, 0x10000000A}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x4B000002B80000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x3300000064}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x80000000F5}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x56802A020}, {CLAMP_1, 0x2807000008}, {TEX1_1, 0x0}});
         b.Prim(0x156, {{0x7E66B012, 356, 0, 65, 0, 0xE16C73}, {0x7E66B012, 525, 48, 234, 48, 0xE16C73}});
         b.Prim(0x116, {{0x45162893, 573, 2, 242, 19, 0xB1C3B9}, {0x45162893, 649, 41, 318, 58, 0xB1C3B9}});
         b.Vsync();
     }},
    // Seed 1205: a depth-only clear (every frame bit masked) of a PSMZ16S buffer ten pages wide and
    // one page row tall, then a sprite textured from a PSMZ16S buffer four pages wide that starts four
    // pages into it. Its texels lie in the buffer's second page row, in pages the clear's target
    // covers by its width but never held (GS memory holds zero there): the target was read at them.
    {"DepthTextureOfAnotherWidthPastTheRowsADepthClearWrote",
     [](Builder& b) {
         b.shown = {339, 10, CT16, 640, 64};
         b.Regs({{FRAME_1, 0xFFFFFFFF020A0153}, {ZBUF_1, 0xA000037}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x0}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x8000000000}});
         b.Prim(0x6, {{0x6D758D19, 0, 0, 0, 0, 0x7B35}, {0x6D758D19, 0, 0, 640, 64, 0x7B35}});
         b.Regs({{FRAME_1, 0xFF000000000A0153}, {ZBUF_1, 0x100000153}, {XYOFFSET_1, 0x0}, {SCISSOR_1, 0x3F0000027F0000},
                 {TEST_1, 0x30000}, {ALPHA_1, 0x3C000000AA}, {COLCLAMP, 0x1}, {PABE, 0x0}, {FBA_1, 0x0},
                 {TEXA, 0x800000808E}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x1E3A10760}, {CLAMP_1, 0x3000F7}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x38F791E8, 67, 67, 565, 0, 0x6989}, {0x38F791E8, 129, 110, 627, 43, 0x6989}});
         b.Vsync();
     }},
    // Seed 508: a PSMCT16 target ten pages wide drawn down to row 202 over mid-game memory, then a
    // PSMCT32 draw whose buffer starts at page 38 (the ninth page of the target's fourth page row)
    // textured from a PSMCT16 page inside the target. The target, standing for the texture, is cut
    // to the rows above the draw's first page row, whose first eight pages the draw leaves alone:
    // what the target drew there (rows 192-202) was dropped.
    {"TargetCutAboveADrawOfAnotherLayoutMidwayAlongItsPageRow",
     [](Builder& b) {
         b.MidGameMemory(2178952555);
         b.shown = {0, 10, CT16, 640, 224};
         b.Regs({{FRAME_1, 0x889730020A0000}, {ZBUF_1, 0x10000012D}, {XYOFFSET_1, 0x790000006C00},
                 {SCISSOR_1, 0xDF0000027F0000}, {TEST_1, 0x30000}, {ALPHA_1, 0x7600000099}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x80000080F9}});
         b.Prim(0x6, {{0x2CFBCBF7, 0, 0, 1874, 1930, 0xE33E70}, {0x2CFBCBF7, 250, 209, 2124, 2139, 0xE33E70}});
         b.Regs({{FRAME_1, 0x25C000000A0026}, {ZBUF_1, 0x100000168}, {XYOFFSET_1, 0x7D0000006C00},
                 {SCISSOR_1, 0x10000000880000}, {TEST_1, 0x30000}, {ALPHA_1, 0x2900000064}, {COLCLAMP, 0x1},
                 {PABE, 0x0}, {FBA_1, 0x0}, {TEXA, 0x8000000080}});
         b.Regs({{TEXFLUSH, 0x0}, {TEX0_1, 0x594204100}, {CLAMP_1, 0x800300000D}, {TEX1_1, 0x0}});
         b.Prim(0x116, {{0x65A8C1E4, 2, 0, 1806, 1996, 0x4F87F2}, {0x65A8C1E4, 48, 64, 1852, 2060, 0x4F87F2}});
         b.Vsync();
     }},
};

const char* const kInsideModes[] = {"1", "0"};

INSTANTIATE_TEST_SUITE_P(
    Rows, GeneratedTexturesInsideTargets,
    ::testing::Combine(::testing::ValuesIn(kInsideRows), ::testing::ValuesIn(kScales), ::testing::ValuesIn(kInsideModes)),
    [](const ::testing::TestParamInfo<std::tuple<InsideRow, const char*, const char*>>& i) {
        return std::string(std::get<0>(i.param).name) + "_x" + std::get<1>(i.param) + "_t" + std::get<2>(i.param);
    });

}  // namespace
}  // namespace generatedtexture
