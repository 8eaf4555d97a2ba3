// One 2D image with its memory and view, and the layout this library last recorded for it. Every
// layout change goes through TransitionToLayout, with the access and stage masks of one fixed table.
#pragma once

#include "GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "common/Types.h"

#include <memory>

class GSTextureVK {
public:
    enum class Layout : u32 {
        Undefined,
        Preinitialized,
        ColorAttachment,
        DepthStencilAttachment,
        ShaderReadOnly,
        ClearDst,
        TransferSrc,
        TransferDst,
        TransferSelf,
        BlitSrc,
        BlitDst,
        BlitSelf,
        PresentSrc,
        FeedbackLoop,
        ReadWriteImage,
        ComputeReadWriteImage,
        General,
    };
    enum UsageBits : u32 { RenderTarget = 1, DepthStencil = 2, Feedback = 4, ShaderWrite = 8 };

    ~GSTextureVK();

    static std::unique_ptr<GSTextureVK> Create(u32 usage, VkFormat format, u32 width, u32 height, u32 levels);
    static VkFramebuffer CreateNullFramebuffer(u32 width, u32 height);

    VkImage GetImage() const { return m_image; }
    VkImageView GetView() const { return m_view; }
    Layout GetLayout() const { return m_layout; }
    VkImageLayout GetVkLayout() const { return GetVkImageLayout(m_layout); }
    static VkImageLayout GetVkImageLayout(Layout layout);
    u32 GetWidth() const { return m_width; }
    u32 GetHeight() const { return m_height; }

    void TransitionToLayout(Layout layout);
    void TransitionToLayout(VkCommandBuffer cmd, Layout layout);
    void TransitionSubresourcesToLayout(VkCommandBuffer cmd, int start_level, int num_levels, Layout old_layout,
                                        Layout new_layout);
    void OverrideImageLayout(Layout new_layout) { m_layout = new_layout; }
    // Destroys the image now, not after the current slot retires (teardown with the device idle).
    void DestroyImmediately();

private:
    GSTextureVK() = default;

    VkImage m_image = VK_NULL_HANDLE;
    VmaAllocation m_allocation = nullptr;
    VkImageView m_view = VK_NULL_HANDLE;
    VkFormat m_format = VK_FORMAT_UNDEFINED;
    u32 m_usage = 0;
    u32 m_width = 0;
    u32 m_height = 0;
    u32 m_levels = 1;
    Layout m_layout = Layout::Undefined;
};
