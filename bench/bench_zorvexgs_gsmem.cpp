// GS local memory of the graphics library: block-aligned uploads and texture reads against the
// per-pixel paths, memcpy and the program's CPU rasterizer, timed in the same iteration so the
// printed ratios compare like with like on a busy host.
#include "GS/GSLocalMemory.h"
#include "bench_zorvexgs_kit.h"
#include "GS/GSLocalMemoryFunctions.h"
#include "gs/gs_cpu_backend.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace {

using Fn = isa_native::GSLocalMemoryFunctions;
using Clock = std::chrono::steady_clock;

GSLocalMemory& Memory() { return zvBenchMemory(); }

struct Regs {
    GIFRegBITBLTBUF bitbltbuf;
    GIFRegTRXPOS trxpos;
    GIFRegTRXREG trxreg;
    Regs(u32 psm, int w, int h) {
        bitbltbuf.DBP = 0;
        bitbltbuf.DBW = static_cast<u32>(w / 64);
        bitbltbuf.DPSM = psm;
        trxreg.RRW = static_cast<u32>(w);
        trxreg.RRH = static_cast<u32>(h);
    }
};

std::vector<u8> Source(size_t n) {
    std::vector<u8> v(n + 32);
    std::mt19937 rng(1);
    for (auto& b : v)
        b = static_cast<u8>(rng());
    return v;
}

// Each path runs once untimed right before its timed run, so every one is measured with its own
// working set warm and none pays for the one before it.
double Seconds(const std::function<void()>& f) {
    f();
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs the fast path and each reference once per iteration; the counters are reference time over
// fast time (above 1: the fast path is that many times faster).
void Compare(benchmark::State& state, const std::function<void()>& fast,
             const std::vector<std::pair<const char*, std::function<void()>>>& refs) {
    double tf = 0;
    std::vector<double> tr(refs.size(), 0);
    for (auto _ : state) {
        tf += Seconds(fast);
        for (size_t i = 0; i < refs.size(); i++)
            tr[i] += Seconds(refs[i].second);
        benchmark::ClobberMemory();
    }
    for (size_t i = 0; i < refs.size(); i++)
        state.counters[refs[i].first] = tr[i] / tf;
}

// A whole 4 MiB C_32 upload, 1024 x 1024, block aligned.
void BM_ZvGsMemUploadC32(benchmark::State& state) {
    GSLocalMemory& mem = Memory();
    const Regs r(0, 1024, 1024);
    const size_t bytes = 1024 * 1024 * 4;
    const auto src = Source(bytes);
    std::vector<u8> copy(bytes);
    std::vector<u8> vram(GSLocalMemory::m_vmsize);
    GSCpuBackend cpu(1);
    cpu.Initialize(vram.data(), static_cast<u32>(vram.size()));
    GSTransferCommand cmd{};
    cmd.DBW = 16;
    cmd.DPSM = 0;
    cmd.RRW = 1024;
    cmd.RRH = 1024;
    auto upload = [&](GSLocalMemory::writeImage w) {
        int x = 0, y = 0;
        w(mem, x, y, src.data(), static_cast<int>(bytes), r.bitbltbuf, r.trxpos, r.trxreg);
    };
    Compare(state, [&] { upload(GSLocalMemory::m_psm[0].writeImage); },
            {{"memcpy_over_fast", [&] { std::memcpy(copy.data(), src.data(), bytes); }},
             {"writeimagex_over_fast", [&] { upload(&Fn::WriteImageX); }},
             {"cpubackend_over_fast", [&] {
                  cpu.BeginTransfer(cmd);
                  cpu.UploadImage(src.data(), static_cast<u32>(bytes));
              }}});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ZvGsMemUploadC32)->Unit(benchmark::kMillisecond);

// Block-aligned P_8, P_4 and C_24 uploads of 1024 x 512 against the per-pixel writer.
void BM_ZvGsMemUploadAgainstPerPixel(benchmark::State& state) {
    const u32 psm = static_cast<u32>(state.range(0));
    GSLocalMemory& mem = Memory();
    const Regs r(psm, 1024, 512);
    const size_t bytes = 1024 * 512 * GSLocalMemory::m_psm[psm].transferBits / 8;
    const auto src = Source(bytes);
    auto upload = [&](GSLocalMemory::writeImage w) {
        int x = 0, y = 0;
        w(mem, x, y, src.data(), static_cast<int>(bytes), r.bitbltbuf, r.trxpos, r.trxreg);
    };
    Compare(state, [&] { upload(GSLocalMemory::m_psm[psm].writeImage); },
            {{"writeimagex_over_fast", [&] { upload(&Fn::WriteImageX); }}});
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ZvGsMemUploadAgainstPerPixel)->ArgName("psm")->Arg(19)->Arg(20)->Arg(1)->Unit(benchmark::kMillisecond);

// A block-aligned 256 x 256 C_32 rectangle into 32-bit texels against a per-texel loop.
void BM_ZvGsMemReadTexture32(benchmark::State& state) {
    GSLocalMemory& mem = Memory();
    const GSOffset off = GSLocalMemory::GetOffset(0, 4, 0);
    const GSVector4i rect(0, 0, 256, 256);
    std::vector<u32> out(256 * 256 + 4);
    u8* dst = reinterpret_cast<u8*>((reinterpret_cast<uptr>(out.data()) + 15) & ~uptr{15});
    GIFRegTEXA texa;
    GIFRegTEX0 tex0;
    tex0.TBW = 4;
    const GSLocalMemory::readTexel rt = GSLocalMemory::m_psm[0].readTexel;
    Compare(state, [&] { GSLocalMemory::m_psm[0].readTexture(mem, off, rect, dst, 256 * 4, texa); },
            {{"pertexel_over_fast", [&] {
                  u32* d = reinterpret_cast<u32*>(dst);
                  for (int y = 0; y < 256; y++)
                      for (int x = 0; x < 256; x++)
                          d[y * 256 + x] = (mem.*rt)(x, y, tex0, texa);
                  benchmark::DoNotOptimize(d);
              }}});
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * 256 * 256));
}
BENCHMARK(BM_ZvGsMemReadTexture32)->Unit(benchmark::kMicrosecond);

}  // namespace
