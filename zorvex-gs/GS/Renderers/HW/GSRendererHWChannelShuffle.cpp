// Channel shuffles. Until they are built no draw starts or continues a channel-shuffle run.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSUtil.h"

#include <algorithm>

bool GSRendererHW::IsPossibleChannelShuffle() const { return false; }

bool GSRendererHW::NextDrawMatchesShuffle() const {
    const GSDrawingContext& cur = *m_current_context;
    const int idx = m_flush_reason == GSState::CONTEXTCHANGE ? static_cast<int>(m_environment.PRIM.CTXT)
                                                             : std::max(m_draw_context, 0);
    const GSDrawingContext& next = m_environment.CTXT[idx & 1];
    GIFRegTEX0 next_tex0 = next.TEX0, cur_tex0 = cur.TEX0;
    next_tex0.TBP0 = cur_tex0.TBP0 = 0;
    GIFRegFRAME next_frame = next.FRAME, cur_frame = cur.FRAME;
    next_frame.FBP = cur_frame.FBP = 0;
    return next_tex0.U64 == cur_tex0.U64 && next.TEX1.U64 == cur.TEX1.U64 && next.CLAMP.U64 == cur.CLAMP.U64 &&
           next.TEST.U64 == cur.TEST.U64 && next_frame.U64 == cur_frame.U64 && next.ZBUF.ZMSK == cur.ZBUF.ZMSK;
}

bool GSRendererHW::TestChannelShuffle(Target*) { return false; }

bool GSRendererHW::ChannelsSharedTEX0FRAME() {
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    if (!TEST.DATE) {
        // A draw that never writes the frame cannot change what its texture reads.
        if (TEST.ATE && TEST.ATST == 0 && TEST.AFAIL == 2)
            return false;
        const u32 written =
            ~static_cast<u32>(FRAME.FBMSK) & GSLocalMemory::m_psm[FRAME.PSM & 63].colorBitMask;
        if (written <= 0x00FFFFFFu) {
            if (written == 0)
                return false;
            const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
            if (m_prim_reg->ABE && ALPHA.D == 1) {
                // Cd + (A - B) * C leaves the frame as it is for these.
                if (ALPHA.A == ALPHA.B)
                    return false;
                switch (static_cast<u32>(ALPHA.C)) {
                    case 0:
                        if (!m_vertex_trace.m_alpha.valid)
                            CalcAlphaMinMax(0, 500);
                        if (m_vertex_trace.m_alpha.pair[0].max == 0)
                            return false;
                        break;
                    case 2:
                        if (ALPHA.FIX == 0)
                            return false;
                        break;
                    case 3:
                        return false;
                    default:
                        break;
                }
            }
        }
    }
    return (GSUtil::GetChannelMask(static_cast<u32>(FRAME.PSM), static_cast<u32>(FRAME.FBMSK)) &
            GSUtil::GetChannelMask(static_cast<u32>(m_draw_regs.TEX0.PSM))) != 0;
}
