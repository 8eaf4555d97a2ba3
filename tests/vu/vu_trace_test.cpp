// The VU0 microprogram trace line, and the register record as the vector files store it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "runtime/ps2_dumps.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "tests/vu/vu_test_support.h"

using namespace vu_encode;

namespace {

// Checks trace output and the saved VU1 vector by looking at them from outside the code that
// writes them. The trace tests run a child test with a limit in the environment and count the
// lines that begin with a given prefix. The vector test writes a file and has a Python script
// decode it by fixed offsets.
int countLines(const std::string& text, const std::string& prefix) {
    int n = 0;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

}  // namespace

TEST(VuTraceChild, TwentyVu0Runs) {
    if (!std::getenv("KIVO_VU_TRACE_CHILD")) GTEST_SKIP() << "runs as a child of VuTrace.Vu0MicroLine";
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    Program p;
    p.pair(ADD(XYZW, 28, 1, 2), NOPL()).pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    std::memcpy(runtime.memory().vu0Code + 0x40, p.words.data(), p.bytes());
    R5900Context ctx;
    ps2ResetContextMain(ctx);
    // vf2 stays zero after the reset, so the ADD must give vf28 equal to vf1 in every lane, and
    // the exact float comparisons below hold.
    const float vf1[4] = {1.0f, 0.5f, -2.0f, 1e-07f};
    std::memcpy(ctx.vf[1].f32, vf1, 16);
    // 20 runs are more than the largest limit tested, 16, so the limit and not the number of runs
    // decides how many lines appear.
    for (int k = 0; k < 20; ++k) runtime.executeVU0Microprogram(nullptr, &ctx, 0x40);
    EXPECT_EQ(ctx.vf[28].f32[0], 1.0f) << "the result is copied back into the EE context";
    EXPECT_EQ(ctx.vf[28].f32[3], 1e-07f);
}

TEST(VuTrace, Vu0MicroLine) {
    const struct {
        const char* value;
        // The limit is read as decimal or hex: "0x10" gives 16 lines. A null value leaves the
        // variable out of the child's environment.
        int lines;
    } cases[] = {{nullptr, 0}, {"0", 0}, {"3", 3}, {"0x10", 16}};
    for (const auto& c : cases) {
        std::vector<std::string> env = {"KIVO_VU_TRACE_CHILD=1"};
        if (c.value) env.push_back(std::string("KIVO_TRACE_VU0_MICRO=") + c.value);
        // The pattern also matches ThreeInterpreterStarts, which then runs in the same child; its
        // VU1 work doesn't disturb the count because only lines starting with the vu0-micro prefix
        // are counted.
        const child_process::Result r = child_process::runThisTestBinary("VuTraceChild.*", env);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_EQ(countLines(r.output, "[vu0-micro] "), c.lines) << (c.value ? c.value : "unset") << "\n" << r.output;
        if (c.lines) {
            EXPECT_NE(r.output.find("[vu0-micro] pc=0x40 vf1=(1,0.5,-2,1e-07) vf2=(0,0,0,0) -> vf28=(1,0.5,-2,1e-07)"),
                      std::string::npos)
                << r.output;
        }
    }
}

// The record read back by an independent reader of the file format: magic, version, size, then the
// fields at their documented offsets, the pc replaced by the vector's entry pc.
TEST(VuState, VectorFileReadsBackWithAStructReader) {
    VU1State state{};
    state.vf[3].f32[1] = 2.5f;
    state.vi[7] = -3;
    state.pc = 0x1230;
    state.status = 0xABC;
    // Needs more than 32 bits, so a cycle count cut to its low word would show up in the
    // comparison.
    state.cycle = 0x123456789ull;
    state.ebitPending = 1;
    state.tBitStop = 1;
    state.top = 0x2F0;
    state.itop = 0x11;
    state.branchPending = 1;
    state.branchTarget = 0x3FF8;
    state.branchDelay = 1;
    std::vector<uint8_t> micro(PS2Memory::kVu1MemorySize, 0x5A), data(PS2Memory::kVu1MemorySize, 0xA5);
    const std::string dir = std::string(KIVO_BINARY_DIR) + "/vu_vectors";
    // Clears vectors left by an earlier run, since the search below takes whatever .vec file it
    // finds in the directory.
    std::filesystem::remove_all(dir);
    ASSERT_TRUE(writeVu1Vector(dir, micro.data(), state, data.data(), 0x0040, 2));
    std::string vec;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".vec") vec = entry.path();
    }
    ASSERT_FALSE(vec.empty());
    // The offsets follow the record: 32 vf registers of 16 bytes put vf3's second lane at 3 * 16 +
    // 4 = 52, and vi starts at 512, so vi7 is at 540. The sum over bytes 638, 639, 649 to 651 and
    // 660 to 663 must be 0, which keeps padding from carrying stray memory into the file. The last
    // number is what follows the record, one 16384-byte memory.
    const std::string script =
        "import struct,sys\n"
        "b=open(sys.argv[1],'rb').read()\n"
        "m,v,n=struct.unpack_from('<III',b,0)\n"
        "s=b[12:12+n]\n"
        "print(hex(m),v,n,struct.unpack_from('<f',s,3*16+4)[0],struct.unpack_from('<i',s,512+7*4)[0],"
        "hex(struct.unpack_from('<I',s,608)[0]),hex(struct.unpack_from('<I',s,620)[0]),"
        "hex(struct.unpack_from('<Q',s,624)[0]),s[632],s[637],hex(struct.unpack_from('<I',s,640)[0]),"
        "hex(struct.unpack_from('<I',s,644)[0]),s[648],hex(struct.unpack_from('<I',s,652)[0]),"
        "struct.unpack_from('<I',s,656)[0],s[638]+s[639]+sum(s[649:652])+sum(s[660:664]),len(b)-12-n)\n";
    const std::string scriptPath = dir + "/read.py";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python opens it.
    std::ofstream(scriptPath) << script;
    const std::string command = "/usr/bin/python3 " + scriptPath + " " + vec;
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    char line[512] = {};
    ASSERT_NE(std::fgets(line, sizeof line, pipe), nullptr);
    pclose(pipe);
    EXPECT_EQ(std::string(line),
              "0x56315556 1 664 2.5 -3 0x40 0xabc 0x123456789 1 1 0x2f0 0x11 1 0x3ff8 1 0 16384\n");
}

TEST(VuTraceChild, ThreeInterpreterStarts) {
    if (!std::getenv("KIVO_VU_TRACE_CHILD")) GTEST_SKIP() << "runs as a child of VuTrace.Vu1EventLimit";
    InterpreterRig rig;
    Program p;
    p.pair(NOP() | kE, NOPL()).pair(NOP(), NOPL());
    std::memcpy(rig.micro.data(), p.words.data(), p.bytes());
    // One start more than the limit of 2 that the parent sets, so the third must go unlogged.
    for (int k = 0; k < 3; ++k) rig.run(0);
}

TEST(VuTrace, Vu1EventLimit) {
    const child_process::Result r =
        child_process::runThisTestBinary("VuTraceChild.ThreeInterpreterStarts", {"KIVO_VU_TRACE_CHILD=1", "KIVO_TRACE_VU1=2"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(countLines(r.output, "[vu1] start pc=0x0 top=0x0 itop=0x0"), 2) << r.output;
}
