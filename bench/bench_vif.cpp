// UNPACK throughput per format on the fast path (mode 0, CL = WL = 1, NUM 256: 4 KiB of VU1 data
// memory per call), in bytes written to VU memory, against memcpy of the same 4 KiB: the floor any
// unpack pays. The masked variants add the per-lane mask selection.
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/ps2_memory.h"

namespace {

constexpr uint32_t kQuadwords = 256;
constexpr uint32_t kWritten = kQuadwords * 16;

struct Format {
    uint32_t vn, vl;
};

void BM_Memcpy(benchmark::State& state) {
    std::vector<uint8_t> source(kWritten, 0x3C);
    std::vector<uint8_t> destination(PS2Memory::kVu1MemorySize);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), kWritten);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWritten);
}
BENCHMARK(BM_Memcpy);

// Arguments: vn, vl, masked.
void BM_UnpackFastPath(benchmark::State& state) {
    const uint32_t vn = static_cast<uint32_t>(state.range(0));
    const uint32_t vl = static_cast<uint32_t>(state.range(1));
    const bool masked = state.range(2) != 0;
    std::mt19937 rng(3);
    std::vector<uint8_t> source(kWritten);
    for (auto& b : source) b = static_cast<uint8_t>(rng());
    std::vector<uint8_t> memory(PS2Memory::kVu1MemorySize);
    VIFRegisters regs;
    regs.cycle = 0x0101;
    regs.mask = 0x1B1B1B1Bu;
    const uint32_t code = (0x60u | (masked ? 0x10u : 0u) | (vn << 2) | vl) << 24;  // NUM 0: 256, address 0
    for (auto _ : state) {
        benchmark::DoNotOptimize(PS2Memory::unpackToVu(regs, memory.data(), PS2Memory::kVu1MemorySize, true, code,
                                                       source.data(), kWritten));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kWritten);
}

void unpackFormats(benchmark::internal::Benchmark* b) {
    const Format formats[] = {{3, 0}, {2, 0}, {1, 0}, {0, 0}, {3, 1}, {2, 1}, {1, 1},
                              {0, 1}, {3, 2}, {2, 2}, {1, 2}, {0, 2}, {3, 3}};
    b->ArgNames({"vn", "vl", "masked"});
    for (int masked = 0; masked < 2; ++masked) {
        for (const Format& f : formats) b->Args({f.vn, f.vl, masked});
    }
}
BENCHMARK(BM_UnpackFastPath)->Apply(unpackFormats);

}  // namespace
