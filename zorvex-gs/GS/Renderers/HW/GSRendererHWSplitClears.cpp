// Clears spread over several draws or halves: a tall narrow buffer cleared page run by page run with
// FRAME moved on between the draws, one draw of stripes landing alternately in the colour and the
// depth buffer, and one draw running from one buffer straight into the next. Each becomes one draw
// over the whole area.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/GSUtil.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

constexpr u32 ZTST_ALWAYS = 1;

// ZBUF.PSM holds only the low four bits of a depth format; 0x30 supplies the upper ones, so 0
// becomes 0x30 and 0xA becomes 0x3A.
inline u32 ZPsm(const GIFRegZBUF& z) { return 0x30u | static_cast<u32>(z.PSM); }
inline const GSPixelFormatInfo& Fmt(u32 psm) { return GSLocalMemory::m_psm[psm & 63]; }

// Packs R, G, B and A into one word in memory order, R lowest, so that it can be compared with a Z
// value. The memcpy avoids reading the bytes through a pointer of another type.
inline u32 VertexRGBA(const GSVertex& v) {
    u32 c;
    std::memcpy(&c, &v.R, 4);
    return c;
}

}  // namespace

// Tells whether the registers already set for the next draw carry on where this one stops. The
// page count is stored before any test can fail, which ContinueSplitClear relies on for the last
// draw of a clear.
bool GSRendererHW::CheckNextDrawForSplitClear(const GSVector4i& rect, u32* pages) const {
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const u32 fbw = static_cast<u32>(FRAME.FBW), psm = static_cast<u32>(FRAME.PSM);
    const u32 start = static_cast<u32>(FRAME.FBP) * 32;
    const u32 end = GSLocalMemory::GetEndBlockAddress(start, fbw, psm, rect);
    // `end` is the last block, inclusive, and a page is 32 blocks: start 0 and end 0x1FF give 543
    // >> 5 = 16 pages. An end below the start has wrapped past block 0x3FFF, so the size of memory
    // is added first.
    if (pages)
        *pages = end >= start ? (end - start + 32) >> 5 : (end + 0x4000 - start + 32) >> 5;
    if (!(m_dirty_regs & (1u << DIRTY_REG_FRAME)) || m_draw_context < 0)
        return false;
    // The draw has to span the full buffer width (64 pixels for FBW 1); otherwise pages before
    // `end` would keep uncleared columns.
    if (static_cast<int>(fbw) * 64 != rect.z - rect.x)
        return false;
    const GSDrawingContext& next = m_environment.CTXT[m_draw_context & 1];
    const GSDrawingContext& cur = *m_current_context;
    // The next frame must begin at the very next block. The mask lets a run ending at 0x3FFF
    // continue at block 0.
    if (static_cast<u32>(next.FRAME.FBP) * 32 != ((end + 1) & 0x3FFF))
        return false;
    if (next.TEX0.U64 != cur.TEX0.U64 || next.TEX1.U64 != cur.TEX1.U64 || next.CLAMP.U64 != cur.CLAMP.U64 ||
        next.TEST.U64 != cur.TEST.U64)
        return false;
    // Bits 0 to 8 are the base pointers, the one part allowed to differ. A change of width, format
    // or write mask ends the run.
    if (((next.FRAME.U64 ^ cur.FRAME.U64) & ~u64{0x1FF}) != 0 || ((next.ZBUF.U64 ^ cur.ZBUF.U64) & ~u64{0x1FF}) != 0)
        return false;
    const GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    // Depth written to a base of its own has to advance as well, measured by its own format's end
    // block. With depth masked, or sharing the frame's base, the frame test above is enough.
    if (!ZBUF.ZMSK && FRAME.FBP != ZBUF.ZBP) {
        const u32 zend =
            GSLocalMemory::GetEndBlockAddress(static_cast<u32>(ZBUF.ZBP) * 32, fbw, ZPsm(ZBUF), rect);
        return static_cast<u32>(next.ZBUF.ZBP) * 32 == ((zend + 1) & 0x3FFF);
    }
    return true;
}

// Recognises the first draw of a run and records its registers, page count and colour in the
// m_split_ fields, which ContinueSplitClear adds to and FinishSplitClear consumes. Those fields
// stay untouched unless every test passes.
bool GSRendererHW::IsStartingSplitClear() {
    const GSVertexTrace& vt = m_vertex_trace;
    if ((vt.m_eq & 0xFFFF) != 0xFFFF)
        return false;
    // Differing Z values matter only if the draw writes depth.
    if (!m_draw_regs.ZBUF.ZMSK && !(vt.m_eq & GSVertexTrace::EQ_Z))
        return false;
    if (m_gap_state != CoversWithoutGaps)
        return false;
    // Only a buffer one page wide and at least 1024 lines tall qualifies, which keeps ordinary
    // clears out.
    if (m_current_context->FRAME.FBW > 1)
        return false;
    if (m_draw_rect.w - m_draw_rect.y <= 1023)
        return false;
    u32 pages = 0;
    if (!CheckNextDrawForSplitClear(m_draw_rect, &pages))
        return false;
    m_split_frame_reg = m_draw_regs.FRAME;
    m_split_zbuf_reg = m_draw_regs.ZBUF;
    m_split_page_count = pages;
    m_split_fill_color = GetConstantDirectWriteMemClearColor();
    if (IsDiscardingDstColor()) {
        const u32 bp = static_cast<u32>(m_draw_regs.FRAME.FBP) * 32, psm = static_cast<u32>(m_draw_regs.FRAME.PSM);
        g_texture_cache->InvalidateVideoMemType(GSTextureCache::RenderTarget, bp, psm, 0, false);
        g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, bp, psm, 0, false);
    }
    return true;
}

// Adds a further draw to the run. A false return has two meanings: from the early tests the draw
// is not part of the clear and the page count is unchanged, while from the last line the draw is
// counted and merely ends the run.
bool GSRendererHW::ContinueSplitClear() {
    // A constant write (whatever its blending), with one colour on every vertex.
    const int cls = IsConstantDirectWriteMemClear();
    if (cls == 0 || (m_vertex_trace.m_eq & 0xFFFF) != 0xFFFF)
        return false;
    if (!m_draw_regs.ZBUF.ZMSK && !(m_vertex_trace.m_eq & GSVertexTrace::EQ_Z))
        return false;
    if (m_gap_state != CoversWithoutGaps)
        return false;
    if (IsDiscardingDstColor()) {
        const u32 bp = static_cast<u32>(m_draw_regs.FRAME.FBP) * 32, psm = static_cast<u32>(m_draw_regs.FRAME.PSM);
        g_texture_cache->InvalidateVideoMemType(GSTextureCache::RenderTarget, bp, psm, 0, false);
        g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, bp, psm, 0, false);
    }
    u32 pages = 0;
    const bool goes_on = CheckNextDrawForSplitClear(m_draw_rect, &pages);
    // The pages of this draw belong to the clear even when it is the last one.
    m_split_page_count += pages;
    return goes_on;
}

// Turns the current draw into one sprite over all the pages counted, starting at the first draw's
// bases, then empties the m_split_ state so that the next run starts from zero.
void GSRendererHW::FinishSplitClear() {
    u32 w = static_cast<u32>(m_split_frame_reg.FBW);
    // A long run one page wide may really be a wider buffer. The resolver works on the saved
    // FRAME, so the width has to be read again afterwards.
    if (w <= 1 && m_split_page_count > 15) {
        TryToResolveSinglePageFramebuffer(m_split_frame_reg, false);
        w = static_cast<u32>(m_split_frame_reg.FBW);
    }
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    // The current registers point at the last run of pages, so base and format come from the first
    // draw. FBMSK and ZMSK stay those of the current draw.
    FRAME.FBP = m_split_frame_reg.FBP;
    FRAME.PSM = m_split_frame_reg.PSM;
    FRAME.FBW = w;
    ZBUF.ZBP = m_split_zbuf_reg.ZBP;
    ZBUF.PSM = m_split_zbuf_reg.PSM;
    const u32 psm = static_cast<u32>(FRAME.PSM);
    // Both offsets depend on base, width and format, and would still address the last run if they
    // were not rebuilt.
    m_current_context->fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(FRAME.FBP) * 32, w, psm);
    m_current_context->zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(ZBUF.ZBP) * 32, w, ZPsm(ZBUF));

    const GSVector2i pg = Fmt(psm).pageSize;
    const int width = pg.x * static_cast<int>(w);
    // Pages divided by pages per row gives the rows: 160 pages at width 10 with 64x32 pages make
    // 640x512. The max keeps a width of 0 from dividing.
    const int height = pg.y * static_cast<int>(m_split_page_count / std::max<u32>(w, 1));
    const GSVector4i rect(0, 0, width, height);
    ReplaceVerticesWithSprite(rect, rect, GSVector2i(width, height), rect);

    m_split_frame_reg.U64 = 0;
    m_split_zbuf_reg.U64 = 0;
    m_split_page_count = 0;
    m_split_fill_color = 0;
}

// Matches stripes that leave gaps in the colour buffer which the depth writes of the same draw
// fill. On success the sprite covers stripes and gaps through colour alone; on failure registers,
// vertices and both flags are unchanged.
bool GSRendererHW::DetectStripedDoubleClear(bool& color_dropped, bool& depth_dropped) {
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const u32 fbp = static_cast<u32>(FRAME.FBP), zbp = static_cast<u32>(ZBUF.ZBP);
    const u32 d = fbp > zbp ? fbp - zbp : zbp - fbp;
    if (fbp != zbp && !(FRAME.FBW > 1 && d == 1))
        return false;
    if (ZBUF.ZMSK)
        return false;
    // The formats may differ only in their upper bits: 0x00 against 0x30 passes, 0x02 against 0x30
    // does not. Such a pair has equal texel size but swaps the left and right halves of a page,
    // which is why half-page stripes interleave.
    const u32 x = static_cast<u32>(FRAME.PSM) ^ ZPsm(ZBUF);
    if (!(x > 15 && (x & 0xF) == 0))
        return false;
    const GSVertexTrace& vt = m_vertex_trace;
    if (!(vt.m_eq & GSVertexTrace::EQ_Z) || (vt.m_eq & 0xFFFF) != 0xFFFF)
        return false;
    // Colour and Z are constant by now, so one vertex decides whether both writes store the same
    // word. The count test keeps v[1] within the queue.
    const GSVertex* v = m_vertex_queue->data;
    if (m_vertex_queue->count < 2 || v[1].Z != VertexRGBA(v[1]))
        return false;
    const int page_w = Fmt(static_cast<u32>(FRAME.PSM)).pageSize.x;
    const int stripe = d == 1 ? page_w : page_w / 2;
    int m = 0;
    // X has four fraction bits. Vertices at pixels 0, 32, 64 and 96 give a largest step of 32,
    // half of a 64-pixel page. Steps to the left, as when a new row starts, are negative and do
    // not count.
    for (u32 i = 1; i < m_vertex_queue->count; i++) {
        const int step = (static_cast<int>(v[i].X) - static_cast<int>(v[i - 1].X)) >> 4;
        m = std::max(m, step);
        if (m > stripe)
            return false;
    }
    if (m != stripe)
        return false;
    GSVector4i rect = m_draw_rect;
    // Adds the missing stripe at the edge where the depth writes reached beyond the colour ones:
    // 32..640 grows to 0..640, and 0..608 to 0..640.
    if (fbp >= zbp && rect.x != 0)
        rect.x -= stripe;
    else
        rect.z += m;
    ReplaceVerticesWithSprite(rect, rect, GSVector2i(1, 1), rect);
    ZBUF.ZMSK = 1;
    color_dropped = false;
    depth_dropped = true;
    return true;
}

// Matches a draw whose colour and depth writes fill two adjoining areas with the same word, and
// replaces it with one write from the lower base. Registers and vertices change only after the
// last test, but the cache may lose targets even when the result is false.
bool GSRendererHW::DetectDoubleHalfClear(bool& color_dropped, bool& depth_dropped) {
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    if (m_draw_regs.TEST.ZTST != ZTST_ALWAYS || ZBUF.ZMSK)
        return false;
    const u32 fpsm = static_cast<u32>(FRAME.PSM), zpsm = ZPsm(ZBUF);
    const GSPixelFormatInfo& ff = Fmt(fpsm);
    const GSPixelFormatInfo& zf = Fmt(zpsm);
    const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
    u32 fbw = static_cast<u32>(FRAME.FBW);
    // Every later step divides by the width or multiplies pages by it: a width of 0 is not a
    // buffer layout this recogniser can reason about, and the draw stays an ordinary clear.
    if (fbw == 0)
        return false;
    const u32 fbp = static_cast<u32>(FRAME.FBP), zbp = static_cast<u32>(ZBUF.ZBP);
    const u32 base = std::min(fbp, zbp), upper = std::max(fbp, zbp);
    const GSVertexTrace& vt = m_vertex_trace;

    // With alpha masked, the colour area keeps its old top byte while depth writes all 32 bits.
    // The two agree only if that byte is 0, hence vertex alpha 0, Z below 2^24, and no cached
    // target whose lowest alpha is above 0.
    if ((fbmsk & ff.colorBitMask) && (fbmsk & zf.colorBitMask)) {
        alignas(16) s32 cmax[4];
        alignas(16) float pmax[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(cmax), vt.m_max.c);
        _mm_store_ps(pmax, vt.m_max.p);
        if (((fbmsk ^ 0xFF000000) & ff.colorBitMask) != 0 || ff.transferBits != 32 || zf.transferBits != 32 ||
            cmax[3] != 0 || !(pmax[2] < 16777216.0f))
            return false;
        const Target* t = g_texture_cache->GetExactTarget(fbp * 32, fbw, GSTextureCache::RenderTarget, fbp * 32);
        if (t && t->alpha_min > 0)
            return false;
    }
    // Colour and Z must be constant, and the draw must still write both buffers or have had both
    // dropped.
    if ((~vt.m_eq & 0x4FFFF) != 0 || color_dropped != depth_dropped)
        return false;
    if (GetConstantDirectWriteMemClearColor() != GetConstantDirectWriteMemClearDepth())
        return false;

    GSVector4i rect = m_draw_rect;
    const GSVector2i pg = ff.pageSize;
    // Pages are counted from the origin and rounded up: a rect reaching 640x224 with 64x32 pages
    // gives 10 * 7 = 70. The upper base may then lie 1 to 70 pages above the lower, so no gap is
    // left between the areas.
    const u32 wp = static_cast<u32>((rect.z + pg.x - 1) / pg.x), hp = static_cast<u32>((rect.w + pg.y - 1) / pg.y);
    const u32 pages = wp * hp;
    if (!(base < upper && upper <= base + pages))
        return false;

    // True only if both formats store bits above the low 24. A target counts as matching when its
    // alpha validity equals this, so a 24-bit partner asks for a target without valid alpha.
    const bool alpha_both = (ff.colorBitMask & zf.colorBitMask) > 0x00FFFFFF;
    auto alpha_valid = [&](const Target* t) {
        return (t->valid_alpha_low || t->valid_alpha_high) == alpha_both;
    };
    {
        // A recently used target of the right type at the upper base means that area is a buffer
        // in its own right, and merging would discard it.
        const Target* t = g_texture_cache->GetExactTarget(
            upper * 32, fbw, zbp >= fbp ? GSTextureCache::DepthStencil : GSTextureCache::RenderTarget, upper * 32);
        if (t && t->valid_rgb && alpha_valid(t) && t->age <= 1)
            return false;
    }

    const bool compatible =
        (ff.transferBits == zf.transferBits || ff.formatClass == zf.formatClass ||
         (zf.formatClass == 1 && fbmsk == 0xFF000000)) &&
        GSUtil::HasCompatibleBits(fpsm & 0xF, zpsm & 0xF);
    // One format cannot stand in for the other here, so the draw stays as it is. For a zero clear
    // under a target reaching past the upper base, the cached targets at both bases are dropped
    // first.
    if (!compatible) {
        if (GetConstantDirectWriteMemClearColor() == 0 &&
            g_texture_cache->GetExactTarget(base * 32, fbw,
                                            zbp < fbp ? GSTextureCache::DepthStencil : GSTextureCache::RenderTarget,
                                            (upper + 1) * 32)) {
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::RenderTarget, base * 32);
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::RenderTarget, upper * 32);
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, base * 32);
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, upper * 32);
        }
        return false;
    }

    const bool context_change = (m_flush_reason & CONTEXTCHANGE) != 0;
    const u32 live_ctxt = static_cast<u32>(m_environment.PRIM.CTXT);
    // After a context change PRIM.CTXT already names the new context; otherwise the other one is
    // the opposite of the live one.
    const GSDrawingContext& other = m_environment.CTXT[context_change ? live_ctxt : (live_ctxt ^ 1)];
    if ((m_flush_reason & CLUTCHANGE) && zbp < fbp)
        return false;
    // SCAY1 is inclusive, hence the + 1. A draw filling the other context's frame to full width
    // and scissor height is a whole clear, not half of one.
    if (other.FRAME.FBP == fbp) {
        if (other.FRAME.FBW == fbw && rect.z == static_cast<int>(fbw) * 64 &&
            rect.height() >= static_cast<int>(other.SCISSOR.SCAY1) + 1)
            return false;
    }
    if (other.FRAME.FBP == fbp && other.ZBUF.ZBP == zbp) {
        const GIFRegPRIM& P = m_environment.PRIM;
        const bool plain = !P.TME && m_environment.SCANMSK.MSK <= 1 && !other.TEST.ATE && !other.TEST.DATE &&
                           (!other.TEST.ZTE || other.TEST.ZTST == ZTST_ALWAYS);
        if (!plain)
            return false;
    }

    bool widen;
    const Target* t = nullptr;
    {
        const u32 lower_psm = base == fbp ? fpsm : zpsm, other_psm = base == fbp ? zpsm : fpsm;
        // The format of the lower area is tried first, since the merged write starts there.
        for (u32 p : {lower_psm, other_psm}) {
            const Target* c = g_texture_cache->GetTargetWithSharedBits(upper * 32, p);
            if (c && c->valid_rgb && alpha_valid(c)) {
                t = c;
                break;
            }
        }
    }
    if (t && t->age <= 1) {
        const GSVector2i tpg = Fmt(static_cast<u32>(t->TEX0.PSM)).pageSize;
        const int half = t->unscaled_size.y / 2;
        // Half the target's height, rounded up to whole pages and doubled if it was not a whole
        // number: 448 lines with 32-line pages give 224, while 400 give 200, then 224, then 448.
        int hh = ((half + tpg.y - 1) / tpg.y) * tpg.y;
        if (half % tpg.y != 0)
            hh *= 2;
        const u32 tbw = static_cast<u32>(t->TEX0.TBW);
        const u32 bw = 2 * fbw == tbw + 1 ? 2 * fbw : (fbw == tbw / 2 ? tbw : fbw);
        const u32 extent = GSLocalMemory::GetUnwrappedEndBlockAddress(
            static_cast<u32>(t->TEX0.TBP0), bw, static_cast<u32>(t->TEX0.PSM),
            GSVector4i(0, 0, t->unscaled_size.x, hh));
        if (extent < (upper + pages) * 32 - 1)
            return false;
        const GSVector4i c = gstc::Clamp(rect, t->valid);
        const float vh = static_cast<float>(std::max(t->valid.height(), 1));
        const float vw = static_cast<float>(std::max(t->valid.width(), 1));
        // Compares the shares of the target the draw covers. A 320x448 rect in a 640x448 target
        // has all of the height but half the width, so the other half lies beside it.
        widen = static_cast<float>(c.height()) / vh > static_cast<float>(c.width()) / vw;
    } else {
        const u32 other_even = (static_cast<u32>(other.FRAME.FBW) + 1) & ~1u;
        // Without a recent target, side by side is inferred from another frame twice as wide (9 or
        // 10 against 5), or from bases half a row apart, such as 5 pages at width 10.
        widen = other_even == 2 * fbw || (fbp > zbp ? fbp - zbp : zbp - fbp) == fbw / 2;
    }

    if (widen) {
        rect.z += static_cast<int>(wp) * pg.x;
        // The width doubles only if the widened rect no longer fits: width 5 with 640 pixels
        // becomes 10, while width 10 already holds them.
        if (static_cast<int>(fbw) < (rect.z + 63) / 64)
            fbw = (fbw * 2) & 63;
        FRAME.FBW = fbw;
    } else {
        const int h = rect.w - rect.y;
        // A draw about as tall as the display, or over 300 lines, is taken for a full clear rather
        // than the upper half of one.
        const int display_h = m_read_circuits.GetResolution().y;
        if ((display_h > 0 && h >= display_h - 1) || h > 300)
            return false;
        // The distance between the bases, in page rows, is the added height: 70 pages at width 10
        // are 7 rows, so 224 lines grow to 448.
        rect.w = rect.y + h + static_cast<int>((upper - base) / fbw) * pg.y;
    }

    ReplaceVerticesWithSprite(rect, rect, GSVector2i(1, 1), rect);
    // The format with more bits does the write, because a narrower one would leave part of each
    // word uncleared. The other buffer is masked and reported as dropped.
    if (ff.transferBits < zf.transferBits) {
        SetNewZBUF(base * 32, zpsm);
        FRAME.FBMSK = 0xFFFFFFFF;
        color_dropped = true;
        depth_dropped = false;
    } else {
        SetNewFRAME(base * 32, fbw, fpsm);
        ZBUF.ZMSK = 1;
        color_dropped = false;
        depth_dropped = true;
    }
    // The upper area now belongs to the merged write, so targets cached at its base would hold
    // outdated contents.
    g_texture_cache->InvalidateVideoMemType(GSTextureCache::RenderTarget, upper * 32, 0, 0, false);
    g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, upper * 32, 0, 0, false);
    return true;
}
