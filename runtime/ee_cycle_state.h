// The scheduler's cycle accounting fields that the inline checkpoint test of translated code reads on
// every loop back-edge and dispatch. EeScheduler owns the one instance; PS2Runtime keeps a pointer so
// that the test needs no call.
//
// The slow check must run when any of seven things holds: more than 255 cycles not yet handed to the
// timers and the IOP, profiling, a host call in progress, the slice end reached, a transfer or a stop
// requested, the next deadline reached. Four of them are points on the cycle counter and two are
// "always"; all six change only on "GameThread", so each change folds them into one precomputed
// counter value (slowAt). The two requests, which other host threads set, share one flag word. The
// inline test is then one addition, one comparison and one flag load, and it gives the seven-condition
// answer at every checkpoint.
//
// Generated code includes this header through runtime/ps2_translated.h, so it needs nothing beyond
// <cstdint>: the flag word is a plain word reached through the compiler's atomic built-ins (what
// std::atomic is made of); <atomic> alone would add some 36,000 lines to every unit.
#pragma once

#include <cstdint>

struct EeCycleState {
    static constexpr uint32_t kTransferBit = 1u;
    static constexpr uint32_t kStopBit = 2u;
    static constexpr uint64_t kHandOffAfter = 256;  // deferred cycles that force the slow check
    static constexpr uint64_t kDispatchCycles = 8;  // the charge of one dispatch

    // ---- The inline test (GameThread) ------------------------------------------------------------
    // Adds guest time: to the counter and with it to the amount still owed to the timers and the IOP.
    void charge(uint64_t cycles) { eeCycles += cycles; }
    // The one test every checkpoint entry uses after adding its cycles. A bitwise or, not a
    // short-circuit: both halves are one load each, and neither has to wait for the other's branch.
    bool needsSlowCheck() const {
        return (eeCycles >= slowAt) | (__atomic_load_n(&requests, __ATOMIC_RELAXED) != 0);
    }
    // The same test for the direct call, one branch per half, both expected not taken (there the
    // compiler splits the bitwise form into two branches anyway, keeping a flag from the first).
    bool needsSlowCheckEither() const {
        return __builtin_expect(eeCycles >= slowAt, 0) ||
               __builtin_expect(__atomic_load_n(&requests, __ATOMIC_RELAXED) != 0, 0);
    }

    // ---- Guest time ------------------------------------------------------------------------------
    // Guest time in EE cycles. Read it freely; it moves only through charge() and setCycles(), which
    // keep the deferred count and the threshold in step.
    uint64_t eeCycles = 0;
    // Cycles charged since the last hand-off.
    uint64_t deferredCycles() const { return eeCycles - handedOffAt; }
    // Moves the counter without touching what is owed (scheduler reset, tests placing the clock).
    void setCycles(uint64_t value) {
        handedOffAt += value - eeCycles;
        eeCycles = value;
        retarget();
    }
    // Returns the deferred cycles and marks them handed on.
    uint64_t takeDeferredCycles() {
        const uint64_t d = deferredCycles();
        handedOffAt = eeCycles;
        retarget();
        return d;
    }

    // ---- Boundaries (GameThread) -----------------------------------------------------------------
    uint64_t sliceEnd() const { return sliceEndAt; }
    void setSliceEnd(uint64_t value) {
        sliceEndAt = value;
        retarget();
    }
    uint64_t nextDeadline() const { return deadlineAt; }  // 0 = none
    void setNextDeadline(uint64_t value) {
        deadlineAt = value;
        retarget();
    }
    bool deadlineReached() const { return deadlineAt != 0 && eeCycles >= deadlineAt; }
    int32_t hostCallDepth() const { return hostCalls; }
    void enterHostCall() {
        ++hostCalls;
        retarget();
    }
    void leaveHostCall() {
        if (hostCalls > 0) --hostCalls;
        retarget();
    }
    bool profiling() const { return profilingOn; }
    void setProfiling(bool on) {
        profilingOn = on;
        retarget();
    }

    // ---- Requests (any host thread) --------------------------------------------------------------
    // A late view on "GameThread" only delays the reaction to the next checkpoint, so the inline test
    // loads the word relaxed. Bits are changed one at a time, never stored whole, so that the
    // executor's recomputation of the transfer bit cannot drop a stop set meanwhile.
    bool transferRequested() const { return (__atomic_load_n(&requests, __ATOMIC_ACQUIRE) & kTransferBit) != 0; }
    bool stopRequested() const { return (__atomic_load_n(&requests, __ATOMIC_ACQUIRE) & kStopBit) != 0; }
    void setTransferRequested(bool on) {
        if (transferRequested() == on) return;  // the usual case; spares the locked instruction
        if (on) {
            __atomic_fetch_or(&requests, kTransferBit, __ATOMIC_ACQ_REL);
        } else {
            __atomic_fetch_and(&requests, ~kTransferBit, __ATOMIC_ACQ_REL);
        }
    }
    void requestStop() { __atomic_fetch_or(&requests, kStopBit | kTransferBit, __ATOMIC_ACQ_REL); }
    // Scheduler reset: both bits follow whether a stop is already wanted.
    void resetRequests(bool stop) {
        if (stop) {
            requestStop();
        } else {
            __atomic_fetch_and(&requests, 0u, __ATOMIC_ACQ_REL);
        }
    }

private:
    void retarget() {
        if (hostCalls > 0 || profilingOn) {
            slowAt = 0;
            return;
        }
        const uint64_t owed = deferredCycles();
        uint64_t at = owed >= kHandOffAfter ? 0 : eeCycles + (kHandOffAfter - owed);
        if (sliceEndAt < at) at = sliceEndAt;
        if (deadlineAt != 0 && deadlineAt < at) at = deadlineAt;
        slowAt = at;
    }

    // Next to eeCycles, in one cache line with the flag word: all the inline test reads.
    uint64_t slowAt = kHandOffAfter;
    uint32_t requests = 0;  // only through the atomic built-ins: other host threads set bits
    int32_t hostCalls = 0;
    uint64_t handedOffAt = 0;
    uint64_t sliceEndAt = 0x10000;
    uint64_t deadlineAt = 0;
    bool profilingOn = false;
};

// Per host thread: how many times a dispatcher or checkpoint answered false (the guest stack unwound).
// constinit and local-exec keep the access one thread-pointer load at a fixed offset: the dispatchers
// touch it on every call, and kivo_core is only ever linked into executables.
extern constinit thread_local uint64_t g_guestUnwinds __attribute__((tls_model("local-exec")));
