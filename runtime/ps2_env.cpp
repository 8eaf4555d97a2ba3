#include "runtime/ps2_env.h"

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
    return !(value && value[0] == '0');
}

uint64_t number(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    if (!value) return fallback;
    return std::strtoull(value, nullptr, 0);
}

std::optional<uint64_t> parseNumber(const std::string& text) {
    if (text.empty()) return std::nullopt;
    const char* begin = text.c_str();
    while (*begin == ' ' || *begin == '\t') ++begin;
    if (*begin == '-' || *begin == '+' || *begin == '\0') return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long long value = std::strtoull(begin, &end, 0);
    if (errno == ERANGE || end == begin) return std::nullopt;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (*end != '\0') return std::nullopt;
    return static_cast<uint64_t>(value);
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
