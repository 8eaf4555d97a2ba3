// EGL start-up for a GL thread: an OpenGL 4.5 core context, current on the calling thread without any
// window or surface (Mesa's surfaceless platform, so no X server is needed), and the GL entry points.
#pragma once

#include <EGL/egl.h>

// The process-wide EGL table. Every GL thread that starts writes it; the library handle and entry
// points are the same each time, the context is the latest one made.
struct EglTable {
    void* library = nullptr;
    PFNEGLGETPROCADDRESSPROC getProcAddress = nullptr;
    PFNEGLGETDISPLAYPROC getDisplay = nullptr;
    PFNEGLINITIALIZEPROC initialize = nullptr;
    PFNEGLBINDAPIPROC bindAPI = nullptr;
    PFNEGLCHOOSECONFIGPROC chooseConfig = nullptr;
    PFNEGLCREATECONTEXTPROC createContext = nullptr;
    PFNEGLMAKECURRENTPROC makeCurrent = nullptr;
    PFNEGLGETERRORPROC getError = nullptr;
    EGLDisplay display = EGL_NO_DISPLAY;
    EGLContext context = EGL_NO_CONTEXT;
};
extern EglTable g_egl;

// The entry-point resolver handed to the GL loader and to the renderer: eglGetProcAddress through g_egl
// (null before the library is open).
void* eglProc(const char* name);

// Opens the EGL library, picks a display, creates a 4.5 core context, makes it current on the calling
// thread and fills g_gl when it is still empty. Each call makes a new context. Throws
// std::runtime_error with the failing step's text ("EGL: ..."); the library and display stay open for
// the rest of the process either way.
void kivoStartEglContext();
// Test seam: the file opened instead of "libEGL.so.1" (before the first start of the process).
void kivoSetEglLibraryName(const char* name);
