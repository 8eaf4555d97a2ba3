#include "GS/GSVertexTrace.h"

#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"

#include <algorithm>
#include <cstring>

GSVertexTrace::GSVertexTrace(const GSVertexTraceOwner* state) : m_state(state) {
    std::memset(&m_min, 0, sizeof(m_min));
    std::memset(&m_max, 0, sizeof(m_max));
    std::memset(&m_alpha, 0, sizeof(m_alpha));
    m_filter.value = 0;
    isa_native::GSVertexTracePopulateFunctions(*this);
}

namespace {
// log2 from the float's bits: exponent plus a quadratic in the mantissa.
float Log2(float x) {
    u32 bits;
    std::memcpy(&bits, &x, 4);
    const int e = static_cast<int>((bits >> 23) & 0xFF) - 127;
    const u32 mb = (bits & 0x7FFFFF) | 0x3F800000;
    float m;
    std::memcpy(&m, &mb, 4);
    auto f = [](u32 b) {
        float v;
        std::memcpy(&v, &b, 4);
        return v;
    };
    const float c0 = f(0x3E515A4B), c1 = f(0xBF8649E9), c2 = f(0x401221A2);
    return static_cast<float>(e) + (m - 1.0f) * ((c0 * m + c1) * m + c2);
}

float Lane(__m128 v, int i) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}
}  // namespace

// The float bounds cannot see depth differences below float precision (16777216 and 16777217 are
// one float): recheck a constant z on the integer depths. Sprites carry depth on the second vertex
// of each pair. An odd first value is combined with AND, an even one with OR; either way the result
// equals the first value only when no examined depth differs from it in the direction that matters.
bool GSVertexTrace::DepthIsConstant(const void* vertex, int count) const {
    const GSVertex* v = static_cast<const GSVertex*>(vertex);
    const int start = m_primclass == GS_SPRITE_CLASS ? 1 : 0, step = m_primclass == GS_SPRITE_CLASS ? 2 : 1;
    if (start >= count)
        return true;
    const u32 first = v[start].Z;
    // AND only clears bits and OR only sets them, so once the value differs it stays different:
    // each block of vertices may end the walk early.
    auto walk = [&](auto combine) {
        u32 acc = first;
        for (int i = start + step; i < count;) {
            const int end = std::min(count, i + 64 * step);
            for (; i < end; i += step)
                acc = combine(acc, v[i].Z);
            if (acc != first)
                return false;
        }
        return true;
    };
    if (first & 1)
        return walk([](u32 a, u32 z) { return a & z; });
    return walk([](u32 a, u32 z) { return a | z; });
}

bool GSVertexTrace::CorrectDepthTrace(const void* vertex, int count) {
    if ((m_eq & EQ_Z) && !DepthIsConstant(vertex, count))
        m_eq &= ~EQ_Z;
    return (m_eq & EQ_Z) != 0;
}

void GSVertexTrace::Update(const void* vertex, const u16* index, int v_count, int i_count, GS_PRIM_CLASS primclass) {
    if (i_count == 0)
        return;
    // The class comes from a game register (PRIM type 7 is class 7); the finders cover 0..3 only.
    if (primclass > GS_SPRITE_CLASS)
        return;
    m_primclass = primclass;

    const GIFRegPRIM& PRIM = m_state->Prim();
    const GSDrawingContext& ctx = m_state->Context();
    const u32 iip = static_cast<u32>(PRIM.IIP), tme = static_cast<u32>(PRIM.TME), fst = static_cast<u32>(PRIM.FST);
    const u32 color = !(tme && ctx.TEX0.TFX == 1 && ctx.TEX0.TCC == 1);
    m_fmm[color][fst][tme][iip][primclass](*this, vertex, index, i_count);

    if (fst == 0 && !m_stq_overflow && static_cast<double>(Lane(m_min.t, 2)) > 1e30) {
        Console.WriteLn(Color_StrongOrange, "Vertex Trace: float overflow detected ! min %e max %e",
                        static_cast<double>(Lane(m_min.t, 2)), static_cast<double>(Lane(m_max.t, 2)));
        m_stq_overflow = true;
    }

    if (PRIM.AA1 && !PRIM.ABE && (primclass == GS_LINE_CLASS || primclass == GS_TRIANGLE_CLASS)) {
        const __m128i keep = _mm_setr_epi32(-1, -1, -1, 0), alpha = _mm_setr_epi32(0, 0, 0, 128);
        m_min.c = _mm_or_si128(_mm_and_si128(m_min.c, keep), alpha);
        m_max.c = _mm_or_si128(_mm_and_si128(m_max.c, keep), alpha);
    }

    m_alpha.valid = false;
    m_eq = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi32(m_min.c, m_max.c))) |
           (static_cast<u32>(_mm_movemask_ps(_mm_cmpeq_ps(m_min.p, m_max.p))) << 16) |
           (static_cast<u32>(_mm_movemask_ps(_mm_cmpeq_ps(m_min.t, m_max.t))) << 20);

    if (ctx.TEST.ZTE && ctx.TEST.ZTST >= 2)
        CorrectDepthTrace(vertex, v_count);

    if (tme) {
        const GIFRegTEX1& TEX1 = ctx.TEX1;
        m_filter.mag_linear = static_cast<u32>(TEX1.MMAG);
        // The linear minification modes; the reserved 6 and 7 are none of them.
        m_filter.min_linear = TEX1.MMIN == 1 || TEX1.MMIN == 4 || TEX1.MMIN == 5;
        if (TEX1.MXL == 0) {
            m_filter.linear = m_filter.mag_linear;
        } else {
            const float K = static_cast<float>(static_cast<s32>(static_cast<u32>(TEX1.K) << 20) >> 20) / 16.0f;
            if (TEX1.LCM || fst) {
                m_lod[0] = m_lod[1] = K;
            } else {
                const float scale = static_cast<float>(1 << TEX1.L);
                const float a = -Log2(Lane(m_max.t, 2)) * scale + K;
                const float b = -Log2(Lane(m_min.t, 2)) * scale + K;
                m_lod[0] = a < b ? a : b;
                m_lod[1] = a < b ? b : a;
            }
            if (m_lod[1] <= 0)
                m_filter.linear = m_filter.mag_linear;
            else if (m_lod[0] > 0)
                m_filter.linear = m_filter.min_linear;
            else
                m_filter.linear = m_filter.mag_linear | m_filter.min_linear;
        }
    }
    // The filtering option is applied on every draw, textured or not.
    switch (GSConfig.TextureFiltering) {
        case 0: m_filter.use_linear = 0; break;
        case 1: m_filter.use_linear = 1; break;
        case 3: m_filter.use_linear = primclass == GS_SPRITE_CLASS ? m_filter.linear : 1; break;
        default: m_filter.use_linear = m_filter.linear; break;
    }
}
