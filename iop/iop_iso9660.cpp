/*
 * Reads volume descriptors and directory records from a disc image through a caller-supplied
 * sector reader. readVolume gives the root directory's extent and length, which a caller feeds to
 * forEachDirectoryRecord after adding the layer's start; findSecondLayerStart supplies that start
 * for a second layer.
 */
#include "iop/iop_iso9660.h"

#include <cstring>

namespace kivo::iso9660 {

bool isPrimaryVolumeDescriptor(const uint8_t* sector) {
    return sector[0] == 1 && std::memcmp(sector + 1, "CD001", 5) == 0;
}

std::optional<VolumeInfo> readVolume(const SectorReader& read, uint32_t layerStart) {
    uint8_t sector[kSectorBytes];
    if (!read(layerStart + kVolumeDescriptorSector, sector) || !isPrimaryVolumeDescriptor(sector)) return std::nullopt;
    // The root directory's record is embedded at byte 156, so its extent and length sit at the
    // same +2 and +10 as in any directory record.
    return VolumeInfo{le32(sector + 80), le32(sector + 156 + 2), le32(sector + 156 + 10)};
}

WalkResult forEachDirectoryRecord(const SectorReader& read, uint32_t firstSector, uint32_t dataLength,
                                  const std::function<bool(const DirectoryRecord&)>& visit) {
    // Rounds up in 64 bits, so a length near 4 GiB does not wrap: 2049 bytes take 2 sectors.
    const uint64_t sectors = (static_cast<uint64_t>(dataLength) + kSectorBytes - 1) / kSectorBytes;
    uint8_t sector[kSectorBytes];
    for (uint64_t s = 0; s < sectors; ++s) {
        if (!read(static_cast<uint32_t>(firstSector + s), sector)) return WalkResult::ReadFailed;
        for (uint32_t p = 0; p + 33 <= kSectorBytes;) {
            const uint32_t length = sector[p];
            if (length == 0) break;
            const uint32_t identifierLength = sector[p + 32];
            if (p + 33 + identifierLength > kSectorBytes || p + length > kSectorBytes) break;
            DirectoryRecord record;
            record.extent = le32(sector + p + 2);
            record.dataLength = le32(sector + p + 10);
            record.flags = sector[p + 25];
            record.isDirectory = (record.flags & 0x02) != 0;
            // The view points into the local sector buffer, so a visitor that wants to keep the
            // name must copy it.
            record.identifier = std::string_view(reinterpret_cast<const char*>(sector + p + 33), identifierLength);
            if (visit(record)) return WalkResult::Stopped;
            p += length;
        }
    }
    return WalkResult::Exhausted;
}

std::optional<uint32_t> findSecondLayerStart(const SectorReader& read) {
    const std::optional<VolumeInfo> first = readVolume(read, 0);
    if (!first || first->volumeSectors <= 64) return std::nullopt;
    uint8_t sector[kSectorBytes];
    const uint64_t v = first->volumeSectors;
    for (uint64_t i = v; i <= v + 32; ++i) {
        if (i - 16 > 0xFFFFFFFFull) break;
        // An unreadable sector is skipped, not taken as the end of the search.
        if (!read(static_cast<uint32_t>(i - 16), sector)) continue;
        // With V = 1000, a descriptor at sector 1000 is found when i is 1016, and the layer starts
        // at 984.
        if (isPrimaryVolumeDescriptor(sector)) return static_cast<uint32_t>(i - 32);
    }
    return std::nullopt;
}

}  // namespace kivo::iso9660
