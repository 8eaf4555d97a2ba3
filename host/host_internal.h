// What the files of host/ share among themselves. Nothing outside host/ includes this.
#pragma once

#include <cstdint>

#include <SDL.h>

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
