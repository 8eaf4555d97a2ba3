// State of the disc library replacement shared by its calls (stubs/ps2_stubs_cd.cpp) and its streaming
// calls (stubs/ps2_stubs_cd_stream.cpp). "GameThread" only, except the sector counter.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class PS2Runtime;

namespace ps2_stubs {

// Sectors asked of sceCdRead since start-up; the renderers' statistics read it from their own thread.
extern std::atomic<uint64_t> g_cdSectorsRead;

namespace cd {

struct CdLibraryState {
    bool initialized = false;
    uint32_t mode = 0;
    uint32_t callback = 0;
    int32_t callbackGp = 0;
    uint32_t streamingLbn = 0;
    uint32_t streamingEndLbn = 0xFFFFFFFFu;
};
CdLibraryState& libraryState();

struct CdStreamTiming {
    bool active = false;
    bool paused = false;
    uint32_t bufferSectors = 64;
    uint32_t bankSectors = 16;
    uint32_t sectorsPerSecond = 2700;
    uint64_t producedSectors = 0;
    uint64_t consumedSectors = 0;
    uint64_t productionRemainder = 0;
    uint64_t lastVSyncTick = 0;
};
CdStreamTiming& streamTiming();

// Queues the CD callback with this command (1 after a read, 4 after a seek) when one is installed.
void notifyCdCallback(PS2Runtime* runtime, uint32_t command);

// Tests only: the vblank tick the stream reads instead of the scheduler's (empty: the scheduler's).
void setCdStreamTickSourceForTesting(std::function<uint64_t()> tick);

// Tests only: the library and the stream as at start-up.
void resetCdLibraryForTesting();

}  // namespace cd

struct CdDebugFileEntry {
    std::string key;
    std::filesystem::path hostPath;
    uint32_t sizeBytes = 0;
    uint32_t lbn = 0;
    uint32_t sectors = 0;
};

struct CdDebugSnapshot {
    bool initialized = false;
    int32_t lastError = 0;
    uint32_t mediaMode = 0;
    uint32_t readPosition = 0;
    uint32_t endLbn = 0;
    uint32_t nextPseudoLbn = 0;
    uint64_t imageSizeBytes = 0;
    bool imageSizeValid = false;
    std::filesystem::path discRoot;
    std::filesystem::path imagePath;
    std::filesystem::path imageSizePath;
    std::filesystem::path leafIndexRoot;
    bool leafIndexBuilt = false;
    size_t leafIndexEntries = 0;
    size_t loosePathIndexEntries = 0;
    std::vector<CdDebugFileEntry> files;  // ascending by LBN
};
CdDebugSnapshot getCdDebugSnapshot();

}  // namespace ps2_stubs
