// EE writes under targets: how they are recorded, merged, uploaded and read back.
#include "texcache_kit.h"

#include <functional>

namespace tctest {
namespace {

// Builds a channel mask from packed bits: 15 selects all four channels, and 8 selects alpha alone.
RGBAMask Mask(u32 m) {
    RGBAMask r;
    r._u32 = m;
    return r;
}

// A colour target with a valid 640 x 256 area and nothing pending.
Target* MakeTarget(GSTextureCache& tc, u32 bp = 0, u32 psm = TC::PSMCT32) {
    // A buffer width of 10 means 10 * 64 = 640 pixels, which matches the target's size, so
    // rectangles in the tests can be given in plain pixel coordinates.
    Target* t = tc.CreateTarget(Tex0(bp, 10, psm), {640, 256}, {640, 256}, 1.0f, TC::RenderTarget, true, 0, false,
                                false, false, GSVector4i(0, 0, 640, 256));
    // Creation may queue a load from GS memory. Dropping it means that each entry a test later
    // finds in the list came from its own writes.
    t->dirty.clear();
    // The tests clear textures with unscaled alpha.
    t->rt_alpha_scaled = false;
    return t;
}

// Rectangles are left, top, right, bottom with the last two exclusive, so (0, 0, 64, 32) and (0,
// 32, 64, 64) touch without overlapping. Both the number of entries and their order are checked.
TEST_F(CacheTest, DirtyRectanglesMergeAsWritesArrive) {
    struct Write {
        GSVector4i r;
        u32 bw;
        u32 mask;
    };
    struct Case {
        const char* name;
        std::vector<Write> writes;
        std::vector<GSVector4i> expected;
        std::vector<GSVector4i> already;  // entries in the list before the writes
    };
    // In the case with older entries, the write (0, 32, 64, 64) first joins the last entry (0, 0,
    // 64, 32) into (0, 0, 64, 64). The older (0, 0, 640, 256) contains that result, yet both stay,
    // so two entries are expected.
    const Case cases[] = {
        {"vertical neighbours share left and right edges and become one",
         {{{0, 0, 64, 32}, 10, 15}, {{0, 32, 64, 64}, 10, 15}, {{0, 64, 64, 96}, 10, 15}},
         {{0, 0, 64, 96}},
         {}},
        {"horizontal neighbours share top and bottom",
         {{{0, 0, 64, 32}, 10, 15}, {{64, 0, 128, 32}, 10, 15}},
         {{0, 0, 128, 32}},
         {}},
        {"a write inside the last one adds nothing",
         {{{0, 0, 128, 64}, 10, 15}, {{8, 8, 16, 16}, 10, 15}},
         {{0, 0, 128, 64}},
         {}},
        {"another width is kept apart",
         {{{0, 0, 64, 32}, 10, 15}, {{0, 32, 64, 64}, 5, 15}},
         {{0, 0, 64, 32}, {0, 32, 64, 64}},
         {}},
        {"other channels are kept apart",
         {{{0, 0, 64, 32}, 10, 15}, {{0, 32, 64, 64}, 10, 8}},
         {{0, 0, 64, 32}, {0, 32, 64, 64}},
         {}},
        {"after a merge a containing older entry no longer swallows the write",
         {{{0, 32, 64, 64}, 10, 15}},
         {{0, 0, 640, 256}, {0, 0, 64, 64}},
         {{0, 0, 640, 256}, {0, 0, 64, 32}}},
        {"an empty write is ignored", {{{10, 10, 10, 20}, 10, 15}}, {}, {}},
    };
    for (const Case& c : cases) {
        Target* t = MakeTarget(*tc);
        // These go straight into the list, past AddDirtyRectTarget, since adding them through it
        // could merge them before the case begins.
        for (const GSVector4i& r : c.already)
            t->dirty.emplace_back(r, TC::PSMCT32, 10, Mask(15), false);
        for (const Write& w : c.writes)
            TC::AddDirtyRectTarget(t, w.r, TC::PSMCT32, w.bw, Mask(w.mask), false);
        // Fatal on a mismatch, because the loop below indexes the list up to the expected size.
        ASSERT_EQ(t->dirty.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < c.expected.size(); i++)
            EXPECT_EQ(t->dirty[i].rect, c.expected[i]) << c.name << " entry " << i;
        // The next case makes its target at the same base, so this one has to be gone first.
        tc->RemoveAll(true, true, true);
    }
}

// A full-area write of alpha alone does not make the whole target stale, so the answer is false,
// but both alpha halves lose their valid flags while RGB keeps its own.
TEST_F(CacheTest, FullRectDirtyOfAlphaOnlyClearsBothAlphaFlags) {
    Target* t = MakeTarget(*tc);
    // All three flags start out set, so a flag found clear below was cleared by the calls under
    // test.
    t->valid_alpha_low = t->valid_alpha_high = t->valid_rgb = true;
    TC::AddDirtyRectTarget(t, t->valid, TC::PSMCT32, 10, Mask(8), false);
    EXPECT_FALSE(TC::FullRectDirty(t, 8));
    EXPECT_FALSE(t->valid_alpha_low);
    EXPECT_FALSE(t->valid_alpha_high);
    EXPECT_TRUE(t->valid_rgb);
    // All channels over the whole area: the target is wholly stale.
    t->dirty.clear();
    // With mask 15 no channel is left that the target alone still holds, and the same query now
    // answers true.
    TC::AddDirtyRectTarget(t, t->valid, TC::PSMCT32, 10, Mask(15), false);
    EXPECT_TRUE(TC::FullRectDirty(t));
}

// Follows uploaded words from GS memory into the texture and back again. The steps depend on their
// order: the upload is recorded as dirty, Update loads it, and only then may memory be overwritten
// and read back.
TEST_F(CacheTest, UploadUnderTargetReachesGsMemoryThroughUpdateAndReadback) {
    Target* t = MakeTarget(*tc);
    t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
    g_gs_device->ClearRenderTarget(t->texture, 0x11223344);
    const GSVector4i up(64, 32, 128, 96);
    std::vector<u32> values;
    std::mt19937 rng(5);
    // The top bit is set in each value and clear in 0x11223344, so an uploaded pixel can't be
    // mistaken for the clear colour.
    for (int i = 0; i < up.width() * up.height(); i++)
        values.push_back(rng() | 0x80000000u);
    Upload(0, 10, TC::PSMCT32, up, values);
    ASSERT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u) << "a partial upload keeps the target";
    ASSERT_EQ(t->dirty.size(), 1u);
    EXPECT_EQ(t->dirty[0].rect, up);
    // Loads the pending rectangle into the texture and empties the list. Until this runs, the
    // uploaded words exist only in GS memory, so it must come before FillRandom.
    t->Update(false);
    EXPECT_TRUE(t->dirty.empty());
    // Marks the whole area as drawn, which makes the read-back cover the pixels outside the upload
    // too.
    t->UpdateDrawn(t->valid);
    // Scrambles GS memory so that the values checked below can only have come out of the texture.
    FillRandom(*mem, 9);
    tc->ReadbackAll();
    size_t i = 0;
    for (int y = up.y; y < up.w; y++)
        for (int x = up.x; x < up.z; x++)
            ASSERT_EQ(ReadRaw(*mem, TC::PSMCT32, x, y, 0, 10), values[i++]) << x << "," << y;
    // A pixel outside the upload comes back with the clear colour.
    EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 0, 0, 0, 10), 0x11223344u);
}

// A target drawn whole, then uploads into two far-apart corners of its pages: their bounding box
// covers all it drew, but what lies between them is still only on the device and must reach GS
// memory when it is read: at the read-back of every target after a vsync, and at a read by the EE
// of pixels between the uploads.
TEST_F(CacheTest, DrawnPixelsBetweenTwoFarApartUploadsAreReadBack) {
    struct Case {
        const char* name;
        int age;
        std::function<void()> read;
    };
    const Case cases[] = {
        {"every target after a vsync", 1, [&] { tc->ReadbackAll(); }},
        {"the EE between the uploads", 0,
         [&] {
             // This rectangle touches neither upload but holds the pixel (320, 128) checked below.
             tc->InvalidateLocalMem(GSLocalMemory::GetOffset(0, 10, TC::PSMCT32), GSVector4i(256, 96, 384, 160),
                                    false);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tc->RemoveAll(true, true, true);
        // With memory zeroed, 0x11223344 at the middle pixel proves that the texture was read
        // back.
        std::memset(mem->vm8, 0, GSLocalMemory::m_vmsize);
        Target* t = MakeTarget(*tc);
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        g_gs_device->ClearRenderTarget(t->texture, 0x11223344);
        // The drawn area has to be recorded before the uploads arrive, since the test is about
        // what they leave of it.
        t->UpdateDrawn(t->valid);
        t->age = c.age;
        Upload(0, 10, TC::PSMCT32, GSVector4i(0, 0, 64, 32), std::vector<u32>(64 * 32, 7));
        Upload(0, 10, TC::PSMCT32, GSVector4i(576, 224, 640, 256), std::vector<u32>(64 * 32, 9));
        ASSERT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u);
        EXPECT_FALSE(t->drawn.rempty());
        c.read();
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 320, 128, 0, 10), 0x11223344u);
        // Update was never called, so the texture still has the clear colour under both uploads.
        // Reading 7 and 9 here shows that the read-back left the newer words in memory alone.
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 10, 10, 0, 10), 7u);
        EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 600, 240, 0, 10), 9u);
    }
}

// The upload matches the valid area exactly, so nothing on the device is still needed. The target
// goes away and its bytes leave the memory count.
TEST_F(CacheTest, UploadCoveringWholeTargetDropsIt) {
    Target* t = MakeTarget(*tc);
    t->valid_rgb = true;
    Upload(0, 10, TC::PSMCT32, GSVector4i(0, 0, 640, 256), std::vector<u32>(640 * 256, 7));
    EXPECT_TRUE(tc->GetTargets(TC::RenderTarget).empty());
    EXPECT_EQ(tc->GetTargetMemoryUsage(), 0u);
}

TEST_F(CacheTest, AlphaOnlyWriteOverRgbTargetClearsItsAlphaHalves) {
    struct Case {
        u32 write_psm;
        bool low, high;
    };
    // PSMT8H occupies all eight alpha bits, PSMT4HL the lower four and PSMT4HH the upper four, so
    // a PSMT4HL write clears the low flag and leaves the high one set.
    for (const Case c : {Case{TC::PSMT8H, false, false}, Case{TC::PSMT4HL, false, true}, Case{TC::PSMT4HH, true, false}}) {
        Target* t = MakeTarget(*tc, 0, TC::PSMCT24);
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        Upload(0, 10, c.write_psm, GSVector4i(0, 0, 64, 32), std::vector<u32>(64 * 32, 1));
        EXPECT_EQ(t->valid_alpha_low, c.low) << c.write_psm;
        EXPECT_EQ(t->valid_alpha_high, c.high) << c.write_psm;
        EXPECT_TRUE(t->valid_rgb);
        // A 24-bit target has no alpha to reload, so the write changes flags but queues no upload.
        EXPECT_TRUE(t->dirty.empty());
        tc->RemoveAll(true, true, true);
    }
}

// A read from a base inside a target over an area the GPU drew (a clear here) that an upload has
// partly rewritten: GS memory must end up with the drawn pixels and the uploaded ones.
TEST_F(CacheTest, MixedReadFromInnerBaseKeepsDrawnAndUploadedPixels) {
    struct Case {
        u32 psm;
        int type;
    };
    for (const Case c : {Case{TC::PSMCT32, TC::RenderTarget}, Case{TC::PSMZ32, TC::DepthStencil}}) {
        // At width 1 a page of these formats is 64 x 32 pixels, so the target spans four pages
        // stacked vertically.
        Target* t = tc->CreateTarget(Tex0(0, 1, c.psm), {64, 128}, {64, 128}, 1.0f, c.type, true, 0, false, false,
                                     false, GSVector4i(0, 0, 64, 128));
        t->dirty.clear();
        t->rt_alpha_scaled = false;
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        const u32 drawn_value = c.type == TC::DepthStencil ? 0x00ABCD00u : 0xA0B0C0D0u;
        if (c.type == TC::DepthStencil)
            g_gs_device->ClearDepth(t->texture, devkit::DepthFromZ(drawn_value));
        else
            g_gs_device->ClearRenderTarget(t->texture, drawn_value);
        t->UpdateDrawn(t->valid);
        // B: the last page of the target, uploaded by the EE (values a depth texture holds exactly).
        const GSVector4i B(0, 96, 64, 128);
        std::vector<u32> values(64 * 32);
        for (size_t i = 0; i < values.size(); i++)
            values[i] = 0x00010000u * static_cast<u32>(i & 0x7F) + static_cast<u32>(i);
        Upload(0, 1, c.psm, B, values);
        // The upload stays pending, so the texture still has the drawn value in B and a plain copy
        // of the whole read area would overwrite the new words.
        ASSERT_EQ(t->dirty.size(), 1u);
        // The read starts two pages into the target and covers its drawn rows 64-95 and B.
        tc->InvalidateLocalMem(GSLocalMemory::GetOffset(64, 1, c.psm), GSVector4i(0, 0, 64, 64), false);
        for (int y = 64; y < 96; y++)
            for (int x = 0; x < 64; x++)
                ASSERT_EQ(ReadRaw(*mem, c.psm, x, y, 0, 1), drawn_value) << c.psm << " drawn pixel " << x << "," << y;
        size_t i = 0;
        for (int y = B.y; y < B.w; y++)
            for (int x = B.x; x < B.z; x++)
                ASSERT_EQ(ReadRaw(*mem, c.psm, x, y, 0, 1), values[i++]) << c.psm << " uploaded pixel " << x << "," << y;
        tc->RemoveAll(true, true, true);
    }
}

// The upload at base 32 rewrites the target's second page, rows 32-63, and the read asks for just
// that page. GS memory is already current there, so nothing should be fetched from the device.
TEST_F(CacheTest, ReadOfPagesAllRewrittenByUploadsReadsNothing) {
    TEXCACHE_NEEDS_REFERENCE_DEVICE();
    Target* t = tc->CreateTarget(Tex0(0, 1, TC::PSMCT32), {64, 64}, {64, 64}, 1.0f, TC::RenderTarget, true, 0, false,
                                 false, false, GSVector4i(0, 0, 64, 64));
    t->dirty.clear();
    t->rt_alpha_scaled = false;
    t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
    g_gs_device->ClearRenderTarget(t->texture, 0x55555555);
    t->UpdateDrawn(t->valid);
    const std::vector<u32> values(64 * 32, 0x12345678);
    Upload(32, 1, TC::PSMCT32, GSVector4i(0, 0, 64, 32), values);
    // Counted after the upload, so the comparison below concerns the read alone.
    const size_t downloads = dev->Count("CreateDownloadTexture");
    tc->InvalidateLocalMem(GSLocalMemory::GetOffset(32, 1, TC::PSMCT32), GSVector4i(0, 0, 64, 32), false);
    EXPECT_EQ(dev->Count("CreateDownloadTexture"), downloads);
    // The texture has 0x55555555 at this spot, so a needless read-back would show here as well.
    EXPECT_EQ(ReadRaw(*mem, TC::PSMCT32, 5, 5, 32, 1), 0x12345678u);
}

}  // namespace
}  // namespace tctest
