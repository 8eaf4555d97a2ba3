// One replay of a raw GS capture (tools/gs_raw_capture.h) into an open graphics library, through its
// version-4 table, and into the program's own GS front end on the CPU rasterizer, both from the
// capture's start memory: every GIF packet goes to both, a register record sets the privileged
// registers, and at each vsync marker the library gets Vsync and hands its local memory back
// (SaveVram) beside the CPU rasterizer's. kivo_zorvex_replay compares the two memories; the replay
// benchmarks time the two sides of the same run. Header only.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_mem.h"
#include "runtime/ps2_gs_registers.h"
#include "tools/frame_compare.h"
#include "tools/gs_memory_picture.h"
#include "tools/gouraud_areas.h"
#include "tools/gs_raw_capture.h"
#include "zorvex-gs/zorvexgs_api.h"

namespace zvreplay {

inline ZorvexGsPrivRegs LibraryRegisters(const GSRegisters& r) {
    ZorvexGsPrivRegs out{};
    out.PMODE = r.PMODE;
    out.SMODE1 = r.SMODE1;
    out.SMODE2 = r.SMODE2;
    out.DISPFB1 = r.DISPFB1;
    out.DISPLAY1 = r.DISPLAY1;
    out.DISPFB2 = r.DISPFB2;
    out.DISPLAY2 = r.DISPLAY2;
    out.BGCOLOR = r.BGCOLOR;
    out.CSR = r.CSR.load();
    return out;
}

// A capture's block into the program's registers; an all-zero block (an older capture) keeps the
// reset values.
inline void Apply(const gsraw::Registers& from, GSRegisters& to) {
    if (from.empty)
        return;
    to.PMODE = from.PMODE;
    to.SMODE1 = from.SMODE1;
    to.SMODE2 = from.SMODE2;
    to.DISPFB1 = from.DISPFB1;
    to.DISPLAY1 = from.DISPLAY1;
    to.DISPFB2 = from.DISPFB2;
    to.DISPLAY2 = from.DISPLAY2;
    to.BGCOLOR = from.BGCOLOR;
    to.CSR.store(from.CSR);
}

// The library's memory against the CPU rasterizer's, both of GSMem::kMemoryBytes, with the CPU
// side's marks, its words under the outlines and, when given, the words each of its primitives
// changed (tools/gouraud_areas.h), each laid out as the memories are, and when given the two
// memories at the vsync before. The 1 % cap counts the words of GS memory, not the picture's empty
// cells.
inline gouraud::Result CompareMemories(const std::vector<uint8_t>& library, const std::vector<uint8_t>& cpu,
                                       const std::vector<uint8_t>& marks, const std::vector<uint8_t>& under,
                                       const gouraud::DrawnWords* drawn = nullptr,
                                       const std::vector<uint8_t>* previousLibrary = nullptr,
                                       const std::vector<uint8_t>* previousCpu = nullptr) {
    namespace pic = gs_memory_picture;
    const std::vector<uint8_t> a = pic::Of(library), b = pic::Of(cpu), m = pic::Of(marks), u = pic::Of(under);
    const auto image = [](const std::vector<uint8_t>& p) {
        return frame_compare::Image{p.data(), pic::kWidth, pic::kHeight, size_t(pic::kWidth) * 4};
    };
    const frame_compare::Image la = image(a), cb = image(b), mk = image(m), un = image(u);
    std::vector<uint8_t> owner, before, after, origin, alt, chainCount, outline[gouraud::kOutlineWords],
        chain[gouraud::kChainWords];
    gouraud::DrawnPictures pictures;
    if (drawn) {
        owner = pic::Of(drawn->owner), before = pic::Of(drawn->before), after = pic::Of(drawn->after);
        origin = pic::Of(drawn->origin), alt = pic::Of(drawn->alt), chainCount = pic::Of(drawn->chainCount);
        pictures = {image(owner), image(before), image(after), image(origin), image(alt), {}, {}, image(chainCount),
                    drawn->primitives, &drawn->kinds};
        for (int i = 0; i < gouraud::kOutlineWords; ++i) {
            outline[i] = pic::Of(drawn->outline(i));
            pictures.outline[i] = image(outline[i]);
        }
        for (int i = 0; i < gouraud::kChainWords; ++i) {
            chain[i] = pic::Of(drawn->chain[i]);
            pictures.chain[i] = image(chain[i]);
        }
    }
    const bool previous = previousLibrary && previousCpu && previousLibrary->size() == library.size() &&
                          previousCpu->size() == cpu.size();
    std::vector<uint8_t> pa, pb;
    if (previous) pa = pic::Of(*previousLibrary), pb = pic::Of(*previousCpu);
    const frame_compare::Image pl = image(pa), pc = image(pb);
    gouraud::Result r = gouraud::Compare(la, cb, &mk, &un, drawn ? &pictures : nullptr, previous ? &pl : nullptr,
                                         previous ? &pc : nullptr);
    r.pixels = pic::kWords;
    return r;
}

// Seconds each side spent, split where the two do different work: the library's packets, its Vsync
// (which flushes the frame's last draws) and its read-back; the CPU rasterizer's packets, the wait for
// its band workers to finish the frame's draws, and its snapshot.
struct Times {
    uint64_t vsyncs = 0;
    double libraryPackets = 0, libraryVsync = 0, libraryReadback = 0;
    double cpuPackets = 0, cpuDrain = 0, cpuSnapshot = 0;
    double library() const { return libraryPackets + libraryVsync + libraryReadback; }
    double cpu() const { return cpuPackets + cpuDrain + cpuSnapshot; }
    // Drawing alone, without either side's copy of the whole memory.
    double libraryDrawing() const { return libraryPackets + libraryVsync; }
    double cpuDrawing() const { return cpuPackets + cpuDrain; }
};

// Replays `cap` into the open library `api` (LoadVram first) and into a fresh front end on the CPU
// rasterizer. At every vsync marker `atVsync(index, libraryMemory, cpuMemory)` sees both memories.
// With `gouraudMarks`, the CPU side also marks there the edges of its primitives and the sampling
// interiors where the two sides may legitimately differ, with `underOutlines` keeps its words
// under the outlines as they were before each primitive, and with `drawn` the words each of its
// primitives changed (tools/gouraud_areas.h).
template <class AtVsync>
Times Replay(const ZorvexGsApi& api, const gsraw::Capture& cap, AtVsync&& atVsync,
             std::vector<uint8_t>* gouraudMarks = nullptr, std::vector<uint8_t>* underOutlines = nullptr,
             gouraud::DrawnWords* drawn = nullptr) {
    using Clock = std::chrono::steady_clock;
    auto seconds = [](Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); };
    GSRegisters regs;
    regs.reset();
    Apply(cap.registers, regs);
    api.LoadVram(cap.memory.data(), static_cast<uint32_t>(cap.memory.size()));

    std::vector<uint8_t> vram = cap.memory;
    auto gs = std::make_unique<GS>();
    if (gouraudMarks)
        gs->setRasterBackend(std::make_unique<gouraud::MarkingBackend>(std::make_unique<GSCpuBackend>(), *gouraudMarks,
                                                                        underOutlines, drawn));
    else
        gs->setRasterBackend(std::make_unique<GSCpuBackend>());
    gs->init(vram.data(), static_cast<uint32_t>(vram.size()), &regs);

    Times times;
    std::vector<uint8_t> packet, libraryMemory(GSMem::kMemoryBytes), library, cpuMemory;
    for (const gsraw::Record& r : cap.records) {
        if (!r.vsync) {
            // The packet as its own 16-byte-aligned copy: the library reads whole quadwords.
            packet.assign(r.packet.begin(), r.packet.end());
            const auto t0 = Clock::now();
            if (packet.size() >= 16)
                api.Gif(packet.data(), static_cast<uint32_t>(packet.size() / 16));
            const auto t1 = Clock::now();
            gs->processGIFPacket(r.packet.data(), static_cast<uint32_t>(r.packet.size()), 3);
            const auto t2 = Clock::now();
            times.libraryPackets += seconds(t0, t1);
            times.cpuPackets += seconds(t1, t2);
            continue;
        }
        if (r.hasRegisters)
            Apply(r.registers, regs);
        const ZorvexGsPrivRegs lr = LibraryRegisters(regs);
        const auto t0 = Clock::now();
        api.Vsync(&lr);
        const auto t1 = Clock::now();
        const uint32_t saved = api.SaveVram(libraryMemory.data(), static_cast<uint32_t>(libraryMemory.size()));
        const auto t2 = Clock::now();
        gs->rasterBackend()->Flush();
        const auto t3 = Clock::now();
        gs->rasterBackend()->SnapshotVram(cpuMemory);
        const auto t4 = Clock::now();
        times.libraryVsync += seconds(t0, t1);
        times.libraryReadback += seconds(t1, t2);
        times.cpuDrain += seconds(t2, t3);
        times.cpuSnapshot += seconds(t3, t4);
        library.assign(libraryMemory.begin(), libraryMemory.begin() + saved);
        atVsync(times.vsyncs, library, cpuMemory);
        ++times.vsyncs;
    }
    return times;
}

}  // namespace zvreplay
