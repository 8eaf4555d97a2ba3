// Guest main memory as native code reaches it: every range is checked against the 32 MiB image and
// refused when it leaves it (never wrapped, never read or written past the host buffer).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ps2_guest {

// The main-memory offset of a guest address (kseg0/kseg1 and the kuseg mirror folded in), or nothing
// when the address does not name main memory.
std::optional<uint32_t> mainMemoryOffset(uint32_t address);

// A host pointer to [address, address + length) of main memory, or null when any of it lies outside.
uint8_t* pointer(uint8_t* rdram, uint32_t address, uint32_t length);
const uint8_t* pointer(const uint8_t* rdram, uint32_t address, uint32_t length);

bool copyOut(const uint8_t* rdram, uint32_t address, void* destination, uint32_t length);
bool copyIn(uint8_t* rdram, uint32_t address, const void* source, uint32_t length);

// A zero-terminated guest string of at most maxLength bytes; nothing when it leaves main memory or is
// not terminated within the bound.
std::optional<std::string> cString(const uint8_t* rdram, uint32_t address, uint32_t maxLength);

}  // namespace ps2_guest
