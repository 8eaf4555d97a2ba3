// The GS registers the GIF writes, in their published layouts: one 64-bit value each in the A+D
// form, the 128-bit PACKED forms of the registers PACKED data carries, and the GIF tag.
#pragma once

#include "GS/GSRegs.h"
#include "common/Types.h"

#include <cstring>

// Overlays named bit fields, lowest bits first, on one 64-bit value. Both constructors write
// through U64, so a default register is all zero and a raw write can be wrapped directly. The size
// check fails the build if a field list grows past 64 bits.
#define ZV_GIFREG64(name, ...)                \
    union name {                              \
        struct {                              \
            __VA_ARGS__                       \
        };                                    \
        u64 U64;                              \
        u32 U32[2];                           \
        name() : U64(0) {}                    \
        explicit name(u64 v) : U64(v) {}      \
    };                                        \
    static_assert(sizeof(name) == 8)

ZV_GIFREG64(GIFRegPRMODECONT, u64 AC : 1; u64 _PAD1 : 63;);
// _PRIM only holds the place of the three lowest bits, which puts IIP at bit 3 and FIX at bit 10.
ZV_GIFREG64(GIFRegPRMODE,
    u64 _PRIM : 3; u64 IIP : 1; u64 TME : 1; u64 FGE : 1; u64 ABE : 1; u64 AA1 : 1; u64 FST : 1; u64 CTXT : 1;
    u64 FIX : 1; u64 _PAD2 : 53;);
ZV_GIFREG64(GIFRegSCANMSK, u64 MSK : 2; u64 _PAD1 : 62;);
ZV_GIFREG64(GIFRegFOGCOL, u64 FCR : 8; u64 FCG : 8; u64 FCB : 8; u64 _PAD1 : 40;);
// Each entry is 3 bits in a 4-bit cell, so DMyx starts at bit 4 * (4 * y + x): DM21 is at bit 36.
// The fields read as unsigned, 0 to 7.
ZV_GIFREG64(GIFRegDIMX,
    u64 DM00 : 3; u64 _PAD00 : 1; u64 DM01 : 3; u64 _PAD01 : 1; u64 DM02 : 3; u64 _PAD02 : 1; u64 DM03 : 3; u64 _PAD03 : 1;
    u64 DM10 : 3; u64 _PAD10 : 1; u64 DM11 : 3; u64 _PAD11 : 1; u64 DM12 : 3; u64 _PAD12 : 1; u64 DM13 : 3; u64 _PAD13 : 1;
    u64 DM20 : 3; u64 _PAD20 : 1; u64 DM21 : 3; u64 _PAD21 : 1; u64 DM22 : 3; u64 _PAD22 : 1; u64 DM23 : 3; u64 _PAD23 : 1;
    u64 DM30 : 3; u64 _PAD30 : 1; u64 DM31 : 3; u64 _PAD31 : 1; u64 DM32 : 3; u64 _PAD32 : 1; u64 DM33 : 3; u64 _PAD33 : 1;);
ZV_GIFREG64(GIFRegDTHE, u64 DTHE : 1; u64 _PAD1 : 63;);
ZV_GIFREG64(GIFRegCOLCLAMP, u64 CLAMP : 1; u64 _PAD1 : 63;);
ZV_GIFREG64(GIFRegPABE, u64 PABE : 1; u64 _PAD1 : 63;);
ZV_GIFREG64(GIFRegTRXDIR, u64 XDIR : 2; u64 _PAD1 : 62;);
// MINV covers bits 24 to 33 and crosses the two U32 halves, so it has to be read through the field
// or U64.
ZV_GIFREG64(GIFRegCLAMP,
    u64 WMS : 2; u64 WMT : 2; u64 MINU : 10; u64 MAXU : 10; u64 MINV : 10; u64 MAXV : 10; u64 _PAD1 : 20;);
// TBP2 covers bits 20 to 33 and crosses the U32 halves too.
ZV_GIFREG64(GIFRegMIPTBP1,
    u64 TBP1 : 14; u64 TBW1 : 6; u64 TBP2 : 14; u64 TBW2 : 6; u64 TBP3 : 14; u64 TBW3 : 6; u64 _PAD1 : 4;);
ZV_GIFREG64(GIFRegMIPTBP2,
    u64 TBP4 : 14; u64 TBW4 : 6; u64 TBP5 : 14; u64 TBW5 : 6; u64 TBP6 : 14; u64 TBW6 : 6; u64 _PAD1 : 4;);
ZV_GIFREG64(GIFRegSCISSOR,
    u64 SCAX0 : 11; u64 _PAD1 : 5; u64 SCAX1 : 11; u64 _PAD2 : 5; u64 SCAY0 : 11; u64 _PAD3 : 5; u64 SCAY1 : 11;
    u64 _PAD4 : 5;);
// The padding puts FIX at bit 32, the lowest byte of U32[1].
ZV_GIFREG64(GIFRegALPHA, u64 A : 2; u64 B : 2; u64 C : 2; u64 D : 2; u64 _PAD1 : 24; u64 FIX : 8; u64 _PAD2 : 24;);
ZV_GIFREG64(GIFRegFBA, u64 FBA : 1; u64 _PAD1 : 63;);
// Q holds the bits of a float, so a reader must reinterpret them rather than convert the integer.
ZV_GIFREG64(GIFRegRGBAQ, u64 R : 8; u64 G : 8; u64 B : 8; u64 A : 8; u64 Q : 32;);
ZV_GIFREG64(GIFRegST, u64 S : 32; u64 T : 32;);
ZV_GIFREG64(GIFRegUV, u64 U : 14; u64 _PAD1 : 2; u64 V : 14; u64 _PAD2 : 34;);
// Z has 24 bits here because F takes the top byte; GIFRegXYZ gives Z the full 32.
ZV_GIFREG64(GIFRegXYZF, u64 X : 16; u64 Y : 16; u64 Z : 24; u64 F : 8;);
ZV_GIFREG64(GIFRegXYZ, u64 X : 16; u64 Y : 16; u64 Z : 32;);
ZV_GIFREG64(GIFRegFOG, u64 _PAD1 : 56; u64 F : 8;);
// The fields keep the bit positions they have in TEX0; the padding covers the TEX0 fields that
// TEX2 does not carry.
ZV_GIFREG64(GIFRegTEX2,
    u64 _PAD1 : 20; u64 PSM : 6; u64 _PAD2 : 11; u64 CBP : 14; u64 CPSM : 4; u64 CSM : 1; u64 CSA : 5; u64 CLD : 3;);
ZV_GIFREG64(GIFRegHWREG, u64 DATA : 64;);

#undef ZV_GIFREG64

// One register value as the A+D handlers receive it.
union GIFReg {
    u64 U64;
    u32 U32[2];
    GIFRegPRIM PRIM;
    GIFRegRGBAQ RGBAQ;
    GIFRegST ST;
    GIFRegUV UV;
    GIFRegXYZF XYZF;
    GIFRegXYZ XYZ;
    GIFRegTEX0 TEX0;
    GIFRegCLAMP CLAMP;
    GIFRegFOG FOG;
    GIFRegTEX1 TEX1;
    GIFRegTEX2 TEX2;
    GIFRegXYOFFSET XYOFFSET;
    GIFRegPRMODECONT PRMODECONT;
    GIFRegPRMODE PRMODE;
    GIFRegTEXCLUT TEXCLUT;
    GIFRegSCANMSK SCANMSK;
    GIFRegMIPTBP1 MIPTBP1;
    GIFRegMIPTBP2 MIPTBP2;
    GIFRegTEXA TEXA;
    GIFRegFOGCOL FOGCOL;
    GIFRegSCISSOR SCISSOR;
    GIFRegALPHA ALPHA;
    GIFRegDIMX DIMX;
    GIFRegDTHE DTHE;
    GIFRegCOLCLAMP COLCLAMP;
    GIFRegTEST TEST;
    GIFRegPABE PABE;
    GIFRegFBA FBA;
    GIFRegFRAME FRAME;
    GIFRegZBUF ZBUF;
    GIFRegBITBLTBUF BITBLTBUF;
    GIFRegTRXPOS TRXPOS;
    GIFRegTRXREG TRXREG;
    GIFRegTRXDIR TRXDIR;
    GIFRegHWREG HWREG;
    // Needed because the members have constructors of their own, which would otherwise delete the
    // union's default constructor.
    GIFReg() : U64(0) {}
    explicit GIFReg(u64 v) : U64(v) {}
};
static_assert(sizeof(GIFReg) == 8);

// One quadword of PACKED data; the fields are those of the descriptor that names it.
union GIFPackedReg {
    // One byte per 32-bit word; the unnamed bits push G, B and A to the start of the next words.
    struct {
        u32 R : 8, : 24;
        u32 G : 8, : 24;
        u32 B : 8, : 24;
        u32 A : 8, : 24;
    } RGBA;
    struct {
        u32 S, T, Q, _PAD;
    } STQ;
    struct {
        u32 U : 14, : 18;
        u32 V : 14, : 18;
        u32 _PAD1, _PAD2;
    } UV;
    // Z and F sit 4 bits up in their words: a third word of 0x120 holds a Z of 0x12. ADC is bit
    // 111 of the quadword.
    struct {
        u32 X : 16, : 16;
        u32 Y : 16, : 16;
        u32 : 4, Z : 24, : 4;
        u32 : 4, F : 8, : 3, ADC : 1, : 16;
    } XYZF2;
    struct {
        u32 X : 16, : 16;
        u32 Y : 16, : 16;
        u32 Z;
        // ADC is at bit 111 here as well, although Z fills its whole word.
        u32 : 15, ADC : 1, : 16;
    } XYZ2;
    struct {
        u32 _PAD1, _PAD2, _PAD3;
        u32 : 4, F : 8, : 20;
    } FOG;
    struct {
        u64 DATA;
        // The register number that says how DATA is to be read.
        u64 ADDR : 8, : 56;
    } A_D;
    GIFReg r;
    u64 U64[2];
    u32 U32[4];
    u8 U8[16];
    GIFPackedReg() : U64{0, 0} {}
};
static_assert(sizeof(GIFPackedReg) == 16);

// The 128-bit tag that opens every GIF packet part.
union GIFTag {
    struct {
        u64 NLOOP : 15;
        u64 EOP : 1;
        u64 _PAD1 : 30;
        u64 PRE : 1;
        u64 PRIM : 11;
        u64 FLG : 2;
        // By the GIF tag format 0 stands for 16 descriptors, so it must not be taken as an empty
        // list.
        u64 NREG : 4;
        // Sixteen 4-bit descriptors, the first in the lowest bits.
        u64 REGS;
    };
    u64 U64[2];
    u32 U32[4];
    GIFTag() : U64{0, 0} {}
};
static_assert(sizeof(GIFTag) == 16);
