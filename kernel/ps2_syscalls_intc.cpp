// Kernel calls of the interrupt handlers, the INTC and DMAC cause masks, the alarms and the vsync
// calls, and the native entry points the DMA completion path and the SDK's vsync wait use.
#include "kernel/ps2_kernel_objects.h"

#include <algorithm>
#include <stdexcept>

#include "kernel/ps2_syscall_tables.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {
namespace {

// Turns the guest's interrupt, alarm and vsync calls into calls on the kernel objects and the
// scheduler. The public functions are mostly thin wrappers that choose flags for a few shared
// helpers; a helper binds the call, reads the guest's arguments, forwards them and stores the
// result. The flag named dmac selects between the DMAC and INTC sides throughout. Adding a handler
// or setting an alarm also passes on the caller's gp and sp. The vsync functions go to EeScheduler
// instead, and the last three functions are partly entered from native code, without a syscall
// number in the table.
uint32_t callerGp(const R5900Context* ctx) { return ctx->gpr[28].u32[0]; }
uint32_t callerSp(const R5900Context* ctx) { return ctx->gpr[29].u32[0]; }

// The third guest argument is reduced to zero or non-zero, so 1 and -1 mean the same here. When
// binding yields null, this helper, like the others below, returns without setting a result of its
// own.
void addHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->addIrqHandler(dmac, ps2ArgU32(ctx, 0), ps2ArgU32(ctx, 1), ps2ArgU32(ctx, 2) != 0,
                                          ps2ArgU32(ctx, 3), callerGp(ctx), callerSp(ctx)));
}

// The second argument is the handler's id and is read as signed, unlike the cause before it, so a
// negative id reaches the kernel objects as negative.
void removeHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->removeIrqHandler(dmac, ps2ArgU32(ctx, 0), ps2ArgS32(ctx, 1)));
}

// Switches a single handler, picked by the second guest argument within the INTC or DMAC side. The
// first argument is not forwarded.
void enableHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac, bool enable) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->setIrqHandlerEnabled(dmac, ps2ArgS32(ctx, 1), enable));
}

// Switches a whole cause, taken from the first guest argument, where enableHandler switches one
// handler.
void enableCause(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool dmac, bool enable) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->setIrqCauseEnabled(dmac, ps2ArgU32(ctx, 0), enable));
}

// The time is cut to its low 16 bits before it is passed on: 0x10005 becomes 5. The next two
// arguments go through unchanged.
void setAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->setAlarm(static_cast<uint16_t>(ps2ArgU32(ctx, 0)), ps2ArgU32(ctx, 1), ps2ArgU32(ctx, 2),
                                     callerGp(ctx), callerSp(ctx)));
}

// Takes the alarm's id as a signed value, so a negative number from a failed setAlarm arrives here
// as negative.
void cancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->cancelAlarm(ps2ArgS32(ctx, 0)));
}

// Negative numbers are the interrupt-side calls, but they are not simply the positive ones
// negated: 20 goes with -26 and 252 with -253, while 92 goes with -92. Alarms can be reached by
// two numbers per form, such as 24 and 252. A function missing here, such as AddIntcHandler2 or
// ReleaseAlarm, gets no number from this table.
constexpr SyscallEntry kIntcSyscalls[] = {
    {16, AddIntcHandler},     {17, RemoveIntcHandler},   {18, AddDmacHandler},      {19, RemoveDmacHandler},
    {20, EnableIntc},         {-26, iEnableIntc},        {21, DisableIntc},         {-27, iDisableIntc},
    {22, EnableDmac},         {-28, iEnableDmac},        {23, DisableDmac},         {-29, iDisableDmac},
    {92, EnableIntcHandler},  {-92, EnableIntcHandler},  {93, DisableIntcHandler},  {-93, DisableIntcHandler},
    {94, EnableDmacHandler},  {-94, EnableDmacHandler},  {95, DisableDmacHandler},  {-95, DisableDmacHandler},
    {24, SetAlarm},           {252, SetAlarm},           {-30, iSetAlarm},          {-253, iSetAlarm},
    {25, CancelAlarm},        {254, CancelAlarm},        {-31, iCancelAlarm},       {-255, iCancelAlarm},
    {115, SetVSyncFlag},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid for the whole run.
std::span<const SyscallEntry> intcSyscallTable() { return kIntcSyscalls; }

void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, false); }
// Takes the same path as AddIntcHandler; nothing here tells the two apart, and the same holds for
// the DMAC pair below.
void AddIntcHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, false); }
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, true); }
void AddDmacHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { addHandler(rdram, ctx, runtime, true); }
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeHandler(rdram, ctx, runtime, false);
}
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    removeHandler(rdram, ctx, runtime, true);
}

// The two flags are dmac and then enable. Swapping them still compiles, but false, true would
// become true, false and disable a DMAC handler instead.
void EnableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableHandler(rdram, ctx, runtime, false, true);
}
void DisableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableHandler(rdram, ctx, runtime, false, false);
}
void EnableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableHandler(rdram, ctx, runtime, true, true);
}
void DisableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableHandler(rdram, ctx, runtime, true, false);
}

// The plain and the "i" form do exactly the same work, so a change in enableCause affects both.
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { enableCause(rdram, ctx, runtime, false, true); }
void iEnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { enableCause(rdram, ctx, runtime, false, true); }
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableCause(rdram, ctx, runtime, false, false);
}
void iDisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableCause(rdram, ctx, runtime, false, false);
}
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { enableCause(rdram, ctx, runtime, true, true); }
void iEnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { enableCause(rdram, ctx, runtime, true, true); }
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { enableCause(rdram, ctx, runtime, true, false); }
void iDisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    enableCause(rdram, ctx, runtime, true, false);
}

// Both forms share setAlarm, so either one records the gp and sp found in the context at the time
// of the call.
void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setAlarm(rdram, ctx, runtime); }
void iSetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setAlarm(rdram, ctx, runtime); }
void CancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
void iCancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
// Releasing is the same operation as cancelling: the id goes through cancelAlarm.
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
void iReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { cancelAlarm(rdram, ctx, runtime); }
// Reports success without touching the kernel objects, so alarms already set stay as they are.
void InitAlarm(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }

// Registers a flag word and a tick word with the scheduler. Either address may be 0, which skips
// its check and is passed on as 0; passing 0 for both is accepted too.
void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t flagAddress = ps2ArgU32(ctx, 0);
    const uint32_t tickAddress = ps2ArgU32(ctx, 1);
    // Both words are checked whole before anything is recorded, so a bad tick address leaves an
    // earlier registration and both words untouched.
    const bool flagOk = flagAddress == 0 || guestRecord(rdram, runtime, flagAddress, 4, 4) != nullptr;
    // The tick is checked as 8 bytes, the flag above as 4.
    const bool tickOk = tickAddress == 0 || guestRecord(rdram, runtime, tickAddress, 8, 8) != nullptr;
    if (!flagOk || !tickOk) {
        ps2SetReturnS32(ctx, ee_result::kInvalid);
        return;
    }
    // Binding comes after the address checks, so a refused call returns kInvalid without having
    // bound anything.
    if (ps2BindKernelCall(rdram, ctx, runtime) == nullptr) return;
    runtime->eeScheduler()->setVSyncFlag(flagAddress, tickAddress);
    ps2SetReturnS32(ctx, 0);
}

// Runs the DMAC handlers of a cause from native code, with no guest context involved. Without
// kernel objects the event is dropped silently.
void dispatchDmacHandlersForCause(uint8_t*, PS2Runtime* runtime, uint32_t cause) {
    if (EeKernelObjects* k = ps2KernelObjects(runtime)) k->dispatchIrq(true, cause);
}

// Called natively with the count as a plain parameter, so a missing scheduler or context is raised
// as an exception and not reported as a guest result. A null runtime ends in the same exception.
// The unsigned count is turned back into a signed one for the wait: 0xFFFFFFFF becomes -1.
void WaitVSyncTick(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t count) {
    EeScheduler* scheduler = runtime != nullptr ? runtime->eeScheduler() : nullptr;
    if (scheduler == nullptr || ctx == nullptr) throw std::logic_error("WaitVSyncTick without a scheduler");
    // The caller's context is bound before the wait begins; the wait itself is not handed ctx.
    scheduler->bindMainContextForSyscall(*ctx, rdram);
    // Always the next vblank: the SDK passes 1, or -1 when interlaced, and the count comes back as the
    // result (a negative one as the field parity). Reading it as a tick count would make -1 sleep for
    // about 2^32 vblanks.
    scheduler->waitVSync(scheduler->currentVSyncTick(), static_cast<int32_t>(count), nullptr);
}

// Gives 0 when there is no runtime or scheduler, where WaitVSyncTick would throw. A caller cannot
// tell that 0 from a tick count that is really 0.
uint64_t GetCurrentVSyncTick(PS2Runtime* runtime) {
    const EeScheduler* scheduler = runtime != nullptr ? runtime->eeScheduler() : nullptr;
    return scheduler != nullptr ? scheduler->currentVSyncTick() : 0;
}

}  // namespace ps2_syscalls
