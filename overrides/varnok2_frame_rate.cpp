#include "overrides/varnok2_frame_rate.h"

#include <cstdio>

#include "menu/kivo_switch.h"

namespace varnok2 {

std::atomic<int32_t> g_framesSinceGameCamera{1000};

namespace {

// Main thread only.
bool g_cutscene = false;
std::atomic<bool>* g_fps60 = nullptr;
std::atomic<bool>* g_fps60run = nullptr;

}  // namespace

void updateFrameRate() {
    if (!g_fps60) {
        g_fps60 = kivoSwitchFlag("fps60");
        g_fps60run = kivoSwitchFlag("fps60run");
    }
    const int32_t old = g_framesSinceGameCamera.fetch_add(1, std::memory_order_relaxed);
    // Thirteen host frames without the game camera: a cutscene or a menu, not a slow frame.
    const bool now = old > 12;
    const bool fps60 = g_fps60->load(std::memory_order_relaxed);
    if (now != g_cutscene) {
        g_cutscene = now;
        if (fps60) {
            std::fputs(now ? "[fps] cutscene / no game camera: logic at 30 FPS\n" : "[fps] game camera back: 60 FPS\n",
                       stderr);
        }
    }
    g_fps60run->store(fps60 && !g_cutscene, std::memory_order_relaxed);
}

void resetFrameRateForTest() {
    g_framesSinceGameCamera.store(1000, std::memory_order_relaxed);
    g_cutscene = false;
}

}  // namespace varnok2
