// The CPU rasterizer's fill paths measured against a reference in the same run.
// BM_RasterFillVsMemcpy: a flat 640 x 448 PSMCT32 sprite on one worker against memcpy of the frame's
// 1,146,880 bytes ("vsMemcpy" is the fill's bytes per second over memcpy's), once with the depth
// buffer masked and once writing PSMZ32 depth with ZTST ALWAYS. BM_RasterTextured: the 1:1 and scaled
// textured scenes at 8 workers, "Gpix/s" printed beside the console GS's 1.2 ("vsGS") and against
// the same scene drawn through the per-pixel path in the same run ("vsPerPixel").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_raster_scenes.h"
#include "gs/gs_cpu_backend.h"

namespace {

using namespace bench_scenes;

constexpr double kGsPixelsPerSecond = 1.2e9;
constexpr size_t kFrameBytes = 640 * 448 * 4;

struct FillRig {
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    std::unique_ptr<GSCpuBackend> cpu;
    explicit FillRig(uint32_t workers) : cpu(std::make_unique<GSCpuBackend>(workers)) {
        std::mt19937 rng(1);
        for (auto& b : vram) b = static_cast<uint8_t>(rng());
        cpu->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    }
};

// Seconds per memcpy of one frame's bytes, the reference of the fill ratios.
double memcpySeconds() {
    static const double seconds = [] {
        std::vector<uint8_t> src(kFrameBytes, 0x5A), dst(kFrameBytes);
        int rounds = 0;
        const auto start = std::chrono::steady_clock::now();
        double elapsed = 0;
        do {
            for (int i = 0; i < 32; ++i) {
                std::memcpy(dst.data(), src.data(), kFrameBytes);
                benchmark::DoNotOptimize(dst.data());
                benchmark::ClobberMemory();
                src[static_cast<size_t>(rounds + i) % kFrameBytes] += 1;
            }
            rounds += 32;
            elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        } while (elapsed < 0.3);
        return elapsed / rounds;
    }();
    return seconds;
}

void BM_RasterFillVsMemcpy(benchmark::State& state) {
    const bool depth = state.range(0) != 0;
    const double reference = memcpySeconds();
    FillRig rig(1);
    GSDrawState st = frameState();
    st.ctx.ZMSK = depth ? 0 : 1;
    const GSPrimitiveBatch sprite = prim(st, 6, {vtx(0, 0, 0xFF102030u, 0x1234), vtx(640, 448, 0xFF102030u, 0x1234)});
    uint32_t frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        rig.cpu->Submit(sprite);
        rig.cpu->Flush();
        ++frames;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perFill = frames ? seconds / frames : 0;
    state.counters["vsMemcpy"] = perFill > 0 ? reference / perFill : 0;
    state.counters["GB/s"] = perFill > 0 ? kFrameBytes / perFill / 1e9 : 0;
    state.counters["memcpyGB/s"] = kFrameBytes / reference / 1e9;
}

void BM_RasterTextured(benchmark::State& state, const std::string& name) {
    const uint32_t workers = static_cast<uint32_t>(state.range(0));
    FillRig rig(workers);
    const Scene scene = makeScene(name);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const GSPrimitiveBatch& p : scene.prims) rig.cpu->Submit(p);
        rig.cpu->Flush();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = seconds > 0 ? scene.pixels * static_cast<double>(state.iterations()) / seconds : 0;
    // The same scene through the per-pixel path, the in-run reference of the block and span paths.
    FillRig reference(workers);
    reference.cpu->SetPerPixelOnly(true);
    const auto refStart = std::chrono::steady_clock::now();
    constexpr int kReferenceFrames = 4;
    for (int i = 0; i < kReferenceFrames; ++i) {
        for (const GSPrimitiveBatch& p : scene.prims) reference.cpu->Submit(p);
        reference.cpu->Flush();
    }
    const double refSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - refStart).count();
    const double refRate = refSeconds > 0 ? scene.pixels * kReferenceFrames / refSeconds : 0;
    state.counters["vsPerPixel"] = refRate > 0 ? rate / refRate : 0;
    state.counters["Gpix/s"] = rate / 1e9;
    state.counters["consoleGpix/s"] = kGsPixelsPerSecond / 1e9;
    state.counters["vsGS"] = rate / kGsPixelsPerSecond;
}

const int kRegistered = [] {
    benchmark::RegisterBenchmark("BM_RasterFillVsMemcpy", BM_RasterFillVsMemcpy)
        ->ArgName("depth")
        ->Arg(0)
        ->Arg(1)
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    for (const char* scene : {"textured_1to1", "textured_scaled"}) {
        benchmark::RegisterBenchmark((std::string("BM_RasterTextured_") + scene).c_str(), BM_RasterTextured,
                                     std::string(scene))
            ->ArgName("workers")
            ->Arg(8)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}();

}  // namespace
