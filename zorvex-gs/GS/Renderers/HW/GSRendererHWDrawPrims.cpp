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
// The same value 2 means two things: in the A, B and D fields of ALPHA it selects zero, while in C
// it selects the constant FIX.
constexpr u32 SEL_ZERO = 2, SEL_FIX = 2;
constexpr u32 ALPHA_TEST_NOTHING_WRITTEN = 7;
constexpr u32 SHUFFLE_A_SAME_32 = 1u << 8;

}  // namespace

// Each of rt, ds and tex may be null. The steps fill the member m_draw_config rather than a local,
// because a deferred channel shuffle is submitted from it later by FlushDeferredChannelShuffle. An
// early return submits nothing and leaves the configuration partly filled, which is fine since the
// next call starts with ResetStates.
void GSRendererHW::DrawPrims(Target* rt, Target* ds, Source* tex, const GSState::TextureMinMaxResult& tmm) {
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    const GSDrawingEnvironment& env = *m_active_env;
    const bool DATE = rt && TEST.DATE && FRAME.PSM != 1;  // PSMCT24

    // This zeroes only what lies before cb_vs, so the constants from there on keep the previous
    // draw's values. That is why texture_offset is reset by hand next.
    ResetStates();
    c.cb_vs.texture_offset = GSVector2T<float>{0.0f, 0.0f};
    c.ps.scanmsk = static_cast<u32>(env.SCANMSK.MSK) & 3;
    DATEOptions date;
    date.enabled = DATE;
    c.render_target = rt ? rt->texture : nullptr;
    c.depth_stencil = !ds ? nullptr : m_use_temporary_depth ? g_texture_cache->GetTemporaryZ() : ds->texture;

    // Both owners live at function scope so that the textures they hold outlast the RenderHW call
    // below.
    GSTextureUniquePtr hazard_copy;
    GSTextureUniquePtr date_copy;

    EmulateZbuffer(ds);
    if (tex && m_channel_shuffle_active)
        EmulateChannelShuffle(tex->from_target, false, rt);
    MergeSprite(tex);
    m_overlap_state = PrimitiveOverlap(false);
    EmulateAA1();

    // The frame mask becomes the write mask here; a shuffle may leave nothing to draw.
    if (rt) {
        EmulateTextureShuffleAndFbmask(rt, tex);
        if (m_index_queue->count == 0)
            return;
    }
    if (DATE && EmulateDATEEarlyFail(date, rt))
        return;

    // The alpha test narrows the vertex alpha range unless a blended draw writes colour regardless.
    if (TEST.ATE) {
        const GIFRegALPHA& A = m_current_context->ALPHA;
        // A 16-bit frame stores five bits per colour, so only the top five bits of each mask byte
        // count. With FBMSK 0xF8F8F8 a 16-bit frame has no writable colour, while a 32-bit one
        // still has the low three bits of each channel.
        const u32 M = gshw::Psm(static_cast<u32>(FRAME.PSM)).bitsPerPixel == 16 ? 0xF8F8F8u : 0xFFFFFFu;
        bool skip = false;
        // With these AFAIL modes, pixels that fail the test still write colour, and C == 0 with A
        // != B blends them by source alpha. The range must then keep the alphas of failing pixels
        // too, so it is not narrowed. If the largest alpha is 0, the blend factor is 0 for them
        // all and narrowing does no harm.
        if ((TEST.AFAIL == AFAIL_FB_ONLY || TEST.AFAIL == AFAIL_RGB_ONLY) && PRIM.ABE &&
            (static_cast<u32>(FRAME.FBMSK) & M) != M && A.A != A.B && A.C == 0) {
            if (!m_vertex_trace.m_alpha.valid)
                CalcAlphaMinMax(0, 500);
            skip = m_vertex_trace.m_alpha.pair[0].max != 0;
        }
        if (!skip)
            CorrectATEAlphaMinMax(static_cast<u32>(TEST.ATST), static_cast<int>(TEST.AREF));
    }

    // The blend pair goes to the destination alpha choice and to EmulateBlending. The new pair
    // becomes the target's recorded alpha range, but only after the check that the draw changes
    // something.
    int blend_min = 0, blend_max = 255, new_min = 0, new_max = 255;
    CalculateAlphaRange(rt, ds, date, blend_min, blend_max, new_min, new_max);
    if (DATE)
        EmulateDATESelectMethod(date, rt, blend_min, blend_max);

    // A 24-bit frame has no alpha to write.
    if (GSConfig.Dithering != 0 && c.ps.dst_fmt == 2) {
        c.ps.dither = static_cast<u32>(env.DTHE.DTHE);
    } else {
        c.ps.dither = 0;
        if (c.ps.dst_fmt == 1)
            c.colormask.wa = 0;
    }

    const bool tex_is_rt = rt && tex && gshw::IsTargetView(tex) && tex->shared_texture && tex->texture == rt->texture;
    // Scaled alpha is stored doubled, so eight bits have room for GS alphas up to about 0x80: 64
    // becomes 128, but 200 would need 400. The largest alpha this draw leaves therefore matters to
    // the choice.
    bool can_scale_rt_alpha = false, new_rt_alpha_scale = false;
    DetermineAlphaScaling(rt, tex, tex_is_rt, new_max, can_scale_rt_alpha, new_rt_alpha_scale);

    const Target* main = rt ? rt : ds;
    const float main_scale = main ? main->scale : 1.0f;
    if (tex) {
        EmulateTextureSampler(rt, ds, tex, tmm, hazard_copy);
    } else {
        // TFX has two bits, so 4 cannot be mistaken for one of the four texture functions.
        c.ps.tfx = 4;
        // GS positions have four fractional bits, hence the 1/16. At scale 2 this gives 0.125,
        // 0.5, 2 and 0. FlushDeferredChannelShuffle reads z back to scale its scissors.
        c.cb_ps.ScaleFactor = GSVector4(0.0625f * main_scale, 1.0f / main_scale, main_scale, 0.0f);
    }

    c.ps.no_color1 = 1;
    EmulateAlphaTest(date);
    c.ps.fixed_one_a = IsCoverageAlphaFixedOne();

    // An opaque draw still blends when its equation gives zero whatever the colours.
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    // The equation is (A - B) * C / 128 + D. A FIX of 0 or A and B both zero removes the product,
    // and D selecting zero leaves 0.
    const bool blend_zero = (ALPHA.C == SEL_FIX && ALPHA.FIX == 0 && ALPHA.D == SEL_ZERO) ||
                            (ALPHA.A == SEL_ZERO && ALPHA.B == SEL_ZERO && ALPHA.D == SEL_ZERO);
    // This lets a texture shuffle reach EmulateBlending even with the red, green and blue write
    // bits all clear.
    const bool shuffle_blends = m_current_shuffle.type != 0 && !m_current_shuffle.real16src &&
                                !(m_current_shuffle.channels & SHUFFLE_A_SAME_32);
    bool blend_skipped = true;
    if ((!IsOpaque() || blend_zero) && rt && ((c.colormask.key & 0x7) != 0 || shuffle_blends)) {
        EmulateBlending(blend_min, blend_max, date, rt, can_scale_rt_alpha, new_rt_alpha_scale);
        blend_skipped = false;
    } else {
        c.blend = GSHWDrawConfig::BlendState();
    }

    // An unblended draw that overwrites all of the target's alpha may keep it scaled.
    if (blend_skipped && can_scale_rt_alpha && !new_rt_alpha_scale && c.colormask.wa && rt) {
        // FB_ONLY writes alpha for failing pixels as well. RGB_ONLY holds alpha back only in
        // 32-bit formats and acts as FB_ONLY in the others.
        const bool all_alpha = TEST.AFAIL == AFAIL_FB_ONLY ||
                               (TEST.AFAIL == AFAIL_RGB_ONLY && gshw::Psm(static_cast<u32>(FRAME.PSM)).transferBits != 32) ||
                               !TEST.ATE || TEST.ATST == ATST_ALWAYS;
        const GSVector4i& v = rt->valid;
        // One flag describes the scaling of the whole target, so alpha left outside the draw would
        // be read with the wrong scale. A draw of 0,0,640,224 does not contain a valid area of
        // 0,0,640,448.
        const bool contains = m_draw_rect.x <= v.x && m_draw_rect.y <= v.y && m_draw_rect.z >= v.z &&
                              m_draw_rect.w >= v.w;
        new_rt_alpha_scale = (all_alpha && contains && m_gap_state == CoversWithoutGaps && !DATE &&
                              IsDepthAlwaysPassing()) ||
                             (rt->last_draw >= s_n && !m_band_drawn);
    }

    // A draw that changes neither colour nor depth.
    const bool no_colour = !rt || (c.colormask.key & 0xF) == 0;
    // Returning here, before the target's alpha range and scaling flag are updated, keeps its
    // records true to its unchanged contents.
    if (no_colour && (!ds || m_draw_regs.ZBUF.ZMSK))
        return;
    const bool depth_only = no_colour;

    // A doubled alpha is halved after sampling, except where the texel's alpha comes from TEXA
    // (16-bit and 24-bit views): that alpha is already what the GS gives.
    const bool texa_alpha = c.ps.aem_fmt != 0;
    // The flags read here must still describe the contents being sampled, so this comes before
    // rt_alpha_scaled takes its new value below.
    if (!texa_alpha && tex && gshw::IsTargetView(tex) && tex->shared_texture && gshw::OriginTarget(tex) &&
        gshw::OriginTarget(tex)->rt_alpha_scaled)
        c.ps.rta_source_correction = 1;
    else if (!texa_alpha && c.ps.tex_is_fb && rt && rt->rt_alpha_scaled)
        c.ps.rta_source_correction = 1;
    // The source keeps a plain pointer to the shared texture. If the target has been given another
    // one since tex_is_rt was taken, the source must follow it.
    if (tex_is_rt && tex->texture != rt->texture)
        tex->texture = rt->texture;
    if (rt) {
        rt->alpha_max = new_max;
        rt->alpha_min = new_min;
    }

    // A colour target may still be bound here with every channel masked. Depth is certain to be
    // written, as the return above took the other case.
    if (no_colour) {
        c.colormask.key = 0;
        c.ps.fbmask = 0;
        c.ps.tex_is_fb = 0;
        c.ps.blend_a = c.ps.blend_b = c.ps.blend_c = c.ps.blend_d = 0;
        c.ps.no_color = 1;
        c.ps.no_color1 = 1;
    }

    // This waits until new_rt_alpha_scale is final, after blending and the full-overwrite check.
    if (DATE)
        EmulateDATEGetConfig(date, new_rt_alpha_scale, date_copy);
    else
        c.destination_alpha = GSHWDrawConfig::DestinationAlphaMode::Off;

    float sx = 0.0f, sy = 0.0f;
    const GSVector2T<int> main_size =
        main && main->texture ? GSVector2T<int>{main->texture->GetWidth(), main->texture->GetHeight()}
                              : GSVector2T<int>{1, 1};
    const GSVector2T<int> main_unscaled = main ? main->unscaled_size : GSVector2T<int>{1, 1};
    DetermineVSConfig(rt, main_scale, main_size, main_unscaled, sx, sy);
    c.ps.iip = !IsFlatShaded();
    c.ps.fba = m_current_context->FBA.FBA;

    EmulateDither();
    if (PRIM.FGE) {
        c.ps.fog = 1;
        // Only x, y and z are set, so w keeps the value it already had.
        c.cb_ps.FogColor_AREF.x = static_cast<float>(env.FOGCOL.FCR);
        c.cb_ps.FogColor_AREF.y = static_cast<float>(env.FOGCOL.FCG);
        c.cb_ps.FogColor_AREF.z = static_cast<float>(env.FOGCOL.FCB);
    }

    if (rt) {
        rt->rt_alpha_scaled = new_rt_alpha_scale;
        c.ps.rta_correction = new_rt_alpha_scale;
    }

    DetermineROVUsage(rt, ds);
    ConvertTextureTypeROV(rt, ds);
    DetermineBarriers(rt, tex);
    EmulateAlphaTestSecondPass();
    if (c.alpha_test_state == ALPHA_TEST_NOTHING_WRITTEN)
        return;

    // A channel shuffle ignores the game's scissor and takes up to 1024 by 1024 pixels. The clamp
    // then keeps it inside the texture: at scale 2, 2048 becomes 1280 on a target 1280 wide.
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
            // The region's top left corner is passed twice so that both corners of the box move by
            // the same offset.
            c.samplearea = ComputeBoundingBoxTex(GSVector2T<int>{tex->texture->GetWidth(), tex->texture->GetHeight()},
                                                 tmm.texel_rect, GSVector4i(origin.x, origin.y, origin.x, origin.y),
                                                 tex->scale);
        } else {
            c.samplearea = GSVector4i(0, 0, 0, 0);
        }
    }
    c.scissor = DATE && !date.barrier ? c.drawarea : scaled;

    // Vertex changes must come before SetupIA, which copies the geometry for the device.
    HandleFlatShadedVertices();
    SetupIA(main_scale, sx, sy, m_channel_shuffle_page_step != 0, depth_only);

    // Without device support for reading depth while it is bound, the depth is used through a
    // colour target over the draw area, so drawarea must be settled by now.
    if (c.depth_stencil && IsDepthFeedback() && !g_gs_device->Features().depth_feedback &&
        c.ps.rov_depth == 0)
        g_gs_device->BeginDSAsRT(c.depth_stencil, c.drawarea);

    if (GSConfig.DumpDraws && s_dump_draw_config &&
        GSConfig.ShouldDump(static_cast<int>(s_n), static_cast<int>(g_perfmon.GetFrame())))
        GSHWDrawConfig::DumpConfig(GetDrawDumpPath("%05d_hwconfig.txt", static_cast<int>(s_n)), c, true, true, true,
                                   true, true, true, true, true, true);

    // A deferred channel shuffle is submitted later with the geometry copied above.
    if (m_channel_shuffle_page_step != 0)
        m_channel_shuffle_target = rt;
    else
        g_gs_device->RenderHW(c);

    // Asking the device, instead of repeating the condition above, pairs the end with whatever was
    // begun.
    if (g_gs_device->GetDSAsRTTarget())
        g_gs_device->EndDSAsRT();
    // The hazard and destination-alpha copies go back to the pool with their owners.
}
