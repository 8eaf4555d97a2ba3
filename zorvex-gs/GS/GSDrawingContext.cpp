/*
 * Clears a drawing context's registers, derives the scissor and offset vectors from them, and
 * writes the registers out as readable text. The vectors do not follow the registers by
 * themselves: UpdateScissor has to run after SCISSOR or XYOFFSET changes, and after Reset too if
 * they are to match. Dump reads the registers alone and changes nothing in the context.
 */
#include "GS/GSDrawingContext.h"

#include "GS/GSUtil.h"

#include <cstdio>

void GSDrawingContext::Reset() {
    XYOFFSET.U64 = 0;
    TEX0.U64 = 0;
    TEX1.U64 = 0;
    CLAMP.U64 = 0;
    MIPTBP1.U64 = 0;
    MIPTBP2.U64 = 0;
    SCISSOR.U64 = 0;
    ALPHA.U64 = 0;
    TEST.U64 = 0;
    FBA.U64 = 0;
    FRAME.U64 = 0;
    ZBUF.U64 = 0;
}

// SCISSOR holds inclusive pixel bounds. For SCAX0 = 0 and SCAX1 = 639, scissor_rect runs from 0 to
// 640, while scissor_cull runs from -8 to 639 * 16 + 8 = 10232. The fields are cast to int first
// so that the left and top cull edges can go below zero.
void GSDrawingContext::UpdateScissor() {
    const int x0 = static_cast<int>(SCISSOR.SCAX0), x1 = static_cast<int>(SCISSOR.SCAX1);
    const int y0 = static_cast<int>(SCISSOR.SCAY0), y1 = static_cast<int>(SCISSOR.SCAY1);
    scissor_rect = GSVector4i(x0, y0, x1 + 1, y1 + 1);
    scissor_cull = GSVector4i(x0 * 16 - 8, y0 * 16 - 8, x1 * 16 + 8, y1 * 16 + 8);
    const int ofx = static_cast<int>(XYOFFSET.U32[0]), ofy = static_cast<int>(XYOFFSET.U32[1]);
    // The offset pair is repeated to match the left, top, right, bottom order of a rectangle.
    xy_offset = GSVector4i(ofx, ofy, ofx, ofy);
}

void GSDrawingContext::Dump(const std::string& filename) const {
    // Append mode keeps what the file already holds, so several dumps can share one file.
    FILE* fp = std::fopen(filename.c_str(), "at");
    if (!fp)
        return;
    // Register fields are narrowed to unsigned because %u and %x expect that type in a variadic
    // call.
    const auto u = [](u64 v) { return static_cast<unsigned>(v); };
    const auto psm = [](u64 v) { return GSUtil::GetPSMName(static_cast<int>(v)); };

    std::fprintf(fp, "XYOFFSET:\n    OFX: %.4f\n    OFY: %.4f\n\n", XYOFFSET.OFX / 16.0, XYOFFSET.OFY / 16.0);
    std::fprintf(fp, "MIPTBP1:\n    TBP1: 0x%x\n    TBW1: %u\n    TBP2: 0x%x\n    TBW2: %u\n    TBP3: 0x%x\n    TBW3: %u\n\n",
                 u(MIPTBP1.TBP1), u(MIPTBP1.TBW1), u(MIPTBP1.TBP2), u(MIPTBP1.TBW2), u(MIPTBP1.TBP3), u(MIPTBP1.TBW3));
    std::fprintf(fp, "MIPTBP2:\n    TBP4: 0x%x\n    TBW4: %u\n    TBP5: 0x%x\n    TBW5: %u\n    TBP6: 0x%x\n    TBW6: %u\n\n",
                 u(MIPTBP2.TBP4), u(MIPTBP2.TBW4), u(MIPTBP2.TBP5), u(MIPTBP2.TBW5), u(MIPTBP2.TBP6), u(MIPTBP2.TBW6));
    std::fprintf(fp,
                 "TEX0:\n    TBP0: 0x%x\n    TBW: %u\n    PSM: 0x%x # %s\n    TW: %u\n    TH: %u\n    TCC: %u # %s\n"
                 "    TFX: %u # %s\n    CBP: 0x%x\n    CPSM: 0x%x # %s\n    CSM: %u\n    CSA: %u\n    CLD: %u\n\n",
                 u(TEX0.TBP0), u(TEX0.TBW), u(TEX0.PSM), psm(TEX0.PSM), u(TEX0.TW), u(TEX0.TH), u(TEX0.TCC),
                 GSUtil::GetTCCName(u(TEX0.TCC)), u(TEX0.TFX), GSUtil::GetTFXName(u(TEX0.TFX)), u(TEX0.CBP),
                 u(TEX0.CPSM), psm(TEX0.CPSM), u(TEX0.CSM), u(TEX0.CSA), u(TEX0.CLD));
    // K is a signed 12-bit value in units of 1/16.
    const int k = (static_cast<int>(TEX1.K) ^ 0x800) - 0x800;
    // For K = 0xFFF the flip gives 0x7FF, and taking away 0x800 leaves -1, printed as -0.0625.
    std::fprintf(fp,
                 "TEX1:\n    LCM: %u # %s\n    MXL: %u\n    MMAG: %u # %s\n    MMIN: %u # %s\n    MTBA: %u\n    L: %u\n"
                 "    K: %.4f\n\n",
                 u(TEX1.LCM), GSUtil::GetLCMName(u(TEX1.LCM)), u(TEX1.MXL), u(TEX1.MMAG),
                 GSUtil::GetMMAGName(u(TEX1.MMAG)), u(TEX1.MMIN), GSUtil::GetMMINName(u(TEX1.MMIN)), u(TEX1.MTBA),
                 u(TEX1.L), k / 16.0);
    std::fprintf(fp,
                 "CLAMP:\n    WMS: %u # %s\n    WMT: %u # %s\n    MINU: %u\n    MAXU: %u\n    MINV: %u\n    MAXV: %u\n\n",
                 u(CLAMP.WMS), GSUtil::GetWMName(u(CLAMP.WMS)), u(CLAMP.WMT), GSUtil::GetWMName(u(CLAMP.WMT)),
                 u(CLAMP.MINU), u(CLAMP.MAXU), u(CLAMP.MINV), u(CLAMP.MAXV));
    std::fprintf(fp, "SCISSOR:\n    SCAX0: %u\n    SCAX1: %u\n    SCAY0: %u\n    SCAY1: %u\n\n", u(SCISSOR.SCAX0),
                 u(SCISSOR.SCAX1), u(SCISSOR.SCAY0), u(SCISSOR.SCAY1));
    // The handler stores the reserved selector 3 as 2.
    static const char* const col[4] = {"Cs", "Cd", "0", "0"};
    static const char* const alpha[4] = {"As", "Ad", "Af", "Af"};
    std::fprintf(fp, "ALPHA:\n    A: %u\n    B: %u\n    C: %u\n    D: %u\n    FIX: %u\n", u(ALPHA.A), u(ALPHA.B),
                 u(ALPHA.C), u(ALPHA.D), u(ALPHA.FIX));
    // The selectors are two bits wide, so they stay inside the four-entry tables. A = 0, B = 1, C
    // = 0, D = 1 prints (Cs - Cd) * As + Cd.
    std::fprintf(fp, "    # => (%s - %s) * %s + %s\n\n", col[ALPHA.A], col[ALPHA.B], alpha[ALPHA.C], col[ALPHA.D]);
    std::fprintf(fp,
                 "TEST:\n    ATE: %u\n    ATST: %u # %s\n    AREF: %u\n    AFAIL: %u # %s\n    DATE: %u\n"
                 "    DATM: %u # %s\n    ZTE: %u\n    ZTST: %u # %s\n\n",
                 u(TEST.ATE), u(TEST.ATST), GSUtil::GetATSTName(u(TEST.ATST)), u(TEST.AREF), u(TEST.AFAIL),
                 GSUtil::GetAFAILName(u(TEST.AFAIL)), u(TEST.DATE), u(TEST.DATM), GSUtil::GetDATMName(u(TEST.DATM)),
                 u(TEST.ZTE), u(TEST.ZTST), GSUtil::GetZTSTName(u(TEST.ZTST)));
    std::fprintf(fp, "FBA:\n    FBA: %u\n\n", u(FBA.FBA));
    // FBP counts pages of 32 blocks. Multiplying by 32 prints it in the block units of TBP0 and
    // CBP, so the addresses can be compared directly: 0x46 appears as 0x8c0.
    std::fprintf(fp, "FRAME:\n    FBP: 0x%x # (*32)\n    FBW: %u\n    PSM: 0x%x # %s\n    FBMSK: 0x%x\n\n",
                 u(FRAME.FBP) * 32, u(FRAME.FBW), u(FRAME.PSM), psm(FRAME.PSM), u(FRAME.FBMSK));
    // The depth format is kept six bits wide (bits 24-29) with the frame format's marks.
    const u64 zpsm = (ZBUF.U64 >> 24) & 0x3F;
    // ZBP is in the same page units as FBP and is scaled alike.
    std::fprintf(fp, "ZBUF:\n    ZBP: 0x%x # (*32)\n    PSM: 0x%x # %s\n    ZMSK: %u\n\n", u(ZBUF.ZBP) * 32, u(zpsm),
                 psm(zpsm), u(ZBUF.ZMSK));
    std::fclose(fp);
}
