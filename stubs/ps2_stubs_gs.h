// Native replacements of the SDK's GS library: the display mode, display and draw environments,
// double buffers, vsync and image transfers (the replacements themselves are listed in
// stubs/ps2_stubs.h). This header holds the mode record they share with the kernel's GsSetCrt and the
// pieces the GS, DMA and packet replacements have in common.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "runtime/ps2_translated.h"

class PS2Runtime;

namespace ps2_stubs {

// The GS library's parameter record; a copy lives at scratchpad offset 0x100 (guest 0x70000100).
struct GsGParam {
    uint8_t interlace = 1;   // 0 or 1
    uint8_t videoMode = 2;   // low 8 bits of the mode number
    uint8_t fieldFrame = 1;  // 0 field, 1 frame
    uint8_t version = 3;
};
constexpr uint32_t kGsGParamAddress = 0x70000100u;

// Records the mode the kernel's GsSetCrt sets; with a runtime whose scratchpad exists, refreshes the
// scratchpad copy.
void noteGsCrtMode(uint32_t interlaced, uint32_t videoMode, uint32_t frameMode, PS2Runtime* runtime);
GsGParam currentGsGParam();

// SMODE1 after the kernel's GsSetCrt for this video mode: CMOD and LC follow the mode, every other
// bit of `smode1` is kept.
uint64_t gsCrtSmode1(uint64_t smode1, uint32_t videoMode);
// Puts the record back to its start value (tests that change the mode).
void resetGsGParam();

// One A+D register write as the SDK's records hold it: the value, then the register address.
struct GsRegPair {
    uint64_t value;
    uint64_t reg;
};
static_assert(sizeof(GsRegPair) == 16);

// Sends the pairs as one PACKED A+D packet on path 2 (only the low 8 bits of each register address),
// applied before the call returns. Nothing without a runtime or a usable GS.
void applyGsRegPairs(PS2Runtime* runtime, const GsRegPair* pairs, std::size_t count);

// Stores a display environment (PMODE, SMODE2, DISPFB, DISPLAY, BGCOLOR) into the privileged
// registers, both read circuits getting the same frame; nothing when the GS is not usable.
void putGsDispEnv(PS2Runtime* runtime, const uint64_t env[5]);

// The Z-buffer base page that follows a frame of this format and size under the current mode.
int16_t gsZbufPage(uint32_t format, uint32_t width, uint32_t height);

// The 32-bit guest stack word at $sp + offset; 0 when it cannot be read.
uint32_t guestStackWord(uint8_t* rdram, const R5900Context* ctx, uint32_t offset);

// Starts a normal-mode GIF DMA of qwc quadwords from address and runs it to the GS.
void runGifDmaNormal(PS2Runtime* runtime, uint32_t address, uint32_t qwc);

// Writes the text to standard output and appends it to the runtime log.
void logRuntimeText(const std::string& text);

}  // namespace ps2_stubs
