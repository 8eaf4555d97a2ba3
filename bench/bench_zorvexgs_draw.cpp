// The vertex kicks of the graphics library's GS state, each against a reference run in the same
// iteration: the fused STQ, RGBA, XYZF2 run against the same vertices register by register, the
// automatic-flush instances against the plain ones on sprites whose texture is not the frame, and
// the sample capture drawn through the state (an empty Draw) against the program's GS front end.
//
// A GS state owns a GS local memory, and only one exists at a time: each benchmark releases the
// shared one first and destroys its state before it returns.
#if defined(KIVO_BENCH_PORT) && defined(KIVO_BENCH_SAMPLE_ELF)
#define KIVO_PORT_PATH KIVO_BENCH_PORT
#define KIVO_SAMPLE_ELF KIVO_BENCH_SAMPLE_ELF
#endif
#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"
#include "bench/bench_zorvexgs_kit.h"
#include "gs/gs.h"
#include "runtime/ps2_gs_registers.h"
#include "gs/gs_raster_backend.h"
#include "tests/zorvexgs_state/state_capture.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class BenchState final : public GSState {
public:
    void Draw() override {}

    void Send(const std::vector<u8>& p) { Transfer<3>(p.data(), static_cast<u32>(p.size() / 16)); }
    void Write(u8 reg, u64 value) {
        std::vector<u8> p(32, 0);
        const u64 tag = 1 | (u64{1} << 15) | (u64{1} << 60);
        std::memcpy(p.data(), &tag, 8);
        const u64 ad = 0xE;
        std::memcpy(p.data() + 8, &ad, 8);
        std::memcpy(p.data() + 16, &value, 8);
        const u64 addr = reg;
        std::memcpy(p.data() + 24, &addr, 8);
        Send(p);
    }
    // Empties the queue without drawing, so every timed run starts from the same state.
    void Empty() {
        m_index_queue->count = 0;
        m_vertex_queue->start = m_vertex_queue->count = m_vertex_queue->indexed = 0;
        m_draw_rect = GSVector4i(0, 0, 0, 0);
    }
};

void Put(std::vector<u8>& p, u64 lo, u64 hi) {
    const size_t at = p.size();
    p.resize(at + 16);
    std::memcpy(p.data() + at, &lo, 8);
    std::memcpy(p.data() + at + 8, &hi, 8);
}

// One PACKED tag of n vertices with three registers each, descriptors in `regs`.
std::vector<u8> VertexTag(u32 n, u64 regs, bool fused_order, const std::vector<std::pair<u16, u16>>& xy) {
    std::vector<u8> p;
    Put(p, n | (u64{1} << 15) | (u64{3} << 60), regs);
    const float one = 1.0f;
    u32 q;
    std::memcpy(&q, &one, 4);
    for (u32 i = 0; i < n; i++) {
        const auto& [x, y] = xy[i % xy.size()];
        const u64 stq_lo = 0, stq_hi = q;
        const u64 rgba_lo = 0x80 | (u64{0x80} << 32), rgba_hi = 0x80 | (u64{0x80} << 32);
        if (fused_order) {
            Put(p, stq_lo, stq_hi);
            Put(p, rgba_lo, rgba_hi);
        } else {
            Put(p, rgba_lo, rgba_hi);
            Put(p, stq_lo, stq_hi);
        }
        Put(p, x | (u64{y} << 32), 0);
    }
    return p;
}

struct OptionsScope {
    GSOptions saved = GSConfig;
    ~OptionsScope() { GSConfig = saved; }
};

std::unique_ptr<BenchState> MakeState(u32 prim_value) {
    zvBenchReleaseMemory();
    std::unique_ptr<BenchState> s(new BenchState());
    s->Write(0x4C, u64{10} << 16);                                                  // FRAME_1
    s->Write(0x40, u64{639} << 16 | (u64{447} << 48));                              // SCISSOR_1
    s->Write(0x06, 0x1000 | (u64{10} << 14) | (u64{8} << 26) | (u64{8} << 30));   // TEX0_1
    s->Write(0x00, prim_value);                                                     // PRIM
    return s;
}

template <typename Fast, typename Ref>
void Compare(benchmark::State& state, BenchState& s, const char* name, double items, Fast fast, Ref ref) {
    double tf = 0, tr = 0;
    for (auto _ : state) {
        s.Empty();
        fast();
        s.Empty();
        auto t0 = Clock::now();
        fast();
        tf += std::chrono::duration<double>(Clock::now() - t0).count();
        s.Empty();
        ref();
        s.Empty();
        t0 = Clock::now();
        ref();
        tr += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters[name] = tr / tf;
    state.SetItemsProcessed(static_cast<int64_t>(items * static_cast<double>(state.iterations())));
}

// A triangle strip: the fused run takes the whole tag in one call, register by register it is three
// table calls a vertex. Counter: vertices per second of the fused run over the other (>= 1.5).
void BM_ZvDrawStripFusedVsPacked(benchmark::State& state) {
    OptionsScope options;
    std::unique_ptr<BenchState> s = MakeState(4);
    const std::vector<std::pair<u16, u16>> xy = {{16, 16}, {160, 16}, {16, 160}};
    const u32 n = 30000;
    const std::vector<u8> fused = VertexTag(n, 0x412, true, xy);
    const std::vector<u8> packed = VertexTag(n, 0x421, false, xy);
    Compare(state, *s, "fused_over_packed", n, [&] { s->Send(fused); }, [&] { s->Send(packed); });
    s.reset();
}
BENCHMARK(BM_ZvDrawStripFusedVsPacked)->Unit(benchmark::kMillisecond);

// Textured sprites whose texture is not the frame: the automatic-flush instances pay for the gate
// and the texture match on every sprite. Counter: their time over the plain instances' (<= 1.3).
void BM_ZvDrawSpritesAutoFlushVsPlain(benchmark::State& state) {
    OptionsScope options;
    std::unique_ptr<BenchState> s = MakeState(6 | (1u << 4) | (1u << 8));
    const std::vector<std::pair<u16, u16>> xy = {{16, 16}, {160, 160}, {200, 16}, {320, 160}};
    const u32 n = 32000;
    const std::vector<u8> sprites = VertexTag(n, 0x412, true, xy);
    auto with = [&](u8 level) {
        GSConfig.AutoFlushMode = level;
        s->ResetHandlers();
    };
    double tf = 0, tr = 0;
    for (auto _ : state) {
        with(2);
        s->Empty();
        s->Send(sprites);
        s->Empty();
        auto t0 = Clock::now();
        s->Send(sprites);
        tf += std::chrono::duration<double>(Clock::now() - t0).count();
        with(0);
        s->Empty();
        s->Send(sprites);
        s->Empty();
        t0 = Clock::now();
        s->Send(sprites);
        tr += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    state.counters["autoflush_over_plain_time"] = tf / tr;
    state.SetItemsProcessed(static_cast<int64_t>(n) * state.iterations());
    s.reset();
}
BENCHMARK(BM_ZvDrawSpritesAutoFlushVsPlain)->Unit(benchmark::kMillisecond);

using statecap::NullBackend;

// The sample capture with every draw assembled and flushed (Draw is empty, the vertical syncs flush)
// against the program's GS front end on a backend that does nothing: the library's worker has to
// keep up with the game. Counter: the front end's time over the state's (>= 1.0). No upload starts
// on either side.
void BM_ZvDrawCaptureIntake(benchmark::State& state) {
    statecap::Capture cap;
    if (const std::string why = statecap::LoadSample(cap); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    const std::vector<std::vector<u64>> packets = statecap::PacketWords(cap, true);
    OptionsScope options;
    zvBenchReleaseMemory();
    std::unique_ptr<BenchState> gs(new BenchState());
    std::memcpy(gs->m_local_mem.vm8, cap.memory.data(), cap.memory.size());
    gs->m_ad_handlers[0x53] = &GSState::GIFRegHandlerNull;
    std::vector<u8> vram(cap.memory);
    GSRegisters regs;
    regs.reset();
    auto program = std::make_unique<GS>();
    program->init(vram.data(), static_cast<u32>(vram.size()), &regs);
    program->setRasterBackend(std::make_unique<NullBackend>());

    double ours = 0, theirs = 0;
    for (auto _ : state) {
        auto t0 = Clock::now();
        for (const std::vector<u64>& p : packets) {
            if (p.empty())
                gs->Flush(GSFlushReason::VSYNC);
            else
                gs->Transfer<3>(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() / 2));
        }
        ours += std::chrono::duration<double>(Clock::now() - t0).count();
        t0 = Clock::now();
        for (const std::vector<u64>& p : packets)
            if (!p.empty())
                program->processGIFPacket(reinterpret_cast<const u8*>(p.data()), static_cast<u32>(p.size() * 8), 3);
        theirs += std::chrono::duration<double>(Clock::now() - t0).count();
        benchmark::ClobberMemory();
    }
    state.counters["state_speedup"] = theirs / ours;
    gs.reset();
}
BENCHMARK(BM_ZvDrawCaptureIntake)->Unit(benchmark::kMillisecond);

}  // namespace
