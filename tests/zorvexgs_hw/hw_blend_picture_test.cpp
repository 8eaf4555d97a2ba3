// Blending, the alpha tests, the dither and a draw that samples its own frame, drawn on lavapipe
// and compared with the program's CPU rasterizer (or, for the dither it does not model, with the
// GS formula): at the low blending levels, where the host blends, and on a device without texture
// barriers, where what reads the target goes through copies instead.
#include "tests/zorvexgs_hw/hw_picture_kit.h"

namespace {

using namespace hwpic;
using drawtest::Packet;
using drawtest::PrimValue;
using namespace drawtest;

// At level 1 the host blends what needs no more than its own factors (C = FIX below 1.0 here): the
// host rounds to nearest where the GS truncates, so each pixel may be a step off, no more. The
// equations whose host factors would need a coefficient above one are the level's approximations.
TEST_F(BlendPictures, HostBlendedEquationsAtLevelOneComeWithinTheHostsRounding) {
    std::vector<BlendRow> rows;
    for (const BlendRow& r : BlendRows())
        if (r.psm != CT16 && ((r.alpha >> 4) & 3) == 2 && (r.alpha & 0xFF) != Alpha(0, 1, 2, 0) &&
            (r.alpha & 0xFF) != Alpha(1, 0, 2, 1))
            rows.push_back(r);
    RunRows(rows, 1, kBand, true);
}

// Without texture barriers the shader reads the target through a copy made before each draw; the
// bands do not overlap one another, so every row is still drawn as the GS draws it.
class NoBarrierBlendPictures : public BlendPictures {
protected:
    vktest::DeviceOptions Options() const override {
        vktest::DeviceOptions o;
        o.device.override_texture_barriers = 0;
        return o;
    }
};

TEST_F(NoBarrierBlendPictures, EveryBlendEquationMatchesAtTheHighestLevel) {
    ASSERT_FALSE(g_gs_device->Features().texture_barrier);
    const std::vector<BlendRow> rows = BlendRows();
    const int differ = RunRows(rows, 5);
    std::printf("%zu blend rows compared without texture barriers, %d differences\n", rows.size(), differ);
}

TEST_F(NoBarrierBlendPictures, AlphaTestedAndDestinationAlphaTestedSpritesMatch) {
    GSConfig.BlendingLevel = 5;
    struct Row {
        const char* name;
        u32 prim_flags;
        u64 test;
        u64 alpha;
    };
    const u64 date0 = ZTest(1) | (u64{1} << 14), date1 = date0 | (u64{1} << 15);
    const Row rows[] = {
        {"GEQUAL 0x60, KEEP", 0, AlphaTest(5, 0x60, 0), 0},
        {"GREATER 0x60, FB_ONLY", 0, AlphaTest(6, 0x60, 1), 0},
        {"LESS 0x80, ZB_ONLY", 0, AlphaTest(2, 0x80, 2), 0},
        {"EQUAL 0x80, RGB_ONLY", 0, AlphaTest(4, 0x80, 3), 0},
        {"DATM 0, opaque", 0, date0, 0},
        {"DATM 1, opaque", 0, date1, 0},
        {"DATM 0, blended", kABE, date0, Alpha(0, 1, 0, 1)},
        {"DATM 1, blended", kABE, date1, Alpha(0, 1, 0, 1)},
    };
    for (const Row& r : rows) {
        Scene s;
        s.name = r.name;
        s.build = [r](std::vector<Packet>& o) {
            BaseSprites(o);
            Bands(o, r.prim_flags, r.test, r.alpha);
        };
        SCOPED_TRACE(s.name);
        EXPECT_EQ(Run(s), "");
    }
}

}  // namespace

namespace {

// The DIMX the SDKs load: each entry is added to the colour before a 16-bit frame keeps five bits.
constexpr s8 kDimx[4][4] = {{-4, 2, -3, 3}, {0, -2, 1, -1}, {-3, 3, -4, 2}, {1, -1, 0, -2}};
u64 DimxBits(const s8 (&m)[4][4]) {
    u64 v = 0;
    for (int r = 0; r < 4; r++)
        for (int c = 0; c < 4; c++)
            v |= u64{static_cast<u32>(m[r][c]) & 7u} << (r * 16 + c * 4);
    return v;
}

struct DitherRow {
    const char* name;
    bool blended;
};

// The dither scene: the bands over the base sprites on a 16-bit frame, with DTHE and DIMX set for
// the bands only (the renderer keeps its registers from one scene to the next).
Scene DitherScene(const DitherRow& r, bool dthe, u64 dimx) {
    Scene s;
    s.name = r.name;
    s.psm = CT16;
    s.build = [r, dthe, dimx](std::vector<Packet>& o) {
        o.push_back(Packet().AD({{0x45 /* DTHE */, 0}}));
        BaseSprites(o);
        o.push_back(Packet().AD({{0x45 /* DTHE */, dthe ? 1u : 0u}, {0x44 /* DIMX */, dimx}}));
        Bands(o, r.blended ? kABE : 0, ZTest(1), Alpha(0, 1, 0, 1));
    };
    return s;
}

// The same scene by the GS's formulas on the 16-bit frame ((Cs - Cd) * As + Cd when blended), the
// DIMX entry added after the blend and before the clamp.
std::vector<u32> DitherFormula(bool blended, bool dthe) {
    auto pack = [](u32 c) {
        return ((c & 0xFF) >> 3) | (((c >> 8) & 0xFF) >> 3) << 5 | (((c >> 16) & 0xFF) >> 3) << 10 | (c >> 31) << 15;
    };
    std::vector<u32> f(static_cast<size_t>(kW * kH), pack(0x80203040));
    for (int y = 0; y < kH; y++)
        for (int x = 0; x < kW; x++)
            f[static_cast<size_t>(y * kW + x)] = pack(kBase[x / 16]);
    for (int i = 0; i < 4; i++) {
        const u32 cs = kBand[static_cast<size_t>(i)];
        const int as = static_cast<int>(cs >> 24);
        for (int y = 4 + i * 14; y < 16 + i * 14; y++)
            for (int x = 4; x < 60; x++) {
                u32& px = f[static_cast<size_t>(y * kW + x)];
                u32 out = static_cast<u32>(as >= 0x80) << 15;
                for (int ch = 0; ch < 3; ch++) {
                    const int s = static_cast<int>((cs >> (8 * ch)) & 0xFF);
                    const int d = static_cast<int>((px >> (5 * ch)) & 0x1F) << 3;
                    int v = blended ? ((s - d) * as >> 7) + d : s;
                    if (dthe)
                        v += kDimx[y & 3][x & 3];
                    out |= static_cast<u32>(std::clamp(v, 0, 255) >> 3) << (5 * ch);
                }
                px = out;
            }
    }
    return f;
}

int Differing(const std::vector<u32>& a, const std::vector<u32>& b) {
    int n = 0;
    for (size_t i = 0; i < a.size() && i < b.size(); i++)
        n += a[i] != b[i];
    return n + static_cast<int>(a.size() > b.size() ? a.size() - b.size() : b.size() - a.size());
}

// The CPU rasterizer does not dither, so the reference is the formula, which must first agree
// with the rasterizer on the same scene without dither.
TEST_F(DrawPictures, DitheredBandsOnASixteenBitFrameAddTheirDimxEntry) {
    GSConfig.BlendingLevel = 5;
    const DitherRow rows[] = {{"opaque", false}, {"blended", true}};
    for (const DitherRow& r : rows) {
        SCOPED_TRACE(r.name);
        g_frame_psm = CT16;
        EXPECT_EQ(Run(DitherScene(r, false, DimxBits(kDimx))), "");
        EXPECT_EQ(Differing(DitherFormula(r.blended, false), RendererFrame(DitherScene(r, false, 0))), 0);
        EXPECT_EQ(Differing(DitherFormula(r.blended, true), RendererFrame(DitherScene(r, true, DimxBits(kDimx)))), 0);
        // An all-zero matrix dithers nothing.
        EXPECT_EQ(Run(DitherScene(r, true, 0)), "");
        g_frame_psm = CT32;
    }
}

}  // namespace

namespace {

// A sprite that samples its own frame texel for pixel, modulated by its colour, over the base
// sprites: read in the shader from the bound target (texture-is-framebuffer), or from a copy of it
// at blending level 0, which never reads the target in the shader.
Scene OwnFrameScene(u32 level) {
    Scene s;
    s.name = level == 0 ? "from a copy" : "from the bound target";
    s.build = [](std::vector<Packet>& o) {
        BaseSprites(o);
        o.push_back(Packet().AD({{TEX0_1, Tex0(0, 1, CT32, 6, 6, true, 0)},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {TEX1_1, 0},
                                 {TEXA, u64{0x80} | (u64{0x80} << 32)}}));
        Context(o, PrimValue(6, kTME | kFST));
        o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80406090)}, {UV, Uv(8, 6)}, {XYZ2, Xyz(8, 6)}}));
        o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80406090)}, {UV, Uv(52, 58)}, {XYZ2, Xyz(52, 58)}}));
    };
    return s;
}

template <class RunScene>
void OwnFrameRows(const GSRendererHW& r, RunScene run) {
    for (const u32 level : {1u, 0u}) {
        GSConfig.BlendingLevel = static_cast<u8>(level);
        const Scene s = OwnFrameScene(level);
        SCOPED_TRACE(s.name);
        EXPECT_EQ(run(s), "");
        EXPECT_EQ(r.m_draw_config.ps.tex_is_fb, level != 0 ? 1u : 0u);
    }
}

TEST_F(DrawPictures, ASpriteSamplingItsOwnFrameReadsWhatTheFrameHeld) {
    OwnFrameRows(*r_, [this](const Scene& s) { return Run(s); });
}

TEST_F(NoBarrierBlendPictures, ASpriteSamplingItsOwnFrameReadsWhatTheFrameHeld) {
    OwnFrameRows(*r_, [this](const Scene& s) { return Run(s); });
}

}  // namespace
