// Menu frames driven by injected keys and virtual-pad buttons, seen through an external display that
// receives each frame's View.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "input/key_bindings.h"
#include "input/pad_backend.h"
#include "menu/kivo_menu.h"
#include "menu/menu_registry.h"
#include "tests/input/input_window.h"
#include "tests/testkit/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace input_test;

// Feeds key and pad events through the host window's input and runs menu frames one at a time,
// with no pixels compared. The fixture registers an external display that keeps a copy of the View
// it is handed, and the tests read titles, rows, selection and footers from that copy. Settings go
// to a file in a per-process directory, named through the environment, so saves can be seen on
// disk. The environment test starts this test binary again as a child with the variable set. A
// file that is missing reads as an empty string here.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tests share one pattern: tap a key or button, which runs one frame, then look at what that
// frame left in the fields below.
class MenuFrames : public InputWindow {
protected:
    void SetUp() override {
        InputWindow::SetUp();
        // A skip in the base class returns from that function alone, so this one has to stop by
        // itself.
        if (IsSkipped()) return;
        dir = fs::temp_directory_path() / ("kivo_menu_frames_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // Just the path is set; the file must not exist yet, because the tests take its presence
        // as proof of a save.
        file = dir / "mods.ini";
        ::setenv("KIVO_MOD_SETTINGS", file.c_str(), 1);
        kivo_menu::detail::resetForTests();
        kivo_menu::detail::resetNavigationForTests();
        // A null view is the order to hide and is counted apart. The result tells the menu whether
        // the display took the frame.
        kivo_menu::setExternalDisplay([this](const kivo_menu::View* view) {
            if (view) {
                last = *view;
            } else {
                ++hides;
            }
            ++calls;
            return accept;
        });
    }
    void TearDown() override {
        // The bindings are global to the process. The capture test leaves Cross on K, and another
        // run of it would expect Space again.
        for (KeyBinding& b : g_bindings) b.key = b.defaultKey;
        kivo_menu::detail::resetForTests();
        kivo_menu::detail::resetNavigationForTests();
        ::unsetenv("KIVO_MOD_SETTINGS");
        fs::remove_all(dir);
        InputWindow::TearDown();
    }
    // One host frame: the menu sees what the previous poll left.
    void menuFrame() {
        // Empty after the frame means that the display was handed no view in it; without this a
        // view from an earlier frame would pass for a new one.
        last.reset();
        host::BeginDrawing();
        kivoPadWindowTick();
        kivo_menu::updateAndDraw(static_cast<float>(host::GetScreenWidth()), static_cast<float>(host::GetScreenHeight()));
        host::EndDrawing();
    }
    // The frame runs while the key is down, so the view left behind shows the effect of the press.
    // Polling the release afterwards makes a second tap of the same key a new press. A failed
    // ASSERT here leaves this helper, not the calling test.
    void tap(int usage) {
        ASSERT_TRUE(host::test::injectKey(usage, true));
        host::PollInputEvents();
        menuFrame();
        ASSERT_TRUE(host::test::injectKey(usage, false));
        host::PollInputEvents();
    }
    // Same order as for a key: one frame with the button down, then the release is polled.
    void padTap(int pad, int button) {
        host::test::setVirtualGamepadButton(pad, button, true);
        host::PollInputEvents();
        menuFrame();
        host::test::setVirtualGamepadButton(pad, button, false);
        host::PollInputEvents();
    }
    // Lists the rows in the view, which for a long menu are the visible window and not all
    // options. Empty when the frame was not drawn.
    std::vector<std::string> rowLabels() const {
        std::vector<std::string> labels;
        if (last) {
            for (const auto& row : last->rows) labels.push_back(row.label);
        }
        return labels;
    }
    // Empty when nothing was drawn or no row is selected, so comparing it with a name also proves
    // that the frame was drawn.
    std::string selectedLabel() const {
        if (last) {
            for (const auto& row : last->rows) {
                if (row.selected) return row.label;
            }
        }
        return {};
    }
    std::string selectedValue() const {
        if (last) {
            for (const auto& row : last->rows) {
                if (row.selected) return row.value;
            }
        }
        return {};
    }

    fs::path dir;
    fs::path file;
    std::optional<kivo_menu::View> last;
    // Counts null views, one for each time the menu told the display to hide.
    int hides = 0;
    // Counts views and hides together, so 0 means the display was not contacted at all.
    int calls = 0;
    bool accept = true;
};

// The options' callbacks refer to this object, so it must outlive the frames that use them. b
// starts at 1, which is "Y" in the middle of its three choices.
struct Values {
    int a = 0, b = 1;
};

void addMainOptions(Values& values) {
    kivo_menu::Option a;
    a.key = "alpha";
    a.label = "Alpha";
    a.help = "First.";
    a.choices = {"Off", "On"};
    a.get = [&values] { return values.a; };
    a.set = [&values](int v) { values.a = v; };
    a.order = 1;
    kivo_menu::addOption(a);
    // Copied from the first option, so it keeps the help text "First."; everything else is
    // replaced below.
    kivo_menu::Option b = a;
    b.key = "beta";
    b.label = "Beta";
    b.choices = {"X", "Y", "Z"};
    b.get = [&values] { return values.b; };
    b.set = [&values](int v) { values.b = v; };
    b.order = 2;
    kivo_menu::addOption(b);
    // Adds the keyboard page, whose link is the third row of the main page.
    kivoRegisterKeyBindingOptions();
}

TEST_F(MenuFrames, OpenBrowseChangeCloseAndSave) {
    Values values;
    addMainOptions(values);
    menuFrame();
    EXPECT_FALSE(kivo_menu::isOpen());
    EXPECT_EQ(calls, 0);

    tap(kF2);
    ASSERT_TRUE(kivo_menu::isOpen());
    EXPECT_TRUE(g_kivoPadBlocked.load());
    ASSERT_TRUE(last) << "drawn in the frame that opened it";
    EXPECT_EQ(last->title, "Options");
    EXPECT_EQ(rowLabels(), (std::vector<std::string>{"Alpha", "Beta", "Keyboard & mouse"}));
    EXPECT_EQ(last->footer, "Up/Down: choose    Left/Right or Enter: change    Esc or F2: close");
    EXPECT_EQ(last->detail, "First.");

    tap(kDown);
    EXPECT_EQ(selectedLabel(), "Beta");
    // Starting from Y, Right gives Z, Enter wraps to X, Left wraps back to Z and Left again gives
    // Y. All four steps are logged and the value ends at 1, where it began.
    testing::internal::CaptureStderr();
    tap(kRight);
    tap(kEnter);
    tap(kLeft);
    tap(kLeft);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[menu] Beta = Z\n[menu] Beta = X\n[menu] Beta = Z\n[menu] Beta = Y\n");
    EXPECT_EQ(values.b, 1);
    EXPECT_FALSE(fs::exists(file)) << "stepping does not save";
    tap(kUp);
    tap(kUp);
    EXPECT_EQ(selectedLabel(), "Keyboard & mouse") << "up from the first row wraps to the last";
    EXPECT_EQ(selectedValue(), ">");
    // From the link, one step down wraps to Alpha and the next reaches Beta, the row expected
    // after reopening.
    tap(kDown);
    tap(kDown);

    // Esc on the main page closes and saves; the display is told to hide once.
    tap(kEsc);
    EXPECT_FALSE(kivo_menu::isOpen());
    EXPECT_FALSE(g_kivoPadBlocked.load());
    EXPECT_EQ(hides, 1);
    // The file stores the choice's text, not its index.
    EXPECT_NE(readFile(file).find("beta=Y\n"), std::string::npos) << readFile(file);
    menuFrame();
    EXPECT_EQ(hides, 1);

    // Reopened, the selection is where it was.
    tap(kF2);
    EXPECT_EQ(selectedLabel(), "Beta");

    // Into the keyboard page, back with Esc onto its link, with a save.
    tap(kDown);
    // The earlier close wrote this file; removing it makes its return proof of a new save.
    fs::remove(file);
    tap(kRight);
    EXPECT_FALSE(last) << "the frame that opens a page is not drawn";
    menuFrame();
    ASSERT_TRUE(last);
    EXPECT_EQ(last->title, "Keyboard & mouse");
    EXPECT_EQ(last->footer, "Up/Down: choose    Enter: change key    Left/Right: step    Esc: back    F2: close");
    EXPECT_EQ(selectedLabel(), "D-pad up");
    tap(kEsc);
    EXPECT_TRUE(kivo_menu::isOpen());
    EXPECT_TRUE(fs::exists(file)) << "leaving a page saves";
    menuFrame();
    EXPECT_EQ(last->title, "Options");
    EXPECT_EQ(selectedLabel(), "Keyboard & mouse");

    // F2 closes from any page; reopening shows the main page.
    tap(kRight);
    menuFrame();
    EXPECT_EQ(last->title, "Keyboard & mouse");
    tap(kF2);
    EXPECT_FALSE(kivo_menu::isOpen());
    tap(kF2);
    EXPECT_EQ(last->title, "Options");
    tap(kF2);
    // One hide for each close: Esc on the main page, F2 on the keyboard page and F2 on the main
    // page.
    EXPECT_EQ(hides, 3);
}

TEST_F(MenuFrames, KeyCaptureIgnoresF2CancelsOnEscSavesALetter) {
    Values values;
    addMainOptions(values);
    tap(kF2);
    tap(kUp);  // the link
    tap(kEnter);
    // The frame that opens a page hands over no view, so one more is needed before reading it.
    menuFrame();
    ASSERT_EQ(last->title, "Keyboard & mouse");
    // Eight steps from "D-pad up", the first row, reach the ninth.
    for (int i = 0; i < 8; ++i) tap(kDown);
    EXPECT_EQ(selectedLabel(), "Cross (X)");
    EXPECT_EQ(selectedValue(), "Space");

    tap(kEnter);
    EXPECT_EQ(last->detail, "Press the new key for \"Cross (X)\"  (Esc: cancel)");
    EXPECT_EQ(last->footer, "Press a key");
    EXPECT_EQ(selectedValue(), "...");
    tap(kF2);
    EXPECT_TRUE(kivo_menu::isOpen()) << "F2 neither closes nor is captured";
    EXPECT_EQ(last->footer, "Press a key");
    tap(kEsc);
    EXPECT_EQ(last->footer, "Up/Down: choose    Enter: change key    Left/Right: step    Esc: back    F2: close");
    EXPECT_TRUE(kivo_menu::isOpen()) << "Esc only cancels the capture";
    // The cancelled capture must leave both the binding and the settings file untouched.
    EXPECT_EQ(g_bindings[static_cast<int>(Input::Cross)].key.load(), host::KEY_SPACE);
    EXPECT_FALSE(fs::exists(file));

    tap(kEnter);
    testing::internal::CaptureStderr();
    tap(kK);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[menu] Cross (X) = K\n");
    EXPECT_EQ(g_bindings[static_cast<int>(Input::Cross)].key.load(), host::KEY_K);
    // A captured key is saved at once, with the menu still open, unlike a stepped option, which
    // waits until the page is left.
    EXPECT_NE(readFile(file).find("key_cross=K\n"), std::string::npos) << readFile(file);
}

TEST_F(MenuFrames, TwentyOptionsScrollTwelveRows) {
    std::vector<int> values(20, 0);
    for (int i = 0; i < 20; ++i) {
        kivo_menu::Option o;
        o.key = "o" + std::to_string(i);
        o.label = "Row " + std::to_string(i);
        o.choices = {"a"};
        o.get = [] { return 0; };
        o.set = [](int) {};
        o.order = i;
        kivo_menu::addOption(o);
    }
    tap(kF2);
    // Expects exactly twelve consecutive rows starting at the given one.
    auto expectWindow = [&](int first) {
        std::vector<std::string> expected;
        for (int i = first; i < first + 12; ++i) expected.push_back("Row " + std::to_string(i));
        EXPECT_EQ(rowLabels(), expected);
    };
    expectWindow(0);
    for (int i = 0; i < 10; ++i) tap(kDown);
    EXPECT_EQ(selectedLabel(), "Row 10");
    // The windows checked here fit a first row of the selection minus 6, held between 0 and 8: 10
    // gives 4, and 15 gives 9, which becomes 8 because 8 + 12 reaches the last of 20 rows.
    expectWindow(4);
    for (int i = 0; i < 5; ++i) tap(kDown);
    expectWindow(8);
    tap(kDown);
    tap(kDown);
    tap(kDown);
    tap(kDown);
    EXPECT_EQ(selectedLabel(), "Row 19");
    expectWindow(8);
    // Down from the last row wraps to the first, and the window has to jump back with it.
    tap(kDown);
    expectWindow(0);
}

TEST_F(MenuFrames, GamepadStickLatchAndButtons) {
    Values values;
    addMainOptions(values);
    const int pad = attachPad();
    ASSERT_EQ(kivoActiveGamepad(), 0);
    padTap(pad, host::GAMEPAD_BUTTON_LEFT_THUMB);
    ASSERT_TRUE(kivo_menu::isOpen());
    // Opened from the pad, the footer names pad buttons instead of keys.
    EXPECT_EQ(last->footer, "Up/Down: choose    Left/Right or Cross: change    Circle or L3: close");

    // Holding the stick down moves one row; centred and pushed again, one more.
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, 1.0f);
    host::PollInputEvents();
    for (int i = 0; i < 4; ++i) menuFrame();
    EXPECT_EQ(selectedLabel(), "Beta");
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, 0.0f);
    host::PollInputEvents();
    // The menu must see a frame with the stick centred, or the next push would count as the same
    // hold.
    menuFrame();
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, 1.0f);
    host::PollInputEvents();
    menuFrame();
    menuFrame();
    EXPECT_EQ(selectedLabel(), "Keyboard & mouse");
    // Diagonal counts as up or down, never sideways: up, back to Beta, value unchanged.
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, -0.9f);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_X, 0.9f);
    host::PollInputEvents();
    // The stick went from down to up with no centred frame between, and the opposite direction
    // still counts as a new move.
    menuFrame();
    EXPECT_EQ(selectedLabel(), "Beta");
    EXPECT_EQ(values.b, 1);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_Y, 0.0f);
    host::test::setVirtualGamepadAxis(pad, host::GAMEPAD_AXIS_LEFT_X, 0.0f);
    host::PollInputEvents();
    // Centres the stick before the buttons are tried, so no held direction mixes with them.
    menuFrame();

    padTap(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_DOWN);  // Cross steps forward
    EXPECT_EQ(values.b, 2);
    padTap(pad, host::GAMEPAD_BUTTON_RIGHT_FACE_RIGHT);  // Circle on the main page closes
    EXPECT_FALSE(kivo_menu::isOpen());
    EXPECT_NE(readFile(file).find("beta=Z\n"), std::string::npos);
}

TEST_F(MenuFrames, ExternalDisplayDecliningLeavesTheDrawingToTheMenu) {
    Values values;
    addMainOptions(values);
    // Set before opening, so the display refuses from the menu's first open frame.
    accept = false;
    tap(kF2);
    EXPECT_TRUE(last) << "asked every frame";
    tap(kF2);
    EXPECT_EQ(hides, 0) << "a display that never showed the menu is not told to hide it";
}

// Without options, not even the keyboard page, the menu opens and closes by F2 but the display is
// never called.
TEST_F(MenuFrames, NoOptionsStaysOpenAndDrawsNothing) {
    tap(kF2);
    EXPECT_TRUE(kivo_menu::isOpen());
    EXPECT_EQ(calls, 0);
    tap(kF2);
    EXPECT_FALSE(kivo_menu::isOpen());
}

TEST_F(MenuFrames, OpenFromTheEnvironmentChild) {
    // Tests for presence, not value, so the run with "0" also gets through and prints its result.
    if (!std::getenv("KIVO_MENU_OPEN")) GTEST_SKIP() << "run by MenuFrames.OpenFromTheEnvironment";
    Values values;
    addMainOptions(values);
    menuFrame();
    std::printf("open=%d drawn=%d\n", kivo_menu::isOpen() ? 1 : 0, last ? 1 : 0);
    std::fflush(stdout);
}

TEST_F(MenuFrames, OpenFromTheEnvironment) {
    const auto run = child_process::runThisTestBinary("MenuFrames.OpenFromTheEnvironmentChild", {"KIVO_MENU_OPEN=1"});
    EXPECT_NE(run.output.find("open=1 drawn=1"), std::string::npos) << run.output;
    // The variable is set here too; its value of 0 has to keep the menu closed.
    const auto off = child_process::runThisTestBinary("MenuFrames.OpenFromTheEnvironmentChild", {"KIVO_MENU_OPEN=0"});
    EXPECT_NE(off.output.find("open=0 drawn=0"), std::string::npos) << off.output;
}

}  // namespace
