// Thread kernel calls: thin handlers over the scheduler's thread operations. They read the guest
// registers and records, and do what the scheduler leaves to them: stacks from the guest heap, the
// exit handlers the runtime keeps, and the thread status record the guest reads.
#include "kernel/ps2_syscall_tables.h"

#include <array>
#include <cstring>
#include <utility>
#include <vector>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {
namespace {

// 36 bytes reach to the end of the last parameter word, at offset 32. 48 bytes are the twelve
// words referStatus writes.
constexpr uint32_t kThreadParamSize = 36;
constexpr uint32_t kThreadStatusSize = 48;
constexpr uint32_t kScratchpadSize = 0x4000;

// Gives the scheduler the calling context before any thread operation; the handlers that use the
// scheduler start here. The runtime and its scheduler must exist, as neither is tested.
EeScheduler& bind(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = *runtime->eeScheduler();
    s.bindMainContextForSyscall(*ctx, rdram);
    return s;
}

// memcpy keeps the access valid for a record at any alignment.
uint32_t loadWord(const uint8_t* record, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}

void storeWord(uint8_t* record, uint32_t offset, uint32_t value) { std::memcpy(record + offset, &value, 4); }

// The whole stack area must lie in the memory its address names; the address needs no alignment.
bool stackAreaValid(uint32_t stack, uint32_t size) {
    // No stack was given. That is allowed, and StartThread then takes one from the guest heap.
    if (stack == 0) return true;
    const uint32_t top = stack & 0xF0000000u;
    // The scratchpad is recognised by the top four address bits. 0x70003F00 with size 0x100 ends
    // exactly at 0x4000 and fits; one byte more does not. An offset of 0x4000 or above falls
    // through and is rejected below.
    if (top == 0x70000000u || top == 0xF0000000u) {
        const uint32_t offset = stack & 0x0FFFFFFFu;
        if (offset < kScratchpadSize) return size <= kScratchpadSize && uint64_t{offset} + size <= kScratchpadSize;
    }
    uint32_t offset = 0;
    if (stack < 0x02000000u) {
        offset = stack;
    } else if ((stack >= 0x20000000u && stack < 0x40000000u) || (stack >= 0x80000000u && stack < 0xC0000000u)) {
        // Strips the segment bits to get the physical offset: 0x20100000 and 0x80100000 both
        // become 0x00100000.
        offset = stack & 0x1FFFFFFFu;
    } else {
        return false;
    }
    // The sum is formed in 64 bits, so a large size cannot wrap around and appear to fit.
    return size <= kPs2MainMemorySize && uint64_t{offset} + size <= kPs2MainMemorySize;
}

// The numbers the guest sees are separate bits, and a thread that is both waiting and suspended
// combines them: 4 + 8 = 12.
uint32_t guestStatusCode(GuestThreadStatus status) {
    switch (status) {
        case GuestThreadStatus::Running:
            return 1;
        case GuestThreadStatus::Ready:
            return 2;
        case GuestThreadStatus::Waiting:
            return 4;
        case GuestThreadStatus::WaitingSuspended:
            return 12;
        case GuestThreadStatus::Suspended:
            return 8;
        case GuestThreadStatus::Dormant:
            return 16;
    }
    return 0;
}

// Gives the guest's number for what a thread waits on. Two kinds of wait share 5, so the guest
// cannot tell them apart, and a thread that does not wait gives 0.
uint32_t guestWaitType(EeWaitReason reason) {
    switch (reason) {
        case EeWaitReason::Sleep:
            return 1;
        case EeWaitReason::Semaphore:
            return 2;
        case EeWaitReason::EventFlag:
            return 3;
        case EeWaitReason::VSync:
            return 4;
        case EeWaitReason::External:
        case EeWaitReason::Mpeg:
            return 5;
        case EeWaitReason::None:
            break;
    }
    return 0;
}

// Normal calls switch at once when they readied a more urgent thread; the interrupt variants leave
// the switch to the next checkpoint. v0 must be written before: a switch does not come back here.
void finish(EeScheduler& s, R5900Context* ctx, int32_t result, bool fromInterrupt) {
    ps2SetReturnS32(ctx, result);
    s.transferIfRequested(fromInterrupt);
}

// Runs the thread's exit handlers as guest code and ends the thread afterwards. The handlers
// become one sequence of invocations; the exit itself hangs on the completion of the last one.
// deleteSelf decides whether the thread is deleted too.
void exitWithHandlers(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool deleteSelf) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const auto handlers = ps2_kernel_state::takeEeExitHandlers(*runtime, s.currentThreadId());
    std::vector<GuestInvocation> sequence;
    for (const auto& handler : handlers) {
        // A handler without an address or without a known function cannot run and is left out; the
        // others still run.
        if (handler.function == 0 || !runtime->hasFunction(handler.function)) continue;
        GuestInvocation inv;
        inv.kind = GuestInvocationKind::ExitHandler;
        // Starts from the caller's registers, so values such as gp carry over. Only the program
        // counter, the argument in a0, the return address and the stack pointer are replaced.
        inv.context = *ctx;
        inv.context.pc = handler.function;
        // The cast to int32_t makes the value sign-extend into the 64-bit register, as the R5900
        // keeps 32-bit values.
        inv.context.gpr[4].s64[0] = static_cast<int32_t>(handler.argument);
        inv.context.gpr[31].s64[0] = 0;
        // The handlers run one after the other, never nested in each other, so one stack serves all.
        inv.context.gpr[29].s64[0] = static_cast<int32_t>(s.invocationStackTop());
        sequence.push_back(std::move(inv));
    }
    // With nothing to run the thread ends here. This relies on exitCurrent not returning, because
    // back() on an empty vector below would be undefined.
    if (sequence.empty()) s.exitCurrent(deleteSelf);
    // Only the last invocation gets a completion, so the thread exits once, after all handlers.
    // deleteSelf is captured by value because this function's frame may be gone by then.
    sequence.back().completion = [&s, deleteSelf](const R5900Context&, R5900Context&) { s.exitCurrent(deleteSelf); };
    s.invokeCurrentSequence(std::move(sequence));
}

// Fills the guest's status record for a thread, with id 0 naming the caller itself. v0 is 0 once
// the record is written.
void referStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const int32_t id = ps2ArgS32(ctx, 0);
    const GuestThread* t = id == 0 ? s.currentThread() : s.thread(id);
    if (t == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kUnknownThread);
        return;
    }
    // A null record asks only whether the thread exists: the status comes back in v0 and nothing is
    // written (the record would land on the guest's exception vectors).
    const uint32_t address = ps2ArgU32(ctx, 1);
    if (address == 0) {
        ps2SetReturnS32(ctx, static_cast<int32_t>(guestStatusCode(t->status)));
        return;
    }
    uint8_t* record = guestRecord(rdram, runtime, address, kThreadStatusSize);
    if (record == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // The record is assembled locally and copied in one step. Twelve words at offsets 0 to 44 fill
    // the 48 bytes exactly, so a new field needs a larger size, too.
    std::array<uint8_t, kThreadStatusSize> out{};
    storeWord(out.data(), 0, guestStatusCode(t->status));
    storeWord(out.data(), 4, t->entry);
    storeWord(out.data(), 8, t->stack);
    storeWord(out.data(), 12, t->stackSize);
    storeWord(out.data(), 16, t->gp);
    storeWord(out.data(), 20, static_cast<uint32_t>(t->initialPriority));
    storeWord(out.data(), 24, static_cast<uint32_t>(t->currentPriority));
    storeWord(out.data(), 28, t->attributes);
    storeWord(out.data(), 32, t->option);
    storeWord(out.data(), 36, guestWaitType(t->wait.reason));
    storeWord(out.data(), 40, static_cast<uint32_t>(EeScheduler::waitObjectId(t->wait)));
    storeWord(out.data(), 44, t->wakeupCount);
    std::memcpy(record, out.data(), out.size());
    ps2SetReturnS32(ctx, 0);
}

// Returns the id of the suspended thread, not 0. When thread 5 suspends itself with argument 0, v0
// becomes 5.
void suspend(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    int32_t id = ps2ArgS32(ctx, 0);
    // Resolved before the suspension, for the return value only; the scheduler still receives the
    // argument as the guest gave it.
    if (id == 0) id = s.currentThreadId();
    const int32_t r = s.suspendThread(ps2ArgS32(ctx, 0), false);
    finish(s, ctx, r < 0 ? r : id, false);
}

// Returns the id on success, like suspend, but does not replace an id of 0 by the caller's.
void resume(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const int32_t id = ps2ArgS32(ctx, 0);
    const int32_t r = s.resumeThread(id, false);
    finish(s, ctx, r < 0 ? r : id, false);
}

// Stops another thread and gives back its heap stack. The scheduler reports through stack which
// address is to be freed, with 0 for none.
void terminate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const int32_t id = ps2ArgS32(ctx, 0);
    uint32_t stack = 0;
    const int32_t r = s.terminateThread(id, stack, false);
    if (r == 0 && stack != 0) {
        runtime->guestFree(stack);
        // The thread may be started again. With the address cleared, StartThread allocates a new
        // stack instead of running on freed memory.
        if (GuestThread* t = s.thread(id)) t->stack = 0;
    }
    ps2SetReturnS32(ctx, r);
}

// Success returns the woken thread's id and a negative code passes through unchanged. The switch
// to a more urgent thread is left to finish.
void wakeup(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const int32_t id = ps2ArgS32(ctx, 0);
    const int32_t r = s.wakeupThread(id, fromInterrupt);
    finish(s, ctx, r < 0 ? r : id, fromInterrupt);
}

// On success v0 holds the priority the thread had before, which the scheduler delivers through
// old; a negative result is returned as the error.
void changePriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    int32_t old = 0;
    const int32_t r = s.changePriority(ps2ArgS32(ctx, 0), ps2ArgS32(ctx, 1), fromInterrupt, old);
    finish(s, ctx, r < 0 ? r : old, fromInterrupt);
}

// Argument 0 is the priority whose queue is rotated. The scheduler's result goes to the guest
// unchanged.
void rotate(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    finish(s, ctx, s.rotateReadyQueue(ps2ArgS32(ctx, 0), fromInterrupt), fromInterrupt);
}

// Ends another thread's wait. As with rotate, the result is passed on as it is, and finish handles
// the possible switch.
void release(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    finish(s, ctx, s.releaseWait(ps2ArgS32(ctx, 0), fromInterrupt), fromInterrupt);
}

}  // namespace

// Reads the guest's parameter record and registers the thread. No stack is allocated here; a
// thread created without one gets it when it is started.
void CreateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const uint32_t address = ps2ArgU32(ctx, 0);
    const uint8_t* record = address != 0 ? guestRecord(rdram, runtime, address, kThreadParamSize) : nullptr;
    if (record == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    EeThreadCreateParams p;
    // The words at offsets 0 and 24 of the record are not read.
    p.entry = loadWord(record, 4);
    p.stack = loadWord(record, 8);
    // Kept signed until it has been tested, so a negative size is rejected and does not turn into
    // a huge unsigned one.
    const int32_t stackSize = static_cast<int32_t>(loadWord(record, 12));
    p.gp = loadWord(record, 16);
    p.initialPriority = static_cast<int32_t>(loadWord(record, 20));
    p.attributes = loadWord(record, 28);
    p.option = loadWord(record, 32);
    if (stackSize < 0 || !stackAreaValid(p.stack, static_cast<uint32_t>(stackSize))) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    p.stackSize = static_cast<uint32_t>(stackSize);
    ps2SetReturnS32(ctx, s.createThread(p));
}

// Exit handlers and heap stack are released only after the scheduler accepted the deletion. After
// an error the thread may still exist and need both.
void DeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const int32_t id = ps2ArgS32(ctx, 0);
    uint32_t stack = 0;
    const int32_t r = s.deleteThread(id, stack);
    if (r == 0) {
        ps2_kernel_state::removeEeExitHandlers(*runtime, id);
        if (stack != 0) runtime->guestFree(stack);
    }
    ps2SetReturnS32(ctx, r);
}

// Starts a dormant thread with argument 1 as its start argument. All tests come before the stack
// is allocated, so a refused start takes no guest memory.
void StartThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    const int32_t id = ps2ArgS32(ctx, 0);
    GuestThread* t = s.thread(id);
    if (t == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kUnknownThread);
        return;
    }
    if (t->status != GuestThreadStatus::Dormant) {
        ps2SetReturnS32(ctx, ee_result::kThreadNotDormant);
        return;
    }
    // A thread whose entry has no known function could not run, so the start fails here and the
    // thread stays dormant.
    if (!runtime->hasFunction(t->entry)) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // Happens only for a thread without a stack but with a size. The block is aligned to 16 bytes,
    // and a full guest heap fails the call with the thread still dormant.
    if (t->stack == 0 && t->stackSize != 0) {
        const uint32_t stack = runtime->guestMalloc(t->stackSize, 16);
        if (stack == 0) {
            ps2SetReturnS32(ctx, -1);
            return;
        }
        t->stack = stack;
        // Marks the stack as coming from the guest heap, in contrast to one the guest supplied
        // itself.
        t->stackOwned = true;
    }
    finish(s, ctx, s.startThread(id, ps2ArgU32(ctx, 1), *ctx, false), false);
}

// Ends the caller but keeps the thread, so it can be started again; ExitDeleteThread takes the
// same path and removes it as well.
void ExitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { exitWithHandlers(rdram, ctx, runtime, false); }

void ExitDeleteThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    exitWithHandlers(rdram, ctx, runtime, true);
}

void TerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { terminate(rdram, ctx, runtime); }
void iTerminateThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { terminate(rdram, ctx, runtime); }
void SuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { suspend(rdram, ctx, runtime); }
void iSuspendThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { suspend(rdram, ctx, runtime); }
void ResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { resume(rdram, ctx, runtime); }
void iResumeThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { resume(rdram, ctx, runtime); }

// Still goes through bind, so that the calling context is known to the scheduler even if this is
// the first call made.
void GetThreadId(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2SetReturnS32(ctx, bind(rdram, ctx, runtime).currentThreadId());
}

void ReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { referStatus(rdram, ctx, runtime); }
void iReferThreadStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { referStatus(rdram, ctx, runtime); }

void SleepThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    // The wakeup that ends a blocked sleep writes 0 into v0 as well.
    ps2SetReturnS32(ctx, 0);
    // Comes last, with v0 already written, because sleeping can switch to another thread.
    s.sleepCurrent();
}

void WakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { wakeup(rdram, ctx, runtime, false); }
void iWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { wakeup(rdram, ctx, runtime, true); }

// Returns what the scheduler reports. An argument of 0 is passed on here, while the interrupt
// variant refuses it beforehand.
void CancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler& s = bind(rdram, ctx, runtime);
    ps2SetReturnS32(ctx, s.cancelWakeup(ps2ArgS32(ctx, 0)));
}

void iCancelWakeupThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // An interrupt handler has no calling thread of its own to name with 0.
    if (ps2ArgS32(ctx, 0) == 0) {
        ps2SetReturnS32(ctx, ee_result::kIllegalThreadId);
        return;
    }
    CancelWakeupThread(rdram, ctx, runtime);
}

void ChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    changePriority(rdram, ctx, runtime, false);
}
void iChangeThreadPriority(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    changePriority(rdram, ctx, runtime, true);
}
void RotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { rotate(rdram, ctx, runtime, false); }
void iRotateThreadReadyQueue(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { rotate(rdram, ctx, runtime, true); }
void ReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { release(rdram, ctx, runtime, false); }
void iReleaseWaitThread(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { release(rdram, ctx, runtime, true); }

// Needs neither memory nor scheduler: it answers with a fixed 1.
void InitThread(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 1); }

// The caches, the reset and the memory mode have no model here: the calls succeed and do nothing.
void FlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }
void iFlushCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }
void EnableCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }
void DisableCache(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }
void ResetEE(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }
void SetMemoryMode(uint8_t*, R5900Context* ctx, PS2Runtime*) { ps2SetReturnS32(ctx, 0); }

// Call numbers and their handlers, negative for calls from interrupts. Numbers 4 and 35 both lead
// to ExitThread, and 47 and -47 to GetThreadId. -38, -56 and -58 name the plain handlers, whose i
// variants run the same code.
std::span<const SyscallEntry> threadSyscallTable() {
    // Static, so the returned span stays valid after the function has ended.
    static constexpr SyscallEntry kTable[] = {
        {1, ResetEE},
        {4, ExitThread},
        {32, CreateThread},
        {33, DeleteThread},
        {34, StartThread},
        {35, ExitThread},
        {36, ExitDeleteThread},
        {37, TerminateThread},
        {-38, TerminateThread},
        {41, ChangeThreadPriority},
        {-42, iChangeThreadPriority},
        {43, RotateThreadReadyQueue},
        {-44, iRotateThreadReadyQueue},
        {45, ReleaseWaitThread},
        {-46, iReleaseWaitThread},
        {47, GetThreadId},
        {-47, GetThreadId},
        {48, ReferThreadStatus},
        {-49, iReferThreadStatus},
        {50, SleepThread},
        {51, WakeupThread},
        {-52, iWakeupThread},
        {53, CancelWakeupThread},
        {-54, iCancelWakeupThread},
        {55, SuspendThread},
        {-56, SuspendThread},
        {57, ResumeThread},
        {-58, ResumeThread},
        {97, EnableCache},
        {98, DisableCache},
        {100, FlushCache},
        {-104, iFlushCache},
        {133, SetMemoryMode},
    };
    return kTable;
}

}  // namespace ps2_syscalls
