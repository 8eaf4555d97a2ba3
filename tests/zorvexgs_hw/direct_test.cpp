// Direct draws on the recording side of the reference device, and the texture cache's questions
// about the draw being prepared.
#include "hw_kit.h"

#include "tests/zorvexgs_device/device_kit.h"

namespace hwtest {
namespace {

using Cfg = GSHWDrawConfig;

// Textures made here belong to the test, which recycles them itself. Count gives the number of
// recorded device calls of one name, so a test compares it before and after the step it looks at.
class Direct : public HWTest {
public:
    GSTexture* Target(int w, int h) { return g_gs_device->CreateRenderTarget(w, h, GSTexture::Format::Color, false); }
    GSTexture* Depth(int w, int h) { return g_gs_device->CreateDepthStencil(w, h, false); }
    size_t Count(const char* name) const { return dev->Count(name); }
};

TEST_F(Direct, BeginDescribesAQuadOverTheUpscaledTarget) {
    GSTexture* rt = Target(1280, 896);
    ASSERT_NE(rt, nullptr);
    Cfg& c = r->BeginHLEHardwareDraw(rt, nullptr, 2.0f, nullptr, 1.0f, GSVector4i(0, 0, 640, 448));
    // The result is the renderer's own m_draw_config, so a change made through the reference is
    // what EndHLEHardwareDraw goes on to use.
    ASSERT_EQ(&c, &r->m_draw_config);
    ASSERT_EQ(c.vertex_count, 4u);
    ASSERT_EQ(c.index_count, 6u);
    const auto* v = static_cast<const GSVertex*>(c.vertices);
    // Positions are in sixteenths of a native pixel and ignore the upscale: 640 * 16 = 10240 and
    // 448 * 16 = 7168.
    const u16 want[4][2] = {{0, 0}, {10240, 0}, {0, 7168}, {10240, 7168}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(v[i].X, want[i][0]) << i;
        EXPECT_EQ(v[i].Y, want[i][1]) << i;
        EXPECT_EQ(v[i].U, want[i][0]) << i;
        EXPECT_EQ(v[i].V, want[i][1]) << i;
    }
    // The two triangles share the edge from vertex 1 to vertex 2.
    EXPECT_EQ(std::vector<u16>(c.indices, c.indices + 6), (std::vector<u16>{0, 1, 2, 2, 1, 3}));
    // The scale takes sixteenths of a native pixel to clip space, which is 2 wide. 20480 is 1280 *
    // 16 and the 4 is that 2 times the upscale of 2, so X = 10240 spans 10240 * 4 / 20480 = 2. The
    // 1 / 1280 in the offset is half a target pixel, a whole one being 2 / 1280.
    EXPECT_EQ(c.cb_vs.vertex_scale, (GSVector2T<float>{4.0f / 20480.0f, 4.0f / 14336.0f}));
    EXPECT_EQ(c.cb_vs.vertex_offset, (GSVector2T<float>{1.0f - 1.0f / 1280.0f, 1.0f - 1.0f / 896.0f}));
    EXPECT_EQ(c.scissor, GSVector4i(0, 0, 1280, 896));
    EXPECT_EQ(c.drawarea, GSVector4i(0, 0, 1280, 896));
    EXPECT_EQ(c.topology, Cfg::Topology::Triangle);
    // 4 is the value of an untextured draw; the textured one below gets 1.
    EXPECT_EQ(c.ps.tfx, 4u);
    EXPECT_EQ(c.vs.tme, 0u);
    EXPECT_EQ(c.colormask.key, 0xF);
    // ZTST 1 is ALWAYS, so with depth writes off as well, depth plays no part in the draw.
    EXPECT_EQ(c.depth.ztst, 1u);
    EXPECT_EQ(c.depth.zwe, 0u);
    EXPECT_FALSE(c.blend.enable);

    // A textured quad samples the texture at its native size.
    GSTexture* tex = Target(512, 256);
    Cfg& t = r->BeginHLEHardwareDraw(rt, nullptr, 2.0f, tex, 2.0f, GSVector4i(0, 0, 640, 448));
    EXPECT_EQ(t.ps.tfx, 1u);
    EXPECT_EQ(t.vs.tme, 1u);
    // 512 x 256 texels at a scale of 2 are 256 x 128 native ones, and the shader is given both
    // sizes.
    EXPECT_EQ(t.cb_ps.WH, GSVector4(256.0f, 128.0f, 512.0f, 256.0f));
    // U and V count sixteenths of a texel, hence the 0.0625: a U of 4096 is 256 texels and maps to
    // 1.0.
    EXPECT_EQ(t.cb_vs.texture_scale, (GSVector2T<float>{0.0625f / 256.0f, 0.0625f / 128.0f}));
    EXPECT_EQ(t.cb_ps.STScale, (GSVector2T<float>{1.0f, 1.0f}));
    g_gs_device->Recycle(tex);
    g_gs_device->Recycle(rt);
}

TEST_F(Direct, BeginLeavesAColourClipInProgress) {
    GSTexture* rt = Target(64, 64);
    // The colour clip fields outlive a single draw, so Begin has to carry them over while it
    // clears what belongs to the last draw; ps.date stands for the fields that go back to 0.
    r->m_draw_config.colclip_mode = Cfg::ColClipMode::ConvertOnly;
    r->m_draw_config.colclip_update_area = GSVector4i(1, 2, 3, 4);
    r->m_draw_config.ps.date = 3;
    r->BeginHLEHardwareDraw(rt, nullptr, 1.0f, nullptr, 1.0f, GSVector4i(0, 0, 8, 8));
    EXPECT_EQ(r->m_draw_config.colclip_mode, Cfg::ColClipMode::ConvertOnly);
    EXPECT_EQ(r->m_draw_config.colclip_update_area, GSVector4i(1, 2, 3, 4));
    EXPECT_EQ(r->m_draw_config.ps.date, 0u);
    g_gs_device->Recycle(rt);
}

TEST_F(Direct, EndResolvesTheTextureHazard) {
    struct Case {
        const char* name;
        bool tex_is_rt, tex_is_ds;
        bool force_copy, zwe;
        bool sample_bound_depth, texture_barrier, framebuffer_fetch;
        bool copied;
        bool tex_is_fb;
        Cfg::TextureHazard hazard;
        bool one_barrier;
    };
    const Cfg::TextureHazard NONE = Cfg::TextureHazard::NONE, DEPTH = Cfg::TextureHazard::DEPTH;
    // A colour target is read in place, with one barrier unless framebuffer fetch makes it
    // needless, or copied when asked. Bound depth is sampled directly if the device can, else read
    // through a barrier, else copied. A draw that writes the depth it samples takes the copy even
    // with both features at hand.
    const Case cases[] = {
        {"the target read in place", true, false, false, false, false, false, false, false, true, NONE, true},
        {"in place with framebuffer fetch needs no barrier", true, false, false, false, false, false, true, false,
         true, NONE, false},
        {"the target copied when asked", true, false, true, false, false, false, false, true, false, NONE, false},
        {"bound depth sampled directly", false, true, false, false, true, false, false, false, false, NONE, false},
        {"bound depth through a barrier", false, true, false, false, false, true, false, false, false, DEPTH, true},
        {"bound depth copied without a barrier", false, true, false, false, false, false, false, true, false, NONE,
         false},
        {"depth being written is copied", false, true, false, true, true, true, false, true, false, NONE, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case sets all three flags, because the device keeps its features from one case to
        // the next.
        CapabilityFlags& f = dev->MutableFeatures();
        f.sample_bound_depth = c.sample_bound_depth;
        f.texture_barrier = c.texture_barrier;
        f.framebuffer_fetch = c.framebuffer_fetch;
        GSTexture* rt = Target(64, 64);
        GSTexture* ds = Depth(64, 64);
        GSTexture* tex = c.tex_is_rt ? rt : ds;
        Cfg& cfg = r->BeginHLEHardwareDraw(rt, ds, 1.0f, tex, 1.0f, GSVector4i(0, 0, 32, 32));
        // Begin leaves depth writes off, so a case that needs them turns them on between the two
        // calls.
        cfg.depth.zwe = c.zwe;
        // Counted after Begin, so that the differences belong to EndHLEHardwareDraw alone.
        const size_t copies = Count("CopyRect"), draws = Count("RenderHW");
        r->EndHLEHardwareDraw(c.force_copy);
        EXPECT_EQ(Count("RenderHW"), draws + 1);
        EXPECT_EQ(Count("CopyRect"), copies + (c.copied ? 1 : 0));
        const Cfg& done = r->m_draw_config;
        if (c.copied) {
            EXPECT_NE(done.texture, nullptr);
            EXPECT_NE(done.texture, tex);
            // The copy has to come before the draw that samples it.
            EXPECT_EQ(dev->calls.back().name, "RenderHW");
        } else if (c.tex_is_fb) {
            // Read in place, the target is no longer bound as a texture; tex_is_fb tells the
            // shader to take the pixel from the framebuffer instead.
            EXPECT_EQ(done.texture, nullptr);
        } else {
            EXPECT_EQ(done.texture, tex);
        }
        EXPECT_EQ(done.ps.tex_is_fb, c.tex_is_fb ? 1u : 0u);
        EXPECT_EQ(done.tex_hazard, c.hazard);
        EXPECT_EQ(done.require_one_barrier, c.one_barrier);
        EXPECT_EQ(done.ps.no_color, 0u);
        EXPECT_EQ(done.ps.no_color1, 1u);
        g_gs_device->Recycle(rt);
        g_gs_device->Recycle(ds);
    }
}

TEST_F(Direct, EndWithoutACopyTextureSkipsTheDraw) {
    GSTexture* rt = Target(64, 64);
    r->BeginHLEHardwareDraw(rt, nullptr, 1.0f, rt, 1.0f, GSVector4i(0, 0, 32, 32));
    // Set once the target exists, so that it is the copy's texture that cannot be made. A count of
    // 16 leaves room for retries to fail too.
    dev->failCreates = 16;
    const size_t draws = Count("RenderHW");
    r->EndHLEHardwareDraw(true);
    EXPECT_EQ(Count("RenderHW"), draws);
    // The configuration still names the target as its own texture, which is why the draw must not
    // run.
    EXPECT_EQ(r->m_draw_config.texture, rt);
    g_gs_device->Recycle(rt);
}

TEST_F(Direct, EndMarksTheSecondOutputUnusedUnlessTheBlendReadsIt) {
    struct Case {
        bool rt, blend;
        u8 src, dst;
        u32 no_color, no_color1;
    };
    // A SRC1 factor needs the second output whether it is the source or the destination factor,
    // but only with blending on and a colour target bound. The first row names one with blending
    // off; the last has no colour target and so uses neither output.
    const Case cases[] = {
        {true, false, Cfg::SRC1_COLOR, Cfg::CONST_ZERO, 0, 1},
        {true, true, Cfg::SRC_ALPHA, Cfg::INV_SRC_ALPHA, 0, 1},
        {true, true, Cfg::SRC1_ALPHA, Cfg::CONST_ZERO, 0, 0},
        {true, true, Cfg::CONST_ONE, Cfg::INV_SRC1_COLOR, 0, 0},
        {false, true, Cfg::SRC1_ALPHA, Cfg::CONST_ZERO, 1, 1},
    };
    for (const Case& c : cases) {
        GSTexture* rt = Target(64, 64);
        GSTexture* ds = Depth(64, 64);
        // One of the two targets is bound, never both, so the depth-only row really has no colour
        // output.
        Cfg& cfg = r->BeginHLEHardwareDraw(c.rt ? rt : nullptr, c.rt ? nullptr : ds, 1.0f, nullptr, 1.0f,
                                           GSVector4i(0, 0, 8, 8));
        cfg.blend = Cfg::BlendState(c.blend, c.src, c.dst, Cfg::OP_ADD, Cfg::CONST_ONE, Cfg::CONST_ZERO, false, 0);
        r->EndHLEHardwareDraw(false);
        EXPECT_EQ(r->m_draw_config.ps.no_color, c.no_color) << int(c.src) << "," << int(c.dst);
        EXPECT_EQ(r->m_draw_config.ps.no_color1, c.no_color1) << int(c.src) << "," << int(c.dst);
        g_gs_device->Recycle(rt);
        g_gs_device->Recycle(ds);
    }
}

TEST_F(HWTest, OffsetDrawMovesBuffersByPagesAndGeometryByPixels) {
    Setup(Frame(0, 10, GSTextureCache::PSMCT32), Zbuf(0, 0, false), TestReg{}, PrimValue(6));
    Vertices({{10, 20}, {30, 40}});  // queued, not flushed
    // Page numbers have nine bits, so both moves below wrap: 511 + 1 becomes 0, and 0 - 1 becomes
    // 511.
    r->m_draw_regs.FRAME = GIFRegFRAME(Frame(511, 10, GSTextureCache::PSMCT32));
    r->m_draw_regs.ZBUF.ZBP = 0;
    // No draw has been flushed to work out the rectangle, so it is set by hand to the bounds of
    // the two queued vertices.
    r->m_draw_rect = GSVector4i(10, 20, 30, 40);
    // The arguments are frame pages, depth pages, then X and Y in pixels. Vertices hold
    // sixteenths, so an X of 10 moved by 3 is stored as 13 * 16 = 208.
    r->OffsetDraw(1, -1, 3, -2);
    EXPECT_EQ(r->m_draw_regs.FRAME.FBP, 0u);
    EXPECT_EQ(r->m_draw_regs.ZBUF.ZBP, 511u);
    EXPECT_EQ(r->m_draw_regs.FRAME.FBW, 10u);
    const GSVertex* v = r->m_vertex_queue->data;
    ASSERT_EQ(r->m_vertex_queue->count, 2u);
    EXPECT_EQ(v[0].X, 13 * 16);
    EXPECT_EQ(v[0].Y, 18 * 16);
    EXPECT_EQ(v[1].X, 33 * 16);
    EXPECT_EQ(v[1].Y, 38 * 16);
    EXPECT_EQ(r->m_draw_rect, GSVector4i(13, 18, 33, 38));
}

TEST_F(HWTest, IsTBPFrameOrZForABlockThatIsBothBuffers) {
    struct Case {
        const char* name;
        u32 fbmsk;
        bool zte, zmsk;
        u32 ztst;
        u32 tex_psm;
        u32 tbp;
        // Leaves the depth buffer out of the question, so a block that only depth writes stops
        // matching.
        bool frame_only;
        bool want;
    };
    constexpr u32 CT32 = GSTextureCache::PSMCT32, T8H = GSTextureCache::PSMT8H;
    const Case cases[] = {
        {"colour and depth written", 0, true, false, 1, CT32, 256, false, true},
        {"colour and depth written, frame only", 0, true, false, 1, CT32, 256, true, true},
        {"only depth written", 0xFFFFFFFF, true, false, 1, CT32, 256, false, true},
        {"only depth written, frame only", 0xFFFFFFFF, true, false, 1, CT32, 256, true, false},
        {"nothing written", 0xFFFFFFFF, true, true, 1, CT32, 256, false, false},
        {"only colour written", 0, true, true, 1, CT32, 256, true, true},
        {"another block", 0, true, false, 1, CT32, 288, false, false},
        {"a texture of the alpha channel alone against a 24-bit frame", 0, true, false, 1, T8H, 256, false, false},
    };
    for (const Case& c : cases) {
        // A page is 32 blocks, so FBP 8 is block 256. ZBP is 8 as well, which makes 256 the base
        // of both buffers, while 288 is one page further on.
        r->m_draw_regs.FRAME = GIFRegFRAME(Frame(8, 10, c.tex_psm == T8H ? GSTextureCache::PSMCT24 : CT32, c.fbmsk));
        // The 0x30 completes the format to PSMZ32 (0x30) or PSMZ24 (0x31). The PSMT8H row needs
        // both buffers in 24 bits: its texels lie in the top byte of each word, which neither
        // buffer then writes.
        r->m_draw_regs.ZBUF = GIFRegZBUF(Zbuf(8, c.tex_psm == T8H ? 1 : 0, c.zmsk) | (u64{0x30} << 24));
        TestReg test;
        test.zte = c.zte;
        test.ztst = c.ztst;
        r->m_draw_regs.TEST = GIFRegTEST(test.value());
        r->m_draw_regs.TEX0 = Tex0(c.tbp, 10, c.tex_psm);
        EXPECT_EQ(r->IsTBPFrameOrZ(c.tbp, c.frame_only), c.want) << c.name;
    }
}

}  // namespace
}  // namespace hwtest
