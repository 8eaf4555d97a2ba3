// The hand-written chunk of the copy loop against the lean step and the cycle-level interpreter:
// entered at every pair, cut by every small cycle limit and resumed, with loads in flight at the
// entry, with stall emulation on and (in a child process) off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gs/gs.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/vu1_copy_chunk.h"
#include "vu/vu1_interpreter.h"
#include "vu/vu1jit.h"
#include "vu/vu_globals.h"

namespace {

constexpr uint32_t kTop = 0x100;

struct Rig {
    std::vector<uint8_t> micro = std::vector<uint8_t>(0x4000, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    VU1State state{};
    vu1jit::Context ctx;

    Rig() {
        std::memcpy(micro.data(), copy_chunk::words(), copy_chunk::kLength);
        for (uint32_t i = 0; i < 0x4000; ++i) data[i] = static_cast<uint8_t>(i * 13 + (i >> 7));
        const uint32_t count = 4;
        std::memcpy(data.data() + kTop * 16, &count, 4);
        state.vf[0].f32[3] = 1.0f;
        for (int r = 1; r < 32; ++r) {
            for (int l = 0; l < 4; ++l) state.vf[r].u32[l] = 0x3F800000u + static_cast<uint32_t>(r * 4 + l);
        }
        // Registers for entries inside the program, as a run from 0x10 would have them.
        state.vi[1] = kTop;
        state.vi[2] = 2;
        state.vi[4] = 0xF0;
        state.vi[5] = kTop + 5;
        state.q = 1.0f;
        state.r = 0x3F800000u;
    }
    void begin(uint32_t pc) { vu1jit::begin(ctx, state, data.data(), 0x4000, nullptr, nullptr, pc, kTop, 0); }
    void resume() { vu1jit::resume(ctx, state, data.data(), 0x4000, nullptr, nullptr, kTop, 0); }
};

const vu1jit::ChunkFn* owners() {
    static vu1jit::ChunkFn table[2048] = {};
    for (uint32_t k = 0; k < copy_chunk::kLength / 8; ++k) table[k] = copy_chunk::chunk();
    return table;
}

std::string differences(const Rig& a, const Rig& b) {
    std::string text;
    const VU1State& x = a.state;
    const VU1State& y = b.state;
    for (int r = 0; r < 32; ++r) {
        if (std::memcmp(&x.vf[r], &y.vf[r], 16) != 0) text += " vf" + std::to_string(r);
    }
    for (int r = 0; r < 16; ++r) {
        if (x.vi[r] != y.vi[r]) text += " vi" + std::to_string(r);
    }
    if (std::memcmp(&x.acc, &y.acc, 16) != 0) text += " acc";
    if (std::memcmp(&x.q, &y.q, 4) || std::memcmp(&x.p, &y.p, 4) || std::memcmp(&x.i, &y.i, 4) || x.r != y.r) {
        text += " qpir";
    }
    if (x.mac != y.mac || x.status != y.status || x.clip != y.clip) text += " flags";
    if (x.pc != y.pc) text += " pc " + std::to_string(x.pc) + " vs " + std::to_string(y.pc);
    if (x.cycle != y.cycle) text += " cycle " + std::to_string(x.cycle) + " vs " + std::to_string(y.cycle);
    if (a.data != b.data) text += " data";
    return text;
}

// Runs until the program ends, with the given budget per run; false when it did not end.
bool finish(Rig& rig, const vu1jit::ChunkFn* table, uint32_t budget) {
    for (int runs = 0; runs < 100000; ++runs) {
        if (vu1jit::run(rig.ctx, rig.micro.data(), budget, table)) return true;
        if (rig.ctx.error) return false;
        rig.resume();
    }
    return false;
}

// Every entry pc, every lean prefix (entry with the lean step's pipelines), every small limit.
int compareEverywhere(std::string& firstFailure) {
    int failures = 0;
    auto fail = [&](const std::string& what) {
        if (failures++ == 0) firstFailure = what;
    };
    for (uint32_t pc = 0; pc < copy_chunk::kLength; pc += 8) {
        Rig lean;
        lean.begin(pc);
        if (!finish(lean, nullptr, 0x10000)) {
            fail("lean did not end from " + std::to_string(pc));
            continue;
        }
        // The interpreter from the same start.
        Rig reference;
        GS gs;
        auto unit = std::make_unique<VU1Interpreter>(VU1Interpreter::Unit::VU1);
        unit->state = reference.state;
        unit->execute(reference.micro.data(), 0x4000, reference.data.data(), 0x4000, gs, nullptr, pc, kTop, 0, 0x10000);
        reference.state = unit->state;
        if (const std::string d = differences(reference, lean); !d.empty()) fail("interpreter from " + std::to_string(pc) + ":" + d);

        for (uint32_t prefix = 0; prefix <= 12; ++prefix) {
            for (const uint32_t limit : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 10u, 11u, 13u, 0x10000u}) {
                Rig chunk;
                chunk.begin(pc);
                if (prefix != 0) {
                    if (vu1jit::run(chunk.ctx, chunk.micro.data(), prefix, nullptr)) continue;
                    chunk.resume();
                }
                if (!finish(chunk, owners(), limit)) {
                    fail("chunk did not end from " + std::to_string(pc));
                    continue;
                }
                if (const std::string d = differences(chunk, lean); !d.empty()) {
                    fail("from " + std::to_string(pc) + " prefix " + std::to_string(prefix) + " limit " +
                         std::to_string(limit) + ":" + d);
                }
            }
        }
    }
    // Loads in flight at the entry (issued just before it): the checked reads stall as the lean does.
    const struct {
        uint32_t pc;
        uint32_t reg;
    } reads[] = {{0x40, 14}, {0x48, 15}, {0x80, 20}, {0x88, 21}, {0x90, 22}};
    for (const auto& r : reads) {
        for (uint64_t ahead = 0; ahead <= 5; ++ahead) {
            Rig lean, chunk;
            lean.begin(r.pc);
            chunk.begin(r.pc);
            for (int l = 0; l < 4; ++l) {
                lean.ctx.vfReady[r.reg][l] = lean.ctx.cycle + ahead + (l == 2 ? 1 : 0);
                chunk.ctx.vfReady[r.reg][l] = chunk.ctx.cycle + ahead + (l == 2 ? 1 : 0);
            }
            if (!finish(lean, nullptr, 0x10000) || !finish(chunk, owners(), 0x10000)) {
                fail("in-flight run did not end");
                continue;
            }
            if (const std::string d = differences(chunk, lean); !d.empty()) {
                fail("in flight at " + std::to_string(r.pc) + " ahead " + std::to_string(ahead) + ":" + d);
            }
        }
    }
    return failures;
}

}  // namespace

TEST(Vu1CopyChunk, EqualsTheLeanStepAndTheInterpreterAtEveryEntryAndLimit) {
    std::string first;
    EXPECT_EQ(compareEverywhere(first), 0) << first;
}

TEST(Vu1CopyChunkChild, StallsOff) {
    if (!std::getenv("KIVO_VU1_TEST_CHILD")) GTEST_SKIP() << "runs as a child of Vu1CopyChunk.WithoutStallEmulation";
    std::string first;
    const int failures = compareEverywhere(first);
    std::printf("stalls=%d failures=%d %s\n", vu1jit::g_vu1FmacStalls ? 1 : 0, failures, first.c_str());
}

TEST(Vu1CopyChunk, WithoutStallEmulation) {
    const child_process::Result r =
        child_process::runThisTestBinary("Vu1CopyChunkChild.StallsOff", {"KIVO_VU1_TEST_CHILD=1", "KIVO_VU1_STALLS=0"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("stalls=0 failures=0 "), std::string::npos) << r.output;
}

TEST(Vu1CopyChunk, InFlightLoadStallsOnlyWithStallEmulation) {
    // The same entry with a load two cycles from ready: two cycles more with stalls on.
    Rig quick, delayed;
    quick.begin(0x40);
    delayed.begin(0x40);
    for (int l = 0; l < 4; ++l) delayed.ctx.vfReady[14][l] = delayed.ctx.cycle + 2;
    ASSERT_TRUE(finish(quick, owners(), 0x10000));
    ASSERT_TRUE(finish(delayed, owners(), 0x10000));
    EXPECT_EQ(delayed.state.cycle, quick.state.cycle + (vu1jit::g_vu1FmacStalls ? 2 : 0));
}

TEST(Vu1CopyChunk, ContractEdges) {
    {
        // Entered at the E-bit pair: two generic pairs, then the end.
        Rig rig;
        rig.begin(0x00);
        const uint64_t before = rig.ctx.cycle;
        rig.ctx.cycleLimit = before + 100;
        EXPECT_FALSE(copy_chunk::chunk()(rig.ctx));
        EXPECT_TRUE(rig.ctx.ended);
        EXPECT_EQ(rig.ctx.cycle, before + 2);
    }
    {
        // Entered at the last pair with nothing pending: one NOP, out of the image.
        Rig rig;
        rig.begin(0xC0);
        rig.ctx.cycleLimit = rig.ctx.cycle + 100;
        EXPECT_TRUE(copy_chunk::chunk()(rig.ctx));
        EXPECT_EQ(rig.state.pc, 0xC8u);
    }
    {
        // A limit inside the loop: false at the loop head, past the limit by less than one iteration.
        Rig rig;
        rig.begin(0x10);
        rig.ctx.cycleLimit = rig.ctx.cycle + 14;
        EXPECT_FALSE(copy_chunk::chunk()(rig.ctx));
        EXPECT_FALSE(rig.ctx.ended);
        EXPECT_EQ(rig.state.pc, 0x58u);
        EXPECT_GE(rig.ctx.cycle, rig.ctx.cycleLimit);
        EXPECT_LT(rig.ctx.cycle, rig.ctx.cycleLimit + 10);
    }
    {
        // Out of the image at entry: nothing runs.
        Rig rig;
        rig.begin(0x200);
        rig.ctx.cycleLimit = rig.ctx.cycle + 100;
        const uint64_t before = rig.ctx.cycle;
        EXPECT_TRUE(copy_chunk::chunk()(rig.ctx));
        EXPECT_EQ(rig.ctx.cycle, before);
        EXPECT_EQ(rig.state.pc, 0x200u);
    }
}

TEST(Vu1CopyChunk, RegistersBehindTheStallCheckAndBindsToItsUpload) {
    ASSERT_TRUE(copy_chunk::registerChunk());
    EXPECT_EQ(vu1jit::findChunk(copy_chunk::kStart, copy_chunk::kLength, copy_chunk::hash()), copy_chunk::chunk());
    Rig rig;
    vu1jit::noteMpg(0, rig.micro.data(), copy_chunk::kLength, 7001);
    const vu1jit::ChunkFn* table = vu1jit::pairOwners(7001);
    EXPECT_EQ(table[0], copy_chunk::chunk());
    EXPECT_EQ(table[24], copy_chunk::chunk());
    EXPECT_EQ(table[25], nullptr);
    Rig lean;
    lean.begin(0x10);
    ASSERT_TRUE(finish(lean, nullptr, 0x10000));
    rig.begin(0x10);
    ASSERT_TRUE(finish(rig, table, 0x10000));
    EXPECT_EQ(differences(rig, lean), "");
}
