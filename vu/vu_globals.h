// Process-wide VU state shared between the VU1 thread, the VU1 code and the runtime.
#pragma once

#include <atomic>
#include <cstdint>

// Written by the VU1 thread: bit 31 = pending, bits 9 and 10 = the VPU-STAT VU1 stop flags.
extern std::atomic<uint32_t> g_mtvuVpuStat;

// The last VU1 XGKICK submitted on any thread (source quadword, pc of the XGKICK, TOP), for the GS and
// memory traces of other threads; relaxed.
extern std::atomic<uint32_t> g_vu1LastKickSource, g_vu1LastKickPc, g_vu1LastKickTop;

struct R5900Context;

// One finished non-accurate VU1 run; the last 32, record g_vu1RunSeq % 32 written next.
struct Vu1RunRecord {
    uint8_t isStart;
    uint8_t ended;
    uint32_t entryPc;
    uint32_t stopPc;
    uint32_t top;
    uint64_t cycles;
};
extern Vu1RunRecord g_vu1RunRing[32];
extern uint64_t g_vu1RunSeq;
// "[vu1-ring]" and the recorded runs, oldest first.
void ps2Vu1RunRingDump();
// Takes the stop bits a VU1 run on another thread published and puts them into ctx's VPU_STAT.
void ps2MergeVu1StopBits(R5900Context& ctx);

namespace vu1jit {
// A switch of the lean driver and the translated chunks: on unless its variable starts with '0', read
// at first use. Constant-initialised, so a chunk unit's static initialiser that asks before any
// dynamic initialiser ran still reads the variable instead of a zero.
class EnvSwitch {
public:
    constexpr explicit EnvSwitch(const char* variable) : name(variable) {}
    operator bool() const {
        const int8_t known = value.load(std::memory_order_relaxed);
        return known >= 0 ? known != 0 : evaluate();
    }

private:
    bool evaluate() const;
    const char* name;
    mutable std::atomic<int8_t> value{-1};
};
extern EnvSwitch g_vu1FastBlocks;  // KIVO_VU1_FAST
extern EnvSwitch g_vu1FmacStalls;  // KIVO_VU1_STALLS
}  // namespace vu1jit
