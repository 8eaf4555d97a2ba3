// The geometric questions renderers ask about the draw being flushed: do its triangles pair into
// quads, do its sprites tile their area, how does it cover its rectangle, and into which groups of
// mutually non-overlapping primitives it splits. Nothing here changes a vertex.
#include "GS/GSState.h"

#include "GS/GSStateAnalysis.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace {

// Indexed by a triangle's equality mask (first vertex against the other two: X0=X1, Y0=Y1, X0=X2,
// Y0=Y2). Bits 0-1: equalities that must also hold between the second and third vertex; bits 3-4:
// the position of the first hypotenuse end; bits 2-4: the row of triangle_order_lut.
constexpr u8 triangle_comparison_lut[16] = {0, 2, 21, 2, 6, 2, 16, 16, 13, 8, 13, 8, 6, 8, 16, 8};
// (right-angle corner, second hypotenuse end) by position in the triangle.
constexpr u8 triangle_order_lut[6][2] = {{1, 2}, {2, 1}, {0, 2}, {2, 0}, {0, 1}, {1, 0}};

// What two corners must share to count as the same corner of an axis-aligned quad.
enum class QuadMatch { Positions, PositionsUV, PositionsST };

template <QuadMatch M>
bool SameX(const GSVertex& a, const GSVertex& b) {
    if (a.X != b.X)
        return false;
    if constexpr (M == QuadMatch::PositionsUV)
        return a.U == b.U;
    else if constexpr (M == QuadMatch::PositionsST)
        return a.S == b.S;
    return true;
}

template <QuadMatch M>
bool SameY(const GSVertex& a, const GSVertex& b) {
    if (a.Y != b.Y)
        return false;
    if constexpr (M == QuadMatch::PositionsUV)
        return a.V == b.V;
    else if constexpr (M == QuadMatch::PositionsST)
        return a.T == b.T;
    return true;
}

u32 XYWord(const GSVertex& v) { return static_cast<u32>(v.X) | (static_cast<u32>(v.Y) << 16); }

template <QuadMatch M>
bool SameEnd(const GSVertex& a, const GSVertex& b) {
    if (XYWord(a) != XYWord(b))
        return false;
    if constexpr (M == QuadMatch::PositionsUV) {
        return a.U == b.U && a.V == b.V;
    } else if constexpr (M == QuadMatch::PositionsST) {
        // Bitwise: the hypotenuse ends are one vertex written twice, not two nearby ones.
        u64 sa, sb;
        std::memcpy(&sa, &a.S, 8);
        std::memcpy(&sb, &b.S, 8);
        return sa == sb;
    }
    return true;
}

struct QuadBox {
    int corner[2];  // positions 0..5 of the two right-angle corners within the six indices
    int x0, y0, x1, y1;  // 12.4 units
};

template <QuadMatch M>
bool AxisAlignedQuad(const GSVertex* v, const u16* idx, QuadBox& out) {
    int corner[2], first_end[2], second_end[2];
    for (int t = 0; t < 2; t++) {
        const GSVertex& p0 = v[idx[3 * t]];
        const GSVertex& p1 = v[idx[3 * t + 1]];
        const GSVertex& p2 = v[idx[3 * t + 2]];
        const u32 mask = static_cast<u32>(SameX<M>(p0, p1)) | (static_cast<u32>(SameY<M>(p0, p1)) << 1) |
                         (static_cast<u32>(SameX<M>(p0, p2)) << 2) | (static_cast<u32>(SameY<M>(p0, p2)) << 3);
        if (mask == 0)
            return false;
        const u32 e = triangle_comparison_lut[mask];
        const u32 need = e & 3;
        const u32 have = static_cast<u32>(SameX<M>(p1, p2)) | (static_cast<u32>(SameY<M>(p1, p2)) << 1);
        if ((have & need) != need)
            return false;
        first_end[t] = 3 * t + static_cast<int>(e >> 3);
        corner[t] = 3 * t + triangle_order_lut[e >> 2][0];
        second_end[t] = 3 * t + triangle_order_lut[e >> 2][1];
    }
    if (!SameEnd<M>(v[idx[first_end[0]]], v[idx[second_end[1]]]) ||
        !SameEnd<M>(v[idx[second_end[0]]], v[idx[first_end[1]]]))
        return false;
    const GSVertex& a = v[idx[corner[0]]];
    const GSVertex& b = v[idx[corner[1]]];
    out.corner[0] = corner[0];
    out.corner[1] = corner[1];
    out.x0 = std::min<int>(a.X, b.X);
    out.y0 = std::min<int>(a.Y, b.Y);
    out.x1 = std::max<int>(a.X, b.X);
    out.y1 = std::max<int>(a.Y, b.Y);
    return true;
}

// The console's hardware computes these in 32-bit lanes; the products of far-apart 12.4 values wrap
// there, and the wrapped sign is the answer it gives.
s32 Cross32(s32 ax, s32 ay, s32 bx, s32 by) {
    const u32 p = static_cast<u32>(ax) * static_cast<u32>(by) - static_cast<u32>(ay) * static_cast<u32>(bx);
    return static_cast<s32>(p);
}

}  // namespace

bool AreTrianglesQuadNonAA(const GSVertex* v, const u16* a, const u16* b) {
    static constexpr int edge[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};  // start, end, third
    for (const auto& ea : edge) {
        const u32 e = XYWord(v[a[ea[0]]]), f = XYWord(v[a[ea[1]]]);
        for (const auto& eb : edge) {
            const u32 r = XYWord(v[b[eb[0]]]), s = XYWord(v[b[eb[1]]]);
            // One orientation only: an edge whose ends coincide matches both and so never counts.
            if ((e == r && f == s) == (e == s && f == r))
                continue;
            const GSVertex& E = v[a[ea[0]]];
            const GSVertex& F = v[a[ea[1]]];
            const GSVertex& G = v[a[ea[2]]];
            const GSVertex& H = v[b[eb[2]]];
            const s32 fx = static_cast<s32>(F.X) - E.X, fy = static_cast<s32>(F.Y) - E.Y;
            const s32 c1 = Cross32(static_cast<s32>(G.X) - E.X, static_cast<s32>(G.Y) - E.Y, fx, fy);
            const s32 c2 = Cross32(static_cast<s32>(H.X) - E.X, static_cast<s32>(H.Y) - E.Y, fx, fy);
            return (c1 < 0) != (c2 < 0);
        }
    }
    return false;
}

template <bool shuffle>
bool TrianglesFormQuadList(const GSVertex* v, const u16* idx, u32 n) {
    if (n % 6 != 0)
        return false;
    if (n == 6)
        return AreTrianglesQuadNonAA(v, idx, idx + 3);
    if (n == 0)
        return true;
    QuadBox prev{};
    for (u32 i = 0; i < n; i += 6) {
        QuadBox cur;
        if (!AxisAlignedQuad<QuadMatch::Positions>(v, idx + i, cur))
            return false;
        if (i != 0) {
            // Shuffles draw 8-pixel quads 16 pixels apart: each one starts where the previous one
            // would end were it moved 8 pixels to the right.
            QuadBox moved = cur;
            if (shuffle) {
                moved.x0 -= 128;
                moved.x1 -= 128;
            }
            bool touches = false;
            if (moved.y0 == prev.y0 && moved.y1 == prev.y1)
                touches = (moved.x0 == prev.x1) != (moved.x1 == prev.x0);
            if (!touches)
                touches = moved.x0 == prev.x0 && moved.x1 == prev.x1 &&
                          ((moved.y0 == prev.y1) != (moved.y1 == prev.y0));
            if (!touches)
                return false;
        }
        prev = cur;
    }
    return true;
}

template bool TrianglesFormQuadList<false>(const GSVertex* v, const u16* idx, u32 n);
template bool TrianglesFormQuadList<true>(const GSVertex* v, const u16* idx, u32 n);

template <bool shuffle>
bool GSState::TrianglesAreQuadsImpl() {
    bool& evaluated = shuffle ? m_quads_evaluated_shuffle : m_quads_evaluated;
    bool& result = shuffle ? m_quads_result_shuffle : m_quads_result;
    if (evaluated)
        return result;
    evaluated = true;
    result = TrianglesFormQuadList<shuffle>(m_vertex_queue->data, m_index_queue->data, m_index_queue->count);
    return result;
}

template bool GSState::TrianglesAreQuadsImpl<false>();
template bool GSState::TrianglesAreQuadsImpl<true>();

bool GSState::TrianglesAreQuads(bool shuffle) {
    return shuffle ? TrianglesAreQuadsImpl<true>() : TrianglesAreQuadsImpl<false>();
}

template <u32 primclass, bool tme, bool fst>
bool GSState::GetQuadCornersImpl(const GSVertex* v, const u16* index, GSVertex& corner0, GSVertex& corner1) {
    static_assert(primclass == GS_TRIANGLE_CLASS);
    constexpr QuadMatch M = !tme ? QuadMatch::Positions : fst ? QuadMatch::PositionsUV : QuadMatch::PositionsST;
    QuadBox box;
    if (!AxisAlignedQuad<M>(v, index, box))
        return false;
    corner0 = v[index[box.corner[0]]];
    corner1 = v[index[box.corner[1]]];
    return true;
}

bool GSState::GetQuadCorners(const GSVertex* v, const u16* index, GSVertex& corner0, GSVertex& corner1) {
    switch (m_vertex_trace.m_primclass) {
        case GS_SPRITE_CLASS:
            corner0 = v[index[0]];
            corner1 = v[index[1]];
            return true;
        case GS_TRIANGLE_CLASS:
            if (!m_prim_reg->TME)
                return GetQuadCornersImpl<GS_TRIANGLE_CLASS, false, false>(v, index, corner0, corner1);
            if (!m_prim_reg->FST)
                return GetQuadCornersImpl<GS_TRIANGLE_CLASS, true, false>(v, index, corner0, corner1);
            return GetQuadCornersImpl<GS_TRIANGLE_CLASS, true, true>(v, index, corner0, corner1);
        default:
            return false;
    }
}

bool GSState::SpriteDrawWithoutGaps() {
    const GSVertex* v = m_vertex_queue->data;
    const u32 count = m_vertex_queue->indexed;
    if (count == 0)
        return false;  // no sprite: no layout to match
    const int ofx = static_cast<int>(m_current_context->XYOFFSET.OFX);
    const int ofy = static_cast<int>(m_current_context->XYOFFSET.OFY);
    auto X0 = [&](u32 k) { return static_cast<int>(v[2 * k].X); };
    auto Y0 = [&](u32 k) { return static_cast<int>(v[2 * k].Y); };
    auto X1 = [&](u32 k) { return static_cast<int>(v[2 * k + 1].X); };
    auto Y1 = [&](u32 k) { return static_cast<int>(v[2 * k + 1].Y); };
    const u32 sprites = (count + 1) / 2;
    const int w0 = X1(0) - X0(0);
    const int h0 = Y1(0) - Y0(0);
    const int wp = (w0 + 8) >> 4;
    const int hp = (h0 + 8) >> 4;
    // Sprites may land up to 15/16 of a pixel off their neighbour and still cover the same pixels.
    auto near = [](int a, int b) { return std::abs(a - b) <= 15; };

    if (wp == m_render_bounds.z) {
        for (u32 i = 1; i < sprites; i++) {
            if (!near(Y1(i) - Y0(i), h0) || !near(Y0(i), Y1(i - 1)))
                return false;
        }
        return true;
    }
    if (hp == m_render_bounds.w) {
        for (u32 i = 1; i < sprites; i++) {
            const u32 p = i - 1;
            if (X0(i) < X0(p)) {
                if (!near((X1(i) - X0(i)) + ofx, X0(p)) || !near(X0(i), ofx))
                    return false;
            } else {
                if (!near(X0(i), X1(p)))
                    return false;
                if (i + 1 < sprites && !near(Y1(i) - Y0(i), h0))
                    return false;
            }
        }
        return true;
    }
    if (hp == GSLocalMemory::m_psm[m_current_context->FRAME.PSM].pageSize.y) {
        int right = std::max(X0(0), X1(0));
        int bottom = std::max(Y0(0), Y1(0));
        for (u32 i = 1; i < sprites; i++) {
            if (Y1(i) - Y0(i) != h0)
                return false;
            const int top = std::min(Y0(i), Y1(i));
            if (top == bottom) {
                if (X1(i) - X0(i) != w0 || std::max(X0(i), X1(i)) != right)
                    return false;
            } else {
                if (top != ofy || std::min(X0(i), X1(i)) != right)
                    return false;
            }
            bottom = std::max(Y0(i), Y1(i));
            right = std::max(X0(i), X1(i));
        }
        m_overlap_state = PRIM_OVERLAP_NONE;
        return true;
    }
    return false;
}

void GSState::CalculatePrimitiveCoversWithoutGaps() {
    const bool at_origin = m_render_rect.x == 0 && m_render_rect.y == 0;
    const u32 n = m_index_queue->count;
    switch (m_vertex_trace.m_primclass) {
        case GS_POINT_CLASS:
            m_gap_state = (at_origin && m_vertex_queue->indexed < 2) ? CoversWithoutGaps : HasGaps;
            return;
        case GS_TRIANGLE_CLASS:
            if (at_origin) {
                m_gap_state = (n % 6 == 0 && TrianglesAreQuads(false)) ? CoversWithoutGaps : HasGaps;
            } else {
                if (n == 6)
                    (void)TrianglesAreQuads(false);  // fills the cache the renderer reads next
                m_gap_state = HasGaps;
            }
            return;
        case GS_SPRITE_CLASS:
            if (at_origin)
                m_gap_state = (n == 2 || SpriteDrawWithoutGaps()) ? CoversWithoutGaps : HasGaps;
            else
                m_gap_state = SpriteDrawWithoutGaps() ? SpritesWithoutGaps : HasGaps;
            return;
        default:
            m_gap_state = HasGaps;
            return;
    }
}

GSVector4 GSState::GetXYWindow(const GSVertex& v) {
    const float x = static_cast<float>(static_cast<s32>(v.X) - static_cast<s32>(m_current_context->XYOFFSET.OFX)) * 0.0625f;
    const float y = static_cast<float>(static_cast<s32>(v.Y) - static_cast<s32>(m_current_context->XYOFFSET.OFY)) * 0.0625f;
    return GSVector4(x, y, x, y);
}

GSVector4 GSState::GetTexCoords(const GSVertex& v) { return GetTexCoords(v, v.Q); }

GSVector4 GSState::GetTexCoords(const GSVertex& v, float q) {
    if (m_prim_reg->FST) {
        const float s = static_cast<float>(v.U) * 0.0625f, t = static_cast<float>(v.V) * 0.0625f;
        return GSVector4(s, t, s, t);
    }
    const float tw = static_cast<float>(1 << m_current_context->TEX0.TW);
    const float th = static_cast<float>(1 << m_current_context->TEX0.TH);
    const float s = v.S / q * tw, t = v.T / q * th;
    return GSVector4(s, t, s, t);
}

void GSState::GetQuadBBoxWindow(const GSVertex& a, const GSVertex& b, GSVector4& bbox) {
    const u32 cls = m_vertex_trace.m_primclass;
    if (cls != GS_TRIANGLE_CLASS && cls != GS_SPRITE_CLASS)
        return;
    const GSVector4 pa = GetXYWindow(a), pb = GetXYWindow(b);
    bbox = GSVector4(std::min(pa.x, pb.x), std::min(pa.y, pb.y), std::max(pa.x, pb.x), std::max(pa.y, pb.y));
}

void GSState::GetQuadBBoxWindow(const GSVertex& a, const GSVertex& b, GSVector4& bbox, GSVector4& tex_bbox,
                                bool keep_order) {
    const u32 cls = m_vertex_trace.m_primclass;
    if (cls != GS_TRIANGLE_CLASS && cls != GS_SPRITE_CLASS)
        return;
    if (!m_prim_reg->TME) {
        GetQuadBBoxWindow(a, b, bbox);
        return;
    }
    const GSVector4 pa = GetXYWindow(a), pb = GetXYWindow(b);
    // A sprite's corners share the second vertex's Q, as the sprite is drawn.
    const GSVector4 ta = cls == GS_SPRITE_CLASS ? GetTexCoords(a, b.Q) : GetTexCoords(a);
    const GSVector4 tb = GetTexCoords(b);
    if (!keep_order) {
        bbox = GSVector4(std::min(pa.x, pb.x), std::min(pa.y, pb.y), std::max(pa.x, pb.x), std::max(pa.y, pb.y));
        tex_bbox = GSVector4(std::min(ta.x, tb.x), std::min(ta.y, tb.y), std::max(ta.x, tb.x), std::max(ta.y, tb.y));
        return;
    }
    bbox = GSVector4(pa.x, pa.y, pb.x, pb.y);
    tex_bbox = GSVector4(ta.x, ta.y, tb.x, tb.y);
    if (pb.x < pa.x) {
        std::swap(bbox.x, bbox.z);
        std::swap(tex_bbox.x, tex_bbox.z);
    }
    if (pb.y < pa.y) {
        std::swap(bbox.y, bbox.w);
        std::swap(tex_bbox.y, tex_bbox.w);
    }
}

namespace {

// First and last pixel whose centre the rectangle covers under the top-left rule.
float RasterStart(float v) { return std::ceil(v); }
float RasterEnd(float v) {
    const float f = std::floor(v);
    return f == v ? v - 1.0f : f;
}

}  // namespace

void GSState::GetQuadRasterizedPoints(GSVector4& bbox, bool restore_order) {
    const bool swap_x = bbox.x > bbox.z, swap_y = bbox.y > bbox.w;
    if (swap_x)
        std::swap(bbox.x, bbox.z);
    if (swap_y)
        std::swap(bbox.y, bbox.w);
    bbox = GSVector4(RasterStart(bbox.x), RasterStart(bbox.y), RasterEnd(bbox.z), RasterEnd(bbox.w));
    if (restore_order) {
        if (swap_x)
            std::swap(bbox.x, bbox.z);
        if (swap_y)
            std::swap(bbox.y, bbox.w);
    }
}

void GSState::GetQuadRasterizedPoints(GSVector4& bbox, GSVector4& tex_bbox, bool restore_order) {
    const bool swap_x = bbox.x > bbox.z, swap_y = bbox.y > bbox.w;
    if (swap_x) {
        std::swap(bbox.x, bbox.z);
        std::swap(tex_bbox.x, tex_bbox.z);
    }
    if (swap_y) {
        std::swap(bbox.y, bbox.w);
        std::swap(tex_bbox.y, tex_bbox.w);
    }
    const GSVector4 old = bbox;
    bbox = GSVector4(RasterStart(old.x), RasterStart(old.y), RasterEnd(old.z), RasterEnd(old.w));
    // A zero-width or zero-height quad divides by zero here; the header says what callers must do.
    const float gx = (tex_bbox.z - tex_bbox.x) / (old.z - old.x);
    const float gy = (tex_bbox.w - tex_bbox.y) / (old.w - old.y);
    tex_bbox.x += (bbox.x - old.x) * gx;
    tex_bbox.z += (bbox.z - old.z) * gx;
    tex_bbox.y += (bbox.y - old.y) * gy;
    tex_bbox.w += (bbox.w - old.w) * gy;
    if (restore_order) {
        if (swap_x) {
            std::swap(bbox.x, bbox.z);
            std::swap(tex_bbox.x, tex_bbox.z);
        }
        if (swap_y) {
            std::swap(bbox.y, bbox.w);
            std::swap(tex_bbox.y, tex_bbox.w);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Primitive overlap lists
//
// Built for SSE4.1, as the library's vertex trace and swizzle code are: its lane-wise minimum and
// maximum are what every box operation here is.
#pragma GCC push_options
#pragma GCC target("sse4.1")

namespace {

// A box as four 32-bit lanes (x0, y0, -x1, -y1): uniting two boxes is one lane-wise minimum and
// their intersection one lane-wise maximum, four coordinates at once. Coordinates are 12.4 values
// and their sums, far inside +-2^20.
struct Box {
    __m128i v;

    static Box Rect(int x0, int y0, int x1, int y1) { return {_mm_setr_epi32(x0, y0, -x1, -y1)}; }
    int X0() const { return _mm_cvtsi128_si32(v); }
    int Y0() const { return _mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(1, 1, 1, 1))); }
    int X1() const { return -_mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(2, 2, 2, 2))); }
    int Y1() const { return -_mm_cvtsi128_si32(_mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3))); }
};

// Unites with anything to give that thing and intersects nothing; small enough that the sums of
// the intersection test cannot overflow.
const Box kEmptyBox = {_mm_set1_epi32(0x3FFFFFFF)};

[[gnu::always_inline]] inline __m128i Min32(__m128i a, __m128i b) { return _mm_min_epi32(a, b); }

[[gnu::always_inline]] inline __m128i Max32(__m128i a, __m128i b) { return _mm_max_epi32(a, b); }

[[gnu::always_inline]] inline void UniteBox(Box& b, const Box& o) { b.v = Min32(b.v, o.v); }

// Positive area only: boxes that merely touch do not intersect (max x0 + -(min x1) < 0 means
// max x0 < min x1). The box operations run once or twice per primitive: always inlined.
[[gnu::always_inline]] inline bool Intersects(const Box& a, const Box& b) {
    const __m128i m = Max32(a.v, b.v);
    const __m128i s = _mm_add_epi32(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(1, 0, 3, 2)));
    return (_mm_movemask_ps(_mm_castsi128_ps(s)) & 3) == 3;
}

[[gnu::always_inline]] inline void Grow(Box& b) { b.v = _mm_add_epi32(b.v, _mm_set1_epi32(-1)); }

// A box of no extent along an axis still covers the unit it starts in.
[[gnu::always_inline]] inline void Widen(Box& b) {
    const __m128i extent = _mm_add_epi32(b.v, _mm_shuffle_epi32(b.v, _MM_SHUFFLE(1, 0, 3, 2)));
    const __m128i empty = _mm_and_si128(_mm_cmpeq_epi32(extent, _mm_setzero_si128()), _mm_setr_epi32(0, 0, -1, -1));
    b.v = _mm_add_epi32(b.v, empty);
}

// A unit's extent in both frames: the axis box, and the box in u = x + y, w = x - y, which rejects
// pairs of thin diagonal primitives whose axis boxes overlap while they do not.
struct UnitBoxes {
    Box axis = kEmptyBox;
    Box diag = kEmptyBox;

    void SetPoint(int x, int y) {
        axis = Box::Rect(x, y, x, y);
        diag = Box::Rect(x + y, x - y, x + y, x - y);
    }
    void AddPoint(int x, int y) {
        UniteBox(axis, Box::Rect(x, y, x, y));
        UniteBox(diag, Box::Rect(x + y, x - y, x + y, x - y));
    }
    void SetRect(int x0, int y0, int x1, int y1) {
        axis = Box::Rect(x0, y0, x1, y1);
        SetDiagFromAxis();
    }
    // The rectangle spanned by two vertices' positions, read as whole XY words.
    void SetSpan(const GSVertex& a, const GSVertex& b) {
        const __m128i pa = _mm_unpacklo_epi16(_mm_cvtsi32_si128(static_cast<int>(XYWord(a))), _mm_setzero_si128());
        const __m128i pb = _mm_unpacklo_epi16(_mm_cvtsi32_si128(static_cast<int>(XYWord(b))), _mm_setzero_si128());
        axis.v = _mm_unpacklo_epi64(Min32(pa, pb), _mm_sub_epi32(_mm_setzero_si128(), Max32(pa, pb)));
        SetDiagFromAxis();
    }
    // The corners of a rectangle in u and w: (x0 + y0, x0 - y1, x1 + y1, x1 - y0).
    void SetDiagFromAxis() {
        const __m128i p = _mm_shuffle_epi32(axis.v, _MM_SHUFFLE(1, 2, 0, 0));  // x0, x0, -x1, y0
        const __m128i q = _mm_shuffle_epi32(axis.v, _MM_SHUFFLE(2, 3, 3, 1));  // y0, -y1, -y1, -x1
        diag.v = _mm_add_epi32(p, q);
    }
    void Unite(const UnitBoxes& o) {
        UniteBox(axis, o.axis);
        UniteBox(diag, o.diag);
    }
    // Coverage antialiasing touches the pixels around an edge, so every box grows; otherwise a box
    // of no extent still covers the pixel it starts in.
    void Adjust(bool coverage) {
        if (coverage) {
            Grow(axis);
            Grow(diag);
        } else {
            Widen(axis);
            Widen(diag);
        }
    }
};

struct Pos {
    int x, y;
    bool operator==(const Pos& o) const { return x == o.x && y == o.y; }
};

// Exact in 64 bits: the chain tests compare sides of edges anywhere in the 4096-pixel space.
s64 Cross(Pos u, Pos v) { return static_cast<s64>(u.x) * v.y - static_cast<s64>(u.y) * v.x; }

s64 Side(Pos o, Pos x, Pos y) { return Cross({y.x - o.x, y.y - o.y}, {x.x - o.x, x.y - o.y}); }

// Y and Z on opposite sides of the line O->X (a point on the line counts as the non-negative side).
bool OppositeSides(Pos o, Pos x, Pos y, Pos z) { return (Side(o, x, y) < 0) != (Side(o, x, z) < 0); }

// One index-queue position relative to a chain of the run being joined.
enum Base : u8 { kA, kC, kE, kL };
struct At {
    Base base;
    s8 off;
};
struct JoinCase {
    At eq[2];   // the position equality that selects the case
    At req[2];  // the equality it also requires
    At o, x, y, z;  // side test O->X of Y and Z; the product of Y is the case's product
};

constexpr JoinCase kStartCases[4] = {
    {{{kA, 0}, {kC, 0}}, {{kA, 2}, {kC, 2}}, {kA, 0}, {kA, 2}, {kA, 1}, {kC, 1}},
    {{{kA, 0}, {kC, 1}}, {{kA, 2}, {kC, 5}}, {kA, 0}, {kA, 2}, {kA, 1}, {kC, 0}},
    {{{kC, 0}, {kA, 1}}, {{kA, 5}, {kC, 2}}, {kA, 1}, {kA, 5}, {kA, 0}, {kC, 1}},
    {{{kC, 1}, {kA, 1}}, {{kA, 5}, {kC, 5}}, {kA, 1}, {kA, 5}, {kA, 0}, {kC, 0}},
};
constexpr JoinCase kEndCases[4] = {
    {{{kL, 1}, {kE, -2}}, {{kL, -3}, {kE, -6}}, {kL, -3}, {kL, 1}, {kL, 2}, {kE, -1}},
    {{{kL, 1}, {kE, -1}}, {{kL, -3}, {kE, -3}}, {kL, -3}, {kL, 1}, {kL, 2}, {kE, -2}},
    {{{kL, 2}, {kE, -2}}, {{kL, 0}, {kE, -6}}, {kL, 0}, {kL, 2}, {kL, 1}, {kE, -1}},
    {{{kL, 2}, {kE, -1}}, {{kL, 0}, {kE, -3}}, {kL, 0}, {kL, 2}, {kL, 1}, {kE, -2}},
};
constexpr JoinCase kReversedStartCases[4] = {
    {{{kA, 0}, {kE, -2}}, {{kE, -6}, {kA, 2}}, {kA, 0}, {kA, 2}, {kA, 1}, {kE, -1}},
    {{{kE, -1}, {kA, 0}}, {{kE, -3}, {kA, 2}}, {kA, 0}, {kA, 2}, {kA, 1}, {kE, -2}},
    {{{kA, 1}, {kE, -2}}, {{kE, -6}, {kA, 5}}, {kA, 1}, {kA, 5}, {kA, 0}, {kE, -1}},
    {{{kE, -1}, {kA, 1}}, {{kE, -3}, {kA, 5}}, {kA, 1}, {kA, 5}, {kA, 0}, {kE, -2}},
};
constexpr JoinCase kReversedEndCases[4] = {
    {{{kL, 1}, {kC, 0}}, {{kL, -3}, {kC, 2}}, {kL, -3}, {kL, 1}, {kL, 2}, {kC, 1}},
    {{{kL, 1}, {kC, 1}}, {{kL, -3}, {kC, 5}}, {kL, -3}, {kL, 1}, {kL, 2}, {kC, 0}},
    {{{kL, 2}, {kC, 0}}, {{kL, 0}, {kC, 2}}, {kL, 0}, {kL, 2}, {kL, 1}, {kC, 1}},
    {{{kL, 2}, {kC, 1}}, {{kL, 0}, {kC, 5}}, {kL, 0}, {kL, 2}, {kL, 1}, {kC, 0}},
};

// Cuts a triangle list into the units the overlap walk compares: single triangles, axis-aligned
// quads, strip and fan chains, and runs of strips laid side by side (as a mesh is often sent).
class TriangleUnits {
public:
    TriangleUnits(const GSVertex* v, const u16* idx, u32 n, bool no_chains, bool coverage)
        : m_v(v), m_idx(idx), m_n(n), m_no_chains(no_chains), m_coverage(coverage) {}

    // The unit that starts at position i: its end and its boxes.
    u32 Next(u32 i, UnitBoxes& boxes) {
        boxes = UnitBoxes();
        if (m_coverage)
            return Single(i, boxes);
        if (m_no_chains) {
            QuadBox q;
            if (m_pairing && m_n - i >= 6 && AxisAlignedQuad<QuadMatch::Positions>(m_v, m_idx + i, q)) {
                boxes.SetRect(q.x0, q.y0, q.x1, q.y1);
                return i + 6;
            }
            return Single(i, boxes);
        }
        if (m_n - i < 6)
            return Single(i, boxes);
        u32 e;
        if (m_pending_end != 0) {
            e = m_pending_end;
            m_pending_end = 0;
            return Run(i, e, boxes);
        }
        e = StripEnd(i);
        if (e - i >= 6)
            return Run(i, e, boxes);
        e = FanEnd(i);
        if (e - i >= 6) {
            AddTriangles(i, e, boxes);
            return e;
        }
        QuadBox q;
        if (m_pairing && AxisAlignedQuad<QuadMatch::Positions>(m_v, m_idx + i, q)) {
            boxes.SetRect(q.x0, q.y0, q.x1, q.y1);
            return i + 6;
        }
        return Single(i, boxes);
    }

private:
    const GSVertex* m_v;
    const u16* m_idx;
    u32 m_n;
    bool m_no_chains, m_coverage;
    bool m_pairing = true;
    u32 m_pending_end = 0;  // end of a strip chain that failed to join the previous run

    Pos P(u32 k) const {
        const GSVertex& v = m_v[m_idx[k]];
        return {v.X, v.Y};
    }

    void AddTriangles(u32 i, u32 e, UnitBoxes& boxes) const {
        for (u32 k = i; k < e; k++) {
            const Pos p = P(k);
            boxes.AddPoint(p.x, p.y);
        }
    }

    u32 Single(u32 i, UnitBoxes& boxes) {
        // Once a triangle stands alone, the draw is not a clean quad list: later pairs stay apart.
        m_pairing = false;
        AddTriangles(i, i + 3, boxes);
        return i + 3;
    }

    // Triangle j + 3 continues the strip of triangle j and lies across the shared edge from it.
    u32 StripEnd(u32 i) const {
        u32 j = i;
        while (j + 6 <= m_n && m_idx[j + 1] == m_idx[j + 3] && m_idx[j + 2] == m_idx[j + 4] &&
               OppositeSides(P(j + 3), P(j + 4), P(j), P(j + 5)))
            j += 3;
        return j + 3;
    }

    u32 FanEnd(u32 i) const {
        u32 j = i;
        while (j + 6 <= m_n && m_idx[j] == m_idx[j + 3] && m_idx[j + 2] == m_idx[j + 4] &&
               OppositeSides(P(j + 3), P(j + 4), P(j + 1), P(j + 5)))
            j += 3;
        return j + 3;
    }

    struct RunState {
        Pos v0;
        bool first_join = true;
        bool orientation = false;
        bool corner_at_start = true;
        int max_dx = 0, max_dy = 0;
    };

    u32 Resolve(At at, u32 a, u32 c, u32 e, u32 l) const {
        const u32 base = at.base == kA ? a : at.base == kC ? c : at.base == kE ? e : l;
        return static_cast<u32>(static_cast<s32>(base) + at.off);
    }

    // -1: no case's equality holds; 0: the chosen case failed; 1: passed, with its product.
    int TryCases(const JoinCase (&cases)[4], u32 a, u32 c, u32 e, u32 l, s64& product) const {
        for (const JoinCase& jc : cases) {
            if (!(P(Resolve(jc.eq[0], a, c, e, l)) == P(Resolve(jc.eq[1], a, c, e, l))))
                continue;
            if (!(P(Resolve(jc.req[0], a, c, e, l)) == P(Resolve(jc.req[1], a, c, e, l))))
                return 0;
            const Pos o = P(Resolve(jc.o, a, c, e, l)), x = P(Resolve(jc.x, a, c, e, l));
            const Pos y = P(Resolve(jc.y, a, c, e, l)), z = P(Resolve(jc.z, a, c, e, l));
            if (!OppositeSides(o, x, y, z))
                return 0;
            product = Side(o, x, y);
            return 1;
        }
        return -1;
    }

    // Does chain [c, e) continue the run whose latest chain starts at a and ends with triangle l?
    bool Join(RunState& run, u32 a, u32 l, u32 c, u32 e) const {
        s64 start = 0, end = 0;
        bool reversed = false;
        if (TryCases(kStartCases, a, c, e, l, start) != 1 || TryCases(kEndCases, a, c, e, l, end) != 1) {
            reversed = true;
            if (TryCases(kReversedStartCases, a, c, e, l, start) != 1 ||
                TryCases(kReversedEndCases, a, c, e, l, end) != 1)
                return false;
        }
        if (run.first_join) {
            if ((start < 0) != (end < 0))
                return false;
        } else if ((start >= 0) != run.orientation || (end >= 0) != run.orientation) {
            return false;
        }
        RunState next = run;
        next.orientation = reversed ? end < 0 : end >= 0;
        if (reversed)
            next.corner_at_start = !next.corner_at_start;
        const Pos corner = next.corner_at_start ? P(c) : P(e - 1);
        const int dx = std::abs(corner.x - run.v0.x), dy = std::abs(corner.y - run.v0.y);
        if (run.first_join) {
            next.max_dx = dx;
            next.max_dy = dy;
        } else {
            // Each joined strip must reach further from the run's start, or the run folds back.
            if (dx <= run.max_dx && dy <= run.max_dy)
                return false;
            next.max_dx = std::max(dx, run.max_dx);
            next.max_dy = std::max(dy, run.max_dy);
        }
        next.first_join = false;
        run = next;
        return true;
    }

    // A strip chain [i, e) of two triangles or more, and the chains that join it.
    u32 Run(u32 i, u32 e, UnitBoxes& boxes) {
        AddTriangles(i, e, boxes);
        RunState run;
        run.v0 = P(i);
        u32 a = i, l = e - 3, c = e;
        while (m_n - c >= 6 && m_idx[c + 1] == m_idx[c + 3] && m_idx[c + 2] == m_idx[c + 4]) {
            const u32 ce = StripEnd(c);
            if (ce - c < 6)
                break;
            if (!Join(run, a, l, c, ce)) {
                m_pending_end = ce;
                break;
            }
            AddTriangles(c, ce, boxes);
            a = c;
            l = ce - 3;
            c = ce;
        }
        return c;
    }
};

}  // namespace

namespace {

// A group's rectangle from its box (12.4 units relative to the window): whole pixels with one pixel of
// margin, which the renderer's per-group draw may touch along the primitives' edges.
GSVector4i OverlapGroupRect(int x0, int y0, int x1, int y1, float scale) {
    if (scale != 1.0f) {
        x0 = static_cast<int>(std::floor(static_cast<float>(x0) * scale));
        y0 = static_cast<int>(std::floor(static_cast<float>(y0) * scale));
        x1 = static_cast<int>(std::ceil(static_cast<float>(x1) * scale));
        y1 = static_cast<int>(std::ceil(static_cast<float>(y1) * scale));
    }
    return GSVector4i((x0 - 16) >> 4, (y0 - 16) >> 4, (x1 + 31) >> 4, (y1 + 31) >> 4);
}

}  // namespace

template <u32 primclass>
GSState::PRIM_OVERLAP GSState::GetPrimitiveOverlapDrawlistImpl(bool keep_groups, bool keep_rects, float scale,
                                                               u32* group_limit) {
    const u32 n = m_index_queue->count;
    if (n == 0) {
        if (group_limit)
            *group_limit = 0;
        return PRIM_OVERLAP_NONE;
    }
    const GSVertex* v = m_vertex_queue->data;
    const u16* idx = m_index_queue->data;
    const bool coverage = IsCoverageAlphaSupported();
    const int ofx = static_cast<int>(m_current_context->XYOFFSET.OFX);
    const int ofy = static_cast<int>(m_current_context->XYOFFSET.OFY);
    constexpr u32 per_prim = primclass == GS_POINT_CLASS ? 1 : primclass == GS_TRIANGLE_CLASS ? 3 : 2;

    if constexpr (primclass == GS_TRIANGLE_CLASS) {
        // A draw already known to be gap-free quads is one group, bounded by the trace.
        if (m_quads_evaluated && m_quads_result && !coverage) {
            if (keep_groups)
                m_overlap_groups.push_back(n / 3);
            else if (group_limit)
                *group_limit = 1;
            if (keep_rects) {
                // The trace's bounds are window pixels already: no offset to take off.
                alignas(16) float mn[4], mx[4];
                _mm_store_ps(mn, m_vertex_trace.m_min.p);
                _mm_store_ps(mx, m_vertex_trace.m_max.p);
                m_overlap_group_rects.push_back(OverlapGroupRect(static_cast<int>(mn[0] * 16.0f), static_cast<int>(mn[1] * 16.0f),
                                                                 static_cast<int>(mx[0] * 16.0f), static_cast<int>(mx[1] * 16.0f), scale));
            }
            return PRIM_OVERLAP_NONE;
        }
    }

    // Flag 10 (no key sets it): triangles only ever pair into quads.
    const bool no_chains = GSConfig.GetFlag(10);
    TriangleUnits triangles(v, idx, n, no_chains, coverage);
    auto next_unit = [&](u32 i, UnitBoxes& b) -> u32 {
        if constexpr (primclass == GS_POINT_CLASS) {
            b.SetSpan(v[i], v[i]);
            return i + 1;
        } else if constexpr (primclass == GS_LINE_CLASS) {
            b.SetPoint(v[idx[i]].X, v[idx[i]].Y);
            b.AddPoint(v[idx[i + 1]].X, v[idx[i + 1]].Y);
            return i + 2;
        } else if constexpr (primclass == GS_SPRITE_CLASS) {
            b.SetSpan(v[i], v[i + 1]);
            return i + 2;
        } else {
            return triangles.Next(i, b);
        }
    };

    PRIM_OVERLAP result = PRIM_OVERLAP_NONE;
    u32 groups = 0;
    // True when the walk must stop with an overlap found. The group's box goes by value: the walk
    // keeps its running boxes in registers.
    auto end_group = [&](u32 start, u32 end, bool units_remain, Box axis) -> bool {
        if (keep_groups) {
            m_overlap_groups.push_back((end - start) / per_prim);
        } else if (group_limit) {
            if (++groups == *group_limit) {
                *group_limit = groups;
                return true;
            }
        } else if (units_remain) {
            return true;
        }
        if (keep_rects)
            m_overlap_group_rects.push_back(
                OverlapGroupRect(axis.X0() - ofx, axis.Y0() - ofy, axis.X1() - ofx, axis.Y1() - ofy, scale));
        return false;
    };

    UnitBoxes group;
    u32 group_start = 0;
    for (u32 i = 0; i < n;) {
        UnitBoxes unit;
        const u32 end = next_unit(i, unit);
        unit.Adjust(coverage);
        if (Intersects(unit.axis, group.axis) & Intersects(unit.diag, group.diag)) {
            result = PRIM_OVERLAP_FOUND;
            if (end_group(group_start, i, true, group.axis))
                return PRIM_OVERLAP_FOUND;
            group = unit;
            group_start = i;
        } else {
            group.Unite(unit);
        }
        i = end;
    }
    if (end_group(group_start, n, false, group.axis))
        return PRIM_OVERLAP_FOUND;
    if (group_limit)
        *group_limit = groups;
    return result;
}

GSState::PRIM_OVERLAP GSState::GetPrimitiveOverlapDrawlist(bool keep_groups, bool keep_rects, float scale,
                                                           u32* group_limit) {
    switch (m_vertex_trace.m_primclass) {
        case GS_POINT_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_POINT_CLASS>(keep_groups, keep_rects, scale, group_limit);
        case GS_LINE_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_LINE_CLASS>(keep_groups, keep_rects, scale, group_limit);
        case GS_TRIANGLE_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_TRIANGLE_CLASS>(keep_groups, keep_rects, scale, group_limit);
        case GS_SPRITE_CLASS: return GetPrimitiveOverlapDrawlistImpl<GS_SPRITE_CLASS>(keep_groups, keep_rects, scale, group_limit);
        default: return PRIM_OVERLAP_UNDECIDED;
    }
}

GSState::PRIM_OVERLAP GSState::PrimitiveOverlap(bool keep_groups) {
    if (m_vertex_queue->indexed <= 3)
        return PRIM_OVERLAP_NONE;
    switch (m_vertex_trace.m_primclass) {
        case GS_SPRITE_CLASS:
            return GetPrimitiveOverlapDrawlistImpl<GS_SPRITE_CLASS>(keep_groups, false, 1.0f, nullptr);
        case GS_TRIANGLE_CLASS:
            if (IsCoverageAlphaSupported())
                return PRIM_OVERLAP_UNDECIDED;
            if (m_index_queue->count == 6 && TrianglesAreQuads(false))
                return PRIM_OVERLAP_NONE;
            return PRIM_OVERLAP_UNDECIDED;
        default:
            return PRIM_OVERLAP_UNDECIDED;
    }
}

#pragma GCC pop_options
