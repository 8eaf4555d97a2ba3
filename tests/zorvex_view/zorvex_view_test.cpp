// The graphics library as the user sees it: the real program on the sample title with KIVO_GS=zorvex
// and the built library on lavapipe, its window read back from the X server while the scene stands
// still, against the CPU rasterizer's frames of the same guest frames in a run of its own; then F2 opens
// the options menu, which the library draws into the same window.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <png.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/testkit/png_file.h"
#include "tests/testkit/private_display.h"
#include "tests/testkit/shell_run.h"
#include "tools/frame_compare.h"

extern char** environ;

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF) && defined(KIVO_ZORVEXGS_MODULE)

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The sanitizer build runs the guest and the library several times slower.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kSlow = 4;
#else
constexpr int kSlow = 1;
#endif

// The picture part's frame counter, and the guest frames whose pictures are compared: well after the
// start's pictures, when the scene shows its two halves in turn.
constexpr uint32_t kGuestFrames = 0x118344;
constexpr int kFirstFrame = 60, kLastFrame = 90;

constexpr int kWidth = 640, kHeight = 448;

// The VU1 microprogram's Gouraud triangle covers x 440..620, y 40..199 of the frame. The library
// interpolates its colours at the pixels' integer positions, the CPU rasterizer at their centres, so
// inside it the two differ by a step on most pixels: within the edge rule's per-pixel bound, but on
// about 4.5 % of the frame, past the rule's 1 % cap. Every frame of the scene holds it (the start's
// pictures without it last a few vblanks only), so the whole rule judges the frame around the box
// 432..639 x 32..207, in these two rectangles, and the per-pixel bound the whole frame.
struct Region {
    int x, y, width, height;
};
constexpr Region kJudged[] = {{0, 0, 432, kHeight}, {432, 208, kWidth - 432, kHeight - 208}};

struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgba;
    frame_compare::Image view(const Region& r) const {
        return {rgba.data() + (size_t(r.y) * width + r.x) * 4, uint32_t(r.width), uint32_t(r.height),
                size_t(width) * 4};
    }
    frame_compare::Image view() const { return view({0, 0, width, height}); }
    bool operator==(const Picture& o) const { return width == o.width && height == o.height && rgba == o.rgba; }
};

Picture fromPng(const png_file::Image& image) { return {image.width, image.height, image.rgba}; }

// Kept beside the test's other files when a comparison fails, to look at.
void savePng(const Picture& p, const fs::path& path) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = uint32_t(p.width);
    png.height = uint32_t(p.height);
    png.format = PNG_FORMAT_RGBA;
    png_image_write_to_file(&png, path.c_str(), 0, p.rgba.data(), 0, nullptr);
}

// The sample's own scene, made still enough to compare: the movie part, held at its end, stays out of
// it (it then flips between two still halves) and the title runs on until its window is closed. The
// display keeps the sample's own position, so the library must place the frame by the video mode the
// title set, as the CPU rasterizer shows it.
std::string patchFile(const fs::path& dir, bool runOn) {
    const fs::path path = dir / "patches.txt";
    std::ofstream out(path);
    out << "0x15814C 0x3D0C\n";
    if (runOn) out << "0x1022B0 0x7FFFFFFF\n";
    return path.string();
}

std::string environmentFor(const fs::path& dir, bool runOn) {
    char window[64];
    std::snprintf(window, sizeof window, "0x%X:%d-%d", kGuestFrames, kFirstFrame, kLastFrame);
    return "KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy ASAN_OPTIONS=detect_leaks=0 KIVO_WINDOWED=1 KIVO_MEMORY_PATCHES='" +
           patchFile(dir, runOn) + "' KIVO_SCREENSHOT_EVERY=1 KIVO_SCREENSHOT_WHEN=" + window;
}

// The CPU rasterizer's frames of guest frames kFirstFrame..kLastFrame: the source screenshots of a run
// that ends itself.
std::vector<Picture> cpuFrames(const fs::path& dir, const std::string& display, std::string& output) {
    output = testkit::capture("cd '" + dir.string() + "' && DISPLAY=" + display + " env " + environmentFor(dir, false) +
                              " KIVO_SCREENSHOT_SOURCE=1 KIVO_MAX_FRAMES=0 timeout -s KILL " +
                              std::to_string(120 * kSlow) + " '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "'");
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".png") files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    std::vector<Picture> frames;
    for (const fs::path& file : files) {
        if (auto image = png_file::read(file.string())) {
            Picture p = fromPng(*image);
            bool known = false;
            for (const Picture& f : frames) known = known || f == p;
            if (!known) frames.push_back(std::move(p));
        }
        fs::remove(file);
    }
    return frames;
}

// The program with the library, started in the background on `display`; killed when the test ends.
class LibraryRun {
public:
    LibraryRun(const fs::path& dir, const std::string& display) : log_(dir / "output.txt") {
        const std::string command = "cd '" + dir.string() + "' && exec env DISPLAY=" + display + " " +
                                    environmentFor(dir, true) +
                                    " KIVO_GS=zorvex KIVO_ZORVEXGS_LIB='" KIVO_ZORVEXGS_MODULE
                                    "' KIVO_ZORVEX_STRETCH=1 KIVO_ZORVEX_SHADER_CACHE='" +
                                    (dir / "shader_cache").string() + "' KIVO_MAX_FRAMES=0 timeout -s KILL " +
                                    std::to_string(150 * kSlow) + " '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' > '" +
                                    log_.string() + "' 2>&1";
        const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
        if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) pid_ = -1;
    }
    ~LibraryRun() { stop(); }
    bool started() const { return pid_ > 0; }
    // The exit status once it ended by itself, else -1.
    int status() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    bool running() {
        if (pid_ <= 0) return false;
        if (::waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }
    // Waits for the end (the window was closed); false when the run had to be killed after `seconds`.
    bool finish(int seconds) {
        const auto deadline = Clock::now() + std::chrono::seconds(seconds);
        while (running() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const bool ended = !running();
        stop();
        return ended;
    }
    std::string output() const {
        const std::vector<char> bytes = testkit::readBytes(log_);
        return std::string(bytes.begin(), bytes.end());
    }

private:
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGTERM);  // timeout passes it on to the program
        ::waitpid(pid_, &status_, 0);
        pid_ = -1;
    }
    fs::path log_;
    pid_t pid_ = -1;
    int status_ = -1;
};

int g_xErrors = 0;
int countXError(Display*, XErrorEvent*) {
    ++g_xErrors;
    return 0;
}

// The game window: the mapped top-level window whose title the program gives it.
Window findGameWindow(Display* display) {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        XWindowAttributes a{};
        char* name = nullptr;
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable &&
            XFetchName(display, children[i], &name) && name) {
            if (std::string(name).rfind("Rekilt", 0) == 0) found = children[i];
        }
        if (name) XFree(name);
    }
    if (children) XFree(children);
    return found;
}

int shiftOf(unsigned long mask) {
    int shift = 0;
    while (mask && !(mask & 1)) mask >>= 1, ++shift;
    return shift;
}

// What the X server shows in the window, the library's child window included.
std::optional<Picture> grab(Display* display, Window window) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(display, window, &a)) return std::nullopt;
    XImage* image = XGetImage(display, window, 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    Picture p{a.width, a.height, std::vector<uint8_t>(size_t(a.width) * a.height * 4)};
    const int rs = shiftOf(image->red_mask), gs = shiftOf(image->green_mask), bs = shiftOf(image->blue_mask);
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
            const unsigned long v = XGetPixel(image, x, y);
            uint8_t* o = &p.rgba[(size_t(y) * a.width + x) * 4];
            o[0] = uint8_t(v >> rs), o[1] = uint8_t(v >> gs), o[2] = uint8_t(v >> bs), o[3] = 255;
        }
    XDestroyImage(image);
    return p;
}

// Waits until the library's own screenshots of the window (frame PNG files, from guest frame kFirstFrame on)
// say that the window shows the scene; the game window then, or 0.
Window waitForTheScene(LibraryRun& run, const fs::path& dir, Display* display) {
    const auto deadline = Clock::now() + std::chrono::seconds(90 * kSlow);
    auto reached = [&] {
        for (const auto& entry : fs::directory_iterator(dir))
            if (entry.path().extension() == ".png" && entry.path().filename().string().rfind("frame_", 0) == 0)
                return true;
        return false;
    };
    while (run.running() && !reached() && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Window game = 0;
    while (reached() && run.running() && !(game = findGameWindow(display)) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return game;
}

// As the user closes it (the window manager's request).
void closeWindow(Display* display, Window game) {
    XEvent close{};
    close.xclient.type = ClientMessage;
    close.xclient.window = game;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format = 32;
    close.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    close.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, game, False, NoEventMask, &close);
    XSync(display, False);
}

// The scene half a window picture shows: the CPU frame it is closest to, by pixels outside the rule.
struct Match {
    size_t frame = 0;
    frame_compare::Result whole;
    bool judgedPass = true;
    uint64_t judgedDiffering = 0, judgedPixels = 0;
};

Match bestMatch(const Picture& shot, const std::vector<Picture>& cpu) {
    Match best;
    bool first = true;
    for (size_t i = 0; i < cpu.size(); ++i) {
        Match m;
        m.frame = i;
        m.whole = frame_compare::compare(shot.view(), cpu[i].view());
        for (const Region& r : kJudged) {
            const frame_compare::Result part = frame_compare::compare(shot.view(r), cpu[i].view(r));
            m.judgedPass = m.judgedPass && part.withinEdgeRule(uint64_t(r.width) * r.height);
            m.judgedDiffering += part.differing;
            m.judgedPixels += uint64_t(r.width) * r.height;
        }
        if (first || m.whole.outside < best.whole.outside ||
            (m.whole.outside == best.whole.outside && m.whole.differing < best.whole.differing)) {
            best = m;
            first = false;
        }
    }
    return best;
}

// Where a window picture leaves the scene (pixels outside the edge rule against the closest CPU frame)
// and what it shows there.
struct MenuLook {
    int x0 = kWidth, y0 = kHeight, x1 = -1, y1 = -1;  // the box of those pixels, inclusive
    long titlePixels = 0;                                // of Dear ImGui's active title colour
    long blackPixels = 0, panelPixels = 0;               // where the scene is black: all, in the panel colour
    bool shown() const {
        const int width = x1 - x0 + 1, height = y1 - y0 + 1;
        return x1 >= 0 && std::abs(x0 + x1 + 1 - kWidth) <= 4 && std::abs(y0 + y1 + 1 - kHeight) <= 8 &&
               width >= kWidth / 2 && height >= 100 && titlePixels >= 10L * width && panelPixels * 2 >= blackPixels &&
               blackPixels > 0;
    }
};

MenuLook menuLook(const Picture& shot, const std::vector<Picture>& cpu) {
    const Picture& scene = cpu[bestMatch(shot, cpu).frame];
    MenuLook look;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const frame_compare::Image s = shot.view({x, y, 1, 1}), c = scene.view();
            bool explained = false;
            for (int dy = -1; dy <= 1 && !explained; ++dy)
                for (int dx = -1; dx <= 1 && !explained; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < kWidth && ny < kHeight)
                        explained = frame_compare::near(s.at(0, 0), c.at(uint32_t(nx), uint32_t(ny)));
                }
            if (explained) continue;
            look.x0 = std::min(look.x0, x), look.x1 = std::max(look.x1, x);
            look.y0 = std::min(look.y0, y), look.y1 = std::max(look.y1, y);
        }
    if (look.x1 < 0) return look;
    auto near = [](const uint8_t* p, int r, int g, int b) {
        return std::abs(p[0] - r) <= 1 && std::abs(p[1] - g) <= 1 && std::abs(p[2] - b) <= 1;
    };
    const frame_compare::Image s = shot.view(), c = scene.view();
    for (int y = look.y0; y <= look.y1; ++y)
        for (int x = look.x0; x <= look.x1; ++x) {
            const uint8_t* p = s.at(uint32_t(x), uint32_t(y));
            // ImGuiCol_TitleBgActive (0.45, 0.07, 0.05) and ImGuiCol_WindowBg (0.07, 0.07, 0.08) at 0.94
            // over black, in 8-bit channels.
            if (near(p, 115, 18, 13)) ++look.titlePixels;
            if (near(c.at(uint32_t(x), uint32_t(y)), 0, 0, 0)) {
                ++look.blackPixels;
                if (near(p, 17, 17, 19)) ++look.panelPixels;
            }
        }
    return look;
}

TEST(ZorvexView, SampleSceneAndOptionsMenuInTheGameWindow) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run -a)";
    // F2 goes to the window that has the keyboard focus, which follows the pointer: on the shared display
    // the press could land in another test's window.
    const private_display::PrivateDisplay own;
    ASSERT_FALSE(own.name().empty()) << "Xvfb did not start";
    const fs::path dir = fs::temp_directory_path() / ("kivo_zorvex_view_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "cpu");
    fs::create_directories(dir / "library");

    std::string cpuOutput;
    const std::vector<Picture> cpu = cpuFrames(dir / "cpu", own.name(), cpuOutput);
    ASSERT_EQ(cpu.size(), 2u) << "the CPU run's frames " << kFirstFrame << ".." << kLastFrame
                              << " show the scene's two halves:\n" << cpuOutput;
    for (const Picture& f : cpu) {
        ASSERT_EQ(f.width, kWidth);
        ASSERT_EQ(f.height, kHeight);
    }

    Display* display = XOpenDisplay(own.name().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(countXError);
    LibraryRun run(dir / "library", own.name());
    ASSERT_TRUE(run.started());

    const Window game = waitForTheScene(run, dir / "library", display);
    ASSERT_NE(game, 0u) << run.output();
    EXPECT_NE(run.output().find("[gs] ZORVEX GS open: window 640x448, scale 1\n"), std::string::npos) << run.output();

    // Pictures of the window until it has shown both halves (the host's speed decides which frames a
    // picture catches); every one is a CPU frame by the edge rule outside the Gouraud triangle and
    // within the rule's per-pixel bound everywhere.
    bool seen[2] = {false, false};
    int shots = 0;
    for (int attempt = 0; attempt < 100 && !(seen[0] && seen[1]); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(attempt % 7 * 3 + 5));
        const std::optional<Picture> shot = grab(display, game);
        ASSERT_TRUE(shot) << run.output();
        ASSERT_EQ(shot->width, kWidth);
        ASSERT_EQ(shot->height, kHeight);
        const Match m = bestMatch(*shot, cpu);
        ++shots;
        seen[m.frame] = true;
        const uint64_t pixels = uint64_t(kWidth) * kHeight;
        if (shots == 1 || !m.judgedPass || m.whole.outside != 0) {
            std::printf("picture %d: half %zu, %llu pixels differ (%.3f %%), %llu outside the edge rule; outside the "
                        "Gouraud triangle %llu of %llu (%.3f %%)\n",
                        shots, m.frame, static_cast<unsigned long long>(m.whole.differing),
                        100.0 * double(m.whole.differing) / double(pixels),
                        static_cast<unsigned long long>(m.whole.outside),
                        static_cast<unsigned long long>(m.judgedDiffering),
                        static_cast<unsigned long long>(m.judgedPixels),
                        100.0 * double(m.judgedDiffering) / double(m.judgedPixels));
        }
        if (!m.judgedPass || m.whole.outside != 0) {
            savePng(*shot, dir / "failed_window.png");
            savePng(cpu[m.frame], dir / "failed_cpu.png");
        }
        EXPECT_TRUE(m.judgedPass) << "picture " << shots << " (half " << m.frame << ") is no CPU frame by the edge rule";
        ASSERT_EQ(m.whole.outside, 0u) << "picture " << shots << ": first pixel outside the rule at " << m.whole.firstX
                                       << "," << m.whole.firstY << "; kept in " << dir;
    }
    std::printf("%d pictures, halves seen: %d %d\n", shots, int(seen[0]), int(seen[1]));

    // F2, as the user presses it: the pointer over the window gives it the focus.
    int x = 0, y = 0;
    Window child = 0;
    XTranslateCoordinates(display, game, DefaultRootWindow(display), kWidth / 2, kHeight / 2, &x, &y, &child);
    XTestFakeMotionEvent(display, -1, x, y, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const KeyCode f2 = XKeysymToKeycode(display, XK_F2);
    XTestFakeKeyEvent(display, f2, True, 0);
    XSync(display, False);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    XTestFakeKeyEvent(display, f2, False, 0);
    XSync(display, False);

    // The library's menu window over the scene: centred, its title bar in the active title colour
    // across it, its body the panel colour where the scene is black, and the scene around it as before.
    std::optional<Picture> menu;
    MenuLook look;
    const auto menuDeadline = Clock::now() + std::chrono::seconds(30 * kSlow);
    while (run.running() && Clock::now() < menuDeadline && !look.shown()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        menu = grab(display, game);
        if (!menu) break;
        look = menuLook(*menu, cpu);
    }
    ASSERT_TRUE(menu) << run.output();
    if (!look.shown()) savePng(*menu, dir / "failed_menu.png");
    EXPECT_TRUE(look.shown()) << "box " << look.x0 << "," << look.y0 << " - " << look.x1 << "," << look.y1 << ", "
                              << look.titlePixels << " title pixels, " << look.panelPixels << " of "
                              << look.blackPixels << " panel pixels; kept in " << dir;

    closeWindow(display, game);
    XCloseDisplay(display);
    // The program ends; how is the next test's matter.
    EXPECT_TRUE(run.finish(30 * kSlow)) << run.output();
    EXPECT_EQ(g_xErrors, 0);
    if (!HasFailure()) fs::remove_all(dir);
}

// Closing the game window while the library still presents queued frames: the library must be closed
// before the window goes, or it finds its surface lost, makes one on the window that is going away, and
// its assertion that the new surface can present ends the process ("Recreated surface does not support
// presenting."). It did so in about half the runs.
TEST(ZorvexView, ClosingTheWindowEndsTheProgramCleanly) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run -a)";
    const private_display::PrivateDisplay own;
    ASSERT_FALSE(own.name().empty()) << "Xvfb did not start";
    const fs::path dir = fs::temp_directory_path() / ("kivo_zorvex_close_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    Display* display = XOpenDisplay(own.name().c_str());
    ASSERT_NE(display, nullptr);
    XSetErrorHandler(countXError);
    LibraryRun run(dir, own.name());
    ASSERT_TRUE(run.started());
    const Window game = waitForTheScene(run, dir, display);
    ASSERT_NE(game, 0u) << run.output();
    closeWindow(display, game);
    XCloseDisplay(display);
    ASSERT_TRUE(run.finish(30 * kSlow)) << run.output();
    EXPECT_EQ(run.status(), 0) << run.output();
    EXPECT_EQ(run.output().find("assertion failed"), std::string::npos) << run.output();
    fs::remove_all(dir);
}

}  // namespace

#endif
