// The display registers that GS packets set (DISPFB1/2, DISPLAY1/2, BGCOLOR) are written by the GL
// thread's inner front end into the register block that the owning front end reads for every
// presentation request on the caller's thread. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "gs/gl/gl_backend.h"
#include "gs/gs.h"
#include "runtime/ps2_gs_registers.h"

namespace {

// One A+D packet that sets DISPFB1, DISPLAY1, DISPFB2, DISPLAY2 and BGCOLOR to a word made of n in both
// halves, so a torn read shows two different halves.
std::vector<uint64_t> displayPacket(uint32_t n) {
    const uint64_t v = uint64_t(n) << 32 | n;
    return {5 | (uint64_t(1) << 15) | (uint64_t(1) << 60), 0xE, v, 0x59, v, 0x5A, v, 0x5B, v, 0x5C, v, 0x5F};
}

bool whole(uint64_t v) { return (v >> 32) == (v & 0xFFFFFFFFu); }

TEST(GLBackendRegisters, DisplayRegistersFromTheGLThreadReachPresentationRequests) {
    std::vector<uint8_t> vram(4u << 20);
    GSRegisters registers;
    registers.reset();
    registers.DISPFB1 = registers.DISPLAY1 = registers.DISPFB2 = registers.DISPLAY2 = 0;
    GS gs;
    gs.shadow = true;
    gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &registers);
    try {
        gs.setRasterBackend(std::make_unique<GLBackend>(&registers));
    } catch (const std::exception& e) {
        GTEST_SKIP() << "no OpenGL here: " << e.what();
    }
    constexpr uint32_t kPackets = 3000;
    std::atomic<bool> sent{false};
    std::thread game([&] {
        for (uint32_t n = 1; n <= kPackets; ++n) {
            const std::vector<uint64_t> p = displayPacket(n);
            gs.processGIFPacket(reinterpret_cast<const uint8_t*>(p.data()), static_cast<uint32_t>(p.size() * 8), 3);
        }
        sent.store(true);
    });
    bool wholeWords = true;
    uint64_t last = 0;
    bool inOrder = true;
    for (bool more = true; more;) {
        more = !sent.load();
        GSPresentationRequest request{};
        if (!gs.captureHostPresentationRequest(request)) continue;
        for (uint64_t v : {request.DISPFB1, request.DISPLAY1, request.DISPFB2, request.DISPLAY2, request.BGCOLOR})
            wholeWords = wholeWords && whole(v);
        inOrder = inOrder && (request.DISPFB1 & 0xFFFFFFFFu) >= last;
        last = request.DISPFB1 & 0xFFFFFFFFu;
    }
    game.join();
    EXPECT_TRUE(wholeWords);
    EXPECT_TRUE(inOrder);
    // Once the GL thread has run every packet, the request shows the last one.
    gs.rasterBackend()->Sync(GSSyncReason::Reset);
    GSPresentationRequest request{};
    ASSERT_TRUE(gs.captureHostPresentationRequest(request));
    EXPECT_EQ(request.DISPFB1, uint64_t(kPackets) << 32 | kPackets);
    EXPECT_EQ(request.BGCOLOR, uint64_t(kPackets) << 32 | kPackets);
}

}  // namespace
