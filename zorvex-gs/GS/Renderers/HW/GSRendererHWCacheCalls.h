// Calls from the hardware renderer into texture-cache operations that arrive with the cache's
// sources and moves: until the cache has them, a palette lookup finds nothing and no move is done on
// the device, which is what a cache without sources would answer. Each forwards once the cache
// declares the operation, with no change here.
#pragma once

#include "GS/GSVector.h"
#include "GS/Renderers/HW/GSTextureCache.h"
#include "common/Types.h"

namespace gshw {

template <class Cache>
GSTexture* CacheLookupPaletteSource(Cache& tc, u32 CBP, u32 CPSM, u32 CBW, GSVector2i& offset, float* scale,
                                    const GSVector2i& size) {
    if constexpr (requires { tc.LookupPaletteSource(CBP, CPSM, CBW, offset, scale, size); })
        return tc.LookupPaletteSource(CBP, CPSM, CBW, offset, scale, size);
    else
        return nullptr;
}

template <class Cache>
bool CacheMove(Cache& tc, u32 SBP, u32 SBW, u32 SPSM, int sx, int sy, u32 DBP, u32 DBW, u32 DPSM, int dx, int dy,
               int w, int h) {
    if constexpr (requires { tc.Move(SBP, SBW, SPSM, sx, sy, DBP, DBW, DPSM, dx, dy, w, h); })
        return tc.Move(SBP, SBW, SPSM, sx, sy, DBP, DBW, DPSM, dx, dy, w, h);
    else
        return false;
}

}  // namespace gshw
