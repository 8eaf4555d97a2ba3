// The cache object, its memory counters, per-frame ageing and bulk removal.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "GS/ZorvexConfigGS.h"

// Handles how cached targets and sources come and go: the shared unswizzle buffer is set up and
// freed here, full lists make room, entries age per frame, and RemoveAll clears in bulk.
// EraseTarget is the usual way out for a single target, but it may leave the target listed while a
// lookup keeps it, or park it in m_held_targets while a draw source reads it. Parked targets are
// deleted once the last draw-source hold ends. Sources point at their target through from_target,
// so they are dropped before the target is deleted.
GSTextureCache* g_texture_cache = nullptr;

GSTextureCache::GSTextureCache(GSTextureCacheRenderer& renderer) : m_renderer(renderer) {
    m_surface_offset_cache.reserve(MAX_SURFACE_OFFSETS);
    // One cache runs at a time; tests and benchmarks that hold two share the buffer.
    if (s_instances++ == 0) {
        s_unswizzle_buffer = static_cast<u8*>(_aligned_malloc(UNSWIZZLE_BUFFER_SIZE, 32));
        if (!s_unswizzle_buffer)
            zvFailRel("Failed to allocate unswizzle buffer");
    }
    g_texture_cache = this;
}

GSTextureCache::~GSTextureCache() {
    RemoveAll(true, true, true);
    m_uint32_download_texture.reset();
    m_uint16_download_texture.reset();
    m_color_download_texture.reset();
    if (--s_instances == 0) {
        _aligned_free(s_unswizzle_buffer);
        s_unswizzle_buffer = nullptr;
    }
    // Another cache may have taken over the global since this one was built; its pointer is left
    // alone.
    if (g_texture_cache == this)
        g_texture_cache = nullptr;
}

void GSTextureCache::DeleteTarget(Target* t) {
    delete t;
}

// The result is where a caller's loop continues, not proof of removal: a target in m_lookup_keep
// stays listed and the next position is returned all the same.
FastList<GSTextureCache::Target*>::iterator GSTextureCache::EraseTarget(int type, FastList<Target*>::iterator it) {
    Target* t = *it;
    if (t == m_lookup_keep[0] || t == m_lookup_keep[1]) {
        ++it;
        return it;
    }
    auto next = m_dst[type].erase(it);
    if (ReadByDrawSource(t)) {
        // Off the list, so lookups over m_dst no longer meet it, but still allocated for the draw
        // that reads its texture.
        m_held_targets.push_back(t);
        return next;
    }
    InvalidateSourcesFromTarget(t);
    DeleteTarget(t);
    return next;
}

bool GSTextureCache::ReadByDrawSource(const Target* t) const {
    // The entries point at the holder's own Source pointer, so each check sees its current value,
    // which may be null by now.
    for (Source* const* s : m_draw_sources) {
        if (*s && (*s)->from_target == t)
            return true;
    }
    return false;
}

void GSTextureCache::EndDrawSourceHold() {
    // Holds nest and end in reverse order. Parked targets wait for the outermost hold, since an
    // outer one may still read them.
    m_draw_sources.pop_back();
    if (m_draw_sources.empty())
        DeleteHeldTargets();
}

void GSTextureCache::DeleteHeldTargets() {
    for (Target* t : m_held_targets) {
        InvalidateSourcesFromTarget(t);
        DeleteTarget(t);
    }
    m_held_targets.clear();
}

void GSTextureCache::DiscardTarget(int type, Target* t) {
    for (auto it = m_dst[type].begin(); it != m_dst[type].end(); ++it) {
        if (*it == t) {
            // The erase may invalidate the iterator, so the walk ends here. A target that is not
            // in the list is left untouched.
            EraseTarget(type, it);
            return;
        }
    }
}

void GSTextureCache::MakeRoomInTargetList(int type) {
    FastList<Target*>& list = m_dst[type];
    if (!list.full())
        return;
    // The back is the least recently used; a target the temporary source still reads is passed over.
    auto victim = list.end();
    // No stop at the first match: the last eligible entry wins, the one nearest the back.
    for (auto it = list.begin(); it != list.end(); ++it) {
        if ((!m_temporary_source || m_temporary_source->from_target != *it) && *it != m_lookup_keep[0] &&
            *it != m_lookup_keep[1])
            victim = it;
    }
    if (victim == list.end())
        return;
    EraseTarget(type, victim);
    m_list_limit_evictions++;
    if (!m_list_limit_logged) {
        m_list_limit_logged = true;
        // The size is read after the erase, hence the one added to report the full count.
        Console.Error("TC: %s target list is full (%u targets); dropping the least recently used ones",
                      type == RenderTarget ? "colour" : "depth", list.size() + 1);
    }
}

void GSTextureCache::MakeRoomInHeightCache() {
    if (!m_target_heights.full())
        return;
    // Height records refer to nothing: the oldest one goes.
    m_target_heights.pop_back();
    m_list_limit_evictions++;
    if (!m_list_limit_logged) {
        m_list_limit_logged = true;
        Console.Error("TC: target height cache is full (%u records); dropping the least recently used ones",
                      m_target_heights.size() + 1);
    }
}

void GSTextureCache::InsertTarget(Target* t) {
    // Room is made before the insertion, so the new target can't be picked as the victim.
    MakeRoomInTargetList(t->type);
    m_dst[t->type].InsertFront(t);
}

void GSTextureCache::InvalidateTemporaryZ() {
    if (m_temporary_z)
        RecycleInjected(m_temporary_z);
    m_temporary_z = nullptr;
}

void GSTextureCache::InvalidateTemporarySource() {
    if (!m_temporary_source)
        return;
    // The destructor hands the texture back; a hash-cache texture stays with its entry.
    if (HashCacheEntry* e = m_temporary_source->hash_entry) {
        // The source gives back its reference. The last one out restarts the entry's age, so it
        // counts from the end of its use.
        if (--e->refcount == 0)
            e->age = 0;
    }
    delete m_temporary_source;
    m_temporary_source = nullptr;
}

void GSTextureCache::IncAge() {
    const bool preload = GSConfig.TexturePreload != 0;
    for (auto it = m_src.m_surfaces.begin(); it != m_src.m_surfaces.end();) {
        Source* s = *it;
        // Step on first, because RemoveAt may take the current element out of the list.
        ++it;
        // A source is dropped on the call that takes its age past the limit: the 4th without use
        // at 3, the 31st at 30.
        const int max_age = (!s->hash_entry && preload && Source::IsPreloadableSize(s->TEX0.TW, s->TEX0.TH)) ? 30 : 3;
        if (++s->age > max_age)
            m_src.RemoveAt(s);
    }
    AgeHashCache();
    for (int type = 0; type < 2; type++) {
        for (auto it = m_dst[type].begin(); it != m_dst[type].end();) {
            Target* t = *it;
            if (++t->age <= 60) {
                ++it;
                continue;
            }
            bool overlapped = false;
            const u32 a0 = t->TEX0.TBP0;
            const u32 e0 = t->UnwrappedEndBlock();
            for (int other = 0; other < 2 && !overlapped; other++) {
                for (Target* u : m_dst[other]) {
                    if (u == t)
                        continue;
                    u32 a = a0, e = e0;
                    const u32 b = u->TEX0.TBP0;
                    const u32 f = u->UnwrappedEndBlock();
                    // Ends are unwrapped and may pass 0x4000. With this target at 0x0000-0x00FF
                    // and the other at 0x3F00-0x40FF, the shift gives 0x4000-0x40FF and the shared
                    // blocks are seen.
                    if (e < b && f > 0x4000) {
                        a += 0x4000;
                        e += 0x4000;
                    }
                    if (e >= std::max(a, b) && f >= b && f >= a) {
                        overlapped = true;
                        break;
                    }
                }
            }
            bool remove = overlapped;
            if (!remove) {
                const GSVector4i total =
                    t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->valid.z - t->valid.x, t->valid.w - t->valid.y});
                // True when the dirty area covers the whole valid area: GS memory is newer
                // everywhere, so nothing is lost with the target.
                remove = gstc::Intersect(total, t->valid) == t->valid;
            }
            if (remove) {
                it = EraseTarget(type, it);
            } else {
                // Not zero, so an idle target is examined again after 51 more calls rather than
                // 61.
                t->age = 10;
                ++it;
            }
        }
    }
    for (auto it = m_target_heights.begin(); it != m_target_heights.end();) {
        if (it->age >= 120) {
            it = m_target_heights.erase(it);
        } else {
            it->age++;
            ++it;
        }
    }
}

void GSTextureCache::RemoveAll(bool sources, bool targets, bool hash_cache) {
    InvalidateTemporaryZ();
    // Removing targets takes the sources too, as they may read from them; they go first.
    if (sources || targets) {
        InvalidateTemporarySource();
        m_src.RemoveAll();
        m_palette_map.Clear();
        m_source_memory_usage = 0;
    }
    if (targets) {
        DeleteHeldTargets();
        for (int type = 0; type < 2; type++) {
            // Deleted directly, without EraseTarget's exceptions for kept or held targets.
            for (Target* t : m_dst[type])
                DeleteTarget(t);
            m_dst[type].clear();
        }
        m_target_heights.clear();
        m_surface_offset_cache.clear();
        m_target_memory_usage = 0;
    }
    if (hash_cache) {
        for (auto& [key, entry] : m_hash_cache) {
            if (entry.texture)
                RecycleInjected(entry.texture);
        }
        m_hash_cache.clear();
        m_hash_cache_memory_usage = 0;
        m_hash_cache_replacement_memory_usage = 0;
    }
}

// Takes ownership of the texture: it goes to the device for reuse, or is deleted when no device is
// left.
void GSTextureCache::RecycleInjected(GSTexture* tex) {
    if (g_gs_device)
        g_gs_device->Recycle(tex);
    else
        delete tex;
}

bool GSTextureCache::PrepareDownloadTexture(u32 width, u32 height, GSTexture::Format format,
                                            std::unique_ptr<GSDownloadTexture>* tex) {
    GSDownloadTexture* cur = tex->get();
    if (cur && cur->GetWidth() >= width && cur->GetHeight() >= height)
        return true;
    // Each dimension only grows: 256x64 asked for 128x128 becomes 256x128, so alternating requests
    // don't recreate it every time.
    const u32 new_width = cur ? std::max(cur->GetWidth(), width) : width;
    const u32 new_height = cur ? std::max(cur->GetHeight(), height) : height;
    tex->reset();
    *tex = g_gs_device->CreateDownloadTexture(new_width, new_height, format);
    return true;
}
