// Helpers of the bridge's tests: the stand-in library's files, its log, and a child run of this test
// program from any executable path and working folder.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

// Gives the bridge's tests what they need to run this program again as a child and judge what it
// did. The run helper builds an environment and collects the child's exit code and combined output
// through a pipe; the log helpers read the fake library's file and build the lines expected in it.
// Nothing is kept between calls.
extern char** environ;

namespace zorvex_kit {

inline std::filesystem::path fakeLibrary(const char* variant = "") {
    return std::filesystem::path(KIVO_ZORVEX_FAKE_DIR) / (std::string("libzorvexgs") + variant + ".so");
}

// A file that cannot be opened gives an empty list, the same as an empty log.
inline std::vector<std::string> readLines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Lines that start with prefix.
inline std::vector<std::string> linesStarting(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const auto& line : lines)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

inline uint64_t fnv1a(const uint8_t* data, size_t bytes) {
    uint64_t hash = 0xCBF29CE484222325ull;
    for (size_t i = 0; i < bytes; ++i) hash = (hash ^ data[i]) * 0x100000001B3ull;
    return hash;
}

// The fake's line for a Gif call with these bytes.
inline std::string gifLine(const std::vector<uint8_t>& packet) {
    // The longest text, with a 20-digit count, is 41 characters and the terminator.
    char text[64];
    std::snprintf(text, sizeof text, "Gif %zu %016llX", packet.size() / 16,
                  static_cast<unsigned long long>(fnv1a(packet.data(), packet.size())));
    return text;
}

struct Result {
    // Stays -1 when the pipe or the spawn fails, or when a signal ends the child.
    int exitCode = -1;
    std::string output;
};

// Runs exe with --gtest_filter=filter in folder cwd. env entries "NAME=value" set a variable, a bare
// "NAME" removes it; GTEST_ variables are dropped.
inline Result run(const std::filesystem::path& exe, const std::string& filter, const std::vector<std::string>& env,
                  const std::filesystem::path& cwd) {
    auto nameOf = [](const std::string& e) { return e.substr(0, e.find('=')); };
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) {
        const std::string entry(*e);
        // Applies to inherited entries only; a GTEST_ variable given in env still reaches the
        // child.
        if (entry.rfind("GTEST_", 0) == 0) continue;
        bool replaced = false;
        // Dropping the inherited entry here avoids duplicates and is also what removes a bare
        // name, which is not added back below.
        for (const auto& extra : env) replaced = replaced || nameOf(extra) == nameOf(entry);
        if (!replaced) environment.push_back(entry);
    }
    for (const auto& extra : env)
        if (extra.find('=') != std::string::npos) environment.push_back(extra);
    std::vector<char*> envp;
    // These pointers refer into environment, which must not change until the spawn is done.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exeText = exe.string(), filterArg = "--gtest_filter=" + filter;
    char* argv[] = {exeText.data(), filterArg.data(), nullptr};

    Result result;
    int fds[2];
    if (::pipe(fds) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    // The folder changes before the program is loaded, so a relative exe is looked up from cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, exeText.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end has to be closed by now, or read would never report the end. Reading
    // comes before waitpid because a child facing a full pipe would block and never exit.
    if (spawned == 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(fds[0], buffer, sizeof buffer)) > 0) result.output.append(buffer, static_cast<size_t>(n));
        int status = 0;
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
    }
    ::close(fds[0]);
    return result;
}

}  // namespace zorvex_kit
