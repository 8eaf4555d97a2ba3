// What the draw's blending and tests read of the destination and write to it, asked by the draw
// entry, the texture cache's lookups and the clear detection. All read the draw's own copies of
// TEST and FRAME with the context's ALPHA; A, B and D select Cs (0), Cd (1) or zero (2), C selects
// As (0), Ad (1) or FIX (2).
#include "GS/Renderers/HW/GSRendererHW.h"

namespace {

constexpr u32 ATST_NEVER = 0, AFAIL_FB_ONLY = 1, AFAIL_ZB_ONLY = 2, AFAIL_RGB_ONLY = 3;

}  // namespace

bool GSRendererHW::NeedsBlending() {
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 m = GSLocalMemory::m_psm[FRAME.PSM].bitsPerPixel == 16 ? 0xF8F8F8u : 0xFFFFFFu;
    return m_prim_reg->ABE && (static_cast<u32>(FRAME.FBMSK) & m) != m;
}

bool GSRendererHW::IsRTWritten() {
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_ZB_ONLY)
        return false;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 written = GSLocalMemory::m_psm[FRAME.PSM].colorBitMask & ~static_cast<u32>(FRAME.FBMSK);
    if (written > 0xFFFFFF)
        return true;
    if (written == 0)
        return false;
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    // Blending onto the destination with a factor of zero writes back what is there; pixels that
    // PABE leaves unblended write their own colour.
    if (!m_prim_reg->ABE || ALPHA.D != 1 || HasUnblendedPixels())
        return true;
    if (ALPHA.A == ALPHA.B)
        return false;
    switch (static_cast<u32>(ALPHA.C)) {
        case 0:
            if (!m_vertex_trace.m_alpha.valid)
                CalcAlphaMinMax(0, 500);
            return m_vertex_trace.m_alpha.pair[0].max != 0;
        case 2:
            return ALPHA.FIX != 0;
        default:
            return true;
    }
}

bool GSRendererHW::HasUnblendedPixels() {
    if (!m_active_env->PABE.PABE)
        return false;
    if (!m_vertex_trace.m_alpha.valid)
        CalcAlphaMinMax(0, 500);
    return m_vertex_trace.m_alpha.pair[0].min < 128;
}

bool GSRendererHW::IsUsingCsInBlend() {
    if (!NeedsBlending())
        return false;
    if (HasUnblendedPixels())
        return true;
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    bool vanishes = ALPHA.A == ALPHA.B || (ALPHA.C == 2 && ALPHA.FIX == 0);
    if (!vanishes && ALPHA.C == 0) {
        if (!m_vertex_trace.m_alpha.valid)
            CalcAlphaMinMax(0, 500);
        vanishes = m_vertex_trace.m_alpha.pair[0].max == 0;
    }
    if ((ALPHA.A != 0 && ALPHA.B != 0 && ALPHA.D != 0) || vanishes)
        return ALPHA.D == 0;
    return true;
}

bool GSRendererHW::IsUsingAsInBlend() {
    if (!NeedsBlending())
        return false;
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    if (ALPHA.A == ALPHA.B || ALPHA.C != 0)
        return false;
    if (!m_vertex_trace.m_alpha.valid)
        CalcAlphaMinMax(0, 500);
    return m_vertex_trace.m_alpha.pair[0].max != 0;
}

bool GSRendererHW::AreAnyPixelsDiscarded() const {
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (m_active_env->SCANMSK.MSK & 2)
        return true;
    if (TEST.ATE && TEST.AFAIL != AFAIL_FB_ONLY)
        return true;
    return TEST.DATE;
}

bool GSRendererHW::IsDiscardingDstColor() {
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    if (m_prim_reg->ABE && !IsOpaque()) {
        const bool no_term = (ALPHA.C == 2 && ALPHA.FIX == 0) || (ALPHA.A == 2 && ALPHA.B == 2);
        if (!(no_term && ALPHA.D == 2))
            return false;
    }
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if ((m_active_env->SCANMSK.MSK & 2) == 0 && (!TEST.ATE || TEST.AFAIL == AFAIL_FB_ONLY) && !TEST.DATE) {
        const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
        return (static_cast<u32>(FRAME.FBMSK) & GSLocalMemory::m_psm[FRAME.PSM].colorBitMask) == 0;
    }
    return false;
}

bool GSRendererHW::IsDiscardingDstRGB() {
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    if (m_prim_reg->ABE && !IsOpaque()) {
        // With a factor of zero the (A - B) term reads nothing of B.
        const bool no_term = (ALPHA.C == 2 && ALPHA.FIX == 0) || (ALPHA.A == 2 && ALPHA.B == 2);
        if (ALPHA.A == 1 || ALPHA.D == 1 || (ALPHA.B == 1 && !no_term))
            return false;
    }
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    return (static_cast<u32>(FRAME.FBMSK) & GSLocalMemory::m_psm[FRAME.PSM].colorBitMask & 0xFFFFFFu) == 0;
}

bool GSRendererHW::IsDiscardingDstAlpha() const {
    const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
    if (m_prim_reg->ABE && ALPHA.C == 1)
        return false;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    if (static_cast<u32>(FRAME.FBMSK) & GSLocalMemory::m_psm[FRAME.PSM].colorBitMask & 0xFF000000u)
        return false;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    if (TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL == AFAIL_RGB_ONLY)
        return FRAME.PSM != 0;
    return true;
}
