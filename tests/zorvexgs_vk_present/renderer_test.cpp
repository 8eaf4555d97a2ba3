// The display side of the GS renderer on the Vulkan device instead of the recording one: a vertical
// sync merges circuit 1 and the X window shows the merged picture, a queued screenshot reads the
// picture back from the GPU, and a device lost at submission is rebuilt on the same window
// and presents again.
#include "present_kit.h"

#include "../zorvexgs_vk_draw/draw_kit.h"
#include "GS/GS.h"
#include "bridge/ImGuiManager.h"
#include "tests/zorvexgs_state/renderer_kit.h"

#include <mutex>

namespace {

using vkpresent::Pattern;
using vkpresent::Picture;
using vkpresent::ScaledUp;
using vkpresent::WindowDevice;

constexpr int kW = 64, kH = 48;

// The renderer over the Vulkan device, showing `picture` as circuit 1's output, 4:3 with nearest
// presentation so that a 128 x 96 window shows it scaled exactly twice.
struct VkStage {
    rendkit::GlobalsGuard globals;
    alignas(16) GSPrivRegSet regs{};
    rendkit::ScriptedRenderer* renderer = nullptr;

    VkStage() {
        g_gs_renderer = std::make_unique<rendkit::ScriptedRenderer>();
        renderer = static_cast<rendkit::ScriptedRenderer*>(g_gs_renderer.get());
        renderer->m_priv_regs = &regs;
        regs.PMODE = 1;
        GSPCRTCRegs::ReadCircuit& c = renderer->m_read_circuits.circuits[0];
        c.enabled = true;
        c.screen_rect = GSVector4i(0, 0, kW, kH);
        c.source_rect = GSVector4i(0, 0, kW, kH);
        EmuConfig.CurrentAspectRatio = 2;
        GSConfig.AspectRatio = 2;
        GSConfig.PresentFilter = 0;
    }
    ~VkStage() { g_gs_renderer.reset(); }

    // The picture becomes circuit 1's output; the device's pool owns it from then on.
    void Show(const std::vector<u32>& picture) {
        GSTexture* t = g_gs_device->CreateRenderTarget(kW, kH, GSTexture::Format::Color, false);
        ASSERT_TRUE(t);
        t->Update(GSVector4i(0, 0, kW, kH), picture.data(), kW * 4);
        renderer->outputs[0] = t;
        g_gs_device->Recycle(t);
    }
};

std::vector<u32> CurrentOutput() {
    GSTexture* cur = g_gs_device->GetCurrent();
    if (!cur) return {};
    const std::vector<u8> bytes = vkdraw::Readback(cur, GSVector4i(0, 0, cur->GetWidth(), cur->GetHeight()));
    std::vector<u32> px(bytes.size() / 4);
    std::memcpy(px.data(), bytes.data(), px.size() * 4);
    return px;
}

TEST(VkRendererVSync, MergedCircuitIsWhatTheWindowShows) {
    VKPRESENT_WINDOW(win, 2 * kW, 2 * kH);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    VkStage st;
    const std::vector<u32> picture = Pattern(kW, kH, 9);
    st.Show(picture);
    st.renderer->VSync(0, true, false);
    EXPECT_EQ(GSRenderer::s_last_draw_rect, GSVector4(0, 0, 2 * kW, 2 * kH));
    const std::vector<u32> merged = CurrentOutput();
    EXPECT_EQ(merged, picture) << "circuit 1 alone, opaque: the merge copies it";
    const std::vector<u32> want = ScaledUp(merged, kW, kH, 2);
    EXPECT_EQ(win.PixelsOnce(want, 2 * kW, 2 * kH), want);
    ImGuiManager::Shutdown(true);
}

std::mutex g_shot_mutex;
std::vector<u32> g_shot;
u32 g_shot_w = 0, g_shot_h = 0;
bool SaveShot(const std::string&, u32 w, u32 h, const std::vector<u32>& pixels, u32) {
    std::lock_guard lock(g_shot_mutex);
    g_shot = pixels;
    g_shot_w = w;
    g_shot_h = h;
    return true;
}

TEST(VkRendererVSync, QueuedScreenshotHoldsThePresentedPicture) {
    VKPRESENT_WINDOW(win, 2 * kW, 2 * kH);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    VkStage st;
    GSSetScreenshotSaverForTesting(SaveShot);
    // The internal resolution, 4:3 like the picture: a copy of texel centres, exact even filtered.
    GSConfig.SnapshotSizeMode = 1;
    const std::vector<u32> picture = Pattern(kW, kH, 10);
    st.Show(picture);
    st.renderer->QueueSnapshot("vk_shot.png", 0);
    testing::internal::CaptureStderr();
    st.renderer->VSync(0, true, false);
    GSJoinSnapshotThreads();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(st.renderer->m_snapshot_base.empty()) << "the queued snapshot is consumed";
    std::lock_guard lock(g_shot_mutex);
    EXPECT_EQ(g_shot_w, u32{kW});
    EXPECT_EQ(g_shot_h, u32{kH});
    EXPECT_EQ(g_shot, picture);
    // The frame itself was presented as usual.
    const std::vector<u32> want = ScaledUp(picture, kW, kH, 2);
    EXPECT_EQ(win.PixelsOnce(want, 2 * kW, 2 * kH), want);
    ImGuiManager::Shutdown(true);
}

TEST(VkRendererVSync, DeviceLostAtSubmissionIsRebuiltOnTheSameWindowAndPresentsAgain) {
    VKPRESENT_WINDOW(win, 2 * kW, 2 * kH);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_TRUE(ImGuiManager::Initialize());
    VkStage st;
    st.Show(Pattern(kW, kH, 11));
    {
        vkpresent::vkQueueSubmitScript submit({{VK_ERROR_DEVICE_LOST, false}});
        st.renderer->VSync(0, true, false);
    }
    EXPECT_TRUE(GSDeviceVK::GetInstance()->IsDeviceLost());

    testing::internal::CaptureStderr();
    st.renderer->VSync(0, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[zorvex-gs] Host GPU device encountered an error and was recovered."), std::string::npos)
        << err;
    ASSERT_TRUE(g_gs_device);
    ASSERT_EQ(g_gs_renderer.get(), st.renderer) << "the renderer is kept";
    EXPECT_TRUE(g_gs_device->HasSurface());
    EXPECT_FALSE(GSDeviceVK::GetInstance()->IsDeviceLost());

    // The old device's textures went with it: the next frame's output is made on the new one.
    const std::vector<u32> picture = Pattern(kW, kH, 12);
    st.Show(picture);
    st.renderer->VSync(0, true, false);
    const std::vector<u32> want = ScaledUp(picture, kW, kH, 2);
    EXPECT_EQ(win.PixelsOnce(want, 2 * kW, 2 * kH), want);
    ImGuiManager::Shutdown(true);
}

}  // namespace
