#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

namespace isa_native {

using namespace Xbyak::util;

// The untextured colour as frame pixels in xmm0: Gouraud words drop their 7 fraction bits, every
// word wraps at 256 unless the colour is clamped, then the words saturate into bytes.
void GSDrawScanlineCodeGenerator::ColorOutput() {
    if (m_sel.iip) {
        psrlw(xmm5, 7);
        psrlw(xmm6, 7);
    }
    if (!m_sel.cclamp) {
        pcmpeqd(xmm4, xmm4);
        psrlw(xmm4, 8);
        pand(xmm5, xmm4);
        pand(xmm6, xmm4);
    }
    movdqa(xmm0, xmm5);
    punpcklwd(xmm0, xmm6);
    punpckhwd(xmm5, xmm6);
    packuswb(xmm0, xmm5);
    if (m_sel.fba) {
        pcmpeqd(xmm4, xmm4);
        pslld(xmm4, 31);
        por(xmm0, xmm4);
    }
}

}  // namespace isa_native
