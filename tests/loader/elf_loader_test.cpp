// loadELF against broken and well-formed executables: every refusal is one message and a false
// result without touching memory outside the destination; a good image lands byte for byte.
#include "tests/loader/loader_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <zlib.h>

#include "iop/iop_subsystem.h"
#include "overrides/ps2_game_overrides.h"
#include "runtime/ps2_rom_device.h"

using loader_test::ElfImage;
using loader_test::Segment;
using loader_test::TempDir;

namespace {

// Lower case without padding, the form used in the loader's messages, so 0x1FFFFF0 becomes
// "0x1fffff0".
std::string hexText(uint64_t value) {
    std::ostringstream out;
    out << "0x" << std::hex << value;
    return out.str();
}

// One defect, applied to an otherwise good image, and the exact message it must cause. The name
// also becomes the file's name.
struct BrokenElfCase {
    const char* name;
    std::function<void(ElfImage&)> mutate;
    std::string error;  // "{path}" stands for the file's path
};

// Replaces the first placeholder only; 6 is the length of "{path}". Text without one comes back
// unchanged.
std::string withPath(std::string text, const std::string& path) {
    const std::size_t at = text.find("{path}");
    if (at != std::string::npos) text.replace(at, 6, path);
    return text;
}

using E = ElfImage;

// Each case must get past the checks that come before its own, so a mutation changes no more than
// it needs. Cases that leave memsz alone show the simple image's 0x20 in their message. The bounds
// cases overrun by little: 0x1FFFFF0 + 0x20 is 0x2000010, 16 bytes beyond 32 MiB, and 0x70003FF0 +
// 0x20 is 0x70004010, 16 bytes beyond the scratchpad.
const std::vector<BrokenElfCase>& brokenElfCases() {
    static const std::vector<BrokenElfCase> cases = {
        {"too_small", [](E& e) { e.bytes.resize(51); }, "ELF file is too small: {path}"},
        {"bad_magic", [](E& e) { e.bytes[1] = 'X'; }, "Invalid ELF magic number"},
        {"class_64bit", [](E& e) { e.bytes[4] = 2; }, "Unsupported ELF format (expected 32-bit little-endian)."},
        {"big_endian", [](E& e) { e.bytes[5] = 2; }, "Unsupported ELF format (expected 32-bit little-endian)."},
        {"shared_object", [](E& e) { e.put16(16, 3); }, "Not a MIPS executable ELF file"},
        {"arm_machine", [](E& e) { e.put16(18, 40); }, "Not a MIPS executable ELF file"},
        {"short_phentsize", [](E& e) { e.put16(E::kPhentsizeOffset, 16); },
         "Unsupported ELF program-header entry size: 16"},
        {"phdrs_past_end", [](E& e) { e.put32(E::kPhoffOffset, static_cast<uint32_t>(e.bytes.size()) - 8); },
         "ELF program-header table is out of range."},
        // 0xFFFF entries of 0xFFFF bytes at 0xFFFFFFF0 only look in range with 32-bit arithmetic.
        {"phdr_table_wraps",
         [](E& e) {
             e.put32(E::kPhoffOffset, 0xFFFFFFF0u);
             e.put16(E::kPhentsizeOffset, 0xFFFF);
             e.put16(E::kPhnumOffset, 0xFFFF);
         },
         "ELF program-header table is out of range."},
        {"header_only",
         [](E& e) {
             // The file ends right after its header, and a count of zero keeps the program-header
             // table in range, so the refusal comes from having nothing to load.
             e.bytes.resize(E::kHeaderSize);
             e.put16(E::kPhnumOffset, 0);
         },
         "ELF contains no loadable PT_LOAD segments."},
        {"only_pt_null", [](E& e) { e.put32(E::phdr(0) + E::kPhType, 0); },
         "ELF contains no loadable PT_LOAD segments."},
        {"load_without_memsz",
         [](E& e) {
             // Both sizes go to zero, because file bytes left with a memsz of 0 would be the
             // filesz > memsz refusal instead.
             e.put32(E::phdr(0) + E::kPhFilesz, 0);
             e.put32(E::phdr(0) + E::kPhMemsz, 0);
         },
         "ELF contains no loadable PT_LOAD segments."},
        {"filesz_over_memsz", [](E& e) { e.put32(E::phdr(0) + E::kPhMemsz, 8); }, "ELF segment 0 has filesz > memsz."},
        {"payload_past_end",
         [](E& e) { e.put32(E::phdr(0) + E::kPhOffset, static_cast<uint32_t>(e.bytes.size()) - 8); },
         "ELF segment 0 exceeds file bounds."},
        {"payload_offset_wraps", [](E& e) { e.put32(E::phdr(0) + E::kPhOffset, 0xFFFFFFF8u); },
         "ELF segment 0 exceeds file bounds."},
        {"past_rdram_end", [](E& e) { e.put32(E::phdr(0) + E::kPhVaddr, 0x1FFFFF0u); },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x1fffff0 memsz=0x20)."},
        {"io_registers", [](E& e) { e.put32(E::phdr(0) + E::kPhVaddr, 0x10000000u); },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x10000000 memsz=0x20)."},
        {"past_scratchpad_end", [](E& e) { e.put32(E::phdr(0) + E::kPhVaddr, 0x70003FF0u); },
         "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70003ff0 memsz=0x20)."},
        // 0x100000 + 0xFFF00010 is 0x10 in 32 bits: a wrapped end would pass and zero-fill 4 GiB.
        {"rdram_memsz_wraps", [](E& e) { e.put32(E::phdr(0) + E::kPhMemsz, 0xFFF00010u); },
         "ELF segment 0 exceeds RDRAM bounds (vaddr=0x100000 memsz=0xfff00010)."},
        {"scratchpad_memsz_wraps",
         [](E& e) {
             // 0x70001000 + 0xFFFFF000 is 0x70000000 in 32 bits, the scratchpad's first address,
             // so a wrapped end would look well within bounds.
             e.put32(E::phdr(0) + E::kPhVaddr, 0x70001000u);
             e.put32(E::phdr(0) + E::kPhMemsz, 0xFFFFF000u);
         },
         "ELF segment 0 exceeds scratchpad bounds (vaddr=0x70001000 memsz=0xfffff000)."},
        {"unmapped_tlb_address", [](E& e) { e.put32(E::phdr(0) + E::kPhVaddr, 0xC0000000u); },
         "Failed to translate ELF segment 0 virtual address 0xc0000000: TLB miss for address: 0xc0000000"},
    };
    return cases;
}

// The outcome of one loadELF call with everything it printed, kept apart by stream: refusals are
// expected in err, progress lines in out.
struct CapturedLoad {
    bool result;
    std::string out;
    std::string err;
};

// Captures cannot be nested, so both are ended here before the caller makes its next call.
CapturedLoad captureLoad(PS2Runtime& runtime, const std::string& path) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool result = runtime.loadELF(path);
    // Flushes all C output streams, so that buffered text reaches the capture before it is read.
    std::fflush(nullptr);
    // Members in a braced list are initialised from left to right, so standard output is collected
    // before standard error.
    CapturedLoad captured{result, testing::internal::GetCapturedStdout(), testing::internal::GetCapturedStderr()};
    return captured;
}

// Finds the host bytes behind a guest address. The unsigned subtraction wraps for addresses below
// the scratchpad, so one comparison checks both ends: 0x70000100 gives offset 0x100, while
// 0x100000 gives 0x90100000 and falls through to main memory, where the mask keeps the offset
// below 32 MiB. The length a caller reads from there is not checked.
const uint8_t* guestBytes(PS2Runtime& runtime, uint32_t vaddr) {
    if (vaddr - 0x70000000u < loader_test::kScratchpadSize) return runtime.memory().scratchpad + (vaddr - 0x70000000u);
    return runtime.memory().rdram + (vaddr & 0x1FFFFFFu);
}

}  // namespace

TEST(ElfLoader, RefusesBrokenExecutablesWithOneMessage) {
    TempDir dir;
    auto runtime = loader_test::makeRuntime();
    // A sentinel below and above the image's place shows that no refusal wrote anything.
    std::memset(runtime->memory().rdram, 0x5A, loader_test::kMainMemorySize);
    std::memset(runtime->memory().scratchpad, 0x5A, loader_test::kScratchpadSize);

    // All cases share one runtime, so the sentinel check after the loop covers every refusal at
    // once.
    for (const BrokenElfCase& c : brokenElfCases()) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, since the mutation changes the image in place.
        ElfImage image = ElfImage::simple();
        c.mutate(image);
        const std::string path = dir.write(std::string(c.name) + ".elf", image.bytes);
        const CapturedLoad load = captureLoad(*runtime, path);
        EXPECT_FALSE(load.result);
        // The whole of standard error is compared, so a second message would fail the case as much
        // as a wrong one.
        EXPECT_EQ(load.err, withPath(c.error, path) + "\n");
        EXPECT_EQ(load.out.find("ELF file loaded successfully"), std::string::npos);
    }
    // Main memory is sampled at one byte per 4 KiB, which includes 0x100000, where the image would
    // start; the small scratchpad is checked in full. ASSERT stops at the first hit instead of
    // reporting thousands.
    for (uint32_t k = 0; k < loader_test::kMainMemorySize; k += 0x1000) {
        ASSERT_EQ(runtime->memory().rdram[k], 0x5A) << k;
    }
    for (uint32_t k = 0; k < loader_test::kScratchpadSize; ++k) ASSERT_EQ(runtime->memory().scratchpad[k], 0x5A) << k;

    // A FIFO would block the open until a writer came.
    const std::string fifo = (dir.path() / "fifo.elf").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Apart from the missing file, these paths exist but are not regular files, and the message
    // says so. Reading /dev/zero to its end would never finish.
    const struct {
        const char* name;
        std::string path;
        const char* suffix;
    } unreadable[] = {
        {"missing_file", (dir.path() / "absent.elf").string(), ""},
        {"directory", dir.path().string(), " (not a regular file)"},
        {"fifo", fifo, " (not a regular file)"},
        {"device", "/dev/zero", " (not a regular file)"},
    };
    for (const auto& c : unreadable) {
        SCOPED_TRACE(c.name);
        const CapturedLoad load = captureLoad(*runtime, c.path);
        EXPECT_FALSE(load.result);
        EXPECT_EQ(load.err, "Failed to open ELF file: " + c.path + c.suffix + "\n");
    }
}

// The file itself is good, so the header checks pass and the refusal comes only when the first
// segment needs somewhere to go.
TEST(ElfLoader, RefusesWhenGuestMemoryIsMissing) {
    TempDir dir;
    PS2Runtime runtime;  // never initialised: no main memory, no scratchpad
    const CapturedLoad load = captureLoad(runtime, dir.write("simple.elf", ElfImage::simple().bytes));
    EXPECT_FALSE(load.result);
    EXPECT_EQ(load.err, "ELF segment 0 has no destination memory backing.\n");
}

TEST(ElfLoader, FailureAfterFirstSegmentKeepsWhatWasLoaded) {
    TempDir dir;
    auto runtime = loader_test::makeRuntime();
    // A segment is given as type, address, flags, file bytes and memsz. Flags 5 are read and
    // execute, 6 are read and write.
    ElfImage image = ElfImage::build(0x100008u, {Segment{1, 0x100000u, 5, ElfImage::pattern(16, 1), 16},
                                                 Segment{1, 0x200000u, 6, ElfImage::pattern(16, 2), 16}});
    // Spoils the second segment alone: 16 file bytes no longer fit in a memsz of 4.
    image.put32(ElfImage::phdr(1) + ElfImage::kPhMemsz, 4);
    const CapturedLoad load = captureLoad(*runtime, dir.write("second.elf", image.bytes));
    EXPECT_FALSE(load.result);
    EXPECT_EQ(load.err, "ELF segment 1 has filesz > memsz.\n");
    // Nothing is rolled back. After a false result the first segment's bytes, its code range and
    // the entry point in pc are all still there, so a caller cannot take the runtime for
    // untouched.
    EXPECT_EQ(std::memcmp(guestBytes(*runtime, 0x100000u), ElfImage::pattern(16, 1).data(), 16), 0);
    EXPECT_TRUE(runtime->memory().isCodeAddress(0x100000u));
    EXPECT_EQ(runtime->mainContext().pc, 0x100008u);
}

TEST(ElfLoader, PlacesSegmentsAndReportsThem) {
    TempDir dir;
    auto runtime = loader_test::makeRuntime();
    // A fill that is not zero makes the tails meaningful: a zero found later was written by the
    // loader, and a 0xCC beyond a segment shows it stopped in time.
    std::memset(runtime->memory().rdram, 0xCC, loader_test::kMainMemorySize);
    std::memset(runtime->memory().scratchpad, 0xCC, loader_test::kScratchpadSize);

    const std::vector<Segment> segments = {
        {1, 0x100000u, 5, ElfImage::pattern(0x10, 0x10), 0x30},     // code with a zero tail
        {0, 0x0u, 0, {}, 0},                                        // PT_NULL between loads is skipped
        {1, 0x120000u, 6, ElfImage::pattern(0x8, 0x40), 0x18},      // data
        {1, 0x130000u, 6, {}, 0x20},                                // bss only: filesz 0
        {1, 0x70000100u, 6, ElfImage::pattern(0x4, 0x80), 0x8},     // scratchpad
        {1, 0x1FFFF00u, 6, ElfImage::pattern(0x10, 0x90), 0x100},   // ends exactly at 32 MiB
        {1, 0x70003F00u, 6, ElfImage::pattern(0x10, 0xA0), 0x100},  // ends exactly at 16 KiB
    };
    const std::string path = dir.write("good.elf", ElfImage::build(0x100008u, segments).bytes);
    const CapturedLoad load = captureLoad(*runtime, path);
    ASSERT_TRUE(load.result) << load.err;

    for (const Segment& s : segments) {
        if (s.type != 1) continue;
        SCOPED_TRACE(hexText(s.vaddr));
        const uint8_t* placed = guestBytes(*runtime, s.vaddr);
        // The bss-only segment has no file bytes, and the data pointer of an empty vector may be
        // null, which memcmp must not be given.
        EXPECT_TRUE(s.bytes.empty() || std::memcmp(placed, s.bytes.data(), s.bytes.size()) == 0);
        // Starts where the file bytes end: the first segment has 0x10 of them and a memsz of 0x30,
        // so 0x20 zeros follow. For the bss-only segment the whole range is zero.
        for (uint32_t k = static_cast<uint32_t>(s.bytes.size()); k < s.memsz; ++k) ASSERT_EQ(placed[k], 0) << k;
        // The byte after a segment can be looked at only if it lies in main memory. 0x1FFFF00 +
        // 0x100 is exactly 32 MiB, so that segment is left out, as are those in the scratchpad.
        const uint32_t end = (s.vaddr & 0x1FFFFFFu) + s.memsz;
        if (s.vaddr < 0x70000000u && end < loader_test::kMainMemorySize) {
            EXPECT_EQ(placed[s.memsz], 0xCC) << "byte after the segment was touched";
        }
        // The printed end is exclusive and added in 64 bits. The first segment reads "0x100000 -
        // 0x100030 (filesz: 0x10, memsz: 0x30)".
        std::ostringstream line;
        line << "Loading segment: " << hexText(s.vaddr) << " - " << hexText(uint64_t{s.vaddr} + s.memsz)
             << " (filesz: " << hexText(s.bytes.size()) << ", memsz: " << hexText(s.memsz) << ")\n";
        EXPECT_NE(load.out.find(line.str()), std::string::npos) << load.out;
    }
    const std::string done = "ELF file loaded successfully. Entry point: 0x100008";
    // Must come before the subtraction below, which would wrap on shorter output and make substr
    // throw.
    ASSERT_GE(load.out.size(), done.size());
    // The closing message is the very last output, without a line break after it.
    EXPECT_EQ(load.out.substr(load.out.size() - done.size()), done);
    EXPECT_EQ(runtime->mainContext().pc, 0x100008u);
    EXPECT_EQ(runtime->startPc, 0x100008u);

    // Only the executable segment's file bytes are code; its zero tail and the data are not.
    const struct {
        uint32_t address;
        bool code;
    } regions[] = {{0x0FFFFCu, false}, {0x100000u, true},  {0x10000Fu, true},
                   {0x100010u, false}, {0x120000u, false}, {0x70000100u, false}};
    // The addresses sit on the edges: 0x0FFFFC is just before the segment, 0x10000F is its last
    // file byte and 0x100010 the first byte of its zero tail.
    for (const auto& r : regions) EXPECT_EQ(runtime->memory().isCodeAddress(r.address), r.code) << hexText(r.address);
}

TEST(ElfLoader, HeapAndCallbackStacksFollowTheImage) {
    struct Placement {
        // The addresses expected for one image. The callback stacks lie between stackFloor and
        // stackTop; a firstAllocation of 0 means that guestMalloc fails.
        uint32_t heapBase, heapCeiling, stackFloor, stackTop, firstAllocation;
    };
    // The heap base is the highest main-memory end plus 0x1000, rounded up to 16 bytes. In the
    // first case 0x100000 + 0x1234 is 0x101234, a page more is 0x102234, and rounding gives
    // 0x102240. In near_top the image ends at 0x1FF8000, so the stack floor becomes 0x1FF9000,
    // while the heap base stops at 0x1F00000, which is also the ceiling.
    const struct {
        const char* name;
        std::vector<Segment> segments;
        Placement expected;
    } cases[] = {
        // Linked at 0x100000: stacks below the image, heap one page above it, up to 32 MiB.
        {"above_1mib", {{1, 0x100000u, 5, {}, 0x1234}}, {0x102240u, 0x2000000u, 0x80000u, 0x100000u, 0x102240u}},
        // Linked lower: the top megabyte holds the callback stacks.
        {"below_1mib",
         {{1, 0x80000u, 5, {}, 0x1000}, {1, 0x200000u, 6, {}, 0x10}},
         {0x201010u, 0x1F00000u, 0x1F00000u, 0x2000000u, 0x201010u}},
        // An image reaching into the top megabyte pushes the stack floor up and caps the heap base at
        // its limit, which leaves an empty heap: the first allocation fails.
        {"near_top",
         {{1, 0x80000u, 5, {}, 0x10}, {1, 0x1FF0000u, 6, {}, 0x8000}},
         {0x1F00000u, 0x1F00000u, 0x1FF9000u, 0x2000000u, 0u}},
        // Scratchpad segments take no part: a scratchpad-only image counts as linked high.
        {"scratchpad_only", {{1, 0x70000000u, 6, {}, 0x100}}, {0x101000u, 0x2000000u, 0x80000u, 0x100000u, 0x101000u}},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new runtime for each case, so that neither the placement nor the heap built by
        // guestMalloc reaches the next one.
        auto runtime = loader_test::makeRuntime();
        const CapturedLoad load = captureLoad(
            *runtime, dir.write(std::string(c.name) + ".elf", ElfImage::build(0x100008u, c.segments).bytes));
        ASSERT_TRUE(load.result) << load.err;
        // Loading only records where the heap will go. Until the first allocation it is not
        // initialised, and its end equals its base.
        EXPECT_FALSE(PS2RuntimeTestAccess::heapInitialized(*runtime));
        const Placement& want = c.expected;
        EXPECT_EQ(PS2RuntimeTestAccess::heapBase(*runtime), want.heapBase);
        EXPECT_EQ(PS2RuntimeTestAccess::heapEnd(*runtime), want.heapBase);
        EXPECT_EQ(PS2RuntimeTestAccess::preferredBase(*runtime), want.heapBase);
        // The limit is the same for all the images here; it is the ceiling that moves with the
        // place the image was linked at.
        EXPECT_EQ(PS2RuntimeTestAccess::heapLimit(*runtime), 0x1F00000u);
        EXPECT_EQ(PS2RuntimeTestAccess::heapCeiling(*runtime), want.heapCeiling);
        EXPECT_EQ(PS2RuntimeTestAccess::callbackStackFloor(*runtime), want.stackFloor);
        EXPECT_EQ(PS2RuntimeTestAccess::callbackStackTop(*runtime), want.stackTop);
        // The first allocation builds the heap where the loader put it.
        EXPECT_EQ(runtime->guestMalloc(16, 16), want.firstAllocation);
    }
}

namespace {
// Counts how often each override ran. The callbacks capture nothing, so the counters live outside
// the test.
std::atomic<int> g_probeOverrideApplied{0};
std::atomic<int> g_wrongCrcOverrideApplied{0};
}  // namespace

TEST(ElfLoader, IdentityReachesRomDeviceIopAndOverrides) {
    TempDir dir;
    const ElfImage image = ElfImage::simple();
    // The last separator is a backslash: the name is what follows it.
    const std::string path = dir.write("disc\\SLPM_123.45", image.bytes);
    // Computed here with zlib over all bytes of the file, headers included, so the loader's value
    // is checked against an independent one.
    const uint32_t crc = static_cast<uint32_t>(::crc32(0L, image.bytes.data(), static_cast<uInt>(image.bytes.size())));

    // Empties the registry, so that no descriptor registered elsewhere can match this image.
    ps2_game_overrides::clearDescriptorsForTest();
    // Nameless descriptors, so that only the entry point and the CRC the loader passes decide.
    ps2_game_overrides::registerDescriptor(
        {"loader-probe", nullptr, 0x100008u, crc, [](PS2Runtime&) { ++g_probeOverrideApplied; }});
    // Has the same entry point and a CRC that differs in one bit, so it shows that a matching
    // entry alone does not apply an override.
    ps2_game_overrides::registerDescriptor(
        {"loader-wrong-crc", nullptr, 0x100008u, crc ^ 1u, [](PS2Runtime&) { ++g_wrongCrcOverrideApplied; }});

    auto runtime = loader_test::makeRuntime();
    // Taken after the runtime is made, because the check is on the one reset added by the load and
    // not on the total.
    const uint64_t resetsBefore = runtime->iopSubsystem()->resetCount();
    const CapturedLoad load = captureLoad(*runtime, path);
    // Comes before the ASSERT, so the probe descriptors are gone for later tests even if the load
    // failed and the test ends here.
    ps2_game_overrides::clearDescriptorsForTest();
    ASSERT_TRUE(load.result) << load.err;

    const kivo::iop::GameIdentity& identity = runtime->romDevice().identity();
    EXPECT_EQ(identity.elfName, "SLPM_123.45");
    EXPECT_EQ(identity.entry, 0x100008u);
    EXPECT_EQ(identity.crc, crc);
    EXPECT_TRUE(runtime->romDevice().configured());
    EXPECT_EQ(runtime->iopSubsystem()->resetCount(), resetsBefore + 1);
    EXPECT_EQ(g_probeOverrideApplied.load(), 1);
    EXPECT_EQ(g_wrongCrcOverrideApplied.load(), 0);
}

// ---- Cross-check against binutils ---------------------------------------------------------------

namespace {

// One LOAD row of readelf's table, in 64 bits so that sums of offset and size cannot wrap.
struct ReadelfSegment {
    uint64_t offset, vaddr, filesz, memsz;
    bool executable;
};

// Keeps its defaults if readelf could not be run or printed nothing of use; the test's assertions
// on type, machine and entry then fail.
struct ReadelfView {
    uint64_t entry = 0;
    std::string type, machine;
    std::vector<ReadelfSegment> loads;
};

// The W option keeps each program header on one line, which the parsing of LOAD rows depends on.
// The path goes to the shell in single quotes, so it must not contain one.
ReadelfView runReadelf(const std::string& path) {
    ReadelfView view;
    const std::string command = "readelf -lhW '" + path + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return view;
    char buffer[512];
    while (std::fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        const std::string line(buffer);
        // Returns the text after the key without the blanks around it or the line break, or empty
        // text if the key is not in the line: "  Type:   EXEC (Executable file)" gives "EXEC
        // (Executable file)".
        auto valueAfter = [&line](const char* key) {
            const std::size_t at = line.find(key);
            if (at == std::string::npos) return std::string();
            std::string value = line.substr(at + std::strlen(key));
            value.erase(0, value.find_first_not_of(' '));
            value.erase(value.find_last_not_of(" \n") + 1);
            return value;
        };
        if (line.find("Entry point address:") != std::string::npos) {
            // Base 0 lets stoull take the base from the 0x prefix.
            view.entry = std::stoull(valueAfter("Entry point address:"), nullptr, 0);
        } else if (line.find("  Type:") == 0) {
            view.type = valueAfter("Type:");
        } else if (line.find("  Machine:") == 0) {
            view.machine = valueAfter("Machine:");
        } else if (line.find("  LOAD ") == 0) {
            std::istringstream fields(line);
            std::vector<std::string> tokens;
            for (std::string token; fields >> token;) tokens.push_back(token);
            // LOAD offset vaddr paddr filesz memsz flag... align
            ReadelfSegment s{};
            // Token 3, the physical address, is skipped. Using at() makes a row that is too short
            // throw instead of reading beyond the vector.
            s.offset = std::stoull(tokens.at(1), nullptr, 16);
            s.vaddr = std::stoull(tokens.at(2), nullptr, 16);
            s.filesz = std::stoull(tokens.at(4), nullptr, 16);
            s.memsz = std::stoull(tokens.at(5), nullptr, 16);
            // Flags such as "R E" contain a blank and split into several tokens, so all tokens
            // after memsz are searched except the last, which is the alignment.
            for (std::size_t k = 6; k + 1 < tokens.size(); ++k) {
                s.executable |= tokens[k].find('E') != std::string::npos;
            }
            view.loads.push_back(s);
        }
    }
    ::pclose(pipe);
    return view;
}

// Gives an empty vector if the file cannot be opened, which the test below reports as a missing
// fixture.
std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

}  // namespace

TEST(ElfLoader, AgreesWithReadelfOnAnAssembledExecutable) {
    const std::string path = std::string(KIVO_FIXTURE_DIR) + "/loader/mips_fixture.elf";
    const std::vector<uint8_t> file = readFile(path);
    ASSERT_FALSE(file.empty()) << path << " missing: it is assembled at build time with binutils-mipsel-linux-gnu";

    const ReadelfView view = runReadelf(path);
    // These four checks are about the fixture and readelf, not the loader. They stop the test
    // early if the tool did not run or the executable was linked differently.
    ASSERT_NE(view.type.find("EXEC"), std::string::npos) << view.type;
    ASSERT_NE(view.machine.find("MIPS"), std::string::npos) << view.machine;
    ASSERT_EQ(view.entry, 0x100008u);
    ASSERT_EQ(view.loads.size(), 2u) << "the fixture's linker script makes a text and a data segment";

    auto runtime = loader_test::makeRuntime();
    // As the memory is not zero beforehand, the zeros checked below must come from the loader.
    std::memset(runtime->memory().rdram, 0xCC, loader_test::kMainMemorySize);
    const CapturedLoad load = captureLoad(*runtime, path);
    ASSERT_TRUE(load.result) << load.err;
    EXPECT_EQ(runtime->mainContext().pc, view.entry);

    bool sawZeroTail = false;
    for (const ReadelfSegment& s : view.loads) {
        SCOPED_TRACE(hexText(s.vaddr));
        // Keeps the memcmp below from reading past the end of the file's bytes.
        ASSERT_LE(s.offset + s.filesz, file.size());
        const uint8_t* placed = guestBytes(*runtime, static_cast<uint32_t>(s.vaddr));
        EXPECT_EQ(std::memcmp(placed, file.data() + s.offset, s.filesz), 0);
        for (uint64_t k = s.filesz; k < s.memsz; ++k) ASSERT_EQ(placed[k], 0) << k;
        // At least one segment must have a zero tail, or the loop above would run for none of them
        // and prove nothing.
        sawZeroTail |= s.memsz > s.filesz;

        std::ostringstream line;
        line << "Loading segment: " << hexText(s.vaddr) << " - " << hexText(s.vaddr + s.memsz)
             << " (filesz: " << hexText(s.filesz) << ", memsz: " << hexText(s.memsz) << ")\n";
        EXPECT_NE(load.out.find(line.str()), std::string::npos) << load.out;

        const auto start = static_cast<uint32_t>(s.vaddr);
        // The code range covers the file bytes only, so its end comes from filesz and not memsz.
        // The last file byte is still code in an executable segment; the byte at end is not,
        // whatever the flags.
        const auto end = static_cast<uint32_t>(s.vaddr + s.filesz);
        EXPECT_EQ(runtime->memory().isCodeAddress(start), s.executable);
        EXPECT_EQ(runtime->memory().isCodeAddress(end - 1), s.executable);
        EXPECT_FALSE(runtime->memory().isCodeAddress(end));
    }
    EXPECT_TRUE(sawZeroTail) << "the fixture's .bss should give the data segment memsz > filesz";
}
