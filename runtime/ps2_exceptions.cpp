// Guest exceptions, system calls, breaks, traps and the TLB instructions. Exceptions are only recorded
// in the coprocessor 0 registers: no guest handler runs, translated code carries on after the call.
#include "runtime/ps2_runtime.h"

#include <algorithm>
#include <stdexcept>

#include "kernel/ps2_syscalls.h"
#include "runtime/ps2_memory.h"

namespace {

void raise(R5900Context* ctx, uint32_t code) {
    // EPC is written even when EXL was already set: with no handler running, the newest fault is the
    // one worth keeping.
    if (ctx->inDelaySlot) {
        ctx->cause = (ctx->cause & 0xFFFFFF83u) | (code << 2) | 0x80000000u;
        ctx->epc = ctx->branchPc;
    } else {
        ctx->cause = (ctx->cause & 0x7FFFFF83u) | (code << 2);
        ctx->epc = ctx->pc;
    }
    ctx->status |= 2u;
    if (ctx->status & 0x400000u) {
        ctx->pc = 0xBFC00200u;
    } else {
        // The R5900 has no separate general vector at +0x180: everything but the refill goes to +0x80.
        ctx->pc = code == EXCEPTION_TLB_REFILL_LOAD ? 0x80000000u : 0x80000080u;
    }
    ctx->inDelaySlot = 0;
}

// The coprocessor 0 fields every TLB write takes: EntryLo1 is not modelled, only EntryLo0's frame and
// valid bit count.
bool writeTlbEntry(PS2Memory& memory, const R5900Context* ctx, uint32_t index) {
    return memory.tlbWrite(index, ctx->entryHi & 0xFFFFF000u, (ctx->entryLo0 >> 6) & 0xFFFFFu,
                           ctx->pageMask & 0x1FFE000u, ((ctx->entryLo0 >> 1) & 1u) != 0);
}

}  // namespace

void PS2Runtime::SignalException(R5900Context* ctx, PS2Exception code) {
    if (code == EXCEPTION_INTEGER_OVERFLOW) {
        HandleIntegerOverflow(ctx);
        return;
    }
    raise(ctx, code);
}

void PS2Runtime::HandleIntegerOverflow(R5900Context* ctx) { raise(ctx, EXCEPTION_INTEGER_OVERFLOW); }

void PS2Runtime::clearLLBit(R5900Context* ctx) {
    ctx->llBit = 0;
    ctx->llAddress = 0;
}

void PS2Runtime::handleSyscall(uint8_t* rdram, R5900Context* ctx, uint32_t code) {
    // A translated basic block ends at its branch; a call that may switch threads from inside the delay
    // slot would resume with the branch half done.
    if (ctx->inDelaySlot) {
        throw std::runtime_error(
            "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic block "
            "model and is structurally unsupported by the emulator.");
    }
    // The game's kernel stubs encode 0 and pass the number in v1.
    const uint32_t number = code != 0 ? code : ctx->gpr[3].u32[0];
    if (!ps2_syscalls::dispatchNumericSyscall(number, rdram, ctx, this)) ps2_syscalls::TODO(rdram, ctx, this, code);
}

void PS2Runtime::handleBreak(uint8_t*, R5900Context* ctx) { raise(ctx, EXCEPTION_BREAKPOINT); }

void PS2Runtime::handleTrap(uint8_t*, R5900Context* ctx) { raise(ctx, EXCEPTION_TRAP); }

void PS2Runtime::handleTLBR(uint8_t*, R5900Context* ctx) {
    uint32_t vpn = 0, pfn = 0, mask = 0;
    bool valid = false;
    if (!memory().tlbRead(ctx->index & 0x3Fu, vpn, pfn, mask, valid)) {
        raise(ctx, EXCEPTION_RESERVED_INSTRUCTION);
        return;
    }
    ctx->entryHi = (ctx->entryHi & 0xFFFu) | (vpn & 0xFFFFF000u);
    ctx->entryLo0 = (ctx->entryLo0 & 0xFC00003Du) | ((pfn << 6) & 0x3FFFFC0u) | (valid ? 2u : 0u);
    ctx->pageMask = mask & 0x1FFE000u;
}

void PS2Runtime::handleTLBWI(uint8_t*, R5900Context* ctx) {
    if (!writeTlbEntry(memory(), ctx, ctx->index & 0x3Fu)) raise(ctx, EXCEPTION_RESERVED_INSTRUCTION);
}

void PS2Runtime::handleTLBWR(uint8_t*, R5900Context* ctx) {
    // The model's own size, so a memory model that was never initialised (no entries) refuses cleanly.
    const uint32_t entries = static_cast<uint32_t>(memory().tlb.size());
    if (entries == 0) {
        raise(ctx, EXCEPTION_RESERVED_INSTRUCTION);
        return;
    }
    const uint32_t wired = std::min(ctx->wired, entries - 1);
    const uint32_t random = ctx->random % entries;
    const uint32_t index = std::max(wired, random);
    if (!writeTlbEntry(memory(), ctx, index)) {
        raise(ctx, EXCEPTION_RESERVED_INSTRUCTION);
        return;
    }
    ctx->index = (ctx->index & ~0x3Fu) | index;
    // Random counts down once per TLBWR and wraps from the wired boundary back to the top.
    ctx->random = wired < random ? index - 1 : entries - 1;
}

void PS2Runtime::handleTLBP(uint8_t*, R5900Context* ctx) {
    const int entry = memory().tlbProbe(ctx->entryHi & 0xFFFFF000u);
    if (entry >= 0) {
        ctx->index = (ctx->index & 0x7FFFFFC0u) | (static_cast<uint32_t>(entry) & 0x3Fu);
    } else {
        ctx->index |= 0x80000000u;
    }
}
