// The IOP's hot paths, each reported as a ratio: the interpreter on an integer loop and a busy thread
// through the run loop against the console's 36.864 MHz, a translated block against interpreting the
// same instructions, an idle EE frame against the 16.7 ms it stands for, and a RAM store with the
// translated-block cache attached against one without.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "iop/iop_aot.h"
#include "iop/iop_cpu.h"
#include "iop/iop_emulator.h"
#include "iop/iop_host.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/iop_null_host.h"

namespace {

using kivo::iop::IopCpuState;
using namespace kivo::iop::detail;

// Measures the IOP interpreter, run loop and block cache on small MIPS programs assembled here by
// R and I. load puts a program into IOP RAM at kLoopBase, and the interpreter benchmarks start the
// pc there. straightBlock is the C++ counterpart of kStraight and has to change together with it.
// The x_console counters take one instruction, or one requested cycle, as one console cycle and
// divide by this clock.
constexpr double kIopHz = 36864000.0;
constexpr uint32_t kLoopBase = 0x10000;

// Register-format encoder with the opcode field left at 0. R(33, 9, 8, 9) gives 0x01284821, addu
// r9, r9, r8.
constexpr uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
// The mask keeps a negative immediate out of the register fields: -5 becomes 0xFFFB. A branch
// offset counts words from the delay slot, so the branch at index 4 of kLoop goes to 5 - 5 = 0,
// the loop's start.
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}

// An endless integer loop: five ALU instructions and a branch back with its slot filled.
const uint32_t kLoop[] = {I(9, 8, 8, 1), R(33, 9, 8, 9), R(38, 9, 8, 10), R(0, 0, 10, 11, 3),
                          I(4, 0, 0, static_cast<uint32_t>(-5)), R(33, 12, 11, 12)};
// Straight ALU code for the block comparison (no branch): 16 instructions.
const uint32_t kStraight[] = {I(9, 8, 8, 1),  R(33, 9, 8, 9),  R(38, 9, 8, 10), R(0, 0, 10, 11, 3),
                              R(33, 12, 11, 12), I(13, 12, 13, 7), R(35, 13, 9, 14), R(36, 14, 12, 15),
                              I(9, 8, 8, 1),  R(33, 9, 8, 9),  R(38, 9, 8, 10), R(0, 0, 10, 11, 3),
                              R(33, 12, 11, 12), I(13, 12, 13, 7), R(35, 13, 9, 14), R(36, 14, 12, 15)};

// Each pass does the eight operations that kStraight lists twice, in the same order. From zeroed
// registers the first pass leaves r12 = 0 and r13 = 7, the second r12 = 8, r13 = 15, r14 = 12 and
// r15 = 8. The memory type is a template parameter so that one body fills both function slots of
// an IopAotBlock.
template <typename Memory>
uint32_t straightBlock(IopCpuState& s, Memory&) {
    auto& r = s.gpr;
    for (int i = 0; i < 2; ++i) {
        r[8] = r[8] + 1;
        r[9] = r[9] + r[8];
        r[10] = r[9] ^ r[8];
        r[11] = r[10] << 3;
        r[12] = r[12] + r[11];
        r[13] = r[12] | 7;
        r[14] = r[13] - r[9];
        r[15] = r[14] & r[12];
    }
    // 16 instructions of 4 bytes. The pc ends just past the block, where interpreting the same
    // code would leave it.
    s.pc += 64;
    return 16;
}

void load(IopMemory& memory, const uint32_t* words, size_t count) {
    for (size_t i = 0; i < count; ++i) memory.write32(kLoopBase + 4 * static_cast<uint32_t>(i), words[i]);
}

void BM_IopInterpretIntegerLoop(benchmark::State& state) {
    IopMemory memory;
    load(memory, kLoop, std::size(kLoop));
    IopCpuCore core(memory);
    IopCpuState cpu;
    cpu.pc = kLoopBase;
    constexpr int kBatch = 1 << 16;
    for (auto _ : state) {
        // The loop has no exit, so the pc stays inside it and carries over from one batch to the
        // next.
        for (int i = 0; i < kBatch; ++i) core.executeInstruction(cpu);
    }
    benchmark::DoNotOptimize(cpu.gpr[12]);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kBatch);
    // Console seconds emulated per host second: at 368.64 million instructions a second this shows
    // 10.
    state.counters["x_console"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kBatch / kIopHz, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IopInterpretIntegerLoop);

void BM_IopBusyThreadRunCycles(benchmark::State& state) {
    kivo::iop::IopNullHost host;
    IopEmulator machine(host);
    load(machine.memory(), kLoop, std::size(kLoop));
    // The loop makes no calls and never returns, so the thread does not give up the CPU by itself.
    machine.kernel().createHostThread(kLoopBase, 10, 0x400, 0, 0, 0, kIopThreadExitAddress);
    constexpr uint64_t kBatch = 1 << 16;
    for (auto _ : state) machine.runCycles(kBatch);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kBatch));
    state.counters["x_console"] = benchmark::Counter(static_cast<double>(state.iterations() * kBatch) / kIopHz,
                                                     benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IopBusyThreadRunCycles);

void straightBench(benchmark::State& state, bool translated) {
    IopMemory memory;
    load(memory, kStraight, std::size(kStraight));
    IopCpuCore core(memory);
    IopCpuState cpu;
    constexpr int kRuns = 1 << 12;
    for (auto _ : state) {
        for (int run = 0; run < kRuns; ++run) {
            // Both ways leave the pc past the straight code, so it is set back before each run.
            // The registers carry over, which makes each run depend on the one before.
            cpu.pc = kLoopBase;
            if (translated) {
                // Called directly, without a cache look-up, so the figure is the cost of the
                // block's body alone.
                straightBlock(cpu, memory);
            } else {
                for (int i = 0; i < 16; ++i) core.executeInstruction(cpu);
            }
        }
        benchmark::DoNotOptimize(cpu.gpr[15]);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kRuns * 16);
}
void BM_IopStraightBlockInterpreted(benchmark::State& state) { straightBench(state, false); }
void BM_IopStraightBlockTranslated(benchmark::State& state) { straightBench(state, true); }
BENCHMARK(BM_IopStraightBlockInterpreted);
BENCHMARK(BM_IopStraightBlockTranslated);

// No thread is created here, so the machine has no guest program of the benchmark's to run.
// kInvert turns frames per second into time per frame: 0.167 ms of host time for a frame shows as
// 0.01.
void BM_IopIdleEeFrame(benchmark::State& state) {
    kivo::iop::IopNullHost host;
    IopEmulator machine(host);
    constexpr uint64_t kEeFrame = 4915299;
    for (auto _ : state) machine.runEeCycles(kEeFrame);
    // Time per frame over the 16.7 ms the frame stands for.
    state.counters["share_of_16.7ms"] = benchmark::Counter(static_cast<double>(state.iterations()) * 16.7e-3,
                                                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_IopIdleEeFrame);

// Both variants build the same memory and cache and differ only in whether memory.aot is set. The
// block tables are static and refer to each other by address, so they outlive each run's IopAot.
void write32Bench(benchmark::State& state, bool withBlocks) {
    static const uint32_t code[] = {kStraight[0], kStraight[1], kStraight[2], kStraight[3]};
    static const IopAotBlock block{0x40000, 4, code, &straightBlock<IopMemory>, &straightBlock<IopAotShadow>};
    static const IopAotTable table{"bench", &block, 1};
    static const IopAotTable* const tables[] = {&table, nullptr};
    IopMemory memory;
    IopAot aot(memory, tables);
    for (uint32_t i = 0; i < 4; ++i) memory.write32(0x40000 + 4 * i, code[i]);
    if (withBlocks) {
        memory.aot = &aot;
        aot.lookup(0x40000);
    }
    constexpr uint32_t kStores = 1 << 12;
    uint32_t value = 0;
    for (auto _ : state) {
        // The 4096 stores cover 0x80000 to 0x83FFF, well away from the block's code at 0x40000.
        // What is timed is a store that hits no translated code.
        for (uint32_t i = 0; i < kStores; ++i) memory.write32(0x80000 + ((i * 4) & 0xFFFF), value++);
    }
    // aot is destroyed before memory, so it is detached first and memory is not left with a
    // dangling pointer.
    memory.aot = nullptr;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStores);
}
void BM_IopWrite32BlocksOff(benchmark::State& state) { write32Bench(state, false); }
void BM_IopWrite32BlocksOn(benchmark::State& state) { write32Bench(state, true); }
BENCHMARK(BM_IopWrite32BlocksOff);
BENCHMARK(BM_IopWrite32BlocksOn);

}  // namespace
