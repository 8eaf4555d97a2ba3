// The 32-byte vertex the GS state queues for a draw, and the primitive classes.
#pragma once

#include "common/Types.h"

enum GS_PRIM_CLASS : u32 {
    GS_POINT_CLASS = 0,
    GS_LINE_CLASS = 1,
    GS_TRIANGLE_CLASS = 2,
    GS_SPRITE_CLASS = 3,
    GS_INVALID_CLASS = 7,
};

struct alignas(32) GSVertex {
    float S, T;
    u8 R, G, B, A;
    float Q;
    u16 X, Y;  // 12.4 fixed point
    u32 Z;
    u16 U, V;
    u32 FOG;
};
static_assert(sizeof(GSVertex) == 32);
