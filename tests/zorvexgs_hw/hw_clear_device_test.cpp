// Which draws are constant writes, what they store, and clears done on the device targets directly.
#include "tests/zorvexgs_hw/hw_clear_kit.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace hwclear;
using hwtest::Frame;
using hwtest::Zbuf;
using Target = GSTextureCache::Target;

class ClearDeviceTest : public ClearTest {
protected:
    Target* MakeDepth(u32 bp, u32 bw, int h) {
        const int w = static_cast<int>(bw) * 64;
        Target* t = g_texture_cache->CreateTarget(hwtest::Tex0(bp, bw, 0x30), {w, h}, {w, h}, 1.0f,
                                                  GSTextureCache::DepthStencil, true, 0, false, false, false,
                                                  GSVector4i(0, 0, w, h));
        if (t)
            t->dirty.clear();
        return t;
    }
    // Triangles over (0, 0)-(64, 64), each quad as two triangles of six indices, plus trailing ones.
    void QueueTriangles(int quads, int extra_vertices) {
        Packet p = Packet().AD({{FRAME_1, Frame(0, 10, 0)},
                                {ZBUF_1, Zbuf(0x100, 0, true)},
                                {XYOFFSET_1, 0},
                                {SCISSOR_1, Scissor(0, 639, 0, 447)},
                                {TEST_1, hwtest::TestReg{}.value()},
                                {PRIM, PrimValue(3)}});
        auto vertex = [&](int x, int y) {
            p.AD({{RGBAQ, u64{0x80112233} | (u64{0x3F800000} << 32)},
                  {XYZ2, u64(static_cast<u32>(x) * 16) | (u64(static_cast<u32>(y) * 16) << 16)}});
        };
        for (int q = 0; q < quads; q++) {
            const int x0 = q * 64, x1 = x0 + 64;
            vertex(x0, 0), vertex(x1, 0), vertex(x0, 64);
            vertex(x1, 0), vertex(x0, 64), vertex(x1, 64);
        }
        for (int i = 0; i < extra_vertices; i++)
            vertex(i * 8, 100 + (i % 2) * 8);
        Send(p);
        PrepareClear();
    }
};

TEST_F(ClearDeviceTest, ConstantWriteClasses) {
    struct Row {
        const char* name;
        u64 frame;
        u32 prim_bits;
        u64 alpha;
        int result;
    };
    const Row rows[] = {
        {"plain sprite", Frame(0, 10, 0), 0, 0, 1},
        {"textured", Frame(0, 10, 0), drawtest::kTME, 0, 0},
        {"blend that is the source colour", Frame(0, 10, 0), drawtest::kABE, u64{1} | (u64{1} << 2), 1},
        {"blend with the destination", Frame(0, 10, 0), drawtest::kABE, u64{0} | (u64{1} << 2) | (u64{1} << 6), 2},
        {"mask keeping some colour bits", Frame(0, 10, 0, 0x000000FF), 0, 0, 2},
        {"mask outside a 24-bit format", Frame(0, 10, 1, 0xFF000000), 0, 0, 1},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        Packet p = ClearPacket(c.frame, Zbuf(0x100, 0, true), 64, 64, 0x80808080, 0, c.prim_bits);
        Send(Packet().AD({{ALPHA_1, c.alpha}}));
        Send(p);
        PrepareClear();
        EXPECT_EQ(r->IsConstantDirectWriteMemClear(), c.result);
        hwq::DropQueuedDraw(*r);
    }
    // Two quads of triangles are a clear; a list that does not pair into quads is not.
    QueueTriangles(2, 0);
    EXPECT_EQ(r->m_index_queue->count, 12u);
    EXPECT_EQ(r->IsConstantDirectWriteMemClear(), 1);
    hwq::DropQueuedDraw(*r);
    QueueTriangles(1, 3);
    EXPECT_EQ(r->m_index_queue->count, 9u);
    EXPECT_EQ(r->IsConstantDirectWriteMemClear(), 0);
}

TEST_F(ClearDeviceTest, StoredColourFollowsTheFormat) {
    struct Row {
        const char* name;
        u32 psm;
        bool fba;
        u32 rgba, stored;
    };
    const Row rows[] = {
        {"32-bit", 0, false, 0x12345678, 0x12345678},
        {"32-bit with FBA", 0, true, 0x12345678, 0x92345678},
        {"24-bit drops alpha", 1, true, 0x92345678, 0x00345678},
        {"16-bit keeps the bits that survive", 2, false, 0x7FFFFFFF, 0x00F8F8F8},
    };
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        Send(Packet().AD({{FBA_1, c.fba ? 1u : 0u}}));
        Send(ClearPacket(Frame(0, 10, c.psm), Zbuf(0x100, 0, true), 64, 64, c.rgba, 0));
        PrepareClear();
        EXPECT_EQ(r->GetConstantDirectWriteMemClearColor(), c.stored);
        hwq::DropQueuedDraw(*r);
    }
    Send(Packet().AD({{FBA_1, 0}}));
    // Depth is clamped to what the format holds.
    Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 2, false), 64, 64, 0, 0x00123456));
    PrepareClear();
    EXPECT_EQ(r->GetConstantDirectWriteMemClearDepth(), 0xFFFFu);
}

TEST_F(ClearDeviceTest, TargetClearsOnTheDevice) {
    struct Row {
        const char* name;
        u32 rgba;
        u32 device;
        bool doubled;
    };
    // Alpha up to 0x80 is stored doubled on the device, as a draw stores it (a * 255 / 128.25,
    // rounded: 0x80 as 0xFF, 0x7F as 0xFD, not 0xFE, which reads back as 0x80); above 0x80 it is kept
    // as it is.
    const Row rows[] = {{"alpha 0x80", 0x80102030, 0xFF102030, true},
                        {"alpha 0x7F", 0x7F102030, 0xFD102030, true},
                        {"alpha 0x40", 0x40102030, 0x7F102030, true},
                        {"alpha 0x81", 0x81102030, 0x81102030, false}};
    for (const Row& c : rows) {
        SCOPED_TRACE(c.name);
        Target* rt = MakeTarget(0, 10, 0, 448);
        ASSERT_NE(rt, nullptr);
        Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, true), 640, 448, c.rgba, 0));
        PrepareClear();
        EXPECT_TRUE(r->TryTargetClear(rt, nullptr, false, false));
        EXPECT_EQ(rt->texture->GetState(), GSTexture::State::Cleared);
        EXPECT_EQ(rt->texture->GetClearColor(), c.device);
        EXPECT_EQ(rt->rt_alpha_scaled, c.doubled);
        EXPECT_EQ(rt->alpha_min, static_cast<int>(c.rgba >> 24));
        EXPECT_EQ(rt->alpha_max, static_cast<int>(c.rgba >> 24));
        EXPECT_TRUE(rt->dirty.empty());
        // Colour that must be kept is not cleared.
        EXPECT_FALSE(r->TryTargetClear(rt, nullptr, true, false));
        hwq::DropQueuedDraw(*r);
        g_texture_cache->RemoveAll(true, true, true);
    }
}

TEST_F(ClearDeviceTest, ADepthTargetTheDrawDoesNotCoverFailsTheClear) {
    Target* rt = MakeTarget(0, 10, 0, 448);
    Target* ds = MakeDepth(0x2000, 10, 896);
    ASSERT_TRUE(rt && ds);
    Send(ClearPacket(Frame(0, 10, 0), Zbuf(0x100, 0, false), 640, 448, 0x80000000, 0x1000));
    PrepareClear();
    EXPECT_FALSE(r->TryTargetClear(rt, ds, false, false));
    // The colour part ran all the same; the depth target was left alone.
    EXPECT_EQ(rt->texture->GetState(), GSTexture::State::Cleared);
    EXPECT_NE(ds->texture->GetClearDepth(), static_cast<float>(0x1000 * 0x1p-32));

    Target* ds2 = MakeDepth(0x3000, 10, 448);
    ASSERT_NE(ds2, nullptr);
    EXPECT_TRUE(r->TryTargetClear(nullptr, ds2, false, false));
    EXPECT_EQ(ds2->texture->GetState(), GSTexture::State::Cleared);
    EXPECT_FLOAT_EQ(ds2->texture->GetClearDepth(), static_cast<float>(0x1000 * 0x1p-32));
}

TEST_F(ClearDeviceTest, RedundantClearOfSharedColourAndDepth) {
    // Colour and depth at the same page, zero clear into a 16-bit depth format: the depth write goes.
    Send(ClearPacket(Frame(0x40, 10, 0), Zbuf(0x40, 2, false), 640, 448, 0, 0));
    PrepareClear();
    bool colour_dropped = false, depth_dropped = false;
    EXPECT_TRUE(r->DetectRedundantBufferClear(colour_dropped, depth_dropped, 0xFFFFFFFF));
    EXPECT_TRUE(depth_dropped);
    EXPECT_FALSE(colour_dropped);
    EXPECT_TRUE(r->m_draw_regs.ZBUF.ZMSK);
    hwq::DropQueuedDraw(*r);

    // Different pages: nothing is redundant.
    Send(ClearPacket(Frame(0x40, 10, 0), Zbuf(0x80, 0, false), 640, 448, 0, 0));
    PrepareClear();
    colour_dropped = depth_dropped = false;
    EXPECT_FALSE(r->DetectRedundantBufferClear(colour_dropped, depth_dropped, 0xFFFFFFFF));
    EXPECT_FALSE(r->m_draw_regs.ZBUF.ZMSK);
}

}  // namespace
