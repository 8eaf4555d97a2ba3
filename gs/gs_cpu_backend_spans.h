// The CPU rasterizer's span machinery: a frame or depth surface addressed through per-row offsets, the
// pixel pipeline with its choices made once per primitive, block fills of constant rectangles, and
// texel rows. Each reproduces WritePixel and the GSMem readers and writers bit for bit; only the order
// of address arithmetic and the choice of function move out of the inner loops.
#pragma once

#include <emmintrin.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "gs/gs_cpu_backend_internal.h"
#include "gs/gs_mem.h"
#include "gs/gs_types.h"

namespace gs_spans {

// How a pixel storage mode's unit sits in memory, for the formats the span paths draw into.
enum class Unit : uint8_t { Word, Word24, Half, None, Other };

inline uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, 4);
    return v;
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
inline uint32_t load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}
inline void store16(uint8_t* p, uint32_t v) {
    const uint16_t h = static_cast<uint16_t>(v);
    std::memcpy(p, &h, 2);
}

// A frame or depth buffer: base block `bp`, width `bw` in 64-pixel units.
struct Surface {
    uint8_t* mem = nullptr;
    Unit unit = Unit::None;
    const uint16_t* table = nullptr;  // the page table for bp % 32, pageH rows of 64
    uint32_t bp = 0, bw = 1, pageH = 32, unitsPerPage = 2048, unitBytes = 4;

    // Row state: the page of column 0 and the row of the page table.
    struct Row {
        uint32_t page;
        const uint16_t* offsets;
    };

    static Surface of(uint8_t* mem, uint32_t psm, uint32_t bp, uint32_t bw) {
        Surface s;
        s.mem = mem, s.bp = bp, s.bw = bw;
        const uint16_t(*t32)[32][64] = nullptr;
        const uint16_t(*t16)[64][64] = nullptr;
        switch (psm & 63) {
            case 0x00: s.unit = Unit::Word, t32 = GSMem::PageTableC32; break;
            case 0x30: s.unit = Unit::Word, t32 = GSMem::PageTableZ32; break;
            case 0x01: s.unit = Unit::Word24, t32 = GSMem::PageTableC32; break;
            case 0x31: s.unit = Unit::Word24, t32 = GSMem::PageTableZ32; break;
            case 0x02: s.unit = Unit::Half, t16 = GSMem::PageTableC16; break;
            case 0x0A: s.unit = Unit::Half, t16 = GSMem::PageTableC16S; break;
            case 0x32: s.unit = Unit::Half, t16 = GSMem::PageTableZ16; break;
            case 0x3A: s.unit = Unit::Half, t16 = GSMem::PageTableZ16S; break;
            case 0x13:
            case 0x14:
            case 0x1B:
            case 0x24:
            case 0x2C: s.unit = Unit::Other; break;
            default: s.unit = Unit::None; break;
        }
        if (t32) {
            s.table = &t32[bp % 32][0][0];
        } else if (t16) {
            s.table = &t16[bp % 32][0][0];
            s.pageH = 64, s.unitsPerPage = 4096, s.unitBytes = 2;
        }
        return s;
    }

    Row row(uint32_t y) const {
        if (!table) return {0, nullptr};
        return {(y / pageH) * bw + bp / 32, table + (y % pageH) * 64};
    }
    uint32_t address(const Row& r, uint32_t x) const {
        return (((r.page + x / 64) * unitsPerPage + r.offsets[x % 64]) * unitBytes) & GSMem::kMemoryMask;
    }
    // The value the PSM's reader returns and the store its writer makes.
    uint32_t read(const Row& r, uint32_t x) const {
        switch (unit) {
            case Unit::Word: return load32(mem + address(r, x));
            case Unit::Word24: return load32(mem + address(r, x)) & 0xFFFFFFu;
            case Unit::Half: return load16(mem + address(r, x));
            default: return 0;
        }
    }
    void write(const Row& r, uint32_t x, uint32_t v) const {
        switch (unit) {
            case Unit::Word: store32(mem + address(r, x), v); break;
            case Unit::Word24: {
                uint8_t* p = mem + address(r, x);
                store32(p, (load32(p) & 0xFF000000u) | (v & 0xFFFFFFu));
                break;
            }
            case Unit::Half: store16(mem + address(r, x), v); break;
            default: break;
        }
    }

    // Pages, as a circular interval of the 512, that the rectangle's pixels may touch.
    void pages(uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t& first, uint32_t& count) const {
        first = (y0 / pageH) * bw + bp / 32 + x0 / 64;
        const uint64_t last = uint64_t{y1 / pageH} * bw + bp / 32 + x1 / 64 + (bp % 32 ? 1 : 0);
        count = static_cast<uint32_t>(std::min<uint64_t>(last - first + 1, 512));
        first %= 512;
    }
};

inline bool pagesMeet(uint32_t a, uint32_t na, uint32_t b, uint32_t nb) {
    if (na >= 512 || nb >= 512) return true;
    return ((b + 512 - a) % 512) < na || ((a + 512 - b) % 512) < nb;
}

// Fills the rectangle x0..x1, y0..y1 of a surface with `value`, keeping the stored bits of `keep`
// (16-bit units use the low half of both). Whole blocks (8 x 8 words or 16 x 8 halves, 256 contiguous
// bytes) take vector stores; the rest goes pixel by pixel. Every pixel gets the same value, so the
// order, and pixels that share an address, change nothing.
inline void fillRect(const Surface& s, uint32_t x0, uint32_t x1, uint32_t y0, uint32_t y1, uint32_t value,
                     uint32_t keep) {
    if (s.unit != Unit::Word && s.unit != Unit::Word24 && s.unit != Unit::Half) return;
    const bool half = s.unit == Unit::Half;
    if (s.unit == Unit::Word24) {
        keep |= 0xFF000000u;
        value &= 0x00FFFFFFu;
    }
    if (half) {
        keep &= 0xFFFFu;
        value = (value & 0xFFFFu) * 0x10001u;
        keep *= 0x10001u;
    }
    value &= ~keep;
    const uint32_t blockW = half ? 16 : 8;
    const __m128i vv = _mm_set1_epi32(static_cast<int>(value));
    const __m128i vk = _mm_set1_epi32(static_cast<int>(keep));
    auto pixel = [&](const Surface::Row& r, uint32_t x) {
        uint8_t* p = s.mem + s.address(r, x);
        if (half) {
            store16(p, (load16(p) & keep) | value);
        } else {
            store32(p, (load32(p) & keep) | value);
        }
    };
    for (uint32_t by = y0 & ~7u; by <= y1; by += 8) {
        const uint32_t ra = std::max(by, y0), rb = std::min(by + 7, y1);
        const bool allRows = ra == by && rb == by + 7;
        uint32_t bx = x0 & ~(blockW - 1);
        const Surface::Row top = s.row(by);
        for (; bx <= x1; bx += blockW) {
            const uint32_t ca = std::max(bx, x0), cb = std::min(bx + blockW - 1, x1);
            if (allRows && ca == bx && cb == bx + blockW - 1) {
                auto* p = reinterpret_cast<__m128i*>(s.mem + s.address(top, bx));
                if (keep == 0) {
                    for (int i = 0; i < 16; ++i) _mm_storeu_si128(p + i, vv);
                } else {
                    for (int i = 0; i < 16; ++i)
                        _mm_storeu_si128(p + i, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(p + i), vk), vv));
                }
                continue;
            }
            for (uint32_t y = ra; y <= rb; ++y) {
                const Surface::Row r = s.row(y);
                for (uint32_t x = ca; x <= cb; ++x) pixel(r, x);
            }
        }
    }
}

// The 16-bit form of a 32-bit colour as the draw path stores it.
inline uint32_t to16(uint32_t out) {
    return ((out >> 3) & 0x1F) | ((out >> 11) & 0x1F) << 5 | ((out >> 19) & 0x1F) << 10 | (out >> 31) << 15;
}

// The pixel pipeline of one primitive: WritePixel's steps with every choice that depends only on the
// draw state made once. The caller keeps x and y inside the scissor and calls beginRow before a row.
struct Pipe {
    Surface frame, depth;
    Surface::Row frameRow{}, depthRow{};
    uint32_t fpsm = 0, fbmsk = 0, ztst = 1, aref = 0, atst = 1, afail = 0, zmax = 0xFFFFFFFFu;
    uint32_t selA = 0, selB = 0, selC = 0, selD = 0;
    int fix = 0;
    uint8_t fcr = 0, fcg = 0, fcb = 0;
    bool fge = false, ate = false, date = false, datm = false, dateFormat = false, abe = false, pabe = false;
    bool fba = false, zmsk = false, half = false, colclamp = true;
    bool supported = false;

    Pipe(uint8_t* mem, const GSDrawState& st) {
        const GSContext& ctx = st.ctx;
        const uint32_t fbw = ctx.frame.FBW ? ctx.frame.FBW : 1;
        fpsm = ctx.frame.PSM;
        frame = Surface::of(mem, fpsm, ctx.frame.FBP * 32, fbw);
        depth = Surface::of(mem, ctx.ZPSM, ctx.ZBP * 32, fbw);
        supported = mem && frame.unit != Unit::Other && depth.unit != Unit::Other;
        half = frame.unit == Unit::Half;
        const uint64_t test = ctx.TEST;
        ate = test & 1;
        atst = (test >> 1) & 7;
        aref = (test >> 4) & 0xFF;
        afail = (test >> 12) & 3;
        date = (test >> 14) & 1;
        datm = (test >> 15) & 1;
        ztst = (test >> 17) & 3;
        dateFormat = fpsm == 0x00 || fpsm == 0x02 || fpsm == 0x0A;
        fbmsk = ctx.frame.FBMSK;
        fge = st.prim.FGE;
        fcr = st.FCR, fcg = st.FCG, fcb = st.FCB;
        abe = st.prim.ABE;
        pabe = st.PABE;
        colclamp = st.COLCLAMP & 1;
        const uint64_t alpha = ctx.ALPHA;
        selA = alpha & 3, selB = (alpha >> 2) & 3, selC = (alpha >> 4) & 3, selD = (alpha >> 6) & 3;
        fix = static_cast<int>((alpha >> 32) & 0xFF);
        fba = ctx.FBA & 1;
        zmsk = ctx.ZMSK;
        zmax = gs_cpu_detail::depthMax(ctx.ZPSM);
    }

    // A primitive's depth as the depth buffer's format takes it.
    uint32_t depthOf(uint32_t z) const { return std::min(z, zmax); }

    void beginRow(uint32_t y) {
        frameRow = frame.row(y);
        depthRow = depth.row(y);
    }

    // The colour, alpha and depth permissions of the alpha test for source alpha a.
    void alphaTest(uint32_t a, bool& colourOk, bool& alphaOk, bool& depthOk) const {
        colourOk = alphaOk = depthOk = true;
        if (!ate) return;
        if (gs_cpu_detail::alphaTestPasses(atst, a, aref)) return;
        switch (afail) {
            case 0: colourOk = alphaOk = depthOk = false; break;
            case 1: depthOk = false; break;
            case 2: colourOk = alphaOk = false; break;
            default:
                alphaOk = fpsm != 0x00;
                depthOk = false;
                break;
        }
    }

    void fog(uint32_t& r, uint32_t& g, uint32_t& b, uint32_t f) const {
        if (!fge) return;
        auto fogged = [&](uint32_t c, uint32_t fc) { return ((c * f) >> 8) + ((fc * (255 - f)) >> 8); };
        r = fogged(r, fcr), g = fogged(g, fcg), b = fogged(b, fcb);
    }

    void pixel(uint32_t x, uint32_t z, uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t f) const {
        z = depthOf(z);
        fog(r, g, b, f);
        bool colourOk, alphaOk, depthOk;
        alphaTest(a, colourOk, alphaOk, depthOk);
        if (!colourOk && !alphaOk && !depthOk) return;
        const bool dateOn = date && dateFormat;
        const bool needDst = colourOk ? ((!alphaOk && fpsm == 0x00) || dateOn || fbmsk != 0 || abe) : dateOn;
        uint32_t stored = 0, dst = 0;
        if (needDst) {
            stored = frame.read(frameRow, x);
            if (half) {
                dst = ((stored & 0x1F) << 3) | (((stored >> 5) & 0x1F) << 11) | (((stored >> 10) & 0x1F) << 19) |
                      ((stored & 0x8000) ? 0x80000000u : 0);
            } else if (fpsm == 0x01) {
                dst = (stored & 0xFFFFFF) | 0x80000000u;
            } else {
                dst = stored;
            }
            if (dateOn) {
                const uint32_t bit = fpsm == 0x00 ? (stored >> 31) & 1 : (stored >> 15) & 1;
                if (bit != static_cast<uint32_t>(datm)) return;
            }
        }
        if (ztst != 1) {
            bool pass = false;
            if (ztst >= 2) {
                const uint32_t zdst = depth.read(depthRow, x);
                pass = ztst == 2 ? z >= zdst : z > zdst;
            }
            if (!pass) return;
        }
        if (colourOk) {
            uint32_t outR = r, outG = g, outB = b, outA = a;
            if (abe && !(pabe && a < 0x80)) {
                const int cval = selC == 0 ? static_cast<int>(a) : selC == 1 ? static_cast<int>(dst >> 24) : fix;
                auto blend = [&](int cs, int cd) {
                    auto pick = [&](uint32_t sel) { return sel == 0 ? cs : sel == 1 ? cd : 0; };
                    const int v = ((pick(selA) - pick(selB)) * cval >> 7) + pick(selD);
                    return colclamp ? static_cast<uint32_t>(std::clamp(v, 0, 255)) : static_cast<uint32_t>(v) & 0xFFu;
                };
                outR = blend(static_cast<int>(r), static_cast<int>(dst & 0xFF));
                outG = blend(static_cast<int>(g), static_cast<int>((dst >> 8) & 0xFF));
                outB = blend(static_cast<int>(b), static_cast<int>((dst >> 16) & 0xFF));
            }
            if (alphaOk && fba && fpsm != 0x01) outA |= 0x80;
            uint32_t out = outR | outG << 8 | outB << 16 | outA << 24;
            if (fbmsk) out = (out & ~fbmsk) | (dst & fbmsk);
            if (!alphaOk && fpsm == 0x00) out = (dst & 0xFF000000u) | (out & 0x00FFFFFFu);
            frame.write(frameRow, x, half ? to16(out) : out);
        }
        if (depthOk && !zmsk) depth.write(depthRow, x, z);
    }

    // For a primitive whose every pixel has the same source: whether each pixel's result is independent
    // of what the buffers hold, apart from bits kept by a constant mask. Then the frame takes `value`
    // with `keep` (when writeColour) and the depth buffer z (when writeDepth), in any order.
    bool constant(uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t f, uint32_t& value, uint32_t& keep,
                  bool& writeColour, bool& writeDepth) const {
        writeColour = writeDepth = false;
        value = keep = 0;
        if (ztst == 0) return true;
        if (ztst != 1) return false;
        fog(r, g, b, f);
        bool colourOk, alphaOk, depthOk;
        alphaTest(a, colourOk, alphaOk, depthOk);
        if (!colourOk && !alphaOk && !depthOk) return true;
        if (date && dateFormat) return false;
        if (colourOk && abe && !(pabe && a < 0x80)) return false;
        writeColour = colourOk && frame.unit != Unit::None;
        writeDepth = depthOk && !zmsk && depth.unit != Unit::None;
        uint32_t outA = a;
        if (alphaOk && fba && fpsm != 0x01) outA |= 0x80;
        const uint32_t out = r | g << 8 | b << 16 | outA << 24;
        if (half) {
            // Each stored bit comes from the 32-bit bit it was narrowed from: masked there, kept here.
            value = to16(out);
            keep = to16(fbmsk);
        } else {
            value = out;
            keep = fbmsk | ((!alphaOk && fpsm == 0x00) ? 0xFF000000u : 0);
        }
        return true;
    }
};

// Texel rows: the stored value of texel (u, v) as GSMem::ReadTexture returns it, read straight from
// memory with the row's page and page-table row computed once.
struct Texture {
    enum class Kind : uint8_t { Word, Word24, Half, P8, P4, P8H, P4HL, P4HH, None };
    const uint8_t* mem = nullptr;
    Kind kind = Kind::None;
    const uint16_t* table = nullptr;
    uint32_t bp = 0, bw = 0, pageW = 64, pageH = 32, rowWidth = 0, tableW = 64;

    struct Row {
        uint32_t page;
        const uint16_t* offsets;
    };

    static Texture of(const uint8_t* mem, uint32_t psm, uint32_t bp, uint32_t bw) {
        Texture t;
        t.mem = mem, t.bp = bp, t.bw = bw, t.rowWidth = bw;
        const uint32_t b = bp % 32;
        switch (psm & 63) {
            case 0x00: t.kind = Kind::Word, t.table = &GSMem::PageTableC32[b][0][0]; break;
            case 0x01: t.kind = Kind::Word24, t.table = &GSMem::PageTableC32[b][0][0]; break;
            case 0x30: t.kind = Kind::Word, t.table = &GSMem::PageTableZ32[b][0][0]; break;
            case 0x31: t.kind = Kind::Word24, t.table = &GSMem::PageTableZ32[b][0][0]; break;
            case 0x1B: t.kind = Kind::P8H, t.table = &GSMem::PageTableC32[b][0][0]; break;
            case 0x24: t.kind = Kind::P4HL, t.table = &GSMem::PageTableC32[b][0][0]; break;
            case 0x2C: t.kind = Kind::P4HH, t.table = &GSMem::PageTableC32[b][0][0]; break;
            case 0x02: t.kind = Kind::Half, t.table = &GSMem::PageTableC16[b][0][0]; break;
            case 0x0A: t.kind = Kind::Half, t.table = &GSMem::PageTableC16S[b][0][0]; break;
            case 0x32: t.kind = Kind::Half, t.table = &GSMem::PageTableZ16[b][0][0]; break;
            case 0x3A: t.kind = Kind::Half, t.table = &GSMem::PageTableZ16S[b][0][0]; break;
            case 0x13:
                t.kind = Kind::P8, t.table = &GSMem::PageTableP8[b][0][0];
                t.pageW = 128, t.pageH = 64, t.tableW = 128, t.rowWidth = bw / 2;
                break;
            case 0x14:
                t.kind = Kind::P4, t.table = &GSMem::PageTableP4[b][0][0];
                t.pageW = 128, t.pageH = 128, t.tableW = 128, t.rowWidth = bw / 2;
                break;
            default: t.kind = Kind::None; break;
        }
        if (t.kind == Kind::Half) t.pageH = 64;
        return t;
    }

    Row row(uint32_t v) const {
        if (!table) return {0, nullptr};
        return {(v / pageH) * rowWidth + bp / 32, table + (v % pageH) * tableW};
    }

    uint32_t fetch(const Row& r, uint32_t u) const {
        constexpr uint32_t mask = GSMem::kMemoryMask;
        switch (kind) {
            case Kind::Word: return load32(mem + ((((r.page + u / 64) * 2048u + r.offsets[u % 64]) * 4u) & mask));
            case Kind::Word24:
                return load32(mem + ((((r.page + u / 64) * 2048u + r.offsets[u % 64]) * 4u) & mask)) & 0xFFFFFFu;
            case Kind::Half: return load16(mem + ((((r.page + u / 64) * 4096u + r.offsets[u % 64]) * 2u) & mask));
            case Kind::P8: return mem[((r.page + u / 128) * 8192u + r.offsets[u % 128]) & mask];
            case Kind::P4: {
                const uint32_t n = ((r.page + u / 128) * 16384u + r.offsets[u % 128]) & (mask * 2 + 1);
                const uint8_t b = mem[n / 2];
                return (n & 1) ? (b >> 4) : (b & 0xFu);
            }
            case Kind::P8H: return mem[((((r.page + u / 64) * 2048u + r.offsets[u % 64]) * 4u) & mask) + 3];
            case Kind::P4HL: return mem[((((r.page + u / 64) * 2048u + r.offsets[u % 64]) * 4u) & mask) + 3] & 0xFu;
            case Kind::P4HH: return mem[((((r.page + u / 64) * 2048u + r.offsets[u % 64]) * 4u) & mask) + 3] >> 4;
            case Kind::None: break;
        }
        return 0;
    }

    // Pages, as a circular interval of the 512, that texels u0..u1 of rows v0..v1 may lie in.
    void pages(uint32_t u0, uint32_t u1, uint32_t v0, uint32_t v1, uint32_t& first, uint32_t& count) const {
        first = (v0 / pageH) * rowWidth + bp / 32 + u0 / pageW;
        const uint64_t last = uint64_t{v1 / pageH} * rowWidth + bp / 32 + u1 / pageW + (bp % 32 ? 1 : 0);
        count = static_cast<uint32_t>(std::min<uint64_t>(last - first + 1, 512));
        first %= 512;
    }
};

}  // namespace gs_spans
