// The contract between the translated guest code and the runtime: the register record, the function
// type and the inline memory helpers every translation unit of generated code uses. Generated code,
// native replacements and kernel call handlers all include this header; it must stay free of the rest
// of the runtime so that the unity translation units of the game compile quickly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <emmintrin.h>

#include "runtime/ee_cycle_state.h"
#include "runtime/ps2_dispatch_state.h"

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

// The address classes by their top four bits that can hold a special address: 0x1 (devices and the
// BIOS ROM), 0x7 (the scratchpad), 0x9 and 0xB (the kseg0 and kseg1 images of 0x1) and 0xC-0xF
// (mapped through the TLB). Every address of the other classes (main memory, its kuseg mirrors and
// its kseg0/kseg1 images) is plain memory.
constexpr uint32_t kPs2MaybeSpecialClasses = 0xFA82u;

// The same classes a word each, so the test is a load and a test of it that fuses with its branch. A
// bit test of the constant (bt) or a compare of a byte in memory with zero (cmpb) is as short in
// instructions but neither fuses with the branch, and on the hosts we measured either costs a third
// more per access; the 64-byte table stays in the first-level cache.
struct Ps2AddressClassTable {
    uint32_t maybeSpecial[16];
};
constexpr Ps2AddressClassTable ps2MakeAddressClassTable() {
    Ps2AddressClassTable t{};
    for (uint32_t c = 0; c < 16; ++c) t.maybeSpecial[c] = (kPs2MaybeSpecialClasses >> c) & 1u;
    return t;
}
alignas(64) static constexpr Ps2AddressClassTable kPs2AddressClassTable = ps2MakeAddressClassTable();

// False: plain main memory for certain. The branch on it depends on the class alone, so accesses
// spread over kuseg, kseg0 and kseg1 predict as well as those of one segment.
static inline bool Ps2MayBeSpecialAddress(uint32_t a) { return kPs2AddressClassTable.maybeSpecial[a >> 28] != 0; }

// Bits 28 and 30 are clear in every address of the classes games address main memory through most
// (0x0 kuseg, 0x2 its uncached mirror, 0x8 kseg0, 0xA kseg1), and one of them is set in every address
// of a class that can hold a special address (checked below). Testing them is one test that fuses with
// its branch and needs no copy of the address, where the class table costs a copy, a shift and a load
// before its test: on the hosts we measured the inline form's cost over a plain load fell by about
// half on those classes. The plain classes the bits let through, 0x3 to 0x6 (the uncached-accelerated
// mirror and the unused mirrors above it), are one range and pay a second compare and two taken
// branches, about twice what the table cost them. The out-of-line accesses keep the table, which costs
// every class the same, since there the call costs more than either test.
constexpr uint32_t kPs2SpecialClassBits = 0x50000000u;
constexpr bool ps2SpecialClassBitsCoverEverySpecialClass() {
    for (uint32_t c = 0; c < 16; ++c) {
        const bool special = ((kPs2MaybeSpecialClasses >> c) & 1u) != 0;
        const bool bitsSet = ((c << 28) & kPs2SpecialClassBits) != 0;
        const bool plainRange = c >= 0x3u && c <= 0x6u;
        if (special != (bitsSet && !plainRange)) return false;
    }
    return true;
}
static_assert(ps2SpecialClassBitsCoverEverySpecialClass());

// Main memory, the common case, is told before any range is compared; the ranges are compared only
// inside the classes that hold special addresses.
static inline bool Ps2IsSpecialAddress(uint32_t a) {
    if ((a & kPs2SpecialClassBits) == 0) [[likely]] return false;
    if (a - 0x30000000u < 0x40000000u) return false;  // the plain classes 0x3 to 0x6
    if (a >= 0xC0000000u) return true;  // kseg2/kseg3: through the TLB
    if (a >= 0x80000000u) return Ps2IsPhysicalSpecialAddress(a & 0x1FFFFFFFu);
    return Ps2IsPhysicalSpecialAddress(a);
}

// The accesses that run past the end of main memory wrap to its start byte by byte. They live out of
// line, so that the common case is a compare, a branch that is never taken and a load or store with the
// offset folded into its address, with no registers held for the rare path around it.
[[gnu::cold, gnu::noinline]] static inline uint64_t ps2ReadWrapped(const uint8_t* memory, uint32_t o, uint32_t bytes) {
    uint64_t v = 0;
    for (uint32_t k = 0; k < bytes; ++k) v |= static_cast<uint64_t>(memory[(o + k) & kPs2MainMemoryMask]) << (8 * k);
    return v;
}
[[gnu::cold, gnu::noinline]] static inline void ps2WriteWrapped(uint8_t* memory, uint32_t o, uint32_t bytes, uint64_t value) {
    for (uint32_t k = 0; k < bytes; ++k) memory[(o + k) & kPs2MainMemoryMask] = static_cast<uint8_t>(value >> (8 * k));
}

static inline uint16_t Ps2FastRead16(const uint8_t* memory, uint32_t address) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o > 0x1FFFFFEu) [[unlikely]] return static_cast<uint16_t>(ps2ReadWrapped(memory, o, 2));
    uint16_t v;
    std::memcpy(&v, memory + o, 2);
    return v;
}

static inline uint32_t Ps2FastRead32(const uint8_t* memory, uint32_t address) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o > 0x1FFFFFCu) [[unlikely]] return static_cast<uint32_t>(ps2ReadWrapped(memory, o, 4));
    uint32_t v;
    std::memcpy(&v, memory + o, 4);
    return v;
}

static inline uint64_t Ps2FastRead64(const uint8_t* memory, uint32_t address) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o > 0x1FFFFF8u) [[unlikely]] return ps2ReadWrapped(memory, o, 8);
    uint64_t v;
    std::memcpy(&v, memory + o, 8);
    return v;
}

static inline __m128i Ps2FastRead128(const uint8_t* memory, uint32_t address) {
    return _mm_load_si128(reinterpret_cast<const __m128i*>(memory + (address & 0x1FFFFF0u)));
}

static inline void Ps2FastWrite16(uint8_t* memory, uint32_t address, uint16_t value) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o > 0x1FFFFFEu) [[unlikely]] return ps2WriteWrapped(memory, o, 2, value);
    std::memcpy(memory + o, &value, 2);
}

static inline void Ps2FastWrite32(uint8_t* memory, uint32_t address, uint32_t value) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o > 0x1FFFFFCu) [[unlikely]] return ps2WriteWrapped(memory, o, 4, value);
    std::memcpy(memory + o, &value, 4);
}

static inline void Ps2FastWrite64(uint8_t* memory, uint32_t address, uint64_t value) {
    const uint32_t o = address & kPs2MainMemoryMask;
    if (o > 0x1FFFFF8u) [[unlikely]] return ps2WriteWrapped(memory, o, 8, value);
    std::memcpy(memory + o, &value, 8);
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

// ---- Function table and overlays ------------------------------------------------------------------

// Translated main-executable table: one slot per guest instruction word of the fixed range.
constexpr uint32_t g_rekiltiledFunctionTableBase = 0x100008u;
constexpr uint32_t g_rekiltiledFunctionTableEnd = 0x1813BCu;
constexpr uint32_t g_rekiltiledFunctionTableSlotCount =
    (g_rekiltiledFunctionTableEnd - g_rekiltiledFunctionTableBase) / 4u;
extern TranslatedFunction g_rekiltiledFunctionTable[g_rekiltiledFunctionTableSlotCount];

struct PS2FunctionTableEntry {
    uint32_t slot;
    TranslatedFunction function;
};
// Fills the main table from a generated list; run by the generated static initialiser.
void ps2FillFunctionTable(const PS2FunctionTableEntry* entries, std::size_t count);
// How many generated entries named a slot outside the table and were left out (start-up reports it).
uint64_t ps2DroppedFunctionTableEntries();

struct PS2OverlayFunction {
    uint32_t address;
    TranslatedFunction function;
};

struct PS2OverlayDescriptor {
    const char* name;
    uint32_t loadAddress;
    const uint8_t* signature;
    uint32_t signatureSize;
    const PS2OverlayFunction* functions;
    uint32_t functionCount;
};

void ps2RegisterOverlay(const PS2OverlayDescriptor& descriptor);

// ---- What generated code calls of the runtime -----------------------------------------------------

// Guest exception codes, the MIPS Cause.ExcCode values.
enum PS2Exception : uint32_t {
    EXCEPTION_TLB_REFILL_LOAD = 2,
    EXCEPTION_ADDRESS_ERROR_LOAD = 4,
    EXCEPTION_ADDRESS_ERROR_STORE = 5,
    EXCEPTION_BREAKPOINT = 9,
    EXCEPTION_RESERVED_INSTRUCTION = 10,
    EXCEPTION_INTEGER_OVERFLOW = 12,
    EXCEPTION_TRAP = 13,
};

// PS2Runtime::GuestBranchKind; generated code never passes Return.
enum class PS2GuestBranchKind : uint32_t {
    DirectJump = 0,
    DirectCall = 1,
    IndirectJump = 2,
    IndirectCall = 3,
    Return = 4,
};

// The runtime's operations for translated code in a form that needs no definition of PS2Runtime: each
// is the PS2Runtime member of the same name (ps2HandleSyscall is PS2Runtime::handleSyscall), with the
// translated function's three arguments first. Generated code includes this header and
// stubs/ps2_stubs.h and nothing of the rest of the runtime, so a unit parses a few thousand lines of
// headers instead of the whole runtime's.
//
// The direct call and the loop checkpoint keep their inline halves here. They read the runtime's cycle
// state through ps2RuntimeCycleState, which is declared const and noexcept: the pointer is fixed while
// translated code runs on a runtime (its scheduler sets it once), so the compiler fetches it once per
// host function, ahead of its loops, and not once per call or loop turn (without noexcept GCC keeps
// the call in the loop).
EeCycleState* ps2RuntimeCycleState(PS2Runtime* runtime) noexcept __attribute__((const));
bool ps2DispatchDirectCallSlow(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, TranslatedFunction fn,
                               uint32_t target, uint32_t callAddress, uint32_t returnAddress, bool fromOverlay);
bool ps2DispatchAfterCallSlow(R5900Context* ctx, PS2Runtime* runtime, uint32_t target, uint32_t returnAddress,
                              uint64_t unwinds0);
bool ps2EeCheckpointDueSlow(PS2Runtime* runtime);

// The common JAL: a trusted binding, nothing due, and a callee that returns to the caller. Everything
// else is out of line. The checks are the full dispatcher's, in its order: binding, pc, the
// checkpoint with a cost of 8, the history record, the call, the after-call rules. The whole form is
// inlined into the caller: its arguments are constants there, which turns the binding tests into a
// few compares with immediates and the callee into a direct call. That costs about 150 bytes a call
// site over keeping only the binding tests inline, but any out-of-line rest adds a call level, which
// costs about as much again as the plain indirect call itself.
[[gnu::always_inline]] inline bool ps2DispatchDirectCallWith(EeCycleState* s, uint8_t* rdram, R5900Context* ctx,
                                                             PS2Runtime* runtime, TranslatedFunction fn,
                                                             uint32_t target, uint32_t callAddress,
                                                             uint32_t returnAddress, bool fromOverlay) {
    // Set ahead of the binding tests: the caller has just stored the same value, so the two stores
    // become one, and the out-of-line half sets it again.
    ctx->pc = target;
    // One branch per test, each predicted not taken: a compare fused with its jump costs less than
    // folding every test's flag into one.
    if (fn == nullptr || s == nullptr || ps2AddressMaybeReplaced(target) ||
        (!fromOverlay && ps2InOverlayWindow(target)) || ps2DirectCallLeavesInline()) [[unlikely]] {
        return ps2DispatchDirectCallSlow(rdram, ctx, runtime, fn, target, callAddress, returnAddress, fromOverlay);
    }
    s->charge(EeCycleState::kDispatchCycles);
    if (s->needsSlowCheckEither()) [[unlikely]] {
        if (ps2EeCheckpointDueSlow(runtime)) return false;
    }
    ps2RecordDispatch(target);
    const uint64_t unwinds0 = g_guestUnwinds;
    fn(rdram, ctx, runtime);
    // Returning to the caller with no stop pending completes the call whatever else held; 0 is never
    // a completed call.
    if (ctx->pc == returnAddress && returnAddress != 0 && !s->stopRequested()) [[likely]] return true;
    return ps2DispatchAfterCallSlow(ctx, runtime, target, returnAddress, unwinds0);
}

// Every loop back-edge passes 32. True: return to the scheduler.
inline bool ps2EeCheckpointDueWith(EeCycleState& s, PS2Runtime* runtime, uint32_t cycles) {
    s.charge(cycles ? cycles : 1u);
    if (!s.needsSlowCheck()) [[likely]] return false;
    return ps2EeCheckpointDueSlow(runtime);
}

// JAL to a known translated function. True: the call completed and pc holds the return address.
// False: return from the host function at once; the scheduler re-enters at pc.
[[gnu::always_inline]] inline bool ps2DispatchDirectCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime,
                                                         TranslatedFunction fn, uint32_t target, uint32_t callAddress,
                                                         uint32_t returnAddress, bool fromOverlay) {
    return ps2DispatchDirectCallWith(ps2RuntimeCycleState(runtime), rdram, ctx, runtime, fn, target, callAddress,
                                     returnAddress, fromOverlay);
}
inline bool ps2EeCheckpointDue(PS2Runtime* runtime, uint32_t cycles) {
    return ps2EeCheckpointDueWith(*ps2RuntimeCycleState(runtime), runtime, cycles);
}

bool ps2DispatchGuestBranch(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t target,
                            uint32_t branchAddress, uint32_t returnAddress, PS2GuestBranchKind kind,
                            const char* operation);
bool ps2EeWaitLoopCheckpoint(PS2Runtime* runtime);
void ps2HandleSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t code);
void ps2HandleBreak(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ps2HandleTrap(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ps2HandleTLBR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ps2HandleTLBWI(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ps2HandleTLBWR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ps2HandleTLBP(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ps2SignalException(R5900Context* ctx, PS2Runtime* runtime, PS2Exception code);
void ps2ClearLLBit(R5900Context* ctx, PS2Runtime* runtime);
void ps2Vu0StartMicroProgram(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address);

// The memory slow paths (PS2Runtime::Load8 .. Store128) for the inline form of an access.
uint8_t ps2RuntimeLoad8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address);
uint16_t ps2RuntimeLoad16(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address);
uint32_t ps2RuntimeLoad32(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address);
uint64_t ps2RuntimeLoad64(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address);
__m128i ps2RuntimeLoad128(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address);
void ps2RuntimeStore8(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint8_t value);
void ps2RuntimeStore16(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint16_t value);
void ps2RuntimeStore32(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint32_t value);
void ps2RuntimeStore64(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint64_t value);
void ps2RuntimeStore128(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, __m128i value);
