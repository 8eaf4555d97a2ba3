// The swizzle tables of GS local memory: block numbers inside a page, pixel positions inside a block,
// and per-row and per-column offsets inside a page row.
#pragma once

#include "common/Types.h"

namespace GSTables {
// [block row & 7][block column & 7]; tables with 4 block rows or columns store them twice.
extern const u8 (&blockTable32)[8][8];
extern const u8 (&blockTable16)[8][8];
extern const u8 (&blockTable16S)[8][8];
extern const u8 (&blockTable8)[8][8];
extern const u8 (&blockTable4)[8][8];

// Position of a pixel inside its block, in the format's units.
extern const u8 (&columnTable32)[8][8];
extern const u8 (&columnTable16)[8][16];
extern const u8 (&columnTable8)[16][16];
extern const u16 (&columnTable4)[16][32];

// Offset of pixel 0 of row y inside a page.
extern const int (&pixelColOffset32)[32];
extern const int (&pixelColOffset16)[64];
extern const int (&pixelColOffset16S)[64];
extern const int (&pixelColOffset8)[64];
extern const int (&pixelColOffset4)[128];

// Offset of column x from pixel 0 of its row, page steps to the right included; 4096 entries, the
// upper 2048 repeating the lower. The 8- and 4-bit formats have one table for rows whose y & 7 is in
// {0, 1, 6, 7} and one for {2, 3, 4, 5}.
extern const int (&_pixelRowOffset32)[4096];
extern const int (&_pixelRowOffset16)[4096];
extern const int (&_pixelRowOffset16S)[4096];
extern const int (&_pixelRowOffset8)[2][4096];
extern const int (&_pixelRowOffset4)[2][4096];

// Eight table pointers per layout, selected by y & rowTableMask.
extern const int* const pixelRowOffset32[8];
extern const int* const pixelRowOffset16[8];
extern const int* const pixelRowOffset16S[8];
extern const int* const pixelRowOffset8[8];
extern const int* const pixelRowOffset4[8];
}  // namespace GSTables
