// Status records and directory listings in the two layouts the game's libraries expect: the io
// manager's 40-byte record and the SDK's 64-byte one, which the 324-byte directory entry embeds.
#include "kernel/ps2_syscalls_fileio.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <system_error>
#include <unordered_map>
#include <vector>

#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_stub_convention.h"

namespace ps2_syscalls {
namespace {

namespace fs = std::filesystem;

// Answers the guest's status and directory calls by writing fixed-layout records into guest
// memory. The two status calls look a path up through PS2Vfs and differ in record size and in how
// the mode word is coded. A directory has to be opened first: the open call takes the listing and
// files it under a new handle, the read call hands out entries by that handle, and the close call
// drops the listing. Those three calls share one table of listings under one mutex.
constexpr uint32_t kFioStatSize = 40;
constexpr uint32_t kSceStatSize = 64;
constexpr uint32_t kDirEntrySize = 324;
// The name follows the 64-byte status record directly. At its limit of 255 bytes it ends at offset
// 319 of 324, so at least five zero bytes remain behind it.
constexpr uint32_t kDirNameOffset = 64;
constexpr std::size_t kDirNameMax = 255;

// One open listing. nextIndex is the entry the next read returns; it only moves forward, so a
// guest that wants to start over has to open the directory again.
struct OpenDirectory {
    struct Entry {
        std::string name;
        PS2VfsStat stat;
    };
    std::vector<Entry> entries;
    uint64_t nextIndex = 0;
};

// Guards the table and the handle counter together.
std::mutex g_directoryMutex;
std::unordered_map<int32_t, OpenDirectory> g_directories;
int32_t g_nextDirectory = 256;

// Stores the low byte first whatever the host's byte order, and p needs no alignment: 0x11FF
// becomes FF 11 00 00.
void putU32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

// The console's file time: local time, byte fields and a little-endian full year; all zero when the
// host cannot convert the time.
void putFileTime(uint8_t* p, int64_t seconds) {
    std::memset(p, 0, 8);
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return;
    p[1] = static_cast<uint8_t>(local.tm_sec);
    p[2] = static_cast<uint8_t>(local.tm_min);
    p[3] = static_cast<uint8_t>(local.tm_hour);
    p[4] = static_cast<uint8_t>(local.tm_mday);
    // tm_mon counts from 0 and tm_year from 1900. The year 2004 is 0x07D4 and is stored as D4,
    // then 07.
    p[5] = static_cast<uint8_t>(local.tm_mon + 1);
    const int year = local.tm_year + 1900;
    p[6] = static_cast<uint8_t>(year);
    p[7] = static_cast<uint8_t>(year >> 8);
}

// The part both layouts share: mode, attributes 0, size low, the three times, size high.
void putStatBody(uint8_t* p, uint32_t mode, const PS2VfsStat& status) {
    putU32(p + 0, mode);
    putU32(p + 4, 0);
    // The 64-bit size is split over two words that are not adjacent: 0x140000000 bytes (5 GiB)
    // gives 0x40000000 here and 1 at offset 36.
    putU32(p + 8, static_cast<uint32_t>(status.size));
    putFileTime(p + 12, status.createTime);
    putFileTime(p + 20, status.accessTime);
    putFileTime(p + 28, status.modifyTime);
    putU32(p + 36, static_cast<uint32_t>(status.size >> 32));
}

// Bit 0x02 marks a writable entry: a writable file gives 0x17, a read-only one 0x15, a writable
// directory 0x27.
uint32_t fioMode(const PS2VfsStat& status) {
    return (status.isDirectory ? 0x25u : 0x15u) | (status.readOnly ? 0u : 0x02u);
}

// Clearing 0x92 (octal 222) removes the three write permissions, so a read-only directory turns
// from 0x11FF into 0x116D and a read-only file from 0x21B6 into 0x2124.
uint32_t sceMode(const PS2VfsStat& status) {
    const uint32_t mode = status.isDirectory ? 0x11FFu : 0x21B6u;
    return status.readOnly ? mode & ~0x92u : mode;
}

// The shared body covers bytes 0 to 39; clearing first leaves 40 to 63 zero.
void fillSceStat(uint8_t* p, const PS2VfsStat& status) {
    std::memset(p, 0, kSceStatSize);
    putStatBody(p, sceMode(status), status);
}

using fileio_detail::guestPath;
using fileio_detail::statGuestPath;

// The listing of a host directory as the guest sees it: "." and "..", then the host's entries in the
// host's order, each with the status its guest path has.
std::vector<OpenDirectory::Entry> listDirectory(PS2Runtime& runtime, const std::string& guestPath,
                                                const fs::path& host) {
    std::vector<OpenDirectory::Entry> entries;
    PS2VfsStat dot{};
    dot.isDirectory = true;
    entries.push_back({".", dot});
    entries.push_back({"..", dot});

    std::string prefix = guestPath;
    // A separator is added only where the path does not already end in one, so "host:" gives
    // "host:A.BIN" and "host:DATA" gives "host:DATA/A.BIN".
    if (prefix.empty() || (prefix.back() != '/' && prefix.back() != ':' && prefix.back() != '\\')) prefix += '/';

    // Taken once, so all entries of a listing are looked up under the same mounts.
    const PS2VfsMounts mounts = currentVfsMounts();
    std::error_code ec;
    // If the host directory cannot be opened, the iterator equals the end and the listing holds
    // just the two dot entries.
    fs::directory_iterator it(host, ec);
    // An error while iterating ends the listing where it stands.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        OpenDirectory::Entry item{entry.path().filename().string(), PS2VfsStat{}};
        // An entry PS2Vfs cannot stat is still listed, with just its type taken from the host; if
        // that fails too it counts as a file.
        if (!runtime.vfs().stat(prefix + item.name, mounts, runtime.romDevice(), item.stat)) {
            std::error_code typeError;
            item.stat.isDirectory = entry.is_directory(typeError);
        }
        entries.push_back(std::move(item));
    }
    return entries;
}

}  // namespace

// Both addresses are resolved before the lookup, and the record is written only after the lookup
// succeeds, so a failed call leaves the guest's buffer untouched.
void fioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const char* path = guestPath(rdram, ps2_stubs::argU32(ctx, 0));
    uint8_t* record = ps2_stubs::resolveGuestRange(rdram, ps2_stubs::argU32(ctx, 1), kFioStatSize);
    if (path == nullptr) {
        std::cerr << "fioGetstat error: Invalid path addr" << std::endl;
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (record == nullptr) {
        std::cerr << "fioGetstat error: Invalid buffer addr" << std::endl;
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (runtime == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    PS2VfsStat status;
    if (!statGuestPath(*runtime, path, status)) {
        if (traceIoEnabled()) traceIo("getstat", path, -1);
        ps2SetReturnS32(ctx, -1);
        return;
    }
    if (traceIoEnabled()) traceIo("getstat", path, 0);
    putStatBody(record, fioMode(status), status);
    ps2SetReturnS32(ctx, 0);
}

void sceFioGetstat(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const char* path = guestPath(rdram, ps2_stubs::argU32(ctx, 0));
    uint8_t* record = ps2_stubs::resolveGuestRange(rdram, ps2_stubs::argU32(ctx, 1), kSceStatSize);
    PS2VfsStat status;
    // The order matters: the null tests short-circuit before path and runtime are dereferenced,
    // and status is read further down only when ok is true.
    const bool ok = path != nullptr && record != nullptr && runtime != nullptr && statGuestPath(*runtime, path, status);
    if (traceIoEnabled()) traceIo("sceGetstat", path, ok ? 0 : -1);
    if (!ok) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    fillSceStat(record, status);
    ps2SetReturnS32(ctx, 0);
}

void sceFioDopen(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    const char* path = guestPath(rdram, ps2_stubs::argU32(ctx, 0));
    fs::path host;
    bool ok = path != nullptr && runtime != nullptr && runtime->vfs().resolveHostPath(path, currentVfsMounts(), host);
    if (ok) {
        std::error_code ec;
        // ec is tested after the status call has filled it. fs::status follows symbolic links, so
        // a link to a directory can be opened.
        ok = fs::is_directory(fs::status(host, ec)) && !ec;
    }
    if (traceIoEnabled()) traceIo("sceDopen", path, ok ? 0 : -1);
    if (!ok) {
        ps2SetReturnS32(ctx, -1);
        return;
    }

    // The host reads happen before the lock: only the handle and the insertion are guarded.
    OpenDirectory listing;
    listing.entries = listDirectory(*runtime, path, host);
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    // Drawing the number under the lock gives concurrent opens different handles: the first gets
    // 256, the next 257.
    const int32_t handle = g_nextDirectory++;
    g_directories.try_emplace(handle, std::move(listing));
    ps2SetReturnS32(ctx, handle);
}

// Returns the length of the name, 0 once the listing is used up, or -1 for an unknown handle or a
// bad buffer. A bad buffer does not consume an entry, and at the end the buffer is left as it was.
void sceFioDread(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    const int32_t handle = ps2_stubs::argS32(ctx, 0);
    uint8_t* out = ps2_stubs::resolveGuestRange(rdram, ps2_stubs::argU32(ctx, 1), kDirEntrySize);
    // Held until the copy is done, because a close on another thread would otherwise destroy the
    // listing while its entry is being read.
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    const auto it = g_directories.find(handle);
    if (it == g_directories.end() || out == nullptr) {
        ps2SetReturnS32(ctx, -1);
        return;
    }
    OpenDirectory& directory = it->second;
    if (directory.nextIndex >= directory.entries.size()) {
        ps2SetReturnS32(ctx, 0);
        return;
    }
    const OpenDirectory::Entry& entry = directory.entries[directory.nextIndex++];
    // Built in a zeroed local record, so the bytes behind the name reach the guest as zeros and
    // not as leftovers of a longer earlier name.
    uint8_t record[kDirEntrySize] = {};
    fillSceStat(record, entry.stat);
    const std::size_t length = std::min(entry.name.size(), kDirNameMax);
    std::memcpy(record + kDirNameOffset, entry.name.data(), length);
    std::memcpy(out, record, kDirEntrySize);
    ps2SetReturnS32(ctx, static_cast<int32_t>(length));
}

// erase returns the number of listings removed, so closing a handle twice gives 0 and then -1.
void sceFioDclose(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    std::lock_guard<std::mutex> lock(g_directoryMutex);
    ps2SetReturnS32(ctx, g_directories.erase(ps2_stubs::argS32(ctx, 0)) != 0 ? 0 : -1);
}

}  // namespace ps2_syscalls
