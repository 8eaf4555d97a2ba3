// Log budget: every diagnostic site that can fire often owns a counter and a cap and asks here before
// it formats anything. The first `cap` calls print, the next one prints a single suppression line, and
// everything after stays quiet. KIVO_LOG_CAP (a non-zero number) replaces every site's cap.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

namespace kivo::detail {
inline uint64_t readLogCapOverride() {
    const char* value = std::getenv("KIVO_LOG_CAP");
    return value ? std::strtoull(value, nullptr, 0) : 0;
}
void printLogSuppression(const char* site, uint64_t limit);
}  // namespace kivo::detail

// Counter is uint32_t for sites one thread reaches, std::atomic<uint32_t> for shared sites. Each
// counter type reads the override once.
template <typename Counter>
inline bool kivoLogBudget(Counter& counter, uint64_t cap, const char* site) {
    static const uint64_t overrideCap = kivo::detail::readLogCapOverride();
    uint32_t old;
    if constexpr (std::is_same_v<Counter, std::atomic<uint32_t>>) {
        old = counter.fetch_add(1, std::memory_order_relaxed);
    } else {
        old = counter;
        counter = old + 1;
    }
    const uint64_t limit = overrideCap != 0 ? overrideCap : cap;
    if (old == limit) kivo::detail::printLogSuppression(site, limit);
    return old < limit;
}
