#include "device_kit.h"

#include "GS/GSVertexTrace.h"
#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

namespace {

struct Draw {
    GIFRegPRIM prim;
    GSDrawingContext ctx{};
    GSVertexTraceOwner owner{&prim, &ctx};
    GSVertexTrace vt{&owner};
    std::vector<GSVertex> v;
    std::vector<u16> idx;

    void Run(GS_PRIM_CLASS cls) {
        idx.clear();
        for (size_t i = 0; i < v.size(); i++)
            idx.push_back(static_cast<u16>(i));
        vt.Update(v.data(), idx.data(), static_cast<int>(v.size()), static_cast<int>(idx.size()), cls);
    }
    bool ZConstant() const { return (vt.m_eq & GSVertexTrace::EQ_Z) != 0; }
};

GSVertex AtDepth(u32 z) {
    GSVertex v{};
    v.Z = z;
    v.Q = 1.0f;
    v.R = v.G = v.B = v.A = 0x40;
    return v;
}

// Depths that are one float but not one integer, under the depth tests that care.
TEST(GSVertexTraceDepth, IntegerRecheckOfAConstantZ) {
    struct Case {
        GS_PRIM_CLASS cls;
        std::vector<u32> z;
        u32 zte, ztst;
        bool constant;
    };
    const Case cases[] = {
        {GS_TRIANGLE_CLASS, {16777217, 16777216, 16777216}, 1, 2, false},  // odd first, AND drops bit 0
        {GS_TRIANGLE_CLASS, {16777216, 16777217, 16777216}, 1, 3, false},  // even first, OR adds it
        {GS_TRIANGLE_CLASS, {16777217, 16777217, 16777217}, 1, 2, true},
        {GS_TRIANGLE_CLASS, {16777217, 16777216, 16777216}, 0, 2, true},  // no depth test: float result kept
        {GS_TRIANGLE_CLASS, {16777217, 16777216, 16777216}, 1, 1, true},  // ALWAYS: not rechecked
        // Sprites: depth on the second vertex of each pair; the first vertices are not looked at.
        {GS_SPRITE_CLASS, {5, 16777217, 9, 16777217}, 1, 2, true},
        {GS_SPRITE_CLASS, {5, 16777217, 9, 16777216}, 1, 2, false},
        {GS_LINE_CLASS, {16777216, 16777216}, 1, 2, true},
    };
    for (const Case& c : cases) {
        Draw d;
        d.ctx.TEST.ZTE = c.zte;
        d.ctx.TEST.ZTST = c.ztst;
        for (u32 z : c.z)
            d.v.push_back(AtDepth(z));
        d.Run(c.cls);
        EXPECT_EQ(d.ZConstant(), c.constant) << c.cls << " " << c.z[0] << " " << c.z[1] << " ztst " << c.ztst;
    }
}

TEST(GSVertexTraceDepth, CorrectionAfterTheVerticesMoved) {
    Draw d;
    d.v = {AtDepth(16777217), AtDepth(16777217), AtDepth(16777217)};
    d.Run(GS_TRIANGLE_CLASS);  // no depth test: nothing rechecked
    ASSERT_TRUE(d.ZConstant());
    d.v[2].Z = 16777216;
    EXPECT_FALSE(d.vt.CorrectDepthTrace(d.v.data(), 3));
    EXPECT_FALSE(d.ZConstant());
    // A cleared bit is not set again.
    d.v[2].Z = 16777217;
    EXPECT_FALSE(d.vt.CorrectDepthTrace(d.v.data(), 3));
}

TEST(GSVertexTraceUpdate, EmptyDrawLeavesEverythingAndOverflowWarnsOnce) {
    Draw d;
    d.prim.TME = 1;
    d.v = {AtDepth(3), AtDepth(4)};
    d.Run(GS_LINE_CLASS);
    alignas(32) unsigned char before[sizeof(GSVertexTrace)];
    std::memcpy(before, &d.vt, sizeof(before));
    d.vt.Update(d.v.data(), d.idx.data(), 2, 0, GS_TRIANGLE_CLASS);
    EXPECT_EQ(std::memcmp(before, &d.vt, sizeof(before)), 0);

    devkit::LogCapture log;
    d.v[0].Q = d.v[1].Q = 3e30f;
    d.Run(GS_LINE_CLASS);
    d.Run(GS_LINE_CLASS);
    EXPECT_EQ(log.Count("Vertex Trace: float overflow detected ! min 3.000000e+30 max 3.000000e+30"), 1u);
    // FST draws never look at Q.
    Draw fst;
    fst.prim.TME = 1;
    fst.prim.FST = 1;
    fst.v = {AtDepth(3), AtDepth(4)};
    fst.v[0].Q = fst.v[1].Q = 3e30f;
    fst.Run(GS_LINE_CLASS);
    EXPECT_FALSE(fst.vt.m_stq_overflow);
}

TEST(GSVertexTraceUpdate, FilteringOptionAppliesToEveryDraw) {
    struct Case {
        u8 option;
        u32 tme, mmag, mmin, mxl;
        GS_PRIM_CLASS cls;
        u32 linear, opt_linear;
    };
    const Case cases[] = {
        {1, 0, 0, 0, 0, GS_TRIANGLE_CLASS, 0, 1},  // untextured: the option still decides
        {0, 1, 1, 1, 0, GS_TRIANGLE_CLASS, 1, 0},
        {2, 1, 1, 0, 0, GS_TRIANGLE_CLASS, 1, 1},  // no mipmaps: MMAG alone, whatever MMIN says
        {2, 1, 0, 1, 0, GS_TRIANGLE_CLASS, 0, 0},
        {3, 1, 0, 0, 0, GS_TRIANGLE_CLASS, 0, 1},
        {3, 1, 0, 0, 0, GS_SPRITE_CLASS, 0, 0},
        {3, 1, 1, 0, 0, GS_SPRITE_CLASS, 1, 1},
    };
    const u8 saved = GSConfig.TextureFiltering;
    for (const Case& c : cases) {
        GSConfig.TextureFiltering = c.option;
        Draw d;
        d.prim.TME = c.tme;
        d.ctx.TEX1.MMAG = c.mmag;
        d.ctx.TEX1.MMIN = c.mmin;
        d.ctx.TEX1.MXL = c.mxl;
        d.v = {AtDepth(1), AtDepth(1), AtDepth(1), AtDepth(1)};
        d.Run(c.cls);
        EXPECT_EQ(d.vt.m_filter.linear, c.linear) << static_cast<int>(c.option) << " tme " << c.tme;
        EXPECT_EQ(d.vt.m_filter.use_linear, c.opt_linear) << static_cast<int>(c.option) << " tme " << c.tme;
    }
    GSConfig.TextureFiltering = saved;
}

// Random draws of every class and flag combination: the x, y and z bits of the eq mask against a
// brute-force walk over the vertices. X varies or not at random; depths are 2^24 and 2^24 + 1, one
// value as floats, so only the integer recheck can tell them apart.
TEST(GSVertexTraceUpdate, PositionEqBitsMatchABruteForceWalk) {
    std::mt19937 rng(5);
    for (u32 round = 0; round < 4; round++) {
        for (u32 combo = 0; combo < 64; combo++) {
            Draw d;
            const GS_PRIM_CLASS cls = static_cast<GS_PRIM_CLASS>(combo & 3);
            d.prim.IIP = (combo >> 2) & 1;
            d.prim.TME = (combo >> 3) & 1;
            d.prim.FST = (combo >> 4) & 1;
            d.ctx.TEX0.TFX = (combo >> 5) & 1;
            d.ctx.TEX0.TCC = (combo >> 5) & 1;
            d.ctx.TEST.ZTE = 1;
            d.ctx.TEST.ZTST = 2 + (round & 1);
            const int n = cls == GS_TRIANGLE_CLASS ? 6 : cls == GS_POINT_CLASS ? 3 : 4;
            const bool vary_x = rng() & 1;
            for (int i = 0; i < n; i++) {
                GSVertex v = AtDepth(16777216 + (rng() % 2));
                v.X = static_cast<u16>(vary_x ? (rng() % 3) * 16 : 32);
                v.Y = 7 * 16;
                v.U = v.V = 16;
                v.S = v.T = 0.5f;
                d.v.push_back(v);
            }
            d.Run(cls);

            bool x_same = true;
            for (const GSVertex& v : d.v)
                x_same &= v.X == d.v[0].X;
            const int start = cls == GS_SPRITE_CLASS ? 1 : 0, step = cls == GS_SPRITE_CLASS ? 2 : 1;
            const u32 first = d.v[static_cast<size_t>(start)].Z;
            u32 acc = first;
            for (int i = start + step; i < n; i += step)
                acc = (first & 1) ? acc & d.v[static_cast<size_t>(i)].Z : acc | d.v[static_cast<size_t>(i)].Z;
            const u32 want = (x_same ? 1u << 16 : 0u) | (1u << 17) | (acc == first ? GSVertexTrace::EQ_Z : 0u);
            EXPECT_EQ(d.vt.m_eq & (7u << 16), want) << "combo " << combo << " round " << round;
            EXPECT_EQ(d.vt.m_primclass, cls);
        }
    }
}

}  // namespace
