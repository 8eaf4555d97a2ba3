// Loading the boot executable: its segments into guest memory, and everything that depends on which
// game it is (entry point, heap and callback-stack placement, code regions, ROM profile, overrides).
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_crc32.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "iop/iop_subsystem.h"
#include "iop/iop_types.h"
#include "iop/ps2_iop_host_adapter.h"
#include "overrides/ps2_game_overrides.h"
#include "runtime/ps2_elf_segments.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_rom_device.h"

namespace {

// The fixed sizes of an ELF32 file header and of one program header. Both also size the stack
// buffers that loadELF reads into, so neither can grow without moving the bounds checks that use
// it.
constexpr std::size_t kElfHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPfExecute = 1;
constexpr std::size_t kCrcChunkSize = 16384;


struct ProgramHeader {
    uint32_t type;
    uint32_t offset;
    uint32_t vaddr;
    uint32_t filesz;
    uint32_t memsz;
    uint32_t flags;
};

// Reads little-endian words at their ELF32 positions, so p must have 32 readable bytes. The words
// at 12 (physical address) and 28 (alignment) are skipped because the loader places segments by
// virtual address alone.
ProgramHeader parseProgramHeader(const uint8_t* p) {
    return {elfU32(p + 0), elfU32(p + 4), elfU32(p + 8), elfU32(p + 16), elfU32(p + 20), elfU32(p + 24)};
}

// Returns false so that a check can report and leave in one statement, as in "return fail(...)".
// The text goes to the error stream only, not into the runtime log.
bool fail(const std::string& message) {
    std::cerr << message << std::endl;
    return false;
}

// Accepts both slash styles whatever the host, so "C:\games\A.ELF" gives "A.ELF". A path without a
// separator comes back whole, and one ending in a separator gives an empty name.
std::string fileNameOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("/\\");
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

// Each entry is the CRC of one byte value pushed through eight shifts of the reflected CRC-32
// polynomial. For n = 0x80, seven plain shifts leave 1 and the eighth gives 0xEDB88320. Being
// constexpr, the table is built at compile time and needs no initialization order.
constexpr std::array<uint32_t, 256> makeCrcTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1u) ? (0xEDB88320u ^ (c >> 1)) : (c >> 1);
        table[n] = c;
    }
    return table;
}
constexpr std::array<uint32_t, 256> kCrcTable = makeCrcTable();

}  // namespace

// The inversion on entry undoes the one on exit, so a result can be passed back in to continue
// over the next block. Start with 0; a size of 0 returns crc unchanged.
uint32_t ps2Crc32Update(uint32_t crc, const uint8_t* data, std::size_t size) {
    uint32_t c = ~crc;
    for (std::size_t k = 0; k < size; ++k) c = kCrcTable[(c ^ data[k]) & 0xFFu] ^ (c >> 8);
    return ~c;
}

// Hashes the file in blocks, chaining each result into the next. The caller's crc is written only
// on success, and an empty file gives 0.
bool computeFileCrc32(const std::string& path, uint32_t& crc) {
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return false;
    std::array<char, kCrcChunkSize> chunk;
    uint32_t running = 0;
    while (file) {
        file.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        // The last block is usually short: its read sets failbit, yet gcount still tells how many
        // bytes arrived. A 20000-byte file gives 16384 and then 3616, and those must be hashed
        // before the loop condition ends the loop.
        const std::streamsize got = file.gcount();
        if (got > 0) {
            running =
                ps2Crc32Update(running, reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<std::size_t>(got));
        }
    }
    // End of file sets failbit as well; only badbit means the bytes could not be read.
    if (file.bad()) return false;
    crc = running;
    return true;
}

// Checks the headers, copies the segments straight into guest memory, then places the heap and
// callback stacks from the range they covered, and last sets up what depends on the game's
// identity. Nothing is rolled back: when a later segment fails, the earlier ones stay in guest
// memory.
bool PS2Runtime::loadELF(const std::string& path) {
    // The guest's host paths follow the executable even when it then fails to load.
    configureIoPathsFromElf(path);

    // Opening a FIFO or a device would block or read without end: only a regular file is an executable.
    std::error_code statusError;
    const std::filesystem::file_status status = std::filesystem::status(path, statusError);
    if (!statusError && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return fail("Failed to open ELF file: " + path + " (not a regular file)");
    }
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return fail("Failed to open ELF file: " + path);

    file.seekg(0, std::ios::end);
    const std::streamoff endPosition = file.tellg();
    // A failed tellg returns -1, which this comparison also refuses, so the conversion to unsigned
    // below never sees a negative size.
    if (endPosition < static_cast<std::streamoff>(kElfHeaderSize)) return fail("ELF file is too small: " + path);
    const uint64_t fileSize = static_cast<uint64_t>(endPosition);

    uint8_t header[kElfHeaderSize];
    file.seekg(0, std::ios::beg);
    if (!file.read(reinterpret_cast<char*>(header), kElfHeaderSize)) {
        return fail("Failed to read ELF header from: " + path);
    }

    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F') {
        return fail("Invalid ELF magic number");
    }
    if (header[4] != 1 || header[5] != 1) return fail("Unsupported ELF format (expected 32-bit little-endian).");
    if (elfU16(header + 16) != 2 || elfU16(header + 18) != 8) return fail("Not a MIPS executable ELF file");

    const uint32_t entry = elfU32(header + 24);
    const uint32_t phoff = elfU32(header + 28);
    const uint16_t phentsize = elfU16(header + 42);
    const uint16_t phnum = elfU16(header + 44);
    if (phnum != 0) {
        // Larger entries are accepted: the table is walked in steps of phentsize, but only the
        // first 32 bytes of each entry are read.
        if (phentsize < kProgramHeaderSize) {
            return fail("Unsupported ELF program-header entry size: " + std::to_string(phentsize));
        }
        // Computed in 64 bits so that a large phoff cannot wrap. Two 32-byte entries at offset 52
        // need a file of at least 116 bytes.
        if (uint64_t{phnum} * phentsize + phoff > fileSize) return fail("ELF program-header table is out of range.");
    }

    // Set before any segment is looked at, so a failure further down returns false with both
    // already holding this file's entry.
    mainCtx.pc = entry;
    startPc = entry;

    if (phnum == 0) return fail("ELF contains no loadable PT_LOAD segments.");

    // Starting values for the min and max below. With scratchpad segments only, they stay as they
    // are, and the image then counts as linked high and ending at 0x100000.
    uint32_t lowestMainStart = kPs2MainMemorySize;
    uint32_t highestMainEnd = 0x100000u;
    bool loadedAny = false;

    for (uint32_t i = 0; i < phnum; ++i) {
        const std::string index = std::to_string(i);
        const uint64_t headerOffset = uint64_t{phentsize} * i + phoff;
        if (headerOffset + kProgramHeaderSize > fileSize) {
            return fail("ELF program header " + index + " is out of range.");
        }

        uint8_t raw[kProgramHeaderSize];
        file.seekg(static_cast<std::streamoff>(headerOffset), std::ios::beg);
        if (!file.read(reinterpret_cast<char*>(raw), kProgramHeaderSize)) {
            return fail("Failed to read ELF program header " + index);
        }
        const ProgramHeader ph = parseProgramHeader(raw);
        // An empty segment is skipped before its sizes are checked and does not count as loaded.
        if (ph.type != kPtLoad || ph.memsz == 0) continue;

        // Every end below is formed in 64 bits: a size near 4 GiB must not wrap back under a limit
        // and turn into a copy or a fill far past the end of guest memory.
        if (ph.filesz > ph.memsz) return fail("ELF segment " + index + " has filesz > memsz.");
        if (uint64_t{ph.offset} + ph.filesz > fileSize) return fail("ELF segment " + index + " exceeds file bounds.");

        Ps2ElfSegmentTarget target;
        switch (placeElfSegment(memory(), ph.vaddr, ph.memsz, target)) {
            case Ps2ElfPlacement::Placed: break;
            case Ps2ElfPlacement::Unmapped: {
                std::ostringstream message;
                message << "Failed to translate ELF segment " << i << " virtual address 0x" << std::hex << ph.vaddr
                        << ": " << target.detail;
                return fail(message.str());
            }
            case Ps2ElfPlacement::OutOfRange: {
                std::ostringstream message;
                message << "ELF segment " << i << " exceeds " << (target.scratchpad ? "scratchpad" : "RDRAM")
                        << " bounds (vaddr=0x" << std::hex << ph.vaddr << " memsz=0x" << ph.memsz << ").";
                return fail(message.str());
            }
            case Ps2ElfPlacement::NoBacking: return fail("ELF segment " + index + " has no destination memory backing.");
        }
        const bool scratchpad = target.scratchpad;
        const uint32_t translated = target.offset;
        uint8_t* destination = target.destination;

        if (ph.filesz != 0) {
            file.seekg(static_cast<std::streamoff>(ph.offset), std::ios::beg);
            if (!file.read(reinterpret_cast<char*>(destination), ph.filesz)) {
                return fail("Failed to read ELF segment " + index + " payload.");
            }
        }
        // Clears the part the file does not supply: filesz 0x1000 with memsz 0x1800 zeroes the
        // last 0x800 bytes. Guest memory may hold older data, and the program expects zeros there.
        std::memset(destination + ph.filesz, 0, ph.memsz - ph.filesz);

        std::ostringstream loading;
        loading << std::hex << "Loading segment: 0x" << ph.vaddr << " - 0x" << (uint64_t{ph.vaddr} + ph.memsz)
                << " (filesz: 0x" << ph.filesz << ", memsz: 0x" << ph.memsz << ")\n";
        std::cout << loading.str();
        ps2_log::append_runtime_log_text(loading.str());

        // Scratchpad lies outside main memory, so its segments must not move the limits that place
        // the heap and the callback stacks.
        if (!scratchpad) {
            highestMainEnd = std::max(highestMainEnd, translated + ph.memsz);
            lowestMainStart = std::min(lowestMainStart, translated);
        }

        // Code regions are what the guest executes, so they are recorded by virtual address and end
        // where the file's bytes end: the zero-filled tail is data.
        if ((ph.flags & kPfExecute) != 0 && uint64_t{ph.vaddr} + ph.filesz <= 0xFFFFFFFFu) {
            memory().registerCodeRegion(ph.vaddr, ph.vaddr + ph.filesz);
        }
        loadedAny = true;
    }

    if (!loadedAny) return fail("ELF contains no loadable PT_LOAD segments.");

    // The heap starts one page above the image. An executable linked at 0x100000 or higher leaves
    // the low megabyte free for callback stacks and may use the heap up to the top of memory; one
    // linked lower keeps the top megabyte for those stacks instead.
    const uint32_t heapStart = alignGuestHeapValue(std::min(highestMainEnd, 0x1FFF000u) + 0x1000u, 16);
    {
        std::lock_guard<std::mutex> lock(heapMutex);
        heapCeiling = lowestMainStart < 0x100000u ? 0x1F00000u : kPs2MainMemorySize;
        // The ceiling is replaced on each load, but an initialized heap keeps its base, end and
        // limit, since the guest may already hold blocks in it. A fresh heap starts empty, with
        // base equal to end and neither above the limit.
        if (!heapInitialized) {
            heapLimit = clampGuestHeapLimit(0);
            preferredBase = heapBase = heapEnd = std::min(heapStart, heapLimit);
        }
    }
    {
        std::lock_guard<std::mutex> lock(callbackStackMutex);
        // Images linked high get the 512 KiB from 0x80000 to 0x100000. Otherwise the stacks take
        // the top megabyte, less whatever the image pushes into it: a heapStart of 0x1F80000
        // leaves 512 KiB, and one at the top of memory leaves an empty range.
        if (lowestMainStart >= 0x100000u) {
            callbackStackFloor = 0x80000u;
            callbackStackTop = 0x100000u;
        } else {
            callbackStackTop = kPs2MainMemorySize;
            callbackStackFloor = std::min(std::max(heapStart, 0x1F00000u), kPs2MainMemorySize);
        }
    }

    uint32_t crc = 0;
    // A failed checksum does not stop the load. crc then stays 0 in the identity, and crcValid
    // tells the overrides that it is not a real value.
    const bool crcValid = computeFileCrc32(path, crc);
    if (!crcValid) std::cerr << "[kivoIOP] failed to compute ELF CRC32 for '" << path << "'" << std::endl;

    const kivo::iop::GameIdentity identity{fileNameOf(path), entry, crc};
    std::string romError;
    if (!romDevice().configure(identity, &romError)) return fail("[ROM0] failed to configure profile: " + romError);

    if (PS2IopHostAdapter* adapter = iopHostAdapter(); adapter != nullptr && iopSubsystem() != nullptr) {
        // The guard is held to the end of this block, so the reset runs entirely under the IOP
        // lock.
        auto lock = adapter->lockIop();
        iopSubsystem()->reset();
    }

    // Runs after the segments, heap, ROM profile and IOP reset are in place, so none of those
    // steps can undo what an override changes.
    ps2_game_overrides::applyMatching(*this, path, entry, crc, crcValid);

    std::ostringstream done;
    done << "ELF file loaded successfully. Entry point: 0x" << std::hex << entry;
    std::cout << done.str() << std::flush;
    ps2_log::append_runtime_log_text(done.str());
    return true;
}
