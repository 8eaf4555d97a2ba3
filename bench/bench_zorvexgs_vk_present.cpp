// The Vulkan device presenting on an X window (lavapipe; needs a display, e.g. xvfb-run -a), each
// figure a ratio against a reference timed in the same iteration:
// - a frame of 2,000 untextured 32 x 32 sprites, each its own GSHWDrawConfig through RenderHW, then
//   the present and the wait for the GPU, against the program's CPU rasterizer drawing the same
//   sprites into GS memory with as many band workers as lavapipe has threads ("of_cpu"); and the
//   drawing thread's processor time alone ("record_of_cpu"; lavapipe's present waits for the frame). This guards against
//   per-draw overhead, not GPU speed: lavapipe is a CPU rasterizer too, with a cost of its own per
//   draw that the first figure includes.
// - a vertical sync with a queued screenshot against one without, on the real device: the picture's
//   copy and download are GPU work the screenshot waits for; the encode runs on the writer thread.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/ZorvexConfigGS.h"
#include "bench/bench_zorvexgs_kit.h"
#include "bridge/HostStubs.h"
#include "bridge/ImGuiManager.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "tests/zorvexgs_state/renderer_kit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <memory>
#include <random>
#include <ctime>
#include <vector>

// Last: Xlib's macros would clash with names in the library's headers.
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kW = 640, kH = 448, kSprites = 2000, kSize = 32;

// A mapped window of its own connection, for as long as the benchmark runs.
struct BenchWindow {
    Display* display = nullptr;
    Window window = 0;
    BenchWindow() {
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) return;
        // A busy Xvfb may refuse a connection for a moment.
        for (int attempt = 0; attempt < 200 && !display; attempt++) {
            display = XOpenDisplay(name);
            if (!display) ::usleep(10000);
        }
        if (!display) return;
        const int screen = DefaultScreen(display);
        window = XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, kW, kH, 0,
                                     BlackPixel(display, screen), BlackPixel(display, screen));
        XSelectInput(display, window, StructureNotifyMask);
        XMapWindow(display, window);
        XEvent e;
        do {
            XNextEvent(display, &e);
        } while (e.type != MapNotify);
        XSync(display, False);
    }
    ~BenchWindow() {
        if (!display) return;
        XDestroyWindow(display, window);
        XCloseDisplay(display);
    }
    WindowInfo Info() const {
        WindowInfo wi;
        wi.type = WindowInfo::Type::X11;
        wi.display_connection = display;
        wi.window_handle = reinterpret_cast<void*>(static_cast<uintptr_t>(window));
        wi.surface_width = kW;
        wi.surface_height = kH;
        return wi;
    }
};

bool OpenDevice(const BenchWindow& win) {
    ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
    const std::filesystem::path cache = std::filesystem::temp_directory_path() / "zorvexgs_bench_vk_present";
    std::filesystem::create_directories(cache);
    zorvexgs::SetRenderWindow(win.Info());
    zorvexgs::SetFolders(ZORVEXGS_BENCH_RESOURCES, cache.string());
    g_gs_device = std::make_unique<GSDeviceVK>();
    if (g_gs_device->Create(GSVSyncMode::Disabled, false) && g_gs_device->HasSurface()) return true;
    g_gs_device->Destroy();
    g_gs_device.reset();
    return false;
}

void CloseDevice() {
    g_gs_device->Destroy();
    g_gs_device.reset();
    zorvexgs::SetRenderWindow(WindowInfo());
}

// One GS vertex record as the hardware renderer streams it.
struct Vertex {
    float s, t;
    u8 r, g, b, a;
    float q;
    u16 x, y;  // 1/16 pixel
    u32 z;
    u16 u, v;
    u32 fog;
};
static_assert(sizeof(Vertex) == 32);

struct SpriteSet {
    struct One {
        int x, y;
        u32 colour;
    };
    std::vector<One> sprites;
    SpriteSet() {
        std::mt19937 rng(7);
        for (int i = 0; i < kSprites; i++)
            sprites.push_back({static_cast<int>(rng() % (kW - kSize)), static_cast<int>(rng() % (kH - kSize)),
                               0xFF000000u | (static_cast<u32>(rng()) & 0xFFFFFF)});
    }
};

// The sprites as the hardware renderer would hand them to the device: two triangles each.
struct HWFrame {
    std::vector<std::array<Vertex, 4>> vertices;
    std::vector<u16> indices{0, 1, 2, 1, 2, 3};
    explicit HWFrame(const SpriteSet& set) {
        for (const SpriteSet::One& s : set.sprites) {
            std::array<Vertex, 4> q{};
            for (int i = 0; i < 4; i++) {
                Vertex& v = q[size_t(i)];
                std::memcpy(&v.r, &s.colour, 4);
                v.q = 1.0f;
                v.x = static_cast<u16>((s.x + ((i & 1) ? kSize : 0)) * 16);
                v.y = static_cast<u16>((s.y + ((i & 2) ? kSize : 0)) * 16);
            }
            vertices.push_back(q);
        }
    }
    void Draw(GSTexture* rt) {
        GSDeviceVK* d = GSDeviceVK::GetInstance();
        d->ClearRenderTarget(rt, 0xFF000000u);
        for (auto& q : vertices) {
            GSHWDrawConfig c;
            c.render_target = rt;
            c.topology = GSHWDrawConfig::Topology::Triangle;
            c.vertices = q.data();
            c.vertex_count = 4;
            c.indices = indices.data();
            c.index_count = 6;
            c.indices_per_prim = 3;
            c.scissor = GSVector4i(0, 0, kW, kH);
            c.drawarea = c.scissor;
            c.ps.tfx = 4;  // untextured
            c.depth = GSHWDrawConfig::DepthStencilSelector(1);  // always, no writes
            c.cb_vs.vertex_scale = GSVector2T<float>(2.0f / (kW * 16), 2.0f / (kH * 16));
            c.cb_vs.vertex_offset = GSVector2T<float>(1.0f, 1.0f);
            c.cb_vs.max_depth = 0xFFFFFFFFu;
            d->RenderHW(c);
        }
        if (d->BeginPresent(false) == PresentResult::OK) {
            d->PresentRect(rt, GSVector4(0, 0, 1, 1), nullptr, GSVector4(0, 0, kW, kH), PresentShader::COPY, 0.0f,
                           Filter::Nearest);
            d->EndPresent();
        }
    }
};

// The same sprites on the program's CPU rasterizer: a 640 x 448 PSMCT32 frame at page 0, depth always.
struct CPUFrame {
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes);
    GSCpuBackend cpu;
    std::vector<GSPrimitiveBatch> prims;
    CPUFrame(const SpriteSet& set, u32 workers) : cpu(workers) {
        cpu.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
        GSDrawState st{};
        st.ctx.frame.FBW = 10;
        st.ctx.SCAX1 = kW - 1, st.ctx.SCAY1 = kH - 1;
        st.ctx.ZBP = 0x96;
        st.ctx.ZPSM = 0x30;
        st.ctx.TEST = 1ull << 17;
        st.textureWidth = st.textureHeight = 1;
        st.prim.PRIM = 6;
        for (const SpriteSet::One& s : set.sprites) {
            GSPrimitiveBatch b{};
            b.state = st;
            for (int i = 0; i < 2; i++) {
                GSBatchVertex& v = b.vertices[b.vertexCount++];
                v.x = static_cast<float>(s.x + i * kSize), v.y = static_cast<float>(s.y + i * kSize), v.q = 1.0f;
                v.r = s.colour & 0xFF, v.g = (s.colour >> 8) & 0xFF, v.b = (s.colour >> 16) & 0xFF, v.a = s.colour >> 24;
            }
            prims.push_back(b);
        }
    }
    void Draw() {
        for (const GSPrimitiveBatch& p : prims) cpu.Submit(p);
        cpu.Flush();
    }
};

double ThreadSeconds() {
    timespec ts;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

u32 LavapipeThreads() {
    const char* v = std::getenv("LP_NUM_THREADS");
    const int n = v ? std::atoi(v) : 0;
    return n > 0 ? static_cast<u32>(n) : 6u;
}

void BM_ZorvexVkSpriteFrameAndPresentVsCpuRasterizer(benchmark::State& state) {
    BenchWindow win;
    if (!win.display) return state.SkipWithError("no display");
    if (!OpenDevice(win)) return state.SkipWithError("no Vulkan device presenting on the window");
    GSTexture* rt = g_gs_device->CreateRenderTarget(kW, kH, GSTexture::Format::Color, false);
    const SpriteSet set;
    HWFrame hw(set);
    CPUFrame cpu(set, LavapipeThreads());
    hw.Draw(rt);  // pipelines made, rings touched
    GSDeviceVK::GetInstance()->WaitForGPUIdle();
    cpu.Draw();
    double tv = 0, tr = 0, tc = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        const double c0 = ThreadSeconds();
        hw.Draw(rt);
        tr += ThreadSeconds() - c0;
        GSDeviceVK::GetInstance()->WaitForGPUIdle();
        tv += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        cpu.Draw();
        tc += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["of_cpu"] = tv / tc;
    // The drawing thread's own work (its processor time, not its waits): recording, uploads, submission.
    state.counters["record_of_cpu"] = tr / tc;
    state.counters["vk_ms"] = 1000.0 * tv / static_cast<double>(state.iterations());
    g_gs_device->Recycle(rt);
    CloseDevice();
}
BENCHMARK(BM_ZorvexVkSpriteFrameAndPresentVsCpuRasterizer)->Iterations(20)->Unit(benchmark::kMillisecond);

bool DiscardScreenshot(const std::string&, u32, u32, const std::vector<u32>&, u32) { return true; }

void BM_ZorvexVkVSyncWithScreenshotVsWithout(benchmark::State& state) {
    BenchWindow win;
    if (!win.display) return state.SkipWithError("no display");
    if (!OpenDevice(win)) return state.SkipWithError("no Vulkan device presenting on the window");
    zvBenchReleaseMemory();
    {
        rendkit::GlobalsGuard globals;
        alignas(16) GSPrivRegSet regs{};
        rendkit::ScriptedRenderer renderer;
        renderer.m_priv_regs = &regs;
        regs.PMODE = 1;
        GSPCRTCRegs::ReadCircuit& c = renderer.m_read_circuits.circuits[0];
        c.enabled = true;
        c.screen_rect = c.source_rect = GSVector4i(0, 0, kW, kH);
        GSTexture* out = g_gs_device->CreateRenderTarget(kW, kH, GSTexture::Format::Color, false);
        renderer.outputs[0] = out;
        GSSetScreenshotSaverForTesting(DiscardScreenshot);
        renderer.VSync(0, true, false);
        double with = 0, without = 0;
        for (auto _ : state) {
            renderer.QueueSnapshot("/tmp/zv_bench_vk_shot.png", 0);
            auto t0 = Clock::now();
            renderer.VSync(0, true, false);
            with += std::chrono::duration<double>(Clock::now() - t0).count();
            t0 = Clock::now();
            renderer.VSync(0, true, false);
            without += std::chrono::duration<double>(Clock::now() - t0).count();
        }
        GSJoinSnapshotThreads();
        state.counters["ratio"] = with / without;
        g_gs_device->Recycle(out);
        ImGuiManager::Shutdown(true);
    }
    CloseDevice();
}
BENCHMARK(BM_ZorvexVkVSyncWithScreenshotVsWithout)->Iterations(100)->Unit(benchmark::kMillisecond);

}  // namespace
