// Finding a draw's targets: exact address, width rules, conversion between colour and depth,
// containment and the double-buffer split.
#include "texcache_kit.h"

namespace tctest {
namespace {

Target* Make(GSTextureCache& tc, u32 bp, u32 bw, u32 psm, int type, int h) {
    const int w = static_cast<int>(bw) * 64;
    Target* t = tc.CreateTarget(Tex0(bp, bw, psm), {w, h}, {w, h}, 1.0f, type, true, 0, false, false, false,
                                GSVector4i(0, 0, w, h));
    t->dirty.clear();
    t->rt_alpha_scaled = false;
    return t;
}

TEST_F(CacheTest, ExactAddressIsFoundAndMovedToTheFront) {
    Target* a = Make(*tc, 0, 1, TC::PSMCT32, TC::RenderTarget, 32);
    Make(*tc, 0x400, 1, TC::PSMCT32, TC::RenderTarget, 32);
    a->renderer_counter = 5;
    Target* found = tc->LookupDrawTarget(Tex0(0, 1, TC::PSMCT32), {64, 32}, 1.0f, TC::RenderTarget);
    EXPECT_EQ(found, a);
    EXPECT_EQ(tc->GetTargets(TC::RenderTarget).front(), a);
    EXPECT_EQ(a->renderer_counter, 0);
}

TEST_F(CacheTest, WidthMismatchDependsOnAge) {
    struct Case {
        int age;
        bool found;
    };
    for (const Case c : {Case{0, true}, Case{1, false}}) {
        Target* t = Make(*tc, 0, 4, TC::PSMCT32, TC::RenderTarget, 32);
        t->age = c.age;
        Target* r = tc->LookupDrawTarget(Tex0(0, 2, TC::PSMCT32), {128, 32}, 1.0f, TC::RenderTarget, true, 0, false,
                                         false, false, GSVector4i(0, 0, 128, 16));
        EXPECT_EQ(r != nullptr, c.found) << "age " << c.age;
        EXPECT_EQ(tc->GetTargets(TC::RenderTarget).size(), c.found ? 1u : 0u) << "age " << c.age;
        tc->RemoveAll(true, true, true);
    }
}

// A colour draw over memory only a depth target holds: the colour target is made from it, and a
// pending clear carries over as the converted value.
TEST_F(CacheTest, ColourRequestConvertsTheDepthTarget) {
    struct Case {
        u32 depth_psm, colour_psm;
        u32 z;
        u32 expected;  // word or halfword in GS memory after readback
    };
    const Case cases[] = {
        {TC::PSMZ32, TC::PSMCT32, 0x12345600, 0x12345600},
        {TC::PSMZ16, TC::PSMCT16, 0x8000 | 31 | (31 << 10), 0x8000 | 31 | (31 << 10)},
    };
    for (const Case& c : cases) {
        Target* d = Make(*tc, 0, 1, c.depth_psm, TC::DepthStencil, 32);
        g_gs_device->ClearDepth(d->texture, devkit::DepthFromZ(c.z));
        Target* r = tc->LookupDrawTarget(Tex0(0, 1, c.colour_psm), {64, 32}, 1.0f, TC::RenderTarget);
        ASSERT_NE(r, nullptr);
        ASSERT_NE(r, d);
        EXPECT_EQ(r->type, TC::RenderTarget);
        r->UpdateDrawn(r->valid);
        tc->ReadbackAll();
        for (int y = 0; y < 32; y += 7)
            for (int x = 0; x < 64; x += 9)
                ASSERT_EQ(ReadRaw(*mem, c.colour_psm, x, y, 0, 1), c.expected) << c.colour_psm << " " << x << "," << y;
        tc->RemoveAll(true, true, true);
    }
    EXPECT_EQ(TC::ConvertDepthToColor(TC::ConvertColorToDepth(0x80FF00F8, 16, 16), 16), 0x80F800F8u);
    EXPECT_EQ(TC::ConvertColorToDepth(0x80FF00F8, 16, 16),
              static_cast<float>((31 + (31 << 10) + (1 << 15)) * 0x1p-32));
}

TEST_F(CacheTest, ContainmentFollowsTheTextureInsideTargetMode) {
    struct Case {
        u8 mode;
        GSVector4i draw;
        bool found;
    };
    const Case cases[] = {
        {0, GSVector4i(0, 0, 64, 32), false},
        {1, GSVector4i(0, 0, 64, 32), true},
        {2, GSVector4i(0, 0, 64, 32), true},
        {1, GSVector4i(0, 0, 0, 0), false},  // an empty draw area never matches by containment
    };
    for (const Case& c : cases) {
        GSConfig.TextureInsideRt = c.mode;
        Target* outer = Make(*tc, 0, 1, TC::PSMCT32, TC::RenderTarget, 128);
        Target* r = tc->LookupDrawTarget(Tex0(64, 1, TC::PSMCT32), {64, 32}, 1.0f, TC::RenderTarget, true, 0, false,
                                         true, true, c.draw);
        EXPECT_EQ(r == outer, c.found) << "mode " << int{c.mode};
        if (!c.found) {
            EXPECT_EQ(r, nullptr);
        }
        tc->RemoveAll(true, true, true);
    }
}

TEST_F(CacheTest, DoubleBufferHalfOfATallTargetGetsItsOwnTarget) {
    GSConfig.TextureInsideRt = 1;
    struct Case {
        int height;
        bool split;
    };
    // Both heights put the middle at the start of a page row (26 or 32 rows of ten pages).
    for (const Case c : {Case{1024, true}, Case{832, false}}) {
        Target* ds = Make(*tc, 0x3000, 10, TC::PSMZ32, TC::DepthStencil, 32);
        Target* outer = Make(*tc, 0, 10, TC::PSMCT32, TC::RenderTarget, c.height);
        const u32 mid = (outer->end_block + 1) / 2;
        Target* r = tc->LookupDrawTarget(Tex0(mid, 10, TC::PSMCT32), {640, 448}, 1.0f, TC::RenderTarget, true, 0,
                                         false, true, true, GSVector4i(0, 0, 640, 448), false, false, false, nullptr,
                                         ds, 0);
        ASSERT_NE(r, nullptr) << c.height;
        if (c.split) {
            EXPECT_NE(r, outer);
            EXPECT_EQ(r->TEX0.TBP0, mid);
            EXPECT_EQ(r->unscaled_size, (GSVector2T<int>{640, 512}));
        } else {
            EXPECT_EQ(r, outer);
        }
        tc->RemoveAll(true, true, true);
    }
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// A new target that holds a smaller, more recently drawn one of width 1 at one of its page rows
// takes its drawn pixels over and replaces it.
TEST_F(CacheTest, NewTargetTakesOverAlignedTargetsInsideIt) {
    GSConfig.TextureInsideRt = 1;
    GSState::s_n = 200;
    Target* inner = Make(*tc, 64, 1, TC::PSMCT32, TC::RenderTarget, 32);
    inner->valid_rgb = inner->valid_alpha_low = inner->valid_alpha_high = true;
    g_gs_device->ClearRenderTarget(inner->texture, 0x00336699);
    inner->UpdateDrawn(inner->valid);
    inner->last_draw = GSState::s_n + 5;
    Target* outer = tc->CreateTarget(Tex0(0, 2, TC::PSMCT32), {128, 128}, {128, 128}, 1.0f, TC::RenderTarget, true, 0,
                                     false, false, false, GSVector4i(0, 0, 128, 128));
    ASSERT_NE(outer, nullptr);
    ASSERT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u);
    EXPECT_EQ(outer->drawn, GSVector4i(0, 32, 64, 64));
    tc->ReadbackAll();
    for (int y = 32; y < 64; y += 5)
        for (int x = 0; x < 64; x += 7)
            ASSERT_EQ(ReadRaw(*mem, TC::PSMCT32, x, y, 0, 2), 0x00336699u) << x << "," << y;
    EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 0, 0, 0, 2), 0u) << "rows not drawn are not read back";
}

// A new target over an older one of its width that starts inside it: the older one's pages are
// copied in when the draw keeps what memory holds, and the older target goes.
TEST_F(CacheTest, NewTargetMergesTheSameWidthTargetStartingInsideIt) {
    struct Case {
        bool preserve;
        bool copied;
    };
    for (const Case c : {Case{true, true}, Case{false, false}}) {
        Target* inner = Make(*tc, 32, 1, TC::PSMCT32, TC::RenderTarget, 32);
        inner->valid_rgb = inner->valid_alpha_low = inner->valid_alpha_high = true;
        g_gs_device->ClearRenderTarget(inner->texture, 0x00112233);
        Target* outer = tc->CreateTarget(Tex0(0, 1, TC::PSMCT32), {64, 128}, {64, 128}, 1.0f, TC::RenderTarget, true, 0,
                                         false, false, c.preserve, c.preserve ? GSVector4i() : GSVector4i(0, 0, 64, 128));
        ASSERT_NE(outer, nullptr);
        ASSERT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u) << c.preserve;
        outer->rt_alpha_scaled = false;
        outer->UpdateDrawn(outer->valid);
        tc->ReadbackAll();
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 3, 40, 0, 1), c.copied ? 0x00112233u : 0u) << c.preserve;
        tc->RemoveAll(true, true, true);
        std::memset(mem->vm8, 0, GSLocalMemory::m_vmsize);
    }
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// A colour target found without valid colour takes it from the depth target at its address.
TEST_F(CacheTest, FoundTargetWithoutColourTakesItFromTheDepthTarget) {
    Target* c = Make(*tc, 0, 1, TC::PSMCT32, TC::RenderTarget, 32);
    c->valid_rgb = false;
    c->valid_alpha_low = c->valid_alpha_high = true;
    Target* d = Make(*tc, 0, 1, TC::PSMZ24, TC::DepthStencil, 32);
    d->valid_rgb = true;
    g_gs_device->ClearDepth(d->texture, devkit::DepthFromZ(0x00345678));
    Target* r = tc->LookupDrawTarget(Tex0(0, 1, TC::PSMCT32), {64, 32}, 1.0f, TC::RenderTarget);
    ASSERT_EQ(r, c);
    EXPECT_TRUE(c->valid_rgb);
    EXPECT_TRUE(c->dst_matched);
    EXPECT_FALSE(d->valid_rgb) << "the depth target's colour now lives in the colour target";
    c->UpdateDrawn(c->valid);
    tc->ReadbackAll();
    EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 5, 5, 0, 1), 0x00345678u);
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// The same memory drawn at the other pixel size: a 16-bit draw over a 32-bit target sees twice as
// many rows, a 32-bit draw over a 16-bit one half as many.
TEST_F(CacheTest, DrawAtTheOtherPixelSizeReinterpretsTheTarget) {
    struct Case {
        u32 target_psm, draw_psm;
        int h;
        GSVector4i valid;
        int texture_height;
    };
    const Case cases[] = {
        {TC::PSMCT32, TC::PSMCT16, 32, GSVector4i(0, 0, 64, 64), 64},
        {TC::PSMCT16, TC::PSMCT32, 64, GSVector4i(0, 0, 64, 32), 64},
    };
    for (const Case& c : cases) {
        Target* t = Make(*tc, 0, 1, c.target_psm, TC::RenderTarget, c.h);
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        Target* r = tc->LookupDrawTarget(Tex0(0, 1, c.draw_psm), {64, 32}, 1.0f, TC::RenderTarget);
        ASSERT_EQ(r, t) << c.draw_psm;
        EXPECT_EQ(t->TEX0.PSM, c.draw_psm);
        EXPECT_EQ(t->valid, c.valid) << c.draw_psm;
        EXPECT_EQ(t->texture->GetHeight(), c.texture_height) << c.draw_psm;
        EXPECT_EQ(t->used_as_32bit, c.draw_psm == TC::PSMCT32);
        EXPECT_EQ(tc->GetTargetMemoryUsage(), t->texture->GetMemUsage());
        tc->RemoveAll(true, true, true);
    }
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

// A depth buffer made inside a colour target of its width keeps the colour target to the rows above.
TEST_F(CacheTest, NewDepthTargetCutsTheColourTargetAboveIt) {
    Target* c = Make(*tc, 0, 1, TC::PSMCT32, TC::RenderTarget, 128);
    Target* d = Make(*tc, 64, 1, TC::PSMZ32, TC::DepthStencil, 32);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(c->valid, GSVector4i(0, 0, 64, 64));
    EXPECT_EQ(c->end_block, 63u);
}

}  // namespace
}  // namespace tctest
