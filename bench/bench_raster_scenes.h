// The CPU rasterizer's benchmark scenes on a 640 x 448 PSMCT32 frame at page 0 (depth at page 150,
// textures at page 320, the 8-bit palette at block 0x3200), shared by every benchmark that draws them
// so that the CPU and OpenGL figures come from the same primitives.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "gs/gs_types.h"

namespace bench_scenes {

// The base state for the scenes: each one takes a copy and changes the fields it needs.
// Zero-initialisation leaves the frame at page 0 in format 0. FBW counts units of 64 pixels, so 10
// gives 640, and the scissor bounds are inclusive, hence 639 and 447.
inline GSDrawState frameState() {
    GSDrawState s{};
    s.ctx.frame.FBW = 10;
    s.ctx.SCAX1 = 639, s.ctx.SCAY1 = 447;
    s.ctx.ZBP = 0x96;
    s.ctx.ZPSM = 0x30;
    // Bits 17 and 18 hold ZTST; 1 is ALWAYS, so the depth left in memory cannot reject a pixel.
    s.ctx.TEST = 1ull << 17;
    s.textureWidth = s.textureHeight = 1;
    return s;
}

// The colour is packed with red in the low byte and alpha in the high one: 0xFF0000FF is red 255,
// alpha 255. u and v are texel positions with four fraction bits, so texel 256 is passed as 256 <<
// 4 = 4096.
inline GSBatchVertex vtx(float x, float y, uint32_t rgba, double z = 0, uint16_t u = 0, uint16_t v = 0) {
    GSBatchVertex p{};
    p.x = x, p.y = y, p.z = z, p.q = 1.0f, p.u = u, p.v = v;
    p.r = rgba & 0xFF, p.g = (rgba >> 8) & 0xFF, p.b = (rgba >> 16) & 0xFF, p.a = rgba >> 24;
    return p;
}

// The type is written after the state is copied, so it replaces any PRIM in st and the caller can
// reuse st. The loop does not check capacity: the list must fit in b.vertices.
inline GSPrimitiveBatch prim(const GSDrawState& st, uint8_t type, std::initializer_list<GSBatchVertex> vs) {
    GSPrimitiveBatch b{};
    b.state = st;
    b.state.prim.PRIM = type;
    for (const GSBatchVertex& v : vs) b.vertices[b.vertexCount++] = v;
    return b;
}

struct Scene {
    std::vector<GSPrimitiveBatch> prims;
    // Pixels the scene is credited with, overdraw included; the benchmarks turn it into a rate. A
    // primitive added to a scene must add its own area here too, or the rate is skewed.
    double pixels = 0;
};

inline GSDrawState textured(uint32_t psm, uint32_t tbw, int tw, int th, bool bilinear) {
    GSDrawState s = frameState();
    s.prim.TME = 1, s.prim.FST = 1;
    // TBP0 counts 256-byte blocks, 32 to a page: 0x2800 / 32 = page 320.
    s.ctx.tex0.TBP0 = 0x2800, s.ctx.tex0.TBW = static_cast<uint8_t>(tbw), s.ctx.tex0.PSM = static_cast<uint8_t>(psm);
    s.ctx.tex0.TW = static_cast<uint8_t>(tw), s.ctx.tex0.TH = static_cast<uint8_t>(th);
    // TFX 0 is MODULATE, where a vertex channel of 0x80 means 1.0, so the 0xFF808080 used by the
    // scenes leaves texel colours unchanged.
    s.ctx.tex0.CBP = 0x3200, s.ctx.tex0.TFX = 0;
    // TW and TH are base-2 logarithms: 8 gives 256 texels.
    s.textureWidth = static_cast<uint16_t>(1 << tw), s.textureHeight = static_cast<uint16_t>(1 << th);
    s.linearFilter = bilinear;
    return s;
}

// Matches the name against each branch; an unknown name yields an empty scene with zero pixels and
// no error.
inline Scene makeScene(const std::string& name) {
    Scene sc;
    const float W = 640, H = 448;
    auto fullSprite = [&](const GSDrawState& st, uint32_t colour, uint16_t u1, uint16_t v1) {
        sc.prims.push_back(prim(st, 6, {vtx(0, 0, colour, 0, 0, 0), vtx(W, H, colour, 0, u1, v1)}));
        sc.pixels += W * H;
    };
    if (name == "flat") {
        for (int i = 0; i < 8; ++i) fullSprite(frameState(), 0xFF000000u | i * 0x102030u, 0, 0);
    } else if (name == "gouraud_depth") {
        GSDrawState st = frameState();
        st.prim.IIP = 1;
        // ZTST 2 is GEQUAL, so the stored depth has to be read and compared here, unlike with
        // ALWAYS.
        st.ctx.TEST = 2ull << 17;
        for (int i = 0; i < 8; ++i) {
            sc.prims.push_back(prim(st, 3, {vtx(0, 0, 0xFF0000FF, i), vtx(W, 0, 0xFF00FF00, i), vtx(0, H, 0xFFFF0000, i)}));
            // The second half of the frame, meeting the first along the diagonal from (640, 0) to
            // (0, 448). The shared corners have equal colours, and the pair counts as one frame of
            // pixels.
            sc.prims.push_back(prim(st, 3, {vtx(W, 0, 0xFF00FF00, i), vtx(W, H, 0xFFFFFFFF, i), vtx(0, H, 0xFFFF0000, i)}));
            sc.pixels += W * H;
        }
    } else if (name == "alpha_blend") {
        GSDrawState st = frameState();
        st.prim.ABE = 1;
        // Selects (source - destination) * source alpha / 128 + destination; the sprites' alpha of
        // 0x40 is 64, an even mix.
        st.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6;
        for (int i = 0; i < 8; ++i) fullSprite(st, 0x40000000u | i * 0x203040u, 0, 0);
    } else if (name == "textured_1to1") {
        // 1024 x 512 is the smallest power-of-two size that holds 640 x 448 texels.
        for (int i = 0; i < 4; ++i) fullSprite(textured(0x00, 10, 10, 9, false), 0xFF808080, 640 << 4, 448 << 4);
    } else if (name == "textured_scaled") {
        for (int i = 0; i < 4; ++i) fullSprite(textured(0x00, 4, 8, 8, false), 0xFF808080, 256 << 4, 256 << 4);
    } else if (name == "textured_bilinear") {
        for (int i = 0; i < 4; ++i) fullSprite(textured(0x00, 4, 8, 8, true), 0xFF808080, 256 << 4, 256 << 4);
    } else if (name == "palette8") {
        // Format 0x13 is 8-bit indexed. A scene carries only primitives, so the backend must have
        // loaded the palette beforehand.
        for (int i = 0; i < 4; ++i) fullSprite(textured(0x13, 4, 8, 8, false), 0xFF808080, 256 << 4, 256 << 4);
    } else if (name == "tiny_triangles") {
        // A fixed seed draws the same triangles in each run, which keeps figures comparable.
        std::mt19937 rng(5);
        GSDrawState st = frameState();
        st.prim.IIP = 1;
        for (int i = 0; i < 10000; ++i) {
            // The largest corners are 629 + 6 = 635 and 439 + 6 = 445, so no triangle is clipped
            // and each covers 6 * 6 / 2 = 18 pixels.
            const float x = static_cast<float>(rng() % 630), y = static_cast<float>(rng() % 440);
            sc.prims.push_back(prim(st, 3, {vtx(x, y, rng()), vtx(x + 6, y, rng()), vtx(x, y + 6, rng())}));
            sc.pixels += 18;
        }
    } else if (name == "render_to_texture") {
        GSDrawState target = frameState();
        // FBP counts pages where TBP0 counts blocks; dividing by 32 makes the target the very
        // memory that the sprite below samples. FBW 4 matches the texture's width of 256.
        target.ctx.frame.FBP = 0x2800 / 32;
        target.ctx.frame.FBW = 4;
        target.ctx.SCAX1 = 255, target.ctx.SCAY1 = 255;
        target.prim.IIP = 1;
        for (int i = 0; i < 4; ++i) {
            sc.prims.push_back(prim(target, 3, {vtx(0, 0, 0xFF0000FF), vtx(256, 0, 0xFF00FF00), vtx(0, 256, 0xFFFF0000)}));
            // Must follow the triangle: it samples what was just drawn, so the backend has to see
            // the earlier writes.
            sc.prims.push_back(prim(textured(0x00, 4, 8, 8, true), 6,
                                    {vtx(0, 0, 0xFF808080, 0, 0, 0), vtx(W, H, 0xFF808080, 0, 256 << 4, 256 << 4)}));
            sc.pixels += 256 * 256 / 2 + W * H;
        }
    }
    return sc;
}

// Every scene, in the order the benchmarks list them.
inline const std::vector<std::string>& sceneNames() {
    // These names must match the branches of makeScene.
    static const std::vector<std::string> names = {"flat",          "gouraud_depth",     "alpha_blend",
                                                   "textured_1to1", "textured_scaled",   "textured_bilinear",
                                                   "palette8",      "tiny_triangles",    "render_to_texture"};
    return names;
}

}  // namespace bench_scenes
