// The vertex kick: one body for every primitive type, register form and flag combination. Each
// handler instance decodes its register into m_current_vertex and runs ProcessVertexKick with the
// primitive type and the auto-flush choice as constants, so the per-vertex path tests neither.
// Included by GSStateKickTables.cpp only, which instantiates every handler and builds them for
// SSE4.1 (as the vertex trace and the swizzle code are): every box below is a few lane-wise
// minimums and maximums, and the vertex decode is byte shuffles and blends.
#pragma once

#include "GS/GS.h"
#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"

#include <smmintrin.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

namespace gs_kick {

// Vertices of one primitive of a PRIM type.
constexpr u32 VertsPerPrim(u32 prim) {
    return prim == 0 ? 1 : (prim == 1 || prim == 2 || prim == 6) ? 2 : (prim == 7 ? 1 : 3);
}

// The draw grows past these only through a VERTEX COUNT flush, which keeps every index in 16 bits.
constexpr u32 VertexCountLimit(u32 prim) {
    return prim <= 2 ? 16378 : prim == 6 ? 32764 : 65531;
}

constexpr u32 PrimClass(u32 prim) {
    return prim == 0 ? 0 : prim <= 2 ? 1 : prim <= 5 ? 2 : prim == 6 ? 3 : 7;
}

// Boxes and rectangles are four 32-bit lanes (x0, y0, x1, y1); the ring entries are (x, y, x, y),
// so a lane-wise minimum of entries gives the low corner in lanes 0-1 and a maximum the high corner
// in lanes 2-3.
inline __m128i Min32(__m128i a, __m128i b) { return _mm_min_epi32(a, b); }
inline __m128i Max32(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }
// Lanes 2 and 3.
inline __m128i HighLanes() { return _mm_set_epi32(-1, -1, 0, 0); }
inline __m128i Corners(__m128i lo, __m128i hi) { return _mm_blend_epi16(lo, hi, 0xF0); }
inline __m128i Load(const GSVector4i& v) { return _mm_load_si128(reinterpret_cast<const __m128i*>(&v)); }
// (x1, y1, x0, y0).
inline __m128i SwapCorners(__m128i r) { return _mm_shuffle_epi32(r, _MM_SHUFFLE(1, 0, 3, 2)); }

// Each x lane into [x0, x1] of the rectangle, each y lane into [y0, y1].
inline __m128i ClampInto(__m128i v, __m128i rect) {
    const __m128i lo = _mm_shuffle_epi32(rect, _MM_SHUFFLE(1, 0, 1, 0));
    const __m128i hi = _mm_shuffle_epi32(rect, _MM_SHUFFLE(3, 2, 3, 2));
    return Min32(Max32(v, lo), hi);
}

// Accepted unless the box lies wholly outside the scissor widened by half a pixel: the box with its
// high corner made exclusive, clamped into the widened scissor, keeps an area. For a box whose x1 is
// at least its x0 and a scissor with an area that is x0 < cull.x1 and x1 + 1 > cull.x0 (and the
// same for y), one compare of four lanes; the scissor's own area is the second compare. The lanes
// are all ones where a condition holds.
inline __m128i ScissorMask(__m128i box, const GSVector4i& cull) {
    const __m128i c = Load(cull);
    const __m128i cs = SwapCorners(c);
    const __m128i l = Corners(cs, _mm_add_epi32(box, _mm_set_epi32(1, 1, 0, 0)));
    const __m128i r = Corners(box, cs);
    return _mm_and_si128(_mm_cmpgt_epi32(l, r), _mm_blend_epi16(_mm_set1_epi32(-1), _mm_cmpgt_epi32(c, cs), 0xF0));
}
inline bool AllLanes(__m128i m) { return _mm_movemask_epi8(m) == 0xFFFF; }

// Triangles and sprites cover the pixels whose top-left sample lies inside; when upscaling only an
// edge lying exactly on a pixel boundary is excluded, so thin primitives keep the pixels they touch.
inline __m128i RoundBox(__m128i b, bool native) {
    if (native) {
        const __m128i t = _mm_and_si128(_mm_add_epi32(b, _mm_set_epi32(-1, -1, 15, 15)), _mm_set1_epi32(~15));
        return _mm_add_epi32(t, _mm_set_epi32(1, 1, 0, 0));
    }
    const __m128i on_edge = _mm_cmpeq_epi32(_mm_and_si128(b, _mm_set1_epi32(15)), _mm_setzero_si128());
    return _mm_add_epi32(b, _mm_and_si128(on_edge, HighLanes()));
}

// The pixels of a box: arithmetic shifts, the high corner exclusive.
inline __m128i PixelRect(__m128i b) { return _mm_add_epi32(_mm_srai_epi32(b, 4), _mm_set_epi32(1, 1, 0, 0)); }

inline bool SameXY(__m128i a, __m128i b) { return (_mm_movemask_epi8(_mm_cmpeq_epi32(a, b)) & 0xFF) == 0xFF; }

inline int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// A float to i32 as the auto-flush texel arithmetic wants it: NaN and anything outside the range
// become INT_MIN, so no conversion is undefined.
inline int ToInt(float f) {
    if (!(f >= -2147483648.0f && f < 2147483648.0f))
        return INT_MIN;
    return static_cast<int>(f);
}

}  // namespace gs_kick

template <u32 prim, bool auto_flush>
__attribute__((always_inline)) inline void GSState::ProcessVertexKick(bool skip) {
    using namespace gs_kick;
    constexpr u32 n = VertsPerPrim(prim);

    if (GSConfig.BufferedDraws && CheckOverlapVerts(n))
        Flush(GSFlushReason::CONTEXTCHANGE);

    if constexpr (auto_flush) {
        const GSVertexQueue& q = *m_vertex_queue;
        const u32 icount = m_index_queue->count;
        // Strips and fans test every other triangle: a strip's neighbours share an edge, so only
        // the pairs need a look unless a TEXFLUSH asked for every one.
        constexpr bool parity = prim == 4 || prim == 5;
        if (!skip && icount != 0 && q.count + 1 - q.start >= n && (!parity || !(icount & 1) || m_texflush_pending) &&
            m_prim_reg->TME && (prim == 6 || GSConfig.AutoFlushMode != 1)) {
            // Without mipmapping a texture based at neither buffer is IsAutoFlushDraw's first "no",
            // and that is the common textured draw: answered here without the call.
            const GSDrawingContext& ctx = *m_current_context;
            const u32 tbp = static_cast<u32>(ctx.TEX0.TBP0);
            if ((ctx.TEX1.MXL != 0 && ctx.TEX1.MMIN >= 2 && ctx.TEX1.MMIN <= 5) ||
                tbp == static_cast<u32>(ctx.FRAME.FBP) * 32 || tbp == static_cast<u32>(ctx.ZBUF.ZBP) * 32) {
                int layer = 0;
                if (IsAutoFlushDraw(prim, layer))
                    CheckAutoFlushOverlap<prim>(layer);
            }
        }
    }

    // The option first: with its default nothing else needs looking at.
    if (const u8 mode = GSConfig.DepthAdjustment; (mode == 1 || mode == 2) && GSIsHardwareRenderer() &&
                                                  GSLocalMemory::m_psm[(m_current_context->ZBUF.U64 >> 24) & 0x3F]
                                                          .bitsPerPixel == 32) {
        u32& z = m_current_vertex.Z;
        z = mode == 1 ? ((z >> 8) & 0xFFFF00u) | (z & 0xFFu) : z & 0xFFFFFFu;
    }

    // Taken only now: any flush above may have made another draw slot current, and the vertex
    // belongs beside the unfinished primitive the flush moved there.
    GSVertexQueue& q = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;

    const u32 at = q.count;
    const __m128i* const cv = reinterpret_cast<const __m128i*>(&m_current_vertex);
    const __m128i vhi = _mm_load_si128(cv + 1);
    __m128i* const slot = reinterpret_cast<__m128i*>(&q.data[at]);
    _mm_store_si128(slot, _mm_load_si128(cv));
    _mm_store_si128(slot + 1, vhi);
    // (X, Y, X, Y) widened to 32 bits, the offset taken off.
    const __m128i pos = _mm_sub_epi32(_mm_cvtepu16_epi32(_mm_shuffle_epi32(vhi, 0)), Load(m_xy_offset));
    const u32 xc = q.xy_count;
    _mm_store_si128(reinterpret_cast<__m128i*>(&q.xy[xc & 3]), pos);
    if constexpr (prim == 5) {
        if (q.start == at)
            _mm_store_si128(reinterpret_cast<__m128i*>(&q.xy_start), pos);
    }
    q.count = at + 1;
    q.xy_count = xc + 1;

    if (q.count - q.start < n)
        return;

    // The box of the primitive in 1/16 pixel, offset removed. The tests are combined without
    // branches: the kick's longest chain ends in one decision.
    __m128i b = _mm_setzero_si128();
    bool keep = !skip && !m_scissor_empty;
    if (keep) {
        const __m128i p1 = pos;
        if constexpr (n == 1) {
            b = p1;
            keep = AllLanes(ScissorMask(b, m_current_context->scissor_cull));
        } else if constexpr (n == 2) {
            const __m128i p0 = Load(q.xy[(xc - 1) & 3]);
            b = Corners(Min32(p0, p1), Max32(p0, p1));
            if constexpr (prim == 6) {
                b = RoundBox(b, m_native_scale);
                if (m_prim_reg->AA1 && IsCoverageAlphaSupported())
                    b = _mm_add_epi32(b, _mm_set_epi32(16, 16, -16, -16));
                const __m128i area = _mm_blend_epi16(_mm_set1_epi32(-1), _mm_cmpgt_epi32(b, SwapCorners(b)), 0xF0);
                keep = AllLanes(_mm_and_si128(area, ScissorMask(b, m_current_context->scissor_cull)));
            } else {
                keep = AllLanes(ScissorMask(b, m_current_context->scissor_cull));
            }
        } else {
            const __m128i pa = Load(prim == 5 ? q.xy_start : q.xy[(xc - 2) & 3]);
            const __m128i pb = Load(q.xy[(xc - 1) & 3]);
            b = Corners(Min32(Min32(pa, pb), p1), Max32(Max32(pa, pb), p1));
            const bool distinct = !SameXY(pa, pb) & !SameXY(pb, p1) & !SameXY(pa, p1);
            b = RoundBox(b, m_native_scale);
            if (m_prim_reg->AA1 && IsCoverageAlphaSupported())
                b = _mm_add_epi32(b, _mm_set_epi32(16, 16, -16, -16));
            const __m128i area = _mm_blend_epi16(_mm_set1_epi32(-1), _mm_cmpgt_epi32(b, SwapCorners(b)), 0xF0);
            keep = distinct & AllLanes(_mm_and_si128(area, ScissorMask(b, m_current_context->scissor_cull)));
        }
    }

    if (!keep) {
        if constexpr (prim == 2 || prim == 4) {
            q.start++;
            if (q.count >= m_vertex_capacity)
                GrowVertexBuffer();
        } else if constexpr (prim == 5) {
            // No index moves on this path, so a fan whose triangles are all dropped would otherwise
            // carry count past what 16-bit indices can name. Rim vertices no index uses are given up:
            // the newest one moves down next to the centre (or the last referenced vertex); its ring
            // entry already holds its position.
            if (q.count >= VertexCountLimit(prim)) {
                const u32 floor = iq.count != 0 ? std::max(q.indexed, q.start + 1) : q.start + 1;
                if (floor < q.count - 1) {
                    q.data[floor] = q.data[q.count - 1];
                    q.count = floor + 1;
                }
            }
            if (q.count >= m_vertex_capacity)
                GrowVertexBuffer();
        } else {
            q.count = q.start;
        }
        return;
    }

    if (iq.count == 0)
        BeginDraw();

    if (q.count >= m_vertex_capacity)
        GrowVertexBuffer();

    // GrowVertexBuffer replaces the buffers behind the queue records, never the records.
    u16* idx = iq.data + iq.count;
    if constexpr (prim == 0) {
        idx[0] = static_cast<u16>(q.start);
        q.start = q.indexed = q.start + 1;
    } else if constexpr (prim == 1 || prim == 6) {
        idx[0] = static_cast<u16>(q.start);
        idx[1] = static_cast<u16>(q.start + 1);
        if constexpr (prim == 6) {
            if (!m_environment.PRIM.FST)
                q.data[q.start].Q = q.data[q.start + 1].Q;
        }
        q.start = q.indexed = q.start + 2;
    } else if constexpr (prim == 2) {
        u32 s = q.start;
        if (q.indexed < s) {
            q.data[q.indexed] = q.data[s];
            q.data[q.indexed + 1] = q.data[s + 1];
            q.count = q.indexed + 2;
            s = q.indexed;
        }
        idx[0] = static_cast<u16>(s);
        idx[1] = static_cast<u16>(s + 1);
        q.start = s + 1;
        q.indexed = s + 2;
    } else if constexpr (prim == 3) {
        idx[0] = static_cast<u16>(q.start);
        idx[1] = static_cast<u16>(q.start + 1);
        idx[2] = static_cast<u16>(q.start + 2);
        q.start = q.indexed = q.start + 3;
    } else if constexpr (prim == 4) {
        if (q.indexed < q.start) {
            // Destination below the source: ascending copies never overwrite what is still to move.
            q.data[q.indexed] = q.data[q.start];
            q.data[q.indexed + 1] = q.data[q.start + 1];
            q.data[q.indexed + 2] = q.data[q.start + 2];
            q.count = q.indexed + 3;
            q.start = q.indexed;
        }
        idx[0] = static_cast<u16>(q.start);
        idx[1] = static_cast<u16>(q.start + 1);
        idx[2] = static_cast<u16>(q.start + 2);
        q.indexed = q.start + 3;
        q.start++;
    } else if constexpr (prim == 5) {
        idx[0] = static_cast<u16>(q.start);
        idx[1] = static_cast<u16>(q.count - 2);
        idx[2] = static_cast<u16>(q.count - 1);
        q.indexed = q.count;
    }
    iq.count += n;

    const __m128i r = PixelRect(b);
    const __m128i d = iq.count == n ? r : Corners(Min32(Load(m_draw_rect), r), Max32(Load(m_draw_rect), r));
    _mm_store_si128(reinterpret_cast<__m128i*>(&m_draw_rect), ClampInto(d, Load(m_current_context->scissor_rect)));

    if (q.count > VertexCountLimit(prim))
        Flush(GSFlushReason::VERTEXCOUNT);
}

// The rectangle half of the automatic flush: the texels the new primitive reads at `layer` against
// what the pending draw has already written.
template <u32 prim>
void GSState::CheckAutoFlushOverlap(int layer) {
    using namespace gs_kick;
    constexpr u32 n = VertsPerPrim(prim);
    const GSDrawingContext& ctx = *m_current_context;
    const GSVertexQueue& q = *m_vertex_queue;
    const GSIndexQueue& iq = *m_index_queue;
    const bool fst = m_prim_reg->FST;
    const int ofx = static_cast<int>(ctx.XYOFFSET.OFX), ofy = static_cast<int>(ctx.XYOFFSET.OFY);
    const bool mipmap = ctx.TEX1.MXL != 0 && ctx.TEX1.MMIN >= 2 && ctx.TEX1.MMIN <= 5;
    const float k16 = static_cast<float>(static_cast<int>(static_cast<s16>(static_cast<u16>(ctx.TEX1.K) << 4) >> 4)) *
                      0.0625f;
    const float s2 = static_cast<float>(1 << ctx.TEX1.L);
    const int tw = 1 << ctx.TEX0.TW, th = 1 << ctx.TEX0.TH;

    auto texel = [&](const GSVertex& v, bool truncate, int& u, int& t) {
        if (fst) {
            u = (v.U >> 4) >> layer;
            t = (v.V >> 4) >> layer;
            return;
        }
        float s = v.S / v.Q, tt = v.T / v.Q;
        s = 1.0f < s ? 1.0f : s;
        tt = 1.0f < tt ? 1.0f : tt;
        const float fu = static_cast<float>(tw) * s, fv = static_cast<float>(th) * tt;
        u = (truncate ? ToInt(fu) : ToInt(std::roundf(fu))) >> layer;
        t = (truncate ? ToInt(fv) : ToInt(std::roundf(fv))) >> layer;
    };

    const GSVertex* verts[3];
    if constexpr (n == 1) {
        verts[0] = &m_current_vertex;
    } else if constexpr (n == 2) {
        verts[0] = &q.data[q.count - 1];
        verts[1] = &m_current_vertex;
    } else {
        verts[0] = prim == 5 ? &q.data[q.start] : &q.data[q.count - 2];
        verts[1] = &q.data[q.count - 1];
        verts[2] = &m_current_vertex;
    }

    GSVector4i pr(INT_MAX, INT_MAX, INT_MIN, INT_MIN), tr(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
    int lo = INT_MAX, hi = INT_MIN;
    for (u32 i = 0; i < n; i++) {
        const GSVertex& v = *verts[i];
        const int x = (static_cast<int>(v.X) - ofx) >> 4, y = (static_cast<int>(v.Y) - ofy) >> 4;
        int u, t;
        texel(v, i == n - 1, u, t);
        pr = GSVector4i(std::min(pr.x, x), std::min(pr.y, y), std::max(pr.z, x), std::max(pr.w, y));
        tr = GSVector4i(std::min(tr.x, u), std::min(tr.y, t), std::max(tr.z, u), std::max(tr.w, t));
        if (mipmap) {
            const float lod = (fst || ctx.TEX1.LCM) ? k16 : k16 - std::log2f(std::fabs(v.Q)) * s2;
            lo = std::min(lo, ToInt(std::floor(lod)));
            hi = std::max(hi, ToInt(std::ceil(lod)));
        }
    }
    if (mipmap && (layer < lo || layer > hi))
        return;
    auto widen = [](GSVector4i& r) {
        if (r.x == r.z)
            r.z++;
        if (r.y == r.w)
            r.w++;
    };
    widen(pr);
    widen(tr);
    auto clampInto = [](const GSVector4i& a, const GSVector4i& b) {
        return GSVector4i(Clamp(a.x, b.x, b.z), Clamp(a.y, b.y, b.w), Clamp(a.z, b.x, b.z), Clamp(a.w, b.y, b.w));
    };
    auto nonEmpty = [](const GSVector4i& r) { return r.z > r.x && r.w > r.y; };
    if (!nonEmpty(clampInto(pr, ctx.scissor_rect)))
        return;

    int eu, ev;
    texel(q.data[iq.data[iq.count - 1]], false, eu, ev);

    auto region = [](int& a, int& b, int& e, u32 mode, int mn, int mx) {
        if (mode == 2) {
            a = std::min(std::max(a, mn), mx);
            b = std::min(std::max(b, mn), mx);
            e = std::min(std::max(e, mn), mx);
        } else if (mode == 3) {
            a = std::min(std::max(a, mx), mn | mx);
            b = std::min(std::max(b, mx), mn | mx);
            e = std::min(std::max(e, mx), mn | mx);
        }
    };
    region(tr.x, tr.z, eu, ctx.CLAMP.WMS, static_cast<int>(ctx.CLAMP.MINU) >> layer,
           static_cast<int>(ctx.CLAMP.MAXU) >> layer);
    region(tr.y, tr.w, ev, ctx.CLAMP.WMT, static_cast<int>(ctx.CLAMP.MINV) >> layer,
           static_cast<int>(ctx.CLAMP.MAXV) >> layer);

    const GSPixelFormatInfo& tpsm = GSLocalMemory::m_psm[ctx.TEX0.PSM];
    const GSPixelFormatInfo& fpsm = GSLocalMemory::m_psm[ctx.FRAME.PSM];
    if (tpsm.isDepth == fpsm.isDepth && !nonEmpty(clampInto(tr, m_draw_rect)))
        return;

    if (m_texflush_pending) {
        Flush(GSFlushReason::AUTOFLUSH);
        return;
    }

    const int pw = tpsm.pageSize.x, ph = tpsm.pageSize.y;
    if (((eu ^ tr.x) & -pw) == 0 && ((ev ^ tr.y) & -ph) == 0)
        return;

    const int fpw = fpsm.pageSize.x, fph = fpsm.pageSize.y;
    if (tpsm.bitsPerPixel == fpsm.bitsPerPixel && ctx.TEX0.TBW == ctx.FRAME.FBW) {
        const int xorx = tpsm.isDepth != fpsm.isDepth ? fpw / 2 : 0;
        const int xory = tpsm.isDepth != fpsm.isDepth ? fph / 2 : 0;
        for (u32 r = iq.count; r >= n; r -= n) {
            GSVector4i br(INT_MAX, INT_MAX, INT_MIN, INT_MIN);
            for (u32 i = r - n; i < r; i++) {
                const GSVertex& v = q.data[iq.data[i]];
                const int x = ((static_cast<int>(v.X) - ofx) >> 4) ^ xorx;
                const int y = ((static_cast<int>(v.Y) - ofy) >> 4) ^ xory;
                br = GSVector4i(std::min(br.x, x), std::min(br.y, y), std::max(br.z, x), std::max(br.w, y));
            }
            widen(br);
            if (nonEmpty(clampInto(clampInto(tr, br), ctx.scissor_rect))) {
                Flush(GSFlushReason::AUTOFLUSH);
                return;
            }
        }
        return;
    }

    const int fppr = static_cast<int>(ctx.FRAME.FBW) * 64 / fpw;
    const int tppr = static_cast<int>(ctx.TEX0.TBW) * 64 / pw;
    if (fppr == tppr || (tr.w / ph <= 1 && fppr >= tppr)) {
        const GSVector4i tp((tr.x & -pw) / pw, (tr.y & -ph) / ph, ((tr.z + pw - 1) & -pw) / pw,
                            ((tr.w + ph - 1) & -ph) / ph);
        const GSVector4i& d = m_draw_rect;
        const GSVector4i fp((d.x & -fpw) / fpw, (d.y & -fph) / fph, ((d.z + fpw - 1) & -fpw) / fpw,
                            ((d.w + fph - 1) & -fph) / fph);
        if (nonEmpty(clampInto(fp, tp)))
            Flush(GSFlushReason::AUTOFLUSH);
        return;
    }
    Flush(GSFlushReason::AUTOFLUSH);
}

namespace gs_kick {

// The second half of a vertex, (X | Y << 16, Z, U | V << 16, FOG), from each form of the position
// registers; `kept` is the half as it stands, whose U and V (and FOG for XYZ2) stay. One 16-byte
// store of the result: the kick then copies the vertex whole, and a load that covers several
// smaller stores would wait for all of them.
inline __m128i PackedXYZF2(__m128i xyz, __m128i kept) {
    const __m128i xy = _mm_shufflelo_epi16(xyz, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i zf = _mm_and_si128(_mm_srli_epi32(_mm_shuffle_epi32(xyz, _MM_SHUFFLE(3, 3, 2, 0)), 4),
                                     _mm_setr_epi32(0, 0xFFFFFF, 0, 0xFF));
    return _mm_blend_epi16(_mm_blend_epi16(xy, zf, 0xCC), kept, 0x30);
}
inline __m128i PackedXYZ2(__m128i xyz, __m128i kept) {
    const __m128i xy = _mm_shufflelo_epi16(xyz, _MM_SHUFFLE(3, 1, 2, 0));
    const __m128i z = _mm_shuffle_epi32(xyz, _MM_SHUFFLE(3, 2, 2, 0));
    return _mm_blend_epi16(_mm_blend_epi16(xy, z, 0x0C), kept, 0xF0);
}
inline __m128i RegXYZF2(u64 v, __m128i kept) {
    const __m128i t = _mm_shuffle_epi32(_mm_cvtsi64_si128(static_cast<long long>(v)), _MM_SHUFFLE(1, 1, 1, 0));
    const __m128i z = _mm_and_si128(t, _mm_setr_epi32(-1, 0xFFFFFF, 0, 0));
    return _mm_blend_epi16(_mm_blend_epi16(z, _mm_srli_epi32(t, 24), 0xC0), kept, 0x30);
}
inline __m128i RegXYZ2(u64 v, __m128i kept) {
    return _mm_blend_epi16(_mm_cvtsi64_si128(static_cast<long long>(v)), kept, 0xF0);
}
// The ADC bit, bit 111 of a PACKED position.
inline bool ADC(__m128i xyz) { return (_mm_movemask_epi8(xyz) & (1 << 13)) != 0; }

inline bool SameClass(u32 a, u32 b) { return PrimClass(a & 7) == PrimClass(b & 7); }

}  // namespace gs_kick

// A write that cannot draw (ADC, XYZ3, XYZF3) judges the changed registers only when the class or
// the offset changed: the next drawing kick sees the rest, and a run of ADC vertices stays cheap.
inline void GSState::CheckFlushesForSkip() {
    if (!gs_kick::SameClass(static_cast<u32>(m_queued_environment.PRIM.PRIM), static_cast<u32>(m_environment.PRIM.PRIM)) ||
        (m_dirty_regs & (1u << 18)))
        CheckFlushes();
}

// CheckFlushes has nothing to judge while no register changed or no primitive waits; the test is
// made here so that the common vertex pays no call.
template <u32 prim, bool auto_flush, class Decode>
inline void GSState::StorePositionAndKick(bool skip, Decode decode) {
    if (skip)
        CheckFlushesForSkip();
    else if (m_dirty_regs != 0 && m_index_queue->count != 0)
        CheckFlushes();
    __m128i* const cv = reinterpret_cast<__m128i*>(&m_current_vertex) + 1;
    _mm_store_si128(cv, decode(_mm_load_si128(cv)));
    if constexpr (prim == 7)
        m_vertex_queue->count = m_vertex_queue->start;
    else
        ProcessVertexKick<prim, auto_flush>(skip);
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFPackedRegHandlerXYZF2(const GIFPackedReg* r) {
    const __m128i xyz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    StorePositionAndKick<prim, auto_flush>(adc || gs_kick::ADC(xyz),
                                           [xyz](__m128i kept) { return gs_kick::PackedXYZF2(xyz, kept); });
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFPackedRegHandlerXYZ2(const GIFPackedReg* r) {
    const __m128i xyz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r));
    StorePositionAndKick<prim, auto_flush>(adc || gs_kick::ADC(xyz),
                                           [xyz](__m128i kept) { return gs_kick::PackedXYZ2(xyz, kept); });
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFRegHandlerXYZF2(const GIFReg* r) {
    u64 v;
    std::memcpy(&v, r, 8);
    StorePositionAndKick<prim, auto_flush>(adc != 0, [v](__m128i kept) { return gs_kick::RegXYZF2(v, kept); });
}

template <u32 prim, u32 adc, bool auto_flush>
void GSState::GIFRegHandlerXYZ2(const GIFReg* r) {
    u64 v;
    std::memcpy(&v, r, 8);
    StorePositionAndKick<prim, auto_flush>(adc != 0, [v](__m128i kept) { return gs_kick::RegXYZ2(v, kept); });
}

// The fused STQ, RGBA, XYZ run: one call per tag, CheckFlushes once for the whole run.
template <u32 prim, bool auto_flush, bool xyzf>
void GSState::PackedRunSTQRGBAXYZ(const GIFPackedReg* r, u32 count) {
    CheckFlushes();
    const u8* p = reinterpret_cast<const u8*>(r);
    const u8* end = p + static_cast<size_t>(count) * 16;
    const u8* last = nullptr;
    // The vertex is built in registers a half at a time and stored once per half: S, T, the low
    // byte of each colour lane, Q; then X | Y << 16, Z, the U and V it keeps, FOG.
    const __m128i colour_bytes = _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i smallest_normal = _mm_set1_epi32(0x00800000);
    __m128i* const cv = reinterpret_cast<__m128i*>(&m_current_vertex);
    for (; p < end; p += 48) {
        last = p;
        const __m128i st = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16));
        const __m128i xyz = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32));
        const __m128i q = _mm_shuffle_epi32(st, _MM_SHUFFLE(2, 2, 2, 2));
        const __m128i qbits =
            _mm_or_si128(q, _mm_and_si128(_mm_cmpeq_epi32(q, _mm_setzero_si128()), smallest_normal));
        _mm_store_si128(cv, _mm_unpacklo_epi64(st, _mm_unpacklo_epi32(_mm_shuffle_epi8(c, colour_bytes), qbits)));
        const __m128i kept = _mm_load_si128(cv + 1);
        _mm_store_si128(cv + 1, xyzf ? gs_kick::PackedXYZF2(xyz, kept) : gs_kick::PackedXYZ2(xyz, kept));
        if constexpr (prim == 7)
            m_vertex_queue->count = m_vertex_queue->start;
        else
            ProcessVertexKick<prim, auto_flush>(gs_kick::ADC(xyz));
    }
    // With no group there is no STQ of this run to take Q from; the register keeps its value rather
    // than reading the quadword before the run, which may lie outside the caller's buffer.
    if (last)
        std::memcpy(&m_packed_q, last + 8, 4);
}

template <u32 prim, bool auto_flush>
void GSState::GIFPackedRegHandlerSTQRGBAXYZF2(const GIFPackedReg* r, u32 count) {
    PackedRunSTQRGBAXYZ<prim, auto_flush, true>(r, count);
}

template <u32 prim, bool auto_flush>
void GSState::GIFPackedRegHandlerSTQRGBAXYZ2(const GIFPackedReg* r, u32 count) {
    PackedRunSTQRGBAXYZ<prim, auto_flush, false>(r, count);
}
