/*
 * Defines the shared VU atomics and resolves each environment switch on first use, caching 0 or 1
 * over the initial -1.
 */
#include "vu/vu_globals.h"

#include "runtime/ps2_env.h"

std::atomic<uint32_t> g_mtvuVpuStat{0};
std::atomic<uint32_t> g_vu1LastKickSource{0}, g_vu1LastKickPc{0}, g_vu1LastKickTop{0};

namespace vu1jit {

bool EnvSwitch::evaluate() const {
    const bool on = kivo::env::flagNotOff(name);
    value.store(on ? 1 : 0, std::memory_order_relaxed);
    return on;
}

constinit EnvSwitch g_vu1FastBlocks{"KIVO_VU1_FAST"};
constinit EnvSwitch g_vu1FmacStalls{"KIVO_VU1_STALLS"};

}  // namespace vu1jit
