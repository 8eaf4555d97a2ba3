// Transfers into, out of and within GS memory, seen from the hardware renderer: render targets may
// hold newer data than GS memory and cached textures older data, so each transfer is passed on to
// the texture cache; and the display circuits' frames, which usually live in render targets.
#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWCacheCalls.h"

#include "GS/GSPerfMon.h"
#include "GS/GSUtil.h"

#include <algorithm>
#include <cmath>

void GSRendererHW::InvalidateVideoMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r) {
    EndChannelShuffleRun();
    // A target made over what was written here starts from it, however old the transfer's record.
    if (m_pages_held_by_memory_pending)
        FindPagesHeldByMemory();
    MarkPagesHeldByMemory(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW),
                          static_cast<u32>(BITBLTBUF.DPSM), r);
    const GSOffset off = GSLocalMemory::GetOffset(static_cast<u32>(BITBLTBUF.DBP), static_cast<u32>(BITBLTBUF.DBW),
                                                  static_cast<u32>(BITBLTBUF.DPSM));
    // This runs before the upload writes memory. A 4-bit upload into the alpha byte keeps the other
    // nibble, and a target reloads its alpha byte whole from memory: where it drew that byte, memory
    // must hold it before the upload changes half of it.
    const u32 dpsm = static_cast<u32>(BITBLTBUF.DPSM);
    if (dpsm == GSTextureCache::PSMT4HL || dpsm == GSTextureCache::PSMT4HH)
        g_texture_cache->InvalidateLocalMem(off, r, false);
    g_texture_cache->WriteBackUnderUpload(off, r);
    // Pixel addresses wrap at 2048 both ways: a rectangle past the edge also wrote the start.
    const bool wraps_x = r.z > 2048, wraps_y = r.w > 2048;
    if (!wraps_x && !wraps_y) {
        g_texture_cache->InvalidateVideoMem(off, r, true);
    } else if (!wraps_x) {
        g_texture_cache->InvalidateVideoMem(off, GSVector4i(r.x, r.y, r.z, 2048), true);
        g_texture_cache->InvalidateVideoMem(off, GSVector4i(r.x, 0, r.z, r.w - 2048), true);
    } else if (!wraps_y) {
        g_texture_cache->InvalidateVideoMem(off, GSVector4i(r.x, r.y, 2048, r.w), true);
        g_texture_cache->InvalidateVideoMem(off, GSVector4i(0, r.y, r.z - 2048, r.w), true);
    } else {
        g_texture_cache->InvalidateVideoMem(off, GSVector4i(r.x, r.y, 2048, 2048), true);
        g_texture_cache->InvalidateVideoMem(off, GSVector4i(0, 0, r.z - 2048, r.w - 2048), true);
    }
}

void GSRendererHW::InvalidateLocalMem(const GIFRegBITBLTBUF& BITBLTBUF, const GSVector4i& r, bool clut) {
    const u32 sbp = static_cast<u32>(BITBLTBUF.SBP), sbw = static_cast<u32>(BITBLTBUF.SBW);
    const u32 spsm = static_cast<u32>(BITBLTBUF.SPSM);
    const GSOffset off = GSLocalMemory::GetOffset(sbp, sbw, spsm);
    // A palette load reads GS memory as it stands: a palette the game drew is only in its target
    // until it is written back. The read by address passes over targets of another pixel size (a
    // 32-bit depth buffer under a 16-bit palette): every target drawn over the palette's pages goes
    // first, the oldest draw first.
    if (clut) {
        g_texture_cache->WriteBackUnderRead(off, r);
        g_texture_cache->InvalidateLocalMem(off, r, false);
        return;
    }
    EndChannelShuffleRun();
    // Reading back exactly what the EE uploaded since the last draw: GS memory already holds it, and
    // only the cached copies are stale.
    for (auto it = m_transfer_list.rbegin(); it != m_transfer_list.rend(); ++it) {
        if (it->draw == s_n && it->blit.DBP == sbp && it->blit.DPSM == spsm && it->rect == r) {
            g_texture_cache->InvalidateVideoMem(off, r, true);
            return;
        }
    }
    const bool moving_in_place = sbp == BITBLTBUF.DBP && m_environment.TRXDIR.XDIR == 2;
    g_texture_cache->InvalidateLocalMem(off, r, moving_in_place);
}

void GSRendererHW::Move() {
    EndChannelShuffleRun();
    if (m_move_fix && m_move_fix(*this))
        return;
    if (m_environment.TRXDIR.XDIR == 3)
        return;

    const GIFRegBITBLTBUF& b = m_environment.BITBLTBUF;
    const GIFRegTRXPOS& p = m_environment.TRXPOS;
    const GIFRegTRXREG& rr = m_environment.TRXREG;
    const int sx = static_cast<int>(p.SSAX), sy = static_cast<int>(p.SSAY);
    const int dx = static_cast<int>(p.DSAX), dy = static_cast<int>(p.DSAY);
    const int w = static_cast<int>(rr.RRW), h = static_cast<int>(rr.RRH);
    const bool on_device =
        s_device_move_for_testing
            ? s_device_move_for_testing(*this)
            : gshw::CacheMove(*g_texture_cache, static_cast<u32>(b.SBP), static_cast<u32>(b.SBW),
                              static_cast<u32>(b.SPSM), sx, sy, static_cast<u32>(b.DBP), static_cast<u32>(b.DBW),
                              static_cast<u32>(b.DPSM), dx, dy, w, h);
    if (!on_device) {
        // GS memory moves it: the words it reads must be there first, from whichever target drew them
        // (another layout, width or base than the move's, which the readback by address misses).
        const GSVector4i sr(sx, sy, sx + w, sy + h);
        if (m_environment.TRXDIR.XDIR != 3 && w > 0 && h > 0)
            g_texture_cache->WriteBackUnderRead(
                GSLocalMemory::GetOffset(static_cast<u32>(b.SBP), static_cast<u32>(b.SBW), static_cast<u32>(b.SPSM)),
                sr);
        GSState::Move();
        return;
    }

    // The device copied between targets; the record lets later draws see the moved area.
    s_transfer_n++;
    const GSVector4i d(dx, dy, dx + w, dy + h);
    if (!m_transfer_list.empty() && m_transfer_list.back().blit.DBP == b.DBP &&
        m_transfer_list.back().transfer_type == 1) {
        GSTransferRecord& last = m_transfer_list.back();
        last.draw = s_n;
        last.rect = gstc::Union(last.rect, d);
        last.gpu_done = true;
    } else {
        m_transfer_list.push_back(GSTransferRecord{b, s_n, d, 1, true});
    }
    m_environment.TRXDIR.XDIR = 3;
}

namespace {

// Rows of whole pages between the target's base and the frame's: the frame starts that far down.
int PageRowOffset(u32 fb, u32 tbp, u32 fbw, u32 psm) {
    return static_cast<int>((fb - tbp) / 32 / fbw) * GSLocalMemory::m_psm[psm & 63].pageSize.y;
}

}  // namespace

GSTexture* GSRendererHW::GetOutput(int i, float& scale, int& y_offset) {
    const GSPCRTCRegs::ReadCircuit& rc = m_read_circuits.circuits[i < 0 ? 1 : i];
    const GSVector2i size = m_read_circuits.GetFramebufferSize(i);
    const GSVector4i& fr = rc.source_rect;
    if (!(fr.z > fr.x && fr.w > fr.y) || rc.fbw == 0 || size.x < 0 || size.y < 0)
        return nullptr;
    m_read_circuits.RemoveFramebufferOffset(i);

    GIFRegTEX0 TEX0;
    TEX0.TBP0 = (static_cast<u32>(rc.fbp) * 32) & 0x3FFF;
    TEX0.TBW = static_cast<u32>(rc.fbw);
    TEX0.PSM = static_cast<u32>(rc.psm);
    // A display reaching past the buffer's right edge reads on into the pages below: the target must
    // hold a page row more than is shown for those columns to be taken from it.
    const int page_h = GSLocalMemory::m_psm[TEX0.PSM].pageSize.y;
    const int buffer_w = static_cast<int>(rc.fbw) * 64;
    const bool past_edge = fr.z > buffer_w && fr.z <= 2048;
    const GSVector2T<int> shown{size.x, past_edge ? size.y + page_h : size.y};
    Target* t = g_texture_cache->LookupDisplayTarget(TEX0, shown, GetTextureScaleFactor(), false);
    // Nothing drawn or recently uploaded there: memory the program loaded, zeros, or an upload
    // whose records have gone. The console shows memory, so the target is made from it; it stays
    // in the cache, so later vsyncs find it and reload only what uploads change under it.
    if (!t)
        t = g_texture_cache->CreateDisplayTargetFromMemory(TEX0, shown, GetTextureScaleFactor(),
                                                            GSUtil::GetChannelMask(TEX0.PSM));
    if (!t)
        return nullptr;
    t->Update(false);
    scale = t->scale;
    // Left doubled: the merge reads it as stored, which costs nothing, where halving it here would
    // cost a pass now and another at the next draw that doubles it again.
    m_output_alpha_doubled = t->rt_alpha_scaled && t->type == GSTextureCache::RenderTarget;

    const u32 fb = static_cast<u32>(TEX0.TBP0), tbp = static_cast<u32>(t->TEX0.TBP0);
    const u32 fbw = static_cast<u32>(rc.fbw);
    if (fb < tbp && t->UnwrappedEndBlock() > 0x4000)
        y_offset = PageRowOffset(fb + 0x4000, tbp, fbw, static_cast<u32>(rc.psm));
    else if (fb > tbp)
        y_offset = PageRowOffset(fb, tbp, fbw, static_cast<u32>(rc.psm));

    const int slot = i < 0 ? 1 : i;
    GSTexture* out = t->texture;
    if (past_edge && out && t->unscaled_size.x < fr.z)
        if (GSTexture* wide = ShowPastRightEdge(slot, out, t->scale, buffer_w, static_cast<u32>(TEX0.PSM), fr.z))
            out = wide;

    const int frame = static_cast<int>(g_perfmon.GetFrame());
    if (s_dump_output_frames && GSConfig.ShouldDump(s_n, frame) && out)
        out->Save(GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
                                  static_cast<long long>(frame), i, static_cast<u32>(TEX0.TBP0),
                                  GSUtil::GetPSMName(static_cast<int>(TEX0.PSM))));
    return out;
}

GSTexture* GSRendererHW::ShowPastRightEdge(int slot, GSTexture* target, float scale, int fbw, u32 psm, int right) {
    // Column fbw + x of row y is column x of row y + one page row in GS memory, which is where the
    // target holds it: the target as it is, with those columns copied in beside its right edge.
    const int page_h = GSLocalMemory::m_psm[psm & 63].pageSize.y;
    const int sw = static_cast<int>(std::ceil(static_cast<float>(fbw) * scale));
    const int sr = static_cast<int>(std::ceil(static_cast<float>(right) * scale));
    const int sp = static_cast<int>(std::ceil(static_cast<float>(page_h) * scale));
    const int th = target->GetHeight();
    if (sw > target->GetWidth() || sp >= th)
        return nullptr;
    GSTexture*& kept = m_shown_past_edge[slot];
    if (kept && (kept->GetWidth() != sr || kept->GetHeight() != th || kept->GetFormat() != target->GetFormat())) {
        g_gs_device->Recycle(kept);
        kept = nullptr;
    }
    if (!kept)
        kept = g_gs_device->CreateCompatible(target, sr, th, true, false);
    if (!kept)
        return nullptr;
    g_gs_device->CopyRect(target, kept, GSVector4i(0, 0, sw, th), 0, 0);
    g_gs_device->CopyRect(target, kept, GSVector4i(0, sp, std::min(sr - sw, target->GetWidth()), th),
                          static_cast<u32>(sw), 0);
    return kept;
}

GSTexture* GSRendererHW::GetFeedbackOutput(float& scale) {
    const GSRegEXTBUF ext(m_priv_regs ? m_priv_regs->EXTBUF : 0);
    const int circuit = static_cast<int>(ext.FBIN & 1);
    const GSVector2i size = m_read_circuits.GetFramebufferSize(circuit);
    GIFRegTEX0 TEX0;
    TEX0.TBP0 = static_cast<u32>(ext.EXBP);
    TEX0.TBW = static_cast<u32>(ext.EXBW);
    TEX0.PSM = static_cast<u32>(m_read_circuits.circuits[circuit].psm);
    Target* t = g_texture_cache->LookupDisplayTarget(TEX0, GSVector2T<int>{size.x, size.y}, GetTextureScaleFactor(),
                                                     true);
    if (!t)
        return nullptr;
    t->Update(false);
    scale = t->scale;
    const int frame = static_cast<int>(g_perfmon.GetFrame());
    if (s_dump_output_frames && GSConfig.ShouldDump(s_n, frame) && t->texture)
        t->texture->Save(GetDrawDumpPath("%05lld_f%05lld_fr%d_%05x_%s.bmp", static_cast<long long>(s_n),
                                         static_cast<long long>(frame), 3, static_cast<u32>(TEX0.TBP0),
                                         GSUtil::GetPSMName(static_cast<int>(TEX0.PSM))));
    return t->texture;
}
