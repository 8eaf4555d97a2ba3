// Shared pieces of the Vulkan texture and draw tests: the device kit of the device tests, readback of
// a texture rectangle, and counters wrapped around single entry points of the loaded table.
#pragma once

#include "../zorvexgs_vk/vk_kit.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"

#include <cstring>
#include <random>
#include <vector>

namespace vkdraw {

// Bytes of one texel row (or block row) of width texels.
inline u32 RowBytes(GSTexture::Format f, int width) { return GSTexture::CalcUploadPitch(f, static_cast<u32>(width)); }
inline u32 Rows(GSTexture::Format f, int height) {
    return GSTexture::IsBlockCompressedFormat(f) ? static_cast<u32>((height + 3) / 4) : static_cast<u32>(height);
}

inline std::vector<u8> RandomBytes(size_t n, u32 seed) {
    std::mt19937 rng(seed);
    std::vector<u8> v(n);
    for (u8& b : v) b = static_cast<u8>(rng());
    return v;
}

// The rectangle of a level, read back through a download texture of the level's size, tightly packed.
inline std::vector<u8> Readback(GSTexture* tex, const GSVector4i& rect, int level = 0) {
    GSDeviceVK* d = GSDeviceVK::GetInstance();
    const int lw = std::max(tex->GetWidth() >> level, 1), lh = std::max(tex->GetHeight() >> level, 1);
    std::unique_ptr<GSDownloadTexture> dl =
        d->CreateDownloadTexture(static_cast<u32>(lw), static_cast<u32>(lh), tex->GetFormat());
    if (!dl) return {};
    dl->CopyFromTexture(rect, tex, rect, static_cast<u32>(level), true);
    const u32 stride = RowBytes(tex->GetFormat(), rect.width());
    std::vector<u8> out(size_t{stride} * Rows(tex->GetFormat(), rect.height()));
    if (!dl->ReadTexels(rect, out.data(), stride)) return {};
    return out;
}

// Counts calls of one entry point while it lives, passing each on to the real function.
#define VKDRAW_COUNTER(name, ret, params, args)                                 \
    struct name##Counter {                                                      \
        static inline u32 calls = 0;                                            \
        static inline PFN_##name real = nullptr;                                \
        static ret VKAPI_CALL Hook params {                                     \
            calls++;                                                            \
            return real args;                                                   \
        }                                                                       \
        name##Counter() {                                                       \
            calls = 0;                                                          \
            real = name;                                                        \
            name = Hook;                                                        \
        }                                                                       \
        ~name##Counter() { name = real; }                                       \
    }

VKDRAW_COUNTER(vkCmdClearColorImage, void,
               (VkCommandBuffer c, VkImage i, VkImageLayout l, const VkClearColorValue* v, uint32_t n,
                const VkImageSubresourceRange* r),
               (c, i, l, v, n, r));
VKDRAW_COUNTER(vkCmdClearDepthStencilImage, void,
               (VkCommandBuffer c, VkImage i, VkImageLayout l, const VkClearDepthStencilValue* v, uint32_t n,
                const VkImageSubresourceRange* r),
               (c, i, l, v, n, r));
VKDRAW_COUNTER(vkCmdBlitImage, void,
               (VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
                const VkImageBlit* r, VkFilter f),
               (c, s, sl, d, dl, n, r, f));
VKDRAW_COUNTER(vkDestroyFramebuffer, void, (VkDevice d, VkFramebuffer f, const VkAllocationCallbacks* a), (d, f, a));
VKDRAW_COUNTER(vkQueueSubmit, VkResult, (VkQueue q, uint32_t n, const VkSubmitInfo* s, VkFence f), (q, n, s, f));
VKDRAW_COUNTER(vkCmdCopyImage, void,
               (VkCommandBuffer c, VkImage s, VkImageLayout sl, VkImage d, VkImageLayout dl, uint32_t n,
                const VkImageCopy* r),
               (c, s, sl, d, dl, n, r));
VKDRAW_COUNTER(vkCmdBindPipeline, void, (VkCommandBuffer c, VkPipelineBindPoint b, VkPipeline p), (c, b, p));
VKDRAW_COUNTER(vkCmdSetViewport, void, (VkCommandBuffer c, uint32_t f, uint32_t n, const VkViewport* v), (c, f, n, v));
VKDRAW_COUNTER(vkCmdSetScissor, void, (VkCommandBuffer c, uint32_t f, uint32_t n, const VkRect2D* r), (c, f, n, r));
VKDRAW_COUNTER(vkCmdPushDescriptorSetKHR, void,
               (VkCommandBuffer c, VkPipelineBindPoint b, VkPipelineLayout l, uint32_t s, uint32_t n,
                const VkWriteDescriptorSet* w),
               (c, b, l, s, n, w));
VKDRAW_COUNTER(vkCmdBeginRenderPass, void, (VkCommandBuffer c, const VkRenderPassBeginInfo* i, VkSubpassContents s),
               (c, i, s));
VKDRAW_COUNTER(vkCmdDraw, void, (VkCommandBuffer c, uint32_t v, uint32_t i, uint32_t fv, uint32_t fi),
               (c, v, i, fv, fi));
VKDRAW_COUNTER(vkCmdBindDescriptorSets, void,
               (VkCommandBuffer c, VkPipelineBindPoint b, VkPipelineLayout l, uint32_t f, uint32_t n,
                const VkDescriptorSet* s, uint32_t dn, const uint32_t* d),
               (c, b, l, f, n, s, dn, d));
VKDRAW_COUNTER(vkCmdBindIndexBuffer, void, (VkCommandBuffer c, VkBuffer b, VkDeviceSize o, VkIndexType t),
               (c, b, o, t));
VKDRAW_COUNTER(vkCmdDrawIndexed, void,
               (VkCommandBuffer c, uint32_t n, uint32_t i, uint32_t fi, int32_t vo, uint32_t fin),
               (c, n, i, fi, vo, fin));

// Leaves less than one stretch quad (128 bytes) free in the vertex ring, all of it used by the
// command buffer being recorded, so the next vertex upload flushes the command buffer first.
inline void FillVertexRing(GSDeviceVK* d) {
    d->ExecuteCommandBuffer(true);
    const std::vector<u8> one(32);
    d->IASetVertexBuffer(one.data(), 32, 1);  // the ring takes back what the GPU has finished
    VKStreamBuffer& sb = d->GetVertexStreamBuffer();
    const u32 left = sb.GetCurrentSize() - sb.GetCurrentOffset();
    const std::vector<u8> filler(left - 64);
    d->IASetVertexBuffer(filler.data(), 32, filler.size() / 32);
}

// Counts clears inside render passes and keeps the first rectangle of the last one.
struct vkCmdClearAttachmentsCounter {
    static inline u32 calls = 0;
    static inline VkRect2D last_rect = {};
    static inline PFN_vkCmdClearAttachments real = nullptr;
    static void VKAPI_CALL Hook(VkCommandBuffer c, uint32_t n, const VkClearAttachment* a, uint32_t rn,
                                const VkClearRect* r) {
        calls++;
        if (rn > 0) last_rect = r[0].rect;
        real(c, n, a, rn, r);
    }
    vkCmdClearAttachmentsCounter() {
        calls = 0;
        last_rect = {};
        real = vkCmdClearAttachments;
        vkCmdClearAttachments = Hook;
    }
    ~vkCmdClearAttachmentsCounter() { vkCmdClearAttachments = real; }
};

}  // namespace vkdraw
