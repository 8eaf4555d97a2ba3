/*
 * Implements the renderer's Vulkan images and the host-visible buffers used to read them back.
 * Creation goes through CreateImage, or Adopt for an image made elsewhere; uploads run from
 * Update, or Map and Unmap, through the shared stream buffer into FinishUpdate, which records the
 * copy. A texture keeps one layout for all its mip levels, so code that moves a single level must
 * move it back before returning. Clears stay pending in the texture's state until CommitClear or a
 * full overwrite. A readback needs CopyFromTexture, then Flush to wait for the GPU, then Map
 * before the bytes are read.
 */
#include "GS/Renderers/Vulkan/GSTextureVK.h"

#include "GS/Renderers/Vulkan/GSDeviceVK.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/GSPerfMon.h"
#include "common/Assertions.h"
#include "common/Console.h"

#include <algorithm>
#include <cstring>
#include <iterator>

// Checks that cost a comparison per upload, kept out of release builds.
#ifdef NDEBUG
#define zvDebugAssert(cond, msg) ((void)0)
#else
// Release builds drop the condition without evaluating it, so it must have no side effects that
// the surrounding code depends on.
#define zvDebugAssert(cond, msg) zvAssertRel(cond, msg)
#endif

namespace {

// Indexed by the Layout value, as are kStage and kLayout: the three tables have 17 rows each and
// must stay in the same order as the enum. One row read across them describes one layout; row 5,
// for instance, is a transfer write, in the clear stage, in TRANSFER_DST_OPTIMAL. Adding a layout
// means adding a row to all three.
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

// The stage that goes with each access row. Copy, clear and blit are kept as separate stages, so a
// barrier between two of them waits for just the command kind involved. The zero in the feedback
// row is not used: TransitionSubresourcesToLayout builds that mask itself, since it differs
// between depth and colour.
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

// Several rows share one VkImageLayout but differ in stage or access. Moving between two such rows
// leaves the Vulkan layout as it is, yet the barrier is still needed to order the work, for
// example a clear followed by a copy, both in TRANSFER_DST_OPTIMAL.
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

namespace {

// Turns a texel count into a count of 4-texel blocks, rounding up: 10 rows of a block format give
// (10 + 3) / 4 = 3 block rows, and 1 row still gives 1. Other formats return n unchanged.
u32 BlocksOf(GSTexture::Format format, u32 n) { return GSTexture::IsBlockCompressedFormat(format) ? (n + 3) / 4 : n; }

// Translates bit by bit, so the two sets of flags need not share numeric values. Bits not tested
// here are dropped, and an input with none of the four gives a usage of zero.
TextureUsage UsageFromBits(u32 bits) {
    u8 u = 0;
    if (bits & GSTextureVK::RenderTarget) u |= static_cast<u8>(TextureUsage::RenderTarget);
    if (bits & GSTextureVK::DepthStencil) u |= static_cast<u8>(TextureUsage::DepthStencil);
    if (bits & GSTextureVK::Feedback) u |= static_cast<u8>(TextureUsage::Feedback);
    if (bits & GSTextureVK::ShaderWrite) u |= static_cast<u8>(TextureUsage::ShaderWrite);
    return static_cast<TextureUsage>(u);
}

bool HasBit(TextureUsage set, TextureUsage bit) { return (static_cast<u8>(set) & static_cast<u8>(bit)) != 0; }

}  // namespace

// The enum value is the table index, so the rows must follow the order of GSTexture::Format.
// DepthStencil never returns its row, because the depth format is asked of LookupDepthFormat. A
// value past the table gives VK_FORMAT_UNDEFINED, which CreateImage turns into an empty result
// instead of a Vulkan call.
VkFormat GSDeviceVK::LookupNativeFormat(GSTexture::Format format) const {
    static constexpr VkFormat s_format_mapping[] = {
        VK_FORMAT_UNDEFINED,                 // Invalid
        VK_FORMAT_R8G8B8A8_UNORM,            // Color
        VK_FORMAT_A2B10G10R10_UNORM_PACK32,  // ColorHQ
        VK_FORMAT_R16G16B16A16_SFLOAT,       // ColorHDR
        VK_FORMAT_R16G16B16A16_UNORM,        // ColorClip
        VK_FORMAT_D32_SFLOAT_S8_UINT,        // DepthStencil (without stencil: below)
        VK_FORMAT_R32_SFLOAT,                // DepthColor
        VK_FORMAT_R8_UNORM,                  // UNorm8
        VK_FORMAT_R16_UINT,                  // UInt16
        VK_FORMAT_R32_UINT,                  // UInt32
        VK_FORMAT_R32_SFLOAT,                // PrimID
        VK_FORMAT_BC1_RGBA_UNORM_BLOCK,      // BC1
        VK_FORMAT_BC2_UNORM_BLOCK,           // BC2
        VK_FORMAT_BC3_UNORM_BLOCK,           // BC3
        VK_FORMAT_BC7_UNORM_BLOCK,           // BC7
    };
    const u32 index = static_cast<u32>(format);
    if (index >= std::size(s_format_mapping)) return VK_FORMAT_UNDEFINED;
    if (format == GSTexture::Format::DepthStencil) return LookupDepthFormat();
    return s_format_mapping[index];
}

// Tries twice, with the pool emptied in between, and returns null if the second attempt fails as
// well. The result is released from its unique_ptr, so the caller owns the raw pointer.
GSTexture* GSDeviceVK::CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) {
    std::unique_ptr<GSTextureVK> tex = GSTextureVK::Create(usage, format, width, height, levels);
    if (!tex) {
        // Freed pool textures only give their memory back once their slot retires: flush and wait.
        PurgePool();
        ExecuteCommandBufferAndRestartRenderPass(true, "Couldn't allocate texture.");
        tex = GSTextureVK::Create(usage, format, width, height, levels);
    }
    return tex.release();
}

std::unique_ptr<GSDownloadTexture> GSDeviceVK::CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) {
    return GSDownloadTextureVK::Create(width, height, format);
}

GSTextureVK::~GSTextureVK() { Destroy(true); }

// With defer set, handles are queued on the device, because command buffers already recorded or
// still running may refer to them; without it they are destroyed at once, so the GPU must be
// finished with them. The order is framebuffers, then views, then the image, each object going
// before the one it was built on. If the device is already gone, nothing is released.
void GSTextureVK::Destroy(bool defer) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    if (!dev || !dev->GetDevice()) return;
    dev->UnbindTexture(this);

    if (IsRenderTargetOrDepthStencil()) {
        // A framebuffer made with a partner is listed in both textures. The partner's entry has to
        // go before the handle does, or the partner would later hand out or destroy a dead
        // framebuffer. One partner entry is erased for each entry here, so a pair with two
        // variants, say with and without the feedback loop, is fully unlinked after two rounds.
        for (const FramebufferEntry& fb : m_framebuffers) {
            if (fb.partner) {
                auto& theirs = fb.partner->m_framebuffers;
                for (auto it = theirs.begin(); it != theirs.end(); ++it) {
                    if (it->partner == this) {
                        theirs.erase(it);
                        break;
                    }
                }
            }
            if (defer)
                dev->DeferFramebufferDestruction(fb.framebuffer);
            else
                vkDestroyFramebuffer(dev->GetDevice(), fb.framebuffer, nullptr);
        }
    }
    m_framebuffers.clear();

    if (m_attachment_view) {
        if (defer)
            dev->DeferImageViewDestruction(m_attachment_view);
        else
            vkDestroyImageView(dev->GetDevice(), m_attachment_view, nullptr);
        m_attachment_view = VK_NULL_HANDLE;
    }
    if (m_view) {
        if (defer)
            dev->DeferImageViewDestruction(m_view);
        else
            vkDestroyImageView(dev->GetDevice(), m_view, nullptr);
        m_view = VK_NULL_HANDLE;
    }
    // An image taken in by Adopt has no allocation, so it fails this test and is left to its
    // owner; only its view and framebuffers were released above. The handles are cleared in either
    // case, which makes a second Destroy harmless.
    if (m_image && m_allocation) {
        if (defer)
            dev->DeferImageDestruction(m_image, m_allocation);
        else
            vmaDestroyImage(dev->GetAllocator(), m_image, m_allocation);
    }
    m_image = VK_NULL_HANDLE;
    m_allocation = nullptr;
}

VkImageLayout GSTextureVK::GetVkImageLayout(Layout layout) {
    if (layout == Layout::FeedbackLoop) return GSDeviceVK::GetInstance()->GetFeedbackLoopLayout();
    return kLayout[static_cast<u32>(layout)];
}

std::unique_ptr<GSTextureVK> GSTextureVK::Create(TextureUsage usage, GSTexture::Format format, int width, int height,
                                                 int levels) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    return CreateImage(usage, format, dev->LookupNativeFormat(format), width, height, levels);
}

// Finds the GS format by searching the mapping backwards, starting at 1 to skip Invalid. The first
// match wins: VK_FORMAT_R32_SFLOAT is listed for both DepthColor and PrimID and comes back as
// DepthColor. A Vulkan format without a match still makes a texture, with its GS format left as
// Invalid.
std::unique_ptr<GSTextureVK> GSTextureVK::Create(u32 usage_bits, VkFormat format, u32 width, u32 height, u32 levels) {
    GSTexture::Format gs_format = GSTexture::Format::Invalid;
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    for (u32 f = 1; f <= static_cast<u32>(GSTexture::Format::Last); f++) {
        if (dev->LookupNativeFormat(static_cast<GSTexture::Format>(f)) == format) {
            gs_format = static_cast<GSTexture::Format>(f);
            break;
        }
    }
    return CreateImage(UsageFromBits(usage_bits), gs_format, format, static_cast<int>(width), static_cast<int>(height),
                       static_cast<int>(levels));
}

// Every Create overload ends here. The object is built last, once the image and its views exist,
// so a failure returns an empty pointer and each error path has to destroy by hand what was made
// before it. Zero or negative sizes and level counts are refused up front. Transfer source,
// transfer destination and sampling are enabled for every image, since uploads, clears, mipmaps
// and readbacks rely on them.
std::unique_ptr<GSTextureVK> GSTextureVK::CreateImage(TextureUsage usage, GSTexture::Format format,
                                                      VkFormat vk_format, int width, int height, int levels) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    if (width <= 0 || height <= 0 || levels <= 0 || vk_format == VK_FORMAT_UNDEFINED) return {};
    const bool depth = HasBit(usage, TextureUsage::DepthStencil);
    VkImageUsageFlags vk_usage =
        VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    if (HasBit(usage, TextureUsage::RenderTarget)) vk_usage |= VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;
    // An image that is sampled while being drawn to needs one of two usages: the attachment
    // feedback loop bit when that extension is present and framebuffer fetch is not in use,
    // otherwise the input attachment bit.
    if (HasBit(usage, TextureUsage::Feedback)) {
        vk_usage |= (dev->GetOptionalExtensions().vk_ext_attachment_feedback_loop_layout &&
                     !dev->Features().framebuffer_fetch)
                        ? VK_IMAGE_USAGE_ATTACHMENT_FEEDBACK_LOOP_BIT_EXT
                        : VK_IMAGE_USAGE_INPUT_ATTACHMENT_BIT;
    }
    if (depth) vk_usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    if (HasBit(usage, TextureUsage::ShaderWrite)) vk_usage |= VK_IMAGE_USAGE_STORAGE_BIT;

    VkImageCreateInfo ici = {};

    ici.sType = VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO;
    ici.imageType = VK_IMAGE_TYPE_2D;
    ici.format = vk_format;
    ici.extent = {static_cast<u32>(width), static_cast<u32>(height), 1};
    ici.mipLevels = static_cast<u32>(levels);
    ici.arrayLayers = 1;
    ici.samples = VK_SAMPLE_COUNT_1_BIT;
    ici.tiling = VK_IMAGE_TILING_OPTIMAL;
    ici.usage = vk_usage;
    ici.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    ici.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;

    // The dedicated flag set below needs both dimensions to pass: a 512x448 target gets it, a
    // 640x447 one does not, and a plain texture of any size does not.
    VmaAllocationCreateInfo aci = {};
    aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
    aci.requiredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    // Full-size targets get memory of their own; when that fails the shared blocks are tried.
    if ((HasBit(usage, TextureUsage::RenderTarget) || depth) && width > 511 && height > 447)
        aci.flags |= VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT;

    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    VkResult res = vmaCreateImage(dev->GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
    // Repeated without the flag whatever the first error was, so the checks after this look at the
    // result of the last attempt.
    if (res != VK_SUCCESS && (aci.flags & VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT)) {
        aci.flags &= ~static_cast<u32>(VMA_ALLOCATION_CREATE_DEDICATED_MEMORY_BIT);
        res = vmaCreateImage(dev->GetAllocator(), &ici, &aci, &image, &allocation, nullptr);
    }
    // Running out of memory is logged apart from other errors because CreateSurface can recover
    // from it by emptying the pool and trying again.
    if (res == VK_ERROR_OUT_OF_DEVICE_MEMORY) {
        Vulkan::LogDev("Failed to allocate device memory for %ux%u texture", static_cast<u32>(width),
                       static_cast<u32>(height));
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
    vci.format = vk_format;
    // An 8-bit texture holds what the shaders read as alpha.
    if (format == GSTexture::Format::UNorm8)
        vci.components = {VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO, VK_COMPONENT_SWIZZLE_ZERO,
                          VK_COMPONENT_SWIZZLE_R};
    // This is the view for sampling, so it spans all levels and, for a depth image, names the
    // depth aspect alone: a view read by a shader may not combine depth and stencil.
    vci.subresourceRange = {depth ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0,
                            static_cast<u32>(levels), 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &view);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
        vmaDestroyImage(dev->GetAllocator(), image, allocation);
        return {};
    }

    VkImageView attachment_view = VK_NULL_HANDLE;
    // With a combined format the attachment needs a second view holding both aspects. It covers
    // level 0 only, as a framebuffer attachment must have exactly one level. For other formats the
    // handle stays null.
    if (depth && vk_format == VK_FORMAT_D32_SFLOAT_S8_UINT) {
        vci.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT, 0, 1, 0, 1};
        res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &attachment_view);
        if (res != VK_SUCCESS) {
            Vulkan::LogVulkanResult("Create", res, "vkCreateImageView failed: ");
            vkDestroyImageView(dev->GetDevice(), view, nullptr);
            vmaDestroyImage(dev->GetAllocator(), image, allocation);
            return {};
        }
    }

    std::unique_ptr<GSTextureVK> tex(new GSTextureVK());
    tex->m_image = image;
    tex->m_allocation = allocation;
    tex->m_view = view;
    tex->m_attachment_view = attachment_view;
    tex->m_vk_format = vk_format;
    tex->m_usage = usage;
    tex->m_format = format;
    tex->m_size = GSVector2T<int>(width, height);
    tex->m_mipmap_levels = levels;
    return tex;
}

// Wraps an image that the caller created and goes on owning: m_allocation stays null, which is how
// Destroy knows not to free the image. Just one view is made, without the alpha swizzle or the
// separate depth and stencil view of CreateImage. On failure the image is untouched and the result
// is empty.
std::unique_ptr<GSTextureVK> GSTextureVK::Adopt(VkImage image, TextureUsage usage, GSTexture::Format format,
                                                int width, int height, int levels, VkFormat vk_format) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    VkImageViewCreateInfo vci = {};

    vci.sType = VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO;
    vci.image = image;
    vci.viewType = VK_IMAGE_VIEW_TYPE_2D;
    vci.format = vk_format;
    vci.subresourceRange = {HasBit(usage, TextureUsage::DepthStencil) ? VK_IMAGE_ASPECT_DEPTH_BIT
                                                                      : VK_IMAGE_ASPECT_COLOR_BIT,
                            0, static_cast<u32>(levels), 0, 1};
    VkImageView view = VK_NULL_HANDLE;
    const VkResult res = vkCreateImageView(dev->GetDevice(), &vci, nullptr, &view);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("Adopt", res, "vkCreateImageView failed: ");
        return {};
    }
    std::unique_ptr<GSTextureVK> tex(new GSTextureVK());
    tex->m_image = image;
    tex->m_view = view;
    tex->m_vk_format = vk_format;
    tex->m_usage = usage;
    tex->m_format = format;
    tex->m_size = GSVector2T<int>(width, height);
    tex->m_mipmap_levels = levels;
    return tex;
}

// Builds a framebuffer with no attachments, so the given size is the only thing that bounds
// rendering. The handle is not kept in any texture's list, so the caller has to destroy it.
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

// Moves all levels together and is where m_layout is updated. When the layout already matches, no
// barrier is recorded and the texture is not marked as written, so two writes in the same layout
// are not ordered by this call.
void GSTextureVK::TransitionToLayout(VkCommandBuffer cmd, Layout layout) {
    if (m_layout == layout) return;
    TransitionSubresourcesToLayout(cmd, 0, m_mipmap_levels, m_layout, layout);
    m_layout = layout;
}

// Records the barrier but leaves m_layout alone. A caller that moves some of the levels must
// therefore return them to m_layout before anything else uses the texture. old_layout has to be
// the layout those levels are really in, as it selects both the old image layout and the work the
// barrier waits for.
void GSTextureVK::TransitionSubresourcesToLayout(VkCommandBuffer cmd, int start_level, int num_levels,
                                                 Layout old_layout, Layout new_layout) {
    // The held draw is flushed only when the barrier goes into the current command buffer. The
    // init command buffer runs ahead of that one, so a barrier recorded there has no order to keep
    // with the draw.
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    // A barrier is ordered after the draws recorded before it, the held one included.
    if (cmd == dev->GetCurrentCommandBuffer()) dev->FlushPendingDraw();
    // A storage image must go back to being an attachment before it can become anything else.
    if (old_layout == Layout::ReadWriteImage && new_layout != Layout::ColorAttachment &&
        new_layout != Layout::ReadWriteImage) {
        // The move becomes two barriers: ReadWriteImage to ShaderReadOnly is recorded as
        // ReadWriteImage to ColorAttachment, then ColorAttachment to ShaderReadOnly by the rest of
        // this call.
        TransitionSubresourcesToLayout(cmd, start_level, num_levels, old_layout, Layout::ColorAttachment);
        old_layout = Layout::ColorAttachment;
    }
    // A layout a command or shader may write in: whatever is recorded in it next may change the
    // texels, so the texture counts as written from here.
    if (new_layout != Layout::ShaderReadOnly && new_layout != Layout::TransferSrc && new_layout != Layout::BlitSrc &&
        new_layout != Layout::PresentSrc)
        MarkWritten();
    const bool depth = IsDepthStencil();
    // The feedback loop is the one layout whose masks cannot come from the tables: the attachment
    // part depends on whether this is a depth texture, and the shader's read access on what the
    // device uses for the loop.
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
    // For a format that combines depth and stencil the barrier has to name both aspects, even
    // though the clears and copies here touch depth alone. Without a stencil buffer, naming the
    // stencil aspect would be invalid.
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

    // Counts transitions into or out of ReadWriteImage for targets. A detour through
    // ColorAttachment is counted once: the inner call sees ReadWriteImage as the old layout, while
    // the outer one has by then replaced old_layout.
    if (IsRenderTargetOrDepthStencil() &&
        (old_layout == Layout::ReadWriteImage || new_layout == Layout::ReadWriteImage)) {
        g_perfmon.Put(GSPerfMon::Barriers, 1);
        g_perfmon.Put(GSPerfMon::DeviceCounter12, 1);
    }
}

// Does nothing unless a clear is pending. The render pass is ended first because Vulkan does not
// allow image clear commands inside one, and the command buffer is fetched after that.
void GSTextureVK::CommitClear() {
    if (m_state != State::Cleared) return;
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    dev->EndRenderPass();
    CommitClear(dev->GetCurrentCommandBuffer());
}

// Records the clear without looking at the state, so callers test for State::Cleared themselves,
// and cmd must be outside a render pass. The texture is left in the ClearDst layout, which matters
// to code that reads the layout afterwards. The layout passed to the clear commands must agree
// with the ClearDst row of kLayout.
void GSTextureVK::CommitClear(VkCommandBuffer cmd) {
    TransitionToLayout(cmd, Layout::ClearDst);
    if (IsDepthStencil()) {
        const VkClearDepthStencilValue cv = {m_clear_value.depth, 0u};
        const VkImageSubresourceRange srr = {VK_IMAGE_ASPECT_DEPTH_BIT, 0u, static_cast<u32>(m_mipmap_levels), 0u, 1u};
        vkCmdClearDepthStencilImage(cmd, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &srr);
    } else if (IsRenderTarget()) {
        VkClearColorValue cv = {};
        if (m_format == Format::DepthColor) {
            cv.float32[0] = m_clear_value.depth;
        } else {
            const u32 c = m_clear_value.color;
            // The lowest byte is the first component. For 0x80FF0000 the bytes from low to high
            // are 00, 00, FF, 80, which gives 0, 0, 1.0 and about 0.502 for red, green, blue and
            // alpha.
            for (int i = 0; i < 4; i++) cv.float32[i] = static_cast<float>((c >> (8 * i)) & 0xff) / 255.0f;
        }
        const VkImageSubresourceRange srr = {VK_IMAGE_ASPECT_COLOR_BIT, 0u, static_cast<u32>(m_mipmap_levels), 0u, 1u};
        vkCmdClearColorImage(cmd, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &cv, 1, &srr);
    } else {
        zvFailRel("Illegal texture type for clear.");
    }
    // Leaving the Cleared state keeps the same clear from being recorded again over whatever is
    // drawn or uploaded next.
    m_state = State::Dirty;
    MarkWritten();
}

// Picks where an upload or mipmap pass is recorded. Once the current command buffer has used the
// texture, writing through the init buffer would change what those earlier commands read, so the
// work must go in sequence, outside the render pass. Targets always take that second way.
VkCommandBuffer GSTextureVK::GetCommandBufferForUpdate() {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    // A texture the recorded draws have not used yet can be filled ahead of all of them, without
    // breaking the open render pass.
    if (IsTexture() && m_use_fence_counter != dev->GetCurrentFenceCounter()) return dev->GetCurrentInitCommandBuffer();
    dev->EndRenderPass();
    return dev->GetCurrentCommandBuffer();
}

// Empty and inverted rectangles are refused along with those out of bounds. Each level halves the
// size but never drops below 1. For block formats the limit is rounded up to whole blocks: a 2x2
// level accepts a right edge up to (2 + 3) & ~3 = 4, and a level 10 wide accepts 12.
bool GSTextureVK::IsRectInsideLevel(const GSVector4i& rect, int level) const {
    if (level < 0 || level >= m_mipmap_levels) return false;
    const int lw = std::max(m_size.x >> level, 1);
    const int lh = std::max(m_size.y >> level, 1);
    if (rect.left < 0 || rect.top < 0 || rect.right <= rect.left || rect.bottom <= rect.top) return false;
    if (!IsBlockCompressedFormat(m_format)) return rect.right <= lw && rect.bottom <= lh;
    // Block images may be copied in whole blocks past a level smaller than one block.
    return rect.right <= ((lw + 3) & ~3) && rect.bottom <= ((lh + 3) & ~3);
}

// Copies one rectangle from a buffer and puts the level back in the layout it had. An Undefined
// texture is the exception: Vulkan cannot return an image to that layout, so all of it moves to
// TransferDst and stays there, with m_layout updated. cmd must be outside a render pass.
void GSTextureVK::UpdateFromBuffer(VkCommandBuffer cmd, int level, u32 x, u32 y, u32 width, u32 height,
                                   u32 buffer_height, u32 row_length, VkBuffer buffer, u32 buffer_offset) {
    const Layout old_layout = m_layout;
    if (old_layout == Layout::Undefined)
        TransitionToLayout(cmd, Layout::TransferDst);
    else if (old_layout != Layout::TransferDst)
        TransitionSubresourcesToLayout(cmd, level, 1, old_layout, Layout::TransferDst);

    VkBufferImageCopy bic = {};

    bic.bufferOffset = buffer_offset;
    bic.bufferRowLength = row_length;
    bic.bufferImageHeight = buffer_height;
    bic.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(level), 0u, 1u};
    bic.imageOffset = {static_cast<s32>(x), static_cast<s32>(y), 0};
    bic.imageExtent = {width, height, 1u};
    vkCmdCopyBufferToImage(cmd, buffer, m_image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &bic);
    // If the texture was already in TransferDst, no transition ran and nothing else has marked it
    // as written, so this call cannot be dropped.
    MarkWritten();

    if (old_layout != Layout::TransferDst && old_layout != Layout::Undefined)
        TransitionSubresourcesToLayout(cmd, level, 1, Layout::TransferDst, old_layout);
}

// Copies whole rows, or rows of blocks for compressed formats, so 256 texel rows of BC1 are 64
// copies. The source must be readable for its full pitch on every row, the last included. When the
// pitches differ, the shorter one is copied and any padding at the end of a destination row is
// left unset.
void GSTextureVK::CopyTextureDataForUpload(GSTexture::Format format, void* dst, const void* src, u32 src_pitch,
                                           u32 upload_pitch, u32 height) {
    const u32 rows = BlocksOf(format, height);
    if (src_pitch == upload_pitch) {
        std::memcpy(dst, src, size_t{upload_pitch} * rows);
        return;
    }
    const u32 row_bytes = std::min(src_pitch, upload_pitch);
    const u8* s = static_cast<const u8*>(src);
    u8* d = static_cast<u8*>(dst);
    for (u32 r = 0; r < rows; r++, s += src_pitch, d += upload_pitch) std::memcpy(d, s, row_bytes);
}

// Makes a one-off buffer for an upload too big for the stream buffer. The caller does not free it,
// because its destruction is queued as soon as it exists; the copy must therefore be recorded
// before the current command buffer is submitted. Sizing by texel rows leaves a block format more
// room than its block rows fill. Returns a null handle on failure.
VkBuffer GSTextureVK::AllocateUploadStagingBuffer(const void* data, u32 pitch, u32 upload_pitch, u32 height) const {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const u32 size = upload_pitch * height;

    VkBufferCreateInfo bci = {};

    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo aci = {};
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    aci.usage = VMA_MEMORY_USAGE_CPU_TO_GPU;
    VmaAllocationInfo ai = {};
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    const VkResult res = vmaCreateBuffer(dev->GetAllocator(), &bci, &aci, &buffer, &allocation, &ai);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("AllocateUploadStagingBuffer", res,
                                "(AllocateUploadStagingBuffer) vmaCreateBuffer() failed: ");
        return VK_NULL_HANDLE;
    }
    // Lives exactly until the slot that records the copy completes.
    dev->DeferBufferDestruction(buffer, allocation);
    CopyTextureDataForUpload(m_format, ai.pMappedData, data, pitch, upload_pitch, height);
    // On memory that is not host-coherent the GPU would not see the bytes just written without
    // this flush.
    vmaFlushAllocation(dev->GetAllocator(), allocation, 0, size);
    return buffer;
}

// Rounds up to the device's row alignment, which Vulkan guarantees to be a power of two, as the
// mask requires. With an alignment of 64, a pitch of 100 becomes (100 + 63) & ~63 = 128.
u32 GSTextureVK::AlignUploadPitch(u32 pitch) const {
    const u32 a =
        static_cast<u32>(GSDeviceVK::GetInstance()->GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
    return (pitch + a - 1) & ~(a - 1);
}

// If the stream buffer is full, the recorded commands are submitted so that space they hold can be
// reclaimed, and the reservation is tried once more. This can replace the current command buffer,
// so callers reserve first and fetch the command buffer afterwards, as Update does by leaving that
// to FinishUpdate. fatal_on_failure sends a second failure to zvFailRel.
bool GSTextureVK::ReserveUploadMemory(u32 size, bool fatal_on_failure) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    VKStreamBuffer& sb = dev->GetTextureStreamBuffer();
    const u32 align =
        static_cast<u32>(dev->GetDeviceProperties().limits.optimalBufferCopyOffsetAlignment);
    if (sb.ReserveMemory(size, align)) return true;
    // Inside the present pass (the interface's font) the pass must be ended and begun again.
    if (dev->IsPresenting())
        dev->ExecuteCommandBufferAndRestartPresent(false, "While waiting for %u bytes in texture upload buffer", size);
    else
        dev->ExecuteCommandBuffer(false, "While waiting for %u bytes in texture upload buffer", size);
    if (sb.ReserveMemory(size, align)) return true;
    if (fatal_on_failure) zvFailRel("Failed to reserve texture upload memory");
    Console.Error("Failed to reserve texture upload memory (%u bytes).", size);
    return false;
}

// The rectangle is in texels of the given level, and pitch is the byte distance between rows in
// data. The bytes are copied before returning, so data may be freed straight away. False means a
// bad level or no upload memory; in both cases no copy has been recorded and the texture's
// contents are unchanged.
bool GSTextureVK::Update(const GSVector4i& rect, const void* data, int pitch, int level) {
    if (level < 0 || level >= m_mipmap_levels) return false;
    // Callers size the rectangle from guest registers; a copy past the level is undefined behaviour
    // that no driver reports, so debug builds stop at it.
    zvDebugAssert(IsRectInsideLevel(rect, level), "update rectangle outside the texture level");
    g_perfmon.Put(GSPerfMon::TextureUploads, 1);

    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const u32 upload_pitch = AlignUploadPitch(static_cast<u32>(pitch));
    const u32 height = static_cast<u32>(rect.height());
    const u32 size = CalcUploadSize(height, upload_pitch);

    VkBuffer buffer;
    u32 offset;
    VKStreamBuffer& sb = dev->GetTextureStreamBuffer();
    // A single upload may take at most half of the stream buffer; anything larger gets its own
    // buffer. With a 64 MiB stream buffer, an upload of exactly 32 MiB still goes through it,
    // whereas Map refuses that size.
    if (size > sb.GetCurrentSize() / 2) {
        buffer = AllocateUploadStagingBuffer(data, static_cast<u32>(pitch), upload_pitch, height);
        if (!buffer) return false;
        offset = 0;
    } else {
        if (!ReserveUploadMemory(size, false)) return false;
        CopyTextureDataForUpload(m_format, sb.GetCurrentHostPointer(), data, static_cast<u32>(pitch), upload_pitch,
                                 height);
        // The host pointer and the offset both describe the reserved range, so they are read
        // between the reservation and CommitMemory. Unmap keeps the same order.
        offset = sb.GetCurrentOffset();
        sb.CommitMemory(size);
        buffer = sb.GetBuffer();
    }
    FinishUpdate(rect, level, upload_pitch, buffer, offset);
    return true;
}

// The shared end of Update and Unmap: the data is already in the buffer, and this records the
// copy. The command buffer is chosen here, after the memory was reserved, because the reservation
// may have submitted the previous one.
void GSTextureVK::FinishUpdate(const GSVector4i& rect, int level, u32 upload_pitch, VkBuffer buffer, u32 offset) {
    const VkCommandBuffer cmd = GetCommandBufferForUpdate();
    if (m_layout == Layout::Undefined) TransitionToLayout(cmd, Layout::TransferDst);

    if (IsRenderTarget()) {
        // A partial upload leaves texels that should still show the clear, so the pending clear is
        // recorded before the copy; recorded after it, the clear would wipe out the new data.
        if (rect.left != 0 || rect.top != 0 || rect.right != m_size.x || rect.bottom != m_size.y) {
            if (m_state == State::Cleared) CommitClear(cmd);
        } else {
            // The upload overwrites everything: a pending clear would only be wasted work.
            m_state = State::Dirty;
        }
    }

    const u32 height = static_cast<u32>(rect.height());
    const u32 block = GetCompressedBlockSize();
    // The buffer's image height must be a whole number of blocks. For a height of 6 and blocks of
    // 4 it is (6 + 3) / 4 * 4 = 8, while with a block size of 1 it stays 6. The copied extent
    // keeps the real height.
    UpdateFromBuffer(cmd, level, static_cast<u32>(rect.left), static_cast<u32>(rect.top),
                     static_cast<u32>(rect.width()), height, (height + block - 1) / block * block,
                     CalcUploadRowLengthFromPitch(upload_pitch), buffer, offset);
    // All levels move, not just the one uploaded, which keeps m_layout true for the whole texture
    // and leaves it ready for sampling.
    TransitionToLayout(cmd, Layout::ShaderReadOnly);

    // Only new data in level 0 makes the smaller levels out of date, since they are derived from
    // it. Render targets do not raise the flag here.
    if (IsTexture() && level == 0) m_generate_mipmaps_pending = true;
}

// Lends the caller a pointer into the stream buffer, not into the image. Until Unmap the range is
// reserved but not committed, so no other upload may use the stream buffer in between. A null rect
// means the whole texture. Block formats, bad levels and areas of half the stream buffer or more
// return false with nothing reserved.
bool GSTextureVK::Map(GSMap& m, const GSVector4i* rect, int level) {
    if (level < 0 || level >= m_mipmap_levels || IsBlockCompressedFormat(m_format)) return false;
    const GSVector4i area = rect ? *rect : GetRect();
    zvDebugAssert(IsRectInsideLevel(area, level), "map rectangle outside the texture level");
    const u32 pitch = AlignUploadPitch(CalcUploadPitch(static_cast<u32>(area.width())));
    const u32 size = CalcUploadSize(static_cast<u32>(area.height()), pitch);
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    VKStreamBuffer& sb = dev->GetTextureStreamBuffer();
    // Mapping has no staging path: the caller falls back to Update.
    if (size >= sb.GetCurrentSize() / 2) return false;
    ReserveUploadMemory(size, true);
    // Unmap takes no arguments and works from these two fields, so a texture can have just one
    // mapping open at a time.
    m_map_level = level;
    m_map_area = area;
    m.bits = sb.GetCurrentHostPointer();
    m.pitch = static_cast<int>(pitch);
    return true;
}

// Works out the pitch and size again from the saved area with the same formulas as Map; the two
// must change together, or the committed range would not match what the caller filled. It must
// follow a Map that returned true.
void GSTextureVK::Unmap() {
    g_perfmon.Put(GSPerfMon::TextureUploads, 1);
    const u32 pitch = AlignUploadPitch(CalcUploadPitch(static_cast<u32>(m_map_area.width())));
    const u32 size = CalcUploadSize(static_cast<u32>(m_map_area.height()), pitch);
    VKStreamBuffer& sb = GSDeviceVK::GetInstance()->GetTextureStreamBuffer();
    const u32 offset = sb.GetCurrentOffset();
    sb.CommitMemory(size);
    FinishUpdate(m_map_area, m_map_level, pitch, sb.GetBuffer(), offset);
}

// Fills each level from the one above it with a linear blit, so the order from large to small
// matters. Sizes halve with a floor of 1: a 10x6 texture gives 5x3, then 2x1, then 1x1. With a
// single level the loop does not run.
void GSTextureVK::GenerateMipmap() {
    const VkCommandBuffer cmd = GetCommandBufferForUpdate();
    // An Undefined texture is moved as a whole first, because the loop returns every level to
    // m_layout and no image can be returned to Undefined.
    if (m_layout == Layout::Undefined) TransitionToLayout(cmd, Layout::BlitSrc);
    for (int i = 1; i < m_mipmap_levels; i++) {
        const int sw = std::max(m_size.x >> (i - 1), 1), sh = std::max(m_size.y >> (i - 1), 1);
        const int dw = std::max(m_size.x >> i, 1), dh = std::max(m_size.y >> i, 1);
        // The level written in the last round is the source of this one. Its way from BlitDst to
        // m_layout and on to BlitSrc is what makes the blit below wait for the previous one.
        if (m_layout != Layout::BlitSrc) TransitionSubresourcesToLayout(cmd, i - 1, 1, m_layout, Layout::BlitSrc);
        if (m_layout != Layout::BlitDst) TransitionSubresourcesToLayout(cmd, i, 1, m_layout, Layout::BlitDst);

        VkImageBlit blit = {};

        blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(i - 1), 0u, 1u};
        blit.srcOffsets[1] = {sw, sh, 1};
        blit.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, static_cast<u32>(i), 0u, 1u};
        blit.dstOffsets[1] = {dw, dh, 1};
        vkCmdBlitImage(cmd, m_image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_image,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_LINEAR);
        MarkWritten();

        if (m_layout != Layout::BlitSrc) TransitionSubresourcesToLayout(cmd, i - 1, 1, Layout::BlitSrc, m_layout);
        if (m_layout != Layout::BlitDst) TransitionSubresourcesToLayout(cmd, i, 1, Layout::BlitDst, m_layout);
    }
}

VkFramebuffer GSTextureVK::GetFramebuffer(bool colour_feedback_loop) {
    return GetLinkedFramebuffer(nullptr, colour_feedback_loop, false);
}

// Returns the framebuffer for this texture and an optional partner, creating it on first use. The
// partner and both flags are part of the key, since the flags change the render pass it is built
// with. Existing contents are loaded and stored, so drawing adds to them. The handle belongs to
// the textures, so callers must not destroy it. Null is returned, and nothing cached, when the
// render pass or framebuffer cannot be made.
VkFramebuffer GSTextureVK::GetLinkedFramebuffer(GSTextureVK* partner, bool colour_feedback_loop,
                                                bool depth_sampling) {
    zvAssertRel(!IsTexture(), "Texture is a render target");
    for (const FramebufferEntry& fb : m_framebuffers) {
        if (fb.partner == partner && fb.colour_feedback_loop == colour_feedback_loop &&
            fb.depth_sampling == depth_sampling)
            return fb.framebuffer;
    }
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const VkFormat colour = IsDepthStencil() ? VK_FORMAT_UNDEFINED : m_vk_format;
    const VkFormat depth = IsDepthStencil() ? m_vk_format : (partner ? partner->m_vk_format : VK_FORMAT_UNDEFINED);
    const VkRenderPass rp = dev->GetRenderPass(
        colour, depth, VK_ATTACHMENT_LOAD_OP_LOAD, VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_LOAD,
        VK_ATTACHMENT_STORE_OP_STORE, VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
        colour_feedback_loop, depth_sampling);
    if (!rp) return VK_NULL_HANDLE;

    Vulkan::FramebufferBuilder fbb;
    // Attachments are matched to the render pass by position: this texture comes first and the
    // partner second, so the order must agree with the formats passed to GetRenderPass.
    fbb.AddAttachment(GetAttachmentView());
    if (partner) fbb.AddAttachment(partner->GetAttachmentView());
    // Never larger than an attachment: a smaller partner bounds it.
    const int fw = partner ? std::min(m_size.x, partner->m_size.x) : m_size.x;
    const int fh = partner ? std::min(m_size.y, partner->m_size.y) : m_size.y;
    // A 640x448 target with a 512x512 partner gives a 512x448 framebuffer.
    fbb.SetSize(static_cast<u32>(fw), static_cast<u32>(fh), 1);
    fbb.SetRenderPass(rp);
    const VkFramebuffer fb = fbb.Create(dev->GetDevice());
    if (!fb) return VK_NULL_HANDLE;

    // Both textures record the same handle, each naming the other as partner. Whichever is
    // destroyed first finds the other through this entry and removes the matching one there, so
    // the framebuffer is destroyed once.
    m_framebuffers.push_back({depth_sampling, colour_feedback_loop, fb, partner});
    if (partner) partner->m_framebuffers.push_back({depth_sampling, colour_feedback_loop, fb, this});
    return fb;
}

// ---- readback buffers ----

std::unique_ptr<GSDownloadTextureVK> GSDownloadTextureVK::Create(u32 width, u32 height, GSTexture::Format format) {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const u32 size = GetBufferSize(width, height, format,
                                   static_cast<u32>(dev->GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment));
    VkBufferCreateInfo bci = {};

    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    // The buffer stays mapped for its whole life, and cached memory is preferred because the CPU
    // reads from it; uncached reads are slow. Cached memory may not be coherent, which is why Map
    // invalidates it.
    VmaAllocationCreateInfo aci = {};
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    aci.usage = VMA_MEMORY_USAGE_GPU_TO_CPU;
    aci.preferredFlags = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    VmaAllocationInfo ai = {};
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation allocation = nullptr;
    const VkResult res = vmaCreateBuffer(dev->GetAllocator(), &bci, &aci, &buffer, &allocation, &ai);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("Create", res, "vmaCreateBuffer() failed: ");
        return {};
    }
    std::unique_ptr<GSDownloadTextureVK> tex(new GSDownloadTextureVK(width, height, format));
    tex->m_allocation = allocation;
    tex->m_buffer = buffer;
    tex->m_buffer_size = size;
    tex->m_map_pointer = static_cast<const u8*>(ai.pMappedData);
    return tex;
}

// The last copy may still be running on the GPU, so the buffer is queued for destruction and not
// freed here. With no device left there is nothing to queue it on.
GSDownloadTextureVK::~GSDownloadTextureVK() {
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    if (m_buffer && dev && dev->GetDevice()) dev->DeferBufferDestruction(m_buffer, m_allocation);
}

// Records a copy from one level of the texture into this buffer and returns without waiting, so
// the bytes are valid only after Flush. A source that is not Undefined gets its layout back
// afterwards. Both rectangles must be non-empty, and src_rect is in texels of src_level.
void GSDownloadTextureVK::CopyFromTexture(const GSVector4i& dst_rect, GSTexture* stex, const GSVector4i& src_rect,
                                          u32 src_level, bool use_transfer_pitch) {
    GSTextureVK* const src = static_cast<GSTextureVK*>(stex);
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    const u32 row_align = static_cast<u32>(dev->GetDeviceProperties().limits.optimalBufferCopyRowPitchAlignment);
    // The pitch is fitted either to this transfer alone or to the full buffer width. It is kept in
    // a member because Map needs the same value later to work out which bytes the copy covered.
    m_current_pitch = GetTransferPitch(use_transfer_pitch ? static_cast<u32>(dst_rect.width()) : m_width, row_align);
    u32 copy_offset, copy_size, copy_rows;
    GetTransferSize(dst_rect, &copy_offset, &copy_size, &copy_rows);
    // The copy must stay inside our buffer and the source level; neither is checked by Vulkan.
    zvDebugAssert(size_t{copy_offset} + size_t{copy_rows - 1} * m_current_pitch + copy_size <= m_buffer_size,
             "readback rectangle outside the download buffer");
    zvDebugAssert(src->IsRectInsideLevel(src_rect, static_cast<int>(src_level)), "readback rectangle outside the texture");
    g_perfmon.Put(GSPerfMon::Readbacks, 1);

    dev->EndRenderPass();
    const VkCommandBuffer cmd = dev->GetCurrentCommandBuffer();
    if (src->GetState() == GSTexture::State::Cleared) src->CommitClear(cmd);

    // Read after the clear, which may have changed it to ClearDst. An Undefined source is moved as
    // a whole and stays in TransferSrc, one already in TransferSrc needs no barrier, and otherwise
    // just the level being read is moved and later moved back.
    const GSTextureVK::Layout old_layout = src->GetLayout();
    const bool one_level = old_layout != GSTextureVK::Layout::Undefined && old_layout != GSTextureVK::Layout::TransferSrc;
    if (old_layout == GSTextureVK::Layout::Undefined)
        src->TransitionToLayout(cmd, GSTextureVK::Layout::TransferSrc);
    else if (one_level)
        src->TransitionSubresourcesToLayout(cmd, static_cast<int>(src_level), 1, old_layout,
                                            GSTextureVK::Layout::TransferSrc);

    VkBufferImageCopy bic = {};

    bic.bufferOffset = copy_offset;
    bic.bufferRowLength = GSTexture::CalcUploadRowLengthFromPitch(m_format, m_current_pitch);
    bic.bufferImageHeight = 0;
    bic.imageSubresource = {src->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, src_level,
                            0u, 1u};
    bic.imageOffset = {src_rect.left, src_rect.top, 0};
    bic.imageExtent = {static_cast<u32>(src_rect.width()), static_cast<u32>(src_rect.height()), 1u};
    vkCmdCopyImageToBuffer(cmd, src->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, m_buffer, 1, &bic);

    // Makes the copied bytes available to the host. Waiting for the fence shows that the copy has
    // finished, but does not by itself make its writes visible to CPU reads.
    VkBufferMemoryBarrier2 bmb = {};

    bmb.sType = VK_STRUCTURE_TYPE_BUFFER_MEMORY_BARRIER_2;
    bmb.srcStageMask = VK_PIPELINE_STAGE_2_COPY_BIT;
    bmb.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
    bmb.dstStageMask = VK_PIPELINE_STAGE_2_HOST_BIT;
    bmb.dstAccessMask = VK_ACCESS_2_HOST_READ_BIT;
    bmb.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    bmb.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    bmb.buffer = m_buffer;
    bmb.offset = copy_offset;
    // The last row counts only its own bytes and not the full pitch: 4 rows of 100 bytes at a
    // pitch of 256 span 3 * 256 + 100 = 868 bytes. At least one row is required, since copy_rows -
    // 1 is unsigned and would wrap at zero.
    bmb.size = VkDeviceSize{copy_rows - 1} * m_current_pitch + copy_size;
    VkDependencyInfo dep = {};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.bufferMemoryBarrierCount = 1;
    dep.pBufferMemoryBarriers = &bmb;
    vkCmdPipelineBarrier2KHR(cmd, &dep);

    if (one_level)
        src->TransitionSubresourcesToLayout(cmd, static_cast<int>(src_level), 1, GSTextureVK::Layout::TransferSrc,
                                            old_layout);
    // Marks the source as used by this command buffer. Without it, GetCommandBufferForUpdate could
    // put a later upload in the init buffer, which runs first, and the readback would then return
    // the newer texels.
    src->SetUseFenceCounter(dev->GetCurrentFenceCounter());

    // Flush compares this value with the device's counters to learn whether the copy has been
    // submitted and finished. A later copy overwrites it, so Flush waits for the latest one.
    m_copy_fence_counter = dev->GetCurrentFenceCounter();
    m_needs_cache_invalidate = true;
    m_needs_flush = true;
}

// Drops stale CPU cache lines so that reads see what the GPU wrote; the memory itself has been
// mapped since creation. It does not wait for the copy, so Flush has to come first. The byte range
// relies on the pitch left by the last CopyFromTexture.
bool GSDownloadTextureVK::Map(const GSVector4i& rect) {
    if (m_needs_cache_invalidate) {
        u32 copy_offset, copy_size, copy_rows;
        GetTransferSize(rect, &copy_offset, &copy_size, &copy_rows);
        vmaInvalidateAllocation(GSDeviceVK::GetInstance()->GetAllocator(), m_allocation, copy_offset,
                                VkDeviceSize{copy_rows - 1} * m_current_pitch + copy_size);
        m_needs_cache_invalidate = false;
    }
    return true;
}

// Waits for the last copy, at most once per copy. Say it was recorded under counter 12. If 12 has
// completed, there is nothing to do. If 12 is still the current counter, the commands have not
// been submitted, and waiting without submitting them would never end, so they are executed first.
// If the device has moved on to 14 with only 11 completed, waiting for 12 is enough.
void GSDownloadTextureVK::Flush() {
    if (!m_needs_flush) return;
    m_needs_flush = false;
    GSDeviceVK* dev = GSDeviceVK::GetInstance();
    if (dev->GetCompletedFenceCounter() >= m_copy_fence_counter) return;
    if (dev->GetCurrentFenceCounter() == m_copy_fence_counter) {
        dev->EndRenderPass();
        dev->ExecuteCommandBufferForReadback();
    } else {
        dev->WaitForFenceCounter(m_copy_fence_counter);
    }
}
