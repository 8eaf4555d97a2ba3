// The VLC tables: every listed code decodes back to its value and length whatever bits follow it,
// each code set is prefix-free and covers exactly the code space the standard leaves to it, and the
// hand-placed entries (escape, stuffing, end of block, signs) sit where the decoder expects them.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <set>

#include "ipu/ps2_ipu_tables.h"

namespace {

using namespace ps2_ipu;

// Entry at the index a code forms when `tail` follows it.
const LutEntry& at(const Lut& table, uint32_t code, int length, uint32_t tail = 0) {
    const int spare = table.bits - length;
    const uint32_t index = (code << spare) | (spare > 0 ? (tail & ((1u << spare) - 1u)) : 0u);
    return table.entries[index];
}

TEST(IpuTables, EveryListedCodeRoundTrips) {
    const Tables& t = tables();
    struct Case {
        const char* name;
        const Lut& table;
        std::span<const VlcCode> codes;
        int firstValue;
    };
    const Case cases[] = {
        {"B.1 macroblock_address_increment", t.mba, mbaCodes(), 1},
        {"B.9 coded_block_pattern", t.cbp, cbpCodes(), 0},
        {"B.12 dct_dc_size_luminance", t.dcLuminance, dcLuminanceCodes(), 0},
        {"B.13 dct_dc_size_chrominance", t.dcChrominance, dcChrominanceCodes(), 0},
    };
    std::mt19937 random(7);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t k = 0; k < c.codes.size(); ++k) {
            for (int trial = 0; trial < 4; ++trial) {
                const LutEntry& e = at(c.table, c.codes[k].code, c.codes[k].length, random());
                EXPECT_EQ(e.value, c.firstValue + static_cast<int>(k)) << "code " << k;
                EXPECT_EQ(e.length, c.codes[k].length) << "code " << k;
            }
        }
    }

    // Motion codes carry their sign bit in the index: 0 positive, 1 negative.
    for (int k = 1; k <= 16; ++k) {
        const VlcCode c = motionCodes()[k];
        for (uint32_t sign : {0u, 1u}) {
            const LutEntry& e = at(t.motion, c.code * 2u + sign, c.length + 1, random());
            EXPECT_EQ(e.value, sign ? -k : k) << k;
            EXPECT_EQ(e.length, c.length + 1) << k;
        }
    }

    // DCT codes: run and level by their place in the list, the sign left to the decoder.
    for (const auto& [table, codes] : {std::pair{&t.dctZero, dctZeroCodes()}, std::pair{&t.dctOne, dctOneCodes()}}) {
        std::size_t next = 0;
        for (int run = 0; run < 32; ++run) {
            for (int level = 1; level <= dctLevels()[run]; ++level, ++next) {
                const VlcCode c = codes[next];
                const LutEntry& e = at(*table, c.code, c.length, random());
                EXPECT_EQ(e.run, run) << "run " << run << " level " << level;
                EXPECT_EQ(e.value, level) << "run " << run << " level " << level;
                EXPECT_EQ(e.length, c.length) << "run " << run << " level " << level;
            }
        }
        EXPECT_EQ(next, codes.size());
    }
}

// Kraft sums in units of 2^-16: a prefix-free set whose codes fill exactly the space the standard
// gives them. A mistyped code collides with another or leaves a hole, and the sum shows it.
TEST(IpuTables, CodeSetsFillTheirCodeSpace) {
    auto kraft = [](std::span<const VlcCode> codes, int extraBits) {
        uint64_t sum = 0;
        for (const VlcCode& c : codes) sum += (uint64_t{1} << 16) >> (c.length + extraBits) << extraBits;
        return sum;
    };
    // macroblock_address_increment leaves the 8-bit prefixes 0000 0000, 0000 0001 (escape and
    // stuffing, placed by hand) and 0000 0010.
    EXPECT_EQ(kraft(mbaCodes(), 0), 65536u - 3u * 256u) << "B.1";
    // coded_block_pattern: everything but nine zeros.
    EXPECT_EQ(kraft(cbpCodes(), 0), 65536u - 128u) << "B.9";
    EXPECT_EQ(kraft(dcLuminanceCodes(), 0), 65536u) << "B.12";
    EXPECT_EQ(kraft(dcChrominanceCodes(), 0), 65536u) << "B.13";
    // motion_code (both signs of a code together): all but 0000 0010 and 0000 000.
    EXPECT_EQ(kraft(motionCodes(), 0), 65536u - 256u - 512u) << "B.10";

    // DCT tables: each code with its sign, end of block and escape.
    auto dct = [](std::span<const VlcCode> codes, int eobLength) {
        uint64_t sum = (65536u >> eobLength) + (65536u >> 6);
        for (const VlcCode& c : codes) sum += 65536u >> c.length;
        return sum;
    };
    // Table zero uses everything but twelve leading zeros.
    EXPECT_EQ(dct(dctZeroCodes(), 2), 65536u - 16u) << "B.14";
    // Table one shares table zero's codes from 0000 0001 on, but leaves unused the six 12-bit and four
    // 13-bit codes whose pairs it gives shorter codes.
    EXPECT_EQ(dct(dctOneCodes(), 4), 65536u - 16u - 6u * 16u - 4u * 8u) << "B.15";
}

TEST(IpuTables, PlacedEntries) {
    const Tables& t = tables();
    struct Case {
        const char* name;
        const Lut& table;
        uint32_t index;
        LutEntry expected;
    };
    const Case cases[] = {
        {"mba escape", t.mba, 0x008, {35, 11, 0}},
        {"mba stuffing", t.mba, 0x00F, {34, 11, 0}},
        {"mba 1", t.mba, 0x400, {1, 1, 0}},
        {"mba eleven zeros", t.mba, 0x000, {0, 0, 0}},
        {"motion -16", t.motion, 0x019, {-16, 11, 0}},
        {"motion +16", t.motion, 0x018, {16, 11, 0}},
        {"motion 0", t.motion, 0x400, {0, 1, 0}},
        {"motion eleven zeros", t.motion, 0x000, {0, 0, 0}},
        {"dmvector 0", t.dmVector, 1, {0, 1, 0}},
        {"dmvector +1", t.dmVector, 2, {1, 2, 0}},
        {"dmvector -1", t.dmVector, 3, {-1, 2, 0}},
        {"I type intra", t.mbTypeI, 0x20, {0x01, 1, 0}},
        {"I type intra+quant", t.mbTypeI, 0x10, {0x11, 2, 0}},
        {"I type six zeros", t.mbTypeI, 0x00, {0, 0, 0}},
        {"P type six zeros", t.mbTypeP, 0x00, {0, 0, 0}},
        {"P type 000001", t.mbTypeP, 0x01, {0x11, 6, 0}},
        {"B type 11", t.mbTypeB, 0x30, {0x0E, 2, 0}},
        {"B type six zeros", t.mbTypeB, 0x00, {0, 0, 0}},
        {"D type 1", t.mbTypeD, 0x20, {0x01, 1, 0}},
        {"D type 01", t.mbTypeD, 0x10, {0, 0, 0}},
        {"cbp pattern 0", t.cbp, 0x001, {0, 9, 0}},
        {"cbp nine zeros", t.cbp, 0x000, {0, 0, 0}},
        {"zero: 10 is end of block", t.dctZero, 0x8123, {0, 2, 0xFF}},
        {"zero: 11 is run 0 level 1", t.dctZero, 0xC123, {1, 2, 0}},
        {"zero: escape", t.dctZero, 0x0400, {0, 6, 0xFE}},
        {"zero: sixteen zeros", t.dctZero, 0x0000, {0, 0, 0}},
        {"one: 0110 is end of block", t.dctOne, 0x6123, {0, 4, 0xFF}},
        {"one: 10 is run 0 level 1", t.dctOne, 0x8123, {1, 2, 0}},
        {"one: escape", t.dctOne, 0x07FF, {0, 6, 0xFE}},
        {"one: sixteen zeros", t.dctOne, 0x0000, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LutEntry& e = c.table.entries[c.index];
        EXPECT_EQ(e.value, c.expected.value);
        EXPECT_EQ(e.length, c.expected.length);
        EXPECT_EQ(e.run, c.expected.run);
    }
}

TEST(IpuTables, ScansAndQuantiserScale) {
    for (const uint8_t* scan : {kZigzag, kAlternate}) {
        std::set<int> seen(scan, scan + 64);
        EXPECT_EQ(seen.size(), 64u);
        EXPECT_EQ(*seen.rbegin(), 63);
    }
    // The zigzag walks anti-diagonals: row + column never decreases by more than the turn allows.
    for (int n = 1; n < 64; ++n) {
        const int a = kZigzag[n - 1], b = kZigzag[n];
        EXPECT_LE(std::abs((a / 8 + a % 8) - (b / 8 + b % 8)), 1) << n;
    }
    const Tables& t = tables();
    EXPECT_EQ(t.inverseZigzag[8], 2);
    EXPECT_EQ(t.inverseZigzag[63], 63);
    EXPECT_EQ(t.inverseZigzag[1], 1);
    for (int s = 0; s < 64; ++s) EXPECT_EQ(t.inverseZigzag[kZigzag[s]], s);
    EXPECT_TRUE(std::is_sorted(kNonLinearQuantiser, kNonLinearQuantiser + 32));
    EXPECT_EQ(kNonLinearQuantiser[31], 112);
    EXPECT_EQ(kNonLinearQuantiser[9], 10);
}

}  // namespace
