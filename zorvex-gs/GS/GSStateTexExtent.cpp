// Which texels a draw can read (texel rectangle, edges reached or wrapped), the smallest texture size
// that still covers them, and the clamp of projected coordinates too large to interpolate.
#include "GS/GSState.h"

#include "GS/GS.h"
#include "GS/GSStateAnalysis.h"
#include "GS/Renderers/Common/GSRenderer.h"
#include "common/Console.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <immintrin.h>

namespace {

// These values are compared directly with the CLAMP register's WMS and WMT fields after a cast, so
// their order must not change.
enum : u32 { WM_REPEAT = 0, WM_CLAMP, WM_REGION_CLAMP, WM_REGION_REPEAT };

struct Lanes {
    float x, y, z, w;
};

// _mm_store_ps requires a 16-byte aligned address, hence the alignas on the buffer.
Lanes ToLanes(__m128 v) {
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return {f[0], f[1], f[2], f[3]};
}

// v must not be zero, because __builtin_clz(0) is undefined. The callers below either test for a
// nonzero value first or pass the XOR of two different numbers.
int HighestBit(u32 v) { return 31 - __builtin_clz(v); }

// Every bit below the highest set bit of v.
u32 BitsBelowHighest(u32 v) { return (1u << HighestBit(v)) - 1u; }

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

// Bounds the result of (v & msk) | fix for v in [min, max], with *out_end exclusive, and returns
// whether the mapping alters a coordinate in that range. With fix = 0, msk = 7 and the range
// 5..10, the coordinates map to 5, 6, 7, 0, 1, 2, so the result is 0..8 and true. The code gets
// there by lowering lo to 0 and raising hi to 15 before masking.
bool UsesRegionRepeat(int fix, int msk, int min, int max, int* out_min, int* out_end) {
    if ((min < 0) != (max < 0)) {
        // Across zero the mapping folds both ends; the whole region may be read.
        *out_min = fix;
        *out_end = (msk | fix) + 1;
        return true;
    }
    const u32 ufix = static_cast<u32>(fix), umsk = static_cast<u32>(msk);
    u32 lo = static_cast<u32>(min), hi = static_cast<u32>(max);
    bool changed;
    // A single coordinate is altered if it lacks a fixed bit or has a bit outside both fix and
    // msk. Handling it here also keeps lo ^ hi nonzero for HighestBit.
    if (lo == hi) {
        changed = (~lo & ufix) != 0 || (lo & ~(ufix | umsk)) != 0;
    } else {
        // g: every bit that varies somewhere in [min, max].
        const u32 g = (1u << HighestBit(lo ^ hi) << 1) - 1u;
        // Bits above g are the same for the whole range, while bits inside g take both values
        // somewhere in it. A fixed bit must therefore be set in the constant part to count as
        // unchanged, and lo | g collects the bits that are set at least once.
        changed = (~(lo & ~g) & ufix) != 0 || ((lo | g) & ~(ufix | umsk)) != 0;
        // Bits the mapping forces to a value; the extremes of the mapped range set the lower bits
        // to whatever gives the smallest and largest result.
        const u32 m = g & (~umsk | ufix);
        // Counting up from lo, the first value that sets this forced bit has zeros below it, and
        // it is still within hi. Since the mapping overrides the bit itself, that value gives the
        // smaller result. The step for hi mirrors this with ones.
        if ((m & ~lo) != 0)
            lo &= ~BitsBelowHighest(m & ~lo);
        if ((hi & m) != 0)
            hi |= BitsBelowHighest(hi & m);
    }
    *out_min = static_cast<int>((lo & umsk) | ufix);
    *out_end = static_cast<int>((hi & umsk) | ufix) + 1;
    return changed;
}

GSVector4i GSState::GetTEX0Rect(const GSDrawingContext& ctx) {
    const GIFRegTEX0& TEX0 = ctx.TEX0;
    const GIFRegCLAMP& CLAMP = ctx.CLAMP;
    auto axis = [](u32 wm, int size, int minv, int maxv, int& start, int& end) {
        switch (wm) {
            case WM_REGION_CLAMP:
                start = minv;
                end = maxv;
                break;
            // In region repeat the MAX field holds the bits forced on and the MIN field the mask,
            // so maxv is the lowest texel reachable and maxv | minv the highest.
            case WM_REGION_REPEAT:
                start = maxv;
                end = maxv | minv;
                break;
            default:
                start = 0;
                end = size;
                break;
        }
    };
    GSVector4i r;
    axis(static_cast<u32>(CLAMP.WMS), 1 << TEX0.TW, static_cast<int>(CLAMP.MINU), static_cast<int>(CLAMP.MAXU), r.x, r.z);
    axis(static_cast<u32>(CLAMP.WMT), 1 << TEX0.TH, static_cast<int>(CLAMP.MINV), static_cast<int>(CLAMP.MAXV), r.y, r.w);
    return r;
}

// Starts from the area the wrap modes allow (R), compares it with the texel range of the vertex
// trace to set the edge bits, then narrows R to what the draw reads. R has exclusive ends and
// finishes non-empty inside B. Edge bits are 1 left, 2 top, 4 right and 8 bottom. The vertex trace
// must already describe the current draw.
GSState::TextureMinMaxResult GSState::GetTextureMinMax(GIFRegTEX0 TEX0, GIFRegCLAMP CLAMP, bool linear,
                                                       bool clamp_to_size) {
    const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
    const u32 wms = static_cast<u32>(CLAMP.WMS), wmt = static_cast<u32>(CLAMP.WMT);
    const int minu = static_cast<int>(CLAMP.MINU), maxu = static_cast<int>(CLAMP.MAXU);
    const int minv = static_cast<int>(CLAMP.MINV), maxv = static_cast<int>(CLAMP.MAXV);

    // The area the wrap modes let the draw read.
    auto area = [](u32 wm, int size, int mn, int mx, int& a0, int& a1) {
        switch (wm) {
            case WM_REGION_CLAMP:
                a0 = mn;
                a1 = mx + 1;
                break;
            case WM_REGION_REPEAT:
                a0 = mx;
                a1 = (mn | mx) + 1;
                break;
            default:
                a0 = 0;
                a1 = size;
                break;
        }
    };
    GSVector4i R;
    area(wms, tw, minu, maxu, R.x, R.z);
    area(wmt, th, minv, maxv, R.y, R.w);

    GSVector4i B;
    // When the result must fit the declared size, a region outside it is pulled in. Otherwise B is
    // the union of texture and region, so a region beyond the declared size survives the later
    // clamps.
    if (clamp_to_size) {
        B = GSVector4i(0, 0, tw, th);
        R = GSVector4i(Clamp(R.x, B.x, B.z), Clamp(R.y, B.y, B.w), Clamp(R.z, B.x, B.z), Clamp(R.w, B.y, B.w));
    } else {
        B = GSVector4i(std::min(0, R.x), std::min(0, R.y), std::max(tw, R.z), std::max(th, R.w));
    }

    const GSVertexTrace& vt = m_vertex_trace;
    const Lanes tmin = ToLanes(vt.m_min.t), tmax = ToLanes(vt.m_max.t);
    const Lanes pmin = ToLanes(vt.m_min.p), pmax = ToLanes(vt.m_max.p);
    u8 edge_bits = 0;

    // Coordinates this large cannot be converted to int. All four edges count as reached and R
    // keeps the whole wrap area.
    if (tmax.x >= FLT_MAX || tmin.x <= -FLT_MAX || tmax.y >= FLT_MAX || tmin.y <= -FLT_MAX) {
        edge_bits = 15;
    } else {
        float c0 = tmin.x, c1 = tmin.y, c2 = tmax.x, c3 = tmax.y;
        if (linear) {
            c0 -= 0.5f;
            c1 -= 0.5f;
            c2 += 0.5f;
            c3 += 0.5f;
            // Bilinear taps left of texel 0 of a draw that starts inside it read nothing new.
            if (!clamp_to_size) {
                // With tmin.x = 0.25 the left tap at -0.25 would floor to -1 and set edge bit 1.
                // Raised to 0, it stays inside.
                if (std::floor(tmin.x) == 0.0f)
                    c0 = std::max(c0, 0.0f);
                if (std::floor(tmin.y) == 0.0f)
                    c1 = std::max(c1, 0.0f);
            }
        }
        // Texels stepped per pixel. The divisor is at least 1, so a draw with no width or height
        // does not divide by zero.
        const float gx = (tmax.x - tmin.x) / std::max(1.0f, pmax.x - pmin.x);
        const float gy = (tmax.y - tmin.y) / std::max(1.0f, pmax.y - pmin.y);

        // A sprite (or 1:1 quad list) cut by the scissor reads only the texels of its visible part.
        const u32 cls = vt.m_primclass;
        const u32 n_needed = cls == GS_TRIANGLE_CLASS ? 3 : 2;
        if (m_gap_state != HasGaps && m_index_queue->count >= n_needed &&
            (cls == GS_SPRITE_CLASS ||
             (cls == GS_TRIANGLE_CLASS && gx == 1.0f && gy == 1.0f && TrianglesFormQuadList<false>(m_vertex_queue->data, m_index_queue->data, m_index_queue->count)))) {
            const GSVector4i P(static_cast<int>(std::ceil(pmin.x)), static_cast<int>(std::ceil(pmin.y)),
                               static_cast<int>(std::floor(pmax.x)), static_cast<int>(std::floor(pmax.y)));
            const GSVector4i& sc = m_current_context->scissor_rect;
            const GSVector4i K(Clamp(P.x, sc.x, sc.z), Clamp(P.y, sc.y, sc.w), Clamp(P.z, sc.x, sc.z),
                               Clamp(P.w, sc.y, sc.w));
            // K differs from P when the scissor cuts the draw. The first primitive's vertices then
            // tell whether texture coordinates run with or against the positions, which decides
            // the end to trim.
            if (!(K == P)) {
                const GSVertex* v = m_vertex_queue->data;
                const u16* idx = m_index_queue->data;
                const GSVertex& a = v[idx[0]];
                const GSVertex& b = v[idx[1]];
                const GSVertex& c = v[idx[cls == GS_TRIANGLE_CLASS ? 2 : 1]];
                const bool tri = cls == GS_TRIANGLE_CLASS;
                const bool fst = m_prim_reg->FST;
                // In a triangle, b may share a's column or row, so c is tested as well.
                const bool x_up = a.X < b.X || (tri && a.X < c.X);
                const bool y_up = a.Y < b.Y || (tri && a.Y < c.Y);
                bool u_up, v_up;
                if (fst) {
                    u_up = a.U < b.U || (tri && a.U < c.U);
                    v_up = a.V < b.V || (tri && a.V < c.V);
                } else {
                    // The second vertex over the first one's Q: a sprite is drawn with one Q.
                    u_up = b.S / a.Q > a.S / a.Q || (tri && c.S / c.Q > a.S / a.Q);
                    v_up = b.T / a.Q > a.T / a.Q || (tri && c.T / c.Q > a.T / a.Q);
                }
                // Moves the texel ends inward by the pixels cut off, rounding the texel count down
                // so that the trim does not overshoot. For a sprite covering pixels 0..100 and
                // texels 0..100 with the scissor starting at 20, l is 20 and r is 0. This leaves
                // texels 20..100, or 0..80 when the texture is mirrored.
                auto cut = [](int k0, int p0, int k1, int p1, float g, bool pos_up, bool tex_up, int wm, int size,
                              float& t0, float& t1) {
                    const float l = k0 > p0 ? std::floor(static_cast<float>(k0 - p0) * g) : 0.0f;
                    const float r = k1 < p1 ? std::floor(static_cast<float>(p1 - k1) * g) : 0.0f;
                    const float n0 = pos_up == tex_up ? t0 + l : t0 + r;
                    const float n1 = pos_up == tex_up ? t1 - r : t1 - l;
                    if (wm == WM_REGION_REPEAT)
                        return;
                    // The trim is dropped if the shortened range still spans two repeats of the
                    // texture. With size 64, the range 10..70 compares texels 10 and 69, which lie
                    // in different repeats.
                    if (wm == WM_REPEAT &&
                        ((static_cast<int>(n0) ^ static_cast<int>(n1 - 1.0f)) & -size) != 0)
                        return;
                    t0 = n0;
                    t1 = n1;
                };
                cut(K.x, P.x, K.z, P.z, gx, x_up, u_up, static_cast<int>(wms), tw, c0, c2);
                cut(K.y, P.y, K.w, P.w, gy, y_up, v_up, static_cast<int>(wmt), th, c1, c3);
            }
        }

        const GSVector4i F(static_cast<int>(std::floor(c0)), static_cast<int>(std::floor(c1)),
                           static_cast<int>(std::floor(c2)), static_cast<int>(std::floor(c3)));
        // The edges are tested against the full wrap area, so this has to run before narrow
        // shrinks R.
        if (F.x < R.x)
            edge_bits |= 1;
        if (F.y < R.y)
            edge_bits |= 2;
        if (F.z >= R.z)
            edge_bits |= 4;
        if (F.w >= R.w)
            edge_bits |= 8;

        // The end increment: an exclusive end normally lies one past the last texel read; the
        // hardware renderer's sampling of a 1:1 draw ending on a pixel edge does not reach it.
        const bool hw_area = GSIsHardwareRenderer() && cls != GS_POINT_CLASS && cls != GS_LINE_CLASS;
        auto end_inc = [&](float g, float pmax_c) {
            if (!hw_area || g < 1.0f)
                return 1;
            // A gradient above 1 also gets 0. For a 1:1 draw ending at pixel 64 and texel 64 of a
            // clamped 128-texel texture, the end becomes 64 instead of 65.
            return (g == 1.0f && pmax_c != std::floor(pmax_c)) ? 1 : 0;
        };
        auto narrow = [&](u32 wm, int size, int mn, int mx, int f0, int f1, int e, int& r0, int& r1, u8 bits,
                          int field_size) {
            switch (wm) {
                case WM_REPEAT:
                    // Narrowing is possible when both ends fall in the same repeat; otherwise the
                    // full size stays. With size 64, texels 70..90 become 6..26, giving r0 = 6
                    // and, with e = 1, r1 = 27. Masking with size - 1 also handles negative
                    // coordinates.
                    if (((f0 ^ f1) & -size) == 0) {
                        r0 = std::max(r0, f0 & (size - 1));
                        r1 = std::min(r1, (f1 & (size - 1)) + e);
                    }
                    break;
                case WM_CLAMP:
                case WM_REGION_CLAMP:
                    // Coordinates beyond the far edge all read the last texel, so the start stops
                    // at r1 - 1. Likewise, coordinates wholly before the start leave the first
                    // texel.
                    if (r0 < f0)
                        r0 = std::min(f0, r1 - 1);
                    if (f1 + 1 < r1)
                        r1 = std::max(f1, r0) + e;
                    break;
                default: {
                    int lo, end;
                    // The MAX field is passed as fix and the MIN field as msk. The mapped range
                    // replaces the earlier bounds instead of intersecting with them.
                    const bool changed = UsesRegionRepeat(mx, mn, f0, f1, &lo, &end);
                    r0 = lo;
                    r1 = end;
                    if (changed || mx >= field_size)
                        edge_bits |= bits;
                    break;
                }
            }
        };
        narrow(wms, tw, minu, maxu, F.x, F.z, end_inc(gx, pmax.x), R.x, R.z, 1 | 4, static_cast<int>(TEX0.TW));
        narrow(wmt, th, minv, maxv, F.y, F.w, end_inc(gy, pmax.y), R.y, R.w, 2 | 8, static_cast<int>(TEX0.TH));
    }

    auto clamp_into = [&] {
        R = GSVector4i(Clamp(R.x, B.x, B.z), Clamp(R.y, B.y, B.w), Clamp(R.z, B.x, B.z), Clamp(R.w, B.y, B.w));
    };
    clamp_into();
    // Example: a region at 100..131 clamped to a 64-texel texture starts as 64..64. A draw reading
    // texels 10..20 leaves it empty, and because R.x has reached B.z the start steps back to give
    // 63..64. If one axis is empty, the other is widened by a texel too, and the final clamp trims
    // what passes B.
    if (R.z <= R.x || R.w <= R.y) {
        // Never an empty rectangle: the draw reads at least one texel.
        if (R.x < B.z)
            R.z += 1;
        else
            R.x -= 1;
        if (R.y < B.w)
            R.w += 1;
        else
            R.y -= 1;
        clamp_into();
    }
    return {R, edge_bits};
}

// Returns a copy of TEX0 with TW and TH adjusted to the texels the draw reaches; the context
// itself is unchanged. st holds the minimum s and t, then the maximum s and t, in texels.
GIFRegTEX0 GSDrawingContext::GetSizeFixedTEX0(const GSVector4& st, bool linear, bool mipmap) const {
    if (mipmap)
        return TEX0;  // every level keeps its own size
    float s0 = st.x, t0 = st.y, s1 = st.z, t1 = st.w;
    if (linear) {
        s0 -= 0.5f;
        t0 -= 0.5f;
        s1 += 0.5f;
        t1 += 0.5f;
    }
    const int uf = static_cast<int>(std::floor(s0)), uc = static_cast<int>(std::ceil(s1));
    const int vf = static_cast<int>(std::floor(t0)), vc = static_cast<int>(std::ceil(t1));
    int tw = static_cast<int>(TEX0.TW), th = static_cast<int>(TEX0.TH);

    // Estimates the highest texel read along one axis. Clamp modes bound the end coordinate,
    // region repeat combines the fixed bits with the largest masked value, and plain repeat falls
    // back to the last texel once the range leaves the texture.
    auto extent = [](u32 wm, int size_log2, int f, int c, int mn, int mx) {
        const int limit = size_log2 <= 10 ? (1 << size_log2) - 1 : 0;
        switch (wm) {
            case WM_CLAMP: return std::min(c, limit);
            case WM_REGION_CLAMP: return std::min(std::max(mn, c), mx);
            case WM_REGION_REPEAT: return f >= 0 ? (mx | std::min(mn & limit, c)) : (mx | (mn & limit));
            default: return (f >= 0 && c <= limit) ? c : limit;
        }
    };
    const u32 wms = static_cast<u32>(CLAMP.WMS), wmt = static_cast<u32>(CLAMP.WMT);
    const int U = extent(wms, tw, uf, uc, static_cast<int>(CLAMP.MINU), static_cast<int>(CLAMP.MAXU));
    const int V = extent(wmt, th, vf, vc, static_cast<int>(CLAMP.MINV), static_cast<int>(CLAMP.MAXV));

    // Sizes past what the renderers allocate shrink to what the draw reads...
    if (tw + th > 18) {
        while (tw > 3 && (1 << (tw - 1)) >= U)
            tw--;
        while (th > 3 && (1 << (th - 1)) >= V)
            th--;
    }
    // ...and a region may lie outside the declared size.
    auto grow = [](u32 wm, int& size_log2, int extent_v) {
        // Growth stops at 1024 texels. A 64-texel axis whose region reaches 300 goes from 6 to 9,
        // which is 512 texels.
        if ((wm == WM_REGION_CLAMP || wm == WM_REGION_REPEAT) && size_log2 <= 9) {
            while ((1 << size_log2) < extent_v && size_log2 < 10)
                size_log2++;
        }
    };
    grow(wms, tw, U);
    grow(wmt, th, V);

    GIFRegTEX0 out = TEX0;
    // A size still above 10 is stored as 0, matching the limit of 0 that extent uses for such
    // sizes.
    out.TW = static_cast<u64>(tw > 10 ? 0 : tw);
    out.TH = static_cast<u64>(th > 10 ? 0 : th);
    return out;
}

// Rebuilds the draw with unshared vertices, replaces S or T in primitives whose projected
// coordinates are NaN or reach the limit, then recomputes the texture bounds in the vertex trace.
// It relies on that trace to decide whether a rewrite is needed, so the trace must be current on
// entry.
template <u32 primclass>
void GSState::RewriteVerticesIfLargeSTImpl(const GSVector4& st_limit, bool clamp_only) {
    const GIFRegPRIM& PRIM = *m_prim_reg;
    if (!PRIM.TME || PRIM.FST)
        return;
    const GIFRegCLAMP& CLAMP = m_current_context->CLAMP;
    const GIFRegTEX0& TEX0 = m_current_context->TEX0;
    auto clamps = [](u32 wm) { return wm == WM_CLAMP || wm == WM_REGION_CLAMP; };
    const bool mask[4] = {!clamp_only || clamps(static_cast<u32>(CLAMP.WMS)),
                          !clamp_only || clamps(static_cast<u32>(CLAMP.WMT)), !clamp_only, !clamp_only};
    const float tw = static_cast<float>(1 << TEX0.TW), th = static_cast<float>(1 << TEX0.TH);
    GSVertexTrace& vt = m_vertex_trace;
    const Lanes tmin = ToLanes(vt.m_min.t), tmax = ToLanes(vt.m_max.t);
    // The trace keeps coordinates in texels while st_limit is in units of the texture size, hence
    // the division.
    const float value[4] = {std::fabs(tmin.x / tw), std::fabs(tmin.y / th), std::fabs(tmax.x / tw),
                            std::fabs(tmax.y / th)};
    const float limit[4] = {st_limit.x, st_limit.y, st_limit.z, st_limit.w};
    // A NaN forces the rewrite whatever the limits and wrap modes say.
    bool trigger = vt.m_nan_mask != 0;
    for (int k = 0; k < 4; k++)
        trigger |= mask[k] && limit[k] <= value[k];
    if (!trigger)
        return;

    const u32 n = m_index_queue->count;
    if (n > 65535) {
        // Indices are 16-bit: the rewritten draw would need more vertices than they address.
        ConsoleLogWriter<LOGLEVEL_WARNING>::WriteLn(Color_StrongOrange,
                                                    "Large ST detected but too many vertices to rewrite safely.");
        return;
    }
    // The buffers must be large enough for one vertex per index before src and dst are read from
    // the queue below.
    while (m_vertex_capacity < n)
        GrowVertexBuffer();

    constexpr u32 group = primclass == GS_POINT_CLASS ? 1 : primclass == GS_TRIANGLE_CLASS ? 3 : 2;
    const GSVertex* src = m_vertex_queue->data;
    GSVertex* dst = m_vertex_queue->scratch;
    u16* idx = m_index_queue->data;
    // Results go to the scratch buffer, leaving the source intact. A vertex shared by several
    // primitives can then be changed for one of them without disturbing the others. The indices
    // are overwritten in place, after the group's own have been read.
    for (u32 i = 0; i + group <= n; i += group) {
        GSVertex out[group];
        for (u32 k = 0; k < group; k++)
            out[k] = src[idx[i + k]];
        // A sprite is drawn with its second vertex's Q for both corners.
        auto q_of = [&](u32 k) { return primclass == GS_SPRITE_CLASS ? out[group - 1].Q : out[k].Q; };
        bool flagged[2];
        float clamp_value[2];
        for (int axis = 0; axis < 2; axis++) {
            const float lim = limit[axis];
            bool hi = false, lo = false, nan = false;
            for (u32 k = 0; k < group; k++) {
                const float c = (axis == 0 ? out[k].S : out[k].T) / q_of(k);
                hi |= c >= lim;
                lo |= c <= -lim;
                nan |= std::isnan(c);
            }
            // NaN is replaced even on an axis that clamp_only exempts from the limit.
            flagged[axis] = nan || (mask[axis] && (hi || lo));
            // The whole primitive gets one value on a flagged axis: with a limit of 2047,
            // projected coordinates of 5000, 6000 and 3 all become 2047. A primitive that passes
            // both limits, or contains a NaN, gets 0. For an unflagged axis the value is not used.
            clamp_value[axis] = (nan || (hi && lo)) ? 0.0f : hi ? lim : -lim;
        }
        // With both coordinates replaced by constants, perspective no longer matters and Q can be
        // 1.
        if (flagged[0] && flagged[1]) {
            for (u32 k = 0; k < group; k++) {
                out[k].S = clamp_value[0];
                out[k].T = clamp_value[1];
                out[k].Q = 1.0f;
            }
        } else if (flagged[0] || flagged[1]) {
            // The other axis still needs its original Q, so the replacement is multiplied by Q and
            // the later division gives clamp_value back.
            const int axis = flagged[0] ? 0 : 1;
            float q[group];
            for (u32 k = 0; k < group; k++)
                q[k] = q_of(k);
            for (u32 k = 0; k < group; k++)
                (axis == 0 ? out[k].S : out[k].T) = clamp_value[axis] * q[k];
        }
        for (u32 k = 0; k < group; k++) {
            dst[i + k] = out[k];
            idx[i + k] = static_cast<u16>(i + k);
        }
    }
    // The old vertex buffer becomes the new scratch buffer. The counters must follow, because the
    // queue now holds exactly one vertex per index.
    std::swap(m_vertex_queue->data, m_vertex_queue->scratch);
    m_vertex_queue->start = m_vertex_queue->count = m_vertex_queue->indexed = n;

    // The old bounds still contain the oversized coordinates, and GetTextureMinMax reads them from
    // the trace, so they are rebuilt from the new vertices.
    float mn[4] = {FLT_MAX, FLT_MAX, FLT_MAX, FLT_MAX}, mx[4] = {-FLT_MAX, -FLT_MAX, -FLT_MAX, -FLT_MAX};
    const GSVertex* v = m_vertex_queue->data;
    for (u32 i = 0; i < n; i++) {
        // Sprite vertices now sit in consecutive pairs, so i | 1 finds the second corner, whose Q
        // applies to both. The check against n covers a leftover unpaired vertex.
        const u32 qi = primclass == GS_SPRITE_CLASS ? (i | 1) : i;
        const float q = v[qi < n ? qi : i].Q;
        const float t[4] = {v[i].S / q, v[i].T / q, v[i].Q, v[i].Q};
        for (int k = 0; k < 4; k++) {
            mn[k] = std::min(mn[k], t[k]);
            mx[k] = std::max(mx[k], t[k]);
        }
    }
    vt.m_min.t = _mm_setr_ps(mn[0] * tw, mn[1] * th, mn[2], mn[3]);
    vt.m_max.t = _mm_setr_ps(mx[0] * tw, mx[1] * th, mx[2], mx[3]);
    // Bits 20 to 23 of m_eq record which texture lanes have equal minimum and maximum. They must
    // be refreshed with the bounds, since a replaced axis may now be constant across the draw.
    const u32 eq = static_cast<u32>(_mm_movemask_ps(_mm_cmpeq_ps(vt.m_min.t, vt.m_max.t)));
    vt.m_eq = (vt.m_eq & ~(0xFu << 20)) | (eq << 20);

    if (GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame())) &&
        GSConfig.GetFlag(kGSFlagSaveRegisterDumps))
        DumpVertices(GetDrawDumpPath("%05d_vertices_st_rewrite.txt", static_cast<int>(static_cast<u32>(s_n))));
}

// Turns the runtime primitive class into a template argument, which lets the implementation use
// fixed-size arrays per primitive. Other classes are left unchanged.
void GSState::RewriteVerticesIfLargeST(const GSVector4& st_limit, bool clamp_only) {
    switch (m_vertex_trace.m_primclass) {
        case GS_POINT_CLASS: RewriteVerticesIfLargeSTImpl<GS_POINT_CLASS>(st_limit, clamp_only); break;
        case GS_LINE_CLASS: RewriteVerticesIfLargeSTImpl<GS_LINE_CLASS>(st_limit, clamp_only); break;
        case GS_TRIANGLE_CLASS: RewriteVerticesIfLargeSTImpl<GS_TRIANGLE_CLASS>(st_limit, clamp_only); break;
        case GS_SPRITE_CLASS: RewriteVerticesIfLargeSTImpl<GS_SPRITE_CLASS>(st_limit, clamp_only); break;
        default: break;
    }
}
