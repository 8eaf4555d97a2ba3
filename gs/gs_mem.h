// GSMem: the address arithmetic of the 4 MiB GS local memory. One reader and one writer per pixel
// storage mode move a pixel between memory and a 32-bit value; the texel reader goes through a small
// per-thread copy of one page. InitLookupTables must have run before any of them is called.
#pragma once

#include <cstdint>

namespace GSMem {

constexpr uint32_t kMemoryBytes = 4u * 1024u * 1024u;
constexpr uint32_t kMemoryMask = kMemoryBytes - 1;

extern const uint8_t BlockTableC32[32], BlockTableZ32[32], BlockTableC16[32], BlockTableC16S[32];
extern const uint8_t BlockTableZ16[32], BlockTableZ16S[32];
extern const uint8_t (&BlockTableP8)[32], (&BlockTableP4)[32];
extern uint16_t ColumnTable32[8 * 8], ColumnTable16[8 * 16], ColumnTable8[16 * 16], ColumnTable4[16 * 32];

extern uint16_t PageTableC32[32][32][64], PageTableZ32[32][32][64];
extern uint16_t PageTableC16[32][64][64], PageTableC16S[32][64][64], PageTableZ16[32][64][64],
    PageTableZ16S[32][64][64];
extern uint16_t PageTableP8[32][64][128];
extern uint16_t PageTableP4[32][128][128];

struct alignas(64) TexturePageCache {
    uint8_t data[8192];
    uint32_t page;         // byte address of the cached page; 0xFFFFFFFF when none
    uint32_t validBlocks;  // bit n: block n of data is current
};

inline void invalidate(TexturePageCache& cache) { cache.page = 0xFFFFFFFFu; }

void InitLookupTables();

// Byte address of a pixel of the 32-bit group in a page table (C32 or Z32), for inner loops.
inline uint32_t addr32(const uint16_t (*table)[32][64], uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t page = (y / 32) * bw + bp / 32 + x / 64;
    return ((page * 2048u + table[bp % 32][y % 32][x % 64]) * 4u) & kMemoryMask;
}

using Reader = uint32_t (*)(uint8_t* memory, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y);
using Writer = void (*)(uint8_t* memory, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value);

#define KIVO_GSMEM_PAIR(name)                                                            \
    uint32_t Read##name(uint8_t* memory, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y); \
    void Write##name(uint8_t* memory, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value);
KIVO_GSMEM_PAIR(CT32)
KIVO_GSMEM_PAIR(CT24)
KIVO_GSMEM_PAIR(CT16)
KIVO_GSMEM_PAIR(CT16S)
KIVO_GSMEM_PAIR(Z32)
KIVO_GSMEM_PAIR(Z24)
KIVO_GSMEM_PAIR(Z16)
KIVO_GSMEM_PAIR(Z16S)
KIVO_GSMEM_PAIR(P8)
KIVO_GSMEM_PAIR(P4)
KIVO_GSMEM_PAIR(P8H)
KIVO_GSMEM_PAIR(P4HL)
KIVO_GSMEM_PAIR(P4HH)
KIVO_GSMEM_PAIR(Null)
#undef KIVO_GSMEM_PAIR

// The reader and writer of a PSM value (taken modulo 64); the null pair for formats without one.
Reader readerFor(uint32_t psm);
Writer writerFor(uint32_t psm);

uint32_t ReadTexture(TexturePageCache& cache, const uint8_t* mem, uint32_t psm, uint32_t bp, uint32_t bw,
                     uint32_t x, uint32_t y);

}  // namespace GSMem
