// Game overrides: per-game descriptors that replace guest functions once the boot executable is
// loaded, before any guest code runs.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class PS2Runtime;

namespace ps2_game_overrides {

struct Descriptor {
    const char* name = nullptr;     // shown in the applying line; null or empty shows "unnamed"
    const char* elfName = nullptr;  // boot file name, any letter case; null or empty matches any
    uint32_t entry = 0;             // 0 matches any entry point
    uint32_t crc = 0;               // CRC-32 of the file; 0 matches any, otherwise needs a known CRC
    void (*apply)(PS2Runtime& runtime) = nullptr;
};

// Appends a copy (thread-safe, usable from any unit's static initialisation); one without `apply`
// is refused with a line on the error stream.
void registerDescriptor(const Descriptor& descriptor);

// One per override unit: registers its descriptor during static initialisation.
struct AutoRegister {
    explicit AutoRegister(const Descriptor& descriptor) { registerDescriptor(descriptor); }
};

// A copy of the registry, in registration order.
std::vector<Descriptor> descriptors();
// Test hook: empties the registry (the program itself never removes a descriptor).
void clearDescriptorsForTest();

// The name the descriptors are compared with: the path's last component, or the whole path when
// that component is empty.
std::string executableFileName(const std::string& elfPath);
bool matches(const Descriptor& descriptor, const std::string& fileName, uint32_t entry, uint32_t crc,
             bool crcKnown);

// Applies every matching descriptor in registration order, each after its "[game_overrides]
// applying" line, then logs how many were applied (nothing at all when none was).
void applyMatching(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc, bool crcKnown);

// Binds the runtime handler of that name to a guest address: replaceFunction's answer, or false
// with a line on the error stream when the name is unknown.
bool bindAddressHandler(PS2Runtime& runtime, uint32_t address, std::string_view handlerName);

}  // namespace ps2_game_overrides
