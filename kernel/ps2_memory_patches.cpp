/*
 * Turns lines of text into word patches and writes them into guest memory. kivoApplyMemoryPatches
 * builds the list once, through loadMemoryPatches and parseMemoryPatchLine, and passes it to
 * applyMemoryPatches on each call. Parsing masks the addresses and the loader resolves switch
 * names to flags, so the apply step needs no lookups or range checks.
 */
#include "kernel/ps2_memory_patches.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <sstream>

#include "input/pad_input.h"
#include "runtime/ps2_env.h"

namespace {

// The file has always been read in pieces of at most 255 characters; a longer line is several lines.
constexpr std::size_t kLinePiece = 255;

// The range test comes before the narrowing cast, so 4294967296 is rejected instead of wrapping to
// 0.
std::optional<uint32_t> parseWord(const char* token) {
    const auto value = kivo::env::parseNumber(token);
    if (!value || *value > std::numeric_limits<uint32_t>::max()) return std::nullopt;
    return static_cast<uint32_t>(*value);
}

}  // namespace

MemoryPatchLine parseMemoryPatchLine(const std::string& line) {
    MemoryPatchLine out;
    std::string text = line.substr(0, line.find('#'));
    char address[32] = {}, value[32] = {}, third[64] = {}, fourth[64] = {};
    const int tokens = std::sscanf(text.c_str(), "%31s %31s %63s %63s", address, value, third, fourth);
    if (tokens < 2) return out;

    MemoryPatch patch;
    const auto parsedAddress = parseWord(address);
    if (!parsedAddress) {
        out.error = std::string("address \"") + address + "\" is not a 32-bit number";
        return out;
    }
    const auto parsedValue = parseWord(value);
    if (!parsedValue) {
        out.error = std::string("value \"") + value + "\" is not a 32-bit number";
        return out;
    }
    // Drops the segment bits and the two low bits: 0x20100002 becomes 0x100000. The highest result
    // is 0x1FFFFFC, so a 4-byte access ends within 32 MiB.
    patch.address = *parsedAddress & 0x1FFFFFCu;
    patch.value = *parsedValue;
    if (tokens >= 3) {
        // A leading digit makes the third token a compare value and the fourth a switch name.
        // Otherwise the third is the switch name and a fourth is ignored.
        if (std::isdigit(static_cast<unsigned char>(third[0]))) {
            const auto compare = parseWord(third);
            if (!compare) {
                out.error = std::string("compare value \"") + third + "\" is not a 32-bit number";
                return out;
            }
            patch.compare = *compare;
            patch.hasCompare = true;
            if (tokens >= 4) patch.switchName = fourth;
        } else {
            patch.switchName = third;
        }
    }
    out.patch = std::move(patch);
    return out;
}

std::vector<MemoryPatch> loadMemoryPatches(std::istream& input, const std::string& sourceName) {
    std::vector<MemoryPatch> patches;
    std::string line;
    unsigned lineNumber = 0;
    while (std::getline(input, line)) {
        ++lineNumber;
        // A 600-character line is parsed at offsets 0, 255 and 510, all reported under one line
        // number. A rejected piece does not stop the later ones.
        for (std::size_t start = 0; start == 0 || start < line.size(); start += kLinePiece) {
            MemoryPatchLine parsed = parseMemoryPatchLine(line.substr(start, kLinePiece));
            if (!parsed.error.empty()) {
                std::fprintf(stderr, "[patch] %s:%u: %s; line ignored\n", sourceName.c_str(), lineNumber,
                             parsed.error.c_str());
                continue;
            }
            if (!parsed.patch) continue;
            if (!parsed.patch->switchName.empty()) {
                parsed.patch->switchFlag = kivoSwitchFlag(parsed.patch->switchName.c_str());
            }
            patches.push_back(std::move(*parsed.patch));
        }
    }
    return patches;
}

void applyMemoryPatches(const std::vector<MemoryPatch>& patches, uint8_t* rdram) {
    if (rdram == nullptr) return;
    for (const MemoryPatch& patch : patches) {
        // The flag is read on every pass, so a switch can change during the run. Switching off
        // only stops further writes; the old word is not restored.
        if (patch.switchFlag != nullptr && !patch.switchFlag->load(std::memory_order_relaxed)) continue;
        uint32_t current;
        std::memcpy(&current, rdram + patch.address, 4);
        if (current == patch.value) continue;
        // The compare sees what earlier entries wrote, so list order matters: after 5 is replaced
        // by 7, a later entry for that address comparing with 7 matches.
        if (patch.hasCompare && current != patch.compare) continue;
        std::memcpy(rdram + patch.address, &patch.value, 4);
    }
}

void kivoApplyMemoryPatches(uint8_t* rdram) {
    // Initialised once per process: a missing or unreadable file leaves the list empty for the
    // whole run, and later edits are not picked up.
    static const std::vector<MemoryPatch> patches = [] {
        std::vector<MemoryPatch> list;
        const auto path = kivo::env::get("KIVO_MEMORY_PATCHES");
        if (!path || path->empty()) return list;
        std::ifstream file(*path);
        if (!file) {
            std::fprintf(stderr, "[patch] KIVO_MEMORY_PATCHES: cannot open %s\n", path->c_str());
            return list;
        }
        list = loadMemoryPatches(file, *path);
        std::fprintf(stderr, "[patch] %zu memory patches from %s\n", list.size(), path->c_str());
        return list;
    }();
    applyMemoryPatches(patches, rdram);
}
