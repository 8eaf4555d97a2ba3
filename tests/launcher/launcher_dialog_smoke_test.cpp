// The real zenity, as the launcher starts it, under the test's X server: Return on the question is a yes.
#include "launcher/launcher_dialogs.h"

#include <gtest/gtest.h>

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
    const int typed = runProgram({"timeout", "60", "xdotool", "search", "--sync", "--name", "KivoSmokeQuestion",
                                  "windowfocus", "--sync", "key", "Return"});
    EXPECT_EQ(typed, 0);
    EXPECT_TRUE(answer.get());
}

}  // namespace
