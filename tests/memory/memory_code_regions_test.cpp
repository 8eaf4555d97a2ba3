// Code regions: registration, word-by-word modification marks and their log lines.
#include "runtime/ps2_memory.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "runtime/ps2_env.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_translated.h"
#include "tests/memory/memory_test_support.h"
#include "tests/testkit/child_process.h"

namespace {

using memory_test::hex;

// The runtime log's texts appended after the entry numbered `after`.
std::vector<std::string> runtimeLogSince(uint64_t after) {
    // The lock is held while the texts are copied, so the returned strings stay usable after other
    // threads append to the log.
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    std::vector<std::string> texts;
    for (const ps2_log::RuntimeLogEntry& entry : ps2_log::runtime_log_entries())
        if (entry.seq > after) texts.push_back(entry.text);
    return texts;
}

// Number of the newest log entry. With a next number of 8 the mark is 7, and runtimeLogSince(7)
// keeps entries from 8 on. Both functions take the same mutex, so neither may be called with it
// held.
uint64_t runtimeLogMark() {
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    return ps2_log::runtime_log_next_seq() - 1;
}

// What one call left behind on each channel: the two console streams as whole strings, and the
// runtime log as one text per appended entry.
struct Captured {
    std::string out;
    std::string err;
    std::vector<std::string> log;
};

// Runs the call with both streams redirected. The log mark comes first so that entries made by the
// call count as new, and its lock is released before the call, which may need to log itself.
// GoogleTest allows one capturer per stream at a time, so captures must not be nested.
template <typename Call>
Captured capture(Call&& call) {
    const uint64_t mark = runtimeLogMark();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    call();
    Captured result;
    result.err = testing::internal::GetCapturedStderr();
    result.out = testing::internal::GetCapturedStdout();
    result.log = runtimeLogSince(mark);
    return result;
}

// The rows share one PS2Memory and build on each other: regionsAfter is a running total, and the
// repeat row depends on the row before it. Reordering the table changes the expected counts.
TEST(CodeRegions, RegistrationRefusesEmptyAndOversizedRangesAndIgnoresRepeats) {
    struct RegisterCase {
        uint32_t start;
        uint32_t end;
        std::size_t regionsAfter;
        const char* out;
        const char* err;
    };
    // The size limit is inclusive: 0x2100000 - 0x100000 is 0x2000000, exactly 32 MiB, and is
    // accepted, while one byte more is refused. The row with end 0x200000 shares its start with an
    // earlier region but is still a new one, since a repeat needs both bounds to match.
    const RegisterCase cases[] = {
        {0x100000u, 0x100000u, 0, "", "Ignoring invalid code region: start=0x100000 end=0x100000\n"},
        {0x100010u, 0x100000u, 0, "", "Ignoring invalid code region: start=0x100010 end=0x100000\n"},
        {0x100000u, 0x2100001u, 0, "", "Ignoring oversized code region: start=0x100000 end=0x2100001\n"},
        {0x100000u, 0x2100000u, 1, "Registered code region: 100000 - 2100000\n", ""},
        {0x100000u, 0x2100000u, 1, "", ""},  // the same range again: recorded once, logged once
        {0x100000u, 0x200000u, 2, "Registered code region: 100000 - 200000\n", ""},
        {0xFFFFF000u, 0xFFFFFFFFu, 3, "Registered code region: fffff000 - ffffffff\n", ""},
    };
    PS2Memory mem;
    for (const RegisterCase& c : cases) {
        SCOPED_TRACE(hex(c.start) + "-" + hex(c.end));
        const Captured got = capture([&] { mem.registerCodeRegion(c.start, c.end); });
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.err, c.err);
        EXPECT_EQ(mem.codeRegions.size(), c.regionsAfter);
        if (*c.out) {
            EXPECT_THAT(got.log, testing::ElementsAre(c.out)) << "the runtime log gets the same text";
        } else {
            EXPECT_TRUE(got.log.empty());
        }
    }
}

// The region is six bytes long on purpose: it needs two word flags, and the second word has just
// two bytes inside, so rounding at the end is exercised too.
TEST(CodeRegions, MarksCoverTheWordsInsideTheRegionOnly) {
    struct MarkCase {
        const char* what;
        uint32_t address;
        uint32_t length;
        std::vector<int> marked;  // word flags of the region [0x100000, 0x100006) set afterwards
        std::string out;
    };
    // In the second row the write covers 0x0FFFFC to 0x100004; clipped to the region, that leaves
    // 0x100000 to 0x100004, which is word 0. In the unaligned row the flag is (0x100002 -
    // 0x100000) / 4 = 0, yet the line prints 0x100002.
    const MarkCase cases[] = {
        {"a word write at start + 4 marks word 1", 0x100004u, 4, {1}, "Marked code at 100004 as modified\n"},
        {"the part before the region is ignored", 0x0FFFFCu, 8, {0}, "Marked code at 100000 as modified\n"},
        {"a long write marks every word once", 0x0FFFF0u, 0x40, {0, 1},
         "Marked code at 100000 as modified\nMarked code at 100004 as modified\n"},
        {"an unaligned start steps from the write's address", 0x100002u, 2, {0}, "Marked code at 100002 as modified\n"},
        {"length 0 does nothing", 0x100000u, 0, {}, ""},
        {"the end is exclusive", 0x100006u, 4, {}, ""},
        {"outside every region", 0x300000u, 16, {}, ""},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.what);
        PS2Memory mem;
        // Captured and discarded, so the registration line stays out of the output compared below.
        capture([&] { mem.registerCodeRegion(0x100000u, 0x100006u); });

        const Captured got = capture([&] { mem.markModified(c.address, c.length); });
        EXPECT_EQ(got.out, c.out);
        EXPECT_EQ(got.log.size(), c.marked.size());
        for (int word = 0; word < 2; ++word) {
            const bool expected = std::find(c.marked.begin(), c.marked.end(), word) != c.marked.end();
            // For word 1 the query covers 0x100004 to 0x100008 and so runs past the region's end
            // at 0x100006; the part inside must still be answered.
            EXPECT_EQ(mem.isCodeModified(0x100000u + 4u * word, 4), expected) << "word " << word;
        }
        // One marked word is enough to make a larger range modified, whereas an empty range
        // reports false even when its first word is marked.
        EXPECT_EQ(mem.isCodeModified(0x100000u, 6), !c.marked.empty());
        EXPECT_FALSE(mem.isCodeModified(0x100000u, 0));

        // The cleared range, 0x0FFFF0 to 0x100030, overhangs the region on both sides, so clearing
        // has to clip like marking does.
        mem.clearModifiedFlag(0x0FFFF0u, 0x40);
        EXPECT_FALSE(mem.isCodeModified(0x100000u, 6));
    }
}

TEST(CodeRegions, MarksEveryRegionAWriteOverlapsAndRepeatTheLine) {
    PS2Memory mem;
    capture([&] {
        mem.registerCodeRegion(0x1000u, 0x1008u);
        mem.registerCodeRegion(0x1004u, 0x1010u);             // overlapping ranges are both tracked
        mem.registerCodeRegion(0xFFFFFF00u, 0xFFFFFFFFu);
    });
    // Word 0x1004 lies in the first two regions, hence one identical line for each.
    Captured got = capture([&] { mem.markModified(0x1004u, 4); });
    EXPECT_EQ(got.out, "Marked code at 1004 as modified\nMarked code at 1004 as modified\n");
    EXPECT_TRUE(mem.isCodeModified(0x1004u, 4));
    EXPECT_FALSE(mem.isCodeModified(0x1000u, 4));
    EXPECT_FALSE(mem.isCodeModified(0x1008u, 8));

    got = capture([&] { mem.markModified(0x1004u, 4); });
    EXPECT_EQ(got.out, "Marked code at 1004 as modified\nMarked code at 1004 as modified\n") << "logged again";

    // A range that runs past 4 GiB neither wraps around to address 0 nor misses the top region.
    got = capture([&] { mem.markModified(0xFFFFFFF8u, 0x10); });
    // In 32 bits 0xFFFFFFF8 + 0x10 would wrap to 8. The region's exclusive end is 0xFFFFFFFF, so
    // its last word has three bytes inside and is still marked.
    EXPECT_EQ(got.out, "Marked code at fffffff8 as modified\nMarked code at fffffffc as modified\n");
    EXPECT_TRUE(mem.isCodeModified(0xFFFFFFF8u, 8));
    EXPECT_FALSE(mem.isCodeModified(0x1000u, 4));
}

TEST(CodeRegions, CodeAddressesAreHalfOpenRanges) {
    PS2Memory mem;
    capture([&] { mem.registerCodeRegion(0x100000u, 0x180000u); });
    const CodeRegion& region = mem.codeRegions.at(0);
    struct AddressCase {
        uint32_t address;
        bool inside;
    };
    for (const AddressCase& c : {AddressCase{0x0FFFFFu, false}, AddressCase{0x100000u, true},
                                 AddressCase{0x17FFFFu, true}, AddressCase{0x180000u, false}}) {
        SCOPED_TRACE(hex(c.address));
        EXPECT_EQ(mem.isCodeAddress(c.address), c.inside);
        EXPECT_EQ(PS2Memory::isAddressInRegion(c.address, region), c.inside);
    }
}

TEST(CodeRegions, WideMainMemoryWritesMarkAndNarrowOnesDoNot) {
    PS2Memory mem;
    // Must precede the registration, because initialize drops registered regions.
    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    capture([&] { mem.registerCodeRegion(0x1000u, 0x1100u); });

    struct WriteCase {
        const char* what;
        void (*write)(PS2Memory&, uint32_t);
        uint32_t address;
        const char* out;
    };
    // Each write leaves 1 in the lowest byte at its address, whatever its width, so one check
    // serves all rows. The 128-bit row ends exactly at the region's end, 0x10F0 + 16 = 0x1100.
    const WriteCase cases[] = {
        {"8-bit", [](PS2Memory& m, uint32_t a) { m.write8(a, 1); }, 0x1000u, ""},
        {"16-bit", [](PS2Memory& m, uint32_t a) { m.write16(a, 1); }, 0x1000u, ""},
        {"32-bit", [](PS2Memory& m, uint32_t a) { m.write32(a, 1); }, 0x1000u, "Marked code at 1000 as modified\n"},
        {"64-bit", [](PS2Memory& m, uint32_t a) { m.write64(a, 1); }, 0x1008u,
         "Marked code at 1008 as modified\nMarked code at 100c as modified\n"},
        {"128-bit", [](PS2Memory& m, uint32_t a) { m.write128(a, _mm_set1_epi32(1)); }, 0x10F0u,
         "Marked code at 10f0 as modified\nMarked code at 10f4 as modified\n"
         "Marked code at 10f8 as modified\nMarked code at 10fc as modified\n"},
        // Regions hold the addresses the loader registered; a write through kseg0 is a different
        // guest address and is not compared against them.
        {"32-bit through kseg0", [](PS2Memory& m, uint32_t a) { m.write32(a, 1); }, 0x80001000u, ""},
        {"32-bit beside the region", [](PS2Memory& m, uint32_t a) { m.write32(a, 1); }, 0x1100u, ""},
    };
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.what);
        const Captured got = capture([&] { c.write(mem, c.address); });
        EXPECT_EQ(got.out, c.out);
        // Ps2FastRead32 masks the address into main memory, so the kseg0 row reads back the word
        // at 0x1000.
        EXPECT_EQ(Ps2FastRead32(mem.rdram, c.address) & 0xFF, 1u) << "the write itself still happens";
    }
}

// An executable may declare thousands of large code segments. Their flags share one map of main
// memory, so the child registers 4,096 regions of 16 MiB (half a gigabyte of flags if each region
// had its own) under a 512 MiB address-space limit, then checks that marks still land per region.
TEST(CodeRegionsChild, ManyLargeRegionsInOneMap) {
    // Without the variable the test skips, which keeps the address-space limit out of a normal run
    // of the whole binary.
    if (kivo::env::get("KIVO_TEST_CHILD").value_or("") != "code-regions-many") GTEST_SKIP() << "run by CodeRegions.*";
    ASSERT_TRUE(child_process::limitAddressSpace(512u << 20));
    PS2Memory mem;
    constexpr uint32_t kRegions = 4096;
    const Captured got = capture([&] {
        // Starts are 64 KiB apart, so neighbours overlap heavily but no two ranges are equal and
        // none is dropped as a repeat. The last region ends at 0x20FF0000, well within 32 bits.
        for (uint32_t i = 0; i < kRegions; ++i) mem.registerCodeRegion(0x10000000u + i * 0x10000u, 0x11000000u + i * 0x10000u);
    });
    ASSERT_EQ(mem.codeRegions.size(), kRegions);
    EXPECT_TRUE(got.err.empty()) << got.err;
    EXPECT_FALSE(mem.isCodeModified(0x10000000u, 0x10000u));
    // The second region starts at 0x10010000, so this word belongs to the first one alone.
    capture([&] { mem.markModified(0x10000004u, 4); });
    EXPECT_TRUE(mem.isCodeModified(0x10000004u, 4));
    EXPECT_FALSE(mem.isCodeModified(0x10000000u, 4));
    EXPECT_FALSE(mem.isCodeModified(0x10000008u, 8));
}

TEST(CodeRegions, ManyLargeRegionsFitInOneMap) {
    const child_process::Result child =
        child_process::runThisTestBinary("CodeRegionsChild.ManyLargeRegionsInOneMap", {"KIVO_TEST_CHILD=code-regions-many"});
    // Shows at most the last 4000 characters; the size test keeps the unsigned subtraction from
    // wrapping on short output.
    EXPECT_EQ(child.exitCode, 0) << child.output.substr(child.output.size() > 4000 ? child.output.size() - 4000 : 0);
    // Exit code 0 is not proof enough: a child that skipped its test, or matched none, also exits
    // with 0 but does not report one passed test.
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test."), std::string::npos);
}

// Regions apart from each other keep apart flags; a region that mirrors another 32 MiB away (the
// same main memory through another segment) shares them.
TEST(CodeRegions, SeparateRegionsKeepSeparateFlags) {
    PS2Memory mem;
    capture([&] {
        mem.registerCodeRegion(0x100000u, 0x100100u);
        mem.registerCodeRegion(0x200000u, 0x200100u);
        mem.registerCodeRegion(0x2100000u, 0x2100100u);
    });
    // 0x2100010 - 0x100010 is 0x2000000, exactly 32 MiB, so the first and third regions use the
    // same flag. The mark shows through both, and clearing through the mirror removes it from
    // both.
    capture([&] { mem.markModified(0x100010u, 4); });
    EXPECT_TRUE(mem.isCodeModified(0x100010u, 4));
    EXPECT_FALSE(mem.isCodeModified(0x200010u, 4));
    EXPECT_TRUE(mem.isCodeModified(0x2100010u, 4));
    mem.clearModifiedFlag(0x2100000u, 0x100u);
    EXPECT_FALSE(mem.isCodeModified(0x100010u, 4));

    ASSERT_TRUE(mem.initialize(kPs2MainMemorySize));
    EXPECT_TRUE(mem.codeRegions.empty());
    EXPECT_EQ(capture([&] { mem.write32(0x100010u, 1); }).out, "") << "initialize drops every region";
}

// "GameThread" and the DMA thread mark words that share one flag word at the same time; no mark may
// be lost. The flags are driven directly (markModified's log line would serialise the threads), each
// word once per round, since marking a word again would heal a lost mark.
TEST(CodeRegions, ConcurrentMarksOfNeighbouringWordsAreAllKept) {
    constexpr std::size_t kWords = 1u << 16;
    constexpr int kRounds = 40;
    CodeWordFlags flags(kWords);
    std::atomic<int> arrived{0};
    std::atomic<int> done{0};
    int lostRounds = 0;

    // Both threads leave the barrier of round r together, then mark alternate words.
    auto markHalf = [&](std::size_t first, int r) {
        // The counter is not reset between rounds: each thread adds one per round, so round r
        // opens at 2 * (r + 1), that is 2, 4, 6. The test is "less than" because the other thread
        // may already have arrived for the next round and pushed the count past the target.
        arrived.fetch_add(1, std::memory_order_acq_rel);
        while (arrived.load(std::memory_order_acquire) < 2 * (r + 1)) {
        }
        for (std::size_t w = first; w < kWords; w += 2) flags.set(w);
    };
    std::thread other([&] {
        for (int r = 0; r < kRounds; ++r) {
            markHalf(1, r);
            done.fetch_add(1, std::memory_order_acq_rel);
        }
    });
    for (int r = 0; r < kRounds; ++r) {
        // Resetting needs no lock: the other thread has finished the previous round and cannot
        // pass the barrier until this one arrives in markHalf.
        for (std::size_t w = 0; w < kWords; ++w) flags.reset(w);
        markHalf(0, r);
        // The count may start once the other half is finished too. The acquire load pairs with the
        // release in that thread's fetch_add, making its marks visible here.
        while (done.load(std::memory_order_acquire) < r + 1) {
        }
        std::size_t set = 0;
        for (std::size_t w = 0; w < kWords; ++w) set += flags.test(w) ? 1 : 0;
        if (set != kWords) ++lostRounds;
    }
    other.join();
    EXPECT_EQ(lostRounds, 0);
}

}  // namespace
