#include "runtime/ps2_return_trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "runtime/ps2_function_table.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/vfs/vfs_test_support.h"

namespace {

using namespace vfs_test;

constexpr uint32_t kTraced = 0x100100u;
constexpr uint32_t kOther = 0x100200u;
constexpr uint32_t kCaller = 0x100400u;

// What the fixture functions return, and whether they go back to their caller.
uint32_t g_result = 0;
bool g_returnToCaller = true;
uint64_t g_vsync = 0;
bool g_f6 = false;

// The hook's own lines, without what the function table says about the replacement.
std::vector<std::string> hookLines(const LogWatch& log) {
    std::vector<std::string> out;
    for (const std::string& line : log.lines()) {
        if (line.rfind("[return-hook]", 0) == 0) out.push_back(line);
    }
    return out;
}

void fixtureFunction(uint8_t*, R5900Context* ctx, PS2Runtime*) {
    ctx->gpr[2].u64[0] = 0xFFFFFFFF00000000ull | g_result;
    ctx->gpr[2].u64[1] = 0x1234;
    if (g_returnToCaller) ctx->pc = ctx->gpr[31].u32[0];
}

// A runtime with guest memory and fixture functions in the main table; the table is restored afterwards.
class ReturnTracing : public ::testing::Test {
protected:
    void SetUp() override {
        saved.assign(g_rekiltiledFunctionTable, g_rekiltiledFunctionTable + g_rekiltiledFunctionTableSlotCount);
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->memory().initialize(0x2000000u));
        runtime->replaceFunction(kTraced, &fixtureFunction);
        runtime->replaceFunction(kTraced + 4, &fixtureFunction);  // a resume point of the same function
        runtime->replaceFunction(kOther, &fixtureFunction);
        resetReturnTracingForTesting();
        setDiagnosticVsyncSource([](const PS2Runtime*) { return g_vsync; });
        setReturnHookF6SourceForTesting([] { return g_f6; });
        g_result = 0;
        g_returnToCaller = true;
        g_vsync = 0;
        g_f6 = false;
    }
    void TearDown() override {
        resetReturnTracingForTesting();
        setDiagnosticVsyncSource(nullptr);
        setReturnHookF6SourceForTesting(nullptr);
        std::copy(saved.begin(), saved.end(), g_rekiltiledFunctionTable);
        ps2ResetFunctionLookupForTesting();
    }

    // One guest call of `address` from kCaller with a0 = arg; v0's low word afterwards.
    uint32_t call(uint32_t address, uint32_t arg = 0, uint32_t entry = 0) {
        ctx.pc = entry ? entry : address;
        ctx.gpr[31].u32[0] = kCaller;
        ctx.gpr[4].u32[0] = arg;
        runtime->lookupFunction(address)(runtime->memory().rdram, &ctx, runtime.get());
        return ctx.gpr[2].u32[0];
    }

    std::vector<TranslatedFunction> saved;
    std::unique_ptr<PS2Runtime> runtime;
    R5900Context ctx{};
};

TEST_F(ReturnTracing, LogsEachReturnToTheCaller) {
    ScopedEnv env("KIVO_TRACE_RETURNS", "0x100100, 0x100200,junk,0x100300");
    testing::internal::CaptureStderr();
    installReturnTraces(*runtime);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("'junk,0x100300' is not a 32-bit address"), std::string::npos);
    EXPECT_EQ(g_tracedReturns[0].address, kTraced);
    EXPECT_EQ(g_tracedReturns[0].target, &fixtureFunction);
    EXPECT_EQ(g_tracedReturns[1].address, kOther);
    EXPECT_EQ(g_tracedReturns[2].target, nullptr);
    EXPECT_EQ(runtime->lookupFunction(kTraced), traceReturnWrapperFor(0));
    EXPECT_EQ(runtime->lookupFunction(kTraced + 4), traceReturnWrapperFor(0));  // every slot of the function

    LogWatch log;
    g_vsync = 77;
    g_result = 0xBEEF;
    call(kTraced, 0x55);
    g_returnToCaller = false;  // left through a transfer: nothing returned yet
    call(kOther, 1);
    g_returnToCaller = true;
    call(kTraced, 0x66, kTraced + 4);  // a resume point opens no call
    EXPECT_EQ(log.lines(), (std::vector<std::string>{"[return] 0x100100 a0=0x55 -> v0=0xbeef (64-bit "
                                                     "0xffffffff0000beef) ra=0x100400 vsync=77\n"}));
}

TEST_F(ReturnTracing, TraceStaysWithinItsBudget) {
    ScopedEnv env("KIVO_TRACE_RETURNS", "0x100100");
    installReturnTraces(*runtime);
    LogWatch log;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < 2005; ++i) call(kTraced, static_cast<uint32_t>(i));
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.lines().size(), 2000u);
    EXPECT_EQ(err, "[log] KIVO_TRACE_RETURNS: further messages suppressed after 2000 (KIVO_LOG_CAP=N raises every limit)\n");
}

TEST(ReturnHookSwitch, Grammar) {
    struct Case {
        const char* text;
        bool ok;
        uint32_t function, from, to;
        bool repeat, onF6;
        uint64_t armVsync;
        size_t conditions;
    };
    const Case cases[] = {
        {"0x100100:0>0xFFFFFFFF", true, 0x100100, 0, 0xFFFFFFFF, false, false, 0, 0},
        {"0x100100:1>2*", true, 0x100100, 1, 2, true, false, 0, 0},
        {"0x100100:1>2@vsync=600", true, 0x100100, 1, 2, false, false, 600, 0},
        {"0x100100:1>2*@key=F6", true, 0x100100, 1, 2, true, true, 0, 0},
        {"0x100100:1>2@?0x1000=5&0x1004=6", true, 0x100100, 1, 2, false, false, 0, 2},
        {"0x100100:1>2@key=F7", false, 0, 0, 0, false, false, 0, 0},
        {"0x100100:1>2@vsync=", false, 0, 0, 0, false, false, 0, 0},
        {"0x100100:1>2@?", false, 0, 0, 0, false, false, 0, 0},
        {"0x100100:1>2 junk", false, 0, 0, 0, false, false, 0, 0},
        {"0x100100:1", false, 0, 0, 0, false, false, 0, 0},
        {"0x100100>1", false, 0, 0, 0, false, false, 0, 0},
        {"0x100100:1>0x100000000", false, 0, 0, 0, false, false, 0, 0},
        {"", false, 0, 0, 0, false, false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        ReturnHook hook;
        std::string error;
        ASSERT_EQ(parseReturnHook(c.text, hook, error), c.ok) << error;
        if (!c.ok) continue;
        EXPECT_EQ(hook.function, c.function);
        EXPECT_EQ(hook.fromValue, c.from);
        EXPECT_EQ(hook.toValue, c.to);
        EXPECT_EQ(hook.repeat, c.repeat);
        EXPECT_EQ(hook.onF6, c.onF6);
        EXPECT_EQ(hook.armVsync, c.armVsync);
        EXPECT_EQ(hook.conditions.size(), c.conditions);
    }
}

TEST_F(ReturnTracing, HookReplacesOneResultOnce) {
    ScopedEnv env("KIVO_RETURN_HOOK", "0x100100:0>0xFFFFFFFF");
    LogWatch log;
    installReturnHook(*runtime);
    ASSERT_EQ(runtime->lookupFunction(kTraced), &returnHookWrapper);
    g_result = 0;
    call(kTraced);
    EXPECT_EQ(ctx.gpr[2].u64[0], ~0ull);
    EXPECT_EQ(ctx.gpr[2].u64[1], 0u);
    call(kTraced);
    EXPECT_EQ(ctx.gpr[2].u64[0], 0xFFFFFFFF00000000ull);  // disarmed for good
    EXPECT_EQ(hookLines(log), (std::vector<std::string>{"[return-hook] 0x100100: 0x0 -> 0xffffffff at vsync 0\n",
                                                     "[return-hook] 0x100100 returned 0x0 -> 0xffffffff at vsync 0\n"}));
}

TEST_F(ReturnTracing, RepeatingHookLogsItsFirstReplacementAndWaitsAtMostEightTimes) {
    ScopedEnv env("KIVO_RETURN_HOOK", "0x100100:7>9*@vsync=100");
    installReturnHook(*runtime);
    LogWatch log;
    g_vsync = 99;
    g_result = 7;
    EXPECT_EQ(call(kTraced), 7u);  // not armed yet
    g_vsync = 100;
    g_result = 1;
    for (int i = 0; i < 12; ++i) call(kTraced);
    g_result = 7;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(call(kTraced), 9u);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 9u);
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(lines[i], "[return-hook] armed, 0x100100 returned 0x1 (waiting for 0x7)\n");
    EXPECT_EQ(lines[8], "[return-hook] 0x100100 returned 0x7 -> 0x9 at vsync 100\n");
    EXPECT_EQ(g_returnHook.hits, 3u);
}

TEST_F(ReturnTracing, F6ArmsOncePerPress) {
    ScopedEnv env("KIVO_RETURN_HOOK", "0x100100:7>9@key=F6");
    LogWatch log;
    installReturnHook(*runtime);
    g_result = 7;
    EXPECT_EQ(call(kTraced), 7u);
    g_f6 = true;
    EXPECT_EQ(call(kTraced), 9u);
    EXPECT_EQ(call(kTraced), 7u);  // still held: no new arming
    g_f6 = false;
    EXPECT_EQ(call(kTraced), 7u);
    g_f6 = true;
    EXPECT_EQ(call(kTraced), 9u);
    const auto lines = hookLines(log);
    EXPECT_EQ(lines.front(), "[return-hook] 0x100100: 0x7 -> 0x9 on F6\n");
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "[return-hook] F6: armed\n"), 2);
}

TEST_F(ReturnTracing, ConditionsArmTheHookOnce) {
    ScopedEnv env("KIVO_RETURN_HOOK", "0x100100:7>9@?0x80001000=5&0x1004=6");
    installReturnHook(*runtime);
    uint8_t* rdram = runtime->memory().rdram;
    g_result = 7;
    rdram[0x1000] = 5;
    EXPECT_EQ(call(kTraced), 7u);  // only one of the two words holds
    rdram[0x1004] = 6;
    LogWatch log;
    EXPECT_EQ(call(kTraced), 9u);
    EXPECT_EQ(call(kTraced), 7u);  // armed by condition only once
    EXPECT_EQ(log.lines().front(), "[return-hook] condition met: armed\n");
}

}  // namespace
