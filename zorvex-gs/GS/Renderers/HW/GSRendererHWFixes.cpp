// The per-title fixes: which fix of each kind is active, the skip-draw counter every draw asks
// first, and the fixes themselves. Each fix recognises one pattern of draws of one title's command
// stream; anything else passes untouched.
#include "GS/Renderers/HW/GSHwHack.h"

#include "GS/GSUtil.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include <cmath>

namespace {

using gshw::Lane;

enum : u32 {
    C32 = 0,
    C24 = 1,
    C16 = 2,
    C16S = 10,
    P8 = 19,
    P4 = 20,
    P8H = 27,
    Z32 = 48,
    Z24 = 49,
    Z16S = 58,
};

constexpr u32 kPointList = 0, kSprite = 6;  // PRIM.PRIM

struct View {
    GSRendererHW& r;
    GIFRegTEX0& TEX0;
    GIFRegFRAME& FRAME;
    GIFRegZBUF& ZBUF;
    GIFRegCLAMP& CLAMP;
    const GIFRegPRIM& PRIM;
    u32 fbp, fbw, fpsm, fbmsk, tbp0, tbw, tpsm;
    bool tme;

    explicit View(GSRendererHW& rr)
        : r(rr), TEX0(rr.m_draw_regs.TEX0), FRAME(rr.m_draw_regs.FRAME), ZBUF(rr.m_draw_regs.ZBUF),
          CLAMP(rr.m_draw_regs.CLAMP), PRIM(*rr.m_prim_reg) {
        fbp = static_cast<u32>(FRAME.FBP);
        fbw = static_cast<u32>(FRAME.FBW);
        fpsm = static_cast<u32>(FRAME.PSM);
        fbmsk = static_cast<u32>(FRAME.FBMSK);
        tbp0 = static_cast<u32>(TEX0.TBP0);
        tbw = static_cast<u32>(TEX0.TBW);
        tpsm = static_cast<u32>(TEX0.PSM);
        tme = PRIM.TME;
    }
};

// Drawn on the CPU; the device draw is dropped only when that succeeded.
bool SwDraw(GSRendererHW& r, bool invalidate_cache) {
    return r.m_sw_prim_render && r.m_sw_prim_render(r, invalidate_cache, false);
}

// The draw's rectangle by the draw entry's rule (which runs after the skip-count fix): the vertex
// bounds rounded, one pixel at least, inside the scissor.
GSVector4i DrawRect(const GSRendererHW& r) {
    const GSVertexTrace& vt = r.m_vertex_trace;
    auto round = [](float v) { return static_cast<int>(std::nearbyint(v + 0.4f)); };
    GSVector4i rect(round(Lane(vt.m_min.p, 0)), round(Lane(vt.m_min.p, 1)), round(Lane(vt.m_max.p, 0)),
                    round(Lane(vt.m_max.p, 1)));
    if (rect.x == rect.z)
        rect.z++;
    if (rect.y == rect.w)
        rect.w++;
    return gstc::Intersect(rect, r.m_current_context->scissor_rect);
}

// The colour target whose blocks hold `bp`, newest first.
GSTextureCache::Target* ColourTargetHolding(u32 bp) {
    for (GSTextureCache::Target* t : g_texture_cache->GetTargets(GSTextureCache::RenderTarget)) {
        const u32 base = static_cast<u32>(t->TEX0.TBP0);
        const u32 b = bp < base ? bp + 0x4000 : bp;
        if (t->texture && b <= t->UnwrappedEndBlock())
            return t;
    }
    return nullptr;
}

// One direct draw of `src`'s texture through `palette` (8-bit indices; with `channel`, the channel
// fetch of that code) into `dst` over `rect`, and `dst`'s bookkeeping for the channels the frame mask
// leaves written.
void DrawThroughPalette(GSRendererHW& r, GSTextureCache::Target* dst, const GSTextureCache::Target& src,
                        GSTextureCache::Palette& palette, const GSVector4i& rect, u32 channel, u8 colormask,
                        u32 fbmsk) {
    GSHWDrawConfig& c = r.BeginHLEHardwareDraw(dst->texture, nullptr, dst->scale, src.texture, src.scale, rect);
    c.palette = palette.GetPaletteGSTexture();
    c.ps.pal_fmt = 3;
    if (channel) {
        c.ps.channel = channel;
        const float s = dst->scale;
        c.cb_ps.ScaleFactor = GSVector4(0.0625f * s, 1.0f / s, s, 0.0f);
    }
    c.colormask.key = colormask;
    r.EndHLEHardwareDraw(false);
    dst->UpdateValidChannels(C32, fbmsk);
    dst->UpdateValidity(rect);
    dst->UpdateDrawn(rect);
    dst->last_draw = GSState::s_n;
}

// --- skip-count fixes ---

// `tex` at the page of `dst` that block `bp` starts, as much of it as the target holds.
bool CopyIntoTargetPage(GSTexture* tex, GSTextureCache::Target* dst, u32 bp) {
    if (tex == dst->texture)
        return false;
    const u32 base = static_cast<u32>(dst->TEX0.TBP0);
    const u32 page = ((bp < base ? bp + 0x4000 : bp) - base) / 32;
    const u32 pgw = std::max<u32>(static_cast<u32>(dst->TEX0.TBW), 1u);
    const GSVector2i pg = GSLocalMemory::m_psm[static_cast<u32>(dst->TEX0.PSM) & 63].pageSize;
    const int x = static_cast<int>(page % pgw) * pg.x, y = static_cast<int>(page / pgw) * pg.y;
    const float sc = dst->scale;
    const int dx = static_cast<int>(static_cast<float>(x) * sc), dy = static_cast<int>(static_cast<float>(y) * sc);
    const int w = std::min(tex->GetWidth(), dst->texture->GetWidth() - dx);
    const int h = std::min(tex->GetHeight(), dst->texture->GetHeight() - dy);
    if (w <= 0 || h <= 0)
        return false;
    g_gs_device->CopyRect(tex, dst->texture, GSVector4i(0, 0, w, h), static_cast<u32>(dx),
                          static_cast<u32>(dy));
    const GSVector4i in_target(x, y, x + static_cast<int>(static_cast<float>(w) / sc),
                               y + static_cast<int>(static_cast<float>(h) / sc));
    dst->UpdateValidity(in_target);
    dst->UpdateDrawn(in_target);
    return true;
}

// The texture of the current TEX0 goes into the colour target that holds its blocks, at the page
// the texture starts on, so that later reads of those blocks through the target see it.
bool CopySourceIntoTarget(GSRendererHW& r) {
    if (!g_texture_cache || !g_gs_device)
        return false;
    const GSRendererHW::DrawRegs& regs = r.m_draw_regs;
    const u32 tbp0 = static_cast<u32>(regs.TEX0.TBP0);
    GSTextureCache::Target* dst = ColourTargetHolding(tbp0);
    if (!dst)
        return false;
    const int tw = 1 << std::min<u32>(static_cast<u32>(regs.TEX0.TW), 10u);
    const int th = 1 << std::min<u32>(static_cast<u32>(regs.TEX0.TH), 10u);
    // The lookup runs for a draw that is then dropped: what it tells the renderer about a channel
    // shuffle must not reach the next draw, nor may a source made for this copy alone outlive it.
    const bool shuffle_active = r.m_channel_shuffle_active;
    GSTextureCache::Source* src =
        g_texture_cache->LookupSource(true, regs.TEX0, regs.TEXA, regs.CLAMP, GSVector4i(0, 0, tw, th), nullptr,
                                      false, false, regs.FRAME, true, true);
    r.m_channel_shuffle_active = shuffle_active;
    const bool copied = src && src->texture && CopyIntoTargetPage(src->texture, dst, tbp0);
    g_texture_cache->InvalidateTemporarySource();
    return copied;
}

// Set by the recognition of the P8 pass and cleared by the copy that ends its run.
bool s_source_target_copy_pending = false;

bool GSC_SourceTargetCopy(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip > 0) {
        if (skip == 1 && s_source_target_copy_pending) {
            // The copy stands for this draw: the counter's last step drops it.
            s_source_target_copy_pending = false;
            CopySourceIntoTarget(r);
            return true;
        }
        if (!s_source_target_copy_pending)
            return true;
        skip--;
        return false;
    }
    const GSDrawingContext& other = r.m_environment.CTXT[d.PRIM.CTXT ^ 1];
    if (d.tme && d.tpsm == P8 && d.tbp0 + 32 == static_cast<u32>(other.TEX0.TBP0) &&
        d.FRAME.U64 == other.FRAME.U64) {
        s_source_target_copy_pending = true;
        skip = 2;
        return false;
    }
    if (d.tme && d.fpsm == C16S && d.tpsm == C16 && d.tbp0 != d.fbp * 32) {
        // Both sides hold 32-bit pixels: the pass is a plain 32-bit copy.
        d.FRAME.PSM = C32;
        d.TEX0.PSM = C32;
    }
    return true;
}

bool GSC_LongSkipOnTexture(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip == 0 && d.tme && d.fbp == 0x1E1 && d.fpsm == C32 && d.tbp0 == 0x1400 && d.tpsm == C32)
        skip = 640;
    return true;
}

bool GSC_SkipOnFrameRange(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip == 0 && d.tme && d.fbp * 32 - 7425u <= 3327u && d.fpsm == C32 && d.tpsm == P8H)
        skip = 1;
    return true;
}

bool GSC_SwRenderClear(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0)
        return true;
    const u32 fb = d.fbp * 32;
    const bool frame = fb == 9856 || fb == 9920 || fb == 10112 || fb == 10368 || fb == 10880;
    const bool texture = !d.tme || d.tbp0 == 0 || d.tbp0 == 3584 || d.tbp0 == 0x3E00;
    if (frame && texture && d.tpsm == C32 && d.fbw <= 2 && SwDraw(r, d.tbp0 > 4096))
        skip = 1;
    return true;
}

bool GSC_ClearAndSwRender(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || !d.tme || d.tbw >= 5 || d.fbw >= 5 || d.PRIM.CTXT)
        return true;
    // The title draws over an area it expects empty; the CPU draw blends over what memory holds.
    const GSVector4i rect = DrawRect(r);
    const GSOffset off = GSLocalMemory::GetOffset(d.fbp * 32, d.fbw, d.fpsm);
    r.ClearGSLocalMemory(off, rect, 0);
    if (SwDraw(r, d.fbp != 0x16E)) {
        skip = 1;
    } else if (g_texture_cache) {
        // The device draws it after all, over targets that must hold the cleared pixels first.
        g_texture_cache->InvalidateVideoMem(off, rect, true);
    }
    return true;
}

// The run reads its own 32-bit frame through a 24-bit view and writes it back: the colour stays and
// the alpha becomes what the GS gives 24-bit texels (TEXA.TA0, or 0 for black under AEM). Two
// direct draws do it over the whole target at once: a copy of the target, then the copy read back
// through the 24-bit view with only alpha written. False when the frame has no target to convert.
bool ConvertTargetAlpha(GSRendererHW& r, const GIFRegTEX0& TEX0, const GIFRegFRAME& FRAME) {
    if (!g_texture_cache || !g_gs_device)
        return false;
    const u32 bp = static_cast<u32>(FRAME.FBP) * 32;
    GSTextureCache::Target* t =
        g_texture_cache->GetExactTarget(bp, static_cast<u32>(FRAME.FBW), GSTextureCache::RenderTarget, bp);
    if (!t || !t->texture || t->valid.rempty())
        return false;
    GSTexture* copy = g_gs_device->CreateRenderTarget(t->texture->GetWidth(), t->texture->GetHeight(),
                                                      t->texture->GetFormat(), false);
    if (!copy)
        return false;
    const GSVector4i rect = t->valid;
    r.BeginHLEHardwareDraw(copy, nullptr, t->scale, t->texture, t->scale, rect);
    r.EndHLEHardwareDraw(false);

    const GIFRegTEXA& TEXA = r.m_draw_regs.TEXA;
    GSHWDrawConfig& c = r.BeginHLEHardwareDraw(t->texture, nullptr, t->scale, copy, t->scale, rect);
    c.ps.aem_fmt = GSLocalMemory::m_psm[static_cast<u32>(TEX0.PSM) & 63].formatClass;
    c.ps.aem = TEXA.AEM;
    c.cb_ps.TA_MaxDepth_Af.x = static_cast<float>(TEXA.TA0) / 255.0f;
    c.cb_ps.TA_MaxDepth_Af.y = static_cast<float>(TEXA.TA1) / 255.0f;
    c.colormask.key = 0x8;
    r.EndHLEHardwareDraw(false);
    g_gs_device->Recycle(copy);

    t->UpdateValidChannels(C32, 0x00FFFFFFu);
    const int ta0 = static_cast<int>(TEXA.TA0);
    t->alpha_max = ta0;
    t->alpha_min = TEXA.AEM ? 0 : ta0;
    t->alpha_varies = t->alpha_min != t->alpha_max;
    t->alpha_range_estimated = false;
    return true;
}

bool GSC_TargetConvertDraw(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip > 0) {
        if (d.tpsm != C24)
            skip = 0;
        return true;
    }
    if (d.tme && d.fpsm == C32 && d.tbp0 == d.fbp * 32 && d.tpsm == C24 && ConvertTargetAlpha(r, d.TEX0, d.FRAME))
        skip = 69;
    return true;
}

bool GSC_SkipTextureRuns(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || d.fpsm != C32)
        return true;
    if (d.tme) {
        if ((d.fbp == 0x1FC || d.fbp == 0x1FD) && d.tpsm == P8)
            skip = 3;
        else if (d.fbp == 0x1C0 && d.tpsm == Z32)
            skip = 2;
        else if (d.tbp0 == 0x3D80)
            skip = 1;
        else if (d.fbp * 32 == 7168 && (d.tbp0 == 11648 || d.tbp0 == 11904) && d.tpsm == C32 &&
                 d.fbmsk == 0xFF000000u)
            skip = 1;
    } else if (d.fbp == 0x150 && d.tbp0 == 7168 && d.tpsm == C32 && d.fbmsk == 0x00FFFFFFu) {
        skip = 1;
    }
    return true;
}

bool GSC_SkipOnTextureBase(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || !d.tme)
        return true;
    const bool one_channel_mask = d.fbmsk == 0x00FFFFFFu || d.fbmsk == 0xFF000000u;
    if (d.fpsm == C32 && one_channel_mask && (d.tbp0 == 11200 || d.tbp0 <= 512))
        skip = 1;
    else if ((d.tbp0 == 4480 || d.tbp0 == 6720 || d.tbp0 == 8960) && d.fbmsk > 0xFEFFFFFFu)
        skip = 1;
    return true;
}

bool GSC_ClampMaxUFix(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || !d.tme || d.tbp0 == d.fbp * 32 || d.fpsm != C32 || d.tpsm != C32 || d.fbw != d.tbw / 2)
        return true;
    if (static_cast<u32>(d.CLAMP.WMS) != 2 || static_cast<u32>(d.CLAMP.WMT) != 2)
        return true;
    const GSVertexTrace& vt = r.m_vertex_trace;
    if (Lane(vt.m_max.t, 0) == 64.0f && Lane(vt.m_max.t, 1) == 448.0f) {
        // The clamp reaches one texel past the 64 columns the pass reads, into unrelated data.
        d.CLAMP.MAXU = 63;
    }
    return true;
}

bool GSC_SwRenderSpecialBlend(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0)
        return true;
    if (d.PRIM.PRIM != kSprite || !d.PRIM.TME || !d.PRIM.ABE || d.PRIM.FST || d.PRIM.FIX)
        return true;
    const GIFRegALPHA& ALPHA = r.m_current_context->ALPHA;
    if (ALPHA.A != ALPHA.B || ALPHA.D != 0 || d.fpsm != C32)
        return true;
    const GIFRegTEX0& T = d.TEX0;
    if (T.TCC != 1 || T.TFX != 0 || T.CPSM != C32 || T.CSM != 0)
        return true;
    const bool wide = d.tbw == 16 && T.TW == 10 && d.tpsm == P8 && T.TH >= 7 && d.fbw == 16;
    const bool small = d.tbw == 2 && T.TW == 7 && T.TH == 7 &&
                       ((d.tpsm == P4 && d.fbw == 3) || (d.tpsm == P8 && d.fbw == 2)) &&
                       (d.fbmsk & 0x00FFFFFFu) == 0x00FFFFFFu;
    if ((wide || small) && SwDraw(r, true))
        skip = 1;
    return true;
}

bool GSC_WideScreenVertices(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || !d.tme)
        return true;
    const GIFRegTEX0& T = d.TEX0;
    const int display_h = r.m_read_circuits.GetResolution().y;
    if (T.TW != 3 || T.TH != 3 || d.tpsm != C32 || d.fbmsk != 0x00FFFFFFu || d.fbw != 8 || display_h <= 512 ||
        r.m_vertex_trace.m_primclass != GS_SPRITE_CLASS)
        return true;
    GSVertex* v = r.m_vertex_queue->data;
    const u32 n = r.m_vertex_queue->count;
    const u32 ofx = static_cast<u32>(r.m_current_context->XYOFFSET.OFX);
    for (u32 i = 0; i + 1 < n; i += 2) {
        if (static_cast<int>(v[i + 1].X) - static_cast<int>(v[i].X) != 32 * 16)
            return true;
    }
    // The pass was laid out for a 512-wide frame: its columns 512 to 640 hold what the display's
    // rows beyond 512 need. A sprite moves whole: one that ends at column 512 lies left of them.
    const int shift = (display_h - 512) * 16;
    for (u32 i = 0; i + 1 < n; i += 2) {
        const int x0 = (static_cast<int>(v[i].X) - static_cast<int>(ofx)) / 16;
        const int x1 = (static_cast<int>(v[i + 1].X) - static_cast<int>(ofx)) / 16;
        if (std::min(x0, x1) >= 512 && std::max(x0, x1) <= 640) {
            v[i].X = static_cast<u16>(v[i].X + shift);
            v[i + 1].X = static_cast<u16>(v[i + 1].X + shift);
        }
    }
    d.FRAME.FBW = 10;
    const u32 ctx_fpsm = static_cast<u32>(r.m_current_context->FRAME.PSM);
    const u32 ctx_fbw = static_cast<u32>(r.m_current_context->FRAME.FBW);
    if (ctx_fpsm == C32 || ctx_fpsm == C24 || ctx_fpsm == C16S) {
        if (ctx_fbw < 6) {
            if (SwDraw(r, true))
                skip = 1;
            return true;
        }
        if (ctx_fbw == 8 && n == 32 && d.tme && d.tbw == 1) {
            SwDraw(r, false);
            return true;
        }
    }
    return false;
}

bool GSC_SkipAfterDepthSample(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip == 0) {
        if (d.tme && d.fpsm == C16S && d.fbmsk != 0 && d.fbw == 10 && d.tbp0 == 0x2800 && d.tbw == 1 &&
            d.tpsm == Z16S) {
            skip = 79;
            return false;
        }
    }
    return skip > 0;
}

// A channel shuffle that writes only alpha (a frame mask over the 24 colour bits) and reads the
// channel bytes of a colour target as indices into the current palette: one direct draw fetches
// the channel through the palette texture into the frame's target, made when the frame has none.
bool GSC_PaletteChannelDraw(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || d.fbmsk != 0x00FFFFFFu || d.fpsm != C32 || !g_texture_cache || !g_gs_device ||
        !r.IsPossibleChannelShuffle())
        return true;
    GSTextureCache::Target* src = ColourTargetHolding(d.tbp0);
    // The channel follows from texel positions relative to the buffer's own base.
    if (!src || static_cast<u32>(src->TEX0.TBP0) != d.tbp0)
        return true;
    const u32 code = r.EmulateChannelShuffle(src, true, nullptr);
    if (code < 1 || code > 4)
        return true;  // single channels only; the 16-bit depth and green-and-blue forms need more
    const std::shared_ptr<GSTextureCache::Palette> pal = g_texture_cache->GetPaletteMap().LookupPalette(256, true);
    if (!pal || !pal->GetPaletteGSTexture())
        return true;
    const GSVector4i rect = gstc::Intersect(DrawRect(r), src->valid);
    if (rect.rempty())
        return true;
    const u32 fb = d.fbp * 32;
    GSTextureCache::Target* dst = g_texture_cache->GetExactTarget(fb, d.fbw, GSTextureCache::RenderTarget, fb);
    if (!dst) {
        GIFRegTEX0 t;
        t.TBP0 = fb;
        t.TBW = d.fbw;
        t.PSM = C32;
        const GSVector2T<int> size{std::max(static_cast<int>(d.fbw) * 64, rect.z), rect.w};
        // Loaded from GS memory: the colour the draw keeps is there.
        dst = g_texture_cache->CreateTarget(t, size, size, src->scale, GSTextureCache::RenderTarget, true, d.fbmsk,
                                            false, true, true, rect);
    }
    if (!dst || !dst->texture || dst == src)
        return true;

    DrawThroughPalette(r, dst, *src, *pal, rect, code, 0x8, d.fbmsk);
    skip = 1;
    return true;
}

bool GSC_DepthHalfShift(GSRendererHW& r, int& skip) {
    (void)skip;
    View d(r);
    if (!d.tme || d.fpsm != Z24 || d.tpsm != Z24)
        return false;
    bool no_z_write = d.ZBUF.ZMSK;
    if (!no_z_write && r.m_draw_regs.TEST.ATE) {
        u32 fm = d.fbmsk, zm = 0;
        no_z_write = r.TryAlphaTest(fm, zm) && zm == 0xFFFFFFFFu;
    }
    if (!no_z_write)
        return false;
    const u32 half = d.fbw / 2;
    d.FRAME.FBP = d.fbp + half;
    const int shift = static_cast<int>(half) * 64;
    GSVertex* v = r.m_vertex_queue->data;
    for (u32 i = 0; i < r.m_vertex_queue->count; i++)
        v[i].X = static_cast<u16>(static_cast<int>(v[i].X) - shift * 16);
    r.m_draw_rect.x -= shift;
    r.m_draw_rect.z -= shift;
    // The draw's rectangle is made again from the vertex bounds after this fix: they move too.
    const __m128 left = _mm_setr_ps(-static_cast<float>(shift), 0.0f, 0.0f, 0.0f);
    r.m_vertex_trace.m_min.p = _mm_add_ps(r.m_vertex_trace.m_min.p, left);
    r.m_vertex_trace.m_max.p = _mm_add_ps(r.m_vertex_trace.m_max.p, left);
    return true;
}

bool GSC_DepthClearSkip(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0)
        return true;
    const u32 zbp = static_cast<u32>(d.ZBUF.ZBP);
    if (d.fbp >= 256 && zbp * 32 - d.fbp * 32 == 1792 && zbp * 32 > 9982) {
        skip = 7;
        if (g_texture_cache && g_gs_device) {
            GIFRegTEX0 t;
            t.TBP0 = d.fbp * 32;
            t.TBW = 8;
            t.PSM = C32;
            GSTextureCache::Target* ds = g_texture_cache->LookupDrawTarget(
                t, GSVector2T<int>{512, 448}, r.GetUpscaleMultiplier(), GSTextureCache::DepthStencil);
            if (ds && ds->texture)
                g_gs_device->ClearDepth(ds->texture,
                                        static_cast<float>(r.m_vertex_queue->data[0].Z) * 0x1p-32f);
        }
    }
    return true;
}

bool GSC_SpriteRewrite(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || GSRendererHW::s_nativeres)
        return true;
    if (d.PRIM.PRIM != kSprite || !d.PRIM.TME || d.TEX0.TFX != 1 || d.fpsm != C32 || d.tpsm != C32 ||
        d.fbmsk != 0xFF000000u || r.m_vertex_queue->count <= 2)
        return true;
    GSVertex* v = r.m_vertex_queue->data;
    if (v[0].U & 0xF) {
        const GSVertexTrace& vt = r.m_vertex_trace;
        const GSVector4i rect(static_cast<int>(Lane(vt.m_min.p, 0)), static_cast<int>(Lane(vt.m_min.p, 1)),
                              static_cast<int>(std::ceil(Lane(vt.m_max.p, 0))),
                              static_cast<int>(std::ceil(Lane(vt.m_max.p, 1))));
        r.ReplaceVerticesWithSprite(rect, GSVector2i{rect.z - rect.x, rect.w - rect.y});
    } else {
        for (u32 i = 1; i < r.m_vertex_queue->count; i += 2)
            v[i].V = static_cast<u16>(v[i].V - 8);
    }
    return true;
}

// Two triangles over four vertices that are the corners of their bounding rectangle, split along
// one diagonal, all of one colour and depth, and (when textured) mapping texels 1:1 onto the same
// positions: the one sprite over that rectangle draws the same pixels.
bool QuadToSprite(GSRendererHW& r) {
    const GSVertexQueue& vq = *r.m_vertex_queue;
    const GSIndexQueue& iq = *r.m_index_queue;
    if (r.m_vertex_trace.m_primclass != GS_TRIANGLE_CLASS || vq.count != 4 || iq.count != 6)
        return false;
    const GSVertex* v = vq.data;
    u16 x0 = v[0].X, x1 = v[0].X, y0 = v[0].Y, y1 = v[0].Y;
    for (u32 i = 1; i < 4; i++) {
        x0 = std::min(x0, v[i].X), x1 = std::max(x1, v[i].X);
        y0 = std::min(y0, v[i].Y), y1 = std::max(y1, v[i].Y);
    }
    if (x0 == x1 || y0 == y1)
        return false;
    const GIFRegPRIM& PRIM = *r.m_prim_reg;
    const u32 ofx = static_cast<u32>(r.m_current_context->XYOFFSET.OFX);
    const u32 ofy = static_cast<u32>(r.m_current_context->XYOFFSET.OFY);
    int corner[4];
    int seen = 0;
    for (u32 i = 0; i < 4; i++) {
        if ((v[i].X != x0 && v[i].X != x1) || (v[i].Y != y0 && v[i].Y != y1))
            return false;
        if (v[i].R != v[0].R || v[i].G != v[0].G || v[i].B != v[0].B || v[i].A != v[0].A || v[i].Z != v[0].Z)
            return false;
        if (PRIM.TME && (!PRIM.FST || v[i].U != static_cast<u16>(v[i].X - ofx) ||
                         v[i].V != static_cast<u16>(v[i].Y - ofy)))
            return false;
        corner[i] = (v[i].X == x1 ? 1 : 0) | (v[i].Y == y1 ? 2 : 0);
        seen |= 1 << corner[i];
    }
    if (seen != 0xF)
        return false;
    // Each triangle leaves out one corner; the two left out must be opposite.
    int missing[2];
    for (int t = 0; t < 2; t++) {
        int in = 0;
        for (int k = 0; k < 3; k++) {
            const u32 idx = iq.data[t * 3 + k];
            if (idx >= 4)
                return false;
            in |= 1 << corner[idx];
        }
        if (__builtin_popcount(static_cast<unsigned>(in)) != 3)
            return false;
        missing[t] = __builtin_ctz(static_cast<unsigned>(~in & 0xF));
    }
    if ((missing[0] ^ missing[1]) != 3)
        return false;
    const GIFRegTEX0& T = r.m_draw_regs.TEX0;
    r.ReplaceVerticesWithSprite(DrawRect(r), GSVector2i{1 << static_cast<u32>(T.TW), 1 << static_cast<u32>(T.TH)});
    return true;
}

// A sprite draw reading, through the current palette, the index bytes that a colour target holds
// in its alpha (P8H), 1:1 into a C32 frame: the palette conversion is drawn on the device from the
// target's own texture, which never went back to GS memory. The Z16S form is left to the ordinary
// draw: the shader has no index read of 16-bit depth texels.
bool GSC_PaletteTargetDraw(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || d.PRIM.PRIM != kSprite || !d.tme || !d.PRIM.FST || d.fpsm != C32 || d.tpsm != P8H ||
        !g_texture_cache || !g_gs_device)
        return true;
    const GSVertexTrace& vt = r.m_vertex_trace;
    for (int i = 0; i < 2; i++) {
        if (Lane(vt.m_min.t, i) != Lane(vt.m_min.p, i) || Lane(vt.m_max.t, i) != Lane(vt.m_max.p, i))
            return true;  // only a texel-for-pixel draw is the conversion the direct draw makes
    }
    GSTextureCache::Target* src = g_texture_cache->GetTargetWithSharedBits(d.tbp0, d.tpsm);
    if (!src || !src->texture || src->type != GSTextureCache::RenderTarget)
        return true;
    const u32 fb = d.fbp * 32;
    GSTextureCache::Target* dst = g_texture_cache->GetExactTarget(fb, d.fbw, GSTextureCache::RenderTarget, fb);
    if (!dst || !dst->texture || dst == src)
        return true;
    const std::shared_ptr<GSTextureCache::Palette> pal = g_texture_cache->GetPaletteMap().LookupPalette(256, true);
    if (!pal || !pal->GetPaletteGSTexture())
        return true;
    const GSVector4i rect = DrawRect(r);
    if (rect.rempty())
        return true;

    u8 colormask = 0;
    for (int ch = 0; ch < 4; ch++) {
        const u32 bits = (d.fbmsk >> (8 * ch)) & 0xFFu;
        if (bits != 0 && bits != 0xFFu)
            return true;  // a channel kept in part needs the ordinary draw's frame-mask emulation
        colormask |= static_cast<u8>(bits == 0 ? 1 << ch : 0);
    }

    DrawThroughPalette(r, dst, *src, *pal, rect, 0, colormask, d.fbmsk);
    skip = 1;
    return true;
}

bool GSC_SwRenderSprites(GSRendererHW& r, int& skip) {
    const View d(r);
    if (skip != 0 || d.fpsm != C32 || d.fbw > 2)
        return true;
    // Small sprite passes into narrow frames draw on the CPU, including those the title sends as a
    // two-triangle quad; the depth targets over the same memory become stale.
    if (d.PRIM.PRIM != kSprite && !QuadToSprite(r))
        return true;
    if (SwDraw(r, true)) {
        if (g_texture_cache)
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, d.fbp * 32, d.fpsm, d.fbmsk);
        skip = 1;
    }
    return true;
}

// --- before-draw fixes (kept for their ids; no options key selects them) ---

bool OI_PointListPalette(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source*) {
    const View d(r);
    if (d.PRIM.PRIM != kPointList || d.tme || d.fpsm != C32 || r.m_vertex_queue->count > 256)
        return true;
    const GSVector4i& dr = r.m_draw_rect;
    if (dr.z - dr.x > 64 || dr.w - dr.y > 64)
        return true;
    const GSOffset off = GSLocalMemory::GetOffset(d.fbp * 32, d.fbw, C32);
    const u32 ofx = static_cast<u32>(r.m_current_context->XYOFFSET.OFX);
    const u32 ofy = static_cast<u32>(r.m_current_context->XYOFFSET.OFY);
    for (u32 i = 0; i < r.m_vertex_queue->count; i++) {
        const GSVertex& v = r.m_vertex_queue->data[i];
        const int x = (static_cast<int>(v.X) - static_cast<int>(ofx)) >> 4;
        const int y = (static_cast<int>(v.Y) - static_cast<int>(ofy)) >> 4;
        if (x < dr.x || y < dr.y || x >= dr.z || y >= dr.w)
            continue;  // only points inside the draw's area, which is what the fix recognised
        const u32 c = u32{v.R} | (u32{v.G} << 8) | (u32{v.B} << 16) | (u32{v.A} << 24);
        // Wrapped like every GS memory address.
        r.m_local_mem.WritePixel32(GSLocalMemory::PixelAddress32(x, y, d.fbp * 32, d.fbw) & 0xFFFFFu, c);
    }
    if (g_texture_cache)
        g_texture_cache->InvalidateVideoMem(off, dr, true);
    return false;
}

bool OI_SmallSpriteSwRender(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source* tex) {
    const GSVector4i& dr = r.m_draw_rect;
    const bool size = dr == GSVector4i(0, 0, 16, 16) || dr == GSVector4i(0, 0, 64, 64);
    if (!size || (tex && gshw::IsTargetView(tex)) || !r.CanUseSwSpriteRender())
        return true;
    // Written straight into GS memory (the cache is told); the device draw is replaced.
    r.SwSpriteRender();
    return false;
}

bool OI_ClearTargetAt70(GSRendererHW& r, GSTexture* rt, GSTexture*, GSTextureCache::Source*) {
    const View d(r);
    if (d.tme || d.fbp != 70 || static_cast<u32>(d.ZBUF.ZBP) != 210)
        return true;
    if (rt && g_gs_device)
        g_gs_device->ClearRenderTarget(rt, 0u);
    return false;
}

bool OI_TargetCopyBack(GSRendererHW&, GSTexture*, GSTexture*, GSTextureCache::Source*) { return true; }

bool OI_ClearDepthLines(GSRendererHW& r, GSTexture*, GSTexture*, GSTextureCache::Source* tex) {
    const View d(r);
    if (d.tme || r.m_vertex_queue->count != 2 || d.fbw != 10 || !tex || !tex->texture ||
        !gshw::HoldsDepth(tex->texture))
        return true;
    if (g_gs_device)
        g_gs_device->ClearDepth(tex->texture, 0.0f);
    return true;
}

bool OI_PointWriteInvalidate(GSRendererHW& r, GSTexture* rt, GSTexture* ds, GSTextureCache::Source* tex) {
    return OI_PointListPalette(r, rt, ds, tex);
}

// --- move fixes (kept for their ids) ---

// A 32x16 block moved between two 32-bit buffers: copied between their targets on the device, so
// that an upscaled picture keeps its resolution instead of going through GS memory.
bool MV_TargetPairCopy(GSRendererHW& r) {
    const GIFRegBITBLTBUF& b = r.m_environment.BITBLTBUF;
    const GIFRegTRXPOS& p = r.m_environment.TRXPOS;
    const GIFRegTRXREG& rr = r.m_environment.TRXREG;
    if (r.m_environment.TRXDIR.XDIR != 2 || rr.RRW != 32 || rr.RRH != 16 || b.SPSM != C32 || b.DPSM != C32 ||
        !g_gs_device || !g_texture_cache)
        return false;
    GIFRegTEX0 st, dt;
    st.TBP0 = b.SBP;
    st.TBW = b.SBW;
    st.PSM = C32;
    dt.TBP0 = b.DBP;
    dt.TBW = b.DBW;
    dt.PSM = C32;
    GSTextureCache::Target *src = nullptr, *dst = nullptr;
    if (!r.GetMoveTargetPair(&src, st, &dst, dt) || src == dst || !src->texture || !dst->texture)
        return false;
    const int sx = static_cast<int>(p.SSAX), sy = static_cast<int>(p.SSAY);
    const int dx = static_cast<int>(p.DSAX), dy = static_cast<int>(p.DSAY);
    const GSVector4i from(sx, sy, sx + 32, sy + 16), to(dx, dy, dx + 32, dy + 16);
    auto scaled = [](const GSVector4i& v, float sc) {
        return GSVector4i(static_cast<int>(static_cast<float>(v.x) * sc), static_cast<int>(static_cast<float>(v.y) * sc),
                          static_cast<int>(static_cast<float>(v.z) * sc), static_cast<int>(static_cast<float>(v.w) * sc));
    };
    const GSVector4i fs = scaled(from, src->scale), ts = scaled(to, dst->scale);
    // A block the targets do not hold is left to the ordinary move.
    if (fs.z > src->texture->GetWidth() || fs.w > src->texture->GetHeight() || ts.z > dst->texture->GetWidth() ||
        ts.w > dst->texture->GetHeight())
        return false;
    src->Update(false);
    if (src->scale == dst->scale) {
        g_gs_device->CopyRect(src->texture, dst->texture, fs, static_cast<u32>(ts.x), static_cast<u32>(ts.y));
    } else {
        const float w = static_cast<float>(src->texture->GetWidth()), h = static_cast<float>(src->texture->GetHeight());
        g_gs_device->StretchRect(src->texture,
                                 GSVector4(static_cast<float>(fs.x) / w, static_cast<float>(fs.y) / h,
                                           static_cast<float>(fs.z) / w, static_cast<float>(fs.w) / h),
                                 dst->texture,
                                 GSVector4(static_cast<float>(ts.x), static_cast<float>(ts.y), static_cast<float>(ts.z),
                                           static_cast<float>(ts.w)),
                                 ShaderConvert::COPY, Filter::Nearest);
    }
    dst->TEX0.TBW = b.DBW;
    dst->UpdateValidity(to);
    dst->UpdateDrawn(to);
    return true;
}
bool MV_TargetPairCopyPalette(GSRendererHW&) { return false; }

template <typename Table>
int Lookup(const Table& table, std::string_view name) {
    if (name.empty())
        return -1;
    for (size_t i = 0; i < table.size(); i++)
        if (table[i].name == name)
            return static_cast<int>(i);
    return -1;
}

}  // namespace

namespace GSHwHack {

#define ROW(f) {#f, f}
const std::array<Entry<GSRendererHW::SkipCountFunction>, 18> s_get_skip_count_functions = {{
    ROW(GSC_SourceTargetCopy),
    ROW(GSC_LongSkipOnTexture),
    ROW(GSC_SkipOnFrameRange),
    ROW(GSC_SwRenderClear),
    ROW(GSC_ClearAndSwRender),
    ROW(GSC_TargetConvertDraw),
    ROW(GSC_SkipTextureRuns),
    ROW(GSC_SkipOnTextureBase),
    ROW(GSC_ClampMaxUFix),
    ROW(GSC_SwRenderSpecialBlend),
    ROW(GSC_WideScreenVertices),
    ROW(GSC_SkipAfterDepthSample),
    ROW(GSC_PaletteChannelDraw),
    ROW(GSC_DepthHalfShift),
    ROW(GSC_DepthClearSkip),
    ROW(GSC_SpriteRewrite),
    ROW(GSC_PaletteTargetDraw),
    ROW(GSC_SwRenderSprites),
}};

const std::array<Entry<GSRendererHW::BeforeDrawFunction>, 6> s_before_draw_functions = {{
    ROW(OI_PointListPalette),
    ROW(OI_SmallSpriteSwRender),
    ROW(OI_ClearTargetAt70),
    ROW(OI_TargetCopyBack),
    ROW(OI_ClearDepthLines),
    ROW(OI_PointWriteInvalidate),
}};

const std::array<Entry<GSRendererHW::MoveHandlerFunction>, 2> s_move_handler_functions = {{
    ROW(MV_TargetPairCopy),
    ROW(MV_TargetPairCopyPalette),
}};
#undef ROW

}  // namespace GSHwHack

int GSLookupGetSkipCountFunctionId(std::string_view name) { return Lookup(GSHwHack::s_get_skip_count_functions, name); }
int GSLookupBeforeDrawFunctionId(std::string_view name) { return Lookup(GSHwHack::s_before_draw_functions, name); }
int GSLookupMoveHandlerFunctionId(std::string_view name) { return Lookup(GSHwHack::s_move_handler_functions, name); }

void GSRendererHW::UpdateRenderFixes() {
    GSRenderer::UpdateRenderFixes();
    m_skip_count_fix = nullptr;
    m_before_draw_fix = nullptr;
    m_move_fix = nullptr;
    s_source_target_copy_pending = false;
    s_nativeres = GetUpscaleMultiplier() == 1.0f;
    m_native_scale = s_nativeres;
    // Option bit 56 switches every per-title fix off.
    if (GSConfig.GetFlag(56))
        return;
    // The ids are stored as 16 bits; -1 (no fix) reads as 0xFFFF and selects nothing.
    const u16 skip_id = static_cast<u16>(GSConfig.GetSkipCountFunctionId);
    const u16 before_id = static_cast<u16>(GSConfig.BeforeDrawFunctionId);
    const u16 move_id = static_cast<u16>(GSConfig.MoveHandlerFunctionId);
    if (skip_id < GSHwHack::s_get_skip_count_functions.size())
        m_skip_count_fix = GSHwHack::s_get_skip_count_functions[skip_id].function;
    if (before_id < GSHwHack::s_before_draw_functions.size())
        m_before_draw_fix = GSHwHack::s_before_draw_functions[before_id].function;
    if (move_id < GSHwHack::s_move_handler_functions.size())
        m_move_fix = GSHwHack::s_move_handler_functions[move_id].function;
}

bool GSRendererHW::IsBadFrame() {
    if (m_skip_count_fix && !m_skip_count_fix(*this, m_draw_skip))
        return false;

    if (m_draw_skip == 0) {
        const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
        const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
        if (GSConfig.SkipDrawLast > 0 && m_prim_reg->TME) {
            const bool depth_texture = GSLocalMemory::m_psm[TEX0.PSM].isDepth != 0;
            // A draw reading the frame it writes starts the user's skip range.
            if (depth_texture || GSUtil::HasSharedBits(static_cast<u32>(FRAME.FBP) * 32, static_cast<u32>(FRAME.PSM),
                                                       static_cast<u32>(TEX0.TBP0), static_cast<u32>(TEX0.PSM))) {
                m_draw_skip_delay = GSConfig.SkipDrawFirst;
                m_draw_skip = GSConfig.SkipDrawLast;
            }
        }
        if (m_draw_skip == 0)
            return false;
    }
    if (m_draw_skip <= 0)
        return false;
    m_draw_skip--;
    if (m_draw_skip_delay <= 1)
        return true;
    m_draw_skip_delay--;
    return false;
}

bool GSRendererHW::GetMoveTargetPair(Target** src, GIFRegTEX0 src_TEX0, Target** dst, GIFRegTEX0 dst_TEX0,
                                     bool req_target, bool preserve_target) {
    *src = *dst = nullptr;
    if (!g_texture_cache)
        return false;
    const float scale = GetUpscaleMultiplier();
    // A target that is not there is made from GS memory unless the caller needs one that exists.
    auto pair_target = [&](const GIFRegTEX0& t) -> Target* {
        const u32 bw = std::max<u32>(static_cast<u32>(t.TBW), 1u);
        const GSVector2T<int> size = g_texture_cache->GetTargetSize(
            static_cast<u32>(t.TBP0), bw, static_cast<u32>(t.PSM), static_cast<int>(bw * 64), 32, false);
        if (Target* found = g_texture_cache->LookupDrawTarget(t, size, scale, GSTextureCache::RenderTarget))
            return found;
        if (req_target)
            return nullptr;
        return g_texture_cache->CreateTarget(t, size, size, scale, GSTextureCache::RenderTarget, true, 0, false, true,
                                             preserve_target);
    };
    *src = pair_target(src_TEX0);
    if (*src)
        *dst = pair_target(dst_TEX0);
    return *src && *dst;
}
