// The options menu while the library draws: the view the host hands over reaches the library's UI
// table on the worker, inside Vsync; the library's menu is installed once per opening and removed once
// per closing; and with the library active the host draws no menu of its own.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "gs/gs.h"
#include "gs/gs_backends.h"
#include "gs/gs_zorvex_backend.h"
#include "host/host.h"
#include "host/host_test_hooks.h"
#include "menu/kivo_menu.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/png_file.h"
#include "tests/zorvex/zorvex_kit.h"

namespace fs = std::filesystem;
using namespace kivo::zorvexgs;

namespace {

// Each frame's UI calls: the lines between one Vsync and the next that start with "Ui ".
std::vector<std::vector<std::string>> uiPerFrame(const std::vector<std::string>& lines) {
    std::vector<std::vector<std::string>> frames;
    for (const auto& line : lines) {
        if (line.rfind("Vsync ", 0) == 0) frames.emplace_back();
        else if (line.rfind("Ui ", 0) == 0 && !frames.empty()) frames.back().push_back(line);
    }
    return frames;
}

class ZorvexMenu : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ::setenv("KIVO_FAKE_ZORVEX_NO_X", "1", 1);  // the window id below is made up
        ::setenv("KIVO_ZORVEXGS_LIB", zorvex_kit::fakeLibrary().c_str(), 1);
        GSRegisters registers;
        ASSERT_NE(CreateZorvexGSBackend(registers), nullptr);
    }
    void SetUp() override {
        folder = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvex" /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(folder);
        fs::create_directories(folder);
        log = folder / "fake.log";
        ::setenv("KIVO_FAKE_ZORVEX_LOG", log.c_str(), 1);
        detail::publishWindowForTesting(0x2A00001, 640, 448);
        backend = CreateZorvexGSBackend(registers);
        backend->Initialize(nullptr, 0);
    }
    void TearDown() override {
        showMenu(nullptr);
        backend.reset();
        ::unsetenv("KIVO_FAKE_ZORVEX_UI_HIDDEN");
        fs::remove_all(folder);
    }
    std::vector<std::string> finish() {
        backend.reset();
        return zorvex_kit::readLines(log);
    }

    fs::path folder, log;
    GSRegisters registers;
    std::unique_ptr<GSRasterBackend> backend;
};

TEST_F(ZorvexMenu, ViewsAreDrawnThroughTheUiTable) {
    const std::string end = "Ui EndWindow";
    const std::string begin = "Ui BeginWindow \"Options\" open=1 640 0";
    struct Case {
        const char* name;
        MenuView view;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"selected and plain rows",
         {"Options", "Sharper, heavier.", "Esc: close", {{"Internal resolution", "2x", true}, {"Aspect", "4:3", false}}},
         {begin, "Ui TextColored FF8078E8 \"> Internal resolution\"", "Ui SameLine",
          "Ui TextColored FF8078E8 \"<  2x  >\"", "Ui Text \"  Aspect\"", "Ui SameLine", "Ui TextDisabled \"4:3\"",
          "Ui Separator", "Ui TextWrapped \"Sharper, heavier.\"", "Ui TextDisabled \"Esc: close\"", end}},
        {"empty help draws no wrapped text, empty hints still drawn",
         {"Options", "", "", {{"Frame rate", "60 FPS", false}}},
         {begin, "Ui Text \"  Frame rate\"", "Ui SameLine", "Ui TextDisabled \"60 FPS\"", "Ui Separator",
          "Ui TextDisabled \"\"", end}},
        {"no rows", {"Keyboard & mouse", "h", "f", {}},
         {"Ui BeginWindow \"Keyboard & mouse\" open=1 640 0", "Ui Separator", "Ui TextWrapped \"h\"",
          "Ui TextDisabled \"f\"", end}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        showMenu(&c.view);
        backend->Present(GSPresentationRequest{});
        const auto frames = uiPerFrame(finish());
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0], c.calls);
        backend = CreateZorvexGSBackend(registers);
        backend->Initialize(nullptr, 0);
    }

    // A window the library does not show still gets its end call, and nothing in between.
    fs::remove(log);
    backend.reset();
    ::setenv("KIVO_FAKE_ZORVEX_UI_HIDDEN", "1", 1);
    backend = CreateZorvexGSBackend(registers);
    backend->Initialize(nullptr, 0);
    backend->Present(GSPresentationRequest{});
    const auto hidden = uiPerFrame(finish());
    ASSERT_EQ(hidden.size(), 1u);
    EXPECT_EQ(hidden[0], (std::vector<std::string>{"Ui BeginWindow \"Keyboard & mouse\" open=1 640 0", end}));
}

// The menu is installed at the first view and removed at the first null; views in between only
// replace what the next frame draws, while the worker is drawing the previous one.
TEST_F(ZorvexMenu, InstalledOncePerOpeningAndNewestViewDrawn) {
    showMenu(nullptr);  // nothing shown: no call
    backend->Present(GSPresentationRequest{});
    backend->Sync(GSSyncReason::Reset);  // that frame is drawn before any view exists
    for (int frame = 0; frame < 30; ++frame) {
        const MenuView view{"Options", "", "hints", {{"Row", std::to_string(frame), true}}};
        showMenu(&view);
        backend->Present(GSPresentationRequest{});
    }
    showMenu(nullptr);
    showMenu(nullptr);
    backend->Present(GSPresentationRequest{});
    const auto lines = finish();
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "SetMenu"),
              (std::vector<std::string>{"SetMenu installed", "SetMenu removed"}));
    const auto frames = uiPerFrame(lines);
    ASSERT_EQ(frames.size(), 32u);
    EXPECT_TRUE(frames.front().empty());
    EXPECT_TRUE(frames.back().empty());
    // Present does not wait for the worker, so a frame may draw a newer view than the one handed over
    // before it was queued, never an older one; frames left after the removal draw nothing.
    int newest = -1;
    bool removed = false;
    for (int frame = 0; frame < 30; ++frame) {
        SCOPED_TRACE(frame);
        const auto& calls = frames[frame + 1];
        if (calls.empty()) {
            removed = true;
            continue;
        }
        EXPECT_FALSE(removed) << "a view drawn after the menu was removed";
        ASSERT_EQ(calls.size(), 7u);
        const std::string& value = calls[3];
        const std::string prefix = "Ui TextColored FF8078E8 \"<  ";
        ASSERT_EQ(value.rfind(prefix, 0), 0u) << value;
        const int drawn = std::stoi(value.substr(prefix.size()));
        EXPECT_GE(drawn, frame);
        EXPECT_GE(drawn, newest);
        EXPECT_LE(drawn, 29);
        newest = drawn;
    }
    EXPECT_GE(newest, 0);
}

// In the program's own window: F2 opens and closes the runtime's options menu, whose display hook
// hands it to the library while the library is active; before that the host draws its panel.
class MenuWindowFrames {
public:
    static constexpr int kF2 = 59;
    static constexpr host::Color kGame{200, 100, 50, 255};

    // One host frame, as the frame loop runs it; the screenshot is of the frame being drawn.
    static void frame(const std::string& screenshot = {}) {
        host::BeginDrawing();
        host::ClearBackground(kGame);
        kivo_menu::updateAndDraw(static_cast<float>(host::GetScreenWidth()), static_cast<float>(host::GetScreenHeight()));
        if (!screenshot.empty()) host::TakeScreenshot(screenshot);
        host::EndDrawing();
    }
    static void tapF2(const std::string& screenshot = {}) {
        ASSERT_TRUE(host::test::injectKey(kF2, true));
        host::PollInputEvents();
        frame(screenshot);
        ASSERT_TRUE(host::test::injectKey(kF2, false));
        host::PollInputEvents();
    }
    // Pixels that are not the game's colour: the host's dimming and panel.
    static long foreignPixels(const std::string& path) {
        const auto image = png_file::read(path);
        if (!image) return -1;
        long count = 0;
        for (int y = 0; y < image->height; ++y)
            for (int x = 0; x < image->width; ++x)
                if (!(image->at(x, y) == png_file::Rgba{kGame.r, kGame.g, kGame.b, 255})) ++count;
        return count;
    }
};

TEST(ZorvexMenuChild, F2WhileTheLibraryIsActive) {
    const char* folderText = std::getenv("KIVO_ZORVEX_MENU_CHILD");
    if (!folderText) GTEST_SKIP() << "run by ZorvexMenuWindow.F2HandsTheMenuToTheLibrary";
    const fs::path folder = folderText;
    using W = MenuWindowFrames;
    host::InitWindow(640, 448, "zorvex menu");
    ASSERT_TRUE(host::IsWindowReady());
    for (int i = 0; i < 3; ++i) host::PollInputEvents();
    GSRegisters registers;
    auto backend = CreateZorvexGSBackend(registers);
    ASSERT_NE(backend, nullptr);
    attachWindow(host::GetWindowHandle());
    ASSERT_NE(attachedWindow(), 0u);
    GS gs;
    registerRuntimeMenuOptions(gs);

    // The library is not open yet: the hook declines and the host draws the menu itself.
    W::tapF2((folder / "host.png").string());
    W::tapF2();
    EXPECT_GT(W::foreignPixels((folder / "host.png").string()), 0);

    backend->Initialize(nullptr, 0);
    backend->Present(GSPresentationRequest{});
    for (int i = 0; i < 500 && !active(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(active());

    for (int opening = 0; opening < 2; ++opening) {
        W::tapF2((folder / ("library" + std::to_string(opening) + ".png")).string());
        for (int i = 0; i < 5; ++i) {
            W::frame();
            backend->Present(GSPresentationRequest{});
        }
        W::tapF2();
        W::frame();
        EXPECT_EQ(W::foreignPixels((folder / ("library" + std::to_string(opening) + ".png")).string()), 0);
    }
    backend.reset();
    const auto lines = zorvex_kit::readLines(folder / "fake.log");
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "SetMenu"),
              (std::vector<std::string>{"SetMenu installed", "SetMenu removed", "SetMenu installed", "SetMenu removed"}));
    EXPECT_FALSE(zorvex_kit::linesStarting(lines, "Ui BeginWindow \"Options\" open=1 640 0").empty());
    std::cerr << "menu child done" << std::endl;
}

TEST(ZorvexMenuWindow, F2HandsTheMenuToTheLibrary) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (xvfb-run -a)";
    const fs::path folder = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvex" / "menu_window";
    fs::remove_all(folder);
    fs::create_directories(folder);
    const auto child = child_process::runThisTestBinary(
        "ZorvexMenuChild.F2WhileTheLibraryIsActive",
        {"KIVO_ZORVEX_MENU_CHILD=" + folder.string(), "KIVO_GS=zorvex",
         "KIVO_ZORVEXGS_LIB=" + zorvex_kit::fakeLibrary().string(), "KIVO_FAKE_ZORVEX_LOG=" + (folder / "fake.log").string(),
         "KIVO_MOD_SETTINGS=", "SDL_AUDIODRIVER=dummy"});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("menu child done"), std::string::npos) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    fs::remove_all(folder);
}

}  // namespace
