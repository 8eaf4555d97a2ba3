// IopTimrman: the hardware-timer library guest modules import. Counters are not ticked: a running timer
// keeps its value at one cycle and derives the current value from the elapsed cycles, and the run loop
// asks when the next compare or overflow event falls.
#pragma once

#include <array>
#include <cstdint>

#include "iop/iop_cpu.h"
#include "iop/iop_guest_executor.h"

namespace kivo::iop::detail {

class IopTimrman {
public:
    static constexpr uint64_t kNone = ~uint64_t{0};
    struct Handler {
        uint32_t function = 0;
        uint32_t arg = 0;
        uint32_t gp = 0;
    };
    struct Timer {
        uint32_t address = 0;
        uint8_t sources = 0;
        uint8_t bits = 0;
        uint16_t maxPrescale = 0;
        uint8_t interruptLine = 0;
        uint8_t allocations = 0;
        uint32_t source = 1;
        uint32_t prescale = 1;
        uint32_t setupMode = 0;
        uint32_t mode = 0;
        uint32_t counter = 0;
        uint32_t compare = 0;
        uint64_t lastSync = 0;
        uint64_t compareDue = kNone;
        uint64_t overflowDue = kNone;
        bool configured = false;
        bool running = false;
        Handler compareHandler;
        Handler overflowHandler;
    };

    IopTimrman() { reset(); }
    void reset();
    bool dispatchImport(uint16_t ordinal, IopCpuState& cpu, uint64_t now);
    void serviceDue(uint64_t now, IopGuestExecutor& executor);
    uint64_t nextEventCycle(uint64_t limit) const;

    static uint32_t timerId(int index);
    Timer* timerFromId(uint32_t id);
    static uint64_t ticksToCycles(const Timer& timer, uint64_t ticks);
    static uint64_t elapsedTicks(const Timer& timer, uint64_t now);
    static uint32_t counterValue(const Timer& timer, uint64_t now);
    static void schedule(Timer& timer, uint64_t now);
    static void stop(Timer& timer, uint64_t now);
    const Timer& timer(int index) const { return timers[index]; }

private:
    void resetTimer(int index);

    std::array<Timer, 6> timers{};
    uint32_t holdModes = 0;
    bool inService = false;
};

}  // namespace kivo::iop::detail
