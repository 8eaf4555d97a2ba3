// Shared between the draw-analysis units: the quad-list test of TrianglesAreQuads without the
// per-draw cache, for callers that must not fill it.
#pragma once

#include "GS/GSVertex.h"
#include "common/Types.h"

template <bool shuffle>
bool TrianglesFormQuadList(const GSVertex* v, const u16* idx, u32 n);
