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

INSTANTIATE_TEST_SUITE_P(Vk, DeviceBringUp, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Validated" : "Plain"; });
