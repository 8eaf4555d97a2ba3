// The register state of one vector unit, without its memories: VU1, and VU0 while a VU0 microprogram
// runs. Every executor (the interpreter, the lean driver, native handlers) works on this record
// directly, and the test-vector files store it byte for byte, so its layout, reserved bytes
// included, is a file format: never reorder or pad it differently.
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
    VuQuad vf[32];   // vf0 is (0, 0, 0, 1.0) at every start
    int32_t vi[16];  // 16-bit registers, held sign-extended; vi0 reads as 0
    VuQuad acc;
    float q;
    float p;
    float i;
    uint32_t r;       // random number; the exponent field is always that of 1.0
    uint32_t pc;      // byte address in micro memory, a multiple of 8
    uint32_t mac;     // MAC flag: zero flags w..x in bits 0..3, sign 4..7, underflow 8..11, overflow 12..15
    uint32_t clip;    // 24 bits: four judgements of six bits, the newest in bits 0..5
    uint32_t status;  // 6 current flags and their 6 sticky copies
    uint64_t cycle;   // the unit's cycle count at the end of the last run
    uint8_t ebitPending;  // an E bit ran: the program ends after the next pair
    uint8_t stopPending;  // a D or T stop was requested on a branch: it ends after the delay slot
    uint8_t dBitEnable;   // FBRST lets a D bit stop the program
    uint8_t tBitEnable;   // FBRST lets a T bit stop the program
    uint8_t dBitStop;     // the last run ended on a D bit
    uint8_t tBitStop;     // the last run ended on a T bit
    uint8_t reserved0[2];
    uint32_t top;
    uint32_t itop;
    uint8_t branchPending;  // the target is taken after the delay slot
    uint8_t reserved1[3];
    uint32_t branchTarget;  // byte address, masked to micro memory
    uint32_t branchDelay;   // pairs still to run before the target is taken
    uint8_t reserved2[4];
};
static_assert(sizeof(VU1State) == 664);
static_assert(offsetof(VU1State, acc) == 576 && offsetof(VU1State, pc) == 608 && offsetof(VU1State, status) == 620);
static_assert(offsetof(VU1State, cycle) == 624 && offsetof(VU1State, ebitPending) == 632 &&
              offsetof(VU1State, tBitStop) == 637 && offsetof(VU1State, top) == 640 &&
              offsetof(VU1State, itop) == 644 && offsetof(VU1State, branchPending) == 648 &&
              offsetof(VU1State, branchTarget) == 652 && offsetof(VU1State, branchDelay) == 656);
