// The plain presentation path: the CPU draws the frame straight into the window's own surface (SDL's
// window framebuffer, an X shared-memory image on X11) and SDL copies it to the window. Used where the
// GL context is a software rasterizer: there every GL clear, quad, blit and swap is CPU work too, spread
// over the driver's threads, and far dearer than a few loops over the window's pixels.
//
// The drawing follows the GL path's rules so that both show the same picture: a pixel belongs to a
// rectangle when its centre lies inside it, textures are sampled at pixel centres with clamped edges,
// linear filtering weighs the four nearest texels, and every draw is blended with its source alpha.
#include "host/host.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include <SDL.h>
#include <emmintrin.h>

#include "host/host_internal.h"

namespace host::detail::plain {
namespace {

struct Canvas {
    SDL_Surface* surface = nullptr;
    uint32_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;  // in pixels
    int rShift = 16, gShift = 8, bShift = 0;
    uint32_t opaque = 0;  // the surface's alpha bits, set on every written pixel
    bool xrgb = true;     // R at bit 16, G at 8, B at 0
    bool clearPending = false;
    uint32_t clearValue = 0;
};

Canvas g_canvas;

inline uint32_t pack(uint32_t r, uint32_t g, uint32_t b) {
    const Canvas& c = g_canvas;
    return (r << c.rShift) | (g << c.gShift) | (b << c.bShift) | c.opaque;
}

// Texels are RGBA bytes read as little-endian words: R in the low byte.
inline uint32_t fromRgba(uint32_t t) {
    if (g_canvas.xrgb) return ((t & 0xFFu) << 16) | (t & 0xFF00u) | ((t >> 16) & 0xFFu) | g_canvas.opaque;
    return pack(t & 0xFFu, (t >> 8) & 0xFFu, (t >> 16) & 0xFFu);
}

inline void unpack(uint32_t p, uint32_t& r, uint32_t& g, uint32_t& b) {
    const Canvas& c = g_canvas;
    r = (p >> c.rShift) & 0xFFu;
    g = (p >> c.gShift) & 0xFFu;
    b = (p >> c.bShift) & 0xFFu;
}

// src over dst with 0..255 alpha, rounded as the GL blender does for 8-bit targets.
inline uint32_t mix(uint32_t dst, uint32_t src, uint32_t alpha) {
    return (src * alpha + dst * (255u - alpha) + 127u) / 255u;
}

inline void blendPixel(uint32_t* at, uint32_t r, uint32_t g, uint32_t b, uint32_t alpha) {
    if (alpha == 0) return;
    if (alpha >= 255) {
        *at = pack(r, g, b);
        return;
    }
    uint32_t dr, dg, db;
    unpack(*at, dr, dg, db);
    *at = pack(mix(dr, r, alpha), mix(dg, g, alpha), mix(db, b, alpha));
}

// One colour over `count` pixels with its alpha, as blendPixel does each, eight 16-bit lanes at a time
// where the surface is X8R8G8B8: (c * a + d * (255 - a) + 127) / 255 with the division done exactly as
// ((t + 1) + ((t + 1) >> 8)) >> 8, which equals t / 255 for every t these sums reach.
void blendRun(uint32_t* at, int count, const uint32_t (&rgba)[4]) {
    if (count <= 0) return;
    const uint32_t alpha = rgba[3];
    if (alpha >= 255) {
        std::fill_n(at, count, pack(rgba[0], rgba[1], rgba[2]));
        return;
    }
    int i = 0;
    if (g_canvas.xrgb) {
        const __m128i zero = _mm_setzero_si128();
        const short src[4] = {static_cast<short>(rgba[2] * alpha + 128), static_cast<short>(rgba[1] * alpha + 128),
                              static_cast<short>(rgba[0] * alpha + 128), 0};
        // Per lane (B, G, R, X) of two pixels: the source share plus the rounding and the +1 of the division.
        const __m128i add = _mm_set_epi16(src[3], src[2], src[1], src[0], src[3], src[2], src[1], src[0]);
        const __m128i keep = _mm_set1_epi16(static_cast<short>(255 - alpha));
        const __m128i opaque = _mm_set1_epi32(static_cast<int>(g_canvas.opaque));
        for (; i + 4 <= count; i += 4) {
            const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + i));
            __m128i lo = _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(d, zero), keep), add);
            __m128i hi = _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(d, zero), keep), add);
            lo = _mm_srli_epi16(_mm_add_epi16(lo, _mm_srli_epi16(lo, 8)), 8);
            hi = _mm_srli_epi16(_mm_add_epi16(hi, _mm_srli_epi16(hi, 8)), 8);
            const __m128i out = _mm_and_si128(_mm_packus_epi16(lo, hi), _mm_set1_epi32(0x00FFFFFF));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(at + i), _mm_or_si128(out, opaque));
        }
    }
    for (; i < count; ++i) blendPixel(at + i, rgba[0], rgba[1], rgba[2], alpha);
}

// The pixel columns (or rows) whose centres lie in [from, to), clipped to [0, limit).
void span(float from, float to, int limit, int& first, int& end) {
    first = std::max(0, static_cast<int>(std::ceil(from - 0.5f)));
    end = std::min(limit, static_cast<int>(std::ceil(to - 0.5f)));
}

// Per output column or row: the two texels a linear filter reads and the 8-bit weight of the second;
// for a nearest filter the weight is 0. The texel coordinate runs from t0 at the rectangle's start to
// t1 at its end (t1 < t0 mirrors).
struct Tap {
    int a, b;
    uint32_t w;
};

void taps(std::vector<Tap>& out, int first, int end, float start, float extent, float t0, float t1, int texels,
          bool linear) {
    out.resize(static_cast<size_t>(std::max(0, end - first)));
    for (int i = first; i < end; ++i) {
        const float f = (static_cast<float>(i) + 0.5f - start) / extent;
        const float t = t0 + (t1 - t0) * f;
        Tap& tap = out[static_cast<size_t>(i - first)];
        if (!linear) {
            const int n = std::clamp(static_cast<int>(std::floor(t)), 0, texels - 1);
            tap = Tap{n, n, 0};
            continue;
        }
        const float s = t - 0.5f;
        const float base = std::floor(s);
        const int n = static_cast<int>(base);
        tap.a = std::clamp(n, 0, texels - 1);
        tap.b = std::clamp(n + 1, 0, texels - 1);
        tap.w = static_cast<uint32_t>((s - base) * 256.0f);
        if (tap.w > 255u) tap.w = 255u;
    }
}

// Two RGBA texels weighed 8-bit, two channels per multiply.
inline uint32_t lerp(uint32_t a, uint32_t b, uint32_t w) {
    if (w == 0) return a;
    const uint32_t iw = 256u - w;
    const uint32_t lo = (((a & 0x00FF00FFu) * iw + (b & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    const uint32_t hi = ((((a >> 8) & 0x00FF00FFu) * iw + ((b >> 8) & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
    return lo | (hi << 8);
}

// An opaque texture without tint: the common case, a game frame scaled into the window. The filter is
// separable, so each source row is filtered across once, in the surface's own pixel format, and each
// window row is then one blend of two such rows.
void drawOpaque(const uint32_t* texels, size_t tw, const std::vector<Tap>& columns, const std::vector<Tap>& rows,
                int x0, int x1, int y0, int y1, bool linear) {
    const size_t count = static_cast<size_t>(x1 - x0);
    static thread_local std::vector<uint32_t> cache[2];
    // The filter's weights in 16-bit lanes, two outputs to a vector, the same for every row.
    static thread_local std::vector<int16_t> weights;
    weights.resize(count * 4);
    for (size_t i = 0; i < count; ++i) std::fill_n(&weights[i * 4], 4, static_cast<int16_t>(columns[i].w));
    int cached[2] = {-1, -1};
    int oldest = 0;
    auto filtered = [&](int sourceRow) -> const uint32_t* {
        // The slot not used last is the one to replace, so a row asked for stays while its partner is made.
        for (int k = 0; k < 2; ++k) {
            if (cached[k] != sourceRow) continue;
            oldest = k ^ 1;
            return cache[k].data();
        }
        const int k = oldest;
        oldest ^= 1;
        cached[k] = sourceRow;
        std::vector<uint32_t>& out = cache[k];
        out.resize(count);
        const uint32_t* line = texels + static_cast<size_t>(sourceRow) * tw;
        size_t i = 0;
        if (linear && g_canvas.xrgb) {
            // Four outputs at a time: their texel pairs gathered, weighed in 16-bit lanes as lerp() does,
            // then R and B swapped into the surface's order.
            const __m128i zero = _mm_setzero_si128();
            const __m128i full = _mm_set1_epi16(256);
            const __m128i green = _mm_set1_epi32(static_cast<int>(0xFF00FF00u)), low = _mm_set1_epi32(0xFF);
            const __m128i alpha = _mm_set1_epi32(static_cast<int>(g_canvas.opaque));
            for (; i + 4 <= count; i += 4) {
                const Tap* t = &columns[i];
                const __m128i p = _mm_set_epi32(static_cast<int>(line[t[3].a]), static_cast<int>(line[t[2].a]),
                                                static_cast<int>(line[t[1].a]), static_cast<int>(line[t[0].a]));
                const __m128i q = _mm_set_epi32(static_cast<int>(line[t[3].b]), static_cast<int>(line[t[2].b]),
                                                static_cast<int>(line[t[1].b]), static_cast<int>(line[t[0].b]));
                const __m128i wl = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weights[i * 4]));
                const __m128i wh = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&weights[i * 4 + 8]));
                const __m128i lo = _mm_srli_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), _mm_sub_epi16(full, wl)),
                                  _mm_mullo_epi16(_mm_unpacklo_epi8(q, zero), wl)),
                    8);
                const __m128i hi = _mm_srli_epi16(
                    _mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), _mm_sub_epi16(full, wh)),
                                  _mm_mullo_epi16(_mm_unpackhi_epi8(q, zero), wh)),
                    8);
                const __m128i rgba = _mm_packus_epi16(lo, hi);
                const __m128i xrgb = _mm_or_si128(
                    _mm_or_si128(_mm_slli_epi32(_mm_and_si128(rgba, low), 16), _mm_and_si128(rgba, green)),
                    _mm_or_si128(_mm_and_si128(_mm_srli_epi32(rgba, 16), low), alpha));
                // The top byte is the texel's alpha in the source; the surface keeps its own alpha bits.
                _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + i),
                                 _mm_or_si128(_mm_and_si128(xrgb, _mm_set1_epi32(0x00FFFFFF)), alpha));
            }
        }
        for (; i < count; ++i) {
            const Tap& tx = columns[i];
            out[i] = fromRgba(linear ? lerp(line[tx.a], line[tx.b], tx.w) : line[tx.a]);
        }
        return out.data();
    };
    for (int row = y0; row < y1; ++row) {
        const Tap& ty = rows[static_cast<size_t>(row - y0)];
        uint32_t* line = g_canvas.pixels + static_cast<size_t>(row) * g_canvas.stride + x0;
        const uint32_t* a = filtered(ty.a);
        if (ty.w == 0 || ty.a == ty.b) {
            std::memcpy(line, a, count * 4);
            continue;
        }
        const uint32_t* b = filtered(ty.b);
        const uint32_t w = ty.w, iw = 256u - w;
        size_t i = 0;
        // Four pixels at a time in 16-bit lanes: the same sums as the plain loop below.
        const __m128i zero = _mm_setzero_si128();
        const __m128i wq = _mm_set1_epi16(static_cast<short>(w)), wp = _mm_set1_epi16(static_cast<short>(iw));
        for (; i + 4 <= count; i += 4) {
            const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i));
            const __m128i q = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i));
            const __m128i lo = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(p, zero), wp),
                                                            _mm_mullo_epi16(_mm_unpacklo_epi8(q, zero), wq)),
                                              8);
            const __m128i hi = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(p, zero), wp),
                                                            _mm_mullo_epi16(_mm_unpackhi_epi8(q, zero), wq)),
                                              8);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(line + i), _mm_packus_epi16(lo, hi));
        }
        for (; i < count; ++i) {
            const uint32_t p = a[i], q = b[i];
            const uint32_t lo = (((p & 0x00FF00FFu) * iw + (q & 0x00FF00FFu) * w) >> 8) & 0x00FF00FFu;
            const uint32_t hi = (((p >> 8) & 0x00FF00FFu) * iw + ((q >> 8) & 0x00FF00FFu) * w) & 0xFF00FF00u;
            line[i] = lo | hi;
        }
    }
}

}  // namespace

bool begin(SDL_Window* window) {
    g_canvas = Canvas{};
    SDL_Surface* surface = window ? SDL_GetWindowSurface(window) : nullptr;
    if (!surface || !surface->format || surface->format->BytesPerPixel != 4 || !surface->pixels) return false;
    Canvas& c = g_canvas;
    c.surface = surface;
    c.pixels = static_cast<uint32_t*>(surface->pixels);
    c.width = surface->w;
    c.height = surface->h;
    c.stride = surface->pitch / 4;
    c.rShift = surface->format->Rshift;
    c.gShift = surface->format->Gshift;
    c.bShift = surface->format->Bshift;
    c.opaque = surface->format->Amask;
    c.xrgb = c.rShift == 16 && c.gShift == 8 && c.bShift == 0;
    return true;
}

bool usable() { return g_canvas.pixels != nullptr; }

int width() { return g_canvas.width; }
int height() { return g_canvas.height; }

// A clear is held back until something draws or reads: a letterboxed opaque picture covers every pixel
// anyway, and then the clear is dropped.
void applyClear() {
    if (!g_canvas.clearPending) return;
    g_canvas.clearPending = false;
    for (int y = 0; y < g_canvas.height; ++y) {
        std::fill_n(g_canvas.pixels + static_cast<size_t>(y) * g_canvas.stride, g_canvas.width, g_canvas.clearValue);
    }
}

void clear(Color color) {
    if (!usable()) return;
    g_canvas.clearPending = true;
    g_canvas.clearValue = pack(color.r, color.g, color.b);
}

void dropClear() { g_canvas.clearPending = false; }

void fillRect(float x, float y, float w, float h, Color color) {
    if (!usable() || w <= 0.0f || h <= 0.0f || color.a == 0) return;
    applyClear();
    int x0, x1, y0, y1;
    span(x, x + w, g_canvas.width, x0, x1);
    span(y, y + h, g_canvas.height, y0, y1);
    for (int row = y0; row < y1; ++row) {
        uint32_t* line = g_canvas.pixels + static_cast<size_t>(row) * g_canvas.stride;
        if (color.a == 255) {
            std::fill(line + x0, line + x1, pack(color.r, color.g, color.b));
            continue;
        }
        for (int col = x0; col < x1; ++col) blendPixel(line + col, color.r, color.g, color.b, color.a);
    }
}

void drawTexture(const Texture& texture, float u0, float v0, float u1, float v1, float x, float y, float w, float h,
                 Color tint) {
    if (!usable() || w <= 0.0f || h <= 0.0f || texture.width <= 0 || texture.height <= 0) return;
    applyClear();
    int x0, x1, y0, y1;
    span(x, x + w, g_canvas.width, x0, x1);
    span(y, y + h, g_canvas.height, y0, y1);
    if (x0 >= x1 || y0 >= y1) return;
    static thread_local std::vector<Tap> columns, rows;
    taps(columns, x0, x1, x, w, u0 * texture.width, u1 * texture.width, texture.width, texture.linear);
    taps(rows, y0, y1, y, h, v0 * texture.height, v1 * texture.height, texture.height, texture.linear);
    const bool white = tint.r == 255 && tint.g == 255 && tint.b == 255 && tint.a == 255;
    const bool direct = white && texture.opaque;
    const uint32_t* texels = texture.pixels.data();
    const size_t tw = static_cast<size_t>(texture.width);
    if (direct) {
        drawOpaque(texels, tw, columns, rows, x0, x1, y0, y1, texture.linear);
        return;
    }
    for (int row = y0; row < y1; ++row) {
        const Tap& ty = rows[static_cast<size_t>(row - y0)];
        const uint32_t* ra = texels + static_cast<size_t>(ty.a) * tw;
        const uint32_t* rb = texels + static_cast<size_t>(ty.b) * tw;
        uint32_t* line = g_canvas.pixels + static_cast<size_t>(row) * g_canvas.stride;
        for (int col = x0; col < x1; ++col) {
            const Tap& tx = columns[static_cast<size_t>(col - x0)];
            uint32_t t;
            if (!texture.linear) {
                t = ra[tx.a];
            } else {
                const uint32_t top = lerp(ra[tx.a], ra[tx.b], tx.w);
                t = ty.w == 0 ? top : lerp(top, lerp(rb[tx.a], rb[tx.b], tx.w), ty.w);
            }
            if (direct) {
                line[col] = fromRgba(t);
                continue;
            }
            const uint32_t r = (t & 0xFFu) * (tint.r + 1u) >> 8, g = ((t >> 8) & 0xFFu) * (tint.g + 1u) >> 8,
                           b = ((t >> 16) & 0xFFu) * (tint.b + 1u) >> 8, a = (t >> 24) * (tint.a + 1u) >> 8;
            blendPixel(line + col, r, g, b, a);
        }
    }
}

// Triangles as Dear ImGui lists them: positions, texture coordinates into `texture` (its font atlas)
// and colours per vertex, all interpolated across the triangle; drawn inside the clip rectangle.
void drawTriangle(const Vertex (&v)[3], const Texture& texture, float clipX0, float clipY0, float clipX1,
                  float clipY1) {
    if (!usable() || texture.width <= 0 || texture.height <= 0) return;
    applyClear();
    // Vertices snap to 1/256 pixel and the edge tests are exact integers with a top-left rule, as a GL
    // rasterizer's are: the two triangles of a thin line share their edge without gaps or overlap.
    struct Point {
        int64_t x, y;
    };
    auto snap = [](float f) { return static_cast<int64_t>(std::llround(static_cast<double>(f) * 256.0)); };
    for (const Vertex& vertex : v) {
        if (!std::isfinite(vertex.x) || !std::isfinite(vertex.y) || std::fabs(vertex.x) > 1e6f ||
            std::fabs(vertex.y) > 1e6f) {
            return;
        }
    }
    int order[3] = {0, 1, 2};
    Point p[3];
    for (int k = 0; k < 3; ++k) p[k] = {snap(v[k].x), snap(v[k].y)};
    auto cross = [](Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); };
    int64_t area = cross(p[0], p[1], p[2]);
    if (area == 0) return;
    if (area < 0) {
        std::swap(order[1], order[2]);
        std::swap(p[1], p[2]);
        area = -area;
    }
    // Edge k runs opposite vertex k; a pixel centre on an edge belongs to the triangle when the edge is a
    // top or a left one.
    const Point from[3] = {p[1], p[2], p[0]}, to[3] = {p[2], p[0], p[1]};
    int64_t need[3];
    for (int k = 0; k < 3; ++k) {
        const int64_t dx = to[k].x - from[k].x, dy = to[k].y - from[k].y;
        need[k] = (dy < 0 || (dy == 0 && dx > 0)) ? 0 : 1;
    }
    const float minX = std::max({std::min({v[0].x, v[1].x, v[2].x}), clipX0, 0.0f});
    const float maxX = std::min({std::max({v[0].x, v[1].x, v[2].x}), clipX1, static_cast<float>(g_canvas.width)});
    const float minY = std::max({std::min({v[0].y, v[1].y, v[2].y}), clipY0, 0.0f});
    const float maxY = std::min({std::max({v[0].y, v[1].y, v[2].y}), clipY1, static_cast<float>(g_canvas.height)});
    int x0, x1, y0, y1;
    span(minX, maxX, g_canvas.width, x0, x1);
    span(minY, maxY, g_canvas.height, y0, y1);
    const Vertex& a = v[order[0]];
    const Vertex& b = v[order[1]];
    const Vertex& c = v[order[2]];
    const float inv = 1.0f / static_cast<float>(area);
    const int tw = texture.width, th = texture.height;
    auto texel = [&](int tx, int ty) {
        return texture.pixels[static_cast<size_t>(std::clamp(ty, 0, th - 1)) * tw + std::clamp(tx, 0, tw - 1)];
    };
    // One pixel to the right changes each edge value by a constant.
    int64_t step[3];
    for (int k = 0; k < 3; ++k) step[k] = -(to[k].y - from[k].y) * 256;
    // Most of the overlay is flat: rectangles, panels and lines have one colour and sample the atlas's
    // white texel, so the colour is worked out once and only coverage is tested per pixel.
    const bool flat = a.color == b.color && a.color == c.color && a.u == b.u && a.u == c.u && a.v == b.v &&
                      a.v == c.v;
    if (flat) {
        const int tx = static_cast<int>(std::floor(a.u * tw)), ty = static_cast<int>(std::floor(a.v * th));
        const uint32_t s = texel(tx, ty);
        uint32_t rgba[4];
        for (int k = 0; k < 4; ++k) {
            rgba[k] = (((a.color >> (8 * k)) & 0xFFu) * ((s >> (8 * k)) & 0xFFu) + 127u) / 255u;
        }
        if (rgba[3] == 0) return;
        for (int py = y0; py < y1; ++py) {
            const Point start{static_cast<int64_t>(x0) * 256 + 128, static_cast<int64_t>(py) * 256 + 128};
            int64_t e0 = cross(from[0], to[0], start), e1 = cross(from[1], to[1], start),
                    e2 = cross(from[2], to[2], start);
            // A triangle covers one run of each row: find where it starts and ends, then blend the run.
            int px = x0;
            for (; px < x1 && !(e0 >= need[0] && e1 >= need[1] && e2 >= need[2]); ++px) {
                e0 += step[0];
                e1 += step[1];
                e2 += step[2];
            }
            const int runStart = px;
            for (; px < x1 && e0 >= need[0] && e1 >= need[1] && e2 >= need[2]; ++px) {
                e0 += step[0];
                e1 += step[1];
                e2 += step[2];
            }
            blendRun(g_canvas.pixels + static_cast<size_t>(py) * g_canvas.stride + runStart, px - runStart, rgba);
        }
        return;
    }
    for (int py = y0; py < y1; ++py) {
        const Point start{static_cast<int64_t>(x0) * 256 + 128, static_cast<int64_t>(py) * 256 + 128};
        int64_t e0 = cross(from[0], to[0], start) - step[0], e1 = cross(from[1], to[1], start) - step[1],
                e2 = cross(from[2], to[2], start) - step[2];
        uint32_t* line = g_canvas.pixels + static_cast<size_t>(py) * g_canvas.stride;
        for (int px = x0; px < x1; ++px) {
            e0 += step[0];
            e1 += step[1];
            e2 += step[2];
            if (e0 < need[0] || e1 < need[1] || e2 < need[2]) continue;
            const float w0 = static_cast<float>(e0) * inv, w1 = static_cast<float>(e1) * inv,
                        w2 = static_cast<float>(e2) * inv;
            const float u = (w0 * a.u + w1 * b.u + w2 * c.u) * tw - 0.5f;
            const float t = (w0 * a.v + w1 * b.v + w2 * c.v) * th - 0.5f;
            const float fu = std::floor(u), ft = std::floor(t);
            const int iu = static_cast<int>(fu), it = static_cast<int>(ft);
            const uint32_t wu = std::min(255u, static_cast<uint32_t>((u - fu) * 256.0f));
            const uint32_t wt = std::min(255u, static_cast<uint32_t>((t - ft) * 256.0f));
            const uint32_t s = lerp(lerp(texel(iu, it), texel(iu + 1, it), wu),
                                    lerp(texel(iu, it + 1), texel(iu + 1, it + 1), wu), wt);
            float channel[4];
            for (int k = 0; k < 4; ++k) {
                const float value = w0 * static_cast<float>((a.color >> (8 * k)) & 0xFFu) +
                                    w1 * static_cast<float>((b.color >> (8 * k)) & 0xFFu) +
                                    w2 * static_cast<float>((c.color >> (8 * k)) & 0xFFu);
                channel[k] = std::clamp(value, 0.0f, 255.0f);
            }
            auto modulate = [&](int k) {
                return static_cast<uint32_t>(channel[k] * static_cast<float>((s >> (8 * k)) & 0xFFu) / 255.0f + 0.5f);
            };
            blendPixel(line + px, modulate(0), modulate(1), modulate(2), modulate(3));
        }
    }
}

bool read(std::vector<uint8_t>& rgba, int& w, int& h) {
    if (!usable()) return false;
    applyClear();
    w = g_canvas.width;
    h = g_canvas.height;
    rgba.resize(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
        const uint32_t* line = g_canvas.pixels + static_cast<size_t>(y) * g_canvas.stride;
        uint8_t* out = rgba.data() + static_cast<size_t>(y) * w * 4;
        for (int x = 0; x < w; ++x) {
            uint32_t r, g, b;
            unpack(line[x], r, g, b);
            out[4 * x] = static_cast<uint8_t>(r);
            out[4 * x + 1] = static_cast<uint8_t>(g);
            out[4 * x + 2] = static_cast<uint8_t>(b);
            out[4 * x + 3] = 255;
        }
    }
    return true;
}

void present(SDL_Window* window) {
    if (!usable() || !window) return;
    applyClear();
    // A window resized inside the frame (a switch to or from fullscreen) has a new surface by now: this
    // frame is not shown, the next one is drawn at the new size.
    if (SDL_GetWindowSurface(window) != g_canvas.surface) {
        begin(window);
        return;
    }
    if (SDL_UpdateWindowSurface(window) != 0) {
        static bool reported = false;
        if (!reported) report("showing the frame failed: %s (further failures are not reported)", SDL_GetError());
        reported = true;
    }
}

}  // namespace host::detail::plain
