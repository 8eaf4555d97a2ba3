// A host thread's stack floor against the direct call's inline half, which keeps a copy of it: a floor
// moved after the thread's direct calls went inline must hold for the very next call.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>

#include "runtime/ps2_host_thread.h"
#include "tests/testkit/guest_kit.h"

namespace {

constexpr uint32_t kCall = 0x120010u;
constexpr uint32_t kReturn = kCall + 8;
constexpr uint32_t kTarget = 0x130000u;

int s_calls = 0;

void countsAndReturns(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ++s_calls;
    guest_kit::jrRa(ctx);
}

// One JAL bound to countsAndReturns. True when it completed; the error text when the dispatcher refused it.
struct Outcome {
    bool completed = false;
    std::string error;
};

Outcome callOnce(guest_kit::GuestMachine& machine) {
    R5900Context ctx;
    ps2ResetContextDefault(ctx);
    ctx.pc = kCall;
    Outcome out;
    try {
        out.completed = guest_kit::jal(machine.rdram(), &ctx, machine.rt(), kCall, kTarget, &countsAndReturns);
        if (out.completed && ctx.pc != kReturn) out.error = "completed with pc elsewhere";
    } catch (const std::runtime_error& e) {
        out.error = e.what();
    }
    return out;
}

TEST(HostStackFloor, AFloorMovedAfterInlineCallsHoldsForTheNextDirectCall) {
    guest_kit::GuestMachine machine;
    guest_kit::FunctionTable table;
    table.add(&countsAndReturns, {kTarget});
    // A thread of its own: its floors start unset, and what the test moves dies with it.
    std::thread([&] {
        s_calls = 0;
        // The first call goes out of line and settles the thread's inline floor; the second stays inline.
        for (int i = 0; i < 2; ++i) {
            const Outcome first = callOnce(machine);
            EXPECT_TRUE(first.completed) << first.error;
        }
        EXPECT_EQ(s_calls, 2);

        // Every frame of this thread now lies below the floor, as at the bottom of a small stack.
        ps2SetHostStackFloor(~uintptr_t{0} - 1);
        const Outcome refused = callOnce(machine);
        EXPECT_FALSE(refused.completed);
        EXPECT_NE(refused.error.find("guest calls nested too deep"), std::string::npos) << refused.error;
        EXPECT_EQ(s_calls, 2) << "the callee ran below the floor";

        // Lowered again, the floor lets the calls through.
        ps2SetHostStackFloor(0);
        for (int i = 0; i < 2; ++i) {
            const Outcome again = callOnce(machine);
            EXPECT_TRUE(again.completed) << again.error;
        }
        EXPECT_EQ(s_calls, 4);
    }).join();
}

}  // namespace
