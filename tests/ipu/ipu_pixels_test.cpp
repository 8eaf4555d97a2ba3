// The IPU's integer arithmetic against the Python model of its formulas: the inverse DCT (32-bit wrap
// included) and CSC/PACK run as commands, plus the boundary values the formulas are built around.
#include <gtest/gtest.h>

#include <cstring>

#include "ipu/ps2_ipu_state.h"
#include "tests/ipu/ipu_fixture_io.h"
#include "tests/ipu/ipu_rig.h"

namespace {

using namespace ipu_test;

TEST(IpuIdct, MatchesTheModelIncludingOverflowingBlocks) {
    {
        int16_t b[64] = {};
        // 1024 / 8 gives a flat 128, and the 100 adds a horizontal cosine of about ±17.3 at its
        // ends, hence 145 down to 111. With no vertical coefficient, all eight rows are equal.
        b[0] = 1024;
        b[1] = 100;
        ps2_ipu::inverseDct(b);
        const int16_t row[8] = {145, 143, 138, 131, 125, 118, 113, 111};
        for (int r = 0; r < 8; ++r)
            for (int c = 0; c < 8; ++c) EXPECT_EQ(b[8 * r + c], row[c]) << r << "," << c;
    }
    {
        int16_t b[64] = {};
        b[0] = -80;
        // Index 8 is the first vertical frequency and 9 the first diagonal one. The block isn't
        // symmetric, so swapping rows and columns would show. The corner at 0 is -10 + 6.9 - 4.8,
        // which rounds to -8.
        b[8] = 40;
        b[9] = -20;
        ps2_ipu::inverseDct(b);
        const int16_t expected[64] = {-8,  -7,  -6,  -4,  -2,  0,   1,   2,   -8,  -8,  -6,  -5,  -3,  -2,  -1,  0,
                                      -9,  -8,  -8,  -7,  -6,  -5,  -4,  -3,  -10, -9,  -9,  -9,  -8,  -8,  -8,  -8,
                                      -10, -11, -11, -11, -12, -12, -12, -12, -11, -12, -12, -13, -14, -15, -16, -17,
                                      -12, -12, -14, -15, -17, -18, -19, -20, -12, -13, -14, -16, -18, -20, -21, -22};
        for (int i = 0; i < 64; ++i) EXPECT_EQ(b[i], expected[i]) << i;
    }
    const std::vector<uint8_t> bytes = readFixture("idct.bin");
    ASSERT_FALSE(bytes.empty());
    Reader in{bytes};
    const uint32_t count = in.get<uint32_t>();
    for (uint32_t n = 0; n < count; ++n) {
        int16_t block[64], expected[64];
        // Each case holds 64 coefficients followed by the 64 expected results, both as 16-bit
        // values in row order.
        for (int16_t& v : block) v = in.get<int16_t>();
        for (int16_t& v : expected) v = in.get<int16_t>();
        ps2_ipu::inverseDct(block);
        for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], expected[i]) << "case " << n << " element " << i;
    }
}

TEST(IpuColour, CscAndPackMatchTheModel) {
    const std::vector<uint8_t> bytes = readFixture("csc.bin");
    ASSERT_FALSE(bytes.empty());
    Reader in{bytes};
    const uint32_t count = in.get<uint32_t>();
    for (uint32_t n = 0; n < count; ++n) {
        // The record order is fixed: command, th0, th1, input size, sixteen table entries, output
        // size, then the input and the expected bytes. The two takes must follow the output size,
        // because the reader only moves forward.
        const uint32_t cmd = in.get<uint32_t>(), th0 = in.get<uint32_t>(), th1 = in.get<uint32_t>();
        const uint32_t inputSize = in.get<uint32_t>();
        uint16_t clut[16];
        for (uint16_t& e : clut) e = in.get<uint16_t>();
        const uint32_t outputSize = in.get<uint32_t>();
        const std::vector<uint8_t> input = in.take(inputSize);
        const std::vector<uint8_t> expected = in.take(outputSize);
        SCOPED_TRACE("case " + std::to_string(n) + " command 0x" + std::to_string(cmd >> 24));
        Rig rig;
        rig.command((9u << 28) | (th1 << 16) | th0);  // SETTH
        // Command code 8 packs through a colour table, so the table has to be loaded first. Its 32
        // bytes are two quadwords, and the idle check makes sure they were consumed before the
        // real command; otherwise pixel data could be taken as table entries.
        if ((cmd >> 28) == 8) {
            std::vector<uint8_t> table(32);
            std::memcpy(table.data(), clut, 32);
            rig.command(6u << 28);  // SETVQ
            rig.pushBytes(table);
            ASSERT_FALSE(rig.busy());
        }
        rig.command(cmd);
        rig.pushBytes(input);
        // Going idle shows that the input size matched what the command wanted: a command still
        // waiting for data would stay busy.
        EXPECT_FALSE(rig.busy());
        EXPECT_EQ(rig.readOut(outputSize / 16), expected);
    }
}

// One CSC macroblock of uniform Y, Cb, Cr through the command; the first pixel's four bytes.
std::array<uint8_t, 4> cscPixel(uint8_t y, uint8_t cb, uint8_t cr, uint32_t th0 = 0, uint32_t th1 = 0) {
    Rig rig;
    rig.command((9u << 28) | (th1 << 16) | th0);
    rig.command((7u << 28) | 1u);
    // A macroblock is 384 bytes: 256 of Y, then 64 of Cb from offset 256 and 64 of Cr from offset
    // 320.
    std::vector<uint8_t> input(384, y);
    std::fill(input.begin() + 256, input.begin() + 320, cb);
    std::fill(input.begin() + 320, input.end(), cr);
    rig.pushBytes(input);
    // 256 pixels of four bytes are 1024 bytes, or 64 quadwords. The input is uniform, so the first
    // pixel stands for the rest.
    const std::vector<uint8_t> out = rig.readOut(64);
    return {out[0], out[1], out[2], out[3]};
}

TEST(IpuColour, BoundaryPixels) {
    using P = std::array<uint8_t, 4>;
    EXPECT_EQ(cscPixel(16, 128, 128), (P{0, 0, 0, 0x80})) << "black";
    EXPECT_EQ(cscPixel(235, 128, 128), (P{255, 255, 255, 0x80})) << "white";
    EXPECT_EQ(cscPixel(0, 128, 128), (P{0, 0, 0, 0x80})) << "Y below 16";
    EXPECT_EQ(cscPixel(235, 128, 255)[0], 255) << "R clamped";
    // Red, green and blue are all 0 here, below the threshold of 1, so alpha is cleared as well. Y
    // 17 in the next check gives about 1.16, which becomes 1 and no longer counts as below.
    EXPECT_EQ(cscPixel(16, 128, 128, 1), (P{0, 0, 0, 0})) << "th0 1 clears black";
    EXPECT_EQ(cscPixel(17, 128, 128, 1)[3], 0x80) << "not below th0";
    // No channel exceeds 255, so 256 catches even white. With th0 at 0 the clearing threshold
    // can't match first.
    EXPECT_EQ(cscPixel(235, 128, 128, 0, 256)[3], 0x40) << "th1 256 catches every pixel";
}

TEST(IpuColour, ShortInputResumesAtTheMacroblockThatRanShort) {
    Rig rig;
    rig.command((7u << 28) | 3u);
    std::vector<uint8_t> input(384 * 3);
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 7);
    const std::vector<uint8_t> first(input.begin(), input.begin() + 960);  // 2.5 macroblocks
    rig.pushBytes(first);
    EXPECT_TRUE(rig.busy());
    // Only the two complete macroblocks have produced output, 1024 bytes each. The half of the
    // third waits in the input and yields nothing until the rest arrives.
    EXPECT_EQ(rig.state().outputLeft(), 2048u);
    rig.pushBytes(std::vector<uint8_t>(input.begin() + 960, input.end()));
    EXPECT_FALSE(rig.busy());
    const std::vector<uint8_t> resumed = rig.readOut(192);

    // The reference is the same input given to a fresh rig in one go, so a difference can only
    // come from the interruption.
    Rig whole;
    whole.command((7u << 28) | 3u);
    whole.pushBytes(input);
    EXPECT_EQ(resumed, whole.readOut(192));
}

// CSC input taken from toIPU: whole transfers, a transfer that ends inside a macroblock and is
// followed by the rest, a chain of odd-sized blocks, and a transfer running past the end of memory
// (its quadwords there read as zeros) all give what the same bytes give through the FIFO.
TEST(IpuColour, InputFromToIpuMatchesTheFifo) {
    std::vector<uint8_t> input(384 * 3);
    // i * 13 alone would repeat every 256 bytes. The shifted term adds 2 over that distance, so
    // data fetched from the wrong quadword shows up in the output.
    for (std::size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
    auto throughFifo = [](const std::vector<uint8_t>& bytes) {
        Rig rig;
        rig.command((7u << 28) | 3u);
        rig.pushBytes(bytes);
        EXPECT_FALSE(rig.busy());
        return rig.readOut(192);
    };
    const std::vector<uint8_t> expected = throughFifo(input);
    constexpr uint32_t kBase = 0x4000u;

    struct Case {
        const char* name;
        std::vector<uint32_t> transfers;  // quadwords per normal transfer; empty: the chain
    };
    // Each list adds up to 72 quadwords, the 1152 bytes of three macroblocks. 30 quadwords are 480
    // bytes, so that transfer ends a quarter into the second macroblock.
    const Case cases[] = {{"one transfer", {72}}, {"short then the rest", {30, 42}}, {"one quadword, then the rest", {1, 71}},
                          {"chain", {}}};
    for (const Case& c : cases) {
        Rig rig;
        rig.putBytes(kBase, input);
        rig.command((7u << 28) | 3u);
        if (c.transfers.empty()) {
            const uint32_t sizes[] = {5, 1, 30, 36};
            uint32_t tag = 0x20000u, at = 0;
            for (std::size_t k = 0; k < std::size(sizes); ++k) {
                const bool last = k + 1 == std::size(sizes);
                // Id 1 means the data follows the tag and the next tag follows the data; id 7 does
                // the same but ends the chain. The four sizes also add up to 72.
                rig.putTag(tag, last ? 7u : 1u, sizes[k]);
                std::memcpy(rig.main.data() + tag + 16, input.data() + 16 * at, 16 * sizes[k]);
                // The step covers the 16-byte tag and its data: the first block of 5 quadwords
                // puts the next tag at 0x20060.
                tag += 16 * (sizes[k] + 1);
                at += sizes[k];
            }
            rig.startToIpuChain(0x20000u);
        } else {
            uint32_t at = 0;
            for (uint32_t n : c.transfers) {
                // The command must still be waiting before each transfer; had it finished early,
                // the remaining data would go unused.
                EXPECT_TRUE(rig.busy()) << c.name;
                rig.startToIpu(kBase + 16 * at, n);
                at += n;
            }
        }
        EXPECT_FALSE(rig.busy()) << c.name;
        EXPECT_EQ(rig.readOut(192), expected) << c.name;
    }

    Rig small(0x10000u);
    // The transfer starts at 0xFC00, so 64 of its 72 quadwords are in memory and the last 8 lie
    // beyond it. Those 128 bytes are the Cb and Cr of the third macroblock, which is why the
    // comparison input is zeroed from byte 1024.
    const uint32_t start = 0x10000u - 64u * 16u;
    std::memcpy(small.main.data() + start, input.data(), 64u * 16u);
    small.command((7u << 28) | 3u);
    small.startToIpu(start, 72);
    EXPECT_FALSE(small.busy());
    std::vector<uint8_t> clipped = input;
    std::fill(clipped.begin() + 64 * 16, clipped.end(), 0);
    EXPECT_EQ(small.readOut(192), throughFifo(clipped)) << "past the end of memory";
}

TEST(IpuColour, Rgb16AndDither) {
    Rig rig;
    Ps2Ipu::State& s = rig.state();
    uint8_t rgba[1024] = {};
    auto set = [&](int r, int c, uint8_t red, uint8_t alpha) {
        rgba[4 * (16 * r + c)] = red;
        rgba[4 * (16 * r + c) + 3] = alpha;
    };
    for (int i = 0; i < 256; ++i) rgba[4 * i + 3] = 0x80;
    std::memset(rgba, 0xFF, 3);
    set(0, 1, 255, 0x40);
    // The helper writes only red and alpha, so green and blue are filled in here to make the
    // second pixel white.
    rgba[4 * 1 + 1] = rgba[4 * 1 + 2] = 255;
    set(0, 0, 255, 0x80);
    uint8_t out[512];
    s.packToRgb16(rgba, false, out);
    // Red, green and blue take five bits each and alpha sets bit 15: 0x80 gives 0xFFFF, while 0x40
    // leaves the bit clear and gives 0x7FFF.
    EXPECT_EQ(out[0] | out[1] << 8, 0xFFFF);
    EXPECT_EQ(out[2] | out[3] << 8, 0x7FFF);
    set(0, 0, 3, 0x80);
    set(1, 2, 3, 0x80);
    set(1, 3, 5, 0x80);
    s.packToRgb16(rgba, true, out);
    EXPECT_EQ(out[0] & 0x1F, 0) << "3 - 4 clamps to 0";
    // Output pixels are two bytes, so a row is 32 bytes and column 2 of row 1 starts at 32 + 4.
    // Red is in the low five bits.
    EXPECT_EQ(out[32 + 4] & 0x1F, 0) << "(3 + 3) >> 3";
    set(1, 2, 5, 0x80);
    s.packToRgb16(rgba, true, out);
    EXPECT_EQ(out[32 + 4] & 0x1F, 1) << "(5 + 3) >> 3";
}

}  // namespace
