// The child window the library draws into, against a plain X11 window standing for the game's. Runs in
// a child process: the window, once made, stays for the whole process.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/shape.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>
#include <iostream>

#include "gs/gs_backends.h"
#include "gs/gs_zorvex_backend.h"
#include "host/host.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/private_display.h"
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

    // Fullscreen is announced to the window manager at the first tick after the request, and again
    // 30 and 120 ticks later. The request goes to the root with both substructure masks, so listening
    // for notifications is enough; taking the redirect would stop every other program on this display
    // from mapping its windows.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom fullscreen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    kivo::zorvexgs::setFullscreen(true);
    std::vector<int> sentAt;
    for (int tick = 1; tick <= 130; ++tick) {
        kivo::zorvexgs::hostTick();
        for (int wait = 0; wait < 20; ++wait) {
            XSync(display, False);
            if (XPending(display)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        while (XPending(display)) {
            XEvent event;
            XNextEvent(display, &event);
            // Other programs on a shared display may announce their own windows.
            if (event.type == ClientMessage && event.xclient.message_type == state && event.xclient.window == game) {
                EXPECT_EQ(event.xclient.data.l[0], 1);
                EXPECT_EQ(static_cast<Atom>(event.xclient.data.l[1]), fullscreen);
                sentAt.push_back(tick);
            }
        }
    }
    EXPECT_EQ(sentAt, (std::vector<int>{1, 31, 121}));
    XSelectInput(display, DefaultRootWindow(display), 0);

    // The game window going away makes the bridge's own X calls fail; that must not end the process.
    XDestroyWindow(display, game);
    XSync(display, False);
    kivo::zorvexgs::hostTick();
    kivo::zorvexgs::setFullscreen(false);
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
    const std::string on = "[window] _NET_WM_STATE_FULLSCREEN on\n";
    const auto at = child.output.find(on);
    EXPECT_NE(at, std::string::npos) << child.output;
    EXPECT_EQ(child.output.find(on, at + 1), std::string::npos) << child.output;  // once per request
    EXPECT_NE(child.output.find("[window] _NET_WM_STATE_FULLSCREEN off\n"), std::string::npos) << child.output;
}

// A click on the picture goes to the game window (SDL's) even where the child window covers it and
// even when someone listens for clicks on the child, as the library's own toolkit could.
TEST(ZorvexWindowChild, Click) {
    if (!std::getenv("KIVO_ZORVEX_WINDOW_CHILD")) GTEST_SKIP() << "run by ZorvexWindow.ClickReachesTheGameWindow";
    host::InitWindow(640, 448, "zorvex click");
    ASSERT_TRUE(host::IsWindowReady());
    for (int i = 0; i < 3; ++i) host::PollInputEvents();
    GSRegisters registers;
    ASSERT_NE(CreateZorvexGSBackend(registers), nullptr);
    const auto game = static_cast<Window>(host::GetWindowHandle());
    kivo::zorvexgs::attachWindow(game);
    const auto child = static_cast<Window>(kivo::zorvexgs::attachedWindow());
    ASSERT_NE(child, 0u);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    int event = 0, error = 0, major = 0, minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event, &error, &major, &minor));
    XSelectInput(display, child, ButtonPressMask | ButtonReleaseMask);
    auto waitFor = [](bool down) {
        for (int i = 0; i < 200; ++i) {
            host::PollInputEvents();
            if (host::IsMouseButtonDown(host::MOUSE_BUTTON_LEFT) == down) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    // The display may be shared with other tests, whose windows can open over ours or take the
    // pointer away: an attempt counts only when the pointer is over our window just before the press.
    bool pressed = false, released = false;
    int attempts = 0;
    for (int attempt = 0; attempt < 10 && !pressed; ++attempt) {
        XRaiseWindow(display, game);
        int x = 0, y = 0;
        Window ignored;
        XTranslateCoordinates(display, game, DefaultRootWindow(display), 320, 224, &x, &y, &ignored);
        XTestFakeMotionEvent(display, -1, x, y, 0);
        XSync(display, False);
        // Without a window manager the focus follows the pointer; SDL drops a click that comes within
        // a few milliseconds of the window gaining focus, so the press waits a little.
        for (int i = 0; i < 20; ++i) {
            host::PollInputEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        Window root = 0, under = 0;
        int rootX, rootY, windowX, windowY;
        unsigned mask;
        XQueryPointer(display, DefaultRootWindow(display), &root, &under, &rootX, &rootY, &windowX, &windowY, &mask);
        if (under != game) continue;
        ++attempts;
        XTestFakeButtonEvent(display, 1, True, 0);
        XSync(display, False);
        pressed = waitFor(true);
        XTestFakeButtonEvent(display, 1, False, 0);
        XSync(display, False);
        released = waitFor(false);
    }
    ASSERT_GT(attempts, 0) << "the pointer never stayed over the game window";
    EXPECT_TRUE(pressed) << "the press did not reach the game window in " << attempts << " attempts";
    EXPECT_TRUE(released) << "the release did not reach the game window";
    int clicksOnChild = 0;
    while (XPending(display)) {
        XEvent e;
        XNextEvent(display, &e);
        if (e.type == ButtonPress && e.xbutton.window == child) ++clicksOnChild;
    }
    EXPECT_EQ(clicksOnChild, 0);
    XCloseDisplay(display);
    std::cerr << "click child done" << std::endl;
}

TEST(ZorvexWindow, ClickReachesTheGameWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run -a)";
    // The click moves the pointer, and with it the focus: on the shared display it would take the keys
    // from other tests' windows.
    const private_display::PrivateDisplay own;
    ASSERT_FALSE(own.name().empty()) << "Xvfb did not start";
    const auto child = child_process::runThisTestBinary(
        "ZorvexWindowChild.Click", {"KIVO_ZORVEX_WINDOW_CHILD=1", "SDL_AUDIODRIVER=dummy", "DISPLAY=" + own.name(),
                                    "KIVO_ZORVEXGS_LIB=" + zorvex_kit::fakeLibrary().string()});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("click child done"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
}

}  // namespace
