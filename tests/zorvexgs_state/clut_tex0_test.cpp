// TEX0 and TEX2: the automatic mipmap bases, the fields TEX2 leaves alone, the flush of draws that
// need the palette being replaced, and what the renderer is asked to write back before a load.
#include "tests/zorvexgs_state/transfer_rig.h"

#include <gtest/gtest.h>

namespace {

using namespace transferrig;

constexpr u8 kTEX0_1 = 0x06, kTEX1_1 = 0x14, kTEX2_1 = 0x16, kTEXCLUT = 0x1C, kMIPTBP1_1 = 0x34;

u64 Tex0(u32 tbp0, u32 tbw, u32 psm, u32 tw, u32 th, u32 cbp = 0, u32 cpsm = 0, u32 csm = 0, u32 csa = 0,
         u32 cld = 0) {
    return u64{tbp0} | (u64{tbw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{cbp} << 37) |
           (u64{cpsm} << 51) | (u64{csm} << 55) | (u64{csa} << 56) | (u64{cld} << 61);
}

TEST(ClutTex0, MipmapBasesFromTex0) {
    struct Case {
        const char* name;
        bool mtba;
        u32 tbp0, psm, tw;
        bool derived;
        u32 tbp1, tbw1, tbp2, tbw2, tbp3, tbw3;
    };
    const Case cases[] = {
        {"TW 8 CT32", true, 100, 0x00, 8, true, 1124, 2, 1380, 1, 1444, 1},
        {"TW 9 T4", true, 0, 0x14, 9, true, 512, 4, 640, 2, 672, 1},
        {"TW 10 T8", true, 0, 0x13, 10, true, 4096, 8, 5120, 4, 5376, 2},
        {"TW 5 CT16 small levels", true, 16, 0x02, 5, true, 24, 1, 26, 1, 27, 1},
        {"bases wrap at 14 bits", true, 0x3F00, 0x00, 8, true, (0x3F00 + 1024) & 0x3FFF, 2, (0x3F00 + 1280) & 0x3FFF,
         1, (0x3F00 + 1344) & 0x3FFF, 1},
        {"TW 4 is left alone", true, 0, 0x00, 4, false, 0, 0, 0, 0, 0, 0},
        {"TW 10 of a 32-bit format is left alone", true, 0, 0x00, 10, false, 0, 0, 0, 0, 0, 0},
        {"a depth format is left alone", true, 0, 0x30, 8, false, 0, 0, 0, 0, 0, 0},
        {"without MTBA nothing changes", false, 0, 0x00, 8, false, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        const u64 old = 0xA000000000000000ull | 0x123;
        gs->Ad(kMIPTBP1_1, old);
        gs->Ad(kTEX1_1, c.mtba ? 1ull << 9 : 0);
        gs->Ad(kTEX0_1, Tex0(c.tbp0, 4, c.psm, c.tw, c.tw));
        const GIFRegMIPTBP1 m = gs->m_environment.CTXT[0].MIPTBP1;
        if (!c.derived) {
            EXPECT_EQ(m.U64, old);
            continue;
        }
        EXPECT_EQ(m.TBP1, c.tbp1);
        EXPECT_EQ(m.TBW1, c.tbw1);
        EXPECT_EQ(m.TBP2, c.tbp2);
        EXPECT_EQ(m.TBW2, c.tbw2);
        EXPECT_EQ(m.TBP3, c.tbp3);
        EXPECT_EQ(m.TBW3, c.tbw3);
        EXPECT_EQ(m.U64 >> 60, 0xAu);
    }
}

TEST(ClutTex0, Tex2KeepsTheTextureFieldsAndMasksCpsm) {
    auto gs = std::make_unique<TransferState>();
    const u64 tex0 = Tex0(0x1234, 7, 0x00, 9, 8) | (1ull << 34) | (3ull << 35);
    gs->Ad(kTEX0_1, tex0);
    const u64 tex2 = ~0ull & ~(7ull << 61);  // every bit, but no load
    gs->Ad(kTEX2_1, tex2);
    const GIFRegTEX0 got = gs->m_environment.CTXT[0].TEX0;
    EXPECT_EQ(got.U64 & 0x1FFC0FFFFFull, tex0 & 0x1FFC0FFFFFull);
    EXPECT_EQ(got.PSM, 0x3Fu);
    EXPECT_EQ(got.CBP, 0x3FFFu);
    // CPSM keeps its bits 1 and 3 only: 0xF is stored as 0xA, a CPSM of PSMCT24 as PSMCT32.
    EXPECT_EQ(got.CPSM, 0xAu);
    gs->Ad(kTEX0_1, Tex0(0, 1, 0x13, 4, 4, 0, 1));
    EXPECT_EQ(gs->m_environment.CTXT[0].TEX0.CPSM, 0u);
}

// A palette load flushes the queued draws that sample a palette, with reason CLUT CHANGE, before
// the new palette replaces theirs; draws without a palette stay queued.
TEST(ClutTex0, ReloadFlushesPalettedDraws) {
    struct Case {
        const char* name;
        u32 psm;
        bool flushed;
    };
    const Case cases[] = {{"PSMT8 draw", 0x13, true}, {"PSMT4 draw", 0x14, true}, {"PSMCT32 draw", 0x00, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        SpriteDraw d;
        d.prim_bits = 0x10;
        d.tex0 = Tex0(4096, 1, c.psm, 5, 5, 8000, 0, 0, 0, 1);
        QueueSprite(*gs, d);
        ASSERT_GT(gs->m_index_queue->count, 0u);
        gs->Ad(kTEX0_1, Tex0(4096, 1, 0x13, 5, 5, 9000, 0, 0, 0, 1));
        if (c.flushed) {
            ASSERT_EQ(gs->draws.size(), 1u);
            EXPECT_EQ(gs->draws[0].reason, GSState::CLUTCHANGE);
        } else {
            EXPECT_TRUE(gs->draws.empty());
        }
        EXPECT_EQ(gs->m_local_mem.m_clut.GetCLUTCBP(), 9000u);
    }
}

// Before a palette load the renderer is asked for the memory the load reads: CSM1 whole blocks from
// CBP on, CSM2 the row at (COU x 16, COV) as long as the texture's palette.
TEST(ClutTex0, LoadsAskForTheirSource) {
    struct Case {
        const char* name;
        u32 psm, cpsm, csm;
        u64 texclut;
        std::vector<GSVector4i> rects;
        u32 sbw;
    };
    const u64 texclut = 5 | (2ull << 6) | (7ull << 12);  // CBW 5, COU 2, COV 7
    const Case cases[] = {
        {"CSM1 T4 CT16", 0x14, 0x02, 0, 0, {{0, 0, 16, 8}}, 1},
        {"CSM1 T4 CT32", 0x14, 0x00, 0, 0, {{0, 0, 8, 8}, {0, 0, 8, 8}}, 1},
        {"CSM1 T8 CT16S", 0x13, 0x0A, 0, 0, {{0, 0, 16, 8}, {0, 0, 16, 8}}, 1},
        {"CSM1 T8 CT32", 0x13, 0x00, 0, 0, {{0, 0, 8, 8}, {0, 0, 8, 8}, {0, 0, 8, 8}, {0, 0, 8, 8}}, 1},
        {"CSM2 T4", 0x14, 0x02, 1, texclut, {{32, 7, 48, 8}}, 5},
        {"CSM2 T8", 0x13, 0x02, 1, texclut, {{32, 7, 288, 8}}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        gs->Ad(kTEXCLUT, c.texclut);
        gs->invalidations.clear();
        const u32 cbp = 0x3FFE;  // CSM1 block numbers wrap at 14 bits
        gs->Ad(kTEX0_1, Tex0(0, 1, c.psm, 4, 4, cbp, c.cpsm, c.csm, 0, 1));
        ASSERT_EQ(gs->invalidations.size(), c.rects.size());
        for (size_t i = 0; i < c.rects.size(); i++) {
            const Invalidation& inv = gs->invalidations[i];
            EXPECT_FALSE(inv.video);
            EXPECT_TRUE(inv.clut);
            EXPECT_EQ(inv.rect, c.rects[i]) << inv.rect.left << "," << inv.rect.top << "," << inv.rect.right << ","
                                            << inv.rect.bottom;
            EXPECT_EQ(inv.blit.SBP, c.csm ? cbp : (cbp + i) & 0x3FFF);
            EXPECT_EQ(inv.blit.SBW, c.sbw);
            EXPECT_EQ(inv.blit.SPSM, c.cpsm);
        }
    }
}

// A CSM2 palette the renderer drew: what it writes back into the rectangle it is asked for is what
// the load reads. Asked for an empty rectangle, it would write back nothing and the palette would
// come from stale local memory.
class WriteBackState : public TransferState {
public:
    // The renderer's newer pixels: every pixel of a rectangle it is asked for becomes 0x7C00 + x.
    void InvalidateLocalMem(const GIFRegBITBLTBUF& b, const GSVector4i& r, bool clut) override {
        TransferState::InvalidateLocalMem(b, r, clut);
        for (int y = r.top; y < r.bottom; y++)
            for (int x = r.left; x < r.right; x++)
                m_local_mem.WritePixel16(x, y, 0x7C00u + static_cast<u32>(x), static_cast<u32>(b.SBP),
                                         static_cast<u32>(b.SBW));
    }
};

TEST(ClutTex0, Csm2LoadSeesWhatTheRendererWroteBack) {
    auto gs = std::make_unique<WriteBackState>();
    gs->Ad(kTEXCLUT, 2 | (1ull << 6) | (3ull << 12));  // CBW 2, COU 1, COV 3
    gs->Ad(kTEX0_1, Tex0(0, 1, 0x14, 4, 4, 100, 0x02, 1, 0, 1));
    for (u32 i = 0; i < 16; i++)
        EXPECT_EQ(gs->m_local_mem.m_clut.m_clut[i], 0x7C00u + 16 + i) << "entry " << i;
}

// The same TEX0 again loads no palette unless the palette's source changed: an upload over its
// blocks makes the next TEX0 reload it, so draws after the upload use the new colours; an upload
// elsewhere keeps the loaded palette (memory changed behind the GS's back shows it was not reread).
TEST(ClutTex0, UploadOverThePaletteSourceReloadsIt) {
    constexpr u32 kCbp = 0x100;
    const u64 tex0 = Tex0(0, 1, 0x14, 4, 4, kCbp, 0x00, 0, 0, 1);  // PSMT4, 16 PSMCT32 colours, CLD 1
    auto upload = [](TransferState& gs, u32 dbp, const std::vector<u8>& colours) {
        gs.Send(Opening(Bitbltbuf(0, 0, 0, dbp, 1, 0x00), Trxpos(0, 0, 0, 0), Trxreg(8, 2), 0).bytes);
        gs.Send(Packet().Image(colours.data(), colours.size()).bytes);
    };
    auto palette = [](const TransferState& gs) {
        return std::vector<u16>(gs.m_local_mem.m_clut.m_clut, gs.m_local_mem.m_clut.m_clut + 1024);
    };
    const std::vector<u8> first = RandomBytes(64, 1), second = RandomBytes(64, 2);
    std::vector<u16> first_palette, second_palette;
    for (const auto& [colours, out] : {std::pair{&first, &first_palette}, std::pair{&second, &second_palette}}) {
        auto gs = std::make_unique<TransferState>();
        upload(*gs, kCbp, *colours);
        gs->Ad(kTEX0_1, tex0);
        *out = palette(*gs);
    }
    ASSERT_NE(first_palette, second_palette);

    struct Case {
        const char* name;
        u32 dbp;
        bool reloaded;
    };
    const Case cases[] = {
        {"over the palette's block", kCbp, true},
        {"on the next page", kCbp + 32, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto gs = std::make_unique<TransferState>();
        upload(*gs, kCbp, first);
        gs->Ad(kTEX0_1, tex0);
        ASSERT_EQ(palette(*gs), first_palette);
        upload(*gs, c.dbp, second);
        if (!c.reloaded) {
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 8; x++) {
                    u32 v;
                    std::memcpy(&v, second.data() + (y * 8 + x) * 4, 4);
                    gs->m_local_mem.WritePixel32(x, y, v, kCbp, 1);
                }
        }
        gs->Ad(kTEX0_1, tex0);
        EXPECT_EQ(palette(*gs), c.reloaded ? second_palette : first_palette);
    }
}

TEST(ClutTex0, DirtyBitOfTheQueuedContext) {
    auto gs = std::make_unique<TransferState>();
    SpriteDraw d;
    d.prim_bits = 0x10;
    d.tex0 = Tex0(4096, 1, 0x13, 5, 5, 8000);
    QueueSprite(*gs, d);
    const u32 bit = 1u << 15;
    // CLD alone is not compared.
    gs->Ad(kTEX0_1, Tex0(4096, 1, 0x13, 5, 5, 8000, 0, 0, 0, 0) | (2ull << 61));
    EXPECT_EQ(gs->m_dirty_regs & bit, 0u);
    gs->Ad(kTEX0_1, Tex0(4096, 1, 0x13, 5, 5, 8000, 0, 0, 3));
    EXPECT_NE(gs->m_dirty_regs & bit, 0u);
    gs->Ad(kTEX0_1, Tex0(4096, 1, 0x13, 5, 5, 8000));
    EXPECT_EQ(gs->m_dirty_regs & bit, 0u);
}

}  // namespace
