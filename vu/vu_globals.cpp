#include "vu/vu_globals.h"

std::atomic<uint32_t> g_mtvuVpuStat{0};
