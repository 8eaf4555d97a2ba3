// GS front end: decoding an A+D sprite stream (PRIM, RGBAQ and two XYZ2 per sprite), in bytes per
// second against memcpy of the same bytes, and a sample-like display list (set-up, a sprite, a strip,
// a fan, a texture and a palette upload, SIGNAL/LABEL/FINISH) with and without the GSR1 recorder.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_recording_backend.h"
#include "runtime/ps2_gs_registers.h"

namespace {

// Builds GIF packets as byte vectors and hands them to a GS whose raster backend is chosen per
// benchmark. Packets are made of 16-byte quadwords, written as two 64-bit halves with the lowest
// byte first. A tag says how many quadwords follow it, so its count has to match the data pushed
// next. The packets are built before the timed loops, which feed the same bytes on each iteration.
void put(std::vector<uint8_t>& out, uint64_t lo, uint64_t hi) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(lo >> (8 * i)));
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(hi >> (8 * i)));
}

// The count fills bits 0-14, end-of-packet is bit 15, and bits 60-63 hold the number of registers,
// here one; descriptor 0xE makes each quadword a value plus a register address. items must stay
// below 32768 or it runs into the end-of-packet bit.
void adTag(std::vector<uint8_t>& out, uint32_t items, bool eop) {
    put(out, items | (eop ? 1ull << 15 : 0) | (1ull << 60), 0xE);
}

// 1024 sprites: 64 KiB plus one tag.
std::vector<uint8_t> spriteStream() {
    std::vector<uint8_t> p;
    constexpr uint32_t kSprites = 1024;
    adTag(p, kSprites * 4, true);
    for (uint32_t i = 0; i < kSprites; ++i) {
        put(p, 6, 0x00);
        put(p, 0x80FF8040u | (uint64_t{0x3F800000} << 32), 0x01);
        // Coordinates are 12.4 fixed point, hence the shift by 4. Sprite 300 spans (300, 44) to
        // (316, 60), as y wraps at 256. The largest x, 1039 * 16, still fits its 16-bit field.
        put(p, (i & 0x3FF) << 4 | uint64_t{(i & 0xFF) << 4} << 16, 0x05);
        put(p, ((i & 0x3FF) + 16) << 4 | uint64_t{((i & 0xFF) + 16) << 4} << 16, 0x05);
    }
    return p;
}

std::vector<uint8_t> displayList() {
    std::vector<uint8_t> p;
    const std::pair<uint8_t, uint64_t> setup[] = {
        {0x4C, 0x000A0000}, {0x40, (639ull << 16) | (447ull << 48)}, {0x18, 0}, {0x47, 0x30000},
        {0x00, 6}, {0x01, 0x80FF8040}, {0x05, 0}, {0x05, 0x10001000},
        {0x00, 4}, {0x05, 0x12C00100}, {0x05, 0x11800300}, {0x05, 0x12C00500}, {0x05, 0x11800700},
        {0x00, 5}, {0x05, 0x12C01900}, {0x05, 0x0FA01C20}, {0x05, 0x12C01E00}, {0x05, 0x15E01C20},
        {0x50, (0x1000ull << 32) | (1ull << 48) | (0x13ull << 56)}, {0x51, 0}, {0x52, 16 | (16ull << 32)},
        {0x53, 0}};
    // The end-of-packet bit stays clear until the last tag, so the whole list goes through as one
    // packet.
    adTag(p, sizeof(setup) / sizeof(setup[0]), false);
    for (const auto& [reg, value] : setup) put(p, value, reg);
    put(p, 16 | (2ull << 58), 0);
    for (int i = 0; i < 16; ++i) put(p, 0x0706050403020100ull, 0x0F0E0D0C0B0A0908ull);
    adTag(p, 4, false);
    put(p, (0x1100ull << 32) | (1ull << 48), 0x50);
    put(p, 0, 0x51);
    put(p, 16 | (16ull << 32), 0x52);
    put(p, 0, 0x53);
    // Format 2 in bits 58-59 is IMAGE: raw pixels with no register addresses. A 16x16 palette of
    // 32-bit colours is 1024 bytes, which gives 64 quadwords.
    put(p, 64 | (2ull << 58), 0);
    for (int i = 0; i < 64; ++i) put(p, 0x80402010FF00FF00ull, 0x8010203040506070ull);
    adTag(p, 4, true);
    // TEX0 asks for a palette load (bit 61) from block 0x1100, so it has to come after the upload
    // to that block.
    put(p, 0x1000 | (1ull << 14) | (0x13ull << 20) | (4ull << 26) | (4ull << 30) | (0x1100ull << 37) | (1ull << 61),
        0x06);
    put(p, 0xFFFFFFFF00000001ull, 0x60);
    put(p, 0xFFFFFFFF00000002ull, 0x62);
    put(p, 0, 0x61);
    return p;
}

// gs receives raw pointers to vram and regs. It is declared last, so it is built after them and
// destroyed before them.
struct Bench {
    Bench() : vram(0x400000) {
        regs.reset();
        gs.init(vram.data(), 0x400000, &regs);
    }
    std::vector<uint8_t> vram;
    GSRegisters regs;
    GS gs;
};

void BM_GsMemcpySpriteStream(benchmark::State& state) {
    const std::vector<uint8_t> stream = spriteStream();
    std::vector<uint8_t> destination(stream.size());
    for (auto _ : state) {
        std::memcpy(destination.data(), stream.data(), stream.size());
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_GsMemcpySpriteStream);

void BM_GsDecodeSpriteStream(benchmark::State& state) {
    const std::vector<uint8_t> stream = spriteStream();
    Bench b;
    b.gs.setRasterBackend(std::make_unique<GSCpuBackend>());
    for (auto _ : state) b.gs.processGIFPacket(stream.data(), static_cast<uint32_t>(stream.size()), 3);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * stream.size()));
}
BENCHMARK(BM_GsDecodeSpriteStream);

// Argument: 1 records the backend calls. The recording goes to /dev/null, so this is the recorder's
// own cost, not the disk's.
void BM_GsSampleDisplayList(benchmark::State& state) {
    const std::vector<uint8_t> list = displayList();
    Bench b;
    // The recorder wraps the CPU backend for both arguments, so the two results differ by the
    // recording and not by the extra layer. gs takes ownership, and raw is kept to reach the
    // recorder afterwards.
    auto recorder = std::make_unique<GSRecordingBackend>(std::make_unique<GSCpuBackend>());
    GSRecordingBackend* raw = recorder.get();
    b.gs.setRasterBackend(std::move(recorder));
    if (state.range(0) != 0) raw->startRecording("/dev/null");
    for (auto _ : state) {
        b.gs.processGIFPacket(list.data(), static_cast<uint32_t>(list.size()), 3);
        b.gs.latchHostPresentationFrame();
    }
    raw->stopRecording();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GsSampleDisplayList)->ArgName("recorded")->Arg(0)->Arg(1);

}  // namespace
