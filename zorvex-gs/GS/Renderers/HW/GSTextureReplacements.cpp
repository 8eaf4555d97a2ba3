// The replacement map: names made from hash-cache keys, file names parsed back into names, the map
// built from the current serial's folder, the queries the texture cache makes, and how the feature
// follows the options. Everything here runs on the API thread; the map needs no lock because only
// this thread changes or reads it.
#include "GS/Renderers/HW/GSTextureReplacements.h"

#include "GS/GSLocalMemory.h"
#include "GS/Renderers/HW/GSTextureReplacementsState.h"
#include "bridge/HostStubs.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/StringUtil.h"

#include <fmt/format.h>

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

namespace GSTextureReplacements {
namespace state {
// Names the folder the map is built from. Initialize and GameChanged set it and Shutdown empties
// it; while it is empty, ReloadReplacementMap leaves the map empty.
std::string s_current_serial;
std::unordered_map<TextureName, ReplacementFile, TextureNameHash> s_replacement_texture_filenames;
// The map's names with the CLUT hash set to 0. Several mapped names can fall on one entry, so it
// tells that some palette has a replacement, not which one.
std::unordered_set<TextureName, TextureNameHash> s_replacement_textures_without_clut_hash;

bool IsMapped(const TextureName& name) {
    return s_replacement_texture_filenames.find(name) != s_replacement_texture_filenames.end();
}
}  // namespace state

using namespace state;

namespace {
// Touched only on the API thread, as the map is.
u32 s_replacement_map_generation = 0;


bool HasPalette(u32 psm) {
    return GSLocalMemory::m_psm[psm & 63].paletteSize != 0;
}

// PSM takes bits 0-5, TW 6-9, TH 10-13, TA0 15-22, AEM 23 and TA1 24-31; bit 14 stays 0. PSM 0
// with TW 8, TH 8 and a zero TEXA gives 0x200 + 0x2000 = 0x2200, written 00002200 in a file name.
u32 PackBits(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA) {
    return static_cast<u32>(TEX0.PSM) | (static_cast<u32>(TEX0.TW) << 6) | (static_cast<u32>(TEX0.TH) << 10) |
           (static_cast<u32>(TEXA.TA0) << 15) | (static_cast<u32>(TEXA.AEM) << 23) |
           (static_cast<u32>(TEXA.TA1) << 24);
}

// Lists the folders directly inside `folder` and finds one whose name differs from `name` only in
// letter case.
bool GetWrongCasePath(std::string& result, const std::string& folder, std::string_view name,
                      FileSystem::FindResultsArray& scratch) {
    // ReloadReplacementMap hands the same array to two searches, so what the first one listed must
    // not be left for the second.
    scratch.clear();
    if (!FileSystem::FindFiles(folder.c_str(), "*", FIND_INCLUDE_FOLDERS | FIND_INCLUDE_HIDDEN | FIND_SORT, &scratch))
        return false;
    for (const FILESYSTEM_FIND_DATA& fd : scratch) {
        const std::string_view entry = Path::GetFileName(fd.file_name);
        // The exact spelling is passed over, so "Replacements" is reported for "replacements" even
        // when a correctly named folder stands beside it.
        if (entry.size() == name.size() && entry != name && StringUtil::compareNoCase(entry, name)) {
            result = fd.file_name;
            return true;
        }
    }
    return false;
}

// No option turns the GPU palette conversion on in this library; the warning stays for when one does.
constexpr bool GPUPaletteConversionEnabled() {
    return false;
}

std::string GetReplacementDirectory() {
    return Path::Combine(Path::Combine(EmuFolders::Textures, s_current_serial), "replacements");
}

}  // namespace

// Lookups and file names meet in this form, so it must give the same bits as ParseReplacementName
// does for the same texture. A format without a palette gets CLUT hash 0, so a hash left in the
// key cannot split one texture into several names.
TextureName CreateTextureNameFromKey(const GSTextureCache::HashCacheKey& key) {
    TextureName name;
    name.m_tex0_hash = key.m_tex0_hash;
    name.m_clut_hash = HasPalette(static_cast<u32>(key.m_tex0.PSM)) ? key.m_clut_hash : 0;
    name.m_region_width = key.m_region_width;
    name.m_region_height = key.m_region_height;
    name.m_bits = PackBits(key.m_tex0, key.m_texa);
    name.m_miplevel = 0;
    return name;
}

// Goes back from a name to a key. TEXA is restored only for formats without a palette whose
// formatClass is not 0; for the others the name's TEXA bits are dropped, and names that differ
// only there give the same key.
GSTextureCache::HashCacheKey HashCacheKeyFromTextureName(const TextureName& name) {
    GSTextureCache::HashCacheKey key;
    key.m_tex0.PSM = name.GetPSM();
    key.m_tex0.TW = name.GetTW();
    key.m_tex0.TH = name.GetTH();
    const bool palette = HasPalette(name.GetPSM());
    if (!palette && GSLocalMemory::m_psm[name.GetPSM()].formatClass != 0) {
        key.m_texa.TA0 = name.GetTA0();
        key.m_texa.AEM = name.GetAEM();
        key.m_texa.TA1 = name.GetTA1();
    }
    key.m_tex0_hash = name.m_tex0_hash;
    key.m_clut_hash = palette ? name.m_clut_hash : 0;
    key.m_region_width = name.m_region_width;
    key.m_region_height = name.m_region_height;
    return key;
}

// Tries six layouts in turn: region as WxH, region as one packed number, or no region, each with
// and without a CLUT hash. "1a-2b-r64x32-00002200.png" fits the first: texture hash 0x1a, CLUT
// hash 0x2b, region 64x32, bits 0x2200. A failed try may leave values behind, but an accepted
// layout has rewritten every variable it uses.
std::optional<TextureName> ParseReplacementName(std::string_view filename) {
    const std::string s(filename);
    const char* c = s.c_str();
    unsigned long tex0 = 0, clut = 0, packed = 0;
    unsigned int rw = 0, rh = 0, bits = 0;
    char dot = 0;
    TextureName n;
    // The packed region holds four signed 16-bit edges, from the low end: min u, max u, min v, max
    // v. 0x0020000000400000 gives u 0 to 64 and v 0 to 32, so 64x32; only the size is kept, not
    // the position.
    auto from_packed = [&n](unsigned long p) {
        const s32 min_u = static_cast<s16>(p), max_u = static_cast<s16>(p >> 16);
        const s32 min_v = static_cast<s16>(p >> 32), max_v = static_cast<s16>(p >> 48);
        n.m_region_width = static_cast<u32>(max_u - min_u);
        n.m_region_height = static_cast<u32>(max_v - min_v);
    };
    // The last %c must be the dot right after the bits field. A ninth hex digit or a suffix such
    // as "-x" lands there instead, and the layout is refused.
    if (std::sscanf(c, "%lx-%lx-r%ux%u-%08x%c", &tex0, &clut, &rw, &rh, &bits, &dot) == 6 && dot == '.') {
        n.m_clut_hash = clut;
        n.m_region_width = rw;
        n.m_region_height = rh;
    } else if (dot = 0; std::sscanf(c, "%lx-r%ux%u-%08x%c", &tex0, &rw, &rh, &bits, &dot) == 5 && dot == '.') {
        n.m_region_width = rw;
        n.m_region_height = rh;
    } else if (dot = 0; std::sscanf(c, "%lx-%lx-r%lx-%08x%c", &tex0, &clut, &packed, &bits, &dot) == 5 &&
                        dot == '.') {
        n.m_clut_hash = clut;
        from_packed(packed);
    } else if (dot = 0; std::sscanf(c, "%lx-r%lx-%08x%c", &tex0, &packed, &bits, &dot) == 4 && dot == '.') {
        from_packed(packed);
    } else if (dot = 0; std::sscanf(c, "%lx-%lx-%08x%c", &tex0, &clut, &bits, &dot) == 4 && dot == '.') {
        n.m_clut_hash = clut;
    } else if (dot = 0; std::sscanf(c, "%lx-%08x%c", &tex0, &bits, &dot) == 3 && dot == '.') {
    } else {
        return std::nullopt;
    }
    n.m_tex0_hash = tex0;
    // PackBits leaves bit 14 at 0, so a file name that has it set could not match any key;
    // 00006200 becomes 0x2200.
    n.m_bits = bits & ~(1u << 14);
    n.m_miplevel = 0;
    return n;
}

// The serial has to be set before the reload, which makes its path from it, and the worker is
// started first because the reload may queue precache loads.
void Initialize() {
    s_current_serial = VMManager::GetDiscSerial();
    if (GSConfig.DumpTextures || GSConfig.TextureReplacements)
        StartWorkerThread();
    ReloadReplacementMap();
}

void GameChanged() {
    std::string serial = VMManager::GetDiscSerial();
    // The same serial again keeps the map, the cached images and the list of dumped textures.
    if (serial == s_current_serial)
        return;
    s_current_serial = std::move(serial);
    ReloadReplacementMap();
    ClearDumpedTextureList();
}

// Expects GSConfig to hold the new options already and `old` the previous ones. The worker is
// started or stopped first, so a reload further down that precaches finds it running.
void UpdateConfig(GSOptions& old) {
    const bool d = GSConfig.DumpTextures, l = GSConfig.TextureReplacements, p = GSConfig.TexturePrecache;
    const bool old_d = old.DumpTextures, old_l = old.TextureReplacements, old_p = old.TexturePrecache;
    const bool running = IsWorkerThreadRunning();
    if (running && !d && !l)
        StopWorkerThread();
    else if (!running && (d || l))
        StartWorkerThread();
    // Either option going off is enough, even when the other keeps the worker running.
    if ((old_d && !d) || (old_l && !l))
        CancelPendingLoadsAndDumps();
    if (l && !old_l)
        ReloadReplacementMap();
    else if (old_l && !l)
        ClearReplacementTextures();
    if (old_d && !d)
        ClearDumpedTextureList();
    // Serves precaching switched on over a map that is already built. When replacements are
    // switched on in the same update, ReloadReplacementMap has precached already, and this pass
    // leaves out names that are in the cache by now.
    if (l && p && !old_p)
        PrecacheReplacementTextures();
}

// The worker is stopped before the state it shares is cleared.
void Shutdown() {
    StopWorkerThread();
    s_current_serial.clear();
    ClearReplacementTextures();
    ClearDumpedTextureList();
}

void ReloadReplacementMap() {
    // Only queued items are waited for, so a reload never hands a new map's names to loads that
    // were queued for the old one. The sleep holds neither lock.
    for (;;) {
        {
            // The lock ends with this block, so the worker can take items while this thread
            // sleeps. Without a joinable worker nothing would empty the queue, so the wait is
            // given up.
            std::unique_lock lock(s_worker_thread_mutex);
            if (!s_worker_thread.joinable() || s_worker_thread_queue.empty())
                break;
        }
        // One millisecond. An interrupted nanosleep writes the remaining time back to ts, so the
        // retry sleeps only the rest.
        timespec ts{0, 1000000};
        while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
    }

    // Comes before the early return, so an empty serial or a disabled option still leaves no old
    // names or images behind.
    ClearReplacementTextures();
    if (s_current_serial.empty() || !GSConfig.TextureReplacements)
        return;

    const std::string serial_dir = Path::Combine(EmuFolders::Textures, s_current_serial);
    const std::string replacement_dir = GetReplacementDirectory();
    FileSystem::FindResultsArray scratch;
    std::string wrong;
    std::string expected;
    if (GetWrongCasePath(wrong, EmuFolders::Textures, s_current_serial, scratch))
        expected = serial_dir;
    else if (GetWrongCasePath(wrong, serial_dir, "replacements", scratch))
        expected = replacement_dir;
    // This only warns; the listing below goes on with the expected spelling, which a file system
    // that ignores case still finds.
    if (!expected.empty()) {
        const std::string_view text = Host::TranslateToStringView(
            "TextureReplacement",
            "Texture replacement directory {} will not work on case sensitive filesystems.\nRename it to {} to "
            "remove this warning.");
        Host::AddKeyedOSDMessage("TextureReplacementDirCaseMismatch", fmt::format(fmt::runtime(text), wrong, expected),
                                 10.0f);
    }

    FileSystem::FindResultsArray files;
    // Files may lie in subfolders at any depth. Sorting makes the choice between two files of one
    // name the same on every reload.
    FileSystem::FindFiles(replacement_dir.c_str(), "*",
                          FIND_RECURSE | FIND_INCLUDE_HIDDEN | FIND_INCLUDE_FILES | FIND_SORT, &files);
    for (const FILESYSTEM_FIND_DATA& fd : files) {
        const std::string_view filename = Path::GetFileName(fd.file_name);
        // ParseReplacementName does not look past the dot, so this check is what keeps out a
        // well-named file of another type.
        if (!GetLoader(filename))
            continue;
        const std::optional<TextureName> name = ParseReplacementName(filename);
        if (!name)
            continue;
        // The walk lists everything that is not a directory; a pipe or a device under a texture's
        // name would hold the worker that opens it.
        struct stat st;
        if (!FileSystem::StatFile(fd.file_name.c_str(), &st) || !S_ISREG(st.st_mode))
            continue;
        // The first file in listing order keeps a name that two files share.
        s_replacement_texture_filenames.emplace(*name, ReplacementFile{fd.file_name});
        TextureName without_clut = *name;
        without_clut.m_clut_hash = 0;
        s_replacement_textures_without_clut_hash.insert(without_clut);
    }

    if (!s_replacement_texture_filenames.empty()) {
        if (GSConfig.TexturePrecache)
            PrecacheReplacementTextures();
        if (GPUPaletteConversionEnabled() && GSConfig.TexturePreload != 2) {
            Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
                       "Replacement textures were found, and GPU palette conversion is enabled without full "
                       "preloading.");
            Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
                       "Palette textures will be disabled. Please enable full preloading or disable GPU palette "
                       "conversion.");
        }
    }
}

void ClearReplacementTextures() {
    // Counts up even when the map was already empty, so an unchanged number means that no clear
    // has happened since it was read.
    s_replacement_map_generation++;
    s_replacement_texture_filenames.clear();
    s_replacement_textures_without_clut_hash.clear();
    // The names above belong to the API thread alone, but everything below is shared with the
    // worker. The byte count and use records must go together with the cache, or they would speak
    // of images no longer held.
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    s_replacement_texture_cache.clear();
    s_replacement_texture_cache_bytes = 0;
    s_replacement_texture_use_order.clear();
    s_replacement_texture_use_place.clear();
    s_replacement_cache_full_until_hand_over = false;
    s_precache_budget_reported = false;
    s_pending_async_load_textures.clear();
    s_async_loaded_textures.clear();
    s_deferred_async_loads.clear();
}

void PrecacheReplacementTextures() {
    // Held over the whole loop, because the cache check and the queueing both work on shared
    // state.
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    const bool mipmap = GSConfig.HardwareMipmapping || GSConfig.TrilinearFiltering == 2;
    for (const auto& [name, file] : s_replacement_texture_filenames)
        if (s_replacement_texture_cache.find(name) == s_replacement_texture_cache.end())
            QueueAsyncReplacementTextureLoad(name, file, mipmap, true);
}

bool HasAnyReplacementTextures() {
    return !s_replacement_texture_filenames.empty();
}

bool HasReplacementTexture(const GSTextureCache::HashCacheKey& key) {
    return IsMapped(CreateTextureNameFromKey(key));
}

// Also true for a texture whose own palette is mapped, since the set holds every mapped name;
// HasReplacementTexture tells the two cases apart.
bool HasReplacementTextureWithOtherPalette(const GSTextureCache::HashCacheKey& key) {
    const TextureName name = CreateTextureNameFromKey(key.WithRemovedCLUTHash());
    return s_replacement_textures_without_clut_hash.find(name) != s_replacement_textures_without_clut_hash.end();
}

// A null result has several meanings: with *pending true a load is queued and the caller can ask
// again; with it false there may be no mapped file or the load failed. *alpha_minmax is written
// only when an image is at hand.
GSTexture* LookupReplacementTexture(const GSTextureCache::HashCacheKey& key, bool mipmap, bool* pending,
                                    std::pair<u8, u8>* alpha_minmax) {
    *pending = false;
    const TextureName name = CreateTextureNameFromKey(key);
    const auto fit = s_replacement_texture_filenames.find(name);
    if (fit == s_replacement_texture_filenames.end())
        return nullptr;

    {
        std::unique_lock lock(s_replacement_texture_cache_mutex);
        const auto it = s_replacement_texture_cache.find(name);
        if (it != s_replacement_texture_cache.end()) {
            TouchReplacement(name);
            *alpha_minmax = it->second.m_alpha_minmax;
            // Made while the lock is held, since the image still lives in the cache and could be
            // pushed out once the lock is released.
            return CreateReplacementTexture(it->second, mipmap);
        }
    }

    if (GSConfig.TextureReplacementsAsync) {
        std::unique_lock lock(s_replacement_texture_cache_mutex);
        QueueAsyncReplacementTextureLoad(name, fit->second, mipmap, false);
        *pending = true;
        return nullptr;
    }

    // Decoding runs on this thread without the lock, so the worker is not held up; the cache may
    // change meanwhile and is searched again below.
    std::optional<ReplacementTexture> image = LoadReplacementTexture(fit->second, !mipmap);
    if (!image)
        return nullptr;
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    // An image another load put there first stays and is used.
    if (const auto it = s_replacement_texture_cache.find(name); it != s_replacement_texture_cache.end()) {
        TouchReplacement(name);
        *alpha_minmax = it->second.m_alpha_minmax;
        return CreateReplacementTexture(it->second, mipmap);
    }
    // The image is kept within the budget, pushing out the least recently used; when everything kept
    // still waits for a hand-over, it gives its texture and is let go.
    if (!MakeRoomForReplacement(ReplacementImageBytes(*image))) {
        *alpha_minmax = image->m_alpha_minmax;
        // This image does not enter the cache, so the next lookup of the name loads the file
        // again.
        return CreateReplacementTexture(*image, mipmap);
    }
    // The image is moved from here, so its alpha range and texture are taken from the kept copy.
    const ReplacementTexture& kept = KeepReplacement(name, std::move(*image));
    *alpha_minmax = kept.m_alpha_minmax;
    return CreateReplacementTexture(kept, mipmap);
}

// Counts decoded images held in the cache, which can be fewer than the mapped names.
u32 GetLoadedTextureCount() {
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    return static_cast<u32>(s_replacement_texture_cache.size());
}

// Counts names, so two files that share one count once.
u32 GetReplacementMapSize() {
    return static_cast<u32>(s_replacement_texture_filenames.size());
}

u32 GetReplacementMapGeneration() {
    return s_replacement_map_generation;
}

}  // namespace GSTextureReplacements
