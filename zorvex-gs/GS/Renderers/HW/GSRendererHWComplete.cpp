// The end of a hardware draw: the last fixes before it is configured, the hand-off to DrawPrims,
// then what the draw changed: the targets' valid areas, the GS memory the cache must treat as
// overwritten, and where the temporary depth buffer's contents go.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include "GS/GSPerfMon.h"
#include "GS/GSUtil.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <span>

namespace {

constexpr u32 ATST_NEVER = 0;
constexpr u32 AFAIL_KEEP = 0, AFAIL_ZB_ONLY = 2;
constexpr u32 ZTST_NEVER = 0, ZTST_ALWAYS = 1;

inline u32 ZbufPsm(const GIFRegZBUF& z) { return static_cast<u32>(z.U64 >> 24) & 0x3F; }

GSVector2i PagePixels(u32 pages, u32 tbw, u32 psm) {
    const u32 w = std::max(tbw, 1u);
    const GSVector2i ps = gshw::Psm(psm).pageSize;
    return GSVector2i(static_cast<int>(pages % w) * ps.x, static_cast<int>(pages / w) * ps.y);
}

// The 16-bit form of a 32-bit frame mask, in both halves.
u32 SixteenBitMask(u32 m) {
    const u32 h = ((m >> 3) & 0x1F) | (((m >> 11) & 0x1F) << 5) | (((m >> 19) & 0x1F) << 10) | (((m >> 31) & 1) << 15);
    return h | (h << 16);
}

// A write into the buffer (bp, bw, psm) over a target of the other kind at the same base. Colour
// and depth lay a page's blocks out in other orders (pixels of other sizes lie elsewhere again): the
// write reaches some of the target's words only, at other pixels than its own. What the target drew
// goes to GS memory, and it takes the blocks the write touched up from there when next used. True
// when settled so; a target of the write's layout, or one whose pages the write covers whole, is the
// write's to drop.
bool KeepOtherLayoutAtBase(GSTextureCache& tc, int type, u32 bp, u32 bw, u32 psm, const GSVector4i& write,
                           const GSTextureCache::Target* busy) {
    for (GSTextureCache::Target* t : tc.GetTargets(type)) {
        if (static_cast<u32>(t->TEX0.TBP0) != bp)
            continue;
        if (t == busy || write.rempty() || GSUtil::HasSameSwizzleBits(psm, static_cast<u32>(t->TEX0.PSM)))
            return false;
        const GSVector2i pg = gshw::Psm(psm).pageSize;
        const bool whole_pages = write.x % pg.x == 0 && write.y % pg.y == 0 && write.z % pg.x == 0 &&
                                 write.w % pg.y == 0;
        if (whole_pages && GSLocalMemory::GetStartBlockAddress(bp, bw, psm, write) <= bp &&
            GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, write) >= t->UnwrappedEndBlock())
            return false;
        if (!tc.ReadBackDrawn(t))
            return false;
        tc.DirtyRectByPage(bp, psm, bw, t, write);
        return true;
    }
    return false;
}

// A colour write into the buffer (bp, bw, psm) over colour targets of another pixel size: their
// pixels lie elsewhere in the pages the write reached, so they cannot take the drawn pixels. What each
// drew goes to GS memory, and it takes the blocks the write touched up from there when next used
// (after rt is written back).
void ShareColourWriteWithOtherSizes(GSTextureCache& tc, const GSTextureCache::Target* rt, u32 bp, u32 bw, u32 psm,
                                    const GSVector4i& write) {
    FastList<GSTextureCache::Target*>& list = tc.GetTargets(GSTextureCache::RenderTarget);
    if (write.rempty() || list.size() < 2)
        return;
    const u32 bpp = gshw::Psm(psm).bitsPerPixel;
    std::optional<GSTextureCache::PageWrite> w;
    for (GSTextureCache::Target* t : list) {
        if (t == rt || gshw::Psm(static_cast<u32>(t->TEX0.PSM)).bitsPerPixel == bpp)
            continue;
        if (!w)
            w.emplace(rt, bp, bw, psm, write);
        // Rows that run past the end of memory land on the first pages, below the write's start.
        if (!GSTextureCache::WriteReaches(t, *w, GSTextureCache::ReachBlocks | GSTextureCache::ReachWrappedWrite))
            continue;
        // The marking takes whole blocks, and t's words the write leaves in them (the rest of a
        // block, the bits of a 16- or 24-bit or masked write) are in GS memory only once t's pixels
        // under the write's pages are written back first; rt's, drawn later, go over them. Not
        // while t has blocks to load: loading them writes rt back first, and t's words would land
        // over this write.
        if (t->dirty.empty())
            tc.WriteBackDrawnUnder(t, bp, bw, psm, write);
        // Marked first: reading t back loads its dirty blocks from GS memory after writing back the
        // targets drawn since (rt with this write among them), so its copy carries the write there.
        // Marked after, t's older words of those blocks would go over the write in GS memory.
        tc.DirtyRectByPage(bp, psm, bw, t, write);
        tc.ReadBackDrawn(t);
    }
}

// The device textures of the depth targets (but `skip`) over the pages rectangle r of the buffer
// (bp, bw, psm) covers, and their write serials: whether something drew into one of them since.
struct WrittenDepth {
    static constexpr int kMax = 8;
    // Only the first n are set: this is made every draw, and mostly takes none.
    const GSTextureCache::Target* targets[kMax];
    const GSTexture* textures[kMax];
    u64 serials[kMax];
    int n = 0;
    bool overflow = false;

    void Take(GSTextureCache& tc, const GSTextureCache::Target* skip, u32 bp, u32 bw, u32 psm,
              const GSVector4i& r) {
        for (GSTextureCache::Target* t : tc.GetTargets(GSTextureCache::DepthStencil)) {
            if (t == skip || !t->Overlaps(bp, bw, psm, r))
                continue;
            if (n == kMax || !t->texture || !t->texture->WritesTracked()) {
                overflow = true;
                return;
            }
            targets[n] = t;
            textures[n] = t->texture;
            serials[n++] = t->texture->GetWriteSerial();
        }
    }
    bool AnyWritten(GSTextureCache& tc) const {
        if (overflow)
            return true;
        for (int i = 0; i < n; i++) {
            // A target dropped meanwhile wrote nothing of this draw back.
            if (!tc.Holds(targets[i]))
                continue;
            if (targets[i]->texture != textures[i] || textures[i]->GetWriteSerial() != serials[i])
                return true;
        }
        return false;
    }
};

// A draw whose colour and depth buffers (one width, different bases) share pages: each shared
// word ends up as whichever of its two pixels the GS reached last. The GS walks a primitive's rows
// top to bottom, so where the depth buffer's rows over every shared page all lie below the frame's,
// its words are the last ones there. True then; false when nothing is shared or the order differs
// from page to page.
bool DepthRowsLastOnSharedPages(u32 fbp, u32 zbp, u32 bw, u32 fpsm, u32 zpsm, const GSVector4i& write) {
    const u32 fs = GSLocalMemory::GetStartBlockAddress(fbp, bw, fpsm, write);
    const u32 fe = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, bw, fpsm, write);
    const u32 zs = GSLocalMemory::GetStartBlockAddress(zbp, bw, zpsm, write);
    const u32 ze = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp, bw, zpsm, write);
    // Past the end of memory the rows come round to the first pages: not settled here.
    if (fe >= 0x4000 || ze >= 0x4000 || fe < zs || ze < fs)
        return false;
    const u32 w = std::max(bw, 1u);
    int frame_rows_end[512];
    std::fill(std::begin(frame_rows_end), std::end(frame_rows_end), -1);
    const int fph = gshw::Psm(fpsm).pageSize.y, zph = gshw::Psm(zpsm).pageSize.y;
    GSLocalMemory::GetOffset(fbp, bw, fpsm).pageLooperForRect(write).loopPages([&](int page) {
        const u32 p = static_cast<u32>(page) & 511;
        const int row = static_cast<int>(((p - fbp / 32) & 511) / w);
        frame_rows_end[p] = std::min(write.w, (row + 1) * fph);
    });
    bool shared = false, later = true;
    GSLocalMemory::GetOffset(zbp, bw, zpsm).pageLooperForRect(write).loopPages([&](int page) {
        const u32 p = static_cast<u32>(page) & 511;
        if (frame_rows_end[p] < 0)
            return;
        shared = true;
        const int row = static_cast<int>(((p - zbp / 32) & 511) / w);
        if (std::max(write.y, row * zph) < frame_rows_end[p])
            later = false;
    });
    return shared && later;
}
}  // namespace

void GSRendererHW::HandOffAndComplete(SourceLookup& sl, Target* rt, Target* ds, bool cleared) {
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    const GIFRegPRIM& PRIM = *m_prim_reg;
    GSDrawingContext& ctx = *m_current_context;
    const DrawEntry& e = m_entry;
    const u32 fbp = static_cast<u32>(FRAME.FBP) * 32, zbp = static_cast<u32>(ZBUF.ZBP) * 32;
    const long long frame = static_cast<long long>(g_perfmon.GetFrame());
    const bool dumping = GSConfig.DumpDraws && GSConfig.ShouldDump(s_n, static_cast<int>(frame));

    // Hand-off, step 1.
    if (dumping && s_dump_draw_textures && sl.src && sl.src->texture) {
        const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
        const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
        const Source* s = sl.src;
        const u32 sbp = static_cast<u32>(s->from_target ? s->from_target->TEX0.TBP0 : s->TEX0.TBP0);
        s->texture->Save(GetDrawDumpPath("%05lld_f%05lld_itex_%s_%05x(%05x)_%s_%d%d_%02x_%02x_%02x_%02x.dds",
                                         static_cast<long long>(s_n), frame, s->from_target ? "tgt" : "gs",
                                         static_cast<u32>(TEX0.TBP0), sbp, GSUtil::GetPSMName(static_cast<int>(TEX0.PSM)),
                                         static_cast<int>(CLAMP.WMS), static_cast<int>(CLAMP.WMT),
                                         static_cast<u32>(CLAMP.MINU), static_cast<u32>(CLAMP.MAXU),
                                         static_cast<u32>(CLAMP.MINV), static_cast<u32>(CLAMP.MAXV)));
        if (s->palette_tex)
            s->palette_tex->Save(GetDrawDumpPath("%05lld_f%05lld_itpx_%05x_%s.dds", static_cast<long long>(s_n), frame,
                                                 static_cast<u32>(TEX0.CBP),
                                                 GSUtil::GetPSMName(static_cast<int>(TEX0.CPSM))));
    }
    if (dumping && s_dump_render_targets && rt && rt->texture)
        rt->texture->Save(GetDrawDumpPath("%05lld_f%05lld_rt0_%05x_(%05x)_%s.bmp", static_cast<long long>(s_n), frame,
                                          fbp, static_cast<u32>(rt->TEX0.TBP0),
                                          GSUtil::GetPSMName(static_cast<int>(FRAME.PSM))));
    if (dumping && s_dump_depth_targets && ds && ds->texture)
        ds->texture->Save(GetDrawDumpPath("%05lld_f%05lld_rz0_%05x_(%05x)_%s.bmp", static_cast<long long>(s_n), frame,
                                          zbp, static_cast<u32>(ds->TEX0.TBP0),
                                          GSUtil::GetPSMName(static_cast<int>(ZbufPsm(ZBUF)))));

    // Steps 2 and 3.
    if (m_before_draw_fix && !m_before_draw_fix(*this, rt ? rt->texture : nullptr, ds ? ds->texture : nullptr, sl.src)) {
        CleanupDraw(true);
        return;
    }
    // A movie frame blitted on the device is finished here.
    if (!OI_BlitFMV(rt, sl.src, m_draw_rect)) {
        CleanupDraw(true);
        return;
    }

    // Step 4: sprites of an upscaled target.
    if (CanUpscale() && m_vertex_trace.m_primclass == GS_SPRITE_CLASS && rt && rt->scale > 1.0f) {
        GSVertex* v = m_vertex_queue->data;
        const u32 n = m_vertex_queue->count;
        const int ox = static_cast<int>(ctx.XYOFFSET.OFX), oy = static_cast<int>(ctx.XYOFFSET.OFY);
        if (GSConfig.AlignSprite && n >= 2) {
            const int s = (static_cast<int>(v[1].X) - ox) & 15;
            if (s == 8 && (n < 4 || v[2].X != v[1].X)) {
                const bool fst = PRIM.FST;
                if (!fst || (v[1].U & 15) == 0) {
                    for (u32 i = 1; i < n; i += 2) {
                        v[i].X = static_cast<u16>(v[i].X + 8);
                        if (fst)
                            v[i].U = static_cast<u16>(v[i].U + 8);
                    }
                }
            }
        }
        const u8 round = GSConfig.RoundSprite;
        const bool bilinear = m_vertex_trace.IsLinear();
        if (PRIM.FST && e.tex_is_sprite && m_texture_mapping && round != 0) {
            const bool full = !bilinear;
            const bool half = bilinear && round >= 2;
            for (u32 i = 0; i + 1 < n; i += 2) {
                GSVertex& a = v[i];
                GSVertex& b = v[i + 1];
                if (full) {
                    auto fix = [](int a0, int b0, int o, u16& ua, u16& ub) {
                        if (b0 == a0)
                            return;
                        const float t0 = static_cast<float>((((a0 + 15 - o) & -16) + o - a0)) / static_cast<float>(b0 - a0);
                        const float t1 = static_cast<float>((((b0 - o - 1) & -16) + o - a0)) / static_cast<float>(b0 - a0);
                        int u0 = static_cast<int>(t0 * ub + (1.0f - t0) * ua) & 0xFFF0;
                        int u1 = static_cast<int>(t1 * ub + (1.0f - t1) * ua) & 0xFFF0;
                        if (u1 < u0)
                            u0 += 15;
                        else
                            u1 += 16;
                        ua = static_cast<u16>(u0);
                        ub = static_cast<u16>(u1);
                    };
                    fix(a.X, b.X, ox, a.U, b.U);
                    fix(a.Y, b.Y, oy, a.V, b.V);
                } else if (half) {
                    const int du = b.U - a.U, dx = b.X - a.X;
                    if (du > 0 && du <= dx + 32)
                        b.U = static_cast<u16>(b.U - 8);
                    const int dv = b.V - a.V, dy = b.Y - a.Y;
                    if (dv > 0 && dv <= dy + 32)
                        b.V = static_cast<u16>(b.V - 8);
                }
            }
        }
    }

    // Step 5.
    const GSVector4i write = m_draw_rect;
    // The same rectangle in the buffer's own pixels, which name GS memory's blocks through the
    // buffer's offset: a draw moved into a target that starts before its buffer wrote these. Moved
    // ones name blocks further on, and other targets and sources over the written blocks would keep
    // their older copy of them.
    const GSVector2i mv = m_draw_moved_by;
    const GSVector4i buffer_write(write.x - mv.x, write.y - mv.y, write.z - mv.x, write.w - mv.y);

    // Step 6.
    if (!cleared)
        DrawPrims(rt, ds, sl.src, sl.tmm);

    // Completion, step 1.
    g_texture_cache->InvalidateTemporarySource();

    const u32 fm = static_cast<u32>(FRAME.FBMSK);
    const u32 fmask = e.format_color_mask;
    const bool colour_writable = (fm & fmask) != fmask;
    const bool alpha_fails_keep =
        TEST.ATE && TEST.ATST == ATST_NEVER && (TEST.AFAIL == AFAIL_KEEP || TEST.AFAIL == AFAIL_ZB_ONLY);
    // The frame mask and an alpha test that keeps the frame hold back colour writes only: a depth
    // target that the draw writes grows with it, as a depth-only clear below what it held shows.
    auto grow = [&](const Target* t) {
        if (t->type == GSTextureCache::RenderTarget && ((fm & fmask) == fmask || alpha_fails_keep))
            return false;
        if (sl.possible_shuffle)
            return true;
        return write.w <= 2 * std::max(t->unscaled_size.y, 1) && m_current_shuffle.type == 0;
    };

    // Step 3. A converted texture shuffle drew one rectangle in the target's 32-bit pixels, not the
    // 16-bit sprites it was sent as (twice as tall or as wide): the target holds what was drawn
    // there. Grown by the 16-bit rectangle, a target made for the band would claim and read back
    // the page after it, and miss the columns the sprites left out.
    const GSVector4i drawn = m_current_shuffle.type != 0 && !cleared ? m_draw_rect : write;
    if (colour_writable && rt) {
        rt->UpdateValidity(drawn, grow(rt));
        const bool first = rt->drawn.rempty();
        const u32 bits = rt->drawn_bits;
        rt->UpdateDrawn(drawn, grow(rt));
        // A shuffle's mask is not the words' own. A 24-bit frame leaves the top byte to memory.
        if (m_current_shuffle.type == 0 && !m_channel_shuffle_active)
            rt->drawn_bits = (first ? 0u : bits) | (~fm & fmask);
        if (m_channel_shuffle_active)
            m_channel_shuffle_frame_bp = static_cast<u32>(rt->TEX0.TBP0);
    }

    // Step 4.
    const bool depth_written = ds && !ZBUF.ZMSK && TEST.ZTE && TEST.ZTST != ZTST_NEVER &&
                               !(TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY);
    if (ds) {
        GSTexture* const temp = g_texture_cache->GetTemporaryZ();
        if (!m_use_temporary_depth) {
            if (depth_written) {
                ds->UpdateValidity(write, grow(ds));
                ds->UpdateDrawn(write, grow(ds));
                // A depth write sets every bit of the format's word; a target made from a colour
                // target holding fewer channels would read back only those over the depth words.
                ds->UpdateValidChannels(ZbufPsm(ZBUF), 0);
                if (temp) {
                    GSTextureCache::TempZAddress info = g_texture_cache->GetTemporaryZInfo();
                    if (info.base_block == static_cast<u32>(ds->TEX0.TBP0)) {
                        info.rect = gstc::IsZero(info.rect) ? write : gstc::Union(info.rect, write);
                        g_texture_cache->SetTemporaryZInfo(info);
                    }
                }
            }
        } else if (temp && rt) {
            const u32 zpages = (zbp - static_cast<u32>(ds->TEX0.TBP0)) / 32;
            const u32 fpages = (fbp - static_cast<u32>(rt->TEX0.TBP0)) / 32;
            const GSVector2i zo = PagePixels(zpages, static_cast<u32>(rt->TEX0.TBW), ZbufPsm(ZBUF));
            const GSVector2i fo = PagePixels(fpages, static_cast<u32>(rt->TEX0.TBW), static_cast<u32>(FRAME.PSM));
            const GSVector4i in_ds(write.x - fo.x + zo.x, write.y - fo.y + zo.y, write.z - fo.x + zo.x,
                                   write.w - fo.y + zo.y);
            GSTextureCache::TempZAddress info = g_texture_cache->GetTemporaryZInfo();
            if (depth_written) {
                ds->UpdateValidity(in_ds, true);
                ds->UpdateValidChannels(ZbufPsm(ZBUF), 0);
                info.rect = gstc::IsZero(info.rect) ? write : gstc::Union(info.rect, write);
                g_texture_cache->SetTemporaryZInfo(info);
            }
            const GSDrawingContext& next = m_environment.CTXT[m_environment.PRIM.CTXT];
            const bool moves = m_flush_reason == CONTEXTCHANGE &&
                               (static_cast<u32>(next.ZBUF.ZBP) != static_cast<u32>(ctx.ZBUF.ZBP) ||
                                static_cast<u32>(next.FRAME.FBP) != static_cast<u32>(ctx.FRAME.FBP));
            if (!moves && (!m_channel_shuffle_active || (m_texture_mapping && IsPageCopy()))) {
                m_temporary_depth_pending |= depth_written;
            } else {
                // The run ends with this draw: what it wrote goes back into the depth target now.
                m_temporary_depth_pending |= depth_written;
                CopyBackTemporaryDepth();
            }
        }
    }

    // Step 5.
    if (dumping && s_dump_render_targets && rt && rt->texture && m_channel_shuffle_page_step == 0) {
        // The dump shows the final colours: a pending colour-clip texture goes into rt first.
        ResolveColClipInto(rt->texture);
        rt->texture->Save(GetDrawDumpPath("%05lld_f%05lld_rt1_%05x_(%05x)_%s.bmp", static_cast<long long>(s_n), frame,
                                          fbp, static_cast<u32>(rt->TEX0.TBP0),
                                          GSUtil::GetPSMName(static_cast<int>(FRAME.PSM))));
    }
    if (dumping && s_dump_depth_targets && ds) {
        GSTexture* const z = m_use_temporary_depth ? g_texture_cache->GetTemporaryZ() : ds->texture;
        if (z)
            z->Save(GetDrawDumpPath("%05lld_f%05lld_rz1_%05x_%s.bmp", static_cast<long long>(s_n), frame, zbp,
                                    GSUtil::GetPSMName(static_cast<int>(ZbufPsm(ZBUF)))));
    }

    // Step 6.
    if (rt)
        rt->last_draw = s_n;
    if (ds)
        ds->last_draw = s_n;

    // The sprites' own rectangles, for a draw whose buffers run past the end of memory (onto each
    // other): its rectangle as a whole covers blocks of each buffer that the other's sprites wrote.
    // A few only; more go by the rectangle.
    constexpr u32 kMaxParts = 16;
    GSVector4i parts[kMaxParts];
    u32 num_parts = 0;
    if (rt && ds && m_vertex_trace.m_primclass == GS_SPRITE_CLASS && !m_draw_in_target_offset &&
        (rt->UnwrappedEndBlock() >= 0x4000 || ds->UnwrappedEndBlock() >= 0x4000) &&
        m_index_queue->count / 2 <= kMaxParts) {
        const GSVertex* v = m_vertex_queue->data;
        const int ofx = static_cast<int>(ctx.XYOFFSET.OFX), ofy = static_cast<int>(ctx.XYOFFSET.OFY);
        // A sprite is two vertices one after the other, as the overlap walk reads them.
        for (u32 i = 0; i + 1 < m_index_queue->count; i += 2) {
            const int x0 = std::min<int>(v[i].X, v[i + 1].X) - ofx;
            const int x1 = std::max<int>(v[i].X, v[i + 1].X) - ofx;
            const int y0 = std::min<int>(v[i].Y, v[i + 1].Y) - ofy;
            const int y1 = std::max<int>(v[i].Y, v[i + 1].Y) - ofy;
            // A pixel more on each side than the sprite covers: a part never misses a written pixel.
            const GSVector4i p = gstc::Intersect(
                GSVector4i(((x0 + 15) >> 4) - 1, ((y0 + 15) >> 4) - 1, ((x1 + 15) >> 4) + 1, ((y1 + 15) >> 4) + 1),
                write);
            if (!p.rempty())
                parts[num_parts++] = p;
        }
    }
    const std::span<const GSVector4i> prims(parts, num_parts);

    // Step 7: GS memory the frame wrote.
    if (colour_writable && !e.no_rt) {
        // A plain draw into the target at its own base, width and format changed its pixels in
        // `write` and nowhere else.
        const bool own_layout = rt && static_cast<u32>(rt->TEX0.TBP0) == fbp && !m_draw_in_target_offset &&
                                rt->TEX0.TBW == FRAME.FBW && rt->TEX0.PSM == FRAME.PSM && !cleared &&
                                m_current_shuffle.type == 0 && !m_channel_shuffle_active && !sl.possible_shuffle;
        g_texture_cache->InvalidateVideoMem(ctx.fb_offset, buffer_write, false, own_layout ? rt : nullptr);
        g_texture_cache->InvalidateOtherLayouts(rt, fbp, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM),
                                                buffer_write);
        if (rt && static_cast<u32>(rt->TEX0.TBP0) == fbp && !m_draw_in_target_offset)
            ShareColourWriteWithOtherSizes(*g_texture_cache, rt, fbp, static_cast<u32>(FRAME.FBW),
                                           static_cast<u32>(FRAME.PSM), write);
        // Depth buffers laid over the frame's pages keep their own copy of them. The device copies
        // take rt's whole words, the bits the mask kept too, a 32-bit depth buffer's through the
        // device's float, which rounds them: rt alone holds those words exactly then, and its
        // write-back, which goes last, writes them whole.
        // A draw moved into a target that starts before its buffer wrote `write` in that target's
        // own layout: the depth buffers over those pages are found from the target's base.
        const bool moved = rt && static_cast<u32>(rt->TEX0.TBP0) != fbp && (mv.x != 0 || mv.y != 0);
        const u32 share_bp = moved ? static_cast<u32>(rt->TEX0.TBP0) : fbp;
        const u32 share_bw = moved ? static_cast<u32>(rt->TEX0.TBW) : static_cast<u32>(FRAME.FBW);
        const u32 share_psm = moved ? static_cast<u32>(rt->TEX0.PSM) : static_cast<u32>(FRAME.PSM);
        if (!m_use_temporary_depth && m_current_shuffle.type == 0 && !m_channel_shuffle_active) {
            WrittenDepth before;
            if (rt && rt->drawn_bits != 0xFFFFFFFFu)
                before.Take(*g_texture_cache, ds, share_bp, share_bw, share_psm, write);
            // Where the frame's rows wrap past the end of memory onto the draw's own depth buffer.
            const bool ds_at_base = ds && !moved && !m_draw_in_target_offset &&
                                    static_cast<u32>(ds->TEX0.TBP0) == zbp && ds->TEX0.TBW == FRAME.FBW &&
                                    GSUtil::HasSameSwizzleBits(static_cast<u32>(ds->TEX0.PSM), ZbufPsm(ZBUF));
            using Other = GSTextureCache::OtherBuffer;
            // What the depth buffer wrote, to tell the frame's pages apart from it: where the frame
            // wrote pages the draw's depth target holds and the depth write did not reach, that
            // target takes the colour words, or a read-back of rt before it (a display at another
            // format, say) leaves its older words the last written there.
            std::optional<GSTextureCache::PageWrite> dw;
            if (ds)
                dw.emplace(ds, zbp, static_cast<u32>(FRAME.FBW), ZbufPsm(ZBUF),
                           depth_written ? buffer_write : GSVector4i());
            g_texture_cache->ShareDepthWrite(rt, ds, share_bp, share_bw, share_psm, write,
                                             !ds_at_base       ? Other::Elsewhere
                                             : depth_written ? Other::AtBase
                                                             : Other::AtBaseUnwritten,
                                             prims, dw ? &*dw : nullptr);
            if (before.AnyWritten(*g_texture_cache))
                rt->drawn_bits |= fmask;
        }
        // A depth buffer at that target's base is not the buffer's: it keeps what it drew elsewhere,
        // and takes the written pages up from GS memory (after rt's write-back) when next used.
        if (moved && m_current_shuffle.type == 0 && !m_channel_shuffle_active) {
            for (Target* t : g_texture_cache->GetTargets(GSTextureCache::DepthStencil)) {
                if (static_cast<u32>(t->TEX0.TBP0) != share_bp || t == ds)
                    continue;
                // A refused read keeps the target's drawn pixels, as everywhere.
                if (g_texture_cache->ReadBackDrawn(t))
                    g_texture_cache->DirtyRectByPage(share_bp, share_psm, share_bw, t, write);
                break;
            }
        }
        const u32 mask = m_current_shuffle.type != 0 ? SixteenBitMask(fm) : fm;
        const bool at_base = rt && static_cast<u32>(rt->TEX0.TBP0) == fbp && !m_draw_in_target_offset &&
                             m_current_shuffle.type == 0 && !m_channel_shuffle_active;
        if (!at_base || !KeepOtherLayoutAtBase(*g_texture_cache, GSTextureCache::DepthStencil, fbp,
                                               static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM), write,
                                               m_use_temporary_depth ? ds : nullptr))
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::DepthStencil, fbp, static_cast<u32>(FRAME.PSM),
                                                    mask, false);
        // A depth buffer at the frame's own base may have gone with that.
        if (ds && !g_texture_cache->Holds(ds))
            ds = nullptr;
        if (rt && !m_use_temporary_depth && g_texture_cache->GetTemporaryZ()) {
            const u32 base = g_texture_cache->GetTemporaryZInfo().base_block;
            const u32 start = static_cast<u32>(rt->TEX0.TBP0);
            const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(start, static_cast<u32>(rt->TEX0.TBW),
                                                                       static_cast<u32>(rt->TEX0.PSM), write);
            if (start <= base && base <= end)
                g_texture_cache->InvalidateTemporaryZ();
        }
    }

    // Step 8: GS memory the depth buffer wrote.
    const u32 zm = ZBUF.ZMSK ? 0xFFFFFFFFu : 0u;
    if (zm != 0xFFFFFFFFu && !e.no_ds) {
        g_texture_cache->InvalidateVideoMem(ctx.zb_offset, buffer_write, false);
        const bool at_base = ds && static_cast<u32>(ds->TEX0.TBP0) == zbp && depth_written &&
                             !m_draw_in_target_offset && !m_use_temporary_depth && m_current_shuffle.type == 0 &&
                             !m_channel_shuffle_active;
        if (!at_base || !KeepOtherLayoutAtBase(*g_texture_cache, GSTextureCache::RenderTarget, zbp,
                                               static_cast<u32>(FRAME.FBW), ZbufPsm(ZBUF), write, nullptr))
            g_texture_cache->InvalidateVideoMemType(GSTextureCache::RenderTarget, zbp, ZbufPsm(ZBUF), zm, false);
        if (rt && !g_texture_cache->Holds(rt))
            rt = nullptr;
        if (ds && !g_texture_cache->Holds(ds))
            ds = nullptr;
        // Other buffers laid over the depth buffer's pages keep their own copy of them. A colour target
        // holding alpha doubled takes only words whose top byte is at most 0x80: the depth buffer's
        // top bytes count this draw's.
        if (depth_written && !m_use_temporary_depth && m_current_shuffle.type == 0 && !m_channel_shuffle_active) {
            if (ds) {
                const u32 zmax = static_cast<u32>(gshw::Lane(m_vertex_trace.m_max.p, 2));
                const bool sixteen = gshw::Psm(static_cast<u32>(ds->TEX0.PSM)).bitsPerPixel == 16;
                ds->alpha_max = std::max(ds->alpha_max, static_cast<int>(sixteen ? (zmax >> 24) & 0x80 : zmax >> 24));
            }
            // What the frame wrote, to tell whether rt's pixels under the depth write are this draw's.
            const bool frame_wrote = colour_writable && !e.no_rt && rt;
            const GSTextureCache::PageWrite fw(rt, fbp, static_cast<u32>(FRAME.FBW), static_cast<u32>(FRAME.PSM),
                                               frame_wrote ? buffer_write : GSVector4i());
            // Where the depth buffer's rows wrap past the end of memory onto the draw's own frame.
            const bool rt_at_base = rt && !m_draw_in_target_offset && static_cast<u32>(rt->TEX0.TBP0) == fbp &&
                                    rt->TEX0.TBW == FRAME.FBW &&
                                    GSUtil::HasSameSwizzleBits(static_cast<u32>(rt->TEX0.PSM),
                                                               static_cast<u32>(FRAME.PSM));
            g_texture_cache->ShareDepthWrite(ds, rt, zbp, static_cast<u32>(FRAME.FBW), ZbufPsm(ZBUF), write,
                                             !rt_at_base ? GSTextureCache::OtherBuffer::Elsewhere
                                             : colour_writable && !e.no_rt
                                                 ? GSTextureCache::OtherBuffer::AtBase
                                                 : GSTextureCache::OtherBuffer::AtBaseUnwritten,
                                             prims, rt ? &fw : nullptr);
            // The two targets are written back depth first, colour last. Where this draw's depth
            // words come last in the GS's order on every page the two buffers share, the colour
            // target goes to memory now and the depth target over it; each takes the other's words
            // up from memory when next used. Without a depth test or an alpha test no pixel of one
            // buffer depends on a word the other wrote earlier in the draw.
            const u32 fpsm = static_cast<u32>(FRAME.PSM);
            if (ds && rt && colour_writable && !e.no_rt && TEST.ZTST == ZTST_ALWAYS && !TEST.ATE && !TEST.DATE &&
                zbp != fbp && static_cast<u32>(rt->TEX0.TBP0) == fbp && static_cast<u32>(ds->TEX0.TBP0) == zbp &&
                !m_draw_in_target_offset && std::max<u32>(rt->TEX0.TBW, 1) == std::max<u32>(FRAME.FBW, 1) &&
                std::max<u32>(ds->TEX0.TBW, 1) == std::max<u32>(FRAME.FBW, 1) &&
                DepthRowsLastOnSharedPages(fbp, zbp, static_cast<u32>(FRAME.FBW), fpsm, ZbufPsm(ZBUF), write) &&
                g_texture_cache->ReadBackDrawn(rt) && g_texture_cache->ReadBackDrawn(ds)) {
                g_texture_cache->DirtyRectByPage(zbp, ZbufPsm(ZBUF), static_cast<u32>(FRAME.FBW), rt, write);
                g_texture_cache->DirtyRectByPage(fbp, fpsm, static_cast<u32>(FRAME.FBW), ds, write);
            }
        }
    }

    CleanupDraw(false);
}
