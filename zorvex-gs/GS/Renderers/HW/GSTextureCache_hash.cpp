// Texture hashing, whole-level uploads and the hash cache: one device texture per distinct texture
// content. Replacement files are named after these hashes, so the bytes fed to the hash are fixed:
// a change here renames every replacement a user has.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GS.h"
#include "GS/GSUtil.h"
#include "GS/Renderers/HW/GSTextureReplacements.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"

// The state lives on the stack: its layout is part of the static-linking interface.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <unordered_set>

using gstc::Psm;

namespace {

// True only when all 32 bits of the mask are set. A clear bit means the stored word carries bits
// that are not texel data, and hashing those raw would tell equal textures apart.
constexpr bool kFormatHasAllBits(u32 mask) { return mask == 0xFFFFFFFFu; }

// The level rectangle of (TEX0, region) and the same widened to whole blocks of the format.
struct LevelRects {
    GSVector4i level;
    GSVector4i aligned;
};

// With 8x8 blocks, a level from (4,4) to (20,12) is aligned to (0,0)-(24,16): starts round down,
// ends round up. The readers work on the aligned rectangle, and the level is then cut out of it.
LevelRects GetLevelRects(const GIFRegTEX0& TEX0, GSTextureCache::SourceRegion region) {
    const int tw = 1 << TEX0.TW;
    const int th = 1 << TEX0.TH;
    const GSVector4i lr = region.GetRect(tw, th);
    const GSVector2i bs = Psm(TEX0.PSM).blockSize;
    return {lr, gstc::AlignOutward(lr, bs.x, bs.y)};
}

// Rounds a row up to 32 bytes: 20 becomes 32, 32 stays, 33 becomes 64.
int Pitch32(int bytes) { return (bytes + 31) & ~31; }

// Adds one level to a running hash without resetting or finishing it, so that CreateHashCacheKey
// can chain several levels into one digest. The scratch buffer must hold the aligned rectangle at
// the padded pitch.
void HashTextureLevel(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, GSTextureCache::SourceRegion region,
                      XXH3_state_t* state, u8* scratch, GSLocalMemory& mem) {
    const LevelRects rects = GetLevelRects(TEX0, region);
    const GSVector4i& lr = rects.level;
    const GSVector4i& a = rects.aligned;
    const int w = lr.z - lr.x;
    const int h = lr.w - lr.y;
    const GSPixelFormatInfo& info = Psm(TEX0.PSM);
    const GSVector2i bs = info.blockSize;
    const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);

    // A level smaller than a block cannot go this way, since its block also holds texels outside
    // the level. This path feeds bytes in stored order and the other in row order, so moving a
    // format or size from one to the other changes its hash.
    if (w >= bs.x && h >= bs.y && kFormatHasAllBits(info.colorBitMask) && region.GetMaxX() <= 0 &&
        region.GetMinY() <= 0) {
        // Whole blocks of a format whose every stored bit is data: hash GS memory in place.
        for (int y = a.y; y < a.w; y += bs.y) {
            for (int x = a.x; x < a.z; x += bs.x) {
                // Blocks are taken in the order they appear in the picture, not by address, so the
                // hash does not depend on where the buffer lies. A block is 256 bytes: block 10
                // starts at byte 2560.
                const u32 block = off.bn(x, y);
                XXH3_64bits_update(state, mem.vm8 + block * 256u, 256);
            }
        }
        return;
    }

    // Formats with a palette are hashed as one-byte indices, so a palette change alone does not
    // alter this hash. CreateHashCacheKey hashes the palette separately.
    const bool palette = info.paletteSize != 0;
    const int aw = a.z - a.x;
    const int pitch = Pitch32(palette ? aw : aw * 4);
    if (palette)
        info.readTextureIndexed(mem, off, a, scratch, pitch, TEXA);
    else
        info.readTexture(mem, off, a, scratch, pitch, TEXA);
    // The column difference is a byte count even for 4-byte texels: replacement names rely on it.
    const u8* p = scratch + (lr.y - a.y) * pitch + (lr.x - a.x);
    // Padding must stay out of the hash. A row of 16 indices in a 32-byte pitch is fed row by row,
    // skipping 16 bytes each time. When row and pitch are equal there is no padding, and one
    // update gives the same digest as many.
    const int row = palette ? w : w * 4;
    if (row == pitch) {
        XXH3_64bits_update(state, p, static_cast<size_t>(row) * static_cast<size_t>(h));
    } else {
        for (int y = 0; y < h; y++, p += pitch)
            XXH3_64bits_update(state, p, static_cast<size_t>(row));
    }
}

// Reaches GS memory through the global cache, which must therefore exist before any caller here
// hashes or uploads a texture.
GSLocalMemory& CacheMemory() { return g_texture_cache->GetRenderer().GetMemory(); }

}  // namespace

// Overwrites the shared unswizzle buffer for formats that are not hashed in place, so nothing
// still needed may be left there across this call.
u64 GSTextureCache::HashTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region) {
    XXH3_state_t state;
    // Sets the fields of a stack state that a reset may read before it writes them.
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    HashTextureLevel(TEX0, TEXA, region, &state, s_unswizzle_buffer, CacheMemory());
    return XXH3_64bits_digest(&state);
}

// Uploads one level, placing its top left texel at (0,0) of the texture whatever the region's
// position in the GS buffer. The unswizzle buffer is overwritten unless the texture can be mapped.
void GSTextureCache::PreloadTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region,
                                    GSLocalMemory& mem, bool paltex, GSTexture* tex, u32 level,
                                    std::pair<u8, u8>* alpha_minmax) {
    const LevelRects rects = GetLevelRects(TEX0, region);
    const GSVector4i& lr = rects.level;
    const GSVector4i& a = rects.aligned;
    const int w = lr.z - lr.x;
    const int h = lr.w - lr.y;
    const GSPixelFormatInfo& info = Psm(TEX0.PSM);
    const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
    const GSLocalMemory::readTexture reader = paltex ? info.readTextureIndexed : info.readTexture;
    const int bpt = paltex ? 1 : 4;

    // The reader writes whole blocks, so it may write straight into the mapped level only if the
    // level ends on block edges; otherwise it would run past the mapped area. The alpha scan needs
    // the texels afterwards and takes them from the buffer. A failed map falls through to the
    // buffer as well.
    if (lr == a && !alpha_minmax) {
        GSMap map;
        const GSVector4i whole(0, 0, w, h);
        if (tex->Map(map, &whole, static_cast<int>(level))) {
            reader(mem, off, a, map.bits, map.pitch, TEXA);
            tex->Unmap();
            return;
        }
    }
    const int pitch = Pitch32((a.z - a.x) * bpt);
    reader(mem, off, a, s_unswizzle_buffer, pitch, TEXA);
    // Skips the alignment border. For a level at (4,2) inside blocks starting at (0,0), with
    // 4-byte texels and a pitch of 256, the data starts at 2 * 256 + 4 * 4 = 528.
    const u8* data = s_unswizzle_buffer + (lr.y - a.y) * pitch + (lr.x - a.x) * bpt;
    if (alpha_minmax)
        *alpha_minmax = GSGetRGBA8AlphaMinMax(data, static_cast<u32>(w), static_cast<u32>(h), static_cast<u32>(pitch));
    tex->Update(GSVector4i(0, 0, w, h), data, pitch, static_cast<int>(level));
}

// Brings one level up to date, uploading it only when its hash differs from the one stored at the
// last upload. The level counts as complete even when the upload is skipped.
void GSTextureCache::Source::PreloadLevel(int level) {
    const u64 hash = HashTexture(TEX0, TEXA, region);
    complete_levels |= static_cast<u8>(1u << level);
    const u32 bit = 1u << level;
    // The bit in hashed_levels tells whether level_hash holds a real value for this level; without
    // it a leftover hash could match by chance. Levels from 7 up have no stored hash and are
    // uploaded on each call.
    if (level < 7 && (hashed_levels & bit) && level_hash[level] == hash)
        return;
    if (level < 7) {
        hashed_levels |= static_cast<u8>(bit);
        level_hash[level] = hash;
    }
    std::pair<u8, u8> mm{0, 255};
    PreloadTexture(TEX0, TEXA, AdjustRegionForMipmap(region, level), CacheMemory(), palette_tex != nullptr, texture,
                   static_cast<u32>(level), alpha_range_valid ? &mm : nullptr);
    // The range only widens: 10 to 128 joined with 0 to 100 gives 0 to 128. It may end up wider
    // than the present texels need, but it does not exclude an alpha value of a level already
    // loaded.
    if (alpha_range_valid) {
        alpha_min = std::min(alpha_min, mm.first);
        alpha_max = std::max(alpha_max, mm.second);
    }
}

// Builds the identity of a texture from its content, format and size. Passing a null clut leaves
// the palette out, and a null lod limits the texel hash to the base level.
GSTextureCache::HashCacheKey GSTextureCache::CreateHashCacheKey(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
                                                                const u32* clut, const GSVector2T<int>* lod,
                                                                SourceRegion region) {
    HashCacheKey key;
    // The mask keeps bits 20 to 33 of the register, which are PSM, TW and TH. The address and
    // buffer width are dropped, so the same texels uploaded elsewhere find the same entry.
    key.m_tex0.U64 = TEX0.U64 & 0x3FFF00000ull;
    const GSPixelFormatInfo& info = Psm(TEX0.PSM);
    // For the other formats TEXA is zeroed, so that a change of it does not split one texture into
    // several entries.
    key.m_texa.U64 = (info.paletteSize == 0 && info.formatClass != 0) ? (TEXA.U64 & 0xFF000080FFull) : 0;
    key.m_region_width = static_cast<u32>(region.GetWidth()) & 0xFFFF;
    key.m_region_height = static_cast<u32>(region.GetHeight()) & 0xFFFF;
    // Sizes are in bytes of 32-bit colours: 16 * 4 = 64, or 256 * 4 = 1024.
    if (clut)
        key.m_clut_hash = XXH3_64bits(clut, info.paletteSize == 16 ? 64 : 1024);

    XXH3_state_t state;
    XXH3_INITSTATE(&state);
    XXH3_64bits_reset(&state);
    GSLocalMemory& mem = CacheMemory();
    HashTextureLevel(TEX0, TEXA, region, &state, s_unswizzle_buffer, mem);
    // TEX0 already stands for level lod->x, so the loop adds the ones after it: a range of 1 to 3
    // adds layers 2 and 3. A mipmapped texture thus gets another hash than its base level alone.
    if (lod && lod->y > lod->x) {
        GSTextureCacheRenderer& r = g_texture_cache->GetRenderer();
        for (int i = 1; i <= lod->y - lod->x; i++) {
            const GIFRegTEX0 level_tex0 = r.GetTex0Layer(static_cast<u32>(lod->x + i));
            HashTextureLevel(level_tex0, TEXA, AdjustRegionForMipmap(region, i), &state, s_unswizzle_buffer, mem);
        }
    }
    key.m_tex0_hash = XXH3_64bits_digest(&state);
    return key;
}

// Finds or creates the device texture for this content and returns its entry with one reference
// already counted for the caller. A null result means the texture is not kept here. On success
// paltex tells whether the texture holds indices, which may differ from what was asked.
GSTextureCache::HashCacheEntry* GSTextureCache::LookupHashCache(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
                                                                bool& paltex, const u32* clut,
                                                                const GSVector2T<int>* lod, SourceRegion region) {
    const bool dump = GSConfig.DumpTextures && (!s_fmv_started || s_dump_fmv) &&
                      (clut ? s_dump_palette_textures : s_dump_direct_textures);
    const bool replace = GSConfig.TextureReplacements && GSTextureReplacements::HasAnyReplacementTextures();
    const u32 psm = TEX0.PSM;
    const u32 tw = TEX0.TW, th = TEX0.TH;
    bool can_cache;
    // PSMT8H, PSMT4HL and PSMT4HH are cached at any non-zero TexturePreload if their size allows.
    // Other formats need setting 2 and at most 1024 texels a side, as 1 << 10 is 1024.
    if (psm >= PSMT8H && psm <= PSMT4HH)
        can_cache = GSConfig.TexturePreload != 0 && Source::IsPreloadableSize(tw, th);
    else
        can_cache = GSConfig.TexturePreload == 2 && tw <= 10 && th <= 10;

    HashCacheKey key;
    bool second = false;
    if (!dump && !replace) {
        if (!can_cache)
            return nullptr;
        // An indexed texture is keyed without its palette, so draws that differ only in palette
        // share it.
        key = CreateHashCacheKey(TEX0, TEXA, paltex ? nullptr : clut, lod, region);
    } else {
        // Dumps and replacements are identified with the palette included, even when indices were
        // asked for. The flag records that a shared indexed entry may still exist under the key
        // without it.
        key = CreateHashCacheKey(TEX0, TEXA, clut, lod, region);
        second = true;
        if (dump) {
            GSTextureReplacements::DumpTexture(key, TEX0, TEXA, region, Mem(), 0);
            if (lod && s_dump_mipmaps) {
                for (int m = 1; m <= lod->y - lod->x; m++) {
                    const GIFRegTEX0 mt = m_renderer.GetTex0Layer(static_cast<u32>(lod->x + m));
                    GSTextureReplacements::DumpTexture(key, mt, TEXA, region, Mem(), static_cast<u32>(m));
                }
            }
        }
    }

    // A mipmapped texture whose replacement exists only for its base level is served from that
    // replacement. Read once: the choice holds for the whole run.
    static const bool s_base_level_fallback = [] {
        const char* v = std::getenv("KIVO_ZORVEX_MIP_HASH_FALLBACK");
        return !v || v[0] != '0';
    }();
    bool base_level_key = false;
    if (s_base_level_fallback && lod && replace && !GSTextureReplacements::HasReplacementTexture(key)) {
        // The null lod gives the hash of the base level alone, under which a replacement made
        // without mipmaps is filed.
        const HashCacheKey k2 = CreateHashCacheKey(TEX0, TEXA, clut, nullptr, region);
        if (GSTextureReplacements::HasReplacementTexture(k2) ||
            (paltex && GSTextureReplacements::HasReplacementTextureWithOtherPalette(k2))) {
            key = k2;
            base_level_key = true;
            static std::unordered_set<u64> s_logged;
            if (s_logged.insert(k2.m_tex0_hash ^ k2.m_clut_hash).second) {
                std::fprintf(stderr, "[zorvex-gs] HD texture %016llx found by its base level's hash (mipmapped; %zu so far)\n",
                             static_cast<unsigned long long>(k2.m_tex0_hash), s_logged.size());
            }
        }
    }

    const int width = region.HasX() ? region.GetWidth() : (1 << tw);
    const int height = region.HasY() ? region.GetHeight() : (1 << th);
    int levels = 1;
    // The range is inclusive, so 1 to 3 asks for three levels, capped by what the size allows.
    // With -1 the count is not fixed here, and from_memory asks the created texture for it.
    if (lod)
        levels = GSConfig.HardwareMipmapping
                     ? std::min(GSDevice::GetMipmapLevelsForSize(width, height), lod->y - lod->x + 1)
                     : -1;
    // The texture from GS memory, with every level the draw samples.
    auto from_memory = [&](bool index_texture, std::pair<u8, u8>& alpha) -> GSTexture* {
        GSTexture* tex = g_gs_device->CreateTexture(width, height, levels,
                                                    index_texture ? GSTexture::Format::UNorm8 : GSTexture::Format::Color);
        if (!tex)
            return nullptr;
        // Indices have no alpha until a palette is applied, so no range is measured for them.
        PreloadTexture(TEX0, TEXA, region, Mem(), index_texture, tex, 0, index_texture ? nullptr : &alpha);
        const int made_levels = tex->GetMipmapLevels();
        if (lod && made_levels > 1) {
            for (int i = 1; i < made_levels; i++) {
                const GIFRegTEX0 lt = m_renderer.GetTex0Layer(static_cast<u32>(lod->x + i));
                std::pair<u8, u8> la{0, 255};
                PreloadTexture(lt, TEXA, AdjustRegionForMipmap(region, i), Mem(), index_texture, tex,
                               static_cast<u32>(i), index_texture ? nullptr : &la);
                // One range serves the whole texture, so it has to cover the later levels too.
                if (!index_texture) {
                    alpha.first = std::min(alpha.first, la.first);
                    alpha.second = std::max(alpha.second, la.second);
                }
            }
            // The levels were just filled from GS memory; generating them from level 0 would
            // replace that content.
            tex->ClearMipmapGenerationFlag();
        }
        return tex;
    };
    auto hit = [&](HashCacheEntry& e) {
        // Under the base level's key a draw of that level alone may have made the entry from GS
        // memory; a draw of more levels waiting for the replacement reads them from GS memory too,
        // not level 0 where a later level is due.
        if (base_level_key && !e.is_replacement && e.texture && levels > e.texture->GetMipmapLevels()) {
            const bool index_texture = e.texture->GetFormat() == GSTexture::Format::UNorm8;
            std::pair<u8, u8> alpha{0, 255};
            if (GSTexture* tex = from_memory(index_texture, alpha)) {
                m_hash_cache_memory_usage += tex->GetMemUsage();
                m_hash_cache_memory_usage -= e.texture->GetMemUsage();
                // Sources hold the texture pointer directly. They must move to the new texture
                // before the old one is recycled, or they would go on sampling a texture that may
                // be reused.
                for (Source* s : m_src.m_surfaces) {
                    if (s->texture == e.texture)
                        s->texture = tex;
                }
                if (m_temporary_source && m_temporary_source->texture == e.texture)
                    m_temporary_source->texture = tex;
                RecycleInjected(e.texture);
                e.texture = tex;
                if (!index_texture)
                    e.alpha_minmax = alpha;
            }
        }
        // Tells the caller that a colour texture came back, such as a replacement, although
        // indices were asked for.
        paltex &= e.texture->GetFormat() == GSTexture::Format::UNorm8;
        // The reference keeps AgeHashCache from removing the entry while it is in use.
        e.refcount++;
        return &e;
    };
    if (auto it = m_hash_cache.find(key); it != m_hash_cache.end())
        return hit(it->second);
    // The full key goes first, so a replacement or colour copy made for this very palette wins
    // over the indexed texture shared by all palettes.
    if (paltex && second) {
        if (auto it = m_hash_cache.find(key.WithRemovedCLUTHash()); it != m_hash_cache.end())
            return hit(it->second);
    }

    bool create = false;
    if (replace) {
        bool pending = false;
        std::pair<u8, u8> mm{0, 255};
        if (GSTexture* rt = GSTextureReplacements::LookupReplacementTexture(key, lod != nullptr, &pending, &mm)) {
            HashCacheEntry e;
            e.texture = rt;
            e.refcount = 1;
            e.alpha_minmax = mm;
            e.valid_alpha_minmax = true;
            // This flag decides which of the two memory counters the texture is later subtracted
            // from, so it must agree with the counter raised below.
            e.is_replacement = true;
            m_hash_cache_replacement_memory_usage += rt->GetMemUsage();
            paltex = false;
            return &m_hash_cache.insert_or_assign(key, e).first->second;
        }
        if (pending) {
            // The replacement takes this entry's place once it is loaded; it is never indexed.
            paltex = false;
            // Creates the entry even if the format or size would not be cached otherwise, so that
            // InjectHashCacheTexture finds it under this key and can swap the texture.
            create = true;
        } else if (paltex && GSTextureReplacements::HasReplacementTextureWithOtherPalette(key)) {
            // Colour keeps this palette's entry under its own full key instead of the shared
            // indexed one.
            paltex = false;
            create = true;
        }
    }
    // Without dumping or replacement, textures that cannot be cached have already returned. Here
    // such a texture is kept only if it was asked for as indices and is at most 1024 texels a
    // side; while dumping it is stored as colour.
    if (!create) {
        if (can_cache) {
            create = true;
        } else if (!paltex || tw > 10 || th > 10) {
            return nullptr;
        } else {
            paltex = !dump;
            create = true;
        }
    }

    std::pair<u8, u8> alpha{0, 255};
    GSTexture* tex = from_memory(paltex, alpha);
    if (!tex)
        return nullptr;
    // Must match the second lookup above, which searches without the palette hash; otherwise each
    // palette would store its own copy of the same indices.
    if (paltex)
        key.RemoveCLUTHash();
    HashCacheEntry e;
    e.texture = tex;
    e.refcount = 1;
    e.alpha_minmax = alpha;
    e.valid_alpha_minmax = !paltex;
    m_hash_cache_memory_usage += tex->GetMemUsage();
    // The lookups above missed on this key, so no older entry, and no texture in it, is
    // overwritten.
    return &m_hash_cache.insert_or_assign(key, e).first->second;
}

// Answers from the hashes alone, without creating an entry. It uses the palette now in the CLUT
// buffer, so the draw's palette must be loaded before the call. Unlike LookupHashCache it does not
// try the base level's hash.
bool GSTextureCache::HasOwnReplacement(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
                                       const GSVector2T<int>& lod) {
    const u16 pal = Psm(TEX0.PSM).paletteSize;
    const HashCacheKey key = CreateHashCacheKey(TEX0, TEXA, pal ? Mem().m_clut.m_buff32 : nullptr, &lod,
                                                CreateSourceRegion(TEX0, CLAMP));
    return GSTextureReplacements::HasReplacementTexture(key) ||
           (pal && GSTextureReplacements::HasReplacementTextureWithOtherPalette(key));
}

// Puts a loaded replacement into the cache, which then owns the texture. An existing entry keeps
// its address and reference count, so sources pointing at it stay valid and only their texture
// changes.
void GSTextureCache::InjectHashCacheTexture(const HashCacheKey& key, GSTexture* tex,
                                            const std::pair<u8, u8>& alpha_minmax) {
    m_hash_cache_replacement_memory_usage += tex->GetMemUsage();
    auto it = m_hash_cache.find(key);
    // The entry may have aged out while the replacement was loading; storing it anew lets a later
    // lookup find it.
    if (it == m_hash_cache.end()) {
        HashCacheEntry e;
        e.texture = tex;
        e.refcount = 1;
        e.alpha_minmax = alpha_minmax;
        e.valid_alpha_minmax = true;
        e.is_replacement = true;
        m_hash_cache.emplace(key, e);
        return;
    }
    HashCacheEntry& e = it->second;
    e.age = 0;
    e.alpha_minmax = alpha_minmax;
    e.valid_alpha_minmax = true;
    // The old texture must leave the counter it was charged to, so is_replacement may change only
    // after the subtraction below.
    GSTexture* old = e.texture;
    if (old) {
        (e.is_replacement ? m_hash_cache_replacement_memory_usage : m_hash_cache_memory_usage) -= old->GetMemUsage();
        for (Source* s : m_src.m_surfaces) {
            if (s->texture == old)
                s->texture = tex;
        }
        if (m_temporary_source && m_temporary_source->texture == old)
            m_temporary_source->texture = tex;
        // If the same texture is injected again, recycling it would give away the one the entry
        // keeps.
        if (old != tex)
            RecycleInjected(old);
    }
    e.is_replacement = true;
    e.texture = tex;
}

// Drops entries that no source refers to, first by age and then by number. Entries in use are
// skipped, so the cache can stay above its limit.
void GSTextureCache::AgeHashCache() {
    // Reused from frame to frame: the collection runs every frame while the cache is over its limit.
    static std::vector<std::pair<HashCacheMap::iterator, u16>> s_hash_cache_purge_list;
    constexpr size_t kMaxEntries = 800;
    bool collecting = false;
    if (m_hash_cache.size() > kMaxEntries) {
        s_hash_cache_purge_list.clear();
        collecting = true;
    }
    for (auto it = m_hash_cache.begin(); it != m_hash_cache.end();) {
        HashCacheEntry& e = it->second;
        if (e.refcount > 0) {
            ++it;
            continue;
        }
        // An unreferenced entry starting at age 0 survives 30 calls and goes on the 31st.
        if (++e.age > 30) {
            it = RemoveFromHashCache(it);
            continue;
        }
        if (collecting) {
            // Removal by age may bring the cache within the limit during the walk. The list then
            // keeps what it has gathered, and is cleared before the next collection uses it.
            if (m_hash_cache.size() <= kMaxEntries)
                collecting = false;
            else
                s_hash_cache_purge_list.emplace_back(it, e.age);
        }
        ++it;
    }
    if (collecting) {
        // Oldest first; entries removed by age above are not in the list.
        std::stable_sort(s_hash_cache_purge_list.begin(), s_hash_cache_purge_list.end(),
                         [](const auto& a, const auto& b) { return a.second > b.second; });
        // With 850 entries the excess is 50: a list of 70 loses its 50 oldest, while a list of 30
        // is removed whole and leaves 820.
        const size_t n = std::min(s_hash_cache_purge_list.size(), m_hash_cache.size() - kMaxEntries);
        // The stored iterators must survive the removal of other entries, so the map has to be one
        // whose erase invalidates only the erased element.
        for (size_t i = 0; i < n; i++)
            RemoveFromHashCache(s_hash_cache_purge_list[i].first);
        s_hash_cache_purge_list.clear();
    }
}

// Gives back the texture and its share of the memory count, then returns the next iterator so that
// a caller can go on walking the map. It checks no references: the caller must know that no source
// still uses the entry.
GSTextureCache::HashCacheMap::iterator GSTextureCache::RemoveFromHashCache(HashCacheMap::iterator it) {
    HashCacheEntry& e = it->second;
    if (e.texture) {
        (e.is_replacement ? m_hash_cache_replacement_memory_usage : m_hash_cache_memory_usage) -=
            e.texture->GetMemUsage();
        RecycleInjected(e.texture);
    }
    return m_hash_cache.erase(it);
}
