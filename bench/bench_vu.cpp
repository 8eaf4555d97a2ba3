// VU throughput: the lean driver against the cycle-level interpreter on the same random microprograms
// (pairs per second), and the packed FMAC path against the per-lane edge path on ordinary operands.
// Each program runs several times in a row, as a resident microprogram does, so that the per-pc
// caches (the lean stall records, the interpreter's decoded pairs) are warm. The interpreter runs on
// a PS2Memory's micro memory, the only code its decoded-pair cache serves.
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "tests/testkit/vu_encoder.h"
#include "tests/testkit/vu_random_program.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1jit.h"

namespace {

// Both drivers repeat by this count, so one pass is 16 programs * 8 = 128 runs for each; the ratio
// compares equal work only while the two sides share it.
constexpr int kRepeats = 8;

struct Programs {
    std::vector<std::vector<uint8_t>> micro;
    VU1State entry{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
};

// Built on the first call and shared read-only afterwards. The seeds are fixed at 1 to 16, so the
// benchmarks see the same programs in each process.
const Programs& programs() {
    static const Programs p = [] {
        Programs out;
        for (uint32_t seed = 1; seed <= 16; ++seed) {
            const vu_encode::Program program = randomProgram(seed, 400);
            // A zero-filled 16 KiB image, because runInterpreter copies all 0x4000 bytes;
            // program.bytes() must not exceed that size.
            std::vector<uint8_t> micro(0x4000, 0);
            std::memcpy(micro.data(), program.words.data(), program.bytes());
            out.micro.push_back(std::move(micro));
        }
        // VF0 is the VU's constant register (0, 0, 0, 1), and the zeroed state lacks its w.
        out.entry.vf[0].f32[3] = 1.0f;
        for (int r = 1; r < 8; ++r) {
            // Distinct, nonzero lanes: VF1 is 1.5, 2.5, 3.5, 4.5 and VF7 ends at 10.5.
            for (int l = 0; l < 4; ++l) out.entry.vf[r].f32[l] = 0.5f + r + l;
        }
        out.entry.q = out.entry.i = 1.0f;
        out.entry.r = 0x3F800000u;
        return out;
    }();
    return p;
}

// Starts the context on the given state and data, with no PS2Memory or GS attached, then runs from
// pc 0. The null last argument passes no chunk owners, so the lean step does the work. The result
// is a fixed 406 pairs, not a measurement: a new length in randomProgram must be matched here and
// in BM_VuInterpreterPairs.
uint64_t runLean(vu1jit::Context& ctx, VU1State& state, std::vector<uint8_t>& data, const std::vector<uint8_t>& micro) {
    vu1jit::begin(ctx, state, data.data(), 0x4000, nullptr, nullptr, 0, 0, 0);
    vu1jit::run(ctx, micro.data(), 0x100000, nullptr);
    return 400 + 6;
}

void BM_VuLeanPairs(benchmark::State& s) {
    const Programs& p = programs();
    vu1jit::Context ctx;
    // A private copy, since the shared programs are const. It isn't reset between runs, so what
    // one run stores the next one sees.
    std::vector<uint8_t> data = p.data;
    uint64_t pairs = 0;
    for (auto _ : s) {
        for (const auto& micro : p.micro) {
            for (int k = 0; k < kRepeats; ++k) {
                // Each run gets fresh entry registers, or it would start from the last run's
                // results; the copy is part of the timed work.
                VU1State state = p.entry;
                pairs += runLean(ctx, state, data, micro);
                benchmark::DoNotOptimize(state);
            }
        }
    }
    s.SetItemsProcessed(static_cast<int64_t>(pairs));
}
BENCHMARK(BM_VuLeanPairs);

// Runs one program kRepeats times on the interpreter from the memory model's micro memory.
void runInterpreter(VU1Interpreter& unit, PS2Memory& memory, GS& gs, const Programs& p, const std::vector<uint8_t>& micro) {
    std::memcpy(memory.vu1Code, micro.data(), 0x4000);
    // Must follow the copy: the new generation tells the interpreter that pairs decoded from the
    // previous program are stale. Bumping once per program, outside the loop, lets runs 2 to 8
    // reuse what run 1 decoded.
    memory.vu1CodeGeneration.fetch_add(1);
    for (int k = 0; k < kRepeats; ++k) {
        unit.state = p.entry;
        unit.execute(memory.vu1Code, 0x4000, memory.vu1Data, 0x4000, gs, &memory, 0, 0, 0, 0x100000);
    }
}

PS2Memory& benchMemory() {
    static PS2Memory memory;
    // A static initializer, so initialize runs once, whichever benchmark asks first.
    static const bool ready = memory.initialize(0x100000);
    (void)ready;
    return memory;
}

void BM_VuInterpreterPairs(benchmark::State& s) {
    const Programs& p = programs();
    auto unit = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    GS gs;
    PS2Memory& memory = benchMemory();
    uint64_t pairs = 0;
    for (auto _ : s) {
        for (const auto& micro : p.micro) {
            runInterpreter(*unit, memory, gs, p, micro);
            // Same 406 pairs per run as runLean, so 3,248 per program; the image copy in
            // runInterpreter is timed too.
            pairs += (400 + 6) * kRepeats;
        }
    }
    s.SetItemsProcessed(static_cast<int64_t>(pairs));
}
BENCHMARK(BM_VuInterpreterPairs);

// Both drivers timed in one benchmark, so the ratio is printed beside them.
void BM_VuLeanOverInterpreter(benchmark::State& s) {
    const Programs& p = programs();
    vu1jit::Context ctx;
    auto unit = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    GS gs;
    PS2Memory& memory = benchMemory();
    std::vector<uint8_t> data = p.data;
    std::chrono::nanoseconds lean{0}, reference{0};
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (const auto& micro : p.micro) {
            for (int k = 0; k < kRepeats; ++k) {
                VU1State state = p.entry;
                runLean(ctx, state, data, micro);
                benchmark::DoNotOptimize(state);
            }
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (const auto& micro : p.micro) runInterpreter(*unit, memory, gs, p, micro);
        const auto t2 = std::chrono::steady_clock::now();
        lean += t1 - t0;
        reference += t2 - t1;
    }
    // Interpreter time over lean time for the same runs: 30 ms against 10 ms gives 3, the lean
    // driver being three times as fast.
    s.counters["ratio"] = static_cast<double>(reference.count()) / static_cast<double>(lean.count());
}
BENCHMARK(BM_VuLeanOverInterpreter);

// VF1 and VF2 are only read, so the operands stay the same from round to round. MULA replaces the
// accumulator before MADDA adds to it, so repeated rounds can't build it up towards overflow.
constexpr uint32_t kUpperWords[] = {
    vu_encode::ADD(vu_encode::XYZW, 3, 1, 2), vu_encode::MUL(vu_encode::XYZW, 4, 1, 2),
    vu_encode::MADD(vu_encode::XYZW, 5, 1, 2), vu_encode::MSUBbc(1, vu_encode::XYZW, 6, 2, 1),
    vu_encode::MULAbc(0, vu_encode::XYZW, 1, 2), vu_encode::MADDA(vu_encode::XYZW, 2, 1),
};

template <bool kPacked>
void upperLoop(benchmark::State& s) {
    VU1State state{};
    for (int r = 1; r < 3; ++r) {
        // VF1 becomes -1.75, -0.5, 0.75, 2 and VF2 -0.5, 0.75, 2, 3.25: mixed signs, with no
        // zeros, infinities or denormals to leave the ordinary path.
        for (int l = 0; l < 4; ++l) state.vf[r].f32[l] = 1.25f * static_cast<float>(r + l) - 3.0f;
    }
    for (int l = 0; l < 4; ++l) state.acc.f32[l] = 0.75f;
    vu1jit::Context ctx(std::vector<uint8_t>{});
    // This loop calls the upper step directly, without begin or run, so it has to set the state
    // pointer and the rounding scope itself.
    ctx.state = &state;
    vu1jit::RoundingScope rounding;
    uint64_t count = 0;
    vu1jit::Pair pair{};
    for (auto _ : s) {
        for (uint32_t word : kUpperWords) {
            if (kPacked) {
                vu1jit::execUpper(ctx, pair, word);
            } else {
                vu1jit::execUpperLanes(ctx, pair, word);
            }
            // Cleared by hand, so that each instruction starts with no flags pending from the one
            // before.
            ctx.flagPending = 0;
            benchmark::DoNotOptimize(pair);
        }
        count += std::size(kUpperWords);
    }
    s.SetItemsProcessed(static_cast<int64_t>(count));
}

void BM_VuUpperPacked(benchmark::State& s) { upperLoop<true>(s); }
void BM_VuUpperLanes(benchmark::State& s) { upperLoop<false>(s); }
BENCHMARK(BM_VuUpperPacked);
BENCHMARK(BM_VuUpperLanes);

}  // namespace
