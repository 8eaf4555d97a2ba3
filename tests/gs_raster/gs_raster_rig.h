// A CPU rasterizer over its own 4 MiB of local memory, and builders for primitives on a 640-wide
// PSMCT32 frame at FBP 0 with a PSMZ32 depth buffer at ZBP 0x100.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "gs/gs_cpu_backend.h"

namespace gs_raster_test {

struct Rig {
    std::vector<uint8_t> vram = std::vector<uint8_t>(GSMem::kMemoryBytes, 0);
    std::unique_ptr<GSCpuBackend> backend = std::make_unique<GSCpuBackend>();
    Rig() { backend->Initialize(vram.data(), static_cast<uint32_t>(vram.size())); }
    uint32_t pixel(int x, int y, uint32_t psm = 0x00, uint32_t fbp = 0, uint32_t fbw = 10) const {
        return backend->ReadVram(psm, fbp * 32, fbw, x, y);
    }
};

inline GSDrawState baseState() {
    GSDrawState s{};
    s.ctx.frame.FBP = 0;
    s.ctx.frame.FBW = 10;
    s.ctx.frame.PSM = 0x00;
    s.ctx.SCAX0 = 0, s.ctx.SCAX1 = 639, s.ctx.SCAY0 = 0, s.ctx.SCAY1 = 447;
    s.ctx.ZBP = 0x100;
    s.ctx.ZPSM = 0x30;
    s.ctx.TEST = 1ull << 17;  // ZTST ALWAYS
    s.COLCLAMP = 1;           // as the SDK's draw environment sets it
    s.textureWidth = s.textureHeight = 1;
    return s;
}

inline GSBatchVertex vertex(float x, float y, uint32_t rgba, double z = 0) {
    GSBatchVertex v{};
    v.x = x, v.y = y, v.z = z;
    v.r = rgba & 0xFF, v.g = (rgba >> 8) & 0xFF, v.b = (rgba >> 16) & 0xFF, v.a = rgba >> 24;
    v.q = 1.0f;
    return v;
}

inline GSPrimitiveBatch sprite(const GSDrawState& st, float x0, float y0, float x1, float y1, uint32_t rgba,
                               double z = 0) {
    GSPrimitiveBatch b{};
    b.state = st;
    b.state.prim.PRIM = 6;
    b.vertexCount = 2;
    b.vertices[0] = vertex(x0, y0, rgba, z);
    b.vertices[1] = vertex(x1, y1, rgba, z);
    return b;
}

inline GSPrimitiveBatch triangle(const GSDrawState& st, GSBatchVertex a, GSBatchVertex b, GSBatchVertex c) {
    GSPrimitiveBatch p{};
    p.state = st;
    p.state.prim.PRIM = 3;
    p.vertexCount = 3;
    p.vertices[0] = a, p.vertices[1] = b, p.vertices[2] = c;
    return p;
}

}  // namespace gs_raster_test
