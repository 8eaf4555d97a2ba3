// formatIopString against the host's snprintf, its own departures from C, and the console library
// that prints through it.
#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "iop/iop_format.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"
#include "iop/iop_stdio.h"
#include "services_kit.h"

namespace {

using kivo::iop::detail::formatIopString;
using kivo::iop::detail::IopMemory;

// The index is shared so that copies of the function draw from one sequence, as copies of the real
// argument sources do. Taking too many arguments throws and so fails the test; taking too few goes
// unnoticed here.
std::function<uint32_t()> argsOf(std::vector<uint32_t> values) {
    auto index = std::make_shared<size_t>(0);
    return [values, index]() -> uint32_t {
        if (*index >= values.size()) throw std::out_of_range("the format took more arguments than given");
        return values[(*index)++];
    };
}

// The value passes through C varargs, so its type must fit the conversion in the format: callers
// cast to int32_t for %d, and pass long long for the %ll forms.
std::string host(const std::string& spec, auto value) {
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), spec.c_str(), value);
    return buffer;
}

constexpr uint32_t kText = 0x20000;

// Compares every combination of 10 flag strings, 4 widths and 5 precisions: 200 specs, each with 6
// integer conversions and 7 values, which makes 8400 integer checks besides strings and
// characters.
TEST(IopFormat, DirectivesMatchTheHostFormatter) {
    IopMemory memory;
    // The 7 bytes include the terminating zero that %s needs.
    memory.writeRam(kText, "abcdef", 7);
    const char* flags[] = {"", "-", "+", " ", "#", "0", "-0", "+ ", "#0", "-+#"};
    const char* widths[] = {"", "1", "7", "13"};
    const char* precisions[] = {"", ".", ".0", ".2", ".9"};
    const std::vector<uint32_t> numbers{0, 1, 42, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0xDEADBEEFu};
    size_t checked = 0;
    for (const char* f : flags) {
        for (const char* w : widths) {
            for (const char* p : precisions) {
                const std::string spec = std::string("%") + f + w + p;
                for (const char conversion : std::string("diuoxX")) {
                    for (const uint32_t n : numbers) {
                        // The brackets make the surrounding text part of the comparison, so lost
                        // or extra padding at either end shows.
                        const std::string format = "<" + spec + conversion + ">";
                        const std::string expected = conversion == 'd' || conversion == 'i'
                                                         ? host(format, static_cast<int32_t>(n))
                                                         : host(format, n);
                        ASSERT_EQ(formatIopString(memory, format, argsOf({n})), expected) << format << " " << n;
                        ++checked;
                    }
                }
                const std::string s = "<" + spec + "s>";
                ASSERT_EQ(formatIopString(memory, s, argsOf({kText})), host(s, "abcdef")) << s;
                // A precision is not combined with %c. The argument 0x141 must be cut to its low
                // byte, 0x41, which is 'A'.
                if (std::string(p).empty()) {
                    const std::string c = "<" + spec + "c>";
                    ASSERT_EQ(formatIopString(memory, c, argsOf({0x141})), host(c, 'A')) << c;
                }
            }
        }
    }
    EXPECT_GT(checked, 0u);
    // Two 'l's take a 64-bit value from two arguments, low word first.
    const struct {
        // The low word comes first: the arguments 5 and 1 form 0x100000005.
        const char* format;
        std::vector<uint32_t> args;
        long long value;
    } wide[] = {
        {"%lld", {0xFFFFFFFFu, 0x7FFFFFFFu}, 0x7FFFFFFFFFFFFFFFll},
        {"%-22lli|", {0, 0x80000000u}, static_cast<long long>(0x8000000000000000ull)},
        {"%llx", {0x89ABCDEFu, 0x01234567u}, 0x0123456789ABCDEFll},
        {"%+.20llu", {5, 1}, 0x100000005ll},
    };
    for (const auto& c : wide) {
        EXPECT_EQ(formatIopString(memory, c.format, argsOf(c.args)), host(c.format, c.value)) << c.format;
    }
}

TEST(IopFormat, DeparturesFromC) {
    IopMemory memory;
    memory.writeRam(kText, "abcdef", 7);
    // Here h does not narrow: 0x12345 prints as 74565, where C would cut it to a short. %p has a
    // fixed form of 0x and eight digits whatever the width. Floating-point directives are copied
    // out without taking an argument, so in "%f %d" the 9 goes to %d. An l is dropped from such
    // copied text, while a negative '*' width means left alignment, as in C.
    const struct {
        const char* format;
        std::vector<uint32_t> args;
        std::string expected;
    } cases[] = {
        {"%5d", {0xFFFFFFFFu}, "   -1"},
        {"%u", {0xFFFFFFFFu}, "4294967295"},
        {"%hd", {0x12345}, "74565"},
        {"%hhx", {0x1FF}, "1ff"},
        {"%*d|", {static_cast<uint32_t>(-4), 7}, "7   |"},
        {"%*d|", {4, 7}, "   7|"},
        {"%.*d", {3, 7}, "007"},
        {"%s", {0}, "(null)"},
        {"%.3s", {kText}, "abc"},
        {"%.*s", {2, kText}, "ab"},
        {"%p", {0x1234}, "0x00001234"},
        {"%10p", {0x1234}, "0x00001234"},
        {"%-#20p", {0xABCDEF01u}, "0xabcdef01"},
        {"%f %d", {9}, "%f 9"},
        {"%lf %d", {9}, "%f 9"},
        {"%5.2e|%g|%n", {}, "%5.2e|%g|%n"},
        {"%Lq%jd", {}, "%Lq%jd"},
        {"100%%", {}, "100%"},
        {"%-5%", {}, "%"},
        {"end %", {}, "end %"},
        {"end %-5", {}, "end %-5"},
        {"end %ll", {}, "end %"},
        {"%c%c", {0x41, 0x342}, "AB"},
        // A negative precision from '*' means no precision, as in C.
        {"%.*d|", {static_cast<uint32_t>(-3), 7}, "7|"},
        {"%.*s|", {static_cast<uint32_t>(-1), kText}, "abcdef|"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatIopString(memory, c.format, argsOf(c.args)), c.expected) << c.format;

    // Numbers are cut to 127 characters; strings are sized exactly.
    EXPECT_EQ(formatIopString(memory, "%200d", argsOf({1})).size(), 127u);
    // The digit and 126 blanks make up the 127 characters; the cut removes padding from the end.
    EXPECT_EQ(formatIopString(memory, "%-300x", argsOf({1})), "1" + std::string(126, ' '));
    EXPECT_EQ(formatIopString(memory, "%300s", argsOf({kText})).size(), 300u);
    // A guest width or precision cannot make a giant string: both are clamped.
    const auto cap = static_cast<size_t>(kivo::iop::detail::kIopFormatFieldCap);
    // The next checks approach the clamp from different sides: the largest positive width, the
    // most negative one, whose sign cannot be flipped within 32 bits, and digits too large for 32
    // bits. A huge precision only limits the string, so "abcdef" stays whole.
    EXPECT_EQ(formatIopString(memory, "%*s", argsOf({0x7FFFFFFFu, kText})).size(), cap);
    EXPECT_EQ(formatIopString(memory, "%*s", argsOf({0x80000000u, kText})).size(), cap);
    EXPECT_EQ(formatIopString(memory, "%99999999999s", argsOf({kText})).size(), cap);
    EXPECT_EQ(formatIopString(memory, "%.99999999999s", argsOf({kText})), "abcdef");
    // Without an argument source a directive that needs one throws; one that does not, does not.
    EXPECT_EQ(formatIopString(memory, "%f%%", {}), "%f%");
    // An empty std::function throws bad_function_call when it is called, so the exception shows
    // that the argument was really requested.
    EXPECT_THROW(formatIopString(memory, "%d", {}), std::bad_function_call);
}

TEST(IopFormat, ArgumentSources) {
    IopMemory memory;
    const uint32_t sp = 0x1000;
    // The first four values go to $a0..$a3 and the others to the stack, so 14 lies at $sp + 16 and
    // 15 at $sp + 20.
    auto cpu = iop_services::callState(memory, {10, 11, 12, 13, 14, 15, 16}, sp);
    // From argument 1: $a1..$a3, then the stack from $sp + 16.
    auto args = kivo::iop::detail::iopVarArgs(memory, cpu, 1);
    auto copy = args;
    // Counting starts at 0, so starting from argument 1 skips the 10, which is where a format
    // pointer would be.
    EXPECT_EQ(args(), 11u);
    EXPECT_EQ(copy(), 12u);  // copies advance together
    EXPECT_EQ(args(), 13u);
    EXPECT_EQ(args(), 14u);
    EXPECT_EQ(memory.read32(sp + 16), 14u);
    EXPECT_EQ(copy(), 15u);
    const uint32_t list = 0x2000;
    const uint32_t words[3] = {0xFFFFFFFFu, 0x7FFFFFFFu, 5};
    memory.writeRam(list, words, sizeof(words));
    // %lld joins the first two words, low word first, into 0x7FFFFFFFFFFFFFFF, and %d goes on with
    // the third.
    EXPECT_EQ(formatIopString(memory, "%lld %d", kivo::iop::detail::iopVaListArgs(memory, list)),
              "9223372036854775807 5");
}

TEST(IopStdio, ConsoleCallsBecomeLogLines) {
    kivo::iop::IopNullHost host;
    IopMemory memory;
    kivo::iop::detail::IopStdio stdio(host, memory);
    // The length is 17 characters plus the terminating zero.
    memory.writeRam(0x3000, "n=%d %d %d %d %s\n", 18);
    memory.writeRam(0x3100, "hello", 6);
    memory.writeRam(0x3200, "v%d", 4);
    const uint32_t list = 0x3300;
    const uint32_t listWords[1] = {77};
    memory.writeRam(list, listWords, 4);
    // The returned v0 counts the guest's text without the log prefix: "n=1 2 3 4 hello" and its
    // newline are 16. Ordinal 7 returns 6 for "hello", one more than ordinal 12, though both log
    // five characters. Ordinals 9 and 14 take the format from their second argument, after the 7.
    // Ordinal 11 logs nothing but still returns the low byte of its argument.
    const struct {
        uint16_t ordinal;
        std::vector<uint32_t> args;
        const char* line;  // null: nothing logged
        uint32_t v0;
    } cases[] = {
        // The fourth variadic value of printf is argument 4, at $sp + 16.
        {4, {0x3000, 1, 2, 3, 4, 0x3100}, "[IOP printf] n=1 2 3 4 hello\n", 16},
        {9, {7, 0x3200, 5}, "[IOP fdprintf] v5", 2},
        {14, {7, 0x3200, list}, "[IOP vfdprintf] v77", 3},
        {6, {0x141}, "[IOP putchar] A", 0x41},
        {7, {0x3100}, "[IOP puts] hello", 6},
        {12, {0x3100}, "[IOP fdputs] hello", 5},
        {11, {0x141}, nullptr, 0x41},
        {5, {}, nullptr, 0xFFFFFFFFu},
        {10, {}, nullptr, 0xFFFFFFFFu},
        {8, {}, nullptr, 0},
        {13, {}, nullptr, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ordinal);
        // Emptied for each row, so the checks for one line or none concern this call alone.
        host.lines.clear();
        auto cpu = iop_services::callState(memory, c.args, 0x8000);
        ASSERT_TRUE(stdio.dispatchImport(c.ordinal, cpu));
        EXPECT_EQ(cpu.gpr[kivo::iop::detail::kV0], c.v0);
        if (c.line == nullptr) {
            EXPECT_TRUE(host.lines.empty());
        } else {
            ASSERT_EQ(host.lines.size(), 1u);
            EXPECT_EQ(host.lines[0], c.line);
        }
    }
    auto cpu = iop_services::callState(memory, {});
    // A marker value: the ordinals just outside the 4 to 14 handled above must be declined without
    // touching the return register.
    cpu.gpr[kivo::iop::detail::kV0] = 99;
    EXPECT_FALSE(stdio.dispatchImport(3, cpu));
    EXPECT_FALSE(stdio.dispatchImport(15, cpu));
    EXPECT_EQ(cpu.gpr[kivo::iop::detail::kV0], 99u);
}

}  // namespace
