/*
 * Finds files by disc path and serves disc sectors, drawing on loose files in a host folder and on
 * an ISO image. A lookup resolves a path once and records it with a sector range; a later sector
 * read searches those ranges, reads the host file that owns the sector, and otherwise turns to the
 * image. Loose files take precedence over the image, and they keep the image's sector numbers when
 * their size matches. Lookups, reads and the error code share one set of tables, while the layer
 * start and the open descriptors sit in caches with their own locks.
 */
#include "stubs/ps2_cd_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <unordered_map>

#include "iop/iop_iso9660.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vfs.h"

namespace ps2_stubs::cd {

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kSector = 2048;

// Disjoint LBN segments, each owned by the first entry made over it, so that a sector's owner is one
// map search however many files were resolved, and overlapping ranges keep the earlier entry.
class LbnIntervalIndex {
public:
    // Adds the half-open range [start, end) only where nothing is stored yet. With [10, 20)
    // present, inserting [5, 25) adds [5, 10) and [20, 25) for the new owner and leaves the middle
    // alone.
    void insert(uint64_t start, uint64_t end, size_t owner) {
        uint64_t cursor = start;
        auto after = segments.upper_bound(cursor);
        // A segment that begins at or before start may reach into the new range, and the loop
        // below looks only at segments from the cursor on. With [10, 20) present, inserting [15,
        // 25) moves the cursor to 20.
        if (after != segments.begin()) {
            const auto before = std::prev(after);
            if (before->second.first > cursor) cursor = before->second.first;
        }
        while (cursor < end) {
            const auto next = segments.lower_bound(cursor);
            const uint64_t gapEnd = next == segments.end() ? end : std::min(end, next->first);
            // The gap is empty when the next segment begins right at the cursor. Skipping it keeps
            // every stored segment non-empty, which is also what makes the cursor advance on each
            // turn.
            if (gapEnd > cursor) segments.emplace(cursor, std::make_pair(gapEnd, owner));
            if (next == segments.end() || next->first >= end) break;
            cursor = next->second.first;
        }
    }
    std::optional<size_t> find(uint64_t lbn) const {
        // The last segment starting at or before lbn is the only candidate, since segments do not
        // overlap. Its end is exclusive, so with [10, 20) sector 19 is found and 20 is not.
        auto it = segments.upper_bound(lbn);
        if (it == segments.begin()) return std::nullopt;
        --it;
        if (lbn < it->second.first) return it->second.second;
        return std::nullopt;
    }
    void clear() { segments.clear(); }

private:
    std::map<uint64_t, std::pair<uint64_t, size_t>> segments;
};

// State of all lookups. It has no lock of its own, unlike the two caches below, so the functions
// that use it must not run at the same time on different threads.
struct Tables {
    // Entries are only appended: byKey and both interval indexes store positions in this vector,
    // so removing or reordering one would make them point at the wrong file.
    std::vector<std::pair<std::string, CdFileEntry>> files;
    std::unordered_map<std::string, size_t> byKey;
    LbnIntervalIndex allEntries;
    // Holds just the entries backed by a host file, so that a sector read can tell them from files
    // that exist only in the image.
    LbnIntervalIndex looseEntries;
    uint32_t nextPseudoLbn = kFirstPseudoLbn;
    // Lower-case file name without its folder, mapped to the first such file met while walking the
    // root.
    std::unordered_map<std::string, fs::path> leafIndex;
    std::unordered_map<std::string, fs::path> loosePathIndex;
    bool leafIndexBuilt = false;
    fs::path leafIndexRoot;
    bool imageSizeValid = false;
    uint64_t imageSizeBytes = 0;
    fs::path imageSizePath;
    int32_t lastError = 0;
};

Tables& tables() {
    static Tables t;
    return t;
}

// Remembers the result of the second-layer search for one image path, including the result that
// there is none.
struct Layer1Cache {
    std::mutex mutex;
    fs::path cachedPath;
    bool cachedValid = false;
    uint32_t cachedStart = 0;
};

Layer1Cache& layer1Cache() {
    static Layer1Cache cache;
    return cache;
}

// Keeps one open descriptor per path, so repeated sector reads do not reopen the file. Descriptors
// stay open until the reset function or the destructor closes them.
struct StreamCache {
    std::mutex mutex;
    std::map<fs::path, int> streams;
    ~StreamCache() {
        for (auto& [path, fd] : streams) ::close(fd);
    }
};

StreamCache& streamCache() {
    static StreamCache cache;
    return cache;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Splits on slashes and drops empty parts, so "a//b/" gives "a" and "b", and an empty path gives
// nothing.
std::vector<std::string> splitComponents(const std::string& path) {
    std::vector<std::string> out;
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        if (slash > at) out.push_back(path.substr(at, slash - at));
        at = slash + 1;
    }
    return out;
}

// Reads one sector of an image through a descriptor the caller opened for the walk.
struct ImageFile {
    int fd = -1;
    explicit ImageFile(const fs::path& path) : fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~ImageFile() {
        if (fd >= 0) ::close(fd);
    }
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;
    // Delivers a full sector or fails. A short read is continued, but the end of the file counts
    // as failure, so a partial last sector is not returned and the buffer may then be partly
    // written.
    bool readSector(uint32_t sector, uint8_t* out) const {
        if (fd < 0) return false;
        size_t done = 0;
        // Widened before multiplying: from sector 2097152 on, the byte offset is 4 GiB or more and
        // would wrap in 32 bits.
        const off_t base = static_cast<off_t>(sector) * kSector;
        while (done < kSector) {
            const ssize_t got = ::pread(fd, out + done, kSector - done, base + static_cast<off_t>(done));
            if (got <= 0) return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
};

// Compares whole components, so a name such as "a..b" is not refused.
bool hasDotDotComponent(const std::string& normal) {
    for (const std::string& component : splitComponents(normal)) {
        if (component == "..") return true;
    }
    return false;
}

bool isRegularFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && !error;
}

// Walks the root once and fills both fallback indexes. Files that appear later are not seen until
// the root changes or the tables are reset.
void buildLeafIndex(Tables& t, const fs::path& root) {
    t.leafIndex.clear();
    t.loosePathIndex.clear();
    t.leafIndexRoot = root;
    // Set before the walk, so a missing or unreadable root is not scanned again on every failed
    // lookup.
    t.leafIndexBuilt = true;
    std::error_code error;
    if (!fs::exists(root, error)) return;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, error);
    const fs::recursive_directory_iterator end;
    // An error while stepping ends the walk but keeps what was collected up to then.
    for (; !error && it != end; it.increment(error)) {
        std::error_code typeError;
        if (!fs::is_regular_file(it->path(), typeError) || typeError) continue;
        const std::string leaf = toLowerAscii(it->path().filename().string());
        // The first file with a given name stays. Directory order is unspecified, so with equal
        // names in several folders the winner depends on the host.
        t.leafIndex.emplace(leaf, it->path());
        std::error_code relativeError;
        const fs::path relative = fs::relative(it->path(), root, relativeError);
        if (relativeError || relative.empty()) continue;
        try {
            t.loosePathIndex.emplace(cdLoosePathKeyFromRelative(relative), it->path());
        } catch (const std::runtime_error&) {
            // A name with an empty normal form cannot be asked for; it stays out of the index.
        }
    }
}

// Registers a resolved file under its key; a key that is already known keeps its first entry. The
// range is computed in 64 bits so that an entry near the top of the LBN space cannot wrap to a
// small end.
void addEntry(Tables& t, const std::string& key, const CdFileEntry& entry) {
    if (t.byKey.count(key) != 0) return;
    t.files.emplace_back(key, entry);
    const size_t index = t.files.size() - 1;
    t.byKey.emplace(key, index);
    const uint64_t start = entry.lbn;
    const uint64_t end = start + entry.sectors;
    t.allEntries.insert(start, end, index);
    if (!entry.hostPath.empty()) t.looseEntries.insert(start, end, index);
}

// Rounds up to whole sectors: 2048 bytes take 1 and 2049 take 2. An empty file still counts as 1,
// so it has a sector that findCdEntryByLbn can find.
uint32_t sectorsFor(uint64_t size) {
    const uint64_t sectors = (size + kSector - 1) / kSector;
    return sectors == 0 ? 1u : static_cast<uint32_t>(std::min<uint64_t>(sectors, 0xFFFFFFFFull));
}

}  // namespace

// Takes the configured CD root, then the folder of the ELF, then the working directory, and "."
// when even that cannot be read, so the result is not empty.
fs::path getCdRootPath() {
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    if (!paths.cdRoot.empty()) return paths.cdRoot;
    if (!paths.elfDirectory.empty()) return paths.elfDirectory;
    std::error_code error;
    const fs::path cwd = fs::current_path(error);
    if (error || cwd.empty()) return ".";
    return cwd.lexically_normal();
}

fs::path getCdImagePath() { return PS2Runtime::getIoPaths().cdImage; }

std::string toLowerAscii(std::string text) {
    // The cast matters for bytes above 0x7F: where char is signed they would reach tolower as
    // negative values, which is undefined.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Removes a suffix such as ";1" only when everything after the first semicolon is digits; "A;1B"
// and "A;" come back unchanged.
std::string stripIsoVersionSuffix(const std::string& text) {
    const size_t semicolon = text.find(';');
    if (semicolon == std::string::npos || semicolon + 1 >= text.size()) return text;
    for (size_t i = semicolon + 1; i < text.size(); ++i) {
        if (!isDigit(text[i])) return text;
    }
    std::string out = text.substr(0, semicolon);
    const size_t n = out.size();
    // ISO names without an extension can end in a dot, so "FILE.;1" becomes "FILE". The check on
    // the character before it keeps "..;1" as "..", which hasDotDotComponent must still recognise.
    if (n >= 2 && out[n - 1] == '.' && out[n - 2] != '.' && out[n - 2] != '/' && out[n - 2] != '\\') out.pop_back();
    return out;
}

// Turns a guest path into a relative one with forward slashes: "cdrom0:\DATA\A.BIN;1" becomes
// "DATA/A.BIN". Letter case is kept; callers lower it where they compare. Trailing blanks go
// before the version suffix, which would not be recognised with blanks after its digits.
std::string normalizeCdPathNoPrefix(const std::string& path) {
    std::string p = path;
    std::replace(p.begin(), p.end(), '\\', '/');
    const std::string lower = toLowerAscii(p);
    if (lower.size() >= 7 && lower.compare(0, 7, "cdrom0:") == 0) {
        p.erase(0, 7);
    } else if (lower.size() >= 6 && lower.compare(0, 6, "cdrom:") == 0) {
        p.erase(0, 6);
    }
    size_t lead = 0;
    while (lead < p.size() && p[lead] == '/') ++lead;
    p.erase(0, lead);
    lead = 0;
    while (lead < p.size() && std::isspace(static_cast<unsigned char>(p[lead]))) ++lead;
    p.erase(0, lead);
    while (!p.empty() && std::isspace(static_cast<unsigned char>(p.back()))) p.pop_back();
    return stripIsoVersionSuffix(p);
}

// Builds the key for matching names that differ in case or zero padding: "DATA/File007.BIN;1"
// becomes "data/file7.bin". Only the file name loses zeros, the folder part keeps them.
// buildLeafIndex and lookupCdFile must both use this function, or their keys would not meet.
std::string cdLoosePathKeyFromRelative(const fs::path& relative) {
    const std::string n = normalizeCdPathNoPrefix(relative.generic_string());
    if (n.empty()) throw std::runtime_error("cdLoosePathKeyFromRelative: normalized path is empty");
    const fs::path normal(n);
    std::string dir = normal.parent_path().generic_string();
    std::replace(dir.begin(), dir.end(), '\\', '/');
    dir = toLowerAscii(dir);
    std::string leafRaw = normal.filename().generic_string();
    std::replace(leafRaw.begin(), leafRaw.end(), '\\', '/');
    const std::string leafLower = toLowerAscii(stripIsoVersionSuffix(leafRaw));
    std::string leaf;
    for (size_t i = 0; i < leafLower.size();) {
        if (!isDigit(leafLower[i])) {
            leaf += leafLower[i++];
            continue;
        }
        size_t end = i;
        while (end < leafLower.size() && isDigit(leafLower[end])) ++end;
        // Skips leading zeros but leaves the last digit, so "000" becomes "0" rather than
        // vanishing.
        size_t first = i;
        while (first + 1 < end && leafLower[first] == '0') ++first;
        leaf.append(leafLower, first, end - first);
        i = end;
    }
    return dir.empty() ? leaf : dir + "/" + leaf;
}

// Opens the image and looks for a volume descriptor, reporting the first obstacle as text in
// problem. The file's sector count is filled in even when no volume is found; volumeSectors is set
// only on success.
CdImageCheck checkCdImage(const fs::path& image) {
    CdImageCheck check;
    std::error_code error;
    const fs::file_status status = fs::status(image, error);
    if (error) {
        check.problem = error.message();
        return check;
    }
    if (!fs::is_regular_file(status)) {
        check.problem = fs::is_directory(status) ? "it is a folder, not an image file" : "it is not a regular file";
        return check;
    }
    const ImageFile file(image);
    if (file.fd < 0) {
        check.problem = std::error_code(errno, std::generic_category()).message();
        return check;
    }
    const off_t end = ::lseek(file.fd, 0, SEEK_END);
    // A failed seek counts as zero sectors, and a partial sector at the end is not counted. Moving
    // the file offset does not disturb readSector, which passes its own offset.
    check.sectors = end > 0 ? static_cast<uint64_t>(end) / kSector : 0;
    const std::optional<kivo::iso9660::VolumeInfo> volume = kivo::iso9660::readVolume(
        [&file](uint32_t sector, uint8_t* out) { return file.readSector(sector, out); }, 0);
    if (!volume) {
        check.problem = "it is not an ISO 9660 image (no volume descriptor in sector 16)";
        return check;
    }
    check.volumeSectors = volume->volumeSectors;
    return check;
}

bool tryGetCdImageTotalSectors(uint64_t& total) {
    Tables& t = tables();
    const fs::path image = getCdImagePath();
    if (image.empty()) return false;
    // The size is kept per image path, so a file that grows under the same path keeps its old
    // count until a reset. A failed query is not kept and is tried again on the next call.
    if (!t.imageSizeValid || t.imageSizePath != image) {
        std::error_code error;
        const uint64_t size = fs::file_size(image, error);
        t.imageSizePath = image;
        t.imageSizeValid = !error;
        t.imageSizeBytes = error ? 0 : size;
    }
    if (!t.imageSizeValid) return false;
    total = t.imageSizeBytes / kSector;
    return true;
}

bool getCdImageLayer1Start(uint32_t& start) {
    const fs::path image = getCdImagePath();
    if (image.empty()) return false;
    Layer1Cache& cache = layer1Cache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The path is stored before the search, so an image without a second layer is searched only
    // once. The result in start means something only when the function returns true.
    if (image != cache.cachedPath) {
        cache.cachedPath = image;
        cache.cachedValid = false;
        const ImageFile file(image);
        const std::optional<uint32_t> found = kivo::iso9660::findSecondLayerStart(
            [&file](uint32_t sector, uint8_t* out) { return file.readSector(sector, out); });
        if (found) {
            cache.cachedValid = true;
            cache.cachedStart = *found;
        }
    }
    start = cache.cachedStart;
    return cache.cachedValid;
}

// Walks the image's directories one component at a time, ignoring case and version suffixes. Layer
// 0 starts at sector 0; any other value means the second layer. lsn and size are written only on
// success.
bool findCdImageExtentOnLayer(const std::string& path, int layer, uint32_t& lsn, uint32_t& size) {
    const fs::path image = getCdImagePath();
    if (image.empty()) return false;
    uint32_t layerStart = 0;
    if (layer != 0 && !getCdImageLayer1Start(layerStart)) return false;
    const ImageFile file(image);
    const kivo::iso9660::SectorReader read = [&file](uint32_t sector, uint8_t* out) { return file.readSector(sector, out); };
    const std::optional<kivo::iso9660::VolumeInfo> volume = kivo::iso9660::readVolume(read, layerStart);
    if (!volume) return false;
    std::vector<std::string> components = splitComponents(normalizeCdPathNoPrefix(path));
    if (components.empty()) return false;
    for (std::string& component : components) component = toLowerAscii(component);

    uint32_t extent = volume->rootExtent;
    uint32_t length = volume->rootLength;
    for (size_t i = 0; i < components.size(); ++i) {
        if (length == 0) return false;
        const bool last = i + 1 == components.size();
        bool matched = false;
        const auto result = kivo::iso9660::forEachDirectoryRecord(
            read, layerStart + extent, length, [&](const kivo::iso9660::DirectoryRecord& record) {
                // Every component but the last must be a directory and the last must be a file, so
                // a folder with the requested name is passed over.
                if (record.isDirectory == last) return false;
                if (toLowerAscii(stripIsoVersionSuffix(std::string(record.identifier))) != components[i]) return false;
                extent = record.extent;
                length = record.dataLength;
                matched = true;
                return true;
            });
        if (result == kivo::iso9660::WalkResult::ReadFailed || !matched) return false;
    }
    // Extents are relative to the start of their layer, here as in the directory walk above; the
    // caller gets a sector number counted from the start of the image.
    lsn = layerStart + extent;
    size = length;
    return true;
}

// Tries, in order, paths already known, loose files under the root, and the image. A success is
// remembered; a failure is not, so a file that turns up later can still be found by its direct
// path.
bool lookupCdFile(const std::string& rawPath, CdFileEntry& out) {
    Tables& t = tables();
    const std::string normal = normalizeCdPathNoPrefix(rawPath);
    if (normal.empty()) {
        t.lastError = -1;
        return false;
    }
    const std::string key = toLowerAscii(normal);
    if (auto known = t.byKey.find(key); known != t.byKey.end()) {
        out = t.files[known->second].second;
        t.lastError = 0;
        return true;
    }

    const fs::path root = getCdRootPath();
    // No disc path leaves the disc root: ".." is refused outright and every candidate is checked
    // after its links are resolved, as the guest file system does.
    auto inside = [&root](const fs::path& candidate) { return isRegularFile(candidate) && staysInsideRoot(root, candidate); };
    fs::path host;
    if (!hasDotDotComponent(normal)) {
        const fs::path direct = (root / normal).lexically_normal();
        if (inside(direct)) host = direct;
        if (host.empty()) {
            fs::path current = root;
            bool walked = true;
            for (const std::string& component : splitComponents(normal)) {
                std::error_code error;
                // The exact spelling is preferred, and the folder is listed only when it fails, as
                // happens on hosts whose file names are case-sensitive.
                if (fs::exists(current / component, error)) {
                    current /= component;
                    continue;
                }
                const std::string wanted = toLowerAscii(component);
                bool matched = false;
                fs::directory_iterator it(current, error);
                const fs::directory_iterator end;
                for (; !error && it != end; it.increment(error)) {
                    if (toLowerAscii(it->path().filename().string()) == wanted) {
                        current = it->path();
                        matched = true;
                        break;
                    }
                }
                if (!matched) {
                    walked = false;
                    break;
                }
            }
            if (walked && inside(current)) host = current;
        }
        if (host.empty()) {
            // The index walks the whole tree, so it is built only when the direct path and the
            // case-insensitive walk have both failed.
            if (!t.leafIndexBuilt || t.leafIndexRoot != root) buildLeafIndex(t, root);
            const std::vector<std::string> components = splitComponents(normal);
            if (!components.empty()) {
                // This match ignores the folder: a request for "DATA/X.BIN" may be answered by
                // "other/x.bin". The loose key tried next does compare folders, but forgives zero
                // padding.
                auto leaf = t.leafIndex.find(toLowerAscii(components.back()));
                if (leaf != t.leafIndex.end() && inside(leaf->second)) host = leaf->second;
            }
            if (host.empty()) {
                auto loose = t.loosePathIndex.find(cdLoosePathKeyFromRelative(normal));
                if (loose != t.loosePathIndex.end() && inside(loose->second)) host = loose->second;
            }
        }
    }

    if (!host.empty()) {
        std::error_code error;
        const uint64_t size = fs::file_size(host, error);
        if (error) {
            t.lastError = -1;
            return false;
        }
        CdFileEntry entry;
        entry.hostPath = host;
        // The size field is 32 bits and is capped, while the sector count comes from the full
        // size.
        entry.sizeBytes = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
        entry.sectors = sectorsFor(size);
        uint32_t lsn = 0, imageSize = 0;
        const bool inImage =
            findCdImageExtentOnLayer(rawPath, 0, lsn, imageSize) || findCdImageExtentOnLayer(rawPath, 1, lsn, imageSize);
        // With equal sizes the loose file takes the image's sector, so reads by that number reach
        // it. With different sizes it could spill over the files that follow in the image, so it
        // gets a number from the separate pseudo range instead.
        if (inImage && imageSize == entry.sizeBytes) {
            entry.lbn = lsn;
        } else {
            entry.lbn = t.nextPseudoLbn;
            // The extra sector leaves a gap between neighbours: a 3-sector file at N puts the next
            // one at N + 4, and reading just past the end does not land in another file.
            t.nextPseudoLbn += entry.sectors + 1;
        }
        addEntry(t, key, entry);
        out = entry;
        t.lastError = 0;
        return true;
    }

    uint32_t lsn = 0, imageSize = 0;
    if (findCdImageExtentOnLayer(rawPath, 0, lsn, imageSize) || findCdImageExtentOnLayer(rawPath, 1, lsn, imageSize)) {
        // hostPath stays empty for a file found only in the image. That keeps it out of
        // looseEntries, and readCdSectors then takes its sectors from the image.
        CdFileEntry entry;
        entry.sizeBytes = imageSize;
        entry.lbn = lsn;
        entry.sectors = sectorsFor(imageSize);
        addEntry(t, key, entry);
        out = entry;
        t.lastError = 0;
        return true;
    }
    t.lastError = -1;
    return false;
}

// Reads through the cached descriptor, holding the cache lock for the whole read. Reaching the end
// of the file is a success with the rest zeroed, so callers cannot tell a short file from the
// return value.
bool readHostRange(const fs::path& path, uint64_t offset, uint8_t* destination, size_t length) {
    Tables& t = tables();
    if (destination == nullptr) {
        t.lastError = -1;
        return false;
    }
    StreamCache& cache = streamCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    auto found = cache.streams.find(path);
    // The destination ends up as the bytes read and zeros after them (all zeros when the read fails);
    // only what the read does not cover is cleared, so a whole read touches the buffer once.
    if (found == cache.streams.end()) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) {
            std::memset(destination, 0, length);
            t.lastError = -1;
            return false;
        }
        found = cache.streams.emplace(path, fd).first;
    }
    // pread takes a signed offset, so a larger value would turn negative in the cast below.
    if (offset > static_cast<uint64_t>(INT64_MAX)) {
        std::memset(destination, 0, length);
        t.lastError = -1;
        return false;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t got = ::pread(found->second, destination + done, length - done, static_cast<off_t>(offset + done));
        if (got < 0) {
            std::memset(destination, 0, length);
            t.lastError = -1;
            return false;
        }
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    if (done < length) std::memset(destination + done, 0, length - done);
    t.lastError = 0;
    return true;
}

// The returned pointers refer to elements of the files vector and may dangle after the next lookup
// that adds an entry.
CdEntryRef findCdEntryByLbn(uint32_t lbn, bool looseOnly) {
    Tables& t = tables();
    const std::optional<size_t> index = (looseOnly ? t.looseEntries : t.allEntries).find(lbn);
    if (!index) return {};
    return CdEntryRef{&t.files[*index].first, &t.files[*index].second};
}

// The length read is bytes; count serves only the range check and the message. When a request is
// refused before reading, the destination is left untouched.
bool readCdSectors(uint32_t lbn, uint32_t count, uint8_t* destination, size_t bytes) {
    Tables& t = tables();
    if (const CdEntryRef owner = findCdEntryByLbn(lbn, true); owner.entry != nullptr) {
        // The distance from the entry's first sector gives the file offset: sector 1003 of an
        // entry at 1000 starts at byte 6144.
        return readHostRange(owner.entry->hostPath, static_cast<uint64_t>(lbn - owner.entry->lbn) * kSector, destination,
                             bytes);
    }
    const fs::path image = getCdImagePath();
    if (image.empty()) {
        std::fprintf(stderr, "sceCdRead unresolved LBN 0x%x sectors=%u (no mapped file and no configured CD image)\n",
                     lbn, count);
        t.lastError = -1;
        return false;
    }
    uint64_t total = 0;
    // The sum is taken in 64 bits so that a large lbn plus count cannot wrap and pass. If the
    // image size cannot be determined the check is skipped and the read itself decides.
    if (tryGetCdImageTotalSectors(total) && (lbn >= total || static_cast<uint64_t>(lbn) + count > total)) {
        t.lastError = -1;
        return false;
    }
    return readHostRange(image, static_cast<uint64_t>(lbn) * kSector, destination, bytes);
}

int32_t lastCdError() { return tables().lastError; }
void setLastCdError(int32_t value) { tables().lastError = value; }

// Returns copies, so the snapshot stays as it was when later lookups change the tables.
CdFileTableSnapshot cdFileTableSnapshot() {
    const Tables& t = tables();
    CdFileTableSnapshot s;
    s.nextPseudoLbn = t.nextPseudoLbn;
    s.imageSizeBytes = t.imageSizeBytes;
    s.imageSizeValid = t.imageSizeValid;
    s.imageSizePath = t.imageSizePath;
    s.leafIndexRoot = t.leafIndexRoot;
    s.leafIndexBuilt = t.leafIndexBuilt;
    s.leafIndexEntries = t.leafIndex.size();
    s.loosePathIndexEntries = t.loosePathIndex.size();
    s.files = t.files;
    return s;
}

// Clears the tables and both caches together; keeping one would let results from an earlier root
// or image show up after the reset.
void resetCdFileTablesForTesting() {
    tables() = Tables{};
    {
        Layer1Cache& cache = layer1Cache();
        std::lock_guard<std::mutex> lock(cache.mutex);
        cache.cachedPath.clear();
        cache.cachedValid = false;
        cache.cachedStart = 0;
    }
    StreamCache& cache = streamCache();
    std::lock_guard<std::mutex> lock(cache.mutex);
    // The map has to be emptied after closing, or the cache would reuse closed descriptors and its
    // destructor would close them a second time.
    for (auto& [path, fd] : cache.streams) ::close(fd);
    cache.streams.clear();
}

}  // namespace ps2_stubs::cd
