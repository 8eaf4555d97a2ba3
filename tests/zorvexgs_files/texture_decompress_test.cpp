// Block-compressed texture decoding: the settled points of each format as a case table, and the
// placement of a block in a larger output.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "common/TextureDecompress.h"

namespace {

using Pixel = std::array<u8, 4>;

// Decodes one block at (0, 0) with a pitch of 16 bytes, four pixels of four bytes, so the rows
// follow each other without a gap and pixel n sits in row n / 4, column n % 4. The array holds
// exactly 64 bytes; a larger pitch would make the decoder write past it.
std::array<Pixel, 16> decodeRgba(void (*decode)(u32, u32, u32, const u8*, u8*), const std::vector<u8>& block) {
    std::array<Pixel, 16> pixels{};
    decode(0, 0, 16, block.data(), reinterpret_cast<u8*>(pixels.data()));
    return pixels;
}

// A colour half: endpoints (5:6:5) and one index for every pixel.
std::vector<u8> colourHalf(u16 c0, u16 c1, u32 indices) {
    // Low byte first throughout. An index has two bits and pixel 0 takes the lowest, so an
    // argument of 2 gives index 2 to pixel 0 and index 0 to the other fifteen.
    return {static_cast<u8>(c0), static_cast<u8>(c0 >> 8), static_cast<u8>(c1), static_cast<u8>(c1 >> 8),
            static_cast<u8>(indices), static_cast<u8>(indices >> 8), static_cast<u8>(indices >> 16),
            static_cast<u8>(indices >> 24)};
}

// The order matters: BC2 and BC3 blocks hold the eight alpha bytes before the eight colour bytes.
std::vector<u8> concat(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Nothing is masked, so r and b must stay below 32 and g below 64, or bits spill into the field
// above. (29, 53, 20) packs to 0xEEB4.
constexpr u16 rgb565(u32 r, u32 g, u32 b) {
    return static_cast<u16>((r << 11) | (g << 5) | b);
}

TEST(ZvTextureDecompress, ColourCases) {
    const u16 bright = rgb565(29, 53, 20);
    const u16 dark = rgb565(0, 0, 0);
    struct Case {
        const char* name;
        void (*decode)(u32, u32, u32, const u8*, u8*);
        std::vector<u8> block;
        int pixel;
        Pixel expected;
    };
    // The low nibble comes first: 0x10 gives pixel 0 the value 0 and pixel 1 the value 1. Widening
    // multiplies by 17, so pixel 3 gets 51.
    const std::vector<u8> bc2AlphaRamp = {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE};  // nibble j = j
    const std::vector<u8> bc3Alpha255to0 = {255, 0, 0, 0, 0, 0, 0, 0};  // every pixel index 0
    // BC1 and BC2 pick their mode by comparing the packed endpoints: (bright, dark) has four
    // colours, (dark, bright) three. BC3 ignores the order. Blends truncate: index 2 of (bright,
    // dark) has red 2 * 238 / 3 = 158.67, stored as 158, and the BC3 alpha 6 * 255 / 7 = 218.57
    // becomes 218.
    const std::vector<Case> cases = {
        // 5-bit 29 -> 238, 6-bit 53 -> 214, 5-bit 20 -> 164.
        {"BC1 endpoint widening", DecompressBlockBC1, colourHalf(bright, dark, 0), 0, {238, 214, 164, 255}},
        {"BC1 four colours, index 2", DecompressBlockBC1, colourHalf(bright, dark, 2), 0, {158, 142, 109, 255}},
        {"BC1 four colours, index 3", DecompressBlockBC1, colourHalf(bright, dark, 3), 0, {79, 71, 54, 255}},
        {"BC1 three colours, index 2 is the mean", DecompressBlockBC1, colourHalf(dark, bright, 2), 0,
         {119, 107, 82, 255}},
        {"BC1 three colours, index 3 is opaque black", DecompressBlockBC1, colourHalf(dark, bright, 3), 0,
         {0, 0, 0, 255}},
        {"BC1 equal endpoints use three colours", DecompressBlockBC1, colourHalf(bright, bright, 3), 0, {0, 0, 0, 255}},
        {"BC1 pixel 15 takes bits 30 and 31", DecompressBlockBC1, colourHalf(bright, dark, 0x40000000u), 15,
         {0, 0, 0, 255}},
        {"BC2 alpha nibble 1 gives 17", DecompressBlockBC2, concat(bc2AlphaRamp, colourHalf(bright, dark, 0)), 1,
         {238, 214, 164, 17}},
        {"BC2 alpha nibble 15 gives 255", DecompressBlockBC2, concat(bc2AlphaRamp, colourHalf(bright, dark, 0)), 15,
         {238, 214, 164, 255}},
        {"BC2 with color0 <= color1 is three-colour", DecompressBlockBC2,
         concat(bc2AlphaRamp, colourHalf(dark, bright, 0xFFFFFFFFu)), 3, {0, 0, 0, 51}},
        {"BC3 with the same colour half is four-colour", DecompressBlockBC3,
         concat(bc3Alpha255to0, colourHalf(dark, bright, 0xFFFFFFFFu)), 0, {158, 142, 109, 255}},
        {"BC3 a0 > a1, index 2 truncates", DecompressBlockBC3,
         concat({255, 0, 0x02, 0, 0, 0, 0, 0}, colourHalf(dark, bright, 0)), 0, {0, 0, 0, 218}},
        {"BC3 pixel 15 takes bits 45 to 47", DecompressBlockBC3,
         concat({255, 0, 0, 0, 0, 0, 0, 0x20}, colourHalf(dark, bright, 0)), 15, {0, 0, 0, 0}},
        {"BC3 a0 <= a1, index 6 is 0", DecompressBlockBC3,
         concat({0, 255, 0x06, 0, 0, 0, 0, 0}, colourHalf(bright, dark, 0)), 0, {238, 214, 164, 0}},
        {"BC3 a0 <= a1, index 7 is 255", DecompressBlockBC3,
         concat({0, 255, 0x07, 0, 0, 0, 0, 0}, colourHalf(bright, dark, 0)), 0, {238, 214, 164, 255}},
        {"BC3 a0 <= a1, index 2", DecompressBlockBC3, concat({0, 255, 0x02, 0, 0, 0, 0, 0}, colourHalf(bright, dark, 0)),
         0, {238, 214, 164, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto pixels = decodeRgba(c.decode, c.block);
        EXPECT_EQ(pixels[c.pixel], c.expected);
    }
}

TEST(ZvTextureDecompress, SingleChannelCases) {
    // The output is one float per pixel, so a row of four again takes 16 bytes.
    auto decode4 = [](BC4Mode mode, std::vector<u8> block) {
        std::array<float, 16> out{};
        DecompressBlockBC4(0, 0, 16, mode, block.data(), reinterpret_cast<u8*>(out.data()));
        return out;
    };
    // Pixel 0 index 0, pixel 1 index 2, pixel 2 index 6, pixel 3 index 7: bits 0, 3..5, 6..8, 9..11.
    const u32 idx = (0u << 0) | (2u << 3) | (6u << 6) | (7u << 9);
    // idx is 0xF90, stored as 0x90, 0x0F and four zero bytes, so pixels 4 to 15 also use index 0.
    const std::vector<u8> indexBytes = {static_cast<u8>(idx), static_cast<u8>(idx >> 8), 0, 0, 0, 0};
    auto block = [&](u8 r0, u8 r1) {
        std::vector<u8> b = {r0, r1};
        b.insert(b.end(), indexBytes.begin(), indexBytes.end());
        return b;
    };
    auto u = decode4(BC4_UNSIGNED, block(255, 0));
    EXPECT_FLOAT_EQ(u[0], 1.0f);
    EXPECT_FLOAT_EQ(u[1], (6.0f * 1.0f + 0.0f) / 7.0f);
    // With the first endpoint not above the second, indices 6 and 7 stop being blends and become
    // the fixed ends of the range.
    u = decode4(BC4_UNSIGNED, block(0, 255));
    EXPECT_EQ(u[2], 0.0f);
    EXPECT_EQ(u[3], 1.0f);
    // The endpoints must be compared as signed: -128 is below 127, so index 6 is the fixed -1.
    // Compared as unsigned, 128 is above 127 and index 6 would be a blend.
    auto s = decode4(BC4_SIGNED, block(0x80, 0x7F));
    EXPECT_EQ(s[0], -128.0f / 127.0f);  // not clamped
    EXPECT_EQ(s[2], -1.0f);
    auto other = decode4(static_cast<BC4Mode>(7), block(200, 10));
    for (float v : other) EXPECT_EQ(v, 0.0f);

    std::vector<u8> bc5 = block(255, 0);
    const std::vector<u8> green = block(0, 255);
    bc5.insert(bc5.end(), green.begin(), green.end());
    std::array<float, 32> pairs{};
    // A pixel is a red and green pair of floats, eight bytes, hence the pitch of 32; channel c of
    // pixel n is at 2 * n + c.
    DecompressBlockBC5(0, 0, 32, BC5_UNSIGNED, bc5.data(), reinterpret_cast<u8*>(pairs.data()));
    EXPECT_EQ(pairs[0], 1.0f);   // red of pixel 0
    EXPECT_EQ(pairs[1], 0.0f);   // green of pixel 0
    EXPECT_EQ(pairs[7], 1.0f);   // green of pixel 3: index 7
}

// A block lands at its position in a larger image and touches nothing else.
TEST(ZvTextureDecompress, PlacementAndPitch) {
    // Each row ends in 8 spare bytes, which must keep the fill value too.
    constexpr u32 width = 12, height = 8, pitch = width * 4 + 8;
    std::vector<u8> image(pitch * height, 0xEE);
    // White at full alpha makes every byte of the block 255, which can't be mistaken for the 0xEE
    // fill.
    const std::vector<u8> block = colourHalf(rgb565(31, 63, 31), 0, 0);
    DecompressBlockBC1(4, 4, pitch, block.data(), image.data());
    for (u32 row = 0; row < height; row++) {
        for (u32 col = 0; col < pitch; col++) {
            // Pixel column 4 starts at byte 16, and four pixels end before byte 32.
            const bool inside = row >= 4 && row < 8 && col >= 16 && col < 32;
            EXPECT_EQ(image[row * pitch + col], inside ? 255 : 0xEE) << row << "," << col;
        }
    }
}

}  // namespace
