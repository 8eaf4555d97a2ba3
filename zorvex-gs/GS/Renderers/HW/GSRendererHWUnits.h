// What the hardware renderer's geometry, sampler and rewrite units share: lane access to the vertex
// trace's bounds, and the one place that reads the texture cache's source record for them, so the
// record's shape is known to these units in one spot only.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/GSVertexTrace.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "GS/Renderers/HW/GSTextureCache.h"
#include "common/Types.h"

#include <immintrin.h>

namespace gshw {

inline float Lane(__m128 v, int i) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

inline int Lane(__m128i v, int i) {
    alignas(16) int n[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(n), v);
    return n[i];
}

inline __m128 WithLanes(__m128 v, float x, float y) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    f[0] = x;
    f[1] = y;
    return _mm_load_ps(f);
}

// A 12.4 fixed-point or texel value truncated toward zero and kept as its low 16 bits, the way
// the GS registers hold it.
inline u16 Fixed16(float v) { return static_cast<u16>(static_cast<int>(v)); }

inline const GSPixelFormatInfo& Psm(u32 psm) { return GSLocalMemory::m_psm[psm & 63]; }

// A device texture that holds depth: a depth-stencil, or a colour target holding depth values.
inline bool HoldsDepth(const GSTexture* t) {
    return t && (t->IsDepthStencil() || t->GetFormat() == GSTexture::Format::DepthColor);
}

// --- the source record as these units read it ---
// The record grows with the texture cache's source code; what it does not hold yet reads as
// absent (no palette, no region, no replacement levels).
using Source = GSTextureCache::Source;
using Target = GSTextureCache::Target;

// Made from a target (a view of its contents) rather than from GS memory.
template <class S = Source>
inline bool IsTargetView(const S* s) {
    return s && s->from_target != nullptr;
}
// The target a view was made from, null for a source made from memory.
template <class S = Source>
inline const Target* OriginTarget(const S* s) {
    return s ? s->from_target : nullptr;
}
template <class S = Source>
inline GSTexture* PaletteTexture(const S* s) {
    if constexpr (requires { s->palette_tex; })
        return s ? s->palette_tex : nullptr;
    else
        return nullptr;
}
template <class S = Source>
inline GSTextureCache::SourceRegion Region(const S* s) {
    if constexpr (requires { s->region; })
        return s ? s->region : GSTextureCache::SourceRegion{};
    else
        return GSTextureCache::SourceRegion{};
}
// A replacement from the hash cache that brought its own mip levels.
template <class S = Source>
inline bool HasOwnMips(const S* s) {
    if constexpr (requires { s->hash_entry->has_own_mips; })
        return s && s->hash_entry && s->hash_entry->has_own_mips;
    else
        return false;
}
template <class S = Source>
inline bool FormatIs32Bit(const S* s) {
    return s && s->used_as_32bit;
}

}  // namespace gshw
