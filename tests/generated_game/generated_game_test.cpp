// A generated folder of a translated game's shape, as an outside translator would hand it over: it
// configures with the README's command, and the program built from it runs the game to its own end,
// reports table entries it had to leave out, and ends deep guest recursion with an error.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>

namespace {

struct RunResult {
    int status = -1;  // exit status, or -1 when killed by a signal
    std::string output;
};

RunResult run(const std::string& command) {
    RunResult result;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return result;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) result.output.append(buffer.data(), n);
    const int raw = pclose(pipe);
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return result;
}

std::string port(const std::string& elf, const std::string& environment = "") {
    return "env KIVO_AUDIO=0 SDL_AUDIODRIVER=dummy " + environment + " timeout -s KILL 120 '" +
           std::string(KIVO_GENERATED_GAME_PORT) + "' '" + elf + "'";
}

TEST(GeneratedGame, RunsToItsOwnEndAndReportsDroppedTableEntries) {
    const RunResult result = run(port(std::string(KIVO_GENERATED_GAME_DIR) + "/GAME.ELF"));
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("[function-table] 1 generated entry names a slot past the table"), std::string::npos)
        << result.output;
    // The game's exit call (its return address is 0x100018), made only after its last frame of the call
    // tree and the overlays ran.
    const std::size_t returned = result.output.find("Game thread returned.");
    ASSERT_NE(returned, std::string::npos) << result.output;
    EXPECT_NE(result.output.find("RA=0x100018", returned), std::string::npos) << result.output;
    EXPECT_EQ(result.output.find("No exact recompiled function"), std::string::npos) << result.output;
}

TEST(GeneratedGame, DeepRecursionEndsTheRunWithAnErrorInsteadOfACrash) {
    const RunResult result = run(port(KIVO_GENERATED_GAME_DEEP_ELF, "KIVO_GAME_STACK_MB=4"));
    EXPECT_NE(result.status, -1) << "killed by a signal:\n" << result.output;
    EXPECT_NE(result.output.find("guest calls nested too deep: the host stack of this thread is exhausted"),
              std::string::npos)
        << result.output;
    EXPECT_NE(result.output.find("(4 MiB; KIVO_GAME_STACK_MB sets it)"), std::string::npos) << result.output;
}

// The README's command for a translated game: tests and benchmarks on, the generated folder given.
TEST(GeneratedGame, ConfiguresWithTheReadmeCommand) {
    const std::filesystem::path build =
        std::filesystem::temp_directory_path() / ("kivo_generated_configure_" + std::to_string(::getpid()));
    std::filesystem::remove_all(build);
    const RunResult result = run("cmake -S '" + std::string(KIVO_SOURCE_DIR) + "' -B '" + build.string() +
                                 "' -G Ninja -DKIVO_GENERATED_DIR='" + KIVO_GENERATED_GAME_DIR + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("Generating done"), std::string::npos) << result.output;
    std::filesystem::remove_all(build);
}

}  // namespace
