// The graphics library's support code on its hot paths, each against a reference in the same run; the
// "ratio" counter is the reference's time over ours (above 1 means ours is faster), except for the
// dropped log message, where it is our time over an empty call's (the cost of the level test).
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/Console.h"
#include "common/Semaphore.h"
#include "common/SmallString.h"

// Counts malloc calls while a benchmark asks for it, to show that a line built on the stack allocates
// nothing. The rest of the process is served unchanged by the C library's allocator.
extern "C" void* __libc_malloc(std::size_t size);
namespace {
std::atomic<bool> g_countMallocs{false};
std::atomic<long> g_mallocs{0};
}  // namespace
extern "C" void* malloc(std::size_t size) {
    if (g_countMallocs.load(std::memory_order_relaxed)) g_mallocs.fetch_add(1, std::memory_order_relaxed);
    return __libc_malloc(size);
}

namespace {

using Clock = std::chrono::steady_clock;

__attribute__((noinline)) void EmptyLogCall(LOGLEVEL level, ConsoleColors color, const char* format, ...) {
    benchmark::DoNotOptimize(level);
    benchmark::DoNotOptimize(color);
    benchmark::DoNotOptimize(format);
}

void BM_ZvLogDroppedMessage(benchmark::State& state) {
    constexpr int kCalls = 1000;
    Clock::duration ours{}, empty{};
    int value = 3;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (int i = 0; i < kCalls; i++) Log::Writef(LOGLEVEL_INFO, Color_Default, "frame %d", value);
        auto t1 = Clock::now();
        for (int i = 0; i < kCalls; i++) EmptyLogCall(LOGLEVEL_INFO, Color_Default, "frame %d", value);
        auto t2 = Clock::now();
        ours += t1 - t0;
        empty += t2 - t1;
    }
    const double calls = static_cast<double>(state.iterations()) * kCalls;
    state.counters["dropped_ns"] = std::chrono::duration<double, std::nano>(ours).count() / calls;
    state.counters["empty_ns"] = std::chrono::duration<double, std::nano>(empty).count() / calls;
    state.counters["ratio"] = std::chrono::duration<double>(ours) / std::chrono::duration<double>(empty);
}
BENCHMARK(BM_ZvLogDroppedMessage);

// A message line of about 100 characters, like the library's file and texture messages: mostly text
// with a few numbers. (A line of ten numbers spends nearly all its time converting them, and the two
// forms then differ by the one allocation only.)
#define ZV_LINE_FORMAT "{}: {} ({}x{}, {} levels) from {}"
#define ZV_LINE_ARGS(i) "Loaded replacement texture", "0123456789abcdef-00000000", 256 + (i & 7), 256, i % 9, \
                        "/home/user/textures/SKVO-00001/a.png"

void BM_ZvSmallStackStringLine(benchmark::State& state) {
    constexpr int kLines = 200;
    Clock::duration ours{}, reference{};
    long ourMallocs = 0;
    std::size_t length = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        g_mallocs = 0;
        g_countMallocs = true;
        for (int i = 0; i < kLines; i++) {
            SmallStackString<512> line;
            line.append_format(ZV_LINE_FORMAT, ZV_LINE_ARGS(i));
            length = line.length();
            benchmark::DoNotOptimize(line.data());
        }
        g_countMallocs = false;
        ourMallocs += g_mallocs.load();
        auto t1 = Clock::now();
        for (int i = 0; i < kLines; i++) {
            std::string line;
            line = fmt::format(ZV_LINE_FORMAT, ZV_LINE_ARGS(i));
            benchmark::DoNotOptimize(line.data());
        }
        auto t2 = Clock::now();
        ours += t1 - t0;
        reference += t2 - t1;
    }
    const double lines = static_cast<double>(state.iterations()) * kLines;
    state.counters["line_chars"] = static_cast<double>(length);
    state.counters["ours_ns"] = std::chrono::duration<double, std::nano>(ours).count() / lines;
    state.counters["fmt_string_ns"] = std::chrono::duration<double, std::nano>(reference).count() / lines;
    state.counters["ratio"] = std::chrono::duration<double>(reference) / std::chrono::duration<double>(ours);
    state.counters["mallocs"] = static_cast<double>(ourMallocs);
    if (ourMallocs != 0) state.SkipWithError("the stack string allocated on the heap");
}
BENCHMARK(BM_ZvSmallStackStringLine);

// Ping-pong between two threads: each side is the worker of one semaphore and the producer of the
// other. The reference does the same with a mutex, a condition variable and a turn flag.
void BM_ZvWorkSemaRoundTrip(benchmark::State& state) {
    constexpr int kRounds = 2000;
    Clock::duration ours{}, reference{};
    for (auto _ : state) {
        {
            Threading::WorkSema toWorker, toMain;
            std::thread worker([&] {
                for (int i = 0; i < kRounds; i++) {
                    toWorker.WaitForWorkWithSpin();
                    toMain.NotifyWork();
                }
            });
            const auto t0 = Clock::now();
            for (int i = 0; i < kRounds; i++) {
                toWorker.NotifyWork();
                toMain.WaitForWorkWithSpin();
            }
            ours += Clock::now() - t0;
            worker.join();
        }
        {
            std::mutex mutex;
            std::condition_variable cv;
            int turn = 0;  // 1: the worker's, 0: main's
            std::thread worker([&] {
                for (int i = 0; i < kRounds; i++) {
                    std::unique_lock lock(mutex);
                    cv.wait(lock, [&] { return turn == 1; });
                    turn = 0;
                    cv.notify_all();
                }
            });
            const auto t0 = Clock::now();
            for (int i = 0; i < kRounds; i++) {
                std::unique_lock lock(mutex);
                turn = 1;
                cv.notify_all();
                cv.wait(lock, [&] { return turn == 0; });
            }
            reference += Clock::now() - t0;
            worker.join();
        }
    }
    const double rounds = static_cast<double>(state.iterations()) * kRounds;
    state.counters["worksema_ns"] = std::chrono::duration<double, std::nano>(ours).count() / rounds;
    state.counters["condvar_ns"] = std::chrono::duration<double, std::nano>(reference).count() / rounds;
    state.counters["ratio"] = std::chrono::duration<double>(reference) / std::chrono::duration<double>(ours);
}
BENCHMARK(BM_ZvWorkSemaRoundTrip)->UseRealTime()->Iterations(20);

}  // namespace
