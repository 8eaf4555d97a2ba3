// Buffers nested in each other's pages as games lay them out: one starting inside another of the
// same width (in its lower half, or further down a chain), one whose last rows run past the end of
// GS memory onto the first pages, and a frame stepped to another base or width for one draw and
// back. GS memory is one store: wherever two buffers share a page the later write wins, whichever
// target holds it. Each scene starts as a game's frame does (a picture uploaded, other draws, a
// vsync), is written as a raw capture and is replayed by kivo_zorvex_replay --check on both of the
// library's renderers against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

namespace nestedtarget {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;

// FRAME at fbp (FBW fbw, 32-bit) with the scissor over w x h pixels, depth off, and the blend
// (Cs-Cd)*As+Cd for the sprites that ask for it.
Gif Buffer(u32 fbp, u32 fbw, int w, int h) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, CT32)},
                              {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                              {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}

// A buffer drawn the way a game fills one tile after another: opaque 32 x 32 sprites of colours
// that differ from block to block (alpha at most 0x80), rows [y0, y1) of w pixels.
void Blocks(Scene& s, u32 fbp, u32 fbw, int w, int h, int y0, int y1, u32 seed) {
    s.Add(Buffer(fbp, fbw, w, h));
    for (int y = y0; y < y1; y += 32)
        for (int x = 0; x < w; x += 32) {
            const u32 c = seed * 0x2F1D3Bu + static_cast<u32>(x) * 0x000123u + static_cast<u32>(y) * 0x012300u;
            s.Add(FlatSprite(x, y, x + 32, std::min(y + 32, y1), (c & 0x00FFFFFF) | (((c >> 24) % 0x81) << 24), false));
        }
}
// A blend of `rgba` over (x0, y0, x1, y1) of the buffer at fbp.
void BlendOver(Scene& s, u32 fbp, u32 fbw, int x0, int y0, int x1, int y1, u32 rgba = 0x40C06020) {
    s.Add(Buffer(fbp, fbw, x1, y1));
    s.Add(FlatSprite(x0, y0, x1, y1, rgba, true));
}

// The start of a frame: the picture uploaded into the frame's rows (unless the scene draws all of
// them first), dozens of draws into another buffer, past every page the scenes' buffers use, a vsync.
constexpr u32 kOtherBuffer = 300;
void FrameStart(Scene& s, bool picture) {
    if (picture)
        UploadPicture(s, CT32, 448, 31);
    Blocks(s, kOtherBuffer, kFbw, 640, 64, 0, 64, 77);
    s.Vsync();
}

struct Row {
    const char* name;
    std::function<void(Scene&)> build;
    bool at_scale_2 = false;  // also replayed at twice the native resolution
    bool picture = true;      // the frame starts with an uploaded picture
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class NestedTarget : public ::testing::TestWithParam<Row> {};

TEST_P(NestedTarget, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    Scene s;
    s.name = row.name;
    // The display shows a buffer no scene draws, so no scene's target is written back by it.
    s.display_fbp = 0x3000 / 32;
    FrameStart(s, row.picture);
    row.build(s);
    s.Vsync();
    const fs::path capture = replaycheck::ExpectBothRenderersMatch(s, std::string("nested_") + row.name, "blending=2");
    if (row.at_scale_2)
        replaycheck::ExpectReplayMatches(capture, "--renderer hw --scale 2 --options 'blending=2'");
}

// The one-bit frame steps over a frame whose rows 200-447 hold alpha 0x80 on the left half and 0 on
// the right: 30 x 30 sprites at y 140 with FBP one page on and back, then FBW one column wider and
// back, the draw after the last step ending with a pixel of alpha 0xFF in the far corner, then a
// blend there.
void OneBitSteps(Scene& s, bool fbp_step, bool fbw_step, bool depth = false) {
    s.Add(Buffer(0, 10, 640, 448));
    s.Add(FlatSprite(0, 0, 640, 448, 0x40302010, false));
    s.Add(FlatSprite(0, 200, 640, 448, 0x00203040, false));
    s.Add(FlatSprite(0, 200, 320, 448, 0x80304050, false));
    if (depth) {
        s.Add(Gif().ad({{reg::ZBUF_1, u64{140}}}));
        s.Add(FlatSprite(0, 0, 640, 200, 0x40302010, false));
    }
    s.Add(FlatSprite(10, 140, 40, 170, 0x80A0B0C0, false));
    if (fbp_step) {
        s.Add(Gif().ad({{reg::FRAME_1, Frame(1, 10, CT32)}}));
        s.Add(FlatSprite(10, 140, 40, 170, 0x80C0B0A0, false));
        s.Add(Gif().ad({{reg::FRAME_1, Frame(0, 10, CT32)}}));
        s.Add(FlatSprite(60, 140, 90, 170, 0x80A0B0C0, false));
    }
    if (fbw_step) {
        s.Add(Gif().ad({{reg::FRAME_1, Frame(0, 11, CT32)}}));
        s.Add(FlatSprite(60, 140, 90, 150, 0x80C0B0A0, false));
        s.Add(Gif().ad({{reg::FRAME_1, Frame(0, 10, CT32)}}));
        s.Add(FlatSprite(100, 140, 130, 170, 0x80A0B0C0, false));
    }
    // With depth the corner is a draw of its own, the depth buffer masked again: the target the last
    // step made holds only the rows down to the page under the last sprite as valid.
    if (depth)
        s.Add(Gif().ad({{reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)}}));
    s.Add(FlatSprite(639, 447, 640, 448, 0xFFFFFFFF, false));
    s.Add(FlatSprite(639, 447, 640, 448, 0x80808080, true));
}

const Row kRows[] = {
    // B in A's lower half (both FBW 10), drawn in blocks, then a blend over all of A: A's lower
    // rows are B's pixels, which A gave up to B when B was made and takes back from GS memory.
    {"Inside_LowerHalfThenABlendOverTheOuter",
     [](Scene& s) {
         Blocks(s, 0, 10, 640, 256, 0, 256, 1);
         Blocks(s, 40, 10, 640, 128, 0, 128, 2);
         BlendOver(s, 0, 10, 0, 0, 640, 256);
     },
     true},
    {"Inside_LowerHalfThenAVsyncThenABlendOverTheOuter",
     [](Scene& s) {
         Blocks(s, 0, 10, 640, 256, 0, 256, 1);
         Blocks(s, 40, 10, 640, 128, 0, 128, 2);
         s.Vsync();
         BlendOver(s, 0, 10, 0, 0, 640, 256);
     }},
    // Only part of B drawn: A's rows below it stay as A drew them.
    {"Inside_PartOfTheLowerHalfThenABlendOverTheOuter",
     [](Scene& s) {
         Blocks(s, 0, 10, 640, 256, 0, 256, 1);
         Blocks(s, 40, 10, 640, 128, 0, 64, 2);
         BlendOver(s, 0, 10, 0, 0, 640, 256);
     }},
    // Four columns wide: B at FBP 108 in the lower half of A at FBP 100.
    {"Inside_FourColumnsWide",
     [](Scene& s) {
         Blocks(s, 100, 4, 256, 128, 0, 128, 3);
         Blocks(s, 108, 4, 256, 64, 0, 64, 4);
         BlendOver(s, 100, 4, 0, 0, 256, 128);
     }},
    // A chain of three, each in the lower half of the one before, then a blend over the first.
    {"Inside_AChainOfThree",
     [](Scene& s) {
         Blocks(s, 0, 10, 640, 384, 0, 384, 5);
         Blocks(s, 60, 10, 640, 192, 0, 192, 6);
         Blocks(s, 90, 10, 640, 96, 0, 96, 7);
         BlendOver(s, 0, 10, 0, 0, 640, 384);
     },
     true},
    // T at FBP 480 (640 x 224) runs 38 pages past the end of memory onto the frame's first pages;
    // the frame drawn over rows 0-63 after T, then a blend into T over the rows that wrapped.
    {"Wrap_FrameDrawnOverTheRowsAWrappingTargetHolds",
     [](Scene& s) {
         Blocks(s, 0, 10, 640, 448, 0, 448, 10);
         Blocks(s, 480, 10, 640, 224, 0, 224, 11);
         Blocks(s, 0, 10, 640, 448, 0, 64, 12);
         BlendOver(s, 480, 10, 0, 96, 640, 160);
     },
     true},
    // The same with T drawn before the frame had a target: the frame's target is made over T's
    // wrapped rows.
    {"Wrap_FrameMadeOverTheRowsAWrappingTargetHolds",
     [](Scene& s) {
         Blocks(s, 480, 10, 640, 224, 0, 224, 13);
         Blocks(s, 0, 10, 640, 64, 0, 64, 14);
         BlendOver(s, 480, 10, 0, 96, 640, 224);
     }},
    // T's wrapped rows blended over, then the frame blended over its first rows: each reads the
    // other's pixels.
    {"Wrap_BlendsInTurnOverTheSharedPages",
     [](Scene& s) {
         Blocks(s, 0, 10, 640, 448, 0, 448, 15);
         Blocks(s, 480, 10, 640, 224, 0, 224, 16);
         BlendOver(s, 480, 10, 0, 96, 640, 224, 0x40206080);
         BlendOver(s, 0, 10, 0, 0, 640, 64);
         BlendOver(s, 480, 10, 0, 96, 640, 224, 0x40806020);
     }},
    // One-bit FRAME steps: a target made again at another base or width, from GS memory and the
    // pages of the other, holds its alpha in the form it loaded it; the draw that writes alpha 0xFF
    // must turn all of it back, not forget it. Under a depth buffer the last target made counts
    // fewer rows valid than its texture loaded.
    {"OneBit_BaseAndWidthSteps", [](Scene& s) { OneBitSteps(s, true, true); }, false, false},
    {"OneBit_StepsWithADepthBufferBelow", [](Scene& s) { OneBitSteps(s, true, true, true); }, false, false},
    {"OneBit_WidthStepWithADepthBufferBelow", [](Scene& s) { OneBitSteps(s, false, true, true); }, false, false},
    {"OneBit_BaseAndWidthStepsOverAPicture", [](Scene& s) { OneBitSteps(s, true, true); }},
};
INSTANTIATE_TEST_SUITE_P(Scenes, NestedTarget, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace nestedtarget
