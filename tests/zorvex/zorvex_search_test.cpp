// Finding and binding the graphics library, each case in a fresh process: the binding is kept for the
// whole process once made.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>

#include "gs/gs_backends.h"
#include "runtime/ps2_gs_registers.h"
#include "tests/zorvex/zorvex_kit.h"

namespace fs = std::filesystem;

// Makes no expectation of its own: it asks for the backend twice and prints both outcomes to
// stderr, where Candidates looks for them. A failed search therefore still exits with 0.
TEST(ZorvexSearchChild, Bind) {
    if (!std::getenv("KIVO_ZORVEX_SEARCH_CHILD")) GTEST_SKIP() << "run by ZorvexSearch.Candidates";
    GSRegisters registers;
    const bool first = CreateZorvexGSBackend(registers) != nullptr;
    const bool second = CreateZorvexGSBackend(registers) != nullptr;
    std::cerr << "first=" << first << " second=" << second << std::endl;
}

TEST(ZorvexSearch, Candidates) {
    const fs::path root = fs::path(KIVO_BINARY_DIR) / "tests" / "zorvex" / "search_cases";
    fs::remove_all(root);
    fs::create_directories(root / "exe");
    fs::create_directories(root / "cwd");
    // This folder and the next serve as library paths that exist but cannot be loaded, which
    // brings out the loader's error instead of the silence a missing file gets.
    fs::create_directories(root / "a folder");
    fs::create_directories(root / "we\"ird\\dir");
    // A copy of this program with a valid library beside it, for the second candidate.
    const fs::path self = fs::read_symlink("/proc/self/exe");
    const fs::path beside = root / "exe" / self.filename();
    // A symbolic link would not do, since /proc/self/exe resolves to its target. A hard link needs
    // both names on one filesystem, so the case folder has to share the test binary's.
    fs::create_hard_link(self, beside);
    fs::copy_file(zorvex_kit::fakeLibrary(), root / "exe" / "libzorvexgs.so");
    fs::copy_file(zorvex_kit::fakeLibrary(), root / "cwd" / "libzorvexgs.so");
    const std::string r = root.string();
    const std::string notFound =
        "[gs] KIVO_GS=zorvex: libzorvexgs.so not found (KIVO_ZORVEXGS_LIB, next to the executable)\n";

    // The texts in expected and absent are searched anywhere in the child's output, in no
    // particular order. An env entry is NAME=value, or a bare name for a variable to be unset.
    struct Case {
        const char* name;
        bool besideCopy;  // run the copy that has a library beside it
        std::vector<std::string> env;
        std::vector<std::string> expected;
        std::vector<std::string> absent;
        // Exact number of get_api lines in the fake library's log over the child's two requests: 1
        // when the first binding is kept, 2 when the entry point answers null both times, 0 when
        // no entry point is reached.
        int getApiCalls;
    };
    const std::vector<Case> cases = {
        {"empty variable is unset", false, {"KIVO_ZORVEXGS_LIB="}, {notFound, "first=0 second=0"},
         {"did not load", "has no"}, 0},
        {"missing file is silent", false, {"KIVO_ZORVEXGS_LIB=" + r + "/nothing.so"}, {notFound, "first=0"},
         {"nothing.so"}, 0},
        {"folder does not load", false, {"KIVO_ZORVEXGS_LIB=" + r + "/a folder"},
         {"[gs] ZORVEX GS: \"" + r + "/a folder\" did not load: ", notFound, "first=0"}, {}, 0},
        {"quotes and backslashes escaped", false, {"KIVO_ZORVEXGS_LIB=" + r + "/we\"ird\\dir"},
         {"[gs] ZORVEX GS: \"" + r + "/we\\\"ird\\\\dir\" did not load: "}, {}, 0},
        {"no entry point, then the one beside the program", true,
         {"KIVO_ZORVEXGS_LIB=" + zorvex_kit::fakeLibrary("_no_get_api").string()},
         {"[gs] ZORVEX GS: " + zorvex_kit::fakeLibrary("_no_get_api").string() + " has no zorvexgs_get_api version 4\n",
          "[gs] ZORVEX GS: " + r + "/exe/libzorvexgs.so\n", "first=1 second=1"},
         {"not found"}, 1},
        {"entry point answers null", false, {"KIVO_ZORVEXGS_LIB=" + zorvex_kit::fakeLibrary("_null_api").string()},
         {"[gs] ZORVEX GS: " + zorvex_kit::fakeLibrary("_null_api").string() + " has no zorvexgs_get_api version 4\n",
          notFound},
         {}, 2},  // a failed search is repeated by the second call
        {"HOME unset", false, {"KIVO_ZORVEXGS_LIB", "HOME"}, {notFound, "first=0"}, {}, 0},
        // A bare file name is the working folder's file, never one found on the library path.
        {"relative name made absolute", false, {"KIVO_ZORVEXGS_LIB=libzorvexgs.so"},
         {"[gs] ZORVEX GS: " + r + "/cwd/libzorvexgs.so\n", "first=1 second=1"}, {"not found"}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path log = root / "fake.log";
        // Each case counts the log's lines from zero, so lines left by the previous case would
        // spoil the count.
        fs::remove(log);
        std::vector<std::string> env = c.env;
        env.push_back("KIVO_ZORVEX_SEARCH_CHILD=1");
        env.push_back("KIVO_FAKE_ZORVEX_LOG=" + log.string());
        // Only the last entry is looked at, so a case that unsets HOME must list it last, and no
        // case may have an empty env. The others get the case folder as home, which keeps the
        // user's own home out of the result.
        if (c.env.back() != "HOME") env.push_back("HOME=" + r);
        // The working folder holds a loadable library in every case, so the cases expecting "not
        // found" also show that it is not searched unasked.
        const auto result = zorvex_kit::run(c.besideCopy ? beside : self, "ZorvexSearchChild.Bind", env, root / "cwd");
        EXPECT_EQ(result.exitCode, 0) << result.output;
        for (const auto& text : c.expected) EXPECT_NE(result.output.find(text), std::string::npos) << text << "\n" << result.output;
        for (const auto& text : c.absent) EXPECT_EQ(result.output.find(text), std::string::npos) << text << "\n" << result.output;
        const auto getApi = zorvex_kit::linesStarting(zorvex_kit::readLines(log), "get_api");
        EXPECT_EQ(static_cast<int>(getApi.size()), c.getApiCalls) << result.output;
        // The argument logged is the interface version requested, the same 4 that the "has no
        // zorvexgs_get_api" message names.
        for (const auto& line : getApi) EXPECT_EQ(line, "get_api 4");
    }
    fs::remove_all(root);
}
