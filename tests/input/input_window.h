// A window for the input tests: keys go in through the host's event queue (host::test::injectKey) and
// virtual joysticks through SDL's, exactly as a keyboard and a gamepad would, one poll at a time.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <vector>

#include "host/host.h"
#include "host/host_test_hooks.h"
#include "input/pad_window.h"

namespace input_test {

// USB HID usages of the keys the tests press.
enum Usage : int {
    kA = 4, kC = 6, kD = 7, kE = 8, kI = 12, kK = 14, kS = 22, kW = 26, kX = 27,
    kEnter = 40, kEsc = 41, kSpace = 44, kF2 = 59,
    kRight = 79, kLeft = 80, kDown = 81, kUp = 82,
};

inline bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display != nullptr && *display != '\0';
}

// Polls once, then lets the window tick pick the gamepad and the mouse buttons, as a host frame does.
inline void frame() {
    host::PollInputEvents();
    kivoPadWindowTick();
}

inline void keys(const std::vector<int>& usages, bool down) {
    for (int usage : usages) ASSERT_TRUE(host::test::injectKey(usage, down));
    host::PollInputEvents();
}

class InputWindow : public testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!haveDisplay()) return;
        host::InitWindow(640, 448, "input test");
        for (int i = 0; i < 3; ++i) host::PollInputEvents();
    }
    static void TearDownTestSuite() {
        if (host::IsWindowReady()) host::CloseWindow();
    }
    void SetUp() override {
        if (!haveDisplay() || !host::IsWindowReady()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
    }
    void TearDown() override {
        for (int pad : pads) host::test::detachVirtualGamepad(pad);
        pads.clear();
        for (int i = 0; i < 2; ++i) frame();
    }
    // A mapped virtual gamepad, chosen by the next frame.
    int attachPad(bool mapped = true, uint16_t vendor = 0x1234, uint16_t product = 0x5678, const char* name = "Test Pad") {
        const int pad = host::test::attachVirtualGamepad(mapped, vendor, product, name);
        EXPECT_GE(pad, 0);
        pads.push_back(pad);
        frame();
        frame();
        return pad;
    }
    std::vector<int> pads;
};

}  // namespace input_test
