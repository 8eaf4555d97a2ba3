// Helpers for guest functions written by hand in the form the translator emits: register writes, the
// resume switch on pc, loads and stores through the special-address test, delay-slot bookkeeping,
// JAL through dispatchDirectCall, JALR and jumps through dispatchGuestBranch, loop back-edges with
// their checkpoint and idle loops. The bundled sample title is written with them, and so are the
// guest functions of the tests (tests/testkit/guest_kit.h adds what only tests need). Like generated
// code, it sees only the translated-code contract.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "runtime/ps2_translated.h"

namespace guest_kit {

enum Reg : int {
    zero = 0, at = 1, v0 = 2, v1 = 3, a0 = 4, a1 = 5, a2 = 6, a3 = 7,
    t0 = 8, t1 = 9, t2 = 10, t3 = 11, t4 = 12, t5 = 13, t6 = 14, t7 = 15,
    s0 = 16, s1 = 17, s2 = 18, s3 = 19, s4 = 20, s5 = 21, s6 = 22, s7 = 23,
    t8 = 24, t9 = 25, k0 = 26, k1 = 27, gp = 28, sp = 29, fp = 30, ra = 31,
};

// ---- Registers ----------------------------------------------------------------------------------

// A 64-bit result into bits 0..63, leaving bits 64..127; r0 stays zero.
inline void setGpr(R5900Context* ctx, int reg, int64_t value) {
    if (reg != 0) ctx->gpr[reg].s64[0] = value;
}

// A 32-bit result (ADDIU, LW, LUI/ORI pairs): sign-extended to 64 bits.
inline void setGpr32(R5900Context* ctx, int reg, uint32_t value) { setGpr(ctx, reg, static_cast<int32_t>(value)); }

inline uint32_t gpr32(const R5900Context* ctx, int reg) { return ctx->gpr[reg].u32[0]; }

// ---- Resume points ------------------------------------------------------------------------------

// The multi-way branch on pc at a function's top: 1 + the index of the resume point pc names, or 0
// when pc names none of them (then the function starts at its first instruction).
inline int resumePoint(const R5900Context* ctx, std::initializer_list<uint32_t> points) {
    int index = 1;
    for (uint32_t point : points) {
        if (ctx->pc == point) return index;
        ++index;
    }
    return 0;
}

// ---- Control transfer ---------------------------------------------------------------------------

// JAL at callAddress to a function bound at translation time. True: continue after the call (pc is
// the return address). False: return from the host function at once.
inline bool jal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t callAddress, uint32_t target,
                TranslatedFunction fn, bool fromOverlay = false) {
    const uint32_t returnAddress = callAddress + 8;
    setGpr32(ctx, ra, returnAddress);
    ctx->pc = target;
    if (!ps2DispatchDirectCall(rdram, ctx, rt, fn, target, callAddress, returnAddress, fromOverlay)) return false;
    ctx->pc = returnAddress;
    return true;
}

// JALR at callAddress (or a JAL to an address with no known function): the dispatcher looks it up.
inline bool jalr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t callAddress, uint32_t target) {
    const uint32_t returnAddress = callAddress + 8;
    setGpr32(ctx, ra, returnAddress);
    ctx->pc = target;
    if (!ps2DispatchGuestBranch(rdram, ctx, rt, target, callAddress, returnAddress, PS2GuestBranchKind::IndirectCall,
                                "JALR")) {
        return false;
    }
    ctx->pc = returnAddress;
    return true;
}

// JR through a register other than ra: the function ends; the scheduler runs the target.
inline void jr(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t branchAddress, uint32_t target) {
    ps2DispatchGuestBranch(rdram, ctx, rt, target, branchAddress, 0, PS2GuestBranchKind::IndirectJump, "JR");
}

// JR ra: the function returns to its caller.
inline void jrRa(R5900Context* ctx) { ctx->pc = gpr32(ctx, ra); }

// A taken backward branch to head. True: return from the host function now (pc is the loop head, so
// the scheduler resumes the loop there).
inline bool backEdge(R5900Context* ctx, PS2Runtime* rt, uint32_t head) {
    ctx->pc = head;
    return ps2EeCheckpointDue(rt, 32);
}

// A busy-wait loop at address (a branch to itself); returns when the host function must return.
inline void idleLoop(R5900Context* ctx, PS2Runtime* rt, uint32_t address) {
    ctx->pc = address;
    if (ps2EeCheckpointDue(rt, 32)) return;
    do {
        ctx->pc = address;
    } while (!ps2EeWaitLoopCheckpoint(rt));
}

// ---- Memory ------------------------------------------------------------------------------------

// LW at pc: plain main memory directly, special addresses through the runtime's slow path.
inline uint32_t lw(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t pc, uint32_t address) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        return ps2RuntimeLoad32(rdram, ctx, rt, address);
    }
    return Ps2FastRead32(rdram, address);
}

// SW at pc.
inline void sw(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t pc, uint32_t address, uint32_t value) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        ps2RuntimeStore32(rdram, ctx, rt, address, value);
        return;
    }
    Ps2FastWrite32(rdram, address, value);
}

// LD and SD at pc: doubles and 64-bit integers move whole.
inline uint64_t ld(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t pc, uint32_t address) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        return ps2RuntimeLoad64(rdram, ctx, rt, address);
    }
    return Ps2FastRead64(rdram, address);
}

inline void sd(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, uint32_t pc, uint32_t address, uint64_t value) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        ps2RuntimeStore64(rdram, ctx, rt, address, value);
        return;
    }
    Ps2FastWrite64(rdram, address, value);
}

// ---- Delay slots --------------------------------------------------------------------------------

// Before the instruction in the delay slot of the branch at `branch` runs.
inline void enterDelaySlot(R5900Context* ctx, uint32_t branch) {
    ctx->branchPc = branch;
    ctx->inDelaySlot = 1;
    ctx->pc = branch + 4;
}
inline void leaveDelaySlot(R5900Context* ctx) { ctx->inDelaySlot = 0; }

}  // namespace guest_kit
