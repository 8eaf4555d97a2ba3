/*
 * Renders a guest printf-style format into a host string. Two entry points wrap their argument
 * source, registers and stack or a guest va_list, in a pair of fetch callbacks and hand it to one
 * core loop. The loop copies literal text, parses a directive, fetches what it needs and rebuilds
 * the directive as host text for snprintf, unless a shortcut can render it directly. A fetch
 * advances the source, so arguments must be taken in format order: '*' width, '*' precision, then
 * the value. One fetch too many or too few would shift every argument after it.
 */
#include "stubs/ps2_stubs_format.h"

#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "stubs/ps2_stub_convention.h"

namespace ps2_stubs {
namespace {

// Only ll and j make an integer fetch 64 bits wide, and L selects the long double call. The other
// modifiers are recognised so that the parser steps over them to the conversion letter.
enum class Length { None, hh, h, l, ll, j, z, t, L };

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }

// Clamping both ends also makes the later negation of a width safe from overflow: INT32_MIN
// becomes -65536, which negates to 65536.
int32_t capField(int64_t value) {
    if (value > kFormatFieldCap) return kFormatFieldCap;
    if (value < -kFormatFieldCap) return -kFormatFieldCap;
    return static_cast<int32_t>(value);
}

// Appends what snprintf makes of one directive. Most directives fit the stack buffer, so one call is
// enough; a longer one is measured by that call and formatted again into a buffer of its size.
template <typename Value>
bool appendFormatted(std::string& out, const char* directive, Value value) {
    char buffer[256];
    const int length = std::snprintf(buffer, sizeof buffer, directive, value);
    // A negative result means the host refused the directive. Nothing has been appended yet, so
    // the caller can still emit a simpler form.
    if (length < 0) return false;
    // The length excludes the terminator, so 255 characters fit in the buffer and 256 take the
    // second pass.
    if (static_cast<std::size_t>(length) < sizeof buffer) {
        out.append(buffer, static_cast<std::size_t>(length));
        return true;
    }
    std::vector<char> big(static_cast<std::size_t>(length) + 1);
    std::snprintf(big.data(), big.size(), directive, value);
    out.append(big.data(), static_cast<std::size_t>(length));
    return true;
}

// Integer directives with no flag but a single '0', a small width and no precision are most of what
// game text formats; they are rendered here, with the host formatter's exact output, because one host
// snprintf call per directive costs more than the whole directive.
bool appendPlainInteger(std::string& out, const char* flags, std::size_t flagCount, bool hasWidth, int32_t width,
                        bool hasPrecision, char conversion, uint64_t magnitude, bool negative) {
    // Returning false leaves `out` untouched, so the caller can send the same value through
    // snprintf. A negative width means left alignment and is refused here too.
    if (hasPrecision || flagCount > 1 || (flagCount == 1 && flags[0] != '0')) return false;
    if (hasWidth && (width < 0 || width > 64)) return false;
    // The longest case is a 64-bit value in octal, 22 digits. to_chars writes no terminator, so
    // `end` marks where the digits stop.
    char digits[24];
    const int base = conversion == 'o' ? 8 : (conversion == 'x' || conversion == 'X') ? 16 : 10;
    const auto [end, error] = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    if (error != std::errc()) return false;
    // to_chars produces lower-case hex digits.
    if (conversion == 'X') {
        for (char* c = digits; c != end; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    }
    // The sign counts towards the width. For -42 in width 6 the length is 3 and the padding 3.
    const std::size_t length = static_cast<std::size_t>(end - digits) + (negative ? 1 : 0);
    const std::size_t pad = hasWidth && static_cast<std::size_t>(width) > length ? width - length : 0;
    // Spaces go before the sign and zeros after it: -42 in width 6 gives "   -42" without a flag
    // and "-00042" with '0'.
    if (flagCount == 0) out.append(pad, ' ');
    if (negative) out.push_back('-');
    if (flagCount == 1) out.append(pad, '0');
    out.append(digits, end);
    return true;
}

// Last resort after the full directive failed: the value without flags, width or precision. The
// result is ignored, so a second failure prints nothing for this directive.
template <typename Value>
void appendBare(std::string& out, const char* directive, Value value) {
    appendFormatted(out, directive, value);
}

}  // namespace

// `readable` is only ever cleared here, so callers must set it to true first. The slot advances
// before the read, which keeps later arguments in place when the read fails.
uint32_t Ps2VarArgCursor::nextU32(bool& readable) {
    const uint32_t slot = nextSlot++;
    if (slot < 8) return ctx->gpr[4 + slot].u32[0];
    uint32_t word = 0;
    if (!tryReadWordFromGuest(rdram, runtime, stackBase + 4u * (slot - 8u), word)) readable = false;
    return word;
}

uint64_t Ps2VarArgCursor::nextU64() {
    // From slot 5 the value comes from slots 6 and 7 and the next argument is slot 8. From slot 7
    // it moves to 8 and 9, so a pair never straddles registers and stack.
    if (nextSlot & 1u) ++nextSlot;
    // Two statements fix the order of the fetches: the lower slot holds the low half.
    const uint64_t low = nextU32();
    const uint64_t high = nextU32();
    return low | (high << 32);
}

// Takes the first four bytes of the cell, then steps over all eight, whether or not the read
// worked.
uint32_t Ps2VaListReader::nextU32(bool& readable) {
    uint32_t word = 0;
    if (!tryReadWordFromGuest(rdram, runtime, address, word)) readable = false;
    address += 8;
    return word;
}

uint64_t Ps2VaListReader::nextU64() {
    // Rounds up to the cell boundary: 0x1004 becomes 0x1008, while 0x1008 stays. The callback for
    // 64-bit values has no way to report a failed read.
    address = (address + 7u) & ~7u;
    uint32_t low = 0, high = 0;
    tryReadWordFromGuest(rdram, runtime, address, low);
    tryReadWordFromGuest(rdram, runtime, address + 4, high);
    address += 8;
    return uint64_t{low} | (uint64_t{high} << 32);
}

std::string formatPs2StringCore(uint8_t* rdram, PS2Runtime* runtime, const char* format, const Ps2ArgFetch& fetch) {
    std::string out;
    if (format == nullptr) return out;
    out.reserve(std::strlen(format) + 32);
    const char* p = format;
    while (*p != '\0') {
        if (*p != '%') {
            // Copies literal text in one run up to the next '%'. The run is at least one character
            // long, so the loop always moves on.
            const char* next = std::strchr(p, '%');
            const std::size_t run = next ? static_cast<std::size_t>(next - p) : std::strlen(p);
            out.append(p, run);
            p += run;
            continue;
        }
        // Only an adjacent "%%" is handled here. Something like "%5%" is parsed as a directive and
        // ends in the default case, which copies it as written.
        if (p[1] == '%') {
            out.push_back('%');
            p += 2;
            continue;
        }
        // Keeps the directive's beginning so that an unfinished or unknown one can be copied out
        // verbatim.
        const char* start = p++;
        char flags[16];
        std::size_t flagCount = 0;
        bool leftFlag = false;
        while (isFlag(*p)) {
            leftFlag = leftFlag || *p == '-';
            // Repeats add nothing to what the host makes of a directive; keep the text short.
            if (flagCount < sizeof flags - 1) flags[flagCount++] = *p;
            ++p;
        }
        flags[flagCount] = '\0';

        bool hasWidth = false;
        int32_t width = -1;
        if (*p == '*') {
            bool readable = true;
            // The cast to int32_t restores the sign, since a negative '*' width asks for left
            // alignment.
            width = capField(static_cast<int32_t>(fetch.next32(fetch.state, readable)));
            hasWidth = true;
            ++p;
        } else if (*p >= '1' && *p <= '9') {
            // A width cannot start with '0' because the flag loop has already taken zeros: "%08x"
            // has flag '0' and width 8.
            int64_t value = 0;
            while (*p >= '0' && *p <= '9') {
                value = value * 10 + (*p - '0');
                // Clamping after each digit keeps the sum small however many digits follow, and
                // the loop still consumes them all.
                if (value > kFormatFieldCap) value = kFormatFieldCap;
                ++p;
            }
            width = static_cast<int32_t>(value);
            hasWidth = true;
        }

        bool hasPrecision = false;
        int32_t precision = -1;
        if (*p == '.') {
            hasPrecision = true;
            ++p;
            if (*p == '*') {
                bool readable = true;
                precision = capField(static_cast<int32_t>(fetch.next32(fetch.state, readable)));
                ++p;
            } else {
                // With no digits after the point the value stays 0, so "%.f" has precision 0.
                int64_t value = 0;
                while (*p >= '0' && *p <= '9') {
                    value = value * 10 + (*p - '0');
                    if (value > kFormatFieldCap) value = kFormatFieldCap;
                    ++p;
                }
                precision = static_cast<int32_t>(value);
            }
            if (precision < 0) precision = -1;
        }

        // The two-letter modifiers must be tested first; otherwise the second 'h' of "%hhd" would
        // be taken for the conversion.
        Length length = Length::None;
        if (p[0] == 'h' && p[1] == 'h') {
            length = Length::hh;
            p += 2;
        } else if (p[0] == 'l' && p[1] == 'l') {
            length = Length::ll;
            p += 2;
        } else if (*p == 'h') {
            length = Length::h, ++p;
        } else if (*p == 'l') {
            length = Length::l, ++p;
        } else if (*p == 'j') {
            length = Length::j, ++p;
        } else if (*p == 'z') {
            length = Length::z, ++p;
        } else if (*p == 't') {
            length = Length::t, ++p;
        } else if (*p == 'L') {
            length = Length::L, ++p;
        }

        // The format ended inside a directive: "abc%5" prints "abc%5".
        if (*p == '\0') {
            out.append(start);
            break;
        }
        const char conversion = *p++;
        // Decides how much of the argument source an integer uses, and so where the next argument
        // is found.
        const bool wide = length == Length::ll || length == Length::j;

        // The host directive: a negative width from '*' becomes the '-' flag.
        char directive[64];
        // The parts have fixed limits: '%', an added '-', 15 flags, 5 width digits, 6 characters
        // of precision, 2 of modifier, the conversion and the terminator make at most 32 bytes.
        std::size_t d = 0;
        directive[d++] = '%';
        if (hasWidth && width < 0 && !leftFlag) directive[d++] = '-';
        std::memcpy(directive + d, flags, flagCount);
        d += flagCount;
        if (hasWidth) d += static_cast<std::size_t>(std::snprintf(directive + d, 16, "%d", width < 0 ? -width : width));
        if (hasPrecision) d += static_cast<std::size_t>(std::snprintf(directive + d, 16, ".%d", precision < 0 ? 0 : precision));

        // Completes the directive at `d` without advancing it. Width and precision must already be
        // written, and a case must call this before it formats.
        auto finish = [&](const char* modifier) {
            const std::size_t m = std::strlen(modifier);
            std::memcpy(directive + d, modifier, m);
            directive[d + m] = conversion;
            directive[d + m + 1] = '\0';
        };

        switch (conversion) {
            case 'd':
            case 'i': {
                bool readable = true;
                // A 32-bit argument is sign-extended, so 0xFFFFFFFF prints as -1 and both sizes
                // share the "ll" directive below.
                const long long value = wide ? static_cast<long long>(fetch.next64(fetch.state))
                                             : static_cast<long long>(static_cast<int32_t>(fetch.next32(fetch.state, readable)));
                // Negating in unsigned arithmetic gives the right magnitude for the most negative
                // value as well, 2^63, where signed negation would overflow.
                const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
                if (appendPlainInteger(out, flags, flagCount, hasWidth, width, hasPrecision, conversion, magnitude, value < 0)) break;
                finish("ll");
                if (!appendFormatted(out, directive, value)) appendBare(out, "%lld", value);
                break;
            }
            case 'o':
            case 'u':
            case 'x':
            case 'X': {
                bool readable = true;
                // A 32-bit argument is zero-extended here: 0xFFFFFFFF under 'u' prints 4294967295.
                const unsigned long long value = wide ? static_cast<unsigned long long>(fetch.next64(fetch.state))
                                                      : static_cast<unsigned long long>(fetch.next32(fetch.state, readable));
                if (appendPlainInteger(out, flags, flagCount, hasWidth, width, hasPrecision, conversion, value, false)) break;
                finish("ll");
                if (!appendFormatted(out, directive, value)) {
                    // Keeps the base and letter case of the conversion when the decorated
                    // directive fails.
                    const char* bare = conversion == 'o' ? "%llo" : conversion == 'u' ? "%llu" : conversion == 'x' ? "%llx" : "%llX";
                    appendBare(out, bare, value);
                }
                break;
            }
            case 'a':
            case 'A':
            case 'e':
            case 'E':
            case 'f':
            case 'F':
            case 'g':
            case 'G': {
                // A floating argument is fetched as the 64 bits of a double for every length, L
                // included: 0x3FF0000000000000 is 1.0.
                const uint64_t bits = fetch.next64(fetch.state);
                double value;
                std::memcpy(&value, &bits, 8);
                // The digits a host formatter prints can depend on the floating-point rounding
                // mode, so this object must outlive both the formatting call and its fallback.
                NearestRoundingScope nearest;
                if (length == Length::L) {
                    // The modifier and the argument type have to change together; snprintf reading
                    // a double as a long double is undefined.
                    finish("L");
                    if (!appendFormatted(out, directive, static_cast<long double>(value))) appendBare(out, "%f", value);
                } else {
                    finish("");
                    if (!appendFormatted(out, directive, value)) appendBare(out, "%f", value);
                }
                break;
            }
            case 'c': {
                bool readable = true;
                // One byte is kept. A zero byte is appended too, because appendFormatted goes by
                // the returned length and not by a terminator.
                const int value = static_cast<int>(fetch.next32(fetch.state, readable) & 0xFFu);
                finish("");
                if (!appendFormatted(out, directive, value)) out.push_back(static_cast<char>(value));
                break;
            }
            case 'p': {
                bool readable = true;
                // The guest address is widened to a host pointer only to be printed; it is not
                // dereferenced.
                void* value = reinterpret_cast<void*>(static_cast<uintptr_t>(fetch.next32(fetch.state, readable)));
                finish("");
                if (!appendFormatted(out, directive, value)) appendBare(out, "0x%" PRIxPTR, reinterpret_cast<uintptr_t>(value));
                break;
            }
            case 's': {
                bool readable = true;
                const uint32_t address = fetch.next32(fetch.state, readable);
                // The placeholder is ordinary text from here on, so "%.3s" of a null pointer
                // prints "(nu".
                const std::string text =
                    (address == 0 || !readable) ? std::string("(null)") : readPs2CStringBounded(rdram, runtime, address, 512);
                if (flagCount == 0 && !hasWidth && !hasPrecision) {
                    out.append(text);
                    break;
                }
                // The guest's length modifier is dropped, so the host sees a plain char string
                // even for "%ls".
                finish("");
                if (!appendFormatted(out, directive, text.c_str())) out.append(text);
                break;
            }
            case 'n': {
                bool readable = true;
                // Consumes the pointer and stores nothing, so the arguments that follow stay in
                // step.
                fetch.next32(fetch.state, readable);
                break;
            }
            default:
                // An unknown conversion is copied as written and fetches no value, though a '*' in
                // it has already used its argument.
                out.append(start, static_cast<std::size_t>(p - start));
                break;
        }
    }
    return out;
}

namespace {

// Each pair casts `state` back to its own reader type, so callbacks and state must be passed as a
// matching set.
uint32_t cursorNext32(void* state, bool& readable) { return static_cast<Ps2VarArgCursor*>(state)->nextU32(readable); }
uint64_t cursorNext64(void* state) { return static_cast<Ps2VarArgCursor*>(state)->nextU64(); }
uint32_t vaListNext32(void* state, bool& readable) { return static_cast<Ps2VaListReader*>(state)->nextU32(readable); }
uint64_t vaListNext64(void* state) { return static_cast<Ps2VaListReader*>(state)->nextU64(); }

}  // namespace

std::string formatPs2StringWithArgs(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* format,
                                    int firstSlot) {
    // `firstSlot` skips the function's fixed arguments: 2 makes the first fetch read gpr[6]. The
    // cursor lives on this stack frame, which outlasts the call that uses it.
    Ps2VarArgCursor cursor{rdram, ctx, runtime, ctx->gpr[29].u32[0] + 16u, static_cast<uint32_t>(firstSlot)};
    return formatPs2StringCore(rdram, runtime, format, Ps2ArgFetch{&cursor, cursorNext32, cursorNext64});
}

std::string formatPs2StringWithVaList(uint8_t* rdram, PS2Runtime* runtime, const char* format, uint32_t vaList) {
    // The reader advances its own copy of the address; the caller's `vaList` value is unchanged.
    Ps2VaListReader reader{rdram, runtime, vaList};
    return formatPs2StringCore(rdram, runtime, format, Ps2ArgFetch{&reader, vaListNext32, vaListNext64});
}

}  // namespace ps2_stubs
