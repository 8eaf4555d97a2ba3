// The questions a renderer asks, asked from inside Draw of draws that arrived as GIF packets
// through the vertex kicks, with the draw rectangle set as a renderer sets it.
#include "analysis_kit.h"

namespace {

using namespace analysis;
using namespace drawtest;

constexpr u32 kTME = 1u << 4, kFST = 1u << 8;

class AnalysisKicks : public AnalysisTest {};

TEST_F(AnalysisKicks, QuadListCoversItsRectangle) {
    AnalysisRig& s = Make();
    int asked = 0;
    s.on_draw = [&](AnalysisRig& r) {
        asked++;
        r.m_render_rect = r.m_render_bounds = GSVector4i(0, 0, 48, 16);
        EXPECT_TRUE(r.TrianglesAreQuads(false));
        r.CalculatePrimitiveCoversWithoutGaps();
        EXPECT_EQ(r.m_gap_state, GSState::CoversWithoutGaps);
        // A known gapless quad list is one group bounded by the trace.
        EXPECT_EQ(r.GetPrimitiveOverlapDrawlist(true, true, 1.0f, nullptr), GSState::PRIM_OVERLAP_NONE);
        EXPECT_EQ(r.m_overlap_groups, std::vector<u64>{6});
        ASSERT_EQ(r.m_overlap_group_rects.size(), 1u);
        EXPECT_EQ(r.m_overlap_group_rects[0], GSVector4i(-1, -1, 49, 17));
    };
    s.Setup(3, 0x7000, 0x7000);
    // Three 16x16 quads in a row, as a triangle list: (tl, tr, bl), (tr, br, bl).
    for (int q = 0; q < 3; q++) {
        const int x0 = 0x7000 + q * 256, x1 = x0 + 256, y0 = 0x7000, y1 = y0 + 256;
        for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}})
            s.Vertex(V(x, y));
    }
    s.Flush(GSFlushReason::CONTEXTCHANGE);
    EXPECT_EQ(asked, 1);
}

TEST_F(AnalysisKicks, SpriteColumnAndItsTexels) {
    AnalysisRig& s = Make();
    int asked = 0;
    s.on_draw = [&](AnalysisRig& r) {
        asked++;
        // The column is 64 pixels wide and starts at x 8: gapless sprites, not at the origin.
        r.m_render_rect = GSVector4i(8, 0, 72, 48);
        r.m_render_bounds = GSVector4i(8, 0, 64, 48);
        r.CalculatePrimitiveCoversWithoutGaps();
        EXPECT_EQ(r.m_gap_state, GSState::SpritesWithoutGaps);
        // 64 texels over 64 pixels of a 64-wide clamped texture: every column, rows 0..47, and the
        // coordinates reach the right edge.
        const GSState::TextureMinMaxResult t =
            r.GetTextureMinMax(r.m_current_context->TEX0, r.m_current_context->CLAMP, false, false);
        EXPECT_EQ(t.texel_rect, GSVector4i(0, 0, 64, 48));
        EXPECT_EQ(t.edge_bits, 4);
    };
    s.Write({{TEX0_1, (u64{6} << 26) | (u64{6} << 30)}, {CLAMP_1, 1 | (1 << 2)}});
    s.Setup(6 | kTME | kFST);
    for (int k = 0; k < 3; k++) {
        s.Vertex(V(8 * 16, k * 256, 0, 0, 1, 0, static_cast<u16>(k * 256)));
        s.Vertex(V(72 * 16, k * 256 + 256, 0, 0, 1, 1024, static_cast<u16>(k * 256 + 256)));
    }
    s.Flush(GSFlushReason::CONTEXTCHANGE);
    EXPECT_EQ(asked, 1);
}

TEST_F(AnalysisKicks, AlphaRangeAndTestOfAModulatedDraw) {
    AnalysisRig& s = Make();
    int asked = 0;
    s.on_draw = [&](AnalysisRig& r) {
        asked++;
        ASSERT_FALSE(r.m_vertex_trace.m_alpha.valid);
        // Vertex alpha 64 on a 32-bit texture of any alpha: at most 127.
        r.CalcAlphaMinMax(0, 500);
        EXPECT_EQ(r.m_vertex_trace.m_alpha.pair[0].min, 0);
        EXPECT_EQ(r.m_vertex_trace.m_alpha.pair[0].max, 127);
        // GEQUAL 0x80 fails everywhere: with KEEP nothing is written.
        u32 fb = 0, z = 0;
        EXPECT_TRUE(r.TryAlphaTest(fb, z));
        EXPECT_EQ(fb, 0xFFFFFFFFu);
        EXPECT_EQ(z, 0xFFFFFFFFu);
        EXPECT_FALSE(r.IsOpaque());
    };
    s.Write({{TEX0_1, (u64{6} << 26) | (u64{6} << 30) | (u64{1} << 34)},
             {TEST_1, 1 | (5u << 1) | (0x80u << 4)},
             {ALPHA_1, 0 | (1 << 2) | (0 << 4) | (1 << 6)}});
    s.Setup(6 | kTME | kFST | (1u << 6));
    s.Vertex(V(0, 0, 0, 0, 1, 0, 0, 64));
    s.Vertex(V(256, 256, 0, 0, 1, 256, 256, 64));
    s.Flush(GSFlushReason::CONTEXTCHANGE);
    EXPECT_EQ(asked, 1);
}

TEST_F(AnalysisKicks, LargeSTSpriteRewrittenInsideDraw) {
    AnalysisRig& s = Make();
    int asked = 0;
    s.on_draw = [&](AnalysisRig& r) {
        asked++;
        r.RewriteVerticesIfLargeST(GSVector4(2048, 2048, 2048, 2048), false);
        ASSERT_EQ(r.m_index_queue->count, 2u);
        for (u32 k = 0; k < 2; k++) {
            const GSVertex& v = r.m_vertex_queue->data[r.m_index_queue->data[k]];
            EXPECT_EQ(v.S, 0.0f) << k;
            EXPECT_EQ(v.T, k == 0 ? 0.5f : 1.0f) << k;
        }
        // The sprite kick gave both corners the second vertex's Q; the rewrite keeps it.
        EXPECT_EQ(r.m_vertex_queue->data[0].Q, 2.0f);
        EXPECT_EQ(r.m_vertex_queue->data[1].Q, 2.0f);
    };
    s.Write({{TEX0_1, (u64{6} << 26) | (u64{6} << 30)}});
    s.Setup(6 | kTME);
    s.Vertex(V(0, 0, 2e6f, 0.5f, 3));
    s.Vertex(V(256, 256, -2e6f, 1.0f, 2));
    s.Flush(GSFlushReason::CONTEXTCHANGE);
    EXPECT_EQ(asked, 1);
}

}  // namespace
