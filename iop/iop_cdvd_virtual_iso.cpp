// The disc directory presented as an ISO 9660 volume. Only metadata is built ahead (the descriptors
// and every directory extent, in the sector cache); file sectors are read from the host when asked.
#include <algorithm>
#include <cstring>
#include <system_error>

#include "iop/iop_cdvd_impl.h"

namespace kivo::iop::detail {

namespace fs = std::filesystem;

namespace {

// A record's length has to fit its first byte: a 200-byte name plus ";1" gives (202 + 34) & ~1 =
// 236, under 255.
constexpr uint32_t kSector = 2048;
// Directory extents start past the descriptors at sectors 16 and 17; sectors 18 and 19 belong to
// nothing and read as zeros.
constexpr uint32_t kFirstDirectorySector = 20;
constexpr uint32_t kMinimumVolumeSectors = 32;
constexpr size_t kMaxIsoNameBytes = 200;

// ISO 9660 stores such numbers little-endian first, then big-endian: 20 becomes 14 00 00 00 00 00
// 00 14 in hex.
void putBoth32(uint8_t* p, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(value >> (8 * i));
        p[7 - i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void putBoth16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value);
    p[1] = static_cast<uint8_t>(value >> 8);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

// 33 bytes of fixed fields plus the identifier, padded to even.
uint32_t recordLength(size_t identifierLength) { return static_cast<uint32_t>((identifierLength + 34) & ~size_t{1}); }

// Where the next record goes: a record that does not fit the rest of its sector starts the next one.
uint32_t placeRecord(uint32_t offset, uint32_t length) {
    // Records may not straddle sectors: at offset 2030 a 48-byte record would end at 2078, so it
    // moves to 2048. One that ends exactly on the boundary stays where it is.
    if ((offset % kSector) + length > kSector) return (offset / kSector) * kSector + kSector;
    return offset;
}

}  // namespace

std::string isoName(const fs::path& path, bool directory) {
    std::string name = path.filename().string();
    for (char& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x80) {
            c = '_';
        } else if (byte >= 'a' && byte <= 'z') {
            c = static_cast<char>(byte - 'a' + 'A');
        }
    }
    // The cut comes before the version suffix, so a file's name can reach 202 bytes and still ends
    // in ";1".
    if (name.size() > kMaxIsoNameBytes) name.resize(kMaxIsoNameBytes);
    // The single bytes 0x00 and 0x01 are the identifiers of a directory's own and parent records: a
    // folder named so would read as "." or ".." and hide its contents from every ISO reader.
    if (name.size() == 1 && static_cast<unsigned char>(name[0]) <= 0x01) name = "_";
    if (!directory && name.find(';') == std::string::npos) name += ";1";
    return name;
}

std::string normalizedIsoComponent(std::string_view component) {
    std::string out(component);
    const size_t semicolon = out.rfind(';');
    // The check for something after the semicolon matters because all_of is true on an empty
    // range: "A.BIN;1" becomes "A.BIN", while "A.BIN;" and "A.BIN;X" keep their tails.
    if (semicolon != std::string::npos && semicolon + 1 < out.size() &&
        std::all_of(out.begin() + static_cast<std::ptrdiff_t>(semicolon) + 1, out.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        out.erase(semicolon);
    }
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// The caller must leave room for the whole padded record at dest: a 1-byte identifier takes 34
// bytes, a 12-byte one 46.
uint32_t writeDirectoryRecord(uint8_t* dest, uint32_t extent, uint32_t dataLength, bool directory,
                              const uint8_t* identifier, uint32_t identifierLength) {
    const uint32_t length = recordLength(identifierLength);
    std::memset(dest, 0, length);
    dest[0] = static_cast<uint8_t>(length);
    putBoth32(dest + 2, extent);
    putBoth32(dest + 10, dataLength);
    dest[25] = directory ? 2 : 0;
    putBoth16(dest + 28, 1);
    dest[32] = static_cast<uint8_t>(identifierLength);
    if (identifierLength != 0) std::memcpy(dest + 33, identifier, identifierLength);
    return length;
}

// Appends the directory's entries to nodes depth first, each subdirectory followed by its own
// contents. A listing error ends the loop, but the entries gathered so far are still added and the
// result is still true.
bool IopCdvd::Impl::addDirectory(uint64_t parent, const fs::path& directory) {
    struct Listed {
        fs::path path;
        std::string name;
        bool isDirectory;
    };
    std::vector<Listed> listed;
    std::error_code error;
    fs::directory_iterator it(directory, error);
    const fs::directory_iterator end;
    for (; !error && it != end; it.increment(error)) {
        // Links are not followed, so the volume never shows anything from outside the directory.
        const fs::file_status own = it->symlink_status(error);
        if (error) break;
        if (fs::is_symlink(own)) continue;
        if (!fs::is_directory(own) && !fs::is_regular_file(own)) continue;
        const bool isDirectory = fs::is_directory(own);
        listed.push_back({it->path(), isoName(it->path(), isDirectory), isDirectory});
    }
    // Host listing order is unspecified; sorting by ISO name gives ordered records and, since
    // extents follow node order, a repeatable layout.
    std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) { return a.name < b.name; });

    for (const Listed& entry : listed) {
        std::error_code typeError;
        const bool isDirectory = fs::is_directory(entry.path, typeError);
        if (typeError) continue;
        uint64_t size = 0;
        if (!isDirectory) {
            std::error_code sizeError;
            size = fs::file_size(entry.path, sizeError);
            if (sizeError) continue;
        }
        IsoNode node;
        node.path = entry.path;
        node.name = isoName(entry.path, isDirectory);
        node.parent = parent;
        node.isDirectory = isDirectory;
        // The record's size field has 32 bits, so a 5 GiB file is shown as 0xFFFFFFFF bytes long.
        node.size = size > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(size);
        nodes.push_back(std::move(node));
        const uint64_t index = nodes.size() - 1;
        // Parents and children are linked by index, not by pointer or reference, because push_back
        // here and in the recursion can move every node.
        nodes[parent].children.push_back(index);
        if (isDirectory) addDirectory(index, entry.path);
    }
    return true;
}

bool IopCdvd::Impl::buildVirtualIso() {
    if (virtualIsoAttempted) return virtualIsoValid;
    // Set before any check can fail, so a failed build is remembered too and later calls return
    // false without walking the directory again.
    virtualIsoAttempted = true;

    const std::string root = host.hostPath(HostPathKind::CdromRoot);
    if (root.empty()) return false;
    std::error_code error;
    if (!fs::is_directory(root, error) || error) return false;

    nodes.clear();
    sectorCache.clear();
    filesByExtent.clear();
    IsoNode rootNode;
    rootNode.path = root;
    rootNode.isDirectory = true;
    nodes.push_back(std::move(rootNode));
    if (!addDirectory(0, root)) return false;

    // Directory lengths.
    for (IsoNode& node : nodes) {
        if (!node.isDirectory) continue;
        uint64_t length = 0;
        // Must place records exactly as placeRecord does below, or the extent would come out too
        // small for them. After the two 34-byte records, 45 records of 44 bytes fill the sector to
        // 2048; a 46th starts the next one and makes the directory 4096 bytes.
        auto add = [&length](size_t identifierLength) {
            const uint64_t r = recordLength(identifierLength);
            if ((length % kSector) + r > kSector) length = (length / kSector) * kSector + kSector;
            length += r;
        };
        // Room for the directory's own record and its parent's, both with 1-byte identifiers.
        // Lengths depend on names alone, so they can be settled before any extent is known.
        add(1);
        add(1);
        for (uint64_t child : node.children) add(nodes[child].name.size());
        uint64_t size = (length + kSector - 1) / kSector * kSector;
        if (size < kSector) size = kSector;
        // The cap is the largest multiple of 2048 that fits 32 bits, which keeps the sector count
        // exact.
        node.size = size > 0xFFFFF800ull ? 0xFFFFF800u : static_cast<uint32_t>(size);
        node.sectorCount = node.size / kSector;
    }
    // Extents: every directory first, then every file, both in node order.
    uint64_t counter = kFirstDirectorySector;
    for (IsoNode& node : nodes) {
        if (!node.isDirectory) continue;
        node.extent = static_cast<uint32_t>(counter);
        counter += node.sectorCount;
    }
    for (uint64_t i = 0; i < nodes.size(); ++i) {
        IsoNode& node = nodes[i];
        if (node.isDirectory) continue;
        node.extent = static_cast<uint32_t>(counter);
        // Rounded up in 64 bits so that a size near 4 GiB cannot wrap: 2049 bytes take 2 sectors,
        // 0 bytes take none.
        node.sectorCount = static_cast<uint32_t>((static_cast<uint64_t>(node.size) + kSector - 1) / kSector);
        counter += node.sectorCount;
        // An empty file has the same extent as whatever follows it; listing it would let the
        // sector search land on it instead of the real owner.
        if (node.sectorCount != 0) filesByExtent.push_back(i);
    }
    volumeSectors = counter > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(std::max<uint64_t>(counter, kMinimumVolumeSectors));

    const IsoNode& rootEntry = nodes[0];
    // The primary volume descriptor, which readers expect at sector 16. It can be filled only now
    // that the volume size and the root's extent are settled. The path table fields stay zero, so
    // lookups have to walk the directory records.
    Sector pvd{};
    pvd[0] = 1;
    std::memcpy(&pvd[1], "CD001", 5);
    pvd[6] = 1;
    std::memset(&pvd[8], ' ', 32);
    std::memcpy(&pvd[8], "KIVOREKILT", 10);
    std::memset(&pvd[40], ' ', 32);
    std::memcpy(&pvd[40], "KIVO VIRTUAL DISC", 17);
    putBoth32(&pvd[80], volumeSectors);
    putBoth16(&pvd[120], 1);
    putBoth16(&pvd[124], 1);
    putBoth16(&pvd[128], kSector);
    const uint8_t rootIdentifier = 0;
    writeDirectoryRecord(&pvd[156], rootEntry.extent, rootEntry.size, true, &rootIdentifier, 1);
    pvd[881] = 1;
    sectorCache[16] = pvd;
    Sector terminator{};
    // Type 255 ends the descriptor list, telling a reader to stop after sector 17.
    terminator[0] = 255;
    std::memcpy(&terminator[1], "CD001", 5);
    terminator[6] = 1;
    sectorCache[17] = terminator;

    std::vector<uint8_t> extent;
    // Records hold their targets' extents and sizes, so this pass has to follow the layout of all
    // nodes.
    for (const IsoNode& node : nodes) {
        if (!node.isDirectory) continue;
        extent.assign(node.size, 0);
        uint32_t offset = 0;
        auto put = [&](const IsoNode& target, const uint8_t* identifier, size_t identifierLength) {
            const uint32_t at = placeRecord(offset, recordLength(identifierLength));
            // Keeps writes inside the buffer when the directory's size was capped; a record that
            // does not fit is left out.
            if (static_cast<uint64_t>(at) + recordLength(identifierLength) > extent.size()) return;
            offset = at + writeDirectoryRecord(&extent[at], target.extent, target.size, target.isDirectory, identifier,
                                               static_cast<uint32_t>(identifierLength));
        };
        const uint8_t self = 0;
        const uint8_t parentId = 1;
        put(node, &self, 1);
        // The root's parent index is 0, itself, so its parent record points back at the root as
        // ISO 9660 requires.
        put(nodes[node.parent], &parentId, 1);
        for (uint64_t child : node.children) {
            const std::string& name = nodes[child].name;
            put(nodes[child], reinterpret_cast<const uint8_t*>(name.data()), name.size());
        }
        for (uint32_t s = 0; s < node.sectorCount; ++s) {
            Sector& sector = sectorCache[node.extent + s];
            std::memcpy(sector.data(), &extent[static_cast<size_t>(s) * kSector], kSector);
        }
    }
    virtualIsoValid = true;
    return true;
}

// Tries the cached metadata, then the files, then blank space. False means a failed host read or a
// sector past the volume's end.
bool IopCdvd::Impl::serveVirtualSector(uint32_t n, uint8_t* out) {
    if (auto cached = sectorCache.find(n); cached != sectorCache.end()) {
        std::memcpy(out, cached->second.data(), kSector);
        return true;
    }
    // Finds the first file starting after n, so only the one before it can own n. With files at 30
    // (3 sectors) and 33 (1 sector), sector 32 picks the file at 30, and 32 - 30 = 2 is within its
    // 3 sectors.
    auto after = std::upper_bound(filesByExtent.begin(), filesByExtent.end(), n,
                                  [this](uint32_t sector, uint64_t index) { return sector < nodes[index].extent; });
    if (after != filesByExtent.begin()) {
        IsoNode& file = nodes[*(after - 1)];
        if (n - file.extent < file.sectorCount) {
            // Opened at the first read and kept in the node for later ones. Zero means not open,
            // so a failed open is tried again at the next read.
            if (file.hostHandle == 0) file.hostHandle = host.openHostFile(file.path.native());
            if (file.hostHandle == 0) return false;
            // Clears the tail that the last sector of a file leaves unfilled: for 5000 bytes,
            // sector 2 starts at 4096 and only 904 bytes are read.
            std::memset(out, 0, kSector);
            const uint64_t offset = static_cast<uint64_t>(n - file.extent) * kSector;
            const uint64_t want = std::min<uint64_t>(file.size - offset, kSector);
            uint64_t got = 0;
            // A short read counts as a failure, for example when the host file has shrunk since
            // the volume was built.
            return host.readHostFile(file.hostHandle, offset, out, want, got) && got == want;
        }
    }
    // Unowned sectors inside the volume read as zeros and succeed; past the end the buffer is
    // cleared as well, but the result is false.
    std::memset(out, 0, kSector);
    return n < volumeSectors;
}

}  // namespace kivo::iop::detail
