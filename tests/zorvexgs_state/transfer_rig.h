// Local-memory traffic tests: a recording state that runs the real local move and keeps every
// invalidation as a record, GIF packet builders for the transfer registers and IMAGE data, and the
// program's own GS front end with its CPU rasterizer as the reference, fed the same packets.
#pragma once

#include "state_rig.h"

#include "gs/gs.h"
#include "gs/gs_cpu_backend.h"
#include "runtime/ps2_gs_registers.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <random>
#include <utility>
#include <vector>

namespace transferrig {

struct Invalidation {
    bool video;  // InvalidateVideoMem; otherwise InvalidateLocalMem
    GIFRegBITBLTBUF blit;
    GSVector4i rect;
    bool clut;
};

class TransferState : public staterig::RecordingState {
public:
    std::vector<Invalidation> invalidations;
    // The library's open step hands the state its privileged registers; a load reads them.
    GSPrivRegSet priv{};

    TransferState() { m_priv_regs = &priv; }

    void Draw() override {
        RecordingState::Draw();
        hooks.push_back("Draw");
    }
    void Move() override {
        RecordingState::Move();
        GSState::Move();
    }
    void InvalidateVideoMem(const GIFRegBITBLTBUF& b, const GSVector4i& r) override {
        RecordingState::InvalidateVideoMem(b, r);
        invalidations.push_back({true, b, r, false});
    }
    void InvalidateLocalMem(const GIFRegBITBLTBUF& b, const GSVector4i& r, bool clut) override {
        RecordingState::InvalidateLocalMem(b, r, clut);
        invalidations.push_back({false, b, r, clut});
    }

    void Send(const std::vector<u8>& bytes) { Transfer<3>(bytes.data(), static_cast<u32>(bytes.size() / 16)); }
    // One register write, as a PACKED A+D tag carries it.
    void Ad(u8 reg, u64 value);
    u8* Vram() { return m_local_mem.vm8; }
};

// GIF data of path 3, built quadword by quadword.
struct Packet {
    std::vector<u8> bytes;

    Packet& Qword(u64 lo, u64 hi) {
        for (int i = 0; i < 8; i++)
            bytes.push_back(static_cast<u8>(lo >> (8 * i)));
        for (int i = 0; i < 8; i++)
            bytes.push_back(static_cast<u8>(hi >> (8 * i)));
        return *this;
    }
    Packet& Tag(u32 nloop, u32 flg, u32 nreg, u64 regs, bool eop = false) {
        const u64 lo = (nloop & 0x7FFFu) | (eop ? 1ull << 15 : 0) | (u64{flg & 3u} << 58) | (u64{nreg & 15u} << 60);
        return Qword(lo, regs);
    }
    Packet& Ad(std::initializer_list<std::pair<u8, u64>> writes) {
        Tag(static_cast<u32>(writes.size()), 0, 1, 0xE);
        for (const auto& [reg, value] : writes)
            Qword(value, reg);
        return *this;
    }
    // IMAGE data padded to whole quadwords, in tags of at most 32767 quadwords (NLOOP's 15 bits).
    Packet& Image(const u8* data, size_t n) {
        size_t q = (n + 15) / 16;
        while (q > 0) {
            const size_t part = std::min<size_t>(q, 0x7FFF);
            Tag(static_cast<u32>(part), 2, 0, 0);
            const size_t at = bytes.size();
            const size_t take = std::min(n, part * 16);
            bytes.resize(at + part * 16, 0);
            std::memcpy(bytes.data() + at, data, take);
            data += take;
            n -= take;
            q -= part;
        }
        return *this;
    }
};

inline void TransferState::Ad(u8 reg, u64 value) { Send(Packet().Ad({{reg, value}}).bytes); }

inline u64 Bitbltbuf(u32 sbp, u32 sbw, u32 spsm, u32 dbp, u32 dbw, u32 dpsm) {
    return u64{sbp & 0x3FFF} | (u64{sbw & 63} << 16) | (u64{spsm & 63} << 24) | (u64{dbp & 0x3FFF} << 32) |
           (u64{dbw & 63} << 48) | (u64{dpsm & 63} << 56);
}
inline u64 Trxpos(u32 ssax, u32 ssay, u32 dsax, u32 dsay, u32 dir = 0) {
    return u64{ssax & 0x7FF} | (u64{ssay & 0x7FF} << 16) | (u64{dsax & 0x7FF} << 32) | (u64{dsay & 0x7FF} << 48) |
           (u64{dir & 3} << 59);
}
inline u64 Trxreg(u32 w, u32 h) { return u64{w & 0xFFF} | (u64{h & 0xFFF} << 32); }

constexpr u8 kBITBLTBUF = 0x50, kTRXPOS = 0x51, kTRXREG = 0x52, kTRXDIR = 0x53;

// The four register writes that open a transfer.
inline Packet Opening(u64 bitbltbuf, u64 trxpos, u64 trxreg, u32 xdir) {
    Packet p;
    p.Ad({{kBITBLTBUF, bitbltbuf}, {kTRXPOS, trxpos}, {kTRXREG, trxreg}, {kTRXDIR, xdir}});
    return p;
}

// Bits per pixel of transfer data, as the GS packs them (the format table is filled only once a
// local memory exists, so the tests keep their own).
inline u32 TransferBits(u32 psm) {
    switch (psm) {
        case 0x00: case 0x30: return 32;
        case 0x01: case 0x31: return 24;
        case 0x02: case 0x0A: case 0x32: case 0x3A: return 16;
        case 0x13: case 0x1B: return 8;
        case 0x14: case 0x24: case 0x2C: return 4;
        default: return 32;
    }
}

inline int TransferBytes(u32 psm, int w, int h) {
    const u64 bits = TransferBits(psm);
    return static_cast<int>(std::min<u64>((u64(w) * u64(h) * bits + 7) / 8, 0x400000));
}

inline std::vector<u8> RandomBytes(size_t n, u32 seed) {
    std::vector<u8> v(n);
    std::mt19937 rng(seed);
    for (auto& b : v)
        b = static_cast<u8>(rng());
    return v;
}

// Register values of a queued sprite draw in context 1.
struct SpriteDraw {
    u64 frame = 0x0000000000010000ull;  // FBP 0, FBW 1, PSMCT32
    u64 zbuf = 1ull << 32;              // ZBP 0, depth writes masked
    u64 test = 0;
    u64 tex0 = 0;
    u64 clamp = 0;
    u32 prim_bits = 0;  // TME (0x10), FST (0x100) and the others
    int x0 = 0, y0 = 0, x1 = 32, y1 = 32;
    u32 u0 = 0, v0 = 0, u1 = 0, v1 = 0;  // texels, written as UV before each vertex
};

// Queues one sprite through the A+D registers; the draw stays pending until something flushes it.
inline void QueueSprite(TransferState& gs, const SpriteDraw& d) {
    const u64 scissor = u64{0} | (u64{2047} << 16) | (u64{0} << 32) | (u64{2047} << 48);
    gs.Send(Packet()
                .Ad({{0x00, 6u | d.prim_bits},
                     {0x4C, d.frame},
                     {0x4E, d.zbuf},
                     {0x47, d.test},
                     {0x40, scissor},
                     {0x18, 0},
                     {0x08, d.clamp},
                     {0x06, d.tex0},
                     {0x03, u64{d.u0 << 4} | (u64{d.v0 << 4} << 16)},
                     {0x05, u64(d.x0 << 4) | (u64(d.y0 << 4) << 16)},
                     {0x03, u64{d.u1 << 4} | (u64{d.v1 << 4} << 16)},
                     {0x05, u64(d.x1 << 4) | (u64(d.y1 << 4) << 16)}})
                .bytes);
}

// The program's GS with its CPU rasterizer on a 4 MiB memory of its own.
class ProgramGS {
public:
    ProgramGS() : m_vram(0x400000, 0) {
        m_regs.reset();
        m_gs.init(m_vram.data(), static_cast<uint32_t>(m_vram.size()), &m_regs);
        m_gs.setRasterBackend(std::make_unique<GSCpuBackend>(1));
    }
    void Load(const u8* mem) { std::memcpy(m_vram.data(), mem, m_vram.size()); }
    void Send(const std::vector<u8>& bytes) {
        m_gs.processGIFPacket(bytes.data(), static_cast<uint32_t>(bytes.size()), 3);
    }
    std::vector<u8> Memory() { return m_gs.readLocalMemory(); }
    u32 Download(u8* dst, u32 n) { return m_gs.consumeLocalToHostBytes(dst, n); }

private:
    std::vector<u8> m_vram;
    GSRegisters m_regs;
    GS m_gs;
};

inline size_t DifferingBytes(const u8* a, const u8* b, size_t n, size_t* first = nullptr) {
    size_t diff = 0;
    for (size_t i = 0; i < n; i++)
        if (a[i] != b[i] && diff++ == 0 && first)
            *first = i;
    return diff;
}

}  // namespace transferrig
