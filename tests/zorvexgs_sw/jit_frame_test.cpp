// The span frame of generated scanline functions: which pixels of a span a call draws, for the
// first and last groups, the edge variant, and spans whose early groups fail the depth test.
#include "jit_kit.h"

#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <set>
#include <string>

namespace {

using namespace jittest;

// Depth test and alpha test both pass everything here and no texture is read, so which pixels
// change depends on the span alone. Tests add fields on top of this key.
GSScanlineSelector FlatKey() {
    GSScanlineSelector s;
    s.ztst = 1, s.atst = 1, s.tfx = 4, s.fwrite = 1, s.prim = GS_TRIANGLE_CLASS;
    s.aba = s.abb = s.abc = s.abd = 3;
    return s;
}

// One draw made ready to call by hand. scene.global holds pointers into scene (memory, dither
// table, texture levels, clut), so a Fixture must stay where it was built: a copy would still
// point into the first one.
struct Fixture {
    Scene scene;
    std::mt19937 rng{7};
    GSDrawScanline drawer;
    isa_native::GSRasterizerData data;
    alignas(32) GSScanlineLocalData local{};
    alignas(32) GSVertexSW scan{};

    explicit Fixture(GSScanlineSelector sel) {
        scene.Prepare(sel, rng);
        // Prepare gives one draw in four a random frame mask, and set bits keep the old pixel.
        // Cleared, a drawn pixel cannot pass for an untouched one.
        for (auto& m : scene.global.frameMask.u)
            m = 0;
        // The copy has to come before SetupDraw, which stores the function pointers in
        // data.global; copying afterwards would wipe them.
        data.global = scene.global;
        EXPECT_TRUE(drawer.SetupDraw(data));
        GSDrawScanline::BeginDraw(data, local);
        // Colours carry a factor of 128, so this is 200 in each channel, a value that no byte of
        // the background 0x01020304 has.
        for (int k = 0; k < 4; k++)
            scan.color.f[k] = 200.0f * 128.0f;
        alignas(32) GSVertexSW vertices[3];
        for (auto& v : vertices)
            v = scan;
        const u16 index[3] = {0, 1, 2};
        alignas(32) GSVertexSW dscan{};
        data.global.setupPrim(vertices, index, dscan, local);
    }
    u32 Pixel(int x) const { return scene.mem.ReadPixel32(x, 0, 0, 10); }
    // Repaints the first 16 pixels of row 0, calls f once and returns the x of those that changed.
    // The repaint lets one Fixture serve the generated and then the reference function.
    std::set<int> Drawn(GSDrawScanlinePtr f, int pixels, int left) {
        for (int x = 0; x < 16; x++)
            scene.mem.WritePixel32(x, 0, 0x01020304u, 0, 10);
        f(pixels, left, 0, scan, local);
        std::set<int> xs;
        for (int x = 0; x < 16; x++)
            if (Pixel(x) != 0x01020304u)
                xs.insert(x);
        return xs;
    }
};

TEST(JitFrame, PixelsDrawnPerSpan) {
    struct Case {
        const char* name;
        bool edge;
        int pixels, left;
        std::set<int> drawn;
    };
    // Groups are four pixels wide and start at multiples of 4: x 6 is lane 2 of group 4 to 7, and
    // five pixels from 3 touch groups 0 to 3 and 4 to 7. The edge variant stops after one group,
    // so four pixels from 2 give only 2 and 3.
    const Case cases[] = {
        {"one pixel at 6: one group, lane 2 only", false, 1, 6, {6}},
        {"five at 3: two groups", false, 5, 3, {3, 4, 5, 6, 7}},
        {"four at 8: one whole group", false, 4, 8, {8, 9, 10, 11}},
        {"edge, one pixel", true, 1, 5, {5}},
        {"edge from 2: only the rest of that group", true, 4, 2, {2, 3}},
    };
    for (const Case& c : cases) {
        GSScanlineSelector sel = FlatKey();
        sel.aa1 = c.edge;
        Fixture f(sel);
        ASSERT_TRUE(isa_native::GSDrawScanlineCodeGenerator::IsGenerated(sel.key));
        const GSDrawScanlinePtr fn = c.edge ? f.data.global.drawEdge : f.data.global.drawScanline;
        // A key without code gets the reference function, and the test would then compare the
        // reference with itself.
        ASSERT_NE(fn, c.edge ? &GSDrawScanline::CDrawEdge : static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline));
        EXPECT_EQ(f.Drawn(fn, c.pixels, c.left), c.drawn) << c.name;
        const GSDrawScanlinePtr ref =
            c.edge ? &GSDrawScanline::CDrawEdge : static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline);
        EXPECT_EQ(f.Drawn(ref, c.pixels, c.left), c.drawn) << c.name << " (reference)";
    }
}

// Groups that fail the depth test write nothing but still step the colour, so the group after
// them starts from the right value.
TEST(JitFrame, RejectedGroupsStillStep) {
    GSScanlineSelector sel = FlatKey();
    sel.iip = 1, sel.ztest = 1, sel.ztst = 2;
    Fixture f(sel);
    alignas(32) GSVertexSW vertices[3];
    for (auto& v : vertices) {
        v = f.scan;
        v.color.f[0] = 0.0f;
    }
    alignas(32) GSVertexSW dscan{};
    dscan.color.f[0] = 8.0f * 128.0f;  // red rises by 8 per pixel
    const u16 index[3] = {0, 1, 2};
    // Replaces the zero colour step that the Fixture constructor set up in local.
    f.data.global.setupPrim(vertices, index, dscan, f.local);
    f.scan.color.f[0] = 0.0f;
    f.scan.position.d[1] = 100.0;
    // The span's depth is 100 and ztst 2 passes on greater or equal, so x 0 to 7 fail against
    // 0xFFFFFFFF and x 8 to 15 pass against 0.
    for (int x = 0; x < 16; x++)
        f.scene.mem.WritePixel32Z(x, 0, x < 8 ? 0xFFFFFFFFu : 0u, 0x100 * 32, 10);
    for (int x = 0; x < 16; x++)
        f.scene.mem.WritePixel32(x, 0, 0, 0, 10);
    f.data.global.drawScanline(16, 0, 0, f.scan, f.local);
    for (int x = 0; x < 16; x++) {
        const u32 red = f.Pixel(x) & 0xFF;
        // At x 8 red must be 64; had the two rejected groups not stepped the colour, it would be
        // 0. The last pixel reaches 120, well below clamping.
        EXPECT_EQ(red, x < 8 ? 0u : static_cast<u32>(8 * x)) << "x " << x;
    }
}

}  // namespace

namespace {

// The largest functions: trilinear, bilinear, palettized sampling with every test, fog, coverage,
// blending and dithering. Each must fit its slot, so that no key ever falls back for its size.
TEST(JitFrame, LargestKeysFitTheirSlot) {
    size_t largest = 0;
    for (int variant = 0; variant < 8; variant++) {
        GSScanlineSelector s;
        // Bit 0 of variant picks the frame format, bit 1 lcm and bit 2 fst, which covers all eight
        // combinations.
        s.fpsm = variant & 1 ? 2 : 1, s.zpsm = 1, s.ztst = 2, s.ztest = 1, s.zw = 1, s.zoverflow = 1, s.zclamp = 1;
        s.atst = 7, s.afail = 3, s.iip = 1, s.tfx = 2, s.tcc = 1, s.ltf = 1, s.tlu = 1, s.fge = 1, s.date = 1;
        s.abe = 1, s.aba = 0, s.abb = 1, s.abc = 0, s.abd = 1, s.pabe = 1, s.aa1 = 1, s.fwrite = 1, s.ftest = 1;
        s.rfb = 1, s.dthe = 1, s.mmin = 2, s.lcm = (variant >> 1) & 1, s.fst = (variant >> 2) & 1, s.prim = 2;
        GSDrawScanline drawer;
        isa_native::GSRasterizerData data;
        data.global.selector = s;
        ASSERT_TRUE(drawer.SetupDraw(data));
        const auto& sizes = drawer.DrawScanlineMap().Sizes();
        // SetupDraw also returns true for a key that falls back to the reference, so its result
        // alone does not show that code was generated.
        ASSERT_TRUE(sizes.count(s.key)) << s.ToString();
        std::printf("largest key %016llx: %zu bytes\n", static_cast<unsigned long long>(s.key), sizes.at(s.key));
        largest = std::max(largest, sizes.at(s.key));
    }
    EXPECT_LT(largest, GSDrawScanline::kCodeSlotSize);
}

}  // namespace
