// A cache destroyed after the device that lent its textures: nothing it held may stay allocated.
#include "texcache_kit.h"

namespace tctest {
namespace {

TEST_F(CacheTest, TargetsFreeTheirTexturesWhenTheDeviceIsGoneFirst) {
    TEXCACHE_NEEDS_REFERENCE_DEVICE();
    struct Case {
        u32 psm;
        int type;
    };
    for (const Case c : {Case{TC::PSMCT32, TC::RenderTarget}, Case{TC::PSMZ24, TC::DepthStencil}}) {
        SCOPED_TRACE(c.psm);
        tc = std::make_unique<GSTextureCache>(*renderer);
        Target* t = tc->CreateTarget(Tex0(0, 4, c.psm), {256, 128}, {256, 128}, 1.0f, c.type, true, 0, false, true);
        ASSERT_NE(t, nullptr);
        const GSTexture* tex = t->texture;
        ASSERT_TRUE(dev->live.count(tex));

        // The device object stays alive (its textures report to it) but is no longer the device.
        std::unique_ptr<GSDevice> held = std::move(g_gs_device);
        tc.reset();
        EXPECT_FALSE(dev->live.count(tex)) << "the target's texture outlived the cache";
        g_gs_device = std::move(held);
    }
}

TEST_F(CacheTest, TheTemporaryDepthBufferIsFreedWhenTheDeviceIsGoneFirst) {
    TEXCACHE_NEEDS_REFERENCE_DEVICE();
    GSTexture* z = g_gs_device->CreateDepthStencil(64, 64, false);
    ASSERT_NE(z, nullptr);
    tc->SetTemporaryZ(z);
    std::unique_ptr<GSDevice> held = std::move(g_gs_device);
    tc.reset();
    EXPECT_FALSE(dev->live.count(z)) << "the temporary depth buffer outlived the cache";
    g_gs_device = std::move(held);
}

}  // namespace
}  // namespace tctest
