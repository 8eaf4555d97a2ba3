// Sources: the record, its clamp region, the page map through which uploads find the sources they
// make stale, and the block-by-block upload that keeps a source's texture in step with GS memory.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSPerfMon.h"
#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <cstring>

using gstc::Psm;

GSLocalMemory& GSTextureCache::Mem() { return m_renderer.GetMemory(); }

// --- regions ---

GSTextureCache::SourceRegion GSTextureCache::CreateSourceRegion(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP) {
    SourceRegion region;
    const u32 tw = 1u << TEX0.TW;
    const u32 th = 1u << TEX0.TH;
    auto part = [](u32 mode, u32 lo, u32 hi, u32 size, u32 log2size, u32& out_min, u32& out_max) {
        if (mode == 2) {
            if (hi < lo)
                return false;
            // A clamp that covers the whole texture restricts nothing.
            if (hi - lo + 1 >= size && (hi >> log2size) == 0)
                return false;
            out_min = lo;
            out_max = hi + 1;
            return true;
        }
        if (mode == 3 && lo != 0) {
            // lo is the mask, hi the fixed bits.
            const u32 end = (lo | hi) + 1;
            if (end - hi < size || (hi != 0 && end - hi == size)) {
                out_min = hi;
                out_max = end;
                return true;
            }
        }
        return false;
    };
    u32 mn = 0, mx = 0;
    if (part(CLAMP.WMS, CLAMP.MINU, CLAMP.MAXU, tw, TEX0.TW, mn, mx))
        region.SetX(mn, mx);
    if (part(CLAMP.WMT, CLAMP.MINV, CLAMP.MAXV, th, TEX0.TH, mn, mx))
        region.SetY(mn, mx);
    return region;
}

GSTextureCache::SourceRegion GSTextureCache::AdjustRegionForMipmap(SourceRegion region, int level) {
    SourceRegion out;
    if (region.HasX()) {
        const int width = std::max(region.GetWidth() >> level, 1);
        const int mn = region.GetMinX() >> level;
        out.SetX(static_cast<u32>(mn), static_cast<u32>(mn + width));
    }
    if (region.HasY()) {
        const int height = std::max(region.GetHeight() >> level, 1);
        const int mn = region.GetMinY() >> level;
        out.SetY(static_cast<u32>(mn), static_cast<u32>(mn + height));
    }
    return out;
}

// --- the record ---

GSTextureCache::Source::Source(const GIFRegTEX0& TEX0_, const GIFRegTEXA& TEXA_) {
    TEX0 = TEX0_;
    TEXA = TEXA_;
    end_block = 0x3FFF;
    scale = 0.0f;
    age = 0;
    alpha_max = 255;
}

void* GSTextureCache::Source::operator new(size_t size) {
    void* p = _aligned_malloc(size, 32);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void GSTextureCache::Source::operator delete(void* p) { _aligned_free(p); }

GSTextureCache::Source::~Source() {
    _aligned_free(write_rects);
    if (!shared_texture && !hash_entry && texture) {
        const s64 bytes = static_cast<s64>(texture->GetMemUsage());
        if (g_texture_cache) {
            if (from_target)
                g_texture_cache->AddTargetMemory(-bytes);
            else
                g_texture_cache->AddSourceMemory(-bytes);
        }
        if (g_gs_device)
            g_gs_device->Recycle(texture);
        else
            delete texture;
    }
    _aligned_free(valid_blocks);
}

bool GSTextureCache::Source::IsPreloadableSize(u32 tw, u32 th) {
    const u32 m = std::max(tw, th);
    const u32 n = std::min(tw, th);
    return m <= 9 || (m == 10 && n <= 8);
}

bool GSTextureCache::Source::ClutMatch(const PaletteKey& key) const {
    return palette_obj && PaletteKeyEqual()(palette_obj->GetPaletteKey(), key);
}

void GSTextureCache::Source::SetPages() {
    const int tw = 1 << TEX0.TW;
    const int th = 1 << TEX0.TH;
    repeating = false;
    if (!hash_entry) {
        if (TEX0.TBW < 2) {
            if (TEX0.PSM == PSMT8)
                repeating = TEX0.TW > 7 || TEX0.TH > 6;
            else if (TEX0.PSM == PSMT4)
                repeating = TEX0.TW > 7 || TEX0.TH > 7;
            else
                repeating = TEX0.TBW * 64u < static_cast<u32>(tw);
        } else {
            repeating = TEX0.TBW * 64u < static_cast<u32>(tw);
        }
        if (repeating && (tw < region.GetMaxX() || th < region.GetMaxY()))
            repeating = false;
    }
    const bool preloadable = GSConfig.TexturePreload != 0 && IsPreloadableSize(TEX0.TW, TEX0.TH);
    if (repeating && !from_target && !preloadable && g_texture_cache)
        page_tiles = g_texture_cache->Mem().GetPage2TileMap(TEX0);
    const GIFRegTEX0& layout = (from_target && (region.HasX() || region.HasY())) ? from_target_tex0 : TEX0;
    pages = GSLocalMemory::GetOffset(layout.TBP0, layout.TBW, layout.PSM).pageLooperForRect(region.GetRect(tw, th));
}

// --- the page map ---

void GSTextureCache::SourceMap::Add(Source* s) {
    m_surfaces.insert(s);
    s->pages.loopPages([&](int page) {
        FastList<Source*>& list = m_map[static_cast<u32>(page)];
        // A list of 65534 sources for one page is past anything a game builds; the oldest goes.
        if (list.full()) {
            Source* victim = list.back();
            RemoveAt(victim);
        }
        s->page_slots[page] = list.InsertFront(s);
    });
}

void GSTextureCache::SourceMap::RemoveAt(Source* s) {
    m_surfaces.erase(s);
    s->pages.loopPages([&](int page) { m_map[static_cast<u32>(page)].EraseIndex(s->page_slots[page]); });
    if (s->hash_entry) {
        if (--s->hash_entry->refcount == 0)
            s->hash_entry->age = 0;
    }
    delete s;
}

void GSTextureCache::SourceMap::RemoveAll() {
    for (Source* s : m_surfaces) {
        if (s->hash_entry) {
            if (--s->hash_entry->refcount == 0)
                s->hash_entry->age = 0;
        }
        delete s;
    }
    m_surfaces.clear();
    for (FastList<Source*>& list : m_map)
        list.clear();
}

void GSTextureCache::InvalidateSourcesFromTarget(const Target* t) {
    for (auto it = m_src.m_surfaces.begin(); it != m_src.m_surfaces.end();) {
        Source* s = *it;
        ++it;
        if (s->from_target == t)
            m_src.RemoveAt(s);
    }
    if (m_temporary_source && m_temporary_source->from_target == t)
        InvalidateTemporarySource();
}
