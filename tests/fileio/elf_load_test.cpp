// The guest's own executable loads: guest memory after a load against binutils' view of the file
// (readelf for the segments, objcopy for their bytes), and the requests that must be refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kernel/ps2_syscalls_fileio.h"
#include "runtime/ps2_memory.h"
#include "tests/fileio/fileio_test_support.h"

namespace {

using namespace fileio_test;
namespace fs = std::filesystem;
namespace sc = ps2_syscalls;

// The programs' paths are the build's own; nothing outside reaches the command line.
std::string runForOutput(const std::string& command) {
    std::string output;
    // Error output is folded in, so a tool's complaint ends up in the returned text.
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    // A pipe that cannot be opened gives empty text, which callers meet later as missing segments
    // or a wrong size.
    if (pipe == nullptr) return output;
    // Lines longer than 511 characters arrive in pieces and are joined again by the append.
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
    return output;
}

// A file that cannot be opened gives an empty vector, so callers compare the size or the content.
std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The first filesz bytes come from the file and the rest up to memsz must be zero. The section
// names are what objcopy needs to extract the same bytes.
struct LoadSegment {
    uint32_t vaddr = 0, filesz = 0, memsz = 0;
    std::vector<std::string> sections;
};

// readelf -lW's LOAD lines and, for each, the sections of the segment mapping.
std::vector<LoadSegment> readelfLoads(const std::string& elf, uint32_t& entry) {
    // -h supplies the entry point, -l the program headers and the mapping, and -W keeps each
    // header on one line.
    const std::string text = runForOutput(std::string(KIVO_MIPSEL_READELF) + " -hlW '" + elf + "'");
    std::vector<LoadSegment> loads;
    // Maps each program header to its place in loads, or to -1 if it is not a LOAD. The section
    // mapping numbers all headers: with one other header before two LOADs this holds -1, 0, 1, and
    // mapping row 01 belongs to loads[0].
    std::vector<int> loadIndexOfHeader;
    std::istringstream lines(text);
    bool mapping = false;
    int header = 0;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> tokens;
        for (std::string token; fields >> token;) tokens.push_back(token);
        if (tokens.empty()) continue;
        if (line.find("Entry point address:") != std::string::npos) entry = std::stoul(tokens.back(), nullptr, 0);
        if (line.find("Section to Segment mapping") != std::string::npos) mapping = true;
        // A header row is indented, has a type without lower-case letters and a 0x offset as its
        // second field. This skips the column titles, which contain lower-case letters.
        if (!mapping && line.rfind("  ", 0) == 0 && tokens[0].find_first_of("abcdefghijklmnopqrstuvwxyz") == std::string::npos &&
            tokens.size() >= 7 && tokens[1].rfind("0x", 0) == 0) {
            // Recorded before the push below, so loads.size() is the index the new segment will
            // get.
            loadIndexOfHeader.push_back(tokens[0] == "LOAD" ? static_cast<int>(loads.size()) : -1);
            if (tokens[0] == "LOAD") {
                // Fields 2, 4 and 5 are the virtual address, file size and memory size; field 3,
                // the physical address, is passed over.
                loads.push_back({static_cast<uint32_t>(std::stoul(tokens[2], nullptr, 16)),
                                 static_cast<uint32_t>(std::stoul(tokens[4], nullptr, 16)),
                                 static_cast<uint32_t>(std::stoul(tokens[5], nullptr, 16)),
                                 {}});
            }
            ++header;
        } else if (mapping && tokens[0].size() == 2 && std::isdigit(static_cast<unsigned char>(tokens[0][0]))) {
            const int index = std::stoi(tokens[0]);
            if (index < static_cast<int>(loadIndexOfHeader.size()) && loadIndexOfHeader[index] >= 0) {
                // Everything after the row number is a section name. A segment without sections
                // keeps an empty list.
                loads[loadIndexOfHeader[index]].sections.assign(tokens.begin() + 1, tokens.end());
            }
        }
    }
    return loads;
}

// Sections without file content, such as a trailing .bss, add no bytes, so the result should be
// filesz long. An empty section list would pass no -j and copy the whole executable, so callers
// need segments that have sections.
std::vector<uint8_t> objcopyBinary(const std::string& elf, const std::vector<std::string>& sections, const fs::path& out) {
    std::string command = std::string(KIVO_MIPSEL_OBJCOPY) + " -O binary";
    for (const std::string& section : sections) command += " -j " + section;
    runForOutput(command + " '" + elf + "' '" + out.string() + "'");
    return readFile(out);
}

// Adds to the shared machine a direct view of guest memory and known fill patterns, so a test can
// see which bytes a load wrote.
class ElfLoad : public FileIoMachine {
protected:
    // The mask keeps an offset within 32 MiB, so 0x80200000 and 0x00200000 give the same byte of
    // main memory.
    uint8_t* guestAt(uint32_t vaddr) {
        PS2Memory& memory = machine.rt()->memory();
        return memory.isScratchpad(vaddr) ? memory.scratchpad + memory.translateAddress(vaddr)
                                          : memory.rdram + (vaddr & 0x1FFFFFFu);
    }
    // Call this before putString, since it overwrites all main memory, paths included. 0xCC shows
    // both stray writes and zero tails that were never cleared; 0xEE marks an unwritten record.
    void fillMemory() {
        std::memset(rdram(), 0xCC, kPs2MainMemorySize);
        std::memset(machine.rt()->memory().scratchpad, 0xCC, PS2Memory::kScratchpadSize);
        std::memset(at(kRecordAddress), 0xEE, 32);
    }
    std::vector<uint8_t> record() { return std::vector<uint8_t>(at(kRecordAddress), at(kRecordAddress + 16)); }
};

// Spells out little-endian bytes as the guest stores them: 0x00123450 becomes 50 34 12 00.
std::vector<uint8_t> words(std::initializer_list<uint32_t> values) {
    std::vector<uint8_t> bytes;
    for (uint32_t v : values) {
        for (int b = 0; b < 4; ++b) bytes.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
    return bytes;
}

TEST_F(ElfLoad, GuestMemoryMatchesObjcopyOfEachLoadSegment) {
    const std::string source = KIVO_FILEIO_OVERLAY_ELF;
    ASSERT_TRUE(fs::exists(source)) << source << " is assembled at build time with binutils-mipsel-linux-gnu";
    fs::copy_file(source, cdRoot() / "OVL.ELF");
    uint32_t entry = 0;
    const std::vector<LoadSegment> loads = readelfLoads(source, entry);
    ASSERT_EQ(loads.size(), 3u) << "text, data with a .bss tail, and a scratchpad block";

    fillMemory();
    putString(kPathAddress, "cdrom0:\\OVL.ELF;1");
    // The caller's gp differs from the one in the file, so the record shows which was used. The sp
    // in register 29 must come back as the record's third word.
    ctx.gpr[28].u64[0] = 0x00123450u;
    ctx.gpr[29].u64[0] = 0x01F00000u;
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(sc::sceSifLoadElf, {kPathAddress, kRecordAddress}), 0);
    const std::string out = testing::internal::GetCapturedStdout();

    // These flags make sure the overlay really has a zero tail and a scratchpad segment; without
    // them the loop could pass and check neither.
    bool sawTail = false, sawScratchpad = false;
    for (std::size_t i = 0; i < loads.size(); ++i) {
        const LoadSegment& s = loads[i];
        SCOPED_TRACE(s.vaddr);
        const std::vector<uint8_t> expected =
            objcopyBinary(source, s.sections, host.path() / ("segment" + std::to_string(i) + ".bin"));
        // Stops here if objcopy and readelf disagree, before the size is used to read guest
        // memory.
        ASSERT_EQ(expected.size(), s.filesz);
        const uint8_t* placed = guestAt(s.vaddr);
        EXPECT_EQ(std::vector<uint8_t>(placed, placed + s.filesz), expected);
        // The tail held 0xCC before the load, so zeros mean the loader cleared it. For a segment
        // with no tail both vectors are empty.
        EXPECT_EQ(std::vector<uint8_t>(placed + s.filesz, placed + s.memsz), std::vector<uint8_t>(s.memsz - s.filesz, 0));
        // This holds only while no other segment of the overlay begins right at this segment's
        // end.
        EXPECT_EQ(placed[s.memsz], 0xCC) << "written past the segment";
        sawTail |= s.memsz > s.filesz;
        sawScratchpad |= machine.rt()->memory().isScratchpad(s.vaddr);
    }
    EXPECT_TRUE(sawTail);
    EXPECT_TRUE(sawScratchpad);

    const std::vector<uint8_t> regInfo = objcopyBinary(source, {".reginfo"}, host.path() / "reginfo.bin");
    ASSERT_EQ(regInfo.size(), 24u);
    uint32_t gp;
    // The gp value is the last word of the 24-byte register information, after five words of
    // register masks: 5 * 4 = 20.
    std::memcpy(&gp, regInfo.data() + 20, 4);
    EXPECT_NE(gp, 0u);
    // The record is four words: entry, gp, sp and 0.
    EXPECT_EQ(record(), words({entry, gp, 0x01F00000u, 0}));
    char line[128];
    std::snprintf(line, sizeof line, "[SifLoadElfPart] loaded \"cdrom0:\\OVL.ELF;1\" epc=0x%x gp=0x%x\n", entry, gp);
    EXPECT_NE(out.find(line), std::string::npos) << out;
}

// Without register information the caller's gp is reported; a section name selects nothing.
TEST_F(ElfLoad, PlainExecutableTakesTheCallersGp) {
    const std::string source = KIVO_FILEIO_PLAIN_ELF;
    ASSERT_TRUE(fs::exists(source)) << source;
    fs::copy_file(source, hostRoot() / "y.elf");
    uint32_t entry = 0;
    const std::vector<LoadSegment> loads = readelfLoads(source, entry);
    ASSERT_FALSE(loads.empty());

    fillMemory();
    // The x/.. part folds away, so this names the y.elf copied into the host root above.
    putString(kPathAddress, "host0:/x/../y.elf");
    putString(kOtherPathAddress, ".text");
    ctx.gpr[28].u64[0] = 0x00123450u;
    ctx.gpr[29].u64[0] = 0x01E00000u;
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(sc::sceSifLoadElfPart, {kPathAddress, kOtherPathAddress, kRecordAddress}), 0);
    const std::string out = testing::internal::GetCapturedStdout();
    // The gp word is now the caller's 0x00123450, and the section name has not kept the load from
    // succeeding.
    EXPECT_EQ(record(), words({entry, 0x00123450u, 0x01E00000u, 0}));
    EXPECT_NE(out.find("[SifLoadElfPart] section filter \".text\" requested; loading PT_LOAD segments only.\n"),
              std::string::npos)
        << out;
    const std::vector<uint8_t> file = readFile(source);
    for (const LoadSegment& s : loads) {
        EXPECT_EQ(std::vector<uint8_t>(guestAt(s.vaddr), guestAt(s.vaddr) + s.memsz),
                  [&] {
                      std::vector<uint8_t> bytes =
                          objcopyBinary(source, s.sections, host.path() / "plain.bin");
                      // objcopy stops at the file bytes; padding to memsz adds the zeros the
                      // loader has to write.
                      bytes.resize(s.memsz, 0);
                      return bytes;
                  }());
    }

    // "ALL" is "all": no notice; a record address of 0 loads without writing back.
    putString(kOtherPathAddress, "ALL");
    // The first load filled the record, so it is marked again to show that the next one leaves it
    // alone.
    std::memset(at(kRecordAddress), 0xEE, 16);
    testing::internal::CaptureStdout();
    EXPECT_EQ(call(sc::SifLoadElfPart, {kPathAddress, kOtherPathAddress, 0}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("section filter"), std::string::npos);
    EXPECT_EQ(record(), std::vector<uint8_t>(16, 0xEE));
    // A record that would run past the end of main memory fails the call and is not written.
    std::memset(at(0x01FFFFF8u), 0xEE, 8);
    // The 16-byte record would end at 0x02000008, 8 bytes past main memory. The 8 bytes that would
    // fit must stay unwritten too.
    EXPECT_EQ(call(sc::sceSifLoadElf, {kPathAddress, 0x01FFFFF8u}), -1);
    EXPECT_EQ(std::vector<uint8_t>(at(0x01FFFFF8u), at(0x02000000u)), std::vector<uint8_t>(8, 0xEE));
}

// A hand-made executable: one program header per segment, payload bytes after the headers.
struct CraftedSegment {
    uint32_t type, vaddr, filesz, memsz;
    uint32_t offset = 0;  // 0: right after the headers
};

// Builds a 32-bit little-endian file: a 52-byte header, 32 bytes per program header, then 0x100
// payload bytes of 0x77. With one segment the payload starts at 84 and the file is 340 bytes long.
// The default machine, 8, is MIPS.
std::vector<uint8_t> craftElf(const std::vector<CraftedSegment>& segments, uint16_t machine = 8) {
    const uint32_t phoff = 52;
    const uint32_t payload = phoff + 32 * static_cast<uint32_t>(segments.size());
    std::vector<uint8_t> file(payload + 0x100, 0x77);
    // Zeroes just the headers, so any field not set below, such as flags and alignment, reads as
    // 0.
    std::memset(file.data(), 0, payload);
    // Both helpers copy in the host's byte order, which must be little-endian to match the
    // encoding byte set below.
    auto put16 = [&](std::size_t at, uint16_t v) { std::memcpy(file.data() + at, &v, 2); };
    auto put32 = [&](std::size_t at, uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    // Stored little-endian, this word gives the bytes 7F 45 4C 46, the ELF magic.
    put32(0, 0x464C457Fu);
    file[4] = 1;
    file[5] = 1;
    put16(16, 2);
    put16(18, machine);
    put32(24, 0x00200000u);
    put32(28, phoff);
    put16(42, 32);
    put16(44, static_cast<uint16_t>(segments.size()));
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const std::size_t h = phoff + 32 * i;
        put32(h, segments[i].type);
        // Segments that leave offset at 0 all share the same payload bytes.
        put32(h + 4, segments[i].offset ? segments[i].offset : payload);
        put32(h + 8, segments[i].vaddr);
        put32(h + 16, segments[i].filesz);
        put32(h + 20, segments[i].memsz);
    }
    return file;
}

TEST_F(ElfLoad, BadExecutablesFailWithAReasonAndTouchNothingPastGuestMemory) {
    struct Case {
        const char* name;
        std::vector<uint8_t> file;  // empty: no file at all
        const char* reason;
    };
    // Each crafted file breaks one rule, so the reason names the check that stopped it. The range
    // cases miss by little: 0x01FFFF00 + 0x200 ends at 0x02000100, and 0x70003F00 + 0x200 ends
    // 0x100 past the 16 KiB scratchpad. The last case points its payload to 0x10000 in a 340-byte
    // file.
    const Case cases[] = {
        {"missing", {}, "failed to open ELF"},
        {"short", std::vector<uint8_t>(10, 0x7F), "failed to read ELF header"},
        {"not MIPS", craftElf({{1, 0x200000, 0x10, 0x10}}, 3), "not a MIPS executable ELF"},
        {"only an empty segment", craftElf({{1, 0x200000, 0, 0}}), "ELF has no loadable segments"},
        {"no program headers", craftElf({}), "ELF has no loadable segments"},
        {"filesz above memsz", craftElf({{1, 0x200000, 0x20, 0x10}}), "ELF segment filesz > memsz"},
        // The end in 64 bits: 0x50000000 + 0xFFFFFFF0 would wrap to below 32 MiB in 32.
        {"size near 4 GiB", craftElf({{1, 0x50000000u, 0, 0xFFFFFFF0u}}), "ELF RDRAM segment out of range"},
        {"past main memory", craftElf({{1, 0x01FFFF00u, 0x10, 0x200}}), "ELF RDRAM segment out of range"},
        {"past the scratchpad", craftElf({{1, 0x70003F00u, 0x10, 0x200}}), "ELF scratchpad segment out of range"},
        {"a TLB address", craftElf({{1, 0xC0000000u, 0x10, 0x10}}), "ELF segment address unmapped"},
        {"payload past the file", craftElf({{1, 0x200000, 0x80, 0x80, 0x10000}}), "failed to read ELF segment payload"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = hostRoot() / "bad.elf";
        // Removes the previous case's file; a case with no bytes must find nothing there.
        fs::remove(file);
        if (!c.file.empty()) {
            // The temporary stream closes at the end of this statement, so the bytes are written
            // out before the loader opens the file.
            std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(c.file.data()),
                                                        static_cast<std::streamsize>(c.file.size()));
        }
        fillMemory();
        putString(kPathAddress, "host0:bad.elf");
        testing::internal::CaptureStderr();
        EXPECT_EQ(call(sc::sceSifLoadElf, {kPathAddress, kRecordAddress}), -1);
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find(std::string("[SifLoadElfPart] failed path=\"host0:bad.elf\" host=\"") +
                           (hostRoot() / "bad.elf").string() + "\" reason=" + c.reason),
                  std::string::npos)
            << err;
        EXPECT_EQ(record(), std::vector<uint8_t>(16, 0xEE));
        // Cut down to 25 bits, 0x50000000 and 0xC0000000 both become 0, so a load that masked the
        // address instead of refusing it would show here.
        EXPECT_EQ(at(0)[0], 0xCC);
        // Most cases aim at this address, and a refused file must not leave even its first byte
        // behind.
        EXPECT_EQ(at(0x00200000u)[0], 0xCC);
    }
}

TEST_F(ElfLoad, PathsResolveInsideTheirRootsOnly) {
    // The file really exists one level above the host root, so a path that escaped would find
    // something to open.
    std::ofstream(host.path() / "outside.elf") << "x";
    struct Case {
        const char* guest;
        fs::path host;  // empty: refused
    };
    // The accepted rows show that backslashes, the ;1 suffix and a missing device name all
    // resolve, the last to the disc root. A .. may move about inside the root but not leave it:
    // x/../.. climbs one level too far.
    const Case cases[] = {
        {"cdrom0:\\OVL.ELF;1", cdRoot() / "OVL.ELF"},
        {"host0:/x/../y.elf", hostRoot() / "y.elf"},
        {"OVL.ELF", cdRoot() / "OVL.ELF"},
        {"host0:../outside.elf", {}},
        {"host0:x/../../outside.elf", {}},
        {"c:\\outside.elf", {}},
        {"rom0:ROMVER", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guest);
        // A refused path comes back as an empty string, which is what an empty host path converts
        // to.
        EXPECT_EQ(sc::translatePs2Path(c.guest), c.host.string());
    }
    // An empty disc root falls back to the executable's directory.
    PS2Runtime::getIoPaths().cdRoot.clear();
    // The disc root is cleared only after the table, because several of its rows resolve against
    // it.
    EXPECT_EQ(sc::translatePs2Path("cdrom0:\\OVL.ELF;1"),
              (PS2Runtime::getIoPaths().elfDirectory / "OVL.ELF").string());

    // Refused paths fail silently and leave memory alone.
    fillMemory();
    putString(kPathAddress, "host0:../outside.elf");
    EXPECT_EQ(call(sc::sceSifLoadElf, {kPathAddress, kRecordAddress}), -1);
    EXPECT_EQ(call(sc::sceSifLoadElf, {0, kRecordAddress}), -1);
    // The fill leaves 0xCC in the last 16 bytes of memory, so the string reaches the end without a
    // zero byte.
    EXPECT_EQ(call(sc::sceSifLoadElf, {0x01FFFFF0u, kRecordAddress}), -1) << "a path with no terminator in memory";
    EXPECT_EQ(record(), std::vector<uint8_t>(16, 0xEE));
}

}  // namespace

namespace {

// The scratchpad's 0xF0000000 window is the scratchpad too, not the first bytes of main memory.
TEST_F(ElfLoad, ScratchpadMirrorSegmentsLandInTheScratchpad) {
    // Masked like a main memory address, 0xF0000100 would become 0x100. The 0x10 bytes beyond the
    // file size check that the mirror gets its zero tail as well.
    const std::vector<uint8_t> file = craftElf({{1, 0xF0000100u, 0x10, 0x20}});
    std::ofstream(hostRoot() / "spad.elf", std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
    fillMemory();
    putString(kPathAddress, "host0:spad.elf");
    EXPECT_EQ(call(sc::sceSifLoadElf, {kPathAddress, kRecordAddress}), 0);
    // Addresses the scratchpad buffer directly instead of through guestAt, so the check does not
    // lean on the address translation it is testing.
    const uint8_t* spad = machine.rt()->memory().scratchpad + 0x100;
    EXPECT_EQ(std::vector<uint8_t>(spad, spad + 0x10), std::vector<uint8_t>(0x10, 0x77));
    EXPECT_EQ(std::vector<uint8_t>(spad + 0x10, spad + 0x20), std::vector<uint8_t>(0x10, 0));
    // The byte a masked address would have hit must still hold the fill.
    EXPECT_EQ(at(0x100)[0], 0xCC);
}

}  // namespace
