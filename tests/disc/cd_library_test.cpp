// The disc library replacement: path forms, loose-file and image lookups with their LBNs, sector
// reads, the read call's recovery and callback, position records, the clock and the stream's timing.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>

#include "runtime/ee_scheduler.h"
#include "runtime/ps2_runtime.h"
#include "stubs/ps2_cd_files.h"
#include "stubs/ps2_cd_library.h"
#include "stubs/ps2_mpeg_cd_stream.h"
#include "stubs/ps2_stubs.h"
#include "tests/disc/disc_test_support.h"
#include "tests/stubs/stubs_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace disc_test;
namespace cd = ps2_stubs::cd;
using stubs_test::call;

// Guest addresses for the path, the result record and the sector data. The stream tests keep their
// mode record at kRecord + 64, clear of the 32 bytes that a search may fill.
constexpr uint32_t kName = 0x00090000u;
constexpr uint32_t kRecord = 0x00090400u;
constexpr uint32_t kBuffer = 0x00140000u;

// Points the runtime's disc folder and image at a test's files, with fresh disc tables.
class DiscPaths {
public:
    // The tables are reset after the new paths are set, so that no lookup or LBN from an earlier
    // disc folder survives into the test.
    DiscPaths(const fs::path& root, const fs::path& image) : saved(PS2Runtime::getIoPaths()) {
        PS2Runtime::IoPaths paths = saved;
        paths.cdRoot = root;
        paths.cdImage = image;
        PS2Runtime::setIoPaths(paths);
        cd::resetCdFileTablesForTesting();
        cd::resetCdLibraryForTesting();
    }
    ~DiscPaths() {
        PS2Runtime::setIoPaths(saved);
        cd::resetCdFileTablesForTesting();
        cd::resetCdLibraryForTesting();
        // A test's tick source may refer to its local variables, so it must not stay installed
        // after the test.
        cd::setCdStreamTickSourceForTesting(nullptr);
    }

private:
    PS2Runtime::IoPaths saved;
};

// One search result decoded from guest memory. The other fields mean something only when ok is
// true.
struct Found {
    bool ok = false;
    uint32_t lbn = 0, size = 0;
    std::string name;
};

Found search(guest_kit::GuestMachine& m, const std::string& path) {
    stubs_test::putString(m.rdram(), kName, path);
    // Filled with 0xAA first, so a field that the search failed to write shows up as a wrong value
    // instead of a believable zero.
    std::memset(m.rdram() + kRecord, 0xAA, 32);
    Found f;
    f.ok = call(ps2_stubs::sceCdSearchFile, m.rdram(), m.rt(), {kRecord, kName}) == 1;
    f.lbn = stubs_test::word(m.rdram(), kRecord);
    f.size = stubs_test::word(m.rdram(), kRecord + 4);
    // The name field is 16 bytes at offset 8. Going through c_str cuts the text at its first zero
    // byte.
    f.name = std::string(reinterpret_cast<const char*>(m.rdram() + kRecord + 8), 16).c_str();
    return f;
}

TEST(CdPaths, NormalFormAndLooseKeys) {
    // The prefix goes in any case, backslashes turn into slashes, one leading slash is dropped,
    // and a version is removed only if it is a single semicolon with digits, so X;1;2 and X;1a
    // stay whole. A lone dot left before the version goes too, but A.. keeps both. In cdrom0: /A
    // the space hides the slash, which therefore stays.
    const struct {
        const char* raw;
        const char* normal;
    } forms[] = {
        {"cdrom0:\\DATA\\FILE.BIN;1", "DATA/FILE.BIN"}, {"cdrom:/data/file.bin", "data/file.bin"},
        {"CDROM0:DATA/FILE.BIN", "DATA/FILE.BIN"},       {"/DATA/FILE.BIN", "DATA/FILE.BIN"},
        {"cdrom0: /A", "/A"},                            {"A.BIN  ", "A.BIN"},
        {"NAME.;1", "NAME"},                             {"A..;1", "A.."},
        {"X;1;2", "X;1;2"},                              {"X;", "X;"},
        {"X;1a", "X;1a"},                                {"cdrom0:", ""},
    };
    for (const auto& row : forms) EXPECT_EQ(cd::normalizeCdPathNoPrefix(row.raw), row.normal) << row.raw;
    for (const char* same : {"cdrom0:\\DATA\\FILE.BIN;1", "cdrom:/data/file.bin", "CDROM0:DATA/FILE.BIN", "/DATA/FILE.BIN"}) {
        EXPECT_EQ(cd::toLowerAscii(cd::normalizeCdPathNoPrefix(same)), "data/file.bin") << same;
    }
    // Leading zeros are dropped from numbers in the file name only, so FILE007 becomes file7 while
    // the folder D01 keeps its zero. A run of nothing but zeros keeps one: a000b gives a0b.
    const struct {
        const char* relative;
        const char* key;
    } keys[] = {{"DIR/FILE007.BIN;1", "dir/file7.bin"}, {"a000b", "a0b"}, {"D01/F00", "d01/f0"}, {"x0.bin", "x0.bin"}};
    for (const auto& row : keys) EXPECT_EQ(cd::cdLoosePathKeyFromRelative(row.relative), row.key) << row.relative;
    // A bare prefix leaves no path to make a key from, and that is an exception rather than an
    // empty key.
    EXPECT_THROW(cd::cdLoosePathKeyFromRelative("cdrom0:"), std::runtime_error);
}

TEST(CdFiles, LooseLookupsStayInsideTheDiscFolder) {
    ScratchDir scratch;
    const fs::path root = scratch / "disc";
    writeFile(root / "Data" / "File.Bin", pattern(5000, 1));
    writeFile(root / "dir" / "file7.bin", pattern(100, 2));
    writeFile(root / "deep" / "tree" / "LEAF.DAT", "leaf");
    writeFile(scratch / "outside.txt", "secret");
    fs::create_symlink(scratch / "outside.txt", root / "Data" / "out.txt");
    // This link can be found by its name alone, so it tests the leaf index, while out.txt tests
    // the direct path.
    fs::create_symlink(scratch / "outside.txt", root / "deep" / "ESCAPE.TXT");
    guest_kit::GuestMachine m;
    DiscPaths paths(root, "");

    const Found first = search(m, "cdrom0:\\DATA\\FILE.BIN;1");
    ASSERT_TRUE(first.ok);
    EXPECT_EQ(first.lbn, cd::kFirstPseudoLbn);
    EXPECT_EQ(first.size, 5000u);
    EXPECT_EQ(first.name, "FILE.BIN") << "the game's own letters";
    // Asking again in another spelling must return the same LBN. A second range for the same file
    // would also move the LBN expected for the next file.
    EXPECT_EQ(search(m, "data/file.bin").lbn, first.lbn) << "the same key";
    const Found second = search(m, "DIR/FILE007.BIN;1");
    ASSERT_TRUE(second.ok) << "through the loose-path index";
    // The first file has 5000 bytes and so takes 3 sectors of 2048. One more sector is left free
    // before the next file starts.
    EXPECT_EQ(second.lbn, cd::kFirstPseudoLbn + 3 + 1);
    // There is no folder OTHER, so the file is found by its last part only, wherever it lies in
    // the tree.
    const Found leaf = search(m, "OTHER/LEAF.DAT");
    ASSERT_TRUE(leaf.ok) << "through the leaf index";
    EXPECT_EQ(leaf.size, 4u);
    for (const char* refused : {"../outside.txt", "DATA/../../outside.txt", "DATA/OUT.TXT", "ESCAPE.TXT"}) {
        EXPECT_FALSE(search(m, refused).ok) << refused;
    }

    uint8_t* out = m.rdram() + kBuffer;
    std::memset(out, 0xCC, 3 * 2048);
    // Starts at the third sector of the file, which holds the last 5000 - 4096 = 904 bytes. The
    // two sectors after it are the free one and the first of file7.bin, yet both must read as
    // zeros.
    ASSERT_TRUE(cd::readCdSectors(first.lbn + 2, 3, out, 3 * 2048));
    const std::string host = readFile(root / "Data" / "File.Bin");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 5000 - 4096), host.substr(4096)) << "the file's tail";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out) + 904, 3 * 2048 - 904), std::string(3 * 2048 - 904, '\0'))
        << "then zeros, never the next file";
    EXPECT_FALSE(cd::readCdSectors(0x50, 1, out, 2048)) << "no image and no file there";
}

TEST(CdFiles, ImageLsnsAndDualLayer) {
    ScratchDir scratch;
    const fs::path tree0 = scratch / "t0", tree1 = scratch / "t1", loose = scratch / "loose";
    writeFile(tree0 / "DATA" / "FILE.BIN", pattern(9000, 3));
    writeFile(tree0 / "DATA" / "DIFF.BIN", pattern(100, 4));
    writeFile(tree1 / "LAYER1.BIN", pattern(6000, 5));
    writeFile(tree1 / "PAD.BIN", pattern(300000, 6));
    writeFile(loose / "data" / "file.bin", readFile(tree0 / "DATA" / "FILE.BIN"));
    // One byte longer than the copy in the image, to make the sizes differ; the loose file.bin has
    // exactly the image's size.
    writeFile(loose / "DATA" / "DIFF.BIN", pattern(101, 4));
    const fs::path l0 = scratch / "l0.iso", l1 = scratch / "l1.iso", dual = scratch / "dual.iso";
    ASSERT_EQ(run("xorriso -as mkisofs -quiet -o " + quote(l0) + " " + quote(tree0)).status, 0);
    ASSERT_EQ(run("genisoimage -quiet -o " + quote(l1) + " " + quote(tree1)).status, 0);
    ASSERT_EQ(run("cat " + quote(l0) + " " + quote(l1) + " > " + quote(dual)).status, 0);
    // The volume size of the first image, in sectors, is also the sector where the second begins
    // once the two are joined.
    const uint32_t v = isoinfoVolumeSize(l0);
    auto extent = [](const fs::path& image, const std::string& dir, const std::string& name) {
        for (const IsoListing& item : isoinfoListing(image)) {
            if (item.directory == dir && item.name == name) return item.extent;
        }
        return 0u;
    };
    guest_kit::GuestMachine m;
    DiscPaths paths(loose, dual);

    uint32_t start = 0;
    ASSERT_TRUE(cd::getCdImageLayer1Start(start));
    EXPECT_EQ(start, v);
    const Found same = search(m, "DATA/FILE.BIN;1");
    EXPECT_EQ(same.lbn, extent(l0, "/DATA/", "FILE.BIN;1")) << "a loose copy of the same size keeps the image's LSN";
    const Found differs = search(m, "DATA/DIFF.BIN");
    EXPECT_EQ(differs.lbn, cd::kFirstPseudoLbn) << "sizes differ";
    const Found layer1 = search(m, "LAYER1.BIN");
    ASSERT_TRUE(layer1.ok);
    // The second image counts sectors from its own start, so its extents need the length of the
    // first layer added.
    EXPECT_EQ(layer1.lbn, v + extent(l1, "/", "LAYER1.BIN;1"));
    EXPECT_EQ(layer1.size, 6000u);

    // Reads through the guest call and compares with the same sectors taken from the raw image by
    // dd, so the check does not depend on the library's own addressing.
    EXPECT_EQ(call(ps2_stubs::sceCdRead, m.rdram(), m.rt(), {layer1.lbn, 3, kBuffer}), 1);
    const CommandResult dd = run("dd if=" + quote(dual) + " bs=2048 skip=" + std::to_string(layer1.lbn) +
                                 " count=3 status=none");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.rdram() + kBuffer), 3 * 2048), dd.output);

    const uint64_t total = fs::file_size(dual) / 2048;
    std::memset(m.rdram() + kBuffer, 0xCC, 2048);
    // The first of the two sectors exists and the second does not. The whole read is refused
    // before anything is copied.
    EXPECT_FALSE(cd::readCdSectors(static_cast<uint32_t>(total - 1), 2, m.rdram() + kBuffer, 4096));
    EXPECT_EQ(m.rdram()[kBuffer], 0xCC) << "a read past the image's end leaves the destination";
    EXPECT_EQ(call(ps2_stubs::sceCdReadDvdDualInfo, m.rdram(), m.rt(), {kRecord, kRecord + 4}), 1);
    EXPECT_EQ(stubs_test::word(m.rdram(), kRecord), 1u);
    EXPECT_EQ(stubs_test::word(m.rdram(), kRecord + 4), v);
}

// Does nothing but return. The test counts queued invocations and never runs the scheduler, so
// only the registered address matters.
void callbackTarget(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }

TEST(CdRead, ZeroSectorsRecoveryCallbackAndFailure) {
    ScratchDir scratch;
    writeFile(scratch / "disc" / "A.BIN", pattern(4096, 7));
    guest_kit::GuestMachine m;
    guest_kit::FunctionTable table;
    table.add(&callbackTarget, {0x00100200u});
    DiscPaths paths(scratch / "disc", "");
    const Found a = search(m, "A.BIN");
    ASSERT_TRUE(a.ok);

    R5900Context ctx = stubs_test::makeContext({0x00100200u});
    ctx.gpr[28].u64[0] = 0x1234;
    ps2_stubs::sceCdCallback(m.rdram(), &ctx, m.rt());
    // A read of no sectors succeeds and still queues the callback, but adds nothing to the sector
    // count.
    EXPECT_EQ(call(ps2_stubs::sceCdRead, m.rdram(), m.rt(), {a.lbn, 0, kBuffer}), 1);
    EXPECT_EQ(m.scheduler().pendingInvocationCount(), 1u) << "the callback, queued for later";
    EXPECT_EQ(ps2_stubs::g_cdSectorsRead.load(), 0u);

    // (buffer, sectors, LBN) in the registers: the buffer is no LBN, so the swap is found.
    std::memset(m.rdram() + kBuffer, 0, 4096);
    // Taken as an LBN, 0x140000 belongs to no file and there is no image, so the first reading of
    // the arguments fails. Only then are they tried the other way round, and the failed attempt
    // must not be counted.
    EXPECT_EQ(call(ps2_stubs::sceCdRead, m.rdram(), m.rt(), {kBuffer, 2, a.lbn}), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.rdram() + kBuffer), 4096), readFile(scratch / "disc" / "A.BIN"));
    EXPECT_EQ(ps2_stubs::g_cdSectorsRead.load(), 2u) << "the sectors asked for, once";
    EXPECT_EQ(m.scheduler().pendingInvocationCount(), 2u);

    std::memset(m.rdram() + kBuffer, 0xCC, 2048);
    // Neither order of these arguments names a known sector. The result is 0, and the buffer is
    // cleared so that the game does not take old bytes for data.
    EXPECT_EQ(call(ps2_stubs::sceCdRead, m.rdram(), m.rt(), {0x300, 1, kBuffer}), 0);
    EXPECT_EQ(m.rdram()[kBuffer], 0) << "a failed read leaves zeros";
    EXPECT_EQ(m.scheduler().pendingInvocationCount(), 2u) << "and no callback";
    EXPECT_EQ(call(ps2_stubs::sceCdGetError, m.rdram(), m.rt(), {}), -1);
    EXPECT_EQ(call(ps2_stubs::sceCdStatus, m.rdram(), m.rt(), {}), 0);
    // The error and the status of the failed read last until sceCdInit, which sets them back to 0
    // and 6.
    call(ps2_stubs::sceCdInit, m.rdram(), m.rt(), {0});
    EXPECT_EQ(call(ps2_stubs::sceCdStatus, m.rdram(), m.rt(), {}), 6);
    EXPECT_EQ(call(ps2_stubs::sceCdGetError, m.rdram(), m.rt(), {}), 0);
}

TEST(CdPositions, IntToPosAndBack) {
    guest_kit::GuestMachine m;
    // The position is the LSN plus 150 frames, split at 75 frames a second and stored as BCD. So
    // 4350 becomes 4500 frames, exactly one minute, and 449849 becomes 449999, which is 99:59:74,
    // the last position two BCD minute digits can hold.
    const struct {
        uint32_t lsn;
        uint8_t bytes[4];
    } table[] = {{0, {0x00, 0x02, 0x00, 0}}, {4350, {0x01, 0x00, 0x00, 0}}, {74, {0x00, 0x02, 0x74, 0}},
                 {449849, {0x99, 0x59, 0x74, 0}}};
    for (const auto& row : table) {
        EXPECT_EQ(call(ps2_stubs::sceCdIntToPos, m.rdram(), m.rt(), {row.lsn, kRecord}), 1);
        EXPECT_EQ(std::memcmp(m.rdram() + kRecord, row.bytes, 4), 0) << row.lsn;
        EXPECT_EQ(call(ps2_stubs::sceCdPosToInt, m.rdram(), m.rt(), {kRecord}), static_cast<int64_t>(row.lsn));
    }
    std::memset(m.rdram() + kRecord, 0, 4);
    // An all-zero record is position 0, which lies 150 frames before sector 0. The result is
    // therefore negative without being an error.
    EXPECT_EQ(call(ps2_stubs::sceCdPosToInt, m.rdram(), m.rt(), {kRecord}), -150);
    EXPECT_EQ(call(ps2_stubs::sceCdPosToInt, m.rdram(), m.rt(), {0x50000000u}), -1);
}

// Run under faketime in a child: one instant, two zones, so the record must follow local time.
TEST(CdClock, ReadClockChild) {
    if (std::getenv("KIVO_CD_CLOCK_CHILD") == nullptr) GTEST_SKIP() << "runs in CdClock.UnderFaketime";
    guest_kit::GuestMachine m;
    EXPECT_EQ(call(ps2_stubs::sceCdReadClock, m.rdram(), m.rt(), {kRecord}), 1);
    char text[32];
    // Each step writes three characters and a terminator, which the next step overwrites. Eight
    // bytes need 25 characters of the 32.
    for (int i = 0; i < 8; ++i) std::snprintf(text + 3 * i, 4, "%02x ", m.rdram()[kRecord + i]);
    std::printf("clock=%s\n", text);
}

TEST(CdClock, UnderFaketime) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "libfaketime cannot be preloaded ahead of a sanitizer runtime";
#endif
    const char* lib = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
    if (!fs::exists(lib)) GTEST_SKIP() << "faketime is not installed";
    // 2009-07-05 13:45:09 UTC.
    const struct {
        const char* zone;
        const char* expected;
    } table[] = {{"TZ=UTC", "00 09 45 13 00 05 07 09 "}, {"TZ=Asia/Tokyo", "00 09 45 22 00 05 07 09 "}};
    for (const auto& row : table) {
        // LD_PRELOAD acts only when a process starts, so the clock can be replaced only in a new
        // one. A skipped child exits with 0 as well, so the printed record is what counts.
        const child_process::Result child = child_process::runThisTestBinary(
            "CdClock.ReadClockChild", {"KIVO_CD_CLOCK_CHILD=1", row.zone, std::string("LD_PRELOAD=") + lib,
                                       "FAKETIME_FMT=%s", "FAKETIME=1246801509", "DONT_FAKE_MONOTONIC=1"});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        EXPECT_NE(child.output.find(std::string("clock=") + row.expected), std::string::npos) << row.zone << "\n"
                                                                                            << child.output;
    }
}

TEST(CdStream, ProductionFollowsTheTicks) {
    ScratchDir scratch;
    writeFile(scratch / "disc" / "MOVIE.PSS", pattern(100 * 2048, 9));
    writeFile(scratch / "disc" / "TEN.BIN", pattern(10 * 2048, 10));
    guest_kit::GuestMachine m;
    DiscPaths paths(scratch / "disc", "");
    uint64_t tick = 100;
    // The source reads the local variable by reference, so adding to tick is all it takes to move
    // the stream's time forward.
    cd::setCdStreamTickSourceForTesting([&tick] { return tick; });
    const Found movie = search(m, "MOVIE.PSS");
    ASSERT_TRUE(movie.ok);
    const uint32_t modeRecord = kRecord + 64;
    m.rdram()[modeRecord + 1] = 0;  // spindle byte 0: the default rate

    // One tick: 45 sectors produced, 2700 units left over; a non-blocking read of 40 takes 32.
    EXPECT_EQ(call(ps2_stubs::sceCdStStart, m.rdram(), m.rt(), {movie.lbn, modeRecord}), 1);
    tick += 1;
    // The 45 sectors of this tick hold two whole banks of 16, so 32 are ready. The leftover fits a
    // tick of 1001/60000 second: 2700 x 1001 is 2702700, and 45 x 60000 of that is used, which
    // leaves 2700.
    EXPECT_EQ(call(ps2_stubs::sceCdStStat, m.rdram(), m.rt(), {}), 32);
    EXPECT_EQ(cd::streamTiming().productionRemainder, 2700u);
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, m.rdram(), m.rt(), {40, kBuffer, 0, kRecord}), 32);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.rdram() + kBuffer), 32 * 2048),
              readFile(scratch / "disc" / "MOVIE.PSS").substr(0, 32 * 2048));

    // Twenty idle ticks compute 900 sectors but fill only the 64-sector buffer; the remainder goes.
    EXPECT_EQ(call(ps2_stubs::sceCdStSeek, m.rdram(), m.rt(), {movie.lbn}), 1);
    tick += 20;
    call(ps2_stubs::sceCdStStat, m.rdram(), m.rt(), {});
    // Time lost to a full buffer is not saved up: production stops at 64 sectors and the fraction
    // is cleared, so the stream cannot catch up in a burst later.
    EXPECT_EQ(cd::streamTiming().producedSectors, 64u);
    EXPECT_EQ(cd::streamTiming().productionRemainder, 0u);

    // A file that ends 10 sectors on: all 10 without bank rounding, then the end.
    const Found ten = search(m, "TEN.BIN");
    const uint64_t generation = ps2_stubs::mpegCdStreamState().generation;
    call(ps2_stubs::sceCdStStart, m.rdram(), m.rt(), {ten.lbn, modeRecord});
    EXPECT_EQ(ps2_stubs::mpegCdStreamState().generation, generation + 1);
    tick += 2;
    // Ten sectors are fewer than a bank, so at the end of the data the rule of whole banks must
    // give way, or the tail could never be read. The next read returns 0 and notes the end once
    // more.
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, m.rdram(), m.rt(), {16, kBuffer, 0, kRecord}), 10);
    EXPECT_TRUE(ps2_stubs::mpegCdStreamState().dataEnded);
    EXPECT_EQ(ps2_stubs::mpegCdStreamState().producedBytes, 10u * 2048);
    const uint64_t eofs = ps2_stubs::mpegCdStreamState().eofNotes;
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, m.rdram(), m.rt(), {16, kBuffer, 0, kRecord}), 0);
    EXPECT_EQ(ps2_stubs::mpegCdStreamState().eofNotes, eofs + 1);

    // Buffer set-up and rates.
    EXPECT_EQ(call(ps2_stubs::sceCdStInit, m.rdram(), m.rt(), {64, 128, kBuffer}), 0);
    EXPECT_EQ(call(ps2_stubs::sceCdStInit, m.rdram(), m.rt(), {100, 3, kBuffer}), 1);
    EXPECT_EQ(cd::streamTiming().bankSectors, 33u);
    const struct {
        uint8_t spindle;
        uint32_t rate;
    } rates[] = {{0, 2700}, {2, 675}, {3, 1350}, {4, 2700}, {10, 2700}, {11, 1080}, {12, 2700}};
    for (const auto& row : rates) {
        m.rdram()[modeRecord + 1] = row.spindle;
        call(ps2_stubs::sceCdStStart, m.rdram(), m.rt(), {movie.lbn, modeRecord});
        EXPECT_EQ(cd::streamTiming().sectorsPerSecond, row.rate) << int(row.spindle);
    }
    call(ps2_stubs::sceCdStStop, m.rdram(), m.rt(), {});
    // This is the blocking form of the read. On a stopped stream nothing more is produced, so it
    // must return at once instead of waiting.
    EXPECT_EQ(call(ps2_stubs::sceCdStRead, m.rdram(), m.rt(), {16, kBuffer, 1, kRecord}), 0) << "a stopped stream";
}

}  // namespace

namespace {

constexpr uint32_t kStreamMain = 0x00100100u;
// The return address of the call made at kStreamMain: a MIPS call returns past itself and its
// delay slot, 8 bytes on.
constexpr uint32_t kStreamAfterRead = 0x00100108u;
constexpr uint32_t kStreamRead = 0x00100180u;

// Shared between the test and the guest code, because guest functions are plain function pointers
// and cannot capture anything. The result starts at -99, which remains if the code after the read
// is never reached.
struct BlockingRun {
    uint32_t lbn = 0;
    uint64_t startTick = 0, endTick = 0;
    int64_t result = -99;
};
BlockingRun g_blocking;

// sceCdStRead as the game reaches it: the forwarder returns to the caller's ra.
void stReadForwarder(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    // The return address goes into pc before the call, so if the read puts the thread to sleep, it
    // wakes in the caller and not here.
    ctx->pc = ctx->gpr[31].u32[0];
    ps2_stubs::sceCdStRead(rdram, ctx, rt);
}

void blockingMain(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    // The function is entered twice when the read sleeps: at its start, and again at
    // kStreamAfterRead. The second entry jumps past the set-up, which would otherwise restart the
    // stream.
    switch (guest_kit::resumePoint(ctx, {kStreamAfterRead})) {
        case 1: goto after;
        default: break;
    }
    {
        // Uses a context of its own so that the registers of the running thread are left alone.
        // The enclosing braces also keep the goto from jumping over this initialisation.
        R5900Context start = stubs_test::makeContext({g_blocking.lbn, kRecord + 64});
        ps2_stubs::sceCdStStart(rdram, &start, rt);
    }
    g_blocking.startTick = rt->eeScheduler()->currentVSyncTick();
    guest_kit::setGpr32(ctx, guest_kit::a0, 40);
    guest_kit::setGpr32(ctx, guest_kit::a1, kBuffer);
    guest_kit::setGpr32(ctx, guest_kit::a2, 1);
    guest_kit::setGpr32(ctx, guest_kit::a3, kRecord);
    // A false result means the read did not come straight back, so the function must leave at
    // once; the scheduler enters it again at kStreamAfterRead.
    if (!guest_kit::jal(rdram, ctx, rt, kStreamMain, kStreamRead, &stReadForwarder)) return;
after:
    g_blocking.result = ctx->gpr[2].s64[0];
    g_blocking.endTick = rt->eeScheduler()->currentVSyncTick();
    // Ends the run, so that m.run() returns to the test.
    rt->eeScheduler()->requestStop();
    guest_kit::jrRa(ctx);
}

// A blocking read sleeps for the ticks its shortfall needs: 16 sectors take one tick, and the last 8
// of 40 wait for a second tick because only whole banks may be taken before the file's end.
TEST(CdStream, BlockingReadSleepsUntilEnoughIsProduced) {
    ScratchDir scratch;
    writeFile(scratch / "disc" / "MOVIE.PSS", pattern(100 * 2048, 11));
    guest_kit::GuestMachine m;
    DiscPaths paths(scratch / "disc", "");
    const Found movie = search(m, "MOVIE.PSS");
    ASSERT_TRUE(movie.ok);
    // Cleared first, so values from an earlier run in the same process cannot satisfy the checks.
    g_blocking = {};
    g_blocking.lbn = movie.lbn;
    m.rdram()[kRecord + 64 + 1] = 4;
    guest_kit::FunctionTable table;
    // Both addresses lead to the same function, so a thread that slept in the read finds its way
    // back into it.
    table.add(&blockingMain, {kStreamMain, kStreamAfterRead});
    table.add(&stReadForwarder, {kStreamRead});
    m.reset(kStreamMain);
    m.run();
    EXPECT_EQ(g_blocking.result, 40);
    // The first tick produces 45 sectors, of which 32 can be taken. The remaining 13 would cover
    // the missing 8 but are less than a bank, so the read sleeps for one more tick.
    EXPECT_EQ(g_blocking.endTick, g_blocking.startTick + 2);
    EXPECT_EQ(stubs_test::word(m.rdram(), kRecord), 0u) << "no error";
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.rdram() + kBuffer), 40 * 2048),
              readFile(scratch / "disc" / "MOVIE.PSS").substr(0, 40 * 2048));
}

}  // namespace
