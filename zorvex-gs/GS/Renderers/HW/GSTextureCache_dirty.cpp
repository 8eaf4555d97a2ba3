// Dirty rectangles: EE writes under a target are recorded and uploaded into its texture before the
// target is drawn, sampled or read back.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GS.h"
#include "GS/GSUtil.h"
#include "common/AlignedMalloc.h"
#include "common/Console.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using gstc::Psm;

// Only where the rectangles cover an area is every such channel of it reloaded from GS memory: drawn
// pixels between two far-apart uploads stay as the target holds them. Called on every dirty rectangle
// added over a drawn target, so it allocates only past a few dozen rectangles, and walks the area in
// columns between rectangle edges, each checked in one pass over the rectangles sorted by their top.
bool gstc::DirtyRectsCover(const GSDirtyRectList& dirty, const GIFRegTEX0& TEX0, const GSVector4i& total,
                           const GSVector4i& area, u32 channels) {
    if (area.rempty())
        return false;
    constexpr size_t kInline = 32;
    GSVector4i inline_rects[kInline];
    std::vector<GSVector4i> more;
    GSVector4i* rects = inline_rects;
    size_t n = 0;
    for (size_t i = 0; i < dirty.size(); i++) {
        if ((dirty[i].channels._u32 & channels) != channels)
            continue;
        const GSVector4i r = gstc::Intersect(dirty.GetDirtyRect(i, TEX0, total, false), area);
        if (r.rempty())
            continue;
        if (gstc::Inside(area, r))
            return true;
        if (n == kInline) {
            more.assign(inline_rects, inline_rects + n);
            rects = nullptr;
        }
        if (rects)
            rects[n] = r;
        else
            more.push_back(r);
        n++;
    }
    if (!rects)
        rects = more.data();
    std::sort(rects, rects + n, [](const GSVector4i& a, const GSVector4i& b) { return a.y < b.y; });
    // The rectangles lie within the area. Between two neighbouring vertical edges every rectangle
    // spans the whole column or none of it, so each column is covered when its spanning
    // rectangles, taken top first, leave no gap from the area's top to its bottom.
    for (int cx = area.x; cx < area.z;) {
        int cy = area.y;
        for (size_t i = 0; i < n && cy < area.w; i++) {
            const GSVector4i& r = rects[i];
            if (r.x > cx || r.z <= cx)
                continue;
            if (r.y > cy)
                return false;
            cy = std::max(cy, r.w);
        }
        if (cy < area.w)
            return false;
        int next = area.z;
        for (size_t i = 0; i < n; i++) {
            const GSVector4i& r = rects[i];
            next = std::min(next, r.x > cx ? r.x : r.z > cx ? r.z : next);
        }
        cx = next;
    }
    return true;
}

void GSTextureCache::AddDirtyRectTarget(Target* target, GSVector4i rect, u32 psm, u32 bw, RGBAMask rgba,
                                        bool req_linear) {
    if (rect.rempty())
        return;
    bool can_skip = true;
    GSDirtyRectList& list = target->dirty;
    for (size_t i = list.size(); i-- > 0;) {
        const GSDirtyRect& e = list[i];
        if (e.buffer_width != bw || e.psm != psm || e.channels._u32 != rgba._u32)
            continue;
        if (gstc::Inside(rect, e.rect) && can_skip)
            return;
        const GSVector4i A = gstc::Intersect(e.rect, target->valid);
        const GSVector4i B = gstc::Intersect(rect, target->valid);
        const bool merge = (A.x == B.x && A.z == B.z && ((A.y < B.y && B.y <= A.w) || (A.y <= B.w && B.w < A.w))) ||
                           (A.y == B.y && A.w == B.w && ((A.x < B.x && B.x <= A.z) || (A.x <= B.z && B.z < A.z))) ||
                           gstc::Inside(A, B);
        if (merge) {
            rect = gstc::Union(e.rect, rect);
            list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
            can_skip = false;
        }
    }
    list.emplace_back(rect, psm, bw, rgba, req_linear);
    if (!target->drawn.rempty() && list.front().channels._u32 == GSUtil::GetChannelMask(target->TEX0.PSM)) {
        const GSVector4i total =
            list.GetTotalRect(target->TEX0, GSVector2i{target->unscaled_size.x, target->unscaled_size.y});
        if (gstc::DirtyRectsCover(list, target->TEX0, total, target->drawn, GSUtil::GetChannelMask(target->TEX0.PSM)) &&
            (list.size() == 1 || target->age != 0))
            target->drawn = GSVector4i();
    }
}

bool GSTextureCache::FullRectDirty(Target* target, u32 rgba_mask) {
    if (target->dirty.size() != 1)
        return false;
    const GSDirtyRect& e = target->dirty[0];
    if ((e.channels._u32 & rgba_mask) == rgba_mask && gstc::Inside(target->valid, e.rect)) {
        if (rgba_mask == 8 && target->TEX0.PSM == PSMCT32) {
            // Only the alpha of a 32-bit target was rewritten: its colour stays, its alpha is GS memory's.
            target->valid_alpha_low = target->valid_alpha_high = false;
            return false;
        }
        return true;
    }
    return target->dst_matched && gstc::Inside(target->drawn, e.rect);
}

bool GSTextureCache::FullRectDirty(Target* target) {
    return FullRectDirty(target, GSUtil::GetChannelMask(target->TEX0.PSM));
}

bool GSTextureCache::Target::DirtyIntersects(const GSVector4i& rect) const {
    for (const GSDirtyRect& d : dirty)
        if (gstc::Intersects(d.GetDirtyRect(TEX0, false), rect))
            return true;
    return false;
}

void GSTextureCache::Target::UpdateIfDirtyIntersects(const GSVector4i& rect) {
    age = 0;
    if (DirtyIntersects(rect))
        Update(false);
}

void GSTextureCache::Target::Update(bool cannot_scale) {
    age = 0;
    if (dirty.empty())
        return;
    if (type == DepthStencil && s_depth_emulation_off) {
        dirty.clear();
        return;
    }
    const GSVector4i total = dirty.GetTotalRect(TEX0, GSVector2i{unscaled_size.x, unscaled_size.y});
    if (total.rempty()) {
        dirty.clear();
        return;
    }
    g_texture_cache->ReadTargetsOver(TEX0.TBP0, TEX0.TBW, TEX0.PSM, total, this, last_draw);
    const int tw = total.width(), th = total.height();
    GSTexture* staging = g_gs_device->CreateTexture(tw, th, 1, GSTexture::Format::Color, false);
    if (!staging) {
        Console.Error("Failed to allocate %dx%d for update source", tw, th);
        return;
    }
    GSMap map{};
    const bool mapped = staging->Map(map);

    const u32 psm = TEX0.PSM;
    const GSPixelFormatInfo& info = Psm(psm);
    const bool is24 = (psm & 0xF) == 1;
    const float mult = scale;
    const u8 m = s_dirty_upscale_filter;

    GSLocalMemory& mem = g_texture_cache->Mem();
    const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, psm == PSMCT24 ? PSMCT32 : psm);
    const GSVector2i bs = Psm(off.m_psm).blockSize;
    GIFRegTEXA TEXA;
    TEXA.TA0 = 0;
    TEXA.AEM = 0;
    TEXA.TA1 = 0x80;

    std::vector<GSDevice::MultiStretchRect> rects;
    rects.reserve(dirty.size());
    int amin = 255, amax = 0;
    bool alpha_written = false;
    u8* buf = s_unswizzle_buffer;
    for (size_t i = 0; i < dirty.size(); i++) {
        const GSVector4i r = dirty.GetDirtyRect(i, TEX0, total, false);
        if (r.rempty())
            continue;
        const bool writes_alpha = (dirty[i].channels._u32 & 8) != 0;
        const GSVector4i whole = dirty.GetDirtyRect(i, TEX0, total, true);
        const int pitch = ((whole.width() * 4) + 31) & ~31;
        const bool measure = (!is24 || HasValidAlpha()) && writes_alpha && info.bitsPerPixel > 15;
        alpha_written |= writes_alpha && info.bitsPerPixel > 15;
        // A target may be larger than GS memory (its rows wrap round the 4 MiB), so its area need not
        // fit the unswizzle buffer: it goes through in bands of whole block rows that do. Anything
        // GS memory can hold once is one band.
        const int rows = static_cast<int>(UNSWIZZLE_BUFFER_SIZE / static_cast<size_t>(std::max(pitch, 32)));
        const int band = std::max(bs.y, rows / bs.y * bs.y);
        for (int band_y = whole.y; band_y < whole.w; band_y += band) {
            const GSVector4i rr(whole.x, band_y, whole.z, std::min(whole.w, band_y + band));
            bool in_buffer = false;
            if (measure) {
                mem.ReadTexture(off, rr, buf, pitch, TEXA);
                in_buffer = true;
                const std::pair<u8, u8> mm = GSGetRGBA8AlphaMinMax(buf, static_cast<u32>(std::max(rr.width(), 0)),
                                                                   static_cast<u32>(std::max(rr.height(), 0)),
                                                                   static_cast<u32>(pitch));
                amin = std::min<int>(amin, mm.first);
                amax = std::max<int>(amax, mm.second);
            }
            const int ox = rr.x - total.x, oy = rr.y - total.y;
            if (mapped) {
                u8* dst = map.bits + static_cast<ptrdiff_t>(oy) * map.pitch + ox * 4;
                // The reader writes whole blocks: on block bounds the texels already read are exactly
                // what a second read would write, so they are copied rather than read again.
                if (in_buffer && gstc::AlignOutward(rr, bs.x, bs.y) == rr) {
                    const size_t row = static_cast<size_t>(rr.width()) * 4;
                    for (int y = 0; y < rr.height(); y++)
                        std::memcpy(dst + static_cast<ptrdiff_t>(y) * map.pitch,
                                    buf + static_cast<size_t>(y) * static_cast<size_t>(pitch), row);
                } else {
                    mem.ReadTexture(off, rr, dst, map.pitch, TEXA);
                }
            } else {
                if (!in_buffer)
                    mem.ReadTexture(off, rr, buf, pitch, TEXA);
                staging->Update(GSVector4i(ox, oy, ox + rr.width(), oy + rr.height()), buf, pitch);
            }
        }
        // GS memory holds whole GS pixels, so every device pixel of one must carry its word, as a
        // flat sprite's do. Filtering would mix neighbours into the sub-pixels that a read-back (at
        // even and fractional scales its sample lands on a mixed one) or a nearest-sampled draw
        // takes: memory no draw wrote would come back changed and uploaded texels blurred, colour
        // and depth alike. Only the forcing mode filters.
        const bool linear = mult != 1.0f && m == 1;
        GSDevice::MultiStretchRect msr;
        msr.src_rect = GSVector4(static_cast<float>(r.x - total.x) / static_cast<float>(tw),
                                 static_cast<float>(r.y - total.y) / static_cast<float>(th),
                                 static_cast<float>(r.z - total.x) / static_cast<float>(tw),
                                 static_cast<float>(r.w - total.y) / static_cast<float>(th));
        msr.dst_rect = gstc::Scaled(r, mult);
        msr.src = staging;
        msr.filter = linear ? Filter::Linear : Filter::Nearest;
        msr.wmask = type == DepthStencil ? 0xF : static_cast<u8>(dirty[i].channels._u32 & 0xF);
        rects.push_back(msr);
    }
    if (mapped)
        staging->Unmap();

    if (!rects.empty()) {
        if (type == RenderTarget && alpha_written) {
            if (amax > 128 || is24) {
                UnscaleRTAlpha();
            } else if (!cannot_scale && gstc::DirtyRectsCover(dirty, TEX0, total, valid, 8)) {
                rt_alpha_scaled = true;
            }
        }
        ShaderConvertSelector sel;
        const GSTexture::Format fmt = texture->GetFormat();
        if (fmt == GSTexture::Format::DepthStencil || fmt == GSTexture::Format::DepthColor) {
            const ShaderConvert s = info.bitsPerPixel == 16 ? ShaderConvert::RGB5A1_TO_DEPTH16 : ShaderConvert::RGBA8_TO_DEPTH32;
            sel = ShaderConvertSelector(s, 0xF, fmt == GSTexture::Format::DepthStencil,
                                        rects.front().filter == Filter::Linear);
        } else {
            sel = ShaderConvertSelector(rt_alpha_scaled ? ShaderConvert::RTA_CORRECTION : ShaderConvert::COPY, 0xF);
        }
        g_gs_device->DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), texture, sel);
    }
    if (alpha_written) {
        if (dirty.size() == 1 && total == valid) {
            alpha_max = amax;
            alpha_min = amin;
        } else {
            alpha_max = std::max(alpha_max, amax);
            alpha_min = std::min(alpha_min, amin);
        }
        alpha_range_estimated = amin != amax;
    }
    g_gs_device->Recycle(staging);

    GSTexture* tz = g_texture_cache->GetTemporaryZ();
    if (type == DepthStencil && tz && g_texture_cache->GetTemporaryZInfo().base_block == TEX0.TBP0) {
        const float s = scale;
        // The rows the temporary buffer holds this target's pixels down by (up, taken as signed), and
        // the columns right by.
        const float o = static_cast<float>(static_cast<s32>(g_texture_cache->GetTemporaryZInfo().row_offset));
        const float c = static_cast<float>(g_texture_cache->GetTemporaryZInfo().column_offset);
        const float w = static_cast<float>(unscaled_size.x), h = static_cast<float>(unscaled_size.y);
        // Only what was loaded goes across: the rest of the target's texture is older there than
        // the temporary buffer, which holds the depths drawn since (the block-aligned total reaches
        // rows of them).
        for (size_t i = 0; i < dirty.size(); i++) {
            const GSVector4i r = dirty.GetDirtyRect(i, TEX0, total, false);
            if (r.rempty())
                continue;
            const GSVector4 sr(static_cast<float>(r.x) / w, static_cast<float>(r.y) / h,
                               (static_cast<float>(r.z) + 1.0f / s) / w, (static_cast<float>(r.w) + 1.0f / s) / h);
            const GSVector4 dr(std::trunc((static_cast<float>(r.x) + c) * s),
                               std::trunc((static_cast<float>(r.y) + o) * s),
                               std::trunc((static_cast<float>(r.z) + c + 1.0f / s) * s),
                               std::trunc((static_cast<float>(r.w) + o + 1.0f / s) * s));
            g_gs_device->StretchRectAuto(texture, sr, tz, dr, Filter::Nearest, 32, 32);
        }
    }
    dirty.clear();
}

// --- EE uploads over targets ---

namespace {
// A transfer reaches a target over its blocks counted from the buffer's base, and on either side of
// the end of memory: its own rows past the end go on at the start, and so do a target's.
constexpr u32 kTransferReach = GSTextureCache::ReachBlocks | GSTextureCache::ReachFromBase |
                               GSTextureCache::ReachWrappedWrite | GSTextureCache::ReachWrappedTarget;

// A write in another layout changes only some bytes of the target blocks it touches, and the target
// reloads those blocks whole from memory; memory there is older than the target wherever it drew.
// So before the write lands the drawn pixels of those blocks go to memory, and the reload brings
// back the target's own data beside the written bytes.
void WriteBackUnderWrite(GSTextureCache& tc, GSTextureCache::Target* t, u32 bp, u32 psm, u32 bw,
                         const GSVector4i& r) {
    // The blocks the write touches, found by marking them in an empty list: older uploads stay
    // pending (the read takes them in where they lie under it), and the drawn area stays as it is
    // even where the marks alone would cover it.
    GSDirtyRectList pending;
    std::swap(pending, t->dirty);
    const GSVector4i drawn = t->drawn;
    tc.DirtyRectByPage(bp, psm, bw, t, r);
    const GSVector4i touched = t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
    std::swap(pending, t->dirty);
    t->drawn = drawn;
    const GSVector4i wr = gstc::Intersect(touched, t->drawn);
    if (!wr.rempty())
        tc.Read(t, wr);
}
}  // namespace

void GSTextureCache::WriteBackUnderUpload(const GSOffset& off, const GSVector4i& r) {
    const u32 bp = off.m_bp, psm = off.m_psm;
    const u32 bw = off.m_bwPg << (Psm(psm).pageWidthShift - 6);
    GSVector4i pieces[2];
    gstc::SplitAtAddressWrap(r, pieces);
    for (const GSVector4i& pr : pieces) {
        if (pr.rempty())
            continue;
        const PageWrite w(nullptr, bp, bw, psm, pr);
        const GSVector2i bs = Psm(psm).blockSize;
        const bool aligned = pr.x % bs.x == 0 && pr.y % bs.y == 0 && pr.z % bs.x == 0 && pr.w % bs.y == 0;
        for (int type = 0; type < 2; type++) {
            for (Target* t : m_dst[type]) {
                const u32 tbp = t->TEX0.TBP0, tl = t->UnwrappedEndBlock(), tpsm = t->TEX0.PSM;
                if (t->drawn.rempty() || !WriteReaches(t, w, kTransferReach) || !GSUtil::HasSharedBits(psm, tpsm))
                    continue;
                // The target's own layout: the upload replaces whole pixels of it, and whole blocks
                // where it is block-aligned; only those pixels or blocks are marked for reload.
                const bool same_layout = Psm(psm).bitsPerPixel == Psm(tpsm).bitsPerPixel &&
                                         GSUtil::HasSameSwizzleBits(psm, tpsm);
                if (same_layout && ((tbp == bp && bw == std::max<u32>(t->TEX0.TBW, 1)) || aligned))
                    continue;
                if (t->OverlapsHelper(tbp, tl, bp, bw, psm, pr))
                    WriteBackUnderWrite(*this, t, bp, psm, bw, pr);
            }
        }
    }
}

void GSTextureCache::InvalidateVideoMem(const GSOffset& off, const GSVector4i& r, bool target, const Target* drawn) {
    const u32 bp = off.m_bp, psm = off.m_psm;
    // Buffer width rebuilt from the offset's pages per row.
    const u32 bw = off.m_bwPg << (Psm(psm).pageWidthShift - 6);
    const PageWrite w(nullptr, bp, bw, psm, r);
    InvalidateSourcesForWrite(off, r, bw, w.start, w.end, target, drawn);
    if (!target)
        return;
    const u32 psm_mask = GSUtil::GetChannelMask(psm);
    for (int type = 0; type < 2; type++) {
        for (auto it = m_dst[type].begin(); it != m_dst[type].end();) {
            Target* t = *it;
            const u32 tbp = t->TEX0.TBP0;
            const u32 tpsm = t->TEX0.PSM;
            bool drop = false;
            if (GSUtil::HasSharedBits(psm, tpsm)) {
                // The buffer's own target is reached whatever the rectangle.
                if (tbp == bp && GSUtil::HasCompatibleBits(psm, tpsm) && bw == std::max<u32>(t->TEX0.TBW, 1)) {
                    if (t->type == DepthStencil && m_temporary_z && m_temporary_z_info.base_block == tbp)
                        InvalidateTemporaryZ();
                    const GSVector2i pg = Psm(psm).pageSize;
                    RGBAMask m;
                    m._u32 = psm_mask;
                    // PSMCT16 and PSMCT16S (and their depth forms) share a buffer but not the
                    // places of its pixels: the write's rectangle names other pixels of the target,
                    // so the blocks it touched are marked in the target's own layout.
                    if ((Psm(psm).isDepth && r.width() <= pg.x / 2 && r.height() <= pg.y / 2) ||
                        !GSUtil::HasSameSwizzleBits(psm, tpsm))
                        DirtyRectByPage(bp, psm, bw, t, r);
                    else
                        AddDirtyRectTarget(t, r, psm, bw, m, false);
                    drop = FullRectDirty(t, GSUtil::GetChannelMask(tpsm));
                } else if (WriteReaches(t, w, kTransferReach)) {
                    DirtyRectByPage(bp, psm, bw, t, r);
                    // Only a target whose every channel memory now holds can go: a 24-bit write over
                    // a 32-bit target leaves its drawn alpha the newest.
                    drop = FullRectDirty(t, GSUtil::GetChannelMask(tpsm));
                }
            } else if (psm_mask == 8 && GSUtil::GetChannelMask(tpsm) == 7 && WriteReaches(t, w, kTransferReach)) {
                if (psm == PSMT8H)
                    t->valid_alpha_low = t->valid_alpha_high = false;
                else if (psm == PSMT4HH)
                    t->valid_alpha_high = false;
                else if (psm == PSMT4HL)
                    t->valid_alpha_low = false;
            }
            if (drop)
                it = EraseTarget(type, it);
            else
                ++it;
        }
    }
}

namespace {
GSVector4i Moved(const GSVector4i& r, int dx, int dy) { return GSVector4i(r.x + dx, r.y + dy, r.z + dx, r.w + dy); }

// What GS memory holds newer than t under the n rectangles a copy is about to land on goes in first,
// or it would come back over the copy. False when an update could not go in (it keeps its
// rectangles): the copy is not made.
bool UpToDateUnder(GSTextureCache::Target* t, const GSVector4i* dst, int n) {
    for (int i = 0; i < n && !t->dirty.empty(); i++)
        t->UpdateIfDirtyIntersects(dst[i]);
    for (int i = 0; i < n; i++)
        for (const GSDirtyRect& d : t->dirty)
            if (gstc::Intersects(d.GetDirtyRect(t->TEX0, false), dst[i]))
                return false;
    return true;
}

// t took pixels of rt: the alpha range it tracks grows by rt's.
void TakeAlphaRange(GSTextureCache::Target* t, const GSTextureCache::Target* rt) {
    t->alpha_max = std::max(t->alpha_max, rt->alpha_max);
    t->alpha_min = std::min(t->alpha_min, rt->alpha_min);
    t->alpha_varies = t->alpha_varies || rt->alpha_varies || t->alpha_min != t->alpha_max;
}

// Where the pixels of rectangle r of a buffer of width bw (page columns) lie in one of that width
// whose base is `pages` pages further on: a page holds the same pixels in both, so every pixel moves
// by whole pages, one way left of the page column the difference falls on and another right of it.
// Each part: the part of r, and how far it moves.
struct Part {
    GSVector4i r;
    int dx, dy;
};
int PartsAt(const GSVector4i& r, int pages, int bw, const GSVector2i& pg, Part out[2]) {
    const int rows = pages >= 0 ? pages / bw : -((-pages + bw - 1) / bw);
    const int col = pages - rows * bw;  // 0 <= col < bw
    const int split = col * pg.x;
    const Part parts[2] = {{GSVector4i(std::max(r.x, split), r.y, r.z, r.w), -split, -rows * pg.y},
                           {GSVector4i(r.x, r.y, std::min(r.z, split), r.w), (bw - col) * pg.x, -(rows + 1) * pg.y}};
    int n = 0;
    for (const Part& p : parts)
        if (!p.r.rempty())
            out[n++] = p;
    return n;
}

// A draw wrote rectangle r of the buffer at bp into rt; t, another colour target of rt's format and
// the buffer's width whose base lies a whole number of pages from the buffer's, takes those pixels by
// a copy on the device. False leaves t as it was: a layout or a state the copy cannot carry over.
bool CopyIntoSameWidthTarget(const GSTextureCache::Target* rt, u32 bp, GSTextureCache::Target* t,
                             const GSVector4i& r) {
    const u32 psm = rt->TEX0.PSM;
    const int bw = static_cast<int>(std::max<u32>(rt->TEX0.TBW, 1));
    if (!rt->texture || !t->texture || t->TEX0.PSM != psm || t->type != rt->type ||
        static_cast<int>(std::max<u32>(t->TEX0.TBW, 1)) != bw || t->valid_rgb != rt->valid_rgb ||
        t->valid_alpha_low != rt->valid_alpha_low || t->valid_alpha_high != rt->valid_alpha_high ||
        t->texture->GetFormat() != rt->texture->GetFormat())
        return false;
    const int to_rt = static_cast<int>(rt->TEX0.TBP0) - static_cast<int>(bp);
    const int to_t = static_cast<int>(t->TEX0.TBP0) - static_cast<int>(bp);
    const GSVector2i pg = Psm(psm).pageSize;
    if (to_rt % 32 != 0 || to_t % 32 != 0 || r.x < 0 || r.y < 0 || r.z > bw * pg.x || r.rempty())
        return false;
    // r's pages, counted from bp in the buffer's layout, run from `first` to `last`; t's texture holds
    // its rows of pages from page to_t / 32 on. None of them there (the usual case: the other buffer of
    // a double-buffered pair) lands no pixel in t.
    const int first = (r.y / pg.y) * bw + r.x / pg.x, last = ((r.w - 1) / pg.y) * bw + (r.z - 1) / pg.x;
    const int t_rows = (t->unscaled_size.y + pg.y - 1) / pg.y;
    if (last < to_t / 32 || first >= to_t / 32 + t_rows * bw)
        return true;
    Part from[2], into[2];
    const int nf = PartsAt(r, to_rt / 32, bw, pg, from), ni = PartsAt(r, to_t / 32, bw, pg, into);
    const GSVector4i t_area(0, 0, t->unscaled_size.x, t->unscaled_size.y);
    const GSVector4i rt_area(0, 0, rt->unscaled_size.x, rt->unscaled_size.y);
    // Up to four pieces: the source rectangle in rt and its place in t.
    GSVector4i src[4], dst[4];
    int n = 0;
    for (int i = 0; i < nf; i++)
        for (int j = 0; j < ni; j++) {
            GSVector4i c = gstc::Intersect(from[i].r, into[j].r);
            c = gstc::Intersect(c, Moved(t_area, -into[j].dx, -into[j].dy));
            c = gstc::Intersect(c, Moved(rt_area, -from[i].dx, -from[i].dy));
            if (c.rempty())
                continue;
            // Newer memory under the draw in rt would be lost from t's copy of it.
            const GSVector4i s = Moved(c, from[i].dx, from[i].dy);
            for (const GSDirtyRect& d : rt->dirty)
                if (gstc::Intersects(d.GetDirtyRect(rt->TEX0, false), s))
                    return false;
            src[n] = s;
            dst[n++] = Moved(c, into[j].dx, into[j].dy);
        }
    if (n == 0)
        return true;
    if (!UpToDateUnder(t, dst, n))
        return false;
    // A target keeping its alpha doubled holds other bytes for the same pixels: the copy converts
    // between the two, and a doubled t is brought back to GS units first when rt holds alpha the
    // doubling cannot.
    if (t->rt_alpha_scaled && !rt->rt_alpha_scaled && rt->alpha_max > 128)
        t->UnscaleRTAlpha();
    ShaderConvert shader = ShaderConvert::COPY;
    if (rt->rt_alpha_scaled != t->rt_alpha_scaled)
        shader = rt->rt_alpha_scaled ? ShaderConvert::RTA_DECORRECTION : ShaderConvert::RTA_CORRECTION;
    const float s = rt->scale;
    const bool whole = shader == ShaderConvert::COPY && t->scale == s && s == std::floor(s);
    const float tw = static_cast<float>(rt->texture->GetWidth()), th = static_cast<float>(rt->texture->GetHeight());
    for (int i = 0; i < n; i++) {
        if (whole) {
            const int k = static_cast<int>(s);
            g_gs_device->CopyRect(rt->texture, t->texture,
                                  GSVector4i(src[i].x * k, src[i].y * k, src[i].z * k, src[i].w * k),
                                  static_cast<u32>(dst[i].x * k), static_cast<u32>(dst[i].y * k));
        } else {
            const GSVector4 sr = gstc::Scaled(src[i], s);
            g_gs_device->StretchRect(rt->texture, GSVector4(sr.x / tw, sr.y / th, sr.z / tw, sr.w / th), t->texture,
                                     gstc::Scaled(dst[i], t->scale), ShaderConvertSelector(shader, 0xF),
                                     Filter::Nearest);
        }
        if (gstc::Intersects(dst[i], t->valid))
            t->UpdateDrawn(gstc::Intersect(dst[i], t->valid));
    }
    TakeAlphaRange(t, rt);
    return true;
}

// A draw wrote rectangle r of rt's own buffer; t, another colour target of rt's format laid out at
// another width over some of the same pages, takes those pixels by a copy on the device, page by page:
// a page holds its pixels at the same places in both layouts, only the pages lie elsewhere. False
// leaves t as it was: a layout or a state the copy cannot carry over.
bool CopyIntoOtherWidthTarget(const GSTextureCache::Target* rt, GSTextureCache::Target* t, const GSVector4i& r) {
    const u32 psm = rt->TEX0.PSM;
    const GSPixelFormatInfo& pi = Psm(psm);
    if (!rt->texture || !t->texture || t->TEX0.PSM != psm || t->type != rt->type || pi.bitsPerPixel < 16 ||
        t->valid_rgb != rt->valid_rgb || t->valid_alpha_low != rt->valid_alpha_low ||
        t->valid_alpha_high != rt->valid_alpha_high || t->texture->GetFormat() != rt->texture->GetFormat() ||
        t->scale != rt->scale || rt->scale != std::floor(rt->scale) || t->rt_alpha_scaled != rt->rt_alpha_scaled ||
        rt->TEX0.TBP0 % 32 != 0 || t->TEX0.TBP0 % 32 != 0 || r.rempty() || r.x < 0 || r.y < 0)
        return false;
    const int rbw = static_cast<int>(std::max<u32>(rt->TEX0.TBW, 1));
    const int tbw = static_cast<int>(std::max<u32>(t->TEX0.TBW, 1));
    const GSVector2i pg = pi.pageSize;
    if (r.z > rbw * pg.x)
        return false;
    const int rt_page = static_cast<int>(rt->TEX0.TBP0 / 32), t_page = static_cast<int>(t->TEX0.TBP0 / 32);
    const GSVector4i t_area(0, 0, t->unscaled_size.x, t->unscaled_size.y);
    const GSVector4i rt_area(0, 0, rt->unscaled_size.x, rt->unscaled_size.y);
    // A draw covers a few pages; more than this is a layout change, not pages drawn in turn.
    constexpr int kMaxPieces = 64;
    GSVector4i src[kMaxPieces], dst[kMaxPieces];
    int n = 0;
    const GSVector4i pages = gstc::AlignOutward(r, pg.x, pg.y);
    for (int py = pages.y; py < pages.w; py += pg.y)
        for (int px = pages.x; px < pages.z; px += pg.x) {
            const GSVector4i piece = gstc::Intersect(gstc::Intersect(r, GSVector4i(px, py, px + pg.x, py + pg.y)), rt_area);
            if (piece.rempty())
                continue;
            // The page's place in t; pages before t's base are not t's. Rows past the end of memory
            // land on its first pages, which the write-back path handles.
            const int absolute = rt_page + (py / pg.y) * rbw + px / pg.x;
            if (absolute >= 512)
                return false;
            const int page = absolute - t_page;
            if (page < 0)
                continue;
            // Only the part of the page inside t's texture: t's drawn area, a bounding rectangle of
            // its pieces, may take in the rest of the page's rows there, and t would write its older
            // copy of them back over the draw.
            const int tx = (page % tbw) * pg.x, ty = (page / tbw) * pg.y;
            const GSVector4i to = gstc::Intersect(Moved(piece, tx - px, ty - py), t_area);
            if (to.rempty())
                continue;
            if (n == kMaxPieces)
                return false;
            for (const GSDirtyRect& d : rt->dirty)
                if (gstc::Intersects(d.GetDirtyRect(rt->TEX0, false), piece))
                    return false;
            src[n] = Moved(to, px - tx, py - ty);
            dst[n++] = to;
        }
    if (n == 0)
        return true;
    if (!UpToDateUnder(t, dst, n))
        return false;
    // Memory's pixels loaded over all of t come in with alpha doubled: the plain copy below carries
    // rt's bytes as they are, so t must hold alpha as rt does.
    if (t->rt_alpha_scaled != rt->rt_alpha_scaled) {
        if (rt->rt_alpha_scaled)
            return false;
        t->UnscaleRTAlpha();
    }
    const int k = static_cast<int>(rt->scale);
    for (int i = 0; i < n; i++) {
        g_gs_device->CopyRect(rt->texture, t->texture,
                              GSVector4i(src[i].x * k, src[i].y * k, src[i].z * k, src[i].w * k),
                              static_cast<u32>(dst[i].x * k), static_cast<u32>(dst[i].y * k));
        if (gstc::Intersects(dst[i], t->valid))
            t->UpdateDrawn(gstc::Intersect(dst[i], t->valid));
    }
    TakeAlphaRange(t, rt);
    return true;
}
}  // namespace

// A target laid out at another width over the pages a draw wrote, one of the same width starting at
// another page whose rows share them, or one on the first pages of memory a draw past its end wrapped
// onto, keeps its own picture of them, which a blend over it would read and a later read-back would
// write over the draw. One of the same width takes the drawn pixels by a copy on the device. Any other
// is written back first, so marking the written blocks dirty loses nothing it drew elsewhere, and
// loads them again (after the drawn target is written back) when next used.
void GSTextureCache::InvalidateOtherLayouts(const Target* rt, u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    if (r.rempty() || m_dst[RenderTarget].size() < 2)
        return;
    const PageWrite w(rt, bp, bw, psm, r);
    const u32 bpp = Psm(psm).bitsPerPixel;
    for (Target* t : m_dst[RenderTarget]) {
        if (t == rt || Psm(t->TEX0.PSM).bitsPerPixel != bpp)
            continue;
        const u32 tbp = t->TEX0.TBP0;
        const bool wrapped = WriteReaches(t, w, ReachWrappedWrite) != 0;
        // A target of the same width at another base holds the pages its rows share with the
        // draw's buffer as stale as one of another width does; so does the buffer's own target when
        // the draw went into one at another base. They take the drawn pixels from rt on the device,
        // rows their valid area left behind included: it may take them in again.
        const bool same_width = std::max<u32>(t->TEX0.TBW, 1) == std::max<u32>(bw, 1);
        if (!wrapped && same_width && rt && CopyIntoSameWidthTarget(rt, bp, t, r))
            continue;
        if (!wrapped && !WriteReaches(t, w, ReachBlocks))
            continue;
        // One of another width over a draw into rt's own buffer takes the pages the draw wrote the
        // same way, page by page.
        if (!wrapped && !same_width && rt && rt->TEX0.TBP0 == bp && std::max<u32>(rt->TEX0.TBW, 1) == std::max<u32>(bw, 1) &&
            CopyIntoOtherWidthTarget(rt, t, r))
            continue;
        // Otherwise only where the rectangle is in the drawn target's own layout, which is the
        // buffer's.
        const bool shifted = same_width && rt && rt->TEX0.TBP0 == bp && tbp != bp;
        if (!wrapped && same_width && !shifted)
            continue;
        // The marking takes whole blocks: t's pixels the draw leaves in them are in GS memory only
        // once t's pixels under the draw's pages are written back first (the draw's, in rt, go over
        // them when rt is). Not while t has blocks to load: that writes rt back first.
        if (t->dirty.empty())
            WriteBackDrawnUnder(t, bp, bw, psm, r);
        // The written blocks are marked before t is written back: a read of t first loads what is
        // dirty in it, after writing back the targets drawn since (rt, with this draw, among them),
        // so its copy carries the draw there. Marked after, t's older picture of those blocks would
        // go over the draw whenever that load wrote rt back. A refused read keeps t's drawn area for
        // a later one.
        DirtyRectByPage(bp, psm, bw, t, r);
        ReadBackDrawn(t);
    }
}

void GSTextureCache::DirtyRectByPage(u32 bp, u32 psm, u32 bw, Target* t, GSVector4i r) {
    if (r.rempty())
        return;
    RGBAMask m;
    m._u32 = GSUtil::GetChannelMask(psm);
    const u32 start = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, r);
    const u32 last = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r);
    const u32 tbp = t->TEX0.TBP0, tbw = t->TEX0.TBW, tpsm = t->TEX0.PSM;
    // The write's channels are bytes of its own words: laid over pixels of another size (a 24-bit
    // or top-byte write over 16-bit pixels) they cut through every channel of the target's.
    if (Psm(psm).bitsPerPixel != Psm(tpsm).bitsPerPixel)
        m._u32 |= GSUtil::GetChannelMask(tpsm);
    if (tbp >= start && last >= t->UnwrappedEndBlock()) {
        AddDirtyRectTarget(t, t->valid, tpsm, tbw, m, false);
        return;
    }
    const GSPixelFormatInfo& wi = Psm(psm);
    const GSPixelFormatInfo& ti = Psm(tpsm);
    if (wi.bitsPerPixel == ti.bitsPerPixel && bp == tbp && std::max<u32>(bw, 1) == std::max<u32>(tbw, 1) &&
        GSUtil::HasSameSwizzleBits(psm, tpsm)) {
        AddDirtyRectTarget(t, gstc::Intersect(r, t->valid), tpsm, tbw, m, false);
        return;
    }
    // The layouts differ: mark, page by page of the target, the blocks the write touched.
    u64 touched[0x4000 / 64] = {};
    const GSOffset woff = GSLocalMemory::GetOffset(bp, bw, psm);
    const GSVector4i wa = gstc::AlignOutward(r, wi.blockSize.x, wi.blockSize.y);
    for (int y = wa.y; y < wa.w; y += wi.blockSize.y)
        for (int x = wa.x; x < wa.z; x += wi.blockSize.x) {
            const u32 b = woff.bn(x, y);
            touched[b >> 6] |= u64{1} << (b & 63);
        }
    const GSOffset toff = GSLocalMemory::GetOffset(tbp, tbw, tpsm);
    const GSVector4i va = gstc::AlignOutward(t->valid, ti.pageSize.x, ti.pageSize.y);
    for (int py = va.y; py < va.w; py += ti.pageSize.y) {
        for (int px = va.x; px < va.z; px += ti.pageSize.x) {
            GSVector4i u;
            bool any = false;
            for (int y = py; y < py + ti.pageSize.y; y += ti.blockSize.y)
                for (int x = px; x < px + ti.pageSize.x; x += ti.blockSize.x) {
                    const u32 b = toff.bn(x, y);
                    if (!(touched[b >> 6] & (u64{1} << (b & 63))))
                        continue;
                    const GSVector4i br(x, y, x + ti.blockSize.x, y + ti.blockSize.y);
                    u = any ? gstc::Union(u, br) : br;
                    any = true;
                }
            if (any) {
                const GSVector4i c = gstc::Intersect(u, t->valid);
                if (!c.rempty())
                    AddDirtyRectTarget(t, c, tpsm, tbw, m, false);
            }
        }
    }
}
