// Guest memory reads as translated code does them: the special-address test plus the inline fast path,
// and the out-of-line form, against a plain masked load (the floor; "vsPlain" is each one's ratio to
// it, timed in turns in the same iterations) and PS2Memory's slow path (what every special address pays).
// Every loop in this file starts on a 64-byte line (bench/CMakeLists.txt), so that no form's ratio
// depends on where its loop was placed.
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_translated.h"

namespace {

constexpr std::size_t kStreamLength = 1u << 16;

// Word addresses within the first `span` bytes of main memory, through its kseg0/kseg1 and kuseg
// mirrors as game code makes them: none is special, so every access stays on the fast path. A small
// span measures the helpers themselves; the whole 32 MiB adds the host's cache misses.
std::vector<uint32_t> mainMemoryStream(uint32_t span) {
    std::vector<uint32_t> addresses(kStreamLength);
    std::mt19937 rng(7);
    const uint32_t segments[] = {0x00000000u, 0x20000000u, 0x80000000u, 0xA0000000u};
    for (uint32_t& a : addresses) a = segments[rng() % 4] | ((rng() % span) & ~3u);
    return addresses;
}

// The same words through the uncached-accelerated mirror 0x30000000 alone: a plain class that the
// inline special-address test's first test lets through to its second, so it shows what the classes
// 0x3 to 0x6 pay.
std::vector<uint32_t> acceleratedMirrorStream(uint32_t span) {
    std::vector<uint32_t> addresses = mainMemoryStream(span);
    for (uint32_t& a : addresses) a = 0x30000000u | (a & kPs2MainMemoryMask);
    return addresses;
}

PS2Memory& sharedMemory() {
    static PS2Memory* memory = [] {
        auto* m = new PS2Memory();
        if (!m->initialize(kPs2MainMemorySize)) std::abort();
        for (uint32_t i = 0; i < kPs2MainMemorySize; i += 4) std::memcpy(m->rdram + i, &i, 4);
        return m;
    }();
    return *memory;
}

// One pass of the plain masked load over the stream: the floor each form is held to. noipa: as a mere
// noinline function GCC finds it pure and BM_PlainMaskedLoad's loop then runs it once.
[[gnu::noipa]] uint32_t plainPass(const uint8_t* rdram, const std::vector<uint32_t>& stream) {
    uint32_t sum = 0;
    for (uint32_t a : stream) {
        uint32_t v;
        std::memcpy(&v, rdram + (a & kPs2MainMemoryMask), 4);
        sum += v;
    }
    return sum;
}

// Each iteration times one pass of the form and then one pass of the plain load over the same stream,
// so that both see the same load of a busy machine; the benchmark's time is the form's alone (manual
// time) and "vsPlain" its time over the plain load's in the same iterations.
template <typename Pass>
void measureAgainstPlain(benchmark::State& state, const std::vector<uint32_t>& stream, Pass&& pass) {
    const uint8_t* rdram = sharedMemory().rdram;
    uint32_t sum = 0;
    double formSeconds = 0, plainSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        sum += pass();
        const auto t1 = std::chrono::steady_clock::now();
        sum += plainPass(rdram, stream);
        const auto t2 = std::chrono::steady_clock::now();
        const double form = std::chrono::duration<double>(t1 - t0).count();
        formSeconds += form;
        plainSeconds += std::chrono::duration<double>(t2 - t1).count();
        state.SetIterationTime(form);
    }
    benchmark::DoNotOptimize(sum);
    state.counters["vsPlain"] = plainSeconds > 0 ? formSeconds / plainSeconds : 0;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLength);
}

void BM_PlainMaskedLoad(benchmark::State& state) {
    const uint8_t* rdram = sharedMemory().rdram;
    const std::vector<uint32_t> stream = mainMemoryStream(static_cast<uint32_t>(state.range(0)));
    uint32_t sum = 0;
    for (auto _ : state) sum += plainPass(rdram, stream);
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLength);
}
BENCHMARK(BM_PlainMaskedLoad)->Arg(1 << 18)->Arg(kPs2MainMemorySize);

// The inline form translated code uses: the special-address test, then the fast helper or the slow path.
void BM_SpecialTestAndFastRead32(benchmark::State& state) {
    PS2Memory& memory = sharedMemory();
    const uint8_t* rdram = memory.rdram;
    const std::vector<uint32_t> stream = mainMemoryStream(static_cast<uint32_t>(state.range(0)));
    measureAgainstPlain(state, stream, [&] {
        uint32_t sum = 0;
        for (uint32_t a : stream) sum += Ps2IsSpecialAddress(a) ? memory.read32(a) : Ps2FastRead32(rdram, a);
        return sum;
    });
}
BENCHMARK(BM_SpecialTestAndFastRead32)->Arg(1 << 18)->Arg(kPs2MainMemorySize)->UseManualTime();

void BM_SpecialTestAndFastRead32AcceleratedMirror(benchmark::State& state) {
    PS2Memory& memory = sharedMemory();
    const uint8_t* rdram = memory.rdram;
    const std::vector<uint32_t> stream = acceleratedMirrorStream(static_cast<uint32_t>(state.range(0)));
    measureAgainstPlain(state, stream, [&] {
        uint32_t sum = 0;
        for (uint32_t a : stream) sum += Ps2IsSpecialAddress(a) ? memory.read32(a) : Ps2FastRead32(rdram, a);
        return sum;
    });
}
BENCHMARK(BM_SpecialTestAndFastRead32AcceleratedMirror)->Arg(1 << 18)->UseManualTime();

// The out-of-line form generated code calls for every word load: a call per access on top of the test.
void BM_GuestLoad32OutOfLine(benchmark::State& state) {
    PS2Runtime* runtime = nullptr;  // main memory only: the slow path is never reached
    uint8_t* rdram = sharedMemory().rdram;
    R5900Context ctx{};
    const std::vector<uint32_t> stream = mainMemoryStream(static_cast<uint32_t>(state.range(0)));
    measureAgainstPlain(state, stream, [&] {
        uint32_t sum = 0;
        for (uint32_t a : stream) sum += ps2GuestLoad32(rdram, &ctx, runtime, 0x100000u, a);
        return sum;
    });
}
BENCHMARK(BM_GuestLoad32OutOfLine)->Arg(1 << 18)->Arg(kPs2MainMemorySize)->UseManualTime();

void BM_GuestLoad32OutOfLineAcceleratedMirror(benchmark::State& state) {
    PS2Runtime* runtime = nullptr;
    uint8_t* rdram = sharedMemory().rdram;
    R5900Context ctx{};
    const std::vector<uint32_t> stream = acceleratedMirrorStream(static_cast<uint32_t>(state.range(0)));
    measureAgainstPlain(state, stream, [&] {
        uint32_t sum = 0;
        for (uint32_t a : stream) sum += ps2GuestLoad32(rdram, &ctx, runtime, 0x100000u, a);
        return sum;
    });
}
BENCHMARK(BM_GuestLoad32OutOfLineAcceleratedMirror)->Arg(1 << 18)->UseManualTime();

void BM_SlowPathRead32(benchmark::State& state) {
    PS2Memory& memory = sharedMemory();
    const std::vector<uint32_t> stream = mainMemoryStream(static_cast<uint32_t>(state.range(0)));
    uint32_t sum = 0;
    for (auto _ : state) {
        for (uint32_t a : stream) sum += memory.read32(a);
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLength);
}
BENCHMARK(BM_SlowPathRead32)->Arg(1 << 18)->Arg(kPs2MainMemorySize);

}  // namespace

// Word stores through PS2Memory's slow path, as translated code makes them for every special or
// uncertain address: each one asks whether it lands in a code region. Arg: how many code regions
// are registered (1 is a usual game; many stresses the region lookup). The regions lie among the
// stream's addresses, 2 KiB of code every 4 KiB from 64 KiB up, and no store hits one (a code write
// logs a line).
PS2Memory& memoryWithCodeRegions(uint32_t regions) {
    static std::map<uint32_t, PS2Memory*> made;
    PS2Memory*& memory = made[regions];
    if (!memory) {
        memory = new PS2Memory();
        if (!memory->initialize(kPs2MainMemorySize)) std::abort();
        for (uint32_t i = 0; i < regions; ++i)
            memory->registerCodeRegion(0x10000u + i * 0x1000u, 0x10800u + i * 0x1000u);
    }
    return *memory;
}

void BM_SlowPathWrite32BesideCode(benchmark::State& state) {
    const uint32_t regions = static_cast<uint32_t>(state.range(0));
    PS2Memory* memory = &memoryWithCodeRegions(regions);
    std::vector<uint32_t> stream = mainMemoryStream(1u << 18);
    for (uint32_t& a : stream) {
        if (a >= 0x10000u && a < 0x10000u + regions * 0x1000u && (a & 0x800u) == 0) a |= 0x800u;
    }
    for (auto _ : state) {
        for (uint32_t a : stream) memory->write32(a, a);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLength);
}
BENCHMARK(BM_SlowPathWrite32BesideCode)->Arg(1)->Arg(64);

// The same stores against a plain masked store: the ratio is what the slow path and the code-region
// test cost per store.
void BM_PlainMaskedStore(benchmark::State& state) {
    uint8_t* rdram = sharedMemory().rdram;
    const std::vector<uint32_t> stream = mainMemoryStream(1u << 18);
    for (auto _ : state) {
        for (uint32_t a : stream) std::memcpy(rdram + (a & kPs2MainMemoryMask), &a, 4);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kStreamLength);
}
BENCHMARK(BM_PlainMaskedStore);
