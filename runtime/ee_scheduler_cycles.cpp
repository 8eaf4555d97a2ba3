// Guest time and the checkpoint decision: when translated code must hand the host thread back to the
// executor loop, time slices between threads of one priority, and the preemption flags that other
// operations set when a more urgent thread became ready.
#include "runtime/ee_scheduler.h"

#include <algorithm>
#include <limits>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

void EeScheduler::renewTimeSlice() {
    cycles.setSliceEnd(cycles.eeCycles + kTimeSlice);
    sliceExpiredFlag = false;
}

bool EeScheduler::checkpointDueAccounted() {
    // Guest code run from host code must finish before anything else may happen; only a stop cuts it.
    if (cycles.hostCallDepth() > 0) return cycles.stopRequested();
    if (cycles.transferRequested() || cycles.stopRequested()) return true;
    if (cycles.deadlineReached()) {
        cycles.setTransferRequested(true);
        return true;
    }
    if (cycles.eeCycles < cycles.sliceEnd()) return false;
    // Handlers are never sliced; the slice stays expired, so the test repeats until the handler is left.
    if (runningHandler()) return false;
    if (current != nullptr) {
        int32_t priority = current->currentPriority;
        if (!config.timeSlicing) {
            if (priority <= 0) {
                renewTimeSlice();
                return false;
            }
            priority -= 1;
        }
        if (hasReadyAtOrAbovePriority(priority)) {
            preemptPending = true;
            sliceExpiredFlag = true;
            return true;
        }
    }
    renewTimeSlice();
    return false;
}

bool EeScheduler::checkpointDueSlow() {
    if (cycles.deferredCycles() > kDeferredThreshold || s_eeProfiling) accountedCyclesSlow();
    const bool due = checkpointDueAccounted();
    if (due) flushDeferredCycles();
    return due;
}

void EeScheduler::accountedCyclesSlow() {
    if (s_eeProfiling) sampleProfile();
    if (cycles.deferredCycles() > kDeferredThreshold) flushDeferredCycles();
}

// The hand-off runs once per 256 cycles: the runtime's own timers and IOP are called directly, and a
// hook set in their place (tests) through std::function.
uint32_t EeScheduler::timerIrqsAfterAdvance(uint64_t n) {
    if (kernelHooks.advanceEeTimers) [[unlikely]] return kernelHooks.advanceEeTimers(n);
    return runtime.memory().advanceEeTimers(n);
}

uint64_t EeScheduler::cyclesUntilTimerIrq() {
    if (kernelHooks.cyclesUntilNextEeTimerInterrupt) [[unlikely]] return kernelHooks.cyclesUntilNextEeTimerInterrupt();
    return runtime.memory().cyclesUntilNextEeTimerInterrupt();
}

void EeScheduler::flushDeferredCycles() {
    const uint64_t d = cycles.takeDeferredCycles();
    if (d == 0) return;
    pendingTimerIrqs |= timerIrqsAfterAdvance(d) & 0xFu;
    if (kernelHooks.advanceIop) [[unlikely]] {
        kernelHooks.advanceIop(d);
    } else {
        runtime.advanceIopEeCycles(d);
    }
    if (pendingTimerIrqs != 0) cycles.setTransferRequested(true);
}

bool EeScheduler::waitLoopCheckpoint() {
    if (cycles.hostCallDepth() > 0) {
        cycles.charge(kWaitLoopStep);
        return checkpointDueSlow();
    }
    uint64_t step = kWaitLoopStep;
    if (const uint64_t chunk = config.waitLoopChunk; chunk != 0) {
        // Skipping ahead lands exactly on the next deadline or timer interrupt instead of spinning
        // towards it 32 cycles at a time.
        step = chunk;
        if (cycles.nextDeadline() != 0 && cycles.nextDeadline() > cycles.eeCycles) {
            step = std::min(chunk, cycles.nextDeadline() - cycles.eeCycles);
        }
        flushDeferredCycles();
        step = std::min(step, cyclesUntilTimerIrq());
        step = std::max<uint64_t>(step, kWaitLoopStep);
        step = std::min<uint64_t>(step, 0xFFFFFFFFu);
    }
    cycles.charge(step);
    return cycles.needsSlowCheck() && checkpointDueSlow();
}

bool EeScheduler::hasReadyAtOrAbovePriority(int32_t priority) const {
    const int32_t last = std::clamp(priority, 0, 127);
    for (int32_t p = 0; p <= last; ++p) {
        if (!readyQueues[static_cast<std::size_t>(p)].empty()) return true;
    }
    return false;
}

void EeScheduler::requestPreemptionIfHigher(const GuestThread& t, bool fromInterrupt) {
    if (current == nullptr || t.currentPriority >= current->currentPriority) return;
    preemptPending = true;
    if (fromInterrupt || inHandler) cycles.setTransferRequested(true);
}

void EeScheduler::applyPendingPreemption() {
    if (!preemptPending || runningHandler()) return;
    if (current != nullptr) {
        enqueueReady(*current, !sliceExpiredFlag);
        clearCurrent();
    }
    preemptPending = false;
    sliceExpiredFlag = false;
}

void EeScheduler::transferIfRequested(bool fromInterrupt) {
    if (fromInterrupt || inHandler || !preemptPending) return;
    if (current != nullptr) {
        enqueueReady(*current, true);
        clearCurrent();
    }
    preemptPending = false;
    sliceExpiredFlag = false;
    publishSnapshot();
    throw EeDispatcherTransfer{};
}

void EeScheduler::addCycles(uint64_t n) {
    while (n != 0) {
        const uint64_t step = std::min<uint64_t>(n, 0xFFFFFFFFu);
        n -= step;
        cycles.charge(step);
        if (cycles.deferredCycles() > kDeferredThreshold || s_eeProfiling) accountedCyclesSlow();
    }
}
