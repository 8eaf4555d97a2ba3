// The IOP machine: EE-to-IOP clocking, the run loop's order of interrupts and callbacks, idle jumps,
// SIF command slots, guest calls (stacks per depth, budgets, calls on a thread) and the libraries that
// call back into guest code.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <vector>

#include "iop/iop_emulator.h"
#include "iop/iop_intrman.h"
#include "iop/iop_kernel.h"
#include "iop/iop_memory.h"
#include "iop/iop_rpc_bridge.h"
#include "iop/iop_timrman.h"
#include "iop/iop_vblank.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::IopCpuState;
using kivo::iop::detail::IopThread;
using kivo::iop::detail::IopTimrman;
using kivo::iop::detail::IopVblank;

// Gives a machine some work, lets cycles pass with runCycles or runEeCycles, and then judges the
// run by what guest routines left in RAM, the cycle and instruction counters, thread states and
// the host log. Tests of ordering hand out a routine that appends its argument to a list at this
// address, so the list shows who ran and when: a count first, the values after it. Library tests
// call the import dispatchers directly with a register record and use the machine's executor
// whenever guest code has to be called back.
constexpr uint32_t kList = 0x7000;

std::vector<uint32_t> appended(iop_test::Machine& m) {
    // The count in the first word sizes the result, so a list nobody appended to comes back empty.
    std::vector<uint32_t> out(m.memory().read32(kList));
    for (size_t i = 0; i < out.size(); ++i) out[i] = m.memory().read32(kList + 4 + 4 * static_cast<uint32_t>(i));
    return out;
}

void onLine(iop_test::Machine& m, int32_t line, uint32_t function, uint32_t arg) {
    IopCpuState cpu;
    cpu.gpr[4] = static_cast<uint32_t>(line);
    cpu.gpr[6] = function;
    cpu.gpr[7] = arg;
    // Ordinal 4 installs the handler and ordinal 6 then enables the line. The second call reuses
    // the line number still in register 4.
    ASSERT_TRUE(m.emulator.intrman().dispatchImport(4, cpu, m.emulator.executor()));
    ASSERT_TRUE(m.emulator.intrman().dispatchImport(6, cpu, m.emulator.executor()));
}

TEST(IopMachine, EeCyclesBecomeIopCyclesInBatches) {
    iop_test::Machine m;
    // Eight EE cycles make one IOP cycle, and cycles are held until 256 are due. 2040 gives 255,
    // so nothing runs until the next 8 arrive.
    m.emulator.runEeCycles(2040);
    EXPECT_EQ(m.emulator.cycles(), 0u) << "255 pending cycles wait";
    m.emulator.runEeCycles(8);
    EXPECT_EQ(m.emulator.cycles(), 256u);
    m.emulator.runEeCycles(7);
    // The 7 left from before and these 2041 make 2048, exactly 256 IOP cycles. Losing the
    // remainder would give only 255, and the machine would stay at 256.
    m.emulator.runEeCycles(255 * 8 + 1);
    EXPECT_EQ(m.emulator.cycles(), 512u) << "the EE remainder carries over";
    // Idle time is one jump: no instruction runs.
    m.emulator.runCycles(1000);
    EXPECT_EQ(m.emulator.cycles(), 1512u);
    EXPECT_EQ(m.emulator.instructions(), 0u);
}

TEST(IopMachine, ThreadsRunOneInstructionPerCycle) {
    iop_test::Machine m;
    // The arguments include the priority, a stack size of 0x400, 0x6000 as the routine's first
    // argument and, last, the address whose reaching means the thread has returned.
    const int32_t id = m.emulator.kernel().createHostThread(m.at("bump_forever"), 10, 0x400, 0, 0x6000, 0, 0x1FFFFF00u);
    ASSERT_GT(id, 0);
    m.emulator.runCycles(10000);
    EXPECT_EQ(m.emulator.cycles(), 10000u);
    EXPECT_EQ(m.emulator.instructions(), 10000u);
    EXPECT_EQ(m.memory().read32(0x6000), 2000u) << "five instructions per iteration";
    // A thread that returns becomes dormant and the rest of the time is idle.
    const int32_t once = m.emulator.kernel().createHostThread(m.at("store_args"), 5, 0x400, 0, 0x6010, 77, 0x1FFFFF00u);
    // Suspended by hand, because the endless thread would otherwise fill the time after the short
    // one returns and the instruction count could not show idling.
    m.emulator.kernel().findThread(id)->state = IopThread::Suspended;
    m.emulator.runCycles(1000);
    EXPECT_EQ(m.memory().read32(0x6010), 77u);
    EXPECT_EQ(m.emulator.kernel().findThread(once)->state, IopThread::Dormant);
    EXPECT_LT(m.emulator.instructions(), 10010u);
}

TEST(IopMachine, InterruptsInLineOrderAndCallbacksInScheduleOrder) {
    iop_test::Machine m;
    const uint32_t append = m.at("append_arg");
    onLine(m, 5, append, 0x55);
    onLine(m, 3, append, 0x33);
    m.emulator.raiseInterrupt(5, 100);
    m.emulator.raiseInterrupt(3, 200);
    m.emulator.raiseInterrupt(3, 100);  // a second raise only moves the due cycle
    m.emulator.scheduleCallback(50, append, 0, 0xC1, 0);
    m.emulator.scheduleCallback(50, 0, 0, 0xC0, 0);  // dropped without a call
    m.emulator.scheduleCallback(50, append, 0, 0xC2, 0);
    m.emulator.runCycles(1000);
    // The two callbacks are due at cycle 50 and come before the interrupts, in the order they were
    // scheduled.
    EXPECT_EQ(appended(m), (std::vector<uint32_t>{0xC1, 0xC2, 0x33, 0x55}));
}

TEST(IopMachine, InterruptsOffWaitWhileAThreadIsReady) {
    iop_test::Machine m;
    onLine(m, 4, m.at("append_arg"), 0x44);
    // Interrupts are off as a whole, while the line itself stays enabled.
    m.memory().interruptControl = 0;
    const int32_t id = m.emulator.kernel().createHostThread(m.at("bump_forever"), 10, 0x400, 0, 0x6000, 0, 0x1FFFFF00u);
    m.emulator.raiseInterrupt(4, 10);
    m.emulator.runCycles(2000);
    EXPECT_TRUE(appended(m).empty());
    // With no thread ready the waiting interrupt is delivered even though the control word is
    // still 0.
    m.emulator.kernel().findThread(id)->state = IopThread::Suspended;
    m.emulator.runCycles(2000);
    EXPECT_EQ(appended(m), (std::vector<uint32_t>{0x44}));
}

TEST(IopMachine, SifCommandSlotsAreNotReusedBeforeTheirHandlerRan) {
    iop_test::Machine m;
    m.emulator.rpcBridge().registerCmdHandler(0x80000010u, m.at("append_arg"), 0, 0);
    uint8_t packet[16] = {1};
    // A packet must be 1 to 128 bytes long, the size of a slot, and must not be null.
    EXPECT_FALSE(m.emulator.sendEeCommand(0x80000010u, packet, 0));
    EXPECT_FALSE(m.emulator.sendEeCommand(0x80000010u, packet, 129));
    EXPECT_FALSE(m.emulator.sendEeCommand(0x80000010u, nullptr, 16));
    EXPECT_FALSE(m.emulator.sendEeCommand(0x80000011u, packet, 16)) << "no handler";
    // No cycles pass inside this loop, so no handler can run and free a slot. The first byte marks
    // each packet.
    for (int i = 0; i < 32; ++i) {
        packet[0] = static_cast<uint8_t>(i);
        ASSERT_TRUE(m.emulator.sendEeCommand(0x80000010u, packet, 16)) << i;
    }
    EXPECT_FALSE(m.emulator.sendEeCommand(0x80000010u, packet, 16)) << "all 32 slots wait";
    m.emulator.runCycles(2000);
    const std::vector<uint32_t> served = appended(m);
    ASSERT_EQ(served.size(), 32u);
    for (uint32_t i = 0; i < 32; ++i) {
        // The handler's argument is the address of its slot, and slots are 128 bytes apart: packet
        // 3 lies 384 bytes after packet 0. Had a slot been reused early, the marker byte there
        // would be wrong.
        EXPECT_EQ(served[i], served[0] + 128 * i);
        EXPECT_EQ(m.memory().read8(served[i]), i) << "each handler read its own packet";
    }
    EXPECT_TRUE(m.emulator.sendEeCommand(0x80000010u, packet, 16));
    m.emulator.runCycles(2000);
    EXPECT_EQ(appended(m).back(), served[0]) << "the 33rd packet goes to slot 0 once it is free";
}

// Throws from inside a store, standing in for any host failure in the middle of a slice.
struct Thrower : kivo::iop::detail::IopWriteObserver {
    void onWrite(uint32_t address, uint32_t) override {
        // 0x6000 is the counter the endless routine is given, so the throw comes from the middle
        // of its slice.
        if (address == 0x6000) throw std::runtime_error("boom");
    }
};

TEST(IopMachine, AnExceptionEndsTheRunWithALogLineAndTheMachineRunsOn) {
    iop_test::Machine m;
    const int32_t id = m.emulator.kernel().createHostThread(m.at("bump_forever"), 10, 0x400, 0, 0x6000, 0, 0x1FFFFF00u);
    Thrower thrower;
    m.memory().aot = &thrower;
    m.emulator.runCycles(1000);
    // Detached before the second run, which would otherwise throw again at the next store to the
    // counter.
    m.memory().aot = nullptr;
    ASSERT_FALSE(m.host.lines.empty());
    EXPECT_EQ(m.host.lines.back(), "[IOP] run ended by an exception: boom");
    // The failed run gives up the rest of its cycles, and the later run advances by exactly its
    // own 1000, so nothing is carried over.
    EXPECT_LT(m.emulator.cycles(), 1000u);
    EXPECT_EQ(m.emulator.kernel().currentThread(), nullptr);
    EXPECT_EQ(m.emulator.kernel().findThread(id)->state, IopThread::Ready) << "handed back, not left running";
    const uint64_t before = m.emulator.cycles();
    m.emulator.runCycles(1000);
    EXPECT_EQ(m.emulator.cycles(), before + 1000);
}

TEST(IopGuestCalls, ReturnBudgetAndOutsideRam) {
    iop_test::Machine m;
    const uint64_t before = m.emulator.instructions();
    EXPECT_EQ(m.emulator.callFunction(m.at("ret_in_slot"), 0, 0, 0, 0, 0, 1000), 0x1234u);
    // The return jump and its delay slot make two instructions, so the result is set in the slot
    // and a call must not end before the slot has run.
    EXPECT_EQ(m.emulator.instructions() - before, 2u);
    EXPECT_EQ(m.emulator.callFunction(m.at("add_args"), 40, 2, 0, 0, 0, 1000), 42u);
    const uint64_t start = m.emulator.instructions();
    // The routine never returns, so only the budget in the last argument ends the call, at exactly
    // 5000 instructions.
    m.emulator.callFunction(m.at("spin"), 0, 0, 0, 0, 0, 5000);
    EXPECT_EQ(m.emulator.instructions() - start, 5000u);
    EXPECT_EQ(m.emulator.callFunction(m.at("count_loop"), 10, 0, 0, 0, 0, 1000), 10u);
    // This is the first address past the 2 MiB RAM: the call ends with a log line instead of
    // running on.
    m.emulator.callFunction(0x00200000u, 0, 0, 0, 0, 0, 1000);
    ASSERT_FALSE(m.host.lines.empty());
    EXPECT_EQ(m.host.lines.back(), "[IOP] execution outside RAM pc=0x200000");
}

// Nests guest calls from inside a call: each RAM store of the routine calls it again, one level deeper.
struct Nester : kivo::iop::detail::IopWriteObserver {
    iop_test::Machine& machine;
    uint32_t routine;
    int limit;
    int depth = 0;
    std::vector<uint32_t> results;
    Nester(iop_test::Machine& m, uint32_t r, int l) : machine(m), routine(r), limit(l) {}
    void onWrite(uint32_t address, uint32_t) override {
        // Only stores to this window nest, so other stores pass unnoticed. Level n writes to
        // 0x7800 + 4 * n, which leaves room for 255 levels; a deeper test would need a wider
        // window.
        if (address < 0x7800 || address >= 0x7C00 || depth >= limit) return;
        ++depth;
        // The result is pushed only after the inner call has returned, so the deepest level comes
        // first in the list. The depth is never lowered and thus also limits the total number of
        // calls.
        results.push_back(
            machine.emulator.callFunction(routine, 0x7800 + 4 * static_cast<uint32_t>(depth), 0, 0, 0, 0, 1000));
    }
};

TEST(IopGuestCalls, StackPerDepthAndTheDepthCap) {
    iop_test::Machine m;
    Nester nester(m, m.at("store_sp"), 9);
    m.memory().aot = &nester;
    EXPECT_EQ(m.emulator.callFunction(m.at("store_sp"), 0x7800, 0, 0, 0, 0, 1000), 0x1FFEE0u);
    m.memory().aot = nullptr;
    // Innermost first: depth 9, 8, 7 sit 64 bytes below their caller's sp, depth 6..1 in their own area.
    ASSERT_EQ(nester.results.size(), 9u);
    // The outermost call starts at 0x1FFEE0 and the areas are 0x2000 apart, which puts depth 6 at
    // 0x1FFEE0 - 0xC000 = 0x1F3EE0. Depth 7 continues below that in the same area, at 0x1F3EA0.
    const uint32_t expected[9] = {0x1F3E20u, 0x1F3E60u, 0x1F3EA0u, 0x1F3EE0u, 0x1F5EE0u,
                                  0x1F7EE0u, 0x1F9EE0u, 0x1FBEE0u, 0x1FDEE0u};
    for (size_t i = 0; i < 9; ++i) EXPECT_EQ(nester.results[i], expected[i]) << "result " << i;

    iop_test::Machine deep;
    // The limit is far beyond what the machine allows, so the machine's own cap has to stop the
    // nesting.
    Nester runaway(deep, deep.at("store_sp"), 1000);
    deep.memory().aot = &runaway;
    deep.emulator.callFunction(deep.at("store_sp"), 0x7800, 0, 0, 0, 0, 1000);
    deep.memory().aot = nullptr;
    EXPECT_LT(runaway.depth, 1000);
    EXPECT_EQ(runaway.results.front(), 0u) << "the refused call answers 0";
    ASSERT_FALSE(deep.host.lines.empty());
    EXPECT_NE(deep.host.lines.front().find("refused"), std::string::npos);
}

TEST(IopGuestCalls, OnThreadRestoresTheThread) {
    iop_test::Machine m;
    auto& kernel = m.emulator.kernel();
    const int32_t id = kernel.createHostThread(m.at("spin"), 10, 0x400, 0, 0, 0, 0x1FFFFF00u);
    IopThread& t = *kernel.findThread(id);
    // A sleeping thread with a marker in register 16: the call has to borrow its context and hand
    // it back asleep and unchanged.
    t.state = IopThread::Sleep;
    t.context.gpr[16] = 0xABCD;
    // A full copy, since the call works on the thread record itself.
    const IopThread before = t;
    EXPECT_EQ(m.emulator.executor().executeGuestFunctionOnThread(id, m.at("add_args"), 3, 4, 0, 0, 0), 7u);
    const IopThread& after = *kernel.findThread(id);
    EXPECT_EQ(after.state, IopThread::Sleep);
    EXPECT_EQ(after.context.gpr, before.context.gpr);
    EXPECT_EQ(after.context.pc, before.context.pc);
    // A missing thread falls back to a plain call.
    EXPECT_EQ(m.emulator.executor().executeGuestFunctionOnThread(999, m.at("add_args"), 1, 1, 0, 0, 0), 2u);
}

TEST(IopLibraries, IntrmanLinesAndMask) {
    iop_test::Machine m;
    auto& intrman = m.emulator.intrman();
    auto& executor = m.emulator.executor();
    IopCpuState cpu;
    cpu.gpr[4] = 9;
    ASSERT_TRUE(intrman.dispatchImport(6, cpu, executor));
    // Ordinal 6 sets the line's bit in the mask and ordinal 7 clears it again.
    EXPECT_EQ(m.memory().interruptMask, 1u << 9);
    cpu.gpr[5] = 0;
    ASSERT_TRUE(intrman.dispatchImport(7, cpu, executor));
    EXPECT_EQ(m.memory().interruptMask, 0u);
    onLine(m, 40, m.at("append_arg"), 0x40);
    EXPECT_EQ(m.memory().interruptMask, 0u) << "line 40 has no mask bit";
    EXPECT_TRUE(intrman.dispatchInterrupt(40, executor));
    cpu.gpr[4] = 40;
    ASSERT_TRUE(intrman.dispatchImport(5, cpu, executor));
    EXPECT_FALSE(intrman.dispatchInterrupt(40, executor));
    cpu.gpr[4] = 0;
    ASSERT_TRUE(intrman.dispatchImport(17, cpu, executor));
    EXPECT_EQ(m.memory().interruptControl, 0u);
    cpu.gpr[4] = 2;
    // An argument of 2 leaves the control word at 1, not at 2.
    ASSERT_TRUE(intrman.dispatchImport(18, cpu, executor));
    EXPECT_EQ(m.memory().interruptControl, 1u);
    cpu.gpr[2] = 0x77;
    // An ordinal that is not served must leave the result register as it was.
    EXPECT_FALSE(intrman.dispatchImport(12, cpu, executor));
    EXPECT_EQ(cpu.gpr[2], 0x77u);
    cpu.gpr[4] = m.at("add_args");
    cpu.gpr[5] = 20;
    cpu.gpr[6] = 22;
    // Ordinal 14 calls the function in register 4 and moves the next two registers down to be its
    // arguments: 20 + 22.
    ASSERT_TRUE(intrman.dispatchImport(14, cpu, executor));
    EXPECT_EQ(cpu.gpr[2], 42u);
}

IopTimrman::Timer timerWith(uint32_t source, uint8_t bits, uint32_t prescale) {
    IopTimrman::Timer t;
    t.source = source;
    t.bits = bits;
    t.prescale = prescale;
    return t;
}

TEST(IopLibraries, TimrmanAllocationAndTiming) {
    IopTimrman timers;
    IopCpuState cpu;
    auto call = [&](uint16_t ordinal, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        EXPECT_TRUE(timers.dispatchImport(ordinal, cpu, 0));
        return static_cast<int32_t>(cpu.gpr[2]);
    };
    // Source 1, 16 bits and prescale 8 are met by one timer, index 2, so the same request then
    // fails with -150. Requests for 32 bits are served from index 5 downwards.
    EXPECT_EQ(static_cast<uint32_t>(call(4, 1, 16, 8)), 0x3BF80112u);
    EXPECT_EQ(call(4, 1, 16, 8), -150);
    EXPECT_EQ(static_cast<uint32_t>(call(4, 1, 32, 1)), IopTimrman::timerId(5));
    EXPECT_EQ(static_cast<uint32_t>(call(4, 1, 32, 1)), IopTimrman::timerId(4));
    EXPECT_EQ(static_cast<uint32_t>(call(4, 1, 32, 1)), IopTimrman::timerId(3));
    const uint32_t id = IopTimrman::timerId(2);
    // Three separate refusals: an unsupported mode, a prescale of 0, and an id that names no
    // timer.
    EXPECT_EQ(call(22, id, 1, 2, 1), -405);
    EXPECT_EQ(call(22, id, 1, 0, 0), -153);
    EXPECT_EQ(call(22, 0x12345678u, 1, 0, 1), -151);

    EXPECT_EQ(IopTimrman::ticksToCycles(timerWith(4, 16, 1), 1), 2343u);
    EXPECT_EQ(IopTimrman::ticksToCycles(timerWith(1, 16, 1), 0), 0x10000u) << "0 ticks is a full turn";
    // A 16-bit counter at 0xFFF0 with compare 0x10 is due 0x20 cycles later; compare = counter, a full turn.
    IopTimrman::Timer t = timerWith(1, 16, 1);
    t.running = true;
    t.lastSync = 500;
    t.counter = 0xFFF0;
    t.compare = 0x10;
    t.compareHandler.function = 0x1000;
    // The distance is taken modulo 0x10000: 0x10 - 0xFFF0 wraps to 0x20. A distance of 0 counts as
    // a full turn, or the timer would be due at once.
    IopTimrman::schedule(t, 500);
    EXPECT_EQ(t.compareDue, 500u + 0x20);
    t.compare = 0xFFF0;
    IopTimrman::schedule(t, 500);
    EXPECT_EQ(t.compareDue, 500u + 0x10000);
    // Four hours on a 32-bit system-clock timer that was never rescheduled: the count must not wrap
    // through a 64-bit overflow of the elapsed product.
    IopTimrman::Timer longRun = timerWith(1, 32, 1);
    longRun.running = true;
    // 530,841,600,000 cycles. Multiplied by the clock rate of 36,864,000 this is about 1.96e19,
    // just over the 64-bit limit of about 1.84e19, while the tick count itself fits easily. The
    // 32-bit counter keeps only its low word.
    const uint64_t fourHours = 4ull * 3600 * 36864000;
    EXPECT_EQ(IopTimrman::elapsedTicks(longRun, fourHours), fourHours);
    EXPECT_EQ(IopTimrman::counterValue(longRun, fourHours), static_cast<uint32_t>(fourHours));
}

TEST(IopLibraries, TimerHandlersRestartOrStop) {
    iop_test::Machine m;
    auto& timers = m.emulator.timrman();
    IopCpuState cpu;
    auto call = [&](uint16_t ordinal, uint32_t a0, uint32_t a1 = 0, uint32_t a2 = 0, uint32_t a3 = 0) {
        cpu.gpr[4] = a0;
        cpu.gpr[5] = a1;
        cpu.gpr[6] = a2;
        cpu.gpr[7] = a3;
        EXPECT_TRUE(timers.dispatchImport(ordinal, cpu, m.emulator.cycles()));
        return static_cast<int32_t>(cpu.gpr[2]);
    };
    const uint32_t id = static_cast<uint32_t>(call(4, 1, 16, 1));
    // The handler returns its argument (a0 + a1 with a1 = 0): 0x100 restarts with compare 0x100.
    EXPECT_EQ(call(20, id, 0x40, m.at("add_args"), 0x100), 0);
    EXPECT_EQ(call(22, id, 1, 0, 1), 0);
    EXPECT_EQ(call(23, id), 0);
    EXPECT_EQ(call(20, id, 0x40, 0, 0), -156) << "handlers stay while running";
    m.emulator.runCycles(0x41);
    // The top digit of an id is the timer's index plus one, so 0x3BF80112 means index 2. Running
    // to 0x41 passes the compare at 0x40, and the value the handler returned has become the new
    // compare.
    EXPECT_EQ(timers.timer(static_cast<int>(id >> 28) - 1).compare, 0x100u);
    EXPECT_TRUE(timers.timer(static_cast<int>(id >> 28) - 1).running);
    EXPECT_EQ(call(24, id), 0);
    // Stopping a timer that is already stopped is an error, not a repeat of the first success.
    EXPECT_EQ(call(24, id), -156);
}

TEST(IopLibraries, VblankWaitsAndHandlerOrder) {
    iop_test::Machine m;
    auto& kernel = m.emulator.kernel();
    auto& vblank = m.emulator.vblank();
    const uint64_t frame = IopVblank::kFramePeriod;
    struct Wait {
        uint16_t ordinal;
        uint64_t now;
        uint64_t wake;
    };
    // Ordinal 4 waits for the next frame start and ordinal 5 for the point 38438 cycles into a
    // frame. The next event must lie strictly later: a wait made exactly at a start gets the
    // following one, and at 40000 cycles into a frame the 38438 point has passed and belongs to
    // the next frame.
    for (const Wait w : {Wait{4, frame * 3 + 10, frame * 4}, Wait{5, frame * 3 + 10, frame * 3 + 38438},
                         Wait{4, frame * 3, frame * 4}, Wait{5, frame * 3 + 40000, frame * 4 + 38438}}) {
        const int32_t id = kernel.createHostThread(0x10000, 10, 0x400, 0, 0, 0, 0);
        // The wait applies to the running thread, so a slice has to be open before the import is
        // dispatched.
        IopThread* t = kernel.beginNextReady(0, true);
        ASSERT_EQ(t->id, id);
        ASSERT_TRUE(vblank.dispatchImport(w.ordinal, t->context, w.now));
        EXPECT_EQ(t->wakeCycle, w.wake);
        kernel.endTimeslice(*t, 0x1FFFFF00u);
        // Parked so that the next turn picks its own new thread.
        t->state = IopThread::Dormant;
    }
    IopCpuState cpu;
    // The lower priority number runs first, and equal numbers keep the order of registration, so
    // the second entry overtakes the first.
    for (const auto& [priority, arg] : {std::pair{5, 0xA1u}, std::pair{1, 0xB1u}, std::pair{5, 0xA2u}}) {
        cpu.gpr[4] = 0;
        cpu.gpr[5] = static_cast<uint32_t>(priority);
        cpu.gpr[6] = m.at("append_arg");
        cpu.gpr[7] = arg;
        ASSERT_TRUE(vblank.dispatchImport(8, cpu, 0));
    }
    cpu.gpr[6] = 0;
    ASSERT_TRUE(vblank.dispatchImport(8, cpu, 0));
    // A null function is refused and adds nothing to the handler list checked below.
    EXPECT_EQ(static_cast<int32_t>(cpu.gpr[2]), -1);
    EXPECT_EQ(vblank.nextEventCycle(UINT64_MAX), 38438u);
    // Long after several frames each handler runs once and the next start is the next boundary.
    vblank.serviceDue(frame * 5 + 100, m.emulator.executor());
    EXPECT_EQ(appended(m), (std::vector<uint32_t>{0xB1, 0xA1, 0xA2}));
    // The missed frames are not made up for: the next start is computed from the current cycle,
    // not from the last start served.
    EXPECT_EQ(vblank.nextStartCycle(), frame * 6);
}

}  // namespace
