// Registration of translated chunks: the stall-record gate and its line, and the stall switch as a
// chunk unit's static initialiser sees it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/testkit/child_process.h"
#include "tests/testkit/vu_encoder.h"
#include "vu/vu1jit.h"
#include "vu/vu_globals.h"

using namespace vu_encode;

namespace {

// Read during static initialisation, as the first chunk unit does before main.
const bool g_stallsAtStaticInit = vu1jit::g_vu1FmacStalls;

// The test body doesn't call this; it only hands the pointer to registerChunk if a record with a
// wrong field gets through the gate.
bool someChunk(vu1jit::Context&) { return true; }

// 36 pairs at 0x3800 with FMAC and load/store work, like the smallest chunk of the upper images.
Program upperImage() {
    // The first four pairs are pushed by hand and the loop adds pairs 4 to 35, which makes 36.
    Program p;
    p.pair(MULbc(2, W, 0, 0, 28), LQ(Z, 28, 0, 0));
    p.pair(NOP(), IADDIU(1, 0, 5));
    p.pair(SUB(XYZ, 25, 15, 14), SQ(XYZW, 25, 1, 0));
    p.pair(OPMSUB(XYZ, 18, 25, 27), NOPL());
    // Multiples of three get a MUL and odd pairs an LQ, so all four mixes occur: pair 4 is empty,
    // 5 has the load, 6 the multiply and 9 both.
    for (int k = 4; k < 36; ++k) p.pair(k % 3 ? NOP() : MUL(Z, 0, 18, 28), k % 2 ? LQ(XYZW, 14, 1, k) : NOPL());
    return p;
}

}  // namespace

TEST(Vu1Registration, StallRecordGateNamesThePairAndRegistersNothing) {
    const Program image = upperImage();
    // A pair is 8 bytes, two 32-bit words, so the word array holds twice as many entries as the
    // record array.
    const uint32_t pairs = image.bytes() / 8;
    std::vector<vu1jit::VfStallInfo> records(pairs);
    for (uint32_t i = 0; i < pairs; ++i) {
        // The lower word of pair i is stored first, at 2 * i, but constantStallInfo takes the
        // upper word first.
        records[i] = vu1jit::constantStallInfo(image.words[2 * i + 1], image.words[2 * i]);
    }
    testing::internal::CaptureStderr();
    EXPECT_TRUE(vu1jit::checkStallRecords(image.words.data(), records.data(), pairs, 0x3800));
    // A chunk that brings no records passes too, and prints nothing.
    EXPECT_TRUE(vu1jit::checkStallRecords(image.words.data(), nullptr, 0, 0x3800));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    // One wrong field in the third pair: the line names 0x3810, upper word first.
    const struct {
        const char* what;
        void (*alter)(vu1jit::VfStallInfo&);
    } faults[] = {
        {"upper latency", [](vu1jit::VfStallInfo& r) { r.upperLatency = 3; }},
        {"a source lane", [](vu1jit::VfStallInfo& r) { r.readLanes[0] ^= 1; }},
        {"the lower destination", [](vu1jit::VfStallInfo& r) { r.lowerWriteReg = 9; }},
    };
    for (const auto& f : faults) {
        // Each case starts from a fresh copy, so exactly one field of one record is wrong. Index 2
        // lies at 0x3800 + 2 * 8 = 0x3810.
        std::vector<vu1jit::VfStallInfo> wrong = records;
        f.alter(wrong[2]);
        const uint64_t before = vu1jit::registeredChunkCount();
        testing::internal::CaptureStderr();
        const bool ok = vu1jit::checkStallRecords(image.words.data(), wrong.data(), pairs, 0x3800);
        // Runs only if the gate wrongly accepts the records; the chunk count would then show the
        // registration.
        if (ok) vu1jit::registerChunk(0x3800, image.bytes(), vu1jit::hashBytes(reinterpret_cast<const uint8_t*>(image.words.data()), image.bytes()), someChunk);
        const std::string text = testing::internal::GetCapturedStderr();
        EXPECT_FALSE(ok) << f.what;
        char expected[160];
        // Words 5 and 4 are the upper and lower word of pair 2.
        std::snprintf(expected, sizeof(expected),
                      "[vu1jit] chunk 0x3800: constant stall info differs at 0x3810 (%08x %08x); chunk not registered\n",
                      image.words[5], image.words[4]);
        EXPECT_EQ(text, expected) << f.what;
        EXPECT_EQ(vu1jit::registeredChunkCount(), before) << f.what;
    }
}

// Reports the switch twice, as copied during static initialisation and as it stands now. The two
// differ if the variable is set up after this unit's own initialiser has read it.
TEST(Vu1RegistrationChild, Switch) {
    if (!std::getenv("KIVO_VU1_TEST_CHILD")) GTEST_SKIP() << "runs as a child of Vu1Registration.StallSwitchValues";
    std::printf("stalls static=%d later=%d\n", g_stallsAtStaticInit ? 1 : 0, vu1jit::g_vu1FmacStalls ? 1 : 0);
}

// The switch is read at startup, so each value needs a process of its own. The first character
// decides: 00 and 0abc turn stalls off, while 10, yes and an empty value leave them on, which a
// plain number conversion would not give.
TEST(Vu1Registration, StallSwitchValues) {
    const struct {
        const char* env;  // null: unset
        int on;
    } cases[] = {{nullptr, 1},
                 {"KIVO_VU1_STALLS=", 1},
                 {"KIVO_VU1_STALLS=1", 1},
                 {"KIVO_VU1_STALLS=yes", 1},
                 {"KIVO_VU1_STALLS=10", 1},
                 {"KIVO_VU1_STALLS=0", 0},
                 {"KIVO_VU1_STALLS=00", 0},
                 {"KIVO_VU1_STALLS=0abc", 0}};
    for (const auto& c : cases) {
        std::vector<std::string> env{"KIVO_VU1_TEST_CHILD=1"};
        if (c.env) env.push_back(c.env);
        // Clears a value set in the surrounding environment, which would otherwise spoil the unset
        // case.
        if (!c.env) ::unsetenv("KIVO_VU1_STALLS");
        const child_process::Result r = child_process::runThisTestBinary("Vu1RegistrationChild.Switch", env);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        const std::string expected = "stalls static=" + std::to_string(c.on) + " later=" + std::to_string(c.on);
        // Searches for the line because the child's output also holds the test framework's own
        // text.
        EXPECT_NE(r.output.find(expected), std::string::npos) << (c.env ? c.env : "unset") << "\n" << r.output;
    }
}
