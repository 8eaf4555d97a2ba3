// Merged sources: a texture whose pages several colour targets hold, each a part of it, while GS
// memory there is stale. Each page is copied from the first target that holds it (pages no target
// holds come from GS memory when frame preloading is on), all in one multi-rectangle draw.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

#include <algorithm>
#include <vector>

using gstc::Psm;

// Works in three steps: walk the texture's pages and queue a rectangle for each piece found,
// allocate the destination and draw the queue into it, then wrap it in a new Source registered
// with m_src. Returns nullptr when the size is empty, when nothing was queued or when the
// destination can't be allocated, so callers must check the result.
GSTextureCache::Source* GSTextureCache::CreateMergedSource(GIFRegTEX0 TEX0, GIFRegTEXA TEXA, SourceRegion region,
                                                           float scale) {
    const u32 psm = TEX0.PSM;
    const GSVector2i bs = Psm(psm).blockSize;
    const GSVector2i pgs = Psm(psm).pageSize;
    // The width covers both the buffer width and the region's right edge, rounded up to whole
    // blocks. With TBW 10, a region ending at 650 and 8-pixel blocks, max(640, 650) becomes 656.
    const int tex_width =
        (std::max(static_cast<int>(TEX0.TBW) * 64, region.HasX() ? region.GetMaxX() : 0) + bs.x - 1) / bs.x * bs.x;
    const int tex_height = region.HasY() ? region.GetMaxY() - region.GetMinY() : (1 << TEX0.TH);
    const int tex_height_a = (tex_height + bs.y - 1) / bs.y * bs.y;
    if (tex_width <= 0 || tex_height_a <= 0)
        return nullptr;
    const u32 pages_wide = static_cast<u32>((tex_width + pgs.x - 1) / pgs.x);
    const u32 pages_high = static_cast<u32>((tex_height_a + pgs.y - 1) / pgs.y);
    const u32 num_pages = pages_wide * pages_high;

    // A set entry means the page has been dealt with, so a later page's scan or another target's
    // span won't queue it again.
    std::vector<bool> done(num_pages, false);
    std::vector<GSDevice::MultiStretchRect> rects;
    // A page yields at most two rectangles, one from GS memory and one from a target.
    rects.reserve(size_t{num_pages} * 2);
    const GSOffset off = GSLocalMemory::GetOffset(TEX0.TBP0, TEX0.TBW, psm);

    // Created on the first page that needs it and shared by all preloaded pages. preload_failed
    // stops a failed allocation from being retried, and logged, for each further page.
    GSTexture* preload_tex = nullptr;
    bool preload_failed = false, preload_mapped = false;
    GSMap preload_map{};
    const GSPixelFormatInfo& info = Psm(psm);
    auto preload_page = [&](int dx, int dy) {
        if (!preload_tex && !preload_failed) {
            preload_tex = g_gs_device->CreateTexture(tex_width, tex_height_a, 1, GSTexture::Format::Color);
            if (!preload_tex) {
                Console.Error("Failed to allocate %dx%d texture for page preloading", tex_width, tex_height_a);
                preload_failed = true;
            } else {
                preload_mapped = preload_tex->Map(preload_map, nullptr, 0);
            }
        }
        if (!preload_tex)
            return;
        const GSVector4i prect(dx, dy, std::min(dx + pgs.x, tex_width), std::min(dy + pgs.y, tex_height_a));
        if (preload_mapped) {
            // The destination pointer is moved to the page's top-left pixel, at 4 bytes per pixel,
            // because the mapping covers the whole texture.
            info.readTexture(Mem(), off, prect,
                             preload_map.bits + static_cast<size_t>(prect.y) * static_cast<size_t>(preload_map.pitch) +
                                 static_cast<size_t>(prect.x) * 4,
                             preload_map.pitch, TEXA);
        } else {
            // Without a mapping, each page goes through the shared buffer and is uploaded at once,
            // before the next page overwrites it. The pitch stays a full page wide even for
            // clipped edge pages, and both calls must agree on it.
            info.readTexture(Mem(), off, prect, s_unswizzle_buffer, pgs.x * 4, TEXA);
            preload_tex->Update(prect, s_unswizzle_buffer, pgs.x * 4, 0);
        }
        const float pw = static_cast<float>(tex_width), ph = static_cast<float>(tex_height_a);
        GSDevice::MultiStretchRect m;
        m.src_rect = GSVector4(static_cast<float>(prect.x) / pw, static_cast<float>(prect.y) / ph,
                               static_cast<float>(prect.z) / pw, static_cast<float>(prect.w) / ph);
        m.dst_rect = gstc::Scaled(prect, scale);
        m.src = preload_tex;
        m.filter = scale != 1.0f ? Filter::Linear : Filter::Nearest;
        m.wmask = 0xF;
        rects.push_back(m);
    };

    for (u32 i = 0; i < num_pages; i++) {
        if (done[i])
            continue;
        const u32 col = i % pages_wide, row = i / pages_wide;
        // A page is 32 blocks and a row holds TBW pages. With 64x32 pages, TBW 10 and pages_wide
        // 10, page 23 is column 3, row 2, so it starts at TBP0 + 640 + 96.
        const u32 page_bp = TEX0.TBP0 + row * TEX0.TBW * 32 + col * 32;
        Target* t = nullptr;
        for (Target* c : m_dst[RenderTarget]) {
            // The target must hold the whole page, and end_block is inclusive: one ending at block
            // 1023 holds the page at 992 but not the one at 1024. List order decides between
            // overlapping targets.
            if (c->TEX0.TBP0 <= page_bp && c->end_block >= page_bp + 31 &&
                GSUtil::HasCompatibleBits(c->TEX0.PSM, psm)) {
                t = c;
                break;
            }
        }
        if (!t) {
            if (s_frame_preload) {
                done[i] = true;
                preload_page(static_cast<int>(col) * pgs.x, static_cast<int>(row) * pgs.y);
            }
            continue;
        }
        u32 span_x = 1, span_y = 1;
        // With equal buffer widths, pages follow each other in the same order on both sides, so
        // one lookup can serve a whole rectangle of pages. Otherwise the span stays at one page.
        const bool same_width = t->TEX0.TBW == TEX0.TBW && col < TEX0.TBW;
        if (same_width) {
            span_x = TEX0.TBW - col;
            span_y = pages_high - row;
        }
        const GSVector4i rect(0, 0, pgs.x * static_cast<int>(span_x), pgs.y * static_cast<int>(span_y));
        const GSVector4i tvalid(0, 0, t->valid.z, t->valid.w);
        GSVector4i trect;
        // A page past the target's base has to be translated into the target's own coordinates.
        // When the bases are equal, both share an origin and clipping is enough.
        if (t->TEX0.TBP0 < page_bp) {
            const SurfaceOffsetKey key{{{psm, page_bp, static_cast<u32>(TEX0.TBW), rect},
                                        {static_cast<u32>(t->TEX0.PSM), static_cast<u32>(t->TEX0.TBP0),
                                         static_cast<u32>(t->TEX0.TBW), tvalid}}};
            const SurfaceOffset so = ComputeSurfaceOffset(key);
            if (!so.valid)
                continue;
            trect = so.rect;
        } else {
            trect = gstc::Intersect(rect, tvalid);
        }
        if (same_width) {
            // Rounds up so that a partly covered last page still counts: 600 valid pixels over
            // 64-pixel pages give 10 columns, the last only 24 pixels wide.
            span_x = std::min<u32>(span_x, static_cast<u32>((trect.z - trect.x + pgs.x - 1) / pgs.x));
            span_y = std::min<u32>(span_y, static_cast<u32>((trect.w - trect.y + pgs.y - 1) / pgs.y));
        }
        const bool linear = scale != t->scale;
        const float tw = static_cast<float>(t->texture->GetWidth()), th = static_cast<float>(t->texture->GetHeight());
        for (u32 ri = 0; ri < span_y; ri++) {
            const int ty = trect.y + static_cast<int>(ri) * pgs.y;
            if (ty >= trect.w)
                break;
            for (u32 ci = 0; ci < span_x; ci++) {
                const int tx = trect.x + static_cast<int>(ci) * pgs.x;
                if (tx >= trect.z)
                    break;
                const u32 j = i + ri * pages_wide + ci;
                if (j >= num_pages || done[j])
                    continue;
                done[j] = true;
                const int dx = static_cast<int>(col + ci) * pgs.x, dy = static_cast<int>(row + ri) * pgs.y;
                const int cw_d = std::min(pgs.x, tex_width - dx), ch_d = std::min(pgs.y, tex_height_a - dy);
                const int cw = std::min(cw_d, trect.z - tx), ch = std::min(ch_d, trect.w - ty);
                // A target that covers only part of the page also gets the page queued from GS
                // memory. In the 24-pixel case, that supplies the other 40 columns.
                if (s_frame_preload && (cw_d > trect.z - tx || trect.w - ty < ch_d))
                    preload_page(dx, dy);
                if (cw <= 0 || ch <= 0)
                    continue;
                GSDevice::MultiStretchRect m;
                // Source coordinates are normalised to the target's scaled texture, while the
                // destination is in scaled pixels. At scale 2, x 64 in a 1280-wide texture becomes
                // 0.1.
                m.src_rect = GSVector4(static_cast<float>(tx) * t->scale / tw, static_cast<float>(ty) * t->scale / th,
                                       static_cast<float>(tx + cw) * t->scale / tw,
                                       static_cast<float>(ty + ch) * t->scale / th);
                m.dst_rect = gstc::Scaled(GSVector4i(dx, dy, dx + cw, dy + ch), scale);
                m.src = t->texture;
                m.filter = linear ? Filter::Linear : Filter::Nearest;
                m.wmask = 0xF;
                rects.push_back(m);
            }
        }
    }

    // The mapping stays open across the page loop and must be closed before the draw samples the
    // texture.
    if (preload_mapped)
        preload_tex->Unmap();
    if (rects.empty()) {
        if (preload_tex)
            g_gs_device->Recycle(preload_tex);
        return nullptr;
    }
    const int dw = static_cast<int>(static_cast<float>(tex_width) * scale);
    const int dh = static_cast<int>(static_cast<float>(tex_height_a) * scale);
    GSTexture* dtex = g_gs_device->CreateFeedbackTarget(dw, dh, GSTexture::Format::Color, true, true);
    if (!dtex) {
        Console.Error("TC: Failed to allocate %dx%d merged dest texture", dw, dh);
        if (preload_tex)
            g_gs_device->Recycle(preload_tex);
        return nullptr;
    }
    AddSourceMemory(static_cast<s64>(dtex->GetMemUsage()));
    GSDevice::SortMultiStretchRects(rects.data(), static_cast<u32>(rects.size()));
    g_gs_device->DrawMultiStretchRects(rects.data(), static_cast<u32>(rects.size()), dtex,
                                       ShaderConvertSelector(ShaderConvert::COPY, 0xF, false, false));
    // The queued rectangles hold raw pointers to this texture, so it can be recycled only after
    // the draw has been issued.
    if (preload_tex)
        g_gs_device->Recycle(preload_tex);

    Source* src = new Source(TEX0, TEXA);
    src->texture = dtex;
    src->scale = scale;
    src->unscaled_size = {tex_width, tex_height_a};
    // Takes the block of the last pixel, hence the minus one on both axes.
    src->end_block = off.bn(tex_width - 1, tex_height_a - 1);
    src->from_gpu = true;
    // The copied alpha isn't measured here, so the full 8-bit maximum is assumed.
    src->alpha_max = 255;
    src->pages = off.pageLooperForRect(GSVector4i(0, 0, tex_width, tex_height_a));
    m_src.Add(src);
    return src;
}
