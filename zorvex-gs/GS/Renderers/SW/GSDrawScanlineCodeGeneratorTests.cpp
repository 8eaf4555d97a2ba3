#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"

#include <cstddef>

namespace isa_native {

using namespace Xbyak::util;

namespace {
#define GLOBAL(member) GlobalOffset(&GSScanlineGlobalData::member)
// Lane j of a group lies 0, 2, 8 or 10 halfwords after the group's address.
constexpr int kLaneHalfwords[4] = {0, 2, 8, 10};
}  // namespace

// xmm1 := the lanes that must not be written: the frame mask merged with the rejected lanes.
void GSDrawScanlineCodeGenerator::ReadMask() {
    movdqa(xmm1, ptr[r12 + GLOBAL(frameMask)]);
    if (!m_sel.notest)
        por(xmm1, xmm15);
}

// The pixels in xmm0 go to memory lane by lane; a lane whose mask is all ones is left alone
// (without notest), and each lane's address wraps at the end of GS memory as the reference's does.
void GSDrawScanlineCodeGenerator::WriteFrame() {
    mov(ecx, ptr[r9]);
    add(ecx, ptr[r10]);
    if (!m_sel.notest) {
        pcmpeqd(xmm2, xmm2);
        pcmpeqd(xmm2, xmm1);
        movmskps(eax, xmm2);
    }
    for (int j = 0; j < 4; j++) {
        Xbyak::Label skip;
        if (!m_sel.notest) {
            test(eax, 1 << j);
            jnz(skip, T_NEAR);
        }
        lea(edx, ptr[rcx + kLaneHalfwords[j]]);
        and_(edx, 0x1FFFFF);
        if (j == 0)
            movd(ptr[rsi + rdx * 2], xmm0);
        else
            pextrd(ptr[rsi + rdx * 2], xmm0, static_cast<u8>(j));
        L(skip);
    }
}

}  // namespace isa_native
