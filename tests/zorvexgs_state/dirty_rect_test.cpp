// Written areas read back in another format: rescaling between block geometries, block alignment,
// the union over a list and clipping, for the formats a render target is reused as.
#include "GS/GSLocalMemory.h"
#include "GS/Renderers/Common/GSDirtyRect.h"

#include <gtest/gtest.h>

#include <ostream>
#include <sstream>

namespace {

constexpr u32 PSMCT32 = 0x00, PSMCT16 = 0x02, PSMT8 = 0x13, PSMT4 = 0x14, PSMZ16 = 0x32;

std::ostream& Print(std::ostream& os, const GSVector4i& r) {
    return os << "(" << r.x << ", " << r.y << ", " << r.z << ", " << r.w << ")";
}
testing::AssertionResult Same(const GSVector4i& got, const GSVector4i& want) {
    if (got == want)
        return testing::AssertionSuccess();
    testing::AssertionResult f = testing::AssertionFailure();
    std::ostringstream os;
    Print(os << "got ", got);
    Print(os << ", want ", want);
    return f << os.str();
}

GIFRegTEX0 Tex(u32 psm) {
    GIFRegTEX0 t;
    t.PSM = psm;
    return t;
}
RGBAMask Channels(u32 bits) {
    RGBAMask m;
    m._u32 = bits;
    return m;
}

class DirtyRectTest : public ::testing::Test {
protected:
    GSLocalMemory m_mem;  // fills the format table the block sizes come from
};

TEST_F(DirtyRectTest, DefaultIsAnEmptyWriteOfNoChannels) {
    const GSDirtyRect d;
    EXPECT_TRUE(Same(d.rect, GSVector4i()));
    EXPECT_EQ(d.psm, PSMCT32);
    EXPECT_EQ(d.buffer_width, 1u);
    EXPECT_EQ(d.channels._u32, 0u);
    EXPECT_FALSE(d.requires_upload);
}

TEST_F(DirtyRectTest, OneRectangleInAnotherFormat) {
    struct {
        GSVector4i rect;
        u32 written, read;
        bool align;
        GSVector4i want;
    } const cases[] = {
        {{8, 8, 24, 40}, PSMCT32, PSMCT32, false, {8, 8, 24, 40}},
        {{8, 8, 24, 40}, PSMCT32, PSMT8, false, {16, 16, 48, 80}},
        {{8, 8, 24, 40}, PSMCT32, PSMCT16, false, {16, 8, 48, 40}},
        {{8, 8, 24, 40}, PSMCT32, PSMT4, false, {32, 16, 96, 80}},
        // Truncating division, then whole blocks of the format the rectangle was written in.
        {{3, 3, 5, 5}, PSMCT16, PSMCT32, false, {1, 3, 2, 5}},
        {{3, 3, 5, 5}, PSMCT16, PSMCT32, true, {0, 0, 16, 8}},
        // The same format keeps odd corners unless aligned.
        {{3, 3, 5, 5}, PSMCT32, PSMCT32, false, {3, 3, 5, 5}},
        {{3, 3, 5, 5}, PSMCT32, PSMCT32, true, {0, 0, 8, 8}},
        // Depth and colour formats of one width share the geometry.
        {{16, 8, 32, 16}, PSMZ16, PSMCT16, false, {16, 8, 32, 16}},
    };
    for (const auto& c : cases) {
        const GSDirtyRect d(c.rect, c.written, 10, Channels(15), true);
        EXPECT_TRUE(Same(d.GetDirtyRect(Tex(c.read), c.align), c.want))
            << "written " << c.written << " read " << c.read << " align " << c.align;
    }
}

TEST_F(DirtyRectTest, ListUnionChannelsAndClipping) {
    GSDirtyRectList empty;
    EXPECT_TRUE(Same(empty.GetTotalRect(Tex(PSMCT32), {64, 64}), GSVector4i()));
    EXPECT_TRUE(Same(empty.GetTotalRect(Tex(PSMCT32), {-5, 100000}), GSVector4i()));
    EXPECT_EQ(empty.GetDirtyChannels(), 0u);

    GSDirtyRectList list;
    list.emplace_back(GSVector4i(0, 0, 8, 8), PSMCT32, 1, Channels(7), false);
    list.emplace_back(GSVector4i(60, 20, 70, 30), PSMCT32, 1, Channels(8), false);
    EXPECT_TRUE(Same(list.GetTotalRect(Tex(PSMCT32), {64, 64}), {0, 0, 64, 32}));
    EXPECT_TRUE(Same(list.GetTotalRect(Tex(PSMCT32), {1024, 1024}), {0, 0, 72, 32}));
    // Read as 8-bit: twice the pixels each way, then 16 x 16 blocks.
    EXPECT_TRUE(Same(list.GetTotalRect(Tex(PSMT8), {1024, 1024}), {0, 0, 144, 64}));
    EXPECT_EQ(list.GetDirtyChannels(), 15u);

    struct {
        size_t index;
        u32 read;
        GSVector4i clamp;
        bool align;
        GSVector4i want;
    } const cases[] = {
        {1, PSMCT32, {0, 0, 64, 64}, false, {60, 20, 64, 30}},
        {1, PSMCT32, {0, 0, 64, 64}, true, {56, 16, 64, 32}},
        // Aligned to 8 x 8 in its own format, then to PSMT8's 16 x 16 blocks.
        {1, PSMT8, {0, 0, 1024, 1024}, true, {112, 32, 144, 64}},
        {0, PSMCT16, {0, 0, 1024, 1024}, false, {0, 0, 16, 8}},
    };
    for (const auto& c : cases)
        EXPECT_TRUE(Same(list.GetDirtyRect(c.index, Tex(c.read), c.clamp, c.align), c.want)) << "entry " << c.index;

    // A clamp that misses the area leaves it degenerate on the clamp's edge, never inverted past it.
    const GSVector4i missed = list.GetDirtyRect(0, Tex(PSMCT32), {100, 100, 200, 200}, false);
    EXPECT_TRUE(Same(missed, {100, 100, 100, 100}));
    EXPECT_TRUE(missed.rempty());
}

}  // namespace
