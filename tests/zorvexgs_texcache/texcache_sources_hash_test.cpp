// The hash cache and the palettes: equal contents share one texture, the limits hold, and the
// hashed bytes stay the ones replacement file names were made from.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "tests/zorvexgs_texcache/source_kit.h"

#include <memory>
#include <vector>

namespace tctest {
namespace {

// Checks the cache that shares textures by content, then the palette lookups. The tests write
// texels or CLUT entries into GS memory, or pass them in directly, look sources or palettes up
// through `tc`, and compare pointers, reference counts and entry counts. Sources hold references
// on hash entries, so most tests first set up who holds an entry and then drop the sources, inject
// a texture or age the cache. Ageing works on entries that no source holds, so sources have to go
// before entries can expire. The pinned hashes need the same input bytes and the same region
// arithmetic on every run.
class HashCache : public SourceTest {
protected:
    // A distinct 8x8 PSMCT32 texture, one block at block `n`, its content set by `n`.
    GIFRegTEX0 SmallTexture(u32 n) {
        const GIFRegTEX0 t = Tex0(n, 1, TC::PSMCT32, 3, 3);
        // Texel values run from n * 1000 to n * 1000 + 63, so two textures never have a value in
        // common: n = 1 gives 1000 to 1063 and n = 2 starts at 2000.
        for (int y = 0; y < 8; y++)
            for (int x = 0; x < 8; x++)
                WriteRaw(*mem, TC::PSMCT32, x, y, t.TBP0, 1, n * 1000 + static_cast<u32>(y * 8 + x));
        return t;
    }
};

TEST_F(HashCache, EqualDataAtTwoAddressesSharesOneTexture) {
    GSConfig.TexturePreload = 2;
    std::mt19937 rng(5);
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 64; x++) {
            // One random value goes to the same texel at both addresses. Drawing a second value
            // for the second write would make the contents differ and the two sources would no
            // longer share.
            const u32 v = rng();
            WriteRaw(*mem, TC::PSMCT32, x, y, 0x100, 1, v);
            WriteRaw(*mem, TC::PSMCT32, x, y, 0x800, 1, v);
        }
    const GIFRegCLAMP c = Clamp(0, 0, 0, 0, 0, 0);
    Source* a = Lookup(Tex0(0x100, 1, TC::PSMCT32, 6, 6), GIFRegTEXA{}, c);
    Source* b = Lookup(Tex0(0x800, 1, TC::PSMCT32, 6, 6), GIFRegTEXA{}, c);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // The address still tells sources apart; only the texture behind them is shared, which is why
    // one entry ends with a count of 2.
    EXPECT_NE(a, b);
    EXPECT_EQ(a->texture, b->texture);
    ASSERT_EQ(tc->GetHashCache().size(), 1u);
    EXPECT_EQ(tc->GetHashCache().begin()->second.refcount, 2u);
    ExpectCoherent(b, GIFRegTEXA{}, "shared");

    // Different data: a texture of its own.
    WriteRaw(*mem, TC::PSMCT32, 3, 3, 0x800, 1, 0xDEADBEEF);
    // WriteRaw changes GS memory without telling the cache, so the write has to be reported by
    // hand. The rectangle's right and bottom edges are exclusive: 3,3 to 4,4 is the single texel
    // written.
    tc->InvalidateVideoMem(GSLocalMemory::GetOffset(0x800, 1, TC::PSMCT32), GSVector4i(3, 3, 4, 4), true);
    Source* c2 = Lookup(Tex0(0x800, 1, TC::PSMCT32, 6, 6), GIFRegTEXA{}, c);
    ASSERT_NE(c2, nullptr);
    EXPECT_NE(c2->texture, a->texture);
    // The first entry stays because `a`, at the other address, still holds it; the changed data
    // adds a second.
    EXPECT_EQ(tc->GetHashCache().size(), 2u);
    ExpectCoherent(c2, GIFRegTEXA{}, "changed");
}

TEST_F(HashCache, AgeingKeepsAtMost800UnreferencedEntriesAndDropsThoseUnusedFor31Frames) {
    GSConfig.TexturePreload = 2;
    const GIFRegCLAMP c = Clamp(0, 0, 0, 0, 0, 0);
    // 801 textures is one more than the limit, so a single ageing can show the excess being
    // dropped.
    for (u32 n = 0; n < 801; n++)
        ASSERT_NE(Lookup(SmallTexture(n), GIFRegTEXA{}, c), nullptr);
    ASSERT_EQ(tc->GetHashCache().size(), 801u);
    // Entries held by sources are never aged out.
    tc->AgeHashCache();
    EXPECT_EQ(tc->GetHashCache().size(), 801u);

    // Drops the sources but leaves the hash cache filled, which turns all 801 entries into
    // unreferenced ones.
    tc->RemoveAll(true, false, false);
    tc->AgeHashCache();
    EXPECT_EQ(tc->GetHashCache().size(), 800u);
    tc->AgeHashCache();
    EXPECT_EQ(tc->GetHashCache().size(), 800u);
    // Ages 2 .. 30 stay; the 31st ageing removes them all.
    for (int i = 0; i < 28; i++)
        tc->AgeHashCache();
    EXPECT_EQ(tc->GetHashCache().size(), 800u);
    // Counted from the release of the sources, 1 + 1 + 28 = 30 ageings leave 800 entries and this
    // is the 31st. The ageing done while sources held the entries does not count towards the 31.
    tc->AgeHashCache();
    EXPECT_EQ(tc->GetHashCache().size(), 0u);
    EXPECT_EQ(tc->GetHashCacheMemoryUsage(), 0u);
}

TEST_F(HashCache, ThePreloadingLevelDecidesWhatIsCached) {
    struct Row {
        u8 preload;
        u32 psm;
        u32 tw, th;
        bool region;
        bool cached;
    };
    // Size matters as well as format and level: at level 2, PSMT8H is cached at 1024x256 (262144
    // texels) but not at 1024x512 (524288). PSMT8H at 512x512, also 262144 texels, is cached from
    // level 1, while PSMCT32 at 256x256 is refused there.
    const Row rows[] = {
        {2, TC::PSMCT32, 10, 10, false, true},  {2, TC::PSMCT32, 11, 10, true, false},
        {1, TC::PSMCT32, 8, 8, false, false},   {1, TC::PSMT8H, 9, 9, false, true},
        {0, TC::PSMT8H, 9, 9, false, false},    {2, TC::PSMT8H, 10, 9, false, false},
        {2, TC::PSMT8H, 10, 8, false, true},    {2, TC::PSMT8, 8, 8, false, true},
        {0, TC::PSMCT32, 6, 6, false, false},
    };
    for (const Row& row : rows) {
        // Each row uses address 0, so whatever an earlier row left behind is cleared before the
        // level changes.
        tc->RemoveAll(true, true, true);
        GSConfig.TexturePreload = row.preload;
        // The exponent given to WidthFor stops at 10, so the row with tw 11 gets the buffer width
        // of a 1024-texel texture.
        const GIFRegTEX0 t = Tex0(0, WidthFor(row.psm, std::min<u32>(row.tw, 10)), row.psm, row.tw, row.th);
        GSTextureCache::SourceRegion region;
        // The region narrows the 2048-texel row to 1000 texels, and the row still expects no
        // entry: a narrow region does not make a texture of that size cacheable.
        if (row.region)
            region.SetX(0, 1000);
        bool paltex = false;
        // Calls the cache directly instead of going through a source lookup, so null means that
        // this cache refused the texture and not that some other path served it.
        GSTextureCache::HashCacheEntry* e =
            tc->LookupHashCache(t, GIFRegTEXA{}, paltex, row.psm == TC::PSMCT32 ? nullptr : mem->m_clut.m_buff32,
                                nullptr, region);
        EXPECT_EQ(e != nullptr, row.cached) << "psm " << row.psm << " tw " << row.tw << " th " << row.th
                                            << " preload " << int{row.preload};
    }
}

TEST_F(HashCache, AnInjectedTextureTakesItsKeysPlaceOrMakesANewEntry) {
    GSConfig.TexturePreload = 2;
    Source* s = Lookup(SmallTexture(1), GIFRegTEXA{}, Clamp(0, 0, 0, 0, 0, 0));
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(tc->GetHashCache().size(), 1u);
    // This has to be a copy, because the entry it comes from is removed further down and the key
    // is used again after that.
    const GSTextureCache::HashCacheKey key = tc->GetHashCache().begin()->first;
    GSTexture* replacement = g_gs_device->CreateTexture(8, 8, 1, GSTexture::Format::Color);
    tc->InjectHashCacheTexture(key, replacement, {1, 2});
    const GSTextureCache::HashCacheEntry& e = tc->GetHashCache().begin()->second;
    EXPECT_EQ(e.texture, replacement);
    EXPECT_TRUE(e.is_replacement);
    // The source that held the old texture now holds the replacement, so injecting over an
    // existing entry leaves the count alone.
    EXPECT_EQ(e.refcount, 1u);
    EXPECT_EQ(s->texture, replacement);

    // After eviction the same key comes back as a new entry held once.
    tc->RemoveAll(true, false, true);
    GSTexture* again = g_gs_device->CreateTexture(8, 8, 1, GSTexture::Format::Color);
    tc->InjectHashCacheTexture(key, again, {3, 4});
    ASSERT_EQ(tc->GetHashCache().size(), 1u);
    // No source exists at this point; the one reference comes from the injection itself.
    EXPECT_EQ(tc->GetHashCache().begin()->second.refcount, 1u);
    EXPECT_EQ(tc->GetHashCache().begin()->second.alpha_minmax, (std::pair<u8, u8>{3, 4}));
}

// The hashed bytes name replacement files: these values are what existing names were made from.
TEST_F(HashCache, TheHashOfALevelIsPinned) {
    // A fixed formula fills all of GS memory, so the hashes depend on no random generator. The
    // product wraps at 32 bits and the cast keeps the low byte after the shift: byte 0 is 0 and
    // byte 1 is 0xEF.
    for (u32 i = 0; i < GSLocalMemory::m_vmsize; i++)
        mem->vm8[i] = static_cast<u8>((i * 2654435761u) >> 11);
    struct Row {
        const char* name;
        GIFRegTEX0 tex0;
        GIFRegCLAMP clamp;
        u64 hash;
    };
    const Row rows[] = {
        {"ct32 blocks", Tex0(0x40, 1, TC::PSMCT32, 6, 6), Clamp(0, 0, 0, 0, 0, 0), 0xe0cb167a505c5d6eull},
        {"ct24 rgba", Tex0(0x40, 1, TC::PSMCT24, 6, 6), Clamp(0, 0, 0, 0, 0, 0), 0x63ec40d07bf1ce8eull},
        {"ct32 from u 3", Tex0(0x40, 1, TC::PSMCT32, 6, 6), Clamp(2, 3, 40, 0, 0, 0), 0xfc6393cc7f42160bull},
        {"t8 indices", Tex0(0x200, 2, TC::PSMT8, 7, 6), Clamp(0, 0, 0, 0, 0, 0), 0xca02d57ef4ad79a9ull},
        {"ct16 texa", Tex0(0x300, 1, TC::PSMCT16, 5, 5), Clamp(0, 0, 0, 0, 0, 0), 0xfcb55aeebdd5b197ull},
    };
    for (const Row& row : rows) {
        const u64 h =
            GSTextureCache::HashTexture(row.tex0, Texa(0x80, 0, 0x40), GSTextureCache::CreateSourceRegion(row.tex0, row.clamp));
        // On a mismatch the computed hash is printed in hex. A new value here means that
        // replacement files named from the old one would no longer be matched, so the table must
        // not simply be updated to follow a code change.
        EXPECT_EQ(h, row.hash) << row.name << " " << std::hex << h;
    }
}

// Bytes of an RGBA-read level start at the region's column counted in bytes, not texels.
TEST_F(HashCache, ARegionHashStartsAtItsColumnInBytes) {
    FillRandom(*mem, 77);
    const GIFRegTEX0 t = Tex0(0x40, 1, TC::PSMCT32, 6, 6);
    // The clamp covers columns 3 to 40 inclusive, which is 38 texels, or 38 * 4 = 152 bytes in
    // each row.
    const GSTextureCache::SourceRegion region = GSTextureCache::CreateSourceRegion(t, Clamp(2, 3, 40, 0, 0, 0));
    std::vector<u8> buf(64 * 64 * 4);
    mem->ReadTexture(GSLocalMemory::GetOffset(0x40, 1, TC::PSMCT32), GSVector4i(0, 0, 64, 64), buf.data(), 256,
                     GIFRegTEXA{});
    XXH3_state_t st;
    // Initialising a state on the stack does not start a hash; the reset that follows is still
    // needed.
    XXH3_INITSTATE(&st);
    XXH3_64bits_reset(&st);
    // Rows are fed one by one into a single hash, 64 * 152 = 9728 bytes in all. Each row begins 3
    // bytes in, not 3 * 4 = 12, and ends before byte 155. Moving the start to byte 12 would change
    // the hash of every level whose region begins past column 0.
    for (int y = 0; y < 64; y++)
        XXH3_64bits_update(&st, buf.data() + y * 256 + 3, 38 * 4);
    EXPECT_EQ(GSTextureCache::HashTexture(t, GIFRegTEXA{}, region), XXH3_64bits_digest(&st));
}

// A draw's temporary source may take its texture from the hash cache; dropping it after the draw
// gives the entry back, so the entry can age out.
TEST_F(HashCache, ATemporarySourceGivesItsEntryBack) {
    GSConfig.TexturePreload = 2;
    FillRandom(*mem, 70);
    // Format 3 with a buffer width of 40 is what makes the lookup return a temporary source
    // instead of a registered one.
    const GIFRegTEX0 t = Tex0(0x200, 40, 3, 6, 6);
    Source* temp = tc->LookupSource(true, t, GIFRegTEXA{}, Clamp(0, 0, 0, 0, 0, 0), GSVector4i(0, 0, 64, 64), nullptr,
                                    false, false, GIFRegFRAME{}, true, true);
    ASSERT_NE(temp, nullptr);
    ASSERT_EQ(tc->GetTemporarySource(), temp);
    ASSERT_NE(temp->hash_entry, nullptr);
    EXPECT_EQ(temp->hash_entry->refcount, 1u);
    // A replacement arriving for its key replaces the texture the draw samples too.
    const GSTextureCache::HashCacheKey key = tc->GetHashCache().begin()->first;
    GSTexture* replacement = g_gs_device->CreateTexture(64, 64, 1, GSTexture::Format::Color);
    tc->InjectHashCacheTexture(key, replacement, {0, 255});
    EXPECT_EQ(temp->texture, replacement);
    tc->InvalidateTemporarySource();
    ASSERT_EQ(tc->GetHashCache().size(), 1u);
    // The entry outlives the source: dropping the source only gives back its reference, and
    // removal is left to ageing.
    EXPECT_EQ(tc->GetHashCache().begin()->second.refcount, 0u);
    for (int i = 0; i < 31; i++)
        tc->AgeHashCache();
    EXPECT_EQ(tc->GetHashCache().size(), 0u);
}

class Palettes : public SourceTest {};

TEST_F(Palettes, EqualPalettesShareOneObjectAndTexture) {
    std::vector<u32> a(256), b(256);
    for (u32 i = 0; i < 256; i++)
        a[i] = b[i] = i * 0x01010101u;
    // The two vectors are separate allocations, so a match can only come from comparing contents.
    // Passing true asks for the palette's texture as well.
    auto pa = tc->LookupPaletteObject(a.data(), 256, true);
    auto pb = tc->LookupPaletteObject(b.data(), 256, true);
    EXPECT_EQ(pa, pb);
    ASSERT_NE(pa->GetPaletteGSTexture(), nullptr);
    EXPECT_EQ(Download(pa->GetPaletteGSTexture(), GSVector4i(0, 0, 256, 1)).size(), 1024u);
    // The same first 16 entries as a 16-entry palette: another palette.
    auto p16 = tc->LookupPaletteObject(a.data(), 16, false);
    EXPECT_NE(p16, pa);
    EXPECT_EQ(tc->GetPaletteMap().Size(16), 1u);
    EXPECT_EQ(tc->GetPaletteMap().Size(256), 1u);
    // One byte differs: another palette.
    b[200] ^= 1;
    // Entry 200 goes from 0xC8C8C8C8 to 0xC8C8C8C9, so a single bit is enough to make a new
    // palette.
    EXPECT_NE(tc->LookupPaletteObject(b.data(), 256, false), pa);
}

TEST_F(Palettes, PastTheLimitUnusedPalettesAreDropped) {
    std::vector<std::shared_ptr<GSTextureCache::Palette>> held;
    std::vector<u32> clut(256, 0);
    for (u32 n = 0; n < 4097; n++) {
        clut[0] = n;
        auto p = tc->LookupPaletteObject(clut.data(), 256, false);
        // Holds the palettes for n = 0, 400, 800 and so on up to 3600. n = 4000 also divides
        // evenly, but the size check stops at ten. The others lose their outside reference when
        // `p` goes out of scope.
        if (n % 400 == 0 && held.size() < 10)
            held.push_back(p);
    }
    ASSERT_EQ(held.size(), 10u);
    // Going past 4096 drops nothing by itself; unused palettes stay until the next new one is
    // added.
    EXPECT_EQ(tc->GetPaletteMap().Size(256), 4097u);
    // No palette from the loop starts with this value, so the lookup has to insert, and the
    // insertion is what triggers the clean-up. The 10 held palettes and the new one make 11.
    clut[0] = 99999;
    tc->LookupPaletteObject(clut.data(), 256, false);
    EXPECT_EQ(tc->GetPaletteMap().Size(256), 11u);
    // The held ones are still found.
    clut[0] = 400;
    EXPECT_EQ(tc->LookupPaletteObject(clut.data(), 256, false), held[1]);
}

TEST_F(Palettes, SourcesSharePalettesAndAGpuClutReplacesThem) {
    GSTextureCache::s_gpu_palette_conversion = true;
    RandomClut(3);
    FillRandom(*mem, 4);
    const GIFRegCLAMP c = Clamp(0, 0, 0, 0, 0, 0);
    Source* a = Lookup(Tex0(0x000, 2, TC::PSMT8, 6, 6), GIFRegTEXA{}, c);
    Source* b = Lookup(Tex0(0x400, 2, TC::PSMT8, 6, 6), GIFRegTEXA{}, c);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->palette_obj, b->palette_obj);
    EXPECT_EQ(a->palette_tex, b->palette_tex);
    ASSERT_NE(a->palette_tex, nullptr);

    GSTexture* gpu = g_gs_device->CreateTexture(256, 1, 1, GSTexture::Format::Color);
    tc->AttachPaletteToSource(a, gpu);
    // The CPU palette is let go once a GPU one is attached. The entries can then no longer be
    // examined here, so the alpha range falls back to 0 to 255 and is marked as not valid.
    EXPECT_EQ(a->palette_obj, nullptr);
    EXPECT_EQ(a->palette_tex, gpu);
    EXPECT_FALSE(a->alpha_range_valid);
    EXPECT_EQ(a->alpha_min, 0);
    EXPECT_EQ(a->alpha_max, 255);
    // The attached texture remains the caller's to release.
    g_gs_device->Recycle(gpu);
}

TEST_F(Palettes, AnIndexedAlphaViewOfATargetCountsOnlyTheEntriesItsAlphaReaches) {
    // Entry i has alpha i, so the alpha range reported later shows directly which entries were
    // counted.
    for (u32 i = 0; i < 256; i++)
        mem->m_clut.m_buff32[i] = (i << 24) | 0x00123456;
    Target* t = tc->CreateTarget(Tex0(0, 1, TC::PSMCT32), {64, 64}, {64, 64}, 1.0f, TC::RenderTarget, true, 0, false,
                                 false, false, GSVector4i(0, 0, 64, 64));
    t->valid_alpha_low = t->valid_alpha_high = true;
    t->alpha_min = 16;
    t->alpha_max = 31;
    // Created by hand and never registered with the cache, so the test has to delete it.
    auto* s = new Source(Tex0(0, 1, TC::PSMT8H, 6, 6), GIFRegTEXA{});
    s->from_target = t;
    tc->AttachPaletteToSource(s, 256, false, true);
    EXPECT_TRUE(s->alpha_range_valid);
    // PSMT8H takes its index from the target's alpha, so alpha 16 to 31 reaches entries 16 to 31
    // only. Counting the whole palette would give 0 to 255.
    EXPECT_EQ(s->alpha_min, 16);
    EXPECT_EQ(s->alpha_max, 31);
    EXPECT_EQ(s->palette_tex, nullptr);
    delete s;
}

TEST_F(Palettes, APaletteDrawnIntoATargetIsFoundAtItsAddress) {
    Target* t = tc->CreateTarget(Tex0(0x3000, 1, TC::PSMCT32), {64, 32}, {64, 32}, 1.0f, TC::RenderTarget, true, 0,
                                 false, false, false, GSVector4i(0, 0, 64, 32));
    // Pending dirty rectangles would make the lookup fail, as the last check of this test shows,
    // so the target starts without them.
    t->dirty.clear();
    // Starts at values the lookup should not return, so the checks for 0 prove that the offset was
    // written.
    GSVector2T<int> offset{-1, -1};
    float scale = 0.0f;
    EXPECT_EQ(tc->LookupPaletteSource(0x3000, TC::PSMCT32, 1, offset, &scale, {16, 16}), t->texture);
    EXPECT_EQ(offset.x, 0);
    EXPECT_EQ(offset.y, 0);
    EXPECT_EQ(scale, 1.0f);
    // Another format, another width or an address elsewhere: none.
    EXPECT_EQ(tc->LookupPaletteSource(0x3000, TC::PSMCT16, 1, offset, &scale, {16, 16}), nullptr);
    EXPECT_EQ(tc->LookupPaletteSource(0x3000, TC::PSMCT32, 2, offset, &scale, {16, 16}), nullptr);
    // 64x32 texels of PSMCT32 fill one page of 32 blocks, 0x3000 to 0x301F, so 0x3020 is the first
    // block past the target.
    EXPECT_EQ(tc->LookupPaletteSource(0x3020, TC::PSMCT32, 1, offset, &scale, {16, 16}), nullptr);
    // The EE wrote over the palette: the target no longer holds it.
    RGBAMask all;
    all._u32 = 0xF;
    // The dirty area is 8x8 and the palette 16x16: a partial overlap is enough to refuse the
    // target.
    TC::AddDirtyRectTarget(t, GSVector4i(0, 0, 8, 8), TC::PSMCT32, 1, all);
    EXPECT_EQ(tc->LookupPaletteSource(0x3000, TC::PSMCT32, 1, offset, &scale, {16, 16}), nullptr);
}

// The GPU palette remembers the target it was copied from and the draw of that copy; finding the
// palette in a target drawn into since then marks the copy stale, so the next load copies again.
TEST_F(Palettes, FindingAPaletteTargetDrawnSinceTheGPUCopyMarksTheCopyStale) {
    Target* t = tc->CreateTarget(Tex0(0x3000, 1, TC::PSMCT32), {64, 32}, {64, 32}, 1.0f, TC::RenderTarget, true, 0,
                                 false, false, false, GSVector4i(0, 0, 64, 32));
    Target* other = tc->CreateTarget(Tex0(0x2000, 1, TC::PSMCT32), {64, 32}, {64, 32}, 1.0f, TC::RenderTarget, true,
                                     0, false, false, false, GSVector4i(0, 0, 64, 32));
    t->dirty.clear();
    other->dirty.clear();
    t->last_draw = 40;
    struct Row {
        const char* name;
        bool record_this_target;
        u64 recorded_draw;
        bool palette_overwritten;  // the EE wrote over the palette in the target
        bool changed;
        u64 draw_after;
    };
    // The copy is stale when its recorded draw is below the target's last draw, 40. A recorded 39
    // is marked and moves up to 40, while 40 and 41 stay as they are. Draw 10 is older still, yet
    // nothing is marked when the copy came from another target or when the palette is not found.
    const Row rows[] = {
        {"drawn since the copy", true, 39, false, true, 40},
        {"not drawn since the copy", true, 40, false, false, 40},
        {"copied later than the last draw", true, 41, false, false, 41},
        {"copied from another target", false, 10, false, false, 10},
        {"palette overwritten by the EE", true, 10, true, false, 10},
    };
    // A reference, because the lookup updates the CLUT inside `mem` and a copy would never show
    // the change.
    GSClut& clut = mem->m_clut;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        t->dirty.clear();
        if (row.palette_overwritten) {
            RGBAMask all;
            all._u32 = 0xF;
            TC::AddDirtyRectTarget(t, GSVector4i(0, 0, 8, 8), TC::PSMCT32, 1, all);
        }
        // Recording also clears the changed mark: the first row leaves it set and the second
        // expects it unset.
        clut.RecordGPUPaletteSource(row.record_this_target ? t->texture : other->texture, 0, row.recorded_draw);
        GSVector2T<int> offset{-1, -1};
        float scale = 0.0f;
        GSTexture* found = tc->LookupPaletteSource(0x3000, TC::PSMCT32, 1, offset, &scale, {16, 16});
        EXPECT_EQ(found, row.palette_overwritten ? nullptr : t->texture);
        EXPECT_EQ(clut.IsGPUPaletteChanged(), row.changed);
        EXPECT_EQ(clut.GetGPUPaletteDraw(), row.draw_after);
        EXPECT_EQ(clut.GetGPUPaletteSource(), row.record_this_target ? t->texture : other->texture);
    }
}

}  // namespace
}  // namespace tctest
