#include "GS/Renderers/Vulkan/GSTextureVK.h"

#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLog.h"

namespace {

constexpr VkAccessFlags2 kAccess[] = {
    VK_ACCESS_2_NONE,
    VK_ACCESS_2_HOST_WRITE_BIT,
    VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT,
    VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT,
    VK_ACCESS_2_SHADER_READ_BIT,
    VK_ACCESS_2_TRANSFER_WRITE_BIT,
    VK_ACCESS_2_TRANSFER_READ_BIT,
    VK_ACCESS_2_TRANSFER_WRITE_BIT,
    VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
    VK_ACCESS_2_TRANSFER_READ_BIT,
    VK_ACCESS_2_TRANSFER_WRITE_BIT,
    VK_ACCESS_2_TRANSFER_READ_BIT | VK_ACCESS_2_TRANSFER_WRITE_BIT,
    VK_ACCESS_2_NONE,
    0,  // feedback loop: computed
    VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
    VK_ACCESS_2_SHADER_STORAGE_READ_BIT | VK_ACCESS_2_SHADER_STORAGE_WRITE_BIT,
    VK_ACCESS_2_NONE,
};

constexpr VkPipelineStageFlags2 kStage[] = {
    VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT,
    VK_PIPELINE_STAGE_2_HOST_BIT,
    VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT,
    VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT,
    VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
    VK_PIPELINE_STAGE_2_CLEAR_BIT,
    VK_PIPELINE_STAGE_2_COPY_BIT,
    VK_PIPELINE_STAGE_2_COPY_BIT,
    VK_PIPELINE_STAGE_2_COPY_BIT,
    VK_PIPELINE_STAGE_2_BLIT_BIT,
    VK_PIPELINE_STAGE_2_BLIT_BIT,
    VK_PIPELINE_STAGE_2_BLIT_BIT,
    VK_PIPELINE_STAGE_2_BOTTOM_OF_PIPE_BIT,
    0,  // feedback loop: computed
    VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT,
    VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT,
    VK_PIPELINE_STAGE_2_ALL_COMMANDS_BIT,
};

constexpr VkImageLayout kLayout[] = {
    VK_IMAGE_LAYOUT_UNDEFINED,
    VK_IMAGE_LAYOUT_PREINITIALIZED,
    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL,
    VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
    VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_PRESENT_SRC_KHR,
    VK_IMAGE_LAYOUT_GENERAL,  // feedback loop: asked of the device
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_GENERAL,
    VK_IMAGE_LAYOUT_GENERAL,
};

}  // namespace

GSTextureVK::~GSTextureVK() {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    if (!dev || !dev->GetDevice()) return;
    if (m_view) dev->DeferImageViewDestruction(m_view);
    if (m_image && m_allocation) dev->DeferImageDestruction(m_image, m_allocation);
}

void GSTextureVK::DestroyImmediately() {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    if (m_view) vkDestroyImageView(dev->GetDevice(), m_view, nullptr);
    if (m_image && m_allocation) vmaDestroyImage(dev->GetAllocator(), m_image, m_allocation);
    m_view = VK_NULL_HANDLE;
    m_image = VK_NULL_HANDLE;
    m_allocation = nullptr;
}

VkImageLayout GSTextureVK::GetVkImageLayout(Layout layout) {
    if (layout == Layout::FeedbackLoop) return GSDeviceVK::GetInstance()->GetFeedbackLoopLayout();
    return kLayout[static_cast<u32>(layout)];
}

std::unique_ptr<GSTextureVK> GSTextureVK::Create(u32 usage, VkFormat format, u32 width, u32 height, u32 levels) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    VkImageUsageFlags vk_usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (usage & RenderTarget) vk_usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    if (usage & Feedback) {
        vk_usage |= (dev->GetOptionalExtensions().vk_ext_attachment_feedback_loop_layout &&
                     !dev->Features().framebuffer_fetch)
                        ? VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT
                        : VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    }
    if (usage & DepthStencil) vk_usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (usage & ShaderWrite) vk_usage |= VK_IMAGE_USAGE_STORAGE_BIT;

    VkImageCreateInfo ici = {};

    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = format;
    ici.extent = {width, height, 1};
    ici.mipLevels = levels;
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = vk_usage;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    VmaAllocationCreateInfo aci = {};
    aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
    aci.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;

    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    VkResult res = vmaCreateImage(dev->GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
    if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
        Vulkan::LogDev("Failed to allocate device memory for %ux%u texture", width, height);
        return {};
    }
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("Create", res, "vmaCreateImage failed: ");
        return {};
    }

    VkImageViewCreateInfo vci = {};

    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = format;
    vci.subresourceRange = {(usage & DepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0,
                            levels, 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &view);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
        vmaDestroyImage(dev->GetAllocator(), image, allocation);
        return {};
    }

    std::unique_ptr<GSTextureVK> tex(new GSTextureVK());
    tex->m_image = image;
    tex->m_allocation = allocation;
    tex->m_view = view;
    tex->m_format = format;
    tex->m_usage = usage;
    tex->m_width = width;
    tex->m_height = height;
    tex->m_levels = levels;
    return tex;
}

VkFramebuffer GSTextureVK::CreateNullFramebuffer(u32 width, u32 height) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const VkRenderPass rp =
        dev->GetRenderPass(VK_FORMAT_UNDEFINED, VK_FORMAT_UNDEFINED, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                           VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                           VK_ATTACHMENT_STORE_OP_DONT_CARE, VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                           VK_ATTACHMENT_STORE_OP_DONT_CARE);
    if (!rp) return VK_NULL_HANDLE;
    Vulkan::FramebufferBuilder fbb;
    fbb.SetRenderPass(rp);
    fbb.SetSize(width, height, 1);
    return fbb.Create(dev->GetDevice());
}

void GSTextureVK::TransitionToLayout(Layout layout) {
    TransitionToLayout(GSDeviceVK::GetInstance()->GetCurrentCommandBuffer(), layout);
}

void GSTextureVK::TransitionToLayout(VkCommandBuffer cmd, Layout layout) {
    if (m_layout == layout) return;
    TransitionSubresourcesToLayout(cmd, 0, static_cast<int>(m_levels), m_layout, layout);
    m_layout = layout;
}

void GSTextureVK::TransitionSubresourcesToLayout(VkCommandBuffer cmd, int start_level, int num_levels,
                                                 Layout old_layout, Layout new_layout) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    // A storage image must go back to being an attachment before it can become anything else.
    if (old_layout == Layout::ReadWriteImage && new_layout != Layout::ColorAttachment &&
        new_layout != Layout::ReadWriteImage) {
        TransitionSubresourcesToLayout(cmd, start_level, num_levels, old_layout, Layout::ColorAttachment);
        old_layout = Layout::ColorAttachment;
    }
    const bool depth = (m_usage & DepthStencil) != 0;
    const auto access = [&](Layout l) -> VkAccessFlags2 {
        if (l != Layout::FeedbackLoop) return kAccess[static_cast<u32>(l)];
        return (depth ? (VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT)
                      : (VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT)) |
               dev->GetFeedbackLoopInputAccessFlags();
    };
    const auto stage = [&](Layout l) -> VkPipelineStageFlags2 {
        if (l != Layout::FeedbackLoop) return kStage[static_cast<u32>(l)];
        return depth ? (VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT |
                        VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT)
                     : (VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT | VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT);
    };

    VkImageMemoryBarrier2 barrier = {};

    barrier.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
    barrier.srcStageMask = stage(old_layout);
    barrier.srcAccessMask = access(old_layout);
    barrier.dstStageMask = stage(new_layout);
    barrier.dstAccessMask = access(new_layout);
    barrier.oldLayout = GetVkImageLayout(old_layout);
    barrier.newLayout = GetVkImageLayout(new_layout);
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = m_image;
    barrier.subresourceRange.aspectMask =
        depth ? (dev->Features().stencil_buffer ? (VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                                : VK_IMAGE_ASPECT_DEPTH_BIT)
              : VK_IMAGE_ASPECT_COLOR_BIT;
    barrier.subresourceRange.baseMipLevel = static_cast<u32>(start_level);
    barrier.subresourceRange.levelCount = static_cast<u32>(num_levels);
    barrier.subresourceRange.baseArrayLayer = 0;
    barrier.subresourceRange.layerCount = 1;

    VkDependencyInfo dep = {};

    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.dependencyFlags = dev->GetFeedbackBarrierDependencyFlags();
    dep.imageMemoryBarrierCount = 1;
    dep.pImageMemoryBarriers = &barrier;
    vkCmdPipelineBarrier2KHR(cmd, &dep);
}
