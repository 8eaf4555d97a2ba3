// A machine for the DMA tests: 32 MiB of guest memory, an arbiter whose sink records every packet the
// GS would receive, and helpers that write DMA tags and marked data quadwords.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "gs/gif_arbiter.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_memory.h"

// Reaches the gathering step of a channel start, so a walk can be checked without running the lists.
struct PS2MemoryDmaTestAccess {
    static void gatherChain(PS2Memory& memory, uint32_t chcrAddress, uint32_t chcr,
                            std::vector<PS2Memory::PendingTransfer>& list) {
        memory.gatherChain(chcrAddress, chcr, list);
    }
};

namespace dma_test {

struct Packet {
    GifPathId path;
    std::vector<uint8_t> bytes;
    bool operator==(const Packet&) const = default;
};

inline uint64_t tag(uint32_t id, uint32_t qwc, uint32_t addr = 0, bool irq = false, bool spr = false) {
    return (uint64_t{qwc} & 0xFFFFu) | (uint64_t{id & 7u} << 28) | (irq ? (uint64_t{1} << 31) : 0) |
           (uint64_t{addr & 0x7FFFFFFFu} << 32) | (spr ? (uint64_t{1} << 63) : 0);
}

class Machine {
public:
    explicit Machine(std::size_t mainMemory = 0x2000000u) {
        ok = memory.initialize(mainMemory);
        arbiter.setPathSink([this](const uint8_t* data, uint32_t size, GifPathId path) {
            packets.push_back({path, std::vector<uint8_t>(data, data + size)});
        });
        memory.gifArbiter = &arbiter;
    }

    // A tag at a main-memory offset; the upper 64 bits carry `upper` (seen only with TTE).
    void putTag(uint32_t offset, uint64_t lower, uint64_t upper = 0) {
        std::memcpy(memory.rdram + offset, &lower, 8);
        std::memcpy(memory.rdram + offset + 8, &upper, 8);
    }
    // A data quadword whose four words all hold the marker.
    static void putMarker(uint8_t* base, uint32_t offset, uint32_t marker) {
        for (int i = 0; i < 4; ++i) std::memcpy(base + offset + 4 * i, &marker, 4);
    }
    void putMarker(uint32_t offset, uint32_t marker) { putMarker(memory.rdram, offset, marker); }

    // The markers of a byte run, one per quadword.
    static std::vector<uint32_t> markers(const uint8_t* bytes, std::size_t size) {
        std::vector<uint32_t> out;
        for (std::size_t at = 0; at + 16 <= size; at += 16) {
            uint32_t m;
            std::memcpy(&m, bytes + at, 4);
            out.push_back(m);
        }
        return out;
    }

    uint32_t reg(uint32_t address) { return memory.readIORegister(address); }
    void write(uint32_t address, uint32_t value) { memory.writeIORegister(address, value); }

    // Declared so that memory goes first: its destructor joins the DMA thread, which may still feed
    // the arbiter and the packet list.
    std::vector<Packet> packets;
    GifArbiter arbiter;
    PS2Memory memory;
    bool ok = false;
};

}  // namespace dma_test
