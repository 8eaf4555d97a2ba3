// String utilities: wildcard matching, splitting, hex, UTF-8, shortening.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/StringUtil.h"

namespace {

// The pattern has to cover the whole text: "abc" fails against "ab", and "ab" fails against "abc".
// A question mark takes exactly one character, so it fails on empty text, while a star may also
// take nothing. Some rows need a matcher that can go back: in "abcabd" against "*abd" the first
// "ab" is followed by "c", so the star has to grow until it covers "abc".
TEST(ZvStringUtil, WildcardMatch) {
    struct Case {
        const char* text;
        const char* pattern;
        bool ignoreCase;
        bool expected;
    };
    const Case cases[] = {
        {"", "", false, true},
        {"", "***", false, true},
        {"", "?", false, false},
        {"abc", "abc", false, true},
        {"abc", "a?c", false, true},
        {"abc", "a*", false, true},
        {"abc", "*c", false, true},
        {"abc", "*b*", false, true},
        {"abc", "*d*", false, false},
        {"abc", "ab", false, false},
        {"ab", "abc", false, false},
        {"x.PNG", "*.png", false, false},
        {"x.PNG", "*.png", true, true},
        {"XyZ", "x?z", true, true},
        {"XyZ", "x?z", false, false},
        {"abc", "ABC", true, true},
        {"abc", "ABC", false, false},
        {"aXbXc", "a*b*c", false, true},
        {"mississippi", "*sip*", false, true},
        {"mississippi", "m*iss*ppi", false, true},
        {"abcabd", "*abd", false, true},
        {"a*c", "a\\*c", false, false},  // no escape character
        {"texture_1234.dds", "texture_????.dds", false, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StringUtil::WildcardMatch(c.text, c.pattern, c.ignoreCase), c.expected)
            << c.text << " against " << c.pattern;
    }
}

TEST(ZvStringUtil, SplitStringAndAssignments) {
    using V = std::vector<std::string_view>;
    // The expected lists stand in parentheses because the preprocessor would otherwise split the
    // macro's arguments at the commas inside the braces.
    EXPECT_EQ(StringUtil::SplitString(" a , b ,, c ", ',', true), (V{"a", "b", "c"}));
    // With the last argument false, the gap between the two adjacent commas stays as an empty
    // piece. The blanks around the letters go either way.
    EXPECT_EQ(StringUtil::SplitString(" a , b ,, c ", ',', false), (V{"a", "b", "", "c"}));
    EXPECT_EQ(StringUtil::SplitString(",a,", ',', false), (V{"", "a"}));  // no empty last piece
    EXPECT_EQ(StringUtil::SplitString(",a,", ',', true), (V{"a"}));
    // Empty text gives no pieces at all, not one empty piece.
    EXPECT_EQ(StringUtil::SplitString("", ',', false), V{});
    EXPECT_EQ(StringUtil::SplitString("plain", ',', false), (V{"plain"}));

    std::string_view key, value;
    EXPECT_TRUE(StringUtil::ParseAssignmentString("  upscale = 2 ", &key, &value));
    EXPECT_EQ(key, "upscale");
    EXPECT_EQ(value, "2");
    EXPECT_TRUE(StringUtil::ParseAssignmentString("k=", &key, &value));
    EXPECT_EQ(value, "");
    // The first '=' divides key from value, so a value may itself contain the sign.
    EXPECT_TRUE(StringUtil::ParseAssignmentString("a=b=c", &key, &value));
    EXPECT_EQ(value, "b=c");
    EXPECT_FALSE(StringUtil::ParseAssignmentString("novalue", &key, &value));
    // The key still held "a" from the previous parse, so an empty key here proves that a failed
    // parse overwrites it.
    EXPECT_EQ(key, "");

    // The split is at "\n" alone: a "\r" before it stays in the piece, a blank line is kept, and
    // the final newline adds no further piece.
    EXPECT_EQ(StringUtil::splitOnNewLine("a\n\nb\r\n"), (std::vector<std::string>{"a", "", "b\r"}));
    EXPECT_EQ(StringUtil::StripWhitespace("  \t "), "");
    // Three letters become six. A search that resumed inside the inserted text would find "a"
    // again without end.
    EXPECT_EQ(StringUtil::ReplaceAll("aaa", "a", "aa"), "aaaaaa");  // continues after the inserted text
    EXPECT_EQ(StringUtil::ReplaceAll("x.y.z", ".", "/"), "x/y/z");
    EXPECT_EQ(StringUtil::FromChars<int>("-12"), -12);
    // The whole text has to be a number; a valid prefix such as "12" is not enough.
    EXPECT_EQ(StringUtil::FromChars<int>("12x"), std::nullopt);
    EXPECT_EQ(StringUtil::FromChars<float>("1.5"), 1.5f);
    EXPECT_EQ(StringUtil::FromChars<double>("nope"), std::nullopt);
}

TEST(ZvStringUtil, DecodeHexAndEncode) {
    using B = std::vector<u8>;
    struct Case {
        const char* text;
        // The optional separates a successful but empty result from a failure, which is
        // std::nullopt.
        std::optional<B> expected;
    };
    const Case cases[] = {
        {"", B{}},
        {"a", B{}},            // fewer than two characters: an empty value, not a failure
        {"00ff10", B{0x00, 0xFF, 0x10}},
        {"ABc", B{0xAB}},      // the odd last character is ignored
        {"4g", B{0x04}},       // the longest run of digits
        {"g4", std::nullopt},  // a pair that starts with no digit fails the whole text
        {"0011zz", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(StringUtil::DecodeHex(c.text), c.expected) << c.text;
    const u8 bytes[] = {0x00, 0x0A, 0xFF};
    // Two lower-case digits per byte, so the leading zeros of 0x00 and 0x0A survive.
    EXPECT_EQ(StringUtil::EncodeHex(bytes, 3), "000aff");

    // The text lists 32-bit words, the first argument before the second and the low half of each
    // before its high half.
    u128 value = u128::From64(0x2222222211111111ull, 0x4444444433333333ull);
    EXPECT_EQ(StringUtil::U128ToString(value), "0x11111111.22222222.33333333.44444444");
}

// The range includes the surrogates 0xD800 to 0xDFFF, which are expected to make the round trip as
// three bytes like their neighbours.
TEST(ZvStringUtil, Utf8RoundTripOverAllCodePoints) {
    std::string text;
    for (char32_t cp = 0; cp <= 0x10FFFF; cp++) {
        // The encoder appends, so without this the previous code point's bytes would be decoded
        // again from offset 0.
        text.clear();
        StringUtil::EncodeAndAppendUTF8(text, cp);
        char32_t decoded = 0;
        const std::size_t used = StringUtil::DecodeUTF8(text, 0, &decoded);
        const std::size_t expectedLength = cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
        // ASSERT stops at the first mismatch; EXPECT could report more than a million.
        ASSERT_EQ(text.size(), expectedLength) << std::hex << static_cast<u32>(cp);
        ASSERT_EQ(used, expectedLength) << std::hex << static_cast<u32>(cp);
        ASSERT_EQ(decoded, cp) << std::hex << static_cast<u32>(cp);
    }
    text.clear();
    // One past the last code point: the encoder writes U+FFFD, the replacement character, instead.
    StringUtil::EncodeAndAppendUTF8(text, 0x110000);
    EXPECT_EQ(text, "\xEF\xBF\xBD");

    struct Bad {
        const char* bytes;
        std::size_t length;
    };
    // A lone continuation byte, a lead byte beyond the Unicode range, and a three-byte and a
    // four-byte sequence each cut one byte short.
    const Bad bad[] = {{"\x80", 1}, {"\xF5\x80\x80\x80", 4}, {"\xE2\x82", 2}, {"\xF0\x9F\x98", 3}};
    for (const Bad& b : bad) {
        char32_t decoded = 0;
        // A bad sequence uses up one byte, so a caller that loops still advances. The value
        // 0xFFFFFFFF is no code point and cannot be confused with a decoded U+FFFD.
        EXPECT_EQ(StringUtil::DecodeUTF8(b.bytes, b.length, &decoded), 1u);
        EXPECT_EQ(decoded, 0xFFFFFFFFu);
    }
    std::string utf16;
    StringUtil::AppendUTF16CharacterToUTF8(utf16, 0x20AC);
    EXPECT_EQ(utf16, "\xE2\x82\xAC");
}

// The result is never longer than the limit, also when the ellipsis alone is longer.
TEST(ZvStringUtil, EllipsiseKeepsTheLimit) {
    struct Case {
        const char* text;
        // The limit includes the ellipsis: at 10, seven characters of text and three dots remain.
        // At 2 the dots do not fit, so the text is cut without them.
        u32 limit;
        const char* ellipsis;
        const char* expected;
    };
    const Case cases[] = {
        {"short", 10, "...", "short"},
        {"exactly10!", 10, "...", "exactly10!"},
        {"a longer sentence", 10, "...", "a longe..."},
        {"abcdef", 3, "...", "..."},
        {"abcdef", 2, "...", "ab"},
        {"abcdef", 0, "...", ""},
        {"abcdef", 4, "", "abcd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " limit " + std::to_string(c.limit));
        const std::string result = StringUtil::Ellipsise(c.text, c.limit, c.ellipsis);
        EXPECT_EQ(result, c.expected);
        EXPECT_LE(result.size(), c.limit);
        // The in-place form changes its argument, so it gets a copy and must agree with the
        // returning form.
        std::string inPlace = c.text;
        StringUtil::EllipsiseInPlace(inPlace, c.limit, c.ellipsis);
        EXPECT_EQ(inPlace, c.expected);
    }
}

TEST(ZvStringUtil, CopiesAndCase) {
    // Room for three characters and the terminator.
    char buffer[4];
    // The result is the length of the source, not of the copy, so a caller sees truncation when it
    // is not below the buffer size: 6 against 4.
    EXPECT_EQ(StringUtil::Strlcpy(buffer, "abcdef", sizeof buffer), 6u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(StringUtil::Strlcpy(buffer, "ab", sizeof buffer), 2u);
    EXPECT_STREQ(buffer, "ab");
    EXPECT_EQ(StringUtil::Strlcpy(buffer, std::string_view("wxyz", 4), sizeof buffer), 4u);
    EXPECT_STREQ(buffer, "wxy");
    EXPECT_EQ(StringUtil::toLower("MiXeD 1"), "mixed 1");
    EXPECT_EQ(StringUtil::toUpper("MiXeD 1"), "MIXED 1");
    EXPECT_TRUE(StringUtil::compareNoCase("ABC", "abc"));
    // Strings of different length are unequal even when one begins with the other.
    EXPECT_FALSE(StringUtil::compareNoCase("ABC", "abcd"));
    EXPECT_EQ(StringUtil::StdStringFromFormat("%s-%d", "x", 3), "x-3");
    EXPECT_EQ(StringUtil::StdStringFromFormat("%s", ""), "");
}

}  // namespace
