// A VU1 program reaches VU1 through a VIF1 stream (MPG upload, UNPACK of its data, MSCAL), transforms
// three vertices and XGKICKs a gouraud triangle; the path-1 packet that reaches the GS is the same on
// the accurate and the lean core, with and without the VU1 thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <sstream>

#include "gs/gs.h"
#include "runtime/ps2_memory.h"
#include "runtime/ps2_runtime.h"
#include "tests/testkit/child_process.h"
#include "tests/testkit/vu_encoder.h"

using namespace vu_encode;

namespace {

// Builds a VIF1 stream by hand, sends it through the runtime and compares the GS packet that comes
// out. vifCode packs command, count and immediate into one word without masking, so each argument
// must fit its field. transformProgram and vifStream share one data layout in quadwords: matrix at
// 0, vertices at 4, GIF tag at 16, then a colour and a position per vertex. The child test checks
// the packet and prints it; the parent repeats the child for each core and thread setting and
// compares the printed lines.
uint32_t vifCode(uint32_t cmd, uint32_t num, uint32_t imm) { return (cmd << 24) | (num << 16) | imm; }

void putFloat(std::vector<uint32_t>& out, float v) {
    uint32_t b;
    std::memcpy(&b, &v, 4);
    out.push_back(b);
}

Program transformProgram() {
    Program p;
    p.pair(NOP(), LQ(XYZW, 1, 0, 0)).pair(NOP(), LQ(XYZW, 2, 0, 1)).pair(NOP(), LQ(XYZW, 3, 0, 2));
    p.pair(NOP(), LQ(XYZW, 4, 0, 3));
    // vi1 points at the first vertex, vi2 at the first position slot (tag at 16, colour at 17,
    // position at 18) and vi3 counts the three vertices.
    p.pair(NOP(), IADDIU(1, 0, 4)).pair(NOP(), IADDIU(2, 0, 18)).pair(NOP(), IADDIU(3, 0, 3));
    p.pair(NOP(), LQI(XYZW, 5, 1));                     // pair 7: the loop
    // The matrix is stored by columns: the accumulator gathers column 0 * x, column 1 * y and
    // column 2 * z, and the final MADD adds column 3 * w into vf6.
    p.pair(MULAbc(0, XYZW, 1, 5), NOPL());
    p.pair(MADDAbc(1, XYZW, 2, 5), NOPL());
    p.pair(MADDAbc(2, XYZW, 3, 5), NOPL());
    p.pair(MADDbc(3, XYZW, 6, 4, 5), NOPL());
    p.pair(FTOI(1, XYZW, 7, 6), NOPL());
    p.pair(NOP(), ISUBIU(3, 3, 1));
    p.pair(NOP(), SQ(XYZW, 7, 2, 0));
    // Steps over the next colour, so positions land at 18, 20 and 22 and the colours from the
    // template survive.
    p.pair(NOP(), IADDIU(2, 2, 2));
    // The offset counts from the pair after the branch: the branch is pair 16, so 16 + 1 - 10 = 7.
    p.pair(NOP(), IBNE(0, 3, -10)).pair(NOP(), NOPL());  // back to pair 7
    p.pair(NOP(), IADDIU(4, 0, 16));
    p.pair(NOP() | kE, XGKICK(4)).pair(NOP(), NOPL());
    return p;
}

// The VIF1 stream: STCYCL, MPG, UNPACK V4-32 of the matrix, vertices and the packet template, MSCAL.
std::vector<uint32_t> vifStream() {
    std::vector<uint32_t> s;
    // Sets both cycle fields to 1, so UNPACK writes consecutive quadwords. It also puts the MPG
    // data at byte 8 of the stream, on the 64-bit boundary that MPG data needs.
    s.push_back(vifCode(0x01, 0, 0x0101));
    const Program program = transformProgram();
    // MPG counts in 8-byte pairs: 21 here.
    s.push_back(vifCode(0x4A, program.bytes() / 8, 0));
    s.insert(s.end(), program.words.begin(), program.words.end());
    std::vector<uint32_t> data;
    const float matrix[4][4] = {{2, 0, 0, 0}, {0, 2, 0, 0}, {0, 0, 1, 0}, {100, 200, 5, 1}};
    for (const auto& column : matrix) {
        for (float v : column) putFloat(data, v);
    }
    const float vertices[3][4] = {{10, 20, 0, 1}, {300, 40, 0, 1}, {150, 220, 0, 1}};
    for (const auto& vertex : vertices) {
        for (float v : vertex) putFloat(data, v);
    }
    while (data.size() < 16 * 4) data.push_back(0);
    // GIF tag: NLOOP 3, EOP, PRE with PRIM = gouraud triangle, PACKED, NREG 2: RGBAQ, XYZ2.
    const uint64_t tag = 3u | (1u << 15) | (1ull << 46) | (0xBull << 47) | (2ull << 60);
    data.push_back(static_cast<uint32_t>(tag));
    data.push_back(static_cast<uint32_t>(tag >> 32));
    // Register descriptors are read from the low nibble up: 1 is RGBAQ, then 5 is XYZ2, matching
    // the colour-then-position order below.
    data.push_back(0x51);
    data.push_back(0);
    const uint32_t colours[3][4] = {{255, 0, 0, 128}, {0, 255, 0, 128}, {0, 0, 255, 128}};
    for (const auto& colour : colours) {
        data.insert(data.end(), colour, colour + 4);
        // Leaves an empty position slot that the program's SQ fills in.
        for (int k = 0; k < 4; ++k) data.push_back(0);
    }
    // UNPACK counts in quadwords: 16 + 1 + 3 * 2 = 23.
    s.push_back(vifCode(0x6C, static_cast<uint32_t>(data.size() / 4), 0));
    s.insert(s.end(), data.begin(), data.end());
    s.push_back(vifCode(0x14, 0, 0));
    return s;
}

}  // namespace

// Runs in a child process per core and thread setting; prints the packet it saw.
TEST(VuVifChild, TransformsAndKicks) {
    if (!std::getenv("KIVO_VU_TEST_CHILD")) GTEST_SKIP() << "runs as a child of VuVif.SamePacketOnEveryCore";
    PS2Runtime runtime;
    ASSERT_TRUE(runtime.memory().initialize(kPs2MainMemorySize));
    ASSERT_TRUE(runtime.syncCoreSubsystems());
    std::mutex mutex;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
    // With KIVO_MTVU=1 the packet may arrive on another thread, hence the lock and the copy of the
    // bytes. The mtvuWait below has to come before the packets are checked.
    runtime.gs().setPacketObserver([&](const uint8_t* data, uint32_t size, uint32_t path) {
        std::lock_guard lock(mutex);
        packets.emplace_back(path, std::vector<uint8_t>(data, data + size));
    });
    const std::vector<uint32_t> stream = vifStream();
    runtime.memory().processVIF1Data(reinterpret_cast<const uint8_t*>(stream.data()),
                                     static_cast<uint32_t>(stream.size() * 4));
    runtime.memory().mtvuWait();
    std::lock_guard lock(mutex);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].first, 1u) << "XGKICK output is path 1";
    const std::vector<uint8_t>& bytes = packets[0].second;
    ASSERT_EQ(bytes.size(), 7u * 16);
    // x' = 2x + 100, y' = 2y + 200, z' = 5, in 12.4 fixed point.
    const int32_t expected[3][3] = {{120, 240, 5}, {700, 280, 5}, {400, 640, 5}};
    for (int v = 0; v < 3; ++v) {
        int32_t xyz[4];
        // Position v is at quadword 2 + 2 * v, after the tag and its own colour. For vertex 1, x
        // is 300 * 2 + 100 = 700, stored as 11200.
        std::memcpy(xyz, bytes.data() + 16 * (2 + 2 * v), 16);
        for (int k = 0; k < 3; ++k) EXPECT_EQ(xyz[k], expected[v][k] * 16) << "vertex " << v << " lane " << k;
    }
    std::ostringstream hex;
    // Without the cast a uint8_t would print as a character instead of a number.
    for (uint8_t b : bytes) hex << std::hex << static_cast<int>(b) << ".";
    std::printf("packet=%s\n", hex.str().c_str());
}

TEST(VuVif, SamePacketOnEveryCore) {
    std::string first;
    for (const char* core : {"accurate", "lean", ""}) {
        for (const char* mtvu : {"0", "1"}) {
            const child_process::Result r = child_process::runThisTestBinary(
                "VuVifChild.*", {"KIVO_VU_TEST_CHILD=1", std::string("KIVO_VU1_CORE=") + core,
                                 std::string("KIVO_MTVU=") + mtvu});
            EXPECT_EQ(r.exitCode, 0) << core << " mtvu " << mtvu << ":\n" << r.output;
            const std::string line = std::string("[vu1] core: ") + (core[0] == 'a'   ? "accurate interpreter"
                                                                    : core[0] == 'l' ? "lean"
                                                                                     : "lean + recompiled chunks");
            EXPECT_NE(r.output.find(line + " (0 chunks linked)"), std::string::npos) << r.output;
            const std::size_t at = r.output.find("packet=");
            ASSERT_NE(at, std::string::npos) << r.output;
            const std::string packet = r.output.substr(at, r.output.find('\n', at) - at);
            // The accurate core without the VU1 thread runs first and becomes the reference for
            // the other five runs.
            if (first.empty()) first = packet;
            EXPECT_EQ(packet, first) << core << " mtvu " << mtvu;
        }
    }
}
