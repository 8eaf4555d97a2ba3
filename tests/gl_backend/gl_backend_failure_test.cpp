// A command that throws on the GL thread: what was queued behind it still reaches GS memory through the
// CPU model, the GPU's newest pixels included, until the CPU rasterizer takes the backend's place; a
// synchronous present goes on showing a picture. The failure is placed by the test seam
// KIVO_TEST_GL_FAIL_AT, read once, so each case runs in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "gs/gs_mem.h"
#include "tests/gl_backend/gl_backend_rig.h"
#include "tests/testkit/child_process.h"

namespace {

using gl_rig::Packet;

Packet uploadNumber(uint32_t i) {
    const uint32_t pixels[4] = {i * 7 + 1, i * 3 + 1, ~i, i ^ 0x5A5A5A5Au};
    return gl_rig::upload4((i * 12) % 640, 20 + (i * 12 / 640) % 400, pixels);
}

// 10 uploads, a sprite the GPU draws, 10 uploads (some inside that sprite), an overlapping sprite, 10
// uploads: 32 packets, each one command of GS traffic.
std::vector<Packet> scene() {
    std::vector<Packet> packets;
    for (uint32_t i = 0; i < 10; ++i) packets.push_back(uploadNumber(i));
    packets.push_back(gl_rig::sprite(0, 16, 16, 80, 48, 0x80402010u));
    for (uint32_t i = 10; i < 20; ++i) packets.push_back(uploadNumber(i));
    packets.push_back(gl_rig::sprite(0, 40, 30, 120, 90, 0xFF00FF00u));
    for (uint32_t i = 20; i < 30; ++i) packets.push_back(uploadNumber(i));
    return packets;
}

// The same packets through a front end of this thread on the CPU rasterizer.
struct CpuReference {
    GSRegisters registers;
    std::vector<uint8_t> vram = std::vector<uint8_t>(4u << 20);
    GS gs;
    CpuReference() {
        gs.shadow = true;
        gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &registers);
    }
};

// The first 64 x 8 pixels of the frame at page 0, 640 wide: what the uploads and sprites write.
GSPresentationRequest frameRequest() {
    GSPresentationRequest r{};
    r.PMODE = 1;
    r.DISPFB1 = uint64_t(10) << 9;
    r.DISPLAY1 = (uint64_t(63) << 32) | (uint64_t(7) << 44);
    r.vsyncCount = 1;
    return r;
}

TEST(GLBackendFailureChild, Run) {
    const char* what = std::getenv("KIVO_GL_FAILURE_CHILD");
    if (!what) GTEST_SKIP() << "runs as a child of GLBackendFailure's tests";
    gl_rig::Backend rig;
    ASSERT_TRUE(rig.start()) << rig.error;
    (void)kivoGlBackendTakeFailure();
    CpuReference reference;
    if (std::string(what) == "packets") {
        for (const Packet& p : scene()) {
            rig.backend->ProcessGIF(3, p.data(), p.size());
            reference.gs.processGIFPacket(p.data(), p.size(), 3);
        }
        reference.gs.rasterBackend()->Flush();
        std::vector<uint8_t> snapshot;
        rig.backend->SnapshotVram(snapshot);
        EXPECT_EQ(rig.backend->commandFailures(), 1u);
        EXPECT_TRUE(kivoGlBackendTakeFailure()) << "the frame loop is told";
        EXPECT_TRUE(snapshot == reference.vram) << "the snapshot lacks what was queued behind the failure";
        EXPECT_EQ(rig.backend->ReadVram(0, 0, 10, 50, 40), 0xFF00FF00u);
        rig.backend.reset();
        EXPECT_TRUE(rig.vram == reference.vram) << "GS memory lacks what was queued behind the failure";
    } else {
        // A synchronous present builds a picture; then a call that throws on the GPU and on the CPU
        // model stops the backend, and the next synchronous present shows that picture again.
        const Packet p = gl_rig::sprite(0, 0, 0, 64, 8, 0x80112233u);
        rig.backend->ProcessGIF(3, p.data(), p.size());
        const GSPresentedFrame first = rig.backend->Present(frameRequest());
        ASSERT_GE(first.pixels.size(), 3u);
        EXPECT_EQ((std::vector<uint8_t>(first.pixels.begin(), first.pixels.begin() + 3)),
                  (std::vector<uint8_t>{0x33, 0x22, 0x11}));
        rig.backend->call(std::function<void()>());
        const GSPresentedFrame after = rig.backend->Present(frameRequest());
        EXPECT_EQ(after.width, first.width);
        EXPECT_EQ(after.height, first.height);
        EXPECT_TRUE(after.pixels == first.pixels) << "a stopped backend's present went blank";
    }
}

// The seam fails the first packet, the first sprite (the GPU has drawn nothing yet), the packet after it
// (the sprite's pixels are on the GPU only), the second sprite and the last packet.
TEST(GLBackendFailure, PacketsQueuedBehindAFailureReachGSMemory) {
    for (const int failAt : {1, 11, 12, 22, 32}) {
        SCOPED_TRACE("command " + std::to_string(failAt));
        const child_process::Result r = child_process::runThisTestBinary(
            "GLBackendFailureChild.*", {"KIVO_GL_FAILURE_CHILD=packets", "KIVO_TEST_GL_FAIL_AT=" + std::to_string(failAt)});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("[gl] a command failed on the GL thread: test seam: command " + std::to_string(failAt) +
                                " throws; the backend stops drawing\n"),
                  std::string::npos)
            << r.output;
        EXPECT_EQ(r.output.find("CPU model too"), std::string::npos) << r.output;
    }
}

// With KIVO_GL_SYNC_PRESENT (and KIVO_GL_SYNC_READBACK, so the first present already has its picture), a
// present after the backend has stopped returns the last picture it built.
TEST(GLBackendFailure, SynchronousPresentKeepsTheLastPictureOnceStopped) {
    const child_process::Result r = child_process::runThisTestBinary(
        "GLBackendFailureChild.*", {"KIVO_GL_FAILURE_CHILD=present", "KIVO_GL_SYNC_PRESENT=1", "KIVO_GL_SYNC_READBACK=1"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("[gl] a command failed on the CPU model too: bad_function_call; the backend stops\n"),
              std::string::npos)
        << r.output;
}

}  // namespace
