// Memory-card files: host files below the port's folder on buffered streams, known to the game by
// small positive descriptors.
#include <cstdio>
#include <cstring>
#include <system_error>

#include "stubs/ps2_mc_state.h"
#include "stubs/ps2_stub_convention.h"
#include "stubs/ps2_stubs.h"

namespace ps2_stubs {

namespace fs = std::filesystem;

namespace {

using namespace mc;

// These bits sit above the two low access bits of `mode`. For mode 0x602 the access is 2 with
// create and truncate set, so sceMcOpen uses "wb" whether or not the file exists.
constexpr uint32_t kAppend = 0x100;
constexpr uint32_t kCreate = 0x200;
constexpr uint32_t kTruncate = 0x400;

// A 32-bit value needs at most eight hex digits plus the terminator, so twelve bytes cannot
// truncate it.
std::string hexText(uint32_t value) {
    char text[12];
    std::snprintf(text, sizeof(text), "%x", value);
    return text;
}

// The pointer refers into the shared table: use it under the state lock, and not after the entry
// is erased.
McOpenFile* findFileLocked(int32_t fd) {
    auto found = state().files.find(fd);
    return found == state().files.end() ? nullptr : &found->second;
}

// A free descriptor from the counter, or 0 when all 65536 candidates are taken.
int32_t takeDescriptorLocked() {
    McState& s = state();
    for (uint32_t tries = 0; tries < 65536; ++tries) {
        // Counting from 1 keeps 0 free as the "none left" answer that sceMcOpen tests for.
        int32_t candidate = s.nextFd < 1 ? 1 : s.nextFd;
        // The counter moves past taken candidates too. With nextFd 5 and descriptor 5 open, the
        // loop rejects 5, returns 6 and leaves nextFd at 7. At INT32_MAX it restarts at 1, because
        // adding one would overflow.
        s.nextFd = candidate == INT32_MAX ? 1 : candidate + 1;
        if (s.files.count(candidate) == 0) return candidate;
    }
    return 0;
}

// The guest bytes a read or write may touch: the range is cut where the buffer's memory ends.
uint8_t* guestSpan(uint8_t* rdram, uint32_t address, int32_t& size) {
    // `size` must be at least 1, since the comparison below is unsigned; sceMcRead and sceMcWrite
    // check that first. It is shortened in place, so the caller transfers and reports the smaller
    // count. Null means the address has no host memory.
    uint8_t* data = getMemPtr(rdram, address);
    if (data == nullptr) return nullptr;
    const uint32_t room = guestContiguousBytes(address);
    if (static_cast<uint32_t>(size) > room) size = static_cast<int32_t>(room);
    return data;
}

}  // namespace

// The register result is 0 on success and on failure alike. The descriptor or the negative code
// goes to recordLocked instead, as in the other calls of this group.
void sceMcOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const uint32_t port = argU32(ctx, 0), slot = argU32(ctx, 1), mode = argU32(ctx, 3);
    const std::string name = readPs2CStringBounded(rdram, nullptr, argU32(ctx, 2), kMaxGuestPath);
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    // The lambda runs at once. Its early returns leave just the checks, so a refused open is still
    // recorded and logged below.
    [&] {
        // This check has to come before the port is used as an index into `ports`.
        if (!validPortSlot(port, slot)) {
            result = -4;
            return;
        }
        const int32_t p = static_cast<int32_t>(port);
        if (!state().ports[p].formatted) {
            result = -2;
            return;
        }
        if (!ensureMcRootExists(p)) {
            result = -4;
            return;
        }
        const std::string target = normalizeGuestMcPathLocked(p, name);
        const fs::path host = guestMcPathToHostPath(p, target);
        // The error_code overload reports trouble without throwing. A path whose status cannot be
        // read is treated as absent.
        std::error_code statusError;
        const fs::file_status status = fs::status(host, statusError);
        const bool present = !statusError && fs::exists(status);
        // The code for a failing fopen depends on what was found: -4 for a file that was not
        // there, -5 for one that was.
        int32_t failure = -4;
        if (present) {
            if (target == "/" || fs::is_directory(status)) {
                result = -5;
                return;
            }
            failure = -5;
        } else if (target == "/" || (mode & kCreate) == 0) {
            // The card's root cannot be opened as a file even if its host folder is missing, so it
            // gives -5 as a directory does. A missing file without the create bit gives -4.
            result = target == "/" ? -5 : -4;
            return;
        }
        std::error_code parentError;
        // fopen creates files but not folders, so an open below a missing guest directory stops
        // here.
        if (!fs::is_directory(host.parent_path(), parentError) || parentError) {
            result = -4;
            return;
        }
        // Room and a descriptor come first: a truncating or creating open must not touch the host
        // file when the call is going to fail anyway.
        if (state().files.size() >= kMaxOpenFiles) {
            result = -7;
            return;
        }
        // takeDescriptorLocked advances the counter before the outcome is known; the old value is
        // kept so that a failed fopen can put it back.
        const int32_t counterBefore = state().nextFd;
        const int32_t fd = takeDescriptorLocked();
        if (fd == 0) {
            result = -7;
            return;
        }
        // Access 0 and 1 stay with "rb". Mode 0x201 on a missing file passes the create test
        // above, but "rb" creates nothing, so fopen fails and the result is -4.
        const uint32_t access = mode & 3;
        const char* hostMode = "rb";
        if (access == 3 || access == 2) {
            const bool rw = access == 3;
            // A missing file needs a "w" mode to come into being, since "r+b" fails without one.
            // Append is tested before truncate, so with both bits set the old contents stay.
            if (!present) {
                hostMode = rw ? "w+b" : "wb";
            } else if (mode & kAppend) {
                hostMode = rw ? "a+b" : "ab";
            } else if (mode & kTruncate) {
                hostMode = rw ? "w+b" : "wb";
            } else {
                // Existing contents are kept and writing starts at the beginning. This mode also
                // serves write-only access, because "wb" would empty the file.
                hostMode = "r+b";
            }
        }
        std::FILE* file = std::fopen(host.c_str(), hostMode);
        if (file == nullptr) {
            state().nextFd = counterBefore;  // a failed open hands out no descriptor
            result = failure;
            return;
        }
        // From here the table holds the stream, and sceMcClose ends it through the descriptor.
        state().files[fd] = McOpenFile{file, p, host};
        result = fd;
    }();
    recordLocked(2, result);
    logLine("[MC] Open port=" + std::to_string(static_cast<int32_t>(port)) + " '" + name + "' flags=0x" + hexText(mode) +
            " -> result=" + std::to_string(result) + "\n");
    setReturnS32(ctx, 0);
}

void sceMcClose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t fd = argS32(ctx, 0);
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = -4;
    if (McOpenFile* file = findFileLocked(fd)) {
        // fclose gives up the stream even when it reports an error, for instance on a failed last
        // flush. The entry therefore goes in both cases; keeping it would leave a dangling stream
        // for later calls.
        result = std::fclose(file->file) == 0 ? 0 : -4;
        state().files.erase(fd);
    }
    recordLocked(3, result);
    logLine("[MC] Close fd=" + std::to_string(fd) + " -> result=" + std::to_string(result) + "\n");
    setReturnS32(ctx, 0);
}

void sceMcRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t fd = argS32(ctx, 0);
    int32_t size = argS32(ctx, 2);
    const int32_t asked = size;
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    // A size of zero or less gives 0 without a look at the descriptor, so an unknown one is not
    // reported then.
    if (size >= 1) {
        McOpenFile* file = findFileLocked(fd);
        // The buffer is resolved after the file is found, so a bad descriptor (-4) takes
        // precedence over a bad address (-5).
        uint8_t* data = file ? guestSpan(rdram, argU32(ctx, 1), size) : nullptr;
        if (file == nullptr) {
            result = -4;
        } else if (data == nullptr) {
            result = -5;
        } else {
            // Fewer bytes than asked for is a normal answer at the end of the file, and 0 means
            // nothing was left.
            const size_t got = std::fread(data, 1, static_cast<size_t>(size), file->file);
            if (std::ferror(file->file)) {
                // The stream's error flag is sticky: left set, it would make the ferror test fail
                // later reads that worked.
                std::clearerr(file->file);
                result = -5;
            } else {
                result = static_cast<int32_t>(got);
            }
        }
    }
    recordLocked(5, result);
    logLine("[MC] Read fd=" + std::to_string(fd) + " size=" + std::to_string(asked) + " -> result=" +
            std::to_string(result) + "\n");
    setReturnS32(ctx, 0);
}

void sceMcWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t fd = argS32(ctx, 0);
    int32_t size = argS32(ctx, 2);
    const int32_t asked = size;
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = 0;
    // As in sceMcRead, a size below 1 succeeds with 0 and touches nothing.
    if (size >= 1) {
        McOpenFile* file = findFileLocked(fd);
        const uint8_t* data = file ? guestSpan(rdram, argU32(ctx, 1), size) : nullptr;
        if (file == nullptr) {
            result = -4;
        } else if (data == nullptr) {
            result = -5;
        } else {
            // Every byte reaches the host before the call returns: a short write or a failed flush (a
            // full disc, a size limit) is an I/O error, never a count.
            const size_t written = std::fwrite(data, 1, static_cast<size_t>(size), file->file);
            // On a stream open for both directions, C also requires a flush or a seek between a
            // write and a following read, which this flush provides.
            const bool flushed = std::fflush(file->file) == 0;
            if (written != static_cast<size_t>(size) || !flushed || std::ferror(file->file)) {
                // Without this, one failed write would turn later good writes into -5 through the
                // ferror test above.
                std::clearerr(file->file);
                result = -5;
            } else {
                result = static_cast<int32_t>(written);
            }
        }
    }
    recordLocked(6, result);
    logLine("[MC] Write fd=" + std::to_string(fd) + " size=" + std::to_string(asked) + " -> result=" +
            std::to_string(result) + "\n");
    setReturnS32(ctx, 0);
}

void sceMcSeek(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t fd = argS32(ctx, 0), offset = argS32(ctx, 1);
    const uint32_t origin = argU32(ctx, 2);
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = -4;
    if (McOpenFile* file = findFileLocked(fd)) {
        // An origin other than 1 or 2 counts from the start of the file.
        const int whence = origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : SEEK_SET;
        if (fseeko(file->file, static_cast<off_t>(offset), whence) != 0) {
            result = -5;
        } else {
            const off_t position = ftello(file->file);
            // The answer is the new position from the start, not 0. In a 100-byte file, offset -10
            // with origin 2 gives 90.
            result = position < 0 ? -5 : static_cast<int32_t>(position);
        }
    }
    recordLocked(4, result);
    logLine("[MC] Seek fd=" + std::to_string(fd) + " offset=" + std::to_string(offset) + " origin=" +
            std::to_string(origin) + " -> result=" + std::to_string(result) + "\n");
    setReturnS32(ctx, 0);
}

void sceMcFlush(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    const int32_t fd = argS32(ctx, 0);
    std::lock_guard<std::mutex> lock(stateMutex());
    int32_t result = -4;
    // An unknown descriptor keeps the preset -4, while a flush that fails gives -5.
    if (McOpenFile* file = findFileLocked(fd)) result = std::fflush(file->file) == 0 ? 0 : -5;
    recordLocked(10, result);
    setReturnS32(ctx, 0);
}

}  // namespace ps2_stubs
