// Guest threads under the run loop: which thread runs when (ready-queue order, immediate preemption
// by a more urgent thread, rotation), sleep and wakeup with suspension and release, and the exit
// handlers that run when a thread ends.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/kthreads/kthreads_support.h"

namespace {

using namespace kthreads;
using guest_kit::GuestMachine;

constexpr uint32_t kRecords = 0x90000u;

uint32_t record(uint8_t* rdram, int index, uint32_t entry, int32_t priority, uint32_t stack = 0,
                int32_t stackSize = 0x800) {
    const uint32_t address = kRecords + 64u * static_cast<uint32_t>(index);
    putParams(rdram, address, ThreadParams{0, entry, stack, stackSize, 0, priority, 0, 0, 0});
    return address;
}

std::string self(PS2Runtime* rt) { return std::to_string(rt->eeScheduler()->currentThreadId()); }

// ---- Ready-queue order and preemption -----------------------------------------------------------

constexpr uint32_t kRotator = 0x141000u, kRotatorCall = 0x141010u;
constexpr uint32_t kStarter = 0x142000u, kStarterCall = 0x142010u;
constexpr uint32_t kPlain = 0x143000u;

// Gives the processor to the next thread of its priority, then finishes.
void rotator(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (guest_kit::resumePoint(ctx, {kRotatorCall + 4}) == 0) {
        note("rotator " + self(rt));
        guest_kit::setGpr32(ctx, guest_kit::a0, 0);
        guest_kit::syscall(rdram, ctx, rt, kRotatorCall, 43);
    }
    note("rotator " + self(rt) + " again");
    guest_kit::jrRa(ctx);
}

// Starts the thread named by its argument, which is more urgent than itself.
void starter(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (guest_kit::resumePoint(ctx, {kStarterCall + 4}) == 0) {
        note("starter " + self(rt));
        guest_kit::setGpr32(ctx, guest_kit::a1, 0);
        guest_kit::syscall(rdram, ctx, rt, kStarterCall, 34);
    }
    note("starter " + self(rt) + " again, v0=" + std::to_string(result32(ctx)));
    guest_kit::jrRa(ctx);
}

void plain(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    note("plain " + self(rt));
    guest_kit::jrRa(ctx);
}

TEST(Scheduling, ReadyQueueOrderAndPreemption) {
    eventLog().clear();
    registerKernel();
    GuestMachine machine;
    guest_kit::FunctionTable table;
    addScript(table);
    table.add(&rotator, {kRotator, kRotatorCall + 4});
    table.add(&starter, {kStarter, kStarterCall + 4});
    table.add(&plain, {kPlain});
    uint8_t* rdram = machine.rdram();
    // 2 and 3 share priority 20, 4 is more urgent (10), 5 the most urgent (5) and started by 3.
    script() = {
        {"create", 32, {record(rdram, 0, kRotator, 20)}, {}},
        {"create", 32, {record(rdram, 1, kStarter, 20)}, {}},
        {"create", 32, {record(rdram, 2, kPlain, 10)}, {}},
        {"create", 32, {record(rdram, 3, kPlain, 5)}, {}},
        {"start", 34, {2, 0}, {}},
        {"start", 34, {3, 5}, {}},
        {"start", 34, {4, 0}, {}},
        {"main yields by priority", 41, {0, 30}, {}},
    };
    machine.reset(kScript);
    machine.run();

    const std::vector<std::string> expected = {
        "create=2", "create=3", "create=4", "create=5", "start=0", "start=0", "start=0",
        // The lowered main thread waits for everything more urgent; 4 first, then the queue of 20 in
        // start order; the rotation lets 3 in before 2 goes on; 3 is preempted by 5 at once and
        // resumes before 2 (a preempted thread goes back to the front of its queue).
        "plain 4", "rotator 2", "starter 3", "plain 5", "starter 3 again, v0=0", "rotator 2 again",
        "main yields by priority=1"};
    EXPECT_EQ(eventLog(), expected);
}

// ---- Sleep, wakeup, suspension and release ------------------------------------------------------

constexpr uint32_t kSleeper = 0x144000u, kSleeperLoop = 0x144008u, kSleeperCall = 0x144010u;

// Sleeps in a loop and logs what each SleepThread returned.
void sleeper(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    switch (guest_kit::resumePoint(ctx, {kSleeperLoop, kSleeperCall + 4})) {
        case 1: goto sleep;
        case 2: goto woke;
        default: break;
    }
    note("sleeper starts");
sleep:
    guest_kit::syscall(rdram, ctx, rt, kSleeperCall, 50);
woke:
    note("sleeper woke with " + std::to_string(result32(ctx)));
    if (guest_kit::backEdge(ctx, rt, kSleeperLoop)) return;
    goto sleep;
}

std::function<void(PS2Runtime*)> logStateOf(int32_t id) {
    return [id](PS2Runtime* rt) {
        const GuestThread* t = rt->eeScheduler()->thread(id);
        note(std::string("state ") + guestThreadStatusLabel(t->status) + " pending " + std::to_string(t->wakeupCount));
    };
}

TEST(Scheduling, SleepWakeupSuspendAndRelease) {
    eventLog().clear();
    registerKernel();
    GuestMachine machine;
    guest_kit::FunctionTable table;
    addScript(table);
    table.add(&sleeper, {kSleeper, kSleeperLoop, kSleeperCall + 4});
    uint8_t* rdram = machine.rdram();
    script() = {
        {"", 41, {0, 50}, {}},
        {"", 32, {record(rdram, 0, kSleeper, 10)}, {}},
        {"start", 34, {2, 0}, {}},
        {"wakeup", 51, {2}, {}},
        {"suspend", 55, {2}, logStateOf(2)},
        {"wakeup suspended sleeper", 51, {2}, logStateOf(2)},
        {"wakeup", 51, {2}, logStateOf(2)},
        {"wakeup", 51, {2}, {}},
        {"resume", 57, {2}, logStateOf(2)},
        {"release", 45, {2}, logStateOf(2)},
        {"release again", 45, {2}, logStateOf(2)},
        {"wakeup", -52, {2}, {}},
        {"cancel", 53, {2}, logStateOf(2)},
        {"", 0, {}, logStateOf(2)},
    };
    machine.reset(kScript);
    machine.run();

    const std::vector<std::string> expected = {
        "sleeper starts", "start=0",
        "sleeper woke with 0", "wakeup=2",
        "state wait pending 0", "suspend=2",
        // Woken while suspended: the wait is over, the thread stays suspended.
        "state waitsusp pending 0", "wakeup suspended sleeper=2",
        "state susp pending 0", "wakeup=2",
        "wakeup=2",
        "state susp pending 2",
        // Resumed, it returns from the sleep it was woken from, then consumes both pending wakeups
        // without blocking, and blocks on the third.
        "sleeper woke with 0", "sleeper woke with 0", "sleeper woke with 0", "resume=2",
        "state wait pending 0", "sleeper woke with -418", "release=0",
        "state wait pending 0", "sleeper woke with -418", "release again=0",
        // The interrupt variant never switches: the woken sleeper waits for main to block or end, and
        // the wakeup that ended its sleep leaves nothing to cancel.
        "wakeup=2", "state ready pending 0", "cancel=0", "state ready pending 0"};
    EXPECT_EQ(eventLog(), expected);
}

// ---- Exit handlers ------------------------------------------------------------------------------

constexpr uint32_t kExiting = 0x145000u, kExitingCall = 0x145040u;
constexpr uint32_t kHandler = 0x146000u;

// Registers two handlers (and a refused third) through the library forwarder, then exits by the
// call number in its argument.
void exiting(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    const uint32_t exitCall = guest_kit::gpr32(ctx, guest_kit::a0);
    guest_kit::setGpr32(ctx, guest_kit::s1, 0x77);
    for (uint32_t argument : {11u, 22u, 33u}) {
        guest_kit::setGpr32(ctx, guest_kit::a0, argument == 33 ? 0 : kHandler);
        guest_kit::setGpr32(ctx, guest_kit::a1, argument);
        ps2_syscalls::RegisterExitHandler(rdram, ctx, rt);
        note("register " + std::to_string(argument) + "=" + std::to_string(result32(ctx)));
    }
    guest_kit::syscall(rdram, ctx, rt, kExitingCall, exitCall);
    note("exit returned");  // never
}

void exitHandler(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    note("handler " + self(rt) + " a0=" + std::to_string(guest_kit::gpr32(ctx, guest_kit::a0)) +
         " s1=" + std::to_string(guest_kit::gpr32(ctx, guest_kit::s1)) +
         " ra=" + std::to_string(guest_kit::gpr32(ctx, guest_kit::ra)));
    guest_kit::jrRa(ctx);
}

TEST(Scheduling, ExitHandlersRunInOrderThenTheThreadEnds) {
    eventLog().clear();
    registerKernel();
    GuestMachine machine;
    guest_kit::FunctionTable table;
    addScript(table);
    table.add(&exiting, {kExiting});
    table.add(&exitHandler, {kHandler});
    uint8_t* rdram = machine.rdram();
    const uint32_t status = 0xA0000u;
    script() = {
        {"", 41, {0, 50}, {}},
        {"", 32, {record(rdram, 0, kExiting, 10)}, {}},
        {"", 32, {record(rdram, 1, kExiting, 10)}, {}},
        {"ExitThread", 34, {2, 35}, {}},
        {"refer", 48, {2, status}, {}},
        {"ExitDeleteThread", 34, {3, 36}, [status](PS2Runtime* r) {
             note("status " + std::to_string(word(r->memory().rdram, status)));
         }},
        {"refer deleted", 48, {3, status}, {}},
        {"restart", 34, {2, 35}, {}},
    };
    machine.reset(kScript);
    machine.run();

    const std::vector<std::string> expected = {
        "register 11=0", "register 22=0", "register 33=-1",
        "handler 2 a0=11 s1=119 ra=0", "handler 2 a0=22 s1=119 ra=0", "ExitThread=0",
        "refer=0", "status 16",
        "register 11=0", "register 22=0", "register 33=-1",
        "handler 3 a0=11 s1=119 ra=0", "handler 3 a0=22 s1=119 ra=0", "ExitDeleteThread=0",
        "refer deleted=-407",
        // The handlers were consumed by the first exit; the restarted thread registers anew.
        "register 11=0", "register 22=0", "register 33=-1",
        "handler 2 a0=11 s1=119 ra=0", "handler 2 a0=22 s1=119 ra=0", "restart=0"};
    EXPECT_EQ(eventLog(), expected);
    EXPECT_EQ(machine.scheduler().thread(3), nullptr);
    for (const GuestHeapBlock& b : machine.rt()->guestHeapBlocks()) {
        if (!b.free) {
            EXPECT_EQ(b.base, machine.scheduler().thread(2)->stack) << "only thread 2 keeps a stack";
        }
    }
}

}  // namespace
