// The interpolating backend on two llvmpipe contexts: the primary answers, the shadow replays each game
// frame with its native kicks moved halfway, and Present shows real and in-between pictures.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "gs/gl/gl_interp.h"
#include "gs/gs_mem.h"
#include "tests/gl_backend/gl_backend_rig.h"

namespace {

using gl_rig::Packet;

// The sprite's packet as a native handler kicks it: setup through A+D, then RGBAQ and two XYZ2 in
// PACKED form (units 8 to 10), and the record that announces the two vertices.
struct Kicked {
    Packet packet;
    GSNativeKickRecord kick{};
};

Kicked movingSprite(uint32_t left) {
    Kicked k;
    Packet& p = k.packet;
    p.tag(6, 0, 1, 0xE, false);
    p.ad(0x4C, uint64_t(10) << 16);                              // FRAME_1: page 0, 640 wide
    p.ad(0x4E, uint64_t(1) << 32);                               // ZBUF_1, ZMSK
    p.ad(0x40, (uint64_t(639) << 16) | (uint64_t(447) << 48));   // SCISSOR_1
    p.ad(0x18, 0);                                               // XYOFFSET_1
    p.ad(0x47, 0x30000);                                         // TEST_1: depth always
    p.ad(0x00, 6);                                               // PRIM sprite
    p.tag(1, 0, 3, 0x551);                                       // unit 7; RGBAQ, XYZ2, XYZ2 follow
    p.words.push_back(0xFF);                                     // R
    p.words.push_back(uint64_t(0x80) << 32);                     // A
    const uint32_t xs[2] = {left, left + 16}, ys[2] = {16, 48};
    for (int i = 0; i < 2; ++i) {
        p.words.push_back(uint64_t(xs[i] * 16) | (uint64_t(ys[i] * 16) << 32));
        p.words.push_back(0);
        k.kick.expectedX[i] = static_cast<uint16_t>(xs[i] * 16);
        k.kick.expectedY[i] = static_cast<uint16_t>(ys[i] * 16);
        k.kick.exactX[i] = static_cast<float>(xs[i]);
        k.kick.exactY[i] = static_cast<float>(ys[i]);
        k.kick.qwOffset[i] = static_cast<uint16_t>(9 + i);
    }
    k.kick.tag = 42;
    k.kick.count = 2;
    return k;
}

// The first lit column of row 20, or -1.
int leftEdge(const GSPresentedFrame& f) {
    if (f.pixels.empty() || f.width == 0) return -1;
    const size_t stride = f.pixels.size() == size_t(f.width) * 4 * f.height ? size_t(f.width) * 4 : 2560;
    for (uint32_t x = 0; x < f.width; ++x)
        if (f.pixels[20 * stride + x * 4] > 0x40) return int(x);
    return -1;
}

TEST(InterpBackendOnGL, InBetweenPicturesShowTheKickHalfway) {
    GSRegisters registers;
    std::vector<uint8_t> vram(4u << 20);
    InterpBackend backend(registers);
    backend.Initialize(vram.data(), static_cast<uint32_t>(vram.size()));
    GSPresentationRequest request{};
    request.PMODE = 1;
    request.DISPLAY1 = (uint64_t(639) << 32) | (uint64_t(447) << 44);
    std::vector<uint8_t> before;
    backend.SnapshotVram(before);
    EXPECT_EQ(leftEdge(backend.Present(request)), -1) << "nothing published before the first present";

    const Packet clear = gl_rig::sprite(0, 0, 0, 640, 448, 0xFF000000u);
    std::set<int> edges;
    uint64_t tick = 1;
    for (uint32_t frame = 1; frame <= 12; ++frame) {
        backend.ProcessGIF(3, clear.data(), clear.size());
        Kicked k = movingSprite(16 + 8 * frame);
        g_gsNativeKick = &k.kick;
        backend.ProcessGIF(1, k.packet.data(), k.packet.size());
        g_gsNativeKick = nullptr;
        // Two vsyncs per game frame; a flip of an unused DISPFB1 bit cuts the frame at the first.
        request.DISPFB1 = (uint64_t(10) << 9) | (uint64_t(frame & 1) << 20);
        for (int vsync = 0; vsync < 2; ++vsync) {
            request.vsyncCount = tick++;
            edges.insert(leftEdge(backend.Present(request)));
            // However slow the host, each picture is ready before the next present looks for it.
            backend.waitForShadowForTesting();
        }
    }
    // Real pictures have the sprite at 16 + 8 n, in-between ones halfway to the frame before.
    bool real = false, inBetween = false;
    for (int e : edges) {
        if (e < 24) continue;
        real = real || (e - 16) % 8 == 0;
        inBetween = inBetween || (e - 16) % 8 == 4;
    }
    EXPECT_TRUE(real);
    EXPECT_TRUE(inBetween);
    // The primary answers queries: its GS memory has the last real frame.
    std::vector<uint8_t> after;
    backend.SnapshotVram(after);
    ASSERT_EQ(after.size(), vram.size());
    EXPECT_EQ(GSMem::ReadCT32(after.data(), 0, 10, 16 + 8 * 12, 20) & 0xFF, 0xFFu);
    EXPECT_EQ(backend.ReadVram(0, 0, 10, 16 + 8 * 12 - 1, 20) & 0xFF, 0u);
    std::vector<std::pair<uint8_t, uint64_t>> registersOut{{1, 2}};
    EXPECT_FALSE(backend.CopyRegisterState(registersOut));
    EXPECT_EQ(registersOut.size(), 1u);
}

}  // namespace
