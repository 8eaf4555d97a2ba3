/*
 * Models six hardware timers by arithmetic on the IOP cycle count instead of ticking them. A timer
 * stores its count at lastSync, and counterValue works out the present count from the cycles
 * since. dispatchImport changes timers and calls schedule, which turns handler conditions into due
 * cycles; nextEventCycle reports the earliest one and serviceDue runs the guest handlers once it
 * is reached. A change to a running timer has to go through schedule, or the due cycles no longer
 * match its state.
 */
#include "iop/iop_timrman.h"

#include <algorithm>

namespace kivo::iop::detail {

namespace {

constexpr uint64_t kSystemClock = 36864000u;

// Properties a timer keeps for good; resetTimer copies them into the live Timer.
struct Fixed {
    uint32_t address;
    // Bit mask of accepted clock sources, tested with a bitwise AND against the source the guest
    // names.
    uint8_t sources;
    uint8_t bits;
    uint16_t maxPrescale;
    uint8_t line;
};
constexpr Fixed kAddresses[6] = {
    {0xBF801100u, 0x0B, 16, 1, 4},   {0xBF801110u, 0x0D, 16, 1, 5},   {0xBF801120u, 0x01, 16, 8, 6},
    {0xBF801480u, 0x05, 32, 1, 14},  {0xBF801490u, 0x01, 32, 256, 15}, {0xBF8014A0u, 0x01, 32, 256, 16},
};
// First fit in this order hands out the timers with a single clock source early. A request for
// source 1, 16 bits and prescale 1 gets index 2, leaving 0 and 1 for sources 2 and 4.
constexpr int kAllocationOrder[6] = {2, 5, 4, 3, 0, 1};

constexpr int32_t kNoTimerFits = -150;
constexpr int32_t kNoSuchTimer = -151;
constexpr int32_t kSourceUnsupported = -152;
constexpr int32_t kPrescaleUnsupported = -153;
constexpr int32_t kTimerRunning = -154;
constexpr int32_t kNotConfigured = -155;
constexpr int32_t kNotRunning = -156;
constexpr int32_t kIllegalMode = -405;

// Ticks per second before prescaling; sources other than 2 and 4 run at the system clock.
uint64_t rateOf(uint32_t source) {
    return source == 2 ? 13500000u : source == 4 ? 15734u : kSystemClock;
}
uint32_t widthMask(const IopTimrman::Timer& t, uint32_t value) { return t.bits == 16 ? (value & 0xFFFFu) : value; }
uint64_t wrapOf(const IopTimrman::Timer& t) { return t.bits == 16 ? 0x10000u : 0x100000000ull; }

}  // namespace

// Starting from a fresh Timer drops handlers, mode, counter and allocation count together.
void IopTimrman::resetTimer(int index) {
    Timer t;
    t.address = kAddresses[index].address;
    t.sources = kAddresses[index].sources;
    t.bits = kAddresses[index].bits;
    t.maxPrescale = kAddresses[index].maxPrescale;
    t.interruptLine = kAddresses[index].line;
    timers[index] = t;
}

void IopTimrman::reset() {
    for (int i = 0; i < 6; ++i) resetTimer(i);
    holdModes = 0;
    inService = false;
}

// Index 0 gives 0x1BF80110: index + 1 in the top four bits, the register address shifted right by
// 4 below. Starting at 1 makes an id of 0 invalid, and with six timers the top bit stays clear, so
// ids cannot be confused with the negative error codes.
uint32_t IopTimrman::timerId(int index) {
    return (static_cast<uint32_t>(index + 1) << 28) | (kAddresses[index].address >> 4);
}

IopTimrman::Timer* IopTimrman::timerFromId(uint32_t id) {
    const int64_t index = static_cast<int64_t>(id >> 28) - 1;
    if (index < 0 || index > 5) return nullptr;
    Timer& t = timers[index];
    // A timer that is not allocated is refused even if its id is well formed.
    if (t.allocations == 0 || (id & 0x0FFFFFFFu) != (t.address >> 4)) return nullptr;
    return &t;
}

// Zero ticks stands for a full wrap of the counter.
uint64_t IopTimrman::ticksToCycles(const Timer& timer, uint64_t ticks) {
    const uint64_t p = timer.prescale == 0 ? 1 : timer.prescale;
    const uint64_t n = ticks == 0 ? (timer.bits == 16 ? p << 16 : p << 32) : ticks * p;
    uint64_t cycles = n;
    if (timer.source == 2 || timer.source == 4) {
        const uint64_t rate = rateOf(timer.source);
        // Rounds up, so that the tick has really happened at the cycle returned: one tick of
        // source 4 takes 2342.95 cycles and gives 2343. Splitting n into quotient and remainder
        // keeps the multiplication by the clock within 64 bits.
        cycles = (n / rate) * kSystemClock + ((n % rate) * kSystemClock + rate - 1) / rate;
    }
    return cycles == 0 ? 1 : cycles;
}

// Counts whole ticks. The test for now <= lastSync also keeps the unsigned subtraction from
// wrapping.
uint64_t IopTimrman::elapsedTicks(const Timer& timer, uint64_t now) {
    if (!timer.running || now <= timer.lastSync) return 0;
    const uint64_t p = timer.prescale == 0 ? 1 : timer.prescale;
    // 128 bits: the product passes 2^64 after a few hours of IOP time on a timer never rescheduled.
    const unsigned __int128 product = static_cast<unsigned __int128>(now - timer.lastSync) * rateOf(timer.source);
    return static_cast<uint64_t>(product / (static_cast<unsigned __int128>(p) * kSystemClock));
}

// The mask supplies the wrap: a 16-bit timer at 0xFFF0 reads 0x0010 after 0x20 ticks.
uint32_t IopTimrman::counterValue(const Timer& timer, uint64_t now) {
    return widthMask(timer, static_cast<uint32_t>(timer.counter + elapsedTicks(timer, now)));
}

// Brings the count up to now, then computes due cycles from it. Conditions without a handler get
// no due cycle, and a stopped timer gets none at all.
void IopTimrman::schedule(Timer& timer, uint64_t now) {
    timer.compareDue = kNone;
    timer.overflowDue = kNone;
    if (!timer.running) return;
    const uint32_t value = counterValue(timer, now);
    timer.lastSync = now;
    timer.counter = value;
    const uint64_t wrap = wrapOf(timer);
    if (timer.compareHandler.function != 0) {
        const uint64_t target = widthMask(timer, timer.compare);
        // Distance forward to the target across the wrap: from 0xFFF0 to 0x0010 on 16 bits it is
        // 0x20. If the count already equals the target, the next match is a full wrap away, not
        // immediate.
        uint64_t ticks = (wrap + target - value) % wrap;
        if (ticks == 0) ticks = wrap;
        timer.compareDue = now + ticksToCycles(timer, ticks);
    }
    if (timer.overflowHandler.function != 0) timer.overflowDue = now + ticksToCycles(timer, wrap - value);
}

// The count must be taken while running is still true, since elapsedTicks gives 0 afterwards.
// Handlers and setup survive, so ordinal 23 can start the timer again.
void IopTimrman::stop(Timer& timer, uint64_t now) {
    const uint32_t value = counterValue(timer, now);
    timer.lastSync = now;
    timer.counter = value;
    timer.running = false;
    timer.mode = 0;
    timer.compareDue = kNone;
    timer.overflowDue = kNone;
}

bool IopTimrman::dispatchImport(uint16_t ordinal, IopCpuState& cpu, uint64_t now) {
    const uint32_t a0 = cpu.gpr[kA0];
    const uint32_t a1 = cpu.gpr[kA1];
    const uint32_t a2 = cpu.gpr[kA2];
    const uint32_t a3 = cpu.gpr[kA3];
    auto result = [&](int64_t v) {
        cpu.gpr[kV0] = static_cast<uint32_t>(v);
        return true;
    };
    switch (ordinal) {
        case 3:
        case 15:
        case 18:
            return result(0);
        case 4:
            for (int index : kAllocationOrder) {
                Timer& t = timers[index];
                if (t.allocations == 0 && (t.sources & a0) != 0 && t.bits == a1 && t.maxPrescale >= a2) {
                    t.source = a0;
                    t.lastSync = now;
                    // The guest may ask for prescale 0, which is stored as 1.
                    t.prescale = a2 == 0 ? 1 : a2;
                    t.allocations = 1;
                    return result(timerId(index));
                }
            }
            return result(kNoTimerFits);
        case 5:
            for (int index = 0; index < 6; ++index) {
                Timer& t = timers[index];
                // Shares a timer already in use when its mode, masked by a3, equals a2. The added
                // allocation means ordinal 6 must be called once more before the timer is
                // released.
                if (t.allocations != 0 && t.mode != 0 && (t.sources & a0) != 0 && t.bits == a1 && (t.mode & a3) == a2) {
                    ++t.allocations;
                    return result(timerId(index));
                }
            }
            return result(kNoTimerFits);
        case 13:
            // Eight four-bit slots share one word: slot 2 with value 5 changes bits 8 to 11,
            // giving 0x500 if the rest is zero.
            holdModes = (holdModes & ~(0xFu << (4 * (a0 & 7)))) | ((a1 & 0xFu) << (4 * (a0 & 7)));
            return result(0);
        case 14:
            return result((holdModes >> (4 * (a0 & 7))) & 0xFu);
        default:
            break;
    }
    const bool servedWithTimer = (ordinal >= 6 && ordinal <= 12) || ordinal == 16 || ordinal == 17 ||
                                 (ordinal >= 20 && ordinal <= 24);
    if (!servedWithTimer) return false;
    Timer* t = timerFromId(a0);
    if (t == nullptr) return result(kNoSuchTimer);
    switch (ordinal) {
        case 6:
            // timerFromId has already refused a count of 0, so the decrement cannot wrap.
            if (--t->allocations == 0) resetTimer(static_cast<int>(t - timers.data()));
            return result(0);
        case 7:
            if (a1 != 0) {
                t->mode = a1;
                t->running = true;
                t->lastSync = now;
                schedule(*t, now);
            } else {
                stop(*t, now);
            }
            return result(0);
        case 8:
        case 17:
            return result(t->mode);
        case 9:
            // Moving lastSync first keeps the ticks already elapsed from being added to the new
            // count.
            t->lastSync = now;
            t->counter = widthMask(*t, a1);
            schedule(*t, now);
            return result(0);
        case 10:
            return result(counterValue(*t, now));
        case 11:
            t->compare = widthMask(*t, a1);
            schedule(*t, now);
            return result(0);
        case 12:
            return result(t->compare);
        case 16:
            return result(t->interruptLine);
        case 20:
            if (t->running) return result(kNotRunning);
            t->compare = widthMask(*t, a1);
            // The caller's gp is stored with the handler, so that it later runs with the global
            // pointer of the module that registered it.
            t->compareHandler = {a2, a3, cpu.gpr[kGp]};
            return result(0);
        case 21:
            if (t->running) return result(kNotRunning);
            t->overflowHandler = {a1, a2, cpu.gpr[kGp]};
            return result(0);
        case 22:
            if (t->running) return result(kTimerRunning);
            // Leaves 0, 1, 3 and 5 as accepted modes.
            if (a2 > 7 || a2 == 2 || a2 == 4 || a2 == 6 || a2 == 7) return result(kIllegalMode);
            if ((t->sources & a1) == 0) return result(kSourceUnsupported);
            if (a3 == 0 || a3 > t->maxPrescale) return result(kPrescaleUnsupported);
            t->source = a1;
            t->setupMode = a2;
            t->prescale = a3;
            t->configured = true;
            return result(0);
        case 23:
            if (t->running) return result(kTimerRunning);
            if (!t->configured) return result(kNotConfigured);
            t->counter = 0;
            t->lastSync = now;
            t->running = true;
            // The top bit keeps mode non-zero even when the setup mode is 0; ordinal 5 takes a
            // mode of 0 as not in use.
            t->mode = t->setupMode | 0x80000000u;
            schedule(*t, now);
            return result(0);
        default:  // 24
            if (!t->running) return result(kNotRunning);
            stop(*t, now);
            return result(0);
    }
}

void IopTimrman::serviceDue(uint64_t now, IopGuestExecutor& executor) {
    // A guest handler may lead back here while it runs; the nested call returns at once. The guard
    // clears the flag on every way out, exceptions included.
    if (inService) return;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{inService};
    inService = true;
    for (Timer& t : timers) {
        if (!t.running || now < std::min(t.compareDue, t.overflowDue)) continue;
        // When both events are due, compare wins and the overflow is not delivered in this pass.
        const bool compareEvent = now >= t.compareDue;
        // Copied, because the guest code can alter the timer while the handler runs.
        const Handler handler = compareEvent ? t.compareHandler : t.overflowHandler;
        t.compareDue = kNone;
        t.overflowDue = kNone;
        if (handler.function == 0) {
            stop(t, now);
            continue;
        }
        const uint32_t value =
            executor.executeGuestFunctionWithBudget(handler.function, handler.arg, 0, 0, 0, handler.gp, kIopHandlerBudget);
        // The handler may have stopped its own timer; rescheduling would undo that.
        if (!t.running) continue;
        if (value == 0) {
            stop(t, now);
            continue;
        }
        // A handler returning 0 ends the timer. After a compare event any other value is the next
        // compare target, counted from 0: 0x500 fires again 1280 ticks later. After an overflow it
        // just means carry on.
        if (compareEvent) t.compare = widthMask(t, value);
        t.counter = 0;
        t.lastSync = now;
        schedule(t, now);
    }
}

// Takes the smallest due cycle, so kNone has to be larger than any real cycle for idle timers to
// drop out. With nothing due before it, limit comes back.
uint64_t IopTimrman::nextEventCycle(uint64_t limit) const {
    uint64_t next = limit;
    for (const Timer& t : timers) next = std::min({next, t.compareDue, t.overflowDue});
    return next;
}

}  // namespace kivo::iop::detail
