// The fatal-check report and aligned allocation. Each fatal path runs in a child process.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/DynamicLibrary.h"
#include "common/Threading.h"
#include "tests/testkit/child_process.h"

namespace {

// Null in an ordinary run; the parent tests below set the variable to the name of the case the
// child should run.
const char* childCase() {
    return std::getenv("ZV_ASSERT_CHILD");
}

// The body of the child process. Each named case should abort inside its call; one that returns,
// or a name that matches no case, falls through to the final printf, whose text ReportThenAbort
// looks for. Without the variable the test skips, so a normal run of the whole binary does not
// abort here.
TEST(ZvAssertChild, Fail) {
    const char* which = childCase();
    if (!which) GTEST_SKIP() << "run by ZvAssert.*";
    const std::string c = which;
    if (c == "short") zvOnAssertFail("common/Thing.cpp", 42, "void Thing::Do(int)", "x > 0");
    if (c == "long") zvOnAssertFail("f.cpp", 7, "void f()", std::string(600, 'm').c_str());
    if (c == "adopt") {
        DynamicLibrary library;
        library.Adopt(nullptr);
    }
    if (c == "thread") {
        // Constructing with a callable already starts the thread, so SetStackSize() comes too late
        // even if the empty lambda has finished by then.
        auto* thread = new Threading::Thread([] {});
        thread->SetStackSize(1 << 20);  // on a started thread
    }
    if (c == "join") {
        // A default-constructed Thread holds no thread, which is what Join() objects to.
        Threading::Thread thread;
        thread.Join();
    }
    std::printf("no assertion fired\n");
}

TEST(ZvAssert, ReportThenAbort) {
    struct Case {
        const char* child;
        std::string report;
    };
    // The text before the message is 48 characters long, so the full report would be 648. Cut at
    // 511, it keeps 463 of the 600 'm'.
    const std::string longReport = "f.cpp:7: assertion failed in function void f(): " + std::string(600, 'm');
    const Case cases[] = {
        {"short", "common/Thing.cpp:42: assertion failed in function void Thing::Do(int): x > 0\n"},
        {"long", longReport.substr(0, 511)},  // cut at 511 characters, so no newline of its own
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        // Starts this same binary again, limited to the one child test, with the case name in its
        // environment. The abort then ends the child and the parent can read what it printed.
        const auto result = child_process::runThisTestBinary("ZvAssertChild.Fail", {std::string("ZV_ASSERT_CHILD=") + c.child});
        EXPECT_EQ(result.exitCode, -1) << result.output;  // ended by SIGABRT, not by exit
        // The short report ends in its own newline, so this one leaves a blank line before
        // "Aborting application." The long report lost its newline in the cut, and here this one
        // ends the line.
        const std::string expected = c.report + "\nAborting application.\n";
        // Searched for, not compared whole, because the child's output also holds the test
        // framework's own lines.
        EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("no assertion fired"), std::string::npos);
    }
}

// Programming errors of the support classes name their function and message.
TEST(ZvAssert, SupportClassChecks) {
    // The function text is the complete signature with return type and parameter types, so
    // changing a signature changes the expected report. File and line are left out, so moving the
    // code does not.
    struct Case {
        const char* child;
        const char* function;
        const char* message;
    };
    const Case cases[] = {
        {"adopt", "void DynamicLibrary::Adopt(void*)", "Handle is valid"},
        {"thread", "void Threading::Thread::SetStackSize(u32)", "Can't change the stack size on a started thread"},
        {"join", "void Threading::Thread::Join()", "Can't join without a thread"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.child);
        const auto result = child_process::runThisTestBinary("ZvAssertChild.Fail", {std::string("ZV_ASSERT_CHILD=") + c.child});
        EXPECT_EQ(result.exitCode, -1) << result.output;
        // The newline directly after the message makes the match exact at its end: a longer
        // message with the same beginning would fail.
        const std::string expected = std::string("assertion failed in function ") + c.function + ": " + c.message + "\n";
        EXPECT_NE(result.output.find(expected), std::string::npos) << result.output;
    }
}

TEST(ZvAlignedMalloc, AlignmentAndRealloc) {
    for (std::size_t alignment : {16u, 32u, 64u, 4096u}) {
        void* block = _aligned_malloc(40, alignment);  // a size that is no multiple of the alignment
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % alignment, 0u) << alignment;
        // Writes all 40 bytes, so a block that came out too small is noticed under a memory
        // checker.
        std::memset(block, 0xA5, 40);
        _aligned_free(block);
    }
    _aligned_free(nullptr);

    auto* old = static_cast<unsigned char*>(_aligned_malloc(32, 32));
    // The values 1 to 32 contain no zero, so a block that was merely zero-filled cannot pass for a
    // copied one.
    for (int i = 0; i < 32; i++) old[i] = static_cast<unsigned char>(i + 1);
    // The arguments are old block, new size, alignment and old size. The smaller of the two sizes
    // is copied, here 8 of 32 bytes. The old block is given up by the call, so old must not be
    // used or freed afterwards.
    auto* shrunk = static_cast<unsigned char*>(zorvex_aligned_realloc(old, 8, 32, 32));
    ASSERT_NE(shrunk, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(shrunk) % 32, 0u);
    for (int i = 0; i < 8; i++) EXPECT_EQ(shrunk[i], i + 1);  // ASan checks that no 9th byte was copied
    // The old size is now 8, not 32: a larger figure would read past the shrunk block. Bytes 8 to
    // 63 of the new block have no defined value and are not checked.
    auto* grown = static_cast<unsigned char*>(zorvex_aligned_realloc(shrunk, 64, 32, 8));
    for (int i = 0; i < 8; i++) EXPECT_EQ(grown[i], i + 1);
    _aligned_free(grown);
    // The old size of 100 must be ignored here; using it would copy min(16, 100) = 16 bytes from
    // address zero.
    void* fresh = zorvex_aligned_realloc(nullptr, 16, 32, 100);  // nothing copied from a null block
    ASSERT_NE(fresh, nullptr);
    _aligned_free(fresh);
}

}  // namespace
