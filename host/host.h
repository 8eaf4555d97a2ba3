// host/: the program's window, OpenGL context, frame drawing, input, gamepads and audio. The rest of
// the program asks here and never includes SDL. The calls keep the observable behaviour of the
// raylib calls the runtime was designed around (names, key codes, "pressed" meaning an edge since the
// previous poll, a capped frame rate), so they carry the same names inside namespace host.
//
// Threads: window, drawing, texture and polling calls belong to the thread that called InitWindow (the
// main thread). The input queries (keys, mouse buttons, gamepads) may be called from any thread: they
// read a snapshot that each poll publishes, so a reader may see values of two consecutive polls mixed.
// The audio pull function runs on the audio device's own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace host {

// Window configuration flags (SetConfigFlags before InitWindow; IsWindowState afterwards).
enum ConfigFlags : unsigned {
    FLAG_WINDOW_RESIZABLE = 0x00000004u,
    FLAG_WINDOW_UNDECORATED = 0x00000008u,
    FLAG_WINDOW_HIDDEN = 0x00000080u,
    FLAG_BORDERLESS_WINDOWED_MODE = 0x00008000u,
};

// Key codes: the raylib numbering (printable keys are their ASCII upper-case codes). Keys name
// physical positions on a US layout, whatever layout the user has.
enum KeyboardKey : int {
    KEY_NULL = 0,
    KEY_APOSTROPHE = 39, KEY_COMMA = 44, KEY_MINUS = 45, KEY_PERIOD = 46, KEY_SLASH = 47,
    KEY_SPACE = 32,
    KEY_ZERO = 48, KEY_ONE, KEY_TWO, KEY_THREE, KEY_FOUR, KEY_FIVE, KEY_SIX, KEY_SEVEN, KEY_EIGHT, KEY_NINE,
    KEY_SEMICOLON = 59, KEY_EQUAL = 61,
    KEY_A = 65, KEY_B, KEY_C, KEY_D, KEY_E, KEY_F, KEY_G, KEY_H, KEY_I, KEY_J, KEY_K, KEY_L, KEY_M, KEY_N,
    KEY_O, KEY_P, KEY_Q, KEY_R, KEY_S, KEY_T, KEY_U, KEY_V, KEY_W, KEY_X, KEY_Y, KEY_Z,
    KEY_LEFT_BRACKET = 91, KEY_BACKSLASH = 92, KEY_RIGHT_BRACKET = 93, KEY_GRAVE = 96,
    KEY_ESCAPE = 256, KEY_ENTER = 257, KEY_TAB = 258, KEY_BACKSPACE = 259, KEY_INSERT = 260, KEY_DELETE = 261,
    KEY_RIGHT = 262, KEY_LEFT = 263, KEY_DOWN = 264, KEY_UP = 265,
    KEY_PAGE_UP = 266, KEY_PAGE_DOWN = 267, KEY_HOME = 268, KEY_END = 269,
    KEY_CAPS_LOCK = 280, KEY_SCROLL_LOCK = 281, KEY_NUM_LOCK = 282, KEY_PRINT_SCREEN = 283, KEY_PAUSE = 284,
    KEY_F1 = 290, KEY_F2, KEY_F3, KEY_F4, KEY_F5, KEY_F6, KEY_F7, KEY_F8, KEY_F9, KEY_F10, KEY_F11, KEY_F12,
    KEY_KP_0 = 320, KEY_KP_1, KEY_KP_2, KEY_KP_3, KEY_KP_4, KEY_KP_5, KEY_KP_6, KEY_KP_7, KEY_KP_8, KEY_KP_9,
    KEY_KP_DECIMAL = 330, KEY_KP_DIVIDE = 331, KEY_KP_MULTIPLY = 332, KEY_KP_SUBTRACT = 333, KEY_KP_ADD = 334,
    KEY_KP_ENTER = 335, KEY_KP_EQUAL = 336,
    KEY_LEFT_SHIFT = 340, KEY_LEFT_CONTROL = 341, KEY_LEFT_ALT = 342, KEY_LEFT_SUPER = 343,
    KEY_RIGHT_SHIFT = 344, KEY_RIGHT_CONTROL = 345, KEY_RIGHT_ALT = 346, KEY_RIGHT_SUPER = 347,
    KEY_KB_MENU = 348,
};

// Gamepad buttons: the raylib numbering (positions, not labels: "right face down" is A / Cross).
enum GamepadButton : int {
    GAMEPAD_BUTTON_UNKNOWN = 0,
    GAMEPAD_BUTTON_LEFT_FACE_UP, GAMEPAD_BUTTON_LEFT_FACE_RIGHT, GAMEPAD_BUTTON_LEFT_FACE_DOWN,
    GAMEPAD_BUTTON_LEFT_FACE_LEFT,
    GAMEPAD_BUTTON_RIGHT_FACE_UP, GAMEPAD_BUTTON_RIGHT_FACE_RIGHT, GAMEPAD_BUTTON_RIGHT_FACE_DOWN,
    GAMEPAD_BUTTON_RIGHT_FACE_LEFT,
    GAMEPAD_BUTTON_LEFT_TRIGGER_1, GAMEPAD_BUTTON_LEFT_TRIGGER_2,
    GAMEPAD_BUTTON_RIGHT_TRIGGER_1, GAMEPAD_BUTTON_RIGHT_TRIGGER_2,
    GAMEPAD_BUTTON_MIDDLE_LEFT, GAMEPAD_BUTTON_MIDDLE, GAMEPAD_BUTTON_MIDDLE_RIGHT,
    GAMEPAD_BUTTON_LEFT_THUMB, GAMEPAD_BUTTON_RIGHT_THUMB,
};

// Gamepad axes: sticks -1..1 (down and right positive), triggers -1 (released) .. 1 (fully pulled).
enum GamepadAxis : int {
    GAMEPAD_AXIS_LEFT_X = 0, GAMEPAD_AXIS_LEFT_Y = 1, GAMEPAD_AXIS_RIGHT_X = 2, GAMEPAD_AXIS_RIGHT_Y = 3,
    GAMEPAD_AXIS_LEFT_TRIGGER = 4, GAMEPAD_AXIS_RIGHT_TRIGGER = 5,
};

enum MouseButton : int {
    MOUSE_BUTTON_LEFT = 0, MOUSE_BUTTON_RIGHT = 1, MOUSE_BUTTON_MIDDLE = 2,
};

struct Color {
    uint8_t r, g, b, a;
};

struct Rectangle {
    float x, y, width, height;
};

struct Vector2 {
    float x, y;
};

// Window and frame.
// Flags take effect at the next InitWindow.
void SetConfigFlags(unsigned flags);
// Opens the window and its OpenGL context. Failure leaves IsWindowReady() false and prints a line
// beginning "[host] " to the error stream; every later window, drawing and input call is then a no-op.
void InitWindow(int width, int height, const std::string& title);
bool IsWindowReady();
void CloseWindow();
// True once the user asked to close the window (close button, window manager); also true while no
// window is open, so a frame loop never spins on a window that does not exist.
bool WindowShouldClose();
void SetWindowTitle(const std::string& title);
// The drawable size in pixels, as of the latest poll.
int GetScreenWidth();
int GetScreenHeight();
// The native (X11) window id, 0 without a window or on another windowing system.
uint64_t GetWindowHandle();
bool IsWindowFocused();
// Among FLAG_WINDOW_RESIZABLE, FLAG_WINDOW_UNDECORATED, FLAG_WINDOW_HIDDEN, FLAG_BORDERLESS_WINDOWED_MODE.
bool IsWindowState(unsigned flag);
// Frames per second that EndDrawing keeps; 0 or less is uncapped.
void SetTargetFPS(int fps);
// Toggles borderless fullscreen on the window's display.
void ToggleBorderlessWindowed();
bool IsWindowBorderless();

// The plain presentation path: the CPU draws each frame into the window's own surface and no GL
// context is kept. mode 1 takes it, 0 keeps OpenGL, -1 takes it where the GL context is Mesa's software
// rasterizer (there GL is CPU work anyway, and dearer). Only before the first texture is created; the
// result tells whether the plain path is in use. Both paths draw the same pictures.
bool UsePlainPresent(int mode);
bool UsesPlainPresent();

// A tick with nothing new to show, in place of BeginDrawing ... EndDrawing: draw calls made inside it
// are dropped, nothing is presented, and EndIdleTick polls input like EndDrawing after waiting without
// spinning until the next frame is due, an event arrives or WakeIdleTick is called. EndIdleTick tells
// whether a draw call was dropped: something wanted to draw, so the next tick should be a drawn one.
// The number of WakeIdleTick calls so far; any thread.
uint64_t IdleWakeCount();
// `wakesSeen` is IdleWakeCount() as of when the caller last looked for something new: only a wake-up
// after that ends the wait early.
void BeginIdleTick(uint64_t wakesSeen = IdleWakeCount());
bool EndIdleTick();
// Any thread: ends the wait of an idle tick under way (or of the next one) early.
void WakeIdleTick();
// The window system has lost what the window showed (uncovered, shown or restored) since the last
// BeginDrawing: the next tick must draw even with nothing new.
bool NeedsRedraw();

// Coordinates are window pixels with (0, 0) at the top left, as in raylib.
void BeginDrawing();
void ClearBackground(Color color);
// Presents the frame, polls input and waits to keep the target frame rate.
void EndDrawing();
// Seconds since InitWindow.
double GetTime();

// A streamed RGBA8 texture. 0 is no texture.
using TextureId = uint32_t;
TextureId CreateStreamTexture(int width, int height);
// Uploads width x height RGBA8 pixels (rows top first, tightly packed). A new size re-creates the
// texture's storage under the same id.
void UpdateStreamTexture(TextureId texture, const void* rgba, int width, int height);
void DestroyTexture(TextureId texture);
void SetTextureFilter(TextureId texture, bool linear);
// Draws the texture centred into the largest rectangle of the given display aspect (width / height)
// that fits the window, and paints the rest of the window black.
void DrawTextureLetterboxed(TextureId texture, float aspect);
// Draws the `source` part of the texture (texels; a negative width or height mirrors it) into `dest`
// (window pixels), modulated by `tint`.
void DrawTexturePro(TextureId texture, Rectangle source, Rectangle dest, Color tint);
// Alpha-blended over what is drawn already.
void DrawRectangle(int x, int y, int width, int height, Color color);

// Writes the frame as a PNG file: the frame being drawn between BeginDrawing and EndDrawing, or the
// frame last presented when called after EndDrawing. Alpha is written opaque. False (with a message)
// when it cannot be written.
bool TakeScreenshot(const std::string& path);
// Writes RGBA8 pixels (rows top first) as a PNG file. False (with a message) when it cannot be written.
bool WritePng(const std::string& path, const void* rgba, int width, int height);

// Overlay drawing: text in TrueType fonts, rounded rectangles and thick lines, drawn through Dear
// ImGui's draw lists over what the frame holds already (no ImGui widgets, no ImGui input). Calls keep
// their order with DrawRectangle and the texture draws of the same frame. Main thread only.
using FontId = int;
// The built-in font, always usable.
FontId GetFontDefault();
// Loads a TTF file at `pixelSize` pixels (glyphs sampled bilinearly when scaled). Without a window, or
// when the file is missing or is no font, it returns GetFontDefault().
FontId LoadFontEx(const std::string& path, int pixelSize);
// Width and height of `text` drawn at `size` pixels with `spacing` pixels between characters.
Vector2 MeasureTextEx(FontId font, const std::string& text, float size, float spacing);
void DrawTextEx(FontId font, const std::string& text, Vector2 position, float size, float spacing, Color color);
// Corner radius = roundness x the shorter side / 2, as raylib draws it; `segments` per corner.
void DrawRectangleRounded(Rectangle rect, float roundness, int segments, Color color);
// The outline lies outside `rect`, `thickness` pixels wide.
void DrawRectangleRoundedLinesEx(Rectangle rect, float roundness, int segments, float thickness, Color color);
void DrawLineEx(Vector2 start, Vector2 end, float thickness, Color color);
bool FileExists(const std::string& path);

// Keyboard: state after the latest poll; "pressed"/"released" are edges since the previous poll. Key
// repeat from holding a key does not count as a press.
bool IsKeyDown(int key);
bool IsKeyPressed(int key);
bool IsKeyReleased(int key);
// The keys pressed since the previous poll, one per call in the order they went down; 0 when none is
// left. Main thread only.
int GetKeyPressed();
// Polls window, keyboard, mouse and gamepad events without presenting a frame.
void PollInputEvents();

// Mouse.
bool IsMouseButtonDown(int button);
// Relative motion in pixels between the two latest polls.
Vector2 GetMouseDelta();
void ShowCursor();
void HideCursor();
// Hides the cursor and captures the mouse for unbounded relative motion; EnableCursor releases it.
void DisableCursor();
void EnableCursor();

// Gamepads, indices 0 to 3 in the order they were connected. A joystick without a known mapping is
// available but reports no buttons or axes (IsGamepadMapped false) until a mapping for it arrives.
// Adds SDL-format mapping lines ("GUID,name,mapping,..."); blank lines and '#' comments are skipped,
// and lines for another platform are accepted without being applied. Returns the number of lines
// accepted (0 = rejected). SDL does not read SDL_GAMECONTROLLERCONFIG by itself here: its lines would outrank
// every line given later, so the program's loader hands it over in its own order.
int SetGamepadMappings(const std::string& mappings);
bool IsGamepadAvailable(int gamepad);
bool IsGamepadMapped(int gamepad);
std::string GetGamepadName(int gamepad);
// The joystick's GUID as the 32 hex digits a mapping line begins with; empty without a gamepad there.
std::string GetGamepadGuid(int gamepad);
bool IsGamepadButtonDown(int gamepad, int button);
bool IsGamepadButtonPressed(int gamepad, int button);
bool IsGamepadButtonReleased(int gamepad, int button);
// Values within 0.1 of zero read 0 (drift); a missing or unmapped gamepad reads 0.
float GetGamepadAxisMovement(int gamepad, int axis);

// Audio device: 48 kHz, signed 16-bit, stereo. Without a usable device IsAudioDeviceReady() stays
// false and the stream calls refuse quietly.
void InitAudioDevice();
bool IsAudioDeviceReady();
void CloseAudioDevice();
// A 16-bit stereo stream pulled from the device's callback thread. The callback fills `frames`
// stereo frames and returns how many it wrote; the rest is silence. The stream runs at the device's
// rate (48000); another rate is refused. Opening replaces a running stream; once CloseAudioStream (or
// CloseAudioDevice) returns, the pull function is no longer called and has been released.
using AudioPull = std::function<uint64_t(int16_t* destination, uint64_t frames)>;
bool OpenAudioStream(int sampleRate, AudioPull pull);
void CloseAudioStream();
bool IsAudioStreamPlaying();

// One-shot sounds, mixed over the stream in the device callback. A Wave is decoded sample data; a
// Sound is a playable copy of one. Without an open device LoadSoundFromWave gives the empty sound
// (id 0), on which every call does nothing and IsSoundPlaying is false.
struct Wave {
    uint32_t frameCount = 0;
    uint32_t sampleRate = 0;
    uint32_t channels = 0;         // 1 or 2
    std::vector<int16_t> samples;  // interleaved
};
// Decodes a WAV file image (fileType ".wav"; other types are refused with a message). A broken
// image gives a Wave of 0 frames and a message.
Wave LoadWaveFromMemory(const std::string& fileType, const uint8_t* data, size_t size);
void UnloadWave(Wave& wave);
struct Sound {
    uint32_t id = 0;
    uint32_t frameCount = 0;
};
Sound LoadSoundFromWave(const Wave& wave);
void UnloadSound(Sound sound);
// Plays from the start (a sound that is playing starts over).
void PlaySound(Sound sound);
void StopSound(Sound sound);
bool IsSoundPlaying(Sound sound);
// 1.0 is the wave's own level.
void SetSoundVolume(Sound sound, float volume);
// The playback rate: 0.5 plays at half speed, an octave down. 0 or less is ignored.
void SetSoundPitch(Sound sound, float pitch);

}  // namespace host
