// The library's open step builds the hardware renderer for the Vulkan and automatic renderer types,
// on a recording device, and its close ends the renderer with its texture cache. The software type
// opens its own renderer, without a texture cache.
#include "hw_kit.h"

#include "GS/GS.h"

namespace hwtest {
namespace {

std::unique_ptr<GSDevice> RecordingDeviceFactory(GSRendererType) {
    return std::make_unique<devkit::RecordingDevice>();
}

TEST(HWOpen, VulkanAndAutomaticTypesOpenTheHardwareRenderer) {
    const GSOptions saved = GSConfig;
    GSSetFactoriesForTesting(&RecordingDeviceFactory, nullptr);
    struct Case {
        GSRendererType type;
        bool hardware;
    };
    const Case cases[] = {{GSRendererType::VK, true}, {GSRendererType::Auto, true}, {GSRendererType::SW, false}};
    static GSPrivRegSet block;
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        const bool opened = GSopen(GSOptions(), c.type, reinterpret_cast<u8*>(&block), GSVSyncMode::FIFO, false);
        EXPECT_TRUE(opened);
        if (opened && !c.hardware) {
            EXPECT_EQ(dynamic_cast<GSRendererHW*>(g_gs_renderer.get()), nullptr);
            EXPECT_EQ(g_texture_cache, nullptr);
            EXPECT_EQ(g_gs_renderer->m_priv_regs, &block);
        } else if (opened) {
            ASSERT_NE(dynamic_cast<GSRendererHW*>(g_gs_renderer.get()), nullptr);
            ASSERT_NE(g_texture_cache, nullptr);
            EXPECT_EQ(&g_texture_cache->GetRenderer(), static_cast<GSTextureCacheRenderer*>(
                                                            static_cast<GSRendererHW*>(g_gs_renderer.get())));
            EXPECT_EQ(g_gs_renderer->m_priv_regs, &block);
        }
        GSclose();
        EXPECT_EQ(g_gs_renderer, nullptr);
        EXPECT_EQ(g_texture_cache, nullptr);
    }
    GSSetFactoriesForTesting(nullptr, nullptr);
    GSConfig = saved;
}

}  // namespace
}  // namespace hwtest
