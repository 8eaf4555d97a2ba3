// Cost of the float fast paths on ordinary operands against bare host single operations, both under the
// game thread's round-toward-zero. Each benchmark times the two loops side by side on the same inputs and
// prints "ratio": the bare operation's time over the fast path's, so 1.0 means the fast path costs
// nothing extra. Translated code is scalar, so every loop is kept scalar (it would otherwise vectorise).
// Both loops of a pair have the same shape: the compiler does not unroll a loop with a call on a cold
// path, so neither is unrolled.
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/ps2_float.h"

namespace {

constexpr size_t kCount = 4096;

struct Inputs {
    std::vector<float> a, b, small, nearOne;
};

const Inputs& inputs() {
    static const Inputs in = [] {
        Inputs v;
        std::mt19937 rng(1234u);
        std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
        std::uniform_int_distribution<int> exponent(-20, 20);
        std::uniform_real_distribution<float> step(-0.01f, 0.01f);
        std::uniform_real_distribution<float> factor(0.999f, 1.001f);
        for (size_t i = 0; i < kCount; ++i) {
            const float sign = (rng() & 1) ? -1.0f : 1.0f;
            v.a.push_back(sign * std::ldexp(mantissa(rng), exponent(rng)));
            v.b.push_back(std::ldexp(mantissa(rng), exponent(rng)));
            v.small.push_back(step(rng));
            v.nearOne.push_back(factor(rng));
        }
        return v;
    }();
    return in;
}

template <typename T>
inline T scalar(T value) {
    asm("" : "+x"(value));
    return value;
}

struct HostAdd {
    float operator()(float a, float b) const { return scalar(a + b); }
};
struct HostSub {
    float operator()(float a, float b) const { return scalar(a - b); }
};
struct HostMul {
    float operator()(float a, float b) const { return scalar(a * b); }
};
struct HostDiv {
    float operator()(float a, float b) const { return scalar(a / b); }
};
struct Ps2Add {
    float operator()(float a, float b) const { return scalar(ps2_fadd(a, b)); }
};
struct Ps2Sub {
    float operator()(float a, float b) const { return scalar(ps2_fsub(a, b)); }
};
struct Ps2Mul {
    float operator()(float a, float b) const { return scalar(ps2_fmul(a, b)); }
};
struct Ps2Div {
    float operator()(float a, float b) const { return scalar(ps2_fdiv(a, b)); }
};

// Independent operations: how many the core retires.
template <typename Op>
[[gnu::noinline]] void independent(std::vector<float>& out) {
    // Plain pointers, so that the call on the slow path does not make the loop reload them.
    const float* const a = inputs().a.data();
    const float* const b = inputs().b.data();
    float* const result = out.data();
    const Op op;
    for (size_t i = 0; i < kCount; ++i) result[i] = op(a[i], b[i]);
    benchmark::DoNotOptimize(result);
    benchmark::ClobberMemory();
}

// A dependent chain, as in a guest loop accumulating a value: the latency of one operation.
template <typename Op, bool multiply>
[[gnu::noinline]] void chained(std::vector<float>&) {
    const float* const steps = multiply ? inputs().nearOne.data() : inputs().small.data();
    const Op op;
    float x = 1.0f;
    for (size_t i = 0; i < kCount; ++i) x = op(x, steps[i]);
    benchmark::DoNotOptimize(x);
}

using Loop = void (*)(std::vector<float>&);

template <Loop host, Loop fast>
void fastPathAgainstHost(benchmark::State& state) {
    Ps2GuestRoundingScope towardZero;
    std::vector<float> out(kCount);
    using Clock = std::chrono::steady_clock;
    Clock::duration hostTime{}, fastTime{};
    for (auto _ : state) {
        const auto t0 = Clock::now();
        host(out);
        const auto t1 = Clock::now();
        fast(out);
        const auto t2 = Clock::now();
        hostTime += t1 - t0;
        fastTime += t2 - t1;
    }
    const double operations = static_cast<double>(state.iterations()) * kCount;
    state.counters["host_ns"] = std::chrono::duration<double, std::nano>(hostTime).count() / operations;
    state.counters["fast_ns"] = std::chrono::duration<double, std::nano>(fastTime).count() / operations;
    state.counters["ratio"] = std::chrono::duration<double>(hostTime) / std::chrono::duration<double>(fastTime);
}

BENCHMARK_TEMPLATE(fastPathAgainstHost, independent<HostAdd>, independent<Ps2Add>)->Name("throughput/add");
BENCHMARK_TEMPLATE(fastPathAgainstHost, independent<HostSub>, independent<Ps2Sub>)->Name("throughput/sub");
BENCHMARK_TEMPLATE(fastPathAgainstHost, independent<HostMul>, independent<Ps2Mul>)->Name("throughput/mul");
BENCHMARK_TEMPLATE(fastPathAgainstHost, independent<HostDiv>, independent<Ps2Div>)->Name("throughput/div");
BENCHMARK_TEMPLATE(fastPathAgainstHost, (chained<HostAdd, false>), (chained<Ps2Add, false>))->Name("latency/add");
BENCHMARK_TEMPLATE(fastPathAgainstHost, (chained<HostMul, true>), (chained<Ps2Mul, true>))->Name("latency/mul");

}  // namespace
