/*
 * Derives both blank edges from the cycle count it is handed, with no ticking counter. Guest code
 * meets them in two ways: an import puts the current thread to sleep until the next edge, or
 * registers a handler for one. nextEventCycle tells how far a caller may run before serviceDue has
 * handlers to call.
 */
#include "iop/iop_vblank.h"

#include <algorithm>

#include "iop/iop_kernel.h"

namespace kivo::iop::detail {

namespace {
// The result lies strictly after now: cycle 0 gives 38438, while cycle 38438 itself gives the next
// frame's end, 615014 + 38438 = 653452.
uint64_t endAfter(uint64_t now) {
    const uint64_t frameStart = now - now % IopVblank::kFramePeriod;
    return now < frameStart + IopVblank::kEndOffset ? frameStart + IopVblank::kEndOffset
                                                    : frameStart + IopVblank::kFramePeriod + IopVblank::kEndOffset;
}
uint64_t startAfter(uint64_t now) { return now - now % IopVblank::kFramePeriod + IopVblank::kFramePeriod; }
}  // namespace

void IopVblank::reset() {
    handlers.clear();
    inService = false;
    scheduleFrom(0);
}

void IopVblank::scheduleFrom(uint64_t now) {
    nextStart = startAfter(now);
    nextEnd = endAfter(now);
}

bool IopVblank::dispatchImport(uint16_t ordinal, IopCpuState& cpu, uint64_t now) {
    switch (ordinal) {
        case 4:
        case 6:
            kernel.delayCurrentUntil(startAfter(now), cpu);
            cpu.gpr[kV0] = 0;
            return true;
        case 5:
        case 7:
            kernel.delayCurrentUntil(endAfter(now), cpu);
            cpu.gpr[kV0] = 0;
            return true;
        case 8: {
            if (cpu.gpr[kA2] == 0) {
                cpu.gpr[kV0] = static_cast<uint32_t>(-1);
                return true;
            }
            handlers.push_back({cpu.gpr[kA0] != 0 ? 1 : 0, static_cast<int32_t>(cpu.gpr[kA1]), cpu.gpr[kA2],
                                cpu.gpr[kA3], cpu.gpr[kGp]});
            // Lower priority values run first; the stable sort keeps registration order among
            // equals.
            std::stable_sort(handlers.begin(), handlers.end(),
                             [](const Handler& a, const Handler& b) { return a.priority < b.priority; });
            cpu.gpr[kV0] = 0;
            return true;
        }
        case 9: {
            const int32_t edge = cpu.gpr[kA0] != 0 ? 1 : 0;
            const uint32_t function = cpu.gpr[kA1];
            std::erase_if(handlers, [&](const Handler& h) { return h.edge == edge && h.function == function; });
            cpu.gpr[kV0] = 0;
            return true;
        }
        default:
            return false;
    }
}

void IopVblank::serviceDue(uint64_t now, IopGuestExecutor& executor) {
    if (inService) return;
    const bool startDue = now >= nextStart;
    const bool endDue = now >= nextEnd;
    if (!startDue && !endDue) return;
    struct Guard {
        bool& flag;
        ~Guard() { flag = false; }
    } guard{inService};
    inService = true;
    // Both edges are set from now before a handler runs, so several missed frames collapse into
    // one pass.
    scheduleFrom(now);
    // A handler may register or release handlers through the imports, so the pass walks a copy.
    const std::vector<Handler> pass = handlers;
    for (int edge = 0; edge < 2; ++edge) {
        if ((edge == 0 && !startDue) || (edge == 1 && !endDue)) continue;
        for (const Handler& h : pass) {
            if (h.edge == edge) {
                executor.executeGuestFunctionWithBudget(h.function, h.arg, 0, 0, 0, h.gp, kIopHandlerBudget);
            }
        }
    }
}

uint64_t IopVblank::nextEventCycle(uint64_t limit) const {
    if (handlers.empty()) return limit;
    return std::min({limit, nextStart, nextEnd});
}

}  // namespace kivo::iop::detail
