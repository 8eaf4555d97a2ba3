// Local-memory traffic of the graphics library's GS state, each timed against a reference in the same
// iteration; the counters are the ratios.
// - a 1024 x 1024 PSMCT32 upload (4 MiB) in 4 KiB pieces over the same upload in one call (its IMAGE
//   tags of 32767 quadwords back to back);
// - that upload through the state over the program's own GS front end with its CPU rasterizer;
// - a 512 x 512 PSMCT32 local move over the program's CPU backend doing the same move;
// - Freeze plus Defrost over two 4 MiB memcpy calls.
//
// The state owns a GS local memory and only one exists at a time, while the other graphics-library
// benchmark files keep zvBenchMemory() alive once they have run. These benchmarks are therefore
// registered ahead of every other file's (init_priority) and each closes its state before it ends.
#include "tests/zorvexgs_state/transfer_rig.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

namespace {

using namespace transferrig;
using Clock = std::chrono::steady_clock;

double Seconds(const std::function<void()>& f) {
    const auto t0 = Clock::now();
    f();
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

class BenchState final : public GSState {
public:
    BenchState() { m_priv_regs = &m_priv; }
    void Draw() override {}
    void Send(const std::vector<u8>& bytes) { Transfer<3>(bytes.data(), static_cast<u32>(bytes.size() / 16)); }

private:
    GSPrivRegSet m_priv{};
};

constexpr int kSide = 1024;
constexpr size_t kUploadBytes = size_t{kSide} * kSide * 4;

struct Upload {
    Packet open = Opening(Bitbltbuf(0, 0, 0, 0, 16, 0), Trxpos(0, 0, 0, 0), Trxreg(kSide, kSide), 0);
    Packet image;
    Upload() {
        const auto data = RandomBytes(kUploadBytes, 1);
        image.Image(data.data(), data.size());
    }
};

void BM_ZvTransferUploadPieces(benchmark::State& state) {
    const Upload up;
    auto gs = std::make_unique<BenchState>();
    const u8* image = up.image.bytes.data();
    const u32 qwords = static_cast<u32>(up.image.bytes.size() / 16);
    double whole = 0, pieces = 0;
    for (auto _ : state) {
        whole += Seconds([&] {
            gs->Send(up.open.bytes);
            gs->Transfer<3>(image, qwords);
        });
        pieces += Seconds([&] {
            gs->Send(up.open.bytes);
            for (u32 at = 0; at < qwords; at += 256)
                gs->Transfer<3>(image + size_t{at} * 16, std::min<u32>(256, qwords - at));
        });
        gs->m_transfer_list.clear();
        benchmark::ClobberMemory();
    }
    if (gs->m_environment.TRXDIR.XDIR != 3 || gs->m_transfer.flushed_bytes != static_cast<int>(kUploadBytes))
        state.SkipWithError("the upload did not complete");
    state.counters["PiecesOverWhole"] = pieces / whole;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 2 * static_cast<int64_t>(kUploadBytes));
}

void BM_ZvTransferUploadVsProgram(benchmark::State& state) {
    const Upload up;
    auto gs = std::make_unique<BenchState>();
    ProgramGS program;
    std::vector<u8> whole = up.open.bytes;
    whole.insert(whole.end(), up.image.bytes.begin(), up.image.bytes.end());
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += Seconds([&] { gs->Send(whole); });
        theirs += Seconds([&] { program.Send(whole); });
        gs->m_transfer_list.clear();
        benchmark::ClobberMemory();
    }
    if (gs->m_environment.TRXDIR.XDIR != 3 || std::memcmp(gs->m_local_mem.vm8, program.Memory().data(), kUploadBytes))
        state.SkipWithError("the two memories differ");
    // Above 1: the state uploads faster than the program's front end.
    state.counters["RateOverProgram"] = theirs / ours;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kUploadBytes));
}

void BM_ZvTransferMoveVsProgram(benchmark::State& state) {
    auto gs = std::make_unique<BenchState>();
    ProgramGS program;
    const auto fill = RandomBytes(GSLocalMemory::m_vmsize, 3);
    std::memcpy(gs->m_local_mem.vm8, fill.data(), fill.size());
    program.Load(fill.data());
    const Packet move = Opening(Bitbltbuf(0, 8, 0, 8192, 8, 0), Trxpos(0, 0, 0, 0), Trxreg(512, 512), 2);
    double ours = 0, theirs = 0;
    for (auto _ : state) {
        ours += Seconds([&] { gs->Send(move.bytes); });
        theirs += Seconds([&] { program.Send(move.bytes); });
        gs->m_transfer_list.clear();
        benchmark::ClobberMemory();
    }
    state.counters["RateOverProgram"] = theirs / ours;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 512 * 512 * 4);
}

void BM_ZvTransferFreezeDefrost(benchmark::State& state) {
    auto gs = std::make_unique<BenchState>();
    std::vector<u8> block(GSState::kFreezeSize, 0);
    std::vector<u8> copy(GSLocalMemory::m_vmsize, 0);
    freezeData fd{GSState::kFreezeSize, block.data()};
    double snapshot = 0, plain = 0;
    for (auto _ : state) {
        snapshot += Seconds([&] {
            gs->Freeze(&fd, false);
            gs->Defrost(&fd);
        });
        plain += Seconds([&] {
            std::memcpy(copy.data(), gs->m_local_mem.vm8, copy.size());
            std::memcpy(gs->m_local_mem.vm8, copy.data(), copy.size());
        });
        benchmark::ClobberMemory();
    }
    state.counters["SnapshotOverMemcpy"] = snapshot / plain;
}

struct Registrar {
    Registrar() {
        benchmark::RegisterBenchmark("BM_ZvTransferUploadPieces", BM_ZvTransferUploadPieces)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ZvTransferUploadVsProgram", BM_ZvTransferUploadVsProgram)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ZvTransferMoveVsProgram", BM_ZvTransferMoveVsProgram)
            ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_ZvTransferFreezeDefrost", BM_ZvTransferFreezeDefrost)
            ->Unit(benchmark::kMillisecond);
    }
};
__attribute__((init_priority(1000))) Registrar s_registrar;

}  // namespace
