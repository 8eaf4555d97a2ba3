// The swap chain's choices that depend only on what the surface reports: the image format, the
// present mode for a vsync mode (with its fallbacks), the image count and the extent. The choosers
// are pure functions of the reported lists and limits, so every branch can be reached whatever the
// driver at hand offers; the Select forms ask a surface first.
#pragma once

#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Vulkan/VKLoader.h"

#include <optional>
#include <vector>

class VKSwapChain {
public:
    // The first reported format with sRGB swapped for its UNORM twin (the GS output is already gamma
    // encoded); UNDEFINED first means "anything" and gets R8G8B8A8 UNORM. No value for an empty list.
    static std::optional<VkSurfaceFormatKHR> ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats);
    // The present mode for a vsync mode, rewriting the mode when it falls back. False for an empty list.
    static bool ChoosePresentMode(const std::vector<VkPresentModeKHR>& supported, GSVSyncMode* mode,
                                  VkPresentModeKHR* out);
    static u32 ChooseImageCount(VkPresentModeKHR mode, const VkSurfaceCapabilitiesKHR& caps);
    static VkExtent2D ChooseExtent(const VkSurfaceCapabilitiesKHR& caps, u32 window_width, u32 window_height);
    static const char* PresentModeName(VkPresentModeKHR mode);

    static std::optional<VkSurfaceFormatKHR> SelectSurfaceFormat(VkPhysicalDevice gpu, VkSurfaceKHR surface);
    static bool SelectPresentMode(VkPhysicalDevice gpu, VkSurfaceKHR surface, GSVSyncMode* mode,
                                  VkPresentModeKHR* out);
};
