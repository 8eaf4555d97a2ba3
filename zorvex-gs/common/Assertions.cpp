#include "common/Assertions.h"

#include <cstdio>
#include <mutex>

#include "common/HostSys.h"

namespace {
// Locked by the first failing thread and never released: a second failure on another thread waits
// here until the first one has aborted, so exactly one report is printed.
std::mutex s_assertion_failed_mutex;
}  // namespace

void zvOnAssertFail(const char* file, int line, const char* function, const char* message) {
    s_assertion_failed_mutex.lock();
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), "%s:%d: assertion failed in function %s: %s\n", file, line, function,
                  message);
    std::fputs(buffer, stderr);
    std::fputs("\nAborting application.\n", stderr);
    std::fflush(stderr);
    AbortWithMessage(buffer);
}
