#include "runtime/ps2_log.h"

#include <utility>

namespace ps2_log {

std::mutex& runtime_log_mutex() {
    static std::mutex mutex;
    return mutex;
}

std::deque<RuntimeLogEntry>& runtime_log_entries() {
    static std::deque<RuntimeLogEntry> entries;
    return entries;
}

uint64_t& runtime_log_next_seq() {
    static uint64_t next = 1;
    return next;
}

void append_runtime_log_text(const std::string& text) {
    if (text.empty()) return;
    // Callers sit in translated code and kernel calls that must not unwind because a diagnostic could
    // not be stored: out of memory, the message is dropped instead.
    try {
        // Copy before locking so that the lock covers only the push and at most one removal.
        RuntimeLogEntry entry{0, text};
        std::lock_guard<std::mutex> lock(runtime_log_mutex());
        auto& entries = runtime_log_entries();
        uint64_t& next = runtime_log_next_seq();
        entry.seq = next;
        entries.push_back(std::move(entry));
        ++next;  // only once stored, so a failed push leaves no gap in the numbering
        while (entries.size() > kRuntimeLogCapacity) entries.pop_front();
    } catch (...) {
    }
}

}  // namespace ps2_log
