// Fixed-width names used throughout the graphics library.
#pragma once

#include <cstddef>
#include <cstdint>

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using s8 = std::int8_t;
using s16 = std::int16_t;
using s32 = std::int32_t;
using s64 = std::int64_t;
using uptr = std::uintptr_t;
using sptr = std::intptr_t;

// A 128-bit value as GS and VU registers hold it: word 0 is the lowest in memory.
union u128 {
    struct {
        u64 lo;
        u64 hi;
    };
    u64 _u64[2];
    u32 _u32[4];
    u16 _u16[8];
    u8 _u8[16];

    static constexpr u128 From64(u64 low, u64 high = 0) {
        u128 v{};
        v.lo = low;
        v.hi = high;
        return v;
    }
};
static_assert(sizeof(u128) == 16);
