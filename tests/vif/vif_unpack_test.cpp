// UNPACK against a plain reference written here from the console's rules, over every format, write
// cycle, addition mode and mask; then the values the rules fix exactly.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_vif.h"

namespace {

// One quadword at a time, one lane at a time: no shortcuts.
uint32_t referenceUnpack(VIFRegisters& regs, std::vector<uint8_t>& memory, uint32_t code, const std::vector<uint8_t>& data) {
    // Returns the number of bytes the code takes from the data, even when the data is too short.
    // Of the registers only row can change, and only in mode 2.
    const uint32_t vl = (code >> 24) & 3, vn = (code >> 26) & 3;
    const bool masked = (code >> 28) & 1, usn = (code >> 14) & 1, flg = (code >> 15) & 1;
    uint32_t num = (code >> 16) & 0xFF;
    if (num == 0) num = 256;
    uint32_t cl = regs.cycle & 0xFF, wl = (regs.cycle >> 8) & 0xFF;
    // A WL of 0 counts as 1, which also keeps the divisions by wl below defined: CL 5 WL 0 runs as
    // CL 5 WL 1, and CL 0 WL 0 as CL 1 WL 1.
    if (wl == 0) {
        wl = 1;
        if (cl == 0) cl = 1;
    }
    const uint32_t n = vn + 1;
    const uint32_t componentBytes = vl == 0 ? 4 : vl == 1 ? 2 : vl == 2 ? 1 : 2;
    // V4-5 packs four lanes into 2 bytes. The other vl 3 shapes have no lane format but still take
    // n * 2 bytes an element.
    const uint32_t elementBytes = (vl == 3 && vn == 3) ? 2 : n * componentBytes;
    uint32_t elements = num;
    // In a filling write the first cl quadwords of each wl take data. CL 2 WL 4 with NUM 7 gives 2
    // * 1 + min(2, 3) = 4 elements.
    if (cl < wl) elements = cl * (num / wl) + std::min(cl, num % wl);
    const uint32_t bytes = (elementBytes * elements + 3) / 4 * 4;
    // Returning before the first write means short data never leaves a half-done unpack.
    if (data.size() < bytes) return bytes;

    const uint32_t qwords = static_cast<uint32_t>(memory.size() / 16);
    // The low half still holds the USN and FLG bits, 0x4000 and 0x8000. Both are multiples of the
    // 256 and 1024 quadwords used here, so the remainder drops them.
    uint32_t start = (code & 0xFFFF) % qwords;
    if (flg) start = (start + regs.tops % qwords) % qwords;
    uint32_t next = 0;
    for (uint32_t j = 0; j < num; ++j) {
        const uint32_t p = j % wl, block = j / wl;
        uint32_t address;
        bool takes = true;
        if (cl < wl) {
            address = (start + j) % qwords;
            takes = p < cl;
        } else {
            // A skipping write advances cl quadwords per cycle and writes the first wl of them.
            // With CL 4 WL 2, j = 2 has p 0 and block 1 and lands at start + 4.
            address = (start + p + cl * block) % qwords;
        }
        uint32_t lanes[4];
        std::memcpy(lanes, &memory[address * 16], 16);
        const uint32_t before[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
        // Starting from the old memory contents lets a lane the element does not supply, such as w
        // of a V3, pass them through; the addition modes then add the row to them.
        uint32_t value[4] = {lanes[0], lanes[1], lanes[2], lanes[3]};
        const bool element = takes && next < elements;
        const uint8_t* e = element ? &data[next * elementBytes] : nullptr;
        // The data index advances apart from j, since the filled quadwords of a cycle use no data.
        if (element) ++next;
        const bool invalid = vl == 3 && vn != 3;
        if (element && !invalid) {
            auto comp = [&](uint32_t i) -> uint32_t {
                if (vl == 0) {
                    uint32_t v;
                    std::memcpy(&v, e + 4 * i, 4);
                    return v;
                }
                if (vl == 1) {
                    const uint32_t v = e[2 * i] | (e[2 * i + 1] << 8);
                    return usn ? v : (v & 0x8000 ? v | 0xFFFF0000u : v);
                }
                const uint32_t v = e[i];
                return usn ? v : (v & 0x80 ? v | 0xFFFFFF00u : v);
            };
            if (vl == 3) {
                const uint32_t v = e[0] | (e[1] << 8);
                value[0] = v & 31;
                value[1] = (v >> 5) & 31;
                value[2] = (v >> 10) & 31;
                value[3] = v >> 15;
            } else if (n == 1) {
                value[0] = value[1] = value[2] = value[3] = comp(0);
            } else if (n == 2) {
                value[0] = value[2] = comp(0);
                value[1] = value[3] = comp(1);
            } else {
                for (uint32_t k = 0; k < n; ++k) value[k] = comp(k);
            }
        }
        const uint32_t mode = regs.mode & 3;
        auto withMode = [&](uint32_t k) {
            if (mode == 1) return value[k] + regs.row[k];
            // Mode 2 stores the sum back, so the next quadword adds to it: row 10 with data 1 and
            // 1 gives 11, then 12. Calling this for a lane the mask fills from elsewhere would
            // disturb the row.
            if (mode == 2) return regs.row[k] = value[k] + regs.row[k];
            return value[k];
        };
        const uint32_t r = std::min(p, 3u);
        for (uint32_t k = 0; k < 4; ++k) {
            // Two bits per lane: 0 data, 1 row, 2 column, 3 keep. The byte 0xE4 gives x data, y
            // the row, z the column and w its old value.
            const uint32_t sel = masked ? (regs.mask >> (r * 8 + k * 2)) & 3 : 0;
            if (sel == 1) {
                lanes[k] = regs.row[k];
            } else if (sel == 2) {
                // The column goes by write position, not by lane, so the lanes that select it in
                // one quadword get the same value.
                lanes[k] = regs.col[r];
            } else if (sel == 3) {
                lanes[k] = before[k];
            } else if (!element) {
                // Testing this before withMode makes a filled quadword take the row as it is,
                // without accumulating into it.
                lanes[k] = regs.row[k];
            } else if (!masked && vl == 3 && vn == 3) {
                // Unmasked V4-5 skips the addition modes; under a mask, a lane with select 0 goes
                // through withMode.
                lanes[k] = value[k];
            } else if (!masked && invalid) {
                lanes[k] = before[k];
            } else {
                lanes[k] = withMode(k);
            }
        }
        // An unmasked element without a lane format goes in as raw bytes, 2, 4 or 6 of them, and
        // the rest of the quadword stays. In modes 1 and 2 the whole quadword keeps its old
        // contents.
        if (!masked && element && invalid && (mode == 0 || mode == 3)) std::memcpy(lanes, e, elementBytes);
        std::memcpy(&memory[address * 16], lanes, 16);
    }
    return bytes;
}

uint32_t unpackCode(uint32_t vn, uint32_t vl, bool masked, uint32_t num, uint32_t imm) {
    // V2-16 unsigned with NUM 1 comes out as 0x65014000. A num of 256 is cut to 0, which means the
    // same.
    return (0x60u | (masked ? 0x10u : 0u) | (vn << 2) | vl) << 24 | (num & 0xFF) << 16 | imm;
}

struct Cycle {
    uint32_t cl, wl;
};

TEST(VifUnpack, EveryShapeMatchesTheReference) {
    std::mt19937 rng(1234);
    // Equal, skipping and filling cycles, then a CL of 0 and the two WL 0 forms.
    const Cycle cycles[] = {{1, 1}, {4, 4}, {4, 1}, {3, 2}, {8, 3}, {2, 4}, {1, 3}, {0, 2}, {0, 0}, {5, 0}};
    const uint32_t nums[] = {1, 7, 0};
    // Each byte of the second mask holds the four choices in a different order, so a mix-up of
    // write positions shows.
    const uint32_t masks[] = {0xE4E4E4E4u, 0x1B6C93D2u};
    const uint32_t flags[] = {0x0000u, 0x4000u, 0xC000u};
    // The count also picks the memory, mask, TOPS and start address, which varies them without
    // more loops. Adding a value to a list above shifts those choices for later combinations.
    uint32_t checked = 0;
    for (uint32_t vl = 0; vl < 4; ++vl)
        for (uint32_t vn = 0; vn < 4; ++vn)
            for (bool masked : {false, true})
                for (uint32_t mode = 0; mode < 4; ++mode)
                    for (const Cycle& cycle : cycles)
                        for (uint32_t num : nums)
                            for (uint32_t flag : flags) {
                                const bool vu1 = (checked & 1) != 0;
                                const uint32_t memoryBytes = vu1 ? 0x4000 : 0x1000;
                                VIFRegisters regs;
                                regs.cycle = cycle.cl | (cycle.wl << 8);
                                regs.mode = mode;
                                regs.mask = masks[checked % 2];
                                // These values lie past the 256 quadwords of the smaller memory,
                                // where 0x3F0 becomes 240, so TOPS has to wrap too.
                                regs.tops = 0x3F0 + (checked % 7);
                                for (uint32_t k = 0; k < 4; ++k) {
                                    regs.row[k] = rng();
                                    regs.col[k] = rng();
                                }
                                // Near the end, so that the write cycle wraps around the memory.
                                const uint32_t imm = (memoryBytes / 16 - 5 - (checked % 3)) | flag;
                                const uint32_t code = unpackCode(vn, vl, masked, num, imm);
                                // The largest case, 256 V4-32 quadwords, needs 4096 bytes, so the
                                // short-data return is not taken here.
                                std::vector<uint8_t> data(4096 + 16);
                                for (auto& b : data) b = static_cast<uint8_t>(rng());
                                std::vector<uint8_t> expected(memoryBytes);
                                for (auto& b : expected) b = static_cast<uint8_t>(rng());
                                // Both sides start from the same random bytes and are compared
                                // whole, so a write to a wrong quadword shows as well as a missing
                                // one.
                                std::vector<uint8_t> actual = expected;
                                VIFRegisters expectedRegs = regs;
                                VIFRegisters actualRegs = regs;
                                const uint32_t want = referenceUnpack(expectedRegs, expected, code, data);
                                const uint32_t got =
                                    PS2Memory::unpackToVu(actualRegs, actual.data(), memoryBytes, vu1, code, data.data(),
                                                          static_cast<uint32_t>(data.size()));
                                SCOPED_TRACE("vn=" + std::to_string(vn) + " vl=" + std::to_string(vl) +
                                             " m=" + std::to_string(masked) + " mode=" + std::to_string(mode) +
                                             " cl=" + std::to_string(cycle.cl) + " wl=" + std::to_string(cycle.wl) +
                                             " num=" + std::to_string(num) + " flags=" + std::to_string(flag));
                                ASSERT_EQ(got, want);
                                // Comparing inside ASSERT_TRUE keeps the contents of both vectors
                                // out of the failure message.
                                ASSERT_TRUE(expected == actual);
                                ASSERT_EQ(0, std::memcmp(expectedRegs.row, actualRegs.row, 16));
                                ++checked;
                            }
    EXPECT_GT(checked, 0u);
}

// A case lists just the quadwords to look at; with no quads, only the byte count is compared.
struct Exact {
    const char* name;
    uint32_t code;
    // WL sits in the second byte and CL in the first, so 0x0204 is CL 4 WL 2.
    uint32_t cycle;
    uint32_t mode;
    std::vector<uint8_t> data;
    uint32_t bytes;                              // consumed
    std::vector<std::array<uint32_t, 5>> quads;  // {address, x, y, z, w} after the unpack
};

TEST(VifUnpack, ValuesTheRulesFix) {
    const std::vector<uint8_t> v2_16 = {0xFF, 0xFF, 0x01, 0x00};
    const Exact cases[] = {
        {"V2-16 signed", unpackCode(1, 1, false, 1, 0), 0x0101, 0, v2_16, 4, {{0, 0xFFFFFFFFu, 1, 0xFFFFFFFFu, 1}}},
        {"V2-16 unsigned", unpackCode(1, 1, false, 1, 0x4000), 0x0101, 0, v2_16, 4, {{0, 65535, 1, 65535, 1}}},
        {"V4-5 all ones", unpackCode(3, 3, false, 1, 2), 0x0101, 3, {0xFF, 0xFF, 0, 0}, 4, {{2, 31, 31, 31, 1}}},
        {"S-8 three", unpackCode(0, 2, false, 3, 0), 0x0101, 0, {1, 2, 0x80, 0}, 4,
         {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}, {2, 0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u, 0xFFFFFF80u}}},
        {"V3-8 rounds to words", unpackCode(2, 2, false, 3, 0), 0x0101, 0, std::vector<uint8_t>(12, 1), 12, {}},
        {"wrap at the end of VU1", unpackCode(0, 0, false, 2, 0x3FF), 0x0101, 0, {7, 0, 0, 0, 9, 0, 0, 0}, 8,
         {{0x3FF, 7, 7, 7, 7}, {0, 9, 9, 9, 9}}},
        {"skipping write CL 4 WL 2", unpackCode(0, 0, false, 4, 0), 0x0204, 0, {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0},
         16, {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}, {4, 3, 3, 3, 3}, {5, 4, 4, 4, 4}}},
        {"filling write CL 2 WL 4", unpackCode(0, 0, false, 8, 0), 0x0402, 0,
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, 16,
         {{0, 1, 1, 1, 1}, {1, 2, 2, 2, 2}, {2, 10, 11, 12, 13}, {3, 10, 11, 12, 13}, {4, 3, 3, 3, 3}, {7, 10, 11, 12, 13}}},
        {"CL 0 WL 2 reads nothing", unpackCode(3, 0, false, 2, 0), 0x0200, 0, {}, 0,
         {{0, 10, 11, 12, 13}, {1, 10, 11, 12, 13}}},
        {"difference mode accumulates", unpackCode(3, 0, false, 2, 0), 0x0101, 2,
         {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 4, 0, 0, 0}, 32,
         {{0, 11, 13, 15, 17}, {1, 12, 15, 18, 21}}},
    };
    for (const Exact& c : cases) {
        SCOPED_TRACE(c.name);
        VIFRegisters regs;
        regs.cycle = c.cycle;
        regs.mode = c.mode;
        // Four different row values show which lane a filled value came from. In the difference
        // case y goes 11 + 2 = 13, then 13 + 2 = 15.
        for (uint32_t k = 0; k < 4; ++k) regs.row[k] = 10 + k;
        std::vector<uint8_t> memory(0x4000, 0);
        EXPECT_EQ(PS2Memory::unpackToVu(regs, memory.data(), 0x4000, true, c.code, c.data.data(),
                                        static_cast<uint32_t>(c.data.size())),
                  c.bytes);
        for (const auto& q : c.quads) {
            uint32_t lanes[4];
            std::memcpy(lanes, &memory[q[0] * 16], 16);
            EXPECT_EQ(lanes[0], q[1]) << "qword " << q[0];
            EXPECT_EQ(lanes[1], q[2]) << "qword " << q[0];
            EXPECT_EQ(lanes[2], q[3]) << "qword " << q[0];
            EXPECT_EQ(lanes[3], q[4]) << "qword " << q[0];
        }
    }
}

TEST(VifUnpack, ShortDataOrMaskedOutWritesNothingButCountsTheBytes) {
    std::vector<uint8_t> memory(0x4000, 0x5A);
    const std::vector<uint8_t> before = memory;
    const std::vector<uint8_t> data(4096, 0x11);
    VIFRegisters regs;
    regs.cycle = 0x0101;
    // NUM 0 is 256 V4-32 quadwords: 4096 bytes, one short of them writes nothing.
    EXPECT_EQ(PS2Memory::unpackToVu(regs, memory.data(), 0x4000, true, unpackCode(3, 0, false, 0, 0), data.data(), 4095),
              4096u);
    EXPECT_TRUE(memory == before);
    // The length has to be judged before either pointer is used, so null memory and null data
    // still give the byte count.
    EXPECT_EQ(PS2Memory::unpackToVu(regs, nullptr, 0x4000, true, unpackCode(3, 0, false, 0, 0), nullptr, 0), 4096u);
    // Select 3 in every lane keeps the old contents. The data is long enough this time, so the
    // mask alone prevents the writes.
    regs.mask = 0xFFFFFFFFu;
    EXPECT_EQ(PS2Memory::unpackToVu(regs, memory.data(), 0x4000, true, unpackCode(3, 0, true, 0, 0), data.data(), 4096),
              4096u);
    EXPECT_TRUE(memory == before);
    // Without the mask all 256 quadwords are written.
    PS2Memory::unpackToVu(regs, memory.data(), 0x4000, true, unpackCode(3, 0, false, 0, 0x100), data.data(), 4096);
    // Quadword 0x100 is byte 0x1000, and 256 quadwords of 16 bytes end at 0x2000.
    EXPECT_TRUE(std::all_of(memory.begin() + 0x1000, memory.begin() + 0x2000, [](uint8_t b) { return b == 0x11; }));
    EXPECT_TRUE(std::all_of(memory.begin() + 0x2000, memory.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST(VifUnpack, WatchRangeText) {
    const struct {
        const char* text;
        bool valid;
        // Both ends are inclusive and hexadecimal without a prefix; a single number is both ends
        // at once.
        uint32_t first, last;
    } cases[] = {{"100-10f", true, 0x100, 0x10F}, {"200", true, 0x200, 0x200}, {"", false, 0, 0}, {"zz", false, 0, 0},
                 {"10-", false, 0, 0}};
    for (const auto& c : cases) {
        const auto range = ps2_vif::parseVu1WatchRange(c.text);
        ASSERT_EQ(range.has_value(), c.valid) << c.text;
        if (range) {
            EXPECT_EQ(*range, std::make_pair(c.first, c.last)) << c.text;
        }
    }
}

}  // namespace
