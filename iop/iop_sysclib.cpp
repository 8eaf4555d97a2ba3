/*
 * Carries out C library calls on guest memory: dispatchImport copies the argument registers, picks
 * a helper or a short loop by ordinal, and leaves the result in v0. Strings and addresses stay
 * guest values, and a returned pointer is a guest address, with 0 for not found. Two kinds of
 * limit keep the loops finite: kScanBound for strings that end at a terminator, and capSize for
 * lengths the guest passes. Sets, needles, formats and numbers are first copied to host strings of
 * limited length.
 */
#include "iop/iop_sysclib.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "iop/iop_format.h"
#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {

// Limit for the strings copied to the host as a whole: character sets, search needles, number text
// and print formats.
constexpr uint32_t kSetCap = 4096;
constexpr uint32_t kSizeCap = IopMemory::kRamSize;

uint32_t capSize(uint32_t n) { return std::min(n, kSizeCap); }

// Compares n with the room left instead of adding it to p, which could wrap around. Eight bytes
// below the end of RAM, n may be at most 8; the first test keeps the subtraction from going below
// zero.
bool inRam(uint32_t address, uint32_t n) {
    const uint32_t p = IopMemory::physicalAddress(address);
    return p <= IopMemory::kRamSize && n <= IopMemory::kRamSize - p;
}

bool isUpper(uint8_t c) { return c >= 'A' && c <= 'Z'; }
bool isLower(uint8_t c) { return c >= 'a' && c <= 'z'; }
bool isDigit(uint8_t c) { return c >= '0' && c <= '9'; }

}  // namespace

// Classes overlap, so the bits add up: 'a' gives 0x42 (lower case and hex letter), a space 0x88, a
// newline 0x28 and '5' just 0x04. Bytes from 0x80 up give 0.
uint32_t IopSysclib::characterClass(uint8_t c) {
    uint32_t bits = 0;
    if (isUpper(c)) bits |= 0x01;
    if (isLower(c)) bits |= 0x02;
    if (isDigit(c)) bits |= 0x04;
    if (c == ' ' || (c >= '\t' && c <= '\r')) bits |= 0x08;
    if (c > ' ' && c < 0x7F && !isUpper(c) && !isLower(c) && !isDigit(c)) bits |= 0x10;
    if (c < ' ' || c == 0x7F) bits |= 0x20;
    if ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')) bits |= 0x40;
    if (c == ' ') bits |= 0x80;
    return bits;
}

uint32_t IopSysclib::stringEnd(uint32_t s, bool& bounded) const {
    for (uint32_t i = 0; i < kScanBound; ++i) {
        if (memory.read8(s + i) == 0) {
            bounded = false;
            return s + i;
        }
    }
    bounded = true;
    return s + kScanBound;
}

// Appending a string to itself overwrites the terminator the loop is looking for, so the copy then
// runs to kScanBound and is closed by the write after the loop.
uint32_t IopSysclib::strcat(uint32_t dst, uint32_t src) {
    bool bounded = false;
    const uint32_t end = stringEnd(dst, bounded);
    for (uint32_t i = 0; i < kScanBound; ++i) {
        const uint8_t c = memory.read8(src + i);
        memory.write8(end + i, c);
        if (c == 0) return dst;
    }
    memory.write8(end + kScanBound, 0);
    return dst;
}

// Writes up to n characters plus a terminator, so the destination needs n + 1 bytes after its old
// end. Appending "abcd" with n = 2 adds 'a', 'b' and 0.
uint32_t IopSysclib::strncat(uint32_t dst, uint32_t src, uint32_t n) {
    bool bounded = false;
    const uint32_t end = stringEnd(dst, bounded);
    const uint32_t limit = std::min(n, kScanBound);
    for (uint32_t i = 0; i < limit; ++i) {
        const uint8_t c = memory.read8(src + i);
        memory.write8(end + i, c);
        if (c == 0) return dst;
    }
    memory.write8(end + limit, 0);
    return dst;
}

// Bounded like the scans: a destination one byte past its source never meets the terminator.
uint32_t IopSysclib::strcpy(uint32_t dst, uint32_t src) {
    for (uint32_t i = 0; i < kScanBound; ++i) {
        const uint8_t c = memory.read8(src + i);
        memory.write8(dst + i, c);
        if (c == 0) return dst;
    }
    memory.write8(dst + kScanBound, 0);
    return dst;
}

// Fills exactly n bytes: "ab" with n = 5 gives 'a', 'b', 0, 0, 0, while "abcdef" with n = 3 gives
// 'a', 'b', 'c' and no terminator. Once the source has ended it is no longer read.
uint32_t IopSysclib::strncpy(uint32_t dst, uint32_t src, uint32_t n) {
    n = capSize(n);
    bool ended = false;
    for (uint32_t i = 0; i < n; ++i) {
        const uint8_t c = ended ? 0 : memory.read8(src + i);
        if (c == 0) ended = true;
        memory.write8(dst + i, c);
    }
    return dst;
}

uint32_t IopSysclib::strchr(uint32_t s, uint8_t c, bool last) const {
    uint32_t found = 0;
    for (uint32_t i = 0; i < kScanBound; ++i) {
        const uint8_t b = memory.read8(s + i);
        // The match is tested before the terminator, so searching for 0 returns the address of the
        // terminator itself, in either direction.
        if (b == c) {
            if (!last || c == 0) return s + i;
            found = s + i;
        }
        if (b == 0) return found;
    }
    return found;
}

// Bytes compare as unsigned, and the result is their difference, not just a sign: 'a' against 'c'
// gives -2. With stopAtTerminator, equal bytes that are both 0 end the comparison as equal. A
// count of 0 gives 0.
int32_t IopSysclib::compare(uint32_t a, uint32_t b, uint64_t n, bool stopAtTerminator) const {
    for (uint64_t i = 0; i < n; ++i) {
        const uint8_t x = memory.read8(a + static_cast<uint32_t>(i));
        const uint8_t y = memory.read8(b + static_cast<uint32_t>(i));
        if (x != y) return static_cast<int32_t>(x) - static_cast<int32_t>(y);
        if (stopAtTerminator && x == 0) return 0;
    }
    return 0;
}

// Counts leading characters that are in the set, or with inSet false those that are not. For
// "abc1" and the set "abc" the results are 3 and 0. The terminator ends the count either way.
uint32_t IopSysclib::span(uint32_t s, uint32_t set, bool inSet) const {
    const std::string chars = memory.readString(set, kSetCap);
    uint32_t count = 0;
    while (count < kScanBound) {
        const uint8_t c = memory.read8(s + count);
        if (c == 0 || (chars.find(static_cast<char>(c)) != std::string::npos) != inSet) break;
        ++count;
    }
    return count;
}

uint32_t IopSysclib::strpbrk(uint32_t s, uint32_t set) const {
    const std::string chars = memory.readString(set, kSetCap);
    for (uint32_t i = 0; i < kScanBound; ++i) {
        const uint8_t c = memory.read8(s + i);
        if (c == 0) return 0;
        if (chars.find(static_cast<char>(c)) != std::string::npos) return s + i;
    }
    return 0;
}

// Searches host copies and turns the offset back into a guest address. An empty needle matches at
// the start of the haystack.
uint32_t IopSysclib::strstr(uint32_t haystack, uint32_t needle) const {
    const std::string want = memory.readString(needle, kSetCap);
    if (want.empty()) return haystack;
    const std::string text = memory.readString(haystack, kScanBound);
    const size_t at = text.find(want);
    return at == std::string::npos ? 0 : haystack + static_cast<uint32_t>(at);
}

// For "12xyz" in base 10 the result is 12 and the word at end becomes text + 2. Without a usable
// number the result is 0 and end receives text itself. "-1" yields 0xFFFFFFFF after the cut to 32
// bits.
uint32_t IopSysclib::strtol(uint32_t text, uint32_t end, uint32_t base, bool isUnsigned) {
    const std::string digits = memory.readString(text, kSetCap);
    char* stop = nullptr;
    const int b = static_cast<int>(base);
    // The host converts at 64 bits and the guest sees the low word.
    const uint64_t value = isUnsigned ? static_cast<uint64_t>(std::strtoull(digits.c_str(), &stop, b))
                                      : static_cast<uint64_t>(std::strtoll(digits.c_str(), &stop, b));
    if (end != 0) {
        // A base the host library rejects can leave stop unset, which counts as nothing consumed.
        const uint32_t used = stop == nullptr ? 0 : static_cast<uint32_t>(stop - digits.c_str());
        memory.write32(end, text + used);
    }
    return static_cast<uint32_t>(value);
}

// Both ranges must lie in IOP RAM before any host buffer is sized by the guest's count.
uint32_t IopSysclib::memmove(uint32_t dst, uint32_t src, uint32_t n) {
    if (n == 0 || !inRam(src, n) || !inRam(dst, n)) return dst;
    std::vector<uint8_t> bytes(n);
    if (memory.readRam(src, bytes.data(), n)) memory.writeRam(dst, bytes.data(), n);
    return dst;
}

// Destination and format take the first two arguments, so variable arguments start at index 2, or
// a2 points to a va_list. The text is complete on the host before it is written, so the
// destination may overlap the format. The result leaves out the terminator that is written.
uint32_t IopSysclib::print(uint32_t dst, uint32_t format, bool vaList, const IopCpuState& cpu) {
    const std::string text =
        formatIopString(memory, memory.readString(format, kSetCap),
                        vaList ? iopVaListArgs(memory, cpu.gpr[kA2]) : iopVarArgs(memory, cpu, 2));
    memory.writeRam(dst, text.c_str(), static_cast<uint32_t>(text.size() + 1));
    return static_cast<uint32_t>(text.size());
}

bool IopSysclib::dispatchImport(uint16_t ordinal, IopCpuState& cpu) {
    // Refused ordinals leave v0 untouched.
    if (ordinal < 4 || ordinal > 43 || ordinal == 39) return false;
    const uint32_t a0 = cpu.gpr[kA0];
    const uint32_t a1 = cpu.gpr[kA1];
    const uint32_t a2 = cpu.gpr[kA2];
    // A reference into the register file: assigning v0 is what returns the value to the guest. The
    // arguments above are copies, so this cannot disturb them.
    uint32_t& v0 = cpu.gpr[kV0];
    switch (ordinal) {
    case 5:
        // Zero becomes 1, so this call never returns 0.
        v0 = a1 == 0 ? 1 : a1;
        break;
    case 6: {
        // Just the low byte counts: 0x161 is treated as 'a' and gives 'A'.
        const uint8_t c = static_cast<uint8_t>(a0);
        v0 = isLower(c) ? c - 'a' + 'A' : c;
        break;
    }
    case 7: {
        const uint8_t c = static_cast<uint8_t>(a0);
        v0 = isUpper(c) ? c - 'A' + 'a' : c;
        break;
    }
    case 8:
        v0 = characterClass(static_cast<uint8_t>(a0));
        break;
    case 10: {
        v0 = 0;
        const uint32_t n = capSize(a2);
        for (uint32_t i = 0; i < n; ++i) {
            if (memory.read8(a0 + i) == static_cast<uint8_t>(a1)) {
                v0 = a0 + i;
                break;
            }
        }
        break;
    }
    case 11:
    case 15:
        v0 = static_cast<uint32_t>(compare(a0, a1, capSize(a2), false));
        break;
    case 12:
        // Copies upwards one byte at a time, so a destination just above its source repeats early
        // bytes: "abc" copied one byte up turns into "aaaa". Ordinal 13 handles overlap instead.
        for (uint32_t i = 0, n = capSize(a2); i < n; ++i) memory.write8(a0 + i, memory.read8(a1 + i));
        v0 = a0;
        break;
    case 13:
        v0 = memmove(a0, a1, a2);
        break;
    case 14:
        for (uint32_t i = 0, n = capSize(a2); i < n; ++i) memory.write8(a0 + i, static_cast<uint8_t>(a1));
        v0 = a0;
        break;
    case 16:
        // Source comes first and destination second here, the reverse of ordinal 12.
        for (uint32_t i = 0, n = capSize(a2); i < n; ++i) memory.write8(a1 + i, memory.read8(a0 + i));
        v0 = 0;
        break;
    case 17:
        for (uint32_t i = 0, n = capSize(a1); i < n; ++i) memory.write8(a0 + i, 0);
        v0 = 0;
        break;
    case 19:
        v0 = print(a0, a1, false, cpu);
        break;
    case 42:
        v0 = print(a0, a1, true, cpu);
        break;
    case 20:
        v0 = strcat(a0, a1);
        break;
    case 21:
    case 25:
        v0 = strchr(a0, static_cast<uint8_t>(a1), false);
        break;
    case 22:
        v0 = static_cast<uint32_t>(compare(a0, a1, kScanBound, true));
        break;
    case 23:
        v0 = strcpy(a0, a1);
        break;
    case 24:
        v0 = span(a0, a1, false);
        break;
    case 26:
    case 32:
        v0 = strchr(a0, static_cast<uint8_t>(a1), true);
        break;
    case 27: {
        bool bounded = false;
        v0 = stringEnd(a0, bounded) - a0;
        break;
    }
    case 28:
        v0 = strncat(a0, a1, a2);
        break;
    case 29:
        v0 = static_cast<uint32_t>(compare(a0, a1, std::min(a2, kScanBound), true));
        break;
    case 30:
        v0 = strncpy(a0, a1, a2);
        break;
    case 31:
        v0 = strpbrk(a0, a1);
        break;
    case 33:
        v0 = span(a0, a1, true);
        break;
    case 34:
        v0 = strstr(a0, a1);
        break;
    case 36:
        v0 = strtol(a0, a1, a2, false);
        break;
    case 38:
        v0 = strtol(a0, a1, a2, true);
        break;
    case 40:
        // a2 counts words, not bytes, so the limit is a quarter of the byte cap.
        for (uint32_t i = 0, n = std::min(a2, kSizeCap / 4); i < n; ++i) {
            memory.write32(a0 + 4 * i, memory.read32(a1 + 4 * i));
        }
        v0 = a0;
        break;
    case 41:
        for (uint32_t i = 0, n = std::min(a2, kSizeCap / 4); i < n; ++i) memory.write32(a0 + 4 * i, a1);
        v0 = a0;
        break;
    // These ordinals are accepted with result 0; returning false would report them as unserved.
    default:  // 4, 9, 18, 35, 37, 43
        v0 = 0;
        break;
    }
    return true;
}

}  // namespace kivo::iop::detail
