// Translated functions of the sample title (sample.S), written by hand in the form the translator
// produces: registers in the context, plain main memory through the fast helpers, special addresses
// through the runtime, calls through the dispatchers, checkpoints on back edges and idle loops, and a
// resume switch on pc at the top of every function that can be re-entered in the middle.
#include "input/pad_input.h"
#include "runtime/ps2_runtime.h"

namespace {

inline uint32_t gpr32(const R5900Context* ctx, int r) { return ctx->gpr[r].u32[0]; }
inline void setGpr32(R5900Context* ctx, int r, uint32_t v) {
    if (r != 0) ctx->gpr[r].s64[0] = static_cast<int32_t>(v);
}

inline uint32_t loadWord(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint32_t pc) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        return runtime->Load32(rdram, ctx, address);
    }
    return Ps2FastRead32(rdram, address);
}

inline void storeWord(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address, uint32_t value,
                      uint32_t pc) {
    if (Ps2IsSpecialAddress(address)) {
        ctx->pc = pc;
        runtime->Store32(rdram, ctx, address, value);
        return;
    }
    Ps2FastWrite32(rdram, address, value);
}

// The delay slot of a branch at `branch`: bookkeeping before the instruction, cleared after it.
inline void enterDelaySlot(R5900Context* ctx, uint32_t branch) {
    ctx->branchPc = branch;
    ctx->inDelaySlot = 1;
    ctx->pc = branch + 4;
}
inline void leaveDelaySlot(R5900Context* ctx) { ctx->inDelaySlot = 0; }

constexpr int kV0 = 2, kA0 = 4, kA1 = 5, kT0 = 8, kT9 = 25, kGp = 28, kSp = 29, kRa = 31;

}  // namespace

void sum_words_0x10007c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void sample_main_0x100048(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

void _start_0x100008(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x100020u: goto after_main;
        case 0x100040u: goto idle;
        default: break;
    }
    setGpr32(ctx, kSp, 0x01F00000u);
    setGpr32(ctx, kSp, gpr32(ctx, kSp) + static_cast<uint32_t>(-16));
    setGpr32(ctx, kGp, 0x00100000u);
    setGpr32(ctx, kGp, gpr32(ctx, kGp) + 0x1000u);
    // jal sample_main
    setGpr32(ctx, kRa, 0x100020u);
    enterDelaySlot(ctx, 0x100018u);
    leaveDelaySlot(ctx);
    ctx->pc = 0x100048u;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sample_main_0x100048, 0x100048u, 0x100018u, 0x100020u, false)) return;
    ctx->pc = 0x100020u;
after_main:
    storeWord(rdram, ctx, runtime, gpr32(ctx, kGp) + 32, gpr32(ctx, kV0), 0x100020u);
    {
        // The "sample_missing" switch patches the load of the guest's own switch word, so that a test
        // can send the program to code that was never translated.
        static volatile uint8_t* const missing = kivoSwitchFlag("sample_missing");
        setGpr32(ctx, kT9, *missing ? 1u : loadWord(rdram, ctx, runtime, gpr32(ctx, kGp) + 40, 0x100024u));
    }
    if (gpr32(ctx, kT9) != 0) {
        setGpr32(ctx, kT9, 0x00100000u);
        setGpr32(ctx, kT9, gpr32(ctx, kT9) | 0x0800u);
        // jalr t9
        const uint32_t target = gpr32(ctx, kT9);
        setGpr32(ctx, kRa, 0x100040u);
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
    ctx->pc = 0x100040u;
    if (runtime->eeCheckpointDue(32)) return;
    do {
        ctx->pc = 0x100040u;
    } while (!runtime->eeWaitLoopCheckpoint());
}

void sample_main_0x100048(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    switch (ctx->pc) {
        case 0x10005Cu: goto after_first;
        case 0x10006Cu: goto after_second;
        default: break;
    }
    setGpr32(ctx, kSp, gpr32(ctx, kSp) + static_cast<uint32_t>(-16));
    storeWord(rdram, ctx, runtime, gpr32(ctx, kSp), gpr32(ctx, kRa), 0x10004Cu);
    setGpr32(ctx, kA0, gpr32(ctx, kGp));
    // jal sum_words; li a1, 8 in the delay slot
    setGpr32(ctx, kRa, 0x10005Cu);
    enterDelaySlot(ctx, 0x100054u);
    setGpr32(ctx, kA1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x10007Cu;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x10007c, 0x10007Cu, 0x100054u, 0x10005Cu, false)) return;
    ctx->pc = 0x10005Cu;
after_first:
    storeWord(rdram, ctx, runtime, gpr32(ctx, kGp) + 36, gpr32(ctx, kV0), 0x10005Cu);
    setGpr32(ctx, kA0, gpr32(ctx, kGp));
    setGpr32(ctx, kRa, 0x10006Cu);
    enterDelaySlot(ctx, 0x100064u);
    setGpr32(ctx, kA1, 8);
    leaveDelaySlot(ctx);
    ctx->pc = 0x10007Cu;
    if (!runtime->dispatchDirectCall(rdram, ctx, &sum_words_0x10007c, 0x10007Cu, 0x100064u, 0x10006Cu, false)) return;
    ctx->pc = 0x10006Cu;
after_second:
    setGpr32(ctx, kV0, gpr32(ctx, kV0) << 1);
    setGpr32(ctx, kRa, loadWord(rdram, ctx, runtime, gpr32(ctx, kSp), 0x100070u));
    {
        // jr ra: ra is read before the delay slot runs.
        const uint32_t target = gpr32(ctx, kRa);
        enterDelaySlot(ctx, 0x100074u);
        setGpr32(ctx, kSp, gpr32(ctx, kSp) + 16);
        leaveDelaySlot(ctx);
        ctx->pc = target;
    }
}

void sum_words_0x10007c(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    if (ctx->pc == 0x100080u) goto loop;
    setGpr32(ctx, kV0, 0);
loop:
    setGpr32(ctx, kT0, loadWord(rdram, ctx, runtime, gpr32(ctx, kA0), 0x100080u));
    setGpr32(ctx, kA1, gpr32(ctx, kA1) - 1);
    setGpr32(ctx, kV0, gpr32(ctx, kV0) + gpr32(ctx, kT0));
    {
        // bne a1, zero, loop; addiu a0, a0, 4 in the delay slot
        const bool taken = gpr32(ctx, kA1) != 0;
        enterDelaySlot(ctx, 0x10008Cu);
        setGpr32(ctx, kA0, gpr32(ctx, kA0) + 4);
        leaveDelaySlot(ctx);
        if (taken) {
            ctx->pc = 0x100080u;
            if (runtime->eeCheckpointDue(32)) return;
            goto loop;
        }
    }
    ctx->pc = gpr32(ctx, kRa);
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
