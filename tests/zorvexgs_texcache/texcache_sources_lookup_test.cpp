// Which source a draw gets: cached, a view of a target, or new from GS memory; and which writes
// remove sources or only mark their blocks missing.
#include "tests/zorvexgs_texcache/source_kit.h"

#include <algorithm>

namespace tctest {
namespace {

class SourceLookup : public SourceTest {
protected:
    Source* LookupR(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP, const GSVector4i& r,
                    const GSVector2T<int>* lod = nullptr, bool shuffle = false, GIFRegFRAME FRAME = {}) {
        return tc->LookupSource(true, TEX0, GIFRegTEXA{}, CLAMP, r, lod, shuffle, false, FRAME, true, true);
    }
    Target* DrawnTarget(u32 bp, u32 bw, u32 psm, int w, int h) {
        Target* t = tc->CreateTarget(Tex0(bp, bw, psm), {w, h}, {w, h}, 1.0f, TC::RenderTarget, true, 0, false, false,
                                     false, GSVector4i(0, 0, w, h));
        t->dirty.clear();
        t->valid_rgb = t->valid_alpha_low = t->valid_alpha_high = true;
        t->UpdateDrawn(t->valid);
        t->age = 0;
        return t;
    }
    const GIFRegCLAMP repeat = Clamp(0, 0, 0, 0, 0, 0);
};

TEST_F(SourceLookup, TheGuardsRefuseOrBypassTheCache) {
    GIFRegTEX0 wide = Tex0(0, 32, TC::PSMCT32, 11, 4);
    EXPECT_EQ(LookupR(wide, repeat, GSVector4i(0, 0, 64, 16)), nullptr);
    Source* clamped = LookupR(wide, Clamp(2, 0, 999, 0, 0, 0), GSVector4i(0, 0, 64, 16));
    ASSERT_NE(clamped, nullptr);
    EXPECT_EQ(clamped->region.GetMaxX(), 1000);
    EXPECT_EQ(tc->GetSourceMap().size(), 1u);

    // An invalid format with an absurd width is read once, for this draw only.
    GIFRegTEX0 bad = Tex0(0x200, 40, 3, 6, 6);
    Source* temp = LookupR(bad, repeat, GSVector4i(0, 0, 64, 64));
    ASSERT_NE(temp, nullptr);
    EXPECT_EQ(tc->GetTemporarySource(), temp);
    EXPECT_EQ(tc->GetSourceMap().size(), 1u);
    GIFRegTEX0 good = Tex0(0x200, 40, TC::PSMCT32, 6, 6);
    Source* kept = LookupR(good, repeat, GSVector4i(0, 0, 64, 64));
    EXPECT_NE(kept, tc->GetTemporarySource());
    EXPECT_EQ(tc->GetSourceMap().size(), 2u);
    EXPECT_EQ(LookupR(good, repeat, GSVector4i(0, 0, 64, 64)), kept);
}

TEST_F(SourceLookup, CachedSourcesMatchOnTheirKeys) {
    FillRandom(*mem, 9);
    const GIFRegTEX0 t = Tex0(0x400, 2, TC::PSMCT32, 7, 7);
    const GSVector2T<int> lod03{0, 3}, lod02{0, 2};
    struct Row {
        const char* name;
        GIFRegCLAMP clamp_a, clamp_b;
        GSVector4i r_b;
        const GSVector2T<int>* lod_a;
        const GSVector2T<int>* lod_b;
        bool same;
    };
    const Row rows[] = {
        {"same keys", repeat, repeat, GSVector4i(0, 0, 128, 128), nullptr, nullptr, true},
        {"other region", Clamp(2, 0, 63, 2, 0, 63), Clamp(2, 0, 31, 2, 0, 63), GSVector4i(0, 0, 32, 64), nullptr,
         nullptr, false},
        {"clamp covered", Clamp(1, 0, 0, 1, 0, 0), Clamp(1, 0, 0, 1, 0, 0), GSVector4i(0, 0, 100, 50), nullptr, nullptr,
         true},
        {"mip range differs", repeat, repeat, GSVector4i(0, 0, 128, 128), &lod03, &lod02, false},
        {"mip range equal", repeat, repeat, GSVector4i(0, 0, 128, 128), &lod03, &lod03, true},
    };
    for (const Row& row : rows) {
        tc->RemoveAll(true, true, true);
        Source* a = LookupR(t, row.clamp_a, GSVector4i(0, 0, 128, 128), row.lod_a);
        Source* b = LookupR(t, row.clamp_b, row.r_b, row.lod_b);
        ASSERT_NE(a, nullptr) << row.name;
        ASSERT_NE(b, nullptr) << row.name;
        EXPECT_EQ(a == b, row.same) << row.name;
    }
    // TEXA is a key only where it changes the texels.
    tc->RemoveAll(true, true, true);
    const GIFRegTEX0 t16 = Tex0(0x400, 2, TC::PSMCT16, 6, 6);
    Source* a = tc->LookupSource(true, t16, Texa(1, 0, 2), repeat, GSVector4i(0, 0, 64, 64), nullptr, false, false,
                                 GIFRegFRAME{}, true, true);
    Source* b = tc->LookupSource(true, t16, Texa(3, 0, 2), repeat, GSVector4i(0, 0, 64, 64), nullptr, false, false,
                                 GIFRegFRAME{}, true, true);
    EXPECT_NE(a, b);
    ExpectCoherent(b, Texa(3, 0, 2), "texa");
    Source* c = tc->LookupSource(true, t, Texa(1, 0, 2), repeat, GSVector4i(0, 0, 64, 64), nullptr, false, false,
                                 GIFRegFRAME{}, true, true);
    Source* d = tc->LookupSource(true, t, Texa(3, 0, 2), repeat, GSVector4i(0, 0, 64, 64), nullptr, false, false,
                                 GIFRegFRAME{}, true, true);
    EXPECT_EQ(c, d);
}

TEST_F(SourceLookup, ATargetAtTheTextureIsSampledAndInsideRtModesReachFurther) {
    Target* t = DrawnTarget(0x000, 2, TC::PSMCT32, 128, 128);
    // At its base: the target itself.
    Source* at = LookupR(Tex0(0x000, 2, TC::PSMCT32, 7, 7), repeat, GSVector4i(0, 0, 128, 128));
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->from_target, t);
    EXPECT_TRUE(at->target_direct);
    EXPECT_EQ(at->texture, t->texture);

    // Inside it, two page rows down: only texture-inside-target modes find it.
    const GIFRegTEX0 inside = Tex0(0x000 + 2 * 32 * 2, 2, TC::PSMCT32, 6, 5);
    GSConfig.TextureInsideRt = 0;
    Source* mem_src = LookupR(inside, repeat, GSVector4i(0, 0, 64, 32));
    ASSERT_NE(mem_src, nullptr);
    EXPECT_EQ(mem_src->from_target, nullptr);
    for (const u8 mode : {1, 2}) {
        tc->RemoveAll(true, false, false);
        GSConfig.TextureInsideRt = mode;
        Source* in_rt = LookupR(inside, repeat, GSVector4i(0, 0, 64, 32));
        ASSERT_NE(in_rt, nullptr);
        EXPECT_EQ(in_rt->from_target, t) << int{mode};
        EXPECT_EQ(in_rt->region.GetMinY(), 64) << int{mode};
        EXPECT_EQ(in_rt->region.GetMinX(), 0) << int{mode};
        EXPECT_EQ(in_rt->texture, t->texture) << int{mode};
    }
    GSConfig.TextureInsideRt = 1;

    // A 4-bit texture never samples a target while that lookup is off.
    Source* t4 = LookupR(Tex0(0x000, 2, TC::PSMT4, 7, 7), repeat, GSVector4i(0, 0, 128, 128));
    ASSERT_NE(t4, nullptr);
    EXPECT_EQ(t4->from_target, nullptr);
}

TEST_F(SourceLookup, SixteenBitShufflesWithoutATargetAreHalved) {
    GIFRegFRAME frame;
    frame.FBP = 0x100 / 32;
    frame.FBW = 4;
    // No target anywhere, TBW differs from FBW: halved across, read as 32-bit.
    Source* s = LookupR(Tex0(0x800, 2, TC::PSMCT16, 7, 6), repeat, GSVector4i(0, 0, 128, 64), nullptr, true, frame);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->TEX0.PSM, TC::PSMCT32);
    EXPECT_EQ(s->from_target, nullptr);

    // At the frame buffer with FBW 20: a colour target of width 10.
    frame.FBP = 0x800 / 32;
    frame.FBW = 20;
    tc->RemoveAll(true, true, true);
    Source* f = LookupR(Tex0(0x800, 20, TC::PSMCT16, 7, 6), repeat, GSVector4i(0, 0, 128, 64), nullptr, true, frame);
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u);
    EXPECT_EQ(tc->GetTargets(TC::RenderTarget).front()->TEX0.TBW, 10u);
    EXPECT_EQ(f->from_target, tc->GetTargets(TC::RenderTarget).front());
}

TEST_F(SourceLookup, ARecentUploadBoundsANewClampedSource) {
    FillRandom(*mem, 12);
    const GIFRegTEX0 t = Tex0(0x600, 4, TC::PSMCT32, 8, 8);
    const GIFRegCLAMP clamp = Clamp(1, 0, 0, 1, 0, 0);
    struct Row {
        u64 upload_draw;
        bool bounded;
    };
    for (const Row row : {Row{90, true}, Row{89, false}}) {
        tc->RemoveAll(true, true, true);
        renderer->transfers.clear();
        renderer->AddTransfer(0x600, 4, TC::PSMCT32, GSVector4i(0, 0, 100, 40), 0, row.upload_draw);
        renderer->AddTransfer(0x2000, 1, TC::PSMCT32, GSVector4i(0, 0, 8, 8), 0, 100);
        const GSVector4i range(0, 0, 50, 30);
        Source* s = tc->CreateSource(t, GIFRegTEXA{}, clamp, nullptr, 0, 0, nullptr, &range, nullptr,
                                     GSTextureCache::SourceRegion(), false);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->region.HasX(), row.bounded) << row.upload_draw;
        if (row.bounded) {
            EXPECT_EQ(s->region.GetMaxX(), 100);
            EXPECT_EQ(s->region.GetMaxY(), 40);
            s->Update(range, 0);
            ExpectCoherent(s, GIFRegTEXA{}, "bounded");
        }
    }
}

TEST_F(SourceLookup, ATargetWrittenOverOrDrawnInAnotherLayoutGivesWayToGSMemory) {
    FillRandom(*mem, 41);
    // Every channel of everything the target held was uploaded over: it goes with its views.
    Target* t = DrawnTarget(0x800, 2, TC::PSMCT32, 128, 64);
    Source* view = LookupR(Tex0(0x800, 2, TC::PSMCT32, 6, 6), repeat, GSVector4i(0, 0, 64, 64));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->from_target, t);
    RGBAMask all;
    all._u32 = 0xF;
    TC::AddDirtyRectTarget(t, GSVector4i(0, 0, 128, 64), TC::PSMCT32, 2, all);
    Source* s = LookupR(Tex0(0x800, 2, TC::PSMCT32, 7, 6), repeat, GSVector4i(0, 0, 128, 64));
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(tc->GetTargets(TC::RenderTarget).empty());
    EXPECT_EQ(s->from_target, nullptr);
    // The view went with it (the new source may reuse its memory, so count what is left).
    EXPECT_EQ(tc->GetSourceMap().size(), 1u);
    for (Source* left : tc->GetSourceMap().m_surfaces)
        EXPECT_FALSE(left->from_gpu);
    ExpectCoherent(s, GIFRegTEXA{}, "after the stale target");

    // An 8-bit alpha texture over a 16-bit target: what was drawn is read back first, and the
    // texture comes from GS memory.
    tc->RemoveAll(true, true, true);
    Target* t16 = DrawnTarget(0x1000, 2, TC::PSMCT16, 128, 64);
    g_gs_device->ClearRenderTarget(t16->texture, 0x80FF00FFu);
    RandomClut(42);
    Source* p8h = LookupR(Tex0(0x1000, 2, TC::PSMT8H, 7, 6), repeat, GSVector4i(0, 0, 128, 64));
    ASSERT_NE(p8h, nullptr);
    EXPECT_EQ(p8h->from_target, nullptr);
    EXPECT_TRUE(t16->drawn.rempty());
    EXPECT_EQ(ReadRaw(*mem, TC::PSMCT16, 3, 3, 0x1000, 2), 0xFC1Fu);
    ExpectCoherent(p8h, GIFRegTEXA{}, "after the readback");
}

// A draw inside a target in a layout the target cannot hold: the target goes, unless the draw's
// own source samples it, in which case it keeps the rows above the draw.
TEST_F(SourceLookup, ADrawTargetInsideTheSourcesTargetTrimsItInsteadOfDroppingIt) {
    GSConfig.TextureInsideRt = 1;
    for (const bool with_source : {true, false}) {
        tc->RemoveAll(true, true, true);
        Target* t = DrawnTarget(0x000, 2, TC::PSMCT32, 128, 128);
        Source* s = with_source ? LookupR(Tex0(0x000, 2, TC::PSMCT32, 7, 7), repeat, GSVector4i(0, 0, 128, 128))
                                : nullptr;
        if (with_source) {
            ASSERT_NE(s, nullptr);
            ASSERT_TRUE(s->target_direct);
            ASSERT_EQ(s->from_target, t);
        }
        // Two page rows down (64 rows), drawn as 16-bit.
        tc->LookupDrawTarget(Tex0(0x080, 2, TC::PSMCT16), {128, 64}, 1.0f, TC::RenderTarget, true, 0, false, true,
                             true, GSVector4i(0, 0, 128, 32), false, false, false, s);
        bool kept = false;
        for (Target* left : tc->GetTargets(TC::RenderTarget))
            kept |= left == t;
        EXPECT_EQ(kept, with_source);
        if (kept) {
            EXPECT_EQ(t->valid.w, 64);
            EXPECT_LE(s->valid.w, 64);
            EXPECT_EQ(t->end_block, GSLocalMemory::GetEndBlockAddress(0, 2, TC::PSMCT32, t->valid));
            EXPECT_EQ(s->texture, t->texture);
        }
    }
}

// A shuffle drawing an 8-bit channel of one target into the middle of another, one page column
// in: the other target is not the draw's.
TEST_F(SourceLookup, AnEightBitChannelShuffleDoesNotDrawIntoAnotherTargetsColumn) {
    GSConfig.TextureInsideRt = 1;
    renderer->channel_shuffle = true;
    struct Row {
        u32 src_psm;
        bool other_kept;
    };
    for (const Row row : {Row{TC::PSMT8, false}, Row{TC::PSMCT32, true}}) {
        tc->RemoveAll(true, true, true);
        Target* f = DrawnTarget(0x000, 2, TC::PSMCT32, 128, 64);
        Source* s = LookupR(Tex0(0x000, 2, row.src_psm, 7, 6), repeat, GSVector4i(0, 0, 128, 64));
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->from_target, f);
        Target* t = DrawnTarget(0x1000, 2, TC::PSMCT32, 128, 64);
        t->last_draw = 10;
        renderer->frame_fbw = 1;
        Target* r = tc->LookupDrawTarget(Tex0(0x1020, 1, TC::PSMCT32), {64, 32}, 1.0f, TC::RenderTarget, true, 0, false,
                                         true, true, GSVector4i(0, 0, 64, 32), true, false, false, s);
        bool kept = false;
        for (Target* left : tc->GetTargets(TC::RenderTarget))
            kept |= left == t;
        EXPECT_EQ(kept, row.other_kept) << row.src_psm;
        EXPECT_EQ(r == t, row.other_kept) << row.src_psm;
    }
}

TEST_F(SourceLookup, RegionsAndRepeatsFollowTheClampAndTheBufferWidth) {
    struct RegionRow {
        const char* name;
        u32 tw;
        GIFRegCLAMP clamp;
        bool has_x;
        int min_u, max_u;
    };
    const RegionRow regions[] = {
        {"clamp covering all", 8, Clamp(2, 0, 255, 0, 0, 0), false, 0, 0},
        {"clamp one past", 8, Clamp(2, 0, 256, 0, 0, 0), true, 0, 257},
        {"clamp inside", 8, Clamp(2, 10, 20, 0, 0, 0), true, 10, 21},
        {"clamp reversed", 8, Clamp(2, 20, 10, 0, 0, 0), false, 0, 0},
        {"repeat without mask", 8, Clamp(3, 0, 77, 0, 0, 0), false, 0, 0},
        {"repeat with mask", 8, Clamp(3, 15, 32, 0, 0, 0), true, 32, 48},
        {"plain repeat", 8, Clamp(0, 5, 9, 0, 0, 0), false, 0, 0},
    };
    for (const RegionRow& row : regions) {
        const auto region = GSTextureCache::CreateSourceRegion(Tex0(0, 4, TC::PSMCT32, row.tw, 4), row.clamp);
        EXPECT_EQ(region.HasX(), row.has_x) << row.name;
        if (row.has_x) {
            EXPECT_EQ(region.GetMinX(), row.min_u) << row.name;
            EXPECT_EQ(region.GetMaxX(), row.max_u) << row.name;
        }
    }
    GSTextureCache::SourceRegion narrow;
    narrow.SetX(5, 6);
    const auto level3 = GSTextureCache::AdjustRegionForMipmap(narrow, 3);
    EXPECT_EQ(level3.GetMinX(), 0);
    EXPECT_EQ(level3.GetMaxX(), 1);
    EXPECT_FALSE(level3.HasY());

    // Repeating: wider than the buffer, or the 8-bit sizes that wrap a narrow buffer.
    GSConfig.TexturePreload = 0;
    struct RepeatRow {
        GIFRegTEX0 tex0;
        bool repeating;
    };
    const RepeatRow repeats[] = {
        {Tex0(0, 1, TC::PSMT8, 7, 7), true},   {Tex0(0, 1, TC::PSMT8, 7, 6), false},
        {Tex0(0, 1, TC::PSMT8, 8, 5), true},   {Tex0(0, 1, TC::PSMT4, 7, 7), false},
        {Tex0(0, 1, TC::PSMCT32, 7, 5), true}, {Tex0(0, 2, TC::PSMCT32, 7, 5), false},
    };
    for (const RepeatRow& row : repeats) {
        tc->RemoveAll(true, true, true);
        Source* s = LookupR(row.tex0, repeat, GSVector4i(0, 0, 1 << row.tex0.TW, 1 << row.tex0.TH));
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->repeating, row.repeating) << "psm " << row.tex0.PSM << " tw " << row.tex0.TW << " th "
                                               << row.tex0.TH;
        EXPECT_EQ(s->page_tiles != nullptr, row.repeating);
    }
}

TEST_F(SourceLookup, AGpuClutIsNeverServedACpuExpandedTexture) {
    RandomClut(50);
    FillRandom(*mem, 51);
    const GIFRegTEX0 t8 = Tex0(0x400, 2, TC::PSMT8, 6, 6);
    Source* cpu = LookupR(t8, repeat, GSVector4i(0, 0, 64, 64));
    ASSERT_NE(cpu, nullptr);
    ASSERT_EQ(cpu->palette_tex, nullptr);
    GSTexture* gpu = g_gs_device->CreateTexture(256, 1, 1, GSTexture::Format::Color);
    renderer->gpu_clut = gpu;
    Source* with_gpu = LookupR(t8, repeat, GSVector4i(0, 0, 64, 64));
    ASSERT_NE(with_gpu, nullptr);
    EXPECT_NE(with_gpu, cpu);
    EXPECT_EQ(with_gpu->palette_tex, gpu);
    EXPECT_EQ(with_gpu->texture->GetFormat(), GSTexture::Format::UNorm8);
    EXPECT_FALSE(with_gpu->alpha_range_valid);
    // The indexed source is found again and keeps the GPU palette.
    EXPECT_EQ(LookupR(t8, repeat, GSVector4i(0, 0, 64, 64)), with_gpu);
    EXPECT_EQ(with_gpu->palette_tex, gpu);
    // Without the GPU palette, an indexed hit gets a palette of GS memory's CLUT again.
    renderer->gpu_clut = nullptr;
    Source* back = LookupR(t8, repeat, GSVector4i(0, 0, 64, 64));
    ASSERT_NE(back, nullptr);
    if (back == with_gpu) {
        EXPECT_NE(back->palette_tex, gpu);
        EXPECT_NE(back->palette_obj, nullptr);
    }
    tc->RemoveAll(true, true, true);
    g_gs_device->Recycle(gpu);
}

TEST_F(SourceLookup, DepthSourcesSampleTheDepthTargetThatHoldsTheAddress) {
    GSConfig.TextureInsideRt = 0;
    // Without a depth target: none for a caller that does not sample depth itself.
    EXPECT_EQ(tc->LookupDepthSource(false, Tex0(0, 2, TC::PSMZ32, 7, 7), GIFRegTEXA{}, repeat,
                                    GSVector4i(0, 0, 128, 128), false, false, GIFRegFRAME{}, true, true),
              nullptr);
    Target* z = tc->CreateTarget(Tex0(0x000, 2, TC::PSMZ32), {128, 128}, {128, 128}, 1.0f, TC::DepthStencil, true, 0,
                                 false, false, false, GSVector4i(0, 0, 128, 128));
    ASSERT_NE(z, nullptr);
    z->dirty.clear();
    z->age = 0;
    Source* at = tc->LookupDepthSource(true, Tex0(0x000, 2, TC::PSMZ32, 7, 7), GIFRegTEXA{}, repeat,
                                       GSVector4i(0, 0, 128, 128), false, false, GIFRegFRAME{}, true, true);
    ASSERT_NE(at, nullptr);
    EXPECT_EQ(at->from_target, z);
    EXPECT_EQ(at->texture, z->texture);
    EXPECT_FALSE(at->region.HasY());
    // Two page rows in: translated into the target even in mode 0.
    Source* in = tc->LookupDepthSource(true, Tex0(0x080, 2, TC::PSMZ32, 7, 5), GIFRegTEXA{}, repeat,
                                       GSVector4i(0, 0, 128, 32), false, false, GIFRegFRAME{}, true, true);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->from_target, z);
    EXPECT_EQ(in->region.GetMinY(), 64);
    // The same depth texture again is the cached source.
    EXPECT_EQ(tc->LookupDepthSource(true, Tex0(0x000, 2, TC::PSMZ32, 7, 7), GIFRegTEXA{}, repeat,
                                    GSVector4i(0, 0, 128, 128), false, false, GIFRegFRAME{}, true, true),
              at);
    // The depth-emulation switch off: none at all.
    TC::s_depth_emulation_off = true;
    EXPECT_EQ(tc->LookupDepthSource(true, Tex0(0x000, 2, TC::PSMZ32, 7, 7), GIFRegTEXA{}, repeat,
                                    GSVector4i(0, 0, 128, 128), false, false, GIFRegFRAME{}, true, true),
              nullptr);
    TC::s_depth_emulation_off = false;
}

class SourceInvalidation : public SourceLookup {};

TEST_F(SourceInvalidation, UploadsRemoveOrMarkSourcesByKind) {
    FillRandom(*mem, 21);
    std::mt19937 rng(22);

    // An upload that exactly covers a colour target takes the target and its sources with it.
    Target* t = DrawnTarget(0x800, 2, TC::PSMCT32, 128, 64);
    Source* view = LookupR(Tex0(0x800, 2, TC::PSMCT32, 7, 6), repeat, GSVector4i(0, 0, 128, 64));
    ASSERT_NE(view, nullptr);
    ASSERT_EQ(view->from_target, t);
    UploadRandom(0x800, 2, TC::PSMCT32, GSVector4i(0, 0, 128, 64), rng);
    EXPECT_TRUE(tc->GetTargets(TC::RenderTarget).empty());
    EXPECT_EQ(tc->GetSourceMap().size(), 0u);

    // A hash-cache source goes with any upload into its pages.
    GSConfig.TexturePreload = 2;
    Source* hashed = LookupR(Tex0(0x1000, 1, TC::PSMCT32, 6, 6), repeat, GSVector4i(0, 0, 64, 64));
    ASSERT_NE(hashed, nullptr);
    ASSERT_NE(hashed->hash_entry, nullptr);
    UploadRandom(0x1000, 1, TC::PSMCT32, GSVector4i(60, 60, 61, 61), rng);
    EXPECT_EQ(tc->GetSourceMap().size(), 0u);
    EXPECT_EQ(tc->GetHashCache().begin()->second.refcount, 0u);

    // A preloadable source outside the hash cache is only marked incomplete.
    GSConfig.TexturePreload = 1;
    Source* marked = LookupR(Tex0(0x1000, 4, TC::PSMCT32, 8, 8), repeat, GSVector4i(0, 0, 256, 256));
    ASSERT_NE(marked, nullptr);
    ASSERT_EQ(marked->hash_entry, nullptr);
    EXPECT_NE(marked->complete_levels, 0);
    UploadRandom(0x1000, 4, TC::PSMCT32, GSVector4i(0, 0, 8, 8), rng);
    EXPECT_EQ(tc->GetSourceMap().size(), 1u);
    EXPECT_EQ(marked->complete_levels, 0);
    ExpectCoherent(LookupR(marked->TEX0, repeat, GSVector4i(0, 0, 256, 256)), GIFRegTEXA{}, "marked");
}

TEST_F(SourceInvalidation, TheCachesOwnWritesNeverTouchTargets) {
    Target* t = DrawnTarget(0x000, 1, TC::PSMCT32, 64, 64);
    std::mt19937 rng(3);
    UploadRandom(0x000, 1, TC::PSMCT32, GSVector4i(0, 0, 64, 64), rng, false);
    ASSERT_EQ(tc->GetTargets(TC::RenderTarget).size(), 1u);
    EXPECT_EQ(tc->GetTargets(TC::RenderTarget).front(), t);
    EXPECT_TRUE(t->dirty.empty());
}

// The block-range walk counts its pages from the write's base, not from the first written block:
// a source on a later page stays registered, and the page walk still clears the blocks it read.
TEST_F(SourceInvalidation, TheBlockRangeWalkStartsAtTheBase) {
    GSConfig.TexturePreload = 0;
    FillRandom(*mem, 31);
    Source* first = LookupR(Tex0(0x000, 1, TC::PSMCT32, 6, 5), repeat, GSVector4i(0, 0, 64, 32));
    Source* later = LookupR(Tex0(0x040, 1, TC::PSMCT32, 6, 5), repeat, GSVector4i(0, 0, 64, 32));
    ASSERT_NE(first, nullptr);
    ASSERT_NE(later, nullptr);
    ASSERT_EQ(tc->GetSourceMap().size(), 2u);
    std::mt19937 rng(32);
    // Rows 64..95 of a one-page-wide buffer at block 0: page 2, block 0x40 onwards.
    UploadRandom(0x000, 1, TC::PSMCT32, GSVector4i(0, 64, 64, 96), rng, false);
    EXPECT_EQ(tc->GetSourceMap().m_surfaces.count(first), 0u);
    ASSERT_EQ(tc->GetSourceMap().m_surfaces.count(later), 1u);
    EXPECT_EQ(later->complete_levels, 0);
    Source* again = LookupR(Tex0(0x040, 1, TC::PSMCT32, 6, 5), repeat, GSVector4i(0, 0, 64, 32));
    EXPECT_EQ(again, later);
    ExpectCoherent(again, GIFRegTEXA{}, "later page");
}

TEST_F(SourceInvalidation, ASourceFromMemoryDropsAStaleTargetAtItsAddress) {
    Target* t = DrawnTarget(0x1800, 2, TC::PSMCT32, 128, 64);
    RGBAMask all;
    all._u32 = 0xF;
    TC::AddDirtyRectTarget(t, GSVector4i(0, 0, 16, 16), TC::PSMCT32, 2, all);
    Source* s = tc->CreateSource(Tex0(0x1800, 2, TC::PSMCT32, 7, 6), GIFRegTEXA{}, repeat, nullptr, 0, 0, nullptr,
                                 nullptr, nullptr, GSTextureCache::SourceRegion(), false);
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(tc->GetTargets(TC::RenderTarget).empty());
}

}  // namespace
}  // namespace tctest
