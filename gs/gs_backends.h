// Factories of the alternative GS backends and the host-side controls of the graphics-library bridge.
#pragma once

#include "gs/gs_raster_backend.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct GSRegisters;

// Throws a standard exception when the OpenGL renderer cannot be created.
std::unique_ptr<GSRasterBackend> CreateGLGSBackend(GSRegisters& registers);
// True once after an OpenGL backend's GL thread failed while running (it then stops drawing and answers
// defaults): the host frame loop installs the CPU rasterizer in its place.
bool kivoGlBackendTakeFailure();
// Loads the graphics library on first use; empty when it cannot be loaded.
std::unique_ptr<GSRasterBackend> CreateZorvexGSBackend(GSRegisters& registers);

namespace kivo::zorvexgs {
bool active();
void attachWindow(uint64_t nativeWindow);
uint64_t attachedWindow();
// Before the game window closes: the library is closed and not opened again.
void detachWindow();
void hostTick();
void requestSnapshot(const std::string& path);
void setAspect(int aspect);
void setFullscreen(bool fullscreen);
void setScale(int scale);
// Leaves an option text (key=value pairs separated by ';') for the next frame; true when the library
// can take one.
bool setOptions(const char* text);
// What the next frame step will hand the library: -1 / 0 when nothing is pending.
int pendingAspect();
int pendingScale();

// The bridge's copy of the options menu, drawn by the library once per presented frame while it runs.
struct MenuRow {
    std::string label;
    std::string value;
    bool selected = false;
};
struct MenuView {
    std::string title;
    std::string detail;
    std::string footer;
    std::vector<MenuRow> rows;
};
// With a view: copies it as the menu to draw; null hides the menu. Does nothing while the library is
// not loaded; the view is read only during the call.
void showMenu(const MenuView* view);
}  // namespace kivo::zorvexgs
