// The IOP kernel through its import entry points: thread creation, start and scheduling order, stacks,
// delays, wake-ups, deletion of the running thread, semaphores and event flags.
#include <gtest/gtest.h>

#include <cstdint>

#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"

namespace {

using kivo::iop::IopCpuState;
using kivo::iop::detail::IopKernel;
using kivo::iop::detail::IopMemory;
using kivo::iop::detail::IopThread;

// Drives the kernel without executing any guest instruction: a helper puts arguments into
// registers 4 to 7 of a register record, calls an import dispatcher and reads the result from
// register 2. Time is only the cycle number a test passes in. Calls that block or end the current
// thread are made between beginNextReady and endTimeslice, using that thread's own context, which
// is what slice() arranges. Parameter blocks are written at this address and reused, so each must
// be filled right before the call that reads it.
constexpr uint32_t kParams = 0x8000;

struct Kernel {
    IopMemory memory;
    // The kernel is built over the memory above, so the two must keep this order.
    IopKernel kernel{memory};
    IopCpuState caller;

    int32_t call(uint16_t ordinal, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0, uint64_t now = 0,
                 IopCpuState* as = nullptr) {
        // Without `as` the call comes from a register record that belongs to no thread. Calls
        // acting on the running thread pass its context instead, so that results and yield
        // requests land there.
        IopCpuState& cpu = as != nullptr ? *as : caller;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        EXPECT_TRUE(kernel.dispatchThreadImport(ordinal, cpu, now)) << "ordinal " << ordinal;
        return static_cast<int32_t>(cpu.gpr[2]);
    }
    int32_t sema(uint16_t ordinal, uint32_t a0 = 0, uint32_t a1 = 0, IopCpuState* as = nullptr) {
        IopCpuState& cpu = as != nullptr ? *as : caller;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        EXPECT_TRUE(kernel.dispatchSemaphoreImport(ordinal, cpu)) << "ordinal " << ordinal;
        return static_cast<int32_t>(cpu.gpr[2]);
    }
    int32_t event(uint16_t ordinal, uint32_t a0 = 0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0,
                  IopCpuState* as = nullptr) {
        IopCpuState& cpu = as != nullptr ? *as : caller;
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        EXPECT_TRUE(kernel.dispatchEventImport(ordinal, cpu)) << "ordinal " << ordinal;
        return static_cast<int32_t>(cpu.gpr[2]);
    }
    int32_t create(uint32_t priority, uint32_t stack = 0x800, uint32_t entry = 0x10000) {
        // The block's entry address, stack size and priority are at offsets 8, 12 and 16; the
        // first two words stay zero.
        const uint32_t words[5] = {0, 0, entry, stack, priority};
        for (uint32_t i = 0; i < 5; ++i) memory.write32(kParams + 4 * i, words[i]);
        return call(4, kParams);
    }
    int32_t createStarted(uint32_t priority) {
        const int32_t id = create(priority);
        EXPECT_EQ(call(6, static_cast<uint32_t>(id)), 0);
        return id;
    }
    // findThread gives null for an unknown or deleted id, so this may be used only while the
    // thread exists.
    IopThread& thread(int32_t id) { return *kernel.findThread(id); }
    // Runs a slice on the next ready thread and lets `body` act as that thread.
    template <typename Body>
    IopThread* slice(uint64_t now, Body body) {
        // Passing true also wakes threads whose delay has run out. With nothing ready the body is
        // skipped and null is returned.
        IopThread* t = kernel.beginNextReady(now, true);
        if (t != nullptr) {
            body(*t);
            // The second argument is the exit address: a thread whose pc equals it when the slice
            // ends becomes dormant. If the body deleted its own thread, the record goes away here
            // and the returned pointer must not be followed.
            kernel.endTimeslice(*t, 0x1FFFFF00u);
        }
        return t;
    }
};

TEST(IopKernelThreads, PriorityThenIdOrder) {
    Kernel k;
    // Created first, so it has the lowest id; it must still lose to both priority-10 threads.
    const int32_t low = k.createStarted(20);
    const int32_t a = k.createStarted(10);
    const int32_t b = k.createStarted(10);
    EXPECT_EQ(k.kernel.beginNextReady(0, true)->id, a);
    // Thread a stays ready and would win again over b by its lower id, which is why it is
    // suspended before b is expected.
    k.kernel.endTimeslice(k.thread(a), 0x1FFFFF00u);
    EXPECT_EQ(k.call(31, static_cast<uint32_t>(b)), 0);  // resume of a ready thread changes nothing
    EXPECT_EQ(k.call(29, static_cast<uint32_t>(a)), 0);  // suspend a
    EXPECT_EQ(k.kernel.beginNextReady(0, true)->id, b);
    k.kernel.endTimeslice(k.thread(b), 0x1FFFFF00u);
    EXPECT_EQ(k.call(29, static_cast<uint32_t>(b)), 0);
    EXPECT_EQ(k.kernel.beginNextReady(0, true)->id, low);
    k.kernel.endTimeslice(k.thread(low), 0x1FFFFF00u);
    // b is still suspended, so a competes only with low and wins by priority.
    EXPECT_EQ(k.call(31, static_cast<uint32_t>(a)), 0);
    EXPECT_EQ(k.kernel.beginNextReady(0, true)->id, a);
}

TEST(IopKernelThreads, CreateAndStart) {
    Kernel k;
    // Both values are below the minimum: priority 0 becomes 1 and a 16-byte stack becomes 256,
    // with 64 more bytes in the heap block. At the other end priority 200 is lowered to 126.
    const int32_t id = k.create(0, 16);
    ASSERT_GT(id, 0);
    IopThread& t = k.thread(id);
    EXPECT_EQ(t.currentPriority, 1u);
    EXPECT_EQ(t.stackSize, 256u);
    EXPECT_EQ(k.memory.allocationContaining(t.stackBase)->size, 320u);
    EXPECT_EQ(k.thread(k.create(200)).initPriority, 126u);

    k.caller.gpr[28] = 0x5000;
    // The two values after the id arrive as the thread's first two arguments, and register 28 is
    // inherited from the caller.
    EXPECT_EQ(k.call(7, static_cast<uint32_t>(id), 5, 9), 0);
    EXPECT_EQ(t.state, IopThread::Ready);
    EXPECT_EQ(t.context.pc, 0x10000u);
    EXPECT_EQ(t.context.gpr[4], 5u);
    EXPECT_EQ(t.context.gpr[5], 9u);
    EXPECT_EQ(t.context.gpr[28], 0x5000u);
    EXPECT_EQ(t.context.gpr[31], 0x1FFFFF00u);
    // The stack end is rounded up to 16 and the pointer starts 16 below it. For a base of 0x20004
    // the end 0x20104 rounds to 0x20110, giving 0x20100.
    EXPECT_EQ(t.context.gpr[29], ((t.stackBase + 256 + 15) & ~15u) - 16);

    // Returning to the exit address leaves it dormant, with its stack; start runs it again.
    k.slice(0, [](IopThread& self) { self.context.pc = 0x1FFFFF00u; });
    EXPECT_EQ(t.state, IopThread::Dormant);
    EXPECT_NE(k.memory.allocationContaining(t.stackBase), std::nullopt);
    EXPECT_EQ(k.call(6, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(t.context.pc, 0x10000u);

    // A stack the heap cannot hold gives -400 and still uses the id.
    EXPECT_EQ(k.create(10, 0xFFFFFFF0u), -400);
    // The ids since the first thread went to the priority-200 thread and to the failed creation,
    // hence the step of three.
    EXPECT_EQ(k.create(10), id + 3);
    EXPECT_EQ(k.call(5, 999), -1);
    EXPECT_FALSE(k.kernel.dispatchThreadImport(42, k.caller, 0));
}

TEST(IopKernelThreads, DeletingTheRunningThreadWaitsForTheEndOfTheSlice) {
    Kernel k;
    const int32_t id = k.createStarted(10);
    const uint32_t stack = k.thread(id).stackBase;
    IopThread* running = k.kernel.beginNextReady(0, true);
    ASSERT_NE(running, nullptr);
    // The call is made with the running thread's own context, so the yield request reaches the run
    // loop through it.
    EXPECT_EQ(k.call(5, static_cast<uint32_t>(id), 0, 0, 0, 0, &running->context), 0);
    EXPECT_TRUE(running->context.yieldRequested);
    // The record the run loop holds is still alive here (ASan would catch a freed one).
    EXPECT_EQ(running->state, IopThread::Dead);
    k.kernel.endTimeslice(*running, 0x1FFFFF00u);
    // Record and stack are given back only when the slice ends, not at the delete call.
    EXPECT_EQ(k.kernel.findThread(id), nullptr);
    EXPECT_EQ(k.memory.allocationContaining(stack), std::nullopt);

    // Exit-and-delete does the same from inside the thread.
    const int32_t second = k.createStarted(10);
    k.slice(0, [&](IopThread& self) { k.call(9, 0, 0, 0, 0, 0, &self.context); });
    EXPECT_EQ(k.kernel.findThread(second), nullptr);
    EXPECT_EQ(k.call(20), 0);
}

TEST(IopKernelThreads, DelaysRoundUpAndWake) {
    struct Case {
        uint32_t micros;
        uint64_t wake;
    };
    // A microsecond is 36.864 cycles, so 1 rounds up to 37 and 1000 is exactly 36864. A delay of 0
    // still waits one cycle. The delay starts at cycle 100, so the middle case wakes at 137.
    for (const Case c : {Case{0, 1}, Case{1, 37}, Case{1000, 36864}}) {
        Kernel k;
        const int32_t id = k.createStarted(10);
        k.slice(100, [&](IopThread& self) { k.call(33, c.micros, 0, 0, 0, 100, &self.context); });
        EXPECT_EQ(k.thread(id).state, IopThread::Delay);
        EXPECT_EQ(k.kernel.nextWakeCycle(UINT64_MAX), 100 + c.wake);
        EXPECT_EQ(k.kernel.beginNextReady(100 + c.wake - 1, true), nullptr);
        EXPECT_EQ(k.kernel.beginNextReady(100 + c.wake, false), nullptr) << "only woken when asked";
        EXPECT_EQ(k.kernel.beginNextReady(100 + c.wake, true)->id, id);
    }
}

TEST(IopKernelThreads, ClockConversions) {
    Kernel k;
    EXPECT_EQ(k.call(39, 1000000, 0x9000), 0);
    EXPECT_EQ(k.memory.read32(0x9000), 36864000u);
    EXPECT_EQ(k.memory.read32(0x9004), 0u);
    // One second plus 18432 cycles, which is half a millisecond; seconds and the remaining 500
    // microseconds go to separate addresses.
    k.memory.write32(0x9000, 36864000u + 18432u);
    EXPECT_EQ(k.call(40, 0x9000, 0x9010, 0x9014), 0);
    EXPECT_EQ(k.memory.read32(0x9010), 1u);
    EXPECT_EQ(k.memory.read32(0x9014), 500u);
    // The 64-bit time is stored low word first: 0x23456789, then 1.
    EXPECT_EQ(k.call(34, 0x9020, 0, 0, 0, 0x123456789ull), 0);
    EXPECT_EQ(k.memory.read32(0x9020), 0x23456789u);
    EXPECT_EQ(k.memory.read32(0x9024), 1u);
}

TEST(IopKernelThreads, SleepWakeupAndRefer) {
    Kernel k;
    const int32_t id = k.createStarted(10);
    // The thread is not asleep, so these two wake-ups are counted, and the next two sleep calls
    // return at once. The third really sleeps.
    EXPECT_EQ(k.call(25, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(k.call(25, static_cast<uint32_t>(id)), 0);
    for (int i = 0; i < 2; ++i) {
        k.slice(0, [&](IopThread& self) { k.call(24, 0, 0, 0, 0, 0, &self.context); });
        EXPECT_EQ(k.thread(id).state, IopThread::Ready) << "a pending wake-up is used up";
    }
    k.slice(0, [&](IopThread& self) { k.call(24, 0, 0, 0, 0, 0, &self.context); });
    EXPECT_EQ(k.thread(id).state, IopThread::Sleep);
    EXPECT_EQ(k.call(22, static_cast<uint32_t>(id), 0xA000), 0);
    // For a sleeping thread the status record holds 4 at offset 8 and 1 at offset 36. A null
    // record address is refused with -1.
    EXPECT_EQ(k.memory.read32(0xA000 + 8), 4u);
    EXPECT_EQ(k.memory.read32(0xA000 + 36), 1u);
    EXPECT_EQ(k.call(22, static_cast<uint32_t>(id), 0), -1);
    // This wake-up finds the thread asleep and is not counted. Only the following one is, so
    // ordinal 27 returns 1, clears the count and then returns 0.
    EXPECT_EQ(k.call(25, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(k.thread(id).state, IopThread::Ready);
    EXPECT_EQ(k.call(25, static_cast<uint32_t>(id)), 0);
    EXPECT_EQ(k.call(27, static_cast<uint32_t>(id)), 1);
    EXPECT_EQ(k.call(27, static_cast<uint32_t>(id)), 0);
}

TEST(IopKernelSync, SemaphoreWaitSignalAndWakeOrder) {
    Kernel k;
    // Word 2 gives the initial count of 1. The maximum in word 3 is 0, yet the semaphore ends up
    // with a maximum of 1.
    const uint32_t params[4] = {0, 0, 1, 0};
    for (uint32_t i = 0; i < 4; ++i) k.memory.write32(kParams + 4 * i, params[i]);
    const int32_t sem = k.sema(4, kParams);
    EXPECT_EQ(k.kernel.semaphoreMap().at(sem).maxCount, 1);
    EXPECT_EQ(k.sema(9, static_cast<uint32_t>(sem)), 0);
    // The first poll took the only count, so this one fails without blocking, with a code
    // different from that of an unknown id.
    EXPECT_EQ(k.sema(9, static_cast<uint32_t>(sem)), -419);
    EXPECT_EQ(k.sema(9, 77), -1);

    // Priorities 30 (lower id) and 20 wait; one signal wakes the priority-20 thread.
    const int32_t slow = k.createStarted(30);
    const int32_t fast = k.createStarted(20);
    for (int i = 0; i < 2; ++i) {
        // The count is already 0, so both waits block. The priority-20 thread runs first, and once
        // it waits the second turn reaches the other one.
        k.slice(0, [&](IopThread& self) { k.sema(8, static_cast<uint32_t>(sem), 0, &self.context); });
    }
    EXPECT_EQ(k.thread(slow).state, IopThread::Sema);
    EXPECT_EQ(k.thread(fast).state, IopThread::Sema);
    EXPECT_EQ(k.sema(6, static_cast<uint32_t>(sem)), 0);
    EXPECT_EQ(k.thread(fast).state, IopThread::Ready);
    // The signal was handed straight to the woken thread; had it also raised the count, a later
    // wait could pass on the same signal.
    EXPECT_EQ(k.kernel.semaphoreMap().at(sem).count, 0);
    EXPECT_EQ(k.sema(11, static_cast<uint32_t>(sem), 0xB000), 0);
    EXPECT_EQ(k.memory.read32(0xB000 + 20), 1u) << "one waiter left";

    // Deleting the semaphore releases that waiter with -1 instead of leaving it waiting for ever.
    EXPECT_EQ(k.sema(5, static_cast<uint32_t>(sem)), 0);
    EXPECT_EQ(k.thread(slow).state, IopThread::Ready);
    // A blocked wait gets its result written into the saved register 2, where the thread finds it
    // on resuming.
    EXPECT_EQ(static_cast<int32_t>(k.thread(slow).context.gpr[2]), -1);
    EXPECT_EQ(k.sema(6, static_cast<uint32_t>(sem)), -1);
}

TEST(IopKernelSync, EventFlags) {
    Kernel k;
    // Offset 8 holds the initial bits, here 0x1 and 0x4.
    k.memory.write32(kParams + 8, 0x5);
    const int32_t flag = k.event(4, kParams);
    const uint32_t id = static_cast<uint32_t>(flag);
    // Mode 0 needs all the requested bits and mode 1 any of them. With 0x5 set, 0x6 therefore
    // fails in mode 0, because 0x2 is missing, and passes in mode 1 through 0x4.
    EXPECT_EQ(k.event(11, id, 0x4, 0, 0xC000), 0);
    EXPECT_EQ(k.event(11, id, 0x6, 0, 0), -418);
    EXPECT_EQ(k.event(11, id, 0x6, 1, 0), 0);
    EXPECT_EQ(k.event(11, id, 0x0, 1, 0), -418) << "zero bits are never satisfied";
    // Adding 0x10 clears the flag on success. The whole pattern goes, not only the requested 0x4,
    // and the stored result is the value from before the clearing.
    EXPECT_EQ(k.event(11, id, 0x4, 0x10, 0xC004), 0);
    EXPECT_EQ(k.memory.read32(0xC004), 0x5u);
    EXPECT_EQ(k.kernel.eventFlagMap().at(flag).bits, 0u);

    // Two OR waiters for 0x1, the lower id clearing: it wins, the other stays waiting.
    const int32_t first = k.createStarted(10);
    const int32_t second = k.createStarted(10);
    k.slice(0, [&](IopThread& self) { k.event(10, id, 0x1, 0x11, 0xC010, &self.context); });
    // The first thread is already waiting, so this slice falls to the second, which waits in the
    // same any-bit mode without clearing.
    k.slice(0, [&](IopThread& self) { k.event(10, id, 0x1, 0x01, 0, &self.context); });
    EXPECT_EQ(k.thread(first).state, IopThread::Evf);
    EXPECT_EQ(k.event(6, id, 0x1), 0);
    EXPECT_EQ(k.thread(first).state, IopThread::Ready);
    EXPECT_EQ(k.memory.read32(0xC010), 0x1u);
    EXPECT_EQ(k.thread(second).state, IopThread::Evf);
    // A null status address is accepted here, unlike in the thread status call.
    EXPECT_EQ(k.event(13, id, 0), 0);
    EXPECT_EQ(k.event(13, id, 0xC020), 0);
    EXPECT_EQ(k.memory.read32(0xC020 + 16), 1u);
    // Deleting the flag releases the remaining waiter with -1.
    EXPECT_EQ(k.event(5, id), 0);
    EXPECT_EQ(k.thread(second).state, IopThread::Ready);
    EXPECT_EQ(static_cast<int32_t>(k.thread(second).context.gpr[2]), -1);
    // An unknown flag and an unserved ordinal are both reported by a false return rather than an
    // error code in a register.
    EXPECT_FALSE(k.kernel.setInternalEventFlag(99, 1));
    EXPECT_FALSE(k.kernel.dispatchEventImport(12, k.caller));
}

}  // namespace
