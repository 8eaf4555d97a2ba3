// Game overrides: the name table against a hash map holding the same names, the ADX free-space wrapper
// against the game's routine it wraps, and the look-at routine with the shoulder view against the routine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "generated/sample/slus_999_routines.h"
#include "menu/kivo_switch.h"
#include "overrides/varnok2_overrides.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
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

// The game's routines as SLUS_999.99 has them (their translated form), resident in the runtime's guest
// memory as an overlay, so that each wrapper finds them through overlayOriginal as in the program.
struct GameScene {
    PS2Runtime runtime;
    uint8_t* mem = nullptr;
    R5900Context ctx{};
    // 16 bytes, as every overlay of the game has.
    static constexpr uint8_t kSignature[16] = {0x4D, 0x57, 0x6F, 0x33, 0x4B, 0x49, 0x56, 0x4F,
                                               0x62, 0x65, 0x6E, 0x63, 0x68, 0x00, 0x00, 0x01};
    static constexpr PS2OverlayFunction kFunctions[] = {{0x1FE2D0u, &look_at_0x1fe2d0},
                                                        {0x2613B0u, &num_data_0x2613b0}};

    GameScene() {
        ps2ResetFunctionLookupForTesting();
        runtime.memory().initialize(0x2000000u);
        mem = runtime.memory().rdram;
        std::memcpy(mem + 0x1FE2D0u, kSignature, sizeof kSignature);
        ps2RegisterOverlay({"bench", 0x1FE2D0u, kSignature, sizeof kSignature, kFunctions, 2});
    }
    ~GameScene() { ps2ResetFunctionLookupForTesting(); }
    void put(uint32_t a, uint32_t v) { std::memcpy(mem + a, &v, 4); }
    void putVec(uint32_t a, float x, float y, float z) {
        const float v[3] = {x, y, z};
        std::memcpy(mem + a, v, 12);
    }
};

// The ADX model's handle with two rings, channel 1 fuller: every call is an adjustment.
struct AdxScene : GameScene {
    AdxScene() {
        put(0x0164D004, 0x0164D100);
        put(0x0164D00C, 0x0164D200);
        put(0x0164D010, 0x0164D240);
        mem[0x0164D100 + 14] = 2;
        for (uint32_t ring : {0x0164D200u, 0x0164D240u}) {
            put(ring, 0x474E4952);
            put(ring + 4, 1024);
        }
        put(0x0164D240 + 8, 512);
        put(0x0164D240 + 16, 512);
        ctx.gpr[4].u32[0] = 0x0164D200;
        ctx.gpr[18].u32[0] = 0x0164D000;
        ctx.gpr[31].u32[0] = 0x245DD0;
    }
};

void BM_NumDataRoutineAlone(benchmark::State& state) {
    AdxScene s;
    for (auto _ : state) {
        s.ctx.gpr[5].u64[0] = 0;
        num_data_0x2613b0(s.mem, &s.ctx, &s.runtime);
        benchmark::DoNotOptimize(s.ctx.gpr[2].u64[0]);
    }
}
BENCHMARK(BM_NumDataRoutineAlone);

void BM_NumDataWrapped(benchmark::State& state) {
    AdxScene s;
    // Each call is held back (its line is written for the first 20 only).
    for (auto _ : state) {
        s.ctx.gpr[5].u64[0] = 0;
        s.ctx.gpr[31].u32[0] = 0x245DD0;
        varnok2::adx::numData(s.mem, &s.ctx, &s.runtime);
        benchmark::DoNotOptimize(s.ctx.gpr[2].u64[0]);
    }
}
BENCHMARK(BM_NumDataWrapped);

// The game camera's call: a fight-mode camera object, the hero under the world root.
struct CameraScene : GameScene {
    CameraScene() {
        put(0x0064AA38, 0x01503000);
        put(0x01503000 + 0x390, 0x01504000);
        putVec(0x01504000 + 0xA70, 100, 0, 200);
        mem[0x01501000 + 0x1F10] = 3;
        putVec(0x01500000, 100, 20, 170);
        putVec(0x01500010, 100, 10, 230);
        ctx.gpr[4].u32[0] = 0x01500000;
        ctx.gpr[5].u32[0] = 0x01500010;
        ctx.gpr[20].u32[0] = 0x01501000;
    }
};

void BM_LookAtRoutineAlone(benchmark::State& state) {
    CameraScene s;
    for (auto _ : state) {
        s.ctx.gpr[31].u32[0] = 0x4654CC;
        look_at_0x1fe2d0(s.mem, &s.ctx, &s.runtime);
        benchmark::DoNotOptimize(s.mem[0x642400 + 64]);
    }
}
BENCHMARK(BM_LookAtRoutineAlone);

void BM_LookAtWithShoulderView(benchmark::State& state) {
    CameraScene s;
    varnok2::shoulder::resetForTest();
    std::atomic<bool>* on = kivoSwitchFlag("shoulder");
    on->store(true);
    for (auto _ : state) {
        s.ctx.gpr[31].u32[0] = 0x4654CC;
        varnok2::shoulder::lookAt(s.mem, &s.ctx, &s.runtime);
        benchmark::DoNotOptimize(s.mem[0x642400 + 64]);
    }
    on->store(false);
    varnok2::shoulder::releaseControls();
}
BENCHMARK(BM_LookAtWithShoulderView);

}  // namespace
