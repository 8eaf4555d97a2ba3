// Quad and sprite shape analysis: triangle pairs that form quads, quad corners, window and texel
// rectangles of corners, and how a sprite draw covers its rectangle.
#include "analysis_kit.h"

#include <cmath>

namespace {

using namespace analysis;

// Two right triangles that tile the rectangle (1/16 pixel), in the order a quad list sends them.
void Quad(std::vector<GSVertex>& v, std::vector<u16>& idx, int x0, int y0, int x1, int y1) {
    const u16 b = static_cast<u16>(v.size());
    v.push_back(V(x0, y0));
    v.push_back(V(x1, y0));
    v.push_back(V(x0, y1));
    v.push_back(V(x1, y1));
    for (u16 k : {0, 1, 2, 1, 3, 2})
        idx.push_back(static_cast<u16>(b + k));
}

struct QuadRow {
    const char* what;
    std::vector<GSVertex> v;
    std::vector<u16> idx;
    bool plain, shuffle;
};

std::vector<QuadRow> QuadRows() {
    std::vector<QuadRow> rows;
    rows.push_back({"no indices count as quads", {V(0, 0)}, {}, true, true});
    {
        QuadRow r{"one axis-aligned quad", {}, {}, true, true};
        Quad(r.v, r.idx, 0, 0, 256, 128);
        rows.push_back(r);
    }
    {
        QuadRow r{"seven indices", {}, {}, false, false};
        Quad(r.v, r.idx, 0, 0, 256, 128);
        r.idx.push_back(0);
        rows.push_back(r);
    }
    {
        QuadRow r{"nine indices", {}, {}, false, false};
        Quad(r.v, r.idx, 0, 0, 256, 128);
        for (u16 k : {0, 1, 2})
            r.idx.push_back(k);
        rows.push_back(r);
    }
    // A convex quadrilateral that is no rectangle: the six-index test only asks for a shared edge
    // with the third vertices on opposite sides.
    const std::vector<GSVertex> kite = {V(1600, 1600), V(4800, 1920), V(5120, 4800), V(1440, 4480)};
    rows.push_back({"convex non-rectangular quad, six indices", kite, {0, 1, 2, 0, 2, 3}, true, true});
    rows.push_back({"the same quad twice, twelve indices", kite, {0, 1, 2, 0, 2, 3, 0, 1, 2, 0, 2, 3}, false, false});
    rows.push_back({"a shared vertex only", {V(0, 0), V(256, 0), V(0, 256), V(512, 256), V(256, 512)},
                    {0, 1, 2, 2, 3, 4}, false, false});
    rows.push_back({"third vertices on the same side", {V(1600, 1600), V(4800, 1920), V(5120, 4800), V(4000, 2600)},
                    {0, 2, 1, 2, 0, 3}, false, false});
    // The shared edge runs along y = x; the second third vertex lies on it (a product of 0).
    rows.push_back({"on the edge line, first third vertex negative", {V(100, 100), V(300, 300), V(100, 300), V(200, 200)},
                    {0, 1, 2, 1, 0, 3}, true, true});
    rows.push_back({"on the edge line, first third vertex positive", {V(100, 100), V(300, 300), V(300, 100), V(200, 200)},
                    {0, 1, 2, 1, 0, 3}, false, false});
    {
        // 8-pixel quads 16 pixels apart: the spacing of a texture shuffle.
        QuadRow r{"8-pixel quads at x = 0, 16, 32", {}, {}, false, true};
        for (int x : {0, 16, 32})
            Quad(r.v, r.idx, x * 16, 0, (x + 8) * 16, 256);
        rows.push_back(r);
    }
    {
        QuadRow r{"8-pixel quads at x = 0, 8, 16", {}, {}, true, false};
        for (int x : {0, 8, 16})
            Quad(r.v, r.idx, x * 16, 0, (x + 8) * 16, 256);
        rows.push_back(r);
    }
    {
        QuadRow r{"a column of quads", {}, {}, true, false};
        for (int y : {0, 8, 16})
            Quad(r.v, r.idx, 0, y * 16, 256, (y + 8) * 16);
        rows.push_back(r);
    }
    {
        QuadRow r{"quads with a gap", {}, {}, false, false};
        Quad(r.v, r.idx, 0, 0, 128, 256);
        Quad(r.v, r.idx, 129, 0, 256, 256);
        rows.push_back(r);
    }
    return rows;
}

class AnalysisQuads : public AnalysisTest {};

TEST_F(AnalysisQuads, TrianglesAreQuadsTable) {
    for (const QuadRow& r : QuadRows()) {
        AnalysisRig& s = Make();
        s.Load(3, r.v, r.idx);
        EXPECT_EQ(s.TrianglesAreQuads(false), r.plain) << r.what;
        EXPECT_EQ(s.TrianglesAreQuads(true), r.shuffle) << r.what;
    }
}

TEST_F(AnalysisQuads, AnswerIsKeptForTheDraw) {
    AnalysisRig& s = Make();
    std::vector<GSVertex> v;
    std::vector<u16> idx;
    Quad(v, idx, 0, 0, 256, 128);
    Quad(v, idx, 256, 0, 512, 128);
    s.Load(3, v, idx);
    ASSERT_TRUE(s.TrianglesAreQuads(false));
    ASSERT_FALSE(s.TrianglesAreQuads(true));
    // Break the quads: the answers stay those of the first look at this draw.
    for (u32 i = 0; i < s.m_vertex_queue->count; i++)
        s.m_vertex_queue->data[i].X = static_cast<u16>(i * 37);
    EXPECT_TRUE(s.TrianglesAreQuads(false));
    EXPECT_FALSE(s.TrianglesAreQuads(true));
    // The next draw is looked at afresh.
    s.Load(3, std::vector<GSVertex>(s.m_vertex_queue->data, s.m_vertex_queue->data + 8), idx);
    EXPECT_FALSE(s.TrianglesAreQuads(false));
}

TEST_F(AnalysisQuads, QuadCorners) {
    AnalysisRig& s = Make();
    std::vector<GSVertex> v;
    std::vector<u16> idx;
    Quad(v, idx, 16, 32, 256, 128);
    for (size_t i = 0; i < v.size(); i++) {
        v[i].U = static_cast<u16>(v[i].X * 2);
        v[i].V = static_cast<u16>(v[i].Y * 2);
    }
    const GSVertex marker = V(7, 7);
    struct Row {
        const char* what;
        u32 prim;
        bool uv_mismatch;
        bool ok;
    } rows[] = {
        {"positions only", 3, true, true},
        {"UV must match with its position", 3 | (1u << 4) | (1u << 8), false, true},
        {"UV of a corner differs", 3 | (1u << 4) | (1u << 8), true, false},
        {"points have no corners", 0, false, false},
        {"lines have no corners", 1, false, false},
    };
    for (const Row& r : rows) {
        std::vector<GSVertex> w = v;
        if (r.uv_mismatch)
            w[1].U += 16;  // the shared corner of the second triangle still carries the old U
        std::vector<GSVertex> both = w;
        both.push_back(w[1]);
        both.back().U = v[1].U;
        std::vector<u16> id = idx;
        id[3] = 4;  // second triangle's copy of vertex 1
        s.Load(r.prim, both, id);
        GSVertex c0 = marker, c1 = marker;
        EXPECT_EQ(s.GetQuadCorners(s.m_vertex_queue->data, s.m_index_queue->data, c0, c1), r.ok) << r.what;
        if (r.ok) {
            EXPECT_EQ(c0.X, 16) << r.what;
            EXPECT_EQ(c0.Y, 32) << r.what;
            EXPECT_EQ(c1.X, 256) << r.what;
            EXPECT_EQ(c1.Y, 128) << r.what;
        } else {
            EXPECT_EQ(c0.X, marker.X) << r.what << ": left untouched";
            EXPECT_EQ(c1.Y, marker.Y) << r.what << ": left untouched";
        }
    }
    // Sprites: the two vertices as they are.
    std::vector<GSVertex> sp = {V(48, 16), V(16, 48)};
    s.Load(6, sp, {0, 1});
    GSVertex c0 = marker, c1 = marker;
    EXPECT_TRUE(s.GetQuadCorners(s.m_vertex_queue->data, s.m_index_queue->data, c0, c1));
    EXPECT_EQ(c0.X, 48);
    EXPECT_EQ(c1.X, 16);
}

void ExpectRect(const GSVector4& r, float x0, float y0, float x1, float y1, const char* what) {
    EXPECT_FLOAT_EQ(r.x, x0) << what;
    EXPECT_FLOAT_EQ(r.y, y0) << what;
    EXPECT_FLOAT_EQ(r.z, x1) << what;
    EXPECT_FLOAT_EQ(r.w, y1) << what;
}

TEST_F(AnalysisQuads, RasterizedPoints) {
    AnalysisRig& s = Make();
    struct Row {
        GSVector4 in;
        bool restore;
        GSVector4 out;
    } rows[] = {
        {{0, 0, 4, 2}, false, {0, 0, 3, 1}},
        {{0.5f, 0.5f, 4.5f, 2.5f}, false, {1, 1, 4, 2}},
        {{4, 2, 0, 0}, false, {0, 0, 3, 1}},
        {{4, 2, 0, 0}, true, {3, 1, 0, 0}},
        {{0.25f, 3.75f, 2.0f, 1.0f}, true, {1, 3, 1, 1}},
    };
    for (const Row& r : rows) {
        GSVector4 b = r.in;
        s.GetQuadRasterizedPoints(b, r.restore);
        ExpectRect(b, r.out.x, r.out.y, r.out.z, r.out.w, "rasterized points");
    }
    // The texture rectangle follows the moved edges.
    GSVector4 b(0.5f, 0.5f, 4.5f, 2.5f), t(0, 0, 8, 4);
    s.GetQuadRasterizedPoints(b, t, false);
    ExpectRect(b, 1, 1, 4, 2, "position");
    ExpectRect(t, 1, 1, 7, 3, "texture");
    // Mirrored input: the lanes are swapped together and swapped back.
    b = GSVector4(4.5f, 0.5f, 0.5f, 2.5f);
    t = GSVector4(8, 0, 0, 4);
    s.GetQuadRasterizedPoints(b, t, true);
    ExpectRect(b, 4, 1, 1, 2, "mirrored position");
    ExpectRect(t, 7, 1, 1, 3, "mirrored texture");
    // A quad of no width has no gradient: the texture lanes are not finite (callers must test).
    b = GSVector4(2, 0, 2, 2);
    t = GSVector4(3, 0, 3, 4);
    s.GetQuadRasterizedPoints(b, t, false);
    EXPECT_FALSE(std::isfinite(t.x) && std::isfinite(t.z));
}

TEST_F(AnalysisQuads, BBoxWindowKeepsTexelsWithTheirCorners) {
    AnalysisRig& s = Make();
    s.Ctx().XYOFFSET.OFX = 0x100;
    s.Ctx().XYOFFSET.OFY = 0x200;
    // A sprite drawn right to left over a texture read left to right: mirrored.
    std::vector<GSVertex> sp = {V(0x100 + 160, 0x200 + 16, 0, 0, 1, 0, 0), V(0x100 + 32, 0x200 + 96, 0, 0, 1, 1024, 512)};
    s.Load(6 | (1u << 4) | (1u << 8), sp, {0, 1});
    GSVector4 b, t;
    s.GetQuadBBoxWindow(sp[0], sp[1], b, t, true);
    ExpectRect(b, 2, 1, 10, 6, "keep order: position in min/max order");
    ExpectRect(t, 64, 0, 0, 32, "keep order: mirrored texture");
    s.GetQuadBBoxWindow(sp[0], sp[1], b, t, false);
    ExpectRect(b, 2, 1, 10, 6, "position");
    ExpectRect(t, 0, 0, 64, 32, "texture in min/max order");
    // ST coordinates: a sprite reads both corners with the second vertex's Q.
    s.Ctx().TEX0.TW = 6;
    s.Ctx().TEX0.TH = 5;
    sp = {V(0x100, 0x200, 0.5f, 0.25f, 4.0f), V(0x100 + 64, 0x200 + 64, 1.0f, 1.0f, 2.0f)};
    s.Load(6 | (1u << 4), sp, {0, 1});
    s.GetQuadBBoxWindow(sp[0], sp[1], b, t, true);
    ExpectRect(t, 16, 4, 32, 16, "ST with the sprite's Q");
    // Points and lines have no quad box: left untouched.
    s.Load(1, sp, {0, 1});
    b = GSVector4(-1, -1, -1, -1);
    s.GetQuadBBoxWindow(sp[0], sp[1], b);
    ExpectRect(b, -1, -1, -1, -1, "line");
}

struct GapRow {
    const char* what;
    std::vector<GSVertex> v;
    GSVector4i bounds;
    bool gapless;
};

TEST_F(AnalysisQuads, SpriteLayouts) {
    std::vector<GapRow> rows;
    auto column = [](int step) {
        std::vector<GSVertex> v;
        for (int i = 0; i < 4; i++)
            Sprite(v, 0, i * (128 + step), 1024, i * (128 + step) + 128);
        return v;
    };
    // Full-width sprites stacked: 15/16 of a pixel apart still covers every pixel row.
    rows.push_back({"column 15/16 apart", column(15), {0, 0, 64, 40}, true});
    rows.push_back({"column 16/16 apart", column(16), {0, 0, 64, 40}, false});
    auto row = [](int gap, int last_h, int mid_h) {
        std::vector<GSVertex> v;
        for (int i = 0; i < 4; i++) {
            const int h = i == 3 ? last_h : i == 1 ? mid_h : 512;
            Sprite(v, i * (1024 + gap), 0, i * (1024 + gap) + 1024, h);
        }
        return v;
    };
    rows.push_back({"row", row(0, 512, 512), {0, 0, 256, 32}, true});
    rows.push_back({"row with a pixel gap", row(16, 512, 512), {0, 0, 256, 32}, false});
    rows.push_back({"row whose last sprite is shorter", row(0, 256, 512), {0, 0, 256, 32}, true});
    rows.push_back({"row with a shorter sprite inside", row(0, 512, 480), {0, 0, 256, 32}, false});
    // Page-high sprites (32 rows for a 32-bit frame) filling page columns top to bottom.
    std::vector<GSVertex> pages;
    Sprite(pages, 0, 0, 1024, 512);
    Sprite(pages, 0, 512, 1024, 1024);
    Sprite(pages, 1024, 0, 2048, 512);
    Sprite(pages, 1024, 512, 2048, 1024);
    rows.push_back({"page columns", pages, {0, 0, 128, 64}, true});
    std::vector<GSVertex> shifted = pages;
    shifted[4].X = 1040;
    rows.push_back({"a page column that starts off the previous edge", shifted, {0, 0, 128, 64}, false});
    rows.push_back({"no layout", column(0), {0, 0, 100, 100}, false});
    for (const GapRow& r : rows) {
        AnalysisRig& s = Make();
        s.Load(6, r.v, Iota(r.v.size()));
        s.m_render_bounds = r.bounds;
        s.m_overlap_state = GSState::PRIM_OVERLAP_UNDECIDED;
        EXPECT_EQ(s.SpriteDrawWithoutGaps(), r.gapless) << r.what;
    }
    // Only the page-column layout settles the overlap question on the way.
    AnalysisRig& s = Make();
    s.Load(6, pages, Iota(pages.size()));
    s.m_render_bounds = GSVector4i(0, 0, 128, 64);
    s.m_overlap_state = GSState::PRIM_OVERLAP_UNDECIDED;
    ASSERT_TRUE(s.SpriteDrawWithoutGaps());
    EXPECT_EQ(s.m_overlap_state, GSState::PRIM_OVERLAP_NONE);
}

TEST_F(AnalysisQuads, CoverageClasses) {
    std::vector<GSVertex> quads_v, col;
    std::vector<u16> quads_i;
    Quad(quads_v, quads_i, 0, 0, 256, 256);
    for (int i = 0; i < 3; i++)
        Sprite(col, 0, i * 128, 1024, i * 128 + 128);
    std::vector<GSVertex> gap_col;
    for (int i = 0; i < 3; i++)
        Sprite(gap_col, 0, i * 160, 1024, i * 160 + 128);
    std::vector<GSVertex> one_sprite;
    Sprite(one_sprite, 0, 0, 320, 320);
    const GSVector4i origin(0, 0, 64, 24), moved(4, 0, 64, 24);
    struct Row {
        const char* what;
        u32 prim;
        std::vector<GSVertex> v;
        std::vector<u16> idx;
        GSVector4i rect;
        u32 want;
    } rows[] = {
        {"one point at the origin", 0, {V(0, 0)}, {0}, origin, GSState::CoversWithoutGaps},
        {"two points", 0, {V(0, 0), V(16, 0)}, {0, 1}, origin, GSState::HasGaps},
        {"a point off the origin", 0, {V(64, 0)}, {0}, moved, GSState::HasGaps},
        {"lines", 1, {V(0, 0), V(256, 0)}, {0, 1}, origin, GSState::HasGaps},
        {"quads at the origin", 3, quads_v, quads_i, origin, GSState::CoversWithoutGaps},
        {"one triangle", 3, quads_v, {0, 1, 2}, origin, GSState::HasGaps},
        {"quads off the origin", 3, quads_v, quads_i, moved, GSState::HasGaps},
        {"one sprite at the origin", 6, one_sprite, {0, 1}, origin, GSState::CoversWithoutGaps},
        {"a gapless column at the origin", 6, col, Iota(6), origin, GSState::CoversWithoutGaps},
        {"a column with gaps at the origin", 6, gap_col, Iota(6), origin, GSState::HasGaps},
        {"a gapless column off the origin", 6, col, Iota(6), moved, GSState::SpritesWithoutGaps},
        {"a column with gaps off the origin", 6, gap_col, Iota(6), moved, GSState::HasGaps},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        s.Load(r.prim, r.v, r.idx);
        s.m_render_rect = r.rect;
        s.m_render_bounds = GSVector4i(0, 0, 64, 24);
        s.CalculatePrimitiveCoversWithoutGaps();
        EXPECT_EQ(s.m_gap_state, r.want) << r.what;
    }
    // Off the origin a six-index triangle draw still leaves its quad answer for the renderer.
    AnalysisRig& s = Make();
    s.Load(3, quads_v, quads_i);
    s.m_render_rect = moved;
    s.CalculatePrimitiveCoversWithoutGaps();
    EXPECT_TRUE(s.m_quads_evaluated);
    EXPECT_TRUE(s.m_quads_result);
}

}  // namespace
