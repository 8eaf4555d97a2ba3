// The levelled logger: one entry point hands a message to up to four outputs (console, debug, file,
// host callback), each with its own level. An output at level 0 is off; a message passes an output
// when its level is at most the output's. Everything starts off, so a message is dropped at one
// comparison before any formatting.
#pragma once

#include <fmt/format.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "common/Types.h"

enum LOGLEVEL : s32 {
    LOGLEVEL_NONE = 0,
    LOGLEVEL_ERROR = 1,
    LOGLEVEL_WARNING = 2,
    LOGLEVEL_INFO = 3,
    LOGLEVEL_DEV = 4,
};

// Indices into the console's escape table.
enum ConsoleColors : s32 {
    Color_Default = 0,
    Color_Black,
    Color_Green,
    Color_Red,
    Color_Blue,
    Color_Magenta,
    Color_Orange,
    Color_Gray,
    Color_Cyan,
    Color_Yellow,
    Color_White,
    Color_StrongBlack,
    Color_StrongRed,
    Color_StrongGreen,
    Color_StrongBlue,
    Color_StrongMagenta,
    Color_StrongOrange,
    Color_StrongGray,
    Color_StrongCyan,
    Color_StrongYellow,
    Color_StrongWhite,
    ConsoleColors_Count
};

namespace Log {

using HostCallbackType = void (*)(LOGLEVEL level, ConsoleColors color, std::string_view message);

LOGLEVEL GetMaxLevel();

bool IsConsoleOutputEnabled();
void SetConsoleOutputLevel(LOGLEVEL level);

bool IsDebugOutputAvailable();
bool IsDebugOutputEnabled();
void SetDebugOutputLevel(LOGLEVEL level);

bool IsFileOutputEnabled();
// Opens, keeps (same path) or closes the log file; true when the file output is on afterwards.
bool SetFileOutputLevel(LOGLEVEL level, std::string path);
std::FILE* GetFileLogHandle();

bool IsHostOutputEnabled();
void SetHostOutputLevel(LOGLEVEL level, HostCallbackType callback);

bool AreTimestampsEnabled();
void SetTimestampsEnabled(bool enabled);

// Seconds since the library was loaded.
float GetCurrentMessageTime();

void Write(LOGLEVEL level, ConsoleColors color, std::string_view message);
void Writef(LOGLEVEL level, ConsoleColors color, const char* format, ...) __attribute__((format(printf, 3, 4)));
void Writev(LOGLEVEL level, ConsoleColors color, const char* format, va_list ap);
void WriteFmtArgs(LOGLEVEL level, ConsoleColors color, fmt::string_view fmt, fmt::format_args args);

template <typename... T>
inline void WriteFmt(LOGLEVEL level, ConsoleColors color, fmt::format_string<T...> fmt, T&&... args) {
    if (level > GetMaxLevel()) return;
    WriteFmtArgs(level, color, fmt, fmt::make_format_args(args...));
}

}  // namespace Log

// The GS code's printf-style front of Log::Writev, at a fixed level.
template <LOGLEVEL level>
struct ConsoleLogWriter {
    __attribute__((format(printf, 1, 2))) static void Error(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        Log::Writev(level, Color_StrongRed, fmt, ap);
        va_end(ap);
    }
    __attribute__((format(printf, 2, 3))) static void WriteLn(ConsoleColors color, const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        Log::Writev(level, color, fmt, ap);
        va_end(ap);
    }
    __attribute__((format(printf, 1, 2))) static void WriteLn(const char* fmt, ...) {
        va_list ap;
        va_start(ap, fmt);
        Log::Writev(level, Color_Default, fmt, ap);
        va_end(ap);
    }
};

extern ConsoleLogWriter<LOGLEVEL_INFO> Console;
