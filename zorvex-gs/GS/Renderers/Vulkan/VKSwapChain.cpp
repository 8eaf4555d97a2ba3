/*
 * Creates a window surface and the swap chain on it, and rebuilds both when the size, the present
 * mode or the window changes. The Choose functions are pure decisions on lists and capabilities,
 * the Select functions feed them from driver queries, and CreateSwapChain puts the results
 * together, wraps the images as textures and makes the semaphores. Teardown runs in the opposite
 * order: held image, textures and semaphores, swap chain, surface. A rebuild keeps the old swap
 * chain handle until CreateSwapChain has offered it to the driver. Failed surface re-creation is
 * paced by a growing delay, with the repeated attempts silenced through one file-wide flag.
 */
#include "GS/Renderers/Vulkan/VKSwapChain.h"

#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "common/Assertions.h"
#include "common/Timer.h"

#include <algorithm>

namespace {

// Attempts to make a lost surface again after the first failed one stay quiet: that failure was
// reported, and the window may stay gone for a long time.
bool s_quiet = false;

// Drops the message while s_quiet is set. Only RecreateSurface sets that flag, and it clears it
// again before returning.
void LogResult(const char* where, VkResult res, const char* text) {
    if (!s_quiet) Vulkan::LogVulkanResult(where, res, text);
}

// The pause before the second attempt; each failure doubles it, up to the longest.
constexpr double SURFACE_RETRY_FIRST_MS = 1000.0 / 64.0;
// Starting from 15.625 ms, six doublings reach exactly 1000 ms, and the delay stays there.
constexpr double SURFACE_RETRY_LONGEST_MS = 1000.0;

}  // namespace

// Only the first reported format counts. An sRGB format is swapped for its UNORM twin, so the
// hardware does not apply the sRGB encoding to colours as they are written. VK_FORMAT_UNDEFINED
// means that the surface has no preference, and RGBA8 is taken. An empty list gives no result.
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

// Besides the Vulkan mode in out, a fallback is written back to mode, so the caller sees the vsync
// mode really in force. With only FIFO supported, Disabled comes back as FIFO. An empty list
// returns false and leaves both outputs untouched.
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
        // Immediate comes first because it does not wait for vertical blank. Mailbox is next,
        // since it replaces a queued image instead of making the caller queue behind it.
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

// Mailbox asks for three images, so that one can be drawn while another is shown and a third
// waits. The surface's limits win: mailbox with a minimum of 2 and a maximum of 2 gives 2.
u32 VKSwapChain::ChooseImageCount(VkPresentModeKHR mode, const VkSurfaceCapabilitiesKHR& caps) {
    u32 count = std::max(caps.minImageCount, mode == VK_PRESENT_MODE_MAILBOX_KHR ? 3u : 2u);
    // A maximum of 0 means that the surface sets no upper limit, so clamping to it would ask for
    // no images.
    if (caps.maxImageCount != 0) count = std::min(count, caps.maxImageCount);
    return count;
}

VkExtent2D VKSwapChain::ChooseExtent(const VkSurfaceCapabilitiesKHR& caps, u32 window_width, u32 window_height) {
    VkExtent2D e = caps.currentExtent;
    // This width is Vulkan's mark for a surface that takes its size from the swap chain. In other
    // cases the surface's own extent is used and the window size is ignored. A 5000x700 window
    // under a 4096x4096 maximum becomes 4096x700.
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

// Asks for the count first and then for the list. A list that grew between the two calls gives
// VK_INCOMPLETE, which counts as a failure here like an empty list does.
std::optional<VkSurfaceFormatKHR> VKSwapChain::SelectSurfaceFormat(VkPhysicalDevice gpu, VkSurfaceKHR surface) {
    u32 count = 0;
    VkResult res = vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    if (res == VK_SUCCESS && count > 0) res = vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, formats.data());
    if (res != VK_SUCCESS || count == 0) {
        LogResult("SelectSurfaceFormat", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
        return std::nullopt;
    }
    // The second call may report fewer formats than the first, so the unfilled tail is cut off.
    formats.resize(count);
    return ChooseSurfaceFormat(formats);
}

// Queries in the same two steps as SelectSurfaceFormat. The mode is passed on to
// ChoosePresentMode, which may lower it; when the query fails it keeps its value.
bool VKSwapChain::SelectPresentMode(VkPhysicalDevice gpu, VkSurfaceKHR surface, GSVSyncMode* mode, VkPresentModeKHR* out) {
    u32 count = 0;
    VkResult res = vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, nullptr);
    std::vector<VkPresentModeKHR> modes(count);
    if (res == VK_SUCCESS && count > 0) res = vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, modes.data());
    if (res != VK_SUCCESS || count == 0) {
        // The message names the format query, as the console's own text does.
        LogResult("SelectPresentMode", res, "vkGetPhysicalDeviceSurfaceFormatsKHR failed: ");
        return false;
    }
    modes.resize(count);
    return ChoosePresentMode(modes, mode, out);
}


// ---- the surface and the swap chain on it -------------------------------------------------------------

namespace {

// VkXlibSurfaceCreateInfoKHR without Xlib.h: a Display* and a Window (an XID, unsigned long).
struct XlibSurfaceCreateInfo {
    // The order and types of the fields must match the real structure, because its address is
    // handed straight to vkCreateXlibSurfaceKHR.
    VkStructureType sType;
    const void* pNext;
    VkFlags flags;
    void* dpy;
    unsigned long window;
};

}  // namespace

// Returns a null handle on every failure, including a window that is not X11. The caller owns a
// surface it gets and must destroy it before the instance.
VkSurfaceKHR VKSwapChain::CreateVulkanSurface(VkInstance instance, VkPhysicalDevice, WindowInfo* wi) {
    if (wi->type != WindowInfo::Type::X11) return VK_NULL_HANDLE;
    // An instance made without a window has no window-system extensions to make a surface with.
    if (!vkCreateXlibSurfaceKHR) {
        if (!s_quiet) Console.Error("VK: The device was opened without a window and cannot present to one");
        return VK_NULL_HANDLE;
    }
    // The window handle is an X window id carried in a pointer-typed field, so it is converted
    // back to an integer and not dereferenced.
    const XlibSurfaceCreateInfo ci = {VK_STRUCTURE_TYPE_XLIB_SURFACE_CREATE_INFO_KHR, nullptr, 0,
                                      wi->display_connection,
                                      static_cast<unsigned long>(reinterpret_cast<uintptr_t>(wi->window_handle))};
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VkResult res = vkCreateXlibSurfaceKHR(instance, &ci, nullptr, &surface);
    if (res != VK_SUCCESS) {
        LogResult("CreateVulkanSurface", res, "vkCreateXlibSurfaceKHR failed: ");
        return VK_NULL_HANDLE;
    }
    return surface;
}

// Vulkan requires that swap chains made on the surface are destroyed before it.
void VKSwapChain::DestroyVulkanSurface(VkInstance instance, WindowInfo*, VkSurfaceKHR surface) {
    vkDestroySurfaceKHR(instance, surface, nullptr);
}

VKSwapChain::VKSwapChain(const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
                         std::optional<bool> exclusive_fullscreen_control)
    : m_window_info(wi),
      m_surface(surface),
      m_present_mode(present_mode),
      m_exclusive_fullscreen_control(exclusive_fullscreen_control) {}

// The swap chain goes first because it was created on the surface.
VKSwapChain::~VKSwapChain() {
    DestroySwapChain();
    DestroySurface();
}

// Takes over the surface whatever the outcome: when CreateSwapChain fails, the half-built object
// is destroyed on return and takes the surface with it. The caller must not destroy the surface
// again after a null result.
std::unique_ptr<VKSwapChain> VKSwapChain::Create(const WindowInfo& wi, VkSurfaceKHR surface,
                                                 VkPresentModeKHR present_mode,
                                                 std::optional<bool> exclusive_fullscreen_control) {
    std::unique_ptr<VKSwapChain> sc(new VKSwapChain(wi, surface, present_mode, exclusive_fullscreen_control));
    if (!sc->CreateSwapChain()) return nullptr;
    return sc;
}

// Without images there is no format to report, for example after a failed rebuild, so the result
// is VK_FORMAT_UNDEFINED.
VkFormat VKSwapChain::GetTextureFormat() const {
    return m_images.empty() ? VK_FORMAT_UNDEFINED : m_images[m_current_image]->GetVkFormat();
}

// Expects the earlier images and semaphores to be gone already, since images are appended and
// semaphore handles are overwritten. The earlier swap chain handle may still be set and is then
// consumed. A failure can leave a swap chain with some images or semaphores, which the caller
// clears with DestroySwapChain or by destroying the object.
bool VKSwapChain::CreateSwapChain() {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const VkPhysicalDevice gpu = dev->GetPhysicalDevice();
    // A surface whose re-creation failed is gone until the next attempt makes it again.
    if (!m_surface) return false;
    const std::optional<VkSurfaceFormatKHR> format = SelectSurfaceFormat(gpu, m_surface);
    if (!format) return false;

    VkSurfaceCapabilitiesKHR caps;
    VkResult res = vkGetPhysicalDeviceSurfaceCapabilitiesKHR(gpu, m_surface, &caps);
    if (res != VK_SUCCESS) {
        LogResult("CreateSwapChain", res, "vkGetPhysicalDeviceSurfaceCapabilitiesKHR failed: ");
        return false;
    }

    const u32 image_count = ChooseImageCount(m_present_mode, caps);
    if (!s_quiet && Log::GetMaxLevel() > LOGLEVEL_INFO)
        Log::WriteFmt(LOGLEVEL_DEV, Color_StrongGray, "Creating a swap chain with {} images in present mode {}",
                      image_count, PresentModeName(m_present_mode));
    const VkExtent2D extent = ChooseExtent(caps, m_window_info.surface_width, m_window_info.surface_height);

    const VkImageUsageFlags needed = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    // Both bits have to be present, so a surface that offers colour attachment alone is refused as
    // well.
    if ((caps.supportedUsageFlags & needed) != needed) {
        if (!s_quiet) Console.Error("Vulkan: Swap chain does not support usage as color attachment");
        return false;
    }

    // Identity leaves the image unrotated. If the surface lacks it, its current transform is
    // named, which tells Vulkan that no further rotation is wanted.
    const VkSurfaceTransformFlagBitsKHR transform =
        (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR) ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                                                                           : caps.currentTransform;
    // Inherit is taken only when opaque is not offered, so window transparency does not affect the
    // picture where there is a choice.
    const VkCompositeAlphaFlagBitsKHR alpha =
        ((caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR) &&
         !(caps.supportedCompositeAlpha & VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR))
            ? VK_COMPOSITE_ALPHA_INHERIT_BIT_KHR
            : VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;

    const bool maintenance1 = dev->GetOptionalExtensions().vk_swapchain_maintenance1;
    VkSwapchainKHR old_swap_chain = m_swap_chain;
    if (old_swap_chain && maintenance1 && dev->GetDeviceProperties().vendorID == 0x1002) {
        // This driver mishandles an old swap chain together with the maintenance extension.
        vkDestroySwapchainKHR(dev->GetDevice(), old_swap_chain, nullptr);
        // Cleared so that neither oldSwapchain nor the destroy calls below touch the freed handle.
        old_swap_chain = VK_NULL_HANDLE;
    }
    // From here only the local variable holds the old handle, and both outcomes of the creation
    // below destroy it.
    m_swap_chain = VK_NULL_HANDLE;

    VkSwapchainCreateInfoKHR ci = {};
    ci.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR;
    ci.surface = m_surface;
    ci.minImageCount = image_count;
    ci.imageFormat = format->format;
    ci.imageColorSpace = format->colorSpace;
    ci.imageExtent = extent;
    ci.imageArrayLayers = 1;
    ci.imageUsage = needed;
    ci.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    const u32 families[2] = {dev->GetGraphicsQueueFamilyIndex(), dev->GetPresentQueueFamilyIndex()};
    // Images used by two queue families need concurrent sharing, or ownership would have to be
    // transferred before each present. With one family, exclusive mode is enough and the family
    // list stays unset.
    if (families[0] != families[1]) {
        ci.imageSharingMode = VK_SHARING_MODE_CONCURRENT;
        ci.queueFamilyIndexCount = 2;
        ci.pQueueFamilyIndices = families;
    }
    ci.preTransform = transform;
    ci.compositeAlpha = alpha;
    ci.presentMode = m_present_mode;
    ci.clipped = VK_TRUE;
    ci.oldSwapchain = old_swap_chain;
    // Declared outside the block because the chain points to it until vkCreateSwapchainKHR has
    // run. Listing a single mode ties the swap chain to it, so SetPresentMode rebuilds instead of
    // switching.
    VkSwapchainPresentModesCreateInfoEXT modes = {};
    if (maintenance1) {
        modes.sType = VK_STRUCTURE_TYPE_SWAPCHAIN_PRESENT_MODES_CREATE_INFO_EXT;
        modes.presentModeCount = 1;
        modes.pPresentModes = &m_present_mode;
        Vulkan::AddPointerToChain(&ci, &modes);
    }
    // The request is only reported and has no effect on the create info.
    if (m_exclusive_fullscreen_control.has_value() && !s_quiet)
        Console.Error("Exclusive fullscreen control requested, but is not supported on this platform.");

    res = vkCreateSwapchainKHR(dev->GetDevice(), &ci, nullptr, &m_swap_chain);
    if (res != VK_SUCCESS) {
        LogResult("CreateSwapChain", res, "vkCreateSwapchainKHR failed: ");
        m_swap_chain = VK_NULL_HANDLE;
        // Passing the old swap chain retires it even when creation fails, so it cannot be kept as
        // a fallback.
        if (old_swap_chain) vkDestroySwapchainKHR(dev->GetDevice(), old_swap_chain, nullptr);
        return false;
    }
    if (old_swap_chain) vkDestroySwapchainKHR(dev->GetDevice(), old_swap_chain, nullptr);
    // Stores the extent really used, which may differ from the requested size after clamping, and
    // keeps it at 1 or more.
    m_window_info.surface_width = std::max(extent.width, 1u);
    m_window_info.surface_height = std::max(extent.height, 1u);

    u32 count = 0;
    res = vkGetSwapchainImagesKHR(dev->GetDevice(), m_swap_chain, &count, nullptr);
    std::vector<VkImage> images(count);
    if (res == VK_SUCCESS) res = vkGetSwapchainImagesKHR(dev->GetDevice(), m_swap_chain, &count, images.data());
    if (res != VK_SUCCESS) {
        LogResult("CreateSwapChain", res, "vkGetSwapchainImagesKHR failed: ");
        return false;
    }
    images.resize(count);
    m_current_image = 0;
    m_images.reserve(count);
    for (VkImage image : images) {
        // The swap chain owns the VkImage and the texture only wraps it, so the textures must be
        // gone before the swap chain is destroyed.
        std::unique_ptr<GSTextureVK> tex =
            GSTextureVK::Adopt(image, TextureUsage::RenderTarget, GSTexture::Format::Color,
                               static_cast<int>(extent.width), static_cast<int>(extent.height), 1, format->format);
        if (!tex) return false;
        m_images.push_back(std::move(tex));
    }
    // AcquireNextImage advances this before use, so the first acquire after a rebuild takes slot 1
    // % NUM_SEMAPHORES.
    m_current_semaphore = 0;
    return CreateSemaphores();
}

// Each slot has one semaphore signalled by the acquire and one for the end of rendering. On
// failure a slot ends up with both handles or with none, so DestroySwapChainImages can clean up
// after a partial run.
bool VKSwapChain::CreateSemaphores() {
    const VkDevice device = GSDeviceVK::GetInstance()->GetDevice();
    const VkSemaphoreCreateInfo ci = {VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO, nullptr, 0};
    for (ImageSemaphores& s : m_semaphores) {
        VkResult res = vkCreateSemaphore(device, &ci, nullptr, &s.available);
        if (res != VK_SUCCESS) {
            LogResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
            s.available = VK_NULL_HANDLE;
            return false;
        }
        res = vkCreateSemaphore(device, &ci, nullptr, &s.rendering_finished);
        if (res != VK_SUCCESS) {
            LogResult("CreateSwapChain", res, "vkCreateSemaphore failed: ");
            vkDestroySemaphore(device, s.available, nullptr);
            s.available = VK_NULL_HANDLE;
            s.rendering_finished = VK_NULL_HANDLE;
            return false;
        }
    }
    return true;
}

// Everything here is destroyed at once and not deferred, so no submitted work may still use the
// images or semaphores. Null handles are skipped, which makes it fit for a half-built or already
// emptied swap chain.
void VKSwapChain::DestroySwapChainImages() {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    for (std::unique_ptr<GSTextureVK>& tex : m_images) tex->DestroyImmediately();
    m_images.clear();
    for (ImageSemaphores& s : m_semaphores) {
        if (s.available) vkDestroySemaphore(dev->GetDevice(), s.available, nullptr);
        if (s.rendering_finished) vkDestroySemaphore(dev->GetDevice(), s.rendering_finished, nullptr);
        s = ImageSemaphores();
    }
    // A remembered result would refer to an image and a semaphore that no longer exist.
    m_image_acquire_result.reset();
}

// Works at any stage of construction and may be called again. The surface is kept, so a later
// resize or mode change can build a new swap chain on it.
void VKSwapChain::DestroySwapChain() {
    DestroySwapChainImages();
    if (m_swap_chain) {
        vkDestroySwapchainKHR(GSDeviceVK::GetInstance()->GetDevice(), m_swap_chain, nullptr);
        m_swap_chain = VK_NULL_HANDLE;
    }
    m_window_info.surface_width = 0;
    m_window_info.surface_height = 0;
}

void VKSwapChain::DestroySurface() {
    if (!m_surface) return;
    DestroyVulkanSurface(GSDeviceVK::GetInstance()->GetVulkanInstance(), &m_window_info, m_surface);
    m_surface = VK_NULL_HANDLE;
}

// The result is remembered, errors included, and repeated calls return it without acquiring a
// second image until it is reset. A missing swap chain is reported as a lost surface, and that
// answer is not stored.
VkResult VKSwapChain::AcquireNextImage() {
    if (m_image_acquire_result.has_value()) return *m_image_acquire_result;
    if (!m_swap_chain) return VK_ERROR_SURFACE_LOST_KHR;
    // Moving to the next slot avoids reusing a semaphore that the previous frame may still be
    // waiting on.
    m_current_semaphore = (m_current_semaphore + 1) % NUM_SEMAPHORES;
    const VkResult res = vkAcquireNextImageKHR(GSDeviceVK::GetInstance()->GetDevice(), m_swap_chain, UINT64_MAX,
                                               m_semaphores[m_current_semaphore].available, VK_NULL_HANDLE,
                                               &m_current_image);
    m_image_acquire_result = res;
    return res;
}

// Gives back an image that was acquired but not presented. Only success and suboptimal results
// hold an image. Without the maintenance extension there is no call to return it, so just the
// result is forgotten.
void VKSwapChain::ReleaseCurrentImage() {
    if (!m_image_acquire_result.has_value()) return;
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const VkResult held = *m_image_acquire_result;
    if ((held == VK_SUCCESS || held == VK_SUBOPTIMAL_KHR) && dev->GetOptionalExtensions().vk_swapchain_maintenance1) {
        // Vulkan allows the release only once the GPU has finished using the image.
        dev->WaitForGPUIdle();
        VkReleaseSwapchainImagesInfoEXT info = {};
        info.sType = VK_STRUCTURE_TYPE_RELEASE_SWAPCHAIN_IMAGES_INFO_EXT;
        info.swapchain = m_swap_chain;
        info.imageIndexCount = 1;
        info.pImageIndices = &m_current_image;
        const PFN_vkReleaseSwapchainImagesEXT release = dev->GetOptionalExtensions().vk_swapchain_maintenance1_khr
                                                            ? vkReleaseSwapchainImagesKHR
                                                            : vkReleaseSwapchainImagesEXT;
        // An entry point that was not loaded becomes an ordinary error code, so it is logged
        // instead of called.
        const VkResult res = release ? release(dev->GetDevice(), &info) : VK_ERROR_EXTENSION_NOT_PRESENT;
        if (res != VK_SUCCESS)
            LogResult("ReleaseCurrentImage", res, "vkReleaseSwapchainImages() failed: ");
    }
    m_image_acquire_result.reset();
}

// The release must come first: destroying the images clears the acquire result, and
// ReleaseCurrentImage would then find nothing to give back.
void VKSwapChain::ReleaseAndDestroyImages() {
    ReleaseCurrentImage();
    DestroySwapChainImages();
}

// If either dimension is 0 the stored size is kept, so 0x720 leaves 1280x720 unchanged, while the
// scale is always taken. The swap chain handle survives the image teardown so that CreateSwapChain
// can pass it as the old one. After a failure the surface remains but the swap chain does not.
bool VKSwapChain::ResizeSwapChain(u32 new_width, u32 new_height, float new_scale) {
    ReleaseAndDestroyImages();
    if (new_width != 0 && new_height != 0) {
        m_window_info.surface_width = new_width;
        m_window_info.surface_height = new_height;
    }
    m_window_info.surface_scale = new_scale;
    if (!CreateSwapChain()) {
        DestroySwapChain();
        return false;
    }
    return true;
}

bool VKSwapChain::SetPresentMode(VkPresentModeKHR present_mode) {
    // A swap chain that failed to come back is rebuilt even for the mode it already had.
    if (m_present_mode == present_mode && m_swap_chain) return true;
    // Stored before the rebuild, so after a failure the next call with the same mode finds no swap
    // chain and tries again.
    m_present_mode = present_mode;
    Log::Write(LOGLEVEL_INFO, Color_White, "Recreating swap chain to change present mode.");
    ReleaseAndDestroyImages();
    if (!CreateSwapChain()) {
        DestroySwapChain();
        return false;
    }
    return true;
}

// A delay of exactly 0.0 means that the last attempt succeeded or none was made. RecreateSurface
// does not check the deadline, so pacing is up to its caller.
bool VKSwapChain::IsSurfaceRetryDue() const {
    return m_surface_retry_delay_ms == 0.0 || Common::Timer::GetCurrentValue() >= m_surface_retry_at;
}

// The first failure is logged in full and the attempts after it run quietly until one succeeds.
// Success sets the delay back to 0, so a later loss is reported again.
bool VKSwapChain::RecreateSurface(const WindowInfo& new_wi) {
    const bool retrying = m_surface_retry_delay_ms != 0.0;
    s_quiet = retrying;
    const bool ok = RecreateSurfaceOnce(new_wi);
    s_quiet = false;
    if (ok) {
        m_surface_retry_delay_ms = 0.0;
        return true;
    }
    // Failures in a row give 15.625, 31.25, 62.5 ms and so on up to 1000. The deadline counts from
    // the end of the failed attempt, so a slow attempt does not shorten the pause.
    m_surface_retry_delay_ms =
        retrying ? std::min(m_surface_retry_delay_ms * 2.0, SURFACE_RETRY_LONGEST_MS) : SURFACE_RETRY_FIRST_MS;
    m_surface_retry_at =
        Common::Timer::GetCurrentValue() + Common::Timer::ConvertMillisecondsToValue(m_surface_retry_delay_ms);
    return false;
}

bool VKSwapChain::RecreateSurfaceOnce(const WindowInfo& new_wi) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    // Frames still in flight use the images, their framebuffers and the semaphores.
    dev->WaitForGPUIdle();
    DestroySwapChain();
    DestroySurface();
    // Replaced only after DestroySurface, which still passes the old window's info.
    m_window_info = new_wi;
    m_surface = CreateVulkanSurface(dev->GetVulkanInstance(), dev->GetPhysicalDevice(), &m_window_info);
    if (!m_surface) return false;
    // Present support belongs to a pair of queue family and surface, so the answer for the
    // previous surface does not carry over.
    VkBool32 supported = VK_FALSE;
    const VkResult res = vkGetPhysicalDeviceSurfaceSupportKHR(dev->GetPhysicalDevice(),
                                                              dev->GetPresentQueueFamilyIndex(), m_surface, &supported);
    if (res != VK_SUCCESS) {
        LogResult("RecreateSurface", res, "vkGetPhysicalDeviceSurfaceSupportKHR failed: ");
        // The new surface stays in m_surface without a swap chain; the next attempt or the
        // destructor destroys it.
        return false;
    }
    zvAssertRel(supported, "Recreated surface does not support presenting.");
    if (!CreateSwapChain()) {
        DestroySwapChain();
        return false;
    }
    return true;
}
