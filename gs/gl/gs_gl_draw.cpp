// GSGLRenderer's drawing: one GS primitive at a time into GL vertices and a BatchState; consecutive
// primitives with the same state share one pending batch (issued by flush, gs_gl_batch.cpp).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "gs/gl/gl_functions.h"
#include "gs/gl/gs_gl_renderer.h"
#include "gs/gl/gs_gl_renderer_internal.h"
#include "gs/gs_line_pixels.h"

namespace {

using Impl = GSGLRenderer::Impl;

constexpr size_t kVertexLimit = size_t{1} << 20;  // floats, the renderer's initial reservation
constexpr GLenum kFuncs[4] = {GL_NEVER, GL_ALWAYS, GL_GEQUAL, GL_GREATER};

bool hwBlendAllowed() {
    static const bool on = [] {
        const char* v = std::getenv("KIVO_GL_HW_BLEND");
        return !(v && v[0] == '0');
    }();
    return on;
}

bool nativeXY() {
    static const bool on = [] {
        const char* v = std::getenv("KIVO_GL_NATIVE_XY");
        return v && v[0] == '1';
    }();
    return on;
}

bool isDepthFormat(uint32_t psm) { return psm == 0x30 || psm == 0x31 || psm == 0x32 || psm == 0x3A; }

bool gpuReadable(uint32_t psm) {
    switch (psm) {
        case 0x00: case 0x01: case 0x02: case 0x0A: case 0x30: case 0x31: case 0x32: case 0x3A:
        case 0x13: case 0x14: case 0x1B: case 0x24: case 0x2C:
            return true;
        default:
            return false;
    }
}

bool palettized(uint32_t psm) { return psm == 0x13 || psm == 0x14 || psm == 0x1B || psm == 0x24 || psm == 0x2C; }

// Pages of a buffer lying wholly inside the inclusive rectangle (x0, y0)-(x1, y1).
PageSet wholePages(uint32_t basePage, uint32_t fbw, uint32_t psm, int32_t x0, int32_t y0, int32_t x1, int32_t y1) {
    PageSet pages;
    const PageGeometry g = pageGeometry(psm);
    const int32_t w = static_cast<int32_t>(g.width), h = static_cast<int32_t>(g.height);
    const int32_t perRow = std::max<int32_t>(1, static_cast<int32_t>(fbw * 64) / w);
    const int32_t firstRow = (std::max(y0, 0) + h - 1) / h, lastRow = (y1 + 1) / h - 1;
    const int32_t firstColumn = (std::max(x0, 0) + w - 1) / w;
    const int32_t lastColumn = std::min((x1 + 1) / w - 1, perRow - 1);
    for (int32_t r = firstRow; r <= lastRow && r - firstRow < 512; ++r)
        for (int32_t c = firstColumn; c <= lastColumn; ++c)
            pages.add(static_cast<uint32_t>(basePage + static_cast<uint32_t>(r * perRow + c)) & 511);
    return pages;
}

float zScaleOf(uint32_t zpsm) {
    return zpsm == 0x30 ? 4294967296.0f : zpsm == 0x31 ? 16777216.0f : 65536.0f;
}

uint32_t depthOf(double z) {
    if (!(z > 0.0)) return 0;
    return z >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(z);
}

// Positions far outside any buffer are clamped before the conversion, so it stays defined.
int32_t toPixel(float f) { return f == f ? static_cast<int32_t>(std::clamp(f, -65536.0f, 65536.0f)) : 0; }
int32_t edge(float f) { return toPixel(std::ceil(f)); }

void putVertex(float* out, float x, float y, float z, const GSBatchVertex& c, float s, float t, float q) {
    out[0] = x;
    out[1] = y;
    out[2] = z;
    out[3] = c.r;
    out[4] = c.g;
    out[5] = c.b;
    out[6] = c.a;
    out[7] = s;
    out[8] = t;
    out[9] = q;
    out[10] = c.fog;
}

using LinePixel = Impl::LinePixel;

void putRecord(std::vector<uint32_t>& out, const LinePixel& p, bool across, bool textured) {
    uint32_t z, s, t, q;
    std::memcpy(&z, &p.z, 4);
    out.insert(out.end(), {p.rgba, z, p.fog, static_cast<uint32_t>(across ? p.x : p.y)});
    if (!textured) return;
    std::memcpy(&s, &p.s, 4);
    std::memcpy(&t, &p.t, 4);
    std::memcpy(&q, &p.q, 4);
    out.insert(out.end(), {s, t, q, 0u});
}

// A quad of four corners (two triangles) whose fragments read pixel records: `axis` 1 when records
// follow y, `first` the axis coordinate of record `base`, `step` the records' step per pixel along it.
void putRecordQuad(std::vector<float>& out, const float (&corners)[4][2], int axis, int first, int step, size_t base) {
    static constexpr int kOrder[6] = {0, 1, 2, 1, 3, 2};
    for (const int i : kOrder) {
        const float v[11] = {corners[i][0], corners[i][1], 0.0f, static_cast<float>(axis), static_cast<float>(first),
                             static_cast<float>(step), static_cast<float>(base), 0.0f, 0.0f, 0.0f, 0.0f};
        out.insert(out.end(), v, v + 11);
    }
}

bool samePixel(const LinePixel& a, const LinePixel& b) {
    return a.rgba == b.rgba && a.fog == b.fog && std::memcmp(&a.z, &b.z, 4) == 0 && std::memcmp(&a.s, &b.s, 4) == 0 &&
           std::memcmp(&a.t, &b.t, 4) == 0 && std::memcmp(&a.q, &b.q, 4) == 0;
}

// The end of the run starting at pixel i: neighbours one step apart along a row or a column, in one
// direction, with equal colour, depth, fog and texture coordinate.
size_t runEnd(const std::vector<LinePixel>& px, size_t i) {
    size_t j = i + 1;
    if (j >= px.size() || !samePixel(px[i], px[j])) return j;
    const int dx = px[j].x - px[i].x, dy = px[j].y - px[i].y;
    if (std::abs(dx) + std::abs(dy) != 1) return j;
    while (j < px.size() && samePixel(px[i], px[j]) && px[j].x - px[j - 1].x == dx && px[j].y - px[j - 1].y == dy)
        ++j;
    return j;
}

// A point's or line's pixels (`px`, in the order the line walks them from pixel (x0, y0) to (x1, y1))
// as quads whose fragments take their colour, depth, fog and texture coordinate from records the CPU
// filled, so nothing is interpolated by GL and each pixel keeps the CPU rasterizer's values. A line
// whose runs of equal pixels are long (a flat rule, an outline) is one quad a run over one record; any
// other is one parallelogram over the band its pixels lie in, one record a pixel, where fragments off
// the line's pixel in their column (row) are discarded. Either way a line costs about what sprites over
// its pixels cost, where one GL point a pixel cost several times that.
void recordQuads(const std::vector<LinePixel>& px, int x0, int y0, int x1, int y1, bool textured,
                 std::vector<float>& quads, std::vector<uint32_t>& records) {
    quads.clear();
    records.clear();
    const size_t n = px.size();
    const size_t wordsPerRecord = textured ? Impl::kRecordWordsTextured : Impl::kRecordWords;
    size_t runs = 0;
    for (size_t i = 0; i < n; i = runEnd(px, i)) ++runs;
    // Long runs: a run a quad and a record. A one-pixel run (a point) is a 1x1 quad.
    auto runQuads = [&] {
        for (size_t i = 0; i < n;) {
            const size_t j = runEnd(px, i);
            const LinePixel& a = px[i];
            const LinePixel& b = px[j - 1];
            const bool column = a.x == b.x && a.y != b.y;
            const float left = static_cast<float>(std::min(a.x, b.x)), right = static_cast<float>(std::max(a.x, b.x) + 1);
            const float top = static_cast<float>(std::min(a.y, b.y)), bottom = static_cast<float>(std::max(a.y, b.y) + 1);
            const float corners[4][2] = {{left, top}, {right, top}, {left, bottom}, {right, bottom}};
            putRecordQuad(quads, corners, column ? 1 : 0, column ? a.y : a.x, 0, records.size() / wordsPerRecord);
            putRecord(records, a, column, textured);
            i = j;
        }
    };
    if (n == 1 || runs * 16 <= n) return runQuads();
    // One step along the major axis a pixel, each pixel's minor coordinate within a pixel of the ideal
    // line through the end pixels' centres: the Bresenham walk keeps to both (half a pixel off at most).
    // Where it would not, runs.
    const bool alongY = std::abs(y1 - y0) > std::abs(x1 - x0);
    auto major = [&](const LinePixel& p) { return alongY ? p.y : p.x; };
    auto minor = [&](const LinePixel& p) { return alongY ? p.x : p.y; };
    const int majorStart = alongY ? y0 : x0, majorEnd = alongY ? y1 : x1;
    const int minorStart = alongY ? x0 : y0, minorEnd = alongY ? x1 : y1;
    const int step = majorEnd >= majorStart ? 1 : -1;
    const double slope =
        majorEnd == majorStart ? 0.0 : static_cast<double>(minorEnd - minorStart) / (majorEnd - majorStart);
    double lo = 0.0, hi = 0.0;
    for (size_t k = 0; k < n; ++k) {
        if (major(px[k]) != major(px[0]) + step * static_cast<int>(k)) return runQuads();
        const double off = minor(px[k]) - (minorStart + slope * (major(px[k]) - majorStart));
        if (k == 0 || off < lo) lo = off;
        if (k == 0 || off > hi) hi = off;
    }
    if (lo < -0.75 || hi > 0.75) return runQuads();
    // The band holds every pixel centre the line's pixels have, a quarter pixel inside its edges, and
    // at most one other centre in each column (row).
    lo -= 0.25, hi += 0.25;
    const int m0 = std::min(major(px[0]), major(px[n - 1])), m1 = std::max(major(px[0]), major(px[n - 1])) + 1;
    auto across = [&](int m, double off) {
        return static_cast<float>(minorStart + 0.5 + slope * (m - 0.5 - majorStart) + off);
    };
    float corners[4][2] = {{static_cast<float>(m0), across(m0, lo)}, {static_cast<float>(m1), across(m1, lo)},
                           {static_cast<float>(m0), across(m0, hi)}, {static_cast<float>(m1), across(m1, hi)}};
    if (alongY)
        for (auto& c : corners) std::swap(c[0], c[1]);
    putRecordQuad(quads, corners, alongY ? 1 : 0, major(px[0]), step, 0);
    records.reserve(n * wordsPerRecord);
    for (const LinePixel& p : px) putRecord(records, p, alongY, textured);
}

}  // namespace

void Impl::draw(const GSPrimitiveBatch& b) {
    ++primitives;
    const GSDrawState& d = b.state;
    const GSContext& ctx = d.ctx;
    const uint64_t test = ctx.TEST;
    const uint32_t ztst = (test >> 17) & 3;
    const uint32_t prim = d.prim.PRIM & 7;
    if (ztst == 0 || prim == 7) return;

    // Every primitive loses the whole offset, sixteenths included, as the GS subtracts it from the 12.4
    // vertex position.
    const bool sprite = prim == 6;
    const float ofx = ctx.OFX / 16.0f, ofy = ctx.OFY / 16.0f;
    const float tw = d.textureWidth, th = d.textureHeight;
    float verts[6 * 11];
    const float* out = verts;
    uint32_t count;
    int32_t x0, y0, x1, y1;  // covered rectangle, inclusive
    int32_t lineX0 = 0, lineY0 = 0, lineX1 = 0, lineY1 = 0;  // a point's or line's end pixels
    if (prim <= 2) {
        // Points and lines are drawn as the pixels the CPU rasterizer gives them, each with that pixel's
        // colour, depth, fog and texture coordinate. Pixels outside the scissor are left out, so a line
        // holds at most the scissor's width and height in pixels.
        linePixels.clear();
        x0 = y0 = INT32_MAX;
        x1 = y1 = INT32_MIN;
        const GSBatchVertex& a = b.vertices[0];
        const GSBatchVertex& c = prim == 0 ? a : b.vertices[1];
        auto add = [&](const gs_lines::Pixel& p) {
            if (p.x < ctx.SCAX0 || p.x > ctx.SCAX1 || p.y < ctx.SCAY0 || p.y > ctx.SCAY1) return;
            x0 = std::min(x0, p.x), x1 = std::max(x1, p.x), y0 = std::min(y0, p.y), y1 = std::max(y1, p.y);
            auto along = [&](float from, float to) { return from + (to - from) * p.t; };
            LinePixel& out = linePixels.emplace_back();
            out.x = p.x, out.y = p.y;
            out.rgba = p.r | uint32_t{p.g} << 8 | uint32_t{p.b} << 16 | uint32_t{p.a} << 24;
            out.z = static_cast<float>(p.z);
            out.fog = p.fog;
            if (d.prim.FST) {
                out.s = along(a.u, c.u), out.t = along(a.v, c.v), out.q = 1.0f;
            } else {
                out.s = along(a.s, c.s), out.t = along(a.t, c.t), out.q = along(a.q, c.q);
            }
        };
        lineX0 = gs_lines::offsetPixel(a.x, ctx.OFX), lineY0 = gs_lines::offsetPixel(a.y, ctx.OFY);
        lineX1 = gs_lines::offsetPixel(c.x, ctx.OFX), lineY1 = gs_lines::offsetPixel(c.y, ctx.OFY);
        if (prim == 0) {
            add({lineX0, lineY0, 0.0f, a.r, a.g, a.b, a.a, a.fog, std::trunc(a.z)});
        } else {
            gs_lines::forEachPixel(d, a, c, add);
        }
        if (linePixels.empty()) return;
        count = 0;  // the vertices are made once the way the batch draws them is known
    } else if (sprite) {
        const GSBatchVertex& a = b.vertices[0];
        const GSBatchVertex& c = b.vertices[1];
        auto texcoord = [&](const GSBatchVertex& v, float& u, float& t) {
            if (d.prim.FST) {
                u = static_cast<float>(v.u >> 4);
                t = static_cast<float>(v.v >> 4);
            } else {
                const float q = std::fabs(v.q) <= 1e-8f ? 1.0f : v.q;
                u = v.s / q * tw;
                t = v.t / q * th;
            }
        };
        float ua, va, uc, vc;
        texcoord(a, ua, va);
        texcoord(c, uc, vc);
        const int32_t ax = edge(a.x - ofx), cx = edge(c.x - ofx);
        const int32_t ay = edge(a.y - ofy), cy = edge(c.y - ofy);
        int32_t left = ax, right = cx;
        float uLeft = ua, uRight = uc;
        if (left > right) {
            std::swap(left, right);
            std::swap(uLeft, uRight);
        }
        int32_t top = ay, bottom = cy;
        float vTop = va, vBottom = vc;
        if (top > bottom) {
            std::swap(top, bottom);
            std::swap(vTop, vBottom);
        }
        // A sprite that holds no pixel centre across or down draws nothing.
        if (right == left || bottom == top) return;
        const float z = static_cast<float>(depthOf(c.z));
        const float l = static_cast<float>(left), r = static_cast<float>(right);
        const float t = static_cast<float>(top), bo = static_cast<float>(bottom);
        putVertex(verts + 0, l, t, z, c, uLeft, vTop, 1.0f);
        putVertex(verts + 11, r, t, z, c, uRight, vTop, 1.0f);
        putVertex(verts + 22, l, bo, z, c, uLeft, vBottom, 1.0f);
        putVertex(verts + 33, r, t, z, c, uRight, vTop, 1.0f);
        putVertex(verts + 44, r, bo, z, c, uRight, vBottom, 1.0f);
        putVertex(verts + 55, l, bo, z, c, uLeft, vBottom, 1.0f);
        count = 6;
        x0 = left;
        x1 = right - 1;
        y0 = top;
        y1 = bottom - 1;
    } else {
        count = 3;
        bool useNative = false;
        const uint32_t tag = b.vertices[0].nativeTag;
        if (tag != 0 && b.vertices[1].nativeTag == tag && b.vertices[2].nativeTag == tag) {
            ++nativeTriangles;
            const uint32_t index = b.vertices[2].nativeIndex;
            if (!(tag == lastNativeTag && lastNativeIndex < index)) ++nativeBatches[tag];
            lastNativeTag = tag;
            lastNativeIndex = index;
            useNative = nativeXY();
        }
        float minX = 0, maxX = 0, minY = 0, maxY = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const GSBatchVertex& v = b.vertices[i];
            const float x = (useNative ? v.exactX : v.x) - ofx;
            const float y = (useNative ? v.exactY : v.y) - ofy;
            if (d.prim.FST)
                putVertex(verts + 11 * i, x, y, static_cast<float>(v.z), v, v.u, v.v, 1.0f);
            else
                putVertex(verts + 11 * i, x, y, static_cast<float>(v.z), v, v.s, v.t, v.q);
            if (i == 0 || x < minX) minX = x;
            if (i == 0 || x > maxX) maxX = x;
            if (i == 0 || y < minY) minY = y;
            if (i == 0 || y > maxY) maxY = y;
        }
        x0 = toPixel(std::floor(minX));
        x1 = toPixel(std::ceil(maxX));
        y0 = toPixel(std::floor(minY));
        y1 = toPixel(std::ceil(maxY));
    }

    x0 = std::max<int32_t>(x0, ctx.SCAX0);
    x1 = std::min<int32_t>(x1, ctx.SCAX1);
    y0 = std::max<int32_t>(y0, ctx.SCAY0);
    y1 = std::min<int32_t>(y1, ctx.SCAY1);
    if (x0 > x1 || y0 > y1) return;

    const uint32_t framePsm = ctx.frame.PSM;
    const uint32_t psm = isDepthFormat(framePsm) ? framePsm | 0x80 : framePsm;
    const uint32_t fbw = std::max<uint32_t>(ctx.frame.FBW, 1);
    Target& colour = target(ctx.frame.FBP, fbw, psm);
    const PageSet colourPages = rectPages(ctx.frame.FBP, fbw, psm, x0, y0, x1, y1);
    const bool zmsk = ctx.ZMSK & 1;
    // A Z format the GS does not have gets no depth buffer: a colour texture cannot be a depth attachment.
    const bool useDepth = isDepthFormat(ctx.ZPSM | 0x30u) && (ztst >= 2 || !zmsk);
    Target* depth = useDepth ? &target(ctx.ZBP, fbw, ctx.ZPSM | 0x30) : nullptr;
    PageSet depthPages;
    if (depth) depthPages = rectPages(ctx.ZBP, fbw, depth->psm, x0, y0, x1, y1);

    const bool ate = test & 1;
    const uint32_t atst = (test >> 1) & 7, aref = (test >> 4) & 0xFF, afail = (test >> 12) & 3;
    const bool date = (test >> 14) & 1;
    const bool datm = (test >> 15) & 1;
    const uint32_t fbmsk = ctx.frame.FBMSK;
    // Pages a sprite overwrites whole need no loading, when every pixel of them is written: nothing may
    // discard a fragment (alpha test, destination alpha, depth test) or keep a destination bit.
    if (sprite && ztst == 1 && !ate && !date) {
        if (!d.prim.ABE && fbmsk == 0)
            colour.validPages |= wholePages(ctx.frame.FBP, fbw, psm, x0, y0, x1, y1) & colourPages;
        if (depth && !zmsk) depth->validPages |= wholePages(ctx.ZBP, fbw, depth->psm, x0, y0, x1, y1) & depthPages;
    }
    resync(colour, colourPages);
    if (depth) resync(*depth, depthPages);

    BatchState st{};
    st.depthMarks = depth && marksDepth(depth->psm);
    st.framebuffer = framebufferFor(colour.texture, depth ? depth->texture : 0, st.depthMarks);
    st.colourTexture = colour.texture;
    st.width = fbw * 64;
    st.depthEnabled = depth != nullptr;
    st.depthFunc = kFuncs[ztst];
    st.depthWrite = zmsk ? 0 : 1;

    const uint64_t alpha = ctx.ALPHA;
    const uint32_t selA = alpha & 3, selB = (alpha >> 2) & 3, selC = (alpha >> 4) & 3, selD = (alpha >> 6) & 3;
    const uint32_t fix = (alpha >> 32) & 0xFF;
    bool partial = false;
    for (int i = 0; i < 4; ++i) {
        const uint32_t byte = (fbmsk >> (8 * i)) & 0xFF;
        if (byte != 0 && byte != 0xFF) partial = true;
    }
    const bool abe = d.prim.ABE;
    const bool pabe = d.PABE & 1;
    const uint32_t low = psm & 0x7F;
    const bool sixteenBit = low == 0x02 || low == 0x0A || low == 0x32 || low == 0x3A;
    bool accurate = false;
    uint32_t glBlend = 0;
    if (!abe) {
        accurate = partial || date;
    } else {
        const uint32_t row = std::min(selA, 2u) * 9 + std::min(selB, 2u) * 3 + std::min(selD, 2u);
        // GL clamps blend factors to [0, 1]: a source alpha above 0x80 would cut (A - B) * C >> 7 short.
        bool alphaBounded = !(d.prim.TME && ctx.tex0.TCC);
        if (sprite)
            alphaBounded = alphaBounded && b.vertices[1].a <= 0x80;
        const uint32_t corners = prim == 0 ? 1 : prim <= 2 ? 2 : 3;
        for (uint32_t i = 0; i < corners && alphaBounded && !sprite; ++i)
            if (b.vertices[i].a > 0x80) alphaBounded = false;
        const bool factorOk = selC == 2 ? fix <= 128 : selC == 0 ? alphaBounded : false;
        // GL's blending unit would store 8 bits a channel into a 16-bit target: such blends go through the
        // shader, which keeps 5. It also clamps, so COLCLAMP 0's wrap-around is the shader's too.
        const bool colclamp = d.COLCLAMP & 1;
        if (!date && !partial && hwBlendAllowed() && glCanBlend(row) && factorOk && !pabe && !sixteenBit &&
            colclamp)
            glBlend = row + 1;
        else
            accurate = true;
    }
    if (accurate) ++destinationReads;
    if (glBlend) ++glBlends;

    const bool ct24 = framePsm == 0x01;
    uint32_t mask;
    if (accurate) {
        mask = 7 | (ct24 ? 0 : 8);
    } else {
        mask = 0;
        for (int i = 0; i < 3; ++i)
            if (((fbmsk >> (8 * i)) & 0xFF) != 0xFF) mask |= 1u << i;
        if ((fbmsk >> 24) != 0xFF && !ct24) mask |= 8;
    }
    st.colourMask = mask;
    // What a pixel failing the alpha test still writes: FB_ONLY the frame, ZB_ONLY depth, RGB_ONLY the
    // frame but the alpha byte of PSMCT32; never depth and frame both. When that equals what a passing
    // pixel writes the test changes nothing; when it is nothing failing pixels are discarded; otherwise
    // flush draws the passing and the failing pixels apart, each with its own masks.
    const bool depthWritten = depth && !zmsk;
    uint32_t failMask = 0;
    if (afail == 1) failMask = mask;
    if (afail == 2 && depthWritten) failMask = kFailDepth;
    if (afail == 3) failMask = mask & (framePsm == 0x00 ? ~8u : ~0u);
    const uint32_t passMask = mask | (depthWritten ? kFailDepth : 0);
    if (ate && atst != 1 && failMask != 0) {
        st.alphaSplit = failMask == passMask ? kAlphaKeepFailing : kAlphaTwoPasses;
        st.failMask = failMask;
    }
    st.mode = prim >= 3 ? GL_TRIANGLES : GL_POINTS;
    st.verticesPerPrimitive = sprite ? 6 : prim >= 3 ? 3 : 1;
    if (prim <= 2) {
        if (!accurate && st.alphaSplit != kAlphaTwoPasses) {
            recordQuads(linePixels, lineX0, lineY0, lineX1, lineY1, d.prim.TME, quadVertices, lineRecords);
            out = quadVertices.data();
            count = static_cast<uint32_t>(quadVertices.size() / 11);
            st.mode = GL_TRIANGLES;
            st.verticesPerPrimitive = 6;
            st.recordStride = d.prim.TME ? 2 : 1;
        } else {
            // Where primitives are drawn one box at a time (reading the target, or the alpha test's two
            // passes) each pixel is a GL point on its centre: a line's points never overlap each other,
            // so the whole line shares one draw, where its quad's box would overlap the next line's.
            pixelVertices.resize(linePixels.size() * 11);
            float* at = pixelVertices.data();
            for (const LinePixel& p : linePixels) {
                GSBatchVertex v{};
                v.r = p.rgba & 0xFF, v.g = (p.rgba >> 8) & 0xFF, v.b = (p.rgba >> 16) & 0xFF, v.a = p.rgba >> 24;
                v.fog = static_cast<uint8_t>(p.fog);
                putVertex(at, static_cast<float>(p.x) + 0.5f, static_cast<float>(p.y) + 0.5f, p.z, v, p.s, p.t, p.q);
                at += 11;
            }
            out = pixelVertices.data();
            count = static_cast<uint32_t>(linePixels.size());
        }
    }
    st.scissorX = ctx.SCAX0;
    st.scissorY = ctx.SCAY0;
    st.scissorWidth = static_cast<uint32_t>(ctx.SCAX1 - ctx.SCAX0 + 1);
    st.scissorHeight = static_cast<uint32_t>(ctx.SCAY1 - ctx.SCAY0 + 1);
    st.tme = d.prim.TME;
    st.fst = d.prim.FST;
    st.sprite = sprite;
    st.iip = sprite ? 0 : d.prim.IIP;
    st.fge = d.prim.FGE;
    st.fogR = d.FCR;
    st.fogG = d.FCG;
    st.fogB = d.FCB;
    st.ate = ate;
    st.atst = atst;
    st.aref = aref;
    st.afail = afail;
    st.abe = abe;
    st.csel = selC;
    st.fix = fix;
    st.fba = (ctx.FBA & 1) && !ct24;
    st.accurate = accurate;
    st.ct24 = ct24;
    st.pabe = pabe;
    st.date = date;
    st.datm = datm;
    st.blendA = selA;
    st.blendB = selB;
    st.blendD = selD;
    st.glBlend = glBlend;
    st.colclamp = d.COLCLAMP & 1;
    st.fbmsk = fbmsk;
    st.zScale = zScaleOf(ctx.ZPSM | 0x30);
    if (d.prim.TME) {
        const GSTex0Reg& tex0 = ctx.tex0;
        const uint64_t clamp = ctx.CLAMP;
        st.tfx = tex0.TFX;
        st.tcc = tex0.TCC;
        st.linear = d.linearFilter;
        st.texWidth = d.textureWidth;
        st.texHeight = d.textureHeight;
        st.wrapS = clamp & 3;
        st.wrapT = (clamp >> 2) & 3;
        st.minU = (clamp >> 4) & 0x3FF;
        st.maxU = (clamp >> 14) & 0x3FF;
        st.minV = (clamp >> 24) & 0x3FF;
        st.maxV = (clamp >> 34) & 0x3FF;
        if (gpuDecode && gpuReadable(tex0.PSM)) {
            updateMirror(texturePages(d));
            st.texMode = 1;
            st.tbp = tex0.TBP0;
            st.tbw = tex0.TBW;
            st.tpsm = tex0.PSM;
            st.ta0 = d.TA0;
            st.ta1 = d.TA1;
            st.aem = d.AEM;
            if (palettized(tex0.PSM)) st.paletteTexture = palette(d);
        } else {
            st.decodedTexture = texture(d);
        }
    }

    // A batch that would outgrow the vertex reservation or the record texture is issued first; the next
    // one takes the same state.
    const size_t recordWords = st.recordStride ? lineRecords.size() : 0;
    const bool full = vertices.size() + 11 * count > kVertexLimit ||
                      (records.size() + recordWords) / 4 > recordLimit;
    if (!batchOpen || full || std::memcmp(&st, &batch, sizeof st) != 0) {
        flush();
        batch = st;
        batchQuantize = sixteenBit;
        batchOpen = true;
    }
    const size_t firstVertex = vertices.size();
    vertices.insert(vertices.end(), out, out + 11 * count);
    if (st.recordStride) {
        // The quads name their records from 0; the batch's earlier lines hold the records before them.
        const float base = static_cast<float>(records.size() / (4 * st.recordStride));
        for (size_t i = firstVertex + 6; i < vertices.size(); i += 11) vertices[i] += base;
        records.insert(records.end(), lineRecords.begin(), lineRecords.end());
    }

    touch(colourPages, &colour);
    colour.ownedPages |= colourPages;
    ++colour.version;
    if (depth && !zmsk) {
        touch(depthPages, depth);
        depth->ownedPages |= depthPages;
        ++depth->version;
    }
}

void GSGLRenderer::Draw(const GSPrimitiveBatch& batch) { impl_->draw(batch); }
