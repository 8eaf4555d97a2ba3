// Where a loadable segment of an executable lands in guest memory. The boot loader and the guest's
// own executable loads share this one placement rule, so both refuse the same segments.
#pragma once

#include <cstdint>
#include <string>

class PS2Memory;

// Little-endian fields of an executable's headers, at any alignment.
inline uint16_t elfU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t elfU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

enum class Ps2ElfPlacement {
    Placed,
    Unmapped,    // the address needs a TLB entry that does not exist
    OutOfRange,  // the segment's end lies past the scratchpad or main memory
    NoBacking,   // that memory has not been allocated
};

struct Ps2ElfSegmentTarget {
    uint8_t* destination = nullptr;
    uint32_t offset = 0;  // physical offset inside main memory or the scratchpad
    bool scratchpad = false;
    std::string detail;   // for Unmapped: the memory model's text
};

// The host destination of [vaddr, vaddr + memorySize). The end is formed in 64 bits: a size near
// 4 GiB must not wrap back under the limit and turn into a copy or a fill far past guest memory.
Ps2ElfPlacement placeElfSegment(const PS2Memory& memory, uint32_t vaddr, uint32_t memorySize,
                                Ps2ElfSegmentTarget& out);
