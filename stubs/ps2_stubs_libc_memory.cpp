// The C library's memory and string functions on guest memory. The block functions walk the guest
// range a window-bounded chunk at a time, so a block may wrap at 32 MiB or cross into another window;
// the string functions take each string as lying in the memory where it starts and refuse one that
// does not end there, so the host routines never read or write past the guest's memory.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>
#include <vector>

#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

void reportInvalid(const char* name, uint32_t address) {
    std::cerr << name << " error: Invalid address provided: 0x" << std::hex << address << std::dec << std::endl;
}

void reportInvalidPair(const char* name, const char* first, uint32_t a, bool aValid, const char* second, uint32_t b,
                       bool bValid) {
    // std::hex stays set on the stream, so one switch covers both addresses and std::dec has to
    // close the statement, or later numbers on std::cerr would print in hex. The flags are 0 or 1
    // and read the same in either base.
    std::cerr << name << " error: Invalid address provided. " << first << ": 0x" << std::hex << a
              << " (host ptr valid: " << (aValid ? 1 : 0) << "), " << second << ": 0x" << b
              << " (host ptr valid: " << (bValid ? 1 : 0) << ")" << std::dec << std::endl;
}

// Fills [address, address + size) chunk by chunk; stops at the first chunk without a host location.
void fillGuest(uint8_t* rdram, uint32_t address, uint32_t size, uint8_t value) {
    uint32_t done = 0;
    // The loop advances only by the chunk, so it relies on guestContiguousBytes giving at least 1
    // for an address that getMemPtr resolves. The host pointer is looked up again for each chunk
    // because host memory need not continue across a window edge. For 0x20 bytes at 0x01FFFFF0,
    // with 0x10 left before the 32 MiB edge, two chunks of 0x10 are filled. A size of 0 writes
    // nothing.
    while (done < size) {
        uint8_t* target = getMemPtr(rdram, address + done);
        if (target == nullptr) return;
        const uint32_t chunk = std::min(size - done, guestContiguousBytes(address + done));
        std::memset(target, value, chunk);
        done += chunk;
    }
}

}  // namespace

// Copies forward and looks up both sides afresh for each chunk. If either side has no host
// location the copy ends there, and the bytes already moved stay in the destination.
void memcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t size = sanitizeMemTransferSize(argU32(ctx, 2), "memcpy");
    uint32_t done = 0;
    while (done < size) {
        uint8_t* to = getMemPtr(rdram, dest + done);
        const uint8_t* from = getMemPtr(rdram, source + done);
        if (to == nullptr || from == nullptr) break;
        // The chunk ends at whichever limit comes first. With 100 bytes to copy, 40 left in the
        // destination's window and 64 in the source's, the chunks are 40, 24 and 36 if the
        // following windows are large enough.
        const uint32_t chunk =
            std::min({size - done, guestContiguousBytes(dest + done), guestContiguousBytes(source + done)});
        // The two ranges may overlap inside one chunk, which std::memcpy does not allow. Across
        // chunks the order is still plain forward copying; only the memmove below buffers the
        // whole source first.
        std::memmove(to, from, chunk);
        done += chunk;
    }
    setReturnA0(ctx);
}

void memset(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // Only the low byte of the fill argument counts, as in C: 0x1FF fills with 0xFF.
    fillGuest(rdram, argU32(ctx, 0), sanitizeMemTransferSize(argU32(ctx, 2), "memset"),
              static_cast<uint8_t>(argU32(ctx, 1)));
    setReturnA0(ctx);
}

void memclr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    // There is no fill argument here, so the size sits in slot 1 rather than slot 2.
    fillGuest(rdram, argU32(ctx, 0), sanitizeMemTransferSize(argU32(ctx, 1), "memclr"), 0);
    setReturnA0(ctx);
}

void memmove(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t size = sanitizeMemTransferSize(argU32(ctx, 2), "memmove");
    if (size != 0 && rdram != nullptr) {
        // Through a host buffer, chunk by chunk on both sides, so overlapping ranges behave as the C
        // standard's memmove even when one of them wraps.
        std::vector<uint8_t> buffer;
        buffer.reserve(size);
        uint32_t read = 0;
        while (read < size) {
            const uint8_t* from = getMemPtr(rdram, source + read);
            // A source that stops resolving ends the reading but not the call: the bytes gathered
            // so far are still written below.
            if (from == nullptr) break;
            const uint32_t chunk = std::min(size - read, guestContiguousBytes(source + read));
            buffer.insert(buffer.end(), from, from + chunk);
            read += chunk;
        }
        uint32_t written = 0;
        // Bounded by read, not size, because the buffer holds just the bytes that were read; going
        // on to size would run past its end.
        while (written < read) {
            uint8_t* to = getMemPtr(rdram, dest + written);
            if (to == nullptr) break;
            const uint32_t chunk = std::min(read - written, guestContiguousBytes(dest + written));
            std::memcpy(to, buffer.data() + written, chunk);
            written += chunk;
        }
    }
    setReturnA0(ctx);
}

void memcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t a = argU32(ctx, 0);
    const uint32_t b = argU32(ctx, 1);
    const uint32_t size = sanitizeMemTransferSize(argU32(ctx, 2), "memcmp");
    int32_t result = 0;
    uint32_t done = 0;
    while (rdram != nullptr && done < size) {
        const uint8_t* pa = getMemPtr(rdram, a + done);
        const uint8_t* pb = getMemPtr(rdram, b + done);
        if (pa == nullptr || pb == nullptr) {
            // The side that still resolves counts as the greater one: 1 if only the first does, -1
            // if only the second does, 0 if neither does. Bytes before this point have already
            // compared equal.
            result = pa ? 1 : (pb ? -1 : 0);
            break;
        }
        const uint32_t chunk = std::min({size - done, guestContiguousBytes(a + done), guestContiguousBytes(b + done)});
        if (std::memcmp(pa, pb, chunk) != 0) {
            // std::memcmp has reported a difference in this chunk, so the scan needs no bound of
            // its own. The result is the difference of the unsigned bytes, so 0x80 against 0x7F
            // gives 1, not a negative number.
            uint32_t i = 0;
            while (pa[i] == pb[i]) ++i;
            result = static_cast<int32_t>(pa[i]) - static_cast<int32_t>(pb[i]);
            break;
        }
        done += chunk;
    }
    setReturnS32(ctx, result);
}

void memchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t address = argU32(ctx, 0);
    const uint8_t value = static_cast<uint8_t>(argU32(ctx, 1));
    const uint32_t count = argU32(ctx, 2);
    uint32_t found = 0;
    uint32_t done = 0;
    // The count is used as passed, without sanitizeMemTransferSize; each host search is limited to
    // the current chunk, and the loop ends at the first hit or the first address that does not
    // resolve.
    while (rdram != nullptr && done < count) {
        const uint8_t* p = getMemPtr(rdram, address + done);
        if (p == nullptr) break;
        const uint32_t chunk = std::min(count - done, guestContiguousBytes(address + done));
        if (const void* hit = std::memchr(p, value, chunk)) {
            // Turns the host hit back into a guest address: the start, plus the chunks already
            // searched, plus the offset in this one. A hit 3 bytes into a chunk that began at done
            // = 0x10 gives address + 0x13.
            found = address + done + static_cast<uint32_t>(static_cast<const uint8_t*>(hit) - p);
            break;
        }
        done += chunk;
    }
    setReturnAddress(ctx, found);
}

void strcpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    std::size_t length = 0;
    const char* from = resolveGuestString(rdram, source, length);
    // The destination must hold the text and its terminator, hence length + 1. Without a valid
    // source there is no length, so the plain lookup serves only to fill in the error report.
    uint8_t* to = from ? resolveGuestRange(rdram, dest, length + 1) : getMemPtr(rdram, dest);
    if (from == nullptr || to == nullptr) {
        reportInvalidPair("strcpy", "Dest", dest, to != nullptr, "Src", source, from != nullptr);
    } else {
        std::memmove(to, from, length + 1);
    }
    setReturnA0(ctx);
}

void strncpy(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t n = argU32(ctx, 2);
    const char* from = reinterpret_cast<const char*>(getMemPtr(rdram, source));
    // The source is read up to its terminator or n bytes, and that much must lie in its memory.
    bool sourceValid = from != nullptr;
    if (sourceValid) {
        const uint32_t available = guestContiguousBytes(source);
        // A source is accepted if it ends inside its memory or if n bytes fit there. With 16 bytes
        // available and no terminator among them, n = 16 passes but n = 20 is refused.
        sourceValid = ::strnlen(from, std::min(n, available)) < available || n <= available;
    }
    uint8_t* to = resolveGuestRange(rdram, dest, n);
    if (!sourceValid || (n != 0 && to == nullptr)) {
        reportInvalidPair("strncpy", "Dest", dest, getMemPtr(rdram, dest) != nullptr && to != nullptr, "Src", source,
                          sourceValid);
    } else if (n != 0) {
        // std::strncpy pads with zeros up to n, which is why all n destination bytes were resolved
        // even for a short source. A source of n or more characters leaves no terminator.
        std::strncpy(reinterpret_cast<char*>(to), from, n);
    }
    setReturnA0(ctx);
}

void strlen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t address = argU32(ctx, 0);
    std::size_t length = 0;
    if (resolveGuestString(rdram, address, length) == nullptr) {
        reportInvalid("strlen", address);
        length = 0;
    }
    setReturnS32(ctx, static_cast<int32_t>(length));
}

namespace {

// strcmp and strncmp: both strings must end (or reach n bytes) inside their memory.
bool boundedStringValid(uint8_t* rdram, uint32_t address, uint64_t n, const char*& text) {
    text = reinterpret_cast<const char*>(getMemPtr(rdram, address));
    if (text == nullptr) return false;
    const uint32_t available = guestContiguousBytes(address);
    // When n bytes fit, no terminator is needed. Otherwise one must turn up within the available
    // bytes: strnlen returning the full count means there was none.
    if (n <= available) return true;
    return ::strnlen(text, available) < available;
}

// Compares first and validates only if that gives no answer, so a difference found early counts
// even when one string never terminates. n is 64-bit so that strcmp can pass a limit larger than
// any guest range.
void compareStrings(uint8_t* rdram, R5900Context* ctx, const char* name, uint64_t n) {
    const uint32_t a = argU32(ctx, 0);
    const uint32_t b = argU32(ctx, 1);
    const char* pa = reinterpret_cast<const char*>(getMemPtr(rdram, a));
    const char* pb = reinterpret_cast<const char*>(getMemPtr(rdram, b));
    if (pa != nullptr && pb != nullptr) {
        // Never more bytes than both memories hold; the answer stands unless the strings ran equal to
        // the end of the smaller memory without a terminator.
        const uint64_t bound = std::min<uint64_t>({n, guestContiguousBytes(a), guestContiguousBytes(b)});
        const int result = std::strncmp(pa, pb, static_cast<std::size_t>(bound));
        // Equality is final if n bytes were compared or a terminator was among them; since the
        // bytes match, looking in one string is enough. With n = 0 the bound is 0 and the result
        // is 0.
        if (result != 0 || bound == n || std::memchr(pa, 0, static_cast<std::size_t>(bound)) != nullptr) {
            setReturnS32(ctx, result);
            return;
        }
    }
    const bool aValid = boundedStringValid(rdram, a, n, pa);
    const bool bValid = boundedStringValid(rdram, b, n, pb);
    reportInvalidPair(name, "Str1", a, aValid, "Str2", b, bValid);
    // Reached when a pointer is null or equal text ran out of memory, so at least one string is
    // invalid. The result is -1 if the first is valid and 1 otherwise, including when both are
    // invalid.
    setReturnS32(ctx, aValid ? -1 : 1);
}

}  // namespace

void strcmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { compareStrings(rdram, ctx, "strcmp", UINT64_MAX); }

void strncmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { compareStrings(rdram, ctx, "strncmp", argU32(ctx, 2)); }

void strcat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    std::size_t destLength = 0, sourceLength = 0;
    const char* to = resolveGuestString(rdram, dest, destLength);
    const char* from = resolveGuestString(rdram, source, sourceLength);
    // The range starts at dest and covers the old text, the new text and one terminator. The sum
    // is made in 64 bits so it cannot wrap to a small size that would pass.
    const bool fits = to && resolveGuestRange(rdram, dest, uint64_t{destLength} + sourceLength + 1) != nullptr;
    if (!fits || from == nullptr) {
        reportInvalidPair("strcat", "Dest", dest, fits, "Src", source, from != nullptr);
    } else {
        std::memmove(const_cast<char*>(to) + destLength, from, sourceLength + 1);
    }
    setReturnA0(ctx);
}

void strncat(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t source = argU32(ctx, 1);
    const uint32_t n = argU32(ctx, 2);
    std::size_t destLength = 0;
    const char* to = resolveGuestString(rdram, dest, destLength);
    const char* from = reinterpret_cast<const char*>(getMemPtr(rdram, source));
    bool sourceValid = from != nullptr;
    std::size_t take = 0;
    if (sourceValid) {
        const uint32_t available = guestContiguousBytes(source);
        // At most n characters are taken, and take then sizes both the destination check and the
        // copy. With "ab" in dest, "wxyz" as source and n = 3, take is 3 and 6 bytes must fit:
        // "abwxy" and the zero.
        take = ::strnlen(from, std::min(n, available));
        sourceValid = take < available || n <= available;
    }
    const bool fits = to && resolveGuestRange(rdram, dest, uint64_t{destLength} + take + 1) != nullptr;
    if (!fits || !sourceValid) {
        reportInvalidPair("strncat", "Dest", dest, fits, "Src", source, sourceValid);
    } else {
        char* end = const_cast<char*>(to) + destLength;
        std::memmove(end, from, take);
        // The copied part may have been cut before the source's own terminator, so one is written
        // in every case.
        end[take] = '\0';
    }
    setReturnA0(ctx);
}

namespace {

void findCharacter(uint8_t* rdram, R5900Context* ctx, const char* name, bool last) {
    const uint32_t address = argU32(ctx, 0);
    noteOutsideRam(name, address, ctx);
    std::size_t length = 0;
    const char* text = resolveGuestString(rdram, address, length);
    if (text == nullptr) {
        reportInvalid(name, address);
        setReturnS32(ctx, 0);
        return;
    }
    const char c = static_cast<char>(argU32(ctx, 1));
    const char* hit = last ? std::strrchr(text, c) : std::strchr(text, c);
    // The hit is a host pointer, so its offset in the text is added to the guest address.
    // Searching for the zero character finds the terminator, giving address + length; no hit gives
    // 0.
    setReturnAddress(ctx, hit ? address + static_cast<uint32_t>(hit - text) : 0);
}

}  // namespace

void strchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { findCharacter(rdram, ctx, "strchr", false); }

void strrchr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { findCharacter(rdram, ctx, "strrchr", true); }

void strstr(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t haystack = argU32(ctx, 0);
    const uint32_t needle = argU32(ctx, 1);
    noteOutsideRam("strstr", haystack, ctx);
    std::size_t hl = 0, nl = 0;
    const char* h = resolveGuestString(rdram, haystack, hl);
    const char* n = resolveGuestString(rdram, needle, nl);
    if (h == nullptr || n == nullptr) {
        reportInvalidPair("strstr", "Haystack", haystack, h != nullptr, "Needle", needle, n != nullptr);
        setReturnS32(ctx, 0);
        return;
    }
    // An empty needle matches at the start, so the guest gets the haystack address back.
    const char* hit = std::strstr(h, n);
    setReturnAddress(ctx, hit ? haystack + static_cast<uint32_t>(hit - h) : 0);
}

void strcasecmp(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const std::string a = readPs2CStringBounded(rdram, runtime, argU32(ctx, 0), 1024);
    const std::string b = readPs2CStringBounded(rdram, runtime, argU32(ctx, 1), 1024);
    const std::size_t shorter = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < shorter; ++i) {
        // The cast matters: std::tolower is undefined for negative values, which a plain char of
        // 0x80 or above can be.
        const int ca = std::tolower(static_cast<unsigned char>(a[i]));
        const int cb = std::tolower(static_cast<unsigned char>(b[i]));
        if (ca != cb) {
            setReturnS32(ctx, ca - cb);
            return;
        }
    }
    // Reached when the shorter text matches the start of the longer one, so length decides: "abc"
    // against "ABCDE" gives 3 - 5 = -2.
    setReturnS32(ctx, static_cast<int32_t>(a.size()) - static_cast<int32_t>(b.size()));
}

}  // namespace ps2_stubs
