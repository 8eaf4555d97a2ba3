// Draws that do not come from the GS command stream (the texture cache's shuffle move, the per-title
// fixes): one quad straight into a device texture through the renderer's own configuration; and the
// questions the texture cache asks about the draw being prepared while it looks up a source.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace {

// Shared by every direct draw: one at a time, never nested.
alignas(32) GSVertex s_hle_vertices[4] = {};
const u16 s_hle_indices[6] = {0, 1, 2, 2, 1, 3};

inline u32 ZbufPsm(const GIFRegZBUF& z) { return static_cast<u32>(z.U64 >> 24) & 0x3F; }

// Blend factor codes that read the shader's second colour output.
bool ReadsSecondOutput(u32 factor) { return factor == 4 || factor == 5 || factor == 10 || factor == 11; }

}  // namespace

// Fills the shared m_draw_config with defaults and returns it, so a caller can adjust fields
// before EndHLEHardwareDraw submits it. rect is in unscaled pixels. At least one of rt and ds must
// be non-null, because the draw's size comes from it, and tex_scale must be non-zero when tex is
// given.
GSHWDrawConfig& GSRendererHW::BeginHLEHardwareDraw(GSTexture* rt, GSTexture* ds, float rt_scale, GSTexture* tex,
                                                    float tex_scale, const GSVector4i& rect) {
    GSHWDrawConfig& c = m_draw_config;
    // Everything before the colour-clip record: a clip in progress stays for the draws after this.
    std::memset(static_cast<void*>(&c), 0,
                static_cast<size_t>(reinterpret_cast<const u8*>(&c.colclip_mode) - reinterpret_cast<const u8*>(&c)));
    c.render_target = rt;
    c.depth_stencil = ds;
    c.texture = tex;
    c.palette = nullptr;

    const int xs[4] = {rect.x, rect.z, rect.x, rect.z};
    const int ys[4] = {rect.y, rect.y, rect.w, rect.w};
    for (int i = 0; i < 4; i++) {
        GSVertex& v = s_hle_vertices[i];
        // Positions are in sixteenths of a pixel, so x = 100 is stored as 1600, and 16 bits hold
        // pixels below 4096. U and V repeat X and Y, which samples the texture at the position
        // being drawn.
        v.X = v.U = static_cast<u16>(xs[i] * 16);
        v.Y = v.V = static_cast<u16>(ys[i] * 16);
    }
    c.vertices = s_hle_vertices;
    c.indices = s_hle_indices;
    c.vertex_count = 4;
    c.index_count = 6;
    c.indices_per_prim = 3;
    c.barrier_batches = nullptr;

    const GSTexture* size_of = rt ? rt : ds;
    const int W = size_of->GetWidth(), H = size_of->GetHeight();
    c.scissor = c.drawarea = GSVector4i(0, 0, W, H);

    c.topology = GSHWDrawConfig::Topology::Triangle;
    c.depth.ztst = 1;
    c.depth.zwe = 0;
    c.vs.fst = 1;
    c.vs.iip = 1;
    c.vs.tme = tex ? 1 : 0;
    c.colormask.key = 0xF;
    c.ps.iip = 1;
    c.ps.fst = 1;
    c.ps.tcc = 1;
    c.ps.tfx = tex ? 1 : 4;

    if (tex) {
        const float tw = static_cast<float>(tex->GetWidth()), th = static_cast<float>(tex->GetHeight());
        c.cb_ps.STScale = GSVector2T<float>{1.0f, 1.0f};
        c.cb_ps.WH = GSVector4(tw / tex_scale, th / tex_scale, tw, th);
        // Removes the sixteenths and divides by the unscaled size: a texture 1280 wide at scale 2
        // counts as 640, so U = 5120 (pixel 320) gives 0.5.
        c.cb_vs.texture_scale = GSVector2T<float>{0.0625f / (tw / tex_scale), 0.0625f / (th / tex_scale)};
    }
    const float fw = static_cast<float>(W), fh = static_cast<float>(H);
    // The target's width spans 2 units: at 1280 pixels and scale 2, X = 10240 (pixel 640) maps to
    // 2.0. The 1/fw in the offset is half a device pixel in those units.
    c.cb_vs.vertex_scale = GSVector2T<float>{2.0f * rt_scale / (16.0f * fw), 2.0f * rt_scale / (16.0f * fh)};
    c.cb_vs.vertex_offset = GSVector2T<float>{1.0f - 1.0f / fw, 1.0f - 1.0f / fh};
    return c;
}

// Settles the case where the texture is also the bound target, by an in-place read or a temporary
// copy, then renders. If the copy cannot be created, an error is logged and nothing is drawn.
void GSRendererHW::EndHLEHardwareDraw(bool force_copy) {
    GSHWDrawConfig& c = m_draw_config;
    GSTexture* const tex = c.texture;
    GSTexture* const rt = c.render_target;
    GSTexture* const ds = c.depth_stencil;
    const CapabilityFlags& f = g_gs_device->Features();

    GSTexture* copy_of = nullptr;
    if (tex && tex == rt) {
        if (force_copy) {
            copy_of = rt;
        } else {
            // The target is read in place through the frame-buffer read of the shader.
            c.texture = nullptr;
            c.ps.tex_is_fb = 1;
            c.ps.no_color = 0;
            c.require_one_barrier = !f.framebuffer_fetch;
        }
    } else if (tex && tex == ds) {
        if (force_copy || c.depth.zwe) {
            copy_of = ds;
        } else if (!f.sample_bound_depth) {
            if (f.texture_barrier) {
                c.tex_hazard = GSHWDrawConfig::TextureHazard::DEPTH;
                c.require_one_barrier = !f.framebuffer_fetch;
            } else {
                copy_of = ds;
            }
        }
    }

    GSTexture* copy = nullptr;
    if (copy_of) {
        copy = g_gs_device->CreateTexture(copy_of->GetWidth(), copy_of->GetHeight(), 1, copy_of->GetFormat(), true);
        if (!copy) {
            Console.Error("HW: Texture allocation failure in EndHLEHardwareDraw()");
            return;
        }
        // The copy starts at 0,0 so that coordinates still match, and stops at the draw area's
        // right and bottom edges. Texels beyond those are not filled, so the draw must not sample
        // them.
        const GSVector4i area(0, 0, std::min(c.drawarea.z, copy_of->GetWidth()),
                              std::min(c.drawarea.w, copy_of->GetHeight()));
        g_gs_device->CopyRect(copy_of, copy, area, 0, 0);
        c.texture = copy;
    }

    c.ps.no_color = rt ? 0 : 1;
    c.ps.no_color1 = (!rt || !c.blend.enable ||
                      (!ReadsSecondOutput(c.blend.src_factor) && !ReadsSecondOutput(c.blend.dst_factor)))
                         ? 1
                         : 0;
    g_gs_device->RenderHW(c);
    if (copy)
        g_gs_device->Recycle(copy);
}

// Shifts a prepared draw in place. Vertices, rectangle and traced bounds move together, or later
// decisions would use stale positions. The two base offsets are in register units and wrap at 512:
// FBP 10 moved by -12 gives 510. xoffset and yoffset are whole pixels.
void GSRendererHW::OffsetDraw(int fbp_offset, int zbp_offset, int xoffset, int yoffset) {
    m_draw_regs.FRAME.FBP = static_cast<u32>(static_cast<int>(m_draw_regs.FRAME.FBP) + fbp_offset) & 511;
    m_draw_regs.ZBUF.ZBP = static_cast<u32>(static_cast<int>(m_draw_regs.ZBUF.ZBP) + zbp_offset) & 511;
    GSVertex* v = m_vertex_queue->data;
    for (u32 i = 0; i < m_vertex_queue->count; i++) {
        v[i].X = static_cast<u16>(v[i].X + xoffset * 16);
        v[i].Y = static_cast<u16>(v[i].Y + yoffset * 16);
    }
    m_draw_rect = GSVector4i(m_draw_rect.x + xoffset, m_draw_rect.y + yoffset, m_draw_rect.z + xoffset,
                             m_draw_rect.w + yoffset);
    const __m128 d = _mm_setr_ps(static_cast<float>(xoffset), static_cast<float>(yoffset), 0.0f, 0.0f);
    m_vertex_trace.m_min.p = _mm_add_ps(m_vertex_trace.m_min.p, d);
    m_vertex_trace.m_max.p = _mm_add_ps(m_vertex_trace.m_max.p, d);
}

// Tells whether a texture base coincides with a frame or depth buffer that this draw really uses.
// FBP and ZBP count in steps of 32 blocks, so FBP 70 matches tbp 2240, and the formats must also
// share a channel. frame_only suppresses a match on depth alone.
bool GSRendererHW::IsTBPFrameOrZ(u32 tbp, bool frame_only) {
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const u32 tex_channels = GSUtil::GetChannelMask(static_cast<u32>(m_draw_regs.TEX0.PSM));
    const u32 zpsm = ZbufPsm(ZBUF);
    const bool is_frame = tbp == static_cast<u32>(FRAME.FBP) * 32 &&
                          (GSUtil::GetChannelMask(static_cast<u32>(FRAME.PSM)) & tex_channels) != 0;
    const bool is_depth =
        tbp == static_cast<u32>(ZBUF.ZBP) * 32 && (GSUtil::GetChannelMask(zpsm) & tex_channels) != 0;
    if (!is_frame && !is_depth)
        return false;

    const bool colour_used = TEST.DATE || IsRTWritten();
    const bool no_depth_write = ZBUF.ZMSK || !TEST.ZTE;
    // Largest depth the format can hold: formatClass 0 gives 0xFFFFFFFF, 1 gives 0xFFFFFF and 2
    // gives 0xFFFF.
    const u32 max_z = 0xFFFFFFFFu >> (8 * GSLocalMemory::m_psm[zpsm].formatClass);
    if (no_depth_write) {
        if (!colour_used)
            return false;
        // The never and always tests do not depend on stored depth, so only the frame can match.
        if (TEST.ZTST == 0 || TEST.ZTST == 1)
            return is_frame;
        // Greater-or-equal passes whatever is stored when the vertices share one Z that is already
        // the maximum; checking the first vertex is then enough.
        if (TEST.ZTST == 2 && (m_vertex_trace.m_eq & GSVertexTrace::EQ_Z) && m_vertex_queue->data[0].Z >= max_z)
            return is_frame;
        return is_frame || (is_depth && !frame_only);
    }
    if (!colour_used)
        return is_depth && !frame_only;
    if (FRAME.FBP == ZBUF.ZBP && !m_prim_reg->TME &&
        (static_cast<u32>(FRAME.FBMSK) & GSLocalMemory::m_psm[FRAME.PSM].colorBitMask) == 0)
        return is_frame;
    return is_frame || (is_depth && !frame_only);
}

// Builds the overlap groups on first use and returns their number. A non-empty m_overlap_groups is
// reused as it stands, so it must be emptied when the primitives change, and scale has no effect
// on a reuse.
size_t GSRendererHW::ComputeDrawlistGetSize(float scale) {
    if (m_overlap_groups.empty()) {
        // The rectangles are kept only for a device that reads its target without texture barriers;
        // no device here does.
        const bool keep_rects = false;
        GetPrimitiveOverlapDrawlist(true, keep_rects, scale, nullptr);
    }
    return m_overlap_groups.size();
}
