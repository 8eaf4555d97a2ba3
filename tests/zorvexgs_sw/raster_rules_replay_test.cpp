// GS rules where the program's CPU rasterizer once drew otherwise than the GS, in scenes built the way
// games build pictures (a picture uploaded, textures, draws, a vsync, draws over it), written as raw
// captures and replayed by kivo_zorvex_replay --check on the library's software renderer: texture
// coordinates left of 0 under REPEAT, COLCLAMP 0, depth above the depth format, 1:1 copies through a
// region clamp, triangles of one large Z, sprites that cover no pixel centre, Q of PACKED STQ, and
// XYOFFSET's sixteenths; and slanted outlines, which the two still fill by rules of their own.
#include "tests/gs/gs_rig.h"
#include "tests/zorvexgs_hw/hw_upload_scenes.h"
#include "tests/zorvexgs_sw/replay_check.h"

#include <gtest/gtest.h>

#include <bit>
#include <filesystem>
#include <functional>
#include <string>

namespace rastereplay {
namespace {

namespace fs = std::filesystem;
using namespace uploadscene;

constexpr u8 ST = 0x02;
constexpr u64 kTexture = u64{kTexInMemory} | (u64{1} << 14) | (u64{CT32} << 20) | (u64{6} << 26) | (u64{6} << 30) |
                         (u64{1} << 34);  // 64 x 64 PSMCT32, modulate with TCC 1

u64 F(float f) { return std::bit_cast<u32>(f); }
u64 St(float s, float t) { return F(s) | F(t) << 32; }
u64 XyzZ(float x, float y, u32 z) {
    return u64{static_cast<u32>(x * 16) & 0xFFFF} | (u64{static_cast<u32>(y * 16) & 0xFFFF} << 16) | (u64{z} << 32);
}
// The low half of a PACKED XYZ2 item: X in bits 0-15, Y in bits 32-47.
u64 PackedXy(float x, float y) {
    return u64{static_cast<u32>(x * 16) & 0xFFFF} | (u64{static_cast<u32>(y * 16) & 0xFFFF} << 32);
}
u64 Clamp(u32 wms, u32 wmt, u32 minU, u32 maxU, u32 minV, u32 maxV) {
    return wms | wmt << 2 | u64{minU} << 4 | u64{maxU} << 14 | u64{minV} << 24 | u64{maxV} << 34;
}
// A depth buffer at page 150, between the frame and the textures, with the given format and test.
Gif Depth(u32 zpsm, u32 ztst) {
    return std::move(
        Gif().ad({{reg::ZBUF_1, u64{150} | (u64{zpsm} << 24)}, {reg::TEST_1, u64{1} << 16 | u64{ztst} << 17}}));
}
Gif FlatTriangles(float x0, float y0, float x1, float y1, u32 rgba, u32 z) {
    // Two triangles over the rectangle, a shared diagonal.
    return std::move(Gif().ad({{reg::PRIM, 3},
                               {reg::RGBAQ, Rgbaq(rgba)},
                               {reg::XYZ2, XyzZ(x0, y0, z)},
                               {reg::XYZ2, XyzZ(x1, y0, z)},
                               {reg::XYZ2, XyzZ(x0, y1, z)},
                               {reg::XYZ2, XyzZ(x1, y0, z)},
                               {reg::XYZ2, XyzZ(x1, y1, z)},
                               {reg::XYZ2, XyzZ(x0, y1, z)}}));
}
Gif SpriteZ(float x0, float y0, float x1, float y1, u32 rgba, u32 z) {
    return std::move(Gif().ad({{reg::PRIM, 6},
                               {reg::RGBAQ, Rgbaq(rgba)},
                               {reg::XYZ2, XyzZ(x0, y0, z)},
                               {reg::XYZ2, XyzZ(x1, y1, z)}}));
}
// A sprite of the 64 x 64 texture with STQ coordinates (Q 1), two pixels a texel.
Gif StqSprite(int x0, int y0, int w, int h, float s0, float t0, u64 clamp) {
    const float s1 = s0 + static_cast<float>(w) / 2 / 64, t1 = t0 + static_cast<float>(h) / 2 / 64;
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                               {reg::TEX0_1, kTexture},
                               {reg::CLAMP_1, clamp},
                               {reg::TEX1_1, 0},
                               {reg::PRIM, 6 | 1 << 4},
                               {reg::RGBAQ, Rgbaq(0x80808080)},
                               {ST, St(s0, t0)},
                               {reg::XYZ2, XyzZ(static_cast<float>(x0), static_cast<float>(y0), 0)},
                               {ST, St(s1, t1)},
                               {reg::XYZ2, XyzZ(static_cast<float>(x0 + w), static_cast<float>(y0 + h), 0)}}));
}
Gif UvSprite(int x0, int y0, int w, int h, u64 clamp) {
    return std::move(Gif().ad({{reg::TEXFLUSH, 0},
                               {reg::TEX0_1, kTexture},
                               {reg::CLAMP_1, clamp},
                               {reg::TEX1_1, 0},
                               {reg::PRIM, PrimSprite(true, false)},
                               {reg::RGBAQ, Rgbaq(0x80808080)},
                               {reg::UV, Uv(0, 0)},
                               {reg::XYZ2, Xyz(x0, y0)},
                               {reg::UV, Uv(w, h)},
                               {reg::XYZ2, Xyz(x0 + w, y0 + h)}}));
}

// The picture over 448 rows, the 64 x 64 texture, the frame context.
Scene Start(const std::string& name) {
    Scene s;
    s.name = name;
    UploadPicture(s, CT32, 448, 11);
    s.Add(Upload(kTexInMemory, 1, CT32, 0, 0, 64, 64, Picture(CT32, 64, 64, 31)));
    s.Add(FrameContext(CT32, 448));
    return s;
}

void NegativeRepeat(Scene& s) {
    for (int i = 0; i < 6; ++i) {
        const float s0 = -0.5f - 0.125f * static_cast<float>(i), t0 = -0.25f - 0.0625f * static_cast<float>(i);
        s.Add(StqSprite(16 + 100 * i, 16, 96, 64, s0, t0, Clamp(0, 0, 0, 0, 0, 0)));
        s.Add(StqSprite(16 + 100 * i, 100, 96, 64, s0, t0, Clamp(3, 3, 15, 32, 31, 0)));
    }
    s.Vsync();
    for (int i = 0; i < 6; ++i) s.Add(StqSprite(16 + 100 * i, 200, 96, 96, -1.0f, -0.75f, Clamp(0, 0, 0, 0, 0, 0)));
}

void ColclampOff(Scene& s) {
    s.Add(Gif().ad({{reg::COLCLAMP, 0}, {reg::ALPHA_1, Alpha(0, 2, 2, 1, 0x80)}}));
    s.Add(FlatSprite(20, 20, 300, 200, 0x80C0A060, true));
    s.Vsync();
    s.Add(Gif().ad({{reg::ALPHA_1, Alpha(2, 1, 0, 0)}}));  // Cs - Cd x As
    s.Add(FlatSprite(200, 150, 620, 420, 0x80102030, true));
}

void DepthAboveFormat(Scene& s) {
    // Z16: the first quad stores the format's largest value, which a GEQUAL 0x8000 quad does not pass.
    s.Add(Depth(2, 1));
    s.Add(FlatTriangles(16, 16, 300, 200, 0x80FF0000, 0x10005));
    s.Add(Depth(2, 2));
    s.Add(FlatTriangles(100, 60, 400, 260, 0x8000FF00, 0x8000));
    s.Vsync();
    // Z24 at the same pages, then GREATER.
    s.Add(Depth(1, 1));
    s.Add(FlatTriangles(320, 200, 620, 420, 0x800000FF, 0x1000007));
    s.Add(Depth(1, 3));
    s.Add(FlatTriangles(360, 240, 600, 400, 0x80FFFF00, 0x10));
}

void RegionClampCopy(Scene& s) {
    s.Add(UvSprite(16, 16, 64, 64, Clamp(2, 2, 16, 31, 8, 40)));
    s.Add(UvSprite(100, 16, 64, 64, Clamp(3, 3, 15, 32, 7, 16)));
    s.Add(UvSprite(200, 16, 64, 64, Clamp(2, 0, 0, 47, 0, 0)));
    s.Vsync();
    for (int i = 0; i < 8; ++i)
        s.Add(UvSprite(16 + 72 * i, 200, 64, 64,
                       Clamp(2, 2, static_cast<u32>(4 * i), static_cast<u32>(4 * i + 19), 0, 30)));
}

void ConstantDepthTriangles(Scene& s) {
    s.Add(Depth(0, 1));
    s.Add(FlatTriangles(16, 16, 316, 216, 0x80FF0000, 0xDFFFFFF2));
    s.Add(Depth(0, 3));
    s.Add(SpriteZ(0, 0, 400, 300, 0x8000FF00, 0xDFFFFFF2));
    s.Vsync();
    s.Add(Depth(0, 1));
    s.Add(SpriteZ(300, 250, 620, 440, 0x800000FF, 0xFFFFFFF0));
    s.Add(Depth(0, 3));
    s.Add(FlatTriangles(320, 260, 600, 430, 0x80FFFF00, 0xFFFFFFF0));
}

void EmptySprites(Scene& s) {
    for (int i = 0; i < 40; ++i) {
        const float x = 16.0f + 15.0f * static_cast<float>(i);
        s.Add(SpriteZ(x, 20, x, 220, 0x80FFFFFF, 0));                    // no width
        s.Add(SpriteZ(x + 0.25f, 240, x + 0.75f, 430, 0x80FFFFFF, 0));   // within one pixel's span
        s.Add(SpriteZ(x + 4, 100.25f, x + 12, 100.75f, 0x80FFFFFF, 0));  // within one row's span
    }
}

// Four copies of one picture, each through an XYOFFSET whose sixteenths its vertices carry too, so each
// copy lands where a whole offset puts it: a triangle and a sprite.
void FractionalOffsets(Scene& s) {
    for (int i = 0; i < 4; ++i) {
        const u32 sixteenths = 1000 * 16 + static_cast<u32>(4 * i);
        const float o = 1000.0f + static_cast<float>(i) / 4, x = o + 16.0f + 150.0f * static_cast<float>(i);
        s.Add(Gif().ad({{reg::XYOFFSET_1, u64{sixteenths} | u64{sixteenths} << 32}}));
        s.Add(FlatTriangles(x, o + 16, x + 130.25f, o + 200.75f, 0x80FF8040, 0));
        s.Add(SpriteZ(x + 10.5f, o + 320.5f, x + 100.5f, o + 400.5f, 0x804080FF, 0));
    }
    s.Add(Gif().ad({{reg::XYOFFSET_1, 0}}));
}

// PACKED tags: Q = 2 set by A+D holds for STQ and XYZ2 items of the next tag (no RGBA item carries the
// STQ's Q); in a tag whose RGBA item comes before its STQ items, Q is 1.0 whatever the STQ items say.
void PackedQ(Scene& s) {
    s.Add(Gif().ad({{reg::TEXFLUSH, 0}, {reg::TEX0_1, kTexture}, {reg::CLAMP_1, Clamp(0, 0, 0, 0, 0, 0)},
                    {reg::TEX1_1, 0}, {reg::PRIM, 6 | 1 << 4}, {reg::RGBAQ, u64{0x80808080} | F(2.0f) << 32}}));
    for (int i = 0; i < 4; ++i) {
        Gif g;
        g.tag(1, 0, 4, 0x5252);  // STQ, XYZ2, STQ, XYZ2
        const float x = 16.0f + 150.0f * static_cast<float>(i);
        g.qword(St(0.25f, 0.25f), F(1.0f)).qword(PackedXy(x, 16), 0);
        g.qword(St(1.75f, 1.25f), F(1.0f)).qword(PackedXy(x + 96, 80), 0);
        s.Add(g);
    }
    s.Vsync();
    for (int i = 0; i < 4; ++i) {
        Gif g;
        g.tag(1, 0, 5, 0x52521);  // RGBA, STQ, XYZ2, STQ, XYZ2
        const float x = 16.0f + 150.0f * static_cast<float>(i);
        g.qword(0x0000008000000080ull, 0x0000008000000080ull);
        g.qword(St(0.125f, 0.125f), F(4.0f)).qword(PackedXy(x, 200), 0);
        g.qword(St(0.875f, 0.625f), F(4.0f)).qword(PackedXy(x + 96, 264), 0);
        s.Add(g);
    }
}

// Slanted triangles (flat and Gouraud), lines and points through a whole-pixel XYOFFSET, vertices on
// sixteenths, over the picture. The CPU rasterizer covers a triangle's pixels by their centres, so its
// slanted outlines lie half a pixel up and left of the GS's; it draws lines from truncated ends and
// truncates points. Outline pixels it draws and the GS leaves show the picture there, which the
// check explains by the word under the outline.
void SlantedPrimitives(Scene& s) {
    constexpr float o = 1000.0f;
    s.Add(Gif().ad({{reg::XYOFFSET_1, u64{1000 * 16} | u64{1000 * 16} << 32}}));
    auto tri = [&](u32 prim, float ax, float ay, u32 ca, float bx, float by, u32 cb, float cx, float cy, u32 cc) {
        s.Add(Gif().ad({{reg::PRIM, prim},
                        {reg::RGBAQ, Rgbaq(ca)},
                        {reg::XYZ2, XyzZ(o + ax, o + ay, 0)},
                        {reg::RGBAQ, Rgbaq(cb)},
                        {reg::XYZ2, XyzZ(o + bx, o + by, 0)},
                        {reg::RGBAQ, Rgbaq(cc)},
                        {reg::XYZ2, XyzZ(o + cx, o + cy, 0)}}));
    };
    tri(3, 30.0f, 10.0f, 0x80FF0000, 120.0f, 60.0f, 0x80FF0000, 10.0f, 130.0f, 0x80FF0000);
    tri(3, 160.3125f, 12.5f, 0x8000FF00, 250.75f, 100.0625f, 0x8000FF00, 140.1875f, 90.875f, 0x8000FF00);
    tri(3 | 1 << 3, 300.0f, 8.0f, 0x80FF0000, 420.0f, 120.0f, 0x8000FF00, 280.0f, 140.0f, 0x800000FF);
    tri(3 | 1 << 3, 450.4375f, 20.25f, 0x80204060, 620.5625f, 40.8125f, 0x80C0A080, 500.0625f, 200.6875f,
        0x8060F010);
    s.Vsync();
    auto line = [&](u32 prim, float ax, float ay, u32 ca, float bx, float by, u32 cb) {
        s.Add(Gif().ad({{reg::PRIM, prim},
                        {reg::RGBAQ, Rgbaq(ca)},
                        {reg::XYZ2, XyzZ(o + ax, o + ay, 0)},
                        {reg::RGBAQ, Rgbaq(cb)},
                        {reg::XYZ2, XyzZ(o + bx, o + by, 0)}}));
    };
    line(1, 20.0f, 220.0f, 0x80FFFFFF, 200.0f, 260.0f, 0x80FFFFFF);
    line(1, 20.5f, 280.25f, 0x80FFFF00, 90.75f, 420.8125f, 0x80FFFF00);
    line(1 | 1 << 3, 220.0f, 230.0f, 0x80FF0000, 400.0f, 300.0f, 0x800000FF);
    line(1 | 1 << 3, 420.3125f, 430.5f, 0x8000FF00, 600.875f, 250.125f, 0x80FF00FF);
    for (int i = 0; i < 16; ++i) {
        const float f = static_cast<float>(i);
        s.Add(Gif().ad({{reg::PRIM, 0},
                        {reg::RGBAQ, Rgbaq(0x80FFFFFF - static_cast<u32>(i) * 0x0F0F0F)},
                        {reg::XYZ2, XyzZ(o + 250.0f + 9.0f * f + f / 16.0f, o + 350.0f + f * 0.5f, 0)}}));
    }
    s.Add(Gif().ad({{reg::XYOFFSET_1, 0}}));
}

struct Row {
    const char* name;
    std::function<void(Scene&)> draw;
};
void PrintTo(const Row& r, std::ostream* os) { *os << r.name; }

class RasterRulesReplay : public ::testing::TestWithParam<Row> {};

TEST_P(RasterRulesReplay, SoftwareRendererDrawsWhatTheCpuRasterizerDraws) {
    const Row& row = GetParam();
    Scene s = Start(row.name);
    row.draw(s);
    s.Vsync();
    replaycheck::ExpectReplayMatches(replaycheck::WriteCapture(s, std::string("rules_") + row.name), "--renderer sw");
}

const Row kRows[] = {
    {"NegativeRepeat", NegativeRepeat},
    {"ColclampOff", ColclampOff},
    {"DepthAboveFormat", DepthAboveFormat},
    {"RegionClampCopy", RegionClampCopy},
    {"ConstantDepthTriangles", ConstantDepthTriangles},
    {"EmptySprites", EmptySprites},
    {"PackedQ", PackedQ},
    {"FractionalOffsets", FractionalOffsets},
    {"SlantedPrimitives", SlantedPrimitives},
};
INSTANTIATE_TEST_SUITE_P(Scenes, RasterRulesReplay, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace rastereplay
