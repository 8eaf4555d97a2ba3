/*
 * Checks GS captures and dumps of GS local memory, from the text of their switches to the bytes of
 * the files. A test sets a switch or makes a host request, then plays the frame loop by passing
 * rising vsync numbers to the capture code, which starts, records and stops on its own. The
 * backend's view of local memory is a constant byte while the host array holds a pattern, so file
 * contents tell which source was used. Raw captures are also read back through the parser. Capture
 * state outlives a test, so the fixture resets it at both ends.
 */
#include "runtime/ps2_gs_dumps.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "tests/gs/gs_test_backend.h"
#include "runtime/ps2_memory.h"
#include "tests/vfs/vfs_test_support.h"
#include "tools/gs_raw_capture.h"

namespace {

namespace fs = std::filesystem;
using namespace vfs_test;

// A backend whose view of local memory differs from the host array, so a test sees which one a dump took.
std::unique_ptr<GSRasterBackend> constantBackend() {
    // The fill is what the backend hands out as its snapshot, so a dump taken from it is 0xB5
    // throughout and cannot be confused with the pattern in the host array.
    auto backend = std::make_unique<gs_test::LoggingBackend>();
    backend->snapshotFill = 0xB5;
    return backend;
}

// The constructor's order matters: the backend needs an initialised GS, and the pattern has to be
// written again after the backend is set. Register values are left to the tests that need them.
class GsDumps : public ::testing::Test {
protected:
    GsDumps() {
        gs.init(guest.memory.gsLocalMemory, PS2Memory::kGsLocalMemorySize, &guest.memory.gsRegisters);
        gs.setRasterBackend(constantBackend());
        // Setting the backend copies its view back into the host array: restore the pattern.
        fillPattern(guest.memory.gsLocalMemory, PS2Memory::kGsLocalMemorySize, 7);
        resetGsDumpSwitchesForTesting();
    }
    // The destructor body runs before the members are destroyed, so a capture still open is reset
    // while guest memory, the GS and the call list exist.
    ~GsDumps() override { resetGsDumpSwitchesForTesting(); }

    // One step of the frame loop. Main memory is passed for the words of conditional captures, the
    // host array for the raw file, and the GS for the backend's view.
    void tick(uint64_t vsync) { gsCaptureAtTick(vsync, guest.memory.gsLocalMemory, guest.memory.rdram, &gs); }

    // Writers that record the order of the front end's calls.
    void installRecordingWriters() {
        // Each writer only notes its call. A null file is recorded under its own name, so
        // attaching and detaching can be told apart. The lambdas hold this fixture's pointer and
        // must not be called after it is gone.
        GsCaptureWriters w;
        w.setCaptureFile = [this](std::FILE* f, const std::string& vram) {
            calls.push_back(std::string(f ? "prims" : "noprims") + "|" + vram);
        };
        w.startRecording = [this](const std::string& path) { calls.push_back("record|" + path); };
        w.stopRecording = [this] { calls.push_back("stoprecord"); };
        w.setRawFile = [this](std::FILE* f) { calls.push_back(f ? "raw" : "noraw"); };
        w.setTagsFile = [this](std::FILE* f) { calls.push_back(f ? "tags" : "notags"); };
        w.finishTagsFile = [this] { calls.push_back("finishtags"); };
        w.rawWriteState = [this] { calls.push_back("state"); };
        setGsCaptureWriters(std::move(w));
    }

    // The GS is given pointers into guest memory, so guest is declared first and is destroyed
    // after it.
    PatternedMemory guest;
    GS gs;
    TempDir dir;
    std::vector<std::string> calls;
};

// A request is a start vsync or '?' conditions with an optional '@' delay, then an optional '+'
// frame count, then the path.
TEST(GsDumpSwitches, CaptureGrammar) {
    struct Case {
        const char* text;
        bool ok;
        uint64_t start, frames;
        size_t conditions;
        uint64_t delay;
        const char* path;
    };
    // A count that is absent or 0 becomes one frame, while a bare '+' is an error. In
    // ?0x1000=1&0x2000=2@5+4:cap there are two conditions, a delay of 5 and 4 frames, and the
    // start stays at UINT64_MAX until the conditions are met.
    const Case cases[] = {
        {"600+3:logs/tmp/cap", true, 600, 3, 0, 0, "logs/tmp/cap"},
        {"600:a:b", true, 600, 1, 0, 0, "a:b"},  // the path follows the first ':'
        {"10+0:x", true, 10, 1, 0, 0, "x"},
        {"?0x1000=1@5:cap", true, UINT64_MAX, 1, 1, 5, "cap"},
        {"?0x1000=1&0x2000=2@5+4:cap", true, UINT64_MAX, 4, 2, 5, "cap"},
        {"?0x1000=1+2:cap", true, UINT64_MAX, 2, 1, 0, "cap"},
        {"?0x100000000=1:cap", false, 0, 0, 0, 0, ""},
        {"600+:x", false, 0, 0, 0, 0, ""},
        {"600-3:x", false, 0, 0, 0, 0, ""},
        {"x:cap", false, 0, 0, 0, 0, ""},
        {"600", false, 0, 0, 0, 0, ""},
        {"600:", false, 0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        GsCaptureRequest request;
        std::string error;
        ASSERT_EQ(parseGsCaptureRequest(c.text, request, error), c.ok) << error;
        if (!c.ok) continue;
        EXPECT_EQ(request.startVsync, c.start);
        EXPECT_EQ(request.frames, c.frames);
        EXPECT_EQ(request.conditions.size(), c.conditions);
        EXPECT_EQ(request.conditional, c.conditions != 0);
        EXPECT_EQ(request.delay, c.delay);
        EXPECT_EQ(request.path, c.path);
    }
}

// Two switches with different shapes: the first waits for a word to take a value and may dump
// several frames, the second is a list of ticks with one path each.
TEST(GsDumpSwitches, VramDumpGrammar) {
    struct AtCase {
        const char* text;
        bool ok;
        uint32_t address, value, frames;
        const char* path;
    };
    // The path begins after the second ':', so the colon in c:/v belongs to it. Address and value
    // are separated by ':' here, and '=' is refused.
    const AtCase atCases[] = {
        {"0x2000:10+3:v.bin", true, 0x2000, 10, 3, "v.bin"},
        {"0x2000:10:v.bin", true, 0x2000, 10, 1, "v.bin"},
        {"0x2000:10+0:c:/v", true, 0x2000, 10, 1, "c:/v"},
        {"0x2000:10", false, 0, 0, 0, ""},
        {"0x2000:10:", false, 0, 0, 0, ""},
        {"0x2000=10:v", false, 0, 0, 0, ""},
        {"0x2000:0x100000000:v", false, 0, 0, 0, ""},
        {"0x2000:10+x:v", false, 0, 0, 0, ""},
    };
    for (const AtCase& c : atCases) {
        SCOPED_TRACE(c.text);
        VramDumpTrigger trigger;
        std::string error;
        ASSERT_EQ(parseDumpVramAt(c.text, trigger, error), c.ok) << error;
        if (!c.ok) continue;
        EXPECT_EQ(trigger.address, c.address);
        EXPECT_EQ(trigger.value, c.value);
        EXPECT_EQ(trigger.frames, c.frames);
        EXPECT_EQ(trigger.path, c.path);
    }

    std::vector<std::string> errors;
    // The empty entry is skipped without an error. The two errors come from the entry without a
    // colon and the one without a path, and neither stops the good entries from being returned.
    const auto requests = parseDumpVram("120:a.bin;;0x10:b:c;bad;5:", errors);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].tick, 120u);
    EXPECT_EQ(requests[0].path, "a.bin");
    EXPECT_EQ(requests[1].tick, 16u);
    EXPECT_EQ(requests[1].path, "b:c");
    EXPECT_EQ(errors.size(), 2u);
}

TEST_F(GsDumps, TimedCaptureWritesItsFilesOnce) {
    const std::string base = (dir / "cap").string();
    // Start 600 and 3 frames: the capture runs at vsyncs 600, 601 and 602 and is closed by the
    // tick of 603.
    ScopedEnv env("KIVO_GS_CAPTURE", ("600+3:" + base).c_str());
    installRecordingWriters();
    LogWatch log;
    tick(599);
    EXPECT_FALSE(gsCaptureRunning());
    tick(600);
    ASSERT_TRUE(gsCaptureRunning());
    // The comparison is ordered: the state is asked for last, when the raw and tags files have
    // already been handed over.
    EXPECT_EQ(calls, (std::vector<std::string>{"prims|", "record|" + base + ".gsr", "raw", "tags", "state"}));
    tick(601);
    tick(602);
    EXPECT_TRUE(gsCaptureRunning());
    // Leaves only the calls of the stop for the next comparison.
    calls.clear();
    tick(603);
    EXPECT_FALSE(gsCaptureRunning());
    // The tags file is ended by its finish call and not by passing a null file, which would have
    // been recorded as notags.
    EXPECT_EQ(calls, (std::vector<std::string>{"noprims|", "stoprecord", "noraw", "finishtags"}));
    // The start vsync is long past here, but the request is used up; the log below has a single
    // start and stop.
    tick(10000);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[gs:capture] started at vsync 600 -> " + base + "\n",
                                                     "[gs:capture] stopped at vsync 603\n"}));

    // Local memory dumps come from the backend's view; the raw file embeds the host array.
    EXPECT_TRUE(readHostBytes(base + ".before.bin") == std::vector<uint8_t>(0x400000u, 0xB5));
    EXPECT_TRUE(readHostBytes(base + ".after.bin") == std::vector<uint8_t>(0x400000u, 0xB5));
    const std::vector<uint8_t> raw = readHostBytes(base + ".gs");
    // Rebuilding the header after the capture works only because neither the host array nor the
    // registers changed since it began.
    const std::vector<uint8_t> header = gsRawDumpHeader(guest.memory.gsLocalMemory, &guest.memory.gsRegisters);
    // 469 bytes come before local memory, 4194304 are local memory itself, and the remaining 8192
    // are the register block.
    ASSERT_EQ(header.size(), 4202965u);
    const uint8_t words[12] = {0xFF, 0xFF, 0xFF, 0xFF, 36, 0, 0, 0, 9, 0, 0, 0};
    EXPECT_EQ(std::memcmp(header.data(), words, sizeof(words)), 0);
    // The size is stored little-endian. 0x4001A9 is 0x400000 for local memory plus 425, the bytes
    // between offset 44 and the start of local memory at 469.
    EXPECT_EQ(header[12] | header[13] << 8 | header[14] << 16, 0x4001A9);
    EXPECT_TRUE(std::vector<uint8_t>(header.begin() + 469, header.begin() + 469 + 0x400000) == pattern(0x400000u, 7));
    // Header, then one vsync record (1, 0) for each vsync seen while the capture ran; the registers
    // never changed, so no register record stands between them.
    ASSERT_EQ(raw.size(), header.size() + 6);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), raw.begin()));
    // The three records belong to vsyncs 601, 602 and 603: the starting vsync adds none, and the
    // stopping one is still written.
    EXPECT_EQ(std::vector<uint8_t>(raw.end() - 6, raw.end()), (std::vector<uint8_t>{1, 0, 1, 0, 1, 0}));
    EXPECT_TRUE(fs::exists(base + ".prims"));
    EXPECT_TRUE(fs::exists(base + ".tags"));
}

// The display registers travel with the capture: in the header's block at their window offsets, and
// as a register record ahead of each vsync at which the guest changed one of them.
TEST_F(GsDumps, CaptureCarriesThePrivilegedRegisters) {
    const std::string base = (dir / "regs").string();
    ScopedEnv env("KIVO_GS_CAPTURE", ("100+4:" + base).c_str());
    // The values have to be in place before the tick that starts the capture, because the header
    // takes its copy of the registers then.
    GSRegisters& regs = guest.memory.gsRegisters;
    regs.PMODE = 0x8061;
    regs.SMODE1 = 0x4100;  // NTSC: the video mode the library places the picture by
    regs.SMODE2 = 0x3;
    regs.DISPFB1 = 0x11400;
    regs.DISPLAY1 = 0xDF9FF0182000ull;
    regs.DISPFB2 = 0x21400;
    regs.DISPLAY2 = 0x1BF27F00000001ull;
    regs.BGCOLOR = 0x102030;
    regs.CSR.store(0x2000);  // FIELD
    tick(100);
    ASSERT_TRUE(gsCaptureRunning());
    tick(101);                 // unchanged: a vsync alone
    regs.DISPFB1 = 0x31400;    // the game flips its buffers
    tick(102);
    regs.CSR.store(0);         // the other field
    regs.BGCOLOR = 0x405060;
    tick(103);
    // The fourth frame is over, so this tick ends the capture, and the file can be read back
    // complete.
    tick(104);

    const std::vector<uint8_t> raw = readHostBytes(base + ".gs");
    ASSERT_GE(raw.size(), gsraw::kHeaderBytes);
    struct Word {
        size_t offset;
        uint64_t value;
    };
    // Each register is a 64-bit little-endian value at its offset in the block: 0x11400 at 0x70
    // becomes the bytes 00 14 01 followed by zeros.
    const Word words[] = {{0x00, 0x8061},      {0x10, 0x4100},  {0x20, 0x3},     {0x70, 0x11400},     {0x80, 0xDF9FF0182000ull},
                          {0x90, 0x21400},     {0xA0, 0x1BF27F00000001ull}, {0xE0, 0x102030}, {0x1000, 0x2000}};
    // Everything not listed stays zero, so the comparison also catches a register stored at a
    // wrong offset.
    std::vector<uint8_t> expected(8192, 0);
    for (const Word& w : words)
        for (int k = 0; k < 8; ++k) expected[w.offset + k] = static_cast<uint8_t>(w.value >> (8 * k));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), raw.begin() + gsraw::kRegistersAt));

    const gsraw::Capture cap = gsraw::Parse(raw);
    ASSERT_EQ(cap.error, "");
    EXPECT_FALSE(cap.registers.empty);
    EXPECT_EQ(cap.registers.DISPFB1, 0x11400u);
    EXPECT_EQ(cap.registers.SMODE1, 0x4100u);
    EXPECT_EQ(cap.registers.CSR, 0x2000u);
    // Vsyncs 101..104; the changes of 102 and 103 come as records in front of their own vsync.
    ASSERT_EQ(cap.records.size(), 4u);
    // Index 0 is vsync 101, so the buffer flip before 102 and the field and colour change before
    // 103 fall on indexes 1 and 2.
    const bool changed[] = {false, true, true, false};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(cap.records[i].vsync);
        EXPECT_EQ(cap.records[i].hasRegisters, changed[i]);
    }
    EXPECT_EQ(cap.records[1].registers.DISPFB1, 0x31400u);
    // A register record holds the whole block and not just the difference: CSR did not change at
    // this vsync and still has its value, as DISPFB1 does in the next record.
    EXPECT_EQ(cap.records[1].registers.CSR, 0x2000u);
    EXPECT_EQ(cap.records[2].registers.CSR, 0u);
    EXPECT_EQ(cap.records[2].registers.BGCOLOR, 0x405060u);
    EXPECT_EQ(cap.records[2].registers.DISPFB1, 0x31400u);
    // After the header come four vsync records of 2 bytes and two register records of one kind
    // byte plus 8192, which is 8 + 16386 = 16394 bytes.
    EXPECT_EQ(raw.size(), gsraw::kHeaderBytes + 4 * 2 + 2 * (1 + 8192));
}

// Readers of a capture stop with a message at what they cannot read, and take a capture made before
// the header held registers (an all-zero block) as one without them.
TEST(GsRawCapture, ReaderStopsAtWhatItCannotRead) {
    // Made without registers, so the block in the header is all zero and the parser has to report
    // it as empty.
    const std::vector<uint8_t> header = gsRawDumpHeader(nullptr);
    const auto with = [&](std::vector<uint8_t> tail) {
        std::vector<uint8_t> file = header;
        file.insert(file.end(), tail.begin(), tail.end());
        return file;
    };
    // Kind byte 3 followed by a full register block. The copy below lacks the last byte, the
    // smallest cut the reader has to notice.
    std::vector<uint8_t> registerRecord(1 + 8192, 0);
    registerRecord[0] = 3;
    std::vector<uint8_t> cutRegisters(registerRecord.begin(), registerRecord.end() - 1);
    struct Case {
        const char* name;
        std::vector<uint8_t> file;
        std::string error;
        size_t records;
    };
    // Messages give offsets from the start of the file, so the first record after the header is at
    // this byte.
    const size_t at = gsraw::kHeaderBytes;
    // A packet record has a second byte, a 32-bit little-endian length and then the data, so 2, 0,
    // 0, 0 covers AA BB and the vsync after it is a second record. A register record is counted
    // together with its vsync, not on its own. After an error, the records read before it are
    // kept: the unknown kind two bytes in still leaves one.
    const Case cases[] = {
        {"older capture", with({0, 3, 2, 0, 0, 0, 0xAA, 0xBB, 1, 0}), "", 2},
        {"register record", with([&] { auto t = registerRecord; t.push_back(1); t.push_back(0); return t; }()), "", 1},
        {"unknown kind", with({1, 0, 7, 0}), "unknown record 7 at byte " + std::to_string(at + 2), 1},
        {"vsync with a second byte", with({1, 5}), "unknown record 1 at byte " + std::to_string(at), 0},
        {"packet past the end", with({0, 3, 9, 0, 0, 0, 1}), "packet record at byte " + std::to_string(at) +
                                                              " runs past the end", 0},
        {"register record cut short", with(cutRegisters), "register record at byte " + std::to_string(at) +
                                                           " runs past the end", 0},
        {"header cut short", std::vector<uint8_t>(100, 0), "capture shorter than its header: 100 bytes", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const gsraw::Capture cap = gsraw::Parse(c.file);
        EXPECT_EQ(cap.error, c.error);
        EXPECT_EQ(cap.records.size(), c.records);
        if (c.error.empty()) {
            // Refers to the registers of the header, which stay empty even when a register record
            // follows later in the file.
            EXPECT_TRUE(cap.registers.empty);
        }
    }
}

TEST_F(GsDumps, ConditionalCaptureWaitsForItsWords) {
    const std::string base = (dir / "cond").string();
    ScopedEnv env("KIVO_GS_CAPTURE", ("?0x1000=1@5:" + base).c_str());
    LogWatch log;
    tick(10);
    // The word first matches at vsync 11, so the capture is due at 11 + 5 = 16. No frame count is
    // given, so it lasts one frame and stops at 17.
    guest.setWord(0x1000, 1);
    tick(11);
    tick(12);
    // The last vsync before the start is due: an early start would show in the check below.
    tick(15);
    EXPECT_FALSE(gsCaptureRunning());
    tick(16);
    EXPECT_TRUE(gsCaptureRunning());
    tick(17);
    EXPECT_FALSE(gsCaptureRunning());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[gs:capture] condition met at vsync 11, capturing at 16\n",
                                                     "[gs:capture] started at vsync 16 -> " + base + "\n",
                                                     "[gs:capture] stopped at vsync 17\n"}));
}

TEST_F(GsDumps, HostRequestsTakeTheNextFreeNumberAndStrayUsr2IsHarmless) {
    ScopedEnv none("KIVO_GS_CAPTURE", nullptr);
    ScopedEnv noSignal("KIVO_GS_CAPTURE_SIGNAL", nullptr);
    const std::string base = (dir / "gscap").string();
    ScopedEnv path("KIVO_GS_CAPTURE_SIGNAL_PATH", base.c_str());
    ScopedEnv frames("KIVO_GS_CAPTURE_SIGNAL_FRAMES", "1");
    // Number 0 is taken by this file, so the two captures below must become 1 and 2 and leave it
    // alone.
    dir.write("gscap_0.gs", "taken");

    // Without the switch a SIGUSR2 is ignored: the process survives and no capture starts.
    installGsCaptureSignal();
    // The default action of SIGUSR2 would end the test process here.
    std::raise(SIGUSR2);
    tick(1);
    // A request is taken at one tick and starts at the next, so it needs two ticks to show that
    // none was made.
    tick(2);
    EXPECT_FALSE(gsCaptureRunning());

    uint64_t vsync = 10;
    // The first round takes its request at vsync 10, starts at 11 and stops at 12; the second does
    // the same at 14, 15 and 16.
    for (int expected : {1, 2}) {
        // Created anew in each round, so the first line it holds is the request of this round.
        LogWatch log;
        requestGsCaptureFromHost();
        tick(vsync);  // takes the request; the capture starts at the next vsync
        tick(++vsync);
        EXPECT_TRUE(gsCaptureRunning());
        requestGsCaptureFromHost();  // arrives during the capture: dropped
        tick(++vsync);
        EXPECT_FALSE(gsCaptureRunning());
        const std::string p = base + "_" + std::to_string(expected);
        EXPECT_TRUE(fs::exists(p + ".after.bin"));
        EXPECT_EQ(log.lines().front(), "[gs:capture] requested (F7 / Select+L2)\n");
        // An idle tick after the stop gives a request wrongly kept from the running capture the
        // chance to act.
        tick(++vsync);
        ++vsync;
    }
    EXPECT_FALSE(fs::exists(base + "_3.gs"));
}

TEST_F(GsDumps, UnwritableCaptureIsDroppedWithItsReason) {
    // The parent directory does not exist, so creating the .prims file fails. The reason goes to
    // stderr, and the log must not claim a start.
    const std::string base = (dir / "missing/cap").string();
    ScopedEnv env("KIVO_GS_CAPTURE", ("0:" + base).c_str());
    LogWatch log;
    testing::internal::CaptureStderr();
    tick(0);
    tick(1);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[gs:capture] cannot create " + base + ".prims"), std::string::npos) << err;
    EXPECT_FALSE(gsCaptureRunning());
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(GsDumps, VramDumpsFollowTheirWordAndTick) {
    const std::string v = (dir / "v.bin").string();
    // Value 10 and 3 frames: the dumps fall on vsyncs 2, 3 and 4 with the suffixes .0, .1 and .2,
    // and the call at vsync 5 writes nothing.
    ScopedEnv at("KIVO_DUMP_VRAM_AT", ("0x2000:10+3:" + v).c_str());
    guest.setWord(0x2000, 9);
    testing::internal::CaptureStderr();
    // The word is 9, so only an exact match may trigger the dumps.
    dumpVramAt(guest.memory.rdram, gs, 1);
    EXPECT_FALSE(fs::exists(v + ".0"));
    guest.setWord(0x2000, 10);
    dumpVramAt(guest.memory.rdram, gs, 2);
    guest.setWord(0x2000, 0);  // once triggered the word no longer matters
    dumpVramAt(guest.memory.rdram, gs, 3);
    dumpVramAt(guest.memory.rdram, gs, 4);
    dumpVramAt(guest.memory.rdram, gs, 5);
    const std::string err = testing::internal::GetCapturedStderr();
    for (int n = 0; n < 3; ++n) EXPECT_TRUE(readHostBytes(v + "." + std::to_string(n)) == std::vector<uint8_t>(0x400000u, 0xB5));
    EXPECT_FALSE(fs::exists(v + ".3"));
    EXPECT_NE(err.find("[run:dump-vram-at] 0x2000 = 10 vsync=2 -> " + v + ".0\n"), std::string::npos) << err;
    // The line prints the word as it is at the time of each dump, so the third one shows 0 and not
    // the value that triggered it.
    EXPECT_NE(err.find("[run:dump-vram-at] 0x2000 = 0 vsync=4 -> " + v + ".2\n"), std::string::npos) << err;

    const std::string a = (dir / "a.bin").string();
    const std::string b = (dir / "b.bin").string();
    ScopedEnv ticks("KIVO_DUMP_VRAM", ("120:" + a + ";240:" + b).c_str());
    LogWatch log;
    dumpGsVramAtTick(119, &gs, guest.memory.gsLocalMemory);
    dumpGsVramAtTick(120, &gs, guest.memory.gsLocalMemory);
    // Without a GS there is no backend view to ask for, so the dump falls back to the host array
    // and the log names that source.
    dumpGsVramAtTick(240, nullptr, guest.memory.gsLocalMemory);
    // No entry names this tick, and the entries already served must not write again.
    dumpGsVramAtTick(360, &gs, guest.memory.gsLocalMemory);
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[run:dump-vram] tick=120 (backend) -> " + a + "\n",
                                                     "[run:dump-vram] tick=240 (host array) -> " + b + "\n"}));
    EXPECT_TRUE(readHostBytes(b) == pattern(0x400000u, 7));
}

}  // namespace
