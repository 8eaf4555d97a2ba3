// The CPU rasterizer's scenes (bench_raster_scenes.h) drawn by the OpenGL renderer through GLDirect on a
// surfaceless llvmpipe context, each frame taken all the way into GS memory (the renderer's write-back of
// the colour pages included), against the same scene on the CPU rasterizer at 8 band workers. Counters:
// GL pixels per second and "of_cpu8", the GL frame time over the CPU one (the goal on the fill scenes is
// at most 4). Run with LP_NUM_THREADS=8: llvmpipe reads it once, when the process's first context
// starts, so this benchmark can set it itself only when it runs first.
//
// Lines against sprites: 640-pixel rows drawn as lines (flat, or Gouraud: a colour a pixel) and as
// sprites over the same pixels in one run, "lines_over_sprites" their frame times' ratio.
//
// The interpolating backend at a 30 Hz game rate (two vsyncs per game frame) paced in real time:
// "new_share", the share of vsyncs whose picture differs from the one before (the goal is at least 0.9:
// the in-between pictures fill the vsyncs a 30 Hz game leaves empty).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_raster_scenes.h"
#include "gs/gl/gl_context.h"
#include "gs/gl/gl_direct.h"
#include "gs/gl/gl_interp.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "runtime/ps2_gs_registers.h"

namespace {

using namespace bench_scenes;

// GS memory as bench_raster fills it: random bytes, then the 8-bit palette loaded from block 0x3200.
void fillMemory(std::vector<uint8_t>& vram) {
    std::mt19937 rng(1);
    for (auto& b : vram) b = static_cast<uint8_t>(rng());
}

GSTex0Reg paletteLoad() {
    GSTex0Reg t{};
    t.PSM = 0x13, t.CBP = 0x3200, t.CLD = 1;
    return t;
}

// One GLDirect on a context of its own, made current again before each use: other GL benchmarks of the
// process make theirs current on this thread too.
struct GLScenes {
    GLScenes() {
        setenv("LP_NUM_THREADS", "8", 0);
        kivoStartEglContext();
        context = g_egl.context;
        fillMemory(vram);
        direct.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    }
    ~GLScenes() {
        makeCurrent();
        direct.releaseRenderer();
    }
    void makeCurrent() const { g_egl.makeCurrent(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, context); }
    // Each scene starts from the same memory; the renderer is told that all of it changed.
    void restart() {
        direct.Reset();
        fillMemory(vram);
        PageSet all;
        for (uint32_t page = 0; page < 512; ++page) all.add(page);
        direct.renderer()->VramWrittenPages(all);
        direct.LoadClut(paletteLoad(), {});
    }
    // One frame of the scene, ending with the frame's colour pages in GS memory.
    void frame(const Scene& scene) {
        for (const GSPrimitiveBatch& p : scene.prims) direct.Submit(p);
        direct.renderer()->Flush();
        direct.renderer()->SyncToVram(framePages, "bench");
    }

    EGLContext context = EGL_NO_CONTEXT;
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    GLDirect direct;
    const PageSet framePages = GSGLRenderer::RectPages(0, 10, 0x00, 0, 0, 639, 447);
};

GLScenes* glScenes() {
    static const std::unique_ptr<GLScenes> instance = []() -> std::unique_ptr<GLScenes> {
        try {
            return std::make_unique<GLScenes>();
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return instance.get();
}

// Seconds per frame of the scene on the CPU rasterizer at 8 band workers (Flush leaves it in memory).
double cpuFrameSeconds(const Scene& scene) {
    std::vector<uint8_t> vram(GSMem::kMemoryBytes);
    fillMemory(vram);
    GSCpuBackend cpu(8);
    cpu.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    cpu.LoadClut(paletteLoad(), {});
    auto once = [&] {
        for (const GSPrimitiveBatch& p : scene.prims) cpu.Submit(p);
        cpu.Flush();
    };
    once();  // warm: band workers started, caches filled
    int runs = 0;
    const auto start = std::chrono::steady_clock::now();
    double seconds = 0;
    do {
        once();
        ++runs;
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    } while (seconds < 0.3 || runs < 3);
    return seconds / runs;
}

void BM_GLScene(benchmark::State& state, const std::string& name) {
    GLScenes* gl = glScenes();
    if (!gl) return state.SkipWithError("no GL context");
    gl->makeCurrent();
    gl->restart();
    const Scene scene = makeScene(name);
    gl->frame(scene);  // warm: programs linked, targets and textures made
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) gl->frame(scene);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double perFrame = seconds / static_cast<double>(state.iterations());
    state.counters["Gpix/s"] = perFrame > 0 ? scene.pixels / perFrame / 1e9 : 0;
    state.counters["of_cpu8"] = perFrame / cpuFrameSeconds(scene);
}

// ---- Lines against the same pixels as sprites ----

// `count` horizontal lines across the frame, each 640 pixels of one colour and depth on its own row
// (rows repeat past 448), as PRIM 1 lines or as sprites one row high over the same pixels.
Scene rowsScene(int count, bool asLines, bool gouraud) {
    Scene sc;
    GSDrawState st = frameState();
    st.prim.IIP = gouraud;
    for (int i = 0; i < count; ++i) {
        const float y = static_cast<float>(i % 448);
        const uint32_t c = 0x80000000u | ((static_cast<uint32_t>(i) * 0x3A1F07u) & 0xFFFFFFu);
        if (asLines)
            sc.prims.push_back(prim(st, 1, {vtx(0, y, gouraud ? c ^ 0xFFFFFF : c), vtx(639, y, c)}));
        else
            sc.prims.push_back(prim(st, 6, {vtx(0, y, c), vtx(640, y + 1, c)}));
        sc.pixels += 640;
    }
    return sc;
}

// Seconds per frame of the scene on the OpenGL renderer.
double glFrameSeconds(GLScenes& gl, const Scene& scene, int frames) {
    gl.frame(scene);  // warm
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) gl.frame(scene);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / frames;
}

// The lines' frame time over the sprites' one, both measured in this run: the goal is about 1, flat
// lines being one quad over one pixel record each, Gouraud ones one quad over a record a pixel.
void BM_GLLinesAgainstSprites(benchmark::State& state) {
    GLScenes* gl = glScenes();
    if (!gl) return state.SkipWithError("no GL context");
    gl->makeCurrent();
    gl->restart();
    const int count = static_cast<int>(state.range(0));
    const bool gouraud = state.range(1) != 0;
    const Scene lines = rowsScene(count, true, gouraud), sprites = rowsScene(count, false, false);
    double lineSeconds = 0, spriteSeconds = 0;
    for (auto _ : state) {
        lineSeconds += glFrameSeconds(*gl, lines, 4);
        spriteSeconds += glFrameSeconds(*gl, sprites, 4);
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["line_ms"] = lineSeconds / n * 1e3;
    state.counters["sprite_ms"] = spriteSeconds / n * 1e3;
    state.counters["lines_over_sprites"] = spriteSeconds > 0 ? lineSeconds / spriteSeconds : 0;
}
BENCHMARK(BM_GLLinesAgainstSprites)
    ->ArgNames({"lines", "gouraud"})
    ->Args({200, 0})
    ->Args({2000, 0})
    ->Args({200, 1})
    ->Args({2000, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// ---- The interpolating backend at 30 Hz ----

struct Packet {
    std::vector<uint64_t> words;
    void tag(uint32_t nloop, uint32_t nreg, uint64_t regs, bool eop = true) {
        words.push_back(uint64_t(nloop) | (uint64_t(eop) << 15) | (uint64_t(nreg & 15) << 60));
        words.push_back(regs);
    }
    void ad(uint8_t reg, uint64_t value) {
        words.push_back(value);
        words.push_back(reg);
    }
    const uint8_t* data() const { return reinterpret_cast<const uint8_t*>(words.data()); }
    uint32_t size() const { return static_cast<uint32_t>(words.size() * 8); }
};

// Setup of a 640x448 PSMCT32 frame at page `fbp` (depth always, not written) and PRIM sprite.
void frameSetup(Packet& p, uint32_t fbp) {
    p.ad(0x4C, fbp | (uint64_t(10) << 16));                     // FRAME_1
    p.ad(0x4E, uint64_t(1) << 32);                              // ZBUF_1, ZMSK
    p.ad(0x40, (uint64_t(639) << 16) | (uint64_t(447) << 48));  // SCISSOR_1
    p.ad(0x18, 0);                                              // XYOFFSET_1
    p.ad(0x47, 0x30000);                                        // TEST_1: depth always
    p.ad(0x00, 6);                                              // PRIM sprite
}

Packet clearPacket(uint32_t fbp) {
    Packet p;
    p.tag(9, 1, 0xE);
    frameSetup(p, fbp);
    p.ad(0x01, 0xFF000000u);
    p.ad(0x05, 0);
    p.ad(0x05, (uint64_t(640) << 4) | (uint64_t(448 << 4) << 16));
    return p;
}

// A 32x32 sprite at `left`, in PACKED RGBAQ XYZ2 XYZ2 as a native handler kicks it, with its record.
struct Kicked {
    Packet packet;
    GSNativeKickRecord kick{};
};
Kicked movingSprite(uint32_t fbp, uint32_t left) {
    Kicked k;
    k.packet.tag(6, 1, 0xE, false);
    frameSetup(k.packet, fbp);
    k.packet.tag(1, 3, 0x551);
    k.packet.words.push_back(0xFF);
    k.packet.words.push_back(uint64_t(0x80) << 32);
    const uint32_t xs[2] = {left, left + 32}, ys[2] = {64, 96};
    for (int i = 0; i < 2; ++i) {
        k.packet.words.push_back(uint64_t(xs[i] * 16) | (uint64_t(ys[i] * 16) << 32));
        k.packet.words.push_back(0);
        k.kick.expectedX[i] = static_cast<uint16_t>(xs[i] * 16);
        k.kick.expectedY[i] = static_cast<uint16_t>(ys[i] * 16);
        k.kick.exactX[i] = static_cast<float>(xs[i]);
        k.kick.exactY[i] = static_cast<float>(ys[i]);
        k.kick.qwOffset[i] = static_cast<uint16_t>(9 + i);
    }
    k.kick.tag = 7;
    k.kick.count = 2;
    return k;
}

void BM_GLInterp30HzNewPictures(benchmark::State& state) {
    GSRegisters registers;
    std::vector<uint8_t> vram(GSMem::kMemoryBytes);
    std::unique_ptr<InterpBackend> backend;
    try {
        setenv("LP_NUM_THREADS", "8", 0);
        backend = std::make_unique<InterpBackend>(registers);
        backend->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    } catch (const std::exception&) {
        return state.SkipWithError("no GL context");
    }
    constexpr auto kVsync = std::chrono::nanoseconds(1'000'000'000 / 60);
    // The first frames fill the two-present lag and the interpolation thread's first pair.
    constexpr uint32_t kWarmFrames = 4;
    GSPresentationRequest request{};
    request.PMODE = 1;
    request.DISPLAY1 = (uint64_t(639) << 32) | (uint64_t(447) << 44);
    uint64_t tick = 0, counted = 0, changed = 0;
    uint32_t frame = 0;
    std::vector<uint8_t> previous;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // One game frame: drawn into the back buffer, shown from the first of its two vsyncs on.
        const uint32_t back = (frame & 1) ? 140 : 0;
        const Packet clear = clearPacket(back);
        backend->ProcessGIF(3, clear.data(), clear.size());
        Kicked k = movingSprite(back, 16 + 8 * (frame % 64));
        g_gsNativeKick = &k.kick;
        backend->ProcessGIF(1, k.packet.data(), k.packet.size());
        g_gsNativeKick = nullptr;
        request.DISPFB1 = (uint64_t(back) & 0x1FF) | (uint64_t(10) << 9);
        for (int vsync = 0; vsync < 2; ++vsync) {
            next += kVsync;
            std::this_thread::sleep_until(next);
            request.vsyncCount = ++tick;
            GSPresentedFrame shown = backend->Present(request);
            if (frame >= kWarmFrames) {
                ++counted;
                if (!shown.pixels.empty() && shown.pixels != previous) ++changed;
            }
            previous = std::move(shown.pixels);
        }
        ++frame;
    }
    state.counters["new_share"] = counted ? static_cast<double>(changed) / static_cast<double>(counted) : 0;
}
BENCHMARK(BM_GLInterp30HzNewPictures)->Iterations(64)->Unit(benchmark::kMillisecond)->UseRealTime();

const int kRegistered = [] {
    for (const std::string& scene : sceneNames()) {
        benchmark::RegisterBenchmark(("BM_GLScene_" + scene).c_str(), BM_GLScene, scene)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    }
    return 0;
}();

}  // namespace
