// Which targets a page move copies between when more than one holds its pages.
#include "source_kit.h"

namespace tctest {
namespace {

constexpr u32 C32 = TC::PSMCT32;

class PageMoveChoice : public CacheTest {
protected:
    Target* Loaded(u32 bp, int w, int h) { return LoadedTarget(bp, 1, C32, w, h); }
};

// The newer one-page target holds the source page but not the destination; the older four-page
// target holds both. A move inside the older buffer copies that buffer's own page, not the newer
// target's different picture of it.
TEST_F(PageMoveChoice, ATargetHoldingBothPagesIsTakenForBoth) {
    FillRandom(*mem, 31);
    Target* whole = Loaded(0, 64, 128);
    ASSERT_NE(whole, nullptr);
    // Page 1 changes in GS memory after the four-page target read it; the one-page target at page 1
    // reads the new picture.
    std::mt19937 rng(5);
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            WriteRaw(*mem, C32, x, y, 32, 1, rng());
    Target* page = Loaded(32, 64, 32);
    ASSERT_NE(page, nullptr);
    ASSERT_EQ(*tc->GetTargets(TC::RenderTarget).begin(), page) << "the newer target is walked first";

    const std::vector<u8> own = Download(whole->texture, GSVector4i(0, 32, 64, 64));
    ASSERT_NE(own, Download(page->texture, GSVector4i(0, 0, 64, 32))) << "the two pictures of page 1 differ";

    // Page 1 of the buffer at 0 to its page 2.
    ASSERT_TRUE(tc->PageMove(32, 0, 1, C32, 0, 0, 0, 64, 64, 32));
    EXPECT_EQ(Download(whole->texture, GSVector4i(0, 64, 64, 96)), own);
}

}  // namespace
}  // namespace tctest
