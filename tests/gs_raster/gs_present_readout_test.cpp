// The display readout by rows against the per-pixel form it replaced: every PMODE combination of the
// enable bits, MMOD, AMOD and SLBG over circuits on the same and on different buffers, formats,
// origins and sizes; the merge's arithmetic for every pair of channel values and weight; pictures
// written into storage that already holds another picture.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tests/gs_raster/gs_raster_rig.h"

using namespace gs_raster_test;

namespace {

constexpr size_t kPictureBytes = 640 * 512 * 4;

uint64_t dispfb(uint32_t fbp, uint32_t fbw, uint32_t psm, uint32_t dbx = 0, uint32_t dby = 0) {
    return uint64_t{fbp} | uint64_t{fbw} << 9 | uint64_t{psm} << 15 | uint64_t{dbx} << 32 | uint64_t{dby} << 43;
}

GSFrameReg frameReg(uint32_t fbp, uint32_t fbw, uint8_t psm) {
    GSFrameReg f{};
    f.FBP = fbp, f.FBW = fbw, f.PSM = psm;
    return f;
}

// A display of w x h pixels at MAGH 3 (DW + 1 = 4w).
uint64_t display(uint32_t w, uint32_t h) { return uint64_t{4 * w - 1} << 32 | uint64_t{h - 1} << 44 | 3ull << 23; }

std::string describe(const GSPresentedFrame& f) {
    return testing::PrintToString(std::vector<uint32_t>{f.width, f.height, f.displayFbp, f.sourceFbp,
                                                        uint32_t{f.preferredSource}, uint32_t(f.pixels.size())});
}

// The first differing byte, as pixel and channel, or "" when the pictures are equal.
std::string firstDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i] != b[i])
            return "pixel (" + std::to_string(i % 2560 / 4) + ", " + std::to_string(i / 2560) + ") channel " +
                   std::to_string(i % 4) + ": " + std::to_string(a[i]) + " against " + std::to_string(b[i]);
    return "";
}

void expectSameFrame(const GSPresentedFrame& rows, const GSPresentedFrame& perPixel) {
    EXPECT_EQ(describe(rows), describe(perPixel));
    EXPECT_EQ(firstDifference(rows.pixels, perPixel.pixels), "");
}

struct RandomRig : Rig {
    RandomRig() {
        std::mt19937 rng(39);
        for (auto& b : vram) b = static_cast<uint8_t>(rng());
        // Black from page 0 on over a whole 640 x 448 frame, for the black-frame fallback; the other
        // layouts' buffers lie above it.
        std::memset(vram.data(), 0, 8192 * 140);
    }
    GSPresentedFrame rows(const GSPresentationRequest& r) const {
        return backend->PresentFromLocalMemory(r, GSCpuBackend::ReadoutForm::Rows);
    }
    GSPresentedFrame perPixel(const GSPresentationRequest& r) const {
        return backend->PresentFromLocalMemory(r, GSCpuBackend::ReadoutForm::PerPixel);
    }
};

struct Layout {
    const char* name;
    uint64_t dispfb1, display1, dispfb2, display2;
    uint64_t smode2 = 0;
};

// Circuits on the same buffer (where the merge can be skipped) and on different ones; every format the
// readout knows and one it refuses; origins off the 8-pixel groups; pages that wrap past 511; circuit 1
// narrower, wider, shorter and taller than circuit 2; both interlace modes.
const Layout kLayouts[] = {
    {"same buffer, the sample's", dispfb(150, 10, 0x00), display(640, 448), dispfb(150, 10, 0x00), display(640, 448)},
    {"same buffer off the groups", dispfb(160, 10, 0x00, 13, 7), display(130, 70), dispfb(160, 10, 0x00, 13, 7),
     display(130, 70)},
    {"same buffer CT24", dispfb(170, 4, 0x01, 3, 1), display(250, 90), dispfb(170, 4, 0x01, 3, 1), display(250, 90)},
    {"same buffer CT16", dispfb(180, 10, 0x02), display(200, 100), dispfb(180, 10, 0x02), display(200, 100)},
    {"same buffer, origins differ", dispfb(150, 10, 0x00), display(200, 100), dispfb(150, 10, 0x00, 8, 0),
     display(200, 100)},
    {"same buffer, sizes differ", dispfb(150, 10, 0x00), display(200, 100), dispfb(150, 10, 0x00), display(200, 101)},
    {"two buffers CT32", dispfb(200, 10, 0x00), display(320, 200), dispfb(360, 10, 0x00), display(320, 200)},
    {"circuit 1 narrower", dispfb(200, 10, 0x00, 5, 3), display(101, 80), dispfb(330, 10, 0x01), display(303, 120)},
    {"circuit 1 wider", dispfb(200, 10, 0x00), display(331, 66), dispfb(330, 6, 0x00, 1, 0), display(99, 130)},
    {"16-bit circuits", dispfb(200, 10, 0x02, 3, 2), display(150, 90), dispfb(330, 10, 0x0A), display(170, 70)},
    {"pages wrap", dispfb(500, 10, 0x00, 9, 40), display(200, 300), dispfb(510, 8, 0x00, 0, 3), display(150, 200)},
    {"circuit 1 unreadable", dispfb(200, 10, 0x13), display(200, 100), dispfb(330, 10, 0x00), display(200, 100)},
    {"circuit 2 unreadable", dispfb(200, 10, 0x00), display(200, 100), dispfb(330, 10, 0x24), display(200, 100)},
    {"black page 0, same buffer", dispfb(0, 10, 0x00), display(320, 448), dispfb(0, 10, 0x00), display(320, 448)},
    {"black page 0, two buffers", dispfb(0, 10, 0x00), display(300, 200), dispfb(330, 10, 0x00), display(300, 200)},
    {"frame interlace, doubled", dispfb(150, 10, 0x00), display(160, 448), dispfb(150, 10, 0x00), display(160, 448), 3},
    {"frame interlace, halved", dispfb(200, 10, 0x00), display(160, 896), dispfb(330, 10, 0x00), display(160, 896), 3},
    // Both 160 x 512: circuit 1 as 1024 lines halved, circuit 2 as 512 lines at MAGV 1, read in halves
    // and doubled; the same buffer and size, but not the same rows.
    {"same buffer, one circuit halved", dispfb(150, 10, 0x00), display(160, 1024), dispfb(150, 10, 0x00),
     display(160, 1024) | 1ull << 27, 3},
    {"field mode", dispfb(200, 10, 0x00), display(160, 896), dispfb(200, 10, 0x00), display(160, 896), 1},
};

GSPresentationRequest requestFor(const Layout& l, uint64_t pmode) {
    GSPresentationRequest r{};
    r.PMODE = pmode;
    r.SMODE2 = l.smode2;
    r.DISPFB1 = l.dispfb1, r.DISPLAY1 = l.display1;
    r.DISPFB2 = l.dispfb2, r.DISPLAY2 = l.display2;
    r.BGCOLOR = 0x00C08010;
    r.vsyncCount = 1;
    r.frame1 = frameReg(0, 10, 0x00);  // the black page itself: skipped
    r.frame2 = frameReg(150, 10, 0x00);
    // Only a lone circuit at FBP 150 may use it: a CT32 texture at block 0x1400.
    r.preferredSource = frameReg(0x1400, 10, 0x00);
    r.preferredDisplayFbp = 150;
    r.preferredValid = 1;
    return r;
}

TEST(GsPresentReadout, EveryPmodeCombinationMatchesThePerPixelForm) {
    const RandomRig rig;
    for (const Layout& layout : kLayouts) {
        for (uint32_t bits = 0; bits < 32; ++bits) {
            const uint64_t en = bits & 3, mmod = (bits >> 2) & 1, amod = (bits >> 3) & 1, slbg = (bits >> 4) & 1;
            for (uint64_t alp : {0x00ull, 0x80ull, 0xFFull, 0x3Bull}) {
                // ALP only weighs in a merge with MMOD 1.
                if ((!mmod || en != 3) && alp != 0x80) continue;
                const uint64_t pmode = en | mmod << 5 | amod << 6 | slbg << 7 | alp << 8;
                SCOPED_TRACE(testing::Message() << layout.name << ", PMODE 0x" << std::hex << pmode);
                const GSPresentationRequest r = requestFor(layout, pmode);
                expectSameFrame(rig.rows(r), rig.perPixel(r));
                if (HasFailure()) return;
            }
        }
    }
    // The fallbacks the tables compare did take part: the black page gave way to frame2, and a lone
    // circuit at FBP 150 showed the preferred source.
    for (const Layout& layout : kLayouts) {
        if (std::string(layout.name) == "black page 0, same buffer") {
            EXPECT_EQ(rig.rows(requestFor(layout, 3)).sourceFbp, 150u);
        }
    }
    EXPECT_TRUE(rig.rows(requestFor(kLayouts[0], 1)).preferredSource);
}

// Over circuit 2 the blend of a pixel with itself is the pixel; over the background only a weight of
// 255 gives circuit 1 alone. Both readouts must give the blended picture, and where the merge is skipped
// that picture is the lone circuit's.
TEST(GsPresentReadout, SameBufferCircuitsGiveTheBlendedResult) {
    const RandomRig rig;
    const Layout& same = kLayouts[0];
    GSPresentationRequest lone = requestFor(same, 1);
    lone.preferredValid = 0;
    const GSPresentedFrame alone = rig.rows(lone);
    ASSERT_EQ(alone.width, 640u);
    for (uint64_t slbg : {0ull, 1ull})
        for (uint64_t mmod : {0ull, 1ull})
            for (uint64_t alp : {0x00ull, 0x01ull, 0x80ull, 0xFEull, 0xFFull}) {
                const uint64_t pmode = 3 | mmod << 5 | slbg << 7 | alp << 8;
                SCOPED_TRACE(testing::Message() << "PMODE 0x" << std::hex << pmode);
                const GSPresentationRequest r = requestFor(same, pmode);
                const GSPresentedFrame rows = rig.rows(r);
                expectSameFrame(rows, rig.perPixel(r));
                if (!slbg || (mmod && alp == 0xFF)) EXPECT_EQ(firstDifference(rows.pixels, alone.pixels), "");
                else EXPECT_NE(firstDifference(rows.pixels, alone.pixels), "");
            }
}

// Circuit 1 holds every channel value s across x, circuit 2 every value o down y, so one picture holds
// every (o, s) pair; ALP runs through every weight. Expected: o + (s - o) * weight / 255 rounded toward
// zero. With MMOD 0 circuit 1's alpha runs through every value, the weight being twice it, at most 255.
TEST(GsPresentReadout, MergeArithmeticHoldsForEveryPairAndWeight) {
    Rig rig;
    const uint32_t w = 512, h = 256;
    std::vector<uint32_t> c1(w * h), c2(w * h);
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            const uint32_t s = x & 0xFF, a = (x + y) & 0xFF;
            c1[y * w + x] = s | (255 - s) << 8 | (s ^ 0x5A) << 16 | a << 24;
            c2[y * w + x] = y | (255 - y) << 8 | ((y + x / 256) & 0xFF) << 16;
            rig.backend->WriteVram(0x00, 100 * 32, 8, x, y, c1[y * w + x]);
            rig.backend->WriteVram(0x00, 300 * 32, 8, x, y, c2[y * w + x]);
        }
    GSPresentationRequest r{};
    r.DISPFB1 = dispfb(100, 8, 0x00), r.DISPFB2 = dispfb(300, 8, 0x00);
    r.DISPLAY1 = r.DISPLAY2 = display(w, h);
    auto check = [&](uint64_t pmode) {
        r.PMODE = pmode;
        const GSPresentedFrame f = rig.backend->PresentFromLocalMemory(r);
        ASSERT_EQ(f.width, w);
        const bool mmod = (pmode >> 5) & 1;
        for (uint32_t y = 0; y < h; ++y)
            for (uint32_t x = 0; x < w; ++x) {
                const uint32_t p1 = c1[y * w + x], p2 = c2[y * w + x];
                const int weight = mmod ? static_cast<int>((pmode >> 8) & 0xFF) : std::min<int>(2 * (p1 >> 24), 255);
                const uint8_t* px = f.pixels.data() + y * 2560 + x * 4;
                for (int k = 0; k < 3; ++k) {
                    const int s = (p1 >> (8 * k)) & 0xFF, o = (p2 >> (8 * k)) & 0xFF;
                    if (px[k] != o + (s - o) * weight / 255 || px[3] != 255) {
                        FAIL() << "o " << o << " s " << s << " weight " << weight << " gave " << int{px[k]}
                               << " alpha " << int{px[3]} << " at " << x << ", " << y;
                    }
                }
            }
    };
    check(3);
    for (uint64_t alp = 0; alp < 256 && !HasFailure(); ++alp) check(3 | 1 << 5 | alp << 8);
}

// A picture written into storage that holds another one (the merge's scratch, a caller's buffer) must
// equal one written into fresh storage: everything outside the rectangle is 0 again.
TEST(GsPresentReadout, ReusedStorageGivesTheFreshPicture) {
    const RandomRig rig;
    struct Read {
        GSFrameReg frame;
        uint32_t width, height, x0, y0;
        bool keepAlpha, baseInPages;
    };
    const Read reads[] = {
        {frameReg(200, 10, 0x00), 640, 448, 0, 0, true, true},  {frameReg(200, 10, 0x00), 77, 33, 5, 9, true, true},
        {frameReg(200, 10, 0x01), 640, 512, 3, 0, false, true}, {frameReg(200, 4, 0x02), 99, 70, 1, 1, true, true},
        {frameReg(0x1400, 10, 0x00), 120, 64, 0, 0, true, false}, {frameReg(200, 10, 0x00), 0, 0, 0, 0, true, true},
    };
    for (const Read& c : reads) {
        SCOPED_TRACE(testing::Message() << "psm " << int{c.frame.PSM} << " " << c.width << "x" << c.height);
        std::vector<uint8_t> fresh, reused(kPictureBytes, 0xA5), reference;
        ASSERT_TRUE(rig.backend->CopyFrameToHostRgba(c.frame, c.width, c.height, fresh, c.keepAlpha, c.baseInPages,
                                                     c.x0, c.y0));
        ASSERT_TRUE(rig.backend->CopyFrameToHostRgba(c.frame, c.width, c.height, reused, c.keepAlpha,
                                                     c.baseInPages, c.x0, c.y0));
        ASSERT_TRUE(rig.backend->CopyFrameToHostRgba(c.frame, c.width, c.height, reference, c.keepAlpha,
                                                     c.baseInPages, c.x0, c.y0,
                                                     GSCpuBackend::ReadoutForm::PerPixel));
        EXPECT_EQ(firstDifference(fresh, reference), "");
        EXPECT_EQ(firstDifference(reused, reference), "");
    }
    std::vector<uint8_t> refused(kPictureBytes, 1);
    EXPECT_FALSE(rig.backend->CopyFrameToHostRgba(frameReg(200, 10, 0x13), 64, 64, refused, false, true, 0, 0));
    EXPECT_TRUE(refused.empty());
}

}  // namespace
