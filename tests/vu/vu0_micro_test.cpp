// VU0 micro mode through VIF0 and the runtime: a dot product left in VU0 data memory on every core,
// the 4 KiB wrap of the micro memory, the out-of-range start and the check mode's counts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/vu_encoder.h"

using namespace vu_encode;

namespace {

// vf3.x = vf1 . vf2 (xyz), stored to data quadword 2.
Program dotProgram() {
    Program p;
    p.pair(NOP(), LQ(XYZW, 1, 0, 0)).pair(NOP(), LQ(XYZW, 2, 0, 1));
    p.pair(MUL(XYZ, 3, 1, 2), NOPL());
    p.pair(ADDbc(1, X, 3, 3, 3), NOPL()).pair(ADDbc(2, X, 3, 3, 3), NOPL());
    p.pair(NOP() | kE, SQ(X, 3, 0, 2)).pair(NOP(), NOPL());
    return p;
}

uint32_t vifCode(uint32_t cmd, uint32_t num, uint32_t imm) { return (cmd << 24) | (num << 16) | imm; }

float dotResult(const PS2Memory& mem) {
    float v;
    std::memcpy(&v, mem.vu0Data + 32, 4);
    return v;
}

void putOperands(PS2Memory& mem) {
    const float operands[8] = {1, 2, 3, 0, 4, 5, 6, 0};
    std::memcpy(mem.vu0Data, operands, sizeof(operands));
    std::memset(mem.vu0Data + 32, 0, 16);
}

}  // namespace

TEST(Vu0MicroChild, Run) {
    if (!std::getenv("KIVO_VU_TEST_CHILD")) GTEST_SKIP() << "runs as a child of the Vu0Micro tests";
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    PS2Memory& mem = runtime.memory();
    R5900Context& ctx = runtime.mainContext();
    const Program program = dotProgram();

    // Started by VIF0: MPG at 0x40, MSCAL 0x40.
    std::vector<uint32_t> stream{vifCode(0x00, 0, 0), vifCode(0x4A, program.bytes() / 8, 0x40 / 8)};
    stream.insert(stream.end(), program.words.begin(), program.words.end());
    stream.push_back(vifCode(0x14, 0, 0x40 / 8));
    putOperands(mem);
    mem.processVIF0Data(reinterpret_cast<const uint8_t*>(stream.data()), static_cast<uint32_t>(stream.size() * 4));
    std::printf("vif0 dot=%g\n", static_cast<double>(dotResult(mem)));
    if (std::getenv("VU_TEST_CONTINUE")) {
        const uint32_t mscnt[2] = {vifCode(0x00, 0, 0), vifCode(0x17, 0, 0)};
        mem.processVIF0Data(reinterpret_cast<const uint8_t*>(mscnt), sizeof(mscnt));
    }

    // The same program from 0xFF8: its second pair is at 0, as VU0 wraps.
    std::memset(mem.vu0Code, 0, PS2Memory::kVu0MemorySize);
    std::memcpy(mem.vu0Code + 0xFF8, program.words.data(), 8);
    std::memcpy(mem.vu0Code, program.words.data() + 2, program.bytes() - 8);
    putOperands(mem);
    runtime.executeVU0Microprogram(nullptr, &ctx, 0xFF8);
    std::printf("wrap dot=%g pc=0x%x\n", static_cast<double>(dotResult(mem)), ctx.vuPc);

    // One past the end runs nothing and leaves the reset-like registers.
    ctx.q = 5.0f;
    ctx.vuStatus = 0x41;
    ctx.vpuStat = 0x1;
    putOperands(mem);
    runtime.executeVU0Microprogram(nullptr, &ctx, 0x1000);
    std::printf("past end dot=%g q=%g status=%x vpu=%x r=%g\n", static_cast<double>(dotResult(mem)),
                static_cast<double>(ctx.q), ctx.vuStatus, ctx.vpuStat, static_cast<double>(ctx.r[3]));

    const int extra = std::atoi(std::getenv("VU_TEST_RUNS") ? std::getenv("VU_TEST_RUNS") : "0");
    for (int k = 0; k < extra; ++k) runtime.executeVU0Microprogram(nullptr, &ctx, 0xFF8);
}

TEST(Vu0Micro, EveryCoreLeavesTheDotProductAndWraps) {
    for (const char* core : {"", "accurate", "check", "lean"}) {
        const child_process::Result r = child_process::runThisTestBinary(
            "Vu0MicroChild.Run", {"KIVO_VU_TEST_CHILD=1", std::string("KIVO_VU0_CORE=") + core});
        EXPECT_EQ(r.exitCode, 0) << core << "\n" << r.output;
        EXPECT_NE(r.output.find("vif0 dot=32\n"), std::string::npos) << core << "\n" << r.output;
        EXPECT_NE(r.output.find("wrap dot=32 pc=0x"), std::string::npos) << core << "\n" << r.output;
        EXPECT_NE(r.output.find("past end dot=0 q=1 status=0 vpu=0 r=1\n"), std::string::npos) << core << "\n"
                                                                                                 << r.output;
        EXPECT_EQ(r.output.find("[vu0:check] mismatch"), std::string::npos) << core << "\n" << r.output;
    }
}

TEST(Vu0Micro, CheckModeCountsItsCalls) {
    const child_process::Result r = child_process::runThisTestBinary(
        "Vu0MicroChild.Run", {"KIVO_VU_TEST_CHILD=1", "KIVO_VU0_CORE=check", "VU_TEST_RUNS=19998"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    // The VIF0 start, the wrap run and 19998 more: the 20000th call reports.
    EXPECT_NE(r.output.find("[vu0:check] 20000 calls, 0 mismatches\n"), std::string::npos) << r.output;
}

TEST(Vu0Micro, ContinueUnderCheckResumesTheInterpreterUnchecked) {
    // The VIF0 start, the wrap run, the continue and the extra runs: the 20000th check call reports,
    // and the continue is not one of them.
    for (const auto& [runs, reported] : {std::pair<const char*, bool>{"19997", false}, {"19998", true}}) {
        const child_process::Result r = child_process::runThisTestBinary(
            "Vu0MicroChild.Run",
            {"KIVO_VU_TEST_CHILD=1", "KIVO_VU0_CORE=check", "VU_TEST_CONTINUE=1", std::string("VU_TEST_RUNS=") + runs});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(r.output.find("[vu0:check] 20000 calls, 0 mismatches\n") != std::string::npos, reported)
            << runs << "\n" << r.output;
    }
}
