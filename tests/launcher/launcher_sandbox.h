// A folder per test with a launcher home, a user home and a bin folder that is the child's whole PATH:
// fake dialog programs (zenity and/or kdialog) answering from a script, and links to the real tools.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace launcher_test {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty text, so callers that must tell missing from empty
// check for existence as well.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier content. The temporary stream closes at the end of its statement, so the text
// is written out before the function returns.
inline void writeFile(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

inline fs::path fixture(const char* name) { return fs::path(KIVO_LAUNCHER_FIXTURES) / name; }

// Starts `program` with exactly `env` as its environment, in `cwd`; its output goes to `log`.
inline int runWithEnvironment(const std::string& program, const std::vector<std::string>& args,
                              const std::vector<std::string>& env, const fs::path& cwd, const fs::path& log) {
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    // These pointers lead into the strings of argv, which must not grow or change until the spawn
    // is done; the same holds for envp and envCopy.
    std::vector<char*> argp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> envCopy = env;
    std::vector<char*> envp;
    for (std::string& e : envCopy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child in this order. The test process keeps its own working
    // directory, and a relative log path would be resolved below cwd.
    posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Standard error joins standard output only after that has been pointed at the log, so both
    // end up there.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) < 0) return -1;
    // An exit code is 0 to 255; -1 stands for a failed start, a failed wait or a death by signal.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Sandbox {
    // Bits that can be combined; 0 gives a sandbox without a dialog program.
    enum Dialogs { Zenity = 1, Kdialog = 2 };

    fs::path root, bin, home, user, outside;

    explicit Sandbox(const std::string& name, int dialogs = Zenity) {
        // The process id keeps parallel test programs apart. Within one process the name must be
        // unique, because the next line wipes a folder of the same name.
        root = fs::temp_directory_path() / ("kivo_launcher_" + name + "_" + std::to_string(getpid()));
        fs::remove_all(root);
        bin = root / "bin";
        home = root / "home";
        user = root / "user";
        outside = root / "outside";
        for (const fs::path& p : {bin, home, user, outside}) fs::create_directories(p);
        if (dialogs & Zenity) fs::copy_file(KIVO_FAKE_DIALOG, bin / "zenity");
        if (dialogs & Kdialog) fs::copy_file(KIVO_FAKE_DIALOG, bin / "kdialog");
        // The first folder that has the tool wins. A tool found in neither gets no link and raises
        // no error here.
        for (const char* tool : {"sh", "md5sum", "xdelta3", "unzip"}) {
            for (const char* dir : {"/usr/bin/", "/bin/"}) {
                if (fs::exists(std::string(dir) + tool)) {
                    fs::create_symlink(std::string(dir) + tool, bin / tool);
                    break;
                }
            }
        }
    }
    ~Sandbox() {
        std::error_code ec;
        // A failed test keeps its folder for inspection. The error code overload keeps remove_all
        // from throwing out of the destructor.
        if (!::testing::Test::HasFailure()) fs::remove_all(root, ec);
    }

    void answers(const std::vector<std::string>& lines) {
        std::string text;
        for (const std::string& line : lines) text += line + "\n";
        writeFile(bin / "answers", text);
        // Goes with the new script so that no count from an earlier one carries over; removing a
        // missing file is not an error.
        fs::remove(bin / "counter");
    }
    std::string dialogLog() const { return readFile(bin / "log"); }
    std::string playLog() const { return readFile(home / "logs" / "play.log"); }
    std::string progress() const { return readFile(bin / "progress"); }

    std::vector<std::string> environment(const std::vector<std::string>& extra) const {
        std::vector<std::string> env{"PATH=" + bin.string(), "HOME=" + user.string(),
                                     "KIVO_LAUNCHER_HOME=" + home.string(), "KIVO_LAUNCHER_NAME=game"};
        // Extra entries are appended, not merged, so a name already set above would appear twice.
        env.insert(env.end(), extra.begin(), extra.end());
        return env;
    }

    // The probe's report: result, boot, cwd, cd, patch.
    std::map<std::string, std::string> runProbe(const std::vector<std::string>& args,
                                                const std::vector<std::string>& extraEnv = {}) {
        const fs::path report = root / "report.txt";
        // Without this, a probe that dies early would seem to report the values of the run before.
        fs::remove(report);
        std::vector<std::string> env = environment(extraEnv);
        env.push_back("LAUNCHER_PROBE_OUT=" + report.string());
        const int status = runWithEnvironment(KIVO_LAUNCHER_PROBE, args, env, outside, root / "console.txt");
        std::map<std::string, std::string> values;
        // The process's exit code, as against "result", which is what the launcher step returned;
        // 99 means the probe could not open its report.
        values["status"] = std::to_string(status);
        std::istringstream in(readFile(report));
        std::string line;
        while (std::getline(in, line)) {
            const auto eq = line.find('=');
            // Splits at the first equals sign, so a value may hold more of them: "env:A=b=c" gives
            // "env:A" and "b=c".
            if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return values;
    }
};

}  // namespace launcher_test
