/*
 * Turns guest addresses into host pointers and moves bytes, words and strings between guest and
 * host. The block write and the word read first try to resolve the whole range, and fall back to
 * the runtime's memory model byte by byte when that gives no pointer. The string readers resolve
 * just the first byte and bound their search by what is left of that memory. Exceptions from the
 * memory model end here, as false or as shortened text. The warning helpers keep their counts and
 * seen callers in function-local statics, each set under its own mutex.
 */
#include "stubs/ps2_stub_convention.h"

#include <cstring>
#include <iostream>
#include <mutex>
#include <unordered_map>
#include <unordered_set>

#include "runtime/ps2_guest_memory.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace ps2_stubs {
using detail::isMainMemoryAddress;
using detail::kScratchpadSize;
using detail::scratchpadOffset;

// The convention header repeats this constant to stay independent of the memory model; the build
// stops if the two ever differ.
static_assert(detail::kScratchpadSize == PS2Memory::kScratchpadSize);

uint8_t* detail::scratchpadBlock() { return ps2ScratchpadHostPtrStorage(); }

uint8_t* resolveGuestRange(uint8_t* rdram, uint32_t address, uint64_t length) {
    if (rdram == nullptr) return nullptr;
    // An empty range still has its address checked, as if one byte were wanted.
    if (length == 0) length = 1;
    uint32_t offset;
    if (scratchpadOffset(address, offset)) {
        uint8_t* scratchpad = detail::scratchpadBlock();
        // The range may end exactly at the block's end: offset 0x3FFC with length 4 resolves, with
        // length 5 it gives null.
        if (scratchpad == nullptr || offset + length > kScratchpadSize) return nullptr;
        return scratchpad + offset;
    }
    // The length must be checked before the cast below, which would turn 0x100000004 into 4 and
    // let an oversized range through.
    if (!isMainMemoryAddress(address) || length > kPs2MainMemorySize) return nullptr;
    // The 32 MiB wrap first, then the shared bounds check of main memory.
    return ps2_guest::pointer(rdram, address & kPs2MainMemoryMask, static_cast<uint32_t>(length));
}

const char* resolveGuestString(uint8_t* rdram, uint32_t address, std::size_t& length) {
    const uint8_t* start = getMemPtr(rdram, address);
    if (start == nullptr) return nullptr;
    // Bounds the search to the address's own memory: from 0x01FFFFF0 just 16 bytes are looked at.
    // `length` is set only on success.
    const uint32_t available = guestContiguousBytes(address);
    const void* terminator = std::memchr(start, 0, available);
    if (terminator == nullptr) return nullptr;
    length = static_cast<std::size_t>(static_cast<const uint8_t*>(terminator) - start);
    return reinterpret_cast<const char*>(start);
}

bool writeGuestBytes(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, const void* source, std::size_t length) {
    if (source == nullptr || length == 0) return true;
    // Without this the byte loop would wrap to address 0. Two bytes at 0xFFFFFFFE pass, three are
    // refused.
    if (uint64_t{address} + length - 1 > 0xFFFFFFFFull) return false;
    if (rdram != nullptr) {
        if (uint8_t* destination = resolveGuestRange(rdram, address, length)) {
            std::memcpy(destination, source, length);
            return true;
        }
        uint32_t offset;
        // With a main-memory base present, this is the one unresolved case that may go on to the
        // memory model.
        const bool scratchpadWithoutBlock =
            scratchpadOffset(address, offset) && detail::scratchpadBlock() == nullptr &&
            offset + length <= kScratchpadSize;
        if (!scratchpadWithoutBlock) return false;
    }
    if (runtime == nullptr) return false;
    const uint8_t* bytes = static_cast<const uint8_t*>(source);
    try {
        // An exception part way returns false, but the bytes already written stay written.
        for (std::size_t i = 0; i < length; ++i) runtime->memory().write8(address + static_cast<uint32_t>(i), bytes[i]);
    } catch (...) {
        return false;
    }
    return true;
}

bool tryReadWordFromGuest(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, uint32_t& out) {
    if (const uint8_t* source = resolveGuestRange(rdram, address, 4)) {
        std::memcpy(&out, source, 4);
        return true;
    }
    if (runtime == nullptr || uint64_t{address} + 3 > 0xFFFFFFFFull) return false;
    try {
        // Built in a local so that `out` keeps its value if a later byte throws. Bytes 78 56 34 12
        // give 0x12345678.
        uint32_t word = 0;
        for (uint32_t k = 0; k < 4; ++k) word |= static_cast<uint32_t>(runtime->memory().read8(address + k)) << (8 * k);
        out = word;
        return true;
    } catch (...) {
        return false;
    }
}

std::string readPs2CStringBounded(uint8_t* rdram, PS2Runtime* runtime, uint32_t address, std::size_t maxLength) {
    if (address == 0 || maxLength == 0) return {};
    if (const uint8_t* start = getMemPtr(rdram, address)) {
        const std::size_t limit = std::min<std::size_t>(maxLength, guestContiguousBytes(address));
        const void* terminator = std::memchr(start, 0, limit);
        const std::size_t length =
            terminator ? static_cast<std::size_t>(static_cast<const uint8_t*>(terminator) - start) : limit;
        return std::string(reinterpret_cast<const char*>(start), length);
    }
    std::string text;
    if (runtime == nullptr) return text;
    try {
        // The counter is 64 bits wide so that it can pass 0xFFFFFFFF and end the loop; a 32-bit
        // one would wrap to 0. Text gathered before an exception is kept.
        for (uint64_t a = address; text.size() < maxLength && a <= 0xFFFFFFFFull; ++a) {
            const uint8_t byte = runtime->memory().read8(static_cast<uint32_t>(a));
            if (byte == 0) break;
            text.push_back(static_cast<char>(byte));
        }
    } catch (...) {
    }
    return text;
}

std::string sanitizeForLog(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && byte != '\n' && byte != '\r' && (byte < 0x20 || byte > 0x7E)) c = '.';
    }
    return out;
}

uint32_t sanitizeMemTransferSize(uint32_t size, const char* name) {
    if (size <= kPs2MainMemorySize) return size;
    static std::mutex s_warnMutex;
    static std::unordered_map<std::string, uint32_t> s_warnCounts;
    uint32_t count;
    {
        std::lock_guard<std::mutex> lock(s_warnMutex);
        // The count is copied out under the lock, so the slow stream write below runs without
        // holding it.
        count = ++s_warnCounts[name ? name : ""];
    }
    if (count <= 16) {
        std::cerr << "[" << (name ? name : "") << "] size clamp from 0x" << std::hex << size << " to 0x2000000"
                  << std::dec << std::endl;
    }
    return kPs2MainMemorySize;
}

void noteOutsideRam(const char* name, uint32_t address, const R5900Context* ctx) {
    // Tests bits 25 to 28, which ignores the segment bits: 0x00100000 and 0x80100000 return here,
    // 0x02000000 goes on.
    if ((address & 0x1E000000u) == 0) return;
    static std::mutex mutex;
    static std::unordered_set<uint32_t> seen;
    // Calls without a context all count as caller 0 and so share a single report.
    const uint32_t caller = ctx ? ctx->gpr[31].u32[0] : 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert(caller).second) return;
    std::cerr << "[libc] " << (name ? name : "") << " on 0x" << std::hex << address << " (outside main RAM) ra=0x"
              << caller << std::dec << std::endl;
}

void noteTruncated(const char* name, std::size_t length, const R5900Context* ctx) {
    static std::mutex mutex;
    // Separate from the set in noteOutsideRam, so one caller can be reported once by each.
    static std::unordered_set<uint32_t> seen;
    const uint32_t caller = ctx ? ctx->gpr[31].u32[0] : 0;
    std::lock_guard<std::mutex> lock(mutex);
    if (!seen.insert(caller).second) return;
    std::cerr << "[libc] " << (name ? name : "") << " output cut from " << length << " to 255 characters, ra=0x"
              << std::hex << caller << std::dec << std::endl;
}

}  // namespace ps2_stubs
