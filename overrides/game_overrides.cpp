/*
 * Keeps a list of descriptors and runs the apply function of those that fit the loaded executable,
 * in registration order. The list is created on first use, so other units can fill it from their
 * static initialisers. applyMatching walks the list itself, not a copy, so an apply function must
 * leave the list unchanged.
 */
#include "overrides/game_overrides.h"

#include <cctype>
#include <cstdio>

namespace ps2_game_overrides {
namespace {

std::vector<Descriptor>& registry() {
    static std::vector<Descriptor> list;
    return list;
}

std::string fileNameOf(const std::string& path) {
    const auto slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Both strings must end together: "ab" against "abc" stops at index 2 with 'c' left over and
// fails.
bool equalsIgnoreCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return i == a.size() && b[i] == '\0';
}

}  // namespace

void registerDescriptor(const Descriptor& descriptor) { registry().push_back(descriptor); }
const std::vector<Descriptor>& descriptors() { return registry(); }
void clearDescriptorsForTest() { registry().clear(); }

bool matches(const Descriptor& d, const std::string& elfPath, uint32_t entry, uint32_t crc, bool crcValid) {
    if (d.elfName && !equalsIgnoreCase(fileNameOf(elfPath), d.elfName)) return false;
    if (d.entry != 0 && d.entry != entry) return false;
    if (d.crc != 0 && (!crcValid || d.crc != crc)) return false;
    return true;
}

void applyMatching(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc, bool crcValid) {
    for (const Descriptor& d : registry()) {
        if (!d.apply || !matches(d, elfPath, entry, crc, crcValid)) continue;
        std::printf("[game_overrides] applying '%s'\n", d.name ? d.name : "unnamed");
        // Flushed first, so the line is out even if apply ends the process.
        std::fflush(stdout);
        d.apply(runtime);
    }
}

}  // namespace ps2_game_overrides
