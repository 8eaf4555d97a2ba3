// The routines every VU1 program handler shares: its XGKICK, the clip test, the division rule, one lane
// of the MAC flags and the working register view. They run inside vu1hle::run, so the host rounds
// toward zero and reads denormals as zero. Data memory is 1024 quadwords; every quadword address
// wraps to its low 10 bits.
#pragma once

#include <cstdint>
#include <cstring>

#include "vu/vu_state.h"

class PS2Memory;

namespace vu1hle {

inline uint32_t bitsOfFloat(float f) {
    uint32_t b;
    std::memcpy(&b, &f, 4);
    return b;
}
inline float floatOfBits(uint32_t b) {
    float f;
    std::memcpy(&f, &b, 4);
    return f;
}

// Stores the bit pattern into f unchanged.
inline void setBits(float& f, uint32_t bits) { std::memcpy(&f, &bits, 4); }

// Quadwords a GIF packet starting at quadword `address` occupies, by its tags (at most 64 of them).
uint64_t kickQuadwords(const uint8_t* vuData, uint32_t address);
// Sends the GIF packet at quadword `address` on path 1 (nothing when memory is null). A packet that
// runs past the end of data memory is gathered into a per-thread buffer; one whose tags claim more
// than the 1024 quadwords of data memory is corrupt and is not sent.
void kick(PS2Memory* memory, const uint8_t* vuData, uint32_t address);
// The packet bytes kick would send (empty when it would send nothing), for tests.
uint32_t kickPacket(const uint8_t* vuData, uint32_t address, const uint8_t** bytes);

// The six clip bits (+x, -x, +y, -y, +z, -z from bit 0) of (x, y, z) against w, on the bit patterns.
inline uint32_t clipFlags(float x, float y, float z, float w) {
    const uint32_t wb = bitsOfFloat(w);
    const int32_t limit = (wb & 0x7F800000u) == 0 ? 0x007FFFFF : static_cast<int32_t>(wb & 0x7FFFFFFFu);
    uint32_t flags = 0;
    const float lanes[3] = {x, y, z};
    for (int k = 0; k < 3; ++k) {
        const uint32_t b = bitsOfFloat(lanes[k]);
        if (static_cast<int32_t>(b) > limit) {
            flags |= 1u << (2 * k);
        } else if (static_cast<int32_t>(b ^ 0x80000000u) > limit) {
            flags |= 2u << (2 * k);
        }
    }
    return flags;
}

// The VU quotient: a zero (or denormal) divisor gives the largest float signed by the exclusive-or
// of the signs; an underflowing quotient is a signed zero, an overflowing one the signed largest.
inline float vdiv(float a, float b) {
    const uint32_t ab = bitsOfFloat(a), bb = bitsOfFloat(b);
    if ((bb & 0x7F800000u) == 0) return floatOfBits(((ab ^ bb) & 0x80000000u) | 0x7F7FFFFFu);
    const float q = a / b;
    const uint32_t qb = bitsOfFloat(q);
    const uint32_t e = (qb >> 23) & 0xFFu;
    if (e == 0) return floatOfBits(qb & 0x80000000u);
    if (e == 255) return floatOfBits((qb & 0x80000000u) | 0x7F7FFFFFu);
    return q;
}

// MAC flag bits of lane z (2) or w (3) of v: sign, zero (exponent field 0) and overflow (exponent
// field 255); no underflow bit.
inline uint32_t macFlags(const float* v, unsigned lane) {
    const uint32_t b = bitsOfFloat(v[lane]);
    const uint32_t shift = 3 - lane;  // w = bit 0, z = bit 1
    const uint32_t e = (b >> 23) & 0xFFu;
    uint32_t flags = 0;
    if (b & 0x80000000u) flags |= 0x10u << shift;
    if (e == 0) flags |= 0x01u << shift;
    if (e == 255) flags |= 0x1000u << shift;
    return flags;
}

// The working register view of a handler: its copy of the VF registers and data memory.
struct Regs {
    VuQuad* vf;
    uint8_t* data;

    uint8_t* quad(uint32_t address) const { return data + ((address * 16) & 0x3FF0u); }
    // ISW: each selected field (x = 8, y = 4, z = 2, w = 1) of the quadword gets the low 16 bits of
    // value, zero-extended.
    void isw(uint32_t address, uint32_t fields, uint32_t value) const {
        const uint32_t word = value & 0xFFFFu;
        uint8_t* q = quad(address);
        for (int lane = 0; lane < 4; ++lane) {
            if (fields & (8u >> lane)) std::memcpy(q + 4 * lane, &word, 4);
        }
    }
    // SQ: the selected fields of v go to the quadword.
    void sqv(const float* v, uint32_t address, uint32_t fields) const {
        uint8_t* q = quad(address);
        for (int lane = 0; lane < 4; ++lane) {
            if (fields & (8u >> lane)) std::memcpy(q + 4 * lane, v + lane, 4);
        }
    }
};

}  // namespace vu1hle

namespace vu1hle {

// Inner vertex loops of two generated programs of the second game image, written by hand. Both run at
// least once and repeat while VI02, counted down as a 16-bit value per vertex, is not zero; they
// return the cycles they used.
uint32_t vn2SkinLoopA(VU1State& state, Regs& regs);
uint32_t vn2SkinLoopB(VU1State& state, Regs& regs);

}  // namespace vu1hle
