// PS2Vfs: the guest's device paths (host0:, cdrom0:, mc0:, rom0: and paths without a device) mapped to
// host files under the configured roots and to the memory-backed rom0: files, with the table of guest
// file descriptors.
//
// The file system keeps no roots of its own: each call gets the PS2VfsMounts its caller builds at that
// moment from the runtime's IoPaths, so a change of the roots applies from the next call. No guest path
// ever reaches a host file outside the root of its device: "..", absolute paths, host drive paths and
// symbolic links that lead out of the root all resolve to nothing, as for a missing file.
//
// Threads: one mutex guards the descriptor table and is held for every read, write, seek and close;
// open takes it only to insert the new descriptor, so a slow host open never blocks the others.
// resolveHostPath and stat touch no shared state and may run on any thread (the IOP thread, for one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

class PS2RomDevice;

struct PS2VfsMounts {
    std::filesystem::path hostRoot;        // "host0:", "host:"
    std::filesystem::path cdromRoot;       // "cdrom0:", "cdrom:", paths without a device
    std::filesystem::path memoryCardRoot;  // "mc0:"
    // An empty root means that the device is not served.
};

// The mounts of the runtime's process-wide IoPaths as they are now.
PS2VfsMounts currentVfsMounts();

// True when `target`, with the symbolic links of both paths resolved as far as they exist, lies inside
// `root`; a dangling link at `target` and any error while resolving give false.
bool staysInsideRoot(const std::filesystem::path& root, const std::filesystem::path& target);

struct PS2VfsStat {
    bool isDirectory = false;
    bool readOnly = false;  // a ROM file, or a host entry whose owner-write bit is clear
    uint64_t size = 0;      // 0 for a directory
    int64_t createTime = 0;  // seconds since 1970-01-01 UTC; all three carry the modification time
    int64_t accessTime = 0;
    int64_t modifyTime = 0;
};

// Guest open flags as the console SDK defines them; other bits are ignored.
namespace ps2_open_flags {
constexpr uint32_t kRead = 0x0001;
constexpr uint32_t kWrite = 0x0002;
constexpr uint32_t kReadWrite = 0x0003;
constexpr uint32_t kAppend = 0x0100;
constexpr uint32_t kCreate = 0x0200;
constexpr uint32_t kTruncate = 0x0400;
constexpr uint32_t kExclusive = 0x0800;
}  // namespace ps2_open_flags

class IPS2OpenFile {
public:
    virtual ~IPS2OpenFile() = default;
    // Bytes read, 0 at the end, -1 on failure.
    virtual int64_t read(void* dst, size_t n) = 0;
    // Bytes written, -1 on failure.
    virtual int64_t write(const void* src, size_t n) = 0;
    // whence: 0 from the start, 1 from the current position, 2 from the end. The new position or -1.
    virtual int64_t seek(int64_t offset, int whence) = 0;
};

class PS2Vfs {
public:
    struct DescriptorInfo {
        int descriptor = -1;
        std::string device;
        std::string guestPath;
    };

    PS2Vfs() = default;
    ~PS2Vfs() = default;
    PS2Vfs(const PS2Vfs&) = delete;
    PS2Vfs& operator=(const PS2Vfs&) = delete;

    // A descriptor number of at least 3, or -1.
    int open(const std::string& guestPath, uint32_t flags, const PS2VfsMounts& mounts, const PS2RomDevice& rom);
    int close(int descriptor);
    int64_t read(int descriptor, void* dst, size_t n);
    int64_t write(int descriptor, const void* src, size_t n);
    int64_t seek(int descriptor, int64_t offset, int whence);

    // The host path that serves a guest path; false (and `out` empty) when none does.
    bool resolveHostPath(const std::string& guestPath, const PS2VfsMounts& mounts, std::filesystem::path& out) const;
    bool stat(const std::string& guestPath, const PS2VfsMounts& mounts, const PS2RomDevice& rom, PS2VfsStat& out) const;

    // The open descriptors in no particular order, for diagnostics.
    std::vector<DescriptorInfo> descriptors() const;

    // Test hook: the number the next open draws.
    void setNextDescriptorForTesting(int next);

private:
    struct OpenDescriptor {
        std::unique_ptr<IPS2OpenFile> file;
        std::string device;
        std::string guestPath;
    };

    mutable std::mutex mutex;
    std::unordered_map<int, OpenDescriptor> openFiles;
    int nextDescriptor = 3;
};
