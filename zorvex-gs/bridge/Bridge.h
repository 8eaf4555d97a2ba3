// The library's C interface inside the library: the option entries share the open state with the
// table's entries.
#pragma once

#include "GS/ZorvexConfigGS.h"

namespace zorvexgs::bridge {
// True while the library is open. A GS that closed itself after a failed rebuild is taken as closed
// here (the display connection is dropped), so every later entry returns at once.
bool IsOpen();
// Applies an options text to an option set in place; a null text does nothing.
void ApplyOptions(GSOptions& options, const char* text);
void SetScale(float multiplier);
}  // namespace zorvexgs::bridge
