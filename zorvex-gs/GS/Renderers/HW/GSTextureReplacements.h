// Replacement textures and texture dumps of the hardware renderer.
//
// Files in <textures>/<serial>/replacements carry a texture's hash-cache key in their names; the map
// of them is built on the API thread and read there without locks. Images are decoded either at
// once (synchronous loading) or on the one replacement worker thread, which also writes the dumps
// to <textures>/<serial>/dumps. The worker meets the API thread only through two locks: the cache
// lock (loaded images, pending loads, finished loads) is always taken before the worker lock (queue,
// running flag), and device work (texture creation, uploads, injection) happens on the API thread
// only.
#pragma once

#include "GS/GSRegs.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "GS/Renderers/HW/GSTextureCache.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Types.h"

#include <cstddef>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class GSLocalMemory;

namespace GSTextureReplacements {

// The key of a replacement or dumped texture.
struct TextureName {
    u64 m_tex0_hash = 0;
    u64 m_clut_hash = 0;
    u32 m_region_width = 0;
    u32 m_region_height = 0;
    // PSM 0-5, TW 6-9, TH 10-13, bit 14 always 0, TA0 15-22, AEM 23, TA1 24-31.
    u32 m_bits = 0;
    u32 m_miplevel = 0;

    bool operator==(const TextureName& o) const {
        return m_tex0_hash == o.m_tex0_hash && m_clut_hash == o.m_clut_hash && m_region_width == o.m_region_width &&
               m_region_height == o.m_region_height && m_bits == o.m_bits && m_miplevel == o.m_miplevel;
    }
    u32 GetPSM() const { return m_bits & 0x3F; }
    u32 GetTW() const { return (m_bits >> 6) & 0xF; }
    u32 GetTH() const { return (m_bits >> 10) & 0xF; }
    u32 GetTA0() const { return (m_bits >> 15) & 0xFF; }
    u32 GetAEM() const { return (m_bits >> 23) & 1; }
    u32 GetTA1() const { return m_bits >> 24; }
};

struct TextureNameHash {
    size_t operator()(const TextureName& n) const {
        u64 seed = 0;
        for (const u64 w : {n.m_tex0_hash, n.m_clut_hash, u64{n.m_region_width} | (u64{n.m_region_height} << 32),
                            u64{n.m_bits} | (u64{n.m_miplevel} << 32)})
            seed ^= w + 0x9e3779b9ull + (seed << 6) + (seed >> 2);
        return static_cast<size_t>(seed);
    }
};

struct ReplacementFile {
    std::string m_path;
};

// One decoded image: RGBA8 rows, or rows of 4x4 blocks for the BC formats.
struct ReplacementTexture {
    struct MipLevel {
        u32 m_width = 0;
        u32 m_height = 0;
        u32 m_pitch = 0;
        std::vector<u8> m_data;
    };

    u32 m_width = 0;
    u32 m_height = 0;
    GSTexture::Format m_format = GSTexture::Format::Invalid;
    std::pair<u8, u8> m_alpha_minmax{255, 0};
    u32 m_pitch = 0;
    std::vector<u8> m_data;
    std::vector<MipLevel> m_mips;
};

// The reader the image loaders use. Readers live on the caller's stack.
class File {
public:
    // Exactly size bytes, or false.
    virtual bool Read(void* dst, size_t size) = 0;
    virtual bool Seek(size_t offset) = 0;
    virtual s64 Size() = 0;

protected:
    ~File() = default;
};

class CFile final : public File {
public:
    explicit CFile(std::FILE* fp) : m_fp(fp) {}
    bool Read(void* dst, size_t size) override;
    bool Seek(size_t offset) override;
    s64 Size() override;

private:
    std::FILE* m_fp;
};

class MemoryFile final : public File {
public:
    MemoryFile(const void* data, size_t size) : m_data(static_cast<const u8*>(data)), m_size(size) {}
    bool Read(void* dst, size_t size) override;
    bool Seek(size_t offset) override;
    s64 Size() override { return static_cast<s64>(m_size); }

private:
    const u8* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

using ReplacementTextureLoader = bool (*)(File& file, const char* filename, ReplacementTexture* texture,
                                          bool only_base_level);

// Names <-> keys.
TextureName CreateTextureNameFromKey(const GSTextureCache::HashCacheKey& key);
GSTextureCache::HashCacheKey HashCacheKeyFromTextureName(const TextureName& name);
// A file name (without folder) parsed by the six name forms; nothing when none matches.
std::optional<TextureName> ParseReplacementName(std::string_view filename);
// The dump file name of a texture name for a format with or without palette.
std::string GetDumpFilename(const TextureName& name, bool indexed);

// Lifecycle and options; API thread.
void Initialize();
void GameChanged();
void UpdateConfig(GSOptions& old_options);
void Shutdown();

// The replacement map.
void ReloadReplacementMap();
void ClearReplacementTextures();
void PrecacheReplacementTextures();
bool HasAnyReplacementTextures();
bool HasReplacementTexture(const GSTextureCache::HashCacheKey& key);
bool HasReplacementTextureWithOtherPalette(const GSTextureCache::HashCacheKey& key);
// The caller owns the returned texture. With asynchronous loading a miss queues the load, sets
// *pending and returns null at once.
GSTexture* LookupReplacementTexture(const GSTextureCache::HashCacheKey& key, bool mipmap, bool* pending,
                                    std::pair<u8, u8>* alpha_minmax);
u32 GetLoadedTextureCount();
u32 GetReplacementMapSize();
// Changes whenever the map is rebuilt or cleared: what was decided from the old map is stale.
u32 GetReplacementMapGeneration();

// Loading and the worker.
std::optional<ReplacementTexture> LoadReplacementTexture(const ReplacementFile& file, bool only_base_level);
GSTexture* CreateReplacementTexture(const ReplacementTexture& image, bool mipmap);
u32 CalcMipmapLevelsForReplacement(u32 width, u32 height);
void StartWorkerThread();
// Stops the worker after the item it runs, drops the queue, pending loads and finished loads.
void StopWorkerThread();
bool IsWorkerThreadRunning();
void QueueWorkerThreadItem(std::function<void()> work, bool high_priority);
// The caller holds the cache lock (GetReplacementCacheLock).
void QueueAsyncReplacementTextureLoad(const TextureName& name, const ReplacementFile& file, bool mipmap,
                                      bool cache_only);
void ProcessAsyncLoadedTextures();
void CancelPendingLoadsAndDumps();
// Test seam: runs on the worker after each asynchronous load has read its file, before the image is
// published. Set it while no load is queued or running.
void SetAfterAsyncReadForTesting(std::function<void()> hook);
// For tests: number of names waiting for a load or its hand-over, and of queued worker items.
u32 GetPendingLoadCount();
u32 GetQueuedWorkerItemCount();

// Dumps.
void DumpTexture(const GSTextureCache::HashCacheKey& key, const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
                 GSTextureCache::SourceRegion region, GSLocalMemory& mem, u32 level);
// RGBA8 rows as they are (GS alpha included) at the options' compression level, or at the given one.
bool SavePNGImage(const std::string& filename, u32 width, u32 height, const u8* buffer, u32 pitch);
bool SavePNGImage(const std::string& filename, u32 width, u32 height, const u8* buffer, u32 pitch,
                  int compression_level);
void ClearDumpedTextureList();
u32 GetDumpedTextureCount();
// Test seam: every PNG file written from now on fails once it has taken this many bytes (0 = never).
void SetPNGWriteFailAfterForTesting(size_t bytes);

// Image formats.
// The most memory decoded replacement images may take: one image, and all that the cache keeps.
u64 GetReplacementMemoryBudget();
// Test seam: replaces the budget (0 = the host's again).
void SetReplacementMemoryBudgetForTesting(u64 bytes);
ReplacementTextureLoader GetLoader(std::string_view filename);
bool PNGLoader(File& file, const char* filename, ReplacementTexture* texture, bool only_base_level);
bool DDSLoader(File& file, const char* filename, ReplacementTexture* texture, bool only_base_level);

}  // namespace GSTextureReplacements
