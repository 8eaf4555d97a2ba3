// The block and span paths of the CPU rasterizer against its per-pixel path: the same primitives over
// the same random local memory leave both memories equal byte for byte, for every frame and depth
// format, masks, tests and blends on and off the fast paths, sprites that cover blocks whole or in
// part, page-crossing and wrapping addresses, textured sprites of every texel format, and triangles.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

struct Pair {
    std::vector<uint8_t> fastVram, slowVram;
    std::unique_ptr<GSCpuBackend> fast, slow;
    explicit Pair(uint32_t workers, uint32_t seed = 7) {
        // One random picture of memory, rotated per seed so that cases start from different bytes.
        static const std::vector<uint8_t> noise = [] {
            std::vector<uint8_t> bytes(GSMem::kMemoryBytes);
            std::mt19937 rng(7);
            for (size_t i = 0; i < bytes.size(); i += 4) {
                const uint32_t r = rng();
                std::memcpy(&bytes[i], &r, 4);
            }
            return bytes;
        }();
        const size_t shift = (seed * 4099u) % noise.size();
        fastVram.resize(noise.size());
        std::memcpy(fastVram.data(), noise.data() + shift, noise.size() - shift);
        std::memcpy(fastVram.data() + noise.size() - shift, noise.data(), shift);
        slowVram = fastVram;
        fast = std::make_unique<GSCpuBackend>(workers);
        slow = std::make_unique<GSCpuBackend>(workers);
        slow->SetPerPixelOnly(true);
        fast->Initialize(fastVram.data(), static_cast<uint32_t>(fastVram.size()));
        slow->Initialize(slowVram.data(), static_cast<uint32_t>(slowVram.size()));
    }
    void submit(const GSPrimitiveBatch& b) {
        fast->Submit(b);
        slow->Submit(b);
    }
    void loadClut(const GSTex0Reg& t) {
        fast->LoadClut(t, {});
        slow->LoadClut(t, {});
    }
    // Empty when both memories are equal, else the first differing byte and the count.
    std::string compare() {
        fast->Flush();
        slow->Flush();
        if (std::memcmp(fastVram.data(), slowVram.data(), fastVram.size()) == 0) return "";
        size_t first = SIZE_MAX, count = 0;
        for (size_t i = 0; i < fastVram.size(); ++i) {
            if (fastVram[i] == slowVram[i]) continue;
            if (first == SIZE_MAX) first = i;
            ++count;
        }
        if (!count) return "";
        char text[160];
        std::snprintf(text, sizeof text, "%zu bytes differ, first at 0x%zx (fast 0x%02x, per-pixel 0x%02x)", count,
                      first, fastVram[first], slowVram[first]);
        return text;
    }
};

GSBatchVertex uv(float x, float y, uint32_t rgba, double z, uint16_t u, uint16_t v) {
    GSBatchVertex p = vertex(x, y, rgba, z);
    p.u = u, p.v = v;
    return p;
}

// Sprites and triangles on the state: whole blocks, partial blocks, page crossings, a fractional
// offset, one pixel, a zero-width sprite and the scissor's corner.
std::vector<GSPrimitiveBatch> flatShapes(const GSDrawState& st) {
    std::vector<GSPrimitiveBatch> out;
    out.push_back(sprite(st, 0, 0, 64, 32, 0xFF2040C0u, 0x123456));
    out.push_back(sprite(st, 3, 37, 77, 85, 0x7F10E0A0u, 0x80000001));
    out.push_back(sprite(st, 120, 28, 60, 100, 0x40FFFFFFu, 0x10));  // corners swapped, crosses pages
    out.push_back(sprite(st, 200, 100, 201, 101, 0xC0000000u, 0xFFFFFFFF));
    out.push_back(sprite(st, 300, 50, 300, 90, 0x80808080u, 0x7000));
    out.push_back(sprite(st, 600, 400, 700, 500, 0x01020304u, 0x55));
    GSDrawState offset = st;
    offset.ctx.OFX = 16 * 4 + 9, offset.ctx.OFY = 16 * 2 + 3;
    out.push_back(sprite(offset, 400.5f, 120.25f, 470.75f, 190.5f, 0x8040FF20u, 0x9999));
    GSDrawState gouraud = st;
    gouraud.prim.IIP = 1;
    out.push_back(triangle(gouraud, vertex(20, 150, 0xFF0000FFu, 100), vertex(100, 160, 0x4000FF00u, 0x20000),
                           vertex(40, 230, 0x90FF0000u, 5)));
    out.push_back(triangle(st, vertex(500, 150, 0x30FFFFFFu, 7), vertex(440, 240, 0x20FF00FFu, 7),
                           vertex(570, 205, 0xA0402010u, 0x300)));
    return out;
}

struct Mod {
    const char* name;
    std::function<void(GSDrawState&)> apply;
};

const std::vector<Mod>& pipelineMods() {
    static const std::vector<Mod> mods = {
        {"plain", [](GSDrawState&) {}},
        {"zmsk", [](GSDrawState& s) { s.ctx.ZMSK = 1; }},
        {"fbmsk", [](GSDrawState& s) { s.ctx.frame.FBMSK = 0xF00FF0F8u; }},
        {"fba", [](GSDrawState& s) { s.ctx.FBA = 1; }},
        {"fog", [](GSDrawState& s) { s.prim.FGE = 1, s.FCR = 200, s.FCG = 10, s.FCB = 90; }},
        {"atst-never-keep", [](GSDrawState& s) { s.ctx.TEST |= 1 | 0 << 1; }},
        {"atst-never-fb", [](GSDrawState& s) { s.ctx.TEST |= 1 | 0 << 1 | 1 << 12; }},
        {"atst-never-zb", [](GSDrawState& s) { s.ctx.TEST |= 1 | 0 << 1 | 2 << 12; }},
        {"atst-never-rgb", [](GSDrawState& s) { s.ctx.TEST |= 1 | 0 << 1 | 3 << 12; }},
        {"atst-gequal-rgb", [](GSDrawState& s) { s.ctx.TEST |= 1 | 5 << 1 | 0x60 << 4 | 3 << 12; }},
        {"date0", [](GSDrawState& s) { s.ctx.TEST |= 1ull << 14; }},
        {"date1", [](GSDrawState& s) { s.ctx.TEST |= 3ull << 14; }},
        {"ztst-never", [](GSDrawState& s) { s.ctx.TEST = 0; }},
        {"ztst-gequal", [](GSDrawState& s) { s.ctx.TEST = 2ull << 17; }},
        {"ztst-greater", [](GSDrawState& s) { s.ctx.TEST = 3ull << 17; }},
        {"blend", [](GSDrawState& s) { s.prim.ABE = 1, s.ctx.ALPHA = 0 | 1 << 2 | 0 << 4 | 1 << 6; }},
        {"blend-wrap",
         [](GSDrawState& s) { s.prim.ABE = 1, s.COLCLAMP = 0, s.ctx.ALPHA = 0 | 1 << 2 | 1 << 4 | 0 << 6; }},
        {"blend-pabe-fix",
         [](GSDrawState& s) {
             s.prim.ABE = 1, s.PABE = 1, s.ctx.ALPHA = 1 | 2 << 2 | 2 << 4 | 0 << 6 | 0x90ull << 32;
         }},
        {"fbmsk-fba-fog",
         [](GSDrawState& s) {
             s.ctx.frame.FBMSK = 0x80FF0000u, s.ctx.FBA = 1, s.prim.FGE = 1, s.FCR = 1, s.FCG = 2, s.FCB = 3;
         }},
    };
    return mods;
}

// Where the buffers sit: apart, the frame across the end of memory (addresses wrap), a one-page-wide
// frame whose wide sprites cover their own pixels again, and depth on the frame's own pages.
const std::vector<Mod>& placements() {
    static const std::vector<Mod> places = {
        {"apart", [](GSDrawState&) {}},
        {"wrapping", [](GSDrawState& s) { s.ctx.frame.FBP = 500, s.ctx.ZBP = 250; }},
        {"narrow", [](GSDrawState& s) { s.ctx.frame.FBW = 1; }},
        {"fbw0", [](GSDrawState& s) { s.ctx.frame.FBW = 0; }},
        {"aliased", [](GSDrawState& s) { s.ctx.ZBP = s.ctx.frame.FBP + 2; }},
    };
    return places;
}

constexpr uint32_t kFramePsms[] = {0x00, 0x01, 0x02, 0x0A, 0x30, 0x31, 0x32, 0x3A, 0x13, 0x07};
constexpr uint32_t kDepthPsms[] = {0x30, 0x31, 0x32, 0x3A, 0x35};

TEST(GsFastPaths, FlatPrimitivesMatchThePerPixelPath) {
    for (uint32_t workers : {1u, 4u}) {
        for (uint32_t fpsm : kFramePsms) {
            for (uint32_t zpsm : kDepthPsms) {
                for (const Mod& place : placements()) {
                    // Bands of a one-page-wide frame cover one another's words: the order in which
                    // workers finish decides the bytes on either path.
                    // Every pair of formats on buffers apart; the other placements, and several
                    // workers, on a few formats of each unit size.
                    const std::string where = place.name;
                    const bool fewFormats = (fpsm == 0x00 || fpsm == 0x01 || fpsm == 0x02 || fpsm == 0x3A) &&
                                            (zpsm == 0x30 || zpsm == 0x31 || zpsm == 0x32);
                    if (where != "apart" && !fewFormats) continue;
                    if (workers > 1 && ((where != "apart" && where != "wrapping") || !fewFormats)) continue;
                    Pair pair(workers, fpsm * 131 + zpsm);
                    std::string seen;
                    for (const Mod& mod : pipelineMods()) {
                        GSDrawState st = baseState();
                        st.ctx.frame.PSM = static_cast<uint8_t>(fpsm);
                        st.ctx.ZPSM = static_cast<uint8_t>(zpsm);
                        place.apply(st);
                        mod.apply(st);
                        for (const GSPrimitiveBatch& p : flatShapes(st)) pair.submit(p);
                        seen += std::string(" ") + mod.name;
                        const std::string diff = pair.compare();
                        ASSERT_EQ(diff, "") << "workers " << workers << " frame 0x" << std::hex << fpsm << " depth 0x"
                                            << zpsm << " " << place.name << " after" << seen;
                    }
                }
            }
        }
    }
}

struct TextureCase {
    const char* name;
    uint32_t psm;
    uint32_t tbp;  // blocks
    bool fst, bilinear;
    uint64_t clamp;
    // Vertex 0 and vertex 1 texture corners: U/V in sixteenths with FST, else S/T with Q 1.
    float s0, t0, s1, t1;
};

// 64 x 64 textures at block 0x2800 (page 320) unless said otherwise; the frame is at page 0.
const TextureCase kTextures[] = {
    {"ct32-direct", 0x00, 0x2800, true, false, 0, 0, 0, 0, 0},
    {"ct32-direct-offset", 0x00, 0x2805, true, false, 0, 3 * 16, 5 * 16, 0, 0},
    {"ct24-direct", 0x01, 0x2800, true, false, 0, 0, 0, 0, 0},
    {"ct32-region-clamp-direct", 0x00, 0x2800, true, false,
     2 | 2 << 2 | 4ull << 4 | 20ull << 14 | 2ull << 24 | 9ull << 34, 0, 0, 0, 0},
    {"ct32-scaled", 0x00, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"ct32-scaled-repeat", 0x00, 0x2800, true, false, 0, 8, 24, 200 * 16, 150 * 16},
    {"ct32-clamp", 0x00, 0x2800, true, false, 1 | 1 << 2, 0, 0, 100 * 16, 90 * 16},
    {"ct32-region-repeat", 0x00, 0x2800, true, false, 3 | 3 << 2 | 7ull << 4 | 16ull << 14 | 3ull << 24 | 32ull << 34,
     0, 0, 80 * 16, 70 * 16},
    {"ct16", 0x02, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"ct16s", 0x0A, 0x2800, true, false, 0, 0, 0, 32 * 16, 96 * 16},
    {"z32", 0x30, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"z24", 0x31, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"z16", 0x32, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"z16s", 0x3A, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"t8", 0x13, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"t4", 0x14, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"t8h", 0x1B, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"t4hl", 0x24, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"t4hh", 0x2C, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"undefined-psm", 0x05, 0x2800, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    {"stq", 0x00, 0x2800, false, false, 0, 0.0f, 0.0f, 1.3f, 0.7f},
    {"stq-direct", 0x00, 0x2800, false, false, 0, 0.0f, 0.0f, 0.0f, 0.0f},
    {"bilinear-scaled", 0x00, 0x2800, true, true, 0, 0, 0, 64 * 16, 64 * 16},
    {"bilinear-direct", 0x00, 0x2800, true, true, 0, 0, 0, 0, 0},
    {"unaligned-base", 0x02, 0x2811, true, false, 0, 0, 0, 64 * 16, 64 * 16},
    // The frame's own pages as the texture: read through the page cache, texels go stale alike.
    {"reads-own-frame", 0x00, 0x0000, true, false, 0, 16 * 16, 8 * 16, 0, 0},
    {"reads-own-frame-scaled", 0x13, 0x0000, true, false, 0, 0, 0, 300 * 16, 200 * 16},
};

TEST(GsFastPaths, TexturedPrimitivesMatchThePerPixelPath) {
    const char* const modNames[] = {"plain", "zmsk", "fbmsk", "atst-gequal-rgb", "ztst-gequal", "blend", "fog"};
    for (uint32_t workers : {1u, 4u}) {
        for (const TextureCase& tc : kTextures) {
            for (uint32_t fpsm : {0x00u, 0x01u, 0x02u}) {
                if (workers > 1 && fpsm != 0x00) continue;  // bands on one frame format
                Pair pair(workers, tc.psm * 17 + fpsm);
                GSTex0Reg clutSource{};
                clutSource.PSM = static_cast<uint8_t>(tc.psm), clutSource.CBP = 0x3200, clutSource.CLD = 1;
                pair.loadClut(clutSource);
                std::string seen;
                for (const Mod& mod : pipelineMods()) {
                    if (std::find_if(std::begin(modNames), std::end(modNames),
                                     [&](const char* n) { return std::string(n) == mod.name; }) == std::end(modNames))
                        continue;
                    for (uint32_t tfx = 0; tfx < 4; ++tfx) {
                        GSDrawState st = baseState();
                        st.ctx.frame.PSM = static_cast<uint8_t>(fpsm);
                        mod.apply(st);
                        st.prim.TME = 1, st.prim.FST = tc.fst;
                        st.linearFilter = tc.bilinear;
                        st.ctx.CLAMP = tc.clamp;
                        st.ctx.tex0.TBP0 = tc.tbp, st.ctx.tex0.TBW = tc.tbp == 0 ? 10 : 2;
                        st.ctx.tex0.PSM = static_cast<uint8_t>(tc.psm);
                        st.ctx.tex0.TW = tc.tbp == 0 ? 9 : 6, st.ctx.tex0.TH = tc.tbp == 0 ? 9 : 6;
                        st.ctx.tex0.TFX = static_cast<uint8_t>(tfx), st.ctx.tex0.TCC = tfx & 1;
                        st.ctx.tex0.CBP = 0x3200, st.ctx.tex0.CPSM = tfx == 2 ? 0x02 : 0x00, st.ctx.tex0.CSA = 1;
                        st.TA0 = 0x30, st.TA1 = 0xC0, st.AEM = tfx & 1;
                        st.textureWidth = st.textureHeight = tc.tbp == 0 ? 512 : 64;
                        const float x0 = 10.0f + 70.0f * tfx, y0 = 20.0f + 3.0f * tfx;
                        // A 1:1 sprite as wide as the texture mapping when S1 is 0, else a scaled one.
                        const float w = tc.s1 == 0 && tc.fst ? 64.0f - tc.s0 / 16.0f : 61.0f;
                        const float h = tc.t1 == 0 && tc.fst ? 64.0f - tc.t0 / 16.0f : 43.0f;
                        GSPrimitiveBatch p =
                            sprite(st, x0, y0, x0 + w, y0 + h, 0x80A0C060u ^ (tfx << 30), 0x4444 + tfx);
                        if (tc.fst) {
                            p.vertices[0].u = static_cast<uint16_t>(tc.s0),
                            p.vertices[0].v = static_cast<uint16_t>(tc.t0);
                            p.vertices[1].u = static_cast<uint16_t>(tc.s1 == 0 ? tc.s0 + w * 16 : tc.s1);
                            p.vertices[1].v = static_cast<uint16_t>(tc.t1 == 0 ? tc.t0 + h * 16 : tc.t1);
                        } else {
                            const float tsize = static_cast<float>(st.textureWidth);
                            p.vertices[0].s = tc.s0, p.vertices[0].t = tc.t0;
                            p.vertices[1].s = tc.s1 == 0 ? w / tsize : tc.s1;
                            p.vertices[1].t = tc.t1 == 0 ? h / tsize : tc.t1;
                        }
                        pair.submit(p);
                        GSBatchVertex a = uv(x0, 200, 0xFF8080FFu, 10, 0, 0),
                                      b = uv(x0 + 60, 210, 0x40FF8080u, 20, 60 * 16, 8 * 16),
                                      c = uv(x0 + 5, 290, 0x90808080u, 0x30000, 4 * 16, 60 * 16);
                        a.s = 0, a.t = 0, b.s = 0.9f, b.t = 0.1f, c.s = 0.05f, c.t = 0.95f;
                        pair.submit(triangle(st, a, b, c));
                    }
                    seen += std::string(" ") + mod.name;
                    const std::string diff = pair.compare();
                    ASSERT_EQ(diff, "") << "workers " << workers << " " << tc.name << " frame 0x" << std::hex << fpsm
                                        << " after" << seen;
                }
            }
        }
    }
}

// A whole frame of sprites, as the fill benchmark draws it, with and without depth, at every band
// worker count the queue splits differently.
TEST(GsFastPaths, FullFrameFillsMatch) {
    for (uint32_t workers : {1u, 2u, 8u}) {
        Pair pair(workers);
        for (int zmsk = 0; zmsk < 2; ++zmsk) {
            GSDrawState st = baseState();
            st.ctx.ZMSK = static_cast<uint8_t>(zmsk);
            for (uint32_t i = 0; i < 3; ++i) pair.submit(sprite(st, 0, 0, 640, 448, 0xFF000000u | i * 0x102030u, i));
        }
        EXPECT_EQ(pair.compare(), "") << workers;
    }
}

// Frame-buffer clears fill whole blocks with vector stores and the edges through per-row offsets:
// every colour format, with and without FBMSK and FBA, over whole and partial blocks, a scissor set
// from right to left, a buffer narrower than the scissor (its rows share pages) and one whose last
// page runs past the end of local memory.
TEST(GsFastPaths, FrameBufferClearsMatchThePerPixelPath) {
    struct Case {
        const char* name;
        uint8_t psm;
        uint32_t fbp, fbw, fbmsk;
        uint16_t x0, x1, y0, y1;
        uint64_t fba = 0;
    };
    const Case cases[] = {
        {"ct32 whole frame", 0x00, 0, 10, 0, 0, 639, 0, 447},
        {"ct32 partial blocks", 0x00, 20, 10, 0, 3, 77, 5, 60},
        {"ct32 masked", 0x00, 0, 10, 0x00FF00F0u, 1, 130, 0, 33},
        {"ct32 with FBA", 0x00, 0, 10, 0, 0, 63, 0, 31, 1},
        {"ct24 keeps the top byte", 0x01, 40, 4, 0, 0, 255, 2, 100},
        {"ct24 masked", 0x01, 40, 4, 0x000F0F0Fu, 7, 200, 9, 70},
        {"ct16", 0x02, 60, 10, 0, 0, 639, 0, 200},
        {"ct16 masked partial", 0x02, 60, 10, 0x8001u, 5, 300, 3, 130},
        {"ct16s", 0x0A, 80, 8, 0, 9, 500, 1, 90},
        {"ct16s masked with FBA", 0x0A, 80, 8, 0x03E0u, 0, 31, 0, 7, 1},
        {"scissor right to left", 0x00, 0, 10, 0, 300, 100, 50, 40},
        {"narrower than the scissor", 0x00, 100, 1, 0x0F000000u, 0, 150, 0, 70},
        {"past the end of memory", 0x00, 510, 10, 0, 0, 639, 0, 95},
        {"ct16 past the end of memory", 0x02, 508, 10, 0, 0, 639, 0, 130},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair(1, c.fbp + 3);
        GSContext ctx = baseState().ctx;
        ctx.frame.FBP = c.fbp, ctx.frame.FBW = c.fbw, ctx.frame.PSM = c.psm, ctx.frame.FBMSK = c.fbmsk;
        ctx.SCAX0 = c.x0, ctx.SCAX1 = c.x1, ctx.SCAY0 = c.y0, ctx.SCAY1 = c.y1;
        ctx.FBA = c.fba;
        for (uint32_t colour : {0x80C0E0F0u, 0x1F3A5C7Eu}) {
            EXPECT_TRUE(pair.fast->ClearFramebuffer(ctx, colour));
            EXPECT_TRUE(pair.slow->ClearFramebuffer(ctx, colour));
            EXPECT_EQ(pair.compare(), "") << std::hex << colour;
        }
    }
}

}  // namespace

namespace {

// 1:1 copies of 32-bit textures whose blocks line up with the frame's go block by block, and scaled
// ones by rows four texels at a time: aligned and misaligned corners, partial blocks at every edge,
// every texture function, FBA, masks, fog, and a one-page-wide frame whose rows share words.
TEST(GsFastPaths, BlockCopiesMatchThePerPixelPath) {
    struct Place {
        float x, y, w, h;
        uint16_t u, v;
        float scale = 1;  // texels per pixel; other than 1 the sprite samples instead of copying
    };
    const Place places[] = {{0, 0, 64, 32, 0, 0},   {8, 16, 128, 64, 0, 8},        {5, 3, 77, 51, 13, 11},
                            {16, 8, 61, 45, 24, 0}, {3, 0, 60, 40, 3, 0},          {40, 40, 200, 100, 0, 0},
                            {64, 32, 1, 1, 8, 8},   {300, 10, 90, 30, 0, 0, 2.0f}, {300, 60, 37, 29, 5, 7, 0.75f}};
    const Mod extra[] = {
        {"plain", [](GSDrawState&) {}},
        {"fba", [](GSDrawState& s) { s.ctx.FBA = 1; }},
        {"fbmsk", [](GSDrawState& s) { s.ctx.frame.FBMSK = 0x00FF00FFu; }},
        {"fog", [](GSDrawState& s) { s.prim.FGE = 1, s.FCR = 9, s.FCG = 99, s.FCB = 199; }},
        {"zmsk", [](GSDrawState& s) { s.ctx.ZMSK = 1; }},
        {"narrow", [](GSDrawState& s) { s.ctx.frame.FBW = 1; }},
        {"z32-frame", [](GSDrawState& s) { s.ctx.frame.PSM = 0x30; }},
    };
    for (const Mod& mod : extra) {
        Pair pair(1, 99);
        for (uint32_t tfx = 0; tfx < 8; ++tfx) {
            for (const Place& p : places) {
                GSDrawState st = baseState();
                mod.apply(st);
                st.prim.TME = 1, st.prim.FST = 1;
                st.ctx.tex0.TBP0 = 0x2800, st.ctx.tex0.TBW = 4, st.ctx.tex0.PSM = 0x00;
                st.ctx.tex0.TW = 8, st.ctx.tex0.TH = 8;
                st.ctx.tex0.TFX = static_cast<uint8_t>(tfx & 3), st.ctx.tex0.TCC = static_cast<uint8_t>(tfx >> 2);
                st.textureWidth = st.textureHeight = 256;
                GSPrimitiveBatch b =
                    sprite(st, p.x, p.y, p.x + p.w, p.y + p.h, 0x7F90A0B0u + tfx * 0x0A0B0C0Du, 0x777 + tfx);
                b.vertices[0].u = static_cast<uint16_t>(p.u * 16), b.vertices[0].v = static_cast<uint16_t>(p.v * 16);
                b.vertices[1].u = static_cast<uint16_t>((p.u + p.w * p.scale) * 16);
                b.vertices[1].v = static_cast<uint16_t>((p.v + p.h * p.scale) * 16);
                pair.submit(b);
            }
            // Later sprites cover earlier ones: compare after each texture function.
            ASSERT_EQ(pair.compare(), "") << mod.name << " tfx " << (tfx & 3) << " tcc " << (tfx >> 2);
        }
    }
}

}  // namespace
