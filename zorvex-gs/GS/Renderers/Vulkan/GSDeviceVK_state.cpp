// The device's bound state: a CPU-side copy of what the current draw command buffer has bound.
// Setters only compare and mark dirty bits; the apply operations record the dirty parts just before a
// draw. The render pass stays open from draw to draw while the targets stay the same, and pending
// clears of bound targets are done inside it.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include "GS/GSPerfMon.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"

#include <cstring>

namespace {

VkClearColorValue ClearColorOf(u32 color) {
    VkClearColorValue cv = {};
    for (int i = 0; i < 4; i++) cv.float32[i] = static_cast<float>((color >> (8 * i)) & 0xff) / 255.0f;
    return cv;
}

}  // namespace

void GSDeviceVK::EndRenderPass() {
    if (m_current_render_pass == VK_NULL_HANDLE) return;
    m_current_render_pass = VK_NULL_HANDLE;
    g_perfmon.Put(GSPerfMon::RenderPasses, 1);
    vkCmdEndRenderPass(m_current_command_buffer);
}

void GSDeviceVK::BeginRenderPass(VkRenderPass rp, const GSVector4i& area) {
    BeginClearRenderPass(rp, area, nullptr, 0);
}

void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, const VkClearValue* cv,
                                      u32 cv_count) {
    if (InRenderPass()) EndRenderPass();
    m_current_render_pass = rp;
    m_current_render_area = area;

    VkRenderPassBeginInfo bi = {};

    bi.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    bi.renderPass = rp;
    bi.framebuffer = m_current_framebuffer;
    bi.renderArea.offset = {area.left, area.top};
    bi.renderArea.extent = {static_cast<u32>(area.width()), static_cast<u32>(area.height())};
    bi.clearValueCount = cv_count;
    bi.pClearValues = cv;
    vkCmdBeginRenderPass(m_current_command_buffer, &bi, VK_SUBPASS_CONTENTS_INLINE);
}

void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, u32 clear_color) {
    VkClearValue cv;
    cv.color = ClearColorOf(clear_color);
    BeginClearRenderPass(rp, area, &cv, 1);
}

void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, float depth, u8 stencil) {
    VkClearValue cv;
    cv.depthStencil = {depth, stencil};
    BeginClearRenderPass(rp, area, &cv, 1);
}

void GSDeviceVK::SetViewport(const VkViewport& viewport) {
    if (std::memcmp(&viewport, &m_bound_viewport, sizeof(viewport)) == 0) return;
    m_bound_viewport = viewport;
    m_dirty_flags |= DIRTY_FLAG_VIEWPORT;
}

void GSDeviceVK::SetScissor(const GSVector4i& scissor) {
    if (scissor.left == m_bound_scissor.left && scissor.top == m_bound_scissor.top &&
        scissor.right == m_bound_scissor.right && scissor.bottom == m_bound_scissor.bottom)
        return;
    m_bound_scissor = scissor;
    m_dirty_flags |= DIRTY_FLAG_SCISSOR;
}

void GSDeviceVK::SetPipeline(VkPipeline pipeline) {
    if (pipeline == m_current_pipeline) return;
    m_current_pipeline = pipeline;
    m_dirty_flags |= DIRTY_FLAG_PIPELINE;
}

void GSDeviceVK::SetIndexBuffer(VkBuffer buffer) {
    if (buffer == m_bound_index_buffer) return;
    m_bound_index_buffer = buffer;
    m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
}

void GSDeviceVK::SetBlendConstants(u8 color) {
    if (color == m_bound_blend_constant) return;
    m_bound_blend_constant = color;
    m_dirty_flags |= DIRTY_FLAG_BLEND_CONSTANTS;
}

void GSDeviceVK::SetLineWidth(float width) {
    if (width == m_bound_line_width) return;
    m_bound_line_width = width;
    m_dirty_flags |= DIRTY_FLAG_LINE_WIDTH;
}

void GSDeviceVK::SetUtilityTexture(GSTexture* tex, VkSampler sampler) {
    GSTextureVK* vtex;
    if (tex) {
        vtex = static_cast<GSTextureVK*>(tex);
        vtex->CommitClear();
        vtex->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        vtex->SetUseFenceCounter(GetCurrentFenceCounter());
    } else {
        vtex = m_null_texture.get();
    }
    if (m_utility_texture == vtex && m_utility_sampler == sampler) return;
    m_utility_texture = vtex;
    m_utility_sampler = sampler;
    m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
}

void GSDeviceVK::SetUtilityPushConstants(const void* data, u32 size) {
    vkCmdPushConstants(m_current_command_buffer, m_utility_pipeline_layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, size, data);
}

void GSDeviceVK::OMSetRenderTargets(GSTexture* rt, GSTexture* ds, const GSVector4i& scissor, u8 feedback_flags,
                                    const GSVector2T<int>& fallback_size) {
    GSTextureVK* vkRt = static_cast<GSTextureVK*>(rt);
    GSTextureVK* vkDs = static_cast<GSTextureVK*>(ds);
    const bool depth_read = (feedback_flags & (DepthSampled | DepthFeedback)) != 0;

    if (vkRt != m_current_render_target || vkDs != m_current_depth_target ||
        feedback_flags != m_current_feedback_flags || m_current_framebuffer == VK_NULL_HANDLE) {
        EndRenderPass();
        if (vkRt)
            m_current_framebuffer = vkRt->GetLinkedFramebuffer(vkDs, (feedback_flags & ColorFeedback) != 0, depth_read);
        else if (vkDs)
            m_current_framebuffer = vkDs->GetLinkedFramebuffer(nullptr, false, depth_read);
        else
            m_current_framebuffer = m_null_framebuffer;
        m_current_render_target = vkRt;
        m_current_depth_target = vkDs;
        m_current_feedback_flags = feedback_flags;
    } else if (InRenderPass()) {
        if (!IsNvidiaClearRule()) {
            // The targets stay bound: a pending clear becomes a clear inside the open pass.
            VkClearAttachment cas[2];
            u32 count = 0;
            if (vkRt) {
                if (vkRt->GetState() == GSTexture::State::Cleared) {
                    VkClearAttachment& ca = cas[count++];
                    ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
                    ca.colorAttachment = 0;
                    if (vkRt->GetFormat() == GSTexture::Format::DepthColor) {
                        ca.clearValue.color = {};
                        ca.clearValue.color.float32[0] = vkRt->GetClearDepth();
                    } else {
                        ca.clearValue.color = ClearColorOf(vkRt->GetClearColor());
                    }
                    vkRt->SetState(GSTexture::State::Dirty);
                } else if (vkRt->GetState() == GSTexture::State::Invalidated) {
                    vkRt->SetState(GSTexture::State::Dirty);
                }
            }
            if (vkDs) {
                if (vkDs->GetState() == GSTexture::State::Cleared) {
                    VkClearAttachment& ca = cas[count++];
                    ca.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
                    ca.colorAttachment = 0;
                    ca.clearValue.depthStencil = {vkDs->GetClearDepth(), 0u};
                    vkDs->SetState(GSTexture::State::Dirty);
                } else if (vkDs->GetState() == GSTexture::State::Invalidated) {
                    vkDs->SetState(GSTexture::State::Dirty);
                }
            }
            if (count > 0) {
                const GSTextureVK* sized = vkRt ? vkRt : vkDs;
                const VkClearRect cr = {{{0, 0},
                                         {static_cast<u32>(sized->GetWidth()), static_cast<u32>(sized->GetHeight())}},
                                        0u,
                                        1u};
                vkCmdClearAttachments(m_current_command_buffer, count, cas, 1, &cr);
            }
        } else {
            // This vendor's drivers do better with the clear as the next pass's load operation.
            bool ended = false;
            for (GSTextureVK* t : {vkRt, vkDs}) {
                if (!t) continue;
                if (t->GetState() == GSTexture::State::Cleared) {
                    if (!ended) EndRenderPass();
                    ended = true;
                    t->TransitionSubresourcesToLayout(m_current_command_buffer, 0, 1, t->GetLayout(), t->GetLayout());
                } else if (t->GetState() == GSTexture::State::Invalidated) {
                    t->SetState(GSTexture::State::Dirty);
                }
            }
        }
    }

    if (!InRenderPass()) {
        if (vkRt) {
            if (feedback_flags & ColorFeedback) {
                if (IsNvidiaClearRule()) vkRt->CommitClear();
                if (vkRt->GetLayout() != GSTextureVK::Layout::FeedbackLoop) {
                    m_dirty_flags |= (m_tfx_textures[0] == vkRt) ? 0x5u : 0x4u;
                    vkRt->TransitionToLayout(GSTextureVK::Layout::FeedbackLoop);
                }
            } else {
                vkRt->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);
            }
        }
        if (vkDs) {
            if (feedback_flags & DepthFeedback) {
                if (IsNvidiaClearRule()) vkDs->CommitClear();
                if (vkDs->GetLayout() != GSTextureVK::Layout::FeedbackLoop) {
                    m_dirty_flags |= (m_tfx_textures[0] == vkDs) ? 0x11u : 0x10u;
                    vkDs->TransitionToLayout(GSTextureVK::Layout::FeedbackLoop);
                }
            } else if (feedback_flags & DepthSampled) {
                const GSTextureVK::Layout want =
                    m_features.depth_feedback ? GSTextureVK::Layout::FeedbackLoop : GSTextureVK::Layout::General;
                if (vkDs->GetLayout() != want) {
                    m_dirty_flags |= 0x1u;
                    vkDs->TransitionToLayout(want);
                }
            } else {
                vkDs->TransitionToLayout(GSTextureVK::Layout::DepthStencilAttachment);
            }
        }
    }

    const GSVector2T<int> size = vkRt ? vkRt->GetSize() : (vkDs ? vkDs->GetSize() : fallback_size);
    const VkViewport vp = {0.0f, 0.0f, static_cast<float>(size.x), static_cast<float>(size.y), 0.0f, 1.0f};
    SetViewport(vp);
    SetScissor(scissor);
}

void GSDeviceVK::UnbindTexture(GSTextureVK* tex) {
    if (!tex) return;
    for (u32 i = 0; i < NUM_TFX_TEXTURES; i++) {
        if (m_tfx_textures[i] == tex) {
            m_tfx_textures[i] = m_null_texture.get();
            m_dirty_flags |= (1u << i);
        }
    }
    if (m_utility_texture == tex) {
        m_utility_texture = m_null_texture.get();
        m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
    }
    if (m_current_render_target == tex || m_current_depth_target == tex) {
        // The open pass still writes the texture: it must end before the image may go.
        EndRenderPass();
        m_current_framebuffer = VK_NULL_HANDLE;
        m_current_render_target = nullptr;
        m_current_depth_target = nullptr;
    }
}

void GSDeviceVK::ApplyBaseState(u32 flags, VkCommandBuffer cmd) {
    if (flags & DIRTY_FLAG_INDEX_BUFFER) vkCmdBindIndexBuffer(cmd, m_bound_index_buffer, 0, VK_INDEX_TYPE_UINT16);
    if (flags & DIRTY_FLAG_PIPELINE) vkCmdBindPipeline(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_current_pipeline);
    if (flags & DIRTY_FLAG_VIEWPORT) vkCmdSetViewport(cmd, 0, 1, &m_bound_viewport);
    if (flags & DIRTY_FLAG_SCISSOR) {
        const VkRect2D rc = {{m_bound_scissor.left, m_bound_scissor.top},
                             {static_cast<u32>(m_bound_scissor.width()), static_cast<u32>(m_bound_scissor.height())}};
        vkCmdSetScissor(cmd, 0, 1, &rc);
    }
    if (flags & DIRTY_FLAG_BLEND_CONSTANTS) {
        // The GS blend constant is 1.0 at 128.
        const float c = static_cast<float>(m_bound_blend_constant) / 128.0f;
        const float constants[4] = {c, c, c, c};
        vkCmdSetBlendConstants(cmd, constants);
    }
    if (flags & DIRTY_FLAG_LINE_WIDTH) vkCmdSetLineWidth(cmd, m_bound_line_width);
}

bool GSDeviceVK::ApplyUtilityState(bool) {
    if (m_current_layout_kind == LAYOUT_KIND_UTILITY && m_dirty_flags == 0) return true;
    const u32 flags = m_dirty_flags;
    m_dirty_flags &= ~(DIRTY_FLAG_UTILITY_TEXTURE | DIRTY_BASE_STATE);

    if (m_current_layout_kind != LAYOUT_KIND_UTILITY || (flags & DIRTY_FLAG_UTILITY_TEXTURE)) {
        m_current_layout_kind = LAYOUT_KIND_UTILITY;
        Vulkan::DescriptorSetUpdateBuilder dsub;
        dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 0, m_utility_texture->GetView(),
                                                    m_utility_sampler, m_utility_texture->GetVkLayout());
        dsub.PushUpdate(m_current_command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_utility_pipeline_layout, 0);
    }
    ApplyBaseState(flags, m_current_command_buffer);
    return true;
}

void GSDeviceVK::InvalidateCachedState() {
    m_current_feedback_flags = 0;
    m_dirty_flags = DIRTY_FLAG_ALL;
    for (GSTextureVK*& t : m_tfx_textures) t = m_null_texture.get();
    m_utility_texture = m_null_texture.get();
    m_current_framebuffer = VK_NULL_HANDLE;
    m_current_render_target = nullptr;
    m_current_depth_target = nullptr;
    m_current_layout_kind = LAYOUT_KIND_NONE;
}

void GSDeviceVK::SetInitialState(VkCommandBuffer cmd) {
    if (!m_vertex_stream_buffer.IsValid()) return;
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, m_vertex_stream_buffer.GetBufferPtr(), &offset);
}
