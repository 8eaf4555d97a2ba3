// Channel shuffles: a PSMT8 view laid over a 32-bit buffer reads one byte of each pixel, and the
// sprites that walk over it pick one channel. In an 8-bit view of a 32-bit block, texel columns
// with bit 3 set hold the B and A bytes, rows with bit 1 set the G and A bytes. Such draws become
// one draw whose shader fetches the channel from the source target directly.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"

#include "GS/GSUtil.h"

#include <algorithm>
#include <cstdlib>

namespace {

using gshw::Lane;

constexpr u32 kPSMT8 = 0x13;
constexpr u32 kRegionRepeat = 3;

enum Fetch : u32 { FetchRed = 1, FetchGreen = 2, FetchBlue = 3, FetchAlpha = 4, FetchDepth16 = 5, FetchGXBY = 6 };

// Wrap modes 2 and 3 are the region modes, which take their limits or masks from CLAMP's MINU,
// MAXU, MINV and MAXV.
bool IsRegion(u32 wm) { return wm == 2 || wm == 3; }

}  // namespace

// Judges by shape alone, from the draw's registers, vertex bounds and first sprite. It changes no
// state, so TestChannelShuffle can ask it for each draw.
bool GSRendererHW::IsPossibleChannelShuffle() const {
    const GIFRegTEX0& TEX0 = m_draw_regs.TEX0;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    if (!m_prim_reg->TME || static_cast<u32>(TEX0.PSM) != kPSMT8 || m_vertex_trace.m_primclass != GS_SPRITE_CLASS)
        return false;
    const float dx = Lane(m_vertex_trace.m_max.p, 0) - Lane(m_vertex_trace.m_min.p, 0);
    const float dy = Lane(m_vertex_trace.m_max.p, 1) - Lane(m_vertex_trace.m_min.p, 1);
    if (m_vertex_queue->count <= 2 && dx <= 8.0f && dy <= 8.0f)
        return false;  // one small sprite is just a small copy
    // Up to 64 by 64 pixels passes on size. A taller draw must still be at most 64 wide, page
    // aligned and have TBW twice FBW: an 8-bit page is 128 texels wide against 64 for 32-bit
    // pixels, so a frame with FBW 10 is viewed with TBW 20.
    if (!(dx <= 64.0f && dy <= 64.0f)) {
        const GSVector4i bounds(static_cast<int>(Lane(m_vertex_trace.m_min.p, 0)),
                                static_cast<int>(Lane(m_vertex_trace.m_min.p, 1)),
                                static_cast<int>(Lane(m_vertex_trace.m_max.p, 0)),
                                static_cast<int>(Lane(m_vertex_trace.m_max.p, 1)));
        if (!(dx <= 64.0f && dy > 64.0f && TEX0.TBW == 2 * FRAME.FBW &&
              GSLocalMemory::IsPageAligned(static_cast<u32>(FRAME.PSM), bounds)))
            return false;
    }
    // The bounds above may come from a queue this does not vouch for, and the next lines read two
    // vertices.
    if (m_vertex_queue->count < 2)
        return false;
    const GSVertex& v0 = m_vertex_queue->data[0];
    const GSVertex& v1 = m_vertex_queue->data[1];
    // X and Y carry four fraction bits, so dividing by 16 gives whole pixels. A strip 8 wide or 2
    // tall stays within one channel's columns or rows; a region mode on either axis can hold the
    // channel fixed instead.
    const int sx = std::abs(static_cast<int>(v1.X) - static_cast<int>(v0.X)) / 16;
    const int sy = std::abs(static_cast<int>(v1.Y) - static_cast<int>(v0.Y)) / 16;
    const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
    return sy == 2 || sx == 8 || IsRegion(static_cast<u32>(CLAMP.WMS)) || IsRegion(static_cast<u32>(CLAMP.WMT));
}

// The flag is sticky: once a run is active, later draws pass without the shape test. The early
// return for 16-bit colour answers false but leaves the flag as it was. A null target goes
// straight to the shape test.
bool GSRendererHW::TestChannelShuffle(Target* t) {
    // The fetch picks a byte channel of 32-bit pixels (or a 16-bit depth's halves). An 8-bit view of
    // 16-bit colour pixels reads their bytes, which no channel is: those texels come from GS memory.
    if (t && t->type == GSTextureCache::RenderTarget && !t->used_as_32bit && !gshw::HoldsDepth(t->texture) &&
        GSLocalMemory::m_psm[t->TEX0.PSM & 63].bitsPerPixel == 16)
        return false;
    m_channel_shuffle_active = m_channel_shuffle_active || IsPossibleChannelShuffle();
    return m_channel_shuffle_active;
}

// With test_only set, this returns a Fetch code and writes nothing. Otherwise it sets up the
// shader selector, texture, vertices and draw rectangle and returns 1 whatever the channel is, so
// that result must not be read as a Fetch code.
u32 GSRendererHW::EmulateChannelShuffle(Target* src, bool test_only, Target* rt) {
    GSHWDrawConfig& conf = m_draw_config;
    GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    const GIFRegCLAMP& CLAMP = m_draw_regs.CLAMP;
    // In region repeat mode a coordinate becomes (u & MINU) | MAXU, so MINU is the mask and MAXU
    // the bits forced on. MAXV plays the same part for rows.
    const u32 umsk = static_cast<u32>(CLAMP.MINU), ufix = static_cast<u32>(CLAMP.MAXU);
    const u32 vfix = static_cast<u32>(CLAMP.MAXV);
    const bool wms_repeat = static_cast<u32>(CLAMP.WMS) == kRegionRepeat;
    const bool wmt_repeat = static_cast<u32>(CLAMP.WMT) == kRegionRepeat;
    bool depth16 = false;

    if (src && gshw::HoldsDepth(src->texture) && !src->used_as_32bit) {
        if (test_only)
            return FetchDepth16;
        // The selector's two per-title bits carry the 16-bit depth forms: B written or B masked.
        if (~static_cast<u32>(FRAME.FBMSK) & 0x00FF0000u)
            conf.ps.title_hle_a = 1;
        else
            conf.ps.title_hle_b = 1;
        depth16 = true;
    } else {
        u32 code;
        auto green = [&]() -> u32 {
            const u32 fbmsk = static_cast<u32>(FRAME.FBMSK);
            // The combined form needs RGB fully masked and alpha at least partly written. With any
            // RGB bit written, or with alpha masked as well, it is a plain green fetch.
            if ((~fbmsk & 0x00FFFFFFu) != 0 || fbmsk > 0xFEFFFFFFu)
                return FetchGreen;
            const u32 nn = fbmsk >> 24;
            static constexpr u32 kMasks[7] = {0x80, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC, 0xFE};
            for (u32 i = 0; i < 7; i++) {
                if (kMasks[i] == nn) {
                    // Rewriting FBMSK makes the whole alpha byte writable. A later call for the
                    // same draw then finds nn at 0 and answers FetchGreen, so a test for FetchGXBY
                    // has to come before the real call.
                    if (!test_only) {
                        // Green moves into alpha with the kept alpha bits shifted in below it.
                        FRAME.FBMSK = 0x00FFFFFFu;
                        // The two shift counts add up to 8. For FBMSK 0xF0FFFFFF, nn is 0xF0 at
                        // index 3, which gives 0xF0, 4, 0x0F and 4.
                        conf.cb_ps.ChannelShuffle = GSVector4i(static_cast<int>(nn), static_cast<int>(7 - i),
                                                               static_cast<int>(nn ^ 0xFF), static_cast<int>(i + 1));
                    }
                    return FetchGXBY;
                }
            }
            return FetchGreen;
        };
        // Column bit 3 is not forced here, and either no region repeat applies or the mask lets
        // the bit through, so the texture coordinates decide. With 16 by 16 blocks, u 24 and v 18
        // leave 8 and 2, which is alpha. Green found this way stays a plain fetch, since green()
        // is not asked.
        if (!wms_repeat || (!(ufix & 8) && (umsk & 8))) {
            const GSVector2i block = GSLocalMemory::m_psm[m_draw_regs.TEX0.PSM & 63].blockSize;
            const int u = static_cast<int>(Lane(m_vertex_trace.m_min.t, 0));
            const int v = static_cast<int>(Lane(m_vertex_trace.m_min.t, 1));
            const bool col = ((u % block.x) & 8) != 0;
            const bool row = ((v % block.y) & 2) != 0;
            code = col ? (row ? FetchAlpha : FetchBlue) : (row ? FetchGreen : FetchRed);
        } else if (ufix & 8) {
            const GSVertex& first = m_vertex_queue->data[m_index_queue->count ? m_index_queue->data[0] : 0];
            // V also has four fraction bits, so 0x20 is bit 1 of the texel row, the same bit that
            // vfix & 2 tests.
            const bool row = wmt_repeat ? (vfix & 2) != 0 : (first.V & 0x20) != 0;
            code = row ? FetchAlpha : FetchBlue;
        } else {
            // The column bit is off, leaving red or green. The vertex's V counts only with FST
            // set, as the draw otherwise does not use UV coordinates.
            const bool row = (wmt_repeat && (vfix & 2)) || (m_prim_reg->FST && (m_vertex_queue->data[0].V & 0x20));
            code = row ? green() : FetchRed;
        }
        if (test_only)
            return code;
        conf.ps.channel = code;
    }

    const GSDrawingContext& ctx = *m_current_context;
    const GSVector2i page = GSLocalMemory::m_psm[ctx.FRAME.PSM & 63].pageSize;
    const int pw = page.x, ph = page.y;
    if (src)
        conf.texture = src->texture;
    // A rectangle larger than one page in either direction is taken as complete in itself. For
    // 32-bit pages, 64 by 32 can still be extended and 64 by 64 cannot.
    m_channel_shuffle_no_extend = ph < m_draw_rect.w - m_draw_rect.y || pw < m_draw_rect.z - m_draw_rect.x ||
                                  GSConfig.TextureInsideRt == 0;
    if (src)
        m_channel_shuffle_rect = src->valid;

    GSVertexQueue& vq = *m_vertex_queue;
    GSIndexQueue& iq = *m_index_queue;
    const int ofx = static_cast<int>(ctx.XYOFFSET.OFX), ofy = static_cast<int>(ctx.XYOFFSET.OFY);
    // Positions are whole pixels relative to the drawing offset, while U and V come in already
    // scaled by 16. The first two vertices are reused and only X, Y, U and V change, so their
    // other attributes carry over.
    auto one_sprite = [&](int x0, int y0, int x1, int y1, int u0, int v0, int u1, int v1) {
        GSVertex* v = vq.data;
        v[0].X = static_cast<u16>(ofx + x0 * 16);
        v[0].Y = static_cast<u16>(ofy + y0 * 16);
        v[0].U = static_cast<u16>(u0);
        v[0].V = static_cast<u16>(v0);
        v[1].X = static_cast<u16>(ofx + x1 * 16);
        v[1].Y = static_cast<u16>(ofy + y1 * 16);
        v[1].U = static_cast<u16>(u1);
        v[1].V = static_cast<u16>(v1);
        vq.start = vq.count = vq.indexed = 2;
        iq.count = 2;
        iq.data[0] = 0;
        iq.data[1] = 1;
    };

    const bool page_copy = m_prim_reg->TME && IsPageCopy();
    const bool whole = GSConfig.TextureInsideRt == 0 ||
                       (src && rt && src->TEX0.TBW == rt->TEX0.TBW && !m_draw_in_target_offset && page_copy) ||
                       depth16;
    // One sprite over 1024 by 1024 replaces the strips. The 16-bit depth form takes this path
    // under any setting. If this is false and there is no colour target, the vertices stay as they
    // came.
    if (whole) {
        one_sprite(0, 0, 1024, 1024, 0, 0, 1024 * 16, 1024 * 16);
        m_draw_rect = GSVector4i(0, 0, 1024, 1024);
        if (!m_channel_shuffle_no_extend && !depth16) {
            if (rt && rt->last_draw >= static_cast<u64>(s_n))
                rt->ResizeValidity(GSVector4i(0, 0, 0, 0));
            if (src)
                m_channel_shuffle_page_step = static_cast<u32>(src->TEX0.TBW);
        }
        TEX0Written() = false;
    } else if (rt) {
        const int tbw = static_cast<int>(rt->TEX0.TBW);
        // Page number of the draw's corner within the target. With 64 by 32 pages and a width of
        // 10, a corner at (128, 64) is page 2 * 10 + 2 = 22.
        const int t = (m_draw_rect.y / ph) * tbw + m_draw_rect.x / pw;
        m_draw_rect = GSVector4i(m_draw_rect.x / pw * pw, m_draw_rect.y / ph * ph,
                                 (m_draw_rect.z + pw - 1) / pw * pw, (m_draw_rect.w + ph - 1) / ph * ph);
        // The frame base moves only if it still equals the target's base, otherwise the offset
        // would be added to a base that is already moved. The mask wraps at the 512 pages of GS
        // memory.
        if (static_cast<u32>(rt->TEX0.TBP0) == static_cast<u32>(FRAME.FBP) * 32 && (!wms_repeat || ufix <= 15) &&
            (!wmt_repeat || vfix <= 3) && t >= 0)
            FRAME.FBP = (static_cast<u32>(FRAME.FBP) + static_cast<u32>(t)) & 0x1FF;
        m_draw_in_target_offset = m_draw_in_target_offset || t > 0;

        int j = 0;
        // Up to 64 indices with a vertical region repeat keep their own sprites, unless it is a
        // page copy. Other draws become one sprite over the page-rounded rectangle, and a page
        // copy counts one further page (32 blocks) in the height below.
        if (!(iq.count <= 64 && wmt_repeat && !page_copy)) {
            const GSVector4i& d = m_draw_rect;
            one_sprite(d.x, d.y, d.z, d.w, d.x * 16, d.y * 16, d.z * 16, d.w * 16);
            j = page_copy ? 32 : 0;
        }

        const int p = std::max(tbw, 1);
        // Height needed to hold the frame's page row. Frame page 22 in a target at block 0 and 10
        // pages wide is in row 2, so (2 + 1) * 32 gives 96 lines.
        int n = ph * (((static_cast<int>(FRAME.FBP) * 32 + j - static_cast<int>(rt->TEX0.TBP0)) / 32) / p + 1);
        if (m_flush_reason == CONTEXTCHANGE && !page_copy && NextDrawMatchesShuffle()) {
            const int idx = static_cast<int>(m_environment.PRIM.CTXT);
            const int o = static_cast<int>(m_environment.CTXT[idx & 1].FRAME.FBP);
            const int h = static_cast<int>(FRAME.FBP);
            // The next matching draw adds a page row if it lands less than one row ahead and not
            // in the next column. With p 10 and h 22, page 25 adds a row and page 23 does not.
            if (h < o && o < h + p && o % p != h % p + 1)
                n += ph;
        }
        GSVector4i valid = rt->valid;
        // Validity only grows here, so lines the target already holds stay valid.
        valid.w = std::max(valid.w, n);
        rt->UpdateValidity(valid, true);
        TEX0Written() = true;
    }

    m_gap_state = CoversWithoutGaps;
    conf.cb_ps.ChannelShuffleOffset = {0.0f, 0.0f};
    return 1;
}

// Both pointers must be set. The mask is taken from the context's FRAME because
// EmulateChannelShuffle may have rewritten the draw's copy.
void GSRendererHW::ConfirmChannelShuffle(Source* src, Target* rt) {
    m_channel_shuffle_active = true;
    m_channel_shuffle_fbmsk = static_cast<u32>(m_current_context->FRAME.FBMSK);
    m_channel_shuffle_texture_bp = static_cast<u32>(src->TEX0.TBP0);
    // The run may go on as long as its frame stays inside what the source target holds, seen from
    // the colour target's base; never short of the colour target itself.
    u32 end = rt->end_block;
    const Target* origin = gshw::OriginTarget(src);
    // Block distances carry over from source to colour target only when both have the same pixel
    // size. Without such an origin the end stays the colour target's own.
    if (origin && gshw::Psm(static_cast<u32>(origin->TEX0.PSM)).bitsPerPixel ==
                      gshw::Psm(static_cast<u32>(rt->TEX0.PSM)).bitsPerPixel) {
        const int rt_bp = static_cast<int>(rt->TEX0.TBP0);
        int moved = static_cast<int>(origin->end_block) - static_cast<int>(m_channel_shuffle_texture_bp) + rt_bp;
        // Block numbers wrap at 0x4000. With the texture at 0x3F00, a source end of 0x00FF and the
        // target at 0x1000, the sum is negative, and adding 0x4000 gives 0x11FF, which is 0x1FF
        // past the target's base.
        if (moved < rt_bp)
            moved += 0x4000;
        end = std::max(static_cast<u32>(moved), rt->end_block);
    }
    m_channel_shuffle_end_bp = end;
}

// Compares the contexts' registers with both base pointers zeroed, so a run that steps its texture
// and frame from page to page still matches.
bool GSRendererHW::NextDrawMatchesShuffle() const {
    const GSDrawingContext& cur = *m_current_context;
    // After a context change the coming draw uses the context PRIM now names; otherwise it is the
    // current index, with a negative one taken as 0.
    const int idx = m_flush_reason == GSState::CONTEXTCHANGE ? static_cast<int>(m_environment.PRIM.CTXT)
                                                             : std::max(m_draw_context, 0);
    const GSDrawingContext& next = m_environment.CTXT[idx & 1];
    GIFRegTEX0 next_tex0 = next.TEX0, cur_tex0 = cur.TEX0;
    next_tex0.TBP0 = cur_tex0.TBP0 = 0;
    GIFRegFRAME next_frame = next.FRAME, cur_frame = cur.FRAME;
    next_frame.FBP = cur_frame.FBP = 0;
    return next_tex0.U64 == cur_tex0.U64 && next.TEX1.U64 == cur.TEX1.U64 && next.CLAMP.U64 == cur.CLAMP.U64 &&
           next.TEST.U64 == cur.TEST.U64 && next_frame.U64 == cur_frame.U64 && next.ZBUF.ZMSK == cur.ZBUF.ZMSK;
}


// Tells whether the draw could change channels its own texture reads. It first rules out draws
// that leave the frame as it is, then compares the channel masks. With DATE on the shortcuts are
// skipped and the masks alone decide.
bool GSRendererHW::ChannelsSharedTEX0FRAME() {
    const GIFRegTEST& TEST = m_draw_regs.TEST;
    const GIFRegFRAME& FRAME = m_draw_regs.FRAME;
    if (!TEST.DATE) {
        // A draw that never writes the frame cannot change what its texture reads.
        if (TEST.ATE && TEST.ATST == 0 && TEST.AFAIL == 2)
            return false;
        const u32 written =
            ~static_cast<u32>(FRAME.FBMSK) & GSLocalMemory::m_psm[FRAME.PSM & 63].colorBitMask;
        // The blend equation works on RGB only. Once a bit of the top byte is written, an
        // unchanged colour proves nothing and the masks must decide.
        if (written <= 0x00FFFFFFu) {
            if (written == 0)
                return false;
            const GIFRegALPHA& ALPHA = m_current_context->ALPHA;
            if (m_prim_reg->ABE && ALPHA.D == 1) {
                // Cd + (A - B) * C leaves the frame as it is for these.
                if (ALPHA.A == ALPHA.B)
                    return false;
                switch (static_cast<u32>(ALPHA.C)) {
                    case 0:
                        if (!m_vertex_trace.m_alpha.valid)
                            CalcAlphaMinMax(0, 500);
                        if (m_vertex_trace.m_alpha.pair[0].max == 0)
                            return false;
                        break;
                    case 2:
                        if (ALPHA.FIX == 0)
                            return false;
                        break;
                    case 3:
                        return false;
                    // Destination alpha as the factor is not known here, so the draw is taken as
                    // one that may change the frame.
                    default:
                        break;
                }
            }
        }
    }
    return (GSUtil::GetChannelMask(static_cast<u32>(FRAME.PSM), static_cast<u32>(FRAME.FBMSK)) &
            GSUtil::GetChannelMask(static_cast<u32>(m_draw_regs.TEX0.PSM))) != 0;
}
