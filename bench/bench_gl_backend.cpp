// The OpenGL backend's cost to the game: queuing a 1 KiB GIF packet against copying its bytes
// ("of_memcpy", the target is at most 5), with the GL thread draining each packet or busy elsewhere, and
// the game's wait in Present while the GL thread keeps up, as a share of a 60 Hz vsync ("of_vsync", at
// most 0.1), and the game thread's time per frame with the interpolating backend against the plain one.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gl/gl_interp.h"
#include "runtime/ps2_gs_registers.h"

namespace {

struct BackendBench {
    BackendBench() { backend->Initialize(vram.data(), static_cast<uint32_t>(vram.size())); }
    GSRegisters registers;
    std::vector<uint8_t> vram = std::vector<uint8_t>(4u << 20);
    std::unique_ptr<GLBackend> backend = std::make_unique<GLBackend>(&registers);
};

BackendBench* bench() {
    static const std::unique_ptr<BackendBench> instance = []() -> std::unique_ptr<BackendBench> {
        try {
            return std::make_unique<BackendBench>();
        } catch (const std::exception&) {
            return nullptr;
        }
    }();
    return instance.get();
}

// 1 KiB: a PACKED tag of 63 A+D writes of a register the GS ignores.
std::vector<uint64_t> packet1KiB() {
    std::vector<uint64_t> words;
    words.push_back(63 | (uint64_t(1) << 15) | (uint64_t(1) << 60));
    words.push_back(0xE);
    for (int i = 0; i < 63; ++i) {
        words.push_back(0);
        words.push_back(0x7F);
    }
    return words;
}

// Seconds to copy one packet's bytes into a growing buffer.
double copySeconds(const uint8_t* data, uint32_t bytes) {
    std::vector<uint8_t> sink;
    sink.reserve(256 * bytes);
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < 64; ++round) {
        sink.clear();
        for (int i = 0; i < 256; ++i) sink.insert(sink.end(), data, data + bytes);
        benchmark::DoNotOptimize(sink.data());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / (64 * 256);
}

// state.range(0) 1: the GL thread is kept busy meanwhile (as while it draws), so the caller never meets
// it at the queue; 0: it drains every packet as it comes.
void BM_GLBackendProcessGif1KiB(benchmark::State& state) {
    BackendBench* b = bench();
    if (!b) return state.SkipWithError("no GL context");
    const bool busy = state.range(0) != 0;
    const std::vector<uint64_t> words = packet1KiB();
    const auto* data = reinterpret_cast<const uint8_t*>(words.data());
    const uint32_t bytes = static_cast<uint32_t>(words.size() * 8);
    double queued = 0;
    int64_t n = 0;
    for (auto _ : state) {
        std::mutex m;
        std::condition_variable cv;
        bool inside = false, release = false;
        std::thread holder;
        if (busy) {
            holder = std::thread([&] {
                b->backend->call([&] {
                    std::unique_lock<std::mutex> lock(m);
                    inside = true;
                    cv.notify_all();
                    cv.wait(lock, [&] { return release; });
                });
            });
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [&] { return inside; });
        }
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 256; ++i) b->backend->ProcessGIF(3, data, bytes);
        queued += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        n += 256;
        if (busy) {
            {
                std::lock_guard<std::mutex> lock(m);
                release = true;
            }
            cv.notify_all();
            holder.join();
        }
        // The GL thread catches up outside the measured time, so the queue stays short.
        b->backend->Sync(GSSyncReason::Reset);
    }
    state.counters["of_memcpy"] = (queued / static_cast<double>(n)) / copySeconds(data, bytes);
}
BENCHMARK(BM_GLBackendProcessGif1KiB)->Arg(0)->Arg(1);

void BM_GLBackendPresentWait(benchmark::State& state) {
    BackendBench* b = bench();
    if (!b) return state.SkipWithError("no GL context");
    GSPresentationRequest request{};
    request.PMODE = 1;
    request.DISPFB1 = uint64_t(10) << 9;
    request.DISPLAY1 = (uint64_t(639) << 32) | (uint64_t(447) << 44);
    double waited = 0;
    int64_t presents = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(b->backend->Present(request));
        waited += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++presents;
        ++request.vsyncCount;
        // A game's vsync: the GL thread has the rest of it.
        state.PauseTiming();
        b->backend->Sync(GSSyncReason::Reset);
        state.ResumeTiming();
    }
    state.counters["of_vsync"] = (waited / static_cast<double>(presents)) / (1.0 / 60.0);
}
BENCHMARK(BM_GLBackendPresentWait)->Iterations(120);

}  // namespace

namespace {

// The game thread's time for one frame of 64 sprite packets and two presents, on a plain GL backend
// (range 0) and on the interpolating one (range 1); the interpolating run prints its share of the plain
// one ("of_plain", the target is at most 1.3).
double plainFrameSeconds = 0;

void BM_GLGameFrame(benchmark::State& state) {
    const bool interpolating = state.range(0) != 0;
    GSRegisters registers;
    std::vector<uint8_t> vram(4u << 20);
    std::unique_ptr<GSRasterBackend> backend;
    try {
        if (interpolating) backend = std::make_unique<InterpBackend>(registers);
        else backend = std::make_unique<GLBackend>(&registers);
        backend->Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    } catch (const std::exception&) {
        return state.SkipWithError("no GL context");
    }
    std::vector<uint64_t> sprite;
    sprite.push_back(3 | (uint64_t(1) << 15) | (uint64_t(1) << 60));
    sprite.push_back(0xE);
    for (uint64_t w : {uint64_t(0x6), uint64_t(0x00), uint64_t(0x80FF0000), uint64_t(0x01), uint64_t(0x01000100),
                       uint64_t(0x05)}) {
        sprite.push_back(w);
    }
    GSPresentationRequest request{};
    request.PMODE = 1;
    request.DISPFB1 = uint64_t(10) << 9;
    request.DISPLAY1 = (uint64_t(639) << 32) | (uint64_t(447) << 44);
    double spent = 0;
    int64_t frames = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 64; ++i)
            backend->ProcessGIF(3, reinterpret_cast<const uint8_t*>(sprite.data()), uint32_t(sprite.size() * 8));
        for (int vsync = 0; vsync < 2; ++vsync) {
            request.vsyncCount = uint64_t(frames) * 2 + vsync;
            request.DISPFB1 ^= uint64_t(vsync == 0) << 20;
            benchmark::DoNotOptimize(backend->Present(request));
        }
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++frames;
        // Two vsyncs of a 30 Hz game: the GL threads have the rest of them.
        state.PauseTiming();
        std::this_thread::sleep_for(std::chrono::milliseconds(4));
        state.ResumeTiming();
    }
    const double perFrame = spent / static_cast<double>(frames);
    if (!interpolating) plainFrameSeconds = perFrame;
    else if (plainFrameSeconds > 0) state.counters["of_plain"] = perFrame / plainFrameSeconds;
}
BENCHMARK(BM_GLGameFrame)->Arg(0)->Arg(1)->Iterations(60)->Unit(benchmark::kMicrosecond);

}  // namespace
