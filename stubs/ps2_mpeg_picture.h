// The guest's picture buffers: 16 x 16 macroblocks in column order (column 0 top to bottom, then
// column 1, ...), either RGBA (1024 bytes each, alpha 0x80) or YCbCr 4:2:0 (384 bytes each: 256 Y,
// 64 Cb, 64 Cr). Both writers stop at the guest's capacity in macroblocks (0: no limit) and at the
// first macroblock that would leave the memory its buffer starts in.
#pragma once

#include <cstdint>

class PS2Runtime;
struct R5900Context;

namespace ps2_stubs {

enum class MpegPictureFormat : uint8_t { RGBA32 = 0, RAW8 = 1 };

// sceMpegGetPicture and sceMpegGetPictureRAW8: a0 the sceMpeg record, a1 the picture buffer, a2 its
// capacity in macroblocks. Delivers the next decoded picture once it is due, or none, or makes the
// calling guest thread wait (for the picture's vsync, for more pictures, or for the game's no-data
// callback) and decides again when it resumes. Leaves 0 in $v0 unless a wait ended with a negative
// result (-425 from sceMpegDelete).
void getPicture(uint8_t* rdram, R5900Context* context, PS2Runtime* runtime, MpegPictureFormat format);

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
