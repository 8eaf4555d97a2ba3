// The library's logger: what each output receives for each level, and what a dropped message costs.
#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "common/Console.h"
#include "common/Timer.h"
#include "tests/zorvexgs_common/zv_test_support.h"

namespace {

// Replaces each timestamp by "[T] ", so the expected texts do not depend on the time. The pattern
// wants five places of digits or spaces, a dot and four digits: "[   12.3456] late" becomes "[T]
// late". A stamp of another width stays as it is and fails the comparison.
std::string normaliseTimestamps(const std::string& text) {
    static const std::regex stamp(R"(\[[ 0-9]{5}\.[0-9]{4}\] )");
    return std::regex_replace(text, stamp, "[T] ");
}

// Counts how often the logger asks for the time while countingClock is installed. TearDown() does
// not reset it, so a test that uses it sets it to 0 first.
int g_clockReads = 0;
Common::Timer::Value countingClock() {
    g_clockReads++;
    return 0;
}

// One entry per callback call, written as "level/color:message" with both enums as numbers. The
// message arrives as a view, so it is copied into the entry and does not depend on the view's
// lifetime.
std::vector<std::string> g_hostLines;
void hostCallback(LOGLEVEL level, ConsoleColors color, std::string_view message) {
    g_hostLines.push_back(std::to_string(level) + "/" + std::to_string(color) + ":" + std::string(message));
}

// Every test leaves the logger as the library starts: all outputs off, timestamps on.
class ZvLog : public ::testing::Test {
protected:
    // The logger's settings are shared by the whole process, so whatever one test switches on
    // would reach the next. This also runs when a failed ASSERT has left the test body early.
    void TearDown() override {
        Log::SetConsoleOutputLevel(LOGLEVEL_NONE);
        Log::SetDebugOutputLevel(LOGLEVEL_NONE);
        Log::SetFileOutputLevel(LOGLEVEL_NONE, "");
        Log::SetHostOutputLevel(LOGLEVEL_NONE, nullptr);
        Log::SetTimestampsEnabled(true);
        Common::Timer::SetClockForTests(nullptr);
        g_hostLines.clear();
    }
};

TEST_F(ZvLog, ConsoleLines) {
    const std::string longText(600, 'x');
    struct Case {
        const char* name;
        bool timestamps;
        // With 1 or 2, that one stream is captured as a terminal. Colour codes are decided for
        // each stream separately, which the cases with 2 check from both sides.
        int terminalFd;  // 0: both streams go to files
        std::function<void()> write;
        std::string out;
        std::string err;
    };
    // A message is split at its newlines and each piece becomes a line of its own: "a\n\nb" gives
    // "a", an empty line and "b", and "a\n" gives "a" and an empty line. The two formatters differ
    // on an empty result: Writef() drops it, while WriteFmt() still writes an empty line. On a
    // terminal the colour codes come before the timestamp, and the reset comes before the newline.
    const std::vector<Case> cases = {
        {"info and above to stdout, warnings and errors to stderr", false, 0,
         [] {
             Log::Write(LOGLEVEL_INFO, Color_Default, "info");
             Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "warn");
             Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "err");
             // Logged after the two stderr messages but expected right after "info": order is kept
             // within a stream, not between the two.
             Log::Write(LOGLEVEL_DEV, Color_Default, "dev");
         },
         "info\ndev\n", "warn\nerr\n"},
        {"a trailing newline gives an empty line", false, 0, [] { Log::Write(LOGLEVEL_INFO, Color_Default, "a\n"); },
         "a\n\n", ""},
        {"a single newline gives two empty lines", false, 0, [] { Log::Write(LOGLEVEL_INFO, Color_Default, "\n"); },
         "\n\n", ""},
        {"two newlines in a row", false, 0, [] { Log::Writef(LOGLEVEL_INFO, Color_Default, "a\n\nb"); },
         "a\n\nb\n", ""},
        {"printf message of 600 characters whole", false, 0,
         [&] { Log::Writef(LOGLEVEL_INFO, Color_Default, "%s", longText.c_str()); }, longText + "\n", ""},
        {"fmt message of 600 characters whole", false, 0,
         [&] { Log::WriteFmt(LOGLEVEL_INFO, Color_Default, "{}", longText); }, longText + "\n", ""},
        {"empty printf result prints nothing", false, 0, [] { Log::Writef(LOGLEVEL_INFO, Color_Default, "%s", ""); },
         "", ""},
        {"empty fmt result prints one empty line", false, 0,
         [] { Log::WriteFmt(LOGLEVEL_INFO, Color_Default, "{}", ""); }, "\n", ""},
        {"level 3 writer", false, 0,
         [] {
             // These writers log at level 3, Console.Error included, so "error 3" is expected on
             // stdout and not on stderr.
             Console.WriteLn("plain %d", 1);
             Console.WriteLn(Color_StrongCyan, "cyan %d", 2);
             Console.Error("error %d", 3);
         },
         "plain 1\ncyan 2\nerror 3\n", ""},
        {"timestamps before the text", true, 0, [] { Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "late"); }, "",
         "[T] late\n"},
        {"escape codes on a terminal", true, 2, [] { Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "red"); }, "",
         "\033[31m\033[1m[T] red\033[0m\n"},
        {"no escape codes on the other stream", false, 2, [] { Log::Write(LOGLEVEL_INFO, Color_StrongRed, "plain"); },
         "plain\n", ""},
        {"escape codes on a terminal stdout", false, 1, [] { Log::Write(LOGLEVEL_INFO, Color_Green, "g"); },
         "\033[32mg\033[0m\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Log::SetConsoleOutputLevel(LOGLEVEL_DEV);
        Log::SetTimestampsEnabled(c.timestamps);
        // Declared outside the capture scope so that the texts outlive it. The streams are
        // restored before the expectations run, and failure messages are not swallowed by a
        // capture.
        std::string out, err;
        {
            zvtest::FdCapture capturedOut(1, c.terminalFd == 1);
            zvtest::FdCapture capturedErr(2, c.terminalFd == 2);
            c.write();
            err = capturedErr.take();
            out = capturedOut.take();
        }
        EXPECT_EQ(normaliseTimestamps(out), c.out);
        EXPECT_EQ(normaliseTimestamps(err), c.err);
    }
}

TEST_F(ZvLog, ConsoleLevelFilters) {
    Log::SetConsoleOutputLevel(LOGLEVEL_WARNING);
    // The maximum level is the highest one that an enabled output wants; the console is the only
    // output on here.
    EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_WARNING);
    zvtest::FdCapture out(1, false);
    zvtest::FdCapture err(2, false);
    // Levels grow with detail, so a limit of WARNING passes errors and warnings and drops INFO.
    Log::Write(LOGLEVEL_INFO, Color_Default, "dropped");
    Log::Write(LOGLEVEL_WARNING, Color_Default, "kept");
    const std::string e = err.take();
    EXPECT_EQ(out.take(), "");
    EXPECT_EQ(normaliseTimestamps(e), "[T] kept\n");
}

// The library never switches an output on, so every message takes this path: no output and no clock
// read, whatever form it is written in.
TEST_F(ZvLog, DroppedMessageReadsNoTimer) {
    Common::Timer::SetClockForTests(countingClock);
    g_clockReads = 0;
    zvtest::FdCapture out(1, false);
    zvtest::FdCapture err(2, false);
    // ERROR is the most severe level used here, and even that must be dropped while the outputs
    // are off. The direct, printf, fmt and Console forms are each tried once.
    Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "x");
    Log::Writef(LOGLEVEL_ERROR, Color_StrongRed, "%d", 1);
    Log::WriteFmt(LOGLEVEL_ERROR, Color_StrongRed, "{}", 2);
    Console.Error("e");
    EXPECT_EQ(out.take() + err.take(), "");
    EXPECT_EQ(g_clockReads, 0);
    // The same kind of message now has an output. This is the counterpart to the zero above: it
    // shows that the counting clock really is the one the logger reads.
    Log::SetConsoleOutputLevel(LOGLEVEL_ERROR);
    {
        // A nested capture keeps the line out of the test's own output; its text is not checked.
        zvtest::FdCapture err2(2, false);
        Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "x");
    }
    EXPECT_EQ(g_clockReads, 1);  // the timestamp of the one line written
}

TEST_F(ZvLog, FileOutputKeepsReopensAndCloses) {
    zvtest::TempDir dir;
    const std::string first = dir.file("first.log");
    const std::string second = dir.file("second.log");
    Log::SetTimestampsEnabled(false);

    ASSERT_TRUE(Log::SetFileOutputLevel(LOGLEVEL_INFO, first));
    EXPECT_TRUE(Log::IsFileOutputEnabled());
    EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_INFO);
    // The trailing newline adds an empty line, as on the console. Although the message has a
    // colour, the file must hold plain text without escape codes.
    Log::Write(LOGLEVEL_INFO, Color_StrongRed, "one\n");
    Log::Write(LOGLEVEL_DEV, Color_Default, "too detailed");
    // Kept for comparison: an unchanged handle shows that the next call did not reopen the file.
    std::FILE* handle = Log::GetFileLogHandle();
    // The same path again keeps the open file: nothing is truncated.
    ASSERT_TRUE(Log::SetFileOutputLevel(LOGLEVEL_DEV, first));
    EXPECT_EQ(Log::GetFileLogHandle(), handle);
    // Let through now because the second call raised the level to DEV, although it left the open
    // file alone.
    Log::Write(LOGLEVEL_DEV, Color_Default, "two");
    // The file is read while the logger still has it open, so each line must have reached it by
    // the time the write returns.
    EXPECT_EQ(zvtest::readFile(first), "one\n\ntwo\n");

    // Old contents are put there first, so that the truncation on opening can be seen.
    zvtest::writeFile(second, "old contents\n");
    ASSERT_TRUE(Log::SetFileOutputLevel(LOGLEVEL_INFO, second));
    Log::SetTimestampsEnabled(true);
    Log::Write(LOGLEVEL_INFO, Color_Default, "three");
    // With timestamps on, an empty message still gives a line, made of the stamp alone.
    Log::Write(LOGLEVEL_INFO, Color_Default, "");
    EXPECT_EQ(normaliseTimestamps(zvtest::readFile(second)), "[T] three\n[T] \n");
    Log::Write(LOGLEVEL_INFO, Color_Default, "not in first");
    EXPECT_EQ(zvtest::readFile(first), "one\n\ntwo\n");

    // An empty path or level 0 closes the file.
    EXPECT_FALSE(Log::SetFileOutputLevel(LOGLEVEL_INFO, ""));
    // The false result above means that no file output is active. It is returned for a deliberate
    // close as well as for a failed open, so it does not signal an error by itself.
    EXPECT_FALSE(Log::IsFileOutputEnabled());
    EXPECT_EQ(Log::GetFileLogHandle(), nullptr);
    // The file was the only output on, so closing it brings the maximum back to NONE.
    EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_NONE);
    ASSERT_TRUE(Log::SetFileOutputLevel(LOGLEVEL_INFO, first));
    EXPECT_EQ(zvtest::readFile(first), "");  // a new open truncates
    EXPECT_FALSE(Log::SetFileOutputLevel(LOGLEVEL_NONE, first));
    EXPECT_EQ(Log::GetFileLogHandle(), nullptr);
}

TEST_F(ZvLog, FileThatDoesNotOpen) {
    zvtest::TempDir dir;
    // The folders in this path do not exist, and the logger is expected not to create them.
    const std::string missing = dir.file("no/such/folder/x.log");
    {
        zvtest::FdCapture err(2, false);
        EXPECT_FALSE(Log::SetFileOutputLevel(LOGLEVEL_INFO, missing));
        EXPECT_EQ(err.take(), "");  // the console output is off: nothing said
    }
    // A failed open must not leave its level behind. If INFO still counted here, messages would be
    // prepared for an output that does not exist.
    EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_NONE);
    // The failure is reported through the logger itself as an error, so a console limited to ERROR
    // is enough to show it, on stderr.
    Log::SetConsoleOutputLevel(LOGLEVEL_ERROR);
    Log::SetTimestampsEnabled(false);
    zvtest::FdCapture err(2, false);
    EXPECT_FALSE(Log::SetFileOutputLevel(LOGLEVEL_INFO, missing));
    EXPECT_EQ(err.take(), "Failed to open log file '" + missing + "'\n");
    EXPECT_FALSE(Log::IsFileOutputEnabled());
}

TEST_F(ZvLog, HostCallbackLevelRule) {
    // A level without a callback counts for nothing: the output stays off and the maximum does not
    // rise to DEV.
    Log::SetHostOutputLevel(LOGLEVEL_DEV, nullptr);
    EXPECT_FALSE(Log::IsHostOutputEnabled());
    EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_NONE);

    Log::SetHostOutputLevel(LOGLEVEL_WARNING, hostCallback);
    EXPECT_TRUE(Log::IsHostOutputEnabled());
    // One message with a newline reaches the callback as two calls, both with the message's level
    // and colour.
    Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "a\nb");
    Log::Write(LOGLEVEL_INFO, Color_Default, "dropped");
    Log::WriteFmt(LOGLEVEL_WARNING, Color_StrongOrange, "w{}", 1);
    // The callback gets bare lines, without newline or timestamp, although timestamps are on in
    // this test. "2/16:w1" is level 2, colour 16 and the text "w1".
    EXPECT_EQ(g_hostLines, (std::vector<std::string>{"1/12:a", "1/12:b", "2/16:w1"}));
    // The console, below the host, does not raise what the host receives.
    Log::SetConsoleOutputLevel(LOGLEVEL_DEV);
    // The maximum covers all outputs together, so a message that passes it must still be checked
    // against each output's own level.
    EXPECT_EQ(Log::GetMaxLevel(), LOGLEVEL_DEV);
    zvtest::FdCapture out(1, false);
    Log::Write(LOGLEVEL_INFO, Color_Default, "console only");
    // The text is discarded; only the host's unchanged line count matters here.
    out.take();
    EXPECT_EQ(g_hostLines.size(), 3u);
}

}  // namespace
