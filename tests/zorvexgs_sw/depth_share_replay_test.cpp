// Depth buffers sharing GS memory with colour buffers and pictures, as games lay them out: a depth
// buffer inside a colour buffer's pages, the two drawn in turn, and small-format uploads whose pages
// later targets are made over. GS memory is one store whatever the format, so a depth test reads
// what a colour draw left, and a colour draw what a depth draw left. Each scene is written as a raw
// capture and replayed by kivo_zorvex_replay --check on both of the library's renderers against the
// program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace depthshare {
namespace {

using namespace uploadscene;

constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2;

// The drawing context: FRAME at fbp (FBW fbw, mask fbmsk, format fpsm), the depth buffer at zbp
// (PSMZ32, or the depth format of the same pixel size as fpsm) tested with ztst and written unless
// zmsk, the scissor over w x h, the blend (Cs-Cd)*As+Cd.
Gif Buffers(u32 fbp, u32 fbw, u32 fbmsk, u32 zbp, u32 ztst, bool zmsk, int w, int h, u32 fpsm = CT32) {
    const u32 zpsm = fpsm == CT16 ? 2 : 0;  // PSMZ16 or PSMZ32
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, fpsm, fbmsk)},
                              {reg::ZBUF_1, u64{zbp} | (u64{zpsm} << 24) | (u64{zmsk ? 1u : 0u} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{ztst} << 17},
                              {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}
// A sprite of `rgba` at depth z, blended when `abe`.
Gif Sprite(int x0, int y0, int x1, int y1, u32 z, u32 rgba, bool abe = false) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, abe)},
                              {reg::RGBAQ, Rgbaq(rgba)},
                              {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
}
// Colours and depths the device's float depth holds exactly (at most 24 significant bits), so a
// colour read as depth and written back comes back as the GS keeps it.
u32 Colour(int i) { return 0x40102000u + static_cast<u32>(i) * 0x00030500u; }

// A 640 x 224 colour buffer at FBP 100 filled, a row of sprites over it, so its pages hold
// different words.
void ColourBufferAt100(Scene& s) {
    s.Add(Buffers(100, 10, 0, 400, ZTST_ALWAYS, true, 640, 224));
    s.Add(Sprite(0, 0, 640, 224, 0, 0x00204000));
    for (int i = 0; i < 10; i++)
        s.Add(Sprite(64 * i, 64, 64 * i + 64, 128, 0, Colour(i)));
}

// A picture of w x h pixels of psm uploaded at page 100 (DBW 2), six draws into a buffer elsewhere
// and a vsync, so the upload's record is gone, then a blend over page `page` as a one-page buffer.
void UploadThenBlendOverPage(Scene& s, u32 psm, int w, int h, u32 page) {
    s.Add(Upload(100 * 32, 2, psm, 0, 0, w, h, Picture(psm, w, h, 31)));
    s.Add(Buffers(300, 1, 0, 400, ZTST_ALWAYS, true, 64, 32));
    for (int i = 0; i < 6; i++)
        s.Add(Sprite(0, 0, 8, 8, 0, 0x80000000u | (0x111111u * static_cast<u32>(i))));
    s.Vsync();
    s.Add(Buffers(page, 1, 0, 400, ZTST_ALWAYS, true, 64, 32));
    s.Add(Sprite(0, 0, 64, 32, 0, 0x40FF8040, true));
    s.Vsync();
}

// A depth buffer at ZBP 140 (640 x 448, through a frame at FBP 0) and a colour buffer at FBP cfbp
// (FBW cfbw) whose row 0 lies on the depth buffer's row `dy` (for one width), drawn in turn, sprite
// by sprite, over the pages they share; then each tested or blended over what the other left there.
// 32-bit buffers, or PSMCT16 over PSMZ16.
void DepthAndColourInTurn(Scene& s, u32 psm, u32 cfbp, u32 cfbw, int dy) {
    const int cw = static_cast<int>(cfbw) * 64;
    s.Add(Buffers(0, 10, 0, 140, ZTST_ALWAYS, false, 640, 448, psm));
    s.Add(Sprite(0, 0, 640, 448, 0x100, 0x80101010));
    s.Vsync();
    for (int i = 0; i < 10; i++) {
        s.Add(Buffers(0, 10, 0, 140, ZTST_ALWAYS, false, 640, 448, psm));
        s.Add(Sprite(64 * i, dy + 32 * (i % 3), 64 * i + 64, dy + 32 + 32 * (i % 3), 0x1000u + static_cast<u32>(i),
                     0x80010300u));
        const int x = (64 * (i + 3)) % cw;
        s.Add(Buffers(cfbp, cfbw, 0, 400, ZTST_ALWAYS, true, cw, 224, psm));
        s.Add(Sprite(x, 32 * (i % 2), x + 64, 32 * (i % 2) + 32, 0, Colour(i)));
    }
    // Where the depth buffer's rows are the colour buffer's words, a sprite at a depth between the
    // small depths and the colours passes only where the depth draws were last.
    s.Add(Buffers(0, 10, 0, 140, ZTST_GEQUAL, true, 640, 448, psm));
    s.Add(Sprite(0, dy, 640, dy + 96, 0x2000, 0x80FF00FF));
    s.Add(Buffers(cfbp, cfbw, 0, 400, ZTST_ALWAYS, true, cw, 224, psm));
    s.Add(Sprite(0, 0, cw, 96, 0, 0x40C06020, true));
    s.Vsync();
}

// A picture in the frame at FBP 0 (of psm), shown, and a PSMCT16 one over the depth buffer's rows
// 192-255 at ZBP 140 (PSMZ32, or PSMZ16 under a PSMCT16 frame) and a vsync; then depth written over
// rows 10-90 only, so the depth target holds those rows in a texture the frame's size; then a draw
// below them that keeps depth (tested GEQUAL over rows 100-230 of the left half); then, with
// `covering`, one further down that writes all of its rectangle (rows 260-340 of the left third).
// The read-back covers every row and column the depth target took in, the picture's among them.
void DepthGrowsOverAPicture(Scene& s, u32 psm, bool covering) {
    const bool sixteen = psm == CT16;
    UploadPicture(s, psm, 448, 22);
    const int rows = sixteen ? 64 : 128;
    s.Add(Upload((140 + (sixteen ? 30 : 60)) * 32, 10, CT16, 0, 0, 640, rows, Picture(CT16, 640, rows, 23)));
    s.display_fbp = 0;
    s.Vsync();
    s.Add(Buffers(0, 10, 0, 140, ZTST_ALWAYS, false, 640, 448, psm));
    for (int i = 0; i < 4; i++)
        s.Add(Sprite(10 + 150 * i, 10, 150 + 150 * i, 90, 0x10, 0x80A0C0E0));
    s.Add(Buffers(0, 10, 0, 140, ZTST_GEQUAL, false, 640, 448, psm));
    s.Add(Sprite(10, 100, 300, 230, 0x20, 0x8060F0F0));
    if (covering) {
        s.Add(Buffers(0, 10, 0, 140, ZTST_ALWAYS, false, 640, 448, psm));
        s.Add(Sprite(10, 260, 200, 340, 0x30, 0x80F08060));
    }
    s.Vsync();
}

using Row = replaycheck::SceneRow;
using replaycheck::MakeScene;

class DepthShare : public ::testing::TestWithParam<Row> {};

TEST_P(DepthShare, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("depthshare_") + row.name, "blending=2");
}

const Row kRows[] = {
    // 8- and 4-bit pages are 128 pixels wide: a width of two columns is one page a row, so a 128 x 256
    // PSMT8 upload fills pages 100-103 and a PSMT4 one pages 100-101. A target made later over any of
    // them starts from the picture. PSMCT16 (64-pixel pages, two a row) is the control.
    {"Marks_T8UploadThenABlendOverItsSecondPage", [](Scene& s) { UploadThenBlendOverPage(s, T8, 128, 256, 101); }},
    {"Marks_T8UploadThenABlendOverItsLastPage", [](Scene& s) { UploadThenBlendOverPage(s, T8, 128, 256, 103); }},
    {"Marks_T4UploadThenABlendOverItsSecondPage", [](Scene& s) { UploadThenBlendOverPage(s, T4, 128, 256, 101); }},
    {"Marks_CT16UploadThenABlendOverItsLastPage", [](Scene& s) { UploadThenBlendOverPage(s, CT16, 128, 128, 103); }},
    // A depth buffer made inside a drawn colour buffer's pages, tested and not written, into a frame
    // elsewhere: it tests against the colour words, which the sprite's depth lies among.
    {"Depth_MadeInsideADrawnColourBuffer",
     [](Scene& s) {
         ColourBufferAt100(s);
         s.Add(Buffers(300, 10, 0, 120, ZTST_GEQUAL, true, 640, 224));
         s.Add(Sprite(0, 0, 640, 224, 0x40200000, 0x80FFFFFF));
         s.Vsync();
     }},
    // A depth-only draw inside a drawn colour buffer's pages, then a blend over all of the colour
    // buffer: it blends over the depth words. The blended words have more bits than the device's
    // float depth holds, so the depth target's copy of them must not be the one written back last.
    {"Depth_OnlyDrawInsideADrawnColourBufferThenABlend",
     [](Scene& s) {
         ColourBufferAt100(s);
         s.Add(Buffers(300, 10, 0xFFFFFFFF, 120, ZTST_ALWAYS, false, 640, 224));
         s.Add(Sprite(0, 0, 640, 64, 0x123400, 0x80FFFFFF));
         s.Add(Buffers(100, 10, 0, 400, ZTST_ALWAYS, true, 640, 224));
         s.Add(Sprite(0, 0, 640, 224, 0, 0x40C06020, true));
         s.Vsync();
     }},
    {"Depth_AndColourOfOneWidthDrawnInTurn", [](Scene& s) { DepthAndColourInTurn(s, CT32, 210, 10, 224); }},
    // A depth target that grows past the rows it holds over a picture in its pages: the rows it takes
    // in beside the draw, and those between its old rows and a draw that covers its own rectangle,
    // come from GS memory.
    {"Depth_GrowsOverAPictureUnderADrawThatKeepsDepth", [](Scene& s) { DepthGrowsOverAPicture(s, CT32, false); }},
    {"Depth_GrowsOverAPictureThenUnderADrawThatCoversItsRectangle",
     [](Scene& s) { DepthGrowsOverAPicture(s, CT32, true); }},
    {"Depth16_GrowsOverAPictureThenUnderADrawThatCoversItsRectangle",
     [](Scene& s) { DepthGrowsOverAPicture(s, CT16, true); }},
    // The same where the copy cannot be made on the device: a colour buffer of another width over the
    // depth buffer's pages, and 16-bit buffers (PSMCT16 over PSMZ16).
    {"Depth_AndColourOfAnotherWidthDrawnInTurn", [](Scene& s) { DepthAndColourInTurn(s, CT32, 210, 5, 224); }},
    {"Depth16_AndColour16OfOneWidthDrawnInTurn", [](Scene& s) { DepthAndColourInTurn(s, CT16, 180, 10, 256); }},
};
INSTANTIATE_TEST_SUITE_P(Scenes, DepthShare, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Above internal resolution 1: the copies between depth and colour targets, and the targets made
// over what a depth or colour buffer or an upload left, hold GS memory exactly at every scale.
class DepthShareUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(DepthShareUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("depthshare_") + row.name, scale,
                                             "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, DepthShareUpscaled,
                         replaycheck::Upscaled(kRows, {"Marks_T8UploadThenABlendOverItsSecondPage",
                                                       "Marks_T4UploadThenABlendOverItsSecondPage",
                                                       "Depth_MadeInsideADrawnColourBuffer",
                                                       "Depth_OnlyDrawInsideADrawnColourBufferThenABlend",
                                                       "Depth_AndColourOfOneWidthDrawnInTurn",
                                                       "Depth_GrowsOverAPictureUnderADrawThatKeepsDepth",
                                                       "Depth16_GrowsOverAPictureThenUnderADrawThatCoversItsRectangle",
                                                       "Depth16_AndColour16OfOneWidthDrawnInTurn"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace depthshare
