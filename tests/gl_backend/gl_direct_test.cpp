// GLDirect's GL-side operations: when a palette load reads GPU pages back, and a local-to-local transfer
// between two GPU targets.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include "gs/gl/gl_direct.h"
#include "gs/gs.h"
#include "gs/gs_mem.h"
#include "tests/gl_backend/gl_backend_rig.h"
#include "tests/gs_gl/gl_test_context.h"
#include "tests/testkit/child_process.h"

namespace {

struct ClutStep {
    uint8_t psm, cld;
    uint32_t cbp;
    bool readsBack;
};

// In one process: loads in order; slot 0 remembers CLD 2 and 4, slot 1 CLD 3 and 5.
const ClutStep kClutSteps[] = {
    {0x13, 1, 100, true},   // CLD 1: always
    {0x13, 2, 200, true},   // slot 0 = 200
    {0x14, 4, 200, false},  // same CBP as slot 0
    {0x14, 4, 300, true},   // slot 0 = 300
    {0x1B, 3, 400, true},   // slot 1 = 400
    {0x24, 5, 400, false},  // same as slot 1
    {0x2C, 5, 300, true},   // slot 0's CBP does not count for CLD 5
    {0x13, 4, 300, false},  // slot 0 is still 300
    {0x13, 2, 300, true},   // CLD 2: always
    {0x13, 0, 500, false},  // no load
    {0x00, 1, 600, false},  // not an indexed texture
    {0x13, 6, 700, false},  // CLD 6 and 7 are not loads here
};

TEST(GLDirectClutChild, Loads) {
    if (!std::getenv("KIVO_GL_CLUT_CHILD")) GTEST_SKIP() << "runs as a child of GLDirectClut.ReadsBackOnlyWhenALoadCanHappen";
    std::vector<uint8_t> vram(4u << 20);
    GLDirect direct;
    direct.bindMemory(vram.data(), static_cast<uint32_t>(vram.size()));
    for (const ClutStep& s : kClutSteps) {
        GSTex0Reg tex0{};
        tex0.PSM = s.psm;
        tex0.CLD = s.cld;
        tex0.CBP = s.cbp;
        direct.LoadClut(tex0, GSTexClutReg{});
        std::fprintf(stderr, "step done\n");
    }
    std::fprintf(stderr, "slots %u %u\n", direct.clutBase(0), direct.clutBase(1));
}

TEST(GLDirectClut, ReadsBackOnlyWhenALoadCanHappen) {
    const child_process::Result r =
        child_process::runThisTestBinary("GLDirectClutChild.*", {"KIVO_GL_CLUT_CHILD=1", "KIVO_GL_TRACE_READBACK=0"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::string expected;
    for (const ClutStep& s : kClutSteps) {
        if (s.readsBack) {
            char line[96];
            std::snprintf(line, sizeof line, "[gl:clut] cbp %u cpsm 0x0 csm 0 csa 0 psm 0x%x cld %u\n", s.cbp, s.psm,
                          s.cld);
            expected += line;
        }
        expected += "step done\n";
    }
    expected += "slots 300 300\n";
    std::string got;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[gl:clut]", 0) == 0 || line == "step done" || line.rfind("slots ", 0) == 0) got += line + "\n";
    }
    EXPECT_EQ(got, expected) << r.output;
}

class GLDirectTransfer : public gl_test::GLTest {};

uint64_t bitbltbuf(uint32_t sbp, uint32_t sbw, uint32_t dbp, uint32_t dbw) {
    return sbp | (uint64_t(sbw) << 16) | (uint64_t(dbp) << 32) | (uint64_t(dbw) << 48);
}

// A copy between two targets that both hold their newest pixels on the GPU: the source is read back
// first, and the destination's GPU pixels must not overwrite the copy later.
TEST_F(GLDirectTransfer, LocalToLocalBetweenTwoGpuTargets) {
    GSRegisters registers;
    std::vector<uint8_t> vram(4u << 20);
    GS gs;
    gs.shadow = true;
    gs.init(vram.data(), static_cast<uint32_t>(vram.size()), &registers);
    gs.setRasterBackend(std::make_unique<GLDirect>());
    constexpr uint32_t kSource = 0xFF2040A0u, kDestination = 0xFF00C010u, kDestinationPage = 70;
    for (const gl_rig::Packet& p : {gl_rig::sprite(0, 0, 0, 64, 32, kSource),
                                    gl_rig::sprite(kDestinationPage, 0, 0, 64, 32, kDestination)}) {
        gs.processGIFPacket(p.data(), p.size(), 3);
    }
    gl_rig::Packet copy;
    copy.tag(4, 0, 1, 0xE);
    copy.ad(0x50, bitbltbuf(0, 10, kDestinationPage * 32, 10));
    copy.ad(0x51, 8 | (uint64_t(8) << 16) | (uint64_t(20) << 32) | (uint64_t(4) << 48));
    copy.ad(0x52, 16 | (uint64_t(16) << 32));
    copy.ad(0x53, 2);
    gs.processGIFPacket(copy.data(), copy.size(), 3);

    std::vector<uint8_t> memory;
    gs.rasterBackend()->SnapshotVram(memory);
    ASSERT_EQ(memory.size(), vram.size());
    const uint32_t bp = kDestinationPage * 32;
    for (auto [x, y, want] : {std::tuple{20u, 4u, kSource}, {35u, 19u, kSource}, {19u, 4u, kDestination},
                              {36u, 19u, kDestination}, {20u, 20u, kDestination}, {63u, 31u, kDestination}}) {
        EXPECT_EQ(GSMem::ReadCT32(memory.data(), bp, 10, x, y), want) << x << "," << y;
    }
    EXPECT_EQ(GSMem::ReadCT32(memory.data(), 0, 10, 8, 8), kSource);
}

}  // namespace
