// The null renderer driven through the library's GS entries: draws and uploads run through the state
// machine, nothing is drawn, every vertical sync presents no picture and leaves no transfer behind.
// Once more over the sample title's own capture.
#include "GS/Renderers/Null/GSRendererNull.h"
#include "tests/zorvexgs_state/renderer_kit.h"
#include "tests/zorvexgs_state/state_capture.h"
#include "tests/zorvexgs_state/state_rig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

namespace {

// The library as its open step leaves it with the null renderer, a circuit shown so a frame without
// a picture is visible as such.
struct NullStage : rendkit::Stage<GSRendererNull> {
    NullStage() : rendkit::Stage<GSRendererNull>(true) {
        regs.PMODE = 1;
        regs.SMODE1 = u64{2} << 13;
        regs.DISPFB1 = u64{10} << 9;
        regs.DISPLAY1 = u64{636} | (u64{50} << 12) | (u64{3} << 23) | (u64{2559} << 32) | (u64{447} << 44);
        renderer->ResetPCRTC();
    }
    size_t Vsyncs() const {
        size_t n = 0;
        for (const std::string& s : device->log)
            n += s.rfind("BeginPresent", 0) == 0;
        return n;
    }
};

TEST(NullRenderer, FrameOfDrawsAndUploadsEndsWithNoTransfersAndNoPicture) {
    NullStage st;
    staterig::Packet p;
    // An upload of 8 x 2 texels of 32 bits into 0x1000, then a sprite.
    p.ad({{0x50, (u64{0x1000} << 32) | (u64{1} << 48)}, {0x51, 0}, {0x52, 8 | (u64{2} << 32)}, {0x53, 0}});
    p.tag(4, 2, 0, 0);
    for (int i = 0; i < 4; i++)
        p.qword(0x1111111111111111ull * (i + 1), 0x2222222222222222ull * (i + 1));
    p.ad({{0x4C, u64{10} << 16},
          {0x40, u64{639} << 16 | (u64{447} << 48)},
          {0x00, 6},
          {0x05, 0},
          {0x05, u64{64 * 16} | (u64{64 * 16} << 16)}},
         true);
    GSgifTransfer(p.data(), p.qwords());
    EXPECT_FALSE(g_gs_renderer->m_transfer_list.empty()) << "the upload was recorded";
    const u64 draws = GSState::s_n;
    GSvsync(1, true);
    EXPECT_TRUE(g_gs_renderer->m_transfer_list.empty());
    EXPECT_EQ(st.device->GetCurrent(), nullptr);
    EXPECT_TRUE(st.device->merges.empty());
    EXPECT_TRUE(st.device->presentRects.empty());
    EXPECT_EQ(st.Vsyncs(), 1u);
    EXPECT_EQ(GSState::s_n, draws + 1) << "the vsync flushed the sprite into the displayed buffer";
}

TEST(NullRenderer, SampleCaptureRunsThroughEveryVsync) {
    std::string skip;
    const std::vector<u8> file = statecap::MakeSampleCapture(&skip);
    if (file.empty()) {
        if (!skip.empty())
            GTEST_SKIP() << skip;
        FAIL() << "the program could not make the capture";
    }
    const statecap::Capture cap = statecap::Parse(file);
    ASSERT_EQ(cap.error, "");
    NullStage st;
    std::memcpy(g_gs_renderer->m_local_mem.vm8, cap.memory.data(), cap.memory.size());
    size_t markers = 0, packets = 0, leftover = 0, pictures = 0;
    for (const statecap::Record& r : cap.records) {
        if (r.vsync) {
            markers++;
            GSvsync(1, true);
            leftover += !g_gs_renderer->m_transfer_list.empty();
            pictures += st.device->GetCurrent() != nullptr;
        } else if (r.packet.size() >= 16) {
            packets++;
            GSgifTransfer(r.packet.data(), static_cast<u32>(r.packet.size() / 16));
        }
    }
    std::printf("null renderer over the sample capture: %zu vsyncs, %zu packets\n", st.Vsyncs(), packets);
    EXPECT_GT(markers, 0u);
    EXPECT_EQ(st.Vsyncs(), markers);
    EXPECT_EQ(leftover, 0u);
    EXPECT_EQ(pictures, 0u);
    EXPECT_TRUE(g_gs_renderer->m_read_circuits.circuits[0].enabled);
}

}  // namespace
