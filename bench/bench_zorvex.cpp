// The graphics-library bridge on the caller's side: queuing a packet for the worker against the copy it
// makes. No library is needed: without a window the worker feeds only its inner front end.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "gs/gs_zorvex_backend.h"
#include "runtime/ps2_gs_registers.h"

namespace {

// A 1 KiB packet: one PACKED tag of A+D writes to a harmless register.
std::vector<uint8_t> kilobytePacket() {
    std::vector<uint8_t> packet(1024, 0);
    const uint64_t tag = 63 | (uint64_t{1} << 60), regs = 0xE;
    std::memcpy(packet.data(), &tag, 8);
    std::memcpy(packet.data() + 8, &regs, 8);
    for (size_t at = 16; at < packet.size(); at += 16) packet[at + 8] = 0x4C;  // FRAME_1
    return packet;
}

void BM_ZorvexMemcpy1KiB(benchmark::State& state) {
    const auto packet = kilobytePacket();
    std::vector<uint8_t> copy(packet.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), packet.data(), packet.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ZorvexMemcpy1KiB);

void BM_ZorvexProcessGif1KiB(benchmark::State& state) {
    kivo::zorvexgs::detail::g_windowWaitMs = 0;
    const auto packet = kilobytePacket();
    GSRegisters registers;
    std::vector<uint8_t> vram(0x400000, 0);
    ZorvexBackend backend(registers);
    backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    uint64_t queued = 0;
    for (auto _ : state) {
        backend.ProcessGIF(3, packet.data(), 1024);
        // Keep the queue from growing without bound when the worker falls behind.
        if ((++queued & 1023) == 0) {
            state.PauseTiming();
            backend.Sync(GSSyncReason::Reset);
            state.ResumeTiming();
        }
    }
    backend.Sync(GSSyncReason::Reset);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 1024);
}
BENCHMARK(BM_ZorvexProcessGif1KiB);

}  // namespace
