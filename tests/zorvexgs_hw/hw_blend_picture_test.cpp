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
