// The GS state's GIF intake, each against a reference timed in the same iteration:
// - the sample title's captured packets through the state (vertex slots on the null handler, no
//   upload started) against the program's GS front end on a null raster backend (counter
//   StateSpeedup, program time over state time);
// - a PACKED tag of A+D registers through the A+D loop against the same data through the PACKED
//   table's A+D descriptor (ADKindSpeedup);
// - a mixed stream in one-quadword calls against whole calls (QuadwordCallsOverWhole).
#if defined(KIVO_BENCH_PORT) && defined(KIVO_BENCH_SAMPLE_ELF)
#define KIVO_PORT_PATH KIVO_BENCH_PORT
#define KIVO_SAMPLE_ELF KIVO_BENCH_SAMPLE_ELF
#endif
#include "bench/bench_zorvexgs_kit.h"
#include "tests/zorvexgs_state/state_capture.h"
#include "tests/zorvexgs_state/state_rig.h"

#include "gs/gs.h"
#include "gs/gs_raster_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using staterig::Packet;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class NullState final : public GSState {
public:
    void Draw() override {}
};

using statecap::NullBackend;

void BM_ZvStateCaptureIntake(benchmark::State& state) {
    statecap::Capture cap;
    if (const std::string why = statecap::LoadSample(cap); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    size_t bytes = 0;
    const std::vector<std::vector<u64>> packets = statecap::PacketWords(cap, false, &bytes);
    zvBenchReleaseMemory();
    auto gs = std::make_unique<NullState>();
    std::memcpy(gs->m_local_mem.vm8, cap.memory.data(), cap.memory.size());
    // The front end hands uploads to its null backend; here no upload starts either, so IMAGE data
    // is parsed and dropped on both sides.
    gs->m_ad_handlers[0x53] = &GSState::GIFRegHandlerNull;
    std::vector<u8> vram(cap.memory);
    GSRegisters regs;
    regs.reset();
    auto program = std::make_unique<GS>();
    program->init(vram.data(), static_cast<u32>(vram.size()), &regs);
    program->setRasterBackend(std::make_unique<NullBackend>());

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += Seconds([&] {
            for (const std::vector<u64>& p : packets)
                gs->Transfer<3>(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() / 2));
        });
        theirs += Seconds([&] {
            for (const std::vector<u64>& p : packets)
                program->processGIFPacket(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() * 8), 3);
        });
        benchmark::ClobberMemory();
    }
    state.counters["StateSpeedup"] = theirs / ours;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ZvStateCaptureIntake)->Unit(benchmark::kMillisecond);

// 256 A+D writes over environment and context registers that only store and mark.
Packet ADPacket() {
    static constexpr u32 kRegs[] = {0x3B, 0x3D, 0x44, 0x45, 0x46, 0x49, 0x47, 0x48, 0x42, 0x43, 0x08, 0x09, 0x14, 0x15, 0x4A, 0x22};
    Packet p;
    p.tag(256, 0, 1, 0xE);
    for (u32 i = 0; i < 256; i++)
        p.qword(0x0101010101010101ull * (i & 7), kRegs[i % 16]);
    return p;
}

void BM_ZvStateADKind(benchmark::State& state) {
    zvBenchReleaseMemory();
    auto gs = std::make_unique<NullState>();
    const Packet p = ADPacket();
    const u8* data = p.data();
    const u32 n = p.qwords();
    constexpr int kPackets = 2000;
    double ad = 0, packed = 0;
    for (auto _ : state) {
        ad += Seconds([&] {
            for (int i = 0; i < kPackets; i++)
                gs->Transfer<3>(data, n);
        });
        packed += Seconds([&] {
            for (int i = 0; i < kPackets; i++) {
                // The tag alone, then the same data through the general PACKED loop.
                gs->Transfer<3>(data, 1);
                gs->m_gif_paths[3].kind = 0;
                gs->Transfer<3>(data + 16, n - 1);
            }
        });
        benchmark::ClobberMemory();
    }
    state.counters["ADKindSpeedup"] = packed / ad;
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kPackets * 256);
}
BENCHMARK(BM_ZvStateADKind)->Unit(benchmark::kMillisecond);

// A+D registers, a general PACKED tag of vertex attributes, a REGLIST tag and IMAGE data nobody
// takes (XDIR 3). No fused vertex tag: while the kicks are not in, its whole-tag call does nothing
// and would stand for no work at all.
Packet MixedStream() {
    Packet p = ADPacket();
    p.tag(64, 0, 3, 0x312);
    for (int i = 0; i < 64 * 3; i++)
        p.qword(0x3F800000ull * (i & 1), 0x10 + i);
    p.tag(32, 1, 4, 0x3211);
    for (int i = 0; i < 64; i++)
        p.qword(i, i + 1);
    p.tag(128, 2, 0, 0);
    for (int i = 0; i < 128; i++)
        p.qword(i, ~u64(i));
    return p;
}

void BM_ZvStateQuadwordCalls(benchmark::State& state) {
    zvBenchReleaseMemory();
    auto gs = std::make_unique<NullState>();
    const Packet p = MixedStream();
    const u8* data = p.data();
    const u32 n = p.qwords();
    constexpr int kStreams = 200;
    double single = 0, whole = 0;
    for (auto _ : state) {
        single += Seconds([&] {
            for (int s = 0; s < kStreams; s++)
                for (u32 i = 0; i < n; i++)
                    gs->Transfer<3>(data + size_t{i} * 16, 1);
        });
        whole += Seconds([&] {
            for (int s = 0; s < kStreams; s++)
                gs->Transfer<3>(data, n);
        });
        benchmark::ClobberMemory();
    }
    state.counters["QuadwordCallsOverWhole"] = single / whole;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kStreams * n * 16);
}
BENCHMARK(BM_ZvStateQuadwordCalls)->Unit(benchmark::kMillisecond);

}  // namespace
