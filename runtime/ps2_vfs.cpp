#include "runtime/ps2_vfs.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <system_error>
#include <utility>

#include "runtime/ps2_path.h"
#include "runtime/ps2_rom_device.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_mc_state.h"

namespace fs = std::filesystem;
using kivo::iop::Ps2PathKind;

namespace {

class HostOpenFile final : public IPS2OpenFile {
public:
    explicit HostOpenFile(std::FILE* stream) : file(stream) {}
    ~HostOpenFile() override {
        if (file) std::fclose(file);
    }
    HostOpenFile(const HostOpenFile&) = delete;
    HostOpenFile& operator=(const HostOpenFile&) = delete;

    int64_t read(void* dst, size_t n) override {
        if (!dst && n > 0) return -1;
        if (!file) return -1;
        switchDirection(Direction::Reading);
        const size_t got = std::fread(dst, 1, n, file);
        if (got < n && std::ferror(file)) {
            std::clearerr(file);
            return -1;
        }
        return static_cast<int64_t>(got);
    }

    int64_t write(const void* src, size_t n) override {
        if (!src && n > 0) return -1;
        if (!file) return -1;
        switchDirection(Direction::Writing);
        const size_t put = std::fwrite(src, 1, n, file);
        if (put < n && std::ferror(file)) {
            std::clearerr(file);
            return -1;
        }
        return static_cast<int64_t>(put);
    }

    int64_t seek(int64_t offset, int whence) override {
        if (!file) return -1;
        if (fseeko(file, static_cast<off_t>(offset), whence) != 0) return -1;
        last = Direction::None;
        const off_t position = ftello(file);
        return position < 0 ? -1 : static_cast<int64_t>(position);
    }

private:
    enum class Direction { None, Reading, Writing };

    // C streams opened for update need a positioning call between a write and a following read (and
    // back); guests alternate freely, so the switch is made here.
    void switchDirection(Direction next) {
        if (last != Direction::None && last != next) fseeko(file, 0, SEEK_CUR);
        last = next;
    }

    std::FILE* file = nullptr;
    Direction last = Direction::None;
};

class MemoryOpenFile final : public IPS2OpenFile {
public:
    explicit MemoryOpenFile(std::vector<uint8_t> contents) : bytes(std::move(contents)) {}

    int64_t read(void* dst, size_t n) override {
        if (!dst && n > 0) return -1;
        if (position >= bytes.size()) return 0;
        const uint64_t count = std::min<uint64_t>(n, bytes.size() - position);
        std::memcpy(dst, bytes.data() + position, static_cast<size_t>(count));
        position += count;
        return static_cast<int64_t>(count);
    }

    int64_t write(const void*, size_t) override { return -1; }

    int64_t seek(int64_t offset, int whence) override {
        int64_t base = 0;
        switch (whence) {
            case 0: base = 0; break;
            case 1: base = static_cast<int64_t>(position); break;
            case 2: base = static_cast<int64_t>(bytes.size()); break;
            default: return -1;
        }
        // Overflow-safe: the sizes involved are far below the int64 range, the offset is not.
        if (offset < -base || offset > static_cast<int64_t>(bytes.size()) - base) return -1;
        position = static_cast<uint64_t>(base + offset);
        return static_cast<int64_t>(position);
    }

private:
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// Each step of `inner` after the steps of `root`, compared component by component.
bool startsWithPath(const fs::path& root, const fs::path& inner) {
    auto r = root.begin();
    auto i = inner.begin();
    for (; r != root.end(); ++r, ++i) {
        if (r->empty()) continue;  // the trailing separator of "dir/"
        if (i == inner.end() || *r != *i) return false;
    }
    return true;
}

}  // namespace

// The lexical checks keep ".." out of the relative part, but a symbolic link inside the root can still
// lead anywhere. Both sides are resolved as far as they exist; a target that then lies outside the
// resolved root is refused. Errors while resolving (a link loop, no permission) refuse too.
bool staysInsideRoot(const fs::path& root, const fs::path& target) {
    std::error_code ec;
    // weakly_canonical takes a dangling link for a missing name, yet creating the file would follow it.
    if (fs::is_symlink(fs::symlink_status(target, ec)) && !fs::exists(fs::status(target, ec))) return false;
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec) return false;
    const fs::path realTarget = fs::weakly_canonical(target, ec);
    if (ec) return false;
    return startsWithPath(realRoot.lexically_normal(), realTarget.lexically_normal());
}

namespace {

const char* streamModeFor(uint32_t flags) {
    using namespace ps2_open_flags;
    const bool read = (flags & kRead) != 0;
    const bool write = (flags & kWrite) != 0;
    const bool append = (flags & kAppend) != 0;
    const bool create = (flags & kCreate) != 0;
    const bool truncate = (flags & kTruncate) != 0;
    if (!write) return "rb";
    if (read) {
        if (truncate) return "w+b";
        if (append) return "a+b";
        return "r+b";
    }
    if (append) return "ab";
    if (create || truncate) return "wb";
    return "r+b";
}

std::FILE* openStream(const fs::path& host, const char* mode, bool exclusive) {
    std::string fullMode = mode;
    // The existence test before is advisory; 'x' makes the creation itself exclusive, so a file (or a
    // link) that appears in between is not opened through.
    if (exclusive && (fullMode[0] == 'w' || fullMode[0] == 'a')) fullMode += 'x';
    return std::fopen(host.c_str(), fullMode.c_str());
}

int64_t toUnixSeconds(fs::file_time_type time) {
    const auto system = std::chrono::file_clock::to_sys(time);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

}  // namespace

// mc0: is the memory-card library's port 0, so KIVO_MC_ROOT moves both to the same folder.
PS2VfsMounts currentVfsMounts() {
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    return PS2VfsMounts{paths.hostRoot, paths.cdRoot, ps2_stubs::mc::getMcRootPath(0)};
}

bool PS2Vfs::resolveHostPath(const std::string& guestPath, const PS2VfsMounts& mounts, fs::path& out) const {
    out.clear();
    // A NUL would cut the host name short of what was checked.
    if (guestPath.find('\0') != std::string::npos) return false;
    const kivo::iop::ParsedPs2Path parsed = kivo::iop::parsePs2Path(guestPath);

    const fs::path* root = nullptr;
    switch (parsed.kind) {
        case Ps2PathKind::Host: root = &mounts.hostRoot; break;
        case Ps2PathKind::Cdrom: root = &mounts.cdromRoot; break;
        case Ps2PathKind::MemoryCard: root = &mounts.memoryCardRoot; break;
        // A drive path names a file of the machine the game was built on; no configured root serves
        // it, and taking it as a host path would reach whatever it points to.
        case Ps2PathKind::Native:
        case Ps2PathKind::Rom:
        case Ps2PathKind::Invalid: return false;
    }
    if (root->empty()) return false;

    const fs::path relative = fs::path(parsed.path).lexically_normal();
    if (relative.has_root_directory() || relative.has_root_name()) return false;
    for (const fs::path& part : relative) {
        if (part == "..") return false;
    }

    std::error_code ec;
    fs::path absoluteRoot = root->is_absolute() ? *root : fs::absolute(*root, ec);
    if (ec) return false;
    fs::path candidate = (absoluteRoot / relative).lexically_normal();
    if (!staysInsideRoot(absoluteRoot, candidate)) return false;
    out = std::move(candidate);
    return true;
}

int PS2Vfs::open(const std::string& guestPath, uint32_t flags, const PS2VfsMounts& mounts, const PS2RomDevice& rom) {
    using namespace ps2_open_flags;
    const kivo::iop::ParsedPs2Path parsed = kivo::iop::parsePs2Path(guestPath);
    if (parsed.kind == Ps2PathKind::Invalid) return -1;

    std::unique_ptr<IPS2OpenFile> file;
    if (parsed.kind == Ps2PathKind::Rom) {
        if ((flags & (kTruncate | kCreate | kReadWrite)) != kRead) return -1;
        std::vector<uint8_t> bytes;
        if (!rom.readFile(parsed.path, bytes)) return -1;
        file = std::make_unique<MemoryOpenFile>(std::move(bytes));
    } else {
        fs::path host;
        if (!resolveHostPath(guestPath, mounts, host)) return -1;
        std::error_code ec;
        const fs::file_status status = fs::status(host, ec);
        bool existed = false;
        if (ec && status.type() != fs::file_type::not_found) return -1;
        if (!ec && status.type() != fs::file_type::not_found) {
            existed = true;
            if ((flags & kCreate) && (flags & kExclusive)) return -1;
            // A FIFO would block the game in the open itself; a device or a folder is no file either.
            if (status.type() != fs::file_type::regular) return -1;
        }
        const bool exclusive = !existed && (flags & kCreate) && (flags & kExclusive);
        std::FILE* stream = openStream(host, streamModeFor(flags), exclusive);
        // read | write | create without truncate or append chose "r+b", which cannot create.
        if (!stream && !existed && (flags & (kAppend | kCreate | kTruncate | kReadWrite)) == (kCreate | kReadWrite)) {
            stream = openStream(host, "w+b", exclusive);
        }
        if (!stream) return -1;
        file = std::make_unique<HostOpenFile>(stream);
    }

    std::lock_guard<std::mutex> lock(mutex);
    int n = nextDescriptor <= 2 ? 3 : nextDescriptor;
    // After the counter wraps, a number may still be held: skip the ones in use.
    for (std::size_t tries = 0; openFiles.count(n) != 0 && tries <= openFiles.size(); ++tries) {
        n = n == INT_MAX ? 3 : n + 1;
    }
    nextDescriptor = n == INT_MAX ? 3 : n + 1;
    openFiles.emplace(n, OpenDescriptor{std::move(file), parsed.device, guestPath});
    return n;
}

int PS2Vfs::close(int descriptor) {
    // Declared before the lock, so the host stream is closed after the table is released.
    std::unique_ptr<IPS2OpenFile> closing;
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = openFiles.find(descriptor);
    if (found == openFiles.end()) return -1;
    closing = std::move(found->second.file);
    openFiles.erase(found);
    return 0;
}

int64_t PS2Vfs::read(int descriptor, void* dst, size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = openFiles.find(descriptor);
    return found == openFiles.end() ? -1 : found->second.file->read(dst, n);
}

int64_t PS2Vfs::write(int descriptor, const void* src, size_t n) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = openFiles.find(descriptor);
    return found == openFiles.end() ? -1 : found->second.file->write(src, n);
}

int64_t PS2Vfs::seek(int descriptor, int64_t offset, int whence) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto found = openFiles.find(descriptor);
    return found == openFiles.end() ? -1 : found->second.file->seek(offset, whence);
}

bool PS2Vfs::stat(const std::string& guestPath, const PS2VfsMounts& mounts, const PS2RomDevice& rom,
                  PS2VfsStat& out) const {
    out = PS2VfsStat{};
    const kivo::iop::ParsedPs2Path parsed = kivo::iop::parsePs2Path(guestPath);
    if (parsed.kind == Ps2PathKind::Invalid) return false;
    if (parsed.kind == Ps2PathKind::Rom) {
        uint64_t size = 0;
        if (!rom.fileSize(parsed.path, size)) return false;
        out.size = size;
        out.readOnly = true;
        return true;
    }

    fs::path host;
    if (!resolveHostPath(guestPath, mounts, host)) return false;
    std::error_code ec;
    const fs::file_status status = fs::status(host, ec);
    if (ec || !fs::exists(status)) return false;

    PS2VfsStat result;
    result.isDirectory = fs::is_directory(status);
    if (!result.isDirectory) {
        const uintmax_t size = fs::file_size(host, ec);
        if (ec) return false;
        result.size = size;
    }
    const fs::file_time_type modified = fs::last_write_time(host, ec);
    if (!ec) {
        const int64_t seconds = toUnixSeconds(modified);
        result.createTime = result.accessTime = result.modifyTime = seconds;
    }
    result.readOnly = (status.permissions() & fs::perms::owner_write) == fs::perms::none;
    out = result;
    return true;
}

std::vector<PS2Vfs::DescriptorInfo> PS2Vfs::descriptors() const {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<DescriptorInfo> out;
    out.reserve(openFiles.size());
    for (const auto& [number, entry] : openFiles) out.push_back({number, entry.device, entry.guestPath});
    return out;
}

void PS2Vfs::setNextDescriptorForTesting(int next) {
    std::lock_guard<std::mutex> lock(mutex);
    nextDescriptor = next;
}
