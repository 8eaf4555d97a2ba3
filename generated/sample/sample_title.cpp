// Translated functions of the sample title (sample.S), written by hand in the form the translator
// produces: registers in the context, plain main memory through the fast helpers, special addresses
// through the runtime, calls through the dispatchers, checkpoints on back edges and idle loops, and a
// resume switch on pc at the top of every function that can be re-entered in the middle.
#include "input/pad_input.h"
#include "runtime/ps2_guest_kit.h"
#include "runtime/ps2_runtime.h"

using namespace guest_kit;

void sum_words_0x10007c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sample_main_0x100048(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void _start_0x100008(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x100020u: goto after_main;
        case 0x100040u: goto idle;
        default: break;
    }
    setGpr32(ctx, sp, 0x01F00000u);
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    setGpr32(ctx, gp, 0x00100000u);
    setGpr32(ctx, gp, gpr32(ctx, gp) + 0x1000u);
    // jal sample_main
    setGpr32(ctx, ra, 0x100020u);
    enterDelaySlot(ctx, 0x100018u);
    leaveDelaySlot(ctx);
    ctx->pc = 0x100048u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sample_main_0x100048, 0x100048u, 0x100018u, 0x100020u, false)) return;
    ctx->pc = 0x100020u;
after_main:
    sw(rdram, ctx, runtime, 0x100020u, gpr32(ctx, gp) + 32, gpr32(ctx, v0));
    {
        // The "sample_missing" switch patches the load of the guest's own switch word, so that a test
        // can send the program to code that was never translated.
        static volatile uint8_t* const missing = kivoSwitchFlag("sample_missing");
        setGpr32(ctx, t9, *missing ? 1u : lw(rdram, ctx, runtime, 0x100024u, gpr32(ctx, gp) + 40));
    }
    if (gpr32(ctx, t9) != 0) {
        setGpr32(ctx, t9, 0x00100000u);
        setGpr32(ctx, t9, gpr32(ctx, t9) | 0x0800u);
        // jalr t9
        const uint32_t target = gpr32(ctx, t9);
        setGpr32(ctx, ra, 0x100040u);
        enterDelaySlot(ctx, 0x100038u);
        leaveDelaySlot(ctx);
        ctx->pc = target;
        if (!runtime->dispatchGuestBranch(rdram, ctx, target, 0x100038u, 0x100040u,
                                          PS2Runtime::GuestBranchKind::IndirectCall, "JALR")) {
            return;
        }
        ctx->pc = 0x100040u;
    }
idle:
    // b idle: a branch to itself waits for the scheduler's next event.
    idleLoop(ctx, runtime, 0x100040u);
}

void sample_main_0x100048(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x10005Cu: goto after_first;
        case 0x10006Cu: goto after_second;
        default: break;
    }
    setGpr32(ctx, sp, gpr32(ctx, sp) + static_cast<uint32_t>(-16));
    sw(rdram, ctx, runtime, 0x10004Cu, gpr32(ctx, sp), gpr32(ctx, ra));
    setGpr32(ctx, a0, gpr32(ctx, gp));
    // jal sum_words; li a1, 8 in the delay slot
    setGpr32(ctx, ra, 0x10005Cu);
    enterDelaySlot(ctx, 0x100054u);
    setGpr32(ctx, a1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x10007Cu;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x10007c, 0x10007Cu, 0x100054u, 0x10005Cu, false)) return;
    ctx->pc = 0x10005Cu;
after_first:
    sw(rdram, ctx, runtime, 0x10005Cu, gpr32(ctx, gp) + 36, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, gp));
    setGpr32(ctx, ra, 0x10006Cu);
    enterDelaySlot(ctx, 0x100064u);
    setGpr32(ctx, a1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x10007Cu;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x10007c, 0x10007Cu, 0x100064u, 0x10006Cu, false)) return;
    ctx->pc = 0x10006Cu;
after_second:
    setGpr32(ctx, v0, gpr32(ctx, v0) << 1);
    setGpr32(ctx, ra, lw(rdram, ctx, runtime, 0x100070u, gpr32(ctx, sp)));
    {
        // jr ra: ra is read before the delay slot runs.
        const uint32_t target = gpr32(ctx, ra);
        enterDelaySlot(ctx, 0x100074u);
        setGpr32(ctx, sp, gpr32(ctx, sp) + 16);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

void sum_words_0x10007c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (ctx->pc == 0x100080u) goto loop;
    setGpr32(ctx, v0, 0);
loop:
    setGpr32(ctx, t0, lw(rdram, ctx, runtime, 0x100080u, gpr32(ctx, a0)));
    setGpr32(ctx, a1, gpr32(ctx, a1) - 1);
    setGpr32(ctx, v0, gpr32(ctx, v0) + gpr32(ctx, t0));
    {
        // bne a1, zero, loop; addiu a0, a0, 4 in the delay slot
        const bool taken = gpr32(ctx, a1) != 0;
        enterDelaySlot(ctx, 0x10008Cu);
        setGpr32(ctx, a0, gpr32(ctx, a0) + 4);
        leaveDelaySlot(ctx);
        if (taken) {
            if (backEdge(ctx, runtime, 0x100080u)) return;
            goto loop;
        }
    }
    ctx->pc = gpr32(ctx, ra);
}

namespace {

constexpr uint32_t slotOf(uint32_t address) { return (address - g_rekiltiledFunctionTableBase) / 4u; }

// Each function enters at its start and at each of its resume points.
const PS2FunctionTableEntry kGeneratedFunctionTableEntries[] = {
    {slotOf(0x100008u), &_start_0x100008},      {slotOf(0x100020u), &_start_0x100008},
    {slotOf(0x100040u), &_start_0x100008},      {slotOf(0x100048u), &sample_main_0x100048},
    {slotOf(0x10005Cu), &sample_main_0x100048}, {slotOf(0x10006Cu), &sample_main_0x100048},
    {slotOf(0x10007Cu), &sum_words_0x10007c},   {slotOf(0x100080u), &sum_words_0x10007c},
};

const bool kTableFilled = [] {
    ps2FillFunctionTable(kGeneratedFunctionTableEntries,
                         sizeof(kGeneratedFunctionTableEntries) / sizeof(kGeneratedFunctionTableEntries[0]));
    return true;
}();

}  // namespace
