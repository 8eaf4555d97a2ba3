// The swap chain on a real X window: the format lavapipe's surface leads to, what the X server
// shows after a present, the window's resize, a present that reports out-of-date, a surface lost
// once, and a vsync change the driver refuses.
#include "present_kit.h"
#include "../testkit/private_display.h"

#include "../zorvexgs_vk_draw/draw_kit.h"

#include <imgui.h>

#include "bridge/ImGuiManager.h"
#include "common/Timer.h"

namespace {

using vkpresent::Pattern;
using vkpresent::Picture;
using vkpresent::PresentPicture;
using vkpresent::ScaledUp;
using vkpresent::WindowDevice;
using vktest::LogCapture;

TEST(VkPresent, LavapipeSurfaceLeadsWithSrgbSoTheSwapChainIsUnormBgra) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_TRUE(dev->HasSurface());
    VKSwapChain* sc = dev->GetSwapChain();
    u32 count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->GetPhysicalDevice(), sc->GetSurface(), &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(dev->GetPhysicalDevice(), sc->GetSurface(), &count, formats.data());
    ASSERT_FALSE(formats.empty());
    EXPECT_EQ(formats[0].format, VK_FORMAT_B8G8R8A8_SRGB) << "the case this row guards";
    EXPECT_EQ(sc->GetTextureFormat(), VK_FORMAT_B8G8R8A8_UNORM);
    EXPECT_EQ(sc->GetPresentMode(), VK_PRESENT_MODE_IMMEDIATE_KHR);
    EXPECT_EQ(dev->GetWindowInfo().surface_width, 64u);
    EXPECT_EQ(dev->GetWindowInfo().surface_height, 48u);
}

TEST(VkPresent, ThePresentedPictureIsWhatTheXServerShows) {
    struct Row {
        const char* name;
        int tex_w, tex_h, factor;
    };
    // The same size, and the present shader stretching a smaller picture over the window.
    const Row rows[] = {{"one to one", 64, 48, 1}, {"stretched twice", 32, 24, 2}};
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const std::vector<u32> pattern = Pattern(r.tex_w, r.tex_h, static_cast<u32>(r.factor));
        std::unique_ptr<GSTexture> tex = Picture(r.tex_w, r.tex_h, pattern);
        ASSERT_TRUE(tex);
        ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
        const std::vector<u32> want = ScaledUp(pattern, r.tex_w, r.tex_h, r.factor);
        EXPECT_EQ(win.PixelsOnce(want, 64, 48), want);
        dev->Recycle(tex.release());
    }
}

TEST(VkPresent, WithoutAPictureTheFrameIsBlack) {
    VKPRESENT_WINDOW(win, 32, 32);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_EQ(dev->BeginPresent(false), PresentResult::OK);
    dev->EndPresent();
    const std::vector<u32> black(32 * 32, 0xFF000000u);
    EXPECT_EQ(win.PixelsOnce(black, 32, 32), black);
    EXPECT_EQ(dev->BeginPresent(true), PresentResult::FrameSkipped) << "a skip asked by the caller";
}

TEST(VkPresent, ResizingTheWindowRebuildsTheSwapChainAtTheNewSize) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> pattern = Pattern(32, 24);
    std::unique_ptr<GSTexture> tex = Picture(32, 24, pattern);
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);

    {
        vkpresent::vkCreateSwapchainKHRScript creations;
        dev->ResizeWindow(64, 48, 2.0f);
        EXPECT_EQ(creations.calls, 0u) << "the same size only changes the scale";
        EXPECT_EQ(dev->GetWindowInfo().surface_scale, 2.0f);
    }

    win.Resize(96, 72);
    vkpresent::vkCreateSwapchainKHRScript creations;
    dev->ResizeWindow(96, 72, 1.0f);
    EXPECT_EQ(creations.calls, 1u);
    EXPECT_EQ(dev->GetSwapChain()->GetWidth(), 96u);
    EXPECT_EQ(dev->GetWindowInfo().surface_width, 96u);
    EXPECT_EQ(dev->GetWindowInfo().surface_height, 72u);
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    const std::vector<u32> want = ScaledUp(pattern, 32, 24, 3);
    EXPECT_EQ(win.PixelsOnce(want, 96, 72), want);
    dev->Recycle(tex.release());
}

TEST(VkPresent, OutOfDatePresentRebuildsBeforeTheNextFrameWhichIsStillShown) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> first = Pattern(64, 48, 1), second = Pattern(64, 48, 2);
    std::unique_ptr<GSTexture> a = Picture(64, 48, first), b = Picture(64, 48, second);
    {
        // The picture reaches the window, but the driver says the swap chain no longer fits it.
        vkpresent::vkQueuePresentKHRScript present({{VK_ERROR_OUT_OF_DATE_KHR, true}});
        ASSERT_EQ(PresentPicture(a.get()), PresentResult::OK);
    }
    EXPECT_TRUE(dev->IsSwapChainOutOfDate());
    EXPECT_FALSE(dev->GetSwapChain()->HasHeldAcquireResult()) << "no image is acquired after a failed present";

    vkpresent::vkCreateSwapchainKHRScript creations;
    ASSERT_EQ(PresentPicture(b.get()), PresentResult::OK);
    EXPECT_EQ(creations.calls, 1u) << "rebuilt once, before acquiring";
    EXPECT_FALSE(dev->IsSwapChainOutOfDate());
    EXPECT_EQ(win.PixelsOnce(second, 64, 48), second);
    dev->Recycle(a.release());
    dev->Recycle(b.release());
}

// The X window grows before the program has told the library (its stored window still says 64 x 48):
// the present reports the swap chain out of date, the next frame rebuilds it at the window's size,
// and the interface is laid out for that size, not for the stale one.
TEST(VkPresent, RebuildAtTheSurfacesSizeSizesTheInterfaceToo) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_TRUE(ImGuiManager::Initialize());
    std::unique_ptr<GSTexture> tex = Picture(32, 24, Pattern(32, 24, 3));
    win.Resize(96, 72);
    {
        vkpresent::vkQueuePresentKHRScript present({{VK_ERROR_OUT_OF_DATE_KHR, true}});
        ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    }
    ImGuiManager::NewFrame();
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    EXPECT_EQ(dev->GetWindowInfo().surface_width, 96u);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.x, 96.0f);
    EXPECT_EQ(ImGui::GetIO().DisplaySize.y, 72.0f);
    dev->Recycle(tex.release());
    dev->DestroyImGuiTextures();
    ImGuiManager::Shutdown(true);
}

TEST(VkPresent, SurfaceLostOnceIsRecreatedAndTheFrameShown) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> pattern = Pattern(64, 48, 3);
    std::unique_ptr<GSTexture> tex = Picture(64, 48, pattern);
    {
        // The image acquired right after this present is the one reported lost.
        vkpresent::vkAcquireNextImageKHRScript acquire({{VK_ERROR_SURFACE_LOST_KHR, false}});
        ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
        EXPECT_EQ(acquire.calls, 1u);
    }
    LogCapture log;
    vkpresent::vkCreateXlibSurfaceKHRScript surfaces;
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);

    EXPECT_TRUE(log.Has("VK: Surface lost, attempting to recreate")) << log.All();
    EXPECT_EQ(surfaces.calls, 1u);
    EXPECT_TRUE(dev->HasSurface());
    EXPECT_EQ(win.PixelsOnce(pattern, 64, 48), pattern);
    dev->Recycle(tex.release());
}

namespace {
// Stands in for the clock every Timer reads while it lives; the test moves it.
struct TestClock {
    static inline Common::Timer::Value now = 0;
    TestClock() {
        now = 1'000'000'000;
        Common::Timer::SetClockForTests([]() -> Common::Timer::Value { return now; });
    }
    ~TestClock() { Common::Timer::SetClockForTests(nullptr); }
};
}  // namespace

// A surface that cannot be made again stays gone for a while: every frame still runs its work and
// skips, the first attempt comes at once, the pauses between later ones double up to a second, and
// only the first failure is logged; the first good attempt shows the picture (before, every frame
// tried with a GPU idle wait and logged each failure, about 120 lines a second).
TEST(VkPresent, SurfaceThatCannotBeRecreatedIsTriedLessOftenAndQuietly) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> pattern = Pattern(64, 48, 5);
    std::unique_ptr<GSTexture> tex = Picture(64, 48, pattern);
    {
        vkpresent::vkAcquireNextImageKHRScript acquire({{VK_ERROR_SURFACE_LOST_KHR, false}});
        ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    }
    TestClock clock;
    constexpr Common::Timer::Value kFrame = 8'000'000;  // 125 frames a second
    constexpr Common::Timer::Value kSecond = 1'000'000'000;
    LogCapture log;
    std::vector<Common::Timer::Value> tries;
    size_t lines_after_first = 0;
    {
        vkpresent::vkCreateXlibSurfaceKHRScript surfaces(
            std::deque<vkpresent::vkCreateXlibSurfaceKHRScript::Answer>(200, {VK_ERROR_INITIALIZATION_FAILED, false}));
        vkpresent::vkQueueSubmitScript submits;
        for (u32 frame = 0; frame < 6 * 125; frame++) {
            const u32 before = surfaces.calls;
            ASSERT_EQ(dev->BeginPresent(false), PresentResult::FrameSkipped) << frame;
            EXPECT_EQ(submits.calls, frame + 1);
            if (surfaces.calls != before) tries.push_back(TestClock::now);
            if (frame < 2) {
                // A resize and a vsync change while the surface is missing touch no surface.
                dev->ResizeWindow(80, 60, 1.0f);
                dev->SetVSyncMode(GSVSyncMode::FIFO, false);
            }
            if (frame == 1) lines_after_first = log.Lines().size();
            TestClock::now += kFrame;
        }
    }
    EXPECT_EQ(log.Count("VK: Surface lost, attempting to recreate"), 1u) << log.All();
    EXPECT_EQ(log.Count("VK: Failed to recreate surface after loss"), 1u) << log.All();
    EXPECT_EQ(log.Lines().size(), lines_after_first) << "later attempts logged:\n" << log.All();
    EXPECT_FALSE(dev->IsDeviceLost());

    ASSERT_GE(tries.size(), 4u);
    EXPECT_EQ(tries[0], 1'000'000'000u);
    EXPECT_LE(tries[1] - tries[0], 4 * kFrame);
    for (size_t i = 2; i < tries.size(); i++) {
        SCOPED_TRACE(i);
        const Common::Timer::Value gap = tries[i] - tries[i - 1], previous = tries[i - 1] - tries[i - 2];
        EXPECT_GE(gap, std::min(2 * previous, kSecond) - kFrame);
        EXPECT_LE(gap, std::min(2 * previous, kSecond) + kFrame);
    }
    EXPECT_GE(tries.back() - tries[tries.size() - 2], kSecond);
    EXPECT_LE(tries.size(), 14u);

    // The window is back: the next due attempt makes the surface and the picture shows.
    TestClock::now += kSecond;
    vkpresent::vkCreateXlibSurfaceKHRScript surfaces;
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    EXPECT_EQ(surfaces.calls, 1u);
    EXPECT_TRUE(dev->HasSurface());
    EXPECT_EQ(win.PixelsOnce(pattern, 64, 48), pattern);
    dev->Recycle(tex.release());
}

TEST(VkPresent, RefusedVsyncChangeFallsBackToFifoOrRunsWithoutSwapChain) {
    struct Row {
        const char* name;
        std::deque<vkpresent::vkCreateSwapchainKHRScript::Answer> creations;
        bool presents;
    };
    const Row rows[] = {
        {"mailbox refused, fifo made", {{VK_ERROR_INITIALIZATION_FAILED, false}}, true},
        {"both refused", {{VK_ERROR_INITIALIZATION_FAILED, false}, {VK_ERROR_INITIALIZATION_FAILED, false}}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        VKPRESENT_WINDOW(win, 64, 48);
        WindowDevice dev(win);
        ASSERT_TRUE(dev.Created());
        const std::vector<u32> pattern = Pattern(64, 48, 5);
        std::unique_ptr<GSTexture> tex = Picture(64, 48, pattern);
        LogCapture log;
        {
            vkpresent::vkCreateSwapchainKHRScript creations(r.creations);
            dev->SetVSyncMode(GSVSyncMode::Mailbox, false);
            EXPECT_EQ(creations.calls, 2u) << "the asked mode, then FIFO";
        }
        EXPECT_TRUE(log.Has("VK: Failed to update swap chain present mode")) << log.All();
        EXPECT_EQ(dev->GetVSyncMode(), GSVSyncMode::FIFO);
        EXPECT_EQ(dev->HasSurface(), r.presents);
        if (r.presents) {
            EXPECT_EQ(dev->GetSwapChain()->GetPresentMode(), VK_PRESENT_MODE_FIFO_KHR);
            ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
            EXPECT_EQ(win.PixelsOnce(pattern, 64, 48), pattern);
        } else {
            EXPECT_EQ(dev->BeginPresent(false), PresentResult::FrameSkipped);
        }
        dev->Recycle(tex.release());
    }
}

TEST(VkPresent, VsyncChangeRebuildsInTheNewModeAndAnUnchangedModeDoesNothing) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    vkpresent::vkCreateSwapchainKHRScript creations;
    dev->SetVSyncMode(GSVSyncMode::Disabled, true);
    EXPECT_EQ(creations.calls, 0u);
    EXPECT_TRUE(dev->IsPresentThrottleAllowed());
    dev->SetVSyncMode(GSVSyncMode::Mailbox, false);
    EXPECT_EQ(creations.calls, 1u);
    EXPECT_EQ(dev->GetSwapChain()->GetPresentMode(), VK_PRESENT_MODE_MAILBOX_KHR);
    EXPECT_GE(dev->GetSwapChain()->GetImageCount(), 3u) << "mailbox keeps a third image";
    std::unique_ptr<GSTexture> tex = Picture(64, 48, Pattern(64, 48, 6));
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    dev->Recycle(tex.release());
}

VKDRAW_COUNTER(vkDestroySurfaceKHR, void, (VkInstance i, VkSurfaceKHR s, const VkAllocationCallbacks* a), (i, s, a));

TEST(VkPresent, NewWindowGetsItsOwnSurfaceAndAFailedSwapChainLeavesNone) {
    VKPRESENT_WINDOW(first, 64, 48);
    vkpresent::TestWindow second(32, 24);
    WindowDevice dev(first);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> pattern = Pattern(32, 24, 4);
    std::unique_ptr<GSTexture> tex = Picture(32, 24, pattern);

    // The program hands over another window: the old surface goes, the new one presents.
    zorvexgs::SetRenderWindow(second.Info());
    {
        vkDestroySurfaceKHRCounter destroyed;
        ASSERT_TRUE(dev->UpdateWindow());
        EXPECT_EQ(destroyed.calls, 1u) << "the first window's surface";
    }
    EXPECT_EQ(dev->GetWindowInfo().surface_width, 32u);
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    EXPECT_EQ(second.PixelsOnce(pattern, 32, 24), pattern);

    // A swap chain the driver refuses: the new surface is destroyed once, and frames are skipped.
    zorvexgs::SetRenderWindow(first.Info());
    {
        vkpresent::vkCreateSwapchainKHRScript creations({{VK_ERROR_INITIALIZATION_FAILED, false}});
        vkDestroySurfaceKHRCounter destroyed;
        EXPECT_FALSE(dev->UpdateWindow());
        EXPECT_EQ(destroyed.calls, 2u) << "the second window's surface, then the refused one's, each once";
    }
    EXPECT_FALSE(dev->HasSurface());
    EXPECT_EQ(dev->BeginPresent(false), PresentResult::FrameSkipped);
    dev->Recycle(tex.release());
}

// A swap chain made later in another format than the first one (here a new window on a 30-bit
// display, A2R10G10B10, after the BGRA8 of the shared display) gets present and interface pipelines
// made for its format: the validation layer reports a pipeline whose render pass does not fit the
// pass it is drawn in.
TEST(VkPresent, SwapChainOfAnotherFormatGetsPipelinesOfItsFormat) {
    VKPRESENT_WINDOW(win, 64, 48);
    private_display::PrivateDisplay deep("640x480x30");
    if (deep.name().empty()) GTEST_SKIP() << "no Xvfb for a 30-bit display";
    vkpresent::TestWindow second(64, 48, deep.name().c_str());
    ASSERT_TRUE(second.Open());
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_EQ(dev->GetPresentFormat(), VK_FORMAT_B8G8R8A8_UNORM);
    zorvexgs::SetRenderWindow(second.Info());
    ASSERT_TRUE(dev->UpdateWindow());
    ASSERT_EQ(dev->GetPresentFormat(), VK_FORMAT_A2R10G10B10_UNORM_PACK32);
    ASSERT_TRUE(ImGuiManager::Initialize());
    std::unique_ptr<GSTexture> tex = Picture(64, 48, Pattern(64, 48, 5));
    ImGui::GetForegroundDrawList()->AddRectFilled(ImVec2(8, 4), ImVec2(24, 20), IM_COL32(255, 0, 0, 255));
    // The picture and the interface over it; lavapipe's software presentation shows nothing readable
    // on a 30-bit window, so the validation layer is the judge here.
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    EXPECT_EQ(dev.ValidationErrors(), 0u);
    dev->Recycle(tex.release());
    dev->DestroyImGuiTextures();
    ImGuiManager::Shutdown(true);
}

// A device opened without a window has no window-system entry points: a window handed over later is
// refused with a message instead of calling a function that was never loaded.
TEST(VkPresent, WindowForADeviceOpenedWithoutOneIsRefused) {
    VKPRESENT_WINDOW(win, 64, 48);
    vktest::LogCapture log;
    WindowDevice dev{WindowInfo()};
    ASSERT_TRUE(dev.Created());
    zorvexgs::SetRenderWindow(win.Info());
    EXPECT_FALSE(dev->UpdateWindow());
    EXPECT_FALSE(dev->HasSurface());
    EXPECT_TRUE(log.Has("VK: Failed to create new surface for swap chain")) << log.All();
    EXPECT_EQ(dev->BeginPresent(false), PresentResult::FrameSkipped);
}

// A picture presented that is not the prepared output (a clear still pending, or a target just drawn
// into) needs a clear or a layout change, neither of which may be recorded inside the present pass.
TEST(VkPresent, SourceThatIsNotReadyForSamplingIsPreparedOutsideThePresentPass) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> pattern = Pattern(64, 48, 6);
    std::unique_ptr<GSTexture> source = Picture(64, 48, pattern);
    const struct {
        const char* name;
        bool cleared;
    } cases[] = {{"clear pending", true}, {"just drawn into", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GSTexture> tex(
            dev->CreateSurface(TextureUsage::RenderTarget, 64, 48, 1, GSTexture::Format::Color));
        std::vector<u32> want = pattern;
        if (c.cleared) {
            dev->ClearRenderTarget(tex.get(), 0xFF3060C0u);
            want.assign(want.size(), 0xFF3060C0u);
        } else {
            dev->StretchRect(source.get(), GSVector4(0, 0, 1, 1), tex.get(), GSVector4(0, 0, 64, 48),
                             ShaderConvertSelector(ShaderConvert::COPY, 0xF), Filter::Nearest);
        }
        ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
        EXPECT_EQ(win.PixelsOnce(want, 64, 48), want);
        EXPECT_EQ(dev.ValidationErrors(), 0u);
        dev->Recycle(tex.release());
    }
    dev->Recycle(source.release());
}

TEST(VkPresent, RingFlushInTheMiddleOfAPresentKeepsWhatWasDrawn) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    const std::vector<u32> pattern = Pattern(64, 48, 8);
    std::unique_ptr<GSTexture> tex = Picture(64, 48, pattern);
    ASSERT_EQ(dev->BeginPresent(false), PresentResult::OK);
    dev->PresentRect(tex.get(), GSVector4(0, 0, 0.5f, 1), nullptr, GSVector4(0, 0, 32, 48), PresentShader::COPY, 0,
                     Filter::Nearest);
    // What a full vertex, index or uniform ring does during the frame.
    dev->ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to vertex buffer");
    EXPECT_TRUE(dev->IsPresenting());
    dev->PresentRect(tex.get(), GSVector4(0.5f, 0, 1, 1), nullptr, GSVector4(32, 0, 64, 48), PresentShader::COPY, 0,
                     Filter::Nearest);
    dev->EndPresent();
    EXPECT_EQ(win.PixelsOnce(pattern, 64, 48), pattern);
    dev->Recycle(tex.release());
}

TEST(VkPresent, InterfaceIsDrawnOverThePicture) {
    VKPRESENT_WINDOW(win, 64, 48);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_TRUE(ImGuiManager::Initialize());
    const std::vector<u32> pattern = Pattern(64, 48, 7);
    std::unique_ptr<GSTexture> tex = Picture(64, 48, pattern);
    // An opaque rectangle and one clipped away entirely.
    ImDrawList* dl = ImGui::GetForegroundDrawList();
    dl->AddRectFilled(ImVec2(8, 4), ImVec2(24, 20), IM_COL32(255, 0, 0, 255));
    dl->PushClipRect(ImVec2(40, 10), ImVec2(40, 30));
    dl->AddRectFilled(ImVec2(36, 8), ImVec2(60, 40), IM_COL32(0, 255, 0, 255));
    dl->PopClipRect();
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    std::vector<u32> want = pattern;
    for (int y = 4; y < 20; y++)
        for (int x = 8; x < 24; x++) want[size_t(y) * 64 + size_t(x)] = 0xFF0000FFu;
    const std::vector<u32> got = win.PixelsOnce(want, 64, 48);
    for (size_t i = 0; i < got.size() && i < want.size(); i++)
        if (got[i] != want[i]) {
            ADD_FAILURE() << "first difference at (" << i % 64 << ", " << i / 64 << "): " << std::hex << got[i]
                          << " instead of " << want[i];
            break;
        }
    dev->Recycle(tex.release());
    // The font texture belongs to this device: it goes before the device does.
    dev->DestroyImGuiTextures();
    ImGuiManager::Shutdown(true);
}

}  // namespace

// Once frames are presented (the blank frame of a new swap chain counts), every execution that waits
// for the GPU measures the clock offset again first: the GPU's clock drifts against the CPU's over a
// session. A flush that does not wait does not. (A device that never presents never recalibrates:
// VkCalibration.WithoutTheDeviceDomainNothingIsCalibrated.)
TEST(VkPresent, PresentedFramesMakeWaitsRecalibrate) {
    VKPRESENT_WINDOW(win, 32, 24);
    WindowDevice dev(win);
    ASSERT_TRUE(dev.Created());
    ASSERT_TRUE(dev->IsSpinCapable());
    ASSERT_TRUE(dev->HasCalibratedTimestamps());
    std::unique_ptr<GSTexture> tex = Picture(32, 24, Pattern(32, 24));
    ASSERT_EQ(PresentPicture(tex.get()), PresentResult::OK);
    vktest::CalibrationScript script;
    const struct {
        bool wait;
        u32 calls;
    } steps[] = {{true, 1}, {false, 1}, {true, 2}};
    for (const auto& s : steps) {
        GSDeviceVKTestAccess::Execute(dev.get(), s.wait);
        EXPECT_EQ(script.calls, s.calls) << (s.wait ? "waiting" : "not waiting");
    }
    dev->Recycle(tex.release());
}
