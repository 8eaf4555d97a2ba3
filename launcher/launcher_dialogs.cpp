/*
 * Starts outside programs as child processes and turns their exit status or first output line into
 * answers for the launcher. spawnChild does the starting and waitChild collects the result;
 * runProgram and runForLine join the two, and the dialog functions are built on those. Pipe ends
 * handed back in a Child belong to the caller, who closes them and then waits for the pid, since
 * an ended child stays a zombie until it is waited for. Failures travel as return values: pid -1,
 * status -1, false or an empty path.
 */
#include "launcher/launcher_dialogs.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "launcher/launcher_files.h"
#include "runtime/ps2_env.h"

extern char** environ;

namespace kivo::launcher {

namespace {

// Resetting the descriptor to -1 makes a second call harmless, so spawnChild can call this on pipe
// ends that were never opened.
void closeIfOpen(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// stat follows links, so a link to a program counts. The regular-file test is needed because
// access with X_OK also succeeds on a folder that may be searched.
bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

Child spawnChild(const std::vector<std::string>& argv, const ChildIo& io) {
    Child child;
    if (argv.empty() || argv[0].empty()) return child;
    int inPipe[2] = {-1, -1};
    int outPipe[2] = {-1, -1};
    // Close-on-exec keeps the launcher's own pipe ends out of the child. A child that inherited
    // the write end of its own input pipe would never see the end of its input.
    if (io.in == ChildIo::Kind::Pipe && ::pipe2(inPipe, O_CLOEXEC) != 0) return child;
    if (io.out == ChildIo::Kind::Pipe && ::pipe2(outPipe, O_CLOEXEC) != 0) {
        closeIfOpen(inPipe[0]);
        closeIfOpen(inPipe[1]);
        return child;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // These actions run in the child before the program starts. dup2 clears close-on-exec on the
    // copy, so descriptors 0 and 1 survive while the originals close.
    switch (io.in) {
        case ChildIo::Kind::Null: posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0); break;
        case ChildIo::Kind::Pipe: posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0); break;
        case ChildIo::Kind::Fd: posix_spawn_file_actions_adddup2(&actions, io.inFd, 0); break;
    }
    switch (io.out) {
        case ChildIo::Kind::Null: posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0); break;
        case ChildIo::Kind::Pipe: posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1); break;
        case ChildIo::Kind::Fd: posix_spawn_file_actions_adddup2(&actions, io.outFd, 1); break;
    }
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // An ignored signal stays ignored across exec; the tools expect the default.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

    // The pointers borrow the strings of argv, which outlive the call; exec needs the null at the
    // end.
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The error comes back as the return value, not through errno.
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // The child's ends must be closed here: while the launcher held the write end of the output
    // pipe, a read from the other end would never reach end of file.
    closeIfOpen(inPipe[0]);
    closeIfOpen(outPipe[1]);
    if (spawned != 0) {
        closeIfOpen(inPipe[1]);
        closeIfOpen(outPipe[0]);
        return child;
    }
    child.pid = pid;
    child.in = inPipe[1];
    child.out = outPipe[0];
    return child;
}

int waitChild(pid_t pid) {
    // waitpid takes -1 and 0 as "any child" or "any of the group", so the pid of a failed start
    // must not get through.
    if (pid <= 0) return -1;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A failed start needs no check of its own: its pid -1 becomes the result -1 in waitChild.
int runProgram(const std::vector<std::string>& argv) {
    return waitChild(spawnChild(argv).pid);
}

// "a\nb\n" gives "a"; a lone line feed gives true with an empty line; no output gives false. The
// line may already be filled when a non-zero exit status makes the result false.
bool runForLine(const std::vector<std::string>& argv, std::string& line, std::size_t limit) {
    line.clear();
    ChildIo io;
    io.out = ChildIo::Kind::Pipe;
    Child child = spawnChild(argv, io);
    if (child.pid < 0) return false;
    bool gotLine = false;
    bool ended = false;
    char buffer[4096];
    // Read to the end so the program never blocks on a full pipe; keep only the first line.
    for (;;) {
        const ssize_t n = ::read(child.out, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        for (ssize_t k = 0; k < n && !ended; ++k) {
            gotLine = true;
            if (buffer[k] == '\n') {
                ended = true;
            } else if (line.size() < limit) {
                line += buffer[k];
            }
        }
    }
    closeIfOpen(child.out);
    return waitChild(child.pid) == 0 && gotLine;
}

// The action for a signal belongs to the whole process, not to one thread. Nested objects restore
// it correctly because they are destroyed in reverse order.
SigpipeIgnored::SigpipeIgnored() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);
}

SigpipeIgnored::~SigpipeIgnored() { ::sigaction(SIGPIPE, &previous, nullptr); }

bool writeText(int fd, std::string_view text) {
    if (fd < 0) return false;
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // write may take fewer bytes than asked: when 4 of 10 are taken, the next round sends the
        // other 6.
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool haveCommand(const char* name) {
    const std::string command = name ? name : "";
    if (command.empty()) return false;
    // A name with a slash is a path and is not searched for, as in posix_spawnp.
    if (command.find('/') != std::string::npos) return isExecutableFile(command);
    const auto path = kivo::env::get("PATH");
    // The search path posix_spawnp uses when PATH is not set.
    const std::string search = path ? *path : "/bin:/usr/bin";
    std::size_t start = 0;
    for (;;) {
        // "/usr/bin::/opt" is tried as "/usr/bin", "." and "/opt".
        const std::size_t end = search.find(':', start);
        const std::string folder = search.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty entry is the working directory.
        if (isExecutableFile((folder.empty() ? std::string(".") : folder) + "/" + command)) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

ToolSettings toolSettingsFromEnvironment() {
    ToolSettings settings;
    if (const auto folder = kivo::env::get("KIVO_LAUNCHER_TOOLS")) settings.folder = *folder;
    if (const auto prefix = kivo::env::get("KIVO_LAUNCHER_TOOL_PREFIX")) {
        std::string word;
        // The added blank flushes the last word. "nice  -n 5" gives "nice", "-n" and "5"; the
        // doubled blank adds no empty word. Quotes have no meaning here, so a word cannot contain
        // a blank.
        for (const char c : *prefix + " ") {
            if (c == ' ' || c == '\t' || c == '\n') {
                if (!word.empty()) settings.prefix.push_back(word);
                word.clear();
            } else {
                word += c;
            }
        }
    }
    return settings;
}

// The prefix comes first, so its first word is the program started and the tool becomes its
// argument. Without a folder the bare name is left to the search path.
std::vector<std::string> tool(const ToolSettings& settings, const char* name) {
    std::vector<std::string> argv = settings.prefix;
    argv.push_back(settings.folder.empty() ? std::string(name) : (std::filesystem::path(settings.folder) / name).string());
    return argv;
}

void showError(const std::string& text) {
    std::cerr << "[launcher] " << text << std::endl;
}

// Blocks until the dialog is closed. With neither program installed the text is dropped, not
// logged.
void infoDialog(const std::string& title, const std::string& text) {
    if (haveCommand("zenity")) {
        runProgram({"zenity", "--info", "--no-wrap", "--title=" + title, "--text=" + text});
    } else if (haveCommand("kdialog")) {
        runProgram({"kdialog", "--title", title, "--msgbox", text});
    }
}

// Only exit status 0 means yes. A refusal, a dialog that died or could not start, and a system
// without either program all give false.
bool questionDialog(const std::string& title, const std::string& text, const std::string& yesLabel,
                    const std::string& noLabel) {
    if (haveCommand("zenity")) {
        return runProgram({"zenity", "--question", "--no-wrap", "--title=" + title, "--text=" + text,
                           "--ok-label=" + yesLabel, "--cancel-label=" + noLabel}) == 0;
    }
    if (haveCommand("kdialog")) {
        return runProgram({"kdialog", "--title", title, "--yes-label", yesLabel, "--no-label", noLabel, "--yesno",
                           text}) == 0;
    }
    return false;
}

void errorDialog(const std::string& title, const std::string& text) {
    showError(text);
    if (haveCommand("zenity")) {
        runProgram({"zenity", "--error", "--no-wrap", "--title=" + title, "--text=" + text});
    } else if (haveCommand("kdialog")) {
        runProgram({"kdialog", "--title", title, "--error", text});
    }
}

// No haveCommand test is needed: a missing program makes runForLine return false, just as a
// cancelled dialog does.
std::filesystem::path chooseFile(const std::string& title, const std::string& pattern) {
    std::string line;
    // zenity first every time: cancelling it leaves kdialog as a second chance where both exist.
    if (runForLine({"zenity", "--file-selection", "--title=" + title, "--file-filter=" + pattern}, line)) {
        return trim(line);
    }
    if (runForLine({"kdialog", "--getopenfilename", ".", pattern, "--title", title}, line)) return trim(line);
    return {};
}

}  // namespace kivo::launcher
