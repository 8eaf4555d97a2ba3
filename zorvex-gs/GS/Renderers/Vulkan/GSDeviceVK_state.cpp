// The device's bound state: a CPU-side copy of what the current draw command buffer has bound.
// Setters only compare and mark dirty bits; the apply operations record the dirty parts just before a
// draw. The render pass stays open from draw to draw while the targets stay the same, and pending
// clears of bound targets are done inside it.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include "GS/GSPerfMon.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/Renderers/Vulkan/VKBuilders.h"
#include "common/Console.h"

#include <cstring>

namespace {

// The lowest byte becomes component 0, and 255 maps to 1.0. For example 0x80FF0040 gives about
// 0.25, 0.0, 1.0 and 0.5.
VkClearColorValue ClearColorOf(u32 color) {
    VkClearColorValue cv = {};
    for (int i = 0; i < 4; i++) cv.float32[i] = static_cast<float>((color >> (8 * i)) & 0xff) / 255.0f;
    return cv;
}

}  // namespace

// Does nothing outside a pass, so callers need not check. The pending draw belongs to this pass
// and has to be recorded before the pass is closed.
void GSDeviceVK::EndRenderPass() {
    if (m_current_render_pass == VK_NULL_HANDLE) return;
    FlushPendingDraw();
    m_current_render_pass = VK_NULL_HANDLE;
    g_perfmon.Put(GSPerfMon::RenderPasses, 1);
    vkCmdEndRenderPass(m_current_command_buffer);
}

// Hands over no clear values, so rp must not have an attachment whose load operation is a clear.
void GSDeviceVK::BeginRenderPass(VkRenderPass rp, const GSVector4i& area) {
    BeginClearRenderPass(rp, area, nullptr, 0);
}

// Starts a pass on m_current_framebuffer, so OMSetRenderTargets has to choose the targets first
// and rp has to be compatible with that framebuffer. An open pass is ended, since Vulkan passes
// cannot nest. The area must not be inverted: a negative width or height would turn into a huge
// u32 extent.
void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, const VkClearValue* cv,
                                      u32 cv_count) {
    if (InRenderPass()) EndRenderPass();
    // EndRenderPass flushes just when a pass was open; this call covers the other case, so the
    // pending draw is recorded ahead of the new pass.
    FlushPendingDraw();
    m_current_render_pass = rp;
    m_current_render_area = area;
    // PrepareSpinForSubmission passes this count to the spin predictor and sets it back to 0.
    m_render_passes_since_submit++;
    // Every draw into an attachment happens inside a pass begun here.
    if (m_current_render_target) m_current_render_target->MarkWritten();
    if (m_current_depth_target) m_current_depth_target->MarkWritten();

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

// Vulkan looks clear values up by attachment number. A single value therefore reaches attachment
// 0, which must be the colour target here.
void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, u32 clear_color) {
    VkClearValue cv;
    cv.color = ClearColorOf(clear_color);
    BeginClearRenderPass(rp, area, &cv, 1);
}

// For a pass whose attachment 0 is the depth target, as the one clear value has index 0.
void GSDeviceVK::BeginClearRenderPass(VkRenderPass rp, const GSVector4i& area, float depth, u8 stencil) {
    VkClearValue cv;
    cv.depthStencil = {depth, stencil};
    BeginClearRenderPass(rp, area, &cv, 1);
}

void GSDeviceVK::SetViewport(const VkViewport& viewport) {
    // A bytewise compare is enough, as VkViewport is six floats. Values that are equal but differ
    // in bits, such as 0.0 and -0.0, cost one extra vkCmdSetViewport and no more.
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

// Records nothing: the bind waits for ApplyBaseState, so several changes between two draws end in
// one bind of the last pipeline.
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
        // This runs even if the texture is already bound, because it may have been cleared or
        // moved to another layout since. The clear has to be carried out before the shader samples
        // the image, and the fence counter ties the texture to the command buffer now being
        // recorded.
        vtex->CommitClear();
        vtex->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        vtex->SetUseFenceCounter(GetCurrentFenceCounter());
    } else {
        // The null texture stands in for a missing one, so the descriptor still gets a valid view.
        vtex = m_null_texture.get();
    }
    // Texture and sampler share one combined descriptor, so a change of either means writing it
    // again.
    if (m_utility_texture == vtex && m_utility_sampler == sampler) return;
    m_utility_texture = vtex;
    m_utility_sampler = sampler;
    m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
}

// Unlike the other setters this records at once. The pending draw must go first, or it would run
// with the new constants. The copy in m_utility_push_data lets RestoreDrawBindings push them
// again, as push constants do not carry over to a new command buffer.
void GSDeviceVK::SetUtilityPushConstants(const void* data, u32 size) {
    FlushPendingDraw();
    if (size <= m_utility_push_data.size()) {
        std::memcpy(m_utility_push_data.data(), data, size);
        m_utility_push_size = size;
    }
    vkCmdPushConstants(m_current_command_buffer, m_utility_pipeline_layout,
                       VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, size, data);
}

void GSDeviceVK::RestoreDrawBindings(const DrawBindings& b) {
    // The new command buffer starts with every bit dirty: the slots are written again on the next
    // apply, and the push constants, which no apply records, are pushed here.
    m_tfx_textures = b.tfx_textures;
    m_utility_texture = b.utility_texture;
    m_utility_sampler = b.utility_sampler;
    if (m_utility_push_size != 0)
        vkCmdPushConstants(m_current_command_buffer, m_utility_pipeline_layout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, m_utility_push_size,
                           m_utility_push_data.data());
}

// Selects the targets but does not begin a pass. Changed targets end the open pass and pick
// another framebuffer. Unchanged targets keep it open, and pending clears are dealt with on the
// spot. If no pass is open after that, the images are moved to the layouts the next one needs. The
// viewport follows the target size in either case.
void GSDeviceVK::OMSetRenderTargets(GSTexture* rt, GSTexture* ds, const GSVector4i& scissor, u8 feedback_flags,
                                    const GSVector2T<int>& fallback_size) {
    GSTextureVK* vkRt = static_cast<GSTextureVK*>(rt);
    GSTextureVK* vkDs = static_cast<GSTextureVK*>(ds);
    const bool depth_read = (feedback_flags & (DepthSampled | DepthFeedback)) != 0;

    // The feedback flags count as a change because they select a different linked framebuffer. A
    // null framebuffer, left by UnbindTexture or InvalidateCachedState, forces a new lookup even
    // if the targets look the same.
    if (vkRt != m_current_render_target || vkDs != m_current_depth_target ||
        feedback_flags != m_current_feedback_flags || m_current_framebuffer == VK_NULL_HANDLE) {
        // The pass must end while the old targets are still set, since the pending draw was meant
        // for them.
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
                // A Cleared target gets a real clear and an Invalidated one does not, because its
                // old content is not needed. Both become Dirty, which keeps a later call from
                // clearing over the draws that follow.
                if (vkRt->GetState() == GSTexture::State::Cleared) {
                    VkClearAttachment& ca = cas[count++];
                    ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
                    ca.colorAttachment = 0;
                    // A DepthColor target keeps depth in a colour image, so the clear depth goes
                    // into the first component and the others stay 0.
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
                // The pending draw was issued before the clear and must be recorded before it, or
                // it would land on top of the cleared image.
                FlushPendingDraw();
                // A count above zero means that at least one target exists, so sized is not null.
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
                    // Old and new layout are the same, so the image stays where it is. The state
                    // stays Cleared as well, which leaves the clear pending for the next pass.
                    t->TransitionSubresourcesToLayout(m_current_command_buffer, 0, 1, t->GetLayout(), t->GetLayout());
                } else if (t->GetState() == GSTexture::State::Invalidated) {
                    t->SetState(GSTexture::State::Dirty);
                }
            }
        }
    }

    // With a pass still open the targets have not changed and are already in their layouts.
    // Otherwise the transitions go here, before the next pass begins.
    if (!InRenderPass()) {
        if (vkRt) {
            if (feedback_flags & ColorFeedback) {
                if (IsNvidiaClearRule()) vkRt->CommitClear();
                if (vkRt->GetLayout() != GSTextureVK::Layout::FeedbackLoop) {
                    // A descriptor stores the image layout, so a new layout makes it stale. Bits
                    // are 1 << slot: 0x4 is slot 2, where the colour target is read, and 0x5 adds
                    // slot 0 when the same image is also the draw's texture. For depth the pair is
                    // 0x10 (slot 4) and 0x11.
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
                // The depth image is sampled while it is attached, so the layout has to allow both
                // uses. FeedbackLoop is chosen if the device has depth feedback, General if not.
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

    // The colour target decides the size, then the depth target; fallback_size matters just for a
    // draw with no targets. Both setters compare first, so an unchanged size and scissor mark
    // nothing dirty.
    const GSVector2T<int> size = vkRt ? vkRt->GetSize() : (vkDs ? vkDs->GetSize() : fallback_size);
    const VkViewport vp = {0.0f, 0.0f, static_cast<float>(size.x), static_cast<float>(size.y), 0.0f, 1.0f};
    SetViewport(vp);
    SetScissor(scissor);
}

// Removes a texture from the bindings, for instance before it is destroyed. Slots get the null
// texture rather than a null pointer, because the apply operations read the view and layout
// without a check.
void GSDeviceVK::UnbindTexture(GSTextureVK* tex) {
    if (!tex) return;
    // The loop goes on after a match, as one texture can sit in several slots, for example 0 and
    // 2.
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
        // The framebuffer refers to the targets as a pair, so both are dropped even if one
        // matched. The null framebuffer makes the next OMSetRenderTargets look up a new one.
        m_current_framebuffer = VK_NULL_HANDLE;
        m_current_render_target = nullptr;
        m_current_depth_target = nullptr;
    }
}

// Records the state shared by both kinds of draw. It works from flags, a copy the callers took,
// because they have already cleared these bits in m_dirty_flags.
void GSDeviceVK::ApplyBaseState(u32 flags, VkCommandBuffer cmd) {
    // Without an index buffer the bind is skipped although the bit is already gone. The next
    // SetIndexBuffer with a real buffer differs from null and sets the bit again.
    if ((flags & DIRTY_FLAG_INDEX_BUFFER) && m_bound_index_buffer) {
        vkCmdBindIndexBuffer(cmd, m_bound_index_buffer, 0, VK_INDEX_TYPE_UINT16);
        m_applied_index_buffer = m_bound_index_buffer;
    }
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
        // One GS value serves all four components: 64 gives 0.5 and 255 gives about 1.99.
        const float constants[4] = {c, c, c, c};
        vkCmdSetBlendConstants(cmd, constants);
    }
    if (flags & DIRTY_FLAG_LINE_WIDTH) vkCmdSetLineWidth(cmd, m_bound_line_width);
}

// Prepares a utility draw. It reserves no stream memory, so there is nothing to run out of and it
// returns true on both paths.
bool GSDeviceVK::ApplyUtilityState(bool) {
    // The flush comes before the early return: even with nothing to bind, the coming utility draw
    // must follow the pending one.
    FlushPendingDraw();
    if (m_current_layout_kind == LAYOUT_KIND_UTILITY && m_dirty_flags == 0) return true;
    const u32 flags = m_dirty_flags;
    // Just the bits recorded here are cleared. Those of the hardware-draw slots and constants stay
    // set for the next ApplyTFXState.
    m_dirty_flags &= ~(DIRTY_FLAG_UTILITY_TEXTURE | DIRTY_BASE_STATE);

    // Coming from the other pipeline layout, the descriptor has to be pushed again even if the
    // texture is the same, because a bind through another layout can disturb set 0.
    if (m_current_layout_kind != LAYOUT_KIND_UTILITY || (flags & DIRTY_FLAG_UTILITY_TEXTURE)) {
        m_current_layout_kind = LAYOUT_KIND_UTILITY;
        Vulkan::DescriptorSetUpdateBuilder dsub;
        // The set handle is null because a push descriptor is written straight into the command
        // buffer.
        dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 0, m_utility_texture->GetView(),
                                                    m_utility_sampler, m_utility_texture->GetVkLayout());
        dsub.PushUpdate(m_current_command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_utility_pipeline_layout, 0);
    }
    ApplyBaseState(flags, m_current_command_buffer);
    return true;
}

// Makes the cached state match a command buffer in which nothing is bound. Pipeline, viewport,
// scissor and the like keep their values, and the dirty bits get them recorded again. Targets are
// forgotten, so OMSetRenderTargets must run before the next pass. An open pass is not ended here;
// that has to happen earlier.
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

// No dirty bit stands for the vertex buffer and neither apply operation binds it, so each new
// command buffer needs this call. The whole stream buffer is bound at offset 0, and draws reach
// their data through the first vertex.
void GSDeviceVK::SetInitialState(VkCommandBuffer cmd) {
    if (!m_vertex_stream_buffer.IsValid()) return;
    const VkDeviceSize offset = 0;
    vkCmdBindVertexBuffers(cmd, 0, 1, m_vertex_stream_buffer.GetBufferPtr(), &offset);
}

// ---- hardware-draw bindings ----

void GSDeviceVK::PSSetShaderResource(int slot, GSTexture* tex, bool check_state, ResourceType type) {
    GSTextureVK* vtex = tex ? static_cast<GSTextureVK*>(tex) : m_null_texture.get();
    const u32 bit = 1u << slot;
    // With check_state the texture is made ready for reading. Without it the layout is taken as it
    // is, which suits a bound target that the draw reads: OMSetRenderTargets handles its layout,
    // and a transition here would end the pass.
    if (tex && check_state) {
        const GSTextureVK::Layout want =
            type == ResourceType::Sampled ? GSTextureVK::Layout::ShaderReadOnly : GSTextureVK::Layout::ReadWriteImage;
        vtex->CommitClear();
        if (vtex->GetLayout() != want) {
            // The transition needs the pass closed. It is ended just for a wrong layout, so
            // textures that are already readable do not split the pass.
            EndRenderPass();
            vtex->TransitionToLayout(want);
        }
        vtex->SetUseFenceCounter(GetCurrentFenceCounter());
        m_tfx_textures[static_cast<size_t>(slot)] = vtex;
        // Set even if the slot already held this texture, since its layout may have changed and
        // the descriptor records the layout.
        m_dirty_flags |= bit;
        return;
    }
    if (tex) vtex->SetUseFenceCounter(GetCurrentFenceCounter());
    if (m_tfx_textures[static_cast<size_t>(slot)] == vtex) return;
    m_tfx_textures[static_cast<size_t>(slot)] = vtex;
    m_dirty_flags |= bit;
}

void GSDeviceVK::SetVSPushConstants(u32 first_vertex, u32 first_index, bool force) {
    const u32 pc[4] = {first_vertex, first_index, 0, 0};
    // Equal values are skipped unless force is set, for a caller that needs the constants recorded
    // again.
    if (std::memcmp(pc, m_vs_push_constant_cache, sizeof(pc)) == 0 && !force) return;
    // The pending draw still relies on the old values, so it goes first. The cached copy is what
    // ApplyTFXState pushes after a layout switch.
    FlushPendingDraw();
    std::memcpy(m_vs_push_constant_cache, pc, sizeof(pc));
    vkCmdPushConstants(m_current_command_buffer, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(pc), pc);
}

// Prepares a hardware draw. The loop runs twice at most: if a uniform buffer is full, the command
// buffer is executed to free space, already_executed becomes true and everything is tried again. A
// second failure returns false, and so does the first one if the caller passes true. The draw must
// then be dropped, because its state has not been bound.
bool GSDeviceVK::ApplyTFXState(bool already_executed) {
    for (;;) {
        if (m_current_layout_kind == LAYOUT_KIND_TFX && m_dirty_flags == 0) return true;
        u32 flags = m_dirty_flags;
        // The utility texture's bit waits for the next utility draw and records nothing here.
        if (m_current_layout_kind != LAYOUT_KIND_TFX || (flags & ~u32(DIRTY_FLAG_UTILITY_TEXTURE)) != 0)
            FlushPendingDraw();
        m_dirty_flags &= DIRTY_FLAG_UTILITY_TEXTURE;
        const u32 ubo_align = static_cast<u32>(m_device_properties.limits.minUniformBufferOffsetAlignment);

        if (flags & DIRTY_FLAG_VS_CONSTANT_BUFFER) {
            if (!m_vertex_uniform_stream_buffer.ReserveMemory(sizeof(m_vs_constant_cache), ubo_align)) {
                if (already_executed) {
                    Console.Error("VK: Failed to reserve vertex uniform space");
                    return false;
                }
                // The bits were cleared above; putting them back lets the second round record them
                // in the new command buffer.
                m_dirty_flags |= flags;
                ExecuteCommandBufferAndRestartRenderPass(false, "Ran out of vertex uniform space");
                already_executed = true;
                continue;
            }
            std::memcpy(m_vertex_uniform_stream_buffer.GetCurrentHostPointer(), m_vs_constant_cache,
                        sizeof(m_vs_constant_cache));
            // Constants go to a fresh place each time, so draws already recorded keep theirs. The
            // set itself stays the same and is bound again with the new dynamic offset, which
            // Vulkan requires to be a multiple of ubo_align.
            m_tfx_dynamic_offsets[0] = m_vertex_uniform_stream_buffer.GetCurrentOffset();
            m_vertex_uniform_stream_buffer.CommitMemory(sizeof(m_vs_constant_cache));
            flags |= DIRTY_FLAG_TFX_UBO;
        }
        if (flags & DIRTY_FLAG_PS_CONSTANT_BUFFER) {
            if (!m_fragment_uniform_stream_buffer.ReserveMemory(sizeof(m_ps_constant_cache), ubo_align)) {
                if (already_executed) {
                    Console.Error("VK: Failed to reserve pixel uniform space");
                    return false;
                }
                m_dirty_flags |= flags & ~DIRTY_FLAG_VS_CONSTANT_BUFFER;
                ExecuteCommandBufferAndRestartRenderPass(false, "Ran out of pixel uniform space");
                already_executed = true;
                continue;
            }
            std::memcpy(m_fragment_uniform_stream_buffer.GetCurrentHostPointer(), m_ps_constant_cache,
                        sizeof(m_ps_constant_cache));
            m_tfx_dynamic_offsets[1] = m_fragment_uniform_stream_buffer.GetCurrentOffset();
            m_fragment_uniform_stream_buffer.CommitMemory(sizeof(m_ps_constant_cache));
            flags |= DIRTY_FLAG_TFX_UBO;
        }

        if (m_current_layout_kind != LAYOUT_KIND_TFX) {
            m_current_layout_kind = LAYOUT_KIND_TFX;
            // Attachment slots only keep a texture that is still readable where it is.
            for (const u32 slot : {2u, 4u}) {
                GSTextureVK*& t = m_tfx_textures[slot];
                if (t != m_null_texture.get() && t->GetLayout() != GSTextureVK::Layout::ShaderReadOnly &&
                    t->GetLayout() != GSTextureVK::Layout::FeedbackLoop)
                    t = m_null_texture.get();
            }
            // A utility draw in between may have disturbed the descriptor sets and overwritten the
            // push constants, so all of them are recorded again, dirty or not.
            flags |= DIRTY_FLAG_TFX_TEXTURES | DIRTY_FLAG_TFX_UBO | DIRTY_FLAG_VS_PUSH_CONSTANTS;
        }

        // Read after both reservations, because executing the command buffer replaces the current
        // one.
        const VkCommandBuffer cmd = m_current_command_buffer;
        // The offsets are consumed in binding order: entry 0 is the vertex block, entry 1 the
        // fragment block.
        if (flags & DIRTY_FLAG_TFX_UBO)
            vkCmdBindDescriptorSets(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 0, 1,
                                    &m_tfx_ubo_descriptor_set, 2, m_tfx_dynamic_offsets);
        if (m_features.vs_expand && (flags & DIRTY_FLAG_VS_PUSH_CONSTANTS)) {
            const u32 pc[4] = {m_vs_push_constant_cache[0], m_vs_push_constant_cache[1], 0, 0};
            std::memcpy(m_vs_push_constant_cache, pc, sizeof(pc));
            vkCmdPushConstants(cmd, m_tfx_pipeline_layout, VK_SHADER_STAGE_VERTEX_BIT, 0, sizeof(pc), pc);
        }
        if (flags & DIRTY_FLAG_TFX_TEXTURES) {
            // Decides how slots 2 and 4 are read. With texture barriers and no feedback loop
            // extension they are input attachments in the general layout. With the extension and
            // no framebuffer fetch they are plain images in their own layout. The descriptor type
            // has to agree with the set layout.
            const bool attachment_reads =
                m_features.texture_barrier &&
                (!m_optional_extensions.vk_ext_attachment_feedback_loop_layout || m_features.framebuffer_fetch);
            Vulkan::DescriptorSetUpdateBuilder dsub;
            for (u32 i = 0; i < NUM_TFX_TEXTURES; i++) {
                // Clean slots are left out: pushed descriptors stay valid in the command buffer
                // until they are overwritten or disturbed.
                if (!(flags & (1u << i))) continue;
                GSTextureVK* t = m_tfx_textures[i];
                switch (i) {
                    // Slot 0 is the one slot bound together with a sampler.
                    case 0:
                        dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 0, t->GetView(), m_tfx_sampler,
                                                                    t->GetVkLayout());
                        break;
                    case 2:
                    case 4:
                        if (attachment_reads)
                            dsub.AddInputAttachmentDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(),
                                                                   VK_IMAGE_LAYOUT_GENERAL);
                        else
                            dsub.AddImageDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout());
                        break;
                    // Slots 5 and 6 are bound as storage images, so their textures must be in a
                    // layout that allows this, such as the one PSSetShaderResource picks for a
                    // type other than Sampled.
                    case 5:
                    case 6:
                        dsub.AddStorageImageDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout());
                        break;
                    default:
                        dsub.AddImageDescriptorWrite(VK_NULL_HANDLE, i, t->GetView(), t->GetVkLayout());
                        break;
                }
            }
            dsub.PushUpdate(cmd, VK_PIPELINE_BIND_POINT_GRAPHICS, m_tfx_pipeline_layout, 1);
        }
        ApplyBaseState(flags, cmd);
        return true;
    }
}
