// The 32 vertex conversions: every table slot against the field rules, one row per behaviour.
#include "tests/zorvexgs_sw/sw_rig.h"

#include <gtest/gtest.h>

#include <bit>
#include <set>

namespace swtest {
namespace {

struct ConvertCase {
    const char* name;
    u32 primclass;
    bool tme, fst, qdiv;
    u32 zpsm;  // ZBUF.PSM low bits
    std::vector<GSVertex> in;
    std::function<void(const GSVertexSW* out)> check;
};

GSVertex Base() {
    GSVertex v{};
    v.X = 0x8000 + 16 * 3;
    v.Y = 0x8000 + 16 * 2;
    v.Z = 1234;
    v.R = 255, v.G = 0, v.B = 128, v.A = 64;
    v.FOG = 255;
    v.S = 0.5f, v.T = 0.25f, v.Q = 1.0f;
    v.U = 0x0010, v.V = 0x0020;
    return v;
}

TEST(SwVertexConversion, TableRowsGiveTheFieldRules) {
    Rig rig;
    GSVertex sprite2[2] = {Base(), Base()};
    sprite2[0].Q = 2.0f;
    sprite2[1].Q = 4.0f;
    GSVertex zmax = Base();
    zmax.Z = 0xFFFFFFFF;
    GSVertex left = Base();
    left.X = 0x8000 - 16;
    const std::vector<ConvertCase> cases = {
        {"x at OFX - 16 is -1", 2, false, false, false, 0, {left},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].position.f[0], -1.0f);
             EXPECT_EQ(o[0].position.f[1], 2.0f);
         }},
        {"triangle keeps Z exactly in f64", 2, false, false, false, 0, {zmax},
         [](const GSVertexSW* o) { EXPECT_EQ(o[0].position.d[1], 4294967295.0); }},
        {"sprite Z limited by PSMZ24, signed in position", 3, false, false, false, 1, {zmax, zmax},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.u[3], 0x00FFFFFFu);
             EXPECT_EQ(o[0].position.f[2], -1.0f);
             EXPECT_EQ(o[0].position.f[3], 32640.0f);
         }},
        {"fog 255 and colour times 128", 0, false, false, false, 0, {Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[3], 32640.0f);
             EXPECT_EQ(o[0].color.f[0], 32640.0f);
             EXPECT_EQ(o[0].color.f[1], 0.0f);
             EXPECT_EQ(o[0].color.f[2], 16384.0f);
             EXPECT_EQ(o[0].color.f[3], 8192.0f);
         }},
        {"ST scaled by TW 8 / TH 7 without division", 1, true, false, false, 0, {Base(), Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 8388608.0f);
             EXPECT_EQ(o[0].texCoord.f[1], 2097152.0f);
             EXPECT_EQ(o[0].texCoord.f[2], 1.0f);
         }},
        {"triangle divides by its own Q", 2, true, false, true, 0, {sprite2[0]},
         [](const GSVertexSW* o) { EXPECT_EQ(o[0].texCoord.f[0], 0.25f * 16777216.0f); }},
        {"sprite pair divides by the second Q", 3, true, false, true, 0, {sprite2[0], sprite2[1]},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 0.125f * 16777216.0f);
             EXPECT_EQ(o[1].texCoord.f[0], 0.125f * 16777216.0f);
             EXPECT_EQ(o[0].texCoord.f[1], 0.0625f * 8388608.0f);
         }},
        {"sprite ST without division keeps Q", 3, true, false, false, 0, {sprite2[0], sprite2[1]},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 8388608.0f);
             EXPECT_EQ(o[1].texCoord.f[2], 4.0f);
             EXPECT_EQ(o[1].texCoord.u[3], 1234u);
         }},
        {"UV 0x0010 is 65536", 2, true, true, false, 0, {Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 65536.0f);
             EXPECT_EQ(o[0].texCoord.f[1], 131072.0f);
             EXPECT_EQ(o[0].texCoord.f[3], 32640.0f);
         }},
        {"sprite UV", 3, true, true, true, 2, {Base(), Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[1].texCoord.f[0], 65536.0f);
             EXPECT_EQ(o[1].texCoord.u[3], 1234u);
         }},
        {"untextured leaves s t q zero", 3, false, true, true, 0, {Base(), Base()},
         [](const GSVertexSW* o) {
             EXPECT_EQ(o[0].texCoord.f[0], 0.0f);
             EXPECT_EQ(o[0].texCoord.f[2], 0.0f);
         }},
    };
    for (const ConvertCase& c : cases) {
        SCOPED_TRACE(c.name);
        GSDrawingContext ctx{};
        ctx.XYOFFSET.OFX = 0x8000;
        ctx.XYOFFSET.OFY = 0x8000;
        ctx.TEX0.TW = 8;
        ctx.TEX0.TH = 7;
        ctx.ZBUF.PSM = c.zpsm;
        std::vector<GSVertex> in(c.in);
        alignas(64) GSVertexSW out[4] = {};
        GSVertexSW::s_cvb[GSVertexSW::CvbIndex(c.primclass, c.tme, c.fst, c.qdiv)](&ctx, out, in.data(),
                                                                                  static_cast<unsigned>(in.size()));
        c.check(out);
    }
}

// Every slot converts like the behaviour its flags name, and a count of zero writes nothing.
TEST(SwVertexConversion, AllSlotsFollowTheirFlagsAndZeroCountWritesNothing) {
    Rig rig;
    GSDrawingContext ctx{};
    ctx.TEX0.TW = 8;
    ctx.TEX0.TH = 7;
    ctx.ZBUF.PSM = 0;
    GSVertex in[2] = {Base(), Base()};
    in[0].X = in[1].X = 16 * 5;
    in[0].Y = in[1].Y = 16 * 6;
    in[0].Q = 2.0f;
    in[1].Q = 2.0f;
    std::set<int> reached;
    for (u32 pc = 0; pc < 4; pc++) {
        for (int f = 0; f < 8; f++) {
            const bool tme = f & 4, fst = f & 2, qdiv = f & 1;
            const int slot = GSVertexSW::CvbIndex(pc, tme, fst, qdiv);
            SCOPED_TRACE(slot);
            ASSERT_NE(GSVertexSW::s_cvb[slot], nullptr);
            alignas(64) GSVertexSW out[2];
            std::memset(out, 0xAB, sizeof(out));
            GSVertexSW::s_cvb[slot](&ctx, out, in, 0);
            EXPECT_EQ(out[0].position.u[0], 0xABABABABu);
            GSVertexSW::s_cvb[slot](&ctx, out, in, 2);
            reached.insert(slot);
            EXPECT_EQ(out[1].position.f[0], 5.0f);
            EXPECT_EQ(out[1].position.f[1], 6.0f);
            EXPECT_EQ(out[1].reserved.u[0], 0xABABABABu);  // never written
            const bool sprite = pc == 3;
            if (sprite) {
                EXPECT_EQ(out[1].position.f[2], 1234.0f);
                EXPECT_EQ(out[1].texCoord.u[3], 1234u);
            } else {
                EXPECT_EQ(out[1].position.d[1], 1234.0);
                EXPECT_EQ(out[1].texCoord.f[3], 32640.0f);
            }
            const float s = out[1].texCoord.f[0];
            if (!tme)
                EXPECT_EQ(s, 0.0f);
            else if (fst)
                EXPECT_EQ(s, 65536.0f);
            else if (qdiv)
                EXPECT_EQ(s, 0.25f * 16777216.0f);
            else
                EXPECT_EQ(s, 0.5f * 16777216.0f);
        }
    }
    EXPECT_EQ(reached.size(), 32u);
}

}  // namespace
}  // namespace swtest
