// The VU1 thread's ring on its own: order of records from two producers, the vsync lead of the EE
// side, the statistics line and the drain at destruction.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "runtime/ps2_memory.h"
#include "tests/testkit/child_process.h"
#include "vu/vu1_thread.h"

// Pushes calls and vsyncs into a Vu1Thread and checks what the consumer did with them and when the
// producer was let go. Ordinary tests build the thread in this process; the zero-lead case needs
// its own environment and so runs in a child. Callbacks write to locals of the test, so each test
// must see them finished before those locals go away.
TEST(VuThread, TwoProducersKeepTheirOwnOrderAndDestructionDrains) {
    PS2Memory memory;
    std::vector<int> seen;  // written on the VU1 thread only
    {
        Vu1Thread thread(memory);
        auto produce = [&](int base) {
            for (int k = 0; k < 2000; ++k) thread.pushCall([&seen, base, k] { seen.push_back(base + k); });
        };
        std::thread other(produce, 100000);
        produce(0);
        // Both producers must be done before the block ends, because the destructor that drains
        // the ring runs there and nothing may push after it.
        other.join();
    }
    ASSERT_EQ(seen.size(), 4000u);
    // Only the order within one producer is fixed. The sequence 0, 100000, 1, 100001 passes, while
    // 1 before 0 fails; the main thread's values stop at 1999, so the two ranges can't mix.
    int next[2] = {0, 100000};
    for (int value : seen) {
        int& expected = next[value >= 100000 ? 1 : 0];
        ASSERT_EQ(value, expected);
        ++expected;
    }
}

TEST(VuThread, ThirdUnfinishedVblankWaitsForTheOldestFrame) {
    if (std::getenv("KIVO_MTVU_VSYNC_QUEUE")) GTEST_SKIP() << "needs the default lead";
    PS2Memory memory;
    Vu1Thread thread(memory);
    std::atomic<bool> open{false};
    std::atomic<int> presented{0};
    // Holds the consumer at this record, so the vsyncs pushed behind it stay unfinished until the
    // gate opens.
    thread.pushCall([&open] {
        while (!open.load()) open.wait(false);
    });
    thread.pushVsync([&] { presented.fetch_add(1); });
    thread.pushVsync([&] { presented.fetch_add(1); });
    EXPECT_EQ(presented.load(), 0) << "two frames ahead is allowed";
    int presentedWhenReturned = -1;
    // The third push can block, and this thread is the one that opens the gate, so pushing from
    // here would deadlock.
    std::thread ee([&] {
        thread.pushVsync([&] { presented.fetch_add(1); });
        presentedWhenReturned = presented.load();
    });
    open.store(true);
    open.notify_all();
    ee.join();
    EXPECT_GE(presentedWhenReturned, 1) << "the third vblank returned before the oldest frame was presented";
    thread.waitIdle();
    EXPECT_EQ(presented.load(), 3);
}

TEST(VuThreadChild, ZeroLead) {
    if (!std::getenv("KIVO_VU_TEST_CHILD")) GTEST_SKIP() << "runs as a child of VuThread.ZeroLeadWaitsForEveryFrame";
    PS2Memory memory;
    Vu1Thread thread(memory);
    for (int k = 0; k < 20; ++k) {
        // The callback refers to this loop-local variable, so the test relies on pushVsync not
        // returning before the callback has run.
        bool presented = false;
        thread.pushVsync([&presented] { presented = true; });
        ASSERT_TRUE(presented) << "vblank " << k;
    }
    std::printf("zero-lead ok\n");
}

TEST(VuThread, ZeroLeadWaitsForEveryFrame) {
    const child_process::Result r = child_process::runThisTestBinary(
        "VuThreadChild.ZeroLead", {"KIVO_VU_TEST_CHILD=1", "KIVO_MTVU_VSYNC_QUEUE=0"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // A skipped child also exits with 0; the marker shows that all 20 rounds were reached and
    // passed.
    EXPECT_NE(r.output.find("zero-lead ok"), std::string::npos) << r.output;
}

TEST(VuThread, StatisticsLineEveryFiveSeconds) {
    PS2Memory memory;
    Vu1Thread thread(memory);
    for (int k = 0; k < 5; ++k) thread.pushCall([] {});
    thread.waitIdle();
    testing::internal::CaptureStderr();
    EXPECT_FALSE(thread.reportStats(1000)) << "the first call only starts the clock";
    // Times are in nanoseconds: this call is 1 ns short of five seconds after the first, and the
    // next one is exactly on it. The call at 6000000000 comes only one second after that report,
    // so it prints nothing.
    EXPECT_FALSE(thread.reportStats(1000 + 4999999999ull));
    EXPECT_TRUE(thread.reportStats(1000 + 5000000000ull));
    EXPECT_FALSE(thread.reportStats(1000 + 6000000000ull));
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_EQ(text.rfind("[mtvu] commands=5 ee-waits=", 0), 0u) << text;
    EXPECT_NE(text.find(" ring-full=0 vsync-waits=0 vsync-wait-ms=0 (last 5 s)\n"), std::string::npos) << text;
}
