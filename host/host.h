// host/: the program's window, OpenGL context, frame drawing, input, gamepads and audio. The rest of
// the program asks here and never includes SDL. The calls keep the observable behaviour of the
// raylib calls the runtime was designed around (names, key codes, "pressed" meaning an edge since the
// previous poll, a capped frame rate), so they carry the same names inside namespace host.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace host {

// Window configuration flags (SetConfigFlags / SetWindowState).
enum ConfigFlags : unsigned {
    FLAG_WINDOW_RESIZABLE = 0x00000004u,
    FLAG_WINDOW_UNDECORATED = 0x00000008u,
    FLAG_WINDOW_HIDDEN = 0x00000080u,
    FLAG_BORDERLESS_WINDOWED_MODE = 0x00008000u,
};

// Key codes: the raylib numbering (printable keys are their ASCII upper-case codes).
enum KeyboardKey : int {
    KEY_NULL = 0,
    KEY_SPACE = 32,
    KEY_ZERO = 48, KEY_ONE, KEY_TWO, KEY_THREE, KEY_FOUR, KEY_FIVE, KEY_SIX, KEY_SEVEN, KEY_EIGHT, KEY_NINE,
    KEY_A = 65, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M, KEY_N,
    KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_ESCAPE = 256, KEY_ENTER = 257, KEY_TAB = 258, KEY_BACKSPACE = 259,
    KEY_RIGHT = 262, KEY_LEFT = 263, KEY_DOWN = 264, KEY_UP = 265,
    KEY_F1 = 290, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
    KEY_LEFT_SHIFT = 340, KEY_LEFT_CONTROL = 341, KEY_LEFT_ALT = 342,
    KEY_RIGHT_SHIFT = 344, KEY_RIGHT_CONTROL = 345, KEY_RIGHT_ALT = 346,
};

struct Color {
    uint8_t r, g, b, a;
};

struct Rectangle {
    float x, y, width, height;
};

// Window and frame.
void SetConfigFlags(unsigned flags);
// Opens the window and its OpenGL context. Failure leaves IsWindowReady() false and prints a line
// beginning "[host] " to the error stream.
void InitWindow(int width, int height, const std::string& title);
bool IsWindowReady();
void CloseWindow();
bool WindowShouldClose();
void SetWindowTitle(const std::string& title);
int GetScreenWidth();
int GetScreenHeight();
// The native (X11) window id, 0 without a window.
uint64_t GetWindowHandle();
void SetTargetFPS(int fps);
// Toggles borderless fullscreen on the window's display.
void ToggleBorderlessWindowed();
bool IsWindowBorderless();

void BeginDrawing();
void ClearBackground(Color color);
// Presents the frame, polls input and waits to keep the target frame rate.
void EndDrawing();
double GetTime();

// A streamed RGBA8 texture. 0 is no texture.
using TextureId = uint32_t;
TextureId CreateStreamTexture(int width, int height);
void UpdateStreamTexture(TextureId texture, const void* rgba, int width, int height);
void DestroyTexture(TextureId texture);
void SetTextureFilter(TextureId texture, bool linear);
// Draws the texture into the window letterboxed to the given display aspect (width / height).
void DrawTextureLetterboxed(TextureId texture, float aspect);
void DrawTexturePro(TextureId texture, Rectangle source, Rectangle dest, Color tint);
void DrawRectangle(int x, int y, int width, int height, Color color);

// Writes the current back buffer as a PNG file. False (with a message) when it cannot be written.
bool TakeScreenshot(const std::string& path);
// Writes RGBA8 pixels as a PNG file.
bool WritePng(const std::string& path, const void* rgba, int width, int height);

// Keyboard: state after the latest poll; "pressed"/"released" are edges since the previous poll.
bool IsKeyDown(int key);
bool IsKeyPressed(int key);
bool IsKeyReleased(int key);
void PollInputEvents();

// Gamepads.
// Adds SDL-format mapping lines; returns the number of mappings accepted (0 = rejected).
int SetGamepadMappings(const std::string& mappings);
bool IsGamepadAvailable(int gamepad);
std::string GetGamepadName(int gamepad);

// Audio device.
void InitAudioDevice();
bool IsAudioDeviceReady();
void CloseAudioDevice();
// A 16-bit stereo stream pulled from the device's callback thread. The callback fills `frames`
// stereo frames and returns how many it wrote; the rest is silence.
using AudioPull = std::function<uint64_t(int16_t* destination, uint64_t frames)>;
bool OpenAudioStream(int sampleRate, AudioPull pull);
void CloseAudioStream();
bool IsAudioStreamPlaying();

}  // namespace host
