// Bring-up on lavapipe: the device comes up surfaceless with the capabilities lavapipe has, with and
// without the validation layer, and a missing hardware-draw source stops Create after the placeholder.
#include "vk_kit.h"

using vktest::DeviceOptions;
using vktest::LogCapture;
using vktest::ScopedDevice;

class DeviceBringUp : public ::testing::TestWithParam<bool> {};

TEST_P(DeviceBringUp, CreatesSurfacelessWithLavapipesCapabilities) {
    LogCapture log;
    DeviceOptions o;
    o.validation = GetParam();
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    EXPECT_EQ(dev->GetName().rfind("llvmpipe", 0), 0u) << dev->GetName();
    EXPECT_EQ(dev->GetRenderAPI(), RenderAPI::Vulkan);

    const CapabilityFlags& f = dev->Features();
    EXPECT_TRUE(f.texture_barrier);
    EXPECT_TRUE(f.framebuffer_fetch);   // rasterization-order attachment access is there
    EXPECT_FALSE(f.stencil_buffer);     // ... and rules the stencil paths out
    EXPECT_TRUE(f.provoking_vertex_last);
    EXPECT_TRUE(f.vs_expand);
    EXPECT_TRUE(f.dxt_textures);
    EXPECT_TRUE(f.bptc_textures);
    EXPECT_TRUE(f.depth_feedback);
    EXPECT_TRUE(f.cas_sharpening);
    EXPECT_FALSE(f.rasterizer_ordered_views);
    EXPECT_EQ(dev->GetCalibratedTimeDomain(), 1u);
    EXPECT_TRUE(dev->IsSpinOnGraphicsQueue());

    struct Line {
        const char* text;
    } lines[] = {
        {"VK_EXT_swapchain_maintenance1 is NOT supported"},
        {"VK_EXT_full_screen_exclusive is NOT supported"},
        {"VK_KHR_synchronization2 is supported"},
        {"VK_EXT_provoking_vertex is supported"},
        {"VK_EXT_line_rasterization is supported"},
        {"VK_EXT_rasterization_order_attachment_access is supported"},
        {"VK_EXT_fragment_shader_interlock is NOT supported"},
        {"VK_EXT_attachment_feedback_loop_layout is supported"},
        {"VK_EXT_memory_budget is NOT supported"},
        {"VK_KHR_driver_properties is supported"},
        {"VK_EXT_calibrated_timestamps is supported"},
    };
    for (const Line& l : lines) EXPECT_EQ(log.Count(l.text), 1u) << l.text << "\n" << log.All();
    EXPECT_NE(dev->GetDriverInfo().find("llvmpipe"), std::string::npos);
    dev.Close();
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
    EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
}


// Without the hardware-draw source Create stops after the device, placeholder and framebuffer exist;
// Destroy then releases everything (the validation layer reports any object left at device
// destruction as an error).
TEST_P(DeviceBringUp, MissingHardwareDrawSourceStopsAfterPlaceholder) {
    zvtest::TempDir res;
    std::filesystem::copy(vktest::kResources, res.path(), std::filesystem::copy_options::recursive);
    std::filesystem::remove(res.path() / "shaders/vulkan/tfx.glsl");
    LogCapture log;
    DeviceOptions o;
    o.validation = GetParam();
    o.resources = res.path().string();
    zvtest::FdCapture err(2, false);
    ScopedDevice dev(o);
    const std::string text = err.take();
    EXPECT_FALSE(dev.Created());
    EXPECT_NE(text.find("[zorvex-gs] GS: Failed to read shaders/vulkan/tfx.glsl.\n"), std::string::npos) << text;
    EXPECT_TRUE(GSDeviceVKTestAccess::HasNullTexture(dev.get()));
    EXPECT_NE(GSDeviceVKTestAccess::NullFramebuffer(dev.get()), VK_NULL_HANDLE);
    dev.Close();
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
    EXPECT_FALSE(Vulkan::IsVulkanLibraryLoaded());
}

// Every fixed pipeline exists after Create, on the default device and on the one with stencil.
TEST_P(DeviceBringUp, EveryFixedPipelineExists) {
    LogCapture log;
    DeviceOptions o;
    o.validation = GetParam();
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const auto& convert = GSDeviceVKTestAccess::Convert(d);
    ASSERT_EQ(convert.size(), ShaderConvertSelector::NUM_TOTAL_SHADERS);
    for (size_t i = 0; i < convert.size(); i++) EXPECT_NE(convert[i], VK_NULL_HANDLE) << "convert " << i;
    for (VkPipeline p : GSDeviceVKTestAccess::Present(d)) EXPECT_NE(p, VK_NULL_HANDLE);
    for (VkPipeline p : GSDeviceVKTestAccess::Merge(d)) EXPECT_NE(p, VK_NULL_HANDLE);
    for (VkPipeline p : GSDeviceVKTestAccess::Interlace(d)) EXPECT_NE(p, VK_NULL_HANDLE);
    for (VkPipeline p : GSDeviceVKTestAccess::CAS(d)) EXPECT_NE(p, VK_NULL_HANDLE);
    EXPECT_NE(GSDeviceVKTestAccess::FXAA(d), VK_NULL_HANDLE);
    EXPECT_NE(GSDeviceVKTestAccess::ShadeBoost(d), VK_NULL_HANDLE);
    for (int ds = 0; ds < 2; ds++) {
        for (int fb = 0; fb < 2; fb++) {
            EXPECT_NE(GSDeviceVKTestAccess::ColclipSetup(d, ds, fb), VK_NULL_HANDLE);
            EXPECT_NE(GSDeviceVKTestAccess::ColclipFinish(d, ds, fb), VK_NULL_HANDLE);
        }
        for (int datm = 0; datm < 4; datm++) EXPECT_NE(GSDeviceVKTestAccess::DateImageSetup(d, ds, datm), VK_NULL_HANDLE);
    }
    dev.Close();
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

INSTANTIATE_TEST_SUITE_P(Vk, DeviceBringUp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Validated" : "Plain"; });

// With framebuffer fetch switched off the stencil paths come on: every depth pass uses the format
// with stencil, and the destination-alpha set-up clears and keeps the stencil.
TEST(VkRenderPasses, StencilDeviceUsesTheStencilFormat) {
    LogCapture log;
    DeviceOptions o;
    o.validation = true;
    o.device.disable_framebuffer_fetch = true;
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    EXPECT_FALSE(dev->Features().framebuffer_fetch);
    EXPECT_TRUE(dev->Features().stencil_buffer);
    EXPECT_EQ(dev->LookupDepthFormat(), VK_FORMAT_D32_SFLOAT_S8_UINT);
    const u32 date_key = (static_cast<u32>(VK_FORMAT_D32_SFLOAT_S8_UINT) << 8) | 0x00400000u;
    EXPECT_EQ(GSDeviceVKTestAccess::DateSetup(dev.get()), dev->GetRenderPass(date_key));
    dev.Close();
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

TEST(VkRenderPasses, KeysAreReused) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const size_t before = d->GetRenderPassCacheSize();
    const VkRenderPass a = d->GetRenderPass(0x01820025u);
    EXPECT_EQ(d->GetRenderPass(0x01820025u), a);
    EXPECT_EQ(d->GetRenderPassCacheSize(), before);

    // The fixed colour pass with load is the table's colour-only entry with load.
    EXPECT_EQ(d->GetTFXRenderPass(1, 0, 0, 0, 0, 0, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_LOAD_OP_LOAD),
              GSDeviceVKTestAccess::UtilityColorLoad(d));
    // Without a colour target the colour-clip index changes nothing; date 2 is never filled.
    EXPECT_EQ(d->GetTFXRenderPass(0, 1, 0, 0, 0, 1, 2, 1), d->GetTFXRenderPass(0, 1, 1, 0, 0, 1, 2, 1));
    EXPECT_EQ(d->GetTFXRenderPass(1, 1, 0, 2, 0, 0, 0, 0), VK_NULL_HANDLE);

    // Restarting turns every clear into a load; a pass without clears, or unknown, is kept.
    const VkRenderPass clear_all = d->GetTFXRenderPass(1, 1, 0, 0, 0, 0, VK_ATTACHMENT_LOAD_OP_CLEAR,
                                                       VK_ATTACHMENT_LOAD_OP_CLEAR);
    const VkRenderPass load_all = d->GetTFXRenderPass(1, 1, 0, 0, 0, 0, VK_ATTACHMENT_LOAD_OP_LOAD,
                                                      VK_ATTACHMENT_LOAD_OP_LOAD);
    EXPECT_EQ(d->GetRenderPassForRestarting(clear_all), load_all);
    EXPECT_EQ(d->GetRenderPassForRestarting(load_all), load_all);
    const VkRenderPass unknown = reinterpret_cast<VkRenderPass>(uintptr_t{0x1234});
    EXPECT_EQ(d->GetRenderPassForRestarting(unknown), unknown);
}

TEST(VkSamplers, SelectorsGiveTheirSamplers) {
    const struct {
        u32 selector;
        VkFilter mag, min;
        VkSamplerMipmapMode mip;
        VkSamplerAddressMode u, v;
        float max_lod;
    } cases[] = {
        {0x00, VK_FILTER_NEAREST, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_NEAREST,
         VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 0.25f},
        {0x04, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_NEAREST, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
         VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 0.25f},
        {0x1B, VK_FILTER_NEAREST, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT,
         VK_SAMPLER_ADDRESS_MODE_REPEAT, 1000.0f},
        {0x2C, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
         VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 1000.0f},
        {0x6C, VK_FILTER_LINEAR, VK_FILTER_LINEAR, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE,
         VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, 0.25f},  // lodclamp
        {0x11B, VK_FILTER_NEAREST, VK_FILTER_NEAREST, VK_SAMPLER_MIPMAP_MODE_LINEAR, VK_SAMPLER_ADDRESS_MODE_REPEAT,
         VK_SAMPLER_ADDRESS_MODE_REPEAT, 1000.0f},  // bits above 8 are not part of the key
    };
    for (const auto& c : cases) {
        const VkSamplerCreateInfo ci = GSDeviceVK::GetSamplerCreateInfo(c.selector);
        EXPECT_EQ(ci.magFilter, c.mag) << c.selector;
        EXPECT_EQ(ci.minFilter, c.min) << c.selector;
        EXPECT_EQ(ci.mipmapMode, c.mip) << c.selector;
        EXPECT_EQ(ci.addressModeU, c.u) << c.selector;
        EXPECT_EQ(ci.addressModeV, c.v) << c.selector;
        EXPECT_EQ(ci.addressModeW, VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE) << c.selector;
        EXPECT_EQ(ci.maxLod, c.max_lod) << c.selector;
    }

    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    EXPECT_EQ(dev->GetSampler(0x11B), dev->GetSampler(0x1B));
    const VkSampler before = dev->GetSampler(0x1B);
    dev->ClearSamplerCache();
    EXPECT_NE(dev->GetSampler(0x1B), VK_NULL_HANDLE);
    (void)before;
}

// The second device on the same cache folder compiles nothing: every shader comes from the blob.
TEST(VkShaderCacheRun, SecondCreateCompilesNothing) {
    { ScopedDevice warm; ASSERT_TRUE(warm.Created()); }
    LogCapture log;
    const u32 compiles = VKShaderCache::GetCompileCountForTest();
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    EXPECT_EQ(VKShaderCache::GetCompileCountForTest(), compiles);
    EXPECT_TRUE(log.Has("Read ")) << log.All();
    EXPECT_TRUE(log.Has(" entries from '" + vktest::SharedCache() + "/vulkan_shaders")) << log.All();
}

TEST(VkDeviceOptions, NonSemanticDebugInfoRequest) {
    const struct {
        const char* value;  // null: unset
        bool requested;
    } cases[] = {{nullptr, false}, {"", true}, {"Y", true}, {"on", true}, {"1", true},
                 {"ENABLED", true}, {"no", false}, {"2", false}, {"truex", false}};
    for (const auto& c : cases) {
        if (c.value)
            ::setenv("USE_NON_SEMANTIC_DEBUG_INFO", c.value, 1);
        else
            ::unsetenv("USE_NON_SEMANTIC_DEBUG_INFO");
        EXPECT_EQ(GSDeviceVK::IsNonSemanticDebugInfoRequested(), c.requested) << (c.value ? c.value : "(unset)");
    }
    ::unsetenv("USE_NON_SEMANTIC_DEBUG_INFO");
}

// An upscale beyond the device's point-size and line-width ranges moves both to vertex expansion.
TEST(VkDeviceOptions, LargeUpscaleExpandsPointsInTheVertexShader) {
    const float saved = GSConfig.UpscaleMultiplier;
    const struct {
        float scale;
        bool hardware;
    } cases[] = {{1.0f, true}, {100000.0f, false}};
    for (const auto& c : cases) {
        LogCapture log;
        GSConfig.UpscaleMultiplier = c.scale;
        ScopedDevice dev;
        ASSERT_TRUE(dev.Created()) << log.All();
        EXPECT_EQ(dev->Features().point_expand, c.hardware) << c.scale;
        EXPECT_EQ(dev->Features().line_expand, c.hardware) << c.scale;
    }
    GSConfig.UpscaleMultiplier = saved;
}

// A device that lists an optional extension but not the feature this library needs from it: the
// device is made without asking for the feature (a driver refuses a device that asks for a feature
// it does not report; the stand-in loader refuses it the same way) and the extension reads as
// unsupported. Before, the features were requested first and checked only after vkCreateDevice.
TEST(VkDeviceFeatures, MaskedFeatureIsNotRequested) {
    using OE = GSDeviceVK::OptionalExtensions;
    const struct {
        const char* feature;
        bool (*flag)(const OE&);
        const char* line;
    } cases[] = {
        {"synchronization2", [](const OE& e) -> bool { return e.vk_khr_synchronization2; },
         "VK_KHR_synchronization2 is NOT supported"},
        {"provokingVertexLast", [](const OE& e) -> bool { return e.vk_ext_provoking_vertex; },
         "VK_EXT_provoking_vertex is NOT supported"},
        {"bresenhamLines", [](const OE& e) -> bool { return e.vk_ext_line_rasterization; },
         "VK_EXT_line_rasterization is NOT supported"},
        {"rasterizationOrderColorAttachmentAccess",
         [](const OE& e) -> bool { return e.vk_ext_rasterization_order_attachment_access; },
         "VK_EXT_rasterization_order_attachment_access is NOT supported"},
        {"attachmentFeedbackLoopLayout", [](const OE& e) -> bool { return e.vk_ext_attachment_feedback_loop_layout; },
         "VK_EXT_attachment_feedback_loop_layout is NOT supported"},
    };
    struct Restore {
        ~Restore() {
            Vulkan::SetLoaderFileNamesForTest("", "");
            ::unsetenv("ZV_STANDIN_MASK");
        }
    } restore;
    Vulkan::SetLoaderFileNamesForTest(std::string(ZV_STANDIN_DIR) + "/masked_features/libvulkan.so.1",
                                      std::string(ZV_STANDIN_DIR) + "/none/libvulkan.so");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.feature);
        ::setenv("ZV_STANDIN_MASK", c.feature, 1);
        LogCapture log;
        ScopedDevice dev;
        ASSERT_TRUE(dev.Created()) << log.All();
        EXPECT_FALSE(c.flag(dev->GetOptionalExtensions()));
        EXPECT_TRUE(log.Has(c.line)) << log.All();
    }
    // Everything masked at once still makes a device, with the features the rest of it depends on off.
    ::setenv("ZV_STANDIN_MASK",
             "synchronization2,provokingVertexLast,bresenhamLines,rasterizationOrderColorAttachmentAccess,"
             "attachmentFeedbackLoopLayout",
             1);
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    EXPECT_FALSE(dev->Features().provoking_vertex_last);
    EXPECT_FALSE(dev->Features().framebuffer_fetch);
}
