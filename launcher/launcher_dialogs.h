// Outside programs of the launcher: the dialog programs (zenity, else kdialog), md5sum and the patch
// tools. Every program is started directly with an argument vector, never through a shell, so no text
// of a descriptor, a disc or a file name can become a command.
#pragma once

#include <csignal>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace kivo::launcher {

// One child process. Standard error always goes to the null device; standard input and output go to
// the null device, to a pipe the caller reads or writes, or to a file descriptor the caller gives.
struct ChildIo {
    enum class Kind { Null, Pipe, Fd };
    Kind in = Kind::Null;
    Kind out = Kind::Null;
    int inFd = -1;   // Kind::Fd: duplicated onto the child's standard input
    int outFd = -1;  // Kind::Fd: duplicated onto the child's standard output
};

struct Child {
    pid_t pid = -1;
    int in = -1;   // write end of the child's input pipe (ChildIo::Kind::Pipe)
    int out = -1;  // read end of the child's output pipe
};

// Starts argv[0] through the search path. SIGPIPE is at its default in the child even when the
// launcher ignores it. pid -1 when the program cannot be started.
Child spawnChild(const std::vector<std::string>& argv, const ChildIo& io = {});
// Waits for the child; its exit status, or -1 when it was ended by a signal or could not be waited for.
int waitChild(pid_t pid);
// Runs a program to its end: its exit status, -1 when it could not start or died of a signal.
int runProgram(const std::vector<std::string>& argv);
// Runs a program and reads the first line of its output (at most `limit` bytes, line feed dropped).
// True when it exited with status 0 and printed a line.
bool runForLine(const std::vector<std::string>& argv, std::string& line, std::size_t limit = 4095);

// Ignores SIGPIPE while a dialog reads what the launcher writes, so a dialog closed by its window
// button turns the next write into EPIPE instead of ending the launcher. Restores the old action.
class SigpipeIgnored {
public:
    SigpipeIgnored();
    ~SigpipeIgnored();
    SigpipeIgnored(const SigpipeIgnored&) = delete;
    SigpipeIgnored& operator=(const SigpipeIgnored&) = delete;

private:
    struct sigaction previous {};
};

// Writes the whole text; false once the reader is gone (EPIPE) or on another error.
bool writeText(int fd, std::string_view text);

// True when the search path holds an executable file of this name.
bool haveCommand(const char* name);

// The patch tools' folder and wrapper, taken from the process environment before the descriptor's env
// section is exported: a data file must not choose which program runs.
struct ToolSettings {
    std::string folder;               // KIVO_LAUNCHER_TOOLS
    std::vector<std::string> prefix;  // KIVO_LAUNCHER_TOOL_PREFIX split at blanks
};
ToolSettings toolSettingsFromEnvironment();
// The argument vector that starts the tool, arguments to be appended by the caller.
std::vector<std::string> tool(const ToolSettings& settings, const char* name);

// "[launcher] " + text on the standard error stream, flushed. No dialog.
void showError(const std::string& text);
void infoDialog(const std::string& title, const std::string& text);
bool questionDialog(const std::string& title, const std::string& text, const std::string& yesLabel,
                    const std::string& noLabel);
// Logs the text like showError, then shows it.
void errorDialog(const std::string& title, const std::string& text);
// zenity's chooser, then kdialog's; the trimmed answer of the first that answers, or the empty path.
std::filesystem::path chooseFile(const std::string& title, const std::string& pattern);

}  // namespace kivo::launcher
