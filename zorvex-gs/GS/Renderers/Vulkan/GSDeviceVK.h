// The Vulkan device: loader, instance and device bring-up, command slots with fence counters and
// deferred destruction, stream buffers, the shader cache and the fixed render passes and pipelines.
// Everything runs on the thread that drives the GS; s_instance_mutex alone guards the loader and the
// instance against the adapter queries.
#pragma once

#include "GS/Renderers/Common/GSDevice.h"
#include "GS/Renderers/Common/GSHWDrawConfig.h"
#include "GS/Renderers/Common/GSTexture.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "GS/Renderers/Vulkan/VKLoader.h"
#include "GS/Renderers/Vulkan/VKMemoryAllocator.h"
#include "GS/Renderers/Vulkan/ReadbackSpinManager.h"
#include "GS/Renderers/Vulkan/VKStreamBuffer.h"
#include "GS/Renderers/Vulkan/VKSwapChain.h"

#include <array>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

struct GSAdapterInfo {
    std::string name;
    std::vector<std::string> fullscreen_modes;
    u32 max_texture_size = 0;
    u32 max_upscale_multiplier = 0;
};

// Device options that have no key in the options text: they keep these defaults in the program, and
// tests set them to reach the paths they guard.
struct VKDeviceOptions {
    bool disable_framebuffer_fetch = false;
    bool disable_vertex_shader_expand = false;
    s8 override_texture_barriers = -1;
    bool allow_vs_storage_buffer = false;
    bool spin_gpu_during_readbacks = false;
    bool spin_cpu_during_readbacks = false;
    bool no_shader_cache = false;
};
extern VKDeviceOptions g_vk_device_options;

class GSTextureVK;

namespace ReplaceVK {
// Stands in for vkCmdPipelineBarrier2KHR on drivers without synchronization2: one legacy barrier per
// barrier of the dependency info.
void VKAPI_CALL CmdPipelineBarrier2(VkCommandBuffer cmd, const VkDependencyInfo* info);
}  // namespace ReplaceVK

class GSDeviceVK final : public GSDevice {
public:
    struct OptionalExtensions {
        bool vk_ext_provoking_vertex : 1;
        bool vk_ext_memory_budget : 1;
        bool vk_ext_calibrated_timestamps : 1;
        bool vk_ext_rasterization_order_attachment_access : 1;
        bool vk_ext_full_screen_exclusive : 1;
        bool vk_ext_line_rasterization : 1;
        bool vk_swapchain_maintenance1 : 1;
        bool vk_swapchain_maintenance1_khr : 1;
        bool vk_khr_driver_properties : 1;
        bool vk_khr_shader_non_semantic_info : 1;
        bool vk_khr_synchronization2 : 1;
        bool vk_ext_attachment_feedback_loop_layout : 1;
        bool vk_ext_fragment_shader_interlock : 1;
    };

    enum class WaitType : u8 { None = 0, Sleep = 1, Spin = 2 };
    static WaitType GetWaitType(bool wait, bool spin) {
        return !wait ? WaitType::None : (spin ? WaitType::Spin : WaitType::Sleep);
    }

    // The render-pass cache key: formats in 8 bits each, then the load and store ops and the two
    // feedback bits.
    union RenderPassCacheKey {
        struct {
            u32 color_format : 8;
            u32 depth_format : 8;
            u32 color_load_op : 2;
            u32 color_store_op : 1;
            u32 depth_load_op : 2;
            u32 depth_store_op : 1;
            u32 stencil_load_op : 2;
            u32 stencil_store_op : 1;
            u32 color_feedback_loop : 1;
            u32 depth_sampling : 1;
            u32 : 5;
        };
        u32 key;
    };

    using GPUList = std::vector<std::pair<VkPhysicalDevice, GSAdapterInfo>>;

    enum : u32 { NUM_COMMAND_BUFFERS = 3 };
    enum : u32 {
        VERTEX_BUFFER_SIZE = 32 * 1024 * 1024,
        INDEX_BUFFER_SIZE = 16 * 1024 * 1024,
        VERTEX_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024,
        FRAGMENT_UNIFORM_BUFFER_SIZE = 8 * 1024 * 1024,
        TEXTURE_BUFFER_SIZE = 64 * 1024 * 1024,
        EXPANSION_INDEX_BUFFER_SIZE = 196596,
    };

    GSDeviceVK();
    ~GSDeviceVK() override;

    static GSDeviceVK* GetInstance() { return static_cast<GSDeviceVK*>(g_gs_device.get()); }

    // ---- bring-up (create) ----
    static std::vector<GSAdapterInfo> GetAdapterInfo();
    static bool IsSuitableDefaultRenderer();
    static GPUList EnumerateGPUs();
    static GPUList EnumerateGPUs(VkInstance instance);
    static VkInstance CreateVulkanInstance(const WindowInfo& wi, OptionalExtensions* oe, bool enable_debug_utils,
                                           bool enable_validation_layer);
    static bool SelectInstanceExtensions(std::vector<const char*>* extension_list, const WindowInfo& wi,
                                         OptionalExtensions* oe, bool enable_debug_utils);

    // ---- lifetime ----
    bool Create(GSVSyncMode vsync_mode, bool allow_present_throttle) override;
    void Destroy() override;
    RenderAPI GetRenderAPI() const override { return RenderAPI::Vulkan; }
    std::string GetDriverInfo() const override;
    bool SetGPUTimingEnabled(bool enabled) override;
    float GetAndResetAccumulatedGPUTime() override;
    bool SetGPUPipelineStatisticsEnabled(bool enabled) override;
    std::pair<u64, u64> GetAndResetAccumulatedGPUPipelineStatistics() override;
    void ClearSamplerCache() override;
    // Debug groups and markers record nothing in this library.
    void PushDebugGroup(const char*, ...) override {}
    void PopDebugGroup() override {}
    void InsertDebugMessage(DebugMessageCategory, const char*, ...) override {}

    // ---- textures, utility draws and the presentation passes ----
    GSTexture* CreateSurface(TextureUsage usage, int width, int height, int levels, GSTexture::Format format) override;
    void DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect, const GSRegPMODE& PMODE,
                 const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) override;
    void DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                     ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb) override;
    void DoFXAA(GSTexture* sTex, GSTexture* dTex) override;
    void DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) override;
    bool DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) override;
    using GSDevice::DoStretchRect;
    void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                       ShaderConvertSelector sel, Filter filter) override;
    // ---- presentation (swap chain on the program's window) ----
    bool HasSurface() const override { return static_cast<bool>(m_swap_chain); }
    void DestroySurface() override;
    bool UpdateWindow() override;
    void ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) override;
    bool SupportsExclusiveFullscreen() const override { return false; }
    PresentResult BeginPresent(bool frame_skip) override;
    void EndPresent() override;
    void SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) override;
    void DoStretchRect(GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader,
                       Filter filter) override;
    std::unique_ptr<GSDownloadTexture> CreateDownloadTexture(u32 width, u32 height, GSTexture::Format format) override;
    void CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) override;
    void PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                     PresentShader shader, float shaderTime, Filter filter) override;
    // Runs of rectangles with the same source, filter and write mask become one indexed draw each.
    void DrawMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex,
                               ShaderConvertSelector shader) override;
    bool CanDrawSharedWords() const override { return true; }
    bool DrawSharedWords(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, SharedWords form,
                         GSTexture* words, const GSVector2i& words_origin) override;
    void UpdateCLUTTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex, u32 dOffset,
                           u32 dSize) override;
    void ConvertToIndexedTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, u32 SBW, u32 SPSM,
                                 GSTexture* dTex, u32 DBW, u32 DPSM) override;
    void ConvertToIndexedArea(GSTexture* sTex, float sScale, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW,
                              const GSVector4i& area) override;
    void FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, u32 downsample_factor,
                                   const GSVector2T<int>& clamp_min, const GSVector4& dRect) override;
    void RenderHW(GSHWDrawConfig& config) override;

    // ---- accessors ----
    VkInstance GetVulkanInstance() const { return m_instance; }
    VkPhysicalDevice GetPhysicalDevice() const { return m_physical_device; }
    VkDevice GetDevice() const { return m_device; }
    VmaAllocator GetAllocator() const { return m_allocator; }
    const VkPhysicalDeviceProperties& GetDeviceProperties() const { return m_device_properties; }
    const VkPhysicalDeviceFeatures& GetDeviceFeatures() const { return m_device_features; }
    const OptionalExtensions& GetOptionalExtensions() const { return m_optional_extensions; }
    bool IsDeviceLost() const { return m_device_lost; }
    bool IsSpinCapable() const { return m_spin_capable; }
    bool IsSpinOnGraphicsQueue() const { return m_spin_on_graphics_queue; }
    u32 GetCalibratedTimeDomain() const { return m_calibrated_time_domain; }
    bool IsGPUTimingSupported() const { return m_gpu_timing_supported; }
    u32 GetGraphicsQueueFamilyIndex() const { return m_graphics_queue_family_index; }
    u32 GetPresentQueueFamilyIndex() const { return m_present_queue_family_index; }
    VKSwapChain* GetSwapChain() const { return m_swap_chain.get(); }
    bool IsSwapChainOutOfDate() const { return m_swap_chain_out_of_date; }
    // The format the present passes draw in: the swap chain's, or the colour format without one.
    VkFormat GetPresentFormat() const {
        const VkFormat f = m_swap_chain ? m_swap_chain->GetTextureFormat() : VK_FORMAT_UNDEFINED;
        return f != VK_FORMAT_UNDEFINED ? f : VK_FORMAT_R8G8B8A8_UNORM;
    }
    bool IsPresenting() const { return m_is_presenting; }
    bool BeginPresentRenderPass(VkRenderPass render_pass, const GSVector4i& rect, GSTextureVK* target);
    void EndPresentRenderPass();
    // Begins the present pass again on the acquired image, keeping what it holds.
    void ReopenPresentRenderPass();
    void RenderBlankFrame();
    bool CompileImGuiPipeline();
    void RenderImGui();
    VkImageLayout GetFeedbackLoopLayout() const;
    VkAccessFlags GetFeedbackLoopInputAccessFlags() const;
    VkDependencyFlags GetFeedbackBarrierDependencyFlags() const;
    VkFormat LookupNativeFormat(GSTexture::Format format) const;
    VkFormat LookupDepthFormat() const {
        return m_features.stencil_buffer ? VK_FORMAT_D32_SFLOAT_S8_UINT : VK_FORMAT_D32_SFLOAT;
    }

    // ---- bound state and render passes ----
    enum FeedbackLoopFlag : u8 { FeedbackLoopFlag_None = 0, ColorFeedback = 1, DepthSampled = 2, DepthFeedback = 4 };
    enum : u32 { NUM_TFX_TEXTURES = 7 };
    enum : u32 {
        DIRTY_FLAG_TFX_TEXTURES = 0x7F,
        DIRTY_FLAG_TFX_UBO = 0x80,
        DIRTY_FLAG_UTILITY_TEXTURE = 0x100,
        DIRTY_FLAG_BLEND_CONSTANTS = 0x200,
        DIRTY_FLAG_LINE_WIDTH = 0x400,
        DIRTY_FLAG_INDEX_BUFFER = 0x800,
        DIRTY_FLAG_VIEWPORT = 0x1000,
        DIRTY_FLAG_SCISSOR = 0x2000,
        DIRTY_FLAG_PIPELINE = 0x4000,
        DIRTY_FLAG_VS_CONSTANT_BUFFER = 0x8000,
        DIRTY_FLAG_PS_CONSTANT_BUFFER = 0x10000,
        DIRTY_FLAG_VS_PUSH_CONSTANTS = 0x20000,
        DIRTY_BASE_STATE = DIRTY_FLAG_INDEX_BUFFER | DIRTY_FLAG_PIPELINE | DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR |
                           DIRTY_FLAG_BLEND_CONSTANTS | DIRTY_FLAG_LINE_WIDTH,
        DIRTY_FLAG_ALL = 0x3FF7F,
    };
    enum : u32 { LAYOUT_KIND_NONE = 0, LAYOUT_KIND_TFX = 1, LAYOUT_KIND_UTILITY = 2 };
    void EndRenderPass();
    bool InRenderPass() const { return m_current_render_pass != VK_NULL_HANDLE; }
    VkRenderPass GetCurrentRenderPass() const { return m_current_render_pass; }
    void BeginRenderPass(VkRenderPass rp, const GSVector4i& area);
    void BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, const VkClearValue* cv, u32 cv_count);
    void BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, u32 clear_color);
    void BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, float depth, u8 stencil);
    void SetViewport(const VkViewport& viewport);
    void SetScissor(const GSVector4i& scissor);
    void SetPipeline(VkPipeline pipeline);
    void SetIndexBuffer(VkBuffer buffer);
    void SetBlendConstants(u8 color);
    void SetLineWidth(float width);
    void SetUtilityTexture(GSTexture* tex, VkSampler sampler);
    void SetUtilityPushConstants(const void* data, u32 size);
    void OMSetRenderTargets(GSTexture* rt, GSTexture* ds, const GSVector4i& scissor, u8 feedback_flags = 0,
                            const GSVector2T<int>& fallback_size = GSVector2T<int>(1, 1));
    // A texture being destroyed leaves every binding that holds it.
    void UnbindTexture(GSTextureVK* tex);
    void ApplyBaseState(u32 flags, VkCommandBuffer cmd);
    bool ApplyUtilityState(bool already_executed = false);
    void InvalidateCachedState();
    void SetInitialState(VkCommandBuffer cmd);
    u32 GetDirtyFlags() const { return m_dirty_flags; }
    GSTextureVK* GetCurrentRenderTarget() const { return m_current_render_target; }
    GSTextureVK* GetCurrentDepthTarget() const { return m_current_depth_target; }
    VkFramebuffer GetCurrentFramebuffer() const { return m_current_framebuffer; }
    // Devices of this vendor keep pending clears of bound targets for the next render pass.
    bool IsNvidiaClearRule() const { return m_device_properties.vendorID == 0x10DE; }

    // ---- hardware draw pipelines ----
    // 32 bytes compared as a whole: bytes no field covers stay zero.
    struct PipelineSelector {
        GSHWDrawConfig::PSSelector ps;
        union {
            struct {
                u32 topology : 2;
                u32 rt : 1;
                u32 ds : 1;
                u32 feedback_loop_flags : 3;
                u32 _free : 25;
            };
            u32 bits;
        };
        GSHWDrawConfig::BlendState bs;
        GSHWDrawConfig::VSSelector vs;
        GSHWDrawConfig::DepthStencilSelector dss;
        GSHWDrawConfig::ColorMaskSelector cms;
        u8 _pad[5];

        PipelineSelector() : bits(0), cms(0), _pad{} {}
        bool operator==(const PipelineSelector& o) const { return std::memcmp(this, &o, sizeof(*this)) == 0; }
    };
    static_assert(sizeof(PipelineSelector) == 32);
    struct PipelineSelectorHash {
        size_t operator()(const PipelineSelector& p) const;
    };
    struct PSSelectorHash {
        size_t operator()(const GSHWDrawConfig::PSSelector& s) const;
    };
    // The selector of a draw from its configuration and the device's capabilities.
    static void FillPipelineSelector(const GSHWDrawConfig& config, PipelineSelector& pipe,
                                     const CapabilityFlags& features);
    void UpdateHWPipelineSelector(GSHWDrawConfig& config, PipelineSelector& pipe);
    // The "#define" lines each selector field gives its shader.
    static std::string GetTFXVertexShaderMacros(GSHWDrawConfig::VSSelector sel, bool provoking_vertex_last);
    static std::string GetTFXFragmentShaderMacros(const GSHWDrawConfig::PSSelector& sel);
    VkShaderModule GetTFXVertexShader(GSHWDrawConfig::VSSelector sel);
    VkShaderModule GetTFXFragmentShader(const GSHWDrawConfig::PSSelector& sel);
    VkPipeline CreateTFXPipeline(const PipelineSelector& p);
    VkPipeline GetTFXPipeline(const PipelineSelector& p);
    size_t GetTFXPipelineCacheSize() const { return m_tfx_pipelines.size(); }
    size_t GetTFXFragmentShaderCacheSize() const { return m_tfx_fragment_shaders.size(); }

    // ---- hardware draw execution ----
    enum class ResourceType : u8 { Sampled = 0, ReadWriteImage = 1 };
    void PSSetShaderResource(int slot, GSTexture* tex, bool check_state, ResourceType type = ResourceType::Sampled);
    bool ApplyTFXState(bool already_executed = false);
    void SetVSPushConstants(u32 first_vertex, u32 first_index, bool force);
    void SendHWDraw(const GSHWDrawConfig& config, GSTextureVK* colour_feedback, GSTextureVK* depth_feedback,
                    bool one_barrier, bool full_barrier);
    void Draw(const GSHWDrawConfig& config) { Draw(config, 0, static_cast<int>(m_index_count)); }
    void Draw(const GSHWDrawConfig& config, int index_offset, int index_count);
    // A plain indexed hardware draw is held back so that the next one, drawn with nothing recorded in
    // between, can extend it instead of costing a draw call of its own: every command recorded on
    // the draw command buffer first records the held draw. Tests that count draws flush it.
    void FlushPendingDraw() {
        if (m_pending_draw.index_count != 0) RecordPendingDraw();
    }
    bool HasPendingDraw() const { return m_pending_draw.index_count != 0; }
    void FeedbackBarrier(GSTextureVK* colour, GSTextureVK* depth);
    void SetupDATE(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::SetDATM datm, const GSVector4i& bbox);
    // The primitive-ID image of destination-alpha tracking, drawn and left in slot 3; null when it
    // cannot be allocated.
    GSTextureVK* SetupPrimitiveTrackingDATE(GSHWDrawConfig& config);
    // Draws the colour-clip target's update area back into the render target and releases it.
    void ResolveColorClip(GSHWDrawConfig& config, GSTextureVK* draw_ds, const GSVector4i& scissor,
                          const GSVector2T<int>& size);
    void PSSetROVs(GSTexture* colour, GSTexture* depth, bool colour_written, bool depth_written);
    // Whether a pixel-shader selector reads the target it draws to.
    static bool IsFeedbackLoop(const GSHWDrawConfig::PSSelector& ps);
    // Whether a draw reads a copy of its colour target (a device without texture barriers), and
    // the rectangles copied: the draw area, or the draw and sample areas as one or two rectangles,
    // whichever copies fewer pixels.
    static bool NeedsRTCopy(const GSHWDrawConfig& config, const CapabilityFlags& features);
    static std::vector<GSVector4i> RTCopyAreas(const GSHWDrawConfig& config, const GSVector2T<int>& size);
    GSTextureVK* GetTFXTexture(int slot) const { return m_tfx_textures[static_cast<size_t>(slot)]; }
    // Tests stand in a capability lavapipe has for one it lacks.
    CapabilityFlags& MutableFeaturesForTest() { return m_features; }

    // ---- GPU spin during readbacks ----
    bool InitSpinResources();
    void DestroySpinResources();
    // Records and submits the spin job of a command slot; false when the submission failed (the
    // slot stays idle and the device counts as lost).
    bool SubmitSpinCommand(u32 index, u32 cycles);
    void SpinCommandCompleted(u32 index);
    void WaitForSpinCompletion(u32 index);
    // The spin a submission gets, and its job sent after the slot's own submission.
    u32 PrepareSpinForSubmission(u32 index);
    // Retires the command slots and spin jobs the GPU has finished, without blocking.
    void ScanForCommandBufferCompletion();
    // Measures the offset between the GPU's timestamps and the CPU clock; only with calibrated
    // timestamps.
    void CalibrateSpinTimestamp();
    // Nanoseconds of the host clock that calibrated timestamps are taken in.
    u64 GetCPUTimestamp() const;
    // The device pairs its timestamps with a host clock: the extension with both time domains. A known
    // host domain alone is not enough (the device's own may be missing).
    bool HasCalibratedTimestamps() const { return m_optional_extensions.vk_ext_calibrated_timestamps; }
    bool IsSpinInFlight(u32 index) const { return m_spin_slots[index].in_flight; }
    bool HasSpinPipeline() const { return m_spin_pipeline != VK_NULL_HANDLE; }
    u32 GetSpinFramesLeft() const { return m_spin_frames_left; }
    const ReadbackSpinManager& GetSpinPredictor() const { return m_spin_predictor; }

    // ---- utility draws ----
    void DoStretchRect(GSTextureVK* src, const GSVector4& src_rect, GSTextureVK* dst, const GSVector4& dst_rect,
                       VkPipeline pipeline, bool linear, bool allow_discard);
    void DrawStretchRect(const GSVector4& src_rect, const GSVector4& dst_rect, const GSVector2T<int>& size);
    // One draw of rectangles that share their source, filter and write mask.
    // `pipeline` (with `words` bound beside the source for Depth32OverWords) instead of the
    // shader's conversion pipeline when set.
    void DoMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTextureVK* dst,
                             ShaderConvertSelector shader, VkPipeline pipeline = VK_NULL_HANDLE,
                             GSTextureVK* words = nullptr, const GSVector2i& words_origin = {});
    void BeginRenderPassForStretchRect(GSTextureVK* tex, const GSVector4i& full, const GSVector4i& area,
                                       bool allow_discard);
    void BlitRect(GSTexture* src, const GSVector4i& src_rect, u32 src_level, GSTexture* dst,
                  const GSVector4i& dst_rect, u32 dst_level, bool linear);

    // ---- command slots, fences, deferred destruction ----
    VkCommandBuffer GetCurrentCommandBuffer() const { return m_current_command_buffer; }
    VkCommandBuffer GetCurrentInitCommandBuffer();
    u64 GetCurrentFenceCounter() const { return m_frame_resources[m_current_frame].fence_counter; }
    u64 GetCompletedFenceCounter() const { return m_completed_fence_counter; }
    u32 GetCurrentSlot() const { return m_current_frame; }
    void WaitForFenceCounter(u64 fence_counter);
    void WaitForGPUIdle();
    void ExecuteCommandBuffer(WaitType wait_for_completion);
    void ExecuteCommandBuffer(bool wait_for_completion);
    void ExecuteCommandBuffer(bool wait_for_completion, const char* reason, ...) __attribute__((format(printf, 3, 4)));
    void ExecuteCommandBufferForReadback();
    void ExecuteCommandBufferAndRestartRenderPass(bool wait_for_completion, const char* reason);
    // For work that must reach the GPU in the middle of a present: the present pass is ended, and
    // begun again on the same image loading what was drawn.
    void ExecuteCommandBufferAndRestartPresent(bool wait_for_completion, const char* reason, ...)
        __attribute__((format(printf, 3, 4)));
    void DeferBufferDestruction(VkBuffer object, VmaAllocation allocation);
    void DeferImageDestruction(VkImage object, VmaAllocation allocation);
    void DeferFramebufferDestruction(VkFramebuffer object);
    void DeferImageViewDestruction(VkImageView object);
    VkDescriptorSet AllocatePersistentDescriptorSet(VkDescriptorSetLayout set_layout);
    void FreePersistentDescriptorSet(VkDescriptorSet set);

    // ---- buffers ----
    bool AllocatePreinitializedGPUBuffer(u32 size, VkBuffer* buffer, VmaAllocation* allocation,
                                         VkBufferUsageFlags usage, const std::function<void(void*)>& fill);
    void IASetVertexBuffer(const void* vertex, size_t stride, size_t count, size_t align_multiplier = 1);
    void IASetIndexBuffer(const void* index, size_t count);
    void UploadIndices(VKStreamBuffer& buffer, const void* indices, size_t count);
    void VSSetIndexBuffer(const void* index, size_t count);
    // The per-draw upload of the hardware renderer's vertices and indices.
    void UploadHWDrawVerticesAndIndices(const GSHWDrawConfig& config);
    u32 GetIndexCount() const { return m_index_count; }
    VkBuffer GetBoundIndexBuffer() const { return m_bound_index_buffer; }
    VkBuffer GetExpansionIndexBuffer() const { return m_expand_index_buffer; }
    VkBuffer GetIndexStreamBuffer() const { return m_index_stream_buffer.GetBuffer(); }
    u32 GetVertexStart() const { return m_vertex_start; }
    u32 GetIndexStart() const { return m_index_start; }
    VKStreamBuffer& GetVertexStreamBuffer() { return m_vertex_stream_buffer; }
    VKStreamBuffer& GetTextureStreamBuffer() { return m_texture_stream_buffer; }

    // ---- shaders, render passes, samplers, fixed pipelines ----
    void AddShaderHeader(std::string& ss) const;
    static void AddMacro(std::string& ss, const char* name, int value);
    VkShaderModule GetUtilityVertexShader(const std::string& source, const char* replace_main = nullptr);
    VkShaderModule GetUtilityFragmentShader(const std::string& source, const char* replace_main = nullptr);
    VkRenderPass GetRenderPass(VkFormat color_format, VkFormat depth_format, VkAttachmentLoadOp color_load_op,
                               VkAttachmentStoreOp color_store_op, VkAttachmentLoadOp depth_load_op,
                               VkAttachmentStoreOp depth_store_op, VkAttachmentLoadOp stencil_load_op,
                               VkAttachmentStoreOp stencil_store_op, bool color_feedback_loop = false,
                               bool depth_sampling = false);
    VkRenderPass GetRenderPass(u32 key);
    VkRenderPass GetRenderPassForRestarting(VkRenderPass pass);
    VkSampler GetSampler(u32 selector);
    // The sampler a selector stands for (only its low 8 bits count).
    static VkSamplerCreateInfo GetSamplerCreateInfo(u32 selector);
    // The state every utility pipeline shares (vertex layout, strips, dynamic state, no blending).
    void InitUtilityPipelineBuilder(Vulkan::GraphicsPipelineBuilder& gpb) const;
    size_t GetRenderPassCacheSize() const { return m_render_pass_cache.size(); }
    VkRenderPass GetTFXRenderPass(u32 rt, u32 ds, u32 colclip, u32 date, u32 fbl, u32 dsp, u32 rt_op, u32 ds_op) const {
        return m_tfx_render_passes[rt][ds][colclip][date][fbl][dsp][rt_op][ds_op];
    }

    // Messages the validation layer reported as errors since the library was loaded (tests read it).
    static u32 GetDebugMessengerErrorCount();
    // USE_NON_SEMANTIC_DEBUG_INFO set to a prefix of a yes word (an empty value counts).
    static bool IsNonSemanticDebugInfoRequested();
    static std::mutex& GetInstanceMutex();

private:
    friend struct GSDeviceVKTestAccess;
    friend class GSTextureVK;

    struct CommandSlot {
        VkCommandPool command_pool = VK_NULL_HANDLE;
        VkCommandBuffer command_buffers[2] = {};  // init, draw
        VkFence fence = VK_NULL_HANDLE;
        u64 fence_counter = 0;
        s32 spin_id = -1;
        u32 submit_time = 0;
        bool init_buffer_used = false;
        u32 timestamp_state = 0;
        u32 statistics_state = 0;
        std::vector<std::function<void()>> cleanup_resources;
    };

    // create
    bool CreateDeviceAndSwapChain();
    bool SelectDeviceExtensions(std::vector<const char*>* extension_list, bool enable_surface);
    void SelectDeviceFeatures();
    bool CreateDevice(VkSurfaceKHR surface);
    bool ProcessDeviceExtensions();
    bool CreateAllocator();
    bool CheckFeatures();
    bool EnableDebugUtils();
    void DisableDebugUtils();

    // lifetime
    void DestroyResources();
    bool CreateNullTexture();
    void InitializeState();

    // commands
    bool CreateCommandBuffers();
    bool CreateGlobalDescriptorPool();
    void ActivateCommandBuffer(u32 index);
    void MoveToNextCommandBuffer();
    // With a swap chain the submission waits for its acquired image and presents it afterwards.
    void SubmitCommandBuffer(VKSwapChain* present_swap_chain = nullptr);
    void WaitForCommandBufferCompletion(u32 index);
    void CommandBufferCompleted(u32 index);
    void ReadGPUTiming(u32 index);

    // buffers
    bool CreateBuffers();

    // pipelines
    bool CreatePipelineLayouts();
    bool CreateRenderPasses();
    bool CreatePersistentDescriptorSets();
    bool CompileConvertPipelines();
    bool CompilePresentPipelines();
    bool CompileInterlacePipelines();
    bool CompileMergePipelines();
    bool CompilePostProcessingPipelines();
    bool CompileCASPipelines();
    void DestroyTFXPipelines();
    VkRenderPass CreateCachedRenderPass(RenderPassCacheKey key);

    VkInstance m_instance = VK_NULL_HANDLE;
    VkPhysicalDevice m_physical_device = VK_NULL_HANDLE;
    VkDevice m_device = VK_NULL_HANDLE;
    VmaAllocator m_allocator = nullptr;

    VkCommandBuffer m_current_command_buffer = VK_NULL_HANDLE;
    VkDescriptorPool m_global_descriptor_pool = VK_NULL_HANDLE;

    VkQueue m_graphics_queue = VK_NULL_HANDLE;
    VkQueue m_present_queue = VK_NULL_HANDLE;
    u32 m_graphics_queue_family_index = 0;
    u32 m_present_queue_family_index = 0;

    VkQueue m_spin_queue = VK_NULL_HANDLE;
    u32 m_spin_queue_family_index = 0;
    u32 m_spin_queue_index = 0;
    double m_spin_timestamp_scale = 0.0;
    bool m_spin_capable = false;
    bool m_spin_on_graphics_queue = false;
    u32 m_spin_frames_left = 0;

    VkQueryPool m_timestamp_query_pool = VK_NULL_HANDLE;
    float m_accumulated_gpu_time = 0.0f;
    bool m_gpu_timing_enabled = false;
    bool m_gpu_timing_supported = false;
    u32 m_calibrated_time_domain = 0;
    float m_timestamp_period = 0.0f;
    VkQueryPool m_statistics_query_pool = VK_NULL_HANDLE;
    std::pair<u64, u64> m_accumulated_statistics{0, 0};
    bool m_statistics_enabled = false;
    bool m_statistics_supported = false;

    std::array<CommandSlot, NUM_COMMAND_BUFFERS> m_frame_resources;
    u64 m_next_fence_counter = 1;
    u64 m_completed_fence_counter = 0;
    u32 m_current_frame = 0;
    bool m_device_lost = false;

    std::map<u32, VkRenderPass> m_render_pass_cache;

    VkDebugUtilsMessengerEXT m_debug_messenger_callback = VK_NULL_HANDLE;
    VkPhysicalDeviceFeatures m_device_features = {};
    VkPhysicalDeviceProperties m_device_properties = {};
    VkPhysicalDeviceDriverPropertiesKHR m_device_driver_properties = {};
    OptionalExtensions m_optional_extensions = {};
    u32 m_max_framebuffer_width = 0;
    u32 m_max_framebuffer_height = 0;

    VkDescriptorSetLayout m_utility_ds_layout = VK_NULL_HANDLE;
    VkPipelineLayout m_utility_pipeline_layout = VK_NULL_HANDLE;
    // The utility layout with a second texture: the old words of Depth32OverWords.
    VkDescriptorSetLayout m_words_ds_layout = VK_NULL_HANDLE;
    VkPipelineLayout m_words_pipeline_layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout m_tfx_ubo_ds_layout = VK_NULL_HANDLE;
    VkDescriptorSetLayout m_tfx_texture_ds_layout = VK_NULL_HANDLE;
    VkPipelineLayout m_tfx_pipeline_layout = VK_NULL_HANDLE;

    VKStreamBuffer m_vertex_stream_buffer;
    VKStreamBuffer m_index_stream_buffer;
    VKStreamBuffer m_vertex_index_stream_buffer;
    VKStreamBuffer m_vertex_uniform_stream_buffer;
    VKStreamBuffer m_fragment_uniform_stream_buffer;
    VKStreamBuffer m_texture_stream_buffer;
    VkBuffer m_expand_index_buffer = VK_NULL_HANDLE;
    VmaAllocation m_expand_index_buffer_allocation = nullptr;
    u32 m_vertex_start = 0;
    u32 m_vertex_count = 0;
    // The held indexed draw (none while index_count is 0); its indices lie in the index ring from
    // first_index on, each relative to vertex_offset.
    struct PendingDraw {
        u32 first_index = 0;
        u32 index_count = 0;
        u32 vertex_offset = 0;
    };
    PendingDraw m_pending_draw;
    void RecordPendingDraw();
    bool ExtendPendingDraw(const GSHWDrawConfig& config, int index_offset, int index_count, u32 first_index);
    u32 m_index_start = 0;
    u32 m_index_count = 0;
    VkBuffer m_bound_index_buffer = VK_NULL_HANDLE;

    VkSampler m_point_sampler = VK_NULL_HANDLE;
    VkSampler m_linear_sampler = VK_NULL_HANDLE;
    std::unordered_map<u32, VkSampler> m_samplers;

    std::vector<VkPipeline> m_convert;
    std::array<VkPipeline, static_cast<size_t>(SharedWords::Count)> m_shared_words{};
    std::array<VkPipeline, 8> m_present{};
    std::array<VkPipeline, 2> m_merge{};
    std::array<VkPipeline, 5> m_interlace{};
    VkPipeline m_colclip_setup_pipelines[2][2] = {};
    VkPipeline m_colclip_finish_pipelines[2][2] = {};
    VkPipeline m_date_image_setup_pipelines[2][4] = {};
    VkPipeline m_fxaa_pipeline = VK_NULL_HANDLE;
    VkPipeline m_shadeboost_pipeline = VK_NULL_HANDLE;

    VkRenderPass m_utility_color_render_pass_load = VK_NULL_HANDLE;
    VkRenderPass m_utility_color_render_pass_clear = VK_NULL_HANDLE;
    VkRenderPass m_utility_color_render_pass_discard = VK_NULL_HANDLE;
    VkRenderPass m_utility_depth_render_pass_load = VK_NULL_HANDLE;
    VkRenderPass m_utility_depth_render_pass_clear = VK_NULL_HANDLE;
    VkRenderPass m_utility_depth_render_pass_discard = VK_NULL_HANDLE;
    VkRenderPass m_date_setup_render_pass = VK_NULL_HANDLE;
    VkRenderPass m_swap_chain_render_pass = VK_NULL_HANDLE;
    VkRenderPass m_tfx_render_passes[2][2][2][3][2][2][3][3] = {};
    VkRenderPass m_date_image_setup_render_passes[2][2] = {};
    std::array<VkPipeline, 2> m_cas_pipelines{};

    std::string m_convert_source;
    std::string m_tfx_source;

    VkDescriptorSet m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
    VkRenderPass m_current_render_pass = VK_NULL_HANDLE;
    VkSampler m_tfx_sampler = VK_NULL_HANDLE;
    u32 m_tfx_sampler_sel = 0;
    VkSampler m_utility_sampler = VK_NULL_HANDLE;

    std::unordered_map<u32, VkShaderModule> m_tfx_vertex_shaders;
    std::unordered_map<GSHWDrawConfig::PSSelector, VkShaderModule, PSSelectorHash> m_tfx_fragment_shaders;
    std::unordered_map<PipelineSelector, VkPipeline, PipelineSelectorHash> m_tfx_pipelines;

    // ---- bound state: what the current draw command buffer has bound ----
    u32 m_dirty_flags = DIRTY_FLAG_ALL;
    GSVector4i m_current_render_area = GSVector4i(0, 0, 0, 0);
    VkFramebuffer m_current_framebuffer = VK_NULL_HANDLE;
    GSTextureVK* m_current_render_target = nullptr;
    GSTextureVK* m_current_depth_target = nullptr;
    u8 m_current_feedback_flags = 0;
    VkViewport m_bound_viewport = {};
    GSVector4i m_bound_scissor = GSVector4i(0, 0, 0, 0);
    float m_bound_line_width = 1.0f;
    u8 m_bound_blend_constant = 0;
    std::array<GSTextureVK*, NUM_TFX_TEXTURES> m_tfx_textures{};
    GSTextureVK* m_utility_texture = nullptr;
    // The last utility push-constant block, pushed again when a flush in the middle of a draw moves
    // the draw to a new command buffer.
    std::array<u8, 128> m_utility_push_data{};
    u32 m_utility_push_size = 0;
    // What a draw in progress has bound, kept across a flush that its own uploads cause.
    struct DrawBindings {
        std::array<GSTextureVK*, NUM_TFX_TEXTURES> tfx_textures;
        GSTextureVK* utility_texture;
        VkSampler utility_sampler;
    };
    DrawBindings SaveDrawBindings() const { return {m_tfx_textures, m_utility_texture, m_utility_sampler}; }
    void RestoreDrawBindings(const DrawBindings& b);
    u32 m_current_layout_kind = 0;
    alignas(16) u8 m_vs_constant_cache[sizeof(GSHWDrawConfig::VSConstantBuffer)] = {};
    alignas(16) u8 m_ps_constant_cache[sizeof(GSHWDrawConfig::PSConstantBuffer)] = {};
    u32 m_vs_push_constant_cache[4] = {};
    u32 m_tfx_dynamic_offsets[2] = {};
    PipelineSelector m_pipe;
    VkBuffer m_applied_index_buffer = VK_NULL_HANDLE;
    VkPipeline m_current_pipeline = VK_NULL_HANDLE;

    struct SpinSlot {
        VkCommandPool command_pool = VK_NULL_HANDLE;
        VkCommandBuffer command_buffer = VK_NULL_HANDLE;
        VkSemaphore semaphore = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
        u32 cycles = 0;
        bool in_flight = false;
    };
    VkDescriptorSetLayout m_spin_descriptor_set_layout = VK_NULL_HANDLE;
    VkPipelineLayout m_spin_pipeline_layout = VK_NULL_HANDLE;
    VkPipeline m_spin_pipeline = VK_NULL_HANDLE;
    VkBuffer m_spin_buffer = VK_NULL_HANDLE;
    VmaAllocation m_spin_buffer_allocation = nullptr;
    VkDescriptorSet m_spin_descriptor_set = VK_NULL_HANDLE;
    bool m_spin_buffer_initialised = false;
    std::array<SpinSlot, NUM_COMMAND_BUFFERS> m_spin_slots{};
    ReadbackSpinManager m_spin_predictor;
    u32 m_render_passes_since_submit = 0;
    double m_spin_timestamp_offset = 0.0;
    // Every waiting execution measures the offset again first (set once frames are presented).
    bool m_calibrate_before_wait = false;
    bool m_no_calibration_warning_shown = false;

    std::unique_ptr<GSTextureVK> m_null_texture;
    VkFramebuffer m_null_framebuffer = VK_NULL_HANDLE;

    // ---- presentation ----
    std::unique_ptr<VKSwapChain> m_swap_chain;
    bool m_swap_chain_out_of_date = false;
    bool m_is_presenting = false;
    VkPipeline m_imgui_pipeline = VK_NULL_HANDLE;
    // The format the present and interface pipelines were made for: a swap chain made later (a new
    // window, a lost surface, a resize) may choose another, and a pipeline only fits passes of its own.
    VkFormat m_present_pipeline_format = VK_FORMAT_UNDEFINED;
    bool MatchPresentPipelinesToSwapChain();

};
