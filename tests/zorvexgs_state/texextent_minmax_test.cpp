// The texels a draw reads and the edges it reaches, and the clamp of projected coordinates too
// large to interpolate.
#include "analysis_kit.h"

#include "common/Console.h"

#include <cfloat>
#include <cmath>
#include <string>

namespace {

using namespace analysis;

// These are PRIM attribute bits. The tests OR them with the primitive type in the low three bits,
// where 6 is a sprite and 0 a point.
constexpr u32 kTME = 1u << 4, kFST = 1u << 8;

class TexExtent : public AnalysisTest {
protected:
    // A sprite from (0, 0) to (100, 100) pixels whose traced texel bounds are then set by the row.
    AnalysisRig& SpriteDraw(u32 prim_bits = kTME | kFST, u16 u0 = 0, u16 u1 = 1600) {
        AnalysisRig& s = Make();
        // Positions and U, V are in sixteenths, so 1600 stands for 100 pixels or 100 texels.
        s.Load(6 | prim_bits, {V(0, 0, 0, 0, 1, u0, 0), V(1600, 1600, 0, 0, 1, u1, 1600)}, {0, 1});
        return s;
    }
    // Lanes 0 and 1 hold u and v, as _mm_setr_ps takes its lowest lane first. Calling this after
    // the load replaces the bounds that GetTextureMinMax works from.
    static void SetBounds(AnalysisRig& s, float u0, float v0, float u1, float v1) {
        s.m_vertex_trace.m_min.t = _mm_setr_ps(u0, v0, 1, 1);
        s.m_vertex_trace.m_max.t = _mm_setr_ps(u1, v1, 1, 1);
    }
};

// Both arguments are base-2 logarithms of the size: Tex0(4, 4) describes a 16 by 16 texture.
GIFRegTEX0 Tex0(int tw, int th) {
    GIFRegTEX0 t;
    t.TW = static_cast<u64>(tw);
    t.TH = static_cast<u64>(th);
    return t;
}

// Modes are 0 repeat, 1 clamp, 2 region clamp and 3 region repeat. For region clamp the min and
// max fields are limits; for region repeat they are an AND mask and an OR value.
GIFRegCLAMP Clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    GIFRegCLAMP c;
    c.WMS = wms;
    c.WMT = wmt;
    c.MINU = minu;
    c.MAXU = maxu;
    c.MINV = minv;
    c.MAXV = maxv;
    return c;
}

// The texture is 16 by 16. In the region repeat row each u becomes (u & 7) | 8, so 0 to 3 maps to
// 8 to 11. Bounds that reach FLT_MAX in either direction give the whole allowed area and all four
// edge bits.
TEST_F(TexExtent, TextureMinMaxRows) {
    struct Row {
        const char* what;
        GIFRegCLAMP clamp;
        float u0, v0, u1, v1;
        // linear widens the bounds by half a texel: 3.8 + 0.5 reaches texel 4, so the rectangle
        // ends at 5. clamp_to_size cuts a region that runs past the texture, so an end of 31
        // becomes 16.
        bool linear, clamp_to_size;
        // Right and bottom are exclusive: bounds of 3.2 to 6.7 touch texels 3 to 6 and give 3 to
        // 7.
        GSVector4i rect;
        // Bits 1 and 4 stand for the low and high end in u; 15 is both ends on both axes.
        u8 edges;
    } rows[] = {
        {"repeat inside one tile", Clamp(0, 0), 3.2f, 3.2f, 6.7f, 6.7f, false, false, {3, 3, 7, 7}, 0},
        {"repeat one tile over", Clamp(0, 0), 19.2f, 3.2f, 22.7f, 6.7f, false, false, {3, 3, 7, 7}, 4},
        {"repeat across a tile edge", Clamp(0, 0), 14.5f, 3.2f, 17.5f, 6.7f, false, false, {0, 3, 16, 7}, 4},
        {"clamp from -5 to 3", Clamp(1, 1), -5, 0, 3, 3, false, false, {0, 0, 4, 4}, 1},
        {"region repeat 7/8 from 0 to 3", Clamp(3, 1, 7, 8), 0, 0, 3, 3, false, false, {8, 0, 12, 4}, 1 | 4},
        {"bilinear taps: half a texel more, none left of texel 0", Clamp(1, 1), 0.2f, 0.2f, 3.8f, 3.8f, true, false,
         {0, 0, 5, 5}, 0},
        {"region clamp past the texture, kept to its size", Clamp(2, 1, 10, 40), 12, 0, 30, 3, false, true,
         {12, 0, 16, 4}, 4},
        {"region clamp past the texture", Clamp(2, 1, 10, 40), 12, 0, 30, 3, false, false, {12, 0, 31, 4}, 0},
        {"bounds that reach FLT_MAX", Clamp(0, 0), 0, 0, FLT_MAX, 3, false, false, {0, 0, 16, 16}, 15},
        {"bounds that reach -FLT_MAX, region clamp", Clamp(2, 2, 2, 9, 3, 5), -FLT_MAX, 0, 3, 3, false, false,
         {2, 3, 10, 6}, 15},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = SpriteDraw();
        // A draw with gaps isn't narrowed to its visible part, so the result depends only on the
        // bounds and the clamp mode.
        s.m_gap_state = GSState::HasGaps;
        SetBounds(s, r.u0, r.v0, r.u1, r.v1);
        const GSState::TextureMinMaxResult got = s.GetTextureMinMax(Tex0(4, 4), r.clamp, r.linear, r.clamp_to_size);
        EXPECT_EQ(got.texel_rect, r.rect) << r.what;
        EXPECT_EQ(got.edge_bits, r.edges) << r.what;
    }
}

// One texel maps to one pixel, and the scissor hides the first 20 pixels. Normally those show
// texels 0 to 20, leaving 20 to 100; mirrored they show 100 to 80, leaving 0 to 80.
TEST_F(TexExtent, ScissoredSpriteReadsOnlyItsVisibleTexels) {
    struct Row {
        const char* what;
        u16 u0, u1;
        u32 gap_state;
        GSVector4i rect;
    } rows[] = {
        {"left part cut by the scissor", 0, 1600, GSState::SpritesWithoutGaps, {20, 0, 100, 100}},
        {"mirrored: the cut comes off the texture's right end", 1600, 0, GSState::SpritesWithoutGaps, {0, 0, 80, 100}},
        {"a draw with gaps keeps every texel", 0, 1600, GSState::HasGaps, {0, 0, 100, 100}},
    };
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        // Only the left limit cuts the sprite, since 639 and 447 lie well beyond its 100 pixels.
        // SpriteDraw isn't used because it makes and loads the rig in one go, with no chance to
        // set the scissor before the load.
        s.Ctx().SCISSOR.SCAX0 = 20;
        s.Ctx().SCISSOR.SCAX1 = 639;
        s.Ctx().SCISSOR.SCAY1 = 447;
        s.Load(6 | kTME | kFST, {V(0, 0, 0, 0, 1, r.u0, 0), V(1600, 1600, 0, 0, 1, r.u1, 1600)}, {0, 1});
        s.m_gap_state = r.gap_state;
        // The trace's bounds: 100 texels over 100 pixels.
        SetBounds(s, 0, 0, 100, 100);
        // The texture is 128 by 128, so 100 texels stay short of its far edges and no edge bit is
        // expected.
        const GSState::TextureMinMaxResult got = s.GetTextureMinMax(Tex0(7, 7), Clamp(1, 1), false, false);
        EXPECT_EQ(got.texel_rect, r.rect) << r.what;
        EXPECT_EQ(got.edge_bits, 0) << r.what;
    }
}

// Collects the library's warnings while it lives.
class Warnings {
public:
    // The lines are static, so an earlier object's are cleared first. Use one object at a time: a
    // second would empty the first one's list, and its destructor would end the collection for
    // both.
    Warnings() {
        s_lines.clear();
        Log::SetHostOutputLevel(LOGLEVEL_WARNING, [](LOGLEVEL, ConsoleColors, std::string_view m) {
            s_lines.emplace_back(m);
        });
    }
    ~Warnings() { Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr); }
    // Counts matching lines, not matches: a line that holds the text twice adds one.
    int Count(const std::string& text) const {
        int n = 0;
        for (const std::string& l : s_lines)
            n += l.find(text) != std::string::npos;
        return n;
    }

private:
    // The callback captures nothing, so it can reach the lines only through static storage.
    static inline std::vector<std::string> s_lines;
};

float Lane(__m128 v, int i) {
    // _mm_store_ps requires a 16-byte aligned address.
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

TEST_F(TexExtent, LargeSTRewrite) {
    const GSVector4 limit(2048, 2048, 2048, 2048);
    struct Row {
        const char* what;
        u32 prim;
        std::vector<GSVertex> v;
        GIFRegCLAMP clamp;
        // When true, a large coordinate is rewritten only on an axis that clamps. The NaN row
        // shows that a NaN is replaced even on a repeating axis.
        bool clamp_only;
        std::vector<GSVertex> want;  // S, T, Q of each vertex after the rewrite
    };
    // Q of the second sprite vertex is the sprite's.
    const GSVertex a = V(0, 0, 1e6f * 2, 0.25f * 2, 4), b = V(160, 160, -1e6f * 2, 0.75f * 2, 2);
    std::vector<Row> rows;
    rows.push_back({"S/Q of 1e6 and -1e6: S becomes 0, Q stays", 6 | kTME, {a, b}, Clamp(0, 0), false,
                    {V(0, 0, 0, 0.5f, 4), V(0, 0, 0, 1.5f, 2)}});
    // With both axes replaced nothing needs the old Q, so 1 is stored and S holds 2048 directly. T
    // has opposite signs on the two vertices and becomes 0.
    rows.push_back({"both axes too large: Q becomes 1", 6 | kTME, {V(0, 0, 1e7f, 1e7f, 2), V(160, 160, 1e7f, -1e7f, 2)},
                    Clamp(0, 0), false, {V(0, 0, 2048, 0, 1), V(0, 0, 2048, 0, 1)}});
    // Q has to stay 2 because T still depends on it, so S is stored as the limit times Q: -4096 /
    // 2 = -2048.
    rows.push_back({"one large coordinate of a point", 0 | kTME, {V(0, 0, -1e7f, 3.0f, 2)}, Clamp(0, 0), false,
                    {V(0, 0, -2048 * 2.0f, 3.0f, 2)}});
    rows.push_back({"a NaN coordinate becomes 0", 0 | kTME, {V(0, 0, std::nanf(""), 3.0f, 2)}, Clamp(0, 0), true,
                    {V(0, 0, 0, 3.0f, 2)}});
    rows.push_back({"clamp only: a repeating axis stays", 0 | kTME, {V(0, 0, 1e7f, 3.0f, 2)}, Clamp(0, 1), true,
                    {V(0, 0, 1e7f, 3.0f, 2)}});
    rows.push_back({"clamp only: a clamped axis is rewritten", 0 | kTME, {V(0, 0, 1e7f, 3.0f, 2)}, Clamp(1, 0), true,
                    {V(0, 0, 2048 * 2.0f, 3.0f, 2)}});
    rows.push_back({"FST draws are not projected", 0 | kTME | kFST, {V(0, 0, 1e7f, 3.0f, 2)}, Clamp(0, 0), false,
                    {V(0, 0, 1e7f, 3.0f, 2)}});
    for (const Row& r : rows) {
        AnalysisRig& s = Make();
        s.Ctx().TEX0 = Tex0(6, 6);
        s.Ctx().CLAMP = r.clamp;
        s.Load(r.prim, r.v, Iota(r.v.size()));
        s.RewriteVerticesIfLargeST(limit, r.clamp_only);
        // A fatal check, since the loop below indexes the queue by the expected count.
        ASSERT_EQ(s.m_index_queue->count, r.want.size()) << r.what;
        for (size_t k = 0; k < r.want.size(); k++) {
            // Vertices are looked up through the index queue, so the comparison follows draw order
            // rather than the place the rewrite stored them.
            const GSVertex& got = s.m_vertex_queue->data[s.m_index_queue->data[k]];
            EXPECT_EQ(got.S, r.want[k].S) << r.what << " vertex " << k;
            EXPECT_EQ(got.T, r.want[k].T) << r.what << " vertex " << k;
            EXPECT_EQ(got.Q, r.want[k].Q) << r.what << " vertex " << k;
            EXPECT_EQ(got.X, r.v[k].X) << r.what << ": positions are kept";
        }
    }
    // The rewritten sprite's texel bounds: S/Q 0 on both vertices, equal in x.
    AnalysisRig& s = Make();
    s.Ctx().TEX0 = Tex0(6, 6);
    s.Load(6 | kTME, {a, b}, {0, 1});
    s.RewriteVerticesIfLargeST(limit, false);
    EXPECT_EQ(Lane(s.m_vertex_trace.m_min.t, 0), 0.0f);
    EXPECT_EQ(Lane(s.m_vertex_trace.m_max.t, 0), 0.0f);
    // The trace must match the rewritten vertices. T/Q wasn't changed, so on a 64-texel side it
    // still spans 16 to 48.
    EXPECT_EQ(Lane(s.m_vertex_trace.m_min.t, 1), 0.25f * 64);
    EXPECT_EQ(Lane(s.m_vertex_trace.m_max.t, 1), 0.75f * 64);
    // Bits 20 and 21 of m_eq tell whether the texel coordinates are equal in x and in y.
    EXPECT_TRUE(s.m_vertex_trace.m_eq & (1u << 20));
    EXPECT_FALSE(s.m_vertex_trace.m_eq & (1u << 21));
}

TEST_F(TexExtent, LargeSTRewriteLeavesTooManyIndicesAlone) {
    AnalysisRig& s = Make();
    s.Ctx().TEX0 = Tex0(6, 6);
    // Each vertex is over the limit, so only the count of 70000, more than a 16-bit index can
    // address, keeps the rewrite from happening.
    std::vector<GSVertex> v(70000, V(0, 0, 1e7f, 1e7f, 1));
    for (size_t k = 0; k < v.size(); k++)
        v[k].X = static_cast<u16>(k);
    s.Load(0 | kTME, v, Iota(v.size()));
    const GSVertex* data = s.m_vertex_queue->data;
    Warnings w;
    s.RewriteVerticesIfLargeST(GSVector4(2048, 2048, 2048, 2048), false);
    EXPECT_EQ(w.Count("Large ST detected but too many vertices to rewrite safely."), 1);
    EXPECT_EQ(s.m_vertex_queue->data, data) << "the queues are not swapped";
    EXPECT_EQ(s.m_vertex_queue->data[69999].S, 1e7f);
    // Indices are stored in 16 bits, so 69999 has wrapped to 69999 - 65536 = 4463.
    EXPECT_EQ(s.m_index_queue->data[69999], static_cast<u16>(69999 & 0xFFFF));
}

}  // namespace
