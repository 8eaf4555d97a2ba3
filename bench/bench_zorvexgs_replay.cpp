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
#include "bench/bench_zorvexgs_open.h"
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

// One replay of the sample capture into the open library; `draws` counts the library's draws in it.
zvreplay::Times ReplaySample(const ZvOpenLibrary& library, u64* draws = nullptr) {
    const u64 before = GSState::s_n;
    const zvreplay::Times t = zvreplay::Replay(*library.api(), SampleCapture(), [](uint64_t, const auto& memory, const auto& cpu) {
        benchmark::DoNotOptimize(memory.data());
        benchmark::DoNotOptimize(cpu.data());
    });
    if (draws)
        *draws = GSState::s_n - before;
    return t;
}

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
    ZvOpenLibrary library(nullptr, "zorvexgs_bench_replay");
    if (!library.api()) {
        state.SkipWithError("the library did not open on lavapipe");
        return;
    }
    ReplaySample(library);
    double libraryTime = 0, cpuTime = 0, readback = 0;
    u64 vsyncs = 0;
    for (auto _ : state) {
        const zvreplay::Times t = ReplaySample(library);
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
    ZvOpenLibrary library(ZvMakeRecordingDevice, "zorvexgs_bench_replay");
    if (!library.api()) {
        state.SkipWithError("the library did not open on the recording device");
        return;
    }
    ReplaySample(library);
    double hw = 0, cpu = 0;
    u64 draws = 0;
    for (auto _ : state) {
        u64 n = 0;
        const zvreplay::Times t = ReplaySample(library, &n);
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
