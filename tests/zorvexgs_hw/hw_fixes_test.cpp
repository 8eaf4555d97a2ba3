// The per-title fixes: naming a skip-count fix in the options text, selecting it, the skip-draw
// counter every draw asks first, and the fixes' own patterns on queued draws built from packets.
#include "GS/Renderers/HW/GSHwHack.h"
#include "bridge/Bridge.h"
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <string>

namespace {

using namespace hwq;

constexpr int kDisableRenderFixesBit = 56;

void SetFlag(int bit, bool on) {
    u64& w = GSConfig.OptionFlags[bit >> 6];
    const u64 m = u64{1} << (bit & 63);
    w = on ? (w | m) : (w & ~m);
}

class Fixes : public HwQueueTest {
protected:
    // A draw with the given FRAME, TEX0 and CLAMP, one sprite from (x0,y0) to (x1,y1) sampling
    // (u0,v0) to (u1,v1) in whole texels, left queued.
    void Queue(u64 frame, u64 tex0, u64 clamp, u32 x1, u32 y1, u32 u1, u32 v1, u32 prim_bits = kTME | kFST) {
        Setup(6, prim_bits);
        const Packet p = Packet().AD({{FRAME_1, frame}, {TEX0_1, tex0}, {CLAMP_1, clamp}});
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        V a, b;
        b.x = x1 * 16;
        b.y = y1 * 16;
        b.u = u1 * 16;
        b.v = v1 * 16;
        Feed({a, b});
        Prepare();
    }
    // Any vertices, with ZBUF as well.
    void QueueVertices(u64 frame, u64 tex0, u64 zbuf, const std::vector<V>& vs, u32 prim_bits = kTME | kFST) {
        Setup(6, prim_bits);
        const Packet p = Packet().AD({{FRAME_1, frame}, {TEX0_1, tex0}, {ZBUF_1, zbuf}});
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        Feed(vs);
        Prepare();
    }
    void Select(const char* text) {
        zorvexgs::bridge::ApplyOptions(GSConfig, text);
        hw->UpdateRenderFixes();
    }
};

u64 Tex0(u32 bp, u32 bw, u32 psm, u32 tw = 10, u32 th = 10) {
    return u64{bp} | (u64{bw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30);
}

TEST(FixTables, NamesFindTheirRowsExactly) {
    const char* const skip_names[18] = {
        "GSC_SourceTargetCopy",   "GSC_LongSkipOnTexture", "GSC_SkipOnFrameRange",     "GSC_SwRenderClear",
        "GSC_ClearAndSwRender",   "GSC_TargetConvertDraw", "GSC_SkipTextureRuns",      "GSC_SkipOnTextureBase",
        "GSC_ClampMaxUFix",       "GSC_SwRenderSpecialBlend", "GSC_WideScreenVertices", "GSC_SkipAfterDepthSample",
        "GSC_PaletteChannelDraw", "GSC_DepthHalfShift",    "GSC_DepthClearSkip",       "GSC_SpriteRewrite",
        "GSC_PaletteTargetDraw",  "GSC_SwRenderSprites",
    };
    for (int i = 0; i < 18; i++) {
        SCOPED_TRACE(skip_names[i]);
        EXPECT_EQ(GSLookupGetSkipCountFunctionId(skip_names[i]), i);
        EXPECT_NE(GSHwHack::s_get_skip_count_functions[static_cast<size_t>(i)].function, nullptr);
    }
    for (const char* miss : {"", "GSC_ClampMaxUFi", "GSC_ClampMaxUFixx", "gsc_clampmaxufix", "GSC_Kivos"})
        EXPECT_EQ(GSLookupGetSkipCountFunctionId(miss), -1) << miss;
    EXPECT_EQ(GSLookupBeforeDrawFunctionId("OI_PointListPalette"), 0);
    EXPECT_EQ(GSLookupBeforeDrawFunctionId(""), -1);
    EXPECT_EQ(GSLookupMoveHandlerFunctionId("MV_TargetPairCopyPalette"), 1);
    EXPECT_EQ(GSLookupMoveHandlerFunctionId("GSC_ClampMaxUFix"), -1);
}

TEST(FixTables, OptionsTextStoresTheSkipCountId) {
    struct Row {
        const char* text;
        int id;
    };
    const Row rows[] = {
        {"skip_count=GSC_DepthClearSkip", 14},
        {"skip_count=GSC_SourceTargetCopy", 0},
        {"skip_count=GSC_DepthClearSkipX", -1},
        {"skip_count=", -1},
        // The one title bundle the options know selects its clamp fix.
        {"game_fixes=kivos", 8},
    };
    for (const Row& row : rows) {
        GSOptions o;
        zorvexgs::bridge::ApplyOptions(o, row.text);
        EXPECT_EQ(o.GetSkipCountFunctionId, row.id) << row.text;
    }
}

TEST_F(Fixes, UpdateRenderFixesSelectsTheNamedRowUnlessFixesAreOff) {
    Select("skip_count=GSC_SkipAfterDepthSample");
    EXPECT_EQ(hw->m_skip_count_fix, GSHwHack::s_get_skip_count_functions[11].function);
    EXPECT_EQ(hw->m_before_draw_fix, nullptr);
    EXPECT_EQ(hw->m_move_fix, nullptr);

    SetFlag(kDisableRenderFixesBit, true);
    hw->UpdateRenderFixes();
    EXPECT_EQ(hw->m_skip_count_fix, nullptr);
    SetFlag(kDisableRenderFixesBit, false);

    Select("skip_count=nothing");
    EXPECT_EQ(hw->m_skip_count_fix, nullptr);

    // The dormant kinds still answer to their ids when something sets them.
    GSConfig.BeforeDrawFunctionId = 5;
    GSConfig.MoveHandlerFunctionId = 1;
    hw->UpdateRenderFixes();
    EXPECT_EQ(hw->m_before_draw_fix, GSHwHack::s_before_draw_functions[5].function);
    EXPECT_EQ(hw->m_move_fix, GSHwHack::s_move_handler_functions[1].function);
    GSConfig.BeforeDrawFunctionId = 6;
    GSConfig.MoveHandlerFunctionId = 2;
    hw->UpdateRenderFixes();
    EXPECT_EQ(hw->m_before_draw_fix, nullptr);
    EXPECT_EQ(hw->m_move_fix, nullptr);
}

// Which of a run of draws IsBadFrame drops, as a string of 'd' (drawn) and 'x' (dropped).
std::string Drops(GSRendererHW& r, int draws) {
    std::string s;
    for (int i = 0; i < draws; i++)
        s += r.IsBadFrame() ? 'x' : 'd';
    return s;
}

int s_recognised = 0;
bool SkipThreeOnFirstDraw(GSRendererHW&, int& skip) {
    if (s_recognised++ == 0)
        skip = 3;
    return true;
}

TEST_F(Fixes, SkipCounterDropsRunsAndStartsAgainAtVsync) {
    Queue(hwtest::Frame(0, 10, 0), Tex0(0x2000, 10, 0), 0, 16, 16, 16, 16);

    s_recognised = 0;
    hw->m_skip_count_fix = &SkipThreeOnFirstDraw;
    EXPECT_EQ(Drops(*hw, 5), "xxxdd");
    hw->m_skip_count_fix = nullptr;

    // The user's range: a textured draw reading its own frame starts it.
    GSConfig.SkipDrawFirst = 3;
    GSConfig.SkipDrawLast = 5;
    hw->m_draw_regs.TEX0.TBP0 = 0;
    EXPECT_EQ(Drops(*hw, 5), "ddxxx");

    // A frame ends any run.
    EXPECT_EQ(Drops(*hw, 3), "ddx");
    hw->VSync(0, false, false);
    EXPECT_EQ(hw->m_draw_skip, 0);
    EXPECT_EQ(hw->m_draw_skip_delay, 0);
    EXPECT_EQ(Drops(*hw, 2), "dd");

    // A texture elsewhere starts nothing.
    hw->VSync(0, false, false);
    hw->m_draw_regs.TEX0.TBP0 = 0x2000;
    EXPECT_EQ(Drops(*hw, 3), "ddd");
}

TEST_F(Fixes, SkipAfterDepthSampleDrawsTheSampleAndDropsTheNext79) {
    constexpr u32 kC16S = 10, kZ16S = 58;
    struct Row {
        const char* name;
        u64 frame, tex0;
        bool recognised;
    };
    const Row rows[] = {
        {"the depth sample", hwtest::Frame(0, 10, kC16S, 0x8000), Tex0(0x2800, 1, kZ16S), true},
        {"no frame mask", hwtest::Frame(0, 10, kC16S, 0), Tex0(0x2800, 1, kZ16S), false},
        {"texture width 2", hwtest::Frame(0, 10, kC16S, 0x8000), Tex0(0x2800, 2, kZ16S), false},
        {"texture elsewhere", hwtest::Frame(0, 10, kC16S, 0x8000), Tex0(0x2820, 1, kZ16S), false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_SkipAfterDepthSample");
        Queue(row.frame, row.tex0, 0, 16, 16, 16, 16);
        if (row.recognised)
            EXPECT_EQ(Drops(*hw, 81), "d" + std::string(79, 'x') + "d");
        else
            EXPECT_EQ(Drops(*hw, 3), "ddd");
    }
}

TEST_F(Fixes, ClampMaxUFixNarrowsTheClampOfTheRecognisedPass) {
    constexpr u64 kRegionClamp = 2 | (2 << 2) | (u64{64} << 14);  // WMS = WMT = region clamp, MAXU 64
    struct Row {
        const char* name;
        u64 frame, tex0;
        u32 u1, v1;
        u32 maxu;
    };
    const Row rows[] = {
        {"the pass", hwtest::Frame(0, 4, 0), Tex0(0x2000, 8, 0), 64, 448, 63},
        {"v reaches 440", hwtest::Frame(0, 4, 0), Tex0(0x2000, 8, 0), 64, 440, 64},
        {"frame not half the texture width", hwtest::Frame(0, 5, 0), Tex0(0x2000, 8, 0), 64, 448, 64},
        {"texture is the frame", hwtest::Frame(0x100, 4, 0), Tex0(0x2000, 8, 0), 64, 448, 64},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("game_fixes=kivos");
        Queue(row.frame, row.tex0, kRegionClamp, row.u1, row.v1, row.u1, row.v1);
        EXPECT_FALSE(hw->IsBadFrame());
        EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.CLAMP.MAXU), row.maxu);
    }
}

TEST_F(Fixes, SkipTextureRunsCountsFromTheRecognisingDraw) {
    constexpr u32 kP8 = 19, kZ32 = 48;
    struct Row {
        const char* name;
        u64 frame, tex0;
        const char* drops;
    };
    const Row rows[] = {
        {"P8 texture into 0x1FC", hwtest::Frame(0x1FC, 10, 0), Tex0(0x2000, 10, kP8), "xxxd"},
        {"Z32 texture into 0x1C0", hwtest::Frame(0x1C0, 10, 0), Tex0(0x2000, 10, kZ32), "xxdd"},
        {"texture at 0x3D80", hwtest::Frame(0x40, 10, 0), Tex0(0x3D80, 10, 0), "xddd"},
        {"P8 texture into 0x1FE", hwtest::Frame(0x1FE, 10, 0), Tex0(0x2000, 10, kP8), "dddd"},
        {"16-bit frame", hwtest::Frame(0x1FC, 10, 2), Tex0(0x2000, 10, kP8), "dddd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_SkipTextureRuns");
        Queue(row.frame, row.tex0, 0, 16, 16, 16, 16);
        const std::string first = Drops(*hw, 1);
        // The run's later draws are of another pattern.
        hw->m_draw_regs.FRAME.FBP = 0x20;
        hw->m_draw_regs.TEX0.TBP0 = 0x2000;
        EXPECT_EQ(first + Drops(*hw, 3), row.drops);
    }
}

TEST_F(Fixes, SkipFixesDropTheRunsTheyRecognise) {
    constexpr u32 kC24 = 1, kP8H = 27;
    struct Row {
        const char* name;
        const char* fix;
        u64 frame, tex0, zbuf;
        const char* drops;  // the recognising draw, then three of another pattern
    };
    const Row rows[] = {
        {"long skip on its texture", "GSC_LongSkipOnTexture", hwtest::Frame(0x1E1, 10, 0), Tex0(0x1400, 10, 0), 0x100,
         "xxxx"},
        {"long skip, texture elsewhere", "GSC_LongSkipOnTexture", hwtest::Frame(0x1E1, 10, 0), Tex0(0x1420, 10, 0),
         0x100, "dddd"},
        {"frame in the range, P8H texture", "GSC_SkipOnFrameRange", hwtest::Frame(240, 10, 0), Tex0(0x2000, 10, kP8H),
         0x100, "xddd"},
        {"frame below the range", "GSC_SkipOnFrameRange", hwtest::Frame(200, 10, 0), Tex0(0x2000, 10, kP8H), 0x100,
         "dddd"},
        {"texture base with an alpha-only write", "GSC_SkipOnTextureBase", hwtest::Frame(0x20, 10, 0, 0x00FFFFFF),
         Tex0(11200, 10, 0), 0x100, "xddd"},
        {"texture base, every channel written", "GSC_SkipOnTextureBase", hwtest::Frame(0x20, 10, 0, 0),
         Tex0(11200, 10, 0), 0x100, "dddd"},
        {"24-bit read of its own frame, ended by a 32-bit read", "GSC_TargetConvertDraw", hwtest::Frame(0x80, 10, 0),
         Tex0(0x1000, 10, kC24), 0x100, "xddd"},
        {"24-bit read of another buffer", "GSC_TargetConvertDraw", hwtest::Frame(0x80, 10, 0), Tex0(0x1020, 10, kC24),
         0x100, "dddd"},
        {"depth 56 pages past the frame", "GSC_DepthClearSkip", hwtest::Frame(300, 8, 0), Tex0(0x2000, 10, 0), 356,
         "xxxx"},
        {"depth 57 pages past the frame", "GSC_DepthClearSkip", hwtest::Frame(300, 8, 0), Tex0(0x2000, 10, 0), 357,
         "dddd"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select((std::string("skip_count=") + row.fix).c_str());
        V a, b;
        b.x = b.y = b.u = b.v = 16 * 16;
        QueueVertices(row.frame, row.tex0, row.zbuf, {a, b});
        const std::string first = Drops(*hw, 1);
        hw->m_draw_regs.FRAME.FBP = 0x20;
        hw->m_draw_regs.FRAME.FBMSK = 0;
        hw->m_draw_regs.TEX0.TBP0 = 0x2000;
        hw->m_draw_regs.TEX0.PSM = 0;
        hw->m_draw_regs.ZBUF.ZBP = 0x100;
        EXPECT_EQ(first + Drops(*hw, 3), row.drops);
    }
}

TEST_F(Fixes, DepthHalfShiftMovesTheDrawHalfItsWidthLeft) {
    constexpr u32 kZ24 = 49;
    struct Row {
        const char* name;
        u64 zbuf;
        u32 fpsm;
        bool shifted;
    };
    const Row rows[] = {
        {"Z24 into Z24 without depth writes", 0x100 | (u64{1} << 32), kZ24, true},
        {"depth writes on", 0x100, kZ24, false},
        {"32-bit frame", 0x100 | (u64{1} << 32), 0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_DepthHalfShift");
        V a, b;
        a.x = 320 * 16;
        b.x = 336 * 16;
        b.y = b.u = b.v = 16 * 16;
        QueueVertices(hwtest::Frame(0x100, 10, row.fpsm), Tex0(0x2000, 10, kZ24), row.zbuf, {a, b});
        hw->m_draw_rect = GSVector4i(320, 0, 336, 16);
        EXPECT_FALSE(hw->IsBadFrame());
        const int shift = row.shifted ? 5 * 64 : 0;
        EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBP), row.shifted ? 0x105u : 0x100u);
        EXPECT_EQ(Vertices()[0].X, (320 - shift) * 16);
        EXPECT_EQ(Vertices()[1].X, (336 - shift) * 16);
        EXPECT_EQ(hw->m_draw_rect, GSVector4i(320 - shift, 0, 336 - shift, 16));
    }
}

TEST_F(Fixes, SpriteRewriteRealignsUpscaledDecalSprites) {
    constexpr u64 kDecal = u64{1} << 35;
    struct Row {
        const char* name;
        u32 u_fraction;
        u32 fbmsk;
        u32 vertices;
        u16 second_v;
    };
    const Row rows[] = {
        {"fractional U: one sprite over the bounds", 8, 0xFF000000, 2, 32 * 16},
        {"whole U: V half a texel back", 0, 0xFF000000, 4, 16 * 16 - 8},
        {"alpha written: untouched", 8, 0, 4, 16 * 16},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.UpscaleMultiplier = 2.0f;  // the fix is for upscaled drawing only
        Select("skip_count=GSC_SpriteRewrite");
        ASSERT_FALSE(GSRendererHW::s_nativeres);
        std::vector<V> vs(4);
        vs[0].u = row.u_fraction;
        vs[1].x = vs[1].u = 16 * 16;
        vs[1].y = vs[1].v = 16 * 16;
        vs[2].x = vs[2].u = 16 * 16;
        vs[3].x = vs[3].u = 32 * 16;
        vs[3].y = vs[3].v = 32 * 16;
        QueueVertices(hwtest::Frame(0, 10, 0, row.fbmsk), Tex0(0x2000, 10, 0) | kDecal, 0x100, vs);
        EXPECT_FALSE(hw->IsBadFrame());
        EXPECT_EQ(VertexCount(), row.vertices);
        EXPECT_EQ(Vertices()[1].V, row.second_v);
    }
    GSConfig.UpscaleMultiplier = 1.0f;
    hw->UpdateRenderFixes();
}

// Not selectable through the options text, but present under their ids.
TEST_F(Fixes, DormantPointListFixWritesThePointsAsPixels) {
    struct Row {
        const char* name;
        u32 prim_bits;
        bool replaced;
    };
    const Row rows[] = {
        {"untextured points", 0, true},
        {"textured points", kTME, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.BeforeDrawFunctionId = 0;
        hw->UpdateRenderFixes();
        ASSERT_NE(hw->m_before_draw_fix, nullptr);
        Setup(0, row.prim_bits);
        V a, b;
        a.x = 1 * 16;
        a.y = 2 * 16;
        a.r = 0x11, a.g = 0x22, a.b = 0x33, a.a = 0x44;
        b.x = 500 * 16;  // outside the area: left alone
        b.y = 2 * 16;
        Feed({a, b});
        Prepare();
        hw->m_draw_rect = GSVector4i(0, 0, 64, 64);
        const hwtest::Snapshot before = hwtest::Snapshot::Take(*hw);
        EXPECT_EQ(hw->m_before_draw_fix(*hw, nullptr, nullptr, nullptr), !row.replaced);
        const u32 at = hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(1, 2, 0, 10));
        EXPECT_EQ(at, row.replaced ? 0x44332211u : 0u);
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(500, 2, 0, 10)), 0u);
        if (!row.replaced) {
            EXPECT_EQ(hwtest::Snapshot::Take(*hw).memory, before.memory);
        }
    }
}

}  // namespace
