// Lower instructions, their decode table and the pipeline timing of the lean driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <set>

#include "tests/testkit/child_process.h"
#include "tests/testkit/vu_random_program.h"
#include "tests/vu/vu_test_support.h"

using namespace vu_encode;

namespace {

// A context bound to a state and data memory, for calling handlers one at a time.
struct HandlerRig {
    // The context is bound to this object's own state and data, so a test can change them between
    // calls and the handler sees it. A copied rig would still work on the original's members.
    VU1State state{};
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    vu1jit::Context ctx{std::vector<uint8_t>{}};
    HandlerRig() { ctx.start(state, data.data(), 0x4000, nullptr, nullptr); }
    // Runs one handler with no pipeline or commit around it. Results meant for commit, such as
    // integer and vector writes or a store, are found in the returned Pair and not in the state. A
    // word without a handler fails the test and returns an empty Pair.
    vu1jit::Pair call(uint32_t word, uint32_t pc = 0) {
        vu1jit::Pair pair{};
        vu1jit::LowerFn fn = vu1jit::lowerOp(word);
        EXPECT_NE(fn, nullptr) << std::hex << word;
        if (fn) fn(ctx, pair, word, pc);
        return pair;
    }
};

}  // namespace

TEST(VuLower, ConditionalBranchSeesTheValueFromBeforeThePreviousPair) {
    for (bool spaced : {false, true}) {
        VuRig rig;
        Program p;
        p.pair(NOP(), IADDIU(1, 0, 5)).pair(NOP(), IADDIU(2, 0, 5)).pair(NOP(), NOPL());
        // Both registers hold 5 before this, so the old vi1 makes the branch equal and the new one
        // (10 against 5) does not. A NOP pair in between is enough to make the new value visible.
        p.pair(NOP(), IADD(1, 1, 2));  // vi1 = 10
        if (spaced) p.pair(NOP(), NOPL());
        // Offset 3 counts from the delay slot and skips it plus the two pairs of the fall-through
        // path, landing on the pair that sets vi4. Each path has its own E bit, so just one of vi3
        // and vi4 is set.
        p.pair(NOP(), IBEQ(2, 1, 3)).pair(NOP(), NOPL());
        p.pair(NOP() | kE, IADDIU(3, 0, 1)).pair(NOP(), NOPL());  // not taken
        p.pair(NOP() | kE, IADDIU(4, 0, 1)).pair(NOP(), NOPL());  // taken
        rig.load(p);
        ASSERT_TRUE(rig.runLean(0));
        EXPECT_EQ(rig.state.vi[4], spaced ? 0 : 1) << (spaced ? "new value compared" : "old value compared");
        EXPECT_EQ(rig.state.vi[3], spaced ? 1 : 0);
    }
}

TEST(VuLower, JalrThroughItsOwnLinkRegisterUsesTheOldValue) {
    VuRig rig;
    Program p;
    // Jump and link values count pairs. The JALR is pair 1, so the link is pair 3, after its delay
    // slot. If the link were written before the target was read, the jump would go to pair 3 and
    // set vi6 instead of vi7.
    p.pair(NOP(), IADDIU(5, 0, 4)).pair(NOP(), JALR(5, 5)).pair(NOP(), NOPL());
    p.pair(NOP() | kE, IADDIU(6, 0, 1)).pair(NOP(), NOPL());  // pair 3: skipped
    p.pair(NOP() | kE, IADDIU(7, 0, 1)).pair(NOP(), NOPL());  // pair 4: the target
    rig.load(p);
    ASSERT_TRUE(rig.runLean(0));
    EXPECT_EQ(rig.state.vi[5], 3);
    EXPECT_EQ(rig.state.vi[7], 1);
    EXPECT_EQ(rig.state.vi[6], 0);
}

TEST(VuLower, HandlerEdgeCases) {
    {
        HandlerRig h;
        h.call(B(0), 0x3FF8);
        EXPECT_EQ(h.state.branchTarget, 0u) << "0x4000 wraps to 0";
        EXPECT_EQ(h.state.branchDelay, 1u);
    }
    {
        HandlerRig h;
        h.data[0] = 0x11;
        h.state.vi[3] = 9;
        // LQD decrements before it loads, but VI0 is constant zero, so the address stays at
        // quadword 0 and does not wrap to the last one. An integer.reg of 0 means that no register
        // write is pending.
        vu1jit::Pair pair = h.call(LQD(XYZW, 1, 0));
        EXPECT_EQ(pair.integer.reg, 0) << "LQD with VI0 changes no register";
        EXPECT_EQ(pair.lower.lanes[0], 0x11u) << "and loads quadword 0";
        pair = h.call(SQD(XYZW, 1, 0));
        EXPECT_EQ(pair.store.address, 0u);
        EXPECT_EQ(pair.integer.reg, 0);
    }
    {
        HandlerRig h;
        h.state.vi[2] = 1023;
        // 1023 + 1 = 1024 quadwords is exactly the 0x4000 bytes of data memory; the store address
        // is kept in bytes, after the wrap.
        EXPECT_EQ(h.call(SQ(XYZW, 1, 2, 1)).store.address, 0u) << "quadword 1024 wraps to byte 0";
        h.state.vi[4] = 7;
        const vu1jit::Pair pair = h.call(LQI(XYZW, 0, 4));
        EXPECT_EQ(pair.integer.reg, 4) << "LQI with ft = 0 still increments";
        EXPECT_EQ(pair.integer.value, 8u);
    }
    {
        HandlerRig h;
        h.state.mac = 0x8000;
        // This and the IADD below both give the 16-bit value 0x8000 and differ just in the upper
        // half of the 32-bit result, so the comparison must use the full width.
        EXPECT_EQ(h.call(FMOR(1, 0)).integer.value, 0x00008000u) << "flag reads are zero-extended";
        h.state.vi[2] = 0x7FFF;
        h.state.vi[3] = 1;
        EXPECT_EQ(h.call(IADD(1, 2, 3)).integer.value, 0xFFFF8000u) << "arithmetic is sign-extended";
    }
    {
        // RNEXT shifts the 23-bit mantissa left and feeds bit 4 XOR bit 22 into bit 0, so 0x10
        // becomes 0x20 + 1 = 0x21. A zero mantissa never leaves zero, and the exponent bits stay
        // at 0x3F800000.
        const uint32_t cases[][2] = {{0x3F800000u, 0x3F800000u}, {0x3F800010u, 0x3F800021u}, {0x3F800001u, 0x3F800002u}};
        for (const auto& c : cases) {
            HandlerRig h;
            h.state.r = c[0];
            const vu1jit::Pair pair = h.call(RNEXT(XYZW, 1));
            EXPECT_EQ(h.state.r, c[1]);
            EXPECT_EQ(pair.lower.lanes[3], c[1]);
        }
    }
    {
        HandlerRig h;
        h.state.vi[1] = 0;
        // No cycle passes between the calls, so nothing retires and the queue fills to its eight
        // entries. The last pass targets vi1 again: a repeated register takes an entry of its own.
        for (int k = 0; k < 8; ++k) h.call(ILW(X, static_cast<uint32_t>(1 + k % 7), 0, k));
        EXPECT_EQ(h.ctx.error, 0);
        EXPECT_EQ(h.ctx.viLoadCount, 8u);
        h.call(ILW(X, 2, 0, 0));
        EXPECT_EQ(h.ctx.error, 1) << "the ninth queued load aborts";
    }
    {
        HandlerRig h;
        vu1jit::Pair pair{};
        h.state.vf[1].u32[3] = bits(1.0f);
        h.state.vf[2].u32[0] = bits(5.0f);
        ASSERT_TRUE(vu1jit::execUpper(h.ctx, pair, CLIP(2, 1)));
        // The CLIP before it judges x = 5.0 against w = 1.0 and finds it outside. FCSET must
        // replace all 24 bits, not merge with that result, in the flag slot and in the shadow
        // alike.
        h.call(FCSET(0x123456));
        EXPECT_EQ(h.ctx.flagSlots[0].clip, 0x123456u);
        EXPECT_EQ(h.ctx.clipShadow, 0x123456u);
    }
}

TEST(VuLower, FlagsBecomeVisibleFourCyclesLater) {
    VuRig rig;
    rig.state.vf[1].f32[0] = -1.0f;
    rig.state.vi[2] = -1;
    Program p;
    // No pair depends on an earlier one, so none stalls and the pair number equals the cycle; the
    // two FMANDs below rely on that. With vi2 = -1 as the mask they return the whole MAC.
    p.pair(ADD(X, 3, 1, 1), NOPL()).pair(NOP(), NOPL()).pair(NOP(), NOPL());
    p.pair(NOP(), FMAND(4, 2));  // cycle 3: still the old MAC
    p.pair(NOP(), FMAND(5, 2));  // cycle 4: the ADD's S flag for x
    p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    rig.load(p);
    ASSERT_TRUE(rig.runLean(0));
    EXPECT_EQ(rig.state.vi[4], 0);
    EXPECT_EQ(rig.state.vi[5], 0x80);
}

TEST(VuLower, FssetBesideAnFmacKeepsTheMacAndSetsTheStickyBits) {
    VuRig rig;
    rig.state.vf[1].f32[0] = -1.0f;
    rig.state.status = 0x002;
    Program p;
    // The ADD gives -1 + 0 = -1, so the MAC gets the sign bit of x, 0x80. FSSET writes just the
    // sticky upper six status bits: 0xFC0 joined with the old 0x002 is 0xFC2.
    p.pair(ADD(X, 3, 1, 0), FSSET(0xFC0)).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    rig.load(p);
    ASSERT_TRUE(rig.runLean(0));
    EXPECT_EQ(rig.state.mac, 0x80u);
    EXPECT_EQ(rig.state.status, 0xFC2u) << "current bits keep their old values";
}

TEST(VuLower, PKeepsItsValueUntilIssuePlusLatency) {
    VuRig rig;
    rig.state.vf[1].f32[0] = 0.5f;
    rig.state.p = 7.0f;
    Program p;
    p.pair(NOP(), ESIN(1, 0));
    // One MFP per cycle from 1 to 28 keeps the pair number equal to the cycle. Only the one at
    // cycle 28 writes vf2, so the check sees the last read before the result arrives at 0 + 29.
    for (int k = 1; k < 29; ++k) p.pair(NOP(), MFP(X, static_cast<uint32_t>(k == 28 ? 2 : 3)));
    p.pair(NOP(), MFP(X, 4));  // cycle 29: the new value
    p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    rig.load(p);
    ASSERT_TRUE(rig.runLean(0));
    EXPECT_EQ(rig.state.vf[2].f32[0], 7.0f) << "cycle 28 still reads the old P";
    // The reference is computed here on the host and compared bit for bit, so it is taken with the
    // rounding scope active.
    vu1jit::RoundingScope rounding;
    EXPECT_EQ(bits(rig.state.vf[4].f32[0]), bits(vu1jit::efuEsin(0.5f)));
}

// Every opcode, funct and special code: the defined ones have a handler, the others none, and the
// interpreter's decoder calls exactly those reserved.
TEST(VuLower, DecodeTableCoversEveryCode) {
    const std::set<uint32_t> opcodes = {0x00, 0x01, 0x04, 0x05, 0x08, 0x09, 0x10, 0x11, 0x12, 0x13, 0x14,
                                        0x15, 0x16, 0x17, 0x18, 0x1A, 0x1B, 0x1C, 0x20, 0x21, 0x24, 0x25,
                                        0x28, 0x29, 0x2C, 0x2D, 0x2E, 0x2F};
    const std::set<uint32_t> functs = {0x30, 0x31, 0x32, 0x34, 0x35};
    const std::set<uint32_t> specials = {0x30, 0x31, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D,
                                         0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x64, 0x68, 0x69, 0x6C, 0x70, 0x71,
                                         0x72, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D};
    // Defined for VU1 but reserved on VU0. Each code is listed in specials too, so the VU0 check
    // subtracts this set from it.
    const std::set<uint32_t> vu1Only = {0x64, 0x6C, 0x70, 0x71, 0x72, 0x73, 0x74, 0x75, 0x76,
                                        0x77, 0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D};
    VU1Interpreter vu1(VU1Interpreter::Unit::VU1), vu0(VU1Interpreter::Unit::VU0);
    // Holds one word against three lookups: the lean driver's handler table and the interpreter's
    // decoder for each unit. A new instruction has to be added to all of them and to the sets
    // above.
    auto check = [&](uint32_t word, bool defined, bool onVu0) {
        EXPECT_EQ(vu1jit::lowerOp(word) != nullptr, defined) << std::hex << word;
        EXPECT_EQ(vu1.decodeLowerUsage(word).reserved == 0, defined) << std::hex << word;
        EXPECT_EQ(vu0.decodeLowerUsage(word).reserved == 0, onVu0) << std::hex << word;
        if (!defined) {
            // An undefined word may report no registers or units. The branch bit is exempt because
            // it follows from the opcode range alone: 0x22 is undefined and still has it.
            EXPECT_EQ(vu1jit::lowerInfo(word) & ~vu1jit::kInfoBranch, 0u) << std::hex << word;
        }
    };
    for (uint32_t opcode = 0; opcode < 0x40; ++opcode) {
        // The filler keeps opcode 0 from forming the all-zero word, which is a NOP of its own.
        const uint32_t word = (opcode << 25) | 0x12345u;
        const bool defined = opcodes.count(opcode) != 0;
        check(word, defined, defined);
        EXPECT_EQ(vu1jit::lowerInfo(word) & vu1jit::kInfoBranch, opcode >= 0x20 && opcode <= 0x2F ? 1u : 0u);
    }
    for (uint32_t funct = 0; funct < 0x3C; ++funct) {
        // Stops at 0x3C because functs 0x3C to 0x3F select the special codes, covered by the next
        // loop.
        const bool defined = functs.count(funct) != 0;
        check(0x80000000u | (3u << 11) | funct, defined, defined);
    }
    for (uint32_t code = 0; code < 0x80; ++code) {
        // A special code is split over two fields: its upper five bits go to bits 6 to 10 and its
        // lower two to bits 0 and 1. Code 0x31 becomes 0x300 + 0x3C + 1 = 0x33D.
        const uint32_t word = 0x80000000u | (1u << 16) | (2u << 11) | ((code >> 2) << 6) | 0x3Cu | (code & 3u);
        const bool defined = specials.count(code) != 0;
        check(word, defined, defined && !vu1Only.count(code));
    }
    EXPECT_EQ(vu1jit::lowerOp(0x82000000u), nullptr);
    EXPECT_EQ(vu1jit::lowerOp(0), vu1jit::loNop);
    EXPECT_EQ(vu1jit::lowerOp(0x8000033Cu), vu1jit::loNop);
    EXPECT_EQ(vu1jit::lowerInfo(0x8000033Cu), 0u);

    // Upper: funct 0x30..0x3B, special 0x2B and 0x31.. are undefined on every path.
    for (uint32_t funct = 0; funct < 0x3C; ++funct) {
        VU1State state{};
        vu1jit::Context ctx(std::vector<uint8_t>{});
        ctx.state = &state;
        vu1jit::Pair pair{};
        const bool defined = funct < 0x30;
        EXPECT_EQ(vu1jit::execUpper(ctx, pair, funct), defined) << funct;
        EXPECT_EQ(vu1.decodeUpperUsage(funct).reserved == 0, defined) << funct;
    }
    for (uint32_t code = 0; code < 0x80; ++code) {
        VU1State state{};
        vu1jit::Context ctx(std::vector<uint8_t>{});
        ctx.state = &state;
        vu1jit::Pair pair{};
        const uint32_t word = ((code >> 2) << 6) | 0x3Cu | (code & 3u);
        const bool defined = code != 0x2B && code <= 0x30;
        EXPECT_EQ(vu1jit::execUpper(ctx, pair, word), defined) << code;
        EXPECT_EQ(vu1.decodeUpperUsage(word).reserved == 0, defined) << code;
    }
}

TEST(VuLower, LowerInfoFields) {
    using vu1jit::lowerInfo;
    // The mask from bit 32 has one bit per integer register read: vi2 and vi3 give 0b1100. The 1
    // at bit 8 is no register number, as it is the same below for SQI, which updates vi4, and for
    // MTIR into vi3.
    EXPECT_EQ(lowerInfo(IADD(1, 2, 3)), (1ull << 8) | ((0b1100ull) << 32));
    EXPECT_EQ(lowerInfo(DIV(1, 0, 2, 0)), 1ull << 16);
    EXPECT_EQ(lowerInfo(WAITP()), 1ull << 24);
    EXPECT_EQ(lowerInfo(IBEQ(0, 5, 1)), 1ull | (0b100000ull << 32)) << "vi0 is never in the read mask";
    EXPECT_EQ(lowerInfo(SQI(XYZW, 1, 4)), (1ull << 8) | (0b10000ull << 32));
    EXPECT_EQ(lowerInfo(MTIR(3, 1, 0)), 1ull << 8);
}

TEST(VuLower, StallRecords) {
    // vf2 is read whole and again for its broadcast x. Both reads fold into one record, which
    // leaves the second slot at 0, meaning unused.
    const vu1jit::VfStallInfo add = vu1jit::vfStallInfoFor(ADDbc(0, XYZW, 1, 2, 2), NOPL());
    EXPECT_EQ(add.readRegs[0], 2);
    EXPECT_EQ(add.readLanes[0], 0xF);
    EXPECT_EQ(add.readRegs[1], 0);
    EXPECT_EQ(add.upperWriteReg, 1);
    EXPECT_EQ(add.upperLatency, 4);
    // With an empty destination mask the first operand reads no lane, so just the broadcast w of
    // vf2 remains. The result goes to the accumulator, hence no VF write register.
    const vu1jit::VfStallInfo mula = vu1jit::vfStallInfoFor(MULAbc(3, 0, 1, 2), NOPL());
    EXPECT_EQ(mula.readRegs[0], 2);
    EXPECT_EQ(mula.readLanes[0], W);
    EXPECT_EQ(mula.upperWriteReg, 0);
    const vu1jit::VfStallInfo immediate = vu1jit::vfStallInfoFor(ADD(XYZW, 1, 2, 3) | kI, MOVE(XYZW, 4, 5));
    EXPECT_EQ(immediate.lowerWriteReg, 0) << "with the I bit the lower word is data";
    EXPECT_EQ(immediate.readRegs[2], 0);
    EXPECT_EQ(vu1jit::vfStallInfoFor(NOP(), LQ(XYZW, 0, 1, 0)).lowerWriteReg, 0) << "LQ into vf0 writes nothing";
    // The cache answers for the words given, also when the same pc holds another pair.
    EXPECT_EQ(vu1jit::vfStallInfo(0x80, NOP(), MOVE(XYZW, 4, 5))->lowerWriteReg, 4);
    EXPECT_EQ(vu1jit::vfStallInfo(0x80, NOP(), MOVE(XYZW, 6, 5))->lowerWriteReg, 6);
}

// A chunk that advanced the counter in one step retires what came due, the newest write of a VI wins.
TEST(VuLower, SyncPipelinesRetiresDueResults) {
    HandlerRig h;
    h.state.vf[1].f32[0] = 8.0f;
    h.state.vf[2].f32[0] = 2.0f;
    h.data[0] = 0x34;
    h.call(DIV(1, 0, 2, 0));            // Q ready at cycle 7
    h.call(ILW(X, 3, 0, 0));            // vi3 ready at cycle 1
    h.call(ILW(X, 4, 0, 0));
    // Giving vi4 a higher sequence number than the queued load recorded marks the load as
    // overtaken; when it falls due it must be dropped, not written over the 9.
    h.ctx.viLastWrite[4] = ++h.ctx.viWriteSeq;  // a newer write of vi4 made the load stale
    h.state.vi[4] = 9;
    h.ctx.cycle = 6;
    vu1jit::syncPipelines(h.ctx, 0, 6);
    EXPECT_EQ(h.state.vi[3], 0x34);
    EXPECT_EQ(h.state.vi[4], 9);
    EXPECT_NE(h.state.q, 4.0f) << "Q is not due before cycle 7";
    h.ctx.cycle = 7;
    // The second step starts where the first ended, so no due cycle is skipped, and a result due
    // exactly at the end of the range counts. The overtaken load must be gone from the queue as
    // well.
    vu1jit::syncPipelines(h.ctx, 6, 7);
    EXPECT_EQ(h.state.q, 4.0f);
    EXPECT_EQ(h.ctx.viLoadCount, 0u);
}

TEST(VuLowerChild, DependentAdd) {
    if (!std::getenv("KIVO_VU_STALL_CHILD")) GTEST_SKIP() << "runs as a child of VuLower.StallSwitch";
    VuRig rig;
    rig.state.vf[2].f32[0] = 1.0f;
    Program p;
    p.pair(ADD(X, 1, 2, 2), NOPL()).pair(ADD(X, 3, 1, 1), NOPL()).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    rig.load(p);
    ASSERT_TRUE(rig.runLean(0));
    // The parent test searches for this exact text, so the format has to match the strings in
    // StallSwitch.
    std::printf("cycles=%llu vf3=%g\n", static_cast<unsigned long long>(rig.state.cycle), rig.state.vf[3].f32[0]);
}

// KIVO_VU1_STALLS=0: the dependent pair issues at once (and, the register file being written at
// commit, reads the new value); by default it waits three cycles.
TEST(VuLower, StallSwitch) {
    // Each setting gets a process of its own, with the environment in place before it starts. 8
    // against 5 cycles is the three-cycle stall; vf3 is 2 + 2 = 4 either way.
    const child_process::Result on = child_process::runThisTestBinary("VuLowerChild.*", {"KIVO_VU_STALL_CHILD=1"});
    const child_process::Result off =
        child_process::runThisTestBinary("VuLowerChild.*", {"KIVO_VU_STALL_CHILD=1", "KIVO_VU1_STALLS=0"});
    EXPECT_NE(on.output.find("cycles=8 vf3=4"), std::string::npos) << on.output;
    EXPECT_NE(off.output.find("cycles=5 vf3=4"), std::string::npos) << off.output;
}

// The translator's constant stall rules and the interpreter's decoder are written apart; they agree
// for every upper funct and special code and every lower code, with random fields.
TEST(VuLower, ConstantStallRulesAgreeWithTheDecoder) {
    std::mt19937 random(3);
    std::vector<uint32_t> words;
    for (uint32_t code = 0; code < 0x40 + 0x80; ++code) {
        for (int k = 0; k < 40; ++k) {
            const uint32_t fields = static_cast<uint32_t>(random()) & 0x01FFFFC0u;
            const uint32_t upper = code < 0x40 ? (fields | code)
                                               : ((fields & ~0x7C0u) | (((code - 0x40) >> 2) << 6) | 0x3Cu | (code & 3u));
            uint32_t lower;
            // Takes turns between opcodes below 0x40, special codes, and any funct under opcode
            // 0x40, so every upper code meets all three kinds of lower word.
            switch (k % 3) {
                case 0: lower = (static_cast<uint32_t>(random()) & 0x7F000000u) | (random() & 0x01FFFFFFu); break;
                case 1: lower = 0x80000000u | (random() & 0x01FFFFC0u) | 0x3Cu | (random() & 3u) | ((random() & 0x1Fu) << 6); break;
                default: lower = 0x80000000u | (random() & 0x01FFFFFFu); break;
            }
            words.push_back(lower);
            words.push_back(upper | ((k % 7 == 0) ? kI : 0));
        }
    }
    EXPECT_TRUE(vu1jit::checkStallInfo(words.data(), static_cast<uint32_t>(words.size() / 2), 0));
    const vu_encode::Program program = randomProgram(77, 300);
    EXPECT_TRUE(vu1jit::checkStallInfo(program.words.data(), static_cast<uint32_t>(program.words.size() / 2), 0));
    EXPECT_TRUE(vu1jit::checkStallInfo(nullptr, 0, 0));
    // Dividing vf3.x by vf3.y reads one register twice, so the lanes join: x (8) with y (4) is
    // 0xC.
    EXPECT_EQ(vu1jit::stallc::lower(DIV(3, 0, 3, 1)), 3ull | (0xCull << 16) | (1ull << 32)) << "one merged read";
    // Write side of the record: register 5 from bit 40, all four lanes from bit 48 and the latency
    // of 4 from bit 56.
    EXPECT_EQ(vu1jit::stallc::lower(LQ(XYZW, 5, 1, 0)), (5ull << 40) | (0xFull << 48) | (4ull << 56));
}
