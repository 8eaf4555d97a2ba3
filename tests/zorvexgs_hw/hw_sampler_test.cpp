// Texture sampling of a queued textured draw: wrap and region modes, where filtering happens and
// which mip levels are read, 16- and 24-bit alpha expansion, depth formats, the texture function,
// the scale constants, and the copy a draw samples when its source is its own target.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <bit>

namespace {

using namespace hwq;

// Queues one textured draw, runs EmulateTextureSampler on it and checks the sampler, shader and
// constant fields left in the draw configuration. Draw writes the registers, feeds and prepares
// the primitive, binds the colour target and fills in a source record with a texture of the size
// in TEX0; Sample then runs the step and returns the configuration. A test may change the source
// or the configuration between the two. Table rows rebuild the fixture around one lasting source
// record, so TearDown and Draw have to reset what an earlier row left in it.
constexpr u32 PSMCT32 = 0, PSMCT24 = 1, PSMCT16 = 2, PSMT8 = 19, PSMZ32 = 48, PSMZ16 = 50;

// Sizes are given as powers of two: tw 6 means 64 texels. th begins at bit 30 and crosses bit 32,
// so the fields are widened to 64 bits before they are shifted.
u64 Tex0(u32 psm, u32 tw, u32 th, u32 tfx = 1, bool tcc = true) {
    return (u64{psm} << 20) | (u64{tw} << 26) | (u64{th} << 30) | (u64{tcc} << 34) | (u64{tfx} << 35);
}
// The limits are 10-bit fields and are not masked here, so a value over 1023 would spill into its
// neighbour. In region repeat the min field carries the mask and the max field the fixed bits.
u64 Clamp(u32 wms, u32 wmt, u32 minu = 0, u32 maxu = 0, u32 minv = 0, u32 maxv = 0) {
    return u64{wms} | (u64{wmt} << 2) | (u64{minu} << 4) | (u64{maxu} << 14) | (u64{minv} << 24) | (u64{maxv} << 34);
}
// k counts in 1/16 of a level and is cut to 12 bits, so 16 is one level and a negative k keeps its
// two's complement form.
u64 Tex1(u32 mxl, bool mmag, u32 mmin, int k = 0) {
    return (u64{mxl} << 2) | (u64{mmag} << 5) | (u64{mmin} << 6) | (u64{static_cast<u32>(k) & 0xFFF} << 32);
}
u64 Texa(u8 ta0, bool aem, u8 ta1) { return u64{ta0} | (u64{aem} << 15) | (u64{ta1} << 32); }

// Fixture with a 640 x 448 colour target at scale 1 and a source record that tests may alter. The
// target record borrows rt_tex; giving textures back to the pool is the fixture's job.
class Sampler : public HwQueueTest {
protected:
    void SetUp() override {
        HwQueueTest::SetUp();
        GSConfig.SetFlag(43, true);  // hardware mipmapping
        rt_tex = device->CreateRenderTarget(640, 448, GSTexture::Format::Color, false);
        rt = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), GSTextureCache::RenderTarget,
                                                      GSVector2T<int>{640, 448}, 1.0f, rt_tex, false);
    }
    // Textures are handed back through the device, so the base fixture is torn down last.
    void TearDown() override {
        src_copy.reset();
        // A test may have pointed the source at the colour target, which is recycled below; doing
        // it here too would hand one texture back twice.
        if (src.texture && src.texture != rt_tex)
            device->Recycle(src.texture);
        // The record outlives this call, so a pointer left in it could be recycled again by the
        // next TearDown.
        src.texture = nullptr;
        view_target.reset();
        // The test's target texture was never counted by the cache: it goes back to the pool here.
        rt->texture = nullptr;
        device->Recycle(rt_tex);
        rt.reset();
        HwQueueTest::TearDown();
    }

    // A 16 x 16 pixel sprite with UV over the first 8 x 8 texels, every register given; the
    // source is made from GS memory (a plain source) unless `view` makes it a view of a target.
    void Draw(u64 tex0, u64 clamp, u64 tex1 = 0, u64 texa = 0, bool view = false, bool depth_texture = false,
              u32 prim = 6, u8 colour = 0x80) {
        Write({{TEX0_1, tex0}, {CLAMP_1, clamp}, {TEX1_1, tex1}, {TEXA, texa}});
        Setup(prim, kTME | kFST);
        // A sprite takes two corners. The other primitive used here is 3, a triangle list, which
        // gets three vertices and ignores the colour argument.
        if (prim == 6) {
            Feed({{.x = 0, .y = 0, .r = colour, .g = colour, .b = colour, .a = colour, .u = 0, .v = 0},
                  {.x = 256, .y = 256, .r = colour, .g = colour, .b = colour, .a = colour, .u = 128, .v = 128}});
        } else {
            Feed({{.x = 0, .y = 0, .u = 0, .v = 0}, {.x = 256, .y = 0, .u = 128, .v = 0}, {.x = 0, .y = 256, .u = 0, .v = 128}});
        }
        Prepare();
        // Prepare clears the draw configuration, so the target can only be bound after it.
        hw->m_draw_config.render_target = rt_tex;

        const GIFRegTEX0 t(tex0);
        src.TEX0 = t;
        src.scale = 1.0f;
        src.unscaled_size = GSVector2T<int>{1 << t.TW, 1 << t.TH};
        src.texture = depth_texture ? device->CreateDepthStencil(1 << t.TW, 1 << t.TH, false)
                                    : device->CreateTexture(1 << t.TW, 1 << t.TH, 1, GSTexture::Format::Color);
        // Cleared first because the record is reused: the view target of an earlier row is already
        // gone by now.
        src.from_target = nullptr;
        if (view) {
            // The view target is given no texture, which leaves the source's texture with one
            // place that recycles it.
            view_target = std::make_unique<GSTextureCache::Target>(t, depth_texture ? 1 : 0,
                                                                   src.unscaled_size, 1.0f, nullptr, false);
            src.from_target = view_target.get();
        }
    }
    // Returns a reference to the renderer's own configuration: a second call changes what it
    // shows, and it must not be used after TearDown.
    const GSHWDrawConfig& Sample(GSVector4i texels = GSVector4i(0, 0, 8, 8), const GSTextureCache::Target* ds = nullptr) {
        const GSState::TextureMinMaxResult tmm{texels, 0};
        // A copy made because the source is also a target ends up in src_copy, which has to stay
        // alive while the configuration points at the copy.
        hw->EmulateTextureSampler(rt.get(), ds, &src, tmm, src_copy);
        return hw->m_draw_config;
    }

    GSTexture* rt_tex = nullptr;
    std::unique_ptr<GSTextureCache::Target> rt;
    std::unique_ptr<GSTextureCache::Target> view_target;
    GSTextureUniquePtr src_copy;

private:
    // One record for the whole test: the table loops make a fresh renderer per row, not a new source.
    std::unique_ptr<GSTextureCache::Source> m_src = NewSource();

protected:
    // Bound to m_src when the fixture is built, so m_src has to be declared above it.
    GSTextureCache::Source& src = *m_src;
};

// Reads the bits of a float as an integer, for constants that carry integers in float slots.
int Bits(float f) { return std::bit_cast<int>(f); }

// --- wrap and region modes ---

TEST_F(Sampler, WrapModesBecomeHostWrapOrShaderRegions) {
    struct Row {
        const char* name;
        u64 clamp;
        bool view;
        // Zero leaves the axis to the host sampler, where tau or tav is 1 for repeat and 0 for
        // clamp. The view row is the exception: its T repeat is done by the region view, so tav is
        // 0.
        u32 ps_wms, ps_wmt;
        u32 tau, tav;
        bool region;  // the region is emulated in the shader
    };
    // A texture side is 64 texels. Region clamp 4 to 11 cuts it down, but 0 to 63 or 0 to 100
    // reaches both edges and equals a plain clamp. Region repeat computes (u & mask) | fix: mask
    // 63 with fix 0 is u modulo 64, a plain repeat, while mask 7 with fix 8 keeps u in 8 to 15 and
    // needs the shader.
    const Row rows[] = {
        {"repeat", Clamp(0, 0), false, 0, 0, 1, 1, false},
        {"clamp", Clamp(1, 1), false, 0, 0, 0, 0, false},
        {"region clamp", Clamp(2, 0, 4, 11), false, 2, 0, 0, 1, true},
        {"region clamp over the whole texture", Clamp(2, 1, 0, 63), false, 0, 0, 0, 0, false},
        {"region clamp past the texture", Clamp(2, 1, 0, 100), false, 0, 0, 0, 0, false},
        {"region repeat of the whole mask", Clamp(3, 0, 63, 0), false, 0, 0, 1, 1, false},
        {"region repeat", Clamp(3, 0, 7, 8), false, 3, 0, 0, 1, true},
        {"region clamp in T", Clamp(0, 2, 0, 0, 2, 5), false, 0, 2, 1, 0, true},
        // A view of a target keeps its region modes: the target may be larger than the texture. Its
        // region repeat goes through the region view, which wraps the other axis too.
        {"view keeps a whole-mask repeat", Clamp(3, 0, 63, 0), true, 3, 0, 0, 0, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Draw(Tex0(PSMCT32, 6, 6), row.clamp, Tex1(0, true, 0), 0, row.view);
        const GSHWDrawConfig& c = Sample();
        EXPECT_EQ(c.ps.wms, row.ps_wms);
        EXPECT_EQ(c.ps.wmt, row.ps_wmt);
        EXPECT_EQ(c.sampler.tau, row.tau);
        EXPECT_EQ(c.sampler.tav, row.tav);
        // Regions are filtered in the shader, never by the host sampler.
        EXPECT_EQ(c.sampler.biln, row.region ? 0u : 1u);
        EXPECT_EQ(c.ps.ltf, row.region ? 1u : 0u);
    }
}

// S is a region clamp and T a region repeat. The clamp limits become fractions of the 64-texel
// width, (4 + 0.5) / 64 and (11 + 0.1) / 64, in x and z; mask 7 and fix 8 go into y and w as
// integers.
TEST_F(Sampler, RegionLimitsAreTexelEdgesOrTheRawMaskAndFix) {
    Draw(Tex0(PSMCT32, 6, 5), Clamp(2, 3, 4, 11, 7, 8));
    const GSHWDrawConfig& c = Sample();
    EXPECT_FLOAT_EQ(c.cb_ps.MinMax.x, 4.5f / 64.0f);
    EXPECT_FLOAT_EQ(c.cb_ps.MinMax.z, 11.1f / 64.0f);
    // Read as floats these bit patterns are tiny denormals, so they are compared as integers.
    EXPECT_EQ(Bits(c.cb_ps.MinMax.y), 7);
    EXPECT_EQ(Bits(c.cb_ps.MinMax.w), 8);
}

// --- filtering and mip levels ---

TEST_F(Sampler, FilterAndMipLevelsFollowTex1TheDrawAndTheTrilinearOption) {
    using F = GSHWDrawConfig::TriFiltering;
    struct Row {
        const char* name;
        u64 tex1;
        s8 trilinear;
        bool hw_mipmap;
        u32 prim;
        u32 biln, triln, lodclamp, manual_lod, automatic_lod;
    };
    // Option -1 leaves the choice to TEX1, and 2 forces trilinear on a draw without mip levels,
    // which then picks its level automatically. Option 0 takes away the blend between levels only:
    // manual_lod stays 1 and lodclamp 0. The row for level 0 differs from the mipmapped one just
    // in K, where 0 instead of 16 keeps it on the base level and the level clamp comes on.
    const Row rows[] = {
        {"nearest", Tex1(0, false, 0), -1, true, 6, 0, 0, 1, 0, 0},
        {"bilinear", Tex1(0, true, 0), -1, true, 6, 1, 0, 1, 0, 0},
        {"forced trilinear makes mip levels", Tex1(0, false, 0), 2, true, 6, 1, u32(F::Linear_Mipmap_Linear), 0, 0, 1},
        {"mipmapped draw", Tex1(2, true, 5, 16), -1, true, 6, 1, u32(F::Linear_Mipmap_Linear), 0, 1, 0},
        {"mipmapped, nearest levels", Tex1(2, true, 2, 16), 1, true, 6, 0, u32(F::Nearest_Mipmap_Nearest), 0, 1, 0},
        {"mipmapped, trilinear off", Tex1(2, true, 5, 16), 0, true, 6, 1, 0, 0, 1, 0},
        {"mipmapped, no hardware mipmaps", Tex1(2, true, 5, 16), -1, false, 6, 1, 0, 1, 0, 0},
        {"level 0 only: not mipmapped", Tex1(2, true, 5, 0), -1, true, 6, 1, 0, 1, 0, 0},
        {"triangles", Tex1(0, true, 0), -1, true, 3, 1, 0, 1, 0, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        GSConfig.TrilinearFiltering = row.trilinear;
        // SetUp has turned hardware mipmapping on, so the row's own choice has to follow it and
        // come before the draw.
        GSConfig.SetFlag(43, row.hw_mipmap);
        GSConfig.Anisotropy = 8;
        Draw(Tex0(PSMCT32, 6, 6), Clamp(1, 1), row.tex1, 0, false, false, row.prim);
        // The level range is set by hand, as Prepare does not work it out. It comes back as the
        // last two LOD parameters, 0 and 2.
        hw->m_lod = GSVector2i{0, 2};
        const GSHWDrawConfig& c = Sample();
        EXPECT_EQ(c.sampler.biln, row.biln);
        EXPECT_EQ(c.sampler.triln, row.triln);
        EXPECT_EQ(c.sampler.lodclamp, row.lodclamp);
        EXPECT_EQ(c.ps.manual_lod, row.manual_lod);
        EXPECT_EQ(c.ps.automatic_lod, row.automatic_lod);
        // The anisotropy of 8 is configured for each row yet reaches the shader for the triangle
        // draw alone; sprites get 0.
        EXPECT_EQ(c.ps.sw_aniso, row.prim == 3 ? 8u : 0u);
        if (row.manual_lod) {
            EXPECT_EQ(c.cb_ps.LODParams, GSVector4(1.0f, 1.0f, 0.0f, 2.0f));
        }
    }
}

TEST_F(Sampler, ForcedTrilinearGeneratesTheSampledTexturesLevels) {
    GSConfig.TrilinearFiltering = 2;
    Draw(Tex0(PSMCT32, 6, 6), Clamp(1, 1));
    // Draw's texture has a single level and so nothing to generate. It is swapped for one created
    // with -1 levels, which the check below confirms has at least two.
    device->Recycle(src.texture);
    src.texture = device->CreateTexture(64, 64, -1, GSTexture::Format::Color);
    ASSERT_GE(src.texture->GetMipmapLevels(), 2);
    src.texture->SetGenerateMipmapsPending();
    Sample();
    // The mark must be gone once the step has run; the automatic level could otherwise land on
    // levels that were never filled.
    EXPECT_FALSE(src.texture->IsMipmapGenerationPending());
    EXPECT_EQ(hw->m_draw_config.ps.automatic_lod, 1u);
}

// --- formats ---

TEST_F(Sampler, TargetViewsExpandAlphaOfTheirFormatInTheShader) {
    struct Row {
        const char* name;
        u32 psm;
        u32 aem_fmt;
        bool ta;  // TA0 and TA1 handed to the shader
        bool shader_filter;
    };
    // The 24- and 16-bit formats take alpha from TA0 and TA1, here 0x40 = 64 and 0xC0 = 192 out of
    // 255. The shader then has to filter as well, since a host filter would blend texels before
    // their alpha is expanded.
    const Row rows[] = {
        {"32-bit", PSMCT32, 0, false, false},
        {"24-bit", PSMCT24, 1, true, true},
        {"16-bit", PSMCT16, 2, true, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Draw(Tex0(row.psm, 6, 6), Clamp(1, 1), Tex1(0, true, 0), Texa(0x40, true, 0xC0), true);
        const GSHWDrawConfig& c = Sample();
        // aem follows TEXA in the 32-bit row too; there aem_fmt 0 is what says that no alpha is to
        // be expanded.
        EXPECT_EQ(c.ps.aem, 1u);
        EXPECT_EQ(c.ps.aem_fmt, row.aem_fmt);
        EXPECT_EQ(c.cb_ps.TA_MaxDepth_Af.x, row.ta ? 64.0f / 255.0f : 0.0f);
        EXPECT_EQ(c.cb_ps.TA_MaxDepth_Af.y, row.ta ? 192.0f / 255.0f : 0.0f);
        EXPECT_EQ(c.sampler.biln, row.shader_filter ? 0u : 1u);
        EXPECT_EQ(c.ps.ltf, row.shader_filter ? 1u : 0u);
        EXPECT_EQ(c.ps.depth_fmt, 0u);
    }
}

TEST_F(Sampler, DepthTexturesAreReadAsDepthAndFilteredInTheShader) {
    struct Row {
        const char* name;
        u32 psm;
        bool view, depth_texture;
        u32 depth_fmt;
    };
    // The first two rows are views of a depth target backed by a depth texture. The last has a
    // depth format over a colour texture, and its depth_fmt 0 shows that the format alone does not
    // select a depth read.
    const Row rows[] = {
        {"32-bit depth target", PSMZ32, true, true, 1},
        {"16-bit depth target", PSMZ16, true, true, 2},
        // A depth format read from memory is plain colour data filtered in the shader.
        {"depth format from memory", PSMZ32, false, false, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Draw(Tex0(row.psm, 6, 6), Clamp(1, 1), Tex1(0, true, 0), 0, row.view, row.depth_texture);
        const GSHWDrawConfig& c = Sample();
        EXPECT_EQ(c.ps.depth_fmt, row.depth_fmt);
        EXPECT_EQ(c.sampler.biln, 0u);
        EXPECT_EQ(c.ps.ltf, 1u);  // the draw's own filter, applied by the shader
    }
}

TEST_F(Sampler, PalettedSourcesLookUpTheirPaletteInTheShader) {
    // A generic lambda makes the member access depend on a template parameter, so the test still
    // compiles against a source record without palette_tex and is then skipped.
    auto run = [&](auto& source) {
        if constexpr (requires { source.palette_tex; }) {
            Draw(Tex0(PSMT8, 6, 6), Clamp(1, 1), Tex1(0, true, 0));
            // One entry for each value of an 8-bit index.
            GSTexture* palette = device->CreateTexture(256, 1, 1, GSTexture::Format::Color);
            source.palette_tex = palette;
            const GSHWDrawConfig& c = Sample();
            EXPECT_EQ(c.palette, palette);
            EXPECT_EQ(c.ps.pal_fmt, 3u);
            // The texture holds indices: blending two of them in the host sampler would name an
            // unrelated palette entry, so filtering has to wait until after the lookup.
            EXPECT_EQ(c.sampler.biln, 0u);
            EXPECT_EQ(c.ps.ltf, 1u);
            // Detached before it is recycled, as the record lives on until the fixture goes.
            source.palette_tex = nullptr;
            device->Recycle(palette);
        } else {
            GTEST_SKIP() << "the source record carries no palette texture yet";
        }
    };
    run(src);
}

TEST_F(Sampler, RegionsOfViewsAndOfMemorySourcesMapTheTexelRange) {
    auto run = [&](auto& source) {
        if constexpr (requires { source.region; }) {
            // A view of a target restricted to U 8..24: the shader samples inside the region.
            Draw(Tex0(PSMCT32, 6, 6), Clamp(1, 0), Tex1(0, true, 0), 0, true);
            // The end is exclusive: 8 to 24 is 16 texels, so the last one is 23 in the range below
            // and the S scale is 64 / 16 = 4.
            source.region.SetX(8, 24);
            const GSHWDrawConfig& view = Sample();
            EXPECT_EQ(view.ps.region_rect, 1u);
            EXPECT_EQ(view.cb_ps.STRange, GSVector4(8.0f, 0.0f, 23.0f, 63.0f));
            EXPECT_EQ(view.cb_ps.STScale, (GSVector2T<float>{4.0f, 1.0f}));
            EXPECT_EQ(view.ps.wms, 1u);
            EXPECT_EQ(view.sampler.tav, 0u);  // repeat is the shader's in a region

            // A memory source holding only that range: its region clamp is the plain clamp.
            TearDown();
            // The reference named view belongs to the renderer just torn down and must not be read
            // from here on.
            SetUp();
            Draw(Tex0(PSMCT32, 6, 6), Clamp(2, 1, 8, 23), Tex1(0, true, 0));
            // The clamp limits 8 and 23 name the same texels as the region 8 to 24, so clamping at
            // the texture's edge does the work of the region clamp and wms falls to 0.
            source.region.SetX(8, 24);
            const GSHWDrawConfig& mem = Sample();
            EXPECT_EQ(mem.ps.region_rect, 0u);
            EXPECT_EQ(mem.ps.wms, 0u);
            EXPECT_EQ(mem.ps.adjs, 1u);
            // Offset 8 / 64 and scale 4 carry the region onto the whole texture: S = 8 / 64 goes
            // to 0 and S = 24 / 64 to (24 - 8) / 64 * 4 = 1.
            EXPECT_EQ(mem.cb_ps.STRange.x, 8.0f / 64.0f);
            EXPECT_EQ(mem.cb_ps.STRange.z, 4.0f);
            source.region = GSTextureCache::SourceRegion{};
        } else {
            GTEST_SKIP() << "the source record carries no region yet";
        }
    };
    run(src);
}

// --- texture function and constants ---

TEST_F(Sampler, WhiteVerticesModulateNothing) {
    // 0x80 is 1.0 to the texture function, so modulating by it returns the texel and function 0
    // can become 1. 0x7F is 127 / 128, which darkens slightly, so it must stay a modulate.
    for (const u8 colour : {u8{0x80}, u8{0x7F}}) {
        SCOPED_TRACE(colour);
        TearDown();
        SetUp();
        Draw(Tex0(PSMCT32, 6, 6, 0), Clamp(1, 1), 0, 0, false, false, 6, colour);
        EXPECT_EQ(Sample().ps.tfx, colour == 0x80 ? 1u : 0u);
        EXPECT_EQ(hw->m_draw_config.ps.tcc, 1u);
    }
}

TEST_F(Sampler, ScaleConstantsDescribeTheSampledTexture) {
    Draw(Tex0(PSMCT32, 6, 5), Clamp(1, 1));
    // Set after Draw, which puts the scale back to 1.
    src.scale = 2.0f;
    const GSHWDrawConfig& c = Sample();
    EXPECT_EQ(c.texture, src.texture);
    EXPECT_EQ(c.cb_ps.WH, GSVector4(64.0f, 32.0f, 128.0f, 64.0f));
    // Half a texel is measured in the upscaled size, 128 x 64, and not in the 64 x 32 of TEX0.
    EXPECT_EQ(c.cb_ps.HalfTexel, GSVector4(-0.5f / 128.0f, -0.5f / 64.0f, 0.5f / 128.0f, 0.5f / 64.0f));
    EXPECT_EQ(c.cb_ps.STScale, (GSVector2T<float>{1.0f, 1.0f}));
    // 0.125 is 2 / 16, the 1/16 unit times the scale, and 0.5 is 1 / 2, the scale inverted. At
    // scale 1 the same pair is 0.0625 and 1.
    EXPECT_EQ(c.cb_ps.ScaleFactor, GSVector4(0.125f, 0.5f, 1.0f, 0.0f));
    // UV counts in 1/16 texel, so 1 / (16 * 64) and 1 / (16 * 32) bring it to the range 0 to 1
    // across the texture.
    EXPECT_EQ(c.cb_vs.texture_scale, (GSVector2T<float>{1.0f / 1024.0f, 1.0f / 512.0f}));
    EXPECT_EQ(c.ps.fst, 1u);
    EXPECT_EQ(c.ps.tfx, 1u);
    EXPECT_EQ(c.cb_ps.TCOffsetHack, (GSVector2T<float>{0.0f, 0.0f}));
    EXPECT_EQ(c.ps.tcoffsethack, 0u);
}

TEST_F(Sampler, TexelOffsetOptionIsHandedOverInTexels) {
    // The option counts thousandths of a texel and the shift is subtracted: 500 becomes -0.5 / 64
    // on a 64-texel width.
    GSConfig.TCOffsetHackX = 500;
    GSConfig.TCOffsetHackY = -3;  // negative values count as none
    // The renderer takes the options over in this call, so it follows the two assignments and
    // comes before sampling.
    hw->SetTCOffset();
    Draw(Tex0(PSMCT32, 6, 5), Clamp(1, 1));
    const GSHWDrawConfig& c = Sample();
    EXPECT_EQ(c.cb_ps.TCOffsetHack, (GSVector2T<float>{-0.5f / 64.0f, 0.0f}));
    EXPECT_EQ(c.ps.tcoffsethack, 1u);
}

// Sets up by hand what Draw would, because Draw's sprite is smaller than a page and its source is
// not upscaled.
TEST_F(Sampler, UpscaledTargetsReadAcrossPagesShiftByLessThanHalfATexel) {
    GSConfig.HalfPixelOffset = 5;
    Write({{TEX0_1, Tex0(PSMCT32, 8, 8)}, {CLAMP_1, Clamp(1, 1)}});
    Setup(6, kTME | kFST);
    // 128 x 64 pixels: wider and taller than a PSMCT32 page. The second corner's X sits on a whole
    // pixel, its Y half a pixel in.
    Feed({{.x = 0, .y = 0}, {.x = 16 * 128, .y = 16 * 64 + 8, .u = 16 * 128, .v = 16 * 64}});
    Prepare();
    hw->m_draw_config.render_target = rt_tex;
    src.TEX0 = GIFRegTEX0(Tex0(PSMCT32, 8, 8));
    src.unscaled_size = GSVector2T<int>{256, 256};
    src.scale = 2.0f;
    // 256 texels at scale 2 take 512 on each side.
    src.texture = device->CreateTexture(512, 512, 1, GSTexture::Format::Color);
    view_target = std::make_unique<GSTextureCache::Target>(src.TEX0, 0, src.unscaled_size, 2.0f, nullptr, false);
    src.from_target = view_target.get();
    const GSHWDrawConfig& c = Sample();
    // The offset is in the 1/16 units of UV, where half a texel is 8, so 6 stays below it. The
    // corner's Y of 16 * 64 + 8 already lies half a pixel in, and that axis is not shifted.
    EXPECT_EQ(c.cb_vs.texture_offset, (GSVector2T<float>{6.0f, 0.0f}));
}

// --- a source that is the draw's own target ---

TEST_F(Sampler, ASourceThatIsTheColourTargetIsSampledFromACopy) {
    Draw(Tex0(PSMCT32, 6, 6), Clamp(1, 1));
    // Draw's own texture goes back first; once the pointer is overwritten nothing could recycle
    // it.
    device->Recycle(src.texture);
    src.texture = rt_tex;
    // Drops the calls made while setting up, so the count and the last call below belong to
    // sampling.
    device->calls.clear();
    const GSHWDrawConfig& c = Sample(GSVector4i(0, 0, 8, 8));
    ASSERT_NE(c.texture, nullptr);
    EXPECT_NE(c.texture, rt_tex);
    EXPECT_EQ(c.texture, src_copy.get());
    // The copy has the size named in TEX0 and not the target's 640 x 448, so coordinates scaled
    // for 64 x 64 still fit it.
    EXPECT_EQ(c.texture->GetSize(), (GSVector2T<int>{64, 64}));
    ASSERT_EQ(device->Count("DoStretchRect"), 1u);
    const devkit::Call& copy = device->calls.back();
    EXPECT_EQ(copy.src, rt_tex);
    EXPECT_EQ(copy.dst, c.texture);
    // The read area and one texel around it.
    EXPECT_EQ(copy.dRect, GSVector4(0.0f, 0.0f, 9.0f, 9.0f));
    // The texture function is kept; it would read 4 if the draw had lost its texture.
    EXPECT_EQ(c.ps.tfx, 1u);
}

// Depth is copied whole at 640 x 448, though TEX0 names 64 x 64 and the read area is the same 8 x
// 8 texels that limit the copy of a colour target.
TEST_F(Sampler, ASourceThatIsTheDepthTargetIsCopiedWhole) {
    Draw(Tex0(PSMZ32, 6, 6), Clamp(1, 1));
    device->Recycle(src.texture);
    GSTexture* depth = device->CreateDepthStencil(640, 448, false);
    GSTextureCache::Target ds(GIFRegTEX0(), GSTextureCache::DepthStencil, GSVector2T<int>{640, 448}, 1.0f, nullptr,
                              false);
    ds.texture = depth;
    // The depth texture is bound for the draw and is also its source, which is the clash that
    // calls for a copy.
    hw->m_draw_config.depth_stencil = depth;
    src.texture = depth;
    device->calls.clear();
    const GSHWDrawConfig& c = Sample(GSVector4i(0, 0, 8, 8), &ds);
    ASSERT_NE(c.texture, nullptr);
    EXPECT_NE(c.texture, depth);
    EXPECT_TRUE(c.texture->IsDepthStencil());
    EXPECT_EQ(c.texture->GetSize(), (GSVector2T<int>{640, 448}));
    ASSERT_EQ(device->Count("DoStretchRect"), 1u);
    EXPECT_EQ(device->calls.back().src, depth);
    EXPECT_EQ(device->calls.back().dRect, GSVector4(0.0f, 0.0f, 640.0f, 448.0f));
    // Both records let go of the texture before it is recycled. TearDown would otherwise find it
    // in the source and recycle it a second time.
    src.texture = nullptr;
    ds.texture = nullptr;
    device->Recycle(depth);
}

// A read area without width or height leaves nothing to copy, so the draw goes on without a
// texture, shown by tfx 4. The scale constants are filled in all the same: 1 / 16 = 0.0625 and 1
// at scale 1.
TEST_F(Sampler, AnEmptyCopyDropsTheTexture) {
    Draw(Tex0(PSMCT32, 6, 6), Clamp(1, 1));
    device->Recycle(src.texture);
    src.texture = rt_tex;
    const GSHWDrawConfig& c = Sample(GSVector4i(8, 8, 8, 8));
    EXPECT_EQ(c.texture, nullptr);
    EXPECT_EQ(c.ps.tfx, 4u);
    EXPECT_EQ(c.cb_ps.ScaleFactor, GSVector4(0.0625f, 1.0f, 1.0f, 0.0f));
}

TEST_F(Sampler, AFailedCopyIsReportedAndDrawsWithoutTexture) {
    Draw(Tex0(PSMCT32, 6, 6), Clamp(1, 1));
    device->Recycle(src.texture);
    src.texture = rt_tex;
    // The 64 x 64 texture just recycled could serve as the copy straight from the pool. Emptying
    // the pool forces a real creation, which can be made to fail.
    device->PurgePool();
    device->failCreates = 2;  // the pool purges and tries once more
    // Has to be in place before sampling to catch the message.
    devkit::LogCapture log;
    const GSHWDrawConfig& c = Sample();
    EXPECT_EQ(log.Count("HW: Failed to allocate 64x64 texture for hazard copy"), 1u);
    // A failed copy ends like an empty one: the draw loses its texture and does not fall back to
    // sampling the bound target itself.
    EXPECT_EQ(c.texture, nullptr);
    EXPECT_EQ(c.ps.tfx, 4u);
}

}  // namespace
