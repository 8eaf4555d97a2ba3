/*
 * Turns guest addresses into bounds-checked host pointers for native code. mainMemoryOffset folds
 * the address segments, pointer adds the length check, and both copies go through pointer. cString
 * works from the offset instead, since its length is unknown until the terminator is found. A
 * refusal comes back as null, false or nullopt, with nothing copied.
 */
#include "runtime/ps2_guest_memory.h"

#include <cstring>

#include "runtime/ps2_translated.h"

namespace ps2_guest {

std::optional<uint32_t> mainMemoryOffset(uint32_t address) {
    uint32_t physical = address;
    if (address >= 0xC0000000u) return std::nullopt;
    if (address >= 0x80000000u) {
        physical = address & 0x1FFFFFFFu;
    } else if (address >= 0x20000000u && address < 0x40000000u) {
        physical = address & kPs2MainMemoryMask;
    }
    // Addresses from 0x40000000 to 0x7FFFFFFF get here unfolded, so the scratchpad at 0x70000000
    // is refused, while 0xA0100000 has become 0x00100000 and passes.
    if (physical >= kPs2MainMemorySize) return std::nullopt;
    return physical;
}

const uint8_t* pointer(const uint8_t* rdram, uint32_t address, uint32_t length) {
    if (!rdram) return nullptr;
    const auto offset = mainMemoryOffset(address);
    if (!offset) return nullptr;
    // Summed in 64 bits, so that a huge length cannot wrap around and pass.
    if (static_cast<uint64_t>(*offset) + length > kPs2MainMemorySize) return nullptr;
    return rdram + *offset;
}

uint8_t* pointer(uint8_t* rdram, uint32_t address, uint32_t length) {
    return const_cast<uint8_t*>(pointer(static_cast<const uint8_t*>(rdram), address, length));
}

bool copyOut(const uint8_t* rdram, uint32_t address, void* destination, uint32_t length) {
    // An empty copy succeeds before any check, even with null pointers or a bad address.
    if (length == 0) return true;
    const uint8_t* source = pointer(rdram, address, length);
    if (!source || !destination) return false;
    std::memcpy(destination, source, length);
    return true;
}

bool copyIn(uint8_t* rdram, uint32_t address, const void* source, uint32_t length) {
    if (length == 0) return true;
    uint8_t* destination = pointer(rdram, address, length);
    if (!destination || !source) return false;
    std::memcpy(destination, source, length);
    return true;
}

std::optional<std::string> cString(const uint8_t* rdram, uint32_t address, uint32_t maxLength) {
    if (!rdram) return std::nullopt;
    const auto offset = mainMemoryOffset(address);
    if (!offset) return std::nullopt;
    const uint64_t available = kPs2MainMemorySize - *offset;
    const uint64_t limit = available < maxLength ? available : maxLength;
    const uint8_t* start = rdram + *offset;
    const void* terminator = std::memchr(start, 0, static_cast<size_t>(limit));
    if (!terminator) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(start), static_cast<const uint8_t*>(terminator) - start);
}

}  // namespace ps2_guest
