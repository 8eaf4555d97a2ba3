// Per flushed draw: the bounds of the draw's vertices (position, depth, fog, colour, texture
// coordinates), which of them are constant, the texture filtering the draw needs and its level of
// detail. One specialised finder per primitive class and PRIM flag combination does the bounds.
#pragma once

#include "GS/GSDrawingContext.h"
#include "GS/GSRegs.h"
#include "GS/GSVertex.h"
#include "common/Types.h"

#include <immintrin.h>

// Where the trace reads the PRIM register and the drawing context of the draw. An owner whose PRIM
// and context change between draws (the GS state) points prim_ref and context_ref at its own
// pointers; a fixed pair goes in PRIM and m_context.
struct GSVertexTraceOwner {
    const GIFRegPRIM* PRIM = nullptr;
    const GSDrawingContext* m_context = nullptr;
    GIFRegPRIM* const* prim_ref = nullptr;
    GSDrawingContext* const* context_ref = nullptr;

    const GIFRegPRIM& Prim() const { return prim_ref ? **prim_ref : *PRIM; }
    const GSDrawingContext& Context() const { return context_ref ? **context_ref : *m_context; }
};

class alignas(32) GSVertexTrace {
public:
    struct Bounds {
        __m128i c;  // R, G, B, A
        __m128 p;   // x, y, z, fog
        __m128 t;   // S/Q, T/Q, Q, Q (texels) or U/16, V/16, U, V
    };

    struct Alpha {
        int min, max;
    };

    using FindMinMaxPtr = void (*)(GSVertexTrace& vt, const void* vertex, const u16* index, int count);

    bool m_stq_overflow = false;
    const GSVertexTraceOwner* m_state;
    FindMinMaxPtr m_fmm[2][2][2][2][4];  // [colour][fst][tme][iip][class]
    GS_PRIM_CLASS m_primclass = GS_INVALID_CLASS;
    Bounds m_min, m_max;
    struct {
        Alpha pair[2];
        bool valid;
    } m_alpha;
    u32 m_eq = 0;
    u32 m_nan_mask = 0;
    union {
        u32 value;
        struct {
            u32 mag_linear : 1;
            u32 min_linear : 1;
            u32 linear : 1;
            u32 use_linear : 1;
        };
    } m_filter;
    float m_lod[2] = {0, 0};

    explicit GSVertexTrace(const GSVertexTraceOwner* state);

    // The eq bit of z.
    static constexpr u32 EQ_Z = 1u << 18;

    // An index count of 0 leaves the whole trace as it was.
    void Update(const void* vertex, const u16* index, int v_count, int i_count, GS_PRIM_CLASS primclass);
    // After the vertices were adjusted: clears the z bit of m_eq when the integer depths differ.
    // Returns whether z is still constant.
    bool CorrectDepthTrace(const void* vertex, int count);

    bool IsLinear() const { return m_filter.linear; }
    bool IsRealLinear() const { return m_filter.use_linear; }

private:
    bool DepthIsConstant(const void* vertex, int count) const;
};

namespace isa_native {
void GSVertexTracePopulateFunctions(GSVertexTrace& vt);

class GSVertexTraceFMM {
public:
    static void Populate(GSVertexTrace& vt);
    template <GS_PRIM_CLASS primclass, u32 iip, u32 tme, u32 fst, u32 color>
    static void FindMinMax(GSVertexTrace& vt, const void* vertex, const u16* index, int count);
};
}  // namespace isa_native
