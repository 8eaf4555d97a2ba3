// The EE kernel's synchronisation and interrupt objects: counting semaphores, event flags, one-shot
// alarms and the interrupt handler tables of the INTC and the DMAC, together with the kernel calls that
// expose them to the guest. The objects belong to one EeScheduler (they are reset with it) and are
// reached from its kernel hooks and from the kernel-call handlers; everything here runs on the
// scheduler's executor thread ("GameThread") unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <span>
#include <unordered_map>
#include <vector>

#include "kernel/ps2_syscalls.h"
#include "runtime/ee_scheduler.h"
#include "runtime/ps2_translated.h"

class PS2Runtime;


struct EeSemaphore {
    int32_t id = 0;
    int32_t count = 0;
    int32_t max = 1;
    int32_t initial = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    std::deque<int32_t> waiters;  // thread ids, first come first served
};

struct EeEventFlag {
    static constexpr uint32_t kAttrMultipleWaiters = 0x2;
    int32_t id = 0;
    uint32_t attr = 0;
    uint32_t option = 0;
    uint32_t initialBits = 0;
    uint32_t bits = 0;
    std::deque<int32_t> waiters;  // thread ids in arrival order
};

// Event-flag wait modes.
namespace ee_wait_mode {
constexpr uint32_t kOr = 0x01;
constexpr uint32_t kClearWanted = 0x10;
constexpr uint32_t kClearAll = 0x20;
constexpr uint32_t kValidBits = 0x31;
}  // namespace ee_wait_mode

struct EeIrqHandler {
    int32_t id = 0;
    uint32_t cause = 0;
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;
    bool enabled = true;
    int32_t order = 0;
};

struct EeAlarm {
    int32_t id = 0;
    uint16_t time = 0;  // horizontal-line units
    uint32_t handler = 0;
    uint32_t argument = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;  // kept, not used: alarm handlers run on a carved stack
};

// The kernel objects of one scheduler. Operations that can wake a thread take fromInterrupt: true for
// the interrupt-context variants of the kernel calls, which never switch threads themselves.
class EeKernelObjects {
public:
    static constexpr uint64_t kAlarmTickCycles = 18875;
    static constexpr std::chrono::nanoseconds kAlarmTickHostNow{64000};
    static constexpr uint32_t kDmacStatusAddress = 0x1000E010u;

    EeKernelObjects(EeScheduler& scheduler, PS2Runtime& runtime);

    // ---- Semaphores -------------------------------------------------------------------------------
    int32_t createSemaphore(int32_t initial, int32_t max, uint32_t attr, uint32_t option);
    int32_t signalSemaphore(int32_t id, bool fromInterrupt);
    // The result when the wait ends at once; at count 0 the thread blocks and this does not return
    // (the signal, delete or release stores the result into the thread's context).
    int32_t waitSemaphore(int32_t id);
    int32_t pollSemaphore(int32_t id);
    int32_t deleteSemaphore(int32_t id, bool fromInterrupt);

    // ---- Event flags ------------------------------------------------------------------------------
    int32_t createEventFlag(uint32_t initialBits, uint32_t attr, uint32_t option);
    int32_t setEventFlag(int32_t id, uint32_t bits, bool fromInterrupt);
    int32_t clearEventFlag(int32_t id, uint32_t keepMask);
    // The result when the condition holds at once; otherwise the thread blocks and this does not return.
    int32_t waitEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t resultAddress);
    // On success the bits before clearing go to *bitsOut.
    int32_t pollEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t* bitsOut);
    int32_t deleteEventFlag(int32_t id, bool fromInterrupt);
    void finishEventWaiters(EeEventFlag& flag, bool fromInterrupt);
    static bool eventCondition(uint32_t bits, uint32_t pattern, uint32_t mode);

    EeSemaphore* semaphore(int32_t id);
    const EeSemaphore* semaphore(int32_t id) const;
    EeEventFlag* eventFlag(int32_t id);
    const EeEventFlag* eventFlag(int32_t id) const;
    const std::map<int32_t, EeSemaphore>& semaphores() const { return semaphoreTable; }
    const std::map<int32_t, EeEventFlag>& eventFlags() const { return eventFlagTable; }

    // ---- Interrupt handlers (dmac = false: INTC, true: DMAC) --------------------------------------
    int32_t addIrqHandler(bool dmac, uint32_t cause, uint32_t handler, bool append, uint32_t argument, uint32_t gp,
                          uint32_t sp);
    int32_t removeIrqHandler(bool dmac, uint32_t cause, int32_t id);
    int32_t setIrqHandlerEnabled(bool dmac, int32_t id, bool enabled);
    int32_t setIrqCauseEnabled(bool dmac, uint32_t cause, bool enable);
    void dispatchIrq(bool dmac, uint32_t cause);
    uint32_t irqCauseMask(bool dmac) const { return controller(dmac).mask; }
    uint32_t irqPendingWhileMasked(bool dmac) const { return controller(dmac).pending; }
    const EeIrqHandler* irqHandler(bool dmac, int32_t id) const;

    // ---- Alarms -----------------------------------------------------------------------------------
    int32_t setAlarm(uint16_t time, uint32_t handler, uint32_t argument, uint32_t gp, uint32_t sp);
    int32_t cancelAlarm(int32_t id);
    void alarmFired(int32_t id);
    const EeAlarm* alarm(int32_t id) const;

    // ---- Scheduler hooks --------------------------------------------------------------------------
    void leaveWaitObject(const GuestThread& thread);
    void reset();

private:
    struct IrqController {
        std::unordered_map<int32_t, EeIrqHandler> handlers;
        int32_t nextId = 1;
        int32_t headOrder = 0;
        int32_t tailOrder = 1000;
        uint32_t mask = 0xFFFFFFFFu;
        uint32_t pending = 0;
    };

    IrqController& controller(bool dmac) { return irq[dmac ? 1 : 0]; }
    const IrqController& controller(bool dmac) const { return irq[dmac ? 1 : 0]; }
    void traceSema(const char* operation, int32_t id, const char* detail, int64_t value) const;
    void storeWaitResult(uint32_t address, uint32_t bits);
    static void applyClearMode(EeEventFlag& flag, uint32_t pattern, uint32_t mode);

    EeScheduler& scheduler;
    PS2Runtime& runtime;
    std::map<int32_t, EeSemaphore> semaphoreTable;
    std::map<int32_t, EeEventFlag> eventFlagTable;
    int32_t nextSemaphoreId = 1;
    int32_t nextEventFlagId = 1;
    IrqController irq[2];
    std::map<int32_t, EeAlarm> alarmTable;
    int32_t nextAlarmId = 1;
    // Cancelled alarms whose deadline is still in the scheduler's list: their ids stay reserved until
    // the deadline fires, so a new alarm can never be fired by an old deadline.
    std::set<int32_t> cancelledAlarmDeadlines;
};

// Creates the kernel objects of this scheduler and fills its hooks (dispatchIrq, alarmFired,
// leaveWaitObject, resetKernelObjects, applyMemoryPatches, drainCompletedDmac); also installs the DMAC
// cause dispatcher of the DMA completion path. Called once by the runtime constructor; calling it again
// replaces the objects.
void ps2InstallKernelHooks(EeScheduler& scheduler, PS2Runtime& runtime);

// The kernel objects of the runtime's scheduler; installs them (with the hooks) on first use when the
// runtime never did. Null without a runtime or scheduler.
EeKernelObjects* ps2KernelObjects(PS2Runtime* runtime);

// The first step of every kernel call on these objects: binds the calling context to the scheduler
// (the first kernel call of a run resets it) and finds the kernel objects. Null, with -1 in v0, when
// there is no scheduler to bind to.
EeKernelObjects* ps2BindKernelCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace ps2_syscalls {

// Runs the guest DMAC handlers of one channel cause; called by the DMA completion paths.
void dispatchDmacHandlersForCause(uint8_t* rdram, PS2Runtime* runtime, uint32_t cause);

// Native entry of the SDK's vsync wait: blocks the calling guest thread until `count` vsync ticks
// (at least one) have passed. Does not return; the thread resumes at its context's pc.
[[noreturn]] void WaitVSyncTick(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t count);
uint64_t GetCurrentVSyncTick(PS2Runtime* runtime);

// Kernel-call tables of this unit, for the dispatcher's initialisation.
std::span<const SyscallEntry> syncSyscallTable();
std::span<const SyscallEntry> intcSyscallTable();
std::span<const SyscallEntry> gsSyscallTable();
std::span<const SyscallEntry> osdSyscallTable();

// Semaphores and event flags.
void CreateSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDeleteSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSignalSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iPollSema(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferSemaStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CreateEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDeleteEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iClearEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void WaitEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void PollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iPollEventFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReferEventFlagStatus(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Interrupts, DMAC, alarms and vsync.
void AddIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddIntcHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void AddDmacHandler2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void RemoveDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntcHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmacHandler(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableIntc(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void EnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iEnableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void DisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iDisableDmac(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iSetAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void CancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iCancelAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void ReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iReleaseAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void InitAlarm(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetVSyncFlag(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// GS CRT, IMR and video mode.
void GsSetCrt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetGsCrt(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsGetIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void iGsPutIMR(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GsSetVideoMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// OSD settings and boot modes.
void GetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void GetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void SetOsdConfigParam2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);
void QueryBootMode(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

// Process-wide settings state (guarded by g_osd_mutex) and the boot-mode table (g_bootmode_mutex).
extern std::mutex g_osd_mutex;
extern uint32_t g_osd_config_raw;
extern uint32_t g_osd_config2_raw;
extern bool g_osd_config_initialized;
extern std::mutex g_bootmode_mutex;
extern bool g_bootmode_initialized;
extern uint32_t g_bootmode_pool_offset;
extern std::map<uint8_t, uint32_t> g_bootmode_addresses;

// Computes the host-derived defaults once (until the game writes a setting).
void ensureOsdConfigInitialized();
// Test hook: forgets the settings and the boot-mode table as if the process had just started.
void resetOsdStateForTests();

}  // namespace ps2_syscalls
