// The C-library replacements against the host routines they stand in for: each pair runs the same
// work, so the ratio of the two times is the price of reaching guest memory through the replacement
// (argument glue, the address rule, the window checks).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_format.h"
#include "stubs/ps2_stubs_stdio.h"

namespace {

// Guest addresses. The source pattern is 2 MiB long and ends exactly where kDest begins, so
// neither address can move closer to the other.
constexpr uint32_t kSource = 0x00200000u;
constexpr uint32_t kDest = 0x00400000u;
constexpr uint32_t kText = 0x00100000u;

// One runtime serves all the benchmarks here and is not destroyed at exit. Text at kText is laid
// out by offset: two 64-character strings at 0 and 128, "frame" at 256, and the file name and mode
// of the fread benchmark at 512 and 640.
PS2Runtime& sharedRuntime() {
    static PS2Runtime* runtime = [] {
        auto* rt = new PS2Runtime();
        if (!rt->memory().initialize(kPs2MainMemorySize)) std::abort();
        uint8_t* rdram = rt->memory().rdram;
        for (uint32_t i = 0; i < 0x200000; ++i) rdram[kSource + i] = static_cast<uint8_t>(i * 31 + 1);
        std::memset(rdram + kText, 'a', 64);
        rdram[kText + 64] = 0;
        // The same characters as the first string, so strcmp cannot stop early and has to walk all
        // 64 and the terminator.
        std::memset(rdram + kText + 128, 'a', 64);
        rdram[kText + 128 + 64] = 0;
        std::strcpy(reinterpret_cast<char*>(rdram + kText + 256), "frame");
        return rt;
    }();
    return *runtime;
}

// Builds a fresh register set for one call, with arguments from register 4 ($a0) up and a stack
// pointer in register 29.
R5900Context context(std::initializer_list<uint64_t> args) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    int reg = 4;
    for (uint64_t v : args) ctx.gpr[reg++].u64[0] = v;
    ctx.gpr[29].u64[0] = 0x01E00000u;
    return ctx;
}

void BM_HostMemcpy(benchmark::State& state) {
    uint8_t* rdram = sharedRuntime().memory().rdram;
    const auto size = static_cast<size_t>(state.range(0));
    for (auto _ : state) {
        std::memcpy(rdram + kDest, rdram + kSource, size);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
// The 64-byte size mostly shows the fixed cost of a call, the 1 MiB size the cost per byte.
// BM_StubMemcpy uses the same two sizes so that the pairs line up.
BENCHMARK(BM_HostMemcpy)->Arg(64)->Arg(1 << 20);

void BM_StubMemcpy(benchmark::State& state) {
    PS2Runtime& rt = sharedRuntime();
    uint8_t* rdram = rt.memory().rdram;
    // Built once, so the loop times the replacement alone; it relies on the argument registers
    // holding their values from one call to the next.
    R5900Context ctx = context({kDest, kSource, static_cast<uint64_t>(state.range(0))});
    for (auto _ : state) {
        ps2_stubs::memcpy(rdram, &ctx, &rt);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_StubMemcpy)->Arg(64)->Arg(1 << 20);

void BM_HostMemset(benchmark::State& state) {
    uint8_t* rdram = sharedRuntime().memory().rdram;
    for (auto _ : state) {
        std::memset(rdram + kDest, 0x5A, 1 << 20);
        benchmark::ClobberMemory();
    }
    // Each pass sets 1 << 20 bytes, so shifting the iteration count by 20 gives the total.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_HostMemset);

void BM_StubMemset(benchmark::State& state) {
    PS2Runtime& rt = sharedRuntime();
    R5900Context ctx = context({kDest, 0x5A, 1 << 20});
    for (auto _ : state) {
        ps2_stubs::memset(rt.memory().rdram, &ctx, &rt);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 20);
}
BENCHMARK(BM_StubMemset);

void BM_HostStrlenStrcmp64(benchmark::State& state) {
    const char* a = reinterpret_cast<const char*>(sharedRuntime().memory().rdram + kText);
    const char* b = a + 128;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::strlen(a));
        benchmark::DoNotOptimize(std::strcmp(a, b));
        // Tells the compiler that memory may have changed, so the results cannot be computed once
        // and reused in later passes.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HostStrlenStrcmp64);

void BM_StubStrlenStrcmp64(benchmark::State& state) {
    PS2Runtime& rt = sharedRuntime();
    uint8_t* rdram = rt.memory().rdram;
    R5900Context len = context({kText});
    R5900Context cmp = context({kText, kText + 128});
    for (auto _ : state) {
        ps2_stubs::strlen(rdram, &len, &rt);
        ps2_stubs::strcmp(rdram, &cmp, &rt);
        // Register 2 ($v0) holds each result; adding the two uses both.
        benchmark::DoNotOptimize(len.gpr[2].u64[0] + cmp.gpr[2].u64[0]);
    }
}
BENCHMARK(BM_StubStrlenStrcmp64);

// Shared by both formatting benchmarks, with a string, two integers, a padded hex number and a
// double. Their arguments give "frame: 17/240 0000beef  3.14".
constexpr const char* kFormat = "%s: %d/%d %08x %5.2f";

void BM_HostSnprintf(benchmark::State& state) {
    char out[128];
    for (auto _ : state) {
        const int n = std::snprintf(out, sizeof out, kFormat, "frame", 17, 240, 0xBEEFu, 3.14159);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_HostSnprintf);

void BM_FormatPs2StringWithArgs(benchmark::State& state) {
    PS2Runtime& rt = sharedRuntime();
    const double value = 3.14159;
    uint64_t bits;
    // Copies the bit pattern without converting the value. The low word goes into the earlier
    // register: 3.14159 is 0x400921F9F01B866E, so 0xF01B866E comes before 0x400921F9.
    std::memcpy(&bits, &value, 8);
    // first slot 0: $a0 the string, $a1 and $a2 the ints, $a3 the hex, the double in $t0/$t1.
    R5900Context ctx = context({kText + 256, 17, 240, 0xBEEF, bits & 0xFFFFFFFFu, bits >> 32});
    for (auto _ : state) {
        std::string text = ps2_stubs::formatPs2StringWithArgs(rt.memory().rdram, &ctx, &rt, kFormat, 0);
        benchmark::DoNotOptimize(text.data());
    }
}
BENCHMARK(BM_FormatPs2StringWithArgs);

// fread of 64 KiB from a file the page cache holds, rewound each time.
struct ReadFile {
    ReadFile() {
        // The process id keeps two runs at the same time from sharing, and deleting, one file.
        path = "/tmp/kivo-bench-fread-" + std::to_string(::getpid());
        FILE* out = std::fopen(path.c_str(), "wb");
        std::vector<char> data(1 << 16, 'r');
        std::fwrite(data.data(), 1, data.size(), out);
        std::fclose(out);
    }
    ~ReadFile() { std::remove(path.c_str()); }
    std::string path;
};

void BM_HostFread64K(benchmark::State& state) {
    ReadFile file;
    FILE* in = std::fopen(file.path.c_str(), "rb");
    uint8_t* rdram = sharedRuntime().memory().rdram;
    for (auto _ : state) {
        // Without the rewind, the second pass would start at the end of the file and read nothing.
        std::fseek(in, 0, SEEK_SET);
        benchmark::DoNotOptimize(std::fread(rdram + kDest, 1, 1 << 16, in));
    }
    std::fclose(in);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 16);
}
BENCHMARK(BM_HostFread64K);

void BM_StubFread64K(benchmark::State& state) {
    ReadFile file;
    PS2Runtime& rt = sharedRuntime();
    uint8_t* rdram = rt.memory().rdram;
    // Skips the five characters of "/tmp/", leaving a name that resolves only while the working
    // directory is /tmp.
    std::strcpy(reinterpret_cast<char*>(rdram + kText + 512), file.path.c_str() + 5);  // relative to /tmp
    std::strcpy(reinterpret_cast<char*>(rdram + kText + 640), "rb");
    // The working directory belongs to the whole process, so it is saved here and put back after
    // the file is closed.
    const std::filesystem::path previous = std::filesystem::current_path();
    if (::chdir("/tmp") != 0) state.SkipWithError("no /tmp");
    R5900Context open = context({kText + 512, kText + 640});
    std::fflush(stdout);
    ps2_stubs::fopen(rdram, &open, &rt);
    // The handle returned in $v0 becomes the first argument of fseek and fclose but the fourth of
    // fread, after buffer, item size and count.
    const uint64_t handle = open.gpr[2].u32[0];
    R5900Context seek = context({handle, 0, 0});
    R5900Context read = context({kDest, 1, 1 << 16, handle});
    for (auto _ : state) {
        ps2_stubs::fseek(rdram, &seek, &rt);
        ps2_stubs::fread(rdram, &read, &rt);
        benchmark::DoNotOptimize(read.gpr[2].u64[0]);
    }
    R5900Context close = context({handle});
    ps2_stubs::fclose(rdram, &close, &rt);
    std::filesystem::current_path(previous);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) << 16);
}
BENCHMARK(BM_StubFread64K);

}  // namespace
