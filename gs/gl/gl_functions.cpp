/*
 * Resolves every listed entry point into a local table and copies it to g_gl only once
 * glCreateShader has resolved, so a failed load leaves g_gl unchanged.
 */
#include "gs/gl/gl_functions.h"

GLFunctions g_gl;

bool kivoLoadGLFunctions(void* (*resolve)(const char*)) {
    if (g_gl.CreateShader) return true;
    if (!resolve) return false;
    GLFunctions table;
// X(GETSTRING, GetString) becomes table.GetString =
// reinterpret_cast<PFNGLGETSTRINGPROC>(resolve("glGetString")).
#define KIVO_GL_RESOLVE(suffix, name) table.name = reinterpret_cast<PFNGL##suffix##PROC>(resolve("gl" #name));
    KIVO_GL_FUNCTIONS(KIVO_GL_RESOLVE)
#undef KIVO_GL_RESOLVE
    if (!table.CreateShader) return false;
    g_gl = table;
    return true;
}
