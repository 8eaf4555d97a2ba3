/*
 * Checks address calculation in GS local memory against slower block and pixel arithmetic. A
 * GSOffset turns a base block, a width and a format into block numbers, and its page looper visits
 * the pages under a rectangle. The pixel offset tables and the page to tile map hold the same
 * addresses in precomputed form, so each is compared with an address worked out directly. The last
 * tests read a texture rectangle through block and texel paths and call the image dump.
 */
#include "GS/GSLocalMemory.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <unistd.h>
#include <random>
#include <set>
#include <vector>

namespace {

// Keeps the order of visits and any repeats, so a caller can tell a page visited twice from one
// visited once.
std::vector<int> Pages(const GSOffset::PageLooper& l) {
    std::vector<int> v;
    l.loopPages([&](int p) { v.push_back(p); });
    return v;
}

TEST(GSOffsetPageLooper, KnownRectangles) {
    GSLocalMemory mem;
    struct Case {
        u32 bp, bw;
        GSVector4i rect;
        int rows, start, end;
        bool slow;
    };
    // A 32-bit page is 64 by 32 pixels and holds 32 blocks. Starting at block 1, a page-sized
    // rectangle runs into page 1, so the end is 2. Starting at block 31, the first 8 by 8 block is
    // the last of page 0 and its right neighbour the first of page 1. The last row covers 9 * 64 =
    // 576 pages, more than the 512 in memory, so pages would repeat without the slow path.
    const Case cases[] = {
        {0, 1, {0, 0, 64, 32}, 1, 0, 1, false},
        {1, 1, {0, 0, 64, 32}, 1, 0, 2, false},
        {31, 1, {0, 0, 8, 8}, 1, 0, 1, false},
        {31, 1, {8, 0, 16, 8}, 1, 1, 2, false},
        {0, 64, {0, 0, 4096, 288}, 9, 0, 64, true},
    };
    for (const Case& c : cases) {
        const GSOffset off = GSLocalMemory::GetOffset(c.bp, c.bw, 0);
        const GSOffset::PageLooper l = off.pageLooperForRect(c.rect);
        EXPECT_EQ(l.rowCount, c.rows);
        EXPECT_EQ(l.firstRowStart, c.start) << c.bp;
        EXPECT_EQ(l.firstRowEnd, c.end) << c.bp;
        EXPECT_EQ(l.slowPath, c.slow);
    }
}

// Every page of every block of the rectangle, and nothing else, once each.
TEST(GSOffsetPageLooper, PagesEqualTheBlocksOfTheRectangle) {
    GSLocalMemory mem;
    std::mt19937 rng(3);
    const u32 formats[] = {0, 1, 2, 10, 19, 20, 27, 48, 50, 58};
    for (int n = 0; n < 3000; n++) {
        const u32 psm = formats[rng() % std::size(formats)];
        const GSPixelFormatInfo& f = GSLocalMemory::m_psm[psm];
        // The fixed values are a page start, one block past it and the last block of a page, where
        // errors in rounding to pages show up.
        const u32 bps[] = {0, 1, 31, static_cast<u32>(rng() & 0x3FFF)};
        const u32 bp = bps[rng() % 4];
        const u32 bw = 2 + rng() % 20;
        const int width = static_cast<int>(std::min<u32>(2048, bw * 64));
        const int l = static_cast<int>(rng() % static_cast<u32>(width)), t = static_cast<int>(rng() % 1024);
        // At least one pixel wide and never past the buffer width, so the rectangle is not empty.
        const int r = l + 1 + static_cast<int>(rng() % static_cast<u32>(width - l));
        const int b = t + 1 + static_cast<int>(rng() % 300);
        const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
        std::set<int> want;
        const int bsx = f.blockSize.x, bsy = f.blockSize.y;
        // Starts at the top of the block containing t, so blocks only partly inside the rectangle
        // count as well.
        for (int y = t / bsy * bsy; y < b; y += bsy)
            for (int x = l / bsx * bsx; x < r; x += bsx)
                want.insert(static_cast<int>(off.bn(x, y) >> 5));
        const GSOffset::PageLooper looper = off.pageLooperForRect(GSVector4i(l, t, r, b));
        const std::vector<int> got = Pages(looper);
        const std::set<int> gotSet(got.begin(), got.end());
        // Compared by size first, because the set alone would hide a repeated page.
        ASSERT_EQ(gotSet.size(), got.size()) << "a page visited twice; psm " << psm << " bp " << bp;
        ASSERT_EQ(gotSet, want) << "psm " << psm << " bp " << bp << " bw " << bw << " rect " << l << "," << t << ","
                                << r << "," << b;
    }
}

TEST(GSPixelOffsets, TablesGiveEveryPixelsAddress) {
    GSLocalMemory mem;
    struct Case {
        u32 fpsm, zpsm, fbp, zbp, fbw;
    };
    const Case cases[] = {{0, 0, 0, 0x100, 10}, {0, 2, 5, 0x50, 10}, {2, 2, 0x40, 0x80, 8}, {1, 1, 0x1F0, 0x10, 4}};
    for (const Case& c : cases) {
        GIFRegFRAME frame;
        frame.FBP = c.fbp;
        frame.FBW = c.fbw;
        frame.PSM = c.fpsm;
        GIFRegZBUF zbuf;
        zbuf.ZBP = c.zbp;
        zbuf.PSM = c.zpsm;
        const GSPixelOffset4* o = mem.GetPixelOffset4(frame, zbuf);
        // The same frame and depth settings must return the same table, not a second copy.
        EXPECT_EQ(o, mem.GetPixelOffset4(frame, zbuf));
        const GSPixelOffset* o1 = mem.GetPixelOffset(frame, zbuf);
        // The tables count in halfwords, so word addresses of the 32-bit formats are doubled while
        // 16-bit addresses are used as they are.
        auto halfwords = [](u32 psm, int x, int y, u32 bp, u32 bw) -> int {
            switch (psm) {
                case 0: case 1: return static_cast<int>(GSLocalMemory::PixelAddress32(x, y, bp, bw) * 2);
                case 2: return static_cast<int>(GSLocalMemory::PixelAddress16(x, y, bp, bw));
                case 48: case 49: return static_cast<int>(GSLocalMemory::PixelAddress32Z(x, y, bp, bw) * 2);
                default: return static_cast<int>(GSLocalMemory::PixelAddress16Z(x, y, bp, bw));
            }
        };
        // A step of 7 shares no factor with the power-of-two page heights, so over 2048 rows every
        // row position within a page gets tested.
        for (int y = 0; y < 2048; y += 7)
            for (int x = 0; x < static_cast<int>(c.fbw) * 64; x += 4) {
                ASSERT_EQ(o->row[y][0] + o->col[x / 4][0], halfwords(c.fpsm, x, y, c.fbp * 32, c.fbw)) << x << "," << y;
                // Setting 0x30 turns the ZBUF format number into the depth format: 0 becomes 48
                // and 2 becomes 50. The base is in pages, hence the factor of 32 blocks.
                ASSERT_EQ(o->row[y][1] + o->col[x / 4][1], halfwords(c.zpsm | 0x30, x, y, c.zbp * 32, c.fbw)) << x << "," << y;
                // This table has one column per pixel instead of one per four, so x + 1 tests
                // columns the other table has no entry for.
                ASSERT_EQ(o1->row[y][0] + o1->col[x + 1][0], halfwords(c.fpsm, x + 1, y, c.fbp * 32, c.fbw));
            }
    }
}

TEST(GSPage2Tile, MapsBlocksToPagesAndSharesByTextureFields) {
    GSLocalMemory mem;
    GIFRegTEX0 tex0;
    tex0.TBP0 = 0x21;
    tex0.TBW = 4;
    tex0.PSM = 0;
    tex0.TW = 8;
    tex0.TH = 7;
    const GSLocalMemory::Page2Tile* map = mem.GetPage2TileMap(tex0);
    // These fields don't affect where texels lie, so the map is shared and the pointer is the
    // same.
    GIFRegTEX0 other = tex0;
    other.TCC = 1;
    other.TFX = 2;
    other.CBP = 0x3000;
    other.CLD = 1;
    EXPECT_EQ(mem.GetPage2TileMap(other), map);
    // Each block of the texture appears in exactly one page's list, at its own page.
    const GSOffset off = GSLocalMemory::GetOffset(0x21, 4, 0);
    for (int by = 0; by < 128 / 8; by++)
        for (int bx = 0; bx < 256 / 8; bx++) {
            const int page = static_cast<int>(off.bn(bx * 8, by * 8) >> 5);
            // Tiles are numbered 128 to a row and kept as 32-bit masks: e.x is the word and a
            // cleared bit in e.y means the tile is present. Tile (3, 1) is number 131, so word 4,
            // bit 3.
            const int v = by * 128 + bx;
            int found = 0;
            for (int p = 0; p < 512; p++)
                for (const GSVector2i& e : (*map)[p])
                    if (e.x == v >> 5 && (~static_cast<u32>(e.y) & (1u << (v & 31))))
                        found += p == page ? 1 : 100;
            ASSERT_EQ(found, 1) << bx << "," << by;
        }
    for (const auto& list : *map)
        for (size_t i = 1; i < list.size(); i++)
            EXPECT_LT(list[i - 1].x, list[i].x);
}

TEST(GSReadTexture, EdgesByTexelInteriorByBlocks) {
    GSLocalMemory mem;
    std::mt19937 rng(9);
    for (u32 i = 0; i < GSLocalMemory::m_vmsize / 4; i++)
        mem.vm32[i] = rng();
    const GSOffset off = GSLocalMemory::GetOffset(0, 2, 0);
    GIFRegTEXA texa;
    GIFRegTEX0 tex0;
    tex0.TBW = 2;
    // The 64 extra bytes cover the lead of 16 and the shift.
    alignas(16) u8 buffer[16 * 16 * 4 + 64];
    for (int shift : {0, 4}) {
        u8* dst = buffer + 16 + shift;
        // The misaligned run is expected to print something and the aligned one nothing, yet the
        // texels must be right in both.
        testing::internal::CaptureStdout();
        // (4, 4, 20, 20): the inner block (8, 8, 16, 16) is at dst + 16, aligned only without the shift.
        mem.ReadTexture(off, GSVector4i(4, 4, 20, 20), dst, 16 * 4, texa);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out.empty(), shift == 0) << out;
        for (int y = 4; y < 20; y++)
            for (int x = 4; x < 20; x++) {
                u32 v;
                std::memcpy(&v, dst + (y - 4) * 64 + (x - 4) * 4, 4);
                ASSERT_EQ(v, mem.ReadTexel32(x, y, tex0, texa)) << x << "," << y;
            }
    }
}

}  // namespace

namespace {
// The dump reads every pixel of the rectangle in the surface's format and writes nothing here.
TEST(GSSaveBMP, ReadsTheRectangleAndWritesNoFile) {
    GSLocalMemory mem;
    // The process id keeps runs at the same time from looking at one another's path.
    const std::string path = "/tmp/zv_savebmp_" + std::to_string(::getpid()) + ".png";
    mem.SaveBMP(path, 0x4020, 65, 19, 16, 8, 2000, 3);
    EXPECT_FALSE(std::ifstream(path).good());
}
}  // namespace
