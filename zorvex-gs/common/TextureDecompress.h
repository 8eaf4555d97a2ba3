// Software decoders for one 4x4 block of the block-compressed formats. Pixel (x + i, y + j) of a block
// goes to output + (x + i) * pixel size + (y + j) * pitch; RGBA output has red in the low byte.
#pragma once

#include <cstdint>

#include "common/Types.h"

enum BC4Mode {
    BC4_UNSIGNED = 0,
    BC4_SIGNED = 1,
};

enum BC5Mode {
    BC5_UNSIGNED = 0,
    BC5_SIGNED = 1,
};

void DecompressBlockBC1(u32 x, u32 y, u32 pitch, const u8* block, u8* output);
void DecompressBlockBC2(u32 x, u32 y, u32 pitch, const u8* block, u8* output);
void DecompressBlockBC3(u32 x, u32 y, u32 pitch, const u8* block, u8* output);
void DecompressBlockBC4(u32 x, u32 y, u32 pitch, BC4Mode mode, const u8* block, u8* output);
void DecompressBlockBC5(u32 x, u32 y, u32 pitch, BC5Mode mode, const u8* block, u8* output);

namespace bc7decomp {

struct color_rgba {
    u8 r, g, b, a;
};

// 16 pixels in row order; false (and 16 transparent black pixels) for a block without a mode.
bool unpack_bc7(const void* block, color_rgba* pixels);

}  // namespace bc7decomp
