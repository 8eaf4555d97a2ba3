// The display side's per-frame cost on the headless presenting device of the tests: one vertical sync
// (merge, presentation and hooks, dumps off) as a fraction of a 60 Hz frame, and one with a queued
// screenshot against one without (the picture's copy on the device not executed, its download and
// the hand-over to the writer thread included), timed in the same iteration so a busy host changes both alike.
#include "bench/bench_zorvexgs_kit.h"
#include "tests/zorvexgs_state/renderer_kit.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

bool DiscardScreenshot(const std::string&, u32, u32, const std::vector<u32>&, u32) { return true; }

struct Scene {
    rendkit::Stage<> st;
    Scene() {
        st.renderer->outputs[0] = st.Tex(640, 448);
        st.regs.PMODE = 1;
        st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
        GSSetScreenshotSaverForTesting(DiscardScreenshot);
        // The read-back's copy is the GPU's work: measured here is what the vertical sync itself does.
        st.device->executeCopies = false;
    }
    void Frame() {
        st.renderer->VSync(0, true, false);
        st.device->log.clear();
        st.device->merges.clear();
        st.device->presentRects.clear();
        st.device->calls.clear();
    }
};

void BM_ZvVSyncShareOfA60HzFrame(benchmark::State& state) {
    zvBenchReleaseMemory();
    Scene s;
    double t = 0;
    int n = 0;
    for (auto _ : state) {
        t += Seconds([&] { s.Frame(); });
        n++;
    }
    state.counters["frame_share"] = (t / n) / (1.0 / 60.0);
}
BENCHMARK(BM_ZvVSyncShareOfA60HzFrame)->Iterations(2000);

void BM_ZvVSyncWithScreenshotVsWithout(benchmark::State& state) {
    zvBenchReleaseMemory();
    Scene s;
    double with = 0, without = 0;
    for (auto _ : state) {
        s.st.renderer->QueueSnapshot("/tmp/zv_bench_shot.png", 0);
        with += Seconds([&] { s.Frame(); });
        without += Seconds([&] { s.Frame(); });
    }
    GSJoinSnapshotThreads();
    state.counters["ratio"] = with / without;
}
BENCHMARK(BM_ZvVSyncWithScreenshotVsWithout)->Iterations(200);

}  // namespace
