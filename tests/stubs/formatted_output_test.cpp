// The formatted-output replacements: console lines with their cut, cleaning and line cap, the buffer
// replacements' caps and results, streams, and the failures. Line counts and the printf trace switch
// are per process, so those run in child processes.
#include <gtest/gtest.h>

#include <string>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "stubs/ps2_stubs.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace stubs_test;

// Every format and argument string a test places at an offset from kFormat (the furthest is 3100)
// stays below kDest, which starts 4096 bytes further on. Larger offsets would let output overwrite
// the inputs.
constexpr uint32_t kFormat = 0x40000;
constexpr uint32_t kDest = 0x41000;

// The text is copied while the lock is held, so the result stays valid after other threads add
// entries. An empty log gives an empty string instead of reaching for a last entry that does not
// exist.
std::string lastLogEntry() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    return ps2_log::runtime_log_entries().empty() ? std::string() : ps2_log::runtime_log_entries().back().text;
}

// An unset variable counts as no mode, so a plain run of the binary skips the child tests and runs
// the parent ones.
bool inChild(const char* mode) {
    const auto value = kivo::env::get("KIVO_TEST_CHILD");
    return value && *value == mode;
}

TEST(FormattedOutput, ConsoleLinesAreCutCleanedAndLogged) {
    // Printing here would use up the line and trace counts that a child test checks from a fresh
    // process, so this test skips itself in both child modes.
    if (inChild("console-lines") || inChild("trace")) GTEST_SKIP();
    guest_kit::GuestMachine m;
    // The width pads 7 to 2999 spaces and one digit. The cut at 2048 characters drops the digit,
    // so the expected line is all spaces, and the returned length is that of the cut text, not
    // 3000.
    putString(m.rdram(), kFormat + 1024, "%3000d");
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ps2_stubs::printf, m.rdram(), m.rt(), {kFormat + 1024, 7}), 2048);
    const std::string cut = testing::internal::GetCapturedStdout();
    EXPECT_EQ(cut, "PS2 printf: " + std::string(2048, ' '));
    EXPECT_EQ(lastLogEntry(), cut);

    // The literal is split because a hex escape takes every hex digit after it, so an unsplit
    // \x07b would be one character. The result has 8 bytes: a, 07, b, C3, a space, 4, 2 and the
    // newline. On the console 07 and C3 turn into dots while the newline stays.
    putString(m.rdram(), kFormat + 2048, "a\x07" "b\xC3 %d\n");
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(ps2_stubs::printf, m.rdram(), m.rt(), {kFormat + 2048, 42}), 8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PS2 printf: a.b. 42\n");
    // The buffer replacements copy the bytes unchanged.
    EXPECT_EQ(call(ps2_stubs::sprintf, m.rdram(), m.rt(), {kDest, kFormat + 2048, 42}), 8);
    EXPECT_EQ(getString(m.rdram(), kDest), "a\x07" "b\xC3 42\n");

    testing::internal::CaptureStdout();
    putString(m.rdram(), kFormat + 3000, "sce %s\n");
    putString(m.rdram(), kFormat + 3100, "x");
    // The context is built by hand so that $v0 can hold a marker before the call; 0x77 surviving
    // shows that the replacement returns nothing to the guest.
    R5900Context ctx = makeContext({kFormat + 3000, kFormat + 3100});
    ctx.gpr[2].u64[0] = 0x77;
    ps2_stubs::scePrintf(m.rdram(), &ctx, m.rt());
    EXPECT_EQ(v0(ctx), 0x77) << "scePrintf leaves $v0";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PS2 scePrintf: sce x\n");
}

TEST(FormattedOutput, BufferReplacementsCapTheirText) {
    if (inChild("console-lines") || inChild("trace")) GTEST_SKIP();
    guest_kit::GuestMachine m;
    uint8_t* rdram = m.rdram();
    putString(rdram, kFormat, "%300d");
    // The 0x7F fill is neither a space nor a terminator, so a byte written past the allowed end
    // shows up.
    std::memset(rdram + kDest, 0x7F, 400);
    testing::internal::CaptureStderr();
    // Of the 300 formatted characters 255 are kept, and with the terminator they fill offsets 0 to
    // 255, which makes offset 256 the first that must be untouched. The result is the cut length,
    // unlike snprintf below.
    EXPECT_EQ(call(ps2_stubs::sprintf, rdram, m.rt(), {kDest, kFormat, 5}), 255);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[libc] sprintf output cut from 300 to 255 characters, ra=0x123450\n");
    EXPECT_EQ(getString(rdram, kDest), std::string(255, ' '));
    EXPECT_EQ(rdram[kDest + 256], 0x7F) << "at most 256 bytes written";

    putString(rdram, kFormat, "hello %d");
    std::memset(rdram + kDest, 0x7F, 16);
    // snprintf returns the full length of "hello 1", 7, whatever the size. Size 0 touches nothing,
    // size 1 leaves only a terminator, and size 5 leaves four characters and the terminator.
    EXPECT_EQ(call(ps2_stubs::snprintf, rdram, m.rt(), {kDest, 0, kFormat, 1}), 7);
    EXPECT_EQ(rdram[kDest], 0x7F) << "size 0 writes nothing";
    EXPECT_EQ(call(ps2_stubs::snprintf, rdram, m.rt(), {kDest, 1, kFormat, 1}), 7);
    EXPECT_EQ(rdram[kDest], 0);
    EXPECT_EQ(rdram[kDest + 1], 0x7F);
    EXPECT_EQ(call(ps2_stubs::snprintf, rdram, m.rt(), {kDest, 5, kFormat, 1}), 7);
    EXPECT_EQ(getString(rdram, kDest), "hell");

    // vsprintf reads a guest va_list of 8-byte cells.
    putString(rdram, kFormat, "%d-%d");
    // The arguments sit 8 bytes apart although each is a 32-bit word. A reader stepping by 4 would
    // take the word at 0x42004 as the second argument and miss the 4.
    putWord(rdram, 0x42000, 3);
    putWord(rdram, 0x42008, 4);
    EXPECT_EQ(call(ps2_stubs::vsprintf, rdram, m.rt(), {kDest, kFormat, 0x42000}), 3);
    EXPECT_EQ(getString(rdram, kDest), "3-4");
    // A destination that does not resolve fails as a whole.
    testing::internal::CaptureStderr();
    // The format is still "%d-%d", so "1-2" and its terminator need 4 bytes, but only 2 remain
    // before the end of the 32 MiB. The call returns -1 instead of writing a part.
    EXPECT_EQ(call(ps2_stubs::sprintf, rdram, m.rt(), {0x01FFFFFEu, kFormat, 1, 2}), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "sprintf error: Failed to write destination buffer at 0x1fffffe\n");
}

TEST(FormattedOutput, SprintfIntoTheWatchedWindowIsTraced) {
    if (inChild("console-lines") || inChild("trace")) GTEST_SKIP();
    guest_kit::GuestMachine m;
    putString(m.rdram(), kFormat, "%s\x01");
    putString(m.rdram(), kFormat + 64, "abc");
    testing::internal::CaptureStdout();
    // This address is the 0x80000000 alias of 0x1F00010, and the text is read back from there
    // below. The trace prints the destination as the guest passed it. The second call, at
    // 0x1F001A0, succeeds with the same 4 characters but lies outside the window and adds no line.
    EXPECT_EQ(call(ps2_stubs::sprintf, m.rdram(), m.rt(), {0x81F00010u, kFormat, kFormat + 64, 0}), 4);
    EXPECT_EQ(call(ps2_stubs::sprintf, m.rdram(), m.rt(), {0x1F001A0u, kFormat, kFormat + 64, 0}), 4);
    // Cleaning applies to the trace only: the format's 01 byte is shown as a dot here, while the
    // guest buffer receives the raw byte.
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[watch:sprintf] dest=0x81f00010 fmt@0x40000 arg0=0x40040 arg1=0x0 fmt=\"%s.\" s0=\"abc\" s1=\"\"\n");
    EXPECT_EQ(getString(m.rdram(), 0x1F00010), "abc\x01");
}

TEST(FormattedOutput, NullFormatsAndBadHandlesFail) {
    if (inChild("console-lines") || inChild("trace")) GTEST_SKIP();
    guest_kit::GuestMachine m;
    // Each row holds a call and the exact error text it must print. The arguments follow each
    // replacement's own register order, so printf_r has its format second and snprintf third. The
    // fprintf row has a good format, which leaves the handle as the sole cause of failure; in the
    // vfprintf row both are bad.
    struct Case {
        TranslatedFunction fn;
        std::initializer_list<uint64_t> args;
        const char* message;
    } cases[] = {
        {ps2_stubs::printf, {0}, "printf error: Invalid format string address provided: 0x0\n"},
        {ps2_stubs::printf_r, {0x100, 0}, "printf_r error: Invalid format string address provided: 0x0\n"},
        {ps2_stubs::sprintf, {kDest, 0}, "sprintf error: Invalid format address provided. Dest: 0x41000, Format: 0x0\n"},
        {ps2_stubs::snprintf, {kDest, 16, 0},
         "snprintf error: Invalid address provided or size is zero. Dest: 0x41000, Format: 0x0, Size: 16\n"},
        {ps2_stubs::vsprintf, {kDest, 0}, "vsprintf error: Invalid address provided. Dest: 0x41000, Format: 0x0\n"},
        {ps2_stubs::fprintf, {0x77, kFormat},
         "fprintf error: Invalid file handle or format address. Handle: 0x77 (file valid: 0), Format: 0x40000\n"},
        {ps2_stubs::vfprintf, {0, 0},
         "vfprintf error: Invalid file handle or format address. Handle: 0x0 (file valid: 0), Format: 0x0\n"},
    };
    for (const Case& c : cases) {
        // Capturing anew for each row compares its message alone, so an additional line on stderr
        // fails the row too.
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(c.fn, m.rdram(), m.rt(), c.args), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
    }
    // scePrintf differs from the rows above: a null format prints nothing to stdout, and the 5
    // placed in $v0 stays instead of becoming -1.
    R5900Context ctx = makeContext({0});
    ctx.gpr[2].u64[0] = 5;
    testing::internal::CaptureStdout();
    ps2_stubs::scePrintf(m.rdram(), &ctx, m.rt());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(v0(ctx), 5);
}

TEST(FormattedOutputChild, LineCapsArePerReplacement) {
    if (!inChild("console-lines")) GTEST_SKIP() << "run by FormattedOutput.LineCapInAChild";
    guest_kit::GuestMachine m;
    putString(m.rdram(), kFormat, "line %d\n");
    for (int i = 1; i <= 200; ++i) call(ps2_stubs::printf, m.rdram(), m.rt(), {kFormat, static_cast<uint64_t>(i)});
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(call(ps2_stubs::printf, m.rdram(), m.rt(), {kFormat, 201}), 9);
    EXPECT_EQ(call(ps2_stubs::printf, m.rdram(), m.rt(), {kFormat, 202}), 9);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "PS2 printf logging suppressed after 200 lines\n");
    // printf_r shares printf's prefix but not its count, so it still prints after printf has gone
    // quiet, as does scePrintf.
    call(ps2_stubs::printf_r, m.rdram(), m.rt(), {0, kFormat, 7});
    call(ps2_stubs::scePrintf, m.rdram(), m.rt(), {kFormat, 8});
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "PS2 printf: line 7\nPS2 scePrintf: line 8\n");
}

TEST(FormattedOutputChild, TraceShowsTheCallerForTheFirstCalls) {
    if (!inChild("trace")) GTEST_SKIP() << "run by FormattedOutput.TraceInAChild";
    guest_kit::GuestMachine m;
    putString(m.rdram(), kFormat, "t%d\r\n");
    testing::internal::CaptureStdout();
    // The parent sets the trace limit to 0x2, so calls 1 and 2 get a trace line ahead of their
    // console line and call 3 gets the console line alone. The trace drops the text's closing \r\n
    // and ends with its own newline; the console line keeps both bytes.
    for (int i = 1; i <= 3; ++i) call(ps2_stubs::printf, m.rdram(), m.rt(), {kFormat, static_cast<uint64_t>(i)});
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "[printf] ra=0x123450 t1\nPS2 printf: t1\r\n[printf] ra=0x123450 t2\nPS2 printf: t2\r\nPS2 printf: t3\r\n");
}

TEST(FormattedOutput, LineCapAndTraceInChildren) {
    if (inChild("console-lines") || inChild("trace")) GTEST_SKIP();
    // A new process starts with zero lines counted, whatever the tests in this one have printed.
    // The child's output is attached to a failure, since its own assertions are reported only
    // there.
    const auto lines = child_process::runThisTestBinary("FormattedOutputChild.LineCapsArePerReplacement",
                                                        {"KIVO_TEST_CHILD=console-lines"});
    EXPECT_EQ(lines.exitCode, 0) << lines.output;
    // The limit here and the two traced calls expected by the child belong together; change both
    // or neither.
    const auto trace = child_process::runThisTestBinary("FormattedOutputChild.TraceShowsTheCallerForTheFirstCalls",
                                                        {"KIVO_TEST_CHILD=trace", "KIVO_TRACE_PRINTF=0x2"});
    EXPECT_EQ(trace.exitCode, 0) << trace.output;
}

}  // namespace
