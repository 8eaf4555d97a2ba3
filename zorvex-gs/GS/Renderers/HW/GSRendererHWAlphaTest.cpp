// The GS alpha test on a host that has none: the comparison moves into the pixel shader, and what a
// failing pixel still writes (colour only, depth only, colour without alpha) becomes a second pass
// or a shader that reads the target. The colour target's alpha range is kept across draws so the
// blending and the destination-alpha test can rely on it.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSUtil.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include <algorithm>
#include <bit>

namespace {

// The values match the TEST register's ATST field, which is compared with them directly, and they
// index kInvertedAtst, so neither order nor numbers may change.
enum : u32 {
    ATST_NEVER = 0,
    ATST_ALWAYS = 1,
    ATST_LESS = 2,
    ATST_LEQUAL = 3,
    ATST_EQUAL = 4,
    ATST_GEQUAL = 5,
    ATST_GREATER = 6,
    ATST_NOTEQUAL = 7
};
// What a failing pixel may still write, as TEST.AFAIL encodes it. EmulateAlphaTest writes a
// reduced value back into that field, and the second-pass code switches on it.
enum : u32 { AFAIL_KEEP = 0, AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3 };
// The shader's alpha-test codes and its fail modes.
enum : u32 { PS_ATST_NONE = 0, PS_ATST_LEQUAL = 1, PS_ATST_GEQUAL = 2, PS_ATST_EQUAL = 3, PS_ATST_NOTEQUAL = 4 };
// The first four codes share their numbers with the AFAIL values; the last two exist only for the
// shader. EmulateAlphaTestSecondPass compares with 4 and 5 as plain numbers, so renumbering here
// must be matched there.
enum : u32 {
    PS_AFAIL_KEEP = 0,
    PS_AFAIL_FB_ONLY = 1,
    PS_AFAIL_ZB_ONLY = 2,
    PS_AFAIL_RGB_ONLY = 3,
    PS_AFAIL_RGB_ONLY_DSB = 4,
    PS_AFAIL_RGB_ONLY_SW_Z = 5
};
enum : u32 { ZTST_NEVER = 0, ZTST_ALWAYS = 1, ZTST_GEQUAL = 2, ZTST_GREATER = 3 };
enum : u32 { AA1_TRIANGLE = 2, AA1_TRIANGLE_SW_Z = 3 };
enum : u32 { ROV_READ_WRITE = 1, ROV_READ_ONLY = 2 };

// Indexed by ATST, each entry is the test that passes exactly where the indexed one fails: LESS
// (2) gives GEQUAL (5), and GEQUAL gives LESS again. The entry order must follow the enum.
constexpr u32 kInvertedAtst[8] = {ATST_ALWAYS, ATST_NEVER,  ATST_GEQUAL, ATST_GREATER,
                                  ATST_NOTEQUAL, ATST_LESS, ATST_LEQUAL, ATST_EQUAL};

using HWC = GSHWDrawConfig;

// All ones over the bit length of v.
int AllOnesOfWidth(int v) { return v <= 0 ? 0 : static_cast<int>((1u << std::bit_width(static_cast<u32>(v))) - 1); }

// The alpha a draw writes for source alphas lo..hi when FBA ORs `fba` (0 or 0x80) into each: a
// range that crosses 0x80 covers 0x80..0xFF once the values below 0x80 have their bit set.
int WrittenAlphaMax(int fba, int lo, int hi) { return fba && lo < 128 && hi >= 128 ? 255 : fba | hi; }
// Outside the crossing case, OR-ing the bit keeps the order of the bounds: 10..20 becomes
// 138..148. For 100..200 it does not, as 100 turns into 228 while 128 stays, so the pair of
// functions returns 128..255.
int WrittenAlphaMin(int fba, int lo, int hi) { return fba && lo < 128 && hi >= 128 ? 128 : fba | lo; }

}  // namespace

// Maps a GS test to a shader code and a float reference. ATST_NEVER and ATST_ALWAYS both end as
// PS_ATST_NONE, with ps_aref left as the caller set it, so a caller must deal with an uninverted
// NEVER itself or every pixel would pass.
void GSRendererHW::GetAlphaTestConfigPS(unsigned atst, unsigned char aref, bool invert, u32& ps_atst,
                                        float& ps_aref) {
    // The shader compares floats; a reference moved by less than one unit makes the integer test exact.
    constexpr float e = 0.000030517578f;
    // Inversion comes before the switch, so an inverted NEVER becomes ALWAYS and needs no test:
    // the second pass then draws every pixel.
    if (invert)
        atst = kInvertedAtst[atst & 7];
    const float ref = static_cast<float>(aref);
    switch (atst & 7) {
        // For integers, a < 128 is the same as a <= 127.99997: 127 passes and 128 fails. With a
        // reference of 0 the limit is negative and nothing passes.
        case ATST_LESS:
            ps_atst = PS_ATST_LEQUAL;
            ps_aref = ref - e;
            break;
        // Here the limit lies just under the next integer: for 128 it is 128.99997, so 128 passes
        // and 129 fails.
        case ATST_LEQUAL:
            ps_atst = PS_ATST_LEQUAL;
            ps_aref = ref + 1.0f - e;
            break;
        case ATST_EQUAL:
            ps_atst = PS_ATST_EQUAL;
            ps_aref = ref;
            break;
        case ATST_GEQUAL:
            ps_atst = PS_ATST_GEQUAL;
            ps_aref = ref - e;
            break;
        // Uses the same limit as LEQUAL from the other side: for 128, 129 passes and 128 fails. A
        // reference of 255 gives 255.99997, which no 8-bit alpha reaches.
        case ATST_GREATER:
            ps_atst = PS_ATST_GEQUAL;
            ps_aref = ref + 1.0f - e;
            break;
        case ATST_NOTEQUAL:
            ps_atst = PS_ATST_NOTEQUAL;
            ps_aref = ref;
            break;
        default:
            ps_atst = PS_ATST_NONE;
            break;
    }
}

// Yields two ranges: blend_alpha_* is what blending may read from the target during the draw,
// new_alpha_* what the target may hold afterwards. The new colour range is only returned, not
// stored in rt, whereas rt->alpha_varies and the range of ds are updated in place.
void GSRendererHW::CalculateAlphaRange(Target* rt, Target* ds, DATEOptions& date, int& blend_alpha_min,
                                       int& blend_alpha_max, int& new_alpha_min, int& new_alpha_max) {
    // Without a colour target the four outputs stay as the caller set them, and the range of ds is
    // not updated either.
    if (!rt)
        return;
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const u32 fpsm = static_cast<u32>(FRAME.PSM);
    blend_alpha_min = new_alpha_min = rt->alpha_min;
    blend_alpha_max = new_alpha_max = rt->alpha_max;
    const int F = m_current_context->FBA.FBA ? 128 : 0;
    const u32 rt_psm = static_cast<u32>(rt->TEX0.PSM);
    // For this format blending sees a constant 128, whatever range the target has on record. The
    // new range still starts from the recorded one.
    if (rt_psm == 1) {
        blend_alpha_min = blend_alpha_max = 128;
    }

    const bool has_alpha = (GSUtil::GetChannelMask(fpsm) & 8) != 0;
    // Shuffles are left to the block further down, because their alpha does not follow from the
    // vertex and texture alpha range used here.
    if (has_alpha && m_current_shuffle.type == 0) {
        if (!m_vertex_trace.m_alpha.valid)
            CalcAlphaMinMax(0, 500);
        const GSVertexTrace::Alpha& drawn = m_vertex_trace.m_alpha.pair[0];
        const int cand_max = WrittenAlphaMax(F, drawn.min, drawn.max);
        const int cand_min = WrittenAlphaMin(F, drawn.min, drawn.max);
        // True when failing pixels write alpha as well. RGB_ONLY protects alpha only in a 32-bit
        // format; in others a failing pixel writes it too.
        const bool every_pixel_alpha = !TEST.ATE || TEST.ATST == ATST_ALWAYS || TEST.AFAIL == AFAIL_FB_ONLY ||
                                       (TEST.AFAIL == AFAIL_RGB_ONLY && gshw::Psm(fpsm).bitsPerPixel != 32);
        if (m_gap_state == GSState::NotComputed)
            CalculatePrimitiveCoversWithoutGaps();
        // The old range may be forgotten only if every valid pixel is replaced: the draw covers
        // the valid area without gaps, and neither the alpha, the destination-alpha nor the depth
        // test can hold a pixel back.
        const bool full_write = every_pixel_alpha && gstc::Intersect(m_draw_rect, rt->valid) == rt->valid &&
                                m_gap_state == GSState::CoversWithoutGaps && !date.enabled && IsDepthAlwaysPassing();
        if (c.colormask.wa) {
            // Set bits in A are alpha bits the draw must keep, and Cm holds the alpha bits the
            // format has. No overlap means alpha is written whole, a partial overlap means old and
            // new bits mix, and a full one leaves the range alone.
            const int A = c.ps.fbmask ? static_cast<int>((static_cast<u32>(c.cb_ps.FbMask.w)) & 0xFF) : 0;
            const int Cm = static_cast<int>((gshw::Psm(fpsm).colorBitMask >> 24) & 0xFF);
            if ((A & Cm) == 0) {
                if (full_write) {
                    new_alpha_max = cand_max;
                    new_alpha_min = cand_min;
                    if (Cm != 0)
                        rt->alpha_varies = cand_max != cand_min;
                } else {
                    // Some old pixels may survive, so the ranges are joined: old 0..64 with a draw
                    // of 128..128 gives 0..128.
                    new_alpha_max = std::max(new_alpha_max, cand_max);
                    new_alpha_min = std::min(new_alpha_min, cand_min);
                    rt->alpha_varies |= ((~A) & (new_alpha_max ^ new_alpha_min)) != 0;
                }
            } else if ((A & Cm) != Cm) {
                // Part of alpha is masked: the written bits come from the draw, the others stay.
                // Kept bits of an alpha that varies may be any value below the old maximum's top
                // bit, not only the bits its two bounds happen to have.
                int m = cand_max == cand_min ? (cand_min & ~A) : (~A & std::min(cand_max, AllOnesOfWidth(cand_max)));
                const bool old_varies = new_alpha_max != new_alpha_min && rt->alpha_varies;
                // Example: A is 0x7F, the target varies over 0..0x50 and the draw writes 0x80. The
                // kept bits may be anything up to 0x7F, so the maximum becomes 0xFF; using the
                // bits of 0x50 alone would give 0xD0 and miss a stored 0x2F.
                const int kept = old_varies ? (AllOnesOfWidth(new_alpha_max) & A) : (A & (new_alpha_max | new_alpha_min));
                m |= kept;
                // Only a full write may lower the maximum; otherwise untouched pixels may still
                // hold the old one.
                if (full_write || m >= new_alpha_max)
                    new_alpha_max = m;
                new_alpha_min = std::min(cand_min, new_alpha_min);
                rt->alpha_varies |= ((~A) & (new_alpha_max ^ new_alpha_min)) != 0;
            }
        }
    } else if (!c.colormask.wa && !has_alpha) {
        // The format has no alpha channel and none is written, yet the drawn range is still
        // carried into the returned one. Unlike above, alpha_varies is left alone and the alpha
        // test plays no part in the full-write condition.
        if (!m_vertex_trace.m_alpha.valid)
            CalcAlphaMinMax(0, 500);
        const GSVertexTrace::Alpha& drawn = m_vertex_trace.m_alpha.pair[0];
        const int cand_max = WrittenAlphaMax(F, drawn.min, drawn.max);
        const int cand_min = WrittenAlphaMin(F, drawn.min, drawn.max);
        if (m_gap_state == GSState::NotComputed)
            CalculatePrimitiveCoversWithoutGaps();
        const bool full_write = gstc::Intersect(m_draw_rect, rt->valid) == rt->valid &&
                                m_gap_state == GSState::CoversWithoutGaps && !date.enabled && IsDepthAlwaysPassing();
        new_alpha_max = full_write ? cand_max : std::max(new_alpha_max, cand_max);
        new_alpha_min = full_write ? cand_min : std::min(new_alpha_min, cand_min);
    }

    if (m_current_shuffle.type != 0 && c.colormask.wa) {
        const GIFRegTEXA& TEXA = m_draw_regs.TEXA;
        const int ta0 = static_cast<int>(TEXA.TA0), ta1 = static_cast<int>(TEXA.TA1);
        // TA0 and TA1 decide the top bit of the alpha, and the low seven bits are taken as
        // unknown. With TA0 = 0 and TA1 = 0x80 the range is 0..255; with both 0x80 it is 128..255.
        const int V = std::max(ta0, ta1) | 0x7F;
        // The old range is replaced only when the draw rectangle covers the valid area and the
        // frame mask stays within this limit. Otherwise the two ranges are joined.
        if (gstc::Intersect(m_draw_rect, rt->valid) == rt->valid && FRAME.FBMSK <= 0x3FFFF) {
            new_alpha_max = V | F;
            new_alpha_min = F | (std::min(ta0, ta1) & 0x80);
        } else {
            new_alpha_max = F | std::max(V, new_alpha_max);
            new_alpha_min = std::min(new_alpha_min, std::min(ta0, ta1) & 0x80);
        }
        rt->alpha_varies = true;
    }

    // With overlapping primitives a later one may blend over alpha written by an earlier one of
    // the same draw, so the blend range must cover old and new values. This happens before the
    // reduction to one bit below.
    if (m_overlap_state != GSState::PRIM_OVERLAP_NONE) {
        blend_alpha_min = std::min(blend_alpha_min, new_alpha_min);
        blend_alpha_max = std::max(blend_alpha_max, new_alpha_max);
    }

    // Only the top alpha bit counts in these formats: 100..200 becomes 0..128, while 40..100
    // becomes 0..0 and so no longer varies.
    if (gshw::Psm(rt_psm).bitsPerPixel != 32) {
        new_alpha_max &= 0x80;
        new_alpha_min &= 0x80;
        if (new_alpha_max == new_alpha_min)
            rt->alpha_varies = false;
    }

    // The top byte of a 32-bit depth value sits where a colour pixel keeps its alpha, so the depth
    // target carries an alpha range too. It is only ever widened by the vertex depths, even if the
    // draw covers everything.
    if (ds) {
        const u32 zmax = static_cast<u32>(gshw::Lane(m_vertex_trace.m_max.p, 2));
        const u32 zmin = static_cast<u32>(gshw::Lane(m_vertex_trace.m_min.p, 2));
        ds->alpha_max = std::max(ds->alpha_max, static_cast<int>(zmax >> 24));
        ds->alpha_min = std::min(ds->alpha_min, static_cast<int>(zmin >> 24));
        if (gshw::Psm(static_cast<u32>(ds->TEX0.PSM)).bitsPerPixel == 16) {
            ds->alpha_max &= 0x80;
            ds->alpha_min &= 0x80;
        }
    }
}

// Decides whether the target's alpha may be held in scaled form, which requires values of at most
// 128. A target already scaled is kept so, converted back, or merely has its flag cleared. It
// needs the new maximum from CalculateAlphaRange and settled colour and frame masks.
void GSRendererHW::DetermineAlphaScaling(Target* rt, Source* tex, bool tex_is_rt, int new_alpha_max,
                                         bool& can_scale_rt_alpha, bool& new_rt_alpha_scale) {
    if (!rt)
        return;
    GSHWDrawConfig& c = m_draw_config;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 fpsm = static_cast<u32>(FRAME.PSM);
    const bool has_alpha = (GSUtil::GetChannelMask(fpsm) & 8) != 0;
    // When destination alpha is the blend factor, the values already in the target matter as well,
    // not only those after the draw.
    if (m_current_context->ALPHA.C == 1 && rt->alpha_max != rt->alpha_min && rt->alpha_max > 128)
        can_scale_rt_alpha = false;
    else
        can_scale_rt_alpha = new_alpha_max <= 128 && has_alpha;

    const u32 fbmask_a = static_cast<u32>(c.cb_ps.FbMask.w) & 0xFF;
    // A mask of 0 or 255 writes or keeps alpha whole. Anything between merges single bits, which
    // works only on unscaled values.
    const bool fbmask_partial = c.ps.fbmask && fbmask_a != 0 && fbmask_a != 255;
    const bool alpha_written = c.colormask.wa;

    if (rt->rt_alpha_scaled) {
        bool unscale = false, drop = false;
        // A shuffle that writes alpha within the mask limit drops the flag; one that reads alpha
        // through process_ba, or writes it under a larger mask, needs the stored values converted
        // first.
        if (m_current_shuffle.type != 0) {
            if (alpha_written && FRAME.FBMSK <= 0x3FFFF)
                drop = true;
            else
                unscale = (c.ps.process_ba & 1) || (alpha_written && FRAME.FBMSK > 0x3FFFF);
        } else if (m_channel_shuffle_active) {
            unscale = c.ps.tex_is_fb || (tex && gshw::OriginTarget(tex) == rt && c.ps.channel == 4) ||
                      new_alpha_max > 128 || fbmask_partial;
        } else if (alpha_written && (new_alpha_max > 128 || fbmask_partial)) {
            // If the target was last drawn by this very draw number and no band is done, the flag
            // is cleared without a conversion. Otherwise earlier contents must be converted so
            // that old and new alpha share one scale.
            if (rt->last_draw == GSState::s_n && !m_band_drawn)
                drop = true;
            else
                unscale = true;
        }
        if (drop) {
            rt->rt_alpha_scaled = false;
            can_scale_rt_alpha = false;
            new_rt_alpha_scale = false;
            return;
        }
        // rt->texture is read again after the conversion, so that the draw, and a source that is
        // this same target, use whichever texture it now holds.
        if (unscale) {
            rt->UnscaleRTAlpha();
            can_scale_rt_alpha = false;
            c.render_target = rt->texture;
            if (tex_is_rt && tex)
                c.texture = rt->texture;
        }
    }
    new_rt_alpha_scale = rt->rt_alpha_scaled;
}

// Picks alpha_test_state: 0 no test, 1 discard, 2 shader reads the target, 3 to 5 two passes, 6 no
// pixel passes. TEST is a reference into the draw registers, and its reduced ATST and AFAIL are
// what EmulateAlphaTestSecondPass reads, so this must run first.
void GSRendererHW::EmulateAlphaTest(DATEOptions& date) {
    GSHWDrawConfig& c = m_draw_config;
    GIFRegTEST& TEST = m_draw_regs.TEST;
    if (!TEST.ATE) {
        c.alpha_test_state = 0;
        return;
    }
    const CapabilityFlags& f = g_gs_device->Features();
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const u32 atst = static_cast<u32>(TEST.ATST);
    const u32 afail = static_cast<u32>(TEST.AFAIL);
    const bool rgb_written = c.colormask.wr || c.colormask.wg || c.colormask.wb;
    const bool alpha_written = c.colormask.wa;
    const bool colour_written = rgb_written || alpha_written;
    // If the alpha test never passes, depth can be written only through the ZB_ONLY fail mode.
    const bool depth_written = TEST.ZTE && TEST.ZTST != ZTST_NEVER && !ZBUF.ZMSK &&
                               !(atst == ATST_NEVER && afail != AFAIL_ZB_ONLY);
    // GEQUAL counts as passing when all vertices share one Z: a pixel that has just written that Z
    // still passes against it, so overlap within the draw cannot change the outcome.
    const bool depth_always = TEST.ZTST == ZTST_ALWAYS ||
                              (TEST.ZTST == ZTST_GEQUAL && (m_vertex_trace.m_eq & GSVertexTrace::EQ_Z));
    const bool overlap = m_overlap_state != GSState::PRIM_OVERLAP_NONE;
    const bool ad_blend = m_current_context->ALPHA.C == 1;
    const bool barrier_device = f.texture_barrier;
    const bool fetch_device = f.framebuffer_fetch;
    const bool shader_depth = IsDepthFeedback();

    // 2. What a failing pixel still writes.
    u32 cls;
    // Fail modes shrink to what has an effect here: RGB_ONLY without an alpha write is the same as
    // FB_ONLY, and FB_ONLY with no colour written is the same as KEEP.
    if (afail == AFAIL_RGB_ONLY && (FRAME.PSM & 0xF) == 0 && alpha_written)
        cls = rgb_written ? AFAIL_RGB_ONLY : AFAIL_KEEP;
    else if (afail == AFAIL_FB_ONLY || afail == AFAIL_RGB_ONLY)
        cls = colour_written ? AFAIL_FB_ONLY : AFAIL_KEEP;
    else if (afail == AFAIL_ZB_ONLY)
        cls = depth_written ? AFAIL_ZB_ONLY : AFAIL_KEEP;
    else
        cls = AFAIL_KEEP;

    // 3. Nothing is written either way.
    if (afail == AFAIL_KEEP && !colour_written && !depth_written) {
        // State 6 with KEEP makes the second-pass function clear all writes and end in state 7.
        TEST.ATST = ATST_NEVER;
        TEST.AFAIL = AFAIL_KEEP;
        c.alpha_test_state = 6;
        return;
    }
    // 4. A failing pixel writes what a passing one writes: no test.
    if (atst == ATST_ALWAYS || (cls == AFAIL_FB_ONLY && !depth_written) ||
        (cls == AFAIL_ZB_ONLY && !colour_written) || (cls == AFAIL_KEEP && !colour_written && !depth_written)) {
        TEST.ATE = 0;
        TEST.ATST = ATST_ALWAYS;
        TEST.AFAIL = cls;
        c.alpha_test_state = 0;
        return;
    }
    u32 ps_atst = 0;
    float aref = c.cb_ps.FogColor_AREF.w;
    // 5. Failing pixels write nothing: a discard.
    if (cls == AFAIL_KEEP) {
        // NEVER has to be caught before GetAlphaTestConfigPS, which would turn it into no test at
        // all.
        if (atst == ATST_NEVER) {
            TEST.ATST = ATST_NEVER;
            TEST.AFAIL = AFAIL_KEEP;
            c.alpha_test_state = 6;
            return;
        }
        TEST.AFAIL = AFAIL_KEEP;
        GetAlphaTestConfigPS(atst, static_cast<u8>(TEST.AREF), false, ps_atst, aref);
        c.ps.atst = ps_atst;
        c.cb_ps.FogColor_AREF.w = aref;
        c.alpha_test_state = 1;
        return;
    }
    // 6. Every pixel fails: only the partial writes remain.
    if (atst == ATST_NEVER) {
        TEST.AFAIL = cls;
        c.alpha_test_state = 6;
        return;
    }

    // 7. Failing pixels write part of what passing pixels write.
    TEST.AFAIL = cls;
    // Set when overlapping primitives depend on each other's depth or alpha, so that the target
    // must be current for each primitive and not just once per draw.
    bool need_full = false;
    u32 fallback_one = 5, fallback_full = 5, afail_mode2 = PS_AFAIL_FB_ONLY;
    bool fb_rule = true;
    switch (cls) {
        // Mode 3 draws all colour with depth writes off, so overlapping primitives would no longer
        // be depth tested against each other. That is why the overlapping case falls back to mode
        // 5 instead.
        case AFAIL_FB_ONLY:
            need_full = overlap && !depth_always;
            fallback_one = 3;
            afail_mode2 = PS_AFAIL_FB_ONLY;
            break;
        case AFAIL_ZB_ONLY:
            need_full = overlap && !depth_always;
            fallback_one = 5;
            afail_mode2 = PS_AFAIL_ZB_ONLY;
            fb_rule = false;
            break;
        default:  // colour without alpha
            // With no depth to write, order matters only if blending reads the destination alpha,
            // which passing pixels change and failing ones do not.
            if (!depth_written) {
                need_full = overlap && ad_blend;
                afail_mode2 = PS_AFAIL_RGB_ONLY;
                fb_rule = false;
            } else {
                need_full = overlap && (!depth_always || ad_blend);
                afail_mode2 = PS_AFAIL_RGB_ONLY_SW_Z;
            }
            fallback_one = 4;
            break;
    }
    // If other features have already asked for the barrier, reading the target in the shader costs
    // no further one.
    const bool already = need_full ? c.require_full_barrier : (c.require_one_barrier || c.require_full_barrier);
    const bool feedback = s_alpha_test_feedback;
    bool mode2;
    // FB_ONLY, and RGB_ONLY with depth writes, make the depth write depend on the alpha test. The
    // shader therefore needs depth feedback, unless the feedback setting forces this mode for
    // overlapping draws.
    if (fb_rule)
        mode2 = barrier_device && ((shader_depth && already) || (need_full && feedback));
    else
        mode2 = fetch_device || (barrier_device && already) || (need_full && feedback);

    u32 mode = mode2 ? 2 : (need_full ? fallback_full : fallback_one);
    if (mode == 2) {
        // A device that gets here through framebuffer fetch alone requests no barrier.
        if (barrier_device) {
            if (need_full)
                c.require_full_barrier = true;
            else
                c.require_one_barrier = true;
        }
        c.ps.afail = afail_mode2;
    }
    c.alpha_test_state = mode;
    // Mode 3 is left out on purpose: its main pass must write colour for failing pixels too, so
    // the test goes into the second pass only.
    if (mode == 1 || mode == 2 || mode == 4 || mode == 5) {
        GetAlphaTestConfigPS(atst, static_cast<u8>(TEST.AREF), false, ps_atst, aref);
        c.ps.atst = ps_atst;
        c.cb_ps.FogColor_AREF.w = aref;
    }
    // The second colour output has to stay on, because the blend factors set in
    // EmulateAlphaTestSecondPass take the alpha decision from it.
    if (mode == 4) {
        c.ps.afail = PS_AFAIL_RGB_ONLY_DSB;
        c.ps.no_color1 = 0;
        if (date.enabled && !date.barrier && f.primitive_id) {
            date.prim_id = true;
            date.stencil_one = false;
        }
    }
    if (mode == 2)
        ConfigureDepthFeedback(false);
}

// Copies the main pass into a second one and then narrows both. Shader, masks, blending and
// barriers must be settled before the call, as later changes to the main pass would not reach the
// copy. States 0, 1 and 2 finish in one pass.
void GSRendererHW::EmulateAlphaTestSecondPass() {
    GSHWDrawConfig& c = m_draw_config;
    const u32 mode = c.alpha_test_state;
    if (mode < 3 || mode > 6)
        return;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    HWC::AlphaSecondPass& sp = c.alpha_second_pass;
    sp.ps = c.ps;
    sp.colormask = c.colormask;
    sp.dss = c.depth;
    // Saved because the main pass loses its depth write below, while the second pass is needed
    // only if there was one.
    const bool main_wrote_depth = c.depth.zwe;
    u32 ps_atst = 0;
    float aref = 0.0f;

    const auto no_colour = [](HWC::PSSelector& ps, HWC::ColorMaskSelector& cm) {
        cm.key = 0;
        ps.no_color = 1;
        ps.no_color1 = 1;
    };

    // The main pass writes colour for every pixel, and the second writes depth only where the
    // alpha test passes.
    if (mode == 3 || mode == 4) {
        c.depth.zwe = 0;
        no_colour(sp.ps, sp.colormask);
        if (main_wrote_depth) {
            GetAlphaTestConfigPS(static_cast<u32>(TEST.ATST), static_cast<u8>(TEST.AREF), false, ps_atst, aref);
            sp.ps.atst = ps_atst;
            sp.ps.afail = PS_AFAIL_KEEP;
            sp.ps_aref = aref;
            sp.enable = 1;
        }
        if (mode == 4) {
            // Alpha becomes source × S + target × (1 − S), with S the alpha of the second output:
            // 1 writes the new alpha, 0 keeps the old. Without blending, ONE and ZERO leave the
            // colour as the shader gave it.
            HWC::BlendState& b = c.blend_multi_pass.enable ? c.blend_multi_pass.blend : c.blend;
            if (!b.enable) {
                b = HWC::BlendState(true, HWC::CONST_ONE, HWC::CONST_ZERO, HWC::OP_ADD, HWC::SRC1_ALPHA,
                                    HWC::INV_SRC1_ALPHA, false, 0);
            } else {
                b.src_factor_alpha = HWC::SRC1_ALPHA;
                b.dst_factor_alpha = HWC::INV_SRC1_ALPHA;
            }
        }
    } else {
        // Every pixel fails the main pass's test in mode 6: only the second pass writes.
        if (mode == 6) {
            // The copies in sp were taken earlier, so they still hold the real write masks.
            c.colormask.key = 0;
            c.depth.zwe = 0;
        }
        bool writes = true;
        // The second pass is cut down to what a failing pixel may write, and is not enabled if
        // nothing remains.
        switch (static_cast<u32>(TEST.AFAIL)) {
            case AFAIL_FB_ONLY:
                sp.dss.zwe = 0;
                writes = sp.colormask.key != 0;
                break;
            case AFAIL_ZB_ONLY:
                no_colour(sp.ps, sp.colormask);
                writes = sp.dss.zwe != 0;
                break;
            case AFAIL_RGB_ONLY:
                sp.colormask.wa = 0;
                sp.dss.zwe = 0;
                writes = sp.colormask.key != 0;
                break;
            default:  // failing pixels keep nothing
                writes = false;
                break;
        }
        if (writes) {
            // The inverted test splits the pixels between the passes: with LESS 128 the main pass
            // draws 0..127 and this one 128 and up. In state 6 the inverted NEVER leaves no test,
            // so all pixels are drawn.
            GetAlphaTestConfigPS(static_cast<u32>(TEST.ATST), static_cast<u8>(TEST.AREF), true, ps_atst, aref);
            sp.ps.atst = ps_atst;
            sp.ps.afail = PS_AFAIL_KEEP;
            sp.ps_aref = aref;
            sp.enable = 1;
        }
    }

    // 4. Depth-dependent shader modes go with the depth write.
    const auto drop_depth_modes = [](HWC::PSSelector& ps) {
        if (ps.afail == PS_AFAIL_RGB_ONLY_SW_Z)
            ps.afail = PS_AFAIL_RGB_ONLY;
        if (ps.aa1 == AA1_TRIANGLE_SW_Z)
            ps.aa1 = AA1_TRIANGLE;
        if (ps.rov_depth == ROV_READ_WRITE)
            ps.rov_depth = ROV_READ_ONLY;
    };
    // Runs after both depth masks are final and before the check for target reads, which looks at
    // afail and rov_depth.
    if (!c.depth.zwe)
        drop_depth_modes(c.ps);
    if (!sp.dss.zwe)
        drop_depth_modes(sp.ps);

    // 5. A second pass that reads the target needs the same barriers.
    const HWC::PSSelector& s = sp.ps;
    // Tests the narrowed copy, not the main pass. Barrier requests are copied only if the second
    // pass still reads the target or a texture hazard exists.
    const bool reads_target = s.fbmask || s.blend_a == 1 || s.blend_b == 1 || s.blend_d == 1 || s.blend_c == 1 ||
                              s.pabe || s.date == 5 || s.date == 6 || s.afail == 4 || s.afail == 5 ||
                              c.tex_hazard != HWC::TextureHazard::NONE || s.rov_color || s.rov_depth;
    if (reads_target) {
        sp.require_one_barrier = c.require_one_barrier;
        sp.require_full_barrier = c.require_full_barrier;
    }

    // 6. A main pass with nothing to write gives way to the second.
    if (c.colormask.key == 0 && !c.depth.zwe) {
        // In state 6 this is the usual path: the second pass moves into the main slot with its own
        // reference value, and enable is cleared so it is not drawn twice. The state stays 6.
        if (sp.enable) {
            c.ps = sp.ps;
            c.colormask = sp.colormask;
            c.depth = sp.dss;
            c.cb_ps.FogColor_AREF.w = sp.ps_aref;
            sp.enable = 0;
        }
        // Neither pass has anything to write, as with NEVER and KEEP, and state 7 marks this.
        if (c.colormask.key == 0 && !c.depth.zwe)
            c.alpha_test_state = 7;
    }
}
