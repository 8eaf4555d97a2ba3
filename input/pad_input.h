// Input services the runtime core uses: the named switches and the gamepad mappings.
#pragma once

#include "input/pad_window.h"
#include "menu/kivo_switch.h"
