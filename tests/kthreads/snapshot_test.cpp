// The published kernel snapshot: how often it is rebuilt, what it lists, and whose registers it shows
// for a thread that runs a nested invocation.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "kernel/ps2_kernel_objects.h"
#include "tests/kthreads/kthreads_support.h"

namespace {

using namespace kthreads;

// Drives the scheduler directly on a small guest machine and compares the published snapshot with
// the calls just made. The scheduler tests each build their own SnapshotScene, change threads,
// semaphores or event flags, then read the snapshot by position, so its id order matters to them.
// Builds are counted through the snapshot's sequence number. The profile test at the end needs no
// scene: it fills the object that eeProfile returns, captures stderr around the dump and puts the
// old contents back.
constexpr uint32_t kWorker = 0x141000u;
constexpr uint32_t kInvoked = 0x142000u;

void returnAtOnce(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }

// Binds a main thread, so that a test has a current thread from its first line. The caller context
// ends with the constructor; tests ask the scheduler for currentContext instead.
struct SnapshotScene {
    SnapshotScene() {
        table.add(&returnAtOnce, {kMainEntry, kWorker, kInvoked});
        machine.reset(kMainEntry);
        R5900Context caller;
        ps2ResetContextDefault(caller);
        s().bindMainContextForSyscall(caller, machine.rdram());
    }
    EeScheduler& s() { return machine.scheduler(); }

    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
};

TEST(Snapshot, RebuiltAtMostOncePerMillisecondAndCaughtUpByTheFlush) {
    SnapshotScene scene;
    EeScheduler& s = scene.s();
    // Far from the last build, a publish builds at once.
    s.addCycles(0x48000);
    EeThreadCreateParams p;
    p.entry = kWorker;
    p.initialPriority = 10;
    const int32_t id = s.createThread(p);
    const EeKernelSnapshot first = s.snapshot();
    ASSERT_EQ(first.threads.size(), 2u);
    EXPECT_FALSE(s.snapshotStale());

    ASSERT_EQ(s.startThread(id, 0, *s.currentContext(), false), 0);
    for (int i = 0; i < 5; ++i) {
        ASSERT_EQ(s.suspendThread(id, false), 0);
        ASSERT_EQ(s.resumeThread(id, false), 0);
    }
    // The five pairs before this cancel out and this one stays open, so the flush must show
    // Suspended with a suspend count of exactly 1.
    ASSERT_EQ(s.suspendThread(id, false), 0);
    EXPECT_EQ(s.snapshot().sequence, first.sequence) << "eleven changes within 1 ms build nothing";
    EXPECT_TRUE(s.snapshotStale());

    s.flushSnapshot();
    const EeKernelSnapshot flushed = s.snapshot();
    EXPECT_EQ(flushed.sequence, first.sequence + 1);
    ASSERT_EQ(flushed.threads.size(), 2u);
    EXPECT_EQ(flushed.threads[1].status, GuestThreadStatus::Suspended);
    EXPECT_EQ(flushed.threads[1].suspendCount, 1u);
    s.flushSnapshot();
    EXPECT_EQ(s.snapshot().sequence, flushed.sequence) << "a clean snapshot is not rebuilt";

    // 0x48000 is 294,912 cycles, enough to leave the 1 ms window again. The snapshot is clean
    // here, so the one new build expected belongs to the resume that follows.
    s.addCycles(0x48000);
    ASSERT_EQ(s.resumeThread(id, false), 0);
    EXPECT_EQ(s.snapshot().sequence, flushed.sequence + 1);
    EXPECT_EQ(s.snapshot().threads[1].status, GuestThreadStatus::Ready);
}

TEST(Snapshot, ListsThreadsByIdShowsInvocationsAndLeavesOutInvocationThreads) {
    SnapshotScene scene;
    EeScheduler& s = scene.s();
    EeThreadCreateParams p;
    p.entry = kWorker;
    p.stack = 0x1000000u;
    p.stackSize = 0x1000u;
    p.initialPriority = 10;
    for (int i = 0; i < 3; ++i) s.createThread(p);
    uint32_t unusedStack = 0;
    ASSERT_EQ(s.deleteThread(3, unusedStack), 0);
    s.createThread(p);  // id 5: the table's order is not the id order
    ASSERT_NE(s.acquireInvocationThread(), nullptr);

    GuestInvocation inv;
    inv.kind = GuestInvocationKind::Callback;
    ps2ResetContextDefault(inv.context);
    inv.context.pc = kInvoked;
    inv.context.gpr[31].s64[0] = 0;
    // A recognisable gp: finding it under thread 1 shows that the registers come from the
    // invocation's context.
    inv.context.gpr[28].s64[0] = 0x1234;
    const uint32_t depthZeroStack = s.invocationStackTop();
    EXPECT_THROW(s.invokeCurrent(std::move(inv)), EeDispatcherTransfer);
    s.buildSnapshot();

    const EeKernelSnapshot snap = s.snapshot();
    std::vector<int32_t> ids;
    for (const EeThreadSnapshot& t : snap.threads) ids.push_back(t.id);
    EXPECT_EQ(ids, (std::vector<int32_t>{1, 2, 4, 5}));
    EXPECT_EQ(snap.currentThread, 1);
    const EeThreadSnapshot& main = snap.threads[0];
    EXPECT_EQ(main.pc, kInvoked);
    EXPECT_EQ(main.gp, 0x1234u);
    EXPECT_EQ(main.sp, depthZeroStack) << "the invocation got the stack of depth 0";
    EXPECT_NE(s.invocationStackTop(), depthZeroStack) << "depth 1 has a stack of its own";
    // The entry still belongs to the thread, although pc, gp and sp above are the invocation's.
    EXPECT_EQ(main.entry, kMainEntry);
    EXPECT_EQ(main.invocationDepth, 1u);
    EXPECT_EQ(main.status, GuestThreadStatus::Running);
    EXPECT_EQ(snap.threads[1].stack, 0x1000000u);
    EXPECT_EQ(snap.threads[1].initPriority, 10);
}

TEST(Snapshot, KernelObjectsComeFromTheKernelSortedById) {
    SnapshotScene scene;
    EeScheduler& s = scene.s();
    EeKernelObjects* kernel = ps2KernelObjects(scene.machine.rt());
    ASSERT_NE(kernel, nullptr);
    const int32_t a = kernel->createSemaphore(1, 2, 0, 0);
    const int32_t b = kernel->createSemaphore(0, 5, 0, 0);
    const int32_t c = kernel->createSemaphore(0, 3, 0, 0);
    ASSERT_EQ(kernel->deleteSemaphore(a, false), a);
    const int32_t f1 = kernel->createEventFlag(0xF0, 1, 0);
    const int32_t f2 = kernel->createEventFlag(0x3, 0, 0);
    ASSERT_GE(kernel->setEventFlag(f2, 0x10, false), 0);
    // The main thread waits on c, so c has one waiter.
    try {
        // c was created with count 0, so the wait has nothing to take and leaves by throwing
        // EeDispatcherTransfer; a normal return would reach FAIL.
        kernel->waitSemaphore(c);
        FAIL() << "the wait should block";
    } catch (const EeDispatcherTransfer&) {
    }
    s.flushSnapshot();
    const EeKernelSnapshot snap = s.snapshot();
    ASSERT_EQ(snap.semaphores.size(), 2u);
    EXPECT_EQ(snap.semaphores[0].id, std::min(b, c));
    // The position comes from comparing the ids, because the test does not assume that c got a
    // higher id than b.
    const EeSemaphoreSnapshot& sb = snap.semaphores[b < c ? 0 : 1];
    const EeSemaphoreSnapshot& sc = snap.semaphores[b < c ? 1 : 0];
    EXPECT_EQ(sb.id, b);
    EXPECT_EQ(sb.count, 0);
    EXPECT_EQ(sb.maxCount, 5);
    EXPECT_EQ(sb.waiters, 0u);
    EXPECT_EQ(sc.id, c);
    EXPECT_EQ(sc.maxCount, 3);
    EXPECT_EQ(sc.waiters, 1u);
    ASSERT_EQ(snap.eventFlags.size(), 2u);
    EXPECT_LT(snap.eventFlags[0].id, snap.eventFlags[1].id);
    const EeEventFlagSnapshot& e1 = snap.eventFlags[f1 < f2 ? 0 : 1];
    const EeEventFlagSnapshot& e2 = snap.eventFlags[f1 < f2 ? 1 : 0];
    EXPECT_EQ(e1.id, f1);
    EXPECT_EQ(e1.bits, 0xF0u);
    EXPECT_EQ(e1.initBits, 0xF0u);
    EXPECT_EQ(e1.attr, 1u);
    // 0x3 at creation with 0x10 set on top gives 0x13; initBits keeps the 0x3.
    EXPECT_EQ(e2.bits, 0x13u);
    EXPECT_EQ(e2.initBits, 0x3u);
}

}  // namespace

namespace {

TEST(EeProfileDump, PrintsTheSixteenHottestAndStartsOver) {
    ASSERT_EQ(std::getenv("KIVO_EE_PROFILE"), nullptr) << "the period below assumes every vblank";
    EeProfile& profile = eeProfile();
    // The profile outlives this test, so its contents are saved. No ASSERT follows, so a failed
    // check still reaches the restore at the end.
    const EeProfile saved = profile;
    profile.enabled = true;
    profile.counts.clear();
    profile.samples = 0;
    testing::internal::CaptureStderr();
    ps2EeProfileDump(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << "nothing sampled, nothing printed";

    // Twenty pcs of thread 2 with 1..20 samples, and one of thread 1 with 50.
    for (uint32_t k = 1; k <= 20; ++k) {
        // The key holds the thread id in the upper 32 bits and the pc in the lower 32: k = 20
        // gives thread 2 at 0x100140.
        profile.counts[(uint64_t{2} << 32) | (0x100000u + 16 * k)] = k;
        profile.samples += k;
    }
    profile.counts[(uint64_t{1} << 32) | 0x200000u] = 50;
    profile.samples += 50;
    testing::internal::CaptureStderr();
    ps2EeProfileDump(60);
    const std::string line = testing::internal::GetCapturedStderr();
    // 1 to 20 add up to 210, and 50 more make 260. Percentages are cut, not rounded: 20 of 260 is
    // 7.69 and prints as 7%. The rfind at position 0 tests for a prefix.
    EXPECT_EQ(line.rfind("[ee-profile] vsync=60 samples=260 t1:0x200000=19% t2:0x100140=7% t2:0x100130=7%", 0), 0u)
        << line;
    // Each entry prints one percent sign: thread 1's pc and the fifteen of thread 2 from k = 20
    // down to 6.
    EXPECT_EQ(std::count(line.begin(), line.end(), '%'), 16);
    EXPECT_EQ(line.find("t2:0x100040="), std::string::npos) << "the 17th entry is left out";
    EXPECT_EQ(line.back(), '\n');
    EXPECT_TRUE(profile.counts.empty());
    EXPECT_EQ(profile.samples, 0u);
    profile = saved;
}

}  // namespace
