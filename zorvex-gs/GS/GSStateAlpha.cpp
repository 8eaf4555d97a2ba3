// What a draw's pixels can look like before the renderer builds it: the alpha range it produces,
// whether the alpha test is decided for the whole draw, opacity, flat shading, mipmapping and
// coverage antialiasing.
#include "GS/GSState.h"

#include "GS/GSLocalMemory.h"

#include <algorithm>
#include <immintrin.h>

namespace {

enum : u32 { ATST_NEVER = 0, ATST_ALWAYS, ATST_LESS, ATST_LEQUAL, ATST_EQUAL, ATST_GEQUAL, ATST_GREATER, ATST_NOTEQUAL };
enum : u32 { AFAIL_KEEP = 0, AFAIL_FB_ONLY, AFAIL_ZB_ONLY, AFAIL_RGB_ONLY };
enum : u32 { TFX_MODULATE = 0, TFX_DECAL, TFX_HIGHLIGHT, TFX_HIGHLIGHT2 };

int ColorAlpha(__m128i c) { return _mm_cvtsi128_si32(_mm_shuffle_epi32(c, 3)); }

// The class of a PRIM type; type 7 has none and compares as 7.
u32 ClassOfPrim(u32 prim) {
    static constexpr u32 cls[8] = {GS_POINT_CLASS, GS_LINE_CLASS, GS_LINE_CLASS, GS_TRIANGLE_CLASS,
                                   GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_SPRITE_CLASS, GS_INVALID_CLASS};
    return cls[prim & 7];
}

bool IsLineOrTriangle(u32 cls) { return cls == GS_LINE_CLASS || cls == GS_TRIANGLE_CLASS; }

}  // namespace

void GSState::CalcAlphaMinMax(int tex_alpha_min, int tex_alpha_max) {
    GSVertexTrace& vt = m_vertex_trace;
    auto& range = vt.m_alpha.pair[0];
    auto& base = vt.m_alpha.pair[1];
    if (tex_alpha_min == 0 && tex_alpha_max == 255 && vt.m_alpha.valid)
        return;

    const GIFRegPRIM& PRIM = *m_prim_reg;
    // Coverage alpha drawn as a fixed 128 (the renderer cannot vary it per pixel). Only asked for draws
    // without blending, where the hardware renderer does not compute this range itself.
    if (PRIM.AA1 && !PRIM.ABE && IsLineOrTriangle(vt.m_primclass) && !IsCoverageAlphaSupported()) {
        range = {128, 128};
        base = {128, 128};
    } else {
        const int vmin = ColorAlpha(vt.m_min.c), vmax = ColorAlpha(vt.m_max.c);
        int amin = vmin, amax = vmax;
        const GIFRegTEX0& TEX0 = m_current_context->TEX0;
        if (PRIM.TME && TEX0.TCC) {
            int tmin, tmax;
            if (tex_alpha_max < 500) {
                tmin = tex_alpha_min;
                tmax = std::min(tex_alpha_max, 255);
            } else {
                const GIFRegTEXA& TEXA = m_active_env->TEXA;
                const int ta0 = static_cast<int>(TEXA.TA0), ta1 = static_cast<int>(TEXA.TA1);
                switch (GSLocalMemory::m_psm[TEX0.PSM].formatClass) {
                    case 0:
                        tmin = tex_alpha_min;
                        tmax = 255;
                        break;
                    case 1:
                        tmin = TEXA.AEM ? 0 : ta0;
                        tmax = ta0;
                        break;
                    case 2:
                        tmin = TEXA.AEM ? 0 : std::min(ta0, ta1);
                        tmax = std::max(ta0, ta1);
                        break;
                    default:
                        m_local_mem.m_clut.GetAlphaMinMax32(tmin, tmax);
                        break;
                }
            }
            switch (TEX0.TFX) {
                case TFX_MODULATE:
                    amin = std::min((vmin * tmin) >> 7, 255);
                    amax = std::min((vmax * tmax) >> 7, 255);
                    break;
                case TFX_HIGHLIGHT:
                    amin = std::min(vmin + tmin, 255);
                    amax = std::min(vmax + tmax, 255);
                    break;
                default:
                    amin = tmin;
                    amax = tmax;
                    break;
            }
        }
        range = {amin, amax};
        base = {amin, amax};
    }

    // Valid before the question below: the hardware renderer's answer may itself ask for this range.
    vt.m_alpha.valid = true;
    if (IsCoverageAlphaSupported()) {
        if (!PRIM.ABE) {
            range = {0, 128};
            base = {128, 128};
        } else if (range.min <= 128 && range.max >= 128) {
            range.min = std::min(range.min, 0);
        }
    }
}

void GSState::CorrectATEAlphaMinMax(u32 atst, int aref) {
    auto& r = m_vertex_trace.m_alpha.pair[0];
    switch (atst) {
        case ATST_LESS: r.max = std::min(r.max, std::max(aref - 1, r.min)); break;
        case ATST_LEQUAL: r.max = std::min(r.max, std::max(aref, r.min)); break;
        case ATST_EQUAL: r.min = r.max = aref; break;
        case ATST_GEQUAL: r.min = std::max(r.min, std::min(aref, r.max)); break;
        case ATST_GREATER: r.min = std::max(r.min, std::min(aref + 1, r.max)); break;
        default: break;
    }
}

bool GSState::TryAlphaTest(u32& fb_mask, u32& z_mask) {
    const GIFRegTEST& TEST = m_current_context->TEST;
    const GIFRegFRAME& FRAME = m_current_context->FRAME;
    const u32 atst = static_cast<u32>(TEST.ATST);
    if (atst == ATST_ALWAYS)
        return true;
    u32 afail = static_cast<u32>(TEST.AFAIL);
    // Without an alpha channel in the frame, keeping alpha is keeping the frame.
    if (afail == AFAIL_RGB_ONLY && (FRAME.PSM & 0xF) != 0)
        afail = AFAIL_FB_ONLY;

    const u32 color_mask = GSLocalMemory::m_psm[FRAME.PSM].colorBitMask;
    const u32 alpha_bits = color_mask & 0xFF000000u;
    // A failing pixel would write what a passing one writes.
    if ((afail == AFAIL_FB_ONLY && z_mask == 0xFFFFFFFFu) ||
        (afail == AFAIL_ZB_ONLY && (fb_mask & color_mask) == color_mask) ||
        (afail == AFAIL_RGB_ONLY && z_mask == 0xFFFFFFFFu && (fb_mask & alpha_bits) == alpha_bits))
        return true;

    auto apply_fail = [&] {
        switch (afail) {
            case AFAIL_KEEP:
                fb_mask = 0xFFFFFFFFu;
                z_mask = 0xFFFFFFFFu;
                break;
            case AFAIL_FB_ONLY: z_mask = 0xFFFFFFFFu; break;
            case AFAIL_ZB_ONLY: fb_mask = 0xFFFFFFFFu; break;
            default:
                fb_mask |= 0xFF000000u;
                z_mask = 0xFFFFFFFFu;
                break;
        }
    };
    if (atst == ATST_NEVER) {
        apply_fail();
        return true;
    }

    if (!m_vertex_trace.m_alpha.valid)
        CalcAlphaMinMax(0, 500);
    const int amin = m_vertex_trace.m_alpha.pair[0].min, amax = m_vertex_trace.m_alpha.pair[0].max;
    const int bmin = m_vertex_trace.m_alpha.pair[1].min, bmax = m_vertex_trace.m_alpha.pair[1].max;
    const int aref = static_cast<int>(TEST.AREF);

    bool pass = false, fail = false, undecided = false, depth = false;
    switch (atst) {
        case ATST_LESS:
            pass = aref > amax, fail = aref <= amin, undecided = aref > bmax, depth = aref <= bmin;
            break;
        case ATST_LEQUAL:
            pass = aref >= amax, fail = aref < amin, undecided = aref >= bmax, depth = aref < bmin;
            break;
        case ATST_EQUAL:
            pass = amin == aref && amax == aref, fail = aref < amin || aref > amax;
            undecided = bmin == aref && bmax == aref, depth = aref < bmin || aref > bmax;
            break;
        case ATST_GEQUAL:
            pass = aref <= amin, fail = aref > amax, undecided = aref <= bmin, depth = aref > bmax;
            break;
        case ATST_GREATER:
            pass = aref < amin, fail = aref >= amax, undecided = aref < bmin, depth = aref >= bmax;
            break;
        default:  // NOTEQUAL
            pass = aref < amin || aref > amax, fail = amin == aref && amax == aref;
            undecided = aref != bmin, depth = bmin == aref && bmax == aref;
            break;
    }
    if (pass)
        return true;
    if (fail) {
        apply_fail();
        return true;
    }
    // The test stays per pixel. When even the range before narrowing fails, no pixel may write depth.
    if (!undecided && depth && afail != AFAIL_ZB_ONLY)
        z_mask = 0xFFFFFFFFu;
    return false;
}

bool GSState::IsOpaque() {
    const GIFRegPRIM& PRIM = *m_prim_reg;
    if (PRIM.AA1)
        return false;
    if (!PRIM.ABE)
        return true;
    const GIFRegFRAME& FRAME = m_current_context->FRAME;
    const u32 m = GSLocalMemory::m_psm[FRAME.PSM].colorBitMask;
    // Colour fully masked and alpha written as it comes: blending cannot show through.
    if ((m & (static_cast<u32>(FRAME.FBMSK) ^ 0x00FFFFFFu)) == 0)
        return true;

    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    int amin = 0, amax = 255;
    switch (ALPHA.C) {
        case 0:
            if (!m_vertex_trace.m_alpha.valid)
                CalcAlphaMinMax(0, 500);
            amin = m_vertex_trace.m_alpha.pair[0].min;
            amax = m_vertex_trace.m_alpha.pair[0].max;
            break;
        case 1:
            // Destination alpha of a format without alpha reads as 128.
            if (FRAME.PSM == 1 || FRAME.PSM == 49)
                amin = amax = 128;
            break;
        case 2: amin = amax = static_cast<int>(ALPHA.FIX); break;
        default: break;
    }
    if (ALPHA.A == ALPHA.B)
        return ALPHA.D == 0;
    if (amax == 0 && ALPHA.D == 0)
        return true;
    return ALPHA.A == 0 && ALPHA.D == ALPHA.B && amin == 128 && amax == 128;
}

bool GSState::IsFlatShaded() {
    const u32 cls = m_vertex_trace.m_primclass;
    if ((m_vertex_trace.m_eq & 0xFFFFu) == 0xFFFFu || cls == GS_POINT_CLASS || cls == GS_SPRITE_CLASS)
        return true;
    return !m_prim_reg->IIP;
}

bool GSState::IsMipMapDraw() {
    const GIFRegTEX1& TEX1 = m_current_context->TEX1;
    return TEX1.MXL != 0 && TEX1.MMIN >= 2 && TEX1.MMIN <= 5 && m_vertex_trace.m_lod[1] > 0.0f;
}

bool GSState::IsMipMapActive() { return m_mipmap_enabled && IsMipMapDraw(); }

// The class comes from the PRIM register, not the trace: the vertex kicks ask through the renderer
// while a draw is assembled, before it is traced.
bool GSState::IsCoverageAlpha() { return m_prim_reg->AA1 && IsLineOrTriangle(ClassOfPrim(static_cast<u32>(m_prim_reg->PRIM))); }

bool GSState::IsCoverageAlphaFixedOne() {
    return m_prim_reg->AA1 && !m_prim_reg->ABE && IsLineOrTriangle(ClassOfPrim(static_cast<u32>(m_prim_reg->PRIM))) &&
           !IsCoverageAlphaSupported();
}
