/*
 * Answers the IOP's disc library calls from a disc image or, when none is configured, from a
 * virtual ISO built over host files. dispatchImport passes the registers to an ordinal switch,
 * which uses readSectors and searchFile and puts the result in v0. Work finishes within the call:
 * data is in IOP RAM on return, and a successful read or seek then sets the event flag and leaves
 * one completion for takeCompletionCallback. Searches and reads must use the same source, because
 * a search returns the sector numbers that reads are later given. errorCode carries the last
 * outcome between calls.
 */
#include "iop/iop_cdvd.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

#include "iop/iop_cdvd_impl.h"
#include "iop/iop_iso9660.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "runtime/ps2_env.h"
#include "runtime/ps2_path.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kSector = 2048;
constexpr uint32_t kReadError = 0x30;
// At 2048 bytes a sector this allows 2 MiB per read, and it keeps count * kSector within 32 bits.
constexpr uint32_t kMaxReadSectors = 1024;
constexpr uint32_t kEventBits = 0x29;
constexpr uint32_t kMaxNameBytes = 1024;

bool traceOn() {
    // Evaluated once, so changing the variable while running has no effect.
    static const bool on = [] {
        const auto value = kivo::env::get("KIVO_TRACE_IOP_CD");
        return value && !value->empty() && (*value)[0] != '0';
    }();
    return on;
}

// Packs two decimal digits into one byte: 59 becomes 0x59, and a tm_year of 124 is cut to 24 and
// becomes 0x24. Negative values wrap into 0..99.
uint8_t bcd(int value) {
    value %= 100;
    if (value < 0) value += 100;
    return static_cast<uint8_t>(((value / 10) << 4) | (value % 10));
}

}  // namespace

// ---- state ----

void IopCdvd::Impl::closeHandles() {
    if (imageHandle != 0) host.closeHostFile(imageHandle);
    imageHandle = 0;
    for (IsoNode& node : nodes) {
        if (node.hostHandle != 0) host.closeHostFile(node.hostHandle);
        node.hostHandle = 0;
    }
}

void IopCdvd::Impl::resetState() {
    // Has to come before nodes.clear(), which would lose the host handles the nodes hold.
    closeHandles();
    callbackFunction = 0;
    callbackGp = 0;
    pendingCompletion = {};
    errorCode = 0;
    scMode = 0;
    eventFlag = 0;
    nodes.clear();
    sectorCache.clear();
    filesByExtent.clear();
    volumeSectors = 0;
    virtualIsoAttempted = false;
    virtualIsoValid = false;
    // Forgetting the probe lets the next search look for a second layer again, as the image may be
    // another one by then.
    layer1Probed = false;
    layer1Found = false;
    layer1Start = 0;
}

// There is one slot: a new completion replaces one not yet taken. Function and gp are copied now,
// so a later sceCdCallback does not change a completion already queued.
void IopCdvd::Impl::queueCompletion(uint32_t reason) {
    if (callbackFunction == 0) return;
    pendingCompletion = CdCompletion{callbackFunction, callbackGp, reason, true};
}

void IopCdvd::Impl::raiseEventFlag() {
    // The flag id is 0 until the program asks for the flag through sceCdSC code -11.
    if (eventFlag != 0) kernel.setInternalEventFlag(eventFlag, kEventBits);
}

// ---- the image ----

bool IopCdvd::Impl::ensureImageOpen() {
    // Opened on first use and kept open. After a failure the handle stays 0, so the next call
    // tries again.
    if (imageHandle != 0) return true;
    const std::string image = host.hostPath(HostPathKind::DiscImage);
    if (image.empty()) return false;
    imageHandle = host.openHostFile(image);
    return imageHandle != 0;
}

bool IopCdvd::Impl::readImageSector(uint32_t sector, uint8_t* out) {
    if (!ensureImageOpen()) return false;
    uint64_t got = 0;
    // The offset is computed in 64 bits, since sector 0x200000 already lies at 4 GiB. A partial
    // sector at the end of the image counts as a failure.
    return host.readHostFile(imageHandle, static_cast<uint64_t>(sector) * kSector, out, kSector, got) && got == kSector;
}

void IopCdvd::Impl::probeSecondLayer() {
    if (layer1Probed) return;
    // Set before the search, so an image without a second layer is scanned once and not at each
    // failed lookup.
    layer1Probed = true;
    const std::optional<uint32_t> start =
        kivo::iso9660::findSecondLayerStart([this](uint32_t sector, uint8_t* out) { return readImageSector(sector, out); });
    if (start) {
        layer1Start = *start;
        layer1Found = true;
    }
}

// Walks the path one directory at a time from the root of the volume at layerStart. Extents on
// disc are relative to their layer, so layerStart is added to each: extent 300 on a layer starting
// at 2000000 gives sector 2000300. A path with no components yields the root directory itself.
IopCdvd::Impl::ImageEntry IopCdvd::Impl::findImageEntryOnLayer(const std::string& name, uint32_t layerStart) {
    const ParsedPs2Path parsed = parsePs2Path(name);
    if (parsed.kind != Ps2PathKind::Cdrom) return {};
    const kivo::iso9660::SectorReader read = [this](uint32_t sector, uint8_t* out) { return readImageSector(sector, out); };
    const std::optional<kivo::iso9660::VolumeInfo> volume = kivo::iso9660::readVolume(read, layerStart);
    if (!volume) return {};
    ImageEntry current{layerStart + volume->rootExtent, volume->rootLength, true, {}, false};

    std::string path = parsed.path;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    size_t at = 0;
    while (at <= path.size()) {
        size_t slash = path.find('/', at);
        if (slash == std::string::npos) slash = path.size();
        const std::string component = path.substr(at, slash - at);
        at = slash + 1;
        if (component.empty() || component == ".") continue;
        // A file in the middle of a path ends the search. Lengths above 0xFFFFF800 are refused, as
        // rounding them up to whole sectors would pass 32 bits.
        if (!current.isDirectory || current.size < 1 || current.size > 0xFFFFF800u) return {};
        const std::string wanted = normalizedIsoComponent(component);
        bool matched = false;
        const auto result = kivo::iso9660::forEachDirectoryRecord(
            read, current.lsn, current.size, [&](const kivo::iso9660::DirectoryRecord& record) {
                std::string form = normalizedIsoComponent(record.identifier);
                // A name without an extension may be recorded with a trailing dot; dropping it
                // lets "README." match "README".
                if (!form.empty() && form.back() == '.') form.pop_back();
                if (form != wanted) return false;
                current = ImageEntry{layerStart + record.extent, record.dataLength, record.isDirectory, form, false};
                matched = true;
                return true;
            });
        // A failed directory read counts as not found, even after a match.
        if (result == kivo::iso9660::WalkResult::ReadFailed || !matched) return {};
    }
    current.found = true;
    return current;
}

// ---- reads and searches ----

bool IopCdvd::Impl::readSectors(uint32_t first, uint32_t count, uint32_t destination) {
    // An empty read succeeds and clears the error without looking at the destination.
    if (count == 0) {
        errorCode = 0;
        return true;
    }
    // The count is tested first, so the product in the range check cannot overflow. The whole
    // destination is checked before the disc is touched.
    if (count > kMaxReadSectors || !memory.ownsRamRange(destination, count * kSector)) {
        errorCode = kReadError;
        return false;
    }
    // Every byte of the buffer is written before it is copied: a whole image read, or each sector
    // served (zero-filled where no file data lies).
    std::vector<uint8_t>& buffer = readBuffer;
    buffer.resize(static_cast<size_t>(count) * kSector);
    // RAM is written once, after all sectors are in the buffer, so a read that fails halfway
    // leaves the destination as it was.
    auto deliver = [&] {
        const bool copied = memory.writeRam(destination, buffer.data(), static_cast<uint32_t>(buffer.size()));
        errorCode = copied ? 0 : kReadError;
        return copied;
    };

    // With an image configured the image alone serves reads: the directory would be another layout,
    // whose sectors mean other files than the ones a search on the image returned.
    if (!host.hostPath(HostPathKind::DiscImage).empty()) {
        uint64_t got = 0;
        if (ensureImageOpen() &&
            host.readHostFile(imageHandle, static_cast<uint64_t>(first) * kSector, buffer.data(), buffer.size(), got) &&
            got == buffer.size()) {
            return deliver();
        }
        errorCode = kReadError;
        return false;
    }
    if (!buildVirtualIso()) {
        errorCode = kReadError;
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Stops the sector number from wrapping to 0: starting at 0xFFFFFFFF with a count of 2
        // fails at the second sector.
        if (first + static_cast<uint64_t>(i) > 0xFFFFFFFFull ||
            !serveVirtualSector(first + i, buffer.data() + static_cast<size_t>(i) * kSector)) {
            errorCode = kReadError;
            return false;
        }
    }
    return deliver();
}

// Fills a 32-byte record: extent and size as little-endian words at 0 and 4, the name at 8, the
// directory mark at 24, zeros elsewhere. Extent 0x12345 is stored as 45 23 01 00. Names are cut at
// 16 bytes.
bool IopCdvd::Impl::writeFileRecord(uint32_t address, uint32_t extent, uint32_t size, const std::string& name,
                                    bool directory) {
    uint8_t record[32] = {};
    for (int i = 0; i < 4; ++i) {
        record[i] = static_cast<uint8_t>(extent >> (8 * i));
        record[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    }
    std::memcpy(record + 8, name.data(), std::min<size_t>(name.size(), 16));
    record[24] = directory ? 2 : 0;
    return memory.writeRam(address, record, sizeof(record));
}

// Looks up a name and writes its record to recordAddress; nothing is written when either address
// is 0 or the name is not found.
bool IopCdvd::Impl::searchFile(uint32_t recordAddress, uint32_t nameAddress) {
    if (recordAddress == 0 || nameAddress == 0) return false;
    const std::string name = memory.readString(nameAddress, kMaxNameBytes);

    if (!host.hostPath(HostPathKind::DiscImage).empty()) {
        // The first layer is tried before the second, so a name present on both resolves to the
        // first. A miss on the image does not fall through to the virtual ISO.
        ImageEntry entry = findImageEntryOnLayer(name, 0);
        if (!entry.found) {
            probeSecondLayer();
            if (layer1Found) entry = findImageEntryOnLayer(name, layer1Start);
        }
        if (!entry.found) {
            std::fprintf(stderr, "[iop-cd] sceCdSearchFile \"%s\" not found in CD image\n", name.c_str());
            return false;
        }
        return writeFileRecord(recordAddress, entry.lsn, entry.size, entry.name, entry.isDirectory);
    }

    if (buildVirtualIso()) {
        const ParsedPs2Path parsed = parsePs2Path(name);
        if (parsed.kind == Ps2PathKind::Cdrom) {
            // Node 0 is the root, and children are indexes into nodes. The first child whose
            // normalized name matches is taken; a miss clears found, which ends the loop.
            uint64_t current = 0;
            bool found = true;
            size_t at = 0;
            const std::string& path = parsed.path;
            while (found && at <= path.size()) {
                size_t slash = path.find('/', at);
                if (slash == std::string::npos) slash = path.size();
                const std::string component = path.substr(at, slash - at);
                at = slash + 1;
                if (component.empty() || component == ".") continue;
                // Parent steps are refused, so such a path ends up as not found.
                if (component == "..") {
                    found = false;
                    break;
                }
                const std::string wanted = normalizedIsoComponent(component);
                found = false;
                for (uint64_t child : nodes[current].children) {
                    if (normalizedIsoComponent(nodes[child].name) == wanted) {
                        current = child;
                        found = true;
                        break;
                    }
                }
            }
            if (found) {
                const IsoNode& node = nodes[current];
                return writeFileRecord(recordAddress, node.extent, node.size, normalizedIsoComponent(node.name),
                                       node.isDirectory);
            }
        }
    }
    std::fprintf(stderr, "[iop-cd] sceCdSearchFile \"%s\" not found (virtual ISO %s, %zu nodes)\n", name.c_str(),
                 virtualIsoValid ? "valid" : "invalid", nodes.size());
    return false;
}

// ---- the import table ----

bool IopCdvd::Impl::dispatchImportImpl(uint16_t ordinal, IopCpuState& cpu, uint32_t a0, uint32_t a1, uint32_t) {
    uint32_t& v0 = cpu.gpr[kV0];
    switch (ordinal) {
    case 4:  // sceCdInit
        // With an argument of 5 the registered callback and a waiting completion survive; other
        // values drop both. The error is cleared either way.
        if (a0 != 5) {
            callbackFunction = 0;
            callbackGp = 0;
            pendingCompletion = {};
        }
        errorCode = 0;
        v0 = 1;
        return true;
    case 5:  // sceCdStandby
        v0 = 1;
        return true;
    case 6: {  // sceCdRead
        const bool ok = readSectors(a0, a1, cpu.gpr[kA2]);
        // A failed read sets no event bits and queues no completion; the caller learns of it from
        // v0 and sceCdGetError.
        if (ok) {
            raiseEventFlag();
            queueCompletion(1);
        }
        v0 = ok ? 1 : 0;
        return true;
    }
    case 7:  // sceCdSeek
        errorCode = 0;
        raiseEventFlag();
        queueCompletion(4);
        v0 = 1;
        return true;
    case 8:  // sceCdGetError
        v0 = errorCode;
        return true;
    case 10:  // sceCdSearchFile
        v0 = searchFile(a0, a1) ? 1 : 0;
        return true;
    case 11:  // sceCdSync
        // No read is ever in progress between calls, so there is nothing to wait for.
        v0 = 0;
        return true;
    case 12:  // sceCdGetDiskType
        v0 = 0x14;
        return true;
    case 13:  // sceCdDiskReady
        v0 = 2;
        return true;
    case 24: {  // sceCdReadClock
        const std::time_t now = std::time(nullptr);
        std::tm local{};
        localtime_r(&now, &local);
        const uint8_t record[8] = {0, bcd(local.tm_sec), bcd(local.tm_min), bcd(local.tm_hour),
                                   0, bcd(local.tm_mday), bcd(local.tm_mon + 1), bcd(local.tm_year)};
        for (uint32_t i = 0; i < 8; ++i) memory.write8(a0 + i, record[i]);
        v0 = 1;
        return true;
    }
    case 28:  // sceCdStatus
        v0 = 0x0A;
        return true;
    case 37:  // sceCdCallback
        // Returns the previous callback, so v0 is set before the field is overwritten. The
        // caller's gp is kept with the function, because the callback's code relies on it to reach
        // its global data.
        v0 = callbackFunction;
        callbackFunction = a0;
        callbackGp = cpu.gpr[kGp];
        return true;
    case 50: {  // sceCdSC
        // Sub-commands are signed: 0xFFFFFFFF in a0 is code -1.
        const int32_t code = static_cast<int32_t>(a0);
        auto readWord = [this](uint32_t address) {
            uint32_t value = 0;
            for (uint32_t i = 0; i < 4; ++i) value |= static_cast<uint32_t>(memory.read8(address + i)) << (8 * i);
            return value;
        };
        auto writeError = [&] {
            // A null address skips the store; otherwise the low byte of the error is written as a
            // little-endian word.
            if (a1 == 0) return;
            const uint32_t value = errorCode & 0xFF;
            for (uint32_t i = 0; i < 4; ++i) memory.write8(a1 + i, static_cast<uint8_t>(value >> (8 * i)));
        };
        switch (code) {
        case -1:
            writeError();
            v0 = scMode;
            break;
        case 0:
        case 1:
        case 2:
            // The error goes out first, then the new mode is stored; code -1 reads that mode back.
            writeError();
            scMode = static_cast<uint32_t>(code);
            v0 = scMode;
            break;
        case -2:
            // Sets the error from the single byte at a1, or clears it when a1 is null.
            errorCode = a1 == 0 ? 0 : memory.read8(a1);
            v0 = errorCode;
            break;
        case -9: v0 = 550; break;
        case -11:
            // The event flag is created on the first request; later requests return the same id.
            if (eventFlag == 0) eventFlag = kernel.createInternalEventFlag(2, 0, kEventBits);
            v0 = static_cast<uint32_t>(eventFlag);
            break;
        case -15: v0 = 15000; break;
        case -17: v0 = 5000; break;
        case -23: v0 = a1 == 0 ? 0 : readWord(a1); break;
        // Unknown sub-commands answer 0 and still count as handled.
        default: v0 = 0; break;
        }
        return true;
    }
    case 75:  // sceCdMmode
        v0 = 1;
        return true;
    default:
        return false;
    }
}

// ---- facade ----

IopCdvd::IopCdvd(IopHost& host, IopMemory& memory, IopKernel& kernel)
    : impl(std::make_unique<Impl>(host, memory, kernel)) {}

IopCdvd::~IopCdvd() { impl->closeHandles(); }

void IopCdvd::reset() { impl->resetState(); }

bool IopCdvd::dispatchImport(uint16_t ordinal, IopCpuState& cpu) {
    // Taken before the call, so the trace shows the arguments as they came in, next to the v0 that
    // resulted.
    const uint32_t a0 = cpu.gpr[kA0], a1 = cpu.gpr[kA1], a2 = cpu.gpr[kA2], a3 = cpu.gpr[kA3], ra = cpu.gpr[kRa];
    const bool handled = impl->dispatchImportImpl(ordinal, cpu, a0, a1, a2);
    if (traceOn()) {
        std::fprintf(stderr, "[iop-cd] ord=%u a0=0x%x a1=0x%x a2=0x%x a3=0x%x ra=0x%x -> v0=0x%x%s\n",
                     static_cast<unsigned>(ordinal), a0, a1, a2, a3, ra, cpu.gpr[kV0], handled ? "" : " (unhandled)");
    }
    return handled;
}

// Clears just the pending mark, so a second call returns the old function with pending false;
// callers must test that mark before running it.
CdCompletion IopCdvd::takeCompletionCallback() {
    CdCompletion taken = impl->pendingCompletion;
    impl->pendingCompletion.pending = false;
    return taken;
}

bool IopCdvd::readSectors(uint32_t firstSector, uint32_t count, uint32_t iopDestination) {
    return impl->readSectors(firstSector, count, iopDestination);
}

bool IopCdvd::searchFile(uint32_t recordAddress, uint32_t nameAddress) {
    return impl->searchFile(recordAddress, nameAddress);
}

uint32_t IopCdvd::errorCode() const { return impl->errorCode; }

// May be the call that builds the virtual ISO; 0 means it could not be built.
uint32_t IopCdvd::virtualVolumeSectors() { return impl->buildVirtualIso() ? impl->volumeSectors : 0; }

}  // namespace kivo::iop::detail
