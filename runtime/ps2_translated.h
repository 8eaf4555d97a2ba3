// The contract between the translated guest code and the runtime: the register record, the function
// type and the inline memory helpers every translation unit of generated code uses. Generated code,
// native replacements and kernel call handlers all include this header; it must stay free of the rest
// of the runtime so that the unity translation units of the game compile quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

class PS2Runtime;

// One 128-bit guest quantity (a general register, a VU0 vector, a quadword of memory). Lane 0 lies in
// the lowest bytes, as on the little-endian console.
union alignas(16) Ps2Quad {
    __m128i m;
    uint8_t u8[16];
    uint16_t u16[8];
    uint32_t u32[4];
    uint64_t u64[2];
    int32_t s32[4];
    int64_t s64[2];
    float f32[4];
};
static_assert(sizeof(Ps2Quad) == 16);

struct R5900Context {
    Ps2Quad gpr[32];
    uint32_t pc;
    uint64_t hi, lo;
    uint64_t hi1, lo1;
    uint32_t sa;

    // VU0 macro-mode state.
    Ps2Quad vf[32];
    uint16_t vi[16];
    float q;
    float p;
    float i;
    float r[4];
    Ps2Quad acc;
    uint16_t vuStatus;
    uint32_t vuMac;
    uint32_t vuClip;
    uint32_t vpuStat;
    uint32_t fbrst;
    uint32_t vuPc;
    uint32_t vuItop;
    uint32_t vuCmsar0;
    uint32_t vuCmsar1;

    // Coprocessor 0, in the R5900's register order.
    uint32_t index, random, entryLo0, entryLo1, context, pageMask, wired, badVAddr, count, entryHi, compare,
        status, cause, epc, prid, config, badPAddr, debug, perf, tagLo, tagHi, errorEpc;

    uint32_t llBit;
    uint32_t llAddress;
    uint8_t inDelaySlot;
    uint32_t branchPc;

    float fpr[32];
    float fpuAcc;
    uint32_t fcr31;
};

// Every translated function, native replacement and kernel call handler has this form; on return the
// context's pc names where guest execution continues.
using TranslatedFunction = void (*)(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// The state of every context the scheduler makes for a guest thread or an invocation.
inline void ps2ResetContextDefault(R5900Context& ctx) {
    std::memset(static_cast<void*>(&ctx), 0, sizeof(ctx));
    ctx.q = 1.0f;
    ctx.random = 47;
    ctx.status = 0x00010001u;
    ctx.prid = 0x00002E20u;
    ctx.vf[0].f32[3] = 1.0f;
}

// The runtime's main context additionally starts with R = 1.0 in every lane.
inline void ps2ResetContextMain(R5900Context& ctx) {
    ps2ResetContextDefault(ctx);
    for (float& lane : ctx.r) lane = 1.0f;
}

constexpr uint32_t kPs2MainMemorySize = 0x2000000u;
constexpr uint32_t kPs2MainMemoryMask = 0x1FFFFFFu;

// The physical ranges that must reach the runtime's slow path. The VU window covers all four VU
// memories (0x11000000-0x1100FFFF), the same map the memory model serves; the gaps between them read 0
// there, which the fast path could not reproduce.
static inline bool Ps2IsPhysicalSpecialAddress(uint32_t p) {
    return (p >= 0x1FC00000u && p <= 0x1FFFFFFFu) || (p >= 0x70000000u && p <= 0x70003FFFu) ||
           (p >= 0x10000000u && p <= 0x1000FFFFu) || (p >= 0x12000000u && p <= 0x12001FFFu) ||
           (p >= 0x11000000u && p <= 0x1100FFFFu);
}

static inline bool Ps2IsSpecialAddress(uint32_t a) {
    if (a >= 0xC0000000u) return true;  // kseg2/kseg3: through the TLB
    if (a >= 0x80000000u) return Ps2IsPhysicalSpecialAddress(a & 0x1FFFFFFFu);
    return Ps2IsPhysicalSpecialAddress(a);
}

static inline uint16_t Ps2FastRead16(const uint8_t* memory, uint32_t address) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o == kPs2MainMemoryMask) return static_cast<uint16_t>(memory[o] | (memory[0] << 8));
    uint16_t v;
    std::memcpy(&v, memory + o, 2);
    return v;
}

static inline uint32_t Ps2FastRead32(const uint8_t* memory, uint32_t address) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o <= 0x1FFFFFCu) {
        uint32_t v;
        std::memcpy(&v, memory + o, 4);
        return v;
    }
    uint32_t v = 0;
    for (uint32_t k = 0; k < 4; ++k) v |= static_cast<uint32_t>(memory[(o + k) & kPs2MainMemoryMask]) << (8 * k);
    return v;
}

static inline uint64_t Ps2FastRead64(const uint8_t* memory, uint32_t address) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o <= 0x1FFFFF8u) {
        uint64_t v;
        std::memcpy(&v, memory + o, 8);
        return v;
    }
    uint64_t v = 0;
    for (uint32_t k = 0; k < 8; ++k) v |= static_cast<uint64_t>(memory[(o + k) & kPs2MainMemoryMask]) << (8 * k);
    return v;
}

static inline __m128i Ps2FastRead128(const uint8_t* memory, uint32_t address) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(memory + (address & 0x1FFFFF0u)));
}

static inline void Ps2FastWrite16(uint8_t* memory, uint32_t address, uint16_t value) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o == kPs2MainMemoryMask) {
        memory[o] = static_cast<uint8_t>(value);
        memory[0] = static_cast<uint8_t>(value >> 8);
        return;
    }
    std::memcpy(memory + o, &value, 2);
}

static inline void Ps2FastWrite32(uint8_t* memory, uint32_t address, uint32_t value) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o <= 0x1FFFFFCu) {
        std::memcpy(memory + o, &value, 4);
        return;
    }
    for (uint32_t k = 0; k < 4; ++k) memory[(o + k) & kPs2MainMemoryMask] = static_cast<uint8_t>(value >> (8 * k));
}

static inline void Ps2FastWrite64(uint8_t* memory, uint32_t address, uint64_t value) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o <= 0x1FFFFF8u) {
        std::memcpy(memory + o, &value, 8);
        return;
    }
    for (uint32_t k = 0; k < 8; ++k) memory[(o + k) & kPs2MainMemoryMask] = static_cast<uint8_t>(value >> (8 * k));
}

// Callers pass 16-byte-aligned addresses (LQ/SQ mask the low bits), so there is nothing to wrap.
static inline void Ps2FastWrite128(uint8_t* memory, uint32_t address, __m128i value) {
    std::memcpy(memory + (address & kPs2MainMemoryMask), &value, 16);
}

static inline void Ps2SetGprLow64(R5900Context* ctx, int reg, __m128i value) {
    if (reg == 0) return;
    std::memcpy(&ctx->gpr[reg].u64[0], &value, 8);
}

// Small typed accessors for the glue between registers and native code: argument N as type T,
// result as type T. Kernel calls and replacements use these rather than poking lanes by hand.
static inline uint32_t ps2ArgU32(const R5900Context* ctx, int n) { return ctx->gpr[4 + n].u32[0]; }
static inline int32_t ps2ArgS32(const R5900Context* ctx, int n) { return ctx->gpr[4 + n].s32[0]; }
static inline void ps2SetGprS64(R5900Context* ctx, int reg, int64_t value) {
    if (reg == 0) return;
    ctx->gpr[reg].s64[0] = value;
}
// A 32-bit result goes into v0 as a whole register: sign-extended to 64 bits, upper half cleared.
static inline void ps2SetReturnS32(R5900Context* ctx, int32_t value) {
    ctx->gpr[2].s64[0] = value;
    ctx->gpr[2].u64[1] = 0;
}

// The out-of-line form of a whole guest access, one small function per width: the special-address
// test, then the fast path or, with pc stored, the runtime's slow path. Generated code should call these
// rather than inline the test and the fast helpers: in units of the game's size GCC stops inlining at its
// unit-growth limit anyway, and on such units this form compiles in about half the CPU time and runs
// faster (tools/bench_generated_forms.sh measures both forms).
uint8_t ps2GuestLoad8(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address);
uint16_t ps2GuestLoad16(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address);
uint32_t ps2GuestLoad32(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address);
uint64_t ps2GuestLoad64(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address);
void ps2GuestStore8(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address,
                    uint8_t value);
void ps2GuestStore16(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address,
                     uint16_t value);
void ps2GuestStore32(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address,
                     uint32_t value);
void ps2GuestStore64(uint8_t* memory, R5900Context* ctx, PS2Runtime* runtime, uint32_t pc, uint32_t address,
                     uint64_t value);
