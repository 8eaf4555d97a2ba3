// GS CRT and IMR calls on the privileged GS registers, and the OSD settings words against the host's
// own idea of its time zone (date +%z) for a few TZ values.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "stubs/ps2_stubs_gs.h"
#include "tests/ksync/ksync_kit.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/occurrences.h"

namespace {

using ksync::KernelBench;

// The lock is held while the last entry's text is copied into the returned string, so the caller
// keeps no reference into the shared list. An empty log gives an empty string.
std::string lastRuntimeLogLine() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    const auto& entries = ps2_log::runtime_log_entries();
    return entries.empty() ? std::string() : entries.back().text;
}

// The host's UTC offset in minutes under TZ=zone, as date(1) reports it.
int hostOffsetMinutes(const std::string& zone) {
    // The zone is set for the child shell alone, so this process's TZ stays as it was and the
    // expected offset does not depend on ScopedTimeZone.
    const std::string command = "TZ=" + zone + " date +%z";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return 99999;
    char text[16] = {};
    const bool read = std::fgets(text, sizeof text, pipe) != nullptr;
    pclose(pipe);
    // 99999 marks failure, as it cannot be a real offset in minutes. Text without a leading sign
    // counts as failure too, because the digits are read from the second character on.
    if (!read || (text[0] != '+' && text[0] != '-')) return 99999;
    const int hhmm = std::atoi(text + 1);
    // The four digits are hours and minutes run together, not a number of minutes: "+0530" gives
    // 530, then 5 * 60 + 30 = 330.
    const int minutes = (hhmm / 100) * 60 + hhmm % 100;
    return text[0] == '-' ? -minutes : minutes;
}

// The offset is a signed 11-bit field in bits 21 to 31. The cast before the shift carries bit 31
// down as the sign: 0x7C1 in the field reads as 1985 - 2048 = -63.
int timeZoneField(uint32_t word) { return static_cast<int32_t>(word) >> 21; }

// Switches the whole process to another zone for one scope. TZ is process-wide state, so the
// destructor has to put it back for the tests that follow.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // Copied before setenv, which may invalidate the pointer getenv returned. An unset TZ
        // leaves the optional empty, so the destructor can tell it from a TZ set to an empty
        // string.
        if (const char* old = std::getenv("TZ")) saved = old;
        setenv("TZ", zone, 1);
        // The C library's zone data follows the changed variable only after tzset, so both the
        // change and the restore end with it.
        tzset();
    }
    ~ScopedTimeZone() {
        if (saved) {
            setenv("TZ", saved->c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::optional<std::string> saved;
};

}  // namespace

// In these rows SMODE2 holds the interlace flag in bit 0 and the frame mode in bit 1, so 1 and 1
// give 3. PMODE turns from 0 to 1, while a starting value of 2 is left alone. For the last row,
// clearing CMOD (bits 13 and 14) and LC (bits 3 to 9) from 0xFFFFFFFF leaves 0xFFFF9C07, and
// adding 0x4100 makes 0xFFFFDD07.
TEST(GsCrt, ModesSetSmodeAndPmode) {
    const struct {
        uint32_t interlaced, videoMode, frameMode;
        uint64_t pmodeBefore, smode1Before;
        uint64_t smode1, smode2, pmode;
    } cases[] = {
        {1, 2, 1, 0, 0, 0x4100, 3, 1},               // NTSC interlaced field mode
        {0, 3, 0, 0, 0, 0x6100, 0, 1},               // PAL
        {0, 0x50, 0, 0, 0, 0x0100, 0, 1},            // a DTV mode outside both ranges
        {0, 0x1A, 0, 0, 0, 0x0078, 0, 1},            // VESA range
        {0, 0x52, 0, 0, 0, 0x00B0, 0, 1},            // DTV 1080
        {1, 2, 0, 2, 0, 0x4100, 1, 2},               // a read circuit already on stays as it is
        {0, 2, 0, 0, 0xFFFFFFFFull, 0xFFFFDD07ull | 0x4100, 0, 1},  // bits outside CMOD and LC kept
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("videoMode " + std::to_string(c.videoMode));
        KernelBench k;
        GSRegisters& gs = k.machine.rt()->memory().gsRegisters;
        gs.PMODE = c.pmodeBefore;
        gs.SMODE1 = c.smode1Before;
        gs.SMODE2 = 0;
        EXPECT_EQ(k.call(2, c.interlaced, c.videoMode, c.frameMode), 0);
        EXPECT_EQ(gs.SMODE1, c.smode1);
        EXPECT_EQ(gs.SMODE2, c.smode2);
        EXPECT_EQ(gs.PMODE, c.pmode);
        // The mode is recorded in the GS library's parameter record and its scratchpad copy.
        const ps2_stubs::GsGParam mode = ps2_stubs::currentGsGParam();
        EXPECT_EQ(mode.interlace, c.interlaced & 1u);
        EXPECT_EQ(mode.videoMode, c.videoMode & 0xFFu);
        EXPECT_EQ(mode.fieldFrame, c.frameMode & 1u);
        EXPECT_EQ(mode.version, 3u);
        uint8_t scratch[4] = {};
        std::memcpy(scratch, k.machine.rt()->memory().scratchpad + 0x100, 4);
        EXPECT_EQ(scratch[0], c.interlaced & 1u);
        EXPECT_EQ(scratch[1], c.videoMode & 0xFFu);
        EXPECT_EQ(scratch[2], c.frameMode & 1u);
        EXPECT_EQ(scratch[3], 3u);
        // The log shows the arguments as passed, in decimal and before masking, so mode 0x50
        // appears as 80. The newline is part of the stored text. The check needs this call's line
        // to be the newest entry.
        EXPECT_EQ(lastRuntimeLogLine(), "PS2 GsSetCrt: interlaced=" + std::to_string(c.interlaced) +
                                            ", videoMode=" + std::to_string(c.videoMode) +
                                            ", frameMode=" + std::to_string(c.frameMode) + "\n");
    }
}

TEST(GsCrt, ImrKeepsAll64BitsAndReturnsThePreviousValue) {
    KernelBench k;
    // The register is filled by hand and the handler called directly so that a value with bit 32
    // set reaches it whole.
    k.ctx.gpr[4].u64[0] = 0x0000000100007F00ull;
    k.ctx.gpr[2].u64[0] = 0;
    ps2_syscalls::GsPutIMR(k.rdram(), &k.ctx, k.machine.rt());
    EXPECT_EQ(k.ctx.gpr[2].u64[0], 0u);
    EXPECT_EQ(k.machine.rt()->memory().gsRegisters.IMR, 0x0000000100007F00ull);

    EXPECT_EQ(k.call(112), 0x0000000100007F00ll);
    // Besides the full value in register 2, the read leaves the upper 32 bits in register 3:
    // 0x0000000100007F00 gives 1 there, and 0x7F00 below gives 0.
    EXPECT_EQ(k.ctx.gpr[3].u64[0], 1u);
    EXPECT_EQ(k.ctx.gpr[3].u64[1], 0u);

    EXPECT_EQ(k.call(-113, 0x7F00), 0x0000000100007F00ll) << "the old IMR";
    EXPECT_EQ(k.call(-112), 0x7F00);
    EXPECT_EQ(k.ctx.gpr[3].u64[0], 0u);
}

// Run by GsCrt.ImrLinesStayWithinTheLogCap with KIVO_LOG_CAP=3 (read once a process).
TEST(GsCrtChild, FiveReadsAndFiveWritesOfImr) {
    // In an ordinary run of the whole binary this test skips itself; it does its work only when
    // the parent test sets the variable.
    if (!std::getenv("KIVO_GS_IMR_CHILD")) GTEST_SKIP() << "run by GsCrt.ImrLinesStayWithinTheLogCap";
    KernelBench k;
    for (int i = 0; i < 5; ++i) {
        k.ctx.gpr[4].u64[0] = 0x7F00;
        ps2_syscalls::GsPutIMR(k.rdram(), &k.ctx, k.machine.rt());
        ps2_syscalls::GsGetIMR(k.rdram(), &k.ctx, k.machine.rt());
    }
}

// A library that masks the GS interrupt around each frame reads and writes IMR at every vsync: the
// lines stop at their cap, which KIVO_LOG_CAP replaces.
TEST(GsCrt, ImrLinesStayWithinTheLogCap) {
    // A fresh process is needed because a cap already read in this one would not change.
    const auto child = child_process::runThisTestBinary("GsCrtChild.FiveReadsAndFiveWritesOfImr",
                                                        {"KIVO_GS_IMR_CHILD=1", "KIVO_LOG_CAP=3"});
    ASSERT_EQ(child.exitCode, 0) << child.output;
    const auto count = [&](const std::string& what) { return testkit::occurrences(child.output, what); };
    // Reads and writes draw on one shared cap. The child makes ten calls, yet the two counts add
    // up to 3, and the remaining calls yield a single suppression notice.
    EXPECT_EQ(count("PS2 GsPutIMR:") + count("PS2 GsGetIMR:"), 3u) << child.output;
    EXPECT_EQ(count("[log] ps2_syscalls_gs.cpp:imr: further messages suppressed after 3"), 1u) << child.output;
}

TEST(OsdSettings, DefaultTimeZoneIsTheHostOffset) {
    // Zones without summer time, so the offset does not depend on the date the test runs.
    for (const char* zone : {"UTC", "Asia/Tokyo", "America/Bogota", "Asia/Kolkata", "America/Caracas", "JST-9"}) {
        SCOPED_TRACE(zone);
        const int expected = hostOffsetMinutes(zone);
        ASSERT_NE(expected, 99999) << "date(1) gave no offset";
        ScopedTimeZone tz(zone);
        // The reset follows the zone change, so settings left from the previous zone are not what
        // the call below reports.
        ps2_syscalls::resetOsdStateForTests();
        KernelBench k;
        EXPECT_EQ(k.call(75, 0x00100000u), 0);
        const uint32_t word = k.words(k.rdram(), 0x00100000u, 1)[0];
        EXPECT_EQ(timeZoneField(word), expected);
        // The low 21 bits of the default word: 0x12011 has language 1 in bits 16 to 20, version 1
        // in bits 13 to 15 and screen type 0 in bits 1 and 2.
        EXPECT_EQ(word & 0x1FFFFFu, 0x12011u);
    }
    ps2_syscalls::resetOsdStateForTests();
}

TEST(OsdSettings, WritesAreNormalisedAndTheExtensionFollows) {
    ScopedTimeZone tz("UTC");
    ps2_syscalls::resetOsdStateForTests();
    KernelBench k;
    constexpr uint32_t kWord = 0x00100000u;
    constexpr uint32_t kBytes = 0x00100010u;
    auto bytes = [&](uint32_t count) {
        std::vector<uint8_t> out(k.rdram() + kBytes, k.rdram() + kBytes + count);
        return out;
    };

    // The 0xEE filler shows where writing stops: a count of 4 leaves the fifth byte alone, a count
    // of 1 the second, and a count of 0 succeeds without touching the buffer.
    std::memset(k.rdram() + kBytes, 0xEE, 8);
    EXPECT_EQ(k.call(111, kBytes, 4), 0);
    EXPECT_EQ(bytes(5), (std::vector<uint8_t>{0, 0, 1, 1, 0xEE}));
    std::memset(k.rdram() + kBytes, 0xEE, 8);
    EXPECT_EQ(k.call(111, kBytes, 1), 0);
    EXPECT_EQ(bytes(2), (std::vector<uint8_t>{0, 0xEE}));
    std::memset(k.rdram() + kBytes, 0xEE, 8);
    EXPECT_EQ(k.call(111, kBytes, 0), 0);
    EXPECT_EQ(bytes(1), (std::vector<uint8_t>{0xEE}));

    // Screen type 3 and version 5 are stored as 0 and 1; the time-zone field as given.
    const uint32_t written = (0x7C1u << 21) | (3u << 16) | (5u << 13) | (3u << 1) | 1u;
    k.putWords(kWord, {written});
    EXPECT_EQ(k.call(74, kWord), 0);
    EXPECT_EQ(k.call(75, kWord + 4), 0);
    EXPECT_EQ(k.words(k.rdram(), kWord + 4, 1)[0], (0x7C1u << 21) | (3u << 16) | (1u << 13) | 1u);

    // The extension shares state with the main word. Byte 1 loses its top two bits, so 0xF0 reads
    // back as 0x30, while bytes 2 and 3 become the version and language seen through call 75.
    std::memcpy(k.rdram() + kBytes, "\x00\xF0\x02\x05", 4);
    EXPECT_EQ(k.call(110, kBytes, 4), 0);
    std::memset(k.rdram() + kBytes, 0xEE, 4);
    EXPECT_EQ(k.call(111, kBytes, 4), 0);
    EXPECT_EQ(bytes(4), (std::vector<uint8_t>{0x00, 0x30, 0x02, 0x05}));
    EXPECT_EQ(k.call(75, kWord), 0);
    uint32_t word = k.words(k.rdram(), kWord, 1)[0];
    EXPECT_EQ((word >> 13) & 7u, 2u);
    EXPECT_EQ((word >> 16) & 0x1Fu, 5u);

    // Bytes 2 and 3 differ from the stored 2 and 5 on purpose: if the count of 2 were ignored, the
    // version would turn into 1 and the language into 9.
    std::memcpy(k.rdram() + kBytes, "\x07\x10\x01\x09", 4);
    EXPECT_EQ(k.call(110, kBytes, 2), 0);
    EXPECT_EQ(k.call(75, kWord), 0);
    word = k.words(k.rdram(), kWord, 1)[0];
    EXPECT_EQ((word >> 13) & 7u, 2u) << "two bytes leave version and language";
    EXPECT_EQ((word >> 16) & 0x1Fu, 5u);
    EXPECT_EQ(k.call(111, kBytes, 2), 0);
    EXPECT_EQ(bytes(2), (std::vector<uint8_t>{0x07, 0x10}));
    ps2_syscalls::resetOsdStateForTests();
}

TEST(OsdSettings, AddressesThatLeaveTheirBlockWriteNothing) {
    ps2_syscalls::resetOsdStateForTests();
    KernelBench k;
    // Markers fill the last word of main memory, its first word and the last word of the
    // scratchpad, so a partial write and a wrapped one both show.
    std::memset(k.rdram() + 0x01FFFFFCu, 0xAB, 4);
    std::memset(k.rdram(), 0xCD, 4);
    std::memset(k.scratchpad() + 0x3FFC, 0xAB, 4);
    testing::internal::CaptureStderr();
    // Each range starts inside its block and runs past the end: from 0x01FFFFFE two bytes fit and
    // the third falls at 0x02000000. The messages name that first address outside, not the one
    // passed in.
    EXPECT_EQ(k.call(75, 0x01FFFFFEu), -1);
    EXPECT_EQ(k.call(111, 0x70003FFEu, 4), -1);
    EXPECT_EQ(k.call(74, 0x01FFFFFDu), -1);
    // Ends the first capture, which must happen before the second one starts, since gtest allows
    // one stderr capture at a time.
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("PS2 GetOsdConfigParam error: Invalid parameter address: 0x2000000\n"), std::string::npos)
        << messages;
    EXPECT_NE(messages.find("PS2 GetOsdConfigParam2 error: Invalid parameter address: 0x70004000\n"),
              std::string::npos)
        << messages;
    EXPECT_NE(messages.find("PS2 SetOsdConfigParam error: Invalid parameter address: 0x2000000\n"), std::string::npos)
        << messages;
    for (uint32_t i = 0; i < 4; ++i) {
        EXPECT_EQ(k.rdram()[0x01FFFFFCu + i], 0xAB);
        EXPECT_EQ(k.rdram()[i], 0xCD) << "no wrap to the start of memory";
        EXPECT_EQ(k.scratchpad()[0x3FFC + i], 0xAB);
    }
    // An address outside every memory window is refused too, rather than taken as offset 0.
    testing::internal::CaptureStderr();
    EXPECT_EQ(k.call(75, 0x50000000u), -1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(k.rdram()[0], 0xCD);
    // The last whole word of the scratchpad and the uncached mirror of main memory work.
    EXPECT_EQ(k.call(75, 0x70003FFCu), 0);
    EXPECT_EQ(k.call(75, 0x20100000u), 0);
    // Both calls report the same settings, so equal words show that 0x20100000 reached main memory
    // at 0x100000.
    EXPECT_EQ(k.words(k.rdram(), 0x100000u, 1)[0], k.words(k.scratchpad(), 0x3FFC, 1)[0]);
    ps2_syscalls::resetOsdStateForTests();
}

TEST(OsdSettings, BootModeTable) {
    ps2_syscalls::resetOsdStateForTests();
    KernelBench k;
    // The records lie 16 bytes apart from 0x50000, and each header carries the low byte of the
    // mode in bits 16 to 23. Modes without a record return address 0.
    const struct {
        uint32_t mode;
        int64_t address;
        uint32_t header;
    } cases[] = {
        {1, 0x50000, 0x00010000}, {3, 0x50010, 0x01030000}, {4, 0x50020, 0x00040000}, {0x105, 0x50030, 0x01050000},
        {6, 0x50040, 0x00060000}, {7, 0x50050, 0x00070000}, {0, 0, 0},            {2, 0, 0},
        {8, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        // A nonzero value is left in the return register first, so the expected 0 for modes 0, 2
        // and 8 has to come from the call itself.
        ps2SetReturnS32(&k.ctx, 12345);
        guest_kit::setGpr32(&k.ctx, guest_kit::a0, c.mode);
        ps2_syscalls::QueryBootMode(k.rdram(), &k.ctx, k.machine.rt());
        EXPECT_EQ(k.ctx.gpr[2].s64[0], c.address);
        if (c.address != 0) {
            EXPECT_EQ(k.words(k.rdram(), static_cast<uint32_t>(c.address), 2),
                      (std::vector<uint32_t>{c.header, 0}));
        }
    }
    ps2_syscalls::resetOsdStateForTests();
}
