// The C library's formatted output: to the console and the runtime log, into guest buffers, and to
// host streams behind guest stdio handles.
#include <atomic>
#include <cstdio>
#include <iostream>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"
#include "stubs/ps2_stubs_console.h"
#include "stubs/ps2_stubs_format.h"
#include "stubs/ps2_stubs_stdio.h"

namespace ps2_stubs {

// firstSlot is the argument slot of the first value to format. printf passes 1 because its format
// string takes slot 0. The cap applies to the finished text, so a caller that returns text.size()
// reports the capped length.
std::string formatConsoleText(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t formatAddress,
                              int firstSlot) {
    const std::string format = readPs2CStringBounded(rdram, runtime, formatAddress, kFormatTextBound);
    std::string text = formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), firstSlot);
    if (text.size() > kConsoleTextCap) text.resize(kConsoleTextCap);
    return text;
}

// Counts calls, not newlines, and prints the first kConsoleLineCap of them. Only the counter is
// updated under the lock; the local copy of its value decides what this call does, so the
// suppression notice appears for one call alone and slow output does not hold the mutex.
void writeConsoleLine(ConsoleLineCounter& counter, const char* prefix, const std::string& text) {
    uint32_t line;
    {
        std::lock_guard<std::mutex> lock(counter.mutex);
        line = ++counter.lines;
        // Zero would pass the test below and start the output again. kConsoleLineCap + 2 lies past
        // both the printing range and the value that triggers the notice.
        if (line == 0) counter.lines = line = kConsoleLineCap + 2;  // a wrapped count stays silent
    }
    if (line <= kConsoleLineCap) {
        const std::string out = prefix + sanitizeForLog(text);
        std::cout << out;
        ps2_log::append_runtime_log_text(out);
        std::cout.flush();
    } else if (line == kConsoleLineCap + 1) {
        std::cerr << "PS2 printf logging suppressed after " << kConsoleLineCap << " lines" << std::endl;
    }
}

namespace {

ConsoleLineCounter g_printfLines;
std::atomic<uint32_t> g_printfTraceCount{0};

// The caller's address and the text without its line ends, for KIVO_TRACE_PRINTF.
void tracePrintf(const R5900Context* ctx, const std::string& text) {
    // Read once, on the first call, so later changes to the variable have no effect. The default
    // of 0 turns the trace off before the counter is touched.
    static const uint32_t limit = static_cast<uint32_t>(kivo::env::number("KIVO_TRACE_PRINTF", 0));
    if (limit == 0) return;
    // fetch_add returns the count before this call: with a limit of 3, the values 0, 1 and 2 print
    // and 3 does not. Relaxed order is enough because the counter guards no other data.
    if (g_printfTraceCount.fetch_add(1, std::memory_order_relaxed) >= limit) return;
    std::string shown = sanitizeForLog(text);
    while (!shown.empty() && (shown.back() == '\n' || shown.back() == '\r')) shown.pop_back();
    char head[32];
    // Register 31 is ra, the MIPS return address, which tells which guest call site printed the
    // text.
    std::snprintf(head, sizeof head, "[printf] ra=0x%x ", ctx->gpr[31].u32[0]);
    const std::string line = head + shown + "\n";
    std::cout << line;
    ps2_log::append_runtime_log_text(line);
}

void reportBufferFailure(const char* name, uint32_t dest) {
    std::cerr << name << " error: Failed to write destination buffer at 0x" << std::hex << dest << std::dec << std::endl;
}

// sprintf and vsprintf: at most 255 characters and a zero byte.
void writeCappedText(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* name, uint32_t dest,
                     std::string text) {
    if (text.size() > 255) {
        // Has to come before the resize, which would lose the full length being reported.
        noteTruncated(name, text.size(), ctx);
        text.resize(255);
    }
    // The extra byte is the terminator that c_str() supplies, so at most 256 bytes reach the
    // guest. A text of 300 characters is stored as 255 plus the zero, and 255 is returned.
    if (!writeGuestBytes(rdram, runtime, dest, text.c_str(), text.size() + 1)) {
        reportBufferFailure(name, dest);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, static_cast<int32_t>(text.size()));
}

// The destinations the sprintf watch shows: 512 bytes around 0x1F00000, 64 lines a run.
void watchSprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t dest, uint32_t formatAddress) {
    static uint32_t watchLines = 0;
    // Keeps the offset within 32 MiB, so the same location is recognised through addresses that
    // differ only in higher bits: 0x21F00000 also becomes 0x1F00000.
    const uint32_t masked = dest & 0x1FFFFFFu;
    if (masked < 0x1EFFFA0u || masked > 0x1F0019Fu || watchLines >= 64) return;
    // The arguments are shown both as numbers and as possible strings, since the watch does not
    // parse the format. Address 0 gives an empty text without a read.
    auto quoted = [&](const char* label, uint32_t address) {
        const std::string text = address ? readPs2CStringBounded(rdram, runtime, address, 64) : std::string();
        return std::string(" ") + label + "=\"" + sanitizeForLog(text) + "\"";
    };
    char head[128];
    std::snprintf(head, sizeof head, "[watch:sprintf] dest=0x%x fmt@0x%x arg0=0x%x arg1=0x%x", dest, formatAddress,
                  argU32(ctx, 2), argU32(ctx, 3));
    const std::string line = head + quoted("fmt", formatAddress) + quoted("s0", argU32(ctx, 2)) +
                             quoted("s1", argU32(ctx, 3)) + "\n";
    std::cout << line;
    ps2_log::append_runtime_log_text(line);
    ++watchLines;
}

// Shared by fprintf and vfprintf, which differ only in where the values come from: with vaList,
// slot 2 holds the address of a guest argument list; without it, the values themselves start at
// slot 2. A null file or format address returns -1 before anything is read.
void printToStream(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const char* name, bool vaList) {
    const uint32_t handle = argU32(ctx, 0);
    const uint32_t formatAddress = argU32(ctx, 1);
    FILE* file = get_file_ptr(handle);
    if (file == nullptr || formatAddress == 0) {
        std::cerr << name << " error: Invalid file handle or format address. Handle: 0x" << std::hex << handle
                  << " (file valid: " << (file ? 1 : 0) << "), Format: 0x" << formatAddress << std::dec << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readPs2CStringBounded(rdram, runtime, formatAddress, kFormatTextBound);
    const std::string text = vaList ? formatPs2StringWithVaList(rdram, runtime, format.c_str(), argU32(ctx, 2))
                                    : formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 2);
    // The finished text goes through "%s" so that a percent sign in it is not taken as a new
    // conversion. Output ends at the first zero byte in the text, and the guest gets the host's
    // count or its negative error value.
    setReturnS32(ctx, std::fprintf(file, "%s", text.c_str()));
}

}  // namespace

void printf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t formatAddress = argU32(ctx, 0);
    if (formatAddress == 0) {
        std::cerr << "printf error: Invalid format string address provided: 0x0" << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const std::string text = formatConsoleText(rdram, ctx, runtime, formatAddress, 1);
    // The trace has its own limit and runs first, so it can still show texts after
    // writeConsoleLine has gone quiet.
    tracePrintf(ctx, text);
    writeConsoleLine(g_printfLines, "PS2 printf: ", text);
    // The length is returned even when the line was suppressed, so the guest sees no difference
    // once the cap is reached.
    setReturnS32(ctx, static_cast<int32_t>(text.size()));
}

void sprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t formatAddress = argU32(ctx, 1);
    if (formatAddress == 0) {
        std::cerr << "sprintf error: Invalid format address provided. Dest: 0x" << std::hex << dest << ", Format: 0x0"
                  << std::dec << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    // Runs before formatting, so the watch shows the argument strings as they are before the
    // destination is overwritten, which matters if one of them lies in that buffer.
    watchSprintf(rdram, ctx, runtime, dest, formatAddress);
    const std::string format = readPs2CStringBounded(rdram, runtime, formatAddress, kFormatTextBound);
    writeCappedText(rdram, ctx, runtime, "sprintf", dest, formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 2));
}

void vsprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t formatAddress = argU32(ctx, 1);
    if (formatAddress == 0) {
        std::cerr << "vsprintf error: Invalid address provided. Dest: 0x" << std::hex << dest << ", Format: 0x0"
                  << std::dec << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readPs2CStringBounded(rdram, runtime, formatAddress, kFormatTextBound);
    writeCappedText(rdram, ctx, runtime, "vsprintf", dest,
                    formatPs2StringWithVaList(rdram, runtime, format.c_str(), argU32(ctx, 2)));
}

void snprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const uint32_t dest = argU32(ctx, 0);
    const uint32_t size = argU32(ctx, 1);
    const uint32_t formatAddress = argU32(ctx, 2);
    if (formatAddress == 0) {
        std::cerr << "snprintf error: Invalid address provided or size is zero. Dest: 0x" << std::hex << dest
                  << ", Format: 0x0, Size: " << std::dec << size << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const std::string format = readPs2CStringBounded(rdram, runtime, formatAddress, kFormatTextBound);
    const std::string text = formatPs2StringWithArgs(rdram, ctx, runtime, format.c_str(), 3);
    // With size 0 nothing is written and dest is not used, which lets a guest ask for the length
    // alone. The test also keeps size - 1u below from wrapping.
    if (size != 0) {
        // One byte is kept back for the terminator. Size 4 with "hello" keeps 3 characters, writes
        // "hel" and a zero, and returns 5.
        const std::size_t kept = std::min<std::size_t>(text.size(), size - 1u);
        std::string written = text.substr(0, kept);
        if (!writeGuestBytes(rdram, runtime, dest, written.c_str(), kept + 1)) {
            reportBufferFailure("snprintf", dest);
            setReturnS32(ctx, -1);
            return;
        }
    }
    // The full length before cutting, as C specifies, so the guest can detect truncation by a
    // result of size or more. sprintf above returns the capped length instead.
    setReturnS32(ctx, static_cast<int32_t>(text.size()));
}

void fprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { printToStream(rdram, ctx, runtime, "fprintf", false); }

void vfprintf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { printToStream(rdram, ctx, runtime, "vfprintf", true); }

}  // namespace ps2_stubs
