// A GS state whose renderer side records: Draw keeps what it was handed (the queued PRIM, the flush
// reason, the vertices and indices), the renderer hooks keep their calls, in order, as text.
#pragma once

#include "GS/GS.h"
#include "GS/GSState.h"

#include <cstdio>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace staterig {

// A run of GIF quadwords.
struct Packet {
    std::vector<u64> words;

    Packet& qword(u64 lo, u64 hi) {
        words.push_back(lo);
        words.push_back(hi);
        return *this;
    }
    // Descriptor j of `regs` in bits 4j..4j+3.
    Packet& tag(u32 nloop, u32 flg, u32 nreg, u64 regs, bool eop = false, bool pre = false, u32 prim = 0) {
        const u64 lo = (nloop & 0x7FFFu) | (eop ? 1ull << 15 : 0) | (pre ? 1ull << 46 : 0) | (u64{prim & 0x7FFu} << 47) |
                       (u64{flg & 3u} << 58) | (u64{nreg & 15u} << 60);
        return qword(lo, regs);
    }
    // One PACKED A+D tag with these writes.
    Packet& ad(std::initializer_list<std::pair<u32, u64>> writes, bool eop = false) {
        tag(static_cast<u32>(writes.size()), 0, 1, 0xE, eop);
        for (const auto& [reg, value] : writes)
            qword(value, reg);
        return *this;
    }
    Packet& append(const Packet& other) {
        words.insert(words.end(), other.words.begin(), other.words.end());
        return *this;
    }
    const u8* data() const { return reinterpret_cast<const u8*>(words.data()); }
    u32 qwords() const { return static_cast<u32>(words.size() / 2); }
};

class RecordingState : public GSState {
public:
    struct DrawRecord {
        u64 prim;
        u32 reason;
        std::vector<GSVertex> vertices;
        std::vector<u16> indices;
    };

    std::vector<std::string> hooks;
    std::vector<DrawRecord> draws;

    void Draw() override {
        DrawRecord d;
        d.prim = m_prim_reg->U64;
        d.reason = m_flush_reason;
        d.vertices.assign(m_vertex_queue->data, m_vertex_queue->data + m_vertex_queue->count);
        d.indices.assign(m_index_queue->data, m_index_queue->data + m_index_queue->count);
        draws.push_back(std::move(d));
    }
    void Move() override { hooks.push_back("Move"); }
    void PurgeTextureCache(bool s, bool t, bool h) override {
        hooks.push_back(std::string("PurgeTextureCache ") + (s ? "1" : "0") + (t ? "1" : "0") + (h ? "1" : "0"));
    }
    void ReadbackTextureCache() override { hooks.push_back("ReadbackTextureCache"); }
    void InvalidateVideoMem(const GIFRegBITBLTBUF& b, const GSVector4i& r) override {
        hooks.push_back("InvalidateVideoMem " + Rect(b, r));
    }
    void InvalidateLocalMem(const GIFRegBITBLTBUF& b, const GSVector4i& r, bool clut) override {
        hooks.push_back("InvalidateLocalMem " + Rect(b, r) + (clut ? " clut" : ""));
    }

    static std::string Rect(const GIFRegBITBLTBUF& b, const GSVector4i& r) {
        return std::to_string(b.U64) + " " + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
               std::to_string(r.right) + "," + std::to_string(r.bottom);
    }
};

}  // namespace staterig

namespace staterig {

// Every register write the parser makes, as text: "P<descriptor> lo hi" for PACKED handlers, "A<addr>
// value" for A+D handlers. The fused calls are written out as the PACKED writes they stand for and
// the PACKED A+D descriptor keeps the state's own handler, so a stream cut anywhere leaves the same
// trace as the whole stream.
class TraceState : public RecordingState {
public:
    std::vector<std::string> trace;

    TraceState() { InstallRecorders(); }

    void InstallRecorders() {
        InstallPacked(std::make_integer_sequence<int, 16>{});
        InstallAD(std::make_integer_sequence<int, 128>{});
        static constexpr int kXyz[4] = {0x4, 0xC, 0x5, 0xD};
        for (int prim = 0; prim < 8; prim++) {
            for (int j = 0; j < 4; j++) {
                m_packed_xyz_handlers[prim][j] = m_packed_handlers[kXyz[j]];
                m_ad_xyz_handlers[prim][j] = m_ad_handlers[kXyz[j]];
            }
            m_fused_xyzf2_handlers[prim] = static_cast<GIFPackedRegHandlerC>(&TraceState::Fused<4>);
            m_fused_xyz2_handlers[prim] = static_cast<GIFPackedRegHandlerC>(&TraceState::Fused<5>);
        }
        UpdateVertexKick();
    }

    void Move() override { trace.push_back("Move"); }

    static std::string PackedText(int d, const GIFPackedReg* r) {
        char text[64];
        std::snprintf(text, sizeof text, "P%X %016llx %016llx", d, static_cast<unsigned long long>(r->U64[0]),
                      static_cast<unsigned long long>(r->U64[1]));
        return text;
    }
    static std::string ADText(int a, u64 v) {
        char text[48];
        std::snprintf(text, sizeof text, "A%02X %016llx", a, static_cast<unsigned long long>(v));
        return text;
    }

private:
    template <int d>
    void Packed(const GIFPackedReg* r) {
        trace.push_back(PackedText(d, r));
    }
    template <int a>
    void AD(const GIFReg* r) {
        trace.push_back(ADText(a, r->U64));
    }
    template <int xyz>
    void Fused(const GIFPackedReg* r, u32 n) {
        static constexpr int kGroup[3] = {0x2, 0x1, xyz};
        for (u32 i = 0; i < n; i++)
            trace.push_back(PackedText(kGroup[i % 3], &r[i]));
    }
    template <int... d>
    void InstallPacked(std::integer_sequence<int, d...>) {
        ((m_packed_handlers[d] = d == 0xE ? m_packed_handlers[0xE]
                                          : static_cast<GIFPackedRegHandler>(&TraceState::Packed<d>)),
         ...);
    }
    template <int... a>
    void InstallAD(std::integer_sequence<int, a...>) {
        ((m_ad_handlers[a] = static_cast<GIFRegHandler>(&TraceState::AD<a>)), ...);
        ((m_ad_handlers[a + 128] = static_cast<GIFRegHandler>(&TraceState::AD<a>)), ...);
    }
};

}  // namespace staterig
