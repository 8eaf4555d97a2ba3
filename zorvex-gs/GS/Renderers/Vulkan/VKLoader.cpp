/*
 * Defines the Vulkan function pointers and fills them in three stages: module functions from the
 * shared library, then instance functions, then device functions. Each stage includes the same
 * entry point list with other macro bodies, so a command added to the list is defined, loaded and
 * reset without further code. The stages must run in that order, because the later two call
 * vkGetInstanceProcAddr and vkGetDeviceProcAddr through pointers that have to be set by then.
 * Unloading clears the pointers of all three stages.
 */
#include "GS/Renderers/Vulkan/VKLoader.h"

#include <cstdio>

#include "common/Assertions.h"
#include "common/Console.h"
#include "common/DynamicLibrary.h"
#include "common/Error.h"

// These have static storage, so they are null until a load stage sets them.
#define VULKAN_MODULE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) PFN_##name name;
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT

namespace {
DynamicLibrary s_vulkan_library;
std::string s_primary_name_override;
std::string s_fallback_name_override;
}  // namespace

namespace Vulkan {

// Read at the next LoadVulkanLibrary; a library that is already open stays as it is.
void SetLoaderFileNamesForTest(std::string primary, std::string fallback) {
    s_primary_name_override = std::move(primary);
    s_fallback_name_override = std::move(fallback);
}

bool IsVulkanLibraryLoaded() { return s_vulkan_library.IsOpen(); }

void ResetVulkanLibraryFunctionPointers() {
#define VULKAN_MODULE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) name = nullptr;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) name = nullptr;
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT
}

bool LoadVulkanLibrary(Error* error) {
    zvAssertRel(!s_vulkan_library.IsOpen(), "Vulkan module is not loaded.");

    const std::string primary = s_primary_name_override.empty()
                                    ? DynamicLibrary::GetVersionedFilename("vulkan", 1)
                                    : s_primary_name_override;
    const std::string fallback = s_fallback_name_override.empty() ? DynamicLibrary::GetVersionedFilename("vulkan")
                                                                  : s_fallback_name_override;
    // The fallback name is tried only if the primary one fails to open.
    if (!s_vulkan_library.Open(primary.c_str(), error) && !s_vulkan_library.Open(fallback.c_str(), error))
        return false;

    bool ok = true;
    // Every missing name is logged, not only the first, so a broken loader shows all it lacks.
#define VULKAN_MODULE_ENTRY_POINT(name, required)                                                        \
    if (!s_vulkan_library.GetSymbol(#name, &name)) {                                                     \
        Log::WriteFmt(LOGLEVEL_ERROR, Color_StrongRed, "Vulkan: Failed to load required module function {}", \
                      #name);                                                                            \
        ok = false;                                                                                      \
    }
// Instance and device entries expand to nothing here, since they are looked up later through a
// live instance or device.
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required)
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT

    // A partial load is undone completely: pointers that did resolve go back to null and the
    // library is closed, so the assertion above permits another attempt.
    if (!ok) UnloadVulkanLibrary();
    return ok;
}

// An optional function that is not found stays null without failing the load, so callers must test
// it before use. On failure the pointers found so far are kept; cleaning up is left to the caller.
bool LoadVulkanInstanceFunctions(VkInstance instance) {
    bool ok = true;
    const auto load = [&](const char* name, bool required) -> PFN_vkVoidFunction {
        PFN_vkVoidFunction fn = vkGetInstanceProcAddr(instance, name);
        if (!fn && required) {
            std::fprintf(stderr, "Vulkan: Failed to load required instance function %s\n", name);
            ok = false;
        }
        return fn;
    };
#define VULKAN_MODULE_ENTRY_POINT(name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) name = reinterpret_cast<PFN_##name>(load(#name, required));
#define VULKAN_DEVICE_ENTRY_POINT(name, required)
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT
    return ok;
}

// Pointers from vkGetDeviceProcAddr are valid for that one device. Loading for another device
// overwrites them, so one device at a time can use these globals.
bool LoadVulkanDeviceFunctions(VkDevice device) {
    bool ok = true;
    const auto load = [&](const char* name, bool required) -> PFN_vkVoidFunction {
        PFN_vkVoidFunction fn = vkGetDeviceProcAddr(device, name);
        if (!fn && required) {
            std::fprintf(stderr, "Vulkan: Failed to load required device function %s\n", name);
            ok = false;
        }
        return fn;
    };
#define VULKAN_MODULE_ENTRY_POINT(name, required)
#define VULKAN_INSTANCE_ENTRY_POINT(name, required)
#define VULKAN_DEVICE_ENTRY_POINT(name, required) name = reinterpret_cast<PFN_##name>(load(#name, required));
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT
    return ok;
}

// Pointers are cleared before the library closes, so none is left pointing into unmapped code.
// Destroy the device and instance first, as their destroy calls go through these pointers.
void UnloadVulkanLibrary() {
    ResetVulkanLibraryFunctionPointers();
    s_vulkan_library.Close();
}

}  // namespace Vulkan
