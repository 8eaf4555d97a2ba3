// The front end's threads together: packets on one thread, vblank presents on another (as the VU1
// thread does), and the capture's start, vsync marks and stop on a third. Run under TSan by CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "gs/gs_raw_dump.h"
#include "gs/gs_recording_backend.h"
#include "tests/gs/gs_rig.h"

namespace {

namespace fs = std::filesystem;
using gs_test::GifPacket;
using gs_test::xyz;

using gs_test::runCommand;

TEST(GsThreads, PacketsPresentsAndCapturesTogether) {
    const fs::path dir = fs::path(::testing::TempDir()) / ("gs_threads_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::vector<uint8_t> vram(0x400000);
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.init(vram.data(), 0x400000, &regs);
    auto inner = std::make_unique<gs_test::LoggingBackend>();
    inner->nextFrame.width = 2;
    inner->nextFrame.height = 1;
    inner->nextFrame.pixels.assign(8, 0x7F);
    auto owned = std::make_unique<GSRecordingBackend>(std::move(inner));
    GSRecordingBackend* recorder = owned.get();
    gs.setRasterBackend(std::move(owned));

    std::atomic<bool> stop{false};
    GifPacket sprite;
    sprite.ad({{0x00, 6}, {0x05, xyz(0, 0)}, {0x05, xyz(160, 160)}});  // 64 bytes
    std::thread packets([&] {
        while (!stop.load()) {
            gs.processGIFPacket(sprite.data(), sprite.size(), 3);
            gs.writeRegister(0x4C, 1);
        }
    });
    std::thread presents([&] {
        while (!stop.load()) gs.latchHostPresentationFrame();
    });
    for (int capture = 0; capture < 4; ++capture) {
        const std::string base = (dir / ("cap" + std::to_string(capture))).string();
        std::FILE* raw = std::fopen((base + ".gs").c_str(), "wb");
        std::FILE* tags = std::fopen((base + ".tags").c_str(), "w");
        ASSERT_TRUE(raw && tags);
        kivoGsSetRawFile(raw);
        kivoGsSetTagsFile(tags);
        recorder->startRecording(base + ".gsr");
        for (int v = 0; v < 50; ++v) {
            kivoGsRawVsync();
            std::this_thread::yield();
        }
        recorder->stopRecording();
        kivoGsSetRawFile(nullptr);  // no writer holds the stream once this returns
        kivoGsFinishTagsFile();
        std::fclose(raw);
        std::fclose(tags);
    }
    stop = true;
    packets.join();
    presents.join();

    const std::string tool = std::string(KIVO_SOURCE_DIR) + "/tools/gsr1";
    const std::string check = std::string(KIVO_SOURCE_DIR) + "/tests/gs/gs_raw_check.py";
    for (int capture = 0; capture < 4; ++capture) {
        SCOPED_TRACE(capture);
        const std::string base = (dir / ("cap" + std::to_string(capture))).string();
        EXPECT_EQ(runCommand("/usr/bin/python3 " + check + " --structure " + base + ".gs 64 32 2>&1"), "ok\n");
        EXPECT_EQ(runCommand(tool + " dump " + base + ".gsr | tail -n 1 | jq -c .call"), "\"End\"\n");
    }
    fs::remove_all(dir);
}

// "GameThread" counts vblanks into the register block while another thread drives the front end, which
// stamps every presentation request (and debug event) with the count under its intake lock: each stamp
// is a count the scheduler stored, and the stamps never go back.
TEST(GsThreads, VblankCountStampsEventsWhileTheSchedulerCounts) {
    std::vector<uint8_t> vram(0x400000);
    GSRegisters regs;
    regs.reset();
    GS gs;
    gs.init(vram.data(), 0x400000, &regs);
    gs.setRasterBackend(std::make_unique<gs_test::LoggingBackend>());
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> lastTick{0};
    std::thread scheduler([&] {
        uint64_t tick = 0;
        while (!stop.load(std::memory_order_relaxed)) regs.vblankCount = ++tick;
        lastTick.store(tick);
    });
    GifPacket sprite;
    sprite.ad({{0x00, 6}, {0x05, xyz(0, 0)}, {0x05, xyz(16, 16)}});
    std::vector<uint64_t> stamps;
    for (int i = 0; i < 2000; ++i) {
        gs.processGIFPacket(sprite.data(), sprite.size(), 3);
        GSPresentationRequest request{};
        if (gs.captureHostPresentationRequest(request)) stamps.push_back(request.vsyncCount);
    }
    stop.store(true);
    scheduler.join();
    ASSERT_FALSE(stamps.empty());
    for (size_t i = 0; i < stamps.size(); ++i) {
        EXPECT_LE(stamps[i], lastTick.load()) << i;
        if (i > 0) {
            EXPECT_GE(stamps[i], stamps[i - 1]) << i;
        }
    }
}

}  // namespace
