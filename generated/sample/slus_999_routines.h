// Two leaf routines of SLUS_999.99 (slus_999.S) that the game overrides wrap, in their translated form:
// the look-at routine and the ADX model's num-data routine. Inline here so that the benchmarks can
// measure a wrapper against the routine it wraps; slus_999.cpp lists them in the overlay.
#pragma once

#include "runtime/ps2_guest_kit.h"

// a0 = eye, a1 = target: keeps what it got in the status block for the tests.
inline void look_at_0x1fe2d0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    using namespace guest_kit;
    setGpr32(ctx, t0, 0x00640000u);
    setGpr32(ctx, t0, gpr32(ctx, t0) | 0x2400u);
    const uint32_t words[6][2] = {{0x1FE2D8u, 0}, {0x1FE2E0u, 4}, {0x1FE2E8u, 8},
                                  {0x1FE2F0u, 0}, {0x1FE2F8u, 4}, {0x1FE300u, 8}};
    for (int k = 0; k < 6; ++k) {
        const uint32_t base = gpr32(ctx, k < 3 ? a0 : a1);
        setGpr32(ctx, t1, lw(rdram, ctx, runtime, words[k][0], base + words[k][1]));
        sw(rdram, ctx, runtime, words[k][0] + 4, gpr32(ctx, t0) + 64 + 4 * k, gpr32(ctx, t1));
    }
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x1FE308u, gpr32(ctx, t0) + 24));
    setGpr32(ctx, t1, gpr32(ctx, t1) + 1);
    sw(rdram, ctx, runtime, 0x1FE310u, gpr32(ctx, t0) + 24, gpr32(ctx, t1));
    jrRa(ctx);
}

// a0 = a ring, a1 = 0: its free space, otherwise what it holds.
inline void num_data_0x2613b0(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    using namespace guest_kit;
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x2613B0u, gpr32(ctx, a0) + 8));
    setGpr32(ctx, t1, lw(rdram, ctx, runtime, 0x2613B4u, gpr32(ctx, a0) + 12));
    setGpr32(ctx, v0, gpr32(ctx, t0) - gpr32(ctx, t1));
    if (gpr32(ctx, a1) == 0) {
        setGpr32(ctx, t2, lw(rdram, ctx, runtime, 0x2613C4u, gpr32(ctx, a0) + 4));
        setGpr32(ctx, v0, gpr32(ctx, t2) - gpr32(ctx, v0));
    }
    setGpr32(ctx, t3, 0x00640000u);
    setGpr32(ctx, t4, lw(rdram, ctx, runtime, 0x2613D0u, gpr32(ctx, t3) + 0x2434));
    setGpr32(ctx, t4, gpr32(ctx, t4) + 1);
    sw(rdram, ctx, runtime, 0x2613D8u, gpr32(ctx, t3) + 0x2434, gpr32(ctx, t4));
    jrRa(ctx);
}
