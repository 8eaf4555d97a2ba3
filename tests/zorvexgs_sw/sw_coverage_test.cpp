// Which pixels a primitive covers: the fill rule at integer sample points, point rounding, sprite
// corner order, the scan mask and band ownership.
#include "tests/zorvexgs_sw/sw_rig.h"

#include <gtest/gtest.h>

#include <map>

namespace swtest {
namespace {

// Pixels written per row (frame initially 0, drawn in opaque white).
std::map<int, std::vector<int>> Covered(Rig& rig, int w = 16, int h = 16) {
    // A row without a covered pixel gets no key at all, so an empty map means that nothing was
    // drawn, and expected maps simply leave such rows out. Pixels outside the w by h corner go
    // unseen.
    std::map<int, std::vector<int>> rows;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            if (rig.Frame32(x, y) != 0)
                rows[y].push_back(x);
    return rows;
}

TEST(SwCoverage, TrianglesAndPointsSampleAtIntegerCoordinates) {
    struct Case {
        const char* name;
        u32 prim;
        std::vector<GSVertex> v;
        std::map<int, std::vector<int>> rows;
    };
    // A left or top edge lying on a sample includes it, a right or bottom edge excludes it. For
    // (0,0), (4,0), (0,4) the slanted edge is at x = 4 - y, so row 1 covers 0 to 2 and row 4
    // nothing.
    const std::vector<Case> cases = {
        {"right triangle 4-3-2-1", GS_TRIANGLE_CLASS, {Vtx(0, 0), Vtx(4, 0), Vtx(0, 4)},
         {{0, {0, 1, 2, 3}}, {1, {0, 1, 2}}, {2, {0, 1}}, {3, {0}}}},
        {"same triangle, other winding", GS_TRIANGLE_CLASS, {Vtx(0, 4), Vtx(4, 0), Vtx(0, 0)},
         {{0, {0, 1, 2, 3}}, {1, {0, 1, 2}}, {2, {0, 1}}, {3, {0}}}},
        {"a vertex at y 0.5 starts at row 1", GS_TRIANGLE_CLASS, {Vtx(0, 0.5f), Vtx(4, 0.5f), Vtx(0, 4.5f)},
         {{1, {0, 1, 2, 3}}, {2, {0, 1, 2}}, {3, {0, 1}}, {4, {0}}}},
        {"edge at x 3.0 includes 3 on the left, excludes it on the right", GS_TRIANGLE_CLASS,
         {Vtx(3, 0), Vtx(5, 0), Vtx(3, 2)}, {{0, {3, 4}}, {1, {3}}}},
        {"three vertices on one row draw nothing", GS_TRIANGLE_CLASS, {Vtx(0, 2), Vtx(4, 2), Vtx(8, 2)}, {}},
        {"three vertices on one line draw nothing", GS_TRIANGLE_CLASS, {Vtx(0, 0), Vtx(2, 2), Vtx(4, 4)}, {}},
        {"point at (10.4, 5.6) covers (10, 6)", GS_POINT_CLASS, {Vtx(10.4f, 5.6f)}, {{6, {10}}}},
        {"sprite 0,0-4,4 covers 16", GS_SPRITE_CLASS, {Vtx(0, 0), Vtx(4, 4)},
         {{0, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}, {2, {0, 1, 2, 3}}, {3, {0, 1, 2, 3}}}},
        {"sprite corners in either order", GS_SPRITE_CLASS, {Vtx(4, 4), Vtx(0, 0)},
         {{0, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}, {2, {0, 1, 2, 3}}, {3, {0, 1, 2, 3}}}},
        {"sprite whose width rounds to 0", GS_SPRITE_CLASS, {Vtx(2.25f, 0), Vtx(2.75f, 4)}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        DrawSpec d;
        d.primClass = c.prim;
        d.vertices = c.v;
        // Gouraud keeps the sprite off the block-fill path, so both fills are covered.
        rig.Draw(d);
        EXPECT_EQ(Covered(rig), c.rows);
        rig.Clear();
        rig.Draw(d, [](GSScanlineSelector& s) { s.iip = 1; });
        EXPECT_EQ(Covered(rig), c.rows);
    }
}

TEST(SwCoverage, PointsOutsideTheScissorAreDroppedByTheClippingPath) {
    Rig rig;
    DrawSpec d;
    d.primClass = GS_POINT_CLASS;
    // Both points go in one draw, so the outside point has to be dropped by itself: rejecting the
    // whole draw would lose (2, 2) too.
    d.vertices = {Vtx(2, 2), Vtx(12, 2)};
    d.scissor = GSVector4i(0, 0, 8, 8);
    rig.Draw(d);
    EXPECT_NE(rig.Frame32(2, 2), 0u);
    EXPECT_EQ(rig.Frame32(12, 2), 0u);
}

TEST(SwCoverage, SpriteCornerOrderGivesTheSameTextureMapping) {
    // Texture coordinates follow their corner; colour and depth come from the second vertex.
    Rig rig;
    DrawSpec d;
    d.primClass = GS_SPRITE_CLASS;
    d.tme = true;
    d.fst = true;
    d.TEX0.TW = 3;
    d.TEX0.TH = 3;
    // Static storage lets the capture-less bind lambda name the array, and the pointer it stores
    // stays valid through both draws.
    alignas(16) static u32 tex[8 * 8];
    // Each texel has its own value, so a shifted or mirrored mapping shows up. Texel (3, 2) is
    // index 19 and holds 0x80000000 + 57.
    for (int i = 0; i < 64; i++)
        tex[i] = 0x80000000u | static_cast<u32>(i * 3);
    // With this function the texel replaces the vertex colour, so the different colours of the two
    // corners can't make the snapshots differ; only the mapping can.
    auto texture = [](GSScanlineSelector& s) {
        s.tfx = 1;
        s.tcc = 1;
    };
    auto bind = [](GSScanlineGlobalData& g) { g.textures[0] = tex; };
    d.vertices = {WithUV(Vtx(0, 0, 0, 0x80102030), 0, 0), WithUV(Vtx(8, 8, 0, 0x80405060), 8, 8)};
    rig.Draw(d, texture, bind);
    const auto a = rig.Snapshot();
    rig.Clear();
    d.vertices = {WithUV(Vtx(8, 8, 0, 0x80405060), 8, 8), WithUV(Vtx(0, 0, 0, 0x80102030), 0, 0)};
    rig.Draw(d, texture, bind);
    EXPECT_TRUE(a == rig.Snapshot());
    // Equal snapshots alone would also pass if both draws were wrong in the same way. With UV
    // equal to position, pixel (3, 2) shows texel (3, 2).
    EXPECT_EQ(rig.Frame32(3, 2), tex[2 * 8 + 3]);
}

TEST(SwCoverage, ScanMaskSkipsEvenOrOddRows) {
    struct Case {
        u8 mask;
        std::vector<int> rows;
    };
    const Case cases[] = {{0, {0, 1, 2, 3}}, {1, {0, 1, 2, 3}}, {2, {1, 3}}, {3, {0, 2}}};
    for (const Case& c : cases) {
        for (u32 prim : {u32{GS_SPRITE_CLASS}, u32{GS_TRIANGLE_CLASS}}) {
            SCOPED_TRACE(testing::Message() << "mask " << int{c.mask} << " prim " << prim);
            Rig rig;
            DrawSpec d;
            d.primClass = prim;
            d.scanMask = c.mask;
            // Column 0 is the only one read back, and both shapes cover it in rows 0 to 3 when
            // nothing is masked.
            d.vertices = prim == GS_SPRITE_CLASS ? std::vector<GSVertex>{Vtx(0, 0), Vtx(4, 4)}
                                                 : std::vector<GSVertex>{Vtx(0, 0), Vtx(8, 0), Vtx(0, 8)};
            rig.Draw(d);
            std::vector<int> rows;
            for (int y = 0; y < 4; y++)
                if (rig.Frame32(0, y) != 0)
                    rows.push_back(y);
            EXPECT_EQ(rows, c.rows);
        }
    }
}

TEST(SwCoverage, TwoBandOwnersTogetherDrawWhatOneDraws) {
    // Band shift 4 and two owners: owner 1 has rows 16-31, 48-63, ...
    struct Case {
        const char* name;
        DrawSpec spec;
        std::function<void(GSScanlineSelector&)> sel;
    };
    DrawSpec tri;
    // Rows 4 to 100 span seven bands of 16, so the edges have to be carried on correctly across
    // bands that the other owner draws.
    tri.vertices = {Vtx(1.5f, 3.25f, 0, 0xFF0000FF), Vtx(90.75f, 20, 0, 0xFF00FF00), Vtx(30, 100.5f, 0, 0xFFFF0000)};
    DrawSpec solid;
    solid.primClass = GS_SPRITE_CLASS;
    solid.vertices = {Vtx(5, 10), Vtx(70, 40)};
    DrawSpec line;
    line.primClass = GS_LINE_CLASS;
    // Two separate lines: a steep one crossing several bands and a level one at row 33, which lies
    // wholly in band 2 and so belongs to owner 0.
    line.vertices = {Vtx(2.5f, 1.5f), Vtx(60.25f, 90.75f), Vtx(0, 33), Vtx(100, 33)};
    std::vector<Case> cases = {
        {"gouraud triangle", tri, [](GSScanlineSelector& s) { s.iip = 1; }},
        {"antialiased triangle", tri, [](GSScanlineSelector& s) { s.aa1 = 1; }},
        {"solid sprite", solid, {}},
        {"lines", line, {}},
        {"antialiased lines", line, [](GSScanlineSelector& s) { s.aa1 = 1; }},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        // One data object serves both passes, so they share the same set-up and differ just in how
        // many owners split the rows.
        auto data = rig.Make(c.spec, c.sel);
        rig.Draw(*data, 1);
        const auto one = rig.Snapshot();
        rig.Clear();
        rig.Draw(*data, 2);
        EXPECT_TRUE(one == rig.Snapshot());
    }
    // Owner 1 alone, on the solid sprite whose rows are 10 to 39.
    Rig rig;
    auto data = rig.Make(solid);
    GSDrawScanline drawer;
    GSRasterizer r(&drawer, 1, 2);
    r.Draw(*data);
    for (int y = 8; y < 42; y++) {
        SCOPED_TRACE(y);
        EXPECT_EQ(rig.Frame32(20, y) != 0, y >= 16 && y < 32);
    }
    // 65 columns (5 to 69) by the 16 rows owner 1 holds here: its count covers its own share, not
    // the whole sprite.
    EXPECT_EQ(data->pixels, 65 * 16);
}

TEST(SwCoverage, OwnershipTablesFollowTheBands) {
    GSDrawScanline drawer;
    GSRasterizer r(&drawer, 1, 2);
    ASSERT_EQ(r.BandShift(), 4);
    EXPECT_FALSE(r.IsOneOfMyScanlines(15));
    EXPECT_TRUE(r.IsOneOfMyScanlines(16));
    EXPECT_TRUE(r.IsOneOfMyScanlines(31));
    EXPECT_FALSE(r.IsOneOfMyScanlines(32));
    // A row in another owner's band moves on to the start of the next own band, 3 to 16 and 33 to
    // 48, while a row already owned comes back unchanged.
    EXPECT_EQ(r.FindMyNextScanline(3), 16);
    EXPECT_EQ(r.FindMyNextScanline(20), 20);
    EXPECT_EQ(r.FindMyNextScanline(33), 48);
    // The end of the range is exclusive: 0 to 17 still takes in row 16, 0 to 16 stops at row 15.
    EXPECT_TRUE(r.IsOneOfMyScanlines(0, 17));
    EXPECT_FALSE(r.IsOneOfMyScanlines(0, 16));
}

TEST(SwCoverage, EmptyListsReturnBeforeCounting) {
    Rig rig;
    DrawSpec d;
    d.vertices = {Vtx(0, 0), Vtx(4, 0), Vtx(0, 4)};
    auto data = rig.Make(d);
    data->vertexCount = 0;
    // A value that no pixel count can reach, so storing a count over it would show.
    data->pixels = -5;
    rig.Draw(*data);
    EXPECT_EQ(data->pixels, -5);
    EXPECT_EQ(rig.Frame32(0, 0), 0u);
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

TEST(SwSelector, KeysAndDebugText) {
    GSScanlineSelector s;
    s.fwrite = 1;
    s.ftest = 1;
    s.zw = 1;
    s.aa1 = 1;
    // Four different digits, so two swapped fields would change the 1230 in the text.
    s.aba = 1, s.abb = 2, s.abc = 3, s.abd = 0;
    const std::string text = s.ToString();
    EXPECT_NE(text.find(" fb:3 zb:1 zw:1 "), std::string::npos) << text;
    EXPECT_NE(text.find(" 1230 fge:0"), std::string::npos) << text;
    // The edge key never writes depth; the set-up key keeps which buffers are used and drops the
    // per-pixel fields set-up never reads, such as aa1 and the blend inputs.
    const GSScanlineSelector edge(GSScanlineSelector::EdgeKey(s.key));
    EXPECT_EQ(edge.zw, 0u);
    EXPECT_EQ(edge.edge, 1u);
    const GSScanlineSelector setup(s.key & GSScanlineSelector::kSetupPrimMask);
    EXPECT_EQ(setup.aa1, 0u);
    EXPECT_EQ(setup.zw, 1u);
    EXPECT_EQ(setup.fwrite, 1u);
    EXPECT_EQ(setup.abc, 0u);
}

}  // namespace
}  // namespace swtest

namespace swtest {
namespace {

// The single rasterizer sets up a draw that has no functions yet and draws it at once; its pixel
// count adds up over draws until it is read with reset.
TEST(SwSingleRasterizer, DrawsOnTheCallingThreadAndCountsPixels) {
    Rig rig;
    DrawSpec d;
    d.primClass = GS_SPRITE_CLASS;
    d.vertices = {Vtx(0, 0, 0, 0x80112233), Vtx(8, 4, 0, 0x80112233)};
    auto a = rig.Make(d);
    a->global.setupPrim = nullptr;
    a->global.drawScanline = nullptr;
    auto b = rig.Make(d, [](GSScanlineSelector& s) { s.iip = 1; });
    isa_native::GSSingleRasterizer single;
    EXPECT_TRUE(single.IsSynced());
    single.Draw(*a);
    // Read before any Sync: the pixel must already be there when Draw returns.
    EXPECT_EQ(rig.Frame32(7, 3), 0x80112233u);
    single.Draw(*b);
    single.Sync();
    EXPECT_EQ(a->pixels, 32);
    EXPECT_EQ(b->pixels, 32);
    // 8 by 4 pixels twice gives 64; reading with true clears the sum, so the next read gives 0.
    EXPECT_EQ(single.GetPixels(true), 64);
    EXPECT_EQ(single.GetPixels(false), 0);
}

}  // namespace
}  // namespace swtest
