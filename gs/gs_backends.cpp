#include "gs/gs_backends.h"

#include <stdexcept>

std::unique_ptr<GSRasterBackend> CreateGLGSBackend(GSRegisters& /*registers*/) {
    throw std::runtime_error("the OpenGL renderer is not part of this build");
}

namespace kivo::zorvexgs {
// The library's menu entries are not bound yet: the options menu draws itself on the host instead.
void showMenu(const MenuView* /*view*/) {}
}  // namespace kivo::zorvexgs
