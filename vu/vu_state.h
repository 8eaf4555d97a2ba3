// The register state of one vector unit, without its memories: VU1, and VU0 while a VU0 microprogram
// runs. Only the registers that loading VU0's macro-mode state touches are here so far; the executors add
// the cycle count, the stop and branch records and TOP as they need them, keeping the order below, which
// is the order of the record the test-vector files store.
#pragma once

#include <cstddef>
#include <cstdint>

// One vector register. Deliberately not Ps2Quad: that one is 16-byte aligned, which would pad the record
// and move its fields away from the layout the vector files fix.
union VuQuad {
    float f32[4];
    uint32_t u32[4];
    int32_t s32[4];
};
static_assert(sizeof(VuQuad) == 16 && alignof(VuQuad) == 4);

struct VU1State {
    VuQuad vf[32];  // vf0 is (0, 0, 0, 1.0) at every start
    int32_t vi[16];  // 16-bit registers, held sign-extended; vi0 reads as 0
    VuQuad acc;
    float q;
    float p;
    float i;
    uint32_t r;       // random number; the exponent field is always that of 1.0
    uint32_t pc;      // byte address in micro memory
    uint32_t mac;     // MAC flag: zero flags w..x in bits 0..3, sign flags in bits 4..7
    uint32_t clip;    // 24 bits: four judgements of six bits, the newest in bits 0..5
    uint32_t status;  // 6 current flags and their 6 sticky copies
    uint8_t dBitEnable;  // FBRST lets a D bit stop the program
    uint8_t tBitEnable;  // FBRST lets a T bit stop the program
    uint32_t itop;
};
static_assert(offsetof(VU1State, acc) == 576 && offsetof(VU1State, pc) == 608 && offsetof(VU1State, status) == 620);
