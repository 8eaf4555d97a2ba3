#include "overrides/ps2_game_overrides.h"

#include <cctype>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>

#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stub_names.h"

namespace ps2_game_overrides {
namespace {

// Both created on first use, so registration from another unit's static initialisation works
// whatever order the units are initialised in.
std::vector<Descriptor>& descriptorRegistry() {
    static std::vector<Descriptor> list;
    return list;
}

std::mutex& registryMutex() {
    static std::mutex mutex;
    return mutex;
}

void logLine(const std::string& text) {
    if (text.empty()) {
        std::cout << std::flush;
        return;
    }
    std::cout << text;
    ps2_log::append_runtime_log_text(text);
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    const std::string_view other(b);
    if (a.size() != other.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(other[i]))) {
            return false;
        }
    }
    return true;
}

// The game's override units register themselves from static initialisers and nothing else names
// them, so a static library would leave them out of the program. Naming their installers here keeps
// them in; the registry still learns of them only through their registrars.
using Installer = void (*)(PS2Runtime&);
Installer const volatile kGameUnits[] = {&varnok2::adx::apply, &varnok2::ring::apply, &varnok2::shoulder::apply};

}  // namespace

void registerDescriptor(const Descriptor& descriptor) {
    if (!descriptor.apply) {
        std::fputs("[game_overrides] ignoring descriptor with null apply callback.\n", stderr);
        return;
    }
    std::lock_guard<std::mutex> lock(registryMutex());
    descriptorRegistry().push_back(descriptor);
}

std::vector<Descriptor> descriptors() {
    std::lock_guard<std::mutex> lock(registryMutex());
    return descriptorRegistry();
}

void clearDescriptorsForTest() {
    std::lock_guard<std::mutex> lock(registryMutex());
    descriptorRegistry().clear();
}

std::string executableFileName(const std::string& elfPath) {
    // Backslashes count as separators too: a disc path written the DOS way still names its file.
    const auto separator = elfPath.find_last_of("/\\");
    if (separator == std::string::npos) return elfPath;
    std::string last = elfPath.substr(separator + 1);
    return last.empty() ? elfPath : last;
}

bool matches(const Descriptor& d, const std::string& fileName, uint32_t entry, uint32_t crc, bool crcKnown) {
    if (!d.apply) return false;
    if (d.elfName && d.elfName[0] != '\0' && !equalsIgnoringCase(fileName, d.elfName)) return false;
    if (d.entry != 0 && d.entry != entry) return false;
    if (d.crc != 0 && (!crcKnown || d.crc != crc)) return false;
    return true;
}

void applyMatching(PS2Runtime& runtime, const std::string& elfPath, uint32_t entry, uint32_t crc, bool crcKnown) {
    // Applied from a copy: an apply function may register further descriptors without deadlock
    // (they wait for the next load).
    (void)kGameUnits[0];
    const std::vector<Descriptor> copy = descriptors();
    if (copy.empty()) return;
    const std::string fileName = executableFileName(elfPath);
    unsigned applied = 0;
    for (const Descriptor& d : copy) {
        if (!matches(d, fileName, entry, crc, crcKnown)) continue;
        std::ostringstream line;
        line << "[game_overrides] applying '" << (d.name && d.name[0] != '\0' ? d.name : "unnamed") << "'\n";
        logLine(line.str());
        d.apply(runtime);
        ++applied;
    }
    if (applied != 0) {
        std::ostringstream line;
        line << "[game_overrides] applied " << applied << " matching override(s).\n";
        logLine(line.str());
    }
}

bool bindAddressHandler(PS2Runtime& runtime, uint32_t address, std::string_view handlerName) {
    const auto handler = ps2_runtime_calls::resolveHandlerByName(handlerName);
    if (!handler) {
        std::ostringstream line;
        line << "[game_overrides] unresolved handler '" << handlerName << "' for address 0x" << std::hex << address
             << '\n';
        std::cerr << line.str();
        return false;
    }
    return runtime.replaceFunction(address, *handler);
}

}  // namespace ps2_game_overrides
