// The keyboard's twenty bindings onto the pad: one per pad button plus four walk keys that move the left
// stick. Keys are raylib key codes; 0 is no key.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <vector>

enum class Input : int {
    Up = 0, Down, Left, Right,
    WalkForward, WalkBack, WalkLeft, WalkRight,
    Cross, Circle, Square, Triangle,
    L1, R1, L2, R2, L3, R3, Start, Select,
};
constexpr int kInputCount = 20;

struct KeyBinding {
    const char* settingsKey;
    const char* label;
    int32_t defaultKey;
    std::array<int32_t, 3> extraKeys;  // fixed keys that also count while no binding claims them
    int extraCount;
    // Written on the main thread (menu, registration), read by the pad readers on other threads.
    std::atomic<int32_t> key;
};

extern std::array<KeyBinding, kInputCount> g_bindings;

struct KeyName {
    int32_t code;
    const char* name;
};

// The 94 keys a binding can take, "None" first. Built once, kept for the process.
const std::vector<KeyName>& keyNames();

// True while binding `i` is held: its key, or one of its extra keys that no binding uses as its key.
bool inputDown(Input i);

// The "Keyboard & mouse" page: its link, one option per binding, the reset entry.
void kivoRegisterKeyBindingOptions();
