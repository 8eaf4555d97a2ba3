// Textures that games read out of buffers they drew: a texture smaller than the target that holds
// it, read with the region modes, and a 16-bit buffer read as an 8-bit indexed texture. The GS reads
// GS memory at the texture's own size and layout, whatever the target around it, so each scene is
// written as a raw capture and replayed by kivo_zorvex_replay --check on both of the library's
// renderers against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

namespace sourceregion {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;

constexpr u8 kSt = 0x02;
constexpr u32 kRepeat = 0, kClamp = 1, kRegionClamp = 2, kRegionRepeat = 3;

// The drawing context of a buffer of w x h at fbp (FBW fbw) in psm: no depth, no test, no blend.
Gif Context(u32 fbp, u32 fbw, u32 psm, int w, int h) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, psm)},
                              {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                              {reg::ALPHA_1, 0},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}

// CLAMP with a mode and (min, max) per axis: the region clamp's bounds, or the region repeat's mask
// and fix.
u64 Clamp(u32 wms, u32 minu, u32 maxu, u32 wmt, u32 minv, u32 maxv) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) | (u64{maxv} << 34);
}

// Sprites over (x0, y0, x1, y1) reading the texture with `clamp`, nearest: one with texel
// coordinates from (u0, v0) to (u1, v1) (both past the texture), one with S and T running from
// before the texture's start to past its end.
Gif RegionSprites(u64 tex0, u64 clamp, int x0, int y0, int x1, int y1) {
    auto f = [](float v) { return u64{std::bit_cast<u32>(v)}; };
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                              {reg::TEX0_1, tex0},
                              {reg::CLAMP_1, clamp},
                              {reg::TEX1_1, 0},
                              {reg::PRIM, PrimSprite(true, false)},
                              {reg::RGBAQ, Rgbaq(0x80808080)},
                              {reg::UV, Uv(8, 4)},
                              {reg::XYZ2, Xyz(x0, y0)},
                              {reg::UV, Uv(8 + (x1 - x0), 4 + (y1 - y0))},
                              {reg::XYZ2, Xyz(x1, y1)},
                              {reg::PRIM, PrimSprite(true, false) & ~(1u << 8)},
                              {reg::RGBAQ, Rgbaq(0x80808080)},
                              {kSt, f(-0.625f) | (f(-0.625f) << 32)},
                              {reg::XYZ2, Xyz(x0, y1 + 4)},
                              {kSt, f(1.875f) | (f(0.875f) << 32)},
                              {reg::XYZ2, Xyz(x1, y1 + 4 + (y1 - y0))}}));
}

// A 128 x 64 32-bit target at FBP 370 (FBW 2): a fill, then a 64 x 32 pattern of 4 x 4 squares in
// its corner (or in its lower left corner, one page row down), each square its own colour.
constexpr u32 kTargetFbp = 370;
void DrawPatternTarget(Scene& s, bool lower) {
    s.Add(Context(kTargetFbp, 2, CT32, 128, 64));
    s.Add(FlatSprite(0, 0, 128, 64, 0x8000FFFF, false));
    const int y0 = lower ? 32 : 0;
    for (int y = 0; y < 32; y += 4)
        for (int x = 0; x < 64; x += 4)
            s.Add(FlatSprite(x, y0 + y, x + 4, y0 + y + 4,
                             0x80000000u | static_cast<u32>(x * 0x1D + 0x14) | static_cast<u32>(y * 0x0D35 + 0x2800) |
                                 static_cast<u32>((x * 7 + y * 3) & 0xFF) << 16,
                             false));
}
// The 64 x 32 texture (TW 6, TH 5) at the target's base, or one page row below it.
u64 PatternTex0(bool lower) { return Tex0(kTargetFbp * 32 + (lower ? 64 : 0), 2, CT32, 6, 5, 1); }

// The frame the reads draw into: 640 x 448 at FBP 0, cleared.
void ClearFrame(Scene& s) {
    s.Add(Context(0, 10, CT32, 640, 448));
    s.Add(FlatSprite(0, 0, 640, 448, 0x40302010, false));
}

// The pattern read with `clamp`, first (the view is made for it) or after a plain REPEAT read (the
// view is made for that and found again).
void RegionRead(Scene& s, u64 clamp, bool after_repeat, bool lower = false) {
    ClearFrame(s);
    DrawPatternTarget(s, lower);
    s.Add(Context(0, 10, CT32, 640, 448));
    if (after_repeat)
        s.Add(RegionSprites(PatternTex0(lower), Clamp(kRepeat, 0, 0, kRepeat, 0, 0), 4, 4, 100, 84));
    s.Add(RegionSprites(PatternTex0(lower), clamp, 200, 4, 296, 84));
    s.Vsync();
}

const u64 kBothClamped = Clamp(kRegionClamp, 4, 50, kRegionClamp, 2, 20);
const u64 kBothRepeated = Clamp(kRegionRepeat, 15, 32, kRegionRepeat, 7, 16);

// A 128 x 64 16-bit buffer at FBP 100 (FBW 2) drawn in four bands, read as a 128 x 64 PSMT8 texture
// (one page of 8-bit texels, the 16-bit buffer's first page) through a 256-entry palette, into a
// 32-bit buffer at FBP 200.
void SixteenBitReadAsT8(Scene& s, u32 psm, u32 tex_bp_pages) {
    s.Add(Upload(0x2580, 1, CT32, 0, 0, 16, 16, Picture(CT32, 16, 16, 5)));
    s.Add(Context(100, 2, psm, 128, 128));
    const u32 colours[4] = {0x80FF0000, 0x8010DF30, 0x8020409F, 0x80CF9F90};
    for (int i = 0; i < 4; i++)
        s.Add(FlatSprite(32 * i, 0, 32 * i + 32, 128, colours[i], false));
    s.Add(Context(200, 2, CT32, 128, 64));
    s.Add(TexturedSprite(Tex0(100 * 32 + tex_bp_pages * 32, 2, T8, 7, 6, 1, 0x2580, 1), 0, 0, 128, 64, false));
    s.Vsync();
}

struct Row {
    const char* name;
    std::function<void(Scene&)> build;
    // The library looks for textures inside targets that do not start at the texture
    // ("texture_inside_rt").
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

class SourceRegion : public ::testing::TestWithParam<Row> {};

TEST_P(SourceRegion, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    const fs::path capture = replaycheck::WriteCapture(MakeScene(row), std::string("source_") + row.name);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    replaycheck::ExpectReplayMatches(capture, "--renderer hw --options '" + Options(row) + "'");
}

const Row kRows[] = {
    // Region modes on a 64 x 32 texture inside a 128 x 64 target: the modes work on the texture's
    // texels, so nothing of the target past the texture's region is read.
    {"Region_ClampBoth", [](Scene& s) { RegionRead(s, kBothClamped, false); }},
    {"Region_ClampBothAfterARepeat", [](Scene& s) { RegionRead(s, kBothClamped, true); }},
    {"Region_RepeatBoth", [](Scene& s) { RegionRead(s, kBothRepeated, false); }},
    {"Region_RepeatBothAfterARepeat", [](Scene& s) { RegionRead(s, kBothRepeated, true); }},
    // One axis in a region mode, the other plain: the plain one clamps or repeats at the texture's
    // size.
    {"Region_RepeatUClampV", [](Scene& s) { RegionRead(s, Clamp(kRegionRepeat, 15, 32, kClamp, 0, 0), false); }},
    {"Region_RepeatURepeatV", [](Scene& s) { RegionRead(s, Clamp(kRegionRepeat, 15, 32, kRepeat, 0, 0), true); }},
    {"Region_ClampURepeatV", [](Scene& s) { RegionRead(s, Clamp(kRegionClamp, 4, 50, kRepeat, 0, 0), false); }},
    {"Region_ClampUClampV", [](Scene& s) { RegionRead(s, Clamp(kClamp, 0, 0, kRegionClamp, 2, 20), true); }},
    // The texture one page row down inside the target, where the library looks for it there.
    {"Region_ClampBothOnePageRowDown", [](Scene& s) { RegionRead(s, kBothClamped, false, true); }, true},
    {"Region_RepeatBothOnePageRowDown", [](Scene& s) { RegionRead(s, kBothRepeated, true, true); }, true},
    // Plain modes stay as they were: the controls.
    {"Plain_RepeatAndClamp",
     [](Scene& s) { RegionRead(s, Clamp(kClamp, 0, 0, kClamp, 0, 0), true); }},
    // A 16-bit buffer read as PSMT8 outside a channel shuffle: its pixels' bytes in an 8-bit
    // block's order, from its first page and from its second.
    {"T8_OverCT16", [](Scene& s) { SixteenBitReadAsT8(s, CT16, 0); }},
    {"T8_OverCT16S", [](Scene& s) { SixteenBitReadAsT8(s, CT16S, 0); }},
    {"T8_OverTheSecondPageOfCT16", [](Scene& s) { SixteenBitReadAsT8(s, CT16, 1); }},
};
INSTANTIATE_TEST_SUITE_P(Scenes, SourceRegion, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Chosen rows on the hardware renderer at internal resolutions above 1: a region view reads the
// upscaled target's pixels under the texels the modes pick.
class SourceRegionUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(SourceRegionUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("source_") + row.name, scale, Options(row));
}

INSTANTIATE_TEST_SUITE_P(Scenes, SourceRegionUpscaled,
                         replaycheck::Upscaled(kRows, {"Region_ClampBoth", "Region_RepeatBoth", "Region_RepeatUClampV",
                                                       "Region_RepeatBothOnePageRowDown", "T8_OverCT16"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace sourceregion
