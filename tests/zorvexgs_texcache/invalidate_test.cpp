// Targets about to be overwritten by a draw or a move: kept with fewer channels, marked dirty, or gone.
#include "texcache_kit.h"

namespace tctest {
namespace {

// Which parts of a target still hold good data: colour, the low alpha nibble and the high alpha
// nibble. They are separate because a masked write can spoil one of them and leave the others.
struct Flags {
    bool rgb, lo, hi;
};

// Builds the state a case starts from, bw * 64 pixels wide. The dirty list is emptied after
// creation so that a rect found later was added by the call being tested, and the three flags are
// set by hand so that they don't depend on what CreateTarget chose.
Target* Make(GSTextureCache& tc, u32 bp, u32 bw, u32 psm, int type, Flags f, int h = 32) {
    const int w = static_cast<int>(bw) * 64;
    Target* t = tc.CreateTarget(Tex0(bp, bw, psm), {w, h}, {w, h}, 1.0f, type, true, 0, false, false, false,
                                GSVector4i(0, 0, w, h));
    t->dirty.clear();
    t->valid_rgb = f.rgb;
    t->valid_alpha_low = f.lo;
    t->valid_alpha_high = f.hi;
    return t;
}

// Each case puts one target at block 0 and announces a write there. Set bits of fbmsk are bits the
// write leaves alone: 0xF0FFFFFF opens only bits 24 to 27, so the low alpha nibble is lost while
// colour and the high nibble stay valid. A 24-bit write has no top byte, so both nibbles survive
// it even with no mask.
TEST_F(CacheTest, InvalidateVideoMemTypeTable) {
    struct Case {
        const char* name;
        u32 write_psm, fbmsk;
        u32 target_psm;
        int type;
        Flags before;
        bool kept;
        // Compared only when the target is kept; deleted cases leave it empty.
        Flags after;
    };
    const Flags all{true, true, true}, rgb_only{true, false, false};
    const Case cases[] = {
        {"a 16-bit write always deletes", TC::PSMCT16, 0xFFFFFFFF, TC::PSMCT32, TC::RenderTarget, all, false, {}},
        {"a 24-bit write keeps the alpha", TC::PSMCT24, 0, TC::PSMCT32, TC::RenderTarget, all, true, {false, true, true}},
        {"RGB masked keeps the colour", TC::PSMCT32, 0x00FFFFFF, TC::PSMCT32, TC::RenderTarget, all, true, {true, false, false}},
        {"high nibble masked keeps it", TC::PSMCT32, 0xF0FFFFFF, TC::PSMCT32, TC::RenderTarget, all, true, {true, false, true}},
        {"nothing masked deletes", TC::PSMCT32, 0, TC::PSMCT32, TC::RenderTarget, all, false, {}},
        {"a 32-bit depth target goes even fully masked", TC::PSMCT32, 0xFFFFFFFF, TC::PSMZ32, TC::DepthStencil, rgb_only, false, {}},
        {"a 24-bit depth target with valid RGB stays", TC::PSMCT32, 0xFFFFFFFF, TC::PSMZ24, TC::DepthStencil, rgb_only, true, rgb_only},
    };
    for (const Case& c : cases) {
        Make(*tc, 0, 1, c.target_psm, c.type, c.before);
        tc->InvalidateVideoMemType(c.type, 0, c.write_psm, c.fbmsk, false);
        FastList<Target*>& list = tc->GetTargets(c.type);
        // Must stop the test on a wrong count, because front() below needs a list that isn't
        // empty.
        ASSERT_EQ(list.size(), c.kept ? 1u : 0u) << c.name;
        if (c.kept) {
            const Target* t = list.front();
            EXPECT_EQ(t->valid_rgb, c.after.rgb) << c.name;
            EXPECT_EQ(t->valid_alpha_low, c.after.lo) << c.name;
            EXPECT_EQ(t->valid_alpha_high, c.after.hi) << c.name;
        }
        // The next case uses block 0 again and counts the whole list, so nothing may be left over.
        tc->RemoveAll(true, true, true);
    }
}

// The range is four rows of two 32-block pages. A target at 0x140 with 32 rows covers 0x140 to
// 0x17F and so lies wholly inside it, while the one at 0xC0 starts before it.
TEST_F(CacheTest, InvalidateContainedTargetsTable) {
    const Flags all{true, true, true};
    struct Case {
        const char* name;
        u32 target_bp;
        int type;
        u32 fbmsk;
        // Changes how a contained colour target is treated: without it the flags of the written
        // channels are cleared, with it the flags stay and the area is marked dirty instead.
        bool colour_only;
        bool kept;
        Flags after;
        std::vector<GSVector4i> dirty;
    };
    // Writes of PSMCT32 over blocks 0x100 to 0x1FF, two pages wide; targets are one page high.
    const Case cases[] = {
        {"colour_only passes over the target at the start", 0x100, TC::RenderTarget, 0, true, true, all, {}},
        {"a contained colour target with RGB kept by the mask stays, undirtied", 0x140, TC::RenderTarget, 0x000000FF,
         false, true, {true, false, false}, {}},
        {"with colour_only it gets its whole area marked with the written channels", 0x140, TC::RenderTarget, 0x000000FF,
         true, true, {true, true, true}, {GSVector4i(0, 0, 128, 32)}},
        {"nothing kept deletes it", 0x140, TC::RenderTarget, 0, false, false, {}, {}},
        {"a contained depth target goes", 0x140, TC::DepthStencil, 0x000000FF, false, false, {}, {}},
        {"a partly overlapping target of the same width gets the translated area", 0xC0, TC::RenderTarget, 0, false,
         true, all, {GSVector4i(0, 32, 128, 128)}},
    };
    for (const Case& c : cases) {
        // The target at 0xC0 gets 128 rows, which is 0x100 blocks, so it ends at 0x1BF. The write
        // begins 0x40 blocks into it, exactly one row of two pages, which is why its expected
        // dirty area starts at y 32 and runs to its bottom.
        Target* t = Make(*tc, c.target_bp, 2, c.type == TC::DepthStencil ? TC::PSMZ32 : TC::PSMCT32, c.type, all,
                         c.target_bp == 0xC0 ? 128 : 32);
        tc->InvalidateContainedTargets(0x100, 0x1FF, TC::PSMCT32, 2, c.fbmsk, c.colour_only);
        FastList<Target*>& list = tc->GetTargets(c.type);
        ASSERT_EQ(list.size(), c.kept ? 1u : 0u) << c.name;
        // In the other cases the target has been deleted and t dangles, so its fields may be read
        // only here.
        if (c.kept) {
            EXPECT_EQ(t->valid_rgb, c.after.rgb) << c.name;
            EXPECT_EQ(t->valid_alpha_low, c.after.lo) << c.name;
            EXPECT_EQ(t->valid_alpha_high, c.after.hi) << c.name;
            // Also keeps the index in the loop below within the dirty list.
            ASSERT_EQ(t->dirty.size(), c.dirty.size()) << c.name;
            for (size_t i = 0; i < c.dirty.size(); i++)
                EXPECT_EQ(t->dirty[i].rect, c.dirty[i]) << c.name;
        }
        tc->RemoveAll(true, true, true);
    }
}

TEST_F(CacheTest, InvalidateVideoMemSubTargetDropsNestedColourTargets) {
    const Flags all{true, true, true};
    // Eight pages of 32 blocks, so it spans blocks 0 to 255 and both colour targets made next
    // start inside it.
    Target* outer = Make(*tc, 0, 1, TC::PSMCT32, TC::RenderTarget, all, 256);
    Make(*tc, 64, 1, TC::PSMCT32, TC::RenderTarget, all, 32);   // nested, same width
    Make(*tc, 96, 2, TC::PSMCT32, TC::RenderTarget, all, 32);   // another width
    // A depth target nested the same way is never looked at (placed directly: made the ordinary
    // way it would cut the colour target above it).
    Target* depth = new Target(Tex0(64, 1, TC::PSMZ32), TC::DepthStencil, {64, 32}, 1.0f, nullptr, false);
    // The record was built directly, so its end is set by hand: one page from block 64 ends at 64
    // + 32 - 1 = 95, inside the outer target.
    depth->end_block = 95;
    tc->GetTargets(TC::DepthStencil).InsertFront(depth);
    tc->InvalidateVideoMemSubTarget(outer);
    // The outer target and the one of another width remain; only the nested target of the same
    // width went.
    EXPECT_EQ(tc->GetTargets(TC::RenderTarget).size(), 2u);
    EXPECT_EQ(tc->GetTargets(TC::DepthStencil).size(), 1u);
    // A null target has to be accepted; the call only needs to return.
    tc->InvalidateVideoMemSubTarget(nullptr);
}

// After a draw or a transfer, the helpers that settle the pages it wrote all ask which other targets
// hold older words there: those over its blocks, those on the first pages its rows wrapped onto past
// the end of memory, and those whose own rows wrapped onto its pages; never the target that wrote.
TEST_F(CacheTest, AWriteReachesTheOtherTargetsOnItsPages) {
    Target* low = Make(*tc, 0, 10, TC::PSMCT32, TC::RenderTarget, {true, true, true}, 256);      // pages 0-79
    Target* high = Make(*tc, 0x3F00, 10, TC::PSMCT32, TC::RenderTarget, {true, true, true}, 64);  // 504-511, 0-11
    // The rows of high wrap onto pages that low holds, so this makes sure that creating the second
    // target did not remove the first.
    ASSERT_TRUE(tc->Holds(low) && tc->Holds(high));
    // Twenty pages from 0x3F00 end at 0x3F00 + 0x280 - 1 = 0x417F. The value is not folded back at
    // the last block, 0x3FFF, and so shows that the target wraps.
    ASSERT_EQ(high->UnwrappedEndBlock(), 0x417Fu);
    const u32 any = TC::ReachBlocks | TC::ReachWrappedWrite | TC::ReachWrappedTarget;
    const GSVector4i first_page(0, 0, 64, 32);
    struct Case {
        const char* name;
        // The target that made the write, or null when no target did.
        const Target* by;
        u32 bp;
        GSVector4i r;
        // The kinds of overlap the caller wants to hear about; one that is not asked for is not
        // reported.
        u32 ask;
        const Target* t;
        u32 reach;
    };
    // In the last two cases the buffer starts at page 64, inside low, but row 64 is two page rows
    // further on, at page 84, past low's last page 79. The write then runs to page 513, which
    // wraps to page 1. The wrap is not asked for, so low is reached only if blocks are counted
    // from the base.
    const Case cases[] = {
        {"a page inside it", nullptr, 0x500, first_page, any, low, TC::ReachBlocks},
        {"the same page drawn by the target itself", low, 0x500, first_page, any, low, TC::ReachNone},
        {"a page past its end", nullptr, 0x2000, first_page, any, low, TC::ReachNone},
        {"a page past the end of the target that runs past memory's", nullptr, 0x2000, first_page, any, high,
         TC::ReachNone},
        {"rows past the end of memory onto its first pages", nullptr, 0x3F00, GSVector4i(0, 0, 640, 64), any, low,
         TC::ReachWrappedWrite},
        {"the same rows in the target they start in", low, 0x3F00, GSVector4i(0, 0, 640, 64), any, high,
         TC::ReachBlocks},
        {"the first page, which its rows past the end of memory hold", nullptr, 0, first_page, any, high,
         TC::ReachWrappedTarget},
        {"the first page drawn by the target whose rows wrap onto it", high, 0, first_page, any, high, TC::ReachNone},
        // A transfer starting in the target whose rows leave it and wrap onto its start.
        {"rows from past its end that wrap onto it, counted from their first block", nullptr, 0x800,
         GSVector4i(0, 64, 640, 1440), TC::ReachBlocks, low, TC::ReachNone},
        {"the same counted from the buffer's base", nullptr, 0x800, GSVector4i(0, 64, 640, 1440),
         TC::ReachBlocks | TC::ReachFromBase, low, TC::ReachBlocks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TC::PageWrite w(c.by, c.bp, 10, TC::PSMCT32, c.r);
        EXPECT_EQ(TC::WriteReaches(c.t, w, c.ask), c.reach);
    }
}

}  // namespace
}  // namespace tctest
