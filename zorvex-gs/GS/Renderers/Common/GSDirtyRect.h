// Areas the EE wrote under a render target kept on the GPU, stored in the pixel coordinates of the
// format they were written in and rescaled when the target is read in another format.
#pragma once

#include "GS/GSRegs.h"
#include "GS/GSVector.h"
#include "common/Types.h"

#include <cstddef>
#include <vector>

// Colour channels of a write: bit 0 red, 1 green, 2 blue, 3 alpha.
union RGBAMask {
    u32 _u32;
    struct {
        u32 r : 1;
        u32 g : 1;
        u32 b : 1;
        u32 a : 1;
    } c;
};

class GSDirtyRect {
public:
    GSVector4i rect;
    u32 psm = 0;
    u32 buffer_width = 1;
    RGBAMask channels{0};
    bool requires_upload = false;

    GSDirtyRect() = default;
    GSDirtyRect(const GSVector4i& rect, u32 psm, u32 buffer_width, RGBAMask channels, bool requires_upload)
        : rect(rect), psm(psm), buffer_width(buffer_width), channels(channels), requires_upload(requires_upload) {}

    // The area in TEX0.PSM's pixels; with align, widened outward to whole blocks of the format
    // it was written in. Only TEX0's PSM is read.
    GSVector4i GetDirtyRect(GIFRegTEX0 TEX0, bool align) const;
};

class GSDirtyRectList : public std::vector<GSDirtyRect> {
public:
    // The union of every area in TEX0.PSM's pixels, in whole blocks, within (0, 0, size); empty for
    // an empty list whatever the size.
    GSVector4i GetTotalRect(GIFRegTEX0 TEX0, const GSVector2i& size) const;
    u32 GetDirtyChannels() const;
    // Entry `index` (which must exist) in TEX0.PSM's pixels, optionally in whole blocks of both
    // formats, clipped to `clamp`: an area outside it comes back degenerate on its edge.
    GSVector4i GetDirtyRect(size_t index, GIFRegTEX0 TEX0, const GSVector4i& clamp, bool align) const;
};
