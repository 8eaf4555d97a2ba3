// The OpenGL renderer's write-back of a 640x448 PSMCT32 frame into GS memory: the page-table walk
// (64 pixels of a page row at a time) against the per-pixel swizzle it replaces. No GL context is
// needed: both work on host pixels. BM_GLWriteColourPagesFast prints how many times faster it is
// ("x_slow").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"

namespace {

struct WriteBackBench {
    WriteBackBench() : impl(vram.data(), cpu) {
        GSMem::InitLookupTables();
        std::mt19937 random(3);
        for (uint32_t& p : pixels) p = random();
        target.fbp = 0;
        target.fbw = 10;
        target.psm = 0x00;
        pages = GSGLRenderer::RectPages(0, 10, 0x00, 0, 0, 639, 447);
    }
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    GSCpuBackend cpu{1};
    GSGLRenderer::Impl impl;
    GSGLRenderer::Impl::Target target;
    PageSet pages;
    std::vector<uint32_t> pixels = std::vector<uint32_t>(640 * 448);
};

WriteBackBench& bench() {
    static WriteBackBench instance;
    return instance;
}

void BM_GLWriteColourPagesSlow(benchmark::State& state) {
    WriteBackBench& b = bench();
    for (auto _ : state) {
        b.impl.writeColourPagesSlow(b.target, b.vram.data(), b.pages, b.pixels.data(), 0, 447);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GLWriteColourPagesSlow)->Unit(benchmark::kMicrosecond);

void BM_GLWriteColourPagesFast(benchmark::State& state) {
    WriteBackBench& b = bench();
    auto seconds = [&](bool fast, int runs) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < runs; ++i) {
            if (fast)
                b.impl.writeColourPagesFast(b.target, b.vram.data(), b.pages, b.pixels.data(), 0, 447);
            else
                b.impl.writeColourPagesSlow(b.target, b.vram.data(), b.pages, b.pixels.data(), 0, 447);
            benchmark::ClobberMemory();
        }
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / runs;
    };
    for (auto _ : state) {
        b.impl.writeColourPagesFast(b.target, b.vram.data(), b.pages, b.pixels.data(), 0, 447);
        benchmark::ClobberMemory();
    }
    state.counters["x_slow"] = seconds(false, 50) / seconds(true, 50);
}
BENCHMARK(BM_GLWriteColourPagesFast)->Unit(benchmark::kMicrosecond);

}  // namespace
