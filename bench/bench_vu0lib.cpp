// The VU0 math library against the same arithmetic in plain C++ on host arrays, both under the game
// thread's round-toward-zero: 1,000 matrix products through sceVu0MulMatrix (argument glue, three whole-
// object lookups and the copies included) and 1,000 vertices through one sceVu0RotTransPersN. Each
// benchmark times both sides batch by batch and keeps the fastest batch of each; "x_plain" is the
// library's time over the plain loop's, so 1.0 means the library costs nothing extra. KIVO_TRACE_VU0LIB
// is unset here, so MulMatrix's numbers include the trace check as every untraced call pays it.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>

#include <benchmark/benchmark.h>

#include "runtime/ps2_float.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"

namespace {

constexpr int kCount = 1000;
constexpr uint32_t kMatrices = 0x00200000u;  // kCount input pairs, 128 bytes each
constexpr uint32_t kProducts = 0x00300000u;
constexpr uint32_t kVertices = 0x00400000u;
constexpr uint32_t kScreen = 0x00500000u;
constexpr uint32_t kTransform = 0x00600000u;

using Clock = std::chrono::steady_clock;

struct Fixture {
    PS2Runtime runtime;
    uint8_t* rdram = nullptr;
    float matrices[kCount][2][16];
    float products[kCount][16];
    float vertices[kCount][4];
    int32_t screen[kCount][4];
    float transform[16];
};

Fixture& fixture() {
    static Fixture* f = [] {
        auto* fx = new Fixture();
        if (!fx->runtime.memory().initialize(kPs2MainMemorySize)) std::abort();
        fx->rdram = fx->runtime.memory().rdram;
        std::mt19937 rng(99);
        std::uniform_real_distribution<float> value(-2, 2);
        for (auto& pair : fx->matrices)
            for (auto& m : pair)
                for (float& v : m) v = value(rng);
        for (auto& v : fx->vertices) {
            for (int j = 0; j < 3; ++j) v[j] = value(rng) * 100.0f;
            v[3] = 1.0f;
        }
        for (float& v : fx->transform) v = value(rng);
        fx->transform[15] = 4.0f;
        std::memcpy(fx->rdram + kMatrices, fx->matrices, sizeof fx->matrices);
        std::memcpy(fx->rdram + kVertices, fx->vertices, sizeof fx->vertices);
        std::memcpy(fx->rdram + kTransform, fx->transform, sizeof fx->transform);
        return fx;
    }();
    return *f;
}

// The plain versions: the library's formulas on host arrays.
[[gnu::noinline]] void plainProducts(Fixture& f) {
    for (int k = 0; k < kCount; ++k) {
        const float* a = f.matrices[k][0];
        const float* b = f.matrices[k][1];
        float* out = f.products[k];
        for (int i = 0; i < 4; ++i) {
            const float* row = b + 4 * i;
            for (int j = 0; j < 4; ++j)
                out[4 * i + j] = (((row[0] * a[j] + 0.0f) + row[1] * a[4 + j]) + row[2] * a[8 + j]) + row[3] * a[12 + j];
        }
    }
}

int32_t truncate(float v) { return !(v >= -2147483648.0f && v < 2147483648.0f) ? INT32_MIN : static_cast<int32_t>(v); }

[[gnu::noinline]] void plainRotTransPers(Fixture& f) {
    const float* m = f.transform;
    for (int k = 0; k < kCount; ++k) {
        const float* v = f.vertices[k];
        float t[4];
        for (int j = 0; j < 4; ++j) t[j] = ((m[j] * v[0] + m[4 + j] * v[1]) + m[8 + j] * v[2]) + m[12 + j] * v[3];
        const float q = t[3] == 0.0f ? 0.0f : 1.0f / t[3];
        f.screen[k][0] = truncate((t[0] * q) * 16.0f);
        f.screen[k][1] = truncate((t[1] * q) * 16.0f);
        f.screen[k][2] = truncate(t[2] * q);
        f.screen[k][3] = truncate(t[3]);
    }
}

[[gnu::noinline]] void libraryProducts(Fixture& f, R5900Context& ctx) {
    for (int k = 0; k < kCount; ++k) {
        ctx.gpr[4].u64[0] = kProducts + 64u * k;
        ctx.gpr[5].u64[0] = kMatrices + 128u * k;
        ctx.gpr[6].u64[0] = kMatrices + 128u * k + 64u;
        ps2_stubs::sceVu0MulMatrix(f.rdram, &ctx, &f.runtime);
    }
}

[[gnu::noinline]] void libraryRotTransPers(Fixture& f, R5900Context& ctx) {
    ctx.gpr[4].u64[0] = kScreen;
    ctx.gpr[5].u64[0] = kTransform;
    ctx.gpr[6].u64[0] = kVertices;
    ctx.gpr[7].u64[0] = kCount;
    ctx.gpr[8].u64[0] = 0;
    ps2_stubs::sceVu0RotTransPersN(f.rdram, &ctx, &f.runtime);
}

template <typename Plain, typename Library>
void compare(benchmark::State& state, Plain plain, Library library) {
    Fixture& f = fixture();
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    Ps2GuestRoundingScope towardZero;
    auto bestPlain = Clock::duration::max(), bestLibrary = bestPlain;
    for (auto _ : state) {
        auto start = Clock::now();
        plain(f);
        benchmark::ClobberMemory();
        bestPlain = std::min(bestPlain, Clock::now() - start);
        start = Clock::now();
        library(f, ctx);
        benchmark::ClobberMemory();
        bestLibrary = std::min(bestLibrary, Clock::now() - start);
    }
    const auto ns = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / kCount; };
    state.counters["plain_ns"] = ns(bestPlain);
    state.counters["library_ns"] = ns(bestLibrary);
    state.counters["x_plain"] = ns(bestPlain) > 0 ? ns(bestLibrary) / ns(bestPlain) : 0.0;
}

void BM_Vu0MulMatrixVsPlain(benchmark::State& state) { compare(state, plainProducts, libraryProducts); }
BENCHMARK(BM_Vu0MulMatrixVsPlain);

void BM_Vu0RotTransPersNVsPlain(benchmark::State& state) { compare(state, plainRotTransPers, libraryRotTransPers); }
BENCHMARK(BM_Vu0RotTransPersNVsPlain);

}  // namespace
