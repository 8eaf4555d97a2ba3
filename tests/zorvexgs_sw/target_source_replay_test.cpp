// Textures read out of GS memory that targets drew: a depth buffer read as a colour texture, a
// texture inside a drawn buffer, and the region modes on a texture the size of a buffer a target
// drew part of. The GS reads the words memory holds at the texture's own layout (a colour format
// lays its blocks out otherwise than the depth formats; texels past the buffer's width lie in later
// page rows), so each scene is fed as games feed the GS, written as a raw capture and replayed by
// kivo_zorvex_replay --check on both of the library's renderers against the program's CPU
// rasterizer, with the validation layer loaded.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/depth_scene_kit.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

namespace targetsource {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;
using namespace depthscene;

constexpr u32 CT24 = 0x01, Z32 = 0x30, Z24 = 0x31, Z16 = 0x32, Z16S = 0x3A;
constexpr u32 kRepeat = 0, kClamp = 1, kRegionClamp = 2, kRegionRepeat = 3;

// The buffer the reads draw into: FBP 300, 256 wide.
constexpr u32 kDestFbp = 300, kDestFbw = 4;

u64 Clamp(u32 wms, u32 minu, u32 maxu, u32 wmt, u32 minv, u32 maxv) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) | (u64{maxv} << 34);
}

u32 Log2(int v) {
    u32 n = 0;
    while ((1 << n) < v)
        n++;
    return n;
}

// The drawing context of a buffer of w x h at fbp: no depth, no test, no blend.
Gif Context(u32 fbp, u32 fbw, u32 psm, int w, int h) {
    return Writes({{reg::FRAME_1, Frame(fbp, fbw, psm)},
                   {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                   {reg::XYOFFSET_1, 0},
                   {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                   {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                   {reg::ALPHA_1, 0},
                   {reg::COLCLAMP, 1},
                   {reg::TEXA, u64{0x30} | (u64{0xA0} << 32)}});
}

// A sprite of w x h at (x, y) of the destination reading the texture 1:1 from (u, v) with
// `clamp`, nearest, texels unchanged (DECAL).
Gif Read(u64 tex0, u64 clamp, int u, int v, int x, int y, int w, int h) {
    return Writes({{reg::TEXFLUSH, 0},
                   {reg::TEX0_1, tex0},
                   {reg::CLAMP_1, clamp},
                   {reg::TEX1_1, 0},
                   {reg::PRIM, PrimSprite(true, false)},
                   {reg::RGBAQ, Rgbaq(0x80808080)},
                   {reg::UV, Uv(u, v)},
                   {reg::XYZ2, Xyz(x, y)},
                   {reg::UV, Uv(u + w, v + h)},
                   {reg::XYZ2, Xyz(x + w, y + h)}});
}

// Squares of `side` pixels over (0, 0)-(w, h) of the current buffer, each its own colour.
void Pattern(Scene& s, int w, int h, int side, u32 seed) {
    for (int y = 0; y < h; y += side)
        for (int x = 0; x < w; x += side)
        {
            const u32 hash = static_cast<u32>(x * 0x1D + y * 0x0D35) * 0x9E3779B1u + seed * 0x85EBCA6Bu;
            const u32 alpha = ((x / side + y / side) & 1) ? 0x80u : (hash >> 24) & 0x7F;
            s.Add(FlatSprite(x, y, x + side, y + side, (alpha << 24) | (hash & 0xFFFFFF), false));
        }
}

// --- A depth buffer read as a colour texture ---

// A depth buffer of fbw x 64 rows at page kZbp, first uploaded (the depth formats' words as memory
// holds them), then written by a depth-only sprite with one depth over a part that does not end on
// block edges; then the buffer read 1:1 as `tex_psm`, whose blocks lie elsewhere in each page
// than the depth format's. `z32`, when not 0, is the sprite's 32-bit depth.
void DepthReadAsColour(Scene& s, u32 zpsm, u32 tex_psm, u32 fbw, u32 z32 = 0) {
    const int w = static_cast<int>(fbw) * 64;
    const bool sixteen = zpsm == Z16 || zpsm == Z16S;
    s.Add(Upload(kZbp * 32, fbw, zpsm, 0, 0, w, 64, Random(static_cast<size_t>(w) * 64 * (sixteen ? 2 : 4), 17)));
    const u32 z = z32 ? z32 : sixteen ? 0xBCDEu : 0x00ABCDEFu;
    s.Add(Writes({{reg::FRAME_1, Frame(kDestFbp, fbw, CT32, 0xFFFFFFFF)},
                  {reg::ZBUF_1, Zbuf(zpsm)},
                  {reg::XYOFFSET_1, 0},
                  {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, 63)},
                  {reg::TEST_1, kZAlways},
                  {reg::PRIM, PrimSprite(false, false)},
                  {reg::RGBAQ, Rgbaq(0x80FFFFFF)},
                  {reg::XYZ2, XyzZ(6, 5, z)},
                  {reg::XYZ2, XyzZ(w - 10, 43, z)}}));
    s.Vsync();
    s.Add(Context(kDestFbp, fbw, CT32, w, 64));
    s.Add(Read(Tex0(kZbp * 32, fbw, tex_psm, Log2(w), 6, 1), Clamp(kClamp, 0, 0, kClamp, 0, 0), 0, 0, 0, 0, w, 64));
    s.Vsync();
}

// --- A texture inside a drawn buffer ---

// A 64 x 64 texture two pages into a buffer of fbw x 128 at page 40 that was uploaded (a frame
// earlier) and then drawn over (its first 96 rows), read 1:1 over twice its size with `clamp`.
constexpr u32 kInsideFbp = 40;
void InsideDrawnBuffer(Scene& s, u32 psm, u32 fbw, u64 clamp) {
    const int w = static_cast<int>(fbw) * 64;
    s.Add(Upload(kInsideFbp * 32, fbw, psm, 0, 0, w, 128, Picture(psm, w, 128, 23)));
    s.Vsync();
    s.Add(Context(kInsideFbp, fbw, psm, w, 128));
    // Bands over the whole width first, as a game clears and draws a frame, then squares.
    for (int y = 0; y < 96; y += 16)
        s.Add(FlatSprite(0, y, w, y + 16, 0x80000000u | static_cast<u32>(y * 0x030507 + 0x102030), false));
    Pattern(s, w, 96, 16, 5);
    s.Add(Context(kDestFbp, kDestFbw, CT32, 256, 128));
    s.Add(Read(Tex0(kInsideFbp * 32 + 0x40, fbw, psm, 6, 6, 1), clamp, 0, 0, 0, 0, 128, 128));
    s.Vsync();
}

// --- A texture the size of a buffer a target drew a part of ---

// A 128 x 64 buffer at FBP 200 (FBW 2) in psm, uploaded, then drawn over in its 64 x 32 corner (or
// all over); read as the 128 x 64 texture (TW 7, TH 6) of tex_psm 1:1, once whole and then over
// twice its size with `clamp`, as a game reads one texture in several modes.
constexpr u32 kCornerFbp = 200;
void CornerTarget(Scene& s, bool all, u32 psm = CT32) {
    s.Add(Upload(kCornerFbp * 32, 2, psm, 0, 0, 128, 64, Picture(psm, 128, 64, 31)));
    s.Add(Context(kCornerFbp, 2, psm, 128, 64));
    Pattern(s, all ? 128 : 64, all ? 64 : 32, 4, 9);
}
void CornerRead(Scene& s, u64 clamp, u32 psm = CT32, u32 tex_psm = CT32) {
    CornerTarget(s, false, psm);
    s.Add(Context(kDestFbp, kDestFbw, CT32, 256, 192));
    s.Add(Read(Tex0(kCornerFbp * 32, 2, tex_psm, 7, 6, 1), Clamp(kRepeat, 0, 0, kRepeat, 0, 0), 0, 0, 0, 0, 128, 64));
    s.Add(Read(Tex0(kCornerFbp * 32, 2, tex_psm, 7, 6, 1), clamp, 0, 0, 0, 64, 256, 128));
    s.Vsync();
}
// The texture twice the buffer's width (TW 8), clamped, read 1:1 from U 64: the texels past the
// buffer's 128 columns are memory's next page row, not the target's.
void PastTheWidth(Scene& s) {
    CornerTarget(s, true);
    s.Add(Context(kDestFbp, kDestFbw, CT32, 256, 128));
    s.Add(Read(Tex0(kCornerFbp * 32, 2, CT32, 8, 6, 1), Clamp(kClamp, 0, 0, kClamp, 0, 0), 64, 0, 0, 0, 160, 64));
    s.Vsync();
}

struct Row {
    const char* name;
    std::function<void(Scene&)> build;
    // The library looks for textures inside targets that do not start at the texture.
    bool inside_rt = false;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Scene MakeScene(const Row& row) {
    Scene s;
    s.name = row.name;
    s.display_fbp = 0x3000 / 32;
    row.build(s);
    return s;
}
std::string Options(const Row& row) { return row.inside_rt ? "blending=2;texture_inside_rt=1" : "blending=2"; }

class TargetSource : public ::testing::TestWithParam<Row> {};

TEST_P(TargetSource, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("target_source_") + row.name, Options(row));
}

const u64 kRepeatBoth = Clamp(kRepeat, 0, 0, kRepeat, 0, 0);
const u64 kClampBoth = Clamp(kClamp, 0, 0, kClamp, 0, 0);
const u64 kRegionClampBoth = Clamp(kRegionClamp, 4, 50, kRegionClamp, 2, 40);
const u64 kRegionRepeatBoth = Clamp(kRegionRepeat, 15, 32, kRegionRepeat, 7, 16);
const u64 kRepeatUClampV = Clamp(kRegionRepeat, 15, 48, kClamp, 0, 0);
const u64 kClampURepeatV = Clamp(kClamp, 0, 0, kRegionRepeat, 7, 24);
const u64 kRegionClampUClampV = Clamp(kRegionClamp, 4, 50, kClamp, 0, 0);

// The rows of a texture inside a drawn buffer in one clamp mode: CT32 at FBW 10 and 4, CT16 at
// FBW 10, each with texture_inside_rt 0 and 1.
#define INSIDE_ROWS(mode, clamp)                                                                         \
    {"Inside_CT32_W10_" mode, [](Scene& s) { InsideDrawnBuffer(s, CT32, 10, clamp); }},                 \
        {"Inside_CT32_W4_" mode, [](Scene& s) { InsideDrawnBuffer(s, CT32, 4, clamp); }},               \
        {"Inside_CT16_W10_" mode, [](Scene& s) { InsideDrawnBuffer(s, CT16, 10, clamp); }},             \
        {"InsideRt_CT32_W10_" mode, [](Scene& s) { InsideDrawnBuffer(s, CT32, 10, clamp); }, true},     \
        {"InsideRt_CT32_W4_" mode, [](Scene& s) { InsideDrawnBuffer(s, CT32, 4, clamp); }, true},       \
        {"InsideRt_CT16_W10_" mode, [](Scene& s) { InsideDrawnBuffer(s, CT16, 10, clamp); }, true}

const Row kRows[] = {
    // Depth buffers read as colour formats of their size: the words where the colour format's
    // layout puts each texel.
    {"Z32_AsCT32_W10", [](Scene& s) { DepthReadAsColour(s, Z32, CT32, 10); }},
    {"Z32_AsCT32_W4", [](Scene& s) { DepthReadAsColour(s, Z32, CT32, 4); }},
    // The largest depth, which the device's float depth holds as 1.0, and the largest below it
    // that the float still tells apart from it.
    {"Z32Max_AsCT32_W10", [](Scene& s) { DepthReadAsColour(s, Z32, CT32, 10, 0xFFFFFFFF); }},
    {"Z32BelowMax_AsCT32_W10", [](Scene& s) { DepthReadAsColour(s, Z32, CT32, 10, 0xFFFFFF00); }},
    {"Z32_AsCT24_W10", [](Scene& s) { DepthReadAsColour(s, Z32, CT24, 10); }},
    {"Z24_AsCT32_W10", [](Scene& s) { DepthReadAsColour(s, Z24, CT32, 10); }},
    {"Z24_AsCT24_W4", [](Scene& s) { DepthReadAsColour(s, Z24, CT24, 4); }},
    {"Z16_AsCT16_W10", [](Scene& s) { DepthReadAsColour(s, Z16, CT16, 10); }},
    {"Z16_AsCT16_W4", [](Scene& s) { DepthReadAsColour(s, Z16, CT16, 4); }},
    {"Z16S_AsCT16S_W10", [](Scene& s) { DepthReadAsColour(s, Z16S, CT16S, 10); }},
    {"Z32_AsCT32_W10_InsideRt", [](Scene& s) { DepthReadAsColour(s, Z32, CT32, 10); }, true},
    {"Z16_AsCT16_W10_InsideRt", [](Scene& s) { DepthReadAsColour(s, Z16, CT16, 10); }, true},
    // A texture inside a drawn buffer: the buffer's drawn pixels in every mode.
    INSIDE_ROWS("Repeat", kRepeatBoth),
    INSIDE_ROWS("Clamp", kClampBoth),
    INSIDE_ROWS("RegionClamp", kRegionClampBoth),
    INSIDE_ROWS("RegionRepeat", kRegionRepeatBoth),
    INSIDE_ROWS("RegionRepeatUClampV", kRepeatUClampV),
    INSIDE_ROWS("ClampURegionRepeatV", kClampURepeatV),
    INSIDE_ROWS("RegionClampUClampV", kRegionClampUClampV),
    // A texture the size of its buffer, a target drawn in its corner: each axis in its own mode.
    {"Corner_RegionRepeatUClampV", [](Scene& s) { CornerRead(s, kRepeatUClampV); }},
    {"Corner_ClampURegionRepeatV", [](Scene& s) { CornerRead(s, kClampURepeatV); }},
    {"Corner_RegionRepeatURepeatV", [](Scene& s) { CornerRead(s, Clamp(kRegionRepeat, 15, 48, kRepeat, 0, 0)); }},
    {"Corner_RegionRepeatBoth", [](Scene& s) { CornerRead(s, kRegionRepeatBoth); }},
    {"Corner_RegionClampUClampV", [](Scene& s) { CornerRead(s, kRegionClampUClampV); }},
    {"Corner_ClampBoth", [](Scene& s) { CornerRead(s, kClampBoth); }},
    // Formats whose alpha the shader expands texel by texel: it clamps or repeats them itself.
    {"Corner_CT16_ClampBoth", [](Scene& s) { CornerRead(s, kClampBoth, CT16, CT16); }},
    {"Corner_CT16_RegionClampUClampV", [](Scene& s) { CornerRead(s, kRegionClampUClampV, CT16, CT16); }},
    {"Corner_CT16_RepeatBoth", [](Scene& s) { CornerRead(s, kRepeatBoth, CT16, CT16); }},
    {"Corner_AsCT24_ClampBoth", [](Scene& s) { CornerRead(s, kClampBoth, CT32, CT24); }},
    {"Corner_AsCT24_ClampURegionRepeatV", [](Scene& s) { CornerRead(s, kClampURepeatV, CT32, CT24); }},
    {"Corner_RegionRepeatUClampV_InsideRt", [](Scene& s) { CornerRead(s, kRepeatUClampV); }, true},
    // Texels past the buffer's width.
    {"PastTheBufferWidth", [](Scene& s) { PastTheWidth(s); }},
    {"PastTheBufferWidth_InsideRt", [](Scene& s) { PastTheWidth(s); }, true},
};
INSTANTIATE_TEST_SUITE_P(Scenes, TargetSource, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Chosen rows on the hardware renderer at internal resolutions above 1: the words memory holds
// are the same, and the region modes pick the texels of the texture's own size.
class TargetSourceUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(TargetSourceUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("target_source_") + row.name, scale,
                                             Options(row));
}

INSTANTIATE_TEST_SUITE_P(
    Scenes, TargetSourceUpscaled,
    replaycheck::Upscaled(kRows, {"Z32_AsCT32_W10", "Z32Max_AsCT32_W10", "Z24_AsCT32_W10", "Z16_AsCT16_W4", "Inside_CT32_W10_Clamp",
                                  "Inside_CT32_W4_RegionRepeat", "InsideRt_CT32_W10_RegionRepeatUClampV",
                                  "Corner_RegionRepeatUClampV", "Corner_ClampURegionRepeatV",
                                  "Corner_RegionRepeatBoth", "Corner_RegionClampUClampV",
                                  "Corner_CT16_ClampBoth", "Corner_AsCT24_ClampBoth", "PastTheBufferWidth"}),
    replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace targetsource
