// The hardware renderer of hw_kit.h with its draw left queued: GIF packets go through the
// GS state's parser and kicks, and Prepare() then does to the queued primitives what the flush and
// the draw entry do before the input assembly, sampler and rewrites run (the vertex trace, the
// draw's register copies, texture mapping). The tests call those steps on the renderer directly.
#pragma once

#include "GS/Renderers/HW/GSRendererHW.h"
#include "GS/Renderers/HW/GSRendererHWUnits.h"
#include "tests/zorvexgs_hw/hw_kit.h"

#include <gtest/gtest.h>

#include <memory>
#include <type_traits>
#include <vector>

namespace hwq {

using drawtest::Packet;
using namespace drawtest;  // register addresses and PRIM bits
using drawtest::Scissor;

inline u64 Rgbaq(u8 r, u8 g, u8 b, u8 a, float q = 1.0f) {
    return u64{r} | (u64{g} << 8) | (u64{b} << 16) | (u64{a} << 24) | (u64{FloatBits(q)} << 32);
}
inline u64 Xyz(u32 x16, u32 y16, u32 z = 0) { return u64{x16 & 0xFFFF} | (u64{y16 & 0xFFFF} << 16) | (u64{z} << 32); }
inline u64 Uv(u32 u16, u32 v16) { return u64{u16} | (u64{v16} << 16); }
inline u64 St(float s, float t) { return u64{FloatBits(s)} | (u64{FloatBits(t)} << 32); }

// A source record on its own, as the cache would hand one to the draw.
template <class S = GSTextureCache::Source>
std::unique_ptr<S> NewSource() {
    if constexpr (std::is_default_constructible_v<S>)
        return std::make_unique<S>();
    else
        return std::make_unique<S>(GIFRegTEX0(), GIFRegTEXA());
}

// One vertex as the A+D writes before its kick.
struct V {
    u32 x = 0, y = 0;  // 1/16 pixel, XYOFFSET included
    u32 z = 0;
    u8 r = 0x80, g = 0x80, b = 0x80, a = 0x80;
    u32 u = 0, v = 0;  // 1/16 texel
    float s = 0.0f, t = 0.0f, q = 1.0f;
};

// A 640x448 PSMCT32 frame at 0 (width 10), Z32 at block 0x100 x 32, scissor over the frame,
// offset (ofx, ofy) in 1/16 pixel, then the PRIM.
inline void SetupDraw(GSRendererHW& r, u32 prim, u32 prim_bits = 0, u32 ofx = 0, u32 ofy = 0, u64 zbuf = 0x100,
                      u64 test = 0) {
    const Packet p = Packet().AD({{FRAME_1, u64{10} << 16},
                                  {ZBUF_1, zbuf},
                                  {TEST_1, test},
                                  {XYOFFSET_1, u64{ofx} | (u64{ofy} << 32)},
                                  {SCISSOR_1, Scissor(0, 639, 0, 447)},
                                  {PRIM, PrimValue(prim, prim_bits)}});
    r.Transfer<3>(p.bytes.data(), p.Qwords());
}

inline void FeedDraw(GSRendererHW& r, const std::vector<V>& vs) {
    for (const V& v : vs) {
        const Packet p = Packet().AD({{RGBAQ, Rgbaq(v.r, v.g, v.b, v.a, v.q)},
                                      {ST, St(v.s, v.t)},
                                      {UV, Uv(v.u, v.v)},
                                      {XYZ2, Xyz(v.x, v.y, v.z)}});
        r.Transfer<3>(p.bytes.data(), p.Qwords());
    }
}

// What the flush and the draw entry do before the configuration steps.
inline void PrepareQueuedDraw(GSRendererHW& r) {
    static constexpr GS_PRIM_CLASS kClass[8] = {GS_POINT_CLASS,    GS_LINE_CLASS,     GS_LINE_CLASS,
                                                GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS, GS_TRIANGLE_CLASS,
                                                GS_SPRITE_CLASS,   GS_INVALID_CLASS};
    const GS_PRIM_CLASS cls = kClass[r.m_prim_reg->PRIM];
    r.m_vertex_trace.Update(r.m_vertex_queue->data, r.m_index_queue->data, static_cast<int>(r.m_vertex_queue->count),
                            static_cast<int>(r.m_index_queue->count), cls);
    const GSDrawingContext& ctx = *r.m_current_context;
    r.m_draw_regs.TEX0 = ctx.TEX0;
    r.m_draw_regs.TEXA = r.m_environment.TEXA;
    r.m_draw_regs.CLAMP = ctx.CLAMP;
    r.m_draw_regs.TEST = ctx.TEST;
    r.m_draw_regs.FRAME = ctx.FRAME;
    r.m_draw_regs.ZBUF = ctx.ZBUF;
    r.m_texture_mapping = r.m_prim_reg->TME;
    r.m_draw_config = GSHWDrawConfig{};
}

// The queued draw is done with: the next packets start a new one.
inline void DropQueuedDraw(GSRendererHW& r) {
    r.m_index_queue->count = 0;
    r.m_vertex_queue->start = r.m_vertex_queue->count = r.m_vertex_queue->indexed = 0;
}

class HwQueueTest : public hwtest::HWTest {
protected:
    void SetUp() override {
        hwtest::HWTest::SetUp();
        device = dev;
    }
    void TearDown() override {
        hwtest::HWTest::TearDown();
        GSRendererHW::s_merge_sprites = false;
        GSRendererHW::s_force_even_uv = false;
        GSRendererHW::s_aa1_expansion = false;
    }

    void Setup(u32 prim, u32 prim_bits = 0, u32 ofx = 0, u32 ofy = 0, u64 zbuf = 0x100, u64 test = 0) {
        SetupDraw(*hw, prim, prim_bits, ofx, ofy, zbuf, test);
    }
    void Feed(const std::vector<V>& vs) { FeedDraw(*hw, vs); }
    void Prepare() { PrepareQueuedDraw(*hw); }

    GSVertex* Vertices() { return hw->m_vertex_queue->data; }
    std::vector<u16> Indices() const {
        return std::vector<u16>(hw->m_index_queue->data, hw->m_index_queue->data + hw->m_index_queue->count);
    }
    u32 VertexCount() const { return hw->m_vertex_queue->count; }
    // head, tail and next agree.
    bool CountsAgree() const {
        const GSVertexQueue& q = *hw->m_vertex_queue;
        return q.start == q.count && q.count == q.indexed;
    }

    std::unique_ptr<GSRendererHW>& hw = r;
    devkit::RecordingDevice* device = nullptr;
};

// A queued draw with a 640 x 448 colour target bound as the draw configuration has it before the
// blending step: the target record, the texture, all channels written, no second output.
class BlendTargetTest : public HwQueueTest {
protected:
    void TearDown() override {
        if (rt)
            rt->texture = nullptr;
        rt.reset();
        if (rt_tex)
            device->Recycle(rt_tex);
        HwQueueTest::TearDown();
    }
    GSHWDrawConfig& BindColourTarget() {
        if (!rt_tex)
            rt_tex = device->CreateRenderTarget(640, 448, GSTexture::Format::Color, false);
        // The fixture's texture was never counted by the cache: the record must not hand it back.
        if (rt)
            rt->texture = nullptr;
        rt = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), GSTextureCache::RenderTarget,
                                                      GSVector2T<int>{640, 448}, 1.0f, rt_tex, false);
        rt->valid = GSVector4i(0, 0, 640, 448);
        GSHWDrawConfig& c = hw->m_draw_config;
        c.render_target = rt_tex;
        c.colormask.key = 0xF;
        c.ps.no_color1 = 1;
        return c;
    }

    GSTexture* rt_tex = nullptr;
    std::unique_ptr<GSTextureCache::Target> rt;
};

}  // namespace hwq
