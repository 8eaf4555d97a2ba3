#include "runtime/ps2_dumps.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/ps2_translated.h"
#include "tests/vfs/vfs_test_support.h"

namespace {

// The scheduler's snapshot in the shape it publishes, enough for the view to be built from it.
struct FakeThread {
    int32_t id;
    uint32_t pc, ra, sp, gp, entry, stack, stackSize, gpReg;
    int32_t initPriority, currentPriority;
    uint8_t status, waitReason;
    uint32_t waitObject, suspendCount, wakeupCount, invocationDepth;
};
struct FakeSemaphore {
    int32_t id, count, maxCount;
    uint32_t waiters;
};
struct FakeEventFlag {
    int32_t id;
    uint32_t bits, initBits, attr, waiters;
};
struct FakeSnapshot {
    uint64_t sequence, cycle, sliceEnd, nextDeadline;
    int32_t currentThread;
    std::vector<FakeThread> threads;
    std::vector<FakeSemaphore> semaphores;
    std::vector<FakeEventFlag> eventFlags;
};

StateDumpView sampleView() {
    FakeSnapshot snapshot{3, 123456, 0, 0, 2, {}, {}, {}};
    snapshot.threads = {
        {1, 0x100abc, 0x100def, 0x1fff00, 0, 0x100008, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0},
        {2, 0x200000, 0x200010, 0x1ff000, 0, 0x200000, 0, 0, 0, 5, 4, 2, 2, 7, 1, 3, 0},
        {3, 0x300000, 0, 0, 0, 0x300000, 0, 0, 0, 9, 9, 6, 7, 0xFFFFFFFFu, 0, 0, 0},
    };
    snapshot.semaphores = {{4, 2, 5, 0}, {5, 0, 1, 0}, {6, 0, 3, 2}};
    snapshot.eventFlags = {{7, 0x10, 0, 0, 0}, {8, 0xABC, 0, 0, 1}};
    StateDumpView view = eeSnapshotView(snapshot);
    view.iopThreads = {{1, "RUN", 0x1000, 0x2000, 16, -1}, {2, "WAIT", 0x3000, 0x4000, 32, 5}};
    view.iopMessages = {"module load failed: x"};
    return view;
}

TEST(StateDump, ReportNamesEveryThreadAndTheObjectsThatMatter) {
    EXPECT_EQ(formatStateDump(sampleView(), 42),
              "[dump] state at presented frame 42, EE cycle 123456, running thread 2\n"
              "[dump] ee thread 1 RUN - waitId=0 prio=1 wake=0 susp=0 pc=0x100abc ra=0x100def sp=0x1fff00 entry=0x100008\n"
              "[dump] ee thread 2 WAIT SEMA waitId=7 prio=4 wake=3 susp=1 pc=0x200000 ra=0x200010 sp=0x1ff000 entry=0x200000\n"
              "[dump] ee thread 3 ? ? waitId=-1 prio=9 wake=0 susp=0 pc=0x300000 ra=0x0 sp=0x0 entry=0x300000\n"
              "[dump] ee sema 5 count=0/1 waiters=0\n"
              "[dump] ee sema 6 count=0/3 waiters=2\n"
              "[dump] ee eventflag 8 bits=0xabc waiters=1\n"
              "[dump] iop thread 1 RUN waitId=-1 prio=16 pc=0x1000 ra=0x2000\n"
              "[dump] iop thread 2 WAIT waitId=5 prio=32 pc=0x3000 ra=0x4000\n"
              "[dump] iop: module load failed: x\n");
}

TEST(StateDump, TraceListsThreadsWaitedSemaphoresAndIopThreads) {
    EXPECT_EQ(formatThreadTrace(240, sampleView()),
              (std::vector<std::string>{
                  "[run:thread] tick=240 id=1 prio=1 status=run wait=-:0 pc=0x100abc ra=0x100def entry=0x100008\n",
                  "[run:thread] tick=240 id=2 prio=4 status=wait wait=sema:7 pc=0x200000 ra=0x200010 entry=0x200000\n",
                  "[run:thread] tick=240 id=3 prio=9 status=? wait=?:-1 pc=0x300000 ra=0x0 entry=0x300000\n",
                  "[run:sema] tick=240 id=6 count=0/3 waiters=2\n",
                  "[run:iop-thread] tick=240 id=1 prio=16 state=RUN:-1 pc=0x1000 ra=0x2000\n",
                  "[run:iop-thread] tick=240 id=2 prio=32 state=WAIT:5 pc=0x3000 ra=0x4000\n",
              }));
}

TEST(StateDump, StringArgumentsShowPrintableTextOnly) {
    std::vector<uint8_t> memory(0x2000000u, 0);
    auto put = [&](uint32_t offset, const std::string& text) { std::memcpy(memory.data() + offset, text.c_str(), text.size() + 1); };
    put(0x100000, "abc");
    put(0x100100, "ab");
    put(0x100200, std::string(200, 'x'));
    put(0x100400, "tab\there");
    put(0x000100, "low address");  // bits 20 to 24 clear: a number, not a pointer
    put(0x1FFFFFC, "edg");

    struct Case {
        uint32_t a0, a1, a2, a3;
        std::string expected;
    };
    const Case cases[] = {
        {0x100100, 0x100000, 0, 0, " a1s=\"abc\""},
        {0x80100000u, 0x100400, 0x100, 0x1FFFFFC, " a0s=\"abc\""},  // kseg0 folds in; the last word is too close to the end
        {0x100200, 0, 0, 0x20100000u, " a0s=\"" + std::string(96, 'x') + "\" a3s=\"abc\""},
        {0, 0, 0, 0, ""},
    };
    for (const Case& c : cases) {
        R5900Context ctx{};
        ctx.gpr[4].u32[0] = c.a0;
        ctx.gpr[5].u32[0] = c.a1;
        ctx.gpr[6].u32[0] = c.a2;
        ctx.gpr[7].u32[0] = c.a3;
        EXPECT_EQ(guestStringArgs(memory.data(), &ctx), c.expected);
    }
    EXPECT_EQ(guestStringArgs(nullptr, nullptr), "");
}

}  // namespace
