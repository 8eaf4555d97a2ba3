// A GSState that records every draw it is handed (the used vertices, the indices, the queued PRIM and
// context, the draw rectangle, the reason and the draw number) and answers the coverage-alpha
// question as the test sets it; a GIF packet builder; and vertex feeders for the three register
// forms a vertex can arrive in. Headless: no device, no renderer.
#pragma once

#include "GS/GSState.h"
#include "GS/ZorvexConfigGS.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace drawtest {

// GS register addresses of the A+D form.
enum Reg : u8 {
    PRIM = 0x00,
    RGBAQ = 0x01,
    ST = 0x02,
    UV = 0x03,
    XYZF2 = 0x04,
    XYZ2 = 0x05,
    TEX0_1 = 0x06,
    CLAMP_1 = 0x08,
    XYZF3 = 0x0C,
    XYZ3 = 0x0D,
    TEX1_1 = 0x14,
    XYOFFSET_1 = 0x18,
    PRMODECONT = 0x1A,
    MIPTBP1_1 = 0x34,
    MIPTBP2_1 = 0x36,
    TEXA = 0x3B,
    FOGCOL = 0x3D,
    TEXFLUSH = 0x3F,
    SCISSOR_1 = 0x40,
    ALPHA_1 = 0x42,
    DIMX = 0x44,
    DTHE = 0x45,
    COLCLAMP = 0x46,
    TEST_1 = 0x47,
    PABE = 0x49,
    FBA_1 = 0x4A,
    FRAME_1 = 0x4C,
    ZBUF_1 = 0x4E,
};

inline u32 FloatBits(float f) {
    u32 b;
    std::memcpy(&b, &f, 4);
    return b;
}

inline u64 Scissor(u32 x0, u32 x1, u32 y0, u32 y1) {
    return u64{x0} | (u64{x1} << 16) | (u64{y0} << 32) | (u64{y1} << 48);
}

inline u64 PrimValue(u32 type, u32 bits = 0) { return type | bits; }
constexpr u32 kTME = 1u << 4, kFGE = 1u << 5, kABE = 1u << 6, kAA1 = 1u << 7, kFST = 1u << 8;

struct Packet {
    std::vector<u8> bytes;

    Packet& U64(u64 v) {
        for (int i = 0; i < 8; i++)
            bytes.push_back(static_cast<u8>(v >> (8 * i)));
        return *this;
    }
    Packet& Qword(u64 lo, u64 hi) { return U64(lo).U64(hi); }
    Packet& Tag(u32 nloop, u32 flg, u32 nreg, u64 regs, bool eop = true) {
        const u64 lo = (nloop & 0x7FFFu) | (eop ? u64{1} << 15 : 0) | (u64{flg & 3} << 58) | (u64{nreg & 15} << 60);
        return Qword(lo, regs);
    }
    Packet& AD(std::initializer_list<std::pair<u8, u64>> writes) {
        Tag(static_cast<u32>(writes.size()), 0, 1, 0xE);
        for (const auto& [reg, value] : writes)
            Qword(value, reg);
        return *this;
    }
    u32 Qwords() const { return static_cast<u32>(bytes.size() / 16); }
};

// An IMAGE upload of w x h pixels of psm at bp (width bw) with its data, padded to whole quadwords.
inline Packet Upload(u32 bp, u32 bw, u32 psm, int w, int h, const std::vector<u8>& data) {
    constexpr u8 kBitbltbuf = 0x50, kTrxpos = 0x51, kTrxreg = 0x52, kTrxdir = 0x53;
    Packet p = Packet().AD({{kBitbltbuf, (u64{bp} << 32) | (u64{bw} << 48) | (u64{psm} << 56)},
                            {kTrxpos, 0},
                            {kTrxreg, u64(static_cast<u32>(w)) | (u64(static_cast<u32>(h)) << 32)},
                            {kTrxdir, 0}});
    std::vector<u8> padded = data;
    padded.resize((padded.size() + 15) / 16 * 16, 0);
    p.Tag(static_cast<u32>(padded.size() / 16), 2, 0, 0);
    p.bytes.insert(p.bytes.end(), padded.begin(), padded.end());
    return p;
}

// One flat sprite of `colour` from (0, 0) to (x1, y1) into a 640-wide PSMCT32 frame at 0, no depth.
inline Packet FlatSprite(u32 colour, u32 x1, u32 y1) {
    return Packet().AD({{FRAME_1, u64{10} << 16},
                        {ZBUF_1, 0x100 | (u64{1} << 32)},
                        {TEST_1, 0},
                        {XYOFFSET_1, 0},
                        {SCISSOR_1, Scissor(0, 639, 0, 447)},
                        {PRIM, 6},
                        {RGBAQ, u64{colour} | (u64{FloatBits(1.0f)} << 32)},
                        {XYZ2, 0},
                        {XYZ2, u64{x1 * 16} | (u64{y1 * 16} << 16)}});
}

// The register forms a vertex position can arrive in.
enum class Form { AD, Packed, Fused };
inline const char* FormName(Form f) { return f == Form::AD ? "A+D" : f == Form::Packed ? "PACKED" : "fused"; }

// One vertex of a table row: position in 1/16 pixel, ADC bit, and XYZ3 (store without a kick).
struct Vtx {
    u16 x, y;
    bool adc = false;
    bool xyz3 = false;
    u32 z = 0;
    float q = 1.0f;
    u8 a = 0x80;
    u16 u = 0, v = 0;  // the UV register, 1/16 texel; the A+D feeder writes it before each vertex
};

struct DrawRecord {
    std::vector<GSVertex> vertices;  // the first `indexed` of the queue
    std::vector<u16> indices;
    GIFRegPRIM prim;
    GIFRegFRAME frame;
    GIFRegTEX0 tex0;
    GIFRegSCISSOR scissor;
    GSVector4i draw_rect;
    u32 reason = 0;
    u64 n = 0;
    u32 count = 0, start = 0, indexed = 0;
};

class DrawRig final : public GSState {
public:
    std::vector<DrawRecord> draws;
    bool coverage_alpha = false;

    bool IsCoverageAlphaSupported() override { return coverage_alpha; }

    void Draw() override {
        DrawRecord d;
        const GSVertexQueue& q = *m_vertex_queue;
        const GSIndexQueue& iq = *m_index_queue;
        u32 used = 0;
        for (u32 i = 0; i < iq.count; i++)
            used = std::max<u32>(used, iq.data[i] + 1u);
        d.vertices.assign(q.data, q.data + used);
        d.indices.assign(iq.data, iq.data + iq.count);
        d.prim = *m_prim_reg;
        d.frame = m_current_context->FRAME;
        d.tex0 = m_current_context->TEX0;
        d.scissor = m_current_context->SCISSOR;
        d.draw_rect = m_draw_rect;
        d.reason = m_flush_reason;
        d.n = s_n;
        d.count = q.count;
        d.start = q.start;
        d.indexed = q.indexed;
        draws.push_back(std::move(d));
    }

    void Send(const Packet& p) { Transfer<3>(p.bytes.data(), p.Qwords()); }
    void Write(std::initializer_list<std::pair<u8, u64>> writes) { Send(Packet().AD(writes)); }

    // A 640x448 PSMCT32 frame at 0, Z32 at 0x100 (32-block units x 32), the scissor over the frame,
    // offset 0, then the PRIM. Written with values that differ from the reset state, so every
    // derived form is computed.
    void Setup(u32 prim, u32 prim_bits = 0, u64 scissor = Scissor(0, 639, 0, 447)) {
        Write({{FRAME_1, u64{10} << 16},
               {ZBUF_1, u64{0x100}},
               {XYOFFSET_1, 0},
               {SCISSOR_1, scissor},
               {PRIM, PrimValue(prim, prim_bits)}});
    }

    // Sends the vertices in one register form; XYZ3 rows cannot use the fused form and ADC rows
    // cannot use A+D (the caller skips those).
    void Feed(Form form, const std::vector<Vtx>& vs) {
        if (form == Form::Fused) {
            Packet p;
            p.Tag(static_cast<u32>(vs.size()), 0, 3, 0x412);
            for (const Vtx& v : vs) {
                p.Qword(u64{FloatBits(0.5f)} | (u64{FloatBits(0.25f)} << 32), FloatBits(v.q));
                p.Qword(u64{0x10} | (u64{0x20} << 32), u64{0x30} | (u64{v.a} << 32));
                p.Qword(u64{v.x} | (u64{v.y} << 32), (u64{v.z & 0xFFFFFF} << 4) | (v.adc ? u64{1} << 47 : 0));
            }
            Send(p);
            return;
        }
        for (const Vtx& v : vs) {
            if (form == Form::AD) {
                const u64 rgbaq = 0x10 | (0x20u << 8) | (0x30u << 16) | (u64{v.a} << 24) | (u64{FloatBits(v.q)} << 32);
                Write({{RGBAQ, rgbaq},
                       {ST, u64{FloatBits(0.5f)} | (u64{FloatBits(0.25f)} << 32)},
                       {UV, u64{v.u} | (u64{v.v} << 16)},
                       {v.xyz3 ? XYZ3 : XYZ2, u64{v.x} | (u64{v.y} << 16) | (u64{v.z} << 32)}});
            } else {
                // RGBA, STQ, XYZ: not the fused order, so each register goes through its own handler.
                Packet p;
                p.Tag(1, 0, 3, 0x021u | (v.xyz3 ? 0xDu << 8 : 0x5u << 8));
                p.Qword(u64{0x10} | (u64{0x20} << 32), u64{0x30} | (u64{v.a} << 32));
                p.Qword(u64{FloatBits(0.5f)} | (u64{FloatBits(0.25f)} << 32), FloatBits(v.q));
                p.Qword(u64{v.x} | (u64{v.y} << 32), u64{v.z} | (v.adc ? u64{1} << 47 : 0));
                Send(p);
            }
        }
    }

    std::vector<u16> PendingIndices() const {
        return std::vector<u16>(m_index_queue->data, m_index_queue->data + m_index_queue->count);
    }
};

// Saves and restores the live option set around a test and gives each test its own state (only one
// GS local memory may exist at a time).
class DrawTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = GSConfig; }
    void TearDown() override {
        rig_.reset();
        GSConfig = saved_;
    }
    DrawRig& Make() {
        rig_.reset();
        rig_.reset(new DrawRig());
        return *rig_;
    }
    DrawRig& rig() { return *rig_; }

private:
    GSOptions saved_;
    std::unique_ptr<DrawRig> rig_;
};

}  // namespace drawtest
