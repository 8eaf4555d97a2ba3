// Palettes: each distinct CLUT kept once and shared by the sources that index it, its one-row
// texture made on first GPU use, and palettes the GPU drew into a colour target.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GS.h"
#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"
#include "common/AlignedMalloc.h"
#include "common/Console.h"

#include <xxhash.h>

#include <cstring>

// Keeps each distinct CLUT once, in one map for 16 entries and one for other counts, found by
// hashing and comparing the colours themselves. A miss copies the colours into a new palette that
// the map and the sources share by reference count, so a source can outlive a prune or Clear. The
// one-row texture is made in the constructor or by a later lookup that asks for it, and its size
// is added to the cache's memory count until the palette dies. LookupPaletteSource takes the other
// path, handing out a colour target's own texture as the palette.
size_t GSTextureCache::PaletteKeyHash::operator()(const PaletteKey& key) const {
    // 16 entries of 4 bytes make 64, 256 make 1024. Any count but 16 hashes 1024 bytes, so the
    // buffer must be that long.
    return static_cast<size_t>(XXH3_64bits(key.clut, key.pal == 16 ? 64 : 1024));
}

bool GSTextureCache::PaletteKeyEqual::operator()(const PaletteKey& a, const PaletteKey& b) const {
    if (a.pal != b.pal)
        return false;
    return std::memcmp(a.clut, b.clut, static_cast<size_t>(a.pal) * sizeof(u32)) == 0;
}

GSTextureCache::Palette::Palette(const u32* clut, u16 entries, bool need_gs_texture) : m_pal(entries) {
    m_clut = static_cast<u32*>(_aligned_malloc(static_cast<size_t>(entries) * sizeof(u32), 64));
    if (!m_clut)
        throw std::bad_alloc();
    // The copy comes before InitializeTexture, which uploads from m_clut and not from the caller's
    // buffer.
    std::memcpy(m_clut, clut, static_cast<size_t>(entries) * sizeof(u32));
    if (need_gs_texture)
        InitializeTexture();
    m_alpha_minmax = GSGetRGBA8AlphaMinMax(m_clut, entries, 1, 0);
}

GSTextureCache::Palette::~Palette() {
    if (m_tex_palette) {
        // Either global may be null at teardown: without a device the texture is deleted directly.
        // Its size is read before Recycle gives the pointer away.
        if (g_texture_cache)
            g_texture_cache->AddSourceMemory(-static_cast<s64>(m_tex_palette->GetMemUsage()));
        if (g_gs_device)
            g_gs_device->Recycle(m_tex_palette);
        else
            delete m_tex_palette;
    }
    _aligned_free(m_clut);
}

void GSTextureCache::Palette::InitializeTexture() {
    // Repeat calls do nothing. With no device or a failed allocation the texture stays null, and
    // the next lookup that needs it tries again.
    if (m_tex_palette || !g_gs_device)
        return;
    m_tex_palette = g_gs_device->CreateTexture(m_pal, 1, 1, GSTexture::Format::Color);
    if (!m_tex_palette) {
        Console.Error("Failed to allocate %ux1 texture for palette", static_cast<unsigned>(m_pal));
        return;
    }
    m_tex_palette->Update(GSVector4i(0, 0, m_pal, 1), m_clut, m_pal * static_cast<int>(sizeof(u32)), 0);
    if (g_texture_cache)
        g_texture_cache->AddSourceMemory(static_cast<s64>(m_tex_palette->GetMemUsage()));
}

std::pair<u8, u8> GSTextureCache::Palette::GetAlphaMinMax(u8 first, u8 last) const {
    // The range is inclusive, so 0 to 255 reads 256 entries. An empty one gives a minimum above
    // its maximum; last must be below the entry count.
    if (last < first)
        return {255, 0};
    return GSGetRGBA8AlphaMinMax(m_clut + first, static_cast<u32>(last - first + 1), 1, 0);
}

GSTextureCache::PaletteMap::PaletteMap() {
    for (auto& map : m_maps)
        map.reserve(MAX_SIZE);
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::PaletteMap::LookupPalette(u16 entries,
                                                                                   bool need_gs_texture) {
    if (!g_texture_cache)
        return {};
    return LookupPalette(g_texture_cache->GetRenderer().GetMemory().m_clut.m_buff32, entries, need_gs_texture);
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::PaletteMap::LookupPalette(const u32* clut, u16 entries,
                                                                                   bool need_gs_texture) {
    auto& map = m_maps[entries == 16 ? 0 : 1];
    const PaletteKey key{clut, entries};
    if (auto it = map.find(key); it != map.end()) {
        if (need_gs_texture && !it->second->GetPaletteGSTexture())
            it->second->InitializeTexture();
        return it->second;
    }
    // Checked only on a miss, before inserting, so a map can reach MAX_SIZE + 1 before it is
    // pruned, and grows further while sources hold every palette.
    if (map.size() > MAX_SIZE) {
        // Palettes only the map holds go; those sources still use stay.
        bool erased = false;
        for (auto it = map.begin(); it != map.end();) {
            if (it->second.use_count() <= 1) {
                it = map.erase(it);
                erased = true;
            } else {
                ++it;
            }
        }
        // Erasing leaves the bucket count as it was; this lets it shrink again. It waits until the
        // loop ends because a rehash invalidates iterators.
        if (erased)
            map.rehash(MAX_SIZE);
    }
    auto palette = std::make_shared<Palette>(clut, entries, need_gs_texture);
    // The key holds a pointer, so the stored one comes from the palette; the lookup key points at
    // the caller's buffer, whose colours can change later.
    map.emplace(palette->GetPaletteKey(), palette);
    return palette;
}

void GSTextureCache::PaletteMap::Clear() {
    for (auto& map : m_maps) {
        map.clear();
        map.reserve(MAX_SIZE);
    }
}

std::shared_ptr<GSTextureCache::Palette> GSTextureCache::LookupPaletteObject(const u32* clut, u16 entries,
                                                                             bool need_gs_texture) {
    return m_palette_map.LookupPalette(clut, entries, need_gs_texture);
}

void GSTextureCache::AttachPaletteToSource(Source* s, u16 entries, bool need_gs_texture, bool update_alpha_minmax) {
    s->palette_obj = m_palette_map.LookupPalette(Mem().m_clut.m_buff32, entries, need_gs_texture);
    // A borrowed pointer: palette_obj keeps the texture alive. It is null if creating the texture
    // failed.
    s->palette_tex = need_gs_texture ? s->palette_obj->GetPaletteGSTexture() : nullptr;
    if (!update_alpha_minmax)
        return;
    s->alpha_range_valid = true;
    std::pair<u8, u8> mm = s->palette_obj->GetAlphaMinMax();
    const Target* t = s->from_target;
    if (s->TEX0.PSM == PSMT8H && t && (t->valid_alpha_low || t->valid_alpha_high)) {
        // The target's alpha is the index: only the entries it can reach count.
        mm = s->palette_obj->GetAlphaMinMax(static_cast<u8>(t->alpha_min & 0xFF), static_cast<u8>(t->alpha_max & 0xFF));
    }
    s->alpha_min = mm.first;
    s->alpha_max = mm.second;
}

void GSTextureCache::AttachPaletteToSource(Source* s, GSTexture* gpu_clut) {
    s->palette_obj.reset();
    s->palette_tex = gpu_clut;
    // The colours exist only on the GPU, so the range is marked unknown and left at the full 0 to
    // 255.
    s->alpha_range_valid = false;
    s->alpha_min = 0;
    s->alpha_max = 255;
}

GSTexture* GSTextureCache::LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2T<int>& offset, float* scale,
                                               const GSVector2T<int>& size) {
    for (Target* t : m_dst[RenderTarget]) {
        if (!t->used)
            continue;
        GSVector2T<int> off{0, 0};
        if (t->TEX0.TBP0 == CBP) {
            // A CBW of 0 accepts a target of any width.
            if (t->TEX0.PSM != CPSM || (CBW != 0 && t->TEX0.TBW != CBW))
                continue;
            if (GSConfig.NativeScaling != 0 && t->scale > 1.0f) {
                // The upscaled target itself is replaced by a 1x copy, not just for this lookup.
                // If the allocation fails the target is left untouched and the search ends.
                GSTexture* tex = g_gs_device->CreateCompatible(t->texture, t->unscaled_size, false, true);
                if (!tex)
                    return nullptr;
                g_gs_device->StretchRect(t->texture, FullSrcRect, tex,
                                         GSVector4(0.0f, 0.0f, static_cast<float>(t->unscaled_size.x),
                                                   static_cast<float>(t->unscaled_size.y)),
                                         ShaderConvert::COPY, Filter::Nearest);
                m_target_memory_usage += tex->GetMemUsage();
                m_target_memory_usage -= t->texture->GetMemUsage();
                g_gs_device->Recycle(t->texture);
                t->texture = tex;
                t->scale = 1.0f;
                t->kept_native = true;
            }
        } else if (s_gpu_target_clut_mode == 2 && t->TEX0.TBP0 < CBP && CBP <= t->end_block) {
            const GSVector2i bs = gstc::Psm(CPSM).blockSize;
            // A CLUT larger than one block must start a multiple of 4 blocks from the target's
            // base: from 0x1000, 0x1004 passes and 0x1002 is skipped.
            if ((size.x > bs.x || size.y > bs.y) && ((t->TEX0.TBP0 ^ CBP) & 3) != 0)
                continue;
            const SurfaceOffset so = ComputeSurfaceOffset(CBP, CBW, CPSM, GSVector4i(0, 0, size.x, size.y), t);
            if (!so.valid)
                continue;
            off = GSVector2T<int>{so.rect.x, so.rect.y};
        } else {
            continue;
        }
        const GSVector4i want(off.x, off.y, off.x + size.x, off.y + size.y);
        bool overwritten = false;
        // Under a dirty rectangle GS memory is newer than the texture, so a target with one
        // touching the wanted entries is passed over.
        for (const GSDirtyRect& d : t->dirty) {
            if (gstc::Intersects(d.GetDirtyRect(t->TEX0, false), want)) {
                overwritten = true;
                break;
            }
        }
        if (overwritten)
            continue;
        // Drawn into since the GPU palette was copied from it: that copy is stale.
        GSClut& clut = Mem().m_clut;
        if (clut.GetGPUPaletteSource() == t->texture && clut.GetGPUPaletteDraw() < t->last_draw)
            clut.MarkGPUPaletteChanged(t->last_draw);
        // Palette colours must carry GS alpha values, so device-scaled alpha is converted back
        // before the texture is handed out.
        if (t->type == RenderTarget && t->rt_alpha_scaled)
            t->UnscaleRTAlpha();
        offset = off;
        if (scale)
            *scale = t->scale;
        return t->texture;
    }
    return nullptr;
}
