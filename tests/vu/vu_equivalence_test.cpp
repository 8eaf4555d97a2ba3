// Random microprograms give the same registers, flags, data memory and cycles on the lean driver and
// on the cycle-level interpreter, and a run cut at any budget and resumed equals the whole run.
#include <gtest/gtest.h>

#include <random>

#include "tests/testkit/vu_random_program.h"
#include "tests/vu/vu_test_support.h"

namespace {

// Gives vf1 to vf7, acc, vi1 to vi7, q, i and data memory values drawn from the seed. Register 0
// of both files is left as the rig set it up, so the loops must keep starting at 1.
void seedState(VU1State& state, std::vector<uint8_t>& data, uint32_t seed) {
    std::mt19937 random(seed * 7 + 1);
    // The mask 0x807FFFFF keeps a random sign and mantissa, and the exponent comes from this list,
    // so the range ends 0, 1, 254 and 255 turn up far more often than uniform bits would give.
    const uint32_t exponents[] = {0, 1, 100, 120, 127, 130, 140, 200, 254, 255};
    for (int r = 1; r < 8; ++r) {
        for (int l = 0; l < 4; ++l) {
            state.vf[r].u32[l] = (random() & 0x807FFFFFu) | (exponents[random() % 10] << 23);
        }
    }
    for (int l = 0; l < 4; ++l) state.acc.u32[l] = (random() & 0x807FFFFFu) | (127u << 23);
    for (int r = 1; r < 8; ++r) state.vi[r] = static_cast<int16_t>(random());
    state.q = 1.5f;
    state.i = -0.75f;
    for (auto& b : data) b = static_cast<uint8_t>(random());
}

// Compares the raw bytes, so signed zeros and NaN patterns count as different. The result lists
// byte offsets, such as " @16" for a mismatch in bytes 16 to 19, and is empty when the states are
// equal.
std::string differences(const VU1State& a, const VU1State& b) {
    std::string out;
    const auto* pa = reinterpret_cast<const uint8_t*>(&a);
    const auto* pb = reinterpret_cast<const uint8_t*>(&b);
    for (std::size_t k = 0; k < sizeof(VU1State); k += 4) {
        if (std::memcmp(pa + k, pb + k, 4) != 0) out += " @" + std::to_string(k);
    }
    return out;
}

}  // namespace

TEST(VuEquivalence, LeanDriverAndInterpreterAgreeOnRandomPrograms) {
    uint64_t stallCycles = 0;
    for (uint32_t seed = 1; seed <= 200; ++seed) {
        const vu_encode::Program program = randomProgram(seed);
        VuRig lean;
        InterpreterRig reference;
        lean.load(program);
        std::memcpy(reference.micro.data(), program.words.data(), program.bytes());
        seedState(lean.state, lean.data, seed);
        // The seeded state and data are copied before the lean run, which changes them in place.
        reference.unit->state = lean.state;
        reference.data = lean.data;
        ASSERT_TRUE(lean.runLean(0)) << "seed " << seed;
        reference.run(0);
        ASSERT_FALSE(reference.unit->halted) << "seed " << seed;
        EXPECT_EQ(differences(lean.state, reference.unit->state), "") << "seed " << seed;
        EXPECT_EQ(lean.state.cycle, reference.unit->state.cycle) << "seed " << seed;
        EXPECT_TRUE(lean.data == reference.data) << "seed " << seed;
        // One cycle per pair of words is the baseline: 80 words that take 55 cycles add 15 stall
        // cycles.
        stallCycles += lean.state.cycle - program.words.size() / 2;
    }
    EXPECT_GT(stallCycles, 1000u) << "the programs must exercise the stall model";
}

TEST(VuEquivalence, ARunCutAtEveryBudgetAndResumedEqualsTheWholeRun) {
    for (uint32_t seed = 100; seed < 104; ++seed) {
        const vu_encode::Program program = randomProgram(seed, 40);
        VuRig whole;
        whole.load(program);
        seedState(whole.state, whole.data, seed);
        // Kept from before the run, so that each cut run below starts from the same state and
        // data.
        const VU1State entry = whole.state;
        const std::vector<uint8_t> entryData = whole.data;
        ASSERT_TRUE(whole.runLean(0));
        InterpreterRig wholeReference;
        std::memcpy(wholeReference.micro.data(), program.words.data(), program.bytes());
        wholeReference.unit->state = entry;
        wholeReference.data = entryData;
        wholeReference.run(0);
        for (uint32_t budget = 1; budget < whole.state.cycle; ++budget) {
            VuRig cut;
            cut.load(program);
            cut.state = entry;
            cut.data = entryData;
            bool ended = cut.runLean(0, budget);
            // The guard stops a driver that makes no progress after 1000 resumes, so it fails the
            // assertion instead of hanging.
            for (int guard = 0; !ended && guard < 1000; ++guard) ended = cut.resumeLean(budget);
            ASSERT_TRUE(ended);
            EXPECT_EQ(differences(cut.state, whole.state), "") << "lean seed " << seed << " budget " << budget;
            EXPECT_TRUE(cut.data == whole.data) << "lean seed " << seed << " budget " << budget;

            InterpreterRig reference;
            std::memcpy(reference.micro.data(), program.words.data(), program.bytes());
            reference.unit->state = entry;
            reference.data = entryData;
            reference.run(0, budget);
            // The interpreter's end is recognised by its pc and cycle count. The pc alone could
            // match early, when a program passes the same address before its end. If the guard
            // runs out first, the comparison below reports the difference.
            for (int guard = 0; guard < 1000 && (reference.unit->state.pc != wholeReference.unit->state.pc ||
                                                 reference.unit->state.cycle < wholeReference.unit->state.cycle);
                 ++guard) {
                reference.resume(budget);
            }
            EXPECT_EQ(differences(reference.unit->state, wholeReference.unit->state), "")
                << "interpreter seed " << seed << " budget " << budget;
        }
    }
}
