// A game that creates, runs and deletes threads for ever: ten thousand short-lived threads, each with
// an exit handler and local storage, must neither exhaust the invocation stacks nor leak heap, and a
// diagnostics thread reading snapshots meanwhile must always see a consistent kernel state.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/kthreads/kthreads_support.h"

namespace {

using namespace kthreads;
using guest_kit::GuestMachine;

constexpr uint32_t kIterations = 10000;
constexpr uint32_t kRecord = 0x90000u;

constexpr uint32_t kLoop = 0x148000u, kLoopHead = 0x148008u;
constexpr uint32_t kLoopPriority = 0x148010u, kLoopCreate = 0x148020u, kLoopStart = 0x148030u;
constexpr uint32_t kLoopDelete = 0x148040u;
constexpr uint32_t kWorker = 0x149000u, kWorkerExit = 0x149010u;
constexpr uint32_t kHandler = 0x14A000u;

struct LoopProbe {
    uint32_t mainTls = 0;
    uint32_t failures = 0;
    uint32_t handlersRun = 0;
    uint32_t sharedTls = 0;
    std::string firstFailure;
} s_probe;

void fail(const std::string& what) {
    if (s_probe.failures++ == 0) s_probe.firstFailure = what;
}

// Even iterations end with ExitThread and are deleted by the main thread; odd ones delete themselves.
void worker(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    const uint32_t iteration = guest_kit::gpr32(ctx, guest_kit::a0);
    ps2_syscalls::GetThreadTLS(rdram, ctx, rt);
    const uint32_t tls = guest_kit::gpr32(ctx, guest_kit::v0);
    if (tls == 0 || tls == s_probe.mainTls) ++s_probe.sharedTls;
    guest_kit::setGpr32(ctx, guest_kit::a0, kHandler);
    guest_kit::setGpr32(ctx, guest_kit::a1, iteration);
    ps2_syscalls::RegisterExitHandler(rdram, ctx, rt);
    guest_kit::syscall(rdram, ctx, rt, kWorkerExit, iteration % 2 == 0 ? 35 : 36);
}

void exitHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++s_probe.handlersRun;
    guest_kit::jrRa(ctx);
}

void loop(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    using namespace guest_kit;
    switch (resumePoint(ctx, {kLoopHead, kLoopStart + 4})) {
        case 1: goto head;
        case 2: goto started;
        default: break;
    }
    // Below every worker, so each start runs the worker to its end at once.
    setGpr32(ctx, a0, 0);
    setGpr32(ctx, a1, 50);
    syscall(rdram, ctx, rt, kLoopPriority, 41);
    ps2_syscalls::GetThreadTLS(rdram, ctx, rt);
    s_probe.mainTls = gpr32(ctx, v0);
    setGpr32(ctx, s0, 0);
head:
    if (gpr32(ctx, s0) == kIterations) {
        rt->requestStop();
        jrRa(ctx);
        return;
    }
    setGpr32(ctx, a0, kRecord);
    syscall(rdram, ctx, rt, kLoopCreate, 32);
    if (result32(ctx) <= 0) fail("create " + std::to_string(result32(ctx)) + " at " + std::to_string(gpr32(ctx, s0)));
    setGpr32(ctx, s1, gpr32(ctx, v0));
    setGpr32(ctx, a0, gpr32(ctx, s1));
    setGpr32(ctx, a1, gpr32(ctx, s0));
    syscall(rdram, ctx, rt, kLoopStart, 34);
started:
    if (result32(ctx) != 0) fail("start " + std::to_string(result32(ctx)));
    if (gpr32(ctx, s0) % 2 == 0) {
        setGpr32(ctx, a0, gpr32(ctx, s1));
        syscall(rdram, ctx, rt, kLoopDelete, 33);
        if (result32(ctx) != 0) fail("delete " + std::to_string(result32(ctx)));
    } else if (rt->eeScheduler()->thread(static_cast<int32_t>(gpr32(ctx, s1))) != nullptr) {
        fail("ExitDeleteThread left its record");
    }
    setGpr32(ctx, s0, gpr32(ctx, s0) + 1);
    if (backEdge(ctx, rt, kLoopHead)) return;
    goto head;
}

// What a diagnostics reader may rely on in every published snapshot.
std::string snapshotFault(const EeKernelSnapshot& snap, uint64_t previousSequence) {
    if (snap.sequence < previousSequence) return "sequence went back";
    for (std::size_t i = 0; i < snap.threads.size(); ++i) {
        if (snap.threads[i].id < 0) return "invocation thread listed";
        if (i > 0 && snap.threads[i - 1].id >= snap.threads[i].id) return "threads not in id order";
    }
    if (snap.currentThread != 0) {
        bool found = false;
        for (const EeThreadSnapshot& t : snap.threads) {
            if (t.id != snap.currentThread) continue;
            found = true;
            if (t.status != GuestThreadStatus::Running) return "current thread not running";
        }
        if (!found && snap.currentThread > 0) return "current thread missing";
    }
    if (snap.threads.size() > 3) return "more threads than the loop keeps alive";
    return {};
}

TEST(Lifecycle, TenThousandThreadsComeAndGoWithoutExhaustingStacks) {
    s_probe = LoopProbe{};
    registerKernel();
    GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&loop, {kLoop, kLoopHead, kLoopStart + 4});
    table.add(&worker, {kWorker});
    table.add(&exitHandler, {kHandler});
    // A stack from the heap for each worker: the loop also proves the heap gets every one back.
    putParams(machine.rdram(), kRecord, ThreadParams{0, kWorker, 0, 0x800, 0, 10, 0, 0, 0});
    machine.reset(kLoop);

    std::atomic<bool> done{false};
    std::atomic<uint64_t> reads{0};
    std::string readerFault;
    std::thread reader([&] {
        uint64_t sequence = 0;
        while (!done.load() && readerFault.empty()) {
            const EeKernelSnapshot snap = machine.scheduler().snapshot();
            readerFault = snapshotFault(snap, sequence);
            sequence = snap.sequence;
            reads.fetch_add(1);
        }
    });
    std::string runError;
    try {
        machine.run();
    } catch (const std::exception& e) {
        runError = e.what();
    }
    done = true;
    reader.join();
    ASSERT_EQ(runError, "");

    EXPECT_EQ(s_probe.failures, 0u) << s_probe.firstFailure;
    EXPECT_EQ(s_probe.handlersRun, kIterations);
    EXPECT_EQ(s_probe.sharedTls, 0u) << "a worker got the main thread's local storage or none";
    EXPECT_EQ(readerFault, "");
    EXPECT_GT(reads.load(), 0u);

    EeScheduler& s = machine.scheduler();
    EXPECT_EQ(s.threadIds(), std::vector<int32_t>{1});
    EXPECT_LE(s.idleInvocationStackCount(), 2u);
    for (const GuestHeapBlock& b : machine.rt()->guestHeapBlocks()) EXPECT_TRUE(b.free) << std::hex << b.base;

    // The publish deferred at the stop, caught up by a flush, shows the end state: the main thread has
    // just returned from its entry function.
    s.flushSnapshot();
    const EeKernelSnapshot last = s.snapshot();
    ASSERT_EQ(last.threads.size(), 1u);
    EXPECT_EQ(last.threads[0].id, 1);
    EXPECT_EQ(last.threads[0].pc, 0u);
    EXPECT_EQ(last.currentThread, 1);
}

}  // namespace
