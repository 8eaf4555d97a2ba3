// The Vulkan driver, the validation layer and the shader compiler stay mapped after the loader closes
// them, so the leak checker can name them in its suppressions (allocations of an unmapped library have
// no name). Any test program that reaches the Vulkan loader, even only through the library's check of
// the preferred renderer, includes this once.
#pragma once

#include <dlfcn.h>

namespace vktest {

inline const bool kDriversPinned = [] {
    ::dlopen("libvulkan_lvp.so", RTLD_NOW | RTLD_NODELETE);
    ::dlopen("libVkLayer_khronos_validation.so", RTLD_NOW | RTLD_NODELETE);
    ::dlopen(KIVO_BINARY_DIR "/tests/libshaderc_shared.so.1", RTLD_NOW | RTLD_NODELETE);
    return true;
}();

}  // namespace vktest
