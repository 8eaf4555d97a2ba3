// The sample title's translated VU1 chunk and generated handler (compiled into this test from the
// sample's folder) against the lean step: every entry, every small cycle limit, loads in flight.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "generated/sample/vu1_sample.cpp"
#include "vu/vu1hle.h"

namespace {

// Runs the sample program three ways from the same starting registers and data: by the lean step,
// by the translated chunk and by the generated handler. The rig owns the memories, the state and
// the run context; begin must come before finish, which keeps running and resuming until the
// program ends. An owner table passed to finish hands pairs to the chunk, and a null table leaves
// them to the lean step. The lean result is the reference that the other two must match bit for
// bit in what the tests compare.
struct SampleRig {
    std::vector<uint8_t> micro = std::vector<uint8_t>(0x4000, 0);
    std::vector<uint8_t> data = std::vector<uint8_t>(0x4000, 0);
    VU1State state{};
    vu1jit::Context ctx;
    SampleRig() {
        std::memcpy(micro.data(), vu1_0000_060ded5c7429d530_words.data(), kLength);
        const float quads[7][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {380, 20, 5, 1},
                                   {30, 10, 0, 1}, {120, 30, 0, 1}, {70, 90, 0, 1}};
        std::memcpy(data.data(), quads, sizeof(quads));
        // VF00 reads as (0, 0, 0, 1) on the VU, and the zeroed state lacks the 1 in w.
        state.vf[0].f32[3] = 1.0f;
        state.vi[1] = 4;
        state.vi[2] = 18;
        state.vi[3] = 2;
        state.q = 1.0f;
    }
    void begin(uint32_t pc) { vu1jit::begin(ctx, state, data.data(), 0x4000, nullptr, nullptr, pc, 0, 0); }
    // Returns true once the program has ended, and false on a context error or when the run cap is
    // reached.
    bool finish(const vu1jit::ChunkFn* owners, uint32_t budget) {
        // The cap turns a program that makes no progress into a test failure instead of a hang.
        for (int runs = 0; runs < 10000; ++runs) {
            if (vu1jit::run(ctx, micro.data(), budget, owners)) return true;
            if (ctx.error) return false;
            // A run that stopped on its budget has to be resumed before the next one, with the
            // same state and data memory.
            vu1jit::resume(ctx, state, data.data(), 0x4000, nullptr, nullptr, 0, 0);
        }
        return false;
    }
};

const vu1jit::ChunkFn* sampleOwners() {
    // One slot for each 8-byte pair of micro memory, 0x4000 / 8 = 2048. It is static because
    // callers keep using the returned pointer.
    static vu1jit::ChunkFn table[2048] = {};
    for (uint32_t k = 0; k < kLength / 8; ++k) table[k] = vu1_0000_060ded5c7429d530_native;
    return table;
}

// Names everything that differs, so an empty string means equal.
std::string differences(const SampleRig& a, const SampleRig& b) {
    std::string text;
    for (int r = 0; r < 32; ++r) {
        // Comparing bytes tells +0 from -0 and lets equal NaN patterns match, which a float
        // comparison would not.
        if (std::memcmp(&a.state.vf[r], &b.state.vf[r], 16) != 0) text += " vf" + std::to_string(r);
    }
    for (int r = 0; r < 16; ++r) {
        if (a.state.vi[r] != b.state.vi[r]) text += " vi" + std::to_string(r);
    }
    if (std::memcmp(&a.state.acc, &b.state.acc, 16) != 0) text += " acc";
    if (a.state.mac != b.state.mac || a.state.status != b.state.status) text += " flags";
    if (a.state.pc != b.state.pc) text += " pc";
    if (a.state.cycle != b.state.cycle) {
        text += " cycle " + std::to_string(a.state.cycle) + " vs " + std::to_string(b.state.cycle);
    }
    if (a.data != b.data) text += " data";
    return text;
}

}  // namespace

TEST(Vu1SampleChunk, EqualsTheLeanStepAtEveryEntryAndLimit) {
    int failures = 0;
    std::string first;
    for (uint32_t pc = 0; pc < kLength; pc += 8) {
        SampleRig lean;
        lean.begin(pc);
        ASSERT_TRUE(lean.finish(nullptr, 0x10000)) << pc;
        // The lean step first runs up to this many cycles, so the chunk takes over at various
        // points with results still in flight.
        for (uint32_t prefix = 0; prefix <= 14; ++prefix) {
            for (const uint32_t limit : {1u, 2u, 3u, 5u, 8u, 13u, 0x10000u}) {
                SampleRig chunk;
                chunk.begin(pc);
                if (prefix != 0) {
                    // The program already ended within the prefix, so nothing is left for the
                    // chunk.
                    if (vu1jit::run(chunk.ctx, chunk.micro.data(), prefix, nullptr)) continue;
                    vu1jit::resume(chunk.ctx, chunk.state, chunk.data.data(), 0x4000, nullptr, nullptr, 0, 0);
                }
                if (!chunk.finish(sampleOwners(), limit)) {
                    if (failures++ == 0) first = "did not end from " + std::to_string(pc);
                    continue;
                }
                const std::string d = differences(chunk, lean);
                // The counter moves only when there is a difference, and only the first failure of
                // the whole sweep is kept as the message.
                if (!d.empty() && failures++ == 0) {
                    first = "from " + std::to_string(pc) + " prefix " + std::to_string(prefix) + " limit " +
                            std::to_string(limit) + ":" + d;
                }
            }
        }
    }
    EXPECT_EQ(failures, 0) << first;
}

TEST(Vu1SampleChunk, HandlerLeavesWhatTheProgramLeaves) {
    SampleRig lean, handled;
    lean.begin(0);
    ASSERT_TRUE(lean.finish(nullptr, 0x10000));
    uint64_t cycles = 0;
    handled.state.vf[0] = VuQuad{{0, 0, 0, 1}};
    ASSERT_TRUE(vu1hle::run(gen_2bd9591c_0000, handled.state, handled.data.data(), nullptr, 0, cycles));
    EXPECT_EQ(handled.data, lean.data);
    // The handler is held to these registers, the accumulator, pc and data memory; other registers
    // are not compared.
    for (int r = 1; r <= 7; ++r) EXPECT_EQ(std::memcmp(&handled.state.vf[r], &lean.state.vf[r], 16), 0) << r;
    for (int r = 1; r <= 4; ++r) EXPECT_EQ(handled.state.vi[r], lean.state.vi[r]) << r;
    EXPECT_EQ(std::memcmp(&handled.state.acc, &lean.state.acc, 16), 0);
    EXPECT_EQ(handled.state.pc, lean.state.pc);
    // The image the handler is registered for is the sample's micro memory.
    const char* name = nullptr;
    EXPECT_EQ(vu1hle::find(lean.micro.data(), 0xABCDEF, 0, &name), gen_2bd9591c_0000);
    EXPECT_STREQ(name, "generated 2bd9591c9bd61730/0000");
    // An infinite lane is left to the other cores: declined, nothing written.
    SampleRig edge;
    const uint32_t inf = 0x7F800000u;
    // Puts +infinity into the x lane of quadword 4, which held 30.
    std::memcpy(edge.data.data() + 4 * 16, &inf, 4);
    const std::vector<uint8_t> before = edge.data;
    // Clears the count of the earlier run, so the zero expected below shows that declining adds no
    // cycles.
    cycles = 0;
    EXPECT_FALSE(vu1hle::run(gen_2bd9591c_0000, edge.state, edge.data.data(), nullptr, 0, cycles));
    EXPECT_EQ(cycles, 0u);
    EXPECT_EQ(edge.data, before);
}
