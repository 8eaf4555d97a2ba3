// The file calls on descriptors and the directory calls that change the host tree. Descriptors are
// PS2Vfs numbers; the mounts are taken afresh at every call, so a change of the roots applies at once.
#include "kernel/ps2_syscalls_fileio.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "audio/ps2_audio.h"
#include "kernel/ps2_syscall_tables.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_stub_convention.h"

namespace ps2_syscalls {
namespace {

namespace fs = std::filesystem;

constexpr uint32_t kVagMagic = 0x70474156u;         // "VAGp"
constexpr uint32_t kVagMagicSwapped = 0x56414770u;  // "pGAV"
// The length of a VAG header. Anything shorter is dropped at close without reaching the audio
// backend.
constexpr std::size_t kVagMinimumBytes = 48;
// 16 MiB per descriptor, so a long file cannot grow its host copy without bound.
constexpr std::size_t kVagAccumLimit = 0x1000000u;

// The bytes of a VAG file the game reads through one descriptor, from the first read that starts with
// the header up to the close, when the sound-effect backend receives them.
struct VagAccumEntry {
    std::vector<uint8_t> bytes;
    // Where the first read was placed. Later reads add bytes but leave this alone, and the backend
    // receives it along with the collected data.
    uint32_t guestAddress = 0;
};

// Guards g_vagAccum. fioRead and fioClose take it only after their file system call has returned,
// so no file access happens under it. The backend call in fioClose does run under it and must not
// come back into either function, because the mutex is not recursive.
std::mutex g_vagAccumMutex;
std::unordered_map<int32_t, VagAccumEntry> g_vagAccum;

bool startsWithVagHeader(const uint8_t* bytes) {
    uint32_t word;
    // Reads four bytes unconditionally, so callers check the length first. The copy avoids an
    // unaligned load, as a guest buffer can start at any address.
    std::memcpy(&word, bytes, 4);
    return word == kVagMagic || word == kVagMagicSwapped;
}

using fileio_detail::guestPath;

void errorLine(const std::string& text) {
    std::cerr << text << std::endl;
}

// The success text goes to the output stream without a line break, as the console's own messages do,
// and into the runtime log.
void successText(const std::string& text) {
    std::cout << text << std::flush;
    ps2_log::append_runtime_log_text(text);
}

// The texts in which the directory calls differ, so that they can share one resolver and one
// finisher. Both prefixes end with an opening quote; finishTreeCall adds the host path and the
// closing one.
struct TreeCall {
    const char* invalidPathText;
    const char* translateText;  // "%s" is the guest path, when it names it
    const char* successPrefix;
    const char* failurePrefix;
};

// Resolves the guest path of a directory call; false (with the call's message) when it cannot.
bool resolveTreePath(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, const TreeCall& call, fs::path& host) {
    // This function writes messages but never v0. A caller that gets false has to set -1 itself,
    // or the guest would read whatever the register held before.
    const char* path = guestPath(rdram, ps2_stubs::argU32(ctx, 0));
    if (path == nullptr) {
        errorLine(call.invalidPathText);
        return false;
    }
    if (runtime == nullptr || !runtime->vfs().resolveHostPath(path, currentVfsMounts(), host)) {
        std::string text = call.translateText;
        // Replaced by hand instead of through a printf call, so percent signs in a guest path are
        // copied literally. The text of kRemove has no placeholder and is printed unchanged.
        const std::size_t at = text.find("%s");
        if (at != std::string::npos) text.replace(at, 2, path);
        errorLine(text);
        return false;
    }
    return true;
}

void finishTreeCall(R5900Context* ctx, const TreeCall& call, const fs::path& host, bool ok, std::error_code ec) {
    // Both conditions are needed: fs::remove answers a missing entry with false and no error code,
    // so testing ec alone would report it as removed.
    if (ok && !ec) {
        successText(std::string(call.successPrefix) + host.string() + "'");
        ps2SetReturnS32(ctx, 0);
        return;
    }
    errorLine(std::string(call.failurePrefix) + host.string() + "': " + ec.message());
    ps2SetReturnS32(ctx, -1);
}

constexpr TreeCall kMkdir{"fioMkdir error: Invalid path address", "fioMkdir error: Failed to translate path '%s'",
                          "fioMkdir: Created directory '", "fioMkdir error: create_directory failed for '"};
constexpr TreeCall kRmdir{"fioRmdir error: Invalid path address", "fioRmdir error: Failed to translate path '%s'",
                          "fioRmdir: Removed directory '", "fioRmdir error: remove failed for '"};
constexpr TreeCall kRemove{"fioRemove error: Invalid path", "fioRemove error: Path translate fail",
                           "fioRemove: Removed file '", "fioRemove error: remove failed for '"};

// Searched by findNamedKernelCall with an exact, case-sensitive comparison. A handler that is not
// listed here cannot be found by name through this table.
constexpr NamedKernelCall kFileIoCalls[] = {
    {"fioOpen", fioOpen},     {"fioClose", fioClose},   {"fioRead", fioRead},
    {"fioWrite", fioWrite},   {"fioLseek", fioLseek},   {"fioChdir", fioChdir},
    {"fioMkdir", fioMkdir},   {"fioRmdir", fioRmdir},   {"fioRemove", fioRemove},
    {"fioGetstat", fioGetstat}, {"SifLoadElfPart", SifLoadElfPart}, {"sceSifLoadElfPart", sceSifLoadElfPart},
    {"sceSifLoadElf", sceSifLoadElf},
};

}  // namespace

// The array has static storage, so the returned span stays valid for the whole run.
std::span<const NamedKernelCall> fileIoCallTable() { return kFileIoCalls; }

const char* fileio_detail::guestPath(uint8_t* rdram, uint32_t address) {
    std::size_t length = 0;
    // The length is dropped, so callers treat the result as a terminated string, as fioOpen does
    // with strlen. Null means that the address was refused.
    return ps2_stubs::resolveGuestString(rdram, address, length);
}

bool fileio_detail::statGuestPath(PS2Runtime& runtime, const char* path, PS2VfsStat& out) {
    // Reset first, so that a failed lookup does not leave values from an earlier use in the
    // caller's object.
    out = PS2VfsStat{};
    return runtime.vfs().stat(path, currentVfsMounts(), runtime.romDevice(), out);
}

bool traceIoEnabled() {
    // Evaluated once, at the first call, and then kept: changing the variable while the game runs
    // has no effect. Both tests must pass, so an unset variable leaves tracing off.
    static const bool enabled = kivo::env::isSet("KIVO_TRACE_IO") && kivo::env::flagNotOff("KIVO_TRACE_IO");
    return enabled;
}

void traceIo(const char* name, const char* path, int64_t result) {
    std::cerr << "[io] " << name << " \"" << (path ? path : "<null>") << "\" -> " << result << std::endl;
}

void traceFd(const char* name, const R5900Context* ctx, int64_t fd, int64_t a, int64_t b, int64_t result) {
    // The return address in register 31 shows which guest code made the call. std::hex stays in
    // force on the stream, so std::dec has to follow or later messages would print their numbers
    // in hexadecimal.
    std::cerr << "[io] " << name << " fd=" << fd << " " << a << " " << b << " -> " << result << " ra=0x" << std::hex
              << ctx->gpr[31].u32[0] << std::dec << std::endl;
}

void fioOpen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const char* path = guestPath(rdram, ps2_stubs::argU32(ctx, 0));
    if (path == nullptr) {
        errorLine("fioOpen error: Invalid path address");
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    const uint32_t flags = ps2_stubs::argU32(ctx, 1);
    // A negative result reaches the guest as it is, whereas fioClose, fioRead and fioWrite turn
    // every negative result into -1.
    const int32_t fd = runtime->vfs().open(std::string(path, std::strlen(path)), flags, currentVfsMounts(),
                                           runtime->romDevice());
    if (traceIoEnabled()) {
        traceIo("open", path, fd);
        traceFd("open-flags", ctx, fd, static_cast<int32_t>(flags), 0, fd);
    }
    ps2SetReturnS32(ctx, fd);
}

void fioClose(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    if (runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    const int32_t fd = ps2_stubs::argS32(ctx, 0);
    // The descriptor is closed before the collected bytes are looked at, and only a successful
    // close hands them on.
    const int r = runtime->vfs().close(fd);
    if (traceIoEnabled()) traceFd("close", ctx, fd, 0, 0, r);
    if (r < 0) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_vagAccumMutex);
        const auto it = g_vagAccum.find(fd);
        if (it != g_vagAccum.end()) {
            const VagAccumEntry& entry = it->second;
            // The size test has to come first: an entry whose first read was over the limit starts
            // out empty, and the header test reads four bytes without checking.
            if (entry.bytes.size() >= kVagMinimumBytes && startsWithVagHeader(entry.bytes.data())) {
                // The pointer refers to the entry's own vector, which is erased just below, so the
                // backend must have finished with the bytes or copied them by the time it returns.
                runtime->audioBackend().onVagTransferFromBuffer(
                    entry.bytes.data(), static_cast<uint32_t>(entry.bytes.size()), entry.guestAddress);
            }
            // Erased whether or not the backend was called. An entry left behind would be joined
            // to the data of a later file that gets the same descriptor number.
            g_vagAccum.erase(it);
        }
    }
    ps2SetReturnS32(ctx, 0);
}

void fioRead(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t fd = ps2_stubs::argS32(ctx, 0);
    const uint32_t address = ps2_stubs::argU32(ctx, 1);
    const uint32_t count = ps2_stubs::argU32(ctx, 2);
    // The whole destination must lie in the memory the address names: a read is never cut short
    // silently, since the game would take the shorter count for the end of the file.
    uint8_t* buffer = ps2_stubs::resolveGuestRange(rdram, address, count);
    if (buffer == nullptr) {
        errorLine("fioRead error: Invalid buffer address for fd " + std::to_string(fd));
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (runtime == nullptr) {
        errorLine("fioRead error: Invalid file descriptor " + std::to_string(fd));
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // A zero count answers 0 without asking the file system, so the descriptor is not checked on
    // this path; the buffer address already has been.
    if (count == 0) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    // Reads straight into guest memory. The result may be smaller than count, for instance near
    // the end of the file, and only those n bytes are collected below.
    const int64_t n = runtime->vfs().read(fd, buffer, count);
    if (traceIoEnabled()) traceFd("read", ctx, fd, address, count, n);
    if (n < 0) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(g_vagAccumMutex);
        const auto it = g_vagAccum.find(fd);
        // Once an entry exists, later reads belong to it whether or not they start with the
        // header, in the order they are made. A 64-byte read followed by one of 4096 collects 4160
        // bytes.
        if (it != g_vagAccum.end()) {
            std::vector<uint8_t>& bytes = it->second.bytes;
            if (n != 0 && bytes.size() + static_cast<std::size_t>(n) <= kVagAccumLimit) {
                bytes.insert(bytes.end(), buffer, buffer + n);
            }
        } else if (n > 3 && startsWithVagHeader(buffer)) {
            // Collection starts at the first read of at least four bytes that begins with the
            // header. Until then the descriptor has no entry, so ordinary files cost one map
            // lookup per read.
            VagAccumEntry& entry = g_vagAccum[fd];
            entry.guestAddress = address;
            if (static_cast<std::size_t>(n) <= kVagAccumLimit) entry.bytes.assign(buffer, buffer + n);
        }
    }
    ps2SetReturnS32(ctx, static_cast<int32_t>(n));
}

void fioWrite(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t fd = ps2_stubs::argS32(ctx, 0);
    const uint32_t count = ps2_stubs::argU32(ctx, 2);
    const uint8_t* buffer = ps2_stubs::resolveGuestRange(rdram, ps2_stubs::argU32(ctx, 1), count);
    // Both failures give a plain -1 here, without the messages that fioRead prints.
    if (buffer == nullptr || runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (count == 0) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    const int64_t n = runtime->vfs().write(fd, buffer, count);
    ps2SetReturnS32(ctx, n < 0 ? -1 : static_cast<int32_t>(n));
}

void fioLseek(uint8_t*, R5900Context* ctx, PS2Runtime* runtime) {
    const int32_t fd = ps2_stubs::argS32(ctx, 0);
    // Signed, so that a backward move arrives as a negative number. whence is read as unsigned, so
    // the single test below refuses negative values too: -1 arrives as 0xFFFFFFFF, and the cast in
    // the message turns it back into -1.
    const int32_t offset = ps2_stubs::argS32(ctx, 1);
    const uint32_t whence = ps2_stubs::argU32(ctx, 2);
    if (runtime == nullptr) {
        errorLine("fioLseek error: Invalid file descriptor " + std::to_string(fd));
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (whence > 2) {
        errorLine("fioLseek error: Invalid whence value " + std::to_string(static_cast<int32_t>(whence)) + " for fd " +
                  std::to_string(fd));
        ps2SetReturnS32(ctx, -1);
        return;
    }
    const int64_t pos = runtime->vfs().seek(fd, offset, static_cast<int>(whence));
    if (traceIoEnabled()) traceFd("lseek", ctx, fd, offset, whence, pos);
    if (pos < 0) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // The guest reads v0 as a signed 32-bit number, in which 0x80000000 would look like a negative
    // error code. The largest position that can be reported is 0x7FFFFFFF.
    if (pos > 0x7FFFFFFF) {
        errorLine("fioLseek warning: New position exceeds 32-bit for fd " + std::to_string(fd));
        ps2SetReturnS32(ctx, -1);
        return;
    }
    ps2SetReturnS32(ctx, static_cast<int32_t>(pos));
}

void fioChdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const char* path = guestPath(rdram, ps2_stubs::argU32(ctx, 0));
    if (path == nullptr) {
        errorLine("fioChdir error: Invalid path address");
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // The console keeps no current directory for these calls: a later relative path is unaffected.
    PS2VfsStat status;
    const bool ok = fileio_detail::statGuestPath(*runtime, path, status);
    // Only a test: 0 when the path exists and is a directory, -1 when it is missing or a file.
    ps2SetReturnS32(ctx, ok && status.isDirectory ? 0 : -1);
}

void fioMkdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    fs::path host;
    if (!resolveTreePath(rdram, ctx, runtime, kMkdir, host)) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // One level, no parents; a directory that already exists counts as made.
    std::error_code ec;
    // For an existing directory this returns false and leaves ec clear, which "created || !ec"
    // turns into success. A missing parent sets ec and ends in -1.
    const bool created = fs::create_directory(host, ec);
    finishTreeCall(ctx, kMkdir, host, created || !ec, ec);
}

void fioRmdir(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    fs::path host;
    if (!resolveTreePath(rdram, ctx, runtime, kRmdir, host)) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    // rmdir removes directories only: a file (or a link) at the path stays and the call fails, as the
    // host's own rmdir does. A missing entry goes on to the removal, which reports it.
    std::error_code ec;
    // Looks at the entry itself without following a link, so a link to a directory is not mistaken
    // for a directory.
    const fs::file_status status = fs::symlink_status(host, ec);
    if (!ec && status.type() != fs::file_type::not_found && status.type() != fs::file_type::directory) {
        // No host call has failed at this point, so the error is made by hand to give the message
        // a reason.
        finishTreeCall(ctx, kRmdir, host, false, std::make_error_code(std::errc::not_a_directory));
        return;
    }
    // The status query can leave its own error here, for a missing entry among others; clearing it
    // means that only the removal's outcome is reported.
    ec.clear();
    // A directory that still has entries is not removed; fs::remove sets ec and the guest gets -1.
    const bool removed = fs::remove(host, ec);
    finishTreeCall(ctx, kRmdir, host, removed, ec);
}

void fioRemove(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    fs::path host;
    if (!resolveTreePath(rdram, ctx, runtime, kRemove, host)) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    std::error_code ec;
    // Acts on a link itself, never on its target. A missing entry returns false with ec clear,
    // which finishTreeCall still answers with -1.
    const bool removed = fs::remove(host, ec);
    finishTreeCall(ctx, kRemove, host, removed, ec);
}

}  // namespace ps2_syscalls
