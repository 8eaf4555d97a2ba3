// The cycle-level interpreter's timing, stops and XGKICK, and the lean driver's XGKICK transfer.
#include <gtest/gtest.h>

#include "runtime/ps2_memory.h"
#include "tests/vu/vu_test_support.h"
#include "vu/vu_globals.h"

using namespace vu_encode;

namespace {

// Packs the low half of a GIF tag: NLOOP from bit 0, EOP in bit 15, FLG from bit 58, NREG from bit
// 60. Nothing is masked, so nloop must not exceed 0x7FFF or it spills into the EOP bit.
uint64_t tagWords(uint32_t nloop, bool eop, uint32_t flg, uint32_t nreg) {
    return nloop | (eop ? 1ull << 15 : 0) | (uint64_t{flg} << 58) | (uint64_t{nreg} << 60);
}

// Writes only the low 8 of the tag's 16 bytes; the register list in the upper half keeps what the
// buffer held.
void putTag(std::vector<uint8_t>& data, uint32_t byte, uint64_t tag) { std::memcpy(data.data() + byte, &tag, 8); }

struct Kicks {
    std::vector<std::pair<uint64_t, uint32_t>> packets;  // {cycle seen, bytes}
};

}  // namespace

TEST(VuInterpreter, DependentFmacIssuesFourCyclesLater) {
    InterpreterRig rig;
    Program p;
    // vf1.x = 1 + 2 = 3 feeds both operands of the second ADD, which has to wait for it and then
    // gives 3 + 3 = 6. The E bit sits on the third pair, so the fourth runs as its delay slot.
    p.pair(ADD(X, 1, 2, 3), NOPL()).pair(ADD(X, 4, 1, 1), NOPL()).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
    rig.unit->state.vf[2].f32[0] = 1.0f;
    rig.unit->state.vf[3].f32[0] = 2.0f;
    rig.run(0, 4);  // cycles 0..3: the first ADD, then three stall cycles
    EXPECT_EQ(rig.unit->state.pc, 8u) << "the dependent pair has not issued";
    EXPECT_EQ(rig.unit->cycle, 4u);
    rig.resume(0x100);
    EXPECT_EQ(rig.unit->state.vf[4].f32[0], 6.0f);
}

TEST(VuInterpreter, StopsOnEAndDBits) {
    {
        InterpreterRig rig;
        Program p;
        // The target counts from the delay slot: 0 + 8 + 3 x 8 = 32. The pair at 8 is the delay
        // slot of the branch and of the E bit at once, so the program ends with the jump taken but
        // nothing run there.
        p.pair(NOP() | kE, B(3)).pair(NOP(), IADDIU(1, 0, 1)).pair(NOP(), IADDIU(2, 0, 1));
        std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
        rig.run(0);
        EXPECT_EQ(rig.unit->state.vi[1], 1) << "the delay slot runs";
        EXPECT_EQ(rig.unit->state.pc, 32u) << "the pc holds the branch target, not executed";
        EXPECT_EQ(rig.unit->state.ebitPending, 0);
    }
    for (uint8_t enabled : {0, 1}) {
        InterpreterRig rig;
        rig.unit->state.dBitEnable = enabled;
        Program p;
        // An enabled D bit stops before the next pair, so vi1 stays 0: unlike the E bit it has no
        // delay slot. Disabled, it is ignored and the program runs on to its E bit.
        p.pair(NOP() | kD, NOPL()).pair(NOP(), IADDIU(1, 0, 1)).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
        std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
        rig.run(0);
        EXPECT_EQ(rig.unit->state.dBitStop, enabled);
        EXPECT_EQ(rig.unit->state.vi[1], enabled ? 0 : 1);
    }
    {
        // The E bit with the budget ending between it and its delay slot.
        InterpreterRig rig;
        Program p;
        p.pair(NOP() | kE, NOPL()).pair(NOP(), IADDIU(1, 0, 1));
        std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
        // One cycle covers just the E-bit pair. ebitPending has to carry the unfinished stop into
        // the next call, which otherwise could not know that the program ends after one more pair.
        rig.run(0, 1);
        EXPECT_EQ(rig.unit->state.ebitPending, 1);
        rig.resume(1);
        EXPECT_EQ(rig.unit->state.vi[1], 1);
        EXPECT_EQ(rig.unit->state.ebitPending, 0);
    }
}

TEST(VuInterpreter, ReservedInstructionHaltsBeforeThePair) {
    InterpreterRig rig;
    Program p;
    // The upper word 0x30 is a funct without an instruction. The valid pair before it takes cycle
    // 0, so the report names cycle 1, and the pc stays on the reserved pair instead of moving past
    // it.
    p.pair(NOP(), IADDIU(1, 0, 1)).pair(0x30, NOPL());
    std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
    testing::internal::CaptureStderr();
    rig.run(0);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rig.unit->halted);
    EXPECT_EQ(rig.unit->state.pc, 8u);
    EXPECT_NE(err.find("[VU1 reserved upper] cycle=1 pc=0x8 instruction=0x30"), std::string::npos) << err;
}

// A 4-quadword packet (tag and 3 data) reaches the GS 7 cycles after the XGKICK, while the program
// keeps running; one starting 16 bytes before the end of data memory continues at address 0.
TEST(VuInterpreter, XgkickPacing) {
    for (uint32_t start : {0x100u, 0x3FFu}) {
        InterpreterRig rig;
        std::vector<std::pair<uint64_t, std::vector<uint8_t>>> seen;
        // Notes the interpreter's cycle at the moment of delivery and copies the bytes, because
        // they are checked after the run.
        rig.gs.setPacketObserver([&](const uint8_t* d, uint32_t size, uint32_t path) {
            EXPECT_EQ(path, 1u);
            seen.emplace_back(rig.unit->cycle, std::vector<uint8_t>(d, d + size));
        });
        rig.gs.init(nullptr, 0, nullptr);
        // FLG 2 is IMAGE, where NLOOP counts data quadwords: 1 + 3 = 4 quadwords, the 64 bytes
        // expected below.
        putTag(rig.data, start * 16, tagWords(3, true, 2, 0));
        // The first byte of each data quadword holds its number. For start 0x3FF, q = 1 gives
        // 0x400 x 16 = 0x4000, which wraps to 0.
        for (int q = 1; q < 4; ++q) rig.data[((start + q) * 16) % 0x4000] = static_cast<uint8_t>(q);
        Program p;
        p.pair(NOP(), IADDIU(1, 0, start)).pair(NOP(), XGKICK(1));
        // These pairs fill cycles 2 to 11, so a delivery at cycle 8 falls inside the running
        // program.
        for (int k = 0; k < 10; ++k) p.pair(NOP(), NOPL());
        p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
        std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
        rig.run(0);
        ASSERT_EQ(seen.size(), 1u) << start;
        EXPECT_EQ(seen[0].first, 1u + 7u) << "issued at cycle 1";
        ASSERT_EQ(seen[0].second.size(), 64u);
        for (int q = 1; q < 4; ++q) EXPECT_EQ(seen[0].second[16 * q], q);
    }
}

// Both cores publish the last kick's pc and source quadword the same way, and the interpreter does so
// before its packet reaches the GS, where a capture's tags line reads them.
TEST(VuInterpreter, XgkickPublishesTheLastKickAsTheLeanDriverDoes) {
    for (uint32_t start : {0x100u, 0x3FFu}) {
        SCOPED_TRACE(start);
        Program p;
        p.pair(NOP(), IADDIU(1, 0, start)).pair(NOP(), NOPL()).pair(NOP(), XGKICK(1));
        for (int k = 0; k < 10; ++k) p.pair(NOP(), NOPL());
        p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
        auto lastKick = [] { return std::make_pair(g_vu1LastKickPc.load(), g_vu1LastKickSource.load()); };
        // Both cores write the same globals. Without this reset before each run, the interpreter's
        // half could pass on values the lean driver left behind.
        auto forget = [] {
            g_vu1LastKickPc.store(0xDEAD);
            g_vu1LastKickSource.store(0xDEAD);
        };

        VuRig lean;
        putTag(lean.data, start * 16, tagWords(3, true, 2, 0));
        lean.load(p);
        forget();
        ASSERT_TRUE(lean.runLean(0));
        const auto leanKick = lastKick();
        // The kick is the third pair, so its pc is 2 x 8 = 16; the source is in quadwords, not
        // bytes.
        EXPECT_EQ(leanKick, std::make_pair(16u, start));

        InterpreterRig rig;
        std::vector<std::pair<uint32_t, uint32_t>> seen;
        // Sampling inside the observer proves the order: a kick published after delivery would
        // still read 0xDEAD here.
        rig.gs.setPacketObserver([&](const uint8_t*, uint32_t, uint32_t) { seen.push_back(lastKick()); });
        rig.gs.init(nullptr, 0, nullptr);
        putTag(rig.data, start * 16, tagWords(3, true, 2, 0));
        std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
        forget();
        rig.run(0);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], leanKick);
    }
}

TEST(VuInterpreter, OversizedGifTagIsReportedAndHalts) {
    InterpreterRig rig;
    // NREG 0 stands for 16 registers, so this PACKED tag asks for 0x7FFF x 16 data quadwords,
    // about 8 MiB.
    putTag(rig.data, 0, tagWords(0x7FFF, true, 0, 0));  // far beyond 64 KiB
    Program p;
    p.pair(NOP(), XGKICK(0));
    for (int k = 0; k < 4; ++k) p.pair(NOP(), NOPL());
    std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
    testing::internal::CaptureStderr();
    rig.run(0, 10);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("instruction=0xfffffffb"), std::string::npos) << err;
    EXPECT_TRUE(rig.unit->halted);
}

TEST(VuLeanXgkick, StagedDirectWrappedAndOverflowing) {
    // Runs one transfer on a fresh context, so no kick state leaks between cases. Each entry of
    // credits is one progress call worth that many cycles: {1, 1, 1} steps the transfer, while {3}
    // grants it all at once.
    auto run = [](std::vector<uint8_t>& data, uint32_t qw, std::vector<uint64_t> credits, GS& gs) {
        VU1State state{};
        vu1jit::Context ctx;
        ctx.start(state, data.data(), 0x4000, nullptr, &gs);
        vu1jit::startXgkick(ctx, qw);
        for (uint64_t c : credits) vu1jit::progressXgkickCycles(ctx, c);
        return std::make_pair(ctx.kickActive, ctx.xgkickOverflow);
    };
    GS gs;
    std::vector<uint32_t> sizes;
    gs.setPacketObserver([&](const uint8_t*, uint32_t size, uint32_t) { sizes.push_back(size); });
    gs.init(nullptr, 0, nullptr);
    std::vector<uint8_t> data(0x4000, 0);
    putTag(data, 0, tagWords(0, true, 0, 1));
    EXPECT_EQ(run(data, 0, {1}, gs).first, 0) << "a tag-only packet goes with the first cycle";
    EXPECT_EQ(run(data, 0, {3}, gs).first, 0) << "and by the direct path with enough credit";
    EXPECT_EQ(sizes, (std::vector<uint32_t>{16, 16}));
    sizes.clear();
    // Tag and two IMAGE quadwords make 48 bytes, which take 2 x 3 - 1 = 5 single cycles. The tag
    // still lying at address 0 is payload here and must not be parsed.
    putTag(data, 0x3FF0, tagWords(2, true, 2, 0));
    EXPECT_EQ(run(data, 0x3FF, {1, 1, 1, 1, 1}, gs).first, 0) << "wraps to address 0";
    EXPECT_EQ(sizes, (std::vector<uint32_t>{48}));
    // REGLIST data is 8 bytes per register, so 1 x 1 gives 8 bytes, padded to a quadword, plus 16
    // for the tag.
    EXPECT_EQ(vu1jit::gifPacketBytes(tagWords(1, false, 1, 1)), 32u) << "REGLIST NLOOP 1 NREG 1";
    sizes.clear();
    putTag(data, 0, tagWords(0x7FFF, true, 2, 0));
    EXPECT_EQ(run(data, 0, {100}, gs).second, 1) << "a packet beyond 64 KiB overflows";
    EXPECT_TRUE(sizes.empty());
}

// Fast timing (the check runs' reference): a second DIV does not wait for the first, results are the
// same, and the program takes fewer cycles.
TEST(VuInterpreter, FastTimingSkipsUnitWaits) {
    uint64_t cycles[2];
    float q[2];
    for (bool fast : {false, true}) {
        InterpreterRig rig;
        rig.unit->fastTiming = fast;
        rig.unit->state.vf[1].f32[0] = 9.0f;
        rig.unit->state.vf[2].f32[0] = 3.0f;
        Program p;
        // The WAITQ makes the MULq read the second quotient; with the first one, 9 / 3 = 3, the
        // product would be 27.
        p.pair(NOP(), DIV(1, 0, 2, 0)).pair(NOP(), DIV(2, 0, 1, 0)).pair(NOP(), WAITQ());
        p.pair(MULq(X, 3, 1), NOPL()).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
        std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
        rig.run(0);
        cycles[fast] = rig.unit->state.cycle;
        q[fast] = rig.unit->state.vf[3].f32[0];
    }
    EXPECT_NEAR(q[0], 3.0f, 1e-6f) << "9 x Q of the second DIV (3 / 9)";
    EXPECT_EQ(q[1], q[0]);
    EXPECT_LT(cycles[1], cycles[0]);
}

// The decoded-pair cache follows uploads into the memory model's micro memory.
TEST(VuInterpreter, DecodedCacheFollowsMicrocodeUploads) {
    PS2Memory memory;
    ASSERT_TRUE(memory.initialize(0x100000));
    GS gs;
    auto unit = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
    auto upload = [&](uint32_t value) {
        Program p;
        p.pair(NOP() | kE, IADDIU(1, 0, value)).pair(NOP(), NOPL());
        memory.mtvuMpg(0, reinterpret_cast<const uint8_t*>(p.words.data()), p.bytes());
    };
    auto runOnce = [&] {
        unit->execute(memory.vu1Code, 0x4000, memory.vu1Data, 0x4000, gs, &memory, 0, 0, 0, 100);
        return unit->state.vi[1];
    };
    upload(5);
    EXPECT_EQ(runOnce(), 5);
    // The one interpreter object lives through all the runs, so its decoded pairs do too. The
    // generation tells it when they are outdated: were it not to move for the upload of 9, the
    // last run would return 5 again.
    const uint64_t generation = memory.vu1CodeGeneration.load();
    upload(5);
    EXPECT_EQ(memory.vu1CodeGeneration.load(), generation) << "identical bytes keep the generation";
    upload(9);
    EXPECT_EQ(runOnce(), 9) << "the next fetch decodes the new program";
}
