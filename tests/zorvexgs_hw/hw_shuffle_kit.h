// Texture-shuffle scenes as GIF packets: a 16-bit frame, a texture elsewhere (or the frame
// itself), and quads given by their pixel and texel corners, left queued for the draw steps.
#pragma once

#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <vector>

namespace hwshuf {

using namespace hwq;

constexpr u32 kPSMCT32 = 0x00, kPSMCT16 = 0x02;
constexpr u32 kTexBP = 0x1000;  // a texture away from the frame at 0

inline u64 Tex0Value(u32 bp, u32 bw, u32 psm) {
    return u64{bp} | (u64{bw} << 14) | (u64{psm} << 20) | (u64{10} << 26) | (u64{10} << 30);
}
inline u64 ClampValue(u32 wms, u32 minu, u32 maxu) { return u64{wms} | (u64{minu} << 4) | (u64{maxu} << 14); }

// A quad in whole pixels and texels at its two corners (texels in 1/16 for fractional corners).
struct Q {
    u32 x0, y0, x1, y1;
    u32 u0, v0, u1, v1;  // 1/16 texel
};
constexpr Q Px(u32 x0, u32 y0, u32 x1, u32 y1, u32 u0, u32 v0, u32 u1, u32 v1) {
    return Q{x0, y0, x1, y1, u0 * 16, v0 * 16, u1 * 16, v1 * 16};
}

struct Scene {
    u32 prim = 6;  // sprite
    bool tme = true;
    u32 fpsm = kPSMCT16;
    u32 fbmsk = 0;
    u32 tbp = kTexBP;
    u32 tpsm = kPSMCT16;
    u64 clamp = 0;
    std::vector<Q> quads;
    int index_count = -1;  // cut the index list to this many when not negative
    bool fst = true;       // false: the same texels as ST over the 1024x1024 texture, Q 1
};

class ShuffleScene : public HwQueueTest {
protected:
    void Build(const Scene& s) {
        Setup(s.prim, (s.tme ? kTME : 0) | (s.fst ? kFST : 0));
        const Packet p = Packet().AD({{FRAME_1, hwtest::Frame(0, 10, s.fpsm, s.fbmsk)},
                                      {TEX0_1, Tex0Value(s.tbp, 10, s.tpsm)},
                                      {CLAMP_1, s.clamp}});
        hw->Transfer<3>(p.bytes.data(), p.Qwords());
        std::vector<V> vs;
        for (const Q& q : s.quads) {
            auto at = [&](u32 x, u32 y, u32 u, u32 v) {
                V out;
                out.x = x * 16;
                out.y = y * 16;
                out.u = u;
                out.v = v;
                out.s = static_cast<float>(u) / (16.0f * 1024.0f);
                out.t = static_cast<float>(v) / (16.0f * 1024.0f);
                return out;
            };
            if (s.prim == 6) {
                vs.push_back(at(q.x0, q.y0, q.u0, q.v0));
                vs.push_back(at(q.x1, q.y1, q.u1, q.v1));
            } else {
                const V a = at(q.x0, q.y0, q.u0, q.v0), b = at(q.x1, q.y0, q.u1, q.v0);
                const V c = at(q.x0, q.y1, q.u0, q.v1), d = at(q.x1, q.y1, q.u1, q.v1);
                for (const V& v : {a, b, c, b, c, d})
                    vs.push_back(v);
            }
        }
        Feed(vs);
        if (s.index_count >= 0)
            hw->m_index_queue->count = static_cast<u32>(s.index_count);
        Prepare();
    }
};

}  // namespace hwshuf
