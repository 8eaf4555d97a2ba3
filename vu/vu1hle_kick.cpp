// The XGKICK of the native VU1 handlers.
#include <cstring>

#include "gs/gs_types.h"
#include "runtime/ps2_memory.h"
#include "vu/vu1hle_support.h"

namespace vu1hle {
namespace {

constexpr uint32_t kDataQuadwords = 1024;

// One per thread: handlers run on "GameThread", the VU1 thread or the DMA thread.
thread_local uint8_t wrapped[kDataQuadwords * 16];

}  // namespace

uint64_t kickQuadwords(const uint8_t* vuData, uint32_t address) {
    const uint32_t a = address & 0x3FFu;
    uint64_t count = 0;
    for (int tags = 0; tags < 64; ++tags) {
        uint64_t tag;
        std::memcpy(&tag, vuData + (((a + count) * 16) & 0x3FF0u), 8);
        const uint64_t nloop = tag & 0x7FFFu;
        const bool eop = (tag >> 15) & 1u;
        const uint32_t flg = static_cast<uint32_t>(tag >> 58) & 3u;
        uint64_t nreg = (tag >> 60) & 0xFu;
        if (nreg == 0) nreg = 16;
        if (flg == 0) {
            count += 1 + nloop * nreg;
        } else if (flg == 1) {
            count += 1 + (nloop * nreg + 1) / 2;
        } else {
            count += 1 + nloop;
        }
        if (eop) break;
    }
    return count;
}

uint32_t kickPacket(const uint8_t* vuData, uint32_t address, const uint8_t** bytes) {
    const uint32_t a = address & 0x3FFu;
    const uint64_t count = kickQuadwords(vuData, a);
    *bytes = nullptr;
    // Only corrupt tags claim more than all of data memory: such a packet is not sent.
    if (count > kDataQuadwords) return 0;
    if (a + count <= kDataQuadwords) {
        *bytes = vuData + a * 16;
    } else {
        for (uint64_t i = 0; i < count; ++i) {
            std::memcpy(wrapped + i * 16, vuData + (((a + i) * 16) & 0x3FF0u), 16);
        }
        *bytes = wrapped;
    }
    return static_cast<uint32_t>(count * 16);
}

void kick(PS2Memory* memory, const uint8_t* vuData, uint32_t address) {
    if (!memory) return;
    const uint8_t* bytes = nullptr;
    const uint32_t size = kickPacket(vuData, address, &bytes);
    if (size == 0) return;
    memory->submitGifPacket(GifPathId::Path1, bytes, size, true, false);
}

}  // namespace vu1hle
