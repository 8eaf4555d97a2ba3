#include "gs/gs_backends.h"

#include <stdexcept>

std::unique_ptr<GSRasterBackend> CreateGLGSBackend(GSRegisters& /*registers*/) {
    throw std::runtime_error("the OpenGL renderer is not part of this build");
}
