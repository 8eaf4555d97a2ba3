// Targets a draw or a move is about to overwrite: each keeps the channels the write leaves alone,
// gets the written area marked dirty, or goes.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"

using gstc::Psm;

void GSTextureCache::InvalidateVideoMemType(int type, u32 bp, u32 write_psm, u32 write_fbmsk, bool dirty_only) {
    auto it = m_dst[type].begin();
    for (; it != m_dst[type].end(); ++it) {
        Target* t = *it;
        if (t->TEX0.TBP0 == bp && (!dirty_only || !t->dirty.empty()))
            break;
    }
    if (it == m_dst[type].end())
        return;
    Target* t = *it;
    const u32 S = Psm(write_psm).transferBits;
    if (S >= 24) {
        const bool rgb = t->valid_rgb && (write_fbmsk & 0x00FFFFFF) == 0x00FFFFFF;
        const bool hi = t->valid_alpha_high && (S == 24 || (write_fbmsk & 0xF0000000) == 0xF0000000);
        const bool lo = t->valid_alpha_low && (S == 24 || (write_fbmsk & 0x0F000000) == 0x0F000000);
        const bool keep = type == RenderTarget ? (rgb || hi || lo) : (rgb && Psm(t->TEX0.PSM).transferBits == 24);
        if (keep) {
            t->valid_rgb = rgb;
            t->valid_alpha_high = hi;
            t->valid_alpha_low = lo;
            return;
        }
    }
    for (Target* n : m_dst[1 - type]) {
        if (n->TEX0.TBP0 == t->TEX0.TBP0 && Psm(n->TEX0.PSM).bitsPerPixel == Psm(t->TEX0.PSM).bitsPerPixel) {
            n->dst_matched = false;
            break;
        }
    }
    EraseTarget(type, it);
}

void GSTextureCache::InvalidateContainedTargets(u32 start_bp, u32 end_bp, u32 write_psm, u32 write_bw,
                                                u32 write_fbmsk, bool colour_only) {
    const u32 bw1 = write_bw ? write_bw : 1;
    const bool alpha_kept = Psm(write_psm).transferBits == 24 || write_fbmsk > 0x00FFFFFF;
    const bool rgb_kept = (write_fbmsk & 0x00FFFFFF) != 0;
    RGBAMask m;
    m._u32 = GSUtil::GetChannelMask(write_psm, write_fbmsk);

    for (int type = 0; type < (colour_only ? 1 : 2); type++) {
        for (auto it = m_dst[type].begin(); it != m_dst[type].end();) {
            Target* t = *it;
            const u32 tbp = t->TEX0.TBP0;
            const u32 tend = t->UnwrappedEndBlock();
            const bool selected =
                (!colour_only && tbp == start_bp) || (tbp != start_bp && tbp <= end_bp && tend >= start_bp);
            if (!selected) {
                ++it;
                continue;
            }
            const bool compat = GSUtil::HasCompatibleBits(t->TEX0.PSM, write_psm);
            int step = 3;
            if (type == DepthStencil && std::max<u32>(t->TEX0.TBW, 1) == bw1 && compat)
                step = 5;
            if (step == 3) {
                const bool contained = tbp == start_bp || (tbp > start_bp && end_bp >= tend);
                if (contained) {
                    step = 6;
                } else {
                    const u32 dist = start_bp > tbp ? start_bp - tbp : tbp - start_bp;
                    const u32 col = (dist / 32) % std::max<u32>(t->TEX0.TBW, 1);
                    const int rows = static_cast<int>((end_bp - start_bp) / 32 / bw1 + 1) * Psm(write_psm).pageSize.y;
                    const GSVector4i r = gstc::Intersect(
                        TranslateAlignedRectByPage(t, start_bp, write_psm, write_bw,
                                                   GSVector4i(0, 0, static_cast<int>(write_bw) * 64, rows), false),
                        t->valid);
                    const GSVector4i d = gstc::Intersect(
                        t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y}), t->valid);
                    if (col != 0 && !d.rempty() && !gstc::Intersects(d, r)) {
                        step = 5;
                    } else {
                        if (t->TEX0.TBW == write_bw && Psm(t->TEX0.PSM).bitsPerPixel == Psm(write_psm).bitsPerPixel)
                            AddDirtyRectTarget(t, r, t->TEX0.PSM, t->TEX0.TBW, m, false);
                        ++it;
                        continue;
                    }
                }
            }
            if (step == 5) {
                if (type == DepthStencil) {
                    if (tbp < start_bp && start_bp < t->end_block) {
                        const GSVector4i v(t->valid.x, t->valid.y, t->valid.z & ~1, t->valid.w & ~1);
                        if (start_bp >= GSLocalMemory::GetEndBlockAddress(tbp, t->TEX0.TBW, t->TEX0.PSM, v)) {
                            t->ResizeValidity(v);
                            t->drawn = gstc::Intersect(t->drawn, v);
                            ++it;
                            continue;
                        }
                    }
                    step = 6;
                } else {
                    InvalidateSourcesFromTarget(t);
                    if (t->valid_rgb || t->HasValidAlpha()) {
                        if (colour_only && compat) {
                            AddDirtyRectTarget(t, t->valid, t->TEX0.PSM, t->TEX0.TBW, m, false);
                            t->valid_rgb |= (m._u32 & 7) != 0;
                            t->valid_alpha_low |= (m._u32 & 8) != 0;
                            t->valid_alpha_high |= (m._u32 & 8) != 0;
                        }
                        ++it;
                        continue;
                    }
                    step = 8;
                }
            }
            if (step == 6) {
                InvalidateSourcesFromTarget(t);
                t->dst_matched = false;
                const bool same = Psm(t->TEX0.PSM).bitsPerPixel == Psm(write_psm).bitsPerPixel;
                t->valid_rgb &= rgb_kept && same;
                t->valid_alpha_low &= alpha_kept && same;
                t->valid_alpha_high &= alpha_kept && same;
                if (type == RenderTarget && (t->valid_rgb || t->HasValidAlpha())) {
                    if (colour_only && compat) {
                        AddDirtyRectTarget(t, t->valid, t->TEX0.PSM, t->TEX0.TBW, m, false);
                        t->valid_rgb |= (m._u32 & 7) != 0;
                        t->valid_alpha_low |= (m._u32 & 8) != 0;
                        t->valid_alpha_high |= (m._u32 & 8) != 0;
                    }
                    ++it;
                    continue;
                }
            }
            // Delete, settling the target of the other kind that stood at the same address.
            for (auto nit = m_dst[1 - type].begin(); nit != m_dst[1 - type].end(); ++nit) {
                Target* n = *nit;
                if (n->TEX0.TBP0 != tbp || Psm(n->TEX0.PSM).bitsPerPixel != Psm(t->TEX0.PSM).bitsPerPixel)
                    continue;
                if (n->last_draw >= t->last_draw ||
                    GSUtil::GetChannelMask(n->TEX0.PSM) != GSUtil::GetChannelMask(t->TEX0.PSM)) {
                    n->dst_matched = false;
                } else if (t->type == DepthStencil && GSUtil::GetChannelMask(t->TEX0.PSM) == 7) {
                    n->valid_rgb = false;
                    n->dst_matched = false;
                } else {
                    EraseTarget(1 - type, nit);
                }
                break;
            }
            it = EraseTarget(type, it);
        }
    }
}

void GSTextureCache::InvalidateVideoMemSubTarget(Target* rt) {
    if (!rt)
        return;
    for (auto it = m_dst[RenderTarget].begin(); it != m_dst[RenderTarget].end();) {
        Target* t = *it;
        if (t != rt && rt->TEX0.TBP0 < t->TEX0.TBP0 && t->end_block < rt->end_block && t->TEX0.TBW == rt->TEX0.TBW &&
            t->TEX0.TBP0 < t->end_block)
            it = EraseTarget(RenderTarget, it);
        else
            ++it;
    }
}

void GSTextureCache::InvalidateSourcesForWrite(const GSOffset& off, const GSVector4i& r, u32 bw, u32 start, u32 end,
                                               bool target) {
    const u32 bp = off.m_bp, psm = off.m_psm;
    if (!r.rempty() && !target) {
        // A write the draw or a move did itself: every source over its block range goes. The walk
        // counts pages from bp's page, not from start's.
        const u32 pages = (end - start + 31) / 32;
        const u32 extra_bp = bp + 16 * bw;
        for (u32 i = 0; i < pages; i++) {
            FastList<Source*>& list = m_src.m_map[((bp >> 5) + i) & 511];
            for (auto it = list.begin(); it != list.end();) {
                Source* s = *it;
                ++it;
                const u32 s_end = s->end_block < s->TEX0.TBP0 ? s->end_block + 0x4000 : s->end_block;
                if (GSUtil::HasSharedBits(psm, s->TEX0.PSM) && s->TEX0.TBP0 < end && start < s_end && !s->from_gpu) {
                    m_src.RemoveAt(s);
                } else if (s->from_gpu && s->from_target_tex0.TBP0 == bp &&
                           GSUtil::HasSharedBits(bp, psm, s->TEX0.TBP0, s->TEX0.PSM)) {
                    m_src.RemoveAt(s);
                }
            }
            if (bw > 15 && extra_bp <= 0x3FFF) {
                FastList<Source*>& extra = m_src.m_map[(extra_bp >> 5) & 511];
                for (auto it = extra.begin(); it != extra.end();) {
                    Source* s = *it;
                    ++it;
                    if (s->TEX0.TBP0 == extra_bp && GSUtil::HasSharedBits(psm, s->TEX0.PSM))
                        m_src.RemoveAt(s);
                }
            }
        }
    }

    const bool preload = GSConfig.TexturePreload != 0;
    off.pageLooperForRect(r).loopPages([&](int page) {
        FastList<Source*>& list = m_src.m_map[static_cast<u32>(page)];
        for (auto it = list.begin(); it != list.end();) {
            Source* s = *it;
            ++it;
            if (!GSUtil::HasSharedBits(psm, s->TEX0.PSM))
                continue;
            if (s->from_gpu) {
                const u32 s_end = s->end_block < s->TEX0.TBP0 ? s->end_block + 0x4000 : s->end_block;
                if (bp == s->from_target_tex0.TBP0 || bp == s->TEX0.TBP0 ||
                    s->OverlapsHelper(s->TEX0.TBP0, s_end, bp, bw, psm, r))
                    m_src.RemoveAt(s);
                continue;
            }
            if (s->hash_entry || (s_remove_repeating_sources && s->page_tiles)) {
                m_src.RemoveAt(s);
                continue;
            }
            s->complete_levels = 0;
            if (!s->valid_blocks || (preload && Source::IsPreloadableSize(s->TEX0.TW, s->TEX0.TH)))
                continue;
            if (s->page_tiles) {
                for (const GSVector2i& tile : (*s->page_tiles)[static_cast<size_t>(page)])
                    s->valid_blocks[tile.x & 511] &= static_cast<u32>(tile.y);
            } else {
                s->valid_blocks[page] = 0;
            }
        }
    });
}
