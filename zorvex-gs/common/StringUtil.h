// Free functions on std::string and std::string_view. All text is bytes; nothing depends on a locale
// beyond the C library's default one.
#pragma once

#include <charconv>
#include <cstdarg>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/Types.h"

namespace StringUtil {

std::string StdStringFromFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string StdStringFromFormatV(const char* format, va_list ap);

// '*' matches any run (also none), '?' exactly one character; no escape. With ignore_case set
// characters compare through tolower, otherwise byte for byte.
bool WildcardMatch(const char* subject, const char* mask, bool ignore_case);

std::size_t Strlcpy(char* dst, const char* src, std::size_t size);
std::size_t Strlcpy(char* dst, const std::string_view src, std::size_t size);

// Integers through std::from_chars, floating point through fast_float; nullopt unless the whole text
// is one number.
template <typename T>
std::optional<T> FromChars(const std::string_view str, int base = 10);
template <>
std::optional<float> FromChars<float>(const std::string_view str, int base);
template <>
std::optional<double> FromChars<double>(const std::string_view str, int base);

std::optional<std::vector<u8>> DecodeHex(const std::string_view str);
std::string EncodeHex(const u8* data, int length);

std::string toLower(const std::string_view str);
std::string toUpper(const std::string_view str);
bool compareNoCase(const std::string_view str1, const std::string_view str2);

std::string_view StripWhitespace(const std::string_view str);
void StripWhitespace(std::string* str);

std::vector<std::string_view> SplitString(const std::string_view str, char delimiter, bool skip_empty = true);
std::vector<std::string> splitOnNewLine(const std::string& str);

void ReplaceAll(std::string* subject, const std::string_view search, const std::string_view replacement);
std::string ReplaceAll(const std::string_view subject, const std::string_view search,
                       const std::string_view replacement);

bool ParseAssignmentString(const std::string_view str, std::string_view* key, std::string_view* value);

void AppendUTF16CharacterToUTF8(std::string& s, u16 ch);
void EncodeAndAppendUTF8(std::string& s, char32_t ch);
// Bytes used; a bad or cut sequence gives 0xFFFFFFFF and 1 byte.
std::size_t DecodeUTF8(const void* bytes, std::size_t length, char32_t* ch);
std::size_t DecodeUTF8(const std::string_view str, std::size_t offset, char32_t* ch);
std::size_t DecodeUTF8(const std::string& str, std::size_t offset, char32_t* ch);

// Never longer than max_length: the text cut and the ellipsis after it, or only the text cut to the
// limit when the ellipsis alone is longer than the limit.
std::string Ellipsise(const std::string_view str, u32 max_length, const char* ellipsis = "...");
void EllipsiseInPlace(std::string& str, u32 max_length, const char* ellipsis = "...");

std::string U128ToString(const u128& u);
std::string& AppendU128ToString(const u128& u, std::string& s);

template <typename T>
inline std::optional<T> FromChars(const std::string_view str, int base) {
    T value;
    const char* end = str.data() + str.length();
    const std::from_chars_result result = std::from_chars(str.data(), end, value, base);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

}  // namespace StringUtil
