// The region-repeat range in closed form against mapping every coordinate, and the texture size
// that still covers what a draw reads.
#include "GS/GSState.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <random>

namespace {

// The mapped range is half-open: min is the smallest result and end is one past the largest, the
// form in which UsesRegionRepeat reports it.
struct Mapped {
    bool changed;
    int min, end;
};

// Every coordinate through (u AND msk) OR fix, one at a time.
Mapped Enumerate(int fix, int msk, int lo, int hi) {
    // These starting bounds would come back untouched from an empty range, so lo must not exceed
    // hi; the random test swaps its bounds to ensure that.
    Mapped m{false, INT_MAX, INT_MIN};
    for (int u = lo; u <= hi; u++) {
        // With fix 8 and msk 7, coordinates 0 to 3 become 8 to 11, which gives changed true, min 8
        // and end 12.
        const int t = (u & msk) | fix;
        m.changed |= t != u;
        m.min = std::min(m.min, t);
        m.end = std::max(m.end, t + 1);
    }
    return m;
}

TEST(TexExtentRegionRepeat, ClosedFormMatchesEnumeration) {
    // The fixed seed makes each run test the same ranges, so a reported difference can be
    // reproduced.
    std::mt19937 rng(0x5EED48);
    int compared = 0, differences = 0, sign_rows = 0;
    for (int it = 0; it < 20000; it++) {
        const int msk = static_cast<int>(rng() & 0x3FF);
        int fix = static_cast<int>(rng() & 0x3FF);
        if (rng() & 1)
            fix &= ~msk;  // the usual form: fixed bits outside the mask
        // Both bounds fall in -64 to 2047, which gives ranges below zero, across it and beyond the
        // 10-bit mask.
        int lo = static_cast<int>(rng() % 2112) - 64, hi = static_cast<int>(rng() % 2112) - 64;
        if (it % 7 == 0)
            hi = lo;
        if (lo > hi)
            std::swap(lo, hi);
        int out_min = 0, out_end = 0;
        const bool changed = UsesRegionRepeat(fix, msk, lo, hi, &out_min, &out_end);
        const Mapped want = Enumerate(fix, msk, lo, hi);
        compared++;
        // For a range wholly below zero this flag is the only thing compared; neither branch below
        // looks at its bounds.
        bool same = changed == want.changed;
        if (lo >= 0) {
            same &= out_min == want.min && out_end == want.end;
        } else if (hi >= 0) {
            // Across zero the whole region may be read.
            sign_rows++;
            // Enumeration agrees here: 0 maps to fix, the smallest possible result, and -1 has
            // every bit set, so it maps to msk | fix, the largest.
            same &= out_min == fix && out_end == (msk | fix) + 1;
        }
        // The increment runs only on a mismatch, so every difference is counted but just the first
        // is printed.
        if (!same && differences++ == 0)
            ADD_FAILURE() << "first difference: fix " << fix << " msk " << msk << " [" << lo << ", " << hi << "]";
    }
    std::printf("region repeat: %d ranges, %d across zero, %d differences\n", compared, sign_rows, differences);
    EXPECT_EQ(differences, 0);
    // Without a range across zero, that branch would pass untested.
    EXPECT_GT(sign_rows, 0);
}

TEST(TexExtentRegionRepeat, Rows) {
    struct Row {
        int fix, msk, lo, hi;
        bool changed;
        int min, end;
    } rows[] = {
        {0, 0x3FF, 5, 100, false, 5, 101},   // the mask keeps every coordinate
        {0, 0x3FF, -1, 4, true, 0, 0x400},   // across zero: the whole region
        {8, 7, 0, 3, true, 8, 12},           // a 16-texel region at 8 read from 0..3
        {8, 7, 8, 12, false, 8, 13},         // already inside the region: nothing moves
        {0x10, 0xF, 0x10, 0x1F, false, 0x10, 0x20},
        {0, 0xF, 0x13, 0x13, true, 3, 4},    // one coordinate
    };
    for (const Row& r : rows) {
        // No row expects -1, so an output left unwritten fails, also in the rows where nothing
        // changes.
        int mn = -1, end = -1;
        EXPECT_EQ(UsesRegionRepeat(r.fix, r.msk, r.lo, r.hi, &mn, &end), r.changed) << r.fix << " " << r.msk << " " << r.lo;
        EXPECT_EQ(mn, r.min) << r.fix << " " << r.msk << " " << r.lo;
        EXPECT_EQ(end, r.end) << r.fix << " " << r.msk << " " << r.lo;
    }
}

// tw and th are base-2 logarithms, so 10 means 1024 texels; register fields not set here stay
// zero.
GSDrawingContext Context(int tw, int th, u32 wms, u32 wmt, int minu = 0, int maxu = 0, int minv = 0, int maxv = 0) {
    GSDrawingContext ctx{};
    ctx.TEX0.TW = static_cast<u64>(tw);
    ctx.TEX0.TH = static_cast<u64>(th);
    // A nonzero base and format let the size test notice if either gets cleared.
    ctx.TEX0.TBP0 = 0x1234;
    ctx.TEX0.PSM = 0x13;
    ctx.CLAMP.WMS = wms;
    ctx.CLAMP.WMT = wmt;
    ctx.CLAMP.MINU = static_cast<u64>(minu);
    ctx.CLAMP.MAXU = static_cast<u64>(maxu);
    ctx.CLAMP.MINV = static_cast<u64>(minv);
    ctx.CLAMP.MAXV = static_cast<u64>(maxv);
    return ctx;
}

TEST(TexExtentSizeFixed, Rows) {
    struct Row {
        const char* what;
        GSDrawingContext ctx;
        // Holds the lowest u and v, then the highest u and v.
        GSVector4 st;
        bool linear, mipmap;
        // Expected exponents: a reach of 100 by 50 needs 128 by 64, hence 7 and 6.
        int tw, th;
    } rows[] = {
        {"1024x1024 clamp reading 100x50 shrinks", Context(10, 10, 1, 1), {0, 0, 100, 50}, false, false, 7, 6},
        {"TW + TH of 18 keeps its size", Context(9, 9, 1, 1), {0, 0, 100, 50}, false, false, 9, 9},
        {"mipmapped draws keep every level", Context(10, 10, 1, 1), {0, 0, 100, 50}, false, true, 10, 10},
        {"shrinking stops at 8 texels", Context(10, 10, 1, 1), {0, 0, 1, 1}, false, false, 3, 3},
        {"bilinear reaches one texel further", Context(10, 10, 1, 1), {0, 0, 64, 32}, true, false, 7, 6},
        {"region clamp past the declared size grows", Context(4, 4, 2, 0, 0, 100), {0, 0, 200, 8}, false, false, 7, 4},
        {"region repeat grows to the region's end", Context(3, 3, 3, 3, 0xF, 0x30, 0x7, 0x8), {0, 0, 4, 4}, false, false, 6, 4},
        {"repeat of a negative start reads the whole width", Context(10, 10, 0, 0), {-5, 0, 3, 3}, false, false, 10, 3},
        {"TW 11 is written as 0", Context(11, 7, 2, 1, 0, 1023), {0, 0, 2000, 10}, false, false, 0, 7},
    };
    for (const Row& r : rows) {
        const GIFRegTEX0 out = r.ctx.GetSizeFixedTEX0(r.st, r.linear, r.mipmap);
        EXPECT_EQ(static_cast<int>(out.TW), r.tw) << r.what;
        EXPECT_EQ(static_cast<int>(out.TH), r.th) << r.what;
        // Putting the original TW and TH back into a copy lets one 64-bit comparison cover all the
        // other fields.
        GIFRegTEX0 rest = out;
        rest.TW = r.ctx.TEX0.TW;
        rest.TH = r.ctx.TEX0.TH;
        EXPECT_EQ(rest.U64, r.ctx.TEX0.U64) << r.what << ": only TW and TH change";
    }
}

TEST(TexExtentTEX0Rect, WrapModes) {
    EXPECT_EQ(GSState::GetTEX0Rect(Context(4, 5, 0, 1)), GSVector4i(0, 0, 16, 32));
    // Region clamp ends at MAX itself; region repeat spans MAX to MAX OR MIN.
    EXPECT_EQ(GSState::GetTEX0Rect(Context(4, 5, 2, 3, 3, 9, 7, 8)), GSVector4i(3, 8, 9, 15));
}

}  // namespace
