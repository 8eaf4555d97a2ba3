// The device side's hot paths against plain references timed in the same iteration, printed as
// ratios so a busy host changes both sides alike: the vertex trace's Update over a large triangle
// list against one plain read of every vertex, a pool hit among 300 textures against the cheapest
// round trip the pool has (one texture recycled and fetched back), and on lavapipe a page move of
// many rectangles drawn in one batch against one draw per rectangle.
#include "GS/GSVertexTrace.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/ZorvexConfigGS.h"
#include "bench/bench_zorvexgs_open.h"
#include "bridge/HostStubs.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    f();
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void Compare(benchmark::State& state, const char* name, const std::function<void()>& work,
             const std::function<void()>& ref) {
    double tw = 0, tr = 0;
    for (auto _ : state) {
        tw += Seconds(work);
        tr += Seconds(ref);
    }
    state.counters[name] = tw / tr;
}

// Textures with no storage: the pool's bookkeeping is all that is measured.
class BenchTexture final : public GSTexture {
public:
    BenchTexture(TextureUsage usage, int w, int h, int levels, Format format) {
        m_usage = usage;
        m_size = {w, h};
        m_mipmap_levels = levels;
        m_format = format;
    }
    u64 GetNativeHandle() const override { return 0; }
    bool Update(const GSVector4i&, const void*, int, int) override { return true; }
    bool Map(GSMap&, const GSVector4i*, int) override { return false; }
    void Unmap() override {}
    void GenerateMipmap() override {}
};

class BenchDevice final : public GSDevice {
public:
    BenchDevice() { m_max_texture_size = 8192; }
    ~BenchDevice() override { GSDevice::Destroy(); }
    GSTexture* CreateSurface(TextureUsage u, int w, int h, int l, GSTexture::Format f) override {
        return new BenchTexture(u, w, h, l, f);
    }
    void DoMerge(GSTexture*[3], GSVector4*, GSTexture*, GSVector4*, const GSRegPMODE&, const GSRegEXTBUF&, u32,
                 Filter) override {}
    void DoInterlace(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderInterlace, Filter,
                     const InterlaceConstantBuffer&) override {}
    void DoFXAA(GSTexture*, GSTexture*) override {}
    void DoShadeBoost(GSTexture*, GSTexture*, const float[4]) override {}
    bool DoCAS(GSTexture*, GSTexture*, bool, const std::array<u32, 12>&) override { return false; }
    using GSDevice::DoStretchRect;
    void DoStretchRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, ShaderConvertSelector,
                       Filter) override {}
    RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
    bool HasSurface() const override { return false; }
    void DestroySurface() override {}
    bool UpdateWindow() override { return false; }
    void ResizeWindow(u32, u32, float) override {}
    bool SupportsExclusiveFullscreen() const override { return false; }
    PresentResult BeginPresent(bool) override { return PresentResult::OK; }
    void EndPresent() override {}
    void SetVSyncMode(GSVSyncMode, bool) override {}
    std::string GetDriverInfo() const override { return {}; }
    bool SetGPUTimingEnabled(bool) override { return false; }
    float GetAndResetAccumulatedGPUTime() override { return 0; }
    bool SetGPUPipelineStatisticsEnabled(bool) override { return false; }
    std::pair<u64, u64> GetAndResetAccumulatedGPUPipelineStatistics() override { return {0, 0}; }
    void PushDebugGroup(const char*, ...) override {}
    void PopDebugGroup() override {}
    void InsertDebugMessage(DebugMessageCategory, const char*, ...) override {}
    std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32, u32, GSTexture::Format) override { return {}; }
    void CopyRect(GSTexture*, GSTexture*, const GSVector4i&, u32, u32) override {}
    void PresentRect(GSTexture*, const GSVector4&, GSTexture*, const GSVector4&, PresentShader, float,
                     Filter) override {}
    void UpdateCLUTTexture(GSTexture*, float, u32, u32, GSTexture*, u32, u32) override {}
    void ConvertToIndexedTexture(GSTexture*, float, u32, u32, u32, u32, GSTexture*, u32, u32) override {}
    void FilteredDownsampleTexture(GSTexture*, GSTexture*, u32, const GSVector2T<int>&, const GSVector4&) override {}
    void RenderHW(GSHWDrawConfig&) override {}
    void ClearSamplerCache() override {}
};

// Update over 30,000 textured Gouraud triangles against a loop that reads each vertex once and
// keeps only a sum: the trace may cost at most about twice a bare pass over the data.
void BM_ZvDeviceVertexTraceUpdate(benchmark::State& state) {
    GIFRegPRIM prim;
    prim.TME = 1;
    prim.IIP = 1;
    GSDrawingContext ctx{};
    ctx.TEX0.TW = 8;
    ctx.TEX0.TH = 8;
    ctx.TEST.ZTE = 1;
    ctx.TEST.ZTST = 2;
    GSVertexTraceOwner owner{&prim, &ctx};
    GSVertexTrace vt(&owner);
    std::mt19937 rng(3);
    std::vector<GSVertex> v(30000 * 3);
    for (GSVertex& x : v) {
        x.S = static_cast<float>(rng() % 1000) / 100;
        x.T = static_cast<float>(rng() % 1000) / 100;
        x.Q = 0.5f + static_cast<float>(rng() % 100) / 100;
        x.X = static_cast<u16>(rng());
        x.Y = static_cast<u16>(rng());
        x.Z = 1234;
        x.R = static_cast<u8>(rng());
    }
    std::vector<u16> idx(v.size());
    for (size_t i = 0; i < idx.size(); i++)
        idx[i] = static_cast<u16>(i % 65536);
    u64 sink = 0;
    Compare(
        state, "update_over_plain_read",
        [&] { vt.Update(v.data(), idx.data(), static_cast<int>(v.size()), static_cast<int>(idx.size()), GS_TRIANGLE_CLASS); },
        [&] {
            u64 sum = 0;
            for (u16 i : idx) {
                const GSVertex& a = v[i];
                sum += a.X + a.Y + a.Z + a.R;
            }
            sink += sum;
        });
    benchmark::DoNotOptimize(sink);
    benchmark::DoNotOptimize(vt.m_eq);
}
BENCHMARK(BM_ZvDeviceVertexTraceUpdate);

// A texture recycled and fetched back in a pool that holds 300 others (the list above the trim
// limit, so every Recycle also looks at the back) against the same round trip in an empty pool: a
// busy pool may cost at most about three times an idle one for the common hit.
void BM_ZvDevicePoolFetchHit(benchmark::State& state) {
    BenchDevice crowded, single;
    std::vector<GSTexture*> ts;
    for (int i = 0; i < 300; i++)
        ts.push_back(crowded.FetchSurface(TextureUsage::Texture, 16 + i, 16, 1, GSTexture::Format::Color, false, true));
    for (GSTexture* t : ts)
        crowded.Recycle(t);
    crowded.AgePool();  // none of them from this frame
    GSTexture* mine = crowded.FetchSurface(TextureUsage::Texture, 8, 8, 1, GSTexture::Format::Color, false, true);
    GSTexture* one = single.FetchSurface(TextureUsage::Texture, 16, 16, 1, GSTexture::Format::Color, false, true);
    constexpr int kRounds = 2000;
    Compare(
        state, "hit_in_300_over_round_trip",
        [&] {
            for (int i = 0; i < kRounds; i++) {
                crowded.Recycle(mine);
                mine = crowded.FetchSurface(TextureUsage::Texture, 8, 8, 1, GSTexture::Format::Color, false, true);
                benchmark::DoNotOptimize(mine);
            }
        },
        [&] {
            for (int i = 0; i < kRounds; i++) {
                single.Recycle(one);
                one = single.FetchSurface(TextureUsage::Texture, 16, 16, 1, GSTexture::Format::Color, false, true);
                benchmark::DoNotOptimize(one);
            }
        });
    single.Recycle(one);
    crowded.Recycle(mine);
}
BENCHMARK(BM_ZvDevicePoolFetchHit);

#ifdef ZORVEXGS_BENCH_RESOURCES
// A page move on the Vulkan device: the 256 32x32 pages of a 512x512 target shuffled into another,
// batched into one indexed draw against the same rectangles drawn one at a time, each side recorded,
// submitted and waited for. The batch should cost well below the per-rectangle form.
void BM_ZvDeviceVkPageMoveBatchedVsPerRect(benchmark::State& state) {
    if (!zvBenchOpenLavapipe(state, "zorvexgs_bench_vk_multi_stretch"))
        return;
    GSDeviceVK* d = GSDeviceVK::GetInstance();
    constexpr int kSize = 512, kPage = 32, kPages = (kSize / kPage) * (kSize / kPage);
    GSTexture* src = d->CreateSurface(TextureUsage::RenderTarget, kSize, kSize, 1, GSTexture::Format::Color);
    GSTexture* dst = d->CreateSurface(TextureUsage::RenderTarget, kSize, kSize, 1, GSTexture::Format::Color);
    std::vector<u8> bytes(size_t(kSize) * kSize * 4);
    std::mt19937 rng(5);
    for (u8& b : bytes) b = static_cast<u8>(rng());
    src->Update(src->GetRect(), bytes.data(), kSize * 4);
    std::vector<int> order(kPages);
    for (int i = 0; i < kPages; i++) order[size_t(i)] = i;
    std::shuffle(order.begin(), order.end(), rng);
    std::vector<GSDevice::MultiStretchRect> rects;
    const int per_row = kSize / kPage;
    for (int i = 0; i < kPages; i++) {
        const int s = order[size_t(i)];
        const float sx = float(s % per_row * kPage), sy = float(s / per_row * kPage);
        const float dx = float(i % per_row * kPage), dy = float(i / per_row * kPage);
        rects.push_back({GSVector4(sx / kSize, sy / kSize, (sx + kPage) / kSize, (sy + kPage) / kSize),
                         GSVector4(dx, dy, dx + kPage, dy + kPage), src, Filter::Nearest, 0xF});
    }
    const ShaderConvertSelector copy(ShaderConvert::COPY);
    const u32 n = static_cast<u32>(rects.size());
    Compare(
        state, "batched_over_per_rect",
        [&] {
            d->DrawMultiStretchRects(rects.data(), n, dst, copy);
            d->ExecuteCommandBuffer(true);
        },
        [&] {
            d->GSDevice::DrawMultiStretchRects(rects.data(), n, dst, copy);
            d->ExecuteCommandBuffer(true);
        });
    d->Recycle(src);
    d->Recycle(dst);
    zvBenchCloseLavapipe();
}
BENCHMARK(BM_ZvDeviceVkPageMoveBatchedVsPerRect)->Iterations(30)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
