// Gamepad mappings, the per-frame window tick (gamepad choice, cursor, mouse buttons and motion) and the
// guest memory the input script's conditions read.
#pragma once

#include <atomic>
#include <cstdint>

extern std::atomic<int> g_kivoGamepad;             // gamepad index in use, -1 = none
extern std::atomic<bool> g_mouseLeft;              // mouse buttons at the last tick (false while the menu is open)
extern std::atomic<bool> g_mouseRight;
extern std::atomic<bool> g_mouseMiddle;
extern std::atomic<float> g_kivoMouseDeltaX;       // motion since the consumer last took it (exchange with 0)
extern std::atomic<float> g_kivoMouseDeltaY;
extern std::atomic<bool> g_kivoMouseMotionWanted;  // the camera wants relative motion
extern std::atomic<const uint8_t*> g_padGuestRam;  // guest main memory, null before it is set

// Once, after the window is open: the built-in line, SDL_GAMECONTROLLERCONFIG, gamecontrollerdb.txt,
// KIVO_GAMEPAD_DB, each later source overriding an earlier line for the same device.
void kivoLoadGamepadMappings();
// Once per host frame on the main thread, after the picture and before the menu.
void kivoPadWindowTick();
int kivoActiveGamepad();
void ps2PadSetGuestMemory(const uint8_t* ram);
