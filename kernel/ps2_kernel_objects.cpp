/*
 * Keeps the semaphores, event flags, interrupt handlers and alarms of one EE scheduler. A thread
 * that has to wait is queued here by id and parked with blockCurrent; makeReady later releases it
 * with the result of its wait. Interrupts and alarms run no guest code on the spot but are queued
 * on the scheduler as invocations. The scheduler calls back through the hooks that
 * ps2InstallKernelHooks sets, and those hooks also own the object set. Kernel calls reach the set
 * through ps2BindKernelCall, which installs the hooks if none are registered.
 */
#include "kernel/ps2_kernel_objects.h"

#include <algorithm>
#include <cstring>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "kernel/ps2_memory_patches.h"
#include "kernel/ps2_syscall_tables.h"
#include "runtime/ps2_dmac_delivery.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

// The EE holds 32-bit values sign-extended in its 64-bit registers, so 0x80000000 has to become
// 0xFFFFFFFF80000000 before guest code sees it.
int64_t signExtend32(uint32_t value) { return static_cast<int32_t>(value); }

// The first id at or above `next` that `used` rejects not, counting upward and wrapping from
// 0x7FFFFFFF to 1; 0 when every id is taken. `next` then follows the id.
template <typename Used>
int32_t allocateId(int32_t& next, std::size_t inUse, Used used) {
    // There are exactly 0x7FFFFFFF positive ids. Without this test the loop below would never end
    // once all were taken.
    if (inUse >= 0x7FFFFFFFu) return 0;
    // Lifts a zero or negative start to 1, since 0 is the failure result and must not be handed
    // out.
    int32_t candidate = std::max(next, 1);
    // At most inUse ids can be rejected, so the loop ends after inUse + 1 candidates.
    for (;;) {
        if (!used(candidate)) break;
        candidate = candidate == 0x7FFFFFFF ? 1 : candidate + 1;
    }
    // Moving past the id keeps a freed one from coming back at once. With next at 5 and ids 5 and
    // 6 taken, the result is 7 and next becomes 8.
    next = candidate == 0x7FFFFFFF ? 1 : candidate + 1;
    return candidate;
}

// A suspended thread that still waits counts too, so a signal or a deletion reaches it as well.
bool isWaiting(const GuestThread& t) {
    return t.status == GuestThreadStatus::Waiting || t.status == GuestThreadStatus::WaitingSuspended;
}

// Whole seconds and the remainder are converted apart, because cycles * 1000000000 would overflow
// 64 bits after about 18.4 billion cycles. The remainder is rounded up, so the host time never
// falls before the cycle.
std::chrono::nanoseconds cyclesToHostNs(uint64_t cycles) {
    constexpr uint64_t hz = EeScheduler::kEeClockHz;
    return std::chrono::nanoseconds(
        static_cast<int64_t>((cycles / hz) * 1000000000ull + ((cycles % hz) * 1000000000ull + hz - 1) / hz));
}

// One object set per scheduler. The hooks of the scheduler hold the owning references, so the objects
// go away with the scheduler; the registry only finds them again.
std::mutex& registryMutex() {
    // Guards registry(). It is not recursive, so no function may hold it while calling another
    // that takes it.
    static std::mutex mutex;
    return mutex;
}

std::unordered_map<const EeScheduler*, std::weak_ptr<EeKernelObjects>>& registry() {
    static std::unordered_map<const EeScheduler*, std::weak_ptr<EeKernelObjects>> table;
    return table;
}

}  // namespace

EeKernelObjects::EeKernelObjects(EeScheduler& owner, PS2Runtime& rt) : scheduler(owner), runtime(rt) {}

// ---- Semaphores ---------------------------------------------------------------------------------

void EeKernelObjects::traceSema(const char* operation, int32_t id, const char* detail, int64_t value) const {
    // The trace costs nothing more than this test when it is off. When on, it prints guest
    // register 31, the return address, to show where the call came from, or 0 without a current
    // context.
    if (!scheduler.switches().traceSched) return;
    uint32_t ra = 0;
    if (const R5900Context* c = scheduler.currentContext()) ra = c->gpr[31].u32[0];
    std::ostringstream line;
    line << "[sched] t=" << scheduler.currentThreadId() << " ra=0x" << std::hex << ra << std::dec << ' ' << operation
         << " sema=" << id << detail << value << '\n';
    std::cerr << line.str() << std::flush;
}

int32_t EeKernelObjects::createSemaphore(int32_t initial, int32_t max, uint32_t attr, uint32_t option) {
    // Accepts only 0 <= initial <= max with max at least 1, which the later count checks rely on.
    if (max <= 0 || max < initial || initial < 0) return ee_result::kInvalid;
    const int32_t id = allocateId(nextSemaphoreId, semaphoreTable.size(),
                                  [&](int32_t candidate) { return semaphoreTable.count(candidate) != 0; });
    if (id == 0) return ee_result::kInvalid;
    EeSemaphore& s = semaphoreTable[id];
    s.id = id;
    s.count = initial;
    s.max = max;
    s.initial = initial;
    s.attr = attr;
    s.option = option;
    scheduler.publishSnapshot();
    return id;
}

// Ends in one of three ways: a waiter is released, the count rises by one, or the call fails
// because the count is at max. With max 1, count 1 and nobody waiting, it returns kSemaphoreFull
// and the count stays 1.
int32_t EeKernelObjects::signalSemaphore(int32_t id, bool fromInterrupt) {
    EeSemaphore* s = semaphore(id);
    if (s == nullptr) return ee_result::kUnknownSemaphore;
    while (!s->waiters.empty()) {
        const int32_t waiter = s->waiters.front();
        s->waiters.pop_front();
        GuestThread* t = scheduler.thread(waiter);
        // The entry is already off the queue here, so one whose thread is gone, no longer waits or
        // waits for another kind of object is simply dropped and the next is tried.
        if (t == nullptr || !isWaiting(*t) || t->wait.reason != EeWaitReason::Semaphore) continue;
        // The count is handed over: the waiter takes it without the count ever rising.
        traceSema("signal", id, " handoff to t=", waiter);
        // The released wait yields the semaphore id, the same result as a wait that took the count
        // at once.
        scheduler.makeReady(*t, id, fromInterrupt);
        scheduler.publishSnapshot();
        return id;
    }
    // Reached only when no waiter took the signal, so a full count cannot hold back a handoff.
    if (s->count >= s->max) {
        traceSema("signal", id, " overflow count=", s->count);
        return ee_result::kSemaphoreFull;
    }
    ++s->count;
    traceSema("signal", id, " count=", s->count);
    scheduler.publishSnapshot();
    return id;
}

int32_t EeKernelObjects::waitSemaphore(int32_t id) {
    EeSemaphore* s = semaphore(id);
    if (s == nullptr) return ee_result::kUnknownSemaphore;
    // The count is taken without blocking. Threads queue only at count 0, and signals serve the
    // queue before they raise the count.
    if (s->count > 0) {
        --s->count;
        traceSema("wait", id, " acquired count=", s->count);
        scheduler.publishSnapshot();
        return id;
    }
    const GuestThread* self = scheduler.currentThread();
    if (self == nullptr) throw std::logic_error("WaitSema without a current guest thread");
    // The thread must be in the queue before it blocks, or a later signal could not find it. The
    // result of a blocked wait is whatever makeReady is given: the id after a signal,
    // kWaitObjectDeleted after a deletion.
    s->waiters.push_back(self->id);
    traceSema("wait", id, " block waiters=", static_cast<int64_t>(s->waiters.size()));
    EeWaitState wait;
    wait.reason = EeWaitReason::Semaphore;
    wait.object = id;
    scheduler.blockCurrent(std::move(wait));
}

int32_t EeKernelObjects::pollSemaphore(int32_t id) {
    EeSemaphore* s = semaphore(id);
    if (s == nullptr) return ee_result::kUnknownSemaphore;
    // Polling never blocks or queues; an empty semaphore is reported as kInvalid.
    if (s->count == 0) return ee_result::kInvalid;
    --s->count;
    scheduler.publishSnapshot();
    return id;
}

int32_t EeKernelObjects::deleteSemaphore(int32_t id, bool fromInterrupt) {
    auto it = semaphoreTable.find(id);
    if (it == semaphoreTable.end()) return ee_result::kUnknownSemaphore;
    // The queue is moved out first because erasing destroys the semaphore that holds it. By the
    // time the waiters are made ready, the id is already unknown.
    const std::deque<int32_t> waiters = std::move(it->second.waiters);
    semaphoreTable.erase(it);
    for (int32_t waiter : waiters) {
        GuestThread* t = scheduler.thread(waiter);
        if (t != nullptr && isWaiting(*t) && t->wait.reason == EeWaitReason::Semaphore) {
            scheduler.makeReady(*t, ee_result::kWaitObjectDeleted, fromInterrupt);
        }
    }
    scheduler.publishSnapshot();
    return id;
}

// Returns null for an unknown id. The pointer is good only until the semaphore is deleted or the
// set is reset.
EeSemaphore* EeKernelObjects::semaphore(int32_t id) {
    auto it = semaphoreTable.find(id);
    return it != semaphoreTable.end() ? &it->second : nullptr;
}

const EeSemaphore* EeKernelObjects::semaphore(int32_t id) const {
    auto it = semaphoreTable.find(id);
    return it != semaphoreTable.end() ? &it->second : nullptr;
}

// ---- Event flags --------------------------------------------------------------------------------

bool EeKernelObjects::eventCondition(uint32_t bits, uint32_t pattern, uint32_t mode) {
    // With bits 0x5 and pattern 0x3 the OR mode is met through bit 0, but the AND mode is not, as
    // bit 1 is missing. An empty pattern never meets OR and always meets AND.
    return (mode & ee_wait_mode::kOr) ? (bits & pattern) != 0 : (bits & pattern) == pattern;
}

void EeKernelObjects::applyClearMode(EeEventFlag& flag, uint32_t pattern, uint32_t mode) {
    // Clearing all wins if both mode bits are set, and with neither the flag keeps its bits.
    // Clearing the wanted pattern 0x3 from 0x7 leaves 0x4.
    if (mode & ee_wait_mode::kClearAll) {
        flag.bits = 0;
    } else if (mode & ee_wait_mode::kClearWanted) {
        flag.bits &= ~pattern;
    }
}

void EeKernelObjects::storeWaitResult(uint32_t address, uint32_t bits) {
    // Address 0 means the caller wants no result bits. An address that does not resolve is skipped
    // without an error.
    if (address == 0) return;
    // The same resolution the kernel call checked the address with, so a scratchpad result address
    // receives its bits as it does for a poll.
    if (uint8_t* p = ps2_syscalls::guestRecord(scheduler.rdram(), &runtime, address, 4)) std::memcpy(p, &bits, 4);
}

// Any initial bits are accepted; creation fails only when no id is free.
int32_t EeKernelObjects::createEventFlag(uint32_t initialBits, uint32_t attr, uint32_t option) {
    const int32_t id = allocateId(nextEventFlagId, eventFlagTable.size(),
                                  [&](int32_t candidate) { return eventFlagTable.count(candidate) != 0; });
    if (id == 0) return ee_result::kInvalid;
    EeEventFlag& f = eventFlagTable[id];
    f.id = id;
    f.attr = attr;
    f.option = option;
    f.initialBits = initialBits;
    f.bits = initialBits;
    scheduler.publishSnapshot();
    return id;
}

int32_t EeKernelObjects::setEventFlag(int32_t id, uint32_t bits, bool fromInterrupt) {
    EeEventFlag* f = eventFlag(id);
    if (f == nullptr) return ee_result::kUnknownEventFlag;
    // Bits are only added here, but waiters released by the next call may clear some of them, so
    // the flag can end up without the bits just set.
    f->bits |= bits;
    finishEventWaiters(*f, fromInterrupt);
    scheduler.publishSnapshot();
    return 0;
}

int32_t EeKernelObjects::clearEventFlag(int32_t id, uint32_t keepMask) {
    EeEventFlag* f = eventFlag(id);
    if (f == nullptr) return ee_result::kUnknownEventFlag;
    // The mask names the bits to keep, not those to clear: 0xF with mask 0x3 leaves 0x3. Waiters
    // need no check, since removing bits cannot fulfil a condition.
    f->bits &= keepMask;
    scheduler.publishSnapshot();
    return 0;
}

int32_t EeKernelObjects::waitEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t resultAddress) {
    EeEventFlag* f = eventFlag(id);
    if (f == nullptr) return ee_result::kUnknownEventFlag;
    if (eventCondition(f->bits, pattern, mode)) {
        // The bits must be stored before the clear mode runs, so that the caller sees those that
        // met its condition.
        storeWaitResult(resultAddress, f->bits);
        applyClearMode(*f, pattern, mode);
        scheduler.publishSnapshot();
        return 0;
    }
    const GuestThread* self = scheduler.currentThread();
    if (self == nullptr) throw std::logic_error("WaitEventFlag without a current guest thread");
    f->waiters.push_back(self->id);
    EeWaitState wait;
    wait.reason = EeWaitReason::EventFlag;
    // The whole request travels with the blocked thread, because finishEventWaiters tests the
    // condition, stores the bits and clears them long after this call.
    wait.object = EeEventFlagWait{static_cast<uint32_t>(id), pattern, mode, resultAddress};
    scheduler.blockCurrent(std::move(wait));
}

int32_t EeKernelObjects::pollEventFlag(int32_t id, uint32_t pattern, uint32_t mode, uint32_t* bitsOut) {
    EeEventFlag* f = eventFlag(id);
    if (f == nullptr) return ee_result::kUnknownEventFlag;
    // On failure neither bitsOut nor the flag is touched. On success bitsOut may be null, and the
    // bits are reported as they were before clearing.
    if (!eventCondition(f->bits, pattern, mode)) return ee_result::kEventConditionNotMet;
    if (bitsOut != nullptr) *bitsOut = f->bits;
    applyClearMode(*f, pattern, mode);
    scheduler.publishSnapshot();
    return 0;
}

int32_t EeKernelObjects::deleteEventFlag(int32_t id, bool fromInterrupt) {
    auto it = eventFlagTable.find(id);
    if (it == eventFlagTable.end()) return ee_result::kUnknownEventFlag;
    // As with semaphores, the queue has to outlive the erased flag. The waiters get
    // kWaitObjectDeleted, and nothing is written to their result addresses.
    const std::deque<int32_t> waiters = std::move(it->second.waiters);
    eventFlagTable.erase(it);
    for (int32_t waiter : waiters) {
        GuestThread* t = scheduler.thread(waiter);
        if (t != nullptr && isWaiting(*t) && t->wait.reason == EeWaitReason::EventFlag) {
            scheduler.makeReady(*t, ee_result::kWaitObjectDeleted, fromInterrupt);
        }
    }
    scheduler.publishSnapshot();
    return 0;
}

void EeKernelObjects::finishEventWaiters(EeEventFlag& flag, bool fromInterrupt) {
    // Front to back, each satisfied waiter applying its clear mode before the next one is tested.
    for (std::size_t i = 0; i < flag.waiters.size();) {
        GuestThread* t = scheduler.thread(flag.waiters[i]);
        if (t == nullptr || !isWaiting(*t) || t->wait.reason != EeWaitReason::EventFlag) {
            // Erasing moves the next waiter into slot i, so i must not advance here or after a
            // release.
            flag.waiters.erase(flag.waiters.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        const EeEventFlagWait w = std::get<EeEventFlagWait>(t->wait.object);
        if (!eventCondition(flag.bits, w.pattern, w.mode)) {
            ++i;
            continue;
        }
        storeWaitResult(w.resultAddress, flag.bits);
        // With bits 0x3 and two waiters that both want 0x1 and clear what they wanted, the first
        // is released and leaves 0x2, so the second stays queued.
        applyClearMode(flag, w.pattern, w.mode);
        flag.waiters.erase(flag.waiters.begin() + static_cast<std::ptrdiff_t>(i));
        scheduler.makeReady(*t, 0, fromInterrupt);
    }
}

EeEventFlag* EeKernelObjects::eventFlag(int32_t id) {
    auto it = eventFlagTable.find(id);
    return it != eventFlagTable.end() ? &it->second : nullptr;
}

const EeEventFlag* EeKernelObjects::eventFlag(int32_t id) const {
    auto it = eventFlagTable.find(id);
    return it != eventFlagTable.end() ? &it->second : nullptr;
}

// ---- Interrupt handlers -------------------------------------------------------------------------

int32_t EeKernelObjects::addIrqHandler(bool dmac, uint32_t cause, uint32_t handler, bool append, uint32_t argument,
                                       uint32_t gp, uint32_t sp) {
    IrqController& c = controller(dmac);
    // Each controller numbers its own handlers, so the same id can exist on both and means nothing
    // without the dmac flag.
    const int32_t id = allocateId(c.nextId, c.handlers.size(),
                                  [&](int32_t candidate) { return c.handlers.count(candidate) != 0; });
    if (id == 0) return ee_result::kInvalid;
    EeIrqHandler& h = c.handlers[id];
    h.id = id;
    h.cause = cause;
    h.handler = handler;
    h.argument = argument;
    h.gp = gp;
    h.sp = sp;
    h.enabled = true;
    // Appended handlers get rising numbers and prepended ones falling numbers, and dispatchIrq
    // runs them in ascending order. With both counters at 0, two appends and a prepend get 1, 2
    // and -1, so the prepended one runs first.
    h.order = append ? ++c.tailOrder : --c.headOrder;
    return id;
}

int32_t EeKernelObjects::removeIrqHandler(bool dmac, uint32_t cause, int32_t id) {
    IrqController& c = controller(dmac);
    // An id registered for another cause is left alone. The result is the number of handlers still
    // registered for this cause, whether or not one was removed.
    if (auto it = c.handlers.find(id); it != c.handlers.end() && it->second.cause == cause) c.handlers.erase(it);
    return static_cast<int32_t>(std::count_if(c.handlers.begin(), c.handlers.end(),
                                              [&](const auto& entry) { return entry.second.cause == cause; }));
}

int32_t EeKernelObjects::setIrqHandlerEnabled(bool dmac, int32_t id, bool enabled) {
    IrqController& c = controller(dmac);
    // An unknown id is ignored and still returns 0.
    if (auto it = c.handlers.find(id); it != c.handlers.end()) it->second.enabled = enabled;
    return 0;
}

int32_t EeKernelObjects::setIrqCauseEnabled(bool dmac, uint32_t cause, bool enable) {
    // Keeps the shift below within 32 bits; a larger cause changes nothing and returns 0.
    if (cause >= 32) return 0;
    IrqController& c = controller(dmac);
    const uint32_t bit = 1u << cause;
    // In both directions the result is 1 when the mask bit changed and 0 when it already had the
    // wanted state.
    if (!enable) {
        const bool was = (c.mask & bit) != 0;
        c.mask &= ~bit;
        return was ? 1 : 0;
    }
    if (c.mask & bit) return 0;
    // The bit must be set before dispatchIrq runs, or the interrupt would be found masked and go
    // straight back to pending.
    c.mask |= bit;
    if (c.pending & bit) {
        c.pending &= ~bit;
        // A channel whose status bit the game acknowledged while it was masked has nothing to deliver.
        const bool acknowledged =
            dmac && cause <= 9 && (runtime.memory().readIORegister(kDmacStatusAddress) & bit) == 0;
        if (!acknowledged) dispatchIrq(dmac, cause);
    }
    return 1;
}

void EeKernelObjects::dispatchIrq(bool dmac, uint32_t cause) {
    static const bool traceMasked = kivo::env::get("KIVO_TRACE_IRQ").has_value();
    static const bool traceDispatch = kivo::env::get("KIVO_TRACE_IRQ").has_value();
    const char* kind = dmac ? "dmac" : "intc";
    IrqController& c = controller(dmac);
    // A cause above 31 has no mask bit and is not held back by the mask.
    if (cause <= 31 && (c.mask & (1u << cause)) == 0) {
        // Remembered once however often it is raised; delivered when the cause is enabled again.
        if (traceMasked) std::cerr << "[irq] " << kind << " cause=" << cause << " masked (pending)\n" << std::flush;
        c.pending |= 1u << cause;
        return;
    }
    // The pointers lead into c.handlers, so that table must not change until the last loop is
    // done. The list is sorted because the table does not hold handlers in calling order.
    std::vector<const EeIrqHandler*> due;
    for (const auto& [id, h] : c.handlers) {
        // A handler address for which the runtime has no function is left out rather than queued.
        if (h.enabled && h.cause == cause && h.handler != 0 && runtime.hasFunction(h.handler)) due.push_back(&h);
    }
    std::sort(due.begin(), due.end(), [](const EeIrqHandler* a, const EeIrqHandler* b) { return a->order < b->order; });
    if (traceDispatch) {
        std::ostringstream line;
        line << "[irq] " << kind << " cause=" << cause << " vsync=" << scheduler.currentVSyncTick() << " handlers:";
        for (const EeIrqHandler* h : due) line << " 0x" << std::hex << h->handler << std::dec;
        line << '\n';
        std::cerr << line.str() << std::flush;
    }
    for (const EeIrqHandler* h : due) {
        GuestInvocation invocation;
        invocation.kind = GuestInvocationKind::Interrupt;
        // Must come before the register writes below, which would otherwise be lost. By the MIPS
        // convention, registers 4 and 5 are the first two arguments, here the cause and the
        // registered argument, and 28 is the global pointer.
        ps2ResetContextDefault(invocation.context);
        invocation.context.pc = h->handler;
        invocation.context.gpr[4].s64[0] = signExtend32(cause);
        invocation.context.gpr[5].s64[0] = signExtend32(h->argument);
        invocation.context.gpr[28].s64[0] = signExtend32(h->gp);
        scheduler.queueInvocation(std::move(invocation));
    }
}

const EeIrqHandler* EeKernelObjects::irqHandler(bool dmac, int32_t id) const {
    const IrqController& c = controller(dmac);
    auto it = c.handlers.find(id);
    return it != c.handlers.end() ? &it->second : nullptr;
}

// ---- Alarms -------------------------------------------------------------------------------------

int32_t EeKernelObjects::setAlarm(uint16_t time, uint32_t handler, uint32_t argument, uint32_t gp, uint32_t sp) {
    // Read once, on the first call. When set, the host deadline counts from the present host time
    // instead of following the EE timeline.
    static const bool hostNow = kivo::env::get("KIVO_ALARM_HOST_NOW").has_value();
    if (handler == 0 || !runtime.hasFunction(handler)) return ee_result::kInvalid;
    // Ids of cancelled alarms whose event is still to arrive are avoided too. Otherwise alarmFired
    // would take the event of a new alarm for the cancelled one and drop it.
    const int32_t id =
        allocateId(nextAlarmId, alarmTable.size() + cancelledAlarmDeadlines.size(), [&](int32_t candidate) {
            return alarmTable.count(candidate) != 0 || cancelledAlarmDeadlines.count(candidate) != 0;
        });
    if (id == 0) return ee_result::kInvalid;
    alarmTable[id] = EeAlarm{id, time, handler, argument, gp, sp};

    // A time of 0 is treated as 1, so an alarm is always due at least one tick after the current
    // cycle.
    const uint64_t ticks = time != 0 ? time : 1;
    const uint64_t cycle = scheduler.eeCycles() + ticks * kAlarmTickCycles;
    // The host time at which the EE timeline, anchored at the reset (cycle 0) and slid by the vblank
    // catch-up, reaches that cycle.
    const EeHostClock::TimePoint host = hostNow ? scheduler.hostClock().now() + static_cast<int64_t>(ticks) * kAlarmTickHostNow
                                                : scheduler.hostTimeBase() + cyclesToHostNs(cycle);
    // The event carries nothing but the id; alarmFired looks up the rest in alarmTable, which is
    // why the entry is stored first.
    scheduler.scheduleEvent(cycle, host, {EeEventKind::AlarmFired, static_cast<uint32_t>(id), 0});
    return id;
}

int32_t EeKernelObjects::cancelAlarm(int32_t id) {
    auto it = alarmTable.find(id);
    // Also the answer for an alarm that has already fired, as firing removes it.
    if (it == alarmTable.end()) return ee_result::kInvalid;
    alarmTable.erase(it);
    // The deadline goes with the alarm, so it can neither fire nor keep the idle executor asleep until
    // its time. Only a deadline already taken out for firing in this turn is left to be ignored.
    if (!scheduler.cancelEvent(EeEventKind::AlarmFired, static_cast<uint32_t>(id))) cancelledAlarmDeadlines.insert(id);
    return 0;
}

void EeKernelObjects::alarmFired(int32_t id) {
    // Taking the id out of the set both swallows the late event and frees the id for reuse.
    if (cancelledAlarmDeadlines.erase(id) != 0) return;
    auto it = alarmTable.find(id);
    if (it == alarmTable.end()) return;
    // An alarm fires once, so its entry is removed before the handler is queued; the copy keeps
    // the values needed below.
    const EeAlarm a = it->second;
    alarmTable.erase(it);
    GuestInvocation invocation;
    invocation.kind = GuestInvocationKind::Alarm;
    ps2ResetContextDefault(invocation.context);
    invocation.context.pc = a.handler;
    invocation.context.gpr[4].s64[0] = a.id;
    // The guest gets back the time it asked for, so a request of 0 arrives as 0 although it waited
    // one tick.
    invocation.context.gpr[5].s64[0] = a.time;
    invocation.context.gpr[6].s64[0] = signExtend32(a.argument);
    invocation.context.gpr[28].s64[0] = signExtend32(a.gp);
    scheduler.queueInvocation(std::move(invocation));
}

const EeAlarm* EeKernelObjects::alarm(int32_t id) const {
    auto it = alarmTable.find(id);
    return it != alarmTable.end() ? &it->second : nullptr;
}

// ---- Scheduler hooks ----------------------------------------------------------------------------

void EeKernelObjects::leaveWaitObject(const GuestThread& thread) {
    std::deque<int32_t>* waiters = nullptr;
    // The wait reason tells which alternative wait.object holds; std::get with the wrong one
    // throws.
    if (thread.wait.reason == EeWaitReason::Semaphore) {
        if (EeSemaphore* s = semaphore(std::get<int32_t>(thread.wait.object))) waiters = &s->waiters;
    } else if (thread.wait.reason == EeWaitReason::EventFlag) {
        const auto id = static_cast<int32_t>(std::get<EeEventFlagWait>(thread.wait.object).flagId);
        if (EeEventFlag* f = eventFlag(id)) waiters = &f->waiters;
    }
    // Nothing is left to do when the thread waits for something else or its object has been
    // deleted already.
    if (waiters == nullptr) return;
    waiters->erase(std::remove(waiters->begin(), waiters->end(), thread.id), waiters->end());
}

// Drops all objects without releasing their waiters. Ids count from 1 again, and the handlers,
// masks and pending causes of both controllers return to their defaults.
void EeKernelObjects::reset() {
    semaphoreTable.clear();
    eventFlagTable.clear();
    nextSemaphoreId = 1;
    nextEventFlagId = 1;
    irq[0] = IrqController{};
    irq[1] = IrqController{};
    alarmTable.clear();
    nextAlarmId = 1;
    cancelledAlarmDeadlines.clear();
}

// ---- Installation -------------------------------------------------------------------------------

void ps2InstallKernelHooks(EeScheduler& scheduler, PS2Runtime& runtime) {
    auto objects = std::make_shared<EeKernelObjects>(scheduler, runtime);
    {
        std::lock_guard<std::mutex> lock(registryMutex());
        // Replaces an entry left by an earlier scheduler at the same address.
        registry()[&scheduler] = objects;
    }
    EeKernelHooks& hooks = scheduler.hooks();
    // Each of these lambdas copies the shared pointer, so the object set lives until the last of
    // the hooks is replaced or destroyed.
    hooks.dispatchIrq = [objects](EeIrqController controller, uint32_t cause) {
        objects->dispatchIrq(controller == EeIrqController::Dmac, cause);
    };
    hooks.alarmFired = [objects](int32_t id) { objects->alarmFired(id); };
    hooks.leaveWaitObject = [objects](const GuestThread& thread) { objects->leaveWaitObject(thread); };
    hooks.resetKernelObjects = [objects] { objects->reset(); };
    hooks.applyMemoryPatches = [](uint8_t* rdram) { kivoApplyMemoryPatches(rdram); };
    hooks.snapshotKernelObjects = [objects](std::vector<EeSemaphoreSnapshot>& semaphores,
                                            std::vector<EeEventFlagSnapshot>& eventFlags) {
        // Appends to the vectors without clearing them, and reports only how many threads wait,
        // not which.
        for (const auto& [id, sema] : objects->semaphores()) {
            semaphores.push_back({id, sema.count, sema.max, static_cast<uint32_t>(sema.waiters.size())});
        }
        for (const auto& [id, flag] : objects->eventFlags()) {
            eventFlags.push_back({id, flag.bits, flag.initialBits, flag.attr, static_cast<uint32_t>(flag.waiters.size())});
        }
    };
    // Captured as a plain pointer, so the runtime has to outlive this hook.
    PS2Runtime* rt = &runtime;
    hooks.drainCompletedDmac = [rt](uint8_t* rdram) { ps2_dmac::drainCompletedDmacHandlers(*rt, rdram); };
    ps2_dmac::setCauseDispatcher(&ps2_syscalls::dispatchDmacHandlersForCause);
}

EeKernelObjects* ps2KernelObjects(PS2Runtime* runtime) {
    if (runtime == nullptr) return nullptr;
    EeScheduler* scheduler = runtime->eeScheduler();
    if (scheduler == nullptr) return nullptr;
    {
        // The inner block ends the lock before ps2InstallKernelHooks is called, which takes the
        // same mutex and would otherwise deadlock.
        std::lock_guard<std::mutex> lock(registryMutex());
        auto it = registry().find(scheduler);
        // The shared pointers live in the scheduler's hooks, which live as long as the scheduler; a
        // live entry therefore belongs to this scheduler and not to an earlier one at the same address.
        if (it != registry().end()) {
            // The temporary shared pointer ends with the return, but the raw pointer stays valid
            // because the hooks still own the set.
            if (auto objects = it->second.lock()) return objects.get();
        }
    }
    ps2InstallKernelHooks(*scheduler, *runtime);
    std::lock_guard<std::mutex> lock(registryMutex());
    // The registry now holds the entry just installed, so the second lookup finds it.
    return registry()[scheduler].lock().get();
}

EeKernelObjects* ps2BindKernelCall(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    EeScheduler* scheduler = runtime != nullptr ? runtime->eeScheduler() : nullptr;
    // The guest gets its error here, so a caller that receives null has only to return.
    if (scheduler == nullptr) {
        ps2SetReturnS32(ctx, ee_result::kInvalid);
        return nullptr;
    }
    // Ties the calling context to the scheduler before any object is used, since a wait needs a
    // current guest thread and throws without one.
    scheduler->bindMainContextForSyscall(*ctx, rdram);
    return ps2KernelObjects(runtime);
}
