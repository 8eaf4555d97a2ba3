// Hardware draw pipelines: the selector a draw configuration gives (as a pure function of the
// configuration and the capabilities, so paths lavapipe lacks are reached too), the macro text of
// each selector, and the pipeline cache on lavapipe.
#include "draw_kit.h"

using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

using Cfg = GSHWDrawConfig;
using PS = GSDeviceVK::PipelineSelector;

// Two distinct stand-in textures: the selector only compares their addresses.
GSTexture* const kRT = reinterpret_cast<GSTexture*>(0x1000);
GSTexture* const kDS = reinterpret_cast<GSTexture*>(0x2000);
GSTexture* const kTex = reinterpret_cast<GSTexture*>(0x3000);

Cfg BaseConfig() {
    Cfg c;
    c.topology = Cfg::Topology::Triangle;
    c.render_target = kRT;
    c.depth_stencil = kDS;
    c.depth = Cfg::DepthStencilSelector(2 | 4);  // GEQUAL, writing
    c.blend = Cfg::BlendState(true, Cfg::SRC_ALPHA, Cfg::INV_SRC_ALPHA, Cfg::OP_ADD, Cfg::CONST_ONE, Cfg::CONST_ZERO,
                              false, 0x80);
    return c;
}

}  // namespace

TEST(VkPipelineSelector, FromTheDrawConfiguration) {
    CapabilityFlags with_barrier;
    with_barrier.texture_barrier = true;
    CapabilityFlags without_barrier;
    without_barrier.texture_barrier = false;
    const struct {
        const char* name;
        void (*edit)(Cfg&);
        const CapabilityFlags* caps;
        u32 rt, ds, flags;
        u8 dss, cms;
    } cases[] = {
        {"plain", [](Cfg&) {}, &with_barrier, 1, 1, 0, 6, 0xF},
        {"colour written as a storage image",
         [](Cfg& c) {
             c.ps.rov_color = 1;
             c.colormask = Cfg::ColorMaskSelector(0x7);
         },
         &with_barrier, 0, 1, 0, 6, 0xF},
        {"depth written as a storage image", [](Cfg& c) { c.ps.rov_depth = 1; }, &with_barrier, 1, 0, 0, 1, 0xF},
        {"texture is the depth buffer", [](Cfg& c) { c.texture = kDS; }, &with_barrier, 1, 1,
         GSDeviceVK::DepthSampled, 6, 0xF},
        {"texture is the depth buffer, no depth target bound",
         [](Cfg& c) {
             c.texture = kDS;
             c.ps.rov_depth = 1;
         },
         &with_barrier, 1, 0, 0, 1, 0xF},
        {"reads the target with barriers",
         [](Cfg& c) {
             c.ps.tex_is_fb = 1;
             c.require_full_barrier = true;
         },
         &with_barrier, 1, 1, GSDeviceVK::ColorFeedback, 6, 0xF},
        {"reads the target without the capability",
         [](Cfg& c) {
             c.ps.tex_is_fb = 1;
             c.require_full_barrier = true;
             c.texture = kDS;
         },
         &without_barrier, 1, 1, GSDeviceVK::DepthSampled, 6, 0xF},
        {"blend reads the destination",
         [](Cfg& c) {
             c.ps.blend_a = 1;  // Cd
             c.require_one_barrier = true;
         },
         &with_barrier, 1, 1, GSDeviceVK::ColorFeedback, 6, 0xF},
        {"masked alpha blended by the destination alpha",
         [](Cfg& c) {
             c.ps.a_masked = 1;
             c.ps.blend_c = 1;  // Ad
             c.require_one_barrier = true;
         },
         &with_barrier, 1, 1, GSDeviceVK::ColorFeedback, 6, 0xF},
        {"depth tested in the shader",
         [](Cfg& c) {
             c.ps.ztst = 2;
             c.ps.fbmask = 1;
             c.require_one_barrier = true;
             c.texture = kDS;  // the depth feedback wins over depth sampling
         },
         &with_barrier, 1, 1, GSDeviceVK::ColorFeedback | GSDeviceVK::DepthFeedback, 6, 0xF},
        {"alpha fail writes depth only",
         [](Cfg& c) {
             c.ps.afail = 2;  // ZB_ONLY
             c.require_one_barrier = true;
         },
         &with_barrier, 1, 1, GSDeviceVK::ColorFeedback, 6, 0xF},
        {"alpha fail writes the frame only",
         [](Cfg& c) {
             c.ps.afail = 1;  // FB_ONLY
             c.require_one_barrier = true;
         },
         &with_barrier, 1, 1, GSDeviceVK::DepthFeedback, 6, 0xF},
        {"texture hazard on the target", [](Cfg& c) {
             c.tex_hazard = Cfg::TextureHazard::RT;
             c.require_one_barrier = true;
         },
         &with_barrier, 1, 1, GSDeviceVK::ColorFeedback, 6, 0xF},
        {"no colour target", [](Cfg& c) { c.render_target = nullptr; }, &with_barrier, 0, 1, 0, 6, 0xF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Cfg cfg = BaseConfig();
        c.edit(cfg);
        PS pipe;
        GSDeviceVK::FillPipelineSelector(cfg, pipe, *c.caps);
        EXPECT_EQ(pipe.rt, c.rt);
        EXPECT_EQ(pipe.ds, c.ds);
        EXPECT_EQ(pipe.feedback_loop_flags, c.flags);
        EXPECT_EQ(pipe.dss.key, c.dss);
        EXPECT_EQ(pipe.cms.key, c.cms);
        EXPECT_EQ(pipe.bs.constant, 0) << "the blend constant is dynamic state";
        EXPECT_EQ(pipe.topology, 2u);
        EXPECT_EQ(pipe.bs.enable, cfg.ps.rov_color ? 0 : 1);
    }
}

// A selector is reused draw after draw: point draws always get a point size, and a later draw
// replaces every field the selector is compared by.
TEST(VkPipelineSelector, ReusedAcrossDraws) {
    CapabilityFlags caps;
    caps.texture_barrier = true;
    PS pipe;
    Cfg points = BaseConfig();
    points.topology = Cfg::Topology::Point;
    points.ps.tex_is_fb = 1;
    points.require_full_barrier = true;
    GSDeviceVK::FillPipelineSelector(points, pipe, caps);
    EXPECT_EQ(pipe.vs.point_size, 1);
    EXPECT_EQ(pipe.topology, 0u);

    PS fresh;
    const Cfg tris = BaseConfig();
    GSDeviceVK::FillPipelineSelector(tris, pipe, caps);
    GSDeviceVK::FillPipelineSelector(tris, fresh, caps);
    EXPECT_TRUE(pipe == fresh);
    EXPECT_EQ(GSDeviceVK::PipelineSelectorHash()(pipe), GSDeviceVK::PipelineSelectorHash()(fresh));
}

TEST(VkPipelineSelector, MacroText) {
    Cfg::PSSelector ps;
    ps.sw_aniso = 17;
    ps.afail = 5;
    ps.rov_depth = 2;
    const std::string text = GSDeviceVK::GetTFXFragmentShaderMacros(ps);
    EXPECT_EQ(text.rfind("#define PS_FST 0\n#define PS_WMS 0\n", 0), 0u) << text;
    EXPECT_NE(text.find("#define PS_AFAIL 5\n"), std::string::npos);
    EXPECT_NE(text.find("#define PS_ANISOTROPIC_FILTERING 17\n#define PS_ROV_COLOR 0\n#define PS_ROV_DEPTH 2\n"),
              std::string::npos);
    // The left column of the table, then the right: the blend fields follow the region rectangle.
    EXPECT_LT(text.find("PS_REGION_RECT"), text.find("PS_BLEND_A"));
    EXPECT_LT(text.find("PS_BLEND_D"), text.find("PS_BLEND_MIX"));
    size_t lines = 0;
    for (char ch : text) lines += ch == '\n';
    EXPECT_EQ(lines, 62u);

    Cfg::PSSelector point = ps;
    point.point_sampler = 1;
    EXPECT_EQ(GSDeviceVK::GetTFXFragmentShaderMacros(point), text) << "the point sampler changes no text";

    Cfg::VSSelector vs;
    vs.tme = 1;
    vs.expand = 3;
    EXPECT_EQ(GSDeviceVK::GetTFXVertexShaderMacros(vs, true),
              "#define VS_TME 1\n#define VS_FST 0\n#define VS_IIP 0\n#define VS_POINT_SIZE 0\n#define VS_EXPAND 3\n"
              "#define VS_PROVOKING_VERTEX_LAST 1\n");
}

namespace {
u32 s_pipeline_creates = 0;
VkResult VKAPI_CALL FailingCreate(VkDevice, VkPipelineCache, uint32_t, const VkGraphicsPipelineCreateInfo*,
                                  const VkAllocationCallbacks*, VkPipeline* out) {
    s_pipeline_creates++;
    *out = VK_NULL_HANDLE;
    return VK_ERROR_OUT_OF_HOST_MEMORY;
}
}  // namespace

// Pipelines on lavapipe, checked by the validation layer against their render passes: the cache
// returns the same pipeline for the same selector, an ineffective blend builds the shader without its
// second output, and a failed creation is remembered.
TEST(VkPipelineCache, CreatesCachesAndRemembersFailures) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();

    Cfg cfg = BaseConfig();
    PS pipe;
    d->UpdateHWPipelineSelector(cfg, pipe);
    const VkPipeline p = d->GetTFXPipeline(pipe);
    ASSERT_NE(p, VK_NULL_HANDLE) << log.All();
    EXPECT_EQ(d->GetTFXPipeline(pipe), p);
    EXPECT_EQ(d->GetTFXPipelineCacheSize(), 1u);

    // Alpha-only writes with a pass-through alpha blend: nothing is blended.
    Cfg alpha_only = BaseConfig();
    alpha_only.colormask = Cfg::ColorMaskSelector(0x8);
    alpha_only.ps.tfx = 4;
    PS pa;
    d->UpdateHWPipelineSelector(alpha_only, pa);
    ASSERT_NE(d->GetTFXPipeline(pa), VK_NULL_HANDLE) << log.All();
    const size_t modules = d->GetTFXFragmentShaderCacheSize();
    Cfg::PSSelector without_second = alpha_only.ps;
    without_second.no_color1 = 1;
    EXPECT_NE(d->GetTFXFragmentShader(without_second), VK_NULL_HANDLE);
    EXPECT_EQ(d->GetTFXFragmentShaderCacheSize(), modules) << "the pipeline was built on the shader without it";

    // The primitive-ID set-up draw, and lines and points.
    for (auto edit : {+[](Cfg& c) { c.ps.date = 1; c.render_target = nullptr; },
                      +[](Cfg& c) { c.topology = Cfg::Topology::Line; },
                      +[](Cfg& c) { c.topology = Cfg::Topology::Point; c.vs.expand = 1; }}) {
        Cfg c = BaseConfig();
        edit(c);
        PS s;
        d->UpdateHWPipelineSelector(c, s);
        EXPECT_NE(d->GetTFXPipeline(s), VK_NULL_HANDLE) << log.All();
    }

    Cfg other = BaseConfig();
    other.ps.fog = 1;
    PS po;
    d->UpdateHWPipelineSelector(other, po);
    const PFN_vkCreateGraphicsPipelines real = vkCreateGraphicsPipelines;
    vkCreateGraphicsPipelines = FailingCreate;
    s_pipeline_creates = 0;
    EXPECT_EQ(d->GetTFXPipeline(po), VK_NULL_HANDLE);
    EXPECT_EQ(d->GetTFXPipeline(po), VK_NULL_HANDLE);
    vkCreateGraphicsPipelines = real;
    EXPECT_EQ(s_pipeline_creates, 1u) << "a failed combination costs one attempt";
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// The hardware-draw shader reads the colour target as input attachment 0 and depth as input 1
// whichever of them the pass reads: a pass that reads only depth (its colour target is, say, the
// draw's texture and not read back) must leave input 0 unused rather than number depth 0.
TEST(VkRenderPassInputs, DepthIsAlwaysInputOne) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    constexpr u32 kUnused = VK_ATTACHMENT_UNUSED;
    const struct {
        const char* name;
        bool colour, colour_read, depth, depth_read;
        std::vector<u32> inputs;  // attachment index of each input, by input index
    } cases[] = {
        {"colour and depth, depth read", true, false, true, true, {kUnused, 1}},
        {"colour and depth, both read", true, true, true, true, {0, 1}},
        {"colour read, depth not", true, true, true, false, {0}},
        {"depth alone, read", false, false, true, true, {kUnused, 0}},
        {"nothing read", true, false, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Vulkan::RenderPassBuilder rpb;
        if (c.colour)
            rpb.AddColorAttachment(c.colour_read ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                   VK_FORMAT_R8G8B8A8_UNORM, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                                   c.colour_read, true, false);
        if (c.depth)
            rpb.AddDepthStencilAttachment(
                c.depth_read ? VK_IMAGE_LAYOUT_GENERAL : VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
                VK_FORMAT_D32_SFLOAT_S8_UINT, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE,
                VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE, c.depth_read, true, false);
        const VkRenderPass rp = rpb.Create(dev->GetDevice());
        ASSERT_NE(rp, VK_NULL_HANDLE);
        std::vector<u32> inputs;
        for (u32 i = 0; i < rpb.m_subpass.inputAttachmentCount; i++)
            inputs.push_back(rpb.m_subpass.pInputAttachments[i].attachment);
        EXPECT_EQ(inputs, c.inputs);
        vkDestroyRenderPass(dev->GetDevice(), rp, nullptr);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}
