// Target records: block-range tests, validity and drawn areas, resizing, creation, preload and the
// target-height cache.
#include "GS/Renderers/HW/GSTextureCache.h"

#include "GS/GSUtil.h"
#include "common/Console.h"

#include <cmath>
#include <optional>

using gstc::Psm;

namespace {
u32 BlockOf(u32 bp, u32 bw, u32 psm, int x, int y) {
    return GSLocalMemory::GetOffset(bp, bw, psm).bn(x, y);
}
}  // namespace

// --- block-range tests ---

void gstc::StaleWrappedRows(GSTextureCache& tc, const GSTextureCache::Target* rt, u32 bp, u32 bw, u32 psm,
                            const GSVector4i& r) {
    // For an area drawn into rt. Other targets that extend past the last block hold their own copy
    // of the first pages, so a draw there makes those rows stale: they are marked dirty and load
    // again at the target's next Update.
    if (r.rempty())
        return;
    // Measured only once a target runs past the end of memory, which few do: this runs every draw.
    std::optional<GSTextureCache::PageWrite> w;
    // Targets of any format, depth buffers too: none of them looks past the end of memory for
    // another buffer's draws, and the blocks are marked in t's own layout.
    for (int type : {GSTextureCache::RenderTarget, GSTextureCache::DepthStencil}) {
        for (GSTextureCache::Target* t : tc.GetTargets(type)) {
            // Only the part of t past the end of memory: a draw inside t's own range is t's layout's.
            if (t == rt || t->UnwrappedEndBlock() < 0x4000)
                continue;
            if (!w)
                w.emplace(rt, bp, bw, psm, r);
            if (!GSTextureCache::WriteReaches(t, *w, GSTextureCache::ReachWrappedTarget))
                continue;
            // What t drew itself goes to GS memory before the area is marked dirty; the reload
            // would otherwise replace it with what memory held earlier.
            tc.ReadBackDrawn(t);
            tc.DirtyRectByPage(bp, psm, bw, t, r);
        }
    }
}

bool GSTextureCache::Surface::Inside(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const {
    // Only the blocks under the first and last pixel are compared. The target's end is the
    // unwrapped one, so a target whose rows run past block 0x3FFF still gives a range that ends
    // after its base.
    const u32 s = BlockOf(bp, bw, psm, rect.x, rect.y);
    const u32 e = BlockOf(bp, bw, psm, rect.z - 1, rect.w - 1);
    if (s < TEX0.TBP0)
        return false;
    return UnwrappedEndBlock() >= e;
}

bool GSTextureCache::Surface::OverlapsHelper(u32 start, u32 end, u32 bp, u32 bw, u32 psm,
                                             const GSVector4i& rect) const {
    // Reduces the rectangle to a block range s to e and tests it against start to end, with both
    // ends included. end may be 0x4000 or more for a target that runs past the end of memory.
    const GSVector2i pg = Psm(psm).pageSize;
    u32 s = BlockOf(bp, bw, psm, rect.x, rect.y);
    u32 e = BlockOf(bp, bw, psm, rect.z - 1, rect.w - 1);
    // A rectangle that covers its first page whole starts at that page's first block, whichever
    // block its corner pixel lies in (the depth layouts put block 24 there).
    if (rect.x % pg.x == 0 && rect.y % pg.y == 0 && rect.width() >= pg.x && rect.height() >= pg.y)
        s &= ~31u;
    // Blocks aren't numbered left to right within a page, so in a partly covered page the last
    // pixel may lie in a lower block than the first: the ends are swapped when less than a page
    // apart. A rectangle that ends on page edges runs to that page's last block: 39 becomes ((39 +
    // 31) & ~31) - 1 = 63.
    if ((rect.z % pg.x) != 0 || (rect.w % pg.y) != 0) {
        if (e < s && s - e < 32)
            std::swap(s, e);
    } else {
        e = ((e + 31) & ~31u) - 1;
    }
    // A rectangle whose last rows run past the end of memory ends on its first pages.
    if (e < s)
        e += 0x4000;
    // Sharing a single block is enough, as both ranges include their last block.
    auto meets = [&](u32 a, u32 b) { return b >= start && end >= a; };
    if (meets(s, e))
        return true;
    // A target past the end of memory reaches a rectangle on the first pages; a rectangle past it
    // reaches a target there.
    return (end >= 0x4000 && meets(s + 0x4000, e + 0x4000)) || (e >= 0x4000 && start <= e - 0x4000);
}

bool GSTextureCache::Surface::Overlaps(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const {
    return OverlapsHelper(TEX0.TBP0, UnwrappedEndBlock(), bp, bw, psm, rect);
}

bool GSTextureCache::Target::OverlapsValid(u32 bp, u32 bw, u32 psm, const GSVector4i& rect) const {
    // The start moves to the first block of the valid area, so blocks before it don't count; the
    // end is the same as in Overlaps.
    const u32 start = GSLocalMemory::GetStartBlockAddress(TEX0.TBP0, TEX0.TBW, TEX0.PSM, valid);
    return OverlapsHelper(start, UnwrappedEndBlock(), bp, bw, psm, rect);
}

// --- the record ---

GSTextureCache::Target::Target(GIFRegTEX0 TEX0_, int type_, GSVector2T<int> size, float scale_, GSTexture* tex,
                               bool kept_native_) {
    TEX0 = TEX0_;
    type = type_;
    unscaled_size = size;
    scale = scale_;
    texture = tex;
    // Nothing is valid yet, so the range ends at its own base until UpdateValidity measures it.
    end_block = TEX0.TBP0;
    used = type == RenderTarget;
    // 24-bit formats store no alpha: what the texture holds above them reads as 0x80.
    alpha_max = alpha_min = (TEX0.PSM & 0xF) == 1 ? 128 : 0;
    used_as_32bit = Psm(TEX0.PSM).transferBits != 16;
    kept_native = kept_native_;
}

GSTextureCache::Target::~Target() {
    // The texture may be null: a source that goes on using it takes it over by clearing this
    // pointer, and then neither the memory count nor the recycling happens here.
    if (texture) {
        if (g_texture_cache)
            g_texture_cache->AddTargetMemory(-static_cast<s64>(texture->GetMemUsage()));
        if (g_gs_device)
            g_gs_device->Recycle(texture);
        else
            delete texture;
    }
}

void GSTextureCache::Target::UpdateValidChannels(u32 psm, u32 fbmsk) {
    // A set bit in fbmsk is a bit the draw leaves alone. 0xF0FFFFFF writes only the lower alpha
    // nibble: valid_alpha_low is set, the comparison with 0xF0000000 fails for valid_alpha_high,
    // and no colour bit is free. Flags are only added here, not taken away.
    switch (Psm(psm).transferBits) {
        case 32: {
            const bool had_alpha = HasValidAlpha();
            valid_alpha_low |= (~fbmsk & 0x0F000000) != 0;
            valid_alpha_high |= fbmsk < 0xF0000000;
            valid_rgb |= (~fbmsk & 0xFFFFFF) != 0;
            // A 24-bit target never held alpha, and 24-bit draws keep the top byte GS memory has.
            // Once a 32-bit draw makes its alpha count (and read back), the pixels that draw leaves
            // must hold that byte: it is loaded from GS memory before the draw, over the whole
            // texture, since the valid area grows to the bounds of what is drawn next.
            if (type == RenderTarget && !had_alpha && HasValidAlpha() && (TEX0.PSM & 0xF) == 1) {
                // Clearing bit 0 turns the 24-bit format into the 32-bit one with the same pixel
                // layout, so that the load below can reach the top byte.
                TEX0.PSM &= ~1u;
                RGBAMask m;
                // Channel bit 3 is alpha alone, so the colour that earlier draws left in the
                // texture isn't loaded over.
                m._u32 = 8;
                AddDirtyRectTarget(this, GSVector4i(0, 0, unscaled_size.x, unscaled_size.y), TEX0.PSM, TEX0.TBW, m,
                                   false);
                // Loaded at once rather than left pending, so that the draw lands on top of it.
                Update(false);
            }
            break;
        }
        case 24:
            valid_rgb |= (~fbmsk & 0xFFFFFF) != 0;
            break;
        case 16:
            // The mask is ignored for 16-bit formats: a draw marks colour and both halves of alpha
            // whatever it protects.
            valid_rgb = valid_alpha_low = valid_alpha_high = true;
            break;
        default:
            break;
    }
}

bool GSTextureCache::Target::HasValidBitsForFormat(u32 psm, bool req_color, bool req_alpha, bool) {
    // Can change the target as well as answer. A 32-bit read of a 24-bit target without alpha
    // turns it into a 32-bit one and queues the alpha load, which stays pending until the target's
    // next Update.
    switch (psm) {
        case PSMT4:
            // The pixels of a 4-bit texture are spread over the whole 32-bit word, so colour and
            // both halves of alpha must hold.
            return valid_rgb && valid_alpha_low && valid_alpha_high;
        case PSMT4HH:
            return valid_alpha_high;
        case PSMT4HL:
            return valid_alpha_low;
        case PSMT8H:
            return valid_alpha_low || valid_alpha_high;
        default:
            break;
    }
    if (!HasValidAlpha() && req_alpha) {
        if (!valid_rgb)
            return false;
        if ((TEX0.PSM & 0xE) == 0 && (psm & 0xF) == 0) {
            // The 24-bit target is read as 32-bit: its alpha comes from GS memory.
            TEX0.PSM &= ~1u;
            // An alpha load that is already queued isn't queued twice.
            if (!(dirty.GetDirtyChannels() & 8)) {
                RGBAMask m;
                m._u32 = 8;
                AddDirtyRectTarget(this, valid, TEX0.PSM, TEX0.TBW, m, false);
            }
            return true;
        }
        return false;
    }
    return (valid_rgb || !req_color) && (HasValidAlpha() || !req_alpha);
}

void GSTextureCache::Target::ResizeDrawn(const GSVector4i& r) {
    drawn = gstc::Clamp(drawn, r);
}

void GSTextureCache::Target::UpdateDrawn(const GSVector4i& r, bool can_resize) {
    // The first draw sets the area, clipped to valid, so valid has to be set before this or the
    // area comes out empty. Later draws only widen it, and only with can_resize.
    drawn_bits = 0xFFFFFFFF;
    last_write = GSState::s_n;
    if (drawn.rempty())
        drawn = gstc::Clamp(r, valid);
    else if (can_resize)
        drawn = gstc::Union(drawn, r);
}

void GSTextureCache::Target::ResizeValidity(const GSVector4i& r) {
    // Can only shrink the two areas. A zero valid area means nothing has been set yet and is left
    // that way.
    if (gstc::IsZero(valid))
        return;
    valid = gstc::Clamp(valid, r);
    drawn = gstc::Clamp(drawn, r);
    end_block = GSLocalMemory::GetEndBlockAddress(TEX0.TBP0, TEX0.TBW, TEX0.PSM, valid);
}

void GSTextureCache::Target::UpdateValidity(const GSVector4i& r, bool can_resize) {
    // Counterpart of ResizeValidity: the area is set or grows, but doesn't shrink. end_block is
    // derived from valid, so both methods measure it again.
    if (gstc::IsZero(valid))
        valid = r;
    else if (can_resize)
        valid = gstc::Union(valid, r);
    end_block = GSLocalMemory::GetEndBlockAddress(TEX0.TBP0, TEX0.TBW, TEX0.PSM, valid);
}

namespace {
void RescaleAlpha(GSTextureCache::Target* t, ShaderConvert shader) {
    // Zero alpha is zero in either form, so no pass is needed; the callers still flip their flag.
    if (t->alpha_max <= 0)
        return;
    // The whole texture changes form, not only the valid area: rows an upload loaded past it (a
    // target made shorter than the memory it was filled from) hold the same form, and become valid
    // as soon as a draw reaches them. A draw from a frame that starts inside the target takes them
    // as they are, without loading them again.
    GSTexture* tex = g_gs_device->CreateCompatible(t->texture, t->texture->GetSize(), false, true);
    if (!tex)
        return;
    g_gs_device->StretchRect(t->texture, GSTextureCache::FullSrcRect, tex, GSVector4(t->texture->GetRect()),
                             ShaderConvertSelector(shader, 0xF), Filter::Nearest);
    g_gs_device->Recycle(t->texture);
    t->texture = tex;
}
}  // namespace

void GSTextureCache::Target::ScaleRTAlpha() {
    // The flag keeps a second call from doubling the alpha twice. Depth targets have no alpha form
    // to change.
    if (rt_alpha_scaled || type != RenderTarget)
        return;
    RescaleAlpha(this, ShaderConvert::RTA_CORRECTION);
    rt_alpha_scaled = true;
}

void GSTextureCache::Target::UnscaleRTAlpha() {
    if (!rt_alpha_scaled || type != RenderTarget)
        return;
    RescaleAlpha(this, ShaderConvert::RTA_DECORRECTION);
    rt_alpha_scaled = false;
}

bool GSTextureCache::Target::ResizeTexture(int new_width, int new_height, bool recycle_old, bool use_rect,
                                           GSVector4i rect, bool keep_old) {
    // Sizes come in GS pixels and are rounded up in device pixels: 225 rows at scale 1.5 make 338.
    const int W = static_cast<int>(std::ceil(static_cast<float>(new_width) * scale));
    const int H = static_cast<int>(std::ceil(static_cast<float>(new_height) * scale));
    const int w = texture->GetWidth(), h = texture->GetHeight();
    // With use_rect the contents are stretched into rect even when the size stays the same, so
    // that case goes on.
    if (W == w && H == h && !use_rect)
        return true;
    // When either side grows, the new texture is cleared first, because the copy fills only the
    // part the old one covered.
    const bool clear = W != w ? (w < W || h < H) : (h < H);
    GSTexture* tex = g_gs_device->CreateCompatible(texture, W, H, clear, true);
    // On failure the target keeps its old texture and size, and nothing has been counted yet.
    if (!tex) {
        Console.Error("(ResizeTexture) Failed to allocate %dx%d texture from %dx%d texture", w, h, W, H);
        return false;
    }
    const GSVector4i common(0, 0, std::min(W, w), std::min(H, h));
    const bool depth_like = texture->IsDepthStencil() || texture->GetFormat() == GSTexture::Format::DepthColor;
    // Only a texture that holds pixels is copied. A cleared one passes on its clear value and an
    // invalidated one only its state, which saves the copy.
    switch (texture->GetState()) {
        case GSTexture::State::Cleared:
            if (tex->IsDepthStencil() || tex->GetFormat() == GSTexture::Format::DepthColor)
                g_gs_device->ClearDepth(tex, texture->GetClearDepth());
            else
                g_gs_device->ClearRenderTarget(tex, texture->GetClearColor());
            break;
        case GSTexture::State::Invalidated:
            g_gs_device->InvalidateRenderTarget(tex);
            break;
        case GSTexture::State::Dirty: {
            const GSVector4i dr = use_rect ? rect : common;
            if (depth_like) {
                // Depth kept at native size while rendering is upscaled is smoothed as it is
                // stretched; other depth is taken unfiltered, so that no values arise between two
                // surfaces.
                const bool linear =
                    kept_native && scale < g_texture_cache->GetRenderer().GetUpscaleMultiplier();
                g_gs_device->StretchRectAuto(texture, tex, GSVector4(dr), linear ? Filter::Linear : Filter::Nearest);
            } else if (use_rect) {
                g_gs_device->StretchRectAuto(texture, tex, GSVector4(dr), Filter::Nearest);
            } else {
                // Nothing is scaled here: pixels keep their position, and what lies outside the
                // common area is cut off.
                g_gs_device->CopyRect(texture, tex, common, 0, 0);
            }
            break;
        }
    }
    if (keep_old) {
        // With keep_old the old texture is neither recycled nor deleted, so both stay counted.
        g_texture_cache->AddTargetMemory(static_cast<s64>(tex->GetMemUsage()));
    } else {
        g_texture_cache->AddTargetMemory(static_cast<s64>(tex->GetMemUsage()) -
                                         static_cast<s64>(texture->GetMemUsage()));
        if (recycle_old)
            g_gs_device->Recycle(texture);
        else
            delete texture;
    }
    unscaled_size = {new_width, new_height};
    texture = tex;
    return true;
}

void GSTextureCache::Target::RearrangeTarget(u32 new_width, bool recycle) {
    // Lays the target's pages out again for a buffer new_width pages wide. Pages keep their order
    // in memory; only their positions in the texture change.
    if (!s_target_rearrangement || new_width == 0 || TEX0.TBW == 0 || TEX0.TBW == new_width)
        return;
    const GSVector2i pg = Psm(TEX0.PSM).pageSize;
    const int columns = std::min<int>(static_cast<int>(TEX0.TBW) * 64, (valid.z + pg.x - 1) & ~(pg.x - 1)) / pg.x;
    const int rows = ((valid.w + pg.y - 1) & ~(pg.y - 1)) / pg.y;
    const int n = columns * rows;
    // Pending loads are made first: their rectangles are in the old layout, and the pages they
    // cover are about to move.
    Update(false);
    std::vector<GSDevice::MultiStretchRect> rects(static_cast<size_t>(std::max(n, 0)));
    GSVector4i dst_union(0, 0, 0, 0);
    const float sw = static_cast<float>(unscaled_size.x), sh = static_cast<float>(unscaled_size.y);
    for (int i = 0; i < n; i++) {
        // With 64x32 pages, page 9 of a buffer 10 pages wide lies at (576, 0); for a width of 8 it
        // goes to (64, 32).
        const int sx = (i % static_cast<int>(TEX0.TBW)) * pg.x, sy = (i / static_cast<int>(TEX0.TBW)) * pg.y;
        const int dx = (i % static_cast<int>(new_width)) * pg.x, dy = (i / static_cast<int>(new_width)) * pg.y;
        GSDevice::MultiStretchRect& m = rects[static_cast<size_t>(i)];
        // Sources are fractions of the texture and destinations are device pixels, hence the
        // division by the unscaled size here and the call to Scaled below.
        m.src_rect = GSVector4(static_cast<float>(sx) / sw, static_cast<float>(sy) / sh,
                               static_cast<float>(sx + pg.x) / sw, static_cast<float>(sy + pg.y) / sh);
        m.dst_rect = gstc::Scaled(GSVector4i(dx, dy, dx + pg.x, dy + pg.y), scale);
        m.src = texture;
        m.filter = Filter::Nearest;
        m.wmask = 0xF;
        dst_union = gstc::Union(dst_union, GSVector4i(dx, dy, dx + pg.x, dy + pg.y));
    }
    const int W = dst_union.z, H = dst_union.w;
    const int iscale = static_cast<int>(scale);
    GSTexture* tex = g_gs_device->CreateCompatible(texture, W * iscale, H * iscale, false, true);
    // The old texture stays in use if the allocation fails; the pending loads have been made by
    // then.
    if (!tex) {
        Console.WriteLn("TC: Failed to create target for rearrangement of %x!", static_cast<u32>(TEX0.TBP0));
        return;
    }
    const u32 bits = Psm(TEX0.PSM).bitsPerPixel == 16 ? 16 : 32;
    const auto sel = GSDevice::SelectStretchRectAuto(texture->GetFormat(), tex->GetFormat(), Filter::Nearest, bits,
                                                     bits).first;
    if (n > 0)
        g_gs_device->DrawMultiStretchRects(rects.data(), static_cast<u32>(n), tex, sel);
    g_texture_cache->AddTargetMemory(static_cast<s64>(tex->GetMemUsage()) - static_cast<s64>(texture->GetMemUsage()));
    if (recycle)
        g_gs_device->Recycle(texture);
    else
        delete texture;
    texture = tex;
    // The whole bounding box of the moved pages now counts as valid, with any gap that a partly
    // filled last page row leaves.
    valid = GSVector4i(0, 0, W, H);
    unscaled_size = {W, H};
}

GSTextureCache::Target* GSTextureCache::Target::Create(GIFRegTEX0 TEX0, int w, int h, float scale, int type,
                                                       bool clear) {
    const int dw = static_cast<int>(std::ceil(static_cast<float>(w) * scale));
    const int dh = static_cast<int>(std::ceil(static_cast<float>(h) * scale));
    GSTexture* tex =
        type == DepthStencil
            ? g_gs_device->FetchSurface(g_gs_device->GetDepthStencilUsage(), dw, dh, 1, GSTexture::Format::DepthStencil,
                                        clear, true)
            : g_gs_device->FetchSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, dw, dh, 1,
                                        GSTexture::Format::Color, clear, true);
    if (!tex)
        return nullptr;
    // Only base, width and format are taken over. The other fields of TEX0 describe a texture, not
    // a buffer, and aren't copied.
    GIFRegTEX0 t0;
    t0.TBP0 = TEX0.TBP0;
    t0.TBW = TEX0.TBW;
    t0.PSM = TEX0.PSM;
    // Marks a target made at scale 1 while the renderer upscales; ResizeTexture reads this to
    // choose its filter for depth.
    const bool kept_native = scale == 1.0f && g_texture_cache->GetRenderer().GetUpscaleMultiplier() > 1.0f;
    Target* t = new Target(t0, type, {w, h}, scale, tex, kept_native);
    // The bytes counted here are taken off again by the destructor, so the two must stay in step.
    // The target is listed before its caller fills it, which is why PreloadTarget skips dst in its
    // scans.
    g_texture_cache->AddTargetMemory(static_cast<s64>(tex->GetMemUsage()));
    g_texture_cache->InsertTarget(t);
    return t;
}

// --- target-height cache ---

GSVector2T<int> GSTextureCache::GetTargetSize(u32 bp, u32 fbw, u32 psm, int min_width, int min_height,
                                              bool can_grow) {
    // Packs 14 bits of base, 6 of width and 6 of format: base 0x1000, width 10 and format 0 give
    // 0x29000. HasTargetInHeightCache must build its key the same way or it would miss these
    // entries.
    const u32 key = (bp & 0x3FFF) | ((fbw & 0x3F) << 14) | ((psm & 0x3F) << 20);
    for (auto it = m_target_heights.begin(); it != m_target_heights.end(); ++it) {
        TargetHeightElem& e = *it;
        if (e.bits != key)
            continue;
        // Without can_grow the recorded size is returned as it is, even where it is smaller than
        // the minimum asked for.
        if (can_grow) {
            e.width = std::max(e.width, min_width);
            e.height = std::max(e.height, min_height);
        }
        // A hit goes to the front with age 0, as a new entry does, so the list stays ordered by
        // use.
        m_target_heights.MoveFront(it.Index());
        e.age = 0;
        return {e.width, e.height};
    }
    MakeRoomInHeightCache();
    m_target_heights.InsertFront(TargetHeightElem{key, min_width, min_height, 0});
    return {min_width, min_height};
}

bool GSTextureCache::HasTargetInHeightCache(u32 bp, u32 fbw, u32 psm, u32 max_age, bool move_front) {
    const u32 key = (bp & 0x3FFF) | ((fbw & 0x3F) << 14) | ((psm & 0x3F) << 20);
    for (auto it = m_target_heights.begin(); it != m_target_heights.end(); ++it) {
        if (it->bits != key)
            continue;
        // An entry that is too old ends the search as a miss. Unlike GetTargetSize, a hit here
        // doesn't reset the age.
        if (it->age > max_age)
            return false;
        if (move_front)
            m_target_heights.MoveFront(it.Index());
        return true;
    }
    return false;
}

GSVector2T<int> GSTextureCache::ScaleRenderTargetSize(const GSVector2T<int>& size, float scale) {
    // Rounds up so that a fractional scale doesn't cut the last row or column: 641 at 1.5 is 961.5
    // and becomes 962. Create and ResizeTexture round the same way, which keeps the sizes
    // comparable.
    return {static_cast<int>(std::ceil(static_cast<float>(size.x) * scale)),
            static_cast<int>(std::ceil(static_cast<float>(size.y) * scale))};
}

GSTextureCache::RescaleHelper::RescaleHelper(const GSVector2T<int>& size_, float scale_)
    : size(size_), scale(scale_) {}

void GSTextureCache::RescaleHelper::CalcRescale(const Target* t) {
    // The new size covers both the wanted size and the target's, so nothing is cut. rect is where
    // the old contents go, in device pixels at the helper's scale, and leaves part of the new
    // texture free when grows is set.
    grows = t->unscaled_size.x < size.x || t->unscaled_size.y < size.y;
    new_size = {std::max(size.x, t->unscaled_size.x), std::max(size.y, t->unscaled_size.y)};
    new_scaled_size = ScaleRenderTargetSize(new_size, scale);
    rect = GSVector4(0.0f, 0.0f, std::ceil(scale * static_cast<float>(t->unscaled_size.x)),
                     std::ceil(scale * static_cast<float>(t->unscaled_size.y)));
}

void GSTextureCache::RescaleHelper::SetNewSize(const GSVector2T<int>& size_, float scale_) {
    // The scaled size uses the scale passed in, not the one stored in the helper; rect and grows
    // stay as CalcRescale left them.
    new_size = size_;
    new_scaled_size = ScaleRenderTargetSize(size_, scale_);
}

// --- creation and preload ---

GSTextureCache::Target* GSTextureCache::CreateTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size,
                                                     const GSVector2T<int>& valid_size, float scale, int type,
                                                     bool used, u32 fbmask, bool is_frame, bool preload,
                                                     bool preserve_target, GSVector4i draw_rect, Source* src) {
    // An empty size gives null, as a failed allocation does below, so a caller has to check the
    // result.
    if (size.x <= 0 || size.y <= 0)
        return nullptr;
    Target* dst = Target::Create(TEX0, size.x, size.y, scale, type, true);
    if (!dst)
        return nullptr;
    // A true result means that GS memory was just cleared over the buffer: the texture's own clear
    // can stand, and the queued loads are dropped further down unless this is a frame.
    const bool cleared = PreloadTarget(TEX0, size, valid_size, is_frame, preload, preserve_target, draw_rect, dst, src);
    if (type == RenderTarget && used)
        gstc::StaleWrappedRows(*this, dst, TEX0.TBP0, TEX0.TBW, TEX0.PSM, draw_rect);
    dst->used |= used;
    dst->is_frame = is_frame;
    const u32 psm = TEX0.PSM;
    const GSPixelFormatInfo& info = Psm(psm);
    if (!is_frame) {
        // A set bit in fbmask is protected: 0xFF000000 on a format that uses all 32 bits leaves
        // 0x00FFFFFF, so the draw counts for colour but not for alpha. Depth counts as colour
        // whatever the mask says.
        const u32 written = info.colorBitMask & ~fbmask;
        const u32 dirty_ch = dst->dirty.GetDirtyChannels();
        dst->valid_rgb |= info.isDepth || (written & 0xFFFFFF) != 0 || (dirty_ch & 7) != 0;
        for (Target* p : m_dst[1 - type]) {
            if (p->TEX0.TBP0 != dst->TEX0.TBP0 || Psm(p->TEX0.PSM).bitsPerPixel != info.bitsPerPixel)
                continue;
            // The loop stops at the first target of the other type with the same base and pixel
            // size. It is marked only when its own colour isn't valid and dst's is.
            if (!p->valid_rgb && dst->valid_rgb)
                p->dst_matched = true;
            break;
        }
        // Above 0xFFFFFF at least one alpha bit is written. 16-bit formats have a single alpha
        // bit, so both halves get the same flag.
        if (written > 0xFFFFFF) {
            if (info.transferBits != 24) {
                dst->valid_alpha_high |= written > 0x0FFFFFFF;
                if (info.transferBits == 16)
                    dst->valid_alpha_low = dst->valid_alpha_high;
                else
                    dst->valid_alpha_low |= (written & 0x0F000000) != 0;
            }
        } else if ((dirty_ch & 8) && info.transferBits != 24) {
            // Here the draw writes no alpha and only a load from GS memory can supply it. With a
            // preload that wasn't a clear, the newest transfer that matches this buffer decides
            // which halves of alpha are there.
            if (!preload || cleared) {
                dst->valid_alpha_low = dst->valid_alpha_high = true;
            } else {
                auto& list = m_renderer.GetTransferList();
                const u32 e = GSLocalMemory::GetUnwrappedEndBlockAddress(TEX0.TBP0, TEX0.TBW, psm,
                                                                         GSVector4i(0, 0, size.x, size.y));
                for (auto it = list.rbegin(); it != list.rend(); ++it) {
                    const GIFRegBITBLTBUF& b = it->blit;
                    const bool matches =
                        b.DBP == TEX0.TBP0 && GSUtil::HasCompatibleBits(static_cast<u32>(b.DPSM), psm) &&
                        (b.DBW == TEX0.TBW ||
                         (GSLocalMemory::GetUnwrappedEndBlockAddress(b.DBP, b.DBW, b.DPSM, it->rect) >= e &&
                          static_cast<int>(b.DBW) * 64 == it->rect.z));
                    if (matches) {
                        // A PSMT4HL upload brings only the lower half of alpha and PSMT4HH only
                        // the upper; another format counts for both.
                        dst->valid_alpha_high |= b.DPSM != PSMT4HL;
                        dst->valid_alpha_low |= b.DPSM != PSMT4HH;
                        break;
                    }
                    // Only the newest transfers say anything about this buffer's alpha.
                    if (GSState::s_transfer_n > it->draw + 100)
                        break;
                }
            }
        }
    }
    // The texture was created cleared, so loading the same clear from GS memory would only repeat
    // it. A frame keeps its queued load.
    if (cleared && !is_frame)
        dst->dirty.clear();
    dst->renderer_counter = 0;
    dst->last_draw = GSState::s_n;
    // A target that took contents in while it was made (GS memory loaded, an older target's pixels
    // copied over) is stamped as one whose dirty areas are still pending: the draw must not take it
    // for a bare clear whose alpha form it may simply forget.
    if (!dst->dirty.empty() || dst->texture->GetState() == GSTexture::State::Dirty)
        dst->last_draw = GSState::s_n + 1;
    else if (info.isDepth)
        dst->last_draw = GSState::s_n + 1;
    else if (GSUtil::GetChannelMask(psm) & 8) {
        // Doubled alpha is free only while the texture holds nothing but its clear; contents an
        // older target handed over keep the form they came in.
        if (dst->texture->GetState() == GSTexture::State::Cleared)
            dst->rt_alpha_scaled = true;
    } else {
        dst->last_draw = GSState::s_n + 1;
    }
    // Runs after last_draw is set, because the merge compares that stamp with the other targets'
    // to tell whose pixels are newer.
    if (GSConfig.TextureInsideRt != 0) {
        CombineAlignedInsideTargets(dst, src);
        // Targets inside it handed their pixels over: as for contents loaded while it was made.
        if (dst->last_draw == GSState::s_n && dst->texture->GetState() == GSTexture::State::Dirty)
            dst->last_draw = GSState::s_n + 1;
    }
    return dst;
}

namespace {
// The conversion that carries colour target `from`'s pixels into `to` in the alpha form `to` keeps
// (one keeps its alpha doubled, the other as the GS stores it), COPY when the two agree or the copy
// writes no alpha. A doubled `to` cannot take alpha above 128 and goes back to GS units first; the
// alpha range it tracks grows by what it takes in, so a later change of form converts it too.
ShaderConvert AlphaFormShader(GSTextureCache::Target* from, GSTextureCache::Target* to, u32 wmask) {
    // Depth has no alpha form, and the forms don't matter to a copy that masks alpha out.
    if (from->type != GSTextureCache::RenderTarget || to->type != GSTextureCache::RenderTarget || !(wmask & 8))
        return ShaderConvert::COPY;
    // Done before the range grows: UnscaleRTAlpha skips its pass when alpha_max is 0, so it is
    // judged on what the target held before this copy, not on what it takes in.
    if (to->rt_alpha_scaled && !from->rt_alpha_scaled && from->alpha_max > 128)
        to->UnscaleRTAlpha();
    to->alpha_max = std::max(to->alpha_max, from->alpha_max);
    to->alpha_min = std::min(to->alpha_min, from->alpha_min);
    if (from->rt_alpha_scaled == to->rt_alpha_scaled)
        return ShaderConvert::COPY;
    return from->rt_alpha_scaled ? ShaderConvert::RTA_DECORRECTION : ShaderConvert::RTA_CORRECTION;
}

// Device rectangle `sr` of from's texture copied to (dx, dy) of to's texture in to's alpha form.
void CopyInAlphaForm(GSTextureCache::Target* from, GSTextureCache::Target* to, const GSVector4i& sr, int dx, int dy) {
    // A plain copy takes the device rectangle as it is. The converting draw needs its source as
    // fractions of the texture, and its destination has the same size so that nothing is
    // resampled. The shader is chosen first, since that step may convert the destination.
    const ShaderConvert shader = AlphaFormShader(from, to, 0xF);
    if (shader == ShaderConvert::COPY) {
        g_gs_device->CopyRect(from->texture, to->texture, sr, static_cast<u32>(dx), static_cast<u32>(dy));
        return;
    }
    const float w = static_cast<float>(from->texture->GetWidth()), h = static_cast<float>(from->texture->GetHeight());
    g_gs_device->StretchRect(from->texture,
                             GSVector4(static_cast<float>(sr.x) / w, static_cast<float>(sr.y) / h,
                                       static_cast<float>(sr.z) / w, static_cast<float>(sr.w) / h),
                             to->texture,
                             GSVector4(static_cast<float>(dx), static_cast<float>(dy),
                                       static_cast<float>(dx + sr.width()), static_cast<float>(dy + sr.height())),
                             ShaderConvertSelector(shader, 0xF), Filter::Nearest);
}
}  // namespace

void GSTextureCache::CombineAlignedInsideTargets(Target* dst, Source* src) {
    // Takes targets that lie wholly within dst's block range into dst and erases them, so that one
    // record stands for that memory.
    if (GSConfig.TextureInsideRt == 0)
        return;
    const GSPixelFormatInfo& di = Psm(dst->TEX0.PSM);
    const u32 dbw = std::max<u32>(dst->TEX0.TBW, 1);
    FastList<Target*>& list = m_dst[dst->type];
    for (auto it = list.begin(); it != list.end();) {
        Target* t = *it;
        // Candidates come from dst's own type and have its pixel size, start and end inside its
        // range, and share its width or are one page wide. Otherwise their pages couldn't be
        // placed by moving whole pages.
        if (t == dst || t->TEX0.TBP0 < dst->TEX0.TBP0 || dst->UnwrappedEndBlock() < t->UnwrappedEndBlock() ||
            !(t->TEX0.TBW == dst->TEX0.TBW || t->TEX0.TBW == 1) ||
            Psm(t->TEX0.PSM).bitsPerPixel != di.bitsPerPixel) {
            ++it;
            continue;
        }
        // With dst 10 pages wide, a target 23 pages after its base starts in column 3 of page row
        // 2.
        const u32 pages = (t->TEX0.TBP0 - dst->TEX0.TBP0) / 32;
        const u32 o = pages % dbw;
        // A target that would cross dst's right edge is left alone: from column 9 of 10, a width
        // of two pages would need 11.
        if (dst->TEX0.TBW < o + (static_cast<u32>(t->valid.z) + di.pageSize.x - 1) / di.pageSize.x) {
            ++it;
            continue;
        }
        // Where t's drawn rows land in dst: moved by whole pages. A one-page-wide t narrower than dst
        // keeps its later rows of pages in the pages that follow, which dst holds beside one another
        // (wrapping onto its next row of pages), not below: each row of t's pages moves on its own.
        const int pw = di.pageSize.x, ph = di.pageSize.y;
        const bool banded = t->TEX0.TBW != dst->TEX0.TBW && dbw > 1 && !t->drawn.rempty() && t->drawn.z <= pw &&
                            t->drawn.y / ph != (t->drawn.w - 1) / ph;
        struct Band {
            GSVector4i from, to;
        };
        Band bands[64];  // a page row is at least 32 rows, GS buffers at most 2048
        size_t n_bands = 0;
        if (banded) {
            // Cuts only the drawn rows, one band for each page row they touch, so the first and
            // last band may be shorter than a page.
            for (int k = t->drawn.y / ph; k <= (t->drawn.w - 1) / ph && n_bands < std::size(bands); k++) {
                const u32 p = pages + static_cast<u32>(k);
                const GSVector4i from(t->drawn.x, std::max(t->drawn.y, k * ph), t->drawn.z,
                                      std::min(t->drawn.w, (k + 1) * ph));
                // With 64x32 pages, dst 4 pages wide and t at page 5, t's page row 0 goes to x 64,
                // y 32 and its row 1, which is page 6, to x 128, y 32. by takes off k * ph because
                // the band's own y already contains it.
                const int bx = static_cast<int>(p % dbw) * pw, by = static_cast<int>(p / dbw) * ph - k * ph;
                bands[n_bands++] = {from, GSVector4i(from.x + bx, from.y + by, from.z + bx, from.w + by)};
            }
        } else {
            const int ox = static_cast<int>(o) * pw;
            const int oy = static_cast<int>(pages / dbw) * ph;
            bands[n_bands++] = {t->drawn, GSVector4i(t->drawn.x + ox, t->drawn.y + oy, t->drawn.z + ox,
                                                     t->drawn.w + oy)};
        }
        // M bounds the bands in dst's pixels. The overlap test below and dst's valid and drawn
        // areas work from it.
        GSVector4i M = bands[0].to;
        for (size_t i = 1; i < n_bands; i++)
            M = gstc::Union(M, bands[i].to);
        // Where dst is still to load GS memory (all of it, when it was just made over a picture
        // memory holds), what t drew and has not written back is newer than what dst will hold,
        // however the two are stamped.
        const bool dst_loads_under =
            !dst->dirty.empty() &&
            gstc::Intersects(dst->dirty.GetTotalRect(dst->TEX0, GSVector2i{dst->unscaled_size.x, dst->unscaled_size.y}), M);
        // Past this point t is erased whether or not it is copied. Its pixels are dropped when it
        // drew nothing, or when dst is at least as new, their valid areas meet, and no load waits
        // in dst under them.
        if ((t->last_draw > dst->last_draw || !gstc::Intersects(t->valid, dst->valid) || dst_loads_under) &&
            !t->drawn.rempty()) {
            // t's own pending loads go in first, so that the copy takes its current pixels.
            t->Update(false);
            // Loaded after the copy, memory would replace t's pixels.
            dst->Update(false);
            const float tw = static_cast<float>(t->unscaled_size.x), th = static_cast<float>(t->unscaled_size.y);
            const bool alpha = t->HasValidAlpha() && (GSUtil::GetChannelMask(t->TEX0.PSM) & 8);
            // Only channels that t really holds are copied; dst keeps its own for the rest.
            const u32 wmask = (t->valid_rgb ? 7u : 0u) | (alpha ? 8u : 0u);
            const ShaderConvert shader = dst->type == DepthStencil ? ShaderConvert::COPY : AlphaFormShader(t, dst, wmask);
            for (size_t i = 0; i < n_bands; i++) {
                const GSVector4i& f = bands[i].from;
                const GSVector4 sr(static_cast<float>(f.x) / tw, static_cast<float>(f.y) / th,
                                   static_cast<float>(f.z) / tw, static_cast<float>(f.w) / th);
                const GSVector4 dr = gstc::Scaled(bands[i].to, dst->scale);
                if (dst->type == DepthStencil)
                    g_gs_device->StretchRectAuto(t->texture, sr, dst->texture, dr, Filter::Nearest, 32, 32);
                else if (shader == ShaderConvert::COPY)
                    g_gs_device->StretchRectAutoMask(t->texture, sr, dst->texture, dr, t->valid_rgb, t->valid_rgb,
                                                     t->valid_rgb, alpha);
                else
                    g_gs_device->StretchRect(t->texture, sr, dst->texture, dr, ShaderConvertSelector(shader, wmask),
                                             Filter::Nearest);
            }
            dst->valid_rgb |= t->valid_rgb;
            dst->valid_alpha_low |= t->valid_alpha_low;
            dst->valid_alpha_high |= t->valid_alpha_high;
            // The record grows with the pixels. end_block and drawn come after valid, because one
            // is measured from it and the other clipped to it.
            dst->valid = gstc::IsZero(dst->valid) ? M : gstc::Union(dst->valid, M);
            dst->end_block = GSLocalMemory::GetEndBlockAddress(dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, dst->valid);
            dst->drawn = dst->drawn.rempty() ? gstc::Clamp(M, dst->valid) : gstc::Union(dst->drawn, M);
            dst->last_write = std::max(dst->last_write, t->last_write);
        }
        if (src && src->from_target == t) {
            // The source keeps drawing from the texture it had; it now stands for part of dst.
            src->texture = t->texture;
            // With from_target set and the texture no longer shared, the source's destructor
            // recycles it and takes its bytes off the target count, where t had entered them. The
            // null pointer below keeps t from doing the same.
            src->from_target = dst;
            src->target_direct = false;
            src->shared_texture = false;
            t->texture = nullptr;
        }
        // Hands back the next element, so the loop doesn't advance by itself on this path.
        it = EraseTarget(dst->type, it);
    }
}

void GSTextureCache::ResizeTarget(Target* t, GSVector4i rect, u32 tbp, u32 psm, u32 tbw) {
    // Grows only a target whose valid area already fills its texture in both directions; one with
    // room left returns here.
    if (t->valid.z < t->unscaled_size.x || t->valid.w < t->unscaled_size.y)
        return;
    const int dx = rect.z - t->valid.z, dy = rect.w - t->valid.w;
    // Growth of a single pixel isn't worth a new texture and is ignored.
    if (dx <= 1 && dy <= 1)
        return;
    RGBAMask m;
    m._u32 = GSUtil::GetChannelMask(t->TEX0.PSM);
    const GSVector4i v = t->valid;
    // The new area is an L made of two strips: growing (0, 0, 640, 224) to 704x448 marks (0, 224,
    // 704, 448), corner included, and then (640, 0, 704, 224).
    AddDirtyRectTarget(t, GSVector4i(v.x, v.w, v.z + std::max(dx, 0), v.w + std::max(dy, 0)), t->TEX0.PSM, t->TEX0.TBW,
                       m, false);
    AddDirtyRectTarget(t, GSVector4i(v.z, v.y, v.z + std::max(dx, 0), v.w), t->TEX0.PSM, t->TEX0.TBW, m, false);
    const int W = v.z + std::max(dx, 0), H = v.w + std::max(dy, 0);
    if (dx > 2 || dy > 2 || gstc::IsZero(t->valid)) {
        t->valid = gstc::IsZero(t->valid) ? GSVector4i(0, 0, W, H) : gstc::Union(t->valid, GSVector4i(v.x, v.y, W, H));
        t->end_block = GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);
    }
    // Recorded in the height cache so that a later target with this base, width and format can
    // start out large enough.
    GetTargetSize(tbp, tbw, psm, W, H, true);
    // Neither side shrinks. The old contents keep their place, and the marked strips are loaded at
    // the next Update.
    t->ResizeTexture(std::max(W, t->unscaled_size.x), std::max(H, t->unscaled_size.y), true, false, GSVector4i(), false);
}

void GSTextureCache::PreloadFromLowerHalf(Target* t, Target* dst, bool preserve_target) {
    // t held two buffers, one below the other. Its lower half becomes dst's contents, moved up by
    // half t's height, and t is cut to the upper half whether or not anything was copied.
    const int half = t->valid.w / 2;
    const GSVector4i H(t->valid.x, t->valid.y, t->valid.z, half);
    // Copies only when contents are to be kept, scale and type agree, and t drew below its upper
    // half. The equal scale is what lets the pixels move without being resampled.
    if (preserve_target && t->scale == dst->scale && t->type == dst->type && !gstc::Inside(t->drawn, H)) {
        GSVector4i L(H.x, H.y + half, H.z, H.w + half);
        // Limited to what t drew and to the size dst has. With t 640x896 and dst 640x448, L is at
        // most (0, 448, 640, 896), and up is the same area 448 rows higher.
        L = gstc::Clamp(gstc::Clamp(L, t->drawn),
                        GSVector4i(0, half, dst->unscaled_size.x, dst->unscaled_size.y + half));
        const GSVector4i up(L.x, L.y - half, L.z, L.w - half);
        const GSVector4i t_dirty =
            t->dirty.empty() ? GSVector4i()
                             : t->dirty.GetTotalRect(t->TEX0, GSVector2i{t->unscaled_size.x, t->unscaled_size.y});
        if (!t->dirty.empty() && gstc::Inside(L, t_dirty)) {
            // GS memory is newer than t there anyway: dst loads it itself.
            RGBAMask mask;
            mask._u32 = GSUtil::GetChannelMask(dst->TEX0.PSM);
            AddDirtyRectTarget(dst, up, dst->TEX0.PSM, dst->TEX0.TBW, mask, false);
        } else {
            t->Update(false);
            // dst holds nothing but t's pixels, or also what it loaded elsewhere: it takes t's alpha
            // form, or t's pixels come over in its own.
            const bool all_from_t = gstc::Inside(dst->valid, up);
            // If dst shows nothing beyond the copied area, its queued loads would only be
            // overwritten, so they are dropped. Otherwise they go in before the copy, or they
            // would later cover t's pixels.
            if (all_from_t)
                dst->dirty.clear();
            else
                dst->Update(false);
            dst->valid_rgb = t->valid_rgb;
            dst->valid_alpha_low = t->valid_alpha_low;
            dst->valid_alpha_high = t->valid_alpha_high;
            if (all_from_t) {
                // Range and form are taken together, so CopyInAlphaForm finds equal forms and
                // makes a plain copy.
                dst->alpha_max = t->alpha_max;
                dst->alpha_min = t->alpha_min;
                dst->rt_alpha_scaled = t->rt_alpha_scaled;
            }
            const GSVector4i Ls(static_cast<int>(static_cast<float>(L.x) * t->scale),
                                static_cast<int>(static_cast<float>(L.y) * t->scale),
                                static_cast<int>(static_cast<float>(L.z) * t->scale),
                                static_cast<int>(static_cast<float>(L.w) * t->scale));
            // Each pixel lands half t's height further up: where the lower half's pixels start
            // below its first row or right of its first column, so do they in dst.
            const int dx = Ls.x, dy = static_cast<int>(static_cast<float>(up.y) * t->scale);
            const GSVector4i src_r = gstc::Intersect(Ls, t->texture->GetRect());
            // Cut to what fits in dst's texture from (dx, dy) on, after the cut to t's own
            // texture, so that the copy stays inside both.
            const GSVector4i fit(src_r.x, src_r.y,
                                 std::min(src_r.z, src_r.x + dst->texture->GetWidth() - dx),
                                 std::min(src_r.w, src_r.y + dst->texture->GetHeight() - dy));
            if (!fit.rempty())
                CopyInAlphaForm(t, dst, fit, dx, dy);
        }
    }
    // drawn is clipped to the new valid area and end_block measured from it, so t's range ends
    // with its upper half.
    t->valid = gstc::Clamp(t->valid, H);
    t->drawn = gstc::Clamp(t->drawn, t->valid);
    t->end_block = GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);
}

bool GSTextureCache::PreloadTarget(GIFRegTEX0 TEX0, const GSVector2T<int>& size, const GSVector2T<int>& valid_size,
                                   bool is_frame, bool preload, bool preserve_target, GSVector4i draw_rect,
                                   Target* dst, Source* src, u32 channels) {
    // Works in two steps: queue the parts of GS memory that dst must load, going by the record of
    // recent transfers, then settle the older targets that share its memory. Returns true only if
    // the data found was a clear.
    const u32 bp = TEX0.TBP0, bw = TEX0.TBW, psm = TEX0.PSM;
    const GSPixelFormatInfo& info = Psm(psm);
    const GSVector4i full(0, 0, size.x, size.y);
    const u32 E = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, full);
    RGBAMask mask;
    mask._u32 = GSUtil::GetChannelMask(psm) & channels;
    bool cleared = false, found = false;

    // No load is queued for depth with depth emulation off, or for a zero-width buffer larger than
    // one page. The older targets are still dealt with below.
    const bool skip = (s_depth_emulation_off && info.isDepth) ||
                      (bw == 0 && (size.x > info.pageSize.x || size.y > info.pageSize.y));
    if (!skip) {
        // Comes first because the scan of older targets below takes its area from dst's valid
        // rectangle.
        dst->UpdateValidity(GSVector4i(0, 0, valid_size.x, valid_size.y), true);
        auto& list = m_renderer.GetTransferList();
        if (is_frame || preload) {
            // Walks from the newest record back to the previous draw and no further: with s_n at
            // 100, records of draw 99 or later count.
            for (auto it = list.end(); it != list.begin();) {
                --it;
                if (it->draw + 1 < GSState::s_n)
                    break;
                if (it->transfer_type == 3 && it->blit.DBP == bp && it->blit.DBW == bw) {
                    // A clear of part of the buffer (its last rows, a band) leaves the rest of GS
                    // memory's picture, which the target must load.
                    cleared = gstc::Inside(GSVector4i(0, 0, valid_size.x, valid_size.y), it->rect);
                    // The clear is used up: a later target can't match the same record again.
                    list.erase(it);
                    break;
                }
            }
            // The whole buffer is queued even after a full clear. CreateTarget decides from the
            // return value whether to drop that load.
            AddDirtyRectTarget(dst, full, psm, bw, mask, info.transferBits > 15);
            found = cleared;
        } else if (!((!preserve_target && draw_rect == GSVector4i(0, 0, valid_size.x, valid_size.y)) ||
                     list.empty())) {
            // Reached when contents are to be kept or the draw doesn't cover the valid area
            // exactly. U collects the bounds of what recent transfers brought into the buffer,
            // newest first.
            GSVector4i U;
            bool have_u = false;
            const u64 newest = list.back().draw;
            for (size_t i = list.size(); i-- > 0;) {
                const GSState::GSTransferRecord& tr = list[i];
                // Age is measured from the newest transfer, not from the current draw, so a pause
                // in uploads doesn't hide the last ones.
                if (newest - tr.draw > 500)
                    break;
                const u32 dbp = tr.blit.DBP, dbw = tr.blit.DBW, dpsm = tr.blit.DPSM;
                const u32 t_end = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, dbw, dpsm, tr.rect);
                const u32 t_start = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, tr.rect);
                // Skips transfers whose blocks lie wholly before bp or after E, and formats that
                // aren't compatible with dst's.
                if (t_end < bp || t_start > E || !GSUtil::HasCompatibleBits(dpsm, psm))
                    continue;
                GSVector4i r;
                // There are three ways to find where the transfer lies in dst: translate it by
                // pages where the layouts allow, take its rectangle as it is for an equal base, or
                // let ComputeSurfaceOffset find it.
                if (CanTranslate(dbp, dbw, dpsm, tr.rect, bp, psm, bw)) {
                    if ((Psm(dpsm).isDepth != 0) == (info.isDepth != 0)) {
                        r = TranslateAlignedRectByPage(dst, dbp, dpsm, dbw, tr.rect, true);
                    } else {
                        // Colour and depth formats order the blocks within a page differently, so
                        // only whole pages can be matched: base and rectangle are both rounded out
                        // to page edges.
                        const GSVector2i pg = Psm(dpsm).pageSize;
                        r = TranslateAlignedRectByPage(dst, dbp & ~31u, dpsm, dbw,
                                                       gstc::AlignOutward(tr.rect, pg.x, pg.y), true);
                    }
                } else if (dbp == bp) {
                    r = tr.rect;
                } else {
                    SurfaceOffsetKey key{{{dpsm, dbp, dbw, tr.rect}, {psm, bp, bw, full}}};
                    r = ComputeSurfaceOffset(key).rect;
                }
                U = have_u ? gstc::Union(U, r) : r;
                have_u = true;
                // Stays true only while each transfer taken so far was a clear. One upload among
                // them turns it off for good, since found is true from then on.
                cleared = tr.transfer_type == 3 && (!found || cleared);
                // This transfer alone spans the buffer from bp to E, so older ones are hidden
                // under it and the search ends.
                if (bp >= dbp && t_end >= E) {
                    if (dbp == bp && dbw == bw && dpsm == psm)
                        dst->UpdateValidity(tr.rect, true);
                    // A record that starts and ends with the buffer is used up. One that runs on
                    // past it stays in the list, as it may hold data for another buffer.
                    if (dbp == bp && t_end == E)
                        list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    found = true;
                    break;
                }
                found = true;
                // The collected bounds already cover the buffer, so older transfers add nothing.
                if (gstc::Clamp(U, full) == full)
                    break;
            }
            if (have_u) {
                // U is a bounding box, so memory lying between two uploads is loaded as well. With
                // preserve_target the whole buffer is queued instead.
                const GSVector4i S = gstc::Clamp(U, full);
                if (!S.rempty())
                    AddDirtyRectTarget(dst, preserve_target ? full : S, psm, bw, mask, false);
            }
        }

    }

    // Older targets in the new one's range: replaced, cut to the rows above it, or merged into it.
    const GSVector4i R = dst->valid.rempty() ? GSVector4i(0, 0, valid_size.x, valid_size.y) : dst->valid;
    // R is dst's valid area, or the requested valid size when the step above was skipped and left
    // valid empty. Its last block, not the texture's, decides which older targets are touched.
    const u32 dbp = dst->TEX0.TBP0;
    const u32 De = GSLocalMemory::GetUnwrappedEndBlockAddress(dbp, bw, psm, R);
    if (info.isDepth) {
        // Both lists are searched, since a colour target may hold the same memory as the new depth
        // buffer.
        for (int type = 0; type < 2; type++) {
            for (auto it = m_dst[type].begin(); it != m_dst[type].end();) {
                Target* t = *it;
                const u32 te = t->UnwrappedEndBlock();
                if (t == dst || !t->OverlapsHelper(t->TEX0.TBP0, te, dbp, bw, psm, R) ||
                    !GSUtil::HasSharedBits(t->TEX0.PSM, psm)) {
                    ++it;
                    continue;
                }
                const u32 tw = std::max<u32>(t->TEX0.TBW, 1);
                const GSPixelFormatInfo& ti = Psm(t->TEX0.PSM);
                bool discard = false;
                if (t->TEX0.TBP0 < bp) {
                    // Pages from t's base to the new one. At equal width, po / tw is the page row
                    // in which the new buffer starts and po % tw its column.
                    const u32 po = (bp - t->TEX0.TBP0) / 32;
                    if (t->TEX0.TBW == bw && bw >= (po % tw) + static_cast<u32>(R.z) / 64 &&
                        GSConfig.TextureInsideRt != 0 && t->Inside(bp, bw, psm, dst->valid) &&
                        ti.bitsPerPixel == info.bitsPerPixel && GSUtil::HasSameSwizzleBits(t->TEX0.PSM, psm) &&
                        De <= te) {
                        // The new buffer lies inside an older one of the same depth and block layout
                        // (a colour buffer's words lie at other pixels of a depth buffer's pages): it
                        // takes the older one's place, contents and all. One whose rows run past the
                        // end of memory onto the older one's pages only wraps there (its end block,
                        // taken modulo the memory's size, passes the test above) and keeps its own base.
                        dst->TEX0.TBP0 = t->TEX0.TBP0;
                        // Base, areas and end block are taken over together, as they describe the
                        // same memory only as a set. t stays in its list, but its colour no longer
                        // counts as valid.
                        dst->valid = t->valid;
                        dst->drawn = t->drawn;
                        dst->end_block = t->end_block;
                        dst->valid_rgb = true;
                        t->valid_rgb = false;
                        t->dst_matched = true;
                        // dst was made at the new buffer's size and must first get t's, or the
                        // full-size copy below wouldn't fit.
                        if (dst->ResizeTexture(t->unscaled_size.x, t->unscaled_size.y, true, false, GSVector4i(), false)) {
                            const u32 bits = info.transferBits == 16 ? 16 : 32;
                            g_gs_device->StretchRectAuto(
                                t->texture, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), dst->texture,
                                gstc::Scaled(GSVector4i(0, 0, t->unscaled_size.x, t->unscaled_size.y), dst->scale),
                                Filter::Nearest, bits, info.transferBits);
                        }
                        // Ends the scan of this list only, not the outer loop over the types.
                        break;
                    }
                    if (t->TEX0.TBW == bw && bw >= (po % tw) + static_cast<u32>(R.z) / 64) {
                        // t keeps the rows above the new depth buffer.
                        const int rows = static_cast<int>(po / tw);
                        t->valid.w = std::min(t->valid.w, rows * ti.pageSize.y);
                        if (!t->valid.rempty()) {
                            t->valid.z = std::max(t->valid.z, t->valid.x);
                            t->valid.w = std::max(t->valid.w, t->valid.y);
                            t->drawn = gstc::Clamp(t->drawn, t->valid);
                            t->end_block =
                                GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);
                        }
                    }
                } else if (t->TEX0.TBP0 > bp && (t->TEX0.TBW == 0 || ((t->TEX0.TBP0 - bp) / 32) % t->TEX0.TBW == 0)) {
                    if (GSUtil::GetChannelMask(psm) == 7 && t->HasValidAlpha()) {
                        // A 24-bit depth buffer leaves the alpha it shares memory with.
                        if ((ti.isDepth != 0) == (info.isDepth != 0))
                            t->valid_rgb = false;
                    } else {
                        // Rows of t under the new buffer, counted in whole page rows. With De 4479
                        // blocks past t's base, (4479 + 31) / 32 is 140 pages: 14 rows of 10
                        // pages, so k is 448 with 32-row pages.
                        const int k = ti.pageSize.y * static_cast<int>(((De - t->TEX0.TBP0 + 31) / 32) / tw);
                        const GSVector4i Rp(R.x, R.y, R.z, R.w & ~(info.pageSize.y - 1));
                        // Measured with dst's height cut down to whole page rows. A reach of at
                        // most 15 blocks into t is less than half a page, and t is left as it is.
                        const bool small =
                            GSLocalMemory::GetEndBlockAddress(dbp, bw, psm, Rp) - t->TEX0.TBP0 + 1 <= 15;
                        // t survives without its top k rows: its base moves down past them, its
                        // valid height shrinks, and the remaining pixels move up to row 0 of a new
                        // texture.
                        if (!small && k < t->unscaled_size.y) {
                            t->TEX0.TBP0 = GSLocalMemory::GetStartBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM,
                                                                               GSVector4i(0, k, 0, 0));
                            t->valid.w -= k;
                            t->valid.w = std::max(t->valid.w, t->valid.y);
                            t->drawn = gstc::Clamp(t->drawn, t->valid);
                            t->end_block =
                                GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW, t->TEX0.PSM, t->valid);
                            if (t->valid.rempty()) {
                                discard = true;
                            } else if (GSTexture* tex = g_gs_device->CreateCompatible(t->texture, true, true)) {
                                const int ks = static_cast<int>(static_cast<float>(k) * t->scale);
                                g_gs_device->CopyRect(t->texture, tex,
                                                      GSVector4i(0, ks, t->texture->GetWidth(), t->texture->GetHeight()),
                                                      0, 0);
                                if (src && src->from_target == t) {
                                    src->texture = t->texture;
                                    src->target_direct = false;
                                    src->shared_texture = false;
                                } else {
                                    g_gs_device->Recycle(t->texture);
                                }
                                t->texture = tex;
                            }
                        } else if (!small) {
                            // A draw's own source keeps t until the draw ends (EraseTarget holds it)
                            // and stays the view it was made as. Handed t's texture, it would be
                            // sampled as a texture from memory: a region that starts at the target's
                            // first texel taken for the region's own texels, depth read as colour.
                            if (src && src->from_target == t && !ReadByDrawSource(t)) {
                                src->texture = t->texture;
                                src->from_target = nullptr;
                                src->target_direct = false;
                                src->shared_texture = false;
                                t->texture = nullptr;
                            }
                            // The new buffer covers t's full height, so no row is left for it to
                            // keep.
                            discard = true;
                        }
                    }
                }
                if (discard)
                    it = EraseTarget(type, it);
                else
                    ++it;
            }
        }
    } else {
        // For a colour buffer, what happens to each older target depends on its format, then its
        // width, then where it starts relative to dst.
        for (int type = 0; type < 2; type++) {
            for (auto it = m_dst[type].begin(); it != m_dst[type].end();) {
                Target* t = *it;
                const bool from_t = src && src->from_target == t;
                if (t == dst) {
                    ++it;
                    continue;
                }
                const u32 tw = std::max<u32>(t->TEX0.TBW, 1);
                const u32 te = t->UnwrappedEndBlock();
                const bool overlaps = t->OverlapsHelper(t->TEX0.TBP0, te, dbp, bw, psm, R);
                const GSPixelFormatInfo& ti = Psm(t->TEX0.PSM);
                // Blocks in one page row of t: TBW 10 with 64-pixel pages gives 10 * 32 = 320,
                // with 128-pixel pages 5 * 32 = 160.
                const u32 rb = (tw * 64 / static_cast<u32>(ti.pageSize.x)) * 32;
                bool discard = false;
                if (t->TEX0.PSM != psm) {
                    // Another format at the same base, covered to its end, means the memory was
                    // given a new use: t goes, unless this draw reads from it.
                    if (t->TEX0.TBP0 == dbp && De >= te && !from_t) {
                        discard = true;
                    } else if (overlaps && rb != 0) {
                        if (t->TEX0.TBP0 < dbp) {
                            const u32 diff = dbp - t->TEX0.TBP0;
                            // Only a cut on a page-row edge leaves t a rectangle: 1280 blocks at
                            // 320 a row keep 4 page rows, or 128 pixel rows with 32-row pages.
                            // With another distance t is left whole.
                            if (diff % rb == 0) {
                                // dst loads the rows t loses from GS memory, which lacks what t drew
                                // there since its last write-back: that goes there first.
                                const int cut = static_cast<int>(diff / rb) * ti.pageSize.y;
                                const GSVector4i below(t->drawn.x, std::max(t->drawn.y, cut), t->drawn.z, t->drawn.w);
                                if (!below.rempty())
                                    ReadDrawnPart(t, below);
                                t->valid.w = std::min(t->valid.w, cut);
                                if (!t->valid.rempty()) {
                                    t->drawn = gstc::Clamp(t->drawn, t->valid);
                                    t->end_block = GSLocalMemory::GetEndBlockAddress(t->TEX0.TBP0, t->TEX0.TBW,
                                                                                     t->TEX0.PSM, t->valid);
                                }
                            }
                        } else if (De >= t->TEX0.TBP0 && (De - t->TEX0.TBP0) % rb == 0) {
                            // The rows dst now covers leave t: its remaining rows move to the top.
                            const int k = static_cast<int>((De - t->TEX0.TBP0) / rb) * ti.pageSize.y;
                            GSTexture* tex = g_gs_device->CreateCompatible(t->texture, true, true);
                            if (tex) {
                                const int ks = static_cast<int>(static_cast<float>(k) * t->scale);
                                if (ks < t->texture->GetHeight())
                                    g_gs_device->CopyRect(t->texture, tex,
                                                          GSVector4i(0, ks, t->texture->GetWidth(), t->texture->GetHeight()),
                                                          0, 0);
                                g_gs_device->Recycle(t->texture);
                                t->texture = tex;
                            }
                            t->TEX0.TBP0 = (t->TEX0.TBP0 + (De - t->TEX0.TBP0)) & 0x3FFF;
                            t->valid.w = std::max(t->valid.w - k, t->valid.y);
                        }
                    }
                } else if (!overlaps) {
                    discard = t->TEX0.TBP0 == dbp && De >= te && !from_t;
                } else if (tw != std::max<u32>(bw, 1)) {
                    // The draw reads t directly through its source, so t has to stay until the
                    // draw is done.
                    if (src && src->from_target == t && src->target_direct) {
                        ++it;
                        continue;
                    }
                    // At another width the same pages lie elsewhere in the texture, so t isn't
                    // merged. It goes if it starts at or after dst, or reaches past dst's end,
                    // except when contents are to be kept or its age is still 0.
                    if (t->TEX0.TBP0 >= dbp || De < te) {
                        discard = !(preserve_target || t->age < 1);
                    } else if (rb != 0 && (dbp - t->TEX0.TBP0) % rb == 0) {
                        // t starts before dst with whole page rows between them: those rows stay
                        // valid and the rest is cut off, without a change to the texture.
                        const int rows = static_cast<int>((dbp - t->TEX0.TBP0) / rb);
                        t->valid = GSVector4i(std::max(t->valid.x, 0), std::max(t->valid.y, 0),
                                              std::min(t->valid.z, t->unscaled_size.x),
                                              std::min(t->valid.w, rows * ti.pageSize.y));
                        discard = t->valid.rempty();
                    }
                } else {
                    // The distance is taken in either direction, so the same numbers serve a t
                    // before or after dst. 145 pages at width 10 give column 5 and page row 14.
                    const u32 dist = dbp > t->TEX0.TBP0 ? dbp - t->TEX0.TBP0 : t->TEX0.TBP0 - dbp;
                    const u32 po = dist / 32, wpo = po % tw, ro = po / tw;
                    // The draw would start in mid-row and run past the row's end, as from column 8
                    // of 10 with a width of 4 pages. With loads still pending in t as well, it is
                    // dropped rather than lined up.
                    if (tw < wpo + static_cast<u32>(draw_rect.width()) / static_cast<u32>(info.pageSize.x) && wpo != 0 &&
                        !t->dirty.empty()) {
                        discard = true;
                    } else if (dbp == t->TEX0.TBP0 + (te - t->TEX0.TBP0 + 1) / 2 && dst->TEX0.TBW == t->TEX0.TBW &&
                               dst->TEX0.TBW != 0) {
                        // dst starts half way through t: t held both buffers of a double-buffered pair
                        // and gives the lower one to dst.
                        PreloadFromLowerHalf(t, dst, preserve_target);
                        // Half way is counted in blocks: a target from 0 to 2559 splits at (2559 +
                        // 1) / 2 = 1280. Returning here ends both loops, so targets further down
                        // the lists aren't looked at.
                        return cleared && found;
                    } else if (dbp < t->TEX0.TBP0 && t->TEX0.TBP0 < De) {
                        // t starts inside dst: its pages become part of dst.
                        const u32 bw1 = std::max<u32>(bw, 1);
                        const u32 a = std::min((te - t->TEX0.TBP0 + 1) / 32, (De - t->TEX0.TBP0) / 32);
                        const int h = static_cast<int>((a + bw1 - 1) / bw1) * ti.pageSize.y;
                        // Only a whole number of page rows is merged; with anything else, or
                        // nothing, t stays listed as it is.
                        if (a % bw1 != 0 || h == 0) {
                            ++it;
                            continue;
                        }
                        // Where t's first pixel lies in dst: with 64x32 pages, column 5 and page
                        // row 14 give (320, 448).
                        const int ox = static_cast<int>(wpo) * info.pageSize.x;
                        const int oy = static_cast<int>(ro) * info.pageSize.y;
                        // The widths were compared with 0 taken as 1, so they can still differ
                        // here. The height in whole page rows then stands in for t's own valid
                        // height.
                        const int bottom = oy + (dst->TEX0.TBW != t->TEX0.TBW ? h : t->valid.w);
                        // dst must be tall enough before anything is copied into it. If it can't
                        // grow, t stays as a separate target and keeps its pixels.
                        if (dst->unscaled_size.y < bottom &&
                            !dst->ResizeTexture(dst->unscaled_size.x, bottom, true, false, GSVector4i(), false)) {
                            Console.WriteLn("Failed to resize target on preload? Draw %lld",
                                            static_cast<long long>(GSState::s_n));
                            ++it;
                            continue;
                        }
                        // t's pixels are carried over when contents are wanted but no transfer
                        // supplied them, or when the draw misses the rows they land in.
                        const bool copy = (!found && (preload || preserve_target)) ||
                                          gstc::Clamp(GSVector4i(t->valid.x, oy, t->valid.z, bottom), draw_rect).rempty();
                        // The copy moves device pixels one to one, so it needs the same scale on
                        // both sides.
                        if (copy && t->scale == dst->scale) {
                            // t's pending loads complete what is about to be copied. dst's go in
                            // before the copy too, or they would later cover the copied pixels.
                            t->Update(false);
                            dst->Update(false);
                            dst->valid_rgb |= t->valid_rgb;
                            dst->valid_alpha_low |= t->valid_alpha_low;
                            dst->valid_alpha_high |= t->valid_alpha_high;
                            const int sx = static_cast<int>(static_cast<float>(ox) * dst->scale);
                            const int sy = static_cast<int>(static_cast<float>(oy) * dst->scale);
                            // Taken from t's origin and clipped so that, once moved by (sx, sy),
                            // it still ends inside dst's texture.
                            const GSVector4i sr = gstc::Intersect(
                                t->texture->GetRect(),
                                GSVector4i(0, 0, dst->texture->GetWidth() - sx, dst->texture->GetHeight() - sy));
                            if (!sr.rempty())
                                CopyInAlphaForm(t, dst, sr, sx, sy);
                        }
                        // The draw's source follows the pixels to dst, since t is erased below.
                        if (src && src->from_target == t) {
                            src->from_target = dst;
                            src->texture = dst->texture;
                        }
                        discard = true;
                    }
                }
                if (discard) {
                    // dst loads these pages from GS memory, which lacks what t drew since its last
                    // write-back (a depth buffer at a colour buffer's base puts its words at other
                    // pixels of dst): those words go there first, or they are lost with t.
                    ReadBackDrawn(t);
                    it = EraseTarget(type, it);
                } else {
                    ++it;
                }
            }
        }
    }
    return cleared && found;
}

// --- colour and depth values ---

float GSTextureCache::ConvertColorToDepth(u32 c, u32 source_bits, u32 depth_bits) {
    // Rebuilds the integer that the depth buffer would hold. Between 16-bit formats the top five
    // bits of each colour channel and the top alpha bit are packed together: 0x80FF8040 becomes
    // 0xFE08.
    u32 d;
    if (depth_bits == 16) {
        if (source_bits == 16)
            d = ((c >> 3) & 0x1F) | ((c >> 6) & 0x3E0) | ((c >> 9) & 0x7C00) | ((c >> 16) & 0x8000);
        else
            d = c & 0xFFFF;
    } else if (depth_bits == 24) {
        d = c & 0xFFFFFF;
    } else {
        d = c;
    }
    // Depth is the integer divided by 2^32 whatever its format, so the largest 24-bit value,
    // 0xFFFFFF, stays just under 1/256. ConvertDepthToColor multiplies by the same factor, and the
    // two must agree.
    return static_cast<float>(static_cast<double>(d) * 0x1p-32);
}

u32 GSTextureCache::ConvertDepthToColor(float depth, u32 colour_bits) {
    const u64 v = static_cast<u64>(static_cast<double>(depth) * 0x1p32);
    // Undoes the 16-bit packing: 0xFE08 gives 0x80F88040. The low three bits of each colour
    // channel come back as zero, because 16 bits had no room for them.
    if (colour_bits == 16)
        return static_cast<u32>(((v << 3) & 0xFF) | ((v << 6) & 0xF800) | ((v << 9) & 0xF80000) |
                                ((v << 16) & 0x80000000));
    return static_cast<u32>(v);
}

bool GSTextureCache::CopyRGBFromDepthToColor(Target* dst, Target* depth) {
    // Fills dst's colour from a depth target while dst keeps its alpha. The result is large enough
    // for dst's own size and for the depth target's valid area.
    const int w = std::max(dst->unscaled_size.x, depth->valid.z);
    const int h = std::max(dst->unscaled_size.y, depth->valid.w);
    GSTexture* old = dst->texture;
    GSTexture* tex = old;
    if (w != dst->unscaled_size.x || h != dst->unscaled_size.y) {
        // Created before anything in dst changes, so a failed allocation leaves the target as it
        // was.
        tex = g_gs_device->CreateCompatible(old, ScaleRenderTargetSize({w, h}, dst->scale), true, true);
        if (!tex)
            return false;
        AddTargetMemory(static_cast<s64>(tex->GetMemUsage()) - static_cast<s64>(old->GetMemUsage()));
        GetTargetSize(dst->TEX0.TBP0, dst->TEX0.TBW, dst->TEX0.PSM, w, h, true);
    }
    const GSVector4i dclamp(0, 0, depth->unscaled_size.x, depth->unscaled_size.y);
    for (auto it = dst->dirty.begin(); it != dst->dirty.end();) {
        // Queued colour loads that meet the depth target's area are dropped, since they would
        // later cover the copied colour. Alpha loads stay, and an entry with no channel left is
        // erased.
        const GSVector4i r = gstc::Clamp(it->GetDirtyRect(dst->TEX0, false), dclamp);
        if (!r.rempty()) {
            it->channels._u32 &= ~7u;
            if (it->channels._u32 == 0) {
                it = dst->dirty.erase(it);
                continue;
            }
        }
        ++it;
    }
    // The depth target's own loads must be in before its state and pixels are read below.
    depth->Update(false);
    switch (depth->texture->GetState()) {
        case GSTexture::State::Cleared:
            // A cleared depth texture needs no copy: its clear value times 2^32 is the colour word
            // to clear with.
            g_gs_device->ClearRenderTarget(
                tex, static_cast<u32>(static_cast<u64>(static_cast<double>(depth->texture->GetClearDepth()) * 0x1p32)));
            break;
        case GSTexture::State::Invalidated:
            break;
        case GSTexture::State::Dirty: {
            const GSVector4i r(0, 0, std::min(w, depth->unscaled_size.x), std::min(h, depth->unscaled_size.y));
            const float sw = static_cast<float>(depth->unscaled_size.x), sh = static_cast<float>(depth->unscaled_size.y);
            g_gs_device->StretchRectAuto(depth->texture,
                                         GSVector4(static_cast<float>(r.x) / sw, static_cast<float>(r.y) / sh,
                                                   static_cast<float>(r.z) / sw, static_cast<float>(r.w) / sh),
                                         tex, gstc::Scaled(r, dst->scale), Filter::Nearest, 32, 24);
            break;
        }
    }
    if (tex != old) {
        // The larger texture doesn't hold dst's alpha yet. It is copied from the old one with the
        // colour channels masked off, and has to be before the old texture is recycled.
        if (dst->HasValidAlpha())
            g_gs_device->StretchRectAutoMask(old, GSVector4(0, 0, 1, 1), tex, GSVector4(old->GetRect()), false, false,
                                             false, true);
        g_gs_device->Recycle(old);
        dst->texture = tex;
    }
    dst->valid_rgb = true;
    dst->used_as_32bit = true;
    dst->unscaled_size = {w, h};
    return true;
}
