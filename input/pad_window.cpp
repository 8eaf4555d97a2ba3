/*
 * Brings gamepad, cursor and mouse state from the host layer into atomics that other threads read.
 * Mappings are loaded once at the start. After that the per-frame tick picks a pad, shows, hides
 * or captures the cursor depending on the menu and the camera's wish, copies the mouse buttons,
 * and sums motion for as long as the cursor is captured. The cursor flags are plain bools because
 * the tick alone touches them.
 */
#include "input/pad_window.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "host/host.h"
#include "input/pad_backend.h"

std::atomic<int> g_kivoGamepad{-1};
std::atomic<bool> g_mouseLeft{false};
std::atomic<bool> g_mouseRight{false};
std::atomic<bool> g_mouseMiddle{false};
std::atomic<float> g_kivoMouseDeltaX{0.0f};
std::atomic<float> g_kivoMouseDeltaY{0.0f};
std::atomic<bool> g_kivoMouseMotionWanted{false};
std::atomic<const uint8_t*> g_padGuestRam{nullptr};

namespace {

constexpr const char* kBuiltInMapping =
    "03000000c82d00000b31000014010000,8BitDo Ultimate 2 Wireless Controller,a:b0,b:b1,x:b2,y:b3,"
    "leftshoulder:b4,rightshoulder:b5,back:b6,start:b7,guide:b8,leftstick:b9,rightstick:b10,leftx:a0,lefty:a1,"
    "lefttrigger:a2,rightx:a3,righty:a4,righttrigger:a5,dpup:h0.1,dpright:h0.2,dpdown:h0.4,dpleft:h0.8,"
    "platform:Linux,\n";

// nullopt means the file could not be opened or read; an empty file gives an empty string.
std::optional<std::string> readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return std::nullopt;
    return text;
}

// Mouse motion is summed into a float that the camera takes with an exchange against 0.
void addDelta(std::atomic<float>& total, float delta) {
    // A failed exchange reloads current, so a take by the camera in between is not undone. With 3
    // in the total and a delta of 2, if the camera takes the 3 after this load, the exchange
    // fails, current becomes 0 and 2 is stored, not 5.
    float current = total.load(std::memory_order_relaxed);
    while (!total.compare_exchange_weak(current, current + delta, std::memory_order_relaxed)) {
    }
}

// Main thread only: what the tick has done to the cursor.
bool g_cursorHidden = false;
// True implies g_cursorHidden: the tick hides before it captures, and the menu branch clears both.
bool g_cursorCaptured = false;

}  // namespace

void kivoLoadGamepadMappings() {
    host::SetGamepadMappings(kBuiltInMapping);
    // The host keeps SDL from taking this variable by itself, so it comes in its place: after the
    // built-in line, before the files.
    if (const char* config = std::getenv("SDL_GAMECONTROLLERCONFIG"); config && *config) {
        host::SetGamepadMappings(config);
        std::cerr << "[pad] loaded gamepad mappings from SDL_GAMECONTROLLERCONFIG" << std::endl;
    }
    if (host::FileExists("gamecontrollerdb.txt")) {
        if (const auto text = readText("gamecontrollerdb.txt")) {
            host::SetGamepadMappings(*text);
            std::cerr << "[pad] loaded gamepad mappings from gamecontrollerdb.txt" << std::endl;
        }
    }
    if (const char* db = std::getenv("KIVO_GAMEPAD_DB"); db && *db) {
        if (!host::FileExists(db)) {
            std::cerr << "[pad] cannot read KIVO_GAMEPAD_DB " << db << std::endl;
        } else if (const auto text = readText(db)) {
            host::SetGamepadMappings(*text);
            std::cerr << "[pad] loaded gamepad mappings from " << db << std::endl;
        }
    }
}

void kivoPadWindowTick() {
    // The first mapped pad wins; an unmapped one only while no mapped one is there.
    int choice = -1;
    for (int i = 0; i < 4; ++i) {
        if (!host::IsGamepadAvailable(i)) continue;
        if (host::IsGamepadMapped(i)) {
            choice = i;
            break;
        }
        // Keeps the lowest unmapped index as a fallback while the search goes on. With pad 0
        // unmapped and pad 2 mapped the choice is 2; with 0 and 1 both unmapped it is 0.
        if (choice < 0) choice = i;
    }
    // Comparing with the last tick's choice prints one message per change instead of one per
    // frame.
    if (choice != g_kivoGamepad.load(std::memory_order_relaxed)) {
        g_kivoGamepad.store(choice, std::memory_order_relaxed);
        if (choice < 0) {
            std::cerr << "[pad] no gamepad: keyboard and mouse" << std::endl;
        } else if (host::IsGamepadMapped(choice)) {
            std::cerr << "[pad] gamepad " << choice << ": " << host::GetGamepadName(choice) << " (mapped)" << std::endl;
        } else {
            std::cerr << "[pad] gamepad " << choice << ": " << host::GetGamepadName(choice)
                      << " NOT MAPPED: buttons will not work; add its line to a gamecontrollerdb.txt next to the "
                         "game or set KIVO_GAMEPAD_DB, GUID "
                      << host::GetGamepadGuid(choice) << std::endl;
        }
    }

    if (g_kivoPadBlocked.load(std::memory_order_relaxed)) {
        if (g_cursorHidden) {
            host::ShowCursor();
            g_cursorHidden = false;
        }
        if (g_cursorCaptured) {
            host::EnableCursor();
            g_cursorCaptured = false;
        }
        // Without this, a button held down as the menu opened would stay pressed for the game.
        g_mouseLeft.store(false, std::memory_order_relaxed);
        g_mouseRight.store(false, std::memory_order_relaxed);
        g_mouseMiddle.store(false, std::memory_order_relaxed);
    } else {
        if (!g_cursorHidden) {
            host::HideCursor();
            g_cursorHidden = true;
        }
        if (host::IsWindowFocused() && g_kivoMouseMotionWanted.load(std::memory_order_relaxed)) {
            if (!g_cursorCaptured) {
                host::DisableCursor();
                g_cursorCaptured = true;
                (void)host::GetMouseDelta();  // the jump of the capture itself is not motion
            }
        } else if (g_cursorCaptured) {
            // Hidden again right after the release, because g_cursorHidden is still true and the
            // test above would not hide it on a later tick.
            host::EnableCursor();
            host::HideCursor();
            g_cursorCaptured = false;
        }
        g_mouseLeft.store(host::IsMouseButtonDown(host::MOUSE_BUTTON_LEFT), std::memory_order_relaxed);
        g_mouseRight.store(host::IsMouseButtonDown(host::MOUSE_BUTTON_RIGHT), std::memory_order_relaxed);
        g_mouseMiddle.store(host::IsMouseButtonDown(host::MOUSE_BUTTON_MIDDLE), std::memory_order_relaxed);
    }

    if (!g_cursorCaptured) {
        // Motion the camera has not taken by the time the capture ends is dropped, so it cannot
        // turn the view at the next capture.
        g_kivoMouseDeltaX.store(0.0f, std::memory_order_relaxed);
        g_kivoMouseDeltaY.store(0.0f, std::memory_order_relaxed);
        return;
    }
    const host::Vector2 delta = host::GetMouseDelta();
    if (delta.x != 0.0f) addDelta(g_kivoMouseDeltaX, delta.x);
    if (delta.y != 0.0f) addDelta(g_kivoMouseDeltaY, delta.y);
}

int kivoActiveGamepad() {
    return g_kivoGamepad.load(std::memory_order_relaxed);
}

// The pointer is kept, not the contents, so the memory has to outlive its readers. The release
// store lets a thread that loads the pointer with acquire see what was written to that memory
// before this call.
void ps2PadSetGuestMemory(const uint8_t* ram) {
    g_padGuestRam.store(ram, std::memory_order_release);
}
