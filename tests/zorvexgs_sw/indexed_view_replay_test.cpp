// A 32-bit target read as a PSMT8 texture at its base, draw after draw, as games read back what they
// drew through a palette. The hardware renderer converts only the texels a draw reads and, between
// draws into the target, only what those draws changed; wherever it missed a texel a draw samples,
// the texture would show indices the target held earlier. Each scene first leaves such older indices
// behind: the target drawn in other colours, read whole, and the view dropped by an upload into the
// target, so that the next view of that size is made on the same texture. Each scene is fed as a game
// feeds the GS, written as a raw capture and replayed by kivo_zorvex_replay --check on both renderers.
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/depth_scene_kit.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace indexedview {
namespace {

using namespace uploadscene;
using namespace depthscene;
using replaycheck::SceneRow;

// The target: 128 x 64 PSMCT32 pixels at FBW 2. As PSMT8 at TBW 2 its four pages are a 128 x 256
// texture, page p of the target (two a row) being the view's rows 64p to 64p + 63.
constexpr u32 kTarget = 0x1C00;

void TargetContext(Scene& s) {
    s.Add(Writes({{reg::FRAME_1, Frame(kTarget / 32, 2, CT32)},
                  {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                  {reg::XYOFFSET_1, 0},
                  {reg::SCISSOR_1, Scissor(0, 127, 0, 63)},
                  {reg::TEST_1, kZAlways},
                  {reg::ALPHA_1, 0},
                  {reg::COLCLAMP, 1}}));
}

// The whole target in 16 sprites of colours from `seed`.
void DrawTarget(Scene& s, u32 seed) {
    TargetContext(s);
    for (int i = 0; i < 16; i++) {
        const u32 c = (static_cast<u32>(i) + seed) * 0x1F3D5B79u;
        s.Add(FlatSprite(i % 4 * 32, i / 4 * 16, i % 4 * 32 + 32, i / 4 * 16 + 16, c, false));
    }
}

// A draw of the view onto the frame: texels (u0, v0)-(u1, v1) onto w x h pixels at (x, y), with the
// given CLAMP and TEX1.
struct Read {
    u32 tw, th;  // log2 of the texture size
    u64 clamp;
    u64 tex1;
    int u0, v0, u1, v1;
    int x, y, w, h;
};

void DrawRead(Scene& s, const Read& r) {
    s.Add(FrameContext(CT32, 448));
    // A flat pixel in the frame's corner first, so that reads one after another are draws of their own.
    s.Add(FlatSprite(639, 447, 640, 448, 0x80102030, false));
    s.Add(std::move(Gif().ad({{reg::TEXFLUSH, 0},
                              {reg::TEX0_1, Tex0(kTarget, 2, T8, r.tw, r.th, 0, kClut8, 1)},
                              {reg::CLAMP_1, r.clamp},
                              {reg::TEX1_1, r.tex1},
                              {reg::PRIM, PrimSprite(true, false)},
                              {reg::RGBAQ, Rgbaq(0x80808080)},
                              {reg::UV, Uv(r.u0, r.v0)},
                              {reg::XYZ2, Xyz(r.x, r.y)},
                              {reg::UV, Uv(r.u1, r.v1)},
                              {reg::XYZ2, Xyz(r.x + r.w, r.y + r.h)}})));
}

u64 Clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) | (u64{maxv} << 34);
}
constexpr u64 kNearest = 0, kBilinear = (u64{1} << 5) | (u64{1} << 6);

// The older indices under a view of 2^tw x 2^th, then the target in its new colours.
void Prepare(Scene& s, u32 tw, u32 th) {
    UploadTextures(s, 91);
    DrawTarget(s, 3);
    const int w = 1 << tw, h = 1 << th;
    DrawRead(s, {tw, th, Clamp(1, 1), kNearest, 0, 0, w, h, 0, 0, w, h});
    s.Add(Upload(kTarget, 2, CT32, 120, 56, 8, 8, Picture(CT32, 8, 8, 5)));
    DrawTarget(s, 11);
}

// One draw reading the view as `r` after the preparation.
SceneRow One(const char* name, const Read& r) {
    return {name, [r](Scene& s) {
                Prepare(s, r.tw, r.th);
                DrawRead(s, r);
                s.Vsync();
            }};
}

// Reads of the whole view before and after a sprite drawn into the target over (x0, y0)-(x1, y1),
// with a read of `first` before them.
SceneRow DrawnBetween(const char* name, const Read& first, int x0, int y0, int x1, int y1) {
    return {name, [=](Scene& s) {
                Prepare(s, 7, 8);
                DrawRead(s, first);
                DrawRead(s, {7, 8, Clamp(1, 1), kNearest, 0, 0, 128, 256, 200, 0, 128, 256});
                TargetContext(s);
                s.Add(FlatSprite(x0, y0, x1, y1, 0x80336699, false));
                DrawRead(s, {7, 8, Clamp(1, 1), kNearest, 0, 0, 128, 256, 400, 0, 128, 256});
                s.Vsync();
            }};
}

const Read kSmall{7, 8, Clamp(1, 1), kNearest, 16, 16, 48, 48, 200, 300, 32, 32};

const SceneRow kRows[] = {
    // A small read, then the whole view: the second draw finds the view and converts the rest.
    {"SmallThenWhole",
     [](Scene& s) {
         Prepare(s, 7, 8);
         DrawRead(s, kSmall);
         DrawRead(s, {7, 8, Clamp(1, 1), kNearest, 0, 0, 128, 256, 300, 0, 128, 256});
         s.Vsync();
     }},
    One("ClampPastTheCorner", {7, 8, Clamp(1, 1), kNearest, 100, 200, 160, 280, 0, 300, 60, 80}),
    // Texels 130..170 repeat as 2..42.
    One("RepeatInTheNextTile", {7, 8, Clamp(0, 0), kNearest, 130, 10, 170, 50, 0, 300, 40, 40}),
    One("RepeatAcrossTheEdge", {7, 8, Clamp(0, 0), kNearest, 100, 230, 160, 290, 0, 300, 60, 60}),
    One("RegionClamp", {7, 8, Clamp(2, 2, 8, 40, 100, 140), kNearest, 0, 0, 64, 200, 0, 200, 64, 200}),
    // Filtered, over a target of one colour whose four bytes are one index: every texel the samples
    // blend is that index once converted, an older one where it was not.
    {"BilinearHalfSize",
     [](Scene& s) {
         Prepare(s, 7, 8);
         TargetContext(s);
         s.Add(FlatSprite(0, 0, 128, 64, 0x47474747, false));
         DrawRead(s, {7, 8, Clamp(1, 1), kBilinear, 33, 65, 97, 129, 0, 300, 32, 32});
         s.Vsync();
     }},
    // Pixel page 1 (the first row's second page) is the view's rows 64..127; pixel page 2 its rows
    // 128..191.
    DrawnBetween("DrawnIntoTheSecondPage", kSmall, 80, 8, 100, 20),
    DrawnBetween("DrawnIntoTheThirdPage", kSmall, 10, 40, 30, 60),
    DrawnBetween("DrawnAcrossAllPages", kSmall, 50, 20, 90, 44),
};

class IndexedViewScene : public ::testing::TestWithParam<SceneRow> {};

TEST_P(IndexedViewScene, BothRenderersLeaveWhatTheCpuRasterizerLeaves) {
    const SceneRow& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(replaycheck::MakeScene(row), std::string("indexed_view_") + row.name,
                                          "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, IndexedViewScene, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<SceneRow>& i) { return std::string(i.param.name); });

// Upscaled, the indices come from the target brought back to its GS size first: only the pixels the
// converted texels are read from.
class IndexedViewSceneUpscaled : public ::testing::TestWithParam<std::tuple<SceneRow, const char*>> {};

TEST_P(IndexedViewSceneUpscaled, HardwareRendererLeavesWhatTheCpuRasterizerLeaves) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(replaycheck::MakeScene(row), std::string("indexed_view_") + row.name,
                                             scale, "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, IndexedViewSceneUpscaled,
                         replaycheck::Upscaled(kRows, {"SmallThenWhole", "RepeatInTheNextTile", "RegionClamp",
                                                       "DrawnIntoTheSecondPage", "DrawnAcrossAllPages"}),
                         replaycheck::UpscaledName<SceneRow>);

}  // namespace
}  // namespace indexedview
