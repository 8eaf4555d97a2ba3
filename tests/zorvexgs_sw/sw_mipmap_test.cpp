// Mipmapped sprites and triangles drawn by the software renderer from GIF packets (uploads of every
// level, then the draw), compared with a brute-force model of the GS's level of detail: per pixel the
// texture coordinates and the level are worked out from the draw's vertices and TEX1, and a pixel is
// checked only where that answer cannot depend on where inside the pixel the GS samples or on the
// filter's footprint. The program's CPU rasterizer reads level 0 only, so it cannot be the reference
// here; the hardware renderer on lavapipe draws the same scenes against the same model.
#include "../zorvexgs_state/draw_rig.h"
#include "../zorvexgs_vk/vk_kit.h"
#include "GS/GS.h"
#include "GS/GSPCRTC.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/Renderers/SW/GSRendererSW.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace swtest {
namespace {

using drawtest::Packet;
namespace R = drawtest;

constexpr int kSize = 64;      // level 0 is 64 x 64; the square drawn is 64 x 64 pixels at (0, 0)
constexpr int kLevels = 7;     // levels 0 to 6 (MIPTBP1 and MIPTBP2) are uploaded, down to 1 x 1
constexpr u32 kFrameWidth = 2;  // 128 pixels

// Level l at page 160 + 8l: room for a buffer three pages wide.
u32 LevelBase(int l) { return static_cast<u32>(160 + 8 * l) * 32; }

// Two colours per level, each level its own pair; alpha 0x80 throughout.
constexpr u32 kColourA[kLevels] = {0x800000F0, 0x8000F000, 0x80F00000, 0x80F0F000,
                                   0x8040F080, 0x80F08040, 0x8080F040};
constexpr u32 kColourB[kLevels] = {0x80F000F0, 0x8000F0F0, 0x80101010, 0x80F0F0F0,
                                   0x80804020, 0x80204080, 0x80408000};

// The texel of level l at integer texel (a, b), already wrapped: quadrants alternate A and B. The
// 4 x 4 level is A on its left half and B on its right (a quadrant of two texels leaves the model
// too few pixels to check), the two smallest levels are A throughout.
u32 Texel(int l, int a, int b) {
    const int w = kSize >> l, half = w / 2;
    if (w <= 2)
        return kColourA[l];
    if (w <= 4)
        return a < half ? kColourA[l] : kColourB[l];
    return ((a < half) != (b < half)) ? kColourB[l] : kColourA[l];
}

// The same pictures as 8-bit or 4-bit indices: colour A of level l is entry 2l, colour B entry
// 2l + 1, held in a 32-bit palette at kClutBase.
constexpr u32 kClutBase = 150 * 32;
constexpr u32 PSMCT32 = 0, PSMT8 = 0x13, PSMT4 = 0x14;

// The texture's format and buffer width: every level in one width (in 64 texels), odd for PSMCT32
// (three: level 0 is a third of its buffer), even for the indexed formats, whose pages are 128 wide.
struct Format {
    u32 psm;
    u32 bw;
    const char* name;
};
constexpr Format kFormats[] = {{PSMCT32, 1, ""}, {PSMCT32, 3, ", buffer width 3"}, {PSMT8, 2, ", 8-bit"},
                               {PSMT4, 2, ", 4-bit"}};

Packet Upload(int l, const Format& f) {
    const int w = kSize >> l;
    std::vector<u8> bytes;
    for (int i = 0; i < w * w; i++) {
        const u32 t = Texel(l, i % w, i / w);
        const u8 index = static_cast<u8>(2 * l + (t == kColourB[l]));
        if (f.psm == PSMT4) {
            if (i % 2 == 0)
                bytes.push_back(index);
            else
                bytes.back() = static_cast<u8>(bytes.back() | (index << 4));
        } else if (f.psm == PSMT8) {
            bytes.push_back(index);
        } else {
            for (int k = 0; k < 4; k++)
                bytes.push_back(static_cast<u8>(t >> (8 * k)));
        }
    }
    return R::Upload(LevelBase(l), f.bw, f.psm, w, w, bytes);
}

Packet UploadPalette() {
    std::vector<u8> bytes(64, 0);
    for (int l = 0; l < kLevels; l++) {
        std::memcpy(&bytes[static_cast<size_t>(8 * l)], &kColourA[l], 4);
        std::memcpy(&bytes[static_cast<size_t>(8 * l + 4)], &kColourB[l], 4);
    }
    return R::Upload(kClutBase, 1, PSMCT32, 8, 2, bytes);
}

enum class Shape { Sprite, Strip };
enum class Coords { UV, STQ };

// A corner of the square: its texture coordinates in level-0 texture widths (s, t) and its Q.
struct Corner {
    float s, t, q;
};

struct Case {
    const char* name;
    Shape shape;
    Coords coords;
    // Corners in the order (0, 0), (64, 0), (0, 64), (64, 64); a sprite uses the first and the last.
    Corner c[4];
    u32 lcm, mxl, mmin, l;
    float k;    // TEX1.K as a value (a multiple of 1/16)
    u32 wrap;   // CLAMP.WMS: 0 REPEAT, 1 CLAMP, 2 REGION_CLAMP, 3 REGION_REPEAT
    // The hardware renderer is held to the model too, except where it is made to draw other levels
    // than the GS would; then this says why.
    const char* hardware_differs = nullptr;
    // The region bounds (REGION_CLAMP's MIN and MAX, REGION_REPEAT's mask and fix) of both axes, and
    // CLAMP.WMT when it is not WMS.
    u32 rmin = 0, rmax = 0;
    int wmt = -1;
};

u32 Wmt(const Case& c) { return c.wmt < 0 ? c.wrap : static_cast<u32>(c.wmt); }

Corner Flat(float s, float t, float q) { return {s, t, q}; }

u64 Tex1(const Case& c) {
    const u32 k = static_cast<u32>(static_cast<s32>(std::lround(c.k * 16.0f))) & 0xFFF;
    return u64{c.lcm} | (u64{c.mxl} << 2) | (u64{c.mmin} << 6) | (u64{c.l} << 19) | (u64{k} << 32);
}

std::vector<Packet> Packets(const Case& c, const Format& f = kFormats[0]) {
    const bool paletted = f.psm != PSMCT32;
    std::vector<Packet> out;
    for (int l = 0; l < kLevels; l++)
        out.push_back(Upload(l, f));
    if (paletted)
        out.push_back(UploadPalette());
    const u64 bw = f.bw;
    auto levels = [&](int first) {
        return u64{LevelBase(first)} | (bw << 14) | (u64{LevelBase(first + 1)} << 20) | (bw << 34) |
               (u64{LevelBase(first + 2)} << 40) | (bw << 54);
    };
    u64 tex0 = u64{LevelBase(0)} | (bw << 14) | (u64{6} << 26) | (u64{6} << 30) | (u64{1} << 34) | (u64{1} << 35);
    if (paletted)  // the palette in 32-bit colour at kClutBase, loaded by this TEX0
        tex0 |= (u64{f.psm} << 20) | (u64{kClutBase} << 37) | (u64{1} << 61);
    const u64 clamp = u64{c.wrap} | (u64{Wmt(c)} << 2) | (u64{c.rmin} << 4) | (u64{c.rmax} << 14) |
                      (u64{c.rmin} << 24) | (u64{c.rmax} << 34);
    Packet p;
    p.AD({{R::FRAME_1, u64{0} | (u64{kFrameWidth} << 16)},
          {R::ZBUF_1, 0x100 | (u64{1} << 32)},
          {R::TEST_1, (u64{1} << 16) | (u64{1} << 17)},
          {R::XYOFFSET_1, 0},
          {R::SCISSOR_1, R::Scissor(0, 127, 0, 63)},
          {R::ALPHA_1, 0},
          {R::TEXFLUSH, 0},
          {R::TEX0_1, tex0},
          {R::CLAMP_1, clamp},
          {R::TEX1_1, Tex1(c)},
          {R::MIPTBP1_1, levels(1)},
          {R::MIPTBP2_1, levels(4)}});
    out.push_back(p);
    const bool uv = c.coords == Coords::UV;
    const u32 type = c.shape == Shape::Sprite ? 6 : 4;
    Packet d;
    std::vector<std::pair<u8, u64>> w;
    w.push_back({R::PRIM, R::PrimValue(type, R::kTME | (uv ? R::kFST : 0))});
    const int corners[2][4] = {{0, 3, -1, -1}, {0, 1, 2, 3}};
    const float xs[4] = {0, kSize, 0, kSize}, ys[4] = {0, 0, kSize, kSize};
    for (int i : corners[c.shape == Shape::Sprite ? 0 : 1]) {
        if (i < 0)
            break;
        const Corner& k = c.c[i];
        if (uv) {
            w.push_back({R::UV, u64{static_cast<u32>(std::lround(k.s * kSize * 16))} |
                                    (u64{static_cast<u32>(std::lround(k.t * kSize * 16))} << 16)});
            w.push_back({R::RGBAQ, 0x80808080u | (u64{R::FloatBits(1.0f)} << 32)});
        } else {
            w.push_back({R::ST, u64{R::FloatBits(k.s * k.q)} | (u64{R::FloatBits(k.t * k.q)} << 32)});
            w.push_back({R::RGBAQ, 0x80808080u | (u64{R::FloatBits(k.q)} << 32)});
        }
        w.push_back({R::XYZ2, u64{static_cast<u32>(xs[i] * 16)} | (u64{static_cast<u32>(ys[i] * 16)} << 16)});
    }
    d.Tag(static_cast<u32>(w.size()), 0, 1, 0xE);
    for (const auto& [reg, value] : w)
        d.Qword(value, reg);
    out.push_back(d);
    return out;
}

// s, t, q at a point of the square, interpolated as the GS does: S = s q, T = t q and Q linearly over
// the triangle holding the point (a sprite's one Q over its rectangle).
Corner At(const Case& c, float x, float y) {
    const float fx = x / kSize, fy = y / kSize;
    auto lin = [](float a, float b, float f) { return a + (b - a) * f; };
    if (c.shape == Shape::Sprite)
        return {lin(c.c[0].s, c.c[3].s, fx), lin(c.c[0].t, c.c[3].t, fy), c.c[3].q};
    // The strip's triangles: (0, 1, 2) above the diagonal x + y = 64, (1, 2, 3) below it.
    const Corner* v[3];
    float w1, w2;
    if (fx + fy <= 1.0f) {
        v[0] = &c.c[0], v[1] = &c.c[1], v[2] = &c.c[2];
        w1 = fx, w2 = fy;
    } else {
        v[0] = &c.c[3], v[1] = &c.c[2], v[2] = &c.c[1];
        w1 = 1.0f - fx, w2 = 1.0f - fy;
    }
    const float w0 = 1.0f - w1 - w2;
    const float S = w0 * v[0]->s * v[0]->q + w1 * v[1]->s * v[1]->q + w2 * v[2]->s * v[2]->q;
    const float T = w0 * v[0]->t * v[0]->q + w1 * v[1]->t * v[1]->q + w2 * v[2]->t * v[2]->q;
    const float Q = w0 * v[0]->q + w1 * v[1]->q + w2 * v[2]->q;
    if (c.coords == Coords::UV)
        return {S / Q, T / Q, 1.0f};
    return {S / Q, T / Q, Q};
}

struct Expected {
    bool checked = false;
    float rgba[4] = {};
    float tolerance = 0;
};

float Channel(u32 c, int ch) { return static_cast<float>((c >> (8 * ch)) & 0xFF); }

// The one colour level l gives around level-0 texel (u, v), or 0 when the filter's footprint there
// covers two colours (a quadrant edge, or the wrap): a texel either side for the linear texel
// filters, half a texel for the nearest ones (MMIN 2 and 3 read the nearest texel of their levels).
// Level l is addressed in its own texels; the region modes take the bounds of level 0 shifted right
// by l, as the GS reads them at that level.
u32 LevelColour(const Case& c, int l, float u, float v) {
    const int w = kSize >> l;
    const float ul = u / static_cast<float>(1 << l), vl = v / static_cast<float>(1 << l);
    const int mn = static_cast<int>(c.rmin) >> l, mx = static_cast<int>(c.rmax) >> l;
    auto wrap = [&](u32 mode, int a) {
        switch (mode) {
            case 0: return ((a % w) + w) % w;
            case 1: return std::clamp(a, 0, w - 1);
            case 2: return std::min(std::max(a, mn), mx);
            default: return (a & mn) | mx;
        }
    };
    const bool mip = c.mxl > 0 && c.mmin >= 2 && c.mmin <= 5;
    const float reach = mip && c.mmin <= 3 ? 0.5f : 1.0f;
    u32 found = 0;
    for (float du : {-reach, -0.5f, 0.0f, 0.5f, reach})
        for (float dv : {-reach, -0.5f, 0.0f, 0.5f, reach}) {
            const u32 t = Texel(l, wrap(c.wrap, static_cast<int>(std::floor(ul + du))),
                                wrap(Wmt(c), static_cast<int>(std::floor(vl + dv))));
            if (found && t != found)
                return 0;
            found = t;
        }
    return found;
}

// The model: the level of detail is K with LCM (and for UV coordinates), else K - 2^L log2 Q; it is
// bounded by 0 and MXL. The nearest-level modes read level round(lod), the linear-level modes blend
// levels floor(lod) and the next by the fraction; MMIN 0 and 1 read level 0.
Expected Model(const Case& c, int x, int y) {
    Expected e;
    const bool mip = c.mxl > 0 && c.mmin >= 2 && c.mmin <= 5;
    float lo[4] = {1e9f, 1e9f, 1e9f, 1e9f}, hi[4] = {-1e9f, -1e9f, -1e9f, -1e9f};
    for (float dx : {-0.5f, 0.0f, 0.5f, 1.0f, 1.5f})
        for (float dy : {-0.5f, 0.0f, 0.5f, 1.0f, 1.5f}) {
            const Corner a = At(c, static_cast<float>(x) + dx, static_cast<float>(y) + dy);
            const float u = a.s * kSize, v = a.t * kSize;
            float colour[4];
            if (!mip) {
                const u32 t = LevelColour(c, 0, u, v);
                if (!t)
                    return e;
                for (int ch = 0; ch < 4; ch++)
                    colour[ch] = Channel(t, ch);
            } else {
                float lod = (c.lcm || c.coords == Coords::UV) ? c.k : c.k - std::ldexp(std::log2(a.q), static_cast<int>(c.l));
                lod = std::clamp(lod, 0.0f, static_cast<float>(c.mxl));
                if (c.mmin == 2 || c.mmin == 4) {
                    if (std::fabs(lod - std::floor(lod) - 0.5f) < 0.02f)
                        return e;
                    const u32 t = LevelColour(c, static_cast<int>(std::floor(lod + 0.5f)), u, v);
                    if (!t)
                        return e;
                    for (int ch = 0; ch < 4; ch++)
                        colour[ch] = Channel(t, ch);
                } else {
                    int n = static_cast<int>(std::floor(lod));
                    float f = lod - static_cast<float>(n);
                    if (n >= static_cast<int>(c.mxl))
                        n = static_cast<int>(c.mxl) - 1, f = 1.0f;
                    const u32 t0 = LevelColour(c, n, u, v), t1 = LevelColour(c, n + 1, u, v);
                    if (!t0 || !t1)
                        return e;
                    for (int ch = 0; ch < 4; ch++)
                        colour[ch] = Channel(t0, ch) + (Channel(t1, ch) - Channel(t0, ch)) * f;
                }
            }
            for (int ch = 0; ch < 4; ch++)
                lo[ch] = std::min(lo[ch], colour[ch]), hi[ch] = std::max(hi[ch], colour[ch]);
        }
    e.checked = true;
    for (int ch = 0; ch < 4; ch++) {
        e.rgba[ch] = (lo[ch] + hi[ch]) / 2;
        e.tolerance = std::max(e.tolerance, (hi[ch] - lo[ch]) / 2);
    }
    // The blend is computed in 16-bit steps and the level of detail from an approximated log2.
    e.tolerance += 3.0f;
    return e;
}

// What differs between the frame and the model, described; empty when every checked pixel agrees.
std::string CompareWithModel(const Case& c, const std::vector<u32>& frame) {
    int checked = 0, wrong = 0;
    std::set<u32> colours;
    std::string first;
    for (int y = 1; y < kSize - 2; y++)
        for (int x = 1; x < kSize - 2; x++) {
            const Expected e = Model(c, x, y);
            if (!e.checked)
                continue;
            checked++;
            const u32 got = frame[static_cast<size_t>(y * kSize + x)];
            u32 want = 0;
            bool bad = false;
            for (int ch = 0; ch < 4; ch++) {
                want |= static_cast<u32>(std::lround(e.rgba[ch])) << (8 * ch);
                bad |= std::fabs(Channel(got, ch) - e.rgba[ch]) > e.tolerance;
            }
            colours.insert(want);
            if (bad && wrong++ == 0) {
                char line[120];
                std::snprintf(line, sizeof line, "(%d, %d) %08x, the model %08x +- %.1f", x, y, got, want,
                              static_cast<double>(e.tolerance));
                first = line;
            }
        }
    std::string out;
    if (wrong)
        out = std::to_string(wrong) + " of " + std::to_string(checked) + " checked pixels differ; first " + first;
    // The model must leave enough of the square to check, and more than one colour in it.
    if (checked < kSize * kSize / 4)
        out += " only " + std::to_string(checked) + " pixels checked";
    if (colours.size() < 2)
        out += " the checked pixels expect one colour";
    return out;
}

struct Options {
    GSOptions saved = GSConfig;
    ~Options() { GSConfig = saved; }
};

std::vector<u32> DrawOnSoftwareRenderer(const std::vector<Packet>& packets) {
    auto r = isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 0);
    EXPECT_NE(r, nullptr);
    if (!r)
        return {};
    for (const Packet& p : packets)
        r->Transfer<3>(p.bytes.data(), p.Qwords());
    r->Flush(GSState::UNKNOWN);
    static_cast<isa_native::GSRendererSW&>(*r).Sync(0);
    std::vector<u32> frame(static_cast<size_t>(kSize * kSize));
    for (int y = 0; y < kSize; y++)
        for (int x = 0; x < kSize; x++)
            frame[static_cast<size_t>(y * kSize + x)] = r->m_local_mem.ReadPixel32(x, y, 0, kFrameWidth);
    return frame;
}

// The same packets through the hardware renderer on the device already open; its targets are read
// back into GS memory before the frame is read.
std::vector<u32> DrawOnHardwareRenderer(const std::vector<Packet>& packets) {
    alignas(16) static GSPrivRegSet priv;
    std::memset(&priv, 0, sizeof priv);
    std::vector<u32> frame(static_cast<size_t>(kSize * kSize));
    {
        GSRendererHW r;
        r.m_priv_regs = &priv;
        r.ResetPCRTC();
        r.UpdateRenderFixes();
        for (const Packet& p : packets)
            r.Transfer<3>(p.bytes.data(), p.Qwords());
        r.Flush(GSState::CONTEXTCHANGE);
        r.ReadbackTextureCache();
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                frame[static_cast<size_t>(y * kSize + x)] = r.m_local_mem.ReadPixel32(x, y, 0, kFrameWidth);
    }
    GSTextureReplacements::Shutdown();
    return frame;
}

std::vector<Case> Cases() {
    // Level-0 texture widths over the square's side: 1 shows the texture once, 2 twice (REPEAT) or
    // once and then its clamped edge (CLAMP).
    auto square = [](float reach, float q) {
        return std::vector<Corner>{Flat(0, 0, q), Flat(reach, 0, q), Flat(0, reach, q), Flat(reach, reach, q)};
    };
    auto make = [&](const char* name, Shape shape, Coords coords, float reach, float q, u32 lcm, u32 mxl, u32 mmin,
                    u32 l, float k, u32 wrap) {
        Case c{name, shape, coords, {}, lcm, mxl, mmin, l, k, wrap};
        const auto s = square(reach, q);
        std::copy(s.begin(), s.end(), c.c);
        return c;
    };
    auto hardware_differs = [](Case c, const char* why) {
        c.hardware_differs = why;
        return c;
    };
    std::vector<Case> cases = {
        make("sprite, UV, constant level 1 (K 1.0), nearest level, REPEAT", Shape::Sprite, Coords::UV, 2, 1, 1, 3, 2, 0, 1.0f, 0),
        make("sprite, UV, constant level 2 (K 2.0), linear texel, CLAMP", Shape::Sprite, Coords::UV, 2, 1, 1, 3, 4, 0, 2.0f, 1),
        make("sprite, STQ Q 1, constant K 1.0, blend of levels", Shape::Sprite, Coords::STQ, 1, 1, 1, 3, 3, 0, 1.0f, 1),
        // A constant level of detail (LCM or UV) makes the source hold the one level nearest K.
        hardware_differs(make("sprite, STQ Q 1, constant K 1.25, linear blend", Shape::Sprite, Coords::STQ, 2, 1, 1, 3,
                              5, 0, 1.25f, 0),
                         "K 1.25 shows level 1 where the GS blends levels 1 and 2"),
        make("sprite, STQ Q 2, computed level 1 (K 2.0)", Shape::Sprite, Coords::STQ, 2, 2, 0, 3, 2, 0, 2.0f, 0),
        make("sprite, STQ Q 2, computed level 0.25 blended", Shape::Sprite, Coords::STQ, 1, 2, 0, 3, 5, 0, 1.25f, 1),
        make("sprite, STQ Q 2, L 1: computed level 1 (K 3.0)", Shape::Sprite, Coords::STQ, 2, 2, 0, 3, 4, 1, 3.0f, 1),
        make("sprite, UV, MMIN 0 reads level 0", Shape::Sprite, Coords::UV, 2, 1, 1, 3, 0, 0, 2.0f, 0),
        make("sprite, UV, MMIN 1 reads level 0", Shape::Sprite, Coords::UV, 2, 1, 1, 3, 1, 0, 2.0f, 1),
        make("triangles, UV, constant level 2 (K 2.0), REPEAT", Shape::Strip, Coords::UV, 2, 1, 1, 3, 2, 0, 2.0f, 0),
        make("triangles, STQ Q 1, constant level 1 (K 1.0), CLAMP", Shape::Strip, Coords::STQ, 2, 1, 1, 3, 4, 0, 1.0f, 1),
        make("triangles, STQ Q 2, computed level 2 (K 3.0)", Shape::Strip, Coords::STQ, 2, 2, 0, 3, 2, 0, 3.0f, 0),
        make("triangles, STQ Q 2, computed level 1.5 blended", Shape::Strip, Coords::STQ, 1, 2, 0, 3, 3, 0, 2.5f, 1),
        make("triangles, STQ Q 2, the level past MXL is MXL", Shape::Strip, Coords::STQ, 2, 2, 0, 2, 5, 0, 3.5f, 0),
    };
    // The level of detail from Q ignored under LCM: Q 4 would say level -1.
    cases.push_back(make("triangles, STQ Q 4, LCM: the level is K whatever Q", Shape::Strip, Coords::STQ, 2, 4, 1, 3,
                         5, 0, 1.0f, 0));
    // Q from 1 on the left to 4 on the right: the level falls from 2 to 0 across the square.
    for (u32 mmin : {2u, 3u, 4u, 5u}) {
        Case c = make("triangles, STQ, Q 1 to 4, a level per pixel", Shape::Strip, Coords::STQ, 1, 1, 0, 3, mmin, 0,
                      2.0f, 0);
        c.c[1].q = c.c[3].q = 4.0f;
        cases.push_back(c);
    }
    // The same from level 3 down to 1, repeated: the texture the draw samples starts at level 1 and
    // wraps at that level's size.
    for (u32 mmin : {3u, 4u}) {
        Case c = make("triangles, STQ, Q 1 to 4, levels 3 to 1, REPEAT", Shape::Strip, Coords::STQ, 2, 1, 0, 3, mmin,
                      0, 3.0f, 0);
        c.c[1].q = c.c[3].q = 4.0f;
        cases.push_back(c);
    }
    // A region clamp to texel 0: every level reads its own texel 0.
    for (u32 mmin : {2u, 3u, 4u, 5u}) {
        Case c = make("triangles, STQ, Q 1 to 4, REGION_CLAMP", Shape::Strip, Coords::STQ, 1, 1, 0, 3, mmin, 0, 2.0f,
                      2);
        c.c[1].q = c.c[3].q = 4.0f;
        c.hardware_differs = "a region-clamped source holds only the levels its region has room for: one here";
        cases.push_back(c);
    }
    // L 1 doubles the slope: from level 3 on the left past level 0 before the right edge.
    Case steep = make("triangles, STQ, Q 1 to 4, L 1: levels 3 to 0", Shape::Strip, Coords::STQ, 1, 1, 0, 3, 5, 1,
                      3.0f, 1);
    steep.c[1].q = steep.c[3].q = 4.0f;
    cases.push_back(steep);
    // Region modes with bounds inside the texture on a constant level 1 or 2: the level's own texels
    // between the bounds shifted by the level (REGION_CLAMP 8 to 40 reads 4 to 20 at level 1), and
    // the mask and fix shifted likewise (REGION_REPEAT mask 15, fix 32 reads 16 to 23 at level 1).
    auto region = [](Case c, u32 wrap, u32 rmin, u32 rmax, int wmt) {
        c.wrap = wrap, c.rmin = rmin, c.rmax = rmax, c.wmt = wmt;
        return c;
    };
    for (float k : {1.0f, 2.0f}) {
        cases.push_back(region(make("sprite, UV, constant level, REGION_CLAMP 8 to 40", Shape::Sprite, Coords::UV, 1,
                                    1, 1, 3, 2, 0, k, 0),
                               2, 8, 40, -1));
        cases.push_back(region(make("sprite, UV, constant level, REGION_REPEAT mask 15 fix 32, T REPEAT",
                                    Shape::Sprite, Coords::UV, 1, 1, 1, 3, 2, 0, k, 0),
                               3, 15, 32, 0));
    }
    // A mask of 0 reads the fix alone, on every level its own column (40 >> level): no source holds
    // such a region, the shader repeats it.
    for (float k : {1.0f, 2.0f})
        cases.push_back(region(make("sprite, UV, constant level, REGION_REPEAT mask 0 fix 40, T REPEAT", Shape::Sprite,
                                    Coords::UV, 1, 1, 1, 3, 2, 0, k, 0),
                               3, 0, 40, 0));
    {
        Case fixed = region(make("triangles, STQ, Q 1 to 4, REGION_REPEAT mask 0 fix 40, T REPEAT", Shape::Strip,
                                 Coords::STQ, 1, 1, 0, 3, 2, 0, 2.0f, 0),
                            3, 0, 40, 0);
        fixed.c[1].q = fixed.c[3].q = 4.0f;
        cases.push_back(fixed);
    }
    // The same with the level from Q, from level 2 on the left to 0 on the right.
    for (u32 mmin : {2u, 5u}) {
        Case clamp = region(make("triangles, STQ, Q 1 to 4, REGION_CLAMP 8 to 40", Shape::Strip, Coords::STQ, 1, 1, 0,
                                 3, mmin, 0, 2.0f, 0),
                            2, 8, 40, -1);
        Case repeat = region(make("triangles, STQ, Q 1 to 4, REGION_REPEAT mask 15 fix 32, T REPEAT", Shape::Strip,
                                  Coords::STQ, 1, 1, 0, 3, mmin, 0, 2.0f, 0),
                             3, 15, 32, 0);
        // Bounds whose ends do not shift alike: 8 to 32 is 4 to 16 at level 1, a texel more than
        // half the region's 25.
        Case uneven = region(make("triangles, STQ, Q 1 to 4, REGION_CLAMP 8 to 32", Shape::Strip, Coords::STQ, 1, 1,
                                  0, 3, mmin, 0, 2.0f, 0),
                             2, 8, 32, -1);
        uneven.hardware_differs =
            "a region source's level l holds the region's width >> l texels: level 1 of 8 to 32 lacks texel 16";
        for (Case* c : {&clamp, &repeat, &uneven}) {
            c->c[1].q = c->c[3].q = 4.0f;
            cases.push_back(*c);
        }
    }
    // The levels MIPTBP2 gives: constant level 4, from level 5 on the left to 3 and from 6 to 4.
    cases.push_back(make("sprite, UV, constant level 4 from MIPTBP2", Shape::Sprite, Coords::UV, 1, 1, 1, 6, 2, 0,
                         4.0f, 0));
    for (float k : {5.0f, 6.0f}) {
        Case deep = make("triangles, STQ, Q 1 to 4, levels K to K - 2", Shape::Strip, Coords::STQ, 1, 1, 0, 6,
                         k == 5.0f ? 2 : 3, 0, k, 0);
        deep.c[1].q = deep.c[3].q = 4.0f;
        cases.push_back(deep);
    }
    return cases;
}

TEST(SwMipmap, LevelsMatchTheModel) {
    Options keep;
    GSConfig.HardwareMipmapping = true;
    for (const Format& f : kFormats)
        for (const Case& c : Cases()) {
            SCOPED_TRACE(testing::Message() << c.name << ", MMIN " << c.mmin << ", K " << c.k << f.name);
            const std::vector<u32> frame = DrawOnSoftwareRenderer(Packets(c, f));
            ASSERT_FALSE(frame.empty());
            EXPECT_EQ(CompareWithModel(c, frame), "");
        }
}

TEST(SwMipmap, TheHardwareRendererOnLavapipeMatchesTheSameModel) {
    Options keep;
    GSConfig.HardwareMipmapping = true;
    GSConfig.UpscaleMultiplier = 1.0f;
    vktest::LogCapture log;
    vktest::ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    // 8-bit textures have their palette applied as each level is read into the cache. Trilinear
    // filtering at 1 takes the GS's filter as it stands, as the automatic default does.
    for (s8 trilinear : {-1, 1})
        for (const Format& f : kFormats)
            for (const Case& c : Cases()) {
                SCOPED_TRACE(testing::Message() << c.name << ", MMIN " << c.mmin << ", K " << c.k << f.name
                                                << ", trilinear " << int{trilinear});
                if (c.hardware_differs)
                    continue;
                GSConfig.TrilinearFiltering = trilinear;
                EXPECT_EQ(CompareWithModel(c, DrawOnHardwareRenderer(Packets(c, f))), "");
            }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

}  // namespace
}  // namespace swtest
