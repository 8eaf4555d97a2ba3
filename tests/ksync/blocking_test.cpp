// Semaphores and event flags with guest threads that block on them under the run loop: hand-over of
// counts in arrival order, deletion under waiters, the event-flag clear modes between waiters and the
// single-waiter rule.
#include <gtest/gtest.h>

#include <vector>

#include "tests/ksync/script_kit.h"

namespace {

using namespace ksync;

constexpr uint32_t kMain = 0x140000u;
constexpr uint32_t kThreadA = 0x141000u;
constexpr uint32_t kThreadB = 0x142000u;

constexpr uint32_t kSemaS = 0x00200000u;      // initial 0, max 1
constexpr uint32_t kSemaD = 0x00200020u;      // initial 0, max 5
constexpr uint32_t kFlagF = 0x00200040u;      // attr 2 (several waiters)
constexpr uint32_t kFlagG = 0x00200050u;      // attr 0 (one waiter)
constexpr uint32_t kSemaStatus = 0x00200100u;
constexpr uint32_t kFlagStatus = 0x00200140u;
constexpr uint32_t kResultA = 0x00200180u;
constexpr uint32_t kResultB = 0x70000200u;    // a scratchpad result word

}  // namespace

TEST(BlockingWaits, SemaphoresAndEventFlagsWakeTheirWaitersInOrder) {
    ScriptMachine m;
    m.bench.putWords(kSemaS, {0, 1, 0, 0, 0, 0});
    m.bench.putWords(kSemaD, {0, 5, 0, 0, 0, 0});
    m.bench.putWords(kFlagF, {2, 0, 0});
    m.bench.putWords(kFlagG, {0, 0, 0});

    m.script(kMain, {
                        sys(64, kSemaS),                    // 0  S = 1
                        sys(64, kSemaD),                    // 1  D = 2
                        sys(80, kFlagF),                    // 2  F = 1
                        sys(80, kFlagG),                    // 3  G = 2
                        startThread(kThreadA, 5),           // 4
                        startThread(kThreadB, 6),           // 5
                        waitVSync(1),                       // 6  A, then B, wait on S
                        sys(66, 1),                         // 7  hands S to A
                        sys(71, 1, kSemaStatus),            // 8
                        sys(66, 1),                         // 9  hands S to B
                        sys(66, 1),                         // 10 count 1
                        sys(66, 1),                         // 11 at the maximum
                        waitVSync(1),                       // 12 A, then B, wait on D
                        sys(65, 2),                         // 13 delete D under both
                        waitVSync(1),                       // 14 A (AND, clear wanted), B (OR) wait on F
                        sys(82, 1, 0x3),                    // 15 wakes A only
                        sys(89, 1, kFlagStatus),            // 16
                        waitVSync(1),                       // 17 A waits on G
                        sys(86, 2, 0x1, 0, 0),              // 18 second waiter on G
                        sys(82, 1, 0x1),                    // 19 wakes B
                        sys(82, 2, 0x1),                    // 20 wakes A
                        waitVSync(1),                       // 21
                        stop(),
                    });
    m.script(kThreadA, {sys(68, 1), sys(68, 2), sys(86, 1, 0x1, 0x10, kResultA), sys(86, 2, 0x1, 0x00, 0)});
    m.script(kThreadB, {sys(68, 1), sys(68, 2), sys(86, 1, 0x1, 0x01, kResultB)});

    m.run(kMain);

    const std::vector<StepRecord> expected = {
        {1, 0, 1},  {1, 1, 2},  {1, 2, 1},  {1, 3, 2},     {1, 6, 1},  {1, 7, 1},  {1, 8, 1},
        {1, 9, 1},  {1, 10, 1}, {1, 11, -420},                                                   //
        {2, 0, 1},  {3, 0, 1},  {1, 12, 1}, {1, 13, 2},                                           //
        {2, 1, -425}, {3, 1, -425}, {1, 14, 1}, {1, 15, 0}, {1, 16, 0},                           //
        {2, 2, 0},  {1, 17, 1}, {1, 18, -422}, {1, 19, 0}, {1, 20, 0},                            //
        {2, 3, 0},  {3, 2, 0},  {1, 21, 1},
    };
    EXPECT_EQ(m.steps, expected);

    // With A handed the count and B still queued, S reports count 0 and one waiter.
    EXPECT_EQ(m.bench.words(m.bench.rdram(), kSemaStatus, 6), (std::vector<uint32_t>{0, 1, 0, 1, 0, 0}));
    // After 0x3 woke A, which cleared bit 0, B still waits and sees 0x2.
    EXPECT_EQ(m.bench.words(m.bench.rdram(), kFlagStatus, 7), (std::vector<uint32_t>{2, 0, 0, 0x2, 1, 0, 0}));
    EXPECT_EQ(m.bench.words(m.bench.rdram(), kResultA, 1)[0], 0x3u);
    EXPECT_EQ(m.bench.words(m.bench.scratchpad(), 0x200, 1)[0], 0x3u);

    const EeKernelObjects& k = m.bench.objects();
    ASSERT_NE(k.semaphore(1), nullptr);
    EXPECT_EQ(k.semaphore(1)->count, 1);
    EXPECT_EQ(k.semaphore(2), nullptr);
    EXPECT_TRUE(k.eventFlag(1)->waiters.empty());
    EXPECT_EQ(k.eventFlag(2)->bits, 0x1u) << "mode 0 leaves the bits";
}

TEST(BlockingWaits, ATerminatedWaiterLeavesTheQueue) {
    ScriptMachine m;
    m.bench.putWords(kSemaS, {0, 1, 0, 0, 0, 0});
    m.script(kMain, {
                        sys(64, kSemaS),           // 0
                        startThread(kThreadA, 5),  // 1  thread 2 waits on S
                        waitVSync(1),              // 2
                        host([](uint8_t*, R5900Context*, PS2Runtime* rt) {
                            EeScheduler& s = *rt->eeScheduler();
                            s.makeDormant(*s.thread(2));
                        }),                        // 3
                        sys(71, 1, kSemaStatus),   // 4
                        sys(66, 1),                // 5  no waiter left: the count rises
                        sys(69, 1),                // 6
                        stop(),
                    });
    m.script(kThreadA, {sys(68, 1)});
    m.run(kMain);

    EXPECT_EQ(m.steps, (std::vector<StepRecord>{{1, 0, 1}, {1, 2, 1}, {1, 4, 1}, {1, 5, 1}, {1, 6, 1}}));
    EXPECT_EQ(m.bench.words(m.bench.rdram(), kSemaStatus, 4), (std::vector<uint32_t>{0, 1, 0, 0}))
        << "no waiter is reported once the thread ended";
}
