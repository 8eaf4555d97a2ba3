// The window, its OpenGL context, the event pump and frame pacing.
#include "host/host.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include <SDL.h>
#include <SDL_opengl.h>

#include "host/host_internal.h"
#include "host/host_test_hooks.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

struct WindowState {
    unsigned configFlags = 0;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    bool inFrame = false;
    bool plain = false;
    // An idle tick is under way, and a draw call was dropped in it.
    bool idle = false;
    bool droppedDraw = false;
    uint64_t wakesSeen = 0;
    // The window system lost what the window showed (it was uncovered, or shown again).
    bool exposed = false;
    double targetFrameSeconds = 0.0;
    double previousFrameEnd = 0.0;
    // Where the window was before going borderless fullscreen; without a window manager nothing else
    // would bring it back.
    int windowedX = 0;
    int windowedY = 0;
    int windowedWidth = 0;
    int windowedHeight = 0;
    // Read by other threads: the pad readers ask whether the window is up before reading its keys.
    std::atomic<bool> ready{false};
    std::atomic<bool> shouldClose{false};
    std::atomic<bool> focused{false};
    std::atomic<int> width{0};
    std::atomic<int> height{0};
};

WindowState g_window;
// The event type that wakes an idle tick; 0 until a window has registered it. Read by any thread.
std::atomic<uint32_t> g_wakeEvent{0};
// Wake-ups are pushed only while a window is up, under this lock. On X11, SDL hands a push from another
// thread to the waiting window through a second display connection; one sent to a window already gone
// is an X error, which ends the program.
std::mutex g_wakeLock;
bool g_wakeOn = false;
std::atomic<uint64_t> g_wakes{0};
// Nanoseconds of the steady clock at InitWindow; GetTime may be asked from any thread.
std::atomic<int64_t> g_epochNs{Clock::now().time_since_epoch().count()};

void refreshDrawableSize() {
    int w = 0;
    int h = 0;
    SDL_GL_GetDrawableSize(g_window.window, &w, &h);
    g_window.width.store(w, std::memory_order_relaxed);
    g_window.height.store(h, std::memory_order_relaxed);
}

void handleWindowEvent(const SDL_Event& event) {
    if (event.type == SDL_QUIT) {
        g_window.shouldClose.store(true);
        return;
    }
    if (event.type != SDL_WINDOWEVENT || event.window.windowID != SDL_GetWindowID(g_window.window)) return;
    switch (event.window.event) {
    case SDL_WINDOWEVENT_CLOSE: g_window.shouldClose.store(true); break;
    case SDL_WINDOWEVENT_FOCUS_GAINED: g_window.focused.store(true); break;
    case SDL_WINDOWEVENT_FOCUS_LOST: g_window.focused.store(false); break;
    case SDL_WINDOWEVENT_EXPOSED:
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_RESTORED: g_window.exposed = true; break;
    default: break;
    }
}

// One poll. With a deadline (seconds since InitWindow) it first sleeps until then, taking in the events
// that arrive meanwhile; a wake-up newer than the idle tick's start, a lost picture or a close request
// ends the sleep early (an older wake-up's event is only taken out of the queue). Input that arrives
// meanwhile joins this poll, as it would have joined a poll at the deadline.
void pollEvents(double deadline = -1.0) {
    // Joystick and controller events come through the same queue, so gamepads are polled even when
    // only their subsystem is up (mappings loaded before or without a window).
    if (!g_window.window && SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    detail::inputPollStart();
    SDL_Event event;
    auto woken = [] { return g_wakes.load(std::memory_order_acquire) > g_window.wakesSeen; };
    // Only a loss that comes during this wait ends it: one noted before is the caller's to act on.
    const bool exposedBefore = g_window.exposed;
    while (deadline >= 0.0 && !woken() && (exposedBefore || !g_window.exposed) && !g_window.shouldClose.load()) {
        const double left = deadline - GetTime();
        if (left <= 0.0 || !SDL_WaitEventTimeout(&event, static_cast<int>(std::ceil(left * 1000.0)))) break;
        if (g_window.window) handleWindowEvent(event);
        detail::inputHandleEvent(event);
    }
    while (SDL_PollEvent(&event)) {
        if (g_window.window) handleWindowEvent(event);
        detail::inputHandleEvent(event);
    }
    if (g_window.window) refreshDrawableSize();
    detail::inputPollFinish();
}

// A sleep to an absolute deadline oversleeps by the timer slack only (tens of microseconds), so 60 fps
// does not drift to 58; the last 200 microseconds are spun, which keeps the spin a small share of a frame.
void waitSeconds(double seconds) {
    if (seconds <= 0.0) return;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::this_thread::sleep_until(deadline - std::chrono::microseconds(200));
    while (Clock::now() < deadline) std::this_thread::yield();
}

// Without a display SDL falls back to drivers that draw nowhere; the program would run with no window
// to see. They count only when asked for by name (headless captures).
bool showsWindows(const char* driver) {
    if (!driver) return false;
    const std::string name = driver;
    if (name != "offscreen" && name != "dummy" && name != "evdev") return true;
    const char* wanted = SDL_GetHint(SDL_HINT_VIDEODRIVER);
    return wanted && std::string(wanted).find(name) != std::string::npos;
}

void deleteContext() {
    SDL_GL_MakeCurrent(g_window.window, nullptr);
    SDL_GL_DeleteContext(g_window.context);
    g_window.context = nullptr;
}

// Mesa's software rasterizers: llvmpipe, softpipe and the classic swrast.
bool softwareRenderer() {
    const auto* renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
    if (!renderer) return false;
    const std::string name = renderer;
    return name.find("llvmpipe") != std::string::npos || name.find("softpipe") != std::string::npos ||
           name.find("Software Rasterizer") != std::string::npos;
}

void destroyWindow() {
    if (g_window.window) {
        {
            const std::lock_guard<std::mutex> lock(g_wakeLock);
            g_wakeOn = false;
        }
        // The pointer query asks the server on the window's own connection (unless SDL answers it from
        // a fresh cache), which lets the server take a wake-up sent just before while the window stands.
        SDL_GetGlobalMouseState(nullptr, nullptr);
    }
    if (g_window.plain) {
        detail::drawStop();
        g_window.plain = false;
    }
    if (g_window.context) {
        detail::drawStop();
        SDL_GL_MakeCurrent(g_window.window, nullptr);
        SDL_GL_DeleteContext(g_window.context);
        g_window.context = nullptr;
    }
    if (g_window.window) {
        SDL_DestroyWindow(g_window.window);
        g_window.window = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    g_window.inFrame = false;
    g_window.idle = false;
    g_window.focused.store(false);
    g_window.width.store(0);
    g_window.height.store(0);
}

}  // namespace

namespace detail {

SDL_Window* window() {
    return g_window.window;
}

bool dropDrawInIdleTick() {
    if (!g_window.idle) return false;
    g_window.droppedDraw = true;
    return true;
}

void report(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    std::fprintf(stderr, "[host] %s\n", text);
}

}  // namespace detail

void SetConfigFlags(unsigned flags) {
    g_window.configFlags = flags;
}

void InitWindow(int width, int height, const std::string& title) {
    if (g_window.window) {
        detail::report("InitWindow: a window is already open");
        return;
    }
    if (width <= 0 || height <= 0) {
        detail::report("InitWindow: invalid window size %dx%d", width, height);
        return;
    }
    // The plain path draws into an image of SDL's own X11 framebuffer, not into a texture of a renderer.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    // SDL would turn SIGINT/SIGTERM into a quit event; the program expects their default meaning.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The game reads its pad while the window is in the background (the pad is its only input).
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        detail::report("cannot open a window: %s", SDL_GetError());
        return;
    }
    // An X server busy with other clients refuses a connection now and then; SDL then starts a driver
    // without windows. With a display named, ask again a few times before giving up on it.
    const char* display = std::getenv("DISPLAY");
    for (int attempt = 0; attempt < 20 && display && *display && !showsWindows(SDL_GetCurrentVideoDriver());
         ++attempt) {
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
            detail::report("cannot open a window: %s", SDL_GetError());
            return;
        }
    }
    if (!showsWindows(SDL_GetCurrentVideoDriver())) {
        detail::report("no display to open a window on (only SDL's \"%s\" video driver started; "
                       "SDL_VIDEODRIVER=%s selects it on purpose)",
                       SDL_GetCurrentVideoDriver(), SDL_GetCurrentVideoDriver());
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        return;
    }

    // A 2.1 context keeps the fixed-function path: a few textured quads a frame need nothing more,
    // and it runs everywhere, software rasterizers included.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 1);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_RED_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, 8);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);

    const unsigned flags = g_window.configFlags;
    Uint32 windowFlags = SDL_WINDOW_OPENGL;
    if (flags & FLAG_WINDOW_RESIZABLE) windowFlags |= SDL_WINDOW_RESIZABLE;
    if (flags & FLAG_WINDOW_UNDECORATED) windowFlags |= SDL_WINDOW_BORDERLESS;
    windowFlags |= (flags & FLAG_WINDOW_HIDDEN) ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (flags & FLAG_BORDERLESS_WINDOWED_MODE) windowFlags |= SDL_WINDOW_FULLSCREEN_DESKTOP;

    g_window.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width,
                                       height, windowFlags);
    if (!g_window.window) {
        detail::report("cannot create the window: %s", SDL_GetError());
        destroyWindow();
        return;
    }
    g_window.context = SDL_GL_CreateContext(g_window.window);
    if (!g_window.context) {
        detail::report("cannot create an OpenGL context: %s", SDL_GetError());
        destroyWindow();
        return;
    }
    if (SDL_GL_MakeCurrent(g_window.window, g_window.context) != 0) {
        detail::report("cannot use the OpenGL context: %s", SDL_GetError());
        destroyWindow();
        return;
    }
    // The frame loop paces itself; a blocking swap would stack the two waits.
    SDL_GL_SetSwapInterval(0);
    if (!detail::drawStart()) {
        detail::report("the OpenGL context cannot draw");
        destroyWindow();
        return;
    }

    if (g_wakeEvent.load() == 0) {
        const Uint32 type = SDL_RegisterEvents(1);
        if (type != static_cast<Uint32>(-1)) g_wakeEvent.store(type);
    }
    {
        const std::lock_guard<std::mutex> lock(g_wakeLock);
        g_wakeOn = true;
    }
    g_epochNs.store(Clock::now().time_since_epoch().count());
    g_window.previousFrameEnd = 0.0;
    g_window.shouldClose.store(false);
    g_window.focused.store((SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_INPUT_FOCUS) != 0);
    refreshDrawableSize();
    detail::inputStart();
    g_window.ready.store(true);
}

bool IsWindowReady() {
    return g_window.ready.load();
}

void CloseWindow() {
    if (!g_window.window) return;
    g_window.ready.store(false);
    detail::inputStop();
    destroyWindow();
}

bool WindowShouldClose() {
    return !g_window.ready.load() || g_window.shouldClose.load();
}

void SetWindowTitle(const std::string& title) {
    if (g_window.window) SDL_SetWindowTitle(g_window.window, title.c_str());
}

int GetScreenWidth() {
    return g_window.width.load(std::memory_order_relaxed);
}

int GetScreenHeight() {
    return g_window.height.load(std::memory_order_relaxed);
}

namespace {
std::atomic<int> g_focusOverride{-1};
}

bool IsWindowFocused() {
    const int forced = g_focusOverride.load(std::memory_order_relaxed);
    if (forced >= 0) return forced != 0;
    return g_window.focused.load(std::memory_order_relaxed);
}

namespace test {
void overrideFocus(int focus) { g_focusOverride.store(focus < 0 ? -1 : (focus != 0), std::memory_order_relaxed); }

bool injectExposed() {
    if (!g_window.window) return false;
    SDL_Event event;
    SDL_zero(event);
    event.type = SDL_WINDOWEVENT;
    event.window.event = SDL_WINDOWEVENT_EXPOSED;
    event.window.windowID = SDL_GetWindowID(g_window.window);
    return SDL_PushEvent(&event) == 1;
}
}  // namespace test

bool IsWindowBorderless() {
    if (!g_window.window) return false;
    return (SDL_GetWindowFlags(g_window.window) & SDL_WINDOW_FULLSCREEN_DESKTOP) == SDL_WINDOW_FULLSCREEN_DESKTOP;
}

bool IsWindowState(unsigned flag) {
    if (!g_window.window) return false;
    const Uint32 sdl = SDL_GetWindowFlags(g_window.window);
    unsigned state = 0;
    if (sdl & SDL_WINDOW_RESIZABLE) state |= FLAG_WINDOW_RESIZABLE;
    if (sdl & SDL_WINDOW_BORDERLESS) state |= FLAG_WINDOW_UNDECORATED;
    if (sdl & SDL_WINDOW_HIDDEN) state |= FLAG_WINDOW_HIDDEN;
    if (IsWindowBorderless()) state |= FLAG_BORDERLESS_WINDOWED_MODE;
    return (state & flag) != 0;
}

void SetTargetFPS(int fps) {
    g_window.targetFrameSeconds = fps > 0 ? 1.0 / fps : 0.0;
}

void ToggleBorderlessWindowed() {
    if (!g_window.window) return;
    const bool leaving = IsWindowBorderless();
    if (!leaving) {
        SDL_GetWindowPosition(g_window.window, &g_window.windowedX, &g_window.windowedY);
        SDL_GetWindowSize(g_window.window, &g_window.windowedWidth, &g_window.windowedHeight);
    }
    if (SDL_SetWindowFullscreen(g_window.window, leaving ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP) != 0) {
        detail::report("cannot switch %s: %s", leaving ? "to a window" : "to borderless fullscreen", SDL_GetError());
        return;
    }
    if (leaving && g_window.windowedWidth > 0 && g_window.windowedHeight > 0) {
        SDL_SetWindowSize(g_window.window, g_window.windowedWidth, g_window.windowedHeight);
        SDL_SetWindowPosition(g_window.window, g_window.windowedX, g_window.windowedY);
    }
    refreshDrawableSize();
}

bool UsePlainPresent(int mode) {
    if (!g_window.window || mode == 0) return g_window.plain;
    if (g_window.plain) return true;
    if (mode < 0 && !softwareRenderer()) return false;
    // The surface first: when SDL cannot give one, the GL context stays.
    SDL_Surface* surface = SDL_GetWindowSurface(g_window.window);
    if (!surface || !surface->format || surface->format->BytesPerPixel != 4) {
        detail::report("no window surface for plain presentation (%s); drawing through OpenGL",
                       surface ? "not 32 bits a pixel" : SDL_GetError());
        return false;
    }
    if (!detail::drawSwitchToPlain()) return false;
    deleteContext();
    g_window.plain = true;
    return true;
}

bool UsesPlainPresent() { return g_window.plain; }

bool NeedsRedraw() { return g_window.window && g_window.exposed; }

uint64_t IdleWakeCount() { return g_wakes.load(std::memory_order_acquire); }

void BeginIdleTick(uint64_t wakesSeen) {
    if (!g_window.window) return;
    g_window.wakesSeen = wakesSeen;
    g_window.idle = true;
    g_window.droppedDraw = false;
}

bool EndIdleTick() {
    if (!g_window.window) return false;
    const bool dropped = g_window.droppedDraw;
    g_window.idle = false;
    g_window.droppedDraw = false;
    // Until the next tick is due, unless a wake-up comes first: no spinning here, an idle program should
    // leave the CPU alone. Ticks keep the frame rate; a drawn frame's pacing counts from the end of this.
    const double period = g_window.targetFrameSeconds > 0.0 ? g_window.targetFrameSeconds : 1.0 / 60.0;
    pollEvents(g_window.previousFrameEnd + period);
    g_window.previousFrameEnd = GetTime();
    return dropped;
}

void WakeIdleTick() {
    // SDL's queue refuses events by itself while the event subsystem is down.
    g_wakes.fetch_add(1, std::memory_order_release);
    const uint32_t type = g_wakeEvent.load(std::memory_order_relaxed);
    if (type == 0) return;
    SDL_Event event;
    SDL_zero(event);
    event.type = type;
    const std::lock_guard<std::mutex> lock(g_wakeLock);
    if (g_wakeOn) SDL_PushEvent(&event);
}

void BeginDrawing() {
    if (!g_window.window) return;
    g_window.inFrame = true;
    g_window.exposed = false;
    refreshDrawableSize();
    detail::drawBeginFrame(GetScreenWidth(), GetScreenHeight());
}

void EndDrawing() {
    if (!g_window.window) return;
    if (g_window.inFrame) {
        detail::overlayFlush();
        detail::drawPresent();
    }
    g_window.inFrame = false;
    if (!g_window.plain) SDL_GL_SwapWindow(g_window.window);

    // The frame's time counts from the end of the previous EndDrawing, so the work of the frame and
    // the wait add up to the target. Input is polled after the wait, fresh for the next frame.
    double now = GetTime();
    const double frame = now - g_window.previousFrameEnd;
    if (g_window.targetFrameSeconds > 0.0 && frame < g_window.targetFrameSeconds) {
        waitSeconds(g_window.targetFrameSeconds - frame);
        now = GetTime();
    }
    g_window.previousFrameEnd = now;
    pollEvents();
}

double GetTime() {
    const int64_t now = Clock::now().time_since_epoch().count();
    const auto elapsed = Clock::duration(now - g_epochNs.load(std::memory_order_relaxed));
    return std::chrono::duration<double>(elapsed).count();
}

void PollInputEvents() {
    pollEvents();
}

}  // namespace host
