// State shared by the replacement map, the worker and the dumps. Lock order: the cache mutex before
// the worker mutex; nothing takes the cache mutex while holding the worker mutex.
#pragma once

#include "GS/Renderers/HW/GSTextureReplacements.h"

#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

namespace GSTextureReplacements::state {

// API thread only.
extern std::string s_current_serial;
extern std::unordered_map<TextureName, ReplacementFile, TextureNameHash> s_replacement_texture_filenames;
extern std::unordered_set<TextureName, TextureNameHash> s_replacement_textures_without_clut_hash;

// Guarded by s_replacement_texture_cache_mutex.
extern std::mutex s_replacement_texture_cache_mutex;
extern std::unordered_map<TextureName, ReplacementTexture, TextureNameHash> s_replacement_texture_cache;
extern std::unordered_map<TextureName, bool, TextureNameHash> s_pending_async_load_textures;
extern std::vector<std::pair<TextureName, bool>> s_async_loaded_textures;
// Bytes of every image in the loaded-image cache, and whether this map's precache has said that it
// stopped at the memory budget.
extern u64 s_replacement_texture_cache_bytes;
extern bool s_precache_budget_reported;
// The cached images from the least to the most recently used (loaded, or given a device texture),
// with each name's place: the least recently used make room for a load the game asks for once the
// cache is at its budget.
extern std::list<TextureName> s_replacement_texture_use_order;
extern std::unordered_map<TextureName, std::list<TextureName>::iterator, TextureNameHash> s_replacement_texture_use_place;
// Set when an on-demand load found no room: until the next hand-over nothing can make any, so the
// loads queued meanwhile wait for it without reading their files.
extern bool s_replacement_cache_full_until_hand_over;
// On-demand loads that found the cache full of images still waiting for their hand-over: loaded
// again after the next hand-over, when those images may make room.
struct DeferredLoad {
    TextureName name;
    ReplacementFile file;
    bool mipmap;
};
extern std::vector<DeferredLoad> s_deferred_async_loads;

// Bytes an image holds in memory, its stored levels included.
u64 ReplacementImageBytes(const ReplacementTexture& image);
// With the cache lock held. Drops the least recently used images that are not waiting for a
// hand-over until `bytes` more fit in the budget; false when they cannot be made to fit.
bool MakeRoomForReplacement(u64 bytes);
// With the cache lock held: puts the image into the cache and charges it to the budget.
ReplacementTexture& KeepReplacement(const TextureName& name, ReplacementTexture&& image);
// With the cache lock held: the image has just been used.
void TouchReplacement(const TextureName& name);

// Guarded by s_worker_thread_mutex.
struct WorkItem {
    std::function<void()> work;
    bool high_priority;
};
extern std::mutex s_worker_thread_mutex;
extern std::condition_variable s_worker_thread_cv;
extern std::thread s_worker_thread;
extern bool s_worker_thread_running;
extern std::deque<WorkItem> s_worker_thread_queue;

// Guarded by s_dumped_textures_mutex.
extern std::mutex s_dumped_textures_mutex;
extern std::unordered_set<TextureName, TextureNameHash> s_dumped_textures;

// The map lookup the dumps make from the drawing thread (the map is only changed there too).
bool IsMapped(const TextureName& name);

}  // namespace GSTextureReplacements::state
