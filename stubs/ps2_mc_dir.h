// The pieces of the memory-card listing that tests compare with the host's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ps2_stubs::mc {

constexpr size_t kMcDirEntryBytes = 64;

// Greedy glob with one remembered star, case-sensitive; a pattern byte equal to the name byte matches
// before '*' is tried, so a '*' facing a '*' is taken as a literal.
bool wildcardMatch(std::string_view pattern, std::string_view name);
// The card's 8-byte date and time of a host time (local time); all zero when it cannot be converted.
void writeMcDateTime(uint8_t* record, int64_t seconds);

}  // namespace ps2_stubs::mc
