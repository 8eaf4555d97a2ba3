// One vertical sync as the device sees it: the order of merge and presentation, duplicate frames
// skipped, a skip the device answers, and a lost device recovered once, or closing the library
// (never the process) when it is lost again within 15 seconds or cannot be rebuilt.
#include "tests/zorvexgs_state/renderer_kit.h"
#include "tests/zorvexgs_common/vk_driver_pin.h"

#include "bridge/ImGuiManager.h"

#include <gtest/gtest.h>

namespace {

using rendkit::PresentDevice;
using rendkit::Stage;

// Reduces the device log to merge and presentation steps, so the expected sequences don't depend
// on whatever else the device records. BeginPresent is matched by its prefix because the entry
// carries an argument, as in "BeginPresent 0".
std::vector<std::string> PresentOnly(const std::vector<std::string>& log) {
    std::vector<std::string> v;
    for (const std::string& s : log)
        if (s == "Merge" || s.rfind("BeginPresent", 0) == 0 || s == "PresentRect" || s == "EndPresent")
            v.push_back(s);
    return v;
}

TEST(RendererVSync, NormalFrameMergesThenPresentsTheCentredPicture) {
    Stage<> st;
    st.renderer->outputs[0] = st.Tex(640, 448);
    st.regs.PMODE = 1;
    st.Circuit(0, GSVector4i(0, 0, 640, 448), GSVector4i(0, 0, 640, 448));
    EmuConfig.CurrentAspectRatio = 1;
    st.renderer->VSync(0, true, false);
    const std::vector<std::string> want = {"Merge", "BeginPresent 0", "PresentRect", "EndPresent"};
    EXPECT_EQ(PresentOnly(st.device->log), want);
    ASSERT_EQ(st.device->presentRects.size(), 1u);
    // The rectangle drawn and the one kept for mapping window points must be the same, or pointer
    // positions would be off from the visible picture.
    EXPECT_EQ(st.device->presentRects[0], GSRenderer::s_last_draw_rect);
    EXPECT_TRUE(st.renderer->IsIdleFrame()) << "the vsync records the draw count after its own merge";
    // Stands in for one more draw: the frame is idle only while the counter equals the value
    // recorded at the vsync.
    GSState::s_n++;
    EXPECT_FALSE(st.renderer->IsIdleFrame());
}

TEST(RendererVSync, DuplicateFramesAreSkippedAtMostThreeInARow) {
    struct Row {
        int method;
        const char* presented;  // per frame: P presented, s skipped
    };
    // After three skips the fourth frame is presented whatever the method says, and the count
    // starts again, so eight frames give "sssP" twice. Method 0 detects no duplicates and presents
    // every frame.
    const Row rows[] = {{1, "sssPsssP"}, {2, "sssPsssP"}, {0, "PPPPPPPP"}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.method);
        Stage<> st;
        GSSetInternalFPSMethodForTesting(r.method);
        std::string got;
        for (int frame = 0; frame < 8; frame++) {
            // Cleared for each frame, as an earlier frame's entries would make a skipped one look
            // presented.
            st.device->log.clear();
            // Method 1 asks whether registers were written, method 2 whether a displayed buffer was
            // drawn: neither happened.
            st.renderer->VSync(0, false, true);
            const std::vector<std::string> p = PresentOnly(st.device->log);
            // Only the exact entry "BeginPresent 0" counts as presented; a begin logged with
            // another argument is read as a skip.
            const bool presented = std::find(p.begin(), p.end(), "BeginPresent 0") != p.end();
            got += presented ? 'P' : 's';
            EXPECT_EQ(p.front(), "Merge") << "a skipped frame still merges";
        }
        EXPECT_EQ(got, r.presented);
    }
}

TEST(RendererVSync, FrameTheDeviceSkipsIsNotDrawnOrEnded) {
    Stage<> st;
    // The device's answer to BeginPresent decides the rest: after a skip there must be neither a
    // draw nor an EndPresent.
    st.device->presentScript = {PresentResult::FrameSkipped};
    st.renderer->VSync(0, true, false);
    const std::vector<std::string> want = {"Merge", "BeginPresent 0"};
    EXPECT_EQ(PresentOnly(st.device->log), want);
}

// The devices the library builds when it reopens; the next one answers `next_script`.
int g_devices_made = 0;
// Makes the factory return null, which is how the tests play a device that can't be rebuilt. Such
// an attempt isn't counted in g_devices_made.
bool g_fail_next_device = false;
std::deque<PresentResult> g_next_script;
std::unique_ptr<GSDevice> MakeDevice(GSRendererType) {
    if (g_fail_next_device)
        return nullptr;
    g_devices_made++;
    auto d = std::make_unique<PresentDevice>();
    // The script is copied, so each device built later starts with the same answers, and changing
    // g_next_script affects only devices not yet made.
    d->presentScript = g_next_script;
    return d;
}
// Stays 0 as long as a reopen keeps the existing renderer, which is what the recovery test checks.
int g_renderers_made = 0;
std::unique_ptr<GSRenderer> MakeRenderer(GSRendererType, int) {
    g_renderers_made++;
    return std::make_unique<rendkit::ScriptedRenderer>();
}

Common::Timer::Value g_now = 0;
Common::Timer::Value Clock() { return g_now; }

// A stage for losing the device: the library's reopen goes through the factories above and its
// time comes from Clock, so a test controls both what is rebuilt and how far apart two losses are.
struct LossStage : Stage<> {
    LossStage() : Stage<>(true) {
        g_devices_made = g_renderers_made = 0;
        g_fail_next_device = false;
        g_next_script.clear();
        GSSetFactoriesForTesting(MakeDevice, MakeRenderer);
        // Time stands still at 1000 seconds until a test adds to g_now, which makes the gap
        // between two losses exact.
        g_now = Common::Timer::ConvertSecondsToValue(1000.0);
        Common::Timer::SetClockForTests(Clock);
    }
    ~LossStage() {
        GSSetFactoriesForTesting(nullptr, nullptr);
        ImGuiManager::Shutdown(true);
    }
    // The device currently in use. `device` refers to the one the stage started with, so after a
    // reopen the new log has to be read through here. The cast holds because MakeDevice builds
    // nothing but PresentDevice.
    PresentDevice* Device() { return static_cast<PresentDevice*>(g_gs_device.get()); }
};

// Counts matches that don't overlap by moving past each one found. `line` must not be empty, or
// the search would never advance.
size_t CountLines(const std::string& text, const std::string& line) {
    size_t n = 0, at = 0;
    while ((at = text.find(line, at)) != std::string::npos) {
        n++;
        at += line.size();
    }
    return n;
}

// Both messages include their line end, so a count of 1 also shows that nothing was added after
// the text.
const char* const kRecovered =
    "[zorvex-gs] Host GPU device encountered an error and was recovered. This may have broken rendering.\n";
const char* const kWedged = "[zorvex-gs] Host GPU lost too many times, device is probably completely wedged.\n";

TEST(RendererVSync, DeviceLostOnceIsReopenedKeepingTheRenderer) {
    LossStage st;
    // Remembered before the loss, so that the comparison below can tell a kept renderer from a new
    // one.
    GSRenderer* const renderer = g_gs_renderer.get();
    st.device->presentScript = {PresentResult::DeviceLost};
    testing::internal::CaptureStderr();
    renderer->VSync(0, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(err, kRecovered), 1u) << err;
    EXPECT_EQ(g_devices_made, 1) << "the device is rebuilt";
    EXPECT_EQ(g_renderers_made, 0) << "the renderer is kept";
    // These two stop the test on failure, because the steps after them use the renderer and the
    // new device.
    ASSERT_EQ(g_gs_renderer.get(), renderer);
    ASSERT_TRUE(g_gs_device);
    EXPECT_TRUE(PresentOnly(st.Device()->log).empty()) << "the frame of the loss is not presented on the new device";

    // The next frame presents on the new device.
    renderer->VSync(0, true, false);
    const std::vector<std::string> want = {"Merge", "BeginPresent 0", "PresentRect", "EndPresent"};
    EXPECT_EQ(PresentOnly(st.Device()->log), want);
}

TEST(RendererVSync, DeviceLostTwiceWithinFifteenSecondsClosesTheLibraryNotTheProcess) {
    struct Row {
        double seconds_between;
        bool closed;
    };
    // The limit itself is outside the window: 14.9 seconds closes the library, while exactly 15.0
    // counts as a separate loss and is recovered.
    const Row rows[] = {{10.0, true}, {14.9, true}, {15.0, false}, {20.0, false}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.seconds_between);
        LossStage st;
        GSRenderer* const renderer = g_gs_renderer.get();
        st.device->presentScript = {PresentResult::DeviceLost};
        // The rebuilt device must fail as well. The stage's device is lost in the first vsync, its
        // replacement in the second, so the recovering rows end with two devices made.
        g_next_script = {PresentResult::DeviceLost};
        testing::internal::CaptureStderr();
        renderer->VSync(0, true, false);
        // The clock moves between the two vsyncs, so the library sees exactly this many seconds
        // between the losses.
        g_now += Common::Timer::ConvertSecondsToValue(r.seconds_between);
        renderer->VSync(0, true, false);
        const std::string err = testing::internal::GetCapturedStderr();
        if (r.closed) {
            EXPECT_EQ(CountLines(err, kWedged), 1u) << err;
            // From here on the closing rows look only at the globals: `renderer` was owned by the
            // library, which has let go of it.
            EXPECT_FALSE(g_gs_renderer);
            EXPECT_FALSE(g_gs_device);
        } else {
            EXPECT_EQ(CountLines(err, kRecovered), 2u) << err;
            EXPECT_EQ(g_gs_renderer.get(), renderer);
            EXPECT_EQ(g_devices_made, 2);
        }
    }
}

TEST(RendererVSync, DeviceThatCannotBeRebuiltClosesTheLibrary) {
    LossStage st;
    st.device->presentScript = {PresentResult::DeviceLost};
    // Has to follow the stage's construction, which resets the flag to false.
    g_fail_next_device = true;
    testing::internal::CaptureStderr();
    g_gs_renderer->VSync(0, true, false);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(CountLines(err, "[zorvex-gs] Failed to recreate GS device after loss.\n"), 1u) << err;
    // The renderer goes too, although only the device failed to come back: the library is either
    // fully open or fully closed.
    EXPECT_FALSE(g_gs_renderer);
    EXPECT_FALSE(g_gs_device);
}

TEST(RendererVSync, PresentCurrentFrameShowsTheOutputAgainWithoutMerging) {
    Stage<> st;
    st.device->SetCurrentPicture(640, 448, 0xFF0000FF);
    st.renderer->PresentCurrentFrame();
    // The same three steps as in a normal frame, with no "Merge" before them: the picture already
    // on the device is shown as it stands.
    const std::vector<std::string> want = {"BeginPresent 0", "PresentRect", "EndPresent"};
    EXPECT_EQ(PresentOnly(st.device->log), want);
}

}  // namespace
