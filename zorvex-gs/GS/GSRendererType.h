/*
 * Numbers the renderer choices in a signed byte, leaving -1 for Auto.
 */
#pragma once

#include "common/Types.h"

enum class GSRendererType : s8 {
    Auto = -1,
    DX11 = 3,
    Null = 11,
    OGL = 12,
    SW = 13,
    VK = 14,
    DX12 = 15,
    Metal = 17,
};
