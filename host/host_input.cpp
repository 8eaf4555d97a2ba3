// Keyboard, mouse and gamepads.
//
// The main thread owns the SDL side (events, open devices) and publishes a snapshot at the end of each
// poll into atomics, which the guest and IOP threads read without locks. "Pressed" and "released" compare
// the snapshot with the one of the previous poll, so an edge lasts exactly one poll. Keys held while the
// window loses focus are released by SDL itself, which sends their key-up events then.
#include "host/host.h"

#include <array>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <SDL.h>

#include "host/host_internal.h"
#include "host/host_test_hooks.h"

namespace host {
namespace {

// Bounds the raylib key numbers, not SDL scancodes. handleKey stores to keys[key] without calling
// validKey, so a key number added to kKeyMap must stay below this.
constexpr int kMaxKeys = 512;
// Limits how many presses one poll can queue for GetKeyPressed. Once 16 are waiting, further
// presses are dropped from the queue but still set the key's state.
constexpr int kMaxPressedQueue = 16;
constexpr int kMaxGamepads = 4;
// Counts raylib button numbers 0 to 17, with 0 meaning unknown. Each number is also a bit position
// in a 32-bit mask, so the count can't grow past 32.
constexpr int kGamepadButtons = 18;
constexpr int kGamepadAxes = 6;
constexpr int kMouseButtons = 3;
// Trigger travel beyond this counts as the L2 / R2 button, and stick values within it as centred.
constexpr float kAxisDrift = 0.1f;

struct KeyMapEntry {
    SDL_Scancode scancode;
    int key;
};

// Physical key positions; the user's layout does not move them.
constexpr KeyMapEntry kKeyMap[] = {
    {SDL_SCANCODE_A, KEY_A}, {SDL_SCANCODE_B, KEY_B}, {SDL_SCANCODE_C, KEY_C}, {SDL_SCANCODE_D, KEY_D},
    {SDL_SCANCODE_E, KEY_E}, {SDL_SCANCODE_F, KEY_F}, {SDL_SCANCODE_G, KEY_G}, {SDL_SCANCODE_H, KEY_H},
    {SDL_SCANCODE_I, KEY_I}, {SDL_SCANCODE_J, KEY_J}, {SDL_SCANCODE_K, KEY_K}, {SDL_SCANCODE_L, KEY_L},
    {SDL_SCANCODE_M, KEY_M}, {SDL_SCANCODE_N, KEY_N}, {SDL_SCANCODE_O, KEY_O}, {SDL_SCANCODE_P, KEY_P},
    {SDL_SCANCODE_Q, KEY_Q}, {SDL_SCANCODE_R, KEY_R}, {SDL_SCANCODE_S, KEY_S}, {SDL_SCANCODE_T, KEY_T},
    {SDL_SCANCODE_U, KEY_U}, {SDL_SCANCODE_V, KEY_V}, {SDL_SCANCODE_W, KEY_W}, {SDL_SCANCODE_X, KEY_X},
    {SDL_SCANCODE_Y, KEY_Y}, {SDL_SCANCODE_Z, KEY_Z},
    {SDL_SCANCODE_1, KEY_ONE}, {SDL_SCANCODE_2, KEY_TWO}, {SDL_SCANCODE_3, KEY_THREE}, {SDL_SCANCODE_4, KEY_FOUR},
    {SDL_SCANCODE_5, KEY_FIVE}, {SDL_SCANCODE_6, KEY_SIX}, {SDL_SCANCODE_7, KEY_SEVEN},
    {SDL_SCANCODE_8, KEY_EIGHT}, {SDL_SCANCODE_9, KEY_NINE}, {SDL_SCANCODE_0, KEY_ZERO},
    {SDL_SCANCODE_RETURN, KEY_ENTER}, {SDL_SCANCODE_ESCAPE, KEY_ESCAPE}, {SDL_SCANCODE_BACKSPACE, KEY_BACKSPACE},
    {SDL_SCANCODE_TAB, KEY_TAB}, {SDL_SCANCODE_SPACE, KEY_SPACE}, {SDL_SCANCODE_MINUS, KEY_MINUS},
    {SDL_SCANCODE_EQUALS, KEY_EQUAL}, {SDL_SCANCODE_LEFTBRACKET, KEY_LEFT_BRACKET},
    {SDL_SCANCODE_RIGHTBRACKET, KEY_RIGHT_BRACKET}, {SDL_SCANCODE_BACKSLASH, KEY_BACKSLASH},
    {SDL_SCANCODE_SEMICOLON, KEY_SEMICOLON}, {SDL_SCANCODE_APOSTROPHE, KEY_APOSTROPHE},
    {SDL_SCANCODE_GRAVE, KEY_GRAVE}, {SDL_SCANCODE_COMMA, KEY_COMMA}, {SDL_SCANCODE_PERIOD, KEY_PERIOD},
    {SDL_SCANCODE_SLASH, KEY_SLASH}, {SDL_SCANCODE_CAPSLOCK, KEY_CAPS_LOCK},
    {SDL_SCANCODE_F1, KEY_F1}, {SDL_SCANCODE_F2, KEY_F2}, {SDL_SCANCODE_F3, KEY_F3}, {SDL_SCANCODE_F4, KEY_F4},
    {SDL_SCANCODE_F5, KEY_F5}, {SDL_SCANCODE_F6, KEY_F6}, {SDL_SCANCODE_F7, KEY_F7}, {SDL_SCANCODE_F8, KEY_F8},
    {SDL_SCANCODE_F9, KEY_F9}, {SDL_SCANCODE_F10, KEY_F10}, {SDL_SCANCODE_F11, KEY_F11},
    {SDL_SCANCODE_F12, KEY_F12},
    {SDL_SCANCODE_PRINTSCREEN, KEY_PRINT_SCREEN}, {SDL_SCANCODE_SCROLLLOCK, KEY_SCROLL_LOCK},
    {SDL_SCANCODE_PAUSE, KEY_PAUSE}, {SDL_SCANCODE_INSERT, KEY_INSERT}, {SDL_SCANCODE_HOME, KEY_HOME},
    {SDL_SCANCODE_PAGEUP, KEY_PAGE_UP}, {SDL_SCANCODE_DELETE, KEY_DELETE}, {SDL_SCANCODE_END, KEY_END},
    {SDL_SCANCODE_PAGEDOWN, KEY_PAGE_DOWN}, {SDL_SCANCODE_RIGHT, KEY_RIGHT}, {SDL_SCANCODE_LEFT, KEY_LEFT},
    {SDL_SCANCODE_DOWN, KEY_DOWN}, {SDL_SCANCODE_UP, KEY_UP}, {SDL_SCANCODE_NUMLOCKCLEAR, KEY_NUM_LOCK},
    {SDL_SCANCODE_KP_DIVIDE, KEY_KP_DIVIDE}, {SDL_SCANCODE_KP_MULTIPLY, KEY_KP_MULTIPLY},
    {SDL_SCANCODE_KP_MINUS, KEY_KP_SUBTRACT}, {SDL_SCANCODE_KP_PLUS, KEY_KP_ADD},
    {SDL_SCANCODE_KP_ENTER, KEY_KP_ENTER}, {SDL_SCANCODE_KP_1, KEY_KP_1}, {SDL_SCANCODE_KP_2, KEY_KP_2},
    {SDL_SCANCODE_KP_3, KEY_KP_3}, {SDL_SCANCODE_KP_4, KEY_KP_4}, {SDL_SCANCODE_KP_5, KEY_KP_5},
    {SDL_SCANCODE_KP_6, KEY_KP_6}, {SDL_SCANCODE_KP_7, KEY_KP_7}, {SDL_SCANCODE_KP_8, KEY_KP_8},
    {SDL_SCANCODE_KP_9, KEY_KP_9}, {SDL_SCANCODE_KP_0, KEY_KP_0}, {SDL_SCANCODE_KP_PERIOD, KEY_KP_DECIMAL},
    {SDL_SCANCODE_KP_EQUALS, KEY_KP_EQUAL}, {SDL_SCANCODE_APPLICATION, KEY_KB_MENU},
    {SDL_SCANCODE_LCTRL, KEY_LEFT_CONTROL}, {SDL_SCANCODE_LSHIFT, KEY_LEFT_SHIFT},
    {SDL_SCANCODE_LALT, KEY_LEFT_ALT}, {SDL_SCANCODE_LGUI, KEY_LEFT_SUPER},
    {SDL_SCANCODE_RCTRL, KEY_RIGHT_CONTROL}, {SDL_SCANCODE_RSHIFT, KEY_RIGHT_SHIFT},
    {SDL_SCANCODE_RALT, KEY_RIGHT_ALT}, {SDL_SCANCODE_RGUI, KEY_RIGHT_SUPER},
};

// Inverts kKeyMap into a direct lookup at compile time. Scancodes without an entry keep 0, which
// is KEY_NULL, and handleKey ignores those. If a scancode were listed twice, the later entry would
// win.
constexpr std::array<int, SDL_NUM_SCANCODES> makeScancodeTable() {
    std::array<int, SDL_NUM_SCANCODES> table{};
    for (const auto& entry : kKeyMap) table[entry.scancode] = entry.key;
    return table;
}

constexpr std::array<int, SDL_NUM_SCANCODES> kScancodeToKey = makeScancodeTable();

// raylib button number -> SDL controller button; the two triggers are axes on SDL's side.
constexpr int kNoButton = -1;
// The position in this list is the raylib button number, so the order matters. Entries 10 and 12
// are the L2 and R2 triggers, whose bits publishPad derives from the axes; entry 0 is the unknown
// button.
constexpr int kButtonMap[kGamepadButtons] = {
    kNoButton,
    SDL_CONTROLLER_BUTTON_DPAD_UP, SDL_CONTROLLER_BUTTON_DPAD_RIGHT, SDL_CONTROLLER_BUTTON_DPAD_DOWN,
    SDL_CONTROLLER_BUTTON_DPAD_LEFT,
    SDL_CONTROLLER_BUTTON_Y, SDL_CONTROLLER_BUTTON_B, SDL_CONTROLLER_BUTTON_A, SDL_CONTROLLER_BUTTON_X,
    SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kNoButton, SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kNoButton,
    SDL_CONTROLLER_BUTTON_BACK, SDL_CONTROLLER_BUTTON_GUIDE, SDL_CONTROLLER_BUTTON_START,
    SDL_CONTROLLER_BUTTON_LEFTSTICK, SDL_CONTROLLER_BUTTON_RIGHTSTICK,
};

// Indexed by raylib axis number. The triggers must stay behind the sticks, because publishPad
// scales everything below GAMEPAD_AXIS_LEFT_TRIGGER as a stick and the rest as triggers.
constexpr SDL_GameControllerAxis kAxisMap[kGamepadAxes] = {
    SDL_CONTROLLER_AXIS_LEFTX, SDL_CONTROLLER_AXIS_LEFTY, SDL_CONTROLLER_AXIS_RIGHTX,
    SDL_CONTROLLER_AXIS_RIGHTY, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT,
};

// One gamepad slot. An occupied slot holds either a controller or a raw joystick, not both, and a
// free one holds neither.
struct Gamepad {
    // Main thread only.
    SDL_GameController* controller = nullptr;
    SDL_Joystick* joystick = nullptr;  // a joystick without a mapping
    // Doubles as the occupancy mark: -1 means the slot is free. SDL keeps this id for as long as
    // the device stays connected, whereas device indices shift as others come and go.
    SDL_JoystickID instance = -1;
    // Published snapshot.
    std::atomic<bool> present{false};
    // True while the slot holds a controller. A raw joystick is present but unmapped, and its
    // buttons and axes stay at zero.
    std::atomic<bool> mapped{false};
    // Bit b stands for raylib button b, so button 7 held alone gives 0x80.
    std::atomic<uint32_t> buttons{0};
    std::atomic<uint32_t> previousButtons{0};
    std::array<std::atomic<float>, kGamepadAxes> axes{};
};

// State shared by the polling thread and the readers. Single values are atomics; the queue and the
// strings can't be, so each group has its own mutex.
struct InputState {
    std::array<std::atomic<uint8_t>, kMaxKeys> keys{};
    std::array<std::atomic<uint8_t>, kMaxKeys> previousKeys{};
    std::array<std::atomic<uint8_t>, kMouseButtons> mouseButtons{};
    std::atomic<float> mouseDeltaX{0.0f};
    std::atomic<float> mouseDeltaY{0.0f};
    // Running sums of the current poll's mouse motion. They need no atomics because
    // inputPollFinish copies them to mouseDeltaX and mouseDeltaY for the readers.
    float motionX = 0.0f;
    float motionY = 0.0f;
    std::mutex pressedMutex;
    std::deque<int> pressedQueue;
    std::array<Gamepad, kMaxGamepads> pads;
    // Guards both names and guids, which the main thread may replace while another thread copies
    // them.
    std::mutex namesMutex;
    std::array<std::string, kMaxGamepads> names;
    std::array<std::string, kMaxGamepads> guids;
    bool gamepadSubsystem = false;
};

InputState g_input;

// Rejects 0 as well, since KEY_NULL stands for no key.
bool validKey(int key) {
    return key > 0 && key < kMaxKeys;
}

bool validPad(int gamepad) {
    return gamepad >= 0 && gamepad < kMaxGamepads;
}

// Leaves previousKeys alone, so its callers clear that too. Otherwise a key held at the reset
// would read as released afterwards.
void releaseAllKeysAndButtons() {
    for (auto& key : g_input.keys) key.store(0, std::memory_order_relaxed);
    for (auto& button : g_input.mouseButtons) button.store(0, std::memory_order_relaxed);
}

// Accepts null, both to clear the slot and because SDL returns null for a device it has no name
// for. Assigning null to a std::string directly would be undefined behaviour.
void setPadName(int slot, const char* name) {
    std::lock_guard<std::mutex> lock(g_input.namesMutex);
    g_input.names[slot] = name ? name : "";
}

// SDL writes 32 hex digits and a terminator, 33 bytes in all, so the buffer has room to spare.
std::string guidText(SDL_JoystickGUID guid) {
    char text[64] = {};
    SDL_JoystickGetGUIDString(guid, text, sizeof(text));
    return text;
}

void setPadGuid(int slot, const std::string& guid) {
    std::lock_guard<std::mutex> lock(g_input.namesMutex);
    g_input.guids[slot] = guid;
}

// Clears the previous buttons along with the current ones, so a device that takes over the slot
// doesn't inherit an edge from the one before.
void clearPadSnapshot(Gamepad& pad) {
    pad.buttons.store(0);
    pad.previousButtons.store(0);
    for (auto& axis : pad.axes) axis.store(0.0f);
}

// Returns a slot to its free state. It can be called on a free slot, as stopGamepadSubsystem does,
// because the handles are tested before they are closed.
void closePad(int slot) {
    Gamepad& pad = g_input.pads[slot];
    if (pad.controller) SDL_GameControllerClose(pad.controller);
    if (pad.joystick) SDL_JoystickClose(pad.joystick);
    pad.controller = nullptr;
    pad.joystick = nullptr;
    pad.instance = -1;
    pad.present.store(false);
    pad.mapped.store(false);
    clearPadSnapshot(pad);
    setPadName(slot, nullptr);
    setPadGuid(slot, {});
}

// Expects a real, non-negative id. Passing -1 would match the first free slot, which is why
// addDevice turns negative ids away before calling this.
int slotOfInstance(SDL_JoystickID instance) {
    for (int i = 0; i < kMaxGamepads; ++i) {
        if (g_input.pads[i].instance == instance) return i;
    }
    return -1;
}

// Opens device `index` into its slot, or upgrades a raw joystick to a controller once a mapping
// for it exists. Slots are handed out in connection order, like raylib's gamepad indices.
void addDevice(int index) {
    const SDL_JoystickID instance = SDL_JoystickGetDeviceInstanceID(index);
    // SDL gives -1 when the index no longer refers to a device, for example when it was unplugged
    // before its event was handled.
    if (instance < 0) return;
    int slot = slotOfInstance(instance);
    if (slot >= 0) {
        Gamepad& pad = g_input.pads[slot];
        // SDL announces a controller with both a joystick and a controller event, and scanDevices
        // may have found it already. Repeated calls for an open controller therefore end here.
        if (pad.controller || !SDL_IsGameController(index)) return;
        // The controller is opened before the joystick is closed, so a failed open leaves the slot
        // working as a raw joystick. SDL counts references to the device, so closing the old
        // handle doesn't shut the new one.
        SDL_GameController* controller = SDL_GameControllerOpen(index);
        if (!controller) return;
        SDL_JoystickClose(pad.joystick);
        pad.joystick = nullptr;
        pad.controller = controller;
        pad.mapped.store(true);
        setPadName(slot, SDL_GameControllerName(controller));
        return;
    }
    // Takes the lowest free slot. If slots 0 to 2 are in use and 1 is unplugged, the next device
    // becomes gamepad 1 and the others keep their numbers.
    for (int i = 0; i < kMaxGamepads && slot < 0; ++i) {
        if (g_input.pads[i].instance < 0) slot = i;
    }
    // With all four slots taken the device is left unopened. It gets another chance only through a
    // later scan or add event.
    if (slot < 0) return;
    Gamepad& pad = g_input.pads[slot];
    if (SDL_IsGameController(index)) {
        pad.controller = SDL_GameControllerOpen(index);
        if (!pad.controller) return;
        setPadName(slot, SDL_GameControllerName(pad.controller));
    } else {
        pad.joystick = SDL_JoystickOpen(index);
        if (!pad.joystick) return;
        setPadName(slot, SDL_JoystickName(pad.joystick));
    }
    // Claims the slot, and only after the device has opened. The early returns above leave
    // instance at -1, so the slot stays available.
    pad.instance = instance;
    setPadGuid(slot, guidText(SDL_JoystickGetDeviceGUID(index)));
    clearPadSnapshot(pad);
    pad.mapped.store(pad.controller != nullptr);
    pad.present.store(true);
}

// Offers each connected device to addDevice. Devices already open are either upgraded or left as
// they are, so scanning again is harmless.
void scanDevices() {
    const int count = SDL_NumJoysticks();
    for (int i = 0; i < count; ++i) addDevice(i);
}

void removeDevice(SDL_JoystickID instance) {
    const int slot = slotOfInstance(instance);
    if (slot >= 0) closePad(slot);
}

// Starts SDL's controller support on first use and returns at once afterwards. After a failure the
// flag stays false, so the next call tries again.
bool ensureGamepadSubsystem() {
    if (g_input.gamepadSubsystem) return true;
    // Lets pads keep reporting while the window is in the background. It is set before the
    // subsystem starts so that it applies from the beginning.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    // SDL would take the variable at start-up with a priority no later line can override; the loader
    // gives it through SetGamepadMappings in its place among the sources instead.
    SDL_SetHintWithPriority(SDL_HINT_GAMECONTROLLERCONFIG, "", SDL_HINT_OVERRIDE);
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) {
        detail::report("gamepads unavailable: %s", SDL_GetError());
        return false;
    }
    g_input.gamepadSubsystem = true;
    scanDevices();
    return true;
}

void stopGamepadSubsystem() {
    if (!g_input.gamepadSubsystem) return;
    // The devices are closed while the subsystem is still running, since their handles don't
    // outlive it.
    for (int i = 0; i < kMaxGamepads; ++i) closePad(i);
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
    g_input.gamepadSubsystem = false;
}

// Sint16 reaches one step further down than up: 32767 gives 1.0, but -32768 would give about
// -1.00003, so the low end is clamped.
float stickValue(Sint16 raw) {
    return std::fmax(-1.0f, raw / 32767.0f);
}

// Reads the controller's current state from SDL rather than from button and axis events. Raw
// joysticks are skipped, as SDL can't tell which of their inputs is which without a mapping.
void publishPad(Gamepad& pad) {
    if (!pad.controller) return;
    std::array<float, kGamepadAxes> axes{};
    for (int a = 0; a < kGamepadAxes; ++a) {
        const Sint16 raw = SDL_GameControllerGetAxis(pad.controller, kAxisMap[a]);
        // SDL's triggers rest at 0; the raylib convention rests them at -1.
        axes[a] = a < GAMEPAD_AXIS_LEFT_TRIGGER ? stickValue(raw) : raw / 32767.0f * 2.0f - 1.0f;
        pad.axes[a].store(axes[a], std::memory_order_relaxed);
    }
    uint32_t buttons = 0;
    for (int b = 0; b < kGamepadButtons; ++b) {
        const int sdlButton = kButtonMap[b];
        if (sdlButton != kNoButton &&
            SDL_GameControllerGetButton(pad.controller, static_cast<SDL_GameControllerButton>(sdlButton))) {
            buttons |= 1u << b;
        }
    }
    // Tests the rescaled value, where -1 is released and 1 is fully pulled. Above 0.1 means a raw
    // value above roughly 18022 of 32767, so the button counts as held at about 55% of the travel.
    if (axes[GAMEPAD_AXIS_LEFT_TRIGGER] > kAxisDrift) buttons |= 1u << GAMEPAD_BUTTON_LEFT_TRIGGER_2;
    if (axes[GAMEPAD_AXIS_RIGHT_TRIGGER] > kAxisDrift) buttons |= 1u << GAMEPAD_BUTTON_RIGHT_TRIGGER_2;
    pad.buttons.store(buttons, std::memory_order_relaxed);
}

// SDL numbers the buttons left 1, middle 2, right 3, while raylib uses left 0, right 1, middle 2.
// Other buttons give -1, which inputHandleEvent drops.
int mouseButtonIndex(Uint8 sdlButton) {
    switch (sdlButton) {
    case SDL_BUTTON_LEFT: return MOUSE_BUTTON_LEFT;
    case SDL_BUTTON_RIGHT: return MOUSE_BUTTON_RIGHT;
    case SDL_BUTTON_MIDDLE: return MOUSE_BUTTON_MIDDLE;
    default: return -1;
    }
}

void handleKey(const SDL_KeyboardEvent& event) {
    const SDL_Scancode scancode = event.keysym.scancode;
    if (scancode < 0 || scancode >= SDL_NUM_SCANCODES) return;
    const int key = kScancodeToKey[scancode];
    if (key == KEY_NULL) return;
    if (event.type == SDL_KEYUP) {
        g_input.keys[key].store(0, std::memory_order_relaxed);
        return;
    }
    // Auto-repeat would otherwise queue the same key over and over while it is held. The key's
    // state is already 1 by then.
    if (event.repeat) return;
    g_input.keys[key].store(1, std::memory_order_relaxed);
    std::lock_guard<std::mutex> lock(g_input.pressedMutex);
    // The queue also catches a key that goes down and up within one poll. Its state is back to 0
    // when the poll ends, so IsKeyPressed doesn't show it then, but GetKeyPressed does.
    if (g_input.pressedQueue.size() < kMaxPressedQueue) g_input.pressedQueue.push_back(key);
}

// Shared lookup behind the three button queries. An invalid or absent pad, or a button outside 1
// to 17, reads as up in both snapshots, so it produces no edge. The range test also keeps the
// shift below within the mask.
bool padBit(int gamepad, int button, bool previous) {
    if (!validPad(gamepad) || button <= GAMEPAD_BUTTON_UNKNOWN || button >= kGamepadButtons) return false;
    const Gamepad& pad = g_input.pads[gamepad];
    if (!pad.present.load(std::memory_order_relaxed)) return false;
    const uint32_t bits = (previous ? pad.previousButtons : pad.buttons).load(std::memory_order_relaxed);
    return (bits >> button) & 1u;
}

// One SDL mapping line: a 32-digit hex GUID (or "xinput"), a name, then the bindings.
bool wellFormedMapping(std::string_view line) {
    const size_t firstComma = line.find(',');
    if (firstComma == std::string_view::npos) return false;
    const std::string_view guid = line.substr(0, firstComma);
    if (guid != "xinput") {
        if (guid.size() != 32) return false;
        for (char c : guid) {
            if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
        }
    }
    const size_t secondComma = line.find(',', firstComma + 1);
    // Requires a name of at least one character: "xinput,Pad,a:b0" passes, "xinput,,a:b0" doesn't.
    return secondComma != std::string_view::npos && secondComma > firstComma + 1;
}

// Returns the text between "platform:" and the next comma, or up to the end of the line:
// "...,platform:Linux," gives "Linux". The result is empty without that field, which
// SetGamepadMappings takes as valid on every platform. It is a view into the line, so it must not
// outlive it.
std::string_view mappingPlatform(std::string_view line) {
    constexpr std::string_view field = "platform:";
    const size_t at = line.find(field);
    if (at == std::string_view::npos) return {};
    const std::string_view rest = line.substr(at + field.size());
    return rest.substr(0, rest.find(','));
}

std::string_view trim(std::string_view text) {
    const char* space = " \t\r\n";
    const size_t begin = text.find_first_not_of(space);
    // Text made only of blanks has to leave here, because substr throws when its start is npos.
    if (begin == std::string_view::npos) return {};
    return text.substr(begin, text.find_last_not_of(space) - begin + 1);
}

}  // namespace

namespace detail {

// Begins from a clean state, so nothing left from an earlier run shows up as a held key or an
// edge. The result of the gamepad start is ignored: keyboard and mouse work without it.
void inputStart() {
    releaseAllKeysAndButtons();
    for (auto& key : g_input.previousKeys) key.store(0, std::memory_order_relaxed);
    {
        std::lock_guard<std::mutex> lock(g_input.pressedMutex);
        g_input.pressedQueue.clear();
    }
    ensureGamepadSubsystem();
}

void inputStop() {
    // Gives the pointer back to the desktop if DisableCursor had captured it.
    if (SDL_GetRelativeMouseMode()) SDL_SetRelativeMouseMode(SDL_FALSE);
    stopGamepadSubsystem();
    releaseAllKeysAndButtons();
    for (auto& key : g_input.previousKeys) key.store(0, std::memory_order_relaxed);
    g_input.mouseDeltaX.store(0.0f);
    g_input.mouseDeltaY.store(0.0f);
}

// Must run before the poll's events are handled. At this point keys and buttons still hold the
// last poll's result, which becomes the state that the edge queries compare with.
void inputPollStart() {
    for (int k = 0; k < kMaxKeys; ++k) {
        g_input.previousKeys[k].store(g_input.keys[k].load(std::memory_order_relaxed), std::memory_order_relaxed);
    }
    for (auto& pad : g_input.pads) pad.previousButtons.store(pad.buttons.load(std::memory_order_relaxed));
    {
        std::lock_guard<std::mutex> lock(g_input.pressedMutex);
        // Presses that GetKeyPressed hasn't fetched by the next poll are discarded.
        g_input.pressedQueue.clear();
    }
    g_input.motionX = 0.0f;
    g_input.motionY = 0.0f;
}

void inputHandleEvent(const SDL_Event& event) {
    switch (event.type) {
    case SDL_KEYDOWN:
    case SDL_KEYUP: handleKey(event.key); break;
    case SDL_MOUSEMOTION:
        // Several motion events can arrive in one poll, so they are added up: (3, 0) followed by
        // (4, -2) is published as (7, -2).
        g_input.motionX += static_cast<float>(event.motion.xrel);
        g_input.motionY += static_cast<float>(event.motion.yrel);
        break;
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP:
        if (const int button = mouseButtonIndex(event.button.button); button >= 0) {
            g_input.mouseButtons[button].store(event.type == SDL_MOUSEBUTTONDOWN ? 1 : 0, std::memory_order_relaxed);
        }
        break;
    // In the added events SDL's "which" is a device index, in the removed events an instance id,
    // hence the two different helpers. A controller sends both kinds of removal event; the second
    // finds no slot and does nothing.
    case SDL_JOYDEVICEADDED: addDevice(event.jdevice.which); break;
    case SDL_CONTROLLERDEVICEADDED: addDevice(event.cdevice.which); break;
    case SDL_JOYDEVICEREMOVED: removeDevice(event.jdevice.which); break;
    case SDL_CONTROLLERDEVICEREMOVED: removeDevice(event.cdevice.which); break;
    default: break;
    }
}

// Runs after the events, so the motion sum is complete and a controller added in this poll is read
// in the same poll.
void inputPollFinish() {
    g_input.mouseDeltaX.store(g_input.motionX, std::memory_order_relaxed);
    g_input.mouseDeltaY.store(g_input.motionY, std::memory_order_relaxed);
    for (auto& pad : g_input.pads) publishPad(pad);
}

}  // namespace detail

bool IsKeyDown(int key) {
    return validKey(key) && g_input.keys[key].load(std::memory_order_relaxed) != 0;
}

bool IsKeyPressed(int key) {
    return validKey(key) && g_input.keys[key].load(std::memory_order_relaxed) != 0 &&
           g_input.previousKeys[key].load(std::memory_order_relaxed) == 0;
}

bool IsKeyReleased(int key) {
    return validKey(key) && g_input.keys[key].load(std::memory_order_relaxed) == 0 &&
           g_input.previousKeys[key].load(std::memory_order_relaxed) != 0;
}

// Returns the oldest queued press and removes it, so each press goes to one caller only, or
// KEY_NULL when none is left. Call it repeatedly to fetch all presses of a poll.
int GetKeyPressed() {
    std::lock_guard<std::mutex> lock(g_input.pressedMutex);
    if (g_input.pressedQueue.empty()) return KEY_NULL;
    const int key = g_input.pressedQueue.front();
    g_input.pressedQueue.pop_front();
    return key;
}

bool IsMouseButtonDown(int button) {
    return button >= 0 && button < kMouseButtons && g_input.mouseButtons[button].load(std::memory_order_relaxed);
}

// Reading doesn't reset the movement; it stays the same until the next poll publishes a new sum.
Vector2 GetMouseDelta() {
    return Vector2{g_input.mouseDeltaX.load(std::memory_order_relaxed),
                   g_input.mouseDeltaY.load(std::memory_order_relaxed)};
}

void ShowCursor() {
    if (detail::window()) SDL_ShowCursor(SDL_ENABLE);
}

void HideCursor() {
    if (detail::window()) SDL_ShowCursor(SDL_DISABLE);
}

// Relative mode hides the cursor and keeps reporting motion when the pointer would have hit a
// screen edge. A failure is reported and the cursor stays as it was.
void DisableCursor() {
    if (!detail::window()) return;
    if (SDL_SetRelativeMouseMode(SDL_TRUE) != 0) detail::report("cannot capture the mouse: %s", SDL_GetError());
}

// Undoes HideCursor as well as DisableCursor, because leaving relative mode alone wouldn't show a
// cursor that had been hidden separately.
void EnableCursor() {
    if (!detail::window()) return;
    SDL_SetRelativeMouseMode(SDL_FALSE);
    SDL_ShowCursor(SDL_ENABLE);
}

// Takes mapping lines from a text, skipping blank lines, '#' comments and malformed entries. The
// result counts accepted lines, including those for other platforms, so it can exceed the number
// of mappings SDL received. It is 0 if the gamepad subsystem can't start.
int SetGamepadMappings(const std::string& mappings) {
    if (!ensureGamepadSubsystem()) return 0;
    const std::string_view platform = SDL_GetPlatform();
    int accepted = 0;
    std::string_view rest = mappings;
    while (!rest.empty()) {
        const size_t end = rest.find_first_of("\r\n");
        const std::string_view line = trim(rest.substr(0, end));
        // Splits at either line-end character. "a\r\nb" gives "a", then an empty piece between the
        // two characters, which is skipped, then "b".
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        if (line.empty() || line.front() == '#') continue;
        if (!wellFormedMapping(line)) continue;
        // A shared database lists every platform; another platform's GUIDs would only shadow ours.
        const std::string_view linePlatform = mappingPlatform(line);
        if (!linePlatform.empty() && linePlatform != platform) {
            ++accepted;
            continue;
        }
        // SDL returns 1 for a new mapping, 0 for an updated one and -1 for an error, so 0 counts
        // as accepted. The copy into a string supplies the terminator that a view lacks.
        if (SDL_GameControllerAddMapping(std::string(line).c_str()) >= 0) ++accepted;
    }
    // A joystick that was open without a mapping becomes a gamepad now.
    scanDevices();
    return accepted;
}

bool IsGamepadAvailable(int gamepad) {
    return validPad(gamepad) && g_input.pads[gamepad].present.load(std::memory_order_relaxed);
}

bool IsGamepadMapped(int gamepad) {
    return validPad(gamepad) && g_input.pads[gamepad].present.load(std::memory_order_relaxed) &&
           g_input.pads[gamepad].mapped.load(std::memory_order_relaxed);
}

// Returns a copy made under the lock, so the caller's text is unaffected when the slot is closed
// or reused.
std::string GetGamepadName(int gamepad) {
    if (!IsGamepadAvailable(gamepad)) return {};
    std::lock_guard<std::mutex> lock(g_input.namesMutex);
    return g_input.names[gamepad];
}

std::string GetGamepadGuid(int gamepad) {
    if (!IsGamepadAvailable(gamepad)) return {};
    std::lock_guard<std::mutex> lock(g_input.namesMutex);
    return g_input.guids[gamepad];
}

bool IsGamepadButtonDown(int gamepad, int button) {
    return padBit(gamepad, button, false);
}

bool IsGamepadButtonPressed(int gamepad, int button) {
    return padBit(gamepad, button, false) && !padBit(gamepad, button, true);
}

bool IsGamepadButtonReleased(int gamepad, int button) {
    return !padBit(gamepad, button, false) && padBit(gamepad, button, true);
}

// Values within 0.1 of zero read as 0, larger ones are returned unscaled. A released trigger
// therefore reads -1, while one pulled about half way falls in the dead zone and reads 0.
float GetGamepadAxisMovement(int gamepad, int axis) {
    if (!validPad(gamepad) || axis < 0 || axis >= kGamepadAxes) return 0.0f;
    const Gamepad& pad = g_input.pads[gamepad];
    if (!pad.present.load(std::memory_order_relaxed)) return 0.0f;
    const float value = pad.axes[axis].load(std::memory_order_relaxed);
    return std::fabs(value) > kAxisDrift ? value : 0.0f;
}

namespace test {

// SDL scancodes follow the USB keyboard usage numbers, so the usage is cast directly: 4 is the A
// key. The event is only queued here and takes effect when a later poll handles it. False means
// there is no window, the usage is out of range or SDL didn't queue the event.
bool injectKey(int usbUsage, bool down, bool repeat) {
    SDL_Window* window = detail::window();
    if (!window || usbUsage <= 0 || usbUsage >= SDL_NUM_SCANCODES) return false;
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    event.key.timestamp = SDL_GetTicks();
    event.key.windowID = SDL_GetWindowID(window);
    event.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    event.key.repeat = repeat ? 1 : 0;
    event.key.keysym.scancode = static_cast<SDL_Scancode>(usbUsage);
    event.key.keysym.sym = SDL_GetKeyFromScancode(event.key.keysym.scancode);
    return SDL_PushEvent(&event) == 1;
}

namespace {

// A handle is an index into g_virtualPads. Detaching clears the joystick but keeps the entry, so
// other handles stay valid and a detached one isn't reused.
struct VirtualPad {
    SDL_Joystick* joystick = nullptr;
    SDL_JoystickID instance = -1;
};

// Main thread only, like every other SDL call here.
std::vector<VirtualPad> g_virtualPads;

SDL_Joystick* virtualJoystick(int handle) {
    if (handle < 0 || handle >= static_cast<int>(g_virtualPads.size())) return nullptr;
    return g_virtualPads[handle].joystick;
}

Sint16 axisRaw(float value) {
    const float clamped = std::fmax(-1.0f, std::fmin(1.0f, value));
    return static_cast<Sint16>(clamped * 32767.0f);
}

}  // namespace

// Returns a handle for the functions below, or -1. The handle isn't a gamepad number: the device
// gets its slot through addDevice, like a real one.
int attachVirtualGamepad(bool mapped, uint16_t vendor, uint16_t product, const char* name) {
    if (!ensureGamepadSubsystem()) return -1;
    SDL_VirtualJoystickDesc desc{};
    desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
    // SDL supplies a mapping itself for a virtual device of the controller type. The unknown type
    // stays a raw joystick until a mapping for its GUID is added.
    desc.type = mapped ? SDL_JOYSTICK_TYPE_GAMECONTROLLER : SDL_JOYSTICK_TYPE_UNKNOWN;
    desc.naxes = kGamepadAxes;
    // One raw button for each SDL controller button, so the values in kButtonMap can be used
    // directly as raw button numbers.
    desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
    desc.vendor_id = vendor;
    desc.product_id = product;
    desc.name = name;
    const int index = SDL_JoystickAttachVirtualEx(&desc);
    if (index < 0) return -1;
    SDL_Joystick* joystick = SDL_JoystickOpen(index);
    if (!joystick) return -1;
    // Triggers rest fully released, not half way.
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, -32768);
    SDL_JoystickSetVirtualAxis(joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, -32768);
    g_virtualPads.push_back({joystick, SDL_JoystickInstanceID(joystick)});
    return static_cast<int>(g_virtualPads.size()) - 1;
}

bool setVirtualGamepadButton(int handle, int button, bool down) {
    SDL_Joystick* joystick = virtualJoystick(handle);
    if (!joystick || button <= GAMEPAD_BUTTON_UNKNOWN || button >= kGamepadButtons) return false;
    // L2 and R2 have no button on SDL's side, so they are driven from one end of their axis to the
    // other.
    if (button == GAMEPAD_BUTTON_LEFT_TRIGGER_2 || button == GAMEPAD_BUTTON_RIGHT_TRIGGER_2) {
        const int axis = button == GAMEPAD_BUTTON_LEFT_TRIGGER_2 ? SDL_CONTROLLER_AXIS_TRIGGERLEFT
                                                                  : SDL_CONTROLLER_AXIS_TRIGGERRIGHT;
        return SDL_JoystickSetVirtualAxis(joystick, axis, down ? 32767 : -32768) == 0;
    }
    const int raw = kButtonMap[button];
    return raw != kNoButton && SDL_JoystickSetVirtualButton(joystick, raw, down ? 1 : 0) == 0;
}

bool setVirtualGamepadAxis(int handle, int axis, float value) {
    SDL_Joystick* joystick = virtualJoystick(handle);
    if (!joystick || axis < 0 || axis >= kGamepadAxes) return false;
    return SDL_JoystickSetVirtualAxis(joystick, kAxisMap[axis], axisRaw(value)) == 0;
}

bool detachVirtualGamepad(int handle) {
    SDL_Joystick* joystick = virtualJoystick(handle);
    if (!joystick) return false;
    // The instance id is what finds the device again below, as its index may have changed since it
    // was attached.
    const SDL_JoystickID instance = g_virtualPads[handle].instance;
    SDL_JoystickClose(joystick);
    // From here on the other functions treat this handle as invalid, and a second detach returns
    // false.
    g_virtualPads[handle].joystick = nullptr;
    for (int i = 0; i < SDL_NumJoysticks(); ++i) {
        if (SDL_JoystickGetDeviceInstanceID(i) == instance) return SDL_JoystickDetachVirtual(i) == 0;
    }
    return false;
}

std::string virtualGamepadGuid(int handle) {
    SDL_Joystick* joystick = virtualJoystick(handle);
    return joystick ? guidText(SDL_JoystickGetGUID(joystick)) : std::string{};
}

std::string mappingForGuid(const std::string& guid) {
    if (!ensureGamepadSubsystem()) return {};
    // SDL allocates this text, so it is copied and then released with SDL_free.
    char* mapping = SDL_GameControllerMappingForGUID(SDL_JoystickGetGUIDFromString(guid.c_str()));
    if (!mapping) return {};
    std::string text = mapping;
    SDL_free(mapping);
    return text;
}

// SDL_QUERY reads the cursor state without changing it. Without the video subsystem the answer is
// false.
bool cursorShown() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_ShowCursor(SDL_QUERY) == SDL_ENABLE;
}

bool cursorCaptured() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0 && SDL_GetRelativeMouseMode() == SDL_TRUE;
}

// Fills in only the relative movement, which is the part inputHandleEvent reads. As with
// injectKey, the result shows after a later poll.
bool injectMouseMotion(int dx, int dy) {
    SDL_Window* window = detail::window();
    if (!window) return false;
    SDL_Event event;
    std::memset(&event, 0, sizeof(event));
    event.type = SDL_MOUSEMOTION;
    event.motion.timestamp = SDL_GetTicks();
    event.motion.windowID = SDL_GetWindowID(window);
    event.motion.xrel = dx;
    event.motion.yrel = dy;
    return SDL_PushEvent(&event) == 1;
}

}  // namespace test

}  // namespace host
