#include "GS/Renderers/SW/GSDrawScanline.h"
#include "GS/Renderers/SW/GSDrawScanlineCodeGenerator.h"
#include "GS/Renderers/SW/GSVertexSW.h"

#include <cstddef>
#include <utility>

namespace isa_native {

using namespace Xbyak::util;

namespace {
#define LOCAL(member) static_cast<int>(offsetof(GSScanlineLocalData, member))
#define GLOBAL(member) GlobalOffset(&GSScanlineGlobalData::member)
#define VERTEX(member) static_cast<int>(offsetof(GSVertexSW, member))
constexpr int kLaneOffsetSize = sizeof(GSScanlineLocalData::LaneOffset);
#define LANE(member) static_cast<int>(offsetof(GSScanlineLocalData::LaneOffset, member))

bool WithinRel32(const void* from, const void* to) {
    const s64 d = reinterpret_cast<intptr_t>(to) - reinterpret_cast<intptr_t>(from);
    return d > -(s64{1} << 31) + (1 << 20) && d < (s64{1} << 31) - (1 << 20);
}
}  // namespace

GSDrawScanlineCodeGenerator::GSDrawScanlineCodeGenerator(u64 key, void* code, size_t maxSize)
    : GSNewCodeGenerator(maxSize, code), m_sel(key) {
    m_fb = m_sel.fwrite || m_sel.ftest;
    m_zb = m_sel.zw || m_sel.ztest;
    m_sprite = m_sel.prim == GS_SPRITE_CLASS;
    m_tex = m_fb && m_sel.tfx != 4;
}

// Every stage, for every frame and depth format but the fourth class where that buffer is used.
// The class of a buffer a draw does not touch stays 3 (the selector's start value), and the code
// never looks at it then: most draws without depth are such keys.
bool GSDrawScanlineCodeGenerator::IsGenerated(u64 key) {
    const GSScanlineSelector s(key);
    const bool fb = s.fwrite || s.ftest, zb = s.zw || s.ztest;
    return !(fb && s.fpsm == 3) && !(zb && s.zpsm == 3);
}

void GSDrawScanlineCodeGenerator::ReferenceStub() {
    const void* target = reinterpret_cast<const void*>(static_cast<GSDrawScanlinePtr>(&GSDrawScanline::CDrawScanline));
    if (WithinRel32(getCode(), target)) {
        jmp(target, T_NEAR);
    } else {
        mov(rax, reinterpret_cast<size_t>(target));
        jmp(rax);
    }
}

void GSDrawScanlineCodeGenerator::Generate() {
    if (GSDrawScanline::ShouldUseCDrawScanline(m_sel.key)) {
        ReferenceStub();
        return;
    }
    mov(ptr[rsp - 8], rbx);
    mov(ptr[rsp - 16], r12);
    mov(ptr[rsp - 24], r13);
    mov(ptr[rsp - 32], r14);
    mov(ptr[rsp - 40], r15);
    sub(rsp, kFrame);
    mov(r14, reinterpret_cast<size_t>(&g_const_128b[0][0]));
    mov(r12, ptr[r8 + LOCAL(global)]);

    Init();
    if (!m_sel.edge)
        align(16);
    Xbyak::Label loop;
    L(loop);
    mov(ebx, ptr[r9]);
    add(ebx, ptr[r10]);
    mov(r15d, ptr[r9 + 4]);
    add(r15d, ptr[r10 + 4]);
    if (m_zb)
        TestZ();
    if (m_fb) {
        if (m_tex && m_sel.mmin)
            SampleTextureLOD();
        else if (m_tex)
            SampleTexture();
        ColorTFX();
        if (m_sel.aa1)
            Coverage();
        TestAlpha();
        if (m_sel.fwrite && m_sel.fge)
            Fog();
        ReadFrame();
        if (m_sel.date && (m_sel.fpsm == 0 || m_sel.fpsm == 2))
            TestDestAlpha();
    }
    ReadMask();
    if (m_sel.zw)
        WriteZBuf();
    if (m_sel.fwrite) {
        if (m_sel.abe || m_sel.aa1)
            AlphaBlend();
        ColorOutput();
        WriteFrame();
    }
    L(m_step);
    if (!m_sel.edge) {
        test(edi, edi);
        jle(m_exit, T_NEAR);
        Step();
        jmp(loop, T_NEAR);
    }
    L(m_exit);
    add(rsp, kFrame);
    mov(rbx, ptr[rsp - 8]);
    mov(r12, ptr[rsp - 16]);
    mov(r13, ptr[rsp - 24]);
    mov(r14, ptr[rsp - 32]);
    mov(r15, ptr[rsp - 40]);
    ret();
}

// Arguments: edi pixels, esi left, edx top, rcx scan, r8 local. From here on: edi the remaining
// steps, rbx the group's x, r9 the row's offset pair, r10 the group's column pair, rsi the lane
// offsets and later the memory base, xmm15 the rejected lanes, xmm13/xmm14 the running colour.
void GSDrawScanlineCodeGenerator::Init() {
    mov(edx, edx);  // the upper half of an int argument is undefined
    if (!m_sel.notest) {
        mov(ebx, esi);
        and_(esi, 3);
        sub(ebx, esi);
        lea(edi, ptr[rdi + rsi - 4]);
        mov(eax, edi);
        sar(eax, 31);
        and_(eax, edi);
        shl(eax, 4);
        cdqe();
        shl(esi, 4);
        movdqa(xmm15, ptr[rsi + r14]);
        por(xmm15, ptr[rax + r14 + 0x70]);
        imul(esi, esi, kLaneOffsetSize / 16);
    } else {
        mov(ebx, esi);
        xor_(esi, esi);
        lea(edi, ptr[rdi - 4]);
        // Lanes rejected by a test stay rejected for the rest of the span, as in the reference.
        pxor(xmm15, xmm15);
    }
    mov(rax, ptr[r12 + GLOBAL(rowOffsets)]);
    lea(r9, ptr[rax + rdx * 8]);
    mov(rax, ptr[r12 + GLOBAL(columnOffsets)]);
    lea(r10, ptr[rax + rbx * 2]);
    lea(rsi, ptr[r8 + rsi + LOCAL(laneOffset)]);

    if (m_zb && !m_sprite) {
        if (m_sel.zequal) {
            cvttsd2si(rax, ptr[rcx + VERTEX(position) + 8]);
            movd(xmm9, eax);
            pshufd(xmm9, xmm9, 0);
            movdqa(Stack(56), xmm9);
        } else {
            movddup(xmm1, ptr[rcx + VERTEX(position) + 8]);
            cvtps2pd(xmm7, ptr[rsi + LANE(z)]);
            addpd(xmm7, xmm1);
            cvtps2pd(xmm8, ptr[rsi + LANE(z) + 8]);
            addpd(xmm8, xmm1);
        }
    }
    if (m_sel.fwrite && m_sel.fge && !m_sprite) {
        // The fog factor of each lane in both its words, stepped per group on the stack.
        movss(xmm0, ptr[rcx + VERTEX(texCoord) + 12]);
        cvttps2dq(xmm0, xmm0);
        punpcklwd(xmm0, xmm0);
        pshufd(xmm0, xmm0, 0);
        paddw(xmm0, ptr[rsi + LANE(f)]);
        movdqa(Stack(120), xmm0);
    }
    if (m_fb && m_sel.edge) {
        // The coverage the edge walker left in the low half of x, as alpha in each lane's high word.
        movd(xmm0, ptr[rcx]);
        pslld(xmm0, 16);
        psrld(xmm0, 25);
        pslld(xmm0, 16);
        pshufd(xmm0, xmm0, 0);
        movdqa(Scratch(6), xmm0);
    }
    if (m_sel.fwrite && m_sel.dthe && m_sel.fpsm == 2) {
        // The row's dither words: (e, e) for the r and b pairs, (e, 0) for the g and a pairs.
        mov(rax, ptr[r12 + GLOBAL(ditherTable)]);
        mov(r11d, edx);
        and_(r11d, 3);
        shl(r11d, 5);
        add(rax, r11);
        movdqa(xmm0, ptr[rax]);
        pshuflw(xmm0, xmm0, 0xA0);
        pshufhw(xmm0, xmm0, 0xA0);
        movdqa(ptr[r8 + LOCAL(temp.texelRB)], xmm0);
        movdqa(xmm0, ptr[rax + 16]);
        pcmpeqd(xmm1, xmm1);
        psrld(xmm1, 16);
        pand(xmm0, xmm1);
        movdqa(ptr[r8 + LOCAL(temp.texelGA)], xmm0);
    }
    if (m_tex) {
        if (m_sel.fst) {
            cvttps2dq(xmm0, ptr[rcx + VERTEX(texCoord)]);
            pshufd(xmm10, xmm0, 0);
            pshufd(xmm11, xmm0, 0x55);
            paddd(xmm10, ptr[rsi + LANE(s)]);
            // An unmipmapped sprite's v is the same in every lane of the span.
            if (!(m_sprite && m_sel.mmin == 0))
                paddd(xmm11, ptr[rsi + LANE(t)]);
        } else {
            movaps(xmm0, ptr[rcx + VERTEX(texCoord)]);
            pshufd(xmm10, xmm0, 0);
            pshufd(xmm11, xmm0, 0x55);
            pshufd(xmm12, xmm0, 0xAA);
            addps(xmm10, ptr[rsi + LANE(s)]);
            addps(xmm11, ptr[rsi + LANE(t)]);
            addps(xmm12, ptr[rsi + LANE(q)]);
        }
        // Wrap bounds and repeat masks, one word broadcast each, for the whole span.
        const std::pair<int, int> bounds[4] = {{GLOBAL(uvMin), LOCAL(temp.z)},
                                               {GLOBAL(uvMax), LOCAL(temp.zSrc)},
                                               {GLOBAL(uvMin) + 8, LOCAL(temp.zDst)},
                                               {GLOBAL(uvMax) + 8, LOCAL(temp.vFrac)}};
        for (const auto& [from, to] : bounds) {
            movzx(eax, word[r12 + from]);
            movd(xmm0, eax);
            pshuflw(xmm0, xmm0, 0);
            pshufd(xmm0, xmm0, 0);
            movdqa(ptr[r8 + to], xmm0);
        }
        const std::pair<int, int> masks[2] = {{GLOBAL(uvMask), LOCAL(temp.coverage)},
                                              {GLOBAL(uvMask) + 8, LOCAL(temp.lodLevel)}};
        for (const auto& [from, to] : masks) {
            mov(eax, ptr[r12 + from]);
            neg(eax);
            sbb(eax, eax);
            movd(xmm0, eax);
            pshufd(xmm0, xmm0, 0);
            movdqa(ptr[r8 + to], xmm0);
        }
        mov(r13, ptr[r12 + GLOBAL(textures)]);
    }
    const bool colorPrepared = !(m_sel.tfx == 1 && m_sel.tcc);
    if (m_fb && colorPrepared) {
        if (m_sel.iip) {
            cvttps2dq(xmm6, ptr[rcx + VERTEX(color)]);
            pshufd(xmm5, xmm6, 0x4E);
            punpcklwd(xmm6, xmm5);
            pshufd(xmm13, xmm6, 0);
            pshufd(xmm14, xmm6, 0xAA);
            paddw(xmm13, ptr[rsi + LANE(rb)]);
            paddw(xmm14, ptr[rsi + LANE(ga)]);
        } else {
            movdqa(xmm13, ptr[r8 + LOCAL(flatColor.rb)]);
            movdqa(xmm14, ptr[r8 + LOCAL(flatColor.ga)]);
        }
        movdqa(xmm5, xmm13);
        movdqa(xmm6, xmm14);
    }
    mov(rsi, ptr[r12 + GLOBAL(localMemory)]);
}

void GSDrawScanlineCodeGenerator::Step() {
    sub(edi, 4);
    add(r10, 8);
    if (m_zb && !m_sprite && !m_sel.zequal) {
        addpd(xmm7, ptr[r8 + LOCAL(groupStep.z)]);
        addpd(xmm8, ptr[r8 + LOCAL(groupStep.z)]);
    }
    if (m_sel.fwrite && m_sel.fge && !m_sprite) {
        movdqa(xmm0, Stack(120));
        paddw(xmm0, ptr[r8 + LOCAL(groupStep.f)]);
        movdqa(Stack(120), xmm0);
    }
    if (m_tex) {
        if (m_sel.fst) {
            movdqa(xmm0, ptr[r8 + LOCAL(groupStep.stq)]);
            pshufd(xmm1, xmm0, 0);
            paddd(xmm10, xmm1);
            if (!(m_sprite && m_sel.mmin == 0)) {
                pshufd(xmm1, xmm0, 0x55);
                paddd(xmm11, xmm1);
            }
        } else {
            movaps(xmm0, ptr[r8 + LOCAL(groupStep.stq)]);
            pshufd(xmm1, xmm0, 0);
            addps(xmm10, xmm1);
            pshufd(xmm1, xmm0, 0x55);
            addps(xmm11, xmm1);
            pshufd(xmm1, xmm0, 0xAA);
            addps(xmm12, xmm1);
        }
    }
    const bool colorPrepared = !(m_sel.tfx == 1 && m_sel.tcc);
    if (m_fb && colorPrepared) {
        if (m_sel.iip) {
            movdqa(xmm0, ptr[r8 + LOCAL(groupStep.c)]);
            pshufd(xmm5, xmm0, 0);
            pshufd(xmm6, xmm0, 0x55);
            paddw(xmm13, xmm5);
            paddw(xmm14, xmm6);
            pxor(xmm0, xmm0);
            pmaxsw(xmm13, xmm0);
            pmaxsw(xmm14, xmm0);
        }
        // The group's stages overwrote the working copies.
        movdqa(xmm5, xmm13);
        movdqa(xmm6, xmm14);
    }
    if (!m_sel.notest) {
        mov(eax, edi);
        sar(eax, 31);
        and_(eax, edi);
        shl(eax, 4);
        cdqe();
        movdqa(xmm15, ptr[rax + r14 + 0x70]);
    }
}

}  // namespace isa_native
