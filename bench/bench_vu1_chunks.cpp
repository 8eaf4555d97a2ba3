// Translated chunks and handler lookup: the hand-written chunk of the copy loop against the lean step
// on the same program (ratio = chunk pairs/s over lean pairs/s, goal >= 3), a lookup within one
// micro-memory generation against a plain array read (ratio = lookup / read, goal <= 3), and the
// 16 KiB image key against a 16 KiB memcpy (ratio = memcpy time / key time, goal >= 0.25).
#include <chrono>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/testkit/vu1_copy_chunk.h"
#include "vu/vu1hle.h"
#include "vu/vu1jit.h"

namespace {

// CopyRig::run writes this into VU data memory as the loop count.
constexpr uint32_t kLoops = 200;

struct CopyRig {
    std::vector<uint8_t> micro = std::vector<uint8_t>(0x4000, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    VU1State state{};
    vu1jit::Context ctx;
    // One slot per 8-byte pair of the 16 KiB micro memory: 0x4000 / 8 = 2048. Slots past the
    // program stay null.
    vu1jit::ChunkFn owners[2048] = {};
    CopyRig() {
        std::memcpy(micro.data(), copy_chunk::words(), copy_chunk::kLength);
        // Each pair of the program names the same chunk as its owner; kLength is in bytes, hence
        // the division.
        for (uint32_t k = 0; k < copy_chunk::kLength / 8; ++k) owners[k] = copy_chunk::chunk();
    }
    // Pairs run from 0x10 to the end.
    uint64_t run(bool chunk) {
        // Byte 0x1000 is quadword 0x100, the number also handed to begin. Written before each run,
        // so both drivers start with the same count whatever the last run stored.
        std::memcpy(data.data() + 0x100 * 16, &kLoops, 4);
        vu1jit::begin(ctx, state, data.data(), 0x4000, nullptr, nullptr, 0x10, 0x100, 0);
        // Read after begin, so the difference covers run alone.
        const uint64_t before = ctx.cycle;
        vu1jit::run(ctx, micro.data(), 0x100000, chunk ? owners : nullptr);
        return ctx.cycle - before;
    }
};

void BM_Vu1CopyChunkOverLean(benchmark::State& s) {
    CopyRig rig;
    std::chrono::nanoseconds lean{0}, chunk{0};
    uint64_t pairs = 0;
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        pairs += rig.run(false);
        const auto t1 = std::chrono::steady_clock::now();
        rig.run(true);
        const auto t2 = std::chrono::steady_clock::now();
        lean += t1 - t0;
        chunk += t2 - t1;
    }
    s.SetItemsProcessed(static_cast<int64_t>(pairs));
    // Both sides run the same program, so the inverse of the time ratio is the speed ratio: 30 us
    // lean over 10 us chunk gives 3.
    s.counters["ratio"] = static_cast<double>(lean.count()) / static_cast<double>(chunk.count());
}
BENCHMARK(BM_Vu1CopyChunkOverLean);

// Only its address is used, as the value that the table and the plain array hold.
bool handler(VU1State&, uint8_t*, PS2Memory*, uint32_t, uint64_t&) { return true; }

void BM_Vu1FindOverArrayRead(benchmark::State& s) {
    std::vector<uint8_t> micro(0x4000, 0x11);
    // The key is hashed from the same image that find receives, and the pc matches too, so the
    // lookups hit.
    const vu1hle::Entry rows[] = {{vu1jit::hashBytes(micro.data(), 0x4000), 0x0300, handler, "bench", nullptr, 0}};
    vu1hle::setEntriesForTesting(rows, 1);
    // An untimed first lookup, so the timed ones stay within generation 1 and don't pay for its
    // first use.
    vu1hle::find(micro.data(), 1, 0x0300, nullptr);
    std::vector<vu1hle::Handler> plain(2048, handler);
    std::chrono::nanoseconds found{0}, read{0};
    constexpr int kReps = 4096;
    // Volatile makes both loops reload the pc each time, so neither the lookup nor the array index
    // can be moved out of its loop.
    volatile uint32_t pc = 0x0300;
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int k = 0; k < kReps; ++k) benchmark::DoNotOptimize(vu1hle::find(micro.data(), 1, pc, nullptr));
        const auto t1 = std::chrono::steady_clock::now();
        // 0x300 >> 3 is slot 96; the mask keeps the index below 2048.
        for (int k = 0; k < kReps; ++k) benchmark::DoNotOptimize(plain[(pc >> 3) & 0x7FF]);
        const auto t2 = std::chrono::steady_clock::now();
        found += t1 - t0;
        read += t2 - t1;
    }
    // Takes the bench row out again, so that benchmarks run later don't find it.
    vu1hle::setEntriesForTesting(nullptr, 0);
    s.counters["ratio"] = static_cast<double>(found.count()) / static_cast<double>(read.count());
}
BENCHMARK(BM_Vu1FindOverArrayRead);

void BM_Vu1ImageKeyOverMemcpy(benchmark::State& s) {
    std::vector<uint8_t> micro(0x4000), copy(0x4000);
    for (uint32_t k = 0; k < micro.size(); ++k) micro[k] = static_cast<uint8_t>(k * 31);
    std::chrono::nanoseconds key{0}, move{0};
    for (auto _ : s) {
        const auto t0 = std::chrono::steady_clock::now();
        // 64 images of 16 KiB make 1 MiB per side, which spreads the cost of the clock reads.
        for (int k = 0; k < 64; ++k) {
            benchmark::DoNotOptimize(vu1hle::imageKey(micro.data()));
            benchmark::ClobberMemory();
        }
        const auto t1 = std::chrono::steady_clock::now();
        for (int k = 0; k < 64; ++k) {
            std::memcpy(copy.data(), micro.data(), 0x4000);
            benchmark::ClobberMemory();
        }
        const auto t2 = std::chrono::steady_clock::now();
        key += t1 - t0;
        move += t2 - t1;
    }
    s.SetBytesProcessed(static_cast<int64_t>(s.iterations()) * 64 * 0x4000);
    // Memcpy time is on top here, so higher means a faster key: 0.25 is a key that takes four
    // times as long as the copy.
    s.counters["ratio"] = static_cast<double>(move.count()) / static_cast<double>(key.count());
}
BENCHMARK(BM_Vu1ImageKeyOverMemcpy);

}  // namespace
