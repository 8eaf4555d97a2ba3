/*
 * Takes messages with a level and a colour and passes them, split into lines, to the console, a
 * log file and a host callback. Write, Writev and WriteFmtArgs first compare the level with
 * s_max_level, so a message that no threshold admits is dropped before it is formatted.
 * ExecuteCallbacks then tests the separate threshold of each output. The level setters refresh the
 * shared maximum through UpdateMaxLevel, and the file handle and its path change only under
 * s_file_mutex.
 */
#include "common/Console.h"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "common/FileSystem.h"
#include "common/SmallString.h"
#include "common/Timer.h"

ConsoleLogWriter<LOGLEVEL_INFO> Console;

namespace Log {

namespace {
// The levels, the timestamp flag and the callback are plain variables: they are set before logging
// starts and the setters are not synchronised with writers. The file output has its own mutex.
LOGLEVEL s_console_level = LOGLEVEL_NONE;
LOGLEVEL s_debug_level = LOGLEVEL_NONE;
LOGLEVEL s_file_level = LOGLEVEL_NONE;
LOGLEVEL s_host_level = LOGLEVEL_NONE;
LOGLEVEL s_max_level = LOGLEVEL_NONE;
bool s_log_timestamps = true;
// Taken during static initialisation, so printed times count from the loading of this code and not
// from the first message.
const Common::Timer::Value s_start_timestamp = Common::Timer::GetCurrentValue();
HostCallbackType s_host_callback = nullptr;
FileSystem::ManagedCFilePtr s_file_handle;
std::string s_file_path;
std::mutex s_file_mutex;

// Has to run after any change of a level: a maximum left too low would drop messages before their
// output is asked.
void UpdateMaxLevel() {
    s_max_level = std::max({s_host_level, s_debug_level, s_file_level, s_console_level});
}

void WriteToConsole(LOGLEVEL level, ConsoleColors color, std::string_view message) {
    // Indexed by the numeric value of ConsoleColors, so the rows must keep the order of that enum.
    static constexpr std::string_view s_ansi_color_codes[ConsoleColors_Count] = {
        "\033[0m",           // default
        "\033[30m\033[1m",   // black
        "\033[32m",          // green
        "\033[31m",          // red
        "\033[34m",          // blue
        "\033[35m",          // magenta
        "\033[35m",          // orange (magenta)
        "\033[37m",          // gray
        "\033[36m",          // cyan
        "\033[33m",          // yellow
        "\033[37m",          // white
        "\033[30m\033[1m",   // strong black
        "\033[31m\033[1m",   // strong red
        "\033[32m\033[1m",   // strong green
        "\033[34m\033[1m",   // strong blue
        "\033[35m\033[1m",   // strong magenta
        "\033[35m\033[1m",   // strong orange (strong magenta)
        "\033[37m\033[1m",   // strong gray
        "\033[36m\033[1m",   // strong cyan
        "\033[33m\033[1m",   // strong yellow
        "\033[37m\033[1m",   // strong white
    };
    const int fd = level < LOGLEVEL_INFO ? STDERR_FILENO : STDOUT_FILENO;
    // Asked for the stream actually chosen, so redirected output stays free of escape codes even
    // if the other stream is a terminal.
    const bool terminal = isatty(fd) != 0;
    SmallStackString<512> buffer;
    // The 32 extra bytes cover the decoration: at most 9 for the colour, 13 for a timestamp below
    // 100000 seconds, 4 for the reset and 1 for the newline, 27 in all.
    buffer.reserve(static_cast<u32>(message.length() + 32));
    if (terminal) buffer.append(s_ansi_color_codes[static_cast<u32>(color) % ConsoleColors_Count]);
    if (s_log_timestamps) buffer.append_format("[{:10.4f}] ", GetCurrentMessageTime());
    buffer.append(message);
    if (terminal) buffer.append("\033[0m");
    buffer.append('\n');
    // One write per line and no lock: lines of different threads may interleave only as whole lines.
    [[maybe_unused]] const ssize_t written = write(fd, buffer.c_str(), buffer.length());
}

// Splits at the first newline and calls itself for both halves, so the outputs below see single
// lines. "a\nb" gives two lines; "a\n" gives "a" and an empty one.
void ExecuteCallbacks(LOGLEVEL level, ConsoleColors color, std::string_view message) {
    if (const std::string_view::size_type newline = message.find('\n'); newline != std::string_view::npos) {
        ExecuteCallbacks(level, color, message.substr(0, newline));
        ExecuteCallbacks(level, color, message.substr(newline + 1));
        return;
    }
    if (level <= s_console_level) WriteToConsole(level, color, message);
    if (level <= s_file_level) {
        std::unique_lock lock(s_file_mutex);
        // The level was read before the lock was taken, so the file may have been closed in
        // between; the handle decides.
        if (std::FILE* fp = s_file_handle.get()) {
            // The view need not end in a null character, so its length goes to "%.*s" as an int.
            const int length = static_cast<int>(message.length());
            if (s_log_timestamps) {
                if (length > 0)
                    std::fprintf(fp, "[%10.4f] %.*s\n", GetCurrentMessageTime(), length, message.data());
                else
                    std::fprintf(fp, "[%10.4f] \n", GetCurrentMessageTime());
            } else {
                if (length > 0)
                    std::fprintf(fp, "%.*s\n", length, message.data());
                else
                    std::fputc('\n', fp);
            }
            // Flushing after each line keeps the lines already written if the process aborts.
            std::fflush(fp);
        }
    }
    // Runs on the logging thread after the file lock is released. The view points into the
    // caller's buffer, so a callback that keeps the text must copy it.
    if (level <= s_host_level && s_host_callback) s_host_callback(level, color, message);
}
}  // namespace

LOGLEVEL GetMaxLevel() {
    return s_max_level;
}

bool IsConsoleOutputEnabled() {
    return s_console_level > LOGLEVEL_NONE;
}

void SetConsoleOutputLevel(LOGLEVEL level) {
    if (s_console_level == level) return;
    s_console_level = level;
    UpdateMaxLevel();
}

bool IsDebugOutputAvailable() {
    return false;
}

bool IsDebugOutputEnabled() {
    // No debug output exists on this platform; the level is only recorded.
    return s_debug_level > LOGLEVEL_NONE;
}

void SetDebugOutputLevel(LOGLEVEL level) {
    s_debug_level = level;
    // Nothing writes at this level, yet it counts towards the maximum and can let messages through
    // to formatting.
    UpdateMaxLevel();
}

bool IsFileOutputEnabled() {
    return s_file_level > LOGLEVEL_NONE;
}

bool SetFileOutputLevel(LOGLEVEL level, std::string path) {
    // Held to the end, so no writer can be using the file while it is replaced or closed.
    std::unique_lock lock(s_file_mutex);
    const bool wanted = level > LOGLEVEL_NONE && !path.empty();
    if (wanted) {
        // The same path with an open file only changes the level. Another path closes the old file
        // first, and "wb" empties the new one.
        if (!s_file_handle || s_file_path != path) {
            s_file_handle.reset();
            s_file_handle = FileSystem::OpenManagedSharedCFile(path.c_str(), "wb", FileSystem::FileShareMode::DenyWrite);
            if (s_file_handle) {
                s_file_path = std::move(path);
            } else {
                s_file_path = {};
                if (s_console_level > LOGLEVEL_NONE) {
                    SmallStackString<64> message;
                    message.append_format("Failed to open log file '{}'", path);
                    // Written directly because ExecuteCallbacks could lock s_file_mutex again,
                    // which this thread already holds.
                    WriteToConsole(LOGLEVEL_ERROR, Color_StrongRed, message.view());
                }
            }
        }
    } else if (s_file_level > LOGLEVEL_NONE) {
        s_file_handle.reset();
        s_file_path = {};
    }
    // The level follows the handle: after a failed open it is LOGLEVEL_NONE, whatever was asked
    // for.
    s_file_level = s_file_handle ? level : LOGLEVEL_NONE;
    UpdateMaxLevel();
    return s_file_handle && s_file_level > LOGLEVEL_NONE;
}

std::FILE* GetFileLogHandle() {
    std::unique_lock lock(s_file_mutex);
    // s_file_handle keeps ownership, and the lock covers only this read. The pointer dies when
    // SetFileOutputLevel changes or closes the file.
    return s_file_handle.get();
}

bool IsHostOutputEnabled() {
    return s_host_level > LOGLEVEL_NONE;
}

void SetHostOutputLevel(LOGLEVEL level, HostCallbackType callback) {
    s_host_callback = callback;
    // A null callback forces the level to LOGLEVEL_NONE, so the host counts as enabled only with a
    // callback.
    s_host_level = callback ? level : LOGLEVEL_NONE;
    UpdateMaxLevel();
}

bool AreTimestampsEnabled() {
    return s_log_timestamps;
}

void SetTimestampsEnabled(bool enabled) {
    s_log_timestamps = enabled;
}

float GetCurrentMessageTime() {
    return static_cast<float>(
        Common::Timer::ConvertValueToSeconds(Common::Timer::GetCurrentValue() - s_start_timestamp));
}

void Write(LOGLEVEL level, ConsoleColors color, std::string_view message) {
    if (level > s_max_level) return;
    ExecuteCallbacks(level, color, message);
}

void Writef(LOGLEVEL level, ConsoleColors color, const char* format, ...) {
    if (level > s_max_level) return;
    va_list ap;
    va_start(ap, format);
    Writev(level, color, format, ap);
    va_end(ap);
}

void Writev(LOGLEVEL level, ConsoleColors color, const char* format, va_list ap) {
    if (level > s_max_level) return;
    va_list ap_copy;
    // Formatting consumes a va_list, and the text is formatted twice, first to measure and then to
    // write. Each pass gets its own copy.
    va_copy(ap_copy, ap);
    const int length = std::vsnprintf(nullptr, 0, format, ap_copy);
    va_end(ap_copy);
    // An empty result writes no line here, whereas Write with an empty message writes a blank one.
    if (length <= 0) return;
    // Up to 511 characters on the stack; nothing is cut.
    char stack_buffer[512];
    std::unique_ptr<char[]> heap_buffer;
    char* buffer = stack_buffer;
    // The terminator needs a byte too: length 511 just fits, while 512 takes a heap block of 513.
    if (length >= static_cast<int>(sizeof(stack_buffer))) {
        heap_buffer = std::make_unique<char[]>(static_cast<std::size_t>(length) + 1);
        buffer = heap_buffer.get();
    }
    va_copy(ap_copy, ap);
    const int written = std::vsnprintf(buffer, static_cast<std::size_t>(length) + 1, format, ap_copy);
    va_end(ap_copy);
    if (written <= 0) return;
    ExecuteCallbacks(level, color, std::string_view(buffer, static_cast<std::size_t>(written)));
}

void WriteFmtArgs(LOGLEVEL level, ConsoleColors color, fmt::string_view fmt, fmt::format_args args) {
    if (level > s_max_level) return;
    fmt::basic_memory_buffer<char, 500> buffer;
    fmt::vformat_to(std::back_inserter(buffer), fmt, args);
    // The buffer has no terminating null, so the length travels with the view.
    ExecuteCallbacks(level, color, std::string_view(buffer.data(), buffer.size()));
}

}  // namespace Log
