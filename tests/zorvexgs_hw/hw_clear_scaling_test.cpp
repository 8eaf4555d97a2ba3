// Scaling draws through the whole draw with the frame upscaled twice: a textured sprite read from an
// upscaled (or native) target is drawn into a frame, and the frame's target records the scale the
// target phase chose for it from the scaling kind.
#include "tests/zorvexgs_hw/hw_clear_kit.h"

#include <gtest/gtest.h>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;
using Target = GSTextureCache::Target;

constexpr u32 kBigBlock = 0;          // 640x448, width 10
constexpr u32 kSmallBlock = 0x3800;   // 128x56, width 2 (page 0x1C0)
constexpr u32 kFramePage = 0x100;     // the draws' frame, past the big buffer
constexpr u32 kDepthPage = 0x1E0;     // masked

class ScalingTargetTest : public ClearTest {
protected:
    Target* Upscaled(u32 bp, u32 bw, int h, float scale) {
        const int w = static_cast<int>(bw) * 64;
        Target* t = g_texture_cache->CreateTarget(hwtest::Tex0(bp, bw, 0), {w, h}, {w, h}, scale,
                                                  GSTextureCache::RenderTarget, true, 0, false, false, false,
                                                  GSVector4i(0, 0, w, h));
        if (t)
            t->dirty.clear();
        return t;
    }

    // A textured sprite (UV in texels) from (tbp, tbw) of size 2^tw x 2^th, sampled linearly when
    // magnified, into `frame`.
    void DrawTextured(u64 frame, u32 tbp, u32 tbw, u32 tw, u32 th, GSVector4i xy, GSVector4i uv, u64 alpha,
                      u32 prim_bits) {
        const u64 tex0 = u64{tbp} | (u64{tbw} << 14) | (u64{tw} << 26) | (u64{th} << 30) | (u64{1} << 34) |
                         (u64{1} << 35);
        Send(Packet().AD({{FRAME_1, frame},
                          {ZBUF_1, Zbuf(kDepthPage, 0, true)},
                          {XYOFFSET_1, 0},
                          {SCISSOR_1, Scissor(0, 2047, 0, 2047)},
                          {TEST_1, hwtest::TestReg{}.value()},
                          {TEX0_1, tex0},
                          {TEX1_1, u64{1} << 5},
                          {CLAMP_1, 0},
                          {ALPHA_1, alpha},
                          {PRIM, PrimValue(6, drawtest::kTME | drawtest::kFST | prim_bits)},
                          {RGBAQ, hwq::Rgbaq(0x80, 0x80, 0x80, 0x80)},
                          {UV, u64(static_cast<u32>(uv.x) * 16) | (u64(static_cast<u32>(uv.y) * 16) << 16)},
                          {XYZ2, u64(static_cast<u32>(xy.x) * 16) | (u64(static_cast<u32>(xy.y) * 16) << 16)},
                          {UV, u64(static_cast<u32>(uv.z) * 16) | (u64(static_cast<u32>(uv.w) * 16) << 16)},
                          {XYZ2, u64(static_cast<u32>(xy.z) * 16) | (u64(static_cast<u32>(xy.w) * 16) << 16)}}));
        Flush();
    }

    static Target* ColourTargetAt(u32 bp) {
        for (Target* t : g_texture_cache->GetTargets(GSTextureCache::RenderTarget))
            if (static_cast<u32>(t->TEX0.TBP0) == bp)
                return t;
        return nullptr;
    }
};

TEST_F(ScalingTargetTest, TheFramesTargetRecordsTheScaleOfTheScalingKind) {
    const u64 real_blend = 0 | (1u << 2) | (0u << 4) | (1u << 6);  // (Cs - Cd) * As + Cd
    struct Row {
        const char* name;
        u8 native_scaling;
        u64 frame;
        bool from_small;       // else the big buffer
        float source_scale;    // 1.0: a target kept at the native scale
        GSVector4i xy, uv;
        u64 alpha;
        u32 prim_bits;
        float scale;           // of the frame's target
        bool downsample;       // the draw reads its upscaled source at the native scale
    };
    const GSVector4i full(0, 0, 640, 448), half(0, 0, 320, 224), copy(0, 0, 64, 64), tiny(0, 0, 80, 56);
    const Row rows[] = {
        {"option off: upscaled like the rest", 0, Frame(kFramePage, 5, 0), false, 2.0f, half, full, 0, 0, 2.0f, false},
        {"640x448 shrunk to 320x224: native", 1, Frame(kFramePage, 5, 0), false, 2.0f, half, full, 0, 0, 1.0f, true},
        {"the same shrink blended, native scaling 3: kept upscaled", 3, Frame(kFramePage, 5, 0), false, 2.0f, half,
         full, real_blend, drawtest::kABE, 2.0f, true},
        {"shrinking its own frame over itself: not a scaling draw", 1, Frame(kBigBlock / 32, 5, 0), false, 2.0f, half,
         full, 0, 0, 2.0f, false},
        {"80 texels stretched to 640, real blend: upscaled", 1, Frame(kFramePage, 10, 0), true, 2.0f, full, tiny,
         real_blend, drawtest::kABE, 2.0f, false},
        {"the same stretch with native scaling 2 reads its source natively", 2, Frame(kFramePage, 10, 0), true, 2.0f,
         full, tiny, real_blend, drawtest::kABE, 2.0f, true},
        {"80 texels stretched to 640, source colour: upscaled", 1, Frame(kFramePage, 10, 0), true, 2.0f, full, tiny, 0,
         0, 2.0f, false},
        {"one to one from a native target into a narrow frame: native", 1, Frame(kFramePage, 5, 0), false, 1.0f, copy,
         copy, 0, 0, 1.0f, false},
        {"one to one from a native target into a wide frame: upscaled", 1, Frame(kFramePage, 10, 0), false, 1.0f, copy,
         copy, 0, 0, 2.0f, false},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        GSConfig.UpscaleMultiplier = 2.0f;
        GSConfig.NativeScaling = c.native_scaling;
        Target* big = Upscaled(kBigBlock, 10, 448, c.from_small ? 2.0f : c.source_scale);
        Target* small = Upscaled(kSmallBlock, 2, 56, c.from_small ? c.source_scale : 2.0f);
        ASSERT_TRUE(big && small);
        EXPECT_EQ(big->kept_native, !c.from_small && c.source_scale == 1.0f);
        if (c.from_small)
            DrawTextured(c.frame, kSmallBlock, 2, 7, 6, c.xy, c.uv, c.alpha, c.prim_bits);
        else
            DrawTextured(c.frame, kBigBlock, 10, 10, 9, c.xy, c.uv, c.alpha, c.prim_bits);
        const Target* t = ColourTargetAt(static_cast<u32>(c.frame & 0x1FF) * 32);
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->scale, c.scale);
        // A target drawn at the native scale while the rest is upscaled says so.
        EXPECT_EQ(t->kept_native, c.scale == 1.0f);
        EXPECT_EQ(r->m_downsample_source, c.downsample);
    }
}

}  // namespace
