// A draw that samples its own target: the shader reads the bound target (texture is framebuffer),
// the device binds it behind a barrier, or a copy is sampled; which one follows from what the draw
// reads, what it writes and what the device can do.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

namespace {
using namespace hwq;
using HWC = GSHWDrawConfig;

constexpr u32 PSMCT32 = 0, PSMZ32 = 48;
// Width and height are given as powers of two: 10 and 9 describe the 1024 x 512 texture that Draw
// also gives the source. The base pointer and buffer width stay zero, so a test that needs them
// sets them afterwards.
u64 Tex0(u32 psm, u32 tw, u32 th) { return (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{1} << 35); }

// Draw queues a sprite and points the configuration, the source and the target at one texture;
// Hazard then runs the renderer's decision on it. Tests read the outcome from the configuration,
// from src_copy and from the calls the device recorded. Several objects share raw texture pointers
// here, so each is cleared before the texture is recycled.
class Hazards : public HwQueueTest {
protected:
    void SetUp() override {
        HwQueueTest::SetUp();
        rt_tex = device->CreateRenderTarget(640, 448, GSTexture::Format::Color, false);
        rt = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), GSTextureCache::RenderTarget,
                                                      GSVector2T<int>{640, 448}, 1.0f, rt_tex, false);
        src = NewSource();
    }
    // The copy is released and both borrowed pointers are cleared while the device is still up.
    // rt_tex is then recycled exactly once, and neither rt nor src is destroyed still pointing at
    // it.
    void TearDown() override {
        src_copy.reset();
        src->texture = nullptr;
        rt->texture = nullptr;
        device->Recycle(rt_tex);
        rt.reset();
        HwQueueTest::TearDown();
    }
    // A 16 x 16 sprite at (x, 0) reading texels from (u, 0), its source the colour target.
    HWC& Draw(u32 x, u32 u, u64 test = 0, u64 zbuf = 0x100, u32 tex_psm = PSMCT32) {
        Write({{TEX0_1, Tex0(tex_psm, 10, 9)}, {CLAMP_1, 1}});
        SetupDraw(*hw, 6, kTME | kFST, 0, 0, zbuf, test);
        // Positions and texel coordinates are both in sixteenths, so 256 is 16 pixels. Equal x and
        // u make every pixel read the texel at its own place.
        Feed({{.x = x * 16, .y = 0, .u = u * 16, .v = 0}, {.x = (x + 16) * 16, .y = 256, .u = (u + 16) * 16, .v = 256}});
        Prepare();
        // The rectangle is filled in by hand in whole pixels, matching the sprite just queued: x =
        // 0 gives (0, 0, 16, 16).
        hw->m_draw_rect = GSVector4i(static_cast<int>(x), 0, static_cast<int>(x) + 16, 16);
        hw->m_overlap_state = hw->PrimitiveOverlap(false);
        HWC& c = hw->m_draw_config;
        c.render_target = rt_tex;
        src->TEX0 = GIFRegTEX0(Tex0(tex_psm, 10, 9));
        src->scale = 1.0f;
        src->unscaled_size = GSVector2T<int>{1024, 512};
        src->texture = rt_tex;
        // Now the texture is also the render target, which is the conflict under test. A test with
        // another source replaces this pointer and the one in src.
        c.texture = rt_tex;
        return c;
    }
    // Region, size and scale are throwaway locals here, while a copy lands in src_copy, where the
    // caller can compare it and has to release it. The test that checks size and scale calls the
    // renderer directly.
    void Hazard(const GSTextureCache::Target* ds = nullptr, GSVector4i texels = GSVector4i(0, 0, 16, 16)) {
        const GSState::TextureMinMaxResult tmm{texels, 0};
        GSTextureCache::SourceRegion region;
        bool region_source = false;
        GSVector2T<int> size{1024, 512};
        float scale = 1.0f;
        hw->HandleTextureHazards(rt.get(), ds, src.get(), tmm, region, region_source, size, scale, src_copy);
    }

    GSTexture* rt_tex = nullptr;
    std::unique_ptr<GSTextureCache::Target> rt;
    std::unique_ptr<GSTextureCache::Source> src;
    GSTextureUniquePtr src_copy;
};

TEST_F(Hazards, APixelReadingItsOwnTexelReadsTheBoundTarget) {
    struct Row {
        const char* what;
        bool barriers;
        u8 level;
        u32 x, u;
        bool tex_is_fb;
        HWC::TextureHazard hazard;
        bool copied;
    } rows[] = {
        {"own texel", true, 1, 0, 0, true, HWC::TextureHazard::NONE, false},
        {"own texel at level 0", true, 0, 0, 0, false, HWC::TextureHazard::NONE, true},
        {"texels elsewhere, barriers", true, 1, 0, 100, false, HWC::TextureHazard::RT, false},
        {"texels elsewhere, no barriers", false, 1, 0, 100, false, HWC::TextureHazard::NONE, true},
        {"texels under the draw", true, 1, 0, 8, false, HWC::TextureHazard::NONE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        device->MutableFeatures().texture_barrier = row.barriers;
        GSConfig.BlendingLevel = row.level;
        HWC& c = Draw(row.x, row.u);
        // Cleared after Draw, so that only calls made while the hazard is handled are counted.
        device->calls.clear();
        // The sprite covers columns 0 to 15. With u = 100 it reads 100 to 115, apart from what it
        // writes; with u = 8 it reads 8 to 23, half of them under the draw, and a copy is expected
        // even with barriers.
        Hazard(nullptr, GSVector4i(static_cast<int>(row.u), 0, static_cast<int>(row.u) + 16, 16));
        EXPECT_EQ(c.ps.tex_is_fb, row.tex_is_fb ? 1u : 0u);
        EXPECT_EQ(c.tex_hazard, row.hazard);
        EXPECT_EQ(device->Count("DoStretchRect"), row.copied ? 1u : 0u);
        // There are three outcomes: a copy replaces the texture, a framebuffer read leaves no
        // texture bound, and a barrier keeps the target itself bound.
        if (row.copied)
            EXPECT_EQ(c.texture, src_copy.get());
        else if (row.tex_is_fb)
            EXPECT_EQ(c.texture, nullptr);
        else
            EXPECT_EQ(c.texture, rt_tex);
        // Every row needs exactly one remedy: either a copy or some barrier, but not both.
        EXPECT_EQ(c.require_one_barrier || c.require_full_barrier, !row.copied);
        // Released on each pass, so the next row cannot be compared with an earlier copy.
        src_copy.reset();
        DropQueuedDraw(*hw);
    }
}

TEST_F(Hazards, ATextureShuffleMayReadUpToSixteenPixelsAside) {
    device->MutableFeatures().texture_barrier = true;
    // The two values sit on either side of the limit: 16 is accepted and 17 refused.
    for (u32 offset : {16u, 17u}) {
        SCOPED_TRACE(offset);
        Draw(0, offset);
        hw->m_current_shuffle.type = 1;
        // The same 32-pixel range is passed for both offsets, so the differing answers come from
        // the queued texel coordinates.
        const GSState::TextureMinMaxResult tmm{GSVector4i(0, 0, 32, 16), 0};
        EXPECT_EQ(hw->CanUseTexIsFB(rt.get(), src.get(), tmm), offset == 16);
        hw->m_current_shuffle.type = 0;
        DropQueuedDraw(*hw);
    }
}

TEST_F(Hazards, ADepthTargetThatIsNotWrittenIsReadBehindOneBarrier) {
    struct Row {
        const char* what;
        bool zmsk;
        bool barriers;
        HWC::TextureHazard hazard;
        bool copied;
    } rows[] = {
        {"ZMSK set, barriers", true, true, HWC::TextureHazard::DEPTH, false},
        {"ZMSK set, no barriers", true, false, HWC::TextureHazard::NONE, true},
        {"depth written", false, true, HWC::TextureHazard::NONE, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        device->MutableFeatures().texture_barrier = row.barriers;
        // Kept off for all rows, so that the barrier flag and the depth mask are the device and
        // draw settings that vary.
        device->MutableFeatures().sample_bound_depth = false;
        GSTexture* depth = device->CreateDepthStencil(640, 448, false);
        GSTextureCache::Target ds(GIFRegTEX0(), GSTextureCache::DepthStencil, GSVector2T<int>{640, 448}, 1.0f,
                                  nullptr, false);
        ds.texture = depth;
        const u64 test = u64{1} << 16 | u64{2} << 17;  // ZTE, GEQUAL
        // Bit 32 is the depth write mask. With it set the draw leaves depth alone, so reading the
        // bound depth can be allowed.
        HWC& c = Draw(0, 0, test, 0x100 | (row.zmsk ? u64{1} << 32 : 0), PSMZ32);
        // Draw installed the colour target as the texture. These lines replace it, so one depth
        // texture is attachment and source at once.
        c.depth_stencil = depth;
        c.texture = depth;
        src->texture = depth;
        device->calls.clear();
        Hazard(&ds);
        EXPECT_EQ(c.tex_hazard, row.hazard);
        EXPECT_EQ(device->Count("DoStretchRect"), row.copied ? 1u : 0u);
        EXPECT_EQ(c.require_one_barrier, !row.copied);
        EXPECT_EQ(c.texture, row.copied ? src_copy.get() : depth);
        src_copy.reset();
        // src outlives this pass and ds ends with it, so both let go of the depth texture before
        // it is recycled.
        src->texture = nullptr;
        ds.texture = nullptr;
        device->Recycle(depth);
        DropQueuedDraw(*hw);
    }
}

TEST_F(Hazards, AChannelShuffleReadsAnotherTargetInPlaceOrAtItsPage) {
    // The origin target of a view: 1024 x 512 PSMCT32 at block 0, width 16 pages.
    GSTexture* other_tex = device->CreateRenderTarget(1024, 512, GSTexture::Format::Color, false);
    GSTextureCache::Target other(GIFRegTEX0(Tex0(PSMCT32, 10, 9)), GSTextureCache::RenderTarget,
                                 GSVector2T<int>{1024, 512}, 1.0f, nullptr, false);
    // Sixteen pages a row is what turns a page number into a column and a row in the expected
    // offsets.
    other.TEX0.TBW = 16;
    other.texture = other_tex;
    struct Row {
        const char* what;
        u32 tbp;  // TEX0.TBP0 of the draw
        u32 u;    // first texel column
        bool moved;
        float offset_x, offset_y;
    } rows[] = {
        {"same page", 0, 0, false, 0, 0},
        {"third page of the first row", 64, 0, true, 128, 0},
        {"first page of the second row", 16 * 32, 0, true, 0, 32},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        device->MutableFeatures().texture_barrier = true;
        HWC& c = Draw(0, row.u);
        // A PSMCT32 page is 64 x 32 pixels and 32 blocks. Base 64 is therefore page 2, at x = 128,
        // and base 512 is page 16, the first of the second row, at y = 32.
        hw->m_draw_regs.TEX0.TBP0 = row.tbp;
        src->TEX0.TBP0 = row.tbp;
        src->from_target = &other;
        src->texture = other_tex;
        c.texture = other_tex;
        // Minus one is an offset no row expects, so the same-page row can tell that nothing was
        // written.
        c.cb_ps.ChannelShuffleOffset = GSVector2T<float>{-1.0f, -1.0f};
        // Switched on for this one call and off right after, since hw is shared by all rows.
        hw->m_channel_shuffle_active = true;
        device->calls.clear();
        Hazard();
        hw->m_channel_shuffle_active = false;
        // The texture read belongs to another target than the one drawn to, so no copy is
        // expected.
        EXPECT_EQ(device->Count("DoStretchRect"), 0u);
        EXPECT_EQ(c.texture, other_tex);
        if (row.moved) {
            EXPECT_EQ(c.cb_ps.ChannelShuffleOffset.x, row.offset_x);
            EXPECT_EQ(c.cb_ps.ChannelShuffleOffset.y, row.offset_y);
        } else {
            EXPECT_EQ(c.cb_ps.ChannelShuffleOffset.x, -1.0f);  // untouched
        }
        src->from_target = nullptr;
        src->texture = nullptr;
        DropQueuedDraw(*hw);
    }
    other.texture = nullptr;
    device->Recycle(other_tex);
}

TEST_F(Hazards, ADownsamplingDrawAveragesItsUpscaledOriginIntoACopy) {
    // Twice 1024 x 512, matching the scale of 2 given to the target that wraps it.
    GSTexture* big = device->CreateRenderTarget(2048, 1024, GSTexture::Format::Color, false);
    GSTextureCache::Target other(GIFRegTEX0(Tex0(PSMCT32, 10, 9)), GSTextureCache::RenderTarget,
                                 GSVector2T<int>{1024, 512}, 2.0f, nullptr, false);
    other.texture = big;
    HWC& c = Draw(0, 0);
    src->from_target = &other;
    src->texture = big;
    c.texture = big;
    hw->m_downsample_source = true;
    device->calls.clear();
    // Size and scale start at zero, so the values checked below can only have been written by the
    // call.
    GSVector2T<int> size{0, 0};
    float scale = 0.0f;
    GSTextureCache::SourceRegion region;
    bool region_source = false;
    const GSState::TextureMinMaxResult tmm{GSVector4i(0, 0, 16, 16), 0};
    hw->HandleTextureHazards(rt.get(), nullptr, src.get(), tmm, region, region_source, size, scale, src_copy);
    hw->m_downsample_source = false;
    EXPECT_EQ(device->Count("FilteredDownsampleTexture"), 1u);
    ASSERT_NE(c.texture, nullptr);
    EXPECT_EQ(c.texture, src_copy.get());
    // The copy is back at native size: 2048 x 1024 at scale 2 becomes 1024 x 512, and the reported
    // scale drops to 1 with it.
    EXPECT_EQ(c.texture->GetSize(), (GSVector2T<int>{1024, 512}));
    EXPECT_EQ(scale, 1.0f);
    EXPECT_EQ(size, (GSVector2T<int>{1024, 512}));
    // src and other let go of the large texture before it is recycled, and the copy is released
    // separately because it is a texture of its own.
    src->from_target = nullptr;
    src->texture = nullptr;
    src_copy.reset();
    other.texture = nullptr;
    device->Recycle(big);
}

}  // namespace
