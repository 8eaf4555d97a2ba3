// How much a source uploads: whole levels once, missing blocks only, nothing for a complete level
// until GS memory changes; and how long an unused source stays.
#include <cmath>

#include "GS/GSPerfMon.h"
#include "tests/zorvexgs_texcache/source_kit.h"

namespace tctest {
namespace {

class SourceUpdate : public SourceTest {
protected:
    // The bytes the cache uploaded. A device adds one per texture update to the same counter; the
    // cache's counts are whole blocks (multiples of 256 bytes here), so the remainder is the device's.
    double Uploaded() const {
        const double c = g_perfmon.GetCounter(GSPerfMon::TextureUploads);
        return c - std::fmod(c, 256.0);
    }
    const GIFRegCLAMP repeat = Clamp(0, 0, 0, 0, 0, 0);
};

TEST_F(SourceUpdate, BlocksAreUploadedOnceUntilGSMemoryChanges) {
    GSConfig.TexturePreload = 0;
    FillRandom(*mem, 61);
    const GIFRegTEX0 t = Tex0(0x200, 2, TC::PSMCT32, 7, 7);
    const GSVector4i left(0, 0, 64, 128);
    Source* s = tc->LookupSource(true, t, GIFRegTEXA{}, repeat, left, nullptr, false, false, GIFRegFRAME{}, true, true);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->complete_levels, 0);

    // The same half again: nothing to upload. The other half: exactly its blocks.
    double before = Uploaded();
    s->Update(left, 0);
    EXPECT_EQ(Uploaded(), before);
    s->Update(GSVector4i(0, 0, 128, 128), 0);
    EXPECT_EQ(Uploaded() - before, 64.0 * 128 * 4);
    EXPECT_EQ(s->complete_levels, 1);
    ExpectCoherent(s, GIFRegTEXA{}, "whole");

    // Complete: not even a block test until an upload clears the completion.
    before = Uploaded();
    s->Update(GSVector4i(0, 0, 128, 128), 0);
    EXPECT_EQ(Uploaded(), before);
    std::mt19937 rng(62);
    UploadRandom(0x200, 2, TC::PSMCT32, GSVector4i(8, 8, 16, 16), rng);
    EXPECT_EQ(s->complete_levels, 0);
    s->Update(GSVector4i(0, 0, 128, 128), 0);
    // One page of 64x32 texels came again.
    EXPECT_EQ(Uploaded() - before, 64.0 * 32 * 4);
    ExpectCoherent(s, GIFRegTEXA{}, "after upload");
}

TEST_F(SourceUpdate, ALevelWithTheSameTex0IsUploadedOnce) {
    GSConfig.TexturePreload = 0;
    FillRandom(*mem, 63);
    const GSVector2T<int> lod{0, 1};
    const GIFRegTEX0 t = Tex0(0x200, 2, TC::PSMCT32, 7, 7);
    Source* s = tc->LookupSource(true, t, GIFRegTEXA{}, repeat, GSVector4i(0, 0, 128, 128), &lod, false, false,
                                 GIFRegFRAME{}, true, true);
    ASSERT_NE(s, nullptr);
    const GIFRegTEX0 level1 = Tex0(0x1000, 1, TC::PSMCT32, 6, 6);
    double before = Uploaded();
    s->UpdateLayer(level1, GSVector4i(0, 0, 64, 64), 1);
    const double once = Uploaded() - before;
    EXPECT_EQ(once, 64.0 * 64 * 4);
    s->UpdateLayer(level1, GSVector4i(0, 0, 64, 64), 1);
    EXPECT_EQ(Uploaded() - before, once);
    EXPECT_EQ(s->TEX0.TBP0, 0x200u);
}

TEST_F(SourceUpdate, UnusedSourcesAgeOutByTheirSize) {
    struct Row {
        u8 preload;
        u32 tw, th;
        int frames_kept;
    };
    // Preloadable sizes outside the hash cache stay 30 frames, the rest 3.
    const Row rows[] = {{1, 10, 8, 30}, {1, 10, 9, 3}, {0, 6, 6, 3}, {1, 6, 6, 30}};
    for (const Row& row : rows) {
        tc->RemoveAll(true, true, true);
        GSConfig.TexturePreload = row.preload;
        const GIFRegTEX0 t = Tex0(0, 16, TC::PSMCT32, row.tw, row.th);
        ASSERT_NE(tc->LookupSource(true, t, GIFRegTEXA{}, repeat, GSVector4i(0, 0, 64, 64), nullptr, false, false,
                                   GIFRegFRAME{}, true, true),
                  nullptr);
        for (int f = 0; f < row.frames_kept; f++)
            tc->IncAge();
        EXPECT_EQ(tc->GetSourceMap().size(), 1u) << row.tw << "x" << row.th;
        tc->IncAge();
        EXPECT_EQ(tc->GetSourceMap().size(), 0u) << row.tw << "x" << row.th;
        EXPECT_EQ(tc->GetSourceMemoryUsage(), 0u) << row.tw << "x" << row.th;
    }
}

TEST_F(SourceUpdate, AWholeLevelIsHashedAndReuploadedOnlyWhenItChanged) {
    GSConfig.TexturePreload = 1;  // preloaded, but a 32-bit texture stays out of the hash cache
    FillRandom(*mem, 64);
    const GIFRegTEX0 t = Tex0(0x200, 2, TC::PSMCT32, 7, 7);
    Source* s = tc->LookupSource(true, t, GIFRegTEXA{}, repeat, GSVector4i(0, 0, 16, 16), nullptr, false, false,
                                 GIFRegFRAME{}, true, true);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->hash_entry, nullptr);
    EXPECT_EQ(s->hashed_levels, 1);
    const u64 hash = s->level_hash[0];
    ExpectCoherent(s, GIFRegTEXA{}, "preloaded");
    // An upload of the same bytes: hashed again, same hash.
    tc->InvalidateVideoMem(GSLocalMemory::GetOffset(0x200, 2, TC::PSMCT32), GSVector4i(0, 0, 8, 8), true);
    s->Update(GSVector4i(0, 0, 16, 16), 0);
    EXPECT_EQ(s->level_hash[0], hash);
    std::mt19937 rng(65);
    UploadRandom(0x200, 2, TC::PSMCT32, GSVector4i(100, 100, 101, 101), rng);
    s->Update(GSVector4i(0, 0, 16, 16), 0);
    EXPECT_NE(s->level_hash[0], hash);
    ExpectCoherent(s, GIFRegTEXA{}, "changed");
}

}  // namespace
}  // namespace tctest

namespace tctest {
namespace {

TEST_F(SourceUpdate, ReadingASourceBackWritesItsTexelsIntoGSMemory) {
    GSConfig.TexturePreload = 0;
    FillRandom(*mem, 66);
    const GIFRegTEX0 t = Tex0(0x800, 1, TC::PSMCT32, 6, 5);
    Source* s = tc->LookupSource(true, t, GIFRegTEXA{}, repeat, GSVector4i(0, 0, 64, 32), nullptr, false, false,
                                 GIFRegFRAME{}, true, true);
    ASSERT_NE(s, nullptr);
    std::vector<u32> before;
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            before.push_back(ReadRaw(*mem, TC::PSMCT32, x, y, 0x800, 1));
    // GS memory changes behind the cache's back; reading the source back restores a rectangle.
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++)
            WriteRaw(*mem, TC::PSMCT32, x, y, 0x800, 1, 0);
    tc->Read(s, GSVector4i(8, 4, 40, 20));
    for (int y = 0; y < 32; y++)
        for (int x = 0; x < 64; x++) {
            const bool inside = x >= 8 && x < 40 && y >= 4 && y < 20;
            ASSERT_EQ(ReadRaw(*mem, TC::PSMCT32, x, y, 0x800, 1), inside ? before[y * 64 + x] : 0u) << x << "," << y;
        }
    // An empty rectangle reads nothing.
    tc->Read(s, GSVector4i(0, 0, 0, 0));
}

}  // namespace
}  // namespace tctest
