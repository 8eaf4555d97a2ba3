// The C library's streams: a guest stream is a small handle standing for a host FILE*. Paths are host
// file names relative to the working directory; absolute names and '..' components are refused, so a
// guest "w" open cannot truncate a file outside it.
#include "stubs/ps2_stubs_stdio.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string_view>
#include <unordered_map>

#include "runtime/ps2_log.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {
namespace {

// Guards both the handle map and the next-handle counter. It is not recursive, so code that holds
// it must not call get_file_ptr.
std::mutex g_file_mutex;
std::unordered_map<uint32_t, FILE*> g_file_map;
uint32_t g_next_file_handle = 1;

void writeOutputAndLog(const std::string& text) {
    std::cout << text << std::flush;
    ps2_log::append_runtime_log_text(text);
}

// Judges the text alone, without asking the file system. A component is refused only if it is
// exactly "..", so "a/../b" fails while "a..b" and "..." pass. An empty path is refused too.
bool pathStaysInWorkingDirectory(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    std::size_t start = 0;
    // The last component has no slash after it: find returns npos, which the minimum turns into
    // the path's end. In "save/.." the components are [0, 4) and [5, 7), and the second is
    // refused. After the last one, start exceeds the size and the loop ends.
    while (start <= path.size()) {
        const std::size_t end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") return false;
        start = end + 1;
    }
    return true;
}

void reportBadHandle(const char* prefix, uint32_t handle) {
    std::cerr << prefix << std::hex << handle << std::dec << std::endl;
}

void reportTransferArguments(const char* name, uint32_t buffer, bool bufferValid, uint32_t handle, bool fileValid,
                             uint32_t size, uint32_t count) {
    std::cerr << name << " error: Invalid arguments. Ptr: 0x" << std::hex << buffer << " (host ptr valid: "
              << (bufferValid ? 1 : 0) << "), Handle: 0x" << handle << " (file valid: " << (fileValid ? 1 : 0)
              << "), Size: " << std::dec << size << ", Count: " << count << std::endl;
}

// fread and fwrite: the count is cut so that size x count bytes stay inside the buffer's memory.
void transfer(uint8_t* rdram, R5900Context* ctx, const char* name, bool reading) {
    const uint32_t buffer = argU32(ctx, 0);
    const uint32_t size = argU32(ctx, 1);
    const uint32_t count = argU32(ctx, 2);
    const uint32_t handle = argU32(ctx, 3);
    uint8_t* host = getMemPtr(rdram, buffer);
    FILE* file = get_file_ptr(handle);
    // A zero size or count is reported like a bad pointer and returns 0. The check also has to
    // precede the division by size below.
    if (host == nullptr || file == nullptr || size == 0 || count == 0) {
        reportTransferArguments(name, buffer, host != nullptr, handle, file != nullptr, size, count);
        setReturnS32(ctx, 0);
        return;
    }
    // Whole elements only: with 100 bytes left in the buffer's memory, size 32 and count 10, 100 /
    // 32 gives 3, so at most 96 bytes move. If not even one element fits, the count becomes 0.
    const uint32_t fitting = std::min<uint32_t>(count, guestContiguousBytes(buffer) / size);
    const std::size_t moved = reading ? std::fread(host, size, fitting, file) : std::fwrite(host, size, fitting, file);
    // The result counts complete elements, not bytes, so a cut request looks to the guest like an
    // ordinary short read or write.
    setReturnS32(ctx, static_cast<int32_t>(moved));
}

}  // namespace

// Handle 0 is never given out, so it needs no lookup. Unknown and already closed handles also give
// null, which callers here and in the formatted output check before using the stream.
FILE* get_file_ptr(uint32_t handle) {
    if (handle == 0) return nullptr;
    std::lock_guard<std::mutex> lock(g_file_mutex);
    const auto it = g_file_map.find(handle);
    return it == g_file_map.end() ? nullptr : it->second;
}

void fopen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t pathAddress = argU32(ctx, 0);
    const uint32_t modeAddress = argU32(ctx, 1);
    std::size_t pathLength = 0, modeLength = 0;
    const char* path = resolveGuestString(rdram, pathAddress, pathLength);
    const char* mode = resolveGuestString(rdram, modeAddress, modeLength);
    if (path == nullptr || mode == nullptr) {
        std::cerr << "fopen error: Invalid address provided for path or mode. Path: 0x" << std::hex << pathAddress
                  << " (host ptr valid: " << (path ? 1 : 0) << "), Mode: 0x" << modeAddress
                  << " (host ptr valid: " << (mode ? 1 : 0) << ")" << std::dec << std::endl;
        setReturnS32(ctx, 0);
        return;
    }
    const std::string pathText(path, pathLength);
    const std::string modeText(mode, modeLength);
    writeOutputAndLog("ps2_stub fopen: path='" + pathText + "', mode='" + modeText + "'");

    FILE* file = nullptr;
    if (pathStaysInWorkingDirectory(pathText)) {
        file = std::fopen(pathText.c_str(), modeText.c_str());
    } else {
        // A refused path makes no host open, so errno is set by hand and the failure below reports
        // it as permission denied.
        errno = EACCES;
    }
    if (file == nullptr) {
        // Saved before the message is written, because the stream output may itself change errno.
        const int error = errno;
        std::cerr << "ps2_stub fopen error: Failed to open '" << pathText << "' with mode '" << modeText
                  << "'. Error: " << std::strerror(error) << std::endl;
        setReturnS32(ctx, 0);
        return;
    }

    uint32_t handle;
    {
        // The host file is opened before the lock is taken; the mutex covers only the choice of a
        // free number and its entry in the map, which must happen together so that two opens
        // cannot get the same handle.
        std::lock_guard<std::mutex> lock(g_file_mutex);
        uint32_t candidate = g_next_file_handle;
        for (;;) {
            // Skips 0, which means failure to the guest, and any handle still open. If the counter
            // is 5 and 5 is in use, the file gets 6 and the next search starts at 7. After
            // 0xFFFFFFFF the numbers start again at 1.
            if (candidate == 0) candidate = 1;
            const uint32_t following = candidate == 0xFFFFFFFFu ? 1u : candidate + 1u;
            if (g_file_map.find(candidate) == g_file_map.end()) {
                g_next_file_handle = following;
                break;
            }
            candidate = following;
        }
        handle = candidate;
        g_file_map.emplace(handle, file);
        char line[32];
        std::snprintf(line, sizeof line, "  -> handle=0x%x", handle);
        writeOutputAndLog(line);
    }
    setReturnS32(ctx, static_cast<int32_t>(handle));
}

void fclose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, 0);
    // Closing handle 0 counts as success and leaves the map alone, so a guest may close the result
    // of a failed fopen.
    if (handle == 0) {
        setReturnS32(ctx, 0);
        return;
    }
    // Held across both the close and the erase, so get_file_ptr cannot hand out the stream between
    // the two steps.
    std::lock_guard<std::mutex> lock(g_file_mutex);
    const auto it = g_file_map.find(handle);
    if (it == g_file_map.end()) {
        reportBadHandle("ps2_stub fclose error: Invalid file handle 0x", handle);
        setReturnS32(ctx, -1);
        return;
    }
    const int result = std::fclose(it->second);
    // Removed even if std::fclose reported an error, since the FILE* may not be used after that
    // call either way. A second close of the same handle then returns -1.
    g_file_map.erase(it);
    setReturnS32(ctx, result);
}

void fread(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer(rdram, ctx, "fread", true); }

void fwrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) { transfer(rdram, ctx, "fwrite", false); }

void fseek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, 0);
    FILE* file = get_file_ptr(handle);
    if (file == nullptr) {
        reportBadHandle("fseek error: Invalid file handle 0x", handle);
        setReturnS32(ctx, -1);
        return;
    }
    const uint32_t whence = argU32(ctx, 2);
    // The value is unsigned, so a negative whence also falls above 2; the message casts it back to
    // show the sign.
    if (whence > 2) {
        std::cerr << "fseek error: Invalid whence value: " << static_cast<int32_t>(whence) << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const int hostWhence = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
    setReturnS32(ctx, std::fseek(file, static_cast<long>(argS32(ctx, 1)), hostWhence));
}

void ftell(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, 0);
    FILE* file = get_file_ptr(handle);
    if (file == nullptr) {
        reportBadHandle("ftell error: Invalid file handle 0x", handle);
        setReturnS32(ctx, -1);
        return;
    }
    const long position = std::ftell(file);
    // Fails with -1 if the host call did or if the position does not fit in 32 bits.
    if (position < 0 || static_cast<unsigned long>(position) > 0xFFFFFFFFul) {
        setReturnS32(ctx, -1);
        return;
    }
    // Keeps the 32-bit pattern: position 0x80000000 reaches the guest as those same bits, although
    // it is negative when read as signed.
    setReturnS32(ctx, static_cast<int32_t>(static_cast<uint32_t>(position)));
}

void fflush(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const uint32_t handle = argU32(ctx, 0);
    if (handle == 0) {
        // A null stream makes the host flush all its open output streams, including ones that have
        // no guest handle.
        setReturnS32(ctx, std::fflush(nullptr));
        return;
    }
    FILE* file = get_file_ptr(handle);
    if (file == nullptr) {
        reportBadHandle("fflush error: Invalid file handle 0x", handle);
        setReturnS32(ctx, -1);
        return;
    }
    setReturnS32(ctx, std::fflush(file));
}

void puts(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t address = argU32(ctx, 0);
    std::size_t length = 0;
    const char* text = resolveGuestString(rdram, address, length);
    if (text == nullptr) {
        std::cerr << "puts error: Invalid address provided: 0x" << std::hex << address << std::dec << std::endl;
        setReturnS32(ctx, -1);
        return;
    }
    const int result = std::puts(text);
    std::fflush(stdout);
    // C promises only a non-negative value on success, so the host's result is reduced to 0 or -1
    // for the guest.
    setReturnS32(ctx, result < 0 ? -1 : 0);
}

}  // namespace ps2_stubs
