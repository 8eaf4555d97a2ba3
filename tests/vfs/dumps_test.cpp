/*
 * Checks the dumps of guest memory, the environment switches that ask for them, and the files
 * written for a VU1 program. The fixture's guest memory holds a pattern of a different seed in
 * each region, so a region written to the wrong file or cut short shows up in a byte comparison.
 * Parsed switches live outside the fixture and last between calls: a test sets its variable,
 * resets the switches, and only then calls the tick functions with the guest words it has
 * prepared. Results are read from the files on disk and from the exact log lines.
 */
#include "runtime/ps2_dumps.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "tests/vfs/vfs_test_support.h"
#include "vu/vu_state.h"

namespace {

namespace fs = std::filesystem;
using namespace vfs_test;

// The first vector is taken by value, so appending to it leaves the caller's vector alone.
std::vector<uint8_t> concat(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The five files of a dump of base path `base`, each with the bytes it must hold.
void expectGuestDumpFiles(const std::string& base, bool withIop) {
    struct Expected {
        std::string path;
        std::vector<uint8_t> bytes;
    };
    // The seeds must match the ones the guest memory was filled with. The .vu0 and .vu1 files each
    // hold two regions back to back, 2 * 4096 and 2 * 16384 bytes, and the two seeds in each fix
    // their order.
    std::vector<Expected> files = {
        {base, pattern(0x2000000u, 1)},
        {base + ".spr", pattern(16384, 2)},
        {base + ".vu0", concat(pattern(4096, 3), pattern(4096, 4))},
        {base + ".vu1", concat(pattern(16384, 5), pattern(16384, 6))},
    };
    if (withIop) files.push_back({base + ".iop", pattern(0x200000u, 9)});
    // Runs parallel to the file list by index, so a new file needs its size at the same place. The
    // fifth size is reached only when the IOP file was added.
    const size_t sizes[] = {33554432, 16384, 8192, 32768, 2097152};
    for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].path);
        // A missing file makes file_size throw, which fails the test. A wrong size leaves only
        // this helper, and the calling test goes on.
        ASSERT_EQ(fs::file_size(files[i].path), sizes[i]);
        EXPECT_TRUE(readHostBytes(files[i].path) == files[i].bytes);
    }
    if (!withIop) {
        EXPECT_FALSE(fs::exists(base + ".iop"));
    }
}

// The IOP reader and the switches are process-wide, so they are cleared after each test to keep
// one test's request out of the next.
class GuestDump : public ::testing::Test {
protected:
    // Runs after the locals of the test body are destroyed, so no ScopedEnv is alive any more when
    // the switches are reset.
    void TearDown() override {
        setGuestDumpIopReader({});
        resetGuestDumpSwitchesForTesting();
    }
    PatternedMemory guest;
    TempDir dir;
};

TEST_F(GuestDump, FilesHoldEveryMemoryByteForByte) {
    // Seed 9 is the one expectGuestDumpFiles looks for in the .iop file. Returning true tells the
    // dump that the bytes are valid.
    setGuestDumpIopReader([](void* destination, size_t size) {
        fillPattern(static_cast<uint8_t*>(destination), size, 9);
        return true;
    });
    const std::string base = (dir / "sync.bin").string();
    ASSERT_TRUE(writeGuestDump(base, guest.memory));
    expectGuestDumpFiles(base, true);

    // The asynchronous dump copies at the call: later guest writes must not reach it.
    std::mutex mutex;
    // The callback reaches these locals by reference and may run on another thread, so the mutex
    // guards both flags and the test waits for the callback before it reads them.
    std::condition_variable finished;
    bool done = false, written = false;
    const std::string async = (dir / "async.bin").string();
    writeGuestDumpAsync(async, guest.memory, [&](bool ok) {
        std::lock_guard<std::mutex> lock(mutex);
        done = true;
        written = ok;
        finished.notify_all();
    });
    // The XOR changes every bit of the byte, so a dump that still read live memory would differ
    // from the pattern at 0x1234. The same XOR further down restores the byte before the third
    // dump.
    guest.memory.rdram[0x1234] ^= 0xFF;
    std::unique_lock<std::mutex> lock(mutex);
    // The predicate also covers a callback that finished before the wait began, whose notification
    // nobody would have heard. The time limit turns a lost callback into a failure instead of a
    // hang.
    ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
    EXPECT_TRUE(written);
    expectGuestDumpFiles(async, true);

    // An IOP that cannot be read leaves out its file only.
    guest.memory.rdram[0x1234] ^= 0xFF;
    // A reader that returns false is not a failed dump: the call below still returns true, and the
    // .iop file must not exist at all.
    setGuestDumpIopReader([](void*, size_t) { return false; });
    const std::string noIop = (dir / "noiop.bin").string();
    EXPECT_TRUE(writeGuestDump(noIop, guest.memory));
    expectGuestDumpFiles(noIop, false);
}

TEST_F(GuestDump, FailedWritesAreReportedAndNeverAnnounced) {
    // A directory in the place of one file: that file fails, the others are still written.
    const std::string base = (dir / "partial.bin").string();
    // A directory cannot be opened for writing whatever rights the user has, so this fails for
    // root too, where a read-only file would not.
    fs::create_directory(base + ".spr");
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeGuestDump(base, guest.memory));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[dump] failed to write " + base + ".spr"), std::string::npos) << err;
    // The main file and .vu1 stand on either side of .spr in the list of files, so their full
    // sizes show that the failure did not end the dump early.
    EXPECT_EQ(fs::file_size(base), 0x2000000u);
    EXPECT_EQ(fs::file_size(base + ".vu1"), 32768u);

    std::mutex mutex;
    std::condition_variable finished;
    // Three states: -1 until the callback has run, then 1 for success or 0 for failure. A plain
    // bool could not tell a failure from a callback still to come.
    int result = -1;
    testing::internal::CaptureStderr();
    writeGuestDumpAsync((dir / "missing/dir/f8.bin").string(), guest.memory, [&](bool ok) {
        std::lock_guard<std::mutex> lock(mutex);
        result = ok ? 1 : 0;
        finished.notify_all();
    });
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(finished.wait_for(lock, std::chrono::seconds(30), [&] { return result != -1; }));
    }
    // The text is dropped, but the capture has to be closed: the test framework allows one stderr
    // capture at a time, and another starts below.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result, 0);

    // The switch-driven dump says it failed instead of pointing at a file that is not there.
    const std::string missing = (dir / "missing/out.bin").string();
    // Tick 0 has already been reached at the first call with tick 1, so the dump is tried at once,
    // in a directory that was never created.
    ScopedEnv env("KIVO_DUMP_RAM", ("0:" + missing).c_str());
    resetGuestDumpSwitchesForTesting();
    LogWatch log;
    testing::internal::CaptureStderr();
    dumpGuestRamAtTick(1, 0, guest.memory);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.joined(), "[run:dump-ram] tick=1 vsync=0 failed: " + missing + "\n");
}

// A request is either a tick or, after '?', words joined by '&' with an optional '@' delay; the
// path comes last. A conditional request has no tick of its own and holds UINT64_MAX there.
TEST(DumpSwitches, DumpRamGrammar) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t tick;
        std::vector<ps2_diag::MemoryCondition> conditions;
        uint64_t delay;
        const char* path;
    };
    // Numbers take their base from the prefix: 0x10 is 16, 010 is octal 8, and 08 is refused
    // because 8 is no octal digit. Addresses are kept as written, so 0x80001000 is not masked at
    // this stage.
    const Case cases[] = {
        {"0:out.bin", true, 0, {}, 0, "out.bin"},
        {"0x10:logs/a:b.bin", false, 0, {}, 0, ""},  // the path follows the last ':'
        {"0x10:b.bin", true, 16, {}, 0, "b.bin"},
        {"010:b.bin", true, 8, {}, 0, "b.bin"},
        {"?0x1000=5@10:out.bin", true, UINT64_MAX, {{0x1000, 5}}, 10, "out.bin"},
        {"?0x80001000=5:out.bin", true, UINT64_MAX, {{0x80001000u, 5}}, 0, "out.bin"},
        {"?0x10 7&0x20=8:x", false, 0, {}, 0, ""},
        {"?0x10=7&0x20=8@0:x", true, UINT64_MAX, {{0x10, 7}, {0x20, 8}}, 0, "x"},
        {"?4096 9:x", false, 0, {}, 0, ""},
        {"?0x1000 = 5:x", false, 0, {}, 0, ""},
        {"?0x100000000=1:x", false, 0, {}, 0, ""},  // an address above 32 bits
        {"?0x10=0x1FFFFFFFF:x", false, 0, {}, 0, ""},
        {"?0x10=:x", false, 0, {}, 0, ""},
        {"?0x10=1@:x", false, 0, {}, 0, ""},
        {"99999999999999999999:x", false, 0, {}, 0, ""},  // above 64 bits
        {"12abc:x", false, 0, {}, 0, ""},
        {"-1:x", false, 0, {}, 0, ""},
        {"08:x", false, 0, {}, 0, ""},
        {"123", false, 0, {}, 0, ""},
        {"5:", false, 0, {}, 0, ""},
        {"", false, 0, {}, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GuestRamDumpRequest request;
        std::string error;
        ASSERT_EQ(parseDumpRamRequest(c.text, request, error), c.ok) << error;
        // A refused request must explain itself and leave the path empty, so that a caller cannot
        // take it for a usable one.
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            EXPECT_TRUE(request.path.empty());
            continue;
        }
        EXPECT_EQ(request.targetTick, c.tick);
        EXPECT_EQ(request.conditional, !c.conditions.empty());
        ASSERT_EQ(request.conditions.size(), c.conditions.size());
        for (size_t i = 0; i < c.conditions.size(); ++i) {
            EXPECT_EQ(request.conditions[i].address, c.conditions[i].address);
            EXPECT_EQ(request.conditions[i].value, c.conditions[i].value);
        }
        EXPECT_EQ(request.delay, c.delay);
        EXPECT_EQ(request.path, c.path);
    }
}

// Entries are separated by ';' and parsed one by one: a bad entry adds one error and no watch, and
// an empty one adds neither.
TEST(DumpSwitches, DumpRamWhenGrammar) {
    struct Entry {
        uint32_t address, width, value;
        bool negate;
        const char* path;
    };
    struct Case {
        const char* text;
        std::vector<Entry> entries;
        size_t errors;
    };
    // The path starts at the first ':' after the operator, so c:/x stays whole. The width defaults
    // to 32 bits and is read as decimal: /08 gives 8, although 08 is refused as a tick above.
    const Case cases[] = {
        {"0x2000/16!=0:a.bin;;0x3000=7:b.bin", {{0x2000, 16, 0, true, "a.bin"}, {0x3000, 32, 7, false, "b.bin"}}, 0},
        {"0x2000:path=1;0x2000=1", {}, 2},  // colon before the operator; no colon at all
        {"0x10=1:c:/x;0x20/08=3:y", {{0x10, 32, 1, false, "c:/x"}, {0x20, 8, 3, false, "y"}}, 0},
        {"0x10/64=1:wide.bin", {}, 1},  // wider than the 32-bit value
        {"0x10/4=1:a;0x10/x=1:b;0x10/=1:c;0x10/99999999999=1:d", {}, 4},
        {"0x1FFFFFFFF=1:a;0x10=0x100000000:b;zz=1:c;0x10=:d;0x10=5x:e;0x10!1:f;0x10=1:", {}, 7},
        {";;;", {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        std::vector<std::string> errors;
        const auto watches = parseDumpRamWhen(c.text, errors);
        EXPECT_EQ(errors.size(), c.errors);
        ASSERT_EQ(watches.size(), c.entries.size());
        for (size_t i = 0; i < watches.size(); ++i) {
            EXPECT_EQ(watches[i].address, c.entries[i].address);
            EXPECT_EQ(watches[i].widthBits, c.entries[i].width);
            EXPECT_EQ(watches[i].value, c.entries[i].value);
            EXPECT_EQ(watches[i].negate, c.entries[i].negate);
            EXPECT_EQ(watches[i].path, c.entries[i].path);
            EXPECT_FALSE(watches[i].fired);
        }
    }
}

TEST_F(GuestDump, DumpRamFiresOnceAtItsTickOrCondition) {
    const std::string out = (dir / "tick.bin").string();
    {
        ScopedEnv env("KIVO_DUMP_RAM", ("0:" + out).c_str());
        resetGuestDumpSwitchesForTesting();
        dumpGuestRamAtTick(1, 0, guest.memory);
        EXPECT_EQ(fs::file_size(out), 0x2000000u);
        // With the file removed, a second dump would show by creating it again.
        fs::remove(out);
        dumpGuestRamAtTick(2, 1, guest.memory);
        EXPECT_FALSE(fs::exists(out));
    }

    // Masked address, a delay counted in vsyncs from the frame that matched.
    const std::string cond = (dir / "cond.bin").string();
    // The watched address 0x80001000 and the word set at 0x1000 are the same place once the
    // address is masked to main memory.
    ScopedEnv env("KIVO_DUMP_RAM", ("?0x80001000=5@10:" + cond).c_str());
    resetGuestDumpSwitchesForTesting();
    LogWatch log;
    // The word still holds the fill pattern here. A false match at vsync 100 would be due at 110,
    // where the test still expects no file.
    dumpGuestRamAtTick(1, 100, guest.memory);
    guest.setWord(0x1000, 5);
    dumpGuestRamAtTick(2, 101, guest.memory);
    // The match at vsync 101 is remembered, so clearing the word does not cancel the dump: 101 +
    // 10 = 111, one vsync after the call below.
    guest.setWord(0x1000, 0);
    dumpGuestRamAtTick(3, 110, guest.memory);
    EXPECT_FALSE(fs::exists(cond));
    dumpGuestRamAtTick(4, 111, guest.memory);
    EXPECT_TRUE(fs::exists(cond));
    EXPECT_EQ(log.joined(), "[run:dump-ram] tick=4 vsync=111 -> " + cond + "\n");
}

TEST_F(GuestDump, SignalDumpsAreNumberedInTheirDirectory) {
    ScopedEnv noRequest("KIVO_DUMP_RAM", nullptr);
    ScopedEnv signalDir("KIVO_DUMP_RAM_SIGNAL_DIR", dir.path().c_str());
    resetGuestDumpSwitchesForTesting();
    // This call has to come before the first raise, because the default action of SIGUSR1 ends the
    // process.
    dumpGuestRamAtTick(1, 0, guest.memory);  // installs the handler
    for (int n = 0; n < 2; ++n) {
        // raise returns after the handler has run, but the file is written by the next tick call.
        // Ticks 2 and 3 therefore produce sigdump0 and sigdump1.
        std::raise(SIGUSR1);
        LogWatch log;
        dumpGuestRamAtTick(2 + n, 7, guest.memory);
        const std::string path = (dir / ("sigdump" + std::to_string(n) + ".bin")).string();
        EXPECT_EQ(fs::file_size(path), 0x2000000u);
        EXPECT_EQ(log.joined(), "[run:dump-ram] SIGUSR1 tick=" + std::to_string(2 + n) + " vsync=7 -> " + path + "\n");
    }
}

TEST_F(GuestDump, DumpRamWhenWatchesEachValueOnce) {
    const std::string a = (dir / "a.bin").string();
    const std::string b = (dir / "b.bin").string();
    const std::string wide = (dir / "wide.bin").string();
    const std::string edge = (dir / "edge.bin").string();
    // The last address lies two bytes before the end of main memory at 0x2000000, so its 32-bit
    // word would reach 0x2000001.
    const std::string text = "0x2000/16!=0:" + a + ";;0x3000=7:" + b + ";0x10/64=0:" + wide + ";0x1FFFFFE!=0:" + edge;
    ScopedEnv env("KIVO_DUMP_RAM_WHEN", text.c_str());
    resetGuestDumpSwitchesForTesting();
    guest.setWord(0x2000, 0xABCD0000u);  // low 16 bits zero: not yet
    guest.setWord(0x3000, 0);
    // The switch is parsed at the first call, so the complaint about the 64-bit entry appears
    // there, while the other entries stay active.
    testing::internal::CaptureStderr();
    LogWatch log;
    dumpGuestRamWhen(1, 10, guest.memory);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("KIVO_DUMP_RAM_WHEN entry '0x10/64=0:"), std::string::npos);
    EXPECT_TRUE(log.lines().empty());

    // Only the low 16 bits count for this watch: 0xABCD0001 is seen as 1, which differs from 0 and
    // is also the value the log prints.
    guest.setWord(0x2000, 0xABCD0001u);
    guest.setWord(0x3000, 7);
    dumpGuestRamWhen(2, 11, guest.memory);
    // Both conditions still hold at this call, yet the list below has one line per watch, because
    // a watch that fired is finished.
    dumpGuestRamWhen(3, 12, guest.memory);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[run:dump-ram] tick=2 when 0x2000 = 1 vsync=11 -> " + a + "\n",
                                                     "[run:dump-ram] tick=2 when 0x3000 = 7 vsync=11 -> " + b + "\n"}));
    // Main memory was changed by setWord, so the dump is compared with the live bytes. The
    // scratchpad was not touched and still has its pattern.
    EXPECT_TRUE(readHostBytes(a) == std::vector<uint8_t>(guest.memory.rdram, guest.memory.rdram + 0x2000000u));
    EXPECT_TRUE(readHostBytes(b + ".spr") == pattern(16384, 2));
    // A word that would run past the end of main memory is never read.
    EXPECT_FALSE(fs::exists(edge));
    EXPECT_FALSE(fs::exists(wide));
}

TEST(Vu1Vector, FilesEmbedTheStateAndBothMemories) {
    TempDir dir;
    const std::vector<uint8_t> micro = pattern(16384, 11);
    const std::vector<uint8_t> data = pattern(16384, 12);
    VU1State state{};
    state.vf[1].u32[2] = 0x12345678u;
    // Differs from the start address passed separately below, so the file shows which of the two
    // was stored.
    state.pc = 0xFFFF;
    // Neither directory level exists yet: the writer has to create both.
    const std::string out = (dir / "vectors/deep").string();
    ASSERT_TRUE(writeVu1Vector(out, micro.data(), state, data.data(), 0x4123u, 42));

    // FNV-1a over the program, computed here independently. Its 16 hex digits name the files, so
    // the same program gets the same name.
    uint64_t hash = 0xcbf29ce484222325ull;
    for (uint8_t byte : micro) hash = (hash ^ byte) * 0x100000001b3ull;
    char name[17];
    std::snprintf(name, sizeof(name), "%016llx", static_cast<unsigned long long>(hash));
    EXPECT_TRUE(readHostBytes(out + "/" + name + ".bin") == micro);
    // The start address 0x4123 wraps within the 16384 bytes of micro memory to 0x0123, which
    // appears in the name and again at state offset 608. The 42 is the last argument of the call.
    const std::vector<uint8_t> vec = readHostBytes(out + "/" + name + "_0123_42.vec");
    ASSERT_EQ(vec.size(), 12u + 664u + 16384u);
    // The bytes 0x98 0x02 are the state size in little-endian order: 0x298 = 664.
    const uint8_t header[12] = {'V', 'U', '1', 'V', 1, 0, 0, 0, 0x98, 0x02, 0, 0};
    EXPECT_EQ(std::memcmp(vec.data(), header, 12), 0);
    uint32_t word = 0;
    // Skips the 12-byte header, then the 16 bytes of vf[0], then two words of vf[1], which lands
    // on the element set above.
    std::memcpy(&word, vec.data() + 12 + 16 + 8, 4);
    EXPECT_EQ(word, 0x12345678u);
    std::memcpy(&word, vec.data() + 12 + 608, 4);
    EXPECT_EQ(word, 0x0123u);
    EXPECT_TRUE(std::vector<uint8_t>(vec.end() - 16384, vec.end()) == data);
}

}  // namespace
