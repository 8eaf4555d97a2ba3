// The real zenity, as the launcher starts it, under the test's X server: Return on the question is a yes.
#include "launcher/launcher_dialogs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>

namespace {

using namespace kivo::launcher;

TEST(LauncherDialogSmoke, RealZenityQuestionAnsweredWithReturn) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display";
    if (!haveCommand("zenity") || !haveCommand("xdotool")) GTEST_SKIP() << "zenity or xdotool missing";
    auto answer = std::async(std::launch::async, [] {
        return questionDialog("KivoSmokeQuestion", "Is \"$HOME\" `safe`?\nSecond line", "Yes please", "No thanks");
    });
    // Other tests' windows may take the focus meanwhile: focus and type again until the dialog answers.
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
