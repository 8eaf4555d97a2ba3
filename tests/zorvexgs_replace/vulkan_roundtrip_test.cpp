// A texture dumped from GS memory, put back as a replacement and loaded into a device texture on
// the Vulkan device (lavapipe, validation layer on): the device holds exactly the dumped texels.
#include "replace_kit.h"
#include "tests/zorvexgs_vk/vk_kit.h"

#include <cstdlib>
#include <future>

namespace {

using namespace rtest;

constexpr int kW = 64, kH = 32;

class ReplaceOnVulkan : public ReplaceTest {
protected:
    void SetUp() override {
        ReplaceTest::SetUp();
        // The replacement device gives way to the Vulkan one; the cache is made again over it.
        g_texture_cache = nullptr;
        cache.reset();
        g_gs_device.reset();
        device = nullptr;
        ::setenv("LP_NUM_THREADS", "2", 0);
        vk = std::make_unique<vktest::ScopedDevice>();
        ASSERT_TRUE(vk->Created()) << "no Vulkan device on lavapipe";
        cache = std::make_unique<GSTextureCache>(*renderer);
        g_texture_cache = cache.get();
        GSConfig.DumpTextures = true;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                (mem.get()->*GSLocalMemory::m_psm[0].writePixel)(x, y, Texel(x, y), 0, 1);
        tex0.TBP0 = 0;
        tex0.TBW = 1;
        tex0.PSM = 0;
        tex0.TW = 6;
        tex0.TH = 5;
    }
    void TearDown() override {
        GTR::Shutdown();
        g_texture_cache = nullptr;
        cache.reset();
        if (vk)
            vk->Close();  // fails the test on any validation error
        vk.reset();
        ReplaceTest::TearDown();
    }
    // Every texel different; alpha from 0x10 to 0x8F.
    static u32 Texel(int x, int y) {
        return (static_cast<u32>(0x10 + (x * 3 + y * 5) % 0x80) << 24) | static_cast<u32>(y * kW + x) * 0x010307u;
    }
    static void Drain() {
        std::promise<void> p;
        GTR::QueueWorkerThreadItem([&p] { p.set_value(); }, false);
        p.get_future().wait();
    }
    static std::vector<u8> Download(GSTexture* t) {
        auto dl = g_gs_device->CreateDownloadTexture(kW, kH, GSTexture::Format::Color);
        if (!dl)
            return {};
        dl->CopyFromTexture(GSVector4i(0, 0, kW, kH), t, GSVector4i(0, 0, kW, kH), 0, true);
        std::vector<u8> pixels(size_t{kW} * kH * 4);
        if (!dl->ReadTexels(GSVector4i(0, 0, kW, kH), pixels.data(), kW * 4))
            return {};
        return pixels;
    }

    std::unique_ptr<vktest::ScopedDevice> vk;
    GSTextureCache::HashCacheKey key = Key32(0x5eed, 6, 5);
    GIFRegTEX0 tex0;
};

TEST_F(ReplaceOnVulkan, DumpedTextureComesBackAsTheSameTexels) {
    GTR::Initialize();
    GTR::DumpTexture(key, tex0, GIFRegTEXA(), GSTextureCache::SourceRegion{}, *mem, 0);
    Drain();
    const std::filesystem::path dumps = std::filesystem::path(DumpPath(""));
    std::vector<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(dumps))
        files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    std::filesystem::copy_file(files[0], ReplacementPath(files[0].filename().string()));
    GSConfig.TextureReplacements = true;
    GTR::ReloadReplacementMap();
    ASSERT_TRUE(GTR::HasReplacementTexture(key));

    std::vector<u8> expect;
    u8 lo = 255, hi = 0;
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++) {
            const u32 c = Texel(x, y);
            expect.insert(expect.end(), {u8(c), u8(c >> 8), u8(c >> 16), u8(c >> 24)});
            lo = std::min<u8>(lo, u8(c >> 24));
            hi = std::max<u8>(hi, u8(c >> 24));
        }

    bool pending = true;
    std::pair<u8, u8> alpha{0, 0};
    GSTexture* t = GTR::LookupReplacementTexture(key, false, &pending, &alpha);
    EXPECT_FALSE(pending);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(Download(t), expect);
    EXPECT_EQ(alpha, (std::pair<u8, u8>{lo, hi}));
    g_gs_device->Recycle(t);

    // Through the worker and the hand-over at the next frame.
    GTR::ReloadReplacementMap();
    GSConfig.TextureReplacementsAsync = true;
    EXPECT_EQ(GTR::LookupReplacementTexture(key, false, &pending, &alpha), nullptr);
    EXPECT_TRUE(pending);
    Drain();
    GTR::ProcessAsyncLoadedTextures();
    ASSERT_EQ(cache->GetHashCache().size(), 1u);
    const auto& injected = cache->GetHashCache().begin()->second;
    EXPECT_EQ(Download(injected.texture), expect);
    EXPECT_EQ(injected.alpha_minmax, (std::pair<u8, u8>{lo, hi}));
}

}  // namespace
