// Palette-building and page-layout draws: small draws that write a palette the CPU-side palette
// loader must then find in GS memory, and frame buffers declared one page wide that in truth are
// wider.
#include "GS/Renderers/HW/GSRendererHW.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

constexpr u32 ATST_NEVER = 0;
constexpr u32 AFAIL_FB_ONLY = 1, AFAIL_RGB_ONLY = 3;

inline const GSPixelFormatInfo& Fmt(u32 psm) { return GSLocalMemory::m_psm[psm & 63]; }
// The low nine bits of the display register hold the frame base in pages, and a page is 32 blocks:
// a field of 70 gives block 2240, directly comparable with TBP0 and with FBP * 32.
inline u32 DispfbBlock(u64 dispfb) { return static_cast<u32>(dispfb & 0x1FF) * 32; }

}  // namespace

// Returns 0 when the draw cannot be building a palette, 1 when it may be, and 2 when it may be and
// its texture is found in a target with no dirty rectangle over the texels read. The cheap
// register and size tests come first because the last part has side effects: it can change a
// target's alpha scaling and call InvalidateLocalMem.
int GSRendererHW::PossibleCLUTDraw() {
    if (m_channel_shuffle_active || m_current_shuffle.type != 0)
        return 0;
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GSVertexTrace& vt = m_vertex_trace;
    const u32 fpsm = static_cast<u32>(FRAME.PSM);
    // True when the alpha test fails every pixel and the fail mode still writes colour but not
    // depth. AFAIL_RGB_ONLY counts only for formats with a non-zero low nibble, since outside the
    // 32-bit formats the GS treats it like AFAIL_FB_ONLY.
    const bool rejects_nothing_by_test =
        TEST.ATE && TEST.ATST == ATST_NEVER &&
        (TEST.AFAIL == AFAIL_FB_ONLY || (TEST.AFAIL == AFAIL_RGB_ONLY && (fpsm & 0xF) != 0));
    if (!rejects_nothing_by_test && !m_draw_regs.ZBUF.ZMSK && vt.m_primclass != GS_POINT_CLASS)
        return 0;
    if (!(vt.m_eq & GSVertexTrace::EQ_Z) || m_current_context->TEX1.MXL != 0)
        return 0;
    const u32 fbp = static_cast<u32>(FRAME.FBP) * 32;
    // Without the privileged registers the value is one no frame can match, as FBP * 32 stays
    // below 16384.
    const u32 d1 = m_priv_regs ? DispfbBlock(m_priv_regs->DISPFB1) : 0xFFFFFFFF;
    const u32 d2 = m_priv_regs ? DispfbBlock(m_priv_regs->DISPFB2) : 0xFFFFFFFF;
    if (fbp == d1 || fbp == d2)
        return 0;
    const bool textured = m_prim_reg->TME != 0;
    if (textured) {
        if ((TEX0.TBP0 == d1 || TEX0.TBP0 == d2) && !(m_local_mem.m_clut.IsInvalid() & 2))
            return 0;
        // A frame one page wide passes the width comparison even if the texture has the same
        // width. Wider frames must differ from the texture, and a texture that itself needs a
        // palette is refused.
        if ((FRAME.FBW != 1 && TEX0.TBW == FRAME.FBW) || Fmt(static_cast<u32>(TEX0.PSM)).paletteSize != 0)
            return 0;
    }
    if (Fmt(m_local_mem.m_clut.GetCLUTCPSM()).bitsPerPixel != Fmt(fpsm).bitsPerPixel)
        return 0;

    alignas(16) float pmin[4], pmax[4];
    _mm_store_ps(pmin, vt.m_min.p);
    _mm_store_ps(pmax, vt.m_max.p);
    const GSVector2i pg = Fmt(fpsm).pageSize;
    const float fx0 = std::floor(pmin[0]), fy0 = std::floor(pmin[1]);
    // The draw has to begin in the frame's first page; a start exactly on the page's far edge is
    // still let through.
    if (fx0 < 0.0f || fy0 < 0.0f || fx0 > static_cast<float>(pg.x) || fy0 > static_cast<float>(pg.y))
        return 0;
    // A point's maximum is the position of its last pixel, not an edge beyond it, so points are
    // moved on by one and rounded down to even: a last point at 15 gives 16, and so does one at
    // 16. Other primitives already end on the edge.
    int edge = vt.m_primclass == GS_POINT_CLASS ? static_cast<int>(pmax[0] + 1.0f) & ~1 : static_cast<int>(pmax[0]);
    const bool palette_width = edge == 8 || edge == 16 || edge == 32 || edge == 64;
    const float w = pmax[0] - pmin[0], h = pmax[1] - pmin[1];
    // Eight points in a row span only 7 from first to last, hence 7 and not 8 as the smallest
    // width for a draw with no height.
    if (!(w >= 7.0f || h >= 1.0f))
        return 0;
    // A draw exactly one page wide may have any height; a narrower one must fit within a page's
    // height, and a wider one is refused.
    if (!(w == static_cast<float>(pg.x) || (w < static_cast<float>(pg.x) && h <= static_cast<float>(pg.y))))
        return 0;
    if (!palette_width || !textured)
        return palette_width ? 1 : 0;

    const GSVector4i area =
        GetTextureMinMax(TEX0, m_draw_regs.CLAMP, (vt.m_filter.value & 8) != 0, false).texel_rect;
    if (s_target_palette_mode != 0) {
        // An upload that covers the texels settles the answer before the texture cache is
        // searched.
        if (HasEEUpload(area))
            return 1;
        Target* t = g_texture_cache->FindOverlappingTarget(static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.TBW),
                                                           static_cast<u32>(TEX0.PSM), area);
        if (t) {
            t->UnscaleRTAlpha();
            bool overlaps = false;
            // Dirty rectangles are converted to the layout of TEX0 first, so that they can be
            // compared with the texel area. A single overlap rules out answer 2 and falls through
            // to the InvalidateLocalMem path below.
            for (const GSDirtyRect& d : t->dirty)
                overlaps |= gstc::Intersects(d.GetDirtyRect(TEX0, false), area);
            if (!overlaps)
                return 2;
        }
    } else if (HasEEUpload(area)) {
        return 1;
    }
    // The texture is described as the source side of a transfer, the form InvalidateLocalMem
    // takes; the destination fields stay zero.
    GIFRegBITBLTBUF b;
    b.U64 = 0;
    b.SBP = static_cast<u32>(TEX0.TBP0);
    b.SBW = static_cast<u32>(TEX0.TBW);
    b.SPSM = static_cast<u32>(TEX0.PSM);
    InvalidateLocalMem(b, area, false);
    return 1;
}

// A looser test than PossibleCLUTDraw, with no side effects and no look at the draw's size. Points
// and lines pass on register state alone, sprites must also lie near the loaded palette's page,
// and triangles fail.
bool GSRendererHW::PossibleCLUTDrawAggressive() {
    if (m_channel_shuffle_active || m_current_shuffle.type != 0 || m_draw_regs.TEST.ATE)
        return false;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    // These are the colour bits a frame of this depth can keep, five per channel for 16-bit
    // formats; alpha is left out. Blending is tolerated only if FBMSK masks all of them, so that
    // no blended colour reaches the frame.
    const u32 mask = Fmt(static_cast<u32>(FRAME.PSM)).bitsPerPixel == 16 ? 0x00F8F8F8u : 0x00FFFFFFu;
    if (m_prim_reg->ABE && (static_cast<u32>(FRAME.FBMSK) & mask) != mask)
        return false;
    if (m_current_context->TEX1.MXL != 0 || FRAME.FBW != 1 || !m_draw_regs.ZBUF.ZMSK ||
        !(m_vertex_trace.m_eq & GSVertexTrace::EQ_Z))
        return false;
    const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
    if (cls == GS_POINT_CLASS || cls == GS_LINE_CLASS)
        return true;
    // The palette base is in blocks and rounds down to its page: base 2270 lies in page 70, so a
    // frame at page 70 or 69 qualifies.
    const u32 cbp_page = m_local_mem.m_clut.GetCLUTCBP() / 32, fbp = static_cast<u32>(FRAME.FBP);
    if (cbp_page != fbp && cbp_page != fbp + 1)
        return false;
    return cls == GS_SPRITE_CLASS;
}

// Returns true when the caller should still draw the sprite, and false when the blit was done
// here. The stretched image is built in a scratch target, copied into a new source texture and
// then passed to the texture cache's Read for the drawn area. The TBW test also protects the
// division below.
bool GSRendererHW::OI_BlitFMV(Target* rt, Source* tex, const GSVector4i& r_draw) {
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    if (!(r_draw.w > 1024) || m_vertex_trace.m_primclass != GS_SPRITE_CLASS || m_vertex_queue->count != 2 ||
        !PRIM.TME || !tex || PRIM.ABE || tex->from_target || TEX0.TBW == 0 || GSConfig.TextureInsideRt != 0 ||
        !tex->texture)
        return true;

    // The texture rows between the frame's start and the texture's start.
    const u32 offset = (static_cast<u32>(TEX0.TBP0) - static_cast<u32>(m_draw_regs.FRAME.FBP) * 32) /
                       static_cast<u32>(TEX0.TBW);
    // With TBW 10 and a texture 10240 blocks past the frame, the offset is 1024 rows, as a page
    // row of 320 blocks holds 32 rows in a 32-bit format. A sprite bottom of 1472 then becomes row
    // 448 of the texture.
    const int o = static_cast<int>(offset);
    const GSVector4i r_tex(r_draw.x, r_draw.y - o, r_draw.z, r_draw.w - o);
    const int tw = tex->unscaled_size.x, th = tex->unscaled_size.y;
    // The new texture must hold both the old image and the sprite's bottom edge, whichever reaches
    // lower.
    const int h = std::max(th, r_tex.w);

    GSTexture* const old = tex->texture;
    GSTexture* fresh = g_gs_device->CreateTexture(tw, h, 1, old->GetFormat());
    // The second texture is requested only after the first succeeded, so on failure there is at
    // most the first one to recycle.
    GSTexture* feedback = fresh ? g_gs_device->CreateFeedbackTarget(tw, h, GSTexture::Format::Color) : nullptr;
    if (!fresh || !feedback) {
        // Without its scratch textures the blit cannot be done here; drawing the sprite the ordinary
        // way still shows the frame, where skipping the draw would lose it.
        if (fresh)
            g_gs_device->Recycle(fresh);
        if (rt)
            g_texture_cache->InvalidateVideoMemSubTarget(rt);
        return true;
    }

    // The whole old image is copied first, so that texels outside the sprite's rectangle survive
    // the stretch.
    g_gs_device->CopyRect(old, feedback, GSVector4i(0, 0, tw, th), 0, 0);
    alignas(16) float tmin[4], tmax[4];
    _mm_store_ps(tmin, m_vertex_trace.m_min.t);
    _mm_store_ps(tmax, m_vertex_trace.m_max.t);
    const float fw = static_cast<float>(tw), fh = static_cast<float>(h);
    const GSVector4 s_rect(tmin[0] / fw, tmin[1] / fh, tmax[0] / fw, tmax[1] / fh);
    // Destination edges on whole pixels: each pixel centre then samples the centre of its texel. Edges
    // half a pixel in put every sample on a texel boundary, where the device may take the row above.
    const GSVector4 d_rect(static_cast<float>(r_tex.x), static_cast<float>(r_tex.y), static_cast<float>(r_tex.z),
                           static_cast<float>(r_tex.w));
    g_gs_device->StretchRectAuto(old, s_rect, feedback, d_rect,
                                 m_vertex_trace.m_filter.linear ? Filter::Linear : Filter::Nearest);

    // The swap waits until both reads of the old texture have been issued.
    g_texture_cache->ReplaceSourceTexture(tex, fresh, tex->scale, GSVector2T<int>{tw, h}, nullptr, false);
    // A region that ended at the old texture's bottom follows it to the new height; one that ended
    // elsewhere keeps its limit.
    if (tex->region.HasY() && tex->region.GetMaxY() == th)
        tex->region.SetY(static_cast<u32>(tex->region.GetMinY()), static_cast<u32>(h));
    g_gs_device->CopyRect(feedback, fresh, GSVector4i(0, 0, tw, h), 0, 0);
    g_gs_device->Recycle(feedback);

    // The rectangle is clipped because a sprite that starts above the texture has a negative top
    // here.
    g_texture_cache->Read(tex, gstc::Intersect(r_tex, GSVector4i(0, 0, tw, h)));
    if (rt)
        g_texture_cache->InvalidateVideoMemSubTarget(rt);
    return false;
}

// Detects a copy done page by page: the next draw must read and write exactly one page further on
// with otherwise matching state. After a context change the next context comes from the pending
// PRIM, otherwise from m_draw_context, where a negative value means there is none to compare.
bool GSRendererHW::IsPageCopy() const {
    const bool context_change = (m_flush_reason & CONTEXTCHANGE) != 0;
    int i = context_change ? static_cast<int>(m_environment.PRIM.CTXT) : m_draw_context;
    if (i < 0)
        return false;
    const GSDrawingContext& next = m_environment.CTXT[i & 1];
    const GSDrawingContext& cur = *m_current_context;
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    if (next.TEX0.TBP0 != TEX0.TBP0 + 32 || next.FRAME.FBP != FRAME.FBP + 1)
        return false;
    // An XOR of at most 0x3FFF means that only the 14 bits of TBP0 differ, and at most 0x1FF that
    // only the 9 bits of FBP do; any change of width, format or mask sets a higher bit. Of ZBUF
    // only the write mask is compared.
    return (next.TEX0.U64 ^ cur.TEX0.U64) <= 0x3FFF && next.TEX1.U64 == cur.TEX1.U64 &&
           next.CLAMP.U64 == cur.CLAMP.U64 && next.TEST.U64 == cur.TEST.U64 &&
           (next.FRAME.U64 ^ cur.FRAME.U64) <= 0x1FF && next.ZBUF.ZMSK == cur.ZBUF.ZMSK;
}

// True when the next draw blends into the same frame with colour clamping off, and does not take
// its texture from that frame's base.
bool GSRendererHW::NextDrawColClip() const {
    if (!(m_flush_reason & CONTEXTCHANGE) || m_environment.COLCLAMP.CLAMP != 0 || !m_environment.PRIM.ABE)
        return false;
    const GSDrawingContext& next = m_environment.CTXT[m_environment.PRIM.CTXT];
    if (next.FRAME.U64 != m_current_context->FRAME.U64)
        return false;
    return !m_environment.PRIM.TME || next.TEX0.TBP0 != static_cast<u32>(m_draw_regs.FRAME.FBP) * 32;
}

// Checks that the sprites form full-width strips or full-height columns whose texture coordinates
// follow on with a gap of less than one texel. Coordinates that meet exactly are refused, except
// that a lone sprite passes at once.
bool GSRendererHW::TextureCoversWithoutGapsNotEqual() {
    if (m_vertex_trace.m_primclass != GS_SPRITE_CLASS)
        return false;
    const u32 n = m_index_queue->count;
    if (n == 2)
        return true;
    const GSVertex* v = m_vertex_queue->data;
    // Vertices are walked in pairs in queue order, not through the indices, so the count is
    // limited to the vertices present and made even.
    const u32 count = std::min(n, m_vertex_queue->count) & ~1u;
    if (count < 2)
        return false;
    const int first_w = (static_cast<int>(v[1].X) - static_cast<int>(v[0].X)) >> 4;
    const int first_h = (static_cast<int>(v[1].Y) - static_cast<int>(v[0].Y)) >> 4;
    const int first_du = static_cast<int>(v[1].U) - static_cast<int>(v[0].U);
    const int first_dv = static_cast<int>(v[1].V) - static_cast<int>(v[0].V);
    if (first_w == m_draw_rect.z) {
        // Full-width strips stacked downwards: each starts just below where the last one ended.
        for (u32 i = 2; i + 1 < count; i += 2) {
            const int dv = static_cast<int>(v[i + 1].V) - static_cast<int>(v[i].V);
            if (std::abs(dv - first_dv) > 15)
                return false;
            // Coordinates are in sixteenths of a texel: a strip ending at 504 (31.5) followed by
            // one starting at 512 (32.0) has a gap of 8 and passes, while 0 or 16 fails.
            const int gap = static_cast<int>(v[i].V) - static_cast<int>(v[i - 1].V);
            if (gap < 1 || gap > 15)
                return false;
        }
        return true;
    }
    if (first_h != m_draw_rect.w)
        return false;
    for (u32 i = 2; i + 1 < count; i += 2) {
        const int u0 = static_cast<int>(v[i].U), u1 = static_cast<int>(v[i + 1].U);
        const int prev_u0 = static_cast<int>(v[i - 2].U), prev_u1 = static_cast<int>(v[i - 1].U);
        // A start left of the previous column's means U has gone back to the texture's left side,
        // so it must lie within the first texel instead of continuing from the previous end.
        if (u0 < prev_u0) {
            if (u0 > 15 || std::abs((u1 - u0) - prev_u0) > 15)
                return false;
        } else {
            if (std::abs((u1 - u0) - first_du) > 15)
                return false;
            const int gap = u0 - prev_u1;
            if (gap < 1 || gap > 15)
                return false;
        }
    }
    return true;
}

// Only complete page rows count: 75 pages at bw 10 in a 64x32 page format give 640x224, and the 5
// left over are dropped. A bw of 0 gives an empty rectangle without dividing by zero.
GSVector4i GSRendererHW::GetDrawRectForPages(u32 bw, u32 psm, u32 pages) {
    const GSVector2i pg = Fmt(psm).pageSize;
    return GSVector4i(0, 0, static_cast<int>(bw) * pg.x,
                      static_cast<int>(pages / std::max<u32>(bw, 1)) * pg.y);
}

// Only the size is tested, not the alignment: a draw from x 32 to 96 passes with 64-pixel pages
// although it touches two of them.
bool GSRendererHW::IsSinglePageDraw() const {
    const GSVector2i pg = Fmt(static_cast<u32>(m_draw_regs.FRAME.PSM)).pageSize;
    return m_draw_rect.z - m_draw_rect.x <= pg.x && m_draw_rect.w - m_draw_rect.y <= pg.y;
}

// Looks for a width of at least two pages, first in the next draw's registers, then in cached
// targets, then in the display size. The local w and psm carry over from step to step, so a format
// found early steers later lookups; frame itself changes only on success.
bool GSRendererHW::TryToResolveSinglePageFramebuffer(GIFRegFRAME& frame, bool only_next_draw) {
    u32 w = static_cast<u32>(frame.FBW), psm = static_cast<u32>(frame.PSM);
    const u32 bp = static_cast<u32>(frame.FBP) * 32;
    auto accept = [&] {
        frame.FBW = w;
        frame.PSM = psm;
        return true;
    };
    if (m_draw_context >= 0) {
        const GSDrawingContext& next = m_environment.CTXT[m_draw_context & 1];
        if (next.FRAME.FBW != w) {
            if (static_cast<u32>(next.FRAME.FBP) * 32 == bp) {
                w = static_cast<u32>(next.FRAME.FBW);
                psm = static_cast<u32>(next.FRAME.PSM);
            } else if (static_cast<u32>(next.ZBUF.ZBP) * 32 == bp) {
                // The depth buffer has no width of its own and shares FBW with its frame, so the
                // width is taken over but not the frame's colour format.
                w = static_cast<u32>(next.FRAME.FBW);
            }
        }
        if (w > 1)
            return accept();
        if (next.TEX0.TBP0 == bp && next.TEX0.TBW != w) {
            w = static_cast<u32>(next.TEX0.TBW);
            psm = static_cast<u32>(next.TEX0.PSM);
            if (w >= 2)
                return accept();
            if (only_next_draw)
                return false;
        } else if (only_next_draw) {
            return false;
        }
    } else {
        if (w >= 2)
            return accept();
        if (only_next_draw)
            return false;
    }

    const Target* t = g_texture_cache->GetTargetWithSharedBits(bp, psm);
    // Flipping 0x30 turns a colour format into its depth counterpart and back, so a target held
    // under the other kind is found too.
    if (!t)
        t = g_texture_cache->GetTargetWithSharedBits(bp, psm ^ 0x30);
    // The target must reach the last block the split draws cover: 70 pages from block 2240 need an
    // end of at least 4479. Its format is kept even when its width is no use.
    if (t && t->UnwrappedEndBlock() >= bp + m_split_page_count * 32 - 1) {
        psm = static_cast<u32>(t->TEX0.PSM);
        if (t->TEX0.TBW > 1) {
            w = static_cast<u32>(t->TEX0.TBW);
            return accept();
        }
    }
    const int m = (Fmt(psm).bitsPerPixel == 32 && m_read_circuits.GetFramebufferBitDepth() == 16) ? 2 : 1;
    const GSVector2i fb = m_read_circuits.GetFramebufferSize(-1);
    if (fb.y <= 0)
        return false;
    const int pgh = Fmt(psm).pageSize.y;
    // The pages stacked in one column are redistributed over the display's height, rounding up: 70
    // pages of 32 rows make 2240 rows, which at a height of 224 is 10 columns, or 640 pixels. A
    // wider display width wins over that result.
    const int rows = (static_cast<int>(m_split_page_count) * pgh + fb.y - 1) / fb.y;
    const int width = m * rows * 64;
    w = static_cast<u32>((std::max(width, fb.x) + 63) / 64);
    if (w >= 2)
        return accept();
    return false;
}
