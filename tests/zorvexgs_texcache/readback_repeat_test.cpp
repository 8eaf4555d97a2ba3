// Reading every target back again (a host that saves GS memory at each vsync): a target whose texture,
// read and GS memory pages are unchanged since the last whole readback is not downloaded again, and
// whatever changed in between, GS memory ends as a readback of every target leaves it.
#include "texcache_kit.h"

#include "GS/GSPerfMon.h"

#include <functional>
#include <string>

namespace tctest {
namespace {

struct Change {
    const char* name;
    // What happens between the two readbacks; `t` is the first target of the list.
    std::function<void(GSLocalMemory& mem, GSTextureCache& tc, Target* t)> apply;
    bool downloads;  // whether the second readback must download anything (Vulkan: writes are tracked)
};

struct RepeatCase {
    u32 psm;
    Change change;
};

class ReadbackRepeat : public CacheTest, public ::testing::WithParamInterface<RepeatCase> {
protected:
    // A target over a random pattern of GS memory, drawn over its whole area; GS memory is scrambled
    // after the load so that only a readback brings the pattern back.
    Target* MakeTarget(u32 bp, u32 bw, u32 psm, int w, int h, u32 seed) {
        std::mt19937 rng(seed);
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++)
                WriteRaw(*mem, psm, x, y, bp, bw, psm == TC::PSMZ32 ? (rng() & 0xFFFFFF) : rng());
        return LoadedTarget(bp, bw, psm, w, h);
    }

    // The readback that reads every target whatever it read before.
    void ReadEveryTarget() {
        for (int type = 0; type < 2; type++)
            for (Target* t : tc->GetTargets(type))
                t->written_back.valid = false;
        tc->ReadbackAll();
    }

    std::vector<u8> Memory() const { return std::vector<u8>(mem->vm8, mem->vm8 + GSLocalMemory::m_vmsize); }
    static double Downloads() { return g_perfmon.GetCounter(GSPerfMon::Readbacks); }
};

// New texels in the colour texture's top-left corner with GS memory left as it is.
void UploadIntoTexture(Target* t) {
    std::vector<u32> px(32 * 16, 0x5A3C0F21u);
    t->texture->Update(GSVector4i(0, 0, 32, 16), px.data(), 32 * 4);
}

// An EE upload over the target's corner, taken into the texture before the readback.
void EEUpload(GSLocalMemory& mem, GSTextureCache& tc, Target* t) {
    const u32 bp = t->TEX0.TBP0, bw = t->TEX0.TBW, psm = t->TEX0.PSM;
    for (int y = 0; y < 16; y++)
        for (int x = 0; x < 32; x++)
            WriteRaw(mem, psm, x, y, bp, bw, 0x00A5C3E1u + static_cast<u32>(x + y));
    tc.InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, psm), GSVector4i(0, 0, 32, 16), true);
    t->Update(false);
}

const Change kChanges[] = {
    {"Nothing", [](GSLocalMemory&, GSTextureCache&, Target*) {}, false},
    // Written past the cache, as a CPU draw or a copy into GS memory writes: the bytes tell.
    {"MemoryWrittenBehindTheCache", [](GSLocalMemory& mem, GSTextureCache&, Target*) { FillRandom(mem, 3); }, true},
    {"OneWordOfTheTargetsPages", [](GSLocalMemory& mem, GSTextureCache&, Target* t) {
         mem.vm32[PixelAddr(TC::PSMCT32, 5, 3, t->TEX0.TBP0, t->TEX0.TBW) & 0xFFFFF] ^= 0x80u;
     }, true},
    {"EEUploadTakenIntoTheTexture", EEUpload, true},
    {"ClearOfTheTexture", [](GSLocalMemory&, GSTextureCache&, Target* t) {
         if (t->type == TC::DepthStencil)
             g_gs_device->ClearDepth(t->texture, 0.25f);
         else
             g_gs_device->ClearRenderTarget(t->texture, 0x80402010u);
     }, true},
    {"DrawnAreaShrunk", [](GSLocalMemory& mem, GSTextureCache&, Target* t) {
         t->drawn = GSVector4i(0, 0, 64, 32);
         FillRandom(mem, 4);
     }, true},
    {"AlphaNoLongerValid", [](GSLocalMemory& mem, GSTextureCache&, Target* t) {
         t->valid_alpha_low = t->valid_alpha_high = false;
         FillRandom(mem, 5);
     }, true},
};

TEST_P(ReadbackRepeat, SecondReadbackLeavesMemoryAsReadingEveryTarget) {
    const RepeatCase c = GetParam();
    FillRandom(*mem, 1);
    ASSERT_NE(MakeTarget(0, 4, c.psm, 256, 64, 11), nullptr);
    FillRandom(*mem, 2);
    tc->ReadbackAll();
    const std::vector<u8> first = Memory();
    ReadEveryTarget();
    ASSERT_EQ(first, Memory()) << "a readback of unchanged targets changed GS memory";

    // The record of the readback just done stands; the change comes after it.
    tc->ReadbackAll();
    Target* t = *tc->GetTargets(IsDepthPsm(c.psm) ? TC::DepthStencil : TC::RenderTarget).begin();
    c.change.apply(*mem, *tc, t);
    const double before = Downloads();
    tc->ReadbackAll();
    const double downloads = Downloads() - before;
    const std::vector<u8> got = Memory();
    ReadEveryTarget();
    EXPECT_EQ(got, Memory()) << "GS memory differs from a readback of every target";
    if (OnVulkan()) {
        EXPECT_EQ(downloads != 0, c.change.downloads) << downloads << " downloads";
    }
}

std::vector<RepeatCase> RepeatCases() {
    std::vector<RepeatCase> v;
    for (u32 psm : {TC::PSMCT32, TC::PSMCT24, TC::PSMCT16, TC::PSMZ32})
        for (const Change& ch : kChanges)
            v.push_back({psm, ch});
    return v;
}

INSTANTIATE_TEST_SUITE_P(Changes, ReadbackRepeat, ::testing::ValuesIn(RepeatCases()),
                         [](const ::testing::TestParamInfo<RepeatCase>& i) {
                             return "psm" + std::to_string(i.param.psm) + "_" + i.param.change.name;
                         });

// Two targets over the same pages: the later one in the list wins there. When only the earlier one is
// redrawn it is read again over the shared pages, so the later one must be read again too, or the
// shared pages would keep the earlier one's pixels.
TEST_F(ReadbackRepeat, TargetOverPagesAnEarlierReadRewroteIsReadAgain) {
    FillRandom(*mem, 1);
    ASSERT_NE(MakeTarget(0, 4, TC::PSMCT32, 256, 64, 21), nullptr);
    ASSERT_NE(MakeTarget(0x40, 4, TC::PSMCT32, 256, 64, 22), nullptr);
    FillRandom(*mem, 2);
    tc->ReadbackAll();
    std::vector<Target*> targets;
    for (Target* t : tc->GetTargets(TC::RenderTarget))
        targets.push_back(t);
    ASSERT_EQ(targets.size(), 2u);
    for (Target* redrawn : targets) {
        SCOPED_TRACE(redrawn->TEX0.TBP0);
        tc->ReadbackAll();
        UploadIntoTexture(redrawn);
        tc->ReadbackAll();
        const std::vector<u8> got = Memory();
        ReadEveryTarget();
        EXPECT_EQ(got, Memory());
    }
}

// The later of two overlapping targets stops reading (nothing drawn any more, or dropped): the shared
// pages still hold its pixels, which the earlier one's read must now cover again.
TEST_F(ReadbackRepeat, TargetOverwrittenByALaterReadIsReadAgainWhenThatReadStops) {
    FillRandom(*mem, 1);
    ASSERT_NE(MakeTarget(0, 4, TC::PSMCT32, 256, 64, 31), nullptr);
    ASSERT_NE(MakeTarget(0x40, 4, TC::PSMCT32, 256, 64, 32), nullptr);
    FillRandom(*mem, 2);
    std::vector<Target*> targets;
    for (Target* t : tc->GetTargets(TC::RenderTarget))
        targets.push_back(t);
    ASSERT_EQ(targets.size(), 2u);
    tc->ReadbackAll();
    tc->ReadbackAll();
    targets[1]->drawn = GSVector4i();
    tc->ReadbackAll();
    const std::vector<u8> got = Memory();
    ReadEveryTarget();
    EXPECT_EQ(got, Memory());
}

}  // namespace
}  // namespace tctest
