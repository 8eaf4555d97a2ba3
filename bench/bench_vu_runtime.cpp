// The VU1 runtime around the lean driver: runVu1's fast path against a bare vu1jit::run of the same
// program (ratio = dispatch time / bare time), a start queued through the VU1 thread's ring against a
// direct mtvuExecute (ratio = ring / direct), and the lean driver's pairs per second against the
// console's VU1 (294.912 M pairs/s).
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/vu_encoder.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1_thread.h"
#include "vu/vu1jit.h"

using namespace vu_encode;

namespace {

constexpr uint32_t kLoops = 64;
// Pairs one run executes: 2 set-up pairs, kLoops iterations of 6, the end pair and its delay slot.
constexpr uint64_t kPairsPerRun = 2 + 6 * kLoops + 2;

// A transform-like loop without XGKICK: loads, FMACs into independent registers, a store.
Program loopProgram() {
    Program p;
    p.pair(NOP(), IADDIU(1, 0, kLoops)).pair(NOP(), IADDIU(2, 0, 0));
    p.pair(MUL(XYZW, 4, 1, 2), LQ(XYZW, 3, 2, 0));
    p.pair(ADD(XYZW, 5, 1, 3), ISUBIU(1, 1, 1));
    p.pair(MUL(XYZW, 6, 2, 3), IADDIU(2, 2, 1));
    p.pair(ADD(XYZW, 7, 4, 1), SQ(XYZW, 5, 2, 32));
    p.pair(NOP(), IBNE(1, 0, -5)).pair(NOP(), NOPL());
    p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    return p;
}

struct Machine {
    PS2Runtime runtime;
    Machine() {
        runtime.memory().initialize(kPs2MainMemorySize);
        runtime.syncCoreSubsystems();
        const Program p = loopProgram();
        runtime.memory().mtvuMpg(0, reinterpret_cast<const uint8_t*>(p.words.data()), p.bytes());
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

void BM_Vu1RunDispatchOverBareRun(benchmark::State& s) {
    Machine& m = machine();
    PS2Memory& mem = m.runtime.memory();
    vu1jit::Context bare;
    VU1State state{};
    std::chrono::nanoseconds dispatch{0}, direct{0};
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 64; ++k) m.runtime.runVu1(true, 0, 0, 0);
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < 64; ++k) {
            vu1jit::begin(bare, state, mem.vu1Data, 0x4000, &mem, &m.runtime.gs(), 0, 0, 0);
            vu1jit::run(bare, mem.vu1Code, 0x10000, vu1jit::pairOwners(mem.vu1CodeGeneration.load()));
        }
        const auto t2 = std::chrono::steady_clock::now();
        dispatch += t1 - t0;
        direct += t2 - t1;
    }
    s.counters["ratio"] = static_cast<double>(dispatch.count()) / static_cast<double>(direct.count());
}
BENCHMARK(BM_Vu1RunDispatchOverBareRun);

void BM_Vu1LeanOverRealVu1(benchmark::State& s) {
    Machine& m = machine();
    uint64_t pairs = 0;
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : s) {
        m.runtime.runVu1(true, 0, 0, 0);
        pairs += kPairsPerRun;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    s.SetItemsProcessed(static_cast<int64_t>(pairs));
    s.counters["ratio"] = static_cast<double>(pairs) / seconds / 294.912e6;
}
BENCHMARK(BM_Vu1LeanOverRealVu1);

void BM_Vu1RingExecuteOverDirect(benchmark::State& s) {
    Machine& m = machine();
    PS2Memory& mem = m.runtime.memory();
    Vu1Thread thread(mem);
    std::chrono::nanoseconds ring{0}, direct{0};
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < 64; ++k) mem.mtvuExecute(true, 0, 0, 0, 0);
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < 64; ++k) thread.pushExecute(true, 0, 0, 0, 0);
        thread.waitIdle();
        const auto t2 = std::chrono::steady_clock::now();
        direct += t1 - t0;
        ring += t2 - t1;
    }
    s.counters["ratio"] = static_cast<double>(ring.count()) / static_cast<double>(direct.count());
}
BENCHMARK(BM_Vu1RingExecuteOverDirect);

}  // namespace
