// A GS state whose renderer side records: Draw keeps what it was handed (the queued PRIM, the flush
// reason, the vertices and indices), the renderer hooks keep their calls, in order, as text.
#pragma once

#include "GS/GS.h"
#include "GS/GSState.h"

#include <string>
#include <vector>

namespace staterig {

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
