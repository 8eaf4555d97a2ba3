// The scheduler's own timeline: deadlines that are due only once both the EE cycle counter and the
// host clock reached them (which paces the game to real time), the vblank that drives the frame,
// events posted by other host threads, the idle sleep of the executor, and the waits that end there.
#include "runtime/ee_scheduler.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <tuple>

#include "runtime/ps2_dumps.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

using Clock = EeHostClock;
// Compared with the result of cyclesUntilTimerIrq(): this value means no timer interrupt is
// coming, so waitForEvent() builds no timer target from it.
constexpr uint64_t kTimerNone = std::numeric_limits<uint64_t>::max();
// Host times further out than this are treated as never; it keeps time-point sums from overflowing.
constexpr uint64_t kFarFutureNs = 100ull * 365 * 24 * 3600 * 1000000000ull;

// ceil(cycles * 10^9 / EE clock) nanoseconds, saturated.
std::chrono::nanoseconds cyclesToHostNs(uint64_t cycles) {
    constexpr uint64_t hz = EeScheduler::kEeClockHz;
    // Whole seconds and the remainder are converted apart, because cycles * 10^9 would already
    // overflow 64 bits at about 18.4 billion cycles. The remainder is rounded up, so a single
    // cycle never becomes a wait of 0 ns.
    const uint64_t whole = cycles / hz;
    if (whole > kFarFutureNs / 1000000000ull) return std::chrono::nanoseconds(kFarFutureNs);
    const uint64_t ns = whole * 1000000000ull + ((cycles % hz) * 1000000000ull + hz - 1) / hz;
    return std::chrono::nanoseconds(static_cast<int64_t>(ns));
}

// Drops the top three address bits, so 0x20001000 and 0x80001000 both give offset 0x1000. The
// limit is the last offset at which the caller's access still fits: 0x1FFFFFC for 4 bytes and
// 0x1FFFFF8 for 8 bytes in 32 MB. Address 0 means "not set" and gives no offset.
std::optional<uint64_t> guestWordOffset(uint32_t address, uint32_t limit) {
    const uint32_t offset = address & 0x1FFFFFFFu;
    if (address == 0 || offset > limit) return std::nullopt;
    return offset;
}

// The mask wraps the address into 32 MB and clears the low two bits, so a wild pointer still reads
// an aligned word inside guest RAM: 0x02000006 reads offset 4.
uint32_t readWatchWord(const uint8_t* rdram, uint32_t address) {
    uint32_t value;
    std::memcpy(&value, rdram + (address & 0x1FFFFFCu), 4);
    return value;
}

}  // namespace

// ---- Deadlines ----------------------------------------------------------------------------------

void EeScheduler::updateNextDeadlineLocked() {
    // The caller holds the mutex. Zero stands for "nothing found yet" in the loop and, when the
    // list is empty, is published as "no deadline"; waitLoopCheckpoint() relies on that meaning.
    uint64_t next = 0;
    for (const ScheduledEvent& entry : deadlineList) {
        if (next == 0 || entry.cycle < next) next = entry.cycle;
    }
    cycles.setNextDeadline(next);
}

// May be called while a due event is being handled, as vblankBookkeeping() does, so the mutex must
// not be held by the caller. The cached next deadline is refreshed under the same lock as the
// insertion, which keeps it in step with the list.
void EeScheduler::scheduleEvent(uint64_t cycle, Clock::TimePoint hostTime, const EeEvent& event) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // The growing sequence number settles ties: two events with equal cycle, kind and id run
        // in the order they were scheduled.
        deadlineList.push_back({cycle, hostTime, event, ++deadlineSequence});
        updateNextDeadlineLocked();
    }
    wake.notify_one();
}

// Removes all entries with this kind and id, not just the first. An event that
// processDueDeadlines() has already moved into its local batch is out of reach: the call returns
// false and the event still runs.
bool EeScheduler::cancelEvent(EeEventKind kind, uint32_t id) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto end = std::remove_if(deadlineList.begin(), deadlineList.end(), [&](const ScheduledEvent& entry) {
        return entry.event.kind == kind && entry.event.id == id;
    });
    const bool dropped = end != deadlineList.end();
    deadlineList.erase(end, deadlineList.end());
    if (dropped) updateNextDeadlineLocked();
    return dropped;
}

// Returns a copy taken under the lock; the live list may have changed by the time the caller reads
// it.
std::vector<EeScheduler::ScheduledEvent> EeScheduler::deadlines() const {
    std::lock_guard<std::mutex> lock(mutex);
    return deadlineList;
}

// Takes a batch of due entries under the mutex, then handles it with the mutex released, since
// handlers schedule new deadlines and would otherwise lock it twice. It repeats until no entry's
// cycle has been reached, so an event scheduled by a handler can still run in the same call.
void EeScheduler::processDueDeadlines() {
    if (!cycles.deadlineReached()) return;
    const auto woken = [this] { return eventsPending.load(std::memory_order_acquire) || isStopRequested(); };

    for (;;) {
        std::vector<ScheduledEvent> due;
        Clock::TimePoint now;
        {
            std::unique_lock<std::mutex> lock(mutex);
            now = clock->now();
            // Among the entries whose cycle has been reached, the sleep aims at the smallest host
            // time. Entries still ahead in guest time are ignored, however early their host time
            // is.
            std::optional<Clock::TimePoint> earliest;
            for (const ScheduledEvent& entry : deadlineList) {
                if (entry.cycle <= cycles.eeCycles && (!earliest || entry.hostTime < *earliest)) {
                    earliest = entry.hostTime;
                }
            }
            if (!earliest) {
                updateNextDeadlineLocked();
                return;
            }
            if (now < *earliest && !config.unthrottled) {
                // Guest code ran ahead of the console: sleep until the host clock catches up, unless
                // another thread has something for the executor first.
                if (!woken()) {
                    // Measured with steady_clock rather than the scheduler's own clock, so the
                    // wait statistics show real elapsed time whichever clock drives the deadlines.
                    const auto waitStart = std::chrono::steady_clock::now();
                    clock->waitUntil(wake, lock, *earliest, woken);
                    if (waitStats().enabled) noteWait(true, waitStart);
                }
                // Due entries stay in the list here. processPendingEvents() goes on to the posted
                // events, and the deadline still counts as reached, so the transfer flag stays set
                // and a later call picks the entries up.
                if (woken()) {
                    updateNextDeadlineLocked();
                    return;
                }
            }
            // The time must be read again after the sleep: the earlier reading lies before the
            // earliest host time, and with it nothing would count as due.
            now = clock->now();
            // The predicate is negated, so entries that stay move to the front in their old order
            // and the due ones form the tail from split on. Both times must be reached: a cycle
            // that has passed is not enough while the host time is still ahead.
            auto split = std::stable_partition(deadlineList.begin(), deadlineList.end(), [&](const ScheduledEvent& e) {
                return !(e.cycle <= cycles.eeCycles && e.hostTime <= now);
            });
            due.assign(std::make_move_iterator(split), std::make_move_iterator(deadlineList.end()));
            deadlineList.erase(split, deadlineList.end());
            updateNextDeadlineLocked();
        }
        // Possible when the sleep was skipped in unthrottled mode and no host time has come yet;
        // the entries stay listed for a later call.
        if (due.empty()) return;

        // Guest time decides the order within a batch, not the host time or the place in the list:
        // an event at cycle 400 runs before one at 500 even if its host time is later.
        std::sort(due.begin(), due.end(), [](const ScheduledEvent& a, const ScheduledEvent& b) {
            return std::make_tuple(a.cycle, static_cast<uint8_t>(a.event.kind), a.event.id, a.sequence) <
                   std::make_tuple(b.cycle, static_cast<uint8_t>(b.event.kind), b.event.id, b.sequence);
        });
        for (ScheduledEvent& entry : due) {
            // Bookkeeping must come first: it numbers the VBlankEnd event with vsyncTick + 1, and
            // processVblankStart() then raises vsyncTick to that number.
            if (entry.event.kind == EeEventKind::VBlankStart) vblankBookkeeping(entry, now);
            processEvent(entry.event);
        }
    }
}

// Keeps the vblank chain going: each start schedules its own end and the next start, so a start
// that skipped this step would be the last one.
void EeScheduler::vblankBookkeeping(ScheduledEvent& entry, Clock::TimePoint now) {
    if (config.vblankTiming) {
        const double lateMs = std::chrono::duration<double, std::milli>(now - entry.hostTime).count();
        vblankTiming.lateSumMs += lateMs;
        vblankTiming.lateMaxMs = std::max(vblankTiming.lateMaxMs, lateMs);
        // Cannot wrap below zero, because only entries whose cycle has been reached get into the
        // batch.
        vblankTiming.cyclePastSum += cycles.eeCycles - entry.cycle;
        // One line per 300 vblanks; the reset afterwards makes each average and maximum cover just
        // its own 300.
        if (++vblankTiming.count == 300) {
            std::ostringstream line;
            line << "[vblank:timing] late avg " << vblankTiming.lateSumMs / 300 << " ms max " << vblankTiming.lateMaxMs
                 << " ms, eeCycle past deadline avg " << vblankTiming.cyclePastSum / 300 << " cycles\n";
            std::cerr << line.str() << std::flush;
            vblankTiming = VblankTiming{};
        }
    }
    if (!config.vblankCatchup) {
        // A vblank late by whole periods is not followed by a burst of make-up vblanks: the host
        // schedule slides forward by whole periods instead. The EE-cycle schedule never slides.
        const auto lateness = now - entry.hostTime;
        if (lateness > kVblankPeriod - std::chrono::nanoseconds(1)) {
            // The division drops the fraction: 2.5 periods late slides the schedule by 2 periods.
            // This vblank then counts as half a period late, and the next one is due half a period
            // from now. The entry is changed in place because both follow-up events are computed
            // from it.
            const auto k = (lateness / kVblankPeriod) * kVblankPeriod;
            timeBase += k;
            entry.hostTime += k;
        }
    }
    scheduleEvent(entry.cycle + kVblankEndCycles, entry.hostTime + kVblankEndDelay,
                  {EeEventKind::VBlankEnd, 0, vsyncTick + 1});
    // Counted from the scheduled cycle, not from the current one, so lateness does not add up: a
    // vblank due at cycle 1000 but handled at 1040 still puts the next at 1000 + kVblankCycles.
    scheduleEvent(entry.cycle + kVblankCycles, entry.hostTime + kVblankPeriod, {EeEventKind::VBlankStart, 0, 0});
}

// ---- Events -------------------------------------------------------------------------------------

void EeScheduler::postEvent(const EeEvent& event) {
    // A stop is never queued; it takes effect at once, ahead of events already waiting.
    if (event.kind == EeEventKind::Stop) {
        requestStop();
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        postedEvents.push_back(event);
        // Pending before transfer: the executor recomputes the transfer flag from the pending flag,
        // so this order cannot lose the event.
        eventsPending.store(true, std::memory_order_release);
        cycles.setTransferRequested(true);
    }
    wake.notify_one();
}

// Serves both due deadlines and posted events. The hooks are optional, and an event whose hook is
// not set is dropped silently.
void EeScheduler::processEvent(const EeEvent& event) {
    switch (event.kind) {
        case EeEventKind::Stop:
            requestStop();
            break;
        case EeEventKind::VBlankStart:
            processVblankStart();
            break;
        case EeEventKind::VBlankEnd:
            if (kernelHooks.dispatchIrq) kernelHooks.dispatchIrq(EeIrqController::Intc, 3);
            break;
        case EeEventKind::DmacCompletion:
            if (kernelHooks.drainCompletedDmac) kernelHooks.drainCompletedDmac(rdramBase);
            break;
        case EeEventKind::ExternalWaitDone:
            // For this kind the event's value carries the token that must match the wait, not a
            // result; the wait itself ends with result 0.
            completeExternalWait(event.id, event.value, 0);
            break;
        case EeEventKind::AlarmFired:
            if (kernelHooks.alarmFired) kernelHooks.alarmFired(static_cast<int32_t>(event.id));
            break;
    }
}

// The order matters to the guest: the flag and tick reach guest memory before completeVSync()
// makes the waiters ready, so a thread resumed by this vblank already sees them.
void EeScheduler::processVblankStart() {
    const uint64_t tick = ++vsyncTick;
    PS2Memory& memory = runtime.memory();
    memory.gsRegisters.vblankCount = tick;
    ps2EeProfileDump(tick);
    if (kernelHooks.applyMemoryPatches) kernelHooks.applyMemoryPatches(rdramBase);
    vblankDiagnostics();

    // Other threads read and write CSR too, so the FIELD bit changes only by atomic read-modify-write.
    constexpr uint64_t kCsrField = 0x2000u;
    // Odd ticks set the bit and even ticks clear it, so it alternates: tick 1 sets it, tick 2
    // clears it.
    if (tick & 1u) {
        memory.gsRegisters.CSR.fetch_or(kCsrField);
    } else {
        memory.gsRegisters.CSR.fetch_and(~kCsrField);
    }

    writeGuestU32(vsyncFlagAddress, 1);
    if (vsyncTickAddress != 0 && rdramBase != nullptr) {
        if (auto offset = guestWordOffset(vsyncTickAddress, 0x1FFFFF8u)) std::memcpy(rdramBase + *offset, &tick, 8);
    }
    // The request is one-shot: with both addresses cleared, later vblanks leave that guest memory
    // alone until setVSyncFlag() is called again.
    vsyncFlagAddress = 0;
    vsyncTickAddress = 0;

    if (kernelHooks.onVblankStart) kernelHooks.onVblankStart();
    completeVSync(tick);
    flushSnapshot();

    if (gsVSyncHandler != 0 && runtime.hasFunction(gsVSyncHandler)) {
        GuestInvocation callback;
        callback.kind = GuestInvocationKind::VSyncCallback;
        ps2ResetContextDefault(callback.context);
        callback.context.pc = gsVSyncHandler;
        // The first argument register gets the low 32 bits of the tick, sign-extended as MIPS
        // keeps 32-bit values: 0x80000000 becomes 0xFFFFFFFF80000000.
        callback.context.gpr[4].s64[0] = static_cast<int32_t>(static_cast<uint32_t>(tick));
        callback.context.gpr[28].s64[0] = static_cast<int32_t>(gsVSyncGp);
        callback.context.gpr[29].s64[0] = static_cast<int32_t>(gsVSyncSp);
        queueInvocation(std::move(callback));
    }
    if (kernelHooks.dispatchIrq) kernelHooks.dispatchIrq(EeIrqController::Intc, 2);
}

// Debugging aids switched on by environment variables. The settings are held in function statics,
// so they are read on the first vblank and later changes have no effect.
void EeScheduler::vblankDiagnostics() {
    struct EntityWatch {
        int base = 0, index = 0, offset = 0;
        std::optional<uint32_t> last;
    };
    static EntityWatch watch = [] {
        EntityWatch w;
        if (auto text = kivo::env::get("KIVO_WATCH_ENTITY")) {
            // All three fields are needed, otherwise base 0 turns the watch off. %i takes decimal
            // or 0x-prefixed hex: "0x1000:3:0x10" gives base 4096, index 3, offset 16.
            if (std::sscanf(text->c_str(), "%i:%i:%i", &w.base, &w.index, &w.offset) != 3) w.base = 0;
        }
        return w;
    }();
    if (watch.base != 0 && rdramBase != nullptr) {
        const uint32_t base = static_cast<uint32_t>(watch.base);
        uint32_t object = 0;
        uint32_t value = 0;
        // Index -1 treats base as the object itself. Otherwise base holds a pointer to a list
        // whose slots start at 0x2E8, so index 3 reads list + 0x2F4. A null list or object leaves
        // the value at 0, which is printed like any other change.
        if (watch.index == -1) {
            object = base;
            value = readWatchWord(rdramBase, base + static_cast<uint32_t>(watch.offset));
        } else if (const uint32_t list = readWatchWord(rdramBase, base); list != 0) {
            object = readWatchWord(rdramBase, list + static_cast<uint32_t>(watch.index) * 4u + 0x2E8u);
            if (object != 0) value = readWatchWord(rdramBase, object + static_cast<uint32_t>(watch.offset));
        }
        if (!watch.last || *watch.last != value) {
            float asFloat;
            std::memcpy(&asFloat, &value, 4);
            std::fprintf(stderr, "[watch] vsync=%llu obj=%06x value=%08x (%g)\n",
                         static_cast<unsigned long long>(vsyncTick), object, value, static_cast<double>(asFloat));
            watch.last = value;
        }
    }

    static const bool traceDisplay = kivo::env::get("KIVO_TRACE_DISPLAY").has_value();
    if (traceDisplay) {
        // Holds the registers as last printed, so a line appears on the first vblank and
        // afterwards only when one of the five differs.
        static std::optional<std::array<uint64_t, 5>> lastDisplay;
        const GSRegisters& gs = runtime.memory().gsRegisters;
        const std::array<uint64_t, 5> now = {GSRegisters::load(&gs.PMODE), GSRegisters::load(&gs.DISPFB1),
                                             GSRegisters::load(&gs.DISPLAY1), GSRegisters::load(&gs.DISPFB2),
                                             GSRegisters::load(&gs.DISPLAY2)};
        if (!lastDisplay || *lastDisplay != now) {
            std::fprintf(stderr,
                         "[display] vsync=%llu pmode=%llx dispfb1=%llx display1=%llx dispfb2=%llx display2=%llx\n",
                         static_cast<unsigned long long>(vsyncTick), static_cast<unsigned long long>(now[0]),
                         static_cast<unsigned long long>(now[1]), static_cast<unsigned long long>(now[2]),
                         static_cast<unsigned long long>(now[3]), static_cast<unsigned long long>(now[4]));
            lastDisplay = now;
        }
    }

    // KIVO_DUMP_RAM_VSYNCS: "N" or "N-M" (both ends included).
    struct DumpRange {
        bool on = false;
        uint64_t first = 0, last = 0;
    };
    static const DumpRange dumpRange = [] {
        DumpRange r;
        const auto text = kivo::env::get("KIVO_DUMP_RAM_VSYNCS");
        if (!text) return r;
        const std::string_view t(*text);
        std::size_t pos = 0;
        bool ok = ps2_diag::parseNumber(t, pos, r.first);
        // A lone "N" becomes a range of one vblank: "5" dumps tick 5, "5-8" dumps ticks 5 to 8.
        r.last = r.first;
        if (ok && pos < t.size() && t[pos] == '-') {
            ++pos;
            ok = ps2_diag::parseNumber(t, pos, r.last);
        }
        // The whole text must be consumed and the range must not run backwards, so "5x" and "8-5"
        // are both refused.
        if (ok && pos == t.size() && r.first <= r.last) {
            r.on = true;
        } else {
            std::fprintf(stderr, "[vdump] KIVO_DUMP_RAM_VSYNCS=\"%s\" is not N or N-M: no dumps\n", text->c_str());
        }
        return r;
    }();
    if (dumpRange.on && vsyncTick >= dumpRange.first && vsyncTick <= dumpRange.last) {
        // The error code overload keeps a failed directory creation from throwing out of vblank
        // handling.
        std::error_code ignored;
        std::filesystem::create_directories("logs/tmp", ignored);
        ps2DumpGuestRam("logs/tmp/vdump_" + std::to_string(vsyncTick) + ".bin", runtime.memory());
    }
}

// Preemption is applied last because the deadlines, timer interrupts and posted events before it
// may each make a more urgent thread ready.
void EeScheduler::processPendingEvents() {
    processDueDeadlines();

    // Copied and cleared before dispatching, so a bit that flushDeferredCycles() raises during the
    // loop is not wiped.
    const uint32_t timers = pendingTimerIrqs;
    pendingTimerIrqs = 0;
    for (uint32_t bit = 0; bit < 4; ++bit) {
        // Timer bits 0 to 3 map to causes 9 to 12.
        if ((timers & (1u << bit)) && kernelHooks.dispatchIrq) kernelHooks.dispatchIrq(EeIrqController::Intc, 9 + bit);
    }

    if (eventsPending.load(std::memory_order_acquire)) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            // drainedEvents is empty here, so the swap also empties the posted list. The flag is
            // cleared under the same lock, and events posted while the batch runs land in the
            // other vector and set it again.
            drainedEvents.swap(postedEvents);
            eventsPending.store(false, std::memory_order_release);
        }
        for (const EeEvent& event : drainedEvents) processEvent(event);
        drainedEvents.clear();
    }

    // Recomputed rather than just cleared: a deadline whose cycle has passed but whose host time
    // has not come keeps the flag set.
    cycles.setTransferRequested(cycles.deadlineReached() || eventsPending.load(std::memory_order_acquire) ||
                                isStopRequested());
    applyPendingPreemption();
}

// ---- Idle sleep ---------------------------------------------------------------------------------

void EeScheduler::waitForEvent() {
    // Deferred cycles go to the timers first; otherwise the distance to the next timer interrupt
    // would be counted from an outdated point.
    flushDeferredCycles();
    const uint64_t timer = cyclesUntilTimerIrq();
    const auto woken = [this] { return eventsPending.load(std::memory_order_acquire) || isStopRequested(); };

    std::unique_lock<std::mutex> lock(mutex);
    // Tested with the mutex held. postEvent() sets the pending flag under the same mutex, so an
    // event cannot slip in between this test and the wait.
    if (woken()) return;
    const Clock::TimePoint start = clock->now();

    bool haveTarget = false;
    uint64_t targetCycle = 0;
    Clock::TimePoint targetHost{};
    const ScheduledEvent* earliest = nullptr;
    // Chooses by guest cycle, unlike the sleep in processDueDeadlines(), which goes by host time.
    for (const ScheduledEvent& entry : deadlineList) {
        if (earliest == nullptr ||
            std::tie(entry.cycle, entry.sequence) < std::tie(earliest->cycle, earliest->sequence)) {
            earliest = &entry;
        }
    }
    if (earliest != nullptr) {
        // The fields are copied because the wait releases the mutex: other threads may then change
        // the list and leave the pointer dangling.
        haveTarget = true;
        targetCycle = earliest->cycle;
        targetHost = earliest->hostTime;
    }
    // Timer interrupts are not in the deadline list, so their distance is turned into a host time
    // and wins only if it comes sooner.
    if (timer != kTimerNone) {
        const Clock::TimePoint timerHost = start + cyclesToHostNs(timer);
        if (!haveTarget || timerHost < targetHost) {
            haveTarget = true;
            targetHost = timerHost;
            targetCycle = cycles.eeCycles + timer;
        }
    }
    const auto waitStart = std::chrono::steady_clock::now();
    // With no deadline and no timer, only a posted event or a stop ends the sleep, and no guest
    // time is credited for it.
    if (!haveTarget) {
        clock->wait(wake, lock, woken);
        if (waitStats().enabled) noteWait(false, waitStart);
        return;
    }
    // The target becomes the present moment, so the sleep ends at once and guest time jumps to the
    // target cycle.
    if (config.unthrottled) targetHost = start;

    const bool wasWoken = woken() || clock->waitUntil(wake, lock, targetHost, woken);
    if (waitStats().enabled) noteWait(false, waitStart);
    if (wasWoken) {
        // Woken early: credit the host time that passed, but never beyond the target.
        uint64_t advance = 0;
        // The test also guards the unsigned subtraction below. Elapsed time is cut to whole
        // microseconds and then rounded up to cycles: 2,500 ns counts as 2 µs.
        if (cycles.eeCycles < targetCycle) {
            const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(clock->now() - start).count();
            const uint64_t us = elapsed > 0 ? static_cast<uint64_t>(elapsed) / 1000u : 0u;
            const uint64_t credit = (us * kEeClockHz + 999999u) / 1000000u;
            advance = std::min(targetCycle - cycles.eeCycles, credit);
        }
        // addCycles() can run the timer and IOP hooks, so the mutex is released first; a hook that
        // posts an event would otherwise lock it twice.
        lock.unlock();
        addCycles(advance);
        return;
    }
    lock.unlock();
    // Idle time becomes EE time: an idle console jumps straight to its next deadline.
    if (cycles.eeCycles < targetCycle) addCycles(targetCycle - cycles.eeCycles);
    cycles.setTransferRequested(true);
}

// ---- Waits that end here ------------------------------------------------------------------------

void EeScheduler::waitVSync(uint64_t targetTick, int32_t result, EeContextCompletion completion) {
    EeWaitState wait;
    wait.reason = EeWaitReason::VSync;
    // The wait ends at the first tick above targetTick: 10 wakes at 11. A negative result asks
    // completeVSync() to supply the parity of the waking tick instead.
    wait.object = EeVSyncWait{targetTick, result};
    wait.completion = std::move(completion);
    blockCurrent(std::move(wait));
}

void EeScheduler::completeVSync(uint64_t tick) {
    std::vector<int32_t> ids;
    for (const auto& [id, t] : threads) {
        const bool waiting = t.status == GuestThreadStatus::Waiting || t.status == GuestThreadStatus::WaitingSuspended;
        if (waiting && t.wait.reason == EeWaitReason::VSync && std::get<EeVSyncWait>(t.wait.object).targetTick < tick) {
            ids.push_back(id);
        }
    }
    // Threads become ready in ascending id order, independent of how the container iterates.
    std::sort(ids.begin(), ids.end());
    for (int32_t id : ids) {
        GuestThread& t = *thread(id);
        const int32_t stored = std::get<EeVSyncWait>(t.wait.object).result;
        // A stored result of 0 or more is passed on as it is; otherwise tick 7 gives 0 and tick 8
        // gives 1.
        const int32_t result = stored >= 0 ? stored : static_cast<int32_t>((tick - 1) & 1u);
        makeReady(t, result, false);
    }
    publishSnapshot();
}

void EeScheduler::waitExternal(EeWaitReason reason, uint32_t id, uint64_t token, EeContextCompletion completion) {
    // completeExternalWait() looks only at these two reasons, so a wait with another one would
    // never be ended by it.
    if (reason != EeWaitReason::External && reason != EeWaitReason::Mpeg) {
        throw std::invalid_argument(std::string("EeScheduler::waitExternal: reason ") + eeWaitReasonLabel(reason) +
                                    " is not an external wait");
    }
    EeWaitState wait;
    wait.reason = reason;
    wait.object = EeExternalWait{id, token};
    wait.completion = std::move(completion);
    // A completion that came before the wait is not lost: the thread leaves through the transfer as any
    // waiting thread does, but is ready again at once with that completion's result. A picture wait is
    // the exception: its caller decides again after every wake-up, so nothing can be missed, and a kept
    // completion (a deleted playback's -425) would end the next playback's first wait at that address.
    if (reason == EeWaitReason::Mpeg) earlyExternalCompletions.erase({id, token});
    const auto early = earlyExternalCompletions.find({id, token});
    if (early != earlyExternalCompletions.end() && current != nullptr) {
        const int32_t result = early->second;
        earlyExternalCompletions.erase(early);
        // The reference is taken before clearCurrent(), after which current no longer names this
        // thread.
        GuestThread& t = *current;
        t.wait = std::move(wait);
        clearCurrent();
        makeReady(t, result, false);
        publishSnapshot();
        throw EeDispatcherTransfer{};
    }
    blockCurrent(std::move(wait));
}

// Ends all waits that match both id and token. If there are none, the result is kept for the next
// waitExternal() with the same pair; a second early completion overwrites the first.
void EeScheduler::completeExternalWait(uint32_t id, uint64_t token, int32_t result) {
    std::vector<int32_t> ids;
    for (const auto& [threadId, t] : threads) {
        const bool waiting = t.status == GuestThreadStatus::Waiting || t.status == GuestThreadStatus::WaitingSuspended;
        // The reason is checked before std::get, which would throw for a wait holding another kind
        // of object.
        if (!waiting || (t.wait.reason != EeWaitReason::External && t.wait.reason != EeWaitReason::Mpeg)) continue;
        const EeExternalWait& w = std::get<EeExternalWait>(t.wait.object);
        if (w.id == id && w.token == token) ids.push_back(threadId);
    }
    std::sort(ids.begin(), ids.end());
    for (int32_t threadId : ids) makeReady(*thread(threadId), result, false);
    if (ids.empty()) earlyExternalCompletions[{id, token}] = result;
    publishSnapshot();
}

// Does nothing without guest RAM, for address 0 or for an offset past the last word, so callers
// need no checks of their own.
void EeScheduler::writeGuestU32(uint32_t address, uint32_t value) {
    if (rdramBase == nullptr) return;
    if (auto offset = guestWordOffset(address, 0x1FFFFFCu)) std::memcpy(rdramBase + *offset, &value, 4);
}

// Arms the next vblank: both locations are zeroed now, then processVblankStart() writes 1 and the
// tick. A second call before that vblank replaces the addresses, and the first pair is not
// written.
void EeScheduler::setVSyncFlag(uint32_t flagAddress, uint32_t tickAddress) {
    vsyncFlagAddress = flagAddress;
    vsyncTickAddress = tickAddress;
    writeGuestU32(flagAddress, 0);
    if (tickAddress != 0 && rdramBase != nullptr) {
        if (auto offset = guestWordOffset(tickAddress, 0x1FFFFF8u)) std::memset(rdramBase + *offset, 0, 8);
    }
}

// Handler 0 switches the callback off, since processVblankStart() queues it only for a nonzero
// handler. The previous handler is returned so that the caller can restore it.
uint32_t EeScheduler::setGsVSyncCallback(uint32_t handler, uint32_t gp, uint32_t) {
    gsVSyncGp = gp;
    const uint32_t previous = gsVSyncHandler;
    gsVSyncHandler = handler;
    gsVSyncSp = 0;
    return previous;
}
