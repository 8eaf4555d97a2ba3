// EE timers: compare and overflow events, ZRET, the four clock sources, the lazy flush threshold and
// the distance to the next interrupt the scheduler sleeps by.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>

#include "runtime/ps2_memory.h"

namespace {

// Writes EE timer registers through the I/O path of a bare PS2Memory, feeds it cycles and checks
// the returned interrupt mask, the counts and the flag bits. Each test builds its own PS2Memory
// and never initialises guest RAM, which the timers do without. advanceEeTimers may hold cycles
// back as pending until a threshold is crossed, while advanceEeTimersNow applies them at once. A
// timer's registers lie at fixed distances from its base: count at +0, mode at +0x10, compare at
// +0x20 and hold at +0x30.
constexpr uint32_t kBase[4] = {0x10000000u, 0x10000800u, 0x10001000u, 0x10001800u};
// MODE bits. CUE lets the timer count, CMPE and OVFE arm the compare and overflow events, and EQUF
// and OVFF report them until a 1 is written to them.
constexpr uint32_t kZret = 0x40u, kCue = 0x80u, kCmpe = 0x100u, kOvfe = 0x200u, kEquf = 0x400u, kOvff = 0x800u;

struct TimerCase {
    const char* name;
    uint32_t timer;
    uint32_t mode;  // written MODE (CLKS in bits 0-1)
    uint32_t count;
    uint32_t compare;
    // CPU cycles, two per bus tick: 512 cycles move a bus-clock timer by 0x100.
    uint64_t cycles;
    uint32_t expectedCount;
    // Bit n stands for timer n, so timer 3 alone reports 0x8.
    uint32_t expectedIrqs;
    uint32_t expectedFlags;  // EQUF | OVFF after the advance
};

// Two rows traced: 0x500 cycles are 0x280 ticks, which with ZRET and compare 0x100 return to 0
// twice and leave 0x80. From 0xFFF0, 0x40 cycles add 0x20 ticks, so the 16-bit count wraps to 0x10
// and passes 0x8 on the way; both events then share one interrupt bit.
const TimerCase kCases[] = {
    {"compare at bus clock", 0, kCue | kCmpe, 0, 0x100, 512, 0x100, 0x1, kEquf},
    {"compare on timer 3", 3, kCue | kCmpe, 0, 0x100, 512, 0x100, 0x8, kEquf},
    {"compare not reached", 1, kCue | kCmpe, 0, 0x100, 510, 0xFF, 0, 0},
    {"compare reached without CMPE sets nothing", 0, kCue, 0, 0x100, 512, 0x100, 0, 0},
    {"zret returns to 0 at compare, no overflow", 0, kCue | kZret | kCmpe | kOvfe, 0, 0x100, 0x300, 0x80, 0x1, kEquf},
    {"zret passes the compare several times", 1, kCue | kZret | kCmpe, 0, 0x100, 0x500, 0x80, 0x2, kEquf},
    {"zret with compare 0 wraps at 0x10000", 2, kCue | kZret | kCmpe, 0, 0, 0x20000, 0, 0x4, kEquf},
    {"overflow without zret", 1, kCue | kOvfe, 0xFFF0, 0x8000, 0x40, 0x10, 0x2, kOvff},
    {"overflow and compare in one advance", 0, kCue | kCmpe | kOvfe, 0xFFF0, 0x8, 0x40, 0x10, 0x1, kEquf | kOvff},
    {"bus / 16", 0, kCue | kCmpe | 1u, 0, 0x10, 32 * 0x10, 0x10, 0x1, kEquf},
    {"bus / 256", 0, kCue | kCmpe | 2u, 0, 0x10, 512 * 0x10, 0x10, 0x1, kEquf},
    {"hblank: one second is 15734 ticks", 0, kCue | 3u, 0, 0, 294912000ull, 15734, 0, 0},
    {"stopped timer does not count", 0, kCmpe, 0, 0x100, 512, 0, 0, 0},
};

TEST(EeTimers, CompareOverflowZretAndClockSources) {
    for (const TimerCase& c : kCases) {
        SCOPED_TRACE(c.name);
        PS2Memory memory;
        const uint32_t base = kBase[c.timer];
        // Mode goes in last, so that CUE starts the timer with its compare and count already in
        // place.
        memory.writeIORegister(base + 0x20, c.compare);
        memory.writeIORegister(base, c.count);
        memory.writeIORegister(base + 0x10, c.mode);
        EXPECT_EQ(memory.advanceEeTimers(c.cycles), c.expectedIrqs);
        EXPECT_EQ(memory.readIORegister(base), c.expectedCount);
        EXPECT_EQ(memory.readIORegister(base + 0x10) & (kEquf | kOvff), c.expectedFlags);
    }
}

TEST(EeTimers, AFlagRaisesOnceUntilTheGuestClearsIt) {
    PS2Memory memory;
    memory.writeIORegister(0x10000020, 0x100);
    // ZRET gives a period of 0x100 ticks, so each 512-cycle advance meets the compare exactly
    // once.
    memory.writeIORegister(0x10000010, kCue | kCmpe | kZret);
    EXPECT_EQ(memory.advanceEeTimers(512), 1u);
    EXPECT_EQ(memory.advanceEeTimers(512), 0u) << "EQUF still set";
    // Writing 1 to EQUF clears it; bits 0-9 take the written value, so CUE must be written again.
    memory.writeIORegister(0x10000010, kEquf | kCue | kCmpe | kZret);
    EXPECT_EQ(memory.advanceEeTimers(512), 1u);
    memory.writeIORegister(0x10000010, kEquf);
    EXPECT_EQ(memory.readIORegister(0x10000010), 0u) << "0x400 clears EQUF and stops counting";
    const uint32_t count = memory.readIORegister(0x10000000);
    memory.advanceEeTimers(100000);
    EXPECT_EQ(memory.readIORegister(0x10000000), count);
}

TEST(EeTimers, ModeWriteClearsFlagsAndRestartsTheFraction) {
    PS2Memory memory;
    memory.eeTimers[1].mode = 0xC00u;
    memory.eeTimers[1].accumulator = 12345;
    // 0xC80 is both flags plus CUE: the 1s written to EQUF and OVFF clear them, and only 0x80
    // remains.
    memory.writeIORegister(0x10000810, 0xC80u);
    EXPECT_EQ(memory.eeTimers[1].mode, kCue);
    EXPECT_EQ(memory.eeTimers[1].accumulator, 0u);
    memory.writeIORegister(0x10000830, 0x12345u);
    EXPECT_EQ(memory.readIORegister(0x10000830), 0x2345u) << "HOLD is 16 bits";
}

// Lazy counting must not depend on how the cycles were cut up: the accumulator keeps every fraction.
TEST(EeTimers, SplitAdvancesEqualOneAdvance) {
    for (uint32_t clks = 0; clks < 4; ++clks) {
        SCOPED_TRACE(clks);
        PS2Memory whole;
        PS2Memory split;
        for (PS2Memory* m : {&whole, &split}) m->writeIORegister(0x10001010, kCue | clks);
        // 777 is no multiple of 2, 32 or 512, so the divided clocks end with a fraction left in
        // the accumulator.
        whole.advanceEeTimersNow(294912000ull + 777);
        std::mt19937 rng(clks);
        uint64_t left = 294912000ull + 777;
        while (left > 0) {
            // Steps run from 1 to 5000000 cycles and the last is cut to what is left, so both
            // memories receive the same total.
            const uint64_t step = std::min<uint64_t>(left, 1 + rng() % 5000000u);
            split.advanceEeTimersNow(step);
            left -= step;
        }
        EXPECT_EQ(split.eeTimers[2].count, whole.eeTimers[2].count);
        EXPECT_EQ(split.eeTimers[2].accumulator, whole.eeTimers[2].accumulator);
    }
}

TEST(EeTimers, FlushThresholdAndDistanceToTheNextInterrupt) {
    PS2Memory memory;
    memory.computeEeTimerFlushCycles();
    EXPECT_EQ(memory.eeTimerFlushCycles, std::numeric_limits<uint64_t>::max());
    EXPECT_EQ(memory.cyclesUntilNextEeTimerInterrupt(), std::numeric_limits<uint64_t>::max());

    memory.writeIORegister(0x10000020, 0x100);
    memory.writeIORegister(0x10000010, kCue | kCmpe);
    memory.flushEeTimers();
    EXPECT_EQ(memory.cyclesUntilNextEeTimerInterrupt(), 512u);
    // 255 ticks of 2 cycles.
    EXPECT_EQ(memory.eeTimerFlushCycles, 510u) << "one tick before the compare";

    // Cycles below the threshold stay pending; the advance that crosses it reports the compare.
    EXPECT_EQ(memory.advanceEeTimers(300), 0u);
    EXPECT_EQ(memory.eeTimerPendingCycles, 300u);
    // 300 pending plus 212 make 512 cycles, exactly the compare.
    EXPECT_EQ(memory.advanceEeTimers(212), 1u);

    // With ZRET an armed overflow past the compare can never happen.
    PS2Memory zret;
    zret.writeIORegister(0x10000020, 0x100);
    // CMPE stays off, otherwise the compare itself would give a finite distance.
    zret.writeIORegister(0x10000010, kCue | kZret | kOvfe);
    EXPECT_EQ(zret.cyclesUntilNextEeTimerInterrupt(), std::numeric_limits<uint64_t>::max());
}

TEST(EeTimers, AFlushThatAppliesCyclesDrainsTheGifFifoCount) {
    PS2Memory memory;
    // Bits 24-28 are set here and must drop to 0, while the low bits stay.
    memory.ioRegisters[0x10003020] = 0x1F000123u;
    memory.advanceEeTimersNow(1);
    EXPECT_EQ(memory.ioRegisters[0x10003020], 0x123u);
    PS2Memory absent;
    absent.advanceEeTimersNow(1);
    // Asked with count, because operator[] would itself insert the entry.
    EXPECT_EQ(absent.ioRegisters.count(0x10003020), 0u);
}

}  // namespace
