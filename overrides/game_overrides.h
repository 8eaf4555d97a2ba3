// Game overrides: per-game descriptors that replace guest functions once the executable is loaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PS2Runtime;

namespace ps2_game_overrides {

struct Descriptor {
    const char* name = nullptr;     // shown in the "applying" line; "unnamed" when null
    const char* elfName = nullptr;  // compared without regard to case; null matches any
    uint32_t entry = 0;             // 0 matches any
    uint32_t crc = 0;               // 0 matches any; a CRC never matches while the CRC is not valid
    void (*apply)(PS2Runtime& runtime) = nullptr;
};

// Registered at static initialisation by the game's override files.
void registerDescriptor(const Descriptor& descriptor);
const std::vector<Descriptor>& descriptors();
// Test hook: removes every registered descriptor.
void clearDescriptorsForTest();

bool matches(const Descriptor& descriptor, const std::string& elfPath, uint32_t entry, uint32_t crc, bool crcValid);
void applyMatching(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc, bool crcValid);

}  // namespace ps2_game_overrides
