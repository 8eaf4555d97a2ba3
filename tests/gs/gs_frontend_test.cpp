// The presentation latch, backend management, the debug history and the GIF path arbiter.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "gs/gif_arbiter.h"
#include "gs/gs_cpu_backend.h"
#include "gs/gs_recording_backend.h"
#include "tests/gs/gs_rig.h"
#include "tests/testkit/child_process.h"

namespace {

using gs_test::GifPacket;
using gs_test::GsRig;
using gs_test::xyz;

// The byte count is given apart from width and height so that a case can ask for a frame whose
// pixels do not match its size. Byte i holds i * 13 modulo 256, which lets a test work out an
// expected byte from its offset. The two FBP values differ so that swapped outputs would show.
GSPresentedFrame frameOf(uint32_t width, uint32_t height, std::size_t bytes) {
    GSPresentedFrame f;
    f.width = width;
    f.height = height;
    f.displayFbp = 3;
    f.sourceFbp = 4;
    f.pixels.resize(bytes);
    for (std::size_t i = 0; i < bytes; ++i) f.pixels[i] = static_cast<uint8_t>(i * 13);
    return f;
}

TEST(GsLatch, PackedAndFixedStrideRows) {
    GsRig rig;
    // The backend's rows are 2560 bytes apart although 512 pixels of four bytes need 2048. The
    // copy handed to the host is packed, so each row loses its last 512 bytes.
    rig.backend->nextFrame = frameOf(512, 448, 2560u * 448u);
    rig.gs.latchHostPresentationFrame();
    std::vector<unsigned char> out;
    uint32_t w = 0, h = 0, display = 0, source = 0;
    // Starts as true so that the EXPECT_FALSE below proves the call wrote it.
    bool preferred = true;
    ASSERT_TRUE(rig.gs.copyLatchedHostPresentationFrame(out, w, h, &display, &source, &preferred));
    EXPECT_EQ(w, 512u);
    EXPECT_EQ(h, 448u);
    EXPECT_EQ(display, 3u);
    EXPECT_EQ(source, 4u);
    EXPECT_FALSE(preferred);
    ASSERT_EQ(out.size(), 2048u * 448u);
    // Row 5 starts at 5 * 2560 in the backend's frame and at 5 * 2048 in the copy.
    EXPECT_EQ(out[5 * 2048], static_cast<uint8_t>(5 * 2560 * 13));
    EXPECT_EQ(out[5 * 2048 + 2047], static_cast<uint8_t>((5 * 2560 + 2047) * 13));
    // The backend was asked in this order.
    EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"Flush", "Sync2", "Present"}));
    ASSERT_EQ(rig.backend->presented.size(), 1u);
    EXPECT_EQ(rig.backend->presented[0].DISPFB1, GSRegisters::kDefaultDispfb);
}

TEST(GsLatch, FramesThatCannotBeShown) {
    struct Case {
        const char* name;
        GSPresentedFrame frame;
    };
    // The second frame has 2560 * 447 = 1144320 bytes, more than the 917504 that packed rows would
    // need, but one row short of the fixed stride. It is refused rather than shown with a guessed
    // layout.
    const Case cases[] = {
        {"width 0", frameOf(0, 448, 4096)},
        {"short of a 2560-byte stride", frameOf(512, 448, 2560u * 447u)},
        {"no pixels", frameOf(640, 448, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GsRig rig;
        rig.backend->nextFrame = c.frame;
        rig.gs.latchHostPresentationFrame();
        // The outputs start with values other than the expected ones, so the checks show that a
        // refused copy clears them instead of leaving old data. The three optional outputs may be
        // null.
        std::vector<unsigned char> out(7, 1);
        uint32_t w = 1, h = 1;
        EXPECT_FALSE(rig.gs.copyLatchedHostPresentationFrame(out, w, h, nullptr, nullptr, nullptr));
        EXPECT_TRUE(out.empty());
        EXPECT_EQ(w, 0u);
        EXPECT_EQ(h, 0u);
    }
}

TEST(GsLatch, NoPrivilegedBlockDropsTheFrame) {
    std::vector<uint8_t> vram(0x400000);
    GS gs;
    auto owned = std::make_unique<gs_test::LoggingBackend>();
    // The pointer is taken before the move, since `owned` is empty afterwards. GS then owns the
    // backend, and the pointer is good for as long as GS keeps it installed.
    gs_test::LoggingBackend* backend = owned.get();
    gs.setRasterBackend(std::move(owned));
    gs.init(vram.data(), 0x400000, nullptr);
    // 64 bytes are exactly 4 by 4 pixels of four bytes, so the frame itself gives no reason for a
    // refusal; what stops it is the null register block passed to init.
    backend->nextFrame = frameOf(4, 4, 64);
    GSPresentationRequest request{};
    EXPECT_FALSE(gs.captureHostPresentationRequest(request));
    gs.latchHostPresentationFrame();
    EXPECT_TRUE(backend->presented.empty());
    std::vector<unsigned char> out;
    uint32_t w, h;
    EXPECT_FALSE(gs.copyLatchedHostPresentationFrame(out, w, h, nullptr, nullptr, nullptr));
}

TEST(GsLatch, RequestCarriesDisplayStateAndPreferredSource) {
    GsRig rig;
    rig.regs.PMODE = 0x11;
    rig.regs.vblankCount = 41;
    // Bit 13 of CSR is the field flag and comes back as FIELD 1.
    rig.regs.CSR.fetch_or(0x2000);
    // The low bits give FBP 7 and bits 16 to 21 give FBW 10 for the first context. The second
    // context is not written, so its FBW of 10 is the reset value.
    rig.gs.writeRegister(0x4C, 0x00000000000A0007ull);
    GSPresentationRequest request{};
    ASSERT_TRUE(rig.gs.captureHostPresentationRequest(request));
    EXPECT_EQ(request.PMODE, 0x11u);
    EXPECT_EQ(request.vsyncCount, 41u);
    EXPECT_EQ(request.FIELD, 1u);
    EXPECT_EQ(request.frame1.FBP, 7u);
    EXPECT_EQ(request.frame2.FBW, 10u);
    EXPECT_EQ(request.preferredValid, 0);
}

TEST(GsLatch, DisplaySnapshotLocksEvenWhenEmpty) {
    GsRig rig;
    uint32_t bytes = 5;
    EXPECT_EQ(rig.gs.lockDisplaySnapshot(bytes), nullptr);
    EXPECT_EQ(bytes, 0u);
    // The lock is held even though the call returned null, so each lockDisplaySnapshot needs its
    // unlock, whatever the result.
    rig.gs.unlockDisplaySnapshot();
    rig.vram[123] = 0x5A;
    rig.gs.snapshotVRAM();
    // The byte written to VRAM is visible here because snapshotVRAM ran after the write. The
    // pointer is to be read before the unlock below.
    const uint8_t* data = rig.gs.lockDisplaySnapshot(bytes);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(bytes, 0x400000u);
    EXPECT_EQ(data[123], 0x5A);
    rig.gs.unlockDisplaySnapshot();
}

TEST(GsBackends, SwitchKeepsRegistersAndCarriesLocalMemory) {
    GsRig rig;
    rig.gs.writeRegister(0x06, 0x1234);
    rig.backend->snapshotFill = 0xC3;  // the old backend's view of local memory
    // Null selects the CPU rasterizer. The outgoing backend's snapshot has to reach VRAM during
    // the switch, or pixels that it alone holds would be lost; the first and last bytes of the 4
    // MiB show that all of it was covered.
    rig.gs.setRasterBackend(nullptr);
    EXPECT_EQ(rig.vram[0], 0xC3);
    EXPECT_EQ(rig.vram[0x3FFFFF], 0xC3);
    EXPECT_NE(dynamic_cast<GSCpuBackend*>(rig.gs.rasterBackend()), nullptr);
    EXPECT_EQ(rig.gs.getDebugSnapshot().contexts[0].tex0.TBP0, 0x1234u);
}

TEST(GsBackends, ResetOrder) {
    GsRig rig;
    // Writing 5 sets FBP to 5 and FBW to 0. Both differ from the reset values 0 and 10, so the
    // checks below can tell that reset restored them.
    rig.gs.writeRegister(0x4C, 5);
    rig.gs.reset();
    EXPECT_EQ(rig.backend->calls, (std::vector<std::string>{"Flush", "Sync4", "Reset"}));
    EXPECT_EQ(rig.gs.getDebugSnapshot().contexts[0].frame.FBP, 0u);
    EXPECT_EQ(rig.gs.getDebugSnapshot().contexts[0].frame.FBW, 10u);
}

// Does its work in a child process, where the parent test sets the record switch and the expected
// backend in the environment. In an ordinary run the second variable is absent and the test skips.
TEST(GsRecordSwitchChild, Installed) {
    const char* expected = std::getenv("KIVO_GS_TEST_EXPECT");
    if (!expected) GTEST_SKIP() << "run by GsBackends.RecordSwitchWrapsTheCpuRasterizer";
    GS gs;
    // The cast gives null for any other kind of backend, so the same pointer serves both branches.
    auto* recorder = dynamic_cast<GSRecordingBackend*>(gs.rasterBackend());
    if (std::string(expected) == "recorder") {
        ASSERT_NE(recorder, nullptr);
        EXPECT_NE(dynamic_cast<GSCpuBackend*>(recorder->inner()), nullptr);
        EXPECT_EQ(kivoGsRecorder(), recorder);
        // Replacing the backend destroys the recorder: it is no longer the process-wide one.
        gs.setRasterBackend(nullptr);
        EXPECT_EQ(kivoGsRecorder(), nullptr);
    } else {
        EXPECT_EQ(recorder, nullptr);
        EXPECT_NE(dynamic_cast<GSCpuBackend*>(gs.rasterBackend()), nullptr);
        EXPECT_EQ(kivoGsRecorder(), nullptr);
    }
}

TEST(GsBackends, RecordSwitchWrapsTheCpuRasterizer) {
    struct Case {
        const char* value;
        const char* expected;
    };
    for (const Case& c : {Case{"1", "recorder"}, Case{"1yes", "recorder"}, Case{"0", "cpu"}, Case{"yes", "cpu"},
                          Case{"", "cpu"}}) {
        SCOPED_TRACE(c.value);
        // A skipped test also exits with 0, so the child needs KIVO_GS_TEST_EXPECT for its exit
        // code to mean anything.
        const auto r = child_process::runThisTestBinary(
            "GsRecordSwitchChild.Installed",
            {std::string("KIVO_GS_RECORD=") + c.value, std::string("KIVO_GS_TEST_EXPECT=") + c.expected});
        // Prints the last 3000 characters at most. The size test comes first because the
        // subtraction is unsigned: for shorter output it would wrap, and substr throws on a start
        // beyond the end.
        EXPECT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
    }
}

// Writes made while paused leave no entry and use up no sequence number, so the first one recorded
// is number 1. Entries made at the same vblankCount share a frame: values 2 and 3 both carry frame
// 1.
TEST(GsHistory, PausedUntilAskedAndRingOf512) {
    GsRig rig;
    rig.gs.writeRegister(0x4C, 1);
    EXPECT_TRUE(rig.gs.getDebugHistory().empty());
    rig.gs.setDebugHistoryPaused(false);
    rig.gs.writeRegister(0x08, 1);  // CLAMP_1 is not recorded
    rig.gs.writeRegister(0x4F, 1);  // ZBUF_2 is
    auto history = rig.gs.getDebugHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0].sequence, 1u);
    EXPECT_EQ(history[0].frame, 0u);
    EXPECT_EQ(history[0].reg, 0x4F);
    EXPECT_EQ(history[0].kind, GSDebugEventKind::Register);
    rig.regs.vblankCount = 1;
    rig.gs.writeRegister(0x4F, 2);
    rig.gs.writeRegister(0x4F, 3);
    rig.regs.vblankCount = 2;
    rig.gs.writeRegister(0x4F, 4);
    history = rig.gs.getDebugHistory();
    ASSERT_EQ(history.size(), 4u);
    EXPECT_EQ(history[1].frame, 1u);
    EXPECT_EQ(history[2].frame, 1u);
    EXPECT_EQ(history[3].frame, 2u);

    // Clearing also restarts the numbering. The 600 writes are numbered 1 to 600, the ring keeps
    // the last 512, and the oldest left is 600 - 512 + 1 = 89.
    rig.gs.clearDebugHistory();
    for (int i = 0; i < 600; ++i) rig.gs.writeRegister(0x4C, static_cast<uint64_t>(i));
    history = rig.gs.getDebugHistory();
    ASSERT_EQ(history.size(), 512u);
    EXPECT_EQ(history.front().sequence, 89u);
    EXPECT_EQ(history.back().sequence, 600u);
    EXPECT_EQ(history.back().value, 599u);
}

TEST(GsHistory, DrawTagTransferAndPresentEvents) {
    GsRig rig;
    rig.gs.setDebugHistoryPaused(false);
    GifPacket p;
    // One triangle with its corners at (1, 2), (3, 1) and (2, 4) pixels, as coordinates are in
    // sixteenths. The first corner has alpha 0x10 and the other two 0x90, which gives the bounds
    // checked below. The last write, to 0x53, starts a transfer.
    p.ad({{0x00, 3}, {0x01, 0x10000000}, {0x05, xyz(16, 32)}, {0x01, 0x90000000}, {0x05, xyz(48, 16)},
          {0x05, xyz(32, 64)}, {0x53, 0}});
    rig.send(p);
    rig.backend->nextFrame = frameOf(2, 2, 16);
    rig.gs.latchHostPresentationFrame();
    std::vector<GSDebugEventKind> kinds;
    // Points into `history`, which is const and lives to the end of the test, so the entry stays
    // valid after the loop.
    const GSDebugHistoryEntry* draw = nullptr;
    const auto history = rig.gs.getDebugHistory();
    for (const auto& e : history) {
        kinds.push_back(e.kind);
        if (e.kind == GSDebugEventKind::Draw) draw = &e;
    }
    using K = GSDebugEventKind;
    // Colour and vertex writes get no Register entry; the seven items leave one for PRIM and one
    // for 0x53. The Transfer entry comes before the Register entry of the write that started it.
    EXPECT_EQ(kinds, (std::vector<K>{K::GifTag, K::Register, K::Draw, K::Transfer, K::Register, K::Present}));
    ASSERT_NE(draw, nullptr);
    EXPECT_EQ(draw->vertexCount, 3u);
    EXPECT_EQ(draw->minX, 1.0f);
    EXPECT_EQ(draw->maxX, 3.0f);
    EXPECT_EQ(draw->maxY, 4.0f);
    EXPECT_EQ(draw->minA, 0x10);
    EXPECT_EQ(draw->maxA, 0x90);
    EXPECT_EQ(history[0].nreg, 1u);
    EXPECT_EQ(history[0].nloop, 7u);
    EXPECT_EQ(history.back().width, 2u);
}

// ---- Arbiter ----

struct Delivered {
    int path;
    std::vector<uint8_t> bytes;
};

std::vector<uint8_t> packetOf(uint8_t marker, std::size_t size = 16) { return std::vector<uint8_t>(size, marker); }

TEST(GifArbiterOrder, QueueOrderAndSubmitDuringDrain) {
    GifArbiter arbiter;
    std::vector<Delivered> delivered;
    // The size check limits the extra submission to the first delivery; without it each delivery
    // would queue another packet and the drain would not end. `late` is gone when the sink
    // returns, before its packet is delivered, so submit has to keep its own copy of the bytes.
    arbiter.setPathSink([&](const uint8_t* data, uint32_t size, GifPathId path) {
        delivered.push_back({static_cast<int>(path), std::vector<uint8_t>(data, data + size)});
        // The first delivery completes another path's packet: it joins this drain, after the rest.
        if (delivered.size() == 1) {
            const auto late = packetOf(9, 20);
            arbiter.submit(GifPathId::Path1, late.data(), 20, false);
        }
    });
    const auto a = packetOf(1), b = packetOf(2), c = packetOf(3), tiny = packetOf(4, 15);
    // Delivery follows the order of submission, not the path number: path 3 goes out ahead of path
    // 2. The 15-byte packet is under one quadword and is dropped, so the third delivery carries
    // marker 3.
    arbiter.submit(GifPathId::Path3, a.data(), 16, false);
    arbiter.submit(GifPathId::Path2, b.data(), 16, true);
    arbiter.submit(GifPathId::Path3, tiny.data(), 15, false);
    arbiter.submit(GifPathId::Path3, c.data(), 16, false);
    arbiter.drain();
    ASSERT_EQ(delivered.size(), 4u);
    EXPECT_EQ(delivered[0].path, 3);
    EXPECT_EQ(delivered[1].path, 2);
    EXPECT_EQ(delivered[2].bytes[0], 3);
    EXPECT_EQ(delivered[3].path, 1);
    EXPECT_EQ(delivered[3].bytes.size(), 20u) << "the whole size is kept";
    EXPECT_TRUE(arbiter.empty());
}

TEST(GifArbiterOrder, PlainSinkAndNoSink) {
    GifArbiter none;
    const auto a = packetOf(1);
    // With no sink there is nobody to deliver to, and the packet is not kept in the queue.
    none.submit(GifPathId::Path3, a.data(), 16, false);
    EXPECT_TRUE(none.empty());
    int plain = 0;
    GifArbiter arbiter([&](const uint8_t*, uint32_t) { ++plain; });
    arbiter.submit(GifPathId::Path1, a.data(), 16, false);
    arbiter.submit(GifPathId::Path2, a.data(), 16, false);
    // 15 bytes are too few here as well, so the count of 2 comes from the two submitted packets.
    arbiter.processNow(GifPathId::Path1, a.data(), 15);
    arbiter.drain();
    EXPECT_EQ(plain, 2);
}

}  // namespace
