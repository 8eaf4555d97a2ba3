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
    constexpr bool operator==(const GSVector4i& o) const {
        return x == o.x && y == o.y && z == o.z && w == o.w;
    }
};

struct GSVector2i {
    int x, y;
};
