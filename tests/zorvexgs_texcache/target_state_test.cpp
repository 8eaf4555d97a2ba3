// A target's channel validity, its valid and drawn areas, and resizing.
#include "texcache_kit.h"

namespace tctest {
namespace {

// Tests a target's own bookkeeping by calling its methods directly and reading its fields
// afterwards. Each test starts from Make, which creates a one-page target and then wipes its
// pending uploads and channel flags, so whatever shows up later comes from the call under test.
// The cache owns the targets; the tests only borrow the pointers.
Target* Make(GSTextureCache& tc, u32 psm) {
    Target* t = tc.CreateTarget(Tex0(0, 1, psm), {64, 32}, {64, 32}, 1.0f, TC::RenderTarget, true, 0xFFFFFFFF, true,
                                false, false, GSVector4i(0, 0, 64, 32));
    t->dirty.clear();
    t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = false;
    return t;
}

TEST_F(CacheTest, ValidChannelsFollowTheFrameMask) {
    struct Case {
        u32 psm, fbmsk;
        bool rgb, lo, hi;
    };
    // A set mask bit protects that bit from being written. 0x0F000000 covers the low half of
    // alpha, so only colour and high alpha become valid. The 16-bit row expects all three flags
    // even under a full mask, and the PSMT8 row expects none.
    const Case cases[] = {
        {TC::PSMCT32, 0x0F000000, true, false, true},
        {TC::PSMCT32, 0xF0000000, true, true, false},
        {TC::PSMCT32, 0xFFFFFFFF, false, false, false},
        {TC::PSMCT24, 0, true, false, false},
        {TC::PSMCT16, 0xFFFFFFFF, true, true, true},
        {TC::PSMT8, 0, false, false, false},
    };
    for (const Case& c : cases) {
        // The target is 32-bit in each case; the row's format is only that of the write.
        Target* t = Make(*tc, TC::PSMCT32);
        t->UpdateValidChannels(c.psm, c.fbmsk);
        EXPECT_EQ(t->valid_rgb, c.rgb) << c.psm << " " << std::hex << c.fbmsk;
        EXPECT_EQ(t->valid_alpha_low, c.lo) << c.psm << " " << std::hex << c.fbmsk;
        EXPECT_EQ(t->valid_alpha_high, c.hi) << c.psm << " " << std::hex << c.fbmsk;
        // Frees the target, so the next case starts with an empty cache and this pointer must not
        // be used again.
        tc->RemoveAll(true, true, true);
    }
}

TEST_F(CacheTest, A24BitTargetReadAs32BitLoadsItsAlpha) {
    Target* t = Make(*tc, TC::PSMCT24);
    t->valid_rgb = true;
    // The query also changes the target: it switches the format to 32-bit and queues an upload
    // over the valid area. The channel mask leaves colour out, since the texture already holds it.
    EXPECT_TRUE(t->HasValidBitsForFormat(TC::PSMCT32, true, true, false));
    EXPECT_EQ(t->TEX0.PSM, TC::PSMCT32);
    ASSERT_EQ(t->dirty.size(), 1u);
    EXPECT_EQ(t->dirty[0].channels._u32, 8u);
    EXPECT_EQ(t->dirty[0].rect, t->valid);
    // Without colour there is nothing to read alpha beside.
    Target* u = Make(*tc, TC::PSMCT24);
    EXPECT_FALSE(u->HasValidBitsForFormat(TC::PSMCT32, true, true, false));
}

TEST_F(CacheTest, ValidAndDrawnAreas) {
    Target* t = Make(*tc, TC::PSMCT32);
    // Make leaves a valid area of 64 x 32, which would hide the first-area case.
    t->valid = GSVector4i();
    t->UpdateValidity(GSVector4i(0, 0, 32, 16), false);
    EXPECT_EQ(t->valid, GSVector4i(0, 0, 32, 16)) << "an empty valid area takes the first one";
    t->UpdateValidity(GSVector4i(0, 0, 64, 32), false);
    EXPECT_EQ(t->valid, GSVector4i(0, 0, 32, 16));
    t->UpdateValidity(GSVector4i(0, 0, 64, 32), true);
    EXPECT_EQ(t->valid, GSVector4i(0, 0, 64, 32));
    // A 64 x 32 area of 32-bit pixels is one page of 32 blocks, so from base 0 the last is 31.
    EXPECT_EQ(t->end_block, 31u);
    t->UpdateDrawn(GSVector4i(8, 8, 16, 16), false);
    t->UpdateDrawn(GSVector4i(0, 0, 64, 32), false);
    EXPECT_EQ(t->drawn, GSVector4i(8, 8, 16, 16)) << "without resizing a drawn area stays";
    t->ResizeValidity(GSVector4i(0, 0, 12, 12));
    EXPECT_EQ(t->valid, GSVector4i(0, 0, 12, 12));
    // Shrinking also clips the drawn area: its right and bottom edges go from 16 to 12, its origin
    // stays.
    EXPECT_EQ(t->drawn, GSVector4i(8, 8, 12, 12));
}

TEST_F(CacheTest, ResizeTextureKeepsContentsAndCountsMemory) {
    TEXCACHE_NEEDS_REFERENCE_DEVICE();
    Target* t = Make(*tc, TC::PSMCT32);
    const int creates = dev->creates;
    EXPECT_TRUE(t->ResizeTexture(64, 32));
    EXPECT_EQ(dev->creates, creates) << "the same size creates nothing";
    devkit::Kit(t->texture)->Resolve();
    // A marker texel inside the old size shows whether the larger texture received the old
    // contents.
    devkit::Kit(t->texture)->Put(3, 3, 0xCAFEF00D);
    EXPECT_TRUE(t->ResizeTexture(128, 64));
    EXPECT_EQ(t->texture->GetWidth(), 128);
    EXPECT_EQ(devkit::Kit(t->texture)->Get(3, 3), 0xCAFEF00Du);
    // Only the new texture counts, 32768 bytes; the old 64 x 32 one has been taken off.
    EXPECT_EQ(tc->GetTargetMemoryUsage(), 128u * 64u * 4u);
    dev->failCreates = 2;  // the pool purges once and tries again
    GSTexture* before = t->texture;
    {
        devkit::LogCapture log;
        EXPECT_FALSE(t->ResizeTexture(256, 64));
        EXPECT_EQ(log.Count("(ResizeTexture) Failed to allocate"), 1u);
    }
    // A failed resize must leave the target usable, with its old texture and old size.
    EXPECT_EQ(t->texture, before);
    EXPECT_EQ(t->unscaled_size, (GSVector2T<int>{128, 64}));
}

}  // namespace
}  // namespace tctest
