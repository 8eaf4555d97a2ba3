// Lookups on the path of every scheduler entry and dispatch: the main table, and overlay lookups
// that hit the per-thread cache or have to scan the registry.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

void benchFunction(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->gpr[2].u32[0] = 1; }

// Overlays shaped like the game's: several modules at one load address, one large resident module,
// entries every 32 bytes from load address + 0x40.
struct OverlayScene {
    static constexpr uint32_t kLoad = 0x660800u;
    static constexpr uint32_t kOverlays = 8;
    static constexpr uint32_t kEntries = 30000;
    static constexpr uint32_t kStride = 32;

    std::unique_ptr<PS2Runtime> runtime;
    std::vector<std::vector<PS2OverlayFunction>> functions;
    std::vector<std::vector<uint8_t>> signatures;

    OverlayScene() {
        runtime = std::make_unique<PS2Runtime>();
        runtime->memory().initialize(kPs2MainMemorySize);
        ps2ResetFunctionLookupForTesting();
        functions.resize(kOverlays);
        signatures.resize(kOverlays);
        for (uint32_t k = 0; k < kOverlays; ++k) {
            signatures[k] = {'M', 'W', 'o', '3', static_cast<uint8_t>('a' + k), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
            for (uint32_t e = 0; e < kEntries; ++e) {
                functions[k].push_back({kLoad + 0x40u + kStride * e, &benchFunction});
            }
            ps2RegisterOverlay({"ovl_bench", kLoad, signatures[k].data(), 16, functions[k].data(), kEntries});
        }
        // The last registered overlay is the resident one: the first scan on a thread walks past the
        // others, later ones start at the overlay that matched last.
        std::memcpy(runtime->memory().rdram + kLoad, signatures.back().data(), 16);
    }
    ~OverlayScene() { ps2ResetFunctionLookupForTesting(); }
};

void BM_LookupMainTable(benchmark::State& state) {
    auto runtime = std::make_unique<PS2Runtime>();
    runtime->memory().initialize(kPs2MainMemorySize);
    ps2ResetFunctionLookupForTesting();
    for (uint32_t slot = 0; slot < g_rekiltiledFunctionTableSlotCount; slot += 3) {
        g_rekiltiledFunctionTable[slot] = &benchFunction;
    }
    uint32_t pc = g_rekiltiledFunctionTableBase;
    for (auto _ : state) {
        benchmark::DoNotOptimize(runtime->lookupFunction(pc));
        pc += 12;
        if (pc >= g_rekiltiledFunctionTableEnd) pc = g_rekiltiledFunctionTableBase;
    }
    state.SetItemsProcessed(state.iterations());
    for (auto& slot : g_rekiltiledFunctionTable) slot = nullptr;
}
BENCHMARK(BM_LookupMainTable);

// A loop of 1024 entry points: all of them stay in the cache after the first pass.
void BM_OverlayLookupCacheHit(benchmark::State& state) {
    OverlayScene scene;
    constexpr uint32_t kWorkingSet = 1024;
    uint32_t k = 0;
    for (auto _ : state) {
        const uint32_t pc = OverlayScene::kLoad + 0x40u + OverlayScene::kStride * (k++ % kWorkingSet);
        benchmark::DoNotOptimize(scene.runtime->lookupFunction(pc));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlayLookupCacheHit);

// Entry points 0x40000 apart share a cache entry, so alternating between them misses every time and
// pays the registry scan with its binary search and signature tests.
void BM_OverlayLookupCacheMiss(benchmark::State& state) {
    OverlayScene scene;
    constexpr uint32_t kAliasStride = 0x40000u;
    constexpr uint32_t kAliases = (OverlayScene::kEntries * OverlayScene::kStride) / kAliasStride;
    uint32_t k = 0;
    for (auto _ : state) {
        const uint32_t pc = OverlayScene::kLoad + 0x40u + kAliasStride * (k++ % kAliases);
        benchmark::DoNotOptimize(scene.runtime->lookupFunction(pc));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlayLookupCacheMiss);

// No overlay resident (a game between two modules): every listed address is asked about in vain and
// nothing is cached, so each question pays the whole miss path.
void BM_OverlayLookupNotResident(benchmark::State& state) {
    OverlayScene scene;
    std::memset(scene.runtime->memory().rdram + OverlayScene::kLoad, 0, 16);
    uint32_t k = 0;
    for (auto _ : state) {
        const uint32_t pc = OverlayScene::kLoad + 0x40u + OverlayScene::kStride * (k++ % OverlayScene::kEntries);
        benchmark::DoNotOptimize(scene.runtime->hasFunction(pc));
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_OverlayLookupNotResident);

}  // namespace
