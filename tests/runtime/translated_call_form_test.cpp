// The call form of the runtime's operations (runtime/ps2_translated.h), which generated code uses in
// place of PS2Runtime's members: code that sees only the contract loops, calls, resumes and reaches
// the slow memory paths as the member form does, and each cold operation reaches its own member.
#include <gtest/gtest.h>

#include <memory>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"

// Runs contractSum_0x200200, a guest function in generated form, on a runtime built afresh for
// each test, and drives the cold operations directly through their free functions. Results are
// read back from the context, from guest memory or through the runtime's own members, so both
// routes must agree. prepareSum comes before the first call of the sum; a resumed call goes on
// from the context as the last one left it.
void contractSum_0x200200(uint8_t* rdram, R5900Context* ctx, PS2Runtime* runtime);

namespace {

constexpr uint32_t kRuns = 0x00300000u;    // main memory: the prologue's run count
constexpr uint32_t kResult = 0x70000100u;  // the scratchpad: the store takes the slow path
// Not a resume point of the sum; it is only compared with the final pc, and nothing runs there.
constexpr uint32_t kReturn = 0x00001000u;

class CallForm : public ::testing::Test {
protected:
    void SetUp() override {
        runtime = std::make_unique<PS2Runtime>();
        ASSERT_TRUE(runtime->memory().initialize(kPs2MainMemorySize));
        // Taken after initialize, which sets up the memory it points into; the runtime keeps
        // ownership.
        rdram = runtime->memory().rdram;
        ps2ResetContextDefault(ctx);
    }

    // turns must be at least 1: the loop decrements before it tests, so 0 would become -1 and the
    // loop would run on.
    void prepareSum(int64_t turns) {
        ctx.pc = 0x200200u;
        ctx.gpr[4].s64[0] = turns;
        ctx.gpr[5].s64[0] = kResult;
        ctx.gpr[16].s64[0] = kRuns;
        ctx.gpr[31].s64[0] = kReturn;
    }

    // The exception code sits in bits 2 to 6 of Cause: 0x24 gives 9.
    uint32_t exceptionCode() const { return (ctx.cause >> 2) & 0x1Fu; }

    std::unique_ptr<PS2Runtime> runtime;
    uint8_t* rdram = nullptr;
    R5900Context ctx{};
};

TEST_F(CallForm, ContractOnlyCodeLoopsCallsAndStoresThroughTheRuntime) {
    prepareSum(4);
    contractSum_0x200200(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.pc, kReturn);
    EXPECT_EQ(runtime->Load32(rdram, &ctx, kResult), 4u + 3u + 2u + 1u);
    // The prologue counts its runs here, so 1 shows that no turn of the loop went through it
    // again.
    EXPECT_EQ(Ps2FastRead32(rdram, kRuns), 1u);
}

TEST_F(CallForm, ALoopCheckpointThatAnswersTrueResumesAtTheLoopHeadWithoutRepeatingThePrologue) {
    prepareSum(4);
    // The first back-edge checkpoint now answers true. The loop stores its head in pc before it
    // asks, so the early return leaves a valid resume point.
    runtime->cycleState->setTransferRequested(true);
    contractSum_0x200200(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.pc, 0x200210u);
    EXPECT_EQ(ctx.gpr[17].s64[0], 4);  // one turn done
    EXPECT_EQ(runtime->Load32(rdram, &ctx, kResult), 0u);

    runtime->cycleState->setTransferRequested(false);
    // The context is passed on untouched: pc leads straight to the loop head, and the remaining 3
    // + 2 + 1 are added to the 4 already in s1.
    contractSum_0x200200(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.pc, kReturn);
    EXPECT_EQ(runtime->Load32(rdram, &ctx, kResult), 10u);
    EXPECT_EQ(Ps2FastRead32(rdram, kRuns), 1u);
}

TEST_F(CallForm, AStopRequestedEndsTheDirectCallBeforeTheCalleeRuns) {
    prepareSum(1);  // no back-edge: the first thing that can answer is the call
    runtime->requestStop();
    contractSum_0x200200(rdram, &ctx, runtime.get());
    // The caller sets pc to the callee before it dispatches, so the stop leaves pc at the callee's
    // entry with its store still to come.
    EXPECT_EQ(ctx.pc, 0x200100u);
    EXPECT_EQ(runtime->Load32(rdram, &ctx, kResult), 0u);
}

TEST_F(CallForm, GuestExceptionsRecordTheirOwnCode) {
    struct Row {
        const char* name;
        void (*raise)(uint8_t*, R5900Context*, PS2Runtime*);
        uint32_t code;
    };
    const Row rows[] = {
        {"break", [](uint8_t* m, R5900Context* c, PS2Runtime* r) { ps2HandleBreak(m, c, r); }, 9},
        {"trap", [](uint8_t* m, R5900Context* c, PS2Runtime* r) { ps2HandleTrap(m, c, r); }, 13},
        {"overflow", [](uint8_t*, R5900Context* c, PS2Runtime* r) { ps2SignalException(c, r, EXCEPTION_INTEGER_OVERFLOW); },
         12},
        {"reserved", [](uint8_t*, R5900Context* c, PS2Runtime* r) {
             ps2SignalException(c, r, EXCEPTION_RESERVED_INSTRUCTION);
         }, 10},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // While Status.EXL is set, an exception leaves EPC alone, so each row starts from a reset
        // context.
        ps2ResetContextDefault(ctx);
        ctx.pc = 0x200400u;
        row.raise(rdram, &ctx, runtime.get());
        EXPECT_EQ(exceptionCode(), row.code);
        EXPECT_EQ(ctx.epc, 0x200400u);
    }
    ctx.llBit = 1;
    ctx.llAddress = 0x1234u;
    ps2ClearLLBit(&ctx, runtime.get());
    EXPECT_EQ(ctx.llBit, 0u);
}

TEST_F(CallForm, TlbInstructionsWriteProbeAndReadTheSameEntry) {
    ctx.index = 5;
    ctx.entryHi = 0x00400000u;
    ctx.entryLo0 = (0x00800u << 6) | 2u;  // valid, frame 0x800000
    ctx.pageMask = 0;
    ps2HandleTLBWI(rdram, &ctx, runtime.get());
    // Index is moved away from 5, so only a probe that finds the entry can bring it back.
    ctx.index = 0;
    ps2HandleTLBP(rdram, &ctx, runtime.get());
    // The mask keeps bit 31, which a failed probe sets, so a miss cannot pass as a match.
    EXPECT_EQ(ctx.index & 0x8000003Fu, 5u);
    // Both registers are cleared so that the values checked next can only come from the entry.
    ctx.entryHi = 0;
    ctx.entryLo0 = 0;
    ps2HandleTLBR(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.entryHi & 0xFFFFF000u, 0x00400000u);
    // Compares the frame number in bits 6 to 25 and the valid bit, and ignores the others.
    EXPECT_EQ(ctx.entryLo0 & 0x3FFFFC2u, (0x00800u << 6) | 2u);

    // The random write takes the slot Random names (never below Wired) and reports it in Index.
    ctx.entryHi = 0x00600000u;
    ctx.index = 5;
    ctx.wired = 0;
    ctx.random = 20;
    ps2HandleTLBWR(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.index & 0x3Fu, 20u);
    ctx.index = 0;
    ps2HandleTLBP(rdram, &ctx, runtime.get());
    EXPECT_EQ(ctx.index & 0x8000003Fu, 20u);
    EXPECT_EQ(exceptionCode(), 0u);
}

TEST_F(CallForm, SlowMemoryPathsKeepEachWidth) {
    PS2Runtime* rt = runtime.get();
    ps2RuntimeStore64(rdram, &ctx, rt, kResult, 0x1122334455667788ull);
    EXPECT_EQ(ps2RuntimeLoad64(rdram, &ctx, rt, kResult), 0x1122334455667788ull);
    // Memory is little-endian, so the bytes from kResult on are 88 77 66 55 44 33 22 11.
    EXPECT_EQ(ps2RuntimeLoad32(rdram, &ctx, rt, kResult + 4), 0x11223344u);
    EXPECT_EQ(ps2RuntimeLoad16(rdram, &ctx, rt, kResult + 2), 0x5566u);
    EXPECT_EQ(ps2RuntimeLoad8(rdram, &ctx, rt, kResult + 1), 0x77u);
    ps2RuntimeStore32(rdram, &ctx, rt, kResult, 0xA0B0C0D0u);
    ps2RuntimeStore16(rdram, &ctx, rt, kResult + 4, 0xE0F0u);
    ps2RuntimeStore8(rdram, &ctx, rt, kResult + 7, 0x99u);
    // The narrow stores leave byte 6 alone, so 0x22 survives from the first value between 0x99 and
    // 0xE0F0.
    EXPECT_EQ(runtime->Load64(rdram, &ctx, kResult), 0x9922E0F0A0B0C0D0ull);

    Ps2Quad q{};
    // Sixteen different bytes, so swapped halves or lanes would show.
    for (int k = 0; k < 16; ++k) q.u8[k] = static_cast<uint8_t>(0xC0 + k);
    ps2RuntimeStore128(rdram, &ctx, rt, kResult + 0x10, q.m);
    Ps2Quad back{};
    back.m = ps2RuntimeLoad128(rdram, &ctx, rt, kResult + 0x10);
    EXPECT_EQ(back.u64[0], q.u64[0]);
    EXPECT_EQ(back.u64[1], q.u64[1]);
    EXPECT_EQ(runtime->Load64(rdram, &ctx, kResult + 0x18), q.u64[1]);
    EXPECT_EQ(exceptionCode(), 0u);
}

}  // namespace
