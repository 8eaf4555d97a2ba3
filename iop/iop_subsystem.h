// IopSubsystem: the facade of the IOP emulator. The emulator core grows behind it; what exists now
// holds the reset and clocking entry points the EE side drives.
#pragma once

#include "iop/iop_host.h"

#include <atomic>
#include <cstdint>
#include <vector>

namespace kivo::iop {

class IopSubsystem {
public:
    explicit IopSubsystem(IopHost& host);

    // Back to the state before any module was loaded. The caller holds the IOP lock.
    void reset();
    // Advances the IOP by the time that matches the given EE cycles.
    void runEeCycles(uint64_t eeCycles);
    // Fills up to `frames` stereo frames of SPU2 output; returns the frames written.
    uint64_t readAudio(int16_t* destination, uint64_t frames);

    // IOP memory (2 MiB), by IOP physical address. A range that leaves it is refused: false, nothing
    // copied.
    static constexpr uint32_t kIopMemorySize = 0x200000u;
    bool readMemory(uint32_t address, void* destination, uint32_t length) const;
    bool writeMemory(uint32_t address, const void* source, uint32_t length);
    bool zeroMemory(uint32_t address, uint32_t length);
    bool isMemoryRange(uint32_t address, uint32_t length) const;

    uint64_t resetCount() const { return resets.load(); }
    uint64_t eeCyclesRun() const { return cycles.load(); }

private:
    IopHost& host;
    std::atomic<uint64_t> resets{0};
    std::atomic<uint64_t> cycles{0};
    std::vector<uint8_t> memory = std::vector<uint8_t>(kIopMemorySize, 0);
};

}  // namespace kivo::iop
