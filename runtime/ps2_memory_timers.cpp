// The EE's four timers, counted lazily from the EE cycles the scheduler hands over. Applying cycles is
// exact integer arithmetic (the accumulator keeps the tick fraction), so a run of small advances and
// one large advance end in the same state; the scheduler relies on that when it skips idle time.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <limits>

namespace {

// Indexed by CLKS: bus clock, bus clock / 16, bus clock / 256, horizontal blank.
constexpr uint64_t kEeTimerClockHz[PS2Memory::kTimerClockSources] = {147456000ull, 9216000ull, 576000ull,
                                                                     15734ull};
constexpr uint32_t kModeZret = 0x40u;
constexpr uint32_t kModeCue = 0x80u;
constexpr uint32_t kModeCmpe = 0x100u;
constexpr uint32_t kModeOvfe = 0x200u;
constexpr uint32_t kModeEquf = 0x400u;
constexpr uint32_t kModeOvff = 0x800u;
constexpr uint32_t kGifStat = 0x10003020u;
constexpr uint32_t kTimerBases[4] = {0x10000000u, 0x10000800u, 0x10001000u, 0x10001800u};

uint64_t toCompareTicks(const PS2Memory::EeTimer& timer) {
    const uint32_t d = (timer.compare - timer.count) & 0xFFFFu;
    return d == 0 ? 0x10000u : d;
}

uint64_t toOverflowTicks(const PS2Memory::EeTimer& timer) { return 0x10000u - (timer.count & 0xFFFFu); }

// Timer index and register offset (0 COUNT, 0x10 MODE, 0x20 COMP, 0x30 HOLD) of an address; false
// when the address is no timer register.
bool timerRegister(uint32_t address, uint32_t& index, uint32_t& offset) {
    for (uint32_t n = 0; n < 4; ++n) {
        const uint32_t base = kTimerBases[n];
        if (address < base || address >= base + 0x40u) continue;
        offset = address - base;
        if (offset & 0xFu) return false;
        if (offset == 0x30u && n >= 2) return false;  // timers 2 and 3 have no hold register
        index = n;
        return true;
    }
    return false;
}

}  // namespace

void PS2Memory::resetEeTimers() {
    for (EeTimer& timer : eeTimers) timer = EeTimer{};
}

uint32_t PS2Memory::advanceEeTimers(uint64_t cycles) {
    uint32_t due = eeTimerLateIrqs;
    eeTimerLateIrqs = 0;
    eeTimerPendingCycles += cycles;
    if (eeTimerPendingCycles >= eeTimerFlushCycles) due |= flushEeTimers();
    return due;
}

uint32_t PS2Memory::flushEeTimers() {
    const uint64_t pending = eeTimerPendingCycles;
    eeTimerPendingCycles = 0;
    const uint32_t due = pending ? advanceEeTimersNow(pending) : 0u;
    computeEeTimerFlushCycles();
    return due;
}

uint32_t PS2Memory::advanceEeTimersNow(uint64_t cycles) {
    if (cycles == 0) return 0;
    // The GIF FIFO count written when transfers were queued has drained by the time cycles pass.
    if (auto found = ioRegisters.find(kGifStat); found != ioRegisters.end()) found->second &= ~0x1F000000u;

    const uint64_t whole = cycles / kEeClockHz;
    const uint64_t rest = cycles % kEeClockHz;
    uint32_t due = 0;
    for (uint32_t n = 0; n < 4; ++n) {
        EeTimer& timer = eeTimers[n];
        if (!(timer.mode & kModeCue)) continue;
        const uint64_t rate = kEeTimerClockHz[timer.mode & 3u];
        const uint64_t sum = timer.accumulator + rest * rate;
        const uint64_t ticks = whole * rate + sum / kEeClockHz;
        timer.accumulator = sum % kEeClockHz;
        if (ticks == 0) continue;

        const uint64_t toCompare = toCompareTicks(timer);
        const uint64_t toOverflow = toOverflowTicks(timer);
        bool overflowed = false;
        bool compared = false;
        if (timer.mode & kModeZret) {
            overflowed = std::min(ticks, toCompare) >= toOverflow;
            if (ticks < toCompare) {
                timer.count = static_cast<uint32_t>((timer.count + ticks) & 0xFFFFu);
            } else {
                compared = true;
                const uint64_t r = ticks - toCompare;
                timer.count = static_cast<uint32_t>(timer.compare != 0 ? r % timer.compare : (r & 0xFFFFu));
            }
        } else {
            overflowed = ticks >= toOverflow;
            compared = ticks >= toCompare;
            timer.count = static_cast<uint32_t>((timer.count + ticks) & 0xFFFFu);
        }
        // A flag already set raises nothing until the guest clears it by writing 1.
        if (compared && (timer.mode & kModeCmpe) && !(timer.mode & kModeEquf)) {
            timer.mode |= kModeEquf;
            due |= 1u << n;
        }
        if (overflowed && (timer.mode & kModeOvfe) && !(timer.mode & kModeOvff)) {
            timer.mode |= kModeOvff;
            due |= 1u << n;
        }
    }
    return due;
}

void PS2Memory::computeEeTimerFlushCycles() {
    uint64_t threshold = std::numeric_limits<uint64_t>::max();
    for (const EeTimer& timer : eeTimers) {
        if (!(timer.mode & kModeCue)) continue;
        const uint64_t rate = kEeTimerClockHz[timer.mode & 3u];
        const uint64_t d = (timer.compare - timer.count) & 0xFFFFu;
        const uint64_t toOverflow = toOverflowTicks(timer);
        const uint64_t ticks = d != 0 ? std::min(d, toOverflow) : toOverflow;
        // One tick early: the flush that reaches the event is the one that counts it.
        const uint64_t cycles = ticks == 1 ? 1 : std::max<uint64_t>(1, (ticks - 1) * kEeClockHz / rate);
        threshold = std::min(threshold, cycles);
    }
    eeTimerFlushCycles = threshold;
}

uint64_t PS2Memory::cyclesUntilNextEeTimerInterrupt() const {
    uint64_t best = std::numeric_limits<uint64_t>::max();
    for (const EeTimer& timer : eeTimers) {
        if (!(timer.mode & kModeCue)) continue;
        const bool compareArmed = (timer.mode & kModeCmpe) && !(timer.mode & kModeEquf);
        const bool overflowArmed = (timer.mode & kModeOvfe) && !(timer.mode & kModeOvff);
        const uint64_t toCompare = toCompareTicks(timer);
        const uint64_t toOverflow = toOverflowTicks(timer);
        uint64_t ticks = std::numeric_limits<uint64_t>::max();
        if (compareArmed) ticks = toCompare;
        // With ZRET the counter returns to 0 at the compare before it can overflow.
        if (overflowArmed && (!(timer.mode & kModeZret) || toCompare >= toOverflow)) ticks = std::min(ticks, toOverflow);
        if (ticks == std::numeric_limits<uint64_t>::max()) continue;
        const uint64_t rate = kEeTimerClockHz[timer.mode & 3u];
        const uint64_t need = ticks * kEeClockHz;
        const uint64_t remaining = need > timer.accumulator ? need - timer.accumulator : 0;
        const uint64_t cycles = std::max<uint64_t>(1, (remaining + rate - 1) / rate);
        best = std::min(best, cycles);
    }
    return best;
}

bool PS2Memory::writeTimerRegister(uint32_t address, uint32_t value) {
    uint32_t n = 0;
    uint32_t offset = 0;
    if (!timerRegister(address, n, offset)) return false;
    EeTimer& timer = eeTimers[n];
    switch (offset) {
        case 0x00:
            timer.count = value & 0xFFFFu;
            timer.accumulator = 0;
            break;
        case 0x10: {
            const uint32_t old = timer.mode;
            // EQUF and OVFF clear where 1 is written; bits 0-9 take the written value.
            const uint32_t next = (old & ~(value & 0xC00u) & 0xC00u) | (value & 0x3FFu);
            if ((old ^ next) & 0x83u) timer.accumulator = 0;
            timer.mode = next;
            break;
        }
        case 0x20:
            timer.compare = value & 0xFFFFu;
            break;
        case 0x30:
            timer.hold = value & 0xFFFFu;
            break;
        default:
            break;
    }
    return true;
}

bool PS2Memory::readTimerRegister(uint32_t address, uint32_t& value) const {
    uint32_t n = 0;
    uint32_t offset = 0;
    if (!timerRegister(address, n, offset)) return false;
    const EeTimer& timer = eeTimers[n];
    switch (offset) {
        case 0x00: value = timer.count & 0xFFFFu; break;
        case 0x10: value = timer.mode & 0xFFFu; break;
        case 0x20: value = timer.compare & 0xFFFFu; break;
        default: value = timer.hold & 0xFFFFu; break;
    }
    return true;
}
