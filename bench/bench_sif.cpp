// The EE side of the IOP link on its hot path: advanceIop, called at every flush of EE cycles, with
// the IOP on its own thread, against a plain call of the same shape ("x_plain", the ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_runtime.h"

namespace {

constexpr uint64_t kFlushCycles = 256;

[[gnu::noinline]] void plainFlush(uint64_t& sink, uint64_t cycles) { benchmark::DoNotOptimize(sink += cycles); }

double plainSecondsPerCall() {
    uint64_t sink = 0;
    constexpr int kCalls = 1 << 22;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) plainFlush(sink, kFlushCycles);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kCalls;
}

void BM_ThreadedAdvanceIopVsPlainCall(benchmark::State& state) {
    auto runtime = std::make_unique<PS2Runtime>();
    PS2IopHostAdapter& host = *runtime->iopHostAdapter();
    uint64_t ran = 0;
    host.startIopThread([&ran](uint64_t n) { benchmark::DoNotOptimize(ran += n); });
    const double plain = plainSecondsPerCall();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) host.advanceIop(kFlushCycles);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    host.stopIopThread();
    const double perCall = spent.count() / static_cast<double>(state.iterations());
    state.counters["x_plain"] = perCall / plain;
}
BENCHMARK(BM_ThreadedAdvanceIopVsPlainCall);

}  // namespace
