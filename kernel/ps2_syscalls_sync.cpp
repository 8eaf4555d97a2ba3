// Kernel calls of the semaphores and event flags: they decode the guest's registers and records and
// hand over to the scheduler's kernel objects.
#include "kernel/ps2_kernel_objects.h"

#include <cstring>
#include <initializer_list>

#include "kernel/ps2_syscall_tables.h"
#include "runtime/ps2_runtime.h"

namespace ps2_syscalls {
namespace {

// memcpy allows a record at any alignment; the bytes are taken in host order.
uint32_t word(const uint8_t* record, uint32_t offset) {
    uint32_t value;
    std::memcpy(&value, record + offset, 4);
    return value;
}

// Writes the words back to back from offset 0 without knowing the record's size. The list must
// therefore match the size the caller resolved: six words for a semaphore status, seven for an
// event flag status.
void putWords(uint8_t* record, std::initializer_list<uint32_t> words) {
    uint32_t offset = 0;
    for (uint32_t w : words) {
        std::memcpy(record + offset, &w, 4);
        offset += 4;
    }
}

// These sizes are what guestRecord must be able to resolve before a record is touched. Reading or
// writing a further word means raising the matching size as well.
constexpr uint32_t kSemaParamSize = 24;
constexpr uint32_t kSemaStatusSize = 24;
constexpr uint32_t kEventParamSize = 12;
constexpr uint32_t kEventStatusSize = 28;

// Shared by DeleteSema and iDeleteSema. The result goes into v0 before the transfer, because a
// switch to another thread does not come back to this handler.
void deleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->deleteSemaphore(ps2ArgS32(ctx, 0), fromInterrupt));
    runtime->eeScheduler()->transferIfRequested(fromInterrupt);
}

// Same shape as deleteSema. fromInterrupt goes to the semaphore and to the transfer alike, and the
// two must agree, so that a signal from an interrupt does not switch threads at once.
void signalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->signalSemaphore(ps2ArgS32(ctx, 0), fromInterrupt));
    runtime->eeScheduler()->transferIfRequested(fromInterrupt);
}

// Follows deleteSema, with the flag's id in argument 0; v0 is again complete before a possible
// switch.
void deleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->deleteEventFlag(ps2ArgS32(ctx, 0), fromInterrupt));
    runtime->eeScheduler()->transferIfRequested(fromInterrupt);
}

// Argument 1 carries the bits to set. A thread whose wait this ends may be the more urgent one,
// hence the transfer after v0 is written.
void setEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, bool fromInterrupt) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->setEventFlag(ps2ArgS32(ctx, 0), ps2ArgU32(ctx, 1), fromInterrupt));
    runtime->eeScheduler()->transferIfRequested(fromInterrupt);
}

// The checks WaitEventFlag and PollEventFlag share, in the kernel's order. Null when one failed (the
// code is in v0); otherwise the flag, with *result pointing at the resolved result word (null for
// address 0).
EeKernelObjects* checkEventWait(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint8_t** result) {
    const uint32_t mode = ps2ArgU32(ctx, 2);
    // Tested before the kernel objects are even bound, so a mode with unknown bits is reported
    // ahead of every other error.
    if ((mode & ~ee_wait_mode::kValidBits) != 0) {
        ps2SetReturnS32(ctx, ee_result::kIllegalWaitMode);
        return nullptr;
    }
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return nullptr;
    // Comes before the flag lookup: a zero pattern on an unknown id returns kEventPatternZero, not
    // kUnknownEventFlag.
    if (ps2ArgU32(ctx, 1) == 0) {
        ps2SetReturnS32(ctx, ee_result::kEventPatternZero);
        return nullptr;
    }
    const EeEventFlag* flag = k->eventFlag(ps2ArgS32(ctx, 0));
    if (flag == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kUnknownEventFlag);
        return nullptr;
    }
    // A flag without the multiple-waiters attribute admits one waiter. While somebody waits on it
    // a second call is refused, and that holds for a poll as well as for a wait.
    if ((flag->attr & EeEventFlag::kAttrMultipleWaiters) == 0 && !flag->waiters.empty()) {
        ps2SetReturnS32(ctx, ee_result::kEventFlagBusy);
        return nullptr;
    }
    const uint32_t address = ps2ArgU32(ctx, 3);
    *result = nullptr;
    // Resolved before any waiting starts, so a bad address fails at once and leaves the flag as it
    // was. Address 0 means the guest does not want the bits.
    if (address != 0) {
        *result = guestRecord(rdram, runtime, address, 4);
        if (*result == nullptr) {
            ps2SetReturnS32(ctx, ee_result::kInvalid);
            return nullptr;
        }
    }
    return k;
}

// Runs the shared checks, then tries the flag without blocking. Both the normal and the interrupt
// call end here.
void pollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t* result = nullptr;
    EeKernelObjects* k = checkEventWait(rdram, ctx, runtime, &result);
    if (k == nullptr) return;
    uint32_t bits = 0;
    const int32_t r = k->pollEventFlag(ps2ArgS32(ctx, 0), ps2ArgU32(ctx, 1), ps2ArgU32(ctx, 2), &bits);
    // The bits reach the guest only on success; after a failed poll its result word keeps the old
    // value.
    if (r == 0 && result != nullptr) std::memcpy(result, &bits, 4);
    ps2SetReturnS32(ctx, r);
}

// On success v0 holds the semaphore's id, where referEventFlagStatus returns 0. A null record
// address is accepted and only asks whether the semaphore exists.
void referSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    const int32_t id = ps2ArgS32(ctx, 0);
    const EeSemaphore* s = k->semaphore(id);
    if (s == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kUnknownSemaphore);
        return;
    }
    const uint32_t address = ps2ArgU32(ctx, 1);
    if (address != 0) {
        uint8_t* record = guestRecord(rdram, runtime, address, kSemaStatusSize);
        if (record == nullptr) {
            ps2SetReturnS32(ctx, ee_result::kInvalid);
            return;
        }
        // The order is the guest's layout at offsets 0 to 20. A semaphore with count 0, max 4,
        // initial 1 and two waiters gives 0, 4, 1, 2, followed by attr and option.
        putWords(record, {static_cast<uint32_t>(s->count), static_cast<uint32_t>(s->max),
                          static_cast<uint32_t>(s->initial), static_cast<uint32_t>(s->waiters.size()), s->attr,
                          s->option});
    }
    ps2SetReturnS32(ctx, id);
}

// Looks up the flag before the address, so an unknown id is reported even when the record is bad
// too. A null address skips the record and still succeeds.
void referEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    const EeEventFlag* f = k->eventFlag(ps2ArgS32(ctx, 0));
    if (f == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kUnknownEventFlag);
        return;
    }
    const uint32_t address = ps2ArgU32(ctx, 1);
    if (address != 0) {
        uint8_t* record = guestRecord(rdram, runtime, address, kEventStatusSize);
        if (record == nullptr) {
            ps2SetReturnS32(ctx, ee_result::kInvalid);
            return;
        }
        // The five known values fill 20 bytes; the two zeros complete the 28-byte record, so the
        // guest reads no leftover memory there.
        putWords(record, {f->attr, f->option, f->initialBits, f->bits, static_cast<uint32_t>(f->waiters.size()), 0, 0});
    }
    ps2SetReturnS32(ctx, 0);
}

// Pairs call numbers with handlers. Negative numbers belong to the interrupt variants, which carry
// the i prefix, and positive ones to the normal calls.
constexpr SyscallEntry kSyncSyscalls[] = {
    {64, CreateSema},          {65, DeleteSema},          {-73, iDeleteSema},           {66, SignalSema},
    {-67, iSignalSema},        {68, WaitSema},            {69, PollSema},               {-70, iPollSema},
    {71, ReferSemaStatus},     {-72, iReferSemaStatus},   {80, CreateEventFlag},        {81, DeleteEventFlag},
    {82, SetEventFlag},        {-83, iSetEventFlag},      {84, ClearEventFlag},         {-85, iClearEventFlag},
    {86, WaitEventFlag},       {87, PollEventFlag},       {-88, iPollEventFlag},        {89, ReferEventFlagStatus},
    {-90, iReferEventFlagStatus},
};

}  // namespace

// The span refers to an array with static storage, so it stays valid for the whole run.
std::span<const SyscallEntry> syncSyscallTable() { return kSyncSyscalls; }

// Returns the result of createSemaphore, or kInvalid when the parameter address is 0 or the 24
// bytes do not resolve.
void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    const uint32_t address = ps2ArgU32(ctx, 0);
    const uint8_t* record =
        address != 0 ? guestRecord(rdram, runtime, address, kSemaParamSize) : nullptr;
    if (record == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kInvalid);
        return;
    }
    // The word at offset 8 is passed before the one at 4, the reverse of their order in the
    // record, so take care when changing either side. The words at 0 and 12 are not read.
    ps2SetReturnS32(ctx, k->createSemaphore(static_cast<int32_t>(word(record, 8)), static_cast<int32_t>(word(record, 4)),
                                            word(record, 16), word(record, 20)));
}

void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { deleteSema(rdram, ctx, runtime, false); }
void iDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { deleteSema(rdram, ctx, runtime, true); }
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { signalSema(rdram, ctx, runtime, false); }
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { signalSema(rdram, ctx, runtime, true); }

// Hands the wait over to the semaphore object. Unlike signalSema it requests no transfer of its
// own.
void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->waitSemaphore(ps2ArgS32(ctx, 0)));
}

// Tries the semaphore without waiting. It readies no other thread, so no transfer follows and the
// interrupt variant can share the code.
void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->pollSemaphore(ps2ArgS32(ctx, 0)));
}
void iPollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { PollSema(rdram, ctx, runtime); }

void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { referSemaStatus(rdram, ctx, runtime); }
void iReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referSemaStatus(rdram, ctx, runtime);
}

// Needs a resolvable 12-byte parameter record; address 0 is rejected with kInvalid like one that
// does not resolve.
void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    const uint32_t address = ps2ArgU32(ctx, 0);
    const uint8_t* record =
        address != 0 ? guestRecord(rdram, runtime, address, kEventParamSize) : nullptr;
    if (record == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kInvalid);
        return;
    }
    // All three words of the record are used, but offset 8 is passed first, then 0 and 4.
    ps2SetReturnS32(ctx, k->createEventFlag(word(record, 8), word(record, 0), word(record, 4)));
}

void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    deleteEventFlag(rdram, ctx, runtime, false);
}
void iDeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    deleteEventFlag(rdram, ctx, runtime, true);
}
void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setEventFlag(rdram, ctx, runtime, false); }
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { setEventFlag(rdram, ctx, runtime, true); }

// No transfer follows here, in contrast to setEventFlag, so iClearEventFlag can call it directly.
void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeKernelObjects* k = ps2BindKernelCall(rdram, ctx, runtime);
    if (k == nullptr) return;
    ps2SetReturnS32(ctx, k->clearEventFlag(ps2ArgS32(ctx, 0), ps2ArgU32(ctx, 1)));
}
void iClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { ClearEventFlag(rdram, ctx, runtime); }

// The shared checks run first, so the wait starts only with a valid mode, a nonzero pattern, a
// known flag and a usable result address.
void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    uint8_t* result = nullptr;
    EeKernelObjects* k = checkEventWait(rdram, ctx, runtime, &result);
    if (k == nullptr) return;
    // The guest address is passed on, not the resolved pointer. The pointer served only to prove
    // the address good; a wait can end long after this handler is gone.
    ps2SetReturnS32(ctx,
                    k->waitEventFlag(ps2ArgS32(ctx, 0), ps2ArgU32(ctx, 1), ps2ArgU32(ctx, 2), ps2ArgU32(ctx, 3)));
}

void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pollEventFlag(rdram, ctx, runtime); }
void iPollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { pollEventFlag(rdram, ctx, runtime); }

void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referEventFlagStatus(rdram, ctx, runtime);
}
void iReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    referEventFlagStatus(rdram, ctx, runtime);
}

}  // namespace ps2_syscalls
