// Linear copies of GS textures for the software renderer, filled block by block as draws need them.
// The scanline code samples these buffers, never GS memory: palette formats keep 8-bit indices,
// every other format 32-bit colour. Writes into GS memory clear the valid bits of the pages they
// touch. Everything here runs on the thread that feeds the GS; rasterizer threads only read buffers.
#pragma once

#include "GS/GIFReg.h"
#include "GS/GSLocalMemory.h"
#include "GS/Renderers/Common/GSFastList.h"
#include "common/Types.h"

#include <memory>
#include <string>
#include <unordered_set>

class GSTextureCacheSW {
public:
    class Texture {
    public:
        GSOffset offset;
        GSOffset::PageLooper pages;
        GIFRegTEX0 TEX0;
        GIFRegTEXA TEXA;
        u8* buffer = nullptr;
        u32 tw = 0;
        u32 age = 0;
        bool complete = false;
        bool repeating = false;
        const GSLocalMemory::Page2Tile* pageTiles = nullptr;
        u32 valid[512] = {};
        // Node of this texture in the list of each page; kNotListed where the list refused it.
        u16 pageListIndex[512] = {};
        // Some page list could not take the texture: it is not invalidated there, so no lookup may
        // trust its contents.
        bool untracked = false;
        const u32* sharedBits = nullptr;

        static constexpr u16 kNotListed = 0;

        Texture(GSLocalMemory& mem, u32 tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
        virtual ~Texture();
        Texture(const Texture&) = delete;
        Texture& operator=(const Texture&) = delete;

        // Re-targets the texture; the buffer stays when it is large enough for the new layout.
        void Reset(u32 tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
        // Brings the blocks of rect (texels, right and bottom exclusive) into the buffer; false only
        // when the buffer cannot be allocated.
        bool Update(const GSVector4i& rect);
        bool Save(const std::string& path) const;

        u32 Pitch() const;
        size_t BufferBytes() const { return m_buffer_bytes; }
        // Blocks read from GS memory since construction.
        u64 BlocksRead() const { return m_blocks_read; }

        // Test seam: the next buffer allocation fails.
        static void FailNextAllocationForTesting();

    private:
        void Setup(u32 tw0, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
        size_t NeededBytes() const;

        GSLocalMemory& m_mem;
        size_t m_buffer_bytes = 0;
        u64 m_blocks_read = 0;
    };

    explicit GSTextureCacheSW(GSLocalMemory& mem);
    virtual ~GSTextureCacheSW();
    GSTextureCacheSW(const GSTextureCacheSW&) = delete;
    GSTextureCacheSW& operator=(const GSTextureCacheSW&) = delete;

    // Never null. tw0 0 for level 0; mip levels pass level 0's row width so all share one pitch.
    Texture* Lookup(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, u32 tw0 = 0);
    // psm is the format that was written.
    void InvalidatePages(const GSOffset::PageLooper& pages, u32 psm);
    void RemoveAll();
    void IncAge();

    size_t Count() const { return m_textures.size(); }
    FastList<Texture*>& PageList(int page) { return m_page_lists[page & 511]; }

private:
    void Remove(Texture* t);

    GSLocalMemory& m_mem;
    std::unordered_set<Texture*> m_textures;
    std::unique_ptr<FastList<Texture*>[]> m_page_lists;
};
