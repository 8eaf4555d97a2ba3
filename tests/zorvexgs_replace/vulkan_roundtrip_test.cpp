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

#include "tests/zorvexgs_hw/hw_picture_kit.h"

namespace {

using namespace hwpic;

// A 16 x 16 texture of GS-opaque texels (alpha 0x80) drawn 1:1 through the hardware renderer with
// (Cs - Cd) x As + Cd over a cleared frame, first from GS memory, then replaced by DDS files.
class ReplaceOnVulkanDraw : public DrawPictures {
protected:
    void SetUp() override {
        ::setenv("LP_NUM_THREADS", "2", 0);
        zorvexgs::SetTextureFolder((tmp.path() / "SLUS-12345").string());
        GSConfig.TextureReplacements = true;
        GSConfig.TextureReplacementsAsync = false;
        GSConfig.TexturePrecache = false;
        GSConfig.DumpTextures = true;
        DrawPictures::SetUp();
    }
    static std::vector<u8> Texels() {
        std::vector<u8> t(16 * 16 * 4);
        for (size_t i = 0; i < 16 * 16; i++) {
            t[i * 4 + 0] = static_cast<u8>(0x20 + i * 7);
            t[i * 4 + 1] = static_cast<u8>(0x90 - i * 3);
            t[i * 4 + 2] = static_cast<u8>(0x40 + i * 5);
            t[i * 4 + 3] = 0x80;
        }
        return t;
    }
    Scene Blended() const {
        Scene s;
        s.name = "blended";
        s.build = [](std::vector<Packet>& out) {
            Clear(out, 0, 1, kW, kH, 0x80603010);
            out.push_back(Upload(kTexBp, 1, CT32, 16, 16, Texels()));
            out.push_back(Packet().AD({{TEX0_1, Tex0(kTexBp, 1, CT32, 4, 4, true, 1)},
                                       {CLAMP_1, Clamp(1, 1)},
                                       {TEX1_1, 0},
                                       {TEXA, u64{0x80} | (u64{0x80} << 32)}}));
            Context(out, PrimValue(6, kTME | kFST | kABE));
            out.push_back(Packet().AD({{ALPHA_1, Alpha(0, 1, 0, 1)}, {COLCLAMP, 1}}));
            TexVertex(out, 8, 8, 0, 0);
            TexVertex(out, 24, 24, 16, 16);
        };
        return s;
    }
    // The name the texture's dump was written under, without its extension.
    std::string DumpedStem() {
        Drain();
        std::vector<std::string> stems;
        for (const auto& e : std::filesystem::directory_iterator(tmp.path() / "SLUS-12345" / "dumps"))
            stems.push_back(e.path().stem().string());
        return stems.size() == 1 ? stems[0] : std::string();
    }

    std::string ReplacementPath(const std::string& name) const {
        return (tmp.path() / "SLUS-12345" / "replacements" / name).string();
    }

    zvtest::TempDir tmp;
};

// A replacement's alpha is in GS units like the texture it replaces: a file without alpha must draw
// as the GS-opaque texture does, at every blending level. Alpha 0xFF is twice the GS's full
// coverage: blended it brightens the picture and writes 0xFF into the frame.
TEST_F(ReplaceOnVulkanDraw, FilesWithoutAlphaDrawAsTheOpaqueTextureTheyReplace) {
    RendererFrame(Blended());
    const std::string stem = DumpedStem();
    ASSERT_FALSE(stem.empty());

    const std::vector<u8> texels = Texels();
    auto bgra = [&](u8 alpha) {
        std::vector<u8> v;
        for (size_t i = 0; i < texels.size(); i += 4)
            v.insert(v.end(), {texels[i + 2], texels[i + 1], texels[i], alpha});
        return v;
    };
    auto bgr = [&] {
        std::vector<u8> v;
        for (size_t i = 0; i < texels.size(); i += 4)
            v.insert(v.end(), {texels[i + 2], texels[i + 1], texels[i]});
        return v;
    };
    DDSSpec x8r8g8b8;
    x8r8g8b8.width = x8r8g8b8.height = 16;
    x8r8g8b8.pf_flags = 0x40;
    x8r8g8b8.masks[3] = 0;
    x8r8g8b8.data = bgra(0x33);  // the X byte is not alpha
    DDSSpec r8g8b8 = x8r8g8b8;
    r8g8b8.bit_count = 24;
    r8g8b8.data = bgr();
    DDSSpec opaque;
    opaque.width = opaque.height = 16;
    opaque.data = bgra(0x80);
    DDSSpec full = opaque;
    full.data = bgra(0xFF);
    const struct {
        const char* what;
        DDSSpec spec;
        bool same;
    } cases[] = {
        {"X8R8G8B8", x8r8g8b8, true},
        {"R8G8B8", r8g8b8, true},
        {"A8R8G8B8, alpha 0x80", opaque, true},
        {"A8R8G8B8, alpha 0xFF", full, false},
    };
    for (u8 level = 0; level <= 5; level++) {
        GSConfig.BlendingLevel = level;
        std::filesystem::remove(ReplacementPath(stem + ".dds"));
        GTR::ReloadReplacementMap();
        const std::vector<u32> gs_texture = RendererFrame(Blended());
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.what << " at blending level " << int{level});
            WriteBytes(ReplacementPath(stem + ".dds"), WriteDDS(c.spec));
            GTR::ReloadReplacementMap();
            ASSERT_EQ(GTR::GetReplacementMapSize(), 1u);
            const std::vector<u32> replaced = RendererFrame(Blended());
            EXPECT_EQ(GTR::GetLoadedTextureCount(), 1u);
            EXPECT_EQ(replaced == gs_texture, c.same)
                << std::hex << "(12, 12): " << replaced[12 * kW + 12] << ", from GS memory " << gs_texture[12 * kW + 12];
        }
    }
}

}  // namespace
