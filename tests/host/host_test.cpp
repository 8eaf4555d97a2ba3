// The host layer against the real X server (Xvfb), Mesa's OpenGL, libpng and SDL's dummy audio driver.
// Window tests skip without DISPLAY; run them under `xvfb-run -a`.
#include "host/host.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "host/host_test_hooks.h"
#include "tests/testkit/png_file.h"

namespace {

// A DISPLAY that is set but empty counts as no display, so the window tests skip in that case too.
bool haveDisplay() {
    const char* display = std::getenv("DISPLAY");
    return display && *display;
}

// The process id in the name keeps test programs running at the same time out of each other's
// files. Within one process the same name gives the same path again, so a caller removes its file
// or overwrites it.
std::string tempPath(const std::string& name) {
    return (std::filesystem::path(testing::TempDir()) / ("kivo_host_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// Sets (or, with nullopt, removes) an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        // The old value is copied into a string at once, because the pointer from getenv may stop
        // being valid when setenv or unsetenv changes the variable.
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            setenv(name, value->c_str(), 1);
        } else {
            unsetenv(name);
        }
    }
    // Puts back exactly what the constructor found. A variable that did not exist is removed
    // again, since leaving it set but empty would be a different state. Several guards in one
    // scope unwind in reverse order of declaration.
    ~ScopedEnv() {
        if (old_) {
            setenv(name_, old_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }

private:
    // Only the pointer is kept, so the name must outlive the guard. The tests pass string
    // literals.
    const char* name_;
    std::optional<std::string> old_;
};

// A decoded screenshot: rows from the top, four bytes per pixel in the order r, g, b, a, without
// padding between rows.
struct Image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    // Does no range check: x must lie in 0..width-1 and y in 0..height-1. In a picture 640 wide,
    // pixel (2, 1) starts at byte (1 * 640 + 2) * 4 = 2568. The cast makes the whole product
    // size_t arithmetic.
    host::Color at(int x, int y) const {
        const uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
        return host::Color{p[0], p[1], p[2], p[3]};
    }
};

// Passes a failed read on as nullopt, so callers test the optional before they look at any pixel.
std::optional<Image> readPng(const std::string& path) {
    auto decoded = png_file::read(path);
    if (!decoded) return std::nullopt;
    return Image{decoded->width, decoded->height, std::move(decoded->rgba)};
}

// Libraries underneath may print lines of their own; ours start with "[host] ".
bool hasHostLine(const std::string& text) {
    // rfind with position 0 can match only at the very start of the text; the second search finds
    // later lines. "noise\n[host] failed" matches, while "noise [host] failed" does not, because
    // the mark must open a line.
    return text.rfind("[host] ", 0) == 0 || text.find("\n[host] ") != std::string::npos;
}

bool sameColor(host::Color a, host::Color b) {
    return a.r == b.r && a.g == b.g && a.b == b.b && a.a == b.a;
}

std::string describe(host::Color c) {
    return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + "," +
           std::to_string(c.a) + ")";
}

// What the X server itself says about a window, read over a connection of our own.
struct XWindowFacts {
    bool exists = false;
    std::string title;
    int width = 0;
    int height = 0;
    bool fixedSize = false;
};

// Set by recordXError and cleared by readXWindow before its queries, so it tells of errors since
// that point only.
bool g_xError = false;
// Xlib's default handler ends the process on a protocol error. This one only notes it, which lets
// a query on a window that does not exist come back as "not found" instead of killing the test
// run. Xlib ignores the return value.
int recordXError(Display*, XErrorEvent*) {
    g_xError = true;
    return 0;
}

// Opens a fresh connection for each call, so the answer comes from the server and not from
// anything SDL or the host layer remembers. Whichever way it leaves, a connection it opened is
// closed again.
XWindowFacts readXWindow(uint64_t id) {
    XWindowFacts facts;
    Display* display = XOpenDisplay(nullptr);
    if (!display || id == 0) {
        if (display) XCloseDisplay(display);
        return facts;
    }
    g_xError = false;
    // The handler belongs to the whole process, not to this connection, so the previous one is
    // kept and restored at the end.
    auto* previous = XSetErrorHandler(recordXError);
    const Window window = static_cast<Window>(id);
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, window, &attributes) && !g_xError) {
        facts.exists = true;
        facts.width = attributes.width;
        facts.height = attributes.height;
        char* name = nullptr;
        // The name is allocated by Xlib and has to be given back with XFree. A window without a
        // name leaves the title empty.
        if (XFetchName(display, window, &name) && name) {
            facts.title = name;
            XFree(name);
        }
        XSizeHints hints;
        long supplied = 0;
        if (XGetWMNormalHints(display, window, &hints, &supplied)) {
            // A window manager is told that a size is fixed by equal minimum and maximum hints.
            // Both flags must be present first, because the size fields carry no meaning without
            // them.
            facts.fixedSize = (hints.flags & PMinSize) && (hints.flags & PMaxSize) &&
                              hints.min_width == hints.max_width && hints.min_height == hints.max_height;
        }
    }
    // Waits until the server has handled everything sent, so a late error still reaches
    // recordXError. Restoring the handler before this would hand such an error to the previous
    // one.
    XSync(display, False);
    XSetErrorHandler(previous);
    XCloseDisplay(display);
    return facts;
}

// SDL flushes its requests but the server may serve our own connection first; ask again briefly.
template <typename Predicate>
XWindowFacts waitForXWindow(uint64_t id, Predicate done) {
    XWindowFacts facts;
    for (int attempt = 0; attempt < 100; ++attempt) {
        host::PollInputEvents();
        facts = readXWindow(id);
        if (done(facts)) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return facts;
}

// The window's aspect is 640 / 448, about 1.43. That lies between 4:3 (1.33) and 16:9 (1.78), so
// the letterbox cases get bars at the sides for one and at top and bottom for the other.
constexpr int kWidth = 640;
constexpr int kHeight = 448;
const std::string kTitle = "Rekilt | Host Test | SLUS-00000";

// Opens a new window for each test and closes it afterwards, so no test inherits textures, key
// states or a presentation path from the one before.
class HostWindow : public testing::Test {
protected:
    void SetUp() override {
        if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
        // The flags are given before InitWindow so that the window is created with them.
        host::SetConfigFlags(host::FLAG_WINDOW_RESIZABLE);
        host::InitWindow(kWidth, kHeight, kTitle);
        ASSERT_TRUE(host::IsWindowReady());
        // Let the window's own start-up events (exposure, focus) pass before a test counts edges.
        for (int i = 0; i < 5; ++i) host::PollInputEvents();
    }
    // GoogleTest runs this even when SetUp skipped or failed, so CloseWindow is also called when
    // no window was ever opened.
    void TearDown() override {
        host::CloseWindow();
        EXPECT_FALSE(host::IsWindowReady());
    }
};

TEST_F(HostWindow, OpensResizableAtRequestedSizeWithTitle) {
    EXPECT_EQ(host::GetScreenWidth(), kWidth);
    EXPECT_EQ(host::GetScreenHeight(), kHeight);
    EXPECT_FALSE(host::WindowShouldClose());
    EXPECT_TRUE(host::IsWindowState(host::FLAG_WINDOW_RESIZABLE));
    EXPECT_FALSE(host::IsWindowBorderless());

    const uint64_t id = host::GetWindowHandle();
    ASSERT_NE(id, 0u);
    // Waits for the title only; the size checks below use the same reading. kTitle sits at
    // namespace scope, so this lambda needs no capture, unlike the one for the local name further
    // down.
    XWindowFacts facts = waitForXWindow(id, [](const XWindowFacts& f) { return f.title == kTitle; });
    ASSERT_TRUE(facts.exists) << "the handle is no X window";
    EXPECT_EQ(facts.title, kTitle);
    EXPECT_EQ(facts.width, kWidth);
    EXPECT_EQ(facts.height, kHeight);
    EXPECT_FALSE(facts.fixedSize) << "window manager hints pin the size";

    const std::string renamed = "Rekilt | SLUS-99999";
    host::SetWindowTitle(renamed);
    facts = waitForXWindow(id, [&](const XWindowFacts& f) { return f.title == renamed; });
    EXPECT_EQ(facts.title, renamed);
}

// What a window manager sends when the user clicks the close button.
bool sendCloseRequest(uint64_t id) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    XEvent event;
    std::memset(&event, 0, sizeof(event));
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 makes the payload an array of longs, which is why the atom and the time go into
    // data.l.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask and no propagation, the server delivers the event to the client
    // that created the window, which here is the one behind the host layer.
    const bool sent = XSendEvent(display, static_cast<Window>(id), False, NoEventMask, &event) != 0;
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}

TEST_F(HostWindow, CloseButtonEndsTheFrameLoop) {
    ASSERT_TRUE(sendCloseRequest(host::GetWindowHandle()));
    int frames = 0;
    // Nothing here polls by name: the close request is picked up by the frames themselves, as
    // EndDrawing also polls input. The limit of 200 frames turns a lost request into a failed
    // check instead of an endless loop.
    while (!host::WindowShouldClose() && frames < 200) {
        host::BeginDrawing();
        host::EndDrawing();
        ++frames;
    }
    EXPECT_TRUE(host::WindowShouldClose()) << "no close after " << frames << " frames";
    EXPECT_TRUE(host::IsWindowReady()) << "closing is the program's decision";
}

// Size of the default screen as the server reports it, the measure for a window that fills the
// display. Without a connection it is {0, 0}.
std::pair<int, int> rootSize() {
    Display* display = XOpenDisplay(nullptr);
    if (!display) return {0, 0};
    const std::pair<int, int> size{DisplayWidth(display, DefaultScreen(display)),
                                   DisplayHeight(display, DefaultScreen(display))};
    XCloseDisplay(display);
    return size;
}

// The drawable follows the switch once the window system has answered it.
bool waitForScreenSize(int width, int height) {
    // Up to 200 tries with 10 ms of sleep after each, so at least two seconds before it answers
    // false. Polling inside the loop lets the host take in the resize events that change its
    // reported size.
    for (int attempt = 0; attempt < 200; ++attempt) {
        host::PollInputEvents();
        if (host::GetScreenWidth() == width && host::GetScreenHeight() == height) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(HostWindow, BorderlessToggleFillsTheDisplayAndComesBack) {
    const auto [rootWidth, rootHeight] = rootSize();
    host::ToggleBorderlessWindowed();
    // The state flag is expected to switch at once, while the size may arrive later and is
    // therefore waited for.
    EXPECT_TRUE(host::IsWindowBorderless());
    EXPECT_TRUE(host::IsWindowState(host::FLAG_BORDERLESS_WINDOWED_MODE));
    EXPECT_TRUE(waitForScreenSize(rootWidth, rootHeight))
        << host::GetScreenWidth() << "x" << host::GetScreenHeight() << " on a " << rootWidth << "x" << rootHeight
        << " display";
    host::ToggleBorderlessWindowed();
    EXPECT_FALSE(host::IsWindowBorderless());
    EXPECT_FALSE(host::IsWindowState(host::FLAG_BORDERLESS_WINDOWED_MODE));
    EXPECT_TRUE(waitForScreenSize(kWidth, kHeight)) << host::GetScreenWidth() << "x" << host::GetScreenHeight();
}

// A texture of 4 x 3 cells, each its own colour, none of them the bars' black or the clear colour.
host::Color cellColor(int cx, int cy) {
    return host::Color{static_cast<uint8_t>(40 + cx * 60), static_cast<uint8_t>(40 + cy * 80),
                       static_cast<uint8_t>((cx + cy) % 2 ? 230 : 20), 255};
}

// Spreads the 4 x 3 cells over any size by integer division. At width 64 columns 0 to 15 give cell
// 0 and column 16 gives cell 1. The sizes used by the letterbox cases divide evenly, so their
// cells are all equally large.
std::vector<uint8_t> cellPattern(int width, int height) {
    std::vector<uint8_t> rgba(static_cast<size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const host::Color c = cellColor(x * 4 / width, y * 3 / height);
            uint8_t* p = &rgba[(static_cast<size_t>(y) * width + x) * 4];
            p[0] = c.r;
            p[1] = c.g;
            p[2] = c.b;
            p[3] = c.a;
        }
    }
    return rgba;
}

// The aspect is the shape the picture must have on screen; the texture size is only its resolution
// and may have another shape, as with 40 x 30 shown at the window's aspect.
struct LetterboxCase {
    const char* name;
    float aspect;
    int textureWidth;
    int textureHeight;
};

// Every pixel of the screenshot: black in the bars, the cell's colour inside the picture. Pixels within
// a pixel of an edge may be either neighbour and are not judged.
void expectLetterboxed(const Image& shot, const LetterboxCase& c) {
    ASSERT_EQ(shot.width, kWidth);
    ASSERT_EQ(shot.height, kHeight);
    const double screenAspect = static_cast<double>(kWidth) / kHeight;
    // A picture narrower than the window takes the full height and leaves bars at the sides;
    // otherwise it takes the full width. For 4:3, w = 448 * 4 / 3 = 597.33, h = 448 and left =
    // 21.33. For 16:9, w = 640, h = 360 and top = 44.
    const double w = c.aspect < screenAspect ? kHeight * c.aspect : kWidth;
    const double h = w / c.aspect;
    const double left = (kWidth - w) / 2;
    const double top = (kHeight - h) / 2;
    const host::Color black{0, 0, 0, 255};
    int wrong = 0;
    // Stops after ten wrong pixels, since a shifted picture would otherwise report hundreds of
    // thousands of them.
    for (int y = 0; y < shot.height && wrong < 10; ++y) {
        for (int x = 0; x < shot.width && wrong < 10; ++x) {
            // Pixels are judged at their centres, hence the half.
            const double px = x + 0.5;
            const double py = y + 0.5;
            // Position in cells: 4 across, 3 down.
            const double u = (px - left) / w * 4;
            const double v = (py - top) / h * 3;
            std::optional<host::Color> expected;
            // In the 4:3 case left is 21.33, so columns 0 to 19 must be black (19.5 < 20.33).
            // Columns 20 and 21 get no expectation, and from column 22 on the first cell's colour
            // is required, its centre being 1.17 pixels inside.
            if (px < left - 1 || px > left + w + 1 || py < top - 1 || py > top + h + 1) {
                expected = black;
            } else if (u > 0 && u < 4 && v > 0 && v < 3) {
                // The fraction of u times the cell's width is the distance in pixels from the
                // cell's left edge. Testing it against both edges leaves out the seams between
                // cells as well as the picture's outer border.
                const double intoCellX = (u - static_cast<int>(u)) * (w / 4);
                const double intoCellY = (v - static_cast<int>(v)) * (h / 3);
                if (intoCellX > 1 && intoCellX < w / 4 - 1 && intoCellY > 1 && intoCellY < h / 3 - 1) {
                    expected = cellColor(static_cast<int>(u), static_cast<int>(v));
                }
            }
            if (expected && !sameColor(shot.at(x, y), *expected)) {
                ADD_FAILURE() << c.name << ": pixel (" << x << "," << y << ") is " << describe(shot.at(x, y))
                              << ", expected " << describe(*expected);
                ++wrong;
            }
        }
    }
}

// The same window drawn by the CPU into the window surface instead of through OpenGL.
class HostPlainWindow : public HostWindow {
protected:
    void SetUp() override {
        HostWindow::SetUp();
        // A skip or fatal failure in the base SetUp returns only from that function, so it has to
        // be asked for here. Without this the plain path would be requested for a window that does
        // not exist.
        if (IsSkipped() || HasFatalFailure()) return;
        ASSERT_TRUE(host::UsePlainPresent(1)) << "no window surface";
        ASSERT_TRUE(host::UsesPlainPresent());
    }
};

// Shared by both fixtures, so the OpenGL path and the plain path are held to the same pixels. It
// works on whichever window the fixture has opened.
void checkLetterboxCases() {
    const LetterboxCase cases[] = {
        {"4:3 pillarbox", 4.0f / 3.0f, 64, 48},
        {"16:9 letterbox", 16.0f / 9.0f, 96, 54},
        {"window aspect, no bars", static_cast<float>(kWidth) / kHeight, 40, 30},
    };
    // No case uses 16 x 16, so even the first update has to change the size.
    const host::TextureId texture = host::CreateStreamTexture(16, 16);
    ASSERT_NE(texture, 0u);
    for (const LetterboxCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case changes the size, so the texture is re-created behind the same id.
        const std::vector<uint8_t> pattern = cellPattern(c.textureWidth, c.textureHeight);
        host::UpdateStreamTexture(texture, pattern.data(), c.textureWidth, c.textureHeight);

        const std::string during = tempPath("during.png");
        // The loop runs by reference, so the address difference is the case's index: 0, 1 or 2.
        // Each kept screenshot thereby gets its own name.
        const std::string after = tempPath("after_" + std::to_string(&c - cases) + ".png");
        host::BeginDrawing();
        // Not black: the bars must be painted by the letterbox, not left from the clear.
        host::ClearBackground(host::Color{255, 0, 255, 255});
        host::DrawTextureLetterboxed(texture, c.aspect);
        ASSERT_TRUE(host::TakeScreenshot(during));
        host::EndDrawing();
        // The program captures after EndDrawing: the presented frame must still be what is read.
        ASSERT_TRUE(host::TakeScreenshot(after));

        const std::optional<Image> duringShot = readPng(during);
        const std::optional<Image> afterShot = readPng(after);
        ASSERT_TRUE(duringShot && afterShot) << "libpng cannot read the screenshots back";
        expectLetterboxed(*afterShot, c);
        // expectLetterboxed judges only the later shot. Exact equality carries its result over to
        // the one taken before presenting, including the edge pixels that were not judged.
        EXPECT_EQ(duringShot->rgba, afterShot->rgba) << "the frame read after presenting differs";
        // Only the variable's presence counts, whatever its value. The shots are kept for looking
        // at, and only those taken after presenting.
        if (std::getenv("KIVO_HOST_KEEP_SHOTS")) {
            std::printf("kept %s\n", after.c_str());
        } else {
            std::remove(after.c_str());
        }
        std::remove(during.c_str());
    }
    host::DestroyTexture(texture);
}

TEST_F(HostWindow, LetterboxedStreamTextureReachesTheScreenshot) { checkLetterboxCases(); }

TEST_F(HostPlainWindow, LetterboxedStreamTextureReachesTheScreenshot) { checkLetterboxCases(); }

// A frame with everything the program draws: a game picture scaled with linear filtering into 4:3, a
// mirrored part of it, a translucent rectangle, the menu's rounded panel, its outline, a line and text.
void drawEverything(host::TextureId texture) {
    host::BeginDrawing();
    host::ClearBackground(host::Color{0, 0, 0, 255});
    host::DrawTextureLetterboxed(texture, 4.0f / 3.0f);
    // A negative source width mirrors the picture horizontally. The 160 x 112 part is also
    // stretched to 200 x 120, so scaling and tint are compared in the same call.
    host::DrawTexturePro(texture, {0.0f, 0.0f, -160.0f, 112.0f}, {400.0f, 300.0f, 200.0f, 120.0f},
                         host::Color{255, 200, 160, 255});
    host::DrawRectangle(0, 0, kWidth, kHeight, host::Color{0, 0, 0, 120});
    // The fractional position puts the panel's edges between pixels, where the two paths have to
    // agree on partial coverage.
    host::DrawRectangleRounded({60.5f, 80.25f, 420.0f, 200.0f}, 0.04f, 8, host::Color{10, 9, 9, 232});
    host::DrawRectangleRoundedLinesEx({60.5f, 80.25f, 420.0f, 200.0f}, 0.04f, 8, 2.0f, host::Color{110, 96, 80, 255});
    host::DrawLineEx({100.0f, 130.0f}, {440.0f, 130.0f}, 1.5f, host::Color{110, 96, 80, 255});
    host::DrawTextEx(host::GetFontDefault(), "Options  < Off >", {110.0f, 96.0f}, 30.0f, 1.0f,
                     host::Color{226, 218, 200, 255});
    host::DrawRectangle(84, 150, 380, 40, host::Color{176, 38, 52, 70});
    host::DrawTextEx(host::GetFontDefault(), "Borderless window over the whole monitor.", {90.0f, 200.0f}, 17.0f, 1.0f,
                     host::Color{150, 142, 128, 255});
    host::EndDrawing();
}

// Runs a complete window life for one path and returns what was on screen, or nullopt if the
// window, the path or the file fails. The window is closed before returning, so the caller can run
// both paths one after the other in one process.
std::optional<Image> shotOfEverything(bool plain) {
    host::SetConfigFlags(host::FLAG_WINDOW_RESIZABLE);
    host::InitWindow(kWidth, kHeight, kTitle);
    if (!host::IsWindowReady()) return std::nullopt;
    // The result tells whether the plain path is in use, so it must equal the request in both
    // directions. This has to happen before the texture is created, as the choice is refused while
    // a GL texture exists.
    if (plain != host::UsePlainPresent(plain ? 1 : 0)) {
        host::CloseWindow();
        return std::nullopt;
    }
    for (int i = 0; i < 5; ++i) host::PollInputEvents();
    // A 640 x 448 game frame: the cells with a one-pixel checker inside each, which the scaling blurs.
    std::vector<uint8_t> frame = cellPattern(640, 448);
    for (size_t i = 0; i < frame.size(); i += 4) {
        const size_t pixel = i / 4;
        // Halves green on every pixel where column plus row is odd, for example 120 to 60. Such
        // fine detail makes differences in linear filtering visible, which flat cells would hide.
        if ((pixel % 640 + pixel / 640) % 2) frame[i + 1] = static_cast<uint8_t>(frame[i + 1] / 2);
    }
    const host::TextureId texture = host::CreateStreamTexture(640, 448);
    host::SetTextureFilter(texture, true);
    host::UpdateStreamTexture(texture, frame.data(), 640, 448);
    drawEverything(texture);
    const std::string path = tempPath(plain ? "plain.png" : "gl.png");
    const bool written = host::TakeScreenshot(path);
    host::DestroyTexture(texture);
    host::CloseWindow();
    if (!written) return std::nullopt;
    std::optional<Image> shot = readPng(path);
    std::remove(path.c_str());
    return shot;
}

// Both presentation paths show the same window: the rounding of filters and blends may differ by a few
// steps, and the edges of glyphs and of anti-aliased outlines somewhat more.
TEST(HostPresentPaths, PlainPathShowsWhatOpenGLShows) {
    if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
    const std::optional<Image> gl = shotOfEverything(false);
    const std::optional<Image> plain = shotOfEverything(true);
    ASSERT_TRUE(gl && plain);
    ASSERT_EQ(gl->width, plain->width);
    ASSERT_EQ(gl->height, plain->height);
    int far = 0, worst = 0;
    for (int y = 0; y < gl->height; ++y) {
        for (int x = 0; x < gl->width; ++x) {
            const host::Color a = gl->at(x, y), b = plain->at(x, y);
            // The difference of a pixel is that of its worst colour channel; alpha is not
            // compared.
            const int d = std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
            worst = std::max(worst, d);
            if (d > 4) ++far;
        }
    }
    std::printf("plain vs OpenGL: %d pixels more than 4 steps apart, worst %d\n", far, worst);
    // Integer division allows 640 * 448 / 1000 = 286 pixels beyond four steps. The second limit
    // keeps even those few close, so a misplaced glyph cannot hide within the allowance.
    EXPECT_LE(far, gl->width * gl->height / 1000) << "pixels more than 4 steps apart; worst " << worst;
    EXPECT_LE(worst, 32);
}

TEST_F(HostPlainWindow, ChoosingAPathNeedsTheWindowWithoutTextures) {
    // Chosen already: asking again keeps it, and OpenGL cannot come back on this window.
    EXPECT_TRUE(host::UsePlainPresent(1));
    // The result says which path is in use, not whether the request was granted: asking for OpenGL
    // still answers true here, because the window stays on the plain path.
    EXPECT_TRUE(host::UsePlainPresent(0));
    // Closing and opening inside the test is what resets the choice. The fixture's TearDown then
    // closes this second window.
    host::CloseWindow();
    host::InitWindow(kWidth, kHeight, kTitle);
    ASSERT_TRUE(host::IsWindowReady());
    EXPECT_FALSE(host::UsesPlainPresent()) << "a new window starts on OpenGL";
    const host::TextureId texture = host::CreateStreamTexture(8, 8);
    ASSERT_NE(texture, 0u);
    EXPECT_FALSE(host::UsePlainPresent(1)) << "a GL texture exists";
    EXPECT_FALSE(host::UsesPlainPresent());
    host::DestroyTexture(texture);
}

// An idle tick leaves the window as the last frame left it, whatever is drawn inside it, tells that
// something wanted to draw, and still polls input.
void checkIdleTicks() {
    const std::string before = tempPath("idle_before.png"), after = tempPath("idle_after.png");
    host::BeginDrawing();
    host::ClearBackground(host::Color{200, 30, 30, 255});
    host::EndDrawing();
    ASSERT_TRUE(host::TakeScreenshot(before));

    // One thing to draw inside an idle tick; dropped is the answer expected from EndIdleTick. The
    // empty first step shows that the answer is false when nothing was drawn.
    struct Step {
        const char* what;
        void (*draw)();
        bool dropped;
    };
    const Step steps[] = {
        {"nothing drawn", [] {}, false},
        {"clear", [] { host::ClearBackground(host::Color{0, 0, 255, 255}); }, true},
        {"rectangle", [] { host::DrawRectangle(0, 0, 100, 100, host::Color{0, 255, 0, 255}); }, true},
        {"text", [] { host::DrawTextEx(host::GetFontDefault(), "menu", {10, 10}, 30, 1, {255, 255, 255, 255}); },
         true},
        {"rounded panel", [] { host::DrawRectangleRounded({10, 10, 200, 100}, 0.1f, 4, {9, 9, 9, 230}); }, true},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // Usage 4 is the A key. The event waits until the idle tick polls, so seeing the press
        // afterwards proves that the tick polled.
        ASSERT_TRUE(host::test::injectKey(4, true));
        host::BeginIdleTick();
        step.draw();
        EXPECT_EQ(host::EndIdleTick(), step.dropped);
        EXPECT_TRUE(host::IsKeyPressed(host::KEY_A)) << "the idle tick polled no input";
        // The release needs a poll of its own, otherwise the key would still be down in the next
        // step and its press would give no new edge.
        ASSERT_TRUE(host::test::injectKey(4, false));
        host::PollInputEvents();
        ASSERT_TRUE(host::TakeScreenshot(after));
        const std::optional<Image> a = readPng(before), b = readPng(after);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->rgba, b->rgba) << "the window changed";
    }
    // A window the window system uncovered asks for a frame until one is drawn.
    host::BeginDrawing();
    EXPECT_FALSE(host::NeedsRedraw());
    host::ClearBackground(host::Color{200, 30, 30, 255});
    host::EndDrawing();
    ASSERT_TRUE(host::test::injectExposed());
    host::BeginIdleTick();
    // The idle tick takes in the exposure but nothing tries to draw, so EndIdleTick answers false.
    // The request is kept separately and outlives the tick.
    EXPECT_FALSE(host::EndIdleTick());
    EXPECT_TRUE(host::NeedsRedraw());
    // Drawing works again in the next frame.
    host::BeginDrawing();
    host::ClearBackground(host::Color{0, 0, 255, 255});
    EXPECT_FALSE(host::NeedsRedraw());
    host::EndDrawing();
    ASSERT_TRUE(host::TakeScreenshot(after));
    const std::optional<Image> b = readPng(after);
    ASSERT_TRUE(b);
    // One pixel is enough, since the frame is a single clear colour. Blue instead of red shows
    // that drawing reaches the window again after the idle ticks.
    EXPECT_TRUE(sameColor(b->at(5, 5), host::Color{0, 0, 255, 255})) << describe(b->at(5, 5));
    std::remove(before.c_str());
    std::remove(after.c_str());
}

TEST_F(HostWindow, IdleTicksShowTheLastFrameAndPollInput) { checkIdleTicks(); }

TEST_F(HostPlainWindow, IdleTicksShowTheLastFrameAndPollInput) { checkIdleTicks(); }

TEST_F(HostWindow, ScreenshotFailuresAreReported) {
    const std::string directory = testing::TempDir();
    const std::string paths[] = {"/nonexistent-kivo-dir/shot.png", directory, ""};
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        host::BeginDrawing();
        host::ClearBackground(host::Color{0, 0, 255, 255});
        // Capture starts just before the call and ends right after it, so a line printed by the
        // drawing calls cannot pass for the error message.
        testing::internal::CaptureStderr();
        const bool written = host::TakeScreenshot(path);
        const std::string error = testing::internal::GetCapturedStderr();
        host::EndDrawing();
        EXPECT_FALSE(written);
        EXPECT_TRUE(hasHostLine(error)) << error;
    }
    // A failed screenshot must not create the missing folder either.
    EXPECT_FALSE(std::filesystem::exists("/nonexistent-kivo-dir/shot.png"));
}

// USB HID keyboard usages (the numbering of the USB HID usage tables) and the raylib key each is.
struct UsageKey {
    int usage;
    int key;
};

// Picks mainly the ends of runs, such as A and Z, 1 and 0, F11 and F12, plus keys outside any run.
// An offset error in a run shows at its ends. The digits start with 1, so usage 39 is zero.
constexpr UsageKey kUsageKeys[] = {
    {4, host::KEY_A}, {29, host::KEY_Z}, {30, host::KEY_ONE}, {39, host::KEY_ZERO},
    {40, host::KEY_ENTER}, {41, host::KEY_ESCAPE}, {42, host::KEY_BACKSPACE}, {43, host::KEY_TAB},
    {44, host::KEY_SPACE}, {45, host::KEY_MINUS}, {53, host::KEY_GRAVE}, {58, host::KEY_F1},
    {59, host::KEY_F2}, {68, host::KEY_F11}, {69, host::KEY_F12}, {73, host::KEY_INSERT},
    {79, host::KEY_RIGHT}, {80, host::KEY_LEFT}, {81, host::KEY_DOWN}, {82, host::KEY_UP},
    {88, host::KEY_KP_ENTER}, {89, host::KEY_KP_1}, {98, host::KEY_KP_0}, {224, host::KEY_LEFT_CONTROL},
    {225, host::KEY_LEFT_SHIFT}, {226, host::KEY_LEFT_ALT}, {228, host::KEY_RIGHT_CONTROL},
    {229, host::KEY_RIGHT_SHIFT},
};

// Scans all codes from 1 to 511 instead of asking for one key, so a press that also sets a wrong
// code is noticed. Code 0 is left out because it stands for "no key".
std::vector<int> keysDown() {
    std::vector<int> down;
    for (int key = 1; key < 512; ++key) {
        if (host::IsKeyDown(key)) down.push_back(key);
    }
    return down;
}

TEST_F(HostWindow, PhysicalKeysMapToRaylibCodes) {
    for (const UsageKey& k : kUsageKeys) {
        SCOPED_TRACE("usage " + std::to_string(k.usage));
        ASSERT_TRUE(host::test::injectKey(k.usage, true));
        host::PollInputEvents();
        EXPECT_EQ(keysDown(), std::vector<int>{k.key});
        ASSERT_TRUE(host::test::injectKey(k.usage, false));
        host::PollInputEvents();
        EXPECT_TRUE(keysDown().empty());
    }
}

// The steps build on each other: the key's state carries over from one row to the next, so rows
// cannot be reordered or removed alone.
struct KeyStep {
    const char* what;
    std::vector<std::pair<bool, bool>> events;  // (down, repeat) for the A key, before the poll
    bool down;
    bool pressed;
    bool released;
    std::vector<int> queued;  // what GetKeyPressed hands out after the poll
};

TEST_F(HostWindow, KeyEdgesLastExactlyOnePoll) {
    constexpr int kUsageA = 4;
    const KeyStep steps[] = {
        {"goes down", {{true, false}}, true, true, false, {host::KEY_A}},
        {"stays down", {}, true, false, false, {}},
        {"auto-repeat is no press", {{true, true}, {true, true}}, true, false, false, {}},
        {"goes up", {{false, false}}, false, false, true, {}},
        {"stays up", {}, false, false, false, {}},
        {"tap inside one poll", {{true, false}, {false, false}}, false, false, false, {host::KEY_A}},
        {"down again", {{true, false}}, true, true, false, {host::KEY_A}},
        {"polled through EndDrawing", {}, true, false, false, {}},
        {"up again", {{false, false}}, false, false, true, {}},
    };
    for (const KeyStep& step : steps) {
        SCOPED_TRACE(step.what);
        for (const auto& [down, repeat] : step.events) ASSERT_TRUE(host::test::injectKey(kUsageA, down, repeat));
        // The step's label selects the branch, so renaming it in the table without changing it
        // here would silently poll the ordinary way.
        if (std::string(step.what) == "polled through EndDrawing") {
            host::BeginDrawing();
            host::EndDrawing();
        } else {
            host::PollInputEvents();
        }
        EXPECT_EQ(host::IsKeyDown(host::KEY_A), step.down);
        EXPECT_EQ(host::IsKeyPressed(host::KEY_A), step.pressed);
        EXPECT_EQ(host::IsKeyReleased(host::KEY_A), step.released);
        std::vector<int> queued;
        // Empties the queue on every step. A press left behind would otherwise show up in the next
        // row.
        for (int key = host::GetKeyPressed(); key != 0; key = host::GetKeyPressed()) queued.push_back(key);
        EXPECT_EQ(queued, step.queued);
        // Control: events for the A key must not touch another key.
        EXPECT_FALSE(host::IsKeyDown(host::KEY_B));
    }
}

TEST(HostNoDisplay, EveryCallIsHarmless) {
    // SDL itself would fall back to a driver that draws nowhere; that is no window either.
    ScopedEnv display("DISPLAY", std::nullopt);
    ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
    ScopedEnv driver("SDL_VIDEODRIVER", std::nullopt);
    testing::internal::CaptureStderr();
    host::InitWindow(kWidth, kHeight, kTitle);
    const std::string error = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(host::IsWindowReady());
    EXPECT_TRUE(hasHostLine(error)) << error;

    // With no window the answer is true, so a normal frame loop ends before its first frame
    // instead of running for ever.
    EXPECT_TRUE(host::WindowShouldClose());
    EXPECT_EQ(host::GetScreenWidth(), 0);
    EXPECT_EQ(host::GetWindowHandle(), 0u);
    host::SetWindowTitle("x");
    host::ToggleBorderlessWindowed();
    EXPECT_FALSE(host::IsWindowBorderless());
    host::BeginDrawing();
    host::ClearBackground(host::Color{1, 2, 3, 255});
    // Id 0 means that no texture was made. The calls below use id 1, which was never handed out,
    // and must leave it at that.
    EXPECT_EQ(host::CreateStreamTexture(64, 48), 0u);
    const uint8_t pixel[4] = {1, 2, 3, 4};
    host::UpdateStreamTexture(1, pixel, 1, 1);
    host::DrawTextureLetterboxed(1, 4.0f / 3.0f);
    host::DrawTexturePro(1, host::Rectangle{0, 0, 1, 1}, host::Rectangle{0, 0, 1, 1}, host::Color{255, 255, 255, 255});
    host::DrawRectangle(0, 0, 10, 10, host::Color{255, 0, 0, 255});
    host::SetTextureFilter(1, true);
    host::DestroyTexture(1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(host::TakeScreenshot(tempPath("none.png")));
    EXPECT_TRUE(hasHostLine(testing::internal::GetCapturedStderr()));
    host::EndDrawing();
    host::PollInputEvents();
    // Without a window the hook refuses the event, which is why the window tests assert its result
    // before they rely on a key.
    EXPECT_FALSE(host::test::injectKey(4, true));
    EXPECT_FALSE(host::IsKeyDown(host::KEY_A));
    EXPECT_EQ(host::GetKeyPressed(), 0);
    host::HideCursor();
    host::DisableCursor();
    host::EnableCursor();
    EXPECT_FALSE(host::IsGamepadAvailable(0));
    EXPECT_EQ(host::GetGamepadName(0), "");
    EXPECT_FALSE(host::IsGamepadButtonDown(0, host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN));
    EXPECT_EQ(host::GetGamepadAxisMovement(0, host::GAMEPAD_AXIS_LEFT_X), 0.0f);
    host::CloseWindow();
}

TEST(HostPng, WritesWhatLibpngReadsBackAndRefusesBadImages) {
    const int width = 5;
    const int height = 3;
    std::vector<uint8_t> rgba(width * height * 4);
    // Gives each of the 60 bytes a different value, alpha included: 11, 48, 85 and so on, wrapping
    // at 256. Swapped channels, shifted rows or colours multiplied by alpha would therefore all
    // show in the comparison.
    for (size_t i = 0; i < rgba.size(); ++i) rgba[i] = static_cast<uint8_t>(i * 37 + 11);
    const std::string path = tempPath("raw.png");
    ASSERT_TRUE(host::WritePng(path, rgba.data(), width, height));
    const std::optional<Image> back = readPng(path);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, width);
    EXPECT_EQ(back->height, height);
    EXPECT_EQ(back->rgba, rgba);
    std::remove(path.c_str());

    // Inputs that must be refused with a message and without leaving a file, even where the path
    // itself could be written.
    struct Bad {
        const char* what;
        std::string path;
        const void* pixels;
        int width;
        int height;
    };
    const Bad bad[] = {
        {"no pixels", tempPath("bad.png"), nullptr, 4, 4},
        {"zero width", tempPath("bad.png"), rgba.data(), 0, 3},
        {"negative height", tempPath("bad.png"), rgba.data(), 5, -1},
        {"missing folder", "/nonexistent-kivo-dir/raw.png", rgba.data(), width, height},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.what);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(host::WritePng(b.path, b.pixels, b.width, b.height));
        EXPECT_TRUE(hasHostLine(testing::internal::GetCapturedStderr()));
        EXPECT_FALSE(std::filesystem::exists(b.path));
    }
}

TEST(HostGamepad, MappingLinesAreCountedOrRejected) {
    // Ends in a comma, so a platform field can be appended directly or left out.
    const std::string pad =
        "03000000341200007856000011010000,Kivo Bench Pad,a:b0,b:b1,x:b2,y:b3,back:b6,start:b7,"
        "leftshoulder:b4,rightshoulder:b5,dpup:h0.1,dpdown:h0.4,dpleft:h0.8,dpright:h0.2,"
        "leftx:a0,lefty:a1,rightx:a3,righty:a4,lefttrigger:a2,righttrigger:a5,";
    // The count is of lines understood, not of mappings in effect: a line for another platform
    // counts as one, while comments, blank lines and malformed lines count as none.
    struct Case {
        const char* what;
        std::string text;
        int accepted;
    };
    const Case cases[] = {
        {"one line for this platform", pad + "platform:Linux,", 1},
        {"one line without a platform", pad, 1},
        {"comments, blank lines and CRLF around two lines",
         "# gamepads\r\n\r\n" + pad + "platform:Linux,\r\n   \r\n" +
             "03000000341200007957000011010000,Kivo Other Pad,a:b1,b:b0,platform:Linux,\r\n",
         2},
        {"another platform's line is understood, not applied", pad + "platform:Windows,", 1},
        {"garbage", "this is not a gamepad mapping", 0},
        {"empty text", "", 0},
        {"only comments", "# nothing here\n#\n", 0},
        {"short GUID", "0300000034120000785600001101000,Kivo Bench Pad,a:b0,platform:Linux,", 0},
        {"GUID that is not hex", "0300000034120000785600001101000g,Kivo Bench Pad,a:b0,platform:Linux,", 0},
        {"no name", "03000000341200007856000011010000", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(host::SetGamepadMappings(c.text), c.accepted);
    }
    // No real pad is attached to the test machine.
    EXPECT_FALSE(host::IsGamepadAvailable(-1));
    EXPECT_FALSE(host::IsGamepadAvailable(4));
    EXPECT_FALSE(host::IsGamepadButtonPressed(7, 1));
}

TEST(HostAudio, PullRunsOnTheDeviceThreadAndStopsWhenClosed) {
    // Must be set before the device is opened, as SDL picks its audio driver at that time.
    ScopedEnv driver("SDL_AUDIODRIVER", "dummy");
    host::InitAudioDevice();
    if (!host::IsAudioDeviceReady()) {
        // Even without a device the refusal can be checked, so this is done before the test skips.
        EXPECT_FALSE(host::OpenAudioStream(48000, [](int16_t*, uint64_t) -> uint64_t { return 0; }));
        host::CloseAudioDevice();
        GTEST_SKIP() << "SDL's dummy audio driver opened no device here";
    }
    // Atomic because the pull function writes these on the device's thread while the test reads
    // them on its own.
    struct Counters {
        std::atomic<int> calls{0};
        std::atomic<uint64_t> frames{0};
        std::atomic<bool> otherThread{false};
    };
    // Shared ownership serves as a probe: each living copy of the pull function holds one
    // reference, so use_count tells whether the host still keeps a copy.
    auto counters = std::make_shared<Counters>();
    const std::thread::id testThread = std::this_thread::get_id();
    host::AudioPull pull = [counters, testThread](int16_t* destination, uint64_t frames) -> uint64_t {
        // Write half of what is asked; the host fills the rest with silence.
        for (uint64_t i = 0; i < frames; ++i) destination[i] = 1000;
        counters->frames += frames;
        counters->otherThread = std::this_thread::get_id() != testThread;
        // Counted last on purpose worth keeping: the test waits for calls to leave 0, and by then
        // frames and otherThread have already been stored.
        counters->calls++;
        return frames / 2;
    };

    testing::internal::CaptureStderr();
    // Another sample rate and a missing pull function are both refused. The captured text covers
    // the two calls together, so one host line is enough for the check.
    EXPECT_FALSE(host::OpenAudioStream(44100, pull));
    EXPECT_FALSE(host::OpenAudioStream(48000, nullptr));
    EXPECT_TRUE(hasHostLine(testing::internal::GetCapturedStderr()));
    EXPECT_FALSE(host::IsAudioStreamPlaying());
    // One reference is the local pointer, the other is the copy captured in pull. A third would
    // mean that the refused call had stored the function.
    EXPECT_EQ(counters.use_count(), 2) << "a refused stream kept its pull function";

    ASSERT_TRUE(host::OpenAudioStream(48000, pull));
    EXPECT_TRUE(host::IsAudioStreamPlaying());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Leaves at the first callback; the five seconds only bound the wait when the device never
    // asks.
    while (counters->calls == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    host::CloseAudioStream();
    EXPECT_FALSE(host::IsAudioStreamPlaying());
    ASSERT_GT(counters->calls.load(), 0) << "the device never asked for samples";
    EXPECT_GT(counters->frames.load(), 0u);
    EXPECT_TRUE(counters->otherThread.load());

    // Once closed the pull is released and never called again.
    const int callsAtClose = counters->calls;
    // Drops the test's own copy, so a count of 1 can be reached only if the host has released its
    // copy too.
    pull = nullptr;
    EXPECT_EQ(counters.use_count(), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(counters->calls.load(), callsAtClose);

    host::CloseAudioDevice();
    EXPECT_FALSE(host::IsAudioDeviceReady());
    EXPECT_FALSE(host::OpenAudioStream(48000, [](int16_t*, uint64_t) -> uint64_t { return 0; }));
}

TEST(HostAudio, MissingDriverLeavesTheDeviceClosed) {
    // A driver name that SDL does not know makes opening fail in a predictable way, whatever sound
    // hardware the machine has.
    ScopedEnv driver("SDL_AUDIODRIVER", "no-such-driver");
    testing::internal::CaptureStderr();
    host::InitAudioDevice();
    const std::string error = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host::IsAudioDeviceReady());
    EXPECT_TRUE(hasHostLine(error)) << error;
    EXPECT_FALSE(host::OpenAudioStream(48000, [](int16_t*, uint64_t) -> uint64_t { return 0; }));
    // Both closing calls run with nothing open, so they must cope with being called after a failed
    // start.
    host::CloseAudioStream();
    host::CloseAudioDevice();
}

}  // namespace
