// The thread kernel calls one at a time against a fixed set of threads in every state: result codes,
// the state each call leaves behind, and the guest records they read and write.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/kthreads/kthreads_support.h"

namespace {

using namespace kthreads;

// Makes thread kernel calls by number through callKernel and reads the answer from v0 with
// result32. Scene builds five threads with known ids and states; the result table makes a new
// Scene for each row, while a ThreadCalls test keeps one Scene from start to end. Parameter
// records are placed in guest memory at kRecord before a call, and status records are read back
// from kStatus after it. Some tests also use the scheduler directly, to reach a state or to check
// what a call left behind.
constexpr uint32_t kWorker = 0x141000u;
constexpr uint32_t kRecord = 0x80000u;
constexpr uint32_t kStatus = 0x81000u;

// The addresses need a registered function because StartThread answers -1 for an entry without
// code, as thread 5 shows.
void returnAtOnce(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }

// Main is current (priority 1); 2 dormant, 3 ready, 4 suspended (all priority 10), 5 dormant with no
// code at its entry.
class Scene {
public:
    Scene() {
        registerKernel();
        table.add(&returnAtOnce, {kMainEntry, kWorker});
        machine.reset(kMainEntry);
        build();
    }

    EeScheduler& s() { return machine.scheduler(); }

    std::string state(int32_t id) {
        const GuestThread* t = s().thread(id);
        return t == nullptr ? "gone" : guestThreadStatusLabel(t->status);
    }

    // True means that the call switched away from the caller. It passes the main thread's context,
    // so it fits only while main is current; the rotation test makes thread 3 current and
    // therefore calls callKernel with that thread's context.
    bool call(int32_t number, std::initializer_list<uint32_t> args) {
        return callKernel(machine.rt(), ctx, number, args);
    }

    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    R5900Context* ctx = nullptr;

private:
    // A void method of its own, because ASSERT macros return from the function they stand in and
    // GoogleTest does not allow them in a constructor. A failed one ends only build; the test
    // itself goes on.
    void build() {
        R5900Context caller;
        ps2ResetContextDefault(caller);
        s().bindMainContextForSyscall(caller, machine.rdram());
        ctx = s().currentContext();
        ASSERT_NE(ctx, nullptr);

        EeThreadCreateParams p;
        p.entry = kWorker;
        p.stack = 0x1E00000u;
        p.stackSize = 0x1000u;
        p.initialPriority = 10;
        ASSERT_EQ(s().createThread(p), 2);
        ASSERT_EQ(s().createThread(p), 3);
        ASSERT_EQ(s().createThread(p), 4);
        p.entry = kNoCode;
        ASSERT_EQ(s().createThread(p), 5);
        ASSERT_EQ(s().startThread(3, 0, *ctx, false), 0);
        ASSERT_EQ(s().startThread(4, 0, *ctx, false), 0);
        ASSERT_EQ(s().suspendThread(4, false), 0);
    }
};

class ThreadCalls : public ::testing::Test {
protected:
    EeScheduler& s() { return scene.s(); }
    bool call(int32_t number, std::initializer_list<uint32_t> args) { return scene.call(number, args); }
    uint8_t* rdram() { return scene.machine.rdram(); }
    PS2Runtime* rt() { return scene.machine.rt(); }
    int32_t result() { return result32(scene.ctx); }

    Scene scene;
};

// One row: a call by number, its arguments and what must hold afterwards. Negative numbers select
// the interrupt forms. The arguments sit in a vector because an initializer_list would not keep
// them alive for as long as the row.
struct CallCase {
    const char* name;
    int32_t number;
    std::vector<uint32_t> args;
    int32_t result;
    int32_t watched;    // thread whose state is checked afterwards
    const char* after;  // its status label, or "gone"
};

TEST(ThreadCallTable, ResultCodesAndResultingStates) {
    // -403 answers priority 0 or 128, -406 a call that does not accept the caller or id 0 as its
    // target, -407 an id that no thread has, and -413 to -416 a thread in the wrong state. Id 0 is
    // not refused everywhere: ChangeThreadPriority takes it as the caller, so {0, 1} returns
    // main's old priority, 1.
    const std::vector<CallCase> cases = {
        {"DeleteThread main", 33, {1}, -406, 1, "run"},
        {"DeleteThread 0", 33, {0}, -406, 1, "run"},
        {"DeleteThread unknown", 33, {99}, -407, 99, "gone"},
        {"DeleteThread ready", 33, {3}, -414, 3, "ready"},
        {"DeleteThread dormant", 33, {2}, 0, 2, "gone"},
        {"StartThread unknown", 34, {99, 0}, -407, 99, "gone"},
        {"StartThread ready", 34, {3, 0}, -414, 3, "ready"},
        {"StartThread without code", 34, {5, 0}, -1, 5, "dormant"},
        {"StartThread dormant", 34, {2, 7}, 0, 2, "ready"},
        {"TerminateThread 0", 37, {0}, -406, 1, "run"},
        {"TerminateThread self", 37, {1}, -406, 1, "run"},
        {"TerminateThread unknown", -38, {99}, -407, 99, "gone"},
        {"TerminateThread dormant", 37, {2}, -413, 2, "dormant"},
        {"TerminateThread suspended", -38, {4}, 0, 4, "dormant"},
        {"SuspendThread unknown", 55, {99}, -407, 99, "gone"},
        {"SuspendThread dormant", 55, {2}, -413, 2, "dormant"},
        {"SuspendThread ready gives its id", -56, {3}, 3, 3, "susp"},
        {"ResumeThread 0", 57, {0}, -406, 1, "run"},
        {"ResumeThread unknown", 57, {99}, -407, 99, "gone"},
        {"ResumeThread not suspended", -58, {3}, -415, 3, "ready"},
        {"ResumeThread suspended gives its id", 57, {4}, 4, 4, "ready"},
        {"ChangeThreadPriority 0", 41, {3, 0}, -403, 3, "ready"},
        {"ChangeThreadPriority 128", -42, {3, 128}, -403, 3, "ready"},
        {"ChangeThreadPriority unknown", 41, {99, 20}, -407, 99, "gone"},
        {"ChangeThreadPriority gives the old priority", 41, {3, 20}, 10, 3, "ready"},
        {"ChangeThreadPriority of the caller", 41, {0, 1}, 1, 1, "run"},
        {"RotateThreadReadyQueue 128", 43, {128}, -403, 1, "run"},
        {"RotateThreadReadyQueue other", -44, {10}, 0, 1, "run"},
        {"ReleaseWaitThread 0", 45, {0}, -406, 1, "run"},
        {"ReleaseWaitThread unknown", -46, {99}, -407, 99, "gone"},
        {"ReleaseWaitThread not waiting", 45, {3}, -416, 3, "ready"},
        {"WakeupThread 0", 51, {0}, -406, 1, "run"},
        {"WakeupThread self", 51, {1}, -406, 1, "run"},
        {"WakeupThread unknown", -52, {99}, -407, 99, "gone"},
        {"WakeupThread dormant", 51, {2}, -413, 2, "dormant"},
        {"WakeupThread not sleeping gives its id", 51, {3}, 3, 3, "ready"},
        {"CancelWakeupThread unknown", 53, {99}, -407, 99, "gone"},
        {"iCancelWakeupThread 0", -54, {0}, -406, 1, "run"},
        {"ReferThreadStatus unknown", 48, {99, kStatus}, -407, 99, "gone"},
        {"GetThreadId", 47, {}, 1, 1, "run"},
        {"GetThreadId, interrupt number", -47, {}, 1, 1, "run"},
    };
    for (const CallCase& c : cases) {
        SCOPED_TRACE(c.name);
        Scene fresh;
        bool left = false;
        // An initializer_list cannot be made from a vector whose size is known only at run time,
        // so each argument count has its own call. The default passes two; a row with three would
        // lose its third.
        switch (c.args.size()) {
            case 0: left = fresh.call(c.number, {}); break;
            case 1: left = fresh.call(c.number, {c.args[0]}); break;
            default: left = fresh.call(c.number, {c.args[0], c.args[1]}); break;
        }
        // No row may switch threads: main has priority 1 and the others 10 or a less urgent one,
        // so a thread made ready does not displace it.
        EXPECT_FALSE(left);
        EXPECT_EQ(result32(fresh.ctx), c.result);
        // The upper 64 bits of v0 must be zero even for a negative code: the sign does not reach
        // into them.
        EXPECT_EQ(fresh.ctx->gpr[2].u64[1], 0u);
        EXPECT_EQ(fresh.state(c.watched), c.after);
    }
}

TEST_F(ThreadCalls, CreateThreadChecksTheRecordAndTheStackArea) {
    struct Case {
        const char* name;
        uint32_t address;
        ThreadParams params;
        // A negative value is compared exactly; 1 only says that the call must succeed, with any
        // new id above 5.
        int32_t result;
    };
    const ThreadParams good{0, kWorker, 0x1E00000u, 0x1000, 0, 10, 0, 0x55, 0x66};
    auto with = [&](auto change) {
        ThreadParams p = good;
        change(p);
        return p;
    };
    const std::vector<Case> cases = {
        {"priority 0", kRecord, with([](ThreadParams& p) { p.priority = 0; }), -403},
        {"priority 128", kRecord, with([](ThreadParams& p) { p.priority = 128; }), -403},
        {"negative stack size", kRecord, with([](ThreadParams& p) { p.stackSize = -1; }), -1},
        {"stack past the end of memory", kRecord,
         with([](ThreadParams& p) {
             // 0x01FFF000 + 0x2000 = 0x02001000, which is 0x1000 past the end of the 32 MB main
             // memory.
             p.stack = 0x01FFF000u;
             p.stackSize = 0x2000;
         }),
         -1},
        {"stack past the end of the scratchpad", kRecord,
         with([](ThreadParams& p) {
             p.stack = 0x70003000u;
             p.stackSize = 0x2000;
         }),
         -1},
        {"stack in an unmapped range", kRecord, with([](ThreadParams& p) { p.stack = 0x50000000u; }), -1},
        {"record address 0", 0, good, -1},
        {"record not word aligned", kRecord + 2, good, -1},
        {"record past the end of memory", 0x1FFFFF0u, good, -1},
        {"stack 0", kRecord, with([](ThreadParams& p) { p.stack = 0; }), 1},
        {"stack in kseg0", kRecord, with([](ThreadParams& p) { p.stack = 0x81E00000u; }), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address != 0 && c.address + sizeof(ThreadParams) <= kPs2MainMemorySize) {
            putParams(rdram(), c.address & ~3u, c.params);
            // Writes the record again at the misaligned address itself, so the bytes there form a
            // good record and only the alignment can cause the -1.
            if (c.address & 3u) putParams(rdram(), c.address, c.params);
        }
        const std::vector<int32_t> before = s().threadIds();
        call(32, {c.address});
        if (c.result < 0) {
            EXPECT_EQ(result(), c.result);
            EXPECT_EQ(s().threadIds(), before);
        } else {
            ASSERT_GT(result(), 5);
            const GuestThread* t = s().thread(result());
            ASSERT_NE(t, nullptr);
            EXPECT_EQ(t->status, GuestThreadStatus::Dormant);
            EXPECT_EQ(t->attributes, 0x55u);
            EXPECT_EQ(t->option, 0x66u);
            // Deleting puts the thread set back for the next row. The id is read from v0 before
            // the call overwrites it.
            call(33, {static_cast<uint32_t>(result())});
            ASSERT_EQ(result(), 0);
        }
    }
}

TEST_F(ThreadCalls, ReferThreadStatusFillsTheRecordOrWritesNothing) {
    uint8_t* memory = rdram();
    // Thread 3 is not asleep but carries two pending wakeups and a new priority.
    call(51, {3});
    call(51, {3});
    call(41, {3, 12});
    std::memset(memory + kStatus, 0xAB, 48);
    call(48, {3, kStatus});
    ASSERT_EQ(result(), 0);
    // Words 5 and 6 are the initial and the current priority, 10 and 12 after the change; the last
    // word counts the two pending wakeups.
    const std::array<uint32_t, 12> expected = {2, kWorker, 0x1E00000u, 0x1000u, 0, 10, 12, 0, 0, 0, 0, 2};
    for (uint32_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(word(memory, kStatus + 4 * i), expected[i]) << "word " << i;
    }
    call(-49, {0, kStatus});
    EXPECT_EQ(word(memory, kStatus), 1u) << "the caller reports itself running";
    call(48, {4, kStatus});
    EXPECT_EQ(word(memory, kStatus), 8u) << "suspended";

    // A null record asks whether the thread exists: v0 is its status and nothing is written.
    std::memset(memory, 0x5A, 64);
    // The first 64 bytes would catch a write through the null address, these last 32 a record
    // written in part before its end was checked.
    std::memset(memory + kPs2MainMemorySize - 32, 0x5A, 32);
    call(48, {3, 0});
    EXPECT_EQ(result(), 2) << "ready";
    call(48, {4, 0});
    EXPECT_EQ(result(), 8) << "suspended";
    call(48, {99, 0});
    EXPECT_EQ(result(), -407);

    // Refused records leave guest memory as it was: a record that runs past the end of main memory,
    // and addresses that name no memory or are not word aligned.
    for (uint32_t address : {kPs2MainMemorySize - 32, 0x50000000u, kStatus + 2}) {
        SCOPED_TRACE(address);
        // The record takes 48 bytes. At the first address only 32 remain, so it would run 16 bytes
        // past the end.
        call(48, {3, address});
        EXPECT_EQ(result(), -1);
    }
    for (uint32_t i = 0; i < 64; ++i) ASSERT_EQ(memory[i], 0x5A);
    for (uint32_t i = 0; i < 32; ++i) ASSERT_EQ(memory[kPs2MainMemorySize - 32 + i], 0x5A);
}

TEST_F(ThreadCalls, StartThreadAllocatesAMissingStackAndTerminateGivesItBack) {
    ThreadParams p{0, kWorker, 0, 0x2000, 0, 10, 0, 0, 0};
    putParams(rdram(), kRecord, p);
    call(32, {kRecord});
    const int32_t id = result();
    ASSERT_GT(id, 0);
    call(34, {static_cast<uint32_t>(id), 0x1234});
    ASSERT_EQ(result(), 0);
    GuestThread* t = s().thread(id);
    const uint32_t first = t->stack;
    ASSERT_NE(first, 0u);
    EXPECT_TRUE(t->stackOwned);
    // The stack pointer starts at the top of the block, rounded down to 16 bytes: a block at
    // 0x200008 would give 0x202000.
    EXPECT_EQ(t->context.gpr[29].u32[0], (first + 0x2000u) & ~0xFu);
    EXPECT_EQ(t->context.gpr[4].u32[0], 0x1234u);

    call(37, {static_cast<uint32_t>(id)});
    ASSERT_EQ(result(), 0);
    EXPECT_EQ(t->stack, 0u);
    EXPECT_FALSE(t->stackOwned);
    // The freed block is the first fit again, so the restart lands on it.
    call(34, {static_cast<uint32_t>(id), 0});
    ASSERT_EQ(result(), 0);
    EXPECT_EQ(t->stack, first);

    call(37, {static_cast<uint32_t>(id)});
    call(33, {static_cast<uint32_t>(id)});
    ASSERT_EQ(result(), 0);
    // The other threads were given their stacks by address, so a block still in use here would
    // point to one that terminate did not give back.
    for (const GuestHeapBlock& b : rt()->guestHeapBlocks()) EXPECT_TRUE(b.free) << std::hex << b.base;
}

TEST_F(ThreadCalls, DeleteDropsExitHandlersTerminateKeepsThem) {
    PS2Runtime& runtime = *rt();
    ps2_kernel_state::addEeExitHandler(runtime, 3, kWorker, 1);
    ps2_kernel_state::addEeExitHandler(runtime, 4, kWorker, 2);
    call(37, {3});
    ASSERT_EQ(result(), 0);
    // Terminate comes first because DeleteThread refuses a thread that is not dormant. Thread 4
    // goes through both steps and thread 3 only through the first, which singles out the delete as
    // the step that drops handlers.
    call(37, {4});
    call(33, {4});
    ASSERT_EQ(result(), 0);
    EXPECT_EQ(ps2_kernel_state::takeEeExitHandlers(runtime, 3).size(), 1u);
    EXPECT_TRUE(ps2_kernel_state::takeEeExitHandlers(runtime, 4).empty());
}

TEST_F(ThreadCalls, IdsCycleThroughTwoToTwoHundredFiftyFive) {
    EeThreadCreateParams p;
    p.entry = kWorker;
    p.initialPriority = 10;
    std::vector<int32_t> ids;
    for (int32_t id; (id = s().createThread(p)) > 0;) ids.push_back(id);
    EXPECT_EQ(s().createThread(p), -1);
    // Ids 2 to 255 are 254 in number, and the scene holds 2 to 5, which leaves 250, starting at 6.
    ASSERT_EQ(ids.size(), 254u - 4u);
    EXPECT_EQ(ids.front(), 6);
    EXPECT_EQ(ids.back(), 255);
    uint32_t stack = 0;
    ASSERT_EQ(s().deleteThread(100, stack), 0);
    // 100 is the only free id now, so the search has to come round past 255 to find it.
    EXPECT_EQ(s().createThread(p), 100);
}

}  // namespace

namespace {

TEST_F(ThreadCalls, RotationAndPriorityChangesOfTheRunningThread) {
    EeScheduler& sched = s();
    // Alone at its priority: nothing moves and no time is charged.
    const uint64_t before = sched.eeCycles();
    EXPECT_FALSE(call(43, {0}));
    EXPECT_EQ(result(), 0);
    EXPECT_EQ(sched.eeCycles(), before);
    EXPECT_EQ(sched.currentThreadId(), 1);

    // Thread 3 is ready at 10: moving the caller to 10 keeps it running, to 11 makes 3 more urgent.
    int32_t old = 0;
    ASSERT_EQ(sched.changePriority(0, 10, false, old), 0);
    EXPECT_FALSE(sched.preemptionPending());
    ASSERT_EQ(sched.changePriority(0, 11, false, old), 0);
    EXPECT_EQ(old, 10);
    EXPECT_TRUE(sched.preemptionPending());
    // The call sets the priority that main already has; what makes it switch is thread 3, ready at
    // 10 and more urgent.
    EXPECT_TRUE(call(41, {0, 11})) << "the call switches away at once";
    EXPECT_EQ(sched.currentThreadId(), 0);
    EXPECT_EQ(sched.readyQueue(11).front(), 1);

    // With a competitor at its own priority, a rotation costs 1,000 cycles and yields.
    sched.removeReady(*sched.thread(3));
    sched.makeRunning(*sched.thread(3));
    // Main is named by its id, since 0 would now mean thread 3. It joins queue 10 and becomes the
    // competitor that the rotation needs.
    ASSERT_EQ(sched.changePriority(1, 10, false, old), 0);
    R5900Context* own = sched.currentContext();
    const uint64_t start = sched.eeCycles();
    EXPECT_TRUE(callKernel(rt(), own, 43, {0}));
    EXPECT_EQ(sched.eeCycles(), start + 1000);
    // Thread 3 went to the back, behind main. Thread 4 has priority 10 too but is suspended, so it
    // is not queued.
    EXPECT_EQ(sched.readyQueue(10), (std::deque<int32_t>{1, 3}));
}

}  // namespace
