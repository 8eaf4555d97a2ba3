// GS alpha blending, (A - B) * C + D with 0x80 as 1.0, as host blending, shader blending, a mix of
// both or a second pass. The host can express only part of the table; what it cannot is done in
// the shader reading the target through barriers, and the blending level trades that exactness for
// speed. The host factors of each equation are GSDevice::m_blendMap; its flags say what the host
// factors alone get wrong.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include <algorithm>

namespace {

enum : u16 {
    BlendFlagResultCd = 0x0001,
    BlendFlagCdTimesOnePlusC = 0x0002,
    BlendFlagCdTimesC = 0x0004,
    BlendFlagCsTimesAd = 0x0008,
    BlendFlagCsPlusCdTimesC = 0x0010,
    BlendFlagTimesAd = 0x0020,
    BlendFlagCsPlusCdTimesAd = 0x0040,
    BlendFlagCdTimesOneMinusAd = 0x0080,
    BlendFlagCsTimesOnePlusAd = 0x0100,
    BlendFlagCsTimesOneMinusAd = 0x0200,
    BlendFlagMix1 = 0x0400,
    BlendFlagMix2 = 0x0800,
    BlendFlagMix3 = 0x1000,
    BlendFlagAccumulate = 0x2000,
    BlendFlagNoDestination = 0x4000,
    BlendFlagAboveOne = 0x8000,
};

// Selector values: A, B, D pick Cs, Cd or zero; C picks As, Ad or FIX.
enum : u32 { SEL_S = 0, SEL_D = 1, SEL_ZERO = 2 };
enum : u32 { TFX_MODULATE = 0, TFX_DECAL = 1 };

using HWC = GSHWDrawConfig;

bool ReadsSecondOutput(u32 factor) {
    return factor == HWC::SRC1_COLOR || factor == HWC::INV_SRC1_COLOR || factor == HWC::SRC1_ALPHA ||
           factor == HWC::INV_SRC1_ALPHA;
}

// Without texture barriers the shader cannot read what the primitive before wrote, so the host
// blends; where its factors fall short of the GS's (Ad read as Ad / 255 from a target whose alpha
// cannot be scaled, or C above 1.0 clamped in a factor), the draw is drawn twice: the first pass
// leaves a term in the target, the second adds the rest with destination factor one. Pixels under
// more than one primitive of the draw still see the second pass after all the first ones.
// The second pass draws every pixel the first drew, and only those: not when the depth test would
// now fail where the first pass wrote depth, nor when the stencil of a once-per-pixel destination
// alpha test is spent by the first pass, nor when the alpha test's own second pass draws colour
// with the first pass's blend alone (modes 5 and 6).
bool SecondPassSeesWhatTheFirstDrew(const GSHWDrawConfig& c, const GSRendererHW::DATEOptions& date) {
    constexpr u32 kZtstGreater = 3;
    if (date.enabled && date.stencil_one)
        return false;
    if (c.depth.zwe && c.depth.ztst == kZtstGreater)
        return false;
    if (c.ps.ztst != 0)
        return false;
    return c.alpha_test_state != 5 && c.alpha_test_state != 6;
}

void SetUpBlendSecondPass(GSHWDrawConfig& c, const GSDevice::HWBlend& entry, bool c_ad, bool ad_not_correctable,
                          bool c_above_one, bool c_fix, u32 afix) {
    // Ad as the host reads it from a target whose alpha is not doubled: Ad / 255, half the GS's.
    const bool ad_at_stored_scale = c_ad && ad_not_correctable;
    constexpr u32 kAfailRgbOnlyDsb = 4;
    HWC::BlendMultiPass& mp = c.blend_multi_pass;
    using BH = HWC::BlendHW;
    const u16 flags = entry.flags;
    const u8 op = entry.op;
    const u8 dither = static_cast<u8>(GSConfig.Dithering * c.ps.dither);
    // The first pass keeps the target's alpha for the second to read as Ad; the second writes it.
    // The dither rides on the pass whose shader output is a colour term the host adds as it is.
    const auto passes = [&](BH first_hw, u8 src, u8 dst, u8 first_op, BH second_hw, u8 src2, u8 second_op,
                            bool second_dithers) {
        c.ps.blend_hw = static_cast<u8>(first_hw);
        c.blend = HWC::BlendState(true, src, dst, first_op, HWC::CONST_ZERO, HWC::CONST_ONE, false, 0);
        if (ReadsSecondOutput(src) || ReadsSecondOutput(dst))
            c.ps.no_color1 = 0;
        c.ps.round_inv = first_op == HWC::OP_REV_SUBTRACT;
        mp.enable = 1;
        // The alpha test that writes alpha through the second output's alpha does so in the pass
        // that writes alpha.
        mp.no_color1 = c.ps.afail == kAfailRgbOnlyDsb ? 0 : 1;
        mp.blend_hw = static_cast<u8>(second_hw);
        mp.blend = HWC::BlendState(true, src2, HWC::CONST_ONE, second_op, HWC::CONST_ONE, HWC::CONST_ZERO, false, 0);
        mp.dither = 0;
        if (second_dithers) {
            mp.dither = dither;
            c.ps.dither = 0;
        }
    };
    if ((flags & BlendFlagCsTimesAd) && ad_at_stored_scale) {
        // Cs * Ad (+ or - Cd): the host's Ad is half the GS's; each pass takes Cs * 255 / 256
        // through it, so the two add up to Cs * Ad / 128 before the host rounds.
        passes(BH::INV_SRC_DST_BLEND_HALF, HWC::DST_ALPHA, entry.dst, op, BH::INV_SRC_DST_BLEND_HALF, HWC::DST_ALPHA,
               op, true);
    } else if ((flags & BlendFlagCsPlusCdTimesC) && c_above_one) {
        // Cs + or - Cd * C with C above 1.0, which a host factor clamps: Cd * C first, from the
        // destination factor and the part above one handed over as the source, then Cs.
        if (c_fix)
            c.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(afix) * 0.0078125f;
        passes(BH::SRC_ALPHA_DST_FACTOR, HWC::DST_COLOR, HWC::SRC1_COLOR, HWC::OP_ADD, BH::Off, HWC::CONST_ONE,
               op == HWC::OP_ADD ? HWC::OP_ADD : HWC::OP_SUBTRACT, true);
    } else if ((flags & BlendFlagTimesAd) && ad_at_stored_scale) {
        // (Cs - Cd) * Ad, (Cd - Cs) * Ad or Cd * Ad: half the GS's value from the host's factors,
        // then the target added to itself.
        passes(BH::Off, entry.src, entry.dst, op, BH::SRC_ONE_DST_FACTOR, HWC::DST_COLOR, HWC::OP_ADD, false);
    } else if ((flags & BlendFlagCsPlusCdTimesAd) && ad_at_stored_scale) {
        // Cs + or - Cd * Ad: half the source with the host's Ad (half the GS's), then doubled.
        passes(BH::SRC_HALF_ONE_DST_FACTOR, entry.src, entry.dst, op, BH::SRC_ONE_DST_FACTOR, HWC::DST_COLOR,
               HWC::OP_ADD, false);
    } else if ((flags & BlendFlagCsTimesOnePlusAd) && c_ad) {
        // Cs * (1 + Ad), which the host's factors give as Cs alone: Cs, then Cs * Ad. At the stored
        // scale the source is doubled to meet the host's Ad; a source above 128 clamps in the
        // doubling, so the second term falls short there. A doubled target alpha needs no more.
        passes(BH::Off, HWC::CONST_ONE, HWC::CONST_ZERO, HWC::OP_ADD, ad_at_stored_scale ? BH::SRC_DOUBLE : BH::Off,
               HWC::DST_ALPHA, HWC::OP_ADD, true);
    } else if ((flags & BlendFlagCsTimesOneMinusAd) && ad_at_stored_scale) {
        // Cs * (1 - Ad): the host's 1 - Ad / 255 leaves Cs * Ad / 255 of the GS's Cs * Ad / 128 to
        // take away; the rest is Cs * 127 / 128 through Ad / 255, which never clamps.
        passes(BH::Off, entry.src, entry.dst, op, BH::SRC_INV_DST_BLEND_HALF, HWC::DST_ALPHA, HWC::OP_REV_SUBTRACT,
               false);
    }
    // Cd * (1 - Ad) has no second pass: with destination factor one the second pass cannot scale
    // the original Cd once the first has replaced it.
}

}  // namespace

void GSRendererHW::EmulateBlending(int rt_alpha_min, int rt_alpha_max, DATEOptions& date, Target* rt,
                                   bool can_scale_rt_alpha, bool& new_rt_alpha_scale) {
    GSHWDrawConfig& c = m_draw_config;
    const GSDrawingEnvironment& env = *m_active_env;
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    const CapabilityFlags& f = g_gs_device->Features();
    const auto alpha = [&]() -> const GSVertexTrace::Alpha& {
        if (!m_vertex_trace.m_alpha.valid)
            CalcAlphaMinMax(0, 500);
        return m_vertex_trace.m_alpha.pair[0];
    };

    // 1. Nothing to blend.
    if (env.PABE.PABE) {
        const int amax = alpha().max;
        if (amax < 128 || (amax == 128 && (ALPHA.U32[0] & 0xFF) == 0x44)) {
            c.blend = HWC::BlendState();
            return;
        }
    }
    if (!NeedsBlending() && !IsCoverageAlpha()) {
        c.blend = HWC::BlendState();
        return;
    }

    // 2. The equation as the draw gives it.
    u32 A = static_cast<u32>(ALPHA.A), B = static_cast<u32>(ALPHA.B), C = static_cast<u32>(ALPHA.C),
        D = static_cast<u32>(ALPHA.D);
    u32 AFIX = static_cast<u32>(ALPHA.FIX);

    // 3. A source colour known to be black reads as zero, which frees the host factors.
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const bool tme = m_prim_reg->TME;
    const __m128i cmax = m_vertex_trace.m_max.c;
    const bool cs_may_be_nonzero =
        (tme && TEX0.TFX == TFX_DECAL) || (m_prim_reg->FGE && (env.FOGCOL.U32[0] & 0xFFFFFF) != 0) ||
        gshw::Lane(cmax, 0) != 0 || gshw::Lane(cmax, 1) != 0 || gshw::Lane(cmax, 2) != 0 ||
        (tme && TEX0.TFX != TFX_MODULATE && gshw::Lane(cmax, 3) != 0);
    if (!cs_may_be_nonzero) {
        if (A == SEL_S)
            A = SEL_ZERO;
        if (B == SEL_S)
            B = SEL_ZERO;
        if (D == SEL_S)
            D = SEL_ZERO;
    }

    // 4. A constant C is FIX.
    if (C == 1 && rt_alpha_min == rt_alpha_max) {
        AFIX = static_cast<u32>(rt_alpha_min);
        C = 2;
    } else if (C == 1 && c.ps.dst_fmt == 1) {
        AFIX = 128;
        C = 2;
    } else if (C == 0 && alpha().min == alpha().max) {
        AFIX = static_cast<u32>(alpha().min);
        C = 2;
    }

    // 5. What is known of C.
    const bool c_as = C == 0, c_ad = C == 1, c_fix = C == 2;
    const int amin = c_as ? alpha().min : 0, amax = c_as ? alpha().max : 0;
    const bool alpha_zero = (c_as && amax == 0) || (c_fix && AFIX == 0);
    const bool alpha_one = (c_as && amin == 128 && amax == 128) || (c_fix && AFIX == 128);
    const bool alpha_high_min = (c_as && amin > 128) || (c_fix && AFIX > 128);
    const bool as_high_max = c_as && amax > 128;
    const bool fix_high = c_fix && AFIX > 128;
    const bool alpha_at_most_one = (c_as && amax <= 128) || (c_fix && AFIX <= 128);
    const bool ad_high_min = c_ad && rt_alpha_min > 128;
    const bool ad_at_most_one = c_ad && rt_alpha_max <= 128;
    const bool ad_high_max = c_ad && rt_alpha_max > 128;
    const bool ad_not_correctable = c_ad && !can_scale_rt_alpha && !new_rt_alpha_scale;

    // 6. Simplifications that leave the result the same.
    if (A == B) {
        A = B = SEL_S;
        C = 0;
    } else if (B == D && alpha_one) {
        D = A;
        A = B = SEL_S;
        C = 0;
    } else if (alpha_zero) {
        A = B = SEL_S;
    } else if (env.COLCLAMP.CLAMP && A == SEL_ZERO && (D == SEL_ZERO || (B == D && (ad_high_min || alpha_high_min)))) {
        A = B = SEL_S;
        C = 0;
        D = SEL_ZERO;
    }
    m_blend_alpha.U64 = 0;
    m_blend_alpha.A = A;
    m_blend_alpha.B = B;
    m_blend_alpha.C = C;
    m_blend_alpha.D = D;
    m_blend_alpha.FIX = AFIX;

    // 7. Ad while alpha is not written: the shader hands Ad through the second output.
    u32 index_c = C;
    if (C == 1 && !c.colormask.wa &&
        (GSConfig.BlendingLevel >= 1 || !env.COLCLAMP.CLAMP || c.require_one_barrier)) {
        c.require_one_barrier = true;
        c.ps.a_masked = 1;
        index_c = 0;
    }

    // 8. The table entry and what it says.
    const u32 index = ((A * 3 + B) * 3 + index_c) * 3 + D;
    const GSDevice::HWBlend entry = GSDevice::GetBlend(index);
    const u16 flags = entry.flags;
    bool dest_output = flags & BlendFlagResultCd;
    bool accumulate =
        (flags & BlendFlagAccumulate) || (alpha_one && A != D && entry.dst != HWC::CONST_ZERO);
    const bool no_destination = flags & BlendFlagNoDestination;
    bool mix = env.COLCLAMP.CLAMP && (((flags & BlendFlagMix1) && !(B == D && alpha_high_min)) ||
                                      (flags & (BlendFlagMix2 | BlendFlagMix3)));
    const bool per_pixel_alpha = env.PABE.PABE && alpha().min < 128;
    bool hw_exact_interp = false, hw_exact_scale = false;
    if (!per_pixel_alpha) {
        const bool exact = alpha_at_most_one || (ad_at_most_one && new_rt_alpha_scale);
        if ((A == SEL_S && B == SEL_D && D == SEL_D) || (flags & BlendFlagMix3))
            hw_exact_interp = exact;
        if ((A == SEL_D && B == SEL_ZERO && D == SEL_ZERO) || (A == SEL_ZERO && B == SEL_D && D == SEL_D))
            hw_exact_scale = exact;
    }
    (void)hw_exact_interp;
    (void)hw_exact_scale;

    // 9. Software blending by level. The higher levels' additions need the draw to be drawn in the
    // shader with a barrier between overlapping primitives; that is only free when the primitives
    // do not overlap, when a full barrier is paid already, or at the maximum level on a device that
    // has barriers. Sprites that fall into fewer than 100 groups of primitives that do not overlap
    // are drawn so from the medium level on: a barrier before each group is cheap.
    const bool barrier_device = f.texture_barrier;
    const int level = GSConfig.BlendingLevel;
    const bool no_overlap = m_overlap_state == PRIM_OVERLAP_NONE;
    bool overlap_allowed = no_overlap || c.require_full_barrier || (level >= 5 && barrier_device);
    bool sw = false;
    if (level >= 2) {
        bool add = level >= 5;
        if (level >= 4)
            add = add || (A != B && as_high_max);
        if (level >= 3)
            add = add || (c_ad && (ad_high_max || ad_not_correctable)) || (A != B && fix_high);
        if (m_vertex_trace.m_primclass == GS_SPRITE_CLASS) {
            const bool few_groups = ComputeDrawlistGetSize(rt ? rt->scale : 1.0f) < 100;
            add = add || few_groups;
            overlap_allowed = overlap_allowed || (few_groups && barrier_device);
        }
        sw = add && overlap_allowed;
    }
    if (level >= 1) {
        if (c.ps.dither)
            dest_output = false;
        sw = sw || accumulate || no_destination;
        if (sw)
            mix = false;
        sw = sw || mix;
    } else {
        // The mixed forms read no destination in the shader, so they need no barrier and stay.
        sw = no_destination;
    }
    // A frame mask that keeps part of a channel applies to the blend's result: the shader puts the
    // kept bits of Cd back into what it outputs, so a host that then adds Cd, or its half of a mix,
    // would add it to those bits once more. The whole blend is the shader's.
    if (c.ps.fbmask) {
        sw = true;
        mix = false;
        accumulate = false;
    }
    // So does an alpha test whose failing pixels keep the colour and write depth in the shader: it
    // outputs Cd there, which the host's blend would add to Cd again.
    constexpr u32 kAfailZbOnly = 2;
    if (c.ps.afail == kAfailZbOnly) {
        sw = true;
        mix = false;
        accumulate = false;
    }
    // Two results the host's blend cannot give: without COLCLAMP a negative result wraps, where the
    // host and the colour-clip texture stop at zero; and with per-pixel alpha a pixel whose As is
    // below 0x80 is written unblended. The shader blends these; the host may still add a destination
    // it keeps whole (an accumulating sum under COLCLAMP), the shader's second output saying per
    // pixel whether it is added.
    const bool wraps_below_zero = !env.COLCLAMP.CLAMP && entry.op != HWC::OP_ADD;
    if (wraps_below_zero || (per_pixel_alpha && barrier_device && level >= 1)) {
        sw = true;
        mix = false;
        accumulate = accumulate && entry.op == HWC::OP_ADD && env.COLCLAMP.CLAMP;
    }

    // 10. Without COLCLAMP the result wraps: in the shader, or through the colour-clip texture.
    bool colclip_hw = false;
    if (!env.COLCLAMP.CLAMP) {
        if (sw && !accumulate && !mix) {
            c.ps.colclip = 1;
        } else {
            colclip_hw = true;
            c.ps.colclip_hw = 1;
            c.colclip_frame = m_draw_regs.FRAME;
            GSTexture* clip = g_gs_device->GetColClipTexture();
            if (clip && rt && rt->texture &&
                (clip->GetWidth() != rt->texture->GetWidth() || clip->GetHeight() != rt->texture->GetHeight())) {
                ResolveColClipInto(rt->texture);
                clip = nullptr;
            }
            // The run of draws that keeps clipping into the same frame resolves once, at its end.
            bool continues = false;
            const GSDrawingEnvironment& next = m_environment;
            if (m_flush_reason == GSState::CONTEXTCHANGE && !next.COLCLAMP.CLAMP && next.PRIM.ABE) {
                const GSDrawingContext& nctx = next.CTXT[next.PRIM.CTXT];
                if (nctx.FRAME.U64 == m_draw_regs.FRAME.U64) {
                    continues = !(next.PRIM.TME &&
                                  (static_cast<u32>(nctx.TEX0.TBP0) & 0x3FFF) == static_cast<u32>(nctx.FRAME.FBP) * 32);
                }
            }
            if (!clip)
                c.colclip_mode = continues ? HWC::ColClipMode::ConvertOnly : HWC::ColClipMode::ConvertAndResolve;
            else
                c.colclip_mode = continues ? HWC::ColClipMode::NoModify : HWC::ColClipMode::ResolveOnly;
        }
    }
    // A run of draws kept past 8 bits in the colour-clip texture ends at a draw that wraps in the
    // shader or clamps: the run's values go back into the target first, or the device would draw
    // this one into the clip texture, where its colours are not in the units it blends in.
    if (!c.ps.colclip_hw && g_gs_device->GetColClipTexture())
        c.colclip_mode = HWC::ColClipMode::EarlyResolve;
    if (per_pixel_alpha && barrier_device) {
        c.ps.pabe = 1;
        if (c.ps.colclip_hw) {
            c.ps.colclip_hw = 0;
            colclip_hw = false;
            c.ps.colclip = 1;
            c.colclip_mode = g_gs_device->GetColClipTexture() ? HWC::ColClipMode::EarlyResolve
                                                               : HWC::ColClipMode::NoModify;
        }
    }

    c.ps.blend_a = A;
    c.ps.blend_b = B;
    c.ps.blend_c = C;
    c.ps.blend_d = D;

    // 11. The fixed alpha as the shader reads it.
    if (C == 2)
        c.cb_ps.TA_MaxDepth_Af.w = static_cast<float>(AFIX) * 0.0078125f;

    const bool reads_destination = A == SEL_D || B == SEL_D || C == 1 || D == SEL_D;
    const u8 op = entry.op;
    if (sw && accumulate) {
        // 12. The shader makes Cs * C, the host adds it to Cd or takes it away.
        c.blend = HWC::BlendState(true, HWC::CONST_ONE, HWC::CONST_ONE, op, HWC::CONST_ONE, HWC::CONST_ZERO, false, 0);
        u32 a = c.ps.blend_a, b = c.ps.blend_b, d = c.ps.blend_d;
        if (a == SEL_D)
            a = SEL_ZERO;
        if (b == SEL_D)
            b = SEL_ZERO;
        if (d == SEL_D)
            d = SEL_ZERO;
        if (a == SEL_ZERO) {
            a = d;
            d = SEL_ZERO;
        }
        u8 final_op = op;
        if (op == HWC::OP_REV_SUBTRACT) {
            if (!c.ps.colclip_hw) {
                a = b;
                b = SEL_ZERO;
            } else {
                c.blend.op = HWC::OP_ADD;
                final_op = HWC::OP_ADD;
            }
        } else if (c.ps.pabe) {
            c.blend.dst_factor = HWC::SRC1_COLOR;
        }
        c.ps.blend_a = a;
        c.ps.blend_b = b;
        c.ps.blend_d = d;
        c.ps.no_color1 = c.ps.pabe ? 0 : c.ps.no_color1;
        c.ps.round_inv = final_op == HWC::OP_REV_SUBTRACT;
    } else if (mix) {
        // 13. The shader makes the source half, the host adds the destination half.
        const u32 in_a = A, in_b = B;
        u8 dst = entry.dst;
        if ((flags & BlendFlagMix1) && B == D && (ad_high_min || alpha_high_min)) {
            c.ps.blend_a = SEL_S;
            c.ps.blend_b = SEL_ZERO;
            c.ps.blend_d = SEL_ZERO;
            c.ps.blend_hw = static_cast<u8>(HWC::BlendHW::BMIX1_ALPHA_HIGH_ONE);
            dst = HWC::SRC1_COLOR;
        } else if (flags & BlendFlagMix1) {
            if (D == A)
                c.ps.blend_hw = static_cast<u8>(HWC::BlendHW::BMIX1_SRC_HALF);
            c.ps.blend_a = SEL_S;
            c.ps.blend_b = SEL_ZERO;
            c.ps.blend_d = SEL_ZERO;
        } else if (flags & BlendFlagMix2) {
            c.ps.blend_b = SEL_ZERO;
            c.ps.blend_d = SEL_S;
            c.ps.blend_hw = static_cast<u8>(HWC::BlendHW::BMIX2_OVERFLOW);
            dst = HWC::SRC1_COLOR;
        } else {
            c.ps.blend_a = SEL_ZERO;
            c.ps.blend_b = SEL_S;
            c.ps.blend_d = SEL_S;
        }
        c.blend = HWC::BlendState(true, HWC::CONST_ONE, dst, op, HWC::CONST_ONE, HWC::CONST_ZERO, C == 2,
                                  static_cast<u8>(AFIX));
        c.ps.blend_mix = op == HWC::OP_REV_SUBTRACT ? 2 : 1;
        if (c.ps.dither) {
            const bool adjust = (in_a == SEL_S && in_b == SEL_D) || (in_a == SEL_D && in_b == SEL_S);
            c.ps.dither = adjust ? 1 : 0;
            c.ps.dither_adjust = adjust;
        }
        c.ps.no_color1 = ReadsSecondOutput(dst) ? 0 : c.ps.no_color1;
    } else if (sw) {
        // 14. All in the shader.
        c.blend = HWC::BlendState();
        if (no_destination && c.ps.a_masked) {
            c.require_one_barrier = true;
        } else if (reads_destination) {
            if (barrier_device)
                c.require_full_barrier = true;
            else
                c.require_one_barrier = true;
        }
    } else {
        // 15. All on the host. The shader's equation becomes Cs alone (A = B = D = Cs), or it would
        // blend once more before the host does and read the target for it; C stays, it picks what
        // the second output hands the host's factors.
        c.ps.blend_a = c.ps.blend_b = c.ps.blend_d = SEL_S;
        c.blend = HWC::BlendState(true, entry.src, entry.dst, op, HWC::CONST_ONE, HWC::CONST_ZERO, C == 2,
                                  static_cast<u8>(AFIX));
        if (ReadsSecondOutput(entry.src) || ReadsSecondOutput(entry.dst))
            c.ps.no_color1 = 0;
        c.ps.round_inv = op == HWC::OP_REV_SUBTRACT;
        if (flags & BlendFlagCdTimesOnePlusC)
            c.ps.blend_hw = static_cast<u8>(HWC::BlendHW::SRC_ONE_DST_FACTOR);
        else if (flags & BlendFlagCdTimesC)
            c.ps.blend_hw = static_cast<u8>(HWC::BlendHW::SRC_ALPHA_DST_FACTOR);
        else if ((flags & BlendFlagCsTimesAd) && barrier_device && ad_not_correctable)
            c.ps.blend_hw = static_cast<u8>(HWC::BlendHW::SRC_DOUBLE);
        else if (!barrier_device && !colclip_hw && !per_pixel_alpha && SecondPassSeesWhatTheFirstDrew(c, date))
            SetUpBlendSecondPass(c, entry, index_c == 1, ad_not_correctable, as_high_max || fix_high, C == 2, AFIX);
        // Where primitives overlap, the device draws both passes group by group of primitives
        // that do not, so that a pixel's second pass comes before the next primitive blends.
        if (c.blend_multi_pass.enable && !no_overlap) {
            ComputeDrawlistGetSize(rt ? rt->scale : 1.0f);
            c.barrier_batches = m_overlap_groups.data();
        }
    }
    (void)colclip_hw;

    // 16. Ad doubled in the target, so 128 reads as 1.0 through the host's Ad factor.
    if (C == 1 && can_scale_rt_alpha && !new_rt_alpha_scale && rt) {
        const bool full_rewrite = gstc::Intersect(m_draw_rect, rt->valid) == rt->valid &&
                                  m_vertex_trace.m_primclass == GS_SPRITE_CLASS && !m_draw_regs.TEST.DATE &&
                                  !(m_draw_regs.TEST.ATE && m_draw_regs.TEST.ATST != 1) && IsDepthAlwaysPassing();
        if (dest_output && !sw) {
            new_rt_alpha_scale = full_rewrite;
        } else {
            if (!full_rewrite) {
                rt->ScaleRTAlpha();
                c.render_target = rt->texture;
            }
            new_rt_alpha_scale = true;
            c.ps.rta_correction = rt->rt_alpha_scaled;
        }
    }

    // 17. The destination-alpha test rides on a full barrier that is paid anyway.
    if (date.enabled && (date.prim_id || date.barrier) && c.require_full_barrier && barrier_device) {
        date.barrier = true;
        date.prim_id = false;
    }
}
