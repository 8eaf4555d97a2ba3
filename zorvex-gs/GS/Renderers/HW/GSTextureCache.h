// GPU copies of GS local memory for the hardware renderer: colour and depth targets that draws write,
// kept coherent with GS memory through dirty rectangles (EE uploads newer than the texture),
// invalidation, readback before the EE reads, and a cache of computed surface offsets. Sources
// (textures draws sample) join the same object later; for now a source is only what the target code
// needs to know of one. Everything runs on the one thread that drives the GS.
//
// Addresses are block numbers (256 bytes; 32 to a page; 0x4000 in all). A surface covers TBP0 to
// its end block; an end below TBP0 wraps past 0x3FFF and is compared unwrapped (plus 0x4000).
// Rectangles are (x, y, z, w) with z and w exclusive.
#pragma once

#include "GS/GSLocalMemory.h"
#include "GS/GSRegs.h"
#include "GS/GSState.h"
#include "GS/GSVector.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSDirtyRect.h"
#include "GS/Renderers/Common/GSFastList.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "common/Types.h"

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class GSTextureCacheRenderer;

class GSTextureCache {
public:
    enum : u32 {
        PSMCT32 = 0,
        PSMCT24 = 1,
        PSMCT16 = 2,
        PSMCT16S = 10,
        PSMT8 = 19,
        PSMT4 = 20,
        PSMT8H = 27,
        PSMT4HL = 36,
        PSMT4HH = 44,
        PSMZ32 = 48,
        PSMZ24 = 49,
        PSMZ16 = 50,
        PSMZ16S = 58,
    };
    enum : int { RenderTarget = 0, DepthStencil = 1 };

    static constexpr GSVector4 FullSrcRect{0.0f, 0.0f, 1.0f, 1.0f};

    // Four signed 16-bit values: min U, max U in the low half, min V, max V in the high half. A pair
    // of zeros means the texture is not restricted in that direction.
    struct SourceRegion {
        u64 bits = 0;

        bool HasX() const { return static_cast<u32>(bits) != 0; }
        bool HasY() const { return static_cast<u32>(bits >> 32) != 0; }
        void SetX(u32 min_u, u32 max_u) {
            bits = (bits & ~u64{0xFFFFFFFF}) | (min_u & 0xFFFF) | (u64{max_u & 0xFFFF} << 16);
        }
        void SetY(u32 min_v, u32 max_v) {
            bits = (bits & u64{0xFFFFFFFF}) | (u64{min_v & 0xFFFF} << 32) | (u64{max_v & 0xFFFF} << 48);
        }
        s32 GetMinX() const { return static_cast<s16>(bits); }
        s32 GetMaxX() const { return static_cast<s16>(bits >> 16); }
        s32 GetMinY() const { return static_cast<s16>(bits >> 32); }
        s32 GetMaxY() const { return static_cast<s16>(bits >> 48); }
        s32 GetWidth() const { return GetMaxX() - GetMinX(); }
        s32 GetHeight() const { return GetMaxY() - GetMinY(); }

        GSVector2i GetSize(int tw, int th) const {
            return GSVector2i(HasX() ? GetWidth() : tw, HasY() ? GetHeight() : th);
        }
        GSVector4i GetRect(int tw, int th) const {
            return GSVector4i(HasX() ? GetMinX() : 0, HasY() ? GetMinY() : 0, HasX() ? GetMaxX() : tw,
                              HasY() ? GetMaxY() : th);
        }
    };

    struct HashCacheKey {
        u64 m_tex0_hash = 0;
        u64 m_clut_hash = 0;
        GIFRegTEX0 m_tex0;  // PSM, TW and TH only
        GIFRegTEXA m_texa;  // TA0, AEM and TA1, only for formats where TEXA changes the texels
        u32 m_region_width = 0;
        u32 m_region_height = 0;

        HashCacheKey() = default;
        HashCacheKey WithRemovedCLUTHash() const {
            HashCacheKey k = *this;
            k.m_clut_hash = 0;
            return k;
        }
        void RemoveCLUTHash() { m_clut_hash = 0; }
        bool operator==(const HashCacheKey& o) const {
            return m_tex0_hash == o.m_tex0_hash && m_clut_hash == o.m_clut_hash && m_tex0.U64 == o.m_tex0.U64 &&
                   m_texa.U64 == o.m_texa.U64 && m_region_width == o.m_region_width &&
                   m_region_height == o.m_region_height;
        }
    };

    struct HashCacheKeyHash {
        size_t operator()(const HashCacheKey& k) const {
            u64 h = 0;
            for (const u64 v : {k.m_tex0_hash, k.m_clut_hash, k.m_tex0.U64, k.m_texa.U64,
                                u64{k.m_region_width} | (u64{k.m_region_height} << 16)})
                h ^= v + 0x9E3779B9ull + (h << 6) + (h >> 2);
            return static_cast<size_t>(h);
        }
    };

    class Target;

    class Surface {
    public:
        bool Inside(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
        bool OverlapsHelper(u32 start, u32 end, u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
        bool Overlaps(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
        u32 UnwrappedEndBlock() const { return end_block < TEX0.TBP0 ? end_block + 0x4000 : end_block; }

        GSTexture* texture = nullptr;
        GIFRegTEX0 TEX0;
        GIFRegTEXA TEXA;
        GSVector2T<int> unscaled_size{0, 0};
        float scale = 1.0f;
        int age = 0;
        u32 end_block = 0x3FFF;
        bool used_as_32bit = false;
        bool dst_matched = false;
        bool shared_texture = false;
    };

    struct HashCacheEntry {
        GSTexture* texture = nullptr;
        u32 refcount = 0;
        u16 age = 0;
        std::pair<u8, u8> alpha_minmax{0, 255};
        bool valid_alpha_minmax = false;
        bool is_replacement = false;
    };
    using HashCacheMap = std::unordered_map<HashCacheKey, HashCacheEntry, HashCacheKeyHash>;

    // A palette as the GS palette buffer holds it: 16 or 256 32-bit entries.
    struct PaletteKey {
        const u32* clut = nullptr;
        u16 pal = 0;
    };
    struct PaletteKeyHash {
        size_t operator()(const PaletteKey& key) const;
    };
    struct PaletteKeyEqual {
        bool operator()(const PaletteKey& a, const PaletteKey& b) const;
    };

    // One distinct palette, shared by every source that uses the same entries; its texture is made
    // only when a source samples it on the GPU.
    class Palette {
    public:
        Palette(const u32* clut, u16 entries, bool need_gs_texture);
        ~Palette();
        Palette(const Palette&) = delete;
        Palette& operator=(const Palette&) = delete;

        void InitializeTexture();
        GSTexture* GetPaletteGSTexture() const { return m_tex_palette; }
        PaletteKey GetPaletteKey() const { return PaletteKey{m_clut, m_pal}; }
        std::pair<u8, u8> GetAlphaMinMax() const { return m_alpha_minmax; }
        std::pair<u8, u8> GetAlphaMinMax(u8 first, u8 last) const;

    private:
        u32* m_clut = nullptr;
        GSTexture* m_tex_palette = nullptr;
        u16 m_pal = 0;
        std::pair<u8, u8> m_alpha_minmax{0, 255};
    };

    class PaletteMap {
    public:
        static constexpr size_t MAX_SIZE = 4096;

        PaletteMap();
        std::shared_ptr<Palette> LookupPalette(const u32* clut, u16 entries, bool need_gs_texture);
        // The same with the GS palette buffer's current contents.
        std::shared_ptr<Palette> LookupPalette(u16 entries, bool need_gs_texture);
        void Clear();
        size_t Size(u16 entries) const { return m_maps[entries == 16 ? 0 : 1].size(); }

    private:
        std::array<std::unordered_map<PaletteKey, std::shared_ptr<Palette>, PaletteKeyHash, PaletteKeyEqual>, 2>
            m_maps;
    };

    // The region a CLAMP register's region modes restrict a texture to (see SourceRegion above).
    static SourceRegion CreateSourceRegion(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP);
    static SourceRegion AdjustRegionForMipmap(SourceRegion region, int level);

    // The GPU copy of one texture of GS memory: uploaded block by block as draws need it, or a view
    // of a target's texture.
    class alignas(32) Source : public Surface {
    public:
        Source(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA);
        virtual ~Source();
        Source(const Source&) = delete;
        Source& operator=(const Source&) = delete;

        static void* operator new(size_t size);
        static void operator delete(void* p);

        void SetPages();
        void Update(const GSVector4i& rect, int level = 0);
        void UpdateLayer(const GIFRegTEX0& TEX0, const GSVector4i& rect, int level = 0);
        void PreloadLevel(int level);
        bool ClutMatch(const PaletteKey& key) const;
        bool IsPaletteFormat() const { return gstc_PaletteSize(TEX0.PSM) != 0; }
        // The size rule that lets a texture be uploaded whole and hashed.
        static bool IsPreloadableSize(u32 tw, u32 th);

        GSVector4i* write_rects = nullptr;
        u32 write_count = 0;
        HashCacheEntry* hash_entry = nullptr;
        std::shared_ptr<Palette> palette_obj;
        u32* valid_blocks = nullptr;
        GSTexture* palette_tex = nullptr;
        GSVector4i valid = GSVector4i(0, 0, 0, 0);
        GSVector2T<int> lod{0, 0};
        // Pages of mip levels 1 and up that the base level's pages do not hold (hash-cache
        // textures with several levels only): the source is listed under them too.
        std::vector<u16> level_pages;
        SourceRegion region;
        u8 hashed_levels = 0;
        u8 complete_levels = 0;
        bool from_gpu = false;
        bool target_direct = false;
        bool repeating = false;
        bool alpha_range_valid = false;
        u8 alpha_min = 0;
        u8 alpha_max = 255;
        const GSLocalMemory::Page2Tile* page_tiles = nullptr;
        Target* from_target = nullptr;
        GIFRegTEX0 from_target_tex0;
        // An 8-bit indexed view at the base of a 32-bit target: the texels of its texture converted
        // so far (the rest holds nothing the view shows), and the part of them draws into the
        // target have changed since. Empty for every other source.
        GSVector4i indexed_area = GSVector4i(0, 0, 0, 0);
        GSVector4i indexed_stale = GSVector4i(0, 0, 0, 0);
        // For a draw that wrote r into from_target at its own base, width and format: notes the
        // texels of the view r changed and returns true, or false when the view has to go.
        bool NoteIndexedWrite(u32 bp, u32 bw, u32 psm, const GSVector4i& r);
        GIFRegTEX0 level_tex0[7];
        u64 level_hash[7] = {};
        u16 page_slots[512];
        GSOffset::PageLooper pages{};

    private:
        void Write(const GSVector4i& r, int level, const GSOffset& off);
        void Flush(u32 count, int level, const GSOffset& off);
        static u16 gstc_PaletteSize(u32 psm) { return GSLocalMemory::m_psm[psm & 63].paletteSize; }
    };

    // Every registered source, and for each 8 KiB page of GS memory the sources that read it, most
    // recently used first.
    class SourceMap {
    public:
        static constexpr u32 MAX_PAGES = 512;

        void Add(Source* s);
        void RemoveAt(Source* s);
        void RemoveAll();
        size_t size() const { return m_surfaces.size(); }

        std::unordered_set<Source*> m_surfaces;
        std::array<FastList<Source*>, MAX_PAGES> m_map;
    };

    class Target : public Surface {
    public:
        Target(GIFRegTEX0 TEX0, int type, GSVector2T<int> size, float scale, GSTexture* texture, bool kept_native);
        ~Target();
        Target(const Target&) = delete;
        Target& operator=(const Target&) = delete;

        bool OverlapsValid(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const;
        void UpdateValidChannels(u32 psm, u32 fbmsk);
        bool HasValidBitsForFormat(u32 psm, bool req_color, bool req_alpha, bool unused);
        bool HasValidAlpha() const { return valid_alpha_low || valid_alpha_high; }
        void ResizeDrawn(const GSVector4i& r);
        void UpdateDrawn(const GSVector4i& r, bool can_resize = true);
        void ResizeValidity(const GSVector4i& r);
        void UpdateValidity(const GSVector4i& r, bool can_resize = true);
        void ScaleRTAlpha();
        void UnscaleRTAlpha();
        bool ResizeTexture(int new_width, int new_height, bool recycle_old = true, bool use_rect = false,
                           GSVector4i rect = GSVector4i(), bool keep_old = false);
        void RearrangeTarget(u32 new_width, bool recycle);
        void Update(bool cannot_scale = false);
        void UpdateIfDirtyIntersects(const GSVector4i& rect);
        // Whether an upload not yet in the texture lies under rect.
        bool DirtyIntersects(const GSVector4i& rect) const;
        void UpdateTextureDebugName() {}

        static Target* Create(GIFRegTEX0 TEX0, int w, int h, float scale, int type, bool clear);

        int type = RenderTarget;
        int alpha_max = 0;
        int alpha_min = 0;
        // The alpha is known to hold more than one value between min and max, so masked alpha bits
        // kept from it may take any value up to max's width.
        bool alpha_varies = false;
        bool alpha_range_estimated = false;
        bool valid_alpha_low = false;
        bool valid_alpha_high = false;
        bool valid_rgb = false;
        bool rt_alpha_scaled = false;
        bool kept_native = false;
        u64 last_draw = 0;
        // The draw that last put pixels into it (a draw that only tests a depth target stamps
        // last_draw too): where targets share pages, write-backs go in this order.
        u64 last_write = 0;
        bool is_frame = false;
        bool used = false;
        float vertex_offset_scale = 0.0f;
        GSDirtyRectList dirty;
        GSVector4i valid;
        GSVector4i drawn;
        // Texture pixels past `valid` that hold neither GS memory's words nor the target's own: rows
        // and columns it grew by to the other attachment's size, or a clear of the whole texture went
        // over. A draw that makes them valid loads them first.
        GSVector4i unloaded = GSVector4i(0, 0, 0, 0);
        // The bits of the words in `drawn` that are newer than GS memory: the draws' frame masks
        // leave the others as memory held them when the target loaded them, and a buffer of another
        // layout may have written memory there since. Anything but a draw puts whole words in.
        u32 drawn_bits = 0xFFFFFFFF;
        int renderer_counter = 0;

        // What the last ReadbackAll wrote into GS memory from this target: the next one leaves those
        // pages as they are when the texture, the read and the pages' bytes are all unchanged since.
        struct WrittenBack {
            bool valid = false;
            const GSTexture* texture = nullptr;
            u64 serial = 0;
            GSVector4i rect;
            u32 TBP0 = 0, TBW = 0, PSM = 0;
            int type = 0;
            float scale = 0.0f;
            u32 flags = 0;
            std::vector<u16> pages;  // the GS memory pages the read wrote into
            u64 hash[2] = {0, 0};    // of those pages right after the read
        } written_back;
    };

    // The pages a write reached: rectangle r of the buffer (bp, bw, psm), the block range it spans
    // (its end counted on past the end of memory when its rows run over it), and the target that
    // wrote it, none for a transfer. That target holds the newest words of those pages.
    struct PageWrite {
        PageWrite(const Target* by_, u32 bp_, u32 bw_, u32 psm_, const GSVector4i& r_)
            : by(by_), bp(bp_), bw(bw_), psm(psm_), r(r_), start(GSLocalMemory::GetStartBlockAddress(bp_, bw_, psm_, r_)),
              end(r_.rempty() ? start : GSLocalMemory::GetUnwrappedEndBlockAddress(bp_, bw_, psm_, r_)) {}
        const Target* by;
        u32 bp, bw, psm;
        GSVector4i r;
        u32 start, end;
    };
    // How a write reaches another target's blocks, whose words there are then older than the
    // write's. Asked and answered as a set of these.
    enum WriteReach : u32 {
        ReachNone = 0,
        // Within both block ranges, each counted on past the end of memory, and on a block the
        // write's rectangle covers.
        ReachBlocks = 1,
        // The write's rows past the end of memory land on the first pages, where the target starts
        // below the write.
        ReachWrappedWrite = 2,
        // The target's rows past the end of memory run onto the write's pages, below its start.
        ReachWrappedTarget = 4,
        // With ReachBlocks: the write's range counted from its buffer's base rather than its first
        // block, as a transfer's is.
        ReachFromBase = 8,
    };

    struct TargetHeightElem {
        u32 bits;
        int width;
        int height;
        u32 age;
    };

    struct TempZAddress {
        u32 base_block = 0;
        u32 row_offset = 0;
        u32 third = 0;
        GSVector4i rect;
        // The columns it holds them right by (left, when negative): a frame a page column into its
        // colour target beside a depth buffer at its own target's origin, say.
        s32 column_offset = 0;
    };

    struct SurfaceOffsetKeyElem {
        u32 psm;
        u32 bp;
        u32 bw;
        GSVector4i rect;
    };
    struct SurfaceOffsetKey {
        SurfaceOffsetKeyElem elems[2];
    };
    struct SurfaceOffset {
        bool valid = false;
        GSVector4i rect;
    };
    struct SurfaceOffsetKeyHash {
        size_t operator()(const SurfaceOffsetKey& key) const;
    };
    struct SurfaceOffsetKeyEqual {
        bool operator()(const SurfaceOffsetKey& a, const SurfaceOffsetKey& b) const;
    };

    struct RescaleHelper {
        RescaleHelper(const GSVector2T<int>& size, float scale);
        void CalcRescale(const Target* t);
        void SetNewSize(const GSVector2T<int>& size, float scale);

        GSVector2T<int> size;
        float scale;
        GSVector2T<int> new_size{0, 0};
        GSVector2T<int> new_scaled_size{0, 0};
        GSVector4 rect;
        bool grows = true;
    };

    // The surface-offset cache is emptied whole before it would pass this many entries.
    static constexpr size_t MAX_SURFACE_OFFSETS = 0xFFFF;

    explicit GSTextureCache(GSTextureCacheRenderer& renderer);
    ~GSTextureCache();
    GSTextureCache(const GSTextureCache&) = delete;
    GSTextureCache& operator=(const GSTextureCache&) = delete;

    // --- replacement hand-over: a loaded replacement takes the place of its key's entry ---
    // Takes ownership of the texture; sources that sampled the entry's old texture get the new one.
    void InjectHashCacheTexture(const HashCacheKey& key, GSTexture* tex, const std::pair<u8, u8>& alpha_minmax);
    // A replacement exists for the texture as a lookup of these levels would hash it (TEX0 of the
    // first level): the pack holds that level as a texture of its own.
    bool HasOwnReplacement(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
                           const GSVector2T<int>& lod);

    // --- sources ---
    Source* LookupSource(bool is_color, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
                         const GSVector4i& r, const GSVector2T<int>* lod, bool possible_shuffle, bool linear,
                         const GIFRegFRAME& FRAME, bool req_color, bool req_alpha);
    Source* LookupDepthSource(bool is_depth, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
                              const GIFRegCLAMP& CLAMP, const GSVector4i& r, bool possible_shuffle, bool linear,
                              const GIFRegFRAME& FRAME, bool req_color, bool req_alpha, bool palette = false);
    Source* CreateSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP, Target* dst,
                         int x_offset, int y_offset, const GSVector2T<int>* lod, const GSVector4i* src_range,
                         GSTexture* gpu_clut, SourceRegion region, bool force_temporary);
    // One source for a texture whose pages several colour targets hold; null when no page was copied
    // or the texture could not be made.
    Source* CreateMergedSource(GIFRegTEX0 TEX0, GIFRegTEXA TEXA, SourceRegion region, float scale);
    void ReplaceSourceTexture(Source* s, GSTexture* t, float scale, const GSVector2T<int>& unscaled_size,
                              HashCacheEntry* hc_entry, bool new_texture_is_shared);
    void Read(Source* s, const GSVector4i& r);
    void InvalidateSourcesFromTarget(const Target* t);
    SourceMap& GetSourceMap() { return m_src; }
    Source* GetTemporarySource() const { return m_temporary_source; }
    // Targets a source lookup passes over instead of dropping as stale: the draw's own targets when
    // it looks its texture up again after finding them.
    // Target lookups keep them too (an erase passes them over): a draw's later lookup must not drop
    // the target its earlier one found.
    void KeepTargetsDuringLookup(const Target* a, const Target* b) {
        m_lookup_keep[0] = a;
        m_lookup_keep[1] = b;
    }
    // Whether t is still one of the cache's targets: a draw's later steps may have dropped it (a
    // colour write over a depth buffer at the frame's own base, and the other way round).
    bool Holds(const Target* t) {
        for (int type = 0; type < 2; type++)
            for (const Target* x : m_dst[type])
                if (x == t)
                    return true;
        return false;
    }
    // Keeps targets for as long as it lives, then what was kept before.
    class TargetKeep {
    public:
        explicit TargetKeep(GSTextureCache& tc)
            : m_tc(tc), m_old{tc.m_lookup_keep[0], tc.m_lookup_keep[1]} {}
        ~TargetKeep() { m_tc.KeepTargetsDuringLookup(m_old[0], m_old[1]); }
        void Set(const Target* a, const Target* b) { m_tc.KeepTargetsDuringLookup(a, b); }
        TargetKeep(const TargetKeep&) = delete;
        TargetKeep& operator=(const TargetKeep&) = delete;

    private:
        GSTextureCache& m_tc;
        const Target* m_old[2];
    };
    // A draw's texture reads the target it was made from until the draw ends. Held for the draw
    // (through the pointer the draw keeps its source in, which a second lookup may change), a target
    // that the draw's own target lookups drop (a buffer of another format drawn over its pages)
    // leaves the lists at once, but it and the sources made from it are deleted only when the last
    // draw holding one ends (a draw split into bands holds its parts' sources too).
    class DrawSourceHold {
    public:
        DrawSourceHold(GSTextureCache& tc, Source* const* src) : m_tc(tc) { tc.m_draw_sources.push_back(src); }
        ~DrawSourceHold() { m_tc.EndDrawSourceHold(); }
        DrawSourceHold(const DrawSourceHold&) = delete;
        DrawSourceHold& operator=(const DrawSourceHold&) = delete;

    private:
        GSTextureCache& m_tc;
    };

    // --- hash cache ---
    HashCacheEntry* LookupHashCache(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, bool& paltex, const u32* clut,
                                    const GSVector2T<int>* lod, SourceRegion region);
    static HashCacheKey CreateHashCacheKey(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, const u32* clut,
                                           const GSVector2T<int>* lod, SourceRegion region);
    static u64 HashTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region);
    static void PreloadTexture(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA, SourceRegion region,
                               GSLocalMemory& mem, bool paltex, GSTexture* tex, u32 level,
                               std::pair<u8, u8>* alpha_minmax);
    void AgeHashCache();
    HashCacheMap::iterator RemoveFromHashCache(HashCacheMap::iterator it);
    const HashCacheMap& GetHashCache() const { return m_hash_cache; }
    HashCacheMap& GetHashCacheForTesting() { return m_hash_cache; }
    // A cached (not replacement) entry nothing refers to, counted like one made from GS memory.
    void AddHashCacheEntryForTesting(const HashCacheKey& key, GSTexture* tex) {
        HashCacheEntry e;
        e.texture = tex;
        m_hash_cache_memory_usage += tex->GetMemUsage();
        m_hash_cache.insert_or_assign(key, e);
    }
    u64 GetHashCacheMemoryUsage() const { return m_hash_cache_memory_usage; }
    u64 GetHashCacheReplacementMemoryUsage() const { return m_hash_cache_replacement_memory_usage; }

    // --- palettes ---
    std::shared_ptr<Palette> LookupPaletteObject(const u32* clut, u16 entries, bool need_gs_texture);
    void AttachPaletteToSource(Source* s, u16 entries, bool need_gs_texture, bool update_alpha_minmax);
    void AttachPaletteToSource(Source* s, GSTexture* gpu_clut);
    GSTexture* LookupPaletteSource(u32 CBP, u32 CPSM, u32 CBW, GSVector2T<int>& offset, float* scale,
                                   const GSVector2T<int>& size);
    PaletteMap& GetPaletteMap() { return m_palette_map; }
    void AddSourceMemory(s64 bytes) { m_source_memory_usage += static_cast<u64>(bytes); }

    // --- model and ageing ---
    void IncAge();
    void RemoveAll(bool sources, bool targets, bool hash_cache);
    void SetTemporaryZ(GSTexture* temp_z) { m_temporary_z = temp_z; }
    GSTexture* GetTemporaryZ() const { return m_temporary_z; }
    void InvalidateTemporaryZ();
    void SetTemporaryZInfo(u32 base_block, u32 row_offset, u32 third) {
        m_temporary_z_info = TempZAddress{base_block, row_offset, third, GSVector4i()};
    }
    void SetTemporaryZInfo(const TempZAddress& info) { m_temporary_z_info = info; }
    TempZAddress GetTemporaryZInfo() const { return m_temporary_z_info; }
    void InvalidateTemporarySource();
    bool PrepareDownloadTexture(u32 width, u32 height, GSTexture::Format format,
                                std::unique_ptr<GSDownloadTexture>* tex);

    // --- targets ---
    Target* LookupDrawTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, float scale, int type, bool used = true,
                             u32 fbmask = 0, bool preload = false, bool preserve_rgb = true,
                             bool preserve_alpha = true, GSVector4i draw_rect = GSVector4i(), bool is_shuffle = false,
                             bool possible_clear = false, bool preserve_scale = false, Source* src = nullptr,
                             Target* ds = nullptr, int offset = 0);
    Target* CreateTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, const GSVector2T<int>& valid_size, float scale,
                         int type, bool used = true, u32 fbmask = 0, bool is_frame = false, bool preload = false,
                         bool preserve_target = true, GSVector4i draw_rect = GSVector4i(), Source* src = nullptr);
    Target* ProcessTargetAfterLookup(RescaleHelper& rs, Target* dst, GIFRegTEX0 TEX0, const GSVector2T<int>& size,
                                     int type, bool used, u32 fbmask, bool is_frame, bool preload, bool preserve_rgb,
                                     bool preserve_alpha, GSVector4i draw_rect, bool is_shuffle, bool possible_clear,
                                     bool preserve_scale, Source* src, Target* ds, int offset);
    static bool RescaleContents(GSTexture* old, float old_scale, GSTexture* tex, float new_scale,
                                const GSVector2T<int>& size);
    // `channels` (RGBA bits) are the ones GS memory gives: a target that holds drawn alpha takes only
    // its colour from memory.
    bool PreloadTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, const GSVector2T<int>& valid_size, bool is_frame,
                       bool preload, bool preserve_target, GSVector4i draw_rect, Target* dst, Source* src,
                       u32 channels = 0xF);
    GSVector2T<int> GetTargetSize(u32 bp, u32 fbw, u32 psm, int min_width, int min_height, bool can_grow);
    bool HasTargetInHeightCache(u32 bp, u32 fbw, u32 psm, u32 max_age, bool move_front);
    static GSVector2T<int> ScaleRenderTargetSize(const GSVector2T<int>& size, float scale);

    Target* GetExactTarget(u32 bp, u32 bw, int type, u32 end_block);
    Target* GetTargetWithSharedBits(u32 bp, u32 psm);
    bool Has32BitTarget(u32 bp);
    Target* FindOverlappingTarget(Target* t);
    Target* FindOverlappingTarget(u32 start_block, u32 end_block);
    Target* FindOverlappingTarget(u32 bp, u32 bw, u32 psm, GSVector4i rect);
    Target* FindTargetOverlap(Target* t, int type, int psm);
    static float ConvertColorToDepth(u32 colour, u32 source_bits, u32 depth_bits);
    static u32 ConvertDepthToColor(float depth, u32 colour_bits);
    bool CopyRGBFromDepthToColor(Target* dst, Target* depth);
    void CombineAlignedInsideTargets(Target* dst, Source* src);
    void ResizeTarget(Target* t, GSVector4i rect, u32 tbp, u32 psm, u32 tbw);

    // --- display ---
    Target* LookupDisplayTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, float scale, bool is_feedback);
    void ScaleTargetForDisplay(Target* t, const GIFRegTEX0& TEX0, int w, int h);
    // A target of the shown buffer loaded whole from GS memory, for a buffer no target holds and no
    // recorded transfer accounts for: the console shows what memory holds there. It takes the
    // `channels` (a channel mask) from memory.
    Target* CreateDisplayTargetFromMemory(GIFRegTEX0 TEX0, const GSVector2T<int>& size, float scale, u32 channels);

    // --- dirty regions and invalidation ---
    static void AddDirtyRectTarget(Target* target, GSVector4i rect, u32 psm, u32 bw, RGBAMask rgba,
                                   bool req_linear = false);
    static bool FullRectDirty(Target* target, u32 rgba_mask);
    static bool FullRectDirty(Target* target);
    // `drawn`: the target a draw wrote r into at its own base, width and format; its 8-bit indexed
    // views stay and only note r as changed (their next reader converts it again).
    void InvalidateVideoMem(const GSOffset& off, const GSVector4i& r, bool target = true,
                            const Target* drawn = nullptr);
    // Called before an EE upload writes memory: targets it overlaps in another layout put their
    // drawn pixels of the blocks it touches into memory, which the target reloads whole afterwards.
    void WriteBackUnderUpload(const GSOffset& off, const GSVector4i& r);
    void DirtyRectByPage(u32 bp, u32 psm, u32 bw, Target* t, GSVector4i r);
    // A draw into rt wrote rectangle r of the frame (bp, bw, psm): the other colour targets of the
    // same pixel size laid out at another width over those blocks, of the same width at another base
    // over them, or on the pages a write past the end of memory wrapped onto, are written back and
    // marked dirty there.
    void InvalidateOtherLayouts(const Target* rt, u32 bp, u32 bw, u32 psm, const GSVector4i& r);
    void InvalidateVideoMemType(int type, u32 bp, u32 write_psm = PSMCT32, u32 write_fbmsk = 0,
                                bool dirty_only = false);
    void InvalidateContainedTargets(u32 start_bp, u32 end_bp, u32 write_psm, u32 write_bw, u32 write_fbmsk,
                                    bool colour_only);
    void InvalidateVideoMemSubTarget(Target* rt);
    // A draw into `drawn` (its buffer at bp, bw, psm; rectangle r in its own layout) where one of
    // the two kinds is depth: a target of the other kind, or another depth target, laid over those
    // pages takes the written pixels. Where both are 32-bit buffers of the draw's width starting on
    // page boundaries, on the device; otherwise its drawn pixels go to GS memory and the written
    // blocks are marked dirty on it. `skip` is the draw's other target: it takes them only where the
    // buffer's rows wrap past the end of memory onto it or its own rows wrap onto the buffer's, and
    // through GS memory only when the draw's other buffer lies at skip's base in its layout (`other`)
    // and wrote no block the write covers; on the device also where `skip_write` (what the draw wrote
    // through `skip`, when given) lies in other blocks than the write.
    // `prims`, when given, are the rectangles of the draw's primitives within r, which tell where it
    // wrote more closely than r does.
    enum class OtherBuffer : u8 { Elsewhere, AtBase, AtBaseUnwritten };
    void ShareDepthWrite(Target* drawn, Target* skip, u32 bp, u32 bw, u32 psm, const GSVector4i& r,
                         OtherBuffer other = OtherBuffer::Elsewhere, std::span<const GSVector4i> prims = {},
                         const PageWrite* skip_write = nullptr);
    void CopySharedBlocks(Target* s, Target* t, u32 bp, u32 bw, u32 psm, const GSVector4i& r);
    // ShareDepthWrite's part for the draw's own other target t.
    void ShareWrappedWithOwnPair(Target* drawn, Target* t, u32 bp, u32 bw, u32 psm, const GSVector4i& r,
                                 OtherBuffer other, std::span<const GSVector4i> prims, bool copies, u32 reach);
    // Which of the asked ways the write w reaches t's blocks (t's range ending at block te, or at
    // its own end): none for the target that wrote, which holds the newest words there.
    static u32 WriteReaches(const Target* t, const PageWrite& w, u32 ask);
    static u32 WriteReaches(const Target* t, u32 te, const PageWrite& w, u32 ask);

    // --- moves inside GS memory ---
    // True when the move was done on the targets' textures; false leaves it to a copy in GS memory.
    bool Move(u32 SBP, u32 SBW, u32 SPSM, int SX, int SY, u32 DBP, u32 DBW, u32 DPSM, int DX, int DY, int w, int h);
    bool PageMove(u32 SBP, u32 DBP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h);
    bool ShuffleMove(u32 BP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h);
    // False only when pages moved inside one target found no room for the copy they are read from.
    bool CopyPages(Target* src, u32 src_pgw, u32 src_page, Target* dst, u32 dst_pgw, u32 dst_page, u32 num_pages,
                   ShaderConvert shader);
    // The predicted start blocks and bases of the next move of a chain; all bits set when none.
    const u32* GetLastMove() const { return m_last_move; }

    // --- readback ---
    void InvalidateLocalMem(const GSOffset& off, const GSVector4i& r, bool full_flush = false);
    // True when it wrote rectangle r of t into GS memory. Uploads pending under r go into the
    // texture first, so memory gets them as uploaded and the drawn pixels beside them as drawn.
    bool Read(Target* t, const GSVector4i& r);
    // Writes what t drew into GS memory and counts it as drawn nowhere since. True when nothing of t
    // is left newer than memory; a refused read keeps `drawn`, so what t drew is written later. For
    // a source about to be taken from GS memory there (`for_source`), doubled alpha is halved first.
    bool ReadBackDrawn(Target* t, bool for_source = false);
    // Writes rectangle r of t into GS memory; of what t drew, the part r covers is in memory then: a
    // drawn area inside r is emptied, a band of whole rows or columns at its edge cut off. A refused
    // read keeps `drawn` as it was. The result is Read's.
    bool ReadDrawnPart(Target* t, const GSVector4i& r);
    // ReadBackDrawn for a source, for the pages rectangle r of the buffer (bp, bw, psm) covers only:
    // a texture there is about to be taken from GS memory.
    void WriteBackDrawnUnder(Target* t, u32 bp, u32 bw, u32 psm, const GSVector4i& r);
    // Called before a local-to-local move reads memory: every target drawn over the pages r of the
    // buffer (off) covers puts its drawn pixels of them into memory, the oldest draw first, whatever
    // layout, width or base it has.
    void WriteBackUnderRead(const GSOffset& off, const GSVector4i& r);
    void ReadbackAll();
    // Writes back every target but t drawn after draw `after` over the pages rectangle r of the
    // buffer (bp, bw, psm) covers, and counts it as drawn nowhere since: a target there is about to
    // load r from GS memory (t itself, which passes its own last draw), or to be made there.
    void ReadTargetsOver(u32 bp, u32 bw, u32 psm, const GSVector4i& r, const Target* t = nullptr, u64 after = 0);
    // Writes back, each whole and in the order they were drawn, every target drawn over the pages of
    // any of the areas: GS memory is about to be read and written there outside the cache (a draw on
    // the CPU), and a target written back over a part only would keep words it never drew in its
    // rectangle, which a later write-back puts over the newer ones.
    struct BufferArea {
        u32 bp, bw, psm;
        GSVector4i r;
    };
    void ReadTargetsOver(std::span<const BufferArea> areas);

    // --- surface offsets ---
    SurfaceOffset ComputeSurfaceOffset(const SurfaceOffsetKey& key);
    SurfaceOffset ComputeSurfaceOffset(u32 bp, u32 bw, u32 psm, const GSVector4i& r, const Target* t);
    SurfaceOffset ComputeSurfaceOffset(const GSOffset& off, const GSVector4i& r, const Target* t);
    static bool CanTranslate(u32 bp, u32 bw, u32 spsm, GSVector4i r, u32 dbp, u32 dpsm, u32 dbw);
    GSVector4i TranslateAlignedRectByPage(u32 tbp, u32 tend, u32 tbw, u32 tpsm, GSVector4i t_valid, u32 bp, u32 psm,
                                          u32 bw, GSVector4i rect, bool allow_uneven);
    GSVector4i TranslateAlignedRectByPage(Target* t, u32 bp, u32 psm, u32 bw, GSVector4i rect, bool allow_uneven);

    // --- state the renderer and the tests read ---
    FastList<Target*>& GetTargets(int type) { return m_dst[type]; }
    FastList<TargetHeightElem>& GetTargetHeights() { return m_target_heights; }
    u64 GetTargetMemoryUsage() const { return m_target_memory_usage; }
    u64 GetSourceMemoryUsage() const { return m_source_memory_usage; }
    size_t GetSurfaceOffsetCacheSize() const { return m_surface_offset_cache.size(); }
    GSTextureCacheRenderer& GetRenderer() { return m_renderer; }
    void AddTargetMemory(s64 bytes) { m_target_memory_usage += static_cast<u64>(bytes); }
    // Targets dropped because a list or the height cache would have passed its node limit.
    u64 GetListLimitEvictions() const { return m_list_limit_evictions; }

    // Switches of the hardware renderer no options key sets; tests flip them.
    static inline bool s_target_rearrangement = false;
    static inline bool s_depth_emulation_off = false;
    static inline bool s_native_palette = false;
    static inline bool s_frame_preload = false;
    // Source-side switches: palettes applied on the GPU for every indexed texture; 4-bit textures
    // looked up in targets; repeating sources removed by uploads instead of having blocks cleared;
    // the GPU palette-from-target mode (0 off, 1 at CBP, 2 also inside a target); dumps of mip
    // levels, of textures while a movie plays, of direct-colour and of palette textures.
    static inline bool s_gpu_palette_conversion = false;
    static inline bool s_psmt4_target_lookup = false;
    static inline bool s_remove_repeating_sources = false;
    static inline u8 s_gpu_target_clut_mode = 0;
    static inline bool s_dump_mipmaps = false;
    static inline bool s_dump_fmv = false;
    static inline bool s_dump_direct_textures = true;
    static inline bool s_dump_palette_textures = true;
    static inline bool s_fmv_started = false;
    // How dirty areas are filtered when a target is upscaled: 0 nearest, so every device pixel of a GS
    // pixel carries its word; 1 linear (a test switch).
    static inline u8 s_dirty_upscale_filter = 0;

    // Scratch for GS memory rectangles on their way into a staging texture (9 MiB: more than the
    // largest dirty area a target can have); held while a cache exists.
    static constexpr size_t UNSWIZZLE_BUFFER_SIZE = 0x900000;
    static inline u8* s_unswizzle_buffer = nullptr;
    static inline int s_instances = 0;

private:
    friend class Target;

    void DeleteTarget(Target* t);
    // The sources a write of r at off makes stale: removed, or their blocks of the written pages
    // marked missing.
    void InvalidateSourcesForWrite(const GSOffset& off, const GSVector4i& r, u32 bw, u32 start, u32 end,
                                   bool target, const Target* drawn = nullptr);
    static void RecycleInjected(GSTexture* tex);
    // Unlinks the target at `it` from list `type` and deletes it (later, while a draw's source reads
    // it); the next entry comes back. A kept target stays where it is.
    FastList<Target*>::iterator EraseTarget(int type, FastList<Target*>::iterator it);
    bool ReadByDrawSource(const Target* t) const;
    void EndDrawSourceHold();
    void DeleteHeldTargets();
    void DiscardTarget(int type, Target* t);
    // Colour channels a found target lacks, from a target of the other kind or from GS memory.
    // The lower half of a double-buffered pair t held goes to dst, the new target at its middle.
    void PreloadFromLowerHalf(Target* t, Target* dst, bool preserve_target);
    bool FillColourChannels(Target* dst, GIFRegTEX0 TEX0, const GSVector2T<int>& size, u32 fbmask, bool is_frame,
                            bool preload, bool preserve_any, GSVector4i draw_rect, Source* src);
    // Room for one more node in a target list or the height cache, by dropping the oldest entry
    // nothing refers to.
    void MakeRoomInTargetList(int type);
    void MakeRoomInHeightCache();
    void InsertTarget(Target* t);
    void InsertSurfaceOffset(const SurfaceOffsetKey& key, const SurfaceOffset& so);
    GSLocalMemory& Mem();

    GSTextureCacheRenderer& m_renderer;
    u64 m_source_memory_usage = 0;
    SourceMap m_src;
    PaletteMap m_palette_map;
    HashCacheMap m_hash_cache;
    u64 m_hash_cache_memory_usage = 0;
    u64 m_hash_cache_replacement_memory_usage = 0;
    FastList<Target*> m_dst[2];
    FastList<TargetHeightElem> m_target_heights;
    u64 m_target_memory_usage = 0;
    u32 m_last_move[4] = {~0u, ~0u, ~0u, ~0u};
    std::unordered_map<SurfaceOffsetKey, SurfaceOffset, SurfaceOffsetKeyHash, SurfaceOffsetKeyEqual>
        m_surface_offset_cache;
    Source* m_temporary_source = nullptr;
    const Target* m_lookup_keep[2] = {nullptr, nullptr};
    std::vector<Source* const*> m_draw_sources;
    std::vector<Target*> m_held_targets;
    GSTexture* m_temporary_z = nullptr;
    TempZAddress m_temporary_z_info;
    std::unique_ptr<GSDownloadTexture> m_color_download_texture;
    std::unique_ptr<GSDownloadTexture> m_uint16_download_texture;
    std::unique_ptr<GSDownloadTexture> m_uint32_download_texture;
    u64 m_list_limit_evictions = 0;
    bool m_list_limit_logged = false;
};

// What the cache asks of the hardware renderer. The hardware renderer implements it; tests install
// a scripted one. The transfer list is the GS state's record of recent uploads, moves and clears.
class GSTextureCacheRenderer {
public:
    virtual ~GSTextureCacheRenderer() = default;
    virtual GSLocalMemory& GetMemory() = 0;
    virtual float GetUpscaleMultiplier() = 0;
    virtual float GetModXYOffset() = 0;
    virtual void OffsetDraw(int fbp_offset, int zbp_offset, int xoffset, int yoffset) = 0;
    virtual bool IsTBPFrameOrZ(u32 tbp, bool frame_only) = 0;
    // The current drawing context's FRAME.FBW.
    virtual u32 GetFrameFBW() = 0;
    virtual GSHWDrawConfig& BeginHLEHardwareDraw(GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex,
                                                 float tex_scale, const GSVector4i& area) = 0;
    virtual void EndHLEHardwareDraw(bool force_copy) = 0;
    virtual std::vector<GSState::GSTransferRecord>& GetTransferList() = 0;
    // A target is being written back over rectangle r of the buffer (bp, bw, psm): GS memory holds a
    // picture there that a target made later over those pages starts from.
    virtual void WrittenBack(u32 bp, u32 bw, u32 psm, const GSVector4i& r) { (void)bp, (void)bw, (void)psm, (void)r; }
    // Target t is about to be read: what its last draws hold outside its texture (a run of blends
    // that wrap, kept past 8 bits in the colour-clip texture) goes into it first.
    virtual void ResolveColClipFor(const GSTextureCache::Target* t) { (void)t; }
    // GS memory holds a picture on some page of (0, 0, size) of the buffer (bp, bw, psm), however long
    // ago it came: a target that holds no colour there must load it, not start from zeros.
    virtual bool HeldByMemory(u32 bp, u32 bw, u32 psm, const GSVector2T<int>& size) {
        (void)bp, (void)bw, (void)psm, (void)size;
        return false;
    }

    // What source lookup and creation ask of the current draw. The defaults describe a renderer
    // with no draw in flight: no GPU palette, no shuffle, frame and depth at block 0.
    // The palette drawn on the GPU for the current draw, or null.
    virtual GSTexture* GetGPUClut() { return nullptr; }
    virtual bool TestChannelShuffle(GSTextureCache::Target*) { return false; }
    virtual bool ChannelsSharedTEX0FRAME() { return false; }
    virtual GIFRegFRAME GetFrame() { return GIFRegFRAME{}; }
    virtual GIFRegZBUF GetZbuf() { return GIFRegZBUF{}; }
    // TEX0 of mipmap level `level` of the current draw's texture.
    virtual GIFRegTEX0 GetTex0Layer(u32 level) {
        (void)level;
        return GIFRegTEX0{};
    }
};

// Set by the cache's constructor, cleared by its destructor.
extern GSTextureCache* g_texture_cache;

// Rectangle helpers the cache's units share.
// Here, so that the fixed ways each caller asks fold into it: it runs for every target after every
// draw.
inline u32 GSTextureCache::WriteReaches(const Target* t, const PageWrite& w, u32 ask) {
    return WriteReaches(t, t->UnwrappedEndBlock(), w, ask);
}

inline u32 GSTextureCache::WriteReaches(const Target* t, u32 te, const PageWrite& w, u32 ask) {
    if (t == w.by)
        return ReachNone;
    const u32 tbp = t->TEX0.TBP0;
    u32 reach = ReachNone;
    // No comparison of the unwrapped ranges finds a target on the first pages of memory that the
    // write's last rows wrapped onto. A write from a base near the end whose first row already
    // lies past it starts on those pages (its start block wrapped), and a target there ending
    // before that start is not reached.
    const bool start_wrapped = w.start < w.bp;
    if ((ask & ReachWrappedWrite) && w.end >= 0x4000 && tbp <= w.end - 0x4000 &&
        (start_wrapped ? te >= w.start : tbp < w.start))
        reach |= ReachWrappedWrite;
    // An empty transfer's range ends at its base.
    const bool from_base = (ask & ReachFromBase) != 0;
    const u32 first = from_base ? w.bp : w.start, last = from_base ? std::max(w.end, w.bp) : w.end;
    const bool blocks = (ask & ReachBlocks) && last >= tbp && te >= first;
    const bool wrapped = (ask & ReachWrappedTarget) && te >= 0x4000 && w.start < tbp && w.start <= te - 0x4000;
    if ((blocks || wrapped) && t->OverlapsHelper(tbp, te, w.bp, w.bw, w.psm, w.r))
        reach |= (blocks ? u32{ReachBlocks} : 0u) | (wrapped ? u32{ReachWrappedTarget} : 0u);
    return reach;
}

namespace gstc {
inline GSVector4i Intersect(const GSVector4i& a, const GSVector4i& b) {
    return GSVector4i(std::max(a.x, b.x), std::max(a.y, b.y), std::min(a.z, b.z), std::min(a.w, b.w));
}
inline GSVector4i Union(const GSVector4i& a, const GSVector4i& b) {
    return GSVector4i(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w));
}
// A buffer rectangle as the pixel addresses see it: they wrap at 2048 both ways, so one past the edge
// also reaches the start. The part inside the edge, then the part that wrapped (empty when none).
inline void SplitAtAddressWrap(const GSVector4i& r, GSVector4i (&pieces)[2]) {
    pieces[0] = GSVector4i(r.x, r.y, std::min(r.z, 2048), std::min(r.w, 2048));
    pieces[1] = GSVector4i();
    if (r.z > 2048 && r.w > 2048)
        pieces[1] = GSVector4i(0, 0, r.z - 2048, r.w - 2048);
    else if (r.w > 2048)
        pieces[1] = GSVector4i(r.x, 0, r.z, r.w - 2048);
    else if (r.z > 2048)
        pieces[1] = GSVector4i(0, r.y, r.z - 2048, r.w);
}
// Each coordinate of a limited to b's range.
inline GSVector4i Clamp(const GSVector4i& a, const GSVector4i& b) {
    return GSVector4i(std::clamp(a.x, b.x, b.z), std::clamp(a.y, b.y, b.w), std::clamp(a.z, b.x, b.z),
                      std::clamp(a.w, b.y, b.w));
}
// a lies inside b.
inline bool Inside(const GSVector4i& a, const GSVector4i& b) {
    return a.x >= b.x && a.y >= b.y && a.z <= b.z && a.w <= b.w;
}
inline bool Intersects(const GSVector4i& a, const GSVector4i& b) { return !Intersect(a, b).rempty(); }
inline bool IsZero(const GSVector4i& a) { return a.x == 0 && a.y == 0 && a.z == 0 && a.w == 0; }
// Outward to multiples of (w, h), both powers of two.
inline GSVector4i AlignOutward(const GSVector4i& a, int w, int h) {
    return GSVector4i(a.x & ~(w - 1), a.y & ~(h - 1), (a.z + w - 1) & ~(w - 1), (a.w + h - 1) & ~(h - 1));
}
inline GSVector4 Scaled(const GSVector4i& r, float s) {
    return GSVector4(static_cast<float>(r.x) * s, static_cast<float>(r.y) * s, static_cast<float>(r.z) * s,
                     static_cast<float>(r.w) * s);
}
inline const GSPixelFormatInfo& Psm(u32 psm) { return GSLocalMemory::m_psm[psm & 63]; }
// Whether the dirty rectangles that write all of `channels` (0: every rectangle), not merely their
// bounding box `total`, cover all of `area`.
bool DirtyRectsCover(const GSDirtyRectList& dirty, const GIFRegTEX0& TEX0, const GSVector4i& total,
                     const GSVector4i& area, u32 channels);
// A target that keeps its alpha doubled stores GS alpha a (0..0x80) as a draw's output of a / 128.25
// rounds to eight bits, and reads the stored byte back the same way; the two are inverses over 0..0x80.
inline u32 ScaledAlpha(u32 a) { return std::min<u32>((a * 2040 + 513) / 1026, 255); }
inline u32 UnscaledAlpha(u32 stored) { return (stored * 1026 + 1020) / 2040; }
// A draw of rectangle r into (bp, bw, psm) on the first pages of memory, which colour targets other
// than rt reach with their last rows (past the end of memory): those targets' pixels there become
// older than the draw. They are written back, and the blocks the draw covers marked dirty on them, so
// they load the draw's pixels from GS memory when next used.
void StaleWrappedRows(GSTextureCache& tc, const GSTextureCache::Target* rt, u32 bp, u32 bw, u32 psm,
                      const GSVector4i& r);
}  // namespace gstc
