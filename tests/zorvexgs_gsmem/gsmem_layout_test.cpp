/*
 * Pins the layout of GS local memory: pixel addresses, swizzle tables, format descriptors, colour
 * packing, texel expansion and block ranges, each against fixed numbers. The last test sets it
 * against a second implementation, GSMem, on the same bytes: one writes and the other reads, so
 * address and packing must both agree. Block numbers count 256 bytes and a page is 32 blocks, or
 * 8192 bytes, which is the arithmetic behind most of the expected values.
 */
#include "gsmem_kit.h"

#include "gs/gs_mem.h"

#include <gtest/gtest.h>

using namespace gsmemtest;

namespace {

struct AddrCase {
    u32 psm;
    int x, y;
    u32 bp, bw;
    u32 addr;
};

// The result counts pixels of the format, not bytes, so 2048 for format 0 and 8192 for format 19
// are both one page. An unlisted format gives ~0u, which matches no expected address.
u32 Address(u32 psm, int x, int y, u32 bp, u32 bw) {
    switch (psm) {
        case 0: return GSLocalMemory::PixelAddress32(x, y, bp, bw);
        case 48: return GSLocalMemory::PixelAddress32Z(x, y, bp, bw);
        case 2: return GSLocalMemory::PixelAddress16(x, y, bp, bw);
        case 19: return GSLocalMemory::PixelAddress8(x, y, bp, bw);
        case 20: return GSLocalMemory::PixelAddress4(x, y, bp, bw);
        default: return ~0u;
    }
}

TEST(GSLocalMemoryLayout, AddressesOfKnownPixels) {
    const AddrCase cases[] = {
        {0, 0, 0, 0, 1, 0},       {48, 0, 0, 0, 1, 0x600}, {2, 0, 0, 0, 1, 0},   {19, 0, 0, 0, 2, 0},
        {20, 0, 0, 0, 2, 0},      {0, 8, 0, 0, 1, 64},     {0, 0, 8, 0, 1, 128}, {0, 64, 0, 0, 1, 2048},
        {0, 64, 0, 0, 2, 2048},   {0, 0, 32, 0, 2, 4096},
        // bw 3 gives a P_8 surface one page per row: row 64 starts one page (8192 bytes) on.
        {19, 0, 64, 0, 3, 8192},
    };
    // For format 0 a block is 64 words: x 8 enters block 1 at 64, y 8 enters block 2 at 128, and x
    // 64 enters the next page at 2048. With bw 2, row 32 lies two pages on, at 4096.
    for (const AddrCase& c : cases)
        EXPECT_EQ(Address(c.psm, c.x, c.y, c.bp, c.bw), c.addr) << "psm " << c.psm << " (" << c.x << "," << c.y << ")";
}

TEST(GSLocalMemoryLayout, TablesHoldTheHardwareValues) {
    const u8 row0[8] = {0, 1, 4, 5, 16, 17, 20, 21};
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ(GSTables::blockTable32[0][i], row0[i]);
        // A 32-bit page has only four rows of blocks, so row 4 of the table repeats row 0.
        EXPECT_EQ(GSTables::blockTable32[4][i], row0[i]);
    }
    const u8 b16s[8][4] = {{0, 2, 16, 18}, {1, 3, 17, 19}, {8, 10, 24, 26}, {9, 11, 25, 27},
                           {4, 6, 20, 22}, {5, 7, 21, 23}, {12, 14, 28, 30}, {13, 15, 29, 31}};
    // Only four blocks of this format fit across a page; the table is eight wide and repeats them,
    // hence x & 3.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++)
            EXPECT_EQ(GSTables::blockTable16S[y][x], b16s[y][x & 3]);
    // Offsets of the first pixel in rows 0 to 9. Row 8 begins a new block, so it jumps from 50 to
    // 128, the address the test above expects for (0, 8).
    const int col32[10] = {0, 2, 16, 18, 32, 34, 48, 50, 128, 130};
    for (int i = 0; i < 10; i++)
        EXPECT_EQ(GSTables::pixelColOffset32[i], col32[i]);
    // Each column table is a permutation of its block.
    std::vector<int> seen(512, 0);
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            seen[GSTables::columnTable4[y][x]]++;
    // 16 rows of 32 entries fill 512 nibbles, one 256-byte block. If all 512 counters are exactly
    // 1, no nibble is used twice or left out.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), 512);
    // The second half of the tables repeats the first, so a coordinate that runs past 2047 wraps
    // round to the start of the row.
    for (int x = 0; x < 2048; x++) {
        ASSERT_EQ(GSTables::_pixelRowOffset8[1][x + 2048], GSTables::_pixelRowOffset8[1][x]);
        ASSERT_EQ(GSTables::_pixelRowOffset16S[x + 2048], GSTables::_pixelRowOffset16S[x]);
    }
    // The row lists pick the second table for rows 2 to 5 of every eight.
    for (int y = 0; y < 8; y++)
        EXPECT_EQ(GSTables::pixelRowOffset4[y], (y >= 2 && y <= 5) ? GSTables::_pixelRowOffset4[1] : GSTables::_pixelRowOffset4[0]);
}

TEST(GSLocalMemoryLayout, DescriptorsOfDefinedFormats) {
    GSLocalMemory mem;
    (void)mem;
    const auto& m = GSLocalMemory::m_psm;
    EXPECT_EQ(m[1].transferBits, 24);
    // One bit per nibble a pixel covers: 24 bits are six nibbles, so the top two bits stay clear.
    EXPECT_EQ(m[1].nibbleMask, 0x3F);
    EXPECT_EQ(m[10].columnSize.x, 8);
    EXPECT_EQ(m[2].columnSize.x, 16);
    EXPECT_EQ(m[18].formatClass, 3);
    EXPECT_EQ(m[18].pageSize.y, 64);
    EXPECT_TRUE(m[18].readPixel == static_cast<GSLocalMemory::readPixel>(&GSLocalMemory::ReadPixel32));
    EXPECT_EQ(m[20].paletteSize, 16);
    EXPECT_EQ(m[36].colorBitMask, 0x0F000000u);
    // Number 3 is not a defined format, yet its entry is filled in with the writer of format 0, so
    // a lookup by a bad number still finds a function to call.
    EXPECT_EQ(m[3].formatClass, 3);
    EXPECT_EQ(m[3].writeImage, m[0].writeImage);
    // Counted in halfwords, 0xC00 is 6144 bytes. The 0x600 words that format 48 starts at are the
    // same distance, 24 blocks.
    EXPECT_EQ(m[58].depthPixelXor, 0xC00u);
    EXPECT_TRUE(m[50].writeFrameAt == &GSLocalMemory::WriteFrame16);
    EXPECT_EQ(m[18].readTexture, &Fn::ReadTextureGPU24);
    EXPECT_EQ(m[18].writeImage, m[0].writeImage);
    EXPECT_EQ(GSLocalMemory::m_readImageX, &Fn::ReadImageX);
}

TEST(GSLocalMemoryLayout, WriteFrame16PacksToFiveFiveFiveOne) {
    GSLocalMemory mem;
    // The upper five bits of each colour and the top bit of alpha are kept. 0x80F8F8F8 has just
    // those bits set and packs to 0xFFFF, 0x7F070707 has none of them and packs to 0, and red
    // lands in the lowest five bits.
    const std::pair<u32, u16> cases[] = {{0xFFFFFFFF, 0xFFFF}, {0x80F8F8F8, 0xFFFF}, {0x7F070707, 0}, {0x000000F8, 0x1F}};
    for (auto [c, h] : cases) {
        mem.WriteFrame16(100, c);
        EXPECT_EQ(mem.vm16[100], h) << std::hex << c;
    }
}

TEST(GSLocalMemoryLayout, TexelExpansionWithTexa) {
    GSLocalMemory mem;
    GIFRegTEXA texa;
    texa.TA0 = 0x40;
    texa.TA1 = 0x90;
    GIFRegTEX0 tex0;
    tex0.TBP0 = 0;
    tex0.TBW = 1;
    // The colour is black and the top byte is set, so a 24-bit read that let the stored alpha
    // through would show. With AEM 1 black becomes fully transparent; with AEM 0 it gets TA0,
    // 0x40.
    mem.WritePixel32(0, 0, 0xFF000000, 0, 1);
    texa.AEM = 1;
    EXPECT_EQ(mem.ReadTexel24(0, 0, tex0, texa), 0u);
    texa.AEM = 0;
    EXPECT_EQ(mem.ReadTexel24(0, 0, tex0, texa), 0x40000000u);
    // Black with the top bit set: that bit selects TA1, 0x90, and AEM makes no difference, since
    // it clears alpha only for a pixel whose top bit is clear too.
    mem.WritePixel16(0, 0, 0x8000, 0, 1);
    for (u32 aem : {0u, 1u}) {
        texa.AEM = aem;
        EXPECT_EQ(mem.ReadTexel16(0, 0, tex0, texa), 0x90000000u);
    }
}

TEST(GSLocalMemoryLayout, BlockRanges) {
    GSLocalMemory mem;
    (void)mem;
    const GSVector4i page(0, 0, 64, 32);
    EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(0, 1, 0, page), 0u);
    // The end block is inclusive: a page of 32 blocks runs from 0 to 31.
    EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(0, 1, 0, page), 31u);
    EXPECT_EQ(GSLocalMemory::GetStartBlockAddress(0, 1, 48, page), 0u);
    EXPECT_EQ(GSLocalMemory::GetEndBlockAddress(0, 1, 48, page), 31u);
    // Two pages wide from the last page: the end wraps below bp.
    const GSVector4i two(0, 0, 128, 32);
    // Two pages from 0x3FE0 end at block 0x401F. Wrapped to the 0x4000 blocks of memory that is
    // 0x1F, which is why this surface overlaps the page at 0 below.
    EXPECT_LT(GSLocalMemory::GetEndBlockAddress(0x3FE0, 2, 0, two), 0x3FE0u);
    EXPECT_EQ(GSLocalMemory::GetUnwrappedEndBlockAddress(0x3FE0, 2, 0, two), 0x4000u + 31);
    EXPECT_TRUE(GSLocalMemory::HasOverlap(0x3FE0, 2, 0, two, 0, 1, 0, page));
    EXPECT_FALSE(GSLocalMemory::HasOverlap(0x100, 1, 0, page, 0, 1, 0, page));
    EXPECT_TRUE(GSLocalMemory::IsPageAligned(0, page));
    // Each edge of the rectangle has four bits in the mask. Only the top edge, 1, is off a page
    // boundary, so only bits 4 to 7 are clear.
    EXPECT_EQ(GSLocalMemory::IsPageAlignedMasked(0, GSVector4i(0, 1, 64, 32)), 0xFF0F);
    // Block offset 96 is page 3. With two pages to a row that is row 1, column 1, so the rectangle
    // starts at (64, 32).
    EXPECT_EQ(GSLocalMemory::GetRectForPageOffset(0, 96, 2, 0), GSVector4i(64, 32, 128, 64));
}

// Pixels written through one implementation read back through the other on the same memory, for
// every format both define; bp 0x3FE0 with a wide rectangle runs onto the mirror, which is page 0.
struct OraclePair {
    u32 psm;
    GSMem::Reader read;
    GSMem::Writer write;
    u32 mask;
};

TEST(GSLocalMemoryLayout, PixelsAgreeWithTheProgramsGsMemory) {
    GSMem::InitLookupTables();
    GSLocalMemory mem;
    const OraclePair pairs[] = {
        {0, GSMem::ReadCT32, GSMem::WriteCT32, 0xFFFFFFFF},   {1, GSMem::ReadCT24, GSMem::WriteCT24, 0xFFFFFF},
        {2, GSMem::ReadCT16, GSMem::WriteCT16, 0xFFFF},       {10, GSMem::ReadCT16S, GSMem::WriteCT16S, 0xFFFF},
        {19, GSMem::ReadP8, GSMem::WriteP8, 0xFF},            {20, GSMem::ReadP4, GSMem::WriteP4, 0xF},
        {27, GSMem::ReadP8H, GSMem::WriteP8H, 0xFF},          {36, GSMem::ReadP4HL, GSMem::WriteP4HL, 0xF},
        {44, GSMem::ReadP4HH, GSMem::WriteP4HH, 0xF},         {48, GSMem::ReadZ32, GSMem::WriteZ32, 0xFFFFFFFF},
        {49, GSMem::ReadZ24, GSMem::WriteZ24, 0xFFFFFF},      {50, GSMem::ReadZ16, GSMem::WriteZ16, 0xFFFF},
        {58, GSMem::ReadZ16S, GSMem::WriteZ16S, 0xFFFF},
    };
    std::mt19937 rng(42);
    for (const OraclePair& p : pairs) {
        const GSPixelFormatInfo& f = GSLocalMemory::m_psm[p.psm];
        for (int i = 0; i < 4000; i++) {
            u32 bp = rng() & 0x3FFF;
            const u32 bw = 1 + rng() % 63;
            // The program places depth blocks of an unaligned base differently (it swaps blocks inside
            // the page, not the whole address); both agree on page-aligned depth surfaces.
            if (f.isDepth)
                bp &= ~31u;
            // Keep the oracle inside its page tables: P_8 and P_4 need bw >= 2 for one page per row.
            if ((p.psm == 19 || p.psm == 20) && bw < 2)
                continue;
            const int pageW = f.pageSize.x;
            // Pages per row times page width, at most 2048. P_8 pages are 128 wide, so bw 5 gives
            // 5 >> 1 = 2 pages, or 256 pixels. A bw of 1 would give 0 and a remainder by zero in
            // the next line, which the skip above prevents.
            const int maxX = std::min<int>(2048, static_cast<int>(bw >> (f.pageWidthShift - 6)) * pageW);
            const int x = static_cast<int>(rng() % static_cast<u32>(maxX)), y = static_cast<int>(rng() % 2048);
            const u32 v = rng() & p.mask;
            // Odd rounds write through GSLocalMemory and read through GSMem; even rounds go the
            // other way, so neither side's reader is tested only against its own writer.
            if (i & 1) {
                (mem.*f.writePixel)(x, y, v, bp, bw);
                ASSERT_EQ(p.read(mem.vm8, bp, bw, static_cast<u32>(x), static_cast<u32>(y)) & p.mask, v)
                    << "psm " << p.psm << " bp " << bp << " bw " << bw << " (" << x << "," << y << ")";
            } else {
                p.write(mem.vm8, bp, bw, static_cast<u32>(x), static_cast<u32>(y), v);
                ASSERT_EQ((mem.*f.readPixel)(x, y, bp, bw) & p.mask, v)
                    << "psm " << p.psm << " bp " << bp << " bw " << bw << " (" << x << "," << y << ")";
            }
        }
    }
    // The last page with a two-page-wide rectangle: its right half is page 0.
    mem.WritePixel32(64, 0, 0xCAFEF00D, 0x3FE0, 2);
    // Base 0x3FE0 is the last page, and x 64 falls in the page after it, which wraps to block 0.
    // The pixel must therefore appear at (0, 0) of a surface based at 0.
    EXPECT_EQ(mem.ReadPixel32(0, 0, 0, 2), 0xCAFEF00Du);
}

}  // namespace
