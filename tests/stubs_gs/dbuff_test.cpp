// Double buffers, swaps with their clear, the vsync wait and the vsync callback.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/stubs_gs/sdk_gs_kit.h"
#include "tests/testkit/child_process.h"

namespace {

using namespace sdk_gs_test;
using namespace ps2_stubs;
// The guest address of the double-buffer record. In the two-context form, display halves sit at
// +0x00 and +0x28, GIF tags at +0x50 and +0x1C0, the four draw environments at +0x60, +0xE0,
// +0x1D0 and +0x250, and the clears at +0x160 and +0x2D0, so the record ends at +0x330.
constexpr uint32_t kDb = 0x80000u;

// The mode is noted first because the depth page in the record depends on it. An ASSERT in a void
// helper leaves just the helper, so a failure here does not stop the calling test.
void setDefDc(Machine& m, uint32_t clear) {
    noteGsCrtMode(1, 2, 1, m.rt());
    ASSERT_EQ(m.run(&sceGsSetDefDBuffDc, {kDb, 0, 640, 448, 2, 0x31, clear}), 0);
}

TEST(GsDBuffDc, DefaultRecordHoldsBothHalvesAndTheirClears) {
    Machine m;
    setDefDc(m, 1);
    // Display half 0 shows the frame that draw half 1 renders. DISPFB 0x1518 is width 10 (640 /
    // 64) in the bits from 9 up and page 0x118 = 280 below them, while draw half 0 has FRAME
    // 0xA0000, page 0. Half 1 is the reverse, with 0x1400.
    EXPECT_EQ(m.u64(kDb + 0x00), 0x8007u);
    EXPECT_EQ(m.u64(kDb + 0x08), 3u);
    EXPECT_EQ(m.u64(kDb + 0x10), 0x1518u);
    EXPECT_EQ(m.u64(kDb + 0x18), 0x1BF27F0002027Cull);
    EXPECT_EQ(m.u64(kDb + 0x28 + 0x10), 0x1400u);
    // The low 15 bits of the tag count the A+D pairs that follow: 0x16 = 22, which is two draw
    // environments of 8 and a clear of 6. Bit 15 ends the packet.
    for (uint32_t tag : {0x50u, 0x1C0u}) {
        EXPECT_EQ(m.u64(kDb + tag), 0x1000000000008016ull);
        EXPECT_EQ(m.u64(kDb + tag + 8), 0xEu);
    }
    const struct {
        uint32_t at;
        uint64_t frame;
        uint64_t context;
    } draws[] = {{0x60, 0xA0000, 0}, {0xE0, 0xA0000, 1}, {0x1D0, 0xA0118, 0}, {0x250, 0xA0118, 1}};
    for (const auto& d : draws) {
        SCOPED_TRACE(d.at);
        // Registers that exist once per context take the context as an offset, so 0x4C becomes
        // 0x4D for the second. The shared ones, 0x1A, 0x46 and 0x45, keep their number. XYOFFSET
        // centres the picture on 2048: 0x6C00 / 16 = 1728 = 2048 - 320, and 0x7200 / 16 = 1824 =
        // 2048 - 224.
        const uint64_t expected[8][2] = {{d.frame, 0x4C + d.context}, {0x1000118, 0x4E + d.context},
                                         {0x0000720000006C00, 0x18 + d.context}, {0x01BF0000027F0000, 0x40 + d.context},
                                         {1, 0x1A}, {1, 0x46}, {0, 0x45}, {0x50000, 0x47 + d.context}};
        for (int i = 0; i < 8; ++i) {
            EXPECT_EQ(m.u64(kDb + d.at + 16 * i), expected[i][0]) << i;
            EXPECT_EQ(m.u64(kDb + d.at + 16 * i + 8), expected[i][1]) << i;
        }
    }
    // The clear is one sprite between two TEST writes: 0x30000 lets every depth pass, and 0x50000
    // puts the draw environment's test back. Its corners span the frame in 1/16 pixels: 0x9400 -
    // 0x6C00 = 0x2800, or 640, and 0x8E00 - 0x7200 = 0x1C00, or 448. Half 1 needs PRIM 0x206,
    // since bit 9 selects context 2, with TEST register 0x48.
    const uint64_t clear0[6][2] = {{0x30000, 0x47}, {6, 0}, {0, 1}, {0x72006C00, 5}, {0x8E009400, 5}, {0x50000, 0x47}};
    const uint64_t clear1[6][2] = {{0x30000, 0x48}, {0x206, 0}, {0, 1}, {0x72006C00, 5}, {0x8E009400, 5}, {0x50000, 0x48}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.u64(kDb + 0x160 + 16 * i), clear0[i][0]);
        EXPECT_EQ(m.u64(kDb + 0x168 + 16 * i), clear0[i][1]);
        EXPECT_EQ(m.u64(kDb + 0x2D0 + 16 * i), clear1[i][0]);
        EXPECT_EQ(m.u64(kDb + 0x2D8 + 16 * i), clear1[i][1]);
    }

    // Building over the earlier record shows that the old clear is zeroed, not just left out of
    // the count, which falls to 0x10 = 16 pairs.
    setDefDc(m, 0);
    EXPECT_EQ(m.u64(kDb + 0x50), 0x1000000000008010ull);
    EXPECT_EQ(m.bytes(kDb + 0x160, 96), std::vector<uint8_t>(96, 0));
    EXPECT_EQ(m.bytes(kDb + 0x2D0, 96), std::vector<uint8_t>(96, 0));
    // From 0x01FFFD00 there are 0x300 bytes left in main memory and the record takes 0x330, so
    // both the set and the swap refuse it.
    EXPECT_EQ(m.run(&sceGsSetDefDBuffDc, {0x01FFFD00u, 0, 640, 448, 2, 0x31, 1}), -1);
    EXPECT_EQ(m.run(&sceGsSwapDBuffDc, {0x01FFFD00u, 0}), -1);
}

TEST(GsDBuffDc, SwapPutsTheHalfClearsItsFrameAndReturnsTheOther) {
    Machine m;
    setDefDc(m, 1);
    EXPECT_EQ(m.run(&sceGsSwapDBuffDc, {kDb, 0}), 1);
    EXPECT_EQ(m.mem().gsRegisters.DISPFB1, 0x1518u);
    EXPECT_EQ(m.mem().gsRegisters.DISPFB2, 0x1518u);
    EXPECT_EQ(m.mem().gsRegisters.PMODE, 0x8007u);
    auto writes = m.takeAdWrites();
    ASSERT_EQ(writes.size(), 22u);
    // The order of the 22 writes is context 1 (0 to 7), context 2 (8 to 15), then the clear (16 to
    // 21), so index 17 is the clear's PRIM and 18 its colour.
    EXPECT_EQ(writes[0], (std::pair<uint8_t, uint64_t>{0x4C, 0xA0000}));
    EXPECT_EQ(writes[8], (std::pair<uint8_t, uint64_t>{0x4D, 0xA0000}));
    EXPECT_EQ(writes[17], (std::pair<uint8_t, uint64_t>{0x00, 6}));
    EXPECT_EQ(writes[18], (std::pair<uint8_t, uint64_t>{0x01, 0}));
    EXPECT_EQ(m.backend->clears, (std::vector<std::string>{"clear fbp=0 colour=0 after 0 draws"}));

    // The low bit of the argument picks the half: 3 puts half 1 and returns 0, the half to use
    // next.
    EXPECT_EQ(m.run(&sceGsSwapDBuffDc, {kDb, 3}), 0);
    EXPECT_EQ(m.mem().gsRegisters.DISPFB1, 0x1400u);
    writes = m.takeAdWrites();
    ASSERT_EQ(writes.size(), 22u);
    EXPECT_EQ(writes[16], (std::pair<uint8_t, uint64_t>{0x48, 0x30000}));
    EXPECT_EQ(writes[17], (std::pair<uint8_t, uint64_t>{0x00, 0x206}));
    ASSERT_EQ(m.backend->clears.size(), 2u);
    // The draw count includes clears: the one draw before this clear is the sprite of the first
    // clear.
    EXPECT_EQ(m.backend->clears[1], "clear fbp=280 colour=0 after 1 draws");

    // Without the clear the swap sends the two draw environments only.
    setDefDc(m, 0);
    EXPECT_EQ(m.run(&sceGsSwapDBuffDc, {kDb, 0}), 1);
    EXPECT_EQ(m.takeAdWrites().size(), 16u);
    EXPECT_EQ(m.backend->clears.size(), 2u);
    // A null runtime gives -1 instead of a swap.
    EXPECT_EQ(call(&sceGsSwapDBuffDc, m.rdram(), nullptr, {kDb, 0}), -1);
}

// The registers carry 2 and 0x31 for depth, but the two stack words are zero and the record
// follows them: depth writes are masked (bit 32 of ZBUF) and TEST is 0x30000.
TEST(GsDBuff, SingleContextRecordTakesDepthFromTheStackOnly) {
    Machine m;
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 16, 0);
    stubs_test::putWord(m.rdram(), stubs_test::kStackTop + 20, 0);
    EXPECT_EQ(m.run(&sceGsSetDefDBuff, {kDb, 0, 640, 448, 2, 0x31}), 0);
    // 0x0E is 14 pairs, 8 of draw environment and 6 of clear. The second draw half therefore
    // starts at 0x60 + 14 * 16 + 16 = 0x150, after its own tag.
    EXPECT_EQ(m.u64(kDb + 0x50), 0x100000000000800Eull);
    EXPECT_EQ(m.u64(kDb + 0x58), 0x0E0E0E0E0E0E0E0Eull);
    EXPECT_EQ(m.u64(kDb + 0x60 + 16), 0x100000118ull) << "ZMSK set";
    EXPECT_EQ(m.u64(kDb + 0x60 + 7 * 16), 0x30000u);
    EXPECT_EQ(m.u64(kDb + 0x150), 0xA0000u);
    EXPECT_EQ(m.run(&sceGsSwapDBuff, {kDb, 3}), 0);
    const auto writes = m.takeAdWrites();
    ASSERT_EQ(writes.size(), 8u);
    EXPECT_EQ(writes[0], (std::pair<uint8_t, uint64_t>{0x4C, 0xA0000}));
    EXPECT_TRUE(m.backend->clears.empty());
}

TEST(GsSyncPath, IdlePathsReadZero) {
    Machine m;
    // Capturing stderr lets the test check that an idle path leaves no syncpath message as well as
    // returning zero.
    testing::internal::CaptureStderr();
    EXPECT_EQ(m.run(&sceGsSyncPath, {1}), 0);
    EXPECT_EQ(m.run(&sceGsSyncPath, {0}), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr().find("[gs:syncpath]"), std::string::npos);
    EXPECT_EQ(m.run(&Ps2SwapDBuff, {}), 0);
}

// ---- Swaps with the VU1 thread --------------------------------------------------------------------

std::string swapFrames() {
    Machine m;
    setDefDc(m, 1);
    std::ostringstream out;
    for (uint32_t frame = 0; frame < 4; ++frame) {
        m.run(&sceGsSwapDBuffDc, {kDb, frame & 1});
        // Two sprites drawn into the half just put, queued behind it.
        for (int k = 0; k < 2; ++k) {
            // Both sprites use context 1, as PRIM is plain 6. The first corner moves by 16, one
            // pixel, for each k.
            const GsRegPair sprite[3] = {{6, 0x00}, {0x72006C00 + 16u * k, 0x05}, {0x74006E00, 0x05}};
            applyGsRegPairs(m.rt(), sprite, 3);
        }
    }
    // With the VU1 thread on, drawing may still be queued here. The wait must come before the
    // backend's lists are read.
    m.mem().mtvuWait();
    // Everything goes on one line because the parent reads the file with a single getline.
    for (const std::string& c : m.backend->clears) out << c << ";";
    for (const GSPrimitiveBatch& b : m.backend->batches) out << " draw ctx=" << int{b.state.prim.CTXT} << " fbp=" << b.state.ctx.frame.FBP;
    return out.str();
}

TEST(GsDBuffMtvuChild, Frames) {
    const char* path = std::getenv("KIVO_SDK_GS_OUT");
    if (path == nullptr) GTEST_SKIP() << "run by GsDBuffDc.SwapsGiveTheSameFramesWithAndWithoutTheVu1Thread";
    std::ofstream(path) << swapFrames();
}

TEST(GsDBuffDc, SwapsGiveTheSameFramesWithAndWithoutTheVu1Thread) {
    std::string results[2];
    for (int mtvu = 0; mtvu < 2; ++mtvu) {
        const std::string path = ::testing::TempDir() + "/sdk_gs_swap_" + std::to_string(mtvu) + ".txt";
        const child_process::Result r = child_process::runThisTestBinary(
            "GsDBuffMtvuChild.Frames", {"KIVO_MTVU=" + std::to_string(mtvu), "KIVO_SDK_GS_OUT=" + path});
        // On failure the tail of the child's output, at most 3000 characters, is shown.
        ASSERT_EQ(r.exitCode, 0) << r.output.substr(r.output.size() > 3000 ? r.output.size() - 3000 : 0);
        std::ifstream in(path);
        std::getline(in, results[mtvu]);
    }
    // This check keeps two equally empty results from passing the comparison below. The second
    // clear comes after 3 draws: the first clear and the two sprites of frame 0.
    EXPECT_NE(results[0].find("clear fbp=0 colour=0 after 0 draws;clear fbp=280 colour=0 after 3 draws;"),
              std::string::npos)
        << results[0];
    EXPECT_EQ(results[1], results[0]);
}

// ---- Vsync ------------------------------------------------------------------------------------

constexpr uint32_t kMain = 0x00122000u, kMainLoop = 0x00122010u, kAfterSync = 0x00122018u;
constexpr uint32_t kSyncV = 0x00123000u, kCallbackSet = 0x00123010u, kCallback = 0x00124000u;
constexpr uint32_t kCounter = 0x00090000u;

// The result lives in a global because the guest functions have a fixed signature and vsyncMain
// returns to the scheduler while it waits, so its locals would be lost. The start value of
// previous differs from the 0 the test expects, which shows that the call was reached.
struct VsyncRun {
    std::vector<uint64_t> ticks;
    uint32_t previous = 0xFFFFFFFFu;
};
VsyncRun g_vsync;

void vsyncCallback(uint8_t* rdram, R5900Context* ctx, PS2Runtime*) {
    stubs_test::putWord(rdram, kCounter, stubs_test::word(rdram, kCounter) + 1);
    guest_kit::jrRa(ctx);
}

// A guest thread written as a resumable function. When a call suspends, jal returns false and the
// function must return at once. It is entered again from the top, and resumePoint gives 1 for
// kAfterSync, which jumps past the set-up so the callback is not registered twice.
void vsyncMain(uint8_t* rdram, R5900Context* ctx, PS2Runtime* rt) {
    switch (guest_kit::resumePoint(ctx, {kAfterSync})) {
        case 1: goto after;
        default: break;
    }
    guest_kit::setGpr32(ctx, guest_kit::a0, kCallback);
    if (!guest_kit::jal(rdram, ctx, rt, kMain, kCallbackSet, &sceGsSyncVCallback)) return;
    g_vsync.previous = ctx->gpr[2].u32[0];
loop:
    g_vsync.ticks.push_back(rt->eeScheduler()->currentVSyncTick());
    // The call sits at kMainLoop, so its return address is kMainLoop + 8 = kAfterSync, the resume
    // point tested at the top.
    if (!guest_kit::jal(rdram, ctx, rt, kMainLoop, kSyncV, &sceGsSyncV)) return;
after:
    // The loop records a tick before each of four waits and one more follows the last, giving five
    // ticks and four vsyncs.
    if (g_vsync.ticks.size() < 4) goto loop;
    g_vsync.ticks.push_back(rt->eeScheduler()->currentVSyncTick());
    guest_kit::setGpr32(ctx, guest_kit::a0, 0);
    sceGsSyncVCallback(rdram, ctx, rt);
    rt->eeScheduler()->requestStop();
    guest_kit::jrRa(ctx);
}

TEST(GsSyncV, EachWaitEndsAtTheNextVsyncAndTheCallbackRunsAtEach) {
    Machine m;
    g_vsync = {};
    guest_kit::FunctionTable table;
    // The main function is registered at its resume address too, otherwise the scheduler could not
    // enter it again after the wait.
    table.add(&vsyncMain, {kMain, kAfterSync});
    table.add(&sceGsSyncV, {kSyncV});
    table.add(&sceGsSyncVCallback, {kCallbackSet});
    table.add(&vsyncCallback, {kCallback});
    m.machine.reset(kMain);
    m.machine.run();
    EXPECT_EQ(g_vsync.previous, 0u);
    ASSERT_EQ(g_vsync.ticks.size(), 5u);
    for (std::size_t i = 1; i < g_vsync.ticks.size(); ++i) EXPECT_EQ(g_vsync.ticks[i], g_vsync.ticks[i - 1] + 1) << i;
    EXPECT_EQ(stubs_test::word(m.rdram(), kCounter), 4u);
}

}  // namespace
