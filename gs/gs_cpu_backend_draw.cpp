// Scan conversion: points, lines, triangles and sprites into WritePixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <utility>

#include "gs/gs_cpu_backend.h"
#include "gs/gs_cpu_backend_internal.h"
#include "gs/gs_cpu_backend_spans.h"
#include "gs/gs_line_pixels.h"

namespace {

using gs_lines::clampChannel;

// Whether the wrap mode leaves every texel coordinate lo..hi (inside the texture) as it is. A region
// repeat keeps c when c holds every bit of MAX and none outside MIN | MAX.
bool wrapKeepsRange(int lo, int hi, uint32_t mode, int minV, int maxV) {
    switch (mode & 3) {
        case 0:
        case 1: return true;
        case 2: return lo >= minV && hi <= maxV;
        default: {
            int all = ~0, any = 0;
            for (int c = lo; c <= hi; ++c) all &= c, any |= c;
            return (all & maxV) == maxV && (any & ~(minV | maxV)) == 0;
        }
    }
}

// Where a sprite's texture lies: the texel coordinates of its left and top edges and their change
// across it, and whether it copies texels 1:1 (a whole-texel origin, one texel a pixel, 32- or 24-bit,
// every texel of the drawn part inside the texture and left where it is by the wrap modes).
struct SpriteTexMap {
    float tw, th, tu0, tv0, du, dv;
    bool direct;
};

SpriteTexMap spriteTexMap(const GSDrawState& st, const GSBatchVertex& v0, const GSBatchVertex& v1, int cx, int cy,
                          int W, int H, int xa, int xb, int ya, int yb) {
    SpriteTexMap m{};
    m.tw = static_cast<float>(st.textureWidth), m.th = static_cast<float>(st.textureHeight);
    float tu1, tv1;
    if (st.prim.FST) {
        m.tu0 = static_cast<float>(v0.u >> 4), m.tv0 = static_cast<float>(v0.v >> 4);
        tu1 = static_cast<float>(v1.u >> 4), tv1 = static_cast<float>(v1.v >> 4);
    } else {
        const float q0 = std::fabs(v0.q) <= 1e-8f ? 1.0f : v0.q, q1 = std::fabs(v1.q) <= 1e-8f ? 1.0f : v1.q;
        m.tu0 = v0.s / q0 * m.tw, m.tv0 = v0.t / q0 * m.th;
        tu1 = v1.s / q1 * m.tw, tv1 = v1.t / q1 * m.th;
    }
    // Each corner keeps its own vertex's coordinate: a sprite whose vertex 0 lies right of (below)
    // vertex 1 shows its texture mirrored, as the GS draws it. The mapping runs from the left (top)
    // column's coordinate.
    if (v0.x > v1.x) std::swap(m.tu0, tu1);
    if (v0.y > v1.y) std::swap(m.tv0, tv1);
    m.du = tu1 - m.tu0, m.dv = tv1 - m.tv0;
    const GSTex0Reg& tex0 = st.ctx.tex0;
    m.direct = static_cast<float>(W) == m.du && static_cast<float>(H) == m.dv && m.tu0 == std::floor(m.tu0) &&
               m.tv0 == std::floor(m.tv0) && (tex0.PSM == 0x00 || tex0.PSM == 0x01) && m.tu0 + (xa - cx) >= 0 &&
               m.tv0 + (ya - cy) >= 0 && m.tu0 + (xb - cx) < m.tw && m.tv0 + (yb - cy) < m.th;
    if (m.direct) {
        const uint64_t clamp = st.ctx.CLAMP;
        const int u0 = static_cast<int>(m.tu0) + (xa - cx), v0 = static_cast<int>(m.tv0) + (ya - cy);
        m.direct = wrapKeepsRange(u0, u0 + (xb - xa), static_cast<uint32_t>(clamp & 3),
                                  static_cast<int>((clamp >> 4) & 0x3FF), static_cast<int>((clamp >> 14) & 0x3FF)) &&
                   wrapKeepsRange(v0, v0 + (yb - ya), static_cast<uint32_t>((clamp >> 2) & 3),
                                  static_cast<int>((clamp >> 24) & 0x3FF), static_cast<int>((clamp >> 34) & 0x3FF));
    }
    return m;
}

}  // namespace

void GSCpuBackend::RasterizePrimitive(const GSPrimitiveBatch& batch) {
    switch (batch.state.prim.PRIM & 7) {
        case 0: DrawPoint(batch); break;
        case 1:
        case 2: DrawLine(batch); break;
        case 3:
        case 4:
        case 5: DrawTriangle(batch); break;
        case 6: DrawSprite(batch); break;
        default: break;
    }
}

void GSCpuBackend::DrawPoint(const GSPrimitiveBatch& batch) {
    const GSBatchVertex& v = batch.vertices[0];
    const GSContext& ctx = batch.state.ctx;
    const int x = gs_lines::offsetPixel(v.x, ctx.OFX), y = gs_lines::offsetPixel(v.y, ctx.OFY);
    WritePixel(batch.state, x, y, static_cast<int>(static_cast<int64_t>(v.z)), v.r, v.g, v.b, v.a, v.fog);
}

void GSCpuBackend::DrawLine(const GSPrimitiveBatch& batch) {
    const GSDrawState& st = batch.state;
    gs_lines::forEachPixel(st, batch.vertices[0], batch.vertices[1], [&](const gs_lines::Pixel& p) {
        WritePixel(st, p.x, p.y, static_cast<int>(static_cast<int64_t>(p.z)), p.r, p.g, p.b, p.a, p.fog);
    });
}

void GSCpuBackend::DrawTriangle(const GSPrimitiveBatch& batch) {
    const GSDrawState& st = batch.state;
    const GSContext& ctx = st.ctx;
    const GSBatchVertex& p0 = batch.vertices[0];
    const GSBatchVertex& p1 = batch.vertices[1];
    const GSBatchVertex& p2 = batch.vertices[2];
    const float ofx = ctx.OFX / 16.0f, ofy = ctx.OFY / 16.0f;
    const float x0 = p0.x - ofx, y0 = p0.y - ofy, x1 = p1.x - ofx, y1 = p1.y - ofy, x2 = p2.x - ofx,
                y2 = p2.y - ofy;
    auto clampInto = [](int v, int lo, int hi) { return v < lo ? lo : (v >= hi ? hi : v); };
    const int xmin = clampInto(static_cast<int>(std::floor(std::min({x0, x1, x2}))), ctx.SCAX0, ctx.SCAX1);
    const int xmax = clampInto(static_cast<int>(std::ceil(std::max({x0, x1, x2}))), ctx.SCAX0, ctx.SCAX1);
    const int ymin = clampInto(static_cast<int>(std::floor(std::min({y0, y1, y2}))), ctx.SCAY0, ctx.SCAY1);
    const int ymax = clampInto(static_cast<int>(std::ceil(std::max({y0, y1, y2}))), ctx.SCAY0, ctx.SCAY1);
    const float area = (y0 - y2) * (x2 - x1) + (y1 - y2) * (x0 - x2);
    if (std::fabs(area) < 0.001f) return;
    const float s = area < 0 ? -1.0f : 1.0f;
    const float inv = 1.0f / std::fabs(area);
    if (ymin > ymax) return;
    // w = a * xc + c per weight, for the span of each row.
    const float a0 = (y1 - y2) * s * inv, a1 = (y2 - y0) * s * inv;
    // Depth as a plane in double precision, z = zA * xc + zB per row, so that a 32-bit Z keeps its low
    // bits and a triangle whose vertices share a Z stores exactly that Z.
    const double areaD = (static_cast<double>(y0) - y2) * (static_cast<double>(x2) - x1) +
                         (static_cast<double>(y1) - y2) * (static_cast<double>(x0) - x2);
    const double dinv = static_cast<double>(s) / std::fabs(areaD);
    const double dz0 = p0.z - p2.z, dz1 = p1.z - p2.z;
    const double da0 = (static_cast<double>(y1) - y2) * dinv, da1 = (static_cast<double>(y2) - y0) * dinv;
    const double zA = da0 * dz0 + da1 * dz1;
    const GSTex0Reg& tex0 = ctx.tex0;
    // An attribute all three vertices share is that value at every pixel, as the GS steps it: the
    // weights' sum in single precision falls just short of 1 in places, and truncation would take one
    // off (a shared alpha of 0x80 would lose the bit that FBA, PABE and the alpha test look at).
    auto shared = [](auto a, auto b, auto c) { return a == b && b == c; };
    const bool sameR = shared(p0.r, p1.r, p2.r), sameG = shared(p0.g, p1.g, p2.g), sameB = shared(p0.b, p1.b, p2.b),
               sameA = shared(p0.a, p1.a, p2.a), sameFog = shared(p0.fog, p1.fog, p2.fog);
    const bool sameU = shared(p0.u, p1.u, p2.u), sameV = shared(p0.v, p1.v, p2.v);
    // The pipeline's choices once per triangle; an inverted scissor leaves pixels for WritePixel to reject.
    gs_spans::Pipe pipe(vram, st);
    const bool spans = pipe.supported && FastPaths() && ctx.SCAX0 <= ctx.SCAX1 && ctx.SCAY0 <= ctx.SCAY1;
    for (int y = ymin; y <= ymax; ++y) {
        const float yc = static_cast<float>(y) + 0.5f;
        const float c0 = ((x2 - x1) * (yc - y2) - (y1 - y2) * x2) * s * inv;
        const float c1 = ((x0 - x2) * (yc - y2) - (y2 - y0) * x2) * s * inv;
        const float a2 = -a0 - a1, c2 = 1.0f - c0 - c1;
        const double ycd = static_cast<double>(yc) - y2;
        const double dc0 = ((static_cast<double>(x2) - x1) * ycd - (static_cast<double>(y1) - y2) * x2) * dinv;
        const double dc1 = ((static_cast<double>(x0) - x2) * ycd - (static_cast<double>(y2) - y0) * x2) * dinv;
        const double zB = p2.z + (dc0 * dz0 + dc1 * dz1);
        float lo = static_cast<float>(xmin) + 0.5f, hi = static_cast<float>(xmax) + 0.5f;
        bool empty = false;
        const float as[3] = {a0, a1, a2}, cs[3] = {c0, c1, c2};
        for (int k = 0; k < 3; ++k) {
            if (as[k] > 1e-12f) {
                lo = std::max(lo, (-0.0001f - cs[k]) / as[k]);
            } else if (as[k] < -1e-12f) {
                hi = std::min(hi, (-0.0001f - cs[k]) / as[k]);
            } else if (cs[k] < -0.0001f) {
                empty = true;
            }
        }
        if (empty || lo > hi + 1) continue;
        const int first = std::max(xmin, static_cast<int>(std::floor(lo - 0.5f)) - 1);
        const int last = std::min(xmax, static_cast<int>(std::ceil(hi - 0.5f)) + 1);
        if (spans) pipe.beginRow(static_cast<uint32_t>(y));
        for (int x = first; x <= last; ++x) {
            const float xc = static_cast<float>(x) + 0.5f;
            const float w0 = ((y1 - y2) * (xc - x2) + (x2 - x1) * (yc - y2)) * s * inv;
            if (!(w0 >= -0.0001f)) continue;
            const float w1 = ((y2 - y0) * (xc - x2) + (x0 - x2) * (yc - y2)) * s * inv;
            if (!(w1 >= -0.0001f)) continue;
            const float w2 = 1.0f - w0 - w1;
            if (!(w2 >= -0.0001f)) continue;
            auto lerp = [&](float a, float b, float c) { return w1 * b + w0 * a + w2 * c; };
            auto channel = [&](bool same, uint8_t a, uint8_t b, uint8_t c) {
                return same ? c : clampChannel(lerp(a, b, c));
            };
            uint8_t r = p2.r, g = p2.g, b = p2.b, a = p2.a;
            if (st.prim.IIP) {
                r = channel(sameR, p0.r, p1.r, p2.r);
                g = channel(sameG, p0.g, p1.g, p2.g);
                b = channel(sameB, p0.b, p1.b, p2.b);
                a = channel(sameA, p0.a, p1.a, p2.a);
            }
            const double z = std::trunc(zA * static_cast<double>(xc) + zB + 0.5);
            const uint8_t fog = channel(sameFog, p0.fog, p1.fog, p2.fog);
            if (st.prim.TME) {
                uint32_t texel;
                if (st.prim.FST) {
                    const uint16_t U = sameU ? p2.u : static_cast<uint16_t>(static_cast<int>(lerp(p0.u, p1.u, p2.u)));
                    const uint16_t V = sameV ? p2.v : static_cast<uint16_t>(static_cast<int>(lerp(p0.v, p1.v, p2.v)));
                    texel = SampleTexture(st, 0, 0, 1.0f, U, V);
                } else {
                    float S = lerp(p0.s, p1.s, p2.s), T = lerp(p0.t, p1.t, p2.t);
                    const float Q = lerp(p0.q, p1.q, p2.q);
                    if (std::fabs(Q) > 1e-8f) {
                        const float rq = 1.0f / Q;
                        S *= rq;
                        T *= rq;
                    }
                    // Already divided: sample with q = 1 at (S, T).
                    texel = SampleTexture(st, S, T, 1.0f, 0, 0);
                }
                const uint32_t c = gsCombineTexture(tex0, r, g, b, a, texel);
                r = static_cast<uint8_t>(c), g = static_cast<uint8_t>(c >> 8), b = static_cast<uint8_t>(c >> 16),
                a = static_cast<uint8_t>(c >> 24);
            }
            // The edge tolerance takes pixels just outside the triangle, where the plane runs past every
            // vertex's depth: below 0 or above 2^32 - 1 it keeps the nearest depth instead of wrapping.
            const uint32_t zi = static_cast<uint32_t>(std::clamp(z, 0.0, 4294967295.0));
            if (spans) {
                pipe.pixel(static_cast<uint32_t>(x), zi, r, g, b, a, fog);
                continue;
            }
            WritePixel(st, x, y, static_cast<int>(zi), r, g, b, a, fog);
        }
    }
}

void GSCpuBackend::DrawSprite(const GSPrimitiveBatch& batch) {
    const GSDrawState& st = batch.state;
    const GSContext& ctx = st.ctx;
    const GSBatchVertex& v0 = batch.vertices[0];
    const GSBatchVertex& v1 = batch.vertices[1];
    const float ofx = ctx.OFX / 16.0f, ofy = ctx.OFY / 16.0f;
    const int c0 = static_cast<int>(std::ceil(v0.x - ofx)), c1 = static_cast<int>(std::ceil(v1.x - ofx));
    const int r0 = static_cast<int>(std::ceil(v0.y - ofy)), r1 = static_cast<int>(std::ceil(v1.y - ofy));
    // Columns whose centre lies inside [x0, x1): a sprite of zero width, or one that holds no pixel
    // centre, draws nothing.
    const int cx = std::min(c0, c1), W = std::abs(c1 - c0);
    const int cy = std::min(r0, r1), H = std::abs(r1 - r0);
    if (W == 0 || H == 0) return;
    const int lastCol = cx + W - 1, lastRow = cy + H - 1;
    if (lastCol < ctx.SCAX0 || cx > ctx.SCAX1 || lastRow < ctx.SCAY0 || cy > ctx.SCAY1) return;
    const int xa = std::max<int>(cx, ctx.SCAX0), xb = std::min<int>(lastCol, ctx.SCAX1);
    const int ya = std::max<int>(cy, ctx.SCAY0), yb = std::min<int>(lastRow, ctx.SCAY1);
    if (xa > xb || ya > yb) return;
    if (FastPaths() && DrawSpriteSpans(batch, cx, cy, W, H, xa, xb, ya, yb)) return;
    const int z = static_cast<int>(static_cast<int64_t>(v1.z));
    if (!st.prim.TME) {
        for (int y = ya; y <= yb; ++y)
            for (int x = xa; x <= xb; ++x) WritePixel(st, x, y, z, v1.r, v1.g, v1.b, v1.a, v1.fog);
        return;
    }
    const SpriteTexMap m = spriteTexMap(st, v0, v1, cx, cy, W, H, xa, xb, ya, yb);
    const float tw = m.tw, th = m.th, tu0 = m.tu0, tv0 = m.tv0, du = m.du, dv = m.dv;
    const bool direct = m.direct;
    const GSTex0Reg& tex0 = ctx.tex0;
    for (int y = ya; y <= yb; ++y) {
        for (int x = xa; x <= xb; ++x) {
            uint32_t texel;
            if (direct) {
                const uint32_t d = ReadTextureVramUnlocked(tex0.PSM, tex0.TBP0, tex0.TBW,
                                                           static_cast<uint32_t>(tu0) + static_cast<uint32_t>(x - cx),
                                                           static_cast<uint32_t>(tv0) + static_cast<uint32_t>(y - cy));
                texel = ConvertTexel(st, d);
            } else {
                const float u = (static_cast<float>(x - cx) + 0.5f) / static_cast<float>(W) * du + tu0;
                const float v = (static_cast<float>(y - cy) + 0.5f) / static_cast<float>(H) * dv + tv0;
                if (st.prim.FST) {
                    const float U = std::clamp(std::trunc(u * 16.0f + 0.5f), 0.0f, 65535.0f);
                    const float V = std::clamp(std::trunc(v * 16.0f + 0.5f), 0.0f, 65535.0f);
                    texel = SampleTexture(st, 0, 0, 1.0f, static_cast<uint16_t>(U), static_cast<uint16_t>(V));
                } else {
                    texel = SampleTexture(st, u / tw, v / th, 1.0f, 0, 0);
                }
            }
            const uint32_t c = gsCombineTexture(tex0, v1.r, v1.g, v1.b, v1.a, texel);
            WritePixel(st, x, y, z, static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                       static_cast<uint8_t>(c >> 16), static_cast<uint8_t>(c >> 24), v1.fog);
        }
    }
}

namespace {

// The texel coordinate that SampleTexture's nearest path reads for an FST coordinate in sixteenths or
// an STQ coordinate already divided, before wrapping.
int nearestFst(uint16_t c) { return static_cast<int>(c * 0.0625f); }
// SampleTexture's multiplication by 1 / q is by exactly 1 here (q = 1), which changes no value.
int nearestStq(float size, float s) { return gs_cpu_detail::texelFloor(size * s); }

// One row of a textured sprite from 32-bit texels into a 32-bit frame with nothing kept: the texture
// function fixed at compile time, both addresses through the rows' page-table offsets.
struct WordRow {
    const uint8_t* tmem;
    gs_spans::Texture::Row trow;
    const uint32_t* columns;
    uint8_t* fmem;
    gs_spans::Surface::Row frow;
    uint32_t x0, count, r, g, b, a, orAlpha;
};

template <uint32_t TFX, bool TCC>
inline uint32_t combineFixed(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t t) {
    GSTex0Reg tex0{};
    tex0.TFX = TFX, tex0.TCC = TCC;
    return gs_cpu_detail::combineTexture(tex0, r, g, b, a, t);
}

// Modulate (TFX 0) and decal (TFX 1) on four 32-bit texels at once; the saturating pack is the clamp
// to 255 of the per-pixel form.
template <uint32_t TFX, bool TCC>
struct VectorCombine {
    __m128i colour, alphaMask, vertexAlpha, orBits;
    VectorCombine(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t orAlpha)
        : colour(_mm_set_epi16(static_cast<short>(a), static_cast<short>(b), static_cast<short>(g),
                               static_cast<short>(r), static_cast<short>(a), static_cast<short>(b),
                               static_cast<short>(g), static_cast<short>(r))),
          alphaMask(_mm_set1_epi32(static_cast<int>(0xFF000000u))),
          vertexAlpha(_mm_set1_epi32(static_cast<int>(a << 24))),
          orBits(_mm_set1_epi32(static_cast<int>(orAlpha))) {}
    __m128i operator()(__m128i t) const {
        if constexpr (TFX == 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i lo = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(t, zero), colour), 7);
            const __m128i hi = _mm_srli_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(t, zero), colour), 7);
            t = _mm_packus_epi16(lo, hi);
        }
        if constexpr (!TCC) t = _mm_or_si128(_mm_andnot_si128(alphaMask, t), vertexAlpha);
        return _mm_or_si128(t, orBits);
    }
};

template <uint32_t TFX, bool TCC>
void copyWordRow(const WordRow& w) {
    constexpr uint32_t mask = GSMem::kMemoryMask;
    auto texel = [&](uint32_t u) {
        return gs_spans::load32(w.tmem + ((((w.trow.page + u / 64) * 2048u + w.trow.offsets[u % 64]) * 4u) & mask));
    };
    auto target = [&](uint32_t x) {
        return w.fmem + ((((w.frow.page + x / 64) * 2048u + w.frow.offsets[x % 64]) * 4u) & mask);
    };
    uint32_t i = 0;
    if constexpr (TFX <= 1) {
        // Texels gathered four at a time and combined together. Eight pixels from a column that is a
        // multiple of 8 share one block row of the frame, at words 0, 1, 4, 5, 8, 9, 12 and 13 from the
        // first: one address for the eight, stored as pairs.
        const VectorCombine<TFX, TCC> combine(w.r, w.g, w.b, w.a, w.orAlpha);
        auto gather = [&](uint32_t k) {
            return _mm_set_epi32(static_cast<int>(texel(w.columns[k + 3])), static_cast<int>(texel(w.columns[k + 2])),
                                 static_cast<int>(texel(w.columns[k + 1])), static_cast<int>(texel(w.columns[k])));
        };
        for (; i < w.count && ((w.x0 + i) & 7) != 0; ++i)
            gs_spans::store32(target(w.x0 + i),
                              combineFixed<TFX, TCC>(w.r, w.g, w.b, w.a, texel(w.columns[i])) | w.orAlpha);
        for (; i + 8 <= w.count; i += 8) {
            uint8_t* block = target(w.x0 + i);
            const __m128i lo = combine(gather(i)), hi = combine(gather(i + 4));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block), lo);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 16), _mm_unpackhi_epi64(lo, lo));
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 32), hi);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(block + 48), _mm_unpackhi_epi64(hi, hi));
        }
    }
    for (; i < w.count; ++i)
        gs_spans::store32(target(w.x0 + i),
                          combineFixed<TFX, TCC>(w.r, w.g, w.b, w.a, texel(w.columns[i])) | w.orAlpha);
}

// A whole 8 x 8 block of 32-bit texels into a whole block of a frame with the same page table: the
// texel at word k of its block lands at word k of the frame's block.
template <uint32_t TFX, bool TCC>
void copyWordBlock(const uint8_t* src, uint8_t* dst, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t orAlpha) {
    if constexpr (TFX <= 1) {
        const VectorCombine<TFX, TCC> combine(r, g, b, a, orAlpha);
        for (int i = 0; i < 16; ++i)
            _mm_storeu_si128(reinterpret_cast<__m128i*>(dst) + i,
                             combine(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src) + i)));
    } else {
        for (int k = 0; k < 64; ++k)
            gs_spans::store32(dst + 4 * k, combineFixed<TFX, TCC>(r, g, b, a, gs_spans::load32(src + 4 * k)) | orAlpha);
    }
}

template <uint32_t TFX, bool TCC>
void copyWordRect(const WordRow& w, const gs_spans::Texture& texture, const gs_spans::Surface& fs, int du, int dv,
                  uint32_t y0, uint32_t y1, bool blocks) {
    constexpr uint32_t mask = GSMem::kMemoryMask;
    const uint32_t x0 = w.x0, x1 = w.x0 + w.count - 1;
    auto pixels = [&](uint32_t xa, uint32_t xb, uint32_t ya, uint32_t yb) {
        for (uint32_t y = ya; y <= yb; ++y) {
            WordRow row = w;
            row.trow = texture.row(static_cast<uint32_t>(static_cast<int>(y) + dv));
            row.frow = fs.row(y);
            row.columns = w.columns + (xa - x0);
            row.x0 = xa, row.count = xb - xa + 1;
            copyWordRow<TFX, TCC>(row);
        }
    };
    if (!blocks) {
        pixels(x0, x1, y0, y1);
        return;
    }
    for (uint32_t by = y0 & ~7u; by <= y1; by += 8) {
        const uint32_t ra = std::max(by, y0), rb = std::min(by + 7, y1);
        if (ra != by || rb != by + 7) {
            pixels(x0, x1, ra, rb);
            continue;
        }
        const gs_spans::Surface::Row frow = fs.row(by);
        const gs_spans::Texture::Row trow = texture.row(static_cast<uint32_t>(static_cast<int>(by) + dv));
        const uint32_t first = (x0 + 7) & ~7u;
        if (first > x0) pixels(x0, std::min(first - 1, x1), by, by + 7);
        uint32_t bx = first;
        for (; bx + 7 <= x1; bx += 8) {
            const uint32_t u = static_cast<uint32_t>(static_cast<int>(bx) + du);
            const uint8_t* src = w.tmem + ((((trow.page + u / 64) * 2048u + trow.offsets[u % 64]) * 4u) & mask);
            uint8_t* dst = w.fmem + ((((frow.page + bx / 64) * 2048u + frow.offsets[bx % 64]) * 4u) & mask);
            copyWordBlock<TFX, TCC>(src, dst, w.r, w.g, w.b, w.a, w.orAlpha);
        }
        if (bx <= x1) pixels(bx, x1, by, by + 7);
    }
}

}  // namespace

bool GSCpuBackend::DrawSpriteSpans(const GSPrimitiveBatch& batch, int cx, int cy, int W, int H, int xa, int xb, int ya,
                                   int yb) {
    using gs_spans::Pipe;
    const GSDrawState& st = batch.state;
    const GSContext& ctx = st.ctx;
    const GSBatchVertex& v0 = batch.vertices[0];
    const GSBatchVertex& v1 = batch.vertices[1];
    Pipe pipe(vram, st);
    if (!pipe.supported) return false;
    const uint32_t z = pipe.depthOf(static_cast<uint32_t>(static_cast<int>(static_cast<int64_t>(v1.z))));
    const uint32_t x0 = static_cast<uint32_t>(xa), x1 = static_cast<uint32_t>(xb);
    const uint32_t y0 = static_cast<uint32_t>(ya), y1 = static_cast<uint32_t>(yb);
    // Colour and depth in separate passes need buffers that cannot share a word.
    auto targetsApart = [&] {
        uint32_t fa, fn, za, zn;
        pipe.frame.pages(x0, x1, y0, y1, fa, fn);
        pipe.depth.pages(x0, x1, y0, y1, za, zn);
        return !gs_spans::pagesMeet(fa, fn, za, zn);
    };
    if (!st.prim.TME) {
        uint32_t value, keep;
        bool colour, depth;
        if (pipe.constant(v1.r, v1.g, v1.b, v1.a, v1.fog, value, keep, colour, depth) &&
            (!colour || !depth || targetsApart())) {
            if (colour) gs_spans::fillRect(pipe.frame, x0, x1, y0, y1, value, keep);
            if (depth) gs_spans::fillRect(pipe.depth, x0, x1, y0, y1, z, 0);
            return true;
        }
        for (uint32_t y = y0; y <= y1; ++y) {
            pipe.beginRow(y);
            for (uint32_t x = x0; x <= x1; ++x) pipe.pixel(x, z, v1.r, v1.g, v1.b, v1.a, v1.fog);
        }
        return true;
    }

    const SpriteTexMap m = spriteTexMap(st, v0, v1, cx, cy, W, H, xa, xb, ya, yb);
    const float tw = m.tw, th = m.th, tu0 = m.tu0, tv0 = m.tv0, du = m.du, dv = m.dv;
    const bool direct = m.direct;
    const GSTex0Reg& tex0 = ctx.tex0;
    // A negative corner of a direct copy converts to an unsigned texel index: leave it to the per-pixel path.
    if (direct && (tu0 < 0 || tv0 < 0)) return false;
    // Bilinear sprites sample as the per-pixel path does, through the page cache in its order.
    const bool bilinear = st.linearFilter && !direct;

    // Texel columns once per sprite and texel rows once per row, wrapped as FetchTexel wraps them.
    const uint64_t clamp = ctx.CLAMP;
    const int wrapW = st.textureWidth ? st.textureWidth : 1, wrapH = st.textureHeight ? st.textureHeight : 1;
    const int minU = static_cast<int>((clamp >> 4) & 0x3FF), maxU = static_cast<int>((clamp >> 14) & 0x3FF);
    const int minV = static_cast<int>((clamp >> 24) & 0x3FF), maxV = static_cast<int>((clamp >> 34) & 0x3FF);
    auto column = [&](int x) -> uint32_t {
        if (direct) return static_cast<uint32_t>(tu0) + static_cast<uint32_t>(x - cx);
        const float u = (static_cast<float>(x - cx) + 0.5f) / static_cast<float>(W) * du + tu0;
        const int c = st.prim.FST
                          ? nearestFst(static_cast<uint16_t>(std::clamp(std::trunc(u * 16.0f + 0.5f), 0.0f, 65535.0f)))
                          : nearestStq(tw, u / tw);
        return static_cast<uint32_t>(
            gs_cpu_detail::wrapCoordinate(c, static_cast<uint32_t>(clamp & 3), wrapW, minU, maxU));
    };
    auto rowOf = [&](int y) -> uint32_t {
        if (direct) return static_cast<uint32_t>(tv0) + static_cast<uint32_t>(y - cy);
        const float v = (static_cast<float>(y - cy) + 0.5f) / static_cast<float>(H) * dv + tv0;
        const int c = st.prim.FST
                          ? nearestFst(static_cast<uint16_t>(std::clamp(std::trunc(v * 16.0f + 0.5f), 0.0f, 65535.0f)))
                          : nearestStq(th, v / th);
        return static_cast<uint32_t>(
            gs_cpu_detail::wrapCoordinate(c, static_cast<uint32_t>((clamp >> 2) & 3), wrapH, minV, maxV));
    };
    const uint32_t count = x1 - x0 + 1;
    if (count > 2048) return false;
    // Band workers draw the same sprite once per band: the columns of the last sprite drawn on this
    // thread are kept, keyed by everything they are computed from.
    struct ColumnKey {
        int cx, W, xa, xb;
        float du, tu0, tw;
        uint32_t fst, direct, wrap;
        int minU, maxU, wrapW;
        bool operator==(const ColumnKey&) const = default;
    };
    struct ColumnCache {
        ColumnKey key{};
        bool valid = false;
        uint32_t uLo = 0, uHi = 0;
        uint32_t columns[2048];
    };
    thread_local ColumnCache cache;
    const ColumnKey key{cx,   W,    xa,   xb, du, tu0, tw, st.prim.FST, direct, static_cast<uint32_t>(clamp & 3),
                        minU, maxU, wrapW};
    if (!cache.valid || !(cache.key == key)) {
        cache.valid = false;
        cache.uLo = UINT32_MAX, cache.uHi = 0;
        for (uint32_t i = 0; i < count; ++i) {
            cache.columns[i] = column(xa + static_cast<int>(i));
            cache.uLo = std::min(cache.uLo, cache.columns[i]), cache.uHi = std::max(cache.uHi, cache.columns[i]);
        }
        cache.key = key;
        cache.valid = true;
    }
    const uint32_t* columns = cache.columns;
    const uint32_t uLo = cache.uLo, uHi = cache.uHi;
    uint32_t vLo = UINT32_MAX, vHi = 0;
    for (int y = ya; y <= yb; ++y) {
        const uint32_t v = rowOf(y);
        vLo = std::min(vLo, v), vHi = std::max(vHi, v);
    }

    // A pure pipeline (no test, blend or destination read but a constant mask) lets the constant depth
    // go by blocks and the colour alone by spans.
    uint32_t ignoredValue, ignoredKeep;
    bool colourOn, depthOn;
    const bool pure = !(pipe.ate && pipe.atst > 1) && !pipe.abe &&
                      pipe.constant(0, 0, 0, 0x80, v1.fog, ignoredValue, ignoredKeep, colourOn, depthOn);
    if (pure && !colourOn && !depthOn) return true;
    const bool separateDepth = !bilinear && pure && depthOn && (!colourOn || targetsApart());

    // Texels straight from memory unless the sprite may write the pages it reads: then through the page
    // cache, in the per-pixel path's order, so that the same (possibly stale) texels come back.
    const gs_spans::Texture texture = gs_spans::Texture::of(vram, tex0.PSM, tex0.TBP0, tex0.TBW);
    bool throughCache = bilinear;
    if (!throughCache) {
        uint32_t ta, tn, fa, fn, za, zn;
        texture.pages(uLo, uHi, vLo, vHi, ta, tn);
        pipe.frame.pages(x0, x1, y0, y1, fa, fn);
        pipe.depth.pages(x0, x1, y0, y1, za, zn);
        const bool colourMay = !pure || colourOn, depthMay = !pure || depthOn;
        throughCache =
            (colourMay && pipe.frame.unit != gs_spans::Unit::None && gs_spans::pagesMeet(ta, tn, fa, fn)) ||
            (depthMay && !pipe.zmsk && pipe.depth.unit != gs_spans::Unit::None && gs_spans::pagesMeet(ta, tn, za, zn));
    }
    if (throughCache && separateDepth) return false;

    // Palette colours memoised per sprite: LookupCLUT depends only on the index here.
    const bool indexed =
        tex0.PSM == 0x13 || tex0.PSM == 0x14 || tex0.PSM == 0x1B || tex0.PSM == 0x24 || tex0.PSM == 0x2C;
    const bool asStored = tex0.PSM == 0x00 || tex0.PSM == 0x30;
    uint32_t palette[256];
    uint64_t known[4] = {0, 0, 0, 0};
    auto convert = [&](uint32_t stored) {
        if (asStored) return stored;
        if (!indexed) return ConvertTexel(st, stored);
        const uint32_t i = stored & 0xFF;
        if (!(known[i / 64] >> (i % 64) & 1)) {
            palette[i] = ConvertTexel(st, stored);
            known[i / 64] |= uint64_t{1} << (i % 64);
        }
        return palette[i];
    };
    const uint32_t r = v1.r, g = v1.g, b = v1.b, a = v1.a, f = v1.fog;

    if (pure && !throughCache && (!depthOn || separateDepth)) {
        // Colour alone, every permission constant: the texel's colour with fog, FBA's alpha bit and the
        // constant mask, stored without a destination read unless masked.
        bool colourOk, alphaOk, depthOk;
        pipe.alphaTest(0x80, colourOk, alphaOk, depthOk);
        const uint32_t orAlpha = (alphaOk && pipe.fba && pipe.fpsm != 0x01) ? 0x80000000u : 0;
        const gs_spans::Surface& fs = pipe.frame;
        uint32_t keep = pipe.fbmsk | ((!alphaOk && pipe.fpsm == 0x00) ? 0xFF000000u : 0);
        if (fs.unit == gs_spans::Unit::Half) keep = gs_spans::to16(pipe.fbmsk);
        if (fs.unit == gs_spans::Unit::Word24) keep |= 0xFF000000u;
        const bool wordStore = fs.unit == gs_spans::Unit::Word && keep == 0 && !pipe.fge;
        if (colourOn && wordStore && asStored && texture.kind == gs_spans::Texture::Kind::Word) {
            // Direct copies whose texel blocks line up with the frame's go block by block, when no two
            // pixels of the sprite share a word (the order of blocks is not the order of rows).
            const int du = direct ? static_cast<int>(tu0) - cx : 0, dv = direct ? static_cast<int>(tv0) - cy : 0;
            uint32_t fa, fn;
            fs.pages(x0, x1, y0, y1, fa, fn);
            const bool blocks =
                direct && texture.table == fs.table && (du & 7) == 0 && (dv & 7) == 0 && x1 < 64 * fs.bw && fn < 512;
            const WordRow row{texture.mem, {}, columns, fs.mem, {}, x0, count, r, g, b, a, orAlpha};
            if (direct) {
                switch ((tex0.TFX & 3) * 2 + (tex0.TCC ? 1 : 0)) {
                    case 0: copyWordRect<0, false>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    case 1: copyWordRect<0, true>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    case 2: copyWordRect<1, false>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    case 3: copyWordRect<1, true>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    case 4: copyWordRect<2, false>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    case 5: copyWordRect<2, true>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    case 6: copyWordRect<3, false>(row, texture, fs, du, dv, y0, y1, blocks); break;
                    default: copyWordRect<3, true>(row, texture, fs, du, dv, y0, y1, blocks); break;
                }
                if (depthOn) gs_spans::fillRect(pipe.depth, x0, x1, y0, y1, z, 0);
                return true;
            }
        }
        for (int y = ya; colourOn && y <= yb; ++y) {
            const gs_spans::Surface::Row frow = fs.row(static_cast<uint32_t>(y));
            const gs_spans::Texture::Row trow = texture.row(rowOf(y));
            if (wordStore && asStored && texture.kind == gs_spans::Texture::Kind::Word) {
                const WordRow row{texture.mem, trow, columns, fs.mem, frow, x0, count, r, g, b, a, orAlpha};
                switch ((tex0.TFX & 3) * 2 + (tex0.TCC ? 1 : 0)) {
                    case 0: copyWordRow<0, false>(row); break;
                    case 1: copyWordRow<0, true>(row); break;
                    case 2: copyWordRow<1, false>(row); break;
                    case 3: copyWordRow<1, true>(row); break;
                    case 4: copyWordRow<2, false>(row); break;
                    case 5: copyWordRow<2, true>(row); break;
                    case 6: copyWordRow<3, false>(row); break;
                    default: copyWordRow<3, true>(row); break;
                }
                continue;
            }
            for (uint32_t i = 0; i < count; ++i) {
                const uint32_t c =
                    gs_cpu_detail::combineTexture(tex0, r, g, b, a, convert(texture.fetch(trow, columns[i])));
                uint32_t cr = c & 0xFF, cg = (c >> 8) & 0xFF, cb = (c >> 16) & 0xFF;
                pipe.fog(cr, cg, cb, f);
                const uint32_t out = (cr | cg << 8 | cb << 16 | (c & 0xFF000000u)) | orAlpha;
                uint8_t* p = fs.mem + fs.address(frow, x0 + i);
                if (fs.unit == gs_spans::Unit::Half) {
                    gs_spans::store16(p, (gs_spans::load16(p) & keep) | (gs_spans::to16(out) & ~keep));
                } else {
                    gs_spans::store32(p, (gs_spans::load32(p) & keep) | (out & ~keep));
                }
            }
        }
        if (depthOn) gs_spans::fillRect(pipe.depth, x0, x1, y0, y1, z, 0);
        return true;
    }

    Pipe colourPipe = pipe;
    if (separateDepth) colourPipe.zmsk = true;
    for (int y = ya; y <= yb; ++y) {
        colourPipe.beginRow(static_cast<uint32_t>(y));
        const uint32_t v = rowOf(y);
        const gs_spans::Texture::Row trow = texture.row(v);
        const float vf = (static_cast<float>(y - cy) + 0.5f) / static_cast<float>(H) * dv + tv0;
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t texel;
            if (bilinear) {
                const float uf =
                    (static_cast<float>(xa + static_cast<int>(i) - cx) + 0.5f) / static_cast<float>(W) * du + tu0;
                if (st.prim.FST) {
                    const float U = std::clamp(std::trunc(uf * 16.0f + 0.5f), 0.0f, 65535.0f);
                    const float V = std::clamp(std::trunc(vf * 16.0f + 0.5f), 0.0f, 65535.0f);
                    texel = SampleTexture(st, 0, 0, 1.0f, static_cast<uint16_t>(U), static_cast<uint16_t>(V));
                } else {
                    texel = SampleTexture(st, uf / tw, vf / th, 1.0f, 0, 0);
                }
            } else {
                texel = convert(throughCache ? ReadTextureVramUnlocked(tex0.PSM, tex0.TBP0, tex0.TBW, columns[i], v)
                                             : texture.fetch(trow, columns[i]));
            }
            const uint32_t c = gs_cpu_detail::combineTexture(tex0, r, g, b, a, texel);
            colourPipe.pixel(x0 + i, z, c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF, c >> 24, f);
        }
    }
    if (separateDepth) gs_spans::fillRect(pipe.depth, x0, x1, y0, y1, z, 0);
    return true;
}
