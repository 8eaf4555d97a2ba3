// The texture cache's key of hashed texture content, its source region, and the one call the
// replacement hand-over makes into the cache. The full cache (sources, targets, lookups) is not in
// this library yet; until it is, `GSTextureCache` here holds only the injected replacement textures
// so the hand-over at vsync has an owner for what it creates.
#pragma once

#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "common/Types.h"

#include <cstddef>
#include <functional>
#include <unordered_map>
#include <utility>

class GSTexture;

class GSTextureCache {
public:
    // Four signed 16-bit values: min U, max U in the low half, min V, max V in the high half. A pair
    // of zeros means the texture is not restricted in that direction.
    struct SourceRegion {
        u64 bits = 0;

        bool HasX() const { return static_cast<u32>(bits) != 0; }
        bool HasY() const { return static_cast<u32>(bits >> 32) != 0; }
        void SetX(u32 min_u, u32 max_u) {
            bits = (bits & ~u64{0xFFFFFFFF}) | (min_u & 0xFFFF) | (u64{max_u & 0xFFFF} << 16);
        }
        void SetY(u32 min_v, u32 max_v) {
            bits = (bits & u64{0xFFFFFFFF}) | (u64{min_v & 0xFFFF} << 32) | (u64{max_v & 0xFFFF} << 48);
        }
        s32 GetMinX() const { return static_cast<s16>(bits); }
        s32 GetMaxX() const { return static_cast<s16>(bits >> 16); }
        s32 GetMinY() const { return static_cast<s16>(bits >> 32); }
        s32 GetMaxY() const { return static_cast<s16>(bits >> 48); }
        s32 GetWidth() const { return GetMaxX() - GetMinX(); }
        s32 GetHeight() const { return GetMaxY() - GetMinY(); }

        GSVector2i GetSize(int tw, int th) const {
            return GSVector2i(HasX() ? GetWidth() : tw, HasY() ? GetHeight() : th);
        }
        GSVector4i GetRect(int tw, int th) const {
            return GSVector4i(HasX() ? GetMinX() : 0, HasY() ? GetMinY() : 0, HasX() ? GetMaxX() : tw,
                              HasY() ? GetMaxY() : th);
        }
    };

    struct HashCacheKey {
        u64 m_tex0_hash = 0;
        u64 m_clut_hash = 0;
        GIFRegTEX0 m_tex0;  // PSM, TW and TH only
        GIFRegTEXA m_texa;  // TA0, AEM and TA1, only for formats where TEXA changes the texels
        u32 m_region_width = 0;
        u32 m_region_height = 0;

        HashCacheKey() = default;
        HashCacheKey WithRemovedCLUTHash() const {
            HashCacheKey k = *this;
            k.m_clut_hash = 0;
            return k;
        }
        void RemoveCLUTHash() { m_clut_hash = 0; }
        bool operator==(const HashCacheKey& o) const {
            return m_tex0_hash == o.m_tex0_hash && m_clut_hash == o.m_clut_hash && m_tex0.U64 == o.m_tex0.U64 &&
                   m_texa.U64 == o.m_texa.U64 && m_region_width == o.m_region_width &&
                   m_region_height == o.m_region_height;
        }
    };

    struct HashCacheKeyHash {
        size_t operator()(const HashCacheKey& k) const {
            u64 h = 0;
            for (const u64 v : {k.m_tex0_hash, k.m_clut_hash, k.m_tex0.U64, k.m_texa.U64,
                                u64{k.m_region_width} | (u64{k.m_region_height} << 16)})
                h ^= v + 0x9E3779B9ull + (h << 6) + (h >> 2);
            return static_cast<size_t>(h);
        }
    };

    struct InjectedTexture {
        GSTexture* texture = nullptr;
        std::pair<u8, u8> alpha_minmax{255, 0};
    };

    GSTextureCache() = default;
    // Gives every held texture back to the device's pool.
    ~GSTextureCache();
    GSTextureCache(const GSTextureCache&) = delete;
    GSTextureCache& operator=(const GSTextureCache&) = delete;

    // Takes ownership of the texture; an earlier texture under the same key goes back to the pool.
    void InjectHashCacheTexture(const HashCacheKey& key, GSTexture* tex, const std::pair<u8, u8>& alpha_minmax);

    const std::unordered_map<HashCacheKey, InjectedTexture, HashCacheKeyHash>& GetInjectedTextures() const {
        return m_injected;
    }

private:
    std::unordered_map<HashCacheKey, InjectedTexture, HashCacheKeyHash> m_injected;
};

// Null until the hardware renderer creates its cache; the hand-over skips injection without one.
extern GSTextureCache* g_texture_cache;
