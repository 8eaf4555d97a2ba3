// Render targets over their lifetime, as games make and re-make them: buffers drawn one after the
// other where their pages overlap. GS memory is one store, so the later write must win wherever two
// targets share a page. Each scene is written as a raw capture and replayed by
// kivo_zorvex_replay --check on both of the library's renderers against the program's CPU
// rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>

namespace targetlife {
namespace {

using namespace uploadscene;

// The drawing context of one buffer: FRAME at fbp (FBW fbw), no depth, no test, the scissor over
// [x0, x1] x [y0, y1], the blend (Cs-Cd)*As+Cd.
Gif Context(u32 fbp, u32 fbw, u32 psm, u32 x0, u32 x1, u32 y0, u32 y1, u32 fbmsk = 0) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, psm, fbmsk)},
                              {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(x0, x1, y0, y1)},
                              {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                              {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}
// The context of a buffer drawn whole: the scissor over w x h pixels.
Gif Context(u32 fbp, u32 fbw, int w, int h) {
    return Context(fbp, fbw, CT32, 0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1));
}

// A buffer of w x h pixels at fbp (FBW fbw) drawn whole by one sprite of `rgba`, blended when `abe`.
void DrawWhole(Scene& s, u32 fbp, u32 fbw, int w, int h, u32 rgba, bool abe = false) {
    s.Add(Context(fbp, fbw, w, h));
    s.Add(FlatSprite(0, 0, w, h, rgba, abe));
}
// An opaque sprite of `rgba` at depth z.
Gif DepthSprite(int x0, int y0, int x1, int y1, u32 z, u32 rgba) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, false)},
                              {reg::RGBAQ, Rgbaq(rgba)},
                              {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
}
// A copy inside GS memory of w x h 32-bit pixels from (sx, sy) of (sbp, sbw) to (dx, dy) of (dbp, dbw).
Gif LocalCopy(u32 sbp, u32 sbw, int sx, int sy, u32 dbp, u32 dbw, int dx, int dy, int w, int h) {
    return std::move(Gif().ad({{reg::BITBLTBUF, u64{sbp} | (u64{sbw} << 16) | (u64{dbp} << 32) | (u64{dbw} << 48)},
                              {reg::TRXPOS, u64{static_cast<u32>(sx)} | (u64{static_cast<u32>(sy)} << 16) |
                                                (u64{static_cast<u32>(dx)} << 32) | (u64{static_cast<u32>(dy)} << 48)},
                              {reg::TRXREG, u64{static_cast<u32>(w)} | (u64{static_cast<u32>(h)} << 32)},
                              {reg::TRXDIR, 2}}));
}
// The frame (640 x 448 at FBP 0) filled, then two small uploads into far-apart corners of its pages.
void FrameWithTwoCornerUploads(Scene& s) {
    DrawWhole(s, 0, 10, 640, 448, 0x80204060);
    s.Add(Upload(0, 10, CT32, 0, 0, 64, 32, Picture(CT32, 64, 32, 11)));
    s.Add(Upload(0, 10, CT32, 576, 416, 64, 32, Picture(CT32, 64, 32, 12)));
}
// The same with two bands of rows uploaded, at the top and the bottom.
void FrameWithTwoBandUploads(Scene& s) {
    DrawWhole(s, 0, 10, 640, 448, 0x80204060);
    s.Add(Upload(0, 10, CT32, 0, 0, 640, 32, Picture(CT32, 640, 32, 13)));
    s.Add(Upload(0, 10, CT32, 0, 416, 640, 32, Picture(CT32, 640, 32, 14)));
}
// What reads the pixels between the uploads: a texture of them drawn into another buffer, a copy
// of them inside GS memory, or a blend at half the width over the frame's pages.
void TextureReadBetween(Scene& s) {
    s.Add(Context(200, 2, 128, 64));
    s.Add(TexturedSprite(Tex0(0, 10, CT32, 10, 9, 1), 256, 192, 0, 0, 128, 64, false));
}
void LocalCopyBetween(Scene& s) { s.Add(LocalCopy(0, 10, 256, 192, 200 * 32, 2, 0, 0, 128, 64)); }
void BlendAtHalfTheWidth(Scene& s) {
    s.Add(Context(0, 5, 320, 448));
    s.Add(FlatSprite(0, 64, 320, 384, 0x40C06020, true));
}
// A scene of `first`, then `then`, then a vsync.
std::function<void(Scene&)> ThenVsync(void (*first)(Scene&), void (*then)(Scene&)) {
    return [first, then](Scene& s) {
        first(s);
        then(s);
        s.Vsync();
    };
}
// A 640 x 64 frame filled, a sprite one page past its base (only FBP changes, by one), then the
// sprite `rgba` at the base partly over it.
void OnePageOnThenBack(Scene& s, u32 rgba, bool abe) {
    DrawWhole(s, 0, 10, 640, 64, 0x80102030);
    s.Add(Gif().ad({{reg::FRAME_1, Frame(1, 10, CT32)}}));
    s.Add(FlatSprite(0, 0, 32, 16, 0x80204060, false));
    s.Add(Gif().ad({{reg::FRAME_1, Frame(0, 10, CT32)}}));
    s.Add(FlatSprite(56, 0, 80, 10, rgba, abe));
    s.Vsync();
}
// The frame first drawn under a small scissor in its lower right corner, then the buffer at FBP 100
// of the frame's width filled with `rgba`, then a blend over all of the frame.
void SmallScissorThenInside(Scene& s, u32 rgba, bool abe) {
    s.Add(Context(0, 10, CT32, 600, 639, 400, 447));
    s.Add(FlatSprite(0, 0, 640, 448, 0x80204060, false));
    s.Add(Context(100, 10, 640, 64));
    s.Add(FlatSprite(0, 0, 640, 64, rgba, abe));
    DrawWhole(s, 0, 10, 640, 448, 0x40C06020, true);
    s.Vsync();
}

struct Row {
    const char* name;
    std::function<void(Scene&)> build;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Scene MakeScene(const Row& row) {
    Scene s;
    s.name = row.name;
    // The display shows a buffer no scene draws, so no scene's target is written back by it.
    s.display_fbp = 0x3000 / 32;
    row.build(s);
    return s;
}

// A picture in the frame (of psm) and a vsync, then a clear of the frame's rows from y0 down in
// `rgba` and a blend over its top left.
void ClearThenBlend(Scene& s, int y0, u32 rgba, u32 psm = CT32) {
    UploadPicture(s, psm, 448, 40);
    s.Vsync();
    s.Add(Context(0, 10, psm, 0, 639, 0, 447));
    s.Add(FlatSprite(0, y0, 640, 448, rgba, false));
    s.Add(FlatSprite(10, 10, 200, 200, 0x40C06020, true));
    s.Vsync();
}

class TargetLife : public ::testing::TestWithParam<Row> {};

TEST_P(TargetLife, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("target_") + row.name, "blending=2");
}

const Row kRows[] = {
    // Opaque full-width sprites go into GS memory as clears. A target made by the draw after one
    // starts from the clear only where the clear wrote: over the rest of its buffer from the picture.
    {"Clear_OfTheLastRowsThenABlendOverThePicture", [](Scene& s) { ClearThenBlend(s, 440, 0x80204060); }},
    {"Clear_OfTheWholeBufferThenABlend", [](Scene& s) { ClearThenBlend(s, 0, 0x80404040); }},
    {"Clear16_OfTheLastRowsThenABlendOverThePicture", [](Scene& s) { ClearThenBlend(s, 440, 0x80204060, CT16); }},
    // A buffer drawn after another whose pages its end (or its start) shares, then a blend over the
    // first: the shared pages hold the second buffer's colour, which the blend reads, and the second
    // buffer's copy of them must not come back over the blend.
    {"Overlap_EndInsideTheOlderTarget",
     [](Scene& s) {
         DrawWhole(s, 10, 10, 640, 64, 0x80204060);
         DrawWhole(s, 0, 10, 640, 64, 0x80604020);
         DrawWhole(s, 10, 10, 640, 64, 0x40C06020, true);
         s.Vsync();
     }},
    {"Overlap_StartInsideTheOlderTarget",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 64, 0x80204060);
         DrawWhole(s, 10, 10, 640, 64, 0x80604020);
         DrawWhole(s, 0, 10, 640, 64, 0x40C06020, true);
         s.Vsync();
     }},
    // A buffer of another width inside the frame, then a blend over all of the frame.
    {"Overlap_NarrowerTargetInsideTheFrame",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 448, 0x80204060);
         DrawWhole(s, 20, 8, 512, 128, 0x80604020);
         DrawWhole(s, 0, 10, 640, 448, 0x40C06020, true);
         s.Vsync();
     }},
    // The same with part of the narrower buffer drawn and a vsync before the blend: the frame's
    // own pages stay as it drew them.
    {"Overlap_PartOfANarrowerTargetThenVsync",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 448, 0x80204060);
         s.Add(Context(20, 8, 512, 128));
         s.Add(FlatSprite(40, 16, 300, 100, 0x80604020, false));
         s.Vsync();
         DrawWhole(s, 0, 10, 640, 448, 0x40C06020, true);
         s.Vsync();
     }},
    // A wider buffer drawn over all of a target near the end of memory, then a blend over that
    // target: it is made again from what the wider buffer drew.
    {"Overlap_WiderDrawOverATargetNearTheEnd",
     [](Scene& s) {
         DrawWhole(s, 500, 10, 640, 32, 0x80204060);
         DrawWhole(s, 496, 16, 1024, 32, 0x80604020);
         DrawWhole(s, 500, 10, 640, 32, 0x40C06020, true);
         s.Vsync();
     }},
    // A buffer near the end of memory whose lower rows wrap onto the first pages, drawn after a
    // target there: the wrapped rows are the newer write.
    {"Wrap_RowsPastTheEndOverATargetAtTheStart",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 64, 0x80204060);
         DrawWhole(s, 500, 10, 640, 64, 0x80604020);
         s.Vsync();
         DrawWhole(s, 0, 10, 640, 64, 0x40C06020, true);
         s.Vsync();
     }},
    {"Wrap_WiderRowsPastTheEndOverATargetAtTheStart",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 64, 0x80204060);
         DrawWhole(s, 496, 16, 1024, 64, 0x80604020);
         s.Vsync();
     }},
    // A buffer filled with one colour, then re-made at another width on the same base and drawn
    // below its first row of pages: the fill stays on the pages of its own width's layout, and the
    // later draw lands on those its width's layout has there.
    {"Width_OneMoreColumnRightAfterTheFirstDraw",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 64, 0x80204060);
         s.Add(Context(0, 11, 704, 64));
         s.Add(FlatSprite(0, 32, 64, 64, 0x80604020, false));
         s.Vsync();
     }},
    {"Width_TwiceTheColumnsWithoutAVsync",
     [](Scene& s) {
         DrawWhole(s, 50, 2, 128, 64, 0x80204060);
         s.Add(Context(50, 4, 256, 64));
         s.Add(FlatSprite(128, 0, 256, 64, 0x80604020, false));
         s.Vsync();
     }},
    {"Width_OneColumnAfterFour",
     [](Scene& s) {
         DrawWhole(s, 50, 4, 256, 64, 0x80204060);
         s.Add(Context(50, 1, 64, 64));
         s.Add(FlatSprite(0, 32, 64, 64, 0x80604020, false));
         s.Vsync();
     }},
    // A blend under a wider buffer and a taller scissor over pages the narrower one drew: it reads
    // what GS memory holds there, including the page both layouts place at the same coordinates.
    {"Width_BlendAtTwiceTheColumnsUnderATallerScissor",
     [](Scene& s) {
         DrawWhole(s, 50, 2, 128, 64, 0x80204060);
         DrawWhole(s, 50, 4, 256, 128, 0x40C06020, true);
         s.Vsync();
     }},
    // A buffer of half the width filled over part of what a wider one drew at the same base: the
    // wider buffer's rows past the fill's pages stay in GS memory.
    {"Width_HalfTheColumnsFilledOverPartOfTheWider",
     [](Scene& s) {
         s.Add(Context(200, 10, 640, 64));
         s.Add(FlatSprite(0, 0, 300, 40, 0x80204060, false));
         DrawWhole(s, 200, 5, 320, 64, 0x80604020, true);
         s.Vsync();
     }},
    // Frame masks that keep two of the four bytes, on an untextured sprite over memory no target
    // holds: each written byte takes its own channel's value.
    {"Mask_GreenAndAlphaKeptOnAnUntexturedDraw",
     [](Scene& s) {
         s.Add(Context(0, 10, CT32, 0, 639, 0, 63, 0xFF00FF00));
         s.Add(FlatSprite(0, 0, 640, 64, 0x80445566, false));
         s.Vsync();
     }},
    {"Mask_RedAndBlueKeptOnAnUntexturedDraw",
     [](Scene& s) {
         s.Add(Context(0, 10, CT32, 0, 639, 0, 63, 0x00FF00FF));
         s.Add(FlatSprite(0, 0, 640, 64, 0x80445566, false));
         s.Vsync();
     }},
    // A colour whose halves are one 16-bit pixel under a mask whose halves agree: still exact.
    {"Mask_PairedHalvesUnderAPairedMask",
     [](Scene& s) {
         s.Add(Context(0, 10, CT32, 0, 639, 0, 63, 0x80008000));
         s.Add(FlatSprite(0, 0, 640, 64, 0x7C1F7C1F, false));
         s.Vsync();
     }},
    // A buffer drawn at 16 bits per pixel over the first half of the pages of a 32-bit one at the
    // same base, then a 32-bit blend over all of them: it reads the words the 16-bit pixels make on
    // their pages and what the 32-bit fill left on the pages past them.
    {"Format_32BitBlendOverA16BitDraw",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 448, 0x80204060);
         s.Add(Context(0, 10, CT16, 0, 639, 0, 447));
         s.Add(FlatSprite(0, 0, 640, 448, 0x80A0C0E0, false));
         DrawWhole(s, 0, 10, 640, 448, 0x40C06020, true);
         s.Vsync();
     }},
    // The same over an uploaded picture, the 16-bit draw shorter than the blend's rows.
    {"Format_32BitBlendOverAPictureAndA16BitDraw",
     [](Scene& s) {
         UploadPicture(s, CT32, 128, 7);
         s.Add(Context(0, 10, CT16, 0, 639, 0, 63));
         s.Add(FlatSprite(0, 0, 640, 64, 0x80A0C0E0, false));
         DrawWhole(s, 0, 10, 640, 128, 0x40C06020, true);
         s.Vsync();
     }},
    // Both 16-bit formats drawn at one base, then a 32-bit draw over part of their pages: the rest
    // keep the 16-bit pixels as words.
    {"Format_32BitDrawAfter16SAnd16Draws",
     [](Scene& s) {
         s.Add(Context(0, 10, CT16S, 0, 639, 0, 447));
         s.Add(FlatSprite(0, 0, 640, 448, 0x80204060, false));
         s.Add(Context(0, 10, CT16, 0, 639, 0, 447));
         s.Add(FlatSprite(0, 0, 640, 224, 0x80A0C0E0, false));
         DrawWhole(s, 0, 10, 640, 448, 0x40C06020, true);
         s.Vsync();
     }},
    // The displayed buffer's target first made by a draw under a small scissor: the vsync writes it
    // back like any other.
    {"Display_FrameFirstDrawnUnderASmallScissor",
     [](Scene& s) {
         s.display_fbp = 0;
         s.Add(Context(0, 10, CT32, 0, 255, 0, 63));
         s.Add(FlatSprite(0, 0, 256, 64, 0x80204060, false));
         s.Vsync();
         s.Add(FlatSprite(0, 0, 128, 32, 0x40C06020, true));
         s.Vsync();
     }},
    // A sprite one page past the frame's base (only FBP changes, by one), then a sprite at the base
    // partly over it: the frame's copy of that page is older than the first sprite, and the first
    // sprite's target is older than the second where they meet. Opaque, then blended over what the
    // first sprite left.
    {"Base_OnePageOnThenBackPartlyOverIt", [](Scene& s) { OnePageOnThenBack(s, 0x80604020, false); }},
    {"Base_OnePageOnThenABlendBackPartlyOverIt", [](Scene& s) { OnePageOnThenBack(s, 0x40C06020, true); }},
    // The frame's target first made by a draw under a small scissor in its lower right corner, then a
    // buffer of the frame's width inside its pages (a fill, or a blend), then a blend over all of the
    // frame: the corner keeps what the first draw put there, the buffer's rows what it drew.
    {"Scissor_SmallFirstDrawThenAFillInsideThenABlend", [](Scene& s) { SmallScissorThenInside(s, 0x80604020, false); }},
    {"Scissor_SmallFirstDrawThenABlendInsideThenABlend", [](Scene& s) { SmallScissorThenInside(s, 0x40604020, true); }},
    // The frame filled, then uploads into two far-apart parts of its pages (corners, or bands of rows):
    // the pixels between them stay as drawn wherever they are read from GS memory or the target, and
    // the uploaded ones as uploaded. At the vsync with the frame shown, through a texture, a copy
    // inside GS memory, and a blend at half the width (which makes its target from GS memory).
    {"Dirty_CornersThenVsyncOfTheFrame",
     [](Scene& s) {
         s.display_fbp = 0;
         FrameWithTwoCornerUploads(s);
         s.Vsync();
     }},
    {"Dirty_CornersThenATextureReadBetween", ThenVsync(FrameWithTwoCornerUploads, TextureReadBetween)},
    {"Dirty_CornersThenALocalCopyBetween", ThenVsync(FrameWithTwoCornerUploads, LocalCopyBetween)},
    {"Dirty_CornersThenABlendAtHalfTheWidth", ThenVsync(FrameWithTwoCornerUploads, BlendAtHalfTheWidth)},
    {"Dirty_CornersThenABlendBetweenThenATextureRead",
     [](Scene& s) {
         FrameWithTwoCornerUploads(s);
         s.Add(FlatSprite(300, 200, 340, 240, 0x40C06020, true));
         TextureReadBetween(s);
         s.Vsync();
     }},
    {"Dirty_BandsThenALocalCopyBetween", ThenVsync(FrameWithTwoBandUploads, LocalCopyBetween)},
    {"Dirty_BandsThenABlendAtHalfTheWidth", ThenVsync(FrameWithTwoBandUploads, BlendAtHalfTheWidth)},
    // The same after a vsync and a blend over the middle of the frame.
    {"Dirty_BandsAfterAVsyncThenABlendAtHalfTheWidth",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 448, 0x80204060);
         s.Vsync();
         s.Add(FlatSprite(100, 100, 540, 300, 0x40C06020, true));
         s.Add(Upload(0, 10, CT32, 0, 0, 640, 32, Picture(CT32, 640, 32, 13)));
         s.Add(Upload(0, 10, CT32, 0, 416, 640, 32, Picture(CT32, 640, 32, 14)));
         BlendAtHalfTheWidth(s);
         s.Vsync();
     }},
    // Whole buffers cleared with alphas below 0x80 that the target keeps doubled, read back, then one
    // read as a texture into the other.
    {"Clear_AlphasBelowHalf",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 448, 0x7F204060);
         DrawWhole(s, 200, 2, 128, 64, 0x55306090);
         s.Vsync();
         TextureReadBetween(s);
         s.Vsync();
     }},
    // A frame so cleared then taken as a 32-bit depth buffer whose words are the cleared colour, the
    // alpha byte too (a depth with few enough bits for the device's float depth to hold it): a sprite
    // at exactly that depth passes GEQUAL, one just below fails.
    {"Clear_AlphaBelowHalfThenAsDepth",
     [](Scene& s) {
         DrawWhole(s, 0, 10, 640, 448, 0x7F204000);
         s.Add(Gif().ad({{reg::FRAME_1, Frame(200, 10, CT32)},
                         {reg::ZBUF_1, 0},
                         {reg::TEST_1, u64{1} << 16 | u64{2} << 17}}));
         s.Add(DepthSprite(0, 0, 64, 64, 0x7F204000, 0x80FFFFFF));
         s.Add(DepthSprite(100, 0, 164, 64, 0x7F1FC000, 0x80FF00FF));
         s.Vsync();
     }},
};
INSTANTIATE_TEST_SUITE_P(Scenes, TargetLife, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// Above internal resolution 1: whole-pixel fills and blends, uploads and local copies between them,
// so GS memory must still come back exact where buffers share pages, also where a target made over
// memory is filled from it.
class TargetLifeUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(TargetLifeUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("target_") + row.name, scale, "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, TargetLifeUpscaled,
                         replaycheck::Upscaled(kRows, {"Overlap_EndInsideTheOlderTarget",
                                                       "Overlap_PartOfANarrowerTargetThenVsync",
                                                       "Width_BlendAtTwiceTheColumnsUnderATallerScissor",
                                                       "Scissor_SmallFirstDrawThenABlendInsideThenABlend",
                                                       "Display_FrameFirstDrawnUnderASmallScissor",
                                                       "Wrap_RowsPastTheEndOverATargetAtTheStart",
                                                       "Dirty_CornersThenATextureReadBetween",
                                                       "Dirty_BandsAfterAVsyncThenABlendAtHalfTheWidth",
                                                       "Clear_AlphasBelowHalf", "Clear_AlphaBelowHalfThenAsDepth",
                                                       "Clear_OfTheLastRowsThenABlendOverThePicture"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace targetlife
