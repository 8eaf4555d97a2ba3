// The Vulkan loader, opened at run time: the library never links against it. Every Vulkan command the
// library uses is a process-wide function pointer of the command's own name, so code calls
// vkCreateDevice(...) exactly as with a linked loader. The pointers are written only while
// s_instance_mutex (GSDeviceVK) is held and read by the one device's thread.
#pragma once

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan.h>

#include <string>

class Error;

// The Xlib forms are declared without Xlib.h, whose macros (None, Bool, Status) would leak into every
// includer; only the swap chain casts the display and window handles it hands them.
typedef VkResult(VKAPI_PTR* PFN_vkCreateXlibSurfaceKHR)(VkInstance instance, const void* create_info,
                                                        const VkAllocationCallbacks* allocator,
                                                        VkSurfaceKHR* surface);
typedef VkBool32(VKAPI_PTR* PFN_vkGetPhysicalDeviceXlibPresentationSupportKHR)(VkPhysicalDevice physical_device,
                                                                              uint32_t queue_family, void* dpy,
                                                                              unsigned long visual_id);
// The KHR promotion of the release call has the EXT call's signature; older headers lack it.
#ifndef VK_KHR_swapchain_maintenance1
typedef PFN_vkReleaseSwapchainImagesEXT PFN_vkReleaseSwapchainImagesKHR;
#endif

#define VULKAN_MODULE_ENTRY_POINT(name, required) extern PFN_##name name;
#define VULKAN_INSTANCE_ENTRY_POINT(name, required) extern PFN_##name name;
#define VULKAN_DEVICE_ENTRY_POINT(name, required) extern PFN_##name name;
#include "GS/Renderers/Vulkan/VKEntryPoints.inl"
#undef VULKAN_MODULE_ENTRY_POINT
#undef VULKAN_INSTANCE_ENTRY_POINT
#undef VULKAN_DEVICE_ENTRY_POINT

namespace Vulkan {

// libvulkan.so.1, then libvulkan.so. A second load without an unload is a programming error.
bool LoadVulkanLibrary(Error* error);
void UnloadVulkanLibrary();
bool IsVulkanLibraryLoaded();
void ResetVulkanLibraryFunctionPointers();
bool LoadVulkanInstanceFunctions(VkInstance instance);
bool LoadVulkanDeviceFunctions(VkDevice device);

// Test seam: the two file names the load tries (empty strings restore libvulkan.so.1 and libvulkan.so),
// so a stand-in loader can be opened by path.
void SetLoaderFileNamesForTest(std::string primary, std::string fallback);

}  // namespace Vulkan
