// Which texel a nearest-sampled pixel reads: the integer part of a texel coordinate is taken by floor
// and then wrapped, so that coordinates left of 0 read the texture's far side under REPEAT; the
// 1:1 copy of a 32-bit texture still honours region clamp and region repeat; and a sprite's corners
// keep their own vertices' coordinates. Every scene runs on a
// sprite through the span path, a sprite through the per-pixel path and a triangle.
#include <gtest/gtest.h>

#include <string>

#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

constexpr uint32_t kTbp = 0x2000;

// A 16 x 16 PSMCT32 texture whose texel (u, v) holds u | v << 8, alpha 0x80.
void uploadTexture(Rig& rig) {
    for (int v = 0; v < 16; ++v)
        for (int u = 0; u < 16; ++u)
            rig.backend->WriteVram(0x00, kTbp, 1, u, v, static_cast<uint32_t>(u | v << 8) | 0x80000000u);
}

GSDrawState texturedState(uint64_t clamp, bool fst) {
    GSDrawState st = baseState();
    st.prim.TME = 1, st.prim.FST = fst;
    st.ctx.tex0.TBP0 = kTbp, st.ctx.tex0.TBW = 1, st.ctx.tex0.PSM = 0x00, st.ctx.tex0.TW = 4, st.ctx.tex0.TH = 4;
    st.ctx.tex0.TFX = 1, st.ctx.tex0.TCC = 1;  // decal: the pixel is the texel
    st.ctx.CLAMP = clamp;
    st.textureWidth = st.textureHeight = 16;
    return st;
}

uint64_t clampReg(uint32_t wms, uint32_t wmt, uint32_t minU = 0, uint32_t maxU = 0, uint32_t minV = 0,
                  uint32_t maxV = 0) {
    return wms | wmt << 2 | uint64_t{minU} << 4 | uint64_t{maxU} << 14 | uint64_t{minV} << 24 | uint64_t{maxV} << 34;
}

enum class Path { SpriteSpans, SpritePerPixel, Triangle };
const char* name(Path p) {
    return p == Path::SpriteSpans ? "sprite" : p == Path::SpritePerPixel ? "per-pixel sprite" : "triangle";
}

// 32 pixels along one axis whose texel coordinate runs from -16 to 16 (STQ): pixel i samples at
// i - 15.5, so its texel before wrapping is i - 16. The other coordinate stays in texel 3.
void drawRamp(Rig& rig, uint64_t clamp, bool alongV, Path path) {
    const GSDrawState st = texturedState(clamp, false);
    auto at = [&](float x, float y, float ramp) {
        GSBatchVertex p = vertex(x, y, 0x80808080u);
        const float fixed = 3.5f / 16;
        p.s = alongV ? fixed : ramp, p.t = alongV ? ramp : fixed;
        return p;
    };
    if (path == Path::Triangle) {
        rig.backend->Submit(triangle(st, at(0, 0, -1), alongV ? at(0, 32, 1) : at(32, 0, 1),
                                     alongV ? at(32, 0, -1) : at(0, 32, -1)));
        return;
    }
    GSPrimitiveBatch b = sprite(st, 0, 0, alongV ? 1 : 32, alongV ? 32 : 1, 0x80808080u);
    b.vertices[0] = at(0, 0, -1);
    b.vertices[1] = at(alongV ? 1 : 32, alongV ? 32 : 1, 1);
    rig.backend->Submit(b);
}

TEST(GsTexelAddressing, NearestTakesTheFloorOfNegativeCoordinatesThenWraps) {
    struct Case {
        const char* name;
        uint64_t clamp;
        bool alongV;
        int texel[6];  // at pixels 0, 14, 15, 16, 17, 31 (coordinates -16, -2, -1, 0, 1, 15)
    };
    const Case cases[] = {
        {"repeat", clampReg(0, 0), false, {0, 14, 15, 0, 1, 15}},
        {"repeat along v", clampReg(0, 0), true, {0, 14, 15, 0, 1, 15}},
        {"clamp", clampReg(1, 1), false, {0, 0, 0, 0, 1, 15}},
        {"region clamp 2..9", clampReg(2, 0, 2, 9), false, {2, 2, 2, 2, 2, 9}},
        {"region repeat mask 3 fix 4", clampReg(3, 0, 3, 4), false, {4, 6, 7, 4, 5, 7}},
        {"region repeat along v", clampReg(0, 3, 0, 0, 3, 4), true, {4, 6, 7, 4, 5, 7}},
    };
    const int pixels[6] = {0, 14, 15, 16, 17, 31};
    for (const Case& c : cases) {
        for (Path path : {Path::SpriteSpans, Path::SpritePerPixel, Path::Triangle}) {
            SCOPED_TRACE(std::string(c.name) + ", " + name(path));
            Rig rig;
            rig.backend->SetPerPixelOnly(path == Path::SpritePerPixel);
            uploadTexture(rig);
            drawRamp(rig, c.clamp, c.alongV, path);
            for (int k = 0; k < 6; ++k) {
                const uint32_t got = c.alongV ? rig.pixel(0, pixels[k]) : rig.pixel(pixels[k], 0);
                const uint32_t want = c.alongV ? (3u | static_cast<uint32_t>(c.texel[k]) << 8)
                                               : (static_cast<uint32_t>(c.texel[k]) | 3u << 8);
                EXPECT_EQ(got, want | 0x80000000u) << "pixel " << pixels[k];
            }
        }
    }
}

// A sprite that maps 16 x 4 pixels 1:1 onto texels 0..15 of rows 0..3 (FST): the columns it shows are
// those the wrap modes leave, whether or not the copy could go texel for texel.
TEST(GsTexelAddressing, OneToOneCopiesHonourRegionModes) {
    struct Case {
        const char* name;
        uint64_t clamp;
        int column[16];
    };
    const Case cases[] = {
        {"repeat", clampReg(0, 0), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"clamp", clampReg(1, 1), {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"region clamp 4..7", clampReg(2, 0, 4, 7), {4, 4, 4, 4, 4, 5, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7}},
        {"region clamp over the whole texture", clampReg(2, 2, 0, 15, 0, 3),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"region repeat mask 3 fix 8", clampReg(3, 0, 3, 8), {8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11, 8, 9, 10, 11}},
        {"region repeat that keeps every texel", clampReg(3, 0, 15, 0),
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    };
    for (const Case& c : cases) {
        for (const bool perPixel : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (perPixel ? ", per-pixel" : ""));
            Rig rig;
            rig.backend->SetPerPixelOnly(perPixel);
            uploadTexture(rig);
            GSPrimitiveBatch b = sprite(texturedState(c.clamp, true), 100, 50, 116, 54, 0x80808080u);
            b.vertices[0].u = 0, b.vertices[0].v = 0;
            b.vertices[1].u = 16 * 16, b.vertices[1].v = 4 * 16;
            rig.backend->Submit(b);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 16; ++x)
                    EXPECT_EQ(rig.pixel(100 + x, 50 + y), static_cast<uint32_t>(c.column[x] | y << 8) | 0x80000000u)
                        << "pixel " << x << "," << y;
        }
    }
}

// A sprite over 16 x 4 pixels whose vertices carry texels 0 and 16 (U) and 0 and 4 (V), listed with
// vertex 0 at each of the four corners: the corner a vertex lies on shows its texel, so a sprite listed
// from the right (or from below) shows the texture mirrored, 1:1 copy or not.
TEST(GsTexelAddressing, ASpriteCornerShowsItsOwnVertexsTexel) {
    struct Case {
        const char* name;
        bool v0Right, v0Below;
    };
    const Case cases[] = {
        {"vertex 0 top left", false, false},
        {"vertex 0 top right", true, false},
        {"vertex 0 bottom left", false, true},
        {"vertex 0 bottom right", true, true},
    };
    for (const Case& c : cases) {
        for (const bool perPixel : {false, true}) {
            for (const bool stq : {false, true}) {
                SCOPED_TRACE(std::string(c.name) + (perPixel ? ", per-pixel" : "") + (stq ? ", STQ" : ""));
                Rig rig;
                rig.backend->SetPerPixelOnly(perPixel);
                uploadTexture(rig);
                GSPrimitiveBatch b = sprite(texturedState(clampReg(1, 1), !stq), c.v0Right ? 116 : 100,
                                            c.v0Below ? 54 : 50, c.v0Right ? 100 : 116, c.v0Below ? 50 : 54,
                                            0x80808080u);
                // Vertex 0 carries texel (0, 0) and vertex 1 the far corner (16, 4) of the texture.
                b.vertices[0].u = 0, b.vertices[0].v = 0;
                b.vertices[1].u = 16 * 16, b.vertices[1].v = 4 * 16;
                b.vertices[0].s = 0, b.vertices[0].t = 0;
                b.vertices[1].s = 1.0f, b.vertices[1].t = 0.25f;
                rig.backend->Submit(b);
                for (int y = 0; y < 4; ++y)
                    for (int x = 0; x < 16; ++x) {
                        const int u = c.v0Right ? 15 - x : x, v = c.v0Below ? 3 - y : y;
                        EXPECT_EQ(rig.pixel(100 + x, 50 + y), static_cast<uint32_t>(u | v << 8) | 0x80000000u)
                            << "pixel " << x << "," << y;
                    }
            }
        }
    }
}

}  // namespace
