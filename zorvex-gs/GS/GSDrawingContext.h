// One of the GS's two drawing contexts: its registers and what the state derives from them at once
// (the scissor in pixels and in the kicks' 12.4 culling form, the offset, the buffer addressing).
#pragma once

#include "GS/GIFReg.h"
#include "GS/GSLocalMemory.h"
#include "GS/GSVector.h"

#include <string>

class alignas(32) GSDrawingContext {
public:
    GIFRegXYOFFSET XYOFFSET;
    GIFRegTEX0 TEX0;
    GIFRegTEX1 TEX1;
    GIFRegCLAMP CLAMP;
    GIFRegMIPTBP1 MIPTBP1;
    GIFRegMIPTBP2 MIPTBP2;
    GIFRegSCISSOR SCISSOR;
    GIFRegALPHA ALPHA;
    GIFRegTEST TEST;
    GIFRegFBA FBA;
    GIFRegFRAME FRAME;
    GIFRegZBUF ZBUF;

    // Pixels, right and bottom exclusive.
    GSVector4i scissor_rect;
    // 12.4 fixed point, widened by half a pixel on every side: what the kicks cull against.
    GSVector4i scissor_cull;
    // (OFX, OFY, OFX, OFY).
    GSVector4i xy_offset;

    GSOffset fb_offset{};
    GSOffset zb_offset{};
    const GSPixelOffset4* fzb_offset = nullptr;

    // The twelve registers become zero; what is derived from them is left as it was.
    void Reset();
    void UpdateScissor();
    // Appends one text block per register to the file; a file that cannot be opened is skipped.
    void Dump(const std::string& filename) const;

    GIFRegTEX0 GetSizeFixedTEX0(const GSVector4& st, bool linear, bool mipmap) const;
};
