// The memory patch list: words of guest main memory that a user keeps at chosen values without
// touching the translated code. The list is a text file named by KIVO_MEMORY_PATCHES, loaded once and
// applied at every vblank start and after every disc read, so code or data loaded from disc is patched
// before the game runs it.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <vector>

struct MemoryPatch {
    uint32_t address = 0;  // word-aligned offset into the 32 MiB of main memory
    uint32_t value = 0;
    uint32_t compare = 0;
    bool hasCompare = false;
    std::atomic<bool>* switchFlag = nullptr;  // kivoSwitchFlag of the named switch, or none
    std::string switchName;
};

// One line of the patch file. Nothing for lines that carry no patch (empty, comment only, a single
// token); a line that names a patch but cannot be read gives an error text instead of an entry.
struct MemoryPatchLine {
    std::optional<MemoryPatch> patch;
    std::string error;
};
MemoryPatchLine parseMemoryPatchLine(const std::string& line);

// Reads a whole list; every rejected line is reported on the error stream with its line number and
// the source name, and left out.
std::vector<MemoryPatch> loadMemoryPatches(std::istream& input, const std::string& sourceName);

// Writes each patch whose switch is on and whose compare value (if any) matches, in list order.
void applyMemoryPatches(const std::vector<MemoryPatch>& patches, uint8_t* rdram);

// Loads the list named by KIVO_MEMORY_PATCHES on the first call (also when rdram is null), then applies
// it when rdram is not null. Called on "GameThread" only.
void kivoApplyMemoryPatches(uint8_t* rdram);
