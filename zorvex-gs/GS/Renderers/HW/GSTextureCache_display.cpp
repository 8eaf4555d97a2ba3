// The colour target a read circuit shows, grown to cover the displayed area, or made from GS memory
// when the shown buffer was written by a transfer or when nothing but memory holds it.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

#include <cmath>

using gstc::Psm;

// Taller than any display mode: a read circuit reaching further points past the frame.
static constexpr int MAX_DISPLAY_HEIGHT = 1280;

// A target loaded whole from GS memory holds every channel memory wrote with `mask`; without the
// flags the next lookup would take its colour for missing and load it all again.
static void TakeChannelsFromMemory(GSTextureCache::Target* t, u32 mask) {
    mask &= GSUtil::GetChannelMask(t->TEX0.PSM);
    t->valid_rgb |= (mask & 7) != 0;
    if (mask & 8)
        t->valid_alpha_low = t->valid_alpha_high = true;
}

GSTextureCache::Target* GSTextureCache::LookupDisplayTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, float scale,
                                                            bool is_feedback) {
    const u32 bp = TEX0.TBP0, TBW = TEX0.TBW, PSM = TEX0.PSM;
    const int w = size.x, h = size.y;
    FastList<Target*>& list = m_dst[RenderTarget];
    Target* found = nullptr;

    for (auto it = list.begin(); it != list.end();) {
        Target* t = *it;
        if (t->TEX0.TBP0 != bp || t->end_block < bp) {
            ++it;
            continue;
        }
        if (t->TEX0.TBW == TBW) {
            found = t;
        } else if (t->TEX0.TBW <= 1 || t->age <= 0 || t->dirty.empty()) {
            found = t;
            if (s_target_rearrangement) {
                t->RearrangeTarget(TBW, true);
                t->TEX0.TBW = TBW;
            }
        } else if (t->dirty.size() == 1 && t->dirty[0].buffer_width == TBW) {
            // The buffer was written anew at the new width.
            const GSVector4i total = t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
            t->valid = total;
            t->TEX0.TBW = TBW;
            t->end_block = GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, TBW, t->TEX0.PSM, total);
            t->drawn = GSVector4i();
            found = t;
        } else {
            Console.WriteLn("Wanted %x psm %x bw %x, got %x psm %x bw %x, deleting", bp, PSM, TBW,
                            static_cast<u32>(t->TEX0.TBP0), static_cast<u32>(t->TEX0.PSM),
                            static_cast<u32>(t->TEX0.TBW));
            // What it drew since its last write-back is newer than GS memory, which the shown
            // target then loads: it goes there before the target does.
            ReadBackDrawn(t);
            it = EraseTarget(RenderTarget, it);
            continue;
        }
        break;
    }
    if (found && (w > 0 || h > 0))
        ScaleTargetForDisplay(found, TEX0, w, h);

    if (!found) {
        const u32 e = GSLocalMemory::GetEndBlockAddress(bp, TBW, PSM, GSVector4i(0, h, w, h + 1));
        Target* c = nullptr;
        for (auto it = list.begin(); it != list.end();) {
            Target* t = *it;
            const u32 tend = t->UnwrappedEndBlock();
            const u32 H = (e < t->TEX0.TBP0 && tend > 0x4000) ? bp + 0x4000 : bp;
            const bool lower = GSConfig.TextureInsideRt != 0 && t->TEX0.TBW == TBW && t->TEX0.PSM == PSM &&
                               bp == GSLocalMemory::GetStartBlockAddress(t->TEX0.TBP0, TBW, PSM, GSVector4i(0, h, w, h + 1));
            if (!(H >= t->TEX0.TBP0 && tend >= H && (lower || t->Inside(H, TBW, PSM, GSVector4i(0, 0, w, h))))) {
                ++it;
                continue;
            }
            if (c && GSState::s_n - c->last_draw < GSState::s_n - t->last_draw) {
                ++it;
                continue;
            }
            if (t->TEX0.TBW != TBW) {
                if (t->TEX0.TBW > 1 && t->age > 0 && !t->dirty.empty()) {
                    Console.WriteLn("2 Wanted %x psm %x bw %x, got %x psm %x bw %x, deleting", bp, PSM, TBW,
                                    static_cast<u32>(t->TEX0.TBP0), static_cast<u32>(t->TEX0.PSM),
                                    static_cast<u32>(t->TEX0.TBW));
                    ReadBackDrawn(t);
                    it = EraseTarget(RenderTarget, it);
                    continue;
                }
                if (s_target_rearrangement) {
                    t->RearrangeTarget(TBW, true);
                    t->TEX0.TBW = TBW;
                }
            }
            if (w > 0 || h > 0)
                ScaleTargetForDisplay(t, TEX0, w, h);
            c = t;
            ++it;
        }
        found = c;
    }
    if (!found) {
        for (Target* t : list) {
            if (t->TEX0.TBP0 == bp && t->TEX0.TBW == TBW) {
                found = t;
                break;
            }
        }
    }
    // A target laid out at another width or in another format's pixels (16 bits for 32, CT16 for
    // CT16S) holds the buffer's words in other places than the display reads them, and converting it
    // in place keeps only what the new layout's rows fit. What it drew goes to GS memory and the
    // buffer is shown from there.
    if (found && (found->TEX0.TBW != TBW || !GSUtil::HasSameSwizzleBits(found->TEX0.PSM, PSM)) &&
        ReadBackDrawn(found)) {
        DiscardTarget(RenderTarget, found);
        found = nullptr;
    }
    if (found) {
        RescaleHelper rs(size, scale);
        Target* r = ProcessTargetAfterLookup(rs, found, TEX0, size, RenderTarget, true, 0, true, s_frame_preload, true,
                                             true, GSVector4i(), false, false, false, nullptr, nullptr, -1);
        if (r)
            return r;
    }

    if (!is_feedback) {
        auto& transfers = m_renderer.GetTransferList();
        if (transfers.empty())
            return nullptr;
        const u32 E = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, TBW, PSM, GSVector4i(0, 0, w, h));
        const u64 newest = transfers.back().draw;
        size_t ri = transfers.size();
        for (size_t i = transfers.size(); i-- > 0;) {
            const GSState::GSTransferRecord& tr = transfers[i];
            if (newest - tr.draw > 500)
                return nullptr;
            // A move the renderer did between targets on the device never reached GS memory.
            if (tr.gpu_done)
                continue;
            const u32 tend = GSLocalMemory::GetUnwrappedEndBlockAddress(tr.blit.DBP, tr.blit.DBW, tr.blit.DPSM, tr.rect);
            if (tend >= bp && E >= tr.blit.DBP && GSUtil::HasCompatibleBits(tr.blit.DPSM, PSM)) {
                ri = i;
                break;
            }
        }
        if (ri == transfers.size())
            return nullptr;
        const GSState::GSTransferRecord R = transfers[ri];
        if (R.transfer_type == 3 && R.draw == newest)
            return nullptr;
        const u32 dbp = R.blit.DBP, dbw = R.blit.DBW, dpsm = R.blit.DPSM;
        const u32 rend = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, dbw, dpsm, R.rect);
        const u32 m = GSUtil::GetChannelMask(dpsm);
        if (dbp == bp && rend == E) {
            transfers.erase(transfers.begin() + static_cast<std::ptrdiff_t>(ri));
            return CreateDisplayTargetFromMemory(TEX0, size, scale, m);
        }
        if (bp >= GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, R.rect) && rend >= E && w == R.rect.width()) {
            if (Target* t2 = GetExactTarget(dbp, dbw, RenderTarget, dbp + 1)) {
                RGBAMask mask;
                mask._u32 = m;
                t2->UpdateValidity(R.rect, true);
                // A failed resize leaves the old texture: the reload below still refreshes what it holds.
                (void)t2->ResizeTexture(w, R.rect.w, true, false, GSVector4i(), false);
                AddDirtyRectTarget(t2, R.rect, dpsm, dbw, mask, false);
                t2->Update(false);
                return t2;
            }
        }
    }
    return CreateDisplayTargetFromMemory(TEX0, size, scale, GSUtil::GetChannelMask(PSM));
}

GSTextureCache::Target* GSTextureCache::CreateDisplayTargetFromMemory(GIFRegTEX0 TEX0, const GSVector2T<int>& size,
                                                                      float scale, u32 channels) {
    if (size.x <= 0 || size.y <= 0)
        return nullptr;
    // Targets drawn over the buffer's pages (inside it, or a depth buffer inside its pages) hold
    // their pixels newer than memory and go there first: a later draw at such a target's base may
    // find this newer target holding it and draw there, and its read-back would then write memory's
    // older words over theirs.
    ReadTargetsOver(TEX0.TBP0, TEX0.TBW, TEX0.PSM, GSVector4i(0, 0, size.x, size.y));
    Target* t = CreateTarget(TEX0, size, size, scale, RenderTarget, true, 0, true, s_frame_preload, true);
    // The target loads all of its buffer from GS memory: without the channel flags a draw that finds
    // it inside a larger buffer would take its colour for missing and start over from a cleared
    // texture.
    if (t)
        TakeChannelsFromMemory(t, channels);
    return t;
}

void GSTextureCache::ScaleTargetForDisplay(Target* t, const GIFRegTEX0& TEX0, int w, int h) {
    if (TEX0.TBP0 > t->TEX0.TBP0 && t->TEX0.TBW != 0) {
        const u32 o = static_cast<u32>(TEX0.TBP0 - t->TEX0.TBP0);
        h += static_cast<int>(o / 32 / t->TEX0.TBW) * Psm(t->TEX0.PSM).pageSize.y;
    }
    const int H = std::min(h, MAX_DISPLAY_HEIGHT);
    const int W = std::min(w, static_cast<int>(TEX0.TBW) * 64);
    const int ow = t->unscaled_size.x, oh = t->unscaled_size.y;
    if (!(oh < H || ow < W))
        return;
    const int nw = std::max(W, ow), nh = std::max(H, oh);
    GSTexture* old = t->texture;
    GSTexture* tex = g_gs_device->CreateCompatible(old, static_cast<int>(std::ceil(static_cast<float>(nw) * t->scale)),
                                                   static_cast<int>(std::ceil(static_cast<float>(nh) * t->scale)),
                                                   false, true);
    if (!tex)
        return;
    g_gs_device->StretchRectAuto(old, GSVector4(0, 0, 1, 1), tex,
                                 GSVector4(0, 0, static_cast<float>(old->GetWidth()), static_cast<float>(old->GetHeight())),
                                 Filter::Nearest, 32, 32);
    AddTargetMemory(static_cast<s64>(tex->GetMemUsage()) - static_cast<s64>(old->GetMemUsage()));
    g_gs_device->Recycle(old);
    t->texture = tex;
    t->unscaled_size = {nw, nh};

    const int P = static_cast<int>(t->TEX0.TBW) * 64;
    RGBAMask m;
    m._u32 = GSUtil::GetChannelMask(t->TEX0.PSM);
    GSVector4i strip[2];
    int n = 0;
    if (ow < P)
        strip[n++] = GSVector4i(ow, 0, P, H);
    if (oh < H)
        strip[n++] = GSVector4i(0, oh, ow < P ? ow : P, H);
    if (n == 0)
        strip[n++] = GSVector4i(ow, oh, P, H);
    // An empty strip still takes part in the union.
    GSVector4i u = strip[0];
    for (int i = 1; i < n; i++)
        u = gstc::Union(u, strip[i]);
    t->valid = gstc::IsZero(t->valid) ? u : gstc::Union(t->valid, u);
    t->end_block = GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);
    // The strips lie outside the old texture, beyond what the target drew: though their bounds may
    // cover the drawn area, that area stays newer than GS memory and is still written back.
    const GSVector4i drawn = t->drawn;
    for (int i = 0; i < n; i++)
        AddDirtyRectTarget(t, strip[i], t->TEX0.PSM, t->TEX0.TBW, m, false);
    t->drawn = drawn;
    GetTargetSize(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, nw, H, true);
}
