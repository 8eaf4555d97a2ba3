// The texture cache's hot paths against references timed in the same iteration, printed as ratios
// so a busy host changes both sides alike: reading a drawn 640x448 PSMCT32 target back into GS
// memory against writing the same pixels with GS memory's own swizzle writer, and a draw target
// lookup among 64 cached targets against one among a single target. The device is the CPU
// reference device of the device tests; source creation and hash-cache hits run on lavapipe too.
#include "GS/Renderers/HW/GSTextureCache.h"
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "bridge/HostStubs.h"
#include "bench_zorvexgs_kit.h"
#include "tests/zorvexgs_device/device_kit.h"
#include "tests/zorvexgs_texcache/scripted_renderer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    f();
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

GIFRegTEX0 Tex0(u32 bp, u32 bw, u32 psm) {
    GIFRegTEX0 t;
    t.TBP0 = bp;
    t.TBW = bw;
    t.PSM = psm;
    return t;
}

struct Rig {
    Rig() : renderer(zvBenchMemory()), tc(renderer) { renderer.frame_fbw = 10; }
    // Targets reach their cache through the global: point it here before working on this one.
    ~Rig() {
        g_texture_cache = &tc;
        tc.RemoveAll(true, true, true);
    }
    tcrender::ScriptedRenderer renderer;
    GSTextureCache tc;
};

void BM_TexCacheReadbackVsSwizzleWrite(benchmark::State& state) {
    g_gs_device = std::make_unique<devkit::ReferenceDevice>();
    {
        Rig rig;
        GSLocalMemory& mem = zvBenchMemory();
        GSTextureCache::Target* t = rig.tc.CreateTarget(Tex0(0, 10, 0), {640, 448}, {640, 448}, 1.0f, 0, true, 0,
                                                        false, false, false, GSVector4i(0, 0, 640, 448));
        t->dirty.clear();
        t->rt_alpha_scaled = false;
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        g_gs_device->ClearRenderTarget(t->texture, 0x80402010);
        const GSOffset off = GSLocalMemory::GetOffset(0, 10, 0);
        std::vector<u32> pixels(640 * 448, 0x80402010);
        GIFRegBITBLTBUF blit;
        blit.DBP = 0;
        blit.DBW = 10;
        blit.DPSM = 0;
        GIFRegTRXPOS pos;
        GIFRegTRXREG reg;
        reg.RRW = 640;
        reg.RRH = 448;
        auto work = [&] {
            t->drawn = t->valid;
            t->renderer_counter = 0;
            rig.tc.InvalidateLocalMem(off, GSVector4i(0, 0, 640, 448), false);
        };
        auto ref = [&] {
            int tx = 0, ty = 0;
            GSLocalMemory::m_psm[0].writeImage(mem, tx, ty, reinterpret_cast<const u8*>(pixels.data()),
                                               static_cast<int>(pixels.size() * 4), blit, pos, reg);
        };
        double tw = 0, tr = 0;
        for (auto _ : state) {
            tw += Seconds(work);
            tr += Seconds(ref);
        }
        state.counters["readback_vs_write"] = tw / tr;
    }
    g_gs_device.reset();
}
BENCHMARK(BM_TexCacheReadbackVsSwizzleWrite)->Unit(benchmark::kMillisecond);

void BM_TexCacheLookup64VsOne(benchmark::State& state) {
    g_gs_device = std::make_unique<devkit::ReferenceDevice>();
    {
        Rig many, one;
        g_texture_cache = &many.tc;
        // The target at block 0 is made first, so it ends as the least recently used.
        for (u32 i = 0; i < 64; i++)
            many.tc.CreateTarget(Tex0(i * 0x140, 10, 0), {640, 32}, {640, 32}, 1.0f, 0, true, 0, false, false,
                                 false, GSVector4i(0, 0, 640, 32))->dirty.clear();
        g_texture_cache = &one.tc;
        one.tc.CreateTarget(Tex0(0, 10, 0), {640, 32}, {640, 32}, 1.0f, 0, true, 0, false, false, false,
                            GSVector4i(0, 0, 640, 32))->dirty.clear();
        // A draw's lookup marks its target used and moves it to the front: two buffers drawn in
        // turn stay at the front of the 64. The worst case walks to the least recently used one.
        auto lookup = [](GSTextureCache& tc, u32 bp_a, u32 bp_b, bool used) {
            return [&tc, bp_a, bp_b, used] {
                g_texture_cache = &tc;
                for (int i = 0; i < 1000; i++)
                    benchmark::DoNotOptimize(
                        tc.LookupDrawTarget(Tex0((i & 1) ? bp_b : bp_a, 10, 0), {640, 32}, 1.0f, 0, used));
            };
        };
        double tw = 0, tr = 0, tworst = 0;
        for (auto _ : state) {
            tw += Seconds(lookup(many.tc, 0x140 * 5, 0x140 * 6, true));
            tr += Seconds(lookup(one.tc, 0, 0, true));
            tworst += Seconds(lookup(many.tc, 0, 0, false));
        }
        state.counters["lru_walk64_vs_1"] = tworst / tr;
        state.counters["lookup64_vs_1"] = tw / tr;
    }
    g_gs_device.reset();
}
BENCHMARK(BM_TexCacheLookup64VsOne)->Unit(benchmark::kMillisecond);

// A 256x256 PSMT8 texture: a new source made from GS memory (unswizzle, palette, upload through
// the hash cache) against GS memory's own reader alone, and a hash-cache hit for the same data
// (a new source whose texture is found by its hash) against that creation. Runs on whatever device
// g_gs_device holds. `submit` hands the device what a pass recorded and waits for it: the plain
// counters time the GS thread's side with the submission outside the clock (a real frame submits
// once for many uploads), the "_submitted" ones time one pass and its own submission, which on a
// CPU device also holds the copy into the image and the fixed cost of one submission and wait.
void SourceCreationVsReadTexture(benchmark::State& state, const std::function<void()>& submit) {
    Rig rig;
    g_texture_cache = &rig.tc;
    GSLocalMemory& mem = zvBenchMemory();
    for (u32 i = 0; i < 256; i++)
        mem.m_clut.m_buff32[i] = i * 0x01010101u;
    for (u32 i = 0; i < 256 * 256; i++)
        mem.vm8[0x40000 + i] = static_cast<u8>(i * 7);
    GIFRegTEX0 tex0 = Tex0(0x400, 4, 0x13);
    tex0.TW = 8;
    tex0.TH = 8;
    GIFRegCLAMP clamp;
    const GSVector4i r(0, 0, 256, 256);
    const GSOffset off = GSLocalMemory::GetOffset(0x400, 4, 0x13);
    std::vector<u8> out(256 * 256 * 4);
    // Each pass drops what it made, so the next one creates (or finds by hash) again.
    auto lookup = [&](bool keep_hash) {
        GSTextureCache::Source* s = rig.tc.LookupSource(true, tex0, GIFRegTEXA{}, clamp, r, nullptr, false, false,
                                                        GIFRegFRAME{}, true, true);
        benchmark::DoNotOptimize(s);
        rig.tc.GetSourceMap().RemoveAt(s);
        if (!keep_hash)
            rig.tc.RemoveFromHashCache(rig.tc.GetHashCacheForTesting().begin());
    };
    auto create = [&] { lookup(false); };
    auto hit = [&] { lookup(true); };
    auto create_submitted = [&] { lookup(false); submit(); };
    auto hit_submitted = [&] { lookup(true); submit(); };
    auto ref = [&] { mem.ReadTexture(off, r, out.data(), 256 * 4, GIFRegTEXA{}); };
    double tc_create = 0, tc_hit = 0, tc_create_s = 0, tc_hit_s = 0, t_submit = 0, tr = 0;
    for (auto _ : state) {
        tc_create += Seconds(create);
        submit();
        tc_hit += Seconds(hit);
        submit();
        tc_create_s += Seconds(create_submitted);
        tc_hit_s += Seconds(hit_submitted);
        t_submit += Seconds(submit);
        tr += Seconds(ref);
    }
    state.counters["create_vs_readtexture"] = tc_create / tr;
    state.counters["hashhit_vs_create"] = tc_hit / tc_create;
    state.counters["create_vs_readtexture_submitted"] = tc_create_s / tr;
    state.counters["hashhit_vs_create_submitted"] = tc_hit_s / tc_create_s;
    // What a submission with nothing in it costs, in the same units: the part of the "_submitted"
    // figures that a frame pays once, however many textures it uploads.
    state.counters["empty_submit_vs_readtexture"] = t_submit / tr;
}

void BM_TexCacheSourceCreationVsReadTexture(benchmark::State& state) {
    g_gs_device = std::make_unique<devkit::ReferenceDevice>();
    SourceCreationVsReadTexture(state, [] {});
    g_gs_device.reset();
}
BENCHMARK(BM_TexCacheSourceCreationVsReadTexture)->Unit(benchmark::kMillisecond);

#ifdef ZORVEXGS_BENCH_RESOURCES
// The same pair on the Vulkan device (lavapipe, headless, no validation layer).
void BM_TexCacheSourceCreationVsReadTextureVulkan(benchmark::State& state) {
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    const std::filesystem::path cache = std::filesystem::temp_directory_path() / "zorvexgs_bench_texcache";
    std::filesystem::create_directories(cache);
    zorvexgs::SetRenderWindow(WindowInfo());
    zorvexgs::SetFolders(ZORVEXGS_BENCH_RESOURCES, cache.string());
    g_gs_device = std::make_unique<GSDeviceVK>();
    if (!g_gs_device->Create(GSVSyncMode::Disabled, false)) {
        g_gs_device->Destroy();
        g_gs_device.reset();
        state.SkipWithError("no Vulkan device");
        return;
    }
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    SourceCreationVsReadTexture(state, [dev] { dev->ExecuteCommandBuffer(true); });
    g_gs_device->Destroy();
    g_gs_device.reset();
}
BENCHMARK(BM_TexCacheSourceCreationVsReadTextureVulkan)->Unit(benchmark::kMillisecond);
#endif

}  // namespace
