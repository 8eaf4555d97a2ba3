// Sound on its hot paths, each as a share of the time it must fit in ("core_share", the ratio):
// a second of SPU2 output with all 48 voices playing, a second of time stretching at rate 1.5, one
// steady 1024-frame device callback (21.3 ms of audio; "allocs" counts its heap allocations), and VAG
// decoding ("x_realtime": seconds of audio decoded per second).
#include <benchmark/benchmark.h>

#include <atomic>
#include <ctime>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "audio/host_audio.h"
#include "audio/ps2_audio_vag.h"
#include "iop/iop_spu2.h"

namespace {

std::atomic<uint64_t> g_allocations{0};

}  // namespace

// Counts heap allocations for the callback benchmark; otherwise the ordinary allocator (malloc and
// free on both sides, which the compiler cannot see pair up).
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using kivo::iop::detail::Spu2;

// The thread's own CPU time: the share of a core it took, whatever else the machine runs.
struct Clock {
    using time_point = double;
    static double now() {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
    }
};

double seconds(double start) { return Clock::now() - start; }

std::vector<int16_t> stereoSine(size_t frames) {
    std::vector<int16_t> out(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        out[2 * i] = out[2 * i + 1] = static_cast<int16_t>(12000 * std::sin(2 * M_PI * 440.0 * i / 48000.0));
    }
    return out;
}

void BM_Spu2SecondWith48Voices(benchmark::State& state) {
    Spu2 spu;
    // Every voice loops over eight blocks of filter 2, at varied pitches, with volumes and both mixes.
    for (uint32_t b = 0; b < 8; ++b) {
        const uint32_t at = 0x4000 + 8 * b;
        spu.soundRam[at] = static_cast<uint16_t>(((b == 0 ? 0x04 : b == 7 ? 0x03 : 0x00) << 8) | 0x24);
        for (uint32_t i = 1; i < 8; ++i) spu.soundRam[at + i] = static_cast<uint16_t>(0x1F2E * (i + b));
    }
    for (int c = 0; c < 2; ++c) {
        const uint32_t core = Spu2::kWindowBase + 0x400u * c;
        for (uint32_t v = 0; v < 24; ++v) {
            spu.write16(core + (v << 4) + 0x0, 0x2000);
            spu.write16(core + (v << 4) + 0x2, 0x2000);
            spu.write16(core + (v << 4) + 0x4, static_cast<uint16_t>(0x0800 + 0x100 * v));
            spu.write16(core + (v << 4) + 0x6, 0x000F);
            spu.write16(core + 0x1C2 + 12 * v, 0x4000);
        }
        spu.write16(core + 0x188, 0xFFFF);
        spu.write16(core + 0x18A, 0xFF);
        spu.write16(core + 0x190, 0xFFFF);
        spu.write16(core + 0x192, 0xFF);
        spu.write16(core + 0x198, 0xCCC);
        spu.write16(core + 0x19A, 0x8000);
        spu.write16(core + 0x1A0, 0xFFFF);
        spu.write16(core + 0x1A2, 0xFF);
    }
    spu.write16(Spu2::kWindowBase + 0x788, 0x3FFF);
    spu.write16(Spu2::kWindowBase + 0x78A, 0x3FFF);
    std::vector<int16_t> drain(2 * 48000);
    double spent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (int i = 0; i < 48000; ++i) spu.tickSample();
        spent += seconds(start);
        spu.readAudio(drain.data(), 48000);
    }
    benchmark::DoNotOptimize(drain.data());
    state.counters["voices"] = spu.activeVoices;
    state.counters["core_share"] = spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_Spu2SecondWith48Voices)->Unit(benchmark::kMillisecond);

void BM_TimeStretchSecondAtRate1_5(benchmark::State& state) {
    const auto input = stereoSine(48000 * 2);
    std::vector<int16_t> output;
    output.reserve(2 * 50000);
    double spent = 0;
    for (auto _ : state) {
        kivo::TimeStretch stretch;
        output.clear();
        const auto start = Clock::now();
        stretch.process(input.data(), input.size() / 2, 1.5, 48000, output);
        spent += seconds(start);
        benchmark::DoNotOptimize(output.data());
    }
    state.counters["core_share"] = spent / static_cast<double>(state.iterations());
}
BENCHMARK(BM_TimeStretchSecondAtRate1_5)->Unit(benchmark::kMillisecond);

void BM_SteadyCallbackOf1024Frames(benchmark::State& state) {
    // A producer that always has the frames the callback asks for keeps the queue near its level.
    // Each callback finds the 1024 frames the SPU2 made since the previous one.
    const auto sine = stereoSine(48000);
    auto position = std::make_shared<size_t>(0);
    auto due = std::make_shared<uint64_t>(0);
    kivo::startHostAudio(
        [&sine, position, due](int16_t* out, uint64_t frames) -> uint64_t {
            const uint64_t n = std::min<uint64_t>(frames, *due);
            for (uint64_t i = 0; i < n * 2; ++i) out[i] = sine[(*position * 2 + i) % sine.size()];
            *position += n;
            *due -= n;
            return n;
        },
        false);
    std::vector<int16_t> buffer(2 * 1024);
    // The first callbacks fill the queue to its level and grow the buffers; what is measured is the
    // steady state after them.
    *due = 4800;
    for (int i = 0; i < 64; ++i) {
        *due += 1024;
        kivo::host_audio_detail::fill(buffer.data(), 1024);
    }
    const uint64_t allocationsBefore = g_allocations.load();
    double spent = 0;
    uint64_t calls = 0;
    for (auto _ : state) {
        *due += 1024;
        const auto start = Clock::now();
        kivo::host_audio_detail::fill(buffer.data(), 1024);
        spent += seconds(start);
        ++calls;
    }
    const uint64_t allocations = g_allocations.load() - allocationsBefore;
    kivo::stopHostAudio();
    state.counters["allocs"] = static_cast<double>(allocations) / static_cast<double>(calls);
    state.counters["core_share"] = spent / static_cast<double>(calls) / (1024.0 / 48000.0);
}
BENCHMARK(BM_SteadyCallbackOf1024Frames);

void BM_VagDecode(benchmark::State& state) {
    // Ten seconds at 44.1 kHz of filter 1 blocks.
    const size_t blocks = 441000 / 28;
    std::vector<uint8_t> file(48 + 16 * blocks, 0x5A);
    file[0] = 'V', file[1] = 'A', file[2] = 'G', file[3] = 'p';
    const uint32_t size = static_cast<uint32_t>(16 * blocks);
    file[12] = static_cast<uint8_t>(size >> 24), file[13] = static_cast<uint8_t>(size >> 16);
    file[14] = static_cast<uint8_t>(size >> 8), file[15] = static_cast<uint8_t>(size);
    file[16] = 0, file[17] = 0, file[18] = 0xAC, file[19] = 0x44;  // 44100
    for (size_t b = 0; b < blocks; ++b) file[48 + 16 * b] = 0x14;
    std::vector<int16_t> samples;
    uint32_t rate = 0;
    double spent = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        ps2_vag::decode(file.data(), file.size(), samples, rate);
        spent += seconds(start);
        benchmark::DoNotOptimize(samples.data());
    }
    const double audioSeconds = static_cast<double>(samples.size()) / rate;
    state.counters["x_realtime"] = audioSeconds * static_cast<double>(state.iterations()) / spent;
}
BENCHMARK(BM_VagDecode)->Unit(benchmark::kMillisecond);

}  // namespace
