#include "menu/kivo_switch.h"

#include <cctype>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace {

struct SwitchRegistry {
    std::mutex mutex;
    // Flags live on the heap and are never removed, so a pointer a caller keeps stays valid.
    std::map<std::string, std::unique_ptr<std::atomic<bool>>> flags;
};

SwitchRegistry& registry() {
    static SwitchRegistry instance;
    return instance;
}

}  // namespace

std::atomic<bool>* kivoSwitchFlag(const char* name) {
    SwitchRegistry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    const std::string key(name);  // a null name throws std::logic_error here, the lock released on the way out
    auto& slot = r.flags[key];
    if (slot) return slot.get();
    std::string variable = "KIVO_";
    for (char c : key) variable.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    const char* value = std::getenv(variable.c_str());
    const bool on = value != nullptr && value[0] == '1';
    slot = std::make_unique<std::atomic<bool>>(on);
    std::cerr << "[switch] " << key << " = " << (on ? "on" : "off") << " (" << variable << ")" << std::endl;
    return slot.get();
}
