// CPU rasterizer fill rate on a 640 x 448 PSMCT32 frame (depth at page 150, textures at page 320) at 1, 2, 4 and 8 band workers: flat sprites,
// gouraud triangles with depth, alpha-blended sprites, textured sprites (1:1, scaled, bilinear, 8-bit
// palette), 10,000 tiny triangles, and render-to-texture followed by sampling it. Counters: pixels per
// second, "vs1" (this worker count against one worker on the same scene) and, for the textured scaled
// fill, "vsGS" against the console GS's 1.2 Gpixel/s.
// The display readout is in bench_raster_present.cpp.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/bench_raster_scenes.h"
#include "gs/gs_cpu_backend.h"

namespace {

constexpr double kGsPixelsPerSecond = 1.2e9;

using namespace bench_scenes;

struct Backend {
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    std::unique_ptr<GSCpuBackend> cpu;
    explicit Backend(uint32_t workers) : cpu(std::make_unique<GSCpuBackend>(workers)) {
        std::mt19937 rng(1);
        for (auto& b : vram) b = static_cast<uint8_t>(rng());
        cpu->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
        GSTex0Reg t{};
        t.PSM = 0x13, t.CBP = 0x3200, t.CLD = 1;
        cpu->LoadClut(t, {});
    }
};

std::map<std::string, double>& oneWorkerRates() {
    static std::map<std::string, double> rates;
    return rates;
}

void BM_RasterFill(benchmark::State& state, const std::string& name) {
    const uint32_t workers = static_cast<uint32_t>(state.range(0));
    Backend b(workers);
    const Scene scene = makeScene(name);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const GSPrimitiveBatch& p : scene.prims) b.cpu->Submit(p);
        b.cpu->Flush();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double rate = seconds > 0 ? scene.pixels * static_cast<double>(state.iterations()) / seconds : 0;
    // Worker counts run in order, one worker first.
    if (workers == 1) oneWorkerRates()[name] = rate;
    const double one = oneWorkerRates()[name];
    state.counters["Gpix/s"] = rate / 1e9;
    state.counters["vs1"] = one > 0 ? rate / one : 0;
    if (name == "textured_scaled") state.counters["vsGS"] = rate / kGsPixelsPerSecond;
}

const int kRegistered = [] {
    for (const char* scene : {"flat", "gouraud_depth", "alpha_blend", "textured_1to1", "textured_scaled",
                              "textured_bilinear", "palette8", "tiny_triangles", "render_to_texture"}) {
        benchmark::RegisterBenchmark((std::string("BM_Raster_") + scene).c_str(), BM_RasterFill, std::string(scene))
            ->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
    }
    return 0;
}();

}  // namespace
