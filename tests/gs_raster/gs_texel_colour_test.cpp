// The colour a texel of each texture format gives a decal sprite or triangle: 24- and 16-bit texels
// take their alpha from TEXA (TA0, TA1, AEM for black), and the depth formats read as the colour
// formats of their size do. Every case runs on a sprite through the span path, a sprite through the
// per-pixel path and a triangle.
#include <gtest/gtest.h>

#include <string>

#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

constexpr uint32_t kTbp = 0x2000;

TEST(GsTexelColour, TexaGivesTwentyFourAndSixteenBitTexelsTheirAlphaInColourAndDepthFormats) {
    struct Case {
        const char* name;
        uint32_t psm;
        uint32_t stored;  // the texel as the format stores it
        bool aem;
        uint32_t want;  // the decal pixel on the PSMCT32 frame
    };
    // TA0 0x40, TA1 0xC0 throughout.
    const Case cases[] = {
        {"PSMCT32", 0x00, 0x89ABCDEF, false, 0x89ABCDEF},
        {"PSMZ32", 0x30, 0x89ABCDEF, false, 0x89ABCDEF},
        {"PSMCT24", 0x01, 0x00123456, false, 0x40123456},
        {"PSMZ24", 0x31, 0x00123456, false, 0x40123456},
        {"PSMZ24 black under AEM", 0x31, 0x00000000, true, 0x00000000},
        {"PSMZ24 black without AEM", 0x31, 0x00000000, false, 0x40000000},
        {"PSMCT16 alpha bit", 0x02, 0x801F, false, 0xC00000F8},
        {"PSMZ16 alpha bit", 0x32, 0x801F, false, 0xC00000F8},
        {"PSMZ16 no alpha bit", 0x32, 0x7C00, false, 0x40F80000},
        {"PSMZ16S no alpha bit", 0x3A, 0x03E0, false, 0x4000F800},
        {"PSMZ16S black under AEM", 0x3A, 0x0000, true, 0x00000000},
    };
    for (const Case& c : cases) {
        for (const int path : {0, 1, 2}) {
            SCOPED_TRACE(std::string(c.name) + (path == 0 ? ", sprite" : path == 1 ? ", per-pixel sprite" : ", triangle"));
            Rig rig;
            rig.backend->SetPerPixelOnly(path == 1);
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u) rig.backend->WriteVram(c.psm, kTbp, 1, u, v, c.stored);
            GSDrawState st = baseState();
            st.prim.TME = 1, st.prim.FST = 1;
            st.ctx.tex0.TBP0 = kTbp, st.ctx.tex0.TBW = 1, st.ctx.tex0.PSM = static_cast<uint8_t>(c.psm);
            st.ctx.tex0.TW = 2, st.ctx.tex0.TH = 2, st.ctx.tex0.TFX = 1, st.ctx.tex0.TCC = 1;  // decal
            st.textureWidth = st.textureHeight = 4;
            st.TA0 = 0x40, st.TA1 = 0xC0, st.AEM = c.aem;
            if (path == 2) {
                auto at = [&](float x, float y) {
                    GSBatchVertex p = vertex(x, y, 0x80808080u);
                    p.u = static_cast<uint16_t>(x * 16), p.v = static_cast<uint16_t>(y * 16);
                    return p;
                };
                rig.backend->Submit(triangle(st, at(0, 0), at(4, 0), at(0, 4)));
            } else {
                GSPrimitiveBatch b = sprite(st, 0, 0, 4, 4, 0x80808080u);
                b.vertices[0].u = 0, b.vertices[0].v = 0;
                b.vertices[1].u = 4 * 16, b.vertices[1].v = 4 * 16;
                rig.backend->Submit(b);
            }
            EXPECT_EQ(rig.pixel(0, 0), c.want);
            EXPECT_EQ(rig.pixel(1, 1), c.want);
        }
    }
}

}  // namespace
