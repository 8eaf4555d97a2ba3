// Local-to-local moves against the program's CPU backend given the same packets. Where the GS's
// own order inside a page differs from the backend's plain direction order (overlapping moves
// within one page), the expected memory is the copy made through a temporary buffer, which is what
// that order preserves.
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

using namespace transferrig;

enum class Expect { Program, ThroughTemporary };

struct MoveCase {
    const char* name;
    u32 sbp, sbw, spsm, dbp, dbw, dpsm;
    u32 ssax, ssay, dsax, dsay, w, h, dir;
    Expect expect;
};

const MoveCase kMoves[] = {
    {"inside-page overlap copied right to left", 0, 1, 0, 0, 1, 0, 0, 0, 8, 0, 64, 32, 0, Expect::ThroughTemporary},
    {"overlap past the first page reads overwritten pixels", 0, 4, 0, 0, 4, 0, 0, 0, 70, 0, 128, 1, 0, Expect::Program},
    {"inside-page overlap downwards copied bottom to top", 0, 1, 0, 0, 1, 0, 0, 0, 0, 4, 64, 32, 0,
     Expect::ThroughTemporary},
    {"DIR 1 moving up keeps the top-down order", 64, 2, 0, 64, 2, 0, 3, 9, 3, 2, 50, 20, 1, Expect::ThroughTemporary},
    {"DIR 3 between buffers", 0, 4, 0, 512, 4, 0, 5, 7, 9, 3, 77, 41, 3, Expect::Program},
    {"CT32 to Z32", 0, 4, 0x00, 256, 4, 0x30, 1, 2, 3, 4, 100, 50, 0, Expect::Program},
    {"Z32 to CT32", 256, 4, 0x30, 0, 4, 0x00, 7, 1, 0, 0, 64, 32, 2, Expect::Program},
    {"CT24 keeps the upper byte", 0, 4, 0x01, 512, 4, 0x01, 3, 3, 11, 5, 90, 30, 0, Expect::Program},
    {"Z24 to CT24", 0, 4, 0x31, 512, 4, 0x01, 0, 0, 0, 0, 64, 64, 1, Expect::Program},
    {"CT32 to CT16 writes the low half", 0, 4, 0x00, 512, 4, 0x02, 0, 0, 5, 5, 70, 40, 0, Expect::Program},
    {"CT16S to Z16", 0, 4, 0x0A, 512, 4, 0x32, 2, 2, 1, 1, 60, 30, 2, Expect::Program},
    {"T8 to T8", 0, 4, 0x13, 512, 4, 0x13, 9, 5, 0, 17, 130, 70, 0, Expect::Program},
    {"T4 to T4", 0, 4, 0x14, 512, 4, 0x14, 33, 1, 7, 0, 133, 90, 3, Expect::Program},
    {"T8H to T8H", 0, 4, 0x1B, 512, 4, 0x1B, 1, 1, 2, 2, 40, 40, 0, Expect::Program},
    {"T4HL to T4HH", 0, 4, 0x24, 512, 4, 0x2C, 0, 0, 3, 3, 40, 40, 0, Expect::Program},
    {"T8 to CT32 through the pixel routines", 0, 4, 0x13, 512, 4, 0x00, 0, 0, 0, 0, 70, 33, 0, Expect::Program},
    {"RRW 0 copies nothing", 0, 4, 0, 0, 4, 0, 0, 0, 8, 0, 0, 10, 0, Expect::Program},
    // The program's backend runs on into the next page row instead.
    {"columns wrap at 2048", 0, 32, 0, 1024, 32, 0, 2040, 0, 2030, 3, 40, 5, 0, Expect::ThroughTemporary},
};

// The expected memory of a move made through a temporary buffer: every source pixel is read
// before any destination pixel is written.
std::vector<u8> MoveThroughTemporary(TransferState& gs, const MoveCase& c, const std::vector<u8>& before) {
    std::vector<u8> keep(gs.Vram(), gs.Vram() + GSLocalMemory::m_vmsize);
    std::memcpy(gs.Vram(), before.data(), before.size());
    const GSPixelFormatInfo& s = GSLocalMemory::m_psm[c.spsm];
    const GSPixelFormatInfo& d = GSLocalMemory::m_psm[c.dpsm];
    std::vector<u32> pixels;
    for (u32 y = 0; y < c.h; y++)
        for (u32 x = 0; x < c.w; x++)
            pixels.push_back((gs.m_local_mem.*s.readPixel)(static_cast<int>((c.ssax + x) & 2047),
                                                              static_cast<int>(c.ssay + y), c.sbp, c.sbw));
    size_t k = 0;
    for (u32 y = 0; y < c.h; y++)
        for (u32 x = 0; x < c.w; x++)
            (gs.m_local_mem.*d.writePixel)(static_cast<int>((c.dsax + x) & 2047), static_cast<int>(c.dsay + y),
                                           pixels[k++], c.dbp, c.dbw);
    std::vector<u8> expected(gs.Vram(), gs.Vram() + GSLocalMemory::m_vmsize);
    std::memcpy(gs.Vram(), keep.data(), keep.size());
    return expected;
}

TEST(TransferMove, MovesMatchTheProgramOrTheGSOrder) {
    size_t compared = 0, differing = 0;
    for (const MoveCase& c : kMoves) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        ProgramGS program;
        const auto before = RandomBytes(GSLocalMemory::m_vmsize, 11);
        std::memcpy(gs->Vram(), before.data(), before.size());
        program.Load(before.data());
        const Packet p = Opening(Bitbltbuf(c.sbp, c.sbw, c.spsm, c.dbp, c.dbw, c.dpsm),
                                 Trxpos(c.ssax, c.ssay, c.dsax, c.dsay, c.dir), Trxreg(c.w, c.h), 2);
        const u64 n0 = GSState::s_transfer_n;
        gs->Send(p.bytes);
        EXPECT_EQ(gs->m_environment.TRXDIR.XDIR, 3u);
        EXPECT_EQ(GSState::s_transfer_n, n0 + 1);
        ASSERT_EQ(gs->m_transfer_list.size(), 1u);
        EXPECT_EQ(gs->m_transfer_list[0].transfer_type, 1u);
        EXPECT_EQ(gs->m_transfer_list[0].rect,
                  GSVector4i(static_cast<int>(c.dsax), static_cast<int>(c.dsay), static_cast<int>(c.dsax + c.w),
                             static_cast<int>(c.dsay + c.h)));
        // The source is brought up to date before it is read, the destination told before it is written.
        ASSERT_EQ(gs->invalidations.size(), 2u);
        EXPECT_FALSE(gs->invalidations[0].video);
        EXPECT_FALSE(gs->invalidations[0].clut);
        EXPECT_EQ(gs->invalidations[0].rect,
                  GSVector4i(static_cast<int>(c.ssax), static_cast<int>(c.ssay), static_cast<int>(c.ssax + c.w),
                             static_cast<int>(c.ssay + c.h)));
        EXPECT_TRUE(gs->invalidations[1].video);

        std::vector<u8> expected;
        if (c.expect == Expect::Program) {
            program.Send(p.bytes);
            expected = program.Memory();
        } else {
            expected = MoveThroughTemporary(*gs, c, before);
        }
        ASSERT_EQ(expected.size(), size_t{GSLocalMemory::m_vmsize});
        size_t first = 0;
        const size_t d = DifferingBytes(gs->Vram(), expected.data(), expected.size(), &first);
        EXPECT_EQ(d, 0u) << "first at byte " << first;
        if (c.expect == Expect::Program) {
            compared++;
            differing += d;
        }
    }
    std::printf("[move] %zu cases against the program's GS, %zu differing bytes\n", compared, differing);
}

// 24-bit moves keep the destination's upper byte, which a copy of whole words would not.
TEST(TransferMove, TwentyFourBitMovesKeepTheDestinationAlpha) {
    auto gs = std::make_unique<TransferState>();
    for (int x = 0; x < 8; x++) {
        gs->m_local_mem.WritePixel32(x, 0, 0xAA000000u | static_cast<u32>(x), 0, 1);
        gs->m_local_mem.WritePixel32(x, 0, 0x11FFFFFFu, 64, 1);
    }
    gs->Send(Opening(Bitbltbuf(0, 1, 0x01, 64, 1, 0x01), Trxpos(0, 0, 0, 0), Trxreg(8, 1), 2).bytes);
    for (int x = 0; x < 8; x++)
        EXPECT_EQ(gs->m_local_mem.ReadPixel32(x, 0, 64, 1), 0x11000000u | static_cast<u32>(x));
}

TEST(TransferMove, EndedMovesOnlyCount) {
    auto gs = std::make_unique<TransferState>();
    const auto before = RandomBytes(GSLocalMemory::m_vmsize, 4);
    std::memcpy(gs->Vram(), before.data(), before.size());
    // XDIR 3 starts nothing.
    gs->Send(Opening(Bitbltbuf(0, 1, 0, 64, 1, 0), Trxpos(0, 0, 0, 0), Trxreg(8, 8), 3).bytes);
    EXPECT_TRUE(gs->m_transfer_list.empty());
    // A move finishes in one call: IMAGE data after it is dropped, and Move called again only counts.
    gs->Send(Opening(Bitbltbuf(0, 1, 0, 64, 1, 0), Trxpos(0, 0, 0, 0), Trxreg(8, 8), 2).bytes);
    const std::vector<u8> after_move(gs->Vram(), gs->Vram() + GSLocalMemory::m_vmsize);
    const u64 n0 = GSState::s_transfer_n;
    const size_t records = gs->m_transfer_list.size();
    const size_t hooks = gs->invalidations.size();
    Packet image;
    const u8 data[32] = {};
    image.Image(data, sizeof(data));
    gs->Send(image.bytes);
    EXPECT_EQ(GSState::s_transfer_n, n0);
    gs->GSState::Move();
    EXPECT_EQ(GSState::s_transfer_n, n0 + 1);
    EXPECT_EQ(gs->m_transfer_list.size(), records);
    EXPECT_EQ(gs->invalidations.size(), hooks);
    EXPECT_EQ(std::memcmp(gs->Vram(), after_move.data(), after_move.size()), 0);
    // A second move to the same base merges into the first's record.
    gs->Send(Opening(Bitbltbuf(0, 1, 0, 64, 1, 0), Trxpos(0, 0, 40, 30), Trxreg(8, 8), 2).bytes);
    ASSERT_EQ(gs->m_transfer_list.size(), 1u);
    EXPECT_EQ(gs->m_transfer_list[0].rect, GSVector4i(0, 0, 48, 38));
}

}  // namespace
