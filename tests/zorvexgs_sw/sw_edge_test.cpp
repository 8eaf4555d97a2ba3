// Lines and antialiased edges: the diamond-exit rule, coverage values, the span buffer filling up,
// and band owners sharing an outline.
#include "tests/zorvexgs_sw/sw_rig.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace swtest {
namespace {

std::vector<Entry> Walk(Rig& rig, DrawSpec d, bool aa, int owners = 1, int owner = 0) {
    auto data = rig.Make(d, [aa](GSScanlineSelector& s) { s.aa1 = aa; });
    UseRecorder(*data);
    GSDrawScanline drawer;
    GSRasterizer r(&drawer, owner, owners);
    r.Draw(*data);
    return Recorded();
}

DrawSpec Line(float x0, float y0, float x1, float y1) {
    DrawSpec d;
    d.primClass = GS_LINE_CLASS;
    d.vertices = {Vtx(x0, y0), Vtx(x1, y1)};
    return d;
}

TEST(SwEdges, PlainLinesFollowTheDiamondExitRule) {
    struct Case {
        const char* name;
        DrawSpec d;
        std::vector<Entry> want;
    };
    DrawSpec clipped = Line(0, 20, 8, 20);
    clipped.scissor = GSVector4i(0, 0, 640, 16);
    // y = -0.25 through the window offset.
    DrawSpec below = Line(0.25f, 7.75f, 3.0f, 7.75f);
    below.XYOFFSET.OFY = 8 * 16;
    const std::vector<Case> cases = {
        {"(0.2,0.2)-(3.2,0.2) draws 0, 1, 2", Line(0.2f, 0.2f, 3.2f, 0.2f),
         {{0, 0, 1, 0}, {1, 0, 1, 0}, {2, 0, 1, 0}}},
        {"start on the diamond border above the centre line", Line(0.25f, 0.25f, 3.0f, 0.25f),
         {{1, 0, 1, 0}, {2, 0, 1, 0}}},
        {"start on the diamond border below it", below,
         {{0, 0, 1, 0}, {1, 0, 1, 0}, {2, 0, 1, 0}}},
        {"zero length", Line(5, 5, 5, 5), {}},
        {"inside one diamond", Line(5.1f, 5.1f, 5.2f, 5.2f), {}},
        {"horizontal line outside the scissor rows", clipped, {}},
        {"steep line walks rows", Line(1, 0, 2, 4),
         {{1, 0, 1, 0}, {1, 1, 1, 0}, {2, 2, 1, 0}, {2, 3, 1, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_EQ(Walk(rig, c.d, false), c.want);
    }
    // A horizontal line on a row another owner has is not walked at all.
    Rig rig;
    EXPECT_TRUE(Walk(rig, Line(0, 3, 8, 3), false, 2, 1).empty());
}

TEST(SwEdges, AntialiasedLineCoverage) {
    struct Case {
        const char* name;
        DrawSpec d;
        std::vector<Entry> want;
    };
    DrawSpec clipped = Line(0, 3, 3, 3);
    clipped.scissor = GSVector4i(0, 0, 640, 4);
    const std::vector<Case> cases = {
        {"a quarter pixel off the centres", Line(0, 0.25f, 3, 0.25f),
         {{0, 0, 1, 49152}, {0, 1, 1, 16383}, {1, 0, 1, 49152}, {1, 1, 1, 16383}, {2, 0, 1, 49152}, {2, 1, 1, 16383}}},
        {"through the centres", Line(0, 2, 3, 2),
         {{0, 2, 1, 65535}, {0, 3, 1, 0}, {1, 2, 1, 65535}, {1, 3, 1, 0}, {2, 2, 1, 65535}, {2, 3, 1, 0}}},
        {"secondary row outside the scissor", clipped, {{0, 3, 1, 65535}, {1, 3, 1, 65535}, {2, 3, 1, 65535}}},
        {"zero length", Line(7, 7, 7, 7), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        EXPECT_EQ(Walk(rig, c.d, true), c.want);
    }
}

TEST(SwEdges, TriangleOutlineCoverage) {
    // Top edge at y 0.25 (a left/top edge: the pixel above the interior takes 1 - 0.25); bottom
    // edge exactly on row 8 (a bottom edge: the row itself at full coverage).
    Rig rig;
    DrawSpec d;
    d.vertices = {Vtx(0.5f, 0.25f), Vtx(16.5f, 0.25f), Vtx(8.5f, 8.25f)};
    auto top = Walk(rig, d, true);
    std::vector<Entry> row0;
    for (const Entry& e : top)
        if (e.top == 0 && e.pixels == 1 && e.coverage != 0)
            row0.push_back(e);
    ASSERT_FALSE(row0.empty());
    for (const Entry& e : row0)
        EXPECT_EQ(e.coverage, 49151u) << e.left;

    DrawSpec flat;
    flat.vertices = {Vtx(8.5f, 0.5f), Vtx(0.5f, 8), Vtx(16.5f, 8)};
    auto bottom = Walk(rig, flat, true);
    int onRow8 = 0;
    for (const Entry& e : bottom) {
        if (e.top == 8) {
            onRow8++;
            EXPECT_EQ(e.coverage, 65535u) << e.left;
        }
        EXPECT_LE(e.top, 8);
    }
    EXPECT_GT(onRow8, 0);

    // The same horizontal edge as a top edge puts its entries on the row outside, with coverage 0.
    DrawSpec flatTop;
    flatTop.vertices = {Vtx(0.5f, 4), Vtx(16.5f, 4), Vtx(8.5f, 12.5f)};
    int onRow3 = 0;
    for (const Entry& e : Walk(rig, flatTop, true)) {
        if (e.top == 3) {
            onRow3++;
            EXPECT_EQ(e.coverage, 0u) << e.left;
        }
        EXPECT_NE(e.top, 4 - 2);
    }
    EXPECT_GT(onRow3, 0);

    // Degenerate triangles draw no outline either.
    DrawSpec line;
    line.vertices = {Vtx(0, 0), Vtx(4, 4), Vtx(8, 8)};
    EXPECT_TRUE(Walk(rig, line, true).empty());
}

TEST(SwEdges, TwoOwnersWriteTheSameOutlineEntries) {
    Rig rig;
    DrawSpec d;
    d.vertices = {Vtx(3.3f, 2.7f), Vtx(120.1f, 40.6f), Vtx(40.5f, 70.2f)};
    auto sorted = [](std::vector<Entry> v) {
        std::sort(v.begin(), v.end(), [](const Entry& a, const Entry& b) {
            return std::tie(a.top, a.left, a.pixels, a.coverage) < std::tie(b.top, b.left, b.pixels, b.coverage);
        });
        return v;
    };
    const auto one = sorted(Walk(rig, d, true));
    auto both = Walk(rig, d, true, 2, 0);
    const auto second = Walk(rig, d, true, 2, 1);
    both.insert(both.end(), second.begin(), second.end());
    EXPECT_EQ(sorted(both), one);
}

TEST(SwEdges, ScanMaskDropsEntriesUncounted) {
    Rig rig;
    DrawSpec d = Line(0, 0, 0, 8);
    d.scanMask = 2;
    for (const Entry& e : Walk(rig, d, true))
        EXPECT_EQ(e.top & 1, 1);
}

// An antialiased line writes two entries per column; over 2000 columns (0 to 1999: the end point
// stays inside its diamond) that is more than the span
// buffer holds. Every pixel must still be drawn, and nothing may be written past the buffer (the
// ASan build checks the second).
TEST(SwEdges, LongAntialiasedLineOutgrowsTheSpanBuffer) {
    Rig rig;
    DrawSpec d = Line(0, 10.25f, 2000, 10.25f);
    d.FRAME.FBW = 32;
    d.scissor = GSVector4i(0, 0, 2048, 64);
    auto entries = Walk(rig, d, true);
    ASSERT_EQ(entries.size(), 2u * 2000u);
    for (int x = 0; x < 2000; x++) {
        ASSERT_EQ(entries[2 * x], (Entry{x, 10, 1, 49152})) << x;
        ASSERT_EQ(entries[2 * x + 1], (Entry{x, 11, 1, 16383})) << x;
    }
    // Drawn for real: every column of the line's two rows gets its coverage as alpha.
    auto data = rig.Make(d, [](GSScanlineSelector& s) { s.aa1 = 1; });
    rig.Draw(*data);
    EXPECT_EQ(data->pixels, 2 * 2000);
    for (int x = 0; x < 2000; x++) {
        ASSERT_EQ(rig.Frame32(x, 10, d) >> 24, 49152u >> 9) << x;
        ASSERT_EQ(rig.Frame32(x, 11, d) >> 24, 16383u >> 9) << x;
    }
}

TEST(SwEdgesDeathTest, SpanBufferThatCannotBeHadEndsTheProcessAtConstruction) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            GSRasterizer::FailNextSpanBufferForTesting();
            GSDrawScanline drawer;
            GSRasterizer r(&drawer, 0, 1);
        },
        "failed to allocate storage for m_edge.buff");
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// The walk whose orientation and side are chosen at run time: a vertical edge at x 2.5 over rows
// 0-3 gives pixel 2 (side set) or 3 with half coverage, and rows outside the scissor are cut.
TEST(SwEdges, RunTimeEdgeWalk) {
    struct Case {
        int side;
        GSVector4i scissor;
        std::vector<Entry> want;
    };
    const Case cases[] = {
        {1, GSVector4i(0, 0, 640, 448), {{2, 0, 1, 32768}, {2, 1, 1, 32768}, {2, 2, 1, 32768}, {2, 3, 1, 32768}}},
        {0, GSVector4i(0, 0, 640, 448), {{3, 0, 1, 32768}, {3, 1, 1, 32768}, {3, 2, 1, 32768}, {3, 3, 1, 32768}}},
        {1, GSVector4i(0, 1, 640, 3), {{2, 1, 1, 32768}, {2, 2, 1, 32768}}},
        {0, GSVector4i(0, 0, 3, 448), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.side);
        Rig rig;
        DrawSpec d;
        d.primClass = GS_POINT_CLASS;
        d.vertices = {Vtx(600, 400)};
        d.scissor = c.scissor;
        auto data = rig.Make(d, [](GSScanlineSelector& s) { s.aa1 = 1; });
        UseRecorder(*data);
        GSDrawScanline drawer;
        GSRasterizer r(&drawer, 0, 1);
        r.Draw(*data);  // takes the draw's functions and scissor
        Recorded().clear();
        GSVertexSW v0{}, v1{};
        v0.position.f[0] = v1.position.f[0] = 2.5f;
        v1.position.f[1] = 4.0f;
        GSVertexSW dv{};
        dv.position.f[1] = 4.0f;
        r.DrawEdge(v1, v0, GSVertexSW{}, 1, c.side);  // zero delta: nothing
        r.DrawEdge(v0, v1, dv, 1, c.side);
        r.Flush(data->vertices, nullptr, GSVertexSW{}, true);
        EXPECT_EQ(Recorded(), c.want);
    }
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// Triangles from vertices at the far end of the GS's 16-bit coordinates (4095.9375 is 0xFFFF in
// sixteenths): the products of the edge functions wrap on purpose, and so must their difference,
// the negation of a clockwise triangle's functions and the top-left bias. The antialiased outline
// and the interior come out the same from the reference functions and from the generated ones.
TEST(SwEdges, AntialiasedTrianglesAtTheCoordinateExtremes) {
    struct Case {
        const char* what;
        std::vector<GSVertex> vertices;
    };
    const Case cases[] = {
        {"a wedge to the far corner, negated", {Vtx(0, 0), Vtx(4095.9375f, 2896.25f), Vtx(2896.25f, 4095.9375f)}},
        {"a wedge to the far corner, kept", {Vtx(0, 0), Vtx(4095.9375f, 2896.3125f), Vtx(2048, 2500)}},
    };
    Rig rig;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DrawSpec d;
        d.vertices = c.vertices;
        auto data = rig.Make(d, [](GSScanlineSelector& s) { s.aa1 = 1; });
        ASSERT_NE(data->global.drawEdge, nullptr);
        ASSERT_NE(data->global.drawEdge, static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawEdge));
        rig.Clear();
        rig.Draw(*data);
        const std::vector<u8> generated = rig.Snapshot();

        data->global.setupPrim = &GSDrawScanline::CSetupPrim;
        data->global.drawScanline = &GSDrawScanline::CDrawScanline;
        data->global.drawEdge = &GSDrawScanline::CDrawEdge;
        rig.Clear();
        rig.Draw(*data);
        const std::vector<u8> reference = rig.Snapshot();

        const auto differs = std::mismatch(reference.begin(), reference.end(), generated.begin());
        EXPECT_TRUE(differs.first == reference.end()) << "first difference at byte " << (differs.first - reference.begin());
        // Along the diagonal the interior is drawn; beside it an edge pixel with partial coverage.
        int drawn = 0;
        for (int i = 0; i < 440; i++)
            drawn += rig.Frame32(i, i) != 0;
        EXPECT_GT(drawn, 400);
        EXPECT_TRUE(std::any_of(reference.begin(), reference.end(), [](u8 b) { return b != 0 && b != 0xFF; }));
    }
}

}  // namespace
}  // namespace swtest
