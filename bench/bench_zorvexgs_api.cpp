// The library's table entries against what they forward to: Gif of a 1 KiB packet against the
// renderer's own path-3 intake, and Snapshot of a 1280x720 picture against one fwrite of the same
// number of bytes. Both run on the recording device and renderer of the API tests, timed in the same
// iteration; the counters are entry time over reference time.
//
// The renderer owns a GS local memory, and only one exists at a time: this file's benchmarks sort
// before the other graphics-library files that share zvBenchMemory(), and close before they run.
#include "tests/zorvexgs_api/api_fakes.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    f();
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Opens the library on the fakes; false (and the benchmark skipped) without an X display.
bool OpenOnFakes(benchmark::State& state) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        state.SkipWithError("needs an X display (xvfb-run -a)");
        return false;
    }
    GSSetFactoriesForTesting(apitest::MakeDevice, apitest::MakeRenderer);
    ZorvexGsOpenParams p{};
    p.window = 0x1234;
    p.width = 1280;
    p.height = 720;
    p.scale = 1;
    if (!apitest::Api().Open(&p)) {
        state.SkipWithError("Open failed");
        return false;
    }
    return true;
}

void CloseFakes() {
    apitest::Api().Close();
    GSSetFactoriesForTesting(nullptr, nullptr);
    apitest::Calls().clear();
}

// 64 quadwords: the four transfer registers by A+D, then an IMAGE tag and 58 quadwords of C_32
// pixels, a 29 x 8 rectangle.
std::vector<u8> KilobytePacket() {
    std::vector<u64> q;
    const auto ad = [&](u64 reg, u64 v) {
        q.push_back(v);
        q.push_back(reg);
    };
    q.push_back(4 | (u64{1} << 60));
    q.push_back(0xE);
    ad(0x50, u64{10} << 48);
    ad(0x51, 0);
    ad(0x52, u64{29} | (u64{8} << 32));
    ad(0x53, 0);
    q.push_back(58 | (u64{1} << 15) | (u64{2} << 58));
    q.push_back(0);
    for (int i = 0; i < 58 * 2; i++) q.push_back(0x0123456789ABCDEFull * static_cast<u64>(i + 1));
    std::vector<u8> bytes(q.size() * 8);
    std::memcpy(bytes.data(), q.data(), bytes.size());
    return bytes;
}

void BM_ZvApiGifPacket(benchmark::State& state) {
    if (!OpenOnFakes(state)) return;
    const std::vector<u8> packet = KilobytePacket();
    const u32 qwords = static_cast<u32>(packet.size() / 16);
    constexpr int kPackets = 2000;
    GSRenderer& renderer = *g_gs_renderer;
    double entry = 0, direct = 0;
    for (auto _ : state) {
        entry += Seconds([&] {
            for (int i = 0; i < kPackets; i++) apitest::Api().Gif(packet.data(), qwords);
        });
        direct += Seconds([&] {
            for (int i = 0; i < kPackets; i++) renderer.Transfer<3>(packet.data(), qwords);
        });
        benchmark::ClobberMemory();
    }
    state.counters["GifOverTransfer"] = entry / direct;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kPackets * static_cast<int64_t>(packet.size()));
    CloseFakes();
}
BENCHMARK(BM_ZvApiGifPacket)->Unit(benchmark::kMillisecond);

void BM_ZvApiSnapshot720p(benchmark::State& state) {
    if (!OpenOnFakes(state)) return;
    apitest::FakeRenderer::s_width = 1280;
    apitest::FakeRenderer::s_height = 720;
    apitest::FakeRenderer::s_picture.assign(1280 * 720, 0xFF336699u);
    const std::string dir = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    const std::string shot = dir + "/zv_bench_snapshot_" + std::to_string(getpid()) + ".bmp";
    const std::string plain = dir + "/zv_bench_fwrite_" + std::to_string(getpid()) + ".bin";
    const size_t bytes = 54 + size_t{1280} * 3 * 720;
    std::vector<u8> block(bytes, 0x5A);
    double entry = 0, write = 0;
    bool ok = true;
    for (auto _ : state) {
        entry += Seconds([&] { ok = ok && apitest::Api().Snapshot(shot.c_str()); });
        write += Seconds([&] {
            FILE* f = std::fopen(plain.c_str(), "wb");
            if (!f) return;
            ok = ok && std::fwrite(block.data(), 1, block.size(), f) == block.size();
            ok = std::fclose(f) == 0 && ok;
        });
    }
    std::remove(shot.c_str());
    std::remove(plain.c_str());
    apitest::FakeRenderer::s_picture.clear();
    if (!ok) state.SkipWithError("a write failed");
    state.counters["SnapshotOverFwrite"] = entry / write;
    CloseFakes();
}
BENCHMARK(BM_ZvApiSnapshot720p)->Unit(benchmark::kMillisecond);

}  // namespace
