// The in-game options menu: the registry of options other parts of the program register, the settings
// file that keeps their values between runs, and the per-frame menu (menu_draw.cpp).
//
// Threads: registration may come from any thread; the menu runs on the main thread. One plain mutex
// guards the registry and is held while an option's get, set and onKey run, so those must not call
// back into the registry.
#pragma once

#include <functional>
#include <string>
#include <vector>

class GS;

namespace kivo_menu {

struct Option {
    std::string key;       // settings key
    std::string label;
    std::string help;
    std::vector<std::string> choices;  // the value is an index into these; the file keeps the text
    std::function<int()> get;
    std::function<void(int)> set;
    int order = 0;
    bool lockedByEnv = false;  // its variable is set: the saved value is not applied
    bool transient = false;    // never saved; an old entry under its key is dropped
    std::string page;          // empty: the main page
    std::string opensPage;     // a link to that page
    std::function<void(int)> onKey;  // confirming captures a key code for this
};

// The key-binding page's name; options use it as their page or as a link's target.
extern const char* const kKeyboardPage;

struct View {
    struct Row {
        std::string label;
        std::string value;
        bool selected = false;
    };
    std::string title;
    std::string detail;
    std::string footer;
    std::vector<Row> rows;
};

void addOption(Option option);
void addSwitch(const std::string& key, const std::string& label, const char* name, bool invert,
               const std::string& help, int order, const std::string& page);
void addFrameHook(std::function<void()> hook);
void setContextHint(bool on);
bool isOpen();
void setOpen(bool open);
// Installed by the runtime when the graphics library draws the game. Called with the frame's View while
// the menu is open (true: it showed it), and once with null when the menu closes after it did.
void setExternalDisplay(std::function<bool(const View*)> display);

// Once per frame on the main thread, inside the frame's drawing, after the game picture and the pad tick.
void updateAndDraw(float width, float height);

// Steps an option's value with wrap-around and writes the "[menu] " line; the registry lock is held.
void change(Option& option, int delta);

}  // namespace kivo_menu

// The runtime's own options; once, on the main thread, before the first frame.
void registerRuntimeMenuOptions(GS& gs);
