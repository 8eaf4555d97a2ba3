// Colour targets whose own rows run past the end of GS memory onto its first pages.
#pragma once

#include "GS/Renderers/HW/GSTextureCache.h"

namespace gstc {
// A draw of rectangle r into (bp, bw, psm) on the first pages of memory, which other targets than rt
// reach with their last rows: those targets' pixels there become older than the draw. They are
// written back, and the blocks the draw covers marked dirty on them, so they load the draw's pixels
// from GS memory when next used.
void StaleWrappedRows(GSTextureCache& tc, const GSTextureCache::Target* rt, u32 bp, u32 bw, u32 psm,
                      const GSVector4i& r);
}  // namespace gstc
