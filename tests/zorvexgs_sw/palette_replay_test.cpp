// Palettes the game draws into GS memory with sprites, then loads (CLD 1) and samples from an 8-bit
// texture, as raw captures replayed by kivo_zorvex_replay --check on the library's software renderer
// with 0 to 4 workers and on its hardware renderer: the loaded palette must hold what the sprites
// drew, as on the CPU rasterizer.
// Some rows load a CSM2 palette first, which leaves the palette buffer in another format and TEXCLUT
// pointing elsewhere; the uploaded rows are the control. The hardware renderer draws the palette on
// the device, so its loader sees it only once the targets over it are written back.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace palettereplay {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;

constexpr u8 kTexClut = 0x1C;
// The palette the rows draw or upload, and the one the earlier CSM2 load reads; both page-aligned,
// above the texture and away from the frame.
constexpr u32 kDrawnClut = 0x2C00, kEarlierClut = 0x2E00;

struct TexClut {
    u32 cbw, cou, cov;
    u64 value() const { return u64{cbw} | (u64{cou} << 6) | (u64{cov} << 12); }
};

struct Earlier {
    u32 csm;   // 0: no earlier load
    u32 cpsm;
    // The earlier palette is where the drawn one goes, with the same TEX0 and TEXCLUT: the second
    // load then differs from the first only by what the sprites drew in between.
    bool here = false;
};

struct Row {
    const char* name;
    Earlier earlier;
    u32 csm, cpsm;     // the drawn palette's load: 1 or 2, PSMCT32 or PSMCT16
    TexClut texclut;   // TEXCLUT at the drawn palette's load (CSM2: where it lies)
    bool drawn = true; // false: the same pixels uploaded
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

u64 PaletteTex0(u32 cbp, u32 csm, u32 cpsm) {
    return Tex0(kTexT8, 1, T8, 6, 6, 0, cbp, 1) | (u64{cpsm} << 51) | (u64{csm == 2 ? 1u : 0u} << 55);
}

// Entry colours that differ in every channel from entry to entry, with alphas up to 0x80 (and both
// values of a 16-bit entry's top bit).
u32 EntryColour(u32 e, u32 salt) { return ((e * 0x9E3779B1u) ^ salt) & 0xF8F8F8F8u & 0x80FFFFFFu; }

// Where entry e lies: the 16 x 16 rectangle of a CSM1 palette (bits 3 and 4 of the index swapped), or
// the row of a CSM2 one.
void EntryPixel(u32 csm, const TexClut& tc, u32 e, int& x, int& y) {
    if (csm == 2) {
        x = static_cast<int>(tc.cou * 16 + e), y = static_cast<int>(tc.cov);
        return;
    }
    const u32 p = (e & ~0x18u) | ((e & 0x08u) << 1) | ((e & 0x10u) >> 1);
    x = static_cast<int>(p & 15), y = static_cast<int>(p >> 4);
}

u32 BufferWidth(u32 csm, const TexClut& tc) { return csm == 2 ? std::max(tc.cbw, 1u) : 1u; }

// The palette as the pixels of its buffer: one 1 x 1 sprite per entry, or one upload per entry.
void PutPalette(Scene& s, u32 cbp, u32 csm, u32 cpsm, const TexClut& tc, u32 salt, bool drawn) {
    const u32 bw = BufferWidth(csm, tc);
    if (drawn) {
        s.Add(Gif().ad({{reg::FRAME_1, Frame(cbp / 32, bw, cpsm)},
                        {reg::SCISSOR_1, Scissor(0, bw * 64 - 1, 0, 1023)},
                        {reg::TEST_1, u64{1} << 16 | u64{1} << 17},
                        {reg::ALPHA_1, 0},
                        {reg::XYOFFSET_1, 0}}));
        // PACKED with PRIM set by the tag: RGBAQ, XYZ2, XYZ2 for each of the 256 sprites.
        Gif g;
        g.tag(256, 0, 3, 0x551, true, true, PrimSprite(false, false));
        for (u32 e = 0; e < 256; e++) {
            int x, y;
            EntryPixel(csm, tc, e, x, y);
            const u32 c = EntryColour(e, salt);
            g.qword(u64{c & 0xFF} | (u64{(c >> 8) & 0xFF} << 32), u64{(c >> 16) & 0xFF} | (u64{c >> 24} << 32));
            g.qword(u64{static_cast<u32>(x) * 16} | (u64{static_cast<u32>(y) * 16} << 32), 0);
            g.qword(u64{static_cast<u32>(x + 1) * 16} | (u64{static_cast<u32>(y + 1) * 16} << 32), 0);
        }
        s.Add(g);
        return;
    }
    // One upload of the 16 x 16 rectangle or of the row.
    const int w = csm == 2 ? 256 : 16, h = csm == 2 ? 1 : 16;
    int x0, y0;
    EntryPixel(csm, tc, 0, x0, y0);
    std::vector<u8> px(static_cast<size_t>(w * h) * BytesPerPixel(cpsm));
    for (u32 e = 0; e < 256; e++) {
        int x, y;
        EntryPixel(csm, tc, e, x, y);
        const u32 c = EntryColour(e, salt);
        const size_t at = static_cast<size_t>((y - y0) * w + (x - x0)) * BytesPerPixel(cpsm);
        if (cpsm == CT32) {
            std::memcpy(&px[at], &c, 4);
        } else {
            const u32 h16 = ((c >> 3) & 0x1F) | (((c >> 11) & 0x1F) << 5) | (((c >> 19) & 0x1F) << 10) |
                            ((c >> 31) << 15);
            px[at] = static_cast<u8>(h16), px[at + 1] = static_cast<u8>(h16 >> 8);
        }
    }
    s.Add(Upload(cbp, bw, cpsm, x0, y0, w, h, px));
}

Scene PaletteScene(const Row& row) {
    Scene s;
    s.name = row.name;
    s.Add(Upload(kTexT8, 1, T8, 0, 0, 64, 64, Picture(T8, 64, 64, 31)));
    s.Add(FrameContext(CT32, 448));
    if (row.earlier.csm != 0) {
        // An earlier palette, uploaded and loaded, and a sprite drawn with it.
        const TexClut tc = row.earlier.here ? row.texclut : TexClut{8, 1, 5};
        const u32 cbp = row.earlier.here ? kDrawnClut : kEarlierClut;
        PutPalette(s, cbp, row.earlier.csm, row.earlier.cpsm, tc, 0x5A5A5A5A, false);
        s.Add(Gif().ad({{kTexClut, tc.value()}}));
        s.Add(TexturedSprite(PaletteTex0(cbp, row.earlier.csm, row.earlier.cpsm), 16, 16, 64, 64, false));
    }
    PutPalette(s, kDrawnClut, row.csm, row.cpsm, row.texclut, 0x13579BDF, row.drawn);
    s.Add(FrameContext(CT32, 448));
    s.Add(Gif().ad({{kTexClut, row.texclut.value()}}));
    s.Add(TexturedSprite(PaletteTex0(kDrawnClut, row.csm, row.cpsm), 96, 16, 64, 64, false));
    s.Vsync();
    return s;
}

class PaletteReplay : public ::testing::TestWithParam<Row> {};

TEST_P(PaletteReplay, LoadedPaletteHoldsWhatWasDrawn) {
    const Row& row = GetParam();
    const fs::path capture = replaycheck::WriteCapture(PaletteScene(row), std::string("palette_") + row.name);
    for (int workers = 0; workers <= 4; workers++)
        replaycheck::ExpectReplayMatches(capture, "--renderer sw --threads " + std::to_string(workers));
    replaycheck::ExpectReplayMatches(capture, "--renderer hw --options blending=2");
}

constexpr Earlier kNone{0, 0}, kCsm2Ct16{2, CT16}, kCsm2Ct32{2, CT32}, kCsm1Ct16{1, CT16};
constexpr Earlier kSameCsm2Ct16{2, CT16, true}, kSameCsm1Ct16{1, CT16, true};
constexpr TexClut kRow{8, 1, 5}, kZero{0, 0, 0}, kOne{1, 0, 0};

const Row kRows[] = {
    {"Csm2Ct16", kNone, 2, CT16, kRow},
    {"Csm2Ct32", kNone, 2, CT32, kRow},
    {"Csm2Ct16AtOrigin", kNone, 2, CT16, {4, 0, 0}},
    {"Csm2Ct16Uploaded", kNone, 2, CT16, kRow, false},
    {"Csm1Ct32", kNone, 1, CT32, kZero},
    {"Csm1Ct16", kNone, 1, CT16, kZero},
    {"Csm1Ct32AfterCsm2Ct16", kCsm2Ct16, 1, CT32, kRow},
    {"Csm1Ct32AfterCsm2Ct16TexclutZero", kCsm2Ct16, 1, CT32, kZero},
    {"Csm1Ct32AfterCsm2Ct16TexclutOne", kCsm2Ct16, 1, CT32, kOne},
    {"Csm1Ct32AfterCsm2Ct32", kCsm2Ct32, 1, CT32, kRow},
    {"Csm1Ct16AfterCsm2Ct32", kCsm2Ct32, 1, CT16, kZero},
    {"Csm1Ct32AfterCsm1Ct16", kCsm1Ct16, 1, CT32, kZero},
    {"Csm2Ct16AfterCsm2Ct32", kCsm2Ct32, 2, CT16, kRow},
    {"Csm2Ct16RedrawnSameLoad", kSameCsm2Ct16, 2, CT16, {8, 1, 40}},
    {"Csm1Ct16RedrawnSameLoad", kSameCsm1Ct16, 1, CT16, kZero},
    {"Csm1Ct32AfterCsm2Ct16Uploaded", kCsm2Ct16, 1, CT32, kRow, false},
};
INSTANTIATE_TEST_SUITE_P(Scenes, PaletteReplay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace palettereplay
