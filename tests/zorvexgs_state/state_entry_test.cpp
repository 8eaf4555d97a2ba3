// The library's GS-layer entry points into the state: the path-0 window entry, the soft reset and the
// reset, on the API tests' renderer over the real state.
#include "tests/zorvexgs_api/api_fakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

struct EntryTest : ::testing::Test {
    void SetUp() override {
        apitest::Calls().clear();
        g_gs_renderer = std::make_unique<apitest::FakeRenderer>();
    }
    void TearDown() override { g_gs_renderer.reset(); }
};

// Path 0 takes a 16 KiB window from the start address to its end.
TEST_F(EntryTest, PathZeroWindowEndsAtSixteenKilobytes) {
    struct Case {
        u32 start;
        u64 texa;  // what the A+D write at the start leaves, 0 when nothing is read
    } cases[] = {{0x3FD0, 0x80}, {0x3FE0, 0x80}, {0x3FF0, 0}, {0x4000, 0}, {0x4010, 0}, {0xFFFFFFF0u, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        g_gs_renderer->Reset(false);
        // The window exactly, so a read past its end meets the sanitizer.
        std::vector<u64> window(0x4000 / 8, 0);
        if (u64{c.start} + 32 <= 0x4000) {
            window[c.start / 8] = 1 | (u64{1} << 60) | (1ull << 15);  // one A+D loop with EOP
            window[c.start / 8 + 1] = 0xE;
            window[c.start / 8 + 2] = 0x80;
            window[c.start / 8 + 3] = 0x3B;
        }
        GSgifTransfer1(reinterpret_cast<u8*>(window.data()), c.start);
        EXPECT_EQ(g_gs_renderer->m_environment.TEXA.U64, c.texa);
        EXPECT_EQ(g_gs_renderer->m_gif_paths[0].nloop, 0u);
    }
}

TEST_F(EntryTest, SoftResetAndResetReachTheState) {
    GSState& gs = *g_gs_renderer;
    gs.m_gif_paths[3].nloop = 4;
    gs.m_gif_paths[2].nloop = 4;
    GSgifSoftReset(1);
    EXPECT_EQ(gs.m_gif_paths[3].nloop, 0u);
    EXPECT_EQ(gs.m_gif_paths[2].nloop, 4u);
    GSreset(true);
    EXPECT_EQ(gs.m_gif_paths[2].nloop, 0u);
    EXPECT_EQ(apitest::Calls(), std::vector<std::string>{"Reset hw"});
}

}  // namespace
