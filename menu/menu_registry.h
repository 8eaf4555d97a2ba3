// What the options registry shares with the menu's frame code. Not for other callers.
#pragma once

#include <functional>
#include <mutex>
#include <vector>

#include "menu/kivo_menu.h"

namespace kivo_menu::detail {

struct Registry {
    std::mutex mutex;
    std::vector<Option> options;                // ascending order; equal orders in registration order
    std::vector<std::function<void()>> frameHooks;
    std::function<bool(const View*)> external;
    bool open = false;         // main thread
    bool contextHint = false;  // main thread
};

Registry& registry();
// Rewrites the settings file; the caller holds registry().mutex.
void saveSettingsLocked();

// Test hooks: forget every option, saved value, hook and display, close the menu and let the settings
// file be read again at the next registration; the navigation state starts over too.
void resetForTests();
void resetNavigationForTests();

}  // namespace kivo_menu::detail
