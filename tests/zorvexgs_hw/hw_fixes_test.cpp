// The per-title fixes: naming a skip-count fix in the options text, selecting it, the skip-draw
// counter every draw asks first, and the fixes' own patterns on queued draws built from packets.
#include "GS/Renderers/HW/GSHwHack.h"
#include "bridge/Bridge.h"
#include "tests/zorvexgs_hw/hw_picture_kit.h"
#include "tests/zorvexgs_hw/hw_queue_kit.h"
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include <cstring>
#include <random>
#include <string>

namespace {

using namespace hwq;

// The number counts bits across the 64-bit words of OptionFlags, not within one word: 56 >> 6 is 0
// and 56 & 63 is 56, so it sits in word 0. With it set, UpdateRenderFixes leaves the fix pointer
// null although the options still name a fix.
constexpr int kDisableRenderFixesBit = 56;

// Changes one bit of the global GSConfig and keeps its neighbours. The renderer's fix pointers do
// not follow by themselves: the caller has to run UpdateRenderFixes afterwards.
void SetFlag(int bit, bool on) {
    u64& w = GSConfig.OptionFlags[bit >> 6];
    const u64 m = u64{1} << (bit & 63);
    w = on ? (w | m) : (w & ~m);
}

// Fixture for a renderer that holds one queued draw, which the tests then put to a fix as often as
// they like. Tests with a table of rows call TearDown and SetUp by hand for each row, so Select,
// the targets and the draw have to come after that pair and be made again in each pass.
class Fixes : public HwQueueTest {
protected:
    // A draw with the given FRAME, TEX0 and CLAMP, one sprite from (x0,y0) to (x1,y1) sampling
    // (u0,v0) to (u1,v1) in whole texels, left queued.
    void Queue(u64 frame, u64 tex0, u64 clamp, u32 x1, u32 y1, u32 u1, u32 v1, u32 prim_bits = kTME | kFST) {
        // Setup goes first and the packet second, so the FRAME, TEX0 and CLAMP given here are the
        // ones in force when the vertices arrive.
        Setup(6, prim_bits);
        const Packet p = Packet().AD({{FRAME_1, frame}, {TEX0_1, tex0}, {CLAMP_1, clamp}});
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        V a, b;
        // Vertex and texel coordinates are fixed point with four fraction bits: 64 pixels become
        // 64 * 16 = 1024. The first vertex keeps the values V starts with, so only the far corner
        // is filled in.
        b.x = x1 * 16;
        b.y = y1 * 16;
        b.u = u1 * 16;
        b.v = v1 * 16;
        Feed({a, b});
        Prepare();
    }
    // Any vertices, with ZBUF as well.
    void QueueVertices(u64 frame, u64 tex0, u64 zbuf, const std::vector<V>& vs, u32 prim_bits = kTME | kFST) {
        // Same order as in Queue: the packet overrides what Setup left. ZBUF goes in raw, so a row
        // gives the depth base in pages in the low bits and, where it wants depth writes off, the
        // mask in bit 32.
        Setup(6, prim_bits);
        const Packet p = Packet().AD({{FRAME_1, frame}, {TEX0_1, tex0}, {ZBUF_1, zbuf}});
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        Feed(vs);
        Prepare();
    }
    // ApplyOptions only stores ids in GSConfig; UpdateRenderFixes turns them into the function
    // pointers that IsBadFrame follows. Without the second call the renderer would keep the fix it
    // had before.
    void Select(const char* text) {
        zorvexgs::bridge::ApplyOptions(GSConfig, text);
        hw->UpdateRenderFixes();
    }
};

// Packs TEX0 with bp in 256-byte blocks, bw in units of 64 pixels and the size as powers of two,
// so the default 10 means 1024 texels. The operands are widened before the shift because th starts
// at bit 30 and runs past bit 31. FRAME counts its base in pages of 32 blocks, so a texture lies
// on its frame when bp is FBP * 32.
u64 Tex0(u32 bp, u32 bw, u32 psm, u32 tw = 10, u32 th = 10) {
    return u64{bp} | (u64{bw} << 14) | (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30);
}

// The position of a name in its table is the id that the options store and the renderer indexes
// with, so moving a row would make a stored id select another fix.
TEST(FixTables, NamesFindTheirRowsExactly) {
    const char* const skip_names[18] = {
        "GSC_SourceTargetCopy",   "GSC_LongSkipOnTexture", "GSC_SkipOnFrameRange",     "GSC_SwRenderClear",
        "GSC_ClearAndSwRender",   "GSC_TargetConvertDraw", "GSC_SkipTextureRuns",      "GSC_SkipOnTextureBase",
        "GSC_ClampMaxUFix",       "GSC_SwRenderSpecialBlend", "GSC_WideScreenVertices", "GSC_SkipAfterDepthSample",
        "GSC_PaletteChannelDraw", "GSC_DepthHalfShift",    "GSC_DepthClearSkip",       "GSC_SpriteRewrite",
        "GSC_PaletteTargetDraw",  "GSC_SwRenderSprites",
    };
    // The name lookup and the function table are checked at the same index, since an id found by
    // name is only of use if a function stands in that row.
    for (int i = 0; i < 18; i++) {
        SCOPED_TRACE(skip_names[i]);
        EXPECT_EQ(GSLookupGetSkipCountFunctionId(skip_names[i]), i);
        EXPECT_NE(GSHwHack::s_get_skip_count_functions[static_cast<size_t>(i)].function, nullptr);
    }
    // The misses are the empty text, a name one letter short, one letter long and one in lower
    // case: a match needs the whole name in the same case, not a prefix.
    for (const char* miss : {"", "GSC_ClampMaxUFi", "GSC_ClampMaxUFixx", "gsc_clampmaxufix", "GSC_Kivos"})
        EXPECT_EQ(GSLookupGetSkipCountFunctionId(miss), -1) << miss;
    // Each kind of fix has ids of its own that start from 0, so a number means nothing without its
    // kind. A skip-count name asked of the move handlers gives -1 rather than its skip-count id.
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
    // The ids are positions in the skip-count table, 14 for GSC_DepthClearSkip and 0 for the first
    // row. Since 0 is a real fix, an unknown or empty name has to store -1.
    const Row rows[] = {
        {"skip_count=GSC_DepthClearSkip", 14},
        {"skip_count=GSC_SourceTargetCopy", 0},
        {"skip_count=GSC_DepthClearSkipX", -1},
        {"skip_count=", -1},
        // The one title bundle the options know selects its clamp fix.
        {"game_fixes=kivos", 8},
    };
    for (const Row& row : rows) {
        // A fresh GSOptions for each row keeps an id stored by the row before from passing for
        // this one's result.
        GSOptions o;
        zorvexgs::bridge::ApplyOptions(o, row.text);
        EXPECT_EQ(o.GetSkipCountFunctionId, row.id) << row.text;
    }
}

TEST_F(Fixes, UpdateRenderFixesSelectsTheNamedRowUnlessFixesAreOff) {
    // Row 11 is the place of this name in the skip-count table. The other two pointers stay null,
    // because a skip-count option selects nothing of the other kinds.
    Select("skip_count=GSC_SkipAfterDepthSample");
    EXPECT_EQ(hw->m_skip_count_fix, GSHwHack::s_get_skip_count_functions[11].function);
    EXPECT_EQ(hw->m_before_draw_fix, nullptr);
    EXPECT_EQ(hw->m_move_fix, nullptr);

    // The flag is only looked at when UpdateRenderFixes runs, hence the call after setting it. It
    // is cleared again before the next check, so that the null pointer there comes from the
    // unknown name and not from the flag.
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
    // These are the ids right after the two just selected. They have no row, and must end as null
    // pointers, which the renderer takes as no fix.
    GSConfig.BeforeDrawFunctionId = 6;
    GSConfig.MoveHandlerFunctionId = 2;
    hw->UpdateRenderFixes();
    EXPECT_EQ(hw->m_before_draw_fix, nullptr);
    EXPECT_EQ(hw->m_move_fix, nullptr);
}

// Which of a run of draws IsBadFrame drops, as a string of 'd' (drawn) and 'x' (dropped).
std::string Drops(GSRendererHW& r, int draws) {
    // IsBadFrame changes the skip counters on each call, so asking the same queued draw repeatedly
    // stands for a run of draws. Two calls of Drops in a row continue one run: they do not start
    // from the beginning.
    std::string s;
    for (int i = 0; i < draws; i++)
        s += r.IsBadFrame() ? 'x' : 'd';
    return s;
}

// A plain function pointer cannot carry state, so the count lives at file scope and the test sets
// it to 0 before installing the function.
int s_recognised = 0;
// Asks for three dropped draws on its first call and leaves the counter alone afterwards, so a run
// that starts once and does not renew itself can be told from one that does.
bool SkipThreeOnFirstDraw(GSRendererHW&, int& skip) {
    if (s_recognised++ == 0)
        skip = 3;
    return true;
}

TEST_F(Fixes, SkipCounterDropsRunsAndStartsAgainAtVsync) {
    // The texture base 0x2000 is not the frame's base 0, so at first the draw does not read its
    // own frame and the user's range cannot begin here.
    Queue(hwtest::Frame(0, 10, 0), Tex0(0x2000, 10, 0), 0, 16, 16, 16, 16);

    s_recognised = 0;
    // The draw that sets the counter to 3 is itself the first one dropped, which gives three 'x'
    // and not three after a 'd'. Once the count is used up the function asks for no more, and the
    // last two are drawn.
    hw->m_skip_count_fix = &SkipThreeOnFirstDraw;
    EXPECT_EQ(Drops(*hw, 5), "xxxdd");
    hw->m_skip_count_fix = nullptr;

    // The user's range: a textured draw reading its own frame starts it.
    GSConfig.SkipDrawFirst = 3;
    // The range is counted from 1 and includes both ends: draws 1 and 2 go through, then 3, 4 and
    // 5 are dropped, which is 5 - 3 + 1 = 3 draws.
    GSConfig.SkipDrawLast = 5;
    // Written straight into the registers of the draw already prepared, so no new draw has to be
    // queued. Base 0 equals the frame's base, which is what starts the range.
    hw->m_draw_regs.TEX0.TBP0 = 0;
    EXPECT_EQ(Drops(*hw, 5), "ddxxx");

    // A frame ends any run.
    EXPECT_EQ(Drops(*hw, 3), "ddx");
    // The run is stopped after its third draw, with two drops still owed. VSync has to zero both
    // the counter and the delay; otherwise the next two draws would be dropped as the fourth and
    // fifth.
    hw->VSync(0, false, false);
    EXPECT_EQ(hw->m_draw_skip, 0);
    EXPECT_EQ(hw->m_draw_skip_delay, 0);
    EXPECT_EQ(Drops(*hw, 2), "dd");

    // A texture elsewhere starts nothing.
    hw->VSync(0, false, false);
    // With the base moved away from the frame the delay does not start, so the third draw is drawn
    // where the range would have dropped it.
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
    // The first row is the whole pattern and each later row breaks one part of it: the frame mask,
    // the texture width or the texture base. A condition lost from the fix shows up as a row that
    // is wrongly recognised.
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
        // The 81 calls are the sample itself, the 79 dropped draws and one more to show where the
        // run ends. The registers do not change in between, so that last draw matches the pattern
        // again and, like the first, is drawn.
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
    // The pass needs a frame half as wide as the texture (4 against 8), a sprite reaching 448
    // lines and a texture that is not the frame. In the last row the frame at page 0x100 starts at
    // block 0x100 * 32 = 0x2000, the texture's own base. Only the full match lowers MAXU, from 64
    // to 63.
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
        // The fix uses the skip-count hook to edit a register and drops nothing. IsBadFrame must
        // run before CLAMP is read, since the change happens inside that call.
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
    // The recognising draw is part of the count: the first three rows drop 3, 2 and 1 draws in
    // total, itself included. The last two rows miss the pattern by the frame's base and by its
    // format.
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
        // Asked on its own while the registers still match; the result is joined with the later
        // draws below to give one string for the run.
        const std::string first = Drops(*hw, 1);
        // The run's later draws are of another pattern.
        hw->m_draw_regs.FRAME.FBP = 0x20;
        // The texture at 0x3D80 is recognised by its base, so that row would start again on the
        // next draw if only the frame were moved. With both bases changed, any further 'x' comes
        // from the running counter.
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
    // A recognised row is followed by a near miss with one thing changed. For the depth fix, frame
    // page 300 plus 56 is 356 and matches, while 357 does not. For the conversion, frame page 0x80
    // is block 0x80 * 32 = 0x1000, so a texture at 0x1020 lies one page further on.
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
        // Without a target there is nothing to convert on the device: the draws go as they are.
        {"24-bit read of its own frame, no target", "GSC_TargetConvertDraw", hwtest::Frame(0x80, 10, 0),
         Tex0(0x1000, 10, kC24), 0x100, "dddd"},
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
        // Only this first question sees the registers of the row. The frame, mask, texture and
        // depth are then set to values none of these patterns match, 0x100 not being 56 pages past
        // 0x20 for instance, so later drops show the length of the run.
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
    // Bit 32 of ZBUF turns depth writes off. The frame and the depth buffer share page 0x100, and
    // the shift needs both a Z24 frame and that mask; each of the last two rows takes one of them
    // away.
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
        // The draw rectangle is put in by hand to match the sprite, because the fix has to move it
        // together with the vertices. A rectangle left behind would describe pixels the shifted
        // draw no longer covers.
        hw->m_draw_rect = GSVector4i(320, 0, 336, 16);
        EXPECT_FALSE(hw->IsBadFrame());
        // Half of a frame 10 pages wide is 5 pages of 64 pixels, 320 in all. Column 320 of a frame
        // at 0x100 lies on page 0x105, so the sprite from 320 to 336 becomes one from 0 to 16
        // there and reaches the same memory.
        const int shift = row.shifted ? 5 * 64 : 0;
        EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBP), row.shifted ? 0x105u : 0x100u);
        EXPECT_EQ(Vertices()[0].X, (320 - shift) * 16);
        EXPECT_EQ(Vertices()[1].X, (336 - shift) * 16);
        EXPECT_EQ(hw->m_draw_rect, GSVector4i(320 - shift, 0, 336 - shift, 16));
    }
}

TEST_F(Fixes, SpriteRewriteRealignsUpscaledDecalSprites) {
    // Bit 35 sets the texture function of TEX0 to decal, which the local Tex0 helper leaves at 0.
    constexpr u64 kDecal = u64{1} << 35;
    struct Row {
        const char* name;
        u32 u_fraction;
        u32 fbmsk;
        u32 vertices;
        u16 second_v;
    };
    // The two sprites cover (0,0)-(16,16) and (16,0)-(32,32). A U of 8 is half a texel, and the
    // fix then leaves one sprite whose far V is 32 * 16 = 512. With a whole U both sprites stay
    // and V drops by 8, from 256 to 248. The last mask lets alpha be written, so nothing changes.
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
        // The multiplier is set before Select so that the renderer takes it over there. At native
        // resolution the fix would do nothing, and the untouched row would pass for the wrong
        // reason.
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
    // s_nativeres is static and outlives the renderer of this test, so the multiplier goes back to
    // 1 and the renderer is told, or tests that run later would inherit the upscaled state.
    GSConfig.UpscaleMultiplier = 1.0f;
    hw->UpdateRenderFixes();
}

// Device calls of one name whose destination is `dst`.
size_t CallsInto(const devkit::RecordingDevice& dev, const char* name, const GSTexture* dst) {
    // The comparison yields a bool that adds 0 or 1. The tests set this total beside a count with
    // exact rectangles: if the two agree, no copy landed elsewhere in the texture.
    size_t n = 0;
    for (const devkit::Call& c : dev.calls)
        n += c.name == name && c.dst == dst;
    return n;
}

// With this bit set in PRIM a draw takes its registers from the second context. The fixes may look
// at the context that is not drawing, which is why some tests fill both.
constexpr u32 kCtxt = 1u << 9;  // PRIM.CTXT
constexpr u8 TEX0_2 = 0x07, FRAME_2 = 0x4D;

TEST_F(Fixes, SourceTargetCopyPutsTheTextureIntoItsTargetAtItsPage) {
    constexpr u32 kP8 = 19;
    struct Row {
        const char* name;
        u32 other_tbp0;  // the other context's texture base
        u8 texture_inside_rt;
        const char* drops;
        size_t copies;
    };
    // The texture starts at block 384, page 12, and the recognised case has the other context
    // reading page 13, one page or 32 blocks on. The third draw is the one dropped, and the copy
    // is made once over the run.
    const Row rows[] = {
        {"the other context reads the next page", 384 + 32, 0, "ddx", 1},
        // The source is then made from the target itself: its pixels are there already.
        {"the next page, textures looked up inside targets", 384 + 32, 1, "ddx", 0},
        {"the other context reads two pages on", 384 + 64, 0, "ddd", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_SourceTargetCopy");
        GSConfig.TextureInsideRt = row.texture_inside_rt;
        hwtest::Target* t = MakeTarget(0, 10, 0, 448);
        ASSERT_NE(t, nullptr);
        // The texture starts on page 12 of the target: two pages into its second row of pages.
        const u64 frame = hwtest::Frame(200, 10, 0);
        Send(Packet().AD({{FRAME_2, frame}, {TEX0_2, Tex0(row.other_tbp0, 10, kP8, 6, 6)}}));
        // Drawn as 8-wide sprites, which a channel shuffle also is: the copy's lookup starts none.
        std::vector<V> vs(4);
        // Two sprites side by side, 8 pixels wide and 64 high, with texels equal to pixels.
        vs[1].x = vs[1].u = 8 * 16, vs[1].y = vs[1].v = 64 * 16;
        vs[2].x = vs[2].u = 8 * 16;
        vs[3].x = vs[3].u = 16 * 16, vs[3].y = vs[3].v = 64 * 16;
        Setup(6, kTME | kFST);
        Send(Packet().AD({{FRAME_1, frame}, {TEX0_1, Tex0(384, 10, kP8, 6, 6)}, {CLAMP_1, 0}}));
        Feed(vs);
        Prepare();
        // Making the target and queuing the draw may have called the device already; clearing the
        // list leaves only what the fix does.
        device->calls.clear();
        EXPECT_EQ(Drops(*hw, 3), row.drops);
        EXPECT_FALSE(hw->m_channel_shuffle_active);
        size_t copies = 0;
        // Page 12 of a target 10 pages wide is column 2 of the second row of pages, and a page is
        // 64 by 32 pixels, so the copy has to land at x = 2 * 64 = 128 and y = 32.
        for (const devkit::Call& c : device->calls)
            copies += c.name == "CopyRect" && c.dst == t->texture && c.dRect.x == 128.0f && c.dRect.y == 32.0f;
        EXPECT_EQ(copies, row.copies);
        EXPECT_EQ(CallsInto(*device, "CopyRect", t->texture), row.copies);
    }
}

TEST_F(Fixes, ClearAndSwRenderClearsTheRectangleBeforeTheCpuDraw) {
    constexpr u8 ALPHA_2 = 0x43, SCISSOR_2 = 0x41, XYOFFSET_2 = 0x19, TEST_2 = 0x48, ZBUF_2 = 0x4F;
    constexpr u8 CLAMP_2 = 0x09;
    // Cs * 0 + Cd: the draw writes back what the frame held, so only the clear shows.
    constexpr u64 kKeepFrame = 0 | (1 << 2) | (2 << 4) | (1 << 6);
    struct Row {
        const char* name;
        u32 fbw;
        bool second_context;
        bool cpu;  // the CPU drawing is there
        bool cleared;
        const char* drops;
    };
    const Row rows[] = {
        {"narrow frame, first context", 2, false, true, true, "x"},
        // The clear stays and the frame's target is told, so the device draws over it.
        {"narrow frame, no CPU drawing", 2, false, false, true, "d"},
        {"frame 5 pages wide", 5, false, true, false, "d"},
        {"second context", 2, true, true, false, "d"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_ClearAndSwRender");
        // Memory is filled with noise first, because a cleared pixel could not be told from one
        // that was zero all along. The assertion further down makes sure the probed pixel does
        // hold some colour.
        FillMemory(0xC1EA);
        const u64 frame = hwtest::Frame(0x40, row.fbw, 0);
        const u64 tex0 = Tex0(0x3000, 2, 0, 6, 6);
        // The second context gets the same blending, frame and texture as the first, so the row
        // that draws with it differs by the context alone and not by stale registers.
        Send(Packet().AD({{ALPHA_1, kKeepFrame},
                          {ALPHA_2, kKeepFrame},
                          {FRAME_2, frame},
                          {TEX0_2, tex0},
                          {CLAMP_2, 0},
                          {ZBUF_2, 0x100 | (u64{1} << 32)},
                          {TEST_2, 0},
                          {XYOFFSET_2, 0},
                          {SCISSOR_2, Scissor(0, 639, 0, 447)}}));
        Queue(frame, tex0, 0, 32, 16, 32, 16, kTME | kFST | kABE | (row.second_context ? kCtxt : 0));
        // A null m_sw_prim_render stands for a renderer without CPU drawing. The fix can then
        // clear memory but not draw, so it has to let the draw through to the device.
        if (!row.cpu)
            hw->m_sw_prim_render = nullptr;
        hwtest::Target* t = MakeTarget(0x40 * 32, row.fbw, 0, 64);
        ASSERT_NE(t, nullptr);
        // The sprite covers 32 by 16 pixels: (5,5) lies inside and (40,5) to the right of it. The
        // second probe shows that the clear keeps to the sprite's rectangle.
        const u32 at = GSLocalMemory::PixelAddress32(5, 5, 0x40 * 32, row.fbw);
        const u32 outside = GSLocalMemory::PixelAddress32(40, 5, 0x40 * 32, row.fbw);
        const u32 before = hw->m_local_mem.ReadPixel32(at), before_outside = hw->m_local_mem.ReadPixel32(outside);
        ASSERT_NE(before & 0xFFFFFFu, 0u);
        EXPECT_EQ(Drops(*hw, 1), row.drops);
        // The CPU draw writes the vertex alpha; the colour is the frame's, cleared or not.
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(at) & 0xFFFFFFu, row.cleared ? 0u : before & 0xFFFFFFu);
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(outside), before_outside);
        // Whatever wrote memory, the target over it reloads from there.
        bool kept = false;
        // The fix may have removed the target from the cache, so t may dangle here. The loop
        // compares its address without following it, and t->dirty is read below only once t has
        // been found in the list; that order must stay.
        for (const GSTextureCache::Target* u : g_texture_cache->GetTargets(GSTextureCache::RenderTarget))
            kept = kept || u == t;
        const bool stale = !kept || !t->dirty.empty();
        EXPECT_EQ(stale, row.cleared);
    }
}

TEST_F(Fixes, TargetConvertDrawRebuildsTheTargetAlphaOnTheDevice) {
    constexpr u32 kC24 = 1;
    struct Row {
        const char* name;
        u32 tbp0;
        const char* drops;  // the recognising draw and three more 24-bit reads
        size_t draws;
    };
    // Frame page 0x80 starts at block 0x1000, so the first row reads its own frame. Its four
    // dropped draws cost two device draws together: the conversion runs once, and later reads are
    // dropped without repeating it.
    const Row rows[] = {
        {"24-bit read of its own frame", 0x1000, "xxxx", 2},
        {"24-bit read of another buffer", 0x1020, "dddd", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_TargetConvertDraw");
        hwtest::Target* t = MakeTarget(0x1000, 10, 0, 448);
        ASSERT_NE(t, nullptr);
        // The alpha is marked invalid beforehand, so that finding both halves valid afterwards can
        // only be the work of the fix.
        t->valid_alpha_low = t->valid_alpha_high = false;
        const int alpha_before = t->alpha_max;
        Send(Packet().AD({{TEXA, 0x40}}));
        Queue(hwtest::Frame(0x80, 10, 0), Tex0(row.tbp0, 10, kC24), 0, 64, 64, 64, 64);
        device->calls.clear();
        EXPECT_EQ(Drops(*hw, 4), row.drops);
        EXPECT_EQ(device->Count("RenderHW"), row.draws);
        EXPECT_EQ(t->valid_alpha_low && t->valid_alpha_high, row.draws != 0);
        EXPECT_EQ(t->alpha_max, row.draws ? 0x40 : alpha_before);
        if (row.draws) {
            // The second draw writes only alpha, from a copy read through the 24-bit view.
            const GSHWDrawConfig& c = hw->m_draw_config;
            EXPECT_EQ(c.render_target, t->texture);
            EXPECT_NE(c.texture, nullptr);
            EXPECT_NE(c.texture, t->texture);
            // The colour mask has one bit per channel, red lowest, so 0x8 writes alpha alone. The
            // target's colour has to survive, as only the alpha is being rebuilt.
            EXPECT_EQ(c.colormask.key, 0x8);
            EXPECT_EQ(c.ps.aem_fmt, 1u);
            EXPECT_FLOAT_EQ(c.cb_ps.TA_MaxDepth_Af.x, 0x40 / 255.0f);
        }
    }
}

TEST_F(Fixes, PaletteTargetDrawConvertsTheTargetThroughThePalette) {
    constexpr u32 kP8 = 19, kP8H = 27;
    struct Row {
        const char* name;
        u32 tpsm;
        u32 u1;  // the sprite is 64 pixels wide
        u32 fbmsk;
        const char* drops;  // two draws alike
        size_t draws;
    };
    // P8H takes its index from the top byte of a 32-bit pixel, so a 32-bit target can serve as the
    // texture. The fix wants one texel per pixel (64 over 64, not 32 over 64) and whole channels
    // masked or written; 0x0F keeps only half of red and is refused.
    const Row rows[] = {
        {"P8H read of a target, texel for pixel", kP8H, 64, 0, "xx", 2},
        {"P8H read, alpha kept", kP8H, 64, 0xFF000000u, "xx", 2},
        {"P8H read stretched", kP8H, 32, 0, "dd", 0},
        {"P8 read", kP8, 64, 0, "dd", 0},
        {"P8H read, red kept in part", kP8H, 64, 0x0Fu, "dd", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_PaletteTargetDraw");
        hwtest::Target* src = MakeTarget(0x2000, 10, 0, 448);
        hwtest::Target* dst = MakeTarget(0, 10, 0, 448);
        ASSERT_NE(src, nullptr);
        ASSERT_NE(dst, nullptr);
        Queue(hwtest::Frame(0, 10, 0, row.fbmsk), Tex0(0x2000, 10, row.tpsm), 0, 64, 64, row.u1, 64);
        device->calls.clear();
        EXPECT_EQ(Drops(*hw, 2), row.drops);
        // Two dropped draws give two device draws, one for each: the fix replaces a draw every
        // time it is asked, unlike the conversion of a target's alpha, which is done once.
        EXPECT_EQ(device->Count("RenderHW"), row.draws);
        if (row.draws) {
            const GSHWDrawConfig& c = hw->m_draw_config;
            EXPECT_EQ(c.render_target, dst->texture);
            EXPECT_EQ(c.texture, src->texture);
            EXPECT_NE(c.palette, nullptr);
            EXPECT_EQ(c.ps.pal_fmt, 3u);
            // A frame mask of 0xFF000000 keeps alpha, leaving the three colour bits 0x7; with no
            // mask the four channels make 0xF.
            EXPECT_EQ(c.colormask.key, row.fbmsk ? 0x7 : 0xF);
        }
    }
}

TEST_F(Fixes, PaletteChannelDrawFetchesTheChannelThroughThePalette) {
    constexpr u32 kP8 = 19;
    struct Row {
        const char* name;
        u32 fbmsk;
        bool frame_target;  // the frame already has a target
        const char* drops;
        size_t draws;
    };
    const Row rows[] = {
        {"alpha-only channel shuffle", 0x00FFFFFF, true, "x", 1},
        {"alpha-only channel shuffle, frame target made", 0x00FFFFFF, false, "x", 1},
        {"every channel written", 0, true, "d", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_PaletteChannelDraw");
        hwtest::Target* src = MakeTarget(0x2000, 10, 0, 448);
        ASSERT_NE(src, nullptr);
        // The frame's target is left out in one row to show that the fix makes it when it is not
        // there. That is why the target is looked up only after the draw.
        if (row.frame_target) {
            ASSERT_NE(MakeTarget(0, 10, 0, 448), nullptr);
        }
        // Two 8-wide sprites from u = 8: the blue bytes of the 32-bit buffer.
        std::vector<V> vs(4);
        vs[0].u = 8 * 16;
        vs[1].x = 8 * 16, vs[1].y = 16 * 16, vs[1].u = 16 * 16, vs[1].v = 16 * 16;
        vs[2].x = 8 * 16, vs[2].u = 8 * 16;
        vs[3].x = 16 * 16, vs[3].y = 16 * 16, vs[3].u = 16 * 16, vs[3].v = 16 * 16;
        QueueVertices(hwtest::Frame(0, 10, 0, row.fbmsk), Tex0(0x2000, 10, kP8), 0x100, vs);
        // The fix is meant for draws that look like a channel shuffle. If the vertices did not
        // qualify, the test would say nothing about the fix, so it stops here.
        ASSERT_TRUE(hw->IsPossibleChannelShuffle());
        device->calls.clear();
        EXPECT_EQ(Drops(*hw, 1), row.drops);
        EXPECT_EQ(device->Count("RenderHW"), row.draws);
        GSTextureCache::Target* dst =
            g_texture_cache->GetExactTarget(0, 10, GSTextureCache::RenderTarget, 0);
        // The target exists afterwards if the test made it or if the fix drew. A refused draw must
        // not leave a new target behind.
        EXPECT_EQ(dst != nullptr, row.frame_target || row.draws != 0);
        if (row.draws) {
            const GSHWDrawConfig& c = hw->m_draw_config;
            EXPECT_EQ(c.render_target, dst->texture);
            EXPECT_EQ(c.texture, src->texture);
            EXPECT_NE(c.palette, nullptr);
            EXPECT_EQ(c.ps.channel, 3u);  // blue
            EXPECT_EQ(c.colormask.key, 0x8);
            EXPECT_TRUE(dst->valid_alpha_low && dst->valid_alpha_high);
        }
    }
}

TEST_F(Fixes, WideScreenVerticesMovesTheColumnsPast512BelowTheDisplay) {
    struct Row {
        const char* name;
        u32 prim;
        std::vector<u32> xs;  // pixels, in vertex order; every vertex on row 0 or 8
        std::vector<u32> moved_xs;
        u32 fbw;
        bool cpu;  // also drawn on the CPU
    };
    // Sixteen 32-wide sprites side by side from column 0: none reaches 512.
    std::vector<u32> strip;
    for (u32 i = 0; i < 16; i++)
        strip.insert(strip.end(), {i * 32, i * 32 + 32});
    // Moved columns go 208 to the right, 512 to 720 and 608 to 816, and the frame widens from 8 to
    // 10 pages. The strip keeps its columns but is widened and also drawn to memory. Sprites 16
    // wide, and triangles whose vertices merely have the right spacing, are left as they are.
    const Row rows[] = {
        {"two 32-wide sprites past column 512", 6, {512, 544, 608, 640}, {720, 752, 816, 848}, 10, false},
        {"sixteen 32-wide sprites", 6, strip, strip, 10, true},
        {"a 16-wide sprite", 6, {512, 528, 608, 640}, {512, 528, 608, 640}, 8, false},
        {"triangles whose vertex pairs are 32 apart", 3, {512, 544, 544, 576, 576, 608},
         {512, 544, 544, 576, 576, 608}, 8, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_WideScreenVertices");
        // The fix depends on the display mode, so the mode is set directly and the resolution it
        // yields is asserted before anything is drawn.
        hw->m_read_circuits.mode_row = 4;  // 720 lines
        ASSERT_EQ(hw->m_read_circuits.GetResolution().y, 720);
        std::vector<V> vs;
        // Even vertices lie on row 0 and odd ones on row 8, so successive pairs form the opposite
        // corners of sprites.
        for (size_t i = 0; i < row.xs.size(); i++) {
            V v;
            v.x = row.xs[i] * 16;
            v.y = (i % 2) * 8 * 16;
            v.u = (i % 2) * 8 * 16;
            v.v = (i % 2) * 8 * 16;
            vs.push_back(v);
        }
        Setup(row.prim, kTME | kFST);
        Send(Packet().AD({{FRAME_1, hwtest::Frame(0x40, 8, 0, 0x00FFFFFF)}, {TEX0_1, Tex0(0x3000, 1, 0, 3, 3)}}));
        Feed(vs);
        Prepare();
        // The device draws it either way; 32 vertices of a one-page-wide texture also go to memory.
        EXPECT_EQ(Drops(*hw, 1), "d");
        // The frame mask lets only alpha through, so the top byte is the one place where a CPU
        // draw can show. It stays 0 when just the device draws, because device output does not
        // reach GS memory here.
        const u32 alpha = hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(1, 1, 0x40 * 32, 10)) >> 24;
        EXPECT_EQ(alpha, row.cpu ? 0x80u : 0u);
        EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.FRAME.FBW), row.fbw);
        ASSERT_EQ(VertexCount(), row.moved_xs.size());
        for (size_t i = 0; i < row.moved_xs.size(); i++)
            EXPECT_EQ(Vertices()[i].X, row.moved_xs[i] * 16) << i;
    }
}

TEST_F(Fixes, SwRenderSpritesDrawsSpritesAndQuadsOnTheCpu) {
    struct Row {
        const char* name;
        u32 prim;
        std::vector<std::pair<u32, u32>> xy;  // pixels
        u32 fbw;
        bool drawn_on_cpu;
    };
    // A strip counts as a quad only if its four points are the corners of a rectangle in strip
    // order. The third row pulls one corner in to 12, and the fourth has the right corners in an
    // order whose triangles do not fill the rectangle. The last row changes only the frame width,
    // from 2 to 3.
    const Row rows[] = {
        {"sprite", 6, {{0, 0}, {16, 8}}, 2, true},
        {"two-triangle quad as a strip", 4, {{0, 0}, {16, 0}, {0, 8}, {16, 8}}, 2, true},
        {"triangle strip that is no rectangle", 4, {{0, 0}, {16, 0}, {0, 8}, {12, 8}}, 2, false},
        {"triangle strip over the corners, crossed", 4, {{0, 0}, {16, 8}, {16, 0}, {0, 8}}, 2, false},
        {"sprite into a frame 3 pages wide", 6, {{0, 0}, {16, 8}}, 3, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Select("skip_count=GSC_SwRenderSprites");
        // A depth target over the frame's memory: stale once the CPU has drawn there.
        ASSERT_NE(g_texture_cache->CreateTarget(hwtest::Tex0(0x40 * 32, row.fbw, 0), {64, 64}, {64, 64}, 1.0f,
                                                GSTextureCache::DepthStencil, true, 0, false, false, false,
                                                GSVector4i(0, 0, 64, 64)),
                  nullptr);
        Setup(row.prim);
        Send(Packet().AD({{FRAME_1, hwtest::Frame(0x40, row.fbw, 0)}}));
        std::vector<V> vs;
        for (const auto& [x, y] : row.xy) {
            V v;
            v.x = x * 16;
            v.y = y * 16;
            v.r = 0x12, v.g = 0x34, v.b = 0x56, v.a = 0x78;
            vs.push_back(v);
        }
        Feed(vs);
        Prepare();
        EXPECT_EQ(Drops(*hw, 1), row.drawn_on_cpu ? "x" : "d");
        // (15,7) is the last pixel of the 16 by 8 area, as the right and bottom edges are
        // exclusive. Red is the lowest byte in memory, so 0x12, 0x34, 0x56, 0x78 read back as
        // 0x78563412.
        const u32 at = hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(15, 7, 0x40 * 32, row.fbw));
        EXPECT_EQ(at, row.drawn_on_cpu ? 0x78563412u : 0u);
        // The four-vertex strip also ends with two vertices: the fix rewrites the quad as a
        // sprite, given by two corners, before the CPU draws it.
        if (row.drawn_on_cpu) {
            EXPECT_EQ(VertexCount(), 2u);
        }
        // The CPU wrote the memory under the depth target, so its texture no longer matches and it
        // has to leave the cache. If the draw was refused, it has to stay.
        EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::DepthStencil).size(), row.drawn_on_cpu ? 0u : 1u);
    }
}

// The alpha conversion on lavapipe: the target keeps its colour and takes the alpha the GS gives
// 24-bit texels, TA0, or 0 for black ones under AEM.
class FixesOnVulkan : public hwpic::DrawPictures {};

TEST_F(FixesOnVulkan, TargetConvertDrawGivesTheTargetTheAlphaOf24BitTexels) {
    constexpr u32 kC24 = 1;
    constexpr int W = 640, H = 32;
    zorvexgs::bridge::ApplyOptions(GSConfig, "skip_count=GSC_TargetConvertDraw");
    r_->UpdateRenderFixes();
    GSTextureCache::Target* t = g_texture_cache->CreateTarget(hwtest::Tex0(0x1000, 10, 0), {W, H}, {W, H}, 1.0f,
                                                              GSTextureCache::RenderTarget, true, 0, false, false,
                                                              false, GSVector4i(0, 0, W, H));
    ASSERT_NE(t, nullptr);
    ASSERT_NE(t->texture, nullptr);
    // The target's contents come from a texture below, not from GS memory. A pending reload would
    // overwrite them once the target is used.
    t->dirty.clear();
    // The target's pixels, a few of them black, drawn in from a texture.
    std::mt19937 rng(24);
    // Every seventh texel has zero colour but random alpha, so the black ones also prove that the
    // old alpha is replaced by 0 and not merely kept.
    std::vector<u32> texels(static_cast<size_t>(W) * H);
    for (size_t i = 0; i < texels.size(); i++)
        texels[i] = i % 7 == 0 ? (rng() & 0xFF000000u) : rng();
    GSTexture* tex = g_gs_device->CreateTexture(W, H, 1, GSTexture::Format::Color);
    ASSERT_NE(tex, nullptr);
    ASSERT_TRUE(tex->Update(GSVector4i(0, 0, W, H), texels.data(), W * 4, 0));
    r_->BeginHLEHardwareDraw(t->texture, nullptr, 1.0f, tex, 1.0f, GSVector4i(0, 0, W, H));
    r_->EndHLEHardwareDraw(false);
    g_gs_device->Recycle(tex);

    constexpr u64 kTexa = 0x40 | (u64{1} << 15);  // TA0 0x40, AEM
    hwq::SetupDraw(*r_, 6, hwtest::kTME | drawtest::kFST);
    const Packet p =
        Packet().AD({{TEXA, kTexa}, {FRAME_1, hwtest::Frame(0x80, 10, 0)}, {TEX0_1, Tex0(0x1000, 10, kC24)}});
    r_->Transfer<3>(p.bytes.data(), p.Qwords());
    // The sprite covers only 64 of the 640 columns, yet the comparison below goes over the whole
    // target: the fix converts the target's alpha everywhere, not just under the draw.
    hwq::V a, b;
    b.x = b.u = 64 * 16;
    b.y = b.v = 32 * 16;
    hwq::FeedDraw(*r_, {a, b});
    hwq::PrepareQueuedDraw(*r_);
    EXPECT_TRUE(r_->IsBadFrame());

    const std::vector<u8> bytes = vkdraw::Readback(t->texture, GSVector4i(0, 0, W, H));
    ASSERT_EQ(bytes.size(), texels.size() * 4);
    size_t wrong = 0;
    for (size_t i = 0; i < texels.size(); i++) {
        u32 got;
        std::memcpy(&got, bytes.data() + i * 4, 4);
        const u32 rgb = texels[i] & 0x00FFFFFFu;
        // A texel 0xAB123456 must come back as 0x40123456, with its colour kept and its alpha
        // taken from TA0, while 0xAB000000 must become 0 because AEM makes black texels
        // transparent.
        const u32 want = rgb | (rgb == 0 ? 0u : 0x40000000u);
        // The counter only rises on a mismatch, since && stops earlier otherwise. The first three
        // pixels are reported one by one, and the rest just count towards the total below.
        if (got != want && wrong++ < 3)
            ADD_FAILURE() << "pixel " << i << ": " << std::hex << got << " want " << want;
    }
    EXPECT_EQ(wrong, 0u);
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
        // Taken before the fix runs, so that in the refused row the whole of memory can be
        // compared and not just the two probed pixels.
        const hwtest::Snapshot before = hwtest::Snapshot::Take(*hw);
        // A before-draw fix returns false when it has done the draw itself and true when the
        // normal draw should go on, hence the negation.
        EXPECT_EQ(hw->m_before_draw_fix(*hw, nullptr, nullptr, nullptr), !row.replaced);
        const u32 at = hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(1, 2, 0, 10));
        EXPECT_EQ(at, row.replaced ? 0x44332211u : 0u);
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(500, 2, 0, 10)), 0u);
        if (!row.replaced) {
            EXPECT_EQ(hwtest::Snapshot::Take(*hw).memory, before.memory);
        }
    }
}

TEST_F(Fixes, DormantSmallSpriteFixDrawsTheSpriteOnTheCpu) {
    struct Row {
        const char* name;
        u32 x0, y0, x1, y1;
        bool replaced;
    };
    // Position and size both matter: 16x16 and 64x64 at the origin are taken, the same 16x16 two
    // pixels further in is not, and neither is the size between them.
    const Row rows[] = {
        {"16x16 at the origin", 0, 0, 16, 16, true},
        {"64x64 at the origin", 0, 0, 64, 64, true},
        {"16x16 two pixels in", 2, 2, 18, 18, false},
        {"32x32 at the origin", 0, 0, 32, 32, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.BeforeDrawFunctionId = 1;
        hw->UpdateRenderFixes();
        ASSERT_NE(hw->m_before_draw_fix, nullptr);
        Setup(6, 0);
        V a, b;
        a.x = row.x0 * 16, a.y = row.y0 * 16;
        b.x = row.x1 * 16, b.y = row.y1 * 16;
        // Only the second vertex gets a colour, because a sprite takes its colour from its last
        // vertex.
        b.r = 0x12, b.g = 0x34, b.b = 0x56, b.a = 0x78;
        Feed({a, b});
        Prepare();
        hw->m_draw_rect = GSVector4i(static_cast<int>(row.x0), static_cast<int>(row.y0), static_cast<int>(row.x1),
                                     static_cast<int>(row.y1));
        EXPECT_EQ(hw->m_before_draw_fix(*hw, nullptr, nullptr, nullptr), !row.replaced);
        const u32 inside = hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(row.x0 + 5, row.y0 + 7, 0, 10));
        EXPECT_EQ(inside, row.replaced ? 0x78563412u : 0u);
        // (x1, y0) is the first pixel beyond the right edge, so a sprite drawn one column too wide
        // would show here.
        EXPECT_EQ(hw->m_local_mem.ReadPixel32(GSLocalMemory::PixelAddress32(row.x1, row.y0, 0, 10)), 0u);
    }
}

TEST_F(Fixes, DormantTargetPairMoveCopiesTheBlockBetweenTargets) {
    struct Row {
        const char* name;
        u32 w, h, spsm;
        bool source_target;
        bool moved;
    };
    // The block has to be 32x16 and the source 32-bit. A missing source target is no obstacle: the
    // copy is still made, from a texture the fix has to obtain itself.
    const Row rows[] = {
        {"32x16 between two 32-bit targets", 32, 16, 0u, true, true},
        {"32x16 from GS memory no target holds", 32, 16, 0u, false, true},
        {"16x16 block", 16, 16, 0u, true, false},
        {"32x16 from a 16-bit buffer", 32, 16, 2, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.MoveHandlerFunctionId = 0;
        hw->UpdateRenderFixes();
        ASSERT_NE(hw->m_move_fix, nullptr);
        hwtest::Target* from = row.source_target ? MakeTarget(0x1000, 4, row.spsm, 64) : nullptr;
        hwtest::Target* to = MakeTarget(0x2000, 4, 0, 64);
        ASSERT_NE(to, nullptr);
        GSDrawingEnvironment& env = hw->m_environment;
        // The transfer registers are written directly in place of a packet, so that the handler
        // can be called on its own without the transfer taking place first.
        env.BITBLTBUF.SBP = 0x1000, env.BITBLTBUF.SBW = 4, env.BITBLTBUF.SPSM = row.spsm;
        env.BITBLTBUF.DBP = 0x2000, env.BITBLTBUF.DBW = 4, env.BITBLTBUF.DPSM = 0;
        env.TRXPOS.SSAX = 64, env.TRXPOS.SSAY = 16, env.TRXPOS.DSAX = 96, env.TRXPOS.DSAY = 32;
        env.TRXREG.RRW = row.w, env.TRXREG.RRH = row.h;
        // Direction 2 is a transfer from local memory to local memory, the only kind with both a
        // source and a destination inside GS memory.
        env.TRXDIR.XDIR = 2;
        device->calls.clear();
        EXPECT_EQ(hw->m_move_fix(*hw), row.moved);
        size_t copies = 0;
        // A block 32x16 at (64,16) gives the source edges 64, 16, 96 and 32, and it has to land at
        // (96,32). Without a source target the test has no texture to compare with, so any source
        // is accepted in that row.
        for (const devkit::Call& c : device->calls)
            copies += c.name == "CopyRect" && c.dst == to->texture && (!from || c.src == from->texture) &&
                      c.sRect.x == 64.0f && c.sRect.y == 16.0f && c.sRect.z == 96.0f && c.sRect.w == 32.0f &&
                      c.dRect.x == 96.0f && c.dRect.y == 32.0f;
        EXPECT_EQ(copies, row.moved ? 1u : 0u);
        EXPECT_EQ(CallsInto(*device, "CopyRect", to->texture), row.moved ? 1u : 0u);
    }
}

}  // namespace
