// A texture shuffle's many 16-bit sprites become one rectangle over the 32-bit target, drawn in
// 32-bit pixel units; the pixel shader then moves the 16-bit halves as the channel set says. Draws
// that are no shuffle only get the frame-mask emulation here.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include <algorithm>
#include <cmath>

namespace {

using gshw::Lane;

// These masks repeat the move bits of the shuffle detection and must change with them. kGroupR,
// 0x012, holds the two moves into R, from B and from R; bit 8 counts as a read of B/A and a write
// to A.
constexpr u32 kReadsRG = 0x035, kWritesRG = 0x03A, kReadsBA = 0x1CA, kWritesBA = 0x1C5;
constexpr u32 kAcross = 0x10F, kSame32 = 0x100;
constexpr u32 kGroupR = 0x012, kGroupG = 0x028, kGroupB = 0x041, kGroupA = 0x184;

// Shuffle rectangles snap to the 8-column halves of a 16-column group.
GSVector4i AlignShuffleRect(float x0, float y0, float x1, float y1, u32 kind) {
    GSVector4i r;
    // Rounding to 8 would collapse a two-pixel quad, 2 and 3 both becoming 0, so the single-texel
    // form keeps its own pixels.
    if (kind == 8 && x1 - x0 < 8.0f) {
        return GSVector4i(static_cast<int>(std::floor(x0)), static_cast<int>(std::floor(y0)),
                          static_cast<int>(std::floor(x1)) + 1, static_cast<int>(std::floor(y1)) + 1);
    }
    auto x8 = [](float x) { return static_cast<int>(std::nearbyint(x / 8.0f)) * 8; };
    // Rows keep their distance from the nearest multiple of 8 and lose just the fraction: 226.5
    // gives 224 + 2 = 226, and 223.5 gives 224.
    auto y8 = [](float y) {
        const float m = std::nearbyint(y / 8.0f) * 8.0f;
        return static_cast<int>(m + std::trunc(y - m));
    };
    r = GSVector4i(x8(x0), y8(y0), x8(x1), y8(y1));
    const int w = r.z - r.x;
    if (w > 7 && (w & 8)) {
        // An odd number of 8-column halves grows outward to whole groups: 8 to 32 becomes 0 to 32.
        r.x &= ~15;
        r.z = (r.z + 15) & ~15;
    } else if (r.x & 8) {
        // A span of whole groups that starts on a high half is shifted left with its width kept, 8
        // to 24 becoming 0 to 16.
        r.x -= 8;
        r.z -= 8;
    } else if (r.z & 8) {
        r.x += 8;
        r.z += 8;
    }
    return r;
}

}  // namespace

// Shrinks the draw, scissor and texture rectangles from 16-bit to 32-bit units, then overwrites
// the queues with one rectangle. Two layouts exist because a 16-bit page is 64x64 pixels and a
// 32-bit page of the same memory 64x32: equal buffer widths halve y, and a 16-bit buffer declared
// twice as wide halves x.
template <u32 primclass, bool fst>
void GSRendererHW::ConvertSpriteTextureShuffleImpl(Target* rt, Source* tex) {
    GSVertexQueue& vq = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;
    constexpr bool sprite = primclass == GS_SPRITE_CLASS;
    if (iq.count < (sprite ? 2u : 3u))
        return;
    // Copied by value before put overwrites the queue; colour, depth and the other fields of the
    // new corners come from the last vertex of the first primitive.
    const GSVertex tmpl = vq.data[iq.data[sprite ? 1 : 2]];
    const u32 kind = m_current_shuffle.type;
    GSDrawingContext& ctx = *m_current_context;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GSVector2i page = GSLocalMemory::m_psm[FRAME.PSM & 63].pageSize;
    const u32 fbw = static_cast<u32>(FRAME.FBW);

    GSVertexTrace& vt = m_vertex_trace;
    GSVector4i dr = AlignShuffleRect(Lane(vt.m_min.p, 0), Lane(vt.m_min.p, 1), Lane(vt.m_max.p, 0),
                                     Lane(vt.m_max.p, 1), kind);
    m_draw_rect = dr;
    GSVector4i tr = AlignShuffleRect(Lane(vt.m_min.t, 0), Lane(vt.m_min.t, 1), Lane(vt.m_max.t, 0),
                                     Lane(vt.m_max.t, 1), kind);
    const GSVector4i s0 = ctx.scissor_rect;
    GSVector4i sc = AlignShuffleRect(static_cast<float>(s0.x), static_cast<float>(s0.y), static_cast<float>(s0.z),
                                     static_cast<float>(s0.w), kind);

    const bool real16 = m_current_shuffle.real16src;
    // Real 16-bit texels are not halves of 32-bit pixels, so their coordinates stay as they are.
    auto halve_x = [&](bool texture_too) {
        dr.x /= 2, dr.z /= 2, sc.x /= 2, sc.z /= 2;
        if (texture_too && !real16)
            tr.x /= 2, tr.z /= 2;
    };
    const Target* origin = gshw::OriginTarget(tex);
    auto halve_y = [&]() {
        const GSVector4i whole = dr, whole_sc = sc, whole_tr = tr;
        dr.y /= 2, dr.w /= 2, sc.y /= 2, sc.w /= 2;
        if (real16)
            return;
        // With b = 5, a draw of 320x448 becomes 640x112 when the source target is 10 wide and its
        // valid area ends above row 224: the same area as 320x224, laid out for the wider buffer.
        const u32 b = static_cast<u32>(TEX0.TBW);
        if (origin && b == fbw && static_cast<u32>(origin->TEX0.TBW) == 2 * b &&
            whole.z == static_cast<int>(64 * b) && origin->valid.w < dr.w) {
            // The source is twice as wide as the frame: lay the draw out four times flatter.
            dr = GSVector4i(2 * whole.x, whole.y / 4, static_cast<int>(128 * b), whole.w / 4);
            sc = GSVector4i(2 * whole_sc.x, whole_sc.y / 4, 2 * whole_sc.z, whole_sc.w / 4);
            tr = GSVector4i(2 * whole_tr.x, whole_tr.y / 4, 2 * whole_tr.z, whole_tr.w / 4);
        } else {
            tr.y /= 2, tr.w /= 2;
        }
    };

    if (m_split_shuffle.pages != 0 || kind == 8 || kind == 10) {
        // Drawn as it stands.
    } else if (kind == 9) {
        dr = GSVector4i(0, 0, rt->unscaled_size.x, rt->unscaled_size.y);
        if (tex)
            tr = GSVector4i(0, 0, tex->unscaled_size.x, tex->unscaled_size.y);
        sc = dr;
    } else if (kind == 6 || kind == 7) {
        // The transposed kinds keep their texture rectangle; the frame width against the target's
        // tells which axis shrinks. A frame width of 20 over a target width of 10 halves x.
        if (fbw != 2 * static_cast<u32>(rt->TEX0.TBW)) {
            dr.y /= 2, dr.w /= 2, sc.y /= 2, sc.w /= 2;
        } else {
            dr.x /= 2, dr.z /= 2, sc.x /= 2, sc.z /= 2;
        }
    } else if (static_cast<u32>(TEX0.TBP0) == static_cast<u32>(FRAME.FBP) * 32) {
        // The draw reads its own buffer. fbw = 10 over a target 10 wide, drawn to x = 640, halves
        // y; fbw = 20 over the same target halves x, unless the draw is one page wide or reaches
        // below the valid area.
        if ((dr.z - dr.x) / page.x == 1 || rt->valid.w < dr.w ||
            (static_cast<int>(fbw * 64) >= dr.z && static_cast<u32>(rt->TEX0.TBW) >= fbw))
            halve_y();
        else
            halve_x(true);
    } else {
        const bool view = gshw::IsTargetView(tex);
        const bool wide = view && origin && static_cast<int>(tex->from_target_tex0.TBW * 64) < origin->valid.z / 2;
        // True when exactly one axis reaches past the valid area, such as 640x448 over a valid
        // 640x224.
        bool fits = (rt->valid.w < dr.w) != (rt->valid.z < dr.z);
        if (!fits)
            fits = page.x >= dr.z - dr.x && page.y >= dr.w - dr.y && dr.w - dr.y > 32;
        bool halve = true;
        bool strict = fits;
        if (!fits) {
            const u32 pages = dr.z > 63 ? static_cast<u32>(dr.z / 64) : 1;
            // The number of pages drawn must divide the target's width: for a width of 10, 640
            // pixels are 10 pages and pass, while 448 are 7 and leave the rectangle unhalved.
            if (!wide && static_cast<u32>(rt->TEX0.TBW) % pages != 0)
                halve = false;
            strict = false;
        }
        if (halve) {
            int tw = std::min(dr.z, 1 << TEX0.TW);
            const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
            if (CLAMP.WMS == 2)
                tw = std::min(tw, static_cast<int>(CLAMP.MAXU));
            else if (CLAMP.WMS == 3)
                tw = std::min(tw, static_cast<int>(CLAMP.MINU | CLAMP.MAXU));

            const GSDrawingContext& next = m_environment.CTXT[m_environment.PRIM.CTXT];
            // Sets half the frame width, rounded up, against the width used for reading back: fbw
            // = 10 read at width 5 gives 0 and points to halving x, read at width 10 it gives 5
            // and points to y.
            const int d = static_cast<int>(next.TEX0.TBW) - static_cast<int>((fbw + 1) / 2);
            const bool read_back_32 = m_environment.PRIM.TME &&
                                      static_cast<u32>(next.TEX0.TBP0) == static_cast<u32>(FRAME.FBP) * 32 &&
                                      GSLocalMemory::m_psm[next.TEX0.PSM & 63].bitsPerPixel == 32 && d >= 0;
            if (read_back_32) {
                if ((d != 0 || fbw == 1 || tw < static_cast<int>(fbw * 64)) && (!strict || dr.z < 2 * rt->valid.z))
                    halve_y();
                else
                    halve_x(true);
            } else {
                int tw2;
                u32 bw;
                if (wide) {
                    tw2 = origin->valid.z;
                    bw = static_cast<u32>(tex->from_target_tex0.TBW);
                } else if (view) {
                    bw = static_cast<u32>(tex->from_target_tex0.TBW);
                    tw2 = static_cast<int>(bw * 64);
                } else {
                    tw2 = tw;
                    bw = tex ? static_cast<u32>(tex->TEX0.TBW) : static_cast<u32>(TEX0.TBW);
                }
                // Without a 32-bit read-back the source's own width decides. TBW = 10 on a view 5
                // wide fails both tests (640 < 640, 5 == 10), so x is halved; a view 10 wide
                // halves y.
                if (static_cast<int>(TEX0.TBW * 64) < 2 * tw2 || bw == static_cast<u32>(TEX0.TBW))
                    halve_y();
                else
                    halve_x(true);
            }
        }
    }

    m_draw_rect = dr;
    // The trace bounds and the scissor follow the rebuilt rectangle, so code that reads them
    // afterwards works in the same units as the vertices.
    vt.m_min.p = gshw::WithLanes(vt.m_min.p, static_cast<float>(dr.x), static_cast<float>(dr.y));
    vt.m_max.p = gshw::WithLanes(vt.m_max.p, static_cast<float>(dr.z), static_cast<float>(dr.w));
    vt.m_min.t = gshw::WithLanes(vt.m_min.t, static_cast<float>(tr.x), static_cast<float>(tr.y));
    vt.m_max.t = gshw::WithLanes(vt.m_max.t, static_cast<float>(tr.z), static_cast<float>(tr.w));
    ctx.scissor_rect = sc;

    const int ofx = static_cast<int>(ctx.XYOFFSET.OFX), ofy = static_cast<int>(ctx.XYOFFSET.OFY);
    const float off = vt.m_filter.linear ? 0.5f / rt->scale : 0.0f;
    const float tu0 = static_cast<float>(tr.x) + off, tv0 = static_cast<float>(tr.y) + off;
    const float tu1 = static_cast<float>(tr.z) + off, tv1 = static_cast<float>(tr.w) + off;
    const float tw_size = static_cast<float>(1 << TEX0.TW), th_size = static_cast<float>(1 << TEX0.TH);
    auto put = [&](GSVertex& v, int x, int y, float u, float t) {
        v = tmpl;
        // Vertex positions are 12.4 fixed point and include the window offset, which is added back
        // here: pixel 16 is OFX + 256.
        v.X = static_cast<u16>(ofx + x * 16);
        v.Y = static_cast<u16>(ofy + y * 16);
        if constexpr (fst) {
            v.U = static_cast<u16>(static_cast<int>(u * 16.0f));
            v.V = static_cast<u16>(static_cast<int>(t * 16.0f));
        } else {
            v.S = u / tw_size;
            v.T = t / th_size;
            v.Q = 1.0f;
        }
    };
    GSVertex* v = vq.data;
    if constexpr (sprite) {
        put(v[0], dr.x, dr.y, tu0, tv0);
        put(v[1], dr.z, dr.w, tu1, tv1);
        vq.start = vq.count = vq.indexed = 2;
        iq.count = 2;
        iq.data[0] = 0;
        iq.data[1] = 1;
    } else {
        put(v[0], dr.x, dr.y, tu0, tv0);
        put(v[1], dr.z, dr.y, tu1, tv0);
        put(v[2], dr.x, dr.w, tu0, tv1);
        put(v[3], dr.z, dr.w, tu1, tv1);
        vq.start = vq.count = vq.indexed = 4;
        iq.count = 6;
        static constexpr u16 kIdx[6] = {0, 1, 2, 1, 2, 3};
        std::copy(kIdx, kIdx + 6, iq.data);
    }
}

template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, true>(Target*, Source*);
template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, false>(Target*, Source*);
template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, true>(Target*, Source*);
template void GSRendererHW::ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, false>(Target*, Source*);

void GSRendererHW::ConvertSpriteTextureShuffle(Target* rt, Source* tex) {
    const bool fst = m_prim_reg->FST;
    switch (m_vertex_trace.m_primclass) {
        case GS_SPRITE_CLASS:
            fst ? ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, true>(rt, tex)
                : ConvertSpriteTextureShuffleImpl<GS_SPRITE_CLASS, false>(rt, tex);
            break;
        case GS_TRIANGLE_CLASS:
            fst ? ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, true>(rt, tex)
                : ConvertSpriteTextureShuffleImpl<GS_TRIANGLE_CLASS, false>(rt, tex);
            break;
        default:
            break;
    }
}

void GSRendererHW::EmulateTextureShuffleAndFbmask(Target* rt, Source* tex) {
    GSHWDrawConfig& conf = m_draw_config;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const bool blending = GSConfig.BlendingLevel != 0;

    if (m_current_shuffle.type != 0) {
        ConvertSpriteTextureShuffle(rt, tex);
        const u32 c = m_current_shuffle.channels;
        conf.ps.dst_fmt = 0;
        conf.ps.shuffle = 1;
        conf.ps.shuffle_same = (c & kSame32) != 0;
        conf.ps.real16src = m_current_shuffle.real16src;
        // Bit 0 means read, bit 1 means write. Channels 0x0A, R from B and G from A, give
        // process_rg = 2, process_ba = 1 and shuffle_across set.
        conf.ps.process_rg = ((c & kReadsRG) ? 1u : 0u) | ((c & kWritesRG) ? 2u : 0u);
        conf.ps.process_ba = ((c & kReadsBA) ? 1u : 0u) | ((c & kWritesBA) ? 2u : 0u);
        const bool writes_halves = (conf.ps.process_rg & 2) || (conf.ps.process_ba & 2);
        conf.ps.shuffle_across = writes_halves && (c & kAcross) != 0;
        conf.ps.write_rg = (conf.ps.process_rg & 2) ? static_cast<u32>(m_draw_regs.TEST.DATE) : 0u;

        const u32 m = GetEffectiveTextureShuffleFbmsk();
        static constexpr u32 kGroups[4] = {kGroupR, kGroupG, kGroupB, kGroupA};
        int mask[4];
        bool written[4];
        bool shader_mask = false;
        for (int i = 0; i < 4; i++) {
            // FBMSK 0x00003FFF arrives here as 0x00FF00FF: R and B are fully masked and their
            // writes go off, G and A stay open. A channel with no move counts as fully masked, and
            // a byte masked in part needs the shader.
            const int byte = static_cast<int>((m >> (8 * i)) & 0xFF);
            if (c & kGroups[i]) {
                mask[i] = byte;
                written[i] = byte != 0xFF;
            } else {
                mask[i] = 0xFF;
                written[i] = false;
            }
            if (written[i] && mask[i] != 0)
                shader_mask = true;
        }
        conf.colormask.wr = written[0];
        conf.colormask.wg = written[1];
        conf.colormask.wb = written[2];
        conf.colormask.wa = written[3];
        if (shader_mask && blending) {
            conf.ps.fbmask = 1;
            conf.cb_ps.FbMask = GSVector4i(mask[0], mask[1], mask[2], mask[3]);
            // The shader keeps masked bits by reading the old pixel, so a barrier is needed before
            // the draw.
            conf.require_one_barrier = true;
        } else {
            conf.ps.fbmask = 0;
        }
        if (written[3]) {
            rt->valid_alpha_low = true;
            rt->valid_alpha_high = true;
        }
        // Cleared after the conversion, which reads pages to decide whether the rectangle stays as
        // drawn.
        m_split_shuffle.pages = 0;
        m_split_shuffle.rows = 0;
        m_split_shuffle.start_fbp = 0;
        m_split_shuffle.start_tbp = 0;

        // The rectangle was rebuilt in 32-bit units: the 16-bit region limits mean nothing now.
        GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
        if (CLAMP.WMS == 2)
            CLAMP.WMS = 1;
        else if (CLAMP.WMS == 3)
            CLAMP.WMS = 0;
        if (CLAMP.WMT == 2)
            CLAMP.WMT = 1;
        else if (CLAMP.WMT == 3)
            CLAMP.WMT = 0;

        const GSVector4i& v = rt->valid;
        const GSVector4i& d = m_draw_rect;
        // The conversion has replaced m_draw_rect, and one rectangle has no holes, so enclosing
        // the valid area is enough.
        const bool inside = v.x >= d.x && v.y >= d.y && v.z <= d.z && v.w <= d.w;
        m_gap_state = inside ? CoversWithoutGaps : HasGaps;
        return;
    }

    const GSPixelFormatInfo& psm = GSLocalMemory::m_psm[FRAME.PSM & 63];
    conf.ps.dst_fmt = psm.formatClass;
    const u32 fm = static_cast<u32>(FRAME.FBMSK) & psm.colorBitMask;
    bool full[4], partial[4];
    bool any_partial = false, colour_partial = false;
    for (int i = 0; i < 4; i++) {
        const u32 b = (fm >> (8 * i)) & 0xFF;
        const u32 fb = (psm.colorBitMask >> (8 * i)) & 0xFF;
        // Compared with the format's own byte: for a colorBitMask of 0x00FFFFFF the alpha byte is
        // 0 on both sides, so it counts as full and alpha is not written.
        full[i] = b == fb;
        partial[i] = !full[i] && b != 0;
        any_partial |= partial[i];
        if (i < 3)
            colour_partial |= partial[i];
    }
    conf.colormask.wr = !full[0];
    conf.colormask.wg = !full[1];
    conf.colormask.wb = !full[2];
    conf.colormask.wa = !full[3];
    conf.ps.fbmask = blending && any_partial;
    if (conf.ps.fbmask) {
        conf.cb_ps.FbMask = GSVector4i(static_cast<int>(fm & 0xFF), static_cast<int>((fm >> 8) & 0xFF),
                                       static_cast<int>((fm >> 16) & 0xFF), static_cast<int>(fm >> 24));
        // One barrier covers reads of what earlier draws left. With blending and partly masked
        // colour, primitives that overlap within the draw must see each other's output, hence the
        // full barrier where the device has texture barriers.
        if (m_prim_reg->ABE && colour_partial && g_gs_device && g_gs_device->Features().texture_barrier)
            conf.require_full_barrier = true;
        else
            conf.require_one_barrier = true;
    }
}
