// The min/max finders of the vertex trace, one per primitive class and flag combination, on 128-bit
// vectors (unsigned 32-bit and byte min/max). Built with the bulk swizzle code's instruction set.
#include "GS/GSVertexTrace.h"

#include <cfloat>
#include <cstring>

namespace isa_native {

// Bounds are gathered in raw register units and converted once after the loop. The flags are
// template arguments, so each instance carries just the branches it needs.
template <GS_PRIM_CLASS primclass, u32 iip, u32 tme, u32 fst, u32 color>
void GSVertexTraceFMM::FindMinMax(GSVertexTrace& vt, const void* vertex, const u16* index, int count) {
    const GSVertex* v = static_cast<const GSVertex*>(vertex);
    const GSDrawingContext& ctx = vt.m_state->Context();

    // Inverted start values: the first vertex replaces both ends, as no unsigned lane exceeds all
    // ones or falls below zero.
    __m128i pmin = _mm_set1_epi32(-1), pmax = _mm_setzero_si128();
    __m128i cmin = _mm_set1_epi32(-1), cmax = _mm_setzero_si128();
    __m128 tmin = _mm_set1_ps(FLT_MAX), tmax = _mm_set1_ps(-FLT_MAX);
    __m128 nan = _mm_setzero_ps();

    // One vertex; `src` gives Z, FOG and (sprites) Q, `col` whether its colour counts.
    auto add = [&](const GSVertex& a, const GSVertex& src, bool col) {
        const __m128i p = _mm_setr_epi32(a.X, a.Y, static_cast<int>(src.Z), static_cast<int>(src.FOG));
        pmin = _mm_min_epu32(pmin, p);
        pmax = _mm_max_epu32(pmax, p);
        if constexpr (color) {
            if (col) {
                u32 rgba;
                std::memcpy(&rgba, &a.R, 4);
                // The upper twelve bytes are zero and drag cmin down there, which does no harm
                // because the final widening reads the low four bytes.
                const __m128i c = _mm_cvtsi32_si128(static_cast<int>(rgba));
                cmin = _mm_min_epu8(cmin, c);
                cmax = _mm_max_epu8(cmax, c);
            }
        }
        if constexpr (tme) {
            if constexpr (fst) {
                // The pair is stored twice so that one copy can be scaled later: U = 40 ends as
                // 2.5 in lane 0 and 40 in lane 2.
                const __m128 t = _mm_setr_ps(a.U, a.V, a.U, a.V);
                tmin = _mm_min_ps(tmin, t);
                tmax = _mm_max_ps(tmax, t);
            } else {
                const float q = src.Q;
                const __m128 t = _mm_div_ps(_mm_setr_ps(a.S, a.T, q, q), _mm_setr_ps(q, q, 1.0f, 1.0f));
                // A NaN lane is left out of the bounds (min/max keep the accumulator) and recorded.
                nan = _mm_or_ps(nan, _mm_cmpunord_ps(t, t));
                // The SSE min and max return their second operand when either is NaN, so the
                // accumulator must stay second. Swapped, a NaN would enter it and the next vertex
                // would then wipe out the earlier bounds.
                tmin = _mm_min_ps(t, tmin);
                tmax = _mm_max_ps(t, tmax);
            }
        }
    };

    // Both corners take depth, fog and Q from the second vertex, and only that vertex's colour
    // counts. An unpaired last index is ignored.
    if constexpr (primclass == GS_SPRITE_CLASS) {
        for (int i = 0; i + 1 < count; i += 2) {
            const GSVertex& b = v[index[i + 1]];
            add(v[index[i]], b, false);
            add(b, b, true);
        }
    } else if constexpr (primclass == GS_LINE_CLASS) {
        for (int i = 0; i + 1 < count; i += 2) {
            // With flat shading the last vertex gives the colour, so the first one's counts only
            // when iip is set.
            add(v[index[i]], v[index[i]], iip != 0);
            add(v[index[i + 1]], v[index[i + 1]], true);
        }
    } else if constexpr (primclass == GS_TRIANGLE_CLASS && iip == 0) {
        for (int i = 0; i + 2 < count; i += 3) {
            add(v[index[i]], v[index[i]], false);
            add(v[index[i + 1]], v[index[i + 1]], false);
            add(v[index[i + 2]], v[index[i + 2]], true);
        }
    } else {
        for (int i = 0; i < count; i++)
            add(v[index[i]], v[index[i]], true);
    }

    // The offset is in the same sixteenths as X and Y, so it is subtracted before scaling: X =
    // 33008 with OFX = 32768 gives 240 / 16 = 15. Depth and fog pass through unchanged.
    const __m128 off = _mm_setr_ps(static_cast<float>(ctx.XYOFFSET.OFX), static_cast<float>(ctx.XYOFFSET.OFY), 0, 0);
    const __m128 scale = _mm_setr_ps(1.0f / 16, 1.0f / 16, 1.0f, 1.0f);
    auto toFloat = [](__m128i u) {
        // Unsigned lanes: the two halves converted apart so values above 2^31 stay positive.
        const __m128i hi = _mm_srli_epi32(u, 16), lo = _mm_and_si128(u, _mm_set1_epi32(0xFFFF));
        // Each half converts exactly, so only this sum rounds.
        return _mm_add_ps(_mm_mul_ps(_mm_cvtepi32_ps(hi), _mm_set1_ps(65536.0f)), _mm_cvtepi32_ps(lo));
    };
    vt.m_min.p = _mm_mul_ps(_mm_sub_ps(toFloat(pmin), off), scale);
    vt.m_max.p = _mm_mul_ps(_mm_sub_ps(toFloat(pmax), off), scale);

    if constexpr (color) {
        vt.m_min.c = _mm_cvtepu8_epi32(cmin);
        vt.m_max.c = _mm_cvtepu8_epi32(cmax);
    } else {
        // Equal bounds make Update report the colour as constant.
        vt.m_min.c = vt.m_max.c = _mm_setzero_si128();
    }

    if constexpr (tme) {
        if constexpr (fst) {
            const __m128 s = _mm_setr_ps(1.0f / 16, 1.0f / 16, 1.0f, 1.0f);
            vt.m_min.t = _mm_mul_ps(tmin, s);
            vt.m_max.t = _mm_mul_ps(tmax, s);
        } else {
            // TW and TH are exponents: TW = 8 turns an S/Q of 0.5 into texel 128. The Q lanes stay
            // unscaled for Update's overflow test and level of detail.
            const __m128 s = _mm_setr_ps(static_cast<float>(1 << ctx.TEX0.TW), static_cast<float>(1 << ctx.TEX0.TH), 1.0f, 1.0f);
            vt.m_min.t = _mm_mul_ps(tmin, s);
            vt.m_max.t = _mm_mul_ps(tmax, s);
            vt.m_nan_mask = static_cast<u32>(_mm_movemask_ps(nan));
        }
    } else {
        vt.m_min.t = vt.m_max.t = _mm_setzero_ps();
        vt.m_nan_mask = 0;
    }
}

// Update calls through the table without a null check, so every slot must be filled. The index
// order is the reverse of the template argument order.
void GSVertexTraceFMM::Populate(GSVertexTrace& vt) {
#define ZV_FMM(cls, iip, tme, fst, color) vt.m_fmm[color][fst][tme][iip][cls] = &FindMinMax<cls, iip, tme, fst, color>
// Sprites ignore iip in FindMinMax, so both slots share the iip 0 instance.
#define ZV_FMM_CLASSES(tme, fst, color)                                                  \
    ZV_FMM(GS_POINT_CLASS, 0, tme, fst, color);                                          \
    ZV_FMM(GS_POINT_CLASS, 1, tme, fst, color);                                          \
    ZV_FMM(GS_LINE_CLASS, 0, tme, fst, color);                                           \
    ZV_FMM(GS_LINE_CLASS, 1, tme, fst, color);                                           \
    ZV_FMM(GS_TRIANGLE_CLASS, 0, tme, fst, color);                                       \
    ZV_FMM(GS_TRIANGLE_CLASS, 1, tme, fst, color);                                       \
    vt.m_fmm[color][fst][tme][0][GS_SPRITE_CLASS] = &FindMinMax<GS_SPRITE_CLASS, 0, tme, fst, color>; \
    vt.m_fmm[color][fst][tme][1][GS_SPRITE_CLASS] = &FindMinMax<GS_SPRITE_CLASS, 0, tme, fst, color>;
#define ZV_FMM_COLOR(tme, fst) \
    ZV_FMM_CLASSES(tme, fst, 0) \
    ZV_FMM_CLASSES(tme, fst, 1)
    // These must run before the loop below, which copies the untextured entries from fst 0 to fst
    // 1.
    ZV_FMM_COLOR(0, 0)
    ZV_FMM_COLOR(1, 0)
    ZV_FMM_COLOR(1, 1)
    // Without texturing the coordinate kind does not matter.
    for (int color = 0; color < 2; color++)
        for (int iip = 0; iip < 2; iip++)
            for (int cls = 0; cls < 4; cls++)
                vt.m_fmm[color][1][0][iip][cls] = vt.m_fmm[color][0][0][iip][cls];
#undef ZV_FMM_COLOR
#undef ZV_FMM_CLASSES
#undef ZV_FMM
}

void GSVertexTracePopulateFunctions(GSVertexTrace& vt) { GSVertexTraceFMM::Populate(vt); }

}  // namespace isa_native
