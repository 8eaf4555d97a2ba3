// The software renderer behind the library's version-4 table, as kivo_zorvex_replay drives it: opened
// by the library's own open step on the CPU reference device, fed by Gif and Vsync, read by SaveVram.
#include "../zorvexgs_device/device_kit.h"
#include "../zorvexgs_state/draw_rig.h"
#include "GS/GS.h"
#include "GS/GSPerfMon.h"
#include "GS/Renderers/SW/GSRasterizer.h"
#include "GS/Renderers/SW/GSRendererSW.h"
#include "bridge/Bridge.h"
#include "bridge/HostStubs.h"
#include "zorvex-gs/zorvexgs_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace swtest {
namespace {

namespace R = drawtest;
using drawtest::Packet;

std::unique_ptr<GSDevice> ReferenceDevice(GSRendererType) { return std::make_unique<devkit::ReferenceDevice>(); }

// The table open on the software renderer with `threads` workers; closed and the factories restored
// at the end.
struct OpenTable {
    const ZorvexGsApi& api = *zorvexgs_get_api(ZORVEXGS_API_VERSION);
    bool opened = false;
    explicit OpenTable(int threads) {
        zorvexgs::SetRenderWindow(WindowInfo());
        GSSetFactoriesForTesting(ReferenceDevice, nullptr);
        GSOptions options;
        options.Renderer = GSRendererType::SW;
        options.SwRasterThreads = static_cast<u8>(threads);
        opened = zorvexgs::bridge::OpenRendererForTesting(options, GSRendererType::SW);
    }
    ~OpenTable() {
        api.Close();
        GSSetFactoriesForTesting(nullptr, nullptr);
    }
};

u64 Rgba(u32 c) { return u64{c} | (u64{R::FloatBits(1.0f)} << 32); }
u64 Xyz(u32 x, u32 y) { return u64{x * 16} | (u64{y * 16} << 16); }


std::atomic<bool> s_release{false};
void HoldUntilReleased(int) {
    while (!s_release.load())
        std::this_thread::yield();
}

TEST(SwTable, OpensOnlyOnceAndClosesThroughTheTable) {
    OpenTable t(2);
    ASSERT_TRUE(t.opened);
    EXPECT_EQ(GSGetCurrentRenderer(), GSRendererType::SW);
    GSOptions options;
    EXPECT_FALSE(zorvexgs::bridge::OpenRendererForTesting(options, GSRendererType::SW));
    t.api.Close();
    std::vector<u8> out(16);
    EXPECT_EQ(t.api.SaveVram(out.data(), 16), 0u);
    EXPECT_EQ(g_gs_renderer, nullptr);
}

// SaveVram hands out local memory only once the workers have drawn every queued draw. The workers are
// held back while it is called and let go a little later from another thread: a SaveVram that does
// not wait copies the memory before the sprite lands. The check itself does not depend on timing.
TEST(SwTable, SaveVramWaitsForTheWorkersQueuedDraws) {
    OpenTable t(2);
    ASSERT_TRUE(t.opened);
    std::vector<u8> zeros(GSLocalMemory::m_vmsize, 0);
    t.api.LoadVram(zeros.data(), static_cast<u32>(zeros.size()));
    s_release = false;
    isa_native::GSRasterizerList::SetBeforeDrawForTesting(HoldUntilReleased);
    const Packet p = R::FlatSprite(0x80336699, 640, 448);
    t.api.Gif(p.bytes.data(), p.Qwords());
    std::thread release([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        s_release = true;
    });
    std::vector<u8> out(GSLocalMemory::m_vmsize);
    const u32 n = t.api.SaveVram(out.data(), static_cast<u32>(out.size()));
    release.join();
    isa_native::GSRasterizerList::SetBeforeDrawForTesting(nullptr);
    ASSERT_EQ(n, GSLocalMemory::m_vmsize);
    // The first and the last pixel of the frame (PSMCT32 block order keeps pixel 0 at byte 0).
    u32 first = 0;
    std::memcpy(&first, out.data(), 4);
    EXPECT_EQ(first, 0x80336699u);
    GSLocalMemory& mem = g_gs_renderer->m_local_mem;
    EXPECT_EQ(mem.ReadPixel32(639, 447, 0, 10), 0x80336699u);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), mem.vm8));
}

// Draws that share no page with any other queued work never make the producer wait for the workers:
// many sprites and triangles into one frame with its depth buffer, no textures, no transfers.
TEST(SwTable, DrawsWithoutPageConflictsNeverWaitBetweenVsyncs) {
    OpenTable t(2);
    ASSERT_TRUE(t.opened);
    Packet setup;
    setup.AD({{R::FRAME_1, u64{10} << 16},
              {R::ZBUF_1, 0x100},
              {R::TEST_1, (u64{1} << 16) | (u64{2} << 17)},
              {R::XYOFFSET_1, 0},
              {R::SCISSOR_1, R::Scissor(0, 639, 0, 447)}});
    t.api.Gif(setup.bytes.data(), setup.Qwords());
    const double before = g_perfmon.GetCounter(GSPerfMon::SyncPoint);
    for (u32 i = 0; i < 200; i++) {
        Packet p;
        const u32 x = (i * 37) % 560, y = (i * 53) % 380;
        if (i % 2) {
            p.AD({{R::PRIM, 6},
                  {R::RGBAQ, Rgba(0x80000000u | i * 0x010203u)},
                  {R::XYZ2, Xyz(x, y) | (u64{i} << 32)},
                  {R::XYZ2, Xyz(x + 80, y + 60) | (u64{i} << 32)}});
        } else {
            p.AD({{R::PRIM, 3 | (1u << 3)},
                  {R::RGBAQ, Rgba(0x80FF0000u | i)},
                  {R::XYZ2, Xyz(x, y) | (u64{i} << 32)},
                  {R::RGBAQ, Rgba(0x8000FF00u | i)},
                  {R::XYZ2, Xyz(x + 70, y + 10) | (u64{i} << 32)},
                  {R::RGBAQ, Rgba(0x800000FFu | i)},
                  {R::XYZ2, Xyz(x + 20, y + 60) | (u64{i} << 32)}});
        }
        t.api.Gif(p.bytes.data(), p.Qwords());
    }
    EXPECT_EQ(g_perfmon.GetCounter(GSPerfMon::SyncPoint) - before, 0.0);
    std::vector<u8> out(GSLocalMemory::m_vmsize);
    ASSERT_EQ(t.api.SaveVram(out.data(), static_cast<u32>(out.size())), GSLocalMemory::m_vmsize);
    // Every draw landed: the last sprite's colour at its centre.
    EXPECT_EQ(g_gs_renderer->m_local_mem.ReadPixel32((199 * 37) % 560 + 40, (199 * 53) % 380 + 30, 0, 10),
              0x80000000u | 199 * 0x010203u);
}

}  // namespace
}  // namespace swtest
