/*
 * Checks the palette cache of the GS local memory from load to lookup. WriteTest decides whether a
 * TEX0 needs a load, Write copies the palette from memory into the 16-bit table m_clut, and Read32
 * expands that table into the 32-bit colours of m_buff32 and the pairs of m_buff64.
 * InvalidateRange marks a loaded palette stale when its blocks are written or drawn over. The
 * tests reach into m_clut and m_buff32 directly, so they depend on how the table is laid out: a
 * 32-bit colour is split into a low half at its position and a high half 256 places further on.
 */
#include "GS/GSLocalMemory.h"
#include "GS/GSLocalMemoryFunctions.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

GIFRegTEX0 Tex0(u32 psm, u32 cbp, u32 cpsm, u32 csm, u32 csa, u32 cld) {
    GIFRegTEX0 t;
    t.PSM = psm;
    t.CBP = cbp;
    t.CPSM = cpsm;
    t.CSM = csm;
    t.CSA = csa;
    t.CLD = cld;
    return t;
}

TEST(GSClutRules, CldDecidesWhenAPaletteLoads) {
    struct Step {
        GIFRegTEX0 tex0;
        bool loads;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The cases use 19 for P_8 and 20 for P_4. CLD 2 and 4 work with one remembered CBP, CLD 3 and
    // 5 with another: the first of each pair loads and remembers, and the second loads only if the
    // CBP differs. CLD 1 skips a repeat, but a new format or CSA makes it load again.
    const Case cases[] = {
        {"CLD 4 twice with one CBP", {{Tex0(19, 0x100, 0, 0, 0, 4), true}, {Tex0(19, 0x100, 0, 0, 0, 4), false}}},
        {"CLD 2 then CLD 4", {{Tex0(19, 0x100, 0, 0, 0, 2), true}, {Tex0(19, 0x100, 0, 0, 0, 4), false}}},
        {"CLD 3 then CLD 5", {{Tex0(20, 0x80, 0, 0, 0, 3), true}, {Tex0(20, 0x80, 0, 0, 0, 5), false}}},
        {"not an indexed format", {{Tex0(0, 0x100, 0, 0, 0, 1), false}}},
        {"CLD 0, 6 and 7 never load", {{Tex0(19, 0x100, 0, 0, 0, 0), false}, {Tex0(19, 0x100, 0, 0, 0, 6), false},
                                        {Tex0(19, 0x100, 0, 0, 0, 7), false}}},
        {"P_4 after P_8 with the same palette fields", {{Tex0(19, 0x100, 0, 0, 0, 1), true}, {Tex0(19, 0x100, 0, 0, 0, 1), false},
                                                         {Tex0(20, 0x100, 0, 0, 0, 1), true}}},
        {"CSA change reloads", {{Tex0(19, 0x100, 0, 0, 0, 1), true}, {Tex0(19, 0x100, 0, 0, 1, 1), true}}},
    };
    for (const Case& c : cases) {
        // A fresh memory for each case, since a remembered CBP or palette from the case before
        // would change the first answer.
        GSLocalMemory mem;
        GSClut& clut = mem.m_clut;
        GIFRegTEXCLUT texclut;
        int i = 0;
        for (const Step& s : c.steps) {
            // Write runs only after a positive answer, as it is what leaves the state that the
            // next step is tested against.
            const bool loads = clut.WriteTest(s.tex0, texclut);
            EXPECT_EQ(loads, s.loads) << c.name << " step " << i++;
            if (loads)
                clut.Write(s.tex0, texclut);
        }
    }
}

// Palettes uploaded through the library's writers, loaded in each layout, against the entries read
// pixel by pixel the way the hardware lays them out.
TEST(GSClutLoads, LoadsMatchPixelReads) {
    GSLocalMemory mem;
    // Random contents matter beyond the upload: in the CSM 1 rows with 256 entries the palette
    // line runs past the 64 uploaded columns. With COU 3 it starts at column 48, so entries from
    // 16 on come from this fill.
    std::mt19937 rng(5);
    for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
        mem.vm32[i] = rng();
    GSClut& clut = mem.m_clut;
    struct Case {
        u32 psm, cpsm, csm, csa, cbp;
        u32 cbw, cou, cov;
    };
    const Case cases[] = {
        {19, 0, 0, 0, 0x200, 0, 0, 0}, {19, 0, 0, 2, 0x200, 0, 0, 0}, {19, 1, 0, 5, 0x201, 0, 0, 0},
        {19, 2, 0, 0, 0x300, 0, 0, 0}, {19, 10, 0, 7, 0x300, 0, 0, 0}, {20, 0, 0, 3, 0x400, 0, 0, 0},
        {20, 2, 0, 21, 0x400, 0, 0, 0}, {36, 10, 0, 9, 0x420, 0, 0, 0}, {19, 0, 1, 0, 0x500, 4, 3, 17},
        {27, 2, 1, 4, 0x500, 4, 2, 9},  {20, 0, 1, 15, 0x600, 2, 5, 3}, {44, 10, 1, 30, 0x600, 2, 1, 60},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " cpsm " << c.cpsm << " csm " << c.csm << " csa " << c.csa);
        // A palette written by an upload, as a game sends it.
        const bool wide = c.cpsm < 2;
        GIFRegBITBLTBUF b;
        b.DBP = c.cbp;
        b.DBW = c.csm ? c.cbw : 1;
        b.DPSM = c.cpsm;
        GIFRegTRXPOS p;
        GIFRegTRXREG r;
        r.RRW = c.csm ? 64 : 16;
        r.RRH = c.csm ? 64 : 16;
        std::vector<u8> data(r.RRW * r.RRH * (wide ? 4 : 2));
        for (auto& v : data)
            v = static_cast<u8>(rng());
        int x = 0, y = 0;
        GSLocalMemory::m_psm[c.cpsm].writeImage(mem, x, y, data.data(), static_cast<int>(data.size()), b, p, r);

        // Taken after the upload but before the load, to show which entries the load leaves alone.
        std::vector<u16> before(clut.m_clut, clut.m_clut + 1024);
        const GIFRegTEX0 tex0 = Tex0(c.psm, c.cbp, c.cpsm, c.csm, c.csa, 1);
        GIFRegTEXCLUT texclut;
        texclut.CBW = c.cbw;
        texclut.COU = c.cou;
        texclut.COV = c.cov;
        clut.Write(tex0, texclut);
        const int entries = GSLocalMemory::m_psm[c.psm].paletteSize;
        // CSA counts groups of 16 entries. Colours of 32 bits use both halves of the table, so
        // only the low four bits of CSA count: CSA 5 starts at 80. Colours of 16 bits can start in
        // the upper half: CSA 21 starts at 336.
        const u32 first = wide ? (c.csa & 15) * 16 : c.csa * 16;
        auto entryPixel = [&](int n) -> u32 {
            int px, py;
            u32 bw;
            if (c.csm) {
                // With CSM 1 the palette is one straight line of pixels: COU is its start in units
                // of 16 pixels and COV its row.
                px = static_cast<int>(c.cou) * 16 + n;
                py = static_cast<int>(c.cov);
                bw = c.cbw;
            } else if (entries == 256) {
                // Swaps bits 3 and 4 of the entry number, the order of an 8-bit palette stored as
                // 16 by 16 pixels. Entry 8 becomes 16, the pixel (0, 1), and entry 16 becomes 8,
                // the pixel (8, 0).
                const int s = (n & ~0x18) | ((n & 8) << 1) | ((n & 16) >> 1);
                px = s & 15;
                py = s >> 4;
                bw = 1;
            } else {
                // A 4-bit palette is 8 by 2 pixels and needs no swap.
                px = n & 7;
                py = n >> 3;
                bw = 1;
            }
            // A C_24 palette keeps the whole word; its top byte is no texture's business here.
            const GSPixelFormatInfo& f = GSLocalMemory::m_psm[c.cpsm == 1 ? 0 : c.cpsm];
            return (mem.*f.readPixel)(px, py, c.cbp, bw);
        };
        for (int n = 0; n < entries; n++) {
            // A CSM1 8-bit load of 32-bit colours starts at its own group and keeps lower entries.
            const bool keptBelow = wide && !c.csm && entries == 256 && n < static_cast<int>(first);
            // In the kept layout an entry's number is its position, so with CSA 5 entries 0 to 79
            // must hold their old values and entry 80 comes from pixel 80, not pixel 0.
            const u32 pos = (wide && !c.csm && entries == 256) ? static_cast<u32>(n) : first + static_cast<u32>(n);
            const u32 got = clut.m_clut[pos] | (wide ? static_cast<u32>(clut.m_clut[pos + 256]) << 16 : 0);
            const u32 want = keptBelow ? (before[pos] | static_cast<u32>(before[pos + 256]) << 16) : entryPixel(n);
            ASSERT_EQ(got, want) << "entry " << n;
        }
    }
}

TEST(GSClutStaleness, WritesAndDrawsOverThePaletteMarkIt) {
    GSLocalMemory mem;
    GSClut& clut = mem.m_clut;
    const GIFRegTEX0 tex0 = Tex0(19, 0x100, 0, 0, 0, 1);
    clut.Write(tex0, GIFRegTEXCLUT());
    clut.SetNextCLUTTEX0(tex0.U64);
    EXPECT_EQ(clut.IsInvalid(), 0);
    // 256 colours of 4 bytes fill four blocks, 0x100 to 0x103, so a range from 0x104 misses and
    // 0x102 alone hits.
    EXPECT_FALSE(clut.InvalidateRange(0x104, 0x110));
    EXPECT_TRUE(clut.InvalidateRange(0x102, 0x102));
    EXPECT_EQ(clut.IsInvalid(), 1);
    // The last argument marks a draw, which adds bit 2 to the bit 1 set by a write; the two are
    // cleared separately.
    EXPECT_TRUE(clut.InvalidateRange(0x0F0, 0x100, true));
    EXPECT_EQ(clut.IsInvalid(), 3);
    clut.ClearDrawInvalidity();
    EXPECT_EQ(clut.IsInvalid(), 1);

    // A write that wraps past the last block covers the palette at the bottom of memory too.
    const GIFRegTEX0 low = Tex0(19, 0x10, 0, 0, 0, 1);
    clut.Write(low, GIFRegTEXCLUT());
    clut.SetNextCLUTTEX0(low.U64);
    // An end below the start means the range wraps. It covers 0x3FE0 to 0x3FFF and then 0 to 0x1F,
    // which includes the palette at 0x10.
    EXPECT_TRUE(clut.InvalidateRange(0x3FE0, 0x001F));
    EXPECT_EQ(clut.IsInvalid(), 1);
    clut.Write(low, GIFRegTEXCLUT());
    // The wrapped part ends at 0x0F, one block before the palette.
    EXPECT_FALSE(clut.InvalidateRange(0x3FE0, 0x000F));
    const GIFRegTEX0 top = Tex0(19, 0x3FF0, 0, 0, 0, 1);
    clut.Write(top, GIFRegTEXCLUT());
    clut.SetNextCLUTTEX0(top.U64);
    EXPECT_TRUE(clut.InvalidateRange(0x3FE0, 0x001F));
}

TEST(GSClutRead, ExpansionWithTexaAndPairs) {
    GSLocalMemory mem;
    GSClut& clut = mem.m_clut;
    clut.m_clut[0] = 0x0000;
    clut.m_clut[1] = 0x8000;
    clut.m_clut[2] = 0x7FFF;
    GIFRegTEXA texa;
    texa.TA0 = 0x20;
    texa.TA1 = 0xA0;
    texa.AEM = 1;
    clut.Write(Tex0(20, 0, 2, 0, 0, 0), GIFRegTEXCLUT());  // nothing in memory: only the state
    // Filled in after Write, which can replace the table with what is in memory.
    clut.m_clut[0] = 0x0000;
    clut.m_clut[1] = 0x8000;
    clut.m_clut[2] = 0x7FFF;
    const GIFRegTEX0 tex0 = Tex0(20, 0, 2, 0, 0, 0);
    clut.Read32(tex0, texa);
    // With AEM set, an all-zero colour gets alpha 0. Otherwise the top bit chooses TA1 (0xA0) or
    // TA0 (0x20), and five bits of 31 widen to 0xF8 by a shift.
    EXPECT_EQ(clut.m_buff32[0], 0u);
    EXPECT_EQ(clut.m_buff32[1], 0xA0000000u);
    EXPECT_EQ(clut.m_buff32[2], 0x20F8F8F8u);
    // The index is a byte holding two 4-bit pixels: the low nibble 1 gives the low word and the
    // high nibble 2 the high word.
    EXPECT_EQ(clut.m_buff64[0x21], clut.m_buff32[1] | (static_cast<u64>(clut.m_buff32[2]) << 32));
    int amin, amax;
    clut.GetAlphaMinMax32(amin, amax);
    EXPECT_EQ(amin, 0);
    // Nothing changed: no rebuild, even when the table was touched behind its back.
    clut.m_buff32[0] = 0x12345678;
    clut.Read32(tex0, texa);
    EXPECT_EQ(clut.m_buff32[0], 0x12345678u);
    // A different TA1 rebuilds a 16-bit palette.
    texa.TA1 = 0x10;
    clut.Read32(tex0, texa);
    EXPECT_EQ(clut.m_buff32[1], 0x10000000u);
    // 32-bit 8-bit palettes with CSA 2 take groups from positions 32, 48, ..., 240, 240, 240.
    for (int i = 0; i < 256; i++) {
        // The two halves differ by 0x100, so a colour read back tells which position it came from.
        clut.m_clut[i] = static_cast<u16>(i);
        clut.m_clut[i + 256] = static_cast<u16>(0x100 + i);
    }
    clut.Write(Tex0(19, 0, 0, 0, 2, 0), GIFRegTEXCLUT());
    for (int i = 0; i < 256; i++) {
        clut.m_clut[i] = static_cast<u16>(i);
        clut.m_clut[i + 256] = static_cast<u16>(0x100 + i);
    }
    clut.Read32(Tex0(19, 0, 0, 0, 2, 0), texa);
    for (int k = 0; k < 16; k++) {
        // Group 13 reaches 240; group 14 would be at 256, in the high halves, so it is held at
        // 240.
        const u32 pos = std::min(32 + 16 * k, 240);
        EXPECT_EQ(clut.m_buff32[16 * k], pos | ((0x100 + pos) << 16)) << k;
    }
}

}  // namespace
