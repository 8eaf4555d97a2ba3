// Texture shuffles drawn as bands of whole pages: each band is accumulated without drawing, and the
// draw after the last band is turned back into one shuffle over the whole area. Converting every
// band on its own would go wrong at the band edges.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include <algorithm>
#include <cmath>

namespace {

using gshw::Lane;

// The vertex-trace position bounds as whole pixels, the maximum rounded.
GSVector4i PositionBounds(const GSVertexTrace& vt) {
    // Truncation plus 0.5 on the maximum rounds it to the nearest pixel, while the minimum just
    // loses its fraction: 0.5 to 63.5 becomes 0 to 64.
    return GSVector4i(static_cast<int>(Lane(vt.m_min.p, 0)), static_cast<int>(Lane(vt.m_min.p, 1)),
                      static_cast<int>(Lane(vt.m_max.p, 0) + 0.5f), static_cast<int>(Lane(vt.m_max.p, 1) + 0.5f));
}

// Each edge is clamped by itself, so a rectangle wholly outside s collapses to zero size on its
// border instead of inverting. s must be ordered, as std::clamp requires.
GSVector4i ClampTo(const GSVector4i& r, const GSVector4i& s) {
    return GSVector4i(std::clamp(r.x, s.x, s.z), std::clamp(r.y, s.y, s.w), std::clamp(r.z, s.x, s.z),
                      std::clamp(r.w, s.y, s.w));
}

// Meant for v of zero or more: 33 with m 32 gives 64, and 64 stays 64. An m of 0 returns v
// unchanged, which avoids a division by zero.
int RoundUp(int v, int m) { return m > 0 ? (v + m - 1) / m * m : v; }

// 640 gives 10, and both 0 and 1 give 0. v must stay at or below 1u << 31 or the shift overruns;
// the callers here cap it at 1024.
u32 CeilLog2(u32 v) {
    u32 n = 0;
    while ((1u << n) < v)
        n++;
    return n;
}

}  // namespace

// The context the next draw uses, as the environment now loaded describes it.
static const GSDrawingContext& NextDrawContext(const GSRendererHW& r) {
    // After a context change the index comes from the newly loaded PRIM; otherwise the current
    // draw context is kept, with a negative one read as 0.
    const int idx = r.m_flush_reason == GSState::CONTEXTCHANGE ? static_cast<int>(r.m_environment.PRIM.CTXT)
                                                               : std::max(r.m_draw_context, 0);
    return r.m_environment.CTXT[idx & 1];
}

// Tests whether the next draw carries on this band's shuffle, first by its registers, then by this
// band's shape, then by where its base pointers land. m_split_shuffle changes only once every test
// has passed, so a false return leaves the run as it was.
bool GSRendererHW::IsSplitTextureShuffle(GIFRegTEX0& tex0, GSVector4i& rect) {
    if (m_dirty_regs == 0)
        return false;
    const GSDrawingContext& cur = *m_current_context;
    const GSDrawingContext& next = NextDrawContext(*this);
    GIFRegTEX0 next_tex0 = next.TEX0, cur_tex0 = cur.TEX0;
    // The bases are expected to move from band to band, so they are blanked before the
    // whole-register comparison and checked separately further down.
    next_tex0.TBP0 = cur_tex0.TBP0 = 0;
    GIFRegFRAME next_frame = next.FRAME, cur_frame = cur.FRAME;
    next_frame.FBP = cur_frame.FBP = 0;
    if (next_tex0.U64 != cur_tex0.U64 || next.TEX1.U64 != cur.TEX1.U64 || next.CLAMP.U64 != cur.CLAMP.U64 ||
        next.TEST.U64 != cur.TEST.U64 || next.ZBUF.ZMSK != cur.ZBUF.ZMSK || next_frame.U64 != cur_frame.U64)
        return false;

    if (m_vertex_queue->count == 0 || m_vertex_queue->data[0].U != m_current_vertex.U)
        return false;

    const GSVertexTrace& vt = m_vertex_trace;
    const GSVector4i p = PositionBounds(vt);
    const GSVector4i t(static_cast<int>(Lane(vt.m_min.t, 0)), static_cast<int>(Lane(vt.m_min.t, 1)),
                       static_cast<int>(Lane(vt.m_max.t, 0)), static_cast<int>(Lane(vt.m_max.t, 1)));
    // Widths may differ by up to 8 pixels between position and texture, but heights must agree
    // exactly.
    if (std::abs((p.z - p.x) - (t.z - t.x)) > 8 || p.w - p.y != t.w - t.y)
        return false;

    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GSVector2i page = GSLocalMemory::m_psm[FRAME.PSM & 63].pageSize;
    const int pw = page.x, ph = page.y;
    const GSVector4i g(std::min(p.x, t.x), std::min(p.y, t.y), std::max(p.z, t.z), std::max(p.w, t.w));
    // Bands are counted in whole pages, so the area must start at the top and end on a page
    // boundary; the left edge may sit 8 pixels in.
    if (g.x > 8 || g.x % 8 != 0 || g.z % 8 != 0 || g.y != 0 || g.w % ph != 0)
        return false;
    if (GSConfig.TextureInsideRt != 0 && p.z - p.x <= pw && p.w - p.y <= ph)
        return false;

    const GSVector4i u = ClampTo(g, cur.scissor_rect);
    const u32 fbw = static_cast<u32>(FRAME.FBW);
    const u32 v = static_cast<u32>((u.w - u.y) / ph);
    const u32 c = static_cast<u32>(u.z - u.x);
    // Counts full frame-buffer rows whatever the band's own width: two page rows at FBW 10 make 20
    // pages.
    const u32 n = v * fbw;
    // c divides the buffer widths below, so an empty clipped width has to leave here.
    if (c == 0)
        return false;

    const int tex_ph = GSLocalMemory::m_psm[tex0.PSM & 63].pageSize.y;
    const u32 h = static_cast<u32>((rect.w - rect.y) / tex_ph);
    const u32 m = (h / 2) * static_cast<u32>(tex0.TBW);
    // Page number where the lower half of the target begins. TBP0 counts blocks, 32 to a page,
    // while FBP counts pages. A 448-line target with 32-line pages and TBW 10 has h = 14, so m =
    // 70.
    const u32 s = static_cast<u32>(tex0.TBP0) / 32 + m;

    const u32 q = m_split_shuffle.pages;
    const u32 k = static_cast<u32>(m_draw_regs.TEX0.TBP0);
    const u32 vfbp = static_cast<u32>(FRAME.FBP);
    const u32 r_tbp = static_cast<u32>(next.TEX0.TBP0);
    const u32 o = static_cast<u32>(next.FRAME.FBP);
    const u32 up = q + n;

    const bool texture_continues = r_tbp == k + ((static_cast<u32>(cur.TEX0.TBW) * 64) / c) * 32 ||
                                   r_tbp == k + up * 32 || r_tbp == s * 32;
    if (!texture_continues)
        return false;
    const bool frame_continues = o == vfbp + (fbw * 64) / c || o == vfbp || o == vfbp + up;
    // A next frame base on the target's half-height page is accepted as well, even when it fits
    // none of the regular steps.
    if (!frame_continues && s != o)
        return false;

    // Only the first band sets the starting bases, which the final draw is moved back to. A
    // one-page-wide frame says nothing of the full width, so the texture's width is taken instead.
    if (q == 0) {
        m_split_shuffle.start_fbp = vfbp;
        m_split_shuffle.start_tbp = k;
        m_split_shuffle.width = fbw == 1 ? static_cast<u32>(tex0.TBW) : fbw;
    }

    u32 rows_add = v;
    u32 pages_new = up;
    if (s == o && m < n) {
        // The next frame page is the target's half-height page, inside this band.
        rows_add = static_cast<u32>((rect.w - rect.y) / tex_ph) / 2;
        pages_new = q + rows_add * static_cast<u32>(tex0.TBW);
    }
    const u32 width = m_split_shuffle.width;
    // Bands that start partway along a row of pages must not count that row again. With width 10,
    // a band adds rows at q = 0 or 10 but not at q = 1 to 9.
    if (q == 0 || (width != 0 && q % width == 0))
        m_split_shuffle.rows += rows_add;
    m_split_shuffle.pages = pages_new;

    if (static_cast<u32>(m_draw_regs.TEX0.TBP0) == vfbp * 32 && g_texture_cache) {
        // The band read the pixels it wrote: sources of them are stale.
        g_texture_cache->InvalidateVideoMem(cur.fb_offset, m_draw_rect, false);
    }
    return true;
}

GSVector4i GSRendererHW::GetSplitTextureShuffleDrawRect() const {
    const GSDrawingContext& cur = *m_current_context;
    const GSVector2i page = GSLocalMemory::m_psm[cur.FRAME.PSM & 63].pageSize;
    GSVector4i r = ClampTo(PositionBounds(m_vertex_trace), cur.scissor_rect);
    // A last band with a different base covers only its own rows, so the accumulated ones are
    // added: 7 stored rows plus a 224-line band of 32-line pages give 14 * 32 = 448. With the
    // starting base, the draw's own height stands.
    if (static_cast<u32>(cur.FRAME.FBP) != m_split_shuffle.start_fbp) {
        const int band_rows = (r.w - r.y + page.y - 1) / page.y;
        r.w = (band_rows + static_cast<int>(m_split_shuffle.rows)) * page.y;
    }
    return GSVector4i(0, 0, RoundUp(r.z, page.x), RoundUp(r.w, page.y));
}

// Moves the draw back to the first band's bases and widens it over the accumulated area. It does
// nothing without accumulated pages and does not clear m_split_shuffle itself.
void GSRendererHW::FixSplitTextureShuffleState() {
    if (m_split_shuffle.pages == 0)
        return;
    GSDrawingContext& cur = *m_current_context;
    const GIFRegFRAME& ctx_frame = cur.FRAME;
    const u32 psm = static_cast<u32>(ctx_frame.PSM);
    const GSVector2i page = GSLocalMemory::m_psm[psm & 63].pageSize;

    // Must run before the scissor is replaced, since the rectangle is clamped to the old one.
    m_draw_rect = GetSplitTextureShuffleDrawRect();
    cur.scissor_rect = m_draw_rect;
    m_draw_regs.TEX0.TBP0 = m_split_shuffle.start_tbp;
    m_draw_regs.FRAME.FBP = m_split_shuffle.start_fbp;
    m_draw_regs.FRAME.FBW = ctx_frame.FBW;
    cur.fb_offset = GSLocalMemory::GetOffset(m_split_shuffle.start_fbp * 32, static_cast<u32>(ctx_frame.FBW), psm);

    if (m_split_shuffle.pages > 1 && !NextDrawMatchesShuffle()) {
        const u32 width = m_split_shuffle.width;
        if (width != static_cast<u32>(ctx_frame.FBW) && m_draw_regs.TEX0.TBW == 1) {
            if (ctx_frame.FBW == 1) {
                m_draw_rect = GSVector4i(0, 0, static_cast<int>(width) * page.x,
                                         std::min(static_cast<int>(m_split_shuffle.rows) * page.y, 1024));
                cur.scissor_rect = m_draw_rect;
                m_draw_regs.FRAME.FBW = width;
                m_draw_regs.FRAME.FBP = m_split_shuffle.start_fbp;
                cur.fb_offset = GSLocalMemory::GetOffset(m_split_shuffle.start_fbp * 32, width, psm);
            }
            const GSVector2i tpage = GSLocalMemory::m_psm[m_draw_regs.TEX0.PSM & 63].pageSize;
            // A band width of 0 leaves one row of pages: nothing divides by it.
            const u32 e = (width == 0 || m_split_shuffle.pages + 1 < width) ? 1 : (m_split_shuffle.pages + 1) / width;
            m_draw_regs.TEX0.TBW = width;
            // TW and TH hold base-2 logarithms, so sizes round up to a power of two: 640 texels
            // give 10, and 448 give 9.
            m_draw_regs.TEX0.TW = CeilLog2(std::min<u32>(width * static_cast<u32>(tpage.x), 1024));
            m_draw_regs.TEX0.TH = CeilLog2(std::min<u32>(e * static_cast<u32>(tpage.y), 1024));
        }
        // Read only now because the branch above may have replaced m_draw_rect. Positions and
        // texture coordinates get the same bounds, so the trace describes one 1:1 shuffle over the
        // whole area.
        const float x0 = static_cast<float>(m_draw_rect.x), y0 = static_cast<float>(m_draw_rect.y);
        const float x1 = static_cast<float>(m_draw_rect.z), y1 = static_cast<float>(m_draw_rect.w);
        m_vertex_trace.m_min.p = gshw::WithLanes(m_vertex_trace.m_min.p, x0, y0);
        m_vertex_trace.m_min.t = gshw::WithLanes(m_vertex_trace.m_min.t, x0, y0);
        m_vertex_trace.m_max.p = gshw::WithLanes(m_vertex_trace.m_max.p, x1, y1);
        m_vertex_trace.m_max.t = gshw::WithLanes(m_vertex_trace.m_max.t, x1, y1);
    }
}
