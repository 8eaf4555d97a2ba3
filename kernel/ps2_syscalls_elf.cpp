// Loading a further executable into guest memory on the game's request. The console passes the
// request to its IOP; here the EE side reads the file itself, places its loadable segments with the
// boot loader's rule and fills the caller's exec record. Finding the translated code of what was
// loaded is the overlay registry's business.
#include "kernel/ps2_syscalls_fileio.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "runtime/ps2_elf_segments.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "runtime/ps2_vfs.h"
#include "stubs/ps2_stub_convention.h"

namespace ps2_syscalls {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kGuestStringMax = 252;
// The identification bytes 7F 45 4C 46 as one little-endian word, the form in which the first
// header word has to arrive for the check to match.
constexpr uint32_t kElfMagic = 0x464C457Fu;
constexpr uint32_t kPtLoad = 1;
// Program headers and sections number their kinds separately, so register information has two type
// values: this one is compared with word 0 of a program header, the next one with word 1 of a
// section header.
constexpr uint32_t kPtMipsRegInfo = 0x70000000u;
constexpr uint32_t kShtMipsRegInfo = 0x70000006u;
// Six words: one general register mask, four coprocessor masks and the gp value, which therefore
// sits at byte 20.
constexpr uint32_t kRegInfoSize = 24;
constexpr uint32_t kExecRecordSize = 16;

// Collected on the host, then written to the guest in this field order, at bytes 0, 4, 8 and 12.
// The loader fills epc and gp; sp comes from the calling context.
struct GuestExecData {
    uint32_t epc = 0;
    uint32_t gp = 0;
    uint32_t sp = 0;
    uint32_t reserved = 0;
};

// These cap the messages, not the calls: 16 loads, 16 failures and 8 section notes are printed per
// process, and later ones proceed silently.
uint32_t g_successLogs = 0;
uint32_t g_failureLogs = 0;
uint32_t g_sectionFilterLogs = 0;


// A guest string from main memory, cut at 252 bytes. One that runs past the end of main memory before
// its terminator or the cut is refused rather than wrapped to the first bytes of memory.
std::optional<std::string> readGuestString(const uint8_t* rdram, uint32_t address) {
    std::string text;
    const uint32_t offset = address & kPs2MainMemoryMask;
    for (std::size_t i = 0; i < kGuestStringMax; ++i) {
        // Tested per byte rather than once for all 252, so a short string that ends just below the
        // top of memory is still accepted.
        if (offset + i >= kPs2MainMemorySize) return std::nullopt;
        const char c = static_cast<char>(rdram[offset + i]);
        // A terminator in the first byte gives an empty string, which is distinct from nullopt.
        if (c == '\0') break;
        text.push_back(c);
    }
    return text;
}

bool readAt(std::ifstream& file, uint64_t offset, void* out, std::size_t size) {
    // A read that hit the end of the file leaves the stream failed, and a seek on a failed stream
    // does nothing. Without the clear, one short read would make every later one fail.
    file.clear();
    file.seekg(static_cast<std::streamoff>(offset), std::ios::beg);
    // True only when all the requested bytes arrived; after a failure the buffer may be partly
    // filled.
    return static_cast<bool>(file.read(static_cast<char*>(out), static_cast<std::streamsize>(size)));
}

// The gp of the register information: the first MIPS register-information program header, else the
// first such section. A read that fails only ends the search.
uint32_t findGp(std::ifstream& file, const uint8_t* header) {
    const uint32_t phoff = elfU32(header + 28);
    const uint16_t phentsize = elfU16(header + 42);
    const uint16_t phnum = elfU16(header + 44);
    uint8_t regInfo[kRegInfoSize];
    for (uint32_t i = 0; i < phnum; ++i) {
        uint8_t ph[32];
        // Entry i starts at phoff + i * phentsize: with 52 and 32, entry 2 is at byte 116. The
        // 64-bit arithmetic keeps large header values from wrapping back to the start of the file.
        if (!readAt(file, uint64_t{phoff} + uint64_t{i} * phentsize, ph, sizeof ph)) return 0;
        // An entry too small to hold the gp word is passed over, so a later one can still supply
        // it.
        if (elfU32(ph) != kPtMipsRegInfo || elfU32(ph + 16) < kRegInfoSize) continue;
        return readAt(file, elfU32(ph + 4), regInfo, sizeof regInfo) ? elfU32(regInfo + 20) : 0;
    }
    // Reached only when no program header qualified. A section header keeps its type at byte 4,
    // file offset at 16 and size at 20, where a program header has them at 0, 4 and 16.
    const uint32_t shoff = elfU32(header + 32);
    const uint16_t shentsize = elfU16(header + 46);
    const uint16_t shnum = elfU16(header + 48);
    for (uint32_t i = 0; i < shnum; ++i) {
        uint8_t sh[40];
        if (!readAt(file, uint64_t{shoff} + uint64_t{i} * shentsize, sh, sizeof sh)) return 0;
        if (elfU32(sh + 4) != kShtMipsRegInfo || elfU32(sh + 20) < kRegInfoSize) continue;
        return readAt(file, elfU32(sh + 16), regInfo, sizeof regInfo) ? elfU32(regInfo + 20) : 0;
    }
    return 0;
}

std::string lowerCase(std::string text) {
    // std::tolower is undefined for negative values other than EOF, which bytes from 0x80 up
    // become where char is signed; hence the cast.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Copies the executable's loadable segments into guest memory; false with one reason text. Segments
// placed before a failure stay written, as on the console.
bool loadElfIntoGuestMemory(const std::string& host, uint8_t* rdram, PS2Runtime* runtime, const std::string& section,
                            GuestExecData& exec, std::string& reason) {
    std::ifstream file(host, std::ios::binary);
    if (!file.is_open()) return reason = "failed to open ELF", false;
    uint8_t header[52];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return reason = "failed to read ELF header", false;
    // Machine 8 is MIPS and type 2 is an executable linked to fixed addresses. Other types are
    // refused because segments go where their headers say and no relocation is applied.
    if (elfU32(header) != kElfMagic || elfU16(header + 18) != 8 || elfU16(header + 16) != 2) {
        return reason = "not a MIPS executable ELF", false;
    }

    if (!section.empty() && lowerCase(section) != "all" && g_sectionFilterLogs < 8) {
        ++g_sectionFilterLogs;
        const std::string text =
            "[SifLoadElfPart] section filter \"" + section + "\" requested; loading PT_LOAD segments only.\n";
        std::cout << text << std::flush;
        ps2_log::append_runtime_log_text(text);
    }

    const uint32_t phoff = elfU32(header + 28);
    const uint16_t phentsize = elfU16(header + 42);
    const uint16_t phnum = elfU16(header + 44);
    if (phnum == 0) return reason = "ELF has no loadable segments", false;

    // Tells a table without a usable PT_LOAD entry from a real load; otherwise such a file would
    // report an entry point with nothing behind it.
    bool placedAny = false;
    for (uint32_t i = 0; i < phnum; ++i) {
        uint8_t ph[32];
        if (!readAt(file, uint64_t{phoff} + uint64_t{i} * phentsize, ph, sizeof ph)) {
            return reason = "failed to read ELF program headers", false;
        }
        const uint32_t type = elfU32(ph), offset = elfU32(ph + 4), vaddr = elfU32(ph + 8);
        const uint32_t fileSize = elfU32(ph + 16), memorySize = elfU32(ph + 20);
        if (type != kPtLoad || memorySize == 0) continue;
        // Must precede the copy and the fill: placement is checked for memorySize alone, and
        // memorySize - fileSize is unsigned, so a larger fileSize would overrun the range and wrap
        // the fill length.
        if (memorySize < fileSize) return reason = "ELF segment filesz > memsz", false;

        uint8_t* destination = nullptr;
        if (runtime != nullptr) {
            Ps2ElfSegmentTarget target;
            // Placed is the only listed result that goes on to the copy; each of the others
            // returns with its own reason.
            switch (placeElfSegment(runtime->memory(), vaddr, memorySize, target)) {
                case Ps2ElfPlacement::Placed: destination = target.destination; break;
                // The boot loader's rule would end the game here; a guest request only fails.
                case Ps2ElfPlacement::Unmapped: return reason = "ELF segment address unmapped (" + target.detail + ")", false;
                case Ps2ElfPlacement::OutOfRange:
                    return reason = target.scratchpad ? "ELF scratchpad segment out of range"
                                                      : "ELF RDRAM segment out of range",
                           false;
                case Ps2ElfPlacement::NoBacking: return reason = "ELF segment has no destination memory", false;
            }
        } else {
            const uint32_t at = vaddr & kPs2MainMemoryMask;
            // Summed in 64 bits because 32 would wrap: 0x100000 + 0xFFFFFFFF would become 0xFFFFF
            // and pass the check.
            if (uint64_t{at} + memorySize > kPs2MainMemorySize) return reason = "ELF RDRAM segment out of range", false;
            destination = rdram + at;
        }

        if (fileSize != 0 && !readAt(file, offset, destination, fileSize)) {
            return reason = "failed to read ELF segment payload", false;
        }
        // The part without file bytes is the program's zero-initialised data. With fileSize 0x100
        // and memorySize 0x180, the last 0x80 bytes are cleared, whatever the guest had there
        // before.
        std::memset(destination + fileSize, 0, memorySize - fileSize);
        placedAny = true;
    }
    if (!placedAny) return reason = "ELF has no loadable segments", false;

    // Set only once every segment is in place, so a failed load leaves the record at its zero
    // defaults.
    exec.epc = elfU32(header + 24);
    exec.gp = findGp(file, header);
    return true;
}

int32_t runSifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime, uint32_t pathAddress,
                          const std::string& section, uint32_t recordAddress) {
    // The guest sees the same -1 for every failure; the reason for a failed load goes only to the
    // error stream.
    if (rdram == nullptr || ctx == nullptr || pathAddress == 0) return -1;
    const std::optional<std::string> path = readGuestString(rdram, pathAddress);
    if (!path || path->empty()) return -1;
    const std::string host = translatePs2Path(*path);
    if (host.empty()) return -1;

    GuestExecData exec;
    std::string reason;
    if (!loadElfIntoGuestMemory(host, rdram, runtime, section, exec, reason)) {
        if (g_failureLogs < 16) {
            ++g_failureLogs;
            std::cerr << "[SifLoadElfPart] failed path=\"" << *path << "\" host=\"" << host << "\" reason=" << reason
                      << std::endl;
        }
        return -1;
    }
    // A gp of 0 means none was found, and the caller's register 28 takes its place. The stack
    // pointer is the caller's register 29, since nothing here sets up a new stack.
    if (exec.gp == 0) exec.gp = ctx->gpr[28].u32[0];
    exec.sp = ctx->gpr[29].u32[0];
    exec.reserved = 0;
    // A null record address is allowed: the load still counts and the guest gets only the result.
    // The range is resolved after the load, so a -1 from here comes with the segments already in
    // guest memory.
    if (recordAddress != 0) {
        uint8_t* record = ps2_stubs::resolveGuestRange(rdram, recordAddress, kExecRecordSize);
        if (record == nullptr) return -1;
        const uint32_t words[4] = {exec.epc, exec.gp, exec.sp, exec.reserved};
        for (int w = 0; w < 4; ++w) {
            // Stored low byte first, which gives the guest's byte order on any host and needs no
            // alignment: 0x00100008 becomes 08 00 10 00.
            for (int b = 0; b < 4; ++b) record[w * 4 + b] = static_cast<uint8_t>(words[w] >> (8 * b));
        }
    }
    if (g_successLogs < 16) {
        ++g_successLogs;
        std::ostringstream text;
        text << "[SifLoadElfPart] loaded \"" << *path << "\" epc=0x" << std::hex << exec.epc << " gp=0x" << exec.gp
             << "\n";
        std::cout << text.str() << std::flush;
        ps2_log::append_runtime_log_text(text.str());
    }
    return 0;
}

}  // namespace

std::string translatePs2Path(const std::string& guestPath) {
    if (guestPath.empty()) return {};
    const PS2Runtime::IoPaths& paths = PS2Runtime::getIoPaths();
    fs::path fallback = paths.elfDirectory;
    if (fallback.empty()) {
        std::error_code ec;
        // The error-code overload keeps an unreadable working directory from throwing; "." then
        // stands in for it.
        fallback = fs::current_path(ec);
        fallback = ec ? fs::path(".") : fallback.lexically_normal();
    }
    PS2VfsMounts mounts = currentVfsMounts();
    // Only empty roots are filled, and only in this local object, so configured mounts win. With a
    // fallback of /game, the memory card root becomes /game/mc0.
    if (mounts.hostRoot.empty()) mounts.hostRoot = fallback;
    if (mounts.cdromRoot.empty()) mounts.cdromRoot = fallback;
    if (mounts.memoryCardRoot.empty()) mounts.memoryCardRoot = fallback / "mc0";
    // The file system's resolution keeps every device inside its root; drive paths are not served.
    fs::path host;
    if (!PS2Vfs().resolveHostPath(guestPath, mounts, host)) return {};
    return host.string();
}

void SifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    // A null, unreadable or empty section name keeps this default and does not fail the call.
    std::string section = "all";
    const uint32_t sectionAddress = ps2_stubs::argU32(ctx, 1);
    if (sectionAddress != 0 && rdram != nullptr) {
        if (std::optional<std::string> name = readGuestString(rdram, sectionAddress); name && !name->empty()) {
            section = *name;
        }
    }
    ps2SetReturnS32(ctx, runSifLoadElfPart(rdram, ctx, runtime, ps2_stubs::argU32(ctx, 0), section,
                                           ps2_stubs::argU32(ctx, 2)));
}

void sceSifLoadElfPart(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) { SifLoadElfPart(rdram, ctx, runtime); }

// There is no section argument here, so the record address is argument 1, not 2. Forwarding to
// SifLoadElfPart would take the record for a section name.
void sceSifLoadElf(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime) {
    ps2SetReturnS32(ctx, runSifLoadElfPart(rdram, ctx, runtime, ps2_stubs::argU32(ctx, 0), "all",
                                           ps2_stubs::argU32(ctx, 1)));
}

}  // namespace ps2_syscalls
