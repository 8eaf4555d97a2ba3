// Runs a shell command for a test and reads the files it leaves. Header only: any test folder
// includes "tests/testkit/shell_run.h".
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace testkit {

// The command's standard output and error together; empty when it could not be started.
inline std::string capture(const std::string& command) {
    std::string output;
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (!pipe) return output;
    std::array<char, 4096> buffer{};
    size_t n;
    while ((n = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) output.append(buffer.data(), n);
    pclose(pipe);
    return output;
}

// The whole file; empty when it is missing.
inline std::vector<char> readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A shell command's output (standard output and error) and exit status.
struct CommandRun {
    int status = -1;
    std::string output;
    bool has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

// Runs `command`; a command that does not end within `seconds` is killed (status 137).
inline CommandRun runCommand(const std::string& command, int seconds = 120) {
    CommandRun run;
    run.output = capture("timeout -s KILL " + std::to_string(seconds) + " " + command + " 2>&1; echo \"[exit] $?\"");
    const size_t at = run.output.rfind("[exit] ");
    if (at != std::string::npos) run.status = std::atoi(run.output.c_str() + at + 7);
    return run;
}

// An empty folder of this process's own below the temporary folder.
inline std::filesystem::path scratchDir(const std::string& name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / (name + "_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace testkit
