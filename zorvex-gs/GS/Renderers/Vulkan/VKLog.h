// The console fronts the Vulkan code logs through: errors and plain lines at the info level, warnings
// in orange at the same level, developer lines at the developer level.
#pragma once

#include "common/Console.h"

#include <cstdarg>

namespace Vulkan {

__attribute__((format(printf, 1, 2))) inline void LogWarning(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Log::Writev(LOGLEVEL_INFO, Color_StrongOrange, fmt, ap);
    va_end(ap);
}

__attribute__((format(printf, 1, 2))) inline void LogDev(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    Log::Writev(LOGLEVEL_DEV, Color_Default, fmt, ap);
    va_end(ap);
}

}  // namespace Vulkan
