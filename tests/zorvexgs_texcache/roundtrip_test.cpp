// GS memory through a target and back: loaded by the target's creation, written back by readback.
#include "texcache_kit.h"

namespace tctest {
namespace {

struct RoundTripCase {
    u32 psm;
    u32 bw;
    u32 bp;
    float scale = 1.0f;
};

class RoundTrip : public CacheTest, public ::testing::WithParamInterface<RoundTripCase> {};

// A depth texture keeps 32-bit Z as a float: only values with at most 24 significant bits survive,
// so 32-bit Z is filled with such values.
u32 PatternValue(u32 psm, std::mt19937& rng) {
    const u32 v = rng();
    if (psm == TC::PSMZ32)
        return (v & 0xFFFFFF) << (rng() % 9);
    return Is16(psm) ? (v & 0xFFFF) : v;
}

TEST_P(RoundTrip, ReadbackRestoresWhatTheTargetLoaded) {
    const RoundTripCase c = GetParam();
    // Upscaled depth is filtered linearly, which only the reference device draws nearest.
    if (OnVulkan() && c.scale != 1.0f && IsDepthPsm(c.psm))
        GTEST_SKIP() << "a linear depth upscale is exact only on the reference device";
    const int w = static_cast<int>(c.bw) * 64, h = 128;
    const int type = IsDepthPsm(c.psm) ? TC::DepthStencil : TC::RenderTarget;
    FillRandom(*mem, 1);
    std::mt19937 rng(c.psm * 131 + c.bw * 7 + c.bp);
    std::vector<u32> pattern(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const u32 v = PatternValue(c.psm, rng);
            pattern[static_cast<size_t>(y) * w + x] = v;
            WriteRaw(*mem, c.psm, x, y, c.bp, c.bw, v);
        }

    // Upscaled, dirty areas are drawn nearest, so the stretch there and back is exact on the
    // reference device.
    Target* t = tc->CreateTarget(Tex0(c.bp, c.bw, c.psm), {w, h}, {w, h}, c.scale, type, true, 0, false, true);
    ASSERT_NE(t, nullptr);
    t->Update(false);
    EXPECT_TRUE(t->dirty.empty());
    t->UpdateDrawn(t->valid);

    // GS memory is overwritten after the load: readback must bring the pattern back, and no more.
    FillRandom(*mem, 2);
    std::vector<u8> expected(mem->vm8, mem->vm8 + GSLocalMemory::m_vmsize);
    u32 mask = 0xFFFFFFFF;
    if (c.psm == TC::PSMCT24 || c.psm == TC::PSMZ24)
        mask = 0x00FFFFFF;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            const u32 a = PixelAddr(c.psm, x, y, c.bp, c.bw);
            const u32 v = pattern[static_cast<size_t>(y) * w + x];
            if (Is16(c.psm)) {
                reinterpret_cast<u16*>(expected.data())[a] = static_cast<u16>(v);
            } else {
                u32* e = reinterpret_cast<u32*>(expected.data()) + a;
                *e = (v & mask) | (*e & ~mask);
            }
        }
    tc->ReadbackAll();
    ASSERT_EQ(0, std::memcmp(expected.data(), mem->vm8, GSLocalMemory::m_vmsize));
}

std::vector<RoundTripCase> RoundTripCases() {
    std::vector<RoundTripCase> v;
    const u32 psms[] = {TC::PSMCT32, TC::PSMCT24, TC::PSMCT16, TC::PSMCT16S,
                        TC::PSMZ32,  TC::PSMZ24,  TC::PSMZ16,  TC::PSMZ16S};
    // Base at page 0, and one page before the end so every size wraps past block 0x3FFF.
    for (u32 psm : psms)
        for (u32 bw : {1u, 10u, 16u})
            for (u32 bp : {0u, 0x3FE0u})
                v.push_back({psm, bw, bp});
    for (u32 psm : psms)
        for (u32 bw : {1u, 10u})
            v.push_back({psm, bw, 0, 2.0f});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::ValuesIn(RoundTripCases()),
                         [](const ::testing::TestParamInfo<RoundTripCase>& i) {
                             return "psm" + std::to_string(i.param.psm) + "_bw" + std::to_string(i.param.bw) + "_bp" +
                                    std::to_string(i.param.bp) + (i.param.scale != 1.0f ? "_x2" : "");
                         });

}  // namespace
}  // namespace tctest
