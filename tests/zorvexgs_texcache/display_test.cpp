// The target a read circuit shows.
#include "texcache_kit.h"

namespace tctest {
namespace {

// A shown buffer that no draw touched can still get a target when a recorded upload covers it. The
// valid flags follow the upload's format: PSMCT24 brings RGB only.
TEST_F(CacheTest, DisplayTargetMadeFromAnUploadOfTheShownBuffer) {
    struct Case {
        u32 psm;
        bool rgb, alpha;
    };
    for (const Case c : {Case{TC::PSMCT32, true, true}, Case{TC::PSMCT24, true, false}}) {
        std::mt19937 rng(c.psm + 3);
        std::vector<u32> pattern(640 * 448);
        for (size_t i = 0; i < pattern.size(); i++) {
            pattern[i] = rng();
            // Writes memory directly, and the transfer record added below is what tells the cache
            // that a picture was uploaded.
            WriteRaw(*mem, c.psm, static_cast<int>(i % 640), static_cast<int>(i / 640), 0, 10, pattern[i]);
        }
        renderer->AddTransfer(0, 10, c.psm, GSVector4i(0, 0, 640, 448), 0, GSState::s_n);
        Target* t = tc->LookupDisplayTarget(Tex0(0, 10, c.psm), {640, 448}, 1.0f, false);
        ASSERT_NE(t, nullptr);
        EXPECT_TRUE(renderer->transfers.empty()) << "the upload is taken";
        EXPECT_EQ(t->valid_rgb, c.rgb);
        EXPECT_EQ(t->valid_alpha_low, c.alpha);
        EXPECT_EQ(t->valid_alpha_high, c.alpha);
        // Loads the picture into the texture, which must happen before memory is scrambled.
        t->Update(false);
        t->UpdateDrawn(t->valid);
        FillRandom(*mem, 4);
        // Remembers the scrambled words, because a 24-bit read-back must leave the top byte as it
        // found it.
        std::vector<u32> before(640 * 448);
        for (size_t i = 0; i < pattern.size(); i++)
            before[i] = ReadRaw(*mem, c.psm, static_cast<int>(i % 640), static_cast<int>(i / 640), 0, 10);
        tc->ReadbackAll();
        const u32 mask = c.alpha ? 0xFFFFFFFF : 0x00FFFFFF;
        for (size_t i = 0; i < pattern.size(); i++) {
            const u32 got = ReadRaw(*mem, c.psm, static_cast<int>(i % 640), static_cast<int>(i / 640), 0, 10);
            // For PSMCT24, a pattern of 0x12345678 over an old word of 0x9ABCDEF0 must give
            // 0x9A345678. For PSMCT32 the old word drops out entirely.
            ASSERT_EQ(got, (pattern[i] & mask) | (before[i] & ~mask)) << c.psm << " pixel " << i;
        }
        tc->RemoveAll(true, true, true);
    }
}

TEST_F(CacheTest, DisplayLookupWithoutTargetOrTransfer) {
    EXPECT_EQ(tc->LookupDisplayTarget(Tex0(0, 10, TC::PSMCT32), {640, 448}, 1.0f, false), nullptr);
    // A clear recorded in the newest draw says nothing about the picture yet.
    renderer->AddTransfer(0, 10, TC::PSMCT32, GSVector4i(0, 0, 640, 448), 3, GSState::s_n);
    // The test above passes 0 where this transfer has 3, and there the same lookup yields a
    // target.
    EXPECT_EQ(tc->LookupDisplayTarget(Tex0(0, 10, TC::PSMCT32), {640, 448}, 1.0f, false), nullptr);
    // The feedback buffer always gets a target.
    renderer->transfers.clear();
    // The last argument alone makes the difference: there is still no target and no transfer to
    // build on.
    EXPECT_NE(tc->LookupDisplayTarget(Tex0(0, 10, TC::PSMCT32), {640, 448}, 1.0f, true), nullptr);
}

TEST_F(CacheTest, DisplayTargetGrowsToTheShownAreaUpTo1280Rows) {
    Target* t = tc->CreateTarget(Tex0(0, 10, TC::PSMCT32), {640, 448}, {640, 448}, 1.0f, TC::RenderTarget, true, 0,
                                 false, false, false, GSVector4i(0, 0, 640, 448));
    // Emptied so that the single entry expected below is the one added by growing.
    t->dirty.clear();
    Target* r = tc->LookupDisplayTarget(Tex0(0, 10, TC::PSMCT32), {640, 2000}, 1.0f, false);
    ASSERT_EQ(r, t);
    EXPECT_EQ(t->unscaled_size, (GSVector2T<int>{640, 1280}));
    EXPECT_EQ(t->texture->GetHeight(), 1280);
    EXPECT_EQ(t->valid, GSVector4i(0, 0, 640, 1280));
    ASSERT_EQ(t->dirty.size(), 1u);
    // Just the added rows wait to be filled from GS memory, so the 448 rows already there are not
    // loaded over.
    EXPECT_EQ(t->dirty[0].rect, GSVector4i(0, 448, 640, 1280));
    // The usage count has to follow the resize: 640 * 1280 * 4 = 3276800 bytes.
    EXPECT_EQ(tc->GetTargetMemoryUsage(), 640u * 1280u * 4u);
    // Already tall enough: nothing changes.
    GSTexture* tex = t->texture;
    // A smaller request neither shrinks the target nor replaces its texture.
    EXPECT_EQ(tc->LookupDisplayTarget(Tex0(0, 10, TC::PSMCT32), {640, 448}, 1.0f, false), t);
    EXPECT_EQ(t->texture, tex);
}

}  // namespace
}  // namespace tctest
