// The private state of IopCdvd, shared by its two source files: the drive (iop_cdvd.cpp) and the
// virtual ISO 9660 volume of a disc directory (iop_cdvd_virtual_iso.cpp).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "iop/iop_cdvd.h"

namespace kivo::iop::detail {

struct IopCdvd::Impl {
    struct IsoNode {
        std::filesystem::path path;
        std::string name;
        uint64_t parent = 0;
        bool isDirectory = false;
        uint32_t extent = 0;
        uint32_t size = 0;
        uint32_t sectorCount = 0;
        uint64_t hostHandle = 0;
        std::vector<uint64_t> children;
    };

    struct ImageEntry {
        uint32_t lsn = 0;
        uint32_t size = 0;
        bool isDirectory = false;
        std::string name;
        bool found = false;
    };

    using Sector = std::array<uint8_t, 2048>;

    Impl(IopHost& h, IopMemory& m, IopKernel& k) : host(h), memory(m), kernel(k) {}

    IopHost& host;
    IopMemory& memory;
    IopKernel& kernel;
    uint32_t callbackFunction = 0;
    uint32_t callbackGp = 0;
    CdCompletion pendingCompletion;
    uint32_t errorCode = 0;
    uint32_t scMode = 0;
    int32_t eventFlag = 0;
    uint64_t imageHandle = 0;
    bool layer1Probed = false;
    uint32_t layer1Start = 0;
    bool layer1Found = false;

    std::vector<IsoNode> nodes;
    std::unordered_map<uint32_t, Sector> sectorCache;
    uint32_t volumeSectors = 0;
    bool virtualIsoAttempted = false;
    bool virtualIsoValid = false;
    // The files with data, ascending by extent (their extents never overlap), so the owner of a sector
    // is a binary search however many files the disc holds.
    std::vector<uint64_t> filesByExtent;
    // Reused between reads, so a read costs no allocation.
    std::vector<uint8_t> readBuffer;

    void closeHandles();
    void resetState();

    bool dispatchImportImpl(uint16_t ordinal, IopCpuState& cpu, uint32_t a0, uint32_t a1, uint32_t a2);
    bool readSectors(uint32_t first, uint32_t count, uint32_t destination);
    bool searchFile(uint32_t recordAddress, uint32_t nameAddress);
    ImageEntry findImageEntryOnLayer(const std::string& name, uint32_t layerStart);
    bool ensureImageOpen();
    bool readImageSector(uint32_t sector, uint8_t* out);
    void probeSecondLayer();
    bool writeFileRecord(uint32_t address, uint32_t extent, uint32_t size, const std::string& name, bool directory);
    void queueCompletion(uint32_t reason);
    void raiseEventFlag();

    // The virtual volume.
    bool buildVirtualIso();
    bool addDirectory(uint64_t parent, const std::filesystem::path& directory);
    bool serveVirtualSector(uint32_t sector, uint8_t* out);
};

// The ISO name of a host entry: bytes >= 0x80 become '_', the rest upper case, cut to 200 bytes, and a
// file without ';' gets ";1".
std::string isoName(const std::filesystem::path& path, bool directory);
// The comparison form of one path component: an all-digit ";N" after the last ';' removed, upper case.
std::string normalizedIsoComponent(std::string_view component);
// One directory record at dest (zeroed first); returns its length.
uint32_t writeDirectoryRecord(uint8_t* dest, uint32_t extent, uint32_t dataLength, bool directory,
                              const uint8_t* identifier, uint32_t identifierLength);

}  // namespace kivo::iop::detail
