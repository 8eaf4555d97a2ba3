// GS register records with the published bit layouts; each is one 64-bit value.
#pragma once

#include "common/Types.h"

// Fields fill the word from bit 0 upwards, so each _PAD keeps the fields after it in place. The
// assertion catches a layout that spills past 64 bits, but not one that is too short or shifted.
#define ZV_GIFREG(name, ...)                  \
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

// There is no padding here. TH occupies bits 30 to 33 and so straddles both halves of U32: read it
// through the field, not from one half.
ZV_GIFREG(GIFRegTEX0,
    u64 TBP0 : 14; u64 TBW : 6; u64 PSM : 6; u64 TW : 4; u64 TH : 4; u64 TCC : 1; u64 TFX : 2;
    u64 CBP : 14; u64 CPSM : 4; u64 CSM : 1; u64 CSA : 5; u64 CLD : 3;);

ZV_GIFREG(GIFRegTEXA,
    u64 TA0 : 8; u64 _PAD1 : 7; u64 AEM : 1; u64 _PAD2 : 16; u64 TA1 : 8; u64 _PAD3 : 24;);

ZV_GIFREG(GIFRegTEXCLUT,
    u64 CBW : 6; u64 COU : 6; u64 COV : 10; u64 _PAD1 : 42;);

// Source and destination have the same layout in the low and high halves, so U32[0] and U32[1]
// decode alike.
ZV_GIFREG(GIFRegBITBLTBUF,
    u64 SBP : 14; u64 _PAD1 : 2; u64 SBW : 6; u64 _PAD2 : 2; u64 SPSM : 6; u64 _PAD3 : 2;
    u64 DBP : 14; u64 _PAD4 : 2; u64 DBW : 6; u64 _PAD5 : 2; u64 DPSM : 6; u64 _PAD6 : 2;);

ZV_GIFREG(GIFRegTRXPOS,
    u64 SSAX : 11; u64 _PAD1 : 5; u64 SSAY : 11; u64 _PAD2 : 5;
    u64 DSAX : 11; u64 _PAD3 : 5; u64 DSAY : 11; u64 DIRY : 1; u64 DIRX : 1; u64 _PAD4 : 3;);

ZV_GIFREG(GIFRegTRXREG,
    u64 RRW : 12; u64 _PAD1 : 20; u64 RRH : 12; u64 _PAD2 : 20;);

// FBP counts steps of 32 blocks, while TBP0, SBP and DBP count single blocks: FBP 2 is block 64.
ZV_GIFREG(GIFRegFRAME,
    u64 FBP : 9; u64 _PAD1 : 7; u64 FBW : 6; u64 _PAD2 : 2; u64 PSM : 6; u64 _PAD3 : 2; u64 FBMSK : 32;);

// ZBP uses the same 32-block steps as FBP. The register has no width, so the depth buffer takes
// FBW from FRAME.
ZV_GIFREG(GIFRegZBUF,
    u64 ZBP : 9; u64 _PAD1 : 15; u64 PSM : 4; u64 _PAD2 : 4; u64 ZMSK : 1; u64 _PAD3 : 31;);

ZV_GIFREG(GIFRegPRIM,
    u64 PRIM : 3; u64 IIP : 1; u64 TME : 1; u64 FGE : 1; u64 ABE : 1; u64 AA1 : 1; u64 FST : 1; u64 CTXT : 1;
    u64 FIX : 1; u64 _PAD1 : 53;);

// K is signed with four fraction bits, but the field reads as unsigned: -1.0 is stored as 0xFF0
// and comes out as 4080 until it is sign-extended.
ZV_GIFREG(GIFRegTEX1,
    u64 LCM : 1; u64 _PAD1 : 1; u64 MXL : 3; u64 MMAG : 1; u64 MMIN : 3; u64 MTBA : 1; u64 _PAD2 : 9; u64 L : 2;
    u64 _PAD3 : 11; u64 K : 12; u64 _PAD4 : 20;);

ZV_GIFREG(GIFRegTEST,
    u64 ATE : 1; u64 ATST : 3; u64 AREF : 8; u64 AFAIL : 2; u64 DATE : 1; u64 DATM : 1; u64 ZTE : 1; u64 ZTST : 2;
    u64 _PAD1 : 45;);

// Offsets are in sixteenths of a pixel: 0x8000 means 2048.
ZV_GIFREG(GIFRegXYOFFSET,
    u64 OFX : 16; u64 _PAD1 : 16; u64 OFY : 16; u64 _PAD2 : 16;);

// The two privileged registers the merge reads (the rest of the block is raw words).
ZV_GIFREG(GSRegPMODE,
    u64 EN1 : 1; u64 EN2 : 1; u64 CRTMD : 3; u64 MMOD : 1; u64 AMOD : 1; u64 SLBG : 1; u64 ALP : 8; u64 _PAD1 : 48;);

ZV_GIFREG(GSRegEXTBUF,
    u64 EXBP : 14; u64 EXBW : 6; u64 FBIN : 2; u64 WFFMD : 1; u64 EMODA : 2; u64 EMODC : 2; u64 _PAD1 : 5;
    u64 WDX : 11; u64 WDY : 11; u64 _PAD2 : 10;);

#undef ZV_GIFREG
