// Calling native replacements the way a forwarder does: a guest context with arguments in $a0..$t3,
// guest memory from a GuestMachine, the result read back from $v0.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "runtime/ps2_translated.h"
#include "tests/testkit/guest_kit.h"

namespace stubs_test {

// Free guest memory for test data (below the guest heap's usual start and the stack).
constexpr uint32_t kScratchArea = 0x00080000u;
constexpr uint32_t kStackTop = 0x01E00000u;

inline R5900Context makeContext(std::initializer_list<uint64_t> args = {}) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    int reg = 4;
    for (uint64_t value : args) ctx.gpr[reg++].u64[0] = value;
    ctx.gpr[29].u64[0] = kStackTop;
    ctx.gpr[31].u64[0] = 0x00123450u;
    return ctx;
}

inline int64_t v0(const R5900Context& ctx) { return ctx.gpr[2].s64[0]; }

// Runs a replacement with these arguments and returns $v0 (low 64 bits).
inline int64_t call(TranslatedFunction fn, uint8_t* rdram, PS2Runtime* rt, std::initializer_list<uint64_t> args) {
    R5900Context ctx = makeContext(args);
    fn(rdram, &ctx, rt);
    return v0(ctx);
}

inline void putString(uint8_t* rdram, uint32_t address, const std::string& text) {
    std::memcpy(rdram + address, text.c_str(), text.size() + 1);
}

inline std::string getString(const uint8_t* rdram, uint32_t address) {
    return std::string(reinterpret_cast<const char*>(rdram + address));
}

inline uint32_t word(const uint8_t* rdram, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, rdram + address, 4);
    return value;
}

inline void putWord(uint8_t* rdram, uint32_t address, uint32_t value) { std::memcpy(rdram + address, &value, 4); }

inline uint64_t doubleBits(double value) {
    uint64_t bits;
    std::memcpy(&bits, &value, 8);
    return bits;
}

}  // namespace stubs_test
