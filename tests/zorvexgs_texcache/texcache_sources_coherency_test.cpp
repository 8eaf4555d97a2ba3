// A source's texture is GS memory as the GS reads it: for every format, size and clamp region,
// after creation, after uploads over it, and after the cache's own writes.
#include "tests/zorvexgs_texcache/source_kit.h"

#include <random>
#include <string>

namespace tctest {
namespace {

struct CoherencyCase {
    const char* name;
    u32 psm;
    u32 tw, th;
    GIFRegCLAMP clamp;
    GIFRegTEXA texa;
};

GIFRegCLAMP Repeat() { return Clamp(0, 0, 0, 0, 0, 0); }

const CoherencyCase kCoherencyCases[] = {
    {"ct32_64", TC::PSMCT32, 6, 6, Repeat(), Texa(0x80, 0, 0x40)},
    {"ct32_8x16", TC::PSMCT32, 3, 4, Repeat(), Texa(0x80, 0, 0x40)},
    {"ct32_1024", TC::PSMCT32, 10, 3, Repeat(), Texa(0x80, 0, 0x40)},
    {"ct24_aem", TC::PSMCT24, 6, 5, Repeat(), Texa(0x33, 1, 0x44)},
    {"ct16", TC::PSMCT16, 7, 6, Repeat(), Texa(0x12, 0, 0xF0)},
    {"ct16_aem", TC::PSMCT16, 5, 7, Repeat(), Texa(0x12, 1, 0xF0)},
    {"ct16s", TC::PSMCT16S, 6, 6, Repeat(), Texa(0x7F, 0, 0x01)},
    {"t8", TC::PSMT8, 7, 7, Repeat(), Texa(0, 0, 0)},
    {"t8_512", TC::PSMT8, 9, 4, Repeat(), Texa(0, 0, 0)},
    {"t4", TC::PSMT4, 7, 7, Repeat(), Texa(0, 0, 0)},
    {"t4_8", TC::PSMT4, 3, 3, Repeat(), Texa(0, 0, 0)},
    {"t8h", TC::PSMT8H, 6, 6, Repeat(), Texa(0, 0, 0)},
    {"t4hl", TC::PSMT4HL, 6, 5, Repeat(), Texa(0, 0, 0)},
    {"t4hh", TC::PSMT4HH, 5, 6, Repeat(), Texa(0, 0, 0)},
    {"z32", TC::PSMZ32, 6, 6, Repeat(), Texa(0, 0, 0)},
    {"z24", TC::PSMZ24, 6, 6, Repeat(), Texa(0x55, 0, 0)},
    {"z16", TC::PSMZ16, 6, 6, Repeat(), Texa(0x01, 0, 0x02)},
    {"z16s", TC::PSMZ16S, 6, 7, Repeat(), Texa(0x01, 1, 0x02)},
    // Region clamps: the texture holds only the clamped part.
    {"ct32_region_clamp", TC::PSMCT32, 7, 7, Clamp(2, 8, 71, 2, 4, 99), Texa(0, 0, 0)},
    {"ct32_region_clamp_odd", TC::PSMCT32, 6, 6, Clamp(2, 3, 40, 2, 1, 30), Texa(0, 0, 0)},
    {"t8_region_clamp", TC::PSMT8, 8, 8, Clamp(2, 16, 143, 2, 32, 95), Texa(0, 0, 0)},
    {"ct16_region_clamp_y", TC::PSMCT16, 6, 6, Clamp(0, 0, 0, 2, 0, 19), Texa(0x10, 0, 0x20)},
    {"ct32_region_repeat", TC::PSMCT32, 7, 7, Clamp(3, 15, 32, 3, 31, 64), Texa(0, 0, 0)},
    {"t4_region_repeat", TC::PSMT4, 8, 7, Clamp(3, 63, 128, 0, 0, 0), Texa(0, 0, 0)},
};

// Preloading on (whole levels, hashed) and off (block by block), palettes on the CPU and GPU.
struct Mode {
    const char* name;
    u8 preload;
    bool gpu_palette;
};
const Mode kModes[] = {{"preload", 2, false}, {"blocks", 0, false}, {"blocks_gpu_palette", 0, true},
                       {"preload_gpu_palette", 2, true}};

class SourceCoherency : public SourceTest {
protected:
    // Each level of the source's texture equals GS memory at the renderer's TEX0 for that level.
    void ExpectLevelsCoherent(Source* s, const GSVector2T<int>& lod, const GIFRegTEXA& texa, const std::string& what) {
        for (int i = 0; i < s->texture->GetMipmapLevels(); i++) {
            const GIFRegTEX0 lt = renderer->layers[static_cast<size_t>(lod.x + i)];
            const GSVector4i region_rect = TC::AdjustRegionForMipmap(s->region, i).GetRect(1 << lt.TW, 1 << lt.TH);
            const GSVector4i tex_rect(0, 0, region_rect.width(), region_rect.height());
            const std::vector<u32> got = SourcePixels(s, tex_rect, i);
            const std::vector<u32> want = MemoryPixels(lt, texa, region_rect);
            ASSERT_EQ(got.size(), want.size()) << what << " level " << i;
            size_t bad = 0, first = 0;
            for (size_t k = 0; k < got.size(); k++)
                if (got[k] != want[k] && bad++ == 0)
                    first = k;
            EXPECT_EQ(bad, 0u) << what << " level " << i << ": first differing texel "
                               << first % static_cast<size_t>(tex_rect.z) << "," << first / static_cast<size_t>(tex_rect.z)
                               << " got " << std::hex << got[first] << " want " << want[first];
        }
    }

    // Level i of a square texture of 1 << tw texels, each level at its own address.
    void PlaceLevels(u32 psm, u32 tw) {
        static const u32 kBases[] = {0x0800, 0x1800, 0x2400, 0x2C00, 0x3200, 0x3600, 0x3A00};
        renderer->layers.clear();
        for (u32 i = 0; i < 7; i++) {
            const u32 ltw = tw > i ? tw - i : 0;
            renderer->layers.push_back(Tex0(kBases[i], WidthFor(psm, ltw), psm, ltw, ltw));
        }
    }
};

TEST_F(SourceCoherency, NewSourcesHoldWhatGSMemoryReads) {
    for (const Mode& mode : kModes) {
        for (const CoherencyCase& c : kCoherencyCases) {
            const std::string what = std::string(c.name) + "/" + mode.name;
            tc->RemoveAll(true, true, true);
            GSConfig.TexturePreload = mode.preload;
            GSTextureCache::s_gpu_palette_conversion = mode.gpu_palette;
            FillRandom(*mem, static_cast<u32>(std::hash<std::string>()(what)));
            RandomClut(7);
            const GIFRegTEX0 tex0 = Tex0(0x1000, WidthFor(c.psm, c.tw), c.psm, c.tw, c.th);
            Source* s = Lookup(tex0, c.texa, c.clamp);
            ExpectCoherent(s, c.texa, what);
            // The same lookup again finds the same source and it is still right.
            EXPECT_EQ(Lookup(tex0, c.texa, c.clamp), s) << what;
        }
    }
}

TEST_F(SourceCoherency, UploadsOfRandomRectanglesNeverLeaveStaleTexels) {
    // Sources of several formats side by side; uploads of formats that share bits with them and
    // formats that do not, some wrapping past the last block.
    struct Placed {
        GIFRegTEX0 tex0;
        GIFRegTEXA texa;
        GIFRegCLAMP clamp;
    };
    const Placed placed[] = {
        {Tex0(0x0000, 2, TC::PSMCT32, 7, 6), Texa(0, 0, 0), Repeat()},
        {Tex0(0x0200, 2, TC::PSMT8, 7, 7), Texa(0, 0, 0), Repeat()},
        {Tex0(0x0200, 2, TC::PSMT8H, 7, 6), Texa(0, 0, 0), Repeat()},
        {Tex0(0x0400, 2, TC::PSMCT16, 7, 6), Texa(0x20, 0, 0x90), Repeat()},
        {Tex0(0x0400, 2, TC::PSMT4HH, 7, 6), Texa(0, 0, 0), Repeat()},
        {Tex0(0x0600, 4, TC::PSMT4, 8, 7), Texa(0, 0, 0), Repeat()},
        {Tex0(0x3FC0, 1, TC::PSMCT32, 6, 6), Texa(0, 0, 0), Repeat()},
        {Tex0(0x3FE0, 1, TC::PSMCT32, 6, 6), Texa(0, 0, 0), Repeat()},  // wraps to page 0
        {Tex0(0x3FE0, 2, TC::PSMT4, 7, 8), Texa(0, 0, 0), Repeat()},
        {Tex0(0x0800, 2, TC::PSMCT24, 7, 7), Texa(0x11, 1, 0), Clamp(2, 5, 90, 2, 7, 77)},
        {Tex0(0x0A00, 1, TC::PSMT8, 8, 6), Texa(0, 0, 0), Repeat()},  // wider than its buffer
    };
    const u32 upload_psms[] = {TC::PSMCT32, TC::PSMCT24, TC::PSMCT16, TC::PSMT8, TC::PSMT4, TC::PSMT8H, TC::PSMT4HL,
                               TC::PSMZ32};
    for (const Mode& mode : kModes) {
        for (const bool target : {true, false}) {
            tc->RemoveAll(true, true, true);
            GSConfig.TexturePreload = mode.preload;
            GSTextureCache::s_gpu_palette_conversion = mode.gpu_palette;
            std::mt19937 rng(1234u + mode.preload + (mode.gpu_palette ? 10u : 0u) + (target ? 100u : 0u));
            FillRandom(*mem, rng());
            RandomClut(rng());
            for (const Placed& p : placed)
                ExpectCoherent(Lookup(p.tex0, p.texa, p.clamp), p.texa, "initial");
            for (int step = 0; step < 40; step++) {
                const u32 psm = upload_psms[rng() % std::size(upload_psms)];
                const u32 bw = 1 + rng() % 4;
                // Bases near the sources and near the end of memory, so some uploads wrap.
                const u32 bases[] = {0x0000, 0x0200, 0x0400, 0x0600, 0x0800, 0x0A00, 0x3FC0, 0x3FE0};
                const u32 bp = (bases[rng() % std::size(bases)] + (rng() % 4) * 32 + (rng() % 2) * (rng() % 32)) & 0x3FFF;
                const int x0 = static_cast<int>(rng() % 96), y0 = static_cast<int>(rng() % 96);
                const GSVector4i rect(x0, y0, x0 + 1 + static_cast<int>(rng() % 80), y0 + 1 + static_cast<int>(rng() % 48));
                UploadRandom(bp, bw, psm, rect, rng, target);
                for (const Placed& p : placed) {
                    const std::string what = std::string(mode.name) + (target ? "/target" : "/own") + " step " +
                                             std::to_string(step) + " upload psm " + std::to_string(psm) + " bp " +
                                             std::to_string(bp) + " onto psm " + std::to_string(p.tex0.PSM);
                    ExpectCoherent(Lookup(p.tex0, p.texa, p.clamp), p.texa, what);
                    if (HasFailure())
                        return;
                }
            }
        }
    }
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// A source that samples a target shows, at its region, what GS memory holds at the texture's own
// address: at the target's base and inside it.
TEST_F(SourceCoherency, TargetViewsShowGSMemoryAtTheTexturesAddress) {
    struct Row {
        const char* name;
        u8 mode;
        GIFRegTEX0 tex0;
    };
    const Row rows[] = {
        {"at the base", 0, Tex0(0x000, 2, TC::PSMCT32, 7, 7)},
        {"two page rows in", 1, Tex0(0x080, 2, TC::PSMCT32, 7, 5)},
        {"one page column in", 1, Tex0(0x020, 2, TC::PSMCT32, 6, 5)},
    };
    for (const Row& row : rows) {
        tc->RemoveAll(true, true, true);
        GSConfig.TextureInsideRt = row.mode;
        FillRandom(*mem, 90 + row.mode);
        Target* t = tc->CreateTarget(Tex0(0x000, 2, TC::PSMCT32), {128, 128}, {128, 128}, 1.0f, TC::RenderTarget,
                                     true, 0, false, true, true, GSVector4i(0, 0, 128, 128));
        ASSERT_NE(t, nullptr);
        t->Update(false);
        t->dirty.clear();
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        t->age = 0;
        const int tw = 1 << row.tex0.TW, th = 1 << row.tex0.TH;
        Source* s = Lookup(row.tex0, GIFRegTEXA{}, Clamp(0, 0, 0, 0, 0, 0));
        ASSERT_NE(s, nullptr) << row.name;
        ASSERT_EQ(s->from_target, t) << row.name;
        const GSVector4i in_texture =
            s->region.HasX() || s->region.HasY() ? s->region.GetRect(tw, th) : GSVector4i(0, 0, tw, th);
        const GSVector4i visible = gstc::Intersect(in_texture, GSVector4i(0, 0, 128, 128));
        const GSVector4i mem_rect(0, 0, visible.width(), visible.height());
        EXPECT_EQ(SourcePixels(s, visible), MemoryPixels(s->TEX0, GIFRegTEXA{}, mem_rect)) << row.name;
    }
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// Every mipmap level of a source holds what GS memory reads at that level's TEX0: the hash cache
// uploads the levels when it makes the texture, block uploads take them through UpdateLayer as the
// renderer hands them on. The reference device keeps level 0 only, so this runs on Vulkan.
TEST_F(SourceCoherency, EveryMipLevelHoldsWhatGSMemoryReadsAtItsTEX0) {
    if (!OnVulkan())
        GTEST_SKIP() << "the reference device keeps level 0 only";
    struct MipCase {
        const char* name;
        u32 psm;
        u32 tw, th;
        GSVector2T<int> lod;
        GIFRegCLAMP clamp;
        GIFRegTEXA texa;
    };
    const MipCase cases[] = {
        {"ct32", TC::PSMCT32, 7, 7, {0, 3}, Repeat(), Texa(0, 0, 0)},
        {"ct32_wide", TC::PSMCT32, 8, 5, {0, 4}, Repeat(), Texa(0, 0, 0)},
        {"ct16", TC::PSMCT16, 7, 6, {0, 2}, Repeat(), Texa(0x12, 0, 0xF0)},
        {"t8", TC::PSMT8, 7, 7, {0, 3}, Repeat(), Texa(0, 0, 0)},
        {"t4", TC::PSMT4, 7, 7, {0, 2}, Repeat(), Texa(0, 0, 0)},
        {"ct32_from_level_1", TC::PSMCT32, 8, 8, {1, 3}, Repeat(), Texa(0, 0, 0)},
        // A level's region is the base region scaled down: block uploads clip to that one.
        {"ct32_region_clamp", TC::PSMCT32, 7, 7, {0, 2}, Clamp(2, 8, 71, 2, 4, 99), Texa(0, 0, 0)},
        {"t8_region_clamp", TC::PSMT8, 8, 8, {0, 3}, Clamp(2, 16, 143, 2, 32, 95), Texa(0, 0, 0)},
    };
    const u32 bases[] = {0x0800, 0x1800, 0x2400, 0x2C00, 0x3200, 0x3600, 0x3A00};
    for (const Mode& mode : kModes) {
        for (const MipCase& c : cases) {
            const std::string what = std::string(c.name) + "/" + mode.name;
            tc->RemoveAll(true, true, true);
            GSConfig.TexturePreload = mode.preload;
            GSConfig.HardwareMipmapping = true;
            GSTextureCache::s_gpu_palette_conversion = mode.gpu_palette;
            FillRandom(*mem, static_cast<u32>(std::hash<std::string>()(what)));
            RandomClut(11);
            // Level i of the draw's texture, each at its own address.
            renderer->layers.clear();
            for (u32 i = 0; i < 7; i++) {
                const u32 ltw = c.tw > i ? c.tw - i : 0, lth = c.th > i ? c.th - i : 0;
                renderer->layers.push_back(Tex0(bases[i], WidthFor(c.psm, ltw), c.psm, ltw, lth));
            }
            const GIFRegTEX0 tex0 = renderer->layers[static_cast<size_t>(c.lod.x)];
            Source* s = Lookup(tex0, c.texa, c.clamp, &c.lod);
            ASSERT_NE(s, nullptr) << what;
            const int levels = s->texture->GetMipmapLevels();
            EXPECT_EQ(levels, c.lod.y - c.lod.x + 1) << what;
            for (int i = 1; i < levels; i++) {
                const GIFRegTEX0 lt = renderer->layers[static_cast<size_t>(c.lod.x + i)];
                s->UpdateLayer(lt, GSVector4i(0, 0, 1 << lt.TW, 1 << lt.TH), i);
            }
            ExpectLevelsCoherent(s, c.lod, c.texa, what);
        }
    }
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// A texture the hash cache made with its levels is listed under every level's pages: an upload
// over any level drops it, and the next lookup reads every level again; an upload elsewhere keeps it.
TEST_F(SourceCoherency, AnUploadOverAnyMipLevelDropsTheHashCacheSource) {
    if (!OnVulkan())
        GTEST_SKIP() << "the reference device keeps level 0 only";
    struct Row {
        const char* name;
        int level;    // the level whose memory the upload writes, or -1 for memory no level uses
        bool gpu_palette;
    };
    const Row rows[] = {
        {"over level 0", 0, false}, {"over level 1", 1, false}, {"over level 2", 2, false},
        {"over level 2, indexed", 2, true}, {"elsewhere", -1, false},
    };
    const GSVector2T<int> lod{0, 2};
    for (const Row& row : rows) {
        tc->RemoveAll(true, true, true);
        GSConfig.TexturePreload = 2;
        GSConfig.HardwareMipmapping = true;
        GSTextureCache::s_gpu_palette_conversion = row.gpu_palette;
        FillRandom(*mem, 21);
        RandomClut(4);
        const u32 psm = row.gpu_palette ? TC::PSMT8 : TC::PSMCT32;
        PlaceLevels(psm, 7);
        Source* s = Lookup(renderer->layers[0], GIFRegTEXA{}, Repeat(), &lod);
        ASSERT_NE(s, nullptr) << row.name;
        ASSERT_NE(s->hash_entry, nullptr) << row.name;
        ExpectLevelsCoherent(s, lod, GIFRegTEXA{}, std::string(row.name) + " before");
        std::mt19937 rng(8);
        const GIFRegTEX0 at = row.level >= 0 ? renderer->layers[static_cast<size_t>(row.level)]
                                             : Tex0(0x0400, 1, psm, 6, 6);
        UploadRandom(at.TBP0, at.TBW, psm, GSVector4i(0, 0, 16, 16), rng);
        const bool dropped = tc->GetSourceMap().m_surfaces.count(s) == 0;
        EXPECT_EQ(dropped, row.level >= 0) << row.name;
        Source* again = Lookup(renderer->layers[0], GIFRegTEXA{}, Repeat(), &lod);
        ASSERT_NE(again, nullptr) << row.name;
        ExpectLevelsCoherent(again, lod, GIFRegTEXA{}, std::string(row.name) + " after");
    }
}

}  // namespace
}  // namespace tctest
