// Native replacements of the SDK's GS library. What exists so far is the display mode the kernel's
// GsSetCrt records for them.
#pragma once

#include <cstdint>

class PS2Runtime;

namespace ps2_stubs {

struct GsCrtMode {
    uint32_t interlaced = 0;  // 0 or 1
    uint32_t videoMode = 0;
    uint32_t frameMode = 0;  // 0 or 1
};

// Records the mode; with a runtime whose scratchpad exists, also stores the interlace word at
// scratchpad offset 0x100, where the GS replacements read it.
void noteGsCrtMode(uint32_t interlaced, uint32_t videoMode, uint32_t frameMode, PS2Runtime* runtime);
GsCrtMode currentGsCrtMode();

}  // namespace ps2_stubs
