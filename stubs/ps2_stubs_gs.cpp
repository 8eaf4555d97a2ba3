#include "stubs/ps2_stubs_gs.h"

#include <cstring>
#include <mutex>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
namespace {

std::mutex g_crtMutex;
GsCrtMode g_crtMode;

}  // namespace

void noteGsCrtMode(uint32_t interlaced, uint32_t videoMode, uint32_t frameMode, PS2Runtime* runtime) {
    GsCrtMode mode{interlaced & 1u, videoMode, frameMode & 1u};
    {
        std::lock_guard<std::mutex> lock(g_crtMutex);
        g_crtMode = mode;
    }
    if (runtime != nullptr && runtime->memory().scratchpad != nullptr) {
        std::memcpy(runtime->memory().scratchpad + 0x100, &mode.interlaced, 4);
    }
}

GsCrtMode currentGsCrtMode() {
    std::lock_guard<std::mutex> lock(g_crtMutex);
    return g_crtMode;
}

}  // namespace ps2_stubs
