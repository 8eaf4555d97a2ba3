/*
 * Turns a guest segment's start address into a host pointer: translate it, pick scratchpad or main
 * memory, check the end against that memory's size, then check that the memory exists.
 */
#include "runtime/ps2_elf_segments.h"

#include <exception>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_translated.h"

namespace {
constexpr uint64_t kScratchpadBytes = 0x4000u;
}  // namespace

Ps2ElfPlacement placeElfSegment(const PS2Memory& memory, uint32_t vaddr, uint32_t memorySize,
                                Ps2ElfSegmentTarget& out) {
    // Drops what an earlier call left, so destination stays null for every result but Placed.
    out = Ps2ElfSegmentTarget{};
    try {
        out.offset = memory.translateAddress(vaddr);
    } catch (const std::exception& e) {
        out.detail = e.what();
        return Ps2ElfPlacement::Unmapped;
    }
    // Both scratchpad windows (0x70000000 and its 0xF0000000 mirror) translate to a scratchpad offset.
    out.scratchpad = memory.isScratchpad(vaddr);
    const uint64_t limit = out.scratchpad ? kScratchpadBytes : kPs2MainMemorySize;
    // An end exactly at the limit fits: scratchpad offset 0x3F00 with size 0x100 passes, 0x101
    // does not.
    if (uint64_t{out.offset} + memorySize > limit) return Ps2ElfPlacement::OutOfRange;
    uint8_t* base = out.scratchpad ? memory.scratchpad : memory.rdram;
    if (base == nullptr) return Ps2ElfPlacement::NoBacking;
    out.destination = base + out.offset;
    return Ps2ElfPlacement::Placed;
}
