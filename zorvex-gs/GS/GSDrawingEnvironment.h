// The GS register file: the environment registers and the two drawing contexts. There is no PRMODE
// register of its own: PRMODE writes land in PRIM.
#pragma once

#include "GS/GIFReg.h"
#include "GS/GSDrawingContext.h"

#include <string>

class alignas(32) GSDrawingEnvironment {
public:
    GIFRegPRIM PRIM;
    GIFRegPRMODECONT PRMODECONT;
    GIFRegTEXCLUT TEXCLUT;
    GIFRegSCANMSK SCANMSK;
    GIFRegTEXA TEXA;
    GIFRegFOGCOL FOGCOL;
    GIFRegDIMX DIMX;
    GIFRegDTHE DTHE;
    GIFRegCOLCLAMP COLCLAMP;
    GIFRegPABE PABE;
    GIFRegBITBLTBUF BITBLTBUF;
    GIFRegTRXDIR TRXDIR;
    GIFRegTRXPOS TRXPOS;
    GIFRegTRXREG TRXREG;
    // Index 0 is written through the _1 registers, index 1 through the _2 registers.
    GSDrawingContext CTXT[2];

    // Every register of the environment and of both contexts becomes zero.
    void Reset();
    // Replaces the file with one text block per environment register.
    void Dump(const std::string& filename) const;
};
