/*
 * Reads the environment afresh on each call and turns a variable's text into a string, flag,
 * number or list. Numbers take two paths: number hands the text straight to strtoull and keeps
 * whatever prefix it parses, while decimal and strictNumber go through parseUnsigned, which
 * refuses the text as a whole.
 */
#include "runtime/ps2_env.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kivo::env {

std::optional<std::string> get(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool flagOn(const char* name) {
    const char* value = std::getenv(name);
    return value && value[0] == '1';
}

bool flagNotOff(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as on, like an unset one.
    return !(value && value[0] == '0');
}

uint64_t number(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    // Trailing text is ignored: "12abc" gives 12.
    return std::strtoull(value, nullptr, 0);
}

namespace {

// A whole number in `base` (0: any), blanks around it allowed, no sign. strtoull would skip every
// blank isspace knows and then take a sign, so the first character after the blanks must be a digit.
std::optional<uint64_t> parseUnsigned(const std::string& text, int base) {
    const char* begin = text.c_str();
    while (std::isspace(static_cast<unsigned char>(*begin))) ++begin;
    if (!std::isdigit(static_cast<unsigned char>(*begin))) return std::nullopt;
    char* end = nullptr;
    // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
    // refuse a good number.
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, base);
    if (errno == ERANGE || end == begin) return std::nullopt;
    while (std::isspace(static_cast<unsigned char>(*end))) ++end;
    // In base 0, "08" stops at the 8, which is no octal digit, and is refused here; base 10 reads
    // it as 8.
    if (*end != '\0') return std::nullopt;
    return static_cast<uint64_t>(value);
}

}  // namespace

std::optional<uint64_t> parseNumber(const std::string& text) { return parseUnsigned(text, 0); }

uint64_t decimal(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    return parseUnsigned(value, 10).value_or(0);
}

std::optional<uint64_t> strictNumber(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return parseNumber(value);
}

std::vector<std::string> list(const char* name, const char* separators) {
    std::vector<std::string> out;
    const char* value = std::getenv(name);
    if (!value) return out;
    std::string piece;
    for (const char* p = value;; ++p) {
        // The terminator closes a piece just as a separator does, so the last one is not lost:
        // "a,,b" gives a and b.
        if (*p == '\0' || std::strchr(separators, *p)) {
            if (!piece.empty()) out.push_back(piece);
            piece.clear();
            if (*p == '\0') break;
        } else {
            piece.push_back(*p);
        }
    }
    return out;
}

}  // namespace kivo::env
