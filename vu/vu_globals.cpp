#include "vu/vu_globals.h"

std::atomic<uint32_t> g_mtvuVpuStat{0};
std::atomic<uint32_t> g_vu1LastKickSource{0}, g_vu1LastKickPc{0}, g_vu1LastKickTop{0};
