// Environment switches. Every KIVO_ variable is read through these helpers so that the rules are the
// same everywhere: '1' as first character switches a feature on, '0' switches off one that is on by
// default, numbers are read in any base (decimal, 0x hexadecimal, 0 octal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::env {

// The variable's value, or nothing when it is not set.
std::optional<std::string> get(const char* name);
// True when the variable is set and not empty.
bool isSet(const char* name);
// True when the variable is set and its first character is '1'.
bool flagOn(const char* name);
// True unless the variable is set and its first character is '0'.
bool flagNotOff(const char* name);
// The value read as a number in any base; fallback when unset; 0 for text that is not a number.
uint64_t number(const char* name, uint64_t fallback = 0);
// The value as a strictly parsed number: nothing for unset, empty or malformed text.
std::optional<uint64_t> strictNumber(const char* name);
// Parses text as a whole number in any base; nothing when any character is left over.
std::optional<uint64_t> parseNumber(const std::string& text);
// The value read as a decimal number (a leading 0 is not octal); fallback when unset; 0 for text that
// is not a decimal number.
uint64_t decimal(const char* name, uint64_t fallback = 0);
// The value split at the separator characters, empty pieces dropped.
std::vector<std::string> list(const char* name, const char* separators = ",;");

}  // namespace kivo::env
