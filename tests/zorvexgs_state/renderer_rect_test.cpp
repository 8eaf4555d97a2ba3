// Where the picture goes in the window, which part of the output is shown, the coordinate nudge of
// upscaled draws and the window-to-display mapping.
#include "tests/zorvexgs_state/renderer_kit.h"

#include <gtest/gtest.h>

namespace {

using rendkit::GlobalsGuard;

// Rows change one setting at a time against the same 640 x 448 source, so a wrong rectangle points
// at the setting that its row name gives.
TEST(RendererRect, DrawDestinationFollowsAspectScalingAlignmentFlipAndStretch) {
    struct Row {
        const char* name;
        int w, h;
        u8 aspect;
        bool whole_pixels;
        GSDisplayAlignment align;
        bool flip;
        float stretch;
        bool sdtv;
        GSVector4 want;
    };
    using A = GSDisplayAlignment;
    // Expected rectangles are left, top, right, bottom. In a 1280 x 720 window 4:3 gives 720 * 4 /
    // 3 = 960 columns, leaving 320, so centring starts at 160; 3:2 gives 1080 and starts at 100.
    // Whole-pixel scaling drops to 640 x 480, hence 320 and 120. The tall window gets 720 x 540,
    // with 740 rows left over: 370 above when centred, all 740 above when top alignment is
    // flipped. Half stretch halves the height to 360 and leaves the width alone.
    const Row rows[] = {
        {"auto 4:3 in a 16:9 window", 1280, 720, 1, false, A::Center, false, 100, false, {160, 0, 1120, 720}},
        {"whole-pixel scaling", 1280, 720, 1, true, A::Center, false, 100, false, {320, 120, 960, 600}},
        {"4:3", 1280, 720, 2, false, A::Center, false, 100, false, {160, 0, 1120, 720}},
        {"16:9 fills the window", 1280, 720, 3, false, A::Center, false, 100, false, {0, 0, 1280, 720}},
        {"stretch fills the window", 1280, 720, 0, false, A::Center, false, 100, false, {0, 0, 1280, 720}},
        {"left alignment", 1280, 720, 1, false, A::LeftOrTop, false, 100, false, {0, 0, 960, 720}},
        {"right alignment", 1280, 720, 1, false, A::RightOrBottom, false, 100, false, {320, 0, 1280, 720}},
        {"auto 3:2 for 480p", 1280, 720, 1, false, A::Center, false, 100, true, {100, 0, 1180, 720}},
        {"tall window centred", 720, 1280, 1, false, A::Center, false, 100, false, {0, 370, 720, 910}},
        {"tall window at the top", 720, 1280, 1, false, A::LeftOrTop, false, 100, false, {0, 0, 720, 540}},
        {"tall window at the top, flipped", 720, 1280, 1, false, A::LeftOrTop, true, 100, false, {0, 740, 720, 1280}},
        {"half vertical stretch", 1280, 720, 1, false, A::Center, false, 50, false, {160, 180, 1120, 540}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        GlobalsGuard g;
        EmuConfig.CurrentAspectRatio = r.aspect;
        // Zero means no custom ratio. Any other value would replace the automatic one and spoil
        // the rows with aspect 1.
        EmuConfig.CurrentCustomAspectRatio = 0;
        GSConfig.SetFlag(kGSFlagIntegerScaling, r.whole_pixels);
        GSConfig.VerticalStretch = r.stretch;
        const GSVector4 got = CalculateDrawDstRect(r.w, r.h, GSVector4i(0, 0, 640, 448), GSVector2i{640, 448}, r.align,
                                                   r.flip, r.sdtv);
        // Exact comparison works because every expected edge is a whole number; the four values
        // are printed to show which edge is off.
        EXPECT_EQ(got, r.want) << got.x << " " << got.y << " " << got.z << " " << got.w;
    }
}

// With 16:9 as the custom ratio, aspect 1 fills the 1280 x 720 window, while the fixed 4:3 of
// aspect 2 still starts at column 160.
TEST(RendererRect, CustomRatioReplacesAutoOnly) {
    GlobalsGuard g;
    EmuConfig.CurrentCustomAspectRatio = 16.0f / 9.0f;
    EmuConfig.CurrentAspectRatio = 1;
    EXPECT_EQ(CalculateDrawDstRect(1280, 720, GSVector4i(0, 0, 640, 448), GSVector2i{640, 448},
                                   GSDisplayAlignment::Center, false, false),
              GSVector4(0, 0, 1280, 720));
    EmuConfig.CurrentAspectRatio = 2;
    EXPECT_EQ(CalculateDrawDstRect(1280, 720, GSVector4i(0, 0, 640, 448), GSVector2i{640, 448},
                                   GSDisplayAlignment::Center, false, false),
              GSVector4(160, 0, 1120, 720));
}

TEST(RendererRect, SourceRectangleLeavesTheCropScaledToTheTexture) {
    GlobalsGuard g;
    rendkit::Stage<> st;
    GSTexture* t = st.Tex(1280, 896);
    // The order is left, top, right, bottom, in units of the 640 x 448 output. The texture is
    // twice that size, so the edges become 8 * 2 = 16, 4 * 2 = 8, 1280 - 16 * 2 = 1248 and 896 - 2
    // * 2 = 892.
    const s32 crop[4] = {8, 4, 16, 2};
    std::copy(crop, crop + 4, GSConfig.SourceCrop);
    EXPECT_EQ(CalculateDrawSrcRect(t, GSVector2i{640, 448}), GSVector4i(16, 8, 1248, 892));
    // The crop has to be zero before the empty size is tried: dividing by 0.1 makes the scale
    // enormous, and only a crop of zero still leaves the whole texture.
    std::fill(GSConfig.SourceCrop, GSConfig.SourceCrop + 4, 0);
    EXPECT_EQ(CalculateDrawSrcRect(t, GSVector2i{0, 0}), GSVector4i(0, 0, 1280, 896)) << "an empty size divides by 0.1";
}

TEST(RendererRect, ModXYOffsetByMultiplier) {
    struct Row {
        u8 hpo;
        float multiplier;
        float want;
    };
    // The offset applies only to mode 1 and a multiplier above 1. It is the multiplier plus a
    // small step: 0.2 for 2 and 6, 0.1 for 3, 0.3 for 5.
    const Row rows[] = {{1, 3.0f, 3.1f}, {1, 2.0f, 2.2f}, {1, 1.0f, 0.0f}, {1, 5.0f, 5.3f}, {1, 6.0f, 6.2f},
                        {0, 3.0f, 0.0f}, {2, 3.0f, 0.0f}};
    GlobalsGuard g;
    rendkit::Stage<> st;
    for (const Row& r : rows) {
        GSConfig.HalfPixelOffset = r.hpo;
        st.renderer->multiplier = r.multiplier;
        EXPECT_FLOAT_EQ(st.renderer->GetModXYOffset(), r.want) << static_cast<int>(r.hpo) << " " << r.multiplier;
    }
}

TEST(RendererRect, WindowPointsMapIntoTheLastPicture) {
    GlobalsGuard g;
    // The mapping reads this static rectangle, so setting it by hand replaces a real vsync. The
    // window's middle gives (640 - 160) / 960 = 0.5 across and 360 / 720 = 0.5 down.
    GSRenderer::s_last_draw_rect = GSVector4(160, 0, 1120, 720);
    float x = 0, y = 0;
    GSTranslateWindowToDisplayCoordinates(640, 360, &x, &y);
    EXPECT_FLOAT_EQ(x, 0.5f);
    EXPECT_FLOAT_EQ(y, 0.5f);
    // Column 100 lies left of the picture. Both results become -1 although row 10 alone would be
    // inside, so a caller can test either one.
    GSTranslateWindowToDisplayCoordinates(100, 10, &x, &y);
    EXPECT_EQ(x, -1.0f);
    EXPECT_EQ(y, -1.0f);
    GSTranslateWindowToDisplayCoordinates(1121, 10, &x, &y);
    EXPECT_EQ(x, -1.0f);
}

}  // namespace
