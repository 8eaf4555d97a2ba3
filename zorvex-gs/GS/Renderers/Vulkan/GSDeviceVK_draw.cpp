// Utility draws: one textured quad with a fixed pipeline into a render pass chosen by the target's
// pending state, plus the two copies that draw nothing (CopyRect, BlitRect). The stretch core leaves
// its render pass open, so several stretches into one target share it.
#include "GS/Renderers/Vulkan/GSDeviceVK.h"

#include "GS/GSPerfMon.h"
#include "GS/Renderers/Vulkan/GSTextureVK.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// Truncates the float edges toward zero, then clamps each one to the target, so the result can
// serve as a scissor that stays inside it. For a 640x448 target, (-3.5, 10.2, 700, 448) becomes
// (0, 10, 640, 448). A rectangle wholly outside collapses to zero width or height instead of
// turning negative.
GSVector4i ClampedArea(const GSVector4& r, const GSVector2T<int>& size) {
    GSVector4i a(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.z), static_cast<int>(r.w));
    a.left = std::clamp(a.left, 0, size.x);
    a.top = std::clamp(a.top, 0, size.y);
    a.right = std::clamp(a.right, 0, size.x);
    a.bottom = std::clamp(a.bottom, 0, size.y);
    return a;
}

bool SameRect(const GSVector4i& a, const GSVector4i& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

void LogWarning(const char* text) { Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, text); }

// Unpacks a 32-bit colour with the first channel in the lowest byte: i = 0 takes bits 0 to 7 and i
// = 3 takes bits 24 to 31. For 0x80FF0000 the result is (0, 0, 1.0, 0.502), since 0xFF / 255 is
// 1.0 and 0x80 / 255 is about 0.502.
VkClearColorValue ClearColorOf(u32 color) {
    VkClearColorValue cv = {};
    for (int i = 0; i < 4; i++) cv.float32[i] = static_cast<float>((color >> (8 * i)) & 0xff) / 255.0f;
    return cv;
}

}  // namespace

// Records one quad with whatever pipeline, texture, push constants and render pass the caller has
// already set up. `dst_rect` is in pixels of a target of `size`, while `src_rect` goes to the
// shader untouched, so its unit is the one the pipeline expects. The caller must have begun the
// pass first, because the draw goes straight into the current command buffer.
void GSDeviceVK::DrawStretchRect(const GSVector4& src_rect, const GSVector4& dst_rect, const GSVector2T<int>& size) {
    struct Vertex {
        float pos[4];
        float tex[2];
        float pad[2];
    };
    // The vertex stream steps by this size, which the multi-rectangle path also uses for its own
    // copy of the layout. The two structures have to stay alike, because both paths draw with
    // pipelines from the same conversion table.
    static_assert(sizeof(Vertex) == 32);
    const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
    // Pixels to clip space, with y turned over: on a 640x448 target x = 0, 320, 640 give -1, 0, 1,
    // while y = 0, 224, 448 give 1, 0, -1. The four corners then go out as top left, top right,
    // bottom left, bottom right, the order a triangle strip needs to form the rectangle.
    const auto X = [w](float x) { return x * 2.0f / w - 1.0f; };
    const auto Y = [h](float y) { return 1.0f - y * 2.0f / h; };
    const Vertex vertices[4] = {
        {{X(dst_rect.x), Y(dst_rect.y), 0.5f, 1.0f}, {src_rect.x, src_rect.y}, {0.0f, 0.0f}},
        {{X(dst_rect.z), Y(dst_rect.y), 0.5f, 1.0f}, {src_rect.z, src_rect.y}, {0.0f, 0.0f}},
        {{X(dst_rect.x), Y(dst_rect.w), 0.5f, 1.0f}, {src_rect.x, src_rect.w}, {0.0f, 0.0f}},
        {{X(dst_rect.z), Y(dst_rect.w), 0.5f, 1.0f}, {src_rect.z, src_rect.w}, {0.0f, 0.0f}},
    };
    g_perfmon.Put(GSPerfMon::TextureCopies, 1);
    // The vertices go into the stream before state is applied, and `m_vertex_start` then tells the
    // draw below where they landed. Anything uploaded earlier by a hardware draw is no longer what
    // `m_vertex_start` points at, which is why `RenderHW` uploads its own vertices after its
    // utility draws.
    IASetVertexBuffer(vertices, sizeof(Vertex), 4);
    if (!ApplyUtilityState()) return;
    // A hardware draw may still be held back in `m_pending_draw`. It has to reach the command
    // buffer before this quad, or the two would be executed in the wrong order.
    FlushPendingDraw();
    g_perfmon.Put(GSPerfMon::DrawCalls, 1);
    vkCmdDraw(m_current_command_buffer, 4, 1, m_vertex_start, 0);
}

// Picks the load operation from the target's state and begins a pass over the whole target. Old
// contents are dropped when the caller allows it and the draw covers everything, or when the
// target holds nothing valid. A pending clear becomes the load operation of the pass, and
// otherwise the contents are loaded. The caller must have ended the previous pass and set the
// render targets already.
void GSDeviceVK::BeginRenderPassForStretchRect(GSTextureVK* tex, const GSVector4i& full, const GSVector4i& area,
                                               bool allow_discard) {
    const bool depth = tex->IsDepthStencil();
    const bool colour8 = tex->GetFormat() == GSTexture::Format::Color;
    // The prebuilt utility passes fit the `Color` format and depth. Other colour formats get a
    // pass looked up by their own Vulkan format, since a pass has to name the exact format of its
    // attachment.
    const auto colour_pass = [&](VkAttachmentLoadOp op) {
        return GetRenderPass(tex->GetVkFormat(), VK_FORMAT_UNDEFINED, op, VK_ATTACHMENT_STORE_OP_STORE,
                             VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                             VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE);
    };
    // Discarding needs both conditions. With a partial area the pixels outside it would be lost,
    // and with `allow_discard` false the draw itself may depend on the old pixels, for example
    // when it writes only some channels. An invalidated target has nothing to keep, so it takes
    // this branch whatever the area.
    if ((allow_discard && SameRect(area, full)) || tex->GetState() == GSTexture::State::Invalidated) {
        tex->SetState(GSTexture::State::Dirty);
        BeginRenderPass(depth ? m_utility_depth_render_pass_discard
                              : (colour8 ? m_utility_color_render_pass_discard
                                         : colour_pass(VK_ATTACHMENT_LOAD_OP_DONT_CARE)),
                        full);
    } else if (tex->GetState() == GSTexture::State::Cleared) {
        // The state changes here because the clear is carried out by the pass that begins next.
        // Left as `Cleared`, the target would be cleared a second time by the next user, wiping
        // this draw. The pass runs over `full` and not just the drawn area, so that the clear
        // reaches every pixel it was promised for.
        tex->SetState(GSTexture::State::Dirty);
        if (depth) {
            BeginClearRenderPass(m_utility_depth_render_pass_clear, full, tex->GetClearDepth(), 0);
        } else {
            BeginClearRenderPass(colour8 ? m_utility_color_render_pass_clear : colour_pass(VK_ATTACHMENT_LOAD_OP_CLEAR),
                                 full, tex->GetClearColor());
        }
    } else {
        BeginRenderPass(depth ? m_utility_depth_render_pass_load
                              : (colour8 ? m_utility_color_render_pass_load : colour_pass(VK_ATTACHMENT_LOAD_OP_LOAD)),
                        full);
    }
}

// The core that the other single-quad stretches go through. It readies the source, binds texture
// and pipeline, then joins the open render pass or begins one, and draws. A null `dst` means the
// present pass, which must be open already. Push constants are not touched here, so a pipeline
// that needs them must have had them set by the caller beforehand. The pass stays open on return.
void GSDeviceVK::DoStretchRect(GSTextureVK* src, const GSVector4& src_rect, GSTextureVK* dst,
                               const GSVector4& dst_rect, VkPipeline pipeline, bool linear, bool allow_discard) {
    if (!dst && src && m_is_presenting &&
        (src->GetLayout() != GSTextureVK::Layout::ShaderReadOnly || src->GetState() == GSTexture::State::Cleared)) {
        // A source that is not the prepared output: its clear or layout change may not be recorded
        // inside the present pass, which is ended and begun again keeping what it holds.
        EndPresentRenderPass();
        src->CommitClear();
        src->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        ReopenPresentRenderPass();
    }
    // An image layout change cannot be recorded in the middle of an ordinary render pass, so the
    // pass ends first. When the source is already readable this is skipped, which is what lets a
    // run of stretches into one target share a pass.
    if (src && src->GetLayout() != GSTextureVK::Layout::ShaderReadOnly) {
        EndRenderPass();
        src->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    }
    SetUtilityTexture(src, linear ? m_linear_sampler : m_point_sampler);
    SetPipeline(pipeline);

    GSVector2T<int> size;
    if (dst) {
        size = dst->GetSize();
        const GSVector4i area = ClampedArea(dst_rect, size);
        if (dst->IsDepthStencil())
            OMSetRenderTargets(nullptr, dst, area);
        else
            OMSetRenderTargets(dst, nullptr, area);
        // The clear was requested after the open pass began, so that pass cannot carry it out.
        // Ending it makes the next line begin a new pass whose load operation does the clear.
        if (InRenderPass() && dst->GetState() == GSTexture::State::Cleared) EndRenderPass();
        if (!InRenderPass()) BeginRenderPassForStretchRect(dst, GSVector4i(0, 0, size.x, size.y), area, allow_discard);
        dst->SetUseFenceCounter(GetCurrentFenceCounter());
    } else {
        // Inside the present pass, which set viewport and scissor itself.
        m_dirty_flags &= ~(DIRTY_FLAG_VIEWPORT | DIRTY_FLAG_SCISSOR);
        // With no target texture the quad's pixel coordinates are measured against the window
        // surface instead.
        size = GSVector2T<int>(m_window_info.surface_width, m_window_info.surface_height);
    }
    DrawStretchRect(src_rect, dst_rect, size);
}

// Public form of the stretch: turns the selector into a pipeline from the `m_convert` table and
// hands over to the core. A selector with no index in that table draws nothing and leaves the
// target as it was.
void GSDeviceVK::DoStretchRect(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                               ShaderConvertSelector sel, Filter filter) {
    const ShaderConvert shader = sel.GetShader();
    // Old contents may be dropped only if the draw replaces all four channels. With a write mask
    // of 0x7, say, alpha has to survive, so the target must be loaded even when the quad covers
    // all of it.
    const bool allow_discard = sel.GetWriteMask() == 0xF;
    bool linear = filter == Filter::Linear;
    switch (shader) {
        case ShaderConvert::RGBA8_TO_DEPTH32:
        case ShaderConvert::RGBA8_TO_DEPTH24:
        case ShaderConvert::RGBA8_TO_DEPTH16:
        case ShaderConvert::RGB5A1_TO_DEPTH16:
            // Depth values come from exact texels, never from a blend of neighbours.
            linear = false;
            break;
        default:
            break;
    }
    const int index = sel.GetIndex();
    if (index < 0) return;
    DoStretchRect(static_cast<GSTextureVK*>(sTex), sRect, static_cast<GSTextureVK*>(dTex), dRect,
                  m_convert[static_cast<u32>(index)], linear, allow_discard);
}

namespace {

// The selector one rectangle of a multi-rectangle stretch draws with, as the one-draw-per-rectangle
// form derives it: copies keep the rectangle's channels, the 24-bit depth read writes three, every
// other conversion all four, with the depth writes filtering in the shader when asked to.
ShaderConvertSelector MultiStretchSelector(ShaderConvertSelector shader, const GSDevice::MultiStretchRect& r) {
    // Worked cases: COPY with `wmask` 0x1F gives mask 0xF, since only the low four bits count.
    // DEPTH32_TO_RGB8 gives 0x7 whatever the rectangle asks for. RGBA8_TO_DEPTH32 with a linear
    // filter gives 0xF with the last argument true, while the same filter on a conversion that
    // does not write depth gives it as false.
    const ShaderConvert s = shader.GetShader();
    if (s == ShaderConvert::COPY || s == ShaderConvert::RTA_CORRECTION)
        return ShaderConvertSelector(s, r.wmask & 0xF, shader.GetDepthOutput(), false);
    if (s == ShaderConvert::DEPTH32_TO_RGB8) return ShaderConvertSelector(s, 0x7, shader.GetDepthOutput(), false);
    const bool to_depth = s == ShaderConvert::RGBA8_TO_DEPTH32 || s == ShaderConvert::RGBA8_TO_DEPTH24 ||
                          s == ShaderConvert::RGBA8_TO_DEPTH16 || s == ShaderConvert::RGB5A1_TO_DEPTH16;
    return ShaderConvertSelector(s, 0xF, shader.GetDepthOutput(), to_depth && r.filter == Filter::Linear);
}

// Indices are 16 bits, relative to the batch's first vertex.
constexpr u32 kMaxRectsPerDraw = 65536 / 4;

}  // namespace

// Splits the list into runs of neighbours that can share one draw and sends each run to
// `DoMultiStretchRects`. The rectangles keep their order, so overlapping ones land as the caller
// listed them. Sorting the list by source, filter and mask beforehand gives fewer draws. An empty
// list or a null target does nothing.
void GSDeviceVK::DrawMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex,
                                       ShaderConvertSelector shader) {
    if (!dTex || num_rects == 0) return;
    // Every source is made ready before the first draw: no clear or layout change may be recorded
    // inside the render pass the draws share.
    for (u32 i = 0; i < num_rects; i++) {
        GSTextureVK* src = static_cast<GSTextureVK*>(rects[i].src);
        if (!src) continue;
        src->CommitClear();
        if (src->GetLayout() != GSTextureVK::Layout::ShaderReadOnly) {
            EndRenderPass();
            src->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        }
    }
    u32 first = 0;
    // The loop runs one step past the end so that the last run is flushed too, and the `i <
    // num_rects` test comes first so that step does not read beyond the array. With three
    // rectangles where only the third has another source, i = 1 continues, i = 2 draws rectangles
    // 0 and 1, and i = 3 draws rectangle 2 alone.
    for (u32 i = 1; i <= num_rects; i++) {
        const MultiStretchRect& a = rects[first];
        if (i < num_rects && rects[i].src == a.src && rects[i].filter == a.filter &&
            (rects[i].wmask & 0xF) == (a.wmask & 0xF) && i - first < kMaxRectsPerDraw)
            continue;
        // The run's first rectangle stands for all of it: its source, filter and mask choose the
        // texture, sampler and pipeline. That is why the test above compares just those three
        // fields.
        DoMultiStretchRects(rects + first, i - first, static_cast<GSTextureVK*>(dTex), shader);
        first = i;
    }
}

// Draws the rectangles with one of the `m_shared_words` pipelines in place of a conversion chosen
// by selector. It returns false, with nothing recorded, when there is no target, no rectangle, no
// pipeline for the form, or no `words` texture for a form that reads one. Only the first
// rectangle's source is prepared and bound, so every rectangle passed in must use that same
// source.
bool GSDeviceVK::DrawSharedWords(const MultiStretchRect* rects, u32 num_rects, GSTexture* dTex, SharedWords form,
                                 GSTexture* words, const GSVector2i& words_origin) {
    const u32 f = static_cast<u32>(form);
    if (!dTex || num_rects == 0 || f >= m_shared_words.size() || !m_shared_words[f]) return false;
    const bool over_words = form == SharedWords::Depth32OverWords || form == SharedWords::Depth32OverDoubledWords;
    // `words` is ignored unless the form reads it. The null pointer later tells
    // `DoMultiStretchRects` to keep the ordinary utility texture binding and push no origin.
    GSTextureVK* const old = over_words ? static_cast<GSTextureVK*>(words) : nullptr;
    if (over_words && !old) return false;
    // As DrawMultiStretchRects: every texture read is ready before the pass the draws share.
    for (GSTextureVK* t : {static_cast<GSTextureVK*>(rects[0].src), old}) {
        if (!t) continue;
        t->CommitClear();
        if (t->GetLayout() != GSTextureVK::Layout::ShaderReadOnly) {
            EndRenderPass();
            t->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        }
    }
    // Here the split is by count alone, since source and pipeline are the same for the whole list.
    // With 20000 rectangles the first draw takes 16384 and the second the remaining 3616.
    for (u32 first = 0; first < num_rects; first += kMaxRectsPerDraw)
        DoMultiStretchRects(rects + first, std::min(num_rects - first, kMaxRectsPerDraw),
                            static_cast<GSTextureVK*>(dTex), ShaderConvertSelector(), m_shared_words[f], old,
                            words_origin);
    return true;
}

// Builds the vertices and indices for one run in the streaming buffers and draws them with a
// single call. With `pipeline` null the pipeline comes from the selector of the first rectangle;
// otherwise `shader` is not consulted. The caller guarantees sources that are ready to be read, a
// shared source and filter, and at most `kMaxRectsPerDraw` rectangles.
void GSDeviceVK::DoMultiStretchRects(const MultiStretchRect* rects, u32 num_rects, GSTextureVK* dst,
                                     ShaderConvertSelector shader, VkPipeline pipeline, GSTextureVK* words,
                                     const GSVector2i& words_origin) {
    // With an explicit pipeline the index is not used, and 0 only gets past the check that
    // follows.
    const int index = pipeline ? 0 : MultiStretchSelector(shader, rects[0]).GetIndex();
    if (index < 0) return;

    struct Vertex {
        float pos[4];
        float tex[2];
        float pad[2];
    };
    static_assert(sizeof(Vertex) == 32);
    // Four vertices for each rectangle, and room for six indices. The first rectangle needs only
    // five, so the amount committed later is one index less than the amount reserved: for two
    // rectangles, 12 reserved and 11 used.
    const u32 vertex_bytes = num_rects * 4 * sizeof(Vertex);
    const u32 index_bytes = num_rects * 6 * sizeof(u16);
    if (!m_vertex_stream_buffer.ReserveMemory(vertex_bytes, sizeof(Vertex)) ||
        !m_index_stream_buffer.ReserveMemory(index_bytes, sizeof(u16))) {
        // Full buffers are emptied by submitting the commands so far and starting a new command
        // buffer, after which both reservations are made again. The retry has to cover both,
        // because the first may have succeeded while the second failed. This comes before any
        // state is set for the draw, so the bindings below go into the command buffer that will
        // hold it.
        ExecuteCommandBufferAndRestartRenderPass(false, "Uploading bytes to vertex buffer");
        if (!m_vertex_stream_buffer.ReserveMemory(vertex_bytes, sizeof(Vertex)) ||
            !m_index_stream_buffer.ReserveMemory(index_bytes, sizeof(u16)))
            zvFailRel("Failed to reserve space for vertices");
    }

    const GSVector2T<int> size = dst->GetSize();
    const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
    const auto X = [w](float x) { return x * 2.0f / w - 1.0f; };
    const auto Y = [h](float y) { return 1.0f - y * 2.0f / h; };
    Vertex* v = reinterpret_cast<Vertex*>(m_vertex_stream_buffer.GetCurrentHostPointer());
    u16* idx = reinterpret_cast<u16*>(m_index_stream_buffer.GetCurrentHostPointer());
    u32 index_count = 0;
    for (u32 i = 0; i < num_rects; i++) {
        const GSVector4& s = rects[i].src_rect;
        const GSVector4& d = rects[i].dst_rect;
        *v++ = {{X(d.x), Y(d.y), 0.5f, 1.0f}, {s.x, s.y}, {0.0f, 0.0f}};
        *v++ = {{X(d.z), Y(d.y), 0.5f, 1.0f}, {s.z, s.y}, {0.0f, 0.0f}};
        *v++ = {{X(d.x), Y(d.w), 0.5f, 1.0f}, {s.x, s.w}, {0.0f, 0.0f}};
        *v++ = {{X(d.z), Y(d.w), 0.5f, 1.0f}, {s.z, s.w}, {0.0f, 0.0f}};
        // One strip through every rectangle: the repeated indices make empty triangles between them.
        const u16 j = static_cast<u16>(i * 4);
        // For two rectangles the strip reads 0 1 2 3 3 4 4 5 6 7 7. The triangles 2-3-3, 3-3-4,
        // 3-4-4 and 4-4-5 each repeat an index and so have no area. Six indices per rectangle
        // after the first also keep the triangle parity even, so every rectangle winds the same
        // way.
        if (i != 0) idx[index_count++] = j;
        idx[index_count++] = j;
        idx[index_count++] = static_cast<u16>(j + 1);
        idx[index_count++] = static_cast<u16>(j + 2);
        idx[index_count++] = static_cast<u16>(j + 3);
        idx[index_count++] = static_cast<u16>(j + 3);
    }
    // The offsets must be read before the commits, which move the buffers on. Dividing by the
    // element size gives whole numbers because the reservations were aligned to `sizeof(Vertex)`
    // and `sizeof(u16)`. The vertex number is passed as the draw's vertex offset, which is what
    // lets the 16-bit indices start from 0 in each run.
    const u32 first_vertex = m_vertex_stream_buffer.GetCurrentOffset() / sizeof(Vertex);
    const u32 first_index = m_index_stream_buffer.GetCurrentOffset() / sizeof(u16);
    m_vertex_stream_buffer.CommitMemory(vertex_bytes);
    m_index_stream_buffer.CommitMemory(index_count * sizeof(u16));

    const GSVector4i whole(0, 0, size.x, size.y);
    if (dst->IsDepthStencil())
        OMSetRenderTargets(nullptr, dst, whole);
    else
        OMSetRenderTargets(dst, nullptr, whole);
    // A clear requested since the pass began can only be carried out by a new pass, so the open
    // one ends.
    if (InRenderPass() && dst->GetState() == GSTexture::State::Cleared) EndRenderPass();
    // The rectangles need not cover the target: what lies between them is kept.
    if (!InRenderPass()) BeginRenderPassForStretchRect(dst, whole, whole, false);
    dst->SetUseFenceCounter(GetCurrentFenceCounter());

    SetUtilityTexture(rects[0].src, rects[0].filter == Filter::Linear ? m_linear_sampler : m_point_sampler);
    SetPipeline(pipeline ? pipeline : m_convert[static_cast<u32>(index)]);
    SetIndexBuffer(m_index_stream_buffer.GetBuffer());
    if (!ApplyUtilityState()) return;
    // Only the forms that read a second texture come here. The utility state has already bound the
    // source through its own layout; now both textures are pushed again under
    // `m_words_pipeline_layout`, the source at binding 0 and `words` at binding 1, each with point
    // sampling. It has to follow `ApplyUtilityState`, which would otherwise push over these
    // bindings.
    if (words) {
        words->SetUseFenceCounter(GetCurrentFenceCounter());
        Vulkan::DescriptorSetUpdateBuilder dsub;
        dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 0, m_utility_texture->GetView(), m_point_sampler,
                                                    m_utility_texture->GetVkLayout());
        dsub.AddCombinedImageSamplerDescriptorWrite(VK_NULL_HANDLE, 1, words->GetView(), m_point_sampler,
                                                    words->GetVkLayout());
        dsub.PushUpdate(m_current_command_buffer, VK_PIPELINE_BIND_POINT_GRAPHICS, m_words_pipeline_layout, 0);
        // Only the first two values carry data, the origin of the words; the rest pad the block to
        // 32 bytes.
        const s32 pc[8] = {words_origin.x, words_origin.y, 0, 0, 0, 0, 0, 0};
        vkCmdPushConstants(m_current_command_buffer, m_words_pipeline_layout,
                           VK_SHADER_STAGE_VERTEX_BIT | VK_SHADER_STAGE_FRAGMENT_BIT, 0, sizeof(pc), pc);
        // The next utility draw pushes its own texture again, under its own layout.
        m_dirty_flags |= DIRTY_FLAG_UTILITY_TEXTURE;
    }
    g_perfmon.Put(GSPerfMon::TextureCopies, num_rects);
    g_perfmon.Put(GSPerfMon::DrawCalls, 1);
    vkCmdDrawIndexed(m_current_command_buffer, index_count, 1, first_index, static_cast<s32>(first_vertex), 0);
}

// Copies a rectangle from level 0 of one texture to level 0 of another, without scaling. A source
// whose clear is still pending has no pixels to copy yet, so where possible the clear colour or
// depth is written to the destination directly, and only otherwise is the clear carried out first.
// An empty rectangle leaves the destination alone. Except for that shortcut, the copy ends the
// open render pass.
void GSDeviceVK::CopyRect(GSTexture* sTex, GSTexture* dTex, const GSVector4i& r, u32 destX, u32 destY) {
    if (r.rempty()) return;
    GSTextureVK* const src = static_cast<GSTextureVK*>(sTex);
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    const bool full_copy =
        r.left == 0 && r.top == 0 && r.right == dst->GetWidth() && r.bottom == dst->GetHeight();
    const u32 w = static_cast<u32>(r.width()), h = static_cast<u32>(r.height());

    if (src->GetState() == GSTexture::State::Cleared) {
        if (dst->IsRenderTargetOrDepthStencil()) {
            // Copying a pending clear is the clear itself, recorded on the destination.
            if (ProcessClearsBeforeCopy(src, dst, full_copy)) return;
            // The destination takes only part of the clear, so it is bound as a target and the
            // rectangle is cleared inside its pass. This keeps the copy out of transfer layouts
            // and lets later draws go on in the same pass.
            const GSVector4i whole(0, 0, dst->GetWidth(), dst->GetHeight());
            if (dst->IsDepthStencil())
                OMSetRenderTargets(nullptr, dst, whole);
            else
                OMSetRenderTargets(dst, nullptr, whole);
            const GSVector4i area(static_cast<int>(destX), static_cast<int>(destY), static_cast<int>(destX + w),
                                  static_cast<int>(destY + h));
            // The area passed is the rectangle about to be cleared. If it is the entire target,
            // the old contents need not be loaded, because the clear below overwrites them all.
            if (!InRenderPass()) BeginRenderPassForStretchRect(dst, whole, area, true);
            VkClearAttachment ca = {};
            if (dst->IsDepthStencil()) {
                ca.aspectMask = VK_IMAGE_ASPECT_DEPTH_BIT;
                ca.clearValue.depthStencil = {src->GetClearDepth(), 0u};
            } else {
                ca.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
                ca.colorAttachment = 0;
                // A depth source cleared to 0.5 and copied to a colour target becomes (0.5, 0, 0,
                // 0): depth travels in the first channel. The same holds for a colour texture in
                // the `DepthColor` format, whose clear value is kept as a depth and not as a
                // packed colour.
                if (src->IsDepthStencil() || src->GetFormat() == GSTexture::Format::DepthColor) {
                    ca.clearValue.color = {};
                    ca.clearValue.color.float32[0] = src->GetClearDepth();
                } else {
                    ca.clearValue.color = ClearColorOf(src->GetClearColor());
                }
            }
            const VkClearRect cr = {{{static_cast<s32>(destX), static_cast<s32>(destY)}, {w, h}}, 0u, 1u};
            // The held draw may belong to this very target. Recorded after the clear, it would
            // paint over what the copy is meant to leave there.
            FlushPendingDraw();
            vkCmdClearAttachments(m_current_command_buffer, 1, &ca, 1, &cr);
            dst->SetUseFenceCounter(GetCurrentFenceCounter());
            return;
        }
        src->CommitClear();
    }

    g_perfmon.Put(GSPerfMon::TextureCopies, 1);
    // The state is set to `Dirty` at the end, which forgets a pending clear. For a partial copy
    // the clear must therefore be carried out now, or the pixels around the copied rectangle would
    // hold whatever the memory held before.
    if (dst->GetState() == GSTexture::State::Cleared && !full_copy) dst->CommitClear();

    // `vkCmdCopyImage` and the layout changes before it are not allowed inside a render pass.
    EndRenderPass();
    src->SetUseFenceCounter(GetCurrentFenceCounter());
    dst->SetUseFenceCounter(GetCurrentFenceCounter());
    // A copy within one texture reads and writes the same image, which can have only one layout at
    // a time, so a layout that serves both sides is used. Vulkan also requires that the two
    // regions of such a copy do not overlap, which is up to the caller.
    if (src == dst) {
        src->TransitionToLayout(GSTextureVK::Layout::TransferSelf);
    } else {
        src->TransitionToLayout(GSTextureVK::Layout::TransferSrc);
        dst->TransitionToLayout(GSTextureVK::Layout::TransferDst);
    }

    VkImageCopy ic = {};

    ic.srcSubresource = {src->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0u, 0u, 1u};
    ic.srcOffset = {r.left, r.top, 0};
    ic.dstSubresource = {dst->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT, 0u, 0u, 1u};
    ic.dstOffset = {static_cast<s32>(destX), static_cast<s32>(destY), 0};
    ic.extent = {w, h, 1u};
    vkCmdCopyImage(m_current_command_buffer, src->GetImage(), src->GetVkLayout(), dst->GetImage(), dst->GetVkLayout(),
                   1, &ic);
    dst->SetState(GSTexture::State::Dirty);
}

// Copies with scaling between chosen mip levels. The rectangles are passed as two corners, so a
// different size on each side scales the picture and swapped edges mirror it. Vulkan allows linear
// filtering only for formats that support it and not for depth, so depth blits must pass `linear`
// as false.
void GSDeviceVK::BlitRect(GSTexture* sTex, const GSVector4i& src_rect, u32 src_level, GSTexture* dTex,
                          const GSVector4i& dst_rect, u32 dst_level, bool linear) {
    GSTextureVK* const src = static_cast<GSTextureVK*>(sTex);
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    EndRenderPass();
    src->TransitionToLayout(GSTextureVK::Layout::BlitSrc);
    dst->TransitionToLayout(GSTextureVK::Layout::BlitDst);
    // The source has just left the layout shaders read from. If it were still bound in slot 0, the
    // next hardware draw would use it with a stale layout, so the slot gets the null texture, and
    // bit 0 makes the descriptor be written again.
    if (m_tfx_textures[0] == src) {
        m_tfx_textures[0] = m_null_texture.get();
        m_dirty_flags |= 0x1u;
    }
    // One aspect serves both sides, so source and destination must both be depth or both be
    // colour.
    const VkImageAspectFlags aspect = src->IsDepthStencil() ? VK_IMAGE_ASPECT_DEPTH_BIT : VK_IMAGE_ASPECT_COLOR_BIT;
    VkImageBlit ib = {};

    ib.srcSubresource = {aspect, src_level, 0u, 1u};
    ib.srcOffsets[0] = {src_rect.left, src_rect.top, 0};
    ib.srcOffsets[1] = {src_rect.right, src_rect.bottom, 1};
    ib.dstSubresource = {aspect, dst_level, 0u, 1u};
    ib.dstOffsets[0] = {dst_rect.left, dst_rect.top, 0};
    ib.dstOffsets[1] = {dst_rect.right, dst_rect.bottom, 1};
    vkCmdBlitImage(m_current_command_buffer, src->GetImage(), VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, dst->GetImage(),
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &ib, linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST);
    dst->MarkWritten();
}

// Draws a palette as a strip `dSize` texels wide and one texel high. The source rectangle is all
// zeros because the shader finds its texels from the pushed offsets and scale, not from
// interpolated coordinates. A size of 16 picks the 4-bit shader and every other size the 8-bit
// one.
void GSDeviceVK::UpdateCLUTTexture(GSTexture* sTex, float sScale, u32 offsetX, u32 offsetY, GSTexture* dTex,
                                   u32 dOffset, u32 dSize) {
    struct Uniforms {
        u32 offset_x, offset_y, d_offset, pad0;
        float scale;
        float pad1[3];
    };
    const Uniforms uniforms = {offsetX, offsetY, dOffset, 0, sScale, {}};
    // The block is copied to the shader byte for byte, so its size and field order have to agree
    // with the shader's own declaration. The padding fields hold the layout in place and must not
    // be removed.
    static_assert(sizeof(uniforms) == 32);
    SetUtilityPushConstants(&uniforms, sizeof(uniforms));
    const ShaderConvert shader = (dSize == 16) ? ShaderConvert::CLUT_4 : ShaderConvert::CLUT_8;
    const int index = ShaderConvertSelector(shader).GetIndex();
    DoStretchRect(static_cast<GSTextureVK*>(sTex), GSVector4(0, 0, 0, 0), static_cast<GSTextureVK*>(dTex),
                  GSVector4(0, 0, static_cast<float>(dSize), 1.0f), m_convert[static_cast<u32>(index)], false, true);
}

// Whole-texture form of `ConvertToIndexedArea`. The unnamed parameters, the source offsets and the
// last value, have no effect on the result.
void GSDeviceVK::ConvertToIndexedTexture(GSTexture* sTex, float sScale, u32, u32, u32 SBW, u32 SPSM, GSTexture* dTex,
                                         u32 DBW, u32) {
    ConvertToIndexedArea(sTex, sScale, SBW, SPSM, dTex, DBW, GSVector4i(0, 0, dTex->GetWidth(), dTex->GetHeight()));
}

// Converts the part of the indexed texture inside `area`, cut to the texture's bounds. With a
// 256x256 texture, an area of (-8, 0, 64, 300) draws (0, 0, 64, 256). If nothing remains after the
// cut, no push constants are set and no draw is made.
void GSDeviceVK::ConvertToIndexedArea(GSTexture* sTex, float sScale, u32 SBW, u32 SPSM, GSTexture* dTex, u32 DBW,
                                      const GSVector4i& area) {
    const GSVector4i a(std::max(area.left, 0), std::max(area.top, 0), std::min(area.right, dTex->GetWidth()),
                       std::min(area.bottom, dTex->GetHeight()));
    if (a.rempty())
        return;
    struct Uniforms {
        u32 SBW, DBW, SPSM, pad0;
        float scale;
        float pad1[3];
    };
    const Uniforms uniforms = {SBW, DBW, SPSM, 0, sScale, {}};
    static_assert(sizeof(uniforms) == 32);
    SetUtilityPushConstants(&uniforms, sizeof(uniforms));
    // 32- and 24-bit colour formats have SPSM & 0xE clear.
    const ShaderConvert shader = ((SPSM & 0xE) == 0) ? ShaderConvert::RGBA_TO_8I : ShaderConvert::RGB5A1_TO_8I;
    const int index = ShaderConvertSelector(shader).GetIndex();
    // The shaders place each index by its own texel position: a part of the texture is converted by
    // drawing over that part only, and the rest keeps what it holds.
    DoStretchRect(static_cast<GSTextureVK*>(sTex), GSVector4(0, 0, 0, 0), static_cast<GSTextureVK*>(dTex), GSVector4(a),
                  m_convert[static_cast<u32>(index)], false, true);
}

// Shrinks a texture by averaging blocks of texels in the shader. `weight` is the number of texels
// in a block, so a factor of 4 pushes 16.0 for the shader to divide by. Source coordinates are
// zeros, because the shader works from its own pixel position, the factor and the clamp.
void GSDeviceVK::FilteredDownsampleTexture(GSTexture* sTex, GSTexture* dTex, u32 downsample_factor,
                                           const GSVector2T<int>& clamp_min, const GSVector4& dRect) {
    struct Uniforms {
        s32 clamp_min_x, clamp_min_y;
        u32 factor, pad0;
        float weight, step_multiplier;
        float pad1[2];
    };
    const Uniforms uniforms = {clamp_min.x,
                               clamp_min.y,
                               downsample_factor,
                               0,
                               static_cast<float>(downsample_factor * downsample_factor),
                               GSConfig.NativeScaling > 2 ? 2.0f : 1.0f,
                               {}};
    static_assert(sizeof(uniforms) == 32);
    SetUtilityPushConstants(&uniforms, sizeof(uniforms));
    const int index = ShaderConvertSelector(ShaderConvert::DOWNSAMPLE_COPY).GetIndex();
    DoStretchRect(static_cast<GSTextureVK*>(sTex), GSVector4(0, 0, 0, 0), static_cast<GSTextureVK*>(dTex), dRect,
                  m_convert[static_cast<u32>(index)], false, true);
}

// Runs one deinterlacing shader over `dRect` and leaves the result ready to be sampled. Unlike the
// stretch core, it ends the render pass itself, since the caller will read the target next.
void GSDeviceVK::DoInterlace(GSTexture* sTex, const GSVector4& sRect, GSTexture* dTex, const GSVector4& dRect,
                             ShaderInterlace shader, Filter filter, const InterlaceConstantBuffer& cb) {
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    EndRenderPass();
    dst->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);
    const GSVector4i area = ClampedArea(dRect, dst->GetSize());
    OMSetRenderTargets(dst, nullptr, area);
    SetUtilityTexture(sTex, filter == Filter::Linear ? m_linear_sampler : m_point_sampler);
    // Discarding is refused here even when the rectangle covers the entire target. The old
    // contents are thus loaded unless the target was invalidated or has a clear pending, and a
    // shader that writes only some of the pixels keeps the others.
    BeginRenderPassForStretchRect(dst, GSVector4i(0, 0, dst->GetWidth(), dst->GetHeight()), area, false);
    SetPipeline(m_interlace[static_cast<u32>(shader)]);
    SetUtilityPushConstants(&cb, sizeof(cb));
    DrawStretchRect(sRect, dRect, dst->GetSize());
    EndRenderPass();
    dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

namespace {

// The whole-target pass of the post-processing shaders: the old contents are never read.
struct PostPass {
    GSVector4i whole;
    GSVector4 dst;
};

}  // namespace

// Draws the source over the entire target with the four parameters pushed as constants. The pass
// used is the prebuilt one for the `Color` format, so the target must have that format. The source
// is read texel for texel, hence the point sampler. The target leaves in a readable layout, ready
// for the next filter or the merge.
void GSDeviceVK::DoShadeBoost(GSTexture* sTex, GSTexture* dTex, const float params[4]) {
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    const PostPass p = {GSVector4i(0, 0, dst->GetWidth(), dst->GetHeight()),
                        GSVector4(0, 0, static_cast<float>(dst->GetWidth()), static_cast<float>(dst->GetHeight()))};
    EndRenderPass();
    OMSetRenderTargets(dst, nullptr, p.whole);
    SetUtilityTexture(sTex, m_point_sampler);
    BeginRenderPass(m_utility_color_render_pass_discard, p.whole);
    // Set by hand because this path begins its pass directly and not through
    // `BeginRenderPassForStretchRect`. Without it, a clear still pending on the target would later
    // erase the result.
    dst->SetState(GSTexture::State::Dirty);
    SetPipeline(m_shadeboost_pipeline);
    SetUtilityPushConstants(params, sizeof(float) * 4);
    DrawStretchRect(GSVector4(0, 0, 1, 1), p.dst, dst->GetSize());
    EndRenderPass();
    dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

// Works like `DoShadeBoost`, with two differences: there are no push constants, and the sampler is
// linear, because the shader blends by reading between texels.
void GSDeviceVK::DoFXAA(GSTexture* sTex, GSTexture* dTex) {
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    const PostPass p = {GSVector4i(0, 0, dst->GetWidth(), dst->GetHeight()),
                        GSVector4(0, 0, static_cast<float>(dst->GetWidth()), static_cast<float>(dst->GetHeight()))};
    EndRenderPass();
    OMSetRenderTargets(dst, nullptr, p.whole);
    SetUtilityTexture(sTex, m_linear_sampler);
    BeginRenderPass(m_utility_color_render_pass_discard, p.whole);
    dst->SetState(GSTexture::State::Dirty);
    SetPipeline(m_fxaa_pipeline);
    DrawStretchRect(GSVector4(0, 0, 1, 1), p.dst, dst->GetSize());
    EndRenderPass();
    dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}

// Sharpens by drawing a full-target quad with one of two pipelines, index 1 for sharpening alone
// and index 0 otherwise. Both layout changes are made up front, outside a render pass. It goes
// through the stretch core with discarding allowed, which suits a quad that replaces the entire
// target. The result reported is true in every case.
bool GSDeviceVK::DoCAS(GSTexture* sTex, GSTexture* dTex, bool sharpen_only, const std::array<u32, 12>& constants) {
    GSTextureVK* const src = static_cast<GSTextureVK*>(sTex);
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    EndRenderPass();
    src->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    dst->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);
    // Pushed before the stretch, since the core records the draw itself and gives no later chance
    // to do so. The twelve words make 48 bytes.
    SetUtilityPushConstants(constants.data(), sizeof(constants));
    DoStretchRect(src, GSVector4(0, 0, 1, 1), dst,
                  GSVector4(0, 0, static_cast<float>(dst->GetWidth()), static_cast<float>(dst->GetHeight())),
                  m_cas_pipelines[sharpen_only ? 1 : 0], false, true);
    EndRenderPass();
    dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    return true;
}

// ---- hardware draws ----

void GSDeviceVK::RecordPendingDraw() {
    const PendingDraw d = m_pending_draw;
    m_pending_draw = PendingDraw();
    g_perfmon.Put(GSPerfMon::DrawCalls, 1);
    vkCmdDrawIndexed(m_current_command_buffer, d.index_count, 1, d.first_index, static_cast<s32>(d.vertex_offset), 0);
}

// Tries to append a draw to the held one, so that many small draws become one call. This works
// only if the new indices follow directly after the held ones in the same buffer. On false nothing
// has changed, and the caller must flush and hold the new draw by itself.
bool GSDeviceVK::ExtendPendingDraw(const GSHWDrawConfig& config, int index_offset, int index_count, u32 first_index) {
    // Nothing was recorded since the held draw (every recording flushes it), so the same pipeline,
    // descriptors and dynamic state apply. Primitive ids restart with each draw call, and the
    // destination-alpha forms that read them must keep their own.
    PendingDraw& p = m_pending_draw;
    if (p.index_count == 0 || m_pipe.ps.date != 0 || !config.indices || index_count <= 0) return false;
    // With a held draw of 300 indices from 600, the next must start at 900; a gap would make the
    // merged call draw indices that belong to no one. The vertex test keeps the subtraction below
    // from wrapping round when the vertex stream has gone back to its start.
    if (first_index != p.first_index + p.index_count || m_vertex_start < p.vertex_offset) return false;
    // The indices are rewritten in the stream buffer, so a draw that uses some other index buffer
    // cannot be joined.
    if (m_bound_index_buffer != m_index_stream_buffer.GetBuffer()) return false;
    const u32 delta = m_vertex_start - p.vertex_offset;
    // Suppose the held draw's vertices start at 1000 and this draw's at 1040, so `delta` is 40.
    // Indices 0, 1, 2 become 40, 41, 42 and still name the same vertices when counted from 1000.
    // If the largest index were 65500, the sum 65540 would exceed 65535 and the draws stay apart.
    // The check runs over all indices before the first is written, so a refusal leaves the buffer
    // intact.
    if (delta != 0) {
        // The indices just uploaded count from this draw's first vertex; rebased onto the held
        // draw's they must still fit 16 bits. They are read from the caller's copy: the ring may be
        // write-combined memory.
        const u16* src = config.indices + index_offset;
        u32 top = 0;
        for (int i = 0; i < index_count; i++) top = std::max<u32>(top, src[i]);
        if (top + delta > 0xFFFFu) return false;
        u16* dst = reinterpret_cast<u16*>(m_index_stream_buffer.GetHostPointer()) + first_index;
        for (int i = 0; i < index_count; i++) dst[i] = static_cast<u16>(src[i] + delta);
        // The indices were changed after their upload, so the range is flushed again to make the
        // new values visible to the device.
        m_index_stream_buffer.FlushRange(first_index * static_cast<u32>(sizeof(u16)),
                                         static_cast<u32>(index_count) * static_cast<u32>(sizeof(u16)));
        // Later passes over the same upload (second passes, barrier batches) read the rebased indices.
        m_vertex_start = p.vertex_offset;
    }
    p.index_count += static_cast<u32>(index_count);
    return true;
}

// Sends one range of the current index upload in the way its vertex expansion needs. Pipeline and
// descriptors must be applied already. Unexpanded draws are not recorded at once but held in
// `m_pending_draw`, where the next one may join them, so whoever records another command has to
// flush first.
void GSDeviceVK::Draw(const GSHWDrawConfig& config, int index_offset, int index_count) {
    const u32 first_index = m_index_start + static_cast<u32>(index_offset);
    switch (config.vs.GetExpand()) {
        case GSHWDrawConfig::VSExpand::None:
            if (ExtendPendingDraw(config, index_offset, index_count, first_index)) break;
            FlushPendingDraw();
            m_pending_draw = {first_index, static_cast<u32>(index_count), m_vertex_start};
            break;
        case GSHWDrawConfig::VSExpand::TriangleAA1:
            // The vertex shader reads the indices itself.
            FlushPendingDraw();
            // This is a draw without an index buffer, so the start of the vertices and the start
            // of the indices both reach the shader as push constants, and the draw call's own
            // first vertex stays 0.
            SetVSPushConstants(m_vertex_start, first_index, false);
            g_perfmon.Put(GSPerfMon::DrawCalls, 1);
            vkCmdDraw(m_current_command_buffer, static_cast<u32>(index_count) * 13, 1, 0, 0);
            break;
        default:
            FlushPendingDraw();
            // The base vertex goes to the shader as a push constant and the draw's vertex offset
            // is 0. Passing it in both places would add it twice.
            SetVSPushConstants(m_vertex_start, 0, false);
            g_perfmon.Put(GSPerfMon::DrawCalls, 1);
            vkCmdDrawIndexed(m_current_command_buffer, static_cast<u32>(index_count), 1, first_index, 0, 0);
            break;
    }
}

// Makes what was just written to the bound targets visible to fragment shader reads within the
// same render pass. Old and new layout are equal, because the images stay attached and readable
// throughout. Null targets are skipped, and with both null nothing is recorded.
void GSDeviceVK::FeedbackBarrier(GSTextureVK* colour, GSTextureVK* depth) {
    VkImageMemoryBarrier2 barriers[2] = {};
    u32 count = 0;
    const auto add = [&](GSTextureVK* t, bool is_depth) {
        VkImageMemoryBarrier2& b = barriers[count++];
        b.sType = VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2;
        // The source stages differ by kind: depth is written in the early and late fragment tests,
        // colour in the attachment output stage. Naming the wrong one would let the shader read
        // before the write has finished.
        if (is_depth) {
            b.srcStageMask = VK_PIPELINE_STAGE_2_EARLY_FRAGMENT_TESTS_BIT | VK_PIPELINE_STAGE_2_LATE_FRAGMENT_TESTS_BIT;
            b.srcAccessMask =
                VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_READ_BIT | VK_ACCESS_2_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        } else {
            b.srcStageMask = VK_PIPELINE_STAGE_2_COLOR_ATTACHMENT_OUTPUT_BIT;
            b.srcAccessMask = VK_ACCESS_2_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_2_COLOR_ATTACHMENT_WRITE_BIT;
        }
        b.dstStageMask = VK_PIPELINE_STAGE_2_FRAGMENT_SHADER_BIT;
        b.dstAccessMask = GetFeedbackLoopInputAccessFlags();
        b.oldLayout = GetFeedbackLoopLayout();
        b.newLayout = GetFeedbackLoopLayout();
        b.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
        b.image = t->GetImage();
        b.subresourceRange = {is_depth ? (m_features.stencil_buffer
                                              ? VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT)
                                              : VkImageAspectFlags(VK_IMAGE_ASPECT_DEPTH_BIT))
                                        : VkImageAspectFlags(VK_IMAGE_ASPECT_COLOR_BIT),
                              0u, 1u, 0u, 1u};
    };
    if (colour) add(colour, false);
    if (depth) add(depth, true);
    if (count == 0) return;
    // A draw still held back has writes this barrier is meant to order. It must be recorded first,
    // or it would land after the barrier and its results could be missed.
    FlushPendingDraw();
    VkDependencyInfo dep = {};
    dep.sType = VK_STRUCTURE_TYPE_DEPENDENCY_INFO;
    dep.dependencyFlags = GetFeedbackBarrierDependencyFlags();
    dep.imageMemoryBarrierCount = count;
    dep.pImageMemoryBarriers = barriers;
    vkCmdPipelineBarrier2KHR(m_current_command_buffer, &dep);
}

// Issues one hardware draw with the barriers its reads of the target need: none, one in front, or
// one in front of each batch. Batches are used when primitives overlap and each must see the
// pixels of those before it. The caller passes as feedback only the targets that are really read
// while bound.
void GSDeviceVK::SendHWDraw(const GSHWDrawConfig& config, GSTextureVK* colour_feedback, GSTextureVK* depth_feedback,
                            bool one_barrier, bool full_barrier) {
    // With rasterization-order attachment access the reads of the target are ordered with the
    // writes already, and the passes carry no self-dependency that a barrier would need.
    if (!m_features.texture_barrier || m_features.framebuffer_fetch) {
        Draw(config);
        return;
    }
    const u32 n = (colour_feedback ? 1u : 0u) + (depth_feedback ? 1u : 0u);
    // The low 32 bits of an entry hold its number of primitives, and a zero entry ends the list.
    // With 3 indices per primitive, 18 indices and entries 4, 2, the first loop reaches 12 and
    // then 18 and stops with 2 batches. The second loop draws indices 0 to 11, then 12 to 17, with
    // a barrier before each. Counting ahead lets the barriers be reported once instead of for
    // every batch.
    if (full_barrier && config.barrier_batches) {
        u32 batches = 0;
        for (u32 drawn = 0; drawn < config.index_count && config.barrier_batches[batches] != 0; batches++)
            drawn += config.indices_per_prim * static_cast<u32>(config.barrier_batches[batches] & 0xFFFFFFFFu);
        g_perfmon.Put(GSPerfMon::Barriers, static_cast<double>(n * batches));
        int offset = 0;
        for (u32 b = 0; b < batches; b++) {
            FeedbackBarrier(colour_feedback, depth_feedback);
            const int count =
                static_cast<int>(config.indices_per_prim * static_cast<u32>(config.barrier_batches[b] & 0xFFFFFFFFu));
            Draw(config, offset, count);
            offset += count;
        }
        return;
    }
    // Without a batch list a full-barrier request gets the same single barrier in front of the
    // entire draw.
    if (one_barrier || full_barrier) {
        g_perfmon.Put(GSPerfMon::Barriers, n);
        FeedbackBarrier(colour_feedback, depth_feedback);
    }
    Draw(config);
    if (config.ps.rov_color || config.ps.rov_depth) g_perfmon.Put(GSPerfMon::DeviceCounter11, 1);
}

// Prepares the stencil for a destination alpha test. Inside `bbox` the pass starts from a stencil
// of 0, then a quad samples the colour target with the shader matching `datm`. The order of
// `shaders` has to follow the values of `SetDATM`, which index it directly. The render pass is
// closed afterwards, so the real draw begins its own.
void GSDeviceVK::SetupDATE(GSTexture* rt, GSTexture* ds, GSHWDrawConfig::SetDATM datm, const GSVector4i& bbox) {
    static constexpr ShaderConvert shaders[] = {ShaderConvert::DATM_0, ShaderConvert::DATM_1,
                                                ShaderConvert::DATM_0_RTA_CORRECTION,
                                                ShaderConvert::DATM_1_RTA_CORRECTION};
    g_perfmon.Put(GSPerfMon::TextureCopies, 1);
    EndRenderPass();
    SetUtilityTexture(rt, m_point_sampler);
    OMSetRenderTargets(nullptr, ds, bbox);
    SetPipeline(m_convert[static_cast<u32>(ShaderConvertSelector(shaders[static_cast<u32>(datm)]).GetIndex())]);
    BeginClearRenderPass(m_date_setup_render_pass, bbox, 0.0f, 0);
    const GSVector2T<int> size = ds->GetSize();
    const GSVector4 dst(static_cast<float>(bbox.left), static_cast<float>(bbox.top), static_cast<float>(bbox.right),
                        static_cast<float>(bbox.bottom));
    // Pixels are turned into texture coordinates by dividing by the depth target's size. On a
    // 640-wide target a left edge of 64 becomes 0.1, so each pixel tests the texel at its own
    // position. That holds only if the colour target has the same size.
    const GSVector4 src(dst.x / static_cast<float>(size.x), dst.y / static_cast<float>(size.y),
                        dst.z / static_cast<float>(size.x), dst.w / static_cast<float>(size.y));
    DrawStretchRect(src, dst, size);
    EndRenderPass();
}

namespace {

using DAM = GSHWDrawConfig::DestinationAlphaMode;
using CCM = GSHWDrawConfig::ColClipMode;

}  // namespace

// Tells whether a pixel shader reads the colour target it writes to, whether as texture, for
// masking, for the alpha test, for destination alpha or for blending.
bool GSDeviceVK::IsFeedbackLoop(const GSHWDrawConfig::PSSelector& ps) {
    const u32 afail = static_cast<u32>(ps.afail);
    // Bit 0 of a blend selector stands for the destination. With a = 0, b = 1, d = 1 the sum of
    // bits has bit 0 set, so the target is read. With a = 0, b = 2, d = 2 it is clear, and only c
    // = 1 makes the answer true. When a, b and d are all 0, c counts only together with
    // `a_masked`.
    const u32 x = static_cast<u32>(ps.blend_a | ps.blend_b | ps.blend_d);
    const bool blend_reads_dst = x != 0 ? (((x | static_cast<u32>(ps.blend_c)) & 1u) != 0)
                                        : (ps.a_masked && (ps.blend_c & 1u));
    // AFAIL ZB_ONLY (2), RGB_ONLY (3) and RGB_ONLY_SW_Z (5) keep the target's colour on failure.
    return ps.tex_is_fb || ps.fbmask || ps.date >= 5 || afail == 2 || afail == 3 || afail == 5 || blend_reads_dst;
}

// A copy is needed only on devices without texture barriers, and only for draws that asked for
// one. The second alpha pass is tested too, because it uses the copy made before the first pass.
bool GSDeviceVK::NeedsRTCopy(const GSHWDrawConfig& config, const CapabilityFlags& features) {
    if (features.texture_barrier || !config.require_one_barrier) return false;
    return IsFeedbackLoop(config.ps) || config.tex_hazard == GSHWDrawConfig::TextureHazard::RT ||
           IsFeedbackLoop(config.alpha_second_pass.ps);
}

// Returns the parts of the target to copy before a draw reads it. Without a texture hazard that is
// just the draw area. Otherwise the sampled area is needed too, either as one union or as two
// rectangles.
std::vector<GSVector4i> GSDeviceVK::RTCopyAreas(const GSHWDrawConfig& config, const GSVector2T<int>& size) {
    if (config.tex_hazard == GSHWDrawConfig::TextureHazard::NONE) return {config.drawarea};
    const GSVector4i& d = config.drawarea;
    const GSVector4i& s = config.samplearea;
    const GSVector4i u(std::min(d.left, s.left), std::min(d.top, s.top), std::max(d.right, s.right),
                       std::max(d.bottom, s.bottom));
    const auto px = [](const GSVector4i& r) { return s64{r.width()} * r.height(); };
    // Two copies win when they hold fewer pixels than the union. A draw area of (0, 0, 64, 64) and
    // a sample area of (512, 0, 576, 64) have 4096 pixels each, 8192 together, against 36864 for
    // the union, so two are made. The products are taken in 64 bits so that large areas cannot
    // overflow.
    if (px(d) + px(s) < px(u)) {
        const GSVector4i whole(0, 0, size.x, size.y);
        return {ProcessCopyArea(whole, d), ProcessCopyArea(whole, s)};
    }
    return {u};
}

// Binds the targets that shaders write as storage images: colour in slot 5, depth in slot 6. A
// null argument empties its slot. It may end the open render pass, so `RenderHW` calls it before
// testing whether a pass is open.
void GSDeviceVK::PSSetROVs(GSTexture* colour, GSTexture* depth, bool colour_written, bool depth_written) {
    GSTextureVK* const null_tex = m_null_texture.get();
    GSTextureVK* const prev_colour = m_tfx_textures[5] != null_tex ? m_tfx_textures[5] : nullptr;
    GSTextureVK* const prev_depth = m_tfx_textures[6] != null_tex ? m_tfx_textures[6] : nullptr;
    if (!colour && !depth && !prev_colour && !prev_depth) return;
    const auto set_slot = [&](u32 slot, GSTextureVK* t) {
        if (m_tfx_textures[slot] == t) return;
        m_tfx_textures[slot] = t;
        m_dirty_flags |= 1u << slot;
    };
    // A storage-image target leaves every other binding: its layout is now ReadWriteImage.
    const auto bind = [&](u32 slot, u32 attachment_slot, GSTextureVK* t, bool written) {
        // A storage image has no load operation that could carry out a pending clear, so the clear
        // has to be done before the shader touches the image.
        t->CommitClear();
        // The slot is marked dirty here even if it already held this texture, because the
        // descriptor also records the layout, which has just changed. `set_slot` would see the
        // same pointer and skip the update.
        if (t->GetLayout() != GSTextureVK::Layout::ReadWriteImage) {
            EndRenderPass();
            t->TransitionToLayout(GSTextureVK::Layout::ReadWriteImage);
            m_tfx_textures[slot] = t;
            m_dirty_flags |= 1u << slot;
        } else {
            set_slot(slot, t);
        }
        t->SetUseFenceCounter(GetCurrentFenceCounter());
        // Slots 2 and 4 are where the same targets are read as feedback. An image in both places
        // would be described with two layouts at once, and the same goes for the texture in slot
        // 0.
        set_slot(attachment_slot, null_tex);
        if (m_tfx_textures[0] == t) set_slot(0, null_tex);
        if (written) t->SetState(GSTexture::State::Dirty);
    };
    GSTextureVK* const c = static_cast<GSTextureVK*>(colour);
    GSTextureVK* const d = static_cast<GSTextureVK*>(depth);
    if (c)
        bind(5, 2, c, colour_written);
    else
        set_slot(5, null_tex);
    if (d)
        bind(6, 4, d, depth_written);
    else
        set_slot(6, null_tex);
    // Compared with the bindings found on entry, so on devices under this rule the pass ends only
    // when the pair of storage images really changes.
    if (IsNvidiaClearRule() && (c != prev_colour || d != prev_depth)) EndRenderPass();
}

// Builds an image that holds, for each pixel, the smallest id among the primitives written there.
// First a quad fills the draw area from the current destination alpha, then the draw itself runs
// with colour replaced by ids. The caller owns the returned image and must recycle it. On null
// nothing has been recorded. `m_pipe` and both `ps.date` fields are changed, so the caller must
// build the pipeline selector again.
GSTextureVK* GSDeviceVK::SetupPrimitiveTrackingDATE(GSHWDrawConfig& config) {
    g_perfmon.Put(GSPerfMon::TextureCopies, 1);
    GSTextureVK* const rt = static_cast<GSTextureVK*>(config.render_target);
    GSTextureVK* const ds = static_cast<GSTextureVK*>(config.depth_stencil);
    const GSVector2T<int> size = rt->GetSize();
    GSTextureVK* const image =
        static_cast<GSTextureVK*>(CreateRenderTarget(size.x, size.y, GSTexture::Format::PrimID, false, true));
    if (!image) return nullptr;

    EndRenderPass();
    SetUtilityTexture(rt, m_point_sampler);
    OMSetRenderTargets(image, ds, config.drawarea);
    const GSVector4i whole(0, 0, size.x, size.y);
    // A pending depth clear forces the pass over the whole target, since the state is set to
    // `Dirty` and pixels outside the draw area would otherwise miss the clear. The two other
    // branches stay within the draw area. Clear values are numbered by attachment, so depth uses
    // entry 1, after the image.
    if (ds && ds->GetState() == GSTexture::State::Cleared) {
        ds->SetState(GSTexture::State::Dirty);
        VkClearValue cv[2] = {};
        cv[1].depthStencil = {ds->GetClearDepth(), 1u};
        BeginClearRenderPass(m_date_image_setup_render_passes[1][1], whole, cv, 2);
    } else if (ds) {
        if (ds->GetState() == GSTexture::State::Invalidated) ds->SetState(GSTexture::State::Dirty);
        BeginRenderPass(m_date_image_setup_render_passes[1][0], config.drawarea);
    } else {
        BeginRenderPass(m_date_image_setup_render_passes[0][0], config.drawarea);
    }
    image->SetState(GSTexture::State::Dirty);

    const GSVector4 dst(static_cast<float>(config.drawarea.left), static_cast<float>(config.drawarea.top),
                        static_cast<float>(config.drawarea.right), static_cast<float>(config.drawarea.bottom));
    const GSVector4 src(dst.x / static_cast<float>(size.x), dst.y / static_cast<float>(size.y),
                        dst.z / static_cast<float>(size.x), dst.w / static_cast<float>(size.y));
    SetPipeline(m_date_image_setup_pipelines[ds ? 1 : 0][static_cast<u32>(config.datm)]);
    DrawStretchRect(src, dst, size);

    // The upload must follow the quad, which put its own vertices in the stream and moved
    // `m_vertex_start`. `RenderHW` goes on using this upload for the real draw, unless a
    // colour-clip target is in use.
    UploadHWDrawVerticesAndIndices(config);
    if (m_bound_index_buffer != m_applied_index_buffer) m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;
    // Slot 3 is where the finished image will be read. It is emptied while the image is still
    // being drawn to.
    PSSetShaderResource(3, nullptr, false);

    // The tracking pass: every primitive writes its id, the image keeps the smallest.
    UpdateHWPipelineSelector(config, m_pipe);
    // Depth is tested but not written, so the real draw later meets the depth values it expects.
    // Blend inputs and feedback are switched off as well, because this pass outputs ids instead of
    // colours.
    m_pipe.dss.zwe = 0;
    m_pipe.cms = GSHWDrawConfig::ColorMaskSelector(0);
    m_pipe.bs = GSHWDrawConfig::BlendState();
    m_pipe.feedback_loop_flags = 0;
    m_pipe.rt = 1;
    m_pipe.ps.blend_a = m_pipe.ps.blend_b = m_pipe.ps.blend_c = m_pipe.ps.blend_d = 0;
    m_pipe.ps.no_color = 0;
    m_pipe.ps.no_color1 = 1;
    if (const VkPipeline pipeline = GetTFXPipeline(m_pipe)) {
        SetPipeline(pipeline);
        if (ApplyTFXState(false)) Draw(config);
    }

    EndRenderPass();
    // Both passes are switched to the form that compares its own primitive id with the one stored
    // in the image.
    config.ps.date = 3;
    config.alpha_second_pass.ps.date = 3;
    image->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    image->SetUseFenceCounter(GetCurrentFenceCounter());
    m_tfx_textures[3] = image;
    m_dirty_flags |= 0x8u;
    return image;
}

// Draws the colour-clip target back into the real one over `colclip_update_area`, then gives it
// up. `m_colclip_target` is null afterwards, and a caller holding its own pointer must drop it.
// The render pass is left open so that following draws can join it, which is why the pass is
// chosen to fit the current `m_pipe`.
void GSDeviceVK::ResolveColorClip(GSHWDrawConfig& config, GSTextureVK* draw_ds, const GSVector4i& scissor,
                                  const GSVector2T<int>& size) {
    GSTextureVK* const rt = static_cast<GSTextureVK*>(config.render_target);
    GSTextureVK* const clip = static_cast<GSTextureVK*>(m_colclip_target);
    EndRenderPass();
    clip->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    const u8 flags = static_cast<u8>(m_pipe.feedback_loop_flags);
    OMSetRenderTargets(rt, draw_ds, scissor, flags, size);
    const u32 fb = (flags & ColorFeedback) ? 1u : 0u;
    const u32 depth_op = m_pipe.ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE;
    const GSVector4i whole(0, 0, size.x, size.y);
    // The area resolved may be smaller than the target, so a clear still pending on it is carried
    // out by the pass over the full size, before the quad is drawn on top.
    if (rt->GetState() == GSTexture::State::Cleared) {
        VkClearValue cv[2] = {};
        cv[0].color = ClearColorOf(rt->GetClearColor());
        u32 n = 1;
        // The depth entry only fills its place in the array: the pass loads the depth, and Vulkan
        // ignores clear values of attachments that are not cleared.
        if (draw_ds) cv[n++].depthStencil = {draw_ds->GetClearDepth(), 1u};
        BeginClearRenderPass(m_tfx_render_passes[1][m_pipe.ds][0][0][fb][flags > 1][VK_ATTACHMENT_LOAD_OP_CLEAR][depth_op],
                             whole, cv, n);
        rt->SetState(GSTexture::State::Dirty);
    } else {
        BeginRenderPass(m_tfx_render_passes[1][m_pipe.ds][0][0][fb][flags > 1][VK_ATTACHMENT_LOAD_OP_LOAD][depth_op],
                        whole);
    }
    SetPipeline(m_colclip_finish_pipelines[m_pipe.ds][fb]);
    SetUtilityTexture(clip, m_point_sampler);
    const GSVector4i& a = config.colclip_update_area;
    const GSVector4 dst(static_cast<float>(a.left), static_cast<float>(a.top), static_cast<float>(a.right),
                        static_cast<float>(a.bottom));
    const GSVector4 src(dst.x / static_cast<float>(size.x), dst.y / static_cast<float>(size.y),
                        dst.z / static_cast<float>(size.x), dst.w / static_cast<float>(size.y));
    DrawStretchRect(src, dst, size);
    Recycle(clip);
    m_colclip_target = nullptr;
}

// Carries out one hardware draw. In order: constants and textures, destination alpha set-up, the
// colour-clip target, copies or feedback bindings, the render pass, vertex upload, then up to
// three kinds of draws, and at the end the resolve. The order matters: steps that draw or change
// layouts come before the final pass is begun, and the vertices come after utility draws. `config`
// is changed along the way, so it cannot be reused as it was passed in.
void GSDeviceVK::RenderHW(GSHWDrawConfig& config) {
    GSTextureVK* const rt = static_cast<GSTextureVK*>(config.render_target);
    GSTextureVK* const ds = static_cast<GSTextureVK*>(config.depth_stencil);
    if (!rt && !ds) return;
    const GSVector2T<int> size = rt ? rt->GetSize() : ds->GetSize();
    // The pass is the colour target's size, and a depth attachment smaller than that would be
    // written past its end (lavapipe's queue thread faults on it). The renderer sizes the two
    // alike; a pair that is not is refused, not drawn.
    if (rt && ds && (ds->GetWidth() < size.x || ds->GetHeight() < size.y)) {
        Log::Writef(LOGLEVEL_WARNING, Color_StrongOrange,
                    "VK: Depth target %dx%d smaller than its colour target %dx%d, aborting draw.", ds->GetWidth(),
                    ds->GetHeight(), size.x, size.y);
        return;
    }
    // A target written as a storage image is not attached to the pass too, so it appears either in
    // the `rov` pointer or in the `draw` pointer of its kind.
    GSTextureVK* const rov_colour = config.ps.rov_color ? rt : nullptr;
    GSTextureVK* const rov_depth = config.ps.rov_depth ? ds : nullptr;
    GSTextureVK* draw_rt = config.ps.rov_color ? nullptr : rt;
    GSTextureVK* draw_ds = config.ps.rov_depth ? nullptr : ds;
    // Non-null when an earlier draw left its colour-clip target unresolved. Successive draws share
    // it through `m_colclip_target`.
    GSTextureVK* clip = static_cast<GSTextureVK*>(m_colclip_target);

    // Constant blocks are uploaded only when their bytes changed.
    if (std::memcmp(&config.cb_vs, m_vs_constant_cache, sizeof(m_vs_constant_cache)) != 0) {
        std::memcpy(m_vs_constant_cache, &config.cb_vs, sizeof(m_vs_constant_cache));
        m_dirty_flags |= DIRTY_FLAG_VS_CONSTANT_BUFFER;
    }
    if (std::memcmp(&config.cb_ps, m_ps_constant_cache, sizeof(m_ps_constant_cache)) != 0) {
        std::memcpy(m_ps_constant_cache, &config.cb_ps, sizeof(m_ps_constant_cache));
        m_dirty_flags |= DIRTY_FLAG_PS_CONSTANT_BUFFER;
    }

    if (config.texture) {
        GSTextureVK* tex = static_cast<GSTextureVK*>(config.texture);
        if (config.texture == config.render_target || config.texture == config.depth_stencil) {
            PSSetShaderResource(0, tex, false);
        } else {
            PSSetShaderResource(0, tex, true);
        }
        if (config.sampler.key != m_tfx_sampler_sel) {
            m_tfx_sampler_sel = config.sampler.key;
            m_tfx_sampler = GetSampler(config.sampler.key);
            m_dirty_flags |= 0x1u;
        }
    }
    if (config.palette) PSSetShaderResource(1, config.palette, true);
    if (config.blend.constant_enable) SetBlendConstants(config.blend.constant);
    // The width is a dynamic state and stays in force, so lines without expansion must set it back
    // to 1.0.
    if (config.topology == GSHWDrawConfig::Topology::Line)
        SetLineWidth(config.line_expand ? config.cb_ps.ScaleFactor.z : 1.0f);

    // Destination alpha by primitive ids: the set-up samples the colour the draw will blend with,
    // which is the colour-clip target while one is in use.
    GSTextureVK* primid_image = nullptr;
    if (config.destination_alpha == DAM::PrimIDTracking) {
        GSTexture* const saved_rt = config.render_target;
        if (clip) config.render_target = clip;
        primid_image = SetupPrimitiveTrackingDATE(config);
        config.render_target = saved_rt;
        if (!primid_image) {
            LogWarning("VK: Failed to allocate DATE image, aborting draw.");
            return;
        }
    }

    // Done after the id tracking, which used `m_pipe` for its own pass and switched
    // `config.ps.date`. Earlier changes to the selector would be lost here.
    UpdateHWPipelineSelector(config, m_pipe);

    // A colour-clip target left by an earlier draw: resolved first, or drawn into again.
    if (clip) {
        if (config.colclip_mode == CCM::EarlyResolve) {
            ResolveColorClip(config, draw_ds, GSVector4i(0, 0, size.x, size.y), size);
            clip = nullptr;
            draw_rt = config.ps.rov_color ? nullptr : rt;
        } else {
            m_pipe.ps.colclip_hw = 1;
            draw_rt = clip;
        }
    }

    // Destination alpha through the stencil: a set-up pass marks the pixels that may be drawn. The
    // renderer relies on StencilOne becoming Stencil where the set-up pass ran.
    const bool barrier_device = m_features.texture_barrier;
    if (config.destination_alpha == DAM::Stencil) {
        SetupDATE(draw_rt, config.depth_stencil, config.datm, config.drawarea);
    } else if (config.destination_alpha == DAM::StencilOne) {
        // The set-up pass is skipped where barriers take its place. One barrier requested:
        // skipped. Full barrier requested: run only on a device without texture barriers. Neither
        // requested: run. Where it is skipped the mode stays `StencilOne`, and the stencil is
        // cleared to 1 inside the render pass further down.
        const bool set_up = config.require_one_barrier ? false : (config.require_full_barrier ? !barrier_device : true);
        if (set_up) {
            SetupDATE(draw_rt, config.depth_stencil, config.datm, config.drawarea);
            config.destination_alpha = DAM::Stencil;
        }
    }

    // A new colour-clip target: values past 8 bits live there until the renderer resolves them.
    if (m_pipe.ps.colclip_hw && !clip) {
        config.colclip_update_area = config.drawarea;
        EndRenderPass();
        clip = static_cast<GSTextureVK*>(CreateFeedbackTarget(size.x, size.y, GSTexture::Format::ColorClip, false, true));
        if (!clip) {
            LogWarning("VK: Failed to allocate ColorClip render target, aborting draw.");
            if (primid_image) Recycle(primid_image);
            return;
        }
        m_colclip_target = clip;
        // A target with a pending clear needs no conversion: the new target takes over the clear
        // colour, and its own pass will clear it. A target with real contents is made readable
        // instead, for the conversion quad that runs once the pass is open.
        if (draw_rt && draw_rt->GetState() == GSTexture::State::Cleared) {
            clip->SetClearColor(draw_rt->GetClearColor());
            if (draw_ds && draw_ds->GetState() == GSTexture::State::Cleared &&
                !SameRect(config.drawarea, GSVector4i(0, 0, size.x, size.y)))
                draw_ds->CommitClear(m_current_command_buffer);
        } else if (draw_rt && draw_rt->GetState() == GSTexture::State::Dirty) {
            draw_rt->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        }
        if (config.require_one_barrier && !barrier_device && draw_rt) PSSetShaderResource(2, draw_rt, true);
        draw_rt = clip;
    }

    // This draw samples nothing, but slot 0 may still hold one of its targets from an earlier
    // draw. It is emptied so that an attachment is not also bound as a texture.
    if (!config.texture && (m_tfx_textures[0] == rt || m_tfx_textures[0] == ds)) {
        m_tfx_textures[0] = m_null_texture.get();
        m_dirty_flags |= 0x1u;
    }

    // Keeping the open render pass: a draw may go on with the pass's other attachment when it is the
    // same size and not being sampled, so consecutive draws need no new pass. A conversion into a
    // colour-clip target needs a pass of its own.
    const bool clip_converts =
        clip && (config.colclip_mode == CCM::ConvertOnly || config.colclip_mode == CCM::ConvertAndResolve);
    if (clip_converts) {
        EndRenderPass();
    } else if (InRenderPass()) {
        GSTextureVK* const R = m_current_render_target;
        GSTextureVK* const D = m_current_depth_target;
        const u32 F = m_current_feedback_flags;
        const u32 depth_flags = DepthSampled | DepthFeedback;
        if (draw_rt && draw_rt == R) {
            if (!draw_ds && !config.ps.rov_depth) {
                // For example, a colour-only draw following one with colour and depth: the old
                // depth target stays attached and `m_pipe.ds` becomes 1, so that the pipeline
                // matches the open pass. The depth target must have the same size, because the
                // pass has one framebuffer size, and must not be this draw's texture.
                if (D && D != config.texture && D->GetSize() == size) {
                    draw_ds = D;
                    m_pipe.ds = 1;
                    m_pipe.feedback_loop_flags |= F;
                } else {
                    m_pipe.feedback_loop_flags |= F & ColorFeedback;
                }
            } else {
                // The open pass may have been begun with more feedback flags than this draw needs.
                // Taking them over makes the draw fit that pass instead of forcing a new one.
                m_pipe.feedback_loop_flags |= F & ColorFeedback;
                if (draw_ds) m_pipe.feedback_loop_flags |= F & depth_flags;
            }
        } else if (draw_rt) {
            if (draw_ds && draw_ds == D) m_pipe.feedback_loop_flags |= F;
        } else if (draw_ds && draw_ds == D) {
            if (!rov_colour && R && R != config.texture && R->GetSize() == size) {
                draw_rt = R;
                m_pipe.rt = 1;
                m_pipe.feedback_loop_flags |= F;
            } else {
                m_pipe.feedback_loop_flags |= F & depth_flags;
            }
        }
    }

    // Without texture barriers a shader that reads its target reads a copy of the areas involved.
    GSTextureVK* rt_copy = nullptr;
    // The copy is made before the render pass begins and stands in slot 2 in place of the target,
    // and in slot 0 too if the draw also uses the target as its texture. If the copy cannot be
    // allocated, a warning is logged and the draw goes on.
    if (draw_rt && NeedsRTCopy(config, m_features)) {
        rt_copy = static_cast<GSTextureVK*>(CreateTexture(size.x, size.y, 1, draw_rt->GetFormat(), true));
        if (!rt_copy) {
            LogWarning("VK: Failed to allocate temp texture for RT copy.");
        } else {
            EndRenderPass();
            // Each area is copied to the same position it came from, so the shader can use its own
            // pixel position to read the copy.
            for (const GSVector4i& r : RTCopyAreas(config, size))
                CopyRect(draw_rt, rt_copy, r, static_cast<u32>(r.left), static_cast<u32>(r.top));
            PSSetShaderResource(2, rt_copy, true);
            if (config.tex_hazard == GSHWDrawConfig::TextureHazard::RT) PSSetShaderResource(0, rt_copy, true);
        }
    }

    // Feedback slots: the target itself, read while bound.
    if (m_pipe.feedback_loop_flags & ColorFeedback) {
        if (draw_rt) {
            draw_rt->SetUseFenceCounter(GetCurrentFenceCounter());
            if (m_tfx_textures[2] != draw_rt) {
                m_tfx_textures[2] = draw_rt;
                m_dirty_flags |= 0x4u;
            }
            if (m_tfx_textures[5] == draw_rt) {
                m_tfx_textures[5] = m_null_texture.get();
                m_dirty_flags |= 0x20u;
            }
        }
    } else if (!rt_copy && m_tfx_textures[2] != m_null_texture.get()) {
        m_tfx_textures[2] = m_null_texture.get();
        m_dirty_flags |= 0x4u;
    }
    if ((m_pipe.feedback_loop_flags & DepthFeedback) && draw_ds) {
        draw_ds->SetUseFenceCounter(GetCurrentFenceCounter());
        if (m_tfx_textures[4] != draw_ds) {
            m_tfx_textures[4] = draw_ds;
            m_dirty_flags |= 0x10u;
        }
        if (m_tfx_textures[6] == draw_ds) {
            m_tfx_textures[6] = m_null_texture.get();
            m_dirty_flags |= 0x40u;
        }
    } else if (m_tfx_textures[4] != m_null_texture.get()) {
        m_tfx_textures[4] = m_null_texture.get();
        m_dirty_flags |= 0x10u;
    }

    // A depth target larger than the colour target: the pass would carry out its pending clear
    // over the colour target's area only and call the rest cleared.
    if (draw_rt && draw_ds && draw_ds->GetState() == GSTexture::State::Cleared && !(draw_ds->GetSize() == size)) {
        EndRenderPass();
        draw_ds->CommitClear(m_current_command_buffer);
    }
    PSSetROVs(rov_colour, rov_depth, !config.ps.no_color, config.ps.rov_depth == 1);
    OMSetRenderTargets(draw_rt, draw_ds, config.scissor, static_cast<u8>(m_pipe.feedback_loop_flags), size);

    if (!InRenderPass()) {
        // The results double as indices into `m_tfx_render_passes`, which relies on Vulkan's
        // values of 0 for load, 1 for clear and 2 for don't care.
        const auto load_op = [](GSTextureVK* t) -> u32 {
            if (!t) return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
            switch (t->GetState()) {
                case GSTexture::State::Cleared:
                    return VK_ATTACHMENT_LOAD_OP_CLEAR;
                case GSTexture::State::Invalidated:
                    return VK_ATTACHMENT_LOAD_OP_DONT_CARE;
                default:
                    return VK_ATTACHMENT_LOAD_OP_LOAD;
            }
        };
        // Both operations are worked out before the states are set to `Dirty` below. Read
        // afterwards, a pending clear would look like ordinary contents and be lost.
        const u32 rt_op = load_op(draw_rt), ds_op = load_op(draw_ds);
        VkClearValue cvs[2];
        u32 cv_count = 0;
        if (draw_rt) {
            if (rt_op == VK_ATTACHMENT_LOAD_OP_CLEAR) {
                if (draw_rt->GetFormat() == GSTexture::Format::DepthColor) {
                    cvs[cv_count].color = {};
                    cvs[cv_count].color.float32[0] = draw_rt->GetClearDepth();
                } else {
                    cvs[cv_count].color = ClearColorOf(draw_rt->GetClearColor());
                    // The colour-clip target holds GS values over 65535: 255 is 1/257 of full scale.
                    if (m_pipe.ps.colclip_hw)
                        for (int i = 0; i < 3; i++) cvs[cv_count].color.float32[i] *= 1.0f / 257.0f;
                }
            }
            // The count goes up even if colour is not cleared. Vulkan looks clear values up by
            // attachment number, so with a colour target the depth value must sit at index 1, and
            // without one at index 0. An entry left unset belongs to an attachment that is not
            // cleared and is not read.
            cv_count++;
            draw_rt->SetState(GSTexture::State::Dirty);
        }
        if (draw_ds) {
            cvs[cv_count++].depthStencil = {draw_ds->GetClearDepth(), 0u};
            draw_ds->SetState(GSTexture::State::Dirty);
        }
        const VkRenderPass rp =
            m_tfx_render_passes[m_pipe.rt][m_pipe.ds][m_pipe.ps.colclip_hw][config.destination_alpha == DAM::Stencil]
                               [(m_pipe.feedback_loop_flags & ColorFeedback) ? 1 : 0][m_pipe.feedback_loop_flags > 1]
                               [rt_op][ds_op];
        // A draw that converts and resolves in one go touches only its draw area, so the pass can
        // be limited to it. A pending depth clear rules that out, because it has to reach the
        // entire depth target.
        const GSVector4i area = (m_pipe.ps.colclip_hw && config.colclip_mode == CCM::ConvertAndResolve &&
                                 ds_op != VK_ATTACHMENT_LOAD_OP_CLEAR)
                                    ? config.drawarea
                                    : GSVector4i(0, 0, size.x, size.y);
        if (rt_op == VK_ATTACHMENT_LOAD_OP_CLEAR || ds_op == VK_ATTACHMENT_LOAD_OP_CLEAR)
            BeginClearRenderPass(rp, area, cvs, cv_count);
        else
            BeginRenderPass(rp, area);
    }

    // Stands in for the set-up pass: every pixel of the draw area starts with a stencil of 1. The
    // held draw is flushed first so that it still runs against the stencil values it was meant
    // for.
    if (config.destination_alpha == DAM::StencilOne) {
        VkClearAttachment stencil = {VK_IMAGE_ASPECT_STENCIL_BIT, 0u, {}};
        stencil.clearValue.depthStencil = {0.0f, 1u};
        const VkClearRect cr = {{{config.drawarea.left, config.drawarea.top},
                                 {static_cast<u32>(config.drawarea.width()), static_cast<u32>(config.drawarea.height())}},
                                0u,
                                1u};
        FlushPendingDraw();
        vkCmdClearAttachments(m_current_command_buffer, 1, &stencil, 1, &cr);
    }

    if (clip) {
        // The target's colours converted into the colour-clip target before the first draw there.
        if (clip_converts && rt && rt->GetState() == GSTexture::State::Dirty) {
            const u8 flags = static_cast<u8>(m_pipe.feedback_loop_flags);
            // The scissor is opened to the whole target for the conversion, which may reach beyond
            // the draw's own scissor. It is set back after the quad.
            OMSetRenderTargets(draw_rt, draw_ds, GSVector4i(0, 0, size.x, size.y), flags, size);
            // If the source still needs a layout change, the pass just begun is ended and opened
            // again. The second pass loads the attachments, so clears already carried out by the
            // first are kept.
            if (rt->GetLayout() != GSTextureVK::Layout::ShaderReadOnly) {
                EndRenderPass();
                rt->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
            }
            if (!InRenderPass())
                BeginRenderPass(m_tfx_render_passes[m_pipe.rt][m_pipe.ds][1][config.destination_alpha == DAM::Stencil]
                                                   [(flags & ColorFeedback) ? 1 : 0][flags > 1]
                                                   [VK_ATTACHMENT_LOAD_OP_LOAD]
                                                   [draw_ds ? VK_ATTACHMENT_LOAD_OP_LOAD : VK_ATTACHMENT_LOAD_OP_DONT_CARE],
                                GSVector4i(0, 0, size.x, size.y));
            // A 16-bit frame's Cd has 5 bits per channel: the bits below them, which a blend the host
            // completed left in the target (a sum clamped to 255 where the frame holds 248), would
            // carry into them in the sums kept past 8 bits.
            const u32 words[8] = {config.ps.dst_fmt == 2 ? 0xF8u : 0xFFu, 0, 0, 0, 0, 0, 0, 0};
            SetUtilityPushConstants(words, sizeof(words));
            SetUtilityTexture(rt, m_point_sampler);
            SetPipeline(m_colclip_setup_pipelines[m_pipe.ds][(flags & ColorFeedback) ? 1 : 0]);
            // With `ConvertOnly` the colour-clip target outlives this draw, and later draws may
            // touch other places, so all of it is converted. Otherwise it is resolved at the end
            // of this draw, and its draw area is enough.
            const GSVector4i a =
                config.colclip_mode == CCM::ConvertOnly ? GSVector4i(0, 0, size.x, size.y) : config.drawarea;
            const GSVector4 dst(static_cast<float>(a.left), static_cast<float>(a.top), static_cast<float>(a.right),
                                static_cast<float>(a.bottom));
            const GSVector4 src(dst.x / static_cast<float>(size.x), dst.y / static_cast<float>(size.y),
                                dst.z / static_cast<float>(size.x), dst.w / static_cast<float>(size.y));
            DrawStretchRect(src, dst, size);
            OMSetRenderTargets(draw_rt, draw_ds, config.scissor, flags, size);
        }
        // Uploaded anew even if the id tracking already did so, because a conversion quad may have
        // used the vertex stream since. Without a colour-clip target the earlier upload is reused.
        UploadHWDrawVerticesAndIndices(config);
    } else if (!primid_image) {
        UploadHWDrawVerticesAndIndices(config);
    }
    // The upload picks the ring or the expansion buffer without going through the setter.
    if (m_bound_index_buffer != m_applied_index_buffer) m_dirty_flags |= DIRTY_FLAG_INDEX_BUFFER;

    GSTextureVK* const colour_feedback = (m_pipe.feedback_loop_flags & ColorFeedback) ? draw_rt : nullptr;
    GSTextureVK* const depth_feedback = (m_pipe.feedback_loop_flags & DepthFeedback) ? draw_ds : nullptr;
    // Kept because the later passes rewrite `m_pipe`, while batch-by-batch drawing has to come
    // back to the first pipeline for every batch.
    const PipelineSelector first_pass = m_pipe;
    // Overlapping primitives with a blend second pass: both passes batch by batch (no two
    // primitives of a batch overlap), so each batch is blended whole before the next draws over it.
    const bool passes_by_batch = config.blend_multi_pass.enable && config.barrier_batches;
    if (!passes_by_batch) {
        // A pipeline that cannot be had skips only its own pass. The code carries on, so temporary
        // textures are still recycled and the colour-clip target is still resolved.
        if (const VkPipeline pipeline = GetTFXPipeline(m_pipe)) {
            SetPipeline(pipeline);
            if (ApplyTFXState(false))
                SendHWDraw(config, colour_feedback, depth_feedback, config.require_one_barrier,
                           config.require_full_barrier);
        }
    }

    if (config.blend_multi_pass.enable) {
        m_pipe.bs = config.blend_multi_pass.blend;
        // The constant is set as dynamic state through `SetBlendConstants`. Zeroing it in the
        // selector keeps draws that differ only in that value on one pipeline.
        m_pipe.bs.constant = 0;
        m_pipe.ps.no_color1 = config.blend_multi_pass.no_color1;
        m_pipe.ps.blend_hw = config.blend_multi_pass.blend_hw;
        m_pipe.ps.dither = config.blend_multi_pass.dither;
        const PipelineSelector second_pass = m_pipe;
        const VkPipeline first = passes_by_batch ? GetTFXPipeline(first_pass) : VK_NULL_HANDLE;
        const VkPipeline second = GetTFXPipeline(second_pass);
        u32 offset = 0;
        // Without batches the loop runs once over all the indices, and `first` is null because the
        // first pass has been drawn already. With 3 indices per primitive and batches of 4 and 2,
        // it draws indices 0 to 11 with both pipelines, then 12 to 17 with both, and ends at an
        // offset of 18.
        for (u32 b = 0; passes_by_batch ? offset < config.index_count && config.barrier_batches[b] != 0 : b == 0; b++) {
            const u32 count = passes_by_batch
                                  ? config.indices_per_prim * static_cast<u32>(config.barrier_batches[b] & 0xFFFFFFFFu)
                                  : config.index_count;
            if (first) {
                // Set again for each batch, since the second pass of the batch before may have
                // left its own constant in place.
                if (config.blend.constant_enable) SetBlendConstants(config.blend.constant);
                SetPipeline(first);
                if (ApplyTFXState(false)) Draw(config, static_cast<int>(offset), static_cast<int>(count));
            }
            if (second) {
                if (config.blend_multi_pass.blend.constant_enable)
                    SetBlendConstants(config.blend_multi_pass.blend.constant);
                SetPipeline(second);
                if (ApplyTFXState(false)) Draw(config, static_cast<int>(offset), static_cast<int>(count));
            }
            offset += count;
        }
    }

    if (config.alpha_second_pass.enable) {
        // The second pass may compare alpha with another reference value. That value lives in the
        // pixel constants, so the cached copy is compared and marked for upload again; if the
        // reference is the same, nothing is uploaded.
        if (config.alpha_second_pass.ps_aref != config.cb_ps.FogColor_AREF.w) {
            config.cb_ps.FogColor_AREF.w = config.alpha_second_pass.ps_aref;
            if (std::memcmp(&config.cb_ps, m_ps_constant_cache, sizeof(m_ps_constant_cache)) != 0) {
                std::memcpy(m_ps_constant_cache, &config.cb_ps, sizeof(m_ps_constant_cache));
                m_dirty_flags |= DIRTY_FLAG_PS_CONSTANT_BUFFER;
            }
        }
        const u32 colclip_hw = m_pipe.ps.colclip_hw;
        m_pipe.ps = config.alpha_second_pass.ps;
        // The second pass draws where the first did, into the colour-clip target while it is in use.
        if (clip) m_pipe.ps.colclip_hw = colclip_hw;
        m_pipe.cms = config.alpha_second_pass.colormask;
        m_pipe.dss = config.alpha_second_pass.dss;
        // Returns to the draw's own blend state, which the blend second pass above may have
        // replaced.
        m_pipe.bs = config.blend;
        m_pipe.bs.constant = 0;
        if (const VkPipeline pipeline = GetTFXPipeline(m_pipe)) {
            SetPipeline(pipeline);
            if (ApplyTFXState(false))
                SendHWDraw(config, colour_feedback, depth_feedback, config.alpha_second_pass.require_one_barrier,
                           config.alpha_second_pass.require_full_barrier);
        }
    }

    if (rt_copy) Recycle(rt_copy);
    if (primid_image) Recycle(primid_image);

    if (clip) {
        // Grows the area to be resolved by this draw. An area of (0, 0, 64, 64) and a draw of (32,
        // 32, 128, 96) give (0, 0, 128, 96). It has to cover every draw since the target was
        // created, because only this area is copied back.
        const GSVector4i& u = config.colclip_update_area;
        const GSVector4i& d = config.drawarea;
        config.colclip_update_area = GSVector4i(std::min(u.left, d.left), std::min(u.top, d.top),
                                                std::max(u.right, d.right), std::max(u.bottom, d.bottom));
        // With the remaining modes the target stays in `m_colclip_target` and the next call picks
        // it up.
        if (config.colclip_mode == CCM::ResolveOnly)
            ResolveColorClip(config, draw_ds, GSVector4i(0, 0, size.x, size.y), size);
        else if (config.colclip_mode == CCM::ConvertAndResolve)
            ResolveColorClip(config, draw_ds, config.scissor, size);
    }

    // Leaves the request as served, so that the same `config` does not ask for another conversion
    // or resolve.
    config.colclip_mode = CCM::NoModify;
}

// ---- display merge ----

void GSDeviceVK::DoMerge(GSTexture* sTex[3], GSVector4* sRect, GSTexture* dTex, GSVector4* dRect,
                         const GSRegPMODE& PMODE, const GSRegEXTBUF& EXTBUF, u32 c, Filter filter) {
    GSTextureVK* const dst = static_cast<GSTextureVK*>(dTex);
    GSTextureVK* const src[3] = {static_cast<GSTextureVK*>(sTex[0]), static_cast<GSTextureVK*>(sTex[1]),
                                 static_cast<GSTextureVK*>(sTex[2])};
    // FBIN chooses which circuit is written back: 1 for circuit 2 and 0 for circuit 1, so at most
    // one of the two flags is true.
    const bool feedback_write_2 = PMODE.EN2 && src[2] != nullptr && EXTBUF.FBIN == 1;
    const bool feedback_write_1 = PMODE.EN1 && src[2] != nullptr && EXTBUF.FBIN == 0;
    // SLBG puts the background colour in place of circuit 2. If circuit 2 has to be written back
    // all the same, it is drawn into the target just for that and then cleared away.
    const bool feedback_write_2_but_blend_bg = feedback_write_2 && PMODE.SLBG == 1;
    const VkSampler sampler = filter == Filter::Linear ? m_linear_sampler : m_point_sampler;
    const float bg[4] = {static_cast<float>(c & 0xff) / 255.0f, static_cast<float>((c >> 8) & 0xff) / 255.0f,
                         static_cast<float>((c >> 16) & 0xff) / 255.0f, static_cast<float>(c >> 24) / 255.0f};
    const GSVector4i whole(0, 0, dst->GetWidth(), dst->GetHeight());
    const auto to_int = [](const GSVector4& r) {
        return GSVector4i(static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.z), static_cast<int>(r.w));
    };
    const ShaderConvertSelector copy_all(ShaderConvert::COPY, 0xF);
    // A circuit that holds alpha doubled is halved on the way, so the merged picture's alpha is
    // the GS's whatever the target keeps.
    const ShaderConvertSelector circuit2_copy(IsMergeAlphaDoubled(1) ? ShaderConvert::RTA_DECORRECTION
                                                                     : ShaderConvert::COPY,
                                              0xF);
    const ShaderConvertSelector yuv(ShaderConvert::YUV);

    EndRenderPass();
    // An invalidated source with a zero clear value holds nothing worth reading.
    const auto prepare = [](GSTextureVK* t) {
        if (!t) return;
        if (t->GetState() == GSTexture::State::Invalidated && t->GetClearColor() == 0) return;
        t->CommitClear();
        t->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    };
    prepare(src[0]);
    if (!PMODE.SLBG || feedback_write_2_but_blend_bg) prepare(src[1]);
    dst->TransitionToLayout(GSTextureVK::Layout::ColorAttachment);

    bool clear_background = true;
    bool circuit2_drawn = false;
    // The condition matches the one used for preparing circuit 2: it is drawn when it is visible
    // or when the write-back needs it. In the second case it goes to `dRect[2]`, the place used
    // for the write-back, and `clear_background` stays true.
    if (src[1] && src[1]->GetState() == GSTexture::State::Dirty && !(PMODE.SLBG && !feedback_write_2_but_blend_bg)) {
        OMSetRenderTargets(dst, nullptr, whole);
        SetUtilityTexture(src[1], sampler);
        BeginClearRenderPass(m_utility_color_render_pass_clear, whole, c);
        SetPipeline(m_convert[static_cast<u32>(circuit2_copy.GetIndex())]);
        DrawStretchRect(sRect[1], PMODE.SLBG ? dRect[2] : dRect[1], dst->GetSize());
        dst->SetState(GSTexture::State::Dirty);
        circuit2_drawn = true;
        clear_background = feedback_write_2_but_blend_bg;
    }

    if (feedback_write_2) {
        EndRenderPass();
        const GSVector4i whole2(0, 0, src[2]->GetWidth(), src[2]->GetHeight());
        OMSetRenderTargets(src[2], nullptr, whole2);
        if (circuit2_drawn) {
            // The merge target turns into a source for a moment, so it has to leave the attachment
            // layout. It becomes a target again when the next pass is begun on it.
            dst->CommitClear();
            dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
            SetUtilityTexture(dst, sampler);
            BeginRenderPassForStretchRect(src[2], whole2, to_int(dRect[2]), true);
            SetPipeline(m_convert[static_cast<u32>(yuv.GetIndex())]);
            const u32 emode[4] = {static_cast<u32>(EXTBUF.EMODA), static_cast<u32>(EXTBUF.EMODC), 0, 0};
            SetUtilityPushConstants(emode, sizeof(emode));
            DrawStretchRect(GSVector4(0, 0, 1, 1), dRect[2], src[2]->GetSize());
        } else {
            // Circuit 2 had nothing to draw. The pass is begun and ended without a draw, which
            // still settles the state of the write-back texture, including a pending clear.
            BeginRenderPassForStretchRect(src[2], whole2, to_int(dRect[2]), true);
        }
        EndRenderPass();
        // The write-back texture can be the same one that circuit 1 shows. It was just an
        // attachment, so it must be made readable again before it is sampled below.
        if (src[2] == src[0]) src[2]->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
    }

    if (clear_background) {
        // The clear is done by the load operation of a new pass, so one left open by circuit 2
        // must end first. This also removes a circuit 2 picture that was drawn only for the
        // write-back.
        EndRenderPass();
        OMSetRenderTargets(dst, nullptr, whole);
        BeginClearRenderPass(m_utility_color_render_pass_clear, whole, c);
        dst->SetState(GSTexture::State::Dirty);
    } else if (!InRenderPass()) {
        OMSetRenderTargets(dst, nullptr, whole);
        BeginRenderPass(m_utility_color_render_pass_load, whole);
    }

    if (src[0] && src[0]->GetState() == GSTexture::State::Dirty) {
        SetUtilityTexture(src[0], sampler);
        // MMOD selects one of the merge pipelines, which blend circuit 1 over what the target
        // already holds. It therefore has to be drawn after circuit 2 or the background.
        SetPipeline(m_merge[PMODE.MMOD]);
        // The background colour, then what turns the texel's alpha back into the GS's byte: alpha
        // stored doubled went through x / 128.25 on its way in.
        const float constants[8] = {bg[0], bg[1], bg[2], bg[3], IsMergeAlphaDoubled(0) ? 128.25f : 255.0f, 0, 0, 0};
        SetUtilityPushConstants(constants, sizeof(constants));
        DrawStretchRect(sRect[0], dRect[0], dst->GetSize());
    }

    // Circuit 1 is written back from the finished merge, after everything has been drawn. The pass
    // has to end first, because the target is about to be sampled. The write-back texture's old
    // contents are loaded, so pixels outside `dRect[2]` are kept.
    if (feedback_write_1) {
        EndRenderPass();
        SetPipeline(m_convert[static_cast<u32>(yuv.GetIndex())]);
        dst->CommitClear();
        dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
        SetUtilityTexture(dst, sampler);
        const u32 emode[4] = {static_cast<u32>(EXTBUF.EMODA), static_cast<u32>(EXTBUF.EMODC), 0, 0};
        SetUtilityPushConstants(emode, sizeof(emode));
        const GSVector4i whole2(0, 0, src[2]->GetWidth(), src[2]->GetHeight());
        OMSetRenderTargets(src[2], nullptr, whole2);
        BeginRenderPass(m_utility_color_render_pass_load, whole2);
        DrawStretchRect(GSVector4(0, 0, 1, 1), dRect[2], src[2]->GetSize());
    }

    EndRenderPass();
    dst->CommitClear();
    dst->TransitionToLayout(GSTextureVK::Layout::ShaderReadOnly);
}
