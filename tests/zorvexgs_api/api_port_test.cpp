// The program on the real library when the Vulkan device cannot open (no driver is offered to the
// loader): every open reports the render-device error and "GSopen failed", and the run goes on to
// its end without a picture.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>

#if defined(KIVO_PORT_PATH) && defined(KIVO_SAMPLE_ELF)

namespace {

TEST(ZorvexApiPort, SampleRunsToItsEndWhenTheLibraryCannotOpen) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no display";
    // Mesa's drivers leave allocations the sanitizer build would report as the program's.
    const std::string command = std::string("env ASAN_OPTIONS=detect_leaks=0 KIVO_MAX_FRAMES=60 KIVO_AUDIO=0 ") +
                                "SDL_AUDIODRIVER=dummy VK_LOADER_DRIVERS_SELECT=no-such-driver KIVO_GS=zorvex KIVO_ZORVEXGS_LIB='" + KIVO_ZORVEXGS_MODULE +
                                "' timeout -s KILL 120 '" +
                                KIVO_PORT_PATH + "' '" + KIVO_SAMPLE_ELF + "' 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> buffer{};
    for (size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0;) output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    if (output.find("[host] no display") != std::string::npos) GTEST_SKIP() << "no display";
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 0) << output;
    EXPECT_NE(output.find(std::string("[gs] ZORVEX GS: ") + KIVO_ZORVEXGS_MODULE + "\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[zorvex-gs] Error: Failed to create render device. This may be due to your GPU not "
                          "supporting the chosen renderer (Vulkan), or because your graphics drivers need to be "
                          "updated.\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("[zorvex-gs] GSopen failed\n"), std::string::npos) << output;
    EXPECT_NE(output.find("[run] exiting loop"), std::string::npos) << output;
}

}  // namespace

#endif
