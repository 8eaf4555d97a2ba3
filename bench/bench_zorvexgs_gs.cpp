// The graphics library's page loopers, CLUT expansion and ring heap against their plain references,
// timed in the same iteration so the printed ratios compare like with like on a busy host.
#include "GS/GSLocalMemory.h"
#include "bench_zorvexgs_kit.h"
#include "GS/GSRingHeap.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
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

}  // namespace
