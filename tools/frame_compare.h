// Comparing a picture drawn by the OpenGL renderer with the CPU rasterizer's: exactly, or by the edge
// rule. GL fills by its own rules on primitive edges, so a pixel may differ from the CPU's as long as it
// is within 2 per channel of the CPU pixel or of one of its 8 neighbours, and at most 1 % of the
// picture differs.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace frame_compare {

struct Image {
    const uint8_t* pixels = nullptr;  // RGBA
    uint32_t width = 0, height = 0;
    size_t stride = 0;  // bytes per row
    const uint8_t* at(uint32_t x, uint32_t y) const { return pixels + y * stride + x * 4; }
};

struct Result {
    uint64_t differing = 0;  // pixels that are not exactly the CPU's
    uint64_t outside = 0;    // differing pixels that no neighbour explains
    uint32_t firstX = 0, firstY = 0;  // the first pixel outside the rule, else the first differing one
    bool sizesDiffer = false;
    bool exact() const { return !sizesDiffer && differing == 0; }
    bool withinEdgeRule(uint64_t pixelCount) const {
        return !sizesDiffer && outside == 0 && differing * 100 <= pixelCount;
    }
};

inline bool near(const uint8_t* a, const uint8_t* b) {
    for (int c = 0; c < 4; ++c)
        if (std::abs(int(a[c]) - int(b[c])) > 2) return false;
    return true;
}

// Whether `pixel` is within the rule's bound of `picture`'s pixel at (x, y) or of one of its 8
// neighbours.
inline bool explainedBy(const Image& picture, uint32_t x, uint32_t y, const uint8_t* pixel) {
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int nx = int(x) + dx, ny = int(y) + dy;
            if (nx < 0 || ny < 0 || nx >= int(picture.width) || ny >= int(picture.height)) continue;
            if (near(pixel, picture.at(uint32_t(nx), uint32_t(ny)))) return true;
        }
    return false;
}

// `cpu` is the reference. `alsoExplained(x, y, pixel)`: the caller's own reason to take a differing
// pixel that no neighbour explains as explained all the same.
template <class AlsoExplained>
inline Result compare(const Image& gl, const Image& cpu, AlsoExplained&& alsoExplained) {
    Result r;
    if (gl.width != cpu.width || gl.height != cpu.height) {
        r.sizesDiffer = true;
        return r;
    }
    bool firstOutside = false;
    for (uint32_t y = 0; y < cpu.height; ++y) {
        for (uint32_t x = 0; x < cpu.width; ++x) {
            const uint8_t* g = gl.at(x, y);
            const uint8_t* c = cpu.at(x, y);
            if (g[0] == c[0] && g[1] == c[1] && g[2] == c[2] && g[3] == c[3]) continue;
            if (r.differing++ == 0) {
                r.firstX = x;
                r.firstY = y;
            }
            const bool explained = explainedBy(cpu, x, y, g) || alsoExplained(x, y, g);
            if (!explained && r.outside++ == 0 && !firstOutside) {
                firstOutside = true;
                r.firstX = x;
                r.firstY = y;
            }
        }
    }
    return r;
}

inline Result compare(const Image& gl, const Image& cpu) {
    return compare(gl, cpu, [](uint32_t, uint32_t, const uint8_t*) { return false; });
}

}  // namespace frame_compare
