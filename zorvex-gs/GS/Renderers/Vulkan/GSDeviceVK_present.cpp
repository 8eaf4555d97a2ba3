// Presentation on the program's window: acquiring a swap-chain image, the present render pass the
// display passes and the interface draw into, submission with present, and the swap chain's answers
// to window changes (new window, resize, vsync mode, a lost or out-of-date surface). Everything runs
// on the GS device's thread; the swap chain's semaphores order the GPU.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include <imgui.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "GS/GSPerfMon.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/Renderers/Vulkan/VKLog.h"
#include "GS/Renderers/Vulkan/VKShaderCache.h"
#include "GS/ZorvexConfigGS.h"
#include "bridge/ImGuiManager.h"
#include "common/Assertions.h"
#include "common/StringUtil.h"

using Vulkan::LogVulkanResult;
using Vulkan::LogWarning;

namespace {

// Present passes clear to opaque black.
constexpr VkClearValue kPresentClear = {{{0.0f, 0.0f, 0.0f, 1.0f}}};

// The colour-only present pass of a format: stencil don't-care, no depth, colour stored.
constexpr u32 kPresentPassLoad = 0x01800000u;
constexpr u32 kPresentPassClear = 0x01810000u;

}  // namespace

// ---- present render pass ------------------------------------------------------------------------------

bool GSDeviceVK::BeginPresentRenderPass(VkRenderPass render_pass, const GSVector4i& rect, GSTextureVK* target) {
    EndRenderPass();
    const VkFramebuffer fb = target ? target->GetFramebuffer(false) : VK_NULL_HANDLE;
    if (!fb) return false;
    VkRenderPassBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    bi.renderPass = render_pass;
    bi.framebuffer = fb;
    bi.renderArea.offset = {rect.left, rect.top};
    bi.renderArea.extent = {static_cast<u32>(rect.width()), static_cast<u32>(rect.height())};
    bi.clearValueCount = 1;
    bi.pClearValues = &kPresentClear;
    vkCmdBeginRenderPass(m_current_command_buffer, &bi, VK_SUBPASS_CONTENTS_INLINE);
    return true;
}

void GSDeviceVK::EndPresentRenderPass() {
    FlushPendingDraw();
    g_perfmon.Put(GSPerfMon::RenderPasses, 1);
    vkCmdEndRenderPass(m_current_command_buffer);
    m_is_presenting = false;
}

PresentResult GSDeviceVK::BeginPresent(bool frame_skip) {
    EndRenderPass();
    if (m_device_lost) return PresentResult::DeviceLost;
    if (frame_skip) return PresentResult::FrameSkipped;
    if (!m_swap_chain) {
        // Without a window the work still reaches the GPU; there is just nothing to show it on.
        ExecuteCommandBuffer(false);
        return PresentResult::FrameSkipped;
    }

    // The presentation draws are not counted with the frame's own.
    CommandSlot& slot = m_frame_resources[m_current_frame];
    if (slot.statistics_state == 1) {
        vkCmdEndQuery(m_current_command_buffer, m_statistics_query_pool, m_current_frame);
        slot.statistics_state = 2;
    }

    const auto give_up = [this]() {
        EndRenderPass();
        if (!m_device_lost) ExecuteCommandBuffer(false);
        return PresentResult::FrameSkipped;
    };

    bool resize = false;
    if (m_swap_chain_out_of_date) {
        m_swap_chain->ReleaseCurrentImage();
        resize = true;
    } else {
        VkResult res = m_swap_chain->AcquireNextImage();
        if (res != VK_SUCCESS) {
            m_swap_chain->ReleaseCurrentImage();
            if (res == VK_SUBOPTIMAL_KHR || res == VK_ERROR_OUT_OF_DATE_KHR) {
                resize = true;
            } else if (res == VK_ERROR_SURFACE_LOST_KHR) {
                // The swap chain stays without a surface and reports it lost again, so a later frame
                // tries once more: a window that comes back is shown without a resize. While it stays
                // gone the attempts (each waits for the GPU) come ever less often and say nothing.
                const bool first = !m_swap_chain->IsRetryingSurface();
                if (!m_swap_chain->IsSurfaceRetryDue()) {
                    ExecuteCommandBuffer(false);
                    return PresentResult::FrameSkipped;
                }
                if (first) LogWarning("VK: Surface lost, attempting to recreate");
                if (!m_swap_chain->RecreateSurface(m_window_info)) {
                    if (first) Console.Error("VK: Failed to recreate surface after loss");
                    ExecuteCommandBuffer(false);
                    return PresentResult::FrameSkipped;
                }
                res = m_swap_chain->AcquireNextImage();
                if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) return give_up();
            } else {
                LogVulkanResult("BeginPresent", res, "vkAcquireNextImageKHR() failed: ");
                return give_up();
            }
        }
    }
    if (resize) {
        m_swap_chain_out_of_date = false;
        if (m_swap_chain->GetWidth() != 0 || m_swap_chain->GetHeight() != 0) {
            WaitForGPUIdle();
            // Zero keeps the window's size: the surface's current extent decides.
            if (m_swap_chain->ResizeSwapChain(0, 0, m_window_info.surface_scale))
                m_window_info = m_swap_chain->GetWindowInfo();
            else
                Console.Error("VK: Failed to resize swap chain. Next present will fail.");
        }
        ImGuiManager::WindowResized();
        // The program may not know of the new size yet (its stored window is what the interface was
        // just sized from): the interface is laid out for the image it is drawn into.
        if (ImGui::GetCurrentContext() && m_window_info.surface_width != 0 && m_window_info.surface_height != 0)
            ImGui::GetIO().DisplaySize = ImVec2(static_cast<float>(m_window_info.surface_width),
                                                static_cast<float>(m_window_info.surface_height));
        const VkResult res = m_swap_chain->AcquireNextImage();
        if (res != VK_SUCCESS && res != VK_SUBOPTIMAL_KHR) return give_up();
    }

    if (!MatchPresentPipelinesToSwapChain()) return give_up();

    GSTextureVK* image = m_swap_chain->GetCurrentTexture();
    // Every frame draws the whole image: what the previous present left there is of no use.
    image->OverrideImageLayout(GSTextureVK::Layout::Undefined);
    image->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::ColorAttachment);
    // The output is sampled inside the present pass, where no layout change may be recorded.
    if (m_current_output)
        static_cast<GSTextureVK*>(m_current_output)->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);

    const VkRenderPass rp = GetRenderPass(kPresentPassClear | static_cast<u32>(m_swap_chain->GetTextureFormat()));
    const GSVector4i rect(0, 0, image->GetWidth(), image->GetHeight());
    if (!rp || !BeginPresentRenderPass(rp, rect, image)) return PresentResult::FrameSkipped;

    const VkViewport vp = {0.0f, 0.0f, static_cast<float>(rect.z), static_cast<float>(rect.w), 0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, {static_cast<u32>(rect.z), static_cast<u32>(rect.w)}};
    vkCmdSetViewport(m_current_command_buffer, 0, 1, &vp);
    vkCmdSetScissor(m_current_command_buffer, 0, 1, &scissor);
    // What the cached state believes is bound no longer is.
    m_bound_viewport = vp;
    m_bound_scissor = rect;
    m_is_presenting = true;
    return PresentResult::OK;
}

bool GSDeviceVK::MatchPresentPipelinesToSwapChain() {
    if (GetPresentFormat() == m_present_pipeline_format) return true;
    // Frames still in flight may draw with the old pipelines: they go when this slot is done.
    std::vector<VkPipeline> old(m_present.begin(), m_present.end());
    old.push_back(m_imgui_pipeline);
    m_frame_resources[m_current_frame].cleanup_resources.push_back([this, old]() {
        for (VkPipeline p : old)
            if (p) vkDestroyPipeline(m_device, p, nullptr);
    });
    m_present.fill(VK_NULL_HANDLE);
    m_imgui_pipeline = VK_NULL_HANDLE;
    if (CompilePresentPipelines() && CompileImGuiPipeline()) return true;
    // Retried with the next frame; until then nothing is drawn with a pipeline that does not fit.
    Console.Error("VK: Failed to make the present pipelines for the swap chain's format");
    m_present_pipeline_format = VK_FORMAT_UNDEFINED;
    return false;
}

void GSDeviceVK::EndPresent() {
    RenderImGui();
    EndPresentRenderPass();
    GSTextureVK* image = m_swap_chain->GetCurrentTexture();
    image->TransitionToLayout(m_current_command_buffer, GSTextureVK::Layout::PresentSrc);
    SubmitCommandBuffer(m_swap_chain.get());
    MoveToNextCommandBuffer();
}

void GSDeviceVK::RenderBlankFrame() {
    const VkResult res = m_swap_chain->AcquireNextImage();
    if (res != VK_SUCCESS) {
        Console.Error("VK: Failed to acquire image for blank frame present");
        return;
    }
    GSTextureVK* image = m_swap_chain->GetCurrentTexture();
    const VkCommandBuffer cmd = m_current_command_buffer;
    image->TransitionToLayout(cmd, GSTextureVK::Layout::ClearDst);
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    vkCmdClearColorImage(cmd, image->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, &kPresentClear.color, 1,
                         &range);
    image->TransitionToLayout(cmd, GSTextureVK::Layout::PresentSrc);
    SubmitCommandBuffer(m_swap_chain.get());
    ActivateCommandBuffer((m_current_frame + 1) % NUM_COMMAND_BUFFERS);
}

void GSDeviceVK::ExecuteCommandBufferAndRestartPresent(bool wait_for_completion, const char* reason, ...) {
    std::va_list ap;
    va_start(ap, reason);
    const std::string reason_str = StringUtil::StdStringFromFormatV(reason, ap);
    va_end(ap);
    LogWarning("VK: Executing command buffer due to '%s'", reason_str.c_str());
    const DrawBindings bindings = SaveDrawBindings();
    if (m_is_presenting) EndPresentRenderPass();
    EndRenderPass();
    ExecuteCommandBuffer(wait_for_completion);
    RestoreDrawBindings(bindings);
    ReopenPresentRenderPass();
}

void GSDeviceVK::ReopenPresentRenderPass() {
    GSTextureVK* image = m_swap_chain ? m_swap_chain->GetCurrentTexture() : nullptr;
    if (!image) return;
    const VkRenderPass rp = GetRenderPass(kPresentPassLoad | static_cast<u32>(image->GetVkFormat()));
    const VkFramebuffer fb = image->GetFramebuffer(false);
    if (!rp || !fb) return;
    VkRenderPassBeginInfo bi = {};
    bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    bi.renderPass = rp;
    bi.framebuffer = fb;
    bi.renderArea.extent = {static_cast<u32>(image->GetWidth()), static_cast<u32>(image->GetHeight())};
    vkCmdBeginRenderPass(m_current_command_buffer, &bi, VK_SUBPASS_CONTENTS_INLINE);
    const VkViewport vp = {0.0f, 0.0f, static_cast<float>(image->GetWidth()), static_cast<float>(image->GetHeight()),
                           0.0f, 1.0f};
    const VkRect2D scissor = {{0, 0}, bi.renderArea.extent};
    vkCmdSetViewport(m_current_command_buffer, 0, 1, &vp);
    vkCmdSetScissor(m_current_command_buffer, 0, 1, &scissor);
    m_bound_viewport = vp;
    m_bound_scissor = GSVector4i(0, 0, image->GetWidth(), image->GetHeight());
    m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);
    m_is_presenting = true;
}

// ---- the frame's picture and the interface ------------------------------------------------------------

void GSDeviceVK::PresentRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                             PresentShader shader, float shaderTime, Filter filter) {
    const float tw = dTex ? static_cast<float>(dTex->GetWidth()) : static_cast<float>(m_window_info.surface_width);
    const float th = dTex ? static_cast<float>(dTex->GetHeight()) : static_cast<float>(m_window_info.surface_height);
    const float sw = static_cast<float>(sTex->GetWidth()), sh = static_cast<float>(sTex->GetHeight());
    struct alignas(16) Constants {
        float source_rect[4];
        float target_rect[4];
        float source_size[2];
        float target_size[2];
        float target_resolution[2];
        float rcp_target_resolution[2];
        float source_resolution[2];
        float rcp_source_resolution[2];
        float time[4];
    } cb = {
        {sRect.x, sRect.y, sRect.z, sRect.w},
        {dRect.x, dRect.y, dRect.z, dRect.w},
        {sw * (sRect.z - sRect.x), sh * (sRect.w - sRect.y)},
        {dRect.z - dRect.x, dRect.w - dRect.y},
        {tw, th},
        {1.0f / tw, 1.0f / th},
        {sw, sh},
        {1.0f / sw, 1.0f / sh},
        {shaderTime, shaderTime, shaderTime, shaderTime},
    };
    static_assert(sizeof(Constants) == 96, "the present shaders' push-constant block");
    SetUtilityPushConstants(&cb, sizeof(cb));
    DoStretchRect(static_cast<GSTextureVK*>(sTex), sRect, static_cast<GSTextureVK*>(dTex), dRect,
                  m_present[static_cast<u32>(shader)], filter == Filter::Linear, true);
}

void GSDeviceVK::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, const GSVector4& dRect, PresentShader shader,
                               Filter filter) {
    zvAssertRel(static_cast<u32>(shader) < m_present.size(), "present shader out of range");
    DoStretchRect(static_cast<GSTextureVK*>(sTex), sRect, nullptr, dRect, m_present[static_cast<u32>(shader)],
                  filter == Filter::Linear, true);
}

bool GSDeviceVK::CompileImGuiPipeline() {
    const std::optional<std::string> src = ReadShaderSource("shaders/vulkan/imgui.glsl");
    if (!src) {
        Console.Error("VK: Failed to read imgui.glsl");
        return false;
    }
    const VkShaderModule vs = GetUtilityVertexShader(*src, "vs_main");
    if (!vs) {
        Console.Error("VK: Failed to compile ImGui vertex shader");
        return false;
    }
    const VkShaderModule fs = GetUtilityFragmentShader(*src, "ps_main");
    if (!fs) {
        Console.Error("VK: Failed to compile ImGui pixel shader");
        vkDestroyShaderModule(m_device, vs, nullptr);
        return false;
    }
    Vulkan::GraphicsPipelineBuilder gpb;
    if (m_features.provoking_vertex_last) gpb.SetProvokingVertex(VK_PROVOKING_VERTEX_MODE_LAST_VERTEX_EXT);
    gpb.SetPipelineLayout(m_utility_pipeline_layout);
    gpb.SetRenderPass(GetRenderPass(kPresentPassLoad | static_cast<u32>(GetPresentFormat())), 0);
    gpb.AddVertexBuffer(0, sizeof(ImDrawVert));
    gpb.AddVertexAttribute(0, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(ImDrawVert, pos));
    gpb.AddVertexAttribute(1, 0, VK_FORMAT_R32G32_SFLOAT, offsetof(ImDrawVert, uv));
    gpb.AddVertexAttribute(2, 0, VK_FORMAT_R8G8B8A8_UNORM, offsetof(ImDrawVert, col));
    gpb.SetPrimitiveTopology(VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    gpb.SetVertexShader(vs);
    gpb.SetFragmentShader(fs);
    gpb.SetNoCullRasterizationState();
    gpb.SetNoDepthTestState();
    gpb.SetBlendAttachment(0, true, VK_BLEND_FACTOR_SRC_ALPHA, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA, VK_BLEND_OP_ADD,
                           VK_BLEND_FACTOR_ONE, VK_BLEND_FACTOR_ZERO, VK_BLEND_OP_ADD, 0xf);
    gpb.SetDynamicViewportAndScissorState();
    gpb.AddDynamicState(VK_DYNAMIC_STATE_BLEND_CONSTANTS);
    gpb.AddDynamicState(VK_DYNAMIC_STATE_LINE_WIDTH);
    m_imgui_pipeline = VKShaderCache::CreatePipeline(gpb, m_device, false);
    vkDestroyShaderModule(m_device, fs, nullptr);
    vkDestroyShaderModule(m_device, vs, nullptr);
    if (!m_imgui_pipeline) {
        Console.Error("VK: Failed to compile ImGui pipeline");
        return false;
    }
    return true;
}

void GSDeviceVK::RenderImGui() {
    // The library has a UI context once it is open; a device driven alone has none.
    if (!ImGui::GetCurrentContext()) return;
    ImGui::Render();
    const ImDrawData* draw_data = ImGui::GetDrawData();
    if (!draw_data || draw_data->CmdListsCount == 0 || !m_imgui_pipeline) return;

    UpdateImGuiTextures();

    const float uniforms[4] = {2.0f / static_cast<float>(m_window_info.surface_width),
                               2.0f / static_cast<float>(m_window_info.surface_height), -1.0f, -1.0f};
    SetUtilityPushConstants(uniforms, sizeof(uniforms));
    SetPipeline(m_imgui_pipeline);
    if (m_utility_sampler != m_linear_sampler) {
        m_utility_sampler = m_linear_sampler;
        m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
    }
    // The present pass has set both.
    m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);

    static_assert(sizeof(ImDrawIdx) == sizeof(u16), "the index stream holds 16-bit indices");
    const u32 stride = sizeof(ImDrawVert);
    for (int n = 0; n < draw_data->CmdListsCount; n++) {
        const ImDrawList* list = draw_data->CmdLists[n];
        const u32 size = stride * static_cast<u32>(list->VtxBuffer.Size);
        if (!m_vertex_stream_buffer.ReserveMemory(size, stride)) {
            LogWarning("VK: Skipping ImGui draw because of no vertex buffer space");
            return;
        }
        const u32 base_vertex = m_vertex_stream_buffer.GetCurrentOffset() / stride;
        std::memcpy(m_vertex_stream_buffer.GetCurrentHostPointer(), list->VtxBuffer.Data, size);
        m_vertex_stream_buffer.CommitMemory(size);
        UploadIndices(m_index_stream_buffer, list->IdxBuffer.Data, static_cast<size_t>(list->IdxBuffer.Size));
        SetIndexBuffer(m_index_stream_buffer.GetBuffer());
        const u32 first_index = m_index_start;

        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            const ImVec4& clip = cmd.ClipRect;
            if (clip.z <= clip.x || clip.w <= clip.y) continue;
            SetScissor(GSVector4i(std::max(static_cast<int>(clip.x), 0), std::max(static_cast<int>(clip.y), 0),
                                  std::max(static_cast<int>(clip.z), 0), std::max(static_cast<int>(clip.w), 0)));
            // Draw lists recorded before the atlas had its texture carry no id; they mean the atlas,
            // not whatever picture was bound last.
            GSTextureVK* tex = reinterpret_cast<GSTextureVK*>(cmd.GetTexID());
            if (!tex) tex = static_cast<GSTextureVK*>(GetImGuiFontTexture());
            if (tex) SetUtilityTexture(tex, m_linear_sampler);
            if (!ApplyUtilityState()) continue;
            vkCmdDrawIndexed(m_current_command_buffer, cmd.ElemCount, 1, first_index + cmd.IdxOffset,
                             static_cast<s32>(cmd.VtxOffset + base_vertex), 0);
        }
        g_perfmon.Put(GSPerfMon::DrawCalls, static_cast<double>(list->CmdBuffer.Size));
    }
}

// ---- window changes -----------------------------------------------------------------------------------

bool GSDeviceVK::UpdateWindow() {
    WaitForGPUIdle();
    m_swap_chain.reset();
    if (!AcquireWindow(false)) return false;
    if (m_window_info.type == WindowInfo::Type::Surfaceless) return true;

    EndRenderPass();
    if (!m_device_lost) ExecuteCommandBuffer(WaitType::None);
    WaitForGPUIdle();

    VkSurfaceKHR surface = VKSwapChain::CreateVulkanSurface(m_instance, m_physical_device, &m_window_info);
    if (!surface) {
        Console.Error("VK: Failed to create new surface for swap chain");
        return false;
    }
    VkPresentModeKHR present_mode;
    if (!VKSwapChain::SelectPresentMode(m_physical_device, surface, &m_vsync_mode, &present_mode)) {
        Console.Error("VK: Failed to create swap chain");
        VKSwapChain::DestroyVulkanSurface(m_instance, &m_window_info, surface);
        return false;
    }
    // A swap chain that cannot be made has destroyed the surface with itself.
    m_swap_chain = VKSwapChain::Create(m_window_info, surface, present_mode,
                                       GSOptions::TriStateToOptionalBoolean(GSConfig.ExclusiveFullscreen));
    if (!m_swap_chain) {
        Console.Error("VK: Failed to create swap chain");
        return false;
    }
    m_window_info = m_swap_chain->GetWindowInfo();
    RenderBlankFrame();
    InvalidateCachedState();
    SetInitialState(m_current_command_buffer);
    return true;
}

void GSDeviceVK::ResizeWindow(u32 new_window_width, u32 new_window_height, float new_window_scale) {
    m_swap_chain_out_of_date = false;
    // Without a surface the next frame's re-creation takes the window's size as it is then.
    if (!m_swap_chain || !m_swap_chain->GetSurface() ||
        (m_swap_chain->GetWidth() == new_window_width && m_swap_chain->GetHeight() == new_window_height)) {
        m_window_info.surface_scale = new_window_scale;
        return;
    }
    WaitForGPUIdle();
    if (m_swap_chain->ResizeSwapChain(new_window_width, new_window_height, new_window_scale))
        m_window_info = m_swap_chain->GetWindowInfo();
    else
        Console.Error("VK: Failed to resize swap chain. Next present will fail.");
}

void GSDeviceVK::SetVSyncMode(GSVSyncMode mode, bool allow_present_throttle) {
    m_allow_present_throttle = allow_present_throttle;
    if (!m_swap_chain) {
        m_vsync_mode = mode;
        return;
    }
    VkPresentModeKHR present_mode;
    // A surface lost and not yet made again has no modes to ask for: the change is refused as a failed
    // query is.
    if (!m_swap_chain->GetSurface() ||
        !VKSwapChain::SelectPresentMode(m_physical_device, m_swap_chain->GetSurface(), &mode, &present_mode)) {
        Log::Write(LOGLEVEL_ERROR, Color_StrongRed, "Ignoring vsync mode change.");
        return;
    }
    if (mode == m_vsync_mode) return;
    m_vsync_mode = mode;
    WaitForGPUIdle();
    if (m_swap_chain->SetPresentMode(present_mode)) return;

    // A vsync change the driver refuses must not end the game: the frames go on in FIFO, which
    // every surface supports, and without a swap chain at all if even that fails.
    Console.Error("VK: Failed to update swap chain present mode, retrying with FIFO.");
    m_vsync_mode = GSVSyncMode::FIFO;
    if (m_swap_chain->SetPresentMode(VK_PRESENT_MODE_FIFO_KHR)) {
        m_window_info = m_swap_chain->GetWindowInfo();
        return;
    }
    Console.Error("VK: Failed to recreate the swap chain in FIFO mode; frames are not presented.");
    m_swap_chain.reset();
}

void GSDeviceVK::DestroySurface() {
    WaitForGPUIdle();
    m_swap_chain.reset();
}
