// IopSubsystem: the facade through which the EE runtime drives the IOP emulator. Every call but
// readAudio is made with the IOP lock held.
#pragma once

#include "iop/iop_host.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace kivo::iop {

namespace detail {
class IopEmulator;
}

class IopSubsystem {
public:
    explicit IopSubsystem(IopHost& host);
    ~IopSubsystem();

    // Back to the state before any module was loaded.
    void reset();
    // Advances the IOP by the time that matches the given EE cycles (8 EE cycles per IOP cycle,
    // times KIVO_IOP_SPEED).
    void runEeCycles(uint64_t eeCycles);
    // Fills up to `frames` stereo frames of SPU2 output; returns the frames written. Called by the
    // audio thread without the IOP lock.
    uint64_t readAudio(int16_t* destination, uint64_t frames);

    // IOP memory (2 MiB), by IOP address in kuseg, kseg0 or kseg1. A range that leaves it is refused:
    // false, nothing copied.
    static constexpr uint32_t kIopMemorySize = 0x200000u;
    bool readMemory(uint32_t address, void* destination, uint32_t length) const;
    bool writeMemory(uint32_t address, const void* source, uint32_t length);
    bool zeroMemory(uint32_t address, uint32_t length);
    bool isMemoryRange(uint32_t address, uint32_t length) const;

    uint64_t resetCount() const { return resets.load(); }
    uint64_t cycles() const;
    uint64_t instructions() const;
    detail::IopEmulator& emulator() { return *machine; }

private:
    IopHost& host;
    std::atomic<uint64_t> resets{0};
    std::unique_ptr<detail::IopEmulator> machine;
};

}  // namespace kivo::iop
