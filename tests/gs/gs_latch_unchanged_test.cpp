// A vblank latch with the CPU rasterizer builds the picture again only when something it is built from
// changed: a write to GS local memory by any path, or the display state. Otherwise the latched frame
// stays as it is, without a copy of local memory or a display readout.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/gs/gs_rig.h"

namespace {

using gs_test::GifPacket;
using gs_test::xyz;

// The CPU rasterizer behind a counter of the pictures it is asked for.
class CountingCpuBackend final : public GSRasterBackend {
public:
    explicit CountingCpuBackend(uint32_t workers) : cpu(workers) {}
    int presents = 0;

    void Initialize(uint8_t* memory, uint32_t bytes) override { cpu.Initialize(memory, bytes); }
    void Reset() override { cpu.Reset(); }
    void Submit(const GSPrimitiveBatch& batch) override { cpu.Submit(batch); }
    void LoadClut(const GSTex0Reg& tex0, const GSTexClutReg& texclut) override { cpu.LoadClut(tex0, texclut); }
    void BeginTransfer(const GSTransferCommand& command) override { cpu.BeginTransfer(command); }
    void UploadImage(const uint8_t* data, uint32_t bytes) override { cpu.UploadImage(data, bytes); }
    void Flush() override { cpu.Flush(); }
    void TextureFlush() override { cpu.TextureFlush(); }
    void Sync(GSSyncReason reason) override { cpu.Sync(reason); }
    GSPresentedFrame Present(const GSPresentationRequest& request) override {
        ++presents;
        return cpu.Present(request);
    }
    bool ClearFramebuffer(const GSContext& context, uint32_t colour) override {
        return cpu.ClearFramebuffer(context, colour);
    }
    uint32_t ConsumeLocalToHostBytes(uint8_t* destination, uint32_t bytes) override {
        return cpu.ConsumeLocalToHostBytes(destination, bytes);
    }
    uint32_t ReadVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y) const override {
        return cpu.ReadVram(psm, bp, bw, x, y);
    }
    void WriteVram(uint32_t psm, uint32_t bp, uint32_t bw, uint32_t x, uint32_t y, uint32_t value) override {
        cpu.WriteVram(psm, bp, bw, x, y, value);
    }
    void SnapshotVram(std::vector<uint8_t>& out) const override { cpu.SnapshotVram(out); }
    GSTransferSnapshot GetTransferSnapshot() const override { return cpu.GetTransferSnapshot(); }
    uint64_t MemoryWriteGeneration() const override { return cpu.MemoryWriteGeneration(); }

private:
    GSCpuBackend cpu;
};

// BITBLTBUF for a PSMCT32 transfer from block `sbp` (width 640) to block `dbp` (width 640).
uint64_t bitbltbuf(uint32_t sbp, uint32_t dbp) {
    return uint64_t{sbp} | uint64_t{10} << 16 | uint64_t{dbp} << 32 | uint64_t{10} << 48;
}
uint64_t trxpos(uint32_t sx, uint32_t sy, uint32_t dx, uint32_t dy) {
    return uint64_t{sx} | uint64_t{sy} << 16 | uint64_t{dx} << 32 | uint64_t{dy} << 48;
}
uint64_t trxreg(uint32_t w, uint32_t h) { return uint64_t{w} | uint64_t{h} << 32; }

// Circuit 1 shows the 640 x 448 PSMCT32 buffer at address 0; context 1 draws into it, without depth.
struct Rig {
    std::vector<uint8_t> vram = std::vector<uint8_t>(0x400000, 0);
    GSRegisters regs;
    GS gs;
    CountingCpuBackend* backend = nullptr;
    uint32_t workers;

    // One band worker draws on the submitting thread; more queue primitives and draw them in bands.
    explicit Rig(uint32_t drawWorkers = 1) : workers(drawWorkers) {
        regs.reset();
        regs.PMODE = 1;
        gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &regs);
        install();
        setUpContext();
        // A source picture for the local moves, far from the displayed buffer.
        for (uint32_t x = 0; x < 8; ++x) gs.WriteVram(0, 0x2000, 10, x, 0, 0xFF00C0E0u + x);
    }
    void setUpContext() {
        GifPacket setup;
        setup.ad({{0x4C, uint64_t{10} << 16},                         // FRAME_1: base 0, 640 wide
                  {0x4E, uint64_t{1} << 32},                          // ZBUF_1: depth not written
                  {0x18, 0},                                          // XYOFFSET_1
                  {0x40, uint64_t{639} << 16 | uint64_t{447} << 48},  // SCISSOR_1
                  {0x47, 0x30000}});                                  // TEST_1: depth always passes
        send(setup);
    }
    void install() {
        auto owned = std::make_unique<CountingCpuBackend>(workers);
        backend = owned.get();
        gs.setRasterBackend(std::move(owned));
    }
    void send(const GifPacket& p) { gs.processGIFPacket(p.data(), p.size(), 3); }
    // One vblank: the counter moves as the scheduler's does.
    void vblank() {
        regs.vblankCount.fetch_add(1);
        gs.latchHostPresentationFrame();
    }
    std::vector<unsigned char> picture() const {
        std::vector<unsigned char> out;
        uint32_t w = 0, h = 0;
        EXPECT_TRUE(gs.copyLatchedHostPresentationFrame(out, w, h, nullptr, nullptr, nullptr));
        EXPECT_EQ(w, 640u);
        EXPECT_EQ(h, 448u);
        return out;
    }
};

TEST(GsLatchUnchanged, NothingWrittenKeepsTheLatchedFrame) {
    Rig rig;
    rig.vblank();
    ASSERT_EQ(rig.backend->presents, 1);
    const uint64_t generation = rig.gs.latchedFrameGeneration();
    const std::vector<unsigned char> first = rig.picture();
    GifPacket noDrawing;
    noDrawing.ad({{0x47, 0x50000}, {0x00, 6}});  // a test setting and a primitive type: no pixel changes
    for (int i = 0; i < 3; ++i) {
        if (i == 1) rig.send(noDrawing);
        rig.vblank();
    }
    EXPECT_EQ(rig.backend->presents, 1) << "no write and the same display: the picture is not built again";
    EXPECT_EQ(rig.gs.latchedFrameGeneration(), generation);
    EXPECT_EQ(rig.picture(), first);
}

TEST(GsLatchUnchanged, EveryWritePathBuildsANewPicture) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> write;
        uint32_t workers = 1;
    };
    const Case cases[] = {
        {"GIF image transfer",
         [](Rig& r) {
             GifPacket p;
             p.ad({{0x50, bitbltbuf(0, 0)}, {0x51, trxpos(0, 0, 3, 2)}, {0x52, trxreg(4, 4)}, {0x53, 0}});
             p.tag(4, 2, 0, 0);
             for (int i = 0; i < 4; ++i) p.qword(0x11223344AABBCCDDull, 0x5566778899AABBCCull);
             r.send(p);
         }},
        {"image upload through the native packet path",
         [](Rig& r) {
             const std::vector<uint8_t> pixels(64, 0x7F);
             r.gs.uploadImageNative(bitbltbuf(0, 0), trxpos(0, 0, 20, 9), trxreg(4, 4), 0, pixels.data(),
                                    static_cast<uint32_t>(pixels.size()));
         }},
        {"sprite drawn by the CPU rasterizer",
         [](Rig& r) {
             GifPacket p;
             p.ad({{0x00, 6}, {0x01, 0x80FF4020u}, {0x05, xyz(16 * 10, 16 * 10)}, {0x05, xyz(16 * 30, 16 * 20)}});
             r.send(p);
         }},
        {"triangle drawn by the CPU rasterizer",
         [](Rig& r) {
             GifPacket p;
             p.ad({{0x00, 3}, {0x01, 0x8020FF40u}, {0x05, xyz(16 * 100, 16 * 100)}, {0x05, xyz(16 * 300, 16 * 120)},
                   {0x05, xyz(16 * 200, 16 * 300)}});
             r.send(p);
         }},
        {"sprite drawn in bands by the workers",
         [](Rig& r) {
             GifPacket p;
             p.ad({{0x00, 6}, {0x01, 0x80FF4020u}, {0x05, xyz(0, 0)}, {0x05, xyz(16 * 640, 16 * 448)}});
             r.send(p);
         },
         4},
        {"local move",
         [](Rig& r) {
             GifPacket p;
             p.ad({{0x50, bitbltbuf(0x2000, 0)}, {0x51, trxpos(0, 0, 40, 40)}, {0x52, trxreg(8, 1)}, {0x53, 2}});
             r.send(p);
         }},
        {"direct write", [](Rig& r) { r.gs.WriteVram(0, 0, 10, 5, 5, 0xFFFFFFFFu); }},
        {"frame buffer clear", [](Rig& r) { EXPECT_TRUE(r.gs.clearFramebufferContext(0, 0xFF336699u)); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig(c.workers);
        rig.vblank();
        rig.vblank();
        ASSERT_EQ(rig.backend->presents, 1);
        const uint64_t generation = rig.gs.latchedFrameGeneration();
        const std::vector<unsigned char> before = rig.picture();
        c.write(rig);
        rig.vblank();
        EXPECT_EQ(rig.backend->presents, 2);
        EXPECT_GT(rig.gs.latchedFrameGeneration(), generation) << "the write shows in the latched frame";
        EXPECT_NE(rig.picture(), before);
        // And the vblank after it has nothing new again.
        rig.vblank();
        EXPECT_EQ(rig.backend->presents, 2);
    }
}

TEST(GsLatchUnchanged, DisplayStateChangesBuildANewPicture) {
    struct Case {
        const char* name;
        std::function<void(Rig&)> change;
    };
    const Case cases[] = {
        {"DISPFB1 moves to another buffer", [](Rig& r) { r.regs.DISPFB1 = GSRegisters::kDefaultDispfb | 0x100; }},
        {"DISPLAY1 shows fewer rows", [](Rig& r) { r.regs.DISPLAY1 = (r.regs.DISPLAY1 & ~(0x7FFull << 44)) | 0xFFull << 44; }},
        {"circuit 2 joins", [](Rig& r) { r.regs.PMODE = 3; }},
        {"background colour under a merge", [](Rig& r) {
             r.regs.PMODE = 0x8003;
             r.regs.BGCOLOR = 0x0000FF;
         }},
        {"SMODE2", [](Rig& r) { r.regs.SMODE2 = 3; }},
        {"context 2's frame (a fallback candidate)", [](Rig& r) {
             GifPacket p;
             p.ad({{0x4D, uint64_t{10} << 16 | 7}});
             r.send(p);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.vblank();
        rig.vblank();
        ASSERT_EQ(rig.backend->presents, 1);
        c.change(rig);
        rig.vblank();
        EXPECT_EQ(rig.backend->presents, 2);
        rig.vblank();
        EXPECT_EQ(rig.backend->presents, 2);
    }
}

TEST(GsLatchUnchanged, FieldModeBuildsEachField) {
    // A field-mode display can show the current field, so each vblank's picture is built.
    Rig rig;
    rig.regs.SMODE2 = 1;
    for (int i = 0; i < 4; ++i) rig.vblank();
    EXPECT_EQ(rig.backend->presents, 4);
}

TEST(GsLatchUnchanged, ResetAndANewBackendBuildAgain) {
    Rig rig;
    rig.vblank();
    // A reset drops the latched frame: the next vblank must bring one back, with the same request and
    // nothing written since.
    rig.gs.reset();
    rig.setUpContext();
    rig.vblank();
    EXPECT_EQ(rig.backend->presents, 2);
    EXPECT_EQ(rig.picture().size(), 640u * 448u * 4u);

    // A new backend counts its writes from its own start: nothing of the old one's count carries over.
    rig.install();
    rig.vblank();
    EXPECT_EQ(rig.backend->presents, 1);
    rig.vblank();
    EXPECT_EQ(rig.backend->presents, 1);

    // A vblank without a privileged block drops the frame; the next one with it builds it again.
    rig.gs.presentHostPresentationRequest(nullptr);
    rig.vblank();
    EXPECT_EQ(rig.backend->presents, 2);
    EXPECT_EQ(rig.picture().size(), 640u * 448u * 4u);
}

}  // namespace
