// Macroblock reordering of decoded pictures into the guest's buffers, with BT.601 studio-range
// YCbCr for the RAW8 form in the integer arithmetic the game's library expects.
#include "stubs/ps2_mpeg_picture.h"

#include <algorithm>
#include <cstring>

#include <emmintrin.h>

#include "stubs/ps2_stub_convention.h"

namespace ps2_stubs {

namespace {

// Host location of macroblock i, or null when the capacity refuses it or it would run past the end of
// the memory the buffer starts in (main memory's mirrors would otherwise wrap it to address 0).
uint8_t* macroblockTarget(uint8_t* rdram, uint32_t address, uint32_t capacity, uint32_t index, uint32_t bytes) {
    // A capacity of 300 accepts indices 0 to 299; 0 skips the test, which also keeps the
    // subtraction from wrapping.
    if (capacity != 0 && index > capacity - 1) return nullptr;
    // Computed in 64 bits because 4194304 macroblocks of 1024 bytes would wrap to 0 in 32 bits and
    // pass the range test.
    const uint64_t end = (uint64_t{index} + 1) * bytes;
    if (end > guestContiguousBytes(address)) return nullptr;
    uint8_t* base = getMemPtr(rdram, address);
    return base ? base + (end - bytes) : nullptr;
}

}  // namespace

uint32_t writeMpegRgba32Macroblocks(uint8_t* rdram, uint32_t address, uint32_t capacity, int32_t width, int32_t height,
                                    const uint8_t* rgba) {
    if (!rdram || address == 0 || width <= 0 || height <= 0) return 0;
    // Partial macroblocks count as whole ones: a 330 x 240 picture takes 21 columns and 15 rows.
    const uint32_t columns = (static_cast<uint32_t>(width) + 15) / 16;
    const uint32_t rows = (static_cast<uint32_t>(height) + 15) / 16;
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    uint32_t index = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        const int32_t x0 = static_cast<int32_t>(column * 16);
        // Picture pixels per line in this column. At width 330 the last column starts at 320 and
        // has 10; a null picture has 0, so everything becomes fill.
        const int32_t inside = rgba ? std::min<int32_t>(16, width - x0) : 0;
        // `index` runs on across columns, so with 15 rows the top of column 1 is macroblock 15.
        for (uint32_t row = 0; row < rows; ++row, ++index) {
            uint8_t* out = macroblockTarget(rdram, address, capacity, index, kMpegRgba32MacroblockBytes);
            // Later macroblocks lie further on and would be refused too, so the index reached is
            // the number written.
            if (!out) return index;
            for (uint32_t line = 0; line < 16; ++line, out += 64) {
                const int32_t y = static_cast<int32_t>(row * 16 + line);
                int32_t copied = 0;
                if (y < height && inside > 0) {
                    const uint8_t* in = rgba + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x0) * 4;
                    if (inside == 16) {
                        // Four pixels a step: the colour kept, alpha replaced by 0x80.
                        const __m128i colour = _mm_set1_epi32(0x00FFFFFF);
                        const __m128i alpha = _mm_set1_epi32(static_cast<int>(0x80000000u));
                        for (int32_t q = 0; q < 4; ++q) {
                            // Unaligned loads and stores, so neither the source nor the guest
                            // buffer needs 16-byte alignment.
                            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in) + q);
                            _mm_storeu_si128(reinterpret_cast<__m128i*>(out) + q,
                                             _mm_or_si128(_mm_and_si128(v, colour), alpha));
                        }
                    } else {
                        // Copies only the pixels inside the picture; a full 16 would read into the
                        // next row, or past the buffer on the last one.
                        std::memcpy(out, in, static_cast<std::size_t>(inside) * 4);
                        for (int32_t px = 0; px < inside; ++px) out[px * 4 + 3] = 0x80;
                    }
                    copied = inside;
                }
                // Fills the rest of the line, or all of it below the picture, so each macroblock
                // keeps its full 1024 bytes.
                for (int32_t px = copied; px < 16; ++px) {
                    out[px * 4 + 0] = out[px * 4 + 1] = out[px * 4 + 2] = 0;
                    out[px * 4 + 3] = 0x80;
                }
            }
        }
    }
    return index;
}

uint32_t writeMpegRaw8Macroblocks(uint8_t* rdram, uint32_t address, uint32_t capacity, int32_t width, int32_t height,
                                  const uint8_t* rgba) {
    if (!rdram || address == 0 || width <= 0 || height <= 0) return 0;
    const uint32_t columns = (static_cast<uint32_t>(width) + 15) / 16;
    const uint32_t rows = (static_cast<uint32_t>(height) + 15) / 16;
    // Null stands for a position right of or below the picture, or for no picture at all. Callers
    // pass coordinates that are never negative.
    const auto pixel = [&](int32_t x, int32_t y) -> const uint8_t* {
        if (!rgba || x >= width || y >= height) return nullptr;
        return rgba + (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 4;
    };
    uint32_t index = 0;
    for (uint32_t column = 0; column < columns; ++column) {
        for (uint32_t row = 0; row < rows; ++row, ++index) {
            uint8_t* out = macroblockTarget(rdram, address, capacity, index, kMpegRaw8MacroblockBytes);
            if (!out) return index;
            const int32_t x0 = static_cast<int32_t>(column * 16);
            const int32_t y0 = static_cast<int32_t>(row * 16);
            for (int32_t y = 0; y < 16; ++y) {
                for (int32_t x = 0; x < 16; ++x) {
                    const uint8_t* p = pixel(x0 + x, y0 + y);
                    // The weights sum to 220, so white gives (220 * 255 + 128) >> 8 = 219, plus 16
                    // is 235, and black gives 16. The result always fits a byte.
                    out[y * 16 + x] =
                        p ? static_cast<uint8_t>(((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) >> 8) + 16) : 16;
                }
            }
            // One chroma sample for each 2 x 2 pixels, 8 x 8 samples per macroblock.
            for (int32_t by = 0; by < 8; ++by) {
                for (int32_t bx = 0; bx < 8; ++bx) {
                    const int32_t x = x0 + bx * 2;
                    const int32_t y = y0 + by * 2;
                    int32_t cb = 128;
                    int32_t cr = 128;
                    // Blocks wholly right of the picture keep the neutral 128. Those wholly below
                    // it sum to 0 and come out at 128 as well.
                    if (rgba && x < width) {
                        int32_t r = 0, g = 0, b = 0;
                        for (int32_t dy = 0; dy < 2; ++dy) {
                            for (int32_t dx = 0; dx < 2; ++dx) {
                                if (const uint8_t* p = pixel(x + dx, y + dy)) {
                                    r += p[0];
                                    g += p[1];
                                    b += p[2];
                                }
                            }
                        }
                        // The divisor is 4 even at an odd edge, where the absent pixels count as
                        // black.
                        r >>= 2;
                        g >>= 2;
                        b >>= 2;
                        // The sums may be negative, and the shift then rounds down. Pure blue
                        // gives Cb (28560 + 128) >> 8 = 112, plus 128 is 240, and Cr -18 + 128 =
                        // 110.
                        cb = ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
                        cr = ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
                    }
                    // Cb follows the 256 luma bytes and Cr follows its 64 bytes, which fills the
                    // 384-byte macroblock exactly.
                    out[256 + by * 8 + bx] = static_cast<uint8_t>(cb);
                    out[320 + by * 8 + bx] = static_cast<uint8_t>(cr);
                }
            }
        }
    }
    return index;
}

}  // namespace ps2_stubs
