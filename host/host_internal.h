// What the files of host/ share among themselves. Nothing outside host/ includes this.
#pragma once

#include <SDL.h>

namespace host::detail {

// The open window, or null. Main thread.
SDL_Window* window();

// Prints "[host] " + the formatted text + a line end to the error stream.
void report(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Drawing state that lives with the GL context (host_draw.cpp).
bool drawStart();   // after the context is current; false when the context is unusable
void drawStop();    // before the context goes away
void drawBeginFrame(int drawableWidth, int drawableHeight);
void drawPresent(); // makes the frame visible in the window's back buffer, before the swap

// Input (host_input.cpp). A poll is: inputPollStart, every event through inputHandleEvent,
// inputPollFinish.
void inputStart();  // the window exists and the event subsystem is up
void inputStop();
void inputPollStart();
void inputHandleEvent(const SDL_Event& event);
void inputPollFinish();

}  // namespace host::detail
