// Readback: draws land only in targets, so before the EE reads GS memory the targets newer than it
// there are copied back.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSTables.h"
#include "GS/GSUtil.h"
#include "common/Console.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

using gstc::Psm;

namespace {
bool Is32BitGroup(u32 psm) {
    return psm == GSTextureCache::PSMCT32 || psm == GSTextureCache::PSMCT24 || psm == GSTextureCache::PSMZ32 ||
           psm == GSTextureCache::PSMZ24;
}
bool Is16BitGroup(u32 psm) {
    return psm == GSTextureCache::PSMCT16 || psm == GSTextureCache::PSMCT16S || psm == GSTextureCache::PSMZ16 ||
           psm == GSTextureCache::PSMZ16S;
}
u32 WordAddress(u32 psm, int x, int y, u32 bp, u32 bw) {
    switch (psm) {
        case GSTextureCache::PSMZ32:
        case GSTextureCache::PSMZ24:
            return GSLocalMemory::PixelAddress32Z(x, y, bp, bw);
        case GSTextureCache::PSMCT16:
            return GSLocalMemory::PixelAddress16(x, y, bp, bw);
        case GSTextureCache::PSMCT16S:
            return GSLocalMemory::PixelAddress16S(x, y, bp, bw);
        case GSTextureCache::PSMZ16:
            return GSLocalMemory::PixelAddress16Z(x, y, bp, bw);
        case GSTextureCache::PSMZ16S:
            return GSLocalMemory::PixelAddress16SZ(x, y, bp, bw);
        default:
            return GSLocalMemory::PixelAddress32(x, y, bp, bw);
    }
}

// The word a 32-bit depth word reads back as once loaded into the device's float depth: 24
// significant bits, rounded to nearest even as the conversion in the load does.
u32 ThroughFloatDepth(u32 d) {
    const float f = static_cast<float>(d);
    return f >= 4294967296.0f ? 0xFFFFFFFFu : static_cast<u32>(f);
}

}  // namespace

bool GSTextureCache::Read(Target* t, const GSVector4i& r) {
    m_renderer.ResolveColClipFor(t);
    // GS memory is newer than the texture under an upload. The uploads go into the texture first, so
    // the read writes them back as memory holds them and the drawn pixels beside them (between two
    // far-apart uploads too) as the target drew them. Only when they cannot go in is nothing read.
    if (t->DirtyIntersects(r)) {
        t->Update(false);
        if (t->DirtyIntersects(r))
            return false;
    }
    const u32 psm = t->TEX0.PSM;
    if (r.rempty() || !(Is32BitGroup(psm) || Is16BitGroup(psm)))
        return false;
    const bool is16 = Is16BitGroup(psm);
    GSTexture::Format fmt;
    std::unique_ptr<GSDownloadTexture>* slot;
    ShaderConvert shader;
    if (is16) {
        fmt = GSTexture::Format::UInt16;
        slot = &m_uint16_download_texture;
        shader = t->type == RenderTarget ? ShaderConvert::RGB5A1_TO_16_BITS : ShaderConvert::DEPTH32_TO_16_BITS;
    } else if (t->type == RenderTarget) {
        fmt = GSTexture::Format::Color;
        slot = &m_color_download_texture;
        shader = t->rt_alpha_scaled ? ShaderConvert::RTA_DECORRECTION : ShaderConvert::COPY;
    } else {
        fmt = GSTexture::Format::UInt32;
        slot = &m_uint32_download_texture;
        shader = ShaderConvert::DEPTH32_TO_32_BITS;
    }
    u32 mask = 0xFFFFFFFF;
    if (!is16) {
        const bool lo = t->valid_alpha_low, hi = t->valid_alpha_high;
        if (t->valid_rgb)
            mask = lo && hi ? 0xFFFFFFFF : lo ? 0x0FFFFFFF : hi ? 0xF0FFFFFF : 0x00FFFFFF;
        else if (lo || hi)
            mask = lo && hi ? 0xFF000000 : lo ? 0x0F000000 : 0xF0000000;
        else
            return false;
        // A 24-bit depth buffer has no top byte on the device: memory's stays, whatever alpha the
        // colour target it was made from held there.
        if (t->type == DepthStencil && Psm(psm).transferBits == 24)
            mask &= 0x00FFFFFF;
        // Bits the draws masked are memory's (older than a depth buffer's write over the pages, say).
        if (t->type == RenderTarget)
            mask &= t->drawn_bits;
        if (mask == 0)
            return true;
    }
    const int w = r.width(), h = r.height();
    PrepareDownloadTexture(static_cast<u32>(w), static_cast<u32>(h), fmt, slot);
    GSDownloadTexture* dl = slot->get();
    // Without a download texture nothing can be read; GS memory keeps what it had.
    if (!dl)
        return false;
    const GSVector4i out(0, 0, w, h);
    if (t->type == DepthStencil || shader != ShaderConvert::COPY || t->scale != 1.0f) {
        // Pooled by size: a read of every drawn size would fill the pool with one of each.
        GSTexture* tmp = g_gs_device->CreateRenderTarget(std::max(64, static_cast<int>(std::bit_ceil(static_cast<u32>(w)))),
                                                         std::max(64, static_cast<int>(std::bit_ceil(static_cast<u32>(h)))),
                                                         fmt, false, true);
        if (!tmp) {
            Console.Error("Failed to allocate temporary %dx%d target for read.", w, h);
            return false;
        }
        const float tw = static_cast<float>(t->texture->GetWidth()), th = static_cast<float>(t->texture->GetHeight());
        // At an even scale each GS pixel's middle falls on a border between device pixels, which
        // the sampler's rounding would settle one way on one axis and another on the other, and
        // otherwise for other target sizes: a hair past it takes the sub-pixel after the border.
        const GSVector4 sr = gstc::Scaled(r, t->scale);
        constexpr float kPast = 1.0f / 64.0f;
        g_gs_device->StretchRect(t->texture,
                                 GSVector4((sr.x + kPast) / tw, (sr.y + kPast) / th, (sr.z + kPast) / tw, (sr.w + kPast) / th), tmp,
                                 GSVector4(out), ShaderConvertSelector(shader, 0xF), Filter::Nearest);
        dl->CopyFromTexture(out, tmp, out, 0, true);
        g_gs_device->Recycle(tmp);
    } else {
        dl->CopyFromTexture(out, t->texture, r, 0, true);
    }
    dl->Flush();
    if (!dl->Map(out))
        return false;
    const u8* bits = dl->GetMapPointer();
    const u32 pitch = dl->GetMapPitch();
    GSLocalMemory& mem = Mem();
    const u32 bp = t->TEX0.TBP0, bw = t->TEX0.TBW;
    m_renderer.WrittenBack(bp, bw, psm, r);
    // A pixel's address is its row's address plus its column's offset; the depth swizzle is an
    // XOR on the whole address.
    const bool depth = Psm(psm).isDepth != 0;
    const u32 xor_mask = !depth ? 0u : is16 ? 0xC00u : 0x600u;
    const int* columns = is16 ? ((psm == PSMCT16S || psm == PSMZ16S) ? GSTables::pixelRowOffset16S[0]
                                                                     : GSTables::pixelRowOffset16[0])
                              : GSTables::pixelRowOffset32[0];
    const u32 colour_psm = is16 ? ((psm == PSMCT16S || psm == PSMZ16S) ? PSMCT16S : PSMCT16) : PSMCT32;
    const u32 bytes = is16 ? 2 : 4;
    // The device holds 32-bit depth as a float, so words no draw wrote would come back with their
    // low bits rounded off. A texel that is exactly what memory's word turns into on the way in
    // stands for that word: memory keeps it. A drawn texel comes back as the device holds it.
    const bool float_depth = t->type == DepthStencil && psm == PSMZ32;
    if ((is16 || (mask == 0xFFFFFFFF && (psm & 0xF) != 1 && !float_depth)) && pitch == static_cast<u32>(w) * bytes) {
        // Whole pixels in packed rows: GS memory's own image writer takes them as an upload would.
        GIFRegBITBLTBUF blit;
        blit.DBP = bp;
        blit.DBW = bw;
        blit.DPSM = psm;
        GIFRegTRXPOS pos;
        pos.DSAX = static_cast<u32>(r.x);
        pos.DSAY = static_cast<u32>(r.y);
        GIFRegTRXREG reg;
        reg.RRW = static_cast<u32>(w);
        reg.RRH = static_cast<u32>(h);
        int tx = r.x, ty = r.y;
        Psm(psm).writeImage(mem, tx, ty, bits, static_cast<int>(pitch * static_cast<u32>(h)), blit, pos, reg);
        dl->Unmap();
        return true;
    }
    for (int y = r.y; y < r.w; y++) {
        const u8* row = bits + static_cast<size_t>(y - r.y) * pitch;
        const u32 row_addr = WordAddress(colour_psm, 0, y, bp, bw) - static_cast<u32>(columns[0]);
        if (is16) {
            const u16* src = reinterpret_cast<const u16*>(row);
            for (int x = r.x; x < r.z; x++)
                mem.vm16[(row_addr + static_cast<u32>(columns[x & 2047])) ^ xor_mask] = src[x - r.x];
        } else if (float_depth) {
            const u32* src = reinterpret_cast<const u32*>(row);
            for (int x = r.x; x < r.z; x++) {
                u32& word = mem.vm32[(row_addr + static_cast<u32>(columns[x & 2047])) ^ xor_mask];
                const u32 v = src[x - r.x];
                if (v != ThroughFloatDepth(word))
                    word = (v & mask) | (word & ~mask);
            }
        } else if (mask == 0xFFFFFFFF) {
            const u32* src = reinterpret_cast<const u32*>(row);
            for (int x = r.x; x < r.z; x++)
                mem.vm32[(row_addr + static_cast<u32>(columns[x & 2047])) ^ xor_mask] = src[x - r.x];
        } else {
            const u32* src = reinterpret_cast<const u32*>(row);
            for (int x = r.x; x < r.z; x++) {
                u32& word = mem.vm32[(row_addr + static_cast<u32>(columns[x & 2047])) ^ xor_mask];
                word = (src[x - r.x] & mask) | (word & ~mask);
            }
        }
    }
    dl->Unmap();
    return true;
}

namespace {
constexpr u32 kPageBytes = 8192;
constexpr u32 kPages = GSLocalMemory::m_vmsize / kPageBytes;  // 512

u32 ReadFlags(const GSTextureCache::Target* t) {
    return (t->valid_rgb ? 1u : 0u) | (t->valid_alpha_low ? 2u : 0u) | (t->valid_alpha_high ? 4u : 0u) |
           (t->rt_alpha_scaled ? 8u : 0u);
}

// The pages of GS memory that Read(t, r) writes into, in the order the page walk gives them.
std::vector<u16> PagesWritten(const GSTextureCache::Target* t, const GSVector4i& r) {
    std::vector<u16> pages;
    if (r.rempty())
        return pages;
    GSLocalMemory::GetOffset(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM).pageLooperForRect(r).loopPages([&](int page) {
        pages.push_back(static_cast<u16>(static_cast<u32>(page) % kPages));
    });
    return pages;
}

void HashPages(const GSLocalMemory& mem, const std::vector<u16>& pages, u64 out[2]) {
    XXH3_state_t state;
    XXH3_128bits_reset(&state);
    for (u16 page : pages)
        XXH3_128bits_update(&state, mem.vm8 + size_t{page} * kPageBytes, kPageBytes);
    const XXH128_hash_t h = XXH3_128bits_digest(&state);
    out[0] = h.low64;
    out[1] = h.high64;
}

bool SameRead(const GSTextureCache::Target* t, const GSTextureCache::Target::WrittenBack& w) {
    return w.valid && t->texture && t->texture->WritesTracked() && w.texture == t->texture &&
           w.serial == t->texture->GetWriteSerial() && !t->DirtyIntersects(w.rect) && w.rect == t->drawn &&
           w.TBP0 == t->TEX0.TBP0 && w.TBW == t->TEX0.TBW && w.PSM == t->TEX0.PSM && w.type == t->type &&
           w.scale == t->scale && w.flags == ReadFlags(t);
}
}  // namespace

// Called at every save of GS memory (a host that compares memories calls it every vsync), so a target
// is read only when the read would change memory. A read's values depend only on the texture's texels
// and the read's rectangle and format, and it writes them into the pages it covers. So when the texture
// was not written since its last read here, the read is the same, and those pages hold the bytes they
// held right after that read, writing again changes nothing. Anything that wrote the pages since (the
// EE, a CPU draw, another target's read, including an earlier one of this pass) shows in their bytes;
// a later target of the last pass that overwrote some of them makes this one read again every time.
void GSTextureCache::ReadbackAll() {
    GSLocalMemory& mem = Mem();
    // Depth first, as for a read by the EE: where a colour and a depth target share pages, each holds
    // the other's draws, and only the colour target holds every word exactly (the device's depth is a
    // float), so its copy goes last.
    for (int type : {DepthStencil, RenderTarget}) {
        for (Target* t : m_dst[type]) {
            Target::WrittenBack& w = t->written_back;
            if (SameRead(t, w)) {
                u64 now[2];
                HashPages(mem, w.pages, now);
                if (now[0] == w.hash[0] && now[1] == w.hash[1])
                    continue;
            }
            w.valid = false;
            if (!Read(t, t->drawn))
                continue;
            // Only where the page walk covers the read exactly: a read that wraps past the buffer's
            // width or has no width in pages is read every time. Uploads elsewhere in the target
            // change no texel the read took; once they go in, the texture's serial moves.
            const GSVector4i& d = t->drawn;
            if (!t->texture || !t->texture->WritesTracked() || t->TEX0.TBW == 0 || d.x < 0 ||
                d.y < 0 || d.z > 2048 || d.w > 2048)
                continue;
            w.valid = true;
            w.texture = t->texture;
            w.serial = t->texture->GetWriteSerial();
            w.rect = d;
            w.TBP0 = t->TEX0.TBP0;
            w.TBW = t->TEX0.TBW;
            w.PSM = t->TEX0.PSM;
            w.type = t->type;
            w.scale = t->scale;
            w.flags = ReadFlags(t);
            w.pages = PagesWritten(t, d);
            HashPages(mem, w.pages, w.hash);
        }
    }
}

// A draw marks the part of an older target it overlaps dirty but leaves its own colour on the GPU:
// GS memory holds the newer draw only once its target is written back. Afterwards that target has
// nothing newer than GS memory there, and writing its copy back later would put it over what the
// older target draws next. Only a target drawn after t can hold pages newer than t's copy.
//
// A read is refused when the target holds no valid channel (then it drew nothing memory lacks),
// when its format has no layout to write back, or when the device cannot take the uploads in or
// give the texels out. In the last two `drawn` stays: the pixels are written by a later read once
// the device can, rather than dropped for good.
bool GSTextureCache::ReadDrawnPart(Target* t, const GSVector4i& r) {
    if (!Read(t, r))
        return false;
    GSVector4i& d = t->drawn;
    const GSVector4i c = gstc::Intersect(r, d);
    if (c.rempty())
        return true;
    if (c == d) {
        d = GSVector4i();
    } else if (c.x == d.x && c.z == d.z) {
        // A band of whole rows at an edge of what it drew.
        if (c.y == d.y)
            d.y = c.w;
        else if (c.w == d.w)
            d.w = c.y;
    } else if (c.y == d.y && c.w == d.w) {
        // A band of whole columns.
        if (c.x == d.x)
            d.x = c.z;
        else if (c.z == d.z)
            d.z = c.x;
    }
    return true;
}

bool GSTextureCache::ReadBackDrawn(Target* t, bool for_source) {
    if (t->drawn.rempty())
        return true;
    if (for_source && t->type == RenderTarget && t->rt_alpha_scaled)
        t->UnscaleRTAlpha();
    if (ReadDrawnPart(t, t->drawn))
        return true;
    // A target with no valid channel drew nothing GS memory lacks: nothing is left to write.
    if (t->valid_rgb || t->valid_alpha_low || t->valid_alpha_high || Is16BitGroup(t->TEX0.PSM))
        return false;
    t->drawn = GSVector4i();
    return true;
}

void GSTextureCache::WriteBackDrawnUnder(Target* t, u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    const u32 tbp = t->TEX0.TBP0;
    if (t->drawn.rempty())
        return;
    if (tbp % 32 != 0 || r.rempty()) {
        ReadBackDrawn(t, true);
        return;
    }
    // The target's pixels of the pages the texture covers, as far as it drew them since its last
    // write-back: the rest of what it drew stays newer than memory.
    const u32 tbw = std::max<u32>(t->TEX0.TBW, 1);
    const GSVector2i pg = Psm(t->TEX0.PSM).pageSize;
    GSVector4i pages;
    bool any = false;
    GSLocalMemory::GetOffset(bp, bw, psm).pageLooperForRect(r).loopPages([&](int page) {
        const u32 n = ((static_cast<u32>(page) * 32 - tbp) & 0x3FFF) >> 5;
        const int x = static_cast<int>(n % tbw) * pg.x, y = static_cast<int>(n / tbw) * pg.y;
        const GSVector4i pr(x, y, x + pg.x, y + pg.y);
        pages = any ? gstc::Union(pages, pr) : pr;
        any = true;
    });
    const GSVector4i tr = any ? gstc::Intersect(pages, t->drawn) : GSVector4i();
    if (tr.rempty())
        return;
    if (!t->dirty.empty())
        t->Update(false);
    if (t->type == RenderTarget && t->rt_alpha_scaled)
        t->UnscaleRTAlpha();
    ReadDrawnPart(t, tr);
}

void GSTextureCache::WriteBackUnderRead(const GSOffset& off, const GSVector4i& r) {
    const u32 bp = off.m_bp, psm = off.m_psm;
    const u32 bw = off.m_bwPg << (Psm(psm).pageWidthShift - 6);
    GSVector4i pieces[2];
    gstc::SplitAtAddressWrap(r, pieces);
    for (const GSVector4i& pr : pieces) {
        if (pr.rempty())
            continue;
        std::vector<Target*> over;
        for (int type : {DepthStencil, RenderTarget}) {
            for (Target* t : m_dst[type]) {
                if (!t->drawn.rempty() && GSUtil::HasSharedBits(psm, t->TEX0.PSM) &&
                    t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, pr))
                    over.push_back(t);
            }
        }
        // Where two targets drew the same page the later draw is what memory holds; of one draw's
        // pair the colour target goes last, as in ReadbackAll.
        std::stable_sort(over.begin(), over.end(),
                         [](const Target* a, const Target* b) { return a->last_write < b->last_write; });
        for (Target* t : over)
            WriteBackDrawnUnder(t, bp, bw, psm, pr);
    }
}

void GSTextureCache::ReadTargetsOver(u32 bp, u32 bw, u32 psm, const GSVector4i& r, const Target* t, u64 after) {
    if (r.rempty())
        return;
    std::vector<Target*> over;
    for (int type = 0; type < 2; type++) {
        for (Target* o : m_dst[type]) {
            if (o == t || o->drawn.rempty() || o->last_draw <= after ||
                !o->OverlapsHelper(o->TEX0.TBP0, o->UnwrappedEndBlock(), bp, bw, psm, r))
                continue;
            over.push_back(o);
        }
    }
    // A colour target drawn after a depth target over the same pages holds the newer words there:
    // written back in list order (colour first) the depth target's older words would land over them.
    std::stable_sort(over.begin(), over.end(),
                     [](const Target* a, const Target* b) { return a->last_write < b->last_write; });
    for (Target* o : over)
        ReadBackDrawn(o);
}

void GSTextureCache::ReadTargetsOver(std::span<const BufferArea> areas) {
    std::vector<Target*> over;
    // Of one draw's pair the colour target goes last, as in ReadbackAll.
    for (int type : {DepthStencil, RenderTarget}) {
        for (Target* o : m_dst[type]) {
            if (o->drawn.rempty())
                continue;
            for (const BufferArea& a : areas) {
                if (!a.r.rempty() && GSUtil::HasSharedBits(a.psm, o->TEX0.PSM) &&
                    o->OverlapsHelper(o->TEX0.TBP0, o->UnwrappedEndBlock(), a.bp, a.bw, a.psm, a.r)) {
                    over.push_back(o);
                    break;
                }
            }
        }
    }
    std::stable_sort(over.begin(), over.end(),
                     [](const Target* a, const Target* b) { return a->last_write < b->last_write; });
    for (Target* o : over)
        ReadBackDrawn(o);
}

namespace {
// The read rectangle in the target's coordinates, for the first readback since the last draw.
GSVector4i TranslateRead(GSTextureCache& tc, const GSOffset& off, u32 off_bw, const GSVector4i& r,
                         GSTextureCache::Target* t) {
    const u32 psm = off.m_psm, tpsm = t->TEX0.PSM;
    if ((Psm(psm).isDepth != 0) == (Psm(tpsm).isDepth != 0))
        return tc.TranslateAlignedRectByPage(t, off.m_bp, psm, off_bw, r, true);
    const GSVector2i tpg = Psm(tpsm).pageSize;
    const GSVector2i spg = Psm(psm).pageSize;
    GSVector4i rr;
    if (Psm(psm).bitsPerPixel == Psm(tpsm).bitsPerPixel) {
        rr = gstc::AlignOutward(r, tpg.x, tpg.y);
    } else {
        rr = GSVector4i((r.x / tpg.x) * spg.x, (r.y / tpg.y) * spg.y, ((r.z + tpg.x - 1) / tpg.x) * spg.x,
                        ((r.w + tpg.y - 1) / tpg.y) * spg.y);
    }
    if (gstc::IsZero(rr)) {
        const GSTextureCache::SurfaceOffsetKey key{
            {{psm, off.m_bp, off_bw, r}, {tpsm, static_cast<u32>(t->TEX0.TBP0), static_cast<u32>(t->TEX0.TBW), t->valid}}};
        rr = tc.ComputeSurfaceOffset(key).rect;
    }
    return tc.TranslateAlignedRectByPage(t, off.m_bp & ~31u, psm, off_bw, rr, true);
}
}  // namespace

void GSTextureCache::InvalidateLocalMem(const GSOffset& off, const GSVector4i& r, bool full_flush) {
    const u32 psm = off.m_psm;
    const u32 bw = off.m_bwPg << (Psm(psm).pageWidthShift - 6);
    const u32 read_start = GSLocalMemory::GetOffset(off.m_bp, bw, psm).bn(r.x, r.y);
    const u32 read_end = GSLocalMemory::GetOffset(off.m_bp, bw, psm).bn(r.z - 1, r.w - 1);
    const u32 read_page = read_start & ~31u;
    const GSPixelFormatInfo& pi = Psm(psm);
    const u8 mode = GSConfig.HostReadbackMode;

    if (pi.bitsPerPixel >= 16) {
        if (mode > 1) {
            // Reads of 16- and 32-bit data are skipped whole in this mode: the game sees stale memory.
            Console.Error("TC: Skipping depth readback of %ux%u @ %u,%u", r.width(), r.height(), r.x, r.y);
            return;
        }
        if (!s_depth_emulation_off && !m_dst[DepthStencil].empty()) {
            bool found = false;
            std::vector<Target*> order;
            for (Target* t : m_dst[DepthStencil])
                order.push_back(t);
            for (auto it = order.rbegin(); it != order.rend(); ++it) {
                Target* t = *it;
                if (t->used_as_32bit && t->TEX0.PSM > PSMZ24)
                    t->TEX0.PSM = PSMZ32;
                const u32 tpsm = t->TEX0.PSM;
                if (Psm(tpsm).bitsPerPixel != pi.bitsPerPixel ||
                    !(GSUtil::GetChannelMask(tpsm) & GSUtil::GetChannelMask(psm)))
                    continue;
                if (!(t->TEX0.TBP0 == read_page ||
                      (off.m_bp >= t->TEX0.TBP0 && ((t->end_block + 31) & ~31u) >= ((read_end + 31) & ~31u))))
                    continue;
                t->renderer_counter++;
                GSVector4i tr;
                if (full_flush || mode == 1 || t->renderer_counter > 1)
                    tr = t->drawn;
                else if (CanTranslate(off.m_bp, bw, psm, r, t->TEX0.TBP0, tpsm, t->TEX0.TBW))
                    tr = gstc::Intersect(TranslateRead(*this, off, bw, r, t), t->drawn);
                else
                    tr = t->drawn;
                const GSVector4i total =
                    t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
                if (read_start >= t->TEX0.TBP0 && t->end_block >= read_end &&
                    (pi.isDepth != 0) == (Psm(tpsm).isDepth != 0)) {
                    // Memory is newer only where the uploads themselves lie: drawn pixels between
                    // two far-apart ones are still the target's.
                    if (!t->dirty.empty() && gstc::DirtyRectsCover(t->dirty, t->TEX0, total, tr, 0))
                        return;
                    found = true;
                    if (t->drawn.rempty()) {
                        if (gstc::Inside(tr, t->valid))
                            return;
                        continue;
                    }
                } else {
                    found = false;
                    if (t->drawn.rempty())
                        continue;
                }
                if (!tr.rempty())
                    ReadDrawnPart(t, tr);
            }
            if (found)
                return;
        }
    }

    // Colour targets: first those the read lies in, then any that overlap it.
    for (int pass = 0; pass < 2; pass++) {
        std::vector<Target*> order;
        for (Target* t : m_dst[RenderTarget])
            order.push_back(t);
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            Target* t = *it;
            const u32 tpsm = t->TEX0.PSM;
            const u32 tbp = t->TEX0.TBP0;
            if (pass == 0) {
                const bool first = (read_start ^ tbp) <= 31 && t->end_block >= ((read_end + 30) & ~31u);
                const bool second =
                    bw == t->TEX0.TBW &&
                    (tbp == read_page || (off.m_bp >= tbp && ((t->end_block + 31) & ~31u) >= ((read_end + 31) & ~31u)));
                const bool same = Psm(tpsm).bitsPerPixel == pi.bitsPerPixel &&
                                  (GSUtil::GetChannelMask(tpsm) & GSUtil::GetChannelMask(psm));
                if (!(first || (same && second)))
                    continue;
            } else {
                if (!t->OverlapsHelper(tbp, t->UnwrappedEndBlock(), off.m_bp, bw, psm, r) ||
                    !GSUtil::HasSharedBits(psm, tpsm))
                    continue;
            }
            t->renderer_counter++;
            GSVector4i tr;
            if (t->renderer_counter > 1 || full_flush || !CanTranslate(off.m_bp, bw, psm, r, tbp, tpsm, t->TEX0.TBW)) {
                tr = t->drawn;
            } else if ((pi.isDepth != 0) == (Psm(tpsm).isDepth != 0) && off.m_bp == tbp &&
                       GSUtil::HasSameSwizzleBits(psm, tpsm) && bw == t->TEX0.TBW) {
                tr = r;
            } else {
                tr = TranslateRead(*this, off, bw, r, t);
            }
            if (t->drawn.rempty()) {
                if (off.m_bp == tbp && gstc::Inside(tr, t->valid))
                    return;
                continue;
            }
            const GSVector4i total = t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
            if (!t->dirty.empty() && gstc::DirtyRectsCover(t->dirty, t->TEX0, total, tr, 0)) {
                if (off.m_bp == tbp)
                    return;
                continue;
            }
            tr = gstc::Intersect(tr, t->drawn);
            if (tr.rempty())
                continue;
            if (!t->dirty.empty()) {
                bool all_dirty = true;
                off.pageLooperForRect(r).loopPages([&](int page) {
                    const GSVector4i pr =
                        GSLocalMemory::GetRectForPageOffset(tbp, static_cast<u32>(page) * 32, t->TEX0.TBW, tpsm);
                    if (!gstc::DirtyRectsCover(t->dirty, t->TEX0, total, pr, 0))
                        all_dirty = false;
                });
                if (all_dirty) {
                    if (off.m_bp == tbp)
                        return;
                    continue;
                }
            }
            if (mode > 1) {
                Console.Error("TC: Skipping depth readback of %ux%u @ %u,%u", tr.width(), tr.height(), tr.x, tr.y);
                continue;
            }
            ReadDrawnPart(t, tr);
            if (off.m_bp == tbp && t->end_block >= read_end)
                return;
        }
    }
}
