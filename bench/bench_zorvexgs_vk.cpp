// The Vulkan device on lavapipe, as ratios against a reference timed in the same iteration: device
// creation on a warm shader and pipeline cache against creation on an empty cache folder, and a
// 1 MiB vertex upload into the stream ring against a plain 1 MiB memcpy into a buffer of the ring's
// size, walked the way the ring is, so both sides write the same amount of distinct memory.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"
#include "GS/ZorvexConfigGS.h"
#include "bridge/HostStubs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

const std::string kResources = ZORVEXGS_BENCH_RESOURCES;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool CreateAndDestroy(const std::string& cache) {
    zorvexgs::SetRenderWindow(WindowInfo());
    zorvexgs::SetFolders(kResources, cache);
    g_gs_device = std::make_unique<GSDeviceVK>();
    const bool ok = g_gs_device->Create(GSVSyncMode::Disabled, false);
    g_gs_device->Destroy();
    g_gs_device.reset();
    return ok;
}

std::string FreshFolder(const char* name) {
    const std::filesystem::path p = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(p);
    std::filesystem::create_directories(p);
    return p.string();
}

void BM_ZorvexVkCreateWarmVsCold(benchmark::State& state) {
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    const std::string warm = FreshFolder("zorvexgs_bench_vk_warm");
    if (!CreateAndDestroy(warm)) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    double tw = 0, tc = 0;
    for (auto _ : state) {
        const std::string cold = FreshFolder("zorvexgs_bench_vk_cold");
        tc += Seconds([&] { CreateAndDestroy(cold); });
        tw += Seconds([&] { CreateAndDestroy(warm); });
    }
    state.counters["warm/cold"] = tw / tc;
    std::filesystem::remove_all(warm);
    std::filesystem::remove_all(std::filesystem::temp_directory_path() / "zorvexgs_bench_vk_cold");
}
BENCHMARK(BM_ZorvexVkCreateWarmVsCold)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ZorvexVkVertexUploadVsMemcpy(benchmark::State& state) {
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    const std::string cache = FreshFolder("zorvexgs_bench_vk_upload");
    zorvexgs::SetRenderWindow(WindowInfo());
    zorvexgs::SetFolders(kResources, cache);
    g_gs_device = std::make_unique<GSDeviceVK>();
    if (!g_gs_device->Create(GSVSyncMode::Disabled, false)) {
        g_gs_device->Destroy();
        g_gs_device.reset();
        state.SkipWithError("no Vulkan device");
        return;
    }
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    constexpr size_t kBytes = 1 << 20;
    std::vector<u8> src(kBytes, 0x3C);
    std::vector<u8> dst(GSDeviceVK::VERTEX_BUFFER_SIZE);
    size_t pos = 0;
    double tu = 0, tm = 0;
    // Both sides once untimed, so neither pays for the first touch of its pages.
    for (size_t i = 0; i < dst.size() / kBytes; i++) {
        dev->IASetVertexBuffer(src.data(), 32, kBytes / 32);
        std::memcpy(dst.data() + i * kBytes, src.data(), kBytes);
    }
    for (auto _ : state) {
        tu += Seconds([&] {
            for (int i = 0; i < 16; i++) dev->IASetVertexBuffer(src.data(), 32, kBytes / 32);
        });
        tm += Seconds([&] {
            for (int i = 0; i < 16; i++) {
                std::memcpy(dst.data() + pos, src.data(), kBytes);
                pos = (pos + kBytes) % dst.size();
                benchmark::DoNotOptimize(dst.data());
            }
        });
    }
    state.counters["upload/memcpy"] = tu / tm;
    g_gs_device->Destroy();
    g_gs_device.reset();
    std::filesystem::remove_all(cache);
}
BENCHMARK(BM_ZorvexVkVertexUploadVsMemcpy)->Iterations(20)->Unit(benchmark::kMillisecond);

}  // namespace
