// One 2D image with its memory and view, and the layout this library last recorded for it. Every
// layout change goes through TransitionToLayout, with the access and stage masks of one fixed table.
// A pending clear (state Cleared) is only recorded once the contents are needed: as a render-pass
// load operation, or here as an explicit image clear (CommitClear).
#pragma once

#include "GS/Renderers/Common/GSTexture.h"
#include "GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "common/Types.h"

#include <memory>
#include <vector>

class GSTextureVK final : public GSTexture {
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
    // The device's own bring-up objects (the null texture) ask by these bits and a raw format.
    enum UsageBits : u32 { RenderTarget = 1, DepthStencil = 2, Feedback = 4, ShaderWrite = 8 };

    struct FramebufferEntry {
        bool depth_sampling;
        bool colour_feedback_loop;
        VkFramebuffer framebuffer;
        GSTextureVK* partner;
    };

    ~GSTextureVK() override;

    static std::unique_ptr<GSTextureVK> Create(TextureUsage usage, GSTexture::Format format, int width, int height,
                                               int levels);
    static std::unique_ptr<GSTextureVK> Create(u32 usage_bits, VkFormat format, u32 width, u32 height, u32 levels);
    static std::unique_ptr<GSTextureVK> Adopt(VkImage image, TextureUsage usage, GSTexture::Format format, int width,
                                              int height, int levels, VkFormat vk_format);
    static VkFramebuffer CreateNullFramebuffer(u32 width, u32 height);

    // The texture object is the interface library's texture id.
    u64 GetNativeHandle() const override { return reinterpret_cast<u64>(this); }
    bool Update(const GSVector4i& rect, const void* data, int pitch, int level = 0) override;
    bool Map(GSMap& m, const GSVector4i* rect = nullptr, int level = 0) override;
    void Unmap() override;
    void GenerateMipmap() override;
    bool IsShaderWriteMode() const override { return m_layout == Layout::ReadWriteImage; }
    bool WritesTracked() const override { return true; }

    VkImage GetImage() const { return m_image; }
    VkImageView GetView() const { return m_view; }
    VkFormat GetVkFormat() const { return m_vk_format; }
    Layout GetLayout() const { return m_layout; }
    VkImageLayout GetVkLayout() const { return GetVkImageLayout(m_layout); }
    static VkImageLayout GetVkImageLayout(Layout layout);
    u64 GetUseFenceCounter() const { return m_use_fence_counter; }
    void SetUseFenceCounter(u64 counter) { m_use_fence_counter = counter; }
    const std::vector<FramebufferEntry>& GetFramebuffers() const { return m_framebuffers; }

    void TransitionToLayout(Layout layout);
    void TransitionToLayout(VkCommandBuffer cmd, Layout layout);
    void TransitionSubresourcesToLayout(VkCommandBuffer cmd, int start_level, int num_levels, Layout old_layout,
                                        Layout new_layout);
    void OverrideImageLayout(Layout new_layout) { m_layout = new_layout; }

    void CommitClear();
    void CommitClear(VkCommandBuffer cmd);

    VkCommandBuffer GetCommandBufferForUpdate();
    void UpdateFromBuffer(VkCommandBuffer cmd, int level, u32 x, u32 y, u32 width, u32 height, u32 buffer_height,
                          u32 row_length, VkBuffer buffer, u32 buffer_offset);
    static void CopyTextureDataForUpload(GSTexture::Format format, void* dst, const void* src, u32 src_pitch,
                                         u32 upload_pitch, u32 height);
    VkBuffer AllocateUploadStagingBuffer(const void* data, u32 pitch, u32 upload_pitch, u32 height) const;

    VkFramebuffer GetFramebuffer(bool colour_feedback_loop);
    VkFramebuffer GetLinkedFramebuffer(GSTextureVK* partner, bool colour_feedback_loop, bool depth_sampling);

    void Destroy(bool defer);
    // Destroys the image now, not after the current slot retires (teardown with the device idle).
    void DestroyImmediately() { Destroy(false); }

    // Whether a copy of rect at level stays inside the level's extent. Vulkan does not check it: a copy
    // outside the image is undefined behaviour, not an error.
    bool IsRectInsideLevel(const GSVector4i& rect, int level) const;

private:
    GSTextureVK() = default;
    static std::unique_ptr<GSTextureVK> CreateImage(TextureUsage usage, GSTexture::Format format, VkFormat vk_format,
                                                    int width, int height, int levels);
    // The upload pitch of a row of texels (or block rows): the device's row-pitch alignment.
    u32 AlignUploadPitch(u32 pitch) const;
    bool ReserveUploadMemory(u32 size, bool fatal_on_failure);
    void FinishUpdate(const GSVector4i& rect, int level, u32 upload_pitch, VkBuffer buffer, u32 offset);

    VkImage m_image = VK_NULL_HANDLE;
    VmaAllocation m_allocation = nullptr;
    VkImageView m_view = VK_NULL_HANDLE;
    // Depth with stencil: the framebuffers take a view of both aspects (stencil tests and clears
    // reach the stencil only through it); samplers read the depth-only view.
    VkImageView m_attachment_view = VK_NULL_HANDLE;
    VkImageView GetAttachmentView() const { return m_attachment_view ? m_attachment_view : m_view; }
    VkFormat m_vk_format = VK_FORMAT_UNDEFINED;
    Layout m_layout = Layout::Undefined;
    u64 m_use_fence_counter = 0;
    int m_map_level = 0x7fffffff;
    GSVector4i m_map_area = GSVector4i(0, 0, 0, 0);
    std::vector<FramebufferEntry> m_framebuffers;
};

class GSDownloadTextureVK final : public GSDownloadTexture {
public:
    ~GSDownloadTextureVK() override;

    static std::unique_ptr<GSDownloadTextureVK> Create(u32 width, u32 height, GSTexture::Format format);

    void CopyFromTexture(const GSVector4i& dst_rect, GSTexture* src, const GSVector4i& src_rect, u32 src_level,
                         bool use_transfer_pitch = true) override;
    bool Map(const GSVector4i& rect) override;
    void Unmap() override {}
    void Flush() override;

    u64 GetCopyFenceCounter() const { return m_copy_fence_counter; }

private:
    GSDownloadTextureVK(u32 width, u32 height, GSTexture::Format format) : GSDownloadTexture(width, height, format) {}

    VmaAllocation m_allocation = nullptr;
    VkBuffer m_buffer = VK_NULL_HANDLE;
    u64 m_copy_fence_counter = 0;
    u32 m_buffer_size = 0;
    bool m_needs_cache_invalidate = false;
};
