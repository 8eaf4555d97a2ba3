// A recognised texture shuffle rebuilt as one 32-bit rectangle, the shader selector and write
// masks it gets, and the frame-mask emulation of draws that are no shuffle.
#include "tests/zorvexgs_hw/hw_shuffle_kit.h"

#include <memory>

namespace {

using namespace hwq;
using namespace hwshuf;
using gshw::Lane;

// Fixture for a draw and the two textures it converts with. The tests either queue a scene and let
// Detect classify it, or write m_current_shuffle by hand, then run the conversion alone or the
// whole emulation step. Table rows call TearDown and SetUp themselves, so no row sees the target,
// masks or split state of the one before.
class ShuffleConvert : public ShuffleScene {
protected:
    void SetUp() override {
        ShuffleScene::SetUp();
        GIFRegTEX0 t;
        t.TBP0 = 0;
        t.TBW = 10;
        t.PSM = kPSMCT32;
        // The size matches the buffer width: TBW 10 counts units of 64 pixels, which gives 640.
        rt = std::make_unique<GSTextureCache::Target>(t, 0, GSVector2T<int>{640, 448}, 1.0f, nullptr, false);
        rt->valid = GSVector4i(0, 0, 640, 448);
        tex = NewSource();
        tex->TEX0.TBW = 10;
        // The transposed case in HalvingFollowsTheKindAndTheSource expects exactly this size as
        // its texel rectangle.
        tex->unscaled_size = {512, 256};
    }
    void Detect(const Scene& s) {
        Build(s);
        hw->DetectTextureShuffle();
    }
    // The vertex trace as the rectangle it now spans.
    GSVector4i TraceRect(bool texture) const {
        // Lanes 0 and 1 hold x and y, or u and v. The casts drop fractions, so edges are compared
        // as whole pixels.
        const GSVertexTrace& vt = hw->m_vertex_trace;
        const __m128 lo = texture ? vt.m_min.t : vt.m_min.p, hi = texture ? vt.m_max.t : vt.m_max.p;
        return GSVector4i(static_cast<int>(Lane(lo, 0)), static_cast<int>(Lane(lo, 1)), static_cast<int>(Lane(hi, 0)),
                          static_cast<int>(Lane(hi, 1)));
    }
    std::unique_ptr<GSTextureCache::Target> rt;
    std::unique_ptr<GSTextureCache::Source> tex;
};

TEST_F(ShuffleConvert, ManyQuadsBecomeOneRectangle) {
    struct Row {
        const char* name;
        u32 prim;
        std::vector<u16> indices;
        u32 vertices;
        bool fst;
    };
    const Row rows[] = {
        {"sprites", 6, {0, 1}, 2, true},
        {"triangle pairs", 3, {0, 1, 2, 1, 2, 3}, 4, true},
        {"sprites in ST coordinates", 6, {0, 1}, 2, false},
        {"triangle pairs in ST coordinates", 3, {0, 1, 2, 1, 2, 3}, 4, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Scene s;
        s.prim = row.prim;
        s.fst = row.fst;
        // Sprite i covers columns 16i to 16i + 16 and reads 8 texels further right. Together the
        // four fill 64 x 32 without gaps, so one rectangle can replace them.
        for (u32 i = 0; i < 4; i++)
            s.quads.push_back(Px(16 * i, 0, 16 * i + 8, 32, 16 * i + 8, 0, 16 * i + 16, 32));
        Detect(s);
        // Stops here if detection disagrees, since the expectations below hold for kind 2 only.
        ASSERT_EQ(hw->m_current_shuffle.type, 2u);
        hw->EmulateTextureShuffleAndFbmask(rt.get(), tex.get());
        // A sprite needs just two opposite corners. A triangle pair needs four vertices, with 1
        // and 2 shared along the diagonal.
        EXPECT_EQ(Indices(), row.indices);
        EXPECT_EQ(VertexCount(), row.vertices);
        EXPECT_EQ(hw->m_draw_config.ps.shuffle, 1u);
        EXPECT_EQ(hw->m_draw_config.ps.dst_fmt, 0u);
        // A 16-bit page covers the memory of a 32-bit page of half its rows: with the same
        // buffer width the 64x32 area is 64x16 32-bit pixels.
        EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 64, 16));
        const GSVertex* v = Vertices();
        const GSVertex& last = v[row.vertices - 1];
        EXPECT_EQ(v[0].X, 0);
        // Vertex positions are in sixteenths of a pixel: the right edge 64 is stored as 1024 and
        // the bottom edge 16 as 256.
        EXPECT_EQ(last.X, hw->m_draw_rect.z * 16);
        EXPECT_EQ(last.Y, hw->m_draw_rect.w * 16);
        EXPECT_EQ(TraceRect(false), hw->m_draw_rect);
        // The texels follow as UV or as ST over the texture's size with Q 1.
        const GSVector4i tr = TraceRect(true);
        // UV is fixed point with four fraction bits, hence the factor 16. ST is a float fraction
        // of the texture size, and with Q at 1 the perspective divide leaves it unchanged.
        if (row.fst) {
            EXPECT_EQ(v[0].U, tr.x * 16);
            EXPECT_EQ(last.V, tr.w * 16);
        } else {
            EXPECT_FLOAT_EQ(v[0].S, static_cast<float>(tr.x) / 1024.0f);
            EXPECT_FLOAT_EQ(last.T, static_cast<float>(tr.w) / 1024.0f);
            EXPECT_EQ(last.Q, 1.0f);
        }
    }
}

TEST_F(ShuffleConvert, RectanglesSnapToHalfGroups) {
    struct Row {
        const char* name;
        u32 kind;
        float x0, y0, x1, y1;
        GSVector4i want;
    };
    // In the first row 3 and 21 round to the multiples of 8 at 0 and 24; that width has bit 3 set,
    // so the right edge moves to 32. In the second, 20 / 8 = 2.5 and 36 / 8 = 4.5 go to the even 2
    // and 4, giving 16 and 32. Rows of pixels are not snapped: 5 to 9 stays.
    const Row rows[] = {
        {"width with bit 3 widens to 16s", 2, 3.0f, 5.0f, 21.0f, 9.0f, GSVector4i(0, 5, 32, 9)},
        {"halves round to even", 2, 20.0f, 0.0f, 36.0f, 8.0f, GSVector4i(16, 0, 32, 8)},
        {"one half-group widens to its group", 2, 8.0f, 0.0f, 16.0f, 8.0f, GSVector4i(0, 0, 16, 8)},
        {"single texel, narrow: floor and one past", 8, 1.5f, 2.5f, 3.5f, 4.5f, GSVector4i(1, 2, 4, 5)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // The quad only supplies a valid draw. Its bounds are overwritten in the trace below,
        // which lets the rows use fractional edges.
        Build({.quads = {Px(0, 0, 16, 8, 8, 0, 24, 8)}});
        hw->m_current_shuffle.type = row.kind;
        hw->m_split_shuffle.pages = 1;  // nothing halved
        GSVertexTrace& vt = hw->m_vertex_trace;
        vt.m_min.p = gshw::WithLanes(vt.m_min.p, row.x0, row.y0);
        vt.m_max.p = gshw::WithLanes(vt.m_max.p, row.x1, row.y1);
        hw->ConvertSpriteTextureShuffle(rt.get(), tex.get());
        EXPECT_EQ(hw->m_draw_rect, row.want);
    }
}

TEST_F(ShuffleConvert, HalvingFollowsTheKindAndTheSource) {
    // The texture is the frame over a one-page-wide area: the rows halve, and so do the texels.
    Build({.tbp = 0, .quads = {Px(0, 0, 16, 64, 8, 0, 24, 64)}});
    hw->m_current_shuffle.type = 2;
    hw->ConvertSpriteTextureShuffle(rt.get(), tex.get());
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 16, 32));
    EXPECT_EQ(TraceRect(true).w, 32);

    // The same with real 16-bit texels: the texture keeps its rows.
    TearDown();
    SetUp();
    Build({.tbp = 0, .quads = {Px(0, 0, 16, 64, 8, 0, 24, 64)}});
    hw->m_current_shuffle.type = 2;
    // Only this flag differs from the case above. The frame still halves to 32 rows, while the
    // texel rectangle stays at 64.
    hw->m_current_shuffle.real16src = true;
    hw->ConvertSpriteTextureShuffle(rt.get(), tex.get());
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 16, 32));
    EXPECT_EQ(TraceRect(true).w, 64);

    // Transposed blocks in three rows take the whole target and the whole source.
    TearDown();
    SetUp();
    // The third block starts at row 32, 16 rows below the end of the second. That gap makes
    // detection report kind 9 instead of 6.
    Build({.quads = {Px(0, 0, 8, 8, 0, 0, 8, 8), Px(0, 8, 8, 16, 8, 0, 16, 8), Px(0, 32, 8, 40, 16, 0, 24, 8)}});
    hw->DetectTextureShuffle();
    ASSERT_EQ(hw->m_current_shuffle.type, 9u);
    hw->ConvertSpriteTextureShuffle(rt.get(), tex.get());
    EXPECT_EQ(hw->m_draw_rect, GSVector4i(0, 0, 640, 448));
    // The scissor has to grow with the rectangle, or it would cut the enlarged draw.
    EXPECT_EQ(hw->m_current_context->scissor_rect, GSVector4i(0, 0, 640, 448));
    EXPECT_EQ(TraceRect(true), GSVector4i(0, 0, 512, 256));
}

TEST_F(ShuffleConvert, WriteMasksAndFrameMaskOfShuffles) {
    struct Row {
        const char* name;
        u32 channels;
        u32 fbmsk;
        u8 blending;
        u8 colormask;  // R G B A from bit 0
        bool fbmask;
        GSVector4i mask_bytes;
    };
    // 0x0000FF00 becomes 0x03E0 in 16 bits: low byte 0xE0 for R and B, high byte 0x03 for G and A.
    // Neither byte is full, so the shader has to mask. 0x000038F8 becomes 0x00FF, whose full low
    // byte simply drops R and B and leaves write mask 0xA.
    const Row rows[] = {
        {"R/G only, no mask", 0x0A, 0, 1, 0x3, false, {}},
        {"every channel, G masked", 0xFF, 0x0000FF00, 1, 0xF, true, GSVector4i(0xE0, 0x03, 0xE0, 0x03)},
        {"every channel, G masked, blending off", 0xFF, 0x0000FF00, 0, 0xF, false, {}},
        {"R/B fully masked", 0xFF, 0x000038F8, 1, 0xA, false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.BlendingLevel = row.blending;
        // Horizontal mode 3 is region repeat; the added bits set vertical mode 2, region clamp.
        // They must come out as plain repeat (0) and plain clamp (1).
        Build({.fbmsk = row.fbmsk, .clamp = ClampValue(3, 7, 0) | (u64{2} << 2),
               .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}});
        hw->m_current_shuffle = {2, row.channels, false};
        // The values are all nonzero, so the zeros checked below can only come from a reset.
        hw->m_split_shuffle = {4, 1, 3, 3, 10};
        hw->EmulateTextureShuffleAndFbmask(rt.get(), tex.get());
        const GSHWDrawConfig& c = hw->m_draw_config;
        EXPECT_EQ(c.colormask.key & 0xF, row.colormask);
        EXPECT_EQ(c.ps.fbmask, row.fbmask ? 1u : 0u);
        // Masking bits inside a channel means merging with the pixel already in the target, so the
        // barrier goes with the shader mask.
        EXPECT_EQ(c.require_one_barrier, row.fbmask);
        if (row.fbmask) {
            EXPECT_EQ(c.cb_ps.FbMask, row.mask_bytes);
        }
        EXPECT_EQ(rt->valid_alpha_high, (row.colormask & 8) != 0);
        // Region modes are gone, the split state with them (its width stays).
        EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.CLAMP.WMS), 0u);
        EXPECT_EQ(static_cast<u32>(hw->m_draw_regs.CLAMP.WMT), 1u);
        EXPECT_EQ(hw->m_split_shuffle.pages, 0u);
        EXPECT_EQ(hw->m_split_shuffle.start_fbp, 0u);
        EXPECT_EQ(hw->m_split_shuffle.width, 10u);
    }
}

TEST_F(ShuffleConvert, SelectorBitsFollowTheChannelSet) {
    struct Row {
        u32 channels;
        u32 rg, ba, across, same;
    };
    // In the rg and ba columns bit 0 marks a pair that is read and bit 1 a pair that is written.
    // For 0x0A, B/A is read (1) and R/G written (2); for 0xC0, B/A is both (3) and R/G is
    // untouched.
    const Row rows[] = {
        {0x0F, 3, 3, 1, 0},   // cross moves
        {0x0A, 2, 1, 1, 0},   // R/G from B/A
        {0x05, 1, 2, 1, 0},   // B/A from R/G
        {0xC0, 0, 3, 0, 0},   // B/A in place
        {0x100, 0, 3, 1, 1},  // alpha from the same 32-bit pixel
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.channels);
        TearDown();
        SetUp();
        Build({.quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}});
        hw->m_current_shuffle = {2, row.channels, false};
        hw->EmulateTextureShuffleAndFbmask(rt.get(), tex.get());
        const GSHWDrawConfig::PSSelector& ps = hw->m_draw_config.ps;
        EXPECT_EQ(ps.process_rg, row.rg);
        EXPECT_EQ(ps.process_ba, row.ba);
        EXPECT_EQ(ps.shuffle_across, row.across);
        EXPECT_EQ(ps.shuffle_same, row.same);
    }
}

TEST_F(ShuffleConvert, FrameMaskOfOtherDraws) {
    struct Row {
        const char* name;
        u32 fpsm;
        u32 fbmsk;
        u8 colormask;
        bool fbmask;
    };
    // A fully masked channel just leaves the write mask: 0xFF000000 clears bit 3 and gives 0x7.
    // Blue's 0xF0 covers half of its byte, so blue stays writable and the shader keeps the masked
    // bits.
    const Row rows[] = {
        {"alpha fully masked", kPSMCT32, 0xFF000000, 0x7, false},
        {"blue partly masked", kPSMCT32, 0x00F00000, 0xF, true},
        {"16-bit, every bit of the format masked", kPSMCT16, 0xFFFFFFFF, 0x0, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Build({.fpsm = row.fpsm, .fbmsk = row.fbmsk, .quads = {Px(16, 0, 32, 8, 24, 0, 56, 8)}});
        // An empty record means no shuffle, which sends the call down the plain frame-mask path.
        // Detection is not run here.
        hw->m_current_shuffle = {};
        hw->EmulateTextureShuffleAndFbmask(rt.get(), tex.get());
        const GSHWDrawConfig& c = hw->m_draw_config;
        EXPECT_EQ(c.colormask.key & 0xF, row.colormask);
        EXPECT_EQ(c.ps.fbmask, row.fbmask ? 1u : 0u);
        EXPECT_EQ(c.require_one_barrier, row.fbmask);
        EXPECT_EQ(c.ps.shuffle, 0u);
    }
}

}  // namespace
