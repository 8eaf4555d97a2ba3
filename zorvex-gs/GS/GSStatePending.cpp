// Stand-ins for the operations of GSState that the draw queue, the texture registers and the image
// transfers define in units of their own. The lifecycle, the parser and the handler tables call or
// install them, so the state links and runs before those units exist: each stand-in does the least
// that keeps the state consistent (the current slot's pointers, the saved dirty mask) and otherwise
// nothing. The plain functions are weak, so a real definition elsewhere replaces them at link time.
#include "GS/GSState.h"

#include <algorithm>

#define ZV_PENDING __attribute__((weak))

ZV_PENDING void GSState::ResetDrawBuffers() {
    m_draw_slot_count = 1;
    m_draw_slot = 0;
    for (GSDrawSlot& slot : m_draw_slots) {
        slot = GSDrawSlot{};
        slot.dirty_regs = 0xFFFF;
    }
    for (GSVertexQueue& q : m_vertex_queues) {
        q.start = q.count = q.indexed = q.xy_count = 0;
    }
    for (GSIndexQueue& q : m_index_queues)
        q.count = 0;
    ResetDrawBufferIdx();
}

ZV_PENDING void GSState::ResetDrawBufferIdx() {
    m_vertex_queue = &m_vertex_queues[m_draw_slot];
    m_index_queue = &m_index_queues[m_draw_slot];
}

ZV_PENDING void GSState::SetDrawBuffDirty() {
    m_draw_slots[m_draw_slot].dirty_regs = m_dirty_regs;
    m_draw_slots[m_draw_slot].rect = m_draw_rect;
}

ZV_PENDING void GSState::Flush(GSFlushReason) {}
ZV_PENDING void GSState::FlushBuffers(bool, bool, GSFlushReason) {}

// Uploads go straight into local memory, so the register and IMAGE paths can be driven whole.
ZV_PENDING void GSState::GSTransferBuffer::Init(GIFRegTRXPOS& TRXPOS, GIFRegTRXREG& TRXREG,
                                                const GIFRegBITBLTBUF& BITBLTBUF, bool upload) {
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

ZV_PENDING bool GSState::GSTransferBuffer::Update(int tw, int th, int bpp, int& len) {
    if (total_bytes == 0)
        total_bytes = static_cast<int>(std::min<u64>((u64(tw) * u64(th) * u64(bpp) + 7) / 8, kStagingSize));
    len = std::min(len, total_bytes - received_bytes);
    return len > 0;
}

ZV_PENDING void GSState::Write(const u8* mem, int len) {
    GSTransferBuffer& t = m_transfer;
    if (m_environment.TRXDIR.XDIR != 0 || !t.is_upload)
        return;
    const u32 psm = static_cast<u32>(t.bitbltbuf.DPSM);
    if (!t.Update(t.width, t.height, GSLocalMemory::m_psm[psm].transferBits, len))
        return;
    GSLocalMemory::m_psm[psm].writeImage(m_local_mem, t.cursor_x, t.cursor_y, mem, len, t.bitbltbuf, t.trxpos,
                                         t.trxreg);
    t.received_bytes += len;
    t.flushed_bytes = t.received_bytes;
    if (t.received_bytes >= t.total_bytes)
        m_environment.TRXDIR.XDIR = 3;
}
ZV_PENDING void GSState::FlushWrite() {}
ZV_PENDING void GSState::Move() {}

ZV_PENDING void GSState::GIFRegHandlerBITBLTBUF(const GIFReg* r) { m_environment.BITBLTBUF.U64 = r->U64; }
ZV_PENDING void GSState::GIFRegHandlerTRXPOS(const GIFReg* r) { m_environment.TRXPOS.U64 = r->U64; }
ZV_PENDING void GSState::GIFRegHandlerTRXREG(const GIFReg* r) { m_environment.TRXREG.U64 = r->U64; }
ZV_PENDING void GSState::GIFRegHandlerTRXDIR(const GIFReg* r) {
    m_environment.TRXDIR.U64 = r->U64 & 3;
    const u32 xdir = static_cast<u32>(m_environment.TRXDIR.XDIR);
    if (xdir <= 1)
        m_transfer.Init(m_environment.TRXPOS, m_environment.TRXREG, m_environment.BITBLTBUF, xdir == 0);
}
ZV_PENDING void GSState::GIFRegHandlerHWREG(const GIFReg*) {}

ZV_PENDING int GSState::Freeze(freezeData* fd, bool sizeonly) {
    if (sizeonly) {
        fd->size = kFreezeSize;
        return 0;
    }
    return -1;
}
ZV_PENDING int GSState::Defrost(const freezeData*) { return -1; }
ZV_PENDING void GSState::InitReadFIFO(u8*, int) {}
ZV_PENDING void GSState::ReadFIFO(u8*, int) {}
ZV_PENDING void GSState::ReadLocalMemoryUnsync(u8*, int, GIFRegBITBLTBUF, GIFRegTRXPOS, GIFRegTRXREG) {}

ZV_PENDING GSVideoMode GSState::GetVideoMode() {
    const GSRegSMODE1 smode1(m_priv_regs->SMODE1);
    const GSRegSMODE2 smode2(m_priv_regs->SMODE2);
    switch (smode1.CMOD) {
        case 2: return GSVideoMode::NTSC;
        case 3: return GSVideoMode::PAL;
        case 1: return GSVideoMode::Unknown;
        default:
            if (smode2.INT)
                return smode1.LC == 22 ? GSVideoMode::HDTV_1080I : GSVideoMode::VESA;
            if (smode1.LC == 22)
                return GSVideoMode::HDTV_720P;
            return smode1.LC == 32 ? GSVideoMode::SDTV_480P : GSVideoMode::VESA;
    }
}

ZV_PENDING bool GSState::isReallyInterlaced() {
    return (GSRegSYNCV(m_priv_regs->SYNCV).VFP & 1) && GSRegSMODE1(m_priv_regs->SMODE1).CMOD != 0;
}

ZV_PENDING void GSState::ResetPCRTC() { m_read_circuits.Reset(GetVideoMode(), isReallyInterlaced(), *m_priv_regs); }
