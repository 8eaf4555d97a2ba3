// Rectangle placement between layouts, held against a walk over every block with the format's
// block tables.
#include "texcache_kit.h"

#include <bitset>

namespace tctest {
namespace {

using Blocks = std::bitset<0x4000>;

Blocks BlocksOf(u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    Blocks b;
    const GSPixelFormatInfo& pi = GSLocalMemory::m_psm[psm];
    const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
    const int bx = pi.blockSize.x, by = pi.blockSize.y;
    for (int y = r.y & ~(by - 1); y < r.w; y += by)
        for (int x = r.x & ~(bx - 1); x < r.z; x += bx)
            b.set(off.bn(x, y));
    return b;
}

TEST_F(CacheTest, TranslatedRectanglesCoverEveryWrittenBlock) {
    std::mt19937 rng(42);
    // 8- and 4-bit layouts are left out: their page offset is counted in 64-pixel columns while
    // their pages are 128 wide.
    const u32 psms[] = {TC::PSMCT32, TC::PSMCT16, TC::PSMCT16S, TC::PSMZ32, TC::PSMZ16};
    int translated = 0, refused = 0;
    for (int iter = 0; iter < 600; iter++) {
        const u32 psm = psms[rng() % 5];
        const GSPixelFormatInfo& pi = GSLocalMemory::m_psm[psm];
        const u32 tbw = 1 + rng() % 10;
        const u32 bw = (rng() % 2) ? tbw : 1 + rng() % 10;
        const u32 tbp = (rng() % 64) * 32;
        // Page-aligned bases: from a base inside a page the rectangle is moved by the pixel position
        // of that block, which the swizzle does not keep in one page, so blocks are not preserved.
        const u32 bp = tbp + (rng() % 8) * 32;
        const int tw = static_cast<int>(tbw) * 64;
        const GSVector4i valid(0, 0, tw, pi.pageSize.y * 8);
        const u32 tend = GSLocalMemory::GetEndBlockAddress(tbp, tbw, psm, valid);
        GSVector4i r;
        const int rw = static_cast<int>(bw) * 64;
        if (rng() % 2) {
            const int px = static_cast<int>(rng() % std::max(1, rw / pi.pageSize.x));
            const int py = static_cast<int>(rng() % 2);
            const int nx = 1 + static_cast<int>(rng() % 2), ny = 1 + static_cast<int>(rng() % 2);
            r = GSVector4i(px * pi.pageSize.x, py * pi.pageSize.y,
                           std::min(rw, (px + nx) * pi.pageSize.x), (py + ny) * pi.pageSize.y);
        } else {
            // Inside one page: an unaligned rectangle across page edges is placed as if its pages
            // stayed neighbours, which holds only for equal page widths.
            const int px = static_cast<int>(rng() % std::max(1, rw / pi.pageSize.x)) * pi.pageSize.x;
            const int x = px + static_cast<int>(rng() % static_cast<u32>(pi.pageSize.x - 1));
            const int y = static_cast<int>(rng() % static_cast<u32>(pi.pageSize.y - 1));
            r = GSVector4i(x, y, x + 1 + static_cast<int>(rng() % static_cast<u32>(px + pi.pageSize.x - x)),
                           y + 1 + static_cast<int>(rng() % static_cast<u32>(pi.pageSize.y - y)));
        }
        if (!TC::CanTranslate(bp, bw, psm, r, tbp, psm, tbw))
            continue;
        // A rectangle whose pages run past the end of a target row is folded into one column of
        // pages there; only rectangles that stay within the row are held to full coverage.
        const int col = static_cast<int>(((bp - tbp) / 32) % tbw);
        if (col + (r.z + pi.pageSize.x - 1) / pi.pageSize.x > static_cast<int>(tbw * 64) / pi.pageSize.x)
            continue;
        const GSVector4i out = tc->TranslateAlignedRectByPage(tbp, tend, tbw, psm, valid, bp, psm, bw, r, false);
        if (out == GSVector4i()) {
            refused++;
            continue;
        }
        translated++;
        const Blocks written = BlocksOf(bp, bw, psm, r);
        const Blocks placed = BlocksOf(tbp, tbw, psm, out);
        const Blocks missed = written & ~placed;
        ASSERT_TRUE(missed.none()) << "psm " << psm << " bp " << bp << " bw " << bw << " tbp " << tbp << " tbw "
                                   << tbw << " r " << r.x << "," << r.y << "," << r.z << "," << r.w << " -> " << out.x
                                   << "," << out.y << "," << out.z << "," << out.w;
    }
    EXPECT_GT(translated, 50);
}

TEST_F(CacheTest, SurfaceOffsetsCoverTheSearchedBlocks) {
    std::mt19937 rng(7);
    int valid_results = 0;
    for (int iter = 0; iter < 300; iter++) {
        const u32 psm = (rng() % 2) ? TC::PSMCT32 : TC::PSMCT16;
        const GSPixelFormatInfo& pi = GSLocalMemory::m_psm[psm];
        const u32 tbw = 1 + rng() % 8, bw = 1 + rng() % 8;
        const u32 tbp = (rng() % 32) * 32;
        const u32 bp = tbp + (rng() % 6) * 32 + rng() % 32;
        const GSVector4i valid(0, 0, static_cast<int>(tbw) * 64, pi.pageSize.y * 8);
        const int x = static_cast<int>(rng() % 64), y = static_cast<int>(rng() % 32);
        const GSVector4i r(x, y, x + 1 + static_cast<int>(rng() % 40), y + 1 + static_cast<int>(rng() % 20));
        const TC::SurfaceOffsetKey key{{{psm, bp, bw, r}, {psm, tbp, tbw, valid}}};
        const TC::SurfaceOffset so = tc->ComputeSurfaceOffset(key);
        if (!so.valid)
            continue;
        valid_results++;
        // The result starts at the write's first block.
        EXPECT_EQ(GSLocalMemory::GetOffset(tbp, tbw, psm).bn(so.rect.x, so.rect.y), bp & 0x3FFF);
        // It lies inside the searched area, and asking again gives the kept answer.
        EXPECT_TRUE(gstc::Inside(so.rect, GSVector4i(valid.x, valid.y, valid.z + pi.blockSize.x, valid.w + pi.blockSize.y)));
        const TC::SurfaceOffset again = tc->ComputeSurfaceOffset(key);
        EXPECT_TRUE(again.valid && again.rect == so.rect);
    }
    EXPECT_GT(valid_results, 20);
}

TEST_F(CacheTest, SurfaceOffsetEdgeCases) {
    // Aligns to nothing: invalid and not kept.
    const TC::SurfaceOffsetKey empty{{{TC::PSMCT32, 0, 1, GSVector4i(8, 8, 8, 16)}, {TC::PSMCT32, 0, 1, GSVector4i(0, 0, 64, 64)}}};
    EXPECT_FALSE(tc->ComputeSurfaceOffset(empty).valid);
    EXPECT_EQ(tc->GetSurfaceOffsetCacheSize(), 0u);
    const TC::SurfaceOffsetKey negative{{{TC::PSMCT32, 0, 1, GSVector4i(-8, 0, 8, 8)}, {TC::PSMCT32, 0, 1, GSVector4i(0, 0, 64, 64)}}};
    EXPECT_FALSE(tc->ComputeSurfaceOffset(negative).valid);
    EXPECT_EQ(tc->GetSurfaceOffsetCacheSize(), 0u);

    // A first surface below the second starts at the second's corner and reaches its end.
    const TC::SurfaceOffsetKey below{{{TC::PSMCT32, 0, 1, GSVector4i(0, 0, 64, 96)}, {TC::PSMCT32, 32, 1, GSVector4i(0, 0, 64, 32)}}};
    const TC::SurfaceOffset so = tc->ComputeSurfaceOffset(below);
    EXPECT_TRUE(so.valid);
    EXPECT_EQ(so.rect, GSVector4i(0, 0, 64, 32));

    // An end block found in the first row and column is still one block wide and high.
    const TC::SurfaceOffsetKey first{{{TC::PSMCT32, 0, 1, GSVector4i(0, 0, 8, 8)}, {TC::PSMCT32, 0, 1, GSVector4i(0, 0, 64, 32)}}};
    const TC::SurfaceOffset f = tc->ComputeSurfaceOffset(first);
    EXPECT_TRUE(f.valid);
    EXPECT_EQ(f.rect, GSVector4i(0, 0, 8, 8));

    // Two pages on at 32-bit with equal widths of two pages: one page row down.
    EXPECT_EQ(tc->TranslateAlignedRectByPage(0, 0x3FF, 2, TC::PSMCT32, GSVector4i(0, 0, 128, 256), 64, TC::PSMCT32, 2,
                                             GSVector4i(0, 0, 64, 32), false),
              GSVector4i(0, 32, 64, 64));
    // A left edge at or past the target width moves one page row down and back.
    EXPECT_EQ(tc->TranslateAlignedRectByPage(0, 0x3FF, 1, TC::PSMCT32, GSVector4i(0, 0, 64, 256), 32, TC::PSMCT32, 2,
                                             GSVector4i(0, 0, 64, 32), false),
              GSVector4i(0, 32, 64, 64));
    // A one-page-wide layout starting seven pages in, read from its second page row: its pages 8 and
    // 9 lie side by side in a ten-page-wide target, in columns 8 and 9 (not 7 and 8).
    EXPECT_EQ(tc->TranslateAlignedRectByPage(416, 0x3FFF, 10, TC::PSMCT16, GSVector4i(0, 0, 640, 256), 640, TC::PSMCT16,
                                             1, GSVector4i(0, 64, 64, 192), false),
              GSVector4i(512, 0, 640, 64));
    // A layout starting one page before the target's start: the page offset moves its second page
    // row back one page column in that row, it does not take it up a page row (callers clip what
    // lies left of the target).
    EXPECT_EQ(tc->TranslateAlignedRectByPage(64, 0x3FF, 2, TC::PSMCT32, GSVector4i(0, 0, 128, 256), 32, TC::PSMCT32, 2,
                                             GSVector4i(0, 32, 64, 64), false),
              GSVector4i(-64, 32, 0, 64));
    // Converts to nothing.
    EXPECT_EQ(tc->TranslateAlignedRectByPage(0, 0x3FF, 1, TC::PSMCT32, GSVector4i(0, 0, 64, 256), 3, TC::PSMCT32, 1,
                                             GSVector4i(8, 8, 8, 16), false),
              GSVector4i());
}

TEST_F(CacheTest, SurfaceOffsetCacheIsEmptiedWholeAtItsLimit) {
    // Distinct keys that need no scan: the write starts at the searched surface's first block.
    u32 n = 0;
    for (int i = 1; i <= 256 && n < TC::MAX_SURFACE_OFFSETS; i++)
        for (int j = 1; j <= 256 && n < TC::MAX_SURFACE_OFFSETS; j++, n++) {
            const TC::SurfaceOffsetKey key{{{TC::PSMCT32, 0, 16, GSVector4i(0, 0, 1024, 2048)},
                                            {TC::PSMCT32, 0, 16, GSVector4i(0, 0, 4 * i, 8 * j)}}};
            ASSERT_TRUE(tc->ComputeSurfaceOffset(key).valid);
        }
    EXPECT_EQ(tc->GetSurfaceOffsetCacheSize(), TC::MAX_SURFACE_OFFSETS);
    const TC::SurfaceOffsetKey next{{{TC::PSMCT32, 0, 16, GSVector4i(0, 0, 1024, 2048)},
                                     {TC::PSMCT32, 0, 16, GSVector4i(0, 0, 1024, 2048)}}};
    ASSERT_TRUE(tc->ComputeSurfaceOffset(next).valid);
    EXPECT_EQ(tc->GetSurfaceOffsetCacheSize(), 1u);
}

TEST_F(CacheTest, CanTranslateTable) {
    struct Case {
        u32 bp, bw, spsm;
        GSVector4i r;
        u32 dbp, dpsm, dbw;
        bool expected;
    };
    const Case cases[] = {
        // Page-aligned inside the first page: the base rule alone, whatever the widths.
        {64, 3, TC::PSMCT32, GSVector4i(0, 0, 64, 32), 0, TC::PSMCT16, 7, true},
        // Page-aligned over several pages of equal page widths.
        {64, 2, TC::PSMCT32, GSVector4i(0, 0, 128, 64), 0, TC::PSMCT32, 2, true},
        // Unaligned base, other widths, several pages of another page width: refused.
        {65, 2, TC::PSMCT32, GSVector4i(0, 0, 128, 64), 0, TC::PSMCT32, 3, false},
        // Unaligned rectangle of another bpp that does not fit.
        {64, 4, TC::PSMCT32, GSVector4i(4, 4, 200, 60), 0, TC::PSMCT16, 1, false},
        // Unaligned rectangle that fits in one page row, same bpp.
        {64, 1, TC::PSMCT32, GSVector4i(4, 4, 40, 20), 0, TC::PSMCT32, 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TC::CanTranslate(c.bp, c.bw, c.spsm, c.r, c.dbp, c.dpsm, c.dbw), c.expected)
            << c.bp << " " << c.bw << " " << c.r.x << "," << c.r.y << "," << c.r.z << "," << c.r.w;
}

}  // namespace
}  // namespace tctest
