// The decisions RenderHW makes before it records anything (which selectors read their target,
// when a draw reads a copy of it and which rectangles are copied), and the hardware-draw shader in
// its selector forms made into pipelines on lavapipe under the validation layer, which checks each
// shader's interface against the pipeline layout and render pass that the selector picks.
#include "draw_kit.h"

using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {
using Cfg = GSHWDrawConfig;
}  // namespace

// IsFeedbackLoop is given nothing but the pixel selector, so its answer can't depend on the
// device; whether a barrier or a copy then serves the read is decided elsewhere. Each case edits a
// default selector, where blend_a = 0 is Cs and blend_c = 0 is As, and the rows name only what
// differs. The last two rows fix a subtle rule: with all of A, B and D left at Cs, choosing Ad
// counts as a read only when a_masked is set.
TEST(VkRenderHWDecisions, SelectorsThatReadTheirTarget) {
    const struct {
        const char* name;
        void (*set)(Cfg::PSSelector&);
        bool reads;
    } cases[] = {
        {"plain", [](Cfg::PSSelector&) {}, false},
        {"texture is the frame", [](Cfg::PSSelector& p) { p.tex_is_fb = 1; }, true},
        {"frame mask", [](Cfg::PSSelector& p) { p.fbmask = 1; }, true},
        {"primitive-ID main pass", [](Cfg::PSSelector& p) { p.date = 3; }, false},
        {"barrier destination alpha", [](Cfg::PSSelector& p) { p.date = 5; }, true},
        {"AFAIL FB_ONLY", [](Cfg::PSSelector& p) { p.afail = 1; }, false},
        {"AFAIL ZB_ONLY", [](Cfg::PSSelector& p) { p.afail = 2; }, true},
        {"AFAIL RGB_ONLY", [](Cfg::PSSelector& p) { p.afail = 3; }, true},
        {"AFAIL RGB_ONLY_DSB", [](Cfg::PSSelector& p) { p.afail = 4; }, false},
        {"AFAIL RGB_ONLY_SW_Z", [](Cfg::PSSelector& p) { p.afail = 5; }, true},
        {"blend (Cs - Cd) * As + Cd", [](Cfg::PSSelector& p) { p.blend_b = 1, p.blend_d = 1; }, true},
        {"blend (Cs - 0) * Ad + 0", [](Cfg::PSSelector& p) { p.blend_b = 2, p.blend_c = 1, p.blend_d = 2; }, true},
        {"blend (Cs - 0) * As + 0", [](Cfg::PSSelector& p) { p.blend_b = 2, p.blend_d = 2; }, false},
        {"Ad through the hardware with masked alpha", [](Cfg::PSSelector& p) { p.blend_c = 1, p.a_masked = 1; }, true},
        {"Ad unmasked without an equation", [](Cfg::PSSelector& p) { p.blend_c = 1; }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg::PSSelector ps;
        c.set(ps);
        EXPECT_EQ(GSDeviceVK::IsFeedbackLoop(ps), c.reads);
    }
}

// Without texture barriers a draw that reads its target reads a copy: of the draw area, or of the
// draw and sample areas, as two rectangles when that copies fewer pixels than their union.
TEST(VkRenderHWDecisions, TargetCopiesWithoutTextureBarriers) {
    CapabilityFlags barriers = {}, none = {};
    barriers.texture_barrier = true;
    using TH = Cfg::TextureHazard;
    // The last two rows differ only in pixel count. Apart: two 16x16 rectangles cost 512 pixels,
    // while their union (8, 8, 48, 52) costs 40 * 44 = 1760, so two are expected. Nearby: the same
    // 512 against a union of 20 * 20 = 400, so one is expected. In the frame mask row the sample
    // area is filled in but the hazard is NONE, so it must not be copied.
    const struct {
        const char* name;
        const CapabilityFlags* features;
        bool one_barrier;
        bool fbmask, second_pass_fbmask;
        TH hazard;
        GSVector4i draw, sample;
        bool copies;
        std::vector<GSVector4i> areas;
    } cases[] = {
        {"a device with barriers reads the target", &barriers, true, true, false, TH::NONE, {0, 0, 8, 8}, {}, false, {}},
        {"no barrier asked", &none, false, true, false, TH::NONE, {0, 0, 8, 8}, {}, false, {}},
        {"a shader that does not read the target", &none, true, false, false, TH::NONE, {0, 0, 8, 8}, {}, false, {}},
        {"frame mask: the draw area", &none, true, true, false, TH::NONE, {4, 4, 20, 12}, {40, 40, 48, 48}, true,
         {{4, 4, 20, 12}}},
        {"the second pass reads the target", &none, true, false, true, TH::NONE, {4, 4, 20, 12}, {}, true,
         {{4, 4, 20, 12}}},
        {"sampled apart: two rectangles", &none, true, false, false, TH::RT, {8, 8, 24, 24}, {32, 36, 48, 52}, true,
         {{8, 8, 24, 24}, {32, 36, 48, 52}}},
        {"sampled nearby: their union", &none, true, false, false, TH::RT, {8, 8, 24, 24}, {12, 12, 28, 28}, true,
         {{8, 8, 28, 28}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg cfg;
        cfg.require_one_barrier = c.one_barrier;
        cfg.ps.fbmask = c.fbmask;
        // The alpha second pass carries its own pixel selector, so a read there must ask for the
        // copy even when the main pass has none.
        cfg.alpha_second_pass.ps.fbmask = c.second_pass_fbmask;
        cfg.tex_hazard = c.hazard;
        cfg.drawarea = c.draw;
        cfg.samplearea = c.sample;
        EXPECT_EQ(GSDeviceVK::NeedsRTCopy(cfg, *c.features), c.copies);
        // The areas are checked only for draws that need a copy; the other rows leave their list
        // empty.
        if (!c.copies) continue;
        // The second argument is the target size. Every rectangle in the table lies inside 64x64,
        // so the expected values are the uncut ones.
        const std::vector<GSVector4i> got = GSDeviceVK::RTCopyAreas(cfg, GSVector2T<int>(64, 64));
        // This has to stop the test on a mismatch, because the loop below indexes the expected
        // list by the size of the returned one.
        ASSERT_EQ(got.size(), c.areas.size());
        for (size_t i = 0; i < got.size(); i++) {
            // Order counts as well as content: with two rectangles the draw area comes first and
            // the sample area second.
            EXPECT_EQ(got[i].left, c.areas[i].left);
            EXPECT_EQ(got[i].top, c.areas[i].top);
            EXPECT_EQ(got[i].right, c.areas[i].right);
            EXPECT_EQ(got[i].bottom, c.areas[i].bottom);
        }
    }
}

// Each selector form of the shader becomes a pipeline on each way the device reads its target:
// input attachments (framebuffer fetch), the feedback-loop layout, and a copy without barriers.
TEST(VkRenderHWDecisions, ShaderFormsMakePipelines) {
    // Each form edits a base configuration set in the loop below, which starts with tfx = 4,
    // no_color1 = 1 and no depth target. A form that needs the second colour output therefore has
    // to clear no_color1 itself, and one that reads its target has to ask for its own barrier.
    const struct {
        const char* name;
        void (*set)(Cfg&);
    } forms[] = {
        {"modulate, gouraud", [](Cfg& c) { c.ps.tfx = 0, c.ps.iip = 1, c.vs.iip = 1; }},
        {"decal, bilinear, fog", [](Cfg& c) { c.ps.tfx = 1, c.ps.ltf = 1, c.ps.fog = 1; }},
        {"palette with region repeat", [](Cfg& c) { c.ps.tfx = 0, c.ps.pal_fmt = 1, c.ps.wms = 3, c.ps.wmt = 3; }},
        {"16-bit texels with TEXA", [](Cfg& c) { c.ps.tfx = 0, c.ps.aem_fmt = 2, c.ps.aem = 1, c.ps.ltf = 1; }},
        {"depth read as colour", [](Cfg& c) { c.ps.tfx = 1, c.ps.depth_fmt = 1; }},
        {"channel shuffle", [](Cfg& c) { c.ps.channel = 6, c.ps.pal_fmt = 1; }},
        {"texture shuffle", [](Cfg& c) { c.ps.shuffle = 1, c.ps.process_ba = 3; }},
        {"shader blend", [](Cfg& c) { c.ps.blend_b = 1, c.ps.blend_d = 1, c.require_one_barrier = true; }},
        {"shader blend with PABE and wrap",
         [](Cfg& c) { c.ps.blend_b = 1, c.ps.blend_c = 1, c.ps.pabe = 1, c.ps.colclip = 1, c.require_one_barrier = true; }},
        {"dual-source hardware blend",
         [](Cfg& c) {
             // SRC1 blend factors take their value from the fragment shader's second colour
             // output, so the base setting that removes that output must be undone.
             c.ps.no_color1 = 0;
             c.blend = Cfg::BlendState(true, Cfg::SRC1_COLOR, Cfg::INV_SRC1_COLOR, Cfg::OP_ADD, Cfg::CONST_ONE,
                                       Cfg::CONST_ZERO, false, 0);
         }},
        {"mixed blend with dither",
         [](Cfg& c) {
             // The shader computes (Cs - 0) * As + 0 and the hardware adds the target multiplied
             // by the second output. The shader's own part does not involve Cd, so no barrier is
             // requested here.
             c.ps.no_color1 = 0, c.ps.blend_mix = 1, c.ps.blend_hw = 1, c.ps.blend_b = 2, c.ps.blend_d = 2;
             c.ps.dither = 1, c.ps.dither_adjust = 1, c.ps.dst_fmt = 2;
             c.blend = Cfg::BlendState(true, Cfg::CONST_ONE, Cfg::SRC1_COLOR, Cfg::OP_ADD, Cfg::CONST_ONE,
                                       Cfg::CONST_ZERO, false, 0);
         }},
        {"colour clip target", [](Cfg& c) { c.ps.colclip_hw = 1; }},
        {"frame mask", [](Cfg& c) { c.ps.fbmask = 1, c.require_one_barrier = true; }},
        {"barrier destination alpha", [](Cfg& c) { c.ps.date = 6, c.require_full_barrier = true; }},
        {"primitive-ID main pass", [](Cfg& c) { c.ps.date = 3; }},
        {"primitive-ID tracking pass", [](Cfg& c) { c.ps.date = 1, c.ps.no_color1 = 1; }},
        {"AFAIL ZB_ONLY in the shader", [](Cfg& c) { c.ps.atst = 2, c.ps.afail = 2, c.require_one_barrier = true; }},
        {"AFAIL RGB_ONLY_DSB",
         [](Cfg& c) {
             // Colour is simply replaced, while alpha is chosen by the second output: a SRC1 alpha
             // of 1 stores the new alpha and 0 keeps the one already in the target. That choice is
             // made by the blender, so the form asks for no barrier.
             c.ps.atst = 2, c.ps.afail = 4, c.ps.no_color1 = 0;
             c.blend = Cfg::BlendState(true, Cfg::CONST_ONE, Cfg::CONST_ZERO, Cfg::OP_ADD, Cfg::SRC1_ALPHA,
                                       Cfg::INV_SRC1_ALPHA, false, 0);
         }},
        {"scan mask, z clamp and floor", [](Cfg& c) { c.ps.scanmsk = 2, c.ps.zclamp = 1, c.ps.zfloor = 1; }},
        // Depth read in the shader: the draw has a depth target (set below when ztst or afail ask).
        {"depth test in the shader", [](Cfg& c) { c.ps.ztst = 2, c.require_full_barrier = true; }},
        {"AFAIL FB_ONLY keeps the depth",
         [](Cfg& c) { c.ps.atst = 2, c.ps.afail = 1, c.require_one_barrier = true, c.depth.zwe = 1; }},
        {"AFAIL RGB_ONLY_SW_Z", [](Cfg& c) { c.ps.atst = 2, c.ps.afail = 5, c.require_one_barrier = true; }},
    };
    const struct {
        const char* name;
        bool fetch, barriers;
    } devices[] = {{"framebuffer fetch", true, true}, {"feedback-loop layout", false, true}, {"no barriers", false, false}};
    for (const auto& dv : devices) {
        SCOPED_TRACE(dv.name);
        LogCapture log;
        vktest::DeviceOptions o;
        // The log, the options and the device are made anew for each row, so validation errors are
        // counted per device and no pipeline cached for one row can satisfy another.
        o.device.disable_framebuffer_fetch = !dv.fetch;
        if (!dv.barriers) o.device.override_texture_barriers = 0;
        ScopedDevice dev(o);
        ASSERT_TRUE(dev.Created()) << log.All();
        // Both textures are declared after the device, so they are destroyed before it. Keep this
        // order.
        std::unique_ptr<GSTexture> rt(dev->CreateSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, 64, 64,
                                                         1, GSTexture::Format::Color));
        std::unique_ptr<GSTexture> ds(dev->CreateSurface(TextureUsage::DepthStencil | TextureUsage::Feedback, 64, 64,
                                                         1, GSTexture::Format::DepthStencil));
        for (const auto& f : forms) {
            SCOPED_TRACE(f.name);
            Cfg cfg;
            cfg.render_target = rt.get();
            cfg.topology = Cfg::Topology::Triangle;
            cfg.ps.tfx = 4;
            cfg.ps.no_color1 = 1;
            // The value 1 is the depth state that the pipeline selector test also expects when no
            // depth target takes part.
            cfg.depth = Cfg::DepthStencilSelector(1);
            // The form runs after the defaults so it can override them, and before the next two
            // lines, which derive the vertex and depth settings from what it chose.
            f.set(cfg);
            // tfx = 4 is treated as untextured; any other value needs the vertex shader to be
            // built with its texture side on as well.
            if (cfg.ps.tfx != 4) cfg.vs.tme = 1;
            // Only forms whose shader reads depth get a depth target: ztst of 2 or more, afail 1
            // and afail 5. For all others depth_stencil stays unset, so their pipelines are built
            // without a depth attachment.
            if (cfg.ps.ztst >= 2 || cfg.ps.afail == 1 || cfg.ps.afail == 5) cfg.depth_stencil = ds.get();
            GSDeviceVK::PipelineSelector pipe;
            // Passing the device's own capabilities is what makes the same form give different
            // selectors on the three devices, for example with the colour feedback flag only where
            // texture barriers exist.
            GSDeviceVK::FillPipelineSelector(cfg, pipe, dev->Features());
            EXPECT_NE(dev->GetTFXPipeline(pipe), VK_NULL_HANDLE) << log.All();
        }
        // Errors are summed over all forms of a device, so a failure here names the device only;
        // the log text has to tell which form caused it.
        EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
    }
}

// Raster-ordered targets (not chosen on lavapipe, which lacks the interlock, but its storage images
// take the bindings): a target bound for raster-order access leaves the sampled and attachment-read
// slots, and unbinding with nothing bound changes nothing.
TEST(VkRenderHWDecisions, RasterOrderedTargetsTakeTheStorageSlots) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> rt(d->CreateSurface(
        TextureUsage::RenderTarget | TextureUsage::Feedback | TextureUsage::ShaderWrite, 64, 64, 1,
        GSTexture::Format::Color));
    ASSERT_NE(rt, nullptr);
    GSTextureVK* const vrt = static_cast<GSTextureVK*>(rt.get());
    d->ClearRenderTarget(rt.get(), 0xFF00FF00u);
    d->PSSetShaderResource(0, rt.get(), true);
    // Without this check the later expectation that slot 0 no longer holds the target could pass
    // on a binding that never happened.
    ASSERT_EQ(d->GetTFXTexture(0), vrt);

    d->PSSetROVs(rt.get(), nullptr, true, false);
    EXPECT_EQ(d->GetTFXTexture(5), vrt);
    EXPECT_NE(d->GetTFXTexture(0), vrt);
    EXPECT_NE(d->GetTFXTexture(2), vrt);
    EXPECT_EQ(vrt->GetLayout(), GSTextureVK::Layout::ReadWriteImage);
    EXPECT_EQ(rt->GetState(), GSTexture::State::Dirty);  // the pending clear went into the image first
    // Both bits of the mask must be set; other dirty bits may be set too and are ignored.
    EXPECT_EQ(d->GetDirtyFlags() & 0x21u, 0x21u);

    d->PSSetROVs(nullptr, nullptr, false, false);
    // What an empty slot holds is left open: the test records it and asks only that it is not the
    // old target and that a second unbind keeps it.
    GSTextureVK* const unbound = d->GetTFXTexture(5);
    EXPECT_NE(unbound, vrt);
    const u32 flags = d->GetDirtyFlags();
    d->PSSetROVs(nullptr, nullptr, false, false);
    EXPECT_EQ(d->GetTFXTexture(5), unbound);
    EXPECT_EQ(d->GetDirtyFlags(), flags);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

namespace {
// Fails every image creation while it lives.
struct FailImageCreation {
    // The saved pointer is shared by all instances, so two must never be alive at once: the second
    // would save Hook as the real function and the entry point would stay replaced.
    static inline PFN_vkCreateImage real = nullptr;
    static VkResult VKAPI_CALL Hook(VkDevice, const VkImageCreateInfo*, const VkAllocationCallbacks*, VkImage*) {
        return VK_ERROR_OUT_OF_DEVICE_MEMORY;
    }
    FailImageCreation() {
        real = vkCreateImage;
        vkCreateImage = Hook;
    }
    ~FailImageCreation() { vkCreateImage = real; }
};

// The configuration receives these vertices as a bare pointer, so member order and sizes are the
// contract: 32 bytes each with no padding. The indices form two triangles that share the edge
// between vertices 1 and 2.
struct Quad {
    struct Vertex {
        float s, t;
        u8 r, g, b, a;
        float q;
        u16 x, y;
        u32 z;
        u16 u, v;
        u32 fog;
    } vertices[4] = {};
    u16 indices[6] = {0, 1, 2, 1, 2, 3};
    Quad() {
        for (int i = 0; i < 4; i++) {
            vertices[i].r = vertices[i].a = 0xFF;
            vertices[i].q = 1.0f;
            // Positions are in sixteenths of a pixel. Bit 0 of the index selects the right edge
            // and bit 1 the far y edge, so vertex 1 is at (512, 0), vertex 2 at (0, 512) and
            // vertex 3 at (512, 512), a 32x32 pixel square.
            vertices[i].x = static_cast<u16>(((i & 1) ? 32 : 0) * 16);
            vertices[i].y = static_cast<u16>(((i & 2) ? 32 : 0) * 16);
        }
    }
    // The result points into this Quad's arrays, so the Quad must outlive every use of the
    // configuration.
    Cfg Config(GSTexture* rt) const {
        Cfg c;
        c.render_target = rt;
        c.topology = Cfg::Topology::Triangle;
        c.vertices = vertices;
        c.vertex_count = 4;
        c.indices = indices;
        c.index_count = 6;
        c.indices_per_prim = 3;
        c.scissor = GSVector4i(0, 0, 64, 64);
        c.drawarea = GSVector4i(0, 0, 32, 32);
        c.ps.tfx = 4;
        c.ps.no_color1 = 1;
        c.depth = Cfg::DepthStencilSelector(1);
        // The full 64 pixel target is 1024 position units, scaled to the 2 units that clip space
        // spans; the quad's 512 units become 1, half the target.
        const float scale = 2.0f / (64 * 16);
        c.cb_vs.vertex_scale = GSVector2T<float>(scale, scale);
        c.cb_vs.vertex_offset = GSVector2T<float>(1.0f, 1.0f);
        c.cb_vs.max_depth = 0xFFFFFFFFu;
        return c;
    }
};
}  // namespace

// A texture RenderHW needs for the draw and cannot get: the primitive-ID image and the colour-clip
// target drop the draw with their warning; a missing target copy leaves the draw to go on.
TEST(VkRenderHWDecisions, MissingTexturesDropOrKeepTheDraw) {
    const struct {
        const char* name;
        bool barriers;
        void (*set)(Cfg&);
        const char* warning;
        bool drawn;
    } cases[] = {
        {"primitive-ID image", true,
         [](Cfg& c) {
             c.destination_alpha = Cfg::DestinationAlphaMode::PrimIDTracking;
             c.ps.date = 1;
         },
         "VK: Failed to allocate DATE image, aborting draw.", false},
        {"colour-clip target", true,
         [](Cfg& c) {
             c.ps.colclip_hw = 1;
             c.colclip_mode = Cfg::ColClipMode::ConvertAndResolve;
         },
         "VK: Failed to allocate ColorClip render target, aborting draw.", false},
        {"target copy", false,
         [](Cfg& c) {
             // This is the combination for which NeedsRTCopy answers true once texture barriers
             // are off.
             c.ps.fbmask = 1;
             c.require_one_barrier = true;
         },
         "VK: Failed to allocate temp texture for RT copy.", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        vktest::DeviceOptions o;
        o.device.disable_framebuffer_fetch = true;
        if (!c.barriers) o.device.override_texture_barriers = 0;
        ScopedDevice dev(o);
        ASSERT_TRUE(dev.Created()) << log.All();
        std::unique_ptr<GSTexture> rt(dev->CreateSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, 64, 64,
                                                         1, GSTexture::Format::Color));
        // The target is created before the hook goes in, since its own image creation would fail
        // otherwise.
        dev->ClearRenderTarget(rt.get(), 0xFF000000u);
        const Quad q;
        Cfg cfg = q.Config(rt.get());
        c.set(cfg);
        // RenderHW may edit the configuration it is given, so the selector is saved to show that a
        // dropped draw leaves it as it was.
        const Cfg::PSSelector before = cfg.ps;
        {
            // The hook lives only in this block. The counter has to be read inside it, and the
            // real function is back before the readback and the next case's device need it.
            FailImageCreation fail;
            vkdraw::vkCmdDrawIndexedCounter draws;
            dev->RenderHW(cfg);
            // Flushing before the count is read makes sure that a draw held back by RenderHW is
            // included.
            dev->FlushPendingDraw();
            EXPECT_EQ(draws.calls, c.drawn ? 1u : 0u);
        }
        EXPECT_TRUE(log.Has(c.warning)) << log.All();
        // Holds for dropped and completed draws alike: no temporary target may be left in the
        // configuration.
        EXPECT_EQ(cfg.render_target, rt.get());
        if (!c.drawn) {
            EXPECT_TRUE(cfg.ps == before);
        }
        // One pixel of four bytes is read back to show that the device still completes work after
        // the failure; its colour is not checked.
        EXPECT_EQ(vkdraw::Readback(rt.get(), GSVector4i(0, 0, 1, 1)).size(), 4u);
    }
}
