// PS2RomDevice: the guest's rom0: device, a few read-only files held in host memory. Every game sees
// the base profile (ROMVER); at most one per-game profile, chosen by the identity of the boot
// executable, adds files of its own.
//
// Threads: configure runs on the thread that loads the executable, before guest code runs; afterwards
// the lookups only read, from any thread, without a lock. The profile registry has its own mutex.
#pragma once

#include "iop/iop_types.h"

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

struct PS2RomProfile {
    std::string name;
    std::string scope;    // the profile's label is scope + ':' + name
    std::string elfName;  // boot ELF file name, compared without regard to ASCII case; empty = any
    uint32_t entry = 0;   // boot ELF entry point; 0 = any
    uint32_t crc = 0;     // CRC-32 of the boot ELF file; 0 = any
    std::unordered_map<std::string, std::vector<uint8_t>> files;  // names need not be normalised
};

class PS2RomDevice {
public:
    PS2RomDevice();

    // Appends to the process-wide registry; a later registration never replaces an earlier one.
    static void registerProfile(PS2RomProfile profile);
    // Test hook: empties the registry.
    static void clearProfilesForTesting();

    // The key a name is stored under: without "rom0:" and leading separators, '/' separators, lower case.
    static std::string normalizePath(const std::string& name);

    bool readFile(const std::string& name, std::vector<uint8_t>& out) const;
    bool fileSize(const std::string& name, uint64_t& out) const;
    bool contains(const std::string& name) const;

    void mountBaseProfile();
    void mountFiles(const std::unordered_map<std::string, std::vector<uint8_t>>& newFiles);

    // Back to the base profile, then mounts the profile that fits the identity best. False, with the
    // reason in `error` (may be null), when two profiles fit equally well; only the base profile is then
    // mounted.
    bool configure(const kivo::iop::GameIdentity& identity, std::string* error);

    const std::string& profileName() const { return currentProfileName; }
    const std::string& profileScope() const { return currentProfileScope; }
    // The identity of the last configure and whether it succeeded.
    bool configured() const { return isConfigured; }
    const kivo::iop::GameIdentity& identity() const { return gameIdentity; }
    std::size_t fileCount() const { return files.size(); }

private:
    std::unordered_map<std::string, std::vector<uint8_t>> files;
    std::string currentProfileName;
    std::string currentProfileScope;
    bool isConfigured = false;
    kivo::iop::GameIdentity gameIdentity;
};
