// Buffers whose pages other buffers hold too, as games lay them out: a buffer in another's lower half
// of one width, a colour buffer over a depth buffer's rows, and buffers whose last rows run past the
// end of GS memory onto the first pages, where another buffer draws. GS memory is one store: whichever
// buffer drew a word last is what memory holds, and a word no draw changed stays as it was, whatever
// the renderer keeps the buffers in. Each scene is written as a raw capture and replayed by
// kivo_zorvex_replay --check on both of the library's renderers against the program's CPU rasterizer.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

namespace sharedpagesreplay {
namespace {

using namespace uploadscene;

constexpr u32 CT24 = 0x01;
constexpr u32 Z32 = 0x30, Z24 = 0x31, Z16 = 0x32;
constexpr u32 ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3;
// A one-page buffer the filler draws go to, and the page of the unused depth buffer; no scene's
// buffers reach them.
constexpr u32 kFillerFbp = 300, kNoZbp = 440;

int PageHeight(u32 psm) { return psm == CT16 || psm == CT16S || psm == Z16 ? 64 : 32; }

// FRAME at fbp (FBW fbw, psm, mask fbmsk), ZBUF at zbp (zpsm, written unless zmsk) tested with ztst,
// the scissor over w x h, the blend (Cs-Cd)*As+Cd.
Gif Buffers(u32 fbp, u32 fbw, u32 psm, int w, int h, u32 fbmsk = 0, u32 zbp = kNoZbp, u32 zpsm = Z32,
            u32 ztst = ZTST_ALWAYS, bool zmsk = true) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, psm, fbmsk)},
                              {reg::ZBUF_1, u64{zbp} | (u64{zpsm & 0xF} << 24) | (u64{zmsk ? 1u : 0u} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{ztst} << 17},
                              {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}

Gif Sprite(int x0, int y0, int x1, int y1, u32 z, u32 rgba, bool abe = false) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, abe)},
                              {reg::RGBAQ, Rgbaq(rgba)},
                              {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
}

// Two sprites of one draw at depth z, at the left and right ends of rows y0-y1 of a 640-wide buffer:
// the draw's rectangle holds the columns between them, which it does not cover.
Gif SpritesApart(int y0, int y1, u32 z, u32 rgba) {
    return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, false)},
                              {reg::RGBAQ, Rgbaq(rgba)},
                              {reg::XYZ2, Xyz(0, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(200, y1) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(440, y0) | (u64{z} << 32)},
                              {reg::XYZ2, Xyz(640, y1) | (u64{z} << 32)}}));
}

// A w x h picture of psm uploaded at (bp, bw) in bands of 32 rows (one transfer holds at most 32,767
// quadwords).
void UploadInBands(Scene& s, u32 bp, u32 bw, u32 psm, int w, int h, u32 seed, bool high_alpha = false) {
    for (int y = 0; y < h; y += 32) {
        const int n = std::min(32, h - y);
        s.Add(Upload(bp, bw, psm, 0, y, w, n, Picture(psm, w, n, seed + static_cast<u32>(y), high_alpha)));
    }
}

// Draws elsewhere and a vsync, so the renderer keeps no record of what came before.
void DrawsElsewhere(Scene& s) {
    s.Add(Buffers(kFillerFbp, 1, CT32, 64, 32));
    for (int i = 0; i < 24; i++)
        s.Add(Sprite(i % 8 * 8, i / 8 * 8, i % 8 * 8 + 8, i / 8 * 8 + 8, 0,
                     0x80000000u | (0x010305u * static_cast<u32>(i))));
    s.Vsync();
}

// Buffer A at fbp (FBW fbw, psm) of 2k page rows and B of the same size k page rows further on, so
// B's upper half is A's lower half; A's picture (with `upload`) or none, then A draws its left half,
// B its right half and A a full-width band on B's first page row (on whole pages, or `off_pages`
// rows lower). B's right half below the band is B's: no copy A holds of those pages may come back
// over it.
struct Halves {
    u32 psm = CT32, fbw = 10, fbp = 100;
    int k = 4;
    bool upload = true;
    int off_pages = 0;
    // The page read circuit 1 shows from (640 x 448 of PSMCT32, FBW 10).
    u32 display = 200;
};
void LowerHalfBuffer(Scene& s, const Halves& c) {
    const int w = static_cast<int>(c.fbw) * 64, ph = PageHeight(c.psm), h = 2 * c.k * ph;
    const u32 b = c.fbp + static_cast<u32>(c.k) * c.fbw;
    if (c.upload)
        UploadInBands(s, (c.fbp % 512) * 32, c.fbw, c.psm, w, h, 41);
    DrawsElsewhere(s);
    s.Add(Buffers(c.fbp % 512, c.fbw, c.psm, w, h));
    s.Add(Sprite(0, 0, w / 2, h, 0, 0x80102030));
    s.Add(Buffers(b % 512, c.fbw, c.psm, w, h));
    s.Add(Sprite(w / 2, 0, w, h, 0, 0x80405060));
    s.Add(Buffers(c.fbp % 512, c.fbw, c.psm, w, h));
    s.Add(Sprite(0, c.k * ph + c.off_pages, w, (c.k + 1) * ph + c.off_pages, 0, 0x80A0B0C0));
    s.Vsync();
}

// A depth buffer at ZBP 140 (FBW zfbw, 448 rows, zpsm) drawn in bands through a frame with every bit masked;
// then what lies over its lower half: a colour buffer of cpsm at FBP cfbp (FBW cfbw) drawn with
// `colour`, or, with `upload`, a picture; then a depth-only draw of depth z tested with ztst over the
// whole buffer (one sprite, or with `apart` two whose rectangle is the buffer's): where it fails, or
// where the sprites do not reach, the colour words stay exactly as they were.
struct OverDepth {
    u32 zpsm = Z32, zfbw = 10, cpsm = CT32, cfbp = 210, cfbw = 10;
    u32 colour = 0x80C08040, z = 0x808080, ztst = ZTST_GEQUAL;
    bool upload = false, apart = false;
};
void ColourThenDepthTest(Scene& s, const OverDepth& c) {
    const u32 zmax = c.zpsm == Z16 ? 0xFFFF : c.zpsm == Z24 ? 0xFFFFFF : 0xFFFFFFFF;
    const int zw = static_cast<int>(c.zfbw) * 64;
    s.Add(Buffers(0, c.zfbw, CT32, zw, 448, 0xFFFFFFFF, 140, c.zpsm, ZTST_ALWAYS, false));
    for (int i = 0; i < 14; i++)
        s.Add(Sprite(0, 32 * i, zw, 32 * i + 32, (0x1000u + static_cast<u32>(i) * 0x203020u) & zmax & 0x7FFFFF,
                     0x80101010));
    const int cw = static_cast<int>(c.cfbw) * 64;
    if (c.upload) {
        UploadInBands(s, c.cfbp * 32, c.cfbw, c.cpsm, cw, 96, 77, true);
    } else {
        s.Add(Buffers(c.cfbp, c.cfbw, c.cpsm, cw, 224));
        s.Add(Sprite(0, 0, cw, 96, 0, c.colour));
        s.Add(Sprite(0, 96, cw / 2, 112, 0, c.colour ^ 0x00010101));
    }
    s.Add(Buffers(0, c.zfbw, CT32, zw, 448, 0xFFFFFFFF, 140, c.zpsm, c.ztst, false));
    if (c.apart)
        s.Add(SpritesApart(0, 448, c.z & zmax, 0x80FFFFFF));
    else
        s.Add(Sprite(0, 0, zw, 448, c.z & zmax, 0x80FFFFFF));
    s.Vsync();
}

// A buffer T of tpsm at page 480 (FBW 10, 640 x 448, or a depth buffer of depth format tpsm drawn
// through a masked frame) whose last rows run past the end of memory onto its first pages, where a
// 32-bit frame at page 0 draws a band afterwards; then T blends (a colour buffer) or tests GEQUAL
// (a depth buffer) over its rows on those pages: it must see the frame's band there.
struct Wrapped {
    u32 tpsm = CT16;
    u32 fpsm = CT32;
};
void WrappedRowsUnderAFrame(Scene& s, const Wrapped& c) {
    const bool depth = c.tpsm >= Z32;
    s.Add(Buffers(0, 10, c.fpsm, 640, 448));
    s.Add(Sprite(0, 0, 640, 448, 0, 0x80102030));
    if (depth) {
        s.Add(Buffers(200, 10, CT32, 640, 448, 0xFFFFFFFF, 480, c.tpsm, ZTST_ALWAYS, false));
        for (int i = 0; i < 7; i++)
            s.Add(Sprite(0, 64 * i, 640, 64 * i + 64, 0x100u + static_cast<u32>(i), 0x80FFFFFF));
    } else {
        s.Add(Buffers(480, 10, c.tpsm, 640, 448));
        s.Add(Sprite(0, 0, 640, 448, 0, 0x80405060));
    }
    s.Add(Buffers(0, 10, c.fpsm, 640, 448));
    s.Add(Sprite(0, 0, 640, 64, 0, 0x80A0B0C0));
    // The band's pages are T's from its 33rd on: in its page rows 3 to 5.
    const int tph = PageHeight(c.tpsm);
    const int y0 = 3 * tph, y1 = 6 * tph;
    if (depth) {
        s.Add(Buffers(200, 10, CT32, 640, 448, 0, 480, c.tpsm, ZTST_GEQUAL, false));
        s.Add(Sprite(0, y0, 640, y1, c.tpsm == Z16 ? 0x8080 : 0x808080, 0x80FF00FF));
    } else {
        s.Add(Buffers(480, 10, c.tpsm, 640, 448));
        s.Add(Sprite(0, y0, 640, y1, 0, 0x40FF0000, true));
    }
    s.Vsync();
}

using Row = replaycheck::SceneRow;
using replaycheck::MakeScene;

struct Options {
    const char* name;
    const char* text;
};
void PrintTo(const Options& o, std::ostream* os) { *os << o.name; }
const Options kOptions[] = {{"Rt0", "blending=2"}, {"Rt1", "blending=2;texture_inside_rt=1"}};

class SharedPagesReplay : public ::testing::TestWithParam<std::tuple<Row, Options>> {};

TEST_P(SharedPagesReplay, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const auto& [row, options] = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("sharedpages_") + row.name + "_" + options.name,
                                          options.text);
}

Row Halved(const char* name, Halves h) {
    return {name, [h](Scene& s) {
                s.display_fbp = h.display;
                LowerHalfBuffer(s, h);
            }};
}

const Row kRows[] = {
    // A buffer in another's lower half, drawn in turn, then the upper one's band on their first shared
    // page row: the band goes to memory as a clear, and what the lower buffer drew below it stays.
    Halved("Halves_Ct32", {}),
    Halved("Halves_Ct32NoUpload", {.upload = false}),
    Halved("Halves_Ct32BandOffPages", {.off_pages = 8}),
    // The display shows the upper buffer's first rows from memory: a buffer drawn inside the
    // display's target (texture_inside_rt) takes the picture's colour there from GS memory.
    Halved("Halves_Ct32UnderTheDisplay", {.display = 0}),
    Halved("Halves_Ct16UnderTheDisplay", {.psm = CT16, .display = 0}),
    Halved("Halves_Ct16", {.psm = CT16}),
    Halved("Halves_Ct16sNoUpload", {.psm = CT16S, .upload = false}),
    Halved("Halves_Ct24", {.psm = CT24}),
    Halved("Halves_Fbw4", {.fbw = 4}),
    Halved("Halves_Fbw8Ct16", {.psm = CT16, .fbw = 8}),
    Halved("Halves_Fbw16", {.fbw = 16, .k = 2}),
    // The lower buffer's rows run past the end of memory onto its first pages.
    Halved("Halves_AtTheEndOfMemory", {.fbp = 452}),
    Halved("Halves_AtTheEndOfMemoryCt16NoUpload", {.psm = CT16, .fbp = 482, .k = 2, .upload = false}),
    // Colour words over a 32-bit depth buffer's rows have more bits than the device's float depth
    // holds: a depth draw that fails there, or does not reach them, leaves them exact.
    {"Depth_ColourThenAFailingGequal", [](Scene& s) { ColourThenDepthTest(s, {}); }},
    {"Depth_ColourHalfARowInThenAFailingGequal", [](Scene& s) { ColourThenDepthTest(s, {.cfbp = 215}); }},
    {"Depth_ColourOfAnotherWidthThenAFailingGequal", [](Scene& s) { ColourThenDepthTest(s, {.cfbw = 5}); }},
    {"Depth_ColourThenAFailingGreater", [](Scene& s) { ColourThenDepthTest(s, {.ztst = ZTST_GREATER}); }},
    {"Depth_ColourThenSpritesApartThatPassEverywhere",
     [](Scene& s) { ColourThenDepthTest(s, {.ztst = ZTST_ALWAYS, .apart = true}); }},
    {"Depth_UploadThenAFailingGequal", [](Scene& s) { ColourThenDepthTest(s, {.upload = true}); }},
    {"Depth_ColourFbw8ThenAFailingGequal",
     [](Scene& s) { ColourThenDepthTest(s, {.zfbw = 8, .cfbp = 140 + 7 * 8, .cfbw = 8}); }},
    {"Depth_Colour24ThenAFailingGequal", [](Scene& s) { ColourThenDepthTest(s, {.cpsm = CT24}); }},
    {"Depth_ColourThenAPassingGequal", [](Scene& s) { ColourThenDepthTest(s, {.z = 0x90000000}); }},
    // 24- and 16-bit depth holds every word it shares exactly.
    {"Depth24_ColourThenAFailingGequal", [](Scene& s) { ColourThenDepthTest(s, {.zpsm = Z24}); }},
    {"Depth16_ColourThenAFailingGequal",
     [](Scene& s) { ColourThenDepthTest(s, {.zpsm = Z16, .cpsm = CT16, .cfbp = 170}); }},
    // Rows past the end of memory, under a frame drawn on the first pages after the buffer.
    {"Wrapped_Ct16BlendOverAFrame", [](Scene& s) { WrappedRowsUnderAFrame(s, {}); }},
    {"Wrapped_Ct16sBlendOverAFrame", [](Scene& s) { WrappedRowsUnderAFrame(s, {.tpsm = CT16S}); }},
    {"Wrapped_Ct24BlendOverAFrame", [](Scene& s) { WrappedRowsUnderAFrame(s, {.tpsm = CT24}); }},
    {"Wrapped_Ct32BlendOverACt16Frame", [](Scene& s) { WrappedRowsUnderAFrame(s, {.tpsm = CT32, .fpsm = CT16}); }},
    {"Wrapped_Z32GequalOverAFrame", [](Scene& s) { WrappedRowsUnderAFrame(s, {.tpsm = Z32}); }},
    {"Wrapped_Z24GequalOverAFrame", [](Scene& s) { WrappedRowsUnderAFrame(s, {.tpsm = Z24}); }},
    {"Wrapped_Z16GequalOverACt16Frame", [](Scene& s) { WrappedRowsUnderAFrame(s, {.tpsm = Z16, .fpsm = CT16}); }},
};

std::string CaseName(const ::testing::TestParamInfo<std::tuple<Row, Options>>& i) {
    return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
}

INSTANTIATE_TEST_SUITE_P(Scenes, SharedPagesReplay,
                         ::testing::Combine(::testing::ValuesIn(kRows), ::testing::ValuesIn(kOptions)), CaseName);

// Above internal resolution 1: the write-backs and the loads that keep the buffers in step hold GS
// memory exactly at every scale.
class SharedPagesUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(SharedPagesUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const auto& [row, scale] = GetParam();
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("sharedpages_") + row.name, scale,
                                             "blending=2");
}

INSTANTIATE_TEST_SUITE_P(Scenes, SharedPagesUpscaled,
                         replaycheck::Upscaled(kRows, {"Halves_Ct32", "Halves_Ct16", "Halves_Ct32UnderTheDisplay",
                                                       "Halves_AtTheEndOfMemory", "Depth_ColourThenAFailingGequal",
                                                       "Depth_ColourThenSpritesApartThatPassEverywhere",
                                                       "Wrapped_Ct16BlendOverAFrame", "Wrapped_Z32GequalOverAFrame"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace sharedpagesreplay
