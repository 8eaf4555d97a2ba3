// The native window id. Kept apart because SDL_syswm.h brings in the X11 headers and their macros
// (None, Bool, Status, ...), which must not leak into the rest of host/.
#include "host/host.h"

#include <SDL.h>
#include <SDL_syswm.h>

#include "host/host_internal.h"

namespace host {

uint64_t GetWindowHandle() {
    SDL_Window* window = detail::window();
    if (!window) return 0;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info)) return 0;
#if defined(SDL_VIDEO_DRIVER_X11)
    if (info.subsystem == SDL_SYSWM_X11) return static_cast<uint64_t>(info.info.x11.window);
#endif
    return 0;
}

}  // namespace host
