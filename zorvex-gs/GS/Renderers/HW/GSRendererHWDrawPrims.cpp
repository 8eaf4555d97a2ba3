// The draw's device configuration, built in one fixed order from the settled registers, targets
// and source, and handed to the device (or held for a deferred channel shuffle).
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include "GS/GSPerfMon.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 ATST_ALWAYS = 1;
constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_RGB_ONLY = 3;

// The emulations of blending, the alpha test, destination alpha, raster-order access, line
// antialiasing and dithering are built in files of their own; until they join the renderer these
// answer as a draw that needs none of them would: no blend, no alpha test, no destination alpha
// test, no dither, and the frame mask as a per-channel write mask.
struct PixelEffectsOff {
    static void ColourMaskFromFrame(GSHWDrawConfig& c, const GIFRegFRAME& FRAME) {
        const GSPixelFormatInfo& f = gshw::Psm(static_cast<u32>(FRAME.PSM));
        c.ps.dst_fmt = f.formatClass;
        const u32 written = ~static_cast<u32>(FRAME.FBMSK) & f.colorBitMask;
        c.colormask.wr = (written & 0x000000FF) != 0;
        c.colormask.wg = (written & 0x0000FF00) != 0;
        c.colormask.wb = (written & 0x00FF0000) != 0;
        c.colormask.wa = (written & 0xFF000000) != 0;
    }
    static bool DestinationAlphaFailsEverywhere() { return false; }
    static void AlphaRange(int& blend_min, int& blend_max, int& new_min, int& new_max) {
        blend_min = 0;
        blend_max = 255;
        new_min = 0;
        new_max = 255;
    }
    static void AlphaScaling(bool& can_scale, bool& new_scale) {
        can_scale = false;
        new_scale = false;
    }
};

}  // namespace

void GSRendererHW::DrawPrims(Target* rt, Target* ds, Source* tex, const GSState::TextureMinMaxResult& tmm) {
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const GSDrawingEnvironment& env = *m_active_env;
    const bool DATE = rt && TEST.DATE && FRAME.PSM != 1;  // PSMCT24

    // Step 1.
    ResetStates();
    c.cb_vs.texture_offset = GSVector2T<float>{0.0f, 0.0f};
    c.ps.scanmsk = static_cast<u32>(env.SCANMSK.MSK) & 3;
    DATEOptions date;
    date.enabled = DATE;
    c.render_target = rt ? rt->texture : nullptr;
    c.depth_stencil = !ds ? nullptr : m_use_temporary_depth ? g_texture_cache->GetTemporaryZ() : ds->texture;

    GSTextureUniquePtr hazard_copy;
    GSTextureUniquePtr date_copy;

    // Steps 2 to 4.
    EmulateZbuffer(ds);
    MergeSprite(tex);
    m_overlap_state = PrimitiveOverlap(false);

    // Step 5.
    if (rt) {
        PixelEffectsOff::ColourMaskFromFrame(c, FRAME);
        if (m_index_queue->count == 0)
            return;
    }
    // Step 6.
    if (DATE && PixelEffectsOff::DestinationAlphaFailsEverywhere())
        return;

    // Step 7.
    if (TEST.ATE) {
        const GIFRegALPHA& A = m_current_context->ALPHA;
        const u32 M = gshw::Psm(static_cast<u32>(FRAME.PSM)).bitsPerPixel == 16 ? 0xF8F8F8u : 0xFFFFFFu;
        bool skip = false;
        if ((TEST.AFAIL == AFAIL_FB_ONLY || TEST.AFAIL == AFAIL_RGB_ONLY) && PRIM.ABE &&
            (static_cast<u32>(FRAME.FBMSK) & M) != M && A.A != A.B && A.C == 0) {
            if (!m_vertex_trace.m_alpha.valid)
                CalcAlphaMinMax(0, 500);
            skip = m_vertex_trace.m_alpha.pair[0].max != 0;
        }
        if (!skip)
            CorrectATEAlphaMinMax(static_cast<u32>(TEST.ATST), static_cast<int>(TEST.AREF));
    }

    // Step 8.
    int blend_min = 0, blend_max = 255, new_min = 0, new_max = 255;
    PixelEffectsOff::AlphaRange(blend_min, blend_max, new_min, new_max);

    // Step 9: a 24-bit frame has no alpha to write.
    if (GSConfig.Dithering != 0 && c.ps.dst_fmt == 2) {
        c.ps.dither = static_cast<u32>(env.DTHE.DTHE);
    } else {
        c.ps.dither = 0;
        if (c.ps.dst_fmt == 1)
            c.colormask.wa = 0;
    }

    // Step 10.
    const bool tex_is_rt = rt && tex && gshw::IsTargetView(tex) && tex->shared_texture && tex->texture == rt->texture;
    bool can_scale_rt_alpha = false, new_rt_alpha_scale = false;
    PixelEffectsOff::AlphaScaling(can_scale_rt_alpha, new_rt_alpha_scale);

    // Step 11.
    const Target* main = rt ? rt : ds;
    const float main_scale = main ? main->scale : 1.0f;
    if (tex) {
        EmulateTextureSampler(rt, ds, tex, tmm, hazard_copy);
    } else {
        c.ps.tfx = 4;
        c.cb_ps.ScaleFactor = GSVector4(0.0625f * main_scale, 1.0f / main_scale, main_scale, 0.0f);
    }

    // Step 12.
    c.ps.no_color1 = 1;
    c.ps.fixed_one_a = IsCoverageAlphaFixedOne();

    // Step 13: without the blending emulation every draw is drawn unblended.
    c.blend = GSHWDrawConfig::BlendState();
    const bool blend_skipped = true;

    // Step 14.
    if (blend_skipped && can_scale_rt_alpha && !new_rt_alpha_scale && c.colormask.wa && rt) {
        const bool all_alpha = TEST.AFAIL == AFAIL_FB_ONLY ||
                               (TEST.AFAIL == AFAIL_RGB_ONLY && gshw::Psm(static_cast<u32>(FRAME.PSM)).transferBits != 32) ||
                               !TEST.ATE || TEST.ATST == ATST_ALWAYS;
        const GSVector4i& v = rt->valid;
        const bool contains = m_draw_rect.x <= v.x && m_draw_rect.y <= v.y && m_draw_rect.z >= v.z &&
                              m_draw_rect.w >= v.w;
        new_rt_alpha_scale = (all_alpha && contains && m_gap_state == CoversWithoutGaps && !DATE &&
                              IsDepthAlwaysPassing()) ||
                             rt->last_draw >= s_n;
    }

    // Step 15: a draw that changes neither colour nor depth.
    const bool no_colour = !rt || (c.colormask.key & 0xF) == 0;
    if (no_colour && (!ds || m_draw_regs.ZBUF.ZMSK))
        return;
    const bool depth_only = no_colour;

    // Step 16.
    if (tex && gshw::IsTargetView(tex) && tex->shared_texture && gshw::OriginTarget(tex) &&
        gshw::OriginTarget(tex)->rt_alpha_scaled)
        c.ps.rta_source_correction = 1;
    else if (c.ps.tex_is_fb && rt && rt->rt_alpha_scaled)
        c.ps.rta_source_correction = 1;
    if (tex_is_rt && tex->texture != rt->texture)
        tex->texture = rt->texture;
    if (rt) {
        rt->alpha_max = new_max;
        rt->alpha_min = new_min;
    }

    // Step 17.
    if (no_colour) {
        c.colormask.key = 0;
        c.ps.fbmask = 0;
        c.ps.tex_is_fb = 0;
        c.ps.blend_a = c.ps.blend_b = c.ps.blend_c = c.ps.blend_d = 0;
        c.ps.no_color = 1;
        c.ps.no_color1 = 1;
    }

    // Step 18.
    c.destination_alpha = GSHWDrawConfig::DestinationAlphaMode::Off;

    // Step 19.
    float sx = 0.0f, sy = 0.0f;
    const GSVector2T<int> main_size =
        main && main->texture ? GSVector2T<int>{main->texture->GetWidth(), main->texture->GetHeight()}
                              : GSVector2T<int>{1, 1};
    const GSVector2T<int> main_unscaled = main ? main->unscaled_size : GSVector2T<int>{1, 1};
    DetermineVSConfig(rt, main_scale, main_size, main_unscaled, sx, sy);
    c.ps.iip = !IsFlatShaded();
    c.ps.fba = m_current_context->FBA.FBA;

    // Step 20.
    if (PRIM.FGE) {
        c.ps.fog = 1;
        c.cb_ps.FogColor_AREF.x = static_cast<float>(env.FOGCOL.FCR);
        c.cb_ps.FogColor_AREF.y = static_cast<float>(env.FOGCOL.FCG);
        c.cb_ps.FogColor_AREF.z = static_cast<float>(env.FOGCOL.FCB);
    }

    // Step 21.
    if (rt) {
        rt->rt_alpha_scaled = new_rt_alpha_scale;
        c.ps.rta_correction = new_rt_alpha_scale;
    }

    // Step 22.
    DetermineBarriers(rt, tex);

    // Step 23.
    const GSVector4i sc = m_channel_shuffle_active ? GSVector4i(0, 0, 1024, 1024) : m_current_context->scissor_rect;
    const GSVector4i scaled(std::clamp(static_cast<int>(static_cast<float>(sc.x) * main_scale), 0, main_size.x),
                            std::clamp(static_cast<int>(static_cast<float>(sc.y) * main_scale), 0, main_size.y),
                            std::clamp(static_cast<int>(static_cast<float>(sc.z) * main_scale), 0, main_size.x),
                            std::clamp(static_cast<int>(static_cast<float>(sc.w) * main_scale), 0, main_size.y));
    if (m_channel_shuffle_active) {
        c.drawarea = scaled;
        c.samplearea = scaled;
    } else {
        const GSVector4i bb = ComputeBoundingBoxRT(main_size, main_scale);
        c.drawarea = GSVector4i(std::max(scaled.x, bb.x), std::max(scaled.y, bb.y), std::min(scaled.z, bb.z),
                                std::min(scaled.w, bb.w));
        if (tex && tex->texture) {
            const GSTextureCache::SourceRegion region = gshw::Region(tex);
            const GSVector4i origin = region.GetRect(tex->unscaled_size.x, tex->unscaled_size.y);
            c.samplearea = ComputeBoundingBoxTex(GSVector2T<int>{tex->texture->GetWidth(), tex->texture->GetHeight()},
                                                 tmm.texel_rect, GSVector4i(origin.x, origin.y, origin.x, origin.y),
                                                 tex->scale);
        } else {
            c.samplearea = GSVector4i(0, 0, 0, 0);
        }
    }
    c.scissor = DATE && !date.barrier ? c.drawarea : scaled;

    // Step 24, 25.
    HandleFlatShadedVertices();
    SetupIA(main_scale, sx, sy, m_channel_shuffle_page_step != 0, depth_only);

    // Step 26.
    if (c.depth_stencil && IsDepthFeedback() && !g_gs_device->Features().depth_feedback &&
        c.ps.rov_depth == 0)
        g_gs_device->BeginDSAsRT(c.depth_stencil, c.drawarea);

    // Step 27.
    if (GSConfig.DumpDraws && s_dump_draw_config &&
        GSConfig.ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
        GSHWDrawConfig::DumpConfig(GetDrawDumpPath("%05d_hwconfig.txt", static_cast<int>(s_n)), c, true, true, true,
                                   true, true, true, true, true, true);

    // Step 28.
    if (m_channel_shuffle_page_step != 0)
        m_channel_shuffle_target = rt;
    else
        g_gs_device->RenderHW(c);

    // Step 29.
    if (g_gs_device->GetDSAsRTTarget())
        g_gs_device->EndDSAsRT();
    // Step 30: the copies go back to the pool with their owners.
}
