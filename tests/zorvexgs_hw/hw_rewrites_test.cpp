// The rewrites of a queued draw: one sprite for the whole draw, sprites as triangle pairs, lines as
// quad-corner indices, the index-list check, flat-shaded colours, merged sprite strips and the
// texture-coordinate realignment of upscaled targets. Draws arrive as GIF packets.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <cstring>

namespace {

using namespace hwq;
using gshw::Lane;

// Builds small draws from GIF packets, runs one renderer rewrite on them while they are still
// queued, and compares the vertex and index queues with values worked out by hand. A test that
// feeds vertices calls Setup, Feed and Prepare before the rewrite, because the rewrites read the
// vertex trace and draw registers that Prepare fills in. Positions and UV are in 1/16 units, so
// 160 is 10 pixels. Tables rebuild the fixture per row, drop the queued draw, or overwrite the
// index list. The derived fixture adds an upscaled target and a source pointing at it for the
// sprite merging tests.
class Rewrites : public HwQueueTest {};

// --- ReplaceVerticesWithSprite ---

struct ReplaceRow {
    const char* name;
    // Chooses which coordinate pair the row checks: U and V in 1/16 texel when set, S and T as
    // fractions of the texture when not.
    bool fst;
    u32 ofx, ofy;
    u16 x0, y0, x1, y1;  // expected positions
    u16 u0, v0, u1, v1;  // expected UV with FST
    float s0, t0, s1, t1;  // expected ST without FST
};

TEST_F(Rewrites, ReplaceVerticesWithSpriteSetsCornersCoordinatesAndTrace) {
    // The far corner is 64 x 32 pixels, which is 1024 x 512 in 1/16 units. With an offset the
    // vertices carry it as well: 0x8000 + 0x400 = 0x8400 and 0x7000 + 0x200 = 0x7200, while UV
    // stays free of it.
    const ReplaceRow rows[] = {
        {"fst", true, 0, 0, 0, 0, 1024, 512, 0, 0, 1024, 512, 0, 0, 0, 0},
        {"st", false, 0, 0, 0, 0, 1024, 512, 0, 0, 0, 0, 0.0f, 0.0f, 1.0f, 1.0f},
        {"offset", true, 0x8000, 0x7000, 0x8000, 0x7000, 0x8400, 0x7200, 0, 0, 1024, 512, 0, 0, 0, 0},
    };
    for (const ReplaceRow& row : rows) {
        SCOPED_TRACE(row.name);
        // The rewrite changes the trace, scissor and overlap state as well as the queue, so each
        // row starts from a new fixture; dropping the queued draw alone would keep those.
        TearDown();
        SetUp();
        Setup(3, kTME | (row.fst ? kFST : 0), row.ofx, row.ofy);
        // Three triangles of different colours and depths.
        std::vector<V> tri;
        static constexpr u32 kCornerX[3] = {0, 10, 0}, kCornerY[3] = {0, 0, 10};
        // i / 3 picks the triangle and i % 3 its corner. Without an offset, i = 4 gives x = 16 *
        // (20 + 10) = 480, or pixel 30.
        for (int i = 0; i < 9; i++) {
            V v;
            v.x = row.ofx + 16u * (20u * (i / 3) + kCornerX[i % 3]);
            v.y = row.ofy + 16u * kCornerY[i % 3];
            // Depth and red differ from vertex to vertex, so the checks below can tell which
            // vertex the surviving attributes came from.
            v.z = 100 + i;
            v.r = static_cast<u8>(i * 10);
            v.u = 16u * i;
            v.s = 0.25f;
            v.q = 2.0f;
            tri.push_back(v);
        }
        Feed(tri);
        Prepare();
        // Copied by value before the rewrite, since the result is written over the first two
        // vertices.
        const GSVertex last = Vertices()[1];

        // The draw rectangle comes first and the scissor last. The second rectangle is in texels:
        // divided by the size 64 x 32 it gives the far S and T of 1.
        hw->ReplaceVerticesWithSprite(GSVector4i(0, 0, 64, 32), GSVector4i(0, 0, 64, 32), GSVector2i{64, 32},
                                      GSVector4i(1, 2, 63, 31));

        const GSVertex* v = Vertices();
        EXPECT_EQ(v[0].X, row.x0);
        EXPECT_EQ(v[0].Y, row.y0);
        EXPECT_EQ(v[1].X, row.x1);
        EXPECT_EQ(v[1].Y, row.y1);
        if (row.fst) {
            EXPECT_EQ(v[0].U, row.u0);
            EXPECT_EQ(v[0].V, row.v0);
            EXPECT_EQ(v[1].U, row.u1);
            EXPECT_EQ(v[1].V, row.v1);
        } else {
            EXPECT_EQ(v[0].S, row.s0);
            EXPECT_EQ(v[0].T, row.t0);
            EXPECT_EQ(v[1].S, row.s1);
            EXPECT_EQ(v[1].T, row.t1);
        }
        // The first vertex takes the second's attributes.
        EXPECT_EQ(v[0].Z, last.Z);
        EXPECT_EQ(v[0].R, last.R);
        EXPECT_EQ(v[0].Q, last.Q);
        EXPECT_EQ(v[0].FOG, last.FOG);

        EXPECT_TRUE(CountsAgree());
        EXPECT_EQ(VertexCount(), 2u);
        // Nine indices shrink to one pair; a leftover count would make the stale triangle corners
        // read as further sprites.
        EXPECT_EQ(Indices(), (std::vector<u16>{0, 1}));
        // Prepare filled the trace from the triangles, so the rewrite has to restate it for the
        // sprite: class, bounds, colour and equality flags.
        const GSVertexTrace& vt = hw->m_vertex_trace;
        EXPECT_EQ(vt.m_primclass, GS_SPRITE_CLASS);
        // Trace positions are in pixels with the offset taken off: the offset row has its first
        // vertex at X 0x8000 and still expects 0 here.
        EXPECT_EQ(Lane(vt.m_min.p, 0), 0.0f);
        EXPECT_EQ(Lane(vt.m_max.p, 0), 64.0f);
        EXPECT_EQ(Lane(vt.m_max.p, 1), 32.0f);
        // Depth is constant now, so the minimum is the kept vertex's own Z and not the 100 of the
        // first vertex fed.
        EXPECT_EQ(Lane(vt.m_min.p, 2), static_cast<float>(last.Z));
        EXPECT_EQ(Lane(vt.m_max.t, 0), 64.0f);
        EXPECT_EQ(Lane(vt.m_max.t, 1), 32.0f);
        EXPECT_EQ(Lane(vt.m_min.c, 0), last.R);
        // Asks for bits 0 to 15, 18 and 19 and leaves 16 and 17 open.
        EXPECT_EQ(vt.m_eq & 0xCFFFFu, 0xCFFFFu);
        EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 64, 32));
        // The scissor lies inside the draw rectangle on all four sides, so mixing up the two
        // arguments would show.
        EXPECT_EQ(hw->m_current_context->scissor_rect, GSVector4i(1, 2, 63, 31));
        // One sprite has nothing to overlap, and groups built for the old triangles would name
        // primitives that are gone.
        EXPECT_EQ(hw->m_overlap_state, GSState::PRIM_OVERLAP_NONE);
        EXPECT_TRUE(hw->m_overlap_groups.empty());
    }
}

// --- Lines2Sprites ---

TEST_F(Rewrites, SpritesBecomeTrianglePairsWithTheSecondVertexAttributes) {
    Setup(6, kTME | kFST);
    // The two vertices of a sprite differ in depth, red, position and UV, so a corner shows which
    // vertex supplied each part.
    Feed({{.x = 0, .y = 0, .z = 1, .r = 1, .u = 0, .v = 0},
          {.x = 160, .y = 320, .z = 2, .r = 2, .u = 16, .v = 32},
          {.x = 400, .y = 480, .z = 3, .r = 3, .u = 48, .v = 64},
          {.x = 800, .y = 960, .z = 4, .r = 4, .u = 80, .v = 96}});
    Prepare();
    hw->Lines2Sprites();

    EXPECT_EQ(VertexCount(), 8u);
    EXPECT_TRUE(CountsAgree());
    // Sprite k owns vertices 4k to 4k + 3 and is drawn as 4k, 4k + 1, 4k + 2 and 4k + 1, 4k + 2,
    // 4k + 3, the two triangles sharing the diagonal.
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 1, 2, 3, 4, 5, 6, 5, 6, 7}));
    struct Corner {
        u16 x, y, u, v;
        u32 z;
        u8 r;
    };
    // Corners run top left, top right, bottom left, bottom right. The second one takes X 160 and U
    // 16 from the second vertex and Y 0 and V 0 from the first; depth and red are the second
    // vertex's in all four.
    const Corner want[8] = {{0, 0, 0, 0, 2, 2},        {160, 0, 16, 0, 2, 2},      {0, 320, 0, 32, 2, 2},
                            {160, 320, 16, 32, 2, 2},  {400, 480, 48, 64, 4, 4},   {800, 480, 80, 64, 4, 4},
                            {400, 960, 48, 96, 4, 4},  {800, 960, 80, 96, 4, 4}};
    const GSVertex* v = Vertices();
    for (int i = 0; i < 8; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(v[i].X, want[i].x);
        EXPECT_EQ(v[i].Y, want[i].y);
        EXPECT_EQ(v[i].U, want[i].u);
        EXPECT_EQ(v[i].V, want[i].v);
        EXPECT_EQ(v[i].Z, want[i].z);
        EXPECT_EQ(v[i].R, want[i].r);
    }
}

// A sprite needs two vertices, so one kick leaves an incomplete primitive. The rewrite must
// neither pair it with whatever follows in the buffer nor change a byte of it.
TEST_F(Rewrites, SpriteRewriteLeavesASingleVertexAlone) {
    Setup(6, kTME | kFST);
    Feed({{.x = 16, .y = 16}});
    Prepare();
    const GSVertex before = Vertices()[0];
    hw->Lines2Sprites();
    EXPECT_EQ(VertexCount(), 1u);
    EXPECT_EQ(std::memcmp(&Vertices()[0], &before, sizeof(GSVertex)), 0);
}

// With the overflow flag up, S and T are divided by Q ahead of the draw and Q becomes 1, so a
// later division by Q changes nothing: 8 / 2 = 4 and 6 / 2 = 3 for the far corner.
TEST_F(Rewrites, SpriteRewriteDividesOverflowingCoordinatesByQ) {
    Setup(6, kTME);
    Feed({{.x = 0, .y = 0, .s = 2.0f, .t = 4.0f, .q = 2.0f}, {.x = 160, .y = 160, .s = 8.0f, .t = 6.0f, .q = 2.0f}});
    Prepare();
    // Set after Prepare, which updates the trace. The path is then taken with small values whose
    // quotients are exact.
    hw->m_vertex_trace.m_stq_overflow = true;
    hw->Lines2Sprites();
    const GSVertex* v = Vertices();
    // Corners 0 and 3 hold the two fed coordinate pairs unmixed; 1 and 2 combine them.
    EXPECT_EQ(v[0].S, 1.0f);
    EXPECT_EQ(v[0].T, 2.0f);
    EXPECT_EQ(v[3].S, 4.0f);
    EXPECT_EQ(v[3].T, 3.0f);
    for (int i = 0; i < 4; i++)
        EXPECT_EQ(v[i].Q, 1.0f) << i;
}

// --- ExpandLineIndices and VerifyIndices ---

TEST_F(Rewrites, ThreeLinesExpandToEighteenQuadCornerIndices) {
    Setup(1);
    Feed({{.x = 0, .y = 0}, {.x = 160, .y = 0}, {.x = 0, .y = 160}, {.x = 160, .y = 160}, {.x = 320, .y = 0},
          {.x = 320, .y = 160}});
    Prepare();
    // The expected list below holds only for lines that start out unshared and in order.
    ASSERT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 3, 4, 5}));
    hw->ExpandLineIndices();
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 6, 1, 6, 7, 8, 9, 14, 9, 14, 15, 16, 17, 22, 17, 22, 23}));
}

TEST_F(Rewrites, IndexListCheckFollowsThePrimitiveClass) {
    struct Row {
        const char* name;
        GS_PRIM_CLASS cls;
        std::vector<u16> idx;
        bool ok;
    };
    // Points must follow in order. A line pair may start further on, as 4, 5 does, but its second
    // index must be one more than its first. Triangles need a multiple of three, while repeats and
    // a jumbled order pass. An empty list has nothing to fail.
    const Row rows[] = {
        {"points in order", GS_POINT_CLASS, {0, 1, 2}, true},
        {"points out of order", GS_POINT_CLASS, {0, 2, 1}, false},
        {"line pairs", GS_LINE_CLASS, {0, 1, 4, 5}, true},
        {"line pair not adjacent", GS_LINE_CLASS, {0, 2}, false},
        {"odd line list", GS_LINE_CLASS, {0, 1, 2}, false},
        {"triangles", GS_TRIANGLE_CLASS, {5, 0, 3, 2, 2, 2}, true},
        {"triangle remainder", GS_TRIANGLE_CLASS, {0, 1, 2, 3}, false},
        {"sprites", GS_SPRITE_CLASS, {0, 1, 2, 3}, true},
        {"odd sprites", GS_SPRITE_CLASS, {0, 1, 2}, false},
        {"sprites out of order", GS_SPRITE_CLASS, {1, 0}, false},
        {"empty", GS_LINE_CLASS, {}, true},
    };
    // No vertices are fed: the rows write the index list and the class straight into the renderer.
    Setup(0);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        hw->m_vertex_trace.m_primclass = row.cls;
        std::copy(row.idx.begin(), row.idx.end(), hw->m_index_queue->data);
        // The buffer keeps the longer lists of earlier rows past this count, so the empty row also
        // checks that the count is honoured.
        hw->m_index_queue->count = static_cast<u32>(row.idx.size());
        EXPECT_EQ(hw->VerifyIndices(), row.ok);
    }
}

// --- HandleFlatShadedVertices ---

TEST_F(Rewrites, FlatShadedTrianglesSharingTheirLastColourStayIndexed) {
    Setup(4);  // strip: shared vertices, indexed
    // Both triangles end on red 9, so no shared vertex is asked for two colours and the list can
    // stay indexed.
    Feed({{.x = 0, .y = 0, .r = 9}, {.x = 160, .y = 0, .r = 9}, {.x = 0, .y = 160, .r = 9}, {.x = 160, .y = 160, .r = 9}});
    Prepare();
    const std::vector<u16> before = Indices();
    hw->HandleFlatShadedVertices();
    EXPECT_EQ(Indices(), before);
    EXPECT_EQ(VertexCount(), 4u);
}

// Vertices 1 and 2 belong to both triangles, which end on red 3 and red 4. One vertex cannot carry
// both, so each index gets a vertex of its own and a triangle's last colour is written to its
// three copies.
TEST_F(Rewrites, FlatShadedStripIsDeindexedWithEachTriangleInItsLastColour) {
    Setup(4);
    Feed({{.x = 0, .y = 0, .r = 1}, {.x = 160, .y = 0, .r = 2}, {.x = 0, .y = 160, .r = 3}, {.x = 160, .y = 160, .r = 4}});
    Prepare();
    ASSERT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 1, 2, 3}));
    hw->HandleFlatShadedVertices();
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(VertexCount(), 6u);
    EXPECT_TRUE(CountsAgree());
    const GSVertex* v = Vertices();
    const u8 reds[6] = {3, 3, 3, 4, 4, 4};
    // The second triangle reads old vertices 1, 2 and 3, hence X 160, 0, 160: positions have to be
    // fetched through the old index, not the new one.
    const u16 xs[6] = {0, 160, 0, 160, 0, 160};
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(v[i].R, reds[i]) << i;
        EXPECT_EQ(v[i].X, xs[i]) << i;
    }
}

TEST_F(Rewrites, FlatShadedStripsTooLongForOneVertexAnIndexStayIndexed) {
    // 21848 vertices: 21846 triangles, 65538 indices, more than 16-bit indices can name one by one.
    static constexpr u32 kX[4] = {0, 160, 0, 160}, kY[4] = {0, 0, 160, 160};
    Setup(4);
    std::vector<V> vs;
    // The four corners repeat, so three vertices in a row are distinct points and no triangle is
    // degenerate. Red alternates, so neighbouring triangles end on different colours and the
    // shared-colour case does not apply.
    for (u32 i = 0; i < 21848; i++)
        vs.push_back({.x = kX[i & 3], .y = kY[i & 3], .r = static_cast<u8>(i & 1)});
    Feed(vs);
    Prepare();
    // (21848 - 2) * 3 = 65538. If the strip were split or triangles dropped on the way in, the
    // limit would not be reached and the test would prove nothing.
    ASSERT_EQ(hw->m_index_queue->count, 65538u);
    const u32 vertices = VertexCount();
    const std::vector<u16> before = Indices();
    hw->HandleFlatShadedVertices();
    EXPECT_EQ(Indices(), before);
    EXPECT_EQ(VertexCount(), vertices);
}

// One queued line goes through three calls: the device flag stops the first, Gouraud shading the
// second, and neither stops the third. The order matters, since the last call overwrites the first
// vertex's colour.
TEST_F(Rewrites, FlatShadingIsLeftToADeviceThatTakesTheLastVertex) {
    device->MutableFeatures().provoking_vertex_last = true;
    Setup(1);
    Feed({{.x = 0, .y = 0, .r = 1}, {.x = 160, .y = 0, .r = 2}});
    Prepare();
    // Prepare has just cleared the draw configuration, so the device flag alone holds the rewrite
    // back here.
    hw->HandleFlatShadedVertices();
    EXPECT_EQ(Vertices()[0].R, 1);
    // Gouraud draws keep their colours on any device.
    device->MutableFeatures().provoking_vertex_last = false;
    hw->m_draw_config.vs.iip = 1;
    hw->HandleFlatShadedVertices();
    EXPECT_EQ(Vertices()[0].R, 1);
    hw->m_draw_config.vs.iip = 0;
    hw->HandleFlatShadedVertices();
    // Red 2 shows that the two quiet calls above were held back by their conditions and not by the
    // draw itself.
    EXPECT_EQ(Vertices()[0].R, 2);
}

// --- MergeSprite ---

class Merge : public Rewrites {
protected:
    void SetUp() override {
        Rewrites::SetUp();
        GSRendererHW::s_merge_sprites = true;
        GSConfig.UpscaleMultiplier = 2.0f;
        // The target has no texture: merging is decided from the records and the queue.
        target = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), 0, GSVector2T<int>{64, 64}, 2.0f, nullptr,
                                                          false);
        source = NewSource();
        // A plain pointer, so the target has to exist before the source and outlive it; TearDown
        // releases them in that order.
        source->from_target = target.get();
        source->scale = 2.0f;
    }
    void TearDown() override {
        source.reset();
        target.reset();
        Rewrites::TearDown();
    }

    // Sprites of (x, y, w, h) in pixels, UV equal to the position, on an otherwise constant draw.
    void Sprites(const std::vector<GSVector4i>& rects) {
        Setup(6, kTME | kFST);
        std::vector<V> vs;
        // Here z holds the width and w the height. {8, 0, 4, 4} becomes vertices at pixels (8, 0)
        // and (12, 4), stored as 128, 0 and 192, 64.
        for (const GSVector4i& r : rects) {
            vs.push_back({.x = 16u * r.x, .y = 16u * r.y, .u = 16u * r.x, .v = 16u * r.y});
            vs.push_back({.x = 16u * (r.x + r.z), .y = 16u * (r.y + r.w), .u = 16u * (r.x + r.z), .v = 16u * (r.y + r.w)});
        }
        Feed(vs);
        Prepare();
    }
    // Gives corners, not sizes, so a sprite fed as {8, 0, 4, 4} reads back as {8, 0, 12, 4}.
    // Testing i + 1 against the count skips an unpaired last vertex and copes with an empty queue.
    std::vector<GSVector4i> Result() {
        std::vector<GSVector4i> out;
        const GSVertex* v = Vertices();
        for (u32 i = 0; i + 1 < VertexCount(); i += 2)
            out.emplace_back(v[i].X / 16, v[i].Y / 16, v[i + 1].X / 16, v[i + 1].Y / 16);
        return out;
    }

    std::unique_ptr<GSTextureCache::Target> target;
    std::unique_ptr<GSTextureCache::Source> source;
};

// Neither width nor height is common to the two sprites, so they cannot be joined by row or by
// column.
TEST_F(Merge, SpritesThatDifferInWidthAndHeightStayAsTheyAre) {
    Sprites({{0, 0, 8, 8}, {8, 0, 4, 4}});
    hw->MergeSprite(source.get());
    EXPECT_EQ(Result(), (std::vector<GSVector4i>{{0, 0, 8, 8}, {8, 0, 12, 4}}));
}

// Sprites of one size collapse to the bounds of the whole draw. Its far corner at texel 16 has U
// 16 * 16 = 256.
TEST_F(Merge, AUniformGridBecomesOneSpriteOverTheTrace) {
    Sprites({{0, 0, 8, 8}, {8, 0, 8, 8}, {0, 8, 8, 8}, {8, 8, 8, 8}});
    hw->MergeSprite(source.get());
    EXPECT_EQ(Result(), (std::vector<GSVector4i>{{0, 0, 16, 16}}));
    EXPECT_EQ(Vertices()[1].U, 16 * 16);
    EXPECT_EQ(Indices().size(), 2u);
    EXPECT_TRUE(CountsAgree());
}

// The widths agree and the heights do not, so sprites merge by row. The first row becomes one
// sprite of 16 x 4. Each of the two sprites below it then yields the full second row, from y 4 to
// 4 + 6 = 10, so that row comes out twice.
TEST_F(Merge, RowsOfEqualWidthKeepOneSpritePerSpriteOutsideTheFirstRow) {
    Sprites({{0, 0, 8, 4}, {8, 0, 8, 4}, {0, 4, 8, 6}, {8, 4, 8, 6}});
    hw->MergeSprite(source.get());
    EXPECT_EQ(Result(), (std::vector<GSVector4i>{{0, 0, 16, 4}, {0, 4, 16, 10}, {0, 4, 16, 10}}));
}

// The heights agree and the widths do not, so X and Y trade places: the first column spans x 0 to
// 4, and the two sprites beyond it both give x 4 to 4 + 6 = 10.
TEST_F(Merge, ColumnsOfEqualHeightKeepOneSpritePerSpriteOutsideTheFirstColumn) {
    Sprites({{0, 0, 4, 8}, {0, 8, 4, 8}, {4, 0, 6, 8}, {4, 8, 6, 8}});
    hw->MergeSprite(source.get());
    EXPECT_EQ(Result(), (std::vector<GSVector4i>{{0, 0, 4, 16}, {4, 0, 10, 16}, {4, 0, 10, 16}}));
}

TEST_F(Merge, TheWalkStopsAtTheDrawsLastSprite) {
    // Rows: the last two sprites share the first sprite's row and are skipped, so the walk reaches
    // the end of the draw. Past it the buffer holds stale sprites of another row, not the draw's.
    Sprites({{0, 0, 8, 6}, {0, 6, 8, 4}, {8, 0, 8, 6}, {16, 0, 8, 6}});
    GSVertex* v = Vertices();
    // Slots 8 to 15 lie just past the four queued sprites. Their Y of 20 to 30 is outside the
    // first row, so a walk that ran on would take them for a new row and add sprites.
    for (u32 i = 8; i < 16; i += 2) {
        v[i] = v[2];
        v[i + 1] = v[3];
        v[i].Y = 16 * 20;
        v[i + 1].Y = 16 * 30;
    }
    hw->MergeSprite(source.get());
    // The first row joins x 0, 8 and 16 into 24 pixels, and the single 8-pixel sprite of the
    // second row is stretched to that width.
    EXPECT_EQ(Result(), (std::vector<GSVector4i>{{0, 0, 24, 6}, {0, 6, 24, 10}}));
    EXPECT_EQ(Indices().size(), 4u);
    EXPECT_TRUE(CountsAgree());
}

TEST_F(Merge, OnlyUpscaledTargetViewsOfWholeColourFormatsMerge) {
    struct Row {
        const char* name;
        bool option, view;
        float upscale;
        u32 psm;
        bool merges;
    };
    // A row that does not merge breaks one condition of the first row and keeps the rest. The last
    // row shows that format 1 counts as whole colour like 0, while 2 does not.
    const Row rows[] = {
        {"merges", true, true, 2.0f, 0, true},
        {"option off", false, true, 2.0f, 0, false},
        {"native scale", true, true, 1.0f, 0, false},
        {"source from memory", true, false, 2.0f, 0, false},
        {"16-bit source", true, true, 2.0f, 2, false},
        {"24-bit source", true, true, 2.0f, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Sprites({{0, 0, 8, 8}, {8, 0, 8, 8}});
        GSRendererHW::s_merge_sprites = row.option;
        GSConfig.UpscaleMultiplier = row.upscale;
        source->from_target = row.view ? target.get() : nullptr;
        source->TEX0.PSM = row.psm;
        hw->MergeSprite(source.get());
        EXPECT_EQ(VertexCount(), row.merges ? 2u : 4u);
        // The renderer is kept between rows, so sprites left behind would be counted with the next
        // row's.
        DropQueuedDraw(*hw);
    }
}

// --- HandleManualDeswizzle ---

TEST_F(Rewrites, HalfPageSpritesOfADeswizzleBecomeOneSprite) {
    struct Row {
        const char* name;
        u32 second_width;  // texels of the second sprite
        u32 z1;
        bool merged;
    };
    // The first row is the matching pair. The others change the second sprite's texel width or its
    // depth, and either is enough to leave the draw alone.
    const Row rows[] = {
        {"half pages", 32, 0, true},
        {"a narrower sprite", 16, 0, false},
        {"depth varies", 32, 5, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // PSMCT32 pages are 64 x 32: every sprite reads 32 x 16 texels from somewhere else.
        Setup(6, kTME | kFST);
        // Both sprites draw 32 x 16 pixels, side by side. The first reads texels (0, 0) to (32,
        // 16) and the second (32, 16) to (64, 32), so the areas read are not neighbours in a row
        // as the areas drawn are.
        Feed({{.x = 0, .y = 0, .u = 0, .v = 0},
              {.x = 16 * 32, .y = 16 * 16, .u = 16 * 32, .v = 16 * 16},
              {.x = 16 * 32, .y = 0, .z = row.z1, .u = 16 * 32, .v = 16 * 16},
              {.x = 16 * 64, .y = 16 * 16, .z = row.z1, .u = 16 * (32 + row.second_width), .v = 16 * 32}});
        Prepare();
        hw->HandleManualDeswizzle();
        // The merged sprite takes the outer bounds of both: 64 x 16 pixels drawn over 64 x 32
        // texels.
        if (row.merged) {
            EXPECT_EQ(VertexCount(), 2u);
            const GSVertex* v = Vertices();
            EXPECT_EQ(v[0].X, 0);
            EXPECT_EQ(v[1].X, 16 * 64);
            EXPECT_EQ(v[1].Y, 16 * 16);
            EXPECT_EQ(v[0].U, 0);
            EXPECT_EQ(v[1].U, 16 * 64);
            EXPECT_EQ(v[1].V, 16 * 32);
        } else {
            EXPECT_EQ(VertexCount(), 4u);
        }
    }
}

// --- RealignTargetTextureCoordinate ---

TEST_F(Rewrites, RealignmentOffsetsFollowTheHalfPixelModeScaleAndFirstTexel) {
    struct Row {
        const char* name;
        u8 mode;
        float upscale, source_scale;
        bool fst, linear;
        u32 u;
        float want;
    };
    // In mode 2 the result equals the first coordinate less that coordinate over the scale: 8 - 8
    // / 2 = 4 and 16 - 16 / 4 = 12. Mode 3 gives the coordinate whole. The rows that expect 0 each
    // miss one condition: the first texel, a scaled source, an upscale above 1 or the mode.
    const Row rows[] = {
        {"mode 2 nearest u 8", 2, 2.0f, 2.0f, true, false, 8, 4.0f},
        {"mode 3 nearest u 8", 3, 2.0f, 2.0f, true, false, 8, 8.0f},
        {"mode 2 linear u 16", 2, 4.0f, 4.0f, true, true, 16, 12.0f},
        {"mode 3 linear u 16", 3, 2.0f, 2.0f, true, true, 16, 16.0f},
        {"linear u 8 is no case", 2, 2.0f, 2.0f, true, true, 8, 0.0f},
        {"source at scale 1", 2, 2.0f, 1.0f, true, false, 8, 0.0f},
        {"native upscale", 2, 1.0f, 2.0f, true, false, 8, 0.0f},
        {"other mode", 1, 2.0f, 2.0f, true, false, 8, 0.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GSConfig.HalfPixelOffset = row.mode;
        GSConfig.UpscaleMultiplier = row.upscale;
        // Linear magnification through TEX1.MMAG.
        Write({{TEX1_1, row.linear ? u64{1} << 5 : 0}});
        Setup(6, kTME | kFST);
        // The first vertex's coordinate picks the case, 8 being half a texel and 16 a whole one. U
        // equals V, so one expected value serves both axes.
        Feed({{.x = 0, .y = 0, .u = row.u, .v = row.u}, {.x = 160, .y = 160, .u = 160, .v = 160}});
        Prepare();
        const auto src = NewSource();
        src->scale = row.source_scale;
        const GSVector4 off = hw->RealignTargetTextureCoordinate(src.get());
        EXPECT_EQ(off, GSVector4(row.want, row.want, 0.0f, 0.0f));
        // Otherwise the queue would still begin with this row's first vertex, and the next row
        // would be judged by the wrong coordinate.
        DropQueuedDraw(*hw);
    }
}

TEST_F(Rewrites, RealignmentWithoutFstIsHalfATexelOfTheCommonQ) {
    GSConfig.HalfPixelOffset = 2;
    GSConfig.UpscaleMultiplier = 2.0f;
    // TW 6, TH 5: a 64 x 32 texture.
    Write({{TEX0_1, (u64{6} << 26) | (u64{5} << 30)}});
    Setup(6, kTME);
    Feed({{.x = 0, .y = 0, .q = 2.0f}, {.x = 160, .y = 160, .s = 1.0f, .t = 1.0f, .q = 2.0f}});
    Prepare();
    const auto src = NewSource();
    src->scale = 2.0f;
    // Half a texel is 0.5 / 64 in S and 0.5 / 32 in T. S and T are still to be divided by Q, so it
    // is multiplied by the common Q of 2, which makes 1/64 and 1/32.
    EXPECT_EQ(hw->RealignTargetTextureCoordinate(src.get()), GSVector4(1.0f / 64.0f, 1.0f / 32.0f, 0.0f, 0.0f));
    // With bit 22 cleared the trace no longer vouches for a common Q. No single offset would then
    // fit the draw, so the result is zero although the vertices have not changed.
    hw->m_vertex_trace.m_eq &= ~(1u << 22);
    EXPECT_EQ(hw->RealignTargetTextureCoordinate(src.get()), GSVector4());
}

}  // namespace
