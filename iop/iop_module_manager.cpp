/*
 * Keeps the books on which IOP modules count as loaded, both those served by built-in handling and
 * those really loaded into IOP memory. Paths are reduced to a leaf key, and names are compared by
 * that key. Records are held by module id, while a separate count per key answers whether a name
 * is loaded, so each change to a record has to be matched by a change to that count.
 */
#include "iop/iop_module_manager.h"

#include "runtime/ps2_path.h"

namespace kivo::iop::detail {

namespace {

// Entries must be spelled exactly as ps2PathLeafKey yields them, because lookups compare whole
// keys.
constexpr const char* kRecognized[] = {
    "sysmem",  "loadcore", "intrman", "sifman",  "sifcmd", "sifinit", "ioman",   "iomanx",   "modload", "stdio",
    "sysclib", "thbase",   "thevent", "thsemap", "thmsgbx", "timrman", "vblank", "sio2man",  "xsio2man", "sio2d",
    "padman",  "xpadman",  "mcman",   "xmcman",  "mcserv", "libsd",   "cdvdman", "cdvdfsv",  "dev9",    "usbd",
    "usbhdfsd", "udnl",    "fileio",  "poweroff", "netman", "ps2ip",  "dbcman",  "dbcm"};

}  // namespace

IopModuleManager::IopModuleManager() : recognized(std::begin(kRecognized), std::end(kRecognized)) {}

// The service keys survive a reset, since they are configuration and not load state.
void IopModuleManager::reset() {
    records.clear();
    hleIds.clear();
    loadedKeys.clear();
    nextHleId = kFirstHleId;
}

// Replaces the earlier set; aliases that reduce to an empty key are dropped.
void IopModuleManager::setServiceModuleKeys(const std::vector<std::string>& aliases) {
    serviceKeys.clear();
    for (const std::string& alias : aliases) {
        std::string key = ps2PathLeafKey(alias);
        if (!key.empty()) serviceKeys.insert(std::move(key));
    }
}

bool IopModuleManager::recognizes(std::string_view name) const {
    const std::string key = ps2PathLeafKey(name);
    return !key.empty() && (recognized.count(key) != 0 || serviceKeys.count(key) != 0);
}

ModuleLoadResult IopModuleManager::loadHle(std::string_view path) {
    const std::string key = ps2PathLeafKey(path);
    if (key.empty() || !recognizes(path)) return {true, -1, -1};
    // Loading a known module again returns the same id and raises both counts. After two loads,
    // the first stop leaves each at 1 and the second removes the module.
    if (const auto known = hleIds.find(key); known != hleIds.end()) {
        ++records[known->second].refCount;
        addLoadedKey(key);
        return {true, known->second, 0};
    }
    const int32_t id = nextHleId;
    if (id < 1) return {true, -1, -1};
    ++nextHleId;
    records.try_emplace(id, Record{key, 1, false});
    hleIds[key] = id;
    addLoadedKey(key);
    return {true, id, 0};
}

// Refuses unknown ids and physically loaded modules, leaving result unwritten.
bool IopModuleManager::stopHle(int32_t id, int32_t* result) {
    const auto it = records.find(id);
    if (it == records.end() || it->second.physical) return false;
    // The name lives inside the record, so both uses of it must come before the record is erased.
    removeLoadedKey(it->second.name);
    if (it->second.refCount < 2) {
        hleIds.erase(it->second.name);
        records.erase(it);
    } else {
        --it->second.refCount;
    }
    if (result != nullptr) *result = 0;
    return true;
}

void IopModuleManager::observePhysicalLoad(int32_t id, std::string_view path) {
    std::string key = ps2PathLeafKey(path);
    if (id <= 0 || key.empty()) return;
    records[id] = Record{key, 1, true};
    addLoadedKey(key);
}

// Ignores ids of built-in modules, which are released through stopHle.
void IopModuleManager::observePhysicalStop(int32_t id) {
    const auto it = records.find(id);
    if (it == records.end() || !it->second.physical) return;
    removeLoadedKey(it->second.name);
    records.erase(it);
}

// One loaded name is enough, and an empty list counts as satisfied.
bool IopModuleManager::isLoaded(const std::vector<std::string_view>& names) const {
    if (names.empty()) return true;
    for (const std::string_view name : names) {
        const auto it = loadedKeys.find(ps2PathLeafKey(name));
        if (it != loadedKeys.end() && it->second != 0) return true;
    }
    return false;
}

// Built-in and physical loads share this count, so a name stays loaded until both kinds are gone.
void IopModuleManager::addLoadedKey(std::string_view key) { ++loadedKeys[std::string(key)]; }

void IopModuleManager::removeLoadedKey(std::string_view key) {
    const auto it = loadedKeys.find(std::string(key));
    if (it == loadedKeys.end()) return;
    // The last reference erases the entry instead of leaving a zero behind.
    if (it->second >= 2) {
        --it->second;
    } else {
        loadedKeys.erase(it);
    }
}

}  // namespace kivo::iop::detail
