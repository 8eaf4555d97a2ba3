// Semaphore and event-flag kernel calls that do not block, issued by call number: creation limits,
// counts, polling, status records and where a kernel call may write.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/ksync/ksync_kit.h"

namespace {

using ksync::KernelBench;

// Each test builds its own KernelBench, stores parameter records in guest memory and then issues a
// table of kernel calls by number, comparing the v0 of each. The rows form a sequence, not
// independent cases: ids follow creation order, and counts and bits carry over from row to row and
// into the next table on the same bench. Moving or inserting a row therefore changes what later
// rows should expect. Waits appear only where they return at once, since nothing here runs the
// scheduler loop. Records and result words are then read back from RAM or the scratchpad.
struct Step {
    const char* what;
    int32_t number;
    uint32_t a0, a1, a2, a3;
    int64_t expected;
};

// A failed row does not stop the table, so one wrong result can make later rows fail too. call()
// overwrites handled each time, so it is checked before the next row. If a call leaves the upper
// half of v0 dirty, call() returns INT64_MIN, which matches no expected value in these tables.
void runSteps(KernelBench& k, const std::vector<Step>& steps) {
    for (const Step& s : steps) {
        EXPECT_EQ(k.call(s.number, s.a0, s.a1, s.a2, s.a3), s.expected) << s.what;
        EXPECT_TRUE(k.handled) << s.what;
    }
}

// Semaphore records are six words, 24 bytes, so a spacing of 0x20 keeps them apart. The maximum is
// word 1, the initial count word 2, attr word 4 and option word 5.
constexpr uint32_t kParams = 0x00200000u;
constexpr uint32_t kBadMax = kParams;         // max 0
constexpr uint32_t kBadInitial = kParams + 0x20;  // initial 2, max 1
constexpr uint32_t kNegative = kParams + 0x40;    // initial -1
constexpr uint32_t kGood = kParams + 0x60;        // initial 1, max 2, attr 7, option 9
constexpr uint32_t kEmpty = kParams + 0x80;       // initial 0, max 1
constexpr uint32_t kStatus = 0x00210000u;

}  // namespace

TEST(SemaphoreCalls, CountsLimitsPollsAndStatus) {
    KernelBench k;
    k.putWords(kBadMax, {0, 0, 0, 0, 0, 0});
    k.putWords(kBadInitial, {0, 1, 2, 0, 0, 0});
    k.putWords(kNegative, {0, 1, 0xFFFFFFFFu, 0, 0, 0});
    k.putWords(kGood, {0, 2, 1, 0, 7, 9});
    k.putWords(kEmpty, {0, 1, 0, 0, 0, 0});

    // Successful semaphore calls return the id, not the count. Semaphore 1 starts at 1 of 2: a
    // signal makes it 2, the next two are refused, the wait and the poll bring it to 0, and the
    // later signal leaves 1 for the status record. Negative numbers act on the same object.
    runSteps(k, {
                    {"max 0", 64, kBadMax, 0, 0, 0, -1},
                    {"initial above max", 64, kBadInitial, 0, 0, 0, -1},
                    {"negative initial", 64, kNegative, 0, 0, 0, -1},
                    {"record at 0", 64, 0, 0, 0, 0, -1},
                    {"record unaligned", 64, kGood + 2, 0, 0, 0, -1},
                    {"record past the end of memory", 64, 0x01FFFFF0u, 0, 0, 0, -1},
                    {"first id", 64, kGood, 0, 0, 0, 1},
                    {"second id", 64, kEmpty, 0, 0, 0, 2},
                    {"signal 1 -> 2", 66, 1, 0, 0, 0, 1},
                    {"signal at max", 66, 1, 0, 0, 0, -420},
                    {"interrupt signal at max", -67, 1, 0, 0, 0, -420},
                    {"wait with count takes one", 68, 1, 0, 0, 0, 1},
                    {"poll takes the last", 69, 1, 0, 0, 0, 1},
                    {"poll at 0 does not block", 69, 1, 0, 0, 0, -1},
                    {"interrupt poll at 0", -70, 1, 0, 0, 0, -1},
                    {"signal unknown", 66, 99, 0, 0, 0, -408},
                    {"wait unknown", 68, 99, 0, 0, 0, -408},
                    {"poll unknown", 69, 99, 0, 0, 0, -408},
                    {"refer unknown", 71, 99, kStatus, 0, 0, -408},
                    {"delete unknown", 65, 99, 0, 0, 0, -408},
                    {"signal 1 -> 1", 66, 1, 0, 0, 0, 1},
                    {"refer writes", 71, 1, kStatus, 0, 0, 1},
                    {"interrupt refer to the scratchpad", -72, 1, 0x70000100u, 0, 0, 1},
                });
    EXPECT_EQ(k.words(k.rdram(), kStatus, 6), (std::vector<uint32_t>{1, 2, 1, 0, 7, 9}));
    // Scratchpad addresses start at 0x70000000, so 0x70000100 is offset 0x100 here.
    EXPECT_EQ(k.words(k.scratchpad(), 0x100, 6), (std::vector<uint32_t>{1, 2, 1, 0, 7, 9}));

    // A status record that does not fit its memory block is refused whole: nothing is written.
    std::memset(k.rdram() + 0x01FFFFF0u, 0xAB, 16);
    // Only 16 bytes remain in either block from these offsets, while a status record needs 24. The
    // fill pattern would expose a partial write.
    std::memset(k.scratchpad() + 0x3FF0, 0xAB, 16);
    // Address 0 still succeeds with the id, while an unusable address gives -1. Deleting semaphore
    // 1 does not free its id: the next creation returns 3.
    runSteps(k, {
                    {"refer to address 0 writes nothing", 71, 1, 0, 0, 0, 1},
                    {"refer past the end of memory", 71, 1, 0x01FFFFF0u, 0, 0, -1},
                    {"refer past the end of the scratchpad", 71, 1, 0x70003FF0u, 0, 0, -1},
                    {"refer unaligned", 71, 1, kStatus + 2, 0, 0, -1},
                    {"refer outside every block", 71, 1, 0x40000000u, 0, 0, -1},
                    {"delete", 65, 1, 0, 0, 0, 1},
                    {"deleted is unknown", 66, 1, 0, 0, 0, -408},
                    {"ids keep counting", 64, kGood, 0, 0, 0, 3},
                });
    for (uint32_t i = 0; i < 16; ++i) {
        EXPECT_EQ(k.rdram()[0x01FFFFF0u + i], 0xAB);
        EXPECT_EQ(k.scratchpad()[0x3FF0 + i], 0xAB);
    }
}

TEST(SemaphoreCalls, IdsStartAtOneAgainAfterAReset) {
    KernelBench k;
    k.putWords(kEmpty, {0, 1, 0, 0, 0, 0});
    EXPECT_EQ(k.call(64, kEmpty), 1);
    EXPECT_EQ(k.call(64, kEmpty), 2);
    // Unlike a delete, a reset drops the objects and restarts the numbering. The record at kEmpty
    // is not stored again, so the last call relies on it outlasting the reset.
    k.machine.reset(0x100000u);
    EXPECT_EQ(k.objects().semaphore(1), nullptr);
    EXPECT_EQ(k.call(64, kEmpty), 1);
}

TEST(EventFlagCalls, ModesPatternsPollsAndStatus) {
    KernelBench k;
    constexpr uint32_t kSingle = kParams;          // attr 0, option 5, bits 0
    constexpr uint32_t kMulti = kParams + 0x10;    // attr 2, option 6, bits 0x80
    constexpr uint32_t kOut = 0x00220000u;
    k.putWords(kSingle, {0, 5, 0});
    k.putWords(kMulti, {2, 6, 0x80});

    // The poll takes id, pattern, mode and result address. The mode is checked before the id, so
    // flag 99 with mode 0x40 gives -405, not -409. Event-flag calls other than create return 0 on
    // success.
    runSteps(k, {
                    {"create single-wait", 80, kSingle, 0, 0, 0, 1},
                    {"create multi-wait", 80, kMulti, 0, 0, 0, 2},
                    {"record at 0", 80, 0, 0, 0, 0, -1},
                    {"illegal mode", 86, 1, 1, 0x02, 0, -405},
                    {"illegal mode beats unknown id", 86, 99, 1, 0x40, 0, -405},
                    {"pattern 0", 86, 1, 0, 0, 0, -423},
                    {"unknown flag", 86, 99, 1, 0, 0, -409},
                    {"poll unknown flag", 87, 99, 1, 0, 0, -409},
                    {"poll: AND not met", 87, 1, 0x5, 0x00, kOut, -421},
                    {"set 0x5", 82, 1, 0x5, 0, 0, 0},
                    {"poll: OR met, clear wanted", 87, 1, 0x4, 0x11, kOut, 0},
                });
    EXPECT_EQ(k.words(k.rdram(), kOut, 1)[0], 0x5u) << "the bits before clearing";
    // Mode 0x11 clears just the pattern: 0x5 without 0x4 leaves 0x1.
    EXPECT_EQ(k.objects().eventFlag(1)->bits, 0x1u);

    // Flag 1 goes from 0x1 to 0x7 with the set, to 0x6 with the clear mask, and to 0 with the
    // clear-all poll. Flag 2 is polled with mode 0, which clears nothing, so 0x80 is still there
    // for its status. The word at 0x01FFFFFC ends exactly at the 32 MiB limit and is accepted; a
    // 28-byte status at 0x01FFFFF0 would run 12 bytes over.
    runSteps(k, {
                    {"interrupt set", -83, 1, 0x6, 0, 0, 0},
                    {"clear keeps the given bits", 84, 1, 0xFFFFFFFEu, 0, 0, 0},
                    {"poll AND 0x6, clear all, to the scratchpad", -88, 1, 0x6, 0x30, 0x70000010u, 0},
                    {"poll after clear-all", 87, 1, 0x6, 0x01, 0, -421},
                    {"interrupt clear unknown", -85, 99, 0, 0, 0, -409},
                    {"result word unaligned", 87, 2, 0x80, 0, kOut + 2, -1},
                    {"result word past the end", 87, 2, 0x80, 0, 0x02000000u, -1},
                    {"last word of memory", 87, 2, 0x80, 0, 0x01FFFFFCu, 0},
                    {"status unknown", 89, 99, kOut, 0, 0, -409},
                    {"status", 89, 2, kOut, 0, 0, 0},
                    {"interrupt status at address 0", -90, 2, 0, 0, 0, 0},
                    {"status past the end", 89, 2, 0x01FFFFF0u, 0, 0, -1},
                    {"delete", 81, 1, 0, 0, 0, 0},
                    {"deleted", 82, 1, 1, 0, 0, -409},
                });
    EXPECT_EQ(k.words(k.scratchpad(), 0x10, 1)[0], 0x6u);
    EXPECT_EQ(k.words(k.rdram(), 0x01FFFFFCu, 1)[0], 0x80u);
    // The earlier status call already wrote here, so the area is refilled and the call repeated.
    // The 32 bytes are the 28-byte record plus one guard word that must keep its 0xEE bytes.
    std::memset(k.rdram() + kOut, 0xEE, 32);
    EXPECT_EQ(k.call(89, 2, kOut), 0);
    EXPECT_EQ(k.words(k.rdram(), kOut, 8), (std::vector<uint32_t>{2, 6, 0x80, 0x80, 0, 0, 0, 0xEEEEEEEEu}))
        << "28 bytes, the last 8 zero, nothing beyond";
}
