// Environment switches: the one set of rules every KIVO_ variable is read by.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ps2_env.h"

namespace {

constexpr const char* kProbe = "KIVO_TEST_ENV_PROBE";

// Sets (or, with nullopt, removes) the probe variable for one case and removes it afterwards.
class ScopedProbe {
public:
    explicit ScopedProbe(const std::optional<std::string>& value) {
        if (value) {
            ::setenv(kProbe, value->c_str(), 1);
        } else {
            ::unsetenv(kProbe);
        }
    }
    ~ScopedProbe() { ::unsetenv(kProbe); }
};

std::string show(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "unset"; }

TEST(Env, Flags) {
    struct Case {
        std::optional<std::string> value;
        bool isSet, on, notOff;
    } cases[] = {
        {std::nullopt, false, false, true},
        {"", false, false, true},
        {"1", true, true, true},
        {"10", true, true, true},    // only the first character counts
        {"1abc", true, true, true},
        {"0", true, false, false},
        {"01", true, false, false},
        {"2", true, false, true},
        {"true", true, false, true},  // words are not numbers: neither on nor off
        {" 1", true, false, true},
    };
    for (const Case& c : cases) {
        ScopedProbe probe(c.value);
        EXPECT_EQ(kivo::env::isSet(kProbe), c.isSet) << show(c.value);
        EXPECT_EQ(kivo::env::flagOn(kProbe), c.on) << show(c.value);
        EXPECT_EQ(kivo::env::flagNotOff(kProbe), c.notOff) << show(c.value);
        EXPECT_EQ(kivo::env::get(kProbe), c.value) << show(c.value);
    }
}

TEST(Env, Numbers) {
    constexpr uint64_t kFallback = 77;
    struct Case {
        std::optional<std::string> value;
        uint64_t lenient;               // number(name, kFallback)
        std::optional<uint64_t> strict; // strictNumber(name)
    } cases[] = {
        {std::nullopt, kFallback, std::nullopt},
        {"", 0, std::nullopt},
        {"0", 0, 0},
        {"42", 42, 42},
        {"0x1F", 31, 31},
        {"0X1f", 31, 31},
        {"010", 8, 8},
        {"08", 0, std::nullopt},        // octal digits only after a leading 0
        {"0x", 0, std::nullopt},
        {"12abc", 12, std::nullopt},    // the lenient reading stops at the first non-digit
        {"abc", 0, std::nullopt},
        {" 5 ", 5, 5},                  // surrounding blanks are tolerated
        {"5\n", 5, 5},
        {"-1", 0xFFFFFFFFFFFFFFFFull, std::nullopt},
        {"+3", 3, std::nullopt},
        {"\f-3", 0xFFFFFFFFFFFFFFFDull, std::nullopt},  // no sign after any blank strtoull skips
        {"\n-3", 0xFFFFFFFFFFFFFFFDull, std::nullopt},
        {"\v+3", 3, std::nullopt},
        {"\r-1", 0xFFFFFFFFFFFFFFFFull, std::nullopt},
        {"\f7", 7, 7},
        {"18446744073709551615", 0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull},
        {"18446744073709551616", 0xFFFFFFFFFFFFFFFFull, std::nullopt},  // one past 64 bits
    };
    for (const Case& c : cases) {
        ScopedProbe probe(c.value);
        EXPECT_EQ(kivo::env::number(kProbe, kFallback), c.lenient) << show(c.value);
        EXPECT_EQ(kivo::env::strictNumber(kProbe), c.strict) << show(c.value);
        if (c.value) {
            EXPECT_EQ(kivo::env::parseNumber(*c.value), c.strict) << show(c.value);
        }
    }
}

TEST(Env, DecimalNumbers) {
    constexpr uint64_t kFallback = 9;
    struct Case {
        std::optional<std::string> value;
        uint64_t expected;
    } cases[] = {
        {std::nullopt, kFallback},
        {"", 0},
        {"60", 60},
        {"010", 10},  // decimal: a leading zero is not octal
        {"0x10", 0},  // nor is 0x hexadecimal
        {" 12\n", 12},
        {"-5", 0},
        {"+5", 0},
        {"5x", 0},
        {"18446744073709551616", 0},
    };
    for (const Case& c : cases) {
        ScopedProbe probe(c.value);
        EXPECT_EQ(kivo::env::decimal(kProbe, kFallback), c.expected) << show(c.value);
    }
}

TEST(Env, Lists) {
    struct Case {
        std::optional<std::string> value;
        const char* separators;
        std::vector<std::string> pieces;
    } cases[] = {
        {std::nullopt, ",;", {}},
        {"", ",;", {}},
        {"a", ",;", {"a"}},
        {"a,b;c", ",;", {"a", "b", "c"}},
        {",,a;;b,", ",;", {"a", "b"}},           // empty pieces are dropped
        {"0x100:0x200,x", ":", {"0x100", "0x200,x"}},
        {"a b", ",;", {"a b"}},                   // blanks belong to the piece
    };
    for (const Case& c : cases) {
        ScopedProbe probe(c.value);
        EXPECT_EQ(kivo::env::list(kProbe, c.separators), c.pieces) << show(c.value) << " at " << c.separators;
    }
}

}  // namespace
