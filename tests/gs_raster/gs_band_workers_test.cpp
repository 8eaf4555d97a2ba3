// The band workers: the same scene drawn with 1, 2, 4 and 8 workers leaves the same local memory,
// including primitives that sample what earlier ones drew and primitives that sample their own target.
#include <gtest/gtest.h>

#include <random>

#include "tests/gs_raster/gs_raster_rig.h"
#include "tests/testkit/child_process.h"

using namespace gs_raster_test;

namespace {

uint64_t fnv(const std::vector<uint8_t>& bytes) {
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
    return h;
}

void drawScene(GSCpuBackend& backend) {
    std::mt19937 rng(11);
    GSDrawState st = baseState();
    st.ctx.TEST = 2ull << 17;  // GEQUAL
    for (int i = 0; i < 600; ++i) {
        const int kind = static_cast<int>(rng() % 5);
        GSDrawState s = st;
        s.prim.IIP = 1;
        s.prim.ABE = rng() % 2;
        s.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6;
        auto rx = [&] { return static_cast<float>(rng() % 6400) / 10.0f; };
        auto ry = [&] { return static_cast<float>(rng() % 4480) / 10.0f; };
        if (kind == 3 || kind == 4) {
            // Textured from FBP 0 (the frame itself, kind 4) or from the texture area that kind 2
            // primitives render into (kind 3).
            s.prim.TME = 1;
            s.prim.FST = 1;
            s.ctx.tex0.TBP0 = kind == 4 ? 0 : 0x3000;
            s.ctx.tex0.TBW = 10;
            s.ctx.tex0.TW = 10, s.ctx.tex0.TH = 9;
            s.textureWidth = 1024, s.textureHeight = 512;
            s.linearFilter = rng() % 2;
        }
        if (kind == 2) {
            s.ctx.frame.FBP = 0x3000 / 32;  // draws into the texture area
        }
        GSPrimitiveBatch b;
        if (kind % 2 == 0) {
            b = sprite(s, rx(), ry(), rx(), ry(), rng(), rng() % 100000);
        } else {
            b = triangle(s, vertex(rx(), ry(), rng(), rng() % 100000), vertex(rx(), ry(), rng(), rng() % 100000),
                         vertex(rx(), ry(), rng(), rng() % 100000));
        }
        for (auto& v : b.vertices) v.u = static_cast<uint16_t>(rng() % 16384), v.v = static_cast<uint16_t>(rng() % 8192);
        backend.Submit(b);
    }
    backend.Flush();
}

TEST(GsBandWorkersChild, DrawScene) {
    if (!std::getenv("KIVO_GS_BAND_CHILD")) GTEST_SKIP() << "run by GsBandWorkers";
    Rig rig;
    drawScene(*rig.backend);
    std::vector<uint8_t> snapshot;
    rig.backend->SnapshotVram(snapshot);
    std::printf("scene-hash=%016llx\n", static_cast<unsigned long long>(fnv(snapshot)));
}

std::string sceneHash(const std::string& threads) {
    const auto r = child_process::runThisTestBinary("GsBandWorkersChild.DrawScene",
                                                    {"KIVO_GS_BAND_CHILD=1", "KIVO_GS_THREADS=" + threads});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const size_t at = r.output.find("scene-hash=");
    return at == std::string::npos ? r.output : r.output.substr(at, 27);
}

TEST(GsBandWorkers, EveryWorkerCountDrawsTheSameScene) {
    const std::string one = sceneHash("1");
    for (const char* n : {"2", "4", "8"}) EXPECT_EQ(sceneHash(n), one) << n << " workers";
}

TEST(GsBandWorkers, WorkerCountIsCappedWithAMessage) {
    const auto r = child_process::runThisTestBinary("GsBandWorkersChild.DrawScene",
                                                    {"KIVO_GS_BAND_CHILD=1", "KIVO_GS_THREADS=1000"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("KIVO_GS_THREADS=1000 is more than 64; using 64 workers"), std::string::npos) << r.output;
}

TEST(GsBandWorkers, PalettesFollowTheQueueAndQueuedDrawingIsDrawnBeforeReadBack) {
    Rig rig;
    // Two textured sprites with an 8-bit texture of index 1 and a palette reloaded between them:
    // each draws with the palette it was queued under.
    rig.backend->WriteVram(0x13, 0x1000, 2, 0, 0, 1);
    GSTex0Reg tex0{};
    tex0.PSM = 0x13, tex0.TBP0 = 0x1000, tex0.TBW = 2, tex0.CBP = 0x1800, tex0.CPSM = 0, tex0.CLD = 1;
    GSDrawState st = baseState();
    st.ctx.tex0 = tex0;
    st.ctx.tex0.TFX = 1, st.ctx.tex0.TCC = 1;
    st.prim.TME = 1, st.prim.FST = 1;
    rig.backend->WriteVram(0x00, 0x1800, 1, 1, 0, 0xFF0000FF);
    rig.backend->LoadClut(tex0, {});
    auto a = sprite(st, 0, 0, 640, 200, 0xFFFFFFFF);
    rig.backend->Submit(a);
    // The palette source is not drawn into: no wait, the queue keeps its snapshot.
    GSTransferCommand up{};
    up.DBP = 0x1800, up.DBW = 1, up.DSAX = 1, up.RRW = 1, up.RRH = 1;
    rig.backend->BeginTransfer(up);
    const uint32_t green = 0xFF00FF00;
    rig.backend->UploadImage(reinterpret_cast<const uint8_t*>(&green), 4);
    rig.backend->LoadClut(tex0, {});
    auto b = sprite(st, 0, 200, 640, 448, 0xFFFFFFFF);
    rig.backend->Submit(b);
    EXPECT_EQ(rig.pixel(5, 100), 0xFF0000FFu);
    EXPECT_EQ(rig.pixel(5, 300), 0xFF00FF00u);
}

}  // namespace

namespace {

// A CSM2 palette lies at (COU * 16, COV) of a CBW-wide buffer, far outside the 16 x 16 rectangle at
// CBP: queued drawing into that row must be finished before the palette is read.
TEST(GsBandWorkers, Csm2PaletteLoadWaitsForQueuedDrawingIntoItsRow) {
    Rig rig;
    GSDrawState st = baseState();
    st.ctx.frame.FBP = 200;
    st.ctx.ZMSK = 1;  // the depth buffer shares the frame's pages; unused, it does not serialise drawing
    rig.backend->Submit(sprite(st, 320, 100, 336, 101, 0xFF123456));
    // The palette buffer starts 30 pages (three page rows) before the frame: its row 196 is frame row
    // 100, while the rectangle at CBP itself is not drawn into.
    GSTex0Reg tex0{};
    tex0.PSM = 0x13, tex0.CBP = 170 * 32, tex0.CPSM = 0x00, tex0.CSM = 1, tex0.CLD = 1;
    GSTexClutReg texclut{};
    texclut.CBW = 10, texclut.COU = 20, texclut.COV = 196;
    rig.backend->LoadClut(tex0, texclut);
    GSDrawState lookup = baseState();
    EXPECT_EQ(rig.backend->LookupCLUT(lookup, 0, 0x00, 1, 0, 0x13), 0xFF123456u);
    EXPECT_EQ(rig.backend->LookupCLUT(lookup, 15, 0x00, 1, 0, 0x13), 0xFF123456u);
    EXPECT_EQ(rig.backend->LookupCLUT(lookup, 16, 0x00, 1, 0, 0x13), 0u);
}

}  // namespace

namespace {

// A frame narrower than its scissor: pixels right of the buffer width lie on the next row of pages,
// where rows of a later band lie too. Drawn in primitive order, as with one worker, the later
// primitive's colour stays, whichever band its rows belong to.
TEST(GsBandWorkers, RowsBeyondTheBufferWidthKeepPrimitiveOrder) {
    for (uint32_t workers : {2u, 4u, 8u}) {
        std::vector<uint8_t> one(GSMem::kMemoryBytes, 0), many(GSMem::kMemoryBytes, 0);
        GSCpuBackend serial(1), banded(workers);
        serial.Initialize(one.data(), static_cast<uint32_t>(one.size()));
        banded.Initialize(many.data(), static_cast<uint32_t>(many.size()));
        GSDrawState st = baseState();
        st.ctx.frame.FBW = 1;  // 64 pixels wide; the scissor stays 640
        st.ctx.ZMSK = 1;
        for (int round = 0; round < 20; ++round) {
            for (GSCpuBackend* b : {&serial, &banded}) {
                // Rows 32..39 (band 4) first, then rows 0..7 at x 64..127 (band 0): the same words.
                b->Submit(sprite(st, 0, 32, 64, 40, 0xFF0000FFu + static_cast<uint32_t>(round)));
                b->Submit(sprite(st, 64, 0, 128, 8, 0xFF00FF00u + static_cast<uint32_t>(round)));
                // Enough rows that the queue goes to the workers.
                b->Submit(sprite(st, 0, 100, 64, 400, 0xFF202020u));
                b->Flush();
            }
            ASSERT_EQ(one, many) << workers << " workers, round " << round;
            EXPECT_EQ(banded.ReadVram(0x00, 0, 1, 0, 32), 0xFF00FF00u + static_cast<uint32_t>(round));
        }
    }
}

}  // namespace
