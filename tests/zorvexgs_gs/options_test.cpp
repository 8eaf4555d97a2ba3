/*
 * Checks the GS settings: their defaults, their names, and the two decisions taken from them,
 * whether a change needs a restart and whether a draw is dumped. Flags can be reached by name or
 * by number, and both ways use the same bits in OptionFlags.
 */
#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

namespace {

TEST(GSOptionsTest, Defaults) {
    const GSOptions o;
    // Flag n is bit n % 64 of word n / 64: flag 43 is in the first word and flag 84 is bit 20 of
    // the second.
    EXPECT_EQ(o.OptionFlags[0], 0x00000D0604008010ull);
    EXPECT_EQ(o.OptionFlags[1], 0x0000000002560000ull);
    EXPECT_EQ(o.Renderer, GSRendererType::Auto);
    EXPECT_EQ(o.UpscaleMultiplier, 1.0f);
    EXPECT_EQ(o.BlendingLevel, 1);
    EXPECT_EQ(o.TextureFiltering, 2);
    EXPECT_EQ(o.Dithering, 2);
    EXPECT_EQ(o.TrilinearFiltering, -1);
    EXPECT_EQ(o.CasSharpness, 50);
    EXPECT_EQ(o.ShadeBoostBrightness + o.ShadeBoostContrast + o.ShadeBoostSaturation + o.ShadeBoostGamma, 200);
    EXPECT_EQ(o.CaptureContainer, "mp4");
    // The named flags sit at their numbers.
    EXPECT_TRUE(o.PcrtcDisplayOffsets && o.GetFlag(4));
    EXPECT_TRUE(o.HardwareMipmapping && o.GetFlag(43));
    EXPECT_TRUE(o.TextureReplacementsAsync && o.GetFlag(84));
    EXPECT_FALSE(o.DumpDraws || o.FXAA || o.AlignSprite);
    GSOptions f;
    // Written by name and read by number, then the other way round, so the two views must agree in
    // both directions.
    f.DumpTextures = 1;
    EXPECT_TRUE(f.GetFlag(78));
    f.SetFlag(9, true);
    EXPECT_TRUE(f.VulkanDebugDevice);
    EXPECT_EQ(EmuConfig.CurrentAspectRatio, 1);
    EXPECT_EQ(std::string(AspectRatioNames[4]), "10:7");
    EXPECT_EQ(std::string(BlendingLevelNames[5]), "Maximum");
}

TEST(GSOptionsTest, NamesAndTriState) {
    EXPECT_STREQ(GSOptions::GetRendererName(static_cast<GSRendererType>(16)), "");
    EXPECT_STREQ(GSOptions::GetRendererName(GSRendererType::Auto), "Auto");
    EXPECT_STREQ(GSOptions::GetRendererName(GSRendererType::VK), "Vulkan");
    // -1 means no choice was made. An optional without a value equals neither false nor true, so
    // the next two checks also prove that a value is present.
    EXPECT_FALSE(GSOptions::TriStateToOptionalBoolean(-1).has_value());
    EXPECT_EQ(GSOptions::TriStateToOptionalBoolean(0), false);
    // Any such nonzero value counts as true, not just 1.
    EXPECT_EQ(GSOptions::TriStateToOptionalBoolean(7), true);
}

TEST(GSOptionsTest, RestartEqualityFieldByField) {
    struct Case {
        const char* name;
        void (*change)(GSOptions&);
        bool equal;
    };
    // Each row changes one field of a default object, and equal says that no restart is needed.
    // The change must move the field off its default, or the row would compare two identical
    // objects; flags 9, 10, 11, 14 and 45 are all off by default.
    const Case cases[] = {
        {"CasMode", [](GSOptions& o) { o.CasMode = 2; }, true},
        {"BlendingLevel", [](GSOptions& o) { o.BlendingLevel = 4; }, true},
        {"UpscaleMultiplier", [](GSOptions& o) { o.UpscaleMultiplier = 3; }, true},
        {"flag 10", [](GSOptions& o) { o.SetFlag(10, true); }, true},
        {"Renderer", [](GSOptions& o) { o.Renderer = GSRendererType::VK; }, false},
        {"AdapterName", [](GSOptions& o) { o.AdapterName = "llvmpipe"; }, false},
        {"flag 9", [](GSOptions& o) { o.SetFlag(9, true); }, false},
        {"flag 11", [](GSOptions& o) { o.SetFlag(11, true); }, false},
        {"flag 14", [](GSOptions& o) { o.SetFlag(14, true); }, false},
        {"device override", [](GSOptions& o) { o.DeviceOverride = 1; }, false},
        {"device option", [](GSOptions& o) { o.DeviceOption = 0; }, false},
        {"flag 45", [](GSOptions& o) { o.SetFlag(45, true); }, false},
        {"ExclusiveFullscreen", [](GSOptions& o) { o.ExclusiveFullscreen = 1; }, false},
    };
    const GSOptions base;
    EXPECT_TRUE(base.RestartOptionsAreEqual(GSOptions()));
    for (const Case& c : cases) {
        GSOptions o;
        c.change(o);
        EXPECT_EQ(base.RestartOptionsAreEqual(o), c.equal) << c.name;
    }
}

TEST(GSOptionsTest, DumpWindows) {
    GSOptions o;
    EXPECT_FALSE(o.ShouldDump(0, 0));
    o.DumpDraws = 1;
    EXPECT_TRUE(o.ShouldDump(0, 0));
    EXPECT_TRUE(o.ShouldDump(4999, 123));
    // The default window holds 5000 draws, so 4999 is the last.
    EXPECT_FALSE(o.ShouldDump(5000, 0));
    o.DumpFirstDraw = 10;
    o.DumpDrawStep = 3;
    o.DumpFirstFrame = 2;
    o.DumpFrameCount = 2;
    EXPECT_FALSE(o.ShouldDump(9, 2));
    // The arguments are draw and frame. Draw 13 is one step of 3 after the first draw 10, while 14
    // falls between steps. Two frames from 2 are 2 and 3, so frame 4 is out.
    EXPECT_TRUE(o.ShouldDump(13, 3));
    EXPECT_FALSE(o.ShouldDump(14, 3));
    EXPECT_FALSE(o.ShouldDump(13, 4));
    // A step of 0 must not divide by zero.
    o.DumpDrawStep = 0;
    o.DumpFrameStep = 0;
    // Draw 11 would be skipped with a step of 3; with 0 it is dumped.
    EXPECT_TRUE(o.ShouldDump(11, 2));
}

}  // namespace
