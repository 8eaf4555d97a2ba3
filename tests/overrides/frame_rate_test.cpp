// The 60 FPS logic switch follows the game camera: scripted host frames with and without camera
// calls, with the user's 60 FPS choice on and off.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "menu/kivo_switch.h"
#include "overrides/varnok2_frame_rate.h"

namespace {

constexpr const char* kBack = "[fps] game camera back: 60 FPS\n";
constexpr const char* kCut = "[fps] cutscene / no game camera: logic at 30 FPS\n";

struct Frame {
    bool cameraCalled;  // the game camera ran on GameThread before this host frame's hook
    bool fps60run;      // the switch after the hook
};

TEST(FrameRateSwitch, FollowsTheGameCamera) {
    struct Case {
        const char* what;
        bool fps60;
        std::vector<Frame> frames;
        std::string stderrText;
    };
    std::vector<Frame> stops = {{true, false}};  // first frame: counter still 1000 before the reset
    // The camera runs before frame 1 and stops: frame 1 is the first after the call and frames 2 to
    // 13 stay on; the 14th host frame after the call (count 13 seen) turns the switch off.
    stops.push_back({true, true});
    for (int i = 2; i <= 13; ++i) stops.push_back({false, true});
    stops.push_back({false, false});
    stops.push_back({false, false});
    std::vector<Frame> steady = {{false, false}};
    for (int i = 0; i < 30; ++i) steady.push_back({true, true});

    std::vector<Frame> off = {{false, false}, {true, false}, {true, false}, {false, false}};
    for (int i = 0; i < 20; ++i) off.push_back({false, false});

    const Case cases[] = {
        {"camera every frame", true, steady, std::string(kCut) + kBack},
        {"camera stops", true, stops, std::string(kCut) + kBack + kCut},
        {"fps60 off", false, off, ""},
    };
    std::atomic<bool>* fps60 = kivoSwitchFlag("fps60");
    std::atomic<bool>* fps60run = kivoSwitchFlag("fps60run");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        varnok2::resetFrameRateForTest();
        fps60->store(c.fps60);
        testing::internal::CaptureStderr();
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            // Frame 0 stands for the first host frame of a process: the hook runs before any camera call.
            if (i > 0 && c.frames[i].cameraCalled) varnok2::g_framesSinceGameCamera.store(0);
            varnok2::updateFrameRate();
            EXPECT_EQ(fps60run->load(), c.frames[i].fps60run) << "frame " << i;
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderrText);
    }
}

TEST(FrameRateSwitch, TogglingFps60FollowsWithoutLines) {
    std::atomic<bool>* fps60 = kivoSwitchFlag("fps60");
    std::atomic<bool>* fps60run = kivoSwitchFlag("fps60run");
    varnok2::resetFrameRateForTest();
    fps60->store(true);
    varnok2::g_framesSinceGameCamera.store(0);
    testing::internal::CaptureStderr();
    varnok2::updateFrameRate();  // cutscene false from the start: nothing changes, nothing written
    EXPECT_TRUE(fps60run->load());
    fps60->store(false);
    varnok2::g_framesSinceGameCamera.store(0);
    varnok2::updateFrameRate();
    EXPECT_FALSE(fps60run->load());
    fps60->store(true);
    varnok2::g_framesSinceGameCamera.store(0);
    varnok2::updateFrameRate();
    EXPECT_TRUE(fps60run->load());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    fps60->store(false);
}

}  // namespace
