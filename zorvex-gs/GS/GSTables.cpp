// Every table is computed at compile time from the layout rules of the GS; the block tables are the
// hardware's own lists and are written out. One constant object holds them all, so no table lives in
// more than one place and none needs code at load.
#include "GS/GSTables.h"

namespace {
// Gives the word index of a pixel inside an 8 x 8 block of 32-bit pixels. Each pair of rows fills
// 16 words, so (1, 1) gives 2 + 1 = 3 and (0, 2) gives 16. The caller reduces x and y to the block
// first.
constexpr int Column32(int x, int y) { return (y >> 1) * 16 + (x >> 1) * 4 + (y & 1) * 2 + (x & 1); }
// Counts halfwords in a 16 x 8 block. Bit 3 of x becomes the lowest bit of the index, so pixels 0
// and 8 of a row are neighbours at 0 and 1, while pixel 1 lands at 2.
constexpr int Column16(int x, int y) {
    return (y >> 1) * 32 + ((x & 7) >> 1) * 8 + (y & 1) * 4 + (x & 1) * 2 + (x >> 3);
}
// 8- and 4-bit columns: every other pair of rows has its column halves swapped.
constexpr int Column8(int x, int y) {
    // s is 1 for rows 2 to 5 of every eight and 0 for rows 0, 1, 6 and 7; the order of
    // pixelRowOffset8 and pixelRowOffset4 must follow this pattern.
    const int k = y >> 2, r = y & 3, s = ((y >> 1) & 1) ^ ((y >> 2) & 1);
    const int xs = x ^ (s ? 4 : 0);
    // The swap flips only bit 2, so x >> 3 can use the unswapped x. Pixel (0, 2) has xs = 4 and
    // lands at 32 + 1 = 33; pixel (4, 2) has xs = 0 and lands at 1.
    return k * 64 + ((xs & 7) >> 1) * 16 + (xs & 1) * 4 + (x >> 3) * 2 + (r & 1) * 8 + (r >> 1);
}
constexpr int Column4(int x, int y) {
    const int k = y >> 2, r = y & 3, s = ((y >> 1) & 1) ^ ((y >> 2) & 1);
    const int xs = x ^ (s ? 4 : 0);
    return k * 128 + ((xs & 7) >> 1) * 32 + (xs & 1) * 8 + (x >> 3) * 2 + (r & 1) * 16 + (r >> 1);
}

struct Tables {
    u8 block32[8][8] = {
        {0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23},
        {8, 9, 12, 13, 24, 25, 28, 29}, {10, 11, 14, 15, 26, 27, 30, 31},
        {0, 1, 4, 5, 16, 17, 20, 21}, {2, 3, 6, 7, 18, 19, 22, 23},
        {8, 9, 12, 13, 24, 25, 28, 29}, {10, 11, 14, 15, 26, 27, 30, 31},
    };
    u8 block16[8][8] = {
        {0, 2, 8, 10, 0, 2, 8, 10}, {1, 3, 9, 11, 1, 3, 9, 11},
        {4, 6, 12, 14, 4, 6, 12, 14}, {5, 7, 13, 15, 5, 7, 13, 15},
        {16, 18, 24, 26, 16, 18, 24, 26}, {17, 19, 25, 27, 17, 19, 25, 27},
        {20, 22, 28, 30, 20, 22, 28, 30}, {21, 23, 29, 31, 21, 23, 29, 31},
    };
    u8 block16S[8][8] = {
        {0, 2, 16, 18, 0, 2, 16, 18}, {1, 3, 17, 19, 1, 3, 17, 19},
        {8, 10, 24, 26, 8, 10, 24, 26}, {9, 11, 25, 27, 9, 11, 25, 27},
        {4, 6, 20, 22, 4, 6, 20, 22}, {5, 7, 21, 23, 5, 7, 21, 23},
        {12, 14, 28, 30, 12, 14, 28, 30}, {13, 15, 29, 31, 13, 15, 29, 31},
    };
    u8 col32[8][8] = {};
    u8 col16[8][16] = {};
    u8 col8[16][16] = {};
    // Nibble indices reach 511, which a u8 cannot hold; the 8-bit indices stop at 255.
    u16 col4[16][32] = {};
    int colOff32[32] = {};
    int colOff16[64] = {};
    int colOff16S[64] = {};
    int colOff8[64] = {};
    int colOff4[128] = {};
    int row32[4096] = {};
    int row16[4096] = {};
    int row16S[4096] = {};
    int row8[2][4096] = {};
    int row4[2][4096] = {};

    // Sizes and results count pixels of the format, not bytes, so blockW * blockH is the distance
    // from one block to the next.
    struct Layout {
        const u8 (*blocks)[8];
        int blockW, blockH, pageW, pageH;
        int (*column)(int, int);

        constexpr int InPage(int x, int y) const {
            return blocks[(y / blockH) & 7][(x / blockW) & 7] * blockW * blockH + column(x % blockW, y % blockH);
        }
        // Splits an address into colOff[y] + row[x]. This works because each block table entry is
        // a row part plus a column part, and so is the column index while s stays the same. For
        // 32-bit (9, 8), 128 + 65 = 193, which equals block 3 * 64 + 1.
        constexpr void Fill(int* colOff, int* row0, int* row1, bool second) const {
            for (int y = 0; y < pageH; y++)
                colOff[y] = InPage(0, y);
            for (int x = 0; x < 4096; x++) {
                // x wraps at 2048, so the upper half of each row table repeats the lower. In the
                // 32-bit layout x = 64 starts the next page at 2048.
                const int pages = ((x % 2048) / pageW) * pageW * pageH;
                row0[x] = InPage(x % pageW, 0) - InPage(0, 0) + pages;
                // Row 2 is the first with swapped halves. Offsets here can be negative: row8[1][4]
                // is 1 - 33 = -32, where row8[0][4] is 32.
                if (second)
                    row1[x] = InPage(x % pageW, 2) - InPage(0, 2) + pages;
            }
        }
    };

    constexpr Tables() {
        for (int y = 0; y < 16; y++)
            for (int x = 0; x < 32; x++) {
                // The loops span the largest block, 32 x 16, so these tests keep the smaller
                // tables within their bounds.
                if (y < 8 && x < 8)
                    col32[y][x] = static_cast<u8>(Column32(x, y));
                if (y < 8 && x < 16)
                    col16[y][x] = static_cast<u8>(Column16(x, y));
                if (x < 16)
                    col8[y][x] = static_cast<u8>(Column8(x, y));
                col4[y][x] = static_cast<u16>(Column4(x, y));
            }
        // With second false row1 is never written, so passing the same array twice is harmless.
        Layout{block32, 8, 8, 64, 32, Column32}.Fill(colOff32, row32, row32, false);
        Layout{block16, 16, 8, 64, 64, Column16}.Fill(colOff16, row16, row16, false);
        Layout{block16S, 16, 8, 64, 64, Column16}.Fill(colOff16S, row16S, row16S, false);
        Layout{block32, 16, 16, 128, 64, Column8}.Fill(colOff8, row8[0], row8[1], true);
        Layout{block16, 32, 16, 128, 128, Column4}.Fill(colOff4, row4[0], row4[1], true);
    }
};

// Being constexpr, an out-of-range index in the constructor stops the build.
alignas(64) constexpr Tables kTables;

static_assert(kTables.colOff32[0] == 0 && kTables.colOff32[1] == 2 && kTables.colOff32[2] == 16 &&
              kTables.colOff32[3] == 18 && kTables.colOff32[4] == 32 && kTables.colOff32[5] == 34 &&
              kTables.colOff32[6] == 48 && kTables.colOff32[7] == 50 && kTables.colOff32[8] == 128 &&
              kTables.colOff32[9] == 130);
static_assert(kTables.row32[2048] == kTables.row32[0] && kTables.row4[1][4095] == kTables.row4[1][2047]);
// 8-bit (8, 0) sits in the second half of the first column.
static_assert(kTables.col8[0][8] == 2 && kTables.col32[1][1] == 3 && kTables.col16[0][8] == 1);
}  // namespace

namespace GSTables {
const u8 (&blockTable32)[8][8] = kTables.block32;
const u8 (&blockTable16)[8][8] = kTables.block16;
const u8 (&blockTable16S)[8][8] = kTables.block16S;
// The 8-bit page has the same 8 x 4 block grid as the 32-bit one, and the 4-bit page the 4 x 8
// grid of the 16-bit one, so they share tables.
const u8 (&blockTable8)[8][8] = kTables.block32;
const u8 (&blockTable4)[8][8] = kTables.block16;

const u8 (&columnTable32)[8][8] = kTables.col32;
const u8 (&columnTable16)[8][16] = kTables.col16;
const u8 (&columnTable8)[16][16] = kTables.col8;
const u16 (&columnTable4)[16][32] = kTables.col4;

const int (&pixelColOffset32)[32] = kTables.colOff32;
const int (&pixelColOffset16)[64] = kTables.colOff16;
const int (&pixelColOffset16S)[64] = kTables.colOff16S;
const int (&pixelColOffset8)[64] = kTables.colOff8;
const int (&pixelColOffset4)[128] = kTables.colOff4;

const int (&_pixelRowOffset32)[4096] = kTables.row32;
const int (&_pixelRowOffset16)[4096] = kTables.row16;
const int (&_pixelRowOffset16S)[4096] = kTables.row16S;
const int (&_pixelRowOffset8)[2][4096] = kTables.row8;
const int (&_pixelRowOffset4)[2][4096] = kTables.row4;

const int* const pixelRowOffset32[8] = {kTables.row32, kTables.row32, kTables.row32, kTables.row32,
                                        kTables.row32, kTables.row32, kTables.row32, kTables.row32};
const int* const pixelRowOffset16[8] = {kTables.row16, kTables.row16, kTables.row16, kTables.row16,
                                        kTables.row16, kTables.row16, kTables.row16, kTables.row16};
const int* const pixelRowOffset16S[8] = {kTables.row16S, kTables.row16S, kTables.row16S, kTables.row16S,
                                         kTables.row16S, kTables.row16S, kTables.row16S, kTables.row16S};
// Indexed by y & 7: rows 2 to 5 take the swapped table.
const int* const pixelRowOffset8[8] = {kTables.row8[0], kTables.row8[0], kTables.row8[1], kTables.row8[1],
                                       kTables.row8[1], kTables.row8[1], kTables.row8[0], kTables.row8[0]};
const int* const pixelRowOffset4[8] = {kTables.row4[0], kTables.row4[0], kTables.row4[1], kTables.row4[1],
                                       kTables.row4[1], kTables.row4[1], kTables.row4[0], kTables.row4[0]};
}  // namespace GSTables
