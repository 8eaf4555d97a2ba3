// The software renderer's texture cache, page counters and output frames.
#include "sw_rig.h"

#include "GS/Renderers/SW/GSRendererSW.h"
#include "GS/Renderers/SW/GSTextureCacheSW.h"

#include <gtest/gtest.h>

namespace swtest {
namespace {

using isa_native::GSRendererSW;

// tbp counts blocks, 32 to a page; tbw counts 64 texels; tw and th are exponents, so 8 and 8 give
// 256 x 256.
GIFRegTEX0 Tex0(u32 tbp, u32 tbw, u32 psm, u32 tw, u32 th) {
    GIFRegTEX0 t;
    t.TBP0 = tbp, t.TBW = tbw, t.PSM = psm, t.TW = tw, t.TH = th;
    return t;
}

TEST(SwTextureCache, LookupKeys) {
    GSLocalMemory mem;
    GSTextureCacheSW cache(mem);
    GIFRegTEXA texa;
    const GIFRegTEX0 base = Tex0(0, 4, 0, 8, 8);
    // The returned pointer is the probe: the same one means the lookup hit this entry, another one
    // means the changed field belongs to the key.
    auto* t = cache.Lookup(base, texa);
    GIFRegTEX0 other = base;
    other.TFX = 2, other.CBP = 0x123;
    EXPECT_EQ(cache.Lookup(other, texa), t) << "TFX and CBP are not part of the key";

    GIFRegTEXA texa2;
    texa2.TA0 = 0x40;
    EXPECT_EQ(cache.Lookup(base, texa2), t) << "a 32-bit texture ignores TEXA";
    GIFRegTEX0 c16 = Tex0(0x100, 4, 2, 8, 8);
    auto* t16 = cache.Lookup(c16, texa);
    EXPECT_EQ(cache.Lookup(c16, texa2), t16) << "TCC 0: TEXA does not matter";
    c16.TCC = 1;
    EXPECT_NE(cache.Lookup(c16, texa2), t16) << "TCC 1 on a 16-bit texture: TEXA is part of the key";

    // The last argument is a key field of its own: with TEX0 and TEXA equal, 9 and 8 must give two
    // textures.
    auto* w9 = cache.Lookup(Tex0(0x200, 4, 0, 9, 8), texa, 9);
    EXPECT_NE(cache.Lookup(Tex0(0x200, 4, 0, 9, 8), texa, 8), w9);
}

TEST(SwTextureCache, AgeingDropsOnTheEleventhVsync) {
    GSLocalMemory mem;
    GSTextureCacheSW cache(mem);
    GIFRegTEXA texa;
    cache.Lookup(Tex0(0, 4, 0, 8, 8), texa);
    for (int i = 0; i < 10; i++)
        cache.IncAge();
    EXPECT_EQ(cache.Count(), 1u);
    cache.IncAge();
    EXPECT_EQ(cache.Count(), 0u);
    // Dropping a texture has to unlink it from its pages too, or page 0's list would go on naming
    // an entry the cache no longer counts.
    EXPECT_TRUE(cache.PageList(0).empty());
}

// A texture repeats when 2^TW texels do not fit its buffer width: TBW 4 covers 256, less than 2^9
// = 512, while TBW 8 covers exactly 512.
TEST(SwTextureCache, RepeatingRule) {
    GSLocalMemory mem;
    struct Case {
        u32 tbw, psm, tw, th;
        bool repeating;
    } cases[] = {{1, 0x13, 6, 6, false}, {1, 0x13, 8, 6, true}, {4, 0, 9, 8, true}, {8, 0, 9, 8, false}};
    for (const Case& c : cases) {
        GSTextureCacheSW::Texture t(mem, 0, Tex0(0, c.tbw, c.psm, c.tw, c.th), GIFRegTEXA());
        EXPECT_EQ(t.repeating, c.repeating) << c.tbw << " " << c.psm << " " << c.tw;
    }
}

TEST(SwTextureCache, UpdateReadsOnlyInvalidBlocksAndInvalidationIsPerPage) {
    GSLocalMemory mem;
    GSTextureCacheSW cache(mem);
    // 128 x 64 PSMCT32 with TBW 2: two pages side by side.
    const GIFRegTEX0 tex0 = Tex0(0, 2, 0, 7, 6);
    auto* t = cache.Lookup(tex0, GIFRegTEXA());
    for (int y = 0; y < 64; y++)
        for (int x = 0; x < 128; x++)
            mem.WritePixel32(x, y, static_cast<u32>(x | (y << 8)), 0, 2);
    ASSERT_TRUE(t->Update(GSVector4i(0, 0, 128, 64)));
    EXPECT_TRUE(t->complete);
    const u64 all = t->BlocksRead();
    // Blocks are 8 x 8 texels in this format, so 128 x 64 is 16 * 8 = 128 of them.
    EXPECT_EQ(all, 128u);
    EXPECT_EQ(reinterpret_cast<const u32*>(t->buffer)[5 * 128 + 70], 70u | (5u << 8));
    ASSERT_TRUE(t->Update(GSVector4i(0, 0, 128, 64)));
    // BlocksRead is a running total, so an unchanged count proves that the second Update read
    // nothing.
    EXPECT_EQ(t->BlocksRead(), all);

    // A 32-bit write to page 1 (the texture's right half).
    const GSOffset page1 = GSLocalMemory::GetOffset(32, 1, 0);
    // The 64 x 32 rectangle at block 32 is exactly one page, which is 8 * 4 = 32 blocks to read
    // again.
    cache.InvalidatePages(page1.pageLooperForRect(GSVector4i(0, 0, 64, 32)), 0);
    EXPECT_FALSE(t->complete);
    // Column 70 is past the first page's 64, so this texel is in the invalidated page. A direct
    // write to memory does not tell the cache anything; the call above does that.
    mem.WritePixel32(70, 5, 0xDEADBEEF, 0, 2);
    ASSERT_TRUE(t->Update(GSVector4i(0, 0, 128, 64)));
    EXPECT_EQ(t->BlocksRead(), all + 32) << "only the 32 blocks of the written page are read again";
    EXPECT_EQ(reinterpret_cast<const u32*>(t->buffer)[5 * 128 + 70], 0xDEADBEEFu);
}

TEST(SwTextureCache, ResetToALargerPitchReallocates) {
    GSLocalMemory mem;
    GSTextureCacheSW::Texture t(mem, 0, Tex0(0, 1, 0x13, 5, 5), GIFRegTEXA());
    ASSERT_TRUE(t.Update(GSVector4i(0, 0, 32, 32)));
    const size_t small = t.BufferBytes();
    // Same TW and TH, so the buffer is kept... but a 32-bit format at a pitch of 2^10 texels needs
    // far more than the palette texture's buffer holds.
    t.Reset(10, Tex0(0, 16, 0, 5, 5), GIFRegTEXA());
    ASSERT_TRUE(t.Update(GSVector4i(0, 0, 32, 32)));
    // 1024 texels of 4 bytes over 32 rows take 131072 bytes; the bound is four times that, 524288.
    EXPECT_GE(t.BufferBytes(), size_t{4} * (4u << 10) * 32);
    EXPECT_GT(t.BufferBytes(), small);
    // The same layout keeps it.
    const u8* kept = t.buffer;
    // Only the base address differs from the previous Reset, so the size needed is the same and
    // the pointer must not change.
    t.Reset(10, Tex0(0x40, 16, 0, 5, 5), GIFRegTEXA());
    EXPECT_EQ(t.buffer, kept);
}

TEST(SwTextureCache, AFailedAllocationLeavesTheTextureIncomplete) {
    GSLocalMemory mem;
    GSTextureCacheSW::Texture t(mem, 0, Tex0(0, 4, 0, 8, 8), GIFRegTEXA());
    // Armed after the constructor has run, so the failure hits the allocation made in Update. It
    // applies once: the second Update succeeds, which it could only do by trying again.
    GSTextureCacheSW::Texture::FailNextAllocationForTesting();
    EXPECT_FALSE(t.Update(GSVector4i(0, 0, 256, 256)));
    EXPECT_FALSE(t.complete);
    EXPECT_TRUE(t.Update(GSVector4i(0, 0, 256, 256)));
    EXPECT_TRUE(t.complete);
}

TEST(SwTextureCache, AFullPageListRefusesTheTextureInsteadOfEndingTheProcess) {
    GSLocalMemory mem;
    GSTextureCacheSW cache(mem);
    // Page 5's list filled to its last node with a texture that never matches.
    GSTextureCacheSW::Texture filler(mem, 0, Tex0(0x3000, 1, 0, 3, 3), GIFRegTEXA());
    FastList<GSTextureCacheSW::Texture*>& list = cache.PageList(5);
    while (!list.full())
        list.InsertFront(&filler);
    const size_t before = list.size();
    // Block 5 * 32 starts page 5, and 64 x 32 texels at 32 bits fill just that page, so the full
    // list is the only one this texture needs.
    const GIFRegTEX0 tex0 = Tex0(5 * 32, 1, 0, 6, 5);
    auto* t = cache.Lookup(tex0, GIFRegTEXA());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(list.size(), before);
    EXPECT_EQ(t->pageListIndex[5], GSTextureCacheSW::Texture::kNotListed);
    // Not invalidated through page 5, so never trusted again.
    EXPECT_NE(cache.Lookup(tex0, GIFRegTEXA()), t);
    // Ageing removes both without touching the full list's nodes.
    for (int i = 0; i < 11; i++)
        cache.IncAge();
    EXPECT_EQ(cache.Count(), 0u);
    // A texture marked kNotListed owns no node in this list, so removing it must not free one of
    // the filler's.
    EXPECT_EQ(list.size(), before);
    // The filler is declared after the cache and so is destroyed before it; clearing the list
    // first leaves no pointer to it behind.
    list.clear();
}

TEST(SwTextureCache, ARepeatingTextureWiderThanTheBitmapStaysInsideIt) {
    GSLocalMemory mem;
    // 2048 x 2048 with TBW 1 repeats; its 256 x 256 blocks number past the 16384 valid bits.
    GSTextureCacheSW::Texture t(mem, 0, Tex0(0, 1, 0, 11, 11), GIFRegTEXA());
    ASSERT_TRUE(t.repeating);
    u16 index[512];
    // Copied before Update, so that a valid bit written outside the bitmap and into these members
    // shows up as a difference.
    std::memcpy(index, t.pageListIndex, sizeof(index));
    const u32* shared = t.sharedBits;
    // Row 1500 is in block row 187; counted row by row its first block is 187 * 256 = 47872, well
    // past the 16384 bits.
    mem.WritePixel32(3, 1500, 0x12345678, 0, 1);
    ASSERT_TRUE(t.Update(GSVector4i(0, 0, 2048, 2048)));
    EXPECT_EQ(std::memcmp(index, t.pageListIndex, sizeof(index)), 0);
    EXPECT_EQ(t.sharedBits, shared);
    EXPECT_EQ(reinterpret_cast<const u32*>(t.buffer)[1500 * 2048 + 3], mem.ReadPixel32(3, 1500, 0, 1));
}

class SwRenderer : public ::testing::Test {
protected:
    void SetUp() override { GSVertexSW::InitStatic(); }
};

TEST_F(SwRenderer, AFailedOutputBufferFailsTheConstruction) {
    // The failure applies to one construction only: the first Create returns null instead of a
    // renderer without a buffer, and the next one succeeds.
    GSRendererSW::FailNextOutputBufferForTesting();
    EXPECT_EQ(GSRendererSW::Create(0), nullptr);
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    EXPECT_NE(r->OutputBuffer(), nullptr);
}

// A 16-bit counter would show 70000 - 65536 = 4464. Kind 2 counts texture uses, 0 frame uses and 1
// depth uses.
TEST_F(SwRenderer, TextureCountersDoNotWrapAt65536) {
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    const GSOffset off = GSLocalMemory::GetOffset(0, 1, 0);
    const auto pages = off.pageLooperForRect(GSVector4i(0, 0, 64, 32));
    for (int i = 0; i < 70000; i++)
        r->UsePages(pages, 2);
    EXPECT_EQ(r->TexturePages(0), 70000u);
    for (int i = 0; i < 70000; i++)
        r->UsePages(pages, 0);
    for (int i = 0; i < 3; i++)
        r->UsePages(pages, 1);
    // Frame uses fill the low 32 bits and depth uses the high 32, so a carry out of the frame
    // count would also spoil the 3 checked next.
    EXPECT_EQ(r->FrameDepthPages(0) & 0xFFFFFFFFu, 70000u);
    EXPECT_EQ(r->FrameDepthPages(0) >> 32, 3u);
    for (int i = 0; i < 70000; i++) {
        r->ReleasePages(pages, 2);
        r->ReleasePages(pages, 0);
    }
    for (int i = 0; i < 3; i++)
        r->ReleasePages(pages, 1);
    // Each use was matched by one release of the same kind, so both counters must come back to
    // exactly zero.
    EXPECT_EQ(r->TexturePages(0), 0u);
    EXPECT_EQ(r->FrameDepthPages(0), 0u);
}

// Reads one output pixel as a 32-bit word with alpha in the top byte; memcpy avoids reading the
// byte buffer through a u32 pointer.
u32 Out(const GSRendererSW& r, int x, int y) {
    u32 v;
    std::memcpy(&v, r.OutputBuffer() + static_cast<size_t>(y) * GSRendererSW::kOutputPitch + static_cast<size_t>(x) * 4, 4);
    return v;
}

TEST_F(SwRenderer, OutputReadsWrapAt2048IntoOnePicture) {
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    // FBW 2 (128 wide), display starting at column 1984: columns 1984..2047 then 0..63.
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 128; x++)
            r->m_local_mem.WritePixel32(x, y, 0xFF000000u | static_cast<u32>(x), 0, 2);
    // Columns 1984 to 2047 are the 64 columns of page 31, so these writes leave the first loop's
    // pages 0 and 1 alone.
    for (int y = 0; y < 8; y++)
        for (int x = 1984; x < 2048; x++)
            r->m_local_mem.WritePixel32(x, y, 0xFF000000u | static_cast<u32>(x), 0, 2);
    // The rectangle crosses column 2048 after 64 pixels: output x 63 shows column 2047 and x 64
    // shows column 0.
    r->ReadFrame(0, 2, 0, GSVector4i(1984, 0, 2112, 8), 128, 8);
    EXPECT_EQ(Out(*r, 0, 0), 0xFF000000u | 1984u);
    EXPECT_EQ(Out(*r, 63, 3), 0xFF000000u | 2047u);
    EXPECT_EQ(Out(*r, 64, 3), 0xFF000000u | 0u) << "the second part follows the first";
    EXPECT_EQ(Out(*r, 127, 7), 0xFF000000u | 63u);
}

TEST_F(SwRenderer, OutputAlphaOf24And16BitFrames) {
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    r->m_local_mem.WritePixel24(0, 0, 0x123456, 0, 1);
    r->ReadFrame(0, 1, 1, GSVector4i(0, 0, 64, 8), 64, 8);
    EXPECT_EQ(Out(*r, 0, 0), 0x80123456u);
    // The two pixels differ only in bit 15, which alone decides the output alpha: 0x80 when set, 0
    // when clear. A 24-bit pixel has no such bit and gets 0x80.
    r->m_local_mem.WritePixel16(0, 0, 0x801F, 0, 1);
    r->m_local_mem.WritePixel16(1, 0, 0x001F, 0, 1);
    r->ReadFrame(0, 1, 2, GSVector4i(0, 0, 64, 8), 64, 8);
    EXPECT_EQ(Out(*r, 0, 0) >> 24, 0x80u);
    EXPECT_EQ(Out(*r, 1, 0) >> 24, 0u);
}

TEST_F(SwRenderer, AWideDisplayIsClippedToTheStagingBuffer) {
    auto r = GSRendererSW::Create(0);
    ASSERT_NE(r, nullptr);
    // FBW 20 gives 20 * 64 = 1280 columns, the full row. Row 1100 is inside the requested display
    // but below the rows the buffer can hold.
    for (int x = 0; x < 1280; x++)
        r->m_local_mem.WritePixel32(x, 1100, 0xFF000000u | static_cast<u32>(x), 0, 20);
    // 1280 x 1200: past the buffer's 1024 columns and 1024 rows; the sanitizer build catches a
    // write beyond it.
    r->ReadFrame(0, 20, 0, GSVector4i(0, 0, 1280, 1200), 1280, 1200);
    // Column and row 1023 are the last that fit, so clipping must stop after this pixel and not
    // before it.
    EXPECT_EQ(Out(*r, 1023, 1023), r->m_local_mem.ReadPixel32(1023, 1023, 0, 20));
}

}  // namespace
}  // namespace swtest
