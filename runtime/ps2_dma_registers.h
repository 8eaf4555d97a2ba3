// Addresses and field helpers of the EE DMA controller, the GIF and the VIF register windows, and the
// few process-wide values of the DMA and GIF paths, shared by the register file, the transfer lists,
// the GIF paths, their neighbours and the tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace ps2_dma {

// Channel numbers double as the D_STAT bit and the DMAC interrupt cause.
enum Channel : uint32_t {
    kVif0 = 0,
    kVif1 = 1,
    kGif = 2,
    kIpuFrom = 3,
    kIpuTo = 4,
    kSif0 = 5,
    kSif1 = 6,
    kSif2 = 7,
    kSprFrom = 8,
    kSprTo = 9,
};
constexpr uint32_t kChannelCount = 10;

constexpr uint32_t kChcr[kChannelCount] = {0x10008000u, 0x10009000u, 0x1000A000u, 0x1000B000u, 0x1000B400u,
                                           0x1000C000u, 0x1000C400u, 0x1000C800u, 0x1000D000u, 0x1000D400u};
// Offsets from a channel's CHCR.
constexpr uint32_t kMadr = 0x10u;
constexpr uint32_t kQwc = 0x20u;
constexpr uint32_t kTadr = 0x30u;
constexpr uint32_t kAsr0 = 0x40u;
constexpr uint32_t kAsr1 = 0x50u;
constexpr uint32_t kSadr = 0x80u;

constexpr uint32_t kDCtrl = 0x1000E000u;
constexpr uint32_t kDStat = 0x1000E010u;
constexpr uint32_t kDPcr = 0x1000E020u;
constexpr uint32_t kDSqwc = 0x1000E030u;
constexpr uint32_t kDRbsr = 0x1000E040u;
constexpr uint32_t kDRbor = 0x1000E050u;
constexpr uint32_t kDStadr = 0x1000E060u;
constexpr uint32_t kDEnabler = 0x1000F520u;
constexpr uint32_t kDEnablew = 0x1000F590u;

constexpr uint32_t kGifCtrl = 0x10003000u;
constexpr uint32_t kGifMode = 0x10003010u;
constexpr uint32_t kGifStat = 0x10003020u;

constexpr uint32_t kVif0Base = 0x10003800u;
constexpr uint32_t kVif1Base = 0x10003C00u;
constexpr uint32_t kVif1Stat = 0x10003C00u;
constexpr uint32_t kVif1Fbrst = 0x10003C10u;

constexpr uint32_t kIntcStat = 0x1000F000u;
constexpr uint32_t kIntcMask = 0x1000F010u;

constexpr uint32_t kChcrStr = 0x100u;

// The channel whose CHCR sits at an address; -1 for any other address.
constexpr int channelOfChcr(uint32_t address) {
    for (uint32_t c = 0; c < kChannelCount; ++c)
        if (kChcr[c] == address) return static_cast<int>(c);
    return -1;
}

// The lower 64 bits of a DMA tag.
struct Tag {
    uint64_t raw = 0;
    uint32_t qwc() const { return static_cast<uint32_t>(raw & 0xFFFFu); }
    uint32_t id() const { return static_cast<uint32_t>((raw >> 28) & 7u); }
    bool irq() const { return (raw >> 31) & 1u; }
    uint32_t upper() const { return static_cast<uint32_t>((raw >> 16) & 0xFFFFu); }
    // ADDR as a guest address: the SPR bit names the scratchpad.
    uint32_t address() const {
        const uint32_t addr = static_cast<uint32_t>((raw >> 32) & 0x7FFFFFFFu);
        return (raw >> 63) ? ((addr & 0x3FFFu) | 0x70000000u) : addr;
    }
};

enum TagId : uint32_t { kRefe = 0, kCnt = 1, kNext = 2, kRef = 3, kRefs = 4, kCall = 5, kRet = 6, kEnd = 7 };

// MADR or TADR as a guest address: bit 31 names the scratchpad.
constexpr uint32_t registerAddress(uint32_t value) {
    return (value & 0x80000000u) ? ((value & 0x3FFFu) | 0x70000000u) : value;
}

}  // namespace ps2_dma

// Path-1 packets submitted so far, and the path of the packet being submitted now (read by the GS
// side's traces).
extern std::atomic<uint64_t> g_path1Packets;
extern std::atomic<uint32_t> g_gsTraceSourcePath;

// One line on the IPU model's state as of its last run, for diagnostics from any thread; "no IPU" while
// the runtime runs without the model.
std::string ps2IpuDescribe();
