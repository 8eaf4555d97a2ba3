// Channel shuffles: PSMT8 views of a 32-bit buffer drawn as narrow sprites, which channel each
// picks, the two forms of the rebuilt draw, and the queries the texture cache and the draw entry
// make about the draw.
#include "tests/zorvexgs_hw/hw_shuffle_kit.h"

#include <memory>

namespace {

using namespace hwq;
using namespace hwshuf;

constexpr u32 kPSMT8 = 0x13;

class ChannelShuffle : public ShuffleScene {
protected:
    void SetUp() override {
        ShuffleScene::SetUp();
        src = MakeTarget32(kTexBP);
        rt = MakeTarget32(0);
    }
    static std::unique_ptr<GSTextureCache::Target> MakeTarget32(u32 bp) {
        GIFRegTEX0 t;
        t.TBP0 = bp;
        t.TBW = 10;
        t.PSM = kPSMCT32;
        auto p = std::make_unique<GSTextureCache::Target>(t, 0, GSVector2T<int>{640, 448}, 1.0f, nullptr, false);
        p->valid = GSVector4i(0, 0, 640, 32);
        return p;
    }
    // A run of 8-wide PSMT8 sprites over a 32-bit frame.
    static Scene Strip(u32 u0, u32 v0, u32 fbmsk = 0, u64 clamp = 0, u32 sprites = 4) {
        Scene s;
        s.fpsm = kPSMCT32;
        s.tpsm = kPSMT8;
        s.fbmsk = fbmsk;
        s.clamp = clamp;
        for (u32 i = 0; i < sprites; i++)
            s.quads.push_back(Px(8 * i, 0, 8 * i + 8, 8, u0 + 16 * i, v0, u0 + 16 * i + 8, v0 + 8));
        return s;
    }
    std::unique_ptr<GSTextureCache::Target> src, rt;
};

// CLAMP with the region fields: WMS, WMT, MINU (UMSK), MAXU (UFIX), MINV, MAXV (VFIX).
u64 Region(u32 wms, u32 wmt, u32 umsk, u32 ufix, u32 vfix) {
    return u64{wms} | (u64{wmt} << 2) | (u64{umsk} << 4) | (u64{ufix} << 14) | (u64{vfix} << 34);
}

TEST_F(ChannelShuffle, RecognisedFromNarrowPsmt8Sprites) {
    struct Row {
        const char* name;
        Scene scene;
        bool possible;
    };
    Scene single = Strip(8, 0, 0, 0, 1);
    Scene untextured = Strip(8, 0);
    untextured.tme = false;
    Scene c32 = Strip(8, 0);
    c32.tpsm = kPSMCT32;
    Scene wide = Strip(8, 0);
    wide.quads = {Px(0, 0, 16, 8, 8, 0, 24, 8), Px(16, 0, 32, 8, 24, 0, 40, 8)};
    Scene tall = Strip(8, 0);
    tall.quads = {Px(0, 0, 8, 128, 8, 0, 16, 128)};
    const Row rows[] = {
        {"8-wide strip", Strip(8, 0), true},
        {"two 8x8 sprites, 16 wide", Strip(8, 0, 0, 0, 2), true},
        {"one 8x8 sprite is a plain copy", single, false},
        {"16-wide sprites without a region mode", wide, false},
        {"taller than 64 without a double-width texture", tall, false},
        {"32-bit texture", c32, false},
        {"untextured", untextured, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Build(row.scene);
        EXPECT_EQ(hw->IsPossibleChannelShuffle(), row.possible);
        EXPECT_EQ(hw->TestChannelShuffle(rt.get()), row.possible);
        EXPECT_EQ(hw->m_channel_shuffle_active, row.possible);
    }
    // Once a run is under way every draw belongs to it.
    Build(Strip(8, 0, 0, 0, 1));
    hw->m_channel_shuffle_active = true;
    EXPECT_TRUE(hw->TestChannelShuffle(rt.get()));
}

TEST_F(ChannelShuffle, ChannelComesFromTheTexelColumnAndRow) {
    struct Row {
        const char* name;
        u32 u0, v0, fbmsk;
        u64 clamp;
        u32 code;
    };
    const Row rows[] = {
        {"column 0, row 0", 0, 0, 0, 0, 1},
        {"row 2", 0, 2, 0, 0, 2},
        {"column 8", 8, 0, 0, 0, 3},
        {"column 8, row 2", 8, 2, 0, 0, 4},
        {"repeat fixing column 8, row bit clear", 0, 0, 0, Region(3, 3, 0, 8, 0), 3},
        {"repeat fixing column 8, row bit set", 0, 0, 0, Region(3, 3, 0, 8, 2), 4},
        {"repeat on the low half, green rows", 0, 0, 0, Region(3, 3, 0, 0, 2), 2},
        {"green rows into alpha, kept alpha bits 0xC0", 0, 0, 0xC0FFFFFF, Region(3, 3, 0, 0, 2), 6},
        {"green rows, alpha not masked", 0, 0, 0x00FFFFFF, Region(3, 3, 0, 0, 2), 2},
        {"green rows, alpha mask not a run of top bits", 0, 0, 0xA0FFFFFF, Region(3, 3, 0, 0, 2), 2},
        {"repeat on the low half, red rows", 0, 0, 0, Region(3, 3, 0, 0, 0), 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Build(Strip(row.u0, row.v0, row.fbmsk, row.clamp));
        const u64 fbmsk = hw->m_draw_regs.FRAME.FBMSK;
        EXPECT_EQ(hw->EmulateChannelShuffle(src.get(), true, rt.get()), row.code);
        EXPECT_EQ(hw->m_draw_regs.FRAME.FBMSK, fbmsk);  // asking changes nothing
        EXPECT_EQ(hw->m_draw_config.ps.channel, 0u);
    }
}

TEST_F(ChannelShuffle, GreenIntoAlphaRewritesTheMask) {
    GSConfig.TextureInsideRt = 0;
    Build(Strip(0, 0, 0xC0FFFFFF, Region(3, 3, 0, 0, 2)));
    EXPECT_EQ(hw->EmulateChannelShuffle(src.get(), false, rt.get()), 1u);
    EXPECT_EQ(hw->m_draw_config.ps.channel, 6u);
    EXPECT_EQ(hw->m_draw_config.cb_ps.ChannelShuffle, GSVector4i(0xC0, 6, 0x3F, 2));
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBMSK), 0x00FFFFFFu);
}

TEST_F(ChannelShuffle, WholeBufferFormWithoutTextureInsideTarget) {
    GSConfig.TextureInsideRt = 0;
    Build(Strip(8, 2));
    hw->m_draw_rect = GSVector4i(0, 0, 32, 8);
    EXPECT_EQ(hw->EmulateChannelShuffle(src.get(), false, rt.get()), 1u);
    EXPECT_EQ(hw->m_draw_config.ps.channel, 4u);
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 1024, 1024));
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1}));
    EXPECT_EQ(VertexCount(), 2u);
    EXPECT_EQ(Vertices()[1].X, 1024 * 16);
    EXPECT_EQ(Vertices()[1].U, 1024 * 16);
    EXPECT_TRUE(hw->m_channel_shuffle_no_extend);
    EXPECT_FALSE(hw->TEX0Written());
    EXPECT_EQ(hw->m_gap_state, static_cast<u32>(GSState::CoversWithoutGaps));
}

TEST_F(ChannelShuffle, PageFormMovesTheFrameToTheDrawnPage) {
    GSConfig.TextureInsideRt = 1;
    Build(Strip(8, 0));
    // Drawn at page (1, 1) of the 32-bit target at block 0, ten pages wide.
    hw->m_draw_rect = GSVector4i(64, 32, 96, 40);
    EXPECT_EQ(hw->EmulateChannelShuffle(src.get(), false, rt.get()), 1u);
    EXPECT_EQ(hw->m_draw_config.ps.channel, 3u);
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(64, 32, 128, 64));
    EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBP), 11u);
    EXPECT_TRUE(hw->m_draw_in_target_offset);
    EXPECT_FALSE(hw->m_channel_shuffle_no_extend);
    // Valid down to the end of the drawn page row.
    EXPECT_EQ(rt->valid.w, 64);
    EXPECT_TRUE(hw->TEX0Written());
    EXPECT_EQ(Indices(), (std::vector<u16>{0, 1}));
    EXPECT_EQ(Vertices()[0].X, 64 * 16);
    EXPECT_EQ(Vertices()[1].Y, 64 * 16);
}

TEST_F(ChannelShuffle, NextDrawContinuesOnlyWithTheSameRegisters) {
    struct Row {
        const char* name;
        void (*change)(GSDrawingContext&);
        bool matches;
    };
    const Row rows[] = {
        {"bases advanced", [](GSDrawingContext& n) { n.FRAME.FBP = n.FRAME.FBP + 1; n.TEX0.TBP0 = n.TEX0.TBP0 + 32; }, true},
        {"texture format", [](GSDrawingContext& n) { n.TEX0.PSM = kPSMCT32; }, false},
        {"frame mask", [](GSDrawingContext& n) { n.FRAME.FBMSK = 1; }, false},
        {"clamp", [](GSDrawingContext& n) { n.CLAMP.WMT = 1; }, false},
        {"Z mask", [](GSDrawingContext& n) { n.ZBUF.ZMSK = 1; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Build(Strip(8, 0));
        hw->m_queued_environment = hw->m_environment;
        hw->m_current_context = &hw->m_queued_environment.CTXT[0];
        hw->m_draw_context = 0;
        hw->m_flush_reason = GSState::UNKNOWN;
        row.change(hw->m_environment.CTXT[0]);
        EXPECT_EQ(hw->NextDrawMatchesShuffle(), row.matches);
    }
}

TEST_F(ChannelShuffle, FrameAndTextureShareChannels) {
    struct Row {
        const char* name;
        u32 fbmsk;
        u32 tpsm;
        u64 test;
        bool abe;
        u64 alpha;
        bool shared;
    };
    constexpr u32 kPSMT8H = 0x1B;
    constexpr u64 kCdPlusZero = u64{0} | (u64{0} << 2) | (u64{0} << 4) | (u64{1} << 6);  // (Cs - Cs) * As + Cd
    const Row rows[] = {
        {"32-bit frame reading an 8-bit view", 0, kPSMT8, 0, false, 0, true},
        {"every channel masked", 0xFFFFFFFF, kPSMT8, 0, false, 0, false},
        {"alpha-only texture under an RGB write", 0xFF000000, kPSMT8H, 0, false, 0, false},
        {"alpha test that never writes the frame", 0, kPSMT8, 1 | (0 << 1) | (2 << 12), false, 0, false},
        {"blend that leaves the frame as it is", 0xFF000000, kPSMT8, 0, true, kCdPlusZero, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Scene s = Strip(8, 0, row.fbmsk);
        s.tpsm = row.tpsm;
        Build(s);
        hw->m_draw_regs.TEST.U64 = row.test;
        hw->m_prim_reg->ABE = row.abe;
        hw->m_current_context->ALPHA.U64 = row.alpha;
        EXPECT_EQ(hw->ChannelsSharedTEX0FRAME(), row.shared);
    }
}

// A 640x448 32-bit buffer shuffled page by page as games send it: each page's packet moves FRAME
// and TEX0 (a PSMT8 view of another 32-bit buffer) on by one page and draws eight 8x32 sprites that
// read blue bytes. The buffers are targets already.
class ChannelShuffleRun : public HwQueueTest {
protected:
    static constexpr u32 kSrcBp = 0x1200;
    void SetUp() override {
        HwQueueTest::SetUp();
        Fill(0);
        Fill(kSrcBp / 32);
        Flush();
        device->calls.clear();
    }
    void Fill(u32 fbp) {
        Write({{FRAME_1, hwtest::Frame(fbp, 10, kPSMCT32)},
               {ZBUF_1, 0x100 | (u64{1} << 32)},
               {TEST_1, (u64{1} << 16) | (u64{1} << 17)},
               {XYOFFSET_1, 0},
               {SCISSOR_1, Scissor(0, 2047, 0, 2047)},
               {PRIM, PrimValue(6, 0)},
               {RGBAQ, Rgbaq(0x10, 0x20, 0x40, 0x80)},
               {XYZ2, Xyz(0, 0)},
               {XYZ2, Xyz(640 * 16, 448 * 16)}});
    }
    void Page(u32 page, u32 fbmsk, bool load_palette) {
        const u64 tex0 = u64{kSrcBp + page * 32} | (u64{20} << 14) | (u64{kPSMT8} << 20) | (u64{7} << 26) |
                         (u64{6} << 30) | (u64{3} << 34) | (load_palette ? (u64{0x3000} << 37) | (u64{1} << 61) : 0);
        Write({{FRAME_1, hwtest::Frame(page, 10, kPSMCT32, fbmsk)},
               {TEX0_1, tex0},
               {CLAMP_1, 1 | (1 << 2)},
               {PRIM, PrimValue(6, kTME | kFST)}});
        for (u32 k = 0; k < 8; k++)
            Write({{RGBAQ, Rgbaq(0x80, 0x80, 0x80, 0x80)},
                   {UV, Uv((16 * k + 8) * 16, 0)},
                   {XYZ2, Xyz(8 * k * 16, 0)},
                   {UV, Uv((16 * k + 16) * 16, 64 * 16)},
                   {XYZ2, Xyz((8 * k + 8) * 16, 32 * 16)}});
    }
};

TEST_F(ChannelShuffleRun, PagesThatWalkOnAreDrawnOnce) {
    struct Row {
        const char* name;
        u8 texture_inside_rt;
        bool palette_on_first;  // the first page's TEX0 also loads the palette
        u32 other_mask_from;    // pages from here on write alpha too; 0: none
        size_t draws;           // after the last page
        u32 absorbed;           // by the run still open then
        size_t draws_after;     // once a draw that is no channel shuffle has come
    };
    constexpr u32 kPages = 20;
    const Row rows[] = {
        // The first page's draw covers the whole buffer; every later page moves on by one page.
        {"whole-buffer form", 0, false, 0, 1, kPages - 1, 1},
        // A page-by-page copy inside the target: the first page's draw waits and is drawn once,
        // over every page the run took, when a draw that does not continue it comes.
        {"deferred page copy", 1, false, 0, 0, kPages - 1, 1},
        // Not a page copy from the first page on (its TEX0 differs in more than TBP0): each page
        // form draw covers only its page, so the next page is drawn as well.
        {"page form", 1, true, 0, kPages, 0, kPages},
        // Another frame mask is another operation: the run ends there. The later pages read their
        // texture from inside the source target, which without texture_inside_rt is no target.
        {"frame mask changes at page 12", 0, false, 12, 1 + (kPages - 12), 0, 1 + (kPages - 12)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.TextureInsideRt = row.texture_inside_rt;
        for (u32 page = 0; page < kPages; page++)
            Page(page, row.other_mask_from && page >= row.other_mask_from ? 0x00FFFFFFu : 0u,
                 row.palette_on_first && page == 0);
        Flush();
        EXPECT_EQ(device->Count("RenderHW"), row.draws);
        EXPECT_EQ(hw->m_num_skipped_channel_shuffle_draws, row.absorbed);
        if (row.absorbed) {
            // The run goes on from the last page it took.
            EXPECT_EQ(hw->m_channel_shuffle_frame_bp, (kPages - 1) * 32);
            EXPECT_EQ(hw->m_channel_shuffle_texture_bp, kSrcBp + (kPages - 1) * 32);
            EXPECT_GE(hw->m_channel_shuffle_end_bp, (kPages - 1) * 32);
        }
        // Any other draw ends the run, and a waiting draw is drawn first (the clear of another
        // buffer here is no device draw).
        Fill(0x2800 / 32);
        Flush();
        EXPECT_EQ(device->Count("RenderHW"), row.draws_after);
        EXPECT_EQ(hw->m_num_skipped_channel_shuffle_draws, 0u);
    }
}
// A transfer of the shuffled frame's first page, either way.
GIFRegBITBLTBUF FrameBlit() {
    GIFRegBITBLTBUF b;
    b.U64 = 0;
    b.SBW = b.DBW = 10;
    return b;
}

TEST_F(ChannelShuffleRun, TransfersAndTheDisplayFindTheRunDrawn) {
    struct Row {
        const char* name;
        void (*then)(GSRendererHW& r);
    };
    const Row rows[] = {
        {"the EE reads the frame back", [](GSRendererHW& r) { r.InvalidateLocalMem(FrameBlit(), GSVector4i(0, 0, 64, 32)); }},
        {"the EE uploads into the frame", [](GSRendererHW& r) { r.InvalidateVideoMem(FrameBlit(), GSVector4i(0, 0, 64, 32)); }},
        {"all targets are written back", [](GSRendererHW& r) { r.ReadbackTextureCache(); }},
        {"vsync", [](GSRendererHW& r) { r.VSync(0, false, false); }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // A page-by-page copy whose first draw waits for the run to end.
        GSConfig.TextureInsideRt = 1;
        for (u32 page = 0; page < 4; page++)
            Page(page, 0, false);
        Flush();
        ASSERT_EQ(device->Count("RenderHW"), 0u);
        row.then(*hw);
        EXPECT_EQ(device->Count("RenderHW"), 1u);
        EXPECT_FALSE(hw->m_channel_shuffle_active);
        // The next page is not taken by the run that was drawn.
        Page(4, 0, false);
        Flush();
        EXPECT_EQ(hw->m_num_skipped_channel_shuffle_draws, 0u);
    }
}

}  // namespace
