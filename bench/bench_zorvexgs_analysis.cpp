// The draw analysis the renderers run on every flushed draw, each against a reference in the same
// iteration: the overlap lists of 20,000 sprites against a loop that only builds each sprite's box,
// the quad test of a 10,000-quad draw asked a second time (from its cache) against the first time,
// and the region-repeat range in closed form against mapping every coordinate of 1024-wide ranges.
// The counters are reference time over measured time, or measured over reference where named so.
//
// A GS state owns a GS local memory, and only one exists at a time: this file sorts before the
// graphics-library files that share zvBenchMemory(), and each benchmark's state is gone when it ends.
#include "GS/GSState.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <functional>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class BenchState final : public GSState {
public:
    void Draw() override {}

    // The draw as the flush leaves it for the renderer: queues filled, traced, caches cleared.
    void Load(u32 prim, const std::vector<GSVertex>& v, const std::vector<u16>& idx) {
        m_environment.PRIM.U64 = prim;
        m_queued_environment = m_environment;
        m_prim_reg = &m_environment.PRIM;
        m_current_context = &m_environment.CTXT[0];
        while (m_vertex_capacity < v.size() || m_vertex_capacity < idx.size())
            GrowVertexBuffer();
        std::copy(v.begin(), v.end(), m_vertex_queue->data);
        std::copy(idx.begin(), idx.end(), m_index_queue->data);
        m_vertex_queue->start = 0;
        m_vertex_queue->count = m_vertex_queue->indexed = static_cast<u32>(v.size());
        m_index_queue->count = static_cast<u32>(idx.size());
        m_quads_evaluated = m_quads_evaluated_shuffle = false;
        const GS_PRIM_CLASS cls = (prim & 7) == 6 ? GS_SPRITE_CLASS : GS_TRIANGLE_CLASS;
        m_vertex_trace.Update(m_vertex_queue->data, m_index_queue->data, static_cast<int>(v.size()),
                              static_cast<int>(idx.size()), cls);
    }
};

GSVertex Vtx(int x, int y) {
    GSVertex v{};
    v.X = static_cast<u16>(x);
    v.Y = static_cast<u16>(y);
    v.Q = 1.0f;
    return v;
}

// 20,000 sprites over a 640x448 area: most overlap some earlier sprite of their group.
void BM_ZvAnalysisOverlapLists(benchmark::State& state) {
    auto s = std::make_unique<BenchState>();
    std::mt19937 rng(20000);
    std::vector<GSVertex> v;
    for (int k = 0; k < 20000; k++) {
        const int x = static_cast<int>(rng() % (600 * 16)), y = static_cast<int>(rng() % (400 * 16));
        v.push_back(Vtx(x, y));
        v.push_back(Vtx(x + 16 + static_cast<int>(rng() % 512), y + 16 + static_cast<int>(rng() % 512)));
    }
    std::vector<u16> idx(v.size());
    for (size_t i = 0; i < idx.size(); i++)
        idx[i] = static_cast<u16>(i);
    s->Load(6, v, idx);
    std::vector<GSVector4i> boxes(20000);
    double t_lists = 0, t_boxes = 0;
    for (auto _ : state) {
        s->m_overlap_groups.clear();
        s->m_overlap_group_rects.clear();
        t_lists += Seconds([&] { benchmark::DoNotOptimize(s->GetPrimitiveOverlapDrawlist(true, true, 1.0f, nullptr)); });
        t_boxes += Seconds([&] {
            const GSVertex* q = s->m_vertex_queue->data;
            for (int k = 0; k < 20000; k++) {
                const GSVertex& a = q[2 * k];
                const GSVertex& b = q[2 * k + 1];
                boxes[k] = GSVector4i(std::min(a.X, b.X), std::min(a.Y, b.Y), std::max(a.X, b.X), std::max(a.Y, b.Y));
            }
            benchmark::DoNotOptimize(boxes.data());
            benchmark::ClobberMemory();
        });
    }
    state.counters["lists_over_boxes"] = t_lists / t_boxes;
    state.counters["groups"] = static_cast<double>(s->m_overlap_groups.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 20000);
}
BENCHMARK(BM_ZvAnalysisOverlapLists)->Unit(benchmark::kMicrosecond);

// A 10,000-quad draw, one row of quads a quarter pixel wide (60,000 indices): the first question
// walks every pair, the second answers from the draw's cache.
void BM_ZvAnalysisQuadsCache(benchmark::State& state) {
    auto s = std::make_unique<BenchState>();
    std::vector<GSVertex> v;
    std::vector<u16> idx;
    for (int q = 0; q < 10000; q++) {
        const int x0 = q * 4, y0 = 0, x1 = x0 + 4, y1 = 64;
        for (const auto& [x, y] : {std::pair{x0, y0}, {x1, y0}, {x0, y1}, {x1, y0}, {x1, y1}, {x0, y1}}) {
            idx.push_back(static_cast<u16>(v.size()));
            v.push_back(Vtx(x, y));
        }
    }
    s->Load(3, std::vector<GSVertex>(v.begin(), v.begin() + 60000), idx);
    double t_first = 0, t_cached = 0;
    for (auto _ : state) {
        s->m_quads_evaluated = false;
        t_first += Seconds([&] { benchmark::DoNotOptimize(s->TrianglesAreQuads(false)); });
        t_cached += Seconds([&] { benchmark::DoNotOptimize(s->TrianglesAreQuads(false)); });
    }
    state.counters["first_over_cached"] = t_first / std::max(t_cached, 1e-9);
    state.counters["quads"] = s->m_quads_result ? 1 : 0;
}
BENCHMARK(BM_ZvAnalysisQuadsCache)->Unit(benchmark::kMicrosecond);

// 4,096 random 1024-wide ranges inside the 11-bit texture space.
void BM_ZvAnalysisRegionRepeat(benchmark::State& state) {
    std::mt19937 rng(1024);
    struct Range {
        int fix, msk, lo, hi;
    };
    std::vector<Range> ranges(4096);
    for (Range& r : ranges) {
        r.msk = static_cast<int>(rng() & 0x3FF);
        r.fix = static_cast<int>(rng() & 0x3FF) & ~r.msk;
        r.lo = static_cast<int>(rng() % 1024);
        r.hi = r.lo + 1023;
    }
    double t_closed = 0, t_enum = 0;
    int sink = 0;
    for (auto _ : state) {
        t_closed += Seconds([&] {
            for (const Range& r : ranges) {
                int mn, end;
                sink += UsesRegionRepeat(r.fix, r.msk, r.lo, r.hi, &mn, &end) + mn + end;
            }
        });
        t_enum += Seconds([&] {
            for (const Range& r : ranges) {
                bool changed = false;
                int mn = INT_MAX, mx = INT_MIN;
                for (int u = r.lo; u <= r.hi; u++) {
                    const int t = (u & r.msk) | r.fix;
                    changed |= t != u;
                    mn = std::min(mn, t);
                    mx = std::max(mx, t);
                }
                sink += changed + mn + mx + 1;
            }
        });
        benchmark::DoNotOptimize(sink);
    }
    state.counters["enumeration_over_closed"] = t_enum / t_closed;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 4096);
}
BENCHMARK(BM_ZvAnalysisRegionRepeat)->Unit(benchmark::kMicrosecond);

}  // namespace
