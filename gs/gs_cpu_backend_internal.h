// Shared between the CPU rasterizer's source files: the draw statistics and the capture switch.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "gs/gs_types.h"

namespace gs_cpu_detail {
struct DrawStats {
    bool enabled = false;
    std::atomic<uint32_t> primitives[512];
    std::atomic<uint32_t> pixels[512];
    std::atomic<uint32_t> scissorRejects{0}, alphaRejects{0}, depthRejects{0};
};
// Created at first use; `enabled` follows KIVO_TRACE_GS_STATS.
DrawStats& drawStats();
// True while a primitive capture file is set.
bool captureActive();

// The texture function of TEX0's TFX and TCC on a vertex colour (r, g, b, a) and a texel colour, as
// R | G << 8 | B << 16 | A << 24. Inline: the span paths call it per pixel.
[[gnu::always_inline]] inline uint32_t combineTexture(const GSTex0Reg& tex0, uint32_t r, uint32_t g, uint32_t b,
                                                      uint32_t a, uint32_t texel) {
    const uint32_t tr = texel & 0xFF, tg = (texel >> 8) & 0xFF, tb = (texel >> 16) & 0xFF, ta = texel >> 24;
    auto mod = [](uint32_t t, uint32_t c) { return std::min((t * c) >> 7, 255u); };
    uint32_t outR, outG, outB, outA;
    switch (tex0.TFX & 3) {
        case 0:
            outR = mod(tr, r), outG = mod(tg, g), outB = mod(tb, b);
            outA = tex0.TCC ? mod(ta, a) : a;
            break;
        case 1:
            outR = tr, outG = tg, outB = tb;
            outA = tex0.TCC ? ta : a;
            break;
        case 2:
            outR = std::min(mod(tr, r) + a, 255u), outG = std::min(mod(tg, g) + a, 255u),
            outB = std::min(mod(tb, b) + a, 255u);
            outA = tex0.TCC ? std::min<uint32_t>(ta + a, 255u) : a;
            break;
        default:
            outR = std::min(mod(tr, r) + a, 255u), outG = std::min(mod(tg, g) + a, 255u),
            outB = std::min(mod(tb, b) + a, 255u);
            outA = tex0.TCC ? ta : a;
            break;
    }
    return outR | outG << 8 | outB << 16 | outA << 24;
}

// The alpha test's comparison ATST of a pixel's alpha with AREF.
inline bool alphaTestPasses(uint32_t atst, uint32_t a, uint32_t aref) {
    switch (atst & 7) {
        case 0: return false;
        case 1: return true;
        case 2: return a < aref;
        case 3: return a <= aref;
        case 4: return a == aref;
        case 5: return a >= aref;
        case 6: return a > aref;
        default: return a != aref;
    }
}

// The texel that holds coordinate c: the integer part by floor, so that a coordinate just left of 0
// lies in texel -1 and wraps to the far side.
inline int texelFloor(float c) {
    const int i = static_cast<int>(c);
    // Unsigned, so that the out-of-range result of a huge coordinate steps down without overflow.
    return static_cast<float>(i) > c ? static_cast<int>(static_cast<uint32_t>(i) - 1u) : i;
}

// The largest depth a depth-buffer format holds: a greater Z is tested and stored as this value.
inline uint32_t depthMax(uint32_t zpsm) {
    switch (zpsm & 0xF) {
        case 0x1: return 0xFFFFFFu;
        case 0x2:
        case 0xA: return 0xFFFFu;
        default: return 0xFFFFFFFFu;
    }
}

// A texel coordinate under a wrap mode (WMS or WMT): repeat, clamp, region clamp, region repeat.
inline int wrapCoordinate(int c, uint32_t mode, int size, int minV, int maxV) {
    switch (mode & 3) {
        case 0: return c & (size - 1);
        case 1: return c < 0 ? 0 : std::min(c, size - 1);
        case 2: return std::min(std::max(c, minV), maxV);
        default: return (c & minV) | maxV;
    }
}

}  // namespace gs_cpu_detail
