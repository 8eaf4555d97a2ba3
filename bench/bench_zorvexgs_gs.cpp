// The graphics library's page loopers, CLUT expansion and ring heap against their plain references,
// timed in the same iteration so the printed ratios compare like with like on a busy host.
#include "GS/GSLocalMemory.h"
#include "bench_zorvexgs_kit.h"
#include "GS/GSRingHeap.h"
#include "GS/GSVertexTrace.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <random>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each path runs once untimed right before its timed run, so every one is measured with its own
// working set warm and none pays for the one before it.
double Seconds(const std::function<void()>& f) {
    f();
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Compare(benchmark::State& state, const char* name, const std::function<void()>& fast, const std::function<void()>& ref) {
    double tf = 0, tr = 0;
    for (auto _ : state) {
        tf += Seconds(fast);
        tr += Seconds(ref);
    }
    state.counters[name] = tr / tf;
}

GSLocalMemory& Memory() { return zvBenchMemory(); }

// The pages of a 640 x 448 C_32 rectangle at bp 1 (the unaligned case) against walking every block.
void BM_ZvGsPageLooper(benchmark::State& state) {
    Memory();
    const GSOffset off = GSLocalMemory::GetOffset(1, 10, 0);
    const GSVector4i rect(0, 0, 640, 448);
    u64 sink = 0;
    Compare(state, "blockwalk_over_looper",
            [&] {
                off.pageLooperForRect(rect).loopPages([&](int p) { sink += static_cast<u64>(p); });
            },
            [&] {
                u64 seen[8] = {};
                for (int y = 0; y < 448; y += 8)
                    for (int x = 0; x < 640; x += 8) {
                        const u32 p = off.bn(x, y) >> 5;
                        if (!(seen[p >> 6] & (u64{1} << (p & 63)))) {
                            seen[p >> 6] |= u64{1} << (p & 63);
                            sink += p;
                        }
                    }
            });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ZvGsPageLooper);

// Read32 with nothing changed against the rebuild that a palette load forces.
void BM_ZvGsClutRead32(benchmark::State& state) {
    GSClut& clut = Memory().m_clut;
    GIFRegTEX0 tex0;
    tex0.PSM = 19;
    tex0.CPSM = 2;
    GIFRegTEXA texa;
    clut.Read32(tex0, texa);
    Compare(state, "rebuild_over_unchanged", [&] { for (int i = 0; i < 64; i++) clut.Read32(tex0, texa); },
            [&] {
                for (int i = 0; i < 64; i++) {
                    clut.m_read.dirty = 1;
                    clut.Read32(tex0, texa);
                }
            });
}
BENCHMARK(BM_ZvGsClutRead32);

// Ring heap allocations and frees in order with a few live, against malloc and free; the counter
// of buffers made after warm-up must stay 0.
void BM_ZvGsRingHeap(benchmark::State& state) {
    GSRingHeap heap;
    constexpr int kLive = 16, kCount = 4096;
    std::vector<std::pair<void*, size_t>> ring(kLive, {nullptr, 0});
    std::vector<void*> mring(kLive, nullptr);
    const u64 before = heap.buffersMade();
    Compare(state, "malloc_over_ringheap",
            [&] {
                for (int i = 0; i < kCount; i++) {
                    auto& slot = ring[i % kLive];
                    if (slot.first)
                        GSRingHeap::free_internal(slot.first, slot.second);
                    const size_t n = 64 + static_cast<size_t>(i % 7) * 48;
                    slot = {heap.alloc_internal(n, 0x1F, 8), n + 8};
                }
            },
            [&] {
                for (int i = 0; i < kCount; i++) {
                    void*& slot = mring[i % kLive];
                    std::free(slot);
                    slot = std::malloc(64 + static_cast<size_t>(i % 7) * 48 + 8);
                    benchmark::DoNotOptimize(slot);
                }
            });
    state.counters["buffers_replaced"] = static_cast<double>(heap.buffersMade() - before);
    for (auto& slot : ring)
        if (slot.first)
            GSRingHeap::free_internal(slot.first, slot.second);
    for (void* p : mring)
        std::free(p);
}
BENCHMARK(BM_ZvGsRingHeap);

// 30,000 textured Gouraud triangles (FST 0) through the trace's finder against a plain scalar walk
// of the same bounds.
void BM_ZvGsVertexTrace(benchmark::State& state) {
    GIFRegPRIM prim;
    prim.TME = 1;
    prim.IIP = 1;
    GSDrawingContext ctx{};
    ctx.TEX0.TW = 8;
    ctx.TEX0.TH = 8;
    GSVertexTraceOwner owner{&prim, &ctx};
    GSVertexTrace vt(&owner);
    std::mt19937 rng(2);
    std::vector<GSVertex> v(30000 * 3);
    for (GSVertex& x : v) {
        x.S = static_cast<float>(rng() % 1000) / 100;
        x.T = static_cast<float>(rng() % 1000) / 100;
        x.Q = 0.5f + static_cast<float>(rng() % 100) / 100;
        x.X = static_cast<u16>(rng());
        x.Y = static_cast<u16>(rng());
        x.Z = static_cast<u32>(rng());
        x.R = static_cast<u8>(rng());
    }
    std::vector<u16> idx(v.size());
    for (size_t i = 0; i < idx.size(); i++)
        idx[i] = static_cast<u16>(i % 65536);
    float sink = 0;
    Compare(state, "scalar_over_trace",
            [&] { vt.Update(v.data(), idx.data(), static_cast<int>(v.size()), static_cast<int>(idx.size()), GS_TRIANGLE_CLASS); },
            [&] {
                u32 pmn[4] = {~0u, ~0u, ~0u, ~0u}, pmx[4] = {};
                u32 cmn[4] = {255, 255, 255, 255}, cmx[4] = {};
                float tmn[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, tmx[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
                for (u16 i : idx) {
                    const GSVertex& a = v[i];
                    const u32 p[4] = {a.X, a.Y, a.Z, a.FOG};
                    const u32 c[4] = {a.R, a.G, a.B, a.A};
                    const float t[4] = {a.S / a.Q, a.T / a.Q, a.Q, a.Q};
                    for (int k = 0; k < 4; k++) {
                        pmn[k] = std::min(pmn[k], p[k]);
                        pmx[k] = std::max(pmx[k], p[k]);
                        cmn[k] = std::min(cmn[k], c[k]);
                        cmx[k] = std::max(cmx[k], c[k]);
                        if (!std::isnan(t[k])) {
                            tmn[k] = std::min(tmn[k], t[k]);
                            tmx[k] = std::max(tmx[k], t[k]);
                        }
                    }
                }
                sink += static_cast<float>(pmn[0] + pmx[1] + cmn[2] + cmx[3]) + tmn[0] + tmx[1];
            });
    benchmark::DoNotOptimize(sink);
}
BENCHMARK(BM_ZvGsVertexTrace);

}  // namespace
