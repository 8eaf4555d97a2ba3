// The runtime log: every runtime message that goes to standard output also lands, with the same text,
// in an in-memory ring of the most recent entries, so a debugger or a core dump shows what the runtime
// said last even when the console output is gone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>

namespace ps2_log {

struct RuntimeLogEntry {
    uint64_t seq;      // 1 for the first entry ever appended, then one more per append
    std::string text;  // exactly as written to the output stream, line end included when it had one
};

// Entries kept; the oldest goes once one more arrives.
constexpr std::size_t kRuntimeLogCapacity = 4096;

// Appends the text unchanged as one numbered entry. An empty text adds nothing and takes no number.
// Callers write the same text to standard output first, outside the log's lock. Never fails.
void append_runtime_log_text(const std::string& text);

// The ring's state. Each accessor holds a function-local static; the entries and the counter may only
// be touched while runtime_log_mutex() is held.
std::mutex& runtime_log_mutex();
std::deque<RuntimeLogEntry>& runtime_log_entries();
uint64_t& runtime_log_next_seq();

}  // namespace ps2_log
