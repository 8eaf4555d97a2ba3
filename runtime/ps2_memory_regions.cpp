// Code regions: the guest ranges that hold translated code, and which of their words guest writes
// have touched since. Translated functions cannot follow a guest that rewrites its own code, so every
// such write is logged where it happens.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <string>

#include "runtime/ps2_log.h"

namespace {

std::string hex(uint64_t value) {
    char text[17];
    std::snprintf(text, sizeof(text), "%" PRIx64, value);
    return text;
}

// One fwrite per line keeps lines whole when "GameThread" and the DMA thread mark at the same time.
void logRuntimeLine(const std::string& text) {
    const std::string line = text + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    ps2_log::append_runtime_log_text(line);
}

// Visits the map word of every address a = max(address, start), a + 4, ... below
// min(end, address + length) for each region overlapping [address, address + length). Stops early
// when the visitor returns true.
template <typename Visit>
bool forEachCoveredWord(const std::vector<CodeRegion>& regions, uint32_t address, uint32_t length, Visit&& visit) {
    if (length == 0) return false;
    const uint64_t first = address;
    const uint64_t last = first + length;  // exclusive; 64-bit so a range ending at 4 GiB does not wrap
    for (const CodeRegion& region : regions) {
        if (!(first < region.end && region.start < last)) continue;
        const uint64_t stop = std::min<uint64_t>(region.end, last);
        for (uint64_t a = std::max<uint64_t>(first, region.start); a < stop; a += 4) {
            const std::size_t word = ((region.start >> 2) + static_cast<std::size_t>((a - region.start) >> 2)) &
                                     (PS2Memory::kCodeFlagWords - 1);
            if (visit(word, static_cast<uint32_t>(a))) return true;
        }
    }
    return false;
}

}  // namespace

CodeWordFlags::CodeWordFlags(std::size_t flagCount)
    : count(flagCount),
      words(flagCount ? std::make_unique<std::atomic<uint64_t>[]>((flagCount + 63) / 64) : nullptr) {}

CodeWordFlags::CodeWordFlags(const CodeWordFlags& other) : CodeWordFlags(other.count) {
    for (std::size_t i = 0; i < (count + 63) / 64; ++i)
        words[i].store(other.words[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
}

CodeWordFlags& CodeWordFlags::operator=(const CodeWordFlags& other) {
    if (this != &other) *this = CodeWordFlags(other);
    return *this;
}

bool CodeWordFlags::test(std::size_t index) const {
    if (index >= count) return false;
    return (words[index / 64].load(std::memory_order_relaxed) >> (index % 64)) & 1u;
}

void CodeWordFlags::set(std::size_t index) {
    if (index < count) words[index / 64].fetch_or(uint64_t{1} << (index % 64), std::memory_order_relaxed);
}

void CodeWordFlags::reset(std::size_t index) {
    if (index < count) words[index / 64].fetch_and(~(uint64_t{1} << (index % 64)), std::memory_order_relaxed);
}

void PS2Memory::registerCodeRegion(uint32_t start, uint32_t end) {
    if (start >= end) {
        std::fprintf(stderr, "Ignoring invalid code region: start=0x%s end=0x%s\n", hex(start).c_str(),
                     hex(end).c_str());
        return;
    }
    if (end - start > kMaxCodeRegionSize) {
        std::fprintf(stderr, "Ignoring oversized code region: start=0x%s end=0x%s\n", hex(start).c_str(),
                     hex(end).c_str());
        return;
    }
    for (const CodeRegion& region : codeRegions) {
        if (region.start == start && region.end == end) return;
    }
    if (codeFlags.size() == 0) codeFlags = CodeWordFlags(kCodeFlagWords);
    codeRegions.push_back(CodeRegion{start, end});
    if (codeHullStart == codeHullEnd) {
        codeHullStart = start;
        codeHullEnd = end;
    } else {
        codeHullStart = std::min<uint64_t>(codeHullStart, start);
        codeHullEnd = std::max<uint64_t>(codeHullEnd, end);
    }
    // A region is at most 32 MiB, so the page walk stays within one turn of the page map.
    for (uint64_t page = start >> kCodePageShift; page <= ((uint64_t{end} - 1) >> kCodePageShift); ++page) {
        const std::size_t bit = static_cast<std::size_t>(page) & (kCodePages - 1);
        codePageBits[bit / 64] |= uint64_t{1} << (bit % 64);
    }
    logRuntimeLine("Registered code region: " + hex(start) + " - " + hex(end));
}

void PS2Memory::clearCodeRegions() {
    codeRegions.clear();
    codeFlags = CodeWordFlags();
    codeHullStart = 0;
    codeHullEnd = 0;
    std::fill(std::begin(codePageBits), std::end(codePageBits), 0);
}

void PS2Memory::markModifiedWords(uint32_t address, uint32_t length) {
    // The line is written for every covered word of every region, marked before or not: a guest that
    // keeps rewriting code keeps showing up.
    forEachCoveredWord(codeRegions, address, length, [this](std::size_t word, uint32_t a) {
        codeFlags.set(word);
        logRuntimeLine("Marked code at " + hex(a) + " as modified");
        return false;
    });
}

bool PS2Memory::isCodeAddress(uint32_t address) const {
    return std::any_of(codeRegions.begin(), codeRegions.end(),
                       [address](const CodeRegion& region) { return isAddressInRegion(address, region); });
}

bool PS2Memory::isCodeModified(uint32_t address, uint32_t length) const {
    return forEachCoveredWord(codeRegions, address, length,
                              [this](std::size_t word, uint32_t) { return codeFlags.test(word); });
}

void PS2Memory::clearModifiedFlag(uint32_t address, uint32_t length) {
    forEachCoveredWord(codeRegions, address, length, [this](std::size_t word, uint32_t) {
        codeFlags.reset(word);
        return false;
    });
}

bool PS2Memory::isAddressInRegion(uint32_t address, const CodeRegion& region) {
    return region.start <= address && address < region.end;
}
