// Clears settled in GS memory: the same GIF packets go to the hardware renderer and to the program's
// GS front end with its CPU rasterizer, over the same random memory; a constant clear has no edge
// freedom, so the two 4 MiB images must be equal byte for byte.
#include "tests/zorvexgs_hw/hw_clear_kit.h"
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hwclear;

struct OracleRow {
    const char* name;
    u32 fbp, fbw, fpsm, fbmsk;
    u32 zbp, zpsm;  // zpsm: the low four bits of a Z format
    bool zmsk;
    int w, h;
    u32 rgba, z;
};

const OracleRow kRows[] = {
    {"640x448 PSMCT32 in whole page rows", 0, 10, 0x00, 0, 0, 0, true, 640, 448, 0x11223344, 0},
    {"640x450 PSMCT32, two rows pixel by pixel", 0, 10, 0x00, 0, 0, 0, true, 640, 450, 0x55667788, 0},
    {"PSMCT32 keeping the alpha bytes", 0, 10, 0x00, 0xFF000000, 0, 0, true, 640, 448, 0x01020304, 0},
    {"PSMCT32 with a mixed mask", 0x20, 10, 0x00, 0x0F0F00F0, 0, 0, true, 640, 480, 0xA5A5A5A5, 0},
    {"PSMCT16 masked over whole pages", 0, 10, 0x02, 0x00F8F8F8, 0, 0, true, 640, 448, 0x80F8F8F8, 0},
    {"PSMCT16 masked, rows past the pages", 0, 10, 0x02, 0x80000000, 0, 0, true, 640, 100, 0x8008F8F8, 0},
    {"PSMCT24", 0x40, 10, 0x01, 0, 0, 0, true, 640, 448, 0x00ABCDEF, 0},
    {"PSMZ24 depth", 0, 10, 0x00, 0xFFFFFFFF, 0x100, 1, false, 640, 448, 0, 0x00123456},
    {"PSMZ16 depth", 0, 10, 0x00, 0xFFFFFFFF, 0x100, 2, false, 640, 448, 0, 0x00001234},
    {"PSMZ32 depth", 0, 10, 0x00, 0xFFFFFFFF, 0x100, 0, false, 640, 450, 0, 0x89ABCDEF},
    {"depth right after the colour", 0, 10, 0x00, 0, 140, 0, false, 640, 448, 0x00000000, 0},
    {"buffer wrapping past block 0x3FFF", 0x1F0, 10, 0x00, 0, 0, 0, true, 640, 448, 0x7F00FF00, 0},
    {"depth wrapping past block 0x3FFF", 0, 10, 0x00, 0xFFFFFFFF, 0x1F8, 2, false, 640, 448, 0, 0x0000BEEF},
};

class ClearMemoryTest : public ClearTest {};

TEST_F(ClearMemoryTest, ClearsEqualTheProgramsGSMemory) {
    for (const OracleRow& c : kRows) {
        SCOPED_TRACE(c.name);
        FillMemory(0xC1EA5 + c.fbp + c.zbp);
        transferrig::ProgramGS program;
        program.Load(r->m_local_mem.vm8);
        const std::vector<u8> before(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);

        const Packet p = ClearPacket(hwtest::Frame(c.fbp, c.fbw, c.fpsm, c.fbmsk), hwtest::Zbuf(c.zbp, c.zpsm, c.zmsk),
                                     c.w, c.h, c.rgba, c.z);
        Send(p);
        program.Send(p.bytes);
        PrepareClear();

        const bool colour = c.fbmsk != 0xFFFFFFFF;
        const u32 fbp = c.fbp * 32, zbp = c.zbp * 32;
        const u32 cend = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, c.fbw, c.fpsm, r->m_draw_rect);
        const u32 zend = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp, c.fbw, 0x30 | c.zpsm, r->m_draw_rect);
        EXPECT_TRUE(r->TryGSMemClear(!colour, false, true, cend, c.zmsk, false, true, zend));

        const std::vector<u8> want = program.Memory();
        ASSERT_EQ(want.size(), size_t{GSLocalMemory::m_vmsize});
        size_t first = 0;
        EXPECT_EQ(transferrig::DifferingBytes(want.data(), r->m_local_mem.vm8, want.size(), &first), 0u)
            << "first at byte " << first;
        // Equal, and not because neither side wrote anything.
        EXPECT_NE(std::memcmp(before.data(), want.data(), want.size()), 0);
        hwq::DropQueuedDraw(*r);
    }
}

// The page-row fill and the per-pixel writes must agree wherever both could run: a rectangle of
// whole pages cleared once as a whole and once row band by row band from y = 1 (which the fast path
// never takes) leaves the same memory.
TEST_F(ClearMemoryTest, PageRowsEqualThePerPixelPath) {
    struct Row {
        u32 psm, fbmsk;
    };
    const Row rows[] = {{0x00, 0}, {0x00, 0x00FF00FF}, {0x01, 0x0000FF00}, {0x02, 0x00F800F8}, {0x0A, 0x80000000},
                        {0x30, 0}, {0x31, 0}, {0x32, 0}};
    for (const Row& c : rows) {
        SCOPED_TRACE(testing::Message() << "psm " << c.psm << " fbmsk " << std::hex << c.fbmsk);
        const GSOffset off = GSLocalMemory::GetOffset(0x400, 10, c.psm);
        r->m_draw_regs.FRAME.FBW = 10;
        r->m_draw_regs.FRAME.FBMSK = c.fbmsk;
        FillMemory(77);
        r->ClearGSLocalMemory(off, GSVector4i(0, 0, 640, 128), 0x9ABCDEF1);
        const std::vector<u8> fast(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
        FillMemory(77);
        r->ClearGSLocalMemory(off, GSVector4i(0, 1, 640, 128), 0x9ABCDEF1);
        r->ClearGSLocalMemory(off, GSVector4i(0, 0, 640, 1), 0x9ABCDEF1);
        EXPECT_EQ(std::memcmp(fast.data(), r->m_local_mem.vm8, fast.size()), 0);
    }
}

TEST_F(ClearMemoryTest, OnlyClearsAboutAsWideAsTheBufferAreTaken) {
    struct Row {
        u32 fbw;
        int width;
        bool taken;
    };
    const Row rows[] = {{10, 576, true}, {10, 575, false}, {10, 640, true}, {0, 1, true}, {0, 640, true},
                        {1, 1, true}};
    for (const Row& c : rows) {
        SCOPED_TRACE(testing::Message() << "FBW " << c.fbw << " width " << c.width);
        Send(ClearPacket(hwtest::Frame(0, c.fbw, 0), hwtest::Zbuf(0x100, 0, true), c.width, 32, 0, 0));
        PrepareClear();
        const std::vector<u8> before(r->m_local_mem.vm8, r->m_local_mem.vm8 + GSLocalMemory::m_vmsize);
        EXPECT_EQ(r->TryGSMemClear(true, false, false, 0, true, false, false, 0), c.taken);
        hwq::DropQueuedDraw(*r);
    }
    // A draw with gaps is never settled in memory.
    Send(ClearPacket(hwtest::Frame(0, 10, 0), hwtest::Zbuf(0x100, 0, true), 640, 32, 0, 0));
    PrepareClear();
    r->m_gap_state = GSState::HasGaps;
    EXPECT_FALSE(r->TryGSMemClear(true, false, false, 0, true, false, false, 0));
}

TEST_F(ClearMemoryTest, CommittedClearsAreRecordedAsTransfers) {
    Send(ClearPacket(hwtest::Frame(0, 10, 0), hwtest::Zbuf(0x100, 1, false), 640, 448, 0x12345678, 0x42));
    PrepareClear();
    r->m_transfer_list.clear();
    const u32 cend = GSLocalMemory::GetUnwrappedEndBlockAddress(0, 10, 0, r->m_draw_rect);
    const u32 zend = GSLocalMemory::GetUnwrappedEndBlockAddress(0x2000, 10, 0x31, r->m_draw_rect);
    // Colour written but not committed, depth committed: only the depth is a finished transfer.
    EXPECT_FALSE(r->TryGSMemClear(false, false, false, cend, false, false, true, zend));
    ASSERT_EQ(r->m_transfer_list.size(), 1u);
    const GSState::GSTransferRecord& rec = r->m_transfer_list[0];
    EXPECT_EQ(rec.transfer_type, 3u);
    EXPECT_EQ(static_cast<u32>(rec.blit.DBP), 0x2000u);
    EXPECT_EQ(static_cast<u32>(rec.blit.DBW), 10u);
    EXPECT_EQ(static_cast<u32>(rec.blit.DPSM), 0x31u);
    EXPECT_FALSE(rec.gpu_done);
    EXPECT_TRUE(rec.rect == GSVector4i(0, 0, 640, 448));
    // Memory holds both values.
    EXPECT_EQ(r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(5, 7, 0, 10)], 0x12345678u);
    EXPECT_EQ(r->m_local_mem.vm32[GSLocalMemory::PixelAddress32Z(5, 7, 0x2000, 10)] & 0xFFFFFF, 0x42u);
}

}  // namespace
