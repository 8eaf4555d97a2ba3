/*
 * Holds the rom0: files in one map from normalised name to bytes, and rebuilds that map when a
 * game is identified. configure empties it, mounts the base file, scores the registered profiles
 * against the identity and mounts the winner's files on top. Lookups and mountFiles both go
 * through normalizePath, so names that differ in case, separators or prefix reach the same entry.
 * A registration has no effect on a device until its next configure.
 */
#include "runtime/ps2_rom_device.h"

#include <mutex>
#include <utility>

namespace {

// Built at first use, so a registration made while other units' static objects are being
// constructed finds it ready.
std::vector<PS2RomProfile>& profileRegistry() {
    static std::vector<PS2RomProfile> registry;
    return registry;
}

std::mutex& profileMutex() {
    static std::mutex mutex;
    return mutex;
}

// The console's ROM version text: no terminator and no line break, exactly 14 bytes.
constexpr char kRomVersion[] = "0200AC20040614";

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool equalsIgnoringAsciiCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    }
    return true;
}

std::string labelOf(const PS2RomProfile& profile) { return profile.scope + ":" + profile.name; }

// -1 when a key the profile names does not fit; otherwise the number of keys that fit.
int scoreOf(const PS2RomProfile& profile, const kivo::iop::GameIdentity& identity) {
    // A key the profile leaves open neither rules it out nor scores: a matching ELF name and CRC
    // with entry 0 give 2, and a profile without keys gives 0 for every game.
    int score = 0;
    if (!profile.elfName.empty()) {
        if (!equalsIgnoringAsciiCase(profile.elfName, identity.elfName)) return -1;
        ++score;
    }
    if (profile.entry != 0) {
        if (profile.entry != identity.entry) return -1;
        ++score;
    }
    if (profile.crc != 0) {
        if (profile.crc != identity.crc) return -1;
        ++score;
    }
    return score;
}

}  // namespace

PS2RomDevice::PS2RomDevice() { mountBaseProfile(); }

void PS2RomDevice::registerProfile(PS2RomProfile profile) {
    std::lock_guard<std::mutex> lock(profileMutex());
    profileRegistry().push_back(std::move(profile));
}

void PS2RomDevice::clearProfilesForTesting() {
    std::lock_guard<std::mutex> lock(profileMutex());
    profileRegistry().clear();
}

// Turns ROM0:\DIR\A.BIN into dir/a.bin. A suffix such as ;1 is kept, unlike in parsePs2Path.
std::string PS2RomDevice::normalizePath(const std::string& name) {
    std::size_t start = 0;
    if (name.size() >= 5) {
        bool prefix = true;
        static constexpr char kPrefix[] = "rom0:";
        for (std::size_t i = 0; i < 5; ++i) {
            if (lowerAscii(name[i]) != kPrefix[i]) {
                prefix = false;
                break;
            }
        }
        if (prefix) start = 5;
    }
    while (start < name.size() && (name[start] == '/' || name[start] == '\\')) ++start;
    std::string key = name.substr(start);
    for (char& c : key) c = c == '\\' ? '/' : lowerAscii(c);
    return key;
}

bool PS2RomDevice::readFile(const std::string& name, std::vector<uint8_t>& out) const {
    const auto found = files.find(normalizePath(name));
    if (found == files.end()) {
        // A missing file and an empty one both leave out empty; only the result tells them apart.
        out.clear();
        return false;
    }
    out = found->second;
    return true;
}

bool PS2RomDevice::fileSize(const std::string& name, uint64_t& out) const {
    const auto found = files.find(normalizePath(name));
    out = found == files.end() ? 0 : found->second.size();
    return found != files.end();
}

bool PS2RomDevice::contains(const std::string& name) const { return files.count(normalizePath(name)) != 0; }

void PS2RomDevice::mountBaseProfile() {
    // sizeof counts the literal's terminator, 15 bytes here, hence the - 1.
    files["romver"] = std::vector<uint8_t>(kRomVersion, kRomVersion + sizeof(kRomVersion) - 1);
}

// A file already stored under the same key is overwritten, so a profile can replace romver.
void PS2RomDevice::mountFiles(const std::unordered_map<std::string, std::vector<uint8_t>>& newFiles) {
    for (const auto& [name, bytes] : newFiles) files[normalizePath(name)] = bytes;
}

bool PS2RomDevice::configure(const kivo::iop::GameIdentity& identity, std::string* error) {
    files.clear();
    currentProfileName.clear();
    currentProfileScope.clear();
    gameIdentity = identity;
    // Stays false on the ambiguous return below; the successful returns set it.
    isConfigured = false;
    mountBaseProfile();

    // Score a copy, so that a registration from another thread never waits for the matching.
    std::vector<PS2RomProfile> profiles;
    {
        std::lock_guard<std::mutex> lock(profileMutex());
        if (profileRegistry().empty()) {
            isConfigured = true;
            return true;
        }
        profiles = profileRegistry();
    }

    const PS2RomProfile* best = nullptr;
    const PS2RomProfile* tie = nullptr;
    // One below the lowest score that fits, so a profile without keys can still win when nothing
    // better does.
    int bestScore = -1;
    for (const PS2RomProfile& profile : profiles) {
        const int score = scoreOf(profile, identity);
        if (score < 0) continue;
        if (score > bestScore) {
            bestScore = score;
            best = &profile;
            // A tie counts only at the best score: 1, 1, 2 picks the third profile, whereas 2, 2,
            // 1 is ambiguous.
            tie = nullptr;
        } else if (score == bestScore) {
            tie = &profile;
        }
    }

    if (!best) {
        isConfigured = true;
        return true;
    }
    if (tie) {
        if (error) *error = "ambiguous ROM profiles '" + labelOf(*best) + "' and '" + labelOf(*tie) + "'";
        return false;
    }
    mountFiles(best->files);
    currentProfileName = best->name;
    currentProfileScope = best->scope;
    isConfigured = true;
    return true;
}
