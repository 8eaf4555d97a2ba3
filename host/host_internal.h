// What the files of host/ share among themselves. Nothing outside host/ includes this.
#pragma once

#include <cstdint>
#include <vector>

#include <SDL.h>

#include "host/host.h"

namespace host::detail {

// The open window, or null. Main thread.
SDL_Window* window();

// Prints "[host] " + the formatted text + a line end to the error stream.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Drawing state that lives with the GL context (host_draw.cpp).
bool drawStart();
bool drawReady();   // a usable GL context is current   // after the context is current; false when the context is unusable
void drawStop();    // before the context goes away
void drawBeginFrame(int drawableWidth, int drawableHeight);
void drawPresent(); // makes the frame visible in the window's back buffer, before the swap

// True while frames go through the plain path (host_plain.cpp) instead of the GL context.
bool drawPlain();
// Leaves the GL context for the plain path; false (nothing changed) once a texture exists.
bool drawSwitchToPlain();
// Inside a tick begun with BeginIdleTick: the draw call is dropped and noted, and true is returned.
bool dropDrawInIdleTick();

// The plain path's drawing (host_plain.cpp), on the window surface that `begin` fetched for the frame.
namespace plain {
struct Texture {
    int width = 0;
    int height = 0;
    bool linear = false;
    bool opaque = false;             // every texel's alpha is 255
    std::vector<uint32_t> pixels;    // RGBA bytes, R in the low byte of each word
};
struct Vertex {
    float x, y, u, v;
    uint32_t color;  // RGBA bytes, R in the low byte
};
bool begin(SDL_Window* window);
bool usable();
int width();
int height();
void clear(Color color);
// The next draws cover the whole frame with opaque pixels: a clear still held back is not needed.
void dropClear();
void fillRect(float x, float y, float width, float height, Color color);
// Texture coordinates u and v run 0..1 over the texture; the rectangle is in window pixels.
void drawTexture(const Texture& texture, float u0, float v0, float u1, float v1, float x, float y, float width,
                 float height, Color tint);
void drawTriangle(const Vertex (&vertices)[3], const Texture& texture, float clipX0, float clipY0, float clipX1,
                  float clipY1);
// The frame as RGBA rows, top first; false without a surface.
bool read(std::vector<uint8_t>& rgba, int& width, int& height);
void present(SDL_Window* window);
}  // namespace plain

// Overlay drawing through Dear ImGui (host_overlay.cpp). Flush draws what is queued; every immediate
// draw call, the screenshot and the present flush first so that the frame keeps the calls' order.
void overlayFlush();
bool overlayOpen();  // something is queued in this frame's overlay
void overlayRect(float x, float y, float width, float height, uint32_t rgba);
void overlayStop();  // before the GL context goes away

// Input (host_input.cpp). A poll is: inputPollStart, every event through inputHandleEvent,
// inputPollFinish.
void inputStart();  // the window exists and the event subsystem is up
void inputStop();
void inputPollStart();
void inputHandleEvent(const SDL_Event& event);
void inputPollFinish();

// One-shot sounds (host_sound.cpp): adds every playing sound into a buffer of 48 kHz stereo frames.
// Called from the device callback.
void mixSounds(int16_t* frames, uint64_t count);
// Stops every sound; the device is closing.
void stopAllSounds();

}  // namespace host::detail
