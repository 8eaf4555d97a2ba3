// The replay check against faults made on purpose. Scenes the library's renderers draw as the
// program's CPU rasterizer does are replayed in this process, and the library's side draws them
// the way a renderer with a fault would have: at one vsync its GS memory is changed before the
// comparison (a primitive wiped over a flat background, a sprite sampled one texel off), or it draws
// the scene with a primitive left out or sampled a texel off. Each fault must fail the check; each
// scene as drawn must pass it, here and through kivo_zorvex_replay on both renderers, as must scenes
// the library's renderers draw alike where the CPU rasterizer's rules differ from the GS's.
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"
#include "tools/gouraud_areas.h"
#include "tools/gs_raw_capture.h"
#include "tools/zorvex_replay_run.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace checkfaults {
namespace {

using namespace uploadscene;

constexpr u32 kGrey = 0x80606060, kLine = 0x80F0E0D0;
// A 64 x 64 texture of noise, so that a texel's neighbours differ from it by far more than the edge
// rule's bound.
constexpr u64 kNoise = u64{kTexInMemory} | (u64{1} << 14) | (u64{CT32} << 20) | (u64{6} << 26) | (u64{6} << 30) |
                       (u64{1} << 34);

u64 Xy16(int x16, int y16) { return u64{static_cast<u32>(x16) & 0xFFFF} | (u64{static_cast<u32>(y16) & 0xFFFF} << 16); }

// What a game has drawn before the scene's own draws: the picture uploaded by the EE, the noise
// texture, dozens of sprites over the bottom rows, and a vsync. `flat` then covers rows 0-383 with
// grey, as a menu's background.
Scene Start(const std::string& name, bool flat) {
    Scene s;
    s.name = name;
    UploadPicture(s, CT32, 448, 7);
    s.Add(Upload(kTexInMemory, 1, CT32, 0, 0, 64, 64, Picture(CT32, 64, 64, 31)));
    s.Add(FrameContext(CT32, 448));
    for (int i = 0; i < 36; ++i)
        s.Add(FlatSprite(i * 17, 400 + i % 3 * 12, i * 17 + 13, 410 + i % 3 * 12, 0x80103050u + 0x00070301u * u32(i),
                         false));
    if (flat)
        s.Add(FlatSprite(0, 0, 640, 384, kGrey, false));
    s.Vsync();
    s.Add(FrameContext(CT32, 448));
    return s;
}

Gif Line(int x0, int y0, int x1, int y1, u32 rgba) {
    return std::move(Gif().ad({{reg::PRIM, 1}, {reg::RGBAQ, Rgbaq(rgba)}, {reg::XYZ2, Xyz(x0, y0)}, {reg::XYZ2, Xyz(x1, y1)}}));
}
// A triangle of one colour, or of three (Gouraud), with its corners in sixteenths.
Gif Triangle(const int (&xy16)[6], u32 c0, u32 c1, u32 c2) {
    return std::move(Gif().ad({{reg::PRIM, 3u | (c0 != c1 || c0 != c2 ? 1u << 3 : 0u)},
                               {reg::RGBAQ, Rgbaq(c0)},
                               {reg::XYZ2, Xy16(xy16[0], xy16[1])},
                               {reg::RGBAQ, Rgbaq(c1)},
                               {reg::XYZ2, Xy16(xy16[2], xy16[3])},
                               {reg::RGBAQ, Rgbaq(c2)},
                               {reg::XYZ2, Xy16(xy16[4], xy16[5])}}));
}
constexpr u8 kRegSt = 0x02;
u64 St(float s, float t) { return u64{gs_test::floatBits(s)} | (u64{gs_test::floatBits(t)} << 32); }
// The noise texture by S and T over a right triangle of 64 pixels' legs at (x, y), one texel a
// pixel, from (s, t) at its right angle, sampled nearest.
Gif NoiseTriangle(int x, int y, float s, float t) {
    const float texel = 1.0f / 64.0f;
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                               {reg::TEX0_1, kNoise},
                               {reg::CLAMP_1, 1 | (1 << 2)},
                               {reg::TEX1_1, 0},
                               {reg::PRIM, 3 | 1 << 4},
                               {kRegSt, St(s, t)},
                               {reg::RGBAQ, Rgbaq(0x80808080)},
                               {reg::XYZ2, Xyz(x, y)},
                               {kRegSt, St(s + 64 * texel, t)},
                               {reg::XYZ2, Xyz(x + 64, y)},
                               {kRegSt, St(s, t + 64 * texel)},
                               {reg::XYZ2, Xyz(x, y + 64)}}));
}
// The noise texture nearest over w x h pixels at (x, y) from texels (u, v) to (u + 2w, v + 2h):
// each pixel skips a texel, as a picture drawn at half its size. The GS samples texel 2k at the
// pixel's integer position, the CPU rasterizer texel 2k + 1 at its centre.
Gif HalvedNoiseSprite(int u, int v, int x, int y, int w, int h) {
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                               {reg::TEX0_1, kNoise},
                               {reg::CLAMP_1, 1 | (1 << 2)},
                               {reg::TEX1_1, 0},
                               {reg::PRIM, PrimSprite(true, false)},
                               {reg::RGBAQ, Rgbaq(0x80808080)},
                               {reg::UV, Xy16(u * 16, v * 16)},
                               {reg::XYZ2, Xyz(x, y)},
                               {reg::UV, Xy16((u + 2 * w) * 16, (v + 2 * h) * 16)},
                               {reg::XYZ2, Xyz(x + w, y + h)}}));
}
// The noise texture 1:1 over w x h pixels at (x, y) from the texel coordinate (u16, v16) in
// sixteenths.
Gif NoiseSprite(int u16, int v16, int x, int y, int w, int h) {
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                               {reg::TEX0_1, kNoise},
                               {reg::CLAMP_1, 1 | (1 << 2)},
                               {reg::TEX1_1, 0},
                               {reg::PRIM, PrimSprite(true, false)},
                               {reg::RGBAQ, Rgbaq(0x80808080)},
                               {reg::UV, Xy16(u16, v16)},
                               {reg::XYZ2, Xyz(x, y)},
                               {reg::UV, Xy16(u16 + w * 16, v16 + h * 16)},
                               {reg::XYZ2, Xyz(x + w, y + h)}}));
}
// A Gouraud triangle of three far-apart colours over most of rows 40-380.
Gif GouraudTriangle() {
    return std::move(Gif().ad({{reg::PRIM, 3 | 1 << 3},
                               {reg::RGBAQ, Rgbaq(0x80FF2000)},
                               {reg::XYZ2, Xyz(60, 40)},
                               {reg::RGBAQ, Rgbaq(0x8000FF40)},
                               {reg::XYZ2, Xyz(600, 60)},
                               {reg::RGBAQ, Rgbaq(0x802040FF)},
                               {reg::XYZ2, Xyz(120, 380)}}));
}

// The scenes. Each one's last vsync holds what the fault changes.
Scene LineOverFlat() {
    Scene s = Start("line", true);
    s.Add(Line(100, 100, 400, 100, kLine));
    s.Vsync();
    return s;
}
Scene ThinSpriteOverFlat() {
    Scene s = Start("thin_sprite", true);
    s.Add(FlatSprite(100, 200, 400, 202, kLine, false));
    s.Vsync();
    return s;
}
Scene TwentyLinesOverFlat() {
    Scene s = Start("twenty_lines", true);
    for (int i = 0; i < 20; ++i) s.Add(Line(50, 50 + 2 * i, 550, 50 + 2 * i, kLine - 0x00050505u * u32(i)));
    s.Vsync();
    return s;
}
// Text: 90 strokes of 2 x 10 in three lines of 30.
Scene StrokesOverFlat() {
    Scene s = Start("strokes", true);
    for (int i = 0; i < 90; ++i)
        s.Add(FlatSprite(60 + 6 * (i % 30), 240 + 16 * (i / 30), 62 + 6 * (i % 30), 250 + 16 * (i / 30), kLine, false));
    s.Vsync();
    return s;
}
// The noise 1:1 at a half-texel origin: both sides take texel u at column u.
Scene HalfTexelSprite() {
    Scene s = Start("half_texel", false);
    s.Add(NoiseSprite(8, 8, 200, 150, 60, 60));
    s.Vsync();
    return s;
}
// The noise 1:1 over the inside of a Gouraud triangle, in its vsync or the next.
Scene SpriteOverGouraud(bool vsyncBetween) {
    Scene s = Start(vsyncBetween ? "over_gouraud_earlier" : "over_gouraud", false);
    s.Add(GouraudTriangle());
    if (vsyncBetween) s.Vsync();
    s.Add(NoiseSprite(0, 0, 200, 150, 60, 60));
    s.Vsync();
    return s;
}

// Scenes whose library side draws them with a fault: `faulty` draws the scene so.
// A 301-pixel line with a later line across it: the first left out.
Scene LineCrossed(bool faulty) {
    Scene s = Start("line_crossed", true);
    if (!faulty) s.Add(Line(100, 100, 400, 100, kLine));
    s.Add(Line(250, 90, 250, 110, 0x80FF2000));
    s.Vsync();
    return s;
}
// Two lines of one colour on touching rows: the one of row `left` left out.
Scene TouchingLines(bool faulty, int left) {
    Scene s = Start("touching_lines", true);
    for (int row : {100, 101})
        if (!faulty || row != left) s.Add(Line(100, row, 400, row, kLine));
    s.Vsync();
    return s;
}
// A bar of two triangles, `h` pixels high and 300 long, flat or Gouraud: both left out, or the
// second alone.
Scene Bar(bool faulty, int h, bool gouraud, bool bothLeftOut) {
    Scene s = Start("bar", true);
    const u32 c0 = kLine, c1 = gouraud ? 0x80A0C0F0 : kLine, c2 = gouraud ? 0x80D0F0A0 : kLine;
    const int y = 200 * 16, x0 = 100 * 16, x1 = 400 * 16, y1 = (200 + h) * 16;
    if (!faulty || !bothLeftOut) s.Add(Triangle({x0, y, x1, y, x0, y1}, c0, c1, c2));
    if (!faulty) s.Add(Triangle({x1, y, x1, y1, x0, y1}, c1, c2, c0));
    s.Vsync();
    return s;
}
// A flat right triangle with legs of 6 pixels.
Scene SmallTriangle(bool faulty) {
    Scene s = Start("small_triangle", true);
    if (!faulty) s.Add(Triangle({200 * 16, 300 * 16, 206 * 16, 300 * 16, 200 * 16, 306 * 16}, kLine, kLine, kLine));
    s.Vsync();
    return s;
}
// A 40 x 40 sprite of which a later sprite leaves `rows` rows showing.
Scene CoveredSprite(bool faulty, int rows) {
    Scene s = Start("covered_sprite", true);
    if (!faulty) s.Add(FlatSprite(100, 100, 140, 140, kLine, false));
    s.Add(FlatSprite(100, 100 + rows, 140, 140, 0x80FF2000, false));
    s.Vsync();
    return s;
}
// The noise by S and T over a triangle, one texel a pixel: drawn `du`, `dv` texels off.
Scene StqTriangle(bool faulty, int du, int dv) {
    Scene s = Start("stq_triangle", false);
    s.Add(NoiseTriangle(300, 100, faulty ? du / 64.0f : 0.0f, faulty ? dv / 64.0f : 0.0f));
    s.Vsync();
    return s;
}

// Flat triangles of their own colours at positions on sixteenths over the uploaded picture, as
// a game's scenery: touching, overlapping, their tips and slivers among them, 24 a vsync, a band of
// the picture uploaded again before each vsync's. Outline pixels one side fills and the other leaves
// show either the triangle's colour or the word from before it.
// With `mixed`, each vsync also draws a strip of flat triangles, lines, flat sprites and a noise
// sprite among them.
Scene FlatTriangles(int vsyncs, bool mixed = false, int perVsync = 24) {
    Scene s = Start(std::string(mixed ? "mixed_" : "flat_triangles_") + std::to_string(vsyncs), false);
    std::mt19937 rng(5);
    auto at = [&](int lo, int hi) { return lo * 16 + static_cast<int>(rng() % static_cast<u32>((hi - lo) * 16)); };
    auto xy = [](int x16, int y16) { return Xy16(std::max(x16, 0), std::max(y16, 0)); };
    for (int v = 0; v < vsyncs; ++v) {
        s.Add(Upload(0, kFbw, CT32, 0, 32 * v, kWidth, 32, Picture(CT32, kWidth, 32, 40 + u32(v))));
        s.Add(FrameContext(CT32, 448));
        for (int i = 0; i < perVsync; ++i) {
            const int x = at(0, 600), y = at(0, 400);
            s.Add(Gif().ad({{reg::PRIM, 3},
                            {reg::RGBAQ, Rgbaq(0x80000000u | (rng() & 0xFFFFFFu))},
                            {reg::XYZ2, xy(x, y)},
                            {reg::XYZ2, xy(x + at(-40, 40), y + at(0, 40))},
                            {reg::XYZ2, xy(x + at(-40, 40), y + at(-40, 40))}}));
        }
        if (mixed) {
            Gif strip;
            strip.ad({{reg::PRIM, 4}});
            const int y0 = at(0, 380);
            for (int k = 0; k < 12; ++k)
                strip.ad({{reg::RGBAQ, Rgbaq(0x80000000u | (rng() & 0xFFFFFFu))},
                          {reg::XYZ2, xy(16 * (40 + 25 * k) + at(0, 8), y0 + (k % 2) * 16 * 30)}});
            s.Add(strip);
            for (int i = 0; i < 6; ++i) {
                const int x = at(0, 600), y = at(0, 440);
                s.Add(Gif().ad({{reg::PRIM, 1},
                                {reg::RGBAQ, Rgbaq(0x80000000u | (rng() & 0xFFFFFFu))},
                                {reg::XYZ2, xy(x, y)},
                                {reg::XYZ2, xy(x + at(-30, 30), y + at(-5, 5))}}));
            }
            for (int i = 0; i < 6; ++i) {
                const int x = static_cast<int>(rng() % 560), y = static_cast<int>(rng() % 380);
                s.Add(FlatSprite(x, y, x + 8 + static_cast<int>(rng() % 60), y + 4 + static_cast<int>(rng() % 50),
                                 0x80000000u | (rng() & 0xFFFFFFu), false));
            }
            s.Add(NoiseSprite(0, 0, static_cast<int>(rng() % 560), static_cast<int>(rng() % 380), 48, 40));
        }
        s.Vsync();
    }
    return s;
}

// Lines of their own colours with ends on sixteenths, 60 a vsync over 10 vsyncs: short and long,
// steep and flat, crossing one another, over the uploaded picture.
Scene FractionalLines() {
    Scene s = Start("fractional_lines", false);
    std::mt19937 rng(11);
    auto at = [&](int lo, int hi) { return lo * 16 + static_cast<int>(rng() % static_cast<u32>((hi - lo) * 16)); };
    for (int v = 0; v < 10; ++v) {
        for (int i = 0; i < 60; ++i) {
            const int x = at(40, 600), y = at(40, 400), reach = i % 3 == 0 ? 200 : 40;
            const int x1 = std::clamp(x + at(-reach, reach), 0, 639 * 16);
            const int y1 = std::clamp(y + at(-reach, reach), 0, 447 * 16);
            s.Add(Gif().ad({{reg::PRIM, 1},
                            {reg::RGBAQ, Rgbaq(0x80000000u | (rng() & 0xFFFFFFu))},
                            {reg::XYZ2, Xy16(x, y)},
                            {reg::XYZ2, Xy16(x1, y1)}}));
        }
        s.Vsync();
    }
    return s;
}
// The noise at half its size: sprites of even and odd sizes from texel 0 and from texels inside.
Scene HalvedSprites() {
    Scene s = Start("halved_sprites", false);
    s.Add(HalvedNoiseSprite(0, 0, 100, 100, 32, 32));
    s.Add(HalvedNoiseSprite(4, 2, 200, 100, 25, 17));
    s.Add(HalvedNoiseSprite(1, 3, 300, 103, 20, 30));
    s.Vsync();
    return s;
}

// Faults on the library's frame (page 0, 640 wide, PSMCT32).
using Fault = std::function<void(std::vector<u8>&)>;
Fault Fill(int x0, int y0, int x1, int y1, u32 colour) {
    return [=](std::vector<u8>& m) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) GSMem::WriteCT32(m.data(), 0, kFbw, u32(x), u32(y), colour);
    };
}
// The noise sprite of w x h at (x, y) drawn from the texel one to the right of each, but for its
// last column: each pixel then shows what the other side has next to it.
Fault OneTexelOff(int x, int y, int w, int h) {
    return [=](std::vector<u8>& m) {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c + 1 < w; ++c)
                GSMem::WriteCT32(m.data(), 0, kFbw, u32(x + c), u32(y + r),
                                 GSMem::ReadCT32(m.data(), kTexInMemory, 1, u32(c + 1), u32(r)));
    };
}
// The frame's columns x0-x1 over rows y0-y1 moved right by one, the column left of them filling
// the first.
Fault ColumnsRight(int x0, int y0, int x1, int y1) {
    return [=](std::vector<u8>& m) {
        for (int y = y0; y <= y1; ++y)
            for (int x = x1 + 1; x >= x0; --x)
                GSMem::WriteCT32(m.data(), 0, kFbw, u32(x), u32(y), GSMem::ReadCT32(m.data(), 0, kFbw, u32(x - 1), u32(y)));
    };
}

struct Row {
    const char* name;
    std::function<Scene()> scene;
    Fault fault;  // applied at the scene's last vsync
    bool passes;  // what the check says of the changed memory
    // Instead of `fault`: what the library's side draws, the scene with its fault in its last vsync.
    std::function<Scene()> libraryScene = nullptr;
};
// A row whose library side draws `scene(true)`.
Row Drawn(const char* name, std::function<Scene(bool)> scene, bool passes = false) {
    return Row{name, [scene] { return scene(false); }, nullptr, passes, [scene] { return scene(true); }};
}
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

const Row kRows[] = {
    {"LineLeftOut", LineOverFlat, Fill(100, 100, 400, 100, kGrey), false},
    {"ThinSpriteLeftOut", ThinSpriteOverFlat, Fill(100, 200, 399, 201, kGrey), false},
    {"TwentyLinesLeftOut", TwentyLinesOverFlat, Fill(50, 50, 550, 88, kGrey), false},
    {"StrokesLeftOut", StrokesOverFlat, Fill(60, 240, 240, 281, kGrey), false},
    {"HalfTexelSpriteOneTexelOff", HalfTexelSprite, OneTexelOff(200, 150, 60, 60), false},
    {"SpriteOverGouraudOneTexelOff", [] { return SpriteOverGouraud(false); }, OneTexelOff(200, 150, 60, 60), false},
    {"SpriteOverEarlierGouraudOneTexelOff", [] { return SpriteOverGouraud(true); }, OneTexelOff(200, 150, 60, 60),
     false},
    // What the models' own rules may do: an outline pixel left undrawn, strokes drawn a column aside.
    {"LineLastPixelUndrawn", LineOverFlat, Fill(400, 100, 400, 100, kGrey), true},
    {"StrokesOneColumnRight", StrokesOverFlat, ColumnsRight(60, 240, 238, 281), true},
    // Left out where a later primitive crosses it or covers all of it but a row or three, where
    // another of its colour touches it, or where it is too thin for a band around its outline.
    Drawn("CrossedLineLeftOut", LineCrossed),
    Drawn("FirstOfTouchingLinesLeftOut", [](bool f) { return TouchingLines(f, 100); }),
    Drawn("SecondOfTouchingLinesLeftOut", [](bool f) { return TouchingLines(f, 101); }),
    Drawn("FlatBarOf2LeftOut", [](bool f) { return Bar(f, 2, false, true); }),
    Drawn("FlatBarOf3LeftOut", [](bool f) { return Bar(f, 3, false, true); }),
    Drawn("FlatBarOf4LeftOut", [](bool f) { return Bar(f, 4, false, true); }),
    Drawn("GouraudBarOf3LeftOut", [](bool f) { return Bar(f, 3, true, true); }),
    Drawn("HalfOfFlatBarOf3LeftOut", [](bool f) { return Bar(f, 3, false, false); }),
    Drawn("SmallTriangleLeftOut", SmallTriangle),
    Drawn("SpriteCoveredButARowLeftOut", [](bool f) { return CoveredSprite(f, 1); }),
    Drawn("SpriteCoveredButTwoRowsLeftOut", [](bool f) { return CoveredSprite(f, 2); }),
    Drawn("SpriteCoveredButThreeRowsLeftOut", [](bool f) { return CoveredSprite(f, 3); }),
    // Sampled a whole texel off, either way along either axis.
    Drawn("StqTriangleTexelRight", [](bool f) { return StqTriangle(f, 1, 0); }),
    Drawn("StqTriangleTexelLeft", [](bool f) { return StqTriangle(f, -1, 0); }),
    Drawn("StqTriangleTexelDown", [](bool f) { return StqTriangle(f, 0, 1); }),
    Drawn("StqTriangleTexelUp", [](bool f) { return StqTriangle(f, 0, -1); }),
};

// The library's side of the replay: a second front end on the CPU rasterizer behind a table of the
// library's shape. These scenes come back from both of the library's renderers exactly as the CPU
// rasterizer draws them (ReplayCheckScenes below), so its memory stands for theirs.
struct Twin {
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes, 0);
    GSRegisters regs;
    GS gs;
    // When set, what the twin draws instead of the packets it is given: at each vsync, this
    // capture's packets up to its next vsync.
    const gsraw::Capture* own = nullptr;
    size_t next = 0;
    Twin() {
        regs.reset();
        gs.setRasterBackend(std::make_unique<GSCpuBackend>());
        gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &regs);
    }
};
Twin* g_twin = nullptr;
ZorvexGsApi TwinTable() {
    ZorvexGsApi api{};
    api.Gif = [](const uint8_t* data, uint32_t qwords) {
        if (!g_twin->own) g_twin->gs.processGIFPacket(data, qwords * 16, 3);
    };
    api.Vsync = [](const ZorvexGsPrivRegs*) {
        if (!g_twin->own) return;
        const std::vector<gsraw::Record>& records = g_twin->own->records;
        for (; g_twin->next < records.size() && !records[g_twin->next].vsync; ++g_twin->next) {
            const std::vector<uint8_t>& p = records[g_twin->next].packet;
            g_twin->gs.processGIFPacket(p.data(), static_cast<uint32_t>(p.size()), 3);
        }
        ++g_twin->next;
    };
    api.LoadVram = [](const uint8_t* data, uint32_t bytes) {
        std::memcpy(g_twin->vram.data(), data, std::min<size_t>(bytes, g_twin->vram.size()));
    };
    api.SaveVram = [](uint8_t* out, uint32_t bytes) -> uint32_t {
        std::vector<uint8_t> memory;
        g_twin->gs.rasterBackend()->Flush();
        g_twin->gs.rasterBackend()->SnapshotVram(memory);
        const uint32_t n = std::min<uint32_t>(bytes, static_cast<uint32_t>(memory.size()));
        std::memcpy(out, memory.data(), n);
        return n;
    };
    return api;
}

class ReplayCheckFaults : public ::testing::TestWithParam<Row> {};

TEST_P(ReplayCheckFaults, EachFaultFailsAndTheSceneAsDrawnPasses) {
    const Row& row = GetParam();
    const Scene scene = row.scene();
    const gsraw::Capture cap = gsraw::Parse(RawCapture(scene));
    ASSERT_EQ(cap.error, "");
    uint64_t vsyncs = 0;
    for (const gsraw::Record& r : cap.records) vsyncs += r.vsync;
    Twin twin;
    gsraw::Capture own;
    if (row.libraryScene) {
        own = gsraw::Parse(RawCapture(row.libraryScene()));
        ASSERT_EQ(own.error, "");
        twin.own = &own;
    }
    g_twin = &twin;
    const ZorvexGsApi library = TwinTable();
    std::vector<uint8_t> marks, under, previousLibrary, previousCpu;
    gouraud::DrawnWords drawn;
    zvreplay::Replay(
        library, cap,
        [&](uint64_t vsync, const std::vector<uint8_t>& memory, const std::vector<uint8_t>& cpu) {
            SCOPED_TRACE("vsync " + std::to_string(vsync));
            ASSERT_EQ(memory.size(), cpu.size());
            const bool last = vsync + 1 == vsyncs;
            const auto compare = [&](const std::vector<uint8_t>& library) {
                return zvreplay::CompareMemories(library, cpu, marks, under, &drawn, &previousLibrary, &previousCpu);
            };
            if (!last || !row.libraryScene) {
                const gouraud::Result r = compare(memory);
                EXPECT_TRUE(r.pass()) << r.edge.differing << " differ, " << r.unmarked << " unmarked";
            }
            if (!last) {
                previousLibrary = memory, previousCpu = cpu;
                return;
            }
            std::vector<uint8_t> changed = memory;
            if (row.fault) row.fault(changed);
            ASSERT_NE(changed, cpu);
            const gouraud::Result f = compare(changed);
            EXPECT_EQ(f.pass(), row.passes) << f.edge.differing << " differ, " << f.edge.outside << " outside, "
                                            << f.unmarked << " unmarked, " << f.missing << " left out";
        },
        &marks, &under, &drawn);
    g_twin = nullptr;
}
INSTANTIATE_TEST_SUITE_P(Faults, ReplayCheckFaults, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

// The scenes as drawn, replayed through kivo_zorvex_replay --check: a row per scene, so that a slow
// build runs them side by side rather than one after another inside one test's time.
struct CheckScene {
    const char* name;
    std::function<Scene()> make;
};
void PrintTo(const CheckScene& s, std::ostream* os) { *os << s.name; }
const CheckScene kCheckScenes[] = {
    {"line", LineOverFlat},
    {"strokes", StrokesOverFlat},
    {"half_texel", HalfTexelSprite},
    {"over_gouraud_earlier", [] { return SpriteOverGouraud(true); }},
    {"flat_triangles", [] { return FlatTriangles(8); }},
    {"mixed", [] { return FlatTriangles(8, true); }},
    // Where the CPU rasterizer's rules differ from the GS's and both renderers draw alike.
    {"flat_triangles_60", [] { return FlatTriangles(10, false, 60); }},
    {"fractional_lines", FractionalLines},
    {"halved_sprites", HalvedSprites},
};

class ReplayCheckScenes : public ::testing::TestWithParam<CheckScene> {};
TEST_P(ReplayCheckScenes, PassOnBothRenderers) {
    const CheckScene& scene = GetParam();
    const auto capture = replaycheck::WriteCapture(scene.make(), std::string("check_") + scene.name);
    for (const char* renderer : {"sw", "hw"})
        replaycheck::ExpectReplayMatches(capture, std::string("--renderer ") + renderer);
}
INSTANTIATE_TEST_SUITE_P(Scenes, ReplayCheckScenes, ::testing::ValuesIn(kCheckScenes),
                         [](const ::testing::TestParamInfo<CheckScene>& i) { return std::string(i.param.name); });

// The scenes of whole-pixel sprites, lines and flat triangles on the hardware renderer at the
// replay tables' other scales.
class ReplayCheckScenesUpscaled : public ::testing::TestWithParam<std::tuple<CheckScene, const char*>> {};
TEST_P(ReplayCheckScenesUpscaled, PassOnTheHardwareRenderer) {
    const CheckScene& scene = std::get<0>(GetParam());
    replaycheck::ExpectUpscaledReplayMatches(scene.make(), std::string("check_") + scene.name, std::get<1>(GetParam()),
                                             "");
}
INSTANTIATE_TEST_SUITE_P(Scenes, ReplayCheckScenesUpscaled,
                         replaycheck::Upscaled(kCheckScenes, {"line", "strokes", "mixed", "flat_triangles_60"}),
                         replaycheck::UpscaledName<CheckScene>);

}  // namespace
}  // namespace checkfaults
