/*
 * Keeps linear copies of GS textures and tracks, block by block, which parts still match GS
 * memory. Lookup finds or creates a texture through the list of its base page, and Update must
 * then be called to read the blocks a draw needs. A write goes through InvalidatePages, which
 * walks the lists of the written pages and clears valid bits, so the next Update reads those
 * blocks again. The cache owns its textures: a pointer from Lookup dies when IncAge or RemoveAll
 * deletes the texture.
 */
#include "GS/Renderers/SW/GSTextureCacheSW.h"

#include "GS/GSPerfMon.h"
#include "GS/GSPng.h"
#include "GS/ZorvexConfigGS.h"
#include "GS/GSUtil.h"
#include "common/AlignedMalloc.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {
bool s_fail_next_allocation = false;

bool IsPaletteFormat(u32 psm) { return GSLocalMemory::m_psm[psm & 63].paletteSize != 0; }
}  // namespace

void GSTextureCacheSW::Texture::FailNextAllocationForTesting() { s_fail_next_allocation = true; }

GSTextureCacheSW::Texture::Texture(GSLocalMemory& mem, u32 tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA)
    : m_mem(mem) {
    Setup(tw0, TEX0, TEXA);
}

GSTextureCacheSW::Texture::~Texture() { _aligned_free(buffer); }

// Points the texture at a new layout and marks all blocks stale. It leaves the buffer alone, so
// Reset has to check afterwards whether the kept one is still large enough.
void GSTextureCacheSW::Texture::Setup(u32 tw0, const GIFRegTEX0& tex0, const GIFRegTEXA& texa) {
    TEX0 = tex0;
    TEXA = texa;
    pageTiles = nullptr;
    age = 0;
    complete = false;
    const u32 psm = static_cast<u32>(TEX0.PSM);
    // tw is the log2 of the row width in texels. Both minimums give a row of 32 bytes: 32 one-byte
    // indices or 8 four-byte colours. A nonzero tw0 overrides this.
    tw = tw0 ? tw0 : std::max<u32>(static_cast<u32>(TEX0.TW), IsPaletteFormat(psm) ? 5u : 3u);
    std::memset(valid, 0, sizeof(valid));
    sharedBits = GSUtil::HasSharedBitsPtr(psm);
    offset = GSLocalMemory::GetOffset(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW), psm);
    pages = offset.pageLooperForRect(GSVector4i(0, 0, 1 << TEX0.TW, 1 << TEX0.TH));
    const u32 tbw = static_cast<u32>(TEX0.TBW);
    // With a buffer width below 2 these two formats count as repeating only beyond 128 by 64 and
    // 128 by 128 texels. Otherwise the test is width alone: TBW 2 with TW 8 repeats, since 128 is
    // less than 256.
    if (tbw < 2 && psm == 0x13)
        repeating = TEX0.TW > 7 || TEX0.TH > 6;
    else if (tbw < 2 && psm == 0x14)
        repeating = TEX0.TW > 7 || TEX0.TH > 7;
    else
        repeating = tbw * 64 < (1u << TEX0.TW);
    if (repeating)
        pageTiles = m_mem.GetPage2TileMap(TEX0);
}

u32 GSTextureCacheSW::Texture::Pitch() const {
    return IsPaletteFormat(static_cast<u32>(TEX0.PSM)) ? (1u << tw) : (4u << tw);
}

size_t GSTextureCacheSW::Texture::NeededBytes() const {
    const GSPixelFormatInfo& f = GSLocalMemory::m_psm[TEX0.PSM];
    // A texture lower than one block still needs room for a whole block, because blocks are read
    // in full.
    const size_t th = std::max<size_t>(size_t{1} << TEX0.TH, static_cast<size_t>(f.blockSize.y));
    // This is four times the plain rows: a 32-bit texture with tw 8 and TH 8 has a pitch of 1024
    // and gets 4 * 1024 * 256 bytes, 1 MiB.
    return 4 * size_t{Pitch()} * th;
}

void GSTextureCacheSW::Texture::Reset(u32 tw0, const GIFRegTEX0& tex0, const GIFRegTEXA& texa) {
    // The sizes must be compared before Setup overwrites TEX0, while the byte check further down
    // needs the new TEX0 and tw.
    if (buffer && (tex0.TW != TEX0.TW || tex0.TH != TEX0.TH)) {
        _aligned_free(buffer);
        buffer = nullptr;
        m_buffer_bytes = 0;
    }
    Setup(tw0, tex0, texa);
    // A larger pitch or a taller block needs more than the kept buffer holds: the block reads of
    // Update would write past it.
    if (buffer && NeededBytes() > m_buffer_bytes) {
        _aligned_free(buffer);
        buffer = nullptr;
        m_buffer_bytes = 0;
    }
}

bool GSTextureCacheSW::Texture::Update(const GSVector4i& rect) {
    if (complete)
        return true;
    const GSPixelFormatInfo& f = GSLocalMemory::m_psm[TEX0.PSM];
    const int bw = f.blockSize.x, bh = f.blockSize.y;
    const int th = std::max(1 << TEX0.TH, bh);
    const int fullw = std::max(1 << TEX0.TW, bw);
    GSVector4i r;
    // Rounds the rectangle outwards to whole blocks, which requires power-of-two block sizes. With
    // 8-texel blocks, left 5 and right 17 become 0 and 24.
    r.left = rect.left & ~(bw - 1);
    r.top = rect.top & ~(bh - 1);
    r.right = (rect.right + bw - 1) & ~(bw - 1);
    r.bottom = (rect.bottom + bh - 1) & ~(bh - 1);
    // Only a single request covering the whole texture sets complete; several partial ones that
    // add up to it do not, and rely on the valid bits instead.
    if (r.left == 0 && r.top == 0 && r.right == fullw && r.bottom == th)
        complete = true;
    if (!buffer) {
        const size_t bytes = NeededBytes();
        void* p = s_fail_next_allocation ? nullptr : _aligned_malloc(bytes, 32);
        // The test switch works once: it is cleared whether or not it caused this failure.
        s_fail_next_allocation = false;
        if (!p) {
            // No valid bit has been set yet, so undoing complete is enough for a later Update to
            // try again from the start.
            complete = false;
            return false;
        }
        // Blocks that have not been read yet show as zero, which matters to Save after a partial
        // update.
        std::memset(p, 0, bytes);
        buffer = static_cast<u8*>(p);
        m_buffer_bytes = bytes;
    }
    const bool palette = IsPaletteFormat(static_cast<u32>(TEX0.PSM));
    const int texelBytes = palette ? 1 : 4;
    const int pitch = static_cast<int>(Pitch());
    const auto read = palette ? f.readTextureBlockIndexed : f.readTextureBlock;
    u32 blocks = 0;
    for (int by = r.top / bh; by < r.bottom / bh; by++) {
        u8* dst = buffer + static_cast<size_t>(by) * bh * pitch;
        for (int bx = r.left / bw; bx < r.right / bw; bx++) {
            const u32 block = offset.bn(bx * bw, by * bh);
            // In a repeating texture several positions share one memory block, so a bit per memory
            // block would leave the later copies unread. Bits then follow the position: by 2, bx 5
            // is bit 261, which is word 8, bit 5. Otherwise the word index is the page number, as
            // InvalidatePages expects.
            const u32 bit = repeating ? static_cast<u32>(by * 128 + bx) : block;
            // A repeating texture's own block grid can outgrow the bitmap: such blocks are never
            // marked valid and are read on every update.
            if (bit < 16384) {
                if (valid[bit >> 5] & (1u << (bit & 31)))
                    continue;
                valid[bit >> 5] |= 1u << (bit & 31);
            }
            // The last column of a row can spill into the next row or the spare space; stop at the
            // buffer's end whatever the texture's width and pitch.
            const size_t at = static_cast<size_t>(by) * bh * pitch + static_cast<size_t>(bx) * bw * texelBytes;
            if (at + static_cast<size_t>(bh) * pitch > m_buffer_bytes)
                continue;
            read(m_mem, block, dst + static_cast<size_t>(bx) * bw * texelBytes, pitch, TEXA);
            blocks++;
        }
    }
    if (blocks) {
        m_blocks_read += blocks;
        // The shift is the log2 of the bytes in one block row. Three 8 by 8 blocks of 32-bit
        // colour count as 3 * 8 << 5 = 768 bytes.
        const int shift = (__builtin_ctz(static_cast<u32>(bw))) + (palette ? 0 : 2);
        g_perfmon.Put(GSPerfMon::Unswizzle, static_cast<double>(static_cast<u64>(blocks) * bh << shift));
    }
    return true;
}

bool GSTextureCacheSW::Texture::Save(const std::string& path) const {
    // There is nothing to save until an Update has allocated the buffer.
    if (!buffer)
        return false;
    // Within the buffer: a level narrower than its row, or a texture wider than 1024, is cut there.
    const u32 pitch = Pitch();
    const int w = std::min(1 << TEX0.TW, 1 << tw);
    const int h = std::min<int>(1 << TEX0.TH, static_cast<int>(m_buffer_bytes / pitch));
    const GSPng::Format fmt = GSConfig.GetFlag(71) ? GSPng::RGB_A_PNG : GSPng::RGB_PNG;
    if (!IsPaletteFormat(static_cast<u32>(TEX0.PSM)))
        return GSPng::Save(fmt, path, buffer, w, h, static_cast<int>(Pitch()), GSConfig.PngCompression, false);
    // Indices through the palette the last expansion left.
    std::vector<u32> image(static_cast<size_t>(w) * static_cast<size_t>(h));
    const u32* palette = m_mem.m_clut.m_buff32;
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
            image[static_cast<size_t>(y) * w + x] = palette[buffer[static_cast<size_t>(y) * pitch + x]];
    return GSPng::Save(fmt, path, reinterpret_cast<const u8*>(image.data()), w, h, w * 4, GSConfig.PngCompression, false);
}

GSTextureCacheSW::GSTextureCacheSW(GSLocalMemory& mem)
    : m_mem(mem), m_page_lists(std::make_unique<FastList<Texture*>[]>(512)) {}

GSTextureCacheSW::~GSTextureCacheSW() { RemoveAll(); }

GSTextureCacheSW::Texture* GSTextureCacheSW::Lookup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, u32 tw0) {
    const GSPixelFormatInfo& f = GSLocalMemory::m_psm[TEX0.PSM];
    // A page holds 32 blocks, so TBP0 4160 leads to list 130. Searching this one list is enough,
    // because a tracked texture is listed on its base page too.
    FastList<Texture*>& list = m_page_lists[(TEX0.TBP0 >> 5) & 511];
    for (auto it = list.begin(); it != list.end(); ++it) {
        Texture* t = *it;
        // The low 34 bits cover base, buffer width, format and size. The palette fields lie above
        // them and are ignored, so one index buffer serves different palettes.
        if (((t->TEX0.U64 ^ TEX0.U64) & 0x3FFFFFFFFull) != 0)
            continue;
        // TEXA supplies alpha when 16-bit and 24-bit texels are expanded, so a buffer filled under
        // another TEXA has the wrong alpha. It does not matter when TCC is off.
        if ((f.transferBits == 16 || f.transferBits == 24) && TEX0.TCC && t->TEXA.U64 != TEXA.U64)
            continue;
        // Mip levels must have the row width the caller asked for, or their pitch would differ
        // from level 0's.
        if (tw0 != 0 && t->tw != tw0)
            continue;
        // A texture some page list refused may miss invalidations: never trust it.
        if (t->untracked)
            continue;
        // Moving the hit to the front lets repeated lookups of the same texture end early.
        list.MoveFront(it.Index());
        t->age = 0;
        return t;
    }
    Texture* t = new Texture(m_mem, tw0, TEX0, TEXA);
    m_textures.insert(t);
    t->pages.loopPages([&](int page) {
        FastList<Texture*>& pl = m_page_lists[page];
        if (pl.full()) {
            // The list cannot grow: the texture stays out of it, and is rebuilt on every lookup.
            t->pageListIndex[page] = Texture::kNotListed;
            // Lookup never resets the age of an untracked texture, so IncAge eventually removes
            // it.
            t->untracked = true;
            return;
        }
        t->pageListIndex[page] = pl.InsertFront(t);
    });
    return t;
}

void GSTextureCacheSW::Remove(Texture* t) {
    // The stored node index lets each page list drop the texture without a search. This has to
    // finish before the delete, since pages and the indices live in the texture.
    t->pages.loopPages([&](int page) {
        if (t->pageListIndex[page] != Texture::kNotListed)
            m_page_lists[page].EraseIndex(t->pageListIndex[page]);
    });
    m_textures.erase(t);
    delete t;
}

void GSTextureCacheSW::IncAge() {
    // Old textures are collected first because Remove erases from m_textures, which would
    // invalidate the iterator of this loop. A texture not looked up again survives ten calls and
    // goes on the eleventh.
    std::vector<Texture*> old;
    for (Texture* t : m_textures)
        if (++t->age > 10)
            old.push_back(t);
    for (Texture* t : old)
        Remove(t);
}

void GSTextureCacheSW::InvalidatePages(const GSOffset::PageLooper& pages, u32 psm) {
    pages.loopPages([&](int page) {
        FastList<Texture*>& list = m_page_lists[page];
        for (auto it = list.begin(); it != list.end(); ++it) {
            Texture* t = *it;
            // A write in a format that shares no bits with the texture's format leaves its blocks
            // valid.
            if (!GSUtil::HasSharedBits(psm, t->sharedBits))
                continue;
            if (t->repeating && t->pageTiles) {
                // Each pair is a word of the bitmap and a mask of the bits to keep, so only the
                // positions that show this page become stale.
                for (const GSVector2i& wm : (*t->pageTiles)[page])
                    if (static_cast<u32>(wm.x) < 512)
                        t->valid[wm.x] &= static_cast<u32>(wm.y);
            } else {
                // One word covers the 32 blocks of a page, so this marks the whole page stale.
                t->valid[page] = 0;
            }
            // Without this, Update would return at once and the cleared bits would have no effect.
            t->complete = false;
        }
    });
}

void GSTextureCacheSW::RemoveAll() {
    // Deleting directly skips the per-page unlinking of Remove; the page lists hold dangling
    // pointers until the loop below clears them.
    for (Texture* t : m_textures)
        delete t;
    m_textures.clear();
    // Most page lists are empty already; clearing one gives it a new block, so those are left.
    for (int p = 0; p < 512; p++)
        if (!m_page_lists[p].empty())
            m_page_lists[p].clear();
}
