#include "gs/gs_backends.h"

#include <algorithm>
#include <atomic>
#include <stdexcept>

std::unique_ptr<GSRasterBackend> CreateGLGSBackend(GSRegisters& /*registers*/) {
    throw std::runtime_error("the OpenGL renderer is not part of this build");
}

std::unique_ptr<GSRasterBackend> CreateZorvexGSBackend(GSRegisters& /*registers*/) {
    // The bridge to libzorvexgs is not part of this build yet; the caller keeps the CPU rasterizer.
    return nullptr;
}

namespace kivo::zorvexgs {
namespace {
std::atomic<uint64_t> g_window{0};
std::atomic<int> g_aspect{0};
std::atomic<int> g_scale{1};
std::atomic<bool> g_fullscreen{false};
}  // namespace

bool active() { return false; }
void attachWindow(uint64_t nativeWindow) { g_window = nativeWindow; }
uint64_t attachedWindow() { return g_window; }
void hostTick() {}
void requestSnapshot(const std::string& /*path*/) {}
void setAspect(int aspect) { g_aspect = std::clamp(aspect, 0, 2); }
void setFullscreen(bool fullscreen) { g_fullscreen = fullscreen; }
void setScale(int scale) { g_scale = std::clamp(scale, 1, 8); }
int pendingAspect() { return g_aspect; }
int pendingScale() { return g_scale; }
// The library's function table is not loaded in this build, so there is no menu to hand over.
void showMenu(const MenuView* /*view*/) {}
}  // namespace kivo::zorvexgs
