/*
 * Turns an environment setting into a spin time at load and wraps process termination.
 */
#include "common/HostSys.h"

#include <cstdlib>

namespace HostSys {

s32 ParseSpinTimeNs(const char* microseconds) {
    if (!microseconds) return 50000;
    const long us = std::strtol(microseconds, nullptr, 10);
    if (us < 0) return 0;
    // INT32_MAX / 1000 is 2147483, so 2147483 gives 2147483000 and 2147484 clamps.
    if (us > INT32_MAX / 1000) return INT32_MAX;
    return static_cast<s32>(us * 1000);
}

}  // namespace HostSys

s32 SPIN_TIME_NS = HostSys::ParseSpinTimeNs(std::getenv("WAIT_SPIN_MICROSECONDS"));

void AbortWithMessage(const char* message) {
    (void)message;
    std::abort();
}
