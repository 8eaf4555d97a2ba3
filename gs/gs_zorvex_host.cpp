// The host side of the graphics-library bridge: the child window the library draws into, the
// fullscreen announcement, and the requests the host loop and the options menu leave for the worker.
// Everything here runs on the main thread.
#include "gs/gs_backends.h"
#include "gs/gs_zorvex_backend.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <iostream>

namespace kivo::zorvexgs::detail {

std::mutex g_windowMutex;
std::condition_variable g_windowReady;
uint64_t g_parent = 0;
uint64_t g_child = 0;
std::atomic<uint32_t> g_width{0}, g_height{0};
std::atomic<int> g_wantScale{0};
std::atomic<int> g_wantAspect{-1};
std::mutex g_optionsMutex;
std::string g_wantOptions;
std::mutex g_snapshotMutex;
std::vector<std::string> g_snapshotPaths;
uint64_t g_snapshotsDropped = 0;
std::atomic<bool> g_active{false};
std::atomic<int64_t> g_windowWaitMs{30000};
bool g_windowGone = false;
std::mutex g_backendMutex;
ZorvexBackend* g_backend = nullptr;

namespace {
Display* g_display = nullptr;
Cursor g_invisibleCursor = 0;
std::atomic<int> g_wantFullscreen{-1};
std::atomic<int> g_fullscreenAge{0};
XErrorHandler g_previousHandler = nullptr;

// Errors of our own connection (a BadWindow while the game window goes away) must not end the
// process, which is what Xlib's default handler does; other connections keep their handler.
int ignoreOwnErrors(Display* display, XErrorEvent* event) {
    if (display == g_display) return 0;
    return g_previousHandler ? g_previousHandler(display, event) : 0;
}

void sendNetWmFullscreen(bool on) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(g_parent);
    event.xclient.message_type = XInternAtom(g_display, "_NET_WM_STATE", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = on ? 1 : 0;
    event.xclient.data.l[1] = static_cast<long>(XInternAtom(g_display, "_NET_WM_STATE_FULLSCREEN", False));
    event.xclient.data.l[2] = 0;
    event.xclient.data.l[3] = 1;
    event.xclient.data.l[4] = 0;
    XSendEvent(g_display, RootWindow(g_display, DefaultScreen(g_display)), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(g_display);
}
}  // namespace

void publishWindowForTesting(uint64_t child, uint32_t width, uint32_t height) {
    g_width = width;
    g_height = height;
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        g_child = child;
    }
    g_windowReady.notify_all();
}

}  // namespace kivo::zorvexgs::detail

namespace kivo::zorvexgs {

using namespace detail;

bool active() { return g_active.load(); }

void attachWindow(uint64_t nativeWindow) {
    if (!g_api || nativeWindow == 0) return;
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        if (g_child != 0) return;
    }
    if (!g_display) {
        g_display = XOpenDisplay(nullptr);
        if (!g_display) {
            std::cerr << "[gs] ZORVEX GS: cannot open the X11 display" << std::endl;
            return;
        }
        g_previousHandler = XSetErrorHandler(ignoreOwnErrors);
    }
    const auto parent = static_cast<Window>(nativeWindow);
    XWindowAttributes attributes{};
    XGetWindowAttributes(g_display, parent, &attributes);
    const auto width = static_cast<unsigned>(std::max(attributes.width, 1));
    const auto height = static_cast<unsigned>(std::max(attributes.height, 1));
    XSetWindowAttributes set{};
    set.background_pixel = BlackPixel(g_display, DefaultScreen(g_display));
    const Window child = XCreateWindow(g_display, parent, 0, 0, width, height, 0, CopyFromParent, InputOutput,
                                       CopyFromParent, CWBackPixel, &set);
    if (child == 0) {
        std::cerr << "[gs] ZORVEX GS: child window creation failed" << std::endl;
        return;
    }
    // An empty input region: clicks and keys fall through to the game window below.
    XShapeCombineRectangles(g_display, child, ShapeInput, 0, 0, nullptr, 0, ShapeSet, Unsorted);
    static const char zero = 0;
    const Pixmap bitmap = XCreateBitmapFromData(g_display, parent, &zero, 1, 1);
    XColor black{};
    g_invisibleCursor = XCreatePixmapCursor(g_display, bitmap, bitmap, &black, &black, 0, 0);
    XDefineCursor(g_display, child, g_invisibleCursor);
    XDefineCursor(g_display, parent, g_invisibleCursor);
    XFreePixmap(g_display, bitmap);
    XMapWindow(g_display, child);
    XSync(g_display, False);
    g_width = width;
    g_height = height;
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        g_parent = parent;
        g_child = child;
    }
    g_windowReady.notify_all();
}

void detachWindow() {
    // The worker presents the frames queued before the loop ended and then closes the library: with the
    // window destroyed under it the library would find its surface lost and could not make a new one.
    // A worker still waiting for a window that never came is woken first instead of waited for.
    bool attached;
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        attached = g_child != 0;
        if (!attached) g_windowGone = true;
    }
    if (!attached) g_windowReady.notify_all();
    {
        std::lock_guard<std::mutex> lock(g_backendMutex);
        if (g_backend) g_backend->closeLibrary();
    }
    std::lock_guard<std::mutex> lock(g_windowMutex);
    g_windowGone = true;
}

uint64_t attachedWindow() {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    return g_child;
}

void hostTick() {
    uint64_t child, parent;
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        child = g_child;
        parent = g_parent;
    }
    if (child == 0 || !g_display) return;
    static int frames = 0;
    if (g_invisibleCursor) {
        // Some window managers and SDL itself put the cursor back now and then.
        if (frames % 30 == 0) {
            XDefineCursor(g_display, parent, g_invisibleCursor);
            XDefineCursor(g_display, child, g_invisibleCursor);
            XFlush(g_display);
        }
        ++frames;
    }
    if (const int want = g_wantFullscreen.load(); want >= 0) {
        const int age = g_fullscreenAge.fetch_add(1);
        if (age == 0 || age == 30 || age == 120) sendNetWmFullscreen(want == 1);
        if (age == 0) std::cerr << "[window] _NET_WM_STATE_FULLSCREEN " << (want == 1 ? "on" : "off") << std::endl;
    }
    XWindowAttributes attributes{};
    XGetWindowAttributes(g_display, static_cast<Window>(parent), &attributes);
    const auto width = static_cast<uint32_t>(std::max(attributes.width, 1));
    const auto height = static_cast<uint32_t>(std::max(attributes.height, 1));
    if (width != g_width.load() || height != g_height.load()) {
        XResizeWindow(g_display, static_cast<Window>(child), width, height);
        XFlush(g_display);
        g_width = width;
        g_height = height;
    }
}

void requestSnapshot(const std::string& path) {
    if (path.empty()) return;
    std::lock_guard<std::mutex> lock(g_snapshotMutex);
    if (g_snapshotPaths.size() >= kWaitingSnapshotNames) {
        g_snapshotPaths.erase(g_snapshotPaths.begin());
        ++g_snapshotsDropped;
    }
    g_snapshotPaths.push_back(path);
}

void setAspect(int aspect) { g_wantAspect = std::clamp(aspect, 0, 2); }

void setFullscreen(bool fullscreen) {
    g_wantFullscreen.exchange(fullscreen ? 1 : 0);
    g_fullscreenAge.exchange(0);
}

void setScale(int scale) { g_wantScale = std::clamp(scale, 1, 8); }

bool setOptions(const char* text) {
    std::lock_guard<std::mutex> lock(g_optionsMutex);
    g_wantOptions = text ? text : "";
    return g_setOptions != nullptr;
}

int pendingAspect() { return g_wantAspect; }
int pendingScale() { return g_wantScale; }

}  // namespace kivo::zorvexgs
