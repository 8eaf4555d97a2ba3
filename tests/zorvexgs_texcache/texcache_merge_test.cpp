// Merged sources: a texture whose pages live in several colour targets while GS memory there is
// stale comes out of the targets, page by page.
#include "texcache_kit.h"

#include <string>

namespace tctest {
namespace {

constexpr u32 kTBW = 8;  // 512 texels
constexpr int kW = 512, kH = 64;

class MergedSource : public CacheTest {
protected:
    void TearDown() override {
        GSTextureCache::s_frame_preload = false;
        CacheTest::TearDown();
    }
    // A target of the texture's width holding w x h texels from GS memory as it is now.
    Target* Half(u32 bp, int w = 256, int h = kH, float scale = 1.0f) {
        Target* t = tc->CreateTarget(Tex0(bp, kTBW, TC::PSMCT32), {w, h}, {w, h}, scale, TC::RenderTarget, true,
                                     0, false, true);
        if (t) {
            t->Update(false);
            t->UpdateDrawn(t->valid);
        }
        return t;
    }
    GIFRegTEX0 Texture() const {
        GIFRegTEX0 t = Tex0(0, kTBW, TC::PSMCT32);
        t.TW = 9;
        t.TH = 6;
        return t;
    }
    // The texels of the texture as GS memory holds them now, RGBA8 rows.
    std::vector<u32> MemoryTexels() const {
        std::vector<u32> v;
        for (int y = 0; y < kH; y++)
            for (int x = 0; x < kW; x++)
                v.push_back(ReadRaw(*mem, TC::PSMCT32, x, y, 0, kTBW));
        return v;
    }
    static std::vector<u32> Download(GSTexture* t, int w, int h) {
        std::unique_ptr<GSDownloadTexture> dl =
            g_gs_device->CreateDownloadTexture(static_cast<u32>(t->GetWidth()), static_cast<u32>(t->GetHeight()),
                                               GSTexture::Format::Color);
        if (!dl)
            return {};
        const GSVector4i r(0, 0, w, h);
        dl->CopyFromTexture(r, t, r, 0, true);
        std::vector<u32> v(static_cast<size_t>(w) * h);
        if (!dl->ReadTexels(r, v.data(), static_cast<u32>(w) * 4))
            return {};
        return v;
    }
    static size_t Mismatches(const std::vector<u32>& got, const std::vector<u32>& want, int x0, int x1, int y0 = 0,
                             int y1 = kH) {
        size_t n = 0;
        for (int y = y0; y < y1; y++)
            for (int x = x0; x < x1; x++)
                n += got[static_cast<size_t>(y) * kW + x] != want[static_cast<size_t>(y) * kW + x];
        return n;
    }
};

TEST_F(MergedSource, TwoHalvesInTwoTargetsMakeOneTexture) {
    FillRandom(*mem, 11);
    const std::vector<u32> drawn = MemoryTexels();
    // The left four page columns at the texture's base, the right four in a target four pages on;
    // the newer target is looked at first.
    ASSERT_NE(Half(0), nullptr);
    ASSERT_NE(Half(4 * 32), nullptr);
    FillRandom(*mem, 12);

    TC::Source* s = tc->CreateMergedSource(Texture(), GIFRegTEXA(), TC::SourceRegion{}, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->from_gpu);
    EXPECT_EQ(s->from_target, nullptr);
    EXPECT_EQ(s->unscaled_size, (GSVector2T<int>{kW, kH}));
    EXPECT_EQ(s->end_block, 2u * kTBW * 32 - 1);
    EXPECT_EQ(tc->GetSourceMap().m_surfaces.count(s), 1u);
    // Registered on every page it covers.
    for (u32 page : {0u, 7u, 15u})
        EXPECT_EQ(*tc->GetSourceMap().m_map[page].begin(), s) << page;
    EXPECT_EQ(tc->GetSourceMemoryUsage(), s->texture->GetMemUsage());
    const std::vector<u32> got = Download(s->texture, kW, kH);
    ASSERT_EQ(got.size(), drawn.size());
    EXPECT_EQ(Mismatches(got, drawn, 0, 256), 0u) << "left half";
    EXPECT_EQ(Mismatches(got, drawn, 256, kW), 0u) << "right half";
}

// The lookup itself gathers the texture when a target holds only part of it: in
// texture-inside-target mode 2 the halves come back as one source. One page row each, so every
// page lies in exactly one target's blocks.
TEST_F(MergedSource, LookupGathersTheHalvesInInsideTargetMode2) {
    constexpr int kRows = 32;
    FillRandom(*mem, 21);
    const std::vector<u32> drawn = MemoryTexels();
    // The target at the texture's base is met first (the newest in the list) and only held; the
    // one further on, drawn later, then marks the texture as spread over both.
    Target* right = Half(4 * 32, 256, kRows);
    ASSERT_NE(right, nullptr);
    Target* left = Half(0, 256, kRows);
    ASSERT_NE(left, nullptr);
    left->last_draw = 1;
    right->last_draw = 2;
    FillRandom(*mem, 22);
    GSConfig.TextureInsideRt = 2;
    GIFRegTEX0 tex0 = Texture();
    tex0.TH = 5;
    GIFRegCLAMP clamp{};
    TC::Source* s = tc->LookupSource(true, tex0, GIFRegTEXA(), clamp, GSVector4i(0, 0, kW, kRows), nullptr, false,
                                     false, GIFRegFRAME{}, true, true);
    GSConfig.TextureInsideRt = 0;
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->from_gpu);
    EXPECT_EQ(s->from_target, nullptr);
    const std::vector<u32> got = Download(s->texture, kW, kRows);
    ASSERT_EQ(got.size(), static_cast<size_t>(kW) * kRows);
    EXPECT_EQ(Mismatches(got, drawn, 0, 256, 0, kRows), 0u) << "left half";
    EXPECT_EQ(Mismatches(got, drawn, 256, kW, 0, kRows), 0u) << "right half";
}

TEST_F(MergedSource, UpscaledHalvesMakeAnUpscaledTexture) {
    FillRandom(*mem, 16);
    const std::vector<u32> drawn = MemoryTexels();
    // Uploads into upscaled targets are drawn nearest, so every texel covers exactly 2 x 2 pixels.
    ASSERT_NE(Half(0, 256, kH, 2.0f), nullptr);
    ASSERT_NE(Half(4 * 32, 256, kH, 2.0f), nullptr);
    FillRandom(*mem, 17);
    TC::Source* s = tc->CreateMergedSource(Texture(), GIFRegTEXA(), TC::SourceRegion{}, 2.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scale, 2.0f);
    ASSERT_EQ(s->texture->GetWidth(), 2 * kW);
    const std::vector<u32> got = Download(s->texture, 2 * kW, 2 * kH);
    ASSERT_EQ(got.size(), 4 * drawn.size());
    size_t wrong = 0;
    for (int y = 0; y < 2 * kH; y++)
        for (int x = 0; x < 2 * kW; x++)
            wrong += got[static_cast<size_t>(y) * 2 * kW + x] != drawn[static_cast<size_t>(y / 2) * kW + x / 2];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(MergedSource, PagesNoTargetHoldsComeFromMemoryOnlyWhenPreloading) {
    FillRandom(*mem, 13);
    const std::vector<u32> drawn = MemoryTexels();
    // The first page row only: the second lies past every target's blocks.
    ASSERT_NE(Half(0, kW, 32), nullptr);
    FillRandom(*mem, 14);
    const std::vector<u32> now = MemoryTexels();
    for (bool preload : {false, true}) {
        GSTextureCache::s_frame_preload = preload;
        TC::Source* s = tc->CreateMergedSource(Texture(), GIFRegTEXA(), TC::SourceRegion{}, 1.0f);
        ASSERT_NE(s, nullptr);
        const std::vector<u32> got = Download(s->texture, kW, kH);
        ASSERT_EQ(got.size(), drawn.size());
        EXPECT_EQ(Mismatches(got, drawn, 0, kW, 0, 32), 0u) << preload;
        if (preload) {
            EXPECT_EQ(Mismatches(got, now, 0, kW, 32, kH), 0u);
        } else {
            EXPECT_EQ(Mismatches(got, std::vector<u32>(drawn.size(), 0), 0, kW, 32, kH), 0u) << "stays cleared";
        }
    }
}

TEST_F(MergedSource, PageInsideATargetsBlocksButOutsideItsAreaStaysEmpty) {
    // The left half's blocks run to the end of its second page row, so the right pages of its
    // first row fall in its range; they are not in its area, and no other target is tried.
    FillRandom(*mem, 15);
    const std::vector<u32> drawn = MemoryTexels();
    ASSERT_NE(Half(0), nullptr);
    GSTextureCache::s_frame_preload = true;
    TC::Source* s = tc->CreateMergedSource(Texture(), GIFRegTEXA(), TC::SourceRegion{}, 1.0f);
    ASSERT_NE(s, nullptr);
    const std::vector<u32> got = Download(s->texture, kW, kH);
    ASSERT_EQ(got.size(), drawn.size());
    EXPECT_EQ(Mismatches(got, drawn, 0, 256), 0u);
    EXPECT_EQ(Mismatches(got, std::vector<u32>(drawn.size(), 0), 256, kW, 0, 32), 0u);
    EXPECT_EQ(Mismatches(got, drawn, 256, kW, 32, kH), 0u) << "the second row's right pages are preloaded";
}

TEST_F(MergedSource, NothingToMergeGivesNoSource) {
    EXPECT_EQ(tc->CreateMergedSource(Texture(), GIFRegTEXA(), TC::SourceRegion{}, 1.0f), nullptr);
    EXPECT_EQ(tc->GetSourceMap().size(), 0u);
    EXPECT_EQ(tc->GetSourceMemoryUsage(), 0u);
}

TEST_F(MergedSource, RegionWiderThanTheBufferWidensTheTexture) {
    ASSERT_NE(Half(0), nullptr);
    GIFRegTEX0 t = Texture();
    t.TBW = 4;
    TC::SourceRegion region;
    region.SetX(0, 300);
    TC::Source* s = tc->CreateMergedSource(t, GIFRegTEXA(), region, 1.0f);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->unscaled_size.x, 304);
}

}  // namespace
}  // namespace tctest
