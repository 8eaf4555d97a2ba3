// The renderer object: its cache, its options, resets, teardown, and what every vertical sync does
// before the display merge.
#include "hw_kit.h"

#include "tests/zorvexgs_common/zv_test_support.h"
#include "tests/zorvexgs_texcache/scripted_renderer.h"

namespace hwtest {
namespace {

// The cache is reached through the global pointer, which the renderer's constructor fills and its
// destructor sets back to null. The cast picks the renderer's GSTextureCacheRenderer base, whose
// address can differ from that of the whole object, so the two pointers compare as the same type.
// The capacity is checked as a lower bound because a vector may reserve more than it was asked
// for.
TEST_F(HWTest, ConstructionOwnsTheCacheAndTheCpuDrawingHook) {
    ASSERT_NE(g_texture_cache, nullptr);
    EXPECT_EQ(&g_texture_cache->GetRenderer(), static_cast<GSTextureCacheRenderer*>(r.get()));
    EXPECT_NE(r->m_sw_prim_render, nullptr);
    EXPECT_GE(r->m_overlap_groups.capacity(), 2048u);
    // The cache works on this renderer's GS memory.
    EXPECT_EQ(g_texture_cache->GetRenderer().GetMemory().vm8, r->m_local_mem.vm8);
    r.reset();
    EXPECT_EQ(g_texture_cache, nullptr);
}

TEST_F(HWTest, TextureCoordinateOffsetsFromTheOptions) {
    struct Case {
        s32 x, y;
        float ox, oy;
        bool on;
    };
    // An option counts in thousandths and moves the coordinate the other way: 500 gives -500 /
    // 1000 = -0.5, and 250 gives -0.25. A negative option counts as 0, so -5 on its own leaves the
    // offset off. One axis with an offset is enough to switch the flag on.
    const Case cases[] = {
        {0, 0, 0.0f, 0.0f, false},
        {-5, 0, 0.0f, 0.0f, false},
        {500, 0, -0.5f, 0.0f, true},
        {0, 500, 0.0f, -0.5f, true},
        {-5, 250, 0.0f, -0.25f, true},
    };
    for (const Case& c : cases) {
        // UpdateSettings gets the options as they were, while GSConfig already holds the new ones.
        // The copy therefore has to be taken before the two fields change.
        const GSOptions old = GSConfig;
        GSConfig.TCOffsetHackX = c.x;
        GSConfig.TCOffsetHackY = c.y;
        r->UpdateSettings(old);
        EXPECT_EQ(r->m_texcoord_offset_x, c.ox) << c.x << "," << c.y;
        EXPECT_EQ(r->m_texcoord_offset_y, c.oy) << c.x << "," << c.y;
        EXPECT_EQ(r->m_texcoord_offset_on, c.on) << c.x << "," << c.y;
    }
    // The constructor reads them too.
    r.reset();
    GSConfig.TCOffsetHackX = 500;
    r = std::make_unique<GSRendererHW>();
    EXPECT_EQ(r->m_texcoord_offset_x, -0.5f);
    EXPECT_TRUE(r->m_texcoord_offset_on);
}

TEST_F(HWTest, SoftResetWritesADirtyTargetBackHardResetDropsIt) {
    // Both resets start from the same state, a target newer than a zeroed GS memory, and both must
    // leave the target list empty. They differ in what memory holds afterwards: the target's
    // pixels after the soft reset, still zero after the hard one.
    for (const bool hardware : {false, true}) {
        SCOPED_TRACE(hardware ? "hardware reset" : "soft reset");
        std::memset(r->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        Target* t = MakeTarget(0, 1, GSTextureCache::PSMCT32, 32);
        ASSERT_NE(t, nullptr);
        // The target holds pixels GS memory does not have yet (alpha 0: the read undoes the
        // target's doubled alpha).
        auto* tex = static_cast<devkit::KitTexture*>(t->texture);
        tex->Resolve();
        // Each texel gets a value of its own, so a pixel written back to the wrong place shows.
        // The last one, (63, 31), is 31 * 64 + 63 = 2047 above the first, which is the 32 * 64 - 1
        // expected below.
        for (int y = 0; y < 32; y++)
            for (int x = 0; x < 64; x++)
                tex->Put(x, y, 0x00223344u + static_cast<u32>(y * 64 + x));
        // Put writes straight into the texture without the cache knowing, so the drawn area and
        // the valid channels are reported by hand.
        t->UpdateDrawn(GSVector4i(0, 0, 64, 32));
        t->UpdateValidChannels(GSTextureCache::PSMCT32, 0);

        r->Reset(hardware);
        EXPECT_TRUE(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).empty());
        const u32 first = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(0, 0, 0, 1)];
        const u32 last = r->m_local_mem.vm32[GSLocalMemory::PixelAddress32(63, 31, 0, 1)];
        if (hardware) {
            EXPECT_EQ(first, 0u);
            EXPECT_EQ(last, 0u);
        } else {
            EXPECT_EQ(first, 0x00223344u);
            EXPECT_EQ(last, 0x00223344u + 32 * 64 - 1);
        }
    }
}

// Destroy and the destructor do different amounts of work. After Destroy the cache object is still
// there, only without targets, which is why it can be dereferenced; it is gone once the renderer
// itself is.
TEST_F(HWTest, DestroyEmptiesTheCacheAndTheDestructorFreesIt) {
    ASSERT_NE(MakeTarget(0, 1, GSTextureCache::PSMCT32, 32), nullptr);
    r->Destroy();
    EXPECT_TRUE(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).empty());
    r.reset();
    EXPECT_EQ(g_texture_cache, nullptr);
}

TEST_F(HWTest, ANewRendererReplacesACacheLeftBehind) {
    // The open step drops the old renderer first; a cache still standing then (here one made on a
    // memory of its own, since only one GS memory may exist) goes when the new renderer makes its own.
    r.reset();
    auto mem = std::make_unique<GSLocalMemory>();
    tcrender::ScriptedRenderer scripted(*mem);
    // Making a cache registers it in g_texture_cache, as the next check shows. Nothing here
    // deletes the stray one: the new renderer's constructor has to.
    GSTextureCache* stray = new GSTextureCache(scripted);
    ASSERT_EQ(g_texture_cache, stray);
    ASSERT_NE(stray->CreateTarget(Tex0(0, 1, GSTextureCache::PSMCT32), {64, 32}, {64, 32}, 1.0f,
                                  GSTextureCache::RenderTarget, true, 0, false, false, false,
                                  GSVector4i(0, 0, 64, 32)),
              nullptr);
    // The memory must go before the renderer brings its own. The stray cache is therefore torn
    // down at a time when the memory it was made for no longer exists.
    mem.reset();

    r = std::make_unique<GSRendererHW>();
    ASSERT_NE(g_texture_cache, nullptr);
    EXPECT_NE(g_texture_cache, stray);
    EXPECT_EQ(&g_texture_cache->GetRenderer(), static_cast<GSTextureCacheRenderer*>(r.get()));
    EXPECT_TRUE(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).empty());
    // The stray target's texture went back to the device's pool.
    EXPECT_EQ(dev->GetTargetPoolSize() + dev->GetTexturePoolSize(), 1u);
}

// Textures the hash cache holds, made directly so no pool or size limit is in the way.
devkit::KitTexture* HashTexture(int w, int h, GSTexture::Format f) {
    return new devkit::KitTexture(TextureUsage::Texture, w, h, 1, f, 0, nullptr);
}

// Fills the hash cache to a known size. One 8192 x 8192 texture at 4 bytes a texel is 0x10000000
// bytes, a quarter of a GiB, so four make exactly 0x40000000; the 1 x 1 UNorm8 texture adds a
// single byte. The keys run from 1 upwards and must stay below 999, the key of the extra entry, or
// two entries would share one.
void InjectBytes(u64 gib_quarters, bool one_more) {
    for (u64 i = 0; i < gib_quarters; i++) {
        GSTextureCache::HashCacheKey key;
        key.m_tex0_hash = i + 1;
        g_texture_cache->AddHashCacheEntryForTesting(key, HashTexture(8192, 8192, GSTexture::Format::Color));
    }
    if (one_more) {
        GSTextureCache::HashCacheKey key;
        key.m_tex0_hash = 999;
        g_texture_cache->AddHashCacheEntryForTesting(key, HashTexture(1, 1, GSTexture::Format::UNorm8));
    }
}

TEST_F(HWTest, HashCacheLimitIsStrictlyAboveOneGiB) {
    for (const bool over : {false, true}) {
        SCOPED_TRACE(over ? "one byte over" : "exactly 1 GiB");
        GSConfig.TexturePreload = 2;
        // Starts each round with an empty cache, so the byte count below comes from InjectBytes
        // alone.
        g_texture_cache->RemoveAll(true, true, true);
        ASSERT_NE(MakeTarget(0, 1, GSTextureCache::PSMCT32, 32), nullptr);
        InjectBytes(4, over);
        ASSERT_EQ(g_texture_cache->GetHashCacheMemoryUsage(), 0x40000000ull + (over ? 1 : 0));
        const int purges = dev->purges;

        // Standard error is captured around the vertical sync only and taken before the checks,
        // which print the text themselves when they fail.
        zvtest::FdCapture err(2, false);
        r->VSync(0, false, false);
        const std::string text = err.take();

        EXPECT_EQ(g_texture_cache->GetTargets(GSTextureCache::RenderTarget).size(), 1u);
        if (over) {
            // The message still says 1024.00 MB, as one byte more vanishes in two decimals. Going
            // over the limit empties the hash cache, purges the device's pools and lowers
            // TexturePreload from 2 to 1, but leaves the render target alone.
            EXPECT_NE(text.find("[zorvex-gs] Hash cache has used 1024.00 MB of VRAM, disabling."), std::string::npos)
                << text;
            EXPECT_TRUE(g_texture_cache->GetHashCache().empty());
            EXPECT_EQ(g_texture_cache->GetHashCacheMemoryUsage(), 0u);
            EXPECT_GT(dev->purges, purges);
            EXPECT_EQ(GSConfig.TexturePreload, 1);
        } else {
            EXPECT_EQ(text.find("Hash cache"), std::string::npos) << text;
            EXPECT_EQ(g_texture_cache->GetHashCache().size(), 4u);
            EXPECT_EQ(GSConfig.TexturePreload, 2);
        }
    }
}

TEST_F(HWTest, IdleFrameNeitherAgesNorPrunesButStillLimitsAndResetsSkips) {
    Target* t = MakeTarget(0, 1, GSTextureCache::PSMCT32, 32);
    ASSERT_NE(t, nullptr);
    t->age = 3;
    // The record is 200 - 10 = 190 draws old and the last upload 100 draws back, so a frame with
    // work in it would drop the record. That it survives the first call is due to the idle flag,
    // the third argument.
    GSState::s_n = 200;
    GSState::s_last_transfer_draw_n = 100;
    r->m_transfer_list.push_back(GSState::GSTransferRecord{GIFRegBITBLTBUF(), 10, GSVector4i(0, 0, 8, 8), 0});
    InjectBytes(4, true);
    r->m_draw_skip = 3;
    r->m_draw_skip_delay = 2;

    r->VSync(0, false, true);
    EXPECT_EQ(t->age, 3);
    EXPECT_EQ(r->m_transfer_list.size(), 1u);
    EXPECT_TRUE(g_texture_cache->GetHashCache().empty());
    EXPECT_EQ(r->m_draw_skip, 0);
    EXPECT_EQ(r->m_draw_skip_delay, 0);

    // The same frame with work in it ages the cache and empties the old list.
    r->VSync(0, false, false);
    EXPECT_EQ(t->age, 4);
    EXPECT_TRUE(r->m_transfer_list.empty());
}

// With the draw counter at 75, the records of draws 10, 20 and 30 are 65, 55 and 45 draws old. Two
// are over 50; the newer of them, 20, stays and 10 goes. A last upload at 70 is five draws back,
// which clears the list whatever the ages, while one at 72 is three back and does not.
TEST_F(HWTest, VSyncPrunesUploadRecordsByAge) {
    struct Case {
        const char* name;
        std::vector<u64> draws;
        u64 last_transfer;
        std::vector<u64> kept;
    };
    const Case cases[] = {
        {"the newest record over 50 draws old stays, older ones go", {10, 20, 30}, 72, {20, 30}},
        {"five draws without an upload drop them all", {10, 20, 30}, 70, {}},
        {"nothing over 50 draws old keeps everything", {30, 40}, 74, {30, 40}},
    };
    for (const Case& c : cases) {
        // Records kept by the case before would otherwise count as this case's own. The draws are
        // listed oldest first, the order in which the renderer would append them.
        r->m_transfer_list.clear();
        for (const u64 draw : c.draws)
            r->m_transfer_list.push_back(GSState::GSTransferRecord{GIFRegBITBLTBUF(), draw, GSVector4i(0, 0, 8, 8), 0});
        GSState::s_n = 75;
        GSState::s_last_transfer_draw_n = c.last_transfer;
        r->VSync(0, false, false);
        std::vector<u64> kept;
        for (const GSState::GSTransferRecord& rec : r->m_transfer_list)
            kept.push_back(rec.draw);
        EXPECT_EQ(kept, c.kept) << c.name;
    }
}

}  // namespace
}  // namespace hwtest
