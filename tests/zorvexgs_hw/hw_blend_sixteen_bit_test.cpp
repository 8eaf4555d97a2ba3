// Blended sprites over a picture a game uploaded into a 16-bit frame, against the program's CPU
// rasterizer: GS memory byte for byte. The GS blends the 8-bit source with the frame's 5-bit colour
// widened to 8 bits and cuts only the result back to 5 bits, so an equation the host can give
// exactly must leave every 5-bit channel as the GS leaves it.
#include "tests/zorvexgs_hw/hw_memory_kit.h"

#include <initializer_list>

namespace {

using namespace hwmem;
using hwpic::Alpha;

constexpr u32 kCT16S = 0x0A;
constexpr u32 kTexBp = 0x1000;
constexpr int kW = 64, kH = 64;

// The frame picture uploaded, a 32-bit texture (alpha `texel_alpha` where it is not negative, else
// random) and one textured sprite over the frame's upper part blending with `alpha`.
std::vector<Packet> SpriteOverPicture(u32 psm, u64 alpha, int texel_alpha, u32 seed) {
    std::vector<Packet> o;
    o.push_back(Upload(0, 1, psm, kW, kH, RandomBytes(static_cast<size_t>(kW) * kH * 2, seed)));
    std::vector<u8> texels = RandomBytes(static_cast<size_t>(kW) * kH * 4, seed + 1);
    if (texel_alpha >= 0)
        for (size_t i = 3; i < texels.size(); i += 4)
            texels[i] = static_cast<u8>(texel_alpha);
    o.push_back(Upload(kTexBp, 1, CT32, kW, kH, texels));
    o.push_back(Packet().AD({{FRAME_1, Frame(0, 1, psm)},
                             {ZBUF_1, NoDepth()},
                             {XYOFFSET_1, 0},
                             {SCISSOR_1, Scissor(0, kW - 1, 0, kH - 1)},
                             {TEST_1, u64{1} << 16 | u64{1} << 17},
                             {ALPHA_1, alpha},
                             {COLCLAMP, 1},
                             {PABE, 0},
                             {DTHE, 0},
                             {TEX0_1, Tex0(kTexBp, 1, CT32, 6, 6)},
                             {CLAMP_1, Clamp(1, 1)},
                             {TEX1_1, 0},
                             {PRIM, PrimValue(6, kTME | kFST | kABE)},
                             {RGBAQ, Rgbaq(0x80808080)},
                             {UV, Uv(4, 4)},
                             {XYZ2, Xyz(4, 4)},
                             {UV, Uv(60, 44)},
                             {XYZ2, Xyz(60, 44)}}));
    return o;
}

// A sprite over an uploaded picture: its format, the blend, and the texels' alpha (-1: no texture).
struct BlendRow {
    const char* name;
    u32 psm;
    u64 alpha;
    int texel_alpha;
};

class SixteenBitBlends : public PictureTest {
protected:
    void ExpectEachMatches(std::initializer_list<BlendRow> rows, u32 seed) {
        for (const BlendRow& row : rows) {
            SCOPED_TRACE(row.name);
            EXPECT_EQ(Compare(SpriteOverPicture(row.psm, row.alpha, row.texel_alpha, seed += 2)), "");
        }
    }
};

// (Cs - Cd) * 0x40 + Cd halves the distance to the source: Cd / 2 is whole for a widened 5-bit
// channel, so the host's sum of the shader's half of Cs and its own half of Cd is the GS's before
// the cut. C comes from FIX, and from texels whose alpha is 0x40 throughout.
TEST_F(SixteenBitBlends, HalfwayBlendOverAnUploadedPictureMatchesTheCpuRasterizer) {
    ASSERT_EQ(GSConfig.BlendingLevel, GSOptions().BlendingLevel);
    ExpectEachMatches({{"PSMCT16, C = FIX", CT16, Alpha(0, 1, 2, 1, 0x40), -1},
                       {"PSMCT16S, C = FIX", kCT16S, Alpha(0, 1, 2, 1, 0x40), -1},
                       {"PSMCT16, C = As", CT16, Alpha(0, 1, 0, 1), 0x40},
                       {"PSMCT16S, C = As", kCT16S, Alpha(0, 1, 0, 1), 0x40}},
                      21);
}

// At the "Minimum" level the mixed equations keep their mixed form: the shader gives Cs * C and the
// host adds Cd * (1 - C), which is whole for a widened 5-bit Cd when C is a multiple of 0x10, so
// only the sum is cut to 5 bits. (A host blend of Cs through its factors would have the shader cut
// Cs to 5 bits first.)
TEST_F(SixteenBitBlends, MixedBlendsAtTheMinimumLevelCutOnlyTheirSum) {
    GSConfig.BlendingLevel = 0;
    ExpectEachMatches({{"PSMCT16, (Cs - Cd) * FIX + Cd, FIX 0x60", CT16, Alpha(0, 1, 2, 1, 0x60), -1},
                       {"PSMCT16S, (Cs - Cd) * As + Cd, As 0x60", kCT16S, Alpha(0, 1, 0, 1), 0x60},
                       {"PSMCT16, (Cd - Cs) * FIX + Cs, FIX 0x30", CT16, Alpha(1, 0, 2, 0, 0x30), -1}},
                      61);
}

// At the default level the host completes a mixed blend: it rounds its half before the frame's cut
// to 5 bits, so a channel can land a step away from the GS's, and its factors clamp an As above
// 1.0. From the "Medium" level on, a
// sprite draw whose sprites do not overlap blends in the shader, which has Cd as the frame holds it
// and cuts only the result: every equation is then the GS's, byte for byte, whatever the alphas.
TEST_F(SixteenBitBlends, SpriteBlendsAtTheMediumLevelMatchTheCpuRasterizerForAnyAlpha) {
    const struct {
        const char* name;
        u64 alpha;
    } equations[] = {
        {"(Cs - Cd) * As + Cd", Alpha(0, 1, 0, 1)},
        {"(Cs - Cd) * FIX + Cd, FIX 0x5B", Alpha(0, 1, 2, 1, 0x5B)},
        {"(Cd - Cs) * As + Cs", Alpha(1, 0, 0, 0)},
        {"(Cs - 0) * As + Cd", Alpha(0, 2, 0, 1)},
        {"(Cd - 0) * As + Cs", Alpha(1, 2, 0, 0)},
    };
    GSConfig.BlendingLevel = 2;
    u32 seed = 41;
    for (const u32 psm : {CT16, kCT16S})
        for (const auto& e : equations) {
            SCOPED_TRACE(std::string(psm == CT16 ? "PSMCT16, " : "PSMCT16S, ") + e.name);
            EXPECT_EQ(Compare(SpriteOverPicture(psm, e.alpha, -1, seed += 2)), "");
        }
}

}  // namespace
