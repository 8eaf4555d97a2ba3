// A new target over memory an older target holds: it takes the older one's contents rather than
// GS memory's, which is stale there.
#include "texcache_kit.h"

#include <string>

#include <ostream>

namespace tctest {
namespace {

constexpr u32 kBw = 10;
constexpr int kW = 640, kH = 448;
// Half of a 640x448 32-bit buffer: 70 pages, seven page rows.
constexpr u32 kHalfBp = 70 * 32;

class Preload : public CacheTest {
protected:
    // Values a depth texture keeps exactly (at most 24 significant bits) for depth formats.
    void FillBuffer(u32 bp, u32 psm, int w, int h, u32 seed, bool depth_safe = false) {
        std::mt19937 rng(seed);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                const u32 v = rng();
                WriteRaw(*mem, psm, x, y, bp, kBw, depth_safe ? (v & 0xFFFFFF) << (rng() % 9) : v);
            }
    }
    Target* Loaded(u32 bp, u32 psm, int w, int h) { return LoadedTarget(bp, kBw, psm, w, h); }
    // The second buffer of the pair, as a draw into it asks for it: nothing loaded from GS memory.
    Target* Second(u32 psm, bool preserve_target) {
        const int type = IsDepthPsm(psm) ? TC::DepthStencil : TC::RenderTarget;
        return tc->CreateTarget(Tex0(kHalfBp, kBw, psm), {kW, kH / 2}, {kW, kH / 2}, 1.0f, type, true, 0, false,
                                false, preserve_target, GSVector4i(0, 0, kW, 16));
    }
    std::vector<u8> Memory() const { return std::vector<u8>(mem->vm8, mem->vm8 + GSLocalMemory::m_vmsize); }
    // Bytes of blocks [first, last] from a, the rest from b.
    static std::vector<u8> Spliced(const std::vector<u8>& a, const std::vector<u8>& b, u32 first, u32 last) {
        std::vector<u8> r = b;
        std::memcpy(r.data() + first * 256, a.data() + first * 256, (last - first + 1) * 256);
        return r;
    }
    static size_t FirstDifference(const std::vector<u8>& a, const u8* b) {
        size_t i = 0;
        while (i < a.size() && a[i] == b[i])
            i++;
        return i;
    }
};

TEST_F(Preload, SecondBufferOfAPairTakesTheLowerHalfOfTheOlderTarget) {
    FillBuffer(0, TC::PSMCT32, kW, kH, 1);
    Target* t = Loaded(0, TC::PSMCT32, kW, kH);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->end_block, 2 * kHalfBp - 1);
    const std::vector<u8> drawn = Memory();
    // GS memory goes stale: only t knows the pair's pixels now.
    FillRandom(*mem, 2);
    const std::vector<u8> stale = Memory();

    Target* d = Second(TC::PSMCT32, true);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(t->valid, GSVector4i(0, 0, kW, kH / 2));
    EXPECT_EQ(t->end_block, kHalfBp - 1);
    EXPECT_TRUE(d->dirty.empty());
    EXPECT_TRUE(d->valid_rgb && d->valid_alpha_low && d->valid_alpha_high);
    d->UpdateDrawn(d->valid);
    tc->ReadbackAll();
    const std::vector<u8> expected = Spliced(drawn, stale, 0, 2 * kHalfBp - 1);
    EXPECT_EQ(FirstDifference(expected, mem->vm8), expected.size());
}

TEST_F(Preload, LowerHalfDrawnOnlyBelowItsFirstRowsKeepsItsRows) {
    FillBuffer(0, TC::PSMCT32, kW, kH, 8);
    Target* t = Loaded(0, TC::PSMCT32, kW, kH);
    ASSERT_NE(t, nullptr);
    t->drawn = GSVector4i(0, kH / 2 + 16, kW, kH);
    std::vector<u32> want;
    for (int y = 16; y < kH / 2; y++)
        for (int x = 0; x < kW; x++)
            want.push_back(ReadRaw(*mem, TC::PSMCT32, x, y, kHalfBp, kBw));
    FillRandom(*mem, 9);
    Target* d = Second(TC::PSMCT32, true);
    ASSERT_NE(d, nullptr);
    d->drawn = GSVector4i(0, 16, kW, kH / 2);
    tc->Read(d, d->drawn);
    size_t i = 0, wrong = 0;
    for (int y = 16; y < kH / 2; y++)
        for (int x = 0; x < kW; x++)
            wrong += ReadRaw(*mem, TC::PSMCT32, x, y, kHalfBp, kBw) != want[i++];
    EXPECT_EQ(wrong, 0u);
}

TEST_F(Preload, SecondBufferLoadsItselfWhereTheOlderTargetIsDirtyThere) {
    FillBuffer(0, TC::PSMCT32, kW, kH, 3);
    Target* t = Loaded(0, TC::PSMCT32, kW, kH);
    ASSERT_NE(t, nullptr);
    // An upload over the whole lower half: t's copy of it is out of date.
    std::vector<u32> values(static_cast<size_t>(kW) * (kH / 2));
    std::mt19937 rng(4);
    for (u32& v : values)
        v = rng();
    Upload(0, kBw, TC::PSMCT32, GSVector4i(0, kH / 2, kW, kH), values);
    const std::vector<u8> expected = Memory();

    Target* d = Second(TC::PSMCT32, true);
    ASSERT_NE(d, nullptr);
    ASSERT_FALSE(d->dirty.empty());
    d->Update(false);
    d->UpdateDrawn(d->valid);
    tc->ReadbackAll();
    EXPECT_EQ(FirstDifference(expected, mem->vm8), expected.size());
}

TEST_F(Preload, WithoutPreservingTheOlderTargetIsOnlyCutToItsUpperHalf) {
    FillBuffer(0, TC::PSMCT32, kW, kH, 5);
    Target* t = Loaded(0, TC::PSMCT32, kW, kH);
    ASSERT_NE(t, nullptr);
    Target* d = Second(TC::PSMCT32, false);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(t->valid, GSVector4i(0, 0, kW, kH / 2));
    EXPECT_EQ(t->drawn, GSVector4i(0, 0, kW, kH / 2));
    EXPECT_EQ(t->end_block, kHalfBp - 1);
    EXPECT_TRUE(d->dirty.empty());
}

struct InsideCase {
    const char* name;
    u8 texture_inside_rt;
    u32 older_psm;
    bool takes_place;
};

class DepthInside : public Preload, public ::testing::WithParamInterface<InsideCase> {};

TEST_P(DepthInside, NewDepthBufferInsideAnOlderOneTakesItsPlace) {
    const InsideCase& c = GetParam();
    GSConfig.TextureInsideRt = c.texture_inside_rt;
    FillBuffer(0, c.older_psm, kW, kH, 6, true);
    Target* t = Loaded(0, c.older_psm, kW, kH);
    ASSERT_NE(t, nullptr);
    FillRandom(*mem, 7);
    const GSVector2T<int> t_size = t->unscaled_size;
    const int t_type = t->type;
    Target* d = Second(TC::PSMZ32, true);
    ASSERT_NE(d, nullptr);
    bool t_alive = false;
    for (Target* x : tc->GetTargets(t_type))
        t_alive |= x == t;
    if (!c.takes_place) {
        ASSERT_TRUE(t_alive);
        // The older buffer keeps the rows above the new one.
        EXPECT_EQ(d->TEX0.TBP0, kHalfBp);
        EXPECT_EQ(t->valid.w, kH / 2);
        return;
    }
    EXPECT_EQ(d->TEX0.TBP0, 0u);
    EXPECT_EQ(d->valid, GSVector4i(0, 0, kW, kH));
    EXPECT_EQ(d->unscaled_size, t_size);
    EXPECT_TRUE(d->valid_rgb);
    if (t_type == d->type) {
        // Lying wholly inside d now, the older buffer is folded into it.
        EXPECT_FALSE(t_alive);
    } else {
        ASSERT_TRUE(t_alive);
        EXPECT_FALSE(t->valid_rgb);
        EXPECT_TRUE(t->dst_matched);
    }
    // A colour buffer's pixels sit at other addresses than a depth buffer's: only same-kind
    // contents read back to the same bytes.
    if (IsDepthPsm(c.older_psm) == false)
        return;
    // What t held is in d: read back alone, it restores GS memory as t loaded it.
    std::vector<u8> expected = Memory();
    FillBuffer(0, c.older_psm, kW, kH, 6, true);
    expected = Spliced(Memory(), expected, 0, 2 * kHalfBp - 1);
    FillRandom(*mem, 7);
    d->UpdateDrawn(d->valid);
    tc->Read(d, d->drawn);
    EXPECT_EQ(FirstDifference(expected, mem->vm8), expected.size());
}

// Rows print as their names: the test list must not carry addresses, which change from run to run.
void PrintTo(const InsideCase& c, std::ostream* os) { *os << c.name; }

INSTANTIATE_TEST_SUITE_P(Table, DepthInside,
                         ::testing::Values(InsideCase{"InsideRtOn", 1, TC::PSMZ32, true},
                                           InsideCase{"InsideRtOff", 0, TC::PSMZ32, false},
                                           // A colour buffer's words lie at other pixels of a
                                           // depth buffer's pages: the new depth buffer loads
                                           // them from memory instead.
                                           InsideCase{"OlderColour", 1, TC::PSMCT32, false}),
                         [](const ::testing::TestParamInfo<InsideCase>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace tctest
