// The two costs every translated function pays most: a JAL through dispatchDirectCall, measured
// against the plain indirect host call it replaces, and the checkpoint on every taken loop back-edge
// (its inline half should cost no call; one turn in eight crosses the 255-cycle hand-off and takes
// the slow check). BM_DispatchVsIndirectCall prints the ratio itself ("x_indirect").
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

// The smallest translated function: a leaf that returns at once. It, the translated caller and loop
// and the batches below start on a cache line of their own: where a build happens to place a loop of a few instructions (across a
// 32-byte boundary or not) moved the plain call's figure by a fifth between builds of the same code.
[[gnu::aligned(64)]] void leaf(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = ctx->gpr[31].u32[0]; }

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

// ---- The call form ------------------------------------------------------------------------------
// Generated units call ps2DispatchDirectCall and ps2EeCheckpointDue (runtime/ps2_translated.h) in place
// of the members; they fetch the cycle state through one out-of-line call per host function. A
// translated caller with one JAL and a translated loop of 16 back-edges, in both forms (Arg 1: the
// call form, 0: the members).

template <bool callForm>
[[gnu::noinline, gnu::aligned(64)]] void callerWithOneJal(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    ctx->pc = kTarget;
    const bool completed = callForm ? ps2DispatchDirectCall(rdram, ctx, rt, &leaf, kTarget, kCall, kReturn, false)
                                    : rt->dispatchDirectCall(rdram, ctx, &leaf, kTarget, kCall, kReturn, false);
    if (!completed) return;
    ctx->pc = kReturn;
}

template <bool callForm>
[[gnu::noinline, gnu::aligned(64)]] void loopOf16BackEdges(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    for (uint32_t turn = 0; turn < 16; ++turn) {
        ctx->pc = kTarget + 0x10;
        if (callForm ? ps2EeCheckpointDue(rt, 32) : rt->eeCheckpointDue(32)) return;
    }
}

void BM_TranslatedCallerWithOneJal(benchmark::State& state) {
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    const TranslatedFunction fn = state.range(0) ? &callerWithOneJal<true> : &callerWithOneJal<false>;
    for (auto _ : state) {
        fn(rdram, &m.ctx, m.runtime.get());
        benchmark::DoNotOptimize(m.ctx.pc);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TranslatedCallerWithOneJal)->Arg(0)->Arg(1);

void BM_TranslatedLoopOf16BackEdges(benchmark::State& state) {
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    const TranslatedFunction fn = state.range(0) ? &loopOf16BackEdges<true> : &loopOf16BackEdges<false>;
    for (auto _ : state) {
        fn(rdram, &m.ctx, m.runtime.get());
        benchmark::DoNotOptimize(m.ctx.pc);
    }
    state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_TranslatedLoopOf16BackEdges)->Arg(0)->Arg(1);

// ---- Batches --------------------------------------------------------------------------------------
// The benchmarks below time batches of calls and keep the fastest batch of each kind: on a shared
// machine the minimum is what the code costs, the rest is other work on the core. Every one also
// times a batch of BM_PlainIndirectCall's loop, so its counters read against the machine's own
// yardstick. The loops are written out like BM_PlainIndirectCall's: locals the compiler keeps in
// registers, nothing captured that a DoNotOptimize would force back to memory.

using BatchClock = std::chrono::steady_clock;
constexpr int kBatch = 1024;

double nsPerCall(BatchClock::duration d) { return std::chrono::duration<double, std::nano>(d).count() / kBatch; }

// One batch of calls of the leaf in the loop form of BM_PlainIndirectCall; keeps the fastest in best.
// call is stateless and gets everything as arguments, so the batch keeps it all in registers.
template <typename Call>
[[gnu::noinline, gnu::aligned(64)]] void timeCallBatch(BatchClock::duration& best, Call call) {
    Machine& m = machine();
    uint8_t* rdram = m.runtime->memory().rdram;
    PS2Runtime* rt = m.runtime.get();
    TranslatedFunction volatile target = &leaf;
    const auto start = BatchClock::now();
    for (int k = 0; k < kBatch; ++k) {
        m.ctx.pc = kTarget;
        call(rdram, &m.ctx, rt, TranslatedFunction{target});
    }
    best = std::min(best, BatchClock::now() - start);
}

void timeIndirectBatch(BatchClock::duration& best) {
    timeCallBatch(best, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, TranslatedFunction fn) {
        fn(rdram, ctx, rt);
        benchmark::DoNotOptimize(ctx->pc);
    });
}

void timeDirectCallBatch(BatchClock::duration& best) {
    timeCallBatch(best, [](uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt, TranslatedFunction fn) {
        const bool completed = rt->dispatchDirectCall(rdram, ctx, fn, kTarget, kCall, kReturn, false);
        benchmark::DoNotOptimize(completed);
    });
}

// One batch of eeCheckpointDue(cost).
[[gnu::noinline]] void timeCheckpointBatch(BatchClock::duration& best, uint32_t cost) {
    PS2Runtime* rt = machine().runtime.get();
    const auto start = BatchClock::now();
    for (int k = 0; k < kBatch; ++k) {
        const bool due = rt->eeCheckpointDue(cost);
        benchmark::DoNotOptimize(due);
    }
    best = std::min(best, BatchClock::now() - start);
}

// "backedge_ns": the checkpoint with the cost of 32 that generated code passes (one turn in eight
// hands off); "inline_ns": a cost of 1 (255 turns in 256 stay inline).
void BM_CheckpointBatches(benchmark::State& state) {
    auto plain = BatchClock::duration::max(), backEdge = plain, inlineOnly = plain;
    for (auto _ : state) {
        timeIndirectBatch(plain);
        timeCheckpointBatch(backEdge, 32);
        timeCheckpointBatch(inlineOnly, 1);
    }
    state.counters["indirect_ns"] = nsPerCall(plain);
    state.counters["backedge_ns"] = nsPerCall(backEdge);
    state.counters["inline_ns"] = nsPerCall(inlineOnly);
}
BENCHMARK(BM_CheckpointBatches);

// "x_indirect": a JAL through dispatchDirectCall against the plain indirect call.
void BM_DispatchVsIndirectCall(benchmark::State& state) {
    auto plain = BatchClock::duration::max(), dispatch = plain;
    for (auto _ : state) {
        timeIndirectBatch(plain);
        timeDirectCallBatch(dispatch);
    }
    state.counters["indirect_ns"] = nsPerCall(plain);
    state.counters["dispatch_ns"] = nsPerCall(dispatch);
    state.counters["x_indirect"] = plain.count() > 0 ? nsPerCall(dispatch) / nsPerCall(plain) : 0.0;
}
BENCHMARK(BM_DispatchVsIndirectCall);

}  // namespace
