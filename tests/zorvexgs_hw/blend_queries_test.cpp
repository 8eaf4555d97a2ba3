// What the draw's blending and tests read of the destination and write to it, from the draw's own
// registers, the context's ALPHA and the draw's alpha range; and the question whether the previous
// draw's EE upload wrote the texture.
#include "hw_kit.h"

namespace hwtest {
namespace {

constexpr u32 CT32 = GSTextureCache::PSMCT32, CT24 = GSTextureCache::PSMCT24, CT16 = GSTextureCache::PSMCT16;
// ALPHA selectors: A, B, D: 0 Cs, 1 Cd, 2 zero; C: 0 As, 1 Ad, 2 FIX.
struct Alpha {
    u32 a, b, c, d, fix = 0x80;
    // The selectors take two bits each from bit 0 and FIX starts at bit 32: {0, 1, 0, 1} with the
    // default FIX of 0x80 packs to 0x8000000044.
    u64 value() const { return u64{a} | (u64{b} << 2) | (u64{c} << 4) | (u64{d} << 6) | (u64{fix} << 32); }
};

// Queues no vertices. A case writes the registers and the alpha range into the renderer by hand
// and then asks its questions directly, so no draw is flushed here.
class BlendQueries : public HWTest {
public:
    // A draw with these registers and an alpha range of [amin, amax], as the entry leaves it.
    void Use(bool abe, const Alpha& alpha, u32 psm, u32 fbmsk, const TestReg& test, int amin = 0x80, int amax = 0x80,
             u32 scanmsk = 0) {
        r->m_environment.PRIM = GIFRegPRIM(abe ? kABE : 0);
        r->m_environment.SCANMSK.MSK = scanmsk;
        r->m_environment.CTXT[0].ALPHA = GIFRegALPHA(alpha.value());
        // PRIM, SCANMSK and ALPHA are in the environment before it is selected, while FRAME and
        // TEST go straight into the draw's own registers after the switch.
        r->SwitchToEnvironment(&r->m_environment);
        r->m_draw_regs.FRAME = GIFRegFRAME(Frame(0, 10, psm, fbmsk));
        r->m_draw_regs.TEST = GIFRegTEST(test.value());
        // With no vertices to measure, the range has to be planted and marked valid.
        r->m_vertex_trace.m_alpha.valid = true;
        r->m_vertex_trace.m_alpha.pair[0] = {amin, amax};
        r->m_vertex_trace.m_alpha.pair[1] = {amin, amax};
    }
};

TEST_F(BlendQueries, WhatTheDrawWritesAndReads) {
    const Alpha mix{0, 1, 0, 1};            // (Cs - Cd) * As + Cd
    const Alpha keep_dst{0, 0, 0, 1};       // (Cs - Cs) * As + Cd: Cd
    const Alpha add_fix0{0, 1, 2, 1, 0};    // (Cs - Cd) * 0 + Cd
    const Alpha replace{0, 2, 2, 2, 0x80};  // Cs * FIX
    const Alpha zero_term{2, 2, 0, 2};      // (0 - 0) * As + 0
    const TestReg plain;
    TestReg never_zb;
    // ATE on with ATST 0 (NEVER) makes every pixel fail, and AFAIL 2 lets a failing pixel write
    // depth only. The AFAIL of 3 below lets it write RGB but neither alpha nor depth.
    never_zb.ate = 1;
    never_zb.atst = 0;
    never_zb.afail = 2;
    TestReg never_rgb = never_zb;
    never_rgb.afail = 3;
    TestReg date;
    date.date = 1;

    struct Case {
        const char* name;
        bool abe;
        Alpha alpha;
        u32 psm, fbmsk;
        TestReg test;
        // Only the upper end of the alpha range varies. The loop passes 0 as the lower end, so an
        // amax of 0 means that As is 0 for the whole draw.
        int amax;
        u32 scanmsk;
        // A row that expects discarded also expects dst_colour to be false, since some old pixels
        // survive, while its dst_rgb stays true: that answer does not count discarded pixels.
        bool needs_blending, rt_written, cs, as, discarded, dst_colour, dst_rgb, dst_alpha;
    };
    // (Cs - Cd) * 0 + Cd is Cd, so the row with amax 0 and FBMSK 0xFF000000 changes neither colour
    // nor alpha and IsRTWritten is false. PSMCT16 keeps the top five bits of a colour channel, so
    // 0x00F8F8F8 already masks all the stored colour and only alpha is left to write.
    const Case cases[] = {
        {"opaque write", false, mix, CT32, 0, plain, 0x80, 0, false, true, false, false, false, true, true, true},
        {"a blend onto the destination", true, mix, CT32, 0, plain, 0x80, 0, true, true, true, true, false, false,
         false, true},
        {"a blend of zero alpha leaves colour alone", true, mix, CT32, 0xFF000000, plain, 0, 0, true, false, false,
         false, false, false, false, false},
        {"A = B with D = Cd keeps the colour", true, keep_dst, CT32, 0xFF000000, plain, 0x80, 0, true, false, false,
         false, false, false, false, false},
        {"FIX 0 with D = Cd keeps the colour", true, add_fix0, CT32, 0xFF000000, plain, 0x80, 0, true, false, false,
         false, false, false, false, false},
        {"alpha written still writes the target", true, keep_dst, CT32, 0x00FFFFFF, plain, 0x80, 0, false, true,
         false, false, false, false, false, true},
        {"Cs times FIX replaces the destination", true, replace, CT32, 0, plain, 0, 0, true, true, true, false, false,
         true, true, true},
        {"zero term onto zero replaces it", true, zero_term, CT32, 0, plain, 0x80, 0, true, true, false, false, false,
         true, true, true},
        {"16-bit colour masked to its stored bits", true, mix, CT16, 0x00F8F8F8, plain, 0x80, 0, false, true, false,
         false, false, false, false, true},
        {"everything masked", false, mix, CT32, 0xFFFFFFFF, plain, 0x80, 0, false, false, false, false, false, false,
         false, false},
        {"alpha test NEVER writing depth only", false, mix, CT32, 0, never_zb, 0x80, 0, false, false, false, false,
         true, false, true, true},
        {"alpha test NEVER keeping RGB on a 32-bit frame", false, mix, CT32, 0, never_rgb, 0x80, 0, false, true,
         false, false, true, false, true, false},
        {"alpha test NEVER keeping RGB on a 24-bit frame", false, mix, CT24, 0, never_rgb, 0x80, 0, false, true,
         false, false, true, false, true, true},
        {"destination alpha test", false, mix, CT32, 0, date, 0x80, 0, false, true, false, false, true, false, true,
         true},
        {"every other line masked", false, mix, CT32, 0, plain, 0x80, 2, false, true, false, false, true, false, true,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Use(c.abe, c.alpha, c.psm, c.fbmsk, c.test, 0, c.amax, c.scanmsk);
        EXPECT_EQ(r->NeedsBlending(), c.needs_blending);
        EXPECT_EQ(r->IsRTWritten(), c.rt_written);
        EXPECT_EQ(r->IsUsingCsInBlend(), c.cs);
        EXPECT_EQ(r->IsUsingAsInBlend(), c.as);
        EXPECT_EQ(r->AreAnyPixelsDiscarded(), c.discarded);
        EXPECT_EQ(r->IsDiscardingDstColor(), c.dst_colour);
        EXPECT_EQ(r->IsDiscardingDstRGB(), c.dst_rgb);
        EXPECT_EQ(r->IsDiscardingDstAlpha(), c.dst_alpha);
    }
}

TEST_F(HWTest, HasEEUploadAsksOnlyForThePreviousDrawsUploads) {
    constexpr u32 T8 = GSTextureCache::PSMT8, T8H = GSTextureCache::PSMT8H;
    struct Case {
        const char* name;
        // The distance in draws between the upload and the current draw. The record is stamped
        // with s_n minus this, and only a distance of 1 may match.
        u64 behind;
        u32 dpsm, tbp, tpsm;
        // The record is in pixels of the upload's format, the question in pixels of the texture's.
        // A 128 x 32 upload in PSMCT32 fills two pages, which hold 128 x 128 in PSMT8: asking for
        // 128 x 64 stays inside them, while 128 x 256 needs four pages.
        GSVector4i record, asked;
        bool want;
    };
    const GSVector4i all(0, 0, 128, 64);
    const Case cases[] = {
        {"the previous draw's upload of the texture", 1, CT32, 0x1000, CT32, all, all, true},
        {"an upload since the current draw", 0, CT32, 0x1000, CT32, all, all, false},
        {"an upload two draws back", 2, CT32, 0x1000, CT32, all, all, false},
        {"another base", 1, CT32, 0x1020, CT32, all, all, false},
        {"an upload of alpha alone under a 24-bit texture", 1, T8H, 0x1000, CT24, all, all, false},
        // Two 32-bit pages hold two 8-bit pages of 128 x 64, one above the other.
        {"an 8-bit texture inside the uploaded pages", 1, CT32, 0x1000, T8, GSVector4i(0, 0, 128, 32),
         GSVector4i(0, 0, 128, 64), true},
        {"an 8-bit texture reaching past them", 1, CT32, 0x1000, T8, GSVector4i(0, 0, 128, 32),
         GSVector4i(0, 0, 128, 256), false},
    };
    for (const Case& c : cases) {
        GIFRegBITBLTBUF blit;
        blit.DBP = 0x1000;
        blit.DBW = 2;
        blit.DPSM = c.dpsm;
        // A count of 2 or more keeps the unsigned subtraction below from wrapping for the oldest
        // record.
        GSState::s_n = 300;
        // The list is replaced, not extended, so a case cannot be answered by the record of the
        // one before.
        r->m_transfer_list.assign({GSState::GSTransferRecord{blit, GSState::s_n - c.behind, c.record, 0}});
        r->m_draw_regs.TEX0 = Tex0(c.tbp, 2, c.tpsm);
        // TW and TH are logarithms: 7 and 8 declare 128 x 256 texels, enough for the tallest
        // rectangle asked about.
        r->m_draw_regs.TEX0.TW = 7;
        r->m_draw_regs.TEX0.TH = 8;
        EXPECT_EQ(r->HasEEUpload(c.asked), c.want) << c.name;
    }
}

}  // namespace
}  // namespace hwtest
