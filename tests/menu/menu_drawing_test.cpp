// The menu as drawn over the game picture, read back from screenshots at two window sizes: the dimming,
// the panel, the selection bar at their places and colours, and text that stays inside the panel.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/host.h"
#include "menu/kivo_menu.h"
#include "menu/menu_registry.h"
#include "tests/testkit/png_file.h"

namespace {

namespace fs = std::filesystem;

// Draws a three-option menu over a flat game colour in a real window, once at 640x448 and once at
// 1920x1080, and checks the screenshot's pixels against values worked out here. The expected
// colours come from blending each layer over the one below it, and the expected places from a
// second copy of the panel's layout arithmetic, so a change to the menu's sizes or colours must be
// made here too. Each pass resets the menu, adds the options, opens the window, draws one frame,
// saves it and then measures the picture.
constexpr host::Color kGame{200, 100, 50, 255};

// Blends one channel of a colour with the given alpha over an opaque one, rounded to nearest: 10
// at alpha 232 over 105.9 gives 9.1 + 9.55, so 19.
uint8_t over(uint8_t top, uint8_t alpha, double under) {
    return static_cast<uint8_t>(std::lround(top * alpha / 255.0 + under * (255 - alpha) / 255.0));
}

// Allows 3 steps per channel for rounding in the blending; alpha is not compared.
void expectNear(png_file::Rgba got, int r, int g, int b, const char* what) {
    EXPECT_NEAR(got.r, r, 3) << what;
    EXPECT_NEAR(got.g, g, 3) << what;
    EXPECT_NEAR(got.b, b, 3) << what;
}

struct Geometry {
    float s, T, R, S, Wp, Hp, X0, Y0;
};

// Repeats the menu's layout for this many rows. At 640x448 the scale is held at 0.6 (448/1080 is
// 0.41) and the width at 0.8 * 640 = 512 instead of 528, so X0 is 64. At 1920x1080 the scale is 1,
// the width 880 and X0 520. The two sizes thus take both sides of each limit.
Geometry geometry(float W, float H, int rows) {
    Geometry g;
    g.s = std::max(H / 1080.0f, 0.6f);
    g.T = 46 * g.s;
    g.R = 30 * g.s;
    g.S = 22 * g.s;
    g.Wp = std::min(880 * g.s, 0.8f * W);
    g.Hp = rows * 1.55f * g.R + 2.2f * g.T + 4 * g.S;
    g.X0 = (W - g.Wp) / 2;
    g.Y0 = (H - g.Hp) / 2;
    return g;
}

TEST(MenuDrawing, PanelBarAndTextAtTwoSizes) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no DISPLAY (run under xvfb-run)";
    // The process id keeps test processes running side by side from sharing screenshots.
    const fs::path dir = fs::temp_directory_path() / ("kivo_menu_drawing_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const std::string longHelp =
        "A help text far longer than the panel is wide, so that the menu has to draw it smaller to keep it inside "
        "the panel, all of it, from its first letter to its very last one.";
    for (const auto& [width, height] : {std::pair{640, 448}, std::pair{1920, 1080}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        // The expected panel height counts exactly three rows and the bar is looked for on the
        // first, so both resets come before the options are added.
        kivo_menu::detail::resetForTests();
        kivo_menu::detail::resetNavigationForTests();
        for (int i = 0; i < 3; ++i) {
            kivo_menu::Option o;
            o.key = "k" + std::to_string(i);
            o.label = "Option " + std::to_string(i);
            o.help = longHelp;
            o.choices = {"Off", "On"};
            o.get = [] { return 1; };
            o.set = [](int) {};
            o.order = i;
            kivo_menu::addOption(o);
        }
        host::InitWindow(width, height, "menu drawing");
        ASSERT_TRUE(host::IsWindowReady());
        for (int i = 0; i < 3; ++i) host::PollInputEvents();
        const int W = host::GetScreenWidth(), H = host::GetScreenHeight();
        // The layout and the pixel loops below use this size, so a window of another size has to
        // stop the test here.
        ASSERT_EQ(W, width);
        ASSERT_EQ(H, height);
        kivo_menu::setOpen(true);
        const std::string shot = (dir / ("menu_" + std::to_string(width) + ".png")).string();
        host::BeginDrawing();
        host::ClearBackground(kGame);
        kivo_menu::updateAndDraw(static_cast<float>(W), static_cast<float>(H));
        ASSERT_TRUE(host::TakeScreenshot(shot));
        host::EndDrawing();
        host::CloseWindow();
        kivo_menu::setOpen(false);

        const auto image = png_file::read(shot);
        ASSERT_TRUE(image);
        const Geometry g = geometry(static_cast<float>(W), static_cast<float>(H), 3);
        // Dimming leaves 135/255 of the game colour, so red goes from 200 to 105.9. The panel and
        // then the bar are blended over that result in turn.
        const double dim[3] = {kGame.r * 135 / 255.0, kGame.g * 135 / 255.0, kGame.b * 135 / 255.0};
        expectNear(image->at(5, 5), std::lround(dim[0]), std::lround(dim[1]), std::lround(dim[2]), "dimmed game");
        const int panel[3] = {over(10, 232, dim[0]), over(9, 232, dim[1]), over(9, 232, dim[2])};
        // Left of the bar's sample point and above the first row, so neither bar nor text covers
        // this pixel.
        const int panelX = static_cast<int>(g.X0 + 8 * g.s);
        const int panelY = static_cast<int>(g.Y0 + 1.9f * g.T);
        expectNear(image->at(panelX, panelY), panel[0], panel[1], panel[2], "panel");
        const float rowY = g.Y0 + 2.2f * g.T;
        const int barX = static_cast<int>(g.X0 + 34 * g.s);
        const int barY = static_cast<int>(rowY - 0.1f * g.R);
        expectNear(image->at(barX, barY), over(176, 70, panel[0]), over(38, 70, panel[1]), over(52, 70, panel[2]),
                   "selection bar");
        // The outline just outside the panel's left edge, half way down.
        expectNear(image->at(static_cast<int>(g.X0 - 0.5f * g.s), static_cast<int>(g.Y0 + g.Hp / 2)), 110, 96, 80,
                   "outline");

        // Text pixels (bright or dim, far from the panel's own colour) appear, and only inside the panel,
        // the long detail included.
        int textPixels = 0, outside = 0;
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const png_file::Rgba p = image->at(x, y);
                // Both channels must be bright: the dimmed game (red 106), the bar (red 62) and
                // the outline (red 110) all fall below the red limit.
                if (p.r < 120 || p.g < 110) continue;
                ++textPixels;
                const bool inside = x >= g.X0 + 40 * g.s && x <= g.X0 + g.Wp - 40 * g.s && y >= g.Y0 && y <= g.Y0 + g.Hp;
                if (!inside) ++outside;
            }
        }
        EXPECT_GT(textPixels, 200);
        EXPECT_EQ(outside, 0);
        // The detail line holds text near both of its ends: shrunk to the width, not cut.
        const int detailY0 = static_cast<int>(rowY + 3 * 1.55f * g.R + 0.6f * g.S);
        // These start at the wrong ends, so a line without text fails the checks below.
        int leftmost = W, rightmost = 0;
        for (int y = detailY0; y < detailY0 + static_cast<int>(g.S); ++y) {
            for (int x = 0; x < W; ++x) {
                const png_file::Rgba p = image->at(x, y);
                if (p.r >= 120 && p.g >= 110) {
                    leftmost = std::min(leftmost, x);
                    rightmost = std::max(rightmost, x);
                }
            }
        }
        EXPECT_LT(leftmost, g.X0 + 52 * g.s);
        EXPECT_GT(rightmost, g.X0 + g.Wp - 48 * g.s - 0.1f * (g.Wp - 96 * g.s));
        EXPECT_LE(rightmost, g.X0 + g.Wp - 46 * g.s);
    }
    kivo_menu::detail::resetForTests();
    // After a failure the screenshots stay on disk to be looked at.
    if (!HasFailure()) fs::remove_all(dir);
}

}  // namespace
