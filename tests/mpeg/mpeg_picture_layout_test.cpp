// The picture buffers the game reads: macroblock column order, padding past the picture's edges, the
// capacity limit and the end of guest memory, and RAW8's integer YCbCr.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "runtime/ps2_translated.h"
#include "stubs/ps2_mpeg_picture.h"

using namespace ps2_stubs;

namespace {

constexpr uint32_t kBuffer = 0x00100000;
constexpr uint8_t kUntouched = 0xEE;

// Each pixel's R is its macroblock column, G its macroblock row, B its x within the macroblock.
std::vector<uint8_t> markedPicture(int32_t width, int32_t height) {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            p[0] = static_cast<uint8_t>(x / 16);
            p[1] = static_cast<uint8_t>(y / 16);
            p[2] = static_cast<uint8_t>(x % 16);
            p[3] = 0x11;
        }
    return rgba;
}

std::vector<uint8_t> solid(int32_t width, int32_t height, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = r;
        rgba[i + 1] = g;
        rgba[i + 2] = b;
        rgba[i + 3] = 0xFF;
    }
    return rgba;
}

struct Memory {
    std::vector<uint8_t> rdram = std::vector<uint8_t>(kPs2MainMemorySize, kUntouched);
    uint8_t* at(uint32_t address) { return rdram.data() + address; }
};

}  // namespace

TEST(MpegPictureLayout, Rgba32ColumnsPadTheRightEdge) {
    Memory memory;
    const std::vector<uint8_t> picture = markedPicture(328, 20);  // 21 columns of 2 macroblocks
    EXPECT_EQ(writeMpegRgba32Macroblocks(memory.rdram.data(), kBuffer, 0, 328, 20, picture.data()), 42u);
    // Macroblock 1 is below macroblock 0; macroblock 2 starts the second column.
    const uint8_t* mb1 = memory.at(kBuffer + 1024);
    EXPECT_EQ(mb1[0], 0);
    EXPECT_EQ(mb1[1], 1);
    const uint8_t* mb2 = memory.at(kBuffer + 2 * 1024);
    EXPECT_EQ(mb2[0], 1);
    EXPECT_EQ(mb2[1], 0);
    EXPECT_EQ(mb2[5 * 4 + 2], 5);
    EXPECT_EQ(mb2[3], 0x80);  // alpha is always 0x80
    // The last column holds 8 picture pixels per row, then (0, 0, 0, 0x80); rows past the bottom too.
    const uint8_t* last = memory.at(kBuffer + 40 * 1024);
    EXPECT_EQ(last[7 * 4 + 0], 20);
    for (int px = 8; px < 16; ++px) {
        SCOPED_TRACE(px);
        EXPECT_EQ(last[px * 4 + 0], 0);
        EXPECT_EQ(last[px * 4 + 2], 0);
        EXPECT_EQ(last[px * 4 + 3], 0x80);
    }
    const uint8_t* belowBottom = memory.at(kBuffer + 41 * 1024 + 4 * 64);  // row 20
    EXPECT_EQ(belowBottom[0], 0);
    EXPECT_EQ(belowBottom[3], 0x80);
    EXPECT_EQ(*memory.at(kBuffer + 42 * 1024), kUntouched);
}

TEST(MpegPictureLayout, CapacityAndMemoryEndBoundBothFormats) {
    const std::vector<uint8_t> picture = markedPicture(320, 240);  // 300 macroblocks
    struct Case {
        const char* name;
        bool raw8;
        uint32_t address;
        uint32_t capacity;
        uint32_t expected;
    };
    const Case cases[] = {
        {"RAW8 capacity 10", true, kBuffer, 10, 10},
        {"RAW8 no limit", true, kBuffer, 0, 300},
        {"RAW8 capacity above the picture", true, kBuffer, 1000, 300},
        {"RGBA32 capacity 10", false, kBuffer, 10, 10},
        {"RGBA32 no limit", false, kBuffer, 0, 300},
        {"RGBA32 two macroblocks before memory ends", false, kPs2MainMemorySize - 2048, 0, 2},
        {"RAW8 partial macroblock before memory ends", true, kPs2MainMemorySize - 500, 0, 1},
        {"RGBA32 at the top of the address space", false, 0xFFFFFC00u, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Memory memory;
        const uint32_t bytes = c.raw8 ? kMpegRaw8MacroblockBytes : kMpegRgba32MacroblockBytes;
        const uint32_t written =
            c.raw8 ? writeMpegRaw8Macroblocks(memory.rdram.data(), c.address, c.capacity, 320, 240, picture.data())
                   : writeMpegRgba32Macroblocks(memory.rdram.data(), c.address, c.capacity, 320, 240, picture.data());
        EXPECT_EQ(written, c.expected);
        if (c.address < kPs2MainMemorySize && c.address + uint64_t{written} * bytes < kPs2MainMemorySize) {
            EXPECT_NE(*memory.at(c.address + written * bytes - 1), kUntouched);
            EXPECT_EQ(*memory.at(c.address + written * bytes), kUntouched);
        }
    }
}

TEST(MpegPictureLayout, Raw8ColumnOrderAndStudioRangeValues) {
    Memory memory;
    // 320 x 240: 20 columns of 15. Macroblock 15 is the top of the second column.
    const std::vector<uint8_t> picture = markedPicture(320, 240);
    writeMpegRaw8Macroblocks(memory.rdram.data(), kBuffer, 0, 320, 240, picture.data());
    const auto lumaOf = [](int r, int g, int b) { return static_cast<uint8_t>(((66 * r + 129 * g + 25 * b + 128) >> 8) + 16); };
    EXPECT_EQ(*memory.at(kBuffer + 1 * 384), lumaOf(0, 1, 0));
    EXPECT_EQ(*memory.at(kBuffer + 15 * 384), lumaOf(1, 0, 0));
    EXPECT_EQ(*memory.at(kBuffer + 15 * 384 + 7), lumaOf(1, 0, 7));

    struct Case {
        const char* name;
        int32_t width;
        uint8_t r, g, b;
        uint8_t y, cb, cr;  // of the top-left pixel and its 2 x 2 block
    };
    const Case cases[] = {
        {"white", 16, 255, 255, 255, 235, 128, 128},
        {"black", 16, 0, 0, 0, 16, 128, 128},
        {"red", 16, 255, 0, 0, 82, 90, 240},
        {"blue", 16, 0, 0, 255, 41, 240, 110},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> colour = solid(c.width, 16, c.r, c.g, c.b);
        ASSERT_EQ(writeMpegRaw8Macroblocks(memory.rdram.data(), kBuffer, 0, c.width, 16, colour.data()), 1u);
        EXPECT_EQ(*memory.at(kBuffer), c.y);
        EXPECT_EQ(*memory.at(kBuffer + 256), c.cb);
        EXPECT_EQ(*memory.at(kBuffer + 320), c.cr);
    }

    // A red picture 17 wide: the chroma block across the edge averages one inside column with zeros;
    // the blocks wholly beyond it are neutral, as is the luma there.
    const std::vector<uint8_t> red = solid(17, 16, 255, 0, 0);
    ASSERT_EQ(writeMpegRaw8Macroblocks(memory.rdram.data(), kBuffer, 0, 17, 16, red.data()), 2u);
    const uint8_t* second = memory.at(kBuffer + 384);
    EXPECT_EQ(second[0], 82);
    EXPECT_EQ(second[1], 16);
    EXPECT_EQ(second[256], 109);
    EXPECT_EQ(second[320], 184);
    EXPECT_EQ(second[257], 128);
    EXPECT_EQ(second[321], 128);

    // Without a picture: Y 16, Cb and Cr 128 everywhere.
    ASSERT_EQ(writeMpegRaw8Macroblocks(memory.rdram.data(), kBuffer, 0, 16, 16, nullptr), 1u);
    EXPECT_EQ(*memory.at(kBuffer + 100), 16);
    EXPECT_EQ(*memory.at(kBuffer + 300), 128);
    EXPECT_EQ(*memory.at(kBuffer + 383), 128);
}
