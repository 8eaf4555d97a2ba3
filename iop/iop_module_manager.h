// IopModuleManager: which IOP modules count as loaded, physically (the emulator started their IRX) or
// as HLE registrations (a recognised module without an image, stood in for by the native libraries
// and services). It hands out HLE ids, counts references and answers "is any of these loaded?",
// which decides the active native RPC services. Names are compared as leaf keys.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "iop/iop_types.h"

namespace kivo::iop::detail {

class IopModuleManager {
public:
    struct Record {
        std::string name;
        int32_t refCount = 0;
        bool physical = false;
    };
    static constexpr int32_t kFirstHleId = 0x40000000;

    IopModuleManager();
    void reset();
    void setServiceModuleKeys(const std::vector<std::string>& aliases);
    ModuleLoadResult loadHle(std::string_view path);
    bool stopHle(int32_t id, int32_t* result);
    void observePhysicalLoad(int32_t id, std::string_view path);
    void observePhysicalStop(int32_t id);
    bool isLoaded(const std::vector<std::string_view>& names) const;
    bool recognizes(std::string_view name) const;
    void addLoadedKey(std::string_view key);
    void removeLoadedKey(std::string_view key);
    const std::unordered_map<int32_t, Record>& recordMap() const { return records; }

private:
    std::unordered_set<std::string> recognized;
    std::unordered_set<std::string> serviceKeys;
    std::unordered_map<int32_t, Record> records;
    std::unordered_map<std::string, int32_t> hleIds;
    std::unordered_map<std::string, int32_t> loadedKeys;
    int32_t nextHleId = kFirstHleId;
};

}  // namespace kivo::iop::detail
