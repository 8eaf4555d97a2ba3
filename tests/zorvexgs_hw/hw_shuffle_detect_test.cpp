// Texture shuffle recognition on queued draws built from GIF packets: a 16-bit frame over other
// memory, sprites (or triangle pairs) sampling a 16-bit view, and what kind and channel moves the
// draw entry records for them.
#include "tests/zorvexgs_hw/hw_shuffle_kit.h"

#include <string>

namespace {

using namespace hwq;
using namespace hwshuf;

class ShuffleDetect : public ShuffleScene {};

struct DetectRow {
    const char* name;
    Scene scene;
    u32 type;
    u32 channels;
};

TEST_F(ShuffleDetect, KindAndChannelsOfPacketBuiltDraws) {
    const u32 kRepeat = 3;
    const DetectRow rows[] = {
        {"R/G to B/A across columns", {.quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}}, 2, 0x0F},
        {"texture 8 past a page edge moves only into R/G", {.quads = {Px(0, 0, 16, 8, 8, 0, 24, 8)}}, 2, 0x0A},
        {"8 wide at column 8 writes B/A from R/G", {.quads = {Px(8, 0, 16, 8, 0, 0, 8, 8)}}, 2, 0x05},
        {"two adjacent 8-wide sprites", {.quads = {Px(16, 0, 24, 8, 24, 0, 32, 8), Px(24, 0, 32, 8, 32, 0, 40, 8)}},
         2, 0x0A},
        {"16-bit mask low byte 0xFF drops R and B moves",
         {.fbmsk = 0x000038F8, .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}}, 2, 0x0C},
        {"triangle pair", {.prim = 3, .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}}, 2, 0x0F},
        {"sprite in ST coordinates", {.quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}, .fst = false}, 2, 0x0F},
        {"triangle pair in ST coordinates", {.prim = 3, .quads = {Px(0, 0, 16, 8, 8, 0, 24, 8)}, .fst = false}, 2,
         0x0A},
        {"aligned masked copy from another buffer",
         {.fbmsk = 0x3FFF, .quads = {Px(0, 0, 16, 8, 0, 0, 16, 8)}}, 1, 0xA0},
        {"region repeat selecting one half", {.clamp = ClampValue(kRepeat, 7, 0), .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}},
         3, 0x35},
        {"region repeat over one 16-wide block",
         {.clamp = ClampValue(kRepeat, 15, 32), .quads = {Px(32, 0, 48, 8, 40, 0, 56, 8)}}, 4, 0x0F},
        {"mirrored 16-wide block", {.quads = {Q{16, 0, 32, 8, 504, 0, 248, 128}}}, 5, 0x0F},
        {"transposed 8x8 blocks", {.quads = {Px(0, 0, 8, 8, 0, 0, 8, 8), Px(0, 8, 8, 16, 8, 0, 16, 8)}}, 6, 0x30},
        {"transposed blocks, third 16 rows further down",
         {.quads = {Px(0, 0, 8, 8, 0, 0, 8, 8), Px(0, 8, 8, 16, 8, 0, 16, 8), Px(0, 32, 8, 40, 16, 0, 24, 8)}}, 9,
         0x30},
        {"transposed blocks from a 32-bit texture",
         {.fbmsk = 0x0000FFFF, .tpsm = kPSMCT32, .quads = {Px(0, 0, 8, 8, 0, 0, 8, 8), Px(0, 8, 8, 16, 8, 0, 16, 8)}},
         7, 0x100},
        {"single 2x2 quad of one texel", {.quads = {Q{0, 0, 2, 2, 128, 128, 136, 136}}}, 8, 0x0A},
        {"texture is the frame, aligned: recognised, nothing moves",
         {.tbp = 0, .quads = {Px(0, 0, 8, 8, 0, 0, 8, 8), Px(0, 8, 8, 16, 8, 0, 16, 8)}}, 6, 0},
        // Not shuffles.
        {"32-bit frame", {.fpsm = kPSMCT32, .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}}, 0, 0},
        {"untextured", {.tme = false, .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}}, 0, 0},
        {"odd sprite index count", {.quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}, .index_count = 3}, 0, 0},
        {"four triangle indices", {.prim = 3, .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}, .index_count = 4}, 0, 0},
        {"single 8-wide quad showing its own columns mirrored", {.quads = {Q{8, 0, 16, 8, 248, 0, 120, 128}}}, 0, 0},
        {"texture wider than the quad", {.quads = {Px(16, 0, 32, 8, 24, 0, 56, 8)}}, 0, 0},
    };
    for (const DetectRow& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Build(row.scene);
        hw->DetectTextureShuffle();
        EXPECT_EQ(hw->m_current_shuffle.type, row.type);
        EXPECT_EQ(hw->m_current_shuffle.channels, row.channels);
        EXPECT_FALSE(hw->m_current_shuffle.real16src);
    }
}

// Whether the draw may be a shuffle, as the source lookup is told before any target is known:
// the first sprite's 8-pixel step decides it when the draw is long or wraps by region; otherwise
// every sprite is looked at and only an unmasked frame qualifies.
TEST_F(ShuffleDetect, PossibleShuffleFromTheFirstSpriteOrEverySprite) {
    auto run = [](u32 n, u32 w, u32 du, u32 shift) {
        std::vector<Q> out;
        for (u32 k = 0; k < n; k++) {
            const u32 x = 16 + 16 * k;
            out.push_back(Px(x, 0, x + w, 8, x + shift, 0, x + shift + du, 8));
        }
        return out;
    };
    const u32 kRegion = 3;
    struct Row {
        const char* name;
        Scene scene;
        bool possible;
        int draw_skip = 0;
    };
    const Row rows[] = {
        {"ten 16-wide sprites reading 8 columns on", {.quads = run(10, 16, 16, 8)}, true},
        {"the same under a frame mask", {.fbmsk = 0x38F8, .quads = run(10, 16, 16, 8)}, true},
        {"one masked sprite from another buffer", {.fbmsk = 0x38F8, .quads = run(1, 16, 16, 8)}, false},
        {"one unmasked sprite from another buffer", {.quads = run(1, 16, 16, 8)}, true},
        {"one masked sprite under region repeat",
         {.fbmsk = 0x38F8, .clamp = ClampValue(kRegion, 1023, 0), .quads = run(1, 16, 16, 8)}, true},
        {"masked sprites reading their own columns", {.fbmsk = 0x38F8, .quads = run(10, 16, 16, 0)}, false},
        {"masked sprites 12 wide", {.fbmsk = 0x38F8, .quads = run(10, 12, 12, 8)}, false},
        {"masked sprites 12 wide while a skip run is long", {.fbmsk = 0x38F8, .quads = run(10, 12, 12, 8)}, true, 51},
        {"32-bit frame", {.fpsm = kPSMCT32, .quads = run(10, 16, 16, 8)}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Build(row.scene);
        hw->m_draw_regs.ZBUF.ZMSK = 1;
        hw->m_draw_skip = row.draw_skip;
        const Q& first = row.scene.quads.front();
        const Q& last = row.scene.quads.back();
        hw->m_draw_rect = GSVector4i(static_cast<int>(first.x0), 0, static_cast<int>(last.x1), 8);
        EXPECT_EQ(hw->PossibleTextureShuffle(hw->m_draw_regs.TEX0), row.possible);
    }
}

TEST_F(ShuffleDetect, SixteenBitMaskKeepsTopBitsOfEachChannel) {
    struct Row {
        u32 m32, m16;
    };
    const Row rows[] = {
        {0x00000000, 0x0000},
        {0xFFFFFFFF, 0xFFFF},
        {0x0000FF00, 0x03E0},  // G alone: low byte 0xE0, high byte 0x03
        {0x80F8F8F8, 0xFFFF},
        {0x7F070707, 0x0000},  // only bits below each channel's top five
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.m32);
        EXPECT_EQ(GSRendererHW::Convert32BitTo16BitMask(row.m32), row.m16);
    }
    Build({.fbmsk = 0x0000FF00, .quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}});
    EXPECT_EQ(hw->GetEffectiveTextureShuffleFbmsk(), 0x03E003E0u);
}

// The second look, once target and source are known.
TEST_F(ShuffleDetect, SecondPassConfirmsUpgradesOrCancels) {
    auto target = [](bool is32) {
        auto t = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), 0, GSVector2T<int>{64, 64}, 1.0f, nullptr, false);
        t->used_as_32bit = is32;
        return t;
    };
    auto source = [](bool is32) {
        auto s = NewSource();
        s->used_as_32bit = is32;
        return s;
    };

    // A detected shuffle over a 32-bit source stays as it is.
    Build({.quads = {Px(16, 0, 32, 8, 24, 0, 40, 8)}});
    hw->DetectTextureShuffle();
    auto rt = target(true);
    auto tex32 = source(true);
    hw->DetectTextureShuffleSecondPass(rt.get(), tex32.get());
    EXPECT_EQ(hw->m_current_shuffle.type, 2u);
    EXPECT_FALSE(hw->m_current_shuffle.real16src);

    // Over a real 16-bit source without a low-bits frame mask the shuffle is cancelled.
    auto tex16 = source(false);
    hw->DetectTextureShuffle();
    hw->DetectTextureShuffleSecondPass(rt.get(), tex16.get());
    EXPECT_EQ(hw->m_current_shuffle.type, 0u);

    // An aligned masked copy of real 16-bit texels into a 32-bit target keeps its kind.
    TearDown();
    SetUp();
    Build({.fbmsk = 0x3FFF, .quads = {Px(0, 0, 16, 8, 0, 0, 16, 8)}});
    hw->DetectTextureShuffle();
    ASSERT_EQ(hw->m_current_shuffle.type, 1u);
    hw->DetectTextureShuffleSecondPass(rt.get(), tex16.get());
    EXPECT_EQ(hw->m_current_shuffle.type, 1u);
    EXPECT_TRUE(hw->m_current_shuffle.real16src);

    // Not recognised from the vertices, but a triangle pair whose both sides hold 32-bit data: a
    // 16-bit view of a target.
    TearDown();
    SetUp();
    Build({.prim = 3, .quads = {Px(16, 0, 32, 8, 24, 0, 56, 8)}});
    hw->DetectTextureShuffle();
    ASSERT_EQ(hw->m_current_shuffle.type, 0u);
    hw->DetectTextureShuffleSecondPass(rt.get(), tex32.get());
    EXPECT_EQ(hw->m_current_shuffle.type, 10u);
    auto rt16 = target(false);
    hw->m_current_shuffle = {};
    hw->DetectTextureShuffleSecondPass(rt16.get(), tex32.get());
    EXPECT_EQ(hw->m_current_shuffle.type, 0u);
}

}  // namespace
