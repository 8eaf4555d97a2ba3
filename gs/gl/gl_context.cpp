/*
 * Loads EGL at run time and leaves the calling thread with a current OpenGL context that has no
 * surface. The start-up is a chain in which each step uses the one before: library, entry points,
 * display, API, configuration, context, and last the GL functions, resolved through eglProc.
 * Results are kept in g_egl, and a step that cannot be done without throws. An open library handle
 * is reused by later starts.
 */
#include "gs/gl/gl_context.h"

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "gs/gl/gl_functions.h"

EglTable g_egl;

void* eglProc(const char* name) {
    if (!g_egl.getProcAddress) return nullptr;
    return reinterpret_cast<void*>(g_egl.getProcAddress(name));
}

namespace {

const char* g_eglLibraryName = "libEGL.so.1";

constexpr EGLenum kPlatformSurfacelessMesa = 0x31DD;
using GetPlatformDisplayExt = EGLDisplay (*)(EGLenum platform, void* nativeDisplay, const EGLint* attributes);

template <typename T>
void lookUp(T& slot, const char* name) {
    slot = reinterpret_cast<T>(dlsym(g_egl.library, name));
    if (!slot) throw std::runtime_error(std::string("EGL: missing ") + name);
}

// EGL allows initialising a display again, so a later start on the same display passes here too.
bool initialised(EGLDisplay display) {
    if (display == EGL_NO_DISPLAY) return false;
    EGLint major = 0, minor = 0;
    return g_egl.initialize(display, &major, &minor) == EGL_TRUE;
}

}  // namespace

// Keeps the pointer, not a copy of the text, so the string must live until the library is opened.
void kivoSetEglLibraryName(const char* name) { g_eglLibraryName = name; }

void kivoStartEglContext() {
    if (!g_egl.library) {
        g_egl.library = dlopen(g_eglLibraryName, RTLD_NOW);
        if (!g_egl.library) throw std::runtime_error("EGL: libEGL.so.1 not found");
    }
    lookUp(g_egl.getProcAddress, "eglGetProcAddress");
    lookUp(g_egl.getDisplay, "eglGetDisplay");
    lookUp(g_egl.initialize, "eglInitialize");
    lookUp(g_egl.bindAPI, "eglBindAPI");
    lookUp(g_egl.chooseConfig, "eglChooseConfig");
    lookUp(g_egl.createContext, "eglCreateContext");
    lookUp(g_egl.makeCurrent, "eglMakeCurrent");
    lookUp(g_egl.getError, "eglGetError");

    // The surfaceless platform needs no window system; an EGL without the extension gets the default
    // display, and so does a surfaceless display that does not initialise.
    if (auto platformDisplay =
            reinterpret_cast<GetPlatformDisplayExt>(g_egl.getProcAddress("eglGetPlatformDisplayEXT"))) {
        g_egl.display = platformDisplay(kPlatformSurfacelessMesa, EGL_DEFAULT_DISPLAY, nullptr);
    }
    // Without the extension, display still holds EGL_NO_DISPLAY or the one from an earlier start.
    // The former is rejected before EGL is called.
    if (!initialised(g_egl.display)) {
        g_egl.display = g_egl.getDisplay(EGL_DEFAULT_DISPLAY);
        if (!initialised(g_egl.display)) throw std::runtime_error("EGL: no display");
    }

    // The bound API is per-thread state and starts as OpenGL ES, so this must come before
    // createContext on each GL thread.
    if (g_egl.bindAPI(EGL_OPENGL_API) != EGL_TRUE) throw std::runtime_error("EGL: no desktop OpenGL");

    // Mesa's surfaceless display offers no configuration at all: the context is then made without one,
    // which is enough since nothing is ever drawn to a surface.
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    // Stays 0 when nothing matches or the call fails, which selects the null configuration below.
    // That is why the result of chooseConfig can be ignored.
    EGLint configCount = 0;
    (void)g_egl.chooseConfig(g_egl.display, configAttributes, &config, 1, &configCount);

    const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4, EGL_CONTEXT_MINOR_VERSION, 5,
                                        EGL_CONTEXT_OPENGL_PROFILE_MASK, EGL_CONTEXT_OPENGL_CORE_PROFILE_BIT,
                                        EGL_NONE};
    g_egl.context = g_egl.createContext(g_egl.display, configCount != 0 ? config : EGLConfig{nullptr},
                                        EGL_NO_CONTEXT, contextAttributes);
    if (g_egl.context == EGL_NO_CONTEXT) {
        throw std::runtime_error("EGL: cannot create an OpenGL 4.5 core context (error " +
                                 std::to_string(g_egl.getError()) + ")");
    }
    if (g_egl.makeCurrent(g_egl.display, EGL_NO_SURFACE, EGL_NO_SURFACE, g_egl.context) != EGL_TRUE) {
        throw std::runtime_error("EGL: cannot make the context current");
    }
    // Comes last so that the entry points are looked up with the new context current.
    if (!kivoLoadGLFunctions(eglProc)) throw std::runtime_error("EGL: no OpenGL entry points");
}
