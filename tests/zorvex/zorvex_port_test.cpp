// The sample title in the real program with the bridge selected: the stand-in library is bound, opened
// on the game's child window and fed the whole run.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>

#include "tests/zorvex/zorvex_kit.h"

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

TEST(ZorvexPort, SampleRunsThroughTheLibrary) {
    const auto log = std::filesystem::temp_directory_path() / ("kivo_zorvex_port_" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    const std::string library = zorvex_kit::fakeLibrary().string();
    // The sanitizer build runs the guest slower than the host presents: it gets more host frames for the
    // same 60 guest vblanks.
#if defined(__SANITIZE_ADDRESS__)
    const std::string hostFrames = "180";
#else
    const std::string hostFrames = "60";
#endif
    const std::string command = "env KIVO_MAX_FRAMES=" + hostFrames + " KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy KIVO_GS=zorvex "
                                "KIVO_ZORVEXGS_LIB='" + library + "' KIVO_FAKE_ZORVEX_LOG='" + log.string() +
                                "' timeout -s KILL 120 '" KIVO_PORT_PATH "' '" KIVO_SAMPLE_ELF "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), n);
    const int raw = ::pclose(pipe);
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << output;
    if (output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    EXPECT_NE(output.find("[gs] ZORVEX GS: " + library + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[gs] ZORVEX GS open: window 640x448, scale 1\n"), std::string::npos) << output;
    const auto lines = zorvex_kit::readLines(log);
    EXPECT_EQ(zorvex_kit::linesStarting(lines, "LoadVram 4194304 ").size(), 1u);
    EXPECT_FALSE(zorvex_kit::linesStarting(lines, "Gif ").empty());
    const auto frames = zorvex_kit::linesStarting(lines, "Vsync ");
    ASSERT_GE(frames.size(), 60u);
    // The title's SIGNAL and LABEL writes reach the shared registers only through the worker's inner
    // front end; the library sees their result in the frames that follow.
    EXPECT_NE(frames.back().find(" siglblid=200000001"), std::string::npos) << frames.back();
    std::filesystem::remove(log);
}

#endif
