// The bulk swizzle code of GS local memory: host-to-local writers, local-to-host reader, block and
// rectangle texture readers. Compiled once for the build's vector instruction set (byte shuffles).
#pragma once

#include "GS/GSLocalMemory.h"

namespace isa_native {
// The class has no data members and every method is static, so each call works on the local memory
// passed in as mem, and state that must survive a call has to travel through the parameters.
class GSLocalMemoryFunctions {
public:
// tx and ty are non-const references, so a writer can hand an updated position back to its caller.
// The three macros are undefined at the end of the class, so definitions elsewhere can't rely on
// them.
#define ZV_WRITER_ARGS                                                                                    \
    GSLocalMemory &mem, int &tx, int &ty, const u8 *src, int len, const GIFRegBITBLTBUF &BITBLTBUF,      \
        const GIFRegTRXPOS &TRXPOS, const GIFRegTRXREG &TRXREG
#define ZV_BLOCK_ARGS const GSLocalMemory &mem, u32 bp, u8 *dst, int dstpitch, const GIFRegTEXA &TEXA
#define ZV_RECT_ARGS \
    GSLocalMemory &mem, const GSOffset &off, const GSVector4i &r, u8 *dst, int dstpitch, const GIFRegTEXA &TEXA

    static void PopulateFunctions(GSLocalMemory& mem);

    static void WriteImageX(ZV_WRITER_ARGS);
    // The four numbers are compile-time constants, so each combination is a separate function. Its
    // body must be visible, or explicitly instantiated, wherever one is used.
    template <int psm, int bsx, int bsy, int trbpp>
    static void WriteImage(ZV_WRITER_ARGS);
    static void WriteImage24(ZV_WRITER_ARGS);
    static void WriteImage24Z(ZV_WRITER_ARGS);
    static void WriteImage8H(ZV_WRITER_ARGS);
    static void WriteImage4HL(ZV_WRITER_ARGS);
    static void WriteImage4HH(ZV_WRITER_ARGS);

    // The list is spelled out because the direction is reversed: mem is const and dst is written,
    // while tx and ty stay references.
    static void ReadImageX(const GSLocalMemory& mem, int& tx, int& ty, u8* dst, int len,
                           const GIFRegBITBLTBUF& BITBLTBUF, const GIFRegTRXPOS& TRXPOS, const GIFRegTRXREG& TRXREG);

    // One shared parameter list gives these static readers the same function pointer type, so any
    // of them can fill the same slot.
    static void ReadTextureBlock32(ZV_BLOCK_ARGS);
    static void ReadTextureBlock24(ZV_BLOCK_ARGS);
    static void ReadTextureBlock16(ZV_BLOCK_ARGS);
    static void ReadTextureBlock8(ZV_BLOCK_ARGS);
    static void ReadTextureBlock8P(ZV_BLOCK_ARGS);
    static void ReadTextureBlock4(ZV_BLOCK_ARGS);
    static void ReadTextureBlock4P(ZV_BLOCK_ARGS);
    static void ReadTextureBlock8H(ZV_BLOCK_ARGS);
    static void ReadTextureBlock8HP(ZV_BLOCK_ARGS);
    static void ReadTextureBlock4HL(ZV_BLOCK_ARGS);
    static void ReadTextureBlock4HLP(ZV_BLOCK_ARGS);
    static void ReadTextureBlock4HH(ZV_BLOCK_ARGS);
    static void ReadTextureBlock4HHP(ZV_BLOCK_ARGS);

    static void ReadTexture32(ZV_RECT_ARGS);
    static void ReadTexture24(ZV_RECT_ARGS);
    static void ReadTexture16(ZV_RECT_ARGS);
    static void ReadTexture8(ZV_RECT_ARGS);
    static void ReadTexture8P(ZV_RECT_ARGS);
    static void ReadTexture4(ZV_RECT_ARGS);
    static void ReadTexture4P(ZV_RECT_ARGS);
    static void ReadTexture8H(ZV_RECT_ARGS);
    static void ReadTexture8HP(ZV_RECT_ARGS);
    static void ReadTexture4HL(ZV_RECT_ARGS);
    static void ReadTexture4HLP(ZV_RECT_ARGS);
    static void ReadTexture4HH(ZV_RECT_ARGS);
    static void ReadTexture4HHP(ZV_RECT_ARGS);
    static void ReadTextureGPU24(ZV_RECT_ARGS);

#undef ZV_WRITER_ARGS
#undef ZV_BLOCK_ARGS
#undef ZV_RECT_ARGS
};
}  // namespace isa_native
