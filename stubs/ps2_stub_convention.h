// How the native replacements of the SDK and the C library (namespace ps2_stubs) read their arguments,
// write their results and reach guest memory. Every replacement has the translated-function form; the
// guest memory base and the runtime may each be null.
//
// Guest pointers: one address rule for every replacement. Main memory (0x00000000-0x3FFFFFFF and the
// kseg0/kseg1 mirrors) wraps every 32 MiB, the scratchpad and its 0xF0000000 mirror map to the host
// scratchpad block, and every other address is unmapped: it has no host location, so a wild pointer
// makes the call fail instead of landing on the guest's first bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "runtime/ps2_float.h"
#include "runtime/ps2_translated.h"

class PS2Runtime;

namespace ps2_stubs {

// ---- Registers ----------------------------------------------------------------------------------

// Argument n counts from $a0 (0) to $t3 (7); addresses and sizes are the low 32 bits.
inline uint32_t argU32(const R5900Context* ctx, int n) { return ps2ArgU32(ctx, n); }
inline int32_t argS32(const R5900Context* ctx, int n) { return ps2ArgS32(ctx, n); }
inline uint64_t argU64(const R5900Context* ctx, int n) { return ctx->gpr[4 + n].u64[0]; }
// The software double ABI: a double travels as its bit pattern in the low 64 bits of a register.
inline double argDouble(const R5900Context* ctx, int n) {
    double value;
    std::memcpy(&value, &ctx->gpr[4 + n].u64[0], 8);
    return value;
}

inline void setReturnS32(R5900Context* ctx, int32_t value) { ps2SetReturnS32(ctx, value); }
// A guest address found inside a string or block: sign-extended like any 32-bit result.
inline void setReturnAddress(R5900Context* ctx, uint32_t address) {
    ps2SetReturnS32(ctx, static_cast<int32_t>(address));
}
// Functions that return their destination hand back the whole of $a0.
inline void setReturnA0(R5900Context* ctx) { ctx->gpr[2] = ctx->gpr[4]; }
// A double result fills the low 64 bits of $v0 only; the upper half keeps what it held.
inline void setReturnDouble(R5900Context* ctx, double value) { std::memcpy(&ctx->gpr[2].u64[0], &value, 8); }
inline void setReturnFloat(R5900Context* ctx, float value) { ctx->fpr[0] = value; }

// ---- Guest memory -------------------------------------------------------------------------------

namespace detail {

constexpr uint32_t kScratchpadBase = 0x70000000u;
constexpr uint32_t kScratchpadSize = 0x4000u;

// The scratchpad offset of an address in the scratchpad window or its 0xF0000000 mirror.
inline bool scratchpadOffset(uint32_t address, uint32_t& offset) {
    if (address - kScratchpadBase < kScratchpadSize) {
        offset = address - kScratchpadBase;
        return true;
    }
    if ((address & 0x80000000u) != 0 && (address & 0x7FFFFFFFu) - kScratchpadBase < kScratchpadSize) {
        offset = (address & 0x7FFFFFFFu) - kScratchpadBase;
        return true;
    }
    return false;
}

inline bool isMainMemoryAddress(uint32_t address) {
    return address <= 0x3FFFFFFFu || (address >= 0x80000000u && address <= 0xBFFFFFFFu);
}

// The scratchpad block (runtime/ps2_memory.h owns it), without pulling the memory model in here.
uint8_t* scratchpadBlock();

}  // namespace detail

// The host location of one guest address, or null (no main-memory base, scratchpad address while no
// scratchpad exists, unmapped address). Inline: the block replacements call it once per chunk.
inline uint8_t* getMemPtr(uint8_t* rdram, uint32_t address) {
    if (rdram == nullptr) return nullptr;
    if (detail::isMainMemoryAddress(address)) return rdram + (address & kPs2MainMemoryMask);
    uint32_t offset;
    if (detail::scratchpadOffset(address, offset)) {
        uint8_t* scratchpad = detail::scratchpadBlock();
        return scratchpad ? scratchpad + offset : nullptr;
    }
    return nullptr;
}

// Bytes that may be touched from the address without leaving its memory (main memory up to its end,
// the scratchpad up to its end); 0 for an unmapped address.
inline uint32_t guestContiguousBytes(uint32_t address) {
    if (detail::isMainMemoryAddress(address)) return kPs2MainMemorySize - (address & kPs2MainMemoryMask);
    uint32_t offset;
    if (detail::scratchpadOffset(address, offset)) return detail::kScratchpadSize - offset;
    return 0;
}

// The whole-range resolver: a host pointer to [address, address + length) when the range lies inside
// the memory the address names, otherwise null (unmapped, no host location, or running past the end of
// main memory or the scratchpad). Length 0 resolves like length 1.
uint8_t* resolveGuestRange(uint8_t* rdram, uint32_t address, uint64_t length);
// A zero-terminated guest string whose terminator lies inside its memory, so host string routines may
// be handed the pointer; null otherwise. `length` receives the string's length.
const char* resolveGuestString(uint8_t* rdram, uint32_t address, std::size_t& length);

// Copies host bytes to the guest range. Refused (false, nothing written) when the range does not
// resolve; the memory model's write path is taken only for a scratchpad range while the scratchpad
// block is missing and when there is no main-memory base.
bool writeGuestBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const void* source, std::size_t length);
// A little-endian word, at any alignment; false and `out` unchanged when it cannot be read. Addresses
// without a host location are read through the memory model.
bool tryReadWordFromGuest(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& out);
// A guest C string of at most maxLength bytes: stops at the terminator, the bound, the end of the
// address's memory or the first byte that cannot be read. Address 0 gives "" without a read.
std::string readPs2CStringBounded(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, std::size_t maxLength);

// Every byte other than tab, line feed, carriage return and 0x20-0x7E becomes '.'.
std::string sanitizeForLog(std::string_view text);
// Sizes above 32 MiB become 32 MiB, with a line for each of the first 16 clamps of one name.
uint32_t sanitizeMemTransferSize(uint32_t size, const char* name);
// Once per caller ($ra): a string function was handed an address beyond the first 32 MiB of its
// segment.
void noteOutsideRam(const char* name, uint32_t address, const R5900Context* ctx);
// Once per caller ($ra): formatted output was cut to 255 characters.
void noteTruncated(const char* name, std::size_t length, const R5900Context* ctx);

// Round-to-nearest for host math and float formatting, which "GameThread" would otherwise run in the
// guest's toward-zero mode (runtime/ps2_float.h).
using NearestRoundingScope = ::Ps2NearestRoundingScope;

}  // namespace ps2_stubs
