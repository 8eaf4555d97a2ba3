// What a render target holds as a draw reaches it in the ways games lead draws there: a buffer the
// display showed before anything drew into it, blended past the rows the first draw wrote; and a
// frame stepped by one bit of FRAME (a masked alpha bit, the next page, one column wider, the
// 24-bit format) and back, so that its target is made again from GS memory and from the pages of
// the others, each of which may keep its alpha in another form; and a target made shorter than its
// texture, whose rows below it a frame inside the target reaches. GS memory is one store: wherever
// the pixels come from, a draw reads and writes what the GS holds there. Each scene is written as a
// raw capture and replayed by kivo_zorvex_replay --check on both of the library's renderers against
// the program's CPU rasterizer, chosen rows also at internal resolutions 2 and 3.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

namespace targetform {
namespace {

using namespace uploadscene;
using replaycheck::SceneRow;

constexpr u32 CT24 = 0x01;

// FRAME at fbp (FBW fbw, psm) with the scissor over w x h pixels, depth off, and the blend
// (Cs-Cd)*As+Cd for the sprites that ask for it.
Gif Buffer(u32 fbp, u32 fbw, u32 psm, int w, int h, u32 fbmsk = 0) {
    return std::move(Gif().ad({{reg::FRAME_1, Frame(fbp, fbw, psm, fbmsk)},
                              {reg::ZBUF_1, u64{0x3800 / 32} | (u64{1} << 32)},
                              {reg::XYOFFSET_1, 0},
                              {reg::SCISSOR_1, Scissor(0, static_cast<u32>(w - 1), 0, static_cast<u32>(h - 1))},
                              {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                              {reg::ALPHA_1, Alpha(0, 1, 0, 1)},
                              {reg::COLCLAMP, 1},
                              {reg::TEXA, u64{0x80} << 32}}));
}

// --- A buffer the display showed, blended past what the first draw wrote ---

// How the buffer's picture came into GS memory.
enum class Picture { Uploaded, InMemoryAtStart };

struct PastValid {
    u32 psm;      // the buffer's format, as uploaded and drawn
    u32 fbw;      // the buffer's width
    Picture how;  // uploaded or already in memory
    bool shown;   // the display shows the buffer (its target is made by the display first)
};

u32 StoredBytes(u32 psm) { return psm == CT32 ? 4 : psm == CT24 ? 3 : 2; }

// The picture over rows [0, 224) of the buffer at page 0, uploaded in bands of 32 rows as games
// send one; or GS memory as a recording taken mid-game holds it, with no transfer to tell of it.
void PictureInto(Scene& s, const PastValid& p) {
    if (p.how == Picture::InMemoryAtStart) {
        s.start_memory = MidGameMemory(0x5EED + p.psm);
        return;
    }
    const int w = static_cast<int>(p.fbw) * 64, h = 224;
    const size_t row = static_cast<size_t>(w) * StoredBytes(p.psm);
    std::vector<u8> pic = Random(row * h, 0x5EED + p.psm);
    if (p.psm == CT32)
        for (size_t i = 3; i < pic.size(); i += 4)
            pic[i] = static_cast<u8>(pic[i] % 0x81);
    for (int y = 0; y < h; y += 32)
        s.Add(Upload(0, p.fbw, p.psm, 0, y, w, 32,
                     std::vector<u8>(pic.begin() + static_cast<std::ptrdiff_t>(row * y),
                                     pic.begin() + static_cast<std::ptrdiff_t>(row * (y + 32)))));
}

void BlendPastValid(Scene& s, const PastValid& p) {
    const int w = static_cast<int>(p.fbw) * 64;
    PictureInto(s, p);
    // Draws into another buffer, then a vsync: the display shows the picture's buffer or another.
    s.Add(Buffer(400, 1, CT32, 64, 32));
    for (int i = 0; i < 8; i++)
        s.Add(FlatSprite(i * 8, i * 4, i * 8 + 8, i * 4 + 4, 0x80000000u | (i * 0x030201u), false));
    s.Vsync();
    // The first draw into the buffer writes rows [0, 64), then a vsync.
    s.Add(Buffer(0, p.fbw, p.psm, w, 64));
    s.Add(FlatSprite(0, 0, w, 32, 0x80000000, false));
    s.Add(FlatSprite(0, 32, w, 64, 0x8060A0E0, false));
    s.Vsync();
    // A blend over rows [32, 128): the rows past 64 are the picture's.
    s.Add(Buffer(0, p.fbw, p.psm, w, 224));
    s.Add(FlatSprite(0, 32, w, 128, 0x40FF8000, true));
}

// --- One-bit FRAME steps ---

// One bit of FRAME changed for one sprite and back: bit 31, 24 or 0 of FBMSK, FBP one page on, FBW
// one column wider, PSMCT32 to PSMCT24.
enum class Bit { Fbmsk31, Fbmsk24, Fbmsk0, Fbp, Fbw, Psm };

u64 Stepped(Bit b) {
    switch (b) {
        case Bit::Fbmsk31: return Frame(0, 10, CT32, 0x80000000);
        case Bit::Fbmsk24: return Frame(0, 10, CT32, 0x01000000);
        case Bit::Fbmsk0: return Frame(0, 10, CT32, 0x00000001);
        case Bit::Fbp: return Frame(1, 10, CT32);
        case Bit::Fbw: return Frame(0, 11, CT32);
        case Bit::Psm: return Frame(0, 10, CT24);
    }
    return Frame(0, 10, CT32);
}

// The frame (FBW 10) filled with alpha 0x40, rows 200-447 with alpha 0x80 on the left half and 0 on
// the right; then for each step a 30 x 30 sprite under the stepped FRAME and one beside it under the
// frame's own; then a pixel of alpha 0xFF in the far corner and a blend there. Each step's target
// is made again from GS memory and the pages of the one before, and must hold the alpha the GS
// holds, however its source kept it.
void OneBitSteps(Scene& s, const std::vector<Bit>& order) {
    s.Add(Buffer(0, 10, CT32, 640, 448));
    s.Add(FlatSprite(0, 0, 640, 448, 0x40302010, false));
    s.Add(FlatSprite(0, 200, 640, 448, 0x00203040, false));
    s.Add(FlatSprite(0, 200, 320, 448, 0x80304050, false));
    s.Add(FlatSprite(10, 140, 40, 170, 0x80A0B0C0, false));
    int x = 60;
    for (Bit b : order) {
        s.Add(Gif().ad({{reg::FRAME_1, Stepped(b)}}));
        if (b == Bit::Fbmsk31 || b == Bit::Fbmsk24 || b == Bit::Fbmsk0)
            s.Add(FlatSprite(x + 30, 100, x + 70, 130, 0x7F7F7F81, false));
        else
            s.Add(FlatSprite(x - 50, 140, x - 20, b == Bit::Fbw ? 150 : 170, 0x80C0B0A0, false));
        s.Add(Gif().ad({{reg::FRAME_1, Frame(0, 10, CT32)}}));
        s.Add(FlatSprite(x, 140, x + 30, 170, 0x80A0B0C0, false));
        x += 50;
    }
    s.Add(FlatSprite(639, 447, 640, 448, 0xFFFFFFFF, false));
    s.Add(FlatSprite(639, 447, 640, 448, 0x80808080, true));
}

// --- A depth buffer inside a depth target, drawn as a shadow pass draws it ---

struct Shadow {
    u32 zpsm;           // the depth format (PSMZ32, PSMZ24, PSMZ16)
    u32 fbw;            // the shadow pass's buffer width
    u32 zbp;            // its depth buffer, pages into the frame's at page 140
    bool colour;        // the shadow pass writes its colour buffer too
    bool picture;       // the frame starts with an uploaded picture
    bool leftward = false;  // the sprites go from right to left
};

// The frame (FBW 10) with its depth buffer at page 140 drawn in 32-row bands of rising depth; a
// shadow pass whose depth buffer (FBW 1, 2 or 4) starts rows into the frame's, ten 64 x 64 sprites
// across the screen, so that every band of 64 FBW columns lies where the GS puts it, a page row
// further down its buffer; then the frame drawn once more where its depths are at most 0x4000.
void ShadowPass(Scene& s, const Shadow& sh) {
    if (sh.picture)
        UploadPicture(s, CT32, 448, 41);
    s.Add(Buffer(400, 1, CT32, 64, 32));
    for (int i = 0; i < 8; i++)
        s.Add(FlatSprite(i * 8, i * 4, i * 8 + 8, i * 4 + 4, 0x80000000u | (i * 0x030201u), false));
    s.Vsync();
    const u64 zpsm = sh.zpsm & 0xF;
    auto zbuf = [&](u32 zbp) { return u64{zbp} | (zpsm << 24); };
    auto sprite = [](int x0, int y0, int x1, int y1, u32 z, u32 rgba) {
        return std::move(Gif().ad({{reg::PRIM, PrimSprite(false, false)},
                                  {reg::RGBAQ, Rgbaq(rgba)},
                                  {reg::XYZ2, Xyz(x0, y0) | (u64{z} << 32)},
                                  {reg::XYZ2, Xyz(x1, y1) | (u64{z} << 32)}}));
    };
    s.Add(Buffer(0, 10, CT32, 640, 448));
    s.Add(Gif().ad({{reg::ZBUF_1, zbuf(140)}, {reg::TEST_1, u64{1} << 16 | u64{1} << 17}}));
    for (int i = 0; i < 14; i++)
        s.Add(sprite(0, 32 * i, 640, 32 * i + 32, 0x1000u + 0x800u * static_cast<u32>(i), 0x80000000u | (0x202020u * i)));
    s.Add(Gif().ad({{reg::FRAME_1, Frame(400, sh.fbw, CT32, sh.colour ? 0u : 0xFFFFFFFFu)},
                    {reg::ZBUF_1, zbuf(sh.zbp)},
                    {reg::SCISSOR_1, Scissor(0, 639, 0, 63)}}));
    for (int i = 0; i < 10; i++) {
        const int j = sh.leftward ? 9 - i : i;
        s.Add(sprite(64 * j, 0, 64 * j + 64, 64, 0x8000u + 0x400u * static_cast<u32>(j), 0x80FFFFFFu - 0x10u * j));
    }
    s.Add(Gif().ad({{reg::FRAME_1, Frame(0, 10, CT32)},
                    {reg::ZBUF_1, zbuf(140)},
                    {reg::SCISSOR_1, Scissor(0, 639, 0, 447)},
                    {reg::TEST_1, u64{1} << 16 | u64{2} << 17}}));
    s.Add(sprite(0, 0, 640, 448, 0x4000, 0x80FF8000));
}

// --- A target made shorter than its texture, drawn past its rows from a frame inside it ---

// How the target's alpha changes form before the frame inside it draws.
enum class AlphaForm { DoubledForAnAdBlend, HalvedForAlphaAboveOne };

// Frames a buffer stays unused before the renderer lets its target go, once GS memory was written
// over the target since.
constexpr int kFramesToLetATargetGo = 62;

// The buffer at page 0 (FBW 10) is drawn whole once, so the renderer keeps it 448 rows tall; a
// picture is uploaded over it and a second passes with the buffer unused. The next draw, over rows
// [0, 64), makes a new target of 448 rows loaded from the picture, of which it counts only its own
// 64 rows: the texture holds the picture's rows below them in the target's alpha form. That form
// changes: an opaque sprite of alpha 0xFF keeps alpha as the GS holds it; then, with
// `DoubledForAnAdBlend`, alpha 0x40 over the rows and 0x60 in a corner, and (Cs-Cd)*Ad+Cd over part
// of them doubles it. Then a frame one page row down (FBP 10, inside the target with
// texture_inside_rt 1) blends a column 300 rows tall: rows [64, 332) of the target become its own
// with what the texture holds there, the picture, which the blend reads and the read-back writes.
void ShorterThanItsTexture(Scene& s, AlphaForm form) {
    s.Add(Buffer(0, 10, CT32, 640, 448));
    s.Add(FlatSprite(0, 0, 640, 448, 0x40302010, false));
    s.Vsync();
    UploadPicture(s, CT32, 448, 31);
    for (int i = 0; i < kFramesToLetATargetGo; i++)
        s.Vsync();
    s.Add(Buffer(0, 10, CT32, 640, 448));
    s.Add(FlatSprite(0, 0, 64, 64, 0xFF102030, false));
    if (form == AlphaForm::DoubledForAnAdBlend) {
        s.Add(FlatSprite(0, 0, 640, 64, 0x40302010, true));
        s.Add(FlatSprite(0, 0, 32, 32, 0x60302010, false));
        s.Add(Gif().ad({{reg::ALPHA_1, Alpha(0, 1, 1, 1)}}));
        s.Add(FlatSprite(100, 0, 200, 32, 0x40804020, true));
    }
    s.Add(Gif().ad({{reg::FRAME_1, Frame(10, 10, CT32)}, {reg::ALPHA_1, Alpha(0, 1, 0, 1)}}));
    s.Add(FlatSprite(0, 0, 16, 300, 0x40302010, true));
}

// A row of each table: its scene, and the options text of its replays.
struct Row {
    const char* name;
    std::function<void(Scene&)> build;
    u32 display_fbp = 0x3000 / 32;  // the buffer the display shows
    const char* options = "blending=2";
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

Scene MakeScene(const Row& row) {
    Scene s;
    s.name = row.name;
    s.display_fbp = row.display_fbp;
    row.build(s);
    s.Vsync();
    return s;
}

Row PastValidRow(const char* name, PastValid p, const char* options = "blending=2") {
    return {name, [p](Scene& s) { BlendPastValid(s, p); }, p.shown ? 0u : 0x3000u / 32, options};
}
Row OneBitRow(const char* name, std::vector<Bit> order, bool picture = false,
              const char* options = "blending=2") {
    return {name,
            [order, picture](Scene& s) {
                if (picture) {
                    UploadPicture(s, CT32, 448, 31);
                    s.Vsync();
                }
                OneBitSteps(s, order);
            },
            0x3000 / 32, options};
}

Row ShorterRow(const char* name, AlphaForm form, const char* options = "blending=2;texture_inside_rt=1") {
    return {name, [form](Scene& s) { ShorterThanItsTexture(s, form); }, 0x3000 / 32, options};
}

Row ShadowRow(const char* name, Shadow sh, const char* options = "blending=2") {
    return {name, [sh](Scene& s) { ShadowPass(s, sh); }, 0x3000 / 32, options};
}

const Row kRows[] = {
    // The display showed the buffer first, so its target was made from GS memory for the display;
    // the blend then reaches rows the first draw did not write, which hold the picture.
    PastValidRow("PastValid_Ct24Shown", {CT24, 10, Picture::Uploaded, true}),
    PastValidRow("PastValid_Ct32Shown", {CT32, 10, Picture::Uploaded, true}),
    PastValidRow("PastValid_Ct16Shown", {CT16, 10, Picture::Uploaded, true}),
    PastValidRow("PastValid_Ct24ShownEightColumns", {CT24, 8, Picture::Uploaded, true}),
    PastValidRow("PastValid_Ct24ShownFromMemory", {CT24, 10, Picture::InMemoryAtStart, true}),
    PastValidRow("PastValid_Ct32ShownFromMemory", {CT32, 10, Picture::InMemoryAtStart, true}),
    PastValidRow("PastValid_Ct24ShownTextureInsideRt", {CT24, 10, Picture::Uploaded, true},
                 "blending=2;texture_inside_rt=1"),
    PastValidRow("PastValid_Ct24NotShown", {CT24, 10, Picture::Uploaded, false}),
    PastValidRow("PastValid_Ct24NotShownFromMemory", {CT24, 10, Picture::InMemoryAtStart, false}),
    // Each kind of one-bit step first, then the others.
    OneBitRow("OneBit_MaskThenBaseThenWidth", {Bit::Fbmsk31, Bit::Fbp, Bit::Fbw}),
    OneBitRow("OneBit_MaskThenBaseThenWidthOverAPicture", {Bit::Fbmsk31, Bit::Fbp, Bit::Fbw}, true),
    OneBitRow("OneBit_MaskThenBaseThenWidthTextureInsideRt", {Bit::Fbmsk31, Bit::Fbp, Bit::Fbw}, false,
              "blending=2;texture_inside_rt=1"),
    OneBitRow("OneBit_BaseThenMaskThenWidth", {Bit::Fbp, Bit::Fbmsk31, Bit::Fbw}),
    OneBitRow("OneBit_WidthThenMaskThenBase", {Bit::Fbw, Bit::Fbmsk31, Bit::Fbp}),
    OneBitRow("OneBit_FormatThenMaskThenBaseThenWidth", {Bit::Psm, Bit::Fbmsk31, Bit::Fbp, Bit::Fbw}),
    OneBitRow("OneBit_MaskThenFormatThenBaseThenWidth", {Bit::Fbmsk31, Bit::Psm, Bit::Fbp, Bit::Fbw}),
    OneBitRow("OneBit_MaskThenWidth", {Bit::Fbmsk31, Bit::Fbw}),
    OneBitRow("OneBit_MaskThenBase", {Bit::Fbmsk31, Bit::Fbp}),
    OneBitRow("OneBit_AlphaLowMaskThenBaseThenWidth", {Bit::Fbmsk24, Bit::Fbp, Bit::Fbw}),
    OneBitRow("OneBit_ColourMaskThenBaseThenWidth", {Bit::Fbmsk0, Bit::Fbp, Bit::Fbw}),
    OneBitRow("OneBit_BaseThenWidthThenFormatThenMask", {Bit::Fbp, Bit::Fbw, Bit::Psm, Bit::Fbmsk31}),
    // The texture of a target made shorter than it holds the picture below the target's rows in
    // the target's alpha form, through every change of that form, at each blending level that
    // doubles alpha for an Ad blend.
    ShorterRow("Shorter_AdBlendDoublesItsAlpha", AlphaForm::DoubledForAnAdBlend),
    ShorterRow("Shorter_AdBlendDoublesItsAlphaFullBlending", AlphaForm::DoubledForAnAdBlend,
               "blending=5;texture_inside_rt=1"),
    ShorterRow("Shorter_AlphaAboveOneHalvesIt", AlphaForm::HalvedForAlphaAboveOne),
    // A shadow pass's depth buffer one row of pages into the frame's, one page wide, across the
    // screen: each sprite lies a row further down; two and four pages wide, deeper inside, in
    // 24 and 16 bits, with its colour written too, over no picture, drawn leftward.
    ShadowRow("Shadow_Z32OnePageWide", {0x30, 1, 150, false, true}),
    ShadowRow("Shadow_Z32TwoPagesWide", {0x30, 2, 150, false, true}),
    ShadowRow("Shadow_Z32FourPagesWide", {0x30, 4, 150, false, true}),
    ShadowRow("Shadow_Z32ThreeRowsIn", {0x30, 1, 170, false, true}),
    ShadowRow("Shadow_Z24OnePageWide", {0x31, 1, 150, false, true}),
    ShadowRow("Shadow_Z16OnePageWide", {0x32, 1, 150, false, true}),
    ShadowRow("Shadow_Z32WithItsColour", {0x30, 1, 150, true, true}),
    ShadowRow("Shadow_Z32NoPicture", {0x30, 1, 150, false, false}),
    // From right to left, each sprite's lower rows land on the page the next one draws first.
    ShadowRow("Shadow_Z32LeftwardTwoPagesWide", {0x30, 2, 150, true, true, true}),
    ShadowRow("Shadow_Z32OnePageWideTextureInsideRt", {0x30, 1, 150, false, true}, "blending=2;texture_inside_rt=1"),
};

class TargetForm : public ::testing::TestWithParam<Row> {};

TEST_P(TargetForm, BothRenderersDrawWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    replaycheck::ExpectBothRenderersMatch(MakeScene(row), std::string("form_") + row.name, row.options);
}
INSTANTIATE_TEST_SUITE_P(Scenes, TargetForm, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

class TargetFormUpscaled : public ::testing::TestWithParam<std::tuple<Row, const char*>> {};

TEST_P(TargetFormUpscaled, HardwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const Row& row = std::get<0>(GetParam());
    replaycheck::ExpectUpscaledReplayMatches(MakeScene(row), std::string("form_") + row.name, std::get<1>(GetParam()),
                                             row.options);
}
INSTANTIATE_TEST_SUITE_P(Scenes, TargetFormUpscaled,
                         replaycheck::Upscaled(kRows, {"PastValid_Ct24Shown", "PastValid_Ct32ShownFromMemory",
                                                       "OneBit_MaskThenBaseThenWidth",
                                                       "OneBit_FormatThenMaskThenBaseThenWidth",
                                                       "OneBit_BaseThenMaskThenWidth",
                                                       "Shorter_AdBlendDoublesItsAlpha",
                                                       "Shorter_AlphaAboveOneHalvesIt",
                                                       "Shadow_Z32OnePageWide", "Shadow_Z32FourPagesWide",
                                                       "Shadow_Z16OnePageWide"}),
                         replaycheck::UpscaledName<Row>);

}  // namespace
}  // namespace targetform
