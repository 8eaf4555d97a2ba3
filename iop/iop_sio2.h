// IopSio2: the IOP's SIO2 serial port at the level of the bytes on the wire. Guest modules program its
// registers and DMA channels 11 and 12; it answers as a DualShock-2-style controller on ports 0 and 1
// (from IopHost::padInput) and passes every 0x81 packet to a raw memory-card image per slot. A batch
// of transfers raises IOP interrupt 17.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "iop/iop_host.h"

namespace kivo::iop::detail {

class IopMemory;

class IopSio2 {
public:
    static constexpr uint32_t kBase = 0x1F808200u;
    static constexpr uint32_t kEnd = 0x1F808284u;
    static constexpr int32_t kInterruptLine = 17;
    static constexpr uint32_t kRecvAnswered = 0x1100u;
    static constexpr uint32_t kRecvNobody = 0x1D100u;
    // Card geometry: 528-byte pages, 16-page erase blocks, 1024 blocks.
    static constexpr uint32_t kPageBytes = 528;
    static constexpr uint32_t kBlockBytes = 16 * kPageBytes;
    static constexpr uint32_t kCardPages = 0x4000;
    static constexpr uint64_t kCardBytes = uint64_t{kCardPages} * kPageBytes;
    // One batch: 16 descriptors of at most 511 bytes each way. Bytes queued beyond what one batch can
    // take are dropped, so a guest that fills a queue and never runs a batch cannot grow it.
    static constexpr size_t kDescriptors = 16;
    static constexpr size_t kMaxDescriptorBytes = 0x1FF;
    static constexpr size_t kFifoOutLimit = kDescriptors * kMaxDescriptorBytes;

    struct CardSlot {
        std::FILE* file = nullptr;
        bool openAttempted = false;
        uint32_t pageCount = kCardPages;
        uint8_t terminator = 0x55;
        uint32_t address = 0;
        uint64_t fileBytes = 0;
    };

    struct PadPort {
        bool analogMode = false;
        bool configMode = false;
        bool pressureMode = false;
        std::array<uint8_t, 6> actuatorMap{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    };

    struct Interrupt {
        int32_t line = 0;
        bool present = false;
    };

    explicit IopSio2(IopHost& host);
    ~IopSio2();
    IopSio2(const IopSio2&) = delete;
    IopSio2& operator=(const IopSio2&) = delete;

    void reset();
    // Set by IopMemory::attachSio2.
    void attachMemory(IopMemory* iopMemory) { memory = iopMemory; }

    uint32_t read32(uint32_t address);
    uint32_t write32(uint32_t address, uint32_t value);
    void dmaIn(uint32_t address, uint32_t byteCount, uint32_t blockSize);
    void dmaOut(uint32_t address, uint32_t byteCount, uint32_t blockSize);
    Interrupt takeInterrupt();
    bool interruptWaiting() const { return interruptPending; }

    bool exchange(uint32_t port, std::span<const uint8_t> command, std::span<uint8_t> reply);
    bool padExchange(uint32_t port, std::span<const uint8_t> command, std::span<uint8_t> reply);
    bool memcardOpen(uint32_t slot);
    bool memcardExchange(uint32_t slot, std::span<const uint8_t> command, std::span<uint8_t> reply);

    // For the tests and the debug views.
    const PadPort& padPort(uint32_t port) const { return padPorts[port & 1]; }
    const CardSlot& cardSlot(uint32_t slot) const { return cards[slot & 1]; }
    uint32_t receiveStatus() const { return recv1; }
    size_t fifoInSize() const { return fifoIn.size(); }
    size_t fifoOutSize() const { return fifoOut.size(); }

private:
    uint32_t runTransfers();
    size_t fifoInLimit() const;
    void dropped(bool in, size_t bytes);
    std::vector<uint8_t> pollData(const PadPort& pad, const PadInput& input) const;
    std::string cardPath(uint32_t slot) const;
    bool seekCard(CardSlot& card, uint64_t offset);
    bool cardWrite(CardSlot& card, const std::vector<uint8_t>& bytes, const char* what);
    std::vector<uint8_t> cardRead(CardSlot& card, uint32_t n);
    void cardFailure(const char* what, uint32_t address);
    void unhandled(uint8_t command, size_t length);

    std::array<CardSlot, 2> cards{};
    uint32_t dmaInBlock = 0;
    uint32_t dmaOutBlock = 0;
    IopHost* host = nullptr;
    IopMemory* memory = nullptr;
    uint32_t dmaOutAddress = 0;
    uint32_t dmaOutRemaining = 0;
    std::array<uint32_t, kDescriptors> send3{};
    std::array<uint32_t, 8> send12{};
    std::deque<uint8_t> fifoIn;
    std::deque<uint8_t> fifoOut;
    uint32_t ctrl = 0;
    uint32_t recv1 = kRecvNobody;
    uint32_t recv3 = 0;
    uint32_t intr = 0;
    std::array<PadPort, 2> padPorts{};
    bool interruptPending = false;
    uint32_t cardFailureLogs = 0;
    uint32_t unhandledLogs = 0;
    std::array<uint32_t, 2> droppedLogs{};
};

}  // namespace kivo::iop::detail
