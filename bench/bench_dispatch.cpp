// The two costs every translated function pays most: a JAL through dispatchDirectCall, measured
// against the plain indirect host call it replaces, and the checkpoint on every taken loop back-edge
// (its inline half should cost no call; one turn in eight crosses the 255-cycle hand-off and takes
// the slow check). BM_DispatchVsIndirectCall prints the ratio itself ("x_indirect"): both loops run
// in turns inside one benchmark, and the best batch of each is compared.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

constexpr uint32_t kCall = 0x120010u;
constexpr uint32_t kReturn = kCall + 8;
constexpr uint32_t kTarget = 0x130000u;

// The smallest translated function: a leaf that returns at once.
void leaf(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = ctx->gpr[31].u32[0]; }

struct Machine {
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx{};

    Machine() {
        runtime->memory().initialize(kPs2MainMemorySize);
        ps2ResetContextDefault(ctx);
        ctx.gpr[31].s64[0] = kReturn;
        g_rekiltiledFunctionTable[ps2TableSlotIndex(kTarget)] = &leaf;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

void BM_PlainIndirectCall(benchmark::State& state) {
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    TranslatedFunction volatile target = &leaf;
    for (auto _ : state) {
        m.ctx.pc = kTarget;
        TranslatedFunction fn = target;
        fn(rdram, &m.ctx, m.runtime.get());
        benchmark::DoNotOptimize(m.ctx.pc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainIndirectCall);

void BM_DispatchDirectCall(benchmark::State& state) {
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    TranslatedFunction volatile target = &leaf;
    for (auto _ : state) {
        m.ctx.pc = kTarget;
        const bool completed = m.runtime->dispatchDirectCall(rdram, &m.ctx, target, kTarget, kCall, kReturn, false);
        benchmark::DoNotOptimize(completed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchDirectCall);

// A JALR: the target is looked up in the main table first.
void BM_DispatchGuestBranchCall(benchmark::State& state) {
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    for (auto _ : state) {
        m.ctx.pc = kTarget;
        const bool completed = m.runtime->dispatchGuestBranch(rdram, &m.ctx, kTarget, kCall, kReturn,
                                                              PS2Runtime::GuestBranchKind::IndirectCall, "JALR");
        benchmark::DoNotOptimize(completed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DispatchGuestBranchCall);

void BM_CheckpointBackEdge(benchmark::State& state) {
    Machine& m = machine();
    PS2Runtime* rt = m.runtime.get();
    for (auto _ : state) {
        const bool due = rt->eeCheckpointDue(32);
        benchmark::DoNotOptimize(due);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckpointBackEdge);

// Only the inline half: cycles that never reach the hand-off threshold.
// Cost 1 per turn: 255 turns in 256 stay inline, the rest hand off.
void BM_CheckpointBackEdgeInlineOnly(benchmark::State& state) {
    Machine& m = machine();
    PS2Runtime* rt = m.runtime.get();
    for (auto _ : state) {
        const bool due = rt->eeCheckpointDue(1);
        benchmark::DoNotOptimize(due);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CheckpointBackEdgeInlineOnly);

// The back-edge checkpoint in batches, the fastest batch counting: "backedge_ns" with the cost of 32
// that generated code passes (one turn in eight hands off), "inline_ns" with a cost of 1 (255 in 256
// stay inline), and "indirect_ns", the bare indirect call, as the yardstick of the machine.
void BM_CheckpointBatches(benchmark::State& state) {
    constexpr int kBatch = 1024;
    using Clock = std::chrono::steady_clock;
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    PS2Runtime* rt = m.runtime.get();
    TranslatedFunction volatile target = &leaf;
    auto plain = Clock::duration::max(), backEdge = Clock::duration::max(), inlineOnly = Clock::duration::max();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            m.ctx.pc = kTarget;
            TranslatedFunction fn = target;
            fn(rdram, &m.ctx, rt);
            benchmark::DoNotOptimize(m.ctx.pc);
        }
        const auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            const bool due = rt->eeCheckpointDue(32);
            benchmark::DoNotOptimize(due);
        }
        const auto t2 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            const bool due = rt->eeCheckpointDue(1);
            benchmark::DoNotOptimize(due);
        }
        const auto t3 = Clock::now();
        plain = std::min(plain, t1 - t0);
        backEdge = std::min(backEdge, t2 - t1);
        inlineOnly = std::min(inlineOnly, t3 - t2);
    }
    auto perCall = [](Clock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / kBatch; };
    state.counters["indirect_ns"] = perCall(plain);
    state.counters["backedge_ns"] = perCall(backEdge);
    state.counters["inline_ns"] = perCall(inlineOnly);
}
BENCHMARK(BM_CheckpointBatches);

// Each iteration: a batch of plain indirect calls, then a batch of dispatchDirectCall, each timed.
// The fastest batch of each counts: on a shared machine the minimum is what the code costs, the
// rest is other work on the core. Counters: nanoseconds per call of each and their ratio.
void BM_DispatchVsIndirectCall(benchmark::State& state) {
    constexpr int kBatch = 1024;
    using Clock = std::chrono::steady_clock;
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    PS2Runtime* rt = m.runtime.get();
    TranslatedFunction volatile target = &leaf;
    auto plain = Clock::duration::max(), dispatch = Clock::duration::max();
    for (auto _ : state) {
        const auto t0 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            m.ctx.pc = kTarget;
            TranslatedFunction fn = target;
            fn(rdram, &m.ctx, rt);
            benchmark::DoNotOptimize(m.ctx.pc);
        }
        const auto t1 = Clock::now();
        for (int k = 0; k < kBatch; ++k) {
            m.ctx.pc = kTarget;
            const bool completed = rt->dispatchDirectCall(rdram, &m.ctx, target, kTarget, kCall, kReturn, false);
            benchmark::DoNotOptimize(completed);
        }
        const auto t2 = Clock::now();
        plain = std::min(plain, t1 - t0);
        dispatch = std::min(dispatch, t2 - t1);
    }
    const double plainNs = std::chrono::duration<double, std::nano>(plain).count();
    const double dispatchNs = std::chrono::duration<double, std::nano>(dispatch).count();
    state.counters["indirect_ns"] = plainNs / kBatch;
    state.counters["dispatch_ns"] = dispatchNs / kBatch;
    state.counters["x_indirect"] = plainNs > 0 ? dispatchNs / plainNs : 0.0;
}
BENCHMARK(BM_DispatchVsIndirectCall);

}  // namespace
