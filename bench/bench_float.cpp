// Cost of the float fast paths on ordinary operands, under nearest rounding and under the game thread's
// round-toward-zero, against plain host single operations and two alternatives that were considered:
//  - "host_checked": one host single operation and the exponent test. Right only under nearest rounding.
//  - "mode_checked": reads MXCSR on every call and takes the host operation under nearest rounding,
//    the double-and-integer-rounding path otherwise.
// Translated code is scalar, so every variant is kept scalar (the host loops would otherwise vectorise).
#include <bit>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>
#include <xmmintrin.h>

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

class RoundingModeScope {
public:
    explicit RoundingModeScope(benchmark::State& state) : saved_(std::fegetround()) {
        const bool towardZero = state.range(0) != 0;
        std::fesetround(towardZero ? FE_TOWARDZERO : FE_TONEAREST);
        state.SetLabel(towardZero ? "toward zero" : "nearest");
    }
    ~RoundingModeScope() { std::fesetround(saved_); }

private:
    int saved_;
};

template <typename T>
inline T scalar(T value) {
    asm("" : "+x"(value));
    return value;
}

inline bool atEdge(float r) { return ps2_float_detail::exponentAtEdge(std::bit_cast<uint32_t>(r)); }

struct HostAdd {
    float operator()(float a, float b) const { return scalar(a + b); }
};
struct HostMul {
    float operator()(float a, float b) const { return scalar(a * b); }
};
struct HostDiv {
    float operator()(float a, float b) const { return scalar(a / b); }
};
struct Ps2Add {
    float operator()(float a, float b) const { return ps2_fadd(a, b); }
};
struct Ps2Mul {
    float operator()(float a, float b) const { return ps2_fmul(a, b); }
};
struct Ps2Div {
    float operator()(float a, float b) const { return ps2_fdiv(a, b); }
};
struct HostCheckedAdd {
    float operator()(float a, float b) const {
        const float r = scalar(a + b);
        return atEdge(r) ? ps2_fadd_slow(a, b) : r;
    }
};
struct HostCheckedMul {
    float operator()(float a, float b) const {
        const float r = scalar(a * b);
        return atEdge(r) ? ps2_fmul_slow(a, b) : r;
    }
};
struct HostCheckedDiv {
    float operator()(float a, float b) const {
        const float r = scalar(a / b);
        if (atEdge(a) || atEdge(b) || atEdge(r)) return ps2_fdiv_slow(a, b);
        return r;
    }
};
struct ModeCheckedAdd {
    float operator()(float a, float b) const {
        if ((_mm_getcsr() & 0x6000u) == 0) return HostCheckedAdd{}(a, b);
        return ps2_fadd(a, b);
    }
};
struct ModeCheckedMul {
    float operator()(float a, float b) const {
        if ((_mm_getcsr() & 0x6000u) == 0) return HostCheckedMul{}(a, b);
        return ps2_fmul(a, b);
    }
};

// Independent operations: how many the core retires per second.
template <typename Op>
void throughput(benchmark::State& state) {
    const Inputs& in = inputs();
    std::vector<float> out(kCount);
    RoundingModeScope mode(state);
    const Op op;
    for (auto _ : state) {
        for (size_t i = 0; i < kCount; ++i) out[i] = op(in.a[i], in.b[i]);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

// A dependent chain, as in a guest loop accumulating a value: the latency of one operation.
template <typename Op, bool multiply>
void latency(benchmark::State& state) {
    const Inputs& in = inputs();
    const std::vector<float>& steps = multiply ? in.nearOne : in.small;
    RoundingModeScope mode(state);
    const Op op;
    for (auto _ : state) {
        float x = 1.0f;
        for (size_t i = 0; i < kCount; ++i) x = op(x, steps[i]);
        benchmark::DoNotOptimize(x);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kCount));
}

#define KIVO_FLOAT_BENCH(name, fn) BENCHMARK_TEMPLATE(fn, name)->Arg(0)->Arg(1)

KIVO_FLOAT_BENCH(HostAdd, throughput);
KIVO_FLOAT_BENCH(HostCheckedAdd, throughput);
KIVO_FLOAT_BENCH(ModeCheckedAdd, throughput);
KIVO_FLOAT_BENCH(Ps2Add, throughput);
KIVO_FLOAT_BENCH(HostMul, throughput);
KIVO_FLOAT_BENCH(HostCheckedMul, throughput);
KIVO_FLOAT_BENCH(ModeCheckedMul, throughput);
KIVO_FLOAT_BENCH(Ps2Mul, throughput);
KIVO_FLOAT_BENCH(HostDiv, throughput);
KIVO_FLOAT_BENCH(HostCheckedDiv, throughput);
KIVO_FLOAT_BENCH(Ps2Div, throughput);

BENCHMARK_TEMPLATE(latency, HostAdd, false)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(latency, HostCheckedAdd, false)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(latency, Ps2Add, false)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(latency, HostMul, true)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(latency, HostCheckedMul, true)->Arg(0)->Arg(1);
BENCHMARK_TEMPLATE(latency, Ps2Mul, true)->Arg(0)->Arg(1);

}  // namespace
