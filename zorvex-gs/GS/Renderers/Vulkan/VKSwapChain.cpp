#include "GS/Renderers/Vulkan/VKSwapChain.h"

#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLog.h"

#include <algorithm>

std::optional<VkSurfaceFormatKHR> VKSwapChain::ChooseSurfaceFormat(const std::vector<VkSurfaceFormatKHR>& formats) {
    if (formats.empty()) return std::nullopt;
    VkFormat f = formats[0].format;
    switch (f) {
        case VK_FORMAT_UNDEFINED:
        case VK_FORMAT_R8G8B8A8_SRGB:
            f = VK_FORMAT_R8G8B8A8_UNORM;
            break;
        case VK_FORMAT_R8_SRGB:
            f = VK_FORMAT_R8_UNORM;
            break;
        case VK_FORMAT_R8G8_SRGB:
            f = VK_FORMAT_R8G8_UNORM;
            break;
        case VK_FORMAT_R8G8B8_SRGB:
            f = VK_FORMAT_R8G8B8_UNORM;
            break;
        case VK_FORMAT_B8G8R8_SRGB:
            f = VK_FORMAT_B8G8R8_UNORM;
            break;
        case VK_FORMAT_B8G8R8A8_SRGB:
            f = VK_FORMAT_B8G8R8A8_UNORM;
            break;
        default:
            break;
    }
    return VkSurfaceFormatKHR{f, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
}

bool VKSwapChain::ChoosePresentMode(const std::vector<VkPresentModeKHR>& supported, GSVSyncMode* mode, VkPresentModeKHR* out) {
    if (supported.empty()) return false;
    const auto has = [&](VkPresentModeKHR m) { return std::find(supported.begin(), supported.end(), m) != supported.end(); };
    switch (*mode) {
        case GSVSyncMode::Mailbox:
            if (has(VK_PRESENT_MODE_MAILBOX_KHR)) {
                *out = VK_PRESENT_MODE_MAILBOX_KHR;
            } else {
                Vulkan::LogWarning("Mailbox not supported for vsync-mailbox, using FIFO.");
                *mode = GSVSyncMode::FIFO;
                *out = VK_PRESENT_MODE_FIFO_KHR;
            }
            break;
        case GSVSyncMode::Disabled:
            if (has(VK_PRESENT_MODE_IMMEDIATE_KHR)) {
                *out = VK_PRESENT_MODE_IMMEDIATE_KHR;
            } else if (has(VK_PRESENT_MODE_MAILBOX_KHR)) {
                Vulkan::LogWarning("Immediate not supported for vsync-disabled, using mailbox.");
                *mode = GSVSyncMode::Mailbox;
                *out = VK_PRESENT_MODE_MAILBOX_KHR;
            } else {
                Vulkan::LogWarning("Mailbox not supported for vsync-disabled, using FIFO.");
                *mode = GSVSyncMode::FIFO;
                *out = VK_PRESENT_MODE_FIFO_KHR;
            }
            break;
        default:
            // Every surface supports FIFO.
            *out = VK_PRESENT_MODE_FIFO_KHR;
            break;
    }
    return true;
}

u32 VKSwapChain::ChooseImageCount(VkPresentModeKHR mode, const VkSurfaceCapabilitiesKHR& caps) {
    u32 count = std::max(caps.minImageCount, mode == VK_PRESENT_MODE_MAILBOX_KHR ? 3u : 2u);
    if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
    return count;
}

VkExtent2D VKSwapChain::ChooseExtent(const VkSurfaceCapabilitiesKHR& caps, u32 window_width, u32 window_height) {
    VkExtent2D e = caps.currentExtent;
    if (e.width == 0xFFFFFFFFu) e = {window_width, window_height};
    e.width = std::clamp(e.width, caps.minImageExtent.width, caps.maxImageExtent.width);
    e.height = std::clamp(e.height, caps.minImageExtent.height, caps.maxImageExtent.height);
    return e;
}

const char* VKSwapChain::PresentModeName(VkPresentModeKHR mode) {
    switch (mode) {
        case VK_PRESENT_MODE_IMMEDIATE_KHR:
            return "VK_PRESENT_MODE_IMMEDIATE_KHR";
        case VK_PRESENT_MODE_MAILBOX_KHR:
            return "VK_PRESENT_MODE_MAILBOX_KHR";
        case VK_PRESENT_MODE_FIFO_KHR:
            return "VK_PRESENT_MODE_FIFO_KHR";
        case VK_PRESENT_MODE_FIFO_RELAXED_KHR:
            return "VK_PRESENT_MODE_FIFO_RELAXED_KHR";
        case VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR:
            return "VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR";
        case VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR:
            return "VK_PRESENT_MODE_SHARED_CONTINUOUS_REFRESH_KHR";
        default:
            return "UNKNOWN_VK_PRESENT_MODE";
    }
}

std::optional<VkSurfaceFormatKHR> VKSwapChain::SelectSurfaceFormat(VkPhysicalDevice gpu, VkSurfaceKHR surface) {
    u32 count = 0;
    VkResult res = vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    if (res == VK_SUCCESS && count > 0) res = vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, formats.data());
    if (res != VK_SUCCESS || count == 0) {
        Vulkan::LogVulkanResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
        return std::nullopt;
    }
    formats.resize(count);
    return ChooseSurfaceFormat(formats);
}

bool VKSwapChain::SelectPresentMode(VkPhysicalDevice gpu, VkSurfaceKHR surface, GSVSyncMode* mode, VkPresentModeKHR* out) {
    u32 count = 0;
    VkResult res = vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (res == VK_SUCCESS && count > 0) res = vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, modes.data());
    if (res != VK_SUCCESS || count == 0) {
        // The message names the format query, as the console's own text does.
        Vulkan::LogVulkanResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
        return false;
    }
    modes.resize(count);
    return ChoosePresentMode(modes, mode, out);
}

