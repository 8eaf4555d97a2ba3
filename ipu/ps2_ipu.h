// The image processing unit: the MPEG macroblock decoder behind IPU_CMD/CTRL/BP/TOP, the two FIFO
// ports and DMA channels 3 (fromIPU) and 4 (toIPU). It has no clock: a command runs as far as its
// input allows inside the call that gave it the chance and waits, busy, for the next one.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class Ps2Ipu {
public:
    // How the device reaches the rest of the machine; all four are required.
    struct Bus {
        // An address with bit 31 set is the scratchpad (offset & 0x3FFF), any other main memory
        // (offset & 0x1FFFFFFF). False, copying nothing, when the range is not wholly there.
        std::function<bool(uint32_t address, void* destination, uint32_t size)> readMemory;
        std::function<bool(uint32_t address, const void* source, uint32_t size)> writeMemory;
        // The 32-bit EE I/O register at a guest address (DMA channel registers), created as 0. The
        // model keeps the reference: it must stay valid for as long as the model lives.
        std::function<uint32_t&(uint32_t address)> ioRegister;
        // Ends a DMA transfer: STR cleared, D_STAT bit set, completion queued for the guest.
        std::function<void(uint32_t chcrAddress, uint32_t channel)> completeDma;
    };

    struct State;

    explicit Ps2Ipu(Bus bus);
    ~Ps2Ipu();
    Ps2Ipu(const Ps2Ipu&) = delete;
    Ps2Ipu& operator=(const Ps2Ipu&) = delete;

    // The register window at 0x10002000 (address & 0x3C picks the register half).
    uint32_t read32(uint32_t address);
    uint64_t read64(uint32_t address);
    void write32(uint32_t address, uint32_t value);
    // IPU_out_FIFO (0x10007000) reads and IPU_in_FIFO (0x10007010) writes, 16 bytes each.
    void readOutFifo(uint8_t* destination);
    void writeInFifo(const uint8_t* source);
    // A start of channel 3 or 4: 0x1000B000 or 0x1000B400.
    void onDmaStart(uint32_t chcrAddress);

    std::string describe() const;
    void reset();
    bool busy() const;

    State& state() { return *m_state; }
    const State& state() const { return *m_state; }

private:
    std::unique_ptr<State> m_state;
};

// The last description published by any live model after its engine ran (any thread may ask);
// "no IPU" while no model exists.
std::string ps2IpuPublishedDescription();
