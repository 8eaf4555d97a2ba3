/*
 * Reads an ISO 9660 image directly, without mounting it, checks that it is the wanted disc and
 * copies its files into a boot folder. checkImage walks the directory tree from a stack of pending
 * directories and fills the file list that copyBootFiles works from; a WalkState shared by the
 * whole walk turns a damaged tree into an error text. copyBootFiles leaves a manifest in the boot
 * folder, the identity of the image followed by one line per file, so that a later run with the
 * same image copies only what is absent or has the wrong size. md5Of stands apart and hashes a
 * file through the md5sum program.
 */
#include "launcher/launcher_disc.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <system_error>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "launcher/launcher_dialogs.h"
#include "launcher/launcher_files.h"
#include "runtime/ps2_atomic_file.h"
#include "runtime/ps2_vfs.h"

namespace kivo::launcher {

namespace {

constexpr uint64_t kSector = 2048;
// Larger files are left out of the boot folder; one of exactly 64 MiB is still copied.
constexpr uint64_t kMaxBootFile = 64ull * 1024 * 1024;
// The number of directories one walk reads at most. A larger tree is cut off there without an
// error, and the files found so far are kept.
constexpr int kDirectoryBudget = 4095;
const char* const kManifestName = ".kivo-boot-manifest";

// Owns one descriptor for its lifetime; copying is deleted because two owners would close it
// twice. After a failed open the descriptor is -1, which callers test with isOpen.
class ReadOnlyFile {
public:
    explicit ReadOnlyFile(const std::filesystem::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ReadOnlyFile() {
        if (fd >= 0) ::close(fd);
    }
    ReadOnlyFile(const ReadOnlyFile&) = delete;
    ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

    bool isOpen() const { return fd >= 0; }
    int descriptor() const { return fd; }
    // Exactly `size` bytes at `offset`, or false.
    bool readAt(uint64_t offset, void* buffer, std::size_t size) const {
        auto* bytes = static_cast<char*>(buffer);
        std::size_t done = 0;
        while (done < size) {
            // pread leaves the file offset alone, so reads do not depend on their order. A range
            // that crosses the end of the file fails as a whole, although part of the buffer may
            // already be filled.
            const ssize_t n = ::pread(fd, bytes + done, size - done, static_cast<off_t>(offset + done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

private:
    int fd;
};

// Built byte by byte, so it works at odd offsets and on a host of either byte order: 00 08 00 00
// gives 2048. ISO 9660 stores these numbers in both orders, little-endian first, so the first four
// bytes are enough.
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// A directory that was found but not read yet. The prefix is empty for the root and otherwise ends
// in "/", so a child's path is the prefix plus its name. The root has depth 0.
struct PendingDirectory {
    std::string prefix;
    uint32_t sector;
    uint32_t length;
    int depth;
};

// No real disc comes near these: ISO 9660 itself stops at 8 levels and 255-byte paths.
constexpr int kMaxDepth = 64;
// Measured on the whole path, including the slash that ends a directory's path.
constexpr std::size_t kMaxPathBytes = 1024;

// What a walk has seen so far, to tell a damaged directory tree from a large one: every directory is
// read once (a record pointing back at a directory already met would repeat it, and one sector of
// such records multiplies the work at every level), and all directories together are no larger than
// the image that holds them.
struct WalkState {
    // checkImage puts the root in before the walk, so a record leading back to the root is caught
    // too.
    std::set<uint32_t> seenExtents;
    uint64_t directoryBytes = 0;
    // Stays 0 when the size cannot be found out; any directory that is not empty then counts as
    // damage.
    uint64_t imageBytes = 0;
    std::string damage;  // why the image is damaged; empty while it is not
};

// "GAME.DAT;1" gives "GAME.DAT" and "README.;1" gives "README". The version must go first, or the
// dot would not be the last character.
std::string recordName(const uint8_t* name, std::size_t length) {
    std::string text(reinterpret_cast<const char*>(name), length);
    if (const auto semicolon = text.find(';'); semicolon != std::string::npos) text.resize(semicolon);
    if (!text.empty() && text.back() == '.') text.pop_back();
    return text;
}

// Walks the sectors of one directory; false when one cannot be read. A damaged tree stops the walk
// with `walk.damage` set.
bool readDirectory(const ReadOnlyFile& file, const PendingDirectory& directory, std::vector<PendingDirectory>& pending,
                   std::vector<IsoFile>& files, WalkState& walk) {
    std::array<uint8_t, kSector> sector{};
    // Counted in whole sectors, as they are read: a length of 2049 counts as 4096. The 64-bit cast
    // keeps a length near the 32-bit limit from wrapping to a small number.
    walk.directoryBytes += (uint64_t(directory.length) + kSector - 1) / kSector * kSector;
    // Tested before the first read, so an absurd length costs no work. The result is true because
    // false is kept for sectors that cannot be read.
    if (walk.directoryBytes > walk.imageBytes) {
        walk.damage = "its folders take more room than the whole image";
        return true;
    }
    for (uint64_t k = 0; k * kSector < directory.length; ++k) {
        if (!file.readAt((directory.sector + k) * kSector, sector.data(), sector.size())) return false;
        std::size_t pos = 0;
        // Records do not cross sectors, so each sector starts again at position 0. A break below
        // ends this sector only; the outer loop goes on with the next one.
        while (pos < kSector) {
            const std::size_t length = sector[pos];
            // Padding, a record past the sector, or one too short for its own fields or name ends the sector.
            if (length == 0 || pos + length > kSector || length < 33) break;
            const uint8_t* record = sector.data() + pos;
            const std::size_t nameLength = record[32];
            if (33 + nameLength > length) break;
            pos += length;
            // The one-byte names 0 and 1 stand for the directory itself and its parent. Followed,
            // they would be reported as a folder leading back.
            if (nameLength == 1 && (record[33] == 0 || record[33] == 1)) continue;
            const std::string name = recordName(record + 33, nameLength);
            const uint32_t extent = le32(record + 2);
            const uint32_t size = le32(record + 10);
            const bool isDirectory = (record[25] & 0x02) != 0;
            std::string path = directory.prefix + name + (isDirectory ? "/" : "");
            // A directory at depth 64 is still accepted, one at 65 is not.
            if (path.size() > kMaxPathBytes || (isDirectory && directory.depth + 1 > kMaxDepth)) {
                walk.damage = "its folders nest deeper than any disc's";
                return true;
            }
            if (isDirectory) {
                // insert reports false when the sector was already in the set, so one lookup both
                // tests and records it.
                if (!walk.seenExtents.insert(extent).second) {
                    walk.damage = "a folder on it leads back to a folder already listed";
                    return true;
                }
                pending.push_back({std::move(path), extent, size, directory.depth + 1});
            } else {
                files.push_back({std::move(path), extent, size});
            }
        }
    }
    return true;
}

// "BOOT2 = cdrom0:\SKVO_000.01;1" is cut at the equals sign, the colon, the leading slashes and
// the semicolon, which leaves "SKVO_000.01". The first line whose key starts with "boot2", in
// either case, decides. `found` tells a line with an empty name from no such line at all.
std::string bootNameFrom(const std::string& content, bool& found) {
    found = false;
    std::istringstream in(content);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = lower(trim(line));
        if (key.size() < 5 || key.compare(0, 5, "boot2") != 0) continue;
        found = true;
        const auto equals = line.find('=');
        std::string name = trim(equals == std::string::npos ? line : line.substr(equals + 1));
        if (const auto colon = name.find(':'); colon != std::string::npos) name = name.substr(colon + 1);
        name.erase(0, name.find_first_not_of("\\/") == std::string::npos ? name.size() : name.find_first_not_of("\\/"));
        if (const auto semicolon = name.find(';'); semicolon != std::string::npos) name.resize(semicolon);
        return trim(name);
    }
    return {};
}

// Paths are compared whole, so only a system.cnf in the root folder matches. Files above 4096
// bytes are passed over, which bounds the memory taken here. A failed read gives the empty name,
// which checkImage words as a missing boot file.
std::string bootName(const ReadOnlyFile& file, const std::vector<IsoFile>& files) {
    for (const IsoFile& entry : files) {
        if (lower(entry.path) != "system.cnf" || entry.size > 4096) continue;
        std::string content(entry.size, '\0');
        if (!file.readAt(uint64_t(entry.sector) * kSector, content.data(), content.size())) return {};
        bool found = false;
        std::string name = bootNameFrom(content, found);
        if (found) return name;
    }
    return {};
}

// An empty text passes, so md5Of tests the length as well. The cast is needed because isxdigit is
// undefined for negative values.
bool isHex(const std::string& text) {
    for (const char c : text) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    }
    return true;
}

// A disc name is only bytes: it may not climb out of, or reach around, the boot folder.
bool isSafeDiscPath(const std::string& path) {
    // A std::string can hold a zero byte, but a system call would end the name there and open
    // another file than the one checked.
    if (path.find('\\') != std::string::npos || path.find('\0') != std::string::npos) return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = path.find('/', start);
        const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty part covers a leading, doubled or trailing slash. The leading one matters most:
        // appending an absolute path to the boot folder would drop the folder.
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string::npos) return true;
        start = end + 1;
    }
}

// Printable in one manifest line whatever the bytes.
std::string escape(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // "A B%" becomes "A%20B%25". The percent sign is escaped too, so two different names
        // cannot give the same text. The unsigned byte keeps values from 0x80 up from comparing as
        // negative and being escaped.
        if (byte <= 0x20 || byte == '%' || byte == 0x7F) {
            char code[4];
            std::snprintf(code, sizeof code, "%%%02X", byte);
            out += code;
        } else {
            out += c;
        }
    }
    return out;
}

// Device, inode, size, modification time and path together: an image that was replaced, changed or
// moved gives another line. fstat describes the file that is open, whatever the path names by now.
// Empty when that fails, which turns the manifest off for this run.
std::string imageIdentity(const std::filesystem::path& image, int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {};
    std::ostringstream out;
    out << "image " << st.st_dev << ' ' << st.st_ino << ' ' << st.st_size << ' ' << st.st_mtim.tv_sec << '.'
        << st.st_mtim.tv_nsec << ' ' << escape(image.string());
    return out.str();
}

// For example "300 4096 DATA/A.BIN". The line is compared whole and never parsed back, so a change
// of place, size or name makes it a new entry.
std::string entryLine(const IsoFile& entry) {
    return std::to_string(entry.sector) + " " + std::to_string(entry.size) + " " + escape(entry.path);
}

// The entry lines of the manifest when it was written for this image identity.
std::map<std::string, bool> readManifest(const std::filesystem::path& manifest, const std::string& identity) {
    // Used as a set: only the presence of a key counts. An empty result means that no file in the
    // folder can be taken as already copied.
    std::map<std::string, bool> entries;
    std::ifstream in(manifest, std::ios::binary);
    std::string line;
    if (identity.empty() || !std::getline(in, line) || line != identity) return entries;
    while (std::getline(in, line)) entries[line] = true;
    return entries;
}

// Creates the folders of `relative` below `root` one at a time, refusing to pass through a link.
bool makeFoldersWithoutLinks(const std::filesystem::path& root, const std::filesystem::path& relative) {
    // The root itself is not examined, only the parts below it. A file in the top folder has an
    // empty relative path, so the loop does not run and the result is true.
    std::filesystem::path current = root;
    for (const auto& part : relative) {
        current /= part;
        struct stat st {};
        // lstat looks at the link itself, so a link to a folder is not a folder here and is
        // refused.
        if (::lstat(current.c_str(), &st) == 0) {
            if (!S_ISDIR(st.st_mode)) return false;
            continue;
        }
        if (errno != ENOENT || (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST)) return false;
    }
    return true;
}

// Only type and size are compared, not the contents. With lstat a link is not taken for a copy,
// even when its target has the right size.
bool isRegularFileOfSize(const std::filesystem::path& path, uint64_t size) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) == size;
}

enum class CopyResult { Copied, ReadFailed, WriteFailed };

CopyResult copyThroughTemporary(const ReadOnlyFile& image, const IsoFile& entry, const std::filesystem::path& dest) {
    // "GAME.DAT" is written as ".GAME.DAT.kivo-part" in the same folder, so the rename stays on
    // one file system and the final name appears with the complete contents.
    const std::filesystem::path temporary = dest.parent_path() / ("." + dest.filename().string() + ".kivo-part");
    ::unlink(temporary.c_str());
    // O_EXCL demands a new file and refuses an existing name, links included; this is why a
    // leftover of an interrupted run is unlinked first.
    const int out = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) return CopyResult::WriteFailed;
    std::vector<char> buffer(1 << 20);
    uint64_t done = 0;
    CopyResult result = CopyResult::Copied;
    while (done < entry.size && result == CopyResult::Copied) {
        // An entry of 2500000 bytes is copied in chunks of 1048576, 1048576 and 402848. An empty
        // entry skips the loop and still gets its empty file.
        const std::size_t chunk = static_cast<std::size_t>(std::min<uint64_t>(buffer.size(), entry.size - done));
        if (!image.readAt(uint64_t(entry.sector) * kSector + done, buffer.data(), chunk)) {
            result = CopyResult::ReadFailed;
        } else if (!writeText(out, std::string_view(buffer.data(), chunk))) {
            result = CopyResult::WriteFailed;
        }
        done += chunk;
    }
    // Some file systems report a failed write only at close, so the result counts here. An earlier
    // failure is kept.
    if (::close(out) != 0 && result == CopyResult::Copied) result = CopyResult::WriteFailed;
    // rename replaces a link at the destination instead of writing through it.
    if (result == CopyResult::Copied && ::rename(temporary.c_str(), dest.c_str()) != 0) result = CopyResult::WriteFailed;
    if (result != CopyResult::Copied) ::unlink(temporary.c_str());
    return result;
}

}  // namespace

// Returns the empty string when the image fits, otherwise a sentence for the user. `files` is
// cleared once the image is open, so after a later failure it may hold a partial list.
std::string checkImage(const std::filesystem::path& image, const std::string& serial, std::vector<IsoFile>& files) {
    ReadOnlyFile file(image);
    if (!file.isOpen()) return "Cannot open " + image.string() + ".";
    files.clear();
    const std::string notAnImage = image.string() + " is not a PS2 DVD image (.iso, ISO9660).";
    std::array<uint8_t, kSector> descriptor{};
    // Volume descriptors start at sector 16, byte 32768. The type must be 1, the primary
    // descriptor, followed by the standard's mark.
    if (!file.readAt(16 * kSector, descriptor.data(), descriptor.size()) || descriptor[0] != 1 ||
        std::memcmp(descriptor.data() + 1, "CD001", 5) != 0) {
        return notAnImage;
    }
    WalkState walk;
    struct stat st {};
    walk.imageBytes = ::fstat(file.descriptor(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    // The root's directory record sits inside the descriptor at byte 156. Its extent is therefore
    // at 156 + 2 = 158 and its length at 156 + 10 = 166, the same offsets readDirectory uses.
    const uint32_t rootExtent = le32(descriptor.data() + 158);
    walk.seenExtents.insert(rootExtent);
    std::vector<PendingDirectory> pending{{"", rootExtent, le32(descriptor.data() + 166), 0}};
    int budget = kDirectoryBudget;
    while (!pending.empty()) {
        // A copy, not a reference: the element is popped, and readDirectory pushes onto the same
        // vector, which may move its storage.
        const PendingDirectory directory = pending.back();
        pending.pop_back();
        if (!readDirectory(file, directory, pending, files, walk)) return notAnImage;
        if (!walk.damage.empty()) return image.string() + " is a damaged disc image: " + walk.damage + ".";
        if (pending.empty() || --budget == 0) break;
    }
    const std::string boot = bootName(file, files);
    // An empty serial accepts any image that could be read. Otherwise the name from system.cnf
    // must equal it, apart from case.
    if (serial.empty() || lower(serial) == lower(boot)) return {};
    return image.string() + " is not the right game: its boot file is " + (boot.empty() ? "missing" : boot) +
           ", this build needs " + serial + ".";
}

// Returns 32 lowercase hex digits, or the empty string when the file cannot be opened or md5sum
// fails or prints something else. An empty title means no progress dialog, and without zenity the
// hash is taken silently.
std::string md5Of(const std::filesystem::path& file, const std::string& title, const std::string& text) {
    // Declared first so that it is still in force at the last write to the dialog.
    SigpipeIgnored quietPipe;
    Child dialog;
    if (!title.empty() && haveCommand("zenity")) {
        ChildIo io;
        io.in = ChildIo::Kind::Pipe;
        dialog = spawnChild({"zenity", "--progress", "--pulsate", "--auto-close", "--no-cancel", "--width=420",
                             "--title=" + title, "--text=" + text},
                            io);
    }
    // md5sum reads the file on its standard input: its output line then never depends on the name.
    std::string digest;
    ReadOnlyFile input(file);
    if (input.isOpen()) {
        ChildIo io;
        io.in = ChildIo::Kind::Fd;
        io.inFd = input.descriptor();
        io.out = ChildIo::Kind::Pipe;
        Child md5 = spawnChild({"md5sum"}, io);
        if (md5.pid > 0) {
            std::string line;
            char buffer[4096];
            ssize_t n;
            // Reading goes on to the end after enough text is kept, so md5sum cannot block on a
            // full pipe. An interrupted read goes round again without adding anything.
            while ((n = ::read(md5.out, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR)) {
                if (n > 0 && line.size() < 128) line.append(buffer, static_cast<std::size_t>(n));
            }
            ::close(md5.out);
            const bool ok = waitChild(md5.pid) == 0;
            digest = lower(line.substr(0, 32));
            if (!ok || digest.size() != 32 || !isHex(digest)) digest.clear();
        }
    }
    // The pipe is closed before the wait: a dialog that reads until its input ends could otherwise
    // keep the launcher waiting.
    if (dialog.pid > 0) {
        writeText(dialog.in, "100\n");  // EPIPE: the dialog is already gone
        ::close(dialog.in);
        waitChild(dialog.pid);
    }
    return digest;
}

// False when the image cannot be opened, its files add up to too much or a copy fails; a file
// skipped for its name or a link does not change the result. Files in the folder that the image
// does not list are left alone.
bool copyBootFiles(const std::filesystem::path& image, const std::vector<IsoFile>& files,
                   const std::filesystem::path& bootFolder) {
    ReadOnlyFile input(image);
    if (!input.isOpen()) return false;
    std::error_code ec;
    std::filesystem::create_directories(bootFolder, ec);
    const std::filesystem::path manifest = bootFolder / kManifestName;
    const std::string identity = imageIdentity(image, input.descriptor());
    // With the same image the old manifest still holds and stays in place during the run. With
    // another image it is empty and the file is removed, so an interrupted run is followed by a
    // full copy.
    const std::map<std::string, bool> previous = readManifest(manifest, identity);
    // Until the new manifest is written, no copy may be taken for one of the old image.
    if (previous.empty()) ::unlink(manifest.c_str());

    // The copies together never outgrow the image: files of a damaged image that share their data
    // would otherwise fill the disk with copies of the same bytes.
    struct stat st {};
    const uint64_t imageBytes = ::fstat(input.descriptor(), &st) == 0 ? static_cast<uint64_t>(st.st_size) : 0;
    uint64_t copiedBytes = 0;
    std::string written = identity + "\n";
    for (const IsoFile& entry : files) {
        if (entry.size > kMaxBootFile) continue;
        // Files that are already in place count too, so the total does not depend on what earlier
        // runs copied.
        copiedBytes += entry.size;
        if (copiedBytes > imageBytes) {
            showError("the disc image " + image.string() + " is damaged: its files add up to more than the image holds");
            return false;
        }
        if (!isSafeDiscPath(entry.path)) {
            showError("skipped the disc file " + escape(entry.path) + ": its name is not a safe file name");
            continue;
        }
        const std::filesystem::path relative(entry.path);
        const std::filesystem::path dest = bootFolder / relative;
        // A link at the file's own name is replaced by the rename, never written through.
        if (!makeFoldersWithoutLinks(bootFolder, relative.parent_path()) ||
            !staysInsideRoot(bootFolder, dest.parent_path())) {
            showError("skipped the disc file " + escape(entry.path) + ": a link leads out of " + bootFolder.string());
            continue;
        }
        const std::string line = entryLine(entry);
        // Both tests are needed: without the line, a file of the right size may come from another
        // image; without the size, a deleted or shortened copy would go unnoticed.
        if (!previous.count(line) || !isRegularFileOfSize(dest, entry.size)) {
            const CopyResult result = copyThroughTemporary(input, entry, dest);
            // Leaving here skips the manifest, so this run's new copies are not recorded as done.
            if (result != CopyResult::Copied) return false;
            showError("copied " + entry.path + " (" + std::to_string(entry.size) + " bytes) from the disc image");
        }
        written += line + "\n";
    }
    // A later start that copied nothing leaves the manifest alone: no write, no flush to the disk.
    std::ifstream current(manifest, std::ios::binary);
    // A missing manifest reads as empty text, which differs from the new one and so leads to a
    // save.
    const std::string before((std::istreambuf_iterator<char>(current)), std::istreambuf_iterator<char>());
    std::string error;
    // A failed save does not change the result: the files are in place, and the cost is copying
    // again at a later start.
    if (!identity.empty() && before != written) kivo::files::saveFileAtomically(manifest, written, error);
    return true;
}

}  // namespace kivo::launcher
