#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include <cstddef>

namespace isa_native {

using namespace Xbyak::util;

namespace {
#define GLOBAL(member) GlobalOffset(&GSScanlineGlobalData::member)
#define LOCAL(member) static_cast<int>(offsetof(GSScanlineLocalData, member))
// Lane j of a group lies 0, 2, 8 or 10 halfwords after the group's address.
constexpr int kLaneHalfwords[4] = {0, 2, 8, 10};
}  // namespace

alignas(16) const GSDrawScanlineCodeGenerator::Constants GSDrawScanlineCodeGenerator::kConstants = {
    {0x80000000u, 0x80000000u, 0x80000000u, 0x80000000u},
    {{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu},
     {0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu, 0x00FFFFFFu},
     {0x0000FFFFu, 0x0000FFFFu, 0x0000FFFFu, 0x0000FFFFu}},
    {0x1Fu, 0x1Fu, 0x1Fu, 0x1Fu},
    {0x3E0u, 0x3E0u, 0x3E0u, 0x3E0u},
    {0x7C00u, 0x7C00u, 0x7C00u, 0x7C00u},
    {0x8000u, 0x8000u, 0x8000u, 0x8000u},
    {2147483648.4999995, 2147483648.4999995},
    {0xFF000000u, 0xFF000000u, 0xFF000000u, 0xFF000000u},
    {0xF8u, 0xF8u, 0xF8u, 0xF8u},
    {0x00F80000u, 0x00F80000u, 0x00F80000u, 0x00F80000u},
    {0x00800000u, 0x00800000u, 0x00800000u, 0x00800000u},
    {0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu, 0x00FF00FFu},
    {0x80u, 0x80u, 0x80u, 0x80u},
    {0, 0, 0, 0},
    {1, 1, 1, 1},
    {128u << 16, 128u << 16, 128u << 16, 128u << 16},
    {127, 127, 127, 127},
};

#define CONST(member) static_cast<int>(offsetof(GSDrawScanlineCodeGenerator::Constants, member))

void GSDrawScanlineCodeGenerator::LaneAddress(const Xbyak::Reg32& group, int j) {
    lea(ecx, ptr[group.cvt64() + kLaneHalfwords[j]]);
    and_(ecx, 0x1FFFFF);
}

void GSDrawScanlineCodeGenerator::AllRejectedExit() {
    pmovmskb(eax, xmm15);
    cmp(eax, 0xFFFF);
    je(m_step, T_NEAR);
}

// xmm2 := the source depth; with the test, xmm3 := the stored depth as read and the lanes that
// fail join xmm15.
void GSDrawScanlineCodeGenerator::TestZ() {
    if (m_sprite) {
        movdqa(xmm2, ptr[r8 + LOCAL(spriteConst.z)]);
    } else {
        if (m_sel.zequal) {
            movdqa(xmm2, Stack(56));
        } else if (m_sel.zoverflow) {
            // Depths past 2^31 go through the signed conversion shifted down, rounded to even
            // by the instruction's own mode, not the thread's.
            mov(rax, reinterpret_cast<size_t>(&kConstants));
            movaps(xmm0, xmm7);
            subpd(xmm0, ptr[rax + CONST(zOffset)]);
            roundpd(xmm0, xmm0, 0);
            cvttpd2dq(xmm0, xmm0);
            movaps(xmm2, xmm8);
            subpd(xmm2, ptr[rax + CONST(zOffset)]);
            roundpd(xmm2, xmm2, 0);
            cvttpd2dq(xmm2, xmm2);
            punpcklqdq(xmm0, xmm2);
            paddd(xmm0, ptr[rax + CONST(sign)]);
            movdqa(xmm2, xmm0);
        } else {
            cvttpd2dq(xmm2, xmm7);
            cvttpd2dq(xmm0, xmm8);
            punpcklqdq(xmm2, xmm0);
        }
        if (m_sel.zclamp) {
            mov(rax, reinterpret_cast<size_t>(&kConstants));
            pminud(xmm2, ptr[rax + CONST(zMax) + 16 * static_cast<int>(m_sel.zpsm)]);
        }
    }
    movdqa(Stack(72), xmm2);
    if (!m_sel.ztest)
        return;
    for (int j = 0; j < 4; j++) {
        LaneAddress(r15d, j);
        if (m_sel.zpsm == 2) {
            movzx(eax, word[rsi + rcx * 2]);
            pinsrd(xmm3, eax, static_cast<u8>(j));
        } else {
            pinsrd(xmm3, dword[rsi + rcx * 2], static_cast<u8>(j));
        }
    }
    if (m_sel.ztst == 2 || m_sel.ztst == 3) {
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        movdqa(xmm4, xmm3);
        if (m_sel.zpsm == 1)
            pand(xmm4, ptr[rax + CONST(zMax) + 16]);
        // Unsigned order through the signed compare: both sides with the sign bit flipped.
        pxor(xmm4, ptr[rax + CONST(sign)]);
        movdqa(xmm0, xmm2);
        pxor(xmm0, ptr[rax + CONST(sign)]);
        if (m_sel.ztst == 2) {
            pcmpgtd(xmm4, xmm0);  // stored > source fails GEQUAL
            por(xmm15, xmm4);
        } else {
            pcmpgtd(xmm0, xmm4);  // only source > stored passes GREATER
            pcmpeqd(xmm4, xmm4);
            pxor(xmm0, xmm4);
            por(xmm15, xmm0);
        }
    }
    movdqa(Stack(88), xmm3);
    AllRejectedExit();
}

// The masks are read from the draw's data where each write uses them.
void GSDrawScanlineCodeGenerator::ReadMask() {}

// xmm4 := the frame's pixels as stored.
void GSDrawScanlineCodeGenerator::ReadFrame() {
    if (!m_sel.rfb) {
        // Without the read the destination alpha and the blend see a zero frame.
        if (m_sel.date || m_sel.abe || m_sel.aa1)
            pxor(xmm4, xmm4);
        return;
    }
    for (int j = 0; j < 4; j++) {
        LaneAddress(ebx, j);
        if (m_sel.fpsm == 2) {
            movzx(eax, word[rsi + rcx * 2]);
            pinsrd(xmm4, eax, static_cast<u8>(j));
        } else {
            pinsrd(xmm4, dword[rsi + rcx * 2], static_cast<u8>(j));
        }
    }
}

void GSDrawScanlineCodeGenerator::WriteZBuf() {
    movdqa(xmm2, Stack(72));
    if (m_sel.ztest)
        movdqa(xmm3, Stack(88));
    movdqa(xmm0, ptr[r12 + GLOBAL(depthMask)]);
    por(xmm0, xmm15);
    if (AlphaFailMasksDepth())
        por(xmm0, Stack(104));
    if (!m_sel.notest) {
        pcmpeqd(xmm9, xmm9);
        pcmpeqd(xmm9, xmm0);
        movmskps(r11d, xmm9);
    }
    Xmm value = xmm2;
    if (m_sel.ztest && m_sel.zpsm <= 1) {
        // Masked bytes keep what was stored.
        movdqa(xmm9, xmm2);
        pblendvb(xmm9, xmm3);
        value = xmm9;
    }
    StoreLanes(r15d, value.getIdx() == 9 || m_sel.zpsm == 0 ? 0 : m_sel.zpsm == 1 ? 1 : 2, value, xmm2);
}

void GSDrawScanlineCodeGenerator::StoreLanes(const Xbyak::Reg32& group, int kind, const Xbyak::Xmm& whole,
                                             const Xbyak::Xmm& part) {
    for (int j = 0; j < 4; j++) {
        Xbyak::Label skip;
        if (!m_sel.notest) {
            test(r11d, 1 << j);
            jnz(skip, T_NEAR);
        }
        LaneAddress(group, j);
        if (kind == 0) {
            if (j == 0)
                movd(ptr[rsi + rcx * 2], whole);
            else
                pextrd(ptr[rsi + rcx * 2], whole, static_cast<u8>(j));
        } else if (kind == 1) {
            pextrd(eax, part, static_cast<u8>(j));
            and_(eax, 0x00FFFFFF);
            mov(edx, ptr[rsi + rcx * 2]);
            and_(edx, 0xFF000000);
            or_(edx, eax);
            mov(ptr[rsi + rcx * 2], edx);
        } else {
            pextrd(eax, part, static_cast<u8>(j));
            mov(ptr[rsi + rcx * 2], ax);
        }
        L(skip);
    }
}

// The pixels in xmm0 go to memory lane by lane; a lane whose mask is all ones is left alone
// (without notest), and each lane's address wraps at the end of GS memory as the reference's does.
void GSDrawScanlineCodeGenerator::WriteFrame() {
    movdqa(xmm1, ptr[r12 + GLOBAL(frameMask)]);
    por(xmm1, xmm15);
    if (AlphaFailMasksFrame()) {
        movdqa(xmm9, Stack(104));
        if (m_sel.afail == 3) {
            mov(rax, reinterpret_cast<size_t>(&kConstants));
            pand(xmm9, ptr[rax + CONST(topByte)]);
        }
        por(xmm1, xmm9);
    }
    if (m_sel.rfb) {
        movdqa(xmm9, xmm4);
        pand(xmm9, xmm1);
        movdqa(xmm2, xmm1);
        pandn(xmm2, xmm0);
        por(xmm2, xmm9);
        movdqa(xmm0, xmm2);
    }
    if (!m_sel.notest) {
        pcmpeqd(xmm9, xmm9);
        pcmpeqd(xmm9, xmm1);
        movmskps(r11d, xmm9);
    }
    // A 24-bit frame read back is stored whole: the mask already kept its top byte.
    StoreLanes(ebx, m_sel.fpsm == 0 || (m_sel.fpsm == 1 && m_sel.rfb) ? 0 : m_sel.fpsm == 1 ? 1 : 2, xmm0, xmm0);
}

bool GSDrawScanlineCodeGenerator::AlphaFailMasksDepth() const {
    if (!m_fb || m_sel.atst == 1)
        return false;
    return (m_sel.afail == 1 && m_sel.zw) || (m_sel.afail == 3 && !(m_sel.fpsm == 1 && !m_sel.zw));
}

bool GSDrawScanlineCodeGenerator::AlphaFailMasksFrame() const {
    if (!m_fb || m_sel.atst == 1)
        return false;
    return (m_sel.afail == 2 && m_sel.fwrite) || (m_sel.afail == 3 && !(m_sel.fpsm == 1 && !m_sel.zw));
}

// The alpha word (high word of each ga lane) against the reference; the failing lanes are either
// rejected at once or kept on the stack for the masks of the writes.
void GSDrawScanlineCodeGenerator::TestAlpha() {
    if (m_sel.atst == 1)
        return;
    if (m_sel.atst == 0) {
        pcmpeqd(xmm0, xmm0);
    } else {
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        movdqa(xmm0, xmm6);
        psrld(xmm0, 16);
        movdqa(xmm1, ptr[r12 + GLOBAL(alphaRef)]);
        switch (m_sel.atst) {
            case 2:
            case 3:
            case 5:
            case 6:
                pxor(xmm0, ptr[rax + CONST(sign)]);
                pxor(xmm1, ptr[rax + CONST(sign)]);
                if (m_sel.atst <= 3) {
                    pcmpgtd(xmm0, xmm1);
                } else {
                    pcmpgtd(xmm1, xmm0);
                    movdqa(xmm0, xmm1);
                }
                break;
            case 4:
                pcmpeqd(xmm0, xmm1);
                pcmpeqd(xmm1, xmm1);
                pxor(xmm0, xmm1);
                break;
            default:  // 7
                pcmpeqd(xmm0, xmm1);
                break;
        }
    }
    if (m_sel.afail == 0) {
        por(xmm15, xmm0);
        AllRejectedExit();
    } else if (AlphaFailMasksDepth() || AlphaFailMasksFrame()) {
        movdqa(Stack(104), xmm0);
    }
}

void GSDrawScanlineCodeGenerator::TestDestAlpha() {
    movdqa(xmm0, xmm4);
    if (m_sel.fpsm == 2)
        pslld(xmm0, 16);
    psrad(xmm0, 31);  // all ones where the alpha bit is set
    if (m_sel.datm) {
        pcmpeqd(xmm1, xmm1);
        pxor(xmm0, xmm1);
    }
    por(xmm15, xmm0);
    AllRejectedExit();
}

// Cv = (A - B) * C + D per colour word, with the frame's colour from xmm4 split like the source's
// rb and ga pairs; the alpha words keep the source alpha.
void GSDrawScanlineCodeGenerator::AlphaBlend() {
    mov(rax, reinterpret_cast<size_t>(&kConstants));
    if (m_sel.fpsm == 2) {
        movdqa(xmm2, xmm4);
        pslld(xmm2, 3);
        pand(xmm2, ptr[rax + CONST(red16)]);
        movdqa(xmm0, xmm4);
        pslld(xmm0, 9);
        pand(xmm0, ptr[rax + CONST(blue16)]);
        por(xmm2, xmm0);
        movdqa(xmm3, xmm4);
        psrld(xmm3, 2);
        pand(xmm3, ptr[rax + CONST(red16)]);
        movdqa(xmm0, xmm4);
        pslld(xmm0, 8);
        pand(xmm0, ptr[rax + CONST(alpha16)]);
        por(xmm3, xmm0);
    } else {
        movdqa(xmm2, xmm4);
        pand(xmm2, ptr[rax + CONST(bytePairs)]);
        movdqa(xmm3, xmm4);
        psrld(xmm3, 8);
        pand(xmm3, ptr[rax + CONST(bytePairs)]);
    }
    // xmm1 := the factor C in both words of each lane.
    if (m_sel.abc == 0 || m_sel.abc == 1) {
        movdqa(xmm1, m_sel.abc == 0 ? xmm6 : xmm3);
        psrld(xmm1, 16);
        psllw(xmm1, 7);
        pshuflw(xmm1, xmm1, 0xA0);
        pshufhw(xmm1, xmm1, 0xA0);
    } else {
        // The reserved C = 3 takes the fixed factor, as C = 2 does.
        movzx(eax, word[r12 + GLOBAL(blendFix)]);
        movd(xmm1, eax);
        pshuflw(xmm1, xmm1, 0);
        pshufd(xmm1, xmm1, 0);
    }
    BlendChannels(xmm5, xmm2, false);
    BlendChannels(xmm6, xmm3, true);
}

void GSDrawScanlineCodeGenerator::BlendChannels(const Xmm& cs, const Xmm& cd, bool alphaPair) {
    auto input = [&](int which) -> const Xmm* { return which == 0 ? &cs : which == 1 ? &cd : nullptr; };
    const Xmm* A = input(m_sel.aba == 3 ? 0 : static_cast<int>(m_sel.aba));
    const Xmm* B = input(static_cast<int>(m_sel.abb));
    const Xmm* D = m_sel.abd == 3 ? (m_sel.aba == m_sel.abb ? &cs : nullptr) : input(static_cast<int>(m_sel.abd));
    if (m_sel.aba == m_sel.abb) {
        if (D)
            movdqa(xmm9, *D);
        else
            pxor(xmm9, xmm9);
    } else {
        if (A)
            movdqa(xmm9, *A);
        else
            pxor(xmm9, xmm9);
        if (B)
            psubw(xmm9, *B);
        if (!(m_sel.abc == 1 && m_sel.fpsm == 1)) {
            psllw(xmm9, 2);
            pmulhw(xmm9, xmm1);
        }
        if (D)
            paddw(xmm9, *D);
    }
    if (m_sel.pabe) {
        // Lanes whose source alpha lacks bit 7 keep the source colour.
        mov(rax, reinterpret_cast<size_t>(&kConstants));
        movdqa(xmm0, xmm6);
        psrld(xmm0, 16);
        pand(xmm0, ptr[rax + CONST(bit7)]);
        pcmpeqd(xmm0, ptr[rax + CONST(zero)]);
        pblendvb(xmm9, cs);
    }
    if (alphaPair)
        pblendw(xmm9, cs, 0xAA);
    movdqa(cs, xmm9);
}

}  // namespace isa_native
