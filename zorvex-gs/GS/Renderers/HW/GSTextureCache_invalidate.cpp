// Targets a draw or a move is about to overwrite: each keeps the channels the write leaves alone,
// gets the written area marked dirty, or goes.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <span>
#include <vector>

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
                                               bool target, const Target* drawn) {
    const u32 bp = off.m_bp, psm = off.m_psm;
    // An indexed view of the target the draw wrote is brought up to date where it is read next.
    auto kept_view = [&](Source* s) {
        return drawn && s->from_target == drawn && s->NoteIndexedWrite(bp, bw, psm, r);
    };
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
                           GSUtil::HasSharedBits(bp, psm, s->TEX0.TBP0, s->TEX0.PSM) && !kept_view(s)) {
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
                if ((bp == s->from_target_tex0.TBP0 || bp == s->TEX0.TBP0 ||
                     s->OverlapsHelper(s->TEX0.TBP0, s_end, bp, bw, psm, r)) &&
                    !kept_view(s))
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

namespace {
// The same memory in two 32-bit or two 16-bit layouts of one width: a block of one buffer lands on one
// block of the other, pixels in the same places (colour and depth differ by a fixed exchange of blocks
// in each page). Starting on page boundaries keeps every block of a page in one page of the other.
bool SharesBlocksOnTheDevice(const GSTextureCache::Target* s, const GSTextureCache::Target* t, u32 bp, u32 bw,
                             u32 psm) {
    const GSPixelFormatInfo& si = Psm(psm);
    const GSPixelFormatInfo& ti = Psm(t->TEX0.PSM);
    if (!s->texture || !t->texture || s->scale != t->scale || si.bitsPerPixel != ti.bitsPerPixel ||
        (si.bitsPerPixel != 32 && si.bitsPerPixel != 16) || si.blockTable != ti.blockTable ||
        si.pixelColOffset != ti.pixelColOffset || bp % 32 != 0 || t->TEX0.TBP0 % 32 != 0 ||
        std::max<u32>(t->TEX0.TBW, 1) != std::max<u32>(bw, 1) || bw == 0)
        return false;
    // 16-bit words pass through the device's float depth and a 5-5-5-1 colour texel unchanged both
    // ways, as the write-back and the reload carry them.
    if (si.bitsPerPixel == 16)
        return s->type != GSTextureCache::RenderTarget || s->valid_rgb;
    // The words the write leaves alone must be those the copy leaves alone: a 24-bit buffer's draw
    // keeps the top byte of memory, which a 32-bit depth copy would replace.
    const bool s24 = si.transferBits == 24, t24 = ti.transferBits == 24;
    if (s24 && !t24 && t->type == GSTextureCache::DepthStencil)
        return false;
    // The device holds 32-bit depth as a float: a plain copy of the depth buffer's rectangle would
    // round the colour words of every pixel the draw's tests left alone. The device's draw over the
    // colour target's old words keeps them where the depth texel is the old word through the float,
    // as the write-back does; it needs every channel of those words in the colour target.
    if (s->type == GSTextureCache::DepthStencil && t->type == GSTextureCache::RenderTarget && !s24 &&
        (!g_gs_device->CanDrawSharedWords() || t24 || !t->valid_rgb || !t->HasValidAlpha() ||
         t->texture->GetFormat() != GSTexture::Format::Color))
        return false;
    // A colour target gives the copy only the channels it holds.
    if (s->type == GSTextureCache::RenderTarget && (!s->valid_rgb || (!t24 && !s->HasValidAlpha())))
        return false;
    // Doubled alpha holds only up to 0x80.
    if (t->type == GSTextureCache::RenderTarget && t->rt_alpha_scaled && !s24 && s->alpha_max > 128)
        return false;
    return true;
}

// Whether the rectangles `parts` of the buffer (bp, bw, psm) and the same rectangles of the buffer
// (obp, bw, opsm) cover one block of memory. Asked only of a draw whose buffer wraps past the end of
// memory onto the other's pages.
bool SharesABlock(u32 bp, u32 bw, u32 psm, u32 obp, u32 opsm, std::span<const GSVector4i> parts) {
    // Whether `hit` holds for a block the rectangles cover in the buffer (base, bw, fmt).
    const auto any_block = [&](u32 base, u32 fmt, auto&& hit) {
        const GSVector2i bs = Psm(fmt).blockSize;
        const GSOffset off = GSLocalMemory::GetOffset(base, bw, fmt);
        for (const GSVector4i& r : parts) {
            const GSVector4i a = gstc::AlignOutward(r, bs.x, bs.y);
            for (int y = a.y; y < a.w; y += bs.y)
                for (int x = a.x; x < a.z; x += bs.x)
                    if (hit(off.bn(x, y) & 0x3FFF))
                        return true;
        }
        return false;
    };
    u64 touched[0x4000 / 64] = {};
    any_block(bp, psm, [&](u32 b) {
        touched[b >> 6] |= u64{1} << (b & 63);
        return false;
    });
    return any_block(obp, opsm, [&](u32 b) { return (touched[b >> 6] & (u64{1} << (b & 63))) != 0; });
}

// Whether two writes touch no page in common, where their block ranges interleave: a buffer's rows
// of pages between another's.
bool PagesApart(const GSTextureCache::PageWrite& a, const GSTextureCache::PageWrite& b) {
    return !GSLocalMemory::GetOffset(a.bp, a.bw, a.psm)
                .pageLooperForRect(a.r)
                .meets(GSLocalMemory::GetOffset(b.bp, b.bw, b.psm).pageLooperForRect(b.r));
}
}  // namespace

void GSTextureCache::ShareDepthWrite(Target* drawn, Target* skip, u32 bp, u32 bw, u32 psm, const GSVector4i& r,
                                     OtherBuffer other, std::span<const GSVector4i> prims,
                                     const PageWrite* skip_write) {
    if (!drawn || r.rempty() || drawn->TEX0.TBP0 != bp)
        return;
    // Measured once a target at another base is met: this runs every draw, mostly over none.
    std::optional<PageWrite> w;
    for (int type = 0; type < 2; type++) {
        // Colour targets among themselves are settled by the colour write's own rule.
        if (drawn->type == RenderTarget && type == RenderTarget)
            continue;
        for (auto it = m_dst[type].begin(); it != m_dst[type].end(); ++it) {
            Target* t = *it;
            const u32 tbp = t->TEX0.TBP0;
            // A target at the buffer's own base is the other kind's exact match, settled apart.
            if (tbp == bp)
                continue;
            if (!w)
                w.emplace(drawn, bp, bw, psm, r);
            // The draw wrote its other target's pixels over blocks of its own; where they and the
            // write's blocks are apart no pixel holds both, and it takes the write on the device.
            const bool apart = t == skip && skip_write && w->end < 0x4000 &&
                               (skip_write->r.rempty() ||
                                (skip_write->end < 0x4000 &&
                                 (skip_write->end < w->start || w->end < skip_write->start ||
                                  PagesApart(*skip_write, *w))));
            // The draw's other target takes only rows that wrapped round, the write's onto it or its
            // own onto the write (below), and writes apart from its own.
            if (t == skip && w->end < 0x4000 && t->UnwrappedEndBlock() < 0x4000 && !apart)
                continue;
            const bool copies = SharesBlocksOnTheDevice(drawn, t, bp, bw, psm);
            // A target cut to the rows above a depth buffer made inside it keeps the rows below in
            // its texture, and takes them up again when a draw reaches them: the copy keeps them.
            const u32 te = copies ? GSLocalMemory::GetUnwrappedEndBlockAddress(
                                        tbp, t->TEX0.TBW, t->TEX0.PSM,
                                        GSVector4i(0, 0, t->unscaled_size.x, t->unscaled_size.y))
                                  : t->UnwrappedEndBlock();
            // Rows that run past the end of memory land on the first pages: the write's below the
            // buffer's base, the target's on the write's pages below its own base.
            const u32 wrapped = ReachWrappedWrite | ReachWrappedTarget;
            const u32 reach = WriteReaches(t, te, *w, ReachBlocks | wrapped);
            if (!reach)
                continue;
            if (t == skip) {
                if (reach & wrapped)
                    ShareWrappedWithOwnPair(drawn, t, bp, bw, psm, r, other, prims, copies, reach);
                else if (apart && copies)
                    CopySharedBlocks(drawn, t, bp, bw, psm, r);
                continue;
            }
            if (!copies) {
                // t's drawn area is a bounding rectangle, which may take in the written blocks though
                // t holds older words there, and the pages marked below hold t's own newer words
                // beside the write's blocks. So t goes to GS memory first, the words this draw wrote
                // over it, and t then takes the pages up from there (a refused read keeps t as it is).
                if (ReadBackDrawn(t) && Read(drawn, gstc::Intersect(r, drawn->valid)))
                    DirtyRectByPage(bp, psm, bw, t, r);
                continue;
            }
            CopySharedBlocks(drawn, t, bp, bw, psm, r);
        }
    }
}

void GSTextureCache::ShareWrappedWithOwnPair(Target* drawn, Target* t, u32 bp, u32 bw, u32 psm, const GSVector4i& r,
                                             OtherBuffer other, std::span<const GSVector4i> prims, bool copies,
                                             u32 reach) {
    // The draw's other target is settled by the rules for the draw's own pair of buffers; those do
    // not see rows that wrapped round. Where the draw wrote pixels of both buffers on one block,
    // which of the two the GS wrote last goes pixel by pixel: no copy of rectangles tells. Where
    // they lie apart, measured by the draw's primitives where it names them, the other target
    // takes the written words: on the device, or through GS memory. There each write-back puts
    // its whole rectangle, with the words either holds of the pixels the other wrote, older than
    // the other's: the other's picture goes to memory first, this one's over it, then the other's
    // own primitives again, and the other takes the blocks up from there.
    const std::span<const GSVector4i> parts = prims.empty() ? std::span<const GSVector4i>(&r, 1) : prims;
    const bool apart = other == OtherBuffer::AtBaseUnwritten ||
                       (other == OtherBuffer::AtBase && !SharesABlock(bp, bw, psm, t->TEX0.TBP0, t->TEX0.PSM, parts));
    if (copies) {
        if (apart && !prims.empty()) {
            for (const GSVector4i& p : prims)
                CopySharedBlocks(drawn, t, bp, bw, psm, p);
        } else if (apart || (reach & ReachWrappedWrite)) {
            // On shared blocks only the write whose own rows wrapped round takes the other's
            // words: its rows come after the other's on those pages in the GS's row order. The
            // other's rows wrapping onto this write came last there, and keep their words.
            CopySharedBlocks(drawn, t, bp, bw, psm, r);
        }
        return;
    }
    if (!apart || !ReadBackDrawn(t) || !ReadBackDrawn(drawn))
        return;
    if (other == OtherBuffer::AtBase && !prims.empty())
        for (const GSVector4i& p : prims)
            Read(t, gstc::Intersect(p, t->valid));
    for (const GSVector4i& p : parts)
        DirtyRectByPage(bp, psm, bw, t, p);
}

void GSTextureCache::CopySharedBlocks(Target* s, Target* t, u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    // Pixels of memory newer than t's texture would come back over the copy when it is brought up to
    // date.
    if (!t->dirty.empty())
        t->Update(false);
    const GSPixelFormatInfo& si = Psm(psm);
    const GSPixelFormatInfo& ti = Psm(t->TEX0.PSM);
    const GSVector2i bs = si.blockSize, ps = si.pageSize;
    const GSOffset soff = GSLocalMemory::GetOffset(bp, bw, psm);
    const u32 tbp = t->TEX0.TBP0;
    const u32 pages_per_row = std::max<u32>(bw, 1);
    // Where each block of a page lies in the page, by its number in t's layout.
    GSVector2i place[32];
    for (int y = 0; y < ps.y; y += bs.y)
        for (int x = 0; x < ps.x; x += bs.x)
            place[ti.blockTable[y / bs.y][x / bs.x] & 31] = GSVector2i(x, y);

    // The written rectangle, as memory words, in a colour texture laid out as s is.
    const GSVector4i clip = gstc::Intersect(r, s->valid);
    if (clip.rempty())
        return;
    const GSVector4i wa = gstc::AlignOutward(clip, bs.x, bs.y);
    const float scale = s->scale;
    const bool sixteen = si.bitsPerPixel == 16;
    const bool keep_top = si.transferBits == 24;
    // Between a colour and a depth target one conversion carries s's texels into t's form, drawn
    // block by block straight from s's texture: a second render pass per shared write would cost the
    // device about as much as the draw itself. Doubled alpha, and 32-bit depth over colour words, take
    // forms of the device's own; where it has none, doubled alpha goes through a colour texture of
    // memory's words first.
    using SharedWords = GSDevice::SharedWords;
    const bool doubled_s = s->type == RenderTarget && s->rt_alpha_scaled;
    const bool doubled_t = t->type == RenderTarget && t->rt_alpha_scaled;
    const bool over_words = s->type == DepthStencil && t->type == RenderTarget && !sixteen && !keep_top &&
                            ti.transferBits == 32;
    const bool shared_form = g_gs_device->CanDrawSharedWords() && s->type != t->type &&
                             ((sixteen && (doubled_s || doubled_t)) || over_words || (!sixteen && doubled_s));
    const bool direct = s->type != t->type && ((!doubled_s && !doubled_t) || shared_form);
    GSTexture* words = nullptr;
    if (!direct) {
        const int tw = static_cast<int>(std::ceil(static_cast<float>(wa.width()) * scale));
        const int th = static_cast<int>(std::ceil(static_cast<float>(wa.height()) * scale));
        // Pooled by size, as the read-back's temporaries are: one of each written size would fill the pool.
        words = g_gs_device->CreateRenderTarget(std::max(64, static_cast<int>(std::bit_ceil(static_cast<u32>(tw)))),
                                                std::max(64, static_cast<int>(std::bit_ceil(static_cast<u32>(th)))),
                                                GSTexture::Format::Color, false, true);
        if (!words) {
            Console.Error("Failed to allocate %dx%d for a shared block copy", tw, th);
            return;
        }
        const float sw = static_cast<float>(s->texture->GetWidth()), sh = static_cast<float>(s->texture->GetHeight());
        const GSVector4 from = gstc::Scaled(wa, scale);
        // 16-bit words are held as a 16-bit colour target holds its pixels.
        const ShaderConvert to_words = s->type == DepthStencil ? (sixteen ? ShaderConvert::DEPTH16_TO_RGB5A1
                                                                          : ShaderConvert::DEPTH32_TO_RGBA8)
                                       : s->rt_alpha_scaled    ? ShaderConvert::RTA_DECORRECTION
                                                               : ShaderConvert::COPY;
        g_gs_device->StretchRect(s->texture, GSVector4(from.x / sw, from.y / sh, from.z / sw, from.w / sh), words,
                                 GSVector4(0.0f, 0.0f, static_cast<float>(tw), static_cast<float>(th)),
                                 ShaderConvertSelector(to_words, 0xF), Filter::Nearest);
    }
    GSTexture* const from_tex = direct ? s->texture : words;
    // Where a texel of s lies in from_tex.
    const GSVector2i origin = direct ? GSVector2i(0, 0) : GSVector2i(wa.x, wa.y);

    // Then block by block into t, clipped to the written pixels and to what t holds.
    const u8 wmask = t->type == RenderTarget && keep_top ? 0x7 : 0xF;
    std::vector<GSDevice::MultiStretchRect> rects;
    GSVector4i covered;
    const GSVector4i held(0, 0, t->unscaled_size.x, t->unscaled_size.y);
    const float ww = static_cast<float>(from_tex->GetWidth()), wh = static_cast<float>(from_tex->GetHeight());
    for (int y = wa.y; y < wa.w; y += bs.y) {
        for (int x = wa.x; x < wa.z; x += bs.x) {
            const u32 b = soff.bn(x, y);
            const u32 page = ((b >> 5) - (tbp >> 5)) & 511;
            const GSVector2i at = place[(b ^ ti.depthBlockXor) & 31];
            const int dx = static_cast<int>(page % pages_per_row) * ps.x + at.x;
            const int dy = static_cast<int>(page / pages_per_row) * ps.y + at.y;
            const GSVector4i piece = gstc::Intersect(GSVector4i(x, y, x + bs.x, y + bs.y), clip);
            if (piece.rempty())
                continue;
            const GSVector4i to = gstc::Intersect(
                GSVector4i(dx + piece.x - x, dy + piece.y - y, dx + piece.z - x, dy + piece.w - y), held);
            if (to.rempty())
                continue;
            const GSVector4i src_px(piece.x + (to.x - (dx + piece.x - x)), piece.y + (to.y - (dy + piece.y - y)),
                                    piece.x + (to.z - (dx + piece.x - x)), piece.y + (to.w - (dy + piece.y - y)));
            const GSVector4 sr = gstc::Scaled(GSVector4i(src_px.x - origin.x, src_px.y - origin.y,
                                                         src_px.z - origin.x, src_px.w - origin.y),
                                              scale);
            GSDevice::MultiStretchRect m;
            m.src_rect = GSVector4(sr.x / ww, sr.y / wh, sr.z / ww, sr.w / wh);
            m.dst_rect = gstc::Scaled(to, scale);
            m.src = from_tex;
            m.filter = Filter::Nearest;
            m.wmask = wmask;
            rects.push_back(m);
            covered = covered.rempty() ? to : gstc::Union(covered, to);
        }
    }
    bool drew = false;
    if (!rects.empty() && shared_form) {
        if (over_words) {
            // The colour target's old words over the rectangle the draws cover, read beside the depth.
            const GSVector4 cs = gstc::Scaled(covered, scale);
            const GSVector4i px = gstc::Intersect(
                GSVector4i(static_cast<int>(std::floor(cs.x)), static_cast<int>(std::floor(cs.y)),
                           static_cast<int>(std::ceil(cs.z)), static_cast<int>(std::ceil(cs.w))),
                GSVector4i(0, 0, t->texture->GetWidth(), t->texture->GetHeight()));
            GSTexture* old = g_gs_device->CreateRenderTarget(
                std::max(64, static_cast<int>(std::bit_ceil(static_cast<u32>(px.width())))),
                std::max(64, static_cast<int>(std::bit_ceil(static_cast<u32>(px.height())))), GSTexture::Format::Color,
                false, true);
            if (!old) {
                Console.Error("Failed to allocate %dx%d for a shared block copy", px.width(), px.height());
                return;
            }
            // A transfer, not a render pass: the copy is one per shared depth write.
            g_gs_device->CopyRect(t->texture, old, px, 0, 0);
            drew = g_gs_device->DrawSharedWords(rects.data(), static_cast<u32>(rects.size()), t->texture,
                                                doubled_t ? SharedWords::Depth32OverDoubledWords
                                                          : SharedWords::Depth32OverWords,
                                                old, GSVector2i(px.x, px.y));
            g_gs_device->Recycle(old);
        } else {
            const SharedWords form = sixteen ? (doubled_s ? SharedWords::DoubledRGB5A1ToDepth16
                                                          : SharedWords::Depth16ToDoubledRGB5A1)
                                     : ti.transferBits == 24 ? SharedWords::DoubledRGBA8ToDepth24
                                                             : SharedWords::DoubledRGBA8ToDepth32;
            drew = g_gs_device->DrawSharedWords(rects.data(), static_cast<u32>(rects.size()), t->texture, form,
                                                nullptr, GSVector2i(0, 0));
        }
        if (!drew)
            Console.Error("The device has no draw for the words of a shared block copy");
    }
    if (!rects.empty() && !shared_form) {
        drew = true;
        ShaderConvertSelector sel;
        if (direct && t->type == RenderTarget) {
            sel = GSDevice::SelectStretchRectAuto(s->texture->GetFormat(), GSTexture::Format::Color, Filter::Nearest,
                                                  sixteen ? 16 : 32, sixteen ? 16 : keep_top ? 24 : 32)
                      .first;
        } else if (t->type == DepthStencil) {
            sel = GSDevice::SelectStretchRectAuto(GSTexture::Format::Color, t->texture->GetFormat(), Filter::Nearest,
                                                  sixteen ? 16 : 32, sixteen ? 16 : ti.transferBits == 24 ? 24 : 32)
                      .first;
        } else {
            sel = ShaderConvertSelector(t->rt_alpha_scaled ? ShaderConvert::RTA_CORRECTION : ShaderConvert::COPY,
                                        wmask);
        }
        g_gs_device->DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), t->texture, sel);
    }
    if (drew) {
        // t's copy is newer than GS memory there now, as s's is: both write the same words back.
        const GSVector4i claimed = gstc::Intersect(covered, t->valid);
        if (!claimed.rempty())
            t->UpdateDrawn(claimed, true);
        if (sixteen) {
            // A 16-bit word's top bit is alpha 0 or 0x80, whichever the source held.
            t->alpha_max = std::max(t->alpha_max, 128);
            t->alpha_min = 0;
            t->alpha_varies = true;
        } else if (!keep_top) {
            t->alpha_max = std::max(t->alpha_max, s->alpha_max);
            t->alpha_min = std::min(t->alpha_min, s->alpha_min);
        }
    }
    if (words)
        g_gs_device->Recycle(words);
}
