// The real zenity, as the launcher starts it, under the test's X server: Return on the question is a yes.
#include "launcher/launcher_dialogs.h"
#include "tests/testkit/private_display.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

using namespace kivo::launcher;

TEST(LauncherDialogSmoke, RealZenityQuestionAnsweredWithReturn) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!haveCommand("zenity") || !haveCommand("xdotool")) GTEST_SKIP() << "zenity or xdotool missing";
    // xdotool types into whichever window has the focus: on the shared display that can be another
    // test's window (a Return there is a held Start in a pad test). Dialog and keys get a server of
    // their own.
    const private_display::PrivateDisplay own;
    ASSERT_FALSE(own.name().empty()) << "Xvfb did not start";
    struct DisplayFor {
        std::string shared = std::getenv("DISPLAY");
        explicit DisplayFor(const std::string& name) { setenv("DISPLAY", name.c_str(), 1); }
        ~DisplayFor() { setenv("DISPLAY", shared.c_str(), 1); }
    } display(own.name());
    auto answer = std::async(std::launch::async, [] {
        return questionDialog("KivoSmokeQuestion", "Is \"$HOME\" `safe`?\nSecond line", "Yes please", "No thanks");
    });
    // The dialog may not be up yet when the first key goes: focus and type again until it answers.
    bool answered = false;
    for (int attempt = 0; attempt < 20 && !answered; ++attempt) {
        runProgram({"timeout", "20", "xdotool", "search", "--sync", "--name", "KivoSmokeQuestion", "windowfocus", "key",
                    "Return"});
        answered = answer.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    }
    if (!answered) {
        runProgram({"xdotool", "search", "--name", "KivoSmokeQuestion", "windowkill"});
        FAIL() << "the dialog never answered";
    }
    EXPECT_TRUE(answer.get());
}

}  // namespace
