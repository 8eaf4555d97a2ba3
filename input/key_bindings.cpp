/*
 * Holds the table that maps keyboard keys to pad inputs, answers whether an input is held, and
 * builds the menu options that edit the table. The menu works with positions in the list from
 * `keyNames`, while the table stores key codes, so the option callbacks translate between the two.
 * Pad readers on other threads see a change at their next load of the atomic `key`; the other
 * fields are not changed by the code here. A fixed extra key works for its input until some
 * binding takes it as its main key.
 */
#include "input/key_bindings.h"

#include <string>

#include "host/host.h"
#include "menu/kivo_menu.h"

// Constant-initialised, so every key holds its default before any code runs.
std::array<KeyBinding, kInputCount> g_bindings = {{
    {"key_up", "D-pad up", host::KEY_UP, {}, 0, {host::KEY_UP}},
    {"key_down", "D-pad down", host::KEY_DOWN, {}, 0, {host::KEY_DOWN}},
    {"key_left", "D-pad left", host::KEY_LEFT, {}, 0, {host::KEY_LEFT}},
    {"key_right", "D-pad right", host::KEY_RIGHT, {}, 0, {host::KEY_RIGHT}},
    {"key_move_up", "Walk forward (left stick)", host::KEY_W, {}, 0, {host::KEY_W}},
    {"key_move_down", "Walk back (left stick)", host::KEY_S, {}, 0, {host::KEY_S}},
    {"key_move_left", "Walk left (left stick)", host::KEY_A, {}, 0, {host::KEY_A}},
    {"key_move_right", "Walk right (left stick)", host::KEY_D, {}, 0, {host::KEY_D}},
    {"key_cross", "Cross (X)", host::KEY_SPACE, {host::KEY_K, host::KEY_X}, 2, {host::KEY_SPACE}},
    {"key_circle", "Circle (O)", host::KEY_E, {host::KEY_L, host::KEY_BACKSPACE, host::KEY_ESCAPE}, 3, {host::KEY_E}},
    {"key_square", "Square", host::KEY_J, {}, 0, {host::KEY_J}},
    {"key_triangle", "Triangle", host::KEY_I, {host::KEY_F}, 1, {host::KEY_I}},
    {"key_l1", "L1", host::KEY_LEFT_CONTROL, {}, 0, {host::KEY_LEFT_CONTROL}},
    {"key_r1", "R1", host::KEY_LEFT_SHIFT, {}, 0, {host::KEY_LEFT_SHIFT}},
    {"key_l2", "L2", host::KEY_Z, {}, 0, {host::KEY_Z}},
    {"key_r2", "R2", host::KEY_C, {}, 0, {host::KEY_C}},
    {"key_l3", "L3", host::KEY_G, {}, 0, {host::KEY_G}},
    {"key_r3", "R3", host::KEY_V, {}, 0, {host::KEY_V}},
    {"key_start", "Start", host::KEY_ENTER, {host::KEY_KP_ENTER}, 1, {host::KEY_ENTER}},
    {"key_select", "Select", host::KEY_TAB, {}, 0, {host::KEY_TAB}},
}};

// The order of this list matters: a position in it is the value an option gets and sets, and the
// choices shown in the menu are built in the same order. Code 0 at position 0 lets a binding be
// left without a key.
const std::vector<KeyName>& keyNames() {
    // Initialising a function-local static is thread-safe and happens once, so the returned
    // reference stays valid and the list needs no lock.
    static const std::vector<KeyName> names = [] {
        std::vector<KeyName> list;
        list.push_back({0, "None"});
        static const char* const letters[] = {"A", "B", "C", "D", "E", "F", "G", "H", "I", "J", "K", "L", "M",
                                              "N", "O", "P", "Q", "R", "S", "T", "U", "V", "W", "X", "Y", "Z"};
        // Relies on the letter codes being consecutive, as the digit and keypad loops below do for
        // theirs.
        for (int i = 0; i < 26; ++i) list.push_back({host::KEY_A + i, letters[i]});
        static const char* const digits[] = {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"};
        for (int i = 0; i < 10; ++i) list.push_back({host::KEY_ZERO + i, digits[i]});
        static const char* const keypad[] = {"Keypad 0", "Keypad 1", "Keypad 2", "Keypad 3", "Keypad 4",
                                             "Keypad 5", "Keypad 6", "Keypad 7", "Keypad 8", "Keypad 9"};
        for (int i = 0; i < 10; ++i) list.push_back({host::KEY_KP_0 + i, keypad[i]});
        // These codes are not one consecutive run, so each is paired with its name by hand. F2,
        // F7, F8 and F11 are absent, which means `onKey` ignores them and they cannot be bound
        // from the menu.
        static const KeyName others[] = {
            {32, "Space"}, {257, "Enter"}, {258, "Tab"}, {259, "Backspace"}, {256, "Esc"},
            {340, "Left Shift"}, {344, "Right Shift"}, {341, "Left Ctrl"}, {345, "Right Ctrl"},
            {342, "Left Alt"}, {346, "Right Alt"}, {265, "Up"}, {264, "Down"}, {263, "Left"}, {262, "Right"},
            {260, "Insert"}, {261, "Delete"}, {268, "Home"}, {269, "End"}, {266, "Page Up"},
            {267, "Page Down"}, {280, "Caps Lock"}, {335, "Keypad Enter"}, {334, "Keypad +"},
            {333, "Keypad -"}, {332, "Keypad *"}, {331, "Keypad /"}, {330, "Keypad ."}, {44, ","},
            {46, "."}, {47, "/"}, {59, ";"}, {39, "'"}, {45, "-"}, {61, "="}, {91, "["}, {93, "]"},
            {92, "\\"}, {96, "`"}, {290, "F1"}, {292, "F3"}, {293, "F4"}, {294, "F5"}, {295, "F6"},
            {298, "F9"}, {299, "F10"}, {301, "F12"},
        };
        for (const KeyName& k : others) list.push_back(k);
        return list;
    }();
    return names;
}

namespace {

// Looks at main keys alone, not at the extra keys of other bindings.
bool claimedByAnyBinding(int32_t key) {
    for (const KeyBinding& b : g_bindings) {
        if (b.key.load(std::memory_order_relaxed) == key) return true;
    }
    return false;
}

// Gives -1 for a code outside the list. `onKey` uses that to refuse a key, and an option's `get`
// passes it on as its value.
int positionOfCode(int32_t code) {
    const auto& names = keyNames();
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i].code == code) return static_cast<int>(i);
    }
    return -1;
}

}  // namespace

bool inputDown(Input i) {
    const KeyBinding& binding = g_bindings[static_cast<int>(i)];
    const int32_t key = binding.key.load(std::memory_order_relaxed);
    // Code 0 stands for "None" and is not asked for, so an unbound input can still be held through
    // its extra keys.
    if (key != 0 && host::IsKeyDown(key)) return true;
    for (int e = 0; e < binding.extraCount; ++e) {
        const int32_t extra = binding.extraKeys[e];
        // By default K also presses Cross. Once Square is bound to K, the key is claimed and stops
        // counting for Cross, so one key does not press both.
        if (host::IsKeyDown(extra) && !claimedByAnyBinding(extra)) return true;
    }
    return false;
}

void kivoRegisterKeyBindingOptions() {
    std::vector<std::string> choices;
    // Copies the names in list order, so that choice n and `keyNames()[n]` are the same key.
    for (const KeyName& k : keyNames()) choices.emplace_back(k.name);

    kivo_menu::Option link;
    link.key = "page_keyboard";
    link.label = kivo_menu::kKeyboardPage;
    link.help = "Mouse camera options and the keyboard keys of every pad button.";
    // The entry opens a page and has no value of its own, hence the fixed -1 and the empty setter.
    link.get = [] { return -1; };
    link.set = [](int) {};
    link.order = 900;
    link.transient = true;
    link.opensPage = kivo_menu::kKeyboardPage;
    kivo_menu::addOption(std::move(link));

    for (int i = 0; i < kInputCount; ++i) {
        // The callbacks below keep this pointer after the loop has ended. That works because
        // `g_bindings` is a global array whose elements do not move.
        KeyBinding* binding = &g_bindings[i];
        kivo_menu::Option option;
        option.key = binding->settingsKey;
        option.label = binding->label;
        option.help = "Enter: press the new key.  Left / Right: step through the keys.";
        option.choices = choices;
        // Gives the bindings 100 to 119 in table order; the reset entry's 199 leaves room for
        // more.
        option.order = 100 + i;
        option.page = kivo_menu::kKeyboardPage;
        option.get = [binding] { return positionOfCode(binding->key.load(std::memory_order_relaxed)); };
        // Position 1 stores the code of A, position 0 unbinds, and a position outside the list
        // changes nothing. Unlike `onKey` this does not swap, so stepping through the keys can
        // leave two inputs on one key, which then presses both.
        option.set = [binding](int v) {
            const auto& names = keyNames();
            if (v >= 0 && v < static_cast<int>(names.size())) binding->key.exchange(names[v].code);
        };
        // A key another button uses moves over to that button: the two swap.
        option.onKey = [binding](int code) {
            if (positionOfCode(code) < 0) return;
            // Read before anything is written, because the other binding receives this value. With
            // Cross on Space and Square on J, pressing J for Cross first gives Square Space and
            // then gives Cross J.
            const int32_t old = binding->key.load(std::memory_order_relaxed);
            for (KeyBinding& other : g_bindings) {
                if (&other != binding && other.key.load(std::memory_order_relaxed) == code) other.key.exchange(old);
            }
            binding->key.exchange(code);
        };
        kivo_menu::addOption(std::move(option));
    }

    kivo_menu::Option reset;
    reset.key = "key_reset";
    reset.label = "Reset keys to defaults";
    reset.help = "Space X, E Circle, J Square, I Triangle, Ctrl L1, Shift R1, Z L2, C R2, G L3, V R3, Enter Start, "
                 "Tab Select.";
    reset.choices = {"Reset"};
    reset.get = [] { return 0; };
    // Restoring the main keys is enough to bring the extra keys back too: no default main key is
    // also an extra key, so none of them remains claimed.
    reset.set = [](int) {
        for (KeyBinding& b : g_bindings) b.key.exchange(b.defaultKey);
    };
    reset.order = 199;
    reset.transient = true;
    reset.page = kivo_menu::kKeyboardPage;
    kivo_menu::addOption(std::move(reset));
}
