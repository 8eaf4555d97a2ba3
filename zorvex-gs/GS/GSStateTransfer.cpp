// Local-memory traffic of the GS state: uploads from the EE in pieces of any size through the staging
// buffer, local-to-local moves, downloads to the EE, the transfer list the renderers read, and the
// test that flushes queued draws before a transfer touches what they read or write.
#include "GS/GSState.h"

#include "GS/GS.h"
#include "GS/GSUtil.h"
#include "GS/Renderers/Common/GSRenderer.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr int kTransferLimit = 0x400000;

// min((w x h x bpp + 7) / 8, 4 MiB): the size of every transfer; what lies beyond 4 MiB is dropped.
int TransferSize(int w, int h, int bpp) {
    const u64 bits = static_cast<u64>(std::max(w, 0)) * static_cast<u64>(std::max(h, 0)) * static_cast<u64>(bpp);
    return static_cast<int>(std::min<u64>((bits + 7) / 8, kTransferLimit));
}

GSVector4i Union(const GSVector4i& a, const GSVector4i& b) {
    return GSVector4i(std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
                      std::max(a.bottom, b.bottom));
}

bool Intersects(const GSVector4i& a, const GSVector4i& b) {
    return std::max(a.left, b.left) < std::min(a.right, b.right) && std::max(a.top, b.top) < std::min(a.bottom, b.bottom);
}

}  // namespace

// ---- the transfer cursor ----

void GSState::GSTransferBuffer::Init(GIFRegTRXPOS& TRXPOS, GIFRegTRXREG& TRXREG, const GIFRegBITBLTBUF& BITBLTBUF,
                                     bool upload) {
    cursor_x = static_cast<int>(upload ? TRXPOS.DSAX : TRXPOS.SSAX);
    cursor_y = static_cast<int>(upload ? TRXPOS.DSAY : TRXPOS.SSAY);
    width = static_cast<int>(TRXREG.RRW);
    height = static_cast<int>(TRXREG.RRH);
    flushed_bytes = received_bytes = total_bytes = 0;
    area = GSVector4i(cursor_x, cursor_y, cursor_x + width, cursor_y + height);
    bitbltbuf = BITBLTBUF;
    trxpos = TRXPOS;
    trxreg = TRXREG;
    is_upload = upload;
}

bool GSState::GSTransferBuffer::Update(int tw, int th, int bpp, int& len) {
    if (total_bytes == 0)
        total_bytes = TransferSize(tw, th, bpp);
    len = std::min(len, total_bytes - received_bytes);
    return len > 0;
}

// ---- the transfer list and the staged bytes ----

namespace {

// One record per upload or move; a transfer of the same kind to the same base as the last record
// widens that record instead.
void RecordTransfer(GSState& gs, const GIFRegBITBLTBUF& blit, const GSVector4i& rect, u32 type) {
    GSState::s_last_transfer_draw_n = GSState::s_n;
    if (!gs.m_transfer_list.empty()) {
        GSState::GSTransferRecord& last = gs.m_transfer_list.back();
        if (last.transfer_type == type && last.blit.DBP == blit.DBP) {
            last.rect = Union(last.rect, rect);
            last.draw = GSState::s_n;
            return;
        }
    }
    gs.m_transfer_list.push_back(GSState::GSTransferRecord{blit, GSState::s_n, rect, type});
}

// The rows the pending bytes of an unfinished upload land in: from the row of the first pending byte
// to the row after the last, widened to whole block rows of the destination format and kept inside
// the transfer's area. Counting from the top of the area by the pending bytes alone would leave the
// rows of a second or third partial flush uninvalidated, and the renderer would keep stale textures.
GSVector4i PartialFlushRect(const GSState::GSTransferBuffer& t, const GSPixelFormatInfo& psm, int end_bytes) {
    GSVector4i r = t.area;
    const s64 w = r.right - r.left;
    const s64 bpp = psm.transferBits;
    if (w <= 0 || bpp <= 0)
        return r;
    const s64 first_pixel = s64{t.flushed_bytes} * 8 / bpp;
    const s64 end_pixel = (s64{end_bytes} * 8 + bpp - 1) / bpp;
    const s64 first_row = first_pixel / w;
    const s64 end_row = (end_pixel + w - 1) / w;
    const int bh = psm.blockSize.y;
    int y0 = r.top + static_cast<int>(std::min<s64>(first_row, r.bottom - r.top));
    int y1 = r.top + static_cast<int>(std::min<s64>(end_row, r.bottom - r.top));
    y0 -= ((y0 % bh) + bh) % bh;
    y1 += (bh - ((y1 % bh) + bh) % bh) % bh;
    r.top = std::max(y0, t.area.top);
    r.bottom = std::min(y1, t.area.bottom);
    return r;
}

// Writes the staged bytes of an upload not yet in local memory; false when there were none.
bool WriteStaged(GSState& gs) {
    GSState::GSTransferBuffer& t = gs.m_transfer;
    if (!t.is_upload)
        return false;
    const GSPixelFormatInfo& psm = GSLocalMemory::m_psm[t.bitbltbuf.DPSM];
    int pending = t.received_bytes - t.flushed_bytes;
    const bool partial = t.received_bytes < t.total_bytes;
    // The writers take whole pixels only. Before the end of an upload the bytes of a pixel cut by
    // the piece boundary (a 24-bit pixel across two quadwords, say) stay staged for the next write;
    // counting them as written would drop them and shift every later pixel of the transfer.
    if (partial)
        pending -= pending % std::max(psm.transferBits / 8, 1);
    if (pending <= 0)
        return false;
    GSVector4i r = t.area;
    if (GSIsHardwareRenderer() && partial) {
        r = PartialFlushRect(t, psm, t.flushed_bytes + pending);
        if (!gs.m_transfer_list.empty() && gs.m_transfer_list.back().blit.DBP == t.bitbltbuf.DBP)
            gs.m_transfer_list.back().rect = Union(gs.m_transfer_list.back().rect, r);
    }
    // The copy of BITBLTBUF is the one the staged bytes belong to; the live register holds the same
    // value, because a changed BITBLTBUF write flushes before it is stored.
    gs.InvalidateVideoMem(t.bitbltbuf, r);
    psm.writeImage(gs.m_local_mem, t.cursor_x, t.cursor_y, t.staging + t.flushed_bytes, pending, t.bitbltbuf,
                   t.trxpos, t.trxreg);
    GSState::s_transfer_n++;
    t.flushed_bytes += pending;
    g_perfmon.Put(GSPerfMon::Swizzle, pending);
    return true;
}

}  // namespace

// ---- the transfer registers ----

void GSState::GIFRegHandlerBITBLTBUF(const GIFReg* r) {
    if (r->BITBLTBUF.U64 != m_environment.BITBLTBUF.U64)
        FlushWrite();
    m_environment.BITBLTBUF = r->BITBLTBUF;
}

void GSState::GIFRegHandlerTRXPOS(const GIFReg* r) {
    if (r->TRXPOS.U64 != m_environment.TRXPOS.U64)
        FlushWrite();
    m_environment.TRXPOS = r->TRXPOS;
}

void GSState::GIFRegHandlerTRXREG(const GIFReg* r) {
    if (r->TRXREG.U64 != m_environment.TRXREG.U64)
        FlushWrite();
    m_environment.TRXREG = r->TRXREG;
}

void GSState::GIFRegHandlerTRXDIR(const GIFReg* r) {
    // The register is about to be replaced, so the completion test of FlushWrite is not made.
    WriteStaged(*this);
    m_environment.TRXDIR = r->TRXDIR;
    switch (m_environment.TRXDIR.XDIR) {
        case 0:
            m_transfer.Init(m_environment.TRXPOS, m_environment.TRXREG, m_environment.BITBLTBUF, true);
            break;
        case 1:
            m_transfer.Init(m_environment.TRXPOS, m_environment.TRXREG, m_environment.BITBLTBUF, false);
            break;
        case 2:
            CheckWriteOverlap(true, true);
            Move();
            break;
        default:
            break;
    }
}

void GSState::GIFRegHandlerHWREG(const GIFReg* r) {
    if (m_environment.TRXDIR.XDIR == 0)
        Write(reinterpret_cast<const u8*>(&r->U64), 8);
}


// ---- EE to GS ----

void GSState::Write(const u8* mem, int len) {
    CheckWriteOverlap(true, false);
    GSTransferBuffer& t = m_transfer;
    const GSPixelFormatInfo& psm = GSLocalMemory::m_psm[t.bitbltbuf.DPSM];
    if (!t.Update(t.width, t.height, psm.transferBits, len)) {
        m_environment.TRXDIR.XDIR = 3;
        return;
    }
    if (t.received_bytes == 0) {
        RecordTransfer(*this, t.bitbltbuf, t.area, 0);
        if (len == t.total_bytes) {
            // The whole transfer in one call (one IMAGE tag): written straight from the caller's data.
            InvalidateVideoMem(t.bitbltbuf, t.area);
            psm.writeImage(m_local_mem, t.cursor_x, t.cursor_y, mem, len, t.bitbltbuf, t.trxpos, t.trxreg);
            m_environment.TRXDIR.XDIR = 3;
            s_transfer_n++;
            t.flushed_bytes = t.received_bytes = t.total_bytes;
            g_perfmon.Put(GSPerfMon::Swizzle, len);
            return;
        }
    }
    std::memcpy(t.staging + t.received_bytes, mem, static_cast<size_t>(len));
    t.received_bytes += len;
    if (t.received_bytes >= t.total_bytes)
        FlushWrite();
}

void GSState::FlushWrite() {
    if (!WriteStaged(*this))
        return;
    if (m_transfer.flushed_bytes >= m_transfer.total_bytes)
        m_environment.TRXDIR.XDIR = 3;
}

// ---- GS to GS ----

namespace {

// Per-row addressing of one surface: the row's base address and column table are taken once per row.
template <int psm>
struct MoveFmt;

#define ZV_MOVE_FMT(psm_, addr_, table_, mask_, xor_)                                                 \
    template <>                                                                                       \
    struct MoveFmt<psm_> {                                                                            \
        static u32 Base(int y, u32 bp, u32 bw) { return GSLocalMemory::addr_(0, y, bp, bw); }        \
        static const int* Row(int y) { return GSTables::table_[y & mask_]; }                          \
        static u32 At(u32 base, const int* row, int x) { return (base + row[x & 2047]) ^ xor_; }      \
    }
ZV_MOVE_FMT(0, PixelAddress32, pixelRowOffset32, 0, 0);
ZV_MOVE_FMT(1, PixelAddress32, pixelRowOffset32, 0, 0);
ZV_MOVE_FMT(2, PixelAddress16, pixelRowOffset16, 0, 0);
ZV_MOVE_FMT(10, PixelAddress16S, pixelRowOffset16S, 0, 0);
ZV_MOVE_FMT(19, PixelAddress8, pixelRowOffset8, 7, 0);
ZV_MOVE_FMT(20, PixelAddress4, pixelRowOffset4, 7, 0);
ZV_MOVE_FMT(48, PixelAddress32, pixelRowOffset32, 0, 0x600);
ZV_MOVE_FMT(49, PixelAddress32, pixelRowOffset32, 0, 0x600);
ZV_MOVE_FMT(50, PixelAddress16, pixelRowOffset16, 0, 0xC00);
ZV_MOVE_FMT(58, PixelAddress16S, pixelRowOffset16S, 0, 0xC00);
#undef ZV_MOVE_FMT

struct MoveJob {
    GSLocalMemory* mem;
    u32 sbp, sbw, dbp, dbw, spsm, dpsm;
    int sx, sy, dx, dy, w, h;
    int ystep;
    // Columns of every row right to left.
    bool reverse;
};

// The loop every element rule shares: rows in y-step order, each row in the chosen column order.
template <typename Row>
void ForEachRow(const MoveJob& j, Row&& row) {
    for (int i = 0; i < j.h; i++)
        row(j.sy + i * j.ystep, j.dy + i * j.ystep);
}

template <int spsm, int dpsm, typename Op>
void MoveRows(const MoveJob& j, Op&& op) {
    using S = MoveFmt<spsm>;
    using D = MoveFmt<dpsm>;
    const int xstep = j.reverse ? -1 : 1;
    ForEachRow(j, [&](int sy, int dy) {
        const u32 sbase = S::Base(sy, j.sbp, j.sbw), dbase = D::Base(dy, j.dbp, j.dbw);
        const int* srow = S::Row(sy);
        const int* drow = D::Row(dy);
        int sx = j.reverse ? j.sx + j.w - 1 : j.sx;
        int dx = j.reverse ? j.dx + j.w - 1 : j.dx;
        for (int k = 0; k < j.w; k++, sx += xstep, dx += xstep)
            op(S::At(sbase, srow, sx), D::At(dbase, drow, dx));
    });
}

template <int spsm, int dpsm>
void Move32(const MoveJob& j) {
    u32* vm = j.mem->vm32;
    MoveRows<spsm, dpsm>(j, [vm](u32 s, u32 d) { vm[d] = vm[s]; });
}

template <int spsm, int dpsm>
void Move24(const MoveJob& j) {
    u32* vm = j.mem->vm32;
    MoveRows<spsm, dpsm>(j, [vm](u32 s, u32 d) { vm[d] = (vm[s] & 0x00FFFFFF) | (vm[d] & 0xFF000000); });
}

template <int spsm, int dpsm>
void Move16(const MoveJob& j) {
    u16* vm = j.mem->vm16;
    MoveRows<spsm, dpsm>(j, [vm](u32 s, u32 d) { vm[d] = vm[s]; });
}

void Move8(const MoveJob& j) {
    u8* vm = j.mem->vm8;
    MoveRows<19, 19>(j, [vm](u32 s, u32 d) { vm[d] = vm[s]; });
}

void Move4(const MoveJob& j) {
    GSLocalMemory* m = j.mem;
    MoveRows<20, 20>(j, [m](u32 s, u32 d) { m->WritePixel4(d, m->ReadPixel4(s)); });
}

// Any other pair: the raw bits through the formats' own pixel routines, no colour conversion.
void MoveAny(const MoveJob& j) {
    GSLocalMemory* m = j.mem;
    const GSLocalMemory::readPixel rd = GSLocalMemory::m_psm[j.spsm].readPixel;
    const GSLocalMemory::writePixel wr = GSLocalMemory::m_psm[j.dpsm].writePixel;
    const int xstep = j.reverse ? -1 : 1;
    ForEachRow(j, [&](int sy, int dy) {
        int sx = j.reverse ? j.sx + j.w - 1 : j.sx;
        int dx = j.reverse ? j.dx + j.w - 1 : j.dx;
        for (int k = 0; k < j.w; k++, sx += xstep, dx += xstep)
            (m->*wr)(dx & 2047, dy, (m->*rd)(sx & 2047, sy, j.sbp, j.sbw), j.dbp, j.dbw);
    });
}

using MoveFn = void (*)(const MoveJob&);

MoveFn Pick32(u32 s, u32 d) {
    if (s == 0)
        return d == 0 ? &Move32<0, 0> : &Move32<0, 48>;
    return d == 0 ? &Move32<48, 0> : &Move32<48, 48>;
}

MoveFn Pick24(u32 s, u32 d) {
    if (s == 1)
        return d == 1 ? &Move24<1, 1> : &Move24<1, 49>;
    return d == 1 ? &Move24<49, 1> : &Move24<49, 49>;
}

template <int spsm>
MoveFn Pick16To(u32 d) {
    switch (d) {
        case 2: return &Move16<spsm, 2>;
        case 10: return &Move16<spsm, 10>;
        case 50: return &Move16<spsm, 50>;
        default: return &Move16<spsm, 58>;
    }
}

MoveFn Pick16(u32 s, u32 d) {
    switch (s) {
        case 2: return Pick16To<2>(d);
        case 10: return Pick16To<10>(d);
        case 50: return Pick16To<50>(d);
        default: return Pick16To<58>(d);
    }
}

bool Is32(u32 psm) { return psm == 0 || psm == 48; }
bool Is24(u32 psm) { return psm == 1 || psm == 49; }
bool Is16(u32 psm) { return psm == 2 || psm == 10 || psm == 50 || psm == 58; }

MoveFn PickMove(u32 spsm, u32 dpsm) {
    if (Is32(spsm) && Is32(dpsm))
        return Pick32(spsm, dpsm);
    if (Is24(spsm) && Is24(dpsm))
        return Pick24(spsm, dpsm);
    if (Is16(spsm) && Is16(dpsm))
        return Pick16(spsm, dpsm);
    if (spsm == 19 && dpsm == 19)
        return &Move8;
    if (spsm == 20 && dpsm == 20)
        return &Move4;
    return &MoveAny;
}

}  // namespace

void GSState::Move() {
    s_transfer_n++;
    if (m_environment.TRXDIR.XDIR == 3)
        return;
    const GIFRegBITBLTBUF blit = m_environment.BITBLTBUF;
    const GIFRegTRXPOS pos = m_environment.TRXPOS;
    const int w = static_cast<int>(m_environment.TRXREG.RRW), h = static_cast<int>(m_environment.TRXREG.RRH);
    const int ssax = static_cast<int>(pos.SSAX), ssay = static_cast<int>(pos.SSAY);
    const int dsax = static_cast<int>(pos.DSAX), dsay = static_cast<int>(pos.DSAY);
    const GSVector4i src(ssax, ssay, ssax + w, ssay + h);
    const GSVector4i dst(dsax, dsay, dsax + w, dsay + h);

    InvalidateLocalMem(blit, src, false);
    InvalidateVideoMem(blit, dst);

    const bool same_base = blit.SBP == blit.DBP;
    const bool overlapping = same_base && Intersects(src, dst);
    const bool dir_x = pos.DIRX, dir_y = pos.DIRY;

    MoveJob j{};
    j.mem = &m_local_mem;
    j.sbp = static_cast<u32>(blit.SBP);
    j.sbw = static_cast<u32>(blit.SBW);
    j.dbp = static_cast<u32>(blit.DBP);
    j.dbw = static_cast<u32>(blit.DBW);
    j.spsm = static_cast<u32>(blit.SPSM);
    j.dpsm = static_cast<u32>(blit.DPSM);
    j.w = w;
    j.h = h;
    // The far edge is kept as the start of each walk; MoveRows counts columns from the left edge and
    // walks them backwards when `reverse` is set.
    j.reverse = dir_x && (!overlapping || ssax < dsax);
    j.sx = ssax;
    j.dx = dsax;
    if (dir_y && (!overlapping || ssay < dsay)) {
        j.ystep = -1;
        j.sy = ssay + h - 1;
        j.dy = dsay + h - 1;
    } else {
        j.ystep = 1;
        j.sy = ssay;
        j.dy = dsay;
    }

    RecordTransfer(*this, blit, dst, 1);

    // Inside one page the GS copies in the order that keeps an overlapping move intact; a move whose
    // destination lies beyond the source's first page reads pixels it has already overwritten, and
    // games rely on that.
    if (!j.reverse && same_base && overlapping) {
        const GSVector2i pg = GSLocalMemory::m_psm[j.dpsm].pageSize;
        const int x0 = ssax - ssax % pg.x, y0 = ssay - ssay % pg.y;
        if (ssay < dsay && dsay < y0 + pg.y && j.ystep == 1) {
            j.ystep = -1;
            j.sy = ssay + h - 1;
            j.dy = dsay + h - 1;
        }
        j.reverse = ssax < dsax && dsax < x0 + pg.x;
    }

    if (w > 0 && h > 0)
        PickMove(j.spsm, j.dpsm)(j);
    m_environment.TRXDIR.XDIR = 3;
}

// ---- GS to EE ----

namespace {

// A read request acts only on a download that TRXDIR started: during an upload the same cursor holds
// the upload's counters, and taking them over would land the upload's later data at the wrong offset.
bool IsDownloadActive(const GSState& gs) { return gs.m_environment.TRXDIR.XDIR == 1 && !gs.m_transfer.is_upload; }

}  // namespace

void GSState::InitReadFIFO(u8* mem, int len) {
    (void)mem;
    if (len <= 0 || m_transfer.total_bytes != 0 || !IsDownloadActive(*this))
        return;
    CheckWriteOverlap(false, true);
    GSTransferBuffer& t = m_transfer;
    const GIFRegBITBLTBUF blit = m_environment.BITBLTBUF;
    GIFRegTRXPOS pos = m_environment.TRXPOS;
    GIFRegTRXREG reg = m_environment.TRXREG;
    if (t.total_bytes == 0)
        t.total_bytes = TransferSize(static_cast<int>(reg.RRW), static_cast<int>(reg.RRH),
                                     GSLocalMemory::m_psm[blit.SPSM].transferBits);
    if (std::min(len, t.total_bytes - t.received_bytes) <= 0)
        return;
    const int sx = static_cast<int>(pos.SSAX), sy = static_cast<int>(pos.SSAY);
    const GSVector4i r(sx, sy, sx + static_cast<int>(reg.RRW), sy + static_cast<int>(reg.RRH));
    if (t.cursor_x == sx && t.cursor_y == sy)
        InvalidateLocalMem(blit, r, false);
    GSLocalMemory::m_readImageX(m_local_mem, t.cursor_x, t.cursor_y, t.staging, t.total_bytes, blit, pos, reg);

    if (GSConfig.GetFlag(kGSFlagSaveTransferImages) &&
        GSConfig.ShouldDump(s_n, static_cast<int>(g_perfmon.GetFrame()))) {
        // The picture starts at the buffer's origin, so the rectangle is seen where it sits in it.
        const u32 sbp = static_cast<u32>(blit.SBP), sbw = static_cast<u32>(blit.SBW),
                  spsm = static_cast<u32>(blit.SPSM);
        const std::string path = GetDrawDumpPath("%05lld_read_%05x_%d_%s_%d_%d_%d_%d.bmp",
                                                 static_cast<long long>(s_n), sbp, static_cast<int>(sbw),
                                                 GSUtil::GetPSMName(static_cast<int>(spsm)), r.x, r.y, r.z, r.w);
        m_local_mem.SaveBMP(path, sbp, sbw, spsm, r.z, r.w, 0, 0);
    }
}

void GSState::ReadFIFO(u8* mem, int len) {
    // The count comes from the host; in bytes it may not fit an int.
    Read(mem, static_cast<int>(std::clamp<s64>(s64{len} * 16, -1, 0x7FFFFFFF)));
}

void GSState::Read(u8* mem, int len) {
    if (len <= 0 || m_transfer.total_bytes == 0 || !IsDownloadActive(*this))
        return;
    CheckWriteOverlap(false, true);
    GSTransferBuffer& t = m_transfer;
    const int n = std::min(len, t.total_bytes - t.received_bytes);
    if (n <= 0)
        return;
    std::memcpy(mem, t.staging + t.received_bytes, static_cast<size_t>(n));
    t.received_bytes += n;
    if (t.received_bytes >= t.total_bytes)
        m_environment.TRXDIR.XDIR = 3;
}

// No API entry calls this. It reads the given rectangle from its start on every call, with a cursor
// of its own, straight into the caller's buffer: sharing the counters and staging buffer of
// m_transfer would corrupt a transfer that is running.
void GSState::ReadLocalMemoryUnsync(u8* mem, int qwc, GIFRegBITBLTBUF BITBLTBUF, GIFRegTRXPOS TRXPOS,
                                    GIFRegTRXREG TRXREG) {
    if (!mem || qwc <= 0)
        return;
    const int total = TransferSize(static_cast<int>(TRXREG.RRW), static_cast<int>(TRXREG.RRH),
                                   GSLocalMemory::m_psm[BITBLTBUF.SPSM].transferBits);
    const int n = static_cast<int>(std::min<s64>(s64{qwc} * 16, total));
    if (n <= 0)
        return;
    int x = static_cast<int>(TRXPOS.SSAX), y = static_cast<int>(TRXPOS.SSAY);
    GSLocalMemory::m_readImageX(m_local_mem, x, y, mem, n, BITBLTBUF, TRXPOS, TRXREG);
}

// ---- transfers over queued draws ----

namespace {

// The texels a draw may read of its texture at level 0: the clamp region, or the whole 2^TW x 2^TH.
GSVector4i TexelArea(const GIFRegTEX0& TEX0, const GIFRegCLAMP& CLAMP) {
    GSVector4i t;
    const int tw = 1 << std::min<int>(static_cast<int>(TEX0.TW), 10);
    const int th = 1 << std::min<int>(static_cast<int>(TEX0.TH), 10);
    switch (CLAMP.WMS) {
        case 2: t.left = static_cast<int>(CLAMP.MINU); t.right = static_cast<int>(CLAMP.MAXU); break;
        case 3: t.left = static_cast<int>(CLAMP.MAXU); t.right = static_cast<int>(CLAMP.MAXU | CLAMP.MINU); break;
        default: t.left = 0; t.right = tw; break;
    }
    switch (CLAMP.WMT) {
        case 2: t.top = static_cast<int>(CLAMP.MINV); t.bottom = static_cast<int>(CLAMP.MAXV); break;
        case 3: t.top = static_cast<int>(CLAMP.MAXV); t.bottom = static_cast<int>(CLAMP.MAXV | CLAMP.MINV); break;
        default: t.top = 0; t.bottom = th; break;
    }
    return t;
}

int RoundHalfAway(float v) { return static_cast<int>(v < 0 ? v - 0.5f : v + 0.5f); }

// min(s, 1) of a projected coordinate, kept in a range an int holds: the vertices are the guest's,
// and a NaN or a huge negative value must not reach the conversion.
float Normalised(float s) {
    s = s < 1.0f ? s : 1.0f;
    return s > -65536.0f ? s : -65536.0f;
}

bool MasksAllColour(u32 fbmsk, u32 psm) {
    return (fbmsk & GSLocalMemory::m_psm[psm].colorBitMask) == GSLocalMemory::m_psm[psm].colorBitMask;
}

// With a one-page-wide frame and a texture region wider than the texture's buffer, only the texels
// the vertices address can be read: the edges of T are clamped into their range.
void NarrowToVertexTexels(const GSState& gs, int slot, const GIFRegTEX0& TEX0, const GIFRegPRIM& prim,
                          GSVector4i& T) {
    const GSIndexQueue& iq = gs.m_index_queues[slot];
    const GSVertexQueue& vq = gs.m_vertex_queues[slot];
    if (iq.count == 0)
        return;
    const float tw = static_cast<float>(1 << std::min<int>(static_cast<int>(TEX0.TW), 10));
    const float th = static_cast<float>(1 << std::min<int>(static_cast<int>(TEX0.TH), 10));
    int umin = 0x7FFFFFFF, umax = -0x7FFFFFFF, vmin = 0x7FFFFFFF, vmax = -0x7FFFFFFF;
    for (u32 k = 0; k < iq.count; k++) {
        const GSVertex& v = vq.data[iq.data[k]];
        int u, t;
        if (prim.FST) {
            u = v.U >> 4;
            t = v.V >> 4;
        } else {
            u = RoundHalfAway(Normalised(v.S / v.Q) * tw);
            t = RoundHalfAway(Normalised(v.T / v.Q) * th);
        }
        umin = std::min(umin, u);
        umax = std::max(umax, u);
        vmin = std::min(vmin, t);
        vmax = std::max(vmax, t);
    }
    T.left = std::clamp(T.left, umin, umax);
    T.right = std::clamp(T.right, umin, umax);
    T.top = std::clamp(T.top, vmin, vmax);
    T.bottom = std::clamp(T.bottom, vmin, vmax);
}

}  // namespace

void GSState::CheckWriteOverlap(bool req_write, bool req_read) {
    const GIFRegBITBLTBUF blit = m_environment.BITBLTBUF;
    const GIFRegTRXPOS pos = m_environment.TRXPOS;
    const GIFRegTRXREG reg = m_environment.TRXREG;
    const u32 dbp = static_cast<u32>(blit.DBP), dbw = static_cast<u32>(blit.DBW), dpsm = static_cast<u32>(blit.DPSM);
    const u32 sbp = static_cast<u32>(blit.SBP), sbw = static_cast<u32>(blit.SBW), spsm = static_cast<u32>(blit.SPSM);
    const int rw = static_cast<int>(reg.RRW), rh = static_cast<int>(reg.RRH);
    const GSVector4i D(static_cast<int>(pos.DSAX), static_cast<int>(pos.DSAY), static_cast<int>(pos.DSAX) + rw,
                       static_cast<int>(pos.DSAY) + rh);
    const GSVector4i S(static_cast<int>(pos.SSAX), static_cast<int>(pos.SSAY), static_cast<int>(pos.SSAX) + rw,
                       static_cast<int>(pos.SSAY) + rh);

    auto flush = [this](GSFlushReason reason) {
        SetDrawBuffDirty();
        FlushWrite();
        FlushBuffers(false, true, reason);
        ResetDrawBufferIdx();
    };

    for (int i = 0; i < m_draw_slot_count; i++) {
        if (m_index_queues[i].count == 0)
            continue;
        const bool current = i == m_draw_slot;
        const GSDrawingEnvironment& env = current ? m_queued_environment : m_draw_slots[i].env;
        const int ctx_index = current ? m_draw_context : m_draw_slots[i].context;
        const GSDrawingContext& ctx = env.CTXT[ctx_index == 1 ? 1 : 0];
        const GSVector4i R = current ? m_draw_rect : m_draw_slots[i].rect;
        const GIFRegPRIM prim = env.PRIM;

        // 1. The texture (and its mipmap levels) under an upload or a move.
        if (req_write && prim.TME) {
            const GIFRegTEX0 tex0 = ctx.TEX0;
            GSVector4i T = TexelArea(tex0, ctx.CLAMP);
            if (ctx.FRAME.FBW == 1 && static_cast<int>(tex0.TBW) * 64 < T.right - T.left)
                NarrowToVertexTexels(*this, i, tex0, prim, T);
            bool hit = GSLocalMemory::HasOverlap(dbp, dbw, dpsm, D, static_cast<u32>(tex0.TBP0),
                                                 static_cast<u32>(tex0.TBW), static_cast<u32>(tex0.PSM), T);
            if (!hit && ctx.TEX1.MXL != 0 && ctx.TEX1.MMIN >= 2 && ctx.TEX1.MMIN <= 5) {
                const int top = std::min<int>(static_cast<int>(ctx.TEX1.MXL), 6);
                for (int lod = top; lod >= 1 && !hit; lod--) {
                    u32 bp, bw;
                    switch (lod) {
                        case 1: bp = static_cast<u32>(ctx.MIPTBP1.TBP1); bw = static_cast<u32>(ctx.MIPTBP1.TBW1); break;
                        case 2: bp = static_cast<u32>(ctx.MIPTBP1.TBP2); bw = static_cast<u32>(ctx.MIPTBP1.TBW2); break;
                        case 3: bp = static_cast<u32>(ctx.MIPTBP1.TBP3); bw = static_cast<u32>(ctx.MIPTBP1.TBW3); break;
                        case 4: bp = static_cast<u32>(ctx.MIPTBP2.TBP4); bw = static_cast<u32>(ctx.MIPTBP2.TBW4); break;
                        case 5: bp = static_cast<u32>(ctx.MIPTBP2.TBP5); bw = static_cast<u32>(ctx.MIPTBP2.TBW5); break;
                        default: bp = static_cast<u32>(ctx.MIPTBP2.TBP6); bw = static_cast<u32>(ctx.MIPTBP2.TBW6); break;
                    }
                    const GSVector4i Tl(T.left >> lod, T.top >> lod, T.right >> lod, T.bottom >> lod);
                    hit = GSLocalMemory::HasOverlap(dbp, dbw, dpsm, D, bp, bw, static_cast<u32>(tex0.PSM), Tl);
                }
            }
            if (hit) {
                flush(UPLOADDIRTYTEX);
                continue;
            }
        }

        const GIFRegTEST test = ctx.TEST;
        const bool never = test.ATE && test.ATST == 0;

        // 2. The frame buffer.
        const GIFRegFRAME frame = ctx.FRAME;
        const u32 fbp = static_cast<u32>(frame.FBP) * 32;
        const bool colour = !(never && (test.AFAIL == 0 || test.AFAIL == 2)) &&
                            !MasksAllColour(static_cast<u32>(frame.FBMSK), static_cast<u32>(frame.PSM));
        if (test.DATE || colour) {
            if (req_write &&
                (dbp == fbp || GSLocalMemory::HasOverlap(dbp, dbw, dpsm, D, fbp, static_cast<u32>(frame.FBW),
                                                         static_cast<u32>(frame.PSM), R))) {
                flush(req_read ? LOCALTOLOCALMOVE : UPLOADDIRTYFRAME);
                continue;
            }
            if (req_read &&
                (sbp == fbp || GSLocalMemory::HasOverlap(sbp, sbw, spsm, S, fbp, static_cast<u32>(frame.FBW),
                                                         static_cast<u32>(frame.PSM), R))) {
                flush(req_write ? LOCALTOLOCALMOVE : DOWNLOAD_FIFO);
                continue;
            }
        }

        // 3. The depth buffer.
        const GIFRegZBUF zbuf = ctx.ZBUF;
        const u32 zbp = static_cast<u32>(zbuf.ZBP) * 32;
        const u32 zpsm = static_cast<u32>(zbuf.PSM) | 0x30;
        const bool zwrite = !zbuf.ZMSK && (!never || test.AFAIL == 2);
        const bool zread = test.ZTE && (test.ZTST == 2 || test.ZTST == 3);
        if (zwrite || zread) {
            if (req_write &&
                (dbp == zbp ||
                 GSLocalMemory::HasOverlap(dbp, dbw, dpsm, D, zbp, static_cast<u32>(frame.FBW), zpsm, R))) {
                flush(req_read ? LOCALTOLOCALMOVE : UPLOADDIRTYZBUF);
                continue;
            }
            if (req_read &&
                (sbp == zbp ||
                 GSLocalMemory::HasOverlap(sbp, sbw, spsm, S, zbp, static_cast<u32>(frame.FBW), zpsm, R))) {
                flush(req_write ? LOCALTOLOCALMOVE : DOWNLOAD_FIFO);
                continue;
            }
        }
    }

    // An upload over the palette's source blocks makes the palette reload.
    if (req_write) {
        const u32 start = GSLocalMemory::GetStartBlockAddress(dbp, dbw, dpsm, D);
        const u32 end = GSLocalMemory::GetEndBlockAddress(dbp, dbw, dpsm, D);
        m_local_mem.m_clut.InvalidateRange(start, (end + 32) & ~31u, false);
    }
}

