// The internal resolution changed while a game runs (the options menu's "Internal resolution"):
// targets drawn at one scale are taken to the next one by later draws, and GS memory must come
// through every change as it comes through a fixed scale. The scenes draw over several vsyncs so
// that targets live across the changes; kivo_zorvex_replay --scale-steps changes the scale after each
// vsync. Moves and flat sprites on whole pixels are also held at fixed fractional scales, where a GS
// pixel owns one or two device pixels by where it falls.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

namespace scalechange {
namespace {

using namespace uploadscene;

constexpr u32 Z32 = 0x30;
// The depth buffer in the pages right after a 640 x 448 32-bit frame.
constexpr u32 kZbp = 140;

// Flat sprites of odd sizes at odd places, so their edges fall on every phase of a fractional grid.
void OddSprites(Scene& s, int count, int x, int y, u32 rgba, bool abe) {
    for (int i = 0; i < count; i++) {
        const int x0 = x + 37 * i, y0 = y + 13 * (i % 5);
        s.Add(FlatSprite(x0, y0, x0 + 11 + i % 4, y0 + 7 + i % 3, rgba + 0x01030507u * static_cast<u32>(i), abe));
    }
}

// A picture uploaded, then draws over it in every vsync: opaque sprites, a sprite reading a
// texture that is in memory, blended sprites over what the first draws and the picture left.
Scene DrawsOverAPicture(u32 psm) {
    Scene s;
    UploadPicture(s, psm, 448, 5);
    s.Add(FrameContext(psm, 448, Alpha(0, 1, 0, 1)));
    s.Add(FlatSprite(100, 100, 108, 108, 0x80204060, false));
    s.Add(FlatSprite(300, 300, 308, 308, 0x80604020, false));
    s.Vsync();
    s.Add(FrameContext(psm, 448, Alpha(0, 1, 0, 1)));
    s.Add(TexturedSprite(MemoryTex0(), 160, 24, 64, 64, false));
    OddSprites(s, 9, 21, 201, 0x40102030, true);
    s.Vsync();
    s.Add(FrameContext(psm, 448, Alpha(0, 1, 0, 1)));
    OddSprites(s, 12, 3, 333, 0x80405060, false);
    s.Vsync();
    s.Add(FrameContext(psm, 448, Alpha(0, 1, 0, 1)));
    OddSprites(s, 7, 250, 150, 0x20607080, true);
    s.Vsync();
    s.Add(FrameContext(psm, 448, Alpha(0, 1, 0, 1)));
    s.Add(FlatSprite(40, 400, 600, 440, 0x30A0B0C0, true));
    s.Vsync();
    return s;
}

// Depth sprites through a fully masked frame over uploaded depth words, then sprites that test
// against them (GEQUAL) and write colour where they pass, a vsync between each.
Scene DepthTestedAcrossVsyncs() {
    Scene s;
    s.Add(Upload(kZbp * 32, kFbw, Z32, 0, 0, kWidth, 64, Picture(CT32, kWidth, 64, 9)));
    const auto context = [&](u32 fbmsk, u32 ztst) {
        s.Add(Gif().ad({{reg::FRAME_1, Frame(0, kFbw, CT32, fbmsk)},
                        {reg::ZBUF_1, u64{kZbp} | (u64{Z32 & 0xF} << 24)},
                        {reg::XYOFFSET_1, 0},
                        {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, 447)},
                        {reg::TEST_1, u64{1} << 16 | u64{ztst} << 17},
                        {reg::ALPHA_1, 0},
                        {reg::COLCLAMP, 1}}));
    };
    const auto depth_sprite = [&](int x0, int y0, int x1, int y1, u32 z, u32 rgba) {
        s.Add(Gif().ad({{reg::PRIM, PrimSprite(false, false)},
                        {reg::RGBAQ, Rgbaq(rgba)},
                        {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                        {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
    };
    context(0xFFFFFFFF, 1);
    depth_sprite(0, 0, 640, 96, 0x00400000, 0);
    s.Vsync();
    context(0, 2);
    depth_sprite(13, 7, 301, 53, 0x00300000, 0x80112233);
    depth_sprite(211, 31, 517, 91, 0x00500000, 0x80445566);
    s.Vsync();
    context(0, 2);
    depth_sprite(101, 11, 143, 89, 0x00480000, 0x80778899);
    s.Vsync();
    return s;
}

// A target drawn, then a 37 x 29 block of it moved to another place inside it by a host-to-host
// transfer, and drawn over once more.
Scene MoveInsideATarget() {
    Scene s;
    UploadPicture(s, CT32, 448, 3);
    s.Add(FrameContext(CT32, 448));
    OddSprites(s, 10, 5, 190, 0x80302010, false);
    s.Vsync();
    s.Add(Gif().ad({{reg::BITBLTBUF, u64{0} | (u64{kFbw} << 16) | (u64{0} << 32) | (u64{kFbw} << 48)},
                    {reg::TRXPOS, u64{41} | (u64{191} << 16) | (u64{301} << 32) | (u64{203} << 48)},
                    {reg::TRXREG, u64{37} | (u64{29} << 32)},
                    {reg::TRXDIR, 2}}));
    s.Vsync();
    s.Add(FrameContext(CT32, 448));
    s.Add(FlatSprite(290, 220, 300, 240, 0x80A0B0C0, false));
    s.Vsync();
    return s;
}

struct Row {
    const char* name;
    Scene (*make)();
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"CT32_DrawsOverAPicture", [] { return DrawsOverAPicture(CT32); }},
    {"CT16_DrawsOverAPicture", [] { return DrawsOverAPicture(CT16); }},
    {"Z32_DepthTestedAcrossVsyncs", DepthTestedAcrossVsyncs},
    {"CT32_MoveInsideATarget", MoveInsideATarget},
};

// Each list is one --scale-steps argument: up, down, up and back down past 1, between two scales
// above 1, to and from fractional scales.
const char* const kSteps[] = {"1,2", "2,1", "1,2,3,1,4", "3,2", "1,1.5", "2.5,1.75"};
// Fixed fractional scales, where device pixels fall on every phase of a GS pixel. Below 1.5 a flat
// sprite's edge pixel can own a single device pixel that the read-back does not take (the README
// says so); the move is held there too.
const char* const kFractional[] = {"1.5", "1.75"};

std::string Tag(const char* text) {
    std::string out = text;
    for (char& c : out)
        c = c == '.' ? 'p' : c == ',' ? '_' : c;
    return out;
}

class ScaleChange : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(ScaleChange, GsMemoryComesThroughEveryChangeOfScale) {
    const auto& [row, steps] = GetParam();
    Scene s = row.make();
    s.name = row.name;
    const std::filesystem::path capture = replaycheck::WriteCapture(s, std::string("scalestep_") + row.name + "_" + Tag(steps));
    replaycheck::ExpectReplayMatches(capture,
                                     std::string("--renderer hw --scale-steps ") + steps + " --options 'blending=2'");
}

INSTANTIATE_TEST_SUITE_P(Scenes, ScaleChange, ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kSteps)),
                         [](const ::testing::TestParamInfo<std::tuple<Row, const char*>>& i) {
                             return std::string(std::get<0>(i.param).name) + "_steps_" + Tag(std::get<1>(i.param));
                         });

class FractionalScale : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(FractionalScale, WholePixelMovesAndSpritesStayExact) {
    const auto& [row, scale] = GetParam();
    Scene s = row.make();
    s.name = row.name;
    replaycheck::ExpectUpscaledReplayMatches(s, std::string("fractional_") + row.name, scale, "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, FractionalScale,
                         ::testing::Combine(::testing::ValuesIn(replaycheck::Named(kRows, {"CT32_DrawsOverAPicture",
                                                                                          "CT16_DrawsOverAPicture",
                                                                                          "CT32_MoveInsideATarget"})),
                                            ::testing::ValuesIn(kFractional)),
                         replaycheck::UpscaledName<Row>);
INSTANTIATE_TEST_SUITE_P(Moves, FractionalScale,
                         ::testing::Combine(::testing::ValuesIn(replaycheck::Named(kRows, {"CT32_MoveInsideATarget"})),
                                            ::testing::Values("1.25")),
                         replaycheck::UpscaledName<Row>);

// The same scenes on both renderers at the console's resolution: what the scale runs are held to.
class AtNativeScale : public ::testing::TestWithParam<Row> {};

TEST_P(AtNativeScale, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    Scene s = GetParam().make();
    s.name = GetParam().name;
    replaycheck::ExpectBothRenderersMatch(s, std::string("native_") + GetParam().name, "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, AtNativeScale, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace scalechange
