// The interpreter's own cases, the ones a MIPS32 reference cannot judge: division by zero and
// 0x80000000 / -1, traps and exceptions, the load delay slot, branches in delay slots, RFE.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "iop/iop_cpu.h"
#include "iop/iop_memory.h"
#include "iop_test_support.h"

namespace {

using kivo::iop::IopCpuState;
using kivo::iop::detail::IopCpuCore;
using kivo::iop::detail::IopMemory;

constexpr uint32_t R(uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa = 0) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
}
constexpr uint32_t I(uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
}
constexpr uint32_t kNop = 0;
constexpr uint32_t kBase = 0x1000u;

struct Cpu {
    IopMemory memory;
    IopCpuCore core{memory};
    IopCpuState state;

    void load(const std::vector<uint32_t>& words) {
        for (size_t i = 0; i < words.size(); ++i) memory.write32(kBase + 4 * static_cast<uint32_t>(i), words[i]);
        state.pc = kBase;
    }
    void steps(int n) {
        for (int i = 0; i < n; ++i) core.executeInstruction(state);
    }
    uint32_t cause() const { return (state.cop0[13] >> 2) & 31; }
};

struct DivCase {
    const char* name;
    uint32_t funct;
    uint32_t rs;
    uint32_t rt;
    uint32_t lo;
    uint32_t hi;
};

TEST(IopCpuCases, DivisionEdgesFollowTheR3000A) {
    const DivCase cases[] = {
        {"div -5 / 0", 26, static_cast<uint32_t>(-5), 0, 1, static_cast<uint32_t>(-5)},
        {"div 5 / 0", 26, 5, 0, 0xFFFFFFFFu, 5},
        {"div 0 / 0", 26, 0, 0, 0xFFFFFFFFu, 0},
        {"divu 7 / 0", 27, 7, 0, 0xFFFFFFFFu, 7},
        {"div INT_MIN / -1", 26, 0x80000000u, 0xFFFFFFFFu, 0x80000000u, 0},
        {"div -7 / 2 truncates", 26, static_cast<uint32_t>(-7), 2, static_cast<uint32_t>(-3), static_cast<uint32_t>(-1)},
        {"divu big / 3", 27, 0xFFFFFFFFu, 3, 0x55555555u, 0},
    };
    for (const DivCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cpu run;
        run.state.gpr[8] = c.rs;
        run.state.gpr[9] = c.rt;
        run.load({R(c.funct, 8, 9, 0)});
        run.steps(1);
        EXPECT_EQ(run.state.lo, c.lo);
        EXPECT_EQ(run.state.hi, c.hi);
        EXPECT_FALSE(run.state.exceptionRaised);
    }
}

struct TrapCase {
    const char* name;
    uint32_t word;
    uint32_t code;
    bool badAddress;
};

TEST(IopCpuCases, TrapsAndFaultsEnterTheVectorWithoutWriting) {
    const TrapCase cases[] = {
        {"add overflow", R(32, 8, 9, 10), 12, false},
        {"sub overflow", R(34, 11, 9, 10), 12, false},
        {"addi overflow", I(8, 8, 10, 1), 12, false},
        {"syscall", 12, 8, false},
        {"break", 13, 9, false},
        {"cache (opcode 47)", I(47, 0, 0, 0), 10, false},
        {"cop1", 0x44000000u, 10, false},
        {"cop2 load", I(50, 0, 0, 0), 10, false},
        {"special function 1", R(1, 0, 0, 0), 10, false},
        {"regimm rt 2", I(1, 8, 2, 0), 10, false},
        {"lw misaligned", I(35, 12, 10, 2), 4, true},
        {"lh odd", I(33, 12, 10, 1), 4, true},
        {"sw misaligned", I(43, 12, 10, 1), 5, true},
        {"sh odd", I(41, 12, 10, 3), 5, true},
    };
    for (const TrapCase& c : cases) {
        SCOPED_TRACE(c.name);
        Cpu run;
        run.state.gpr[8] = 0x7FFFFFFFu;
        run.state.gpr[9] = 1;
        run.state.gpr[10] = 0xCAFEu;
        run.state.gpr[11] = 0x80000000u;
        run.state.gpr[12] = 0x2000u;
        run.state.cop0[12] = 0x5;  // interrupts on, user mode before
        run.load({c.word});
        run.steps(1);
        EXPECT_TRUE(run.state.exceptionRaised);
        EXPECT_EQ(run.cause(), c.code);
        EXPECT_EQ(run.state.gpr[10], 0xCAFEu) << "the faulting instruction wrote its destination";
        EXPECT_EQ(run.state.cop0[14], kBase);
        EXPECT_EQ(run.state.pc, 0x80000080u);
        EXPECT_EQ(run.state.cop0[12] & 0x3F, 0x14u) << "mode stack pushed";
        if (c.badAddress) {
            EXPECT_EQ(run.state.cop0[8], 0x2000u + (c.word & 0xFFFF));
        }
    }
}

TEST(IopCpuCases, AddWrapsWhereAddTraps) {
    Cpu run;
    run.state.gpr[8] = 0x7FFFFFFFu;
    run.state.gpr[9] = 1;
    run.load({R(33, 8, 9, 10)});
    run.steps(1);
    EXPECT_EQ(run.state.gpr[10], 0x80000000u);
    EXPECT_FALSE(run.state.exceptionRaised);
}

TEST(IopCpuCases, LoadDelaySlot) {
    // lw t0; addu t1, t0 (old value); addu t2, t0 (loaded value).
    Cpu run;
    run.memory.write32(0x2000, 0x11111111u);
    run.state.gpr[8] = 7;
    run.state.gpr[12] = 0x2000;
    run.load({I(35, 12, 8, 0), R(33, 8, 0, 9), R(33, 8, 0, 10)});
    run.steps(3);
    EXPECT_EQ(run.state.gpr[9], 7u);
    EXPECT_EQ(run.state.gpr[10], 0x11111111u);

    // A load into the register the next instruction writes: the instruction's value wins.
    Cpu overwrite;
    overwrite.memory.write32(0x2000, 0x22222222u);
    overwrite.state.gpr[12] = 0x2000;
    overwrite.load({I(35, 12, 8, 0), I(9, 0, 8, 5), kNop});
    overwrite.steps(3);
    EXPECT_EQ(overwrite.state.gpr[8], 5u);

    // LWL/LWR right after another load to the same register merge into the pending value.
    Cpu merge;
    for (uint32_t i = 0; i < 8; ++i) merge.memory.write8(0x2000 + i, static_cast<uint8_t>(0xA0 + i));
    merge.memory.write32(0x2010, 0x55667788u);
    merge.state.gpr[12] = 0x2000;
    merge.load({I(35, 12, 8, 0x10), I(34, 12, 8, 4), I(38, 12, 8, 1), kNop});
    merge.steps(4);
    EXPECT_EQ(merge.state.gpr[8], 0xA4A3A2A1u);
}

TEST(IopCpuCases, LoadUseRoutineSeesTheOldValueInTheSlot) {
    iop_test::Machine machine;
    machine.emulator.writeMemory(0x3000, "\x44\x33\x22\x11", 4);
    // v0 copies t0 in the load's delay slot: the old 7, not the loaded word.
    EXPECT_EQ(machine.emulator.callFunction(machine.at("load_use"), 0x3000, 0, 0, 0, 0, 1000), 7u);
}

TEST(IopCpuCases, BranchesAndDelaySlots) {
    // beq taken to A, with a taken beq to B in its delay slot: execution goes to A.
    {
        Cpu run;
        run.load({I(4, 0, 0, 3), I(4, 0, 0, 5), kNop, kNop, I(9, 0, 2, 1), kNop, kNop, I(9, 0, 2, 2)});
        run.steps(2);
        EXPECT_EQ(run.state.pc, kBase + 16);
        run.steps(1);
        EXPECT_EQ(run.state.gpr[2], 1u);
        EXPECT_FALSE(run.state.branchPending) << "the inner branch must not take effect after the slot";
    }
    // An exception in a delay slot: BD set, EPC the branch.
    {
        Cpu run;
        run.state.gpr[8] = 0x7FFFFFFFu;
        run.state.gpr[9] = 1;
        run.load({I(4, 0, 0, 4), R(32, 8, 9, 10)});
        run.steps(2);
        EXPECT_EQ(run.cause(), 12u);
        EXPECT_NE(run.state.cop0[13] & 0x80000000u, 0u);
        EXPECT_EQ(run.state.cop0[14], kBase);
    }
    // JALR with rd 0 links r31; BGEZAL links whether or not taken and reads its link register new.
    {
        Cpu run;
        run.state.gpr[8] = 0x4000;
        run.load({R(9, 8, 0, 0), kNop});
        run.steps(2);
        EXPECT_EQ(run.state.gpr[31], kBase + 8);
        EXPECT_EQ(run.state.pc, 0x4000u);
    }
    {
        Cpu run;
        run.state.gpr[31] = 0x80000000u;  // negative before the link, positive after it
        run.load({I(1, 31, 17, 3), kNop, kNop});
        run.steps(2);
        EXPECT_EQ(run.state.gpr[31], kBase + 8);
        EXPECT_EQ(run.state.pc, kBase + 16);
    }
}

TEST(IopCpuCases, ExceptionVectorAndRfe) {
    Cpu run;
    run.state.cop0[12] = (1u << 22) | 0x1;  // BEV
    run.load({12});
    run.steps(1);
    EXPECT_EQ(run.state.pc, 0xBFC00180u);
    EXPECT_EQ(run.state.cop0[12] & 0x3F, 0x4u);
    // RFE pops the stack: Status = (Status & ~0xF) | ((Status >> 2) & 0xF).
    Cpu rfe;
    rfe.state.cop0[12] = 0x3C;
    rfe.load({0x42000010u});
    rfe.steps(1);
    EXPECT_EQ(rfe.state.cop0[12], 0x3Fu);
    // MFC0 is a delayed load; MTC0 takes effect at once.
    Cpu cop;
    cop.state.cop0[14] = 0x1234;
    cop.state.gpr[9] = 0x99;
    cop.load({0x40087000u, R(33, 8, 0, 10), R(33, 8, 0, 11), 0x40896000u});
    cop.steps(4);
    EXPECT_EQ(cop.state.gpr[10], 0u);
    EXPECT_EQ(cop.state.gpr[11], 0x1234u);
    EXPECT_EQ(cop.state.cop0[12], 0x99u);
}

}  // namespace
