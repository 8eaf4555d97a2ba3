// IopImportRegistry: recognises the import stubs IOP modules call through, and keeps the export
// tables guest modules registered with the loader library so an import can be resolved to the guest
// function that provides it.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kivo::iop::detail {

class IopMemory;

// One call through an import stub: the import table's library, the stub's function number and the
// table's version word.
struct IopImportCall {
    std::string library;
    uint16_t ordinal = 0;
    uint16_t version = 0;
};

class IopImportRegistry {
public:
    static constexpr uint32_t kExportMagic = 0x41C00000u;
    static constexpr uint32_t kImportMagic = 0x41E00000u;
    static constexpr uint32_t kStubReturn = 0x03E00008u;  // jr $ra
    static constexpr size_t kMaxExports = 1024;

    struct ExportLibrary {
        uint32_t tableAddress = 0;
        uint16_t version = 0;
        std::string name;
        std::vector<uint32_t> exports;
    };

    explicit IopImportRegistry(IopMemory& memory) : memory(memory) {}

    void reset() {
        libraries.clear();
        decoded.clear();
    }
    std::optional<IopImportCall> decode(uint32_t stubAddress) const;
    bool registerExportTable(uint32_t address);
    bool releaseExportTable(uint32_t address);
    void eraseRange(uint32_t start, uint32_t size);
    const ExportLibrary* findLibrary(std::string_view name, std::optional<uint16_t> version) const;
    uint32_t findTable(std::string_view name, std::optional<uint16_t> version) const;
    uint32_t resolve(std::string_view name, uint16_t ordinal, std::optional<uint16_t> version) const;
    int32_t setRebootTimeLibraryHandlingMode(uint32_t table, uint32_t mode);
    const std::map<uint32_t, ExportLibrary>& all() const { return libraries; }

    // The 8 name bytes up to the first NUL (all 8 when there is none).
    static std::string trimLibraryName(const uint8_t (&bytes)[8]);

private:
    std::string readName(uint32_t physical) const;
    std::optional<IopImportCall> decodeUncached(uint32_t physical, uint32_t& tableStart) const;

    // Decoding walks back to the table header, slot by slot. A decoded stub keeps the bytes the walk
    // read (header to stub); while they are unchanged the walk would give the same answer, so a
    // call costs one compare instead of the walk, and a rewritten table or stub decodes afresh.
    struct Decoded {
        IopImportCall call;
        uint32_t from = 0;
        std::vector<uint8_t> bytes;
    };
    static constexpr size_t kMaxDecoded = 4096;

    IopMemory& memory;
    std::map<uint32_t, ExportLibrary> libraries;
    mutable std::unordered_map<uint32_t, Decoded> decoded;
};

}  // namespace kivo::iop::detail
