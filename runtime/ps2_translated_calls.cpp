// The call form of the runtime's operations for translated code (runtime/ps2_translated.h): each one
// hands its arguments to the PS2Runtime member of the same name.
#include "runtime/ps2_runtime.h"

// Declared const in the header, so the compiler may fetch the pointer once and reuse it; changing
// cycleState while translated code runs would leave that code on the old one. A null cycleState
// sends direct calls to the slow dispatcher, but the inline loop checkpoint dereferences it
// without a test.
EeCycleState* ps2RuntimeCycleState(PS2Runtime* runtime) noexcept { return runtime->cycleState; }

// Reached when a binding test fails, before the inline half has charged cycles or recorded the
// dispatch. fn may be null here.
bool ps2DispatchDirectCallSlow(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, TranslatedFunction fn,
                               uint32_t target, uint32_t callAddress, uint32_t returnAddress, bool fromOverlay) {
    return runtime->dispatchDirectCallSlow(rdram, ctx, fn, target, callAddress, returnAddress, fromOverlay);
}

// Reached after the callee has returned without meeting the inline completion test. unwinds0 is
// g_guestUnwinds as sampled before the call, so it can't be read afresh here.
bool ps2DispatchAfterCallSlow(R5900Context* ctx, PS2Runtime* runtime, uint32_t target, uint32_t returnAddress,
                              uint64_t unwinds0) {
    return runtime->dispatchAfterCallSlow(ctx, target, returnAddress, unwinds0);
}

// The inline callers have already charged their cycles, so no cost is passed. True makes a direct
// call return false before its callee runs.
bool ps2EeCheckpointDueSlow(PS2Runtime* runtime) { return runtime->eeCheckpointDueSlow(); }

bool ps2DispatchGuestBranch(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t target,
                            uint32_t branchAddress, uint32_t returnAddress, PS2GuestBranchKind kind,
                            const char* operation) {
    return runtime->dispatchGuestBranch(rdram, ctx, target, branchAddress, returnAddress, kind, operation);
}

bool ps2EeWaitLoopCheckpoint(PS2Runtime* runtime) { return runtime->eeWaitLoopCheckpoint(); }

// Written out because of the extra code argument, which the macro below has no place for.
void ps2HandleSyscall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t code) {
    runtime->handleSyscall(rdram, ctx, code);
}

// Fits only handlers that take rdram and the context and return nothing.
#define KIVO_TRANSLATED_CALL(name, member) \
    void name(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { runtime->member(rdram, ctx); }
KIVO_TRANSLATED_CALL(ps2HandleBreak, handleBreak)
KIVO_TRANSLATED_CALL(ps2HandleTrap, handleTrap)
KIVO_TRANSLATED_CALL(ps2HandleTLBR, handleTLBR)
KIVO_TRANSLATED_CALL(ps2HandleTLBWI, handleTLBWI)
KIVO_TRANSLATED_CALL(ps2HandleTLBWR, handleTLBWR)
KIVO_TRANSLATED_CALL(ps2HandleTLBP, handleTLBP)
#undef KIVO_TRANSLATED_CALL

void ps2SignalException(R5900Context* ctx, PS2Runtime* runtime, PS2Exception code) {
    runtime->SignalException(ctx, code);
}

void ps2ClearLLBit(R5900Context* ctx, PS2Runtime* runtime) { runtime->clearLLBit(ctx); }

void ps2Vu0StartMicroProgram(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address) {
    runtime->vu0StartMicroProgram(rdram, ctx, address);
}

// The width is pasted into both names: 8 defines ps2RuntimeLoad8, which calls Load8, and the
// matching store pair. The type must agree with the header's declaration: a different one on a
// store would define a separate overload and leave the declared function without a body.
#define KIVO_RUNTIME_ACCESS(bits, type)                                                                    \
    type ps2RuntimeLoad##bits(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address) {  \
        return runtime->Load##bits(rdram, ctx, address);                                                   \
    }                                                                                                      \
    void ps2RuntimeStore##bits(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t address,   \
                               type value) {                                                               \
        runtime->Store##bits(rdram, ctx, address, value);                                                  \
    }
KIVO_RUNTIME_ACCESS(8, uint8_t)
KIVO_RUNTIME_ACCESS(16, uint16_t)
KIVO_RUNTIME_ACCESS(32, uint32_t)
KIVO_RUNTIME_ACCESS(64, uint64_t)
KIVO_RUNTIME_ACCESS(128, __m128i)
#undef KIVO_RUNTIME_ACCESS
