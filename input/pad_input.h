// Input services the runtime core uses: process-wide menu switches and the gamepad mappings.
#pragma once

#include <cstdint>

// The named on/off switch, one flag per name for the whole process, created on first use. It starts on
// when "KIVO_" + the upper-cased name holds a value beginning with '1'. Callers keep the pointer and read
// the flag each time (non-zero = on); the options menu may toggle it at any time.
volatile uint8_t* kivoSwitchFlag(const char* name);

// Loads the built-in and configured gamepad mappings (SDL format) into the host layer.
void kivoLoadGamepadMappings();
