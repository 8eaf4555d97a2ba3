// The options text on an option set, and the live changes on the open library.
#include "api_kit.h"

using namespace apitest;
using zorvexgs::bridge::ApplyOptions;

namespace {

// One row of the table below. `field` reads the result back as an int, so that flags, small
// integers and packed combinations of several fields can share one comparison.
struct OptionCase {
    const char* text;
    std::function<int(const GSOptions&)> field;
    int want;
};

// Each row applies its text to a fresh GSOptions, so `want` is the default set plus that one text.
// An unknown key, a wrong-case key or a key with a leading space leaves its piece without effect,
// while the other pieces still apply; a repeated key takes its last value, so "cas=1;cas=0" gives
// 0.
TEST(ZorvexOptionsText, PiecesAreSplitClampedAndAppliedInOrder) {
    const auto cas = [](const GSOptions& o) { return int{o.CasMode}; };
    const auto fxaa = [](const GSOptions& o) { return static_cast<int>(o.FXAA); };
    const OptionCase cases[] = {
        {"cas=5", cas, 2},
        {"cas=-3", cas, 0},
        {"trilinear=-7", [](const GSOptions& o) { return int{o.TrilinearFiltering}; }, -1},
        {"anisotropy=99", [](const GSOptions& o) { return int{o.Anisotropy}; }, 16},
        {"gamma=0", [](const GSOptions& o) { return int{o.ShadeBoostGamma}; }, 1},
        {"brightness=abc", [](const GSOptions& o) { return int{o.ShadeBoostBrightness}; }, 1},
        {"fxaa=2", fxaa, 1},
        {"fxaa=0", fxaa, 0},
        {"fxaa=x", fxaa, 0},
        {"cas=1;;fxaa=1", fxaa, 1},
        {"cas=1;;fxaa=1", cas, 1},
        {"junk;cas=1", cas, 1},
        {"cas=1;junk", cas, 1},
        {"CAS=1", cas, 0},
        {" cas=1", cas, 0},
        {"cas= 1", cas, 1},
        {"cas=1;cas=0", cas, 0},
        {"cas=2=3", cas, 2},
        {"deinterlace=12", [](const GSOptions& o) { return int{o.InterlaceMode}; }, 9},
        {"present_filter=-1", [](const GSOptions& o) { return int{o.PresentFilter}; }, 0},
        {"cas_sharpness=4294967396", [](const GSOptions& o) { return int{o.CasSharpness}; }, 100},
        {"skip_count=", [](const GSOptions& o) { return int{o.GetSkipCountFunctionId}; }, -1},
        {"skip_count=GSC_NoSuchGame", [](const GSOptions& o) { return int{o.GetSkipCountFunctionId}; }, -1},
        {"texture_precache=1", [](const GSOptions& o) { return static_cast<int>(o.TexturePrecache); }, 1},
        {"native_scaling=9;texture_inside_rt=-1", [](const GSOptions& o) { return o.NativeScaling * 10 + o.TextureInsideRt; }, 40},
        {"game_fixes=kivos", [](const GSOptions& o) {
             // Packs four fields into decimal digits: 1142 reads as AlignSprite 1, TextureInsideRt
             // 1, HalfPixelOffset 4 and NativeScaling 2. The digits stay apart only while the last
             // three fields are within 0 to 9.
             return static_cast<int>(o.AlignSprite) * 1000 + o.TextureInsideRt * 100 + o.HalfPixelOffset * 10 + o.NativeScaling;
         }, 1142},
        {"game_fixes=other", [](const GSOptions& o) { return int{o.HalfPixelOffset}; }, 0},
    };
    for (const OptionCase& c : cases) {
        GSOptions o;
        ApplyOptions(o, c.text);
        EXPECT_EQ(c.field(o), c.want) << c.text;
    }
    // A flag key sets one bit and leaves the rest of its word.
    GSOptions o;
    // Both words are saved first, so the comparisons below cover all the bits and not just the two
    // that were set: bit 50 of word 0 and bit 1 of word 1.
    const u64 w0 = o.OptionFlags[0], w1 = o.OptionFlags[1];
    ApplyOptions(o, "align_sprite=1;shadeboost=1");
    EXPECT_EQ(o.OptionFlags[0], w0 | (u64{1} << 50));
    EXPECT_EQ(o.OptionFlags[1], w1 | 2u);
    // A null text is accepted and changes nothing.
    ApplyOptions(o, nullptr);
    EXPECT_EQ(o.OptionFlags[0], w0 | (u64{1} << 50));
}

// The last path component becomes the serial and the one before it the folder, after a trailing
// "replacements/" is dropped: "A/B/replacements/" gives "A" and "B". With a single component the
// folder is empty, and an empty value turns replacements off.
TEST(ZorvexOptionsText, TextureDirNamesTheFolderAndTheSerial) {
    struct Case {
        const char* text;
        const char* folder;
        const char* serial;
        bool replacements;
    };
    const Case cases[] = {{"texture_dir=A/B/replacements/", "A", "B", true},
                          {"texture_dir=A/B", "A", "B", true},
                          {"texture_dir=B", "", "B", true},
                          {"texture_dir=", "", "", false}};
    for (const Case& c : cases) {
        GSOptions o;
        // Starts at false so that the true expected below must come from ApplyOptions, which sets
        // it even for the empty value.
        o.TextureReplacementsAsync = false;
        ApplyOptions(o, c.text);
        EXPECT_EQ(EmuFolders::Textures, c.folder) << c.text;
        if (*c.serial) {
            EXPECT_EQ(VMManager::GetDiscSerial(), c.serial) << c.text;
        }
        EXPECT_EQ(bool(o.TextureReplacements), c.replacements) << c.text;
        EXPECT_TRUE(o.TextureReplacementsAsync) << c.text;
    }
}

// Mode 1 is stored as 3, mode 2 as 0 and mode 0 as 2. The out-of-range modes 7 and -1 are stored
// as 2, like mode 0.
TEST_F(ApiTest, AspectIsStoredOpenOrClosed) {
    const std::pair<int, int> cases[] = {{2, 0}, {1, 3}, {0, 2}, {7, 2}, {-1, 2}};
    for (auto [mode, want] : cases) {
        zorvexgs_set_aspect(mode);
        EXPECT_EQ(EmuConfig.CurrentAspectRatio, want) << mode;
    }
}

TEST_F(ApiTest, LiveChangesGoThroughTheReconfiguration) {
    Api().SetScale(3);  // closed: nothing
    EXPECT_EQ(GSConfig.UpscaleMultiplier, 1.0f);
    if (!HaveDisplay()) GTEST_SKIP() << "no display";
    ASSERT_TRUE(OpenFake("blending=2"));
    Calls().clear();
    // Only the anisotropy change clears the samplers. Scale and skip count stay as they were, so
    // no render fixes are updated.
    zorvexgs_set_options("cas=1;anisotropy=4");
    EXPECT_EQ(GSConfig.CasMode, 1);
    EXPECT_EQ(GSConfig.BlendingLevel, 2);  // the live set, not the defaults, is the base
    EXPECT_EQ(EmuConfig.GS.Anisotropy, 4);
    EXPECT_EQ(Count("ClearSamplerCache"), 1u);
    EXPECT_EQ(Count("UpdateSettings"), 1u);
    EXPECT_EQ(Count("UpdateRenderFixes"), 0u);

    // NaN needs its own row because it compares false with any number, so a plain "below 1" test
    // would let it through.
    for (float s : {0.0f, 0.5f, std::nanf("")}) {
        // Moves the scale away from 1 first, so that the 1 expected below can only come from the
        // second call.
        Api().SetScale(3);
        Api().SetScale(s);
        EXPECT_EQ(GSConfig.UpscaleMultiplier, 1.0f) << s;
    }
    // The fake device allows 8192 / 1280 = 6.
    Api().SetScale(9);
    EXPECT_EQ(GSConfig.UpscaleMultiplier, 6.0f);
}

}  // namespace
