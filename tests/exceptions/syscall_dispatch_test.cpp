// System calls: the number handleSyscall picks, the handler table and the reporter of unknown numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "kernel/ps2_syscalls.h"
#include "runtime/ps2_log.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

namespace {

using ps2_syscalls::findSyscallHandler;
using ps2_syscalls::registerSyscallHandler;

// Handlers are bare functions with no state of their own, so they log here. Each entry is the N of
// a handler that ran, in call order; SetUp empties the list, so a test sees just its own calls.
std::vector<int32_t> g_ran;

// Every N gives a separate function with its own address. A table slot can therefore be checked by
// pointer, and a call by the N it logs and returns in v0.
template <int32_t N>
void recordingHandler(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    g_ran.push_back(N);
    ps2SetReturnS32(ctx, N);
}

// The search resumes one character after the last hit, so overlapping matches count: "aaa" holds
// "aa" twice.
size_t countOf(const std::string& text, const std::string& piece) {
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++count;
    return count;
}

// Tests borrow real call numbers; whatever the kernel had there comes back afterwards.
class SyscallTest : public ::testing::Test {
protected:
    // A failed ASSERT here skips the test body, so no test runs on memory that was not set up.
    void SetUp() override {
        ASSERT_TRUE(rt.memory().initialize(0x2000000));
        ps2ResetContextDefault(ctx);
        // The unknown-call reports below must print this value as pc=0x200104.
        ctx.pc = 0x00200104u;
        g_ran.clear();
    }
    // The saved pairs are replayed front to back, so install a number once per test. A second
    // entry for it would hold the first test handler and put that one back last.
    void TearDown() override {
        for (const auto& [number, handler] : saved) registerSyscallHandler(number, handler);
        // The dispatcher is not tied to this fixture's runtime. Clearing it here also covers a
        // test that stopped early on an assertion.
        ps2_syscalls::setSyscallOverrideDispatcher(nullptr);
    }
    // The old handler is saved before the slot is overwritten. A null handler empties the slot,
    // which is how tests make a number unknown. The ASSERT leaves only this helper; the calling
    // test goes on.
    void install(int32_t number, TranslatedFunction handler) {
        saved.emplace_back(number, findSyscallHandler(number));
        ASSERT_TRUE(registerSyscallHandler(number, handler));
    }
    // Fills all 128 bits of v0, so a test can tell a written half from an untouched one. The low
    // word, 0x33334444, is what the reports print as v0.
    void setV0Garbage() {
        ctx.gpr[2].u64[0] = 0x1111222233334444ull;
        ctx.gpr[2].u64[1] = 0x5555666677778888ull;
    }

    PS2Runtime rt;
    R5900Context ctx;
    std::vector<std::pair<int32_t, TranslatedFunction>> saved;
};

TEST_F(SyscallTest, SyscallInDelaySlotIsFatal) {
    // With a handler in place for 60, an empty g_ran at the end shows that the throw came before
    // dispatch, not that there was nothing to run.
    install(60, recordingHandler<60>);
    ctx.inDelaySlot = 1;
    ctx.gpr[3].u32[0] = 60;
    try {
        rt.handleSyscall(rt.guestMemory(), &ctx);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "Attempted to execute a syscall inside a branch delay slot! This breaks the atomic basic "
                     "block model and is structurally unsupported by the emulator.");
    }
    EXPECT_TRUE(g_ran.empty());
}

TEST_F(SyscallTest, NumberComesFromTheCodeFieldOrElseV1) {
    // Every number the cases could pick has a handler, so a wrong choice shows up as the wrong
    // entry in g_ran.
    install(60, recordingHandler<60>);
    install(16, recordingHandler<16>);
    install(-67, recordingHandler<-67>);
    install(66, recordingHandler<66>);
    struct Case {
        uint32_t code, v1;
        int32_t expect;
    };
    const Case cases[] = {
        {0, 0x3C, 60},
        {0x10, 0x3C, 16},                 // a non-zero code wins over v1
        {0, 0xFFFFFFBDu, -67},            // the interrupt variant, negated
        {0, 0x42, 66},
        {0x42, 0xFFFFFFBDu, 66},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " v1 " << c.v1);
        g_ran.clear();
        setV0Garbage();
        // A 64-bit reading of v1 would miss the table: for the third case the register holds
        // 0xABCD0000FFFFFFBD, while its low word read as signed is -67.
        ctx.gpr[3].u64[0] = 0xABCD000000000000ull | c.v1;  // only the low word names the call
        rt.handleSyscall(rt.guestMemory(), &ctx, c.code);
        EXPECT_EQ(g_ran, std::vector<int32_t>{c.expect});
        // Comparing 64 bits checks the sign extension: a zero-extended -67 would read 4294967229.
        EXPECT_EQ(ctx.gpr[2].s64[0], c.expect);
        EXPECT_EQ(ctx.gpr[2].u64[1], 0u);
        EXPECT_EQ(ctx.cause, 0u) << "a system call records no exception";
    }
}

TEST_F(SyscallTest, TableRangeAndRemoval) {
    // Valid numbers run from -256 to 255 without 0, so these three are the nearest values that
    // must be refused.
    EXPECT_FALSE(registerSyscallHandler(0, recordingHandler<0>));
    EXPECT_FALSE(registerSyscallHandler(256, recordingHandler<256>));
    EXPECT_FALSE(registerSyscallHandler(-257, recordingHandler<-257>));
    EXPECT_EQ(findSyscallHandler(0), nullptr);
    EXPECT_EQ(findSyscallHandler(0x7FFFFFFF), nullptr);

    install(-256, recordingHandler<-256>);
    install(255, recordingHandler<255>);
    // The dispatcher takes the number unsigned; 0xFFFFFF00 is -256 in two's complement and must
    // reach the negative part of the table.
    EXPECT_TRUE(ps2_syscalls::dispatchNumericSyscall(0xFFFFFF00u, rt.guestMemory(), &ctx, &rt));
    EXPECT_TRUE(ps2_syscalls::dispatchNumericSyscall(255, rt.guestMemory(), &ctx, &rt));
    EXPECT_EQ(g_ran, (std::vector<int32_t>{-256, 255}));

    // Registered directly, because install would save the recording handler as the one to restore.
    ASSERT_TRUE(registerSyscallHandler(255, nullptr));
    EXPECT_FALSE(ps2_syscalls::dispatchNumericSyscall(255, rt.guestMemory(), &ctx, &rt));
    EXPECT_FALSE(ps2_syscalls::dispatchNumericSyscall(0, rt.guestMemory(), &ctx, &rt));
    EXPECT_FALSE(ps2_syscalls::dispatchNumericSyscall(60, rt.guestMemory(), nullptr, &rt));

    // The second entry is invalid, so the batch answers false, yet the valid entry before it stays
    // registered: there is no rollback.
    const ps2_syscalls::SyscallEntry entries[] = {{201, recordingHandler<201>}, {0, recordingHandler<0>}};
    // The batch call bypasses install, so the old handler of 201 is saved by hand for TearDown.
    saved.emplace_back(201, findSyscallHandler(201));
    EXPECT_FALSE(ps2_syscalls::registerSyscallHandlers(entries, 2));
    EXPECT_EQ(findSyscallHandler(201), &recordingHandler<201>);
}

TEST_F(SyscallTest, DebuggerCallsAreHandledAndLeaveV0) {
    // No handler is installed for either sign, so the true answer has to come from the kernel code
    // itself.
    for (const uint32_t number : {124u, static_cast<uint32_t>(-124)}) {
        setV0Garbage();
        EXPECT_TRUE(ps2_syscalls::dispatchNumericSyscall(number, rt.guestMemory(), &ctx, &rt)) << number;
        EXPECT_EQ(ctx.gpr[2].u64[0], 0x1111222233334444ull);
        EXPECT_EQ(ctx.gpr[2].u64[1], 0x5555666677778888ull);
    }
}

// Returning true claims the call and ends dispatch; false passes it on to the table. The -1
// differs from the 77 that the table's handler would return.
bool overrideClaims77(uint32_t number, uint8_t*, R5900Context* ctx, PS2Runtime*) {
    if (number != 77) return false;
    ps2SetReturnS32(ctx, -1);
    return true;
}

TEST_F(SyscallTest, OverrideDispatcherRunsBeforeTheTable) {
    install(77, recordingHandler<77>);
    install(78, recordingHandler<78>);
    ps2_syscalls::setSyscallOverrideDispatcher(overrideClaims77);
    EXPECT_TRUE(ps2_syscalls::dispatchNumericSyscall(77, rt.guestMemory(), &ctx, &rt));
    EXPECT_EQ(ctx.gpr[2].s64[0], -1);
    EXPECT_TRUE(ps2_syscalls::dispatchNumericSyscall(78, rt.guestMemory(), &ctx, &rt));
    EXPECT_EQ(g_ran, std::vector<int32_t>{78});
}

TEST_F(SyscallTest, UnknownNumberIsReportedOnceAndAnswersZero) {
    // Null handlers make both numbers unknown whatever the kernel registered for them.
    install(200, nullptr);
    install(3, nullptr);
    struct Case {
        uint32_t code, v1;
        std::vector<std::string> lines;
    };
    // The first case takes its number from v1 (200 is 0xc8), the second from the code field, where
    // v1=0x99 is printed but not chosen.
    const Case cases[] = {
        {0, 200,
         {"[Syscall TODO] encoded=0x0 v1=0xc8 v0=0x33334444 a0=0xa0 a1=0xa1 a2=0xa2 a3=0xa3 pc=0x200104\n",
          "Warning: Unimplemented PS2 syscall called. PC=0x200104, RA=0x1f0000, Encoded=0x0, v0=0x33334444, "
          "v1=0xc8, Chosen=0xc8\n",
          "  Args: $a0=0xa0, $a1=0xa1, $a2=0xa2, $a3=0xa3\n", "  -> Unknown syscallId=0xc8 hits=1\n"}},
        {3, 0x99,
         {"[Syscall TODO] encoded=0x3 v1=0x99 v0=0x33334444 a0=0xa0 a1=0xa1 a2=0xa2 a3=0xa3 pc=0x200104\n",
          "Warning: Unimplemented PS2 syscall called. PC=0x200104, RA=0x1f0000, Encoded=0x3, v0=0x33334444, "
          "v1=0x99, Chosen=0x3\n",
          "  Args: $a0=0xa0, $a1=0xa1, $a2=0xa2, $a3=0xa3\n", "  -> Unknown syscallId=0x3 hits=1\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "code " << c.code << " v1 " << c.v1);
        // The first call prints the whole report; the next two must print nothing and still answer
        // zero. Registers are set anew each round because the call overwrites v0.
        for (int call = 0; call < 3; ++call) {
            // Registers 4 to 7 are a0 to a3, so the report shows 0xa0 to 0xa3; register 31 is ra.
            for (int a = 0; a < 4; ++a) ctx.gpr[4 + a].u32[0] = 0xA0u + a;
            ctx.gpr[31].u32[0] = 0x1F0000u;
            ctx.gpr[3].u32[0] = c.v1;
            setV0Garbage();
            ::testing::internal::CaptureStderr();
            rt.handleSyscall(rt.guestMemory(), &ctx, c.code);
            const std::string output = ::testing::internal::GetCapturedStderr();
            std::string expected;
            if (call == 0)
                for (const std::string& line : c.lines) expected += line;
            EXPECT_EQ(output, expected) << "call " << call;
            EXPECT_EQ(ctx.gpr[2].s64[0], 0);
            EXPECT_EQ(ctx.gpr[2].u64[1], 0u);
            EXPECT_EQ(ctx.cause, 0u);
        }
        // Silent calls count too, under the number that was chosen: one report, three hits.
        EXPECT_EQ(ps2_syscalls::unknownSyscallHits(c.code ? c.code : c.v1), 3u);
    }

    // The runtime log keeps the report too.
    std::lock_guard<std::mutex> lock(ps2_log::runtime_log_mutex());
    // The lock above stays held while the loop walks the entries. Three calls with 200 must have
    // left this line once.
    size_t found = 0;
    for (const ps2_log::RuntimeLogEntry& entry : ps2_log::runtime_log_entries())
        found += entry.text == "  -> Unknown syscallId=0xc8 hits=1\n";
    EXPECT_EQ(found, 1u);
}

TEST_F(SyscallTest, HitCountIsRepeatedEveryFiveThousandCalls) {
    constexpr uint32_t kNumber = 0x0BADCA11u;  // outside the table: never registered
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 10001; ++i) ps2_syscalls::TODO(rt.guestMemory(), &ctx, &rt, kNumber);
    const std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(countOf(output, "[Syscall TODO]"), 1u);
    // The total catches stray hit lines that the three exact matches below would not notice.
    EXPECT_EQ(countOf(output, " hits="), 3u);
    EXPECT_EQ(countOf(output, "  -> Unknown syscallId=0xbadca11 hits=1\n"), 1u);
    EXPECT_EQ(countOf(output, "  -> Unknown syscallId=0xbadca11 hits=5000\n"), 1u);
    EXPECT_EQ(countOf(output, "  -> Unknown syscallId=0xbadca11 hits=10000\n"), 1u);
    EXPECT_EQ(ps2_syscalls::unknownSyscallHits(kNumber), 10001u);
}

TEST_F(SyscallTest, UnknownExitRunsExitThreadWhenThereIsOne) {
    install(4, nullptr);
    install(35, recordingHandler<35>);
    ctx.gpr[3].u32[0] = 4;
    ::testing::internal::CaptureStderr();
    rt.handleSyscall(rt.guestMemory(), &ctx);
    const std::string output = ::testing::internal::GetCapturedStderr();
    // The call was number 4, but the handler that ran is the one for 35.
    EXPECT_EQ(g_ran, std::vector<int32_t>{35});
    EXPECT_EQ(countOf(output, "  -> Syscall is Exit(), calling ExitThread stub.\n"), 1u);
    EXPECT_EQ(countOf(output, "Chosen=0x4\n"), 1u);
    // The report is printed, yet a call passed on to ExitThread is not counted as unknown.
    EXPECT_EQ(ps2_syscalls::unknownSyscallHits(4), 0u);

    // Without ExitThread, Exit() is an unknown call like any other.
    ASSERT_TRUE(registerSyscallHandler(35, nullptr));
    // Drops the 35 logged by the first half. v1 needs no reset, as the recording handler writes
    // only v0.
    g_ran.clear();
    ::testing::internal::CaptureStderr();
    rt.handleSyscall(rt.guestMemory(), &ctx);
    const std::string second = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(g_ran.empty());
    EXPECT_EQ(countOf(second, "Exit()"), 0u);
    EXPECT_EQ(ps2_syscalls::unknownSyscallHits(4), 1u);
    EXPECT_EQ(ctx.gpr[2].s64[0], 0);
}

}  // namespace
