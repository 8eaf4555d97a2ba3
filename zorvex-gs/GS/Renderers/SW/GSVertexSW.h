// The rasterizer's vertex: position, a lane the span buffer uses, texture coordinates and colour,
// already relative to the window offset and scaled for the scanline functions.
#pragma once

#include "GS/GSDrawingContext.h"
#include "GS/GSRegs.h"
#include "GS/GSUtil.h"
#include "GS/GSVertex.h"
#include "GS/Renderers/SW/GSScanlineEnvironment.h"
#include "common/Types.h"

struct alignas(16) GSVertexSW {
    // Points, lines, triangles: x, y (f32), then Z exactly as one f64 in lanes 2-3.
    // Sprites: x, y, Z as a signed integer converted to f32, fog x 128.
    GSSWVector position;
    // Span entries: pixel count, left, row.
    GSSWVector reserved;
    // s, t, q, then fog x 128 (points to triangles) or the limited Z as a raw u32 (sprites).
    GSSWVector texCoord;
    // r, g, b, a as f32, each the 8-bit value x 128.
    GSSWVector color;

    using ConvertVertexBufferPtr = void (*)(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src,
                                            unsigned count);
    // Indexed by primclass * 8 + tme * 4 + fst * 2 + q_div.
    static ConvertVertexBufferPtr s_cvb[32];

    static void InitStatic();
    static int CvbIndex(u32 primclass, bool tme, bool fst, bool q_div) {
        return static_cast<int>(primclass * 8 + (tme ? 4 : 0) + (fst ? 2 : 0) + (q_div ? 1 : 0));
    }
};
static_assert(sizeof(GSVertexSW) == 64);

namespace isa_native {
template <u32 primclass, u32 tme, u32 fst, u32 q_div>
void ConvertVertexBuffer(const GSDrawingContext* ctx, GSVertexSW* dst, const GSVertex* src, unsigned count);
void GSVertexSWInitStatic();
// The 32 conversions built for one instruction-set level (SSE4.1, or AVX2 for AVX2 and above); false,
// with the table untouched, when this processor cannot run that level. InitStatic takes g_cpu's level.
bool GSVertexSWFillTable(ProcessorFeatures::VectorISA isa, GSVertexSW::ConvertVertexBufferPtr (&table)[32]);
}  // namespace isa_native
