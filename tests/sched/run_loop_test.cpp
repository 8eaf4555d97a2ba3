// The executor loop with guest code written in the translated form: the state after a reset, time
// slices between threads of one priority, stop requests, the vblank timeline on the stepping clock,
// blocking kernel calls and vsync waits that resume at their resume point, code without a translated
// function, errors escaping guest code, and events posted from other host threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <xmmintrin.h>

#include "tests/testkit/guest_kit.h"

namespace {

using namespace std::chrono_literals;
using guest_kit::GuestMachine;

constexpr uint64_t kVblank = 4915299;
constexpr uint64_t kVblankEnd = 0x24000;
constexpr uint64_t kSlice = 0x10000;
// What a checkpoint may overshoot a boundary by: one back edge plus one dispatch.
constexpr uint64_t kSlack = 32 + 8;

void returnAtOnce(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }

constexpr uint32_t kSpin = 0x127000u;
constexpr uint32_t kSpinHead = 0x127008u;

// Loops forever; only the scheduler takes the host thread back.
void spinForever(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    for (;;) {
        if (guest_kit::backEdge(ctx, rt, kSpinHead)) return;
    }
}

}  // namespace

TEST(RunLoop, ResetCreatesTheMainThreadAndTheFirstVblank) {
    GuestMachine machine;
    machine.reset(0x123450u);
    EeScheduler& s = machine.scheduler();

    const GuestThread* main = s.thread(EeScheduler::kMainThreadId);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->status, GuestThreadStatus::Ready);
    EXPECT_EQ(main->currentPriority, 1);
    EXPECT_EQ(main->entry, 0x123450u);
    EXPECT_EQ(s.readyQueue(1), std::deque<int32_t>{1});
    EXPECT_EQ(s.currentThreadId(), 0);

    const auto deadlines = s.deadlines();
    ASSERT_EQ(deadlines.size(), 1u);
    EXPECT_EQ(deadlines[0].event.kind, EeEventKind::VBlankStart);
    EXPECT_EQ(deadlines[0].cycle, kVblank);
    EXPECT_EQ(deadlines[0].hostTime - s.hostTimeBase(), std::chrono::nanoseconds(16667000));
    EXPECT_EQ(machine.cycles().nextDeadline(), kVblank);
}

// ---- Time slices ----------------------------------------------------------------------------------

namespace {

constexpr uint32_t kSlicer = 0x128000u;
constexpr uint32_t kSlicerHead = 0x128008u;

struct SliceProbe {
    std::vector<std::pair<int32_t, uint64_t>> switches;  // (thread, cycle of its first loop turn)
    int32_t last = 0;
    int64_t iterations = 0;
} s_slices;

void slicer(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    for (;;) {
        const EeScheduler& s = *rt->eeScheduler();
        if (s.currentThreadId() != s_slices.last) {
            s_slices.last = s.currentThreadId();
            s_slices.switches.emplace_back(s_slices.last, s.eeCycles());
        }
        // Seven slices, or as many cycles as seven slices would take.
        if (s_slices.switches.size() == 7 || ++s_slices.iterations == 7 * 0x10000 / 32) rt->requestStop();
        if (guest_kit::backEdge(ctx, rt, kSlicerHead)) return;
    }
}

}  // namespace

TEST(RunLoop, EqualPrioritiesShareTheProcessorBySlices) {
    for (bool slicing : {true, false}) {
        SCOPED_TRACE(slicing ? "time slicing on" : "time slicing off");
        s_slices = SliceProbe{};
        GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&returnAtOnce, {0x120000u});
        table.add(&slicer, {kSlicer, kSlicerHead});
        machine.scheduler().switches().timeSlicing = slicing;
        machine.reset(0x120000u);

        EeScheduler& s = machine.scheduler();
        EeThreadCreateParams params;
        params.entry = kSlicer;
        params.stack = 0x1E00000u;
        params.stackSize = 0x1000u;
        params.initialPriority = 32;
        const int32_t first = s.createThread(params);
        const int32_t second = s.createThread(params);
        ASSERT_EQ(first, 2);
        ASSERT_EQ(second, 3);
        ASSERT_EQ(s.startThread(first, 0, machine.rt()->mainContext(), false), 0);
        ASSERT_EQ(s.startThread(second, 0, machine.rt()->mainContext(), false), 0);

        machine.run();

        if (!slicing) {
            ASSERT_EQ(s_slices.switches.size(), 1u);
            EXPECT_EQ(s_slices.switches[0].first, first);
            continue;
        }
        ASSERT_EQ(s_slices.switches.size(), 7u);
        for (std::size_t k = 0; k < s_slices.switches.size(); ++k) {
            SCOPED_TRACE("switch " + std::to_string(k));
            EXPECT_EQ(s_slices.switches[k].first, k % 2 == 0 ? first : second);
            if (k == 0) continue;
            const uint64_t slice = s_slices.switches[k].second - s_slices.switches[k - 1].second;
            EXPECT_GE(slice, kSlice);
            EXPECT_LE(slice, kSlice + kSlack);
        }
    }
}

// ---- Stop ---------------------------------------------------------------------------------------

namespace {

constexpr uint32_t kLevel1 = 0x129000u, kLevel1Call = 0x129010u;
constexpr uint32_t kLevel2 = 0x12A000u, kLevel2Call = 0x12A010u;
constexpr uint32_t kLevel3 = 0x12B000u, kLevel3Head = 0x12B010u;

struct StopProbe {
    bool fromGuest = false;
    std::atomic<bool> deep{false};
    int codeAfterCalls = 0;
    uint64_t unwindsAtLevel3 = 0;
    uint64_t unwindsLeavingLevel1 = 0;
    int64_t level3Turns = 0;
} s_stop;

void level3(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    if (guest_kit::resumePoint(ctx, {kLevel3Head}) == 0) s_stop.unwindsAtLevel3 = g_guestUnwinds;
    for (;;) {
        if (++s_stop.level3Turns == 1000) {
            if (s_stop.fromGuest) rt->requestStop();
            s_stop.deep = true;
        }
        if (guest_kit::backEdge(ctx, rt, kLevel3Head)) return;
    }
}

void level2(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (!guest_kit::jal(rdram, ctx, rt, kLevel2Call, kLevel3, &level3)) return;
    ++s_stop.codeAfterCalls;
    guest_kit::jrRa(ctx);
}

void level1(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (!guest_kit::jal(rdram, ctx, rt, kLevel1Call, kLevel2, &level2)) {
        s_stop.unwindsLeavingLevel1 = g_guestUnwinds;
        return;
    }
    ++s_stop.codeAfterCalls;
    guest_kit::jrRa(ctx);
}

}  // namespace

TEST(RunLoop, StopUnwindsTheWholeGuestStack) {
    for (bool fromGuest : {true, false}) {
        SCOPED_TRACE(fromGuest ? "stop from guest code" : "stop from another host thread");
        s_stop.fromGuest = fromGuest;
        s_stop.deep = false;
        s_stop.codeAfterCalls = 0;
        s_stop.level3Turns = 0;
        GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&level1, {kLevel1});
        table.add(&level3, {kLevel3Head});
        machine.reset(kLevel1);

        std::thread stopper([&] {
            if (fromGuest) return;
            while (!s_stop.deep) std::this_thread::yield();
            machine.rt()->requestStop();
        });
        machine.run();
        stopper.join();

        EXPECT_EQ(s_stop.codeAfterCalls, 0);
        EXPECT_EQ(machine.rt()->mainContext().pc, kLevel3Head);
        // The checkpoint, then each of the two dispatchers on the way out.
        if (fromGuest) {
            EXPECT_EQ(s_stop.unwindsLeavingLevel1 - s_stop.unwindsAtLevel3, 3u);
        }
    }
}

// ---- Vblank -------------------------------------------------------------------------------------

TEST(RunLoop, VblankNeedsBothItsCycleAndItsHostTime) {
    const struct {
        const char* name;
        std::chrono::nanoseconds stall;  // host time the guest spends before its loop
        std::chrono::nanoseconds hostTimes[3];
        std::chrono::nanoseconds baseShift;
    } cases[] = {
        // Guest code faster than the console: each vblank waits for the host clock.
        {"fast guest", 0ns, {16667000ns, 33334000ns, 50001000ns}, 0ns},
        // A slow start: the first vblank's host time passed long ago, it waits for its cycle; the
        // host schedule does not slide because the lateness is less than one period.
        {"stalled guest", 30ms, {30000000ns, 33334000ns, 50001000ns}, 0ns},
        // 40 ms late: the host schedule slides by two whole periods instead of delivering the
        // missed vblanks back to back.
        {"40 ms late", 56667000ns, {56667000ns, 66668000ns, 83335000ns}, 33334000ns},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&spinForever, {kSpin, kSpinHead});
        machine.reset(kSpin);
        EeScheduler& s = machine.scheduler();
        const auto origin = s.hostTimeBase();
        machine.clock.advance(c.stall);

        std::vector<std::pair<uint64_t, std::chrono::nanoseconds>> starts;
        std::vector<std::pair<uint32_t, uint64_t>> interrupts;
        s.hooks().onVblankStart = [&] {
            starts.emplace_back(s.eeCycles(), machine.clock.now() - origin);
            if (starts.size() == 3) s.requestStop();
        };
        s.hooks().dispatchIrq = [&](EeIrqController controller, uint32_t cause) {
            EXPECT_EQ(controller, EeIrqController::Intc);
            interrupts.emplace_back(cause, s.eeCycles());
        };

        machine.run();

        ASSERT_EQ(starts.size(), 3u);
        for (std::size_t k = 0; k < 3; ++k) {
            SCOPED_TRACE("vblank " + std::to_string(k + 1));
            EXPECT_GE(starts[k].first, (k + 1) * kVblank);
            EXPECT_LT(starts[k].first, (k + 1) * kVblank + kSlack);
            EXPECT_EQ(starts[k].second, c.hostTimes[k]);
        }
        // Start, end 0x24000 cycles later, start, end, and the last start (its interrupt is raised
        // after the latch hook asked for the stop).
        ASSERT_EQ(interrupts.size(), 5u);
        for (std::size_t k = 0; k < interrupts.size(); ++k) {
            const uint64_t due = (k / 2 + 1) * kVblank + (k % 2 == 1 ? kVblankEnd : 0);
            EXPECT_EQ(interrupts[k].first, k % 2 == 0 ? 2u : 3u);
            EXPECT_GE(interrupts[k].second, due);
            EXPECT_LT(interrupts[k].second, due + kSlack);
        }
        EXPECT_EQ(s.hostTimeBase() - origin, c.baseShift);
        EXPECT_EQ(s.currentVSyncTick(), 3u);
        EXPECT_EQ(machine.rt()->memory().gsRegisters.vblankCount, 3u);
        EXPECT_EQ(machine.rt()->memory().gsRegisters.CSR.load() & 0x2000u, 0x2000u) << "FIELD is set on odd ticks";
    }
}

// ---- Blocking and resuming ----------------------------------------------------------------------

namespace {

// The game's kernel stub ps2__ExecOSD_0x10e900: v1 = 123, SYSCALL at 0x10E904, JR ra at 0x10E908.
constexpr uint32_t kStub = 0x10E900u;
constexpr uint32_t kStubSyscall = 0x10E904u;
constexpr uint32_t kStubResume = 0x10E908u;

struct StubProbe {
    std::vector<uint32_t> entries;
    std::vector<uint32_t> syscallNumbers;
} s_stub;

void execOsdStub(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    s_stub.entries.push_back(ctx->pc);
    switch (guest_kit::resumePoint(ctx, {kStubResume})) {
        case 1:
            goto resume;
        default:
            break;
    }
    guest_kit::setGpr32(ctx, guest_kit::v1, 123);
    guest_kit::syscall(rdram, ctx, rt, kStubSyscall);
resume:
    guest_kit::jrRa(ctx);
}

// A kernel call that blocks its thread until the next vblank.
void blockingSyscall(uint8_t*, R5900Context* ctx, PS2Runtime* rt, uint32_t) {
    s_stub.syscallNumbers.push_back(guest_kit::gpr32(ctx, guest_kit::v1));
    EeScheduler& s = *rt->eeScheduler();
    s.waitVSync(s.currentVSyncTick(), 0, nullptr);
}

}  // namespace

TEST(RunLoop, ThreadBlockedInAKernelStubResumesAfterItsSyscall) {
    s_stub = StubProbe{};
    GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&execOsdStub, {kStub, kStubResume});
    guest_kit::g_syscallEntry = &blockingSyscall;
    machine.reset(kStub);
    machine.scheduler().hooks().onVblankStart = [&] {
        if (machine.scheduler().currentVSyncTick() == 2) machine.scheduler().requestStop();
    };

    machine.run();
    guest_kit::g_syscallEntry = nullptr;

    EXPECT_EQ(s_stub.entries, (std::vector<uint32_t>{kStub, kStubResume}));
    EXPECT_EQ(s_stub.syscallNumbers, std::vector<uint32_t>{123});
    const GuestThread* main = machine.scheduler().thread(EeScheduler::kMainThreadId);
    ASSERT_NE(main, nullptr);
    EXPECT_EQ(main->status, GuestThreadStatus::Dormant) << "it returned to address 0 after resuming";
    EXPECT_EQ(main->context.gpr[guest_kit::v0].s64[0], 0);
}

namespace {

constexpr uint32_t kWaiter = 0x12C000u;
constexpr uint32_t kWaiterResume = 0x12C040u;

struct VSyncProbe {
    uint32_t ticks = 0;
    uint64_t resumedAtTick = 0;
    int resumes = 0;
} s_vsync;

void waitsForTicks(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    if (guest_kit::resumePoint(ctx, {kWaiterResume}) == 1) {
        ++s_vsync.resumes;
        s_vsync.resumedAtTick = rt->eeScheduler()->currentVSyncTick();
        rt->requestStop();
        guest_kit::jrRa(ctx);
        return;
    }
    rt->eeWaitVSyncTicks(s_vsync.ticks, kWaiterResume);
}

}  // namespace

TEST(RunLoop, VSyncTickWaitsResumeAtTheGivenPc) {
    const struct {
        uint32_t ticks;
        uint64_t resumedAt;
    } cases[] = {{0, 1}, {1, 1}, {3, 3}};
    for (const auto& c : cases) {
        SCOPED_TRACE("ticks " + std::to_string(c.ticks));
        s_vsync = VSyncProbe{};
        s_vsync.ticks = c.ticks;
        GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&waitsForTicks, {kWaiter, kWaiterResume});
        machine.reset(kWaiter);

        machine.run();

        EXPECT_EQ(s_vsync.resumes, 1);
        EXPECT_EQ(s_vsync.resumedAtTick, c.resumedAt);
    }
}

TEST(RunLoop, VSyncTickWaitNeedsARunningThread) {
    GuestMachine machine;
    EXPECT_THROW(machine.rt()->eeWaitVSyncTicks(1, 0x120000u), std::logic_error);
}

// ---- Code without a translated function -----------------------------------------------------------

TEST(RunLoop, CodeWithoutATranslatedFunction) {
    GuestMachine machine;
    EeScheduler& s = machine.scheduler();
    machine.reset(0x12D000u);  // nothing translated there
    s.hooks().onVblankStart = [&] { s.requestStop(); };

    std::vector<uint32_t> completedAt;
    GuestInvocation callback;
    callback.kind = GuestInvocationKind::Callback;
    ps2ResetContextDefault(callback.context);
    callback.context.pc = 0x12D100u;  // nor there
    callback.completion = [&](const R5900Context& finished, R5900Context& resumed) {
        completedAt.push_back(finished.pc);
        completedAt.push_back(resumed.pc);
    };
    s.queueInvocation(std::move(callback));

    testing::internal::CaptureStderr();
    machine.run();
    const std::string err = testing::internal::GetCapturedStderr();

    // The invocation nests on the main thread, is abandoned as if it had returned and its completion
    // runs with the main thread's context below it; then the main thread itself ends.
    EXPECT_EQ(completedAt, (std::vector<uint32_t>{0u, 0x12D000u}));
    EXPECT_NE(err.find("[ee-sched] thread 1 invocation at pc=0x12d100 has no recompiled function (ra=0x0)\n"),
              std::string::npos)
        << err;
    EXPECT_NE(err.find("[guest-branch:missing-target] kind=DirectJump op=EE scheduler source=0x12d000 target=0x12d000"),
              std::string::npos)
        << err;
    // The failed lookup's own line comes first, and the run ends with the thread.
    EXPECT_NE(err.find("Error: No exact recompiled function for guest PC 0x12d000 tableBase=0x"), std::string::npos)
        << err;
    EXPECT_NE(err.find("[ee-sched] thread 1 ended at pc=0x12d000, which has no translated function; ending the run\n"),
              std::string::npos)
        << err;
    ASSERT_NE(s.thread(1), nullptr);
    EXPECT_EQ(s.thread(1)->status, GuestThreadStatus::Dormant);
    EXPECT_EQ(s.pendingInvocationCount(), 0u);
}

// ---- Errors and the host rounding mode ------------------------------------------------------------

namespace {

uint32_t s_guestRounding = 0;

void faultingCode(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    s_guestRounding = _mm_getcsr() & 0x6000u;
    ctx->pc = 0x12E004u;
    throw std::runtime_error("Unhandled opcode: 0x1D at 0x12E004 raw=0x746E6F66");
}

}  // namespace

TEST(RunLoop, GuestErrorsLeaveRunAndOnlyTheGameThreadRoundsTowardZero) {
    const uint32_t hostRounding = _mm_getcsr() & 0x6000u;
    for (bool near : {false, true}) {
        SCOPED_TRACE(near ? "KIVO_EE_ROUND=near" : "default rounding");
        GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&faultingCode, {0x12E000u});
        machine.scheduler().switches().roundNear = near;
        machine.reset(0x12E000u);

        try {
            machine.run();
            ADD_FAILURE() << "the guest error did not leave run()";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Unhandled opcode: 0x1D at 0x12E004 raw=0x746E6F66");
        }
        EXPECT_FALSE(machine.scheduler().isRunning());
        EXPECT_FALSE(machine.scheduler().isExecutingGuest());
        EXPECT_EQ(s_guestRounding, near ? hostRounding : 0x6000u);
        EXPECT_EQ(_mm_getcsr() & 0x6000u, hostRounding) << "the test thread's rounding must not change";
    }
}

// ---- Events from other host threads ---------------------------------------------------------------

namespace {

constexpr uint32_t kExternal = 0x12F000u;
constexpr uint32_t kExternalResume = 0x12F020u;

struct ExternalProbe {
    std::atomic<bool> blocked{false};
    std::thread::id gameThread;
    std::vector<std::string> order;
    int64_t result = -1;
} s_external;

void waitsExternally(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    if (guest_kit::resumePoint(ctx, {kExternalResume}) == 1) {
        s_external.order.push_back("resumed");
        s_external.result = ctx->gpr[guest_kit::v0].s64[0];
        rt->requestStop();
        guest_kit::jrRa(ctx);
        return;
    }
    s_external.gameThread = std::this_thread::get_id();
    s_external.blocked = true;
    rt->eeScheduler()->waitExternal(EeWaitReason::External, 7, 9, [](R5900Context& c) { c.pc = kExternalResume; });
}

}  // namespace

TEST(RunLoop, PostedEventsRunOnTheExecutorInPostingOrder) {
    s_external.blocked = false;
    s_external.order.clear();
    s_external.result = -1;
    GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&waitsExternally, {kExternal, kExternalResume});
    machine.reset(kExternal);
    machine.scheduler().hooks().drainCompletedDmac = [&](uint8_t* rdram) {
        EXPECT_EQ(std::this_thread::get_id(), s_external.gameThread);
        EXPECT_EQ(rdram, machine.rdram());
        s_external.order.push_back("dmac");
    };

    std::thread poster([&] {
        while (!s_external.blocked) std::this_thread::yield();
        machine.rt()->postEeEvent({EeEventKind::DmacCompletion, 0, 0});
        machine.rt()->postEeEvent({EeEventKind::ExternalWaitDone, 7, 9});
    });
    machine.run();
    poster.join();

    EXPECT_EQ(s_external.order, (std::vector<std::string>{"dmac", "resumed"}));
    EXPECT_EQ(s_external.result, 0);
}

// A completion posted before anyone waits for it is kept: the later wait ends at once with its
// result instead of blocking forever.
TEST(RunLoop, ExternalCompletionBeforeItsWaitIsNotLost) {
    s_external.blocked = false;
    s_external.order.clear();
    s_external.result = -1;
    GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&waitsExternally, {kExternal, kExternalResume});
    machine.reset(kExternal);
    machine.rt()->postEeEvent({EeEventKind::ExternalWaitDone, 7, 9});

    // Without the fix the thread would wait for good; the watchdog ends such a run so the test fails
    // instead of hanging.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
        for (int i = 0; i < 500 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!finished) machine.rt()->requestStop();
    });
    machine.run();
    finished = true;
    watchdog.join();

    EXPECT_EQ(s_external.order, (std::vector<std::string>{"resumed"}));
    EXPECT_EQ(s_external.result, 0);
}
