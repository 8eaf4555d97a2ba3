// The hardware renderer's hot paths, each against a reference timed in the same iteration:
// - the draw entry over the sample title's captured draws (recording device) against the program's
//   CPU rasterizer on the same packets. Each side is the difference of two runs through its front
//   end, with and without the drawing behind it, so the parsing both share cancels out (counter
//   EntryOverRaster, at most 0.1 wanted; EntryPerDrawNs);
// - the invalidation of a 640x448 EE upload against a memcpy of its bytes (InvalidateOverMemcpy, at
//   most 2 wanted);
// - a 640x448 texture shuffle sent as 80 sprites of 8x448: the renderer's recognition and conversion
//   into one 32-bit rectangle against the program's CPU rasterizer drawing the same packets
//   (ShuffleSetupOverRaster, the draw-side cost the conversion adds; well below 1 wanted);
// - a 640x448 PSMCT32 clear written into GS memory by whole page rows against the same rectangle
//   written pixel by pixel (PageRowsOverPerPixel, at most 0.1 wanted);
// - a full-screen zero clear settled in GS memory by TryGSMemClear against the same clear done on
//   lavapipe and read back (MemoryOverDevice, at most 0.2 wanted).
#if defined(KIVO_BENCH_PORT) && defined(KIVO_BENCH_SAMPLE_ELF)
#define KIVO_PORT_PATH KIVO_BENCH_PORT
#define KIVO_SAMPLE_ELF KIVO_BENCH_SAMPLE_ELF
#endif
#include "bridge/HostStubs.h"
#include "GS/GSPerfMon.h"
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "bench/bench_zorvexgs_kit.h"
#include "bench/bench_zorvexgs_open.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/Renderers/SW/GSVertexSW.h"
#include "tests/zorvexgs_device/device_kit.h"
#include "tests/zorvexgs_state/state_capture.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <filesystem>
#include <cstdlib>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class NullState final : public GSState {
public:
    void Draw() override {}
};

// Uploads are parsed and dropped on the library's side: the entry is what is timed, not the cache's
// upload handling.
template <class State>
void Feed(State& gs, const std::vector<std::vector<u64>>& packets) {
    for (const std::vector<u64>& p : packets)
        gs.template Transfer<3>(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() / 2));
    gs.Flush(GSState::VSYNC);
}

// The packets through the program's GS from the given memory (after `prepare`, untimed), with its CPU
// rasterizer or with a backend that draws nothing (the front end's own share, taken off the
// rasterizer's time).
double ProgramSeconds(const std::vector<std::vector<u64>>& packets, const std::vector<u8>& memory, bool rasterize,
                      const std::vector<std::vector<u64>>& prepare = {}) {
    std::vector<u8> vram(memory);
    GSRegisters regs;
    regs.reset();
    auto program = std::make_unique<GS>();
    program->init(vram.data(), static_cast<u32>(vram.size()), &regs);
    std::unique_ptr<GSRasterBackend> backend;
    if (rasterize)
        backend = std::make_unique<GSCpuBackend>();
    else
        backend = std::make_unique<statecap::NullBackend>();
    GSRasterBackend* b = backend.get();
    program->setRasterBackend(std::move(backend));
    auto feed = [&](const std::vector<std::vector<u64>>& list) {
        for (const std::vector<u64>& p : list)
            program->processGIFPacket(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() * 8), 3);
        b->Flush();
    };
    feed(prepare);
    return Seconds([&] { feed(packets); });
}

void BM_ZvHWDrawEntryVsCpuRaster(benchmark::State& state) {
    statecap::Capture cap;
    if (const std::string why = statecap::LoadSample(cap); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::vector<std::vector<u64>> packets = statecap::PacketWords(cap, false);
    zvBenchReleaseMemory();
    g_gs_device = std::make_unique<devkit::RecordingDevice>();
    {
        double entry = 0, raster = 0;
        u64 draws = 0;
        for (auto _ : state) {
            double hw = 0, null = 0;
            {
                auto r = std::make_unique<GSRendererHW>();
                std::memcpy(r->m_local_mem.vm8, cap.memory.data(), cap.memory.size());
                r->m_ad_handlers[0x53] = &GSState::GIFRegHandlerNull;
                const u64 before = GSState::s_n;
                hw = Seconds([&] { Feed(*r, packets); });
                draws += GSState::s_n - before;
            }
            {
                auto gs = std::make_unique<NullState>();
                std::memcpy(gs->m_local_mem.vm8, cap.memory.data(), cap.memory.size());
                gs->m_ad_handlers[0x53] = &GSState::GIFRegHandlerNull;
                null = Seconds([&] { Feed(*gs, packets); });
            }
            const double cpu = ProgramSeconds(packets, cap.memory, true);
            const double cpu_null = ProgramSeconds(packets, cap.memory, false);
            entry += std::max(hw - null, 0.0);
            raster += std::max(cpu - cpu_null, 1e-9);
            benchmark::ClobberMemory();
        }
        state.counters["EntryOverRaster"] = entry / raster;
        state.counters["EntryPerDrawNs"] = draws ? entry * 1e9 / static_cast<double>(draws) : 0.0;
        state.counters["DrawsPerRun"] = static_cast<double>(draws) / static_cast<double>(state.iterations());
        GSTextureReplacements::Shutdown();
    }
    g_gs_device.reset();
}
BENCHMARK(BM_ZvHWDrawEntryVsCpuRaster)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZvHWInvalidateUploadVsMemcpy(benchmark::State& state) {
    zvBenchReleaseMemory();
    g_gs_device = std::make_unique<devkit::RecordingDevice>();
    {
        auto r = std::make_unique<GSRendererHW>();
        // Three frame buffers a little taller than the upload (a target written over whole is dropped
        // instead), the upload over the first.
        std::vector<GSTextureCache::Target*> targets;
        for (const u32 bp : {0u, 0x1400u, 0x2800u}) {
            GIFRegTEX0 t;
            t.TBP0 = bp;
            t.TBW = 10;
            t.PSM = 0;
            targets.push_back(g_texture_cache->CreateTarget(t, {640, 512}, {640, 512}, 1.0f,
                                                            GSTextureCache::RenderTarget, true, 0, false, false,
                                                            false, GSVector4i(0, 0, 640, 512)));
        }
        GIFRegBITBLTBUF blit;
        blit.DBP = 0;
        blit.DBW = 10;
        blit.DPSM = 0;
        const GSVector4i rect(0, 0, 640, 448);
        const size_t bytes = 640 * 448 * 4;
        std::vector<u8> src(bytes, 0x5A), dst(bytes);
        double inval = 0, copy = 0;
        for (auto _ : state) {
            for (GSTextureCache::Target* t : targets)
                if (t)
                    t->dirty.clear();
            inval += Seconds([&] { r->InvalidateVideoMem(blit, rect); });
            copy += Seconds([&] { std::memcpy(dst.data(), src.data(), bytes); });
            benchmark::DoNotOptimize(dst.data());
        }
        state.counters["InvalidateOverMemcpy"] = inval / copy;
        r.reset();
        GSTextureReplacements::Shutdown();
    }
    g_gs_device.reset();
}
BENCHMARK(BM_ZvHWInvalidateUploadVsMemcpy)->Unit(benchmark::kMicrosecond);

// One GIF tag of A+D writes, from any list of (register, value) pairs.
template <class Writes>
std::vector<u64> AdPacketOf(const Writes& writes) {
    std::vector<u64> p;
    p.push_back(static_cast<u64>(writes.size()) | (u64{1} << 15) | (u64{1} << 60));
    p.push_back(0xE);
    for (const auto& [reg, value] : writes) {
        p.push_back(value);
        p.push_back(reg);
    }
    return p;
}
std::vector<u64> AdPacket(std::initializer_list<std::pair<u8, u64>> writes) { return AdPacketOf(writes); }

// A 16-bit frame over 32-bit pixels and 80 sprites, each moving eight 16-bit columns by eight.
std::vector<std::vector<u64>> ShufflePackets() {
    constexpr u8 kPRIM = 0x00, kRGBAQ = 0x01, kUV = 0x03, kXYZ2 = 0x05, kTEX0 = 0x06, kCLAMP = 0x08, kXYOFFSET = 0x18;
    constexpr u8 kSCISSOR = 0x40, kTEST = 0x47, kFRAME = 0x4C, kZBUF = 0x4E;
    std::vector<std::vector<u64>> out;
    out.push_back(AdPacket({{kFRAME, u64{10} << 16 | u64{2} << 24},
                            {kZBUF, 0x100 | (u64{1} << 32)},
                            {kTEST, 0},
                            {kXYOFFSET, 0},
                            {kSCISSOR, u64{639} << 16 | u64{447} << 48},
                            {kTEX0, 0x1000 | (u64{10} << 14) | (u64{2} << 20) | (u64{10} << 26) | (u64{9} << 30)},
                            {kCLAMP, 1 | (1 << 2)},
                            {kPRIM, 6 | (1 << 4) | (1 << 8)}}));
    for (u32 k = 0; k < 80; k++) {
        const u32 x0 = 8 * k, x1 = x0 + 8;
        const u32 u0 = (x0 + 8) % 640, u1 = u0 + 8;
        out.push_back(AdPacket({{kRGBAQ, 0x80808080},
                                {kUV, u64{u0 * 16}},
                                {kXYZ2, u64{x0 * 16}},
                                {kUV, u64{u1 * 16} | (u64{448 * 16} << 16)},
                                {kXYZ2, u64{x1 * 16} | (u64{448 * 16} << 16)}}));
    }
    return out;
}

void BM_ZvHWTextureShuffleVsCpuRaster(benchmark::State& state) {
    const std::vector<std::vector<u64>> packets = ShufflePackets();
    zvBenchReleaseMemory();
    g_gs_device = std::make_unique<devkit::RecordingDevice>();
    {
        double setup = 0, raster = 0;
        u32 converted = 0;
        for (auto _ : state) {
            auto r = std::make_unique<GSRendererHW>();
            for (const std::vector<u64>& p : packets)
                r->Transfer<3>(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() / 2));
            GIFRegTEX0 t;
            t.TBP0 = 0;
            t.TBW = 10;
            t.PSM = 0;
            GSTextureCache::Target rt(t, 0, GSVector2T<int>{640, 448}, 1.0f, nullptr, false);
            rt.valid = GSVector4i(0, 0, 640, 448);
            // What the flush does before the draw: the trace and the draw's register copies.
            setup += Seconds([&] {
                r->m_vertex_trace.Update(r->m_vertex_queue->data, r->m_index_queue->data,
                                         static_cast<int>(r->m_vertex_queue->count),
                                         static_cast<int>(r->m_index_queue->count), GS_SPRITE_CLASS);
                const GSDrawingContext& ctx = *r->m_current_context;
                r->m_draw_regs.TEX0 = ctx.TEX0;
                r->m_draw_regs.CLAMP = ctx.CLAMP;
                r->m_draw_regs.TEST = ctx.TEST;
                r->m_draw_regs.FRAME = ctx.FRAME;
                r->m_draw_regs.ZBUF = ctx.ZBUF;
                r->DetectTextureShuffle();
                r->EmulateTextureShuffleAndFbmask(&rt, nullptr);
            });
            converted += r->m_current_shuffle.type != 0 && r->m_index_queue->count == 2;
            r->m_index_queue->count = 0;
            r->m_vertex_queue->start = r->m_vertex_queue->count = r->m_vertex_queue->indexed = 0;

            const std::vector<u8> empty(4 * 1024 * 1024);
            const double cpu = ProgramSeconds(packets, empty, true);
            const double cpu_null = ProgramSeconds(packets, empty, false);
            raster += std::max(cpu - cpu_null, 1e-9);
            benchmark::ClobberMemory();
        }
        state.counters["ShuffleSetupOverRaster"] = setup / raster;
        state.counters["ConvertedRuns"] = static_cast<double>(converted);
        GSTextureReplacements::Shutdown();
    }
    g_gs_device.reset();
}
BENCHMARK(BM_ZvHWTextureShuffleVsCpuRaster)->Unit(benchmark::kMillisecond)->Iterations(5);
void BM_ZvHWClearMemoryPageRowsVsPerPixel(benchmark::State& state) {
    zvBenchReleaseMemory();
    g_gs_device = std::make_unique<devkit::RecordingDevice>();
    {
        auto r = std::make_unique<GSRendererHW>();
        const GSOffset off = GSLocalMemory::GetOffset(0, 10, 0);
        const GSVector4i rect(0, 0, 640, 448);
        r->m_draw_regs.FRAME.FBMSK = 0;
        double rows = 0, pixels = 0;
        u32 value = 0;
        for (auto _ : state) {
            value++;
            // A frame width narrower than the rectangle keeps the page-row fill out: the same
            // rectangle then goes pixel by pixel through the surface's own width.
            r->m_draw_regs.FRAME.FBW = 10;
            rows += Seconds([&] { r->ClearGSLocalMemory(off, rect, value); });
            r->m_draw_regs.FRAME.FBW = 9;
            pixels += Seconds([&] { r->ClearGSLocalMemory(off, rect, value); });
            benchmark::DoNotOptimize(r->m_local_mem.vm32[123]);
        }
        state.counters["PageRowsOverPerPixel"] = rows / std::max(pixels, 1e-12);
        r.reset();
        GSTextureReplacements::Shutdown();
    }
    g_gs_device.reset();
}
BENCHMARK(BM_ZvHWClearMemoryPageRowsVsPerPixel)->Unit(benchmark::kMicrosecond);

#ifdef ZORVEXGS_BENCH_RESOURCES
void BM_ZvHWZeroClearMemoryVsDevice(benchmark::State& state) {
    if (!zvBenchOpenLavapipe(state, "zorvexgs_bench_hw_clear"))
        return;
    {
        auto r = std::make_unique<GSRendererHW>();
        // A queued zero sprite over a 640x448 PSMCT32 frame, as the clear phase sees it.
        r->m_draw_regs.FRAME.FBP = 0;
        r->m_draw_regs.FRAME.FBW = 10;
        r->m_draw_regs.FRAME.PSM = 0;
        r->m_draw_regs.FRAME.FBMSK = 0;
        r->m_draw_rect = GSVector4i(0, 0, 640, 448);
        r->m_gap_state = GSState::CoversWithoutGaps;
        r->m_vertex_trace.m_primclass = GS_SPRITE_CLASS;
        r->m_index_queue->data[0] = 0;
        r->m_index_queue->data[1] = 1;
        std::memset(r->m_vertex_queue->data, 0, 2 * sizeof(GSVertex));
        const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(0, 10, 0, r->m_draw_rect);
        GSTexture* rt = g_gs_device->CreateRenderTarget(640, 448, GSTexture::Format::Color, false);
        std::unique_ptr<GSDownloadTexture> dl = g_gs_device->CreateDownloadTexture(640, 448, GSTexture::Format::Color);
        std::vector<u8> out(640 * 448 * 4);
        double mem = 0, dev = 0;
        for (auto _ : state) {
            mem += Seconds([&] { r->TryGSMemClear(false, false, true, end, true, false, false, 0); });
            r->m_transfer_list.clear();
            dev += Seconds([&] {
                g_gs_device->ClearRenderTarget(rt, 0);
                dl->CopyFromTexture(GSVector4i(0, 0, 640, 448), rt, GSVector4i(0, 0, 640, 448), 0, true);
                dl->ReadTexels(GSVector4i(0, 0, 640, 448), out.data(), 640 * 4);
            });
            benchmark::DoNotOptimize(out.data());
        }
        state.counters["MemoryOverDevice"] = mem / std::max(dev, 1e-12);
        dl.reset();
        g_gs_device->Recycle(rt);
        r.reset();
    }
    zvBenchCloseLavapipe();
}
BENCHMARK(BM_ZvHWZeroClearMemoryVsDevice)->Unit(benchmark::kMicrosecond)->Iterations(50);
// Overlapping blended sprites on lavapipe, whole draws from GIF packets to the device's finished
// work: a 256x256 PSMCT32 frame over four columns of alphas, then one draw of eight overlapping
// 128x128 sprites for each of the 81 equations (A, B, D in {Cs, Cd, 0}, C in {As, Ad, FIX}).
// - BM_ZvHWBlendLevelOneVsFive: the scene at blending level 1 against level 5, where the shader
//   blends and each overlapping sprite waits for a barrier (LevelOneSpeedup = level 5 time over
//   level 1 time, at least 1.5 wanted);
// - BM_ZvHWDateStencilOneVsFull: the sprites with DATE (DATM 0) at level 1, once with FBA set
//   (the one-shot stencil) and once without (the shader reads the target through barriers)
//   (StencilOneSpeedup = Full time over StencilOne time, at least 1.2 wanted).
// Each iteration times both forms in turn; pipelines are made before the first timed pass.
namespace hwscene {

constexpr u64 kPRIM = 0x00, kRGBAQ = 0x01, kXYZ2 = 0x05, kFRAME = 0x4C, kZBUF = 0x4E, kXYOFFSET = 0x18,
              kSCISSOR = 0x40, kTEST = 0x47, kALPHA = 0x42, kCOLCLAMP = 0x46, kFBA = 0x4A;
constexpr int kSize = 256;

// One A+D GIF packet of the given register writes.
std::vector<u64> AD(const std::vector<std::pair<u64, u64>>& regs) {
    std::vector<u64> p = {u64{regs.size()} | (u64{1} << 15) | (u64{1} << 60), 0xE};
    for (const auto& [addr, value] : regs) {
        p.push_back(value);
        p.push_back(addr);
    }
    return p;
}
u64 Xyz(int x, int y) { return u64(static_cast<u32>(x * 16)) | (u64(static_cast<u32>(y * 16)) << 16); }
u64 Rgbaq(u32 c) { return u64{c} | (u64{0x3F800000} << 32); }

// The frame and base columns, then one draw of eight overlapping sprites per ALPHA value, each
// draw flushed by the next ALPHA write.
std::vector<std::vector<u64>> Scene(const std::vector<u64>& alphas, u64 test, bool fba) {
    std::vector<std::vector<u64>> out;
    out.push_back(AD({{kFRAME, u64{0} | (u64{kSize / 64} << 16)},
                      {kZBUF, u64{0x100} | (u64{1} << 32)},
                      {kXYOFFSET, 0},
                      {kSCISSOR, u64{kSize - 1} << 16 | (u64{kSize - 1} << 48)},
                      {kTEST, u64{1} << 16 | (u64{1} << 17)},
                      {kALPHA, 0},
                      {kCOLCLAMP, 1},
                      {kFBA, 0},
                      {kPRIM, 6},
                      {kRGBAQ, Rgbaq(0x80203040)},
                      {kXYZ2, Xyz(0, 0)},
                      {kXYZ2, Xyz(kSize, kSize)}}));
    constexpr u32 kBase[] = {0x00FF2040, 0x80204080, 0x40C08010, 0xFF1060F0};
    for (int i = 0; i < 4; i++)
        out.push_back(AD({{kRGBAQ, Rgbaq(kBase[i])},
                          {kXYZ2, Xyz(i * kSize / 4, 0)},
                          {kXYZ2, Xyz((i + 1) * kSize / 4, kSize)}}));
    out.push_back(AD({{kTEST, test}, {kFBA, fba ? 1u : 0u}, {kPRIM, 6 | (1u << 6)}}));
    constexpr u32 kSprite[] = {0x10E0A030, 0x60306090, 0x80F0F0F0, 0xC0104020};
    for (const u64 alpha : alphas) {
        std::vector<std::pair<u64, u64>> regs = {{kALPHA, alpha}};
        for (int i = 0; i < 8; i++) {
            regs.push_back({kRGBAQ, Rgbaq(kSprite[i % 4])});
            regs.push_back({kXYZ2, Xyz(16 + i * 12, 16 + i * 12)});
            regs.push_back({kXYZ2, Xyz(144 + i * 12, 144 + i * 12)});
        }
        out.push_back(AD(regs));
    }
    return out;
}

std::vector<u64> EveryEquation() {
    std::vector<u64> alphas;
    for (u64 a = 0; a < 3; a++)
        for (u64 b = 0; b < 3; b++)
            for (u64 c = 0; c < 3; c++)
                for (u64 d = 0; d < 3; d++)
                    alphas.push_back(a | (b << 2) | (c << 4) | (d << 6) | (u64{0x50} << 32));
    return alphas;
}

// A renderer on lavapipe for the scene benchmarks; Run draws a scene to the device's idle.
class Rig {
public:
    explicit Rig(bool framebuffer_fetch) {
        ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
        const std::filesystem::path cache = std::filesystem::temp_directory_path() / "zorvexgs_bench_hw_scene";
        std::filesystem::create_directories(cache);
        zorvexgs::SetRenderWindow(WindowInfo());
        zorvexgs::SetFolders(ZORVEXGS_BENCH_RESOURCES, cache.string());
        zvBenchReleaseMemory();
        saved_fetch_ = g_vk_device_options.disable_framebuffer_fetch;
        g_vk_device_options.disable_framebuffer_fetch = !framebuffer_fetch;
        saved_config_ = GSConfig;
        // The device's caches find it through g_gs_device while it is being created.
        g_gs_device = std::make_unique<GSDeviceVK>();
        if (!g_gs_device->Create(GSVSyncMode::Disabled, false)) {
            g_gs_device.reset();
            return;
        }
        vk_ = static_cast<GSDeviceVK*>(g_gs_device.get());
        r_ = std::make_unique<GSRendererHW>();
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
        r_->UpdateRenderFixes();
    }
    ~Rig() {
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (g_gs_device) {
            g_gs_device->Destroy();
            g_gs_device.reset();
        }
        g_vk_device_options.disable_framebuffer_fetch = saved_fetch_;
        GSConfig = saved_config_;
    }
    bool Ok() const { return vk_ != nullptr; }
    double Run(const std::vector<std::vector<u64>>& scene) {
        return Seconds([&] {
            g_texture_cache->RemoveAll(true, true, true);
            Feed(*r_, scene);
            r_->Flush(GSState::CONTEXTCHANGE);
            vk_->ExecuteCommandBuffer(true);
        });
    }
    GSRendererHW& Renderer() { return *r_; }

private:
    GSDeviceVK* vk_ = nullptr;
    std::unique_ptr<GSRendererHW> r_;
    alignas(16) GSPrivRegSet priv_{};
    bool saved_fetch_ = false;
    GSOptions saved_config_;
};

}  // namespace hwscene

void BM_ZvHWBlendLevelOneVsFive(benchmark::State& state) {
    hwscene::Rig rig(true);
    if (!rig.Ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    const auto scene = hwscene::Scene(hwscene::EveryEquation(), u64{1} << 16 | (u64{1} << 17), false);
    for (const u8 level : {u8{1}, u8{5}}) {
        GSConfig.BlendingLevel = level;
        rig.Run(scene);
    }
    double one = 0, five = 0;
    for (auto _ : state) {
        GSConfig.BlendingLevel = 1;
        one += rig.Run(scene);
        GSConfig.BlendingLevel = 5;
        five += rig.Run(scene);
    }
    state.counters["LevelOneSpeedup"] = five / std::max(one, 1e-12);
    state.counters["LevelOneMs"] = 1e3 * one / static_cast<double>(state.iterations());
    state.counters["LevelFiveMs"] = 1e3 * five / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ZvHWBlendLevelOneVsFive)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZvHWDateStencilOneVsFull(benchmark::State& state) {
    // Without target fetch the method follows FBA: set, the stencil is set once per pixel; clear,
    // the shader reads the target's alpha between the overlapping sprites.
    hwscene::Rig rig(false);
    if (!rig.Ok()) {
        state.SkipWithError("no Vulkan device");
        return;
    }
    GSConfig.BlendingLevel = 1;
    const u64 date = u64{1} << 16 | (u64{1} << 17) | (u64{1} << 14);
    // (Cs - Cd) * As + Cd, FIX unused but different in each draw, so that each is a draw of its own.
    std::vector<u64> alphas;
    for (u64 i = 0; i < 81; i++)
        alphas.push_back(u64{0x44} | (i << 32));
    const auto stencil_one = hwscene::Scene(alphas, date, true);
    const auto full = hwscene::Scene(alphas, date, false);
    using DA = GSHWDrawConfig::DestinationAlphaMode;
    rig.Run(stencil_one);
    const DA one_method = rig.Renderer().m_draw_config.destination_alpha;
    rig.Run(full);
    const DA full_method = rig.Renderer().m_draw_config.destination_alpha;
    if (one_method != DA::StencilOne || full_method != DA::Full) {
        const std::string why = "the scenes take methods " + std::to_string(static_cast<int>(one_method)) + " and " +
                                std::to_string(static_cast<int>(full_method)) + ", not StencilOne and Full";
        state.SkipWithError(why.c_str());
        return;
    }
    double one = 0, barrier = 0;
    for (auto _ : state) {
        one += rig.Run(stencil_one);
        barrier += rig.Run(full);
    }
    state.counters["StencilOneSpeedup"] = barrier / std::max(one, 1e-12);
    state.counters["StencilOneMs"] = 1e3 * one / static_cast<double>(state.iterations());
    state.counters["FullMs"] = 1e3 * barrier / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ZvHWDateStencilOneVsFull)->Unit(benchmark::kMillisecond)->Iterations(5);
#endif

}  // namespace

// On lavapipe, through the whole draw path and until the device is idle:
// - a 640x448 texture shuffle sent as 80 sprites of 8x448 over a 32-bit target, which the renderer
//   converts into one 32-bit rectangle, against the same pixel moves sent as one 32-bit copy sprite
//   (ShuffleOverCopy, at most 1.5 wanted);
// - a channel shuffle over a 640x448 32-bit buffer, sent page by page as the GS idiom has it, against
//   the program's CPU rasterizer drawing the same packets (RasterOverChannelShuffle, at least 1.0
//   wanted).
#ifdef ZORVEXGS_BENCH_RESOURCES
namespace {

constexpr u8 kPRIM = 0x00, kRGBAQ = 0x01, kUV = 0x03, kXYZ2 = 0x05, kTEX0 = 0x06, kCLAMP = 0x08, kXYOFFSET = 0x18;
constexpr u8 kSCISSOR = 0x40, kTEST = 0x47, kFRAME = 0x4C, kZBUF = 0x4E, kBITBLTBUF = 0x50, kTRXPOS = 0x51;
constexpr u8 kTRXREG = 0x52, kTRXDIR = 0x53;
constexpr u64 kAlways = (u64{1} << 16) | (u64{1} << 17);

u64 BenchFrame(u32 fbp, u32 fbw, u32 psm) { return u64{fbp} | (u64{fbw} << 16) | (u64{psm} << 24); }
u64 BenchTex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th, u32 cbp = 0) {
    // Decal with the texture's alpha; a palette is loaded with the first draw that names one.
    return u64{tbp} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{1} << 34) |
           (u64{1} << 35) | (u64{cbp} << 37) | (cbp ? u64{1} << 61 : 0);
}
std::vector<u64> BenchSprite(u32 x0, u32 y0, u32 x1, u32 y1, u32 u0, u32 v0, u32 u1, u32 v1) {
    return AdPacket({{kRGBAQ, 0x80808080},
                     {kUV, u64{u0 * 16} | (u64{v0 * 16} << 16)},
                     {kXYZ2, u64{x0 * 16} | (u64{y0 * 16} << 16)},
                     {kUV, u64{u1 * 16} | (u64{v1 * 16} << 16)},
                     {kXYZ2, u64{x1 * 16} | (u64{y1 * 16} << 16)}});
}
// A flat 32-bit sprite over (0, 0, w, h) of a buffer, which makes it a target.
std::vector<u64> BenchFill(u32 fbp, u32 fbw, u32 w, u32 h, u32 rgba) {
    return AdPacket({{kFRAME, BenchFrame(fbp, fbw, 0)},
                     {kZBUF, 0x100 | (u64{1} << 32)},
                     {kTEST, kAlways},
                     {kXYOFFSET, 0},
                     {kSCISSOR, u64{2047} << 16 | u64{2047} << 48},
                     {kPRIM, 6},
                     {kRGBAQ, rgba},
                     {kXYZ2, 0},
                     {kXYZ2, u64{w * 16} | (u64{h * 16} << 16)}});
}

// The packets through the renderer, then until the device has drawn them.
void DrawOnDevice(GSRendererHW& r, const std::vector<std::vector<u64>>& packets) {
    for (const std::vector<u64>& p : packets)
        r.Transfer<3>(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() / 2));
    r.Flush(GSState::CONTEXTCHANGE);
    static_cast<GSDeviceVK*>(g_gs_device.get())->ExecuteCommandBuffer(true);
}

void BM_ZvHWConvertedShuffleVsCopyDraw(benchmark::State& state) {
    if (!zvBenchOpenLavapipe(state, "zorvexgs_bench_hw_shuffle"))
        return;
    {
        auto r = std::make_unique<GSRendererHW>();
        // The frame's 640x448 16-bit view is the 640x224 32-bit target at page 0; the copy reads a
        // second one at block 0x1000 into a third at block 0x2000. Copied into the shuffle's own
        // target, the copy would leave that target's alpha scaled for blending (its alpha stays at
        // or below 128 over all it holds) and every timed shuffle would first convert it back: a
        // cost of the two forms taking turns on one target, which no game's shuffle pays.
        DrawOnDevice(*r, {BenchFill(0, 10, 640, 224, 0x80402010), BenchFill(0x1000 / 32, 10, 640, 224, 0x40102080),
                          BenchFill(0x2000 / 32, 10, 640, 224, 0x20408010)});
        std::vector<std::vector<u64>> shuffle;
        shuffle.push_back(AdPacket({{kFRAME, BenchFrame(0, 10, 2)},
                                    {kTEX0, BenchTex0(0, 10, 2, 10, 9)},
                                    {kCLAMP, 1 | (1 << 2)},
                                    {kPRIM, 6 | (1 << 4) | (1 << 8)}}));
        for (u32 k = 0; k < 80; k++) {
            const u32 x0 = 8 * k, u0 = (x0 + 8) % 640;
            shuffle.push_back(BenchSprite(x0, 0, x0 + 8, 448, u0, 0, u0 + 8, 448));
        }
        std::vector<std::vector<u64>> copy;
        copy.push_back(AdPacket({{kFRAME, BenchFrame(0x2000 / 32, 10, 0)},
                                 {kTEX0, BenchTex0(0x1000, 10, 0, 10, 8)},
                                 {kCLAMP, 1 | (1 << 2)},
                                 {kPRIM, 6 | (1 << 4) | (1 << 8)}}));
        copy.push_back(BenchSprite(0, 0, 640, 224, 0, 0, 640, 224));
        // Twice each before timing, so that targets and pipelines settle: the first shuffle over the
        // filled frame samples a source texture of its own, and only the next one reads the target
        // in place with the pipeline the timed draws use. Built in the first timed iteration instead
        // (milliseconds on lavapipe), that pipeline was about a third of the shuffle's figure.
        for (int warm = 0; warm < 2; warm++) {
            DrawOnDevice(*r, shuffle);
            DrawOnDevice(*r, copy);
        }
        double shuffled = 0, copied = 0;
        u32 converted = 0;
        for (auto _ : state) {
            shuffled += Seconds([&] { DrawOnDevice(*r, shuffle); });
            converted += r->m_current_shuffle.type != 0 && r->m_draw_config.ps.shuffle;
            copied += Seconds([&] { DrawOnDevice(*r, copy); });
        }
        state.counters["ShuffleOverCopy"] = shuffled / std::max(copied, 1e-12);
        state.counters["ConvertedRuns"] = static_cast<double>(converted);
        r.reset();
    }
    zvBenchCloseLavapipe();
}
BENCHMARK(BM_ZvHWConvertedShuffleVsCopyDraw)->Unit(benchmark::kMillisecond)->Iterations(20);

// A PSMT8 view of a 640x448 32-bit buffer, one draw per page: eight sprites of 8x32, each reading
// the blue bytes of its columns into the frame through the palette.
std::vector<std::vector<u64>> ChannelShufflePackets(u32 frame_bp, u32 src_bp, u32 clut_bp) {
    std::vector<std::vector<u64>> out;
    for (u32 page = 0; page < 10 * 14; page++) {
        out.push_back(AdPacket({{kFRAME, BenchFrame(frame_bp / 32 + page, 10, 0)},
                                {kTEX0, BenchTex0(src_bp + page * 32, 20, 0x13, 7, 6, page == 0 ? clut_bp : 0)},
                                {kCLAMP, 1 | (1 << 2)},
                                {kPRIM, 6 | (1 << 4) | (1 << 8)}}));
        for (u32 k = 0; k < 8; k++)
            out.push_back(BenchSprite(8 * k, 0, 8 * k + 8, 32, 16 * k + 8, 0, 16 * k + 16, 64));
    }
    return out;
}

void BM_ZvHWChannelShuffleVsCpuRaster(benchmark::State& state) {
    if (!zvBenchOpenLavapipe(state, "zorvexgs_bench_hw_channel"))
        return;
    // 0: each page is drawn over the whole buffer; 1: over its page.
    const auto saved_inside_rt = GSConfig.TextureInsideRt;
    GSConfig.TextureInsideRt = static_cast<u8>(state.range(0));
    {
        constexpr u32 kFrameBp = 0, kSrcBp = 0x1200, kClutBp = 0x3000;
        std::vector<u64> palette = AdPacket({{kBITBLTBUF, (u64{kClutBp} << 32) | (u64{1} << 48)},
                                             {kTRXPOS, 0},
                                             {kTRXREG, 16 | (u64{16} << 32)},
                                             {kTRXDIR, 0}});
        palette.push_back(64 | (u64{2} << 58) | (u64{1} << 15));  // IMAGE, 64 qwords
        palette.push_back(0);
        for (u32 i = 0; i < 128; i++)
            palette.push_back((u64{0x80000000u | (2 * i * 0x010101u)}) | (u64{0x80000000u | ((2 * i + 1) * 0x010101u)} << 32));
        const std::vector<std::vector<u64>> prepare = {palette, BenchFill(kFrameBp / 32, 10, 640, 448, 0x80402010),
                                                       BenchFill(kSrcBp / 32, 10, 640, 448, 0x40A02080)};
        const std::vector<std::vector<u64>> packets = ChannelShufflePackets(kFrameBp, kSrcBp, kClutBp);
        auto r = std::make_unique<GSRendererHW>();
        DrawOnDevice(*r, prepare);
        // The first page alone: the fetch the renderer chose for it (3, blue) shows it recognised.
        DrawOnDevice(*r, std::vector<std::vector<u64>>(packets.begin(), packets.begin() + 9));
        const u32 first_fetch = r->m_draw_config.ps.channel;
        DrawOnDevice(*r, packets);
        std::vector<u8> vram(4 * 1024 * 1024);
        GSRegisters regs;
        regs.reset();
        auto program = std::make_unique<GS>();
        program->init(vram.data(), static_cast<u32>(vram.size()), &regs);
        auto backend = std::make_unique<GSCpuBackend>();
        GSRasterBackend* b = backend.get();
        program->setRasterBackend(std::move(backend));
        auto cpu_draw = [&](const std::vector<std::vector<u64>>& ps) {
            for (const std::vector<u64>& p : ps)
                program->processGIFPacket(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() * 8), 3);
            b->Flush();
        };
        cpu_draw(prepare);
        double hw = 0, cpu = 0;
        // The device draws and render passes of one pass: 1 and 1 when the pages after the first
        // are absorbed into its whole-buffer draw, one draw per page otherwise.
        const double draws0 = g_perfmon.GetCounter(GSPerfMon::DrawCalls);
        const double passes0 = g_perfmon.GetCounter(GSPerfMon::RenderPasses);
        for (auto _ : state) {
            hw += Seconds([&] { DrawOnDevice(*r, packets); });
            cpu += Seconds([&] { cpu_draw(packets); });
        }
        const double n = static_cast<double>(state.iterations());
        state.counters["RasterOverChannelShuffle"] = cpu / std::max(hw, 1e-12);
        state.counters["FirstPageFetch"] = static_cast<double>(first_fetch);
        state.counters["DeviceDraws"] = (g_perfmon.GetCounter(GSPerfMon::DrawCalls) - draws0) / n;
        state.counters["RenderPasses"] = (g_perfmon.GetCounter(GSPerfMon::RenderPasses) - passes0) / n;
        state.counters["HwMs"] = 1e3 * hw / n;
        state.counters["CpuMs"] = 1e3 * cpu / n;
        program.reset();
        r.reset();
    }
    GSConfig.TextureInsideRt = saved_inside_rt;
    zvBenchCloseLavapipe();
}
BENCHMARK(BM_ZvHWChannelShuffleVsCpuRaster)->ArgName("texture_inside_rt")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
#endif

// A draw-heavy frame as a game builds one: 2,000 draws per vsync, sprites and triangle strips of 4 to
// 64 pixels taking turns (each a draw of its own), TEX0 changing every 4 draws among 32 textures (24
// PSMCT32, 8 PSMT8 with their palettes), blending and the alpha test changing every 8, two render
// targets taking turns every 250 draws and a palette upload every 100 draws. The same packets go
// - through the library on the recording device (no device work): the renderer's own time from the
//   draw entry to the device hand-off (HwOwnUsPerDraw), the texture-cache lookups' share of it
//   (LookupUsPerDraw) and the library's Vsync (VsyncUs), median of the repetitions;
// - through the library on lavapipe, packets and Vsync until the device is idle (LavapipeUsPerDraw);
// - through the program's CPU rasterizer, its front end's own share taken off (CpuUsPerDraw), which
//   the renderer's own time is held against (HwOwnOverCpu: about 0.03 here, at most 0.1 wanted);
// - through the software renderer with 2 workers against the program's whole GS with its CPU
//   rasterizer (SwOverCpu, the CPU rasterizer's time over the software renderer's; at least 1.5
//   wanted).
#if defined(ZORVEXGS_BENCH_RESOURCES)
namespace {

namespace heavy {

constexpr u8 kTEX1 = 0x14, kALPHA = 0x42;
constexpr u32 kTargetA = 0, kTargetB = 140;  // frame pages: two 640x448 PSMCT32 buffers
constexpr u32 kTexBase = 0x2800, kPaletteBase = 0x3000;
constexpr u32 kDraws = 2000;

// A small deterministic generator, so every run and every side sees the same frame.
struct Lcg {
    u32 s = 0x2468ACE1u;
    u32 Next() {
        s = s * 1664525u + 1013904223u;
        return s >> 8;
    }
    u32 In(u32 lo, u32 hi) { return lo + Next() % (hi - lo + 1); }
};

u32 TextureBlock(u32 t) { return t < 24 ? kTexBase + t * 64 : kTexBase + 24 * 64 + (t - 24) * 32; }
u32 PaletteBlock(u32 p) { return kPaletteBase + p * 4; }

// An IMAGE upload of `words` (32-bit) into a w x h rectangle at (bp, bw, psm).
std::vector<u64> Upload(u32 bp, u32 bw, u32 psm, u32 w, u32 h, const std::vector<u32>& words) {
    std::vector<u64> p = AdPacket({{kBITBLTBUF, (u64{bp} << 32) | (u64{bw} << 48) | (u64{psm} << 56)},
                                   {kTRXPOS, 0},
                                   {kTRXREG, u64{w} | (u64{h} << 32)},
                                   {kTRXDIR, 0}});
    const u32 qwords = static_cast<u32>((words.size() + 3) / 4);
    p.push_back(qwords | (u64{1} << 15) | (u64{2} << 58));
    p.push_back(0);
    for (u32 q = 0; q < qwords; q++)
        for (u32 half = 0; half < 2; half++) {
            const size_t i = q * 4 + half * 2;
            const u64 lo = i < words.size() ? words[i] : 0, hi = i + 1 < words.size() ? words[i + 1] : 0;
            p.push_back(lo | (hi << 32));
        }
    return p;
}

std::vector<u64> Palette(u32 p, u32 shade) {
    std::vector<u32> entries(256);
    for (u32 i = 0; i < 256; i++)
        entries[i] = 0x80000000u | (((i + shade) & 0xFF) * 0x010203u & 0xFFFFFFu);
    return Upload(PaletteBlock(p), 1, 0, 16, 16, entries);
}

// The textures and palettes, uploaded before the frame.
std::vector<std::vector<u64>> Prepare() {
    std::vector<std::vector<u64>> out;
    Lcg rng;
    for (u32 t = 0; t < 24; t++) {
        std::vector<u32> texels(64 * 64);
        for (u32& v : texels)
            v = 0x80000000u | (rng.Next() & 0xFFFFFF) | (rng.In(0, 1) << 30);
        out.push_back(Upload(TextureBlock(t), 1, 0, 64, 64, texels));
    }
    for (u32 t = 24; t < 32; t++) {
        std::vector<u32> bytes(64 * 64 / 4);
        for (u32& v : bytes)
            v = rng.Next() * 0x01010101u;
        out.push_back(Upload(TextureBlock(t), 2, 0x13, 64, 64, bytes));
    }
    for (u32 p = 0; p < 8; p++)
        out.push_back(Palette(p, p * 17));
    return out;
}

// Where the frame's two targets lie: buffer B `b_rows` high and `b_fbw` pages wide, and whether the
// 8-bit textures are B's own pixels (a 32-bit target read as PSMT8 outside a channel shuffle).
struct Layout {
    u32 a, b;
    u32 b_rows;
    bool t8_of_b;
    u32 b_fbw = 10;
    // B's format, and the depth buffer A's draws write (its base page; 0 for none) and its format.
    u32 b_psm = 0;
    u32 a_z16 = 0;
    u32 a_zpsm = 0x02;
};
constexpr Layout kApart{kTargetA, kTargetB, 448, false};
// B is A's lower half: the two share its pages, drawn in turn.
constexpr Layout kSharedPages{kTargetA, 70, 224, false};
constexpr Layout kT8OfTarget{kTargetA, kTargetB, 448, true};
// B is A's lower half laid out 5 pages wide: the same memory drawn at two widths in turn.
constexpr Layout kTwoWidths{kTargetA, 70, 448, false, 5};
// A's draws write a PSMZ16 depth buffer at page 140, and B is a PSMCT16 buffer laid over its pages
// at page 175 (in its fourth page row), drawn in turn; its control has B at page 230, apart.
constexpr Layout kDepth16UnderB{kTargetA, 175, 224, false, 10, 0x02, 140};
constexpr Layout kDepth16ApartFromB{kTargetA, 230, 224, false, 10, 0x02, 140};
// The same in 32 bits: a PSMZ32 depth buffer under a PSMCT32 buffer B, and B apart.
constexpr Layout kDepth32UnderB{kTargetA, 175, 224, false, 10, 0x00, 140, 0x00};
constexpr Layout kDepth32ApartFromB{kTargetA, 230, 224, false, 10, 0x00, 140, 0x00};

// One GIF packet per draw, as a game's display list has them: the state writes that changed, then
// the primitive's vertices.
std::vector<std::vector<u64>> Frame(const Layout& l = kApart) {
    std::vector<std::vector<u64>> out;
    out.push_back(AdPacket({{kZBUF, 0x100 | (u64{1} << 32)},
                            {kXYOFFSET, 0},
                            {kSCISSOR, u64{639} << 16 | u64{447} << 48},
                            {kTEX1, 0},
                            {kCLAMP, 0}}));
    static constexpr u64 kAlphas[4] = {0x44, 0x48, 0x64 | (u64{0x40} << 32), 0x44};
    static constexpr u64 kTests[2] = {kAlways, kAlways | 1 | (6 << 1) | (0x20 << 4)};
    Lcg rng;
    u32 palette_uploads = 0;
    for (u32 i = 0; i < kDraws; i++) {
        std::vector<std::pair<u8, u64>> writes;
        if (i % 100 == 99) {
            out.push_back(Palette(palette_uploads % 8, 31 * (palette_uploads + 1)));
            palette_uploads++;
        }
        const bool in_b = (i / 250) % 2 != 0;
        const u32 rows = in_b ? l.b_rows : 448;
        const u32 columns = in_b ? 64 * l.b_fbw : 640;
        if (i % 250 == 0) {
            writes.push_back({kFRAME, BenchFrame(in_b ? l.b : l.a, in_b ? l.b_fbw : 10, in_b ? l.b_psm : 0)});
            if (l.a_z16)
                writes.push_back({kZBUF, in_b ? 0x100 | (u64{1} << 32) : l.a_z16 | (u64{l.a_zpsm} << 24)});
            writes.push_back({kSCISSOR, u64{columns - 1} << 16 | u64{rows - 1} << 48});
        }
        if (i % 8 == 0) {
            writes.push_back({kALPHA, kAlphas[(i / 8) % 4]});
            writes.push_back({kTEST, kTests[(i / 8) % 2]});
        }
        if (i % 4 == 0) {
            const u32 t = (i / 4) % 32;
            if (t < 24)
                writes.push_back({kTEX0, BenchTex0(TextureBlock(t), 1, 0, 6, 6) & ~(u64{3} << 35)});
            else if (l.t8_of_b)
                writes.push_back({kTEX0, BenchTex0(l.b * 32, 10, 0x13, 6, 6, PaletteBlock(t - 24)) & ~(u64{3} << 35)});
            else
                writes.push_back({kTEX0, BenchTex0(TextureBlock(t), 2, 0x13, 6, 6, PaletteBlock(t - 24)) & ~(u64{3} << 35)});
        }
        const bool sprite = i % 2 == 0;
        const bool blend = (i / 8) % 4 != 3;
        writes.push_back({kPRIM, (sprite ? 6u : 4u) | (1u << 4) | (blend ? 1u << 6 : 0u) | (1u << 8)});
        const u32 w = rng.In(4, 64), h = rng.In(4, 64);
        const u32 x = rng.In(0, columns - 1 - w), y = rng.In(0, rows - 1 - h);
        const u32 u = rng.In(0, 63 - std::min(w, 63u)), v = rng.In(0, 63 - std::min(h, 63u));
        writes.push_back({kRGBAQ, 0x40808080u | (rng.Next() & 0x3F3F3F)});
        auto vertex = [&](u32 vx, u32 vy, u32 tu, u32 tv) {
            writes.push_back({kUV, u64{tu * 16} | (u64{tv * 16} << 16)});
            writes.push_back({kXYZ2, u64{vx * 16} | (u64{vy * 16} << 16)});
        };
        const u32 tu1 = std::min(u + w, 64u), tv1 = std::min(v + h, 64u);
        if (sprite) {
            vertex(x, y, u, v);
            vertex(x + w, y + h, tu1, tv1);
        } else {
            vertex(x, y, u, v);
            vertex(x + w, y, tu1, v);
            vertex(x, y + h, u, tv1);
            vertex(x + w, y + h, tu1, tv1);
        }
        out.push_back(AdPacketOf(writes));
    }
    return out;
}

// The display of target A, as the game's vsync hands it over.
ZorvexGsPrivRegs Display() {
    ZorvexGsPrivRegs r{};
    r.PMODE = 1 | (1 << 5) | (0xFF << 8);
    r.SMODE2 = 1;
    r.DISPFB1 = u64{10} << 9;
    r.DISPLAY1 = 652 | (u64{50} << 12) | (u64{3} << 23) | (u64{2559} << 32) | (u64{447} << 44);
    return r;
}

void Send(const ZorvexGsApi& api, const std::vector<std::vector<u64>>& packets) {
    for (const std::vector<u64>& p : packets)
        api.Gif(reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size() / 2));
}

}  // namespace heavy

void BM_ZvHWDrawHeavyFrame(benchmark::State& state) {
    const std::vector<std::vector<u64>> prepare = heavy::Prepare(), frame = heavy::Frame();
    const ZorvexGsPrivRegs display = heavy::Display();
    double own = 0, lookups = 0, vsync = 0;
    u64 draws = 0, device_draws = 0;
    {
        ZvOpenLibrary library(ZvMakeRecordingDevice, "zorvexgs_bench_heavy");
        if (!library.api()) {
            state.SkipWithError("the library did not open on the recording device");
            return;
        }
        const ZorvexGsApi& api = *library.api();
        auto* device = static_cast<devkit::RecordingDevice*>(g_gs_device.get());
        heavy::Send(api, prepare);
        heavy::Send(api, frame);  // settles the targets and sources the timed frames find
        api.Vsync(&display);
        GSRendererHW::s_time_draws = true;
        for (auto _ : state) {
            device->calls.clear();
            const u64 n0 = GSState::s_n, draw0 = GSRendererHW::s_draw_ns, lookup0 = GSRendererHW::s_lookup_ns;
            heavy::Send(api, frame);
            vsync += Seconds([&] { api.Vsync(&display); });
            draws += GSState::s_n - n0;
            for (const devkit::Call& c : device->calls)
                device_draws += c.name == "RenderHW";
            own += static_cast<double>(GSRendererHW::s_draw_ns - draw0) * 1e-9;
            lookups += static_cast<double>(GSRendererHW::s_lookup_ns - lookup0) * 1e-9;
        }
        GSRendererHW::s_time_draws = false;
        device->calls.clear();
    }
    const double n = static_cast<double>(state.iterations());
    const double per_draw = draws ? 1e6 / static_cast<double>(draws) : 0.0;
    state.counters["HwOwnUsPerDraw"] = own * per_draw;
    state.counters["LookupUsPerDraw"] = lookups * per_draw;
    state.counters["VsyncUs"] = vsync * 1e6 / n;
    state.counters["DrawsPerVsync"] = static_cast<double>(draws) / n;
    state.counters["DeviceDrawsPerVsync"] = static_cast<double>(device_draws) / n;
    const double frame_draws = std::max(static_cast<double>(draws) / n, 1.0);

    constexpr int kFrames = 3;
    {
        ZvOpenLibrary library(nullptr, "zorvexgs_bench_heavy");
        if (library.api()) {
            const ZorvexGsApi& api = *library.api();
            heavy::Send(api, prepare);
            heavy::Send(api, frame);
            api.Vsync(&display);
            double t = 0;
            for (int k = 0; k < kFrames; k++)
                t += Seconds([&] {
                    heavy::Send(api, frame);
                    api.Vsync(&display);
                    static_cast<GSDeviceVK*>(g_gs_device.get())->ExecuteCommandBuffer(true);
                });
            state.counters["LavapipeUsPerDraw"] = t * 1e6 / (kFrames * frame_draws);
        }
    }

    double cpu = 0, cpu_whole = 0;
    for (int k = 0; k < kFrames; k++) {
        const double whole = ProgramSeconds(frame, std::vector<u8>(4 * 1024 * 1024), true, prepare);
        cpu_whole += whole;
        cpu += std::max(whole - ProgramSeconds(frame, std::vector<u8>(4 * 1024 * 1024), false, prepare), 1e-9);
    }
    state.counters["CpuUsPerDraw"] = cpu * 1e6 / (kFrames * frame_draws);
    state.counters["HwOwnOverCpu"] = own * per_draw / std::max(cpu * 1e6 / (kFrames * frame_draws), 1e-12);

    zvBenchReleaseMemory();
    GSVertexSW::InitStatic();
    {
        std::unique_ptr<isa_native::GSRendererSW> sw(static_cast<isa_native::GSRendererSW*>(
            isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, 2).release()));
        if (sw) {
            auto feed = [&](const std::vector<std::vector<u64>>& packets) {
                for (const std::vector<u64>& p : packets)
                    sw->Transfer<3>(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() / 2));
                sw->Flush(GSFlushReason::VSYNC);
                sw->Sync(0);
            };
            feed(prepare);
            feed(frame);  // generates the frame's drawing functions once
            double t = 0;
            for (int k = 0; k < kFrames; k++)
                t += Seconds([&] { feed(frame); });
            state.counters["SwOverCpu"] = cpu_whole / std::max(t, 1e-12);
        }
    }
}
BENCHMARK(BM_ZvHWDrawHeavyFrame)->Unit(benchmark::kMillisecond)->Iterations(5)->Repetitions(3);

namespace heavy {
// The renderer's own time per draw (HwOwnUsPerDraw, on the recording device) of `frames` heavy frames
// laid out as `l`, after one frame that settles the targets and sources; the library opened afresh.
double HeavyOwnUsPerDraw(const Layout& l, int frames) {
    const std::vector<std::vector<u64>> prepare = heavy::Prepare(), frame = heavy::Frame(l);
    const ZorvexGsPrivRegs display = heavy::Display();
    ZvOpenLibrary library(ZvMakeRecordingDevice, "zorvexgs_bench_heavy");
    if (!library.api())
        return 0;
    const ZorvexGsApi& api = *library.api();
    auto* device = static_cast<devkit::RecordingDevice*>(g_gs_device.get());
    heavy::Send(api, prepare);
    heavy::Send(api, frame);
    api.Vsync(&display);
    GSRendererHW::s_time_draws = true;
    const u64 n0 = GSState::s_n, draw0 = GSRendererHW::s_draw_ns;
    for (int k = 0; k < frames; k++) {
        device->calls.clear();
        heavy::Send(api, frame);
        api.Vsync(&display);
    }
    GSRendererHW::s_time_draws = false;
    device->calls.clear();
    const u64 draws = GSState::s_n - n0;
    return draws ? static_cast<double>(GSRendererHW::s_draw_ns - draw0) * 1e-3 / static_cast<double>(draws) : 0.0;
}

}  // namespace heavy

// The heavy frame with its two targets sharing pages (B in A's lower half, drawn in turn; arg 1), with
// its 8-bit textures read from a drawn 32-bit target outside a channel shuffle (arg 2), with B
// over A's pages at another width (arg 3), with A writing a PSMZ16 depth buffer that B, a PSMCT16
// buffer, lies over (arg 4) and the same in 32 bits (arg 5), each against the frame whose targets
// share no page (for args 4 and 5, B apart from the depth buffer), timed in turns in the same
// iterations:
// OverNoSharedPage is the case's HwOwnUsPerDraw over the no-shared-page frame's (at most 1.5 wanted).
void BM_ZvHWDrawHeavyFrameCases(benchmark::State& state) {
    const heavy::Layout& l = state.range(0) == 1   ? heavy::kSharedPages
                             : state.range(0) == 2 ? heavy::kT8OfTarget
                             : state.range(0) == 3 ? heavy::kTwoWidths
                             : state.range(0) == 4 ? heavy::kDepth16UnderB
                                                   : heavy::kDepth32UnderB;
    const heavy::Layout& control = state.range(0) == 4   ? heavy::kDepth16ApartFromB
                                   : state.range(0) == 5 ? heavy::kDepth32ApartFromB
                                                         : heavy::kApart;
    double own = 0, apart = 0;
    for (auto _ : state) {
        own += heavy::HeavyOwnUsPerDraw(l, 3);
        apart += heavy::HeavyOwnUsPerDraw(control, 3);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["HwOwnUsPerDraw"] = own / n;
    state.counters["NoSharedPageUsPerDraw"] = apart / n;
    state.counters["OverNoSharedPage"] = own / std::max(apart, 1e-12);
}
BENCHMARK(BM_ZvHWDrawHeavyFrameCases)
    ->ArgName("case")
    ->Arg(1)
    ->Arg(2)
    ->Arg(3)
    ->Arg(4)
    ->Arg(5)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->Repetitions(3);

}  // namespace
#endif
