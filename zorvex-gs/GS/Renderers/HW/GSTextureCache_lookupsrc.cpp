// Source creation and lookup: a draw's texture as a cached source, a view of a colour or depth
// target, or a new texture uploaded from GS memory through the hash cache.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "GS/ZorvexConfigGS.h"
#include "common/Console.h"

#include <cmath>

using gstc::Psm;

namespace {

bool IsDepthFormat(u32 psm) { return (psm & 0x30) == 0x30; }

// A target's 8-bit alpha range as a 16-bit format sees it: bit 7 picks TA0 or TA1.
std::pair<u8, u8> Alpha16(int amin, int amax, const GIFRegTEXA& TEXA) {
    const bool split = ((amin ^ amax) & 0x80) != 0;
    const u8 ta0 = static_cast<u8>(TEXA.TA0), ta1 = static_cast<u8>(TEXA.TA1);
    if (TEXA.AEM)
        return {0, split ? std::max(ta0, ta1) : ((amax & 0x80) ? ta1 : ta0)};
    if (split)
        return {std::min(ta0, ta1), std::max(ta0, ta1)};
    const u8 v = (amax & 0x80) ? ta1 : ta0;
    return {v, v};
}

void SetAlphaFromTarget(GSTextureCache::Source* src, const GSTextureCache::Target* t, const GIFRegTEXA& TEXA,
                        bool used_as_32bit) {
    src->alpha_range_valid = true;
    if ((src->TEX0.PSM & 0xF) == 1) {
        src->alpha_min = TEXA.AEM ? 0 : static_cast<u8>(TEXA.TA0);
        src->alpha_max = static_cast<u8>(TEXA.TA0);
        return;
    }
    if (used_as_32bit) {
        src->alpha_min = static_cast<u8>(std::clamp(t->alpha_min, 0, 255));
        src->alpha_max = static_cast<u8>(std::clamp(t->alpha_max, 0, 255));
    } else {
        const auto [mn, mx] = Alpha16(t->alpha_min, t->alpha_max, TEXA);
        src->alpha_min = mn;
        src->alpha_max = mx;
    }
}

bool DirtyIntersects(GSTextureCache::Target* t, const GSVector4i& rect) {
    if (t->dirty.empty())
        return false;
    const GSVector4i total = t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
    return gstc::Intersects(total, rect);
}

// The texels of an indexed view a draw reads: its texel rectangle with a texel more on every side
// (a sampling point a hair past the edge, as upscaled or offset sampling gives, still lands on
// converted texels), widened to whole 16 x 16 blocks and kept inside the texture. The whole texture
// when the rectangle leaves nothing of it.
GSVector4i IndexedReadArea(const GSVector4i& r, const GSVector2i& size) {
    const GSVector4i a(std::max((r.x - 1) & ~15, 0), std::max((r.y - 1) & ~15, 0),
                       std::min((r.z + 16) & ~15, size.x), std::min((r.w + 16) & ~15, size.y));
    return a.rempty() ? GSVector4i(0, 0, size.x, size.y) : a;
}

bool Inside(const GSVector4i& inner, const GSVector4i& outer) {
    return inner.x >= outer.x && inner.y >= outer.y && inner.z <= outer.z && inner.w <= outer.w;
}

GSVector4i Union(const GSVector4i& a, const GSVector4i& b) {
    if (a.rempty())
        return b;
    return GSVector4i(std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.z, b.z), std::max(a.w, b.w));
}

// The target pixels (at its GS size) that the indices of `area` (16-aligned) are read from. For a
// 32-bit target an 8-bit page of the view is the 32-bit page of the same number, where a 16 x 16
// block of indices is the 8 x 8 block of pixels at half its place; a 16-bit target's row holds two
// indices a pixel.
GSVector4i IndexedSourcePixels(const GSVector4i& area, u32 sbw, u32 row, bool from16) {
    if (from16)
        return GSVector4i(area.x >> 1, area.y, (area.z + 1) >> 1, area.w);
    const int t8_pages = std::max(static_cast<int>(row >> 7), 1), ct_pages = std::max(static_cast<int>(sbw >> 6), 1);
    GSVector4i px(0, 0, 0, 0);
    for (int py = area.y >> 6; py <= (area.w - 1) >> 6; py++) {
        for (int pc = area.x >> 7; pc <= (area.z - 1) >> 7; pc++) {
            const int lx0 = std::max(area.x - pc * 128, 0), lx1 = std::min(area.z - pc * 128, 128);
            const int ly0 = std::max(area.y - py * 64, 0), ly1 = std::min(area.w - py * 64, 64);
            const int page = py * t8_pages + pc;
            const int ox = (page % ct_pages) * 64, oy = (page / ct_pages) * 32;
            px = Union(px, GSVector4i(ox + (lx0 >> 1), oy + (ly0 >> 1), ox + ((lx1 + 1) >> 1), oy + ((ly1 + 1) >> 1)));
        }
    }
    return px;
}

// Writes `area` of the indexed view `tex` of dst (row: the view's width in texels, sbw: the target's
// width in pixels). False when the GS-size copy an upscaled target needs cannot be made.
bool ConvertIndexed(GSTextureCache::Target* dst, GSTexture* tex, u32 sbw, u32 row, const GSVector4i& area) {
    if (dst->type == GSTextureCache::RenderTarget && dst->rt_alpha_scaled)
        dst->UnscaleRTAlpha();
    const u32 spsm = dst->TEX0.PSM;
    if (GSTextureCache::s_native_palette || dst->scale <= 1.0f) {
        g_gs_device->ConvertToIndexedArea(dst->texture, dst->scale, sbw, spsm, tex, row, area);
        return true;
    }
    // Indices are read texel for texel: an upscaled picture is brought back to the GS size first, so
    // each index comes from its own GS pixel; only the pixels the area's indices come from.
    GSTexture* native = g_gs_device->CreateCompatible(dst->texture, dst->unscaled_size, false, true);
    if (!native) {
        Console.Error("Failed to allocate %dx%d texture for target copy to source", dst->unscaled_size.x,
                      dst->unscaled_size.y);
        return false;
    }
    const GSVector4i full(0, 0, dst->unscaled_size.x, dst->unscaled_size.y);
    const GSVector4i p = gstc::Intersect(IndexedSourcePixels(area, sbw, row, (spsm & 0xE) != 0), full);
    if (!p.rempty()) {
        const GSVector4 nr(p);
        // The filtered reduction averages whole blocks of texels: a fractional scale is brought down
        // by a plain copy instead.
        if (GSConfig.NativeScaling != 0 && dst->scale == std::floor(dst->scale)) {
            g_gs_device->FilteredDownsampleTexture(dst->texture, native, static_cast<u32>(dst->scale),
                                                   GSVector2T<int>{0, 0}, nr);
        } else {
            // Nearest: a blend of neighbouring indices would be an index of its own.
            const float w = static_cast<float>(full.z), h = static_cast<float>(full.w);
            g_gs_device->StretchRectAuto(dst->texture, GSVector4(nr.x / w, nr.y / h, nr.z / w, nr.w / h), native, nr,
                                         Filter::Nearest);
        }
    }
    g_gs_device->ConvertToIndexedArea(native, 1.0f, sbw, spsm, tex, row, area);
    g_gs_device->Recycle(native);
    return true;
}

}  // namespace

bool GSTextureCache::Source::NoteIndexedWrite(u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    const Target* t = from_target;
    if (indexed_area.rempty() || !t || !texture || t->TEX0.TBP0 != bp || t->TEX0.PSM != psm ||
        std::max<u32>(t->TEX0.TBW, 1) != std::max<u32>(bw, 1) || from_target_tex0.TBP0 != bp ||
        from_target_tex0.TBW != t->TEX0.TBW || from_target_tex0.PSM != psm || (psm & 0xE) != 0)
        return false;
    const int ct_pages = static_cast<int>(std::max<u32>(bw, 1));
    const int t8_pages = std::max(static_cast<int>(std::max<u32>(TEX0.TBW, 1) >> 1), 1);
    // Texels past the view's buffer width read the pages of later rows again; they are not told
    // apart here.
    if (texture->GetWidth() > t8_pages * 128)
        return false;
    if (r.rempty())
        return true;
    // Page p of the 32-bit buffer is page p of the view, and a block of 8 x 8 pixels the block of
    // 16 x 16 indices at the same place of the page; whole blocks are taken, which also covers a draw
    // that reaches a little past its rectangle at a higher resolution.
    const int x0 = std::max(r.x, 0), y0 = std::max(r.y, 0);
    GSVector4i changed(0, 0, 0, 0);
    for (int py = y0 >> 5; py <= (r.w - 1) >> 5; py++) {
        for (int px = x0 >> 6; px <= (r.z - 1) >> 6; px++) {
            const int bx0 = (std::max(x0 - px * 64, 0)) >> 3, bx1 = (std::min(r.z - px * 64, 64) + 7) >> 3;
            const int by0 = (std::max(y0 - py * 32, 0)) >> 3, by1 = (std::min(r.w - py * 32, 32) + 7) >> 3;
            const int page = py * ct_pages + px;
            const int ox = (page % t8_pages) * 128, oy = (page / t8_pages) * 64;
            changed = Union(changed, GSVector4i(ox + bx0 * 16, oy + by0 * 16, ox + bx1 * 16, oy + by1 * 16));
        }
    }
    changed = gstc::Intersect(changed, indexed_area);
    if (!changed.rempty())
        indexed_stale = Union(indexed_stale, changed);
    return true;
}

GSTextureCache::Source* GSTextureCache::CreateSource(const GIFRegTEX0& TEX0, const GIFRegTEXA& TEXA,
                                                     const GIFRegCLAMP& CLAMP, Target* dst, int x_offset,
                                                     int y_offset, const GSVector2T<int>* lod,
                                                     const GSVector4i* src_range, GSTexture* gpu_clut,
                                                     SourceRegion region, bool force_temporary) {
    (void)CLAMP;
    const u32 bp = TEX0.TBP0, bw = TEX0.TBW, psm = TEX0.PSM;
    const int tw = 1 << TEX0.TW;
    const int th = 1 << TEX0.TH;
    const GSPixelFormatInfo& info = Psm(psm);
    const u16 pal = info.paletteSize;

    Source* src = new Source(TEX0, TEXA);
    int width, height;
    if (region.GetMaxX() <= tw)
        width = tw;
    else
        width = dst ? std::max(tw, region.GetWidth()) : std::max(0, region.GetWidth());
    if (region.GetMaxY() <= th)
        height = th;
    else
        height = dst ? std::max(th, region.GetHeight()) : std::max(0, region.GetHeight());

    int levels = 1;
    if (lod) {
        levels = GSConfig.HardwareMipmapping ? std::min(GSDevice::GetMipmapLevelsForSize(width, height), lod->y - lod->x + 1)
                                             : -1;
        src->lod = *lod;
    }

    bool temporary = false;
    auto finish = [&](Source* s) {
        if (temporary) {
            InvalidateTemporarySource();
            m_temporary_source = s;
        } else {
            s->SetPages();
            m_src.Add(s);
        }
        return s;
    };

    if (dst) {
        const bool shuffle = psm == PSMT8 && m_renderer.TestChannelShuffle(dst);
        if ((x_offset != 0 || y_offset != 0) && (psm != PSMT8 || shuffle)) {
            if (DirtyIntersects(dst, GSVector4i(x_offset, y_offset, x_offset + width, y_offset + height)))
                dst->Update(false);
            if (m_renderer.IsTBPFrameOrZ(bp, false) && shuffle) {
                temporary = true;
            } else {
                const int minx = x_offset;
                const int maxx = x_offset < 0 ? region.GetMaxX() + x_offset : x_offset + width;
                const int miny = y_offset;
                const int maxy = y_offset < 0 ? region.GetMaxY() + y_offset : y_offset + height;
                region.SetX(static_cast<u32>(minx), static_cast<u32>(maxx));
                region.SetY(static_cast<u32>(miny), static_cast<u32>(maxy));
                if (shuffle)
                    temporary = true;
            }
            src->region = region;
            src->shared_texture = true;
            src->target_direct = true;
            src->from_gpu = true;
            src->texture = dst->texture;
            src->unscaled_size = dst->unscaled_size;
            src->from_target = dst;
            src->from_target_tex0 = dst->TEX0;
            src->end_block = dst->end_block;
            src->scale = dst->scale;
            src->used_as_32bit = dst->used_as_32bit;
            SetAlphaFromTarget(src, dst, TEXA, dst->used_as_32bit);
            if (m_renderer.IsTBPFrameOrZ(dst->TEX0.TBP0, false))
                temporary = true;
            if (pal)
                AttachPaletteToSource(src, pal, true, true);
            return finish(src);
        }

        // Without an offset: a copy, a conversion, or an 8-bit indexed view.
        ShaderConvert shader = ShaderConvert::COPY;
        switch (dst->texture->GetFormat()) {
            case GSTexture::Format::DepthStencil:
            case GSTexture::Format::DepthColor:
                shader = ShaderConvert::DEPTH32_TO_RGBA8;
                break;
            case GSTexture::Format::PrimID:
                shader = ShaderConvert::PRIMID_TO_RGBA8;
                break;
            default:
                break;
        }
        const bool indexed = psm == PSMT8 && !shuffle;
        if (indexed)
            shader = Psm(dst->TEX0.PSM).bitsPerPixel == 16 ? ShaderConvert::RGB5A1_TO_8I : ShaderConvert::RGBA_TO_8I;
        if (info.bitsPerPixel > 8)
            src->used_as_32bit = dst->used_as_32bit;
        src->from_gpu = true;
        src->from_target = dst;
        src->from_target_tex0 = dst->TEX0;
        src->unscaled_size = GSVector2T<int>{std::min(dst->unscaled_size.x, width), std::min(dst->unscaled_size.y, height)};
        src->valid = dst->valid;
        src->end_block = dst->end_block;
        if (src_range && DirtyIntersects(dst, *src_range))
            dst->Update(false);
        SetAlphaFromTarget(src, dst, TEXA, src->used_as_32bit);

        GSVector2i copy_size(
            std::min(dst->texture->GetWidth(),
                     static_cast<int>(std::ceil(static_cast<float>(src->unscaled_size.x) * dst->scale))),
            std::min(dst->texture->GetHeight(),
                     static_cast<int>(std::ceil(static_cast<float>(src->unscaled_size.y) * dst->scale))));
        if (indexed) {
            if (dst->TEX0.TBP0 == bp)
                src->unscaled_size = GSVector2T<int>{width, height};
            else
                src->unscaled_size = GSVector2T<int>{
                    2 * dst->unscaled_size.x,
                    Psm(dst->TEX0.PSM).bitsPerPixel == 32 ? 2 * dst->unscaled_size.y : dst->unscaled_size.y};
            copy_size = GSVector2i(src->unscaled_size.x, src->unscaled_size.y);
            src->scale = 1.0f;
        } else {
            src->scale = dst->scale;
        }
        const bool copy_empty = copy_size.x <= 0 || copy_size.y <= 0;

        if (shader == ShaderConvert::COPY && !copy_empty) {
            src->target_direct = true;
            src->shared_texture = true;
            src->texture = dst->texture;
            src->unscaled_size = dst->unscaled_size;
            src->used_as_32bit = dst->used_as_32bit;
            src->scale = dst->scale;
            // The texture's texel (0, 0) is the target's: a view's region starts there (as a cached
            // view's does once it is found again), whatever part of it the draw's region modes read;
            // the sampler applies those modes from that corner.
            const bool wider = dst->texture->GetWidth() != copy_size.x;
            const bool taller = dst->texture->GetHeight() != copy_size.y;
            if (wider || region.HasX())
                region.SetX(0, static_cast<u32>(wider ? width : region.GetMaxX()));
            if (taller || region.HasY())
                region.SetY(0, static_cast<u32>(taller ? height : region.GetMaxY()));
            src->region = region;
            if (shuffle || m_renderer.IsTBPFrameOrZ(dst->TEX0.TBP0, false))
                temporary = true;
        } else {
            // The conversions write colour: a depth or primitive-id target's copy is a colour
            // texture, and so is an indexed view (the index conversions render into RGBA8; an
            // 8-bit format cannot be a render target).
            const GSTexture::Format dfmt = dst->texture->GetFormat();
            const bool colour_out = dfmt == GSTexture::Format::DepthStencil || dfmt == GSTexture::Format::DepthColor ||
                                    dfmt == GSTexture::Format::PrimID;
            const GSTexture::Format fmt = (indexed || colour_out) ? GSTexture::Format::Color : dfmt;
            const TextureUsage usage = (indexed || colour_out) ? TextureUsage::RenderTarget : dst->texture->GetUsage();
            GSTexture* tex = g_gs_device->FetchSurface(usage, std::max(copy_size.x, 1), std::max(copy_size.y, 1), 1, fmt,
                                                       copy_empty, true);
            if (!tex) {
                Console.Error("Failed to allocate %dx%d texture for target copy to source", copy_size.x, copy_size.y);
                delete src;
                return nullptr;
            }
            src->texture = tex;
            m_target_memory_usage += tex->GetMemUsage();
            if (!copy_empty) {
                if (indexed) {
                    const u32 row = dst->TEX0.TBP0 == bp ? std::max<u32>(bw, 1) * 64 : std::max<u32>(dst->TEX0.TBW, 1) * 128;
                    const u32 sbw = std::max<u32>(dst->TEX0.TBW, 1) * 64;
                    // Only what the draw reads: a texture is often far larger than the part a draw
                    // reads, and a target read after each draw into it would be converted whole
                    // every time. A later draw that finds the view converts what it reads beyond
                    // that, and what draws into the target have changed since (NoteIndexedWrite).
                    // A view at an offset into the target is converted whole.
                    const GSVector2i size(copy_size.x, copy_size.y);
                    const bool at_base = src_range && dst->TEX0.TBP0 == bp && x_offset == 0 && y_offset == 0;
                    const GSVector4i area =
                        at_base ? IndexedReadArea(*src_range, size) : GSVector4i(0, 0, size.x, size.y);
                    if (!ConvertIndexed(dst, tex, sbw, row, area)) {
                        delete src;
                        return nullptr;
                    }
                    if (at_base)
                        src->indexed_area = area;
                    const int yp = Psm(dst->TEX0.PSM).bitsPerPixel == 32 ? 2 * y_offset : y_offset;
                    region.SetX(static_cast<u32>(2 * x_offset), static_cast<u32>(width + 2 * x_offset));
                    region.SetY(static_cast<u32>(yp), static_cast<u32>(height + yp));
                    if (!s_native_palette && levels > 1 && (dst->valid.z < width / 2 || dst->valid.w < height / 2))
                        temporary = true;
                } else {
                    const float dw = static_cast<float>(dst->texture->GetWidth());
                    const float dh = static_cast<float>(dst->texture->GetHeight());
                    const ShaderConvert sh =
                        (shader == ShaderConvert::COPY && dst->rt_alpha_scaled) ? ShaderConvert::RTA_DECORRECTION : shader;
                    g_gs_device->StretchRect(dst->texture,
                                             GSVector4(0.0f, 0.0f, static_cast<float>(copy_size.x) / dw,
                                                       static_cast<float>(copy_size.y) / dh),
                                             tex,
                                             GSVector4(0.0f, 0.0f, static_cast<float>(copy_size.x),
                                                       static_cast<float>(copy_size.y)),
                                             sh, Filter::Nearest);
                }
            }
            src->region = region;
        }
        if (pal)
            AttachPaletteToSource(src, pal, true, true);
        dst->vertex_offset_scale =
            (TEX0.TBW == dst->TEX0.TBW && width < 1024) ? m_renderer.GetModXYOffset() : 0.0f;
        return finish(src);
    }

    // From memory.
    const GIFRegFRAME FRAME = m_renderer.GetFrame();
    const GIFRegZBUF ZBUF = m_renderer.GetZbuf();
    if (GSUtil::GetChannelMask(psm) == 0xF && bp != FRAME.FBP * 32u && bp != ZBUF.ZBP * 32u && !force_temporary) {
        InvalidateVideoMemType(RenderTarget, bp, psm, FRAME.FBMSK, true);
        InvalidateVideoMemType(DepthStencil, bp, psm, FRAME.FBMSK, true);
    }
    temporary = force_temporary || (m_renderer.IsTBPFrameOrZ(bp, true) && m_renderer.ChannelsSharedTEX0FRAME());

    std::vector<GSState::GSTransferRecord>& uploads = m_renderer.GetTransferList();
    if (!temporary && !region.HasX() && !region.HasY() && !m_temporary_source && CLAMP.WMS == 1 && CLAMP.WMT == 1 &&
        src_range && src_range->z < width && src_range->w < height && !uploads.empty()) {
        // A texture a recent upload only partly filled: the draw reads no further than the upload.
        const u64 last = uploads.back().draw;
        for (auto it = uploads.rbegin(); it != uploads.rend() && last - it->draw <= 10; ++it) {
            if (it->blit.DBP == bp && it->blit.DBW == bw && it->blit.DPSM == psm) {
                const GSVector2i bs = info.blockSize;
                const int u = std::max((src_range->z + bs.x - 1) & ~(bs.x - 1), it->rect.z);
                const int v = std::max((src_range->w + bs.y - 1) & ~(bs.y - 1), it->rect.w);
                if (u < width && v < height) {
                    region.SetX(0, static_cast<u32>(u));
                    region.SetY(0, static_cast<u32>(v));
                }
                break;
            }
        }
    }

    bool paltex = pal != 0 && (s_gpu_palette_conversion || gpu_clut != nullptr);
    const u32* clut = pal ? Mem().m_clut.m_buff32 : nullptr;
    src->scale = 1.0f;
    src->region = region;
    src->unscaled_size =
        GSVector2T<int>{region.HasX() ? region.GetWidth() : width, region.HasY() ? region.GetHeight() : height};

    if (HashCacheEntry* entry = LookupHashCache(TEX0, TEXA, paltex, clut, lod, region)) {
        src->texture = entry->texture;
        src->alpha_range_valid = entry->valid_alpha_minmax;
        src->alpha_min = entry->alpha_minmax.first;
        src->alpha_max = entry->alpha_minmax.second;
        src->hash_entry = entry;
        if (gpu_clut)
            AttachPaletteToSource(src, gpu_clut);
        else if (pal)
            AttachPaletteToSource(src, pal, paltex, false);
    } else {
        src->texture = g_gs_device->CreateTexture(src->unscaled_size.x, src->unscaled_size.y, levels,
                                                  paltex ? GSTexture::Format::UNorm8 : GSTexture::Format::Color);
        if (!src->texture) {
            Console.Error(paltex ? "Failed to allocate %dx%d paltex texture" : "Failed to allocate %dx%d source texture",
                          src->unscaled_size.x, src->unscaled_size.y);
            delete src;
            return nullptr;
        }
        m_source_memory_usage += src->texture->GetMemUsage();
        if (gpu_clut)
            AttachPaletteToSource(src, gpu_clut);
        else if (pal)
            AttachPaletteToSource(src, pal, paltex, true);
    }
    return finish(src);
}

namespace {

struct ProbeKeys {
    const GIFRegTEX0& TEX0;
    const GIFRegTEXA& TEXA;
    const GIFRegCLAMP& CLAMP;
    const GSVector4i& r;
    GSTextureCache::SourceRegion region;
    bool exceeds;
    GSTexture* gpu_clut;
    const u32* clut;
    u16 pal;
};

// Tests 1-4 of a cached source against the draw's keys; the mipmap range is the caller's.
bool SourceMatches(const GSTextureCache::Source* s, const ProbeKeys& k) {
    if (static_cast<u32>(s->TEX0.U64) != static_cast<u32>(k.TEX0.U64) ||
        ((s->TEX0.U64 >> 32) & 3) != ((k.TEX0.U64 >> 32) & 3))
        return false;
    if (s->from_gpu)
        return true;
    const GSPixelFormatInfo& info = Psm(k.TEX0.PSM);
    if (k.gpu_clut) {
        if (!s->palette_tex)
            return false;
    } else if (k.pal) {
        if (!s->palette_tex && !s->ClutMatch(GSTextureCache::PaletteKey{k.clut, k.pal}))
            return false;
    } else if (info.formatClass != 0 && s->TEXA.U64 != k.TEXA.U64) {
        return false;
    }
    const GSTextureCache::SourceRegion& sr = s->region;
    if (!k.exceeds && !sr.HasX() && !sr.HasY())
        return true;
    if (k.CLAMP.WMS == 1 && k.CLAMP.WMT == 1 && sr.GetMinX() == 0 && sr.GetMinY() == 0) {
        const int U = sr.HasX() ? sr.GetMaxX() : (1 << s->TEX0.TW);
        const int V = sr.HasY() ? sr.GetMaxY() : (1 << s->TEX0.TH);
        return k.r.z >= 0 && k.r.z <= std::max(0, U) && k.r.w >= 0 && k.r.w <= std::max(0, V);
    }
    return sr.bits == k.region.bits;
}

GSVector4i RequestRect(const GSVector4i& tex_rect, const GSVector4i& r, u32 psm) {
    const GSVector2i bs = Psm(psm).blockSize;
    GSVector4i req;
    req.x = tex_rect.x & ~(bs.x - 1);
    req.y = tex_rect.y & ~(bs.y - 1);
    req.z = std::max((r.z + bs.x / 2) & ~(bs.x - 1), tex_rect.x + 1);
    req.w = std::max((r.w + bs.y / 2) & ~(bs.y - 1), tex_rect.y + 1);
    return req;
}

// A PSMT8 texture over a 32- or 16-bit target reads its pixels' bytes in an 8-bit block's order,
// which of the device's indexed views only the 32-bit one at the target's base gives (the 16-bit one
// takes a byte of pixel x/2 of the same row).
bool BytesOfPixels(u32 psm, u32 t_bpp) { return psm == GSTextureCache::PSMT8 && (t_bpp == 32 || t_bpp == 16); }

u32 WidthInPages(u32 tbw, u32 psm) { return std::max<u32>(tbw * 64, 64) >> Psm(psm).pageWidthShift; }

// A texture laid out at width bw over a target of width tbw at its base: texels right of the
// target's width or below the first page row lie in other pages than the target holds there.
bool PagesElsewhere(u32 bw, u32 tbw, u32 psm, const GSVector4i& r) {
    const u32 cols = std::max<u32>(tbw, 1);
    if (std::max<u32>(bw, 1) == cols)
        return false;
    const GSVector2i pg = Psm(psm).pageSize;
    return r.w > pg.y || r.z > static_cast<int>(WidthInPages(cols, psm)) * pg.x;
}

// A PSMT8 texture at a PSMCT32 target's base is taken from the target by the device's indexed view,
// which reads each texel's byte where the GS lays it: when the target holds all four bytes of every
// page the texture covers, and the texture (one level, no region) lies within its buffer's width.
bool IndexedViewOfWords(const GSTextureCache::Target* t, const GIFRegTEX0& TEX0, const GSTextureCache::SourceRegion& region,
                        const GSVector2T<int>* lod) {
    const u32 bw = TEX0.TBW, tbw = std::max<u32>(t->TEX0.TBW, 1);
    const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
    if (TEX0.PSM != GSTextureCache::PSMT8 || t->TEX0.PSM != GSTextureCache::PSMCT32 || t->type != GSTextureCache::RenderTarget ||
        TEX0.TBP0 != t->TEX0.TBP0 || TEX0.TBP0 % 32 != 0 || (lod && lod->y > lod->x) || region.HasX() || region.HasY() || bw < 2 ||
        bw % 2 != 0 || tw > static_cast<int>(bw) * 64 || !t->valid_rgb || !t->valid_alpha_low ||
        !t->valid_alpha_high || !t->texture)
        return false;
    for (int py = 0; py < (th + 63) / 64; py++)
        for (int px = 0; px < (tw + 127) / 128; px++) {
            const u32 page = static_cast<u32>(py) * (bw / 2) + static_cast<u32>(px);
            const int x = static_cast<int>(page % tbw) * 64, y = static_cast<int>(page / tbw) * 32;
            if (!gstc::Inside(GSVector4i(x, y, x + 64, y + 32), t->valid))
                return false;
        }
    return true;
}

// The row width a texture inside t is placed at: t's own, but an alpha-only texture narrower than
// the frame it is drawn with, in a target of neither width, goes by the frame's.
u32 InsideRowWidth(const GSTextureCache::Target* t, u32 psm, u32 bw, u32 fbw) {
    const u32 t_bw = t->TEX0.TBW;
    return GSUtil::GetChannelMask(psm) == 8 && bw != 1 && bw < fbw && fbw != t_bw && t_bw != bw ? fbw : t_bw;
}

// One offset places a texture in a target only while its pages keep their order in the target's
// rows: a texture of another width in pages goes on with its next row of pages within the target's
// row, and a row of its pages that runs past the target's row end goes on in the target's next row.
// `page` is the texture's first page counted from the target's base, `lpg` its page size.
bool PagesOutOfOrder(u32 page, u32 bw, const GSVector2i& lpg, u32 t_bw, const GSVector2i& pgs_t,
                     const GSVector4i& req) {
    const u32 s_pgw = std::max<u32>(std::max<u32>(bw, 1) * 64 / static_cast<u32>(lpg.x), 1);
    const u32 t_pgw = std::max<u32>(std::max<u32>(t_bw, 1) * 64 / static_cast<u32>(pgs_t.x), 1);
    if (s_pgw == t_pgw || req.rempty())
        return false;
    const u32 first = static_cast<u32>(req.x / lpg.x), last = static_cast<u32>((req.z - 1) / lpg.x);
    const u32 at = page + static_cast<u32>(req.y / lpg.y) * s_pgw + first;
    const bool rows = req.y / lpg.y != (req.w - 1) / lpg.y;
    const bool past = at % t_pgw + (last - first) >= t_pgw;
    return rows || past;
}

}  // namespace

GSTextureCache::Source* GSTextureCache::LookupSource(bool is_color, const GIFRegTEX0& TEX0_in, const GIFRegTEXA& TEXA,
                                                     const GIFRegCLAMP& CLAMP, const GSVector4i& r_in,
                                                     const GSVector2T<int>* lod, bool possible_shuffle, bool linear,
                                                     const GIFRegFRAME& FRAME, bool req_color, bool req_alpha) {
    GIFRegTEX0 TEX0 = TEX0_in;
    GSVector4i r = r_in;
    SourceRegion region = CreateSourceRegion(TEX0, CLAMP);
    if ((TEX0.TW > 10 && !region.HasX()) || (TEX0.TH > 10 && !region.HasY()))
        return nullptr;
    if (TEX0.TBW > 32 && !GSUtil::IsValidPSM(static_cast<int>(TEX0.PSM)))
        return CreateSource(TEX0, TEXA, CLAMP, nullptr, 0, 0, nullptr, nullptr, nullptr, SourceRegion(), true);

    const u32 bp = TEX0.TBP0, bw = TEX0.TBW, psm = TEX0.PSM;
    const GSPixelFormatInfo& info = Psm(psm);
    const u16 pal = info.paletteSize;
    GSTexture* gpu_clut = pal ? m_renderer.GetGPUClut() : nullptr;
    const u32* clut = Mem().m_clut.m_buff32;
    const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
    const bool exceeds = tw < region.GetMaxX() || th < region.GetMaxY();
    const ProbeKeys keys{TEX0, TEXA, CLAMP, r, region, exceeds, gpu_clut, clut, pal};
    const GSVector2T<int> want_lod = lod ? *lod : GSVector2T<int>{0, 0};

    // Step 2: the page lists.
    Source* hit = nullptr;
    auto probe = [&](u32 page) {
        FastList<Source*>& list = m_src.m_map[page & 511];
        for (auto it = list.begin(); it != list.end(); ++it) {
            Source* s = *it;
            if (!SourceMatches(s, keys) || s->lod.x != want_lod.x || s->lod.y != want_lod.y)
                continue;
            list.MoveFront(it.Index());
            return s;
        }
        return static_cast<Source*>(nullptr);
    };
    if (region.GetMinX() != 0 || region.GetMinY() != 0) {
        const u32 page = GSLocalMemory::GetOffset(bp, bw, psm).bn(region.GetMinX(), region.GetMinY()) >> 5;
        if (page != (bp >> 5))
            hit = probe(page);
    }
    if (!hit)
        hit = probe(bp >> 5);

    // A texture taken from inside a target holds only the texels the target holds: a draw that reads
    // past the target's end reads texels the target does not have, and looks again (in the first
    // mode only a texture away from its target's base: one at the base stays the target's).
    if (hit && hit->from_gpu && hit->from_target &&
        (GSConfig.TextureInsideRt == 2 ||
         (GSConfig.TextureInsideRt == 1 && hit->from_target->TEX0.TBP0 != hit->TEX0.TBP0)) &&
        hit->from_target->end_block < GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, r)) {
        m_src.RemoveAt(hit);
        hit = nullptr;
    }
    const GSVector4i tex_rect(region.HasX() ? region.GetMinX() : 0, region.HasY() ? region.GetMinY() : 0, r.z, r.w);
    // A source found in the cache, or one merged from several targets, is brought up to date the same way.
    auto finish_hit = [&](Source* hit) -> Source* {
        if (!hit->indexed_area.rempty() && hit->from_target) {
            // An indexed view holds the texels draws read so far, as they were then: what this draw
            // reads beyond them, and what draws into the target changed of what it reads, is
            // converted now.
            Target* t = hit->from_target;
            const GSVector2i size(hit->texture->GetWidth(), hit->texture->GetHeight());
            const GSVector4i want = IndexedReadArea(r, size);
            GSVector4i area(0, 0, 0, 0);
            if (!Inside(want, hit->indexed_area))
                area = Union(hit->indexed_area, want);
            else if (gstc::Intersects(hit->indexed_stale, want))
                area = hit->indexed_stale;
            if (!area.rempty()) {
                if (DirtyIntersects(t, tex_rect))
                    t->Update(false);
                if (!ConvertIndexed(t, hit->texture, std::max<u32>(t->TEX0.TBW, 1) * 64, std::max<u32>(bw, 1) * 64,
                                    area)) {
                    m_src.RemoveAt(hit);
                    return static_cast<Source*>(nullptr);
                }
                hit->indexed_area = Union(hit->indexed_area, area);
                hit->indexed_stale = GSVector4i(0, 0, 0, 0);
            }
        }
        if (!hit->palette_tex && hit->from_gpu) {
            if (!hit->from_target) {
                if (!gpu_clut) {
                    hit->Update(r, 0);
                    return hit;
                }
            } else {
                Target* t = hit->from_target;
                if (hit->target_direct)
                    hit->scale = t->scale;
                SetAlphaFromTarget(hit, t, TEXA, hit->used_as_32bit);
            }
        }
        if (hit->target_direct && hit->from_target) {
            Target* t = hit->from_target;
            if (DirtyIntersects(t, tex_rect))
                t->Update(false);
            if (hit->region.HasX() || hit->region.HasY()) {
                const int A = region.HasX() ? region.GetMaxX() : tw;
                const int B = region.HasY() ? region.GetMaxY() : th;
                if (t->TEX0.TBP0 == hit->TEX0.TBP0) {
                    hit->region.SetX(0, static_cast<u32>(A));
                    hit->region.SetY(0, static_cast<u32>(B));
                } else if (t->TEX0.TBP0 < hit->TEX0.TBP0) {
                    const GSVector4i o =
                        TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW, t->TEX0.PSM, t->valid,
                                                   hit->TEX0.TBP0, hit->TEX0.PSM, hit->TEX0.TBW, GSVector4i(0, 0, 1, 1),
                                                   false);
                    const int A2 = region.HasX() ? std::min(region.GetMaxX(), tw) : tw;
                    const int B2 = region.HasY() ? std::min(region.GetMaxY(), th) : th;
                    hit->region.SetX(static_cast<u32>(o.x), static_cast<u32>(o.x + A2));
                    hit->region.SetY(static_cast<u32>(o.y), static_cast<u32>(o.y + B2));
                }
            }
        }
        if (gpu_clut) {
            AttachPaletteToSource(hit, gpu_clut);
        } else if (hit->palette_tex && !hit->ClutMatch(PaletteKey{clut, pal})) {
            AttachPaletteToSource(hit, pal, true, true);
        }
        hit->Update(r, 0);
        return hit;
    };
    if (hit && !hit->indexed_area.rempty() && hit->from_target &&
        (hit->from_target->TEX0.TBP0 != hit->from_target_tex0.TBP0 ||
         hit->from_target->TEX0.TBW != hit->from_target_tex0.TBW ||
         hit->from_target->TEX0.PSM != hit->from_target_tex0.PSM)) {
        // The target was laid out anew: the view is made again from it.
        m_src.RemoveAt(hit);
        hit = nullptr;
    }
    // A view of a target holds only what the target holds: a draw that reads further into the
    // buffer (rows or columns past what the target took in, which are GS memory's) looks the texture
    // up again, and the target takes them in.
    if (hit && hit->target_direct && hit->from_target && !possible_shuffle && !r.rempty()) {
        const Target* t = hit->from_target;
        if (t->TEX0.TBP0 == bp && std::max<u32>(t->TEX0.TBW, 1) == std::max<u32>(bw, 1) &&
            Psm(t->TEX0.PSM).bitsPerPixel == info.bitsPerPixel && !gstc::Inside(r, t->valid)) {
            m_src.RemoveAt(hit);
            hit = nullptr;
        }
    }
    // Nor does a view inside a target of another width in pages hold the texels of a draw that reads
    // further down or across the texture than the one it was made for, where they lie in other pages
    // than its offset puts them at: it is looked up again, as it was made.
    if (hit && hit->from_target && !possible_shuffle && !r.rempty()) {
        const Target* t = hit->from_target;
        u32 tbp = bp;
        if (t->UnwrappedEndBlock() > 0x4000 && GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r) < t->TEX0.TBP0)
            tbp = bp + 0x4000;
        if (tbp > t->TEX0.TBP0) {
            const u32 t_bw = InsideRowWidth(t, psm, bw, static_cast<u32>(FRAME.FBW));
            if (PagesOutOfOrder((tbp - t->TEX0.TBP0) / 32, bw, info.pageSize, t_bw, Psm(t->TEX0.PSM).pageSize,
                                RequestRect(tex_rect, r, psm))) {
                m_src.RemoveAt(hit);
                hit = nullptr;
            }
        }
    }
    if (hit)
        return finish_hit(hit);

    // Step 4: a miss; colour targets.
    Target* dst = nullptr;
    bool held = false;
    int x_offset = 0, y_offset = 0;
    bool merge = false;
    bool gpu_data_seen = false;
    const GSVector4i req = RequestRect(tex_rect, r, psm);
    const u32 tex_pages = WidthInPages(bw, psm);
    const u32 mode = GSConfig.TextureInsideRt;
    const bool search = s_psmt4_target_lookup || psm != PSMT4;
    // Targets written back below for a texture taken from GS memory: step 8 does not read them again.
    Target* written[8] = {};
    size_t n_written = 0;
    auto note_written = [&](Target* t) {
        if (n_written < std::size(written))
            written[n_written++] = t;
    };

    FastList<Target*>& list = m_dst[RenderTarget];
    if (!search) {
        // A 4-bit texture is not taken from targets but from GS memory, which must then hold what
        // was drawn over it.
        for (Target* t : list) {
            if (!t->used || t->drawn.rempty() || !GSUtil::HasSharedBits(psm, t->TEX0.PSM) ||
                !t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, req))
                continue;
            ReadBackDrawn(t, true);
            note_written(t);
        }
    }
    for (auto it = search ? list.begin() : list.end(); it != list.end();) {
        Target* t = *it;
        auto next = it;
        ++next;
        // A stale target goes with its sources, unless the draw already holds it.
        auto drop = [&]() {
            return t == m_lookup_keep[0] || t == m_lookup_keep[1] ? next : EraseTarget(RenderTarget, it);
        };
        // One the texture's rows run past is stale as a source, not as what it drew: GS memory, where
        // the texture then comes from, gets its drawn pixels first.
        auto drop_stale = [&]() {
            ReadBackDrawn(t, true);
            return drop();
        };
        if (!t->used || !t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, req)) {
            it = next;
            continue;
        }
        if (held && dst && (GSState::s_n - dst->last_draw) < (GSState::s_n - t->last_draw)) {
            it = next;
            continue;
        }
        if ((bp & 0x1F) != 0 && (bp & 0x1F) != (t->TEX0.TBP0 & 0x1F)) {
            it = next;
            continue;
        }
        const u32 t_pages = WidthInPages(t->TEX0.TBW, t->TEX0.PSM);
        const bool widths_match = tex_pages == t_pages;
        const GSVector4i total =
            t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
        const u32 valid_start = GSLocalMemory::GetStartBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);

        // B: the texture was uploaded over the target since it was drawn.
        if (t->TEX0.TBP0 == bp &&
            (!t->dirty.empty() || !t->OverlapsHelper(valid_start, t->UnwrappedEndBlock(), bp, bw, psm, tex_rect)) &&
            GSUtil::GetChannelMask(psm) == GSUtil::GetChannelMask(t->TEX0.PSM) && !m_renderer.GetTransferList().empty() &&
            !possible_shuffle && !(info.bitsPerPixel == 16 && Psm(t->TEX0.PSM).bitsPerPixel == 32) && !widths_match &&
            total != t->valid) {
            auto& uploads = m_renderer.GetTransferList();
            const u64 last = uploads.back().draw;
            bool stale = false;
            for (auto u = uploads.rbegin(); u != uploads.rend() && u->draw == last; ++u) {
                if (u->blit.DBP == bp && GSUtil::HasCompatibleBits(u->blit.DPSM, psm) && gstc::Inside(r, u->rect)) {
                    stale = true;
                    break;
                }
            }
            if (stale) {
                it = drop();
                continue;
            }
        }

        // C: the format the target holds.
        u32 t_psm = t->TEX0.PSM;
        if (t->HasValidAlpha())
            t_psm &= ~1u;
        else if (t_psm == PSMCT32)
            t_psm = PSMCT24;
        bool swizzle_ok = GSUtil::HasSameSwizzleBits(psm, t_psm);
        if (!swizzle_ok && t_psm == PSMCT32)
            swizzle_ok = info.bitsPerPixel == 16 && possible_shuffle;

        const u32 mask = GSUtil::GetChannelMask(psm);
        u32 dirty_ch = t->dirty.GetDirtyChannels() & mask;
        bool clean_area = true;
        bool part_dirty = false;
        const bool is_frame = t->TEX0.TBP0 == FRAME.FBP * 32u;
        const bool wraps = t->end_block < t->TEX0.TBP0;
        const bool size_class = t->used_as_32bit != (info.transferBits == 16);
        const GSVector2i pgs_t = Psm(t->TEX0.PSM).pageSize;
        bool deleted = false;

        // F: a target below the texture that the texture's rows run past is stale.
        auto stale_below = [&]() {
            if (is_frame || t->TEX0.TBP0 >= bp || widths_match ||
                !t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, tex_rect) ||
                GSUtil::GetChannelMask(psm) != GSUtil::GetChannelMask(t->TEX0.PSM))
                return false;
            const GSVector2i pgs = info.pageSize;
            const u32 col = static_cast<u32>(tex_rect.y / pgs.y) * std::max<u32>(bw, 1) +
                            static_cast<u32>(tex_rect.x / pgs.x) + (bp - t->TEX0.TBP0) / 32;
            const u32 t_cols = std::max<u32>(t->TEX0.TBW * 64 / static_cast<u32>(pgs_t.x), 1);
            const u32 need = bw * 64 < static_cast<u32>(pgs.x) ? 1 : bw * 64 / static_cast<u32>(pgs.x);
            if (t_cols >= col % t_cols + need)
                return false;
            GSVector4i br(tex_rect.x, tex_rect.y, r.z, r.w);
            if (linear) {
                br.z--;
                br.w--;
            }
            const u32 sb = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, br);
            const u32 eb = GSLocalMemory::GetEndBlockAddress(bp, bw, psm, br);
            return t->TEX0.TBP0 < sb && eb < t->end_block;
        };

        if (bp >= t->TEX0.TBP0 && (bp < t->end_block || wraps) && swizzle_ok && widths_match && !t->dirty.empty()) {
            // D: is the part of the target the texture reads dirty?
            GSVector4i new_rect = r;
            if (linear) {
                new_rect.z--;
                new_rect.w--;
            }
            bool checked = true;
            if (t->TEX0.TBP0 < bp) {
                if (CanTranslate(bp, bw, psm, new_rect, t->TEX0.TBP0, t->TEX0.PSM, t->TEX0.TBW)) {
                    if (IsDepthFormat(psm) == IsDepthFormat(t->TEX0.PSM)) {
                        new_rect = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW, t->TEX0.PSM,
                                                              t->valid, bp, psm, bw, new_rect, false);
                    } else {
                        const GSVector2i pgs = info.pageSize;
                        GSVector4i al;
                        if (info.bitsPerPixel == Psm(t->TEX0.PSM).bitsPerPixel) {
                            al = gstc::AlignOutward(new_rect, pgs_t.x, pgs_t.y);
                        } else {
                            al = GSVector4i(pgs.x * (new_rect.x / pgs_t.x), pgs.y * (new_rect.y / pgs_t.y),
                                            pgs.x * ((new_rect.z + pgs_t.x - 1) / pgs_t.x),
                                            pgs.y * ((new_rect.w + pgs_t.y - 1) / pgs_t.y));
                        }
                        new_rect = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW, t->TEX0.PSM,
                                                              t->valid, bp & 0x3FE0, psm, bw, al, false);
                    }
                    if (gstc::IsZero(new_rect)) {
                        clean_area = false;
                        checked = false;
                    }
                } else {
                    const SurfaceOffset so = ComputeSurfaceOffset(
                        SurfaceOffsetKey{{{psm, bp, bw, new_rect},
                                           {static_cast<u32>(t->TEX0.PSM), static_cast<u32>(t->TEX0.TBP0),
                                            static_cast<u32>(t->TEX0.TBW), t->valid}}});
                    if (so.valid)
                        new_rect = so.rect;
                }
            }
            if (checked) {
                const GSVector4i* hit_rect = nullptr;
                GSVector4i dr;
                for (const GSDirtyRect& d : t->dirty) {
                    dr = d.GetDirtyRect(t->TEX0, d.psm != t->TEX0.PSM);
                    if (gstc::Intersects(dr, new_rect)) {
                        hit_rect = &dr;
                        break;
                    }
                }
                if (hit_rect) {
                    if (gstc::Inside(t->valid, dr) &&
                        t->dirty.GetDirtyChannels() == GSUtil::GetChannelMask(t->TEX0.PSM)) {
                        // Everything the target held was written over: it goes, with its sources.
                        it = drop();
                        deleted = true;
                    } else {
                        clean_area = false;
                        part_dirty = !gstc::Inside(new_rect, dr) || new_rect == dr;
                    }
                }
            }
            if (deleted)
                continue;

            // E: bring the target up to date where the texture reads it.
            const GSVector4i total_in = gstc::Intersect(total, new_rect);
            const bool needs_update = !total_in.rempty() && (dirty_ch != mask || part_dirty);
            if (possible_shuffle) {
                if (needs_update) {
                    t->Update(false);
                    clean_area = true;
                    dirty_ch = 0;
                }
            } else {
                if (size_class && GSUtil::HasCompatibleBits(psm, t->TEX0.PSM)) {
                    int z2 = new_rect.z;
                    if (CLAMP.WMS == 0 || CLAMP.WMS == 3)
                        z2 = std::min(z2, static_cast<int>(t->TEX0.TBW * 64));
                    const int h = (t->dirty.empty() || t->TEX0.TBW != bw) ? 2 * t->valid.w : total.w;
                    int w2 = new_rect.w;
                    if (CLAMP.WMT == 0 || CLAMP.WMT == 3)
                        w2 = std::min(w2, std::max(h, 2 * t->valid.w));
                    if (t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, new_rect))
                        ResizeTarget(t, GSVector4i(new_rect.x, new_rect.y, z2, w2), bp, psm, bw);
                }
                if (needs_update) {
                    t->Update(false);
                    clean_area = true;
                    dirty_ch = 0;
                }
                if (!is_frame && t->TEX0.TBP0 < bp && stale_below()) {
                    it = drop_stale();
                    continue;
                }
            }
        } else {
            // E': no dirty check.
            if (possible_shuffle || is_frame) {
                clean_area = t->dirty.empty();
            } else if (!t->dirty.empty()) {
                if (t->TEX0.TBP0 < bp && stale_below()) {
                    it = drop_stale();
                    continue;
                }
                clean_area = false;
            } else {
                clean_area = true;
                if (t->TEX0.TBP0 < bp && stale_below()) {
                    it = drop_stale();
                    continue;
                }
                // Not past the buffer's width, though: those texels are not beside the target's rows
                // (the texture comes from GS memory then, below).
                if (t->TEX0.TBP0 == bp && GSUtil::HasCompatibleBits(psm, t->TEX0.PSM) && widths_match && size_class &&
                    !merge && r.z <= static_cast<int>(std::max<u32>(bw, 1) * 64) &&
                    t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, tex_rect)) {
                    // The texture reads past what was drawn: the rest comes from GS memory.
                    if (info.bitsPerPixel == Psm(t->TEX0.PSM).bitsPerPixel && !gstc::Inside(req, t->valid)) {
                        RGBAMask m;
                        m._u32 = (req_color ? 7u : 0u) | (req_alpha ? 8u : 0u);
                        const GSVector4i v = t->valid;
                        if (v.z < req.z)
                            AddDirtyRectTarget(t, GSVector4i(v.z, v.y, req.z, std::max(req.w, v.w)), t->TEX0.PSM,
                                               t->TEX0.TBW, m, false);
                        if (v.w < req.w)
                            AddDirtyRectTarget(t, GSVector4i(v.x, v.w, std::max(req.z, v.z), req.w), t->TEX0.PSM,
                                               t->TEX0.TBW, m, false);
                    }
                    GSVector4i rr = tex_rect;
                    if (CLAMP.WMS == 0 || CLAMP.WMS == 3)
                        rr.z = std::min(rr.z, static_cast<int>(t->TEX0.TBW * 64));
                    if (CLAMP.WMT == 0 || CLAMP.WMT == 3)
                        rr.w = std::min(rr.w, 2 * t->valid.w);
                    if (!gstc::Inside(rr, t->valid))
                        ResizeTarget(t, rr, bp, psm, bw);
                }
            }
        }
        if (t->dirty.empty())
            dirty_ch = 0;

        // G: whether the dirty area is where the texture is.
        bool dirty_overlap = true;
        if (!clean_area) {
            const GSVector4i total_now =
                t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
            const u32 s0 = GSLocalMemory::GetStartBlockAddress(bp, bw, psm, req);
            const u32 e0 = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, req);
            const u32 s1 = GSLocalMemory::GetStartBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, total_now);
            const u32 e1 =
                GSLocalMemory::GetUnwrappedEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, total_now);
            const bool overlap = s0 <= e1 && s1 <= e0;
            if (overlap && (psm == PSMT8 || psm == PSMT4)) {
                it = next;
                continue;
            }
            dirty_overlap = overlap;
        }

        // I: a colour target matched to a depth target takes its colour from it.
        if (t->dst_matched && !t->valid_rgb &&
            ((info.transferBits >= 16 && req_color && (!req_alpha || t->HasValidAlpha())) ||
             ((psm == PSMT8 || psm == PSMT4) && t->HasValidAlpha()))) {
            for (Target* d : m_dst[DepthStencil]) {
                if (d->TEX0.TBP0 != t->TEX0.TBP0 || !d->valid_rgb)
                    continue;
                if (!d->dirty.empty() &&
                    gstc::Intersects(d->dirty.GetTotalRect(d->TEX0, GSVector2i{d->unscaled_size.x, d->unscaled_size.y}),
                                     req))
                    continue;
                if (!CopyRGBFromDepthToColor(t, d))
                    Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "Failed to update dst matched texture");
                t->valid_rgb = true;
                t->TEX0 = d->TEX0;
                break;
            }
        }

        // H: whether the target's layout serves the texture.
        const bool usable = clean_area || dirty_ch == 0;
        const u32 t_bpp = Psm(t->TEX0.PSM).bitsPerPixel;
        bool fits;
        if (GSUtil::HasCompatibleBits(psm, t_psm))
            fits = t->TEX0.TBW == bw || (bw <= 1 && tex_rect.w < info.pageSize.y) ||
                   (possible_shuffle && t_bpp == 32 && (bw <= 1 || t->TEX0.TBW * 2 == bw || bw <= 2));
        else
            fits = possible_shuffle && t_bpp == 32 && (t->TEX0.TBW == bw || t->TEX0.TBW * 2 == bw || bw <= 2);

        // J: the target starts at the texture.
        if (!(!usable && !fits && dirty_overlap) && GSUtil::HasSharedBits(bp, psm, t->TEX0.TBP0, t_psm)) {
            if (held && (bw != t->TEX0.TBW || t->TEX0.PSM != psm)) {
                it = next;
                continue;
            }
            if (info.transferBits <= 8 && info.bitsPerPixel == 32 && !possible_shuffle && bw != t->TEX0.TBW &&
                bw * 64 != static_cast<u32>(t->valid.z) && r.w > info.pageSize.y) {
                it = next;
                continue;
            }
            // No view of the target gives these texels (32-bit words of 16-bit pixels, outside a
            // shuffle; the bytes of 32- or 16-bit pixels in an 8-bit block's order, outside a channel
            // shuffle and but for the indexed view of a 32-bit target's own pages): they are taken
            // from GS memory, written back first.
            const bool words_of_16 = info.bitsPerPixel == 32 && t_bpp == 16 && !possible_shuffle;
            // Nor 16-bit texels of 32-bit pixels outside a shuffle: each is half a word, in another
            // block order than the target's pixels.
            const bool halves_of_32 = info.bitsPerPixel == 16 && t_bpp == 32 && !possible_shuffle;
            const bool bytes_of_pixels = BytesOfPixels(psm, t_bpp) && !m_renderer.TestChannelShuffle(t) &&
                                         !IndexedViewOfWords(t, TEX0, region, lod);
            // Nor does a target narrower or shorter than a texture repeated over its whole size: the
            // texels past the target lie in GS memory, and the repeat is at the texture's size.
            const bool repeats_past =
                GSUtil::HasCompatibleBits(psm, t_psm) && ((CLAMP.WMS == 0 && r.z >= tw && tw > t->valid.z) ||
                                                          (CLAMP.WMT == 0 && r.w >= th && th > t->valid.w));
            // Nor for texels past the buffer's width, which lie in GS memory's later page rows (the
            // target holds them, if at all, beside its rows).
            const bool past_width = GSUtil::HasCompatibleBits(psm, t_psm) && !possible_shuffle &&
                                    r.z > static_cast<int>(std::max<u32>(bw, 1) * 64) && r.z > t->valid.z;
            // Nor, at another width than the target's, for texels right of its width or below the
            // first page row.
            // Within the first row of pages the two widths lay the texels out alike, but past the
            // target's valid area they are in GS memory only, which the target is not loaded from at
            // another width.
            const bool other_rows = GSUtil::HasCompatibleBits(psm, t_psm) && !possible_shuffle &&
                                    !s_target_rearrangement &&
                                    (PagesElsewhere(bw, t->TEX0.TBW, psm, r) ||
                                     (std::max<u32>(bw, 1) != std::max<u32>(t->TEX0.TBW, 1) &&
                                      !gstc::Inside(r, t->valid)));
            // Nor for a format of the same channels that orders a page's blocks otherwise (PSMCT16
            // and PSMCT16S): its texels are the target's words at other pixels.
            const bool other_order = ((GSUtil::HasCompatibleBits(psm, t_psm) && !GSUtil::HasSameSwizzleBits(psm, t_psm)) ||
                                      (info.bitsPerPixel > 8 && IsDepthFormat(psm) != IsDepthFormat(t->TEX0.PSM))) &&
                                     !possible_shuffle;
            if (psm == PSMT4 || (psm == PSMT8H && t_bpp == 16) || words_of_16 || halves_of_32 || bytes_of_pixels ||
                repeats_past || past_width || other_rows || other_order) {
                // A target grown over the texture holds memory's part as dirty, which goes in first.
                if (bytes_of_pixels && !repeats_past)
                    WriteBackDrawnUnder(t, bp, bw, psm, GSVector4i(0, 0, tw, th));
                else
                    ReadBackDrawn(t, true);
                note_written(t);
                it = next;
                continue;
            }
            if (!t->OverlapsHelper(valid_start, t->UnwrappedEndBlock(), bp, bw, psm, r) && !possible_shuffle) {
                gpu_data_seen = true;
                it = next;
                continue;
            }
            if (!t->HasValidBitsForFormat(psm, req_color, req_alpha, t->TEX0.TBW == bw)) {
                if (!(possible_shuffle && info.bitsPerPixel == 16 && t_bpp == 32)) {
                    it = next;
                    continue;
                }
            } else {
                merge = s_target_rearrangement && bw > 1 && !possible_shuffle && t->TEX0.PSM == psm &&
                        bw != t->TEX0.TBW && (r.z > static_cast<int>(t->TEX0.TBW * 64) || r.w > info.pageSize.y);
            }
            dst = t;
            x_offset = y_offset = 0;
            if (mode == 2 && t->end_block < GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, r)) {
                held = true;
                it = next;
                continue;
            }
            held = false;
            break;
        }

        // K: the texture lies inside the target.
        {
            // Bytes of 32- or 16-bit pixels read in an 8-bit block's order, outside a channel
            // shuffle, are taken from GS memory, as at the target's start.
            if (BytesOfPixels(psm, t_bpp) &&
                t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, req) &&
                !m_renderer.TestChannelShuffle(t)) {
                WriteBackDrawnUnder(t, bp, bw, psm, GSVector4i(0, 0, tw, th));
                note_written(t);
                it = next;
                continue;
            }
            // Nor, as at the target's start, a format of the same channels that orders a page's
            // blocks otherwise (PSMCT16 inside a PSMCT16S target): its texels are the target's
            // words at other pixels, and come from GS memory.
            if (GSUtil::HasCompatibleBits(psm, t_psm) && !possible_shuffle && !GSUtil::HasSameSwizzleBits(psm, t_psm)) {
                it = next;
                continue;
            }
            const u32 ce_psm = (psm & 0x30) == 0x30 ? (psm & ~0x30u) : psm;
            const u32 ce_bpp = Psm(ce_psm).bitsPerPixel;
            if (!((mode == 1 || mode == 2) && (ce_bpp >= 16 || (ce_bpp == 8 && t_bpp >= 16)) && t->age <= 1 &&
                  (!held || !dst || dst->last_draw < t->last_draw))) {
                it = next;
                continue;
            }
            u32 tbp = bp;
            if (GSLocalMemory::GetEndBlockAddress(bp, bw, psm, r) < t->TEX0.TBP0 && t->UnwrappedEndBlock() > 0x4000)
                tbp = bp + 0x4000;
            const u32 tw_t = std::max<u32>(t->TEX0.TBW, 1);
            const u32 a = info.bitsPerPixel, b = t_bpp;
            const GSVector2i pgs = info.pageSize;
            bool skip = false;
            if (!(tw_t != bw && a == b && req.height() > pgs.y)) {
                if (possible_shuffle) {
                    if (ce_bpp == 16 && bw != 1 && b == 32) {
                        const u32 cols = static_cast<u32>((req.z + pgs.x - 1) / pgs.x) +
                                         ((tbp - t->TEX0.TBP0) / 32) % tw_t;
                        skip = t->TEX0.TBW < cols || (bw != t->TEX0.TBW && pgs.y < req.w);
                    }
                } else if (a > b ? a - b == 16 : b - a == 16) {
                    skip = true;
                } else if (info.transferBits <= 8) {
                    if (GSUtil::GetChannelMask(t->TEX0.PSM) != 0xF) {
                        skip = true;
                    } else {
                        const bool h_ok = req.w <= pgs.y;
                        const u32 half = (bw + 1) / 2;
                        bool ok;
                        if (b == 16)
                            ok = a >= 16 || (h_ok && t->TEX0.TBW >= half) || tw_t == half;
                        else if (a == 32)
                            ok = (h_ok && t->TEX0.TBW >= bw) || tw_t == bw;
                        else
                            ok = (h_ok && t->TEX0.TBW >= half) || tw_t == half;
                        skip = !ok || (a <= 8 && TEX0.TBW == 1);
                    }
                }
            }
            // A 16-bit texture over a 32-bit target is a shuffle's half of it.
            GSVector4i req2 = req;
            u32 layout = psm;
            bool view16 = false;
            if (!skip) {
                const u32 t_ce = (t->TEX0.PSM & 0x30) == 0x30 ? (t->TEX0.PSM & ~0x30u) : t->TEX0.PSM;
                if ((t_ce & 0xE) == 0 && (psm & 7) == 2) {
                    if (!possible_shuffle) {
                        skip = true;
                    } else {
                        view16 = true;
                        if (tw_t * 2 == bw)
                            req2 = GSVector4i(req.x / 2, req.y, req.z / 2, req.w);
                        else
                            req2 = GSVector4i(req.x, req.y / 2, req.z, req.w / 2);
                        layout = t->TEX0.PSM;
                    }
                }
            }
            if (skip) {
                it = next;
                continue;
            }
            const GSVector2i lpg = Psm(layout).pageSize;
            const bool is_frame_t = t->TEX0.TBP0 == FRAME.FBP * 32u;
            auto valid_bits = [&](bool same_width) {
                return t->HasValidBitsForFormat(psm, req_color, req_alpha, same_width) ||
                       (possible_shuffle && a == 16 && b == 32);
            };
            bool create_now = false;
            bool stop = false;
            if (tbp <= t->TEX0.TBP0) {
                u32 blk = 0;
                bool region_offset = false;
                if (region.HasX() && region.HasY() && bp < t->TEX0.TBP0 && region.GetMinX() % lpg.x == 0 &&
                    region.GetMinY() % lpg.y == 0 && bw != 0) {
                    blk = GSLocalMemory::GetOffset(bp, bw, layout).bn(region.GetMinX(), region.GetMinY());
                    region_offset = blk == t->TEX0.TBP0 ||
                                    (blk > t->TEX0.TBP0 && ((blk - t->TEX0.TBP0) / 32) % bw +
                                                                   static_cast<u32>((req2.z - req2.x) / lpg.x) <=
                                                               bw);
                }
                if (region_offset) {
                    if (valid_bits(t->TEX0.TBW == bw)) {
                        const u32 pages = (blk - t->TEX0.TBP0) / 32;
                        x_offset = static_cast<int>(pages % bw) * lpg.x - region.GetMinX();
                        y_offset = static_cast<int>(pages / bw) * lpg.y - region.GetMinY();
                        if (bp == FRAME.FBP * 32u) {
                            const int p = (static_cast<int>(t->TEX0.TBP0) - static_cast<int>(bp)) / 32;
                            m_renderer.OffsetDraw(p, p, x_offset, y_offset);
                            dst = t;
                            create_now = true;
                        } else if (is_frame_t && possible_shuffle) {
                            dst = t;
                            held = false;
                            merge = false;
                            stop = true;
                        } else {
                            dst = t;
                            held = true;
                            merge = false;
                        }
                    }
                } else if (mode == 2 && !merge) {
                    x_offset = y_offset = 0;
                    dst = t;
                    merge = true;
                    if (is_frame_t && possible_shuffle) {
                        held = true;
                        stop = true;
                    }
                } else if (bw == t->TEX0.TBW && a == b && t->Inside(bp, bw, psm, r) &&
                           t->HasValidBitsForFormat(psm, req_color, req_alpha, true)) {
                    GIFRegCLAMP rc = CLAMP;
                    rc.WMS = 2;
                    rc.WMT = 2;
                    rc.MINU = 0;
                    rc.MINV = 0;
                    rc.MAXU = static_cast<u32>(std::min(tw, 1022));
                    rc.MAXV = static_cast<u32>(std::min(th, 1022));
                    region = CreateSourceRegion(TEX0, rc);
                    const GSVector4i o = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW,
                                                                    t->TEX0.PSM, t->valid, bp, psm, bw, req, false);
                    x_offset = o.x;
                    y_offset = o.y;
                    merge = false;
                    held = true;
                    dst = t;
                }
            } else {
                if (!possible_shuffle) {
                    const u32 cols = static_cast<u32>((req.z - req.x + 63) / 64);
                    if (!region.HasX() && !region.HasY() && a == 32 &&
                        t->TEX0.TBW - ((tbp - t->TEX0.TBP0) / 32) % tw_t < cols) {
                        it = next;
                        continue;
                    }
                    if (!t->Inside(tbp, bw, psm, req)) {
                        it = next;
                        continue;
                    }
                }
                u32 t_bw = possible_shuffle ? static_cast<u32>(t->TEX0.TBW)
                                            : InsideRowWidth(t, psm, bw, static_cast<u32>(FRAME.FBW));
                if (view16 && (region.HasX() || region.HasY())) {
                    t_bw = t->TEX0.TBW;
                    req2 = region.GetRect(tw, th);
                }
                if (!possible_shuffle && PagesOutOfOrder((tbp - t->TEX0.TBP0) / 32, bw, lpg, t_bw, pgs_t, req2)) {
                    it = next;
                    continue;
                }
                // Depth and colour formats order the blocks of a page otherwise: away from t's start
                // no offset gives a depth texture's texels from a colour target, or the reverse.
                if (!possible_shuffle && IsDepthFormat(layout) != IsDepthFormat(t->TEX0.PSM)) {
                    it = next;
                    continue;
                }
                int xo = 0, yo = 0;
                bool found = false;
                if (CanTranslate(tbp, bw, layout, req2, t->TEX0.TBP0, t->TEX0.PSM, t_bw)) {
                    GSVector4i o;
                    if (IsDepthFormat(layout) == IsDepthFormat(t->TEX0.PSM)) {
                        o = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t_bw, t->TEX0.PSM, t->valid, tbp,
                                                       layout, bw, req2, false);
                        xo = o.x - req2.x;
                        yo = o.y - req2.y;
                    } else {
                        GSVector4i al;
                        if (Psm(layout).bitsPerPixel == t_bpp)
                            al = gstc::AlignOutward(req2, pgs_t.x, pgs_t.y);
                        else
                            al = GSVector4i(req2.x & ~(pgs_t.x - 1), req2.y & ~(pgs_t.y - 1),
                                            (req2.z + pgs_t.x - 1) & ~(pgs_t.x - 1),
                                            (req2.w + pgs_t.y - 1) & ~(pgs_t.y - 1));
                        o = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t_bw, t->TEX0.PSM, t->valid,
                                                       tbp & 0xFFE0, layout, bw, req2, false);
                        xo = o.x - al.x;
                        yo = o.y - al.y;
                    }
                    const GSVector4i rect(xo, yo, o.z, o.w);
                    const GSVector4i vv(t->valid.x, t->valid.y - 1, t->valid.z, t->valid.w - 1);
                    found = gstc::Intersects(rect, vv) && !(!t->dirty.empty() && gstc::Inside(rect, total));
                } else {
                    SurfaceOffset so = ComputeSurfaceOffset(tbp, bw, layout, req2, t);
                    if (!so.valid && wraps)
                        so = ComputeSurfaceOffset(tbp + 0x4000, bw, layout, req2, t);
                    if (so.valid) {
                        xo = so.rect.x;
                        yo = so.rect.y;
                        found = true;
                    }
                }
                // The texels read must be ones t holds: past its valid rows or columns it never took
                // GS memory in, although their blocks may lie in the pages it covers.
                if (found && !possible_shuffle && a == b &&
                    !gstc::Inside(GSVector4i(r.x + xo, r.y + yo, r.z + xo, r.w + yo), t->valid)) {
                    it = next;
                    continue;
                }
                if (found) {
                    const bool vb = t->HasValidBitsForFormat(psm, req_color, req_alpha, TEX0.TBW == t_bw);
                    if (vb || (possible_shuffle && a == 16 && b == 32)) {
                        if (!vb)
                            merge = false;
                        dst = t;
                        x_offset = xo;
                        y_offset = yo;
                        if (is_frame_t && possible_shuffle)
                            create_now = true;
                        else
                            held = true;
                    }
                }
            }
            if (create_now) {
                Source* src = CreateSource(TEX0, TEXA, CLAMP, dst, x_offset, y_offset, lod, &r, gpu_clut, region, false);
                if (src)
                    src->Update(r, 0);
                return src;
            }
            if (stop)
                break;
        }
        it = next;
    }

    // Step 5: depth targets.
    if (!held && !dst && !s_depth_emulation_off && !gpu_data_seen && is_color) {
        for (Target* t : m_dst[DepthStencil]) {
            if (t->age > 1 || !t->used || !t->dirty.empty() || !GSUtil::HasSharedBits(psm, t->TEX0.PSM) ||
                !t->Inside(bp, bw, psm, req))
                continue;
            Source* s = nullptr;
            // A colour format lays its blocks out otherwise than the depth formats: no view of the
            // depth target gives its texels, which come from GS memory, written back first (below).
            if (info.bitsPerPixel > 8 && !info.isDepth && !possible_shuffle)
                continue;
            if (info.bitsPerPixel > 8) {
                GIFRegTEX0 dt = TEX0;
                dt.PSM = psm | 0x30;
                s = LookupDepthSource(false, dt, TEXA, CLAMP, req, possible_shuffle, linear, FRAME, req_color,
                                      req_alpha, false);
            } else if (possible_shuffle) {
                // Outside a channel shuffle a PSMT8 or PSMT4 texture reads the depth words' bytes or
                // nibbles in its own block order, which a view of the target (the pixel at the texel's
                // own place) does not give: it comes from GS memory, written back first (below).
                s = LookupDepthSource(false, TEX0, TEXA, CLAMP, req, possible_shuffle, linear, FRAME, req_color,
                                      req_alpha, true);
            }
            if (s) {
                if (psm == PSMT8H)
                    AttachPaletteToSource(s, pal, true, true);
                return s;
            }
        }
    }
    // Step 6: a texture spread over several targets is gathered into one; when nothing could be
    // gathered it is made from the chosen target (or GS memory) as usual.
    if (merge) {
        const float scale = dst ? dst->scale : m_renderer.GetUpscaleMultiplier();
        if (Source* merged = CreateMergedSource(TEX0, TEXA, region, scale))
            return finish_hit(merged);
    }

    // Step 7: a 16-bit shuffle with no target.
    if (!dst && possible_shuffle && info.bitsPerPixel == 16) {
        u32 nbw;
        if (TEX0.TBW != FRAME.FBW || FRAME.FBW > 14) {
            r.x /= 2;
            r.z /= 2;
            if (region.HasX())
                region.SetX(static_cast<u32>(region.GetMinX() / 2), static_cast<u32>(region.GetMaxX() / 2));
            nbw = FRAME.FBW > 14 ? FRAME.FBW / 2 : FRAME.FBW;
        } else {
            r.y /= 2;
            r.w /= 2;
            if (region.HasY())
                region.SetY(static_cast<u32>(region.GetMinY() / 2), static_cast<u32>(region.GetMaxY() / 2));
            nbw = FRAME.FBW;
        }
        if (bp == FRAME.FBP * 32u) {
            // The new target is filled from GS memory. A colour target that starts below the
            // frame and holds its blocks (a shuffle band pages into a larger target) has drawn them
            // on the GPU only: it is written back first, or the band would start from what memory
            // held before those draws and the older target's copy would land over the band's
            // writes when both are read back.
            for (Target* t : m_dst[RenderTarget]) {
                if (!t->used || t->drawn.rempty() || t->TEX0.TBP0 >= bp ||
                    !t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, req))
                    continue;
                ReadBackDrawn(t, true);
            }
            GIFRegTEX0 nt;
            nt.TBP0 = bp;
            nt.TBW = nbw;
            nt.PSM = PSMCT32;
            dst = CreateTarget(nt, GSVector2T<int>{r.z, r.w}, GSVector2T<int>{r.z, r.w}, m_renderer.GetUpscaleMultiplier(),
                               info.isDepth ? DepthStencil : RenderTarget, true, 0, false, true, true, r, nullptr);
        } else {
            TEX0.PSM = PSMCT32;
        }
    }

    // Step 8. A texture taken from GS memory reads what targets drew over its pages since their last
    // write-back, so that goes into memory first; a target the texture is viewed in has it already.
    if (!dst) {
        const GSVector4i area = region.GetRect(tw, th);
        for (int type = 0; type < 2; type++) {
            for (Target* t : m_dst[type]) {
                if (t->drawn.rempty() || std::find(written, written + n_written, t) != written + n_written ||
                    !GSUtil::HasSharedBits(psm, t->TEX0.PSM) ||
                    !t->OverlapsHelper(t->TEX0.TBP0, t->UnwrappedEndBlock(), bp, bw, psm, area))
                    continue;
                WriteBackDrawnUnder(t, bp, bw, psm, area);
            }
        }
    }
    const bool force_temporary = gpu_data_seen && psm != PSMT8;
    Source* src = CreateSource(TEX0, TEXA, CLAMP, dst, x_offset, y_offset, lod, &r, gpu_clut, region, force_temporary);
    if (src)
        src->Update(r, 0);
    return src;
}

GSTextureCache::Source* GSTextureCache::LookupDepthSource(bool is_depth, const GIFRegTEX0& TEX0,
                                                          const GIFRegTEXA& TEXA, const GIFRegCLAMP& CLAMP,
                                                          const GSVector4i& r, bool possible_shuffle, bool linear,
                                                          const GIFRegFRAME& FRAME, bool req_color, bool req_alpha,
                                                          bool palette) {
    if (s_depth_emulation_off)
        return nullptr;
    const u32 bp = TEX0.TBP0, bw = TEX0.TBW, psm = TEX0.PSM;
    const GSPixelFormatInfo& info = Psm(psm);
    const u16 pal = info.paletteSize;
    SourceRegion region = CreateSourceRegion(TEX0, CLAMP);
    GSTexture* gpu_clut = pal ? m_renderer.GetGPUClut() : nullptr;
    const u32* clut = Mem().m_clut.m_buff32;
    const int tw = 1 << TEX0.TW, th = 1 << TEX0.TH;
    const bool exceeds = tw < region.GetMaxX() || th < region.GetMaxY();
    const ProbeKeys keys{TEX0, TEXA, CLAMP, r, region, exceeds, gpu_clut, clut, pal};

    FastList<Source*>& plist = m_src.m_map[(bp >> 5) & 511];
    for (auto it = plist.begin(); it != plist.end(); ++it) {
        Source* s = *it;
        if (!SourceMatches(s, keys) || s->lod.x != 0 || s->lod.y != 0)
            continue;
        plist.MoveFront(it.Index());
        s->Update(r, 0);
        return s;
    }

    GSVector4i req = RequestRect(GSVector4i(r.x, r.y, r.z, r.w), r, psm);
    Target* found = nullptr;
    Target* cand = nullptr;
    bool translated = false;
    for (Target* t : m_dst[DepthStencil]) {
        if (!t->used || (!t->dirty.empty() && !is_depth))
            continue;
        if (GSUtil::HasSharedBits(bp, psm, t->TEX0.TBP0, t->TEX0.PSM)) {
            // Read at another width, the texture's texels past the first page row or the target's
            // width are elsewhere in memory than in the target: they come from GS memory.
            if (!possible_shuffle && PagesElsewhere(bw, t->TEX0.TBW, psm, r))
                continue;
            // Nor one with texels past the buffer's width: they lie in GS memory's later page rows,
            // which the target holds, if at all, below its first.
            if (!possible_shuffle && r.z > static_cast<int>(std::max<u32>(bw, 1) * 64) && r.z > t->valid.z)
                continue;
            // Nor does one whose texels all lie past the rows and columns t holds (pages it covers
            // but never drew or loaded): GS memory has them.
            if (!possible_shuffle && info.bitsPerPixel == Psm(t->TEX0.PSM).bitsPerPixel &&
                std::max<u32>(bw, 1) == std::max<u32>(t->TEX0.TBW, 1) && !r.rempty() &&
                gstc::Intersect(r, t->valid).rempty())
                continue;
            if (t->age == 0) {
                found = t;
                translated = false;
                break;
            }
            if (t->age == 1) {
                cand = t;
                translated = false;
            }
            continue;
        }
        if (!cand && t->TEX0.TBP0 <= bp && bp < t->end_block &&
            CanTranslate(bp, bw, psm, r, t->TEX0.TBP0, t->TEX0.PSM, t->TEX0.TBW)) {
            GSVector4i nr;
            if (IsDepthFormat(psm) == IsDepthFormat(t->TEX0.PSM)) {
                nr = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW, t->TEX0.PSM, t->valid, bp, psm,
                                                bw, req, false);
            } else {
                const GSVector2i pgs = info.pageSize;
                nr = TranslateAlignedRectByPage(t->TEX0.TBP0, t->end_block, t->TEX0.TBW, t->TEX0.PSM, t->valid,
                                                bp & 0x3FE0, psm, bw, gstc::AlignOutward(req, pgs.x, pgs.y), false);
            }
            // The texels read must be ones t holds: past its valid rows or columns (pages it covers
            // but was never drawn or loaded in) they are GS memory's.
            const bool outside = !possible_shuffle && info.bitsPerPixel == Psm(t->TEX0.PSM).bitsPerPixel &&
                                 !nr.rempty() &&
                                 !gstc::Inside(GSVector4i(r.x + nr.x - req.x, r.y + nr.y - req.y,
                                                          r.z + nr.x - req.x, r.w + nr.y - req.y),
                                               t->valid);
            if (!nr.rempty() && !outside) {
                req = nr;
                cand = t;
                translated = true;
            }
        }
    }
    if (!found)
        found = cand;

    Target* t = found;
    if (t && info.transferBits != 24 && !t->HasValidAlpha()) {
        for (Target* c : m_dst[RenderTarget]) {
            if (c->age > 1 || c->TEX0.TBP0 != bp || c->TEX0.TBW != TEX0.TBW || !c->HasValidAlpha())
                continue;
            bool copy = true;
            if (c->dirty.size() == 1) {
                const GSDirtyRect& d = c->dirty[0];
                const GSVector4i dr = d.GetDirtyRect(c->TEX0, false);
                const bool drawn_out = !c->dst_matched || !gstc::Inside(c->drawn, dr);
                if (d.channels.c.r && d.channels.c.g && d.channels.c.b)
                    copy = !gstc::Inside(c->valid, dr) && drawn_out;
                else
                    copy = drawn_out;
            }
            if (copy) {
                if (!c->valid_rgb) {
                    if (c->unscaled_size.x != t->unscaled_size.x || c->unscaled_size.y != t->unscaled_size.y)
                        c->ResizeTexture(c->unscaled_size.x, c->unscaled_size.y, true, false, GSVector4i(), false);
                    CopyRGBFromDepthToColor(c, t);
                }
            } else {
                c->Update(false);
            }
            c->valid = gstc::Union(c->valid, t->valid);
            translated = false;
            t = c;
            break;
        }
    }
    if (!t) {
        if (!is_depth)
            return nullptr;
        for (Target* c : m_dst[RenderTarget]) {
            // A colour target holds the depth words at other pixels: of another pixel size their
            // halves (or pairs), of the same size those of other blocks (colour and depth formats
            // order a page's blocks otherwise). Those come from GS memory, written back first.
            if (c->age <= 1 && c->used && c->dirty.empty() &&
                GSUtil::HasSharedBits(bp, psm, c->TEX0.TBP0, c->TEX0.PSM) && possible_shuffle) {
                t = c;
                translated = false;
                break;
            }
        }
        if (!t)
            return LookupSource(false, TEX0, TEXA, CLAMP, r, nullptr, possible_shuffle, linear, FRAME, req_color,
                                req_alpha);
    }

    // The source samples t's own texture: what GS memory took since (an upload over its pages) is
    // loaded into it first, or the draw reads the words t held before.
    if (!t->dirty.empty())
        t->Update(false);
    Source* src = new Source(TEX0, TEXA);
    src->shared_texture = true;
    src->texture = t->texture;
    src->unscaled_size = t->unscaled_size;
    src->scale = t->scale;
    src->used_as_32bit = t->used_as_32bit;
    src->valid = t->valid;
    src->end_block = t->end_block;
    src->from_gpu = true;
    src->target_direct = true;
    src->from_target = t;
    src->from_target_tex0 = t->TEX0;
    src->alpha_range_valid = false;
    src->alpha_min = 0;
    src->alpha_max = 255;
    if (translated) {
        // The region starts where the texture's first texel sits in the target (the sampler adds
        // its corner to the texel coordinates), not at the first texel the draw reads.
        const GSVector2i pg = info.pageSize;
        const GSVector4i o = TranslateAlignedRectByPage(t, bp, psm, bw, GSVector4i(0, 0, pg.x, pg.y), false);
        const GSVector2i corner = o.rempty() ? GSVector2i(req.x, req.y) : GSVector2i(o.x, o.y);
        src->region.SetX(static_cast<u32>(corner.x), static_cast<u32>(std::max(t->valid.z, req.z)));
        src->region.SetY(static_cast<u32>(corner.y), static_cast<u32>(std::max(t->valid.w, req.w)));
    }
    if (m_renderer.IsTBPFrameOrZ(t->TEX0.TBP0, false)) {
        InvalidateTemporarySource();
        m_temporary_source = src;
    } else {
        src->SetPages();
        m_src.Add(src);
    }
    if (palette)
        AttachPaletteToSource(src, pal, true, true);
    return src;
}
