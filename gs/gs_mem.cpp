/*
 * Maps a pixel's coordinates to a byte or nibble address in GS local memory and reads or writes
 * the pixel there. The page tables, built from the block and column orders, give the position
 * inside a page; the addr functions add the page number and wrap the result to the memory size.
 * The Read and Write functions, also reachable through readerFor and writerFor, work on memory
 * directly, while ReadTexture reads through a page copy that the caller owns. Until
 * InitLookupTables has filled the tables they hold zeros, so all pixels of a page would share one
 * address.
 */
#include "gs/gs_mem.h"

#include <cstring>
#include <mutex>

namespace GSMem {

// Block number inside a page, indexed row by row with 8 blocks across: pixel (8, 0) is index 1 and
// lies in block 1, pixel (0, 8) is index 8 and lies in block 2. Each table must stay a permutation
// of 0..31, or two blocks of a page would overlap.
const uint8_t BlockTableC32[32] = {0, 1, 4, 5, 16, 17, 20, 21, 2, 3, 6, 7, 18, 19, 22, 23,
                                   8, 9, 12, 13, 24, 25, 28, 29, 10, 11, 14, 15, 26, 27, 30, 31};
// Each entry is the C32 entry XOR 24, and the two 16-bit depth tables relate to their colour
// tables in the same way. With equal base pointers, a colour pixel and a depth pixel at the same
// coordinates therefore fall in different blocks.
const uint8_t BlockTableZ32[32] = {24, 25, 28, 29, 8, 9, 12, 13, 26, 27, 30, 31, 10, 11, 14, 15,
                                   16, 17, 20, 21, 0, 1, 4, 5, 18, 19, 22, 23, 2, 3, 6, 7};
// The 16-bit blocks are 16 pixels wide and 8 high, so this table has 4 blocks across and 8 rows.
const uint8_t BlockTableC16[32] = {0, 2, 8, 10, 1, 3, 9, 11, 4, 6, 12, 14, 5, 7, 13, 15,
                                   16, 18, 24, 26, 17, 19, 25, 27, 20, 22, 28, 30, 21, 23, 29, 31};
const uint8_t BlockTableC16S[32] = {0, 2, 16, 18, 1, 3, 17, 19, 8, 10, 24, 26, 9, 11, 25, 27,
                                    4, 6, 20, 22, 5, 7, 21, 23, 12, 14, 28, 30, 13, 15, 29, 31};
const uint8_t BlockTableZ16[32] = {24, 26, 16, 18, 25, 27, 17, 19, 28, 30, 20, 22, 29, 31, 21, 23,
                                   8, 10, 0, 2, 9, 11, 1, 3, 12, 14, 4, 6, 13, 15, 5, 7};
const uint8_t BlockTableZ16S[32] = {24, 26, 8, 10, 25, 27, 9, 11, 16, 18, 0, 2, 17, 19, 1, 3,
                                    28, 30, 12, 14, 29, 31, 13, 15, 20, 22, 4, 6, 21, 23, 5, 7};
// The index formats share the colour tables' block order.
const uint8_t (&BlockTableP8)[32] = BlockTableC32;
// Sharing works because the grids match: P8 pages are 8 blocks across like C32, P4 pages 4 across
// like C16.
const uint8_t (&BlockTableP4)[32] = BlockTableC16;

// Position of a pixel inside its 256-byte block, counted in the format's own unit: words,
// halfwords, bytes or nibbles.
uint16_t ColumnTable32[8 * 8], ColumnTable16[8 * 16], ColumnTable8[16 * 16], ColumnTable4[16 * 32];
// Indexed by bp % 32, y and x within the page. An entry can exceed the page's own size, since the
// low bits of bp are already added: C32 reaches (31 + 31) * 64 + 63 = 4031 while a page has 2048
// words. The address functions let that run on into the next page.
uint16_t PageTableC32[32][32][64], PageTableZ32[32][32][64];
uint16_t PageTableC16[32][64][64], PageTableC16S[32][64][64], PageTableZ16[32][64][64], PageTableZ16S[32][64][64];
uint16_t PageTableP8[32][64][128];
uint16_t PageTableP4[32][128][128];

namespace {

// One page table: pageW x pageH pixels, blocks of blockW x blockH, `across` blocks per block row.
void fillPageTable(uint16_t* table, uint32_t pageW, uint32_t pageH, uint32_t blockW, uint32_t blockH,
                   const uint8_t* blocks, const uint16_t* columns, uint32_t unitsPerBlock) {
    const uint32_t across = pageW / blockW;
    for (uint32_t bp = 0; bp < 32; ++bp) {
        for (uint32_t y = 0; y < pageH; ++y) {
            for (uint32_t x = 0; x < pageW; ++x) {
                // The base is added after the lookup, so an unaligned bp shifts all blocks of the
                // page by the same amount. For C32 with bp 1, pixel (8, 0) gets block 1 + 1 = 2
                // and entry 2 * 64 + 0 = 128.
                const uint32_t block = bp + blocks[(y / blockH) * across + x / blockW];
                const uint32_t column = columns[(y % blockH) * blockW + x % blockW];
                // The flat index follows the row-major layout of the [32][pageH][pageW] arrays.
                // The cast loses nothing: the largest entry, in P4, is 62 * 512 + 511 = 32255.
                table[(bp * pageH + y) * pageW + x] = static_cast<uint16_t>(block * unitsPerBlock + column);
            }
        }
    }
}

using GSMem::addr32;
// bw is the number of 64-pixel pages in a buffer row. With bp 32, bw 1 and pixel (0, 64) of C16,
// the page is 1 + 1 + 0 = 2 and the byte address 2 * 4096 * 2 = 16384. The mask wraps addresses
// past the end back to the start of memory.
inline uint32_t addr16(const uint16_t (*table)[64][64], uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t page = (y / 64) * bw + bp / 32 + x / 64;
    return ((page * 4096u + table[bp % 32][y % 64][x % 64]) * 2u) & kMemoryMask;
}
// Pages are 128 pixels wide here while bw still counts 64-pixel units, hence bw / 2. An odd bw
// rounds down, and a bw of 1 gives 0, which puts every page row on top of the first.
inline uint32_t addr8(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t page = (y / 64) * (bw / 2) + bp / 32 + x / 128;
    return (page * 8192u + PageTableP8[bp % 32][y % 64][x % 128]) & kMemoryMask;
}
// Nibble address, modulo the 8 Mi nibbles of memory.
inline uint32_t addr4(uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t page = (y / 128) * (bw / 2) + bp / 32 + x / 128;
    return (page * 16384u + PageTableP4[bp % 32][y % 128][x % 128]) & (kMemoryMask * 2 + 1);
}

// Going through memcpy avoids alignment and aliasing trouble on a byte pointer. The value has the
// host's byte order, and the P8H, P4HL and P4HH code counts on byte 3 being the top byte, so a
// little-endian host is assumed.
inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t* p, uint32_t v) {
    const uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(p, &h, 2);
}

// How a format's unit sits in the addressed bytes.
enum class Unit { Word, Word24, Half, Byte, Nibble, Byte3, Nibble3Low, Nibble3High, None };

// Where a pixel sits, apart from which buffer is read. For the Byte3 and Nibble3 units `byte` is
// the start of the word and readUnit adds the 3; for None the address means nothing, so the unit
// has to be tested first.
struct Located {
    uint32_t byte;
    uint32_t nibbleOdd;
    Unit unit;
};

// Gives ReadTexture an address it can split into page and offset. Its cases have to match those of
// readerFor, or a texture would read differently from the same pixel read directly.
Located locate(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    switch (psm & 63) {
        case 0x00: return {addr32(PageTableC32, bp, bw, x, y), 0, Unit::Word};
        case 0x01: return {addr32(PageTableC32, bp, bw, x, y), 0, Unit::Word24};
        case 0x30: return {addr32(PageTableZ32, bp, bw, x, y), 0, Unit::Word};
        case 0x31: return {addr32(PageTableZ32, bp, bw, x, y), 0, Unit::Word24};
        case 0x02: return {addr16(PageTableC16, bp, bw, x, y), 0, Unit::Half};
        case 0x0A: return {addr16(PageTableC16S, bp, bw, x, y), 0, Unit::Half};
        case 0x32: return {addr16(PageTableZ16, bp, bw, x, y), 0, Unit::Half};
        case 0x3A: return {addr16(PageTableZ16S, bp, bw, x, y), 0, Unit::Half};
        case 0x13: return {addr8(bp, bw, x, y), 0, Unit::Byte};
        case 0x14: {
            const uint32_t n = addr4(bp, bw, x, y);
            return {n / 2, n & 1, Unit::Nibble};
        }
        // These three formats use the C32 word layout and live in the top byte, which the 24-bit
        // writers leave alone. A 24-bit image and an indexed one can therefore share the same
        // words.
        case 0x1B: return {addr32(PageTableC32, bp, bw, x, y), 0, Unit::Byte3};
        case 0x24: return {addr32(PageTableC32, bp, bw, x, y), 0, Unit::Nibble3Low};
        case 0x2C: return {addr32(PageTableC32, bp, bw, x, y), 0, Unit::Nibble3High};
        default: return {0, 0, Unit::None};
    }
}

// Expects p at the located byte, in memory or in a copy. The word units read 4 bytes, but their
// addresses are multiples of 4, so a read never leaves the 256-byte block it starts in.
uint32_t readUnit(const uint8_t* p, const Located& at) {
    switch (at.unit) {
        case Unit::Word: return load32(p);
        case Unit::Word24: return load32(p) & 0xFFFFFFu;
        case Unit::Half: return load16(p);
        case Unit::Byte: return *p;
        case Unit::Nibble: return at.nibbleOdd ? (*p >> 4) : (*p & 0xFu);
        case Unit::Byte3: return p[3];
        case Unit::Nibble3Low: return p[3] & 0xFu;
        case Unit::Nibble3High: return p[3] >> 4;
        case Unit::None: break;
    }
    return 0;
}

// The column tables have to be complete before the fillPageTable calls, which copy their values
// into every page table.
void fillLookupTables() {
    // Each pair of rows fills 16 consecutive words in 2 x 2 pixel groups. Pixel (3, 1) gets 0 + 2
    // + 4 + 1 = 7.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 8; ++x)
            ColumnTable32[y * 8 + x] = static_cast<uint16_t>((y / 2) * 16 + (y % 2) * 2 + (x / 2) * 4 + (x % 2));
    // Pixels 8 apart in a row share a word, the right one in the upper half. Pixel (9, 1) gets 0 +
    // 4 + 0 + 2 + 1 = 7.
    for (uint32_t y = 0; y < 8; ++y)
        for (uint32_t x = 0; x < 16; ++x)
            ColumnTable16[y * 16 + x] =
                static_cast<uint16_t>((y / 2) * 32 + (y % 2) * 4 + ((x % 8) / 2) * 8 + (x % 2) * 2 + x / 8);
    for (uint32_t y = 0; y < 16; ++y) {
        // c is the group of four rows and r the row inside it. s is 4 for the lower two rows of
        // even groups and the upper two of odd groups, and swaps the halves of each 8 pixels
        // there. For 8-bit pixel (0, 2), s is 4, xs is 4 and the entry is 1 + 2 * 16 = 33.
        const uint32_t r = y % 4, c = y / 4, s = ((r / 2) ^ (c % 2)) * 4;
        for (uint32_t x = 0; x < 16; ++x) {
            const uint32_t xs = x ^ s;
            ColumnTable8[y * 16 + x] = static_cast<uint16_t>(c * 64 + (r % 2) * 8 + r / 2 + ((xs % 8) / 2) * 16 +
                                                             (xs % 2) * 4 + (x / 8) * 2);
        }
        // The same pattern counted in nibbles, with four groups of 8 pixels across where the 8-bit
        // form has two.
        for (uint32_t x = 0; x < 32; ++x) {
            const uint32_t xs = x ^ s;
            ColumnTable4[y * 32 + x] = static_cast<uint16_t>(c * 128 + (r % 2) * 16 + r / 2 + ((xs % 8) / 2) * 32 +
                                                             (xs % 2) * 8 + (x / 8) * 2);
        }
    }
    // The last argument is the number of units in a 256-byte block: 64 words, 128 halfwords, 256
    // bytes or 512 nibbles.
    fillPageTable(&PageTableC32[0][0][0], 64, 32, 8, 8, BlockTableC32, ColumnTable32, 64);
    fillPageTable(&PageTableZ32[0][0][0], 64, 32, 8, 8, BlockTableZ32, ColumnTable32, 64);
    fillPageTable(&PageTableC16[0][0][0], 64, 64, 16, 8, BlockTableC16, ColumnTable16, 128);
    fillPageTable(&PageTableC16S[0][0][0], 64, 64, 16, 8, BlockTableC16S, ColumnTable16, 128);
    fillPageTable(&PageTableZ16[0][0][0], 64, 64, 16, 8, BlockTableZ16, ColumnTable16, 128);
    fillPageTable(&PageTableZ16S[0][0][0], 64, 64, 16, 8, BlockTableZ16S, ColumnTable16, 128);
    fillPageTable(&PageTableP8[0][0][0], 128, 64, 16, 16, BlockTableP8, ColumnTable8, 256);
    fillPageTable(&PageTableP4[0][0][0], 128, 128, 32, 16, BlockTableP4, ColumnTable4, 512);
}

}  // namespace

// Once per process: the OpenGL renderers of several GL threads ask for the tables while other threads
// already read them.
void InitLookupTables() {
    // A thread that arrives during the first fill waits for it to finish, and later calls write
    // nothing, so the tables never change under a reader.
    static std::once_flag once;
    std::call_once(once, fillLookupTables);
}

// The 32-bit group: whole words, or the low 24 bits with the stored top byte kept.
#define KIVO_GSMEM_32(name, table)                                                               \
    uint32_t Read##name(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {          \
        return load32(m + addr32(table, bp, bw, x, y));                                          \
    }                                                                                            \
    void Write##name(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) { \
        store32(m + addr32(table, bp, bw, x, y), v);                                             \
    }
// The write merges with the stored word because its top byte may hold a P8H, P4HL or P4HH pixel.
// Writing 0x99445566 over 0xAB112233 leaves 0xAB445566.
#define KIVO_GSMEM_24(name, table)                                                               \
    uint32_t Read##name(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {          \
        return load32(m + addr32(table, bp, bw, x, y)) & 0xFFFFFFu;                              \
    }                                                                                            \
    void Write##name(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) { \
        uint8_t* p = m + addr32(table, bp, bw, x, y);                                            \
        store32(p, (load32(p) & 0xFF000000u) | (v & 0xFFFFFFu));                                 \
    }
KIVO_GSMEM_32(CT32, PageTableC32)
KIVO_GSMEM_32(Z32, PageTableZ32)
KIVO_GSMEM_24(CT24, PageTableC32)
KIVO_GSMEM_24(Z24, PageTableZ32)
#undef KIVO_GSMEM_32
#undef KIVO_GSMEM_24
#define KIVO_GSMEM_16(name, table)                                                          \
    uint32_t Read##name(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {     \
        return load16(m + addr16(table, bp, bw, x, y));                                     \
    }                                                                                       \
    void Write##name(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) { \
        store16(m + addr16(table, bp, bw, x, y), v);                                        \
    }
KIVO_GSMEM_16(CT16, PageTableC16)
KIVO_GSMEM_16(CT16S, PageTableC16S)
KIVO_GSMEM_16(Z16, PageTableZ16)
KIVO_GSMEM_16(Z16S, PageTableZ16S)
#undef KIVO_GSMEM_16
uint32_t ReadP8(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) { return m[addr8(bp, bw, x, y)]; }
void WriteP8(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    m[addr8(bp, bw, x, y)] = static_cast<uint8_t>(v);
}
// Even nibble addresses are the low half of a byte: address 5 is the high half of byte 2.
uint32_t ReadP4(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    const uint32_t n = addr4(bp, bw, x, y);
    const uint8_t b = m[n / 2];
    return (n & 1) ? (b >> 4) : (b & 0xFu);
}
// The other half of the byte is a different pixel, so it is read and merged back. Writing 0x1C to
// an odd address that holds 0xAB gives 0xCB; bits above the low four of v are dropped.
void WriteP4(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    const uint32_t n = addr4(bp, bw, x, y);
    uint8_t& b = m[n / 2];
    b = (n & 1) ? static_cast<uint8_t>((b & 0x0Fu) | ((v & 0xFu) << 4)) : static_cast<uint8_t>((b & 0xF0u) | (v & 0xFu));
}
uint32_t ReadP8H(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return m[addr32(PageTableC32, bp, bw, x, y) + 3];
}
void WriteP8H(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    m[addr32(PageTableC32, bp, bw, x, y) + 3] = static_cast<uint8_t>(v);
}
uint32_t ReadP4HL(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return m[addr32(PageTableC32, bp, bw, x, y) + 3] & 0xFu;
}
// Keeps the high nibble, which belongs to the P4HH pixel of the same word; WriteP4HH keeps the low
// one in turn.
void WriteP4HL(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    uint8_t& b = m[addr32(PageTableC32, bp, bw, x, y) + 3];
    b = static_cast<uint8_t>((b & 0xF0u) | (v & 0xFu));
}
uint32_t ReadP4HH(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) {
    return m[addr32(PageTableC32, bp, bw, x, y) + 3] >> 4;
}
void WriteP4HH(uint8_t* m, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t v) {
    uint8_t& b = m[addr32(PageTableC32, bp, bw, x, y) + 3];
    b = static_cast<uint8_t>((b & 0x0Fu) | ((v & 0xFu) << 4));
}
// Stands in for unknown formats so that callers can call the returned pointer without testing it.
uint32_t ReadNull(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t) { return 0; }
void WriteNull(uint8_t*, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t) {}

Reader readerFor(uint32_t psm) {
    switch (psm & 63) {
        case 0x00: return ReadCT32;
        case 0x01: return ReadCT24;
        case 0x02: return ReadCT16;
        case 0x0A: return ReadCT16S;
        case 0x13: return ReadP8;
        case 0x14: return ReadP4;
        case 0x1B: return ReadP8H;
        case 0x24: return ReadP4HL;
        case 0x2C: return ReadP4HH;
        case 0x30: return ReadZ32;
        case 0x31: return ReadZ24;
        case 0x32: return ReadZ16;
        case 0x3A: return ReadZ16S;
        default: return ReadNull;
    }
}

// Has the same cases as readerFor, so a format that can be read can also be written; writes to
// other formats are dropped.
Writer writerFor(uint32_t psm) {
    switch (psm & 63) {
        case 0x00: return WriteCT32;
        case 0x01: return WriteCT24;
        case 0x02: return WriteCT16;
        case 0x0A: return WriteCT16S;
        case 0x13: return WriteP8;
        case 0x14: return WriteP4;
        case 0x1B: return WriteP8H;
        case 0x24: return WriteP4HL;
        case 0x2C: return WriteP4HH;
        case 0x30: return WriteZ32;
        case 0x31: return WriteZ24;
        case 0x32: return WriteZ16;
        case 0x3A: return WriteZ16S;
        default: return WriteNull;
    }
}

// Finds the pixel, makes sure its block is in the page copy, then decodes it from there. A hit
// does not look at memory again, so after a write to GS memory the cache has to be invalidated
// before the new texels are seen.
uint32_t ReadTexture(TexturePageCache& cache, const uint8_t* mem, uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x,
                     uint32_t y) {
    const Located at = locate(psm, bp, bw, x, y);
    // Has to come before the cache check, since the placeholder address 0 would replace the cached
    // page for nothing.
    if (at.unit == Unit::None) return 0;
    // Splits the address into an 8 KiB page, an offset and one of 32 blocks. Address 0x12345 gives
    // page 0x12000, offset 0x345 and block 3. A masked page can never equal 0xFFFFFFFF, so an
    // invalidated cache always misses here.
    const uint32_t pageAddress = at.byte & 0x3FE000u;
    const uint32_t offset = at.byte & 0x1FFFu;
    const uint32_t block = offset / 256;
    if (cache.page != pageAddress) {
        cache.page = pageAddress;
        // The old bytes stay in data, but with all bits clear no block is used before it is copied
        // again.
        cache.validBlocks = 0;
    }
    if (!(cache.validBlocks & (1u << block))) {
        // Copies just the block that is needed, so a few scattered texels don't cost a whole page.
        std::memcpy(cache.data + block * 256, mem + pageAddress + block * 256, 256);
        cache.validBlocks |= 1u << block;
    }
    return readUnit(cache.data + offset, at);
}

}  // namespace GSMem
