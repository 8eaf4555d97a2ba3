// kivo_zorvex_replay's replay of the sample title's capture (made at build time), its two sides timed in
// the same run, each replay from the capture's start memory with both memories handed back at every
// vsync, as the tool compares them:
// - the library's hardware renderer on lavapipe (headless, LP_NUM_THREADS as the user has it) against
//   the program's CPU rasterizer, in vsyncs per second (LibraryVsyncsPerSec, CpuVsyncsPerSec; their
//   ratio LibraryOverCpu, at least 0.5 wanted);
// - the hardware renderer on the recording device, which does no device work, against the CPU
//   rasterizer, in CPU time per draw: the library's packets and Vsync against the CPU rasterizer's
//   packets and the wait for its band workers, neither side's copy of the whole memory at each vsync
//   (HwPerDrawUs, CpuPerDrawUs; HwOverCpu, at most 0.25 wanted).
// The library opens once per benchmark and replays once untimed first, so that its pipelines are built
// and its shader cache is read before the timed replays.
#include "GS/GS.h"
#include "GS/GSState.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "bench/bench_zorvexgs_kit.h"
#include "bridge/Bridge.h"
#include "bridge/HostStubs.h"
#include "tests/zorvexgs_device/device_kit.h"
#include "tools/gs_raw_capture.h"
#include "tools/zorvex_replay_run.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#if defined(KIVO_BENCH_SAMPLE_CAPTURE) && defined(ZORVEXGS_BENCH_RESOURCES)

namespace {

const gsraw::Capture& SampleCapture() {
    static const gsraw::Capture cap = gsraw::Load(KIVO_BENCH_SAMPLE_CAPTURE);
    return cap;
}

// The recording device with no window to present to: every frame is skipped, as a device without a
// surface skips it, so the user interface's frame ends without a draw.
class HeadlessRecordingDevice final : public devkit::RecordingDevice {
public:
    PresentResult BeginPresent(bool) override { return PresentResult::FrameSkipped; }
};

std::unique_ptr<GSDevice> MakeRecordingDevice(GSRendererType) { return std::make_unique<HeadlessRecordingDevice>(); }

// The library opened as the tool opens its renderers without a window: through the table's internal
// open step on the render window already set (none: surfaceless). Null `device` is the product's
// Vulkan device.
class OpenLibrary {
public:
    explicit OpenLibrary(GSDeviceFactory device) {
        ::setenv("VK_LOADER_DRIVERS_SELECT", "*lvp*", 0);
        const std::filesystem::path cache = std::filesystem::temp_directory_path() / "zorvexgs_bench_replay";
        std::filesystem::create_directories(cache);
        zvBenchReleaseMemory();
        zorvexgs::SetRenderWindow(WindowInfo());
        zorvexgs::SetFolders(ZORVEXGS_BENCH_RESOURCES, cache.string());
        GSSetFactoriesForTesting(device, nullptr);
        GSOptions options;
        options.Renderer = GSRendererType::VK;
        options.UpscaleMultiplier = 1.0f;
        api_ = zorvexgs_get_api(ZORVEXGS_API_VERSION);
        open_ = api_ && zorvexgs::bridge::OpenRendererForTesting(options, GSRendererType::VK);
        if (open_)
            api_->SetScale(1.0f);
    }
    ~OpenLibrary() {
        if (open_)
            api_->Close();
        GSTextureReplacements::Shutdown();
        GSSetFactoriesForTesting(nullptr, nullptr);
    }
    const ZorvexGsApi* api() const { return open_ ? api_ : nullptr; }

    // One replay of the capture; `draws` counts the library's draws in it.
    zvreplay::Times Replay(u64* draws = nullptr) {
        const u64 before = GSState::s_n;
        const zvreplay::Times t = zvreplay::Replay(*api_, SampleCapture(), [](uint64_t, const auto& library, const auto& cpu) {
            benchmark::DoNotOptimize(library.data());
            benchmark::DoNotOptimize(cpu.data());
        });
        if (draws)
            *draws = GSState::s_n - before;
        return t;
    }

private:
    const ZorvexGsApi* api_ = nullptr;
    bool open_ = false;
};

bool HaveCapture(benchmark::State& state) {
    const gsraw::Capture& cap = SampleCapture();
    if (!cap.error.empty()) {
        state.SkipWithError(("the sample capture: " + cap.error).c_str());
        return false;
    }
    return true;
}

void BM_ZvReplayLavapipeVsCpuRaster(benchmark::State& state) {
    if (!HaveCapture(state))
        return;
    OpenLibrary library(nullptr);
    if (!library.api()) {
        state.SkipWithError("the library did not open on lavapipe");
        return;
    }
    library.Replay();
    double libraryTime = 0, cpuTime = 0, readback = 0;
    u64 vsyncs = 0;
    for (auto _ : state) {
        const zvreplay::Times t = library.Replay();
        libraryTime += t.library();
        cpuTime += t.cpu();
        readback += t.libraryReadback;
        vsyncs += t.vsyncs;
    }
    const double libraryRate = double(vsyncs) / std::max(libraryTime, 1e-12);
    const double cpuRate = double(vsyncs) / std::max(cpuTime, 1e-12);
    state.counters["LibraryVsyncsPerSec"] = libraryRate;
    state.counters["CpuVsyncsPerSec"] = cpuRate;
    state.counters["LibraryOverCpu"] = libraryRate / cpuRate;
    // How much of the library's time is its read-back of the whole memory at every vsync.
    state.counters["LibraryReadbackShare"] = readback / std::max(libraryTime, 1e-12);
    state.counters["VsyncsPerReplay"] = double(vsyncs) / double(state.iterations());
}
BENCHMARK(BM_ZvReplayLavapipeVsCpuRaster)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ZvReplayRecordingPerDrawVsCpuRaster(benchmark::State& state) {
    if (!HaveCapture(state))
        return;
    OpenLibrary library(MakeRecordingDevice);
    if (!library.api()) {
        state.SkipWithError("the library did not open on the recording device");
        return;
    }
    library.Replay();
    double hw = 0, cpu = 0;
    u64 draws = 0;
    for (auto _ : state) {
        u64 n = 0;
        const zvreplay::Times t = library.Replay(&n);
        hw += t.libraryDrawing();
        cpu += t.cpuDrawing();
        draws += n;
        // The device keeps every call it was given; only the renderer's work is wanted here.
        static_cast<devkit::RecordingDevice*>(g_gs_device.get())->calls.clear();
    }
    const double perDraw = draws ? 1e6 / double(draws) : 0.0;
    state.counters["HwPerDrawUs"] = hw * perDraw;
    state.counters["CpuPerDrawUs"] = cpu * perDraw;
    state.counters["HwOverCpu"] = hw / std::max(cpu, 1e-12);
    state.counters["DrawsPerReplay"] = double(draws) / double(state.iterations());
}
BENCHMARK(BM_ZvReplayRecordingPerDrawVsCpuRaster)->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

#endif
