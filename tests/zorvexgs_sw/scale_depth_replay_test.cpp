// Colour and depth buffers of different heights drawn together at internal resolutions above 1 and
// at a fraction: a depth buffer cleared over fewer rows than the picture it is tested with, and a
// small frame drawn over a depth buffer cleared whole. The device draws them as one framebuffer, so
// a target grown only to its own draws would leave an attachment smaller than the framebuffer (or
// half a pending clear undone). Each scene is fed as a game feeds the GS, written as a raw capture
// and replayed by kivo_zorvex_replay --check with the validation layer loaded: GS memory at every
// vsync must be what the CPU rasterizer draws, and the layer must say nothing.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/depth_scene_kit.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace scaledepth {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;
using namespace depthscene;

constexpr u32 Z32 = 0x30, Z24 = 0x31, Z16 = 0x32;
// A second frame past the depth buffer's pages (a 32-bit depth buffer of 448 rows ends at 280).
constexpr u32 kSmallFbp = 280;
// A depth buffer clear of the frame's pages and of those of a frame that starts one page row lower.
constexpr u32 kFarZbp = 300;
constexpr u64 kZGequal = u64{1} << 16 | u64{2} << 17;

// One depth-tested sprite (GEQUAL, so it passes over the clear) over rows [y0, y1) of columns 10-109
// of the frame at fbp, whose scissor ends at row rows - 1, with the depth buffer at zbp.
Gif TestedSprite(u32 fbp, u32 zpsm, int rows, u32 z, u32 zbp = kZbp, int y0 = 10, int y1 = 110,
                 bool zmsk = false) {
    return Writes({{reg::FRAME_1, Frame(fbp, kFbw, CT32)},
                   {reg::ZBUF_1, Zbuf(zpsm, zmsk) - kZbp + zbp},
                   {reg::XYOFFSET_1, 0},
                   {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, static_cast<u32>(rows - 1))},
                   {reg::TEST_1, kZGequal},
                   {reg::PRIM, PrimSprite(false, false)},
                   {reg::RGBAQ, Rgbaq(0x80FF2020)},
                   {reg::XYZ2, XyzZ(10, y0, z)},
                   {reg::XYZ2, XyzZ(110, y1, z)}});
}

enum class Smaller { Depth, Colour, TemporaryDepth };
struct Row {
    const char* name;
    u32 zpsm;
    Smaller smaller;
    const char* options = "blending=2";  // the hardware renderer's
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// Depth smaller: a 640 x 448 picture uploaded at page 0, a vsync, depth cleared over rows 0-223, the
// tested sprite into the picture. Colour smaller: a picture of 128 rows uploaded into a frame
// elsewhere, a vsync, depth cleared over all 448 rows and the tested sprite into that frame.
// Temporary depth: the picture, a vsync, depth cleared over 448 rows at page 300, and the sprite
// (its depth written through the temporary buffer) over rows 400-439 of a frame one page row into
// the picture, so colour and depth lie at different offsets in their targets and the colour target
// grows to 472 rows, past the temporary depth buffer made for them.
Scene SizesApart(const Row& r) {
    const u32 clear_z = r.zpsm == Z16 ? 0x1234 : 0x123456;
    const u32 sprite_z = r.zpsm == Z16 ? 0x4321 : 0x654321;
    Scene s;
    s.name = r.name;
    if (r.smaller == Smaller::Depth) {
        UploadPicture(s, CT32, 448, 61);
        s.Vsync();
        s.Add(DepthClear(r.zpsm, 0, 0, kWidth, 224, clear_z));
        s.Add(TestedSprite(0, r.zpsm, 448, sprite_z));
    } else if (r.smaller == Smaller::TemporaryDepth) {
        UploadPicture(s, CT32, 448, 67);
        s.Vsync();
        s.Add(DepthClear(r.zpsm, 0, 0, kWidth, 448, clear_z, kFarZbp));
        s.Add(TestedSprite(10, r.zpsm, 448, sprite_z, kFarZbp, 400, 440));
    } else {
        const std::vector<u8> pic = Picture(CT32, kWidth, 128, 63);
        for (int y = 0; y < 128; y += 32)
            s.Add(Upload(kSmallFbp * 32, kFbw, CT32, 0, y, kWidth, 32,
                         std::vector<u8>(pic.begin() + std::ptrdiff_t{kWidth} * 4 * y,
                                         pic.begin() + std::ptrdiff_t{kWidth} * 4 * (y + 32))));
        s.Vsync();
        s.Add(DepthClear(r.zpsm, 0, 0, kWidth, 448, clear_z));
        s.Add(TestedSprite(kSmallFbp, r.zpsm, 128, sprite_z));
    }
    s.Vsync();
    return s;
}

class ScaleDepthReplay : public ::testing::TestWithParam<Row> {};

TEST_P(ScaleDepthReplay, EveryScaleDrawsWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    const fs::path capture = replaycheck::WriteCapture(SizesApart(row), std::string("scale_depth_") + row.name);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    for (const char* scale : {"1", "2", "3", "1.5"})
        replaycheck::ExpectReplayMatches(capture,
                                         std::string("--renderer hw --options '") + row.options + "' --scale " + scale);
}

const Row kRows[] = {
    {"Z32_DepthSmaller", Z32, Smaller::Depth},   {"Z24_DepthSmaller", Z24, Smaller::Depth},
    {"Z16_DepthSmaller", Z16, Smaller::Depth},   {"Z32_ColourSmaller", Z32, Smaller::Colour},
    {"Z24_ColourSmaller", Z24, Smaller::Colour}, {"Z16_ColourSmaller", Z16, Smaller::Colour},
    // Colour and depth at different offsets in their targets draw with a temporary depth buffer only
    // where a buffer may be found inside a target.
    {"Z32_TemporaryDepth", Z32, Smaller::TemporaryDepth, "blending=2;texture_inside_rt=1"},
};
INSTANTIATE_TEST_SUITE_P(Scenes, ScaleDepthReplay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace scaledepth
