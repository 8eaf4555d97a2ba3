/*
 * Renders printf-style formats for the emulated IOP by parsing each directive itself and letting
 * the host snprintf do the padding and digits. formatIopString rebuilds a directive as a clean
 * host spec, pulls its 32-bit words from nextArg, and hands both to appendNumber or appendString.
 * iopVarArgs and iopVaListArgs build such argument sources, from a call's registers and stack or
 * from a va_list in IOP memory. Words must be drawn strictly in format order, since each draw
 * moves the source on.
 */
#include "iop/iop_format.h"

#include <array>
#include <cstdio>
#include <memory>

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {

constexpr size_t kNumberBuffer = 128;
constexpr uint32_t kStringCap = 4096;

bool isFlag(char c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A run of digits as a clamped number; `at` moves past the run.
int32_t digitRun(std::string_view format, size_t& at) {
    int64_t value = 0;
    while (at < format.size() && isDigit(format[at])) {
        value = value * 10 + (format[at] - '0');
        // Clamping on each digit keeps value at or below 655369 before the next clamp, so a long
        // run of digits cannot overflow.
        if (value > kIopFormatFieldCap) value = kIopFormatFieldCap;
        ++at;
    }
    return static_cast<int32_t>(value);
}

// The sign is kept because a negative '*' width means left-justify: -8 turns the spec into "%-8".
int32_t clampField(int64_t value) {
    if (value > kIopFormatFieldCap) return kIopFormatFieldCap;
    if (value < -kIopFormatFieldCap) return -kIopFormatFieldCap;
    return static_cast<int32_t>(value);
}

// Integer and character conversions print into a fixed buffer: what does not fit is cut.
template <typename T>
void appendNumber(std::string& out, const std::string& spec, T value) {
    std::array<char, kNumberBuffer> buffer{};
    const int n = std::snprintf(buffer.data(), buffer.size(), spec.c_str(), value);
    // snprintf returns the length it wanted, not what it wrote, so a width of 200 still appends
    // just 127 characters.
    if (n > 0) out.append(buffer.data(), std::min<size_t>(static_cast<size_t>(n), buffer.size() - 1));
}

void appendString(std::string& out, const std::string& spec, const std::string& text) {
    // The first pass only measures; the second writes in place, with one extra byte for the
    // terminator that the last resize drops.
    const int n = std::snprintf(nullptr, 0, spec.c_str(), text.c_str());
    if (n <= 0) return;
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(n) + 1);
    std::snprintf(out.data() + start, static_cast<size_t>(n) + 1, spec.c_str(), text.c_str());
    out.resize(start + static_cast<size_t>(n));
}

}  // namespace

std::string formatIopString(const IopMemory& memory, std::string_view format,
                            const std::function<uint32_t()>& nextArg) {
    std::string out;
    size_t at = 0;
    while (at < format.size()) {
        const char c = format[at++];
        if (c != '%') {
            out.push_back(c);
            continue;
        }
        std::string spec = "%";
        while (at < format.size() && isFlag(format[at])) spec.push_back(format[at++]);
        if (at < format.size() && format[at] == '*') {
            ++at;
            spec += std::to_string(clampField(static_cast<int32_t>(nextArg())));
        } else if (at < format.size() && isDigit(format[at])) {
            spec += std::to_string(digitRun(format, at));
        }
        if (at < format.size() && format[at] == '.') {
            ++at;
            if (at < format.size() && format[at] == '*') {
                ++at;
                // A negative precision means none at all, as in C; the host formatter never sees ".-3".
                const int32_t precision = clampField(static_cast<int32_t>(nextArg()));
                if (precision >= 0) spec += "." + std::to_string(precision);
            } else {
                // A lone '.' is kept, since it means precision zero rather than none.
                const bool digits = at < format.size() && isDigit(format[at]);
                spec += digits ? "." + std::to_string(digitRun(format, at)) : std::string(".");
            }
        }
        int longs = 0;
        while (at < format.size() &&
               (format[at] == 'h' || format[at] == 'l' || format[at] == 't' || format[at] == 'z')) {
            // Only a double l changes anything: it makes an integer conversion draw two words
            // instead of one.
            if (format[at] == 'l') ++longs;
            ++at;
        }
        // The format ended inside a directive, so what was rebuilt so far is printed: "%5" comes
        // out as "%5".
        if (at >= format.size()) {
            out += spec;
            break;
        }
        const char conversion = format[at++];
        switch (conversion) {
        case 'd':
        case 'i': {
            int64_t value;
            if (longs >= 2) {
                // The low word comes first; separate statements fix the order of the draws. Words
                // 1 then 2 give 0x200000001.
                const uint64_t low = nextArg();
                const uint64_t high = nextArg();
                value = static_cast<int64_t>(low | (high << 32));
            } else {
                // The cast sign-extends, so 0xFFFFFFFF prints as -1 here but as 4294967295 under
                // 'u'.
                value = static_cast<int32_t>(nextArg());
            }
            // The spec's "ll" must match the 64-bit value passed, whatever length the guest wrote.
            appendNumber(out, spec + "ll" + conversion, static_cast<long long>(value));
            break;
        }
        case 'o':
        case 'u':
        case 'x':
        case 'X': {
            uint64_t value = nextArg();
            if (longs >= 2) value |= static_cast<uint64_t>(nextArg()) << 32;
            appendNumber(out, spec + "ll" + conversion, static_cast<unsigned long long>(value));
            break;
        }
        case 'c':
            appendNumber(out, spec + "c", static_cast<int>(nextArg() & 0xFFu));
            break;
        case 's': {
            const uint32_t address = nextArg();
            // A null pointer's "(null)" still obeys width and precision, so "%.3s" gives "(nu".
            const std::string text = address == 0 ? std::string("(null)") : memory.readString(address, kStringCap);
            appendString(out, spec + "s", text);
            break;
        }
        case 'p': {
            // Flags, width and precision are ignored; the text is always ten characters plus the
            // terminator.
            char text[16];
            std::snprintf(text, sizeof(text), "0x%08x", nextArg());
            out += text;
            break;
        }
        case '%':
            out.push_back('%');
            break;
        default:
            out += spec;
            out.push_back(conversion);
            break;
        }
    }
    return out;
}

std::function<uint32_t()> iopVarArgs(const IopMemory& memory, const IopCpuState& cpu, uint32_t first) {
    const std::array<uint32_t, 4> registers{cpu.gpr[kA0], cpu.gpr[kA1], cpu.gpr[kA2], cpu.gpr[kA3]};
    const uint32_t sp = cpu.gpr[kSp];
    // The index is shared because std::function copies its callable; a plain captured counter
    // would restart or diverge in copies.
    auto index = std::make_shared<uint32_t>(first);
    return [&memory, registers, sp, index]() -> uint32_t {
        const uint32_t n = (*index)++;
        // Registers were copied when the source was made, but stack words are read on demand, so
        // memory must outlive the callable. Index 4 reads sp + 16, past the four register slots.
        return n < 4 ? registers[n] : memory.read32(sp + 4 * n);
    };
}

std::function<uint32_t()> iopVaListArgs(const IopMemory& memory, uint32_t vaList) {
    // Only this host-side cursor advances; the guest's own va_list is not updated.
    auto address = std::make_shared<uint32_t>(vaList);
    return [&memory, address]() -> uint32_t {
        const uint32_t value = memory.read32(*address);
        *address += 4;
        return value;
    };
}

}  // namespace kivo::iop::detail
