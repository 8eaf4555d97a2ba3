// The SDK GS replacements against the plain work they wrap: an image upload through the GIF DMA
// channel against a memcpy of the same bytes ("ratio" = upload MB/s over memcpy MB/s), and one
// packet-builder A+D pair against a plain 16-byte store into guest memory ("ratio" = builder time over
// store time). Both sides are timed in the same iterations; each keeps its fastest batch.
#include <chrono>
#include <cstring>
#include <memory>

#include <benchmark/benchmark.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"

namespace {

using Clock = std::chrono::steady_clock;
// Guest addresses of the upload record, the source pixels, the memcpy target, the packet and its
// buffer. The pixel areas are 4 MiB apart, well clear of the 256 KiB each one uses.
constexpr uint32_t kRecord = 0x00080000u;
constexpr uint32_t kPixels = 0x01000000u;
constexpr uint32_t kCopy = 0x01400000u;
constexpr uint32_t kPacket = 0x00090000u;
constexpr uint32_t kBuffer = 0x00100000u;

struct Bench {
    // Guest memory has to be initialised before the pixel pattern can be written, and a failure
    // aborts because neither benchmark could run without it.
    Bench() {
        if (!runtime->memory().initialize(kPs2MainMemorySize) || !runtime->syncCoreSubsystems()) std::abort();
        for (uint32_t i = 0; i < 256 * 256 * 4; ++i) rdram()[kPixels + i] = static_cast<uint8_t>(i * 7);
        ps2ResetContextDefault(ctx);
        ctx.gpr[29].u64[0] = 0x01E00000u;
    }
    uint8_t* rdram() { return runtime->memory().rdram; }
    // Places the values in consecutive registers from 4 ($a0) up, so eight of them reach register
    // 11. Registers beyond the list keep their earlier contents.
    void args(std::initializer_list<uint64_t> values) {
        int reg = 4;
        for (uint64_t v : values) ctx.gpr[reg++].u64[0] = v;
    }
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx;
};

// Both benchmarks share this one instance, built on first use and not destroyed at exit.
Bench& bench() {
    static Bench* b = new Bench();
    return *b;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

void BM_ExecLoadImage256x256x32(benchmark::State& state) {
    Bench& b = bench();
    constexpr uint32_t kBytes = 256 * 256 * 4;
    // The destination is block 0x1A40 with a buffer width of 4 * 64 = 256 pixels, format 0, origin
    // (0, 0) and size 256 x 256. The record is filled once, outside the timing.
    b.args({kRecord, 0x1A40, 4, 0, 0, 0, 256, 256});
    ps2_stubs::sceGsSetDefLoadImage(b.rdram(), &b.ctx, b.runtime.get());
    // Starting from the largest duration lets the first measurement replace it; keeping the
    // minimum discards passes slowed by the host.
    auto bestLoad = Clock::duration::max(), bestCopy = bestLoad;
    for (auto _ : state) {
        auto start = Clock::now();
        std::memcpy(b.rdram() + kCopy, b.rdram() + kPixels, kBytes);
        benchmark::ClobberMemory();
        bestCopy = std::min(bestCopy, Clock::now() - start);
        // Registers are loaded before the clock starts, so only the upload call is timed.
        b.args({kRecord, kPixels});
        start = Clock::now();
        ps2_stubs::sceGsExecLoadImage(b.rdram(), &b.ctx, b.runtime.get());
        bestLoad = std::min(bestLoad, Clock::now() - start);
        if (b.ctx.gpr[2].s64[0] != 0) state.SkipWithError("upload failed");
    }
    const double loadMBps = kBytes / seconds(bestLoad) / 1e6, copyMBps = kBytes / seconds(bestCopy) / 1e6;
    state.counters["load_MBps"] = loadMBps;
    state.counters["memcpy_MBps"] = copyMBps;
    state.counters["ratio"] = loadMBps / copyMBps;
}
BENCHMARK(BM_ExecLoadImage256x256x32)->Iterations(200);

void BM_BuilderAdPairVsStore(benchmark::State& state) {
    Bench& b = bench();
    constexpr int kBatch = 1024;
    auto bestPair = Clock::duration::max(), bestStore = bestPair;
    for (auto _ : state) {
        b.args({kPacket, kBuffer});
        // Initialising the packet for each batch starts it at kBuffer again, so it does not grow
        // by another 1,024 pairs per iteration.
        ps2_stubs::sceGifPkInit(b.rdram(), &b.ctx, b.runtime.get());
        b.args({kPacket, 0x4C, 0xA0000});
        auto start = Clock::now();
        for (int i = 0; i < kBatch; ++i) ps2_stubs::sceVif1PkAddGsAD(b.rdram(), &b.ctx, b.runtime.get());
        bestPair = std::min(bestPair, Clock::now() - start);
        // In an A+D pair the data comes first and the register address second, the reverse of the
        // builder's argument order.
        const uint64_t pair[2] = {0xA0000, 0x4C};
        uint8_t* out = b.rdram() + kBuffer;
        start = Clock::now();
        for (int i = 0; i < kBatch; ++i) {
            std::memcpy(out + 16 * i, pair, 16);
            // Makes the compiler finish each store instead of merging or dropping them.
            benchmark::ClobberMemory();
        }
        bestStore = std::min(bestStore, Clock::now() - start);
    }
    state.counters["pair_ns"] = seconds(bestPair) * 1e9 / kBatch;
    state.counters["store_ns"] = seconds(bestStore) * 1e9 / kBatch;
    state.counters["ratio"] = seconds(bestPair) / seconds(bestStore);
}
BENCHMARK(BM_BuilderAdPairVsStore);

}  // namespace
