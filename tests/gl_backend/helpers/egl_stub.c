/* A stand-in libEGL.so.1 for the OpenGL backend's start-up tests, found through LD_LIBRARY_PATH by
 * child processes. KIVO_TEST_EGL_STUB picks where start-up stops:
 *   "no-display"   eglGetDisplay gives no display
 *   "no-gl"        eglBindAPI refuses desktop OpenGL
 *   "no-current"   the context is made but cannot be made current
 *   "platform"     eglGetPlatformDisplayEXT exists; then as the default
 *   anything else  no eglGetPlatformDisplayEXT, and eglCreateContext gives no context
 * Each entry point it reaches writes "[egl-stub] NAME" to the standard error stream. Built without
 * eglMakeCurrent (STUB_NO_MAKE_CURRENT) it stands for a library that lacks an entry point. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

typedef void* Display;
typedef int32_t Int;
typedef unsigned Enum;
typedef unsigned Boolean;

#define EXPORT __attribute__((visibility("default")))

static const char* mode(void) {
    const char* m = getenv("KIVO_TEST_EGL_STUB");
    return m ? m : "";
}
static void note(const char* name) { fprintf(stderr, "[egl-stub] %s\n", name); }

static Display platformDisplay(Enum platform, void* native, const Int* attributes) {
    (void)native;
    (void)attributes;
    fprintf(stderr, "[egl-stub] eglGetPlatformDisplayEXT 0x%x\n", platform);
    return (Display)(uintptr_t)2;
}

EXPORT void* eglGetProcAddress(const char* name) {
    if (strcmp(name, "eglGetPlatformDisplayEXT") == 0 && strcmp(mode(), "platform") == 0)
        return (void*)platformDisplay;
    return NULL;
}
EXPORT Display eglGetDisplay(void* native) {
    (void)native;
    note("eglGetDisplay");
    return strcmp(mode(), "no-display") == 0 ? NULL : (Display)(uintptr_t)1;
}
EXPORT Boolean eglInitialize(Display d, Int* major, Int* minor) {
    note("eglInitialize");
    if (major) *major = 1;
    if (minor) *minor = 5;
    return d != NULL;
}
EXPORT Boolean eglBindAPI(Enum api) {
    (void)api;
    return strcmp(mode(), "no-gl") != 0;
}
EXPORT Boolean eglChooseConfig(Display d, const Int* attributes, void** configs, Int size, Int* count) {
    (void)d;
    (void)attributes;
    (void)configs;
    (void)size;
    *count = 0;
    return 1;
}
EXPORT void* eglCreateContext(Display d, void* config, void* share, const Int* attributes) {
    (void)d;
    (void)share;
    (void)attributes;
    fprintf(stderr, "[egl-stub] eglCreateContext config %s\n", config ? "set" : "none");
    return strcmp(mode(), "no-current") == 0 ? (void*)(uintptr_t)1 : NULL;
}
#ifndef STUB_NO_MAKE_CURRENT
EXPORT Boolean eglMakeCurrent(Display d, void* draw, void* read, void* context) {
    (void)d;
    (void)draw;
    (void)read;
    (void)context;
    return 0;
}
#endif
EXPORT Int eglGetError(void) { return 0x3009; /* EGL_BAD_MATCH */ }
