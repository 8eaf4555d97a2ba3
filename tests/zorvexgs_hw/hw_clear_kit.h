// Clear draws for the hardware renderer's clear phases: one untextured sprite over (0, 0, w, h)
// through real GIF packets, left queued, with what the draw entry settles before the memory-clear
// phase (draw rectangle, coverage, the entry's flags) filled in the way the entry computes them.
#pragma once

#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace hwclear {

using drawtest::Packet;
using namespace drawtest;

// FRAME, ZBUF, a scissor over the sprite, depth test ALWAYS, then the sprite with colour and Z.
inline Packet ClearPacket(u64 frame, u64 zbuf, int w, int h, u32 rgba, u32 z, u32 prim_bits = 0) {
    const u32 sx = static_cast<u32>(std::min(w, 2048) - 1), sy = static_cast<u32>(std::min(h, 2048) - 1);
    hwtest::TestReg test;
    return Packet().AD({{FRAME_1, frame},
                        {ZBUF_1, zbuf},
                        {XYOFFSET_1, 0},
                        {SCISSOR_1, Scissor(0, sx, 0, sy)},
                        {TEST_1, test.value()},
                        {PRIM, PrimValue(6, prim_bits)},
                        {RGBAQ, u64{rgba} | (u64{0x3F800000} << 32)},
                        {XYZ2, u64{z} << 32},
                        {RGBAQ, u64{rgba} | (u64{0x3F800000} << 32)},
                        {XYZ2, u64(static_cast<u32>(w) * 16) | (u64(static_cast<u32>(h) * 16) << 16) | (u64{z} << 32)}});
}

// The flush's vertex trace and register copies, then the entry's draw rectangle and coverage.
inline void PrepareClearDraw(GSRendererHW& r) {
    hwq::PrepareQueuedDraw(r);
    alignas(16) float pmin[4], pmax[4];
    _mm_store_ps(pmin, r.m_vertex_trace.m_min.p);
    _mm_store_ps(pmax, r.m_vertex_trace.m_max.p);
    auto round = [](float v) { return static_cast<int>(std::nearbyint(v + 0.4f)); };
    GSVector4i rect(round(pmin[0]), round(pmin[1]), round(pmax[0]), round(pmax[1]));
    r.m_draw_rect = gstc::Intersect(rect, r.m_current_context->scissor_rect);
    r.CalculatePrimitiveCoversWithoutGaps();
}

class ClearTest : public hwq::HwQueueTest {
protected:
    void TearDown() override {
        GSRendererHW::s_adapt_target_layout = false;
        hwq::HwQueueTest::TearDown();
    }

    void PrepareClear() { PrepareClearDraw(*r); }

    // The entry's flags for a clear that writes what its masks let through and keeps nothing.
    void EnterClearPhase() {
        PrepareClear();
        GSRendererHW::DrawEntry& e = r->m_entry;
        e = GSRendererHW::DrawEntry{};
        const GIFRegFRAME& F = r->m_draw_regs.FRAME;
        e.format_color_mask = GSLocalMemory::m_psm[F.PSM].colorBitMask;
        e.no_rt = (static_cast<u32>(F.FBMSK) & e.format_color_mask) == e.format_color_mask;
        e.no_ds = r->m_draw_regs.ZBUF.ZMSK != 0;
        e.depth_always_passes = true;
        e.keep_color = false;
        e.keep_depth = e.no_ds;
        e.constant_write_class = r->IsConstantDirectWriteMemClear();
    }
};

}  // namespace hwclear
