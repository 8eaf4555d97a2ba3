// The GS destination alpha test: a pixel is written only when bit 7 of the alpha already in the
// frame equals DATM. The host has no such test; it is done by a stencil pre-pass, a stencil set
// once per pixel while drawing, primitive-ID tracking, or a shader reading the target through a
// barrier, chosen per draw from what the target's alpha range and the device allow.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "common/Console.h"

#include <algorithm>

namespace {

enum : u32 { ATST_NEVER = 0, ATST_ALWAYS = 1, AFAIL_KEEP = 0 };
using HWC = GSHWDrawConfig;

}  // namespace

// Returns true when no pixel can pass. Returns false with date.enabled cleared when the test could
// not reject anything, and false with it still set when the outcome is mixed. A null target leaves
// date untouched.
bool GSRendererHW::EmulateDATEEarlyFail(DATEOptions& date, Target* rt) {
    if (!date.enabled || !rt)
        return false;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const int MIN = rt->alpha_min, MAX = rt->alpha_max;
    const bool alpha_fixed = (m_draw_regs.FRAME.FBMSK & 0x80000000u) != 0;
    if (!m_vertex_trace.m_alpha.valid)
        CalcAlphaMinMax(0, 500);
    const GSVertexTrace::Alpha& a = m_vertex_trace.m_alpha.pair[0];
    const bool fba = m_current_context->FBA.FBA;

    // Either way a pixel is tested against the alpha it had before the draw, so the target's range
    // alone decides. With DATM 1, a range of 0 to 100 fails everywhere, 128 to 255 passes
    // everywhere, and 90 to 200 keeps the test on.
    if (m_overlap_state == PRIM_OVERLAP_NONE || alpha_fixed) {
        if (TEST.DATM) {
            if (MIN <= 127)
                return MAX <= 127;
        } else if (MAX > 127) {
            return MIN > 127;
        }
        date.enabled = false;
        return false;
    }
    // The draw may change the alpha it tests while it draws.
    if (TEST.DATM) {
        // Failing everywhere holds under overlap too: if nothing passes at first, nothing is
        // written that could raise the alpha.
        if (MIN < 128)
            return MAX <= 127;
        // The target passes throughout at the start, but a source alpha below 128 could clear bit
        // 7 for a later primitive, so the test stays on unless FBA or fixed coverage forces the
        // bit.
        if (MAX > 127 && a.min < 128 && !fba && !IsCoverageAlphaFixedOne())
            return MAX < 128;
        date.enabled = false;
        return false;
    }
    if (MAX <= 127 && a.max <= 127 && !fba && !IsCoverageAlphaFixedOne()) {
        date.enabled = false;
        return false;
    }
    return MIN > 127;
}

// Raises flags in date and barrier requests in the config, which EmulateDATEGetConfig later turns
// into one mode. Returning with no flag raised is a valid result: it leaves the plain stencil
// pre-pass as the default there.
void GSRendererHW::EmulateDATESelectMethod(DATEOptions& date, Target* rt, int& rt_alpha_min, int& rt_alpha_max) {
    if (!date.enabled)
        return;
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const CapabilityFlags& f = g_gs_device->Features();

    // 1. Blending sees only the pixels that pass.
    if (TEST.DATM) {
        // A target range of 0 to 255 becomes 128 to 255 here, or 0 to 127 for DATM 0. Both ends
        // are clamped, so an ordered range stays ordered.
        rt_alpha_min = std::max(rt_alpha_min, 128);
        rt_alpha_max = std::max(rt_alpha_max, 128);
    } else {
        rt_alpha_min = std::min(rt_alpha_min, 127);
        rt_alpha_max = std::min(rt_alpha_max, 127);
    }

    const bool overlap = m_overlap_state != PRIM_OVERLAP_NONE;
    const bool at_writes_on_fail = TEST.ATE && TEST.ATST != ATST_NEVER && TEST.ATST != ATST_ALWAYS &&
                                   TEST.AFAIL != AFAIL_KEEP && overlap;
    const bool alpha_writes = c.colormask.wa;

    if (f.framebuffer_fetch) {
        date.barrier = true;
        c.require_full_barrier = true;
    }
    if (!f.texture_barrier) {
        if (!alpha_writes || at_writes_on_fail)
            return;
    } else {
        if (IsCoverageAlpha()) {
            date.barrier = true;
            c.require_full_barrier = true;
        }
        if (!overlap || m_current_shuffle.type != 0) {
            date.barrier = true;
            c.require_full_barrier = true;
        }
        if (!alpha_writes) {
            date.barrier = true;
            c.require_one_barrier = true;
        }
        if (at_writes_on_fail) {
            date.barrier = true;
            c.require_full_barrier = true;
        }
    }

    // 6. Alpha forced to 1: once written, a pixel fails (DATM 1 passes everything written).
    if ((m_current_context->FBA.FBA || IsCoverageAlphaFixedOne()) && f.stencil_buffer) {
        date.stencil_one = !TEST.DATM;
        return;
    }
    // The tested bit cannot change during the draw, so a single barrier is enough for the shader
    // to read valid alpha.
    if (!alpha_writes) {
        if (f.texture_barrier) {
            date.barrier = true;
            c.require_one_barrier = true;
        }
        return;
    }
    if (!(m_draw_regs.FRAME.FBMSK & 0x80000000u)) {
        if (!m_vertex_trace.m_alpha.valid)
            CalcAlphaMinMax(0, 500);
        const GSVertexTrace::Alpha& a = m_vertex_trace.m_alpha.pair[0];
        // The first write flips bit 7 to the failing value. With DATM 0 and a.min at 128, a pixel
        // at 50 passes once, becomes 128 or more and then fails, which one write per pixel
        // reproduces.
        if (f.stencil_buffer && ((TEST.DATM && a.max <= 127) || (!TEST.DATM && a.min >= 128))) {
            date.stencil_one = true;
            return;
        }
        if (f.texture_barrier) {
            // Short draws take the full barrier: 29 indices hold at most nine triangles, since a
            // tenth needs 30. Longer sprite draws are judged by their overlap groups instead,
            // again with a bound of nine.
            bool few = m_index_queue->count <= 29;
            if (!few && m_vertex_trace.m_primclass == GS_SPRITE_CLASS)
                few = ComputeDrawlistGetSize(rt ? rt->scale : 1.0f) <= 9;
            if (few) {
                c.require_full_barrier = true;
                date.barrier = true;
            } else if (c.require_full_barrier) {
                date.barrier = true;
            } else if (f.primitive_id) {
                date.prim_id = true;
            } else {
                c.require_full_barrier = true;
                date.barrier = true;
            }
        } else if (f.primitive_id) {
            date.prim_id = true;
        } else if (f.stencil_buffer) {
            date.stencil_one = true;
        }
    }
}

// Must run after method selection, whose flags it reads. If it creates a depth buffer, temp_depth
// owns it while the config holds a bare pointer, so temp_depth has to outlive the render call.
void GSRendererHW::EmulateDATEGetConfig(DATEOptions& date, bool rta_correction, GSTextureUniquePtr& temp_depth) {
    GSHWDrawConfig& c = m_draw_config;
    if (!date.enabled) {
        c.destination_alpha = HWC::DestinationAlphaMode::Off;
        return;
    }
    const CapabilityFlags& f = g_gs_device->Features();
    const u32 datm = static_cast<u32>(m_draw_regs.TEST.DATM);
    const bool can_read_target = f.texture_barrier;

    if (!c.colormask.wa && (c.require_one_barrier || (c.require_full_barrier && can_read_target)))
        date.barrier = true;

    const bool scanmsk = c.ps.scanmsk >= 2;
    if (scanmsk)
        date.prim_id = false;
    // More than one flag can be up, so this order is the priority for the mode; the stencil
    // pre-pass is what remains when none is set.
    if (date.stencil_one)
        c.destination_alpha = HWC::DestinationAlphaMode::StencilOne;
    else if (date.prim_id)
        c.destination_alpha = HWC::DestinationAlphaMode::PrimIDTracking;
    else if (date.barrier)
        c.destination_alpha = HWC::DestinationAlphaMode::Full;
    else if (f.stencil_buffer)
        c.destination_alpha = HWC::DestinationAlphaMode::Stencil;

    // DATM 0 and 1 become 2 and 3 when rta_correction is on.
    c.datm = static_cast<HWC::SetDATM>(datm + (rta_correction ? 2 : 0));

    if (!c.depth_stencil && (c.destination_alpha == HWC::DestinationAlphaMode::Stencil ||
                             c.destination_alpha == HWC::DestinationAlphaMode::StencilOne)) {
        GSTexture* ds = nullptr;
        if (c.render_target)
            ds = g_gs_device->CreateDepthStencil(c.render_target->GetWidth(), c.render_target->GetHeight(), false,
                                                 true);
        if (ds) {
            temp_depth.reset(ds);
            c.depth_stencil = ds;
        } else if (c.require_one_barrier || (c.require_full_barrier && can_read_target)) {
            date.stencil_one = false;
            date.barrier = true;
            c.destination_alpha = HWC::DestinationAlphaMode::Full;
            Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "HW: Depth buffer creation failed for Stencil Date. Fallback to Full.");
        } else if (!f.primitive_id || scanmsk) {
            // Neither a target read nor primitive IDs can stand in, so the destination alpha test
            // is given up for this draw.
            date.enabled = false;
            date.stencil_one = false;
            c.destination_alpha = HWC::DestinationAlphaMode::Off;
            Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "HW: Depth buffer creation failed for Stencil Date.");
            return;
        } else {
            date.prim_id = true;
            // Left set, this flag would win over prim_id in the chain below and turn on a stencil
            // test with no buffer behind it.
            date.stencil_one = false;
            c.destination_alpha = HWC::DestinationAlphaMode::PrimIDTracking;
            Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "HW: Depth buffer creation failed for Stencil Date. Fallback to PrimIDTracking.");
        }
    }

    if (date.barrier) {
        c.ps.date = datm ? 6 : 5;
    } else if (date.stencil_one) {
        c.depth.date = 1;
        c.depth.date_one = 1;
        if (c.require_one_barrier || f.texture_barrier) {
            c.require_one_barrier = true;
            c.ps.date = datm ? 6 : 5;
        }
    } else if (date.prim_id) {
        c.ps.date = datm ? 2 : 1;
    } else {
        c.depth.date = 1;
    }
}
