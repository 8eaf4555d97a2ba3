/*
 * Turns an ELF32 image held in a byte buffer into relocated code and data in IOP RAM, and fetches
 * such images from a host file, EE memory or IOP memory. The two memory readers share one routine
 * that works out the image length from its own headers, since guest memory carries no file size.
 * Loading runs in a fixed order: parse the tables, measure the address extent, choose a base,
 * copy, relocate, then settle entry and gp. One 32-bit delta, base minus lowest linked address,
 * links those stages. Nothing is kept between loads except a per-thread visit counter.
 */
#include "iop/iop_module_loader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <unordered_map>

#include "iop/iop_memory.h"

namespace kivo::iop::detail {

namespace {

constexpr uint32_t kElfHeaderSize = 52;
constexpr uint32_t kProgramHeaderSize = 32;
constexpr uint32_t kSectionHeaderSize = 40;
// Kept 64 bits wide so that range checks against it are done in 64-bit arithmetic and cannot wrap.
constexpr uint64_t kRamEnd = IopMemory::kRamSize;

constexpr uint16_t kTypeExecutable = 2;
constexpr uint16_t kTypeRelocatable = 1;
constexpr uint16_t kTypeIrx = 0xFF80;
constexpr uint16_t kTypeIrxAlt = 0xFF81;

constexpr uint32_t kPtLoad = 1;
constexpr uint32_t kPtMipsReginfo = 0x70000000u;
constexpr uint32_t kPtIrxModuleInfo = 0x70000080u;
constexpr uint32_t kShtSymtab = 2;
constexpr uint32_t kShtRela = 4;
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShtRel = 9;
constexpr uint32_t kShtMipsReginfo = 0x70000006u;
constexpr uint32_t kShfAlloc = 2;
// Section indices from here up are reserved and name no entry of the section table, so they must
// not be used to index it.
constexpr uint16_t kShnLoReserve = 0xFF00;

// Runs on across loads and nothing here resets it, so the cost of one load is the difference
// between two readings on the same thread.
thread_local uint64_t t_pendingHighVisits = 0;

// Assembling values byte by byte makes the read independent of host byte order and of the
// alignment of p, which matters because table offsets come from the image.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

struct ElfHeader {
    uint16_t type = 0;
    uint32_t entry = 0;
    uint32_t phoff = 0;
    uint32_t shoff = 0;
    uint16_t phentsize = 0;
    uint16_t phnum = 0;
    uint16_t shentsize = 0;
    uint16_t shnum = 0;
};

// The identification checks every reader and the loader share: ELF32, little-endian, MIPS.
bool parseHeader(const uint8_t* h, ElfHeader& out) {
    // The caller must supply at least kElfHeaderSize readable bytes. The output is filled in only
    // after every check has passed, so it is untouched on false.
    if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') return false;
    if (h[4] != 1 || h[5] != 1) return false;
    if (le16(h + 18) != 8) return false;
    if (le16(h + 40) < kElfHeaderSize) return false;
    out.type = le16(h + 16);
    out.entry = le32(h + 24);
    out.phoff = le32(h + 28);
    out.shoff = le32(h + 32);
    out.phentsize = le16(h + 42);
    out.phnum = le16(h + 44);
    out.shentsize = le16(h + 46);
    out.shnum = le16(h + 48);
    return true;
}

struct ProgramHeader {
    uint32_t type, offset, vaddr, filesz, memsz;
};

struct SectionHeader {
    uint32_t type, flags, addr, offset, size, link, info, addralign, entsize;
};

// Callers pass 32-bit file fields or products of 16-bit ones, so the 64-bit sum cannot wrap and a
// huge offset is rejected instead of appearing small.
bool inImage(uint64_t offset, uint64_t size, size_t imageSize) { return offset + size <= imageSize; }

}  // namespace

// Succeeds only for a file of 1 to kMaxImageSize bytes that is read completely. Once the file is
// open, each way out closes the handle.
bool IopModuleLoader::readWholeHostFile(IopHost& host, std::string_view guestPath, std::vector<uint8_t>& out) {
    const std::string hostPath = host.translateGuestPath(guestPath);
    if (hostPath.empty()) return false;
    const uint64_t handle = host.openHostFile(hostPath);
    if (handle == 0) return false;
    uint64_t size = 0;
    if (!host.hostFileSize(handle, size) || size < 1 || size > kMaxImageSize) {
        host.closeHostFile(handle);
        return false;
    }
    out.assign(static_cast<size_t>(size), 0);
    uint64_t bytesRead = 0;
    const bool read = host.readHostFile(handle, 0, out.data(), size, bytesRead);
    host.closeHostFile(handle);
    // A short read counts as a failure, because out was sized and zero-filled beforehand and would
    // otherwise end in zeros that look like file content.
    return read && bytesRead == size;
}

// Reads in three passes, each starting again at address: the fixed header, then enough to cover
// both tables, then everything the tables refer to. The contents of out mean nothing when this
// returns false.
bool IopModuleLoader::readElfImage(const std::function<bool(uint32_t, void*, size_t)>& reader, uint32_t address,
                                   std::vector<uint8_t>& out) {
    out.assign(kElfHeaderSize, 0);
    if (!reader(address, out.data(), kElfHeaderSize)) return false;
    ElfHeader header;
    if (!parseHeader(out.data(), header)) return false;
    // Widened before multiplying and adding, so large offsets and counts reach the size limit
    // below without wrapping.
    const uint64_t phEnd = static_cast<uint64_t>(header.phoff) + static_cast<uint64_t>(header.phnum) * header.phentsize;
    const uint64_t shEnd = static_cast<uint64_t>(header.shoff) + static_cast<uint64_t>(header.shnum) * header.shentsize;
    const uint64_t tableEnd = std::max(phEnd, shEnd);
    if (tableEnd > kMaxImageSize) return false;
    // Covering both table ends here is what lets the scans below index out directly without a
    // bounds check per entry.
    out.assign(static_cast<size_t>(std::max<uint64_t>(tableEnd, kElfHeaderSize)), 0);
    if (!reader(address, out.data(), out.size())) return false;

    uint64_t end = out.size();
    bool scanned = false;
    if (header.phnum > 0 && header.phentsize >= kProgramHeaderSize) {
        scanned = true;
        for (uint32_t i = 0; i < header.phnum; ++i) {
            const uint8_t* ph = out.data() + header.phoff + static_cast<size_t>(i) * header.phentsize;
            // Uses the size in the file (offset 16), not the size in memory (offset 20), because
            // the zero-filled tail of a segment has no bytes in the image.
            end = std::max(end, static_cast<uint64_t>(le32(ph + 4)) + le32(ph + 16));
        }
    }
    if (header.shnum > 0 && header.shentsize >= kSectionHeaderSize) {
        scanned = true;
        for (uint32_t i = 0; i < header.shnum; ++i) {
            const uint8_t* sh = out.data() + header.shoff + static_cast<size_t>(i) * header.shentsize;
            // Such a section takes up address space but no file bytes, so counting its size would
            // ask the reader for data past the image.
            if (le32(sh + 4) == kShtNobits) continue;
            end = std::max(end, static_cast<uint64_t>(le32(sh + 16)) + le32(sh + 20));
        }
    }
    if (scanned && end > kMaxImageSize) return false;
    out.assign(static_cast<size_t>(end), 0);
    return reader(address, out.data(), out.size());
}

bool IopModuleLoader::readElfFromGuest(IopHost& host, uint32_t eeAddress, std::vector<uint8_t>& out) {
    return readElfImage([&host](uint32_t a, void* dst, size_t n) { return host.readGuest(a, dst, n); }, eeAddress,
                        out);
}

bool IopModuleLoader::readElfFromIopMemory(const IopMemory& memory, uint32_t iopAddress, std::vector<uint8_t>& out) {
    return readElfImage(
        [&memory](uint32_t a, void* dst, size_t n) {
            // The size test comes before the cast, so a length too large for RAM is refused and
            // never narrowed.
            return n <= IopMemory::kRamSize && memory.readRam(a, dst, static_cast<uint32_t>(n));
        },
        iopAddress, out);
}

// Copies, relocates and reports where the module landed. Every early return leaves the default
// Malformed status unless a more specific one was set first, and status becomes Ok only after
// placement and relocation are done. When the image is placed in the arena, nextArena is the value
// to pass as arenaNext for the next module.
IopModuleLoader::LoadResult IopModuleLoader::load(std::span<const uint8_t> image, IopMemory& memory,
                                                  uint32_t arenaNext) {
    LoadResult result;
    result.nextArena = arenaNext;
    if (image.size() < kElfHeaderSize) return result;
    ElfHeader header;
    if (!parseHeader(image.data(), header)) {
        result.status = Status::InvalidElf;
        return result;
    }
    const bool irx = header.type == kTypeIrx || header.type == kTypeIrxAlt;

    std::vector<ProgramHeader> segments;
    // A table that does not fit in the image is ignored as a whole, and loading continues with
    // whatever the other table provides.
    const bool usePrograms =
        header.phnum > 0 && header.phentsize >= kProgramHeaderSize &&
        inImage(header.phoff, static_cast<uint64_t>(header.phnum) * header.phentsize, image.size());
    if (usePrograms) {
        for (uint32_t i = 0; i < header.phnum; ++i) {
            const uint8_t* ph = image.data() + header.phoff + static_cast<size_t>(i) * header.phentsize;
            segments.push_back({le32(ph), le32(ph + 4), le32(ph + 8), le32(ph + 16), le32(ph + 20)});
        }
    }
    std::vector<SectionHeader> sections;
    const bool useSections =
        header.shnum > 0 && header.shentsize >= kSectionHeaderSize &&
        inImage(header.shoff, static_cast<uint64_t>(header.shnum) * header.shentsize, image.size());
    if (useSections) {
        for (uint32_t i = 0; i < header.shnum; ++i) {
            const uint8_t* sh = image.data() + header.shoff + static_cast<size_t>(i) * header.shentsize;
            sections.push_back({le32(sh + 4), le32(sh + 8), le32(sh + 12), le32(sh + 16), le32(sh + 20),
                                le32(sh + 24), le32(sh + 28), le32(sh + 32), le32(sh + 36)});
        }
    }

    // Entries of zero size are left out, so they cannot stretch the address extent.
    auto isLoadable = [](const ProgramHeader& p) { return p.type == kPtLoad && p.memsz != 0; };
    auto isAllocated = [](const SectionHeader& s) { return (s.flags & kShfAlloc) != 0 && s.size != 0; };
    const bool hasLoadable = std::any_of(segments.begin(), segments.end(), isLoadable);

    std::optional<uint64_t> low;
    uint64_t high = 0;
    auto extend = [&](uint64_t begin, uint64_t length) {
        low = low ? std::min(*low, begin) : begin;
        high = std::max(high, begin + length);
    };
    // Loadable segments take priority. Sections decide the layout only when there are none, as in
    // a relocatable object.
    if (hasLoadable) {
        for (const ProgramHeader& p : segments)
            if (isLoadable(p)) extend(p.vaddr, p.memsz);
    } else {
        for (const SectionHeader& s : sections)
            if (isAllocated(s)) extend(s.addr, s.size);
    }
    const uint64_t lowAddress = low.value_or(0);
    // An image with nothing to load still reserves 4096 bytes. Otherwise the extent is rounded up
    // to 256 bytes: a span of 0x1234 becomes 0x1300.
    uint64_t size = 4096;
    if (low && lowAddress < high) size = (high - lowAddress + 255) & ~uint64_t{255};
    if (!hasLoadable) {
        // Sections without an address are packed after the base, which can run past the address
        // extent: reserve the packed end too, so the next module does not land on them.
        uint64_t cursor = 0;
        for (const SectionHeader& s : sections) {
            if (!isAllocated(s) || s.addr != 0) continue;
            const uint64_t align = std::max<uint64_t>(s.addralign, 4);
            cursor = (cursor + align - 1) / align * align + s.size;
        }
        if (cursor > 0) size = std::max(size, (cursor + 255) & ~uint64_t{255});
    }

    uint32_t base = 0;
    uint32_t delta = 0;
    // A fixed executable stays at its linked address when it ends within RAM and starts at 0 or at
    // 0x10000 and above. Delta is then 0 and the arena is not advanced. Any other image goes to
    // the next 256-byte boundary of the arena.
    if (header.type == kTypeExecutable && high <= kRamEnd && (lowAddress == 0 || lowAddress >= 0x10000)) {
        base = static_cast<uint32_t>(lowAddress);
    } else {
        const uint64_t placed = (static_cast<uint64_t>(arenaNext) + 255) & ~uint64_t{255};
        // The arena grows upward towards the blocks allocated below the heap, so the end of the
        // module must stay strictly under the lowest of them.
        if (placed + size >= memory.lowestBelowHeap) {
            result.status = Status::ArenaExhausted;
            return result;
        }
        base = static_cast<uint32_t>(placed);
        result.nextArena = static_cast<uint32_t>(placed + size);
        // The subtraction may wrap, and adding delta later wraps back. With a lowest address of
        // 0x10000 placed at 0x4000, delta is 0xFFFF4000, and address 0x10010 becomes 0x4010.
        delta = base - static_cast<uint32_t>(lowAddress);
    }

    auto fitsRam = [](uint32_t destination, uint64_t length) {
        // The first test keeps the unsigned subtraction in the second from going below zero.
        return destination <= kRamEnd - 1 && kRamEnd - destination >= length;
    };
    if (hasLoadable) {
        for (const ProgramHeader& p : segments) {
            if (!isLoadable(p)) continue;
            const uint32_t destination = p.vaddr + delta;
            if (!inImage(p.offset, p.filesz, image.size()) || p.filesz > p.memsz || !fitsRam(destination, p.memsz))
                return result;
            // The bytes between file size and memory size are cleared explicitly, because RAM may
            // still hold data from earlier use. The filesz check above keeps that difference from
            // wrapping.
            if (!memory.writeRam(destination, image.data() + p.offset, p.filesz) ||
                !memory.zeroRam(destination + p.filesz, p.memsz - p.filesz))
                return result;
        }
    } else {
        // Sections without an address are packed one after another from base, in table order. With
        // base 0x20000, a first section of 0x64 bytes and a second aligned to 16, the second lands
        // at 0x20070.
        uint64_t cursor = base;
        for (SectionHeader& s : sections) {
            if (!isAllocated(s)) continue;
            uint32_t destination;
            if (s.addr != 0) {
                destination = s.addr + delta;
            } else {
                const uint64_t align = std::max<uint64_t>(s.addralign, 4);
                const uint64_t at = (cursor + align - 1) / align * align;
                // Must come before the cast, which would otherwise cut off a cursor pushed past 32
                // bits by a large alignment.
                if (at > kRamEnd) return result;
                destination = static_cast<uint32_t>(at);
                cursor = at + s.size;
                // Stored without delta, so that relocation can compute the final address of any
                // placed section as addr + delta, whether it was linked there or packed here.
                s.addr = destination - delta;
            }
            if (!fitsRam(destination, s.size)) return result;
            if (s.type == kShtNobits) {
                if (!memory.zeroRam(destination, s.size)) return result;
            } else if (!inImage(s.offset, s.size, image.size()) ||
                       !memory.writeRam(destination, image.data() + s.offset, s.size)) {
                return result;
            }
        }
    }

    // Runs after all copying, because it patches words already in RAM and needs the section
    // addresses that packing filled in.
    if (useSections) {
        struct PendingHi {
            uint32_t place;
            uint32_t symbolValue;
        };
        // Pending HI16 entries by symbol, each list in relocation order: a LO16 takes its own symbol's
        // list whole, so unmatched HI16 entries of other symbols are never walked again.
        std::unordered_map<uint32_t, std::vector<PendingHi>> pending;
        for (const SectionHeader& rs : sections) {
            if (rs.type != kShtRela && rs.type != kShtRel) continue;
            if (rs.info >= sections.size()) continue;
            // An object's relocations of sections that are not loaded (debug and procedure tables)
            // have nothing in RAM to patch; applied at the target's unset address they would land
            // on the module's code.
            if (!irx && (sections[rs.info].flags & kShfAlloc) == 0) continue;
            const bool rela = rs.type == kShtRela;
            // Serves only the non-IRX path below; IRX offsets count from the module base instead.
            const uint32_t targetBase = sections[rs.info].addr + delta;

            const uint8_t* symbols = nullptr;
            uint32_t symbolCount = 0;
            uint32_t symbolStride = 0;
            if (rs.link < sections.size()) {
                const SectionHeader& st = sections[rs.link];
                // An entry must span at least 16 bytes, since the loop reads the value at offset 4
                // and the section index at offset 14. If the table is unusable, symbolCount stays
                // 0 and no symbol is looked up.
                if (st.type == kShtSymtab && st.entsize >= 16 && inImage(st.offset, st.size, image.size())) {
                    symbols = image.data() + st.offset;
                    symbolStride = st.entsize;
                    symbolCount = st.size / st.entsize;
                }
            }

            // The minimum keeps the reads inside the entry and the loop moving: a stated entry
            // size of 0 becomes 12 with explicit addends and 8 without.
            const uint32_t entrySize = std::max<uint32_t>(rs.entsize, rela ? 12 : 8);
            if (!inImage(rs.offset, rs.size, image.size()) || rs.size < entrySize) continue;
            for (uint64_t at = 0; at + entrySize <= rs.size; at += entrySize) {
                const uint8_t* entry = image.data() + rs.offset + at;
                const uint32_t offset = le32(entry);
                const uint32_t info = le32(entry + 4);
                const uint32_t addend = rela ? le32(entry + 8) : 0;
                // The low byte is the relocation type and the upper 24 bits are the symbol index,
                // so 0x00000305 is type 5 against symbol 3.
                const uint32_t type = info & 0xFF;
                const uint32_t symbol = info >> 8;

                uint32_t value = 0;
                uint64_t place = 0;
                if (irx) {
                    // With no usable symbol, the module base itself is the value, so an in-place
                    // address counted from zero becomes an address in RAM.
                    value = base;
                    if (symbol > 0 && symbol < symbolCount) {
                        const uint8_t* sym = symbols + static_cast<size_t>(symbol) * symbolStride;
                        // A section index of 0 marks a value not tied to the module's own
                        // sections, so it is not moved by delta.
                        value = le32(sym + 4) + (le16(sym + 14) != 0 ? delta : 0);
                    }
                    place = static_cast<uint64_t>(base) + offset;
                } else {
                    if (symbol < symbolCount) {
                        const uint8_t* sym = symbols + static_cast<size_t>(symbol) * symbolStride;
                        const uint16_t shndx = le16(sym + 14);
                        value = le32(sym + 4);
                        // In a relocatable object a symbol's value is relative to its section, which may
                        // have been placed anywhere; absolute symbols (reserved indices) move nowhere.
                        if (header.type == kTypeRelocatable) {
                            if (shndx != 0 && shndx < kShnLoReserve && shndx < sections.size())
                                value += sections[shndx].addr + delta;
                        } else if (shndx != 0) {
                            // Here symbol values are already addresses in the linked layout, so
                            // they move with the whole image and not with a single section.
                            value += delta;
                        }
                    }
                    place = static_cast<uint64_t>(targetBase) + offset;
                }
                // All four bytes of the word must lie in RAM. An entry that fails is skipped and
                // clears relocationsResolved, but the load continues and can still report Ok.
                if (place + 3 > kRamEnd - 1 || type > 6) {
                    result.relocationsResolved = false;
                    continue;
                }
                const uint32_t p = static_cast<uint32_t>(place);
                uint32_t word = memory.read32(p);
                // Entries with explicit addends ignore what the field holds, while the others use
                // the word already in RAM as the addend.
                const uint32_t a = rela ? addend : word;
                switch (type) {
                case 0:
                    break;
                // Only the low half changes; with an in-place addend, the upper half of word drops
                // out in the mask.
                case 1:
                    memory.write32(p, (word & 0xFFFF0000u) | ((value + a) & 0xFFFFu));
                    break;
                case 2:
                case 3:
                    memory.write32(p, value + a);
                    break;
                // The jump field holds a word address. With value 0x20000 and word 0x0C000040, the
                // in-place offset is 0x100, the target 0x20100 and the patched word 0x0C008040.
                case 4: {
                    const uint32_t target = rela ? value + addend : value + ((word << 2) & 0x0FFFFFFCu);
                    memory.write32(p, (word & 0xFC000000u) | ((target >> 2) & 0x03FFFFFFu));
                    break;
                }
                case 5:
                    if (rela) {
                        // Adding 0x8000 makes up for the low half being sign-extended at run time.
                        // For 0x00128765 the high half becomes 0x13, and 0x130000 plus the
                        // negative low half 0x8765 gives 0x128765 again.
                        memory.write32(p, (word & 0xFFFF0000u) | (((value + addend + 0x8000u) >> 16) & 0xFFFFu));
                    } else {
                        // Without an explicit addend, the carry into the high half depends on the
                        // low half stored in the matching LO16 instruction, so patching waits
                        // until that entry is reached.
                        pending[symbol].push_back({p, value});
                    }
                    break;
                case 6:
                    if (rela) {
                        memory.write32(p, (word & 0xFFFF0000u) | ((value + addend) & 0xFFFFu));
                        break;
                    }
                    if (const auto found = pending.find(symbol); found != pending.end()) {
                        // Taken from the word as read before patching, since the full addend
                        // consists of the original high and low halves.
                        const uint32_t low16 = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(word & 0xFFFF)));
                        for (const PendingHi& high : found->second) {
                            ++t_pendingHighVisits;
                            const uint32_t hi = memory.read32(high.place);
                            // The shift drops the opcode half of hi. With a high half of 1, a low
                            // half of 0x9000 and a symbol at 0x20000, the sum is 0x31000 and the
                            // new high half is 3; together with the low half 0x9000 this addresses
                            // 0x29000.
                            const uint32_t sum = (hi << 16) + low16 + high.symbolValue + 0x8000u;
                            memory.write32(high.place, (hi & 0xFFFF0000u) | ((sum >> 16) & 0xFFFFu));
                        }
                        // Each HI16 entry must be patched once only, as its field now holds the
                        // result and no longer the addend. A further LO16 of the same symbol then
                        // patches just its own half.
                        pending.erase(found);
                    }
                    memory.write32(p, (word & 0xFFFF0000u) | ((value + word) & 0xFFFFu));
                    break;
                default:
                    break;
                }
            }
        }
    }

    result.base = base;
    result.size = static_cast<uint32_t>(size);
    // A default taken from the ELF header; a module information record below replaces it.
    result.entry = header.entry + delta;
    result.status = Status::Ok;

    // The gp word rule shared by the module information and both register-information records: a zero
    // word means "no gp here", and a non-zero relocated value settles it.
    auto takeGp = [&](uint32_t word) {
        result.gp = word != 0 ? word + delta : 0;
        return word != 0 && result.gp != 0;
    };
    // Sources are tried in order: module information, the register-information segment, then the
    // register-information section. Only the first well-formed record of each kind is looked at,
    // and the search ends once a gp is found.
    if (usePrograms) {
        for (const ProgramHeader& p : segments) {
            if (p.type != kPtIrxModuleInfo || p.filesz < 12 || !inImage(p.offset, 12, image.size())) continue;
            // The entry from this record is kept even if its gp word is zero and the search for gp
            // goes on.
            result.entry = delta + le32(image.data() + p.offset + 4);
            if (takeGp(le32(image.data() + p.offset + 8))) return result;
            break;
        }
        for (const ProgramHeader& p : segments) {
            if (p.type != kPtMipsReginfo || p.filesz < 24 || !inImage(p.offset, 24, image.size())) continue;
            if (takeGp(le32(image.data() + p.offset + 20))) return result;
            break;
        }
    }
    for (const SectionHeader& s : sections) {
        if (s.type != kShtMipsReginfo || s.size < 24 || !inImage(s.offset, 24, image.size())) continue;
        takeGp(le32(image.data() + s.offset + 20));
        break;
    }
    return result;
}

uint64_t IopModuleLoader::pendingHighVisits() { return t_pendingHighVisits; }

}  // namespace kivo::iop::detail
