// Reading an ISO 9660 disc image: the volume descriptor test, the walk over one directory's records and
// the search for a dual-layer disc's second volume. The IOP's drive and the EE disc library read the
// same images through these; each keeps its own rule for comparing names, because the console's two
// libraries compare differently. Pure functions over a sector reader: no state, any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

namespace kivo::iso9660 {

constexpr uint32_t kSectorBytes = 2048;
constexpr uint32_t kVolumeDescriptorSector = 16;

// Reads one whole 2048-byte sector, absolute on the image; false for a failed or short read.
using SectorReader = std::function<bool(uint32_t sector, uint8_t* out)>;

// Type byte 1 followed by "CD001".
bool isPrimaryVolumeDescriptor(const uint8_t* sector);

inline uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

// The fields of one directory record that both libraries read.
struct DirectoryRecord {
    uint32_t extent = 0;      // relative to the layer's start
    uint32_t dataLength = 0;
    uint8_t flags = 0;
    bool isDirectory = false;  // flag bit 1
    std::string_view identifier;
};

// The layer's primary volume descriptor: its volume space size and root record.
struct VolumeInfo {
    uint32_t volumeSectors = 0;
    uint32_t rootExtent = 0;
    uint32_t rootLength = 0;
};
std::optional<VolumeInfo> readVolume(const SectorReader& read, uint32_t layerStart);

enum class WalkResult { Stopped, Exhausted, ReadFailed };

// Visits the records of the directory whose extent starts at absolute sector `firstSector`, one sector
// at a time for ceil(dataLength / 2048) sectors, until the visitor answers true. Within a sector a
// record of length 0, or one whose length or identifier would run past the sector's end, ends that
// sector: records never straddle sectors.
WalkResult forEachDirectoryRecord(const SectorReader& read, uint32_t firstSector, uint32_t dataLength,
                                  const std::function<bool(const DirectoryRecord&)>& visit);

// The first sector of the second layer of a dual-layer image, whose layer-0 descriptor gives V sectors:
// for V > 64 the sectors V - 16 .. V + 16 are probed for a second primary volume descriptor, and one
// found at sector S means the layer starts at S - 16. Nothing for a single-layer image.
std::optional<uint32_t> findSecondLayerStart(const SectorReader& read);

}  // namespace kivo::iso9660
