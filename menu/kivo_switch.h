// Named on/off switches shared by the menu, the host loop, the game overrides, the memory patch list
// and game patches in the translated code.
#pragma once

#include <atomic>

// The switch's flag, created on the first request for the name and valid until the process ends; never
// null. It starts on when "KIVO_" + the upper-cased name holds a value beginning with '1', and its
// first request writes a "[switch] " line. Callers keep the pointer and load or store the flag. A null
// name throws std::logic_error. Any thread.
std::atomic<bool>* kivoSwitchFlag(const char* name);
