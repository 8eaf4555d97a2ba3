/*
 * Works on text byte by byte: printf-style formatting, wildcard matching, bounded copies, number
 * and hex conversion, trimming, splitting, replacing and UTF-8. The functions share no state, so
 * they can be called in any order. Results come back as new strings, as edits to the caller's
 * string, or as views into the caller's text, which are valid only while that text lives
 * unchanged. SplitString and ParseAssignmentString pass their pieces through StripWhitespace, so
 * their results arrive trimmed.
 */
#include "common/StringUtil.h"

#include <fast_float/fast_float.h>
#include <fmt/format.h>
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace StringUtil {

std::string StdStringFromFormat(const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    std::string ret = StdStringFromFormatV(format, ap);
    va_end(ap);
    return ret;
}

// Formats twice: the first pass has no buffer and only measures, the second writes into a string
// of exactly that length.
std::string StdStringFromFormatV(const char* format, va_list ap) {
    va_list ap_copy;
    // Measuring uses up a va_list, so it runs on a copy and leaves ap for the second pass.
    va_copy(ap_copy, ap);
    const int length = std::vsnprintf(nullptr, 0, format, ap_copy);
    va_end(ap_copy);
    // A negative length is a formatting error and 0 is empty text; both give an empty string.
    if (length <= 0) return {};
    std::string ret(static_cast<std::size_t>(length), '\0');
    // The + 1 counts the string's own terminator. For "123" the length is 3 and the limit 4; a
    // limit of 3 would cut the last digit.
    std::vsnprintf(ret.data(), ret.size() + 1, format, ap);
    return ret;
}

// Remembers only the last star and returns to it on a mismatch; earlier stars need no retry, since
// the last one can absorb whatever they could. With "aab" and "*ab" the star first takes nothing,
// 'a' matches, then 'b' fails on the second 'a'; the star takes one character and "ab" matches the
// rest.
bool WildcardMatch(const char* subject, const char* mask, bool ignore_case) {
    // tolower is undefined for negative values other than EOF, hence the casts to unsigned char.
    auto same = [ignore_case](char a, char b) {
        return ignore_case ? std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b))
                           : a == b;
    };
    const char* star_mask = nullptr;  // pattern position after the last star
    const char* star_subject = nullptr;
    while (*subject) {
        // Tested before the literal comparison, so a '*' in the subject cannot use up a star of
        // the mask as a plain character.
        if (*mask == '*') {
            mask++;
            // A star at the end of the mask takes whatever is left.
            if (*mask == 0) return true;
            star_mask = mask;
            star_subject = subject + 1;
        } else if (*mask == '?' || (*mask && same(*mask, *subject))) {
            mask++;
            subject++;
        } else if (star_mask) {
            // Lets the star take one more character, then starts again with the mask right after
            // it.
            mask = star_mask;
            subject = star_subject++;
        } else {
            return false;
        }
    }
    while (*mask == '*') mask++;
    // The subject is used up, so only stars may be left: "abc" matches "abc**" but not "abc?".
    return *mask == 0;
}

// Returns the full source length, so a result >= size tells the caller that the text was cut. Size
// 4 with "hello" stores "hel" and returns 5. The size must be at least 1, as size - 1 would wrap.
std::size_t Strlcpy(char* dst, const char* src, std::size_t size) {
    const std::size_t length = std::strlen(src);
    if (length < size) {
        std::memcpy(dst, src, length + 1);
    } else {
        std::memcpy(dst, src, size - 1);
        dst[size - 1] = 0;
    }
    return length;
}

// A view need not be terminated, so the zero is written separately. Here too the size must be at
// least 1.
std::size_t Strlcpy(char* dst, const std::string_view src, std::size_t size) {
    const std::size_t copied = std::min(src.length(), size - 1);
    std::memcpy(dst, src.data(), copied);
    dst[copied] = 0;
    return src.length();
}

// Floating point has no base here, so that argument is ignored. The check against end rejects
// leftovers: "1.5x" parses up to the 'x' and gives nullopt.
template <>
std::optional<float> FromChars<float>(const std::string_view str, int) {
    float value;
    const char* end = str.data() + str.length();
    const auto result = fast_float::from_chars(str.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

template <>
std::optional<double> FromChars<double>(const std::string_view str, int) {
    double value;
    const char* end = str.data() + str.length();
    const auto result = fast_float::from_chars(str.data(), end, value);
    if (result.ec != std::errc() || result.ptr != end) return std::nullopt;
    return value;
}

// Takes two digits per byte and drops an odd last one: "abc" gives the single byte 0xAB. Empty
// input gives an empty vector, not nullopt.
std::optional<std::vector<u8>> DecodeHex(const std::string_view in) {
    std::vector<u8> data;
    const std::size_t pairs = in.size() / 2;
    data.reserve(pairs);
    for (std::size_t i = 0; i < pairs; i++) {
        u8 value = 0;
        const char* first = in.data() + i * 2;
        // from_chars takes the longest run of hex digits: "4g" gives 4; a non-digit first fails all.
        const auto result = std::from_chars(first, first + 2, value, 16);
        if (result.ec != std::errc()) return std::nullopt;
        data.push_back(value);
    }
    return data;
}

// Writes the high half first, in lower case: 0x3F becomes "3f". The length must not be negative.
std::string EncodeHex(const u8* data, int length) {
    std::string result;
    result.reserve(static_cast<std::size_t>(length) * 2);
    static constexpr char digits[] = "0123456789abcdef";
    for (int i = 0; i < length; i++) {
        result.push_back(digits[data[i] >> 4]);
        result.push_back(digits[data[i] & 15]);
    }
    return result;
}

// Converts single bytes, so the length stays the same.
std::string toLower(const std::string_view str) {
    std::string ret;
    ret.reserve(str.length());
    for (char c : str) ret.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    return ret;
}

std::string toUpper(const std::string_view str) {
    std::string ret;
    ret.reserve(str.length());
    for (char c : str) ret.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    return ret;
}

// The lengths are compared first, which also keeps strncasecmp within both views, as neither need
// be terminated.
bool compareNoCase(const std::string_view str1, const std::string_view str2) {
    return str1.length() == str2.length() && strncasecmp(str1.data(), str2.data(), str1.length()) == 0;
}

// Returns a part of the same text without copying. For " ab " start is 1 and end, which is
// inclusive, is 2, giving two characters.
std::string_view StripWhitespace(const std::string_view str) {
    std::size_t start = 0;
    while (start < str.length() && std::isspace(static_cast<unsigned char>(str[start]))) start++;
    // Has to come before the subtraction below, which would wrap for empty text.
    if (start == str.length()) return {};
    std::size_t end = str.length() - 1;
    while (end > start && std::isspace(static_cast<unsigned char>(str[end]))) end--;
    return str.substr(start, end - start + 1);
}

void StripWhitespace(std::string* str) {
    // This view points into *str itself, so the text goes through a temporary string before *str
    // is overwritten.
    const std::string_view stripped = StripWhitespace(std::string_view(*str));
    *str = std::string(stripped);
}

// Parts are views into str. Emptiness is judged after trimming, so a part of blanks counts as
// empty. A delimiter at the very end adds no part: "a,,b," gives "a", "" and "b" with skip_empty
// off, and "a" and "b" with it on.
std::vector<std::string_view> SplitString(const std::string_view str, char delimiter, bool skip_empty) {
    std::vector<std::string_view> res;
    std::string_view::size_type last_pos = 0;
    std::string_view::size_type pos;
    while (last_pos < str.size() && (pos = str.find(delimiter, last_pos)) != std::string_view::npos) {
        const std::string_view part = StripWhitespace(str.substr(last_pos, pos - last_pos));
        if (!skip_empty || !part.empty()) res.push_back(part);
        last_pos = pos + 1;
    }
    if (last_pos < str.size()) {
        const std::string_view part = StripWhitespace(str.substr(last_pos));
        if (!skip_empty || !part.empty()) res.push_back(part);
    }
    return res;
}

// A final newline adds no empty line, while one in the middle does: "a\n\nb" gives three lines. A
// '\r' before the newline stays in the line.
std::vector<std::string> splitOnNewLine(const std::string& str) {
    std::vector<std::string> lines;
    std::istringstream stream(str);
    std::string line;
    while (std::getline(stream, line, '\n')) lines.push_back(line);
    return lines;
}

// The search text must not be empty, as it would match at each position without end. Neither view
// may point into *subject, which changes during the loop.
void ReplaceAll(std::string* subject, const std::string_view search, const std::string_view replacement) {
    if (subject->empty()) return;
    std::size_t start_pos = 0;
    while ((start_pos = subject->find(search, start_pos)) != std::string::npos) {
        subject->replace(start_pos, search.length(), replacement);
        // Skips the inserted text, so a replacement that contains the search text is not replaced
        // again: "a" to "aa" turns "aba" into "aabaa" and stops.
        start_pos += replacement.length();
    }
}

std::string ReplaceAll(const std::string_view subject, const std::string_view search,
                       const std::string_view replacement) {
    std::string ret(subject);
    ReplaceAll(&ret, search, replacement);
    return ret;
}

// Splits at the first '=': "a = b=c" gives "a" and "b=c". "a=" succeeds with an empty value;
// without '=' both outputs are emptied. The outputs are views into str.
bool ParseAssignmentString(const std::string_view str, std::string_view* key, std::string_view* value) {
    const std::string_view::size_type pos = str.find('=');
    if (pos == std::string_view::npos) {
        *key = std::string_view();
        *value = std::string_view();
        return false;
    }
    *key = StripWhitespace(str.substr(0, pos));
    *value = pos == str.size() - 1 ? std::string_view() : StripWhitespace(str.substr(pos + 1));
    return true;
}

// Encodes one 16-bit unit by itself, so three bytes are the most it adds: 0x20AC becomes E2 82 AC.
// Code points above 0xFFFF need EncodeAndAppendUTF8.
void AppendUTF16CharacterToUTF8(std::string& s, u16 ch) {
    if (ch < 0x80) {
        s.push_back(static_cast<char>(ch));
    } else if (ch < 0x800) {
        s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
}

// Picks the shortest form that holds the value; 0x1F600 takes four bytes, F0 9F 98 80.
void EncodeAndAppendUTF8(std::string& s, char32_t ch) {
    if (ch <= 0x7F) {
        s.push_back(static_cast<char>(ch));
    } else if (ch <= 0x07FF) {
        s.push_back(static_cast<char>(0xC0 | (ch >> 6)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch <= 0xFFFF) {
        s.push_back(static_cast<char>(0xE0 | (ch >> 12)));
        s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else if (ch <= 0x10FFFF) {
        s.push_back(static_cast<char>(0xF0 | (ch >> 18)));
        s.push_back(static_cast<char>(0x80 | ((ch >> 12) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | ((ch >> 6) & 0x3F)));
        s.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    } else {
        // These bytes are U+FFFD, the replacement character. The 0xFFFFFFFF that DecodeUTF8
        // reports for a failure also ends up here when encoded again.
        s.append("\xEF\xBF\xBD");
    }
}

// The top bits of the first byte choose the sequence length, and the length check comes before the
// later bytes are read. The result is at least 1, so a decoding loop moves on even after a
// failure.
std::size_t DecodeUTF8(const void* bytes, std::size_t length, char32_t* ch) {
    const u8* s = static_cast<const u8*>(bytes);
    // Empty input also returns 1, so a loop has to test its offset against the length before
    // calling.
    if (length == 0) {
        *ch = 0xFFFFFFFFu;
        return 1;
    }
    if (s[0] < 0x80) {
        *ch = s[0];
        return 1;
    }
    // Five bits come from the first byte and six from the second: C3 A9 gives 0xE9.
    if ((s[0] & 0xE0) == 0xC0 && length >= 2) {
        *ch = (static_cast<char32_t>(s[0] & 0x1F) << 6) | (s[1] & 0x3F);
        return 2;
    }
    if ((s[0] & 0xF0) == 0xE0 && length >= 3) {
        *ch = (static_cast<char32_t>(s[0] & 0x0F) << 12) | (static_cast<char32_t>(s[1] & 0x3F) << 6) | (s[2] & 0x3F);
        return 3;
    }
    // First bytes above 0xF4 would start values beyond 0x10FFFF, the end of Unicode.
    if ((s[0] & 0xF8) == 0xF0 && s[0] <= 0xF4 && length >= 4) {
        *ch = (static_cast<char32_t>(s[0] & 0x07) << 18) | (static_cast<char32_t>(s[1] & 0x3F) << 12) |
              (static_cast<char32_t>(s[2] & 0x3F) << 6) | (s[3] & 0x3F);
        return 4;
    }
    *ch = 0xFFFFFFFFu;
    return 1;
}

// The offset must not exceed the length, or the remaining length wraps to a huge value.
std::size_t DecodeUTF8(const std::string_view str, std::size_t offset, char32_t* ch) {
    return DecodeUTF8(str.data() + offset, str.length() - offset, ch);
}

std::size_t DecodeUTF8(const std::string& str, std::size_t offset, char32_t* ch) {
    return DecodeUTF8(str.data() + offset, str.length() - offset, ch);
}

// Lengths count bytes. "abcdefgh" with limit 6 becomes "abc..."; with limit 3 only the ellipsis is
// left.
std::string Ellipsise(const std::string_view str, u32 max_length, const char* ellipsis) {
    std::string ret;
    ret.reserve(max_length);
    const u32 str_length = static_cast<u32>(str.length());
    const u32 ellipsis_len = static_cast<u32>(std::strlen(ellipsis));
    if (str_length <= max_length) {
        ret.append(str);
    } else if (ellipsis_len > max_length) {
        // No room for the ellipsis: the text cut to the limit.
        ret.append(str.substr(0, max_length));
    } else {
        ret.append(str.substr(0, max_length - ellipsis_len));
        ret.append(ellipsis);
    }
    return ret;
}

void EllipsiseInPlace(std::string& str, u32 max_length, const char* ellipsis) {
    const u32 str_length = static_cast<u32>(str.length());
    if (str_length <= max_length) return;
    const u32 ellipsis_len = static_cast<u32>(std::strlen(ellipsis));
    if (ellipsis_len > max_length) {
        str.erase(max_length);
        return;
    }
    // Cutting before appending keeps the text within its old length, so the existing buffer is
    // large enough.
    str.erase(max_length - ellipsis_len);
    str.append(ellipsis);
}

// Prints word 0 first, each padded to eight digits: words 1, 2, 3, 4 give
// 0x00000001.00000002.00000003.00000004.
std::string U128ToString(const u128& u) {
    return fmt::format("0x{:08X}.{:08X}.{:08X}.{:08X}", u._u32[0], u._u32[1], u._u32[2], u._u32[3]);
}

std::string& AppendU128ToString(const u128& u, std::string& s) {
    s.append(U128ToString(u));
    return s;
}

}  // namespace StringUtil
