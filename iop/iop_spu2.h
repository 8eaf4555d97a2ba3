// Spu2: the SPU2's register window as the IOP sees it. Registers read back what was written and the
// two DMA channels note their starts and completions in the cores' status words; no voice runs and no
// sound is produced yet, so readAudio always hands back nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kivo::iop::detail {

class Spu2 {
public:
    static constexpr uint32_t kWindowBase = 0x1F900000u;
    static constexpr uint32_t kWindowEnd = 0x1F900800u;  // exclusive
    // Per-core status word and the DMA-busy bit the SDK polls.
    static constexpr uint32_t kStatusOffset = 0x344u;
    static constexpr uint16_t kDmaBusy = 0x0400u;

    void reset();
    uint16_t read16(uint32_t address) const;
    void write16(uint32_t address, uint16_t value);

    // The data itself is not kept while no voice can play it: a RAM-to-SPU2 transfer is consumed, an
    // SPU2-to-RAM transfer reads silence.
    void dmaWrite(int core, const uint8_t* source, uint32_t bytes);
    void dmaRead(int core, uint8_t* destination, uint32_t bytes);
    bool admaActive(int core) const;
    void dmaStarted(int core);
    void dmaCompleted(int core);
    bool dmaBusy(int core) const;

    size_t readAudio(int16_t* out, size_t frames);
    bool running() const { return false; }

    std::function<void()> interruptCallback;

private:
    static uint32_t index(uint32_t address) { return ((address - kWindowBase) >> 1) & 0x3FFu; }
    std::array<uint16_t, 0x400> registers{};
};

}  // namespace kivo::iop::detail
