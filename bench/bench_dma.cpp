// DMA throughput: gathering a GIF chain of 4,096 tags from guest memory into one packet (MB/s of
// gathered data), and the cost of handing one GIF packet to the arbiter, queued or immediate.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <benchmark/benchmark.h>

#include "gs/gif_arbiter.h"
#include "runtime/ps2_dma_registers.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_translated.h"

namespace {

using namespace ps2_dma;

constexpr uint32_t kTags = 4096;
constexpr uint32_t kChainBase = 0x100000;

uint64_t dmaTag(uint32_t id, uint32_t qwc, uint32_t addr = 0) {
    return (uint64_t{qwc} & 0xFFFFu) | (uint64_t{id} << 28) | (uint64_t{addr} << 32);
}

// A chain of kTags tags at kChainBase, alternating cnt with inline data and ref to a shared block, so
// both kinds of copy are measured; the last tag is an end.
uint64_t buildChain(PS2Memory& memory, uint32_t qwcPerTag) {
    uint32_t at = kChainBase;
    uint64_t bytes = 0;
    for (uint32_t i = 0; i < kTags; ++i) {
        const bool last = i + 1 == kTags;
        uint64_t t;
        if (last) {
            t = dmaTag(kEnd, qwcPerTag);
        } else if (i % 2 == 0) {
            t = dmaTag(kCnt, qwcPerTag);
        } else {
            t = dmaTag(kRef, qwcPerTag, 0x1000000);
        }
        std::memcpy(memory.rdram + at, &t, 8);
        const bool inlineData = last || i % 2 == 0;
        at += 16 + (inlineData ? qwcPerTag * 16 : 0);
        bytes += qwcPerTag * 16ull;
    }
    return bytes;
}

PS2Memory& machine() {
    static PS2Memory* memory = [] {
        auto* m = new PS2Memory();
        if (!m->initialize(kPs2MainMemorySize)) std::abort();
        return m;
    }();
    return *memory;
}

void BM_GifChainGather4096Tags(benchmark::State& state) {
    PS2Memory& memory = machine();
    const uint64_t bytes = buildChain(memory, static_cast<uint32_t>(state.range(0)));
    uint64_t delivered = 0;
    memory.gifArbiter = nullptr;
    memory.gifPacketHook = [&delivered](const uint8_t*, uint32_t size) { delivered += size; };
    for (auto _ : state) {
        memory.writeIORegister(kChcr[kGif] + kTadr, kChainBase);
        memory.writeIORegister(kChcr[kGif], 0x104);
        memory.consumeCompletedDmacCauses();
    }
    benchmark::DoNotOptimize(delivered);
    state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
    memory.gifPacketHook = {};
}
BENCHMARK(BM_GifChainGather4096Tags)->Arg(1)->Arg(8)->Arg(64);

// Queued hand-off: every packet is copied into the arbiter's queue; one drain per 64 packets.
void BM_GifPacketSubmitQueued(benchmark::State& state) {
    PS2Memory& memory = machine();
    GifArbiter arbiter;
    uint64_t sunk = 0;
    arbiter.setPathSink([&sunk](const uint8_t*, uint32_t size, GifPathId) { sunk += size; });
    memory.gifArbiter = &arbiter;
    std::vector<uint8_t> packet(static_cast<std::size_t>(state.range(0)), 0);
    uint32_t n = 0;
    for (auto _ : state) {
        memory.submitGifPacket(GifPathId::Path3, packet.data(), static_cast<uint32_t>(packet.size()), false, false);
        if (++n % 64 == 0) arbiter.drain();
    }
    arbiter.drain();
    benchmark::DoNotOptimize(sunk);
    state.SetItemsProcessed(state.iterations());
    memory.gifArbiter = nullptr;
}
BENCHMARK(BM_GifPacketSubmitQueued)->Arg(256)->Arg(4096);

// Immediate hand-off with an empty queue: no copy, straight to the sink.
void BM_GifPacketSubmitImmediate(benchmark::State& state) {
    PS2Memory& memory = machine();
    GifArbiter arbiter;
    uint64_t sunk = 0;
    arbiter.setPathSink([&sunk](const uint8_t*, uint32_t size, GifPathId) { sunk += size; });
    memory.gifArbiter = &arbiter;
    std::vector<uint8_t> packet(static_cast<std::size_t>(state.range(0)), 0);
    for (auto _ : state)
        memory.submitGifPacket(GifPathId::Path3, packet.data(), static_cast<uint32_t>(packet.size()), true, false);
    benchmark::DoNotOptimize(sunk);
    state.SetItemsProcessed(state.iterations());
    memory.gifArbiter = nullptr;
}
BENCHMARK(BM_GifPacketSubmitImmediate)->Arg(256)->Arg(4096);

}  // namespace
