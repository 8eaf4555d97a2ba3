// The file layer under the disc library replacement: disc paths in one normal form, resolved to loose
// host files below the disc root (without regard to case, with a recursive index as fallback) or to
// the disc image's ISO 9660 tree on either layer, the table of resolved files with their stable LBN
// ranges, and sector reads by LBN through cached host files.
//
// Threads: "GameThread" only, except readHostRange's file cache and the layer-1 answer, which have
// locks of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace ps2_stubs::cd {

struct CdFileEntry {
    std::filesystem::path hostPath;  // empty for a file that exists only in the disc image
    uint32_t sizeBytes = 0;
    uint32_t lbn = 0;
    uint32_t sectors = 0;  // at least 1
};

constexpr uint32_t kFirstPseudoLbn = 0x100000u;

std::filesystem::path getCdRootPath();
std::filesystem::path getCdImagePath();

std::string normalizeCdPathNoPrefix(const std::string& path);
std::string stripIsoVersionSuffix(const std::string& text);
std::string toLowerAscii(std::string text);
// Throws std::runtime_error for a path whose normal form is empty.
std::string cdLoosePathKeyFromRelative(const std::filesystem::path& relative);

// The disc path lookup behind sceCdSearchFile; the raw path as the game wrote it. Registers new
// entries; sets the last error.
bool lookupCdFile(const std::string& rawPath, CdFileEntry& out);

// A disc image as the start-up finds it, before the game asks for anything. `problem` is empty when it
// opens and its first layer starts with an ISO 9660 volume; `sectors` is what the file holds and
// `volumeSectors` what that volume gives (more than `sectors` for a truncated image).
struct CdImageCheck {
    std::string problem;
    uint64_t sectors = 0;
    uint32_t volumeSectors = 0;
};
CdImageCheck checkCdImage(const std::filesystem::path& image);

bool tryGetCdImageTotalSectors(uint64_t& total);
bool getCdImageLayer1Start(uint32_t& start);
bool findCdImageExtentOnLayer(const std::string& path, int layer, uint32_t& lsn, uint32_t& size);

bool readHostRange(const std::filesystem::path& path, uint64_t offset, uint8_t* destination, size_t length);
// `bytes` is what the destination holds (at most count x 2048).
bool readCdSectors(uint32_t lbn, uint32_t count, uint8_t* destination, size_t bytes);

// The first resolved entry (in the order entries were made) whose LBN range holds the LBN: among
// every entry, or only among those with a loose host file. Null when none does.
struct CdEntryRef {
    const std::string* key = nullptr;
    const CdFileEntry* entry = nullptr;
};
CdEntryRef findCdEntryByLbn(uint32_t lbn, bool looseOnly);

int32_t lastCdError();
void setLastCdError(int32_t value);

struct CdFileTableSnapshot {
    uint32_t nextPseudoLbn = 0;
    uint64_t imageSizeBytes = 0;
    bool imageSizeValid = false;
    std::filesystem::path imageSizePath;
    std::filesystem::path leafIndexRoot;
    bool leafIndexBuilt = false;
    size_t leafIndexEntries = 0;
    size_t loosePathIndexEntries = 0;
    std::vector<std::pair<std::string, CdFileEntry>> files;  // in the order they were made
};
CdFileTableSnapshot cdFileTableSnapshot();

// Tests only: forget every entry, index, cache and cached stream, as at start-up.
void resetCdFileTablesForTesting();

}  // namespace ps2_stubs::cd
