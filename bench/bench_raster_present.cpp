// The CPU rasterizer's display readout of a 640 x 448 PSMCT32 frame, the whole Present (snapshot of GS
// memory included) as the frame loop pays it at every vsync: one circuit; both circuits on the same
// buffer (the common PMODE 0x8007 with DISPFB1 = DISPFB2); both circuits on different buffers, blended by
// circuit 1's alpha over circuit 2. Each reports its share of a 60 Hz vsync and "vsMemcpy", its time per
// present over the time of one memcpy of the frame's 1,146,880 bytes measured first in the same run.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "gs/gs_cpu_backend.h"

namespace {

constexpr uint64_t kDisplay640x448 = 2559ull << 32 | 447ull << 44 | 3ull << 23;
constexpr size_t kFrameBytes = 640u * 448u * 4u;

double& memcpySeconds() {
    static double seconds = 0;
    return seconds;
}

template <typename Body>
double secondsPerIteration(benchmark::State& state, Body&& body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return state.iterations() ? seconds / static_cast<double>(state.iterations()) : 0;
}

void BM_RasterPresent_memcpy(benchmark::State& state) {
    std::vector<uint8_t> from(kFrameBytes, 0x5A), to(kFrameBytes);
    memcpySeconds() = secondsPerIteration(state, [&] {
        std::memcpy(to.data(), from.data(), kFrameBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    });
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFrameBytes));
}

GSPresentationRequest request(const char* kind) {
    GSPresentationRequest req{};
    req.DISPLAY1 = req.DISPLAY2 = kDisplay640x448;
    req.DISPFB1 = req.DISPFB2 = 10ull << 9;
    req.BGCOLOR = 0x203040;
    req.PMODE = 0x8007;
    if (std::strcmp(kind, "single") == 0) req.PMODE = 1;
    if (std::strcmp(kind, "blended") == 0) req.DISPFB2 = 10ull << 9 | 140;
    return req;
}

void BM_RasterPresent(benchmark::State& state, const char* kind) {
    std::vector<uint8_t> vram(GSMem::kMemoryBytes);
    std::mt19937 rng(1);
    for (auto& b : vram) b = static_cast<uint8_t>(rng());
    GSCpuBackend cpu(1);
    cpu.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    const GSPresentationRequest req = request(kind);
    const double seconds = secondsPerIteration(state, [&] { benchmark::DoNotOptimize(cpu.Present(req)); });
    state.counters["vsyncs"] = benchmark::Counter(1.0 / 60.0, benchmark::Counter::kIsIterationInvariantRate |
                                                                  benchmark::Counter::kInvert);
    state.counters["vsMemcpy"] = memcpySeconds() > 0 ? seconds / memcpySeconds() : 0;
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("BM_RasterPresent_memcpy", BM_RasterPresent_memcpy)->Unit(benchmark::kMicrosecond);
    for (const char* kind : {"single", "same_buffer", "blended"})
        benchmark::RegisterBenchmark((std::string("BM_RasterPresent_") + kind).c_str(), BM_RasterPresent, kind)
            ->Unit(benchmark::kMicrosecond);
    return 0;
}();

}  // namespace
