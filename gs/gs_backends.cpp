/*
 * Picks the backend for the OpenGL renderer: InterpBackend when the KIVO_GL_INTERP environment
 * flag is on, otherwise GLBackend.
 */
#include "gs/gs_backends.h"

#include "gs/gl/gl_backend.h"
#include "gs/gl/gl_interp.h"
#include "runtime/ps2_env.h"

std::unique_ptr<GSRasterBackend> CreateGLGSBackend(GSRegisters& registers) {
    if (kivo::env::flagOn("KIVO_GL_INTERP")) return std::make_unique<InterpBackend>(registers);
    return std::make_unique<GLBackend>(&registers);
}
