// A GSState for the draw-analysis tests: the renderer's coverage-alpha answer as the test sets it, a
// Draw that runs the test's questions while the draw is being flushed, and two ways to get a draw
// there: through GIF packets and the vertex kicks, or loaded straight into the queues as a flush
// leaves them (for large tables of hand-made vertex and index lists).
#pragma once

#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"
#include "tests/zorvexgs_state/draw_rig.h"

#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <memory>
#include <ostream>
#include <vector>

// Rectangles print as numbers in the failure messages.
inline void PrintTo(const GSVector4i& r, std::ostream* os) {
    *os << "(" << r.x << ", " << r.y << ", " << r.z << ", " << r.w << ")";
}

namespace analysis {

class AnalysisRig final : public GSState {
public:
    bool coverage_alpha = false;
    std::function<void(AnalysisRig&)> on_draw;
    int draws = 0;

    bool IsCoverageAlphaSupported() override { return coverage_alpha; }
    void Draw() override {
        draws++;
        if (on_draw)
            on_draw(*this);
    }

    GSDrawingContext& Ctx() { return m_environment.CTXT[m_environment.PRIM.CTXT]; }

    // Through GIF packets and the vertex kicks, as the library's entry points feed a draw.
    void Send(const drawtest::Packet& p) { Transfer<3>(p.bytes.data(), p.Qwords()); }
    void Write(std::initializer_list<std::pair<u8, u64>> writes) { Send(drawtest::Packet().AD(writes)); }
    // A 640x448 32-bit frame at 0, the scissor over it, the offset, then the PRIM.
    void Setup(u32 prim, u32 ofx = 0, u32 ofy = 0) {
        using namespace drawtest;
        Write({{FRAME_1, u64{10} << 16},
               {ZBUF_1, u64{0x100}},
               {XYOFFSET_1, u64{ofx} | (u64{ofy} << 32)},
               {SCISSOR_1, Scissor(0, 639, 0, 447)},
               {PRMODECONT, 1},
               {PRIM, prim}});
    }
    // One vertex by A+D: colour and Q, ST and UV, then the position that kicks it.
    void Vertex(const GSVertex& v) {
        using namespace drawtest;
        const u64 rgbaq = u64{v.R} | (u64{v.G} << 8) | (u64{v.B} << 16) | (u64{v.A} << 24) | (u64{FloatBits(v.Q)} << 32);
        Write({{RGBAQ, rgbaq},
               {ST, u64{FloatBits(v.S)} | (u64{FloatBits(v.T)} << 32)},
               {UV, u64{v.U} | (u64{v.V} << 16)},
               {XYZ2, u64{v.X} | (u64{v.Y} << 16)}});
    }

    // The draw as the flush hands it to Draw: PRIM type and attributes, the vertices and indices,
    // traced, the per-draw caches and lists cleared. The registers are the live environment's, which
    // the test sets beforehand (Ctx(), m_environment).
    void Load(u32 prim, const std::vector<GSVertex>& v, const std::vector<u16>& idx) {
        m_environment.PRIM.U64 = prim;
        m_queued_environment = m_environment;
        m_active_env = &m_environment;
        m_prim_reg = &m_environment.PRIM;
        m_current_context = &Ctx();
        for (GSDrawingContext& c : m_environment.CTXT)
            c.UpdateScissor();
        while (m_vertex_capacity < v.size() || m_vertex_capacity < idx.size())
            GrowVertexBuffer();
        std::copy(v.begin(), v.end(), m_vertex_queue->data);
        std::copy(idx.begin(), idx.end(), m_index_queue->data);
        m_vertex_queue->start = 0;
        m_vertex_queue->count = m_vertex_queue->indexed = static_cast<u32>(v.size());
        m_index_queue->count = static_cast<u32>(idx.size());
        m_quads_evaluated = m_quads_evaluated_shuffle = false;
        m_overlap_groups.clear();
        m_overlap_group_rects.clear();
        static constexpr GS_PRIM_CLASS cls[8] = {GS_POINT_CLASS,    GS_LINE_CLASS,     GS_LINE_CLASS,
                                                 GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS,
                                                 GS_SPRITE_CLASS,   GS_INVALID_CLASS};
        m_vertex_trace.Update(m_vertex_queue->data, m_index_queue->data, static_cast<int>(v.size()),
                              static_cast<int>(idx.size()), cls[prim & 7]);
    }
};

// One vertex: position in 1/16 pixel, then what a row needs of the rest.
inline GSVertex V(int x, int y, float s = 0, float t = 0, float q = 1, u16 u = 0, u16 v = 0, u8 a = 0x80) {
    GSVertex r{};
    r.X = static_cast<u16>(x);
    r.Y = static_cast<u16>(y);
    r.S = s;
    r.T = t;
    r.Q = q;
    r.U = u;
    r.V = v;
    r.R = r.G = r.B = 0x80;
    r.A = a;
    return r;
}

// A sprite's two corners (1/16 pixel).
inline void Sprite(std::vector<GSVertex>& v, int x0, int y0, int x1, int y1) {
    v.push_back(V(x0, y0));
    v.push_back(V(x1, y1));
}

inline std::vector<u16> Iota(size_t n) {
    std::vector<u16> idx(n);
    for (size_t i = 0; i < n; i++)
        idx[i] = static_cast<u16>(i);
    return idx;
}

// Each test its own state (one GS local memory at a time) and the live option set restored after.
class AnalysisTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GSConfig; }
    void TearDown() override {
        rig_.reset();
        GSConfig = saved_;
    }
    AnalysisRig& Make() {
        rig_.reset();
        rig_.reset(new AnalysisRig());
        return *rig_;
    }
    AnalysisRig& rig() { return *rig_; }

private:
    GSOptions saved_;
    std::unique_ptr<AnalysisRig> rig_;
};

}  // namespace analysis
