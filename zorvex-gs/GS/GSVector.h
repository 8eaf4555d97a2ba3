// The rectangle type of the GS code: left, top, right, bottom as signed 32-bit values, right and
// bottom exclusive.
#pragma once

#include "common/Types.h"

class alignas(16) GSVector4i {
public:
    union {
        struct {
            int x, y, z, w;
        };
        struct {
            int left, top, right, bottom;
        };
        int v[4];
    };

    constexpr GSVector4i() : x(0), y(0), z(0), w(0) {}
    constexpr GSVector4i(int l, int t, int r, int b) : x(l), y(t), z(r), w(b) {}

    constexpr int width() const { return right - left; }
    constexpr int height() const { return bottom - top; }
    constexpr bool rempty() const { return left >= right || top >= bottom; }
    // The largest centred sub-rectangle of aspect arx:ary; unchanged for a ratio below 1:1 parts.
    constexpr GSVector4i fit(int arx, int ary) const {
        if (arx < 1 || ary < 1)
            return *this;
        GSVector4i r = *this;
        const int w = right - left, h = bottom - top;
        if (w * ary > h * arx) {
            const int nw = h * arx / ary;
            int l = (right + left - nw) >> 1;
            if (l & 1)
                l++;
            r.left = l;
            r.right = l + nw;
        } else {
            const int nh = w * ary / arx;
            int t = (bottom + top - nh) >> 1;
            if (t & 1)
                t++;
            r.top = t;
            r.bottom = t + nh;
        }
        auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
        r.left = clamp(r.left, left, right);
        r.right = clamp(r.right, left, right);
        r.top = clamp(r.top, top, bottom);
        r.bottom = clamp(r.bottom, top, bottom);
        return r;
    }
    // Presets 1 (4:3) and 2 (16:9); any other preset leaves the rectangle.
    constexpr GSVector4i fit(int preset) const {
        constexpr int s_ar[3][2] = {{0, 0}, {4, 3}, {16, 9}};
        if (preset < 1 || preset > 2)
            return *this;
        return fit(s_ar[preset][0], s_ar[preset][1]);
    }

    constexpr bool operator==(const GSVector4i& o) const {
        return x == o.x && y == o.y && z == o.z && w == o.w;
    }
};

struct GSVector2i {
    int x, y;
};

// A pair of the same type: texture sizes (int), scales (float).
template <class T>
struct GSVector2T {
    T x, y;
    constexpr bool operator==(const GSVector2T& o) const { return x == o.x && y == o.y; }
};

// Four floats: normalised source rectangles, destination rectangles in pixels, constants.
struct alignas(16) GSVector4 {
    union {
        struct {
            float x, y, z, w;
        };
        struct {
            float left, top, right, bottom;
        };
        float v[4];
    };

    constexpr GSVector4() : x(0), y(0), z(0), w(0) {}
    constexpr GSVector4(float a, float b, float c, float d) : x(a), y(b), z(c), w(d) {}
    constexpr explicit GSVector4(const GSVector4i& r)
        : x(static_cast<float>(r.x)), y(static_cast<float>(r.y)), z(static_cast<float>(r.z)),
          w(static_cast<float>(r.w)) {}

    constexpr bool operator==(const GSVector4& o) const { return x == o.x && y == o.y && z == o.z && w == o.w; }
};
