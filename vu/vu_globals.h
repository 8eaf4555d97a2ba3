// Process-wide VU state shared between the VU1 thread, the VU1 code and the runtime.
#pragma once

#include <atomic>
#include <cstdint>

// Written by the VU1 thread: bit 31 = pending, bits 9 and 10 = the VPU-STAT VU1 stop flags.
extern std::atomic<uint32_t> g_mtvuVpuStat;

// The last VU1 XGKICK submitted on any thread (source quadword, pc of the XGKICK, TOP), for the GS and
// memory traces of other threads; relaxed.
extern std::atomic<uint32_t> g_vu1LastKickSource, g_vu1LastKickPc, g_vu1LastKickTop;

namespace vu1jit {
// On unless KIVO_VU1_FAST / KIVO_VU1_STALLS start with '0'; set once at static initialisation.
extern const bool g_vu1FastBlocks;
extern const bool g_vu1FmacStalls;
}  // namespace vu1jit
