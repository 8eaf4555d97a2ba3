// Translated functions of the sample title (sample.S), written by hand in the form the translator
// produces: registers in the context, plain main memory through the fast helpers, special addresses
// through the runtime, and pc naming where execution continues.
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

constexpr int kT0 = 8, kT1 = 9, kT2 = 10, kT3 = 11, kV0 = 2, kSp = 29, kGp = 28, kRa = 31;

}  // namespace

void _start_0x100008(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    (void)rdram;
    (void)runtime;
    setGpr32(ctx, kSp, 0x01F00000u);
    setGpr32(ctx, kSp, gpr32(ctx, kSp) + static_cast<uint32_t>(-16));
    setGpr32(ctx, kGp, 0x00100000u);
    setGpr32(ctx, kGp, gpr32(ctx, kGp) + 0x1000u);
    // j sample_main, with the empty delay slot.
    ctx->branchPc = 0x100018u;
    ctx->pc = 0x10001Cu;
    ctx->pc = 0x100020u;
}

void sample_main_0x100020(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t gp = gpr32(ctx, kGp);
    setGpr32(ctx, kT0, loadWord(rdram, ctx, runtime, gp + 0, 0x100020u));
    setGpr32(ctx, kT1, loadWord(rdram, ctx, runtime, gp + 4, 0x100024u));
    setGpr32(ctx, kT2, loadWord(rdram, ctx, runtime, gp + 8, 0x100028u));
    setGpr32(ctx, kT3, loadWord(rdram, ctx, runtime, gp + 12, 0x10002Cu));
    setGpr32(ctx, kV0, gpr32(ctx, kT0) + gpr32(ctx, kT1));
    setGpr32(ctx, kV0, gpr32(ctx, kV0) + gpr32(ctx, kT2));
    setGpr32(ctx, kV0, gpr32(ctx, kV0) + gpr32(ctx, kT3));
    storeWord(rdram, ctx, runtime, gpr32(ctx, kGp) + 16, gpr32(ctx, kV0), 0x10003Cu);
    // jr ra: ra is read before the delay slot runs.
    const uint32_t target = gpr32(ctx, kRa);
    ctx->branchPc = 0x100040u;
    ctx->pc = target;
}

namespace {

constexpr uint32_t slotOf(uint32_t address) { return (address - g_rekiltiledFunctionTableBase) / 4u; }

const PS2FunctionTableEntry kGeneratedFunctionTableEntries[] = {
    {slotOf(0x100008u), &_start_0x100008},
    {slotOf(0x100020u), &sample_main_0x100020},
};

const bool kTableFilled = [] {
    ps2FillFunctionTable(kGeneratedFunctionTableEntries,
                         sizeof(kGeneratedFunctionTableEntries) / sizeof(kGeneratedFunctionTableEntries[0]));
    return true;
}();

}  // namespace
