// Targets written back into GS memory: only what draws changed may differ from what memory held.
// Pictures uploaded as games send them, drawn over in part, then read back at the vsync; every
// word no primitive touched must come back as it was uploaded, whatever the target's format keeps
// on the device. Each scene is written as a raw capture and replayed by kivo_zorvex_replay --check
// on both of the library's renderers against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace readbackreplay {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;

constexpr u32 CT24 = 0x01, Z32 = 0x30;

// A buffer's drawing context: FRAME at fbp, the scissor over w x h, no depth unless zbuf is given
// (ZBUF's word: ZBP, PSM and ZMSK), TEST, COLCLAMP and ALPHA as given.
struct Ctx {
    u32 fbp = 0, psm = CT32, fbmsk = 0;
    int w = kWidth, h = 448;
    u64 zbuf = u64{0x3800 / 32} | (u64{1} << 32);
    u64 test = u64{1} << 16 | u64{1} << 17;
    u32 colclamp = 1;
    u64 alpha = Alpha(0, 1, 0, 1);
};
Gif Context(const Ctx& c) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(c.fbp, kFbw, c.psm, c.fbmsk)},
                              {reg::ZBUF_1, c.zbuf},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(c.w - 1), 0, static_cast<u32>(c.h - 1))},
                              {reg::TEST_1, c.test},
                              {reg::ALPHA_1, c.alpha},
                              {reg::COLCLAMP, c.colclamp},
                              {reg::TEXA, u64{0x80} << 32}}));
}
// A picture of h rows uploaded at fbp in bands of 32 rows.
void UploadAt(Scene& s, u32 fbp, u32 psm, int h, u32 seed, bool high_alpha = false) {
    const std::vector<u8> pic = Picture(psm == Z32 ? CT32 : psm, kWidth, h, seed, high_alpha);
    const size_t row = static_cast<size_t>(kWidth) * BytesPerPixel(psm == Z32 ? CT32 : psm);
    for (int y = 0; y < h; y += 32) {
        const int n = std::min(32, h - y);
        s.Add(Upload(fbp * 32, kFbw, psm, 0, y, kWidth, n,
                     std::vector<u8>(pic.begin() + static_cast<std::ptrdiff_t>(row * y),
                                     pic.begin() + static_cast<std::ptrdiff_t>(row * (y + n)))));
    }
}
// An untextured sprite at depth z.
Gif Sprite(int x0, int y0, int x1, int y1, u32 rgba, bool abe, u32 z = 0) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, abe)},
                              {reg::RGBAQ, Rgbaq(rgba)},
                              {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
}
// Sprites spread over the frame, so the drawn area spans pixels no primitive touches.
void SpreadSprites(Scene& s, u32 rgba, bool abe) {
    s.Add(Sprite(10, 10, 150, 40, rgba, abe));
    s.Add(Sprite(300, 150, 340, 180, rgba ^ 0x00306090, abe));
    s.Add(Sprite(500, 400, 620, 440, rgba ^ 0x00603010, abe));
}

struct Row {
    const char* name;
    std::function<void(Scene&)> build;
    u32 display_psm = CT32;  // the format read circuit 1 shows the displayed buffer in
    bool scaled = false;     // also at scale 2 on the hardware renderer
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

// The scene's capture with DISPFB1's format set to the row's.
fs::path WriteCapture(const Scene& s, const Row& row) {
    const fs::path capture = replaycheck::WriteCapture(s, std::string("readback_") + row.name);
    if (row.display_psm == CT32)
        return capture;
    std::vector<u8> bytes = RawCapture(s);
    const size_t dispfb = 44 + 425 + (s.start_memory.empty() ? size_t{4} << 20 : s.start_memory.size()) + 0x70;
    u64 v;
    std::memcpy(&v, &bytes[dispfb], 8);
    v |= u64{row.display_psm} << 15;
    std::memcpy(&bytes[dispfb], &v, 8);
    std::ofstream(capture, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return capture;
}

class Readback : public ::testing::TestWithParam<Row> {};

TEST_P(Readback, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    Scene s;
    s.name = row.name;
    s.display_fbp = 0x3000 / 32;
    row.build(s);
    const fs::path capture = WriteCapture(s, row);
    replaycheck::ExpectBothRenderersMatch(capture, "blending=2");
    if (row.scaled)
        replaycheck::ExpectReplayMatches(capture, "--renderer hw --scale 2 --options 'blending=2'");
}

const Row kRows[] = {
    // A 24-bit frame over a 32-bit picture: its draws keep the alpha byte GS memory holds, in the
    // pixels they draw and in those between them. Shown in 24 bits (the display makes its target),
    // or not shown (the first draw does).
    {"CT24_FrameOverAPictureShownIn24Bits",
     [](Scene& s) {
         s.display_fbp = 0;
         UploadAt(s, 0, CT32, 448, 21, true);
         s.Vsync();
         s.Add(Context({.psm = CT24}));
         SpreadSprites(s, 0x40FF8040, true);
         s.Vsync();
     },
     CT24, true},
    {"CT24_FrameOverAPictureNotShown",
     [](Scene& s) {
         UploadAt(s, 0, CT32, 448, 22, true);
         s.Add(Context({.psm = CT24}));
         SpreadSprites(s, 0x40FF8040, true);
         s.Vsync();
     }},
    // A 32-bit depth buffer uploaded whole (words the device's float depth cannot hold), then
    // depth-tested sprites far apart: the words between them are the upload's.
    {"Z32_UploadedThenSpritesFarApart",
     [](Scene& s) {
         UploadAt(s, 140, Z32, 448, 23, true);
         s.Add(Context({.fbp = 300, .zbuf = u64{140} | (u64{Z32 & 0xF} << 24), .test = u64{1} << 16 | u64{2} << 17}));
         s.Add(Sprite(10, 10, 150, 40, 0x80FF8040, false, 0xFFFFFF00));
         s.Add(Sprite(500, 400, 620, 440, 0x80FF8040, false, 0xFFFFFF00));
         s.Vsync();
     },
     CT32, true},
    // A depth buffer drawn over rows whose pages a 16-bit picture is then uploaded over and drawn
    // into: the depth target's own copy of those pages goes through its float depth too.
    {"Z32_DrawnThenA16BitPictureOverItsPages",
     [](Scene& s) {
         s.Add(Context({.fbp = 300, .zbuf = u64{140} | (u64{Z32 & 0xF} << 24)}));
         s.Add(Sprite(10, 10, 630, 440, 0x80FF8040, false, 0x1000));
         s.Vsync();
         UploadAt(s, 200, CT16, 448, 27);
         s.Add(Context({.fbp = 200, .psm = CT16, .zbuf = u64{140} | (u64{Z32 & 0xF} << 24)}));
         s.Add(Sprite(10, 10, 150, 40, 0x80C08040, false, 0x2000));
         s.Vsync();
     }},
    // Blends without COLCLAMP whose results wrap, over an uploaded picture. Twice the source added
    // to the destination under a frame mask that keeps part of every byte: the kept bits are the
    // destination's once, not added to it again.
    {"ColClamp0_AddUnderAMask",
     [](Scene& s) {
         UploadAt(s, 200, CT32, 448, 27);
         s.Add(Context({.fbp = 200, .fbmsk = 0x0F0F0F0F, .colclamp = 0, .alpha = Alpha(0, 2, 2, 1, 0xFF)}));
         SpreadSprites(s, 0x80C08040, true);
         s.Vsync();
     },
     CT32, true},
    // A sum kept past 8 bits for the draws that follow it, then a difference that wraps in the
    // shader: the sum goes back into the target before the difference is drawn. On a 32-bit
    // frame, then on a 16-bit one over a picture uploaded onto pages a depth buffer drew.
    {"ColClamp0_AddThenSubtract",
     [](Scene& s) {
         UploadAt(s, 0, CT32, 448, 30);
         s.Add(Context({.fbp = 0, .zbuf = u64{140}, .colclamp = 0, .alpha = Alpha(0, 2, 2, 1, 0x80)}));
         s.Add(Sprite(10, 10, 630, 440, 0x80C08040, true, 0x100));
         s.Add(Gif().ad({{reg::ALPHA_1, Alpha(1, 0, 2, 2, 0x80)}}));
         s.Add(Sprite(310, 10, 600, 120, 0x80C08040, true, 0x100));
         s.Vsync();
         UploadAt(s, 200, CT16, 448, 31);
         s.Add(Context({.fbp = 200, .psm = CT16, .zbuf = u64{140}, .colclamp = 0, .alpha = Alpha(0, 2, 2, 1, 0x80)}));
         s.Add(Sprite(10, 10, 300, 120, 0x80A0A0A0, true, 0x200));
         s.Add(Gif().ad({{reg::ALPHA_1, Alpha(1, 0, 2, 2, 0x80)}}));
         s.Add(Sprite(310, 10, 600, 120, 0x80A0A0A0, true, 0x200));
         s.Vsync();
     },
     CT32, true},
    // Two sums, the second growing the target. The shown buffer's rows wrap past the end of memory
    // onto the frame's first pages, so the vsync writes the frame back before the queued second sum
    // is drawn: the first is held in the colour-clip texture then, not in the target.
    {"ColClamp0_AddThenAnAddThatGrowsTheTarget",
     [](Scene& s) {
         UploadAt(s, 0, CT32, 448, 32);
         s.Add(Context({.fbp = 0, .zbuf = u64{140}, .colclamp = 0, .alpha = Alpha(0, 2, 2, 1, 0x80)}));
         s.Add(Sprite(10, 10, 300, 100, 0x80C08040, true, 0x100));
         s.Add(Gif().ad({{reg::ALPHA_1, Alpha(0, 2, 2, 1, 0x40)}}));
         s.Add(Sprite(200, 50, 400, 150, 0x80C08040, true, 0x100));
         s.Vsync();
     },
     CT32, true},
};
INSTANTIATE_TEST_SUITE_P(Scenes, Readback, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace readbackreplay
