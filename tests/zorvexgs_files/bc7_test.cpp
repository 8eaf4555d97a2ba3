// BC7 against an outside decoder: Pillow's DDS reader decodes the same random blocks of every mode.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/TextureDecompress.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace {

// Writes the low byte first, as DDS files need, whatever the byte order of the host: 98 becomes 62
// 00 00 00 in hex.
void put32(std::string& out, u32 v) {
    for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(v >> (8 * i)));
}

// A DX10 DDS file of one row of 4x4 BC7 blocks.
std::string bc7Dds(const std::vector<u8>& blocks) {
    // A BC7 block takes 16 bytes for its 4x4 pixels. Fields are found by position alone, so the
    // order of the writes below must not change.
    const u32 count = static_cast<u32>(blocks.size() / 16);
    std::string dds = "DDS ";
    put32(dds, 124);
    put32(dds, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    put32(dds, 4);                                   // height
    put32(dds, 4 * count);                           // width
    put32(dds, static_cast<u32>(blocks.size()));     // linear size
    put32(dds, 0);
    put32(dds, 1);
    for (int i = 0; i < 11; i++) put32(dds, 0);
    put32(dds, 32);  // pixel format: a four-character code
    put32(dds, 0x4);
    // This code announces the extra header further down, which is where the real pixel format is
    // named.
    dds += "DX10";
    for (int i = 0; i < 5; i++) put32(dds, 0);
    put32(dds, 0x1000);
    for (int i = 0; i < 4; i++) put32(dds, 0);
    put32(dds, 98);  // DXGI_FORMAT_BC7_UNORM
    put32(dds, 3);   // a 2D texture
    put32(dds, 0);
    put32(dds, 1);
    put32(dds, 0);
    dds.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
    return dds;
}

TEST(ZvBC7, BlockWithoutModeIsTransparentBlack) {
    const u8 zero[16] = {};
    bc7decomp::color_rgba pixels[16];
    // Filled with a non-zero pattern, so the zeros checked below must have been written by the
    // decoder although it returns false.
    std::memset(pixels, 0x5A, sizeof pixels);
    EXPECT_FALSE(bc7decomp::unpack_bc7(zero, pixels));
    for (const auto& p : pixels) EXPECT_EQ(p.r | p.g | p.b | p.a, 0);
}

TEST(ZvBC7, EveryModeAgainstPillow) {
    zvtest::TempDir dir;
    // The fixed seed gives the same blocks on each run, so a reported block number can be looked
    // at again.
    std::mt19937 rng(7);
    constexpr int kPerMode = 400;
    std::vector<u8> blocks;
    for (int mode = 0; mode < 8; mode++) {
        for (int i = 0; i < kPerMode; i++) {
            u8 block[16];
            for (u8& b : block) b = static_cast<u8>(rng());
            // The mode is the position of the lowest set bit in the first byte. For mode 3 the
            // mask (2 << 3) - 1 = 15 clears bits 0 to 3, then bit 3 is set; the higher bits stay
            // random.
            block[0] = static_cast<u8>((block[0] & ~((2u << mode) - 1)) | (1u << mode));
            blocks.insert(blocks.end(), block, block + 16);
        }
    }
    zvtest::writeFile(dir.file("in.dds"), bc7Dds(blocks));
    const std::string command = "/usr/bin/python3 -c \"import sys; from PIL import Image; "
                                "open(sys.argv[2], 'wb').write(Image.open(sys.argv[1]).convert('RGBA').tobytes())\" '" +
                                dir.file("in.dds") + "' '" + dir.file("out.rgba") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << "Pillow (python3-pil) must decode BC7: " << command;
    const std::string reference = zvtest::readFile(dir.file("out.rgba"));
    const size_t count = blocks.size() / 16;
    // Each block yields 16 pixels of 4 bytes. The check also keeps the pointer arithmetic below
    // inside the reference data.
    ASSERT_EQ(reference.size(), count * 64);
    // All blocks lie side by side in one image, so a pixel row runs through every block, with 4
    // pixels or 16 bytes from each.
    const size_t rowBytes = count * 16;
    int mismatches = 0;
    for (size_t k = 0; k < count && mismatches < 10; k++) {
        bc7decomp::color_rgba pixels[16];
        ASSERT_TRUE(bc7decomp::unpack_bc7(&blocks[k * 16], pixels));
        for (int j = 0; j < 16; j++) {
            // Pixel 6 of block 2 is row 1, column 2 * 4 + 2 = 10, so it starts at rowBytes + 40.
            const u8* ref = reinterpret_cast<const u8*>(reference.data()) + (j / 4) * rowBytes + (k * 4 + j % 4) * 4;
            const u8 ours[4] = {pixels[j].r, pixels[j].g, pixels[j].b, pixels[j].a};
            if (std::memcmp(ours, ref, 4) != 0) {
                // Blocks were appended mode by mode, so the division gives the mode back: block
                // 850 is mode 2.
                ADD_FAILURE() << "mode " << k / kPerMode << " block " << k << " pixel " << j << ": ours "
                              << int(ours[0]) << "," << int(ours[1]) << "," << int(ours[2]) << "," << int(ours[3])
                              << " Pillow " << int(ref[0]) << "," << int(ref[1]) << "," << int(ref[2]) << ","
                              << int(ref[3]);
                mismatches++;
                // One report per block is enough; the outer loop gives up after ten bad blocks.
                break;
            }
        }
    }
}

}  // namespace
