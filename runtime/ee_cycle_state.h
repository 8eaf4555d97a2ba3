// The scheduler's cycle accounting fields that the inline checkpoint test of translated code reads on
// every loop back-edge and dispatch. EeScheduler owns the one instance; PS2Runtime keeps a pointer so
// that the test needs no call.
#pragma once

#include <atomic>
#include <cstdint>

struct EeCycleState {
    // The two counters every checkpoint adds to are kept apart on purpose: side by side the compiler
    // merges both additions into one 16-byte load and store, and the slow check's own 8-byte store of
    // the deferred count then stalls the next checkpoint's wide load (store forwarding fails).
    uint64_t eeCycles = 0;        // guest time in EE cycles
    uint64_t sliceEnd = 0x10000;  // end of the current thread's time slice
    uint64_t deferredCycles = 0;  // cycles not yet handed to the timers and the IOP
    uint64_t nextDeadline = 0;    // earliest scheduler deadline; 0 = none
    int32_t hostCallDepth = 0;    // host code running guest code synchronously
    bool profiling = false;       // mirrors EeScheduler::s_eeProfiling
    // Both flags are also set from other host threads (posted events, stop requests); a late view on
    // "GameThread" only delays the reaction to the next checkpoint, so relaxed loads are enough here.
    std::atomic<bool> transferRequested{false};
    std::atomic<bool> stopRequested{false};

    // The one test every checkpoint entry uses after adding its cycles.
    bool needsSlowCheck() const {
        return deferredCycles > 255 || profiling || hostCallDepth > 0 || eeCycles >= sliceEnd ||
               transferRequested.load(std::memory_order_relaxed) || stopRequested.load(std::memory_order_relaxed) ||
               (nextDeadline != 0 && eeCycles >= nextDeadline);
    }

    // Adds guest time as every checkpoint entry does: to the counter and to the amount still owed to
    // the timers and the IOP.
    void charge(uint64_t cycles) {
        eeCycles += cycles;
        deferredCycles += cycles;
    }
};

// Per host thread: how many times a dispatcher or checkpoint answered false (the guest stack unwound).
// constinit and initial-exec keep the access a plain thread-pointer load: the dispatchers touch it on
// every call, and kivo_core is only ever linked into executables.
extern constinit thread_local uint64_t g_guestUnwinds __attribute__((tls_model("initial-exec")));
