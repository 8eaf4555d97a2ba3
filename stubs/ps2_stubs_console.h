// Console text of the formatted-output replacements: formatted from guest arguments, cut to 2048
// characters, cleaned for the log and written behind its prefix to the standard output stream and the
// runtime log, 200 lines per replacement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "runtime/ps2_translated.h"

class PS2Runtime;

namespace ps2_stubs {

constexpr std::size_t kConsoleTextCap = 2048;
constexpr uint32_t kConsoleLineCap = 200;
constexpr std::size_t kFormatTextBound = 1024;

// One replacement's line count, never reset.
struct ConsoleLineCounter {
    std::mutex mutex;
    uint32_t lines = 0;
};

// The guest format at formatAddress (read with a 1024-byte bound) formatted with register arguments
// from firstSlot on, cut to 2048 characters.
std::string formatConsoleText(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t formatAddress,
                              int firstSlot);
// Cleans the text and writes prefix + text (no line end added) to standard output and the runtime log
// while the counter is below 200; the 201st line writes the suppression line to standard error.
void writeConsoleLine(ConsoleLineCounter& counter, const char* prefix, const std::string& text);

}  // namespace ps2_stubs
