// The GS state block: registers, both contexts, the vertex being assembled, the transfer cursor, the
// 4 MiB of local memory and the GIF path parsers in one packed little-endian record (version 9). It
// carries the state across a reopen of the renderer or the device.
#include "GS/GSState.h"

#include "common/Console.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr u32 kVersion = 9;
// What versions 8 and below needed; they are no longer read, but a block that short is refused
// without a message as it always was.
constexpr int kOldMinimumSize = 0x4001C0;

class BlockWriter {
public:
    explicit BlockWriter(u8* p) : m_p(p) {}
    template <typename T>
    void Put(const T& v) {
        std::memcpy(m_p, &v, sizeof(T));
        m_p += sizeof(T);
    }
    void PutBytes(const void* src, size_t n) {
        std::memcpy(m_p, src, n);
        m_p += n;
    }
    void Skip(size_t n) { m_p += n; }

private:
    u8* m_p;
};

class BlockReader {
public:
    explicit BlockReader(const u8* p) : m_p(p) {}
    template <typename T>
    T Get() {
        T v;
        std::memcpy(&v, m_p, sizeof(T));
        m_p += sizeof(T);
        return v;
    }
    template <typename T>
    void Into(T& v) {
        std::memcpy(&v, m_p, sizeof(T));
        m_p += sizeof(T);
    }
    void GetBytes(void* dst, size_t n) {
        std::memcpy(dst, m_p, n);
        m_p += n;
    }
    void Skip(size_t n) { m_p += n; }

private:
    const u8* m_p;
};

template <typename Ctx, typename Fn>
void ForEachContextRegister(Ctx& c, Fn&& fn) {
    fn(c.XYOFFSET);
    fn(c.TEX0);
    fn(c.TEX1);
    fn(c.CLAMP);
    fn(c.MIPTBP1);
    fn(c.MIPTBP2);
    fn(c.SCISSOR);
    fn(c.ALPHA);
    fn(c.TEST);
    fn(c.FBA);
    fn(c.FRAME);
    fn(c.ZBUF);
}

template <typename Env, typename Fn>
void ForEachEnvironmentRegister(Env& e, Fn&& fn) {
    fn(e.PRIM);
    fn(e.PRMODECONT);
    fn(e.TEXCLUT);
    fn(e.SCANMSK);
    fn(e.TEXA);
    fn(e.FOGCOL);
    fn(e.DIMX);
    fn(e.DTHE);
    fn(e.COLCLAMP);
    fn(e.PABE);
    fn(e.BITBLTBUF);
    fn(e.TRXDIR);
    fn(e.TRXPOS);
    fn(e.TRXREG);
    // Stored twice; on load the second copy is the one that stays.
    fn(e.TRXREG);
}

// The bytes of a pixel cut by the end of the data received so far: a flush before the end of an
// upload writes whole pixels only and keeps these staged.
int StagedTailLimit(const GSState::GSTransferBuffer& t) {
    return std::max<int>(GSLocalMemory::m_psm[t.bitbltbuf.DPSM].transferBits / 8, 1);
}

// A saved transfer is taken only when its counters and sizes describe a transfer this state could
// have made: 0 <= flushed <= received <= total <= 4 MiB, 12-bit sizes, and a cursor inside the
// rectangle its copied registers give. The writers and the download copy trust these numbers; a
// damaged block would otherwise make the next piece copy outside the staging buffer or read before
// the caller's data.
bool TransferIsSound(const GSState::GSTransferBuffer& t) {
    if (t.flushed_bytes < 0 || t.flushed_bytes > t.received_bytes || t.received_bytes > t.total_bytes ||
        t.total_bytes > static_cast<int>(GSState::GSTransferBuffer::kStagingSize))
        return false;
    if (t.width < 0 || t.width > 0xFFF || t.height < 0 || t.height > 0xFFF)
        return false;
    if (t.width != static_cast<int>(t.trxreg.RRW) || t.height != static_cast<int>(t.trxreg.RRH))
        return false;
    // An upload keeps at most the bytes of one cut pixel staged after the flush a save makes; a
    // download hands out nothing it has not read.
    if (t.is_upload && t.received_bytes - t.flushed_bytes >= StagedTailLimit(t))
        return false;
    if (!t.is_upload && t.flushed_bytes != 0)
        return false;
    const int x0 = static_cast<int>(t.is_upload ? t.trxpos.DSAX : t.trxpos.SSAX);
    const int y0 = static_cast<int>(t.is_upload ? t.trxpos.DSAY : t.trxpos.SSAY);
    if (!(t.area == GSVector4i(x0, y0, x0 + t.width, y0 + t.height)))
        return false;
    return t.cursor_x >= x0 && t.cursor_x <= x0 + t.width && t.cursor_y >= y0 && t.cursor_y <= y0 + t.height;
}

// The tag's PACKED dispatch kind, with the 9- and 12-descriptor STQ, RGBA, XYZF2 forms folded into
// the 3-descriptor one, as the parser chooses it when it reads a tag.
void PreparePath(GIFPathState& p) {
    p.nreg = p.tag.NREG ? static_cast<u32>(p.tag.NREG) : 16;
    const u64 regs = p.tag.REGS;
    for (u32 j = 0; j < 16; j++)
        p.regs[j] = j < p.nreg ? static_cast<u8>((regs >> (4 * j)) & 15) : 0;
    p.reg = 0;
    p.kind = 0;
    if (p.tag.FLG != 0)
        return;
    bool all_ad = true;
    for (u32 j = 0; j < p.nreg; j++)
        all_ad = all_ad && p.regs[j] == 0xE;
    if (all_ad) {
        p.kind = 1;
        return;
    }
    auto group = [&](u32 at, u8 xyz) { return p.regs[at] == 2 && p.regs[at + 1] == 1 && p.regs[at + 2] == xyz; };
    if (p.nreg == 3 && group(0, 4)) {
        p.kind = 2;
    } else if (p.nreg == 3 && group(0, 5)) {
        p.kind = 3;
    } else if ((p.nreg == 9 || p.nreg == 12) && group(0, 4) && group(3, 4) && group(6, 4) &&
               (p.nreg == 9 || group(9, 4))) {
        p.kind = 2;
        p.nloop *= p.nreg / 3;
        p.nreg = 3;
        for (u32 j = 3; j < 16; j++)
            p.regs[j] = 0;
    }
}

}  // namespace

int GSState::Freeze(freezeData* fd, bool sizeonly) {
    if (!fd)
        return -1;
    if (sizeonly) {
        fd->size = kFreezeSize;
        return 0;
    }
    if (!fd->data || fd->size < kFreezeSize)
        return -1;

    SetDrawBuffDirty();
    FlushWrite();
    FlushBuffers(false, true, SAVESTATE);
    ResetDrawBufferIdx();
    // Reading the renderer's targets back first is an option without a key, off in this system: the
    // block holds local memory as the flush left it.

    BlockWriter w(fd->data);
    w.Put(kVersion);
    ForEachEnvironmentRegister(m_environment, [&](const auto& reg) { w.Put(reg.U64); });
    for (const GSDrawingContext& c : m_environment.CTXT)
        ForEachContextRegister(c, [&](const auto& reg) { w.Put(reg.U64); });

    const GSVertex& v = m_current_vertex;
    w.Put(v.R);
    w.Put(v.G);
    w.Put(v.B);
    w.Put(v.A);
    w.Put(v.Q);
    w.Put(v.S);
    w.Put(v.T);
    w.Put(v.U);
    w.Put(v.V);
    w.Put(v.FOG);
    w.Put(v.X);
    w.Put(v.Y);
    w.Put(v.Z);
    // The reserved slot carries the staged bytes of a cut pixel (at most three), the only part of the
    // staging buffer an upload still needs after the flush above; the rest of the slot is left as the
    // buffer held it.
    const GSTransferBuffer& t = m_transfer;
    const int tail = t.is_upload ? std::clamp(t.received_bytes - t.flushed_bytes, 0, 8) : 0;
    if (tail > 0)
        w.PutBytes(t.staging + t.flushed_bytes, static_cast<size_t>(tail));
    w.Skip(8 - static_cast<size_t>(tail));

    w.Put(t.cursor_x);
    w.Put(t.cursor_y);
    w.Put(t.width);
    w.Put(t.height);
    w.Put(t.bitbltbuf.U64);
    w.Put(t.trxpos.U64);
    w.Put(t.trxreg.U64);
    w.Put(t.area.left);
    w.Put(t.area.top);
    w.Put(t.area.right);
    w.Put(t.area.bottom);
    w.Put(t.total_bytes);
    w.Put(t.flushed_bytes);
    w.Put(t.received_bytes);
    w.Put(static_cast<u8>(t.is_upload ? 1 : 0));

    w.PutBytes(m_local_mem.vm8, GSLocalMemory::m_vmsize);

    for (GIFPathState& p : m_gif_paths) {
        // The stored tag brought up to date: the loops still to do, the registers per loop and the
        // descriptors the path holds.
        p.tag.NLOOP = p.nloop;
        p.tag.NREG = p.nreg & 15;
        u64 regs = 0;
        for (u32 j = 0; j < 16; j++)
            regs |= u64{p.regs[j] & 15u} << (4 * j);
        p.tag.REGS = regs;
        w.Put(p.tag.U64[0]);
        w.Put(p.tag.U64[1]);
        w.Put(p.reg);
    }
    w.Put(m_packed_q);
    return 0;
}

int GSState::Defrost(const freezeData* fd) {
    if (!fd || !fd->data || fd->size == 0)
        return -1;
    u32 version;
    std::memcpy(&version, fd->data, sizeof(version));
    if (fd->size < (version <= 8 ? kOldMinimumSize : kFreezeSize))
        return -1;
    // Nothing in this system writes the older layouts, so only the current one is read.
    if (version != kVersion) {
        Console.Error("GS: Savestate version is incompatible.  Load aborted.");
        return -1;
    }

    SetDrawBuffDirty();
    FlushWrite();
    FlushBuffers(false, true, LOADSTATE);
    ResetDrawBufferIdx();
    Reset(true);

    BlockReader r(fd->data + 4);
    ForEachEnvironmentRegister(m_environment, [&](auto& reg) { r.Into(reg.U64); });
    for (GSDrawingContext& c : m_environment.CTXT) {
        ForEachContextRegister(c, [&](auto& reg) { r.Into(reg.U64); });
        c.XYOFFSET.U64 &= 0x0000FFFF0000FFFFull;
    }

    GSVertex& v = m_current_vertex;
    r.Into(v.R);
    r.Into(v.G);
    r.Into(v.B);
    r.Into(v.A);
    r.Into(v.Q);
    r.Into(v.S);
    r.Into(v.T);
    r.Into(v.U);
    r.Into(v.V);
    r.Into(v.FOG);
    r.Into(v.X);
    r.Into(v.Y);
    r.Into(v.Z);
    u8 tail_bytes[8];
    r.GetBytes(tail_bytes, sizeof(tail_bytes));

    GSTransferBuffer& t = m_transfer;
    r.Into(t.cursor_x);
    r.Into(t.cursor_y);
    r.Into(t.width);
    r.Into(t.height);
    r.Into(t.bitbltbuf.U64);
    r.Into(t.trxpos.U64);
    r.Into(t.trxreg.U64);
    r.Into(t.area.left);
    r.Into(t.area.top);
    r.Into(t.area.right);
    r.Into(t.area.bottom);
    r.Into(t.total_bytes);
    r.Into(t.flushed_bytes);
    r.Into(t.received_bytes);
    t.is_upload = r.Get<u8>() != 0;
    if (!TransferIsSound(t)) {
        Console.WriteLn(Color_StrongOrange, "GS: Savestate holds a damaged image transfer; the transfer is dropped.");
        m_environment.TRXDIR.XDIR = 3;
        t.flushed_bytes = t.received_bytes = t.total_bytes = 0;
        t.cursor_x = t.area.left = t.area.right = 0;
        t.cursor_y = t.area.top = t.area.bottom = 0;
        t.width = t.height = 0;
    } else if (t.is_upload && t.received_bytes > t.flushed_bytes) {
        std::memcpy(t.staging + t.flushed_bytes, tail_bytes, static_cast<size_t>(t.received_bytes - t.flushed_bytes));
    }

    r.GetBytes(m_local_mem.vm8, GSLocalMemory::m_vmsize);
    // The staging buffer is not part of the block. A download already prepared is read again from
    // the loaded memory, which is what it was read from, so its remaining bytes are not garbage.
    if (!t.is_upload && t.total_bytes > 0) {
        int x = t.area.left, y = t.area.top;
        GSLocalMemory::m_readImageX(m_local_mem, x, y, t.staging, t.total_bytes, t.bitbltbuf, t.trxpos, t.trxreg);
    }

    for (GIFPathState& p : m_gif_paths) {
        r.Into(p.tag.U64[0]);
        r.Into(p.tag.U64[1]);
        r.Into(p.reg);
        p.nloop = static_cast<u32>(p.tag.NLOOP);
        if (p.nloop != 0)
            PreparePath(p);
    }
    r.Into(m_packed_q);

    m_queued_environment = m_environment;
    m_prim_reg = &m_environment.PRIM;
    UpdateContext();
    UpdateVertexKick();
    for (GSDrawingContext& c : m_environment.CTXT) {
        c.UpdateScissor();
        c.fb_offset = GSLocalMemory::GetOffset(static_cast<u32>(c.FRAME.FBP) * 32, static_cast<u32>(c.FRAME.FBW),
                                               static_cast<u32>(c.FRAME.PSM));
        // The stored ZBUF carries its format six bits wide, already adjusted to the frame's (a depth
        // frame turns the depth buffer's layout into the colour one), as the handlers keep it.
        c.zb_offset = GSLocalMemory::GetOffset(static_cast<u32>(c.ZBUF.ZBP) * 32, static_cast<u32>(c.FRAME.FBW),
                                               static_cast<u32>(c.ZBUF.U64 >> 24) & 0x3F);
        c.fzb_offset = m_local_mem.GetPixelOffset4(c.FRAME, c.ZBUF);
    }
    m_local_mem.m_clut.Reset();
    GIFRegTEX0 tex0 = m_environment.CTXT[m_environment.PRIM.CTXT].TEX0;
    if (m_environment.PRIM.CTXT)
        ApplyTEX0<1>(tex0);
    else
        ApplyTEX0<0>(tex0);
    g_perfmon.SetFrame(0);
    ResetPCRTC();
    return 0;
}
