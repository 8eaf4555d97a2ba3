// Sources: the record, its clamp region, the page map through which uploads find the sources they
// make stale, and the block-by-block upload that keeps a source's texture in step with GS memory.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSPerfMon.h"
#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <bitset>
#include <cstring>

using gstc::Psm;

GSLocalMemory& GSTextureCache::Mem() { return m_renderer.GetMemory(); }

// --- regions ---

GSTextureCache::SourceRegion GSTextureCache::CreateSourceRegion(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP) {
    // Each axis is judged alone by part(), which fills a half-open [min, max) range only when it
    // returns true. Modes other than 2 and 3 leave the axis without a range.
    SourceRegion region;
    const u32 tw = 1u << TEX0.TW;
    const u32 th = 1u << TEX0.TH;
    auto part = [](u32 mode, u32 lo, u32 hi, u32 size, u32 log2size, u32& out_min, u32& out_max) {
        // The upper bound is inclusive in the register, hence hi + 1 below: MINU 16 and MAXU 47 on
        // a 64-texel texture give [16, 48). A range as long as the texture still counts when it
        // ends beyond it, as 64 to 127 does.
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
        // With mask 0x1F and fixed bits 0x40 on a 128-texel axis, end is 0x60 and the region [64,
        // 96). A window as large as the texture is kept only when hi moves it off the origin; a
        // zero mask gives no region.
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
        // Width and origin are shifted separately and the width stays at least 1, so a level's
        // region can't become empty: [16, 48) at level 2 is [4, 12).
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
    // The source owns its texture only when it is neither shared nor a hash-cache entry's.
    // from_target then picks the counter that gives the bytes back, so it must still tell whether
    // the texture was counted as target memory.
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
    // Sizes are base-2 logarithms: up to 512x512 passes, or 1024 on one side with at most 256 on
    // the other.
    const u32 m = std::max(tw, th);
    const u32 n = std::min(tw, th);
    return m <= 9 || (m == 10 && n <= 8);
}

bool GSTextureCache::Source::ClutMatch(const PaletteKey& key) const {
    return palette_obj && PaletteKeyEqual()(palette_obj->GetPaletteKey(), key);
}

void GSTextureCache::Source::SetPages() {
    // Works out repeating, pages and level_pages. SourceMap::Add and RemoveAt both walk these page
    // lists, so they must be set before Add and stay unchanged until the source is removed.
    const int tw = 1 << TEX0.TW;
    const int th = 1 << TEX0.TH;
    repeating = false;
    if (!hash_entry) {
        // For 8-bit and 4-bit textures in a buffer one page wide, the limit is the page itself:
        // 128x64 or 128x128 texels. Otherwise a texture repeats when it is wider than its buffer:
        // TBW 4 is 256 pixels, so a 512-wide texture does.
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
    // A region cut from a target is measured in the target's own layout, so that uploads are
    // matched against the pages it occupies there.
    const GIFRegTEX0& layout = (from_target && (region.HasX() || region.HasY())) ? from_target_tex0 : TEX0;
    pages = GSLocalMemory::GetOffset(layout.TBP0, layout.TBW, layout.PSM).pageLooperForRect(region.GetRect(tw, th));

    // A hash-cache texture was made with every level read from that level's own TEX0, and nothing
    // uploads those levels again: an upload over any of them has to drop the source, as one over
    // the base level does, or the level stays stale until the source ages out.
    level_pages.clear();
    const int levels = texture ? texture->GetMipmapLevels() : 1;
    if (!hash_entry || from_target || levels <= 1 || !g_texture_cache)
        return;
    std::bitset<512> listed;
    pages.loopPages([&](int page) { listed.set(static_cast<size_t>(page)); });
    GSTextureCacheRenderer& r = g_texture_cache->GetRenderer();
    for (int i = 1; i < levels; i++) {
        const GIFRegTEX0 lt = r.GetTex0Layer(static_cast<u32>(lod.x + i));
        const GSVector4i lr = AdjustRegionForMipmap(region, i).GetRect(1 << lt.TW, 1 << lt.TH);
        GSLocalMemory::GetOffset(lt.TBP0, lt.TBW, lt.PSM).pageLooperForRect(lr).loopPages([&](int page) {
            // page_slots holds one slot per page, so a page listed twice would lose its first slot
            // and leave an entry that RemoveAt can't erase.
            if (!listed.test(static_cast<size_t>(page))) {
                listed.set(static_cast<size_t>(page));
                level_pages.push_back(static_cast<u16>(page));
            }
        });
    }
}

// --- the page map ---

void GSTextureCache::SourceMap::Add(Source* s) {
    // Each page's list takes s, and the slot it got is kept in page_slots so that RemoveAt can
    // erase it without searching.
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
    for (const u16 page : s->level_pages) {
        FastList<Source*>& list = m_map[page];
        if (list.full())
            RemoveAt(list.back());
        s->page_slots[page] = list.InsertFront(s);
    }
}

void GSTextureCache::SourceMap::RemoveAt(Source* s) {
    // The page entries go before the record, since finding them needs the lists inside s. A
    // hash-cache entry outlives the source: at refcount 0 its age starts again from 0.
    m_surfaces.erase(s);
    s->pages.loopPages([&](int page) { m_map[static_cast<u32>(page)].EraseIndex(s->page_slots[page]); });
    for (const u16 page : s->level_pages)
        m_map[page].EraseIndex(s->page_slots[page]);
    if (s->hash_entry) {
        if (--s->hash_entry->refcount == 0)
            s->hash_entry->age = 0;
    }
    delete s;
}

void GSTextureCache::SourceMap::RemoveAll() {
    // The page lists are emptied whole afterwards, so no entry is erased one by one here.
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
        // The iterator moves on first, because RemoveAt erases s from this very set.
        ++it;
        if (s->from_target == t)
            m_src.RemoveAt(s);
    }
    if (m_temporary_source && m_temporary_source->from_target == t)
        InvalidateTemporarySource();
}

// --- uploads ---

void GSTextureCache::Source::Update(const GSVector4i& rect, int level) {
    age = 0;
    if (from_target)
        from_target->age = 0;
    if (from_gpu || hash_entry || (complete_levels & (1u << level)))
        return;
    if (GSConfig.TexturePreload != 0 && IsPreloadableSize(TEX0.TW, TEX0.TH)) {
        PreloadLevel(level);
        return;
    }
    const GSVector2i bs = Psm(TEX0.PSM).blockSize;
    const int tw = 1 << TEX0.TW;
    const int th = 1 << TEX0.TH;
    // The rectangle is in the level's texels, so it is clipped to the level's region, the one
    // Flush places the level's texels by; the base level's would drop the level's left and top.
    const SourceRegion lregion = level > 0 ? AdjustRegionForMipmap(region, level) : region;
    const GSVector4i region_rect = lregion.GetRect(tw, th);
    GSVector4i r = rect;
    if (lregion.HasX() || lregion.HasY())
        r = gstc::Intersect(r, region_rect);
    // GS memory is read a block at a time, so the area grows to whole blocks. If it then covers
    // the level's whole region, the level is marked complete and later calls return early.
    r = gstc::AlignOutward(r, bs.x, bs.y);
    if (gstc::Inside(gstc::AlignOutward(region_rect, bs.x, bs.y), r))
        complete_levels |= static_cast<u8>(1u << level);
    if (r.rempty())
        return;

    if (!valid_blocks) {
        // 512 words of 32 bits give one bit for each of the 16384 blocks of GS memory.
        valid_blocks = static_cast<u32*>(_aligned_malloc(512 * sizeof(u32), 32));
        if (!valid_blocks)
            throw std::bad_alloc();
        std::memset(valid_blocks, 0, 512 * sizeof(u32));
    }
    const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM);
    u32 blocks = 0;
    for (int y = r.y; y < r.w; y += bs.y) {
        for (int x = r.x; x < r.z; x += bs.x) {
            // A repeating texture reads the same memory at several texture positions: those
            // count separately.
            const u32 bit = repeating ? (static_cast<u32>(x / bs.x) + static_cast<u32>(y / bs.y) * 128u) & 0x3FFF
                                      : off.bn(x, y);
            // With 8x8 blocks, the position (16, 8) of a repeating texture is bit 2 + 128 = 130:
            // word 4, bit 2. A set bit skips a block that was loaded before.
            u32& word = valid_blocks[bit >> 5];
            const u32 m = 1u << (bit & 31);
            if (word & m)
                continue;
            word |= m;
            blocks++;
            Write(GSVector4i(x, y, x + bs.x, y + bs.y), level, off);
        }
    }
    if (blocks) {
        g_perfmon.Put(GSPerfMon::TextureUploads,
                      static_cast<double>(blocks) * bs.x * bs.y * (palette_tex ? 1.0 : 4.0));
        // Write may still hold up to two merged rectangles; this sends them.
        Flush(write_count, level, off);
    }
}

void GSTextureCache::Source::Write(const GSVector4i& r, int level, const GSOffset& off) {
    if (!write_rects) {
        write_rects = static_cast<GSVector4i*>(_aligned_malloc(3 * sizeof(GSVector4i), 16));
        if (!write_rects)
            throw std::bad_alloc();
    }
    write_rects[write_count++] = r;
    // Joins the last two rectangles when they share a full edge. The loop lets a finished row join
    // the one above: (0, 8, 16, 16), built from two blocks, then merges under (0, 0, 16, 8) into
    // (0, 0, 16, 16).
    while (write_count >= 2) {
        GSVector4i& a = write_rects[write_count - 2];
        const GSVector4i& b = write_rects[write_count - 1];
        if (a.y == b.y && a.w == b.w && b.x == a.z) {
            a.z = b.z;
            write_count--;
        } else if (a.x == b.x && a.z == b.z && b.y == a.w) {
            a.w = b.w;
            write_count--;
        } else {
            break;
        }
    }
    // Sends the oldest rectangle when nothing merged, so at most two stay queued and the
    // three-slot array can't overflow.
    if (write_count == 3)
        Flush(1, level, off);
}

void GSTextureCache::Source::Flush(u32 count, int level, const GSOffset& off) {
    const SourceRegion lregion = level > 0 ? AdjustRegionForMipmap(region, level) : region;
    const int tw_c = 1 << std::min<u32>(TEX0.TW, 11);
    const int th_c = 1 << std::min<u32>(TEX0.TH, 11);
    // The region's first texel is stored at (0, 0) of the texture. Without a region the rectangle
    // is the whole texture, each side capped at 2048.
    const GSVector4i tex_r(lregion.HasX() ? lregion.GetMinX() : 0, lregion.HasY() ? lregion.GetMinY() : 0,
                           lregion.HasX() ? lregion.GetMaxX() : std::max(tw_c, lregion.GetWidth()),
                           lregion.HasY() ? lregion.GetMaxY() : std::max(th_c, lregion.GetHeight()));
    const GSPixelFormatInfo& info = Psm(TEX0.PSM);
    const bool indexed = palette_tex != nullptr;
    const GSLocalMemory::readTexture reader = indexed ? info.readTextureIndexed : info.readTexture;
    const int bpt = indexed ? 1 : 4;
    const int width = std::max(tw_c, lregion.GetWidth());
    const int pitch = ((std::max(width, info.blockSize.x) * bpt) + 31) & ~31;
    GSLocalMemory& mem = g_texture_cache->GetRenderer().GetMemory();
    const GSVector2i origin(tex_r.x, tex_r.y);

    for (u32 i = 0; i < count; i++) {
        const GSVector4i r = write_rects[i];
        // Blocks wholly inside the texture are unswizzled straight into mapped memory. Blocks cut
        // by an edge, or a failed map, go through the scratch buffer, from which only the clipped
        // part is uploaded.
        if (gstc::Inside(r, tex_r)) {
            GSMap map;
            const GSVector4i local(r.x - origin.x, r.y - origin.y, r.z - origin.x, r.w - origin.y);
            if (texture->Map(map, &local, level)) {
                reader(mem, off, r, map.bits, map.pitch, TEXA);
                texture->Unmap();
                continue;
            }
        }
        const GSVector4i clipped = gstc::Intersect(r, tex_r);
        if (clipped.rempty())
            continue;
        reader(mem, off, r, s_unswizzle_buffer, pitch, TEXA);
        // Skips the texels left of and above the region: with a region starting at x 4 and a block
        // at 0, four texels are passed over.
        const u8* src = s_unswizzle_buffer + std::max(0, tex_r.x - r.x) * bpt + std::max(0, tex_r.y - r.y) * pitch;
        texture->Update(GSVector4i(clipped.x - origin.x, clipped.y - origin.y, clipped.z - origin.x,
                                   clipped.w - origin.y),
                        src, pitch, level);
    }
    if (count < write_count)
        std::memmove(write_rects, write_rects + count, (write_count - count) * sizeof(GSVector4i));
    write_count -= count;
}

void GSTextureCache::Source::UpdateLayer(const GIFRegTEX0& layer_tex0, const GSVector4i& rect, int level) {
    if (level > 6 || from_gpu || from_target)
        return;
    // An unchanged TEX0 for the level means nothing to load here. Otherwise TEX0 is swapped,
    // because Update takes address, format and size from it, and restored so that the record keeps
    // describing the base level.
    if (level_tex0[level].U64 == layer_tex0.U64)
        return;
    level_tex0[level] = layer_tex0;
    const GIFRegTEX0 saved = TEX0;
    TEX0 = layer_tex0;
    Update(rect, level);
    TEX0 = saved;
}

void GSTextureCache::ReplaceSourceTexture(Source* s, GSTexture* t, float scale, const GSVector2T<int>& unscaled_size,
                                          HashCacheEntry* hc_entry, bool new_texture_is_shared) {
    // The old texture is let go first: a hash entry loses a reference, an owned texture is
    // recycled and taken off the memory count, a shared one is left alone. A hash-cache texture
    // isn't counted as source memory.
    if (s->hash_entry) {
        if (--s->hash_entry->refcount == 0)
            s->hash_entry->age = 0;
    } else if (!s->shared_texture && s->texture) {
        m_source_memory_usage -= s->texture->GetMemUsage();
        g_gs_device->Recycle(s->texture);
    }
    s->texture = t;
    s->shared_texture = new_texture_is_shared;
    s->hash_entry = hc_entry;
    s->unscaled_size = unscaled_size;
    s->scale = scale;
    if (hc_entry)
        hc_entry->refcount++;
    else if (!new_texture_is_shared && t)
        m_source_memory_usage += t->GetMemUsage();
}

void GSTextureCache::Read(Source* s, const GSVector4i& r) {
    if (r.rempty() || !s->texture)
        return;
    const u32 w = static_cast<u32>(r.width()), h = static_cast<u32>(r.height());
    PrepareDownloadTexture(w, h, GSTexture::Format::Color, &m_color_download_texture);
    GSDownloadTexture* dl = m_color_download_texture.get();
    if (!dl)
        return;
    const GSVector4i out(0, 0, r.width(), r.height());
    dl->CopyFromTexture(out, s->texture, r, 0, true);
    // Has to come between the copy and Map, so that the copied pixels have arrived before they are
    // read.
    dl->Flush();
    if (!dl->Map(out))
        return;
    const u8* bits = dl->GetMapPointer();
    const u32 pitch = dl->GetMapPitch();
    GSLocalMemory& mem = Mem();
    for (int y = 0; y < r.height(); y++) {
        const u32* row = reinterpret_cast<const u32*>(bits + static_cast<size_t>(y) * pitch);
        // GS memory is 0x100000 words of 32 bits, so the mask wraps addresses past its end to the
        // start.
        for (int x = 0; x < r.width(); x++)
            mem.vm32[GSLocalMemory::PixelAddress32(r.x + x, r.y + y, s->TEX0.TBP0, s->TEX0.TBW) & 0xFFFFF] = row[x];
    }
    dl->Unmap();
}
