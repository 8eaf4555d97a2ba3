// The pixel effects after blending and the tests: GS line and edge antialiasing (PRIM.AA1), the
// 4x4 dither of DTHE/DIMX, and raster-order access, where the shader reads and writes the targets
// as storage images in primitive order instead of paying a barrier between every primitive.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/Renderers/HW/GSRendererHWUnits.h"

namespace {

enum : u32 { AA1_NONE = 0, AA1_LINE = 1, AA1_TRIANGLE = 2, AA1_TRIANGLE_SW_Z = 3 };
enum : u32 { ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3 };
enum : u32 { ATST_NEVER = 0, AFAIL_KEEP = 0, AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3 };
// The first two equal the register's own AFAIL codes, so ConfigureROV can pass TEST.AFAIL straight
// through. The value 5 lies outside the two-bit register range and marks RGB-only failure in a
// draw that also writes depth.
enum : u32 { PS_AFAIL_FB_ONLY = 1, PS_AFAIL_RGB_ONLY = 3, PS_AFAIL_RGB_ONLY_SW_Z = 5 };
enum : u32 { ROV_NONE = 0, ROV_READ_WRITE = 1, ROV_READ_ONLY = 2 };

using HWC = GSHWDrawConfig;

}  // namespace

void GSRendererHW::EmulateAA1() {
    GSHWDrawConfig& c = m_draw_config;
    if (!IsCoverageAlpha() || !IsRTWritten() || !HasAA1Expansion())
        return;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    c.ps.abe = m_prim_reg->ABE;
    switch (m_vertex_trace.m_primclass) {
        case GS_LINE_CLASS:
            c.ps.aa1 = AA1_LINE;
            c.depth.zwe = 0;
            // The mask is set in the register copy as well as in the config because ConfigureROV
            // works out whether depth is written from ZBUF.ZMSK, not from depth.zwe.
            m_draw_regs.ZBUF.ZMSK = 1;
            break;
        case GS_TRIANGLE_CLASS: {
            // True just for a GEQUAL or GREATER test with depth writes on. If depth is masked, the
            // plain triangle mode is chosen even though the test may reject pixels.
            const bool z_can_fail = TEST.ZTE && TEST.ZTST != ZTST_NEVER && TEST.ZTST != ZTST_ALWAYS &&
                                    !m_draw_regs.ZBUF.ZMSK;
            // An alpha test of NEVER fails each pixel, and then depth is written just under
            // ZB_ONLY. With any other AFAIL there is no depth write left to order, so the plain
            // mode is enough.
            const bool at_drops_all = TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY;
            if (z_can_fail && !at_drops_all) {
                c.ps.aa1 = AA1_TRIANGLE_SW_Z;
                ConfigureDepthFeedback(false);
            } else {
                c.ps.aa1 = AA1_TRIANGLE;
            }
            break;
        }
        default:
            break;
    }
}

// The mask keeps the low three bits of each matrix nibble, the bits EmulateDither reads. A DIMX of
// 8 has just an ignored bit set, so it counts as an empty matrix and gives false.
bool GSRendererHW::IsReallyDithered() const {
    const GSDrawingEnvironment& env = *m_active_env;
    return env.DTHE.DTHE && GSConfig.Dithering != 0 &&
           gshw::Psm(static_cast<u32>(m_draw_regs.FRAME.PSM)).bitsPerPixel == 16 &&
           (env.DIMX.U64 & 0x7777777777777777ull) != 0;
}

void GSRendererHW::EmulateDither() {
    GSHWDrawConfig& c = m_draw_config;
    const u32 d = GSConfig.Dithering;
    if (c.ps.dither) {
        c.ps.dither = d;
    } else if (!c.blend_multi_pass.dither) {
        // Neither pass asked for dithering here. Setting 3 still marks both, and the return leaves
        // DitherMatrix as it was.
        if (d == 3) {
            c.ps.dither = 3;
            c.blend_multi_pass.dither = 3;
        }
        return;
    } else if (d == 3) {
        c.ps.dither = 3;
    }
    // Each entry is a signed 3-bit value added to the colour before it is cut to 5 bits.
    const u64 dimx = m_active_env->DIMX.U64;
    // Rows lie 16 bits apart and columns 4, so row 1, column 2 starts at bit 24. A raw 3 stays 3,
    // 4 becomes -4 and 5 becomes -3.
    for (int row = 0; row < 4; row++) {
        float v[4];
        for (int col = 0; col < 4; col++) {
            const int raw = static_cast<int>((dimx >> (row * 16 + col * 4)) & 7);
            v[col] = static_cast<float>(raw >= 4 ? raw - 8 : raw);
        }
        c.cb_ps.DitherMatrix[row] = GSVector4(v[0], v[1], v[2], v[3]);
    }
}

// Widens a request for one target until the pair is consistent. Depth in the shader pulls colour
// in without conditions; colour pulls depth in just when a depth test, alpha test, destination
// test or similar per-pixel decision needs it. Equal inputs are left unchanged.
void GSRendererHW::GetForcedROVUsage(bool& rov_color, bool& rov_depth) {
    if (rov_color == rov_depth)
        return;
    const HWC::PSSelector& ps = m_draw_config.ps;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (rov_depth) {
        rov_color = true;
        return;
    }
    // The raw TEST register is consulted beside the selector because ConfigureROV derives ps.date,
    // ps.atst and ps.afail from TEST later, so the selector may not show those tests yet.
    rov_depth = ps.afail == PS_AFAIL_FB_ONLY || ps.afail == PS_AFAIL_RGB_ONLY_SW_Z || ps.ztst == ZTST_GEQUAL ||
                ps.ztst == ZTST_GREATER || ps.aa1 == AA1_TRIANGLE_SW_Z || (ps.afail == 0 && ps.atst != 0) ||
                ps.zclamp || ps.zfloor || ps.date != 0 || ps.scanmsk != 0 || ps.rov_depth == ROV_READ_WRITE ||
                TEST.DATE || (TEST.ATE && (TEST.AFAIL == AFAIL_FB_ONLY || TEST.AFAIL == AFAIL_RGB_ONLY));
}

void GSRendererHW::DetermineROVUsage(Target* rt, Target* ds) {
    GSHWDrawConfig& c = m_draw_config;
    const CapabilityFlags& f = g_gs_device->Features();
    if (!f.rasterizer_ordered_views || s_disable_rov || f.framebuffer_fetch)
        return;
    // A draw that samples its own colour target is left alone unless tex_is_fb is set, which
    // colour_reads counts as a read of the target. One that samples its depth target is left alone
    // in either case.
    if ((rt && c.texture == rt->texture && !c.ps.tex_is_fb) || (ds && c.texture && c.texture == ds->texture))
        return;

    const auto colour_reads = [](const HWC::PSSelector& ps) {
        // In the GS blend (A - B) * C + D, selector 1 is the destination. (Cs - Cd) * As + Cd
        // therefore reads the target, while (Cs - 0) * As + 0 does not. With A, B and D all 2 the
        // result is zero whatever C is, so it is excluded.
        const bool eq_reads = (ps.blend_a != 2 || ps.blend_b != 2 || ps.blend_d != 2) &&
                              (ps.blend_a == 1 || ps.blend_b == 1 || ps.blend_c == 1 || ps.blend_d == 1);
        return ps.tex_is_fb || ps.fbmask || ps.date == 5 || ps.date == 6 || eq_reads ||
               (ps.blend_c == 1 && ps.a_masked) || ps.afail == PS_AFAIL_RGB_ONLY || ps.afail == PS_AFAIL_RGB_ONLY_SW_Z;
    };
    const auto depth_work = [](const HWC::PSSelector& ps) {
        return ps.aa1 == AA1_TRIANGLE_SW_Z || ps.ztst == ZTST_GEQUAL || ps.ztst == ZTST_GREATER ||
               ps.afail == PS_AFAIL_FB_ONLY || ps.afail == PS_AFAIL_RGB_ONLY_SW_Z;
    };
    bool want_colour = false, want_depth = false;
    if (c.require_full_barrier) {
        want_colour = c.colormask.key != 0 && colour_reads(c.ps);
        want_depth = depth_work(c.ps);
    }
    const HWC::AlphaSecondPass& sp = c.alpha_second_pass;
    if (sp.enable && sp.require_full_barrier) {
        want_depth = want_depth || depth_work(sp.ps);
        if (!sp.ps.tex_is_fb && !sp.ps.fbmask && sp.ps.date < 5)
            want_colour = want_colour || (sp.colormask.key != 0 && colour_reads(sp.ps));
    }
    GetForcedROVUsage(want_colour, want_depth);

    const bool rt_storage = rt && rt->texture && rt->texture->IsShaderWriteMode();
    const bool ds_storage = ds && ds->texture && ds->texture->IsShaderWriteMode();
    // The switch is worth making when the draw splits into more than one overlap batch, since a
    // single batch has no barriers between batches to save. The cached groups give the count if
    // present. Wants that already match the targets' modes fall through to the block below.
    if (c.require_full_barrier) {
        size_t batches = m_overlap_groups.size();
        if (batches == 0) {
            u32 count = 0;
            GetPrimitiveOverlapDrawlist(false, false, 1.0f, &count);
            batches = count;
        }
        if ((want_colour != rt_storage || want_depth != ds_storage) && batches > 1) {
            ConfigureROV(want_colour, want_depth);
            return;
        }
    }
    // Targets already in storage mode stay there rather than pay a conversion for one draw.
    if (rt_storage || ds_storage) {
        bool colour = rt_storage || want_colour, depth = ds_storage || want_depth;
        GetForcedROVUsage(colour, depth);
        ConfigureROV(colour, depth);
    }
}

void GSRendererHW::ConfigureROV(bool rov_color, bool rov_depth) {
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    // Same reasoning as in EmulateAA1: depth changes unless the test, the mask or an
    // always-failing alpha test prevents it.
    const bool depth_written = TEST.ZTE && TEST.ZTST != ZTST_NEVER && !m_draw_regs.ZBUF.ZMSK &&
                               !(TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY);
    if (rov_depth) {
        // The shader takes over the depth test and write, so the fixed-function stage must pass
        // each pixel and write nothing.
        c.depth.ztst = ZTST_ALWAYS;
        c.depth.zwe = 0;
        c.ps.rov_depth = depth_written ? ROV_READ_WRITE : ROV_READ_ONLY;
        ConfigureDepthFeedback(true);
        if (!rov_color) {
            c.require_one_barrier = false;
            c.require_full_barrier = false;
            return;
        }
    }
    if (!rov_color)
        return;
    // A partial colour mask becomes the shader's frame mask.
    if (c.colormask.key != 0xF && c.colormask.key != 0) {
        GSVector4i m = c.ps.fbmask ? c.cb_ps.FbMask : GSVector4i(0, 0, 0, 0);
        if (!c.colormask.wr)
            m.x = 255;
        if (!c.colormask.wg)
            m.y = 255;
        if (!c.colormask.wb)
            m.z = 255;
        if (!c.colormask.wa)
            m.w = 255;
        c.cb_ps.FbMask = m;
        c.ps.fbmask = 1;
        c.colormask.key = 0xF;
    }
    // Storage writes bypass the fixed blender too, so the full equation goes back to the shader
    // and the hardware and multi-pass stages are reset. FIX is scaled by 1/128: 64 gives 0.5 and
    // 128 gives 1.0.
    if (c.blend.enable || c.ps.blend_hw || c.ps.blend_mix || c.blend_multi_pass.enable) {
        c.ps.blend_a = m_blend_alpha.A;
        c.ps.blend_b = m_blend_alpha.B;
        c.ps.blend_c = m_blend_alpha.C;
        c.ps.blend_d = m_blend_alpha.D;
        if (m_blend_alpha.C == 2)
            c.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(m_blend_alpha.FIX) * 0.0078125f;
        c.ps.blend_hw = 0;
        c.ps.blend_mix = 0;
        c.blend = HWC::BlendState();
        c.blend_multi_pass = HWC::BlendMultiPass();
        c.ps.no_color1 = 1;
    }
    if (c.ps.dither)
        c.ps.dither_adjust = 0;
    // These modes rely on a stencil or primitive-ID pass. The shader can now read the current
    // destination alpha itself, so they become Full and the depth-stencil flags are cleared.
    if (c.destination_alpha == HWC::DestinationAlphaMode::Stencil ||
        c.destination_alpha == HWC::DestinationAlphaMode::StencilOne ||
        c.destination_alpha == HWC::DestinationAlphaMode::PrimIDTracking) {
        c.destination_alpha = HWC::DestinationAlphaMode::Full;
        c.ps.date = TEST.DATM ? 6 : 5;
        c.depth.date = 0;
        c.depth.date_one = 0;
    }
    if (c.ps.colclip_hw) {
        c.ps.colclip_hw = 0;
        c.ps.colclip = 1;
        c.colclip_mode = g_gs_device->GetColClipTexture() ? HWC::ColClipMode::EarlyResolve
                                                          : HWC::ColClipMode::NoModify;
    }
    if (m_active_env->PABE.PABE) {
        if (!m_vertex_trace.m_alpha.valid)
            CalcAlphaMinMax(0, 500);
        // PABE turns blending off for source alpha below 128. If the minimum is 128 or more, no
        // pixel is affected and the flag is left alone.
        if (m_vertex_trace.m_alpha.pair[0].min < 128 && (c.ps.blend_a != 0 || c.ps.blend_b != 0))
            c.ps.pabe = 1;
    }
    // States 0 and 1 are left alone. Otherwise the test is rebuilt from the register and the
    // second pass dropped, because one shader pass can now treat passing and failing pixels
    // differently. AFAIL 3 becomes 5 if depth is written.
    if (TEST.ATE && c.alpha_test_state != 1 && c.alpha_test_state != 0) {
        c.alpha_test_state = 2;
        u32 atst = 0;
        float aref = c.cb_ps.FogColor_AREF.w;
        GetAlphaTestConfigPS(static_cast<u32>(TEST.ATST), static_cast<u8>(TEST.AREF), false, atst, aref);
        c.ps.atst = atst;
        c.cb_ps.FogColor_AREF.w = aref;
        c.ps.afail = (TEST.AFAIL == AFAIL_RGB_ONLY && depth_written) ? PS_AFAIL_RGB_ONLY_SW_Z
                                                                      : static_cast<u32>(TEST.AFAIL);
        c.alpha_second_pass = HWC::AlphaSecondPass();
    }
    c.ps.rov_color = 1;
    // Raster-order access already puts overlapping pixels in primitive order, so the barriers can
    // go.
    c.require_one_barrier = false;
    c.require_full_barrier = false;
}

void GSRendererHW::ConvertTextureTypeROVSingle(Target* t, bool rov) {
    if (!t || !t->texture)
        return;
    GSTexture* old = t->texture;
    if (old->IsShaderWriteMode() == rov)
        return;
    const bool depth = t->type == GSTextureCache::DepthStencil;
    const int w = old->GetWidth(), h = old->GetHeight();
    GSTexture* nt = nullptr;
    if (depth)
        nt = rov ? g_gs_device->CreateFeedbackTarget(w, h, GSTexture::Format::DepthColor, false, true)
                 : g_gs_device->CreateDepthStencil(w, h, false, true);
    else
        nt = g_gs_device->CreateFeedbackTarget(w, h, GSTexture::Format::Color, false, true);
    if (!nt)
        return;
    // A cleared or invalidated texture has no contents worth copying, so just its state is carried
    // over. Otherwise the whole surface is copied with nearest filtering, which keeps values from
    // being mixed.
    switch (old->GetState()) {
        case GSTexture::State::Cleared:
            if (depth)
                g_gs_device->ClearDepth(nt, old->GetClearDepth());
            else
                g_gs_device->ClearRenderTarget(nt, old->GetClearColor());
            break;
        case GSTexture::State::Invalidated:
            g_gs_device->InvalidateRenderTarget(nt);
            break;
        default:
            g_gs_device->StretchRectAuto(old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), nt,
                                         GSVector4(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)),
                                         Filter::Nearest, 32, 32);
            break;
    }
    // The draw config may still point at the old texture, so it is redirected before that texture
    // is recycled.
    GSHWDrawConfig& c = m_draw_config;
    if (c.render_target == old)
        c.render_target = nt;
    if (c.depth_stencil == old)
        c.depth_stencil = nt;
    t->texture = nt;
    g_gs_device->Recycle(old);
}

// Run this once ps.rov_color and ps.rov_depth are final, since they decide each target's mode.
// Read-only depth needs storage mode as much as read-write depth does.
void GSRendererHW::ConvertTextureTypeROV(Target* rt, Target* ds) {
    ConvertTextureTypeROVSingle(rt, m_draw_config.ps.rov_color);
    ConvertTextureTypeROVSingle(ds, m_draw_config.ps.rov_depth != ROV_NONE);
}
