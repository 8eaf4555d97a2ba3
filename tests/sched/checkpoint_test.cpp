// Checkpoints of translated code: when the cheap inline test hands over to the slow check, what the
// slow check answers, the unwind count, idle loops that skip ahead, and a loop that resumes at its
// head after the scheduler took the host thread back.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/testkit/guest_kit.h"

namespace {

struct HandOffs {
    std::vector<uint64_t> cycles;
};

void countHandOffs(guest_kit::GuestMachine& machine, HandOffs& log) {
    machine.scheduler().hooks().advanceIop = [&log](uint64_t n) { log.cycles.push_back(n); };
}

}  // namespace

TEST(Checkpoint, DeferredCyclesReachTheSlowCheckAt256) {
    guest_kit::GuestMachine machine;
    HandOffs handOffs;
    countHandOffs(machine, handOffs);
    const uint64_t unwinds0 = g_guestUnwinds;

    EXPECT_FALSE(machine.rt()->eeCheckpointDue(0));  // counts one cycle
    EXPECT_EQ(machine.cycles().eeCycles, 1u);
    for (int k = 1; k < 255; ++k) ASSERT_FALSE(machine.rt()->eeCheckpointDue(1));
    EXPECT_EQ(machine.cycles().deferredCycles(), 255u);
    EXPECT_TRUE(handOffs.cycles.empty()) << "255 deferred cycles must stay on the fast path";

    EXPECT_FALSE(machine.rt()->eeCheckpointDue(1));
    EXPECT_EQ(handOffs.cycles, std::vector<uint64_t>{256});
    EXPECT_EQ(machine.cycles().deferredCycles(), 0u);
    EXPECT_EQ(machine.cycles().eeCycles, 256u);
    EXPECT_EQ(g_guestUnwinds, unwinds0);
}

// The inline test compares the counter with one precomputed value; every change of a boundary must
// move that value, or the slow check runs late or early. A long random walk over every kind of change
// (charges of all sizes and to the hand-off point, hand-offs, slice renewals, deadlines scheduled and cancelled, host calls,
// profiling, requests, the clock placed on and around the slice end and the deadline) compares it at every step with
// the seven conditions themselves.
TEST(Checkpoint, InlineTestAgreesWithTheSevenConditionsAfterEveryChange) {
    guest_kit::GuestMachine machine;
    machine.reset(0x120000u);
    EeScheduler& scheduler = machine.scheduler();
    EeCycleState& state = machine.cycles();
    // Nothing here processes deadlines, so one that was reached stays reached and would answer every
    // later step; the walk schedules and cancels its own instead of keeping the first vblank.
    scheduler.cancelEvent(EeEventKind::VBlankStart, 0);
    auto sevenConditions = [&state] {
        return state.deferredCycles() > 255 || state.profiling() || state.hostCallDepth() > 0 ||
               state.eeCycles >= state.sliceEnd() || state.transferRequested() || state.stopRequested() ||
               (state.nextDeadline() != 0 && state.eeCycles >= state.nextDeadline());
    };

    std::mt19937_64 random(20261219);
    auto pick = [&random](uint64_t n) { return std::uniform_int_distribution<uint64_t>(0, n - 1)(random); };
    const char* const names[] = {"charge", "checkpoint", "hand-off",  "renew slice", "schedule",   "cancel",
                                 "host call", "profiling", "transfer", "place clock", "charge to 256"};
    uint32_t slowAnswers = 0, fastAnswers = 0;
    for (int step = 0; step < 20000; ++step) {
        const uint64_t op = pick(11);
        switch (op) {
            case 0: state.charge(pick(4) == 0 ? pick(0x20000) : pick(300)); break;
            case 1:
                (machine.rt()->eeCheckpointDue(static_cast<uint32_t>(pick(64))) ? slowAnswers : fastAnswers) += 1;
                break;
            case 2: scheduler.flushDeferredCycles(); break;
            case 3: scheduler.renewTimeSlice(); break;
            case 4:
                scheduler.scheduleEvent(state.eeCycles + pick(0x3000), scheduler.hostTimeBase(),
                                        {EeEventKind::AlarmFired, static_cast<uint32_t>(pick(4)), 0});
                break;
            case 5:
                for (uint32_t id = 0; id < 4; ++id) {
                    if (pick(2) == 0) scheduler.cancelEvent(EeEventKind::AlarmFired, id);
                }
                break;
            case 6:
                if (pick(2) == 0 && state.hostCallDepth() < 3) {
                    kivoBeginHostCall(*machine.rt());
                } else {
                    kivoEndHostCall(*machine.rt());
                }
                break;
            case 7: state.setProfiling(pick(8) == 0); break;
            case 8: state.setTransferRequested(pick(4) == 0); break;
            case 9: {
                // The clock one before, on or one after the slice end or the next deadline.
                const uint64_t mark = pick(2) == 0 ? state.sliceEnd() : state.nextDeadline();
                if (mark > 2) state.setCycles(mark - 1 + pick(3));
                break;
            }
            case 10:
                // Deferred cycles of 255, 256 or 257.
                if (state.deferredCycles() < 255) state.charge(255 - state.deferredCycles() + pick(3));
                break;
        }
        ASSERT_EQ(state.needsSlowCheck(), sevenConditions()) << "step " << step << " after " << names[op];
    }
    // The walk reached both answers, so the comparison saw the boundaries it was meant to.
    EXPECT_GT(slowAnswers, 0u);
    EXPECT_GT(fastAnswers, 0u);
}

TEST(Checkpoint, AnswersAndUnwindCounts) {
    enum class Entry { BackEdge, IdleLoop };
    const struct {
        const char* name;
        bool transfer;
        bool stop;
        bool hostCall;
        bool deadlineDue;
        bool expected;
    } cases[] = {
        {"nothing due", false, false, false, false, false},
        {"transfer requested", true, false, false, false, true},
        {"deadline reached", false, false, false, true, true},
        {"stop requested", false, true, false, false, true},
        {"host call ignores a due deadline", false, false, true, true, false},
        {"host call ignores a transfer", true, false, true, false, false},
        {"host call still stops", false, true, true, false, true},
    };
    for (const auto& c : cases) {
        for (Entry entry : {Entry::BackEdge, Entry::IdleLoop}) {
            SCOPED_TRACE(std::string(c.name) + (entry == Entry::BackEdge ? " (back edge)" : " (idle loop)"));
            guest_kit::GuestMachine machine;
            machine.reset(0x120000u);  // schedules the first vblank at 4,915,299
            EeCycleState& state = machine.cycles();
            if (c.deadlineDue) state.setCycles(state.nextDeadline());
            state.setTransferRequested(c.transfer);
            if (c.stop) machine.scheduler().requestStop();
            if (c.hostCall) kivoBeginHostCall(*machine.rt());

            const uint64_t unwinds0 = g_guestUnwinds;
            const bool answer = entry == Entry::BackEdge ? machine.rt()->eeCheckpointDue(32)
                                                         : machine.rt()->eeWaitLoopCheckpoint();
            EXPECT_EQ(answer, c.expected);
            EXPECT_EQ(g_guestUnwinds - unwinds0, c.expected ? 1u : 0u);
            if (c.hostCall) kivoEndHostCall(*machine.rt());
        }
    }
}

TEST(Checkpoint, IdleLoopSkipsToTheNextDeadline) {
    const struct {
        const char* name;
        uint64_t before;  // cycles before the vblank deadline
        uint64_t timerIn;
        uint64_t expectedStep;
        bool expected;
    } cases[] = {
        {"vblank in 1000 cycles", 1000, ~0ull, 1000, true},
        {"timer interrupt nearer", 1000, 300, 300, false},
        {"steps never below 32", 10, ~0ull, 32, true},
        {"vblank already due", 0, ~0ull, 0x48000, true},
        {"vblank far away", 0x100000, ~0ull, 0x48000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guest_kit::GuestMachine machine;
        machine.scheduler().switches().waitLoopChunk = 0x48000;
        machine.scheduler().hooks().cyclesUntilNextEeTimerInterrupt = [&c] { return c.timerIn; };
        machine.reset(0x120000u);
        EeCycleState& state = machine.cycles();
        state.setCycles(state.nextDeadline() - c.before);
        const uint64_t start = state.eeCycles;

        EXPECT_EQ(machine.rt()->eeWaitLoopCheckpoint(), c.expected);
        EXPECT_EQ(state.eeCycles - start, c.expectedStep);
    }
}

namespace {

constexpr uint32_t kLoopFunction = 0x121000u;
constexpr uint32_t kLoopHead = 0x121010u;
constexpr int64_t kIterations = 400000;  // 12.8 million cycles: two vblank starts and ends on the way

struct LoopProbe {
    int prologueRuns = 0;
    int resumes = 0;
    int64_t bodyRuns = 0;
    int trueAnswers = 0;
} s_loop;

// The translated form of: s0 = 0; do { s0++; } while (s0 < kIterations); return;
// with the prologue counted, so a resume that repeats it shows.
void loopWithPrologue(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    switch (guest_kit::resumePoint(ctx, {kLoopHead})) {
        case 1:
            ++s_loop.resumes;
            goto loop;
        default:
            break;
    }
    ++s_loop.prologueRuns;
    guest_kit::setGpr(ctx, guest_kit::s0, 0);
loop:
    ++s_loop.bodyRuns;
    guest_kit::setGpr(ctx, guest_kit::s0, ctx->gpr[guest_kit::s0].s64[0] + 1);
    if (ctx->gpr[guest_kit::s0].s64[0] < kIterations) {
        if (guest_kit::backEdge(ctx, rt, kLoopHead)) {
            ++s_loop.trueAnswers;
            return;
        }
        goto loop;
    }
    rt->requestStop();
    guest_kit::jrRa(ctx);
}

}  // namespace

TEST(Checkpoint, LoopResumesAtItsHeadWithoutRepeatingThePrologue) {
    s_loop = LoopProbe{};
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&loopWithPrologue, {kLoopFunction, kLoopHead});
    machine.reset(kLoopFunction);

    machine.run();

    EXPECT_EQ(s_loop.prologueRuns, 1);
    EXPECT_EQ(s_loop.bodyRuns, kIterations);
    EXPECT_EQ(s_loop.trueAnswers, 4) << "two vblank starts and two vblank ends lie inside the loop";
    EXPECT_EQ(s_loop.resumes, s_loop.trueAnswers);
    EXPECT_EQ(machine.scheduler().currentVSyncTick(), 2u);
    EXPECT_EQ(machine.rt()->mainContext().gpr[guest_kit::s0].s64[0], kIterations);
}
