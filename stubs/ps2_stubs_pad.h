// Host-side controls of the pad library replacement: an injected pad state that scePadRead prefers
// over the pad backend, and a snapshot of the library's model for diagnostics. Any thread.
#pragma once

#include <array>
#include <cstdint>

namespace ps2_stubs {

void setPadOverrideState(uint16_t buttons, uint8_t leftX, uint8_t leftY, uint8_t rightX, uint8_t rightY);
void clearPadOverrideState();

struct PadPortSnapshot {
    uint8_t open = 0, analog = 0, pressure = 0, fromOverride = 0, fromBackend = 0, hasData = 0;
    uint16_t buttonMask = 0, lastButtons = 0;
    uint32_t dmaAddress = 0;
    int32_t requestState = 0;
    uint32_t readCount = 0;
    uint32_t lastBufferAddress = 0;
    std::array<uint8_t, 4> lastSticks{};
    std::array<uint8_t, 32> lastRecord{};
};

struct PadDebugSnapshot {
    uint8_t overrideEnabled = 0;
    uint16_t overrideButtons = 0;
    std::array<uint8_t, 4> overrideSticks{};  // right X, right Y, left X, left Y
    int32_t readLogCount = 0;
    std::array<PadPortSnapshot, 2> ports{};
};

PadDebugSnapshot getPadDebugSnapshot();

}  // namespace ps2_stubs
