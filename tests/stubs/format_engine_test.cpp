// The guest format engine against the host snprintf: a generated table of directives (flags, width,
// precision, '*', every length modifier and conversion, edge values) whose expected text is snprintf
// of the value as the engine hands it over, through both argument sources; then where arguments come
// from.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "stubs/ps2_stubs_format.h"
#include "tests/stubs/stubs_test_support.h"

namespace {

using namespace stubs_test;

constexpr uint32_t kText = 0x20000;
constexpr uint32_t kLongText = 0x21000;
// A multiple of 8, so the cells written here lie where the engine looks for 8-byte arguments.
constexpr uint32_t kVaList = 0x30000;

// The arguments of one call, laid out both ways the guest passes them: slots (registers, then the
// stack at $sp + 16, a 64-bit value at an even slot) and va_list cells of 8 bytes.
struct Arguments {
    // Index 0 to 7 are the argument registers, index 8 and up the stack words.
    std::vector<uint32_t> slots;
    std::vector<uint64_t> cells;
    void add32(uint32_t v) {
        slots.push_back(v);
        cells.push_back(v);
    }
    void add64(uint64_t v) {
        // The filler is a value that would show up in the output if the engine read the skipped
        // slot. After one 32-bit argument the filler takes slot 1 and the value slots 2 and 3, low
        // word first. The cells need no padding.
        if (slots.size() & 1u) slots.push_back(0xDEADBEEFu);
        slots.push_back(static_cast<uint32_t>(v));
        slots.push_back(static_cast<uint32_t>(v >> 32));
        cells.push_back(v);
    }
};

std::string viaRegisters(guest_kit::GuestMachine& m, const std::string& format, const Arguments& args) {
    R5900Context ctx = makeContext();
    for (size_t i = 0; i < args.slots.size(); ++i) {
        if (i < 8) {
            ctx.gpr[4 + i].u64[0] = 0xFFFFFFFF00000000ull | args.slots[i];  // only the low half counts
        } else {
            // Slot 8 is the first stack word, at $sp + 16, and slot 9 follows 4 bytes later.
            putWord(m.rdram(), kStackTop + 16 + 4 * static_cast<uint32_t>(i - 8), args.slots[i]);
        }
    }
    return ps2_stubs::formatPs2StringWithArgs(m.rdram(), &ctx, m.rt(), format.c_str(), 0);
}

std::string viaVaList(guest_kit::GuestMachine& m, const std::string& format, const Arguments& args) {
    for (size_t i = 0; i < args.cells.size(); ++i) std::memcpy(m.rdram() + kVaList + 8 * i, &args.cells[i], 8);
    return ps2_stubs::formatPs2StringWithVaList(m.rdram(), m.rt(), format.c_str(), kVaList);
}

// The value keeps its own type up to snprintf, so the directive must name the same type. The first
// call measures; the buffer then has one more byte for the terminator, which the resize drops.
// Going by the length keeps zero bytes from %c.
template <typename T>
std::string host(const std::string& directive, T value) {
    const int n = std::snprintf(nullptr, 0, directive.c_str(), value);
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), directive.c_str(), value);
    out.resize(static_cast<size_t>(n));
    return out;
}

TEST(FormatEngine, DirectivesRenderAsTheHostRendersTheValueHandedOver) {
    guest_kit::GuestMachine m;
    putString(m.rdram(), kText, "hello");
    putString(m.rdram(), kLongText, std::string(600, 'w'));
    // The guest string has 600 characters, but %s renders no more than the first 512.
    const std::string longText512(512, 'w');

    const char* flagSets[] = {"", "-", "+", " ", "#", "0", "-0", "+ ", "#0", "--"};
    // With star set, the width travels as an argument and value holds it; otherwise text alone
    // decides. Precision works the same way.
    struct Width {
        const char* text;
        bool star;
        int32_t value;
    } widths[] = {{"", false, 0}, {"1", false, 1}, {"9", false, 9}, {"*", true, 12}, {"*", true, -7}};
    struct Precision {
        const char* text;
        bool star;
        int32_t value;
    } precisions[] = {{"", false, 0}, {".", false, 0}, {".3", false, 3}, {".*", true, 5}, {".*", true, -1}};
    const char* modifiers[] = {"", "hh", "h", "l", "ll", "j", "z", "t", "L"};
    // The values past 32 bits show whether the high word is used: without a wide modifier
    // INT64_MIN is handed over as 0.
    const int64_t ints[] = {0, 1, -1, 70000, 0x1FF, INT32_MIN, INT32_MAX, INT64_MIN, 0x123456789ABCDEFll};
    const double doubles[] = {0.0, -0.0, 1.5, -123.456, 1e300, 5e-324, INFINITY, -NAN, 0.1};

    int checked = 0;
    for (const char* conversionText : {"d", "i", "o", "u", "x", "X", "c", "p", "s", "f", "F", "e", "E", "g", "G", "a", "A"}) {
        const char conversion = conversionText[0];
        for (const char* modifier : modifiers) {
            // Only ll and j make an integer 64 bits wide; l, z and t still take one 32-bit
            // argument, and h and hh do not narrow it.
            const bool wide = std::string(modifier) == "ll" || std::string(modifier) == "j";
            for (const char* flags : flagSets) {
                for (const Width& w : widths) {
                    for (const Precision& p : precisions) {
                        const std::string format = std::string("<%") + flags + w.text + p.text + modifier + conversion + ">";
                        // The host directive the engine must end up with.
                        std::string directive = "<%";
                        // A negative star width means left-justify with its magnitude. With flag
                        // "+" and width -7 the host directive begins "<%-+7"; when the flags
                        // already hold a minus, none is added.
                        if (w.star && w.value < 0 && std::string(flags).find('-') == std::string::npos) directive += "-";
                        directive += flags;
                        if (w.star) directive += std::to_string(std::abs(w.value));
                        else directive += w.text;
                        // The engine takes a negative star precision as 0. C would treat it as
                        // absent, so the host is given ".0" and not the negative number.
                        if (p.star) directive += "." + std::to_string(p.value < 0 ? 0 : p.value);
                        else directive += p.text;
                        auto run = [&](auto addValue, const std::string& expected) {
                            Arguments args;
                            // Stars take their arguments before the value, the width first and
                            // then the precision. They also shift the slot at which a 64-bit value
                            // starts.
                            if (w.star) args.add32(static_cast<uint32_t>(w.value));
                            if (p.star) args.add32(static_cast<uint32_t>(p.value));
                            addValue(args);
                            SCOPED_TRACE(format);
                            EXPECT_EQ(viaRegisters(m, format, args), expected);
                            EXPECT_EQ(viaVaList(m, format, args), expected);
                            ++checked;
                        };
                        switch (conversion) {
                            case 'd':
                            case 'i':
                                for (int64_t v : ints) {
                                    // The host always prints through ll, so the narrowing happens
                                    // here: 0x123456789ABCDEF without a wide modifier becomes
                                    // 0x89ABCDEF, which is -1985229329.
                                    const long long handed = wide ? v : static_cast<int32_t>(v);
                                    run([&](Arguments& a) { wide ? a.add64(static_cast<uint64_t>(v)) : a.add32(static_cast<uint32_t>(v)); },
                                        host(directive + "ll" + conversion + ">", handed));
                                }
                                break;
                            case 'o':
                            case 'u':
                            case 'x':
                            case 'X':
                                for (int64_t v : ints) {
                                    // Zero-extended, so -1 without a wide modifier prints as
                                    // 4294967295 under %u.
                                    const unsigned long long handed = wide ? static_cast<uint64_t>(v) : static_cast<uint32_t>(v);
                                    run([&](Arguments& a) { wide ? a.add64(static_cast<uint64_t>(v)) : a.add32(static_cast<uint32_t>(v)); },
                                        host(directive + "ll" + conversion + ">", handed));
                                }
                                break;
                            case 'c':
                                for (uint32_t v : {0x41u, 0x1FFu, 0x7Eu}) {
                                    // Only the low byte counts: 0x1FF prints the character 0xFF.
                                    run([&](Arguments& a) { a.add32(v); }, host(directive + "c>", static_cast<int>(v & 0xFF)));
                                }
                                break;
                            case 'p':
                                for (uint32_t v : {0u, 0x1000u, 0xFFFFFFFFu}) {
                                    run([&](Arguments& a) { a.add32(v); },
                                        host(directive + "p>", reinterpret_cast<void*>(static_cast<uintptr_t>(v))));
                                }
                                break;
                            case 's':
                                run([&](Arguments& a) { a.add32(kText); }, host(directive + "s>", "hello"));
                                // A null guest address renders as the text "(null)", which width
                                // and precision treat like any other string.
                                run([&](Arguments& a) { a.add32(0); }, host(directive + "s>", "(null)"));
                                run([&](Arguments& a) { a.add32(kLongText); }, host(directive + "s>", longText512.c_str()));
                                break;
                            default:
                                for (double v : doubles) {
                                    // The host needs a real long double for L, while the guest
                                    // still passes an 8-byte double. The other modifiers have no
                                    // effect on these conversions and are left out of the host
                                    // directive.
                                    const std::string expected = std::string(modifier) == "L"
                                                                     ? host(directive + "L" + conversion + ">", static_cast<long double>(v))
                                                                     : host(directive + conversion + ">", v);
                                    run([&](Arguments& a) { a.add64(doubleBits(v)); }, expected);
                                }
                                break;
                        }
                        // Stops at the first directive that fails, since one fault in the engine
                        // could otherwise report thousands of times.
                        if (HasFailure()) return;
                    }
                }
            }
        }
    }
    // Guards against loops that silently do nothing: one conversion alone covers 9 * 10 * 5 * 5 =
    // 2250 directives, with several values for most of them.
    EXPECT_GT(checked, 10000);
}

// Here registers[i] is slot i, including the fixed arguments before firstSlot, and stack[i] is
// slot 8 + i. Nothing is padded, so a case must place 64-bit values on even slots itself.
std::string withSlots(guest_kit::GuestMachine& m, const char* format, int firstSlot, std::vector<uint32_t> registers,
                      std::vector<uint32_t> stack = {}) {
    R5900Context ctx = makeContext();
    for (size_t i = 0; i < registers.size(); ++i) ctx.gpr[4 + i].u64[0] = registers[i];
    for (size_t i = 0; i < stack.size(); ++i) putWord(m.rdram(), kStackTop + 16 + 4 * static_cast<uint32_t>(i), stack[i]);
    return ps2_stubs::formatPs2StringWithArgs(m.rdram(), &ctx, m.rt(), format, firstSlot);
}

TEST(FormatEngine, ArgumentsComeFromTheirSlotsAndCells) {
    guest_kit::GuestMachine m;
    putString(m.rdram(), kText, "abc");
    const uint64_t d = doubleBits(2.5);
    const uint32_t lo = static_cast<uint32_t>(d), hi = static_cast<uint32_t>(d >> 32);
    // In "%d %lld" from slot 1 the int takes slot 1 and the long long slots 2 and 3. After seven
    // ints the double skips slot 7 and comes from the first two stack words. The star in the
    // unknown "%*y" still uses up the 4, which leaves 8 for %d. %n takes its pointer but stores
    // nothing, as the last case still reads "ab" from kText.
    struct Case {
        const char* name;
        std::string got;
        std::string expected;
    } cases[] = {
        {"d then s from $a1, $a2", withSlots(m, "%d %s", 1, {0, 0xFFFFFFFFu, kText}), "-1 abc"},
        {"d then lld", withSlots(m, "%d %lld", 1, {0, 7, 0xFFFFFFFEu, 0xFFFFFFFFu}), "7 -2"},
        {"lld alone skips $a1", withSlots(m, "%lld", 1, {0, 7, 0xFFFFFFFEu, 0xFFFFFFFFu}), "-2"},
        {"seven ints then a double from the stack",
         withSlots(m, "%d%d%d%d%d%d%d %.1f", 0, {1, 2, 3, 4, 5, 6, 7, 0x11111111u}, {lo, hi}), "1234567 2.5"},
        {"stack words after the registers", withSlots(m, "%d %d %d", 6, {0, 0, 0, 0, 0, 0, 1, 2}, {3}), "1 2 3"},
        {"n consumes one argument", withSlots(m, "a%nb%d", 0, {kText, 9}), "ab9"},
        {"unknown conversions are text", withSlots(m, "%y|%5y|%ly|%*y|%d", 0, {4, 8}), "%y|%5y|%ly|%*y|8"},
        {"cut-short directives", withSlots(m, "x%", 0, {}), "x%"},
        {"cut-short flag", withSlots(m, "x%-", 0, {}), "x%-"},
        {"cut-short width and modifier", withSlots(m, "x%5l", 0, {}), "x%5l"},
        {"%% is one percent", withSlots(m, "100%% %d", 0, {3}), "100% 3"},
        {"c of 0 is a zero byte", withSlots(m, "[%c]", 0, {0x100}), std::string("[\0]", 3)},
        {"h and hh never narrow", withSlots(m, "%hd %hhx", 0, {70000, 0x1FF}), "70000 1ff"},
        {"negative star width adds the minus flag once", withSlots(m, "[%*d][%-*d]", 0, {static_cast<uint32_t>(-6), 1, static_cast<uint32_t>(-6), 2}), "[1     ][2     ]"},
        {"negative star precision is precision 0", withSlots(m, "[%.*d]", 0, {static_cast<uint32_t>(-1), 0}), "[]"},
        {"precision cuts strings and (null)", withSlots(m, "[%5.2s][%.3s]", 0, {kText, 0}), "[   ab][(nu]"},
    };
    // All the results were computed while the table was built, on one machine, so the name is what
    // links a failure to its case.
    for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.name;

    // va_list: a 32-bit argument in the cell at ...4 moves the address to ...C; the double then starts
    // at the next multiple of 8.
    putWord(m.rdram(), kVaList + 4, 42);
    std::memcpy(m.rdram() + kVaList + 16, &d, 8);
    EXPECT_EQ(ps2_stubs::formatPs2StringWithVaList(m.rdram(), m.rt(), "%d %.2f", kVaList + 4), "42 2.50");
    // A null format gives an empty string.
    EXPECT_EQ(ps2_stubs::formatPs2StringCore(m.rdram(), m.rt(), nullptr, {}), "");
}

TEST(FormatEngine, HugeWidthsAndPrecisionsAreCappedNotFailed) {
    guest_kit::GuestMachine m;
    const std::string wide = withSlots(m, "%*d", 0, {0x7FFFFFFFu, 5});
    EXPECT_EQ(wide.size(), static_cast<size_t>(ps2_stubs::kFormatFieldCap));
    // The cap shortens the padding, not the number: the digit is still at the right end.
    EXPECT_EQ(wide.back(), '5');
    EXPECT_EQ(withSlots(m, "%.*d", 0, {0x7FFFFFFFu, 5}).size(), static_cast<size_t>(ps2_stubs::kFormatFieldCap));
    // This width does not fit 32 bits, so the digits in the format text must be capped while they
    // are being read.
    EXPECT_EQ(withSlots(m, "%99999999999d", 0, {5}).size(), static_cast<size_t>(ps2_stubs::kFormatFieldCap));
    // 0x80000000 is the most negative int, whose magnitude has no 32-bit signed form. It still
    // means left-justify at the cap, and the bar adds the one extra character.
    const std::string left = withSlots(m, "%*d|", 0, {0x80000000u, 5});
    EXPECT_EQ(left.size(), static_cast<size_t>(ps2_stubs::kFormatFieldCap) + 1);
    EXPECT_EQ(left.front(), '5');
}

TEST(FormatEngine, UnreadableStackArgumentsAreZeroAndStringsNull) {
    R5900Context ctx = makeContext();
    // The first stack slot is at $sp + 16, so it falls exactly on 0x50000000.
    ctx.gpr[29].u64[0] = 0x50000000u - 16u;  // the stack words lie in unmapped memory
    guest_kit::GuestMachine m;
    // Starting at slot 8 takes both arguments from the stack. The failed reads give 0, which %s
    // then renders as a null string.
    EXPECT_EQ(ps2_stubs::formatPs2StringWithArgs(m.rdram(), &ctx, nullptr, "%d %s", 8), "0 (null)");
}

}  // namespace
