#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include <cstddef>

namespace isa_native {

using namespace Xbyak::util;

namespace {
#define LOCAL(member) static_cast<int>(offsetof(GSScanlineLocalData, member))
#define GLOBAL(member) GlobalOffset(&GSScanlineGlobalData::member)
#define CONST(member) static_cast<int>(offsetof(GSDrawScanlineCodeGenerator::Constants, member))
}  // namespace

// xmm: words 0-3 the first coordinate of each lane, 4-7 the next one; wrapped in place with the
// bounds and repeat mask at local offsets mn, mx, rep. Uses xmm3 and xmm4.
static void WrapWords(GSDrawScanlineCodeGenerator& g, const Xbyak::Xmm& x, int mn, int mx, int rep) {
    g.movdqa(xmm3, x);
    g.pand(xmm3, g.ptr[r8 + mn]);
    g.por(xmm3, g.ptr[r8 + mx]);
    g.pmaxsw(x, g.ptr[r8 + mn]);
    g.pminsw(x, g.ptr[r8 + mx]);
    g.movdqa(xmm4, g.ptr[r8 + rep]);
    g.pand(xmm3, xmm4);
    g.pandn(xmm4, x);
    g.por(xmm3, xmm4);
    g.movdqa(x, xmm3);
}

// dst := the four texels at (U word uWord + j of xmm0, V word vWord + j of xmm1), j the lane.
void GSDrawScanlineCodeGenerator::FetchTexels(const Xmm& dst, int uWord, int vWord) {
    for (int j = 0; j < 4; j++) {
        pextrw(eax, xmm1, static_cast<u8>(vWord + j));
        movsx(eax, ax);
        shl(eax, static_cast<int>(m_sel.tw) + 3);
        pextrw(ecx, xmm0, static_cast<u8>(uWord + j));
        movsx(ecx, cx);
        add(eax, ecx);
        cdqe();
        Xbyak::Reg64 base = r13;
        if (m_mipLevel >= 0) {
            // Each lane reads its own level.
            movsxd(r11, dword[rsp + 32 + 4 * j]);
            if (m_mipLevel)
                add(r11, 1);
            mov(r11, ptr[r12 + GLOBAL(textures) + r11 * 8]);
            base = r11;
        }
        if (m_sel.tlu) {
            movzx(eax, byte[base + rax]);
            mov(eax, ptr[rdx + rax * 4]);
        } else {
            mov(eax, ptr[base + rax * 4]);
        }
        pinsrd(dst, eax, static_cast<u8>(j));
    }
}

// b := a + ((b - a) * w >> 4) per word, wrapping at 16 bits.
void GSDrawScanlineCodeGenerator::Lerp16(const Xmm& a, const Xmm& b, const Address& w) {
    psubw(b, a);
    pmullw(b, w);
    psraw(b, 4);
    paddw(b, a);
}

// The texel of each lane (nearest or bilinear, one level) as xmm2 = rb words, xmm9 = ga words.
void GSDrawScanlineCodeGenerator::SampleTexture() {
    if (m_sel.fst) {
        movdqa(xmm2, xmm10);
        movdqa(xmm3, xmm11);
    } else {
        movaps(xmm2, xmm10);
        divps(xmm2, xmm12);
        cvttps2dq(xmm2, xmm2);
        movaps(xmm3, xmm11);
        divps(xmm3, xmm12);
        cvttps2dq(xmm3, xmm3);
    }
    if (m_sel.ltf && !m_sel.fst) {
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        psubd(xmm2, ptr[rax + CONST(alpha1)]);  // half a texel: 0x8000
        psubd(xmm3, ptr[rax + CONST(alpha1)]);
    }
    SampleAt();
}

void GSDrawScanlineCodeGenerator::SampleAt() {
    mov(rax, reinterpret_cast<size_t>(&kConstants));
    if (m_sel.ltf) {
        // The weights: the top four bits of each fraction, in both words of the lane.
        for (int k = 0; k < 2; k++) {
            movdqa(xmm0, k == 0 ? xmm2 : xmm3);
            pslld(xmm0, 16);
            psrld(xmm0, 28);
            pshuflw(xmm0, xmm0, 0xA0);
            pshufhw(xmm0, xmm0, 0xA0);
            movdqa(ptr[r8 + (k == 0 ? LOCAL(temp.lodFrac) : LOCAL(temp.uv[0]))], xmm0);
        }
    }
    // Integer parts, saturated to 16 bits: words 0-3 the texel, 4-7 the next one.
    psrad(xmm2, 16);
    psrad(xmm3, 16);
    movdqa(xmm0, xmm2);
    movdqa(xmm1, xmm3);
    if (m_sel.ltf) {
        paddd(xmm2, ptr[rax + CONST(one)]);
        paddd(xmm3, ptr[rax + CONST(one)]);
    }
    packssdw(xmm0, xmm2);
    packssdw(xmm1, xmm3);
    WrapWords(*this, xmm0, LOCAL(temp.z), LOCAL(temp.zSrc), LOCAL(temp.coverage));
    WrapWords(*this, xmm1, LOCAL(temp.zDst), LOCAL(temp.vFrac), LOCAL(temp.lodLevel));
    if (m_sel.tlu)
        mov(rdx, ptr[r12 + GLOBAL(clut)]);

    FetchTexels(xmm2, 0, 0);
    if (!m_sel.ltf) {
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        movdqa(xmm9, xmm2);
        psrld(xmm9, 8);
        pand(xmm9, ptr[rax + CONST(bytePairs)]);
        pand(xmm2, ptr[rax + CONST(bytePairs)]);
        return;
    }
    FetchTexels(xmm3, 4, 0);
    FetchTexels(xmm4, 0, 4);
    FetchTexels(xmm9, 4, 4);
    mov(rax, reinterpret_cast<size_t>(&kConstants));
    const Address m = ptr[rax + CONST(bytePairs)];
    const Address uf = ptr[r8 + LOCAL(temp.lodFrac)];
    const Address vf = ptr[r8 + LOCAL(temp.uv[0])];
    // Top row: c00 (xmm2) and c10 (xmm3).
    movdqa(xmm0, xmm2);
    pand(xmm0, m);
    psrld(xmm2, 8);
    pand(xmm2, m);
    movdqa(xmm1, xmm3);
    pand(xmm1, m);
    psrld(xmm3, 8);
    pand(xmm3, m);
    Lerp16(xmm0, xmm1, uf);  // rb0 in xmm1
    Lerp16(xmm2, xmm3, uf);  // ga0 in xmm3
    // Bottom row: c01 (xmm4) and c11 (xmm9).
    movdqa(xmm0, xmm4);
    pand(xmm0, m);
    psrld(xmm4, 8);
    pand(xmm4, m);
    movdqa(xmm2, xmm9);
    pand(xmm2, m);
    psrld(xmm9, 8);
    pand(xmm9, m);
    Lerp16(xmm0, xmm2, uf);  // rb1 in xmm2
    Lerp16(xmm4, xmm9, uf);  // ga1 in xmm9
    Lerp16(xmm1, xmm2, vf);  // rb in xmm2
    Lerp16(xmm3, xmm9, vf);  // ga in xmm9
}

// Mipmapped sampling: each lane's level (and for trilinear its fraction) from the constant level
// or from q, then one or two levels sampled lane by lane and mixed.
void GSDrawScanlineCodeGenerator::SampleTextureLOD() {
    if (m_sel.fst) {
        movdqa(xmm2, xmm10);
        movdqa(xmm3, xmm11);
    } else {
        movaps(xmm2, xmm10);
        divps(xmm2, xmm12);
        cvttps2dq(xmm2, xmm2);
        movaps(xmm3, xmm11);
        divps(xmm3, xmm12);
        cvttps2dq(xmm3, xmm3);
    }
    movdqa(Scratch(0), xmm2);
    movdqa(Scratch(1), xmm3);
    mov(rax, reinterpret_cast<size_t>(&kConstants));
    if (m_sel.lcm) {
        movdqa(xmm0, ptr[r12 + GLOBAL(lodLevel)]);
        movdqa(xmm1, ptr[r12 + GLOBAL(lodFraction)]);
        pand(xmm1, ptr[rax + CONST(zMax) + 32]);
    } else {
        // log2(q) from its exponent and a polynomial in its mantissa (rows 13-16 of the table).
        if (m_sel.fst)
            pxor(xmm4, xmm4);
        else
            movaps(xmm4, xmm12);
        movdqa(xmm0, xmm4);
        pslld(xmm0, 1);
        psrld(xmm0, 24);
        psubd(xmm0, ptr[rax + CONST(bias127)]);
        cvtdq2ps(xmm0, xmm0);
        movdqa(xmm1, xmm4);
        pslld(xmm1, 9);
        psrld(xmm1, 9);
        por(xmm1, ptr[r14 + 16 * 16]);
        movaps(xmm3, ptr[r14 + 13 * 16]);
        if (hasFMA) {
            // One rounding per fused step: a lane at a level boundary may take the other level, and
            // a blend fraction may differ by one from the two-rounding form.
            vfmadd213ps(xmm3, xmm1, ptr[r14 + 14 * 16]);
            vfmadd213ps(xmm3, xmm1, ptr[r14 + 15 * 16]);
            subps(xmm1, ptr[r14 + 16 * 16]);
            vfmadd213ps(xmm1, xmm3, xmm0);
            movaps(xmm0, ptr[r12 + GLOBAL(lodL)]);
            vfmadd213ps(xmm0, xmm1, ptr[r12 + GLOBAL(lodK)]);
        } else {
            mulps(xmm3, xmm1);
            addps(xmm3, ptr[r14 + 14 * 16]);
            mulps(xmm3, xmm1);
            addps(xmm3, ptr[r14 + 15 * 16]);
            subps(xmm1, ptr[r14 + 16 * 16]);
            mulps(xmm1, xmm3);
            addps(xmm0, xmm1);
            mulps(xmm0, ptr[r12 + GLOBAL(lodL)]);
            addps(xmm0, ptr[r12 + GLOBAL(lodK)]);
        }
        // Clamped to [0, lodMax] with a NaN passed through, as the reference's min and max do.
        xorps(xmm1, xmm1);
        maxps(xmm1, xmm0);
        movaps(xmm0, ptr[r12 + GLOBAL(lodMax)]);
        minps(xmm0, xmm1);
        // Rounded to even by the instruction's own mode, not the thread's.
        roundps(xmm0, xmm0, 0);
        cvttps2dq(xmm0, xmm0);
        if (m_sel.mmin == 1) {
            paddd(xmm0, ptr[rax + CONST(alpha1)]);
        } else {
            movdqa(xmm1, xmm0);
            pand(xmm1, ptr[rax + CONST(zMax) + 32]);
        }
        psrad(xmm0, 16);
    }
    movdqa(Scratch(2), xmm0);
    movdqa(Scratch(3), xmm1);
    SampleMipLevel(0);
    if (m_sel.mmin != 2)
        return;
    movdqa(Scratch(4), xmm2);
    movdqa(Scratch(5), xmm9);
    SampleMipLevel(1);
    movdqa(xmm0, Scratch(3));
    psrld(xmm0, 1);
    pshuflw(xmm0, xmm0, 0xA0);
    pshufhw(xmm0, xmm0, 0xA0);
    for (int k = 0; k < 2; k++) {
        const Xmm& c = k == 0 ? xmm2 : xmm9;
        movdqa(xmm1, c);
        psubw(xmm1, Scratch(4 + k));
        psllw(xmm1, 1);
        pmulhw(xmm1, xmm0);
        paddw(xmm1, Scratch(4 + k));
        movdqa(c, xmm1);
    }
}

// Level k (0 the lane's own, 1 the next): coordinates and wrap bounds shifted to it, then sampled.
void GSDrawScanlineCodeGenerator::SampleMipLevel(int k) {
    const int slots[4] = {LOCAL(temp.z), LOCAL(temp.zDst), LOCAL(temp.zSrc), LOCAL(temp.vFrac)};
    for (int j = 0; j < 4; j++) {
        mov(ecx, dword[rsp + 32 + 4 * j]);
        if (k)
            add(ecx, 1);
        mov(eax, dword[rsp + 4 * j]);
        sar(eax, cl);
        pinsrd(xmm2, eax, static_cast<u8>(j));
        mov(eax, dword[rsp + 16 + 4 * j]);
        sar(eax, cl);
        pinsrd(xmm3, eax, static_cast<u8>(j));
        if (!m_sel.lcm) {
            // min u, min v, max u, max v of the draw, each shifted to the lane's level.
            for (int b = 0; b < 4; b++) {
                movzx(eax, word[r12 + GLOBAL(uvMinMax) + 2 * b]);
                shr(eax, cl);
                mov(word[r8 + slots[b] + 2 * j], ax);
                mov(word[r8 + slots[b] + 2 * j + 8], ax);
            }
        }
    }
    if (m_sel.lcm) {
        for (int m = 0; m < 2; m++) {
            movdqa(xmm0, ptr[r8 + LOCAL(temp.uvMinMax) + 16 * m]);
            pshufd(xmm1, xmm0, 0x44);
            pshufd(xmm0, xmm0, 0xEE);
            if (k) {
                psrlw(xmm1, 1);
                psrlw(xmm0, 1);
            }
            movdqa(ptr[r8 + slots[2 * m]], xmm1);
            movdqa(ptr[r8 + slots[2 * m + 1]], xmm0);
        }
    }
    if (m_sel.ltf) {
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        psubd(xmm2, ptr[rax + CONST(alpha1)]);
        psubd(xmm3, ptr[rax + CONST(alpha1)]);
    }
    m_mipLevel = k;
    SampleAt();
    m_mipLevel = -1;
}

}  // namespace isa_native
