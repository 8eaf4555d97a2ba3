/*
 * Clears the shared GS registers together with both drawing contexts, and writes the shared ones
 * out as readable text. Dump leaves the contexts out; each has its own Dump, which appends. For
 * one file holding everything, this Dump has to run first, because it truncates the file.
 */
#include "GS/GSDrawingEnvironment.h"

#include "GS/GSUtil.h"

#include <cstdio>

void GSDrawingEnvironment::Reset() {
    PRIM.U64 = 0;
    PRMODECONT.U64 = 0;
    TEXCLUT.U64 = 0;
    SCANMSK.U64 = 0;
    TEXA.U64 = 0;
    FOGCOL.U64 = 0;
    DIMX.U64 = 0;
    DTHE.U64 = 0;
    COLCLAMP.U64 = 0;
    PABE.U64 = 0;
    BITBLTBUF.U64 = 0;
    TRXDIR.U64 = 0;
    TRXPOS.U64 = 0;
    TRXREG.U64 = 0;
    // The contexts clear only their registers here, so their scissor and offset vectors keep the
    // old values until UpdateScissor runs on each.
    CTXT[0].Reset();
    CTXT[1].Reset();
}

namespace {
// The dither matrix entries are signed three-bit values.
int Dm(u64 v) { return (v & 4) ? static_cast<int>(v) - 8 : static_cast<int>(v); }
}  // namespace

void GSDrawingEnvironment::Dump(const std::string& filename) const {
    // A file that cannot be opened is skipped without any report to the caller.
    FILE* fp = std::fopen(filename.c_str(), "wt");
    if (!fp)
        return;
    const auto u = [](u64 v) { return static_cast<unsigned>(v); };

    std::fprintf(fp,
                 "PRIM:\n    PRIM: %u # %s\n    IIP: %u\n    TME: %u\n    FGE: %u\n    ABE: %u\n    AA1: %u\n"
                 "    FST: %u\n    CTXT: %u\n    FIX: %u\n\n",
                 u(PRIM.PRIM), GSUtil::GetPrimName(u(PRIM.PRIM)), u(PRIM.IIP), u(PRIM.TME), u(PRIM.FGE), u(PRIM.ABE),
                 u(PRIM.AA1), u(PRIM.FST), u(PRIM.CTXT), u(PRIM.FIX));
    std::fprintf(fp, "PRMODECONT:\n    AC: %u # %s\n\n", u(PRMODECONT.AC), GSUtil::GetACName(u(PRMODECONT.AC)));
    std::fprintf(fp, "TEXCLUT:\n    CBW: %u\n    COU: %u\n    COV: %u\n\n", u(TEXCLUT.CBW), u(TEXCLUT.COU),
                 u(TEXCLUT.COV));
    std::fprintf(fp, "SCANMSK:\n    MSK: %u # %s\n\n", u(SCANMSK.MSK), GSUtil::GetSCANMSKName(u(SCANMSK.MSK)));
    std::fprintf(fp, "TEXA:\n    AEM: %u\n    TA0: %u\n    TA1: %u\n\n", u(TEXA.AEM), u(TEXA.TA0), u(TEXA.TA1));
    std::fprintf(fp, "FOGCOL:\n    FCG: %u\n    FCB: %u\n    FCR: %u\n\n", u(FOGCOL.FCG), u(FOGCOL.FCB),
                 u(FOGCOL.FCR));
    // Entries are printed by name in this fixed order, not row by row, so a reader must place them
    // in the 4 x 4 matrix by their two digits.
    std::fprintf(fp,
                 "DIMX:\n    DM22: %d\n    DM23: %d\n    DM31: %d\n    DM02: %d\n    DM21: %d\n    DM12: %d\n"
                 "    DM03: %d\n    DM01: %d\n    DM33: %d\n    DM30: %d\n    DM11: %d\n    DM10: %d\n"
                 "    DM20: %d\n    DM32: %d\n    DM00: %d\n    DM13: %d\n\n",
                 Dm(DIMX.DM22), Dm(DIMX.DM23), Dm(DIMX.DM31), Dm(DIMX.DM02), Dm(DIMX.DM21), Dm(DIMX.DM12),
                 Dm(DIMX.DM03), Dm(DIMX.DM01), Dm(DIMX.DM33), Dm(DIMX.DM30), Dm(DIMX.DM11), Dm(DIMX.DM10),
                 Dm(DIMX.DM20), Dm(DIMX.DM32), Dm(DIMX.DM00), Dm(DIMX.DM13));
    std::fprintf(fp, "DTHE:\n    DTHE: %u\n\n", u(DTHE.DTHE));
    std::fprintf(fp, "COLCLAMP:\n    CLAMP: %u\n\n", u(COLCLAMP.CLAMP));
    std::fprintf(fp, "PABE:\n    PABE: %u\n\n", u(PABE.PABE));
    // Formats appear in decimal here but in hex in the context dump: PSM 19 is 19 in this block
    // and 0x13 under TEX0. SBP and DBP are already block addresses and need no factor.
    std::fprintf(fp,
                 "BITBLTBUF:\n    SBW: %u\n    SBP: 0x%x\n    SPSM: %u # %s\n    DBW: %u\n    DPSM: %u # %s\n"
                 "    DBP: 0x%x\n\n",
                 u(BITBLTBUF.SBW), u(BITBLTBUF.SBP), u(BITBLTBUF.SPSM),
                 GSUtil::GetPSMName(static_cast<int>(BITBLTBUF.SPSM)), u(BITBLTBUF.DBW), u(BITBLTBUF.DPSM),
                 GSUtil::GetPSMName(static_cast<int>(BITBLTBUF.DPSM)), u(BITBLTBUF.DBP));
    std::fprintf(fp, "TRXDIR:\n    XDIR: %u\n\n", u(TRXDIR.XDIR));
    std::fprintf(fp,
                 "TRXPOS:\n    DIRY: %u\n    SSAY: %u\n    SSAX: %u\n    DIRX: %u\n    DSAX: %u\n    DSAY: %u\n\n",
                 u(TRXPOS.DIRY), u(TRXPOS.SSAY), u(TRXPOS.SSAX), u(TRXPOS.DIRX), u(TRXPOS.DSAX), u(TRXPOS.DSAY));
    std::fprintf(fp, "TRXREG:\n    RRH: %u\n    RRW: %u\n\n", u(TRXREG.RRH), u(TRXREG.RRW));
    std::fclose(fp);
}
