// A configure that changes nothing must leave the build folder built.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/testkit/shell_run.h"

namespace {

namespace fs = std::filesystem;
using testkit::CommandRun;
using testkit::scratchDir;

// Configuring and building the sample can take minutes on a loaded machine.
CommandRun runCommand(const std::string& command) { return testkit::runCommand(command, 600); }

}  // namespace

// A generated file rewritten at every configure relinks what depends on it (the sample's second
// executable and its disc image) on every build.
TEST(BuildFolder, SecondConfigureLeavesNothingToBuild) {
    if (std::string(KIVO_CMAKE_GENERATOR) != "Ninja") GTEST_SKIP() << "reads ninja's explanations";
    const fs::path build = scratchDir("kivo_configure_twice");
    const std::string configure = "'" KIVO_CMAKE_COMMAND "' -S '" KIVO_SOURCE_DIR "' -B '" + build.string() +
                                  "' -G '" KIVO_CMAKE_GENERATOR "' -DCMAKE_MAKE_PROGRAM='" KIVO_MAKE_PROGRAM
                                  "' -DKIVO_BUILD_PORT=OFF -DKIVO_BUILD_TESTS=OFF -DKIVO_BUILD_BENCH=OFF";
    const CommandRun first = runCommand(configure);
    ASSERT_EQ(first.status, 0) << first.output;
    // The sample title's executables and disc images: mipsel tools, ffmpeg and xorriso, no C++.
    const CommandRun built = runCommand("'" KIVO_CMAKE_COMMAND "' --build '" + build.string() + "' --target kivo_sample_title");
    ASSERT_EQ(built.status, 0) << built.output;
    const CommandRun second = runCommand(configure);
    ASSERT_EQ(second.status, 0) << second.output;
    const CommandRun again = runCommand("'" KIVO_MAKE_PROGRAM "' -C '" + build.string() + "' -d explain kivo_sample_title");
    ASSERT_EQ(again.status, 0) << again.output;
    // Only the check of the globbed folders runs, as it does on every build.
    EXPECT_TRUE(again.has("ninja: no work to do.")) << again.output;
    std::string steps;
    size_t at = 0;
    while ((at = again.output.find("\n[", at)) != std::string::npos) {
        const size_t end = again.output.find('\n', at + 1);
        const std::string line = again.output.substr(at + 1, end - at - 1);
        if (line.find("Re-checking globbed directories") == std::string::npos && line.rfind("[exit]", 0) != 0) {
            steps += line + "\n";
        }
        at = end;
    }
    EXPECT_EQ(steps, "") << again.output;
    fs::remove_all(build);
}
