// BDEC on hand-written macroblocks: non-intra blocks, escapes of both standards, the errors, what
// follows a macroblock (start code, bad data, more data), field DCT and resumption after a short
// input. The expected samples come from the coefficients through the inverse DCT, which its own test
// checks against the model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ipu/ps2_ipu_state.h"
#include "tests/ipu/ipu_rig.h"

namespace {

using namespace ipu_test;
using namespace ps2_ipu;

struct BitWriter {
    std::vector<uint8_t> bytes;
    uint32_t bits = 0;
    BitWriter& put(uint32_t value, uint32_t n) {
        for (uint32_t i = n; i-- > 0;) {
            if (bits % 8 == 0) bytes.push_back(0);
            if ((value >> i) & 1u) bytes.back() |= static_cast<uint8_t>(0x80u >> (bits % 8));
            ++bits;
        }
        return *this;
    }
    BitWriter& code(const char* text) {
        for (const char* c = text; *c; ++c)
            if (*c == '0' || *c == '1') put(*c == '1', 1);
        return *this;
    }
    BitWriter& align() {
        while (bits % 8) put(0, 1);
        return *this;
    }
};

constexpr uint32_t kBdec = 2u << 28;
constexpr uint32_t kMbi = 1u << 27, kDcr = 1u << 26, kDt = 1u << 25;

struct Result {
    bool busy;
    uint32_t ctrl;
    std::vector<int16_t> samples;  // 384, or empty without output
    uint32_t bp;
};

// Loads flat matrices of 16, writes the control word, runs one BDEC over the stream.
Result bdec(const std::vector<uint8_t>& stream, uint32_t ctrl, uint32_t command) {
    Rig rig;
    Ps2Ipu::State& s = rig.state();
    std::memset(s.intraMatrix, 16, 64);
    std::memset(s.nonIntraMatrix, 16, 64);
    rig.write(kCtrl, ctrl);
    rig.pushBytes(stream);
    rig.startFromIpu(0x1000, 48);
    rig.command(command);
    Result r{rig.busy(), rig.read(kCtrl), {}, s.bp};
    if (!rig.completions.empty()) {
        r.samples.resize(384);
        std::memcpy(r.samples.data(), rig.main.data() + 0x1000, 768);
    }
    return r;
}

// The six blocks' samples as the output arranges them (frame DCT).
std::vector<int16_t> arrange(int16_t (&blocks)[6][64]) {
    std::vector<int16_t> out(384);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) out[16 * y + x] = blocks[(y >= 8) * 2 + (x >= 8)][8 * (y & 7) + (x & 7)];
    for (int i = 0; i < 64; ++i) out[256 + i] = blocks[4][i], out[320 + i] = blocks[5][i];
    return out;
}

// An intra macroblock whose every block is DC only with size 0, then end of block.
BitWriter flatIntra() {
    BitWriter w;
    for (int i = 0; i < 4; ++i) w.code("100 10");
    w.code("00 10 00 10");
    return w;
}

TEST(IpuBdec, IntraDcOnlyAcrossPrecisionsAndStandards) {
    struct Case {
        const char* name;
        uint32_t ctrl;
    };
    const Case cases[] = {
        {"MPEG-2 IDP 0", 0},
        {"MPEG-2 IDP 3", 3u << 16},
        {"MPEG-1", 1u << 23},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w = flatIntra();
        w.put(0xFF, 8);
        const Result r = bdec(w.bytes, c.ctrl, kBdec | kMbi | kDcr | (1u << 16));
        ASSERT_EQ(r.samples.size(), 384u);
        for (int16_t v : r.samples) ASSERT_EQ(v, 128);
        EXPECT_EQ((r.ctrl >> 8) & 0x3Fu, 0x3Fu);
    }
}

TEST(IpuBdec, NonIntraBlocks) {
    // Pattern 0x20 (block 0 only): code 1010. With q = 2 * 8 and W = 16 the level 1 becomes
    // (3 * 16 * 16) >> 5 = 24.
    struct Case {
        const char* name;
        const char* bits;
        int16_t coefficient0;
        int16_t coefficientAt5;  // raster 5 = scan index 9... placed by the escape cases
        uint32_t ctrl;
        bool error;
    };
    const Case cases[] = {
        {"first code 11 is -1", "1010 11 10", -24, 0, 0, false},
        {"first code 10 is +1", "1010 10 10", 24, 0, 0, false},
        {"escape, run 0 level -2048", "1010 000001 000000 100000000000 10", -2047, 0, 0, false},
        {"escape level 0 is an error", "1010 000001 000000 000000000000 10", 0, 0, 0, true},
        {"escape run to 64 is an error", "1010 10 000001 111111 000000000001 10", 0, 0, 0, true},
        {"MPEG-1 escape, 8-bit level -3", "1010 000001 000000 11111101 10", -((7 * 16 * 8) >> 4) + 0, 0, 1u << 23, false},
        {"MPEG-1 escape 0x00 then 200", "1010 000001 000000 00000000 11001000 10", 0, 0, 1u << 23, false},
        {"MPEG-1 escape 0x80 then 56 is -200", "1010 000001 000000 10000000 00111000 10", 0, 0, 1u << 23, false},
        {"MPEG-1 escape 0x00 0x00 is an error", "1010 000001 000000 00000000 00000000 10", 0, 0, 1u << 23, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w;
        w.code(c.bits).put(0xFF, 8);
        const Result r = bdec(w.bytes, c.ctrl, kBdec | (8u << 16));
        if (c.error) {
            EXPECT_NE(r.ctrl & kCtrlEcd, 0u);
            EXPECT_FALSE(r.busy);
            EXPECT_TRUE(r.samples.empty()) << "no output";
            continue;
        }
        ASSERT_EQ(r.samples.size(), 384u);
        EXPECT_EQ((r.ctrl >> 8) & 0x3Fu, 0x20u);
        // The level the case's bits carry, dequantised by the formula of its standard.
        const bool mp1 = c.ctrl & (1u << 23);
        int level = 0;
        if (std::strstr(c.name, "-2048")) level = -2048;
        else if (std::strstr(c.name, "-3")) level = -3;
        else if (std::strstr(c.name, "200")) level = std::strstr(c.name, "-200") ? -200 : 200;
        else level = c.coefficient0 < 0 ? -1 : 1;
        const int q = mp1 ? 8 : 16;
        const int m = std::abs(level);
        int v = mp1 ? ((2 * m + 1) * q * 16) >> 4 : ((2 * m + 1) * q * 16) >> 5;
        if (mp1 && v != 0 && v % 2 == 0) v -= 1;
        v = std::clamp(level < 0 ? -v : v, -2048, 2047);
        int16_t blocks[6][64] = {};
        blocks[0][0] = static_cast<int16_t>(v);
        if (!mp1 && v % 2 == 0) blocks[0][63] ^= 1;  // mismatch control on an even sum
        inverseDct(blocks[0]);
        EXPECT_EQ(r.samples, arrange(blocks));
    }

    // Pattern 0 decodes no block: 768 zero bytes, CBP 0.
    BitWriter none;
    none.code("000000001").put(0xFF, 8);
    const Result r = bdec(none.bytes, 0, kBdec);
    EXPECT_EQ(r.samples, std::vector<int16_t>(384, 0));
    EXPECT_EQ((r.ctrl >> 8) & 0x3Fu, 0u);
}

TEST(IpuBdec, WhatFollowsTheMacroblock) {
    struct Case {
        const char* name;
        std::vector<uint8_t> after;
        uint32_t flags;
        bool alignedToZero;
    };
    const Case cases[] = {
        {"a start code", {0x00, 0x00, 0x01, 0xB3, 0x11, 0x22}, kCtrlScd, true},
        {"zeros then other data", {0x00, 0x00, 0x02, 0x55, 0x11, 0x22}, kCtrlEcd, true},
        {"the next macroblock's bits", {0xC5, 0x00, 0x00, 0x00, 0x00, 0x00}, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BitWriter w = flatIntra();  // 26 bits: the rest of the byte is padding
        const uint32_t end = w.bits;
        if (!c.alignedToZero) {
            w.put(0x1F, 5);  // non-zero bits right after the macroblock
        } else {
            w.align();
        }
        for (uint8_t b : c.after) w.put(b, 8);
        const Result r = bdec(w.bytes, 0, kBdec | kMbi | kDcr);
        EXPECT_FALSE(r.busy);
        EXPECT_EQ(r.ctrl & (kCtrlScd | kCtrlEcd), c.flags);
        EXPECT_EQ(r.bp, c.alignedToZero ? 32u : end) << "SCD leaves the start code unread";
    }
}

TEST(IpuBdec, FieldDctArrangement) {
    // Blocks 2 and 3 carry DC size 1 with difference +1 each: 129 and 130 against 128.
    BitWriter w;
    w.code("100 10 100 10 00 1 10 00 1 10 00 10 00 10").put(0xFF, 8);
    const Result r = bdec(w.bytes, 0, kBdec | kMbi | kDcr | kDt);
    ASSERT_EQ(r.samples.size(), 384u);
    EXPECT_EQ(r.samples[0], 128);
    EXPECT_EQ(r.samples[8], 128);
    EXPECT_EQ(r.samples[16], 129) << "row 1 holds row 0 of block 2";
    EXPECT_EQ(r.samples[24], 130) << "and of block 3";
    EXPECT_EQ(r.samples[32], 128) << "row 2 from blocks 0 and 1 again";
    EXPECT_EQ(r.samples[16 * 15 + 15], 130);
}

TEST(IpuBdec, ShortInputResumesTheMacroblock) {
    // A non-intra block: escape (run 3, level 64), then run 1 level 1, end of block. It starts at bit
    // 104 of the first quadword and ends in the second.
    BitWriter w;
    w.code("1010 000001 000011 000001000000 0110 10");
    std::vector<uint8_t> stream(48, 0xFF);
    std::fill(stream.begin(), stream.begin() + 13, 0x5A);
    std::copy(w.bytes.begin(), w.bytes.end(), stream.begin() + 13);
    auto prepare = [](Rig& rig) {
        std::memset(rig.state().nonIntraMatrix, 16, 64);
        rig.command(104u);  // BCLR: the first quadword is read from bit 104
        rig.startFromIpu(0x1000, 48);
    };
    Rig whole;
    prepare(whole);
    whole.pushBytes(stream);
    whole.command(kBdec | (4u << 16));
    ASSERT_FALSE(whole.busy());

    Rig pieces;
    prepare(pieces);
    pieces.command(kBdec | (4u << 16));
    pieces.pushBytes(std::vector<uint8_t>(stream.begin(), stream.begin() + 16));
    EXPECT_TRUE(pieces.busy()) << "the block continues in the second quadword";
    EXPECT_EQ(pieces.state().bp, 104u) << "rolled back to the macroblock's start";
    pieces.pushBytes(std::vector<uint8_t>(stream.begin() + 16, stream.end()));
    EXPECT_FALSE(pieces.busy());
    EXPECT_EQ(std::vector<uint8_t>(pieces.main.begin() + 0x1000, pieces.main.begin() + 0x1300),
              std::vector<uint8_t>(whole.main.begin() + 0x1000, whole.main.begin() + 0x1300));
    EXPECT_EQ(pieces.state().bp, whole.state().bp);
    EXPECT_EQ(pieces.read(kCtrl) & ~0xFFu, whole.read(kCtrl) & ~0xFFu);
}

TEST(IpuBdec, WaitsForTheGuestToTakeItsOutput) {
    BitWriter w = flatIntra();
    w.put(0xFF, 8);
    Rig rig;
    rig.pushBytes(w.bytes);
    rig.command(kBdec | kMbi | kDcr);
    for (int i = 0; i < 47; ++i) {
        EXPECT_TRUE(rig.busy()) << i;
        rig.readOut(1);
    }
    rig.readOut(1);
    EXPECT_FALSE(rig.busy());
}

}  // namespace
