// The cache object: memory counters, per-frame ageing, bulk removal and the list limits.
#include "texcache_kit.h"

namespace tctest {
namespace {

// The buffer width is fixed at one page, so the default 64 x 32 target fills exactly the 32 blocks
// from bp. Dirty rects left by creation are dropped, since ageing depends on how much of a target
// is dirty.
Target* Make(GSTextureCache& tc, u32 bp, int w = 64, int h = 32, int type = TC::RenderTarget,
             u32 psm = TC::PSMCT32) {
    Target* t = tc.CreateTarget(Tex0(bp, 1, psm), {w, h}, {w, h}, 1.0f, type, true, 0, false, false, false,
                                GSVector4i(0, 0, w, h));
    t->dirty.clear();
    return t;
}

// Compares pointers only and never reads through t, so it can be asked about a target that IncAge
// may already have deleted.
bool Holds(GSTextureCache& tc, const Target* t) {
    for (int type = 0; type < 2; type++)
        for (Target* u : tc.GetTargets(type))
            if (u == t)
                return true;
    return false;
}

// An unused target is left alone up to age 60 and examined on the next IncAge. There it is either
// deleted or set back to age 10, which puts the next examination 51 calls later.
TEST_F(CacheTest, TargetAgeingSchedules) {
    constexpr u64 kBytes = 64 * 32 * 4;
    struct Case {
        const char* name;
        bool overlap;      // a second target shares a block
        bool fully_dirty;  // the valid area is entirely dirty
        bool kept;
    };
    const Case cases[] = {
        {"alone and partly dirty: kept, examined again later", false, false, true},
        {"overlapped by another target: deleted", true, false, false},
        {"alone but wholly dirty: deleted", false, true, false},
    };
    for (const Case& c : cases) {
        Target* t = Make(*tc, 0);
        // The target t covers blocks 0 to 31, so one starting at 16 shares half of them and one at
        // 0x200 shares none.
        Target* other = c.overlap ? Make(*tc, 16) : Make(*tc, 0x200);
        // Both are used every frame except t.
        if (c.fully_dirty) {
            // All four channel bits are set, so together with the full valid rect no channel of t
            // is left undirtied.
            RGBAMask m;
            m._u32 = 15;
            t->dirty.emplace_back(t->valid, TC::PSMCT32, 1, m, false);
        }
        EXPECT_EQ(tc->GetTargetMemoryUsage(), 2 * kBytes) << c.name;
        for (int frame = 1; frame <= 60; frame++) {
            // Resetting the age before each call keeps this target in use, so only t can reach the
            // limit.
            other->age = 0;
            tc->IncAge();
            ASSERT_TRUE(Holds(*tc, t)) << c.name << " frame " << frame;
            ASSERT_EQ(t->age, frame);
        }
        other->age = 0;
        tc->IncAge();
        EXPECT_EQ(Holds(*tc, t), c.kept) << c.name;
        EXPECT_EQ(tc->GetTargetMemoryUsage(), (c.kept ? 2 : 1) * kBytes) << c.name;
        if (c.kept) {
            EXPECT_EQ(t->age, 10);
            for (int frame = 0; frame < 50; frame++) {
                other->age = 0;
                tc->IncAge();
            }
            EXPECT_EQ(t->age, 60);
            other->age = 0;
            tc->IncAge();
            EXPECT_EQ(t->age, 10) << "examined again 51 frames later";
        }
        tc->RemoveAll(true, true, true);
        EXPECT_EQ(tc->GetTargetMemoryUsage(), 0u);
        if (dev) {
            // On the reference device the textures still alive must be just the pooled ones; one
            // more would mean that a removed target did not give its texture back.
            EXPECT_EQ(dev->live.size(), static_cast<size_t>(dev->GetTargetPoolSize() + dev->GetTexturePoolSize()));
        }
    }
}

// The last argument of GetTargetSize decides whether the request is recorded. Without it 100 x 100
// just reads back 640 x 448; with it each side grows on its own, so 700 x 100 gives 700 x 448.
TEST_F(CacheTest, HeightRecordsLiveFor120Frames) {
    tc->GetTargetSize(0, 10, TC::PSMCT32, 640, 448, true);
    EXPECT_EQ(tc->GetTargetSize(0, 10, TC::PSMCT32, 100, 100, false), (GSVector2T<int>{640, 448}));
    EXPECT_EQ(tc->GetTargetSize(0, 10, TC::PSMCT32, 700, 100, true), (GSVector2T<int>{700, 448}));
    for (int frame = 0; frame < 120; frame++)
        tc->IncAge();
    ASSERT_EQ(tc->GetTargetHeights().size(), 1u);
    EXPECT_EQ(tc->GetTargetHeights().front().age, 120u);
    // The age limit is inclusive. This successful lookup must not refresh the record either, or
    // the next IncAge would not remove it.
    EXPECT_TRUE(tc->HasTargetInHeightCache(0, 10, TC::PSMCT32, 120, false));
    EXPECT_FALSE(tc->HasTargetInHeightCache(0, 10, TC::PSMCT32, 119, false));
    tc->IncAge();
    EXPECT_TRUE(tc->GetTargetHeights().empty());
}

TEST_F(CacheTest, RemoveAllKeepsWhatItIsNotAskedToRemove) {
    Make(*tc, 0);
    tc->GetTargetSize(0, 1, TC::PSMCT32, 64, 32, true);
    tc->SetTemporaryZ(g_gs_device->CreateDepthStencil(64, 32));
    tc->RemoveAll(false, false, false);
    // The temporary depth texture goes on any call, even with all three flags off.
    EXPECT_EQ(tc->GetTemporaryZ(), nullptr);
    EXPECT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u);
    tc->RemoveAll(true, false, false);
    EXPECT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u);
    EXPECT_EQ(tc->GetTargetHeights().size(), 1u);
    // The second flag takes the height records along with the targets.
    tc->RemoveAll(false, true, false);
    EXPECT_TRUE(tc->GetTargets(TC::RenderTarget).empty());
    EXPECT_TRUE(tc->GetTargetHeights().empty());
    EXPECT_EQ(tc->GetTargetMemoryUsage(), 0u);
}

// A list that would pass its node limit drops its least recently used entry instead of ending the
// process, and says so once.
TEST_F(CacheTest, FullTargetListEvictsTheOldestTarget) {
    devkit::LogCapture log;
    FastList<Target*>& list = tc->GetTargets(TC::RenderTarget);
    // Records without textures fill the list quickly; the last two come the ordinary way.
    auto bare = [](u32 bp) { return new Target(Tex0(bp, 1, TC::PSMCT32), TC::RenderTarget, {1, 1}, 1.0f, nullptr, false); };
    // Inserted first, so it ends up at the back of the list as the least recently used; its
    // address of 0x300 marks it out from the fillers.
    list.InsertFront(bare(0x300));
    while (!list.full())
        list.InsertFront(bare(0x100));
    const u32 n = list.size();
    const u64 bytes = tc->GetTargetMemoryUsage();
    Make(*tc, 0x200, 1, 1);
    Make(*tc, 0x240, 1, 1);
    EXPECT_EQ(list.size(), n);
    u32 oldest_left = 0;
    for (Target* t : list)
        oldest_left += t->TEX0.TBP0 == 0x300;
    EXPECT_EQ(oldest_left, 0u) << "the least recently used target went first";
    EXPECT_EQ(tc->GetListLimitEvictions(), 2u);
    // Each new 1 x 1 target adds four bytes, and the two evicted records had no texture to
    // subtract.
    EXPECT_EQ(tc->GetTargetMemoryUsage(), bytes + 2 * 4);
    // Two evictions, but a single message.
    EXPECT_EQ(log.Count("target list is full"), 1u);
}

TEST_F(CacheTest, FullHeightCacheEvictsTheOldestRecord) {
    devkit::LogCapture log;
    FastList<TC::TargetHeightElem>& heights = tc->GetTargetHeights();
    u32 key = 0;
    while (!heights.full())
        heights.InsertFront(TC::TargetHeightElem{0x3000000u + key++, 1, 1, 0});
    const u32 n = heights.size();
    EXPECT_EQ(tc->GetTargetSize(0, 1, TC::PSMCT32, 64, 32, true), (GSVector2T<int>{64, 32}));
    EXPECT_EQ(heights.size(), n);
    // The buffer address fills the low 14 bits of the key and the width comes next. Address 0,
    // width 1 and a format value of 0 leave only bit 14 set, which matches no filler key, so a new
    // record has to be inserted.
    EXPECT_EQ(heights.front().bits, (1u << 14));
    EXPECT_NE(heights.back().bits, 0x3000000u) << "the oldest record went";
    EXPECT_EQ(log.Count("height cache is full"), 1u);
}

}  // namespace
}  // namespace tctest
