/*
 * Converts areas written in one pixel format into the pixels of another by the ratio of the two
 * block sizes, then widens them to whole blocks where asked. The list functions apply this to
 * their entries, either merged into one rectangle or one at a time. They change neither the list
 * nor its entries.
 */
#include "GS/Renderers/Common/GSDirtyRect.h"

#include "GS/GSLocalMemory.h"

#include <algorithm>
#include <climits>

namespace {

// Multiplies before dividing so the ratio loses nothing early; the division truncates toward zero.
// From 8x8 blocks to 16x8 blocks, x from 8 to 24 becomes 16 to 48 and y stays.
GSVector4i Rescale(const GSVector4i& r, u32 from, u32 to) {
    if (from == to)
        return r;
    const GSVector2i f = GSLocalMemory::m_psm[from & 63].blockSize;
    const GSVector2i t = GSLocalMemory::m_psm[to & 63].blockSize;
    return {r.x * t.x / f.x, r.y * t.y / f.y, r.z * t.x / f.x, r.w * t.y / f.y};
}

// Block sizes are powers of two, so masking rounds down also for negative coordinates.
GSVector4i AlignToBlocks(const GSVector4i& r, u32 psm) {
    const GSVector2i b = GSLocalMemory::m_psm[psm & 63].blockSize;
    const int mx = ~(b.x - 1), my = ~(b.y - 1);
    return {r.x & mx, r.y & my, (r.z + b.x - 1) & mx, (r.w + b.y - 1) & my};
}

}  // namespace

GSVector4i GSDirtyRect::GetDirtyRect(GIFRegTEX0 TEX0, bool align) const {
    const GSVector4i r = Rescale(rect, psm, static_cast<u32>(TEX0.PSM));
    return align ? AlignToBlocks(r, psm) : r;
}

GSVector4i GSDirtyRectList::GetTotalRect(GIFRegTEX0 TEX0, const GSVector2i& size) const {
    if (empty())
        return GSVector4i();
    const u32 to = static_cast<u32>(TEX0.PSM);
    GSVector4i u(INT_MAX, INT_MAX, 0, 0);
    for (const GSDirtyRect& d : *this) {
        const GSVector4i r = AlignToBlocks(Rescale(d.rect, d.psm, to), d.psm);
        u = {std::min(u.x, r.x), std::min(u.y, r.y), std::max(u.z, r.z), std::max(u.w, r.w)};
    }
    u = AlignToBlocks(u, to);
    // std::clamp requires low <= high, so a negative size counts as 0. Clamping follows the
    // alignment, so an edge cut at size may lie inside a block.
    auto clampTo = [](int v, int hi) { return std::clamp(v, 0, std::max(hi, 0)); };
    return {clampTo(u.x, size.x), clampTo(u.y, size.y), clampTo(u.z, size.x), clampTo(u.w, size.y)};
}

u32 GSDirtyRectList::GetDirtyChannels() const {
    u32 mask = 0;
    for (const GSDirtyRect& d : *this)
        mask |= d.channels._u32;
    return mask;
}

GSVector4i GSDirtyRectList::GetDirtyRect(size_t index, GIFRegTEX0 TEX0, const GSVector4i& clamp, bool align) const {
    const GSDirtyRect& d = (*this)[index];
    const u32 to = static_cast<u32>(TEX0.PSM);
    GSVector4i r = Rescale(d.rect, d.psm, to);
    if (align)
        r = AlignToBlocks(AlignToBlocks(r, d.psm), to);
    // Unlike std::clamp, this is defined for lo > hi and then gives lo.
    auto clip = [](int v, int lo, int hi) { return std::max(lo, std::min(v, hi)); };
    return {clip(r.x, clamp.x, clamp.z), clip(r.y, clamp.y, clamp.w), clip(r.z, clamp.x, clamp.z),
            clip(r.w, clamp.y, clamp.w)};
}
