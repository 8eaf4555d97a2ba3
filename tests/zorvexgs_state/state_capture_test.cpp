// The sample title's GIF data through the state and through the program's GS front end: at every
// vertical sync each register the front end saw written holds the same value in the state, through
// the compare masks of the state's handlers. The same stream cut into single quadwords parses alike.
#include "tests/zorvexgs_state/state_capture.h"
#include "tests/zorvexgs_state/state_rig.h"

#include "gs/gs.h"
#include "gs/gs_raster_backend.h"
#include "gs/gs_raw_dump.h"
#include "runtime/ps2_gs_registers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>

namespace {

using staterig::RecordingState;
using staterig::TraceState;

using statecap::NullBackend;

struct Compared {
    u32 addr;
    u64 mask;
    u64 state;
};

// What the state holds for each register address the front end records, and the bits that count.
// The state rewrites some values on purpose (FBW above 32, the upper-bit frame formats, ALPHA
// selector 3); the written value gets the same rewrite before it is compared.
u64 AsTheStateStoresIt(u32 addr, u64 v) {
    if (addr == 0x42 || addr == 0x43) {
        for (int s = 0; s < 8; s += 2)
            if (((v >> s) & 3) == 3)
                v ^= u64{1} << s;
    } else if (addr == 0x4C || addr == 0x4D) {
        if (((v >> 16) & 0x3F) > 32)
            v = (v & ~(u64{0x3F} << 16)) | (u64{32} << 16);
        const u64 psm = (v >> 24) & 0x3F;
        const u64 fbmsk = psm == 0x1B ? 0x00FFFFFF : psm == 0x24 ? 0xF0FFFFFF : psm == 0x2C ? 0x0FFFFFFF : 0;
        if (fbmsk)
            v = (v & ~(u64{0x3F} << 24)) | (fbmsk << 32);
    }
    return v;
}

std::vector<Compared> StateRegisters(const GSState& gs) {
    const GSDrawingEnvironment& e = gs.m_environment;
    std::vector<Compared> r = {
        {0x00, e.PRMODECONT.AC ? 0x7FFull : 0x7ull, e.PRIM.U64},
        {0x1A, 1, e.PRMODECONT.U64},
        {0x1C, 0x3FFFFF, e.TEXCLUT.U64},
        {0x22, 3, e.SCANMSK.U64},
        {0x3B, 0xFF000080FFull, e.TEXA.U64},
        {0x3D, 0xFFFFFF, e.FOGCOL.U64},
        {0x44, 0x7777777777777777ull, e.DIMX.U64},
        {0x45, 1, e.DTHE.U64},
        {0x46, 1, e.COLCLAMP.U64},
        {0x49, 1, e.PABE.U64},
        {0x50, 0x3F3F3FFF3F3F3FFFull, e.BITBLTBUF.U64},
        {0x51, 0x1FFF07FF07FF07FFull, e.TRXPOS.U64},
        {0x52, 0x00000FFF00000FFFull, e.TRXREG.U64},
    };
    for (u32 i = 0; i < 2; i++) {
        const GSDrawingContext& c = e.CTXT[i];
        r.push_back({0x18 + i, 0x0000FFFF0000FFFFull, c.XYOFFSET.U64});
        r.push_back({0x08 + i, 0xFFFFFFFFFFFull, c.CLAMP.U64});
        r.push_back({0x14 + i, 0xFFF001803FDull, c.TEX1.U64});
        // A TEX0 write with TEX1.MTBA set rebuilds MIPTBP1 from TEX0.
        if (!c.TEX1.MTBA)
            r.push_back({0x34 + i, 0x0FFFFFFFFFFFFFFFull, c.MIPTBP1.U64});
        r.push_back({0x36 + i, 0x0FFFFFFFFFFFFFFFull, c.MIPTBP2.U64});
        r.push_back({0x40 + i, 0x07FF07FF07FF07FFull, c.SCISSOR.U64});
        r.push_back({0x42 + i, 0xFF000000FFull, c.ALPHA.U64});
        r.push_back({0x47 + i, 0x7FFFF, c.TEST.U64});
        r.push_back({0x4A + i, 1, c.FBA.U64});
        r.push_back({0x4C + i, 0xFFFFFFFF3F3F01FFull, c.FRAME.U64});
        r.push_back({0x4E + i, 0x10F0001FFull, c.ZBUF.U64});
    }
    return r;
}

TEST(StateCapture, RegistersMatchTheProgramsFrontEndAtEveryVsync) {
    std::string skip;
    const std::vector<u8> file = statecap::MakeSampleCapture(&skip);
    if (file.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(file.empty()) << "the program made no capture";
    const statecap::Capture cap = statecap::Parse(file);
    ASSERT_EQ(cap.error, "");

    auto gs = std::make_unique<RecordingState>();
    std::memcpy(gs->m_local_mem.vm8, cap.memory.data(), cap.memory.size());

    std::vector<u8> vram(cap.memory);
    GSRegisters regs;
    regs.reset();
    auto program = std::make_unique<GS>();
    program->init(vram.data(), static_cast<u32>(vram.size()), &regs);
    program->setRasterBackend(std::make_unique<NullBackend>());
    for (auto& w : kivo_gs_raw::written)
        w.store(false);
    kivoGsRawSetMainInstance(program.get());

    size_t packets = 0, vsyncs = 0, compared = 0, mismatches = 0;
    for (const statecap::Record& r : cap.records) {
        if (!r.vsync) {
            // Copied so the parser reads an aligned buffer of exactly the packet's size.
            std::vector<u64> data((r.packet.size() + 7) / 8);
            std::memcpy(data.data(), r.packet.data(), r.packet.size());
            program->processGIFPacket(r.packet.data(), static_cast<u32>(r.packet.size()), 3);
            gs->Transfer<3>(reinterpret_cast<const u8*>(data.data()), static_cast<u32>(r.packet.size() / 16));
            packets++;
            continue;
        }
        vsyncs++;
        for (const Compared& c : StateRegisters(*gs)) {
            if (!kivo_gs_raw::written[c.addr].load())
                continue;
            const u64 want = AsTheStateStoresIt(c.addr, kivo_gs_raw::lastValue[c.addr].load());
            compared++;
            if ((want ^ c.state) & c.mask) {
                if (mismatches++ < 10)
                    ADD_FAILURE() << "vsync " << vsyncs << " register 0x" << std::hex << c.addr << ": written 0x"
                                  << want << ", state 0x" << c.state << ", mask 0x" << c.mask;
            }
        }
    }
    kivoGsRawForgetInstance(program.get());
    std::printf("[state] %zu packets, %zu vsyncs, %zu register values compared, %zu mismatches\n", packets, vsyncs,
                compared, mismatches);
    EXPECT_GT(packets, 0u);
    EXPECT_GT(compared, 0u);
    EXPECT_EQ(mismatches, 0u);
}

TEST(StateCapture, TheSampleStreamCutAnywhereParsesAsWhole) {
    std::string skip;
    const std::vector<u8> file = statecap::MakeSampleCapture(&skip);
    if (file.empty() && !skip.empty())
        GTEST_SKIP() << skip;
    ASSERT_FALSE(file.empty());
    const statecap::Capture cap = statecap::Parse(file);
    ASSERT_EQ(cap.error, "");
    // 0: each packet whole; 1: one quadword a call; 2: random cuts inside every packet. One state at a
    // time: the process holds one GS local memory.
    std::mt19937 rng(8);
    struct Result {
        std::vector<std::string> trace;
        u32 nloop, reg;
        u64 tag;
    };
    std::vector<Result> results;
    size_t qwords = 0;
    for (int mode = 0; mode < 3; mode++) {
        auto gs = std::make_unique<TraceState>();
        for (const statecap::Record& r : cap.records) {
            if (r.vsync)
                continue;
            const u32 n = static_cast<u32>(r.packet.size() / 16);
            if (mode == 0)
                qwords += n;
            u32 at = 0;
            while (at < n) {
                const u32 len = mode == 0 ? n - at : mode == 1 ? 1 : 1 + static_cast<u32>(rng() % (n - at));
                // Each piece in its own buffer: a read past it meets the sanitizer.
                std::vector<u64> piece(size_t{len} * 2);
                std::memcpy(piece.data(), r.packet.data() + size_t{at} * 16, size_t{len} * 16);
                gs->Transfer<3>(reinterpret_cast<const u8*>(piece.data()), len);
                at += len;
            }
        }
        const GIFPathState& p = gs->m_gif_paths[3];
        results.push_back({std::move(gs->trace), p.nloop, p.reg, p.tag.U64[0]});
    }
    std::printf("[state] %zu quadwords, %zu register writes, parsed whole and cut\n", qwords, results[0].trace.size());
    EXPECT_GT(qwords, 0u);
    ASSERT_GT(results[0].trace.size(), 0u);
    for (int mode = 1; mode < 3; mode++) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(results[mode].trace.size(), results[0].trace.size());
        EXPECT_TRUE(results[mode].trace == results[0].trace);
        EXPECT_EQ(results[mode].nloop, results[0].nloop);
        EXPECT_EQ(results[mode].reg, results[0].reg);
        EXPECT_EQ(results[mode].tag, results[0].tag);
    }
}

}  // namespace
