/*
 * Keeps one texture and its alpha range per key, owning each until it is replaced or the map dies.
 */
#include "GS/Renderers/HW/GSTextureCacheKey.h"

#include "GS/Renderers/Common/GSDevice.h"

GSTextureCache* g_texture_cache = nullptr;

GSTextureCache::~GSTextureCache() {
    for (auto& [key, entry] : m_injected) {
        // Without a device there is no pool to return to.
        if (g_gs_device)
            g_gs_device->Recycle(entry.texture);
        else
            delete entry.texture;
    }
}

void GSTextureCache::InjectHashCacheTexture(const HashCacheKey& key, GSTexture* tex,
                                            const std::pair<u8, u8>& alpha_minmax) {
    InjectedTexture& entry = m_injected[key];
    // A new key starts null; re-injecting the held texture must not recycle it while still mapped.
    if (entry.texture && entry.texture != tex && g_gs_device)
        g_gs_device->Recycle(entry.texture);
    entry.texture = tex;
    entry.alpha_minmax = alpha_minmax;
}
