// The per-title fixes: which fix of each kind is active, and the skip-draw counter every draw asks
// first.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSUtil.h"

void GSRendererHW::UpdateRenderFixes() {
    GSRenderer::UpdateRenderFixes();
    m_skip_count_fix = nullptr;
    m_before_draw_fix = nullptr;
    m_move_fix = nullptr;
    s_nativeres = GetUpscaleMultiplier() == 1.0f;
    m_native_scale = s_nativeres;
    // The fix tables come with the fixes themselves; until then no id selects one.
}

bool GSRendererHW::IsBadFrame() {
    if (m_skip_count_fix && !m_skip_count_fix(*this, m_draw_skip))
        return false;

    if (m_draw_skip == 0) {
        const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
        const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
        if (GSConfig.SkipDrawLast > 0 && m_prim_reg->TME) {
            const bool depth_texture = GSLocalMemory::m_psm[TEX0.PSM].isDepth != 0;
            // A draw reading the frame it writes starts the user's skip range.
            if (depth_texture || GSUtil::HasSharedBits(static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.PSM),
                                                       static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.PSM))) {
                m_draw_skip_delay = GSConfig.SkipDrawFirst;
                m_draw_skip = GSConfig.SkipDrawLast;
            }
        }
        if (m_draw_skip == 0)
            return false;
    }
    if (m_draw_skip <= 0)
        return false;
    m_draw_skip--;
    if (m_draw_skip_delay <= 1)
        return true;
    m_draw_skip_delay--;
    return false;
}
