// The pixels of a GS point or line as the CPU rasterizer draws them, with the colour, depth and fog
// each one gets. The OpenGL renderer draws points and lines as these same pixels: GL's own rules pick
// other pixels for a line (its diamond-exit rule drops the far end, and ends on pixel corners go
// either way) and interpolate along it by another parameter.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "gs/gs_types.h"

namespace gs_lines {

// A vertex position less XYOFFSET, sixteenths included, floored to its pixel.
inline int offsetPixel(float position, uint16_t offset) {
    return static_cast<int>(std::floor(static_cast<double>(position) - offset / 16.0));
}

// An interpolated colour or fog value, truncated into 0..255.
inline uint8_t clampChannel(float v) {
    if (!(v > 0.0f)) return 0;
    if (v >= 255.0f) return 255;
    return static_cast<uint8_t>(static_cast<int>(v));
}

struct Pixel {
    int x, y;
    float t;  // 0 at the first end, 1 at the last
    uint8_t r, g, b, a, fog;
    double z;  // truncated, not yet limited to the depth format
};

// Calls `pixel(const Pixel&)` for every pixel of the line from v0 to v1, both ends included, in
// order from v0: a Bresenham walk between the ends' pixels. Colour is interpolated under IIP, else
// v1's; depth and fog always.
template <typename F>
void forEachPixel(const GSDrawState& st, const GSBatchVertex& v0, const GSBatchVertex& v1, F&& pixel) {
    const int x0 = offsetPixel(v0.x, st.ctx.OFX), y0 = offsetPixel(v0.y, st.ctx.OFY);
    const int x1 = offsetPixel(v1.x, st.ctx.OFX), y1 = offsetPixel(v1.y, st.ctx.OFY);
    const int dx = std::abs(x1 - x0), dy = std::abs(y1 - y0);
    const int steps = dx > dy ? dx : dy;
    const float n = steps ? static_cast<float>(steps) : 1.0f;
    const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
    int err = dx - dy;
    Pixel p{x0, y0, 0.0f, v1.r, v1.g, v1.b, v1.a, 0, 0.0};
    for (int i = 0;; ++i) {
        p.t = static_cast<float>(i) / n;
        if (st.prim.IIP) {
            p.r = clampChannel(v0.r + (v1.r - v0.r) * p.t);
            p.g = clampChannel(v0.g + (v1.g - v0.g) * p.t);
            p.b = clampChannel(v0.b + (v1.b - v0.b) * p.t);
            p.a = clampChannel(v0.a + (v1.a - v0.a) * p.t);
        }
        p.z = std::trunc((v1.z - v0.z) * p.t + v0.z);
        p.fog = clampChannel(v0.fog + (v1.fog - v0.fog) * p.t);
        pixel(p);
        if (p.x == x1 && p.y == y1) break;
        if (i > steps) break;  // never spins past the far end
        const int e2 = 2 * err;
        if (e2 >= -dy) {
            err -= dy;
            p.x += sx;
        }
        if (e2 <= dx) {
            err += dx;
            p.y += sy;
        }
    }
}

}  // namespace gs_lines
