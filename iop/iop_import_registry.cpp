/*
 * Recognises import stubs by reading guest RAM and resolves library calls against the export
 * tables that guest modules registered. The decode path turns a stub address into library name,
 * ordinal and version; the lookup path then searches the libraries map for a matching table and
 * returns the guest function stored there. Tables are keyed by physical address, so a table
 * registered through one address is found again through another that maps to the same place.
 * Registration takes a snapshot of a table, while cached stub decodes are checked against RAM at
 * each use and need no call to invalidate them.
 */
#include "iop/iop_import_registry.h"

#include <cctype>
#include <cstring>

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kRamSize = IopMemory::kRamSize;

// Stubs and tables live in RAM; reading them must never touch a hardware register.
bool ramWord(const IopMemory& memory, uint32_t physical, uint32_t& out) {
    // Written as a subtraction because physical + 4 could wrap for an address near 4 GiB and pass
    // the test.
    if (physical > kRamSize - 4) return false;
    std::memcpy(&out, memory.ramData() + physical, 4);
    return true;
}

bool sameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        // The casts matter: tolower is undefined for a negative char, and name bytes from guest
        // RAM can be 0x80 or above.
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string IopImportRegistry::trimLibraryName(const uint8_t (&bytes)[8]) {
    size_t n = 0;
    while (n < 8 && bytes[n] != 0) ++n;
    return std::string(reinterpret_cast<const char*>(bytes), n);
}

std::string IopImportRegistry::readName(uint32_t physical) const {
    uint8_t bytes[8] = {};
    // A name field that would run past the end of RAM leaves the buffer zeroed, so the name comes
    // back empty.
    if (physical <= kRamSize - 8) std::memcpy(bytes, memory.ramData() + physical, 8);
    return trimLibraryName(bytes);
}

std::optional<IopImportCall> IopImportRegistry::decode(uint32_t stubAddress) const {
    const uint32_t p = IopMemory::physicalAddress(stubAddress);
    const auto hit = decoded.find(p);
    if (hit != decoded.end()) {
        const Decoded& d = hit->second;
        if (std::memcmp(memory.ramData() + d.from, d.bytes.data(), d.bytes.size()) == 0) return d.call;
        decoded.erase(hit);
    }
    uint32_t tableStart = 0;
    std::optional<IopImportCall> call = decodeUncached(p, tableStart);
    if (call) {
        // Dropping the whole cache at the limit costs only fresh walks, since every entry can be
        // rebuilt from RAM.
        if (decoded.size() >= kMaxDecoded) decoded.clear();
        // Everything the walk read lies between the header (20 bytes below the slots) and the stub's
        // second word.
        const uint32_t from = tableStart - 20;
        const uint8_t* ram = memory.ramData();
        // The copy stays inside RAM: decodeUncached has already read the header word at from and
        // the stub word at p + 4.
        decoded[p] = Decoded{*call, from, std::vector<uint8_t>(ram + from, ram + p + 8)};
    }
    return call;
}

std::optional<IopImportCall> IopImportRegistry::decodeUncached(uint32_t p, uint32_t& tableStart) const {
    uint32_t first = 0;
    uint32_t second = 0;
    if (!ramWord(memory, p, first) || !ramWord(memory, p + 4, second)) return std::nullopt;
    // A stub is jr $ra followed by an addiu to $zero whose immediate is the ordinal: a second word
    // of 0x24000007 means function 7.
    if (first != kStubReturn || (second >> 16) != 0x2400u) return std::nullopt;
    const uint16_t ordinal = static_cast<uint16_t>(second & 0xFFFF);

    // Candidates are first-slot addresses, with the header 20 bytes below. The limit keeps the
    // header within 64 KiB of the stub (0xFFEC + 20 = 0x10000), and for low stubs it keeps
    // candidate - 20 from going below zero.
    const uint32_t lowest = p < 0x10000u ? 20u : p - 0xFFECu;
    for (int64_t c = p & ~3u; c >= lowest; c -= 4) {
        const uint32_t candidate = static_cast<uint32_t>(c);
        uint32_t magic = 0;
        if (!ramWord(memory, candidate - 20, magic) || magic != kImportMagic) continue;
        if ((p - candidate) % 8 != 0 || candidate + 7 > kRamSize - 1) continue;
        uint32_t slot = candidate;
        // An all-zero slot ends a table. If one lies between this header and the stub, the header
        // belongs to some other table and the search goes on further back.
        for (; slot < p; slot += 8) {
            uint32_t w0 = 0;
            uint32_t w1 = 0;
            ramWord(memory, slot, w0);
            ramWord(memory, slot + 4, w1);
            if (w0 == 0 && w1 == 0) break;
        }
        if (slot != p) continue;
        tableStart = candidate;
        // Relative to the header, the version is at +8 and the name at +12, the same places
        // registerExportTable reads them from.
        return IopImportCall{readName(candidate - 8), ordinal, memory.read16(candidate - 12)};
    }
    return std::nullopt;
}

bool IopImportRegistry::registerExportTable(uint32_t address) {
    const uint32_t p = IopMemory::physicalAddress(address);
    uint32_t magic = 0;
    if (p > kRamSize - 20 || !ramWord(memory, p, magic) || magic != kExportMagic) return false;
    ExportLibrary library;
    library.tableAddress = p;
    library.name = readName(p + 12);
    library.version = memory.read16(p + 8);
    // Function pointers follow the 20-byte header and end at the first zero word or at the end of
    // RAM.
    for (uint32_t at = p + 20; at + 3 <= kRamSize - 1; at += 4) {
        uint32_t function = 0;
        ramWord(memory, at, function);
        if (function == 0) break;
        // A table with more than kMaxExports entries is refused before the map is touched, so an
        // earlier registration at this address survives.
        if (library.exports.size() == kMaxExports) return false;
        library.exports.push_back(function);
    }
    libraries[p] = std::move(library);
    return true;
}

bool IopImportRegistry::releaseExportTable(uint32_t address) {
    return libraries.erase(IopMemory::physicalAddress(address)) != 0;
}

void IopImportRegistry::eraseRange(uint32_t start, uint32_t size) {
    // The end is 64 bits wide so that start + size cannot wrap. Only a table's first address
    // decides whether it is erased, and start is compared with physical keys as it stands.
    const uint64_t end = static_cast<uint64_t>(start) + size;
    for (auto it = libraries.lower_bound(start); it != libraries.end() && it->first < end;) it = libraries.erase(it);
}

const IopImportRegistry::ExportLibrary* IopImportRegistry::findLibrary(std::string_view name,
                                                                       std::optional<uint16_t> version) const {
    const ExportLibrary* best = nullptr;
    for (const auto& [address, library] : libraries) {
        if (!sameName(library.name, name)) continue;
        // Only the high byte has to agree: a request for 0x0102 accepts 0x0104 but not 0x0204.
        if (version && (library.version >> 8) != (*version >> 8)) continue;
        // The highest version wins; between equal versions the table at the lowest address stays,
        // because the map is walked in address order.
        if (best == nullptr || library.version > best->version) best = &library;
    }
    return best;
}

uint32_t IopImportRegistry::findTable(std::string_view name, std::optional<uint16_t> version) const {
    const ExportLibrary* library = findLibrary(name, version);
    return library == nullptr ? 0 : library->tableAddress;
}

uint32_t IopImportRegistry::resolve(std::string_view name, uint16_t ordinal, std::optional<uint16_t> version) const {
    const ExportLibrary* library = findLibrary(name, version);
    // Ordinals count from the first word after the header, and 0 stands for no such library or
    // function.
    if (library == nullptr || ordinal >= library->exports.size()) return 0;
    return library->exports[ordinal];
}

int32_t IopImportRegistry::setRebootTimeLibraryHandlingMode(uint32_t table, uint32_t mode) {
    if (table == 0) return -214;
    const uint32_t p = IopMemory::physicalAddress(table);
    if (static_cast<uint64_t>(p) + 12 > kRamSize) return -213;
    uint32_t magic = 0;
    // A table that was never registered is accepted too, as long as RAM holds the export magic
    // there.
    if (libraries.count(p) == 0 && !(ramWord(memory, p, magic) && magic == kExportMagic)) return -213;
    const uint16_t flags = memory.read16(p + 10);
    // Only bits 1 and 2 are replaced: flags 0x0001 with mode 6 become 0x0007.
    memory.write16(p + 10, static_cast<uint16_t>((mode & 6u) | (flags & 0xFFF9u)));
    return 0;
}

}  // namespace kivo::iop::detail
