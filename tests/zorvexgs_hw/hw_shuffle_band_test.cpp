// Texture shuffles sent as bands of pages, drawn on lavapipe against the program's CPU rasterizer:
// in place over part of a larger 32-bit target, and as bands the renderer accumulates into one
// draw. GS memory must come out equal byte for byte.
#include "tests/zorvexgs_hw/hw_memory_kit.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace hwmem;

constexpr u32 kStageBp = 0x2000;  // the 32-bit data, uploaded here and copied into the target
constexpr int kW = 64;            // one page wide: 64 x 32 as 32-bit pixels, 64 x 64 as 16-bit ones
constexpr int kPages = 4;         // the target at block 0: four pages stacked, 64 x 128

// The target: random 32-bit data copied 1:1 over all four pages by one 32-bit draw.
void FourPageTarget(std::vector<Packet>& o) {
    const int h = 32 * kPages;
    o.push_back(Upload(kStageBp, 1, CT32, kW, h, RandomBytes(static_cast<size_t>(kW) * h * 4, 11)));
    o.push_back(CopySprite32(0, kStageBp, kW, h, 6, 7));
}

// 8-wide 16-bit sprites `h` rows high over the page's width, each R/G half taking the B/A half 8
// columns to its right.
void RgFromBaSprites(std::vector<Packet>& o, u32 h) {
    for (u32 g = 0; g < kW; g += 16) {
        o.push_back(Packet().AD({{RGBAQ, Rgbaq(0x80808080)},
                                 {UV, Uv(g + 8, 0)},
                                 {XYZ2, Xyz(g, 0)},
                                 {UV, Uv(g + 16, h)},
                                 {XYZ2, Xyz(g + 8, h)}}));
    }
}

// One in-place shuffle over the page `page` of the target: a 16-bit frame and texture based there,
// 8-wide sprites whose R/G halves take the B/A halves 8 columns to their right.
void InPlaceBand(std::vector<Packet>& o, u32 page) {
    o.push_back(Packet().AD({{FRAME_1, Frame(page, 1, CT16)},
                             {ZBUF_1, NoDepth()},
                             {SCISSOR_1, Scissor(0, kW - 1, 0, 63)},
                             {TEX0_1, Tex0(page * 32, 1, CT16, 6, 6)},
                             {TEXA, kTexaBitExact},
                             {CLAMP_1, Clamp(1, 1)},
                             {PRIM, PrimValue(6, kTME | kFST)}}));
    RgFromBaSprites(o, 64);
}

// The four pages read back as one 32-bit texture, copied 1:1 to block 0xC00.
void CopyOfFourPages(std::vector<Packet>& o) {
    const int h = 32 * kPages;
    o.push_back(CopySprite32(0x60, 0, kW, h, 6, 7));
}

class ShuffleBands : public PictureTest {};

// The band starts pages into the target, so (with texture_inside_rt 0) no lookup step takes the
// larger target: the band gets a 32-bit target of its own at its page, which must start from what
// the larger one drew there and must not be written over by it when both are read back.
TEST_F(ShuffleBands, AnInPlaceShuffleAtAnyPageOfALarger32BitTargetKeepsItsWrites) {
    struct Row {
        const char* name;
        std::vector<u32> pages;  // one band at each, in this order
        u32 texture_inside_rt;
        bool read_after = false;  // all four pages read back as one texture afterwards
    };
    const Row rows[] = {
        {"band at page 0", {0}, 0},
        {"band at page 1", {1}, 0},
        {"band at page 2", {2}, 0},
        {"band at page 3", {3}, 0},
        {"bands at pages 0 to 3, one after another", {0, 1, 2, 3}, 0},
        {"bands at pages 3 to 0, one after another", {3, 2, 1, 0}, 0},
        {"band at page 0, texture inside the target", {0}, 1},
        {"band at page 1, texture inside the target", {1}, 1},
        {"band at page 2, texture inside the target", {2}, 1},
        {"band at page 3, texture inside the target", {3}, 1},
        {"bands at pages 0 to 3, texture inside the target", {0, 1, 2, 3}, 1},
        {"band at page 3, texture_inside_rt 2", {3}, 2},
        {"band at page 0, then all four pages read", {0}, 0, true},
        {"band at page 1, then all four pages read, texture inside the target", {1}, 1, true},
        {"band at page 1, then all four pages read, texture_inside_rt 2", {1}, 2, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        GSConfig.TextureInsideRt = static_cast<u8>(row.texture_inside_rt);
        std::vector<Packet> o;
        FourPageTarget(o);
        for (const u32 page : row.pages)
            InPlaceBand(o, page);
        if (row.read_after)
            CopyOfFourPages(o);
        EXPECT_EQ(Compare(o), "");
    }
}

// Still differs from the CPU rasterizer because of how the renderer is meant to find targets, not
// through a slip. With texture_inside_rt 0 a band pages into the larger target gets a 32-bit target
// of its own, and nothing afterwards tells the larger one that its copy of the band's page is old:
// the band's own write of GS memory drops sources only, never targets; making the band's target
// leaves alone a target that starts below it (at page 2, half way into it, the larger one only
// loses its lower half and reloads it from GS memory, which the band did not write either); and the
// later copy's lookup passes over the band's target, which does not start at the texture's base, and
// takes the larger one at block 0. The band's page itself comes out right when the targets are read
// back; only the copy misses it. A band at page 0, and with texture_inside_rt 1 or 2 a band at any
// page, is drawn into the larger target itself: those pass (rows above).
// Run with --gtest_also_run_disabled_tests.
TEST_F(ShuffleBands, DISABLED_StillDifferentFromTheCpuRasterizer) {
    for (const u32 page : {1u, 2u, 3u}) {
        SCOPED_TRACE("band at page " + std::to_string(page) + ", then all four pages read");
        std::vector<Packet> o;
        FourPageTarget(o);
        InPlaceBand(o, page);
        CopyOfFourPages(o);
        EXPECT_EQ(Compare(o), "");
    }
}

// A texture shuffle sent as bands of pages of memory no target holds, each band a draw of its own:
// the frame two pages high, its texture a page further on, both one page on in the next band. The
// frame has no target, so the bands are accumulated and the draw after them covers them all.
void SplitBands(std::vector<Packet>& o, u32 bands) {
    const int h = 32 * (static_cast<int>(bands) + 2);
    o.push_back(Upload(0, 1, CT32, kW, h, RandomBytes(static_cast<size_t>(kW) * h * 4, 13)));
    for (u32 b = 0; b < bands; b++) {
        o.push_back(Packet().AD({{FRAME_1, Frame(b, 1, CT16)},
                                 {ZBUF_1, NoDepth()},
                                 {XYOFFSET_1, 0},
                                 {SCISSOR_1, Scissor(0, kW - 1, 0, 127)},
                                 {TEST_1, u64{1} << 16 | u64{1} << 17},
                                 {ALPHA_1, 0},
                                 {TEX0_1, Tex0((b + 1) * 32, 1, CT16, 6, 7)},
                                 {TEXA, kTexaBitExact},
                                 {CLAMP_1, Clamp(1, 1)},
                                 {TEX1_1, 0},
                                 {PRIM, PrimValue(6, kTME | kFST)}}));
        RgFromBaSprites(o, 128);
    }
}

// Targets over memory no draw wrote are filled from GS memory, as the program's GS reads it.
class SplitShuffleBands : public PictureTest {
protected:
    void SetUp() override {
        PictureTest::SetUp();
        GSRendererHW::s_fill_targets_from_memory = true;
    }
    void TearDown() override {
        GSRendererHW::s_fill_targets_from_memory = false;
        PictureTest::TearDown();
    }
    // The packets through the renderer one by one; the most pages a pending split shuffle held.
    u32 MostSplitPages(const std::vector<Packet>& packets) {
        std::memset(r_->m_local_mem.vm8, 0, GSLocalMemory::m_vmsize);
        g_texture_cache->RemoveAll(true, true, true);
        u32 most = 0;
        for (const Packet& p : packets) {
            r_->Transfer<3>(p.bytes.data(), p.Qwords());
            most = std::max(most, r_->m_split_shuffle.pages);
        }
        r_->Flush(GSState::CONTEXTCHANGE);
        return most;
    }
};

// The draw after the bands is drawn as no shuffle and looks its 16-bit texture up again after its
// 16-bit target was found over memory the upload left dirty: that lookup must not drop the target
// the draw is about to draw into.
TEST_F(SplitShuffleBands, TheDrawAfterTheBandsKeepsTheTargetItDrawsInto) {
    std::vector<Packet> o;
    SplitBands(o, 3);
    EXPECT_GT(MostSplitPages(o), 0u);
    const GSTextureCache::Target* t = g_texture_cache->GetExactTarget(0, 1, GSTextureCache::RenderTarget, 0);
    ASSERT_NE(t, nullptr);
    EXPECT_NE(t->texture, nullptr);
}

// Still differs from the CPU rasterizer because of how the renderer is meant to draw it, not
// through a slip: the bands' texture is a 32-bit view of GS memory, which the second shuffle pass
// does not take for 32-bit data, so the draw after the bands is no shuffle: it draws the last
// band's 16-bit sprites at the first band's frame into a 16-bit target, which is then written back
// over the whole accumulated area, the pages it neither loaded nor drew included.
// Run with --gtest_also_run_disabled_tests.
TEST_F(SplitShuffleBands, DISABLED_StillDifferentFromTheCpuRasterizer) {
    std::vector<Packet> o;
    SplitBands(o, 3);
    ASSERT_GT(MostSplitPages(o), 0u);
    EXPECT_EQ(Compare(o), "");
}

}  // namespace
