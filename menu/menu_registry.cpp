/*
 * Keeps the menu's options in ascending order and carries their choices from one run to the next.
 * The first addOption reads the settings file into a map from key to choice text; an option then
 * takes its saved choice through its own set callback, and saveSettingsLocked gathers the current
 * choices into the map and rewrites the file. The registry mutex covers the options, hooks,
 * external display and that map, while open and contextHint are set and read without it.
 */
#include "menu/menu_registry.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>

#include "input/pad_backend.h"
#include "menu/kivo_switch.h"
#include "runtime/ps2_atomic_file.h"

namespace kivo_menu {

const char* const kKeyboardPage = "Keyboard & mouse";

namespace {

constexpr const char* kSettingsHeader = "# Saved by the in-game options menu (F2 / L3).\n";

// Guarded by the registry mutex.
std::map<std::string, std::string> g_saved;
// Set at the first load even when there is no file, so later registrations do not try again.
bool g_loaded = false;

std::string settingsPath() {
    const char* path = std::getenv("KIVO_MOD_SETTINGS");
    return path ? std::string(path) : std::string();
}

// A line splits at its first '=', so a=b=c gives key a and value b=c. A repeated key keeps its
// last value, and keys no option claims stay in the map and go back out with the next save.
void loadSettingsLocked() {
    g_loaded = true;
    const std::string path = settingsPath();
    if (path.empty()) return;
    std::ifstream in(path, std::ios::binary);
    if (!in) return;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        g_saved[line.substr(0, equals)] = line.substr(equals + 1);
    }
}

// The file a symlinked settings path points at, so that the new file replaces the target and the
// link stays.
std::filesystem::path resolvedTarget(const std::filesystem::path& path) {
    std::filesystem::path target = path;
    // The hop limit ends a cycle of links. A relative link counts from its own folder: /a/s
    // pointing at b/t gives /a/b/t.
    for (int hops = 0; hops < 40; ++hops) {
        std::error_code error;
        if (!std::filesystem::is_symlink(target, error)) break;
        const std::filesystem::path link = std::filesystem::read_symlink(target, error);
        if (error) break;
        target = link.is_absolute() ? link : target.parent_path() / link;
    }
    return target;
}

}  // namespace

namespace detail {

Registry& registry() {
    static Registry instance;
    return instance;
}

void saveSettingsLocked() {
    const std::string path = settingsPath();
    if (path.empty()) return;
    for (const Option& option : registry().options) {
        if (option.transient) continue;
        const int v = option.get();
        // Stores the choice's text, not its index, so choices can be reordered without changing
        // what a saved file means. An index out of range leaves the former entry.
        if (v >= 0 && v < static_cast<int>(option.choices.size())) g_saved[option.key] = option.choices[v];
    }
    std::string text = kSettingsHeader;
    for (const auto& [key, value] : g_saved) text += key + "=" + value + "\n";
    // Written beside the file and renamed over it: a crash, a kill or a full disk mid-save leaves the
    // old file whole. A failure stays silent; the entries kept here go out with the next save.
    std::string error;
    (void)kivo::files::saveFileAtomically(resolvedTarget(path), text, error);
}

void resetForTests() {
    Registry& r = registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.options.clear();
    r.frameHooks.clear();
    r.external = nullptr;
    r.open = false;
    r.contextHint = false;
    g_kivoPadBlocked.store(false, std::memory_order_relaxed);
    g_saved.clear();
    g_loaded = false;
}

}  // namespace detail

void addOption(Option option) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (!g_loaded) loadSettingsLocked();
    // Dropping the entry here also removes it from the file at the next save.
    if (option.transient) g_saved.erase(option.key);
    if (!option.lockedByEnv && !option.transient) {
        if (auto saved = g_saved.find(option.key); saved != g_saved.end()) {
            const auto choice = std::find(option.choices.begin(), option.choices.end(), saved->second);
            // A saved text that is not among the choices leaves the option as it is. The set
            // callback runs with the mutex held, so it must not call anything that locks the
            // registry.
            if (choice != option.choices.end()) option.set(static_cast<int>(choice - option.choices.begin()));
        }
    }
    // Finds the place after equal orders: with 2, 5 and 20 present, a new 5 goes just before the
    // 20.
    const auto place = std::upper_bound(r.options.begin(), r.options.end(), option.order,
                                        [](int order, const Option& o) { return order < o.order; });
    r.options.insert(place, std::move(option));
}

void addSwitch(const std::string& key, const std::string& label, const char* name, bool invert,
               const std::string& help, int order, const std::string& page) {
    std::atomic<bool>* flag = kivoSwitchFlag(name);
    std::string variable = "KIVO_";
    for (const char* c = name; *c; ++c) variable.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(*c))));
    Option option;
    option.key = key;
    option.label = label;
    option.help = help;
    option.page = page;
    option.choices = {"Off", "On"};
    // With invert, On means the flag is false: a false flag gives (false != true), so 1, and
    // set(1) stores false again.
    option.get = [flag, invert] { return (flag->load(std::memory_order_relaxed) != invert) ? 1 : 0; };
    option.set = [flag, invert](int v) { flag->exchange((v == 1) != invert); };
    option.order = order;
    // Any value locks the switch, even 0; the name "windowed" is looked up as KIVO_WINDOWED.
    option.lockedByEnv = std::getenv(variable.c_str()) != nullptr;
    addOption(std::move(option));
}

void addFrameHook(std::function<void()> hook) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.frameHooks.push_back(std::move(hook));
}

void setContextHint(bool on) { detail::registry().contextHint = on; }

bool isOpen() { return detail::registry().open; }

void setOpen(bool open) {
    detail::registry().open = open;
    g_kivoPadBlocked.store(open, std::memory_order_relaxed);
}

void setExternalDisplay(std::function<bool(const View*)> display) {
    detail::Registry& r = detail::registry();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.external = std::move(display);
}

void change(Option& option, int delta) {
    const int n = static_cast<int>(option.choices.size());
    if (n == 0) return;
    // Adding n before the second remainder keeps a step back in range: with 3 choices, index 0 and
    // delta -1 give (-1 + 3) % 3 = 2. The remainder needs n above zero, hence the early return.
    const int v = ((option.get() + delta) % n + n) % n;
    option.set(v);
    std::cerr << "[menu] " << option.label << " = " << option.choices[v] << std::endl;
}

}  // namespace kivo_menu
