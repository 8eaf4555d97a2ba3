// Local-to-local moves: a rectangle copied inside GS memory whose source lives in a target is copied
// between the targets' textures, since GS memory there is stale. Two shortcuts come first: whole pages
// of one-page-wide buffers, and a 16-bit move by eight pixels inside a 32-bit target, which is a
// channel shuffle. Every refusal returns false and the caller copies in GS memory instead.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

#include <algorithm>
#include <cmath>
#include <vector>

using gstc::Psm;

namespace {
int RoundUp64(int v) { return (v + 63) & ~63; }

GSVector4i ScaledI(const GSVector4i& r, float s) {
    return GSVector4i(static_cast<int>(static_cast<float>(r.x) * s), static_cast<int>(static_cast<float>(r.y) * s),
                      static_cast<int>(static_cast<float>(r.z) * s), static_cast<int>(static_cast<float>(r.w) * s));
}

GSVector4 Normalised(const GSVector4i& r, const GSTexture* t) {
    const float w = static_cast<float>(t->GetWidth()), h = static_cast<float>(t->GetHeight());
    return GSVector4(static_cast<float>(r.x) / w, static_cast<float>(r.y) / h, static_cast<float>(r.z) / w,
                     static_cast<float>(r.w) / h);
}

// The block that holds pixel (x, y), unwrapped against the target's base so range tests need no wrap.
u32 UnwrappedBlock(const GSTextureCache::Target* t, u32 psm, int x, int y) {
    const u32 b = GSLocalMemory::GetStartBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, psm, GSVector4i(x, y, x + 1, y + 1));
    return b < t->TEX0.TBP0 ? b + 0x4000 : b;
}
}  // namespace

bool GSTextureCache::CopyPages(Target* src, u32 src_pgw, u32 src_page, Target* dst, u32 dst_pgw, u32 dst_page,
                               u32 num_pages, ShaderConvert shader) {
    if (num_pages == 0 || src_pgw == 0 || dst_pgw == 0)
        return true;
    // Pages moved inside one target are read from a copy: a draw may not sample the texture it
    // renders to.
    GSTexture* from = src->texture;
    if (src->texture == dst->texture) {
        from = g_gs_device->CreateCompatible(src->texture, false, true);
        if (!from) {
            Console.Error("(HW Move) Failed to allocate temporary %dx%d texture on HW move", src->texture->GetWidth(),
                          src->texture->GetHeight());
            return false;
        }
        g_gs_device->CopyRect(src->texture, from, src->texture->GetRect(), 0, 0);
    }
    const GSVector2i pg = Psm(dst->TEX0.PSM).pageSize;
    const float sw = static_cast<float>(src->unscaled_size.x), sh = static_cast<float>(src->unscaled_size.y);
    std::vector<GSDevice::MultiStretchRect> rects(num_pages);
    for (u32 i = 0; i < num_pages; i++) {
        const u32 sc = (src_page + i) % src_pgw, sr = (src_page + i) / src_pgw;
        const u32 dc = (dst_page + i) % dst_pgw, dr = (dst_page + i) / dst_pgw;
        const float sx = static_cast<float>(sc * static_cast<u32>(pg.x));
        const float sy = static_cast<float>(sr * static_cast<u32>(pg.y));
        const float dx = static_cast<float>(dc * static_cast<u32>(pg.x));
        const float dy = static_cast<float>(dr * static_cast<u32>(pg.y));
        GSDevice::MultiStretchRect& m = rects[i];
        m.src_rect = GSVector4(sx / sw, sy / sh, (sx + static_cast<float>(pg.x)) / sw, (sy + static_cast<float>(pg.y)) / sh);
        m.dst_rect = GSVector4(dx * dst->scale, dy * dst->scale, (dx + static_cast<float>(pg.x)) * dst->scale,
                               (dy + static_cast<float>(pg.y)) * dst->scale);
        m.src = from;
        m.filter = Filter::Nearest;
        m.wmask = 0xF;
    }
    const ShaderConvertSelector sel(shader, shader == ShaderConvert::DEPTH32_TO_RGB8 ? 7u : 15u, false, false);
    g_gs_device->DrawMultiStretchRects(rects.data(), num_pages, dst->texture, sel);
    if (from != src->texture)
        g_gs_device->Recycle(from);
    return true;
}

bool GSTextureCache::PageMove(u32 SBP, u32 DBP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h) {
    const GSVector4i src_rect(sx, sy, sx + w, sy + h);
    const GSVector4i dst_rect(dx, dy, dx + w, dy + h);
    if (!GSLocalMemory::IsPageAligned(PSM, src_rect) || !GSLocalMemory::IsPageAligned(PSM, dst_rect))
        return false;
    const GSVector2i pg = Psm(PSM).pageSize;
    const u32 num_pages = static_cast<u32>(h / pg.y) * BW;
    const u32 src_page = BW * static_cast<u32>(sy / pg.y) + static_cast<u32>(sx / pg.x);
    const u32 dst_page = BW * static_cast<u32>(dy / pg.y) + static_cast<u32>(dx / pg.x);
    const u32 src_end = SBP + (src_page + num_pages) * 32 - 1;
    const u32 dst_end = DBP + (dst_page + num_pages) * 32 - 1;

    Target* st = nullptr;
    Target* dt = nullptr;
    for (int type = 0; type < 2 && !(st && dt); type++) {
        for (Target* t : m_dst[type]) {
            if (t->TEX0.PSM != PSM)
                continue;
            const u32 e = t->UnwrappedEndBlock();
            // A later target that holds a side takes it over while the other side is still missing,
            // so a target holding both pages wins over an earlier one holding only the source.
            if (SBP >= t->TEX0.TBP0 && e >= src_end)
                st = t;
            if (DBP >= t->TEX0.TBP0 && e >= dst_end)
                dt = t;
            if (st && dt)
                break;
        }
    }
    if (!st || !dt)
        return false;
    if ((SBP - st->TEX0.TBP0) % 32 != 0 || (DBP - dt->TEX0.TBP0) % 32 != 0)
        return false;

    const GSVector4i r = TranslateAlignedRectByPage(st, SBP, PSM, BW, src_rect, true);
    st->age = 0;
    for (const GSDirtyRect& d : st->dirty) {
        if (gstc::Intersects(d.GetDirtyRect(st->TEX0, false), r)) {
            st->Update(false);
            break;
        }
    }
    dt->Update(false);
    // A copy that cannot be made after the updates leaves the move to GS memory, as a refusal does.
    return CopyPages(st, st->TEX0.TBW, src_page + (SBP - st->TEX0.TBP0) / 32, dt, dt->TEX0.TBW,
                     dst_page + (DBP - dt->TEX0.TBP0) / 32, num_pages, ShaderConvert::COPY);
}

bool GSTextureCache::ShuffleMove(u32 BP, u32 BW, u32 PSM, int sx, int sy, int dx, int dy, int w, int h) {
    if (PSM != PSMCT16)
        return false;
    Target* t = nullptr;
    SurfaceOffset o;
    for (Target* c : m_dst[RenderTarget]) {
        if (c->TEX0.PSM != PSMCT32 || BP < c->TEX0.TBP0 || BP > c->end_block)
            continue;
        o = ComputeSurfaceOffset(BP, BW, PSMCT16, GSVector4i(sx, sy, sx + w, sy + h), c);
        if (o.valid) {
            t = c;
            break;
        }
    }
    if (!t)
        return false;
    if ((dx - sx != 8 && dx - sx != -8) || dy != sy)
        return false;
    const bool right = dx == sx + 8;
    const int m = std::min(sx, dx);
    const GSVector4i area(m + o.rect.x, sy + o.rect.y, m + o.rect.x + w + 8, sy + o.rect.y + h);

    t->Update(false);
    if (t->rt_alpha_scaled && t->type == RenderTarget)
        t->UnscaleRTAlpha();

    GSHWDrawConfig& config = m_renderer.BeginHLEHardwareDraw(t->texture, nullptr, t->scale, t->texture, t->scale, area);
    config.colormask.key = static_cast<u8>((config.colormask.key & ~0xFu) | (right ? 0xCu : 0x3u));
    config.ps.shuffle = 1;
    config.ps.shuffle_across = 1;
    config.ps.process_ba = right ? 2 : 1;
    config.ps.process_rg = right ? 1 : 2;
    config.ps.write_rg = right ? 0 : 1;
    config.cb_ps.TA_MaxDepth_Af.x = 0.0f;
    config.cb_ps.TA_MaxDepth_Af.y = 128.0f / 255.0f;
    m_renderer.EndHLEHardwareDraw(false);

    if (right) {
        t->alpha_range_estimated = true;
        t->alpha_max = 255;
        t->alpha_min = 0;
    }
    return true;
}

bool GSTextureCache::Move(u32 SBP, u32 SBW, u32 SPSM, int SX, int SY, u32 DBP, u32 DBW, u32 DPSM, int DX, int DY,
                          int w, int h) {
    if (w <= 0 || h <= 0)
        return false;
    const GSPixelFormatInfo& si = Psm(SPSM);
    const GSPixelFormatInfo& di = Psm(DPSM);
    if (SBP == DBP && SPSM == PSMCT16 && DPSM == PSMCT16 && !si.isDepth &&
        ShuffleMove(SBP, SBW, SPSM, SX, SY, DX, DY, w, h))
        return true;
    if (SBW == 1 && DBW == 1 && SPSM == DPSM && PageMove(SBP, DBP, 1, SPSM, SX, SY, DX, DY, w, h))
        return true;

    if (si.bitsPerPixel != di.bitsPerPixel)
        return false;
    const bool alpha_only = SPSM == PSMT8H && DPSM == PSMT8H;
    if ((si.paletteSize > 0 || di.paletteSize > 0) && !alpha_only)
        return false;

    // The blocks the caller passed: the chain prediction continues from them, not from the bases a
    // continuation swaps in below.
    const u32 passed_sbp = SBP, passed_dbp = DBP;
    const int stype = si.isDepth ? DepthStencil : RenderTarget;
    const int dtype = di.isDepth ? DepthStencil : RenderTarget;
    const u32 sbw1 = std::max<u32>(SBW, 1), dbw1 = std::max<u32>(DBW, 1);

    GSVector4i sr(SX, SY, SX + w, SY + h);
    bool chained = false;
    if (SBP == m_last_move[0] && DBP == m_last_move[2]) {
        if (Target* ct = GetExactTarget(m_last_move[1], sbw1, stype, m_last_move[1])) {
            const GSVector4i t = TranslateAlignedRectByPage(ct, SBP, SPSM, SBW, sr, true);
            if (!gstc::IsZero(t)) {
                DX += t.x - SX;
                DY += t.y - SY;
                SX = t.x;
                SY = t.y;
                sr = t;
                SBP = m_last_move[1];
                DBP = m_last_move[3];
                chained = true;
            }
        }
    }
    m_last_move[0] = m_last_move[1] = m_last_move[2] = m_last_move[3] = ~0u;

    Target* src = GetExactTarget(SBP, sbw1, stype, SBP);
    Target* dst = GetExactTarget(DBP, dbw1, dtype, DBP);

    if (alpha_only && (!dst || Psm(dst->TEX0.PSM).transferBits != 32))
        return false;
    // A target laid out in pixels of another size (a 16-bit buffer moved as 32-bit words) holds other
    // words than the move's rectangle names: GS memory moves them.
    if (!alpha_only && src && Psm(src->TEX0.PSM).bitsPerPixel != si.bitsPerPixel)
        return false;
    // Nor does one of the other layout of the same size (PSMCT16 and PSMCT16S, PSMZ16 and PSMZ16S):
    // the move's pixel (x, y) is another of the target's.
    if (!alpha_only && src && !GSUtil::HasSameSwizzleBits(SPSM, src->TEX0.PSM))
        return false;

    if (dst && src && dst->TEX0.TBP0 == src->TEX0.TBP0 && dst->unscaled_size.y < DY) {
        // Below the target: the same pixels lie whole page rows further on, at a smaller y.
        const int ph = Psm(dst->TEX0.PSM).pageSize.y;
        const int rows = DY / ph;
        DBP += DBW * static_cast<u32>(rows) * 32;
        DBP &= 0x3FFF;
        DY -= rows * ph;
        dst = GetExactTarget(DBP, dbw1, dtype, DBP);
    }

    if (src && !dst) {
        GSVector2T<int> size{0, 0};
        const u32 need_bw = static_cast<u32>((w + 63) / 64);
        if ((DX != 0 || DY != 0) && DX == SX && DY == SY && DBW == src->TEX0.TBW && DBW >= need_bw) {
            size = src->unscaled_size;
        } else if (DX == 0 && DY == 0 && DBW >= need_bw) {
            size = GetTargetSize(DBP, DBW, DPSM, RoundUp64(w), h, true);
        } else if (HasTargetInHeightCache(DBP, DBW, DPSM, 10, true)) {
            size = GetTargetSize(DBP, DBW, DPSM, 0, 0, false);
        } else {
            return false;
        }
        GIFRegTEX0 t0;
        t0.TBP0 = DBP;
        t0.TBW = DBW;
        t0.PSM = DPSM;
        dst = LookupDrawTarget(t0, size, src->scale, dtype);
        if (!dst)
            dst = Target::Create(t0, size.x, size.y, src->scale, dtype, true);
        if (!dst)
            return false;
        if (dst->TEX0.TBW < DBW)
            dst->TEX0.TBW = DBW;
        dst->UpdateValidity(GSVector4i(DX, DY, DX + w, DY + h));
        dst->age = src->age;
    }
    if (!src || !dst || src->scale != dst->scale)
        return false;
    // At a fractional scale GS pixels own one or two device pixels by where they fall, so a block of
    // device pixels copied to another place lands out of step with the GS pixels there; GS memory
    // moves it exactly, and the destination loads it back from there.
    if (src->scale != std::floor(src->scale))
        return false;
    if (!alpha_only && (Psm(dst->TEX0.PSM).bitsPerPixel != di.bitsPerPixel ||
                        !GSUtil::HasSameSwizzleBits(DPSM, dst->TEX0.PSM)))
        return false;

    if (s_target_rearrangement && DBW > 1 && DBW != dst->TEX0.TBW) {
        dst->RearrangeTarget(DBW, true);
        dst->TEX0.TBW = DBW;
    }

    if (SBP != src->TEX0.TBP0) {
        sr = TranslateAlignedRectByPage(src, SBP, SPSM, SBW, sr, true);
        if (gstc::IsZero(sr))
            return false;
    }
    GSVector4i dr(DX, DY, DX + w, DY + h);
    if (DBP != dst->TEX0.TBP0) {
        dr = TranslateAlignedRectByPage(dst, DBP, DPSM, DBW, dr, true);
        if (gstc::IsZero(dr))
            return false;
    }
    // Both areas keep the move's size: a translation that changes it is not one copy.
    if (sr.width() != w || sr.height() != h || dr.width() != w || dr.height() != h)
        return false;

    const float scale = src->scale;
    const GSVector4i ssr = ScaledI(sr, scale);
    if (ssr.x < 0 || ssr.y < 0 || ssr.z > src->texture->GetWidth() || ssr.w > src->texture->GetHeight())
        return false;
    if (chained) {
        const GSVector2T<int> need = GetTargetSize(DBP, DBW, DPSM, RoundUp64(dr.z), dr.w, true);
        if ((need.x > dst->unscaled_size.x || need.y > dst->unscaled_size.y) &&
            !dst->ResizeTexture(std::max(need.x, dst->unscaled_size.x), std::max(need.y, dst->unscaled_size.y)))
            return false;
    }

    src->UpdateIfDirtyIntersects(sr);
    dst->Update(false);
    // The other kind's target at the destination base goes; when it is the one being read, it goes
    // once the copy is made.
    const int other = dst->type == RenderTarget ? DepthStencil : RenderTarget;
    const bool drop_source_after = src->type == other && src->TEX0.TBP0 == DBP;
    if (!drop_source_after)
        InvalidateVideoMemType(other, DBP);

    GSVector4i sdr = ScaledI(dr, scale);
    if (sdr.z > dst->texture->GetWidth() || sdr.w > dst->texture->GetHeight()) {
        if (dr.w > 1280 ||
            !dst->ResizeTexture(std::max(dst->unscaled_size.x, dr.z), std::max(dst->unscaled_size.y, dr.w)))
            return false;
        sdr = ScaledI(dr, scale);
    }

    // Rows or columns the destination takes in beyond its valid area and outside the moved one hold
    // what GS memory holds, not the texture's clear: they are loaded before the copy lands, or the
    // next readback would write the clear over GS memory there.
    const GSVector4i old_valid = dst->valid;
    if (!gstc::IsZero(old_valid) && !old_valid.rempty() && !gstc::Inside(dr, old_valid)) {
        const GSVector4i g = gstc::Union(old_valid, dr);
        RGBAMask mask;
        mask._u32 = GSUtil::GetChannelMask(dst->TEX0.PSM);
        const u32 tpsm = dst->TEX0.PSM, tbw = dst->TEX0.TBW;
        const bool linear = Psm(tpsm).transferBits > 15;
        if (g.y < old_valid.y)
            AddDirtyRectTarget(dst, GSVector4i(g.x, g.y, g.z, old_valid.y), tpsm, tbw, mask, linear);
        if (g.w > old_valid.w)
            AddDirtyRectTarget(dst, GSVector4i(g.x, old_valid.w, g.z, g.w), tpsm, tbw, mask, linear);
        if (g.x < old_valid.x)
            AddDirtyRectTarget(dst, GSVector4i(g.x, old_valid.y, old_valid.x, old_valid.w), tpsm, tbw, mask, linear);
        if (g.z > old_valid.z)
            AddDirtyRectTarget(dst, GSVector4i(old_valid.z, old_valid.y, g.z, old_valid.w), tpsm, tbw, mask, linear);
        dst->Update(false);
    }

    // Alpha held doubled for the device survives only where both sides hold it so; otherwise each
    // side goes back to its stored form, or part of the destination would hold the other form.
    const bool keep_scaled = dst->type == RenderTarget && gstc::Inside(dr, dst->valid) &&
                             src->rt_alpha_scaled == dst->rt_alpha_scaled;
    if (!keep_scaled) {
        if (src->type == RenderTarget && src->rt_alpha_scaled)
            src->UnscaleRTAlpha();
        if (dst->type == RenderTarget && dst->rt_alpha_scaled)
            dst->UnscaleRTAlpha();
    }

    const bool direct = src->type == dst->type && src->texture->GetFormat() == dst->texture->GetFormat();
    // A copy inside one texture is direct only where the areas do not meet; a draw may never
    // sample the texture it renders to.
    const bool via_temp =
        src->texture == dst->texture && (gstc::Intersects(sr, dr) || alpha_only || !direct);
    if (!via_temp) {
        if (alpha_only) {
            g_gs_device->StretchRectAutoMask(src->texture, Normalised(ssr, src->texture), dst->texture, GSVector4(sdr),
                                             false, false, false, true);
        } else if (direct) {
            g_gs_device->CopyRect(src->texture, dst->texture, ssr, static_cast<u32>(sdr.x), static_cast<u32>(sdr.y));
        } else {
            const u32 bpp = di.bitsPerPixel == 16 ? 16 : 32;
            g_gs_device->StretchRectAuto(src->texture, Normalised(ssr, src->texture), dst->texture, GSVector4(sdr),
                                         Filter::Nearest, bpp, bpp);
        }
    } else {
        GSTexture* tmp = g_gs_device->CreateCompatible(src->texture, ssr.width(), ssr.height(), false, true);
        if (!tmp) {
            Console.Error("(HW Move) Failed to allocate temporary %dx%d texture on HW move", w, h);
            return false;
        }
        g_gs_device->CopyRect(src->texture, tmp, ssr, 0, 0);
        if (alpha_only)
            g_gs_device->StretchRectAutoMask(tmp, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst->texture, GSVector4(sdr),
                                             false, false, false, true);
        else
            g_gs_device->CopyRect(tmp, dst->texture, GSVector4i(0, 0, ssr.width(), ssr.height()),
                                  static_cast<u32>(sdr.x), static_cast<u32>(sdr.y));
        g_gs_device->Recycle(tmp);
    }
    if (keep_scaled)
        dst->rt_alpha_scaled = src->rt_alpha_scaled;

    const u32 dmask = GSUtil::GetChannelMask(DPSM);
    if (dmask & 7)
        dst->valid_rgb |= src->valid_rgb;
    if (dmask & 8) {
        // A partial move keeps the alpha the destination already held elsewhere in its range.
        const bool merge_range = dst->HasValidAlpha() && !gstc::Inside(dst->valid, dr);
        if (DPSM != PSMT4HH)
            dst->valid_alpha_low |= src->valid_alpha_low;
        if (DPSM != PSMT4HL)
            dst->valid_alpha_high |= src->valid_alpha_high;
        if (merge_range) {
            dst->alpha_max = std::max(dst->alpha_max, src->alpha_max);
            dst->alpha_min = std::min(dst->alpha_min, src->alpha_min);
            dst->alpha_range_estimated |= src->alpha_range_estimated;
        } else {
            dst->alpha_max = src->alpha_max;
            dst->alpha_min = src->alpha_min;
            dst->alpha_range_estimated = src->alpha_range_estimated;
        }
    }

    const GSVector2i spg = si.pageSize;
    const bool full_w = sr.x % spg.x == 0 && sr.z % spg.x == 0;
    const bool full_h = sr.y % spg.y == 0 && sr.w % spg.y == 0;
    if (full_w || full_h) {
        u32 next_s, next_d;
        if (w == spg.x && h == spg.y) {
            next_s = (passed_sbp + 32) & 0x3FFF;
            next_d = (passed_dbp + 32) & 0x3FFF;
        } else if (h == spg.y) {
            next_s = UnwrappedBlock(src, SPSM, 0, sr.w) & 0x3FFF;
            next_d = UnwrappedBlock(dst, DPSM, 0, dr.w) & 0x3FFF;
        } else if (w == spg.x) {
            next_s = UnwrappedBlock(src, SPSM, sr.z, 0) & 0x3FFF;
            next_d = UnwrappedBlock(dst, DPSM, dr.z, 0) & 0x3FFF;
        } else {
            next_s = next_d = ~0u;
        }
        const u32 ns = next_s < src->TEX0.TBP0 ? next_s + 0x4000 : next_s;
        if (next_s != ~0u && ns <= src->UnwrappedEndBlock()) {
            m_last_move[0] = next_s;
            m_last_move[1] = src->TEX0.TBP0;
            m_last_move[2] = next_d;
            m_last_move[3] = dst->TEX0.TBP0;
        }
    }

    dst->UpdateValidity(dr);
    dst->UpdateDrawn(dr);
    InvalidateVideoMem(GSLocalMemory::GetOffset(dst->TEX0.TBP0, dst->TEX0.TBW, DPSM), dr, false);
    // Colour targets at other bases over the moved pages hold them as a draw there would leave them:
    // older than the move, and written back after it when drawn later.
    if (dst->type == RenderTarget) {
        InvalidateOtherLayouts(dst, dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dr);
        // So do depth buffers at other bases over them: drawn later, their write-back would put
        // their older words over the move's.
        ShareDepthWrite(dst, nullptr, dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dr);
    }
    if (GSConfig.TextureInsideRt != 0)
        CombineAlignedInsideTargets(dst, nullptr);
    if (drop_source_after)
        InvalidateVideoMemType(other, DBP);
    return true;
}
