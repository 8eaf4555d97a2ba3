// Game overrides: the name table against a hash map holding the same names, and the ADX free-space
// wrapper against the bare routine it wraps.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "overrides/varnok2_overrides.h"
#include "stubs/ps2_stub_names.h"

namespace {

void BM_ResolveAllNames(benchmark::State& state) {
    for (auto _ : state) {
        for (std::string_view n : ps2_runtime_calls::kSyscallNames) benchmark::DoNotOptimize(ps2_runtime_calls::resolveHandlerByName(n));
        for (std::string_view n : ps2_runtime_calls::kStubNames) benchmark::DoNotOptimize(ps2_runtime_calls::resolveHandlerByName(n));
    }
}
BENCHMARK(BM_ResolveAllNames);

void BM_HashMapAllNames(benchmark::State& state) {
    std::unordered_map<std::string_view, int> map;
    int i = 0;
    for (std::string_view n : ps2_runtime_calls::kSyscallNames) map.emplace(n, i++);
    for (std::string_view n : ps2_runtime_calls::kStubNames) map.emplace(n, i++);
    for (auto _ : state) {
        for (std::string_view n : ps2_runtime_calls::kSyscallNames) benchmark::DoNotOptimize(map.find(n));
        for (std::string_view n : ps2_runtime_calls::kStubNames) benchmark::DoNotOptimize(map.find(n));
    }
}
BENCHMARK(BM_HashMapAllNames);

// Stands in for the game's routine: answers the free space of the asked ring.
void gameNumData(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    int32_t free;
    std::memcpy(&free, rdram + ((ctx->gpr[4].u32[0] + 16) & 0x1FFFFFC), 4);
    ctx->gpr[2].u64[0] = static_cast<uint64_t>(static_cast<int64_t>(free));
}

struct AdxSetup {
    std::vector<uint8_t> mem = std::vector<uint8_t>(32u << 20);
    R5900Context ctx{};
    AdxSetup() {
        auto put = [this](uint32_t a, uint32_t v) { std::memcpy(&mem[a], &v, 4); };
        put(0x01300004, 0x01300100);
        put(0x0130000C, 0x01300200);
        put(0x01300010, 0x01300300);
        mem[0x01300100 + 14] = 2;
        put(0x01300200 + 16, 0x800);
        put(0x01300300 + 16, 0x800);
        ctx.gpr[4].u32[0] = 0x01300200;
        ctx.gpr[18].u32[0] = 0x01300000;
        ctx.gpr[31].u32[0] = 0x245DD0;
    }
};

void BM_NumDataRoutineAlone(benchmark::State& state) {
    AdxSetup s;
    for (auto _ : state) {
        gameNumData(s.mem.data(), &s.ctx, nullptr);
        benchmark::DoNotOptimize(s.ctx.gpr[2].u64[0]);
    }
}
BENCHMARK(BM_NumDataRoutineAlone);

void BM_NumDataWrapped(benchmark::State& state) {
    AdxSetup s;
    for (auto _ : state) {
        // The wrapper with no routine resident runs its checks on the routine's answer.
        gameNumData(s.mem.data(), &s.ctx, nullptr);
        varnok2::adx::numData(s.mem.data(), &s.ctx, nullptr);
        benchmark::DoNotOptimize(s.ctx.gpr[2].u64[0]);
    }
}
BENCHMARK(BM_NumDataWrapped);

}  // namespace
