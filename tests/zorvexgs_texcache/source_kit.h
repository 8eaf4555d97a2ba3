// Sources under test: what a source's texture holds, seen through its palette, against what GS
// memory reads as for the same texture and TEXA.
#pragma once

#include "GS/Renderers/HW/GSTextureCache.h"
#include "GS/ZorvexConfigGS.h"
#include "tests/zorvexgs_texcache/texcache_kit.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace tctest {

using Source = GSTextureCache::Source;

// Checks a texture cache source against GS memory, texel by texel. A test builds its registers
// with the helpers here, gets a source from Lookup and hands it to ExpectCoherent. That reads the
// texture back through Download and SourcePixels, reads the same region with MemoryPixels, and
// compares the two as 32-bit texels. UploadRandom changes memory and tells the cache, so a test
// can look up and compare again. The fixture also restores the global options and static switches
// that a test may change.
inline GIFRegTEX0 Tex0(u32 bp, u32 bw, u32 psm, u32 tw, u32 th) {
    GIFRegTEX0 t = Tex0(bp, bw, psm);
    t.TW = tw;
    t.TH = th;
    return t;
}

// Horizontal fields come first, then vertical. All six are plain u32, so a swapped pair still
// compiles.
inline GIFRegCLAMP Clamp(u32 wms, u32 minu, u32 maxu, u32 wmt, u32 minv, u32 maxv) {
    GIFRegCLAMP c;
    c.WMS = wms;
    c.MINU = minu;
    c.MAXU = maxu;
    c.WMT = wmt;
    c.MINV = minv;
    c.MAXV = maxv;
    return c;
}

inline GIFRegTEXA Texa(u32 ta0, u32 aem, u32 ta1) {
    GIFRegTEXA t;
    t.TA0 = ta0;
    t.AEM = aem;
    t.TA1 = ta1;
    return t;
}

// Texels of a rectangle of a texture level, through whatever device the test runs on: 4 bytes a
// texel for colour textures, 1 for 8-bit index textures.
inline std::vector<u8> Download(GSTexture* tex, const GSVector4i& rect, int level = 0) {
    // The result is tightly packed: a 16 x 8 rectangle gives 128 bytes for an index texture and
    // 512 for a colour one.
    const int w = rect.width(), h = rect.height();
    const u32 bpt = tex->GetFormat() == GSTexture::Format::UNorm8 ? 1 : 4;
    std::vector<u8> out(static_cast<size_t>(w) * static_cast<size_t>(h) * bpt);
    auto dl = g_gs_device->CreateDownloadTexture(static_cast<u32>(w), static_cast<u32>(h), tex->GetFormat());
    // Failure is reported as an empty vector. SourcePixels checks the size of what it gets for the
    // texture and leaves its pixels at zero.
    if (!dl)
        return {};
    const GSVector4i dr(0, 0, w, h);
    dl->CopyFromTexture(dr, tex, rect, static_cast<u32>(level), true);
    dl->Flush();
    if (!dl->Map(dr))
        return {};
    // Copied row by row because the mapped pitch can be larger than a packed row. The pointer is
    // used only between Map and Unmap.
    for (int y = 0; y < h; y++)
        std::memcpy(out.data() + static_cast<size_t>(y) * static_cast<size_t>(w) * bpt,
                    dl->GetMapPointer() + static_cast<size_t>(y) * dl->GetMapPitch(), static_cast<size_t>(w) * bpt);
    dl->Unmap();
    return out;
}

class SourceTest : public CacheTest {
protected:
    void SetUp() override {
        // A failed ASSERT in the base SetUp returns from that function only, so the saves below
        // still run and TearDown has real values to put back.
        CacheTest::SetUp();
        saved_preload = GSConfig.TexturePreload;
        saved_flags[0] = GSConfig.OptionFlags[0];
        saved_flags[1] = GSConfig.OptionFlags[1];
    }
    void TearDown() override {
        // The base goes first, so the cache is destroyed under the options the test ran with.
        CacheTest::TearDown();
        GSConfig.TexturePreload = saved_preload;
        GSConfig.OptionFlags[0] = saved_flags[0];
        GSConfig.OptionFlags[1] = saved_flags[1];
        // These switches are set to fixed defaults, not to saved values. A test that changes
        // another static switch needs its own reset.
        GSTextureCache::s_gpu_palette_conversion = false;
        GSTextureCache::s_remove_repeating_sources = false;
        GSTextureCache::s_gpu_target_clut_mode = 0;
        GSTextureCache::s_depth_emulation_off = false;
        GSTextureCache::s_psmt4_target_lookup = false;
    }

    // Writes the CLUT buffer directly, with no palette upload. The same seed gives the same 256
    // entries.
    void RandomClut(u32 seed) {
        std::mt19937 rng(seed);
        for (int i = 0; i < 256; i++)
            mem->m_clut.m_buff32[i] = rng();
    }

    // The texture's pixels as the source shows them: indices expanded through its palette texture.
    std::vector<u32> SourcePixels(Source* s, const GSVector4i& rect, int level = 0) {
        std::vector<u8> raw = Download(s->texture, rect, level);
        std::vector<u32> px(static_cast<size_t>(rect.width()) * static_cast<size_t>(rect.height()));
        if (s->texture->GetFormat() == GSTexture::Format::UNorm8) {
            // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
            // value, hence the separate null check.
            EXPECT_NE(s->palette_tex, nullptr);
            if (!s->palette_tex)
                return px;
            std::vector<u8> pal = Download(s->palette_tex, s->palette_tex->GetRect());
            // Each index picks one 4-byte palette entry: index 5 takes bytes 20 to 23.
            for (size_t i = 0; i < px.size() && i < raw.size(); i++)
                std::memcpy(&px[i], pal.data() + raw[i] * 4u, 4);
        } else if (raw.size() == px.size() * 4) {
            std::memcpy(px.data(), raw.data(), raw.size());
        }
        return px;
    }

    // What GS memory reads as over the source's region, in the same texel order.
    std::vector<u32> MemoryPixels(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GSVector4i& rect) {
        const GSVector2i bs = GSLocalMemory::m_psm[TEX0.PSM].blockSize;
        // The read covers whole blocks and is cut down afterwards. With 8 x 8 blocks, a rectangle
        // from (3, 5) to (20, 12) is read as (0, 0) to (24, 16), at a pitch of 96 bytes.
        const GSVector4i a = gstc::AlignOutward(rect, bs.x, bs.y);
        const int pitch = a.width() * 4;
        std::vector<u8> buf(static_cast<size_t>(pitch) * static_cast<size_t>(a.height()));
        mem->ReadTexture(GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, TEX0.PSM), a, buf.data(), pitch, TEXA);
        std::vector<u32> px;
        px.reserve(static_cast<size_t>(rect.width()) * static_cast<size_t>(rect.height()));
        for (int y = rect.y; y < rect.w; y++)
            for (int x = rect.x; x < rect.z; x++) {
                u32 v;
                // Offsets count from the aligned corner: in the example above, texel (3, 5) lies
                // at 5 * 96 + 3 * 4 = 492.
                std::memcpy(&v, buf.data() + static_cast<size_t>(y - a.y) * pitch + static_cast<size_t>(x - a.x) * 4, 4);
                px.push_back(v);
            }
        return px;
    }

    Source* Lookup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
                   const GSVector2T<int>* lod = nullptr) {
        const GSTextureCache::SourceRegion region = GSTextureCache::CreateSourceRegion(TEX0, CLAMP);
        // Asks for the whole region, not just a part a draw might touch, because ExpectCoherent
        // compares all of it.
        const GSVector4i r = region.GetRect(1 << TEX0.TW, 1 << TEX0.TH);
        return tc->LookupSource(true, TEX0, TEXA, CLAMP, r, lod, false, false, GIFRegFRAME{}, true, true);
    }

    // The source's whole texture equals GS memory over its region; the message names the case.
    void ExpectCoherent(Source* s, const GIFRegTEXA& TEXA, const std::string& what) {
        // ASSERT leaves this function before the null source is used, but the calling test goes
        // on.
        ASSERT_NE(s, nullptr) << what;
        const int tw = 1 << s->TEX0.TW, th = 1 << s->TEX0.TH;
        const GSVector4i region_rect = s->region.GetRect(tw, th);
        // The texture holds its region from the origin, while memory is read at the region's own
        // place. For a region 64 to 192 across, texture columns 0 to 127 are compared with memory
        // columns 64 to 191.
        const GSVector4i tex_rect(0, 0, region_rect.width(), region_rect.height());
        const std::vector<u32> got = SourcePixels(s, tex_rect);
        const std::vector<u32> want = MemoryPixels(s->TEX0, TEXA, region_rect);
        ASSERT_EQ(got.size(), want.size()) << what;
        size_t bad = 0;
        size_t first = 0;
        for (size_t i = 0; i < got.size(); i++) {
            // The counter moves only on a mismatch, so the index is stored for the first one
            // alone.
            if (got[i] != want[i] && bad++ == 0)
                first = i;
        }
        // The message is built only on failure, when the index is valid. In a texture 64 wide,
        // index 130 prints as 2,2.
        EXPECT_EQ(bad, 0u) << what << ": first differing texel " << first % static_cast<size_t>(tex_rect.z) << ","
                           << first / static_cast<size_t>(tex_rect.z) << " got " << std::hex << got[first] << " want "
                           << want[first];
    }

    // Writes random texels of psm over rect at (bp, bw) as an EE upload does, then tells the cache.
    void UploadRandom(u32 bp, u32 bw, u32 psm, const GSVector4i& rect, std::mt19937& rng, bool target = true) {
        const GSPixelFormatInfo& info = GSLocalMemory::m_psm[psm];
        for (int y = rect.y; y < rect.w; y++)
            for (int x = rect.x; x < rect.z; x++)
                (mem.get()->*info.writePixel)(x, y, rng(), bp, bw);
        // The writes above bypass the cache, so this call is what tells it that the texels
        // changed.
        tc->InvalidateVideoMem(GSLocalMemory::GetOffset(bp, bw, psm), rect, target);
    }

    u8 saved_preload = 2;
    u64 saved_flags[2] = {};
};

// A buffer width that holds a texture of 1 << tw texels in psm's layout.
inline u32 WidthFor(u32 psm, u32 tw) {
    const u32 pw = static_cast<u32>(GSLocalMemory::m_psm[psm].pageSize.x);
    // A texture narrower than a page still takes one. With 64-texel pages, tw 8 gives 4 pages and
    // a width of 4; tw 4 gives 1.
    const u32 pages = std::max<u32>((1u << tw) / pw, 1);
    u32 bw = pages * pw / 64;
    // Formats of 8 bits or less get an even width of at least 2, as PSMT8 and PSMT4 pages are 128
    // texels wide, two units of 64.
    if (GSLocalMemory::m_psm[psm].bitsPerPixel <= 8)
        bw = std::max<u32>(bw, 2) & ~1u;
    return std::max<u32>(bw, 1);
}

}  // namespace tctest
