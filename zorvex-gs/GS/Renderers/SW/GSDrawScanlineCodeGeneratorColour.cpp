#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include <cstddef>

namespace isa_native {

using namespace Xbyak::util;

#define CONST(member) static_cast<int>(offsetof(GSDrawScanlineCodeGenerator::Constants, member))

// Untextured colour: Gouraud words drop their 7 fraction bits.
// The colour as frame pixels in xmm0: the dither is added, every word wraps at 256 unless the colour is clamped, the words saturate into
// bytes, then alpha correction and the 16-bit packing.
void GSDrawScanlineCodeGenerator::ColorTFX() {
    if (m_sel.iip) {
        psrlw(xmm5, 7);
        psrlw(xmm6, 7);
    }
}

void GSDrawScanlineCodeGenerator::ColorOutput() {
    if (m_sel.dthe && m_sel.fpsm == 2) {
        paddw(xmm5, xmm11);
        paddw(xmm6, xmm12);
    }
    if (!m_sel.cclamp) {
        pcmpeqd(xmm0, xmm0);
        psrlw(xmm0, 8);
        pand(xmm5, xmm0);
        pand(xmm6, xmm0);
    }
    movdqa(xmm0, xmm5);
    punpcklwd(xmm0, xmm6);
    punpckhwd(xmm5, xmm6);
    packuswb(xmm0, xmm5);
    if (m_sel.fba && m_sel.fpsm != 1) {
        pcmpeqd(xmm1, xmm1);
        pslld(xmm1, 31);
        por(xmm0, xmm1);
    }
    if (m_sel.fpsm == 2) {
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        movdqa(xmm1, xmm0);
        psrld(xmm1, 3);
        pand(xmm1, ptr[rax + CONST(red5)]);
        movdqa(xmm2, xmm0);
        psrld(xmm2, 6);
        pand(xmm2, ptr[rax + CONST(green5)]);
        por(xmm1, xmm2);
        movdqa(xmm2, xmm0);
        psrld(xmm2, 9);
        pand(xmm2, ptr[rax + CONST(blue5)]);
        por(xmm1, xmm2);
        psrld(xmm0, 16);
        pand(xmm0, ptr[rax + CONST(alpha1)]);
        por(xmm0, xmm1);
    }
}

}  // namespace isa_native
