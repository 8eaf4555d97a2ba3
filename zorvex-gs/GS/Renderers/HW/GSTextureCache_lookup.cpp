// Finding the draw's colour and depth targets among the cached ones, and preparing a found one for
// the draw.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

#include <cmath>

using gstc::Psm;

namespace {
u32 StartBlock(u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    return GSLocalMemory::GetStartBlockAddress(bp, bw, psm, r);
}
u32 EndBlock(u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    return GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r);
}
u64 DrawAge(const GSTextureCache::Target* t) {
    return GSState::s_n - t->last_draw;
}

// A draw reaches rows or columns past what its target holds. The target gave them up (to a buffer
// made over its lower half, or cut to the rows above another) or never had them, and its texture
// there holds older pixels or none: GS memory holds them, once the targets that drew there since
// are written back. What the target holds stays one rectangle, so the whole of its new extent is
// loaded, not only the draw's part: a later read-back writes all of it. A draw that writes every
// pixel of its rectangle needs only what lies beside it.
void LoadPastValid(GSTextureCache& tc, GSTextureCache::Target* t, const GSVector4i& draw_rect, bool keeps) {
    const GSVector4i v = t->valid;
    if (v.rempty() || draw_rect.rempty() || gstc::Inside(draw_rect, v))
        return;
    const GSVector4i d(std::max(draw_rect.x, 0), std::max(draw_rect.y, 0), draw_rect.z, draw_rect.w);
    const GSVector4i u = gstc::Union(v, d);
    const GSVector4i strips[4] = {GSVector4i(u.x, u.y, u.z, v.y), GSVector4i(u.x, v.w, u.z, u.w),
                                  GSVector4i(u.x, v.y, v.x, v.w), GSVector4i(v.z, v.y, u.z, v.w)};
    const u32 bp = t->TEX0.TBP0, bw = t->TEX0.TBW, psm = t->TEX0.PSM;
    RGBAMask mask;
    mask._u32 = GSUtil::GetChannelMask(psm);
    const auto load = [&](const GSVector4i& r) {
        if (r.rempty())
            return;
        tc.ReadTargetsOver(bp, bw, psm, r, t, 0);
        GSTextureCache::AddDirtyRectTarget(t, r, psm, bw, mask, false);
        t->UpdateValidity(r, true);
    };
    for (const GSVector4i& r : strips) {
        if (r.rempty())
            continue;
        const GSVector4i c = gstc::Intersect(r, d);
        if (keeps || c.rempty()) {
            load(r);
            continue;
        }
        // The strip less the draw: the rows above and below it, then the columns beside it.
        load(GSVector4i(r.x, r.y, r.z, c.y));
        load(GSVector4i(r.x, c.w, r.z, r.w));
        load(GSVector4i(r.x, c.y, c.x, c.w));
        load(GSVector4i(c.z, c.y, r.z, c.w));
    }
}
}  // namespace

GSTextureCache::Target* GSTextureCache::LookupDrawTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, float scale,
                                                         int type, bool used, u32 fbmask, bool preload,
                                                         bool preserve_rgb, bool preserve_alpha, GSVector4i draw_rect,
                                                         bool is_shuffle, bool possible_clear, bool preserve_scale,
                                                         Source* src, Target* ds, int offset) {
    const u32 bp = TEX0.TBP0, TBW = TEX0.TBW, PSM = TEX0.PSM;
    RescaleHelper rs(size, scale);
    GSVector4i min_rect = draw_rect;
    if (static_cast<u32>(min_rect.z) < static_cast<u32>(min_rect.x))
        min_rect.z = min_rect.x;
    if (static_cast<u32>(min_rect.w) < static_cast<u32>(min_rect.y))
        min_rect.w = min_rect.y;
    const bool preserve_any = preserve_rgb || preserve_alpha;
    const bool preserve_all = preserve_rgb && preserve_alpha;
    const GSPixelFormatInfo& pi = Psm(PSM);
    const bool feeds = src != nullptr;
    auto feeds_src = [&](Target* t) { return feeds && src->from_target == t; };

    Target* result[2] = {nullptr, nullptr};
    for (int pass = 0; pass < 2; pass++) {
        const int list_type = pass == 0 ? type : 1 - type;
        FastList<Target*>& list = m_dst[list_type];
        Target*& res = result[pass];
        auto it = list.begin();
        while (it != list.end()) {
            Target* t = *it;
            auto next = it;
            ++next;
            enum class Act { Next, Accept, Discard, DiscardUnlessFeeds, Stop };
            Act act = Act::Next;
            if (t->TEX0.TBP0 == bp) {
                if (res && DrawAge(res) < DrawAge(t) && bp >= res->TEX0.TBP0) {
                    Console.WriteLn("Ignoring target at %x as one at %x is newer", bp,
                                    static_cast<u32>(res->TEX0.TBP0));
                    it = next;
                    continue;
                }
                bool skip_rest = false;
                if (pass == 1) {
                    u32 ch = (t->valid_rgb ? 7u : 0u) | (t->HasValidAlpha() ? 8u : 0u);
                    const u32 mm = GSUtil::GetChannelMask(PSM);
                    const bool qualifies =
                        (ch & mm) && (is_shuffle || (TBW >= t->TEX0.TBW / 2 &&
                                                     Psm(t->TEX0.PSM).bitsPerPixel == pi.bitsPerPixel));
                    if (!qualifies) {
                        act = (preserve_any || feeds_src(t) || !(ch & mm)) ? Act::Next : Act::Discard;
                        // What the target drew goes to GS memory before it goes: the draw, in
                        // pixels of another size, may write only part of its pages.
                        if (act == Act::Discard && !ReadBackDrawn(t))
                            act = Act::Next;
                        skip_rest = true;
                    }
                }
                if (!skip_rest) {
                    int step = 5;
                    if (preserve_rgb || preserve_alpha) {
                        if (!t->dst_matched) {
                            if (!s_target_rearrangement && fbmask == 0xFFFFFF && type == RenderTarget &&
                                t->TEX0.TBW != TBW) {
                                for (Target* d : m_dst[DepthStencil]) {
                                    if (d->TEX0.TBP0 == t->TEX0.TBP0 && d->valid_rgb && d->TEX0.TBW == TBW) {
                                        t->dst_matched = true;
                                        t->valid_rgb = false;
                                        break;
                                    }
                                }
                            }
                            step = 6;
                        } else {
                            step = fbmask == 0xFFFFFF ? 5 : 6;
                        }
                    }
                    int test9 = 0;  // 1 first test, 2 second test
                    if (step == 5) {
                        if (t->TEX0.TBW == TBW) {
                            step = 6;
                        } else if (TBW > 1 && (t->age > 0 || (type == RenderTarget &&
                                                               Psm(t->TEX0.PSM).pageSize.y < draw_rect.w &&
                                                               TBW < t->TEX0.TBW))) {
                            act = Act::DiscardUnlessFeeds;
                        } else if (!t->dirty.empty()) {
                            const GSVector4i full(0, 0, size.x, size.y);
                            const GSVector4i D = gstc::Intersect(t->dirty.GetTotalRect(TEX0, GSVector2i{size.x, size.y}), full);
                            const bool whole = D == full;
                            if (whole)
                                act = Act::DiscardUnlessFeeds;
                            else
                                step = is_shuffle ? 8 : 7;
                        } else {
                            step = 8;
                        }
                    }
                    if (act == Act::Next && step == 6)
                        step = (!t->dirty.empty() && !is_shuffle) ? 7 : 8;
                    if (act == Act::Next && step == 7) {
                        const u32 s = StartBlock(bp, TBW, PSM, draw_rect);
                        const u32 e = EndBlock(bp, TBW, PSM, draw_rect);
                        const GSVector4i dt =
                            t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
                        const u32 dsb = StartBlock(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, dt);
                        const u32 de = EndBlock(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, dt);
                        if (de < e || s < dsb)
                            act = Act::Accept;
                        else
                            test9 = preserve_all ? 2 : 1;
                    } else if (act == Act::Next && step == 8) {
                        if (!(src && is_shuffle)) {
                            act = Act::Accept;
                        } else if (Psm(src->TEX0.PSM).bitsPerPixel != 8 || Psm(t->TEX0.PSM).bitsPerPixel != 16) {
                            act = Act::Accept;
                        } else if (preserve_all) {
                            act = t->TEX0.TBW == TBW ? Act::Accept : Act::DiscardUnlessFeeds;
                        } else {
                            test9 = 1;
                        }
                    }
                    if (act == Act::Next && test9 == 1) {
                        if (Psm(t->TEX0.PSM).pageSize.y >= draw_rect.w || possible_clear)
                            act = Act::Accept;
                        else
                            test9 = 2;
                    }
                    if (act == Act::Next && test9 == 2)
                        act = t->TEX0.TBW == TBW ? Act::Accept : Act::DiscardUnlessFeeds;
                }
                // A buffer re-made at another width puts its pixels below the first row of pages on
                // other pages than the target's layout has there. Drawn into that layout, the draw
                // would land where GS memory does not have it, and a target dropped unwritten would
                // lose what it drew: the target goes back to GS memory and the draw makes its own
                // from there. A target of the other kind is then no picture to convert either: the
                // new one is laid out at the draw's width and made from GS memory.
                // The same holds for a target the draw's texture comes from: dropped from the list,
                // it stays alive for the draw's source while the draw goes into its own.
                if (!is_shuffle && t->TEX0.TBW != TBW && (!feeds_src(t) || pass == 0) &&
                    (act == Act::Accept || act == Act::DiscardUnlessFeeds) &&
                    (draw_rect.w > pi.pageSize.y || t->valid.w > Psm(t->TEX0.PSM).pageSize.y)) {
                    if (ReadBackDrawn(t))
                        act = pass == 0 ? Act::Discard : act == Act::Accept ? Act::Next : act;
                } else if (!is_shuffle && t->TEX0.TBW != TBW && !feeds_src(t) && act == Act::DiscardUnlessFeeds) {
                    // Within the first row of pages both widths put a pixel on the same word, so a
                    // target of another width dropped there holds what it drew over the draw's own
                    // pages, newer than GS memory: it goes there first.
                    ReadBackDrawn(t);
                }
                if (act == Act::Accept) {
                    if (used)
                        list.MoveFront(it.Index());
                    res = t;
                    t->used_as_32bit |= pi.bitsPerPixel != 16;
                    break;
                }
            } else if (!min_rect.rempty() && GSConfig.TextureInsideRt != 0) {
                // Containment: a draw at bp inside another target's range.
                GSVector4i tv = t->valid;
                tv.z = std::min<int>(tv.z, static_cast<int>(t->TEX0.TBW) * 64);
                tv.w -= 1;
                const u32 te = GSLocalMemory::GetUnwrappedEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, tv);
                GSVector4i mr = min_rect;
                mr.z = std::min<int>(mr.z, static_cast<int>(t->TEX0.TBW) * 64);
                mr.w -= 1;
                const u32 de = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, TBW, PSM, mr);
                // A buffer that starts before t does not go into t: a draw moves only further into
                // its target, never back before its first row, so its rows above t's start have no
                // place there, and one drawn at t's origin would land on other pages than its own. It
                // gets a target of its own, which takes t's pixels in where t lies inside it. A
                // channel shuffle whose first block lies inside t may still go into t.
                if (bp >= te || t->TEX0.TBP0 >= de ||
                    (t->TEX0.TBP0 > bp && (!is_shuffle || StartBlock(bp, TBW, PSM, min_rect) < t->TEX0.TBP0))) {
                    it = next;
                    continue;
                }
                const u32 dist = bp > t->TEX0.TBP0 ? bp - t->TEX0.TBP0 : t->TEX0.TBP0 - bp;
                const u32 wpo = t->TEX0.TBW ? (dist / 32) % t->TEX0.TBW : 0;
                // The draw goes into t moved by whole pages, so its columns must stay inside t's width
                // once moved: the GS puts a buffer's columns past t's last page column on the next row
                // of pages, where the move does not take them. Its right edge counts, not its width.
                const bool aligned = wpo == 0 || ((t->TEX0.TBW - wpo) * 64 >= static_cast<u32>(min_rect.z) &&
                                                  (t->TEX0.TBW == TBW || TBW == 1) && bp >= t->TEX0.TBP0);
                const bool width_match =
                    t->TEX0.TBW == TBW || (TBW == 1 && Psm(t->TEX0.PSM).pageSize.y >= draw_rect.w);
                const bool newer = !res || DrawAge(res) < DrawAge(t);
                const u32 mid = t->TEX0.TBP0 + (t->end_block + 1 - t->TEX0.TBP0) / 2;
                const bool last = t->last_draw == GSState::s_n - 1;
                const bool overlaps = t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, TBW, PSM, min_rect);
                // The draw's source was taken from t and starts inside it.
                const bool src_match = src && src->TEX0.TBP0 <= bp && bp < src->end_block && src->TEX0.TBW == TBW &&
                                       src->from_target == t;
                const bool inside = src_match && t->Inside(bp, TBW, PSM, min_rect);
                const bool src8 = src && Psm(src->TEX0.PSM).bitsPerPixel == 8;
                int step = 0;
                if (src_match) {
                    if (!overlaps)
                        step = !is_shuffle ? (inside ? 8 : 0) : (src8 ? 5 : (inside ? 6 : 0));
                    else
                        step = !inside ? 4 : (is_shuffle ? 6 : 8);
                } else if (overlaps) {
                    step = 4;
                } else if (src && is_shuffle && src8) {
                    step = 5;
                }
                if (step == 4) {
                    if (!(aligned && width_match && newer)) {
                        step = 0;
                    } else if (offset != 0 || is_shuffle || !ds) {
                        step = is_shuffle ? (src ? 6 : 7) : 10;
                    } else {
                        step = (bp == mid || last) ? 8 : 0;
                    }
                }
                if (step == 5) {
                    // An 8-bit shuffle reads whole page rows: test the rectangle grown to the next one.
                    const int pgh = pi.pageSize.y;
                    GSVector4i grown = min_rect;
                    grown.w = (grown.w / pgh + 1) * pgh;
                    const bool overlaps_grown =
                        t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, TBW, PSM, grown);
                    if (src_match && inside)
                        step = 6;
                    else
                        step = (overlaps_grown && aligned && width_match && newer) ? 6 : 0;
                }
                if (step == 6) {
                    const Target* f = src->from_target;
                    const bool channel_source =
                        src->TEX0.PSM == PSMT8 && m_renderer.GetFrameFBW() == 1 && !last && f &&
                        (src->TEX0.TBP0 == f->TEX0.TBP0 || f->TEX0.TBW == 0 ||
                         ((src->TEX0.TBP0 - f->TEX0.TBP0) / 32) % f->TEX0.TBW == 0) &&
                        wpo != 0 && f != t;
                    if (channel_source) {
                        if (pass == 0) {
                            it = EraseTarget(list_type, it);
                            continue;
                        }
                        it = next;
                        continue;
                    }
                    step = 7;
                }
                if (step == 8) {
                    if (ds && offset == 0 && t->valid.w > 895 && bp >= mid) {
                        const int h = t->valid.w - static_cast<int>((bp - t->TEX0.TBP0) / 32 /
                                                                    std::max<u32>(t->TEX0.TBW, 1)) *
                                                       pi.pageSize.y;
                        Target* nt = CreateTarget(TEX0, {t->valid.z, h}, {t->valid.z, h}, scale, type, true, fbmask,
                                                  false, false, preserve_any, GSVector4i(), src);
                        if (nt)
                            nt->used_as_32bit |= pi.bitsPerPixel != 16;
                        res = nt;
                        break;
                    }
                    step = 10;
                }
                GSVector4i rect = min_rect;
                if (step == 7) {
                    // A shuffle's rectangle is taken with bit 3 of each coordinate cleared.
                    rect = GSVector4i(min_rect.x & ~8, min_rect.y & ~8, min_rect.z & ~8, min_rect.w & ~8);
                    step = 11;
                }
                if (step == 10) {
                    step = 11;
                    if (!GSUtil::HasSameSwizzleBits(t->TEX0.PSM, PSM) ||
                        (t->TEX0.TBW != 0 && wpo != 0 &&
                         t->TEX0.TBW < (static_cast<u32>(min_rect.width()) + pi.pageSize.x - 1) / pi.pageSize.x + wpo)) {
                        // Layouts that cannot be placed in each other. A source drawing from t
                        // itself keeps it, trimmed to the rows above the draw when those are
                        // at least half of it.
                        if (src && src->from_target == t && src->target_direct) {
                            const int rows = (static_cast<int>(bp) - static_cast<int>(t->TEX0.TBP0)) / 32 /
                                             static_cast<int>(std::max<u32>(t->TEX0.TBW, 1)) *
                                             Psm(t->TEX0.PSM).pageSize.y;
                            if (rows >= t->valid.w / 2) {
                                // The rows cut off also hold the pages of the draw's first page row
                                // before its base, which the draw does not cover: what t drew there
                                // goes to GS memory first.
                                const GSVector4i cut(t->valid.x, std::max(rows, t->valid.y), t->valid.z, t->valid.w);
                                if (!cut.rempty() && gstc::Intersects(t->drawn, cut))
                                    ReadDrawnPart(t, cut);
                                src->valid.w = std::min(src->valid.w, rows);
                                t->valid.w = std::min(t->valid.w, rows);
                                t->valid.z = std::max(t->valid.z, t->valid.x);
                                t->valid.w = std::max(t->valid.w, t->valid.y);
                                t->drawn = gstc::Clamp(t->drawn, t->valid);
                                if (!t->valid.rempty())
                                    t->end_block =
                                        EndBlock(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);
                                it = next;
                                continue;
                            }
                        }
                        // What t drew goes to GS memory before it goes: the draw's target is made
                        // from there, and the draw may write only part of t's pages.
                        if (pass == 0 && ReadBackDrawn(t)) {
                            it = EraseTarget(list_type, it);
                            continue;
                        }
                        it = next;
                        continue;
                    }
                }
                if (step == 11) {
                    const GSVector4i r = TranslateAlignedRectByPage(t, bp, PSM, TBW, rect, false);
                    const GSVector4i D =
                        t->dirty.empty() ? GSVector4i()
                                         : t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
                    if (!is_shuffle && !D.rempty() && !preserve_any && t->last_draw + 3 < GSState::s_n) {
                        it = EraseTarget(list_type, it);
                        continue;
                    }
                    if (D == t->valid) {
                        it = next;
                        continue;
                    }
                    const bool short_target = t->valid.w < std::max(r.w, 0) && wpo != 0;
                    if (short_target && t->last_draw + 3 < GSState::s_n) {
                        it = next;
                        continue;
                    }
                    if (!short_target && t->TEX0.TBW == TBW && !is_shuffle && wpo == 0 && min_rect.w > 64) {
                        const u32 sd = StartBlock(t->TEX0.TBP0, TBW, t->TEX0.PSM, t->drawn);
                        const u32 e = EndBlock(bp, TBW, PSM, min_rect);
                        if (e < sd) {
                            it = next;
                            continue;
                        }
                    }
                    res = t;
                    t->used_as_32bit |= pi.bitsPerPixel != 16;
                    if (used)
                        list.MoveFront(it.Index());
                    // The rule at the range tests lets only a buffer at or past t's start, or a
                    // shuffle whose first block lies in t, get here: the search ends with t.
                    break;
                }
            }
            if (act == Act::Discard || (act == Act::DiscardUnlessFeeds && !feeds_src(t))) {
                it = EraseTarget(list_type, it);
                continue;
            }
            it = next;
        }
        if (pass == 0 && result[0])
            break;
    }

    Target* dst = nullptr;
    if (result[0]) {
        dst = ProcessTargetAfterLookup(rs, result[0], TEX0, size, type, used, fbmask, false, preload, preserve_rgb,
                                       preserve_alpha, draw_rect, is_shuffle, possible_clear, preserve_scale, src, ds,
                                       offset);
        if (!dst)
            return nullptr;
    } else {
        if (s_depth_emulation_off)
            return nullptr;
        Target* m = result[1];
        if (!m) {
            // Conversion search over the other kind's list.
            Target* candidate = nullptr;
            FastList<Target*>& list = m_dst[1 - type];
            for (auto it = list.begin(); it != list.end();) {
                Target* t = *it;
                auto next = it;
                ++next;
                if (t->TEX0.TBP0 != bp ||
                    !(t->valid_rgb || ((GSUtil::GetChannelMask(PSM) & 8) && t->HasValidAlpha()))) {
                    it = next;
                    continue;
                }
                bool discard = false, go_on = false;
                if (!is_shuffle && t->TEX0.TBW != TBW) {
                    if (possible_clear || (fbmask & Psm(t->TEX0.PSM).colorBitMask) == Psm(t->TEX0.PSM).colorBitMask)
                        go_on = true;
                    else if (t != ds && TBW != 1 && !preserve_rgb && min_rect.w > Psm(t->TEX0.PSM).pageSize.y)
                        discard = true;
                    // Below its first row of pages a buffer of another width has its pixels on other
                    // pages than t's layout puts them: a picture of t, made at t's width, holds those
                    // rows elsewhere, and the draw would land there too. As in the exact search, what
                    // t drew goes to GS memory and the draw's target is made from there.
                    else if (t != ds && (min_rect.w > Psm(t->TEX0.PSM).pageSize.y ||
                                         t->valid.w > Psm(t->TEX0.PSM).pageSize.y)) {
                        ReadBackDrawn(t);
                        go_on = true;
                    }
                }
                if (!go_on && !discard && Psm(t->TEX0.PSM).bitsPerPixel != pi.bitsPerPixel) {
                    const bool kill_after = used && !is_shuffle;
                    const u32 half = Psm(t->TEX0.PSM).bitsPerPixel < pi.bitsPerPixel ? TBW / 2 : TBW * 2;
                    const u32 dend = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, TBW, PSM, draw_rect);
                    auto end_test = [&](bool ka) { return dend >= t->UnwrappedEndBlock() || ka; };
                    if (!possible_clear || (!is_shuffle && t->TEX0.TBW != TBW)) {
                        if (t->TEX0.TBW == TBW || t->TEX0.TBW == half || is_shuffle)
                            discard = kill_after;
                        else
                            discard = end_test(kill_after);
                    } else if (Psm(t->TEX0.PSM).bitsPerPixel < pi.bitsPerPixel) {
                        discard = t->TEX0.TBW == TBW || t->TEX0.TBW == TBW / 2 || is_shuffle || end_test(true);
                    } else {
                        discard = t->TEX0.TBW == TBW || t->TEX0.TBW == 2 * TBW || is_shuffle || end_test(true);
                    }
                }
                if (discard) {
                    // The draw's target loads these pages from GS memory, which lacks what t drew
                    // since its last write-back: those words go there first, or they are lost with t.
                    ReadBackDrawn(t);
                    if (src && src->from_target == t && src->target_direct && src->shared_texture) {
                        src->target_direct = false;
                        src->shared_texture = false;
                        t->texture = nullptr;
                    }
                    if (candidate == t)
                        candidate = nullptr;
                    it = EraseTarget(1 - type, it);
                    continue;
                }
                if (!go_on) {
                    if (t->age == 0) {
                        m = t;
                        break;
                    }
                    if (t->age == 1 && (preserve_rgb || (preserve_alpha && t->HasValidAlpha())))
                        candidate = t;
                }
                it = next;
            }
            if (!m)
                m = candidate;
            if (!m)
                return nullptr;
        }
        // Conversion of m into a new target of the requested kind.
        rs.CalcRescale(m);
        // Colour and depth put a page's blocks in other places, and pixels of another size lie
        // elsewhere again: m's picture is not the new target's pixel for pixel. What m drew goes to
        // GS memory (with the channels m holds now), and the new target loads its area from there,
        // also under a draw that covers m's rectangle: the words of m's pages the draw leaves alone
        // are, in the new layout, outside that rectangle. A pending clear is one word everywhere,
        // in any layout, but its conversion reaches only the new target's texture: one a draw made
        // (a drawn area) goes to memory too, where the words outside the new target's draw belong.
        const bool via_memory = !is_shuffle && !GSUtil::HasSameSwizzleBits(m->TEX0.PSM, PSM) && m->texture &&
                                (m->texture->GetState() == GSTexture::State::Dirty ||
                                 (m->texture->GetState() == GSTexture::State::Cleared && !m->drawn.rempty()));
        if (via_memory)
            ReadBackDrawn(m, true);
        // Taken whole from GS memory, the new target needs nothing of m's layout: it is laid out at
        // the draw's width, so that the draw's pixels land where its buffer has them. At m's width
        // every row past the first row of pages would go to other pages than the buffer's.
        const bool own_width = via_memory && m->drawn.rempty() && TBW != 0 && m->TEX0.TBW != TBW;
        const bool alpha_any = m->HasValidAlpha();
        bool copy, clear;
        if (preserve_rgb || (preserve_alpha && alpha_any)) {
            copy = true;
            clear = rs.grows;
        } else {
            const bool covered = gstc::Clamp(draw_rect, m->valid) == m->valid;
            copy = !covered;
            clear = rs.grows || (covered && fbmask != 0);
        }
        GIFRegTEX0 nt;
        nt.TBP0 = GSConfig.TextureInsideRt != 0 ? m->TEX0.TBP0 : bp;
        nt.TBW = own_width ? TBW : m->TEX0.TBW;
        nt.PSM = is_shuffle ? m->TEX0.PSM : PSM;
        const bool width_case = pi.bitsPerPixel == 32 && Psm(m->TEX0.PSM).bitsPerPixel == 16 &&
                                m->valid.z == static_cast<int>(TBW) * 128;
        if (width_case)
            nt.TBW = TBW;
        // At the draw's own base the new target also spans m's pages at the draw's width.
        const bool relayout = own_width && nt.TBP0 == bp && !width_case;
        GSVector4i relaid;
        int tex_w = rs.new_size.x, tex_h = rs.new_size.y;
        if (relayout) {
            nt.TBW = TBW;
            const GSVector2i pg = pi.pageSize;
            const u32 pages = (m->UnwrappedEndBlock() - m->TEX0.TBP0) / 32 + 1;
            const int rows = static_cast<int>((pages + TBW - 1) / TBW);
            relaid = GSVector4i(0, 0, static_cast<int>(TBW) * pg.x, std::min(rows * pg.y, 2048));
            tex_w = std::max(tex_w, relaid.z);
            tex_h = std::max(tex_h, relaid.w);
        }
        dst = Target::Create(nt, tex_w, tex_h, scale, type, clear);
        if (!dst)
            return nullptr;
        dst->used_as_32bit = m->used_as_32bit;
        dst->vertex_offset_scale = m->vertex_offset_scale;
        dst->end_block = own_width ? EndBlock(nt.TBP0, nt.TBW, nt.PSM, m->valid) : m->end_block;
        dst->valid = m->valid;
        dst->valid_alpha_low = m->valid_alpha_low;
        dst->valid_alpha_high = m->valid_alpha_high;
        dst->valid_rgb = m->valid_rgb && (dst->TEX0.TBW == TBW || Psm(m->TEX0.PSM).pageSize.y >= min_rect.w);
        dst->dst_matched = !m->dst_matched;
        // Through GS memory m hands nothing over: its picture stays what memory held, and the new
        // target's writes over its pages mark the blocks they touch for it to load again.
        m->valid_rgb = preserve_rgb || (via_memory && m->valid_rgb);
        const u32 dbpp = Psm(dst->TEX0.PSM).bitsPerPixel, mbpp = Psm(m->TEX0.PSM).bitsPerPixel;
        if (relayout) {
            dst->valid = relaid;
            dst->end_block = EndBlock(dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dst->valid);
        } else if (dbpp == 16 && mbpp > 16 && !own_width) {
            dst->TEX0.TBW = m->TEX0.TBW;
        }
        if (!relayout && dbpp == 32 && mbpp == 16) {
            if (width_case)
                dst->valid.z /= 2;
            else
                dst->valid.w /= 2;
            dst->end_block = EndBlock(dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dst->valid);
        }
        u32 sbits, dbits;
        if (pi.bitsPerPixel == 16 && mbpp == 16 && !dst->used_as_32bit) {
            sbits = dbits = 16;
        } else {
            sbits = 32;
            dbits = type == DepthStencil ? pi.transferBits : 32;
        }
        if (via_memory && m->drawn.rempty()) {
            // Over its whole texture, not m's valid area only: the draw may reach rows past it,
            // which it keeps or blends with and then counts valid.
            RGBAMask all;
            all._u32 = GSUtil::GetChannelMask(dst->TEX0.PSM);
            AddDirtyRectTarget(dst, GSVector4i(0, 0, dst->unscaled_size.x, dst->unscaled_size.y), dst->TEX0.PSM,
                               dst->TEX0.TBW, all, false);
            dst->Update(false);
            copy = false;
        }
        if (copy) {
            if (dst->TEX0.PSM != m->TEX0.PSM)
                m->Update(false);
            dst->dirty = std::move(m->dirty);
            m->dirty.clear();
            dst->alpha_max = m->alpha_max;
            dst->alpha_min = m->alpha_min;
            const GSVector4i full(0, 0, dst->unscaled_size.x, dst->unscaled_size.y);
            const u32 need = GSUtil::GetChannelMask(PSM);
            if (!dst->dirty.empty() && (dst->dirty.GetDirtyChannels() & need) == need &&
                dst->dirty.GetDirtyRect(0, TEX0, full, false) == full) {
                dst->Update(false);
            } else {
                switch (m->texture->GetState()) {
                    case GSTexture::State::Cleared:
                        if (type == DepthStencil) {
                            // A colour target's clear keeps its alpha doubled; depth takes the GS's word.
                            u32 colour = m->texture->GetClearColor();
                            if (m->type == RenderTarget && m->rt_alpha_scaled)
                                colour = (gstc::UnscaledAlpha(colour >> 24) << 24) | (colour & 0x00FFFFFF);
                            g_gs_device->ClearDepth(dst->texture, ConvertColorToDepth(colour, sbits, dbits));
                        } else {
                            g_gs_device->ClearRenderTarget(dst->texture,
                                                           ConvertDepthToColor(m->texture->GetClearDepth(), dbits));
                        }
                        break;
                    case GSTexture::State::Dirty:
                        if (m->type == RenderTarget && m->rt_alpha_scaled)
                            m->UnscaleRTAlpha();
                        g_gs_device->StretchRectAuto(m->texture, FullSrcRect, dst->texture, rs.rect, Filter::Nearest,
                                                     sbits, dbits);
                        break;
                    case GSTexture::State::Invalidated:
                        break;
                }
                dst->Update(false);
            }
        }
    }
    if (used && type == RenderTarget)
        gstc::StaleWrappedRows(*this, dst, bp, TBW, PSM, draw_rect);
    if (used)
        dst->used = true;
    dst->renderer_counter = 0;
    return dst;
}

bool GSTextureCache::FillColourChannels(Target* dst, GIFRegTEX0 TEX0, const GSVector2T<int>& size, u32 fbmask,
                                        bool is_frame, bool preload, bool preserve_any, GSVector4i draw_rect,
                                        Source* src) {
    const u32 PSM = TEX0.PSM;
    const GSPixelFormatInfo& pi = Psm(PSM);
    if (dst->dirty.size() == 1) {
        const GSDirtyRect& R = dst->dirty[0];
        if (((R.channels._u32 & 7) == 7 && gstc::Inside(dst->valid, R.rect)) ||
            (dst->dst_matched && gstc::Inside(dst->drawn, R.rect)))
            return true;
    }
    if (pi.transferBits >= 24 && (fbmask & 0xFFFFFF) == 0xFFFFFF)
        return true;
    u32 f = pi.colorBitMask;
    if (!is_frame) {
        for (Target* t : m_dst[1 - dst->type]) {
            if (t->TEX0.TBP0 != dst->TEX0.TBP0 || !t->valid_rgb)
                continue;
            const bool nomask = (f & (fbmask ^ 0xFFFFFF)) == 0;
            // t gives its colour up to dst here, and a target without a channel writes nothing back:
            // what t drew since its last write-back goes to GS memory first, or it is lost, since
            // dst takes the copy for its own texture only, not for its drawn area.
            if ((!nomask || (dst->type == DepthStencil && dst->used)) && !t->drawn.rempty())
                ReadBackDrawn(t);
            // Depth puts a page's blocks in other places than colour: a picture of t is dst's only
            // where it is one word everywhere. Once GS memory holds all t drew, dst loads its colour
            // from there instead (below), in its own layout.
            if (dst->type == RenderTarget && t->drawn.rempty() && t->texture &&
                t->texture->GetState() == GSTexture::State::Dirty &&
                !GSUtil::HasSameSwizzleBits(t->TEX0.PSM, dst->TEX0.PSM)) {
                t->valid_rgb = nomask;
                break;
            }
            dst->TEX0.TBW = t->TEX0.TBW;
            dst->valid = t->valid;
            dst->end_block = GSLocalMemory::GetEndBlockAddress(dst->TEX0.TBP0, t->TEX0.TBW, dst->TEX0.PSM, t->valid);
            if (dst->type == DepthStencil) {
                t->valid_rgb &= nomask;
                dst->Update(false);
                if (!dst->ResizeTexture(t->unscaled_size.x, t->unscaled_size.y, true, false, GSVector4i(), false))
                    return false;
                g_gs_device->StretchRectAuto(
                    t->texture, GSVector4(0, 0, 1, 1), dst->texture,
                    gstc::Scaled(GSVector4i(0, 0, dst->unscaled_size.x, dst->unscaled_size.y), dst->scale),
                    Filter::Nearest, 32, Psm(dst->TEX0.PSM).transferBits);
                t->dst_matched = true;
                t->valid_rgb = !dst->used;
                dst->valid_rgb = true;
                dst->used_as_32bit = t->used_as_32bit;
                f = 0;
            } else {
                t->valid_rgb = nomask;
                dst->dst_matched = true;
                if (!CopyRGBFromDepthToColor(dst, t))
                    return false;
                if (dst->valid_rgb)
                    f = 0;
            }
            break;
        }
    }
    if ((f & ~fbmask) & 0xFFFFFF) {
        // Load the colour from GS memory under the alpha the target already has.
        GSTexture* old = dst->texture;
        GSTexture* tex = g_gs_device->CreateCompatible(old, true, true);
        if (!tex)
            return false;
        // The alpha goes in first: loading the colour below may put the target into another texture
        // (taking its alpha out of the doubled form, say), and what is copied later into this one
        // would be lost; targets merged in after it bring their own.
        g_gs_device->StretchRectAutoMask(old, GSVector4(0, 0, 1, 1), tex,
                                         GSVector4(0, 0, static_cast<float>(tex->GetWidth()),
                                                   static_cast<float>(tex->GetHeight())),
                                         false, false, false, true);
        dst->texture = tex;
        const u32 bp = dst->TEX0.TBP0, bw = dst->TEX0.TBW, tpsm = dst->TEX0.PSM;
        if (bp == TEX0.TBP0) {
            // Only the colour: GS memory under alpha the target drew would undo that alpha (and
            // mark the target as holding nothing drawn to write back).
            PreloadTarget(TEX0, size, {dst->valid.z, dst->valid.w}, is_frame, preload, preserve_any, draw_rect, dst,
                          src, dst->HasValidAlpha() ? 7u : 0xFu);
            // The transfer records may have aged out (a picture uploaded frames ago, a target made for
            // the display): where GS memory holds a picture, that is the colour the target lacks, under
            // the alpha it holds when it holds any.
            if (!preload && !is_frame && m_renderer.HeldByMemory(bp, bw, tpsm, {dst->valid.z, dst->valid.w})) {
                ReadTargetsOver(bp, bw, tpsm, dst->valid, dst, 0);
                RGBAMask mask;
                mask._u32 = GSUtil::GetChannelMask(tpsm) & (dst->HasValidAlpha() ? 7u : 0xFu);
                AddDirtyRectTarget(dst, dst->valid, tpsm, bw, mask, false);
            }
        } else {
            // The draw lies inside dst, whose layout starts elsewhere: a preload in the draw's layout
            // would leave dst's own pixels empty. GS memory gives them in dst's layout, once the
            // targets drawn over those pages are written back.
            ReadTargetsOver(bp, bw, tpsm, dst->valid, dst, 0);
            RGBAMask rgb;
            rgb._u32 = 7;
            AddDirtyRectTarget(dst, dst->valid, tpsm, bw, rgb, false);
        }
        g_gs_device->Recycle(old);
        dst->valid_rgb = true;
    }
    return true;
}

// The contents of `old`, at `old_scale`, into `tex` at `new_scale`, over `size` GS pixels. Every GS
// word must read back after the change as it did before: nearest sampling keeps each GS pixel's own
// words where one of the two scales is 1 (each device pixel of the new texture takes the device
// pixel the read-back would take); between two other scales the device pixels of one GS pixel do not
// line up, so the texture goes through the console's resolution, as a read-back and a reload would.
// A linear stretch or a filtered downsample would mix neighbouring GS pixels into words no draw wrote.
bool GSTextureCache::RescaleContents(GSTexture* old, float old_scale, GSTexture* tex, float new_scale,
                                     const GSVector2T<int>& size) {
    const float w = static_cast<float>(size.x), h = static_cast<float>(size.y);
    const auto part_of = [](const GSTexture* t, float x, float y) {
        return GSVector4(0.0f, 0.0f, x / static_cast<float>(t->GetWidth()), y / static_cast<float>(t->GetHeight()));
    };
    const GSVector4 from = part_of(old, w * old_scale, h * old_scale);
    const GSVector4 to(0.0f, 0.0f, w * new_scale, h * new_scale);
    if (old_scale == 1.0f || new_scale == 1.0f) {
        g_gs_device->StretchRectAuto(old, from, tex, to, Filter::Nearest, 32, 32);
        return true;
    }
    GSTexture* native = g_gs_device->CreateCompatible(old, size, false, true);
    if (!native)
        return false;
    g_gs_device->StretchRectAuto(old, from, native, GSVector4(0.0f, 0.0f, w, h), Filter::Nearest, 32, 32);
    g_gs_device->StretchRectAuto(native, part_of(native, w, h), tex, to, Filter::Nearest, 32, 32);
    g_gs_device->Recycle(native);
    return true;
}

GSTextureCache::Target* GSTextureCache::ProcessTargetAfterLookup(RescaleHelper& rs, Target* dst, GIFRegTEX0 TEX0,
                                                                 const GSVector2T<int>& size, int type, bool used,
                                                                 u32 fbmask, bool is_frame, bool preload,
                                                                 bool preserve_rgb, bool preserve_alpha,
                                                                 GSVector4i draw_rect, bool is_shuffle, bool,
                                                                 bool preserve_scale, Source* src, Target*, int) {
    const u32 PSM = TEX0.PSM;
    const GSPixelFormatInfo& pi = Psm(PSM);
    bool skip_format = false;
    // 1. Scale.
    if (dst->scale != rs.scale) {
        bool rescale = true;
        if (preserve_scale) {
            if (type == DepthStencil) {
                rs.scale = dst->scale;
                rescale = false;
                skip_format = true;
            } else if (!is_shuffle && dst->kept_native && dst->TEX0.TBW == TEX0.TBW) {
                rs.scale = dst->scale;
                rescale = false;
            }
        }
        if (rescale) {
            rs.CalcRescale(dst);
            GSTexture* old = dst->texture;
            GSTexture* tex = g_gs_device->CreateCompatible(old, rs.new_scaled_size, rs.grows, true);
            if (!tex)
                return nullptr;
            const float old_scale = dst->scale;
            if (!RescaleContents(old, old_scale, tex, rs.scale, dst->unscaled_size)) {
                g_gs_device->Recycle(tex);
                return nullptr;
            }
            AddTargetMemory(static_cast<s64>(tex->GetMemUsage()) - static_cast<s64>(old->GetMemUsage()));
            if (rs.scale == 1.0f || (old_scale == 1.0f && (s_native_palette || dst->kept_native)))
                g_gs_device->Recycle(old);
            else
                delete old;
            dst->texture = tex;
            dst->unscaled_size = rs.new_size;
            dst->scale = rs.scale;
            dst->kept_native = rs.scale == 1.0f && m_renderer.GetUpscaleMultiplier() > 1.0f;
            if (src && src->from_target == dst && src->shared_texture) {
                src->texture = tex;
                src->scale = rs.scale;
            }
        }
    }
    // 2. Format.
    const GSPixelFormatInfo& di = Psm(dst->TEX0.PSM);
    const bool depth_24_32 = dst->TEX0.PSM != PSM && type == DepthStencil && !skip_format &&
                             dst->type == DepthStencil && !is_shuffle && di.isDepth && pi.isDepth &&
                             di.bitsPerPixel == 32 && pi.bitsPerPixel == 32 && di.transferBits != pi.transferBits;
    // The depth texture's values cut to their low 24 bits (the top byte no 24-bit depth holds).
    auto cut_to_24_bits = [&] {
        rs.CalcRescale(dst);
        GSTexture* old = dst->texture;
        GSTexture* tex = g_gs_device->CreateCompatible(old, rs.new_scaled_size, false, true);
        if (!tex)
            return false;
        g_gs_device->StretchRectAuto(old, FullSrcRect, tex, rs.rect, Filter::Nearest, 32, 24);
        g_gs_device->Recycle(old);
        dst->texture = tex;
        dst->alpha_max = dst->alpha_min = 0;
        return true;
    };
    if (depth_24_32) {
        // PSMZ32 and PSMZ24 lay out the same words; PSMZ24 reads and writes their low 24 bits only and
        // leaves the top byte as GS memory has it, which the texture cannot hold beside a 24-bit
        // depth. What the target drew goes to GS memory first, top bytes and all; then a PSMZ24
        // draw tests the low 24 bits (the texture's values cut to them) and its target writes those
        // back alone, while a PSMZ32 draw tests whole words, which only GS memory holds.
        dst->Update(false);
        const bool in_memory = ReadBackDrawn(dst);
        if (pi.transferBits == 24) {
            if (!cut_to_24_bits())
                return nullptr;
            dst->TEX0.PSM = PSM;
        } else {
            dst->TEX0.PSM = PSM;
            // A target whose pixels could not be written keeps them: its 24 bits are nearer than
            // GS memory's older words.
            if (in_memory) {
                RGBAMask all;
                all._u32 = GSUtil::GetChannelMask(PSM);
                AddDirtyRectTarget(dst, dst->valid, PSM, dst->TEX0.TBW, all, false);
            }
        }
        skip_format = true;
    } else if (type == DepthStencil && !skip_format && dst->type == DepthStencil && di.transferBits == 32 &&
               pi.transferBits == 24 && dst->alpha_max > 0) {
        // A channel shuffle or a colour layout kept in the depth list: only the top byte is cut.
        if (!cut_to_24_bits())
            return nullptr;
        skip_format = true;
    }
    if (!skip_format && (type == DepthStencil || used)) {
        const int dbpp = Psm(dst->TEX0.PSM).bitsPerPixel, bpp = pi.bitsPerPixel;
        if (std::abs(dbpp - bpp) == 16) {
            dst->Update(dst->alpha_max <= 128);
            // A target drawn at the other pixel size holds the same GS memory in another layout of
            // rows and columns, which no stretch of its texture reproduces: its contents go to GS
            // memory and come back in the new format. Depth too: the GS reads a PSMZ16 buffer's
            // words as PSMZ32 or PSMZ24 depth raw, two 16-bit values to a word, not by value.
            const bool through_memory = !is_shuffle;
            // Once read, what was drawn is in GS memory and the texture comes back from there. A
            // drawn area left behind would name rows of the old layout in the new one, and the next
            // readback would write the new texture's rows over memory that nothing drew.
            if (through_memory)
                ReadDrawnPart(dst, dst->valid);
            if (!is_shuffle || Psm(dst->TEX0.PSM).bitsPerPixel == 16) {
                // The same memory read at the other pixel size: twice (or half) as many rows.
                rs.new_size = dst->unscaled_size;
                rs.new_scaled_size = ScaleRenderTargetSize(dst->unscaled_size, dst->scale);
                const float sc = dst->scale;
                rs.rect = GSVector4(std::ceil(sc * static_cast<float>(dst->valid.x)),
                                    std::ceil(sc * static_cast<float>(dst->valid.y)),
                                    std::ceil(sc * static_cast<float>(dst->valid.z)),
                                    std::ceil(sc * static_cast<float>(dst->valid.w)));
                const float uw = static_cast<float>(dst->unscaled_size.x), uh = static_cast<float>(dst->unscaled_size.y);
                const GSVector4 norm(static_cast<float>(dst->valid.x) / uw, static_cast<float>(dst->valid.y) / uh,
                                     static_cast<float>(dst->valid.z) / uw, static_cast<float>(dst->valid.w) / uh);
                // The contents stretched into the new layout of rows.
                auto recreate = [&]() -> bool {
                    GSTexture* old = dst->texture;
                    const bool src_takes = src && src->from_target == dst;
                    if (src_takes) {
                        src->texture = old;
                        src->target_direct = false;
                        src->shared_texture = false;
                    }
                    GSTexture* tex = g_gs_device->CreateCompatible(old, rs.new_scaled_size, rs.grows, true);
                    if (!tex)
                        return false;
                    g_gs_device->StretchRectAuto(old, norm, tex, rs.rect, Filter::Nearest, 32, 32);
                    AddTargetMemory(static_cast<s64>(tex->GetMemUsage()));
                    if (!src_takes) {
                        AddTargetMemory(-static_cast<s64>(old->GetMemUsage()));
                        g_gs_device->Recycle(old);
                    }
                    dst->texture = tex;
                    dst->unscaled_size = rs.new_size;
                    return true;
                };
                if (dbpp == 32) {
                    dst->valid.y *= 2, dst->valid.w *= 2;
                    rs.rect.y *= 2.0f, rs.rect.w *= 2.0f;
                    if (dst->valid.w > rs.new_size.y) {
                        rs.new_size.y = dst->valid.w;
                        rs.new_scaled_size = ScaleRenderTargetSize(rs.new_size, dst->scale);
                        if (!is_shuffle) {
                            if (norm.w == 1.0f) {
                                const bool src_takes = src && src->from_target == dst;
                                if (src_takes) {
                                    src->texture = dst->texture;
                                    src->target_direct = false;
                                    src->shared_texture = false;
                                }
                                const GSVector4i ir(static_cast<int>(rs.rect.x), static_cast<int>(rs.rect.y),
                                                    static_cast<int>(rs.rect.z), static_cast<int>(rs.rect.w));
                                if (!dst->ResizeTexture(rs.new_size.x, rs.new_size.y, true, true, ir, src_takes))
                                    return nullptr;
                            } else if (!recreate()) {
                                return nullptr;
                            }
                        }
                    }
                } else {
                    rs.rect.y = std::ceil(sc * static_cast<float>(dst->valid.y)) * 0.5f;
                    rs.rect.w = std::ceil(sc * static_cast<float>(dst->valid.w)) * 0.5f;
                    dst->valid.y /= 2, dst->valid.w /= 2;
                    if (!is_shuffle && !recreate())
                        return nullptr;
                }
                const bool same_depthness = (Psm(dst->TEX0.PSM).isDepth != 0) == (pi.isDepth != 0);
                if (!(dbpp == bpp && same_depthness)) {
                    dst->TEX0.PSM = PSM;
                    dst->TEX0.TBW = TEX0.TBW;
                }
                dst->used_as_32bit = bpp != 16;
                if (through_memory) {
                    // GS memory now holds all of it, also the rows of the draw the old layout never
                    // reached, which the texture has room for but no contents: they are loaded too.
                    const GSVector4i room(0, 0, dst->unscaled_size.x, dst->unscaled_size.y);
                    const GSVector4i rest = gstc::Intersect(draw_rect, room);
                    if (!rest.rempty()) {
                        dst->valid = gstc::Union(dst->valid, rest);
                        dst->end_block = EndBlock(dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dst->valid);
                    }
                    // The new layout reaches pages the old one did not hold: any target drawn
                    // there since its last write-back is newer than memory, not only those drawn
                    // after this one.
                    ReadTargetsOver(dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dst->valid, dst, 0);
                    RGBAMask all;
                    all._u32 = GSUtil::GetChannelMask(dst->TEX0.PSM);
                    AddDirtyRectTarget(dst, dst->valid, dst->TEX0.PSM, dst->TEX0.TBW, all, false);
                    // A 24-bit layout loads no alpha: the texture's alpha is not what GS memory holds
                    // in bits 24-31, which the format's draws leave as they are.
                    if (!(all._u32 & 8))
                        dst->valid_alpha_low = dst->valid_alpha_high = false;
                }
            }
        } else if (dbpp == bpp && !is_shuffle && dst->TEX0.PSM != PSM &&
                   (dst->type == RenderTarget ? !Psm(dst->TEX0.PSM).isDepth && !pi.isDepth
                                              : Psm(dst->TEX0.PSM).isDepth && pi.isDepth) &&
                   !GSUtil::HasSameSwizzleBits(static_cast<u32>(dst->TEX0.PSM), PSM)) {
            // A format of the same pixel size that places pixels otherwise within a page (PSMCT16
            // and PSMCT16S, PSMZ16 and PSMZ16S): the contents go to GS memory in the old layout and
            // come back in the new one.
            dst->Update(dst->alpha_max <= 128);
            ReadDrawnPart(dst, dst->valid);
            dst->TEX0.PSM = PSM;
            RGBAMask all;
            all._u32 = GSUtil::GetChannelMask(PSM);
            AddDirtyRectTarget(dst, dst->valid, PSM, dst->TEX0.TBW, all, false);
        }
        if (dst->TEX0.PSM == PSMT8H) {
            dst->valid_rgb = false;
            dst->TEX0.PSM = PSMCT32;
        }
    }
    // 3. Contents the draw keeps.
    const bool preserve_any = preserve_rgb || preserve_alpha;
    if (used && dst->TEX0.TBP0 == TEX0.TBP0 && dst->TEX0.TBW == TEX0.TBW)
        LoadPastValid(*this, dst, draw_rect, preserve_any);
    if (preserve_any) {
        if (dst->valid_rgb)
            return dst;
        if (!FillColourChannels(dst, TEX0, size, fbmask, is_frame, preload, preserve_any, draw_rect, src))
            return nullptr;
        return dst;
    }
    if (!(gstc::Inside(dst->valid, draw_rect) || dst->valid_rgb)) {
        if (!FillColourChannels(dst, TEX0, size, fbmask, is_frame, preload, preserve_any, draw_rect, src))
            return nullptr;
    }
    // 5. A draw over all of it: what GS memory held there no longer matters. The rectangle of a
    // draw at another base lies at other pixels of the target than it says (a draw moved into a
    // target that starts before its buffer goes further down): such a draw covers what it covers.
    if (dst->TEX0.TBP0 == TEX0.TBP0 && gstc::Clamp(draw_rect, dst->valid) == dst->valid) {
        if (dst->HasValidAlpha() && (pi.formatClass != 0 && pi.transferBits == 24 ? true : fbmask > 0xFFFFFF)) {
            for (auto it = dst->dirty.begin(); it != dst->dirty.end();) {
                if (!(it->channels._u32 & 8))
                    it = dst->dirty.erase(it);
                else
                    ++it;
            }
            return dst;
        }
        dst->dirty.clear();
        if (rs.scale > 1.0f && GSConfig.HalfPixelOffset <= 3) {
            if (dst->type == DepthStencil)
                g_gs_device->ClearDepth(dst->texture, 0.0f);
            else
                g_gs_device->ClearRenderTarget(dst->texture, 0);
        } else {
            g_gs_device->InvalidateRenderTarget(dst->texture);
        }
        // The texture past the draw went with the rest.
        const GSVector4i all(0, 0, dst->unscaled_size.x, dst->unscaled_size.y);
        if (!gstc::Inside(all, draw_rect))
            dst->unloaded = all;
    }
    return dst;
}

// --- search functions ---

GSTextureCache::Target* GSTextureCache::GetExactTarget(u32 bp, u32 bw, int type, u32 end_block) {
    FastList<Target*>& list = m_dst[type];
    for (auto it = list.begin(); it != list.end(); ++it) {
        Target* t = *it;
        const u32 tbw = std::max<u32>(t->TEX0.TBW, 1);
        bool ok = false;
        if (bp & 0x1F) {
            u32 tend = t->end_block < bp ? t->end_block + 0x4000 : t->end_block;
            ok = t->TEX0.TBP0 == bp && tbw == bw && tend >= end_block;
        } else {
            const bool start_ok =
                t->TEX0.TBP0 == bp || (GSConfig.TextureInsideRt != 0 && t->TEX0.TBP0 < bp &&
                                       ((bp - t->TEX0.TBP0) / 32) % tbw == 0);
            ok = start_ok && tbw == bw && t->UnwrappedEndBlock() >= end_block;
        }
        if (ok) {
            list.MoveFront(it.Index());
            return t;
        }
    }
    return nullptr;
}

GSTextureCache::Target* GSTextureCache::GetTargetWithSharedBits(u32 bp, u32 psm) {
    for (Target* t : m_dst[Psm(psm).isDepth ? DepthStencil : RenderTarget]) {
        u32 tpsm = t->TEX0.PSM;
        if (t->HasValidAlpha())
            tpsm &= ~1u;
        if (!GSUtil::HasSharedBits(psm, tpsm))
            continue;
        if (t->TEX0.TBP0 == bp ||
            (GSConfig.TextureInsideRt != 0 && t->TEX0.TBP0 < bp && bp < t->UnwrappedEndBlock()))
            return t;
    }
    return nullptr;
}

bool GSTextureCache::Has32BitTarget(u32 bp) {
    for (int type = 0; type < 2; type++) {
        for (auto it = m_dst[type].begin(); it != m_dst[type].end(); ++it) {
            if ((*it)->TEX0.TBP0 == bp && (*it)->used_as_32bit) {
                m_dst[type].MoveFront(it.Index());
                return true;
            }
        }
    }
    return false;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(Target* t) {
    for (int type = 0; type < 2; type++) {
        for (Target* u : m_dst[type]) {
            if (u == t)
                continue;
            u32 s = t->TEX0.TBP0, e = t->UnwrappedEndBlock();
            const u32 ue = u->UnwrappedEndBlock();
            if (e < u->TEX0.TBP0 && ue > 0x4000) {
                s += 0x4000;
                e += 0x4000;
            }
            if (e >= std::max<u32>(s, u->TEX0.TBP0) && ue >= u->TEX0.TBP0 && ue >= s)
                return u;
        }
    }
    return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(u32 start_block, u32 end_block) {
    for (int type = 0; type < 2; type++) {
        for (Target* u : m_dst[type]) {
            u32 s = start_block, e = end_block;
            const u32 ue = u->UnwrappedEndBlock();
            if (e < u->TEX0.TBP0 && ue > 0x4000) {
                s += 0x4000;
                e += 0x4000;
            }
            if (e >= std::max<u32>(s, u->TEX0.TBP0) && ue >= u->TEX0.TBP0 && ue >= s)
                return u;
        }
    }
    return nullptr;
}

GSTextureCache::Target* GSTextureCache::FindOverlappingTarget(u32 bp, u32 bw, u32 psm, GSVector4i rect) {
    return FindOverlappingTarget(bp, GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, rect));
}

GSTextureCache::Target* GSTextureCache::FindTargetOverlap(Target* t, int type, int psm) {
    for (Target* u : m_dst[type]) {
        if (u != t && u->TEX0.TBW == t->TEX0.TBW && u->TEX0.TBP0 >= t->TEX0.TBP0 &&
            t->UnwrappedEndBlock() >= u->UnwrappedEndBlock() &&
            GSUtil::HasCompatibleBits(u->TEX0.PSM, static_cast<u32>(psm)))
            return u;
    }
    return nullptr;
}
