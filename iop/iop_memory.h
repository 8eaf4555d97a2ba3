// IopMemory: the IOP's address space as the interpreter, the kernel and the host side see it: 2 MiB of
// RAM with its ownership map, the scratchpad, the interrupt controller, a store for every other
// hardware word, the SPU2 window and the allocator that hands out RAM.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "iop/iop_spu2.h"

namespace kivo::iop::detail {

class IopMemory;
class IopSio2;

// Check mode's memory for a translated block: reads see the block's own earlier stores over live RAM,
// stores are only recorded, and anything outside RAM makes the run unsupported. Write is also the
// record of IopMemory's write log: physical address, value zero-extended, size 1, 2 or 4.
class IopAotShadow {
public:
    struct Write {
        uint32_t address = 0;
        uint32_t value = 0;
        uint32_t size = 0;
    };

    explicit IopAotShadow(const IopMemory& live) : memory(live) {}
    uint8_t byteAt(uint32_t p) const;
    uint8_t r8(uint32_t a);
    uint16_t r16(uint32_t a);
    uint32_t r32(uint32_t a);
    void write(uint32_t a, uint32_t value, uint32_t size);

    std::vector<Write> writes;
    bool unsupported = false;

private:
    const IopMemory& memory;
};

// Told about every change of RAM ownership so translated blocks over those bytes are dropped.
class IopWriteObserver {
public:
    virtual ~IopWriteObserver() = default;
    virtual void onWrite(uint32_t physical, uint32_t size) = 0;
};

class IopMemory {
public:
    static constexpr uint32_t kRamSize = 0x200000u;
    static constexpr uint32_t kScratchpadBase = 0x1F800000u;
    static constexpr uint32_t kScratchpadSize = 0x400u;
    static constexpr uint32_t kInterruptStatus = 0x1F801070u;
    static constexpr uint32_t kInterruptMask = 0x1F801074u;
    static constexpr uint32_t kInterruptControl = 0x1F801078u;
    static constexpr uint32_t kSpu2DmaCore0 = 0x1F8010C8u;
    static constexpr uint32_t kSpu2DmaCore1 = 0x1F801508u;
    static constexpr uint32_t kHeapStart = 0x120000u;
    static constexpr uint32_t kHeapEnd = 0x1F0000u;
    // Words outside the hardware windows are kept only up to this many addresses: a guest loop that
    // runs past RAM must not grow the store without bound.
    static constexpr size_t kMaxStrayRegisters = 4096;

    struct DmaStart {
        uint32_t interruptLine = 0;
        uint64_t delayCycles = 0;
        bool pending = false;
    };
    struct Allocation {
        uint32_t base = 0;
        uint32_t size = 0;
    };

    IopMemory();
    IopMemory(const IopMemory&) = delete;
    IopMemory& operator=(const IopMemory&) = delete;

    void reset();
    // Links the SIO2 port both ways: from then on word accesses to its registers reach it.
    void attachSio2(IopSio2* port);
    static uint32_t physicalAddress(uint32_t a) { return a & 0x1FFFFFFFu; }

    uint8_t read8(uint32_t a) const;
    uint16_t read16(uint32_t a) const;
    uint32_t read32(uint32_t a) const;
    void write8(uint32_t a, uint8_t value);
    void write16(uint32_t a, uint16_t value);
    void write32(uint32_t a, uint32_t value);

    bool readRam(uint32_t a, void* destination, uint32_t n) const;
    bool writeRam(uint32_t a, const void* source, uint32_t n);
    bool zeroRam(uint32_t a, uint32_t n);
    bool ownsRamRange(uint32_t a, uint32_t n) const;
    void markOwned(uint32_t physical, uint32_t n);
    bool isHardwareAddress(uint32_t a) const;

    uint32_t readHardware32Untraced(uint32_t physical) const;
    uint32_t readHardware32(uint32_t physical) const;
    void writeHardware32(uint32_t physical, uint32_t value);
    DmaStart takeDmaStart();
    bool dmaStartPending() const { return dmaStart.pending; }
    std::string readString(uint32_t a, uint32_t max) const;

    // Allocator (RAM handed out first-fit in the heap window, top-down below it).
    uint32_t allocate(uint32_t size, uint32_t alignment, std::optional<uint32_t> fixedAddress = std::nullopt);
    uint32_t allocateBelowHeap(uint32_t size, uint32_t alignment);
    bool freeAllocation(uint32_t base);
    uint32_t maxFreeMemory() const;
    std::optional<Allocation> allocationContaining(uint32_t address) const;
    const std::vector<Allocation>& allocationList() const { return allocations; }

    // Direct RAM for the interpreter's fetch and the translated blocks' loads.
    const uint8_t* ramData() const { return ram.data(); }
    uint8_t* ramData() { return ram.data(); }

    std::vector<IopAotShadow::Write>* writeLog = nullptr;
    IopWriteObserver* aot = nullptr;

    uint32_t interruptStatus = 0;
    uint32_t interruptMask = 0;
    uint32_t interruptControl = 1;
    uint32_t lowestAllocatable = 0x10000u;
    uint32_t lowestBelowHeap = kHeapStart;
    Spu2 spu2;

private:
    static bool inSio2(uint32_t p) { return p >= 0x1F808200u && p < 0x1F808284u; }

    bool ramRange(uint32_t a, uint32_t n, uint32_t& physical) const;
    void noteWrite(const char* name, uint32_t physical, uint32_t value, uint32_t size);
    bool overlapsAllocation(uint64_t begin, uint64_t end) const;
    void startSpu2Dma(uint32_t physical, uint32_t value);

    std::vector<uint8_t> ram;
    std::vector<uint8_t> ownedBytes;
    std::vector<uint8_t> scratchpad;
    std::unordered_map<uint32_t, uint32_t> hardwareRegisters;
    size_t strayRegisters = 0;
    bool strayLogged = false;
    std::vector<Allocation> allocations;
    DmaStart dmaStart;
    IopSio2* sio2 = nullptr;
};

// The pc of the instruction the interpreter is executing, for watch lines.
extern uint32_t g_iopCurrentPc;

}  // namespace kivo::iop::detail
