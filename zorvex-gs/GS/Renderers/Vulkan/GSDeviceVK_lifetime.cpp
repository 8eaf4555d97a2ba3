// Create's order of resource set-up, the placeholder texture, and the tear-down in reverse.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"
#include "bridge/HostStubs.h"
#include "common/FileSystem.h"
#include "common/Path.h"
#include "common/Assertions.h"

#include <emmintrin.h>

#include <cstring>
#include <optional>

// Brings the Vulkan device up and down, and fills the buffers that draws read from. Create runs a
// fixed chain in which later steps use what earlier ones made, and it stops at the first failure.
// Destroy and DestroyResources test handles before releasing them, so they also cope with a device
// that was only partly set up. For each draw, UploadHWDrawVerticesAndIndices copies vertices into
// a stream buffer and picks an index source, leaving start, count and bound index buffer in
// members. Uploads share one pattern: reserve, copy, commit, with a submit and one retry when the
// ring is full.
GSDeviceVK::GSDeviceVK() = default;

GSDeviceVK::~GSDeviceVK() = default;


// Returns false at the first step that fails and releases nothing itself; whatever was already
// created stays in the members for Destroy to find. Some steps return without a message here, and
// CreateBuffers reports its own errors.
bool GSDeviceVK::Create(GSVSyncMode vsync_mode, bool allow_present_throttle) {
    if (!GSDevice::Create(vsync_mode, allow_present_throttle)) return false;
    if (!CreateDeviceAndSwapChain()) return false;
    if (!CheckFeatures()) {
        Host::ReportErrorAsync("GS", Host::TranslateToStringView("GSDeviceVK",
                                                                 "Your GPU does not support the required Vulkan features."));
        return false;
    }
    // Needs m_current_command_buffer to be recording already, because the clear and layout changes
    // go into it. That is why it comes after CreateDeviceAndSwapChain.
    if (!CreateNullTexture()) {
        Host::ReportErrorAsync("GS", "Failed to create dummy texture");
        return false;
    }
    m_null_framebuffer = GSTextureVK::CreateNullFramebuffer(m_max_framebuffer_width, m_max_framebuffer_height);
    if (!m_null_framebuffer) {
        Host::ReportErrorAsync("GS", "Failed to create dummy framebuffer");
        return false;
    }
    std::optional<std::string> tfx = ReadShaderSource("shaders/vulkan/tfx.glsl");
    if (!tfx.has_value()) {
        Host::ReportErrorAsync("GS", "Failed to read shaders/vulkan/tfx.glsl.");
        return false;
    }
    // The source text is kept in a member, so it outlives this function and the file is not read
    // again here.
    m_tfx_source = std::move(*tfx);
    // Vulkan pipelines are created against a layout and, outside dynamic rendering, a render pass,
    // so both of these steps must stay ahead of the Compile calls below.
    if (!CreatePipelineLayouts()) {
        Host::ReportErrorAsync("GS", "Failed to create pipeline layouts");
        return false;
    }
    if (!CreateRenderPasses()) {
        Host::ReportErrorAsync("GS", "Failed to create render passes");
        return false;
    }
    if (!CreateBuffers()) return false;
    if (!CompileConvertPipelines() || !CompilePresentPipelines() || !CompileInterlacePipelines() ||
        !CompileMergePipelines() || !CompilePostProcessingPipelines()) {
        Host::ReportErrorAsync("GS", "Failed to compile utility pipelines");
        return false;
    }
    if (!CreatePersistentDescriptorSets()) {
        Host::ReportErrorAsync("GS", "Failed to create persistent descriptor sets");
        return false;
    }
    if (!CompileCASPipelines() || !CompileImGuiPipeline()) return false;
    if (!InitSpinResources()) {
        Host::ReportErrorAsync("GS", "Failed to compile utility pipelines");
        return false;
    }
    // Runs last because it fetches samplers and records initial state into the current command
    // buffer, which only makes sense once every step above has succeeded.
    InitializeState();
    return true;
}

// Makes a 1x1 RGBA8 texture with one mip level, cleared to zero in all four channels, so alpha is
// 0 as well. The clear is only recorded here; the texel has its value once the command buffer has
// executed. A texture left from an earlier call is destroyed first.
bool GSDeviceVK::CreateNullTexture() {
    if (m_null_texture) m_null_texture->DestroyImmediately();
    m_null_texture = GSTextureVK::Create(GSTextureVK::RenderTarget | GSTextureVK::Feedback | GSTextureVK::ShaderWrite,
                                         VK_FORMAT_R8G8B8A8_UNORM, 1, 1, 1);
    if (!m_null_texture) return false;
    const VkCommandBuffer cmd = m_current_command_buffer;
    // vkCmdClearColorImage needs the image in a transfer destination (or general) layout, and the
    // layout passed to it must match the one the image is really in.
    m_null_texture->TransitionToLayout(cmd, GSTextureVK::Layout::ClearDst);
    const VkClearColorValue black = {};
    // The fields are aspect, first mip, mip count, first layer and layer count: mip 0 and layer 0
    // only, which is the whole image.
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, m_null_texture->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &black, 1, &range);
    // The general layout permits both sampling and shader writes, which the usage flags given at
    // creation call for, so the texture can stay in one layout.
    m_null_texture->TransitionToLayout(cmd, GSTextureVK::Layout::General);
    return true;
}

void GSDeviceVK::InitializeState() {
    m_current_render_pass = VK_NULL_HANDLE;
    m_point_sampler = GetSampler(0);
    m_linear_sampler = GetSampler(4);
    // The sampler handle and its selector must agree: selector 0 is the key that m_point_sampler
    // was fetched with.
    m_tfx_sampler = m_point_sampler;
    m_tfx_sampler_sel = 0;
    m_utility_sampler = m_point_sampler;
    InvalidateCachedState();
    SetInitialState(m_current_command_buffer);
}

void GSDeviceVK::Destroy() {
    // Held until the function returns. std::mutex is not recursive, so nothing called from here
    // may lock the instance mutex again on this thread.
    std::lock_guard<std::mutex> lock(GetInstanceMutex());
    GSDevice::Destroy();
    if (m_current_command_buffer) {
        // A command buffer cannot be ended inside a render pass, so the pass is closed before the
        // submit.
        EndRenderPass();
        // Work recorded so far is still submitted, without waiting on it here, unless the device
        // is lost, when a submit could not succeed.
        if (!m_device_lost) ExecuteCommandBuffer(WaitType::None);
        // Vulkan forbids destroying objects the GPU is still using. This wait covers the submit
        // above and earlier ones, and the destruction below depends on it.
        vkDeviceWaitIdle(m_device);
        m_current_command_buffer = VK_NULL_HANDLE;
    }
    // The images go before the device; the surface before the instance.
    m_swap_chain.reset();
    if (m_device) DestroyResources();
    // Called while the logical device still exists, and also when no device was created.
    VKShaderCache::Destroy();
    if (m_device) {
        vkDestroyDevice(m_device, nullptr);
        m_device = VK_NULL_HANDLE;
    }
    // The messenger is a child of the instance, so it has to go before vkDestroyInstance.
    if (m_debug_messenger_callback) DisableDebugUtils();
    if (m_instance) {
        vkDestroyInstance(m_instance, nullptr);
        m_instance = VK_NULL_HANDLE;
    }
    // Must be last: Vulkan entry points come from this library and cannot be called once it is
    // unloaded.
    if (Vulkan::IsVulkanLibraryLoaded()) Vulkan::UnloadVulkanLibrary();
}

// Expects an idle device, and m_device and m_allocator still alive. Handles are set to null or
// their containers emptied after release, so members do not keep dangling values.
void GSDeviceVK::DestroyResources() {
    // Takes the handle by reference so the member itself is nulled; a pipeline that was never
    // compiled is skipped.
    const auto destroy_pipeline = [this](VkPipeline& p) {
        if (p) vkDestroyPipeline(m_device, p, nullptr);
        p = VK_NULL_HANDLE;
    };
    // The set is released while its layout and the descriptor pool, both destroyed further down,
    // still exist.
    if (m_tfx_ubo_descriptor_set) {
        FreePersistentDescriptorSet(m_tfx_ubo_descriptor_set);
        m_tfx_ubo_descriptor_set = VK_NULL_HANDLE;
    }
    DestroyTFXPipelines();
    DestroySpinResources();
    for (VkPipeline& p : m_interlace) destroy_pipeline(p);
    for (VkPipeline& p : m_merge) destroy_pipeline(p);
    for (VkPipeline& p : m_present) destroy_pipeline(p);
    for (VkPipeline& p : m_convert) destroy_pipeline(p);
    for (VkPipeline& p : m_shared_words) destroy_pipeline(p);
    m_convert.clear();
    for (auto& a : m_colclip_setup_pipelines)
        for (VkPipeline& p : a) destroy_pipeline(p);
    for (auto& a : m_colclip_finish_pipelines)
        for (VkPipeline& p : a) destroy_pipeline(p);
    for (auto& a : m_date_image_setup_pipelines)
        for (VkPipeline& p : a) destroy_pipeline(p);
    destroy_pipeline(m_fxaa_pipeline);
    destroy_pipeline(m_shadeboost_pipeline);
    destroy_pipeline(m_imgui_pipeline);
    for (VkPipeline& p : m_cas_pipelines) destroy_pipeline(p);

    for (auto& [sel, sampler] : m_samplers)
        if (sampler) vkDestroySampler(m_device, sampler, nullptr);
    m_samplers.clear();
    // These four are copies of handles, not owners. The samplers were destroyed through the map,
    // so the copies are only nulled; destroying them here would free the same sampler twice.
    m_point_sampler = m_linear_sampler = m_tfx_sampler = m_utility_sampler = VK_NULL_HANDLE;

    m_texture_stream_buffer.Destroy(false);
    m_fragment_uniform_stream_buffer.Destroy(false);
    m_vertex_uniform_stream_buffer.Destroy(false);
    m_index_stream_buffer.Destroy(false);
    m_vertex_stream_buffer.Destroy(false);
    m_vertex_index_stream_buffer.Destroy(false);
    // Buffer and allocation were made together by VMA and are released together, which must happen
    // before the allocator is destroyed at the end.
    if (m_expand_index_buffer) {
        vmaDestroyBuffer(m_allocator, m_expand_index_buffer, m_expand_index_buffer_allocation);
        m_expand_index_buffer = VK_NULL_HANDLE;
        m_expand_index_buffer_allocation = nullptr;
    }

    const auto destroy_layout = [this](VkPipelineLayout& l) {
        if (l) vkDestroyPipelineLayout(m_device, l, nullptr);
        l = VK_NULL_HANDLE;
    };
    const auto destroy_ds_layout = [this](VkDescriptorSetLayout& l) {
        if (l) vkDestroyDescriptorSetLayout(m_device, l, nullptr);
        l = VK_NULL_HANDLE;
    };
    destroy_layout(m_tfx_pipeline_layout);
    destroy_ds_layout(m_tfx_texture_ds_layout);
    destroy_ds_layout(m_tfx_ubo_ds_layout);
    destroy_layout(m_utility_pipeline_layout);
    destroy_layout(m_words_pipeline_layout);
    destroy_ds_layout(m_words_ds_layout);
    destroy_ds_layout(m_utility_ds_layout);

    if (m_null_framebuffer) {
        vkDestroyFramebuffer(m_device, m_null_framebuffer, nullptr);
        m_null_framebuffer = VK_NULL_HANDLE;
    }
    if (m_null_texture) {
        m_null_texture->DestroyImmediately();
        m_null_texture.reset();
    }

    for (CommandSlot& slot : m_frame_resources) {
        // Clean-ups still queued for a slot run now instead of waiting for the slot to be reused.
        // They need the device and the allocator, so this loop must stay ahead of
        // vmaDestroyAllocator.
        for (auto& cleanup : slot.cleanup_resources) cleanup();
        slot.cleanup_resources.clear();
        if (slot.fence) vkDestroyFence(m_device, slot.fence, nullptr);
        // The first handle stands for the pair: when it is set, both buffers are freed, and this
        // must come before their pool is destroyed.
        if (slot.command_buffers[0]) vkFreeCommandBuffers(m_device, slot.command_pool, 2, slot.command_buffers);
        if (slot.command_pool) vkDestroyCommandPool(m_device, slot.command_pool, nullptr);
        slot.fence = VK_NULL_HANDLE;
        slot.command_buffers[0] = slot.command_buffers[1] = VK_NULL_HANDLE;
        slot.command_pool = VK_NULL_HANDLE;
    }

    if (m_timestamp_query_pool) vkDestroyQueryPool(m_device, m_timestamp_query_pool, nullptr);
    if (m_statistics_query_pool) vkDestroyQueryPool(m_device, m_statistics_query_pool, nullptr);
    m_timestamp_query_pool = m_statistics_query_pool = VK_NULL_HANDLE;
    if (m_global_descriptor_pool) vkDestroyDescriptorPool(m_device, m_global_descriptor_pool, nullptr);
    m_global_descriptor_pool = VK_NULL_HANDLE;

    for (auto& [key, rp] : m_render_pass_cache)
        if (rp) vkDestroyRenderPass(m_device, rp, nullptr);
    m_render_pass_cache.clear();

    // VMA requires every allocation to be freed before its allocator goes, so this follows the
    // stream buffers, the expansion buffer, the placeholder texture and the queued clean-ups.
    if (m_allocator) {
        vmaDestroyAllocator(m_allocator);
        m_allocator = nullptr;
    }
}

// ---- stream buffers and uploads ----------------------------------------------------------------------

bool GSDeviceVK::CreateBuffers() {
    // One row per ring, so all share the same creation and error path. With vs_expand the vertex
    // ring also gets storage usage, which lets a shader read vertices as plain buffer data.
    const struct {
        VKStreamBuffer* buffer;
        VkBufferUsageFlags usage;
        u32 size;
        const char* error;
    } rings[] = {
        {&m_vertex_stream_buffer,
         VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | (m_features.vs_expand ? static_cast<VkBufferUsageFlags>(VK_BUFFER_USAGE_STORAGE_BUFFER_BIT) : 0u),
         VERTEX_BUFFER_SIZE, "Failed to allocate vertex buffer"},
        {&m_index_stream_buffer, VK_BUFFER_USAGE_INDEX_BUFFER_BIT, INDEX_BUFFER_SIZE, "Failed to allocate index buffer"},
        // Indices read by the vertex shader need a capability this device never reports: a token ring.
        {&m_vertex_index_stream_buffer, VK_BUFFER_USAGE_STORAGE_BUFFER_BIT, 4,
         "Failed to allocate expansion index buffer (VS resource)"},
        {&m_vertex_uniform_stream_buffer, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, VERTEX_UNIFORM_BUFFER_SIZE,
         "Failed to allocate vertex uniform buffer"},
        {&m_fragment_uniform_stream_buffer, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, FRAGMENT_UNIFORM_BUFFER_SIZE,
         "Failed to allocate fragment uniform buffer"},
        {&m_texture_stream_buffer, VK_BUFFER_USAGE_TRANSFER_SRC_BIT, TEXTURE_BUFFER_SIZE,
         "Failed to allocate texture upload buffer"},
    };
    // Stops at the first failure; rings already created remain until DestroyResources.
    for (const auto& r : rings) {
        if (!r.buffer->Create(r.usage, r.size)) {
            Host::ReportErrorAsync("GS", r.error);
            return false;
        }
    }
    // Unlike the rings, this buffer is filled once and then reused by point and sprite draws, so
    // it sits in GPU memory.
    if (!AllocatePreinitializedGPUBuffer(EXPANSION_INDEX_BUFFER_SIZE, &m_expand_index_buffer,
                                         &m_expand_index_buffer_allocation, VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                                         GenerateExpansionIndexBuffer)) {
        Host::ReportErrorAsync("GS", "Failed to allocate expansion index buffer");
        return false;
    }
    // Gives draws a valid index buffer before the first upload; IASetIndexBuffer and the expansion
    // path change it later.
    m_bound_index_buffer = m_index_stream_buffer.GetBuffer();
    return true;
}

// Fills a GPU-only buffer through a CPU-visible staging buffer. The copy is recorded, not
// executed, so on return the contents are not there yet; they arrive when the init command buffer
// runs. The fill callback must write no more than size bytes.
bool GSDeviceVK::AllocatePreinitializedGPUBuffer(u32 size, VkBuffer* buffer, VmaAllocation* allocation,
                                                 VkBufferUsageFlags usage, const std::function<void(void*)>& fill) {
    VkBufferCreateInfo bci = {};
    bci.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    bci.size = size;
    bci.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    bci.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo aci = {};
    aci.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT;
    aci.usage = VMA_MEMORY_USAGE_CPU_ONLY;
    VkBuffer staging = VK_NULL_HANDLE;
    VmaAllocation staging_alloc = nullptr;
    VmaAllocationInfo staging_info = {};
    VkResult res = vmaCreateBuffer(m_allocator, &bci, &aci, &staging, &staging_alloc, &staging_info);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for CPU expand buffer failed: ");
        return false;
    }

    // The create info is reused with the caller's usage; the transfer destination bit is added
    // because the copy below writes to this buffer.
    bci.usage = usage | VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    aci.flags = 0;
    aci.usage = VMA_MEMORY_USAGE_GPU_ONLY;
    aci.preferredFlags = VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT;
    res = vmaCreateBuffer(m_allocator, &bci, &aci, buffer, allocation, nullptr);
    if (res != VK_SUCCESS) {
        Vulkan::LogVulkanResult("AllocatePreinitializedGPUBuffer", res, "vmaCreateBuffer() for expand buffer failed: ");
        // No command refers to the staging buffer yet, so it can be destroyed at once here, unlike
        // on the success path.
        vmaDestroyBuffer(m_allocator, staging, staging_alloc);
        return false;
    }

    fill(staging_info.pMappedData);
    // Mapped memory may not be host-coherent, in which case the GPU would not see the writes
    // without a flush.
    vmaFlushAllocation(m_allocator, staging_alloc, 0, size);
    const VkBufferCopy copy = {0, 0, size};
    vkCmdCopyBuffer(GetCurrentInitCommandBuffer(), staging, *buffer, 1, &copy);
    // The recorded copy still reads the staging buffer, so it has to live until those commands
    // have finished.
    DeferBufferDestruction(staging, staging_alloc);
    return true;
}

namespace {
// Vertex data is written once and read by the GPU: streaming stores keep it out of the CPU caches.
void CopyNonTemporal(void* dst, const void* src, size_t size) {
    u8* d = static_cast<u8*>(dst);
    const u8* s = static_cast<const u8*>(src);
    // Streaming stores fault on addresses that are not 16-byte aligned, so only the destination is
    // tested; the source uses unaligned loads. An unaligned destination skips the loop and memcpy
    // copies everything.
    if ((reinterpret_cast<uintptr_t>(d) & 15) == 0) {
        // Four 16-byte lanes per pass. With 200 bytes, three passes move 192 and the memcpy at the
        // end copies the last 8.
        for (; size >= 64; size -= 64, d += 64, s += 64) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
            const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
            const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
            _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
            _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
        }
        // Streaming stores are weakly ordered. The fence makes them visible before any later
        // store, such as those that hand the data to the GPU.
        _mm_sfence();
    }
    if (size) std::memcpy(d, s, size);
}
}  // namespace

// Copies the vertices into the ring and records where they begin, counted in vertices, not bytes.
// The stride must not be zero, and stride times count must fit in 32 bits.
void GSDeviceVK::IASetVertexBuffer(const void* vertex, size_t stride, size_t count, size_t align_multiplier) {
    const u32 size = static_cast<u32>(stride * count);
    // Aligning to a multiple of the stride makes the division below exact. With stride 32 and
    // multiplier 2 the alignment is 64, so an offset of 192 gives start 6, and starts are always
    // even; with multiplier 1 an offset of 96 gives start 3.
    const u32 align = static_cast<u32>(align_multiplier * stride);
    if (!m_vertex_stream_buffer.ReserveMemory(size, align)) {
        // No room left: submit what is recorded so the ring can reclaim space, then try once more.
        // A second failure is treated as fatal, since the draw has nowhere to put its data.
        ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to vertex buffer");
        if (!m_vertex_stream_buffer.ReserveMemory(size, align)) zvFailRel("Failed to reserve space for vertices");
    }
    m_vertex_start = m_vertex_stream_buffer.GetCurrentOffset() / static_cast<u32>(stride);
    m_vertex_count = static_cast<u32>(count);
    CopyNonTemporal(m_vertex_stream_buffer.GetCurrentHostPointer(), vertex, size);
    m_vertex_stream_buffer.CommitMemory(size);
}

// Copies 16-bit indices into the given ring and sets start and count in index units: six indices
// take 12 bytes, and a byte offset of 12 becomes start 6. It does not choose the bound index
// buffer; that is left to the caller.
void GSDeviceVK::UploadIndices(VKStreamBuffer& buffer, const void* indices, size_t count) {
    const u32 size = static_cast<u32>(count * sizeof(u16));
    if (!buffer.ReserveMemory(size, sizeof(u16))) {
        ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to index buffer");
        if (!buffer.ReserveMemory(size, sizeof(u16))) zvFailRel("Failed to reserve space for vertices");
    }
    m_index_start = buffer.GetCurrentOffset() / sizeof(u16);
    m_index_count = static_cast<u32>(count);
    std::memcpy(buffer.GetCurrentHostPointer(), indices, size);
    buffer.CommitMemory(size);
}

// The buffer is bound again on each upload because an earlier point or sprite draw may have left
// m_expand_index_buffer in place.
void GSDeviceVK::IASetIndexBuffer(const void* index, size_t count) {
    UploadIndices(m_index_stream_buffer, index, count);
    m_bound_index_buffer = m_index_stream_buffer.GetBuffer();
}

void GSDeviceVK::VSSetIndexBuffer(const void* index, size_t count) {
    UploadIndices(m_vertex_index_stream_buffer, index, count);
}

// Expects 32-byte vertices, as the stride is fixed in the call below. Vertices go first, then the
// expansion mode decides where the indices come from.
void GSDeviceVK::UploadHWDrawVerticesAndIndices(const GSHWDrawConfig& config) {
    const GSHWDrawConfig::VSExpand expand = config.vs.GetExpand();
    // Sprites expand two vertices into a quad: an even start keeps each pair together.
    IASetVertexBuffer(config.vertices, 32, config.vertex_count, expand == GSHWDrawConfig::VSExpand::Sprite ? 2 : 1);
    // Points and sprites ignore config.indices and upload nothing: they read the prefilled
    // expansion buffer from its start. Only index_count is taken from the config, and it must not
    // exceed what that buffer holds.
    if (expand == GSHWDrawConfig::VSExpand::Point || expand == GSHWDrawConfig::VSExpand::Sprite) {
        m_index_start = 0;
        m_index_count = config.index_count;
        m_bound_index_buffer = m_expand_index_buffer;
    } else if (expand == GSHWDrawConfig::VSExpand::TriangleAA1) {
        VSSetIndexBuffer(config.indices, config.index_count);
    } else {
        IASetIndexBuffer(config.indices, config.index_count);
    }
}
