// The draw's colour and depth targets: looked up or created in the texture cache at the draw's
// scale, the draw moved into a target that starts pages before its buffer, a temporary depth
// buffer where colour and depth sit at different offsets inside their targets, the wrap modes of
// sources smaller than their registers say, and the targets made valid over what the draw covers.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include "common/Console.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace {

constexpr u32 ATST_NEVER = 0;
constexpr u32 AFAIL_ZB_ONLY = 2;
constexpr u32 ZTST_NEVER = 0;
constexpr u32 WM_REPEAT = 0, WM_CLAMP = 1, WM_REGION_REPEAT = 3;

inline u32 ZbufPsm(const GIFRegZBUF& z) { return static_cast<u32>(z.U64 >> 24) & 0x3F; }

// Where a buffer starting `pages` pages into a target of width tbw lies in it, in pixels.
GSVector2i PageOffset(int pages, u32 tbw, u32 psm) {
    const int w = static_cast<int>(std::max(tbw, 1u));
    const GSVector2i ps = gshw::Psm(psm).pageSize;
    return GSVector2i((pages % w) * ps.x, (pages / w) * ps.y);
}

// The temporary depth buffer is the draw's depth attachment beside the colour target, so it must be
// at least that target's size; a colour target that grew since it was made (or a fractional scale
// rounding them apart) gets a larger one holding the same depths where the old one had them.
void FitTemporaryDepth(const GSTextureCache::Target* rt) {
    GSTexture* const old = g_texture_cache->GetTemporaryZ();
    if (!old || !rt->texture)
        return;
    const int w = old->GetWidth(), h = old->GetHeight();
    const int W = std::max(w, rt->texture->GetWidth()), H = std::max(h, rt->texture->GetHeight());
    if (W == w && H == h)
        return;
    GSTexture* const tz = g_gs_device->CreateDepthStencil(W, H, true);
    if (!tz) {
        Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "HW: Temporary depth buffer creation failed.");
        return;
    }
    if (old->GetState() == GSTexture::State::Cleared)
        g_gs_device->ClearDepth(tz, old->GetClearDepth());
    else if (old->GetState() == GSTexture::State::Dirty)
        g_gs_device->StretchRectAuto(old, GSVector4(0.0f, 0.0f, 1.0f, 1.0f), tz,
                                     GSVector4(0.0f, 0.0f, static_cast<float>(w), static_cast<float>(h)),
                                     Filter::Nearest);
    // Swapped in place: the temporary's address and drawn rectangle stay as they were.
    g_texture_cache->SetTemporaryZ(tz);
    g_gs_device->Recycle(old);
}

}  // namespace

void GSRendererHW::CopyBackTemporaryDepth() {
    if (!m_temporary_depth_pending)
        return;
    m_temporary_depth_pending = false;
    GSTexture* const temp = g_texture_cache->GetTemporaryZ();
    const GSTextureCache::TempZAddress info = g_texture_cache->GetTemporaryZInfo();
    if (!temp || gstc::IsZero(info.rect))
        return;
    for (Target* ds : g_texture_cache->GetTargets(GSTextureCache::DepthStencil)) {
        if (static_cast<u32>(ds->TEX0.TBP0) != info.base_block || !ds->texture)
            continue;
        const GSVector4i& from = info.rect;
        const GSVector2i d = m_temporary_depth_shift;
        const GSVector4i to(from.x + d.x, from.y + d.y, from.z + d.x, from.w + d.y);
        const float s = ds->scale;
        const float tw = static_cast<float>(temp->GetWidth()), th = static_cast<float>(temp->GetHeight());
        const GSVector4 sr(static_cast<float>(from.x) * s / tw, static_cast<float>(from.y) * s / th,
                           static_cast<float>(from.z) * s / tw, static_cast<float>(from.w) * s / th);
        g_gs_device->StretchRectAuto(temp, sr, ds->texture, gstc::Scaled(to, s), Filter::Nearest);
        // Now the target holds depths newer than GS memory there: a read-back writes them.
        ds->UpdateDrawn(to, true);
        return;
    }
}

void GSRendererHW::FindPagesHeldByMemory() {
    // What GS memory holds now is what the reset left: nothing has been drawn or transferred since.
    // A page of zeros is what a new target's texture holds anyway.
    m_pages_held_by_memory_pending = false;
    m_pages_held_by_memory.reset();
    const u64* words = reinterpret_cast<const u64*>(m_local_mem.vm8);
    constexpr size_t kPageWords = 8192 / sizeof(u64);
    for (size_t page = 0; page < 512; page++) {
        const u64* p = words + page * kPageWords;
        for (size_t i = 0; i < kPageWords; i++) {
            if (p[i] != 0) {
                m_pages_held_by_memory.set(page);
                break;
            }
        }
    }
}

void GSRendererHW::MarkPagesHeldByMemory(u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    if (r.z <= r.x || r.w <= r.y)
        return;
    const GSVector2i ps = gshw::Psm(psm).pageSize;
    // Pages per row of pages as memory lays them out: the formats with 128-pixel pages (8- and 4-bit)
    // take two 64-pixel columns of the width for each.
    const int w = static_cast<int>(GSLocalMemory::GetOffset(bp, bw, psm).m_bwPg);
    // Addresses wrap at 2048 pixels both ways and memory at 512 pages: no rectangle reaches more.
    const int x0 = std::max(r.x, 0) / ps.x, y0 = std::max(r.y, 0) / ps.y;
    const int x1 = std::min((r.z - 1) / ps.x, x0 + 2048 / ps.x), y1 = std::min((r.w - 1) / ps.y, y0 + 2048 / ps.y);
    // A buffer that starts inside a page lays each of its pages over two of memory's.
    const bool aligned = bp % 32 == 0;
    for (int y = y0; y <= y1; y++) {
        for (int x = x0; x <= x1; x++) {
            const int col = x % (2048 / ps.x), row = y % (2048 / ps.y);
            const u32 page = (bp / 32 + static_cast<u32>(row * w + col)) % 512;
            m_pages_held_by_memory.set(page);
            if (!aligned)
                m_pages_held_by_memory.set((page + 1) % 512);
        }
    }
}

void GSRendererHW::WrittenBack(u32 bp, u32 bw, u32 psm, const GSVector4i& r) {
    // A target written back may go before another is made over its pages, which then holds nothing
    // but GS memory's picture.
    if (m_pages_held_by_memory_pending)
        FindPagesHeldByMemory();
    MarkPagesHeldByMemory(bp, bw, psm, r);
}

bool GSRendererHW::HeldByMemory(u32 bp, u32 bw, u32 psm, const GSVector2T<int>& size) {
    if (m_pages_held_by_memory_pending)
        FindPagesHeldByMemory();
    if (m_pages_held_by_memory.none() || size.x <= 0 || size.y <= 0)
        return false;
    const u32 end = GSLocalMemory::GetUnwrappedEndBlockAddress(bp, bw, psm, GSVector4i(0, 0, size.x, size.y));
    for (u32 page = bp / 32; page <= end / 32; page++)
        if (m_pages_held_by_memory.test(page % 512))
            return true;
    return false;
}

bool GSRendererHW::DrawInBufferBands() {
    // The GS addresses a pixel past a buffer's FBW x 64 columns in the next row of pages: the band of
    // columns [64 FBW k, 64 FBW (k + 1)) lies where rows [h k, h (k + 1)) of the buffer's first band
    // do, h being the page height (a shadow pass lays its sprites out across the screen over a buffer
    // one page wide). A target holds only the first band; the others are drawn there, each a draw
    // of its own. Only primitives that each lie in one band can move so, and only when the colour
    // and depth buffers the draw touches have pages of one height. Textured draws this wide over a
    // narrow buffer are the page copies and shuffles the renderer reads as such; one that lies in a
    // single band past the first moves there whole, its texture coordinates as they are. Textured
    // sprites over a buffer two or more pages wide that reach no further than the first band past
    // it go whole into each band they reach, the band's scissor cutting them there: cut at the
    // band's edge they would need texture coordinates in between, which the GS never computes.
    const GSDrawingContext& ctx = *m_current_context;
    const u32 fbw = static_cast<u32>(ctx.FRAME.FBW);
    const int band = static_cast<int>(fbw) * 64;
    if (fbw == 0 || m_draw_rect.z <= band || m_draw_rect.x < 0 || m_draw_rect.z > 2048)
        return false;
    const bool tme = m_prim_reg->TME;
    static constexpr u32 kPerPrim[4] = {1, 2, 3, 2};
    const u32 cls = static_cast<u32>(m_vertex_trace.m_primclass);
    const bool whole_in_bands = tme && cls == GS_SPRITE_CLASS && fbw >= 2 && m_draw_rect.z <= 2 * band &&
                                ctx.TEX0.TBP0 != ctx.FRAME.FBP * 32u;
    const u32 fpsm = static_cast<u32>(ctx.FRAME.PSM), zpsm = ZbufPsm(ctx.ZBUF);
    // Textured sprites that each lie in one band, over a frame no texture shuffle writes (those draw
    // 16-bit pixels), with a texture that does not start at the frame and is not a PSMT8 view (which
    // the renderer may take as a channel shuffle, placed by its own rules), move to their bands as
    // they are: only one that crosses a band's edge would need texture coordinates cut (it stops the
    // move below).
    const bool each_in_a_band = tme && cls == GS_SPRITE_CLASS && gshw::Psm(fpsm).bitsPerPixel != 16 &&
                                ctx.TEX0.TBP0 != ctx.FRAME.FBP * 32u && ctx.TEX0.PSM != GSTextureCache::PSMT8;
    if (tme && !whole_in_bands && !each_in_a_band &&
        (m_draw_rect.x < band || (m_draw_rect.z - 1) / band != m_draw_rect.x / band))
        return false;
    const GIFRegTEST& TEST = ctx.TEST;
    const bool colour = (gshw::Psm(fpsm).colorBitMask & ~static_cast<u32>(ctx.FRAME.FBMSK)) != 0;
    const bool depth = TEST.ZTE && TEST.ZTST != ZTST_NEVER && (TEST.ZTST != 1 || !ctx.ZBUF.ZMSK);
    if (!colour && !depth)
        return false;
    const int fh = gshw::Psm(fpsm).pageSize.y, zh = gshw::Psm(zpsm).pageSize.y;
    if (colour && depth && fh != zh)
        return false;
    const int ph = colour ? fh : zh;
    if (cls > GS_SPRITE_CLASS)
        return false;
    const u32 per = kPerPrim[cls];
    GSVertexQueue& vq = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;
    if (iq.count == 0 || iq.count % per != 0)
        return false;
    const int ofx = static_cast<int>(ctx.XYOFFSET.OFX);
    const int scissor_x0 = ctx.scissor_rect.x * 16, scissor_x1 = ctx.scissor_rect.z * 16;
    const std::vector<GSVertex> original_vertices(vq.data, vq.data + vq.count);
    const std::vector<u16> original_indices(iq.data, iq.data + iq.count);
    // A sprite across a band's edge is two sprites (or more) on the GS, one in each band: its
    // pieces share its colour, depth and fog, which a sprite takes from its second vertex. Each band
    // then holds no more vertices than the draw.
    std::vector<GSVertex> vertices;
    std::vector<u16> indices;
    // The band of each piece a textured sprite was copied into whole; -1 for pieces in one band.
    std::vector<int> whole_band;
    if (cls == GS_SPRITE_CLASS) {
        for (u32 p = 0; p < iq.count / 2; p++) {
            const GSVertex& a = vq.data[iq.data[2 * p]];
            const GSVertex& c = vq.data[iq.data[2 * p + 1]];
            const int xa = static_cast<int>(a.X) - ofx, xc = static_cast<int>(c.X) - ofx;
            // Only the part inside the scissor is drawn, and a flat sprite cut to it covers the same
            // pixels there: one reaching far past the scissor (its x wrapped to the far end of the
            // coordinate range) makes no pieces for bands nothing of it lands in. A textured one cut
            // so would sample other texels; it moves only whole.
            int lo = std::min(xa, xc);
            int hi = std::max(xa, xc);
            if (!tme) {
                lo = std::max(lo, scissor_x0);
                hi = std::min(hi, scissor_x1);
            }
            if (lo >= hi)
                return false;
            if (tme && whole_in_bands) {
                if (lo < 0)
                    return false;
                for (int b = lo / (band * 16); b <= (hi - 1) / (band * 16); b++) {
                    if (vertices.size() + 2 > 0xFFFF)
                        return false;
                    indices.push_back(static_cast<u16>(vertices.size()));
                    vertices.push_back(a);
                    indices.push_back(static_cast<u16>(vertices.size()));
                    vertices.push_back(c);
                    whole_band.push_back(b);
                }
                continue;
            }
            while (true) {
                const int edge = lo < 0 ? hi : std::min(hi, (lo / (band * 16) + 1) * band * 16);
                if (tme && edge < hi)
                    return false;
                GSVertex va = a, vc = c;
                va.X = static_cast<u16>((xa <= xc ? lo : edge) + ofx);
                vc.X = static_cast<u16>((xa <= xc ? edge : lo) + ofx);
                if (vertices.size() + 2 > 0xFFFF)
                    return false;
                indices.push_back(static_cast<u16>(vertices.size()));
                vertices.push_back(va);
                indices.push_back(static_cast<u16>(vertices.size()));
                vertices.push_back(vc);
                whole_band.push_back(-1);
                if (edge >= hi)
                    break;
                lo = edge;
            }
        }
    } else {
        vertices = original_vertices;
        indices = original_indices;
    }
    const u32 prims = static_cast<u32>(indices.size()) / per;
    // The band of each vertex, by the primitive it belongs to; a vertex two bands share cannot move.
    std::vector<int> vband(vertices.size(), -1);
    std::vector<int> pband(prims);
    // Runs of consecutive primitives in one band, drawn in order: where two bands' rows meet on a
    // page, the later primitive wins as on the GS.
    std::vector<std::pair<u32, u32>> runs;
    for (u32 p = 0; p < prims; p++) {
        int x0 = 1 << 30, x1 = -(1 << 30);
        for (u32 i = 0; i < per; i++) {
            const GSVertex& v = vertices[indices[p * per + i]];
            x0 = std::min(x0, static_cast<int>(v.X) - ofx);
            x1 = std::max(x1, static_cast<int>(v.X) - ofx);
        }
        if (x0 < 0)
            return false;
        // Pixels are sampled at their centres: a primitive ending on a band's edge stays in it.
        const bool whole = p < whole_band.size() && whole_band[p] >= 0;
        const int b = whole ? whole_band[p] : x0 / (band * 16);
        if (!whole && std::max(x1 - 1, x0) / (band * 16) != b)
            return false;
        pband[p] = b;
        if (runs.empty() || pband[runs.back().first] != b)
            runs.emplace_back(p, p);
        runs.back().second = p + 1;
        for (u32 i = 0; i < per; i++) {
            int& vb = vband[indices[p * per + i]];
            if (vb != -1 && vb != b)
                return false;
            vb = b;
        }
    }
    if (runs.size() > 64)
        return false;
    // Each band is drawn from the queues, which hold as many vertices and indices as the draw.
    if (vertices.size() > vq.count || indices.size() > iq.count) {
        std::vector<u32> in_band(static_cast<size_t>(2048 / band + 2), 0);
        for (u32 p = 0; p < prims; p++)
            if (static_cast<size_t>(pband[p]) >= in_band.size() || (in_band[pband[p]] += per) > std::min(vq.count, iq.count))
                return false;
    }
    for (u32 i = 0; i < vertices.size(); i++)
        if (vband[i] > 0 && static_cast<int>(vertices[i].Y) + vband[i] * ph * 16 > 0xFFFF)
            return false;
    // A sprite copied whole into a band starts left of it: its x moves by the window offset, which
    // it would otherwise pass below.
    int top_band = 0;
    for (u32 p = 0; p < prims; p++)
        top_band = std::max(top_band, pband[p]);
    const bool offset_moves = !whole_band.empty() &&
                              std::any_of(whole_band.begin(), whole_band.end(), [](int b) { return b > 0; });
    if (offset_moves && ofx + top_band * band * 16 > 0xFFFF)
        return false;

    const u32 index_count = iq.count, vertex_count = vq.count;
    std::vector<u16> remap(vertices.size(), 0);
    // The run each vertex was last taken into the queue for.
    std::vector<u32> vrun(vertices.size(), 0);
    u32 run_number = 0;
    GSDrawingContext& wctx = *m_current_context;
    const GSVector4i scissor = wctx.scissor_rect, draw_rect = m_draw_rect;
    const GIFRegXYOFFSET xyoffset = wctx.XYOFFSET;
    const GSVector4i xy_offset = wctx.xy_offset;
    m_drawing_band = true;
    for (const auto& [first, last] : runs) {
        const int b = pband[first];
        // The run's vertices, moved, first in the queue in their order, as a draw of its own has them.
        // Only the run's: sprites and points expanded on the device take the queue's vertices in turn
        // whatever the indices say, and would draw another run of the band in place of this one.
        const int dx = -band * b, dy = ph * b;
        run_number++;
        for (u32 p = first; p < last; p++)
            for (u32 i = 0; i < per; i++)
                vrun[indices[p * per + i]] = run_number;
        u32 m = 0;
        for (u32 i = 0; i < vertices.size(); i++) {
            if (vrun[i] != run_number)
                continue;
            remap[i] = static_cast<u16>(m);
            GSVertex v = vertices[i];
            if (!offset_moves)
                v.X = static_cast<u16>(static_cast<int>(v.X) + dx * 16);
            v.Y = static_cast<u16>(static_cast<int>(v.Y) + dy * 16);
            vq.data[m++] = v;
        }
        u32 n = 0;
        for (u32 p = first; p < last; p++)
            for (u32 i = 0; i < per; i++)
                iq.data[n++] = remap[indices[p * per + i]];
        if (n == 0)
            continue;
        vq.count = m;
        iq.count = n;
        if (offset_moves) {
            wctx.XYOFFSET.OFX = static_cast<u32>(ofx - dx * 16);
            wctx.xy_offset = GSVector4i(static_cast<int>(wctx.XYOFFSET.OFX), xy_offset.y,
                                        static_cast<int>(wctx.XYOFFSET.OFX), xy_offset.w);
        }
        m_vertex_trace.Update(vq.data, iq.data, static_cast<int>(m), static_cast<int>(n),
                              static_cast<GS_PRIM_CLASS>(cls));
        const GSVector4i sc(std::max(scissor.x - band * b, 0), scissor.y + dy,
                            std::min(scissor.z - band * b, band), scissor.w + dy);
        wctx.scissor_rect = sc;
        const GSVector4i r = gstc::Intersect(GSVector4i(std::max(draw_rect.x - band * b, 0), draw_rect.y + dy,
                                                        std::min(draw_rect.z - band * b, band), draw_rect.w + dy),
                                             sc);
        m_draw_rect = r;
        if (!r.rempty() && !sc.rempty()) {
            Draw();
            m_band_drawn = true;
        }
    }
    m_drawing_band = false;
    m_band_drawn = false;
    wctx.XYOFFSET = xyoffset;
    wctx.xy_offset = xy_offset;
    vq.count = vertex_count;
    std::copy(original_vertices.begin(), original_vertices.end(), vq.data);
    std::copy(original_indices.begin(), original_indices.end(), iq.data);
    iq.count = index_count;
    wctx.scissor_rect = scissor;
    m_draw_rect = draw_rect;
    m_vertex_trace.Update(vq.data, iq.data, static_cast<int>(vq.count), static_cast<int>(iq.count),
                          static_cast<GS_PRIM_CLASS>(cls));
    return true;
}

bool GSRendererHW::LookupDrawTargets(SourceLookup& sl, Target*& rt, Target*& ds, bool& cleared) {
    rt = ds = nullptr;
    cleared = false;
    DrawEntry& e = m_entry;
    Source* src = sl.src;
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegZBUF& ZBUF = m_draw_regs.ZBUF;
    GIFRegTEST& TEST = m_draw_regs.TEST;
    GSDrawingContext& ctx = *m_current_context;

    // The size and scale of the draw. Native scaling draws copies and downscales at the scale of
    // what they read; without it the draw keeps the renderer's scale.
    const GSVector2T<int> valid_size = GetValidSize(src, sl.possible_shuffle);
    const u32 fbp = static_cast<u32>(FRAME.FBP) * 32, zbp = static_cast<u32>(ZBUF.ZBP) * 32;
    const u32 fbw = static_cast<u32>(FRAME.FBW), fpsm = static_cast<u32>(FRAME.PSM), zpsm = ZbufPsm(ZBUF);
    GSVector2T<int> t_size = g_texture_cache->GetTargetSize(fbp, fbw, fpsm, valid_size.x, valid_size.y, true);
    float scale = GetTextureScaleFactor();
    m_downsample_source = false;
    if (GSConfig.NativeScaling != 0) {
        int kind = IsScalingDraw(src, m_gap_state != 1);
        const Target* const origin = gshw::OriginTarget(src);
        const GSDrawingContext& dc = *m_current_context;
        if (kind == -1 && src && (!origin || origin->kept_native)) {
            alignas(16) float pmin[4], pmax[4], tmin[4], tmax[4];
            _mm_store_ps(pmin, m_vertex_trace.m_min.p);
            _mm_store_ps(pmax, m_vertex_trace.m_max.p);
            _mm_store_ps(tmin, m_vertex_trace.m_min.t);
            _mm_store_ps(tmax, m_vertex_trace.m_max.t);
            const auto same = [](float a, float b) { return static_cast<int>(a) == static_cast<int>(b); };
            const bool one_to_one = same(pmin[0], tmin[0]) && same(pmin[1], tmin[1]) && same(pmax[0], tmax[0]) &&
                                    same(pmax[1], tmax[1]);
            const bool half_display = static_cast<int>(fbw) * 64 <= m_read_circuits.GetResolution().x / 2;
            if (sl.possible_shuffle || (half_display && one_to_one)) {
                scale = origin ? origin->scale : 1.0f;
                kind = 1;
            }
        }
        if (kind == 1 && scale > 1.0f) {
            m_downsample_source = origin && origin->scale > 1.0f;
            const GIFRegALPHA& A = dc.ALPHA;
            const bool keeps = !TEST.ATE && m_prim_reg->ABE && GSConfig.NativeScaling >= 3 &&
                               !(A.C == 2 && A.FIX == 255) && !(origin && origin->Overlaps(fbp, fbw, fpsm, m_draw_rect));
            if (!keeps)
                scale = 1.0f;
        } else if (kind >= 2 && scale > 1.0f) {
            if (GSConfig.NativeScaling == 2 || GSConfig.NativeScaling == 4)
                m_downsample_source = origin && origin->scale > 1.0f;
        }
    }

    const bool depth_used = TEST.ZTE && TEST.ZTST != ZTST_NEVER && !ZBUF.ZMSK &&
                            !(TEST.ATE && TEST.ATST == ATST_NEVER && TEST.AFAIL != AFAIL_ZB_ONLY);
    GIFRegTEX0 ztex0;
    ztex0.TBP0 = zbp;
    ztex0.TBW = fbw;
    ztex0.PSM = zpsm;
    GIFRegTEX0 ftex0;
    ftex0.TBP0 = fbp;
    ftex0.TBW = fbw;
    ftex0.PSM = fpsm;
    const bool possible_clear = e.constant_write_class != 0;
    // A new target stands for GS memory as a whole where memory holds a picture, whether or not a
    // transfer record still tells of it; asked only where a target is made or grows, since a found
    // target holds its memory already.
    auto fill = [&](u32 bp, u32 psm) { return e.fill_from_memory || HeldByMemory(bp, fbw, psm, t_size); };

    // A draw goes into a target that starts before its buffer moved by the pages between them (step
    // 4). Its vertices are 16-bit positions: one the move would carry past the last one (a vertex far
    // below or right of the picture, as one at a negative position wraps to) would wrap to the top
    // or left and draw where the GS draws nothing. Such a colour draw is not moved: it gets a target
    // of its own, as a draw at its own buffer's base.
    auto move_fits = [&](const Target* t, u32 bp, u32 psm) {
        if (!t || static_cast<u32>(t->TEX0.TBP0) >= bp)
            return true;
        const GSVector2i d = PageOffset(static_cast<int>(bp - static_cast<u32>(t->TEX0.TBP0)) / 32,
                                        static_cast<u32>(t->TEX0.TBW), psm);
        int max_x = 0, max_y = 0;
        const GSVertex* v = m_vertex_queue->data;
        for (u32 i = 0; i < m_vertex_queue->count; i++) {
            max_x = std::max<int>(max_x, v[i].X);
            max_y = std::max<int>(max_y, v[i].Y);
        }
        return max_x + d.x * 16 <= 0xFFFF && max_y + d.y * 16 <= 0xFFFF;
    };

    auto lookup_depth = [&](bool create) -> bool {
        ds = g_texture_cache->LookupDrawTarget(ztex0, t_size, scale, GSTextureCache::DepthStencil, depth_used, 0,
                                               e.fill_from_memory, e.keep_depth, e.keep_depth, m_draw_rect,
                                               sl.possible_shuffle, possible_clear, false, src, nullptr, -1);
        if (ds || !create)
            return true;
        GIFRegTEX0 t = ztex0;
        if (m_channel_shuffle_active && src)
            t.TBW = src->TEX0.TBW;
        // As for the colour target: a target drawn over these pages (a colour buffer too) holds them
        // newer than GS memory, and the depth test reads what it drew there.
        g_texture_cache->ReadTargetsOver(zbp, t.TBW, zpsm, GSVector4i(0, 0, t_size.x, t_size.y));
        ds = g_texture_cache->CreateTarget(t, t_size, valid_size, scale, GSTextureCache::DepthStencil, true, 0, false,
                                           fill(zbp, zpsm), e.keep_depth, m_draw_rect, src);
        return ds != nullptr;
    };

    // Step 2: the depth target. A depth buffer at the frame's own address is the colour lookup's
    // memory; it is looked up again after that.
    const bool depth_after_colour = !e.no_rt && fbp == zbp;
    if (!e.no_ds && !lookup_depth(!depth_after_colour)) {
        CleanupDraw(true);
        return false;
    }

    // Step 3: the colour target. The lookups after the first keep the targets found before them.
    GSTextureCache::TargetKeep keep(*g_texture_cache);
    keep.Set(ds, nullptr);
    if (!e.no_rt) {
        if (m_channel_shuffle_end_bp != 0xFFFF && fbp == m_channel_shuffle_end_bp + 1 &&
            (sl.possible_shuffle || IsPossibleChannelShuffle()))
            ftex0.TBP0 = m_channel_shuffle_frame_bp;
        rt = g_texture_cache->LookupDrawTarget(ftex0, t_size, scale, GSTextureCache::RenderTarget, true,
                                               static_cast<u32>(FRAME.FBMSK), e.fill_from_memory, e.preserve_rgb,
                                               e.preserve_alpha, m_draw_rect, sl.possible_shuffle, possible_clear,
                                               false, src, ds, -1);
        if (!move_fits(rt, fbp, fpsm))
            rt = nullptr;
        if (!rt) {
            // A tall constant clear of memory no target holds is a memory clear: it goes into GS
            // memory instead of into a target as tall as the clear. One the memory clear would not
            // write (narrower than its buffer, or blended over what memory holds) would be lost if
            // the draw ended here: it is drawn.
            const bool preserve_colour = e.preserve_rgb || e.preserve_alpha;
            const bool writes_colour =
                (static_cast<int>(fbw) - 1) * 64 <= m_draw_rect.z - m_draw_rect.x &&
                (!preserve_colour || (IsOpaque() && static_cast<u32>(FRAME.FBMSK) != 0));
            if (possible_clear && m_gap_state == CoversWithoutGaps && m_draw_rect.w >= 1023 && t_size.y >= t_size.x &&
                writes_colour) {
                const u32 zbuf_psm = 0x30u | static_cast<u32>(ZBUF.PSM);
                u32 colour_end = GSLocalMemory::GetUnwrappedEndBlockAddress(fbp, fbw, fpsm, m_draw_rect);
                const u32 depth_end = GSLocalMemory::GetUnwrappedEndBlockAddress(zbp, fbw, zbuf_psm, m_draw_rect);
                if (!e.no_ds && colour_end + 1 == zbp &&
                    gshw::Psm(fpsm).bitsPerPixel == gshw::Psm(zbuf_psm).bitsPerPixel)
                    colour_end = depth_end;
                TryGSMemClear(false, preserve_colour, GetConstantDirectWriteMemClearColor() == 0 && !preserve_colour,
                              colour_end, e.no_ds, e.keep_depth,
                              GetConstantDirectWriteMemClearDepth() == 0 && !e.keep_depth, depth_end);
                CleanupDraw(false);
                return false;
            }
            if (m_texture_mapping && src && IsPageCopy()) {
                if (const Target* o = gshw::OriginTarget(src)) {
                    if (o->TEX0.TBP0 <= src->TEX0.TBP0 && fbw < (static_cast<u32>(o->TEX0.TBW) + 1) / 2)
                        ftex0.TBW = o->TEX0.TBW;
                }
            }
            GSVector4i split_rect = m_draw_rect;
            if (sl.possible_shuffle && IsSplitTextureShuffle(ftex0, split_rect)) {
                // One band of a texture shuffle drawn in parts; the last band draws all of them.
                if (static_cast<u32>(m_draw_regs.TEX0.TBP0) == fbp)
                    g_texture_cache->InvalidateVideoMem(ctx.fb_offset, m_draw_rect, false);
                CleanupDraw(true);
                return false;
            }
            // Another buffer's target drawn over these pages holds them newer than GS memory: written
            // back, they mark the pages, and the new target starts from them.
            g_texture_cache->ReadTargetsOver(fbp, fbw, fpsm, GSVector4i(0, 0, t_size.x, t_size.y));
            rt = g_texture_cache->CreateTarget(ftex0, t_size, valid_size, scale, GSTextureCache::RenderTarget, true,
                                               static_cast<u32>(FRAME.FBMSK), false, fill(fbp, fpsm),
                                               e.preserve_rgb || sl.possible_shuffle, m_draw_rect, src);
            if (!rt) {
                CleanupDraw(true);
                return false;
            }
        }
    }
    keep.Set(rt, ds);
    if (!e.no_ds && depth_after_colour && !lookup_depth(true)) {
        CleanupDraw(true);
        return false;
    }

    // Step 4: a buffer that starts pages into its target is drawn at its place in the target.
    auto move_into = [&](Target* t, u32 bp, u32 psm) {
        if (!t || static_cast<u32>(t->TEX0.TBP0) == bp)
            return;
        const int pages = (static_cast<int>(bp) - static_cast<int>(t->TEX0.TBP0)) / 32;
        const GSVector2i d = PageOffset(pages, static_cast<u32>(t->TEX0.TBW), psm);
        if (d.x < 0 || d.y < 0 || (d.x == 0 && d.y == 0))
            return;
        GSVertex* v = m_vertex_queue->data;
        for (u32 i = 0; i < m_vertex_queue->count; i++) {
            v[i].X = static_cast<u16>(v[i].X + d.x * 16);
            v[i].Y = static_cast<u16>(v[i].Y + d.y * 16);
        }
        const GSVector4i off(d.x, d.y, d.x, d.y);
        ctx.scissor_rect = GSVector4i(ctx.scissor_rect.x + d.x, ctx.scissor_rect.y + d.y, ctx.scissor_rect.z + d.x,
                                      ctx.scissor_rect.w + d.y);
        m_draw_rect = GSVector4i(m_draw_rect.x + off.x, m_draw_rect.y + off.y, m_draw_rect.z + off.z,
                                 m_draw_rect.w + off.w);
        const __m128 fo = _mm_setr_ps(static_cast<float>(d.x), static_cast<float>(d.y), 0.0f, 0.0f);
        m_vertex_trace.m_min.p = _mm_add_ps(m_vertex_trace.m_min.p, fo);
        m_vertex_trace.m_max.p = _mm_add_ps(m_vertex_trace.m_max.p, fo);
        m_target_page_offset = static_cast<u32>(std::abs(pages));
        m_draw_in_target_offset = true;
        m_draw_moved_by = d;
    };
    m_target_page_offset = 0;
    m_draw_in_target_offset = false;
    m_draw_moved_by = GSVector2i(0, 0);
    if (rt)
        move_into(rt, fbp, fpsm);
    else if (ds)
        move_into(ds, zbp, zpsm);

    // Step 5: colour and depth at different offsets inside their targets draw with a temporary
    // depth buffer laid out like the colour target.
    m_use_temporary_depth = false;
    if (rt && ds) {
        const int zoff = static_cast<int>(zbp) - static_cast<int>(ds->TEX0.TBP0);
        const int foff = static_cast<int>(fbp) - static_cast<int>(rt->TEX0.TBP0);
        GSTexture* const temp = g_texture_cache->GetTemporaryZ();
        const GSTextureCache::TempZAddress info = g_texture_cache->GetTemporaryZInfo();
        if (zoff != foff) {
            if (temp && info.base_block == static_cast<u32>(ds->TEX0.TBP0)) {
                m_use_temporary_depth = true;
            } else {
                if (temp) {
                    // The run before drew into another depth target: its depths go there first.
                    CopyBackTemporaryDepth();
                    g_texture_cache->InvalidateTemporaryZ();
                }
                ds->Update(false);
                // The depth buffer's origin lands on the colour buffer's origin. The buffer is as large
                // as the colour target, and as the depth target's pixels from the depth buffer's
                // origin on where they land: a draw moved further into the colour target than the
                // depth buffer lies in its own tests against all of them.
                const GSVector2i zo = PageOffset(zoff / 32, static_cast<u32>(ds->TEX0.TBW), zpsm);
                const GSVector2i fo = PageOffset(foff / 32, static_cast<u32>(rt->TEX0.TBW), fpsm);
                const int uw = std::min(std::max({rt->unscaled_size.x, ds->unscaled_size.x,
                                                  fo.x + ds->unscaled_size.x - zo.x}), 2048);
                const int uh = std::min(std::max({rt->unscaled_size.y, ds->unscaled_size.y,
                                                  fo.y + ds->unscaled_size.y - zo.y}), 2048);
                const int w = static_cast<int>(static_cast<float>(uw) * ds->scale);
                const int h = static_cast<int>(static_cast<float>(uh) * ds->scale);
                GSTexture* tz = g_gs_device->CreateDepthStencil(w, h, true);
                if (!tz) {
                    Log::Write(LOGLEVEL_WARNING, Color_StrongOrange, "HW: Temporary depth buffer creation failed.");
                } else {
                    const float s = ds->scale;
                    const int cw = std::min(ds->unscaled_size.x - zo.x, uw - fo.x);
                    const int ch = std::min(ds->unscaled_size.y - zo.y, uh - fo.y);
                    if (cw > 0 && ch > 0) {
                        const float dw = static_cast<float>(ds->texture->GetWidth());
                        const float dh = static_cast<float>(ds->texture->GetHeight());
                        const GSVector4 sr(static_cast<float>(zo.x) * s / dw, static_cast<float>(zo.y) * s / dh,
                                           static_cast<float>(zo.x + cw) * s / dw, static_cast<float>(zo.y + ch) * s / dh);
                        const GSVector4 dr(static_cast<float>(fo.x) * s, static_cast<float>(fo.y) * s,
                                           static_cast<float>(fo.x + cw) * s, static_cast<float>(fo.y + ch) * s);
                        g_gs_device->StretchRectAuto(ds->texture, sr, tz, dr, Filter::Nearest);
                    }
                    g_texture_cache->SetTemporaryZ(tz);
                    GSTextureCache::TempZAddress ti;
                    ti.base_block = static_cast<u32>(ds->TEX0.TBP0);
                    // The rows the copy put the depth target's pixels down by: an update of the
                    // target later goes into the temporary buffer at the same place.
                    ti.row_offset = static_cast<u32>(fo.y - zo.y);
                    ti.column_offset = fo.x - zo.x;
                    ti.third = static_cast<u32>(foff / 32);
                    ti.rect = GSVector4i(0, 0, 0, 0);
                    g_texture_cache->SetTemporaryZInfo(ti);
                    m_use_temporary_depth = true;
                }
            }
        } else if (temp && info.base_block != static_cast<u32>(ds->TEX0.TBP0)) {
            CopyBackTemporaryDepth();
            g_texture_cache->InvalidateTemporaryZ();
            m_use_temporary_depth = false;
            m_temporary_depth_pending = false;
        }
        if (m_use_temporary_depth) {
            // Measured the way the draw's completion measures the write in the depth target.
            const GSVector2i zo = PageOffset(zoff / 32, static_cast<u32>(rt->TEX0.TBW), zpsm);
            const GSVector2i fo = PageOffset(foff / 32, static_cast<u32>(rt->TEX0.TBW), fpsm);
            m_temporary_depth_shift = GSVector2i(zo.x - fo.x, zo.y - fo.y);
        }
    }
    // A draw on the depth target itself (at the colour's offset, or with no colour written) while
    // the temporary buffer holds a run's depths over it: they go into the target first, and a buffer
    // the draw's depth writes make older than the target goes.
    if (ds && !m_use_temporary_depth && g_texture_cache->GetTemporaryZ() &&
        g_texture_cache->GetTemporaryZInfo().base_block == static_cast<u32>(ds->TEX0.TBP0)) {
        CopyBackTemporaryDepth();
        if (!ZBUF.ZMSK)
            g_texture_cache->InvalidateTemporaryZ();
    }

    // Step 6: a channel shuffle holds only when its texture is the frame or came from a target.
    if (src) {
        if ((!gshw::IsTargetView(src) && static_cast<u32>(m_draw_regs.TEX0.TBP0) != fbp) ||
            !IsPossibleChannelShuffle())
            m_channel_shuffle_active = false;
        else if (rt) {
            if (!gshw::IsTargetView(src)) {
                // The texture is the frame's own page, read from GS memory before the frame had a
                // target: the fetch reads the target, which must hold that page first (a draw that
                // covers its whole target would otherwise never load it).
                rt->Update(false);
                g_texture_cache->ReplaceSourceTexture(src, rt->texture, rt->scale, rt->unscaled_size, nullptr, true);
                src->valid = rt->valid;
                src->alpha_min = static_cast<u8>(std::clamp(rt->alpha_min, 0, 255));
                src->alpha_max = static_cast<u8>(std::clamp(rt->alpha_max, 0, 255));
                src->alpha_range_valid = true;
                src->from_target = rt;
                src->from_target_tex0 = rt->TEX0;
                // Its pixels come from the target from now on, never again from GS memory; an
                // indexed view looks its texels up in a palette texture, as views of targets do.
                src->from_gpu = true;
                if (const u16 entries = gshw::Psm(static_cast<u32>(src->TEX0.PSM)).paletteSize)
                    g_texture_cache->AttachPaletteToSource(src, entries, true, true);
            }
            ConfirmChannelShuffle(src, rt);
        }
    }

    // Step 7: a source smaller than its TW or TH wraps at its own size. A mipmapped draw looked up
    // the first level it samples, which is that level's size and wraps at it; so the sizes here are
    // those of the TEX0 the source was looked up with, as are the texel bounds of sl.tmm.
    const GIFRegCLAMP clamp_before_wrap = m_draw_regs.CLAMP;
    auto wrap_small_source = [&]() {
        auto fix = [&](bool u) {
            const u32 tl = u ? static_cast<u32>(sl.TEX0.TW) : static_cast<u32>(sl.TEX0.TH);
            const int full = 1 << tl;
            const GSTextureCache::SourceRegion region = gshw::Region(src);
            const int size = u ? (region.HasX() ? region.GetWidth() : src->unscaled_size.x)
                               : (region.HasY() ? region.GetHeight() : src->unscaled_size.y);
            if (size == full)
                return;
            GIFRegCLAMP& C = m_draw_regs.CLAMP;
            const u32 wm = u ? static_cast<u32>(C.WMS) : static_cast<u32>(C.WMT);
            const bool wraps = (sl.tmm.edge_bits & (u ? (1 | 4) : (2 | 8))) != 0;
            if (wm != WM_REPEAT || !wraps)
                return;
            const int lo = u ? sl.tmm.texel_rect.x : sl.tmm.texel_rect.y;
            const int hi = u ? sl.tmm.texel_rect.z : sl.tmm.texel_rect.w;
            // The texel bounds are those the repeat gives; a clamp takes the draw's own coordinates,
            // which must then lie in the first repeat (v 389 to 459 of 256 rows read rows 133 to
            // 203, a clamp the last row).
            const float cmin = gshw::Lane(m_vertex_trace.m_min.t, u ? 0 : 1);
            const float cmax = gshw::Lane(m_vertex_trace.m_max.t, u ? 0 : 1);
            const bool region_repeat = full <= size || lo <= size - full || hi >= full || cmin < 0.0f ||
                                       cmax > static_cast<float>(full);
            if (u) {
                C.WMS = region_repeat ? WM_REGION_REPEAT : WM_CLAMP;
                if (region_repeat) {
                    C.MINU = static_cast<u32>(full - 1);
                    C.MAXU = 0;
                }
            } else {
                C.WMT = region_repeat ? WM_REGION_REPEAT : WM_CLAMP;
                if (region_repeat) {
                    C.MINV = static_cast<u32>(full - 1);
                    C.MAXV = 0;
                }
            }
        };
        fix(true);
        fix(false);
    };
    if (src && m_current_shuffle.type == 0)
        wrap_small_source();
    if (m_texture_mapping && rt) {
        DetectTextureShuffleSecondPass(rt, src);
        Source* const before = src;
        if (!LookupSourceOutsideShuffle(sl, rt, ds)) {
            CleanupDraw(true);
            return false;
        }
        src = sl.src;
        if (src != before) {
            m_draw_regs.CLAMP = clamp_before_wrap;
            wrap_small_source();
        }
    }
    if (!m_texture_mapping)
        m_current_shuffle = TextureShuffleInfo{};

    // A draw that samples its own colour target's texture at the other pixel size reads the same
    // memory in twice (or half) as many rows. The target's texture is copied at that height: a source
    // of 16 bits or more takes the copy as its own, so the draw reads neither through the wrong
    // height nor what it writes, and the target keeps its texture. A smaller source goes on sharing
    // the target's texture, which is the copy from then on; a copy that would cut off rows the target
    // holds is not made.
    const int rt_bpp = rt ? gshw::Psm(static_cast<u32>(rt->TEX0.PSM)).bitsPerPixel : 0;
    const int src_bpp = src ? gshw::Psm(static_cast<u32>(src->TEX0.PSM)).bitsPerPixel : 0;
    if (rt && src && m_current_shuffle.type == 0 && !m_channel_shuffle_active && gshw::OriginTarget(src) == rt &&
        src->texture == rt->texture && rt->texture && rt_bpp != src_bpp) {
        const int height = rt_bpp == 32 ? rt->unscaled_size.y * 2 : rt->unscaled_size.y / 2;
        const bool exchange = src_bpp >= 16;
        GSTexture* const own = rt->texture;
        const GSVector2T<int> own_size = rt->unscaled_size;
        const bool copies = height > 0 && (exchange || height >= rt->valid.w);
        // The copy is taken before the draw, so it must hold what GS memory holds newer than the target.
        if (copies)
            rt->Update(false);
        if (copies && rt->ResizeTexture(rt->unscaled_size.x, height, true, false, GSVector4i(), exchange)) {
            src->texture = rt->texture;
            src->unscaled_size = rt->unscaled_size;
            if (exchange) {
                // The copy is the source's now, counted with the targets until the source goes.
                src->shared_texture = false;
                src->target_direct = false;
                rt->texture = own;
                rt->unscaled_size = own_size;
            }
        }
    }

    // Where this draw makes pixels of a target valid that its texture never loaded (the one
    // rectangle it holds grows over the draw's), they come from GS memory first, before a clear of
    // the draw goes over them: the draw tests and blends against them.
    auto load_gained = [&](Target* t, bool colour) {
        if (!t || t->valid.rempty() || t->unloaded.rempty())
            return;
        const GSVector2i shift = !colour && m_use_temporary_depth ? m_temporary_depth_shift : GSVector2i(0, 0);
        const GSVector4i draw_rect(m_draw_rect.x + shift.x, m_draw_rect.y + shift.y, m_draw_rect.z + shift.x,
                                   m_draw_rect.w + shift.y);
        const GSVector4i d = gstc::Intersect(gstc::Union(t->valid, draw_rect),
                                             GSVector4i(0, 0, t->unscaled_size.x, t->unscaled_size.y));
        const GSVector4i& v = t->valid;
        const GSVector4i gained[4] = {
            GSVector4i(d.x, d.y, d.z, std::min(d.w, v.y)),
            GSVector4i(d.x, std::max(d.y, v.w), d.z, d.w),
            GSVector4i(d.x, std::max(d.y, v.y), std::min(d.z, v.x), std::min(d.w, v.w)),
            GSVector4i(std::max(d.x, v.z), std::max(d.y, v.y), d.z, std::min(d.w, v.w)),
        };
        RGBAMask mask;
        mask._u32 = GSUtil::GetChannelMask(static_cast<u32>(t->TEX0.PSM));
        for (const GSVector4i& g : gained) {
            const GSVector4i r = gstc::Intersect(g, t->unloaded);
            if (!r.rempty())
                g_texture_cache->AddDirtyRectTarget(t, r, static_cast<u32>(t->TEX0.PSM),
                                                    static_cast<u32>(t->TEX0.TBW), mask, false);
        }
        if (gstc::Inside(t->unloaded, gstc::Union(t->valid, draw_rect)))
            t->unloaded = GSVector4i(0, 0, 0, 0);
    };
    load_gained(rt, true);
    load_gained(ds, false);

    // A constant write over whole targets is a clear on the device and is not drawn.
    if (!s_no_draw_fixups && e.constant_write_class != 0 &&
        (m_vertex_trace.m_eq & 0x4FFFF) == 0x4FFFF && TryTargetClear(rt, ds, e.preserve_rgb || e.preserve_alpha, e.keep_depth))
        cleared = true;

    // Step 10: targets are reloaded where GS memory changed behind them, then made valid over what
    // the draw covers.
    // Colour and depth are the attachments of one framebuffer on the device, which must not be larger
    // than either of them: a depth target grown only to its own draws (or a colour target to its
    // own) grows here to the other's size as well. What it gains lies outside what it holds valid,
    // so it is neither read back nor tested against.
    GSVector2T<int> common{m_draw_rect.z, m_draw_rect.w};
    if (rt && ds && !m_use_temporary_depth) {
        common.x = std::max({common.x, rt->unscaled_size.x, ds->unscaled_size.x});
        common.y = std::max({common.y, rt->unscaled_size.y, ds->unscaled_size.y});
    }
    auto prepare = [&](Target* t, bool colour, u32 bp, u32 psm) {
        if (!t)
            return;
        // Every dirty area is reloaded, also on a target made by this draw (whose stamp is ahead of
        // the draw number): the draw tests and blends against what GS memory holds.
        t->Update(false);
        // A depth target drawn through the temporary depth buffer is written at the draw's place in
        // its own layout, away from where the colour target has it: what it must hold is measured
        // there.
        const GSVector2i shift = !colour && m_use_temporary_depth ? m_temporary_depth_shift : GSVector2i(0, 0);
        const GSVector4i draw_rect(m_draw_rect.x + shift.x, m_draw_rect.y + shift.y, m_draw_rect.z + shift.x,
                                   m_draw_rect.w + shift.y);
        const bool shifted = shift.x != 0 || shift.y != 0;
        const int old_w = t->unscaled_size.x, old_h = t->unscaled_size.y;
        const int need_w = std::max(old_w, shifted ? draw_rect.z : common.x);
        const int need_h = std::max(old_h, shifted ? draw_rect.w : common.y);
        if (need_w > old_w || need_h > old_h) {
            GSTexture* const old = t->texture;
            if (t->ResizeTexture(need_w, need_h)) {
                // The rows and columns the texture gained were never loaded. Where the target counts
                // them valid (an upload it was made over reaches that far), where the draw makes them
                // valid (the one rectangle it holds grows over the draw's), or where it stands for
                // GS memory as a whole, they are loaded from GS memory now: the draw blends with and
                // tests against them, and a later read-back of the valid area writes them back.
                RGBAMask mask;
                mask._u32 = GSUtil::GetChannelMask(static_cast<u32>(t->TEX0.PSM));
                const GSVector4i strips[2] = {GSVector4i(0, old_h, need_w, need_h), GSVector4i(old_w, 0, need_w, old_h)};
                bool added = false;
                const bool whole = fill(bp, psm);
                const GSVector4i reach = t->valid.rempty() ? draw_rect : gstc::Union(t->valid, draw_rect);
                for (GSVector4i r : strips) {
                    if (!whole && !r.rempty()) {
                        t->unloaded = t->unloaded.rempty() ? r : gstc::Union(t->unloaded, r);
                        r = gstc::Intersect(r, reach);
                    }
                    if (r.rempty())
                        continue;
                    g_texture_cache->AddDirtyRectTarget(t, r, static_cast<u32>(t->TEX0.PSM),
                                                        static_cast<u32>(t->TEX0.TBW), mask, false);
                    added = true;
                }
                if (added)
                    t->Update(false);
            }
            // A source that samples the target's own texture follows it: the new texture holds the
            // old contents where they were, and the old one went back to the pool.
            if (src && src->from_target == t && src->texture == old && t->texture != old) {
                src->texture = t->texture;
                src->unscaled_size = t->unscaled_size;
            }
        }
        if (colour) {
            // A 32-bit draw that tests or blends with the alpha in the frame reads GS memory's top
            // byte even where it writes none of it. A 24-bit target (one made for a 24-bit display)
            // never held that byte: it takes it up from GS memory as for a draw that writes alpha.
            u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
            if ((t->TEX0.PSM & 0xF) == 1 && (TEST.DATE || (NeedsBlending() && ctx.ALPHA.C == 1)))
                fbmsk &= 0xFFFFFFu;
            t->UpdateValidChannels(fpsm, fbmsk);
        }
    };
    prepare(rt, true, fbp, fpsm);
    // The temporary depth buffer grows with the colour target before the depth target's update,
    // which goes into it as well, reaches the rows the draw adds.
    if (rt && ds && m_use_temporary_depth)
        FitTemporaryDepth(rt);
    prepare(ds, false, zbp, zpsm);
    if (rt && src)
        g_texture_cache->CombineAlignedInsideTargets(rt, src);
    return true;
}
