/*
 * Turns points, lines, triangles and sprites into horizontal spans and single edge pixels, and
 * hands them to the draw's setup and scanline functions. Rows are divided into bands dealt out in
 * turn to the workers, so several rasterizers can draw the same record without touching each
 * other's rows. Triangles and lines collect their spans in a fixed buffer which Flush empties
 * after one setup call, while points and sprites draw directly. The single-threaded front end
 * draws on the calling thread; the list front end queues a record to the workers whose bands it
 * meets and gathers their counts in statistics slots. Functions must be set up before a draw is
 * queued, and the workers must be idle before the code cache is reset.
 */
#include "GS/Renderers/SW/GSRasterizer.h"
#include "bridge/HostStubs.h"

#include "GS/ZorvexConfigGS.h"
#include "common/AlignedMalloc.h"
#include "common/Assertions.h"
#include "common/Console.h"
#include "common/HostSys.h"
#include "common/Threading.h"
#include "GS/GSPerfMon.h"

#include <cstdio>

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>

namespace isa_native {

namespace {

// Consumed by the next GSRasterizer constructor, which clears it whether or not it was set.
bool s_fail_next_span_buffer = false;

// The instruction gives 0x80000000 for a NaN or a value outside 32 bits, where a plain C++ cast
// would be undefined. Later clamps against the scissor rely on getting some definite integer.
inline s32 Trunc(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
// Halves go up, also below zero: 2.5 gives 3 and -2.5 gives -2.
inline int Nearest(float v) { return Trunc(std::floor(v + 0.5f)); }

// Vertex order by rising y, looked up with the three comparison bits of DrawTriangle: 1 for yb <
// ya, 2 for yc < ya, 4 for yc < yb. With y values 5, 1, 3 the bits are 1 + 2 = 3 and the row gives
// 1, 2, 0. Rows 2 and 5 describe contradictory comparisons and are fillers; the fourth column is
// padding.
constexpr u8 s_ysort[8][4] = {{0, 1, 2, 0}, {1, 0, 2, 0}, {0, 0, 0, 0}, {1, 2, 0, 0},
                              {0, 2, 1, 0}, {0, 0, 0, 0}, {2, 0, 1, 0}, {2, 1, 0, 0}};
// Identity indices for draws without an index list: the vertex pointer is moved to the primitive
// and these pick its vertices, so one set of drawing methods serves both kinds.
constexpr u16 s_tmp_index[3] = {0, 1, 2};

// The difference of two vertices over the attributes the rasterizer interpolates.
GSVertexSW Sub(const GSVertexSW& a, const GSVertexSW& b) {
    GSVertexSW d{};
    d.position.f[0] = a.position.f[0] - b.position.f[0];
    d.position.f[1] = a.position.f[1] - b.position.f[1];
    // Depth is kept as a double in the upper half of the position, since a float's 24-bit mantissa
    // cannot hold every 32-bit depth value.
    d.position.d[1] = a.position.d[1] - b.position.d[1];
    for (int k = 0; k < 4; k++) {
        d.texCoord.f[k] = a.texCoord.f[k] - b.texCoord.f[k];
        d.color.f[k] = a.color.f[k] - b.color.f[k];
    }
    return d;
}

// Passed to setup when the buffered entries are single pixels with their attributes already
// computed, so there is nothing to step along a span.
const GSVertexSW& ZeroGradient() {
    static const GSVertexSW zero{};
    return zero;
}

}  // namespace

void GSRasterizer::FailNextSpanBufferForTesting() { s_fail_next_span_buffer = true; }

GSRasterizer::GSRasterizer(GSDrawScanline* drawer, int index, int count)
    : m_drawer(drawer), m_thread_index(index), m_thread_count(std::max(count, 1)) {
    // GSRasterizerList applies the same rule to the same setting. The two must agree, or a draw
    // would be queued to workers that do not own its rows. Values outside 1 to 8 fall back to 4,
    // which is 16 rows per band.
    const int shift = GSConfig.SwRasterBandHeight;
    m_band_shift = shift >= 1 && shift <= 8 ? shift : 4;
    // The only allocation of the span buffer: drawing never grows it, so it cannot fail mid-draw.
    void* buff = nullptr;
    // The test flag skips the allocation so that the failure path below runs, and is cleared at
    // once so that it affects one constructor.
    if (!s_fail_next_span_buffer)
        buff = _aligned_malloc(sizeof(GSVertexSW) * kSpanBufferEntries, 32);
    s_fail_next_span_buffer = false;
    if (!buff)
        zvFailRel("failed to allocate storage for m_edge.buff");
    m_edge.buff = static_cast<GSVertexSW*>(buff);
    m_edge.count = 0;
    // Enough bands for 2048 rows and 16 more: with a shift of 4 that is 144 bands, or 2304 rows.
    // Rows beyond the table belong to nobody.
    m_band_entries = (2048 >> m_band_shift) + 16;
    m_band_owned = static_cast<u8*>(_aligned_malloc(static_cast<size_t>(m_band_entries), 64));
    if (!m_band_owned)
        zvFailRel("failed to allocate the band table");
    // Bands are dealt out in turn. With three workers, index 1 owns bands 1, 4, 7 and so on, so
    // each band has exactly one owner.
    for (int i = 0; i < m_band_entries; i++)
        m_band_owned[i] = (i % m_thread_count) == m_thread_index ? 1 : 0;
}

GSRasterizer::~GSRasterizer() {
    _aligned_free(m_band_owned);
    _aligned_free(m_edge.buff);
}

// A negative row shifts to a negative band and is refused, as is a row past the table, so callers
// may ask before they clip.
bool GSRasterizer::IsOneOfMyScanlines(int top) const {
    const int b = top >> m_band_shift;
    return b >= 0 && b < m_band_entries && m_band_owned[b] != 0;
}

// Tells whether a band touched by rows top up to but not including bottom is owned. The end is
// rounded up to a whole band: with 16-row bands, rows 20 to 32 (bottom 33) look at bands 1 and 2.
bool GSRasterizer::IsOneOfMyScanlines(int top, int bottom) const {
    const int last = std::min((bottom + (1 << m_band_shift) - 1) >> m_band_shift, m_band_entries);
    for (int b = std::max(top >> m_band_shift, 0); b < last; b++)
        if (m_band_owned[b])
            return true;
    return false;
}

// Returns top itself if its band is owned, else the first row of the next owned band. With 16-row
// bands and two workers, index 1 asking from row 5 gets 16. If no owned band is left the result is
// the row after the table, which ends a caller's loop on y < bottom.
int GSRasterizer::FindMyNextScanline(int top) const {
    if (IsOneOfMyScanlines(top))
        return top;
    int b = std::max(top >> m_band_shift, -1) + 1;
    while (b < m_band_entries && !m_band_owned[b])
        b++;
    return b << m_band_shift;
}

// The sum grows at the end of each completed Draw; passing reset starts a new count after reading
// this one.
int GSRasterizer::GetPixels(bool reset) {
    const int p = static_cast<int>(m_pixels.sum);
    if (reset)
        m_pixels.sum = 0;
    return p;
}

// Works from the record alone, so a draw split among workers is still counted once. It returns 0
// in the cases where Draw returns early, counts a whole batch of points as 1 as DrawPoint does,
// and drops an incomplete last primitive: 7 indices of triangles give 2. Degenerate and clipped
// primitives are included.
int GSRasterizer::CountPrimitives(const GSRasterizerData& data) {
    if (!data.vertices || data.vertexCount <= 0 || (data.indices && data.indexCount <= 0) ||
        !data.global.setupPrim || !data.global.drawScanline)
        return 0;
    const int count = data.indices ? data.indexCount : data.vertexCount;
    switch (data.primClass) {
        case GS_POINT_CLASS: return 1;
        case GS_TRIANGLE_CLASS: return count / 3;
        default: return count / 2;
    }
}

// Draws this worker's share of one record. The record's functions and m_local are set first, then
// the primitives are walked by class; each drawing method filters rows by band ownership itself.
void GSRasterizer::Draw(GSRasterizerData& data) {
    // Cleared first, so that a draw that returns early reports nothing drawn.
    m_pixels.actual = 0;
    m_pixels.total = 0;
    m_prim_count = 0;
    if (!data.vertices || data.vertexCount <= 0 || (data.indices && data.indexCount <= 0))
        return;
    // Copied to members because the methods below call them per primitive and per span. A null
    // drawEdge is legal and means no antialiased edges; the other two are required.
    m_setup_prim = data.global.setupPrim;
    m_draw_scanline = data.global.drawScanline;
    m_draw_edge = data.global.drawEdge;
    if (!m_setup_prim || !m_draw_scanline)
        return;

    // m_local carries the draw's state into each setup and scanline call, and later code reads the
    // selector and the row offsets through m_local.global, so this has to precede any primitive.
    GSDrawScanline::BeginDraw(data, m_local);

    m_scissor = data.scissor;
    // Element 0 is the low limit and element 1 the exclusive high one, as floats, so that they can
    // be compared with rounded-up coordinates before conversion to int.
    m_scissor_fx[0] = m_scissor_fx[2] = static_cast<float>(m_scissor.left);
    m_scissor_fx[1] = m_scissor_fx[3] = static_cast<float>(m_scissor.right);
    m_scissor_fy[0] = m_scissor_fy[2] = static_cast<float>(m_scissor.top);
    m_scissor_fy[1] = m_scissor_fy[3] = static_cast<float>(m_scissor.bottom);
    m_scan_mask = data.scanMask;
    m_row_order = data.rowOrder;

    const GSVertexSW* vertices = data.vertices;
    const u16* index = data.indices;
    const int count = index ? data.indexCount : data.vertexCount;

    // Calls fn once per complete group of vertices; leftovers at the end are ignored. Indexed
    // draws pass the common vertex base and a moving index pointer, the others a moving vertex
    // pointer and the identity indices.
    auto each = [&](int group, auto&& fn) {
        if (index) {
            for (int i = 0; i + group <= data.indexCount; i += group)
                fn(vertices, index + i);
        } else {
            for (int i = 0; i + group <= data.vertexCount; i += group)
                fn(vertices + i, s_tmp_index);
        }
    };

    switch (data.primClass) {
        case GS_POINT_CLASS: {
            const GSVector4i& b = data.bbox;
            // When the whole bounding box lies within the scissor, the per-point scissor test is
            // compiled out. This depends on bbox really containing each point, since
            // DrawPoint<false> checks band ownership and nothing else.
            const bool inside = b.left >= m_scissor.left && b.top >= m_scissor.top && b.right <= m_scissor.right &&
                                b.bottom <= m_scissor.bottom;
            if (inside)
                DrawPoint<false>(vertices, data.vertexCount, index, data.indexCount);
            else
                DrawPoint<true>(vertices, data.vertexCount, index, data.indexCount);
            break;
        }
        case GS_LINE_CLASS:
            each(2, [this](const GSVertexSW* v, const u16* i) { DrawLine(v, i); });
            break;
        case GS_TRIANGLE_CLASS:
            each(3, [this](const GSVertexSW* v, const u16* i) { DrawTriangle(v, i); });
            break;
        default:
            each(2, [this](const GSVertexSW* v, const u16* i) { DrawSprite(v, i); });
            break;
    }
    (void)count;

    // With several workers each draws a part of the same record at the same time, so the record's
    // count is stored atomically (the last worker's part wins); the renderer sums the workers' own
    // counts instead.
    std::atomic_ref<int>(data.pixels).store(static_cast<int>(m_pixels.actual), std::memory_order_relaxed);
    // Reached only by draws that got past the early returns, so a refused draw leaves the running
    // sum as it was.
    m_pixels.sum += m_pixels.actual;
}

template <bool clip>
void GSRasterizer::DrawPoint(const GSVertexSW* vertices, int vertex_count, const u16* index, int index_count) {
    // Once for the whole batch, not per point, to match CountPrimitives.
    m_prim_count++;
    const int n = index ? index_count : vertex_count;
    for (int i = 0; i < n; i++) {
        const GSVertexSW& v = index ? vertices[index[i]] : vertices[i];
        // Adding a half before truncation picks the nearest pixel for coordinates from zero up:
        // 3.5 gives 4 and 3.25 gives 3.
        const int x = Trunc(v.position.f[0] + 0.5f);
        const int y = Trunc(v.position.f[1] + 0.5f);
        if (clip && !(x >= m_scissor.left && x < m_scissor.right && y >= m_scissor.top && y < m_scissor.bottom))
            continue;
        if (!IsOneOfMyScanlines(y))
            continue;
        // Either way the setup function finds this point's vertex through index entry 0 of what it
        // is given.
        if (index)
            m_setup_prim(vertices, &index[i], ZeroGradient(), m_local);
        else
            m_setup_prim(&v, s_tmp_index, ZeroGradient(), m_local);
        if (RowPasses(y)) {
            // One pixel is drawn, but the scanline functions work on groups of four, so the total
            // counts a full group.
            m_pixels.actual += 1;
            m_pixels.total += 4;
            m_draw_scanline(1, x, y, v, m_local);
        }
    }
}

void GSRasterizer::DrawLine(const GSVertexSW* vertices, const u16* index) {
    m_prim_count++;
    const GSVertexSW& va = vertices[index[0]];
    const GSVertexSW& vb = vertices[index[1]];
    const GSVertexSW d = Sub(vb, va);
    // A draw-edge function is what makes a line antialiased; without one its pixels go through the
    // normal scanline function.
    const bool aa = m_draw_edge != nullptr;
    // NextEntry may have to flush in the middle of the line, and it takes the setup arguments from
    // these members. They must be set before the walk adds its first entry.
    m_flush_vertex = vertices;
    m_flush_index = index;
    m_flush_edge = aa;
    DrawEdgeLine(va, vb, d, aa);
    Flush(vertices, index, ZeroGradient(), aa);
}

void GSRasterizer::DrawTriangle(const GSVertexSW* vertices, const u16* index) {
    m_prim_count++;
    const GSVertexSW* v[3] = {&vertices[index[0]], &vertices[index[1]], &vertices[index[2]]};
    const float ya = v[0]->position.f[1], yb = v[1]->position.f[1], yc = v[2]->position.f[1];
    // Strict comparisons keep vertices of equal y in their original order, which makes the table
    // lookup unambiguous.
    const int m = (yb < ya ? 1 : 0) | (yc < ya ? 2 : 0) | (yc < yb ? 4 : 0);
    const GSVertexSW& V0 = *v[s_ysort[m][0]];
    const GSVertexSW& V1 = *v[s_ysort[m][1]];
    const GSVertexSW& V2 = *v[s_ysort[m][2]];
    const float x0 = V0.position.f[0], y0 = V0.position.f[1];
    const float y1 = V1.position.f[1], y2 = V2.position.f[1];
    if (y0 == y1 && y1 == y2)
        return;

    const GSVertexSW d01 = Sub(V1, V0), d02 = Sub(V2, V0), d12 = Sub(V2, V1);
    // Twice the signed area. Its sign tells on which side of the long edge V0-V2 the middle vertex
    // lies: for (0,0), (4,2), (0,4) it is 2 * 0 - 4 * 4 = -16, negative, and V1 is on the right.
    // Zero means the three points are in line, and it must be refused before the divisions below.
    const float D = d01.position.f[1] * d02.position.f[0] - d01.position.f[0] * d02.position.f[1];
    if (D == 0.0f)
        return;

    // These solve the attribute plane: dscan is the change per pixel along a row, dedge the change
    // per row at a fixed x. With the vertices (0,0), (4,2), (0,4) and an attribute of 0, 40, 0, k2
    // is 4 / -16 = -0.25, and dscan is 0 + 0.25 * 40 = 10 per pixel, or 40 over the four pixels to
    // V1.
    const float k1 = d01.position.f[1] / D, k2 = d02.position.f[1] / D;
    const float k3 = d01.position.f[0] / D, k4 = d02.position.f[0] / D;
    GSVertexSW dscan{}, dedge{};
    dscan.position.f[0] = k1 * d02.position.f[0] - k2 * d01.position.f[0];
    dscan.position.f[1] = k1 * d02.position.f[1] - k2 * d01.position.f[1];
    dscan.position.d[1] = static_cast<double>(k1) * d02.position.d[1] - static_cast<double>(k2) * d01.position.d[1];
    dedge.position.d[1] = static_cast<double>(k4) * d01.position.d[1] - static_cast<double>(k3) * d02.position.d[1];
    for (int k = 0; k < 4; k++) {
        dscan.texCoord.f[k] = k1 * d02.texCoord.f[k] - k2 * d01.texCoord.f[k];
        dscan.color.f[k] = k1 * d02.color.f[k] - k2 * d01.color.f[k];
        dedge.texCoord.f[k] = k4 * d01.texCoord.f[k] - k3 * d02.texCoord.f[k];
        dedge.color.f[k] = k4 * d01.color.f[k] - k3 * d02.color.f[k];
    }
    // s01 or s12 is infinite or NaN when its edge is horizontal. That does no harm: with y0 == y1
    // the flat-top branch does not use s01, and with y1 == y2 the lower section that would use s12
    // has no rows. s02 has a real height, because the three y are not all equal.
    const float s01 = d01.position.f[0] / d01.position.f[1];
    const float s02 = d02.position.f[0] / d02.position.f[1];
    const float s12 = d12.position.f[0] / d12.position.f[1];

    // A section covers the rows from ceil(top) up to but not including ceil(bottom). With y0 =
    // 1.5, y1 = 4 and y2 = 6 the upper part takes rows 2 and 3 and the lower part 4 and 5, so the
    // row at the middle vertex is drawn once.
    const int top0 = Trunc(std::max(std::ceil(y0), m_scissor_fy[0]));
    const int bottom1 = Trunc(std::min(std::ceil(y1), m_scissor_fy[1]));
    const int top1 = Trunc(std::max(std::ceil(y1), m_scissor_fy[0]));
    const int bottom2 = Trunc(std::min(std::ceil(y2), m_scissor_fy[1]));

    // Packs one trapezoid: the x of the left and right edges at the origin's row go into the two
    // position floats, and their slopes into the same places of the step. Attributes start at the
    // origin vertex o, from which the section measures both dx and dy.
    auto section = [&](int top, int bottom, const GSVertexSW& o, float xl, float xr, float sl, float sr) {
        GSVertexSW edge{};
        edge.position.f[0] = xl;
        edge.position.f[1] = xr;
        edge.position.d[1] = o.position.d[1];
        edge.texCoord = o.texCoord;
        edge.color = o.color;
        GSVertexSW de = dedge;
        de.position.f[0] = sl;
        de.position.f[1] = sr;
        const float origin[2] = {o.position.f[0], o.position.f[1]};
        DrawTriangleSection(top, bottom, edge, de, dscan, origin);
    };

    if (y0 == y1) {
        // With a flat top D is -(x1 - x0) * (y2 - y0), so a negative value means V0 is the left
        // corner. The left corner is the origin, and each side takes the slope of the edge leading
        // from its corner to V2.
        const bool left = D < 0;
        const GSVertexSW& o = left ? V0 : V1;
        const GSVertexSW& other = left ? V1 : V0;
        section(top0, bottom2, o, o.position.f[0], other.position.f[0], left ? s02 : s12, left ? s12 : s02);
    } else {
        // Both edges start at V0, u being the left slope and w the right one. The lower section
        // starts at V1's row: the long edge keeps its slope s02 while the side that held V1
        // changes to s12.
        const float u = D < 0 ? s02 : s01, w = D < 0 ? s01 : s02;
        section(top0, bottom1, V0, x0, x0, u, w);
        const float dy = d01.position.f[1];
        section(top1, bottom2, V1, x0 + dy * u, x0 + dy * w, D < 0 ? s02 : s12, D < 0 ? s12 : s02);
    }

    // The interior goes out before any edge pixel is added, because one flush uses one gradient
    // and one kind of drawing function for the whole buffer.
    Flush(vertices, index, dscan, false);

    if (!m_draw_edge)
        return;

    // Vertex coordinates in sixteenths of a pixel, truncated, for the integer edge functions.
    const int X0 = Trunc(16.0f * V0.position.f[0]), Y0 = Trunc(16.0f * V0.position.f[1]);
    const int X1 = Trunc(16.0f * V1.position.f[0]), Y1 = Trunc(16.0f * V1.position.f[1]);
    const int X2 = Trunc(16.0f * V2.position.f[0]), Y2 = Trunc(16.0f * V2.position.f[1]);
    // The constant terms wrap in 32 bits, as the vector code that evaluates them does: products,
    // their difference, the negation and the bias are all taken modulo 2^32.
    auto wrapped = [](u32 v) { return static_cast<int>(v); };
    // The constant term of an edge function, xa * ya - xb * yb, computed unsigned because signed
    // overflow would be undefined in C++.
    auto cross = [wrapped](int xa, int ya, int xb, int yb) {
        return wrapped(static_cast<u32>(xa) * static_cast<u32>(ya) - static_cast<u32>(xb) * static_cast<u32>(yb));
    };
    // Each vector holds a function x * px + y * py + z that is zero on its edge. The factor 16
    // turns whole pixel numbers into the sixteenths the vertices use. Substituting the third
    // vertex into e01 gives a value with the sign of D, so the functions are positive inside when
    // D is positive.
    GSVector4i e01(16 * (Y1 - Y0), 16 * (X0 - X1), cross(X1, Y0, X0, Y1), 16 * (Y0 - Y1));
    GSVector4i e20(16 * (Y0 - Y2), 16 * (X2 - X0), cross(X0, Y2, X2, Y0), 16 * (Y2 - Y0));
    GSVector4i e12(16 * (Y2 - Y1), 16 * (X1 - X2), cross(X2, Y1, X1, Y2), 16 * (Y1 - Y2));
    // For the opposite winding all three are negated, so that the inside is positive in both cases
    // and one test of > 0 serves.
    if (D < 0) {
        auto neg = [wrapped](int v) { return wrapped(0u - static_cast<u32>(v)); };
        for (GSVector4i* e : {&e01, &e20, &e12})
            *e = GSVector4i(neg(e->x), neg(e->y), neg(e->z), neg(e->w));
    }
    // These mark the top and left edges, whose exact pixels belong to the interior. For D >= 0 the
    // middle vertex is on the left, so V0-V1 and V1-V2 are left edges; for D < 0 it is V0-V2. A
    // flat top counts as owned, a flat bottom does not.
    const bool b01 = y0 == y1 || D >= 0;
    const bool b02 = D < 0;
    const bool b12 = y1 != y2 && D >= 0;
    // The functions are integers tested with > 0, so adding 1 lets a pixel exactly on an owned
    // edge (value 0) pass, and changes no other result.
    e01.z = wrapped(static_cast<u32>(e01.z) + (b01 ? 1u : 0u));
    e20.z = wrapped(static_cast<u32>(e20.z) + (b02 ? 1u : 0u));
    e12.z = wrapped(static_cast<u32>(e12.z) + (b12 ? 1u : 0u));

    // From here a full buffer has to be flushed as edge pixels of this triangle, with the zero
    // gradient.
    m_flush_vertex = vertices;
    m_flush_index = index;
    m_flush_edge = true;
    // Each edge is walked with the functions of the other two, which cut off pixels beyond the
    // corners. The last argument says whether pixels exactly on this edge were already drawn with
    // the interior.
    DrawEdgeTriangle(V0, V1, d01, e20, e12, b01);
    DrawEdgeTriangle(V0, V2, d02, e12, e01, b02);
    DrawEdgeTriangle(V1, V2, d12, e01, e20, b12);
    Flush(vertices, index, ZeroGradient(), true);
}

// Adds one span per owned row to the buffer, for a trapezoid whose edges are straight from top to
// bottom. Nothing is drawn until Flush.
void GSRasterizer::DrawTriangleSection(int top, int bottom, GSVertexSW& edge, const GSVertexSW& dedge,
                                       const GSVertexSW& dscan, const float origin[2]) {
    const int skipRows = (m_thread_count - 1) << m_band_shift;
    for (int y = FindMyNextScanline(top); y < bottom;) {
        // Computed from the origin for each row instead of being accumulated, so a worker that
        // skips bands gets the same values as one that draws each row.
        const float dy = static_cast<float>(y) - origin[1];
        const float xl = edge.position.f[0] + dy * dedge.position.f[0];
        const float xr = edge.position.f[1] + dy * dedge.position.f[1];
        // Left is rounded up and included, right is rounded up and excluded. Two triangles sharing
        // an edge at x = 5.3 therefore split at pixel 6, with no gap and no pixel drawn twice.
        const int l = Trunc(std::max(std::ceil(xl), m_scissor_fx[0]));
        const int r = Trunc(std::min(std::ceil(xr), m_scissor_fx[1]));
        const int w = r - l;
        if (w > 0) {
            GSVertexSW* e = NextEntry();
            const float dx = static_cast<float>(l) - origin[0];
            // Depth at the first pixel: the origin's value, plus dy rows and dx pixels of change,
            // all in double precision.
            e->position.d[1] = static_cast<double>(dy) * dedge.position.d[1] + edge.position.d[1] +
                               static_cast<double>(dx) * dscan.position.d[1];
            for (int k = 0; k < 4; k++) {
                e->texCoord.f[k] = dedge.texCoord.f[k] * dy + edge.texCoord.f[k] + dscan.texCoord.f[k] * dx;
                e->color.f[k] = dy * dedge.color.f[k] + edge.color.f[k] + dx * dscan.color.f[k];
            }
            // Length, left and row travel in the entry's reserved words; Flush reads them back in
            // this order.
            e->reserved.i[0] = w;
            e->reserved.i[1] = l;
            e->reserved.i[2] = y;
        }
        // On leaving an owned band, jump over the bands of the other workers. With 16-row bands
        // and two workers, worker 0 goes from row 15 to 16, finds it is not its own, and continues
        // at 32.
        y++;
        if (!IsOneOfMyScanlines(y))
            y += skipRows;
    }
}

void GSRasterizer::DrawSprite(const GSVertexSW* vertices, const u16* index) {
    m_prim_count++;
    const GSVertexSW& va = vertices[index[0]];
    const GSVertexSW& vb = vertices[index[1]];
    // The corners may come in any order, so x and y are sorted separately, each taking its texture
    // coordinate along. For (10,0) and (2,8), p0 becomes (2,0) with s from the second vertex and t
    // from the first, which keeps a mirrored sprite mirrored. The lanes not replaced here keep the
    // values the copies started with.
    const bool xa = va.position.f[0] < vb.position.f[0];
    const bool ya = va.position.f[1] < vb.position.f[1];
    GSVertexSW p0 = vb, p1 = va;
    const GSVertexSW& x0v = xa ? va : vb;
    const GSVertexSW& x1v = xa ? vb : va;
    const GSVertexSW& y0v = ya ? va : vb;
    const GSVertexSW& y1v = ya ? vb : va;
    p0.position.f[0] = x0v.position.f[0];
    p0.texCoord.f[0] = x0v.texCoord.f[0];
    p1.position.f[0] = x1v.position.f[0];
    p1.texCoord.f[0] = x1v.texCoord.f[0];
    p0.position.f[1] = y0v.position.f[1];
    p0.texCoord.f[1] = y0v.texCoord.f[1];
    p1.position.f[1] = y1v.position.f[1];
    p1.texCoord.f[1] = y1v.texCoord.f[1];

    // Rounding up both ends gives a rectangle whose right and bottom are excluded. The clamps need
    // a scissor with left <= right and top <= bottom; a sprite outside it collapses to an empty
    // rectangle and is dropped.
    GSVector4i r(Trunc(std::ceil(p0.position.f[0])), Trunc(std::ceil(p0.position.f[1])),
                 Trunc(std::ceil(p1.position.f[0])), Trunc(std::ceil(p1.position.f[1])));
    r.left = std::clamp(r.left, m_scissor.left, m_scissor.right);
    r.right = std::clamp(r.right, m_scissor.left, m_scissor.right);
    r.top = std::clamp(r.top, m_scissor.top, m_scissor.bottom);
    r.bottom = std::clamp(r.bottom, m_scissor.top, m_scissor.bottom);
    if (r.right <= r.left || r.bottom <= r.top)
        return;

    GSVertexSW scan{};
    scan.position = p0.position;
    scan.texCoord = p0.texCoord;
    // The color is that of the second vertex for the whole sprite and is not interpolated.
    scan.color = vb.color;

    const GSScanlineSelector sel = m_local.global->selector;
    const int width = r.right - r.left;
    // The rectangle can be filled directly only if each of these conditions holds; a row mask, row
    // order or any of the listed selector settings sends it through the span functions below. This
    // path makes no setup call and passes DrawRect one set of values for all pixels.
    if (!(m_scan_mask & 2) && !m_row_order && sel.prim == GS_SPRITE_CLASS && !sel.iip && sel.tfx == 4 && !sel.abe &&
        sel.ztst <= 1 && sel.atst <= 1 && !sel.fge && !sel.date) {
        if (m_thread_count == 1) {
            GSDrawScanline::DrawRect(r, scan, m_local);
            m_pixels.actual += static_cast<u32>(width * r.height());
            m_pixels.total += static_cast<u32>(width * r.height());
        } else {
            for (int y = FindMyNextScanline(r.top); y < r.bottom;) {
                // The fill is cut where the band ends, then the bands of the other workers are
                // skipped. With 16-row bands, two workers and y = 20, this piece ends at 32 and
                // the next starts at 48.
                const int e = std::min(((y >> m_band_shift) + 1) << m_band_shift, r.bottom);
                GSDrawScanline::DrawRect(GSVector4i(r.left, y, r.right, e), scan, m_local);
                m_pixels.actual += static_cast<u32>(width * (e - y));
                m_pixels.total += static_cast<u32>(width * (e - y));
                y = e + ((m_thread_count - 1) << m_band_shift);
            }
        }
        return;
    }

    // The divisors are not zero here: a rectangle with at least one column and one row needs p1
    // beyond p0 on both axes.
    const float ds = (p1.texCoord.f[0] - p0.texCoord.f[0]) / (p1.position.f[0] - p0.position.f[0]);
    const float dt = (p1.texCoord.f[1] - p0.texCoord.f[1]) / (p1.position.f[1] - p0.position.f[1]);
    GSVertexSW dscan{};
    dscan.texCoord.f[0] = ds;
    // Moves s and t from the sprite's corner to the first pixel drawn, which may be further in
    // because of rounding or the scissor. A corner at 1.5 with left = 2 adds half of ds.
    scan.texCoord.f[0] += (static_cast<float>(r.left) - p0.position.f[0]) * ds;
    scan.texCoord.f[1] += (static_cast<float>(r.top) - p0.position.f[1]) * dt;

    m_setup_prim(vertices, index, dscan, m_local);
    // The loop visits rows that other workers own too, because t is accumulated row by row:
    // skipping them would give the workers different rounding from a single-threaded draw.
    for (int y = r.top; y < r.bottom; y++) {
        if (IsOneOfMyScanlines(y) && RowPasses(y)) {
            CountSpan(width, r.left);
            DrawSpan(width, r.left, y, scan, dscan, true);
        }
        if (y + 1 < r.bottom)
            scan.texCoord.f[1] += dt;
    }
}

// The unbuffered way to draw one span; it counts it and calls the scanline function directly,
// without the page check in DrawSpan.
void GSRasterizer::DrawScanline(int pixels, int left, int top, const GSVertexSW& scan) {
    if (!RowPasses(top))
        return;
    CountSpan(pixels, left);
    m_draw_scanline(pixels, left, top, scan, m_local);
}

// The scanline functions take four pixels at a time: each reads its frame words, writes its depth
// words, then writes its frame words. Where a draw's frame and depth share pages a pixel's depth
// word can be the frame word of the same or another pixel of the four, and the frame write then
// puts back what it read before that depth write. The GS takes its pixels one after another, each
// writing its frame and then its depth and seeing what the pixels before it wrote. Such draws are
// rare, so their spans go one pixel per call through the reference pipeline with the depth written
// last, the attributes stepped along the span here (a sprite steps only s: its other lanes hold
// raw depth). A group touches words of its own row only, so a row whose frame and depth pages stay
// apart keeps the generated function.
bool GSRasterizer::SpanPagesMeet(int pixels, int left, int top) const {
    // Answers whether the frame and depth words of this span share a page. It needs at least one
    // pixel, and left and top must be valid positions in the offset tables.
    const GSScanlineGlobalData& g = *m_local.global;
    const int* row = g.rowOffsets[top];
    // One bit per page: 21-bit word addresses shifted down by 12 leave 9 bits, so 512 pages fit in
    // eight 64-bit words.
    u64 frame[8] = {}, depth[8] = {};
    // Every frame and depth format's page is at least 64 pixels wide: a look every 16 columns and at
    // the last one finds each page the row crosses.
    const int last = left + pixels - 1;
    // The step is capped at the last pixel, which is looked at before the loop ends. For left = 10
    // and 30 pixels it looks at 10, 26 and 39.
    for (int x = left;; x = std::min(x + 16, last)) {
        // Column offsets are stored once per four pixels; element 0 is for the frame and 1 for
        // depth, as in the row table.
        const int(&col)[2] = g.columnOffsets[x >> 2];
        // Row and column offsets are added and wrapped to 21 bits first, so a buffer that runs
        // past the end of memory is compared at the pages it really lands on.
        const u32 fp = (static_cast<u32>(row[0] + col[0]) & 0x1FFFFF) >> 12;
        const u32 zp = (static_cast<u32>(row[1] + col[1]) & 0x1FFFFF) >> 12;
        frame[fp >> 6] |= u64{1} << (fp & 63);
        depth[zp >> 6] |= u64{1} << (zp & 63);
        if (x == last)
            break;
    }
    for (int i = 0; i < 8; i++)
        if (frame[i] & depth[i])
            return true;
    return false;
}

void GSRasterizer::DrawSpan(int pixels, int left, int top, const GSVertexSW& scan, const GSVertexSW& dscan,
                            bool sprite) {
    // The cheap flag is tested first, so draws without row order do not pay for the page search.
    if (!m_row_order || !SpanPagesMeet(pixels, left, top)) {
        m_draw_scanline(pixels, left, top, scan, m_local);
        return;
    }
    // Each pixel's attributes come from the span's start plus i steps, not from repeated addition,
    // so rounding errors do not pile up along the span.
    for (int i = 0; i < pixels; i++) {
        GSVertexSW s = scan;
        const float fi = static_cast<float>(i);
        if (sprite) {
            s.texCoord.f[0] += dscan.texCoord.f[0] * fi;
        } else {
            s.position.f[0] += dscan.position.f[0] * fi;
            s.position.d[1] += dscan.position.d[1] * static_cast<double>(i);
            for (int k = 0; k < 4; k++) {
                s.texCoord.f[k] += dscan.texCoord.f[k] * fi;
                s.color.f[k] += dscan.color.f[k] * fi;
            }
        }
        GSDrawScanline::CDrawScanlineDepthAfterFrame(1, left + i, top, s, m_local);
    }
}

// Copies the position whole, including the word that edge pixels use for coverage, so a caller has
// to store the coverage after this call.
void GSRasterizer::AddScanline(GSVertexSW* e, int pixels, int left, int top, const GSVertexSW& scan) {
    e->position = scan.position;
    e->texCoord = scan.texCoord;
    e->color = scan.color;
    e->reserved.i[0] = pixels;
    e->reserved.i[1] = left;
    e->reserved.i[2] = top;
}

// Returns the next free slot, flushing first if the buffer is full. The slot may hold an old
// entry, so the caller must fill in what the drawing function reads, and must do so before asking
// for another slot, since that request may flush.
GSVertexSW* GSRasterizer::NextEntry() {
    if (m_edge.count >= kSpanBufferEntries)
        Flush(m_flush_vertex, m_flush_index, ZeroGradient(), m_flush_edge);
    return &m_edge.buff[m_edge.count++];
}

// Draws the buffered entries with one setup call and empties the buffer. With no entries even the
// setup is skipped. The gradient and the edge flag apply to all entries, so the two kinds must not
// be mixed in one batch.
void GSRasterizer::Flush(const GSVertexSW* vertex, const u16* index, const GSVertexSW& dscan, bool edge) {
    if (m_edge.count <= 0)
        return;
    m_setup_prim(vertex, index, dscan, m_local);
    for (int i = 0; i < m_edge.count; i++) {
        const GSVertexSW& e = m_edge.buff[i];
        const int pixels = e.reserved.i[0], left = e.reserved.i[1], top = e.reserved.i[2];
        // Masked rows are dropped here, when drawing, so the methods that fill the buffer do not
        // test for them.
        if (!RowPasses(top))
            continue;
        // An edge entry is one pixel with its coverage in the first position word. It adds to the
        // actual count but not to the total.
        if (edge) {
            m_pixels.actual += 1;
            m_draw_edge(pixels, left, top, e, m_local);
        } else {
            CountSpan(pixels, left);
            DrawSpan(pixels, left, top, e, dscan, false);
        }
    }
    m_edge.count = 0;
}

void GSRasterizer::DrawEdge(int pixels, int left, int top, const GSVertexSW& scan) {
    if (!RowPasses(top))
        return;
    m_pixels.actual += 1;
    m_draw_edge(pixels, left, top, scan, m_local);
}

void GSRasterizer::DrawEdge(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, int orientation,
                            int side) {
    // M is the axis that is stepped one pixel at a time (y when orientation is set) and m the
    // other one.
    const int M = orientation ? 1 : 0, m = 1 - M;
    const float delta = dv.position.f[M];
    if (delta == 0.0f)
        return;
    // The walk goes toward larger coordinates. Where the endpoints are swapped, dv and delta are
    // both negative along the axis, so dv / delta is still the change per positive step.
    const GSVertexSW& from = delta >= 0 ? v0 : v1;
    const GSVertexSW& to = delta >= 0 ? v1 : v0;
    const float* sc = orientation ? m_scissor_fy : m_scissor_fx;
    const int start = Trunc(std::max(std::ceil(from.position.f[M]), sc[0]));
    const int end = Trunc(std::min(std::ceil(to.position.f[M]), sc[1]));
    // Distance from the endpoint to the first whole position; the attributes are advanced by it so
    // that they belong to the pixel and not to the vertex.
    const float lead = static_cast<float>(start) - from.position.f[M];
    GSVertexSW a = from, inc{};
    inc.position.f[0] = dv.position.f[0] / delta;
    inc.position.f[1] = dv.position.f[1] / delta;
    inc.position.d[1] = dv.position.d[1] / static_cast<double>(delta);
    for (int k = 0; k < 4; k++) {
        inc.texCoord.f[k] = dv.texCoord.f[k] / delta;
        inc.color.f[k] = dv.color.f[k] / delta;
    }
    a.position.f[0] += lead * inc.position.f[0];
    a.position.f[1] += lead * inc.position.f[1];
    a.position.d[1] += static_cast<double>(lead) * inc.position.d[1];
    for (int k = 0; k < 4; k++) {
        a.texCoord.f[k] += lead * inc.texCoord.f[k];
        a.color.f[k] += lead * inc.color.f[k];
    }
    const int mlo = orientation ? m_scissor.left : m_scissor.top;
    const int mhi = orientation ? m_scissor.right : m_scissor.bottom;
    // The minor coordinate in 16.16 fixed point: whole pixels in the upper half, the fraction in
    // the lower.
    s32 D = Trunc(65536.0f * (from.position.f[m] + lead * (dv.position.f[m] / delta)));
    const s32 step = Trunc(65536.0f * dv.position.f[m] / delta);
    for (int major = start; major < end; major++) {
        // The edge lies between two pixels and side picks one of them. At 2.25, D is 0x24000: with
        // side set this is pixel 2 with coverage 0xC000, otherwise pixel 3 with 0x4000. The
        // negation is done in 64 bits because the smallest 32-bit value has no positive
        // counterpart.
        const int minor = side ? (D >> 16) : (D >> 16) + 1;
        const u32 cov = side ? (static_cast<u32>(-static_cast<s64>(D)) & 0xFFFF) : (static_cast<u32>(D) & 0xFFFF);
        const int x = orientation ? minor : major, y = orientation ? major : minor;
        // Only the minor coordinate is tested against the scissor; start and end already keep the
        // major one within it.
        if (minor >= mlo && minor < mhi && IsOneOfMyScanlines(y)) {
            GSVertexSW* e = NextEntry();
            AddScanline(e, 1, x, y, a);
            // Written after AddScanline, because coverage shares its storage with the x position
            // copied there.
            e->position.u[0] = cov;
        }
        // Added as unsigned so that an overflow wraps instead of being undefined.
        D = static_cast<s32>(static_cast<u32>(D) + static_cast<u32>(step));
        a.position.f[0] += inc.position.f[0];
        a.position.f[1] += inc.position.f[1];
        a.position.d[1] += inc.position.d[1];
        for (int k = 0; k < 4; k++) {
            a.texCoord.f[k] += inc.texCoord.f[k];
            a.color.f[k] += inc.color.f[k];
        }
    }
}

// ---- edge walkers ----

namespace {

// The interpolated attributes at one point of an edge walk. The same type holds the current values
// and the change per step, so Step is a plain member-by-member addition.
struct Walk {
    // Attributes that advance per major step.
    float pos[2];
    double z;
    float tex[4];
    float col[4];

    // The step per major unit along `dv` (whose major extent is `major_delta`), and the attributes
    // `t0` units along it from `v0`.
    static void Start(const GSVertexSW& v0, const GSVertexSW& dv, float major_delta, float t0, Walk& a, Walk& inc) {
        // The major extent is passed as a positive length, so the result is the change per step in
        // the direction of travel, even when that runs toward smaller coordinates.
        inc.pos[0] = dv.position.f[0] / major_delta;
        inc.pos[1] = dv.position.f[1] / major_delta;
        inc.z = dv.position.d[1] / static_cast<double>(major_delta);
        for (int k = 0; k < 4; k++) {
            inc.tex[k] = dv.texCoord.f[k] / major_delta;
            inc.col[k] = dv.color.f[k] / major_delta;
        }
        // t0 can be negative when the first pixel lies before the vertex. The attributes are then
        // extrapolated, which is why WriteEntry can clamp them.
        a.pos[0] = v0.position.f[0] + t0 * inc.pos[0];
        a.pos[1] = v0.position.f[1] + t0 * inc.pos[1];
        a.z = v0.position.d[1] + static_cast<double>(t0) * inc.z;
        for (int k = 0; k < 4; k++) {
            a.tex[k] = v0.texCoord.f[k] + t0 * inc.tex[k];
            a.col[k] = v0.color.f[k] + t0 * inc.col[k];
        }
    }

    void Step(const Walk& inc) {
        pos[0] += inc.pos[0];
        pos[1] += inc.pos[1];
        z += inc.z;
        for (int k = 0; k < 4; k++) {
            tex[k] += inc.tex[k];
            col[k] += inc.col[k];
        }
    }
};

// The minor coordinate's error term after one major step: `s` per step, a minor step each time it
// passes half of `u` in the minor direction.
template <int dirm>
void StepMinor(int& H, int& I, int s, int h, int u) {
    H += s;
    if constexpr (dirm > 0) {
        if (H >= h) {
            H -= u;
            I++;
        }
    } else {
        if (H < -h) {
            H += u;
            I--;
        }
    }
}

void WriteEntry(GSVertexSW* e, int x, int y, const Walk& a, double zmax, bool clamp) {
    e->position.f[0] = a.pos[0];
    e->position.f[1] = a.pos[1];
    double z = a.z;
    // Values extrapolated past a vertex can leave the valid range, so depth is held between 0 and
    // the format's largest value. Colors and the fourth texture lane are limited below in the same
    // way.
    if (clamp)
        z = std::min(std::max(z, 0.0), zmax);
    e->position.d[1] = z;
    for (int k = 0; k < 4; k++) {
        e->texCoord.f[k] = a.tex[k];
        e->color.f[k] = clamp ? std::min(std::max(a.col[k], 0.0f), 32640.0f) : a.col[k];
    }
    if (clamp)
        e->texCoord.f[3] = std::min(std::max(a.tex[3], 0.0f), 32640.0f);
    // Entries of the edge walkers are one pixel long; antialiased ones have their first position
    // word replaced with coverage afterwards.
    e->reserved.i[0] = 1;
    e->reserved.i[1] = x;
    e->reserved.i[2] = y;
}

}  // namespace

void GSRasterizer::DrawEdgeLine(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv, bool aa) {
    const float dx = dv.position.f[0], dy = dv.position.f[1];
    // Selects the instance for this direction. The bit values must match those ZV_LINE decodes: a
    // line with dx = 5, dy = -2 and no antialiasing gives 8 + 4 = 12, which is x-major, x forward,
    // y backward. Equal extents count as x-major.
    const int i = 8 * (std::fabs(dx) >= std::fabs(dy)) + 4 * (dx >= 0) + 2 * (dy >= 0) + (aa ? 1 : 0);
    (this->*m_draw_edge_line[i])(v0, v1, dv);
}

void GSRasterizer::DrawEdgeTriangle(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv,
                                    const GSVector4i& edgeA, const GSVector4i& edgeB, bool onEdgeInside) {
    const float dx = dv.position.f[0], dy = dv.position.f[1];
    const bool xMajor = std::fabs(dx) >= std::fabs(dy);
    const bool xForward = dx >= 0, yForward = dy >= 0;
    // Tells whether the pixel just outside the triangle is the one with the smaller minor
    // coordinate. For steep edges that is the case exactly for the owned (left) ones. For an
    // x-major edge running the same way in x and y the relation turns round: from (0,0) to (6,3),
    // a left edge has the interior above it, so outside is toward larger y.
    const bool outsideNegative = onEdgeInside != (xMajor && xForward == yForward && dy != 0);
    // The order of the bits must match ZV_TRI. The edge with dx = 6, dy = 3 and onEdgeInside set
    // gives 16 + 8 + 4 + 2 = 30.
    const int i = 16 * xMajor + 8 * xForward + 4 * yForward + 2 * onEdgeInside + (outsideNegative ? 1 : 0);
    (this->*m_draw_edge_triangle[i])(v0, v1, dv, edgeA, edgeB);
}

template <bool xMajor, bool xForward, bool yForward, bool aa>
void GSRasterizer::DrawEdgeLineT(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv) {
    // The direction is known at compile time, so axis choices and signs cost nothing in the loop.
    // M is the axis stepped by one pixel, m the one that follows through the error term H.
    constexpr int M = xMajor ? 0 : 1, m = 1 - M;
    constexpr int dirM = (xMajor ? xForward : yForward) ? 1 : -1;
    constexpr int dirm = (xMajor ? yForward : xForward) ? 1 : -1;
    const float M0 = v0.position.f[M], m0 = v0.position.f[m], M1 = v1.position.f[M];

    // Diamond rule for the endpoints: true if the point lies outside the diamond |ox| + |oy| < 0.5
    // around its nearest pixel, on the side the line is heading for. Points exactly on the
    // diamond's border count only with a minor offset of zero or more.
    auto leavesForward = [](const GSVertexSW& p) {
        const float rx = static_cast<float>(Nearest(p.position.f[0]));
        const float ry = static_cast<float>(Nearest(p.position.f[1]));
        const float ox = p.position.f[0] - rx, oy = p.position.f[1] - ry;
        const float dist = std::fabs(ox) + std::fabs(oy);
        const float oM = M == 0 ? ox : oy, om = M == 0 ? oy : ox;
        return dist >= 0.5f && oM * static_cast<float>(dirM) > 0 && (dist > 0.5f || om >= 0);
    };
    // A start point past its pixel's diamond begins at the next pixel, and the end pixel is drawn
    // only if the line leaves its diamond. From (2,0) to (5,0), S is 2 and E is 4, so pixels 2, 3
    // and 4 are drawn and a following line can start at 5 without overlap.
    const int S = Nearest(M0) + (leavesForward(v0) ? dirM : 0);
    const int E = leavesForward(v1) ? Nearest(M1) : Nearest(M1) - dirM;
    // The loop below stops on major == E, so an E behind S has to be refused here or it would not
    // be met.
    if ((E - S) * dirM < 0)
        return;
    // A horizontal line stays on one row, so a worker that does not own it can leave before the
    // walk.
    if (!aa && dv.position.f[1] == 0.0f) {
        const int row = Nearest(v0.position.f[1]);
        if (row < m_scissor.top || row >= m_scissor.bottom || !IsOneOfMyScanlines(row))
            return;
    }

    const float majorDelta = std::fabs(dv.position.f[M]);
    // Lengths in 1/512 of a pixel. A major extent too short to give at least 1 is dropped, as u is
    // a divisor further on.
    const int u = Trunc(512.0f * majorDelta);
    const int s = Trunc(512.0f * dv.position.f[m]);
    const int h = u >> 1;
    if (u <= 0)
        return;
    const float t0 = (static_cast<float>(S) - M0) * static_cast<float>(dirM);
    Walk inc{}, a{};
    Walk::Start(v0, dv, majorDelta, t0, a, inc);
    int I = Nearest(m0);
    int H = Trunc((m0 - static_cast<float>(I)) * static_cast<float>(u)) + Trunc(static_cast<float>(s) * t0);
    while (H >= h) {
        H -= u;
        I++;
    }
    while (H < -h) {
        H += u;
        I--;
    }

    // The largest depth value: 32 bits when zpsm is 0, otherwise 24 bits.
    const double zmax = m_local.global->selector.zpsm == 0 ? 4294967295.0 : 16777215.0;
    auto inside = [this](int x, int y) {
        return x >= m_scissor.left && x < m_scissor.right && y >= m_scissor.top && y < m_scissor.bottom &&
               IsOneOfMyScanlines(y);
    };
    for (int major = S;; major += dirM) {
        const int px = xMajor ? major : I, py = xMajor ? I : major;
        if constexpr (!aa) {
            if (inside(px, py))
                WriteEntry(NextEntry(), px, py, a, zmax, true);
        } else {
            const float q = std::fabs(static_cast<float>(H) / static_cast<float>(u));
            const int K = std::min(Trunc(q * 65535.0f), 65535);
            const int I2 = H < 0 ? I - 1 : I + 1;
            const int sx = xMajor ? major : I2, sy = xMajor ? I2 : major;
            if (inside(px, py)) {
                // Each pixel takes its own slot and is filled before the next is requested, since
                // that request may flush the buffer. Coverage goes in last, over the x position.
                GSVertexSW* e = NextEntry();
                WriteEntry(e, px, py, a, zmax, true);
                e->position.u[0] = static_cast<u32>(65535 - K);
            }
            if (inside(sx, sy)) {
                GSVertexSW* e = NextEntry();
                WriteEntry(e, sx, sy, a, zmax, true);
                e->position.u[0] = static_cast<u32>(K);
            }
        }
        if (major == E)
            break;
        // Attributes and the minor coordinate advance together; both are skipped after the last
        // pixel.
        a.Step(inc);
        StepMinor<dirm>(H, I, s, h, u);
    }
}

template <bool xMajor, bool xForward, bool yForward, bool onEdgeInside, bool outsideNegative>
void GSRasterizer::DrawEdgeTriangleT(const GSVertexSW& v0, const GSVertexSW& v1, const GSVertexSW& dv,
                                     const GSVector4i& edgeA, const GSVector4i& edgeB) {
    // Two equal vertices give no edge and no direction, and would lead to a division by zero
    // below.
    if (dv.position.f[0] == 0.0f && dv.position.f[1] == 0.0f)
        return;
    constexpr int M = xMajor ? 0 : 1, m = 1 - M;
    constexpr int dirM = (xMajor ? xForward : yForward) ? 1 : -1;
    constexpr int dirm = (xMajor ? yForward : xForward) ? 1 : -1;
    const float x0 = v0.position.f[0], y0 = v0.position.f[1], x1 = v1.position.f[0], y1 = v1.position.f[1];
    // Pixel limits of the edge, inclusive on all sides and cut to the scissor. For x from 2.3 to
    // 5.6 they are 2 and 6. The formulas for y reach one row further when a vertex lies on a whole
    // row: 2.0 gives 1 as the first row.
    const int cx0 = std::max(m_scissor.left, Trunc(std::floor(std::min(x0, x1))));
    const int cx1 = std::min(m_scissor.right - 1, Trunc(std::ceil(std::max(x0, x1))));
    const int cy0 = std::max(m_scissor.top, Trunc(std::ceil(std::min(y0, y1) - 1.0f)));
    const int cy1 = std::min(m_scissor.bottom - 1, Trunc(std::floor(std::max(y0, y1) + 1.0f)));

    const float M0 = v0.position.f[M], m0 = v0.position.f[m], M1 = v1.position.f[M];
    // The walk begins at or up to one pixel before the first vertex and ends likewise after the
    // second. Going forward from 2.0 to 5.0, S is 1 and L is 6; what lies beyond the corners is
    // removed by the tests in the loop.
    const int S = dirM > 0 ? Trunc(std::ceil(M0 - 1.0f)) : Trunc(std::floor(M0 + 1.0f));
    const int L = dirM > 0 ? Trunc(std::floor(M1 + 1.0f)) : Trunc(std::ceil(M1 - 1.0f));
    const int I0 = dirm > 0 ? Trunc(std::ceil(m0 - 1.0f)) : Trunc(std::floor(m0 + 1.0f));

    const float majorDelta = std::fabs(dv.position.f[M]);
    const int u = Trunc(512.0f * majorDelta);
    const int s = Trunc(512.0f * dv.position.f[m]);
    const int h = u >> 1;
    if (u <= 0)
        return;
    const float t0 = (static_cast<float>(S) - M0) * static_cast<float>(dirM);
    Walk inc{}, a{};
    Walk::Start(v0, dv, majorDelta, t0, a, inc);
    int I = I0;
    // Same starting error as in DrawEdgeLineT, taken from a pixel that may lie before the vertex.
    int H = Trunc((m0 - static_cast<float>(I)) * static_cast<float>(u)) + Trunc(static_cast<float>(s) * t0);
    while (H >= h) {
        H -= u;
        I++;
    }
    while (H < -h) {
        H += u;
        I--;
    }

    // The other two edges' functions at a pixel, in the wrapping 32-bit arithmetic of the vector code.
    auto eval = [](const GSVector4i& e, int x, int y) {
        return static_cast<s32>(static_cast<u32>(e.x) * static_cast<u32>(x) + static_cast<u32>(e.y) * static_cast<u32>(y) +
                                static_cast<u32>(e.z));
    };
    const double zmax = m_local.global->selector.zpsm == 0 ? 4294967295.0 : 16777215.0;
    // The condition covers an S already past L; the break at the bottom avoids stepping once more
    // after the last pixel.
    for (int major = S; (major - L) * dirM <= 0; major += dirM) {
        const float Q = static_cast<float>(H) / static_cast<float>(u);
        int minor;
        double c;
        if constexpr (outsideNegative) {
            if (Q > 0) {
                minor = I;
                c = (1.0 - static_cast<double>(Q)) * 65535.0;
            } else if (Q < 0) {
                minor = I - 1;
                c = -static_cast<double>(Q) * 65535.0;
            } else if (!onEdgeInside) {
                minor = I;
                c = 65535.0;
            } else {
                minor = I - 1;
                c = 0.0;
            }
        } else {
            if (Q > 0) {
                minor = I + 1;
                c = static_cast<double>(Q) * 65535.0;
            } else if (Q < 0) {
                minor = I;
                c = (static_cast<double>(Q) + 1.0) * 65535.0;
            } else if (!onEdgeInside) {
                minor = I;
                c = 65535.0;
            } else {
                minor = I + 1;
                c = 0.0;
            }
        }
        const int cov = std::clamp(Trunc(c), 0, 65535);
        const int px = xMajor ? major : minor, py = xMajor ? minor : major;
        // A pixel outside this edge must still be on the inner side of the other two, otherwise
        // the antialiased rim would run on past the corners.
        if (eval(edgeA, px, py) > 0 && eval(edgeB, px, py) > 0 && px >= cx0 && px <= cx1 && py >= cy0 && py <= cy1 &&
            IsOneOfMyScanlines(py)) {
            GSVertexSW* e = NextEntry();
            WriteEntry(e, px, py, a, zmax, true);
            e->position.u[0] = static_cast<u32>(cov);
        }
        if (major == L)
            break;
        a.Step(inc);
        StepMinor<dirm>(H, I, s, h, u);
    }
}

#define ZV_LINE(i) &GSRasterizer::DrawEdgeLineT<((i) & 8) != 0, ((i) & 4) != 0, ((i) & 2) != 0, ((i) & 1) != 0>
// Entry i is the instance whose template arguments are the bits of i, so the order here and the
// sum in DrawEdgeLine must change together.
const GSRasterizer::DrawEdgeLinePtr GSRasterizer::m_draw_edge_line[16] = {
    ZV_LINE(0), ZV_LINE(1), ZV_LINE(2),  ZV_LINE(3),  ZV_LINE(4),  ZV_LINE(5),  ZV_LINE(6),  ZV_LINE(7),
    ZV_LINE(8), ZV_LINE(9), ZV_LINE(10), ZV_LINE(11), ZV_LINE(12), ZV_LINE(13), ZV_LINE(14), ZV_LINE(15),
};
#undef ZV_LINE
#define ZV_TRI(i)                                                                                              \
    &GSRasterizer::DrawEdgeTriangleT<((i) & 16) != 0, ((i) & 8) != 0, ((i) & 4) != 0, ((i) & 2) != 0, \
                                     ((i) & 1) != 0>
// As for lines, with five bits; DrawEdgeTriangle builds the matching index.
const GSRasterizer::DrawEdgeTrianglePtr GSRasterizer::m_draw_edge_triangle[32] = {
    ZV_TRI(0),  ZV_TRI(1),  ZV_TRI(2),  ZV_TRI(3),  ZV_TRI(4),  ZV_TRI(5),  ZV_TRI(6),  ZV_TRI(7),
    ZV_TRI(8),  ZV_TRI(9),  ZV_TRI(10), ZV_TRI(11), ZV_TRI(12), ZV_TRI(13), ZV_TRI(14), ZV_TRI(15),
    ZV_TRI(16), ZV_TRI(17), ZV_TRI(18), ZV_TRI(19), ZV_TRI(20), ZV_TRI(21), ZV_TRI(22), ZV_TRI(23),
    ZV_TRI(24), ZV_TRI(25), ZV_TRI(26), ZV_TRI(27), ZV_TRI(28), ZV_TRI(29), ZV_TRI(30), ZV_TRI(31),
};
#undef ZV_TRI

namespace {
// A draw that still has no functions after a code-cache reset would make a rasterizer call a null
// function: it is dropped, and said so once per run of such draws.
void ReportUndrawable() {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        Console.Error("GS/SW: no draw functions even after a code-cache reset; the draw is dropped");
}

// Atomic because worker threads read it before each draw. The processor list below is read only in
// the constructor of GSRasterizerList, so a plain pointer serves.
std::atomic<void (*)(int)> s_before_draw{nullptr};
const std::vector<u32>* s_processors_for_testing = nullptr;
}  // namespace

// Everything happens on the calling thread, so no generated code can be running when the cache is
// reset, and no waiting is needed.
void GSSingleRasterizer::Draw(GSRasterizerData& data) {
    if (!m_drawer.SetupDraw(data)) {
        // The code reserve is full: start it over and generate this draw's functions again.
        m_drawer.ResetCodeCache();
        if (!m_drawer.SetupDraw(data)) {
            ReportUndrawable();
            return;
        }
    }
    // Fetched after setup has succeeded, because a cache reset destroys the earlier records.
    // Timing starts after that too, so it covers drawing and not code generation.
    GSDrawScanline::StatsRecord* const record = m_drawer.ActiveStats();
    const u64 start = GetCPUTicks();
    m_rasterizer.Draw(data);
    const u64 ticks = GetCPUTicks() - start;
    const GSRasterizer::DrawCounts c = m_rasterizer.LastDrawCounts();
    GSDrawScanline::UpdateDrawStats(record, data.frame, ticks, static_cast<int>(c.actual), static_cast<int>(c.total),
                                    GSRasterizer::CountPrimitives(data));
}

// Returns a slot whose address stays valid until it is popped: slots live in heap blocks, and only
// the pointers to the blocks are moved. That matters because workers hold the address while more
// draws are pushed. The slot may contain old values, so the caller fills it.
GSDrawStats* GSDrawStatsQueue::Push() {
    if (m_live.empty() || m_tail == kBlockSlots) {
        if (m_spare.empty()) {
            m_live.push_back(std::make_unique<Block>());
        } else {
            m_live.push_back(std::move(m_spare.back()));
            m_spare.pop_back();
        }
        m_tail = 0;
    }
    m_pending++;
    return &m_live.back()->slots[m_tail++];
}

// The oldest slot still pending, or null if there is none.
GSDrawStats* GSDrawStatsQueue::Front() { return m_pending ? &m_live.front()->slots[m_head] : nullptr; }

// Releases the slot Front returned; it must not be called on an empty queue.
void GSDrawStatsQueue::Pop() {
    m_pending--;
    if (++m_head == kBlockSlots || !m_pending) {
        // A block is reused only once no slot in it is pending.
        if (m_pending || m_live.size() > 1) {
            m_spare.push_back(std::move(m_live.front()));
            m_live.pop_front();
        } else {
            // The last block stays in place and is rewound, so a queue that empties regularly
            // keeps using the same memory.
            m_tail = 0;
        }
        m_head = 0;
    }
}

void GSRasterizerList::SetBeforeDrawForTesting(void (*fn)(int worker)) { s_before_draw.store(fn); }

std::unique_ptr<IRasterizer> GSRasterizerList::Create(int threads) {
    // Zero or fewer threads means drawing on the caller's own thread; larger requests are cut to
    // kMaxWorkers.
    if (threads <= 0)
        return std::make_unique<GSSingleRasterizer>();
    if (threads > kMaxWorkers) {
        Console.Error("GS/SW: %d rasterizer threads asked for, %d used", threads, kMaxWorkers);
        threads = kMaxWorkers;
    }
    return std::unique_ptr<IRasterizer>(new GSRasterizerList(threads));
}

GSRasterizerList::GSRasterizerList(int threads) {
    const int shift = GSConfig.SwRasterBandHeight;
    // The same fallback as in GSRasterizer, so both divide the rows alike.
    m_band_shift = shift >= 1 && shift <= 8 ? shift : 4;
    const int entries = (2048 >> m_band_shift) + 16;
    m_band_worker = static_cast<u8*>(_aligned_malloc(static_cast<size_t>(entries), 64));
    if (!m_band_worker)
        zvFailRel("failed to allocate the band table");
    // The inverse of each rasterizer's own table: band b belongs to worker b % threads, the one
    // whose ownership test i % count == index holds.
    for (int b = 0; b < entries; b++)
        m_band_worker[b] = static_cast<u8>(b % threads);
    PerformanceMetrics::SetGSSWThreadCount(static_cast<u32>(threads));
    // Each worker on a processor of its own, or none pinned at all.
    const std::vector<u32>& processors =
        s_processors_for_testing ? *s_processors_for_testing : VMManager::Internal::GetSoftwareRendererProcessorList();
    bool pin = (EmuConfig.Flags & kEmuConfigPinSoftwareThreads) != 0;
    // One processor per worker is required; with fewer, none is pinned, since sharing a fixed
    // processor would make workers wait for each other.
    if (pin && processors.size() < static_cast<size_t>(threads)) {
        Log::WriteFmt(LOGLEVEL_WARNING, Color_StrongOrange, "Not pinning SW threads, we need {} processors, but only have {}",
                      threads, processors.size());
        pin = false;
    }
    for (int i = 0; i < threads; i++) {
        // A mask with a single bit, for example processor 3 gives 0x8; 0 means not pinned.
        const u64 affinity = pin ? u64{1} << (processors[static_cast<size_t>(i)] % 64) : 0;
        m_rasterizers.emplace_back(std::make_unique<GSRasterizer>(&m_drawer, i, threads));
        GSRasterizer* r = m_rasterizers.back().get();
        // The queue's callbacks hold a plain pointer to the rasterizer, so a worker must be
        // stopped before its rasterizer is destroyed. All workers receive the same item and each
        // draws the bands it owns.
        m_workers.emplace_back(std::make_unique<GSJobQueue<Item, kQueueSlots>>(
            [this, i, affinity] { OnWorkerStartup(i, affinity); },
            [r, i](Item& item) {
                if (auto fn = s_before_draw.load())
                    fn(i);
                const u64 start = GetCPUTicks();
                r->Draw(*item);
                // The counts are added to a slot shared by this draw's workers. Relaxed additions
                // are enough, because the release decrement at the end makes them visible; it must
                // stay last, as the slot can be reused once the count is 0.
                if (GSDrawStats* st = item->stats) {
                    const u64 ticks = GetCPUTicks() - start;
                    const GSRasterizer::DrawCounts c = r->LastDrawCounts();
                    st->ticks.fetch_add(ticks, std::memory_order_relaxed);
                    st->actual.fetch_add(c.actual, std::memory_order_relaxed);
                    st->total.fetch_add(c.total, std::memory_order_relaxed);
                    // Publishes this worker's part to the producer that sees the count reach 0.
                    st->remaining.fetch_sub(1, std::memory_order_release);
                }
            },
            std::function<void()>()));
    }
    // Owns all bands, for draws that must run in row order on the calling thread.
    m_in_order = std::make_unique<GSRasterizer>(&m_drawer, 0, 1);
}

GSRasterizerList::~GSRasterizerList() {
    PerformanceMetrics::SetGSSWThreadCount(0);
    // Each worker stops after the draw it is drawing; what is still queued is released undrawn.
    m_workers.clear();
    // Only after the workers are gone, since their callbacks point at these objects.
    m_rasterizers.clear();
    _aligned_free(m_band_worker);
}

// Has to run on the worker itself: the name and the thread handle are those of the calling thread.
void GSRasterizerList::OnWorkerStartup(int index, u64 affinity) {
    char name[16];
    std::snprintf(name, sizeof(name), "GS-SW-%d", index);
    Threading::SetNameOfCurrentThread(name);
    const Threading::ThreadHandle self = Threading::ThreadHandle::GetForCallingThread();
    if (affinity != 0) {
        Log::WriteFmt(LOGLEVEL_INFO, Color_White, "Pinning GS thread {} to CPU {} (0x{:x})", index, std::countr_zero(affinity),
                      affinity);
        self.SetAffinity(affinity);
    }
    PerformanceMetrics::SetGSSWThread(static_cast<u32>(index), self);
}

// The pointer is kept, not the contents, so the list must exist until the next GSRasterizerList
// has been constructed. Null goes back to the real processor list.
void GSRasterizerList::SetProcessorListForTesting(const std::vector<u32>* processors) {
    s_processors_for_testing = processors;
}

bool GSRasterizerList::SetupDraw(const Item& data) {
    if (m_drawer.SetupDraw(*data))
        return true;
    // No worker may be inside generated code while the reserve is emptied.
    Sync();
    // Sync has also reported the pending statistics, whose records this call destroys. A second
    // failure after the reset means the draw cannot be set up, so it is dropped.
    m_drawer.ResetCodeCache();
    if (m_drawer.SetupDraw(*data))
        return true;
    ReportUndrawable();
    return false;
}

void GSRasterizerList::Queue(const Item& data) {
    const GSVector4i& bb = data->bbox;
    const GSVector4i& sc = data->scissor;
    // The rows the draw can touch: its bounding box limited to the scissor, with bottom excluded.
    const int top = std::min(std::max(bb.top, sc.top), sc.bottom);
    const int bottom = std::min(std::max(bb.bottom, sc.top), sc.bottom);
    if (!SetupDraw(data))
        return;
    const int n = static_cast<int>(m_workers.size());
    const int b0 = top >> m_band_shift;
    const int b1 = (bottom + (1 << m_band_shift) - 1) >> m_band_shift;
    // Bands are dealt out in turn, so n bands in a row already reach each worker once, and going
    // further would queue the draw twice to the same one. With 16-row bands, three workers and
    // rows 20 to 199, b0 is 1, b1 is 13 and last is 4: bands 1, 2 and 3 reach workers 1, 2 and 0.
    const int last = std::min(b1, b0 + n);

    // The draw's record is taken now: by the time its workers are done, later draws have moved
    // the drawer's latest lookup on to their own keys.
    ReportFinishedStats();
    GSDrawStats* st = m_stats.Push();
    st->record = m_drawer.ActiveStats();
    st->frame = data->frame;
    st->prims = GSRasterizer::CountPrimitives(*data);
    st->ticks.store(0, std::memory_order_relaxed);
    st->actual.store(0, std::memory_order_relaxed);
    st->total.store(0, std::memory_order_relaxed);
    // The number of pushes made below, set before the first, because a worker may finish before
    // the next push. A draw that touches no band gets 0 and is reported with empty counts.
    st->remaining.store(std::max(last - b0, 0), std::memory_order_relaxed);
    data->stats = st;

    for (int b = b0; b < last; b++)
        m_workers[m_band_worker[b]]->Push(data);
}

void GSRasterizerList::QueueInRowOrder(const Item& data) {
    if (!SetupDraw(data))
        return;
    // Taken after SetupDraw, which may have reset the cache and replaced the records.
    GSDrawScanline::StatsRecord* const record = m_drawer.ActiveStats();
    // The draws queued earlier must be finished first, since this one is drawn here and not behind
    // them in the queues.
    Sync();
    const u64 start = GetCPUTicks();
    m_in_order->Draw(*data);
    const u64 ticks = GetCPUTicks() - start;
    const GSRasterizer::DrawCounts c = m_in_order->LastDrawCounts();
    GSDrawScanline::UpdateDrawStats(record, data->frame, ticks, static_cast<int>(c.actual), static_cast<int>(c.total),
                                    GSRasterizer::CountPrimitives(*data));
}

// Reports in the order of queuing and stops at the first draw still in progress, even if later
// ones are done. It does not wait, so Queue can call it for each draw.
void GSRasterizerList::ReportFinishedStats() {
    while (GSDrawStats* st = m_stats.Front()) {
        // Pairs with the workers' release decrement: when 0 is seen here, the counts they added
        // are visible too.
        if (st->remaining.load(std::memory_order_acquire) != 0)
            break;
        GSDrawScanline::UpdateDrawStats(st->record, st->frame, st->ticks.load(std::memory_order_relaxed),
                                        static_cast<int>(st->actual.load(std::memory_order_relaxed)),
                                        static_cast<int>(st->total.load(std::memory_order_relaxed)), st->prims);
        m_stats.Pop();
    }
}

// Every caller that resets the code cache syncs first, and a reset destroys the records the
// pending statistics point at: so every queued draw's counts are in the table when this returns.
void GSRasterizerList::Sync() {
    // The sync point is counted only when there was something to wait for.
    if (!IsSynced()) {
        for (auto& w : m_workers)
            w->Wait();
        g_perfmon.Put(GSPerfMon::SyncPoint, 1);
    }
    ReportFinishedStats();
}

bool GSRasterizerList::IsSynced() const {
    for (const auto& w : m_workers)
        if (!w->IsEmpty())
            return false;
    return true;
}

// Workers draw separate rows, so their sums add up without overlap; draws made in row order are
// counted by the extra rasterizer. Each sum grows at the end of a draw, so the result is complete
// only after Sync.
int GSRasterizerList::GetPixels(bool reset) {
    int sum = 0;
    for (auto& r : m_rasterizers)
        sum += r->GetPixels(reset);
    return sum + m_in_order->GetPixels(reset);
}

}  // namespace isa_native
