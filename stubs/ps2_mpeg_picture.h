// The guest's picture buffers: 16 x 16 macroblocks in column order (column 0 top to bottom, then
// column 1, ...), either RGBA (1024 bytes each, alpha 0x80) or YCbCr 4:2:0 (384 bytes each: 256 Y,
// 64 Cb, 64 Cr). Both writers stop at the guest's capacity in macroblocks (0: no limit) and at the
// first macroblock that would leave the memory its buffer starts in.
#pragma once

#include <cstdint>

namespace ps2_stubs {

constexpr uint32_t kMpegRgba32MacroblockBytes = 1024;
constexpr uint32_t kMpegRaw8MacroblockBytes = 384;

// `rgba` is width x height pixels, or null for a picture of black (0, 0, 0, 0x80). Returns the
// macroblocks written.
uint32_t writeMpegRgba32Macroblocks(uint8_t* rdram, uint32_t address, uint32_t capacity, int32_t width, int32_t height,
                                    const uint8_t* rgba);
// `rgba` null writes Y 16 and Cb = Cr = 128 throughout.
uint32_t writeMpegRaw8Macroblocks(uint8_t* rdram, uint32_t address, uint32_t capacity, int32_t width, int32_t height,
                                  const uint8_t* rgba);

}  // namespace ps2_stubs
