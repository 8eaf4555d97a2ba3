// Vulkan textures on lavapipe, as a ratio against a reference timed in the same iteration: a
// 640x448 RGBA8 upload followed by its readback (copy, flush, read out) against a memcpy of the same
// bytes in each direction.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/ZorvexConfigGS.h"
#include "bridge/HostStubs.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

void BM_ZorvexVkTextureRoundTripVsMemcpy(benchmark::State& state) {
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    // The folder is neither emptied here nor removed at the end, so whatever one run leaves in it
    // is there for the next.
    const std::filesystem::path cache = std::filesystem::temp_directory_path() / "zorvexgs_bench_vk_texture";
    std::filesystem::create_directories(cache);
    zorvexgs::SetRenderWindow(WindowInfo());
    zorvexgs::SetFolders(ZORVEXGS_BENCH_RESOURCES, cache.string());
    g_gs_device = std::make_unique<GSDeviceVK>();
    // A failed Create still goes through Destroy before the pointer is dropped, and the return
    // comes before the timing loop is entered.
    if (!g_gs_device->Create(GSVSyncMode::Disabled, false)) {
        g_gs_device->Destroy();
        g_gs_device.reset();
        state.SkipWithError("no Vulkan device");
        return;
    }
    constexpr int w = 640, h = 448;
    const GSVector4i rect(0, 0, w, h);
    std::unique_ptr<GSTexture> tex(
        g_gs_device->CreateSurface(TextureUsage::RenderTarget, w, h, 1, GSTexture::Format::Color));
    std::unique_ptr<GSDownloadTexture> dl = g_gs_device->CreateDownloadTexture(w, h, GSTexture::Format::Color);
    // 640 * 448 * 4 gives 1,146,880 bytes per buffer, with rows of 2,560 bytes and no padding,
    // which is the w * 4 pitch passed below.
    std::vector<u8> src(size_t(w) * h * 4, 0x5A), out(src.size()), ref(src.size()), back(src.size());
    const auto round_trip = [&] {
        tex->Update(rect, src.data(), w * 4);
        dl->CopyFromTexture(rect, tex.get(), rect, 0, false);
        dl->ReadTexels(rect, out.data(), w * 4);
    };
    round_trip();  // first touch of every page, untimed
    // Both are sums over the whole run, so the counter is total time over total time, not a mean
    // of per-iteration ratios.
    double tg = 0, tm = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        round_trip();
        tg += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        std::memcpy(ref.data(), src.data(), src.size());
        // Lets the buffer's address escape, so the compiler can't drop a copy whose result is
        // otherwise unread.
        benchmark::DoNotOptimize(ref.data());
        std::memcpy(back.data(), ref.data(), ref.size());
        benchmark::DoNotOptimize(back.data());
        tm += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["roundtrip/memcpy"] = tg / tm;
    // The download buffer and the texture came from the device, so both go before it is destroyed.
    dl.reset();
    tex.reset();
    g_gs_device->Destroy();
    g_gs_device.reset();
}
BENCHMARK(BM_ZorvexVkTextureRoundTripVsMemcpy)->Iterations(50)->Unit(benchmark::kMillisecond);

}  // namespace
