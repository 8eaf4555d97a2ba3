// A key captured for Cross in the menu is in force after a restart with the same settings file, which
// the next save writes back byte for byte. Each run is a child process, as a restart of the program.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "gs/gs.h"
#include "input/key_bindings.h"
#include "input/pad_backend.h"
#include "menu/kivo_menu.h"
#include "tests/input/input_window.h"
#include "tests/testkit/child_process.h"

namespace {

namespace fs = std::filesystem;
using namespace input_test;

// Two test suites work as parent and child. MenuRestart starts this same binary twice with one
// settings path; in each run MenuRestartChild registers the options, drives the menu with injected
// keys and prints the Cross binding and the pad word before and after. The first run captures U on
// the keyboard page. The second just opens and closes the menu, so the binding it prints must come
// from the file. The parent then judges the printed text and the saved bytes.
constexpr int kU = 24;

class MenuRestartChild : public InputWindow {
protected:
    void menuFrame() {
        host::BeginDrawing();
        kivoPadWindowTick();
        kivo_menu::updateAndDraw(static_cast<float>(host::GetScreenWidth()), static_cast<float>(host::GetScreenHeight()));
        host::EndDrawing();
    }
    // The press is polled and then drawn, so the menu gets a frame with the key down. The release
    // is polled last, so that the next tap counts as a new press.
    void tap(int usage) {
        ASSERT_TRUE(host::test::injectKey(usage, true));
        host::PollInputEvents();
        menuFrame();
        ASSERT_TRUE(host::test::injectKey(usage, false));
        host::PollInputEvents();
    }
    // Reads the pad with U held, then releases it so that no later menu frame sees it. While U is
    // unbound the word stays ffff; bound to Cross it clears bit 4000, which gives bfff.
    uint16_t padWithU() {
        keys({kU}, true);
        PSPadBackend backend;
        uint16_t word = 0;
        uint8_t sticks[4];
        backend.readInput(0, word, sticks);
        keys({kU}, false);
        return word;
    }
};

TEST_F(MenuRestartChild, Run) {
    const char* step = std::getenv("KIVO_MENU_RESTART_STEP");
    if (!step) GTEST_SKIP() << "run by MenuRestart.*";
    GS gs;
    registerRuntimeMenuOptions(gs);
    std::printf("before: cross=%d word=%04x\n", g_bindings[static_cast<int>(Input::Cross)].key.load(), padWithU());
    if (std::string(step) == "capture") {
        tap(kF2);
        tap(kUp);     // the keyboard page's link, last on the main page
        tap(kEnter);  // into the page
        // Eight steps lead from the row the page opens on to Cross, so reordering that page's rows
        // changes this count.
        for (int i = 0; i < 8; ++i) tap(kDown);
        tap(kEnter);  // capture for Cross
        tap(kU);
    } else {
        tap(kF2);
    }
    tap(kF2);  // closing saves
    std::printf("after: cross=%d word=%04x\n", g_bindings[static_cast<int>(Input::Cross)].key.load(), padWithU());
    std::fflush(stdout);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(MenuRestart, CapturedKeySurvivesARestart) {
    if (!haveDisplay()) GTEST_SKIP() << "no DISPLAY";
    const fs::path dir = fs::temp_directory_path() / ("kivo_menu_restart_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string settings = "KIVO_MOD_SETTINGS=" + (dir / "mods.ini").string();

    const auto first = child_process::runThisTestBinary("MenuRestartChild.Run", {settings, "KIVO_MENU_RESTART_STEP=capture"});
    EXPECT_NE(first.output.find("before: cross=32 word=ffff"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("[menu] Cross (X) = U\n"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("after: cross=85 word=bfff"), std::string::npos) << first.output;
    const std::string saved = readFile(dir / "mods.ini");
    EXPECT_EQ(saved.rfind("# Saved by the in-game options menu (F2 / L3).\n", 0), 0u) << saved;
    EXPECT_NE(saved.find("\nkey_cross=U\n"), std::string::npos) << saved;
    // Circle was not touched in the menu, so this shows that unchanged bindings are saved too.
    EXPECT_NE(saved.find("\nkey_circle=E\n"), std::string::npos) << saved;

    const auto second = child_process::runThisTestBinary("MenuRestartChild.Run", {settings, "KIVO_MENU_RESTART_STEP=check"});
    EXPECT_NE(second.output.find("before: cross=85 word=bfff"), std::string::npos) << second.output;
    EXPECT_EQ(readFile(dir / "mods.ini"), saved) << "the restart's save writes the same bytes";
    fs::remove_all(dir);
}

}  // namespace
