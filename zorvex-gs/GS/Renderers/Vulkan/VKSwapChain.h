// The window's surface, the swap chain on it, one adopted texture per swap-chain image and the four
// semaphore pairs that order acquisition, rendering and presentation. The choices that depend only
// on what the surface reports (image format, present mode with its fallbacks, image count, extent)
// are pure functions of the reported lists and limits, so every branch can be reached whatever the
// driver at hand offers; the Select forms ask a surface first. Runs on the GS device's thread.
#pragma once

#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Vulkan/VKLoader.h"
#include "bridge/HostStubs.h"

#include <array>
#include <memory>
#include <optional>
#include <vector>

class GSTextureVK;

class VKSwapChain {
public:
    enum : u32 { NUM_SEMAPHORES = 4 };
    struct ImageSemaphores {
        VkSemaphore available = VK_NULL_HANDLE;
        VkSemaphore rendering_finished = VK_NULL_HANDLE;
    };

    ~VKSwapChain();

    // An Xlib surface for an X11 window; null (and no message) for any other window type.
    static VkSurfaceKHR CreateVulkanSurface(VkInstance instance, VkPhysicalDevice gpu, WindowInfo* wi);
    static void DestroyVulkanSurface(VkInstance instance, WindowInfo* wi, VkSurfaceKHR surface);
    // Takes the surface at once: a swap chain that cannot be made destroys it with itself.
    static std::unique_ptr<VKSwapChain> Create(const WindowInfo& wi, VkSurfaceKHR surface,
                                               VkPresentModeKHR present_mode,
                                               std::optional<bool> exclusive_fullscreen_control);

    bool CreateSwapChain();
    void DestroySwapChain();
    void DestroySwapChainImages();
    void DestroySurface();
    bool ResizeSwapChain(u32 new_width = 0, u32 new_height = 0, float new_scale = 1.0f);
    bool SetPresentMode(VkPresentModeKHR present_mode);
    // A failure leaves no swap chain (AcquireNextImage reports the surface lost) and sets when the
    // next attempt is due: the pause doubles with each failure, up to a second. Attempts after the
    // first failed one log nothing.
    bool RecreateSurface(const WindowInfo& new_wi);
    bool IsSurfaceRetryDue() const;
    // A lost surface has failed to come back at least once and is being tried again.
    bool IsRetryingSurface() const { return m_surface_retry_delay_ms != 0.0; }

    VkResult AcquireNextImage();
    void ResetImageAcquireResult() { m_image_acquire_result.reset(); }
    void ReleaseCurrentImage();

    VkSurfaceKHR GetSurface() const { return m_surface; }
    VkSwapchainKHR GetSwapChain() const { return m_swap_chain; }
    const VkSwapchainKHR* GetSwapChainPtr() const { return &m_swap_chain; }
    const WindowInfo& GetWindowInfo() const { return m_window_info; }
    u32 GetWidth() const { return m_window_info.surface_width; }
    u32 GetHeight() const { return m_window_info.surface_height; }
    VkPresentModeKHR GetPresentMode() const { return m_present_mode; }
    u32 GetImageCount() const { return static_cast<u32>(m_images.size()); }
    u32 GetCurrentImageIndex() const { return m_current_image; }
    const u32* GetCurrentImageIndexPtr() const { return &m_current_image; }
    GSTextureVK* GetCurrentTexture() const {
        return m_current_image < m_images.size() ? m_images[m_current_image].get() : nullptr;
    }
    VkFormat GetTextureFormat() const;
    VkSemaphore GetImageAvailableSemaphore() const { return m_semaphores[m_current_semaphore].available; }
    const VkSemaphore* GetImageAvailableSemaphorePtr() const { return &m_semaphores[m_current_semaphore].available; }
    VkSemaphore GetRenderingFinishedSemaphore() const { return m_semaphores[m_current_semaphore].rendering_finished; }
    const VkSemaphore* GetRenderingFinishedSemaphorePtr() const {
        return &m_semaphores[m_current_semaphore].rendering_finished;
    }
    bool HasHeldAcquireResult() const { return m_image_acquire_result.has_value(); }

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

private:
    VKSwapChain(const WindowInfo& wi, VkSurfaceKHR surface, VkPresentModeKHR present_mode,
                std::optional<bool> exclusive_fullscreen_control);
    bool CreateSemaphores();
    // Images and semaphores go, the swap chain stays as the old one of the next creation.
    void ReleaseAndDestroyImages();
    bool RecreateSurfaceOnce(const WindowInfo& new_wi);

    WindowInfo m_window_info;
    VkSurfaceKHR m_surface = VK_NULL_HANDLE;
    VkSwapchainKHR m_swap_chain = VK_NULL_HANDLE;
    std::vector<std::unique_ptr<GSTextureVK>> m_images;
    std::array<ImageSemaphores, NUM_SEMAPHORES> m_semaphores{};
    u32 m_current_image = 0;
    u32 m_current_semaphore = 0;
    VkPresentModeKHR m_present_mode = VK_PRESENT_MODE_FIFO_KHR;
    std::optional<VkResult> m_image_acquire_result;
    std::optional<bool> m_exclusive_fullscreen_control;
    // Timer value before which a lost surface is not tried again, and the pause that set it (0: none).
    u64 m_surface_retry_at = 0;
    double m_surface_retry_delay_ms = 0.0;
};
