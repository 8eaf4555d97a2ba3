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
// Test seam, never exported: opens the GS through the internal open step with a renderer type the
// open entry never asks for (the software renderer, type 13) on the render window already set (none:
// surfaceless), and marks the table open, so that its other entries reach that renderer. False when
// the table is open already or the open step fails; Close closes it as usual.
bool OpenRendererForTesting(const GSOptions& options, GSRendererType renderer);
}  // namespace zorvexgs::bridge
