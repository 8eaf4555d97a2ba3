// Rewrites of the queued geometry before it reaches the device: one sprite for a whole draw, sprites
// as triangle pairs, line indices as quad corners, merged sprite strips, flat-shaded colours spread
// to every vertex; and the texture-coordinate offsets that go with sampling upscaled targets.
// Everything works in place on the GS state's queues, on the thread that flushes draws, and keeps
// the vertex counts equal and the vertex trace and draw rectangle describing the new geometry.
#include "GS/Renderers/HW/GSRendererHW.h"

#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <utility>

using gshw::Lane;

namespace {

bool SameColour(const GSVertex& a, const GSVertex& b) {
    return a.R == b.R && a.G == b.G && a.B == b.B && a.A == b.A;
}

// Q stays as it is, although the GS sets it together with the colour. Spreading a colour over a
// primitive must not disturb its perspective coordinates.
void CopyColour(GSVertex& dst, const GSVertex& src) {
    dst.R = src.R;
    dst.G = src.G;
    dst.B = src.B;
    dst.A = src.A;
}

}  // namespace

// Rebuilds the first two queue entries as one sprite, so the queue must hold at least two
// vertices. Vertex 1 supplies depth, colour, Q and fog, as a GS sprite takes them from its second
// vertex. The rectangles are in whole pixels and texels.
void GSRendererHW::ReplaceVerticesWithSprite(const GSVector4i& rect, const GSVector4i& tex_rect,
                                             const GSVector2i& tex_size, const GSVector4i& scissor) {
    GSVertexQueue& vq = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;
    GSVertex* v = vq.data;
    const int ofx = static_cast<int>(m_current_context->XYOFFSET.OFX);
    const int ofy = static_cast<int>(m_current_context->XYOFFSET.OFY);

    // Positions are 12.4 fixed point with the window offset included: x = 10 with OFX = 27648
    // gives 27648 + 160 = 27808.
    v[0].X = static_cast<u16>(ofx + rect.x * 16);
    v[0].Y = static_cast<u16>(ofy + rect.y * 16);
    v[1].X = static_cast<u16>(ofx + rect.z * 16);
    v[1].Y = static_cast<u16>(ofy + rect.w * 16);
    v[0].Z = v[1].Z;
    CopyColour(v[0], v[1]);
    v[0].Q = v[1].Q;
    v[0].FOG = v[1].FOG;

    if (m_prim_reg->FST) {
        v[0].U = static_cast<u16>(tex_rect.x * 16);
        v[0].V = static_cast<u16>(tex_rect.y * 16);
        v[1].U = static_cast<u16>(tex_rect.z * 16);
        v[1].V = static_cast<u16>(tex_rect.w * 16);
    } else {
        const float w = static_cast<float>(tex_size.x), h = static_cast<float>(tex_size.y);
        v[0].S = static_cast<float>(tex_rect.x) / w;
        v[0].T = static_cast<float>(tex_rect.y) / h;
        v[1].S = static_cast<float>(tex_rect.z) / w;
        v[1].T = static_cast<float>(tex_rect.w) / h;
    }

    // The trace has to match the new vertices because later steps read bounds from it instead of
    // from the queue; MergeSprite, for one, builds its corners from these values. Depth and fog
    // have equal minimum and maximum, as both corners share them.
    GSVertexTrace& vt = m_vertex_trace;
    const float z = static_cast<float>(v[1].Z);
    const float fog = static_cast<float>(v[1].FOG);
    vt.m_min.p = _mm_setr_ps(static_cast<float>(rect.x), static_cast<float>(rect.y), z, fog);
    vt.m_max.p = _mm_setr_ps(static_cast<float>(rect.z), static_cast<float>(rect.w), z, fog);
    vt.m_min.t = gshw::WithLanes(vt.m_min.t, static_cast<float>(tex_rect.x), static_cast<float>(tex_rect.y));
    vt.m_max.t = gshw::WithLanes(vt.m_max.t, static_cast<float>(tex_rect.z), static_cast<float>(tex_rect.w));
    vt.m_min.c = vt.m_max.c = _mm_setr_epi32(v[1].R, v[1].G, v[1].B, v[1].A);
    // These are the same bits MergeSprite requires before it will merge.
    vt.m_eq |= 0xCFFFFu;

    vq.start = vq.count = vq.indexed = 2;
    iq.count = 2;
    // The sprite is drawn from the first two entries; a draw that began as anything else may not
    // have them as 0 and 1.
    iq.data[0] = 0;
    iq.data[1] = 1;

    m_draw_rect = rect;
    m_current_context->scissor_rect = scissor;

    vt.m_primclass = GS_SPRITE_CLASS;
    // Groups found for the old primitives would index geometry that is gone, and a single sprite
    // has nothing to overlap.
    m_overlap_groups.clear();
    m_overlap_group_rects.clear();
    m_overlap_state = PRIM_OVERLAP_NONE;
}

// One rectangle serves as position, texels and scissor, which makes a one-to-one copy from the
// same coordinates.
void GSRendererHW::ReplaceVerticesWithSprite(const GSVector4i& rect, const GSVector2i& tex_size) {
    ReplaceVerticesWithSprite(rect, rect, tex_size, rect);
}

// Turns each two-corner sprite into four vertices and two triangles. Vertices are read straight
// from the queue in pairs, not through the indices, so the indices must be sequential, as
// VerifyIndices checks for sprites. The index array needs room for three entries per input vertex.
void GSRendererHW::Lines2Sprites() {
    while (m_vertex_capacity < 2 * m_vertex_queue->count)
        GrowVertexBuffer();

    GSVertexQueue& vq = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;
    const u32 n = vq.indexed;
    if (n <= 1)
        return;

    // Both corners are divided by the second vertex's Q, the one a sprite uses, and that Q then
    // becomes 1. The four output vertices start as copies of b, so they all inherit it. Without
    // the division they keep b's Q and undivided S and T.
    const bool divide = m_prim_reg->TME && !m_prim_reg->FST && m_vertex_trace.m_stq_overflow;
    const u32 sprites = n / 2;
    GSVertex* v = vq.data;
    u16* idx = iq.data;

    // Back to front: sprite k's output (vertices 4k..4k+3) covers only sprites k and above, which
    // are already read.
    for (u32 k = sprites; k-- > 0;) {
        // Both corners are copied out first: for k = 0 the output covers vertices 0 to 3, which
        // include the two being read.
        GSVertex a = v[2 * k];
        GSVertex b = v[2 * k + 1];
        if (divide) {
            a.S /= b.Q;
            a.T /= b.Q;
            b.S /= b.Q;
            b.T /= b.Q;
            b.Q = 1.0f;
        }
        // The corners come out as (a.X, a.Y), (b.X, a.Y), (a.X, b.Y) and b itself, with S, T, U
        // and V following the same pattern. Depth, colour and fog are b's in all four.
        GSVertex* out = &v[4 * k];
        for (int c = 0; c < 4; c++)
            out[c] = b;
        out[0].X = a.X;
        out[0].Y = a.Y;
        out[0].S = a.S;
        out[0].T = a.T;
        out[0].U = a.U;
        out[0].V = a.V;
        out[1].Y = a.Y;
        out[1].T = a.T;
        out[1].V = a.V;
        out[2].X = a.X;
        out[2].S = a.S;
        out[2].U = a.U;

        // The two triangles share the edge between corners 1 and 2. Sprite 2 has base 8 and gives
        // 8, 9, 10 and 9, 10, 11. The 16-bit cast limits k to 16383.
        const u16 base = static_cast<u16>(4 * k);
        u16* i = &idx[6 * k];
        i[0] = base;
        i[1] = static_cast<u16>(base + 1);
        i[2] = static_cast<u16>(base + 2);
        i[3] = static_cast<u16>(base + 1);
        i[4] = static_cast<u16>(base + 2);
        i[5] = static_cast<u16>(base + 3);
    }

    // An odd vertex at the end has no partner and is dropped by the division by two.
    vq.start = vq.count = vq.indexed = 4 * sprites;
    iq.count = 6 * sprites;
}

// Just the indices change here; the vertex queue keeps its size. Each vertex stands for four
// virtual ones, so index 4 * a + n means corner n of vertex a, and whatever fetches the vertices
// has to split the index that way. Indices must be below 16384 to fit once multiplied.
void GSRendererHW::ExpandLineIndices() {
    GSIndexQueue& iq = *m_index_queue;
    const u32 lines = iq.count / 2;
    u16* idx = iq.data;
    // Back to front, in place: line j's six entries start at 6j, past every entry of lines below
    // j, which are still to be read.
    for (u32 j = lines; j-- > 0;) {
        const u32 a = idx[2 * j], b = idx[2 * j + 1];
        u16* o = &idx[6 * j];
        o[0] = static_cast<u16>(4 * a);
        o[1] = static_cast<u16>(4 * a + 1);
        o[2] = static_cast<u16>(4 * b + 2);
        o[3] = static_cast<u16>(4 * a + 1);
        o[4] = static_cast<u16>(4 * b + 2);
        o[5] = static_cast<u16>(4 * b + 3);
    }
    iq.count = lines * 6;
}

// Checks the index layout that in-place rewrites depend on. Sprites and points must be numbered 0,
// 1, 2 and so on, and sprites must also come in pairs. An empty queue passes.
bool GSRendererHW::VerifyIndices() {
    const GSIndexQueue& iq = *m_index_queue;
    const u16* idx = iq.data;
    const u32 n = iq.count;
    switch (m_vertex_trace.m_primclass) {
        case GS_SPRITE_CLASS:
            if (n & 1)
                return false;
            [[fallthrough]];
        case GS_POINT_CLASS:
            for (u32 i = 0; i < n; i++)
                if (idx[i] != i)
                    return false;
            return true;
        // Each line must join neighbouring vertices but may start anywhere, so a strip such as 0,
        // 1, 1, 2 passes.
        case GS_LINE_CLASS:
            if (n & 1)
                return false;
            for (u32 i = 0; i < n; i += 2)
                if (idx[i + 1] != idx[i] + 1)
                    return false;
            return true;
        case GS_TRIANGLE_CLASS:
            return n % 3 == 0;
        default:
            return true;
    }
}

// A flat GS primitive takes the colour of its last vertex. This copies that colour to the
// primitive's other vertices, so the result no longer depends on which vertex the device picks.
void GSRendererHW::HandleFlatShadedVertices() {
    if (m_draw_config.vs.iip)
        return;
    // A device that already uses the last vertex needs no rewrite, unless coverage alpha is
    // supported for the draw, in which case the colours are spread anyway.
    if (g_gs_device && g_gs_device->Features().provoking_vertex_last && !IsCoverageAlphaSupported())
        return;
    const GS_PRIM_CLASS cls = m_vertex_trace.m_primclass;
    if (cls != GS_LINE_CLASS && cls != GS_TRIANGLE_CLASS)
        return;
    const u32 g = cls == GS_LINE_CLASS ? 2 : 3;

    const u32 m = m_index_queue->count;
    // One vertex per index must stay addressable by 16-bit indices; a longer strip or fan is drawn
    // as it came, with the device's choice of colour vertex.
    if (m > 0x10000)
        return;
    {
        const GSVertex* v = m_vertex_queue->data;
        const u16* idx = m_index_queue->data;
        // If each primitive already has one colour throughout, the costly un-indexing is skipped.
        // Colours may still differ between primitives, and a partial primitive at the end is
        // ignored.
        bool uniform = true;
        for (u32 p = 0; p + g <= m && uniform; p += g) {
            const GSVertex& last = v[idx[p + g - 1]];
            for (u32 k = 0; k + 1 < g; k++)
                if (!SameColour(v[idx[p + k]], last)) {
                    uniform = false;
                    break;
                }
        }
        if (uniform)
            return;
    }

    // One vertex per index, so each primitive can carry its own colour.
    while (m_vertex_capacity < m)
        GrowVertexBuffer();
    GSVertexQueue& vq = *m_vertex_queue;
    u16* idx = m_index_queue->data;
    // The copy goes to the scratch array because one source vertex may be wanted several times.
    // Indices 0, 1, 2, 1, 2, 3 yield six separate vertices numbered 0 to 5. Each index is read
    // before it is replaced.
    for (u32 i = m; i-- > 0;) {
        vq.scratch[i] = vq.data[idx[i]];
        idx[i] = static_cast<u16>(i);
    }
    // The old vertex array becomes the scratch space, so the arrays trade roles and pointers taken
    // earlier to vq.data now refer to scratch.
    std::swap(vq.data, vq.scratch);
    vq.start = vq.count = vq.indexed = m;
    // No vertex is shared any more, so recolouring one primitive cannot change its neighbour.
    GSVertex* v = vq.data;
    for (u32 p = 0; p + g <= m; p += g)
        for (u32 k = 0; k + 1 < g; k++)
            CopyColour(v[p + k], v[p + g - 1]);
}

void GSRendererHW::MergeSprite(GSTextureCache::Source* tex) {
    if (!s_merge_sprites || !CanUpscale())
        return;
    if (!tex || !gshw::IsTargetView(tex))
        return;
    if (m_vertex_trace.m_primclass != GS_SPRITE_CLASS || !m_prim_reg->FST)
        return;
    if (gshw::Psm(static_cast<u32>(tex->TEX0.PSM)).formatClass > 1)
        return;
    // The merge rewrites just X, Y, U and V, so whatever else a queue slot holds must suit any
    // sprite moved into it.
    if ((m_vertex_trace.m_eq & 0xCFFFFu) != 0xCFFFFu)
        return;

    GSVertexQueue& vq = *m_vertex_queue;
    GSVertex* v = vq.data;
    const u32 sprites = vq.indexed / 2;
    if (sprites == 0)
        return;

    const int dx = static_cast<int>(v[1].X) - static_cast<int>(v[0].X);
    const int du = static_cast<int>(v[1].U) - static_cast<int>(v[0].U);
    const int dy = static_cast<int>(v[1].Y) - static_cast<int>(v[0].Y);
    const int dv = static_cast<int>(v[1].V) - static_cast<int>(v[0].V);
    // Sprites are compared with sprite 0 by size, separately for X with U and Y with V. Equal
    // widths with differing heights leave just all_x set; a lone sprite matches itself on both
    // axes. If neither axis is uniform the draw stays as it was.
    bool all_x = true, all_y = true;
    for (u32 i = 0; i < sprites && (all_x || all_y); i++) {
        const GSVertex& a = v[2 * i];
        const GSVertex& b = v[2 * i + 1];
        const bool same_x = static_cast<int>(b.X) - static_cast<int>(a.X) == dx &&
                            static_cast<int>(b.U) - static_cast<int>(a.U) == du;
        const bool same_y = static_cast<int>(b.Y) - static_cast<int>(a.Y) == dy &&
                            static_cast<int>(b.V) - static_cast<int>(a.V) == dv;
        all_x = all_x && same_x;
        all_y = all_y && same_y;
    }
    if (!all_x && !all_y)
        return;

    const GSVertexTrace& vt = m_vertex_trace;
    const float ofx = static_cast<float>(m_current_context->XYOFFSET.OFX);
    const float ofy = static_cast<float>(m_current_context->XYOFFSET.OFY);
    // The trace holds pixels without the window offset, so both the scale and the offset are put
    // back: a right edge of 640 with OFX = 27648 gives 10240 + 27648 = 37888. Texture coordinates
    // have no offset.
    const u16 x0 = gshw::Fixed16(Lane(vt.m_min.p, 0) * 16.0f + ofx);
    const u16 x1 = gshw::Fixed16(Lane(vt.m_max.p, 0) * 16.0f + ofx);
    const u16 y0 = gshw::Fixed16(Lane(vt.m_min.p, 1) * 16.0f + ofy);
    const u16 y1 = gshw::Fixed16(Lane(vt.m_max.p, 1) * 16.0f + ofy);
    const u16 u0 = gshw::Fixed16(Lane(vt.m_min.t, 0) * 16.0f);
    const u16 u1 = gshw::Fixed16(Lane(vt.m_max.t, 0) * 16.0f);
    const u16 v0 = gshw::Fixed16(Lane(vt.m_min.t, 1) * 16.0f);
    const u16 v1 = gshw::Fixed16(Lane(vt.m_max.t, 1) * 16.0f);

    auto full_x = [&](GSVertex* s) {
        s[0].X = x0;
        s[1].X = x1;
        s[0].U = u0;
        s[1].U = u1;
    };
    auto full_y = [&](GSVertex* s) {
        s[0].Y = y0;
        s[1].Y = y1;
        s[0].V = v0;
        s[1].V = v1;
    };

    u32 written = 0;
    // Uniform on both axes, so sprite 0 alone is stretched over the full bounds and written stays
    // 0.
    if (all_x && all_y) {
        full_x(v);
        full_y(v);
    } else {
        // Rows (all_x) keep each sprite's own Y and V, columns its own X and U. Sprites that share
        // sprite 0's start on that axis belong to its row or column and are dropped. The walk is
        // bounded by the draw's vertices: at the end nothing more is written.
        const bool rows = all_x;
        const u16 origin = rows ? v[0].Y : v[0].X;
        for (u32 i = 1; i < sprites; i++) {
            const GSVertex* src = &v[2 * i];
            if ((rows ? src[0].Y : src[0].X) == origin)
                continue;
            // The slot written is never past sprite i, so no unread sprite is overwritten. Slot 0
            // is left for sprite 0, which is widened after the loop.
            GSVertex* dst = &v[2 * (written + 1)];
            if (rows) {
                dst[0].Y = src[0].Y;
                dst[1].Y = src[1].Y;
                dst[0].V = src[0].V;
                dst[1].V = src[1].V;
                full_x(dst);
            } else {
                dst[0].X = src[0].X;
                dst[1].X = src[1].X;
                dst[0].U = src[0].U;
                dst[1].U = src[1].U;
                full_y(dst);
            }
            written++;
        }
        if (rows)
            full_x(v);
        else
            full_y(v);
    }

    // With row starts of 0, 0 and 512, sprite 1 is dropped and sprite 2 moves to slot 1, so
    // written is 1 and the count is 4. The queue can only shrink or stay the same, so sequential
    // indices remain valid without being rewritten.
    const u32 count = 2 + 2 * written;
    vq.start = vq.count = vq.indexed = count;
    m_index_queue->count = count;
}

// Returns a texture-coordinate offset in the draw's own units: sixteenths of a texel for fixed
// coordinates, S and T before the division by Q otherwise. Zero means no correction applies.
GSVector4 GSRendererHW::RealignTargetTextureCoordinate(const GSTextureCache::Source* tex) {
    const u8 mode = GSConfig.HalfPixelOffset;
    if ((mode != 2 && mode != 3) || GetUpscaleMultiplier() == 1.0f || m_downsample_source || !tex ||
        tex->scale == 1.0f || m_current_shuffle.type != 0)
        return GSVector4();

    const GSVertex* v = m_vertex_queue->data;
    if (m_prim_reg->FST) {
        const float s = tex->scale;
        // The first vertex's U stands for the whole draw, and the result is used for both axes. At
        // scale 4 in mode 2, a U of 8 without linear filtering gives 8 - 2 = 6, and a U of 16 with
        // it gives 16 - 4 = 12. Mode 3 returns the full 8 or 16.
        const u16 u = v[0].U;
        const bool lin = m_vertex_trace.m_filter.linear;
        float d = 0.0f;
        if (!lin && u == 8)
            d = mode == 3 ? 8.0f : 8.0f - 8.0f / s;
        else if (u == 16 && lin)
            d = mode == 3 ? 16.0f : 16.0f - 16.0f / s;
        else if (Lane(m_vertex_trace.m_min.p, 0) == -0.5f)
            d = 8.0f;
        return GSVector4(d, d, 0.0f, 0.0f);
    }

    if (m_vertex_trace.m_eq & (1u << 22)) {
        // Half a texel is multiplied by Q so that it is still half a texel after the perspective
        // division. For a width of 512 and Q = 2 the S offset is 1/512, which divides back to
        // 0.5/512.
        const float half_q = 0.5f * v[0].Q;
        return GSVector4(half_q / static_cast<float>(1 << m_draw_regs.TEX0.TW),
                         half_q / static_cast<float>(1 << m_draw_regs.TEX0.TH), 0.0f, 0.0f);
    }
    return GSVector4();
}

// A texture rearranged by sprites of half a frame page each (a manual deswizzle) is drawn as one
// sprite over the whole area: the device's sampler does the rearranging the sprites spelled out.
void GSRendererHW::HandleManualDeswizzle() {
    // The replacement sprite has a single depth, so draws whose depth varies are left alone.
    if (!(m_vertex_trace.m_eq & GSVertexTrace::EQ_Z))
        return;
    const GSVector2i pg = gshw::Psm(static_cast<u32>(m_draw_regs.FRAME.PSM)).pageSize;
    const int hw = pg.x / 2, hh = pg.y / 2;
    const GSVertex* v = m_vertex_queue->data;
    const u16* idx = m_index_queue->data;
    const u32 n = m_index_queue->count;
    const bool fst = m_prim_reg->FST;
    const float tw = static_cast<float>(1 << m_current_context->TEX0.TW);
    const float th = static_cast<float>(1 << m_current_context->TEX0.TH);
    // Each sprite must span exactly half a page in both directions; the first that does not leaves
    // the draw untouched, since nothing has been written yet.
    for (u32 i = 0; i + 1 < n; i += 2) {
        const GSVertex& a = v[idx[i]];
        const GSVertex& b = v[idx[i + 1]];
        if (fst) {
            // The shift drops the fraction, so for a half width of 32 a U span of 512 to 527
            // sixteenths passes. Taking the absolute value lets mirrored sprites through.
            if ((std::abs(static_cast<int>(b.U) - static_cast<int>(a.U)) >> 4) != hw ||
                (std::abs(static_cast<int>(b.V) - static_cast<int>(a.V)) >> 4) != hh)
                return;
        } else {
            // Here each corner is divided by its own Q, and the cast truncates in the same way: a
            // span of 32.9 texels counts as 32.
            const int du = static_cast<int>(std::fabs(b.S / b.Q * tw - a.S / a.Q * tw));
            const int dv = static_cast<int>(std::fabs(b.T / b.Q * th - a.T / a.Q * th));
            if (du != hw || dv != hh)
                return;
        }
    }
    const GSVertexTrace& vt = m_vertex_trace;
    const GSVector4i tex_rect(static_cast<int>(Lane(vt.m_min.t, 0)), static_cast<int>(Lane(vt.m_min.t, 1)),
                              static_cast<int>(Lane(vt.m_max.t, 0)), static_cast<int>(Lane(vt.m_max.t, 1)));
    // The draw rectangle and scissor passed in are the members the callee assigns at its end, so
    // it must not change either while it still reads its arguments.
    ReplaceVerticesWithSprite(m_draw_rect, tex_rect,
                              GSVector2i{1 << m_draw_regs.TEX0.TW, 1 << m_draw_regs.TEX0.TH},
                              m_current_context->scissor_rect);
}
