// TEX0 and TEX2: the texture base registers, the automatic mipmap bases, and the palette load they
// trigger. These are the only register handlers that flush the queued draws themselves, because a
// reloaded palette replaces the one the queued draws still need.
#include "GS/GSState.h"

#include <algorithm>

namespace {

// Bits 0-2 of the format above 2: PSMT8, PSMT4, PSMT8H, PSMT4HL, PSMT4HH.
bool IsPaletted(u32 psm) { return (psm & 7) > 2; }

bool IsDepth(u32 psm) { return (psm & 0x30) == 0x30; }

template <typename Reg>
void TrackDirty(u32& dirty, u32 bit, const Reg& live, const Reg& queued, u64 mask) {
    if ((live.U64 ^ queued.U64) & mask)
        dirty |= 1u << bit;
    else
        dirty &= ~(1u << bit);
}

// The blocks a palette load reads: one to four whole blocks at CBP for CSM1 (the count the load's
// memory refresh below also takes), the blocks under the row for CSM2. At most 32, in `out`.
int PaletteSourceBlocks(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT, u32 (&out)[32]) {
    const u32 cbp = static_cast<u32>(TEX0.CBP), cpsm = static_cast<u32>(TEX0.CPSM);
    const GSPixelFormatInfo& cf = GSLocalMemory::m_psm[cpsm];
    int n = 0;
    if (TEX0.CSM == 0) {
        const bool t4 = GSLocalMemory::m_psm[TEX0.PSM].transferBits == 4, c16 = cf.transferBits == 16;
        const int count = t4 ? (c16 ? 1 : 2) : (c16 ? 2 : 4);
        for (; n < count; n++)
            out[n] = (cbp + static_cast<u32>(n)) & 0x3FFF;
        return n;
    }
    // The load reads with TEXCLUT's CBW as it stands, so the blocks are taken the same way.
    const GSOffset off = GSLocalMemory::GetOffset(cbp, static_cast<u32>(TEXCLUT.CBW), cpsm);
    const int x0 = static_cast<int>(TEXCLUT.COU) * 16, y = static_cast<int>(TEXCLUT.COV);
    const int entries = std::max<int>(GSLocalMemory::m_psm[TEX0.PSM].paletteSize, 16);
    for (int x = x0; x < x0 + entries; x += cf.blockSize.x) {
        const u32 b = off.bn(x, y);
        if (std::find(out, out + n, b) == out + n && n < 32)
            out[n++] = b;
    }
    return n;
}

// Whether drawing into rect of the surface (bp, bw, psm) can write one of the blocks: page by page
// of the rectangle, and block by block inside a page that holds one of them.
bool RectWritesBlocks(u32 bp, u32 bw, u32 psm, const GSVector4i& rect, const u32* blocks, int count) {
    if (rect.z <= rect.x || rect.w <= rect.y)
        return false;
    const GSOffset off = GSLocalMemory::GetOffset(bp, bw, psm);
    const GSVector2i ps = GSLocalMemory::m_psm[psm].pageSize, bs = GSLocalMemory::m_psm[psm].blockSize;
    auto holds = [&](u32 page) {
        for (int k = 0; k < count; k++)
            if (blocks[k] >> 5 == page)
                return true;
        return false;
    };
    // The rectangle's pages run from its first pixel's to its last's (round the end of memory when
    // the last is the lower): a draw far from the palette is passed over without a page walk.
    const u32 first = (off.bn(rect.x, rect.y) >> 5) & 511, last = (off.bn(rect.z - 1, rect.w - 1) >> 5) & 511;
    const int span = ((rect.w - 1) / ps.y - rect.y / ps.y) * std::max<int>(static_cast<int>(bw) * 64 / ps.x, 1) +
                     (rect.z - 1) / ps.x - rect.x / ps.x;
    bool near = span >= 511;
    for (int k = 0; k < count && !near; k++) {
        const u32 page = (blocks[k] >> 5) & 511;
        near = first <= last ? (page >= first && page <= last) : (page >= first || page <= last);
    }
    if (!near)
        return false;
    for (int py = rect.y & ~(ps.y - 1); py < rect.w; py += ps.y) {
        for (int px = rect.x & ~(ps.x - 1); px < rect.z; px += ps.x) {
            if (!holds(off.bn(px, py) >> 5))
                continue;
            for (int y = std::max(py, rect.y & ~(bs.y - 1)); y < std::min(py + ps.y, rect.w); y += bs.y)
                for (int x = std::max(px, rect.x & ~(bs.x - 1)); x < std::min(px + ps.x, rect.z); x += bs.x)
                    if (std::find(blocks, blocks + count, off.bn(x, y)) != blocks + count)
                        return true;
        }
    }
    return false;
}

}  // namespace

template <int i>
void GSState::GIFRegHandlerTEX0(const GIFReg* r) {
    GIFRegTEX0 TEX0 = r->TEX0;
    GSDrawingContext& ctx = m_environment.CTXT[i];
    const u32 psm = static_cast<u32>(TEX0.PSM);
    const int bpp = GSLocalMemory::m_psm[psm].bitsPerPixel;
    const u32 tw_limit = bpp < 32 ? 10 : 9;
    if (ctx.TEX1.MTBA && TEX0.TW > 4 && TEX0.TW <= tw_limit && !IsDepth(psm)) {
        // Square levels are assumed: each level a quarter of the one before, in blocks of 256 bytes.
        const u32 w = 1u << TEX0.TW;
        const u32 s0 = w * w * static_cast<u32>(bpp / 4);
        const u32 tbp1 = (static_cast<u32>(TEX0.TBP0) + s0 / 512) & 0x3FFF;
        const u32 tbw1 = std::max(1u, std::max(1u, w / 64) / 2);
        const u32 s1 = std::max(1u, s0 / 2048);
        const u32 tbp2 = (tbp1 + s1) & 0x3FFF;
        const u32 tbw2 = std::max(1u, tbw1 / 2);
        const u32 s2 = std::max(1u, s1 / 4);
        const u32 tbp3 = (tbp2 + s2) & 0x3FFF;
        const u32 tbw3 = std::max(1u, tbw2 / 2);
        ctx.MIPTBP1.U64 = (ctx.MIPTBP1.U64 & 0xF000000000000000ull) | u64{tbp1} | (u64{tbw1} << 14) |
                          (u64{tbp2} << 20) | (u64{tbw2} << 34) | (u64{tbp3} << 40) | (u64{tbw3} << 54);
        if (m_queued_environment.PRIM.CTXT == i)
            TrackDirty(m_dirty_regs, DIRTY_REG_MIPTBP1, ctx.MIPTBP1, m_queued_environment.CTXT[i].MIPTBP1,
                       0x0FFFFFFFFFFFFFFFull);
    }
    ApplyTEX0<i>(TEX0);
}

template <int i>
void GSState::GIFRegHandlerTEX2(const GIFReg* r) {
    // TEX2 carries the palette fields and PSM; the base, width, size and function stay.
    GIFRegTEX0 TEX0((m_environment.CTXT[i].TEX0.U64 & 0x1FFC0FFFFFull) | (r->U64 & 0xFFFFFFE003F00000ull));
    ApplyTEX0<i>(TEX0);
}

template <int i>
void GSState::ApplyTEX0(GIFRegTEX0& TEX0) {
    GSDrawingContext& ctx = m_environment.CTXT[i];
    GSClut& clut = m_local_mem.m_clut;
    const bool paletted = IsPaletted(static_cast<u32>(TEX0.PSM));

    if (paletted && clut.CanLoadCLUT(TEX0, false)) {
        clut.ClearDrawInvalidity();
        clut.SetNextCLUTTEX0(TEX0.U64);
        CheckCLUTValidity(static_cast<u32>(m_queued_environment.PRIM.PRIM));
        // That check looks at the four blocks at CBP and only at frames of the loaded palette's
        // depth, so a CSM2 row elsewhere, or a palette drawn in another format than the last one
        // loaded, would be read before the queued draws have written it. Any queued draw whose
        // frame or depth buffer writes a block the load reads makes the palette stale here.
        if (!(clut.IsInvalid() & 2) && QueuedDrawsWritePalette(TEX0, m_environment.TEXCLUT))
            clut.InvalidateByDraw();
    }

    if (clut.WriteTest(TEX0, m_environment.TEXCLUT)) {
        for (int k = 0; k < m_draw_slot_count; k++) {
            const GSDrawingEnvironment& env = k == m_draw_slot ? m_queued_environment : m_draw_slots[k].env;
            const GIFRegTEX0& slot_tex0 = env.CTXT[env.PRIM.CTXT].TEX0;
            const bool needs_palette = env.PRIM.TME && IsPaletted(static_cast<u32>(slot_tex0.PSM));
            if (needs_palette || (clut.IsInvalid() & 2)) {
                SetDrawBuffDirty();
                FlushWrite();
                FlushBuffers(false, true, CLUTCHANGE);
                ResetDrawBufferIdx();
            }
        }
        FlushWrite();
        if (TEX0.CBP != clut.GetCLUTCBP())
            m_cbp_changed = true;
        TEX0.CPSM &= 0xA;
        ctx.TEX0 = TEX0;

        const u32 cbp = static_cast<u32>(TEX0.CBP), cpsm = static_cast<u32>(TEX0.CPSM);
        const GSPixelFormatInfo& cf = GSLocalMemory::m_psm[cpsm];
        GIFRegBITBLTBUF blit;
        blit.SPSM = cpsm;
        if (TEX0.CSM == 0) {
            const bool t4 = GSLocalMemory::m_psm[TEX0.PSM].transferBits == 4;
            const bool c16 = cf.transferBits == 16;
            const int count = t4 ? (c16 ? 1 : 2) : (c16 ? 2 : 4);
            const GSVector4i block(0, 0, cf.blockSize.x, cf.blockSize.y);
            blit.SBW = 1;
            for (int n = 0; n < count; n++) {
                blit.SBP = (cbp + static_cast<u32>(n)) & 0x3FFF;
                InvalidateLocalMem(blit, block, true);
            }
        } else {
            // The row the CSM2 load reads: COU is in units of 16 entries and the load takes as many
            // entries as the texture's format indexes. A rectangle as wide as the palette format's
            // own palette length (0) would cover nothing, and a palette the renderer drew would then
            // be loaded from stale local memory.
            const GIFRegTEXCLUT& tc = m_environment.TEXCLUT;
            const int x0 = static_cast<int>(tc.COU) * 16, y0 = static_cast<int>(tc.COV);
            const int entries = GSLocalMemory::m_psm[TEX0.PSM].paletteSize;
            blit.SBP = cbp;
            blit.SBW = tc.CBW;
            InvalidateLocalMem(blit, GSVector4i(x0, y0, x0 + entries, y0 + 1), true);
        }
        clut.Write(ctx.TEX0, m_environment.TEXCLUT);
    } else {
        TEX0.CPSM &= 0xA;
        ctx.TEX0 = TEX0;
    }

    if (m_queued_environment.PRIM.CTXT == i) {
        const GIFRegTEX0& queued = m_queued_environment.CTXT[i].TEX0;
        if (ctx.TEX0.TBP0 != queued.TBP0)
            m_texflush_pending = false;
        TrackDirty(m_dirty_regs, DIRTY_REG_TEX0, ctx.TEX0, queued,
                   IsPaletted(static_cast<u32>(ctx.TEX0.PSM)) ? 0x1F78001FFFFFFFFFull : 0x1FFFFFFFFFull);
    }
}

bool GSState::QueuedDrawsWritePalette(const GIFRegTEX0& TEX0, const GIFRegTEXCLUT& TEXCLUT) const {
    u32 blocks[32];
    const int count = PaletteSourceBlocks(TEX0, TEXCLUT, blocks);
    for (int k = 0; k < m_draw_slot_count; k++) {
        if (m_index_queues[k].count == 0)
            continue;
        const GSDrawingEnvironment& env = k == m_draw_slot ? m_queued_environment : m_draw_slots[k].env;
        const GSDrawingContext& ctx = env.CTXT[env.PRIM.CTXT];
        const GSVector4i& rect = k == m_draw_slot ? m_draw_rect : m_draw_slots[k].rect;
        const u32 fpsm = static_cast<u32>(ctx.FRAME.PSM), zpsm = static_cast<u32>(ctx.ZBUF.PSM) | 0x30;
        const u32 cmask = GSLocalMemory::m_psm[fpsm].colorBitMask;
        const bool zb_only = ctx.TEST.ATE && ctx.TEST.ATST == 0 && ctx.TEST.AFAIL == 2;
        const bool frame = (static_cast<u32>(ctx.FRAME.FBMSK) & cmask) != cmask && !zb_only;
        const bool depth = ctx.TEST.ZTE && !ctx.ZBUF.ZMSK;
        if (frame && RectWritesBlocks(static_cast<u32>(ctx.FRAME.FBP) * 32, static_cast<u32>(ctx.FRAME.FBW), fpsm,
                                      rect, blocks, count))
            return true;
        if (depth && RectWritesBlocks(static_cast<u32>(ctx.ZBUF.ZBP) * 32, static_cast<u32>(ctx.FRAME.FBW), zpsm,
                                      rect, blocks, count))
            return true;
    }
    return false;
}

template void GSState::GIFRegHandlerTEX0<0>(const GIFReg* r);
template void GSState::GIFRegHandlerTEX0<1>(const GIFReg* r);
template void GSState::GIFRegHandlerTEX2<0>(const GIFReg* r);
template void GSState::GIFRegHandlerTEX2<1>(const GIFReg* r);
template void GSState::ApplyTEX0<0>(GIFRegTEX0& TEX0);
template void GSState::ApplyTEX0<1>(GIFRegTEX0& TEX0);
