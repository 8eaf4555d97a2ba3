#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include <cstddef>

namespace isa_native {

using namespace Xbyak::util;

#define LOCAL(member) static_cast<int>(offsetof(GSScanlineLocalData, member))
#define GLOBAL(member) GlobalOffset(&GSScanlineGlobalData::member)
#define CONST(member) static_cast<int>(offsetof(GSDrawScanlineCodeGenerator::Constants, member))

// Untextured colour: Gouraud words drop their 7 fraction bits.
// The colour as frame pixels in xmm0: the dither is added, every word wraps at 256 unless the colour is clamped, the words saturate into
// bytes, then alpha correction and the 16-bit packing.
void GSDrawScanlineCodeGenerator::ColorTFX() {
    if (!m_tex) {
        if (m_sel.iip) {
            psrlw(xmm5, 7);
            psrlw(xmm6, 7);
        }
        return;
    }
    // The texel (xmm2 rb, xmm9 ga) with the vertex colour (xmm5, xmm6); results into xmm5, xmm6:
    // r, g, b from the colour function, the alpha word from the alpha function.
    mov(rax, reinterpret_cast<size_t>(&kConstants));
    const u32 tfx = m_sel.tfx;
    const bool tcc = m_sel.tcc;
    // xmm0 := af7 (the vertex alpha >> 7) in the high word of each lane.
    movdqa(xmm0, xmm6);
    psrld(xmm0, 16);
    psrld(xmm0, 7);
    pslld(xmm0, 16);
    if (tfx == 1) {
        movdqa(xmm5, xmm2);
        movdqa(xmm3, xmm9);
    } else {
        movdqa(xmm1, xmm2);
        psllw(xmm1, 2);
        pmulhw(xmm1, xmm5);
        movdqa(xmm3, xmm9);
        psllw(xmm3, 2);
        pmulhw(xmm3, xmm6);
        if (tfx == 2 || tfx == 3) {
            // af7 in both words, added to every colour word.
            movdqa(xmm4, xmm0);
            psrld(xmm4, 16);
            pshuflw(xmm4, xmm4, 0xA0);
            pshufhw(xmm4, xmm4, 0xA0);
            paddw(xmm1, xmm4);
            paddw(xmm3, xmm4);
        }
        pmaxsw(xmm1, ptr[rax + CONST(zero)]);
        pminsw(xmm1, ptr[rax + CONST(bytePairs)]);
        pmaxsw(xmm3, ptr[rax + CONST(zero)]);
        pminsw(xmm3, ptr[rax + CONST(bytePairs)]);
        movdqa(xmm5, xmm1);
    }
    // The alpha word: xmm3 holds the tfx 0 result (and the texel's g for decal), now set the high word.
    if (!tcc) {
        pblendw(xmm3, xmm0, 0xAA);
    } else if (tfx == 1 || tfx == 3) {
        pblendw(xmm3, xmm9, 0xAA);
    } else if (tfx == 2) {
        movdqa(xmm1, xmm9);
        paddw(xmm1, xmm0);
        pminsw(xmm1, ptr[rax + CONST(bytePairs)]);
        pblendw(xmm3, xmm1, 0xAA);
    }
    movdqa(xmm6, xmm3);
}

// Coverage as alpha: the edge pixel's coverage, or 128 inside; with blending only where the
// alpha is exactly 128.
void GSDrawScanlineCodeGenerator::Coverage() {
    mov(rax, reinterpret_cast<size_t>(&kConstants));
    movdqa(xmm1, xmm6);
    if (m_sel.edge)
        pblendw(xmm1, Scratch(6), 0xAA);
    else
        pblendw(xmm1, ptr[rax + CONST(half128)], 0xAA);
    if (!m_sel.abe) {
        movdqa(xmm6, xmm1);
        return;
    }
    movdqa(xmm0, xmm6);
    psrld(xmm0, 16);
    pslld(xmm0, 16);
    pcmpeqd(xmm0, ptr[rax + CONST(half128)]);
    pblendvb(xmm6, xmm1);
}

// c := F + mulhi((c - F) << 1, f) for r, g and b; the alpha word is kept.
void GSDrawScanlineCodeGenerator::Fog() {
    if (m_sprite)
        movdqa(xmm3, ptr[r8 + LOCAL(spriteConst.f)]);
    else
        movdqa(xmm3, Stack(120));
    for (int k = 0; k < 2; k++) {
        const Xmm& c = k == 0 ? xmm5 : xmm6;
        movd(xmm1, ptr[r12 + (k == 0 ? GLOBAL(fogRB) : GLOBAL(fogGA))]);
        pshufd(xmm1, xmm1, 0);
        movdqa(xmm0, c);
        psubw(xmm0, xmm1);
        psllw(xmm0, 1);
        pmulhw(xmm0, xmm3);
        paddw(xmm0, xmm1);
        if (k == 1)
            pblendw(xmm0, c, 0xAA);
        movdqa(c, xmm0);
    }
}

void GSDrawScanlineCodeGenerator::ColorOutput() {
    if (m_sel.dthe && m_sel.fpsm == 2) {
        paddw(xmm5, ptr[r8 + LOCAL(temp.texelRB)]);
        paddw(xmm6, ptr[r8 + LOCAL(temp.texelGA)]);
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
