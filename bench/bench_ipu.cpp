// The IPU on a 640x448 intra MPEG-2 stream of 30 pictures, driven as a game drives it: headers and
// codes by FDEC/VDEC, every macroblock by BDEC into memory through fromIPU, then each row of
// macroblocks (samples as bytes) through CSC by toIPU and fromIPU. Items are pictures; compare the
// time per picture with `ffmpeg -threads 1 -benchmark -i <stream> -pix_fmt rgba -f null -`.
#include <algorithm>
#include <cstring>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <vector>

#include <benchmark/benchmark.h>

#include "tests/ipu/ipu_driver.h"

namespace {

#ifdef KIVO_BENCH_IPU_STREAM
std::vector<uint8_t> loadStream() {
    std::ifstream in(KIVO_BENCH_IPU_STREAM, std::ios::binary);
    std::vector<uint8_t> bytes(std::istreambuf_iterator<char>(in), {});
    if (!bytes.empty()) bytes.insert(bytes.end(), {0x00, 0x00, 0x01, 0xB7});
    return bytes;
}

// CSC of one picture, a row of macroblocks per transfer pair.
void convert(ipu_test::Rig& rig, const ipu_test::Picture& p) {
    constexpr uint32_t kIn = 0x20000u, kOut = 0x80000u;
    const int mbWidth = p.width / 16;
    for (int my = 0; my < p.height / 16; ++my) {
        uint8_t* in = rig.main.data() + kIn;
        for (int mx = 0; mx < mbWidth; ++mx, in += 384) {
            for (int y = 0; y < 16; ++y) std::copy_n(&p.y[(my * 16 + y) * p.width + mx * 16], 16, in + 16 * y);
            for (int y = 0; y < 8; ++y) {
                std::copy_n(&p.cb[(my * 8 + y) * (p.width / 2) + mx * 8], 8, in + 256 + 8 * y);
                std::copy_n(&p.cr[(my * 8 + y) * (p.width / 2) + mx * 8], 8, in + 320 + 8 * y);
            }
        }
        rig.startFromIpu(kOut, 64u * mbWidth);
        rig.command((7u << 28) | static_cast<uint32_t>(mbWidth));
        rig.startToIpu(kIn, 24u * mbWidth);
    }
}

void BM_IpuBdecCsc640x448(benchmark::State& state) {
    const std::vector<uint8_t> stream = loadStream();
    if (stream.empty()) {
        state.SkipWithError("no benchmark stream");
        return;
    }
    std::size_t pictures = 0;
    for (auto _ : state) {
        ipu_test::Rig rig(0x400000u);
        ipu_test::Driver driver(rig, stream, ipu_test::Feed::Dma);
        std::vector<ipu_test::Picture> decoded;
        if (!driver.decode(decoded)) {
            state.SkipWithError("decode failed");
            return;
        }
        for (const ipu_test::Picture& p : decoded) convert(rig, p);
        pictures += decoded.size();
        benchmark::DoNotOptimize(rig.main.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(pictures));
    state.counters["realtime_x_at_30fps"] =
        benchmark::Counter(static_cast<double>(pictures) / 30.0, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_IpuBdecCsc640x448)->Unit(benchmark::kMillisecond);
#endif

}  // namespace

// PSS demultiplexing of a one-second 640x448 movie with MP2 audio in 2 KiB sectors, as the game hands
// its CD-stream buffer over, against a memcpy of the same bytes (items are bytes).
#ifdef KIVO_BENCH_PSS
#include "stubs/ps2_stubs_mpeg.h"

namespace {

std::vector<uint8_t> loadPss() {
    std::ifstream in(KIVO_BENCH_PSS, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void BM_PssDemux(benchmark::State& state) {
    const std::vector<uint8_t> pss = loadPss();
    if (pss.empty()) {
        state.SkipWithError("no PSS movie");
        return;
    }
    std::vector<uint8_t> rdram(0x2000000u, 0);
    std::copy(pss.begin(), pss.end(), rdram.begin() + 0x100000);
    for (auto _ : state) {
        std::lock_guard<std::mutex> lock(ps2_stubs::g_mpeg_stub_mutex);
        ps2_stubs::resetMpegStubStateUnlocked();
        ps2_stubs::MpegPlaybackState& playback = ps2_stubs::playbackUnlocked(0x300000u);
        std::vector<ps2_stubs::MpegStreamCallbackEvent> events;
        for (uint32_t at = 0; at < pss.size(); at += 2048) {
            const uint32_t n = std::min<uint32_t>(2048u, static_cast<uint32_t>(pss.size()) - at);
            ps2_stubs::appendGuestBytes(0x300000u, playback, rdram.data(), 0x100000u + at, n, events);
        }
        benchmark::DoNotOptimize(events.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pss.size()));
}
BENCHMARK(BM_PssDemux)->Unit(benchmark::kMillisecond);

void BM_PssMemcpy(benchmark::State& state) {
    const std::vector<uint8_t> pss = loadPss();
    std::vector<uint8_t> copy(pss.size());
    for (auto _ : state) {
        for (std::size_t at = 0; at < pss.size(); at += 2048)
            std::memcpy(copy.data() + at, pss.data() + at, std::min<std::size_t>(2048, pss.size() - at));
        benchmark::DoNotOptimize(copy.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * pss.size()));
}
BENCHMARK(BM_PssMemcpy)->Unit(benchmark::kMillisecond);

}  // namespace
#endif
