// The child window the library draws into, against a plain X11 window standing for the game's. Runs in
// a child process: the window, once made, stays for the whole process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <iostream>

#include "gs/gs_backends.h"
#include "gs/gs_zorvex_backend.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/testkit/child_process.h"
#include "tests/zorvex/zorvex_kit.h"

namespace {

TEST(ZorvexWindowChild, Attach) {
    if (!std::getenv("KIVO_ZORVEX_WINDOW_CHILD")) GTEST_SKIP() << "run by ZorvexWindow.ChildFollowsTheGameWindow";
    Display* display = XOpenDisplay(nullptr);
    if (!display) GTEST_SKIP() << "no display";
    const Window game = XCreateSimpleWindow(display, DefaultRootWindow(display), 0, 0, 320, 200, 0, 0, 0);
    XMapWindow(display, game);
    XSync(display, False);

    kivo::zorvexgs::attachWindow(game);  // before any library is bound: nothing
    EXPECT_EQ(kivo::zorvexgs::attachedWindow(), 0u);
    GSRegisters registers;
    ASSERT_NE(CreateZorvexGSBackend(registers), nullptr);
    kivo::zorvexgs::attachWindow(game);
    const uint64_t child = kivo::zorvexgs::attachedWindow();
    ASSERT_NE(child, 0u);
    kivo::zorvexgs::attachWindow(game);  // a second call keeps the first child
    EXPECT_EQ(kivo::zorvexgs::attachedWindow(), child);

    Window root, parent, *children = nullptr;
    unsigned count = 0;
    ASSERT_NE(XQueryTree(display, game, &root, &parent, &children, &count), 0);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(children[0], child);
    XFree(children);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, static_cast<Window>(child), &attributes);
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 200);
    int rectangles = -1, ordering = 0;
    XRectangle* input = XShapeGetRectangles(display, static_cast<Window>(child), ShapeInput, &rectangles, &ordering);
    EXPECT_EQ(rectangles, 0);  // clicks fall through to the game window
    if (input) XFree(input);

    XResizeWindow(display, game, 400, 300);
    XSync(display, False);
    kivo::zorvexgs::hostTick();
    // The bridge flushes its own connection; the server may take its request after our next one.
    for (int i = 0; i < 100; ++i) {
        XGetWindowAttributes(display, static_cast<Window>(child), &attributes);
        if (attributes.width == 400) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(attributes.width, 400);
    EXPECT_EQ(attributes.height, 300);
    EXPECT_EQ(kivo::zorvexgs::detail::g_width.load(), 400u);

    // The game window going away makes the bridge's own X calls fail; that must not end the process.
    XDestroyWindow(display, game);
    XSync(display, False);
    kivo::zorvexgs::hostTick();
    kivo::zorvexgs::setFullscreen(true);
    kivo::zorvexgs::hostTick();
    std::cerr << "survived" << std::endl;
    XCloseDisplay(display);
}

TEST(ZorvexWindow, ChildFollowsTheGameWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run -a)";
    const auto child = child_process::runThisTestBinary(
        "ZorvexWindowChild.Attach",
        {"KIVO_ZORVEX_WINDOW_CHILD=1", "KIVO_ZORVEXGS_LIB=" + zorvex_kit::fakeLibrary().string()});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("survived"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("[window] _NET_WM_STATE_FULLSCREEN on\n"), std::string::npos) << child.output;
}

}  // namespace
