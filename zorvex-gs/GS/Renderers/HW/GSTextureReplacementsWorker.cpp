// Loading replacement images, giving them device textures, and the one worker thread that runs
// asynchronous loads, precaching and texture dumps. The worker touches only files, memory and the
// two guarded collections; device work (creation, uploads, injection) stays on the API thread.
#include "GS/Renderers/HW/GSTextureReplacements.h"

#include "GS/GS.h"
#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/HW/GSTextureReplacementsState.h"
#include "bridge/HostStubs.h"
#include "common/Console.h"
#include "common/FileSystem.h"
#include "common/TextureDecompress.h"

#include <sys/stat.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdlib>

namespace GSTextureReplacements {
namespace state {
std::mutex s_replacement_texture_cache_mutex;
std::unordered_map<TextureName, ReplacementTexture, TextureNameHash> s_replacement_texture_cache;
std::unordered_map<TextureName, bool, TextureNameHash> s_pending_async_load_textures;
std::vector<std::pair<TextureName, bool>> s_async_loaded_textures;
u64 s_replacement_texture_cache_bytes = 0;
bool s_precache_budget_reported = false;

std::list<TextureName> s_replacement_texture_use_order;
std::unordered_map<TextureName, std::list<TextureName>::iterator, TextureNameHash> s_replacement_texture_use_place;
bool s_replacement_cache_full_until_hand_over = false;
std::vector<DeferredLoad> s_deferred_async_loads;

u64 ReplacementImageBytes(const ReplacementTexture& image) {
    u64 bytes = image.m_data.size();
    for (const ReplacementTexture::MipLevel& mip : image.m_mips)
        bytes += mip.m_data.size();
    return bytes;
}

bool MakeRoomForReplacement(u64 bytes) {
    const u64 budget = GetReplacementMemoryBudget();
    if (s_replacement_texture_cache_bytes + bytes <= budget)
        return true;
    // Only images whose hand-over is done can go. When all of them together do not make room, none
    // goes: they would be lost to every later lookup, and the image still would not fit.
    u64 evictable = 0;
    for (const TextureName& name : s_replacement_texture_use_order) {
        const auto image = s_replacement_texture_cache.find(name);
        if (image != s_replacement_texture_cache.end() && !s_pending_async_load_textures.count(name))
            evictable += ReplacementImageBytes(image->second);
    }
    if (bytes > budget || s_replacement_texture_cache_bytes - evictable > budget - bytes)
        return false;
    auto it = s_replacement_texture_use_order.begin();
    while (s_replacement_texture_cache_bytes + bytes > budget) {
        // An image whose load is still pending waits for its hand-over, which reads it.
        while (it != s_replacement_texture_use_order.end() && s_pending_async_load_textures.count(*it))
            ++it;
        if (it == s_replacement_texture_use_order.end())
            return false;
        if (const auto image = s_replacement_texture_cache.find(*it); image != s_replacement_texture_cache.end()) {
            s_replacement_texture_cache_bytes -= ReplacementImageBytes(image->second);
            s_replacement_texture_cache.erase(image);
        }
        s_replacement_texture_use_place.erase(*it);
        it = s_replacement_texture_use_order.erase(it);
    }
    return true;
}

ReplacementTexture& KeepReplacement(const TextureName& name, ReplacementTexture&& image) {
    s_replacement_texture_cache_bytes += ReplacementImageBytes(image);
    TouchReplacement(name);
    return s_replacement_texture_cache.insert_or_assign(name, std::move(image)).first->second;
}

void TouchReplacement(const TextureName& name) {
    const auto place = s_replacement_texture_use_place.find(name);
    if (place != s_replacement_texture_use_place.end()) {
        s_replacement_texture_use_order.splice(s_replacement_texture_use_order.end(), s_replacement_texture_use_order,
                                               place->second);
    } else {
        s_replacement_texture_use_place.emplace(
            name, s_replacement_texture_use_order.insert(s_replacement_texture_use_order.end(), name));
    }
}

std::mutex s_worker_thread_mutex;
std::condition_variable s_worker_thread_cv;
std::thread s_worker_thread;
bool s_worker_thread_running = false;
std::deque<WorkItem> s_worker_thread_queue;
}  // namespace state

using namespace state;

namespace {

std::pair<u8, u8> CompressedAlphaMinMax(const ReplacementTexture& image) {
    u32 min_pixel = 0xFFFFFFFFu, max_pixel = 0;
    const u32 block_bytes = image.m_format == GSTexture::Format::BC1 ? 8 : 16;
    const u32 rows = (image.m_height + 3) / 4, cols = (image.m_width + 3) / 4;
    for (u32 r = 0; r < rows; r++) {
        const u8* block = image.m_data.data() + size_t{r} * image.m_pitch;
        for (u32 c = 0; c < cols; c++, block += block_bytes) {
            u32 pixels[16];
            switch (image.m_format) {
                case GSTexture::Format::BC1:
                    DecompressBlockBC1(0, 0, 16, block, reinterpret_cast<u8*>(pixels));
                    break;
                case GSTexture::Format::BC2:
                    DecompressBlockBC2(0, 0, 16, block, reinterpret_cast<u8*>(pixels));
                    break;
                case GSTexture::Format::BC3:
                    DecompressBlockBC3(0, 0, 16, block, reinterpret_cast<u8*>(pixels));
                    break;
                default:
                    bc7decomp::unpack_bc7(block, reinterpret_cast<bc7decomp::color_rgba*>(pixels));
                    break;
            }
            for (const u32 p : pixels) {
                min_pixel = std::min(min_pixel, p);
                max_pixel = std::max(max_pixel, p);
            }
        }
    }
    if (rows == 0 || cols == 0)
        return {255, 0};
    return {static_cast<u8>(min_pixel >> 24), static_cast<u8>(max_pixel >> 24)};
}

// Called with the cache lock held, when a precache load finds no room for its image.
void ReportPrecacheBudgetReached() {
    if (s_precache_budget_reported)
        return;
    s_precache_budget_reported = true;
    Log::Writef(LOGLEVEL_WARNING, Color_StrongOrange,
                "Replacement texture precaching stopped at its memory budget of %llu MiB; the other replacements "
                "load when they are first used.",
                static_cast<unsigned long long>(GetReplacementMemoryBudget() >> 20));
}

// A replacement is read only from a regular file: a pipe, or a link to a terminal, under a
// texture's name would hold the worker in its open or its first read for good, and every load, dump
// and stop behind it. The file is opened without waiting and looked at before anything is read;
// the folder scan keeps regular files only, and this covers a file swapped after the scan.
FileSystem::ManagedCFilePtr OpenRegularFile(const char* path) {
    const int fd = FileSystem::OpenFDFile(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0)
        return nullptr;
    struct stat st;
    const bool stated = fstat(fd, &st) == 0;
    if (!stated || !S_ISREG(st.st_mode)) {
        if (stated)
            Console.Error("Replacement texture %s is not a regular file.", path);
        close(fd);
        return nullptr;
    }
    const int flags = fcntl(fd, F_GETFL);
    std::FILE* fp = nullptr;
    if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
        fp = fdopen(fd, "rb");
    if (!fp) {
        close(fd);
        return nullptr;
    }
    return FileSystem::ManagedCFilePtr(fp);
}

std::function<void()> s_after_async_read_for_testing;

bool GenerateMipsFromEnvironment() {
    const char* v = std::getenv("KIVO_ZORVEX_HD_MIPMAPS");
    return !v || v[0] != '0';
}

void WorkerThreadEntryPoint() {
    std::unique_lock lock(s_worker_thread_mutex);
    while (s_worker_thread_running) {
        if (s_worker_thread_queue.empty()) {
            s_worker_thread_cv.wait(lock);
            continue;
        }
        std::function<void()> work = std::move(s_worker_thread_queue.front().work);
        s_worker_thread_queue.pop_front();
        lock.unlock();
        work();
        // The task's captures (a dump's pixel buffer among them) go before the lock is taken again.
        work = nullptr;
        lock.lock();
    }
}

}  // namespace

std::optional<ReplacementTexture> LoadReplacementTexture(const ReplacementFile& file, bool only_base_level) {
    const ReplacementTextureLoader loader = GetLoader(file.m_path);
    if (!loader)
        return std::nullopt;

    ReplacementTexture image;
    bool ok = false;
    {
        FileSystem::ManagedCFilePtr fp = OpenRegularFile(file.m_path.c_str());
        if (fp) {
            CFile cf(fp.get());
            ok = loader(cf, file.m_path.c_str(), &image, only_base_level);
        }
    }
    if (!ok) {
        Log::Writef(LOGLEVEL_WARNING, Color_StrongOrange, "Failed to load replacement texture %s", file.m_path.c_str());
        return std::nullopt;
    }

    if (GSTexture::IsBlockCompressedFormat(image.m_format))
        image.m_alpha_minmax = CompressedAlphaMinMax(image);
    else
        image.m_alpha_minmax = GSGetRGBA8AlphaMinMax(image.m_data.data(), image.m_width, image.m_height, image.m_pitch);
    return image;
}

u32 CalcMipmapLevelsForReplacement(u32 width, u32 height) {
    return static_cast<u32>(std::bit_width(std::max({width, height, 1u})));
}

GSTexture* CreateReplacementTexture(const ReplacementTexture& image, bool mipmap) {
    static const bool s_generate_mips = GenerateMipsFromEnvironment();
    static bool log_once = false;

    if (!g_gs_device)
        return nullptr;
    // The device clamps a larger texture to its limit; uploading the whole image would overrun it.
    const u32 max_size = g_gs_device->GetMaxTextureSize();
    if (image.m_width == 0 || image.m_height == 0 || image.m_width > max_size || image.m_height > max_size)
        return nullptr;

    const bool compressed = GSTexture::IsBlockCompressedFormat(image.m_format);
    if (mipmap && compressed && image.m_mips.empty() && !log_once) {
        Log::Write(LOGLEVEL_WARNING, Color_StrongOrange,
                   "Disabling autogenerated mipmaps on one or more compressed replacement textures.");
        Host::AddIconOSDMessage(
            "DisablingReplacementAutoGeneratedMipmap", "\xef\x81\xaa",
            Host::TranslateToStringView("GS", "Disabling autogenerated mipmaps on one or more compressed replacement "
                                              "textures. Please generate mipmaps when compressing your textures."),
            10.0f);
        log_once = true;
    }

    int levels;
    if (s_generate_mips && image.m_mips.empty())
        levels = compressed ? 1 : static_cast<int>(CalcMipmapLevelsForReplacement(image.m_width, image.m_height));
    else
        levels = 1 + static_cast<int>(image.m_mips.size());

    GSTexture* tex = g_gs_device->CreateTexture(static_cast<int>(image.m_width), static_cast<int>(image.m_height),
                                                levels, image.m_format, false);
    if (!tex)
        return nullptr;
    tex->Update(GSVector4i(0, 0, static_cast<int>(image.m_width), static_cast<int>(image.m_height)),
                image.m_data.data(), static_cast<int>(image.m_pitch), 0);
    for (size_t i = 0; i < image.m_mips.size(); i++) {
        const ReplacementTexture::MipLevel& mip = image.m_mips[i];
        tex->Update(GSVector4i(0, 0, static_cast<int>(mip.m_width), static_cast<int>(mip.m_height)), mip.m_data.data(),
                    static_cast<int>(mip.m_pitch), static_cast<int>(i + 1));
    }
    // A draw picks its level as the GS does and reads whatever that level holds, so the levels the
    // image does not give are made now from its base; levels the file gives are never overwritten.
    if (tex->GetMipmapLevels() > 1 + static_cast<int>(image.m_mips.size()))
        tex->GenerateMipmapsIfNeeded();
    else
        tex->ClearMipmapGenerationFlag();
    return tex;
}

void SetAfterAsyncReadForTesting(std::function<void()> hook) {
    s_after_async_read_for_testing = std::move(hook);
}

void StartWorkerThread() {
    std::unique_lock lock(s_worker_thread_mutex);
    if (s_worker_thread.joinable())
        return;
    s_worker_thread_running = true;
    s_worker_thread = std::thread(WorkerThreadEntryPoint);
}

void StopWorkerThread() {
    std::unique_lock lock(s_worker_thread_mutex);
    if (!s_worker_thread.joinable())
        return;
    s_worker_thread_running = false;
    s_worker_thread_cv.notify_one();
    lock.unlock();
    s_worker_thread.join();
    CancelPendingLoadsAndDumps();
}

bool IsWorkerThreadRunning() {
    std::unique_lock lock(s_worker_thread_mutex);
    return s_worker_thread.joinable();
}

void QueueWorkerThreadItem(std::function<void()> work, bool high_priority) {
    std::unique_lock lock(s_worker_thread_mutex);
    if (high_priority) {
        // Behind the last priority item, so priority items keep their arrival order.
        auto it = s_worker_thread_queue.end();
        while (it != s_worker_thread_queue.begin() && !std::prev(it)->high_priority)
            --it;
        s_worker_thread_queue.insert(it, WorkItem{std::move(work), true});
    } else {
        s_worker_thread_queue.push_back(WorkItem{std::move(work), false});
    }
    s_worker_thread_cv.notify_one();
}

void QueueAsyncReplacementTextureLoad(const TextureName& name, const ReplacementFile& file, bool mipmap,
                                      bool cache_only) {
    const auto pit = s_pending_async_load_textures.find(name);
    if (pit != s_pending_async_load_textures.end()) {
        if (cache_only || !pit->second) {
            pit->second = pit->second && cache_only;
            return;
        }
        // An on-demand request overtakes a queued precache of the same name.
        s_pending_async_load_textures.erase(pit);
    }
    s_pending_async_load_textures.emplace(name, cache_only);

    QueueWorkerThreadItem(
        [name, path = file.m_path, mipmap]() {
            // Precaching keeps only what fits in the memory budget: a folder of large images would
            // otherwise all be decoded and kept. A name the game asks for meanwhile (no longer
            // cache-only) still loads.
            {
                std::unique_lock lock(s_replacement_texture_cache_mutex);
                const auto pending = s_pending_async_load_textures.find(name);
                if (pending != s_pending_async_load_textures.end() && pending->second &&
                    s_replacement_texture_cache_bytes >= GetReplacementMemoryBudget()) {
                    s_pending_async_load_textures.erase(pending);
                    ReportPrecacheBudgetReached();
                    return;
                }
                if (pending != s_pending_async_load_textures.end() && !pending->second &&
                    s_replacement_cache_full_until_hand_over) {
                    s_deferred_async_loads.push_back(DeferredLoad{name, ReplacementFile{path}, mipmap});
                    return;
                }
            }
            std::optional<ReplacementTexture> image = LoadReplacementTexture(ReplacementFile{path}, !mipmap);
            if (s_after_async_read_for_testing)
                s_after_async_read_for_testing();
            std::unique_lock lock(s_replacement_texture_cache_mutex);
            const auto pending = s_pending_async_load_textures.find(name);
            if (pending == s_pending_async_load_textures.end())
                return;
            if (s_replacement_texture_cache.find(name) != s_replacement_texture_cache.end()) {
                s_pending_async_load_textures.erase(pending);
                return;
            }
            if (!image) {
                s_pending_async_load_textures.erase(pending);
                return;
            }
            const u64 bytes = ReplacementImageBytes(*image);
            if (pending->second) {
                // Precaching never pushes out what is already kept.
                if (s_replacement_texture_cache_bytes + bytes > GetReplacementMemoryBudget()) {
                    s_pending_async_load_textures.erase(pending);
                    ReportPrecacheBudgetReached();
                    return;
                }
            } else if (!MakeRoomForReplacement(bytes)) {
                // Every kept image still waits for its hand-over: the name stays pending (no lookup
                // queues it twice) and loads again once the hand-over has let go of them.
                s_deferred_async_loads.push_back(DeferredLoad{name, ReplacementFile{path}, mipmap});
                s_replacement_cache_full_until_hand_over = true;
                return;
            }
            KeepReplacement(name, std::move(*image));
            s_async_loaded_textures.emplace_back(name, mipmap);
        },
        !cache_only);
}

void ProcessAsyncLoadedTextures() {
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    auto hand_over = [](const TextureName& name, bool mipmap) {
        const auto it = s_replacement_texture_cache.find(name);
        if (it == s_replacement_texture_cache.end() || !g_texture_cache)
            return;
        GSTexture* tex = CreateReplacementTexture(it->second, mipmap);
        if (!tex)
            return;
        TouchReplacement(name);
        g_texture_cache->InjectHashCacheTexture(HashCacheKeyFromTextureName(name), tex, it->second.m_alpha_minmax);
    };
    for (const auto& [name, mipmap] : s_async_loaded_textures) {
        const auto pit = s_pending_async_load_textures.find(name);
        if (pit != s_pending_async_load_textures.end()) {
            const bool cache_only = pit->second;
            s_pending_async_load_textures.erase(pit);
            if (cache_only)
                continue;
        }
        hand_over(name, mipmap);
    }
    s_async_loaded_textures.clear();

    s_replacement_cache_full_until_hand_over = false;
    std::vector<DeferredLoad> deferred;
    deferred.swap(s_deferred_async_loads);
    for (const DeferredLoad& d : deferred) {
        // Cancelled meanwhile; or loaded by another request, whose image it hands over.
        const auto pit = s_pending_async_load_textures.find(d.name);
        if (pit == s_pending_async_load_textures.end() || pit->second)
            continue;
        s_pending_async_load_textures.erase(pit);
        if (s_replacement_texture_cache.find(d.name) == s_replacement_texture_cache.end())
            QueueAsyncReplacementTextureLoad(d.name, d.file, d.mipmap, false);
        else
            hand_over(d.name, d.mipmap);
    }
}

void CancelPendingLoadsAndDumps() {
    // The queued items are destroyed outside the lock: a dump's buffer goes with its item.
    std::deque<WorkItem> dropped;
    {
        std::unique_lock lock(s_worker_thread_mutex);
        dropped.swap(s_worker_thread_queue);
    }
    dropped.clear();
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    s_async_loaded_textures.clear();
    s_pending_async_load_textures.clear();
    s_deferred_async_loads.clear();
    s_replacement_cache_full_until_hand_over = false;
}

u32 GetPendingLoadCount() {
    std::unique_lock lock(s_replacement_texture_cache_mutex);
    return static_cast<u32>(s_pending_async_load_textures.size());
}

u32 GetQueuedWorkerItemCount() {
    std::unique_lock lock(s_worker_thread_mutex);
    return static_cast<u32>(s_worker_thread_queue.size());
}

}  // namespace GSTextureReplacements
