// One pixel through the pipeline, cases worked by hand: scissor, alpha test with AFAIL, destination
// alpha, depth formats, blending, PABE, FBA and masks; then clears, sprites and triangles.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

struct PixelCase {
    const char* name;
    uint32_t framePsm;
    uint64_t test, alpha;
    uint8_t abe, pabe;
    uint64_t fba;
    uint32_t fbmsk;
    uint32_t before;      // stored frame pixel
    uint32_t source;      // incoming RGBA
    uint32_t after;       // stored frame pixel expected
    uint64_t colclamp = 1;
};

const PixelCase kPixelCases[] = {
    {"plain write", 0x00, 1ull << 17, 0, 0, 0, 0, 0, 0x11111111, 0x80402010, 0x80402010},
    {"ATST never AFAIL keep", 0x00, 1ull << 17 | 1, 0, 0, 0, 0, 0, 0x11111111, 0x80402010, 0x11111111},
    {"ATST never FB_ONLY", 0x00, 1ull << 17 | 1 | 1ull << 12, 0, 0, 0, 0, 0, 0x11111111, 0x80402010, 0x80402010},
    {"ATST never RGB_ONLY keeps CT32 alpha", 0x00, 1ull << 17 | 1 | 3ull << 12, 0, 0, 0, 0, 0, 0x11111111,
     0x80402010, 0x11402010},
    {"ATST less passes", 0x00, 1ull << 17 | 1 | 2 << 1 | 0x81 << 4, 0, 0, 0, 0, 0, 0, 0x80402010, 0x80402010},
    {"DATE DATM 0 drops alpha-bit pixel", 0x00, 1ull << 17 | 1ull << 14, 0, 0, 0, 0, 0, 0x80000000, 0x00FFFFFF,
     0x80000000},
    {"DATE DATM 1 passes alpha-bit pixel", 0x00, 1ull << 17 | 3ull << 14, 0, 0, 0, 0, 0, 0x80000000, 0x00FFFFFF,
     0x00FFFFFF},
    // A=Cs B=Cd C=As D=Cd: As 0x80 gives Cs exactly.
    {"blend As 0x80", 0x00, 1ull << 17, 0 | 1 << 2 | 0 << 4 | 1 << 6, 1, 0, 0, 0, 0x00102030, 0x80405060,
     0x80405060},
    // As 0xFF: Cd + ((Cs - Cd) * 255 >> 7), clamped: R 0x30+((0x60-0x30)*255>>7)=0x30+95=0x8F.
    {"blend C above 0x80", 0x00, 1ull << 17, 0 | 1 << 2 | 0 << 4 | 1 << 6, 1, 0, 0, 0, 0x00303030, 0xFF606060,
     0xFF8F8F8F},
    // (0 - Cd) * As >> 7 rounds toward minus infinity, then + D=0 clamps to 0.
    {"blend negative clamps", 0x00, 1ull << 17, 2 | 1 << 2 | 0 << 4 | 2 << 6, 1, 0, 0, 0, 0x00101010, 0x40000000,
     0x40000000},
    {"PABE skips low alpha", 0x00, 1ull << 17, 2 | 2 << 2 | 2 << 4 | 1 << 6, 1, 1, 0, 0, 0x00101010, 0x7F000000,
     0x7F000000},
    {"FBA sets alpha bit", 0x00, 1ull << 17, 0, 0, 0, 1, 0, 0, 0x10203040, 0x90203040},
    {"FBA leaves CT24 top byte", 0x01, 1ull << 17, 0, 0, 0, 1, 0, 0x55000000, 0x10203040, 0x55203040},
    {"FBMSK keeps masked bits", 0x00, 1ull << 17, 0, 0, 0, 0, 0xFF0000FF, 0xAABBCCDD, 0x11223344, 0xAA2233DD},
    {"ZTST never drops", 0x00, 0, 0, 0, 0, 0, 0, 0x11111111, 0x22222222, 0x11111111},
    // COLCLAMP 0 keeps the low 8 bits of each blended channel: 0x30 + 382 = 0x1AE, 0 - 8 = -8.
    {"COLCLAMP 0 wraps above 255", 0x00, 1ull << 17, 0 | 1 << 2 | 0 << 4 | 1 << 6, 1, 0, 0, 0, 0x00303030,
     0xFFF0F030, 0xFFAEAE30, 0},
    {"COLCLAMP 0 wraps below 0", 0x00, 1ull << 17, 2 | 1 << 2 | 0 << 4 | 2 << 6, 1, 0, 0, 0, 0x00101000, 0x40000000,
     0x40F8F800, 0},
    {"COLCLAMP 1 clamps", 0x00, 1ull << 17, 0 | 1 << 2 | 0 << 4 | 1 << 6, 1, 0, 0, 0, 0x00303030, 0xFFF0F030,
     0xFFFFFF30, 1},
};

TEST(GsPixelPipeline, OnePixelCasesWorkedByHand) {
    for (const PixelCase& c : kPixelCases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        GSDrawState st = baseState();
        st.ctx.frame.PSM = static_cast<uint8_t>(c.framePsm);
        st.ctx.frame.FBMSK = c.fbmsk;
        st.ctx.TEST = c.test;
        st.ctx.ALPHA = c.alpha;
        st.ctx.FBA = c.fba;
        st.prim.ABE = c.abe;
        st.PABE = c.pabe;
        st.COLCLAMP = c.colclamp;
        rig.backend->WriteVram(0x00, 0, 10, 7, 5, c.before);
        rig.backend->Submit(sprite(st, 7, 5, 8, 6, c.source));
        EXPECT_EQ(rig.pixel(7, 5), c.after);
        EXPECT_EQ(rig.pixel(8, 5), 0u);
        EXPECT_EQ(rig.pixel(7, 6), 0u);
    }
}

TEST(GsPixelPipeline, ScissorEdgesAreInclusive) {
    Rig rig;
    GSDrawState st = baseState();
    st.ctx.SCAX0 = 10, st.ctx.SCAX1 = 20, st.ctx.SCAY0 = 4, st.ctx.SCAY1 = 9;
    rig.backend->Submit(sprite(st, 0, 0, 40, 40, 0xFFFFFFFF));
    EXPECT_EQ(rig.pixel(20, 9), 0xFFFFFFFFu);
    EXPECT_EQ(rig.pixel(10, 4), 0xFFFFFFFFu);
    EXPECT_EQ(rig.pixel(21, 9), 0u);
    EXPECT_EQ(rig.pixel(20, 10), 0u);
    EXPECT_EQ(rig.pixel(9, 4), 0u);
}

TEST(GsPixelPipeline, DepthTestsAndZOnlyWrites) {
    Rig rig;
    GSDrawState st = baseState();
    // GREATER fails on equal depth.
    st.ctx.ZPSM = 0x30;
    rig.backend->WriteVram(0x30, 0x100 * 32, 10, 5, 5, 500);
    st.ctx.TEST = 3ull << 17;
    rig.backend->Submit(sprite(st, 5, 5, 6, 6, 0xFFFFFFFF, 500));
    EXPECT_EQ(rig.pixel(5, 5), 0u);
    // ATST never with ZB_ONLY writes depth and no colour.
    st.ctx.TEST = 1ull << 17 | 1 | 2ull << 12;
    rig.backend->Submit(sprite(st, 6, 6, 7, 7, 0xFFFFFFFF, 1234));
    EXPECT_EQ(rig.pixel(6, 6), 0u);
    EXPECT_EQ(rig.backend->ReadVram(0x30, 0x100 * 32, 10, 6, 6), 1234u);
}

// A depth above what the depth buffer's format holds is tested and stored as the format's largest
// value, on sprites and on triangles alike.
TEST(GsPixelPipeline, DepthAboveTheFormatIsItsLargestValue) {
    struct Case {
        const char* name;
        uint32_t zpsm;
        uint32_t ztst;
        uint32_t stored;
        double z;
        bool drawn;
        uint32_t after;
    };
    const Case cases[] = {
        {"Z16 GEQUAL 0x10000 over 0xFFFF", 0x32, 2, 0xFFFF, 0x10000, true, 0xFFFF},
        {"Z16 GREATER 0x1000F over 0xFFFF", 0x32, 3, 0xFFFF, 0x1000F, false, 0xFFFF},
        {"Z16 GREATER 0x1000F over 0x1234", 0x32, 3, 0x1234, 0x1000F, true, 0xFFFF},
        {"Z16S ALWAYS 0x20000", 0x3A, 1, 0x1234, 0x20000, true, 0xFFFF},
        {"Z24 GREATER 0x1000000 over 0xFFFFFF", 0x31, 3, 0xFFFFFF, 0x1000000, false, 0xFFFFFF},
        {"Z24 GEQUAL 0xFFFFFFFF over 0x10", 0x31, 2, 0x10, 0xFFFFFFFF, true, 0xFFFFFF},
        {"Z24 in range", 0x31, 2, 0x10, 0xFFFFFE, true, 0xFFFFFE},
        {"Z32 keeps every bit", 0x30, 2, 0x10, 0xFFFFFFFF, true, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        for (const bool tri : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (tri ? ", triangle" : ", sprite"));
            Rig rig;
            GSDrawState st = baseState();
            st.ctx.ZPSM = static_cast<uint8_t>(c.zpsm);
            st.ctx.TEST = uint64_t{c.ztst} << 17;
            rig.backend->WriteVram(c.zpsm, 0x100 * 32, 10, 3, 3, c.stored);
            if (tri) {
                rig.backend->Submit(triangle(st, vertex(0, 0, 0xFF0000FF, c.z), vertex(8, 0, 0xFF0000FF, c.z),
                                             vertex(0, 8, 0xFF0000FF, c.z)));
            } else {
                rig.backend->Submit(sprite(st, 3, 3, 4, 4, 0xFF0000FF, c.z));
            }
            EXPECT_EQ(rig.pixel(3, 3), c.drawn ? 0xFF0000FFu : 0u);
            EXPECT_EQ(rig.backend->ReadVram(c.zpsm, 0x100 * 32, 10, 3, 3), c.after);
        }
    }
}

// Depth of triangles is exact to the unit for 32-bit Z: a triangle whose vertices share a Z stores
// that Z, so a later primitive at the same Z fails GREATER and passes GEQUAL everywhere; a sloped one
// stores the plane's value at the pixel centre, rounded.
TEST(GsScanConversion, TriangleDepthIsExactForThirtyTwoBitZ) {
    struct Case {
        const char* name;
        double z;
        bool triangleFirst;
        uint32_t secondZtst;
    };
    const Case cases[] = {
        {"triangle at 0xDFFFFFF2, then a GREATER sprite", 0xDFFFFFF2, true, 3},
        {"sprite at 0xDFFFFFF2, then a GREATER triangle", 0xDFFFFFF2, false, 3},
        {"triangle at 0xFFFFFFFF, then a GEQUAL sprite", 0xFFFFFFFF, true, 2},
        {"sprite at 0x12345679, then a GEQUAL triangle", 0x12345679, false, 2},
        {"triangle at 0xFFFFFE, then a GREATER sprite", 0xFFFFFE, true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        GSDrawState st = baseState();
        auto tri = [&](const GSDrawState& s, uint32_t rgba) {
            return triangle(s, vertex(0, 0, rgba, c.z), vertex(300, 10, rgba, c.z), vertex(40, 200, rgba, c.z));
        };
        if (c.triangleFirst) {
            rig.backend->Submit(tri(st, 0xFF0000FF));
        } else {
            rig.backend->Submit(sprite(st, 0, 0, 300, 200, 0xFF0000FF, c.z));
        }
        st.ctx.TEST = uint64_t{c.secondZtst} << 17;
        if (c.triangleFirst) {
            rig.backend->Submit(sprite(st, 0, 0, 300, 200, 0xFF00FF00, c.z));
        } else {
            rig.backend->Submit(tri(st, 0xFF00FF00));
        }
        // Where the triangle lies (drawn alone): there the second primitive's test met an equal depth.
        Rig alone;
        alone.backend->Submit(tri(baseState(), ~0u));
        const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u;
        int wrong = 0, covered = 0;
        for (int y = 0; y < 200; ++y) {
            for (int x = 0; x < 300; ++x) {
                const bool inside = alone.pixel(x, y) != 0;
                covered += inside;
                const uint32_t want = inside ? (c.secondZtst == 3 ? red : green) : (c.triangleFirst ? green : red);
                if (rig.pixel(x, y) != want) ++wrong;
                if (rig.backend->ReadVram(0x30, 0x100 * 32, 10, x, y) != static_cast<uint32_t>(c.z)) ++wrong;
            }
        }
        EXPECT_GT(covered, 10000);
        EXPECT_EQ(wrong, 0);
    }
    // A sloped triangle: z = 0xF0000000 + 2 * xc along x, so pixel (x, y) stores 0xF0000000 + 2x + 1.
    Rig rig;
    const double z0 = 0xF0000000;
    rig.backend->Submit(triangle(baseState(), vertex(0, 0, ~0u, z0), vertex(64, 0, ~0u, z0 + 128),
                                 vertex(0, 64, ~0u, z0)));
    for (const int x : {0, 10, 31, 50}) {
        EXPECT_EQ(rig.backend->ReadVram(0x30, 0x100 * 32, 10, x, 5), 0xF0000000u + 2 * x + 1) << "x " << x;
    }
}

// Row 10's pixel centres lie 0.004 above a triangle's top edge, inside the edge tolerance, so the row
// is drawn with the depth plane taken a little past that edge: below the edge's depth when the far
// vertex is deeper, above it when it is nearer. The edge's depth is 0 or the format's largest value,
// so past it lies a depth no Z buffer holds; the row keeps the edge's depth, on the per-pixel path
// and on the span path alike.
TEST(GsScanConversion, TriangleDepthJustOutsideAnEdgeStaysInTheFormatsRange) {
    struct Case {
        const char* name;
        uint32_t zpsm;
        double edgeZ, farZ;
        uint32_t ztst;  // over a stored 0x10
        bool drawn;
        uint32_t after;
    };
    const Case cases[] = {
        {"Z32 below 0", 0x30, 0, 0xFFFFFFFF, 1, true, 0},
        {"Z24 below 0", 0x31, 0, 0xFFFFFF, 1, true, 0},
        {"Z16 below 0", 0x32, 0, 0xFFFF, 1, true, 0},
        {"Z24 below 0, GEQUAL", 0x31, 0, 0xFFFFFF, 2, false, 0x10},
        {"Z32 above 0xFFFFFFFF", 0x30, 0xFFFFFFFF, 0, 1, true, 0xFFFFFFFF},
        {"Z24 above 0xFFFFFF", 0x31, 0xFFFFFF, 0, 1, true, 0xFFFFFF},
    };
    for (const Case& c : cases) {
        for (const bool perPixel : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (perPixel ? ", per pixel" : ", spans"));
            Rig rig;
            rig.backend->SetPerPixelOnly(perPixel);
            GSDrawState st = baseState();
            st.ctx.ZPSM = static_cast<uint8_t>(c.zpsm);
            st.ctx.TEST = uint64_t{c.ztst} << 17;
            for (int x = 0; x < 100; ++x) rig.backend->WriteVram(c.zpsm, 0x100 * 32, 10, x, 10, 0x10);
            rig.backend->Submit(triangle(st, vertex(0, 10.504f, 0xFF0000FF, c.edgeZ),
                                         vertex(100, 10.504f, 0xFF0000FF, c.edgeZ),
                                         vertex(0, 100, 0xFF0000FF, c.farZ)));
            for (const int x : {1, 20, 50}) {
                EXPECT_EQ(rig.pixel(x, 10), c.drawn ? 0xFF0000FFu : 0u) << "x " << x;
                EXPECT_EQ(rig.backend->ReadVram(c.zpsm, 0x100 * 32, 10, x, 10), c.after) << "x " << x;
            }
        }
    }
}

TEST(GsPixelPipeline, SixteenBitTargetsPackTheColour) {
    Rig rig;
    GSDrawState st = baseState();
    st.ctx.frame.PSM = 0x02;
    // RGB_ONLY on PSMCT16 writes the alpha bit too.
    st.ctx.TEST = 1ull << 17 | 1 | 3ull << 12;
    rig.backend->Submit(sprite(st, 1, 1, 2, 2, 0x80F80800));
    EXPECT_EQ(rig.pixel(1, 1, 0x02), 0x8000u | (0x08 >> 3) << 5 | (0xF8 >> 3) << 10);
}

TEST(GsClearFramebuffer, FormatsMasksAndScissor) {
    struct Case {
        uint32_t psm;
        uint32_t colour;
        uint32_t expect;
        bool ok;
    } cases[] = {
        {0x02, 0x40F80808, 0x8000u | 1 | 1 << 5 | 31 << 10, true},
        {0x02, 0x3FF80808, 1u | 1 << 5 | 31 << 10, true},
        {0x00, 0x12345678, 0x12345678, true},
        {0x13, 0x12345678, 0, false},
    };
    for (const Case& c : cases) {
        Rig rig;
        GSContext ctx = baseState().ctx;
        ctx.frame.PSM = static_cast<uint8_t>(c.psm);
        ctx.SCAX0 = 2, ctx.SCAX1 = 1, ctx.SCAY0 = 3, ctx.SCAY1 = 4;  // inverted: one column
        EXPECT_EQ(rig.backend->ClearFramebuffer(ctx, c.colour), c.ok);
        EXPECT_EQ(rig.pixel(2, 3, c.psm), c.expect);
        EXPECT_EQ(rig.pixel(2, 4, c.psm), c.expect);
        EXPECT_EQ(rig.pixel(3, 3, c.psm), 0u);
    }
}

// A sprite covers the pixels whose integer position lies in [x0, x1) and [y0, y1) after the offset:
// none when the sprite has no width or height, or holds no such position (-1 = nothing drawn).
TEST(GsScanConversion, SpriteColumnsAndFractionalOffsets) {
    struct Case {
        float x0, y0, x1, y1;
        uint16_t ofx;
        int first, last;
    } cases[] = {
        {10.0f, 0, 20.0f, 1, 0, 10, 19},
        {10.5f, 0, 20.5f, 1, 0, 11, 20},
        {18.0f, 0, 28.0f, 1, 8 * 16 + 8, 10, 19},
        {10.0f, 0, 10.0f, 1, 0, -1, -1},      // zero width
        {10.0f, 0, 20.0f, 0, 0, -1, -1},      // zero height
        {520.25f, 0, 520.75f, 1, 0, -1, -1},  // within one pixel's span
        {20.75f, 0, 20.25f, 1, 0, -1, -1},    // the same, corners swapped
        {10.0f, 3.25f, 20.0f, 3.75f, 0, -1, -1},
        {520.25f, 0, 521.25f, 1, 0, 521, 521},
    };
    for (const Case& c : cases) {
        for (const bool perPixel : {false, true}) {
            Rig rig;
            rig.backend->SetPerPixelOnly(perPixel);
            GSDrawState st = baseState();
            st.ctx.OFX = c.ofx;
            rig.backend->Submit(sprite(st, c.x0, c.y0, c.x1, c.y1, 0xFFFFFFFF));
            int first = -1, last = -1;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 540; ++x)
                    if (rig.pixel(x, y)) {
                        if (first < 0) first = x;
                        last = x;
                    }
            EXPECT_EQ(first, c.first) << c.x0 << ".." << c.x1 << " x " << c.y0 << ".." << c.y1;
            EXPECT_EQ(last, c.last) << c.x0 << ".." << c.x1 << " x " << c.y0 << ".." << c.y1;
        }
    }
}

// XYOFFSET is subtracted in sixteenths from every primitive: one scene of a point, a line, a Gouraud
// triangle and a sprite, drawn with offsets whose fraction the vertices carry too, leaves the same
// memory whatever the fraction.
TEST(GsScanConversion, FractionalOffsetsMoveEveryPrimitiveExactly) {
    auto draw = [](uint16_t fx, uint16_t fy) {
        Rig rig;
        GSDrawState st = baseState();
        st.ctx.OFX = static_cast<uint16_t>(100 * 16 + fx), st.ctx.OFY = static_cast<uint16_t>(50 * 16 + fy);
        const float dx = 100 + fx / 16.0f, dy = 50 + fy / 16.0f;
        auto at = [&](float x, float y, uint32_t rgba) { return vertex(x + dx, y + dy, rgba, 0x1000); };
        GSPrimitiveBatch point{};
        point.state = st, point.vertexCount = 1, point.vertices[0] = at(10.5f, 10.5f, 0xFFFFFFFF);
        rig.backend->Submit(point);
        GSPrimitiveBatch line{};
        line.state = st, line.state.prim.PRIM = 1, line.vertexCount = 2;
        line.vertices[0] = at(20.5f, 12.25f, 0xFF00FF00), line.vertices[1] = at(60.75f, 30.5f, 0xFF00FF00);
        rig.backend->Submit(line);
        GSDrawState gouraud = st;
        gouraud.prim.IIP = 1;
        rig.backend->Submit(triangle(gouraud, at(5.5f, 40.25f, 0xFF0000FF), at(90.75f, 47.5f, 0xFF00FF00),
                                     at(30.25f, 120.5f, 0xFFFF0000)));
        GSPrimitiveBatch box = sprite(st, 0, 0, 0, 0, 0xFF808080);
        box.vertices[0] = at(100.5f, 10.25f, 0xFF808080), box.vertices[1] = at(140.75f, 60.5f, 0xFF808080);
        rig.backend->Submit(box);
        std::vector<uint8_t> memory;
        rig.backend->SnapshotVram(memory);
        return memory;
    };
    const std::vector<uint8_t> whole = draw(0, 0);
    for (const auto& [fx, fy] : {std::pair{4, 12}, std::pair{8, 8}, std::pair{12, 4}, std::pair{15, 1}}) {
        const std::vector<uint8_t> moved = draw(static_cast<uint16_t>(fx), static_cast<uint16_t>(fy));
        size_t differing = 0;
        for (size_t i = 0; i < whole.size(); ++i) differing += whole[i] != moved[i];
        EXPECT_EQ(differing, 0u) << "fraction " << fx << "/16, " << fy << "/16";
    }
}

TEST(GsScanConversion, TrianglesFlatColourRoundedDepthAndSharedEdges) {
    Rig rig;
    GSDrawState st = baseState();
    // Flat: the last vertex's colour; depth rounded.
    auto t = triangle(st, vertex(0, 0, 0xFF0000FF, 10.6), vertex(16, 0, 0xFF00FF00, 10.6),
                      vertex(0, 16, 0xFFFF0000, 10.6));
    rig.backend->Submit(t);
    EXPECT_EQ(rig.pixel(2, 2), 0xFFFF0000u);
    EXPECT_EQ(rig.backend->ReadVram(0x30, 0x100 * 32, 10, 2, 2), 11u);
    EXPECT_EQ(rig.pixel(15, 15), 0u);
    // Two triangles sharing a diagonal with additive blending: the pixels on it are drawn twice.
    st.prim.ABE = 1;
    st.ctx.ALPHA = 0 | 2 << 2 | 2 << 4 | 1 << 6;
    st.ctx.ALPHA |= uint64_t{0x80} << 32;
    rig.backend->Submit(triangle(st, vertex(100, 100, 0x80101010), vertex(108, 100, 0x80101010),
                                 vertex(100, 108, 0x80101010)));
    rig.backend->Submit(triangle(st, vertex(108, 100, 0x80101010), vertex(108, 108, 0x80101010),
                                 vertex(100, 108, 0x80101010)));
    EXPECT_EQ(rig.pixel(103, 104) & 0xFF, 0x20u);  // centre (103.5, 104.5) lies on x + y = 208
    EXPECT_EQ(rig.pixel(101, 101) & 0xFF, 0x10u);
    // A degenerate triangle draws nothing.
    rig.backend->Submit(triangle(baseState(), vertex(200, 200, ~0u), vertex(210, 210, ~0u), vertex(220, 220, ~0u)));
    EXPECT_EQ(rig.pixel(210, 210), 0u);
}

// A Gouraud triangle whose three vertices share an attribute keeps that value at every pixel, as
// the GS steps a slope of zero; the other attributes differ between the vertices. Each row reads,
// at every pixel the triangle covers, the bits that the shared value decides.
TEST(GsScanConversion, AnAttributeTheVerticesShareIsExactAtEveryPixel) {
    constexpr uint32_t kTbp = 0x3000;  // past the depth buffer the triangle writes
    struct Case {
        const char* name;
        uint32_t rgba[3];
        bool textured;  // a 16 x 16 texture holding u | v << 8 at texel (u, v), UV coordinates, decal
        void (*setUp)(GSDrawState&, GSBatchVertex (&)[3]);
        uint32_t mask, want;  // bits of every covered pixel, and their value
    };
    const Case cases[] = {
        // Alpha 0x80 keeps its bit 7 for FBA, PABE and the alpha test; 0x7F | 0x80 would store 0xFF.
        {"shared alpha 0x80 under FBA", {0x80102030, 0x80F0E0D0, 0x80405060}, false,
         [](GSDrawState& st, GSBatchVertex (&)[3]) { st.ctx.FBA = 1; }, 0xFF000000, 0x80000000},
        {"shared red 0x80", {0x11223380, 0xEEDDCC80, 0x77665580}, false,
         [](GSDrawState&, GSBatchVertex (&)[3]) {}, 0xFF, 0x80},
        // 0xFF fogged by 0x80 toward black is 0x7F; by 0x7F it would be 0x7E.
        {"shared fog 0x80", {0x112233FF, 0xEEDDCCFF, 0x776655FF}, false,
         [](GSDrawState& st, GSBatchVertex (&v)[3]) {
             st.prim.FGE = 1;
             for (GSBatchVertex& p : v) p.fog = 0x80;
         },
         0xFF, 0x7F},
        // V = 4.0 texels (in sixteenths) at all three: texel row 4, never row 3.
        {"shared V of UV coordinates", {0x80808080, 0x80808080, 0x80808080}, true,
         [](GSDrawState&, GSBatchVertex (&v)[3]) {
             for (int i = 0; i < 3; ++i) v[i].u = static_cast<uint16_t>(i * 7 * 16 + 8), v[i].v = 4 * 16;
         },
         0xFF00, 0x0400},
    };
    for (const Case& c : cases) {
        for (const bool perPixel : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (perPixel ? ", per pixel" : ", spans"));
            Rig rig;
            rig.backend->SetPerPixelOnly(perPixel);
            GSDrawState st = baseState();
            st.prim.IIP = 1;
            if (c.textured) {
                for (int v = 0; v < 16; ++v)
                    for (int u = 0; u < 16; ++u)
                        rig.backend->WriteVram(0x00, kTbp, 1, u, v, static_cast<uint32_t>(u | v << 8) | 0x80000000u);
                st.prim.TME = 1, st.prim.FST = 1;
                st.ctx.tex0.TBP0 = kTbp, st.ctx.tex0.TBW = 1, st.ctx.tex0.PSM = 0x00;
                st.ctx.tex0.TW = st.ctx.tex0.TH = 4;
                st.ctx.tex0.TFX = 1, st.ctx.tex0.TCC = 1;
                st.ctx.CLAMP = 1 | 1 << 2;
                st.textureWidth = st.textureHeight = 16;
            }
            GSBatchVertex v[3] = {vertex(3.3f, 2.7f, c.rgba[0]), vertex(250.9f, 40.1f, c.rgba[1]),
                                  vertex(30.2f, 190.6f, c.rgba[2])};
            c.setUp(st, v);
            rig.backend->Submit(triangle(st, v[0], v[1], v[2]));
            int covered = 0, wrong = 0;
            for (int y = 0; y < 200; ++y) {
                for (int x = 0; x < 260; ++x) {
                    const uint32_t p = rig.pixel(x, y);
                    if (p == 0) continue;
                    ++covered;
                    if ((p & c.mask) != c.want && wrong++ == 0)
                        ADD_FAILURE() << "pixel " << x << "," << y << " holds " << std::hex << p;
                }
            }
            EXPECT_GT(covered, 20000);
            EXPECT_EQ(wrong, 0);
        }
    }
}

TEST(GsScanConversion, LinesStepLikeBresenhamAndEndOnTheLastColour) {
    Rig rig;
    GSDrawState st = baseState();
    GSPrimitiveBatch line{};
    line.state = st;
    line.state.prim.PRIM = 1;
    line.state.prim.IIP = 1;
    line.vertexCount = 2;
    line.vertices[0] = vertex(0, 0, 0xFF000000);
    line.vertices[1] = vertex(3, 1, 0xFFFFFFFF);
    rig.backend->Submit(line);
    EXPECT_NE(rig.pixel(0, 0), 0u);
    EXPECT_NE(rig.pixel(1, 0), 0u);
    EXPECT_NE(rig.pixel(2, 1), 0u);
    EXPECT_EQ(rig.pixel(3, 1), 0xFFFFFFFFu);
    EXPECT_EQ(rig.pixel(2, 0), 0u);
    EXPECT_EQ(rig.pixel(1, 1), 0u);
}

}  // namespace

namespace {

// Flat and textured sprites on plain targets store straight into memory; a blend that returns the source colour (Cs x FIX 0x80 >> 7)
// sends the same sprites through the per-pixel path, which must leave the same memory.
TEST(GsFastPaths, PlainSpritesEqualThePerPixelPath) {
    std::mt19937 rng(21);
    Rig fast, perPixel;
    for (auto& byte : fast.vram) byte = static_cast<uint8_t>(rng());
    perPixel.vram = fast.vram;
    GSTex0Reg clut{};
    clut.PSM = 0x13, clut.CBP = 0x3F00, clut.CLD = 1;
    fast.backend->LoadClut(clut, {});
    perPixel.backend->LoadClut(clut, {});
    for (int i = 0; i < 400; ++i) {
        GSDrawState st = baseState();
        st.ctx.FBA = rng() % 2;
        st.ctx.ZMSK = rng() % 2;
        const uint8_t zpsm[] = {0x30, 0x31, 0x32, 0x3A};
        st.ctx.ZPSM = zpsm[rng() % 4];
        st.ctx.frame.FBP = rng() % 3 * 50;
        st.ctx.frame.FBW = static_cast<uint8_t>(1 + rng() % 12);
        st.ctx.SCAX0 = static_cast<uint16_t>(rng() % 100), st.ctx.SCAX1 = static_cast<uint16_t>(300 + rng() % 400);
        st.ctx.SCAY0 = static_cast<uint16_t>(rng() % 100), st.ctx.SCAY1 = static_cast<uint16_t>(200 + rng() % 300);
        st.ctx.OFX = static_cast<uint16_t>(rng() % 64), st.ctx.OFY = static_cast<uint16_t>(rng() % 64);
        const float x0 = static_cast<float>(rng() % 7000) / 10, y0 = static_cast<float>(rng() % 5000) / 10;
        if (rng() % 2) {
            st.prim.TME = 1;
            st.prim.FST = rng() % 2;
            st.linearFilter = rng() % 2;
            st.ctx.tex0.TBP0 = 0x3000, st.ctx.tex0.TBW = 4, st.ctx.tex0.PSM = rng() % 2 ? 0x00 : 0x13;
            st.ctx.tex0.CBP = 0x3F00, st.ctx.tex0.TW = 8, st.ctx.tex0.TH = 7, st.ctx.tex0.TFX = rng() % 4;
            st.ctx.tex0.TCC = rng() % 2;
            st.ctx.CLAMP = rng() % 4;
            st.textureWidth = 256, st.textureHeight = 128;
        }
        auto b = sprite(st, x0, y0, x0 + static_cast<float>(rng() % 3000) / 10,
                        y0 + static_cast<float>(rng() % 2000) / 10, rng(), rng());
        for (auto& v : b.vertices) {
            v.u = static_cast<uint16_t>(rng() % 8192), v.v = static_cast<uint16_t>(rng() % 4096);
            v.s = static_cast<float>(rng() % 1000) / 500.0f, v.t = static_cast<float>(rng() % 1000) / 500.0f;
        }
        fast.backend->Submit(b);
        GSPrimitiveBatch slow = b;
        slow.state.prim.ABE = 1;
        slow.state.ctx.ALPHA = 0 | 2 << 2 | 2 << 4 | 2 << 6 | uint64_t{0x80} << 32;
        perPixel.backend->Submit(slow);
    }
    std::vector<uint8_t> a, b;
    fast.backend->SnapshotVram(a);
    perPixel.backend->SnapshotVram(b);
    EXPECT_TRUE(a == b);
}

}  // namespace
