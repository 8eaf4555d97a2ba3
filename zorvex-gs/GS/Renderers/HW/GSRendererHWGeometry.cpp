// Input assembly, vertex scaling and depth set-up of a hardware draw: the depth test, write and
// clamp; the transform of GS positions to device coordinates; topology, expansion and the vertex and
// index data the device reads; the render-target barriers; and the sizes and bounding boxes the draw
// entry and the draw configuration work with.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/Renderers/HW/GSRendererHWUnits.h"
#include "common/Console.h"

#include <algorithm>
#include <cstring>

using gshw::Lane;
using gshw::Psm;

namespace {

enum : u32 { ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3 };
enum : u32 { ATST_NEVER = 0 };
enum : u32 { AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY_SW_Z = 5 };
enum : u32 { AA1_TRIANGLE_SW_Z = 3 };

constexpr u32 kEqS = 1u << 20, kEqT = 1u << 21, kEqQ = 1u << 22;

u32 MaxDepthOf(const GIFRegZBUF& zbuf) {
    return 0xFFFFFFFFu >> (8 * Psm(static_cast<u32>(zbuf.PSM) | 0x30).formatClass);
}

// The trace keeps depth as a float of the 32-bit value, which can round up to 2^32.
u32 TraceDepth(float z) {
    if (!(z > 0.0f))
        return 0;
    if (z >= 4294967296.0f)
        return 0xFFFFFFFFu;
    return static_cast<u32>(z);
}

int RoundUp(int v, int m) { return (v + m - 1) / m * m; }

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

}  // namespace

bool GSRendererHW::HasAA1Expansion() {
    if (!s_aa1_expansion || !g_gs_device)
        return false;
    const CapabilityFlags& f = g_gs_device->Features();
    return f.vs_expand && f.texture_barrier;
}

bool GSRendererHW::IsDepthFeedback() const {
    const GSHWDrawConfig::PSSelector& ps = m_draw_config.ps;
    return ps.afail == AFAIL_FB_ONLY || ps.afail == AFAIL_RGB_ONLY_SW_Z || ps.ztst == ZTST_GEQUAL ||
           ps.ztst == ZTST_GREATER || ps.aa1 == AA1_TRIANGLE_SW_Z;
}

void GSRendererHW::EmulateZbuffer(const Target* ds) {
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;

    if (ds && TEST.ZTE) {
        c.depth.ztst = static_cast<u8>(TEST.ZTST);
        // Anti-aliased lines never write depth on the console.
        if (ZBUF.ZMSK || (m_prim_reg->AA1 && cls == GS_LINE_CLASS)) {
            c.depth.zwe = 0;
            ZBUF.ZMSK = 1;
        } else {
            c.depth.zwe = 1;
        }
    } else {
        c.depth.ztst = ZTST_ALWAYS;
    }

    const u32 max_z = MaxDepthOf(ZBUF);
    c.cb_vs.max_depth = 0xFFFFFFFFu;
    c.cb_ps.TA_MaxDepth_Af.z = 0.0f;
    c.ps.zclamp = 0;

    const bool alpha_never = TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY;
    const bool flat =
        (m_vertex_trace.m_eq & GSVertexTrace::EQ_Z) || cls == GS_SPRITE_CLASS || cls == GS_POINT_CLASS;
    if (flat) {
        c.ps.zfloor = 0;
    } else if (alpha_never) {
        c.ps.zfloor = TEST.ZTE && TEST.ZTST == ZTST_GREATER;
        return;
    } else if (!TEST.ZTE || TEST.ZTST == ZTST_NEVER) {
        c.ps.zfloor = 0;
        return;
    } else {
        c.ps.zfloor = !ZBUF.ZMSK ? 1 : (TEST.ZTST == ZTST_GREATER);
    }

    if (alpha_never || !TEST.ZTE || TEST.ZTST == ZTST_NEVER || ZBUF.ZMSK)
        return;
    const u32 largest = TraceDepth(Lane(m_vertex_trace.m_max.p, 2));
    if (largest <= max_z)
        return;
    if (flat) {
        c.cb_vs.max_depth = max_z;
    } else {
        c.ps.zclamp = 1;
        c.cb_ps.TA_MaxDepth_Af.z = static_cast<float>(max_z) * 0x1p-32f;
    }
}

void GSRendererHW::DetermineVSConfig(Target* rt, float scale, const GSVector2T<int>& texture_size,
                                     const GSVector2T<int>& unscaled_size, float& sx, float& sy) {
    GSHWDrawConfig& c = m_draw_config;
    c.vs.tme = m_texture_mapping;
    c.vs.fst = m_prim_reg->FST;

    const u8 hpo = GSConfig.HalfPixelOffset;
    const float tw = static_cast<float>(texture_size.x), th = static_cast<float>(texture_size.y);
    const float uw = static_cast<float>(unscaled_size.x), uh = static_cast<float>(unscaled_size.y);
    float ox, oy;
    if ((hpo <= 3 || m_current_shuffle.type != 0) && scale > 1.0f) {
        sx = 2.0f * scale / (tw * 16.0f);
        sy = 2.0f * scale / (th * 16.0f);
        ox = -1.0f / tw;
        oy = -1.0f / th;
        const float m = rt ? rt->vertex_offset_scale : GetModXYOffset();
        if (m > 1.0f) {
            ox *= m;
            oy *= m;
        }
    } else {
        sx = 2.0f / (uw * 16.0f);
        sy = 2.0f / (uh * 16.0f);
        if (hpo == 5) {
            ox = -1.0f / (uw * scale);
            oy = -1.0f / (uh * scale);
            if (m_vertex_trace.m_primclass == GS_SPRITE_CLASS && scale > 1.0f && m_texture_mapping &&
                m_prim_reg->FST) {
                const GSVertex& v = m_vertex_queue->data[1];
                const int dx = static_cast<int>(v.X) - static_cast<int>(m_current_context->XYOFFSET.OFX);
                const int dy = static_cast<int>(v.Y) - static_cast<int>(m_current_context->XYOFFSET.OFY);
                if (dx & 8)
                    ox *= static_cast<float>(16 - (dx & 15)) * 0.125f * scale + 1.0f;
                if (dy & 8)
                    oy *= static_cast<float>(16 - (dy & 15)) * 0.125f * scale + 1.0f;
            }
        } else {
            ox = -1.0f / uw;
            oy = -1.0f / uh;
        }
    }

    c.cb_vs.vertex_scale = GSVector2T<float>{sx, sy};
    c.cb_vs.vertex_offset =
        GSVector2T<float>{static_cast<float>(m_current_context->XYOFFSET.OFX) * sx + ox + 1.0f,
                          static_cast<float>(m_current_context->XYOFFSET.OFY) * sy + oy + 1.0f};
    c.vs.iip = !IsFlatShaded();
}

bool GSRendererHW::AllLinesSlanted() const {
    const GSVertex* v = m_vertex_queue->data;
    const GSIndexQueue& iq = *m_index_queue;
    for (u32 i = 0; i + 1 < iq.count; i += 2) {
        const GSVertex& a = v[iq.data[i]];
        const GSVertex& b = v[iq.data[i + 1]];
        if (a.X == b.X || a.Y == b.Y)
            return false;
    }
    return true;
}

void GSRendererHW::SetupIA(float scale, float sx, float sy, bool deferred, bool no_aa1_expand) {
    GSHWDrawConfig& c = m_draw_config;
    GSVertexQueue& vq = *m_vertex_queue;

    if (s_force_even_uv && !m_packed_uv_hack && m_texture_mapping && m_prim_reg->FST &&
        m_current_shuffle.type == 0) {
        for (u32 i = 0; i < vq.count; i++) {
            vq.data[i].U &= 0x3FEF;
            vq.data[i].V &= 0x3FEF;
        }
    }

    const bool upscale_expand = !s_no_draw_fixups && scale != 1.0f;
    const GSVector2T<float> half{sx * 16.0f, sy * 16.0f};
    const CapabilityFlags& f = g_gs_device->Features();
    const bool aa1 = m_prim_reg->AA1 && !no_aa1_expand && HasAA1Expansion();

    auto expand_lines = [&] {
        c.topology = GSHWDrawConfig::Topology::Triangle;
        c.indices_per_prim = 6;
        ExpandLineIndices();
    };

    switch (m_vertex_trace.m_primclass) {
        case GS_POINT_CLASS:
            c.topology = GSHWDrawConfig::Topology::Point;
            c.indices_per_prim = 1;
            if (!upscale_expand || f.point_expand) {
                c.vs.point_size = 1;
                c.cb_vs.point_size = GSVector2T<float>{scale, scale};
                // The vertex transform puts a point's position half a device pixel into its GS pixel
                // (where an expanded point's quad starts), and the device centres its point there: at
                // a larger scale the point would reach back into the pixel before and leave the far
                // sub-pixels of its own, one of which the read-back takes. Centre it in the GS pixel.
                if (scale != 1.0f) {
                    const float widen = 8.0f * (scale - 1.0f) / scale;
                    c.cb_vs.vertex_offset.x -= sx * widen;
                    c.cb_vs.vertex_offset.y -= sy * widen;
                }
            } else if (f.vs_expand) {
                c.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Point);
                c.topology = GSHWDrawConfig::Topology::Triangle;
                c.cb_vs.point_size = half;
                c.indices_per_prim = 6;
            }
            break;
        case GS_LINE_CLASS:
            if (aa1) {
                c.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::LineAA1);
                c.cb_vs.point_size = half;
                if (scale == 1.0f) {
                    c.cb_vs.line_aa1_width = 1.0f;
                    c.cb_ps.LineCovScale = 1.0f;
                } else {
                    c.cb_vs.line_aa1_width = 0.5f + 1.0f / scale;
                    c.cb_ps.LineCovScale = c.cb_vs.line_aa1_width / (2.0f / scale);
                }
                expand_lines();
                break;
            }
            c.topology = GSHWDrawConfig::Topology::Line;
            c.indices_per_prim = 2;
            if (upscale_expand) {
                // The device's wide line is centred on the GS line and runs from end to end only: above
                // scale 1 it leaves sub-pixels of the line's pixels and half of its end pixels, where the
                // read-back may take its one sample. The vertex-shader expansion covers each GS pixel
                // whole; the device's wide lines serve only without it.
                if (f.line_expand && !f.vs_expand) {
                    c.line_expand = true;
                } else if (f.vs_expand) {
                    c.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Line);
                    c.cb_vs.point_size = half;
                    // The read-back takes, of each GS pixel, the sub-pixel past its middle, which at
                    // an integer scale lies floor(scale / 2) / scale past the GS pixel's own sample
                    // point on both axes. A slanted line's strip, moved by as much, gives that
                    // sub-pixel the pixel the GS's stepping takes in each row (the nearest); an
                    // axis-aligned line's strip covers its pixels whole and stays. A draw of both
                    // kinds stays too. At fractional scales the distance changes from pixel to pixel.
                    if (scale == std::floor(scale) && AllLinesSlanted()) {
                        const float past = std::floor(scale / 2.0f) / scale * 16.0f;
                        c.cb_vs.vertex_offset.x -= sx * past;
                        c.cb_vs.vertex_offset.y -= sy * past;
                    }
                    expand_lines();
                }
            }
            break;
        case GS_TRIANGLE_CLASS:
            if (aa1) {
                c.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::TriangleAA1);
                c.cb_vs.point_size = half;
            }
            c.topology = GSHWDrawConfig::Topology::Triangle;
            c.indices_per_prim = 3;
            // Coordinates too large for floats: bring them back into range around the first vertex's
            // Q, which keeps S/Q and T/Q.
            if (m_vertex_trace.m_stq_overflow && (m_vertex_trace.m_eq & (kEqS | kEqT | kEqQ)) && vq.count) {
                const float q0 = vq.data[0].Q;
                for (u32 i = 0; i < vq.count; i++) {
                    vq.data[i].S /= q0;
                    vq.data[i].T /= q0;
                    vq.data[i].Q /= q0;
                }
            }
            break;
        case GS_SPRITE_CLASS:
            c.topology = GSHWDrawConfig::Topology::Triangle;
            c.indices_per_prim = 6;
            if (f.vs_expand && !m_vertex_trace.m_stq_overflow) {
                c.vs.expand = static_cast<u8>(GSHWDrawConfig::VSExpand::Sprite);
            } else {
                Lines2Sprites();
            }
            break;
        default:
            break;
    }

    // The queues may have been rewritten or regrown above.
    GSVertexQueue& q = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;
    const GSVertex* vertices = q.data;
    const u16* indices = iq.data;
    if (deferred) {
        std::memcpy(m_draw_vertex_copy.data, q.data, static_cast<size_t>(q.count) * sizeof(GSVertex));
        std::memcpy(m_draw_index_copy.data, iq.data, static_cast<size_t>(iq.count) * sizeof(u16));
        m_draw_vertex_copy.count = q.count;
        m_draw_index_copy.count = iq.count;
        vertices = m_draw_vertex_copy.data;
        indices = m_draw_index_copy.data;
    }
    c.vertices = vertices;
    c.vertex_count = q.count;
    c.indices = indices;
    c.index_count = iq.count;

    switch (c.vs.GetExpand()) {
        case GSHWDrawConfig::VSExpand::Point:
            // The device draws from its own expansion indices.
            c.indices = nullptr;
            c.index_count = 6 * iq.count;
            break;
        case GSHWDrawConfig::VSExpand::Sprite:
            c.index_count = 3 * iq.count;
            break;
        default:
            break;
    }
}

void GSRendererHW::ConfigureDepthFeedback(bool keep_barriers) {
    GSHWDrawConfig& c = m_draw_config;
    if (IsDepthFeedback()) {
        if (g_gs_device->Features().texture_barrier && !keep_barriers) {
            if (m_overlap_state == PRIM_OVERLAP_NONE)
                c.require_one_barrier = true;
            else
                c.require_full_barrier = true;
        }
    } else if (!keep_barriers) {
        return;
    }
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (TEST.ZTE && (TEST.ZTST == ZTST_GEQUAL || TEST.ZTST == ZTST_GREATER)) {
        c.ps.ztst = static_cast<u64>(TEST.ZTST);
        c.depth.ztst = ZTST_ALWAYS;
    }
}

void GSRendererHW::DetermineBarriers(Target* rt, Source*) {
    GSHWDrawConfig& c = m_draw_config;
    const CapabilityFlags& f = g_gs_device->Features();
    if (f.framebuffer_fetch && !(IsDepthFeedback() && f.depth_feedback)) {
        c.require_one_barrier = false;
        c.require_full_barrier = false;
    }
    if (!f.texture_barrier) {
        c.require_full_barrier = false;
        return;
    }
    if (!c.require_full_barrier)
        return;
    if (m_overlap_state == PRIM_OVERLAP_NONE || c.ps.shuffle || m_channel_shuffle_active) {
        c.require_one_barrier = true;
        c.require_full_barrier = false;
        return;
    }
    // Batch by batch: no two primitives of one batch overlap, a barrier goes before each batch.
    if (m_overlap_groups.empty())
        GetPrimitiveOverlapDrawlist(true, false, rt ? rt->scale : 1.0f, nullptr);
    c.barrier_batches = m_overlap_groups.data();
    c.barrier_batch_bounds = m_overlap_group_rects.data();
}

bool GSRendererHW::IsDepthAlwaysPassing() {
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (!TEST.ZTE || TEST.ZTST == ZTST_NEVER || TEST.ZTST == ZTST_ALWAYS)
        return true;
    if (TEST.ZTST == ZTST_GREATER || !(m_vertex_trace.m_eq & GSVertexTrace::EQ_Z))
        return false;
    const u32 i = m_vertex_trace.m_primclass == GS_SPRITE_CLASS ? 1 : 0;
    return m_vertex_queue->count > i && m_vertex_queue->data[i].Z >= MaxDepthOf(m_draw_regs.ZBUF);
}

namespace {
GSVector4i ScaledBox(float x0, float y0, float x1, float y1, float scale, const GSVector2T<int>& size) {
    return GSVector4i(Clamp(static_cast<int>(x0 * scale), 0, size.x), Clamp(static_cast<int>(y0 * scale), 0, size.y),
                      Clamp(static_cast<int>(x1 * scale), 0, size.x), Clamp(static_cast<int>(y1 * scale), 0, size.y));
}
}  // namespace

GSVector4i GSRendererHW::ComputeBoundingBoxRT(const GSVector2T<int>& size, float scale) {
    const float e = (HasAA1Expansion() && IsCoverageAlpha() && IsRTWritten()) ? 2.0f : 1.0f;
    const GSVertexTrace& vt = m_vertex_trace;
    return ScaledBox(Lane(vt.m_min.p, 0) - e, Lane(vt.m_min.p, 1) - e, Lane(vt.m_max.p, 0) + e,
                     Lane(vt.m_max.p, 1) + e, scale, size);
}

GSVector4i GSRendererHW::ComputeBoundingBoxTex(const GSVector2T<int>& size, const GSVector4i& rect,
                                               const GSVector4i& offset, float scale) {
    const int e = (HasAA1Expansion() && IsCoverageAlpha() && IsRTWritten()) ? 2 : 1;
    return ScaledBox(static_cast<float>(rect.x + offset.x - e), static_cast<float>(rect.y + offset.y - e),
                     static_cast<float>(rect.z + offset.x + e), static_cast<float>(rect.w + offset.y + e), scale,
                     size);
}

GSVector2T<int> GSRendererHW::GetValidSize(const Source* tex, bool halve_for_shuffle) {
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GSVector4i& scissor = m_current_context->scissor_rect;
    const GSPixelFormatInfo& fpsm = Psm(static_cast<u32>(FRAME.PSM));
    const int pw = fpsm.pageSize.x, ph = fpsm.pageSize.y;
    const u32 fbp = static_cast<u32>(FRAME.FBP), fbw = static_cast<u32>(FRAME.FBW);

    int height = std::min(scissor.w, m_draw_rect.w);
    int width = std::min(scissor.z, static_cast<int>(std::max(fbw, 1u)) * 64);

    // A strip one page high of a frame drawn page row by page row: the next draw continues it right
    // below, so the target is sized for the whole scissor at once.
    if (fbw > 1 && m_draw_rect.height() == ph && !m_draw_rect.rempty()) {
        const u32 end = GSLocalMemory::GetOffset(fbp * 32, fbw, static_cast<u32>(FRAME.PSM))
                            .bn(m_draw_rect.z - 1, m_draw_rect.w - 1);
        const u32 n = (end - fbp * 32 + 1) / 32;
        const GSDrawingContext& next = m_environment.CTXT[m_environment.PRIM.CTXT];
        if (n % fbw == 0 && static_cast<u32>(next.FRAME.FBP) == fbp + n && !IsPossibleChannelShuffle() &&
            NextDrawMatchesShuffle())
            height = std::max(height, scissor.w);
    }

    if (m_channel_shuffle_active || (m_texture_mapping && tex && IsPageCopy())) {
        if (tex) {
            int tw, th;
            if (const Target* origin = gshw::OriginTarget(tex)) {
                tw = origin->valid.z;
                th = origin->valid.w;
            } else {
                tw = tex->unscaled_size.x;
                th = tex->unscaled_size.y;
                if (Psm(static_cast<u32>(tex->TEX0.PSM)).bitsPerPixel == 8) {
                    tw /= 2;
                    th /= 2;
                }
            }
            width = std::max(width, tw);
            height = std::max(height, th);
        }
    }
    width = RoundUp(width, pw);
    height = RoundUp(height, ph);

    if (tex && m_vertex_trace.m_primclass == GS_SPRITE_CLASS && fpsm.formatClass == 2 &&
        Psm(static_cast<u32>(m_draw_regs.TEX0.PSM)).formatClass == 2) {
        const bool halve =
            halve_for_shuffle || gshw::FormatIs32Bit(tex) ||
            (static_cast<u32>(m_draw_regs.TEX0.TBP0) != fbp * 32 && IsOpaque() &&
             !(m_current_context->TEX1.MMIN & 1) && FRAME.FBMSK != 0 && g_texture_cache &&
             g_texture_cache->Has32BitTarget(fbp * 32));
        if (halve) {
            const int pages_across = width / pw;
            if (static_cast<int>(m_draw_regs.TEX0.TBW) == pages_across / 2)
                width = std::min(tex->unscaled_size.x, width / 2);
            else
                height = std::min(tex->unscaled_size.y, height / 2);
        }
    }

    if (width > 2047 || height > 2047) {
        Console.WriteLn(Color_StrongOrange, "Warning: GetValidSize out of bounds, X:%d Y:%d", width, height);
        width = std::min(width, 2047);
        height = std::min(height, 2047);
    }
    return GSVector2T<int>{width, height};
}

GSVector2T<int> GSRendererHW::GetTargetSize(const Source* tex, bool pass_flag, bool halve_for_shuffle) {
    const GSVector2T<int> valid = GetValidSize(tex, halve_for_shuffle);
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    return g_texture_cache->GetTargetSize(static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.FBW),
                                          static_cast<u32>(FRAME.PSM), valid.x, valid.y, pass_flag);
}
