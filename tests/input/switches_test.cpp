// Named switches: first value from the environment (in child processes, as the variable is read at
// the first request), one flag and one line per name.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <thread>

#include "menu/kivo_switch.h"
#include "tests/testkit/child_process.h"

namespace {

// The body of the child process. In an ordinary run the variable is unset and the test skips
// itself.
TEST(SwitchChild, Report) {
    if (!std::getenv("KIVO_SWITCH_TEST_CHILD")) GTEST_SKIP() << "run by Switches.*";
    std::atomic<bool>* first = kivoSwitchFlag("widescreen");
    std::atomic<bool>* again = kivoSwitchFlag("widescreen");
    std::atomic<bool>* upper = kivoSwitchFlag("WIDESCREEN");
    // FirstValueFromTheEnvironment searches for this text literally, so the format and that search
    // must change together.
    std::fprintf(stderr, "value=%d same=%d upper-distinct=%d upper=%d\n", first->load() ? 1 : 0, first == again,
                 first != upper, upper->load() ? 1 : 0);
}

TEST(Switches, FirstValueFromTheEnvironment) {
    struct Case {
        std::vector<std::string> env;
        bool on;
    };
    // Only a leading '1' turns a switch on: "10" and "1x" count, while "yes", "true", "0", an
    // empty value and an unset variable are off.
    const Case cases[] = {
        {{"KIVO_WIDESCREEN=1"}, true},   {{"KIVO_WIDESCREEN=10"}, true}, {{"KIVO_WIDESCREEN=1x"}, true},
        {{"KIVO_WIDESCREEN=yes"}, false}, {{"KIVO_WIDESCREEN="}, false}, {{"KIVO_WIDESCREEN=0"}, false},
        {{"KIVO_WIDESCREEN=true"}, false}, {{}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> env = c.env;
        env.push_back("KIVO_SWITCH_TEST_CHILD=1");
        const auto run = child_process::runThisTestBinary("SwitchChild.Report", env);
        SCOPED_TRACE(env.front());
        const std::string state = c.on ? "on" : "off";
        // One line per name: "widescreen" and "WIDESCREEN" are two switches on one variable.
        EXPECT_NE(run.output.find("[switch] widescreen = " + state + " (KIVO_WIDESCREEN)\n"), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find("[switch] WIDESCREEN = " + state + " (KIVO_WIDESCREEN)\n"), std::string::npos)
            << run.output;
        // First and last match coincide only if the line occurs once, although the child asks for
        // "widescreen" twice. The search is case-sensitive, so the WIDESCREEN line does not count.
        EXPECT_EQ(run.output.find("[switch] widescreen"), run.output.rfind("[switch] widescreen")) << run.output;
        EXPECT_NE(run.output.find("value=" + std::string(c.on ? "1" : "0") + " same=1 upper-distinct=1 upper=" +
                                  (c.on ? "1" : "0")),
                  std::string::npos)
            << run.output;
    }
}

// The second request shows that the throw leaves neither a held lock nor a broken entry behind.
TEST(Switches, NullNameThrowsAndLeavesTheRegistryUsable) {
    EXPECT_THROW(kivoSwitchFlag(nullptr), std::logic_error);
    std::atomic<bool>* flag = kivoSwitchFlag("switch_test_after_null");
    ASSERT_NE(flag, nullptr);
    flag->store(true);
    // The store made through the first pointer is visible here because the same name yields the
    // same flag.
    EXPECT_TRUE(kivoSwitchFlag("switch_test_after_null")->load());
}

// The name must not be requested elsewhere in this process: the line is printed at the first
// request only, and the capture would be empty.
TEST(Switches, ConcurrentFirstRequestsShareOneFlagAndLine) {
    testing::internal::CaptureStderr();
    std::atomic<bool>* seen[4] = {};
    std::thread threads[4];
    // Each thread writes its own slot, with i captured by value, so the array needs no lock.
    for (int i = 0; i < 4; ++i) threads[i] = std::thread([&seen, i] { seen[i] = kivoSwitchFlag("switch_test_race"); });
    for (auto& t : threads) t.join();
    const std::string lines = testing::internal::GetCapturedStderr();
    for (auto* s : seen) EXPECT_EQ(s, seen[0]);
    // Exact equality rejects a second line as well as a garbled one.
    EXPECT_EQ(lines, "[switch] switch_test_race = off (KIVO_SWITCH_TEST_RACE)\n");
}

}  // namespace
