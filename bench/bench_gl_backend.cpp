// The OpenGL backend's cost to the game: queuing a 1 KiB GIF packet against copying its bytes
// ("of_memcpy", the target is at most 5), with the GL thread draining each packet or busy elsewhere, and
// the game's wait in Present while the GL thread keeps up, as a share of a 60 Hz vsync ("of_vsync", at
// most 0.1).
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
