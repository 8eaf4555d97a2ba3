// Guest calls and jumps: what the caller does after a callee returned (the after-call rules), the
// missing-function policies, branches to address 0, when a direct call may trust its binding, and the
// dispatch history ring.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/ps2_function_table.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/guest_kit.h"

namespace {

using Kind = PS2Runtime::GuestBranchKind;

constexpr uint32_t kCaller = 0x120000u;
constexpr uint32_t kCall = 0x120010u;  // the JAL; returns to kCall + 8
constexpr uint32_t kReturn = kCall + 8;
constexpr uint32_t kTarget = 0x130000u;
constexpr uint32_t kInner = 0x131000u;
constexpr uint32_t kElsewhere = 0x140000u;

// ---- Callees --------------------------------------------------------------------------------------

// A native replacement that writes its result and leaves pc alone.
void replacementLeavingPc(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::setGpr(ctx, guest_kit::v0, 7); }

void returnsNormally(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }

// Its loop checkpoint answers true at once, so it returns with pc at its own loop head == its entry.
void unwindsAtItsEntry(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    rt->cycleState->setTransferRequested(true);
    if (guest_kit::backEdge(ctx, rt, kTarget)) return;
    guest_kit::jrRa(ctx);
}

// Leaves the function by storing a jump target, as translated code may do for a J out of a function.
void jumpsElsewhere(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kElsewhere; }

void returnsToZero(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0; }

void requestsStop(uint8_t*, R5900Context* ctx, PS2Runtime* rt) {
    rt->requestStop();
    guest_kit::jrRa(ctx);
}

// A nested callee that jumps to the outer callee's entry, which leaves pc == the outer target after
// an unwind nobody but the nested dispatcher saw.
void jumpsToOuterEntry(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kTarget; }

void callsJumpToOwnEntry(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    if (!guest_kit::jal(rdram, ctx, rt, kTarget + 0x10, kInner, &jumpsToOuterEntry)) return;
    guest_kit::jrRa(ctx);
}

uint32_t s_ran = 0;
template <uint32_t N>
void marker(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    s_ran = N;
    guest_kit::jrRa(ctx);
}

class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        ps2ResetFunctionLookupForTesting();
        s_ran = 0;
    }
    void TearDown() override { ps2ResetFunctionLookupForTesting(); }

    static void prepareCaller(R5900Context* ctx) {
        ps2ResetContextDefault(*ctx);
        ctx->pc = kCall;
        guest_kit::setGpr32(ctx, guest_kit::sp, 0x1F00000u);
    }
};

}  // namespace

TEST_F(Dispatch, AfterCallRulesJudgeWhereTheCalleeLeftPc) {
    const struct {
        const char* name;
        TranslatedFunction callee;
        bool expected;
        uint32_t pcAfter;
        uint64_t falseAnswers;  // every false answer on the way, the callee's own included
    } cases[] = {
        {"replacement leaving pc untouched", &replacementLeavingPc, true, kReturn, 0},
        {"normal return", &returnsNormally, true, kReturn, 0},
        {"callee that unwound at its entry", &unwindsAtItsEntry, false, kTarget, 2},
        {"callee that jumped elsewhere", &jumpsElsewhere, false, kElsewhere, 1},
        {"callee that returned to 0", &returnsToZero, false, 0, 1},
        {"stop requested inside the callee", &requestsStop, false, kReturn, 1},
        // Without counting every false answer the outer dispatch would take this for the first case and
        // lose the guest's jump back to the callee's entry.
        {"nested jump back to the callee's entry", &callsJumpToOwnEntry, false, kTarget, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guest_kit::GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(c.callee, {kTarget});
        R5900Context ctx;
        prepareCaller(&ctx);

        for (bool direct : {true, false}) {
            SCOPED_TRACE(direct ? "dispatchDirectCall" : "dispatchGuestBranch");
            if (!direct && c.callee == &requestsStop) continue;  // the first stop lasts for the runtime's life
            machine.cycles().setTransferRequested(false);
            prepareCaller(&ctx);
            const uint64_t unwinds0 = g_guestUnwinds;
            const bool answer = direct ? guest_kit::jal(machine.rdram(), &ctx, machine.rt(), kCall, kTarget, c.callee)
                                       : guest_kit::jalr(machine.rdram(), &ctx, machine.rt(), kCall, kTarget);
            EXPECT_EQ(answer, c.expected);
            EXPECT_EQ(ctx.pc, c.pcAfter);
            EXPECT_EQ(g_guestUnwinds - unwinds0, c.falseAnswers);
        }
    }
}

TEST_F(Dispatch, MissingCallTargetFollowsThePolicy) {
    const struct {
        uint32_t policy;
        bool expected;
        uint32_t pcAfter;
        bool stops;
    } cases[] = {
        {0, false, kElsewhere, true},
        {1, false, kElsewhere, false},
        {3, true, kReturn, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("policy " + std::to_string(c.policy));
        guest_kit::GuestMachine machine;
        machine.rt()->setMissingFunctionPolicy(c.policy);
        R5900Context ctx;
        prepareCaller(&ctx);
        const uint64_t unwinds0 = g_guestUnwinds;

        testing::internal::CaptureStderr();
        const bool answer = guest_kit::jalr(machine.rdram(), &ctx, machine.rt(), kCall, kElsewhere);
        const std::string err = testing::internal::GetCapturedStderr();

        EXPECT_EQ(answer, c.expected);
        EXPECT_EQ(ctx.pc, c.pcAfter);
        EXPECT_EQ(machine.rt()->isStopRequested(), c.stops);
        EXPECT_EQ(g_guestUnwinds - unwinds0, c.expected ? 0u : 1u);
        EXPECT_NE(err.find("[guest-branch:missing-target] kind=IndirectCall op=JALR source=0x120010 target=0x140000"),
                  std::string::npos)
            << err;
    }
}

TEST_F(Dispatch, JumpsAreLeftToTheScheduler) {
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&marker<1>, {kTarget});
    R5900Context ctx;
    prepareCaller(&ctx);
    const uint64_t unwinds0 = g_guestUnwinds;

    for (Kind kind : {Kind::IndirectJump, Kind::DirectJump, Kind::Return}) {
        EXPECT_FALSE(machine.rt()->dispatchGuestBranch(machine.rdram(), &ctx, kTarget, kCall, 0, kind, "JR"));
        EXPECT_EQ(ctx.pc, kTarget);
    }
    EXPECT_EQ(s_ran, 0u);
    EXPECT_EQ(g_guestUnwinds - unwinds0, 3u);
}

// The register line is written once per process, so the check runs in a process of its own.
TEST_F(Dispatch, BranchToZeroIsReportedWithTheRegistersOncePerProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto branchTwiceToZero = [] {
        guest_kit::GuestMachine machine;
        R5900Context ctx;
        prepareCaller(&ctx);
        guest_kit::setGpr32(&ctx, guest_kit::ra, 0x123458u);
        guest_kit::setGpr32(&ctx, guest_kit::a0, 0xABCDu);
        PS2Runtime* rt = machine.rt();
        const bool first = rt->dispatchGuestBranch(machine.rdram(), &ctx, 0, 0x120abcu, 0, Kind::IndirectJump, "JR");
        const bool second = rt->dispatchGuestBranch(machine.rdram(), &ctx, 0, 0x120abcu, 0, Kind::IndirectJump, {});
        std::exit(!first && !second && ctx.pc == 0 ? 0 : 1);
    };
    EXPECT_EXIT(branchTwiceToZero(), testing::ExitedWithCode(0),
                testing::AllOf(
                    testing::HasSubstr("[run] branch to 0x0 (JR) from 0x120abc ra=0x123458 sp=0x1f00000 vsync=0\n"),
                    testing::HasSubstr("[run] branch to 0x0 (?) from 0x120abc"),
                    testing::HasSubstr("[run] branch to 0x0 GPRs: r1=0x0 r2=0x0 r3=0x0 r4=0xabcd r5=0x0"),
                    testing::Not(testing::ContainsRegex("GPRs:.*GPRs:"))));
}

TEST_F(Dispatch, DirectCallTrustsItsBindingOnlyWhileNothingCouldHaveChangedIt) {
    // 0x130000 and 0x170000 share a replacement bit ((address >> 2) mod 65536).
    constexpr uint32_t kNeighbour = kTarget + 0x40000u;
    const struct {
        const char* name;
        uint32_t target;
        TranslatedFunction binding;
        bool replaceTarget;  // kTarget's slot gets marker<2>, which also sets kNeighbour's bit
        uint32_t expectedRun;
    } cases[] = {
        // The binding is called as it is: no lookup, so even a stale one would run.
        {"untouched binding", kTarget, &marker<2>, false, 2},
        {"replaced target", kTarget, &marker<1>, true, 2},
        {"bit shared with a replaced address", kNeighbour, &marker<2>, true, 3},
        {"no binding", kTarget, nullptr, false, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ps2ResetFunctionLookupForTesting();
        guest_kit::GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&marker<1>, {kTarget});
        table.add(&marker<3>, {kNeighbour});
        if (c.replaceTarget) machine.rt()->replaceFunction(kTarget, &marker<2>);
        R5900Context ctx;
        prepareCaller(&ctx);
        s_ran = 0;
        EXPECT_TRUE(guest_kit::jal(machine.rdram(), &ctx, machine.rt(), kCall, c.target, c.binding));
        EXPECT_EQ(s_ran, c.expectedRun);
        EXPECT_EQ(ctx.pc, kReturn);
    }
}

// Child side of DirectCallMode.DirectCallsOffSendEveryCallThroughTheDispatcher: repeated JALs whose
// binding (marker 2) differs from the table's function (marker 1), on this thread and on a second one,
// which settles the mode for itself.
TEST(DirectCallModeChild, RepeatedCalls) {
    const char* expected = std::getenv("KIVO_DISPATCH_EXPECT");
    if (expected == nullptr)
        GTEST_SKIP() << "runs as a child of DirectCallMode.DirectCallsOffSendEveryCallThroughTheDispatcher";
    const uint32_t expectedRun = static_cast<uint32_t>(std::strtoul(expected, nullptr, 10));
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&marker<1>, {kTarget});
    const auto calls = [&](const char* where) {
        for (int i = 0; i < 3; ++i) {
            R5900Context ctx;
            ps2ResetContextDefault(ctx);
            ctx.pc = kCall;
            s_ran = 0;
            EXPECT_TRUE(guest_kit::jal(machine.rdram(), &ctx, machine.rt(), kCall, kTarget, &marker<2>));
            EXPECT_EQ(s_ran, expectedRun) << where << " call " << i;
            EXPECT_EQ(ctx.pc, kReturn);
        }
    };
    calls("first thread");
    std::thread([&] { calls("second thread"); }).join();
}

// The mode is read once per process, so each setting runs in a child of its own. Every call, not
// only the first of each thread, must follow it.
TEST(DirectCallMode, DirectCallsOffSendEveryCallThroughTheDispatcher) {
    const struct {
        const char* value;
        const char* expectedRun;  // 1: the table's function, through the dispatcher; 2: the binding
        bool offLine;
    } cases[] = {{"0", "1", true}, {"1", "2", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const auto child = child_process::runThisTestBinary(
            "DirectCallModeChild.RepeatedCalls",
            {std::string("KIVO_DIRECT_CALLS=") + c.value, std::string("KIVO_DISPATCH_EXPECT=") + c.expectedRun});
        EXPECT_EQ(child.exitCode, 0) << child.output;
        EXPECT_EQ(child.output.find("[run] direct calls off (KIVO_DIRECT_CALLS=0): every call goes through the "
                                    "dispatcher\n") != std::string::npos,
                  c.offLine)
            << child.output;
    }
}

TEST_F(Dispatch, HistoryRingKeepsTheLast64Targets) {
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    constexpr uint32_t kTargets = 200;
    std::vector<uint32_t> targets(kTargets);
    for (uint32_t k = 0; k < kTargets; ++k) {
        targets[k] = 0x150000u + 0x100u * k;
        table.add(&returnsNormally, {targets[k]});
    }
    // The printed history after `calls` dispatches: the last min(calls, 64) targets, oldest first.
    auto expectedHistory = [&](uint32_t calls) {
        if (calls == 0) return std::string("(empty)");
        std::ostringstream out;
        out << std::hex;
        const uint32_t first = calls > 64 ? calls - 64 : 0;
        for (uint32_t k = first; k < calls; ++k) out << (k == first ? "" : " -> ") << "0x" << targets[k];
        return out.str();
    };

    // The history belongs to the host thread; a fresh one starts empty. Both dispatchers record, and
    // the ring keeps its order over several wraps.
    std::thread([&] {
        R5900Context ctx;
        prepareCaller(&ctx);
        uint32_t calls = 0;
        for (uint32_t until : {0u, 5u, 63u, 64u, 65u, 128u, 129u, 200u}) {
            for (; calls < until; ++calls) {
                const bool completed =
                    calls % 3 == 2
                        ? guest_kit::jalr(machine.rdram(), &ctx, machine.rt(), kCall, targets[calls])
                        : guest_kit::jal(machine.rdram(), &ctx, machine.rt(), kCall, targets[calls], &returnsNormally);
                ASSERT_TRUE(completed);
            }
            EXPECT_EQ(formatDispatchHistory(), expectedHistory(calls)) << "after " << calls << " calls";
        }
    }).join();
}

// ---- Guest code run from host code --------------------------------------------------------------

namespace {

constexpr uint32_t kCallFirst = 0x131000u;
constexpr uint32_t kCallSecond = 0x131100u;
constexpr uint32_t kCallReturn = 0x131200u;

// The first function jumps on to the second, which returns through ra: two steps.
void callFirst(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = kCallSecond; }
void callSecond(uint8_t*, R5900Context* ctx, PS2Runtime*) { guest_kit::jrRa(ctx); }
void callToZero(uint8_t*, R5900Context* ctx, PS2Runtime*) { ctx->pc = 0; }

}  // namespace

TEST(HostCall, RunsGuestCodeToItsReturn) {
    struct Case {
        const char* name;
        uint32_t entry;
        uint32_t returnAddress;
        uint32_t maxSteps;
        bool stop;
        bool result;
        uint32_t steps;
    };
    const Case cases[] = {
        {"runs to the return address", kCallFirst, kCallReturn, 10, false, true, 2},
        {"step limit before the return", kCallFirst, kCallReturn, 1, false, false, 1},
        {"step limit exactly at the return", kCallFirst, kCallReturn, 2, false, true, 2},
        {"no steps, entry is the return", kCallReturn, kCallReturn, 0, false, true, 0},
        {"no steps, entry elsewhere", kCallFirst, kCallReturn, 0, false, false, 0},
        {"a branch to 0 ends the call", kCallReturn + 0x100, kCallReturn, 10, false, false, 1},
        {"a stop ends the call", kCallFirst, kCallReturn, 10, true, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        guest_kit::GuestMachine machine;
        guest_kit::FunctionTable table;
        table.add(&callFirst, {kCallFirst});
        table.add(&callSecond, {kCallSecond});
        table.add(&callToZero, {kCallReturn + 0x100});
        if (c.stop) machine.rt()->requestStop();
        R5900Context ctx;
        ps2ResetContextDefault(ctx);
        uint32_t steps = 12345;
        EXPECT_EQ(kivoCallGuest(*machine.rt(), machine.rdram(), ctx, c.entry, c.returnAddress, c.maxSteps, &steps),
                  c.result);
        EXPECT_EQ(steps, c.steps);
        EXPECT_EQ(ctx.gpr[guest_kit::ra].u32[0], c.returnAddress);
        // The bracket is closed again: checkpoints take their fast path.
        EXPECT_EQ(machine.cycles().hostCallDepth(), 0);
    }
}
