// The software renderer's pixel paths: the golden sprite scene on the reference functions and on
// generated code, against the program's CPU rasterizer with one band worker, and the vertex conversion against a plain scalar loop, each pair
// timed in the same iteration so the printed ratios compare like with like on a busy host; and the
// sample title's capture through the whole renderer against the program's GS front end.
#include "GS/GSLocalMemory.h"
#include "GS/GSPerfMon.h"
#include "GS/GSRingHeap.h"
#include "GS/Renderers/SW/GSDrawScanline.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/Renderers/SW/GSVertexSW.h"
#include "bench_zorvexgs_kit.h"
#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"
#include "tools/gs_raw_capture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    f();
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

struct Rect {
    int x0, y0, x1, y1;
    u32 rgba;
    bool blend;
};
// The golden pictures' scene: a clear, opaque and blended sprites.
const Rect kGolden[] = {
    {0, 0, 640, 448, 0, false},          {16, 16, 300, 200, 0xFF2040E0, false}, {200, 100, 500, 300, 0x80FF8000, true},
    {50, 250, 620, 430, 0xFF10C060, false}, {100, 50, 600, 400, 0xC0408020, true}, {300, 300, 330, 310, 0x20FFFFFF, true},
};

struct SwSprite {
    alignas(64) GSVertexSW v[2];
    std::unique_ptr<isa_native::GSRasterizerData> data;
};

// The scene's draws on the reference functions, or (generated) with no functions yet, so that the
// rasterizer's own drawer sets them up with generated code.
std::vector<SwSprite> BuildScene(GSLocalMemory& mem, bool reference) {
    GIFRegFRAME frame;
    frame.FBW = 10;
    GIFRegZBUF zbuf;
    zbuf.ZBP = 0x100;
    zbuf.ZMSK = 1;
    GSPixelOffset4* po = mem.GetPixelOffset4(frame, zbuf);
    std::vector<SwSprite> out(std::size(kGolden));
    GSDrawingContext ctx{};
    for (size_t i = 0; i < std::size(kGolden); i++) {
        const Rect& r = kGolden[i];
        GSVertex in[2] = {};
        in[0].X = static_cast<u16>(r.x0 * 16), in[0].Y = static_cast<u16>(r.y0 * 16);
        in[1].X = static_cast<u16>(r.x1 * 16), in[1].Y = static_cast<u16>(r.y1 * 16);
        for (GSVertex& v : in) {
            v.R = r.rgba & 0xFF, v.G = (r.rgba >> 8) & 0xFF, v.B = (r.rgba >> 16) & 0xFF, v.A = r.rgba >> 24;
            v.Q = 1.0f;
        }
        GSVertexSW::s_cvb[GSVertexSW::CvbIndex(GS_SPRITE_CLASS, false, false, false)](&ctx, out[i].v, in, 2);
        auto d = std::make_unique<isa_native::GSRasterizerData>();
        d->vertices = out[i].v;
        d->vertexCount = 2;
        d->primClass = GS_SPRITE_CLASS;
        d->scissor = GSVector4i(0, 0, 640, 448);
        d->bbox = GSVector4i(r.x0, r.y0, r.x1, r.y1);
        GSScanlineGlobalData& g = d->global;
        GSScanlineSelector& s = g.selector;
        s.prim = GS_SPRITE_CLASS;
        s.tfx = 4, s.atst = 1, s.ztst = 1, s.fwrite = 1, s.cclamp = 1;
        s.aba = s.abb = s.abc = s.abd = 3;
        if (r.blend) {
            s.abe = 1, s.rfb = 1;
            s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
        }
        g.localMemory = mem.vm8;
        g.rowOffsets = po->row;
        g.columnOffsets = po->col;
        for (auto& m : g.depthMask.u)
            m = 0xFFFFFFFFu;
        if (reference) {
            g.setupPrim = &isa_native::GSDrawScanline::CSetupPrim;
            g.drawScanline = static_cast<GSDrawScanlinePtr>(&isa_native::GSDrawScanline::CDrawScanline);
        }
        out[i].data = std::move(d);
    }
    return out;
}

void BM_ZvSwGoldenScene(benchmark::State& state) {
    GSLocalMemory& mem = zvBenchMemory();
    GSVertexSW::InitStatic();
    isa_native::GSSingleRasterizer raster;
    // The reference draws go to a rasterizer straight, which draws with the functions the data holds;
    // the single rasterizer sets every draw up with its own (generated) functions.
    isa_native::GSDrawScanline reference_drawer;
    isa_native::GSRasterizer reference(&reference_drawer, 0, 1);
    auto sprites = BuildScene(mem, true);
    auto generated = BuildScene(mem, false);
    std::vector<u8> vram(GSLocalMemory::m_vmsize);
    GSCpuBackend cpu(1);
    cpu.Initialize(vram.data(), static_cast<u32>(vram.size()));
    std::vector<GSPrimitiveBatch> batches;
    for (const Rect& r : kGolden) {
        GSPrimitiveBatch b{};
        b.state.ctx.frame.FBW = 10;
        b.state.ctx.SCAX1 = 639, b.state.ctx.SCAY1 = 447;
        b.state.ctx.ZBP = 0x100, b.state.ctx.ZPSM = 0x30, b.state.ctx.ZMSK = 1;
        b.state.ctx.TEST = 1ull << 17;
        b.state.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6;
        b.state.prim.PRIM = 6;
        b.state.prim.ABE = r.blend;
        b.state.COLCLAMP = 1;
        b.state.textureWidth = b.state.textureHeight = 1;
        b.vertexCount = 2;
        for (int k = 0; k < 2; k++) {
            GSBatchVertex& v = b.vertices[k];
            v.x = static_cast<float>(k ? r.x1 : r.x0), v.y = static_cast<float>(k ? r.y1 : r.y0);
            v.r = r.rgba & 0xFF, v.g = (r.rgba >> 8) & 0xFF, v.b = (r.rgba >> 16) & 0xFF, v.a = r.rgba >> 24;
            v.q = 1.0f;
        }
        batches.push_back(b);
    }
    double tref = 0, tgen = 0, tcpu = 0;
    for (auto _ : state) {
        tref += Seconds([&] {
            for (auto& s : sprites)
                reference.Draw(*s.data);
        });
        tgen += Seconds([&] {
            for (auto& s : generated)
                raster.Draw(*s.data);
        });
        tcpu += Seconds([&] {
            for (const auto& b : batches)
                cpu.Submit(b);
            cpu.Sync(GSSyncReason::Finish);
        });
        benchmark::ClobberMemory();
    }
    // Above 1 the reference path is faster than the CPU rasterizer with one band worker.
    state.counters["reference_vs_cpu1"] = tcpu / tref;
    // How many times faster the generated code draws the same scene.
    state.counters["generated_over_reference"] = tref / tgen;
    state.counters["generated_vs_cpu1"] = tcpu / tgen;
}
BENCHMARK(BM_ZvSwGoldenScene)->Unit(benchmark::kMillisecond);

// The same fields as the textured triangle conversion, one scalar lane at a time.
void ScalarConvert(const GSDrawingContext& ctx, GSVertexSW* dst, const GSVertex* src, int n) {
    const float w = static_cast<float>(0x10000 << ctx.TEX0.TW), h = static_cast<float>(0x10000 << ctx.TEX0.TH);
    for (int i = 0; i < n; i++) {
        const GSVertex& v = src[i];
        GSVertexSW& d = dst[i];
        d.color.f[0] = static_cast<float>(v.R << 7);
        d.color.f[1] = static_cast<float>(v.G << 7);
        d.color.f[2] = static_cast<float>(v.B << 7);
        d.color.f[3] = static_cast<float>(v.A << 7);
        d.position.f[0] = static_cast<float>(static_cast<int>(v.X) - static_cast<int>(ctx.XYOFFSET.OFX)) * 0.0625f;
        d.position.f[1] = static_cast<float>(static_cast<int>(v.Y) - static_cast<int>(ctx.XYOFFSET.OFY)) * 0.0625f;
        d.position.d[1] = static_cast<double>(v.Z);
        d.texCoord.f[0] = v.S * w;
        d.texCoord.f[1] = v.T * h;
        d.texCoord.f[2] = v.Q;
        d.texCoord.f[3] = static_cast<float>(v.FOG << 7);
    }
}

void BM_ZvSwConvertVertices(benchmark::State& state) {
    zvBenchMemory();
    GSVertexSW::InitStatic();
    const int n = static_cast<int>(state.range(0));
    std::vector<GSVertex> src(n);
    for (int i = 0; i < n; i++) {
        GSVertex& v = src[static_cast<size_t>(i)];
        v.X = static_cast<u16>(i * 7), v.Y = static_cast<u16>(i * 13);
        v.Z = static_cast<u32>(i) * 2654435761u;
        v.R = static_cast<u8>(i), v.G = static_cast<u8>(i >> 3), v.B = static_cast<u8>(i >> 5), v.A = 0x80;
        v.S = static_cast<float>(i % 97) / 97.0f, v.T = static_cast<float>(i % 89) / 89.0f, v.Q = 1.0f;
        v.FOG = static_cast<u32>(i & 0xFF);
    }
    auto dst = std::unique_ptr<GSVertexSW[]>(new GSVertexSW[n]);
    GSDrawingContext ctx{};
    ctx.TEX0.TW = 8, ctx.TEX0.TH = 8;
    ctx.XYOFFSET.OFX = 0x100;
    const auto convert = GSVertexSW::s_cvb[GSVertexSW::CvbIndex(GS_TRIANGLE_CLASS, true, false, false)];
    double tv = 0, ts = 0;
    for (auto _ : state) {
        tv += Seconds([&] { convert(&ctx, dst.get(), src.data(), n); });
        benchmark::DoNotOptimize(dst.get());
        ts += Seconds([&] { ScalarConvert(ctx, dst.get(), src.data(), n); });
        benchmark::DoNotOptimize(dst.get());
        benchmark::ClobberMemory();
    }
    state.counters["scalar_over_table"] = ts / tv;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * n);
}
BENCHMARK(BM_ZvSwConvertVertices)->Arg(100000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

// Generation cost: set-up and scanline functions for fresh keys, each iteration from an empty
// code reserve, against drawing one 40-pixel span with the reference functions.
void BM_ZvSwGenerateKeys(benchmark::State& state) {
    GSLocalMemory& mem = zvBenchMemory();
    GIFRegFRAME frame;
    frame.FBW = 10;
    GIFRegZBUF zbuf;
    zbuf.ZBP = 0x100;
    GSPixelOffset4* po = mem.GetPixelOffset4(frame, zbuf);
    std::vector<u64> keys;
    for (u64 i = 0; i < 64; i++) {
        GSScanlineSelector s;
        s.ztst = 1 + (i % 3), s.ztest = (i >> 1) & 1, s.zw = (i >> 2) & 1, s.atst = i % 8, s.iip = (i >> 3) & 1;
        s.tfx = i % 5, s.ltf = (i >> 4) & 1, s.fwrite = 1, s.abe = (i >> 5) & 1, s.fpsm = i % 3, s.prim = 2;
        keys.push_back(s.key);
    }
    double tgen = 0, tspan = 0;
    size_t generated = 0;
    for (auto _ : state) {
        tgen += Seconds([&] {
            isa_native::GSDrawScanline drawer;
            for (u64 k : keys) {
                isa_native::GSRasterizerData d;
                d.global.selector = GSScanlineSelector(k);
                drawer.SetupDraw(d);
            }
            generated = drawer.DrawScanlineMap().Sizes().size() + drawer.SetupPrimMap().Sizes().size();
        });
        tspan += Seconds([&] {
            isa_native::GSRasterizerData d;
            d.global.selector.tfx = 4, d.global.selector.atst = 1, d.global.selector.fwrite = 1;
            d.global.localMemory = mem.vm8;
            d.global.rowOffsets = po->row;
            d.global.columnOffsets = po->col;
            alignas(32) GSScanlineLocalData local{};
            local.global = &d.global;
            alignas(32) GSVertexSW scan{};
            for (int y = 0; y < 64; y++)
                isa_native::GSDrawScanline::CDrawScanline(40, 0, y, scan, local);
        });
        benchmark::ClobberMemory();
    }
    const double perKey = tgen / static_cast<double>(state.iterations()) / static_cast<double>(generated ? generated : 1);
    state.counters["us_per_function"] = perKey * 1e6;
    // Reference spans of 40 pixels drawn in the time one function is generated.
    state.counters["spans_per_function"] = perKey / (tspan / static_cast<double>(state.iterations()) / 64.0);
}
BENCHMARK(BM_ZvSwGenerateKeys)->Unit(benchmark::kMillisecond);

}  // namespace

namespace {

// Twenty full-screen textured, blended sprites: fill-bound work that the workers split by bands.
std::vector<GSRingHeap::SharedPtr<isa_native::GSRasterizerData>> FillScene(GSLocalMemory& mem, GSRingHeap& heap,
                                                                           const std::vector<u32>& texture,
                                                                           std::vector<GSVertexSW>& verts) {
    GIFRegFRAME frame;
    frame.FBW = 10;
    GIFRegZBUF zbuf;
    zbuf.ZBP = 0x100;
    zbuf.ZMSK = 1;
    GSPixelOffset4* po = mem.GetPixelOffset4(frame, zbuf);
    GSDrawingContext ctx{};
    ctx.TEX0.TW = 8, ctx.TEX0.TH = 8;
    verts.assign(40, GSVertexSW{});
    std::vector<GSRingHeap::SharedPtr<isa_native::GSRasterizerData>> out;
    for (int i = 0; i < 20; i++) {
        GSVertex in[2] = {};
        in[1].X = 640 * 16, in[1].Y = 448 * 16;
        in[0].U = static_cast<u16>(i * 16), in[1].U = static_cast<u16>(256 * 16 + i * 16);
        in[1].V = 256 * 16;
        for (GSVertex& v : in) {
            v.R = v.G = v.B = 0x80, v.A = 0x60;
            v.Q = 1.0f;
        }
        GSVertexSW::s_cvb[GSVertexSW::CvbIndex(GS_SPRITE_CLASS, true, true, false)](&ctx, &verts[2 * i], in, 2);
        auto d = heap.make_shared<isa_native::GSRasterizerData>();
        d->vertices = &verts[2 * i];
        d->vertexCount = 2;
        d->primClass = GS_SPRITE_CLASS;
        d->scissor = GSVector4i(0, 0, 640, 448);
        d->bbox = GSVector4i(0, 0, 641, 449);
        GSScanlineGlobalData& g = d->global;
        GSScanlineSelector& s = g.selector;
        s.prim = GS_SPRITE_CLASS;
        s.tfx = 0, s.tcc = 1, s.fst = 1, s.tw = 5;
        s.atst = 1, s.ztst = 1, s.fwrite = 1, s.cclamp = 1;
        s.abe = 1, s.rfb = 1;
        s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
        g.localMemory = mem.vm8;
        g.textures[0] = texture.data();
        g.rowOffsets = po->row;
        g.columnOffsets = po->col;
        for (int k = 0; k < 4; k++) {
            g.depthMask.u[k] = 0xFFFFFFFFu;
            g.uvMask.u[k] = 0xFFFFFFFFu;
            g.uvMin.w[k] = g.uvMin.w[4 + k] = 255;
        }
        out.push_back(d);
    }
    return out;
}

// Four thousand 8x2 blended sprites, each inside one band: little fill per draw, so the time goes
// to handing draws to the workers.
std::vector<GSRingHeap::SharedPtr<isa_native::GSRasterizerData>> SmallDrawScene(GSLocalMemory& mem, GSRingHeap& heap,
                                                                                std::vector<GSVertexSW>& verts) {
    GIFRegFRAME frame;
    frame.FBW = 10;
    GIFRegZBUF zbuf;
    zbuf.ZBP = 0x100;
    zbuf.ZMSK = 1;
    GSPixelOffset4* po = mem.GetPixelOffset4(frame, zbuf);
    GSDrawingContext ctx{};
    constexpr int kDraws = 4000;
    verts.assign(2 * kDraws, GSVertexSW{});
    std::vector<GSRingHeap::SharedPtr<isa_native::GSRasterizerData>> out;
    for (int i = 0; i < kDraws; i++) {
        const int x = (i * 37) % 600, y = (i * 16 + (i / 28) * 3) % 440;
        GSVertex in[2] = {};
        in[0].X = static_cast<u16>(x * 16), in[0].Y = static_cast<u16>(y * 16);
        in[1].X = static_cast<u16>((x + 8) * 16), in[1].Y = static_cast<u16>((y + 2) * 16);
        for (GSVertex& v : in) {
            v.R = v.G = v.B = 0x80, v.A = 0x60;
            v.Q = 1.0f;
        }
        GSVertexSW::s_cvb[GSVertexSW::CvbIndex(GS_SPRITE_CLASS, false, false, false)](&ctx, &verts[2 * i], in, 2);
        auto d = heap.make_shared<isa_native::GSRasterizerData>();
        d->vertices = &verts[2 * i];
        d->vertexCount = 2;
        d->primClass = GS_SPRITE_CLASS;
        d->scissor = GSVector4i(0, 0, 640, 448);
        d->bbox = GSVector4i(x, y, x + 9, y + 3);
        GSScanlineGlobalData& g = d->global;
        GSScanlineSelector& s = g.selector;
        s.prim = GS_SPRITE_CLASS;
        s.tfx = 4, s.atst = 1, s.ztst = 1, s.fwrite = 1, s.cclamp = 1;
        s.abe = 1, s.rfb = 1;
        s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1;
        g.localMemory = mem.vm8;
        g.rowOffsets = po->row;
        g.columnOffsets = po->col;
        for (int k = 0; k < 4; k++)
            g.depthMask.u[k] = 0xFFFFFFFFu;
        out.push_back(d);
    }
    return out;
}

void BM_ZvSwWorkers(benchmark::State& state) {
    GSLocalMemory& mem = zvBenchMemory();
    GSVertexSW::InitStatic();
    GSRingHeap heap;
    std::vector<u32> texture(256 * 256);
    for (size_t i = 0; i < texture.size(); i++)
        texture[i] = static_cast<u32>(i * 2654435761u) | 0x80000000u;
    std::vector<GSVertexSW> verts, smallVerts;
    const auto scene = FillScene(mem, heap, texture, verts);
    const auto small = SmallDrawScene(mem, heap, smallVerts);
    auto single = isa_native::GSRasterizerList::Create(0);
    auto workers = isa_native::GSRasterizerList::Create(static_cast<int>(state.range(0)));
    auto run = [](isa_native::IRasterizer& r, const auto& draws) {
        for (const auto& d : draws)
            r.Queue(d);
        r.Sync();
    };
    double t0 = 0, tn = 0, s0 = 0, sn = 0;
    for (auto _ : state) {
        t0 += Seconds([&] { run(*single, scene); });
        tn += Seconds([&] { run(*workers, scene); });
        s0 += Seconds([&] { run(*single, small); });
        sn += Seconds([&] { run(*workers, small); });
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations());
    // How many times faster the workers fill than one rasterizer on the calling thread.
    state.counters["workers_vs_0"] = t0 / tn;
    state.counters["fill_ms_0"] = t0 * 1e3 / n;
    state.counters["fill_ms_workers"] = tn * 1e3 / n;
    // The same for draws too small to split: below 1 the hand-off costs more than the drawing.
    state.counters["small_draws_workers_vs_0"] = s0 / sn;
}
BENCHMARK(BM_ZvSwWorkers)->Arg(4)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#if defined(KIVO_BENCH_SAMPLE_CAPTURE)
namespace {

using isa_native::GSRendererSW;

std::unique_ptr<GSRendererSW> OpenSoftware(int threads) {
    return std::unique_ptr<GSRendererSW>(static_cast<GSRendererSW*>(
        isa_native::GSSoftwareRendererFactoryForTesting(GSRendererType::SW, threads).release()));
}

// One replay of the capture into the renderer from its start memory; a vsync marker flushes and waits
// for the workers. Returns the waits that page conflicts forced between the markers.
double ReplaySoftware(GSRendererSW& r, const gsraw::Capture& cap) {
    r.Reset(true);
    std::memcpy(r.m_local_mem.vm8, cap.memory.data(), cap.memory.size());
    double conflicts = 0;
    double before = g_perfmon.GetCounter(GSPerfMon::SyncPoint);
    for (const gsraw::Record& rec : cap.records) {
        if (!rec.vsync) {
            if (rec.packet.size() >= 16)
                r.Transfer<3>(rec.packet.data(), static_cast<u32>(rec.packet.size() / 16));
            continue;
        }
        r.Flush(GSFlushReason::VSYNC);
        conflicts += g_perfmon.GetCounter(GSPerfMon::SyncPoint) - before;
        r.Sync(0);
        before = g_perfmon.GetCounter(GSPerfMon::SyncPoint);
    }
    r.Flush(GSFlushReason::VSYNC);
    conflicts += g_perfmon.GetCounter(GSPerfMon::SyncPoint) - before;
    r.Sync(0);
    return conflicts;
}

void ReplayProgram(GS& gs, std::vector<u8>& vram, const gsraw::Capture& cap) {
    gs.reset();
    std::memcpy(vram.data(), cap.memory.data(), cap.memory.size());
    for (const gsraw::Record& rec : cap.records) {
        if (rec.vsync)
            gs.rasterBackend()->Sync(GSSyncReason::Finish);
        else
            gs.processGIFPacket(rec.packet.data(), static_cast<u32>(rec.packet.size()), 3);
    }
    gs.rasterBackend()->Sync(GSSyncReason::Finish);
}

// The drawer whose functions a renderer's draws use.
isa_native::GSDrawScanline* DrawerOf(GSRendererSW& r) {
    if (auto* list = dynamic_cast<isa_native::GSRasterizerList*>(r.Rasterizer()))
        return &list->Drawer();
    if (auto* single = dynamic_cast<isa_native::GSSingleRasterizer*>(r.Rasterizer()))
        return &single->Drawer();
    return nullptr;
}

// Generates the given keys' functions in a fresh drawer, as a renderer's first draws with them do;
// returns the seconds it took. A fresh drawer empties the shared code reserve: no renderer may be
// drawing with generated code meanwhile.
double GenerateKeys(const std::vector<u64>& scanlineKeys, const std::vector<u64>& setupKeys) {
    const auto t0 = Clock::now();
    isa_native::GSDrawScanline drawer;
    for (u64 k : scanlineKeys)
        benchmark::DoNotOptimize(drawer.DrawScanlineMap()[k]);
    for (u64 k : setupKeys)
        benchmark::DoNotOptimize(drawer.SetupPrimMap()[k]);
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The sample title's capture through the software renderer with N workers against the program's GS
// front end on its CPU rasterizer (default workers), both timed in each iteration on warm renderers:
// a process generates a key's functions once, at its first draw, so no timed replay generates.
// Generation is timed apart, for every key the replay looked up, in a fresh drawer each round, and
// set against one warm replay: the share the first replay of a process pays on top.
void BM_ZvSwSampleCapture(benchmark::State& state) {
    static const gsraw::Capture cap = gsraw::Load(KIVO_BENCH_SAMPLE_CAPTURE);
    if (!cap.error.empty()) {
        state.SkipWithError(("the sample capture: " + cap.error).c_str());
        return;
    }
    zvBenchReleaseMemory();
    GSVertexSW::InitStatic();
    const int threads = static_cast<int>(state.range(0));
    std::vector<u8> vram(cap.memory);
    GSRegisters regs;
    regs.reset();
    auto gs = std::make_unique<GS>();
    gs->setRasterBackend(std::make_unique<GSCpuBackend>());
    gs->init(vram.data(), static_cast<u32>(vram.size()), &regs);

    auto r = OpenSoftware(threads);
    isa_native::GSDrawScanline* drawer = r ? DrawerOf(*r) : nullptr;
    if (!drawer) {
        state.SkipWithError("the software renderer could not be built");
        return;
    }
    ReplaySoftware(*r, cap);  // generates every function once
    ReplayProgram(*gs, vram, cap);
    std::vector<u64> scanlineKeys, setupKeys;
    for (const auto& [key, entry] : drawer->DrawScanlineMap().Entries())
        scanlineKeys.push_back(key);
    for (const auto& [key, entry] : drawer->SetupPrimMap().Entries())
        setupKeys.push_back(key);

    double tsw = 0, tcpu = 0, conflicts = 0;
    for (auto _ : state) {
        tsw += Seconds([&] { conflicts += ReplaySoftware(*r, cap); });
        tcpu += Seconds([&] { ReplayProgram(*gs, vram, cap); });
        benchmark::ClobberMemory();
    }
    const double n = static_cast<double>(state.iterations());
    const double warm = tsw / n;
    r.reset();
    double generation = 0;
    constexpr int kRounds = 20;
    for (int i = 0; i < kRounds; i++)
        generation += GenerateKeys(scanlineKeys, setupKeys);
    generation /= kRounds;

    size_t vsyncs = 0;
    for (const gsraw::Record& rec : cap.records)
        vsyncs += rec.vsync;
    // Above 1 the software renderer replays the capture faster than the program's CPU rasterizer.
    state.counters["sw_vs_cpu"] = tcpu / tsw;
    state.counters["sw_ms"] = warm * 1e3;
    state.counters["cpu_ms"] = tcpu * 1e3 / n;
    state.counters["vsyncs"] = static_cast<double>(vsyncs);
    // Waits for the workers that page conflicts forced between vsyncs, per replay (Seconds() runs
    // each replay twice).
    state.counters["syncs_outside_vsync"] = conflicts / (2 * n);
    const size_t functions = scanlineKeys.size() + setupKeys.size();
    state.counters["keys"] = static_cast<double>(functions);
    state.counters["generation_us_per_key"] = generation * 1e6 / static_cast<double>(functions ? functions : 1);
    // Generating every function of the capture against one warm replay of it.
    state.counters["generation_pct"] = generation * 100 / warm;
}
BENCHMARK(BM_ZvSwSampleCapture)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
#endif
