// Depth written while colour and depth lie at different offsets inside their targets: the hardware
// renderer draws such runs into a depth buffer of its own laid out like the colour target, and
// the depth target gets those depths back later. Whatever reads that depth buffer's GS memory
// first (the vsync, a later draw sampling it) must find the depths the run wrote. Each scene is
// fed as a game feeds the GS, written as a raw capture and replayed by kivo_zorvex_replay --check
// with the validation layer loaded: GS memory at every vsync must be what the CPU rasterizer draws.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/depth_scene_kit.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace tempdepth {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;
using namespace depthscene;

constexpr u32 Z32 = 0x30, Z24 = 0x31, Z16 = 0x32;
// A depth buffer clear of the frame's pages; the frames drawn into start one page row into the
// picture, so colour and depth lie at different offsets in their targets.
constexpr u32 kFarZbp = 300;
constexpr u32 kLowFbp = 10;
constexpr u64 kZGequal = u64{1} << 16 | u64{2} << 17;

// A depth-tested sprite (GEQUAL, so it passes over the clear) writing depth z over columns
// [x0, x0 + 100) and rows [y0, y0 + 40) of the frame one page row into the picture.
Gif DepthSprite(u32 zpsm, u32 z, int x0, int y0, u32 rgba) {
    return Writes({{reg::FRAME_1, Frame(kLowFbp, kFbw, CT32)},
                   {reg::ZBUF_1, Zbuf(zpsm) - kZbp + kFarZbp},
                   {reg::XYOFFSET_1, 0},
                   {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, 447)},
                   {reg::TEST_1, kZGequal},
                   {reg::PRIM, PrimSprite(false, false)},
                   {reg::RGBAQ, Rgbaq(rgba)},
                   {reg::XYZ2, XyzZ(x0, y0, z)},
                   {reg::XYZ2, XyzZ(x0 + 100, y0 + 40, z)}});
}

// The depth buffer read as a texture into the same frame, depth tested but not written, so the
// draw goes on with the same colour and depth buffers as the sprite before it.
Gif SampleDepth(u32 zpsm, int u0, int v0, int x0, int y0) {
    return Writes({{reg::TEXFLUSH, 0},
                   {reg::ZBUF_1, Zbuf(zpsm, true) - kZbp + kFarZbp},
                   {reg::TEX0_1, Tex0(kFarZbp * 32, kFbw, zpsm, 10, 9, 1)},
                   {reg::CLAMP_1, 1 | (1 << 2)},
                   {reg::TEX1_1, 0},
                   {reg::TEXA, u64{0x80} | (u64{0x80} << 32)},
                   {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                   {reg::PRIM, PrimSprite(true, false)},
                   {reg::RGBAQ, Rgbaq(0x80808080)},
                   {reg::UV, Uv(u0, v0)},
                   {reg::XYZ2, XyzZ(x0, y0, 0)},
                   {reg::UV, Uv(u0 + 100, v0 + 40)},
                   {reg::XYZ2, XyzZ(x0 + 100, y0 + 40, 0)}});
}

// A depth buffer in the last pages, for a draw of the top rows after the run.
constexpr u32 kLastZbp = 440;

// A sprite over the top rows of the same frame with another depth buffer. The test changes first,
// which ends the queued draw while it still has the same buffers, and only then the depth buffer,
// with nothing queued.
Gif OtherDepthSprite(u32 zpsm) {
    return Writes({{reg::TEST_1, kZAlways},
                   {reg::ZBUF_1, Zbuf(zpsm) - kZbp + kLastZbp},
                   {reg::PRIM, PrimSprite(false, false)},
                   {reg::RGBAQ, Rgbaq(0x80A0A0A0)},
                   {reg::XYZ2, XyzZ(200, 0, 0x777)},
                   {reg::XYZ2, XyzZ(300, 40, 0x777)}});
}

// A depth-only clear (every frame bit masked, ZTST ALWAYS) of rows [y0, y1) of the depth buffer at
// page 300, with the frame at fbp.
Gif DepthOnlyClear(u32 zpsm, u32 fbp, int y0, int y1, u32 z) {
    return Writes({{reg::FRAME_1, Frame(fbp, kFbw, CT32, 0xFFFFFFFF)},
                   {reg::ZBUF_1, Zbuf(zpsm) - kZbp + kFarZbp},
                   {reg::XYOFFSET_1, 0},
                   {reg::SCISSOR_1, Scissor(0, kWidth - 1, 0, 447)},
                   {reg::TEST_1, kZAlways},
                   {reg::PRIM, PrimSprite(false, false)},
                   {reg::RGBAQ, Rgbaq(0)},
                   {reg::XYZ2, XyzZ(0, y0, z)},
                   {reg::XYZ2, XyzZ(kWidth, y1, z)}});
}

// A sprite writing colour and depth with the frame at page 0, where the frame and the depth buffer
// lie at the same offset in their targets: drawn straight into the depth target.
Gif DirectDepthSprite(u32 zpsm, u32 z) {
    return Writes({{reg::FRAME_1, Frame(0, kFbw, CT32)},
                   {reg::ZBUF_1, Zbuf(zpsm) - kZbp + kFarZbp},
                   {reg::TEST_1, kZAlways},
                   {reg::PRIM, PrimSprite(false, false)},
                   {reg::RGBAQ, Rgbaq(0x80306090)},
                   {reg::XYZ2, XyzZ(20, 200, z)},
                   {reg::XYZ2, XyzZ(620, 260, z)}});
}

enum class Then {
    Vsync,
    MoreSprites,
    Sample,
    OtherDepth,
    OtherDepthAndBack,
    ClearOtherRows,
    ClearOtherRowsFromPage0,
    ClearOtherRowsThenSprite,
    ZeroClearOtherRows,
    DirectDrawThenSprite
};
struct Row {
    const char* name;
    u32 zpsm;
    Then then;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The picture, a vsync, depth cleared over 448 rows at page 300, and a sprite writing depth over
// rows 100-139 of the frame one page row into the picture; then the vsync reads GS memory, or more
// sprites of the same run write beside and over it first, or a draw samples the sprite's depths
// into the frame, or a draw with another depth buffer follows (and one back on the first), before
// the vsync.
Scene WrittenThroughTheTemporary(const Row& r) {
    const u32 clear_z = r.zpsm == Z16 ? 0x1234 : 0x123456;
    const u32 z = r.zpsm == Z16 ? 0x4321 : 0x654321;
    // Other depths in the format's range.
    const u32 other_z = z ^ (r.zpsm == Z16 ? 0x1111 : 0x111111), direct_z = z ^ (r.zpsm == Z16 ? 0x1010 : 0x101010);
    Scene s;
    s.name = r.name;
    UploadPicture(s, CT32, 448, 71);
    s.Vsync();
    s.Add(DepthClear(r.zpsm, 0, 0, kWidth, 448, clear_z, kFarZbp));
    s.Add(DepthSprite(r.zpsm, z, 10, 100, 0x80FF2020));
    if (r.then == Then::MoreSprites) {
        s.Add(DepthSprite(r.zpsm, z + 0x10, 300, 200, 0x8020FF20));
        s.Add(DepthSprite(r.zpsm, z + 0x20, 60, 120, 0x802020FF));
    } else if (r.then == Then::Sample) {
        s.Add(SampleDepth(r.zpsm, 10, 100, 400, 300));
    } else if (r.then == Then::OtherDepth) {
        s.Add(OtherDepthSprite(r.zpsm));
    } else if (r.then == Then::OtherDepthAndBack) {
        // The depth buffer changes with the other sprite still queued: its run ends there.
        s.Add(OtherDepthSprite(r.zpsm));
        s.Add(DepthSprite(r.zpsm, z + 0x30, 400, 300, 0x80FFFF20));
    } else if (r.then == Then::ClearOtherRows || r.then == Then::ClearOtherRowsThenSprite) {
        // Depth cleared over rows the sprite did not write, as a game clears between passes.
        s.Add(DepthOnlyClear(r.zpsm, kLowFbp, 300, 364, other_z));
        if (r.then == Then::ClearOtherRowsThenSprite)
            s.Add(DepthSprite(r.zpsm, z + 0x40, 200, 280, 0x8020FFFF));
    } else if (r.then == Then::ZeroClearOtherRows) {
        // A clear to 0 of whole page rows, which GS memory takes.
        s.Add(DepthOnlyClear(r.zpsm, kLowFbp, 288, 384, 0));
    } else if (r.then == Then::ClearOtherRowsFromPage0) {
        s.Add(DepthOnlyClear(r.zpsm, 0, 300, 364, other_z));
    } else if (r.then == Then::DirectDrawThenSprite) {
        // Between two sprites of the run, a draw into the depth target itself over other rows.
        s.Add(DirectDepthSprite(r.zpsm, direct_z));
        s.Add(DepthSprite(r.zpsm, z + 0x50, 300, 140, 0x80FF20FF));
    }
    s.Vsync();
    return s;
}

class TempDepthReplay : public ::testing::TestWithParam<Row> {};

TEST_P(TempDepthReplay, GsMemoryHoldsTheDepthsTheRunWrote) {
    const Row& row = GetParam();
    const fs::path capture =
        replaycheck::WriteCapture(WrittenThroughTheTemporary(row), std::string("temp_depth_") + row.name);
    replaycheck::ExpectReplayMatches(capture, "--renderer sw");
    // A buffer is found inside a target, and so drawn with a temporary depth buffer, only with
    // texture_inside_rt.
    for (const char* scale : {"1", "2"})
        replaycheck::ExpectReplayMatches(
            capture, std::string("--renderer hw --options 'blending=2;texture_inside_rt=1' --scale ") + scale);
}

const Row kRows[] = {
    {"Z32_Vsync", Z32, Then::Vsync},           {"Z24_Vsync", Z24, Then::Vsync},
    {"Z16_Vsync", Z16, Then::Vsync},           {"Z32_MoreSprites", Z32, Then::MoreSprites},
    {"Z32_Sample", Z32, Then::Sample},         {"Z32_OtherDepth", Z32, Then::OtherDepth},
    {"Z16_OtherDepth", Z16, Then::OtherDepth}, {"Z32_OtherDepthAndBack", Z32, Then::OtherDepthAndBack},
    {"Z32_ClearOtherRows", Z32, Then::ClearOtherRows}, {"Z24_ClearOtherRows", Z24, Then::ClearOtherRows},
    {"Z16_ClearOtherRows", Z16, Then::ClearOtherRows},
    {"Z32_ClearOtherRowsFromPage0", Z32, Then::ClearOtherRowsFromPage0},
    {"Z32_ClearOtherRowsThenSprite", Z32, Then::ClearOtherRowsThenSprite},
    {"Z32_ZeroClearOtherRows", Z32, Then::ZeroClearOtherRows},
    {"Z16_ZeroClearOtherRows", Z16, Then::ZeroClearOtherRows},
    {"Z32_DirectDrawThenSprite", Z32, Then::DirectDrawThenSprite},
    {"Z16_DirectDrawThenSprite", Z16, Then::DirectDrawThenSprite},
};
INSTANTIATE_TEST_SUITE_P(Scenes, TempDepthReplay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tempdepth
