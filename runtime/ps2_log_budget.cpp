/*
 * Prints the notice that a log site has reached its limit; a null site name prints as empty.
 */
#include "runtime/ps2_log_budget.h"

namespace kivo::detail {

void printLogSuppression(const char* site, uint64_t limit) {
    std::fprintf(stderr, "[log] %s: further messages suppressed after %llu (KIVO_LOG_CAP=N raises every limit)\n",
                 site ? site : "", static_cast<unsigned long long>(limit));
    std::fflush(stderr);
}

}  // namespace kivo::detail
