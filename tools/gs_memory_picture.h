// GS memory seen as one 640-wide PSMCT32 picture, the frame layout of most captures, so that
// neighbours on a frame are neighbours in the picture: the replay tools compare two memories this way.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "gs/gs_mem.h"

namespace gs_memory_picture {

// 512 pages do not fill whole rows of ten, so the picture runs to the end of the last row of pages and
// the cells past page 511 stay 0: reading them would wrap onto the first pages and show those twice.
constexpr uint32_t kWidth = 640;
constexpr uint32_t kPagesPerRow = kWidth / 64;
constexpr uint32_t kPages = GSMem::kMemoryBytes / 8192;
constexpr uint32_t kHeight = (kPages + kPagesPerRow - 1) / kPagesPerRow * 32;
// The words of GS memory, which a cap on differing pixels counts (not the picture's empty cells).
constexpr uint64_t kWords = GSMem::kMemoryBytes / 4;

inline std::vector<uint8_t> Of(const std::vector<uint8_t>& vram) {
    std::vector<uint8_t> out(size_t(kWidth) * kHeight * 4, 0);
    if (vram.size() < GSMem::kMemoryBytes)
        return out;
    GSMem::InitLookupTables();
    for (uint32_t y = 0; y < kHeight; ++y)
        for (uint32_t x = 0; x < kWidth; ++x) {
            if ((y / 32) * kPagesPerRow + x / 64 >= kPages)
                continue;
            // The reader only reads; it takes the same pointer type as the writers.
            const uint32_t v = GSMem::ReadCT32(const_cast<uint8_t*>(vram.data()), 0, kPagesPerRow, x, y);
            std::memcpy(&out[(size_t(y) * kWidth + x) * 4], &v, 4);
        }
    return out;
}

}  // namespace gs_memory_picture
