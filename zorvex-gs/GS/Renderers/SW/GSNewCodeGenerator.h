// The assembler the software renderer's run-time generators write through. Vector instructions are
// called by their SSE names and come out in the legacy encoding or, on processors with AVX, in the
// VEX encoding with the destination repeated as the first source, so one generator body serves both.
// The code buffer belongs to the caller: nothing here allocates or changes memory protection.
#pragma once

#include "GS/GSUtil.h"
#include "common/Assertions.h"

#include <xbyak/xbyak.h>

#include <cstddef>

// Wrappers that hide the base class methods of the same name, so a generator's plain call picks
// the encoding here. The choice is made while code is generated; the emitted code holds no test of
// the processor. Hiding works by name: once a name such as movq is declared here, its other base
// overloads are out of reach for an unqualified call, so an operand form that is absent below must
// be added to the lists first. Instructions not named here go straight to Xbyak.
class GSNewCodeGenerator : public Xbyak::CodeGenerator {
public:
    using Xmm = Xbyak::Xmm;
    using Operand = Xbyak::Operand;
    using Address = Xbyak::Address;
    using Reg32 = Xbyak::Reg32;

    // True for AVX2 processors as well, since the constructor compares with >=. Each flag is
    // const, so one generator cannot change its encoding halfway through a function.
    const bool hasAVX;
    const bool hasAVX2;
    const bool hasFMA;

    // The buffer must hold maxSize bytes and outlive the generated code, which runs from it in
    // place. FMA is read from its own processor flag and is not inferred from the vector level, so
    // code that wants vfmadd213ps has to test hasFMA, not hasAVX2.
    GSNewCodeGenerator(size_t maxSize, void* code)
        : Xbyak::CodeGenerator(maxSize, code),
          hasAVX(g_cpu.vectorISA >= ProcessorFeatures::VectorISA::AVX),
          hasAVX2(g_cpu.vectorISA >= ProcessorFeatures::VectorISA::AVX2),
          hasFMA(g_cpu.hasFMA) {}

// Destructive two-operand forms: op x, src or vop x, x, src.
#define ZV_SSE_2(name)                                      \
    void name(const Xmm& x, const Operand& src) {           \
        if (hasAVX)                                         \
            Xbyak::CodeGenerator::v##name(x, x, src);       \
        else                                                \
            Xbyak::CodeGenerator::name(x, src);             \
    }
// Two-operand forms with an immediate whose destination is also a source (shufps, pblendw).
#define ZV_SSE_2I(name)                                                 \
    void name(const Xmm& x, const Operand& src, u8 imm) {               \
        if (hasAVX)                                                     \
            Xbyak::CodeGenerator::v##name(x, x, src, imm);              \
        else                                                            \
            Xbyak::CodeGenerator::name(x, src, imm);                    \
    }
// Forms without a second source: the operands stay as they are.
#define ZV_SSE_MOV(name, D, S)                    \
    void name(const D& x, const S& src) {         \
        if (hasAVX)                               \
            Xbyak::CodeGenerator::v##name(x, src); \
        else                                      \
            Xbyak::CodeGenerator::name(x, src);   \
    }
// The destination of these is written without being read, so the VEX form takes no repeated first
// source: pshufd(xmm1, xmm0, 0x44) becomes vpshufd xmm1, xmm0, 0x44. An instruction that merges
// into its destination belongs in ZV_SSE_2I instead.
#define ZV_SSE_MOVI(name, D)                                   \
    void name(const D& x, const Operand& src, u8 imm) {        \
        if (hasAVX)                                            \
            Xbyak::CodeGenerator::v##name(x, src, imm);        \
        else                                                   \
            Xbyak::CodeGenerator::name(x, src, imm);           \
    }
// Shifts by an immediate count.
#define ZV_SSE_SHIFT(name)                                 \
    void name(const Xmm& x, const Operand& count) {        \
        if (hasAVX)                                        \
            Xbyak::CodeGenerator::v##name(x, x, count);    \
        else                                               \
            Xbyak::CodeGenerator::name(x, count);          \
    }                                                      \
    void name(const Xmm& x, int imm) {                     \
        if (hasAVX)                                        \
            Xbyak::CodeGenerator::v##name(x, x, imm);      \
        else                                               \
            Xbyak::CodeGenerator::name(x, imm);            \
    }

    // Each instruction has to sit in the group that matches its operand shape, because the macro
    // decides whether x is passed twice. The movss entries cover loads and stores alone: between
    // two registers movss merges lanes, and its VEX form then needs a third operand. A load with
    // movss clears the upper three lanes, in either encoding.
    ZV_SSE_2(addps) ZV_SSE_2(addpd) ZV_SSE_2(subpd) ZV_SSE_2(mulps) ZV_SSE_2(mulpd) ZV_SSE_2(divps) ZV_SSE_2(subps)
    ZV_SSE_2(minps) ZV_SSE_2(maxps) ZV_SSE_2(orps) ZV_SSE_2(xorps) ZV_SSE_2(unpcklpd)
    ZV_SSE_2(paddd) ZV_SSE_2(paddw) ZV_SSE_2(psubd) ZV_SSE_2(psubw) ZV_SSE_2(pmaxsw) ZV_SSE_2(pminsw)
    ZV_SSE_2(pminud) ZV_SSE_2(pcmpeqd) ZV_SSE_2(pcmpeqw) ZV_SSE_2(pcmpgtd) ZV_SSE_2(pand) ZV_SSE_2(pandn)
    ZV_SSE_2(por) ZV_SSE_2(pxor) ZV_SSE_2(pmullw) ZV_SSE_2(pmulhw) ZV_SSE_2(punpcklwd) ZV_SSE_2(punpckhwd)
    ZV_SSE_2(punpckldq) ZV_SSE_2(punpckhdq) ZV_SSE_2(punpcklqdq) ZV_SSE_2(packusdw) ZV_SSE_2(packssdw)
    ZV_SSE_2(packuswb)
    ZV_SSE_2I(shufps) ZV_SSE_2I(pblendw)
    ZV_SSE_SHIFT(psllw) ZV_SSE_SHIFT(psrlw) ZV_SSE_SHIFT(psraw) ZV_SSE_SHIFT(pslld) ZV_SSE_SHIFT(psrld)
    ZV_SSE_SHIFT(psrad)
    ZV_SSE_MOV(movaps, Xmm, Operand) ZV_SSE_MOV(movdqa, Xmm, Operand) ZV_SSE_MOV(movaps, Address, Xmm)
    ZV_SSE_MOV(movdqa, Address, Xmm) ZV_SSE_MOV(movq, Address, Xmm) ZV_SSE_MOV(movd, Xmm, Address)
    ZV_SSE_MOV(movd, Xmm, Reg32) ZV_SSE_MOV(movd, Reg32, Xmm) ZV_SSE_MOV(movd, Address, Xmm)
    ZV_SSE_MOV(cvttps2dq, Xmm, Operand) ZV_SSE_MOV(cvtps2dq, Xmm, Operand) ZV_SSE_MOV(cvtdq2ps, Xmm, Operand)
    ZV_SSE_MOV(cvtps2pd, Xmm, Operand) ZV_SSE_MOV(cvtpd2ps, Xmm, Operand) ZV_SSE_MOV(cvttpd2dq, Xmm, Operand) ZV_SSE_MOV(cvtpd2dq, Xmm, Operand)
    ZV_SSE_MOV(movddup, Xmm, Operand) ZV_SSE_MOV(pmovzxbw, Xmm, Operand) ZV_SSE_MOV(movss, Xmm, Address)
    ZV_SSE_MOV(movss, Address, Xmm) ZV_SSE_MOV(pmovmskb, Reg32, Xmm) ZV_SSE_MOV(movmskps, Reg32, Xmm)
    ZV_SSE_MOVI(pshufd, Xmm) ZV_SSE_MOVI(pshufhw, Xmm) ZV_SSE_MOVI(pshuflw, Xmm) ZV_SSE_MOVI(roundpd, Xmm)
    ZV_SSE_MOVI(roundps, Xmm)

#undef ZV_SSE_2
#undef ZV_SSE_2I
#undef ZV_SSE_MOV
#undef ZV_SSE_MOVI
#undef ZV_SSE_SHIFT

    void cvttsd2si(const Xbyak::Reg64& r, const Operand& src) {
        // Truncates toward zero whatever the rounding mode. The destination is a general register,
        // so there is no vector source to repeat in the VEX form.
        if (hasAVX)
            Xbyak::CodeGenerator::vcvttsd2si(r, src);
        else
            Xbyak::CodeGenerator::cvttsd2si(r, src);
    }
    void pextrd(const Operand& dst, const Xmm& x, u8 imm) {
        // The lane number imm counts from 0 at the low end; dst may be a 32-bit register or
        // memory, which is why it is passed on as an Operand.
        if (hasAVX)
            Xbyak::CodeGenerator::vpextrd(dst, x, imm);
        else
            Xbyak::CodeGenerator::pextrd(dst, x, imm);
    }
    void pextrw(const Reg32& dst, const Xmm& x, u8 imm) {
        // The word arrives zero-extended in the 32-bit register. Code that treats it as signed
        // must extend it afterwards, as FetchTexels does with movsx before it scales the
        // coordinate.
        if (hasAVX)
            Xbyak::CodeGenerator::vpextrw(dst, x, imm);
        else
            Xbyak::CodeGenerator::pextrw(dst, x, imm);
    }
    void pinsrd(const Xmm& x, const Operand& src, u8 imm) {
        // The three lanes other than imm are kept, so x is a source too and is repeated in the VEX
        // form. Filling a whole register takes four calls, with imm 0 to 3.
        if (hasAVX)
            Xbyak::CodeGenerator::vpinsrd(x, x, src, imm);
        else
            Xbyak::CodeGenerator::pinsrd(x, src, imm);
    }
    // The blend mask is xmm0 in both encodings, so blending code holds it there either way.
    void pblendvb(const Xmm& x, const Operand& src) {
        // A byte comes from src where the top bit of the matching mask byte is set, and stays as
        // it was in x otherwise. The VEX form could name another mask register, but the legacy one
        // reads xmm0 implicitly, so xmm0 is named here to keep both the same.
        if (hasAVX)
            Xbyak::CodeGenerator::vpblendvb(x, x, src, Xbyak::util::xmm0);
        else
            Xbyak::CodeGenerator::pblendvb(x, src);
    }

// VEX-only forms, emitted exactly as passed. A call without the flag is a generator defect.
#define ZV_VEX_ONLY(flag, name)                                                   \
    template <typename... Args>                                                   \
    void name(const Args&... args) {                                              \
        if (!flag)                                                                \
            zvFailRel("used AVX instruction in SSE code");                        \
        Xbyak::CodeGenerator::name(args...);                                      \
    }
    // The flag given with each name is tested when the call is made during generation, so a wrong
    // call stops there and not when the emitted code runs. A body that uses these needs its own
    // branch on the same flag, with an SSE alternative, as the hasFMA branch of SampleTextureLOD
    // shows.
    ZV_VEX_ONLY(hasAVX, vpand) ZV_VEX_ONLY(hasAVX, vmulps) ZV_VEX_ONLY(hasAVX, vshufps)
    ZV_VEX_ONLY(hasAVX, vpsrlw) ZV_VEX_ONLY(hasAVX, vpsrld) ZV_VEX_ONLY(hasAVX, vpunpcklwd)
    ZV_VEX_ONLY(hasAVX, vpunpckhwd) ZV_VEX_ONLY(hasAVX, vpunpckldq) ZV_VEX_ONLY(hasAVX, vpunpckhdq)
    ZV_VEX_ONLY(hasAVX, vpblendvb) ZV_VEX_ONLY(hasAVX, vmulsd) ZV_VEX_ONLY(hasAVX, vcvtss2sd)
    ZV_VEX_ONLY(hasAVX, vbroadcastss) ZV_VEX_ONLY(hasAVX, vmovaps) ZV_VEX_ONLY(hasAVX, vmovdqa)
    ZV_VEX_ONLY(hasAVX, vaddps) ZV_VEX_ONLY(hasAVX, vcvttps2dq) ZV_VEX_ONLY(hasAVX, vpshufd)
    ZV_VEX_ONLY(hasAVX, vpackusdw) ZV_VEX_ONLY(hasAVX, vpaddw)
    ZV_VEX_ONLY(hasAVX2, vpbroadcastw) ZV_VEX_ONLY(hasAVX2, vpbroadcastd) ZV_VEX_ONLY(hasAVX2, vpgatherdd)
    ZV_VEX_ONLY(hasAVX2, vinserti128) ZV_VEX_ONLY(hasAVX2, vextracti128) ZV_VEX_ONLY(hasAVX2, vpsravd)
    ZV_VEX_ONLY(hasAVX2, vpsrlvd)
    ZV_VEX_ONLY(hasFMA, vfmadd213ps)
#undef ZV_VEX_ONLY
};
