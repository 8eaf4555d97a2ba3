// What the inline half of PS2Runtime::dispatchDirectCall reads on every guest call: the replaced-address
// bits and the overlay window that decide whether a translator's binding can be trusted, the switch that
// sends every call through the full dispatcher, and the per-thread ring of dispatched program counters.
// It lives apart from the function table's header because generated code includes it through
// runtime/ps2_translated.h and must not pull in anything more.
#pragma once

#include <cstdint>

// One bit per (pc >> 2) mod 65536. A clear bit proves pc was never replaced, which keeps the linear
// override list off the path of every overlay dispatch.
constexpr uint32_t kPs2ReplacedAddressWords = 1024;
extern uint64_t g_replacedAddressBits[kPs2ReplacedAddressWords];

inline bool ps2AddressMaybeReplaced(uint32_t pc) {
    return (g_replacedAddressBits[(pc >> 8) & 0x3FFu] >> ((pc >> 2) & 63u)) & 1u;
}

// The window [g_overlayLowest, g_overlayHighest] spans the listed entry points of every registered
// overlay; it is empty (lowest > highest) until an overlay with entries registers.
extern uint32_t g_overlayLowest;
extern uint32_t g_overlayHighest;

inline bool ps2InOverlayWindow(uint32_t pc) { return pc >= g_overlayLowest && pc <= g_overlayHighest; }

// Whether direct calls may call their bound function: kUnread until the first call reads the
// environment, then kDirect or kFull (every call through dispatchGuestBranch). The inline half does not
// read it: g_directCallFloor below carries it to each host thread.
enum : uint8_t { kPs2DirectCallsDirect = 0, kPs2DirectCallsUnread = 1, kPs2DirectCallsFull = 2 };
// A plain byte reached through the compiler's atomic built-ins: this header stays free of <atomic>.
extern uint8_t g_ps2DirectCallMode;
inline uint8_t ps2DirectCallMode() { return __atomic_load_n(&g_ps2DirectCallMode, __ATOMIC_RELAXED); }
inline void ps2SetDirectCallMode(uint8_t mode) { __atomic_store_n(&g_ps2DirectCallMode, mode, __ATOMIC_RELAXED); }

// ---- Dispatch history ---------------------------------------------------------------------------

constexpr uint32_t kPs2DispatchHistorySize = 64;

// A free-running count and a ring indexed by its low bits: one load and two stores per record.
struct PS2DispatchHistory {
    uint32_t pcs[kPs2DispatchHistorySize];
    uint64_t count;  // records ever made on this thread
};

// Written on every dispatch. kivo_core is only linked into executables, where these variables live, so
// the local-exec model is valid: one thread-pointer access at a fixed offset, without the offset load
// of initial-exec or the __tls_get_addr call of position-independent code. A shared object that linked
// kivo_core would fail to link, not misbehave.
extern constinit thread_local PS2DispatchHistory g_dispatchHistory __attribute__((tls_model("local-exec")));

// The direct call's one test of its host thread: its inline half runs only from frames at or above
// this address. It is all ones until the thread's first call has gone out of line, which settles the
// mode and then leaves the thread's host stack floor here when direct calls are on (all ones when
// every call goes through the full dispatcher). One compare thus tests both the mode and the stack.
// The floor itself lives with the dispatchers (runtime/ps2_dispatch.cpp): ps2SetHostStackFloor
// (runtime/ps2_host_thread.h) is its one writer and puts this back to all ones with it, so that no
// thread keeps running inline below a floor that has moved up.
extern constinit thread_local uintptr_t g_directCallFloor __attribute__((tls_model("local-exec")));

inline bool ps2DirectCallLeavesInline() {
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) < g_directCallFloor;
}

// Both the lookup and the dispatchers record the pc they are about to run.
inline void ps2RecordDispatch(uint32_t pc) {
    PS2DispatchHistory& history = g_dispatchHistory;
    const uint64_t n = history.count;
    history.pcs[n & (kPs2DispatchHistorySize - 1)] = pc;
    history.count = n + 1;
}
