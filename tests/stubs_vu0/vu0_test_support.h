// Calling the VU0 library the way a forwarder does: arguments in $a0..$t0 and $f12..$f19, the ninth
// float at the guest stack pointer, vectors and matrices in guest memory of one shared machine.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "runtime/ps2_float.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_translated.h"
#include "tests/testkit/guest_kit.h"

namespace vu0_test {

// Guest addresses of the operand blocks (64 bytes each), the output block and the stack word.
constexpr uint32_t kA = 0x00100000u;
constexpr uint32_t kB = 0x00100040u;
constexpr uint32_t kC = 0x00100080u;
constexpr uint32_t kD = 0x001000C0u;
constexpr uint32_t kOut = 0x00100100u;
constexpr uint32_t kStack = 0x00100200u;

// One machine for the whole test program: the library keeps no state but its trace and warning counts.
inline guest_kit::GuestMachine& machine() {
    static guest_kit::GuestMachine* m = new guest_kit::GuestMachine();
    return *m;
}
inline uint8_t* rdram() { return machine().rdram(); }
inline uint8_t* scratchpad() { return machine().rt()->memory().scratchpad; }

inline void put(uint32_t address, const void* data, size_t bytes) { std::memcpy(rdram() + address, data, bytes); }
inline void get(uint32_t address, void* data, size_t bytes) { std::memcpy(data, rdram() + address, bytes); }
inline void putFloats(uint32_t address, std::initializer_list<float> values) {
    uint32_t at = address;
    for (float v : values) {
        put(at, &v, 4);
        at += 4;
    }
}
inline float floatAt(uint32_t address) {
    float v;
    get(address, &v, 4);
    return v;
}
inline uint32_t wordAt(uint32_t address) {
    uint32_t v;
    get(address, &v, 4);
    return v;
}

inline uint32_t bits(float f) { return std::bit_cast<uint32_t>(f); }
inline float fromBits(uint32_t b) { return std::bit_cast<float>(b); }

// A context with $a0.. from `args`, $f12.. from `floats`, sp at kStack and $v0 full of ones, so that a
// function that forgets to write it is seen.
inline R5900Context context(std::initializer_list<uint64_t> args, std::initializer_list<float> floats = {}) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    int reg = 4;
    for (uint64_t v : args) ctx.gpr[reg++].u64[0] = v;
    int f = 12;
    for (float v : floats) ctx.fpr[f++] = v;
    ctx.gpr[29].u64[0] = kStack;
    ctx.gpr[2].u64[0] = ~uint64_t{0};
    ctx.gpr[2].u64[1] = ~uint64_t{0};
    ctx.fpr[0] = fromBits(0x7F800001u);
    return ctx;
}

// Calls with the guest's truncating rounding; returns the low word of $v0 and checks that the upper
// 96 bits came back clear.
inline uint32_t call(TranslatedFunction fn, R5900Context& ctx, uint8_t* memory = nullptr) {
    {
        Ps2GuestRoundingScope towardZero;
        fn(memory ? memory : rdram(), &ctx, machine().rt());
    }
    if (ctx.gpr[2].u32[1] != 0 || ctx.gpr[2].u64[1] != 0) return 0xBAD0BAD0u;
    return ctx.gpr[2].u32[0];
}
inline uint32_t call(TranslatedFunction fn, std::initializer_list<uint64_t> args, std::initializer_list<float> floats = {}) {
    R5900Context ctx = context(args, floats);
    return call(fn, ctx);
}

// Same value, NaNs equal whatever their payload (the host picks one of its operands' NaNs, and which
// one depends on how the compiler ordered the operands).
inline bool sameFloat(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return bits(a) == bits(b);
}

}  // namespace vu0_test
