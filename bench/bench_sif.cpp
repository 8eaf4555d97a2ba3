// The EE side of the IOP link on its hot path: advanceIop, called at every flush of EE cycles, with
// the IOP on its own thread, against a plain call of the same shape ("x_plain", the ratio).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>

#include "iop/ps2_iop_host_adapter.h"
#include "runtime/ps2_runtime.h"

namespace {

constexpr uint64_t kFlushCycles = 256;

// Both noinline and DoNotOptimize are needed: without them the loop below could collapse into a
// single addition and the baseline would not contain a call.
[[gnu::noinline]] void plainFlush(uint64_t& sink, uint64_t cycles) { benchmark::DoNotOptimize(sink += cycles); }

// Averages over 1 << 22 = 4,194,304 calls, because one call is far shorter than the clock can
// resolve.
double plainSecondsPerCall() {
    uint64_t sink = 0;
    constexpr int kCalls = 1 << 22;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) plainFlush(sink, kFlushCycles);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kCalls;
}

void BM_ThreadedAdvanceIopVsPlainCall(benchmark::State& state) {
    auto runtime = std::make_unique<PS2Runtime>();
    PS2IopHostAdapter& host = *runtime->iopHostAdapter();
    // The callback holds this by reference, so it must outlive the IOP thread; stopIopThread runs
    // before the function returns.
    uint64_t ran = 0;
    host.startIopThread([&ran](uint64_t n) { benchmark::DoNotOptimize(ran += n); });
    // Taken while the IOP thread is already started, so both sides of the ratio run beside it.
    const double plain = plainSecondsPerCall();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) host.advanceIop(kFlushCycles);
    // Read before stopIopThread, which keeps the cost of stopping the thread out of the result.
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    host.stopIopThread();
    const double perCall = spent.count() / static_cast<double>(state.iterations());
    state.counters["x_plain"] = perCall / plain;
}
BENCHMARK(BM_ThreadedAdvanceIopVsPlainCall);

}  // namespace

// ---- RPC calls and SIF DMA --------------------------------------------------------------------------

#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "iop/iop_types.h"
#include "kernel/ps2_syscalls_sif.h"
#include "runtime/ps2_memory.h"
#include "stubs/ps2_stubs.h"

namespace {

constexpr uint32_t kClient = 0x00200000u;
constexpr uint32_t kSend = 0x00210000u;
constexpr uint32_t kReceive = 0x00220000u;

// The baseline for an RPC: one real call that takes a buffer and a number and returns a value.
// DoNotOptimize on the pointer forces the load from words to happen.
[[gnu::noinline]] uint32_t plainCall(uint32_t* words, uint32_t n) {
    benchmark::DoNotOptimize(words);
    return words[0] + n;
}

double plainCallSeconds() {
    // 16 words are 64 bytes, the size that RpcBench::call sends.
    uint32_t words[16] = {};
    constexpr int kCalls = 1 << 22;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) benchmark::DoNotOptimize(plainCall(words, static_cast<uint32_t>(i)));
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    return spent.count() / kCalls;
}

// Guest-side caller for the SIF benchmarks. Each benchmark builds its own, then the RPC ones load
// a module, bind the client at kClient to a server, and only then use call, which reuses that
// client.
struct RpcBench {
    std::unique_ptr<PS2Runtime> runtime = std::make_unique<PS2Runtime>();
    R5900Context ctx{};
    RpcBench() {
        runtime->memory().initialize(kPs2MainMemorySize);
        // Clears RPC state, so that bindings from a previous benchmark do not carry over into this
        // one.
        ps2_syscalls::rpc_detail::resetForTests();
        ctx.gpr[29].u64[0] = 0x1F00000u;
    }
    uint8_t* rdram() { return runtime->memory().rdram; }
    bool bind(uint32_t sid) {
        ctx.gpr[4].s64[0] = kClient;
        // Going through int32_t sign-extends the id, the way the EE keeps 32-bit values in
        // registers: 0x80001300 becomes 0xFFFFFFFF80001300.
        ctx.gpr[5].s64[0] = static_cast<int32_t>(sid);
        ctx.gpr[6].s64[0] = 0;
        ps2_syscalls::SifBindRpc(rdram(), &ctx, runtime.get());
        uint32_t server;
        // The word at offset 36 of the client structure is its server pointer. It stays zero when
        // no server answers to the id, and that is how bind reports failure.
        std::memcpy(&server, rdram() + kClient + 36, 4);
        return server != 0;
    }
    // Arguments in order: client, function number, mode 0, send buffer and size, receive buffer
    // and size, and no end callback. The client must be bound first. Filling the registers is part
    // of the time measured.
    void call(uint32_t rpc) {
        ctx.gpr[4].s64[0] = kClient;
        ctx.gpr[5].s64[0] = rpc;
        ctx.gpr[6].s64[0] = 0;
        ctx.gpr[7].s64[0] = kSend;
        ctx.gpr[8].s64[0] = 64;
        ctx.gpr[9].s64[0] = kReceive;
        ctx.gpr[10].s64[0] = 64;
        ctx.gpr[11].s64[0] = 0;
        ps2_syscalls::SifCallRpc(rdram(), &ctx, runtime.get());
    }
    // An IRX of the sample's disc, placed in IOP memory and loaded from there.
    bool loadSampleModule(const char* name) {
#ifdef KIVO_BENCH_SAMPLE_DIR
        std::ifstream in(std::string(KIVO_BENCH_SAMPLE_DIR) + "/MODULES/" + name, std::ios::binary);
        const std::vector<char> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // A missing file also ends up here, since reading from a stream that failed to open gives
        // no bytes.
        if (image.empty()) return false;
        const uint32_t at = runtime->allocateIopMemory(static_cast<uint32_t>(image.size()), 64);
        // The order matters: a zero address means the allocation failed, and the image must be in
        // IOP memory before it is loaded from there. Only a positive module id counts as success.
        return at != 0 && runtime->writeIopMemory(at, image.data(), image.size()) &&
               runtime->loadIopModuleBuffer(at, nullptr, 0).moduleId > 0;
#else
        (void)name;
        return false;
#endif
    }
};

// Takes the total time of the loop, not the time per call. For example, 0.01 s over 1,000
// iterations is 10 us per call; against a plain call of 2 ns the ratio is 5,000.
void reportRatio(benchmark::State& state, double seconds, double plain) {
    state.counters["x_plain"] = seconds / static_cast<double>(state.iterations()) / plain;
}

// An RPC answered by a native IOP service (dbcman's version query).
void BM_SifCallRpcNativeServiceVsPlainCall(benchmark::State& state) {
    RpcBench b;
    // The bind is tried only once the module has loaded.
    if (b.runtime->loadIopModule("rom0:DBCMAN", nullptr, 0).moduleId <= 0 || !b.bind(0x80001300u)) {
        state.SkipWithError("dbcman did not load");
        return;
    }
    const double plain = plainCallSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) b.call(0);
    reportRatio(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), plain);
}
BENCHMARK(BM_SifCallRpcNativeServiceVsPlainCall);

// An RPC answered by KVOSRV's server function, run by the IOP interpreter.
void BM_SifCallRpcKvosrvVsPlainCall(benchmark::State& state) {
    RpcBench b;
    if (!b.loadSampleModule("KVOLIB.IRX") || !b.loadSampleModule("KVOSRV.IRX")) {
        state.SkipWithError("the sample's IOP modules are not built");
        return;
    }
    // The server may not be registered yet when loading returns, so the IOP is advanced in steps
    // of 100,000 EE cycles until the id can be bound. The limit of 1,000 steps, 100 million
    // cycles, turns a server that does not appear into a skipped benchmark instead of a hang.
    for (int i = 0; i < 1000 && !b.runtime->canBindIopRpc(0x4B564F01u); ++i) b.runtime->advanceIopEeCycles(100000);
    if (!b.bind(0x4B564F01u)) {
        state.SkipWithError("KVOSRV registered no server");
        return;
    }
    const uint32_t words[2] = {5, 7};
    // Written once, before the timing: each call sends the same 64 bytes, of which these are the
    // first 8.
    std::memcpy(b.rdram() + kSend, words, sizeof(words));
    const double plain = plainCallSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) b.call(1);
    reportRatio(state, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), plain);
}
BENCHMARK(BM_SifCallRpcKvosrvVsPlainCall);

// sceSifSetDma of 32 blocks of 64 KiB into IOP memory against memcpy of the same bytes.
void BM_SifSetDma32x64KiBVsMemcpy(benchmark::State& state) {
    RpcBench b;
    constexpr uint32_t kBlock = 0x10000;
    constexpr uint32_t kList = 0x00100000u;
    constexpr uint32_t kSource = 0x00400000u;
    for (uint32_t i = 0; i < 32; ++i) {
        // Source, destination, size and attributes, 16 bytes per entry. The last entry, i = 31,
        // copies from 0x5F0000 to IOP address 0x1F0000, so the list covers 2 MiB from IOP address
        // 0. It would overwrite a loaded module, and this benchmark loads none.
        const uint32_t descriptor[4] = {kSource + i * kBlock, i * kBlock, kBlock, 0};
        std::memcpy(b.rdram() + kList + 16 * i, descriptor, 16);
    }
    std::vector<uint8_t> target(32 * kBlock);
    constexpr int kCopies = 64;
    const auto copyStart = std::chrono::steady_clock::now();
    for (int i = 0; i < kCopies; ++i) {
        std::memcpy(target.data(), b.rdram() + kSource, target.size());
        benchmark::ClobberMemory();
    }
    const double memcpySeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - copyStart).count() / kCopies;
    R5900Context ctx{};
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        ctx.gpr[4].s64[0] = kList;
        ctx.gpr[5].s64[0] = 32;
        ps2_stubs::sceSifSetDma(b.rdram(), &ctx, b.runtime.get());
        // A zero transfer id means that the DMA was not accepted.
        if (ctx.gpr[2].s32[0] == 0) {
            state.SkipWithError("the transfer failed");
            return;
        }
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / static_cast<double>(state.iterations());
    // Here higher is better, the opposite of x_plain: 1 is as fast as memcpy, 0.5 is half its
    // speed.
    state.counters["x_memcpy_speed"] = memcpySeconds / seconds;
}
BENCHMARK(BM_SifSetDma32x64KiBVsMemcpy);

}  // namespace
