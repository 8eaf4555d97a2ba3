// Input assembly, vertex scaling and depth set-up of queued draws: the depth test, write and clamp,
// the position transform, topology and expansion per primitive class and device, the barriers, the
// depth pass test, the bounding box and the valid size of the frame.
#include "tests/zorvexgs_hw/hw_queue_kit.h"

#include <cmath>

namespace {

using namespace hwq;

// Checks how a queued draw turns into the configuration handed to the device, by feeding small
// hand-made primitives and calling one set-up step of the renderer at a time. A test writes the
// registers, feeds vertices and prepares the draw, in that order, then may overwrite renderer
// state before calling the step it examines and comparing the resulting fields. Table-driven tests
// tear the fixture down and set it up again for each row, so no register, device feature or option
// leaks from one row into the next. That swap runs inside the framework's own SetUp and TearDown
// pair, so the two stay balanced. Device features and options therefore have to be set after the
// inner SetUp.
class Geometry : public HwQueueTest {
protected:
    // An untextured draw of the PRIM type with these vertices and depth set-up.
    void Draw(u32 prim, const std::vector<V>& vs, u64 zbuf = 0x100, u64 test = 0, u32 prim_bits = 0) {
        // Both coordinate offsets are 0 here, so vertex positions are frame positions in 1/16
        // pixel: 160 is pixel 10.
        Setup(prim, prim_bits, 0, 0, zbuf, test);
        Feed(vs);
        Prepare();
    }
    // Packs the enable bit at 16 and the two-bit comparison at 17: Test(2) is 0x50000, and Test(2,
    // false) is 0x40000, a comparison that is present but switched off. The values are 0 never, 1
    // always, 2 greater-equal, 3 greater.
    static u64 Test(u32 ztst, bool zte = true) { return (zte ? u64{1} << 16 : 0) | (u64{ztst} << 17); }
    // Only the low four bits of the format go into the register, so 48, 49 and 50 become 0, 1 and
    // 2 at bit 24. The write mask is bit 32, which is why the fields are widened to 64 bits before
    // shifting. Zbuf(48) equals the default of Draw.
    static u64 Zbuf(u32 psm, bool zmsk = false) { return 0x100 | (u64{psm & 0xF} << 24) | (zmsk ? u64{1} << 32 : 0); }

    // The fixture owns the target. The returned pointer is good until the next call, which
    // replaces the target, or until TearDown.
    GSTextureCache::Target* Depth() {
        m_ds = std::make_unique<GSTextureCache::Target>(GIFRegTEX0(), GSTextureCache::DepthStencil,
                                                        GSVector2T<int>{640, 448}, 1.0f, nullptr, false);
        return m_ds.get();
    }
    // The depth target goes first, while whatever the base class takes down is still there. Table
    // tests also call this by hand, so it must work when no target was made; resetting an empty
    // pointer does nothing.
    void TearDown() override {
        m_ds.reset();
        HwQueueTest::TearDown();
    }

private:
    std::unique_ptr<GSTextureCache::Target> m_ds;
};

// --- EmulateZbuffer ---

TEST_F(Geometry, DepthTestWriteAndClampFollowTheBufferFormatAndPrimitive) {
    enum : u32 { Z32 = 48, Z24 = 49, Z16 = 50 };
    struct Row {
        const char* name;
        bool depth_target;
        u32 prim;
        u64 zbuf, test;
        u32 z0, z1;
        u32 ztst, zwe;
        // The mask bit in the renderer's copy of the registers after the call, which can differ
        // from the one the draw was fed with.
        bool zmsk_after;
        u32 zclamp;
        // The shader's limit is a fraction of the 32-bit range, while the vertex shader's limit
        // below is a plain integer depth. 0 and 0xFFFFFFFF are the values expected when the
        // respective clamp is not in use.
        float ps_max;
        u32 vs_max;
        u32 zfloor;
    };
    // 0xFFFFFF fits a float's 24-bit significand and the factor is a power of two, so the product
    // is exact, about 0.0039. That lets the limit be compared with EXPECT_EQ instead of a
    // tolerance.
    const float z24 = static_cast<float>(0xFFFFFF) * 0x1p-32f;
    const float z16 = static_cast<float>(0xFFFF) * 0x1p-32f;
    // Alpha test on and never passing, AFAIL KEEP: the shader floors depth only for GREATER.
    const u64 alpha_never = 1 | Test(3);
    // The clamp rows step just over the format's top: 0x1000000 for 24 bits and 0x10000 for 16. A
    // triangle's depth varies across its face, and limiting its vertices would tilt the whole
    // slope, so the limit is applied per pixel. A sprite has one depth, so limiting it at the
    // vertices is enough. A masked draw writes no depth and needs neither.
    const Row rows[] = {
        {"no depth target", false, 3, Zbuf(Z32), Test(2), 0, 5, 1, 0, false, 0, 0.0f, 0xFFFFFFFF, 1},
        {"depth test off", true, 3, Zbuf(Z32), Test(2, false), 0, 5, 1, 0, false, 0, 0.0f, 0xFFFFFFFF, 0},
        {"greater-equal writes", true, 3, Zbuf(Z32), Test(2), 0, 5, 2, 1, false, 0, 0.0f, 0xFFFFFFFF, 1},
        {"masked keeps its mask", true, 3, Zbuf(Z32, true), Test(3), 0, 5, 3, 0, true, 0, 0.0f, 0xFFFFFFFF, 1},
        {"Z24 triangles clamp in the shader", true, 3, Zbuf(Z24), Test(1), 0, 0x1000000, 1, 1, false, 1, z24,
         0xFFFFFFFF, 1},
        {"Z24 sprites clamp in the vertex shader", true, 6, Zbuf(Z24), Test(1), 0, 0x1000000, 1, 1, false, 0, 0.0f,
         0xFFFFFF, 0},
        {"Z16 triangles", true, 3, Zbuf(Z16), Test(1), 0, 0x10000, 1, 1, false, 1, z16, 0xFFFFFFFF, 1},
        {"Z24 inside its range", true, 3, Zbuf(Z24), Test(1), 0, 0xFFFFFF, 1, 1, false, 0, 0.0f, 0xFFFFFFFF, 1},
        {"Z32 never clamps", true, 3, Zbuf(Z32), Test(1), 0, 0xFFFFFFFF, 1, 1, false, 0, 0.0f, 0xFFFFFFFF, 1},
        {"masked draws are not clamped", true, 3, Zbuf(Z24, true), Test(1), 0, 0x1000000, 1, 0, true, 0, 0.0f,
         0xFFFFFFFF, 0},
        {"alpha test never passes", true, 3, Zbuf(Z24), alpha_never, 0, 0x1000000, 3, 1, false, 0, 0.0f, 0xFFFFFFFF,
         1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        std::vector<V> vs;
        // A sprite gets z1 at both corners, so z0 of its row is not used. Triangles put z1 on one
        // vertex only, which gives them a sloping depth.
        if (row.prim == 6)
            vs = {{.x = 0, .y = 0, .z = row.z1}, {.x = 160, .y = 160, .z = row.z1}};
        else
            vs = {{.x = 0, .y = 0, .z = row.z0}, {.x = 160, .y = 0, .z = row.z1}, {.x = 0, .y = 160, .z = row.z0}};
        Draw(row.prim, vs, row.zbuf, row.test);
        // A null target stands for a draw without a depth buffer. The first row expects comparison
        // 1 and no write from it, although its register asks for greater-equal.
        hw->EmulateZbuffer(row.depth_target ? Depth() : nullptr);
        const GSHWDrawConfig& c = hw->m_draw_config;
        EXPECT_EQ(c.depth.ztst, row.ztst);
        EXPECT_EQ(c.depth.zwe, row.zwe);
        EXPECT_EQ(hw->m_draw_regs.ZBUF.ZMSK, row.zmsk_after ? 1u : 0u);
        EXPECT_EQ(c.ps.zclamp, row.zclamp);
        EXPECT_EQ(c.cb_ps.TA_MaxDepth_Af.z, row.ps_max);
        EXPECT_EQ(c.cb_vs.max_depth, row.vs_max);
        EXPECT_EQ(c.ps.zfloor, row.zfloor);
    }
}

// The mask bit is clear and the comparison is always, so nothing in the registers stops the write.
// The line's anti-aliasing alone must turn it off, in the device state and in the register copy
// alike.
TEST_F(Geometry, AntiAliasedLinesNeverWriteDepth) {
    Draw(1, {{.x = 0, .y = 0, .z = 1}, {.x = 160, .y = 0, .z = 2}}, Zbuf(48), Test(1), kAA1);
    hw->EmulateZbuffer(Depth());
    EXPECT_EQ(hw->m_draw_config.depth.zwe, 0u);
    EXPECT_EQ(hw->m_draw_regs.ZBUF.ZMSK, 1u);
}

TEST_F(Geometry, DepthPassesAlwaysOnlyWhereNoVertexCanFail) {
    struct Row {
        const char* name;
        u64 test;
        u32 prim;
        u32 z0, z1;
        u32 zpsm;
        bool passes;
    };
    // Greater can fail even at 0xFFFFFFFF, because an equal stored value defeats it. Greater-equal
    // is certain only when the draw's lowest depth is the highest the format can store: 0xFFFFFF
    // passes in a 24-bit buffer, 0xFFFFFE might meet 0xFFFFFF. With the test off, depth 0 passes
    // too.
    const Row rows[] = {
        {"test off", Test(3, false), 3, 0, 0, 48, true},
        {"always", Test(1), 3, 0, 5, 48, true},
        {"greater", Test(3), 6, 0xFFFFFFFF, 0xFFFFFFFF, 48, false},
        {"greater-equal, unequal depths", Test(2), 3, 0, 5, 48, false},
        {"greater-equal at the format's top", Test(2), 3, 0xFFFFFF, 0xFFFFFF, 49, true},
        {"greater-equal below it", Test(2), 3, 0xFFFFFE, 0xFFFFFE, 49, false},
        {"greater-equal sprite", Test(2), 6, 0xFFFF, 0xFFFF, 50, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (row.prim == 6)
            Draw(6, {{.x = 0, .y = 0, .z = row.z0}, {.x = 160, .y = 160, .z = row.z1}}, Zbuf(row.zpsm), row.test);
        else
            Draw(3, {{.x = 0, .y = 0, .z = row.z0}, {.x = 160, .y = 0, .z = row.z1}, {.x = 0, .y = 160, .z = row.z0}},
                 Zbuf(row.zpsm), row.test);
        EXPECT_EQ(hw->IsDepthAlwaysPassing(), row.passes);
    }
}

// --- DetermineVSConfig ---

TEST_F(Geometry, PositionsMapTheFrameEdgesOntoTheDeviceRange) {
    // A target factor of 0 leaves the shift at one half-pixel step, 1 divided by the texture
    // width; another factor multiplies it, as in 1.5 / 1280.
    struct Row {
        const char* name;
        float scale;
        GSVector2T<int> texture, unscaled;
        float mod;  // the colour target's half-pixel factor
        float half;  // the half-pixel shift in device units
    };
    const Row rows[] = {
        {"native", 1.0f, {640, 448}, {640, 448}, 0.0f, 1.0f / 640.0f},
        {"upscaled", 2.0f, {1280, 896}, {640, 448}, 0.0f, 1.0f / 1280.0f},
        {"upscaled with a factor", 2.0f, {1280, 896}, {640, 448}, 1.5f, 1.5f / 1280.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // The draw starts at the coordinate offset 0x8000, so the offset has to be cancelled by
        // the transform. Natively the scale is 2 / 10240, which puts 0x8000 at 6.4, and an offset
        // of 7.4 - 1/640 brings it to -1 + 1/640.
        Setup(6, 0, 0x8000, 0x8000);
        Feed({{.x = 0x8000, .y = 0x8000}, {.x = 0x8000 + 16 * 640, .y = 0x8000 + 16 * 448}});
        Prepare();
        GSTextureCache::Target rt(GIFRegTEX0(), GSTextureCache::RenderTarget, row.unscaled, row.scale, nullptr, false);
        rt.vertex_offset_scale = row.mod;
        float sx = 0, sy = 0;
        // The last two arguments are outputs. They must agree with the constant buffer, since
        // callers pass them on to later steps such as SetupIA.
        hw->DetermineVSConfig(&rt, row.scale, row.texture, row.unscaled, sx, sy);
        const GSHWDrawConfig::VSConstantBuffer& cb = hw->m_draw_config.cb_vs;
        EXPECT_EQ(cb.vertex_scale.x, sx);
        EXPECT_EQ(cb.vertex_scale.y, sy);
        auto ndc_x = [&](u32 x) { return static_cast<float>(x) * cb.vertex_scale.x - cb.vertex_offset.x; };
        EXPECT_NEAR(ndc_x(0x8000), -1.0f + row.half, 1e-5f);
        EXPECT_NEAR(ndc_x(0x8000 + 16 * 640), 1.0f + row.half, 1e-5f);
        // The shift is given for the width, so the vertical one is rescaled by the aspect: 1/640 *
        // 640/448 is 1/448.
        EXPECT_NEAR(static_cast<float>(0x8000 + 16 * 448) * cb.vertex_scale.y - cb.vertex_offset.y,
                    1.0f + row.half * 640.0f / 448.0f, 1e-5f);
        EXPECT_EQ(hw->m_draw_config.vs.iip, 0u);  // sprites are flat
    }
}

TEST_F(Geometry, HalfPixelModeFiveWidensTheOffsetOfSpritesOffTheirPixelCentre) {
    GSConfig.HalfPixelOffset = 5;
    struct Row {
        const char* name;
        u32 x1;  // second corner, 1/16 pixel
        float factor;
    };
    // d = 0x48: bit 3 set, (16 - 8) * 0.125 * 2 + 1 = 3; d = 0x40: bit 3 clear, unchanged.
    const Row rows[] = {{"half a pixel in", 0x48, 3.0f}, {"on the pixel", 0x40, 1.0f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // Set again after SetUp, so the row does not depend on what SetUp does to the
        // configuration.
        GSConfig.HalfPixelOffset = 5;
        Setup(6, kTME | kFST);
        // The height is 0x40, a whole number of pixels, in both rows. Only the horizontal offset
        // may widen, which shows that the axes are judged separately.
        Feed({{.x = 0, .y = 0}, {.x = row.x1, .y = 0x40}});
        Prepare();
        float sx = 0, sy = 0;
        // Without a colour target there is no factor of its own to apply, so any change of the
        // offset comes from the mode.
        hw->DetermineVSConfig(nullptr, 2.0f, GSVector2T<int>{1280, 896}, GSVector2T<int>{640, 448}, sx, sy);
        const GSHWDrawConfig::VSConstantBuffer& cb = hw->m_draw_config.cb_vs;
        EXPECT_FLOAT_EQ(sx, 2.0f / (640.0f * 16.0f));
        // With factor 3 this is 1 - 3/1280. The divisor is the upscaled width, whereas the scale
        // above uses the unscaled 640.
        EXPECT_FLOAT_EQ(cb.vertex_offset.x, 1.0f - row.factor / 1280.0f);
        EXPECT_FLOAT_EQ(cb.vertex_offset.y, 1.0f - 1.0f / 896.0f);
    }
}

// --- SetupIA ---

struct IaRow {
    const char* name;
    u32 prim;
    float scale;
    bool vs_expand, point_expand, line_expand;
    GSHWDrawConfig::Topology topology;
    u32 per_prim;
    GSHWDrawConfig::VSExpand expand;
    u32 point_size_bit;
    bool line_expand_set;
    bool own_indices;  // the device's expansion indices instead of the queue's
    u32 index_count, vertex_count;
};

TEST_F(Geometry, InputAssemblyPerClassScaleAndDevice) {
    using T = GSHWDrawConfig::Topology;
    using E = GSHWDrawConfig::VSExpand;
    // Expansion on the device adds indices but no vertices: two sprites stay 4 vertices with 12
    // indices. Without it the corners are written out, giving 8 vertices for the same 12 indices.
    // Three points need 3 * 6 = 18 indices, three lines likewise.
    const IaRow rows[] = {
        {"points at scale 1 use the point size", 0, 1.0f, false, false, false, T::Point, 1, E::None, 1, false, false, 3, 3},
        {"points with hardware size", 0, 2.0f, false, true, false, T::Point, 1, E::None, 1, false, false, 3, 3},
        {"points expanded", 0, 2.0f, true, false, false, T::Triangle, 6, E::Point, 0, false, true, 18, 3},
        {"plain points", 0, 2.0f, false, false, false, T::Point, 1, E::None, 0, false, false, 3, 3},
        {"lines at scale 1", 1, 1.0f, true, false, true, T::Line, 2, E::None, 0, false, false, 6, 6},
        {"lines widened by the device", 1, 2.0f, false, false, true, T::Line, 2, E::None, 0, true, false, 6, 6},
        // A device's wide line leaves sub-pixels of the line's pixels: the shader's expansion, when
        // there is one, covers them whole.
        {"lines expanded before the device widens them", 1, 2.0f, true, false, true, T::Triangle, 6, E::Line, 0, false,
         false, 18, 6},
        {"lines expanded", 1, 2.0f, true, false, false, T::Triangle, 6, E::Line, 0, false, false, 18, 6},
        {"plain lines", 1, 2.0f, false, false, false, T::Line, 2, E::None, 0, false, false, 6, 6},
        {"triangles", 3, 2.0f, true, true, true, T::Triangle, 3, E::None, 0, false, false, 6, 6},
        {"sprites expanded", 6, 2.0f, true, false, false, T::Triangle, 6, E::Sprite, 0, false, false, 12, 4},
        {"sprites as triangles", 6, 1.0f, false, false, false, T::Triangle, 6, E::None, 0, false, false, 12, 8},
    };
    for (const IaRow& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        CapabilityFlags& f = device->MutableFeatures();
        f.vs_expand = row.vs_expand;
        f.point_expand = row.point_expand;
        f.line_expand = row.line_expand;
        std::vector<V> vs;
        // Three points, two sprites, and otherwise six vertices, which make three lines or two
        // triangles.
        const u32 n = row.prim == 0 ? 3 : row.prim == 6 ? 4 : 6;
        for (u32 i = 0; i < n; i++)
            vs.push_back({.x = 16u * (10 * i + (i & 1) * 5), .y = 16u * (10 * (i / 2) + (i & 1) * 5)});
        // Replaces the generated positions by two separate right triangles. They share no corner,
        // so all six vertices are expected to stay.
        if (row.prim == 3)
            vs = {{.x = 0, .y = 0}, {.x = 160, .y = 0}, {.x = 0, .y = 160},
                  {.x = 320, .y = 0}, {.x = 480, .y = 0}, {.x = 320, .y = 160}};
        Draw(row.prim, vs);
        hw->SetupIA(row.scale, 0.01f, 0.02f, false, false);
        const GSHWDrawConfig& c = hw->m_draw_config;
        EXPECT_EQ(c.topology, row.topology);
        EXPECT_EQ(c.indices_per_prim, row.per_prim);
        EXPECT_EQ(c.vs.GetExpand(), row.expand);
        EXPECT_EQ(c.vs.point_size, row.point_size_bit);
        EXPECT_EQ(c.line_expand, row.line_expand_set);
        // A null index pointer tells the device to use its own expansion indices. In these rows
        // that goes with expanded points only; lines and sprites bring indices from the queue.
        EXPECT_EQ(c.indices == nullptr, row.own_indices);
        EXPECT_EQ(c.index_count, row.index_count);
        EXPECT_EQ(c.vertex_count, row.vertex_count);
        // The draw is not deferred, so the configuration points straight into the queue and no
        // copy is made.
        EXPECT_EQ(c.vertices, hw->m_vertex_queue->data);
        if (row.point_size_bit) {
            EXPECT_EQ(c.cb_vs.point_size, (GSVector2T<float>{row.scale, row.scale}));
        } else if (row.expand != E::None && row.expand != E::Sprite) {
            // Expanded points and lines are sized in device units: the scales are per 1/16 pixel,
            // so 16 of them make one pixel. Sprites are left out because their two corners already
            // give the size.
            EXPECT_EQ(c.cb_vs.point_size, (GSVector2T<float>{0.01f * 16.0f, 0.02f * 16.0f}));
        }
    }
}

TEST_F(Geometry, AntiAliasedLineWidthFollowsTheScale) {
    struct Row {
        float scale, width, coverage;
    };
    const Row rows[] = {{1.0f, 1.0f, 1.0f}, {2.0f, 1.0f, 1.0f}, {4.0f, 0.75f, 1.5f}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.scale);
        TearDown();
        SetUp();
        // The expansion needs this option together with both device features below, and it applies
        // at scale 1 too, where ordinary lines stay lines.
        GSRendererHW::s_aa1_expansion = true;
        device->MutableFeatures().vs_expand = true;
        device->MutableFeatures().texture_barrier = true;
        Draw(1, {{.x = 0, .y = 0}, {.x = 160, .y = 0}, {.x = 0, .y = 160}, {.x = 160, .y = 160}}, 0x100, 0, kAA1);
        hw->SetupIA(row.scale, 0.01f, 0.02f, false, false);
        const GSHWDrawConfig& c = hw->m_draw_config;
        EXPECT_EQ(c.vs.GetExpand(), GSHWDrawConfig::VSExpand::LineAA1);
        EXPECT_EQ(c.cb_vs.line_aa1_width, row.width);
        EXPECT_EQ(c.cb_ps.LineCovScale, row.coverage);
        // Two lines at six indices each.
        EXPECT_EQ(c.index_count, 12u);
        EXPECT_EQ(c.topology, GSHWDrawConfig::Topology::Triangle);
    }
    // Without the options bit, or when the caller asks for none, lines stay lines.
    for (const bool option : {false, true}) {
        // The loop variable plays two parts. In the first pass the option is off and the caller
        // allows expansion; in the second the option is on and the caller's last argument forbids
        // it. Either one is enough to keep the line plain.
        TearDown();
        SetUp();
        GSRendererHW::s_aa1_expansion = option;
        device->MutableFeatures().vs_expand = true;
        device->MutableFeatures().texture_barrier = true;
        Draw(1, {{.x = 0, .y = 0}, {.x = 160, .y = 0}}, 0x100, 0, kAA1);
        hw->SetupIA(1.0f, 0.01f, 0.02f, false, option);
        EXPECT_EQ(hw->m_draw_config.vs.GetExpand(), GSHWDrawConfig::VSExpand::None);
    }
}

TEST_F(Geometry, DeferredDrawsPointAtTheirOwnCopy) {
    device->MutableFeatures().vs_expand = true;
    Draw(3, {{.x = 0, .y = 0, .r = 1}, {.x = 160, .y = 0, .r = 2}, {.x = 0, .y = 160, .r = 3}});
    // The fourth argument asks for a deferred draw, which has to survive the reuse of the queues.
    hw->SetupIA(1.0f, 0.01f, 0.02f, true, false);
    const GSHWDrawConfig& c = hw->m_draw_config;
    EXPECT_EQ(c.vertices, hw->m_draw_vertex_copy.data);
    EXPECT_EQ(c.indices, hw->m_draw_index_copy.data);
    // The next draw reuses the queues; the copy keeps this one.
    hw->m_vertex_queue->data[2].R = 99;
    // The first index was 0 and the third vertex's red was 3, so reading 7 or 99 through the
    // configuration would show that it still points into the queue.
    hw->m_index_queue->data[0] = 7;
    EXPECT_EQ(static_cast<const GSVertex*>(c.vertices)[2].R, 3);
    EXPECT_EQ(c.indices[0], 0);
    EXPECT_EQ(c.vertex_count, 3u);
    EXPECT_EQ(c.index_count, 3u);
}

TEST_F(Geometry, EvenUvClearsTheLowTexelBitOfSpritePositions) {
    GSRendererHW::s_force_even_uv = true;
    device->MutableFeatures().vs_expand = true;
    Setup(6, kTME | kFST);
    // Texture coordinates carry four fraction bits, so the low texel bit is 0x10. 0x3FFF, in texel
    // 1023, becomes 0x3FEF in texel 1022 with its fraction kept. 0x0123 lies in texel 18, already
    // even, and must not change.
    Feed({{.x = 0, .y = 0, .u = 0x3FFF, .v = 0x0010}, {.x = 160, .y = 160, .u = 0x0030, .v = 0x0123}});
    Prepare();
    hw->SetupIA(1.0f, 0.01f, 0.02f, false, false);
    const GSVertex* v = Vertices();
    EXPECT_EQ(v[0].U, 0x3FEF);
    EXPECT_EQ(v[0].V, 0x0000);
    EXPECT_EQ(v[1].U, 0x0020);
    EXPECT_EQ(v[1].V, 0x0123);
}

// --- barriers ---

TEST_F(Geometry, DepthReadingShadersAskForBarriers) {
    // The comparison moves into the shader, so in each row the device's own test is expected to be
    // 1, always. Only the barriers differ: one before the draw when no primitive overlaps another,
    // a full set when some do.
    struct Row {
        const char* name;
        bool texture_barrier;
        u32 overlap;
        bool one, full;
        u32 ps_ztst, depth_ztst;
    };
    const Row rows[] = {
        {"no overlap", true, GSState::PRIM_OVERLAP_NONE, true, false, 2, 1},
        {"overlap", true, GSState::PRIM_OVERLAP_FOUND, false, true, 2, 1},
        {"no barriers on the device", false, GSState::PRIM_OVERLAP_FOUND, false, false, 2, 1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        device->MutableFeatures().texture_barrier = row.texture_barrier;
        Draw(3, {{.x = 0, .y = 0}, {.x = 160, .y = 0}, {.x = 0, .y = 160}}, Zbuf(48), Test(2));
        // The overlap state is forced, since the single triangle fed here cannot overlap anything
        // itself.
        hw->m_overlap_state = row.overlap;
        hw->m_draw_config.ps.ztst = 2;  // the shader already tests depth
        hw->ConfigureDepthFeedback(false);
        const GSHWDrawConfig& c = hw->m_draw_config;
        EXPECT_EQ(c.require_one_barrier, row.one);
        EXPECT_EQ(c.require_full_barrier, row.full);
        EXPECT_EQ(c.ps.ztst, row.ps_ztst);
        EXPECT_EQ(c.depth.ztst, row.depth_ztst);
    }
}

TEST_F(Geometry, FullBarriersGoBatchByBatchOverOverlappingPrimitives) {
    device->MutableFeatures().texture_barrier = true;
    // Three sprites over the same pixels: each its own batch.
    Draw(6, {{.x = 0, .y = 0}, {.x = 160, .y = 160}, {.x = 0, .y = 0}, {.x = 160, .y = 160}, {.x = 0, .y = 0},
             {.x = 160, .y = 160}});
    hw->m_overlap_state = GSState::PRIM_OVERLAP_FOUND;
    hw->m_draw_config.require_full_barrier = true;
    hw->DetermineBarriers(nullptr, nullptr);
    const GSHWDrawConfig& c = hw->m_draw_config;
    EXPECT_TRUE(c.require_full_barrier);
    ASSERT_NE(c.barrier_batches, nullptr);
    // Checked before the loop reads three entries, and as an assertion, so a shorter list ends the
    // test instead of reading past it.
    ASSERT_GE(hw->m_overlap_groups.size(), 3u);
    u64 prims = 0;
    // The low 32 bits of an entry hold its primitive count, so three batches of one sprite add up
    // to 3.
    for (size_t i = 0; i < 3; i++)
        prims += c.barrier_batches[i] & 0xFFFFFFFFu;
    EXPECT_EQ(prims, 3u);

    // Without overlap one barrier before the draw does.
    hw->m_overlap_state = GSState::PRIM_OVERLAP_NONE;
    // A fresh configuration drops the flags and batches of the previous call, so the next
    // expectations see only what this call sets.
    hw->m_draw_config = GSHWDrawConfig{};
    hw->m_draw_config.require_full_barrier = true;
    hw->DetermineBarriers(nullptr, nullptr);
    EXPECT_TRUE(hw->m_draw_config.require_one_barrier);
    EXPECT_FALSE(hw->m_draw_config.require_full_barrier);

    // A device without barriers gets none.
    device->MutableFeatures().texture_barrier = false;
    hw->m_draw_config = GSHWDrawConfig{};
    hw->m_draw_config.require_full_barrier = true;
    hw->DetermineBarriers(nullptr, nullptr);
    EXPECT_FALSE(hw->m_draw_config.require_full_barrier);
}

// --- sizes and boxes ---

TEST_F(Geometry, BoundingBoxIsTheTraceWidenedByAPixelAndScaled) {
    Draw(6, {{.x = 16 * 10, .y = 16 * 20}, {.x = 16 * 30, .y = 16 * 40}});
    // The sprite covers 10 to 30 across and 20 to 40 down. The pixel of margin is added before
    // scaling: (10 - 1) * 2 = 18 and (40 + 1) * 2 = 82.
    EXPECT_EQ(hw->ComputeBoundingBoxRT(GSVector2T<int>{1280, 896}, 2.0f), GSVector4i(18, 38, 62, 82));
    // Clamped into the target.
    EXPECT_EQ(hw->ComputeBoundingBoxRT(GSVector2T<int>{40, 60}, 2.0f), GSVector4i(18, 38, 40, 60));
    // The box here comes from the given rectangle moved by the offset, not from the vertices: (0 +
    // 4 - 1) * 2 = 6 and (8 + 4 + 1) * 2 = 26.
    EXPECT_EQ(hw->ComputeBoundingBoxTex(GSVector2T<int>{1280, 896}, GSVector4i(0, 0, 8, 8), GSVector4i(4, 4, 0, 0),
                                        2.0f),
              GSVector4i(6, 6, 26, 26));
}

TEST_F(Geometry, AntiAliasedEdgesWidenTheBoxByTwoPixels) {
    GSRendererHW::s_aa1_expansion = true;
    device->MutableFeatures().vs_expand = true;
    device->MutableFeatures().texture_barrier = true;
    Draw(3, {{.x = 16 * 10, .y = 16 * 20}, {.x = 16 * 30, .y = 16 * 20}, {.x = 16 * 10, .y = 16 * 40}}, 0x100, 0, kAA1);
    // The extents match the sprite of the previous test, so only the margin differs: (10 - 2) * 2
    // = 16 and (40 + 2) * 2 = 84.
    EXPECT_EQ(hw->ComputeBoundingBoxRT(GSVector2T<int>{1280, 896}, 2.0f), GSVector4i(16, 36, 64, 84));
    // Without the device's expansion the margin stays one pixel.
    GSRendererHW::s_aa1_expansion = false;
    EXPECT_EQ(hw->ComputeBoundingBoxRT(GSVector2T<int>{1280, 896}, 2.0f), GSVector4i(18, 38, 62, 82));
}

TEST_F(Geometry, ValidSizeIsWholePagesAndNeverPast2047) {
    struct Row {
        const char* name;
        u32 fbw;
        u32 scissor_x1, scissor_y1;
        GSVector4i draw_rect;
        GSVector2T<int> want;
        bool warns;
    };
    // Width comes from the buffer width in units of 64 pixels, not from the drawn rectangle: 10
    // gives 640 even when only 100 pixels are drawn. Height comes from the rectangle, rounded up
    // to pages of 32 lines, so 50 gives 64. Sizes beyond 2047 are cut to it with a warning.
    const Row rows[] = {
        {"frame", 10, 639, 447, {0, 0, 640, 448}, {640, 448}, false},
        {"rounded up to pages", 10, 639, 447, {0, 0, 100, 50}, {640, 64}, false},
        {"width from the buffer", 4, 639, 447, {0, 0, 100, 50}, {256, 64}, false},
        {"too wide", 40, 2047, 447, {0, 0, 2048, 448}, {2047, 448}, true},
        {"too tall", 10, 639, 2047, {0, 0, 640, 2048}, {640, 2047}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        Write({{FRAME_1, u64{row.fbw} << 16}, {SCISSOR_1, Scissor(0, row.scissor_x1, 0, row.scissor_y1)}});
        Write({{PRIM, 6}});
        Feed({{.x = 0, .y = 0}, {.x = 160, .y = 160}});
        Prepare();
        // Overwritten after Prepare, so the row's rectangle decides the height rather than the 10
        // by 10 pixel sprite that was fed.
        hw->m_draw_rect = row.draw_rect;
        // A new capture per row keeps a warning from one row out of the next row's count.
        devkit::LogCapture log;
        EXPECT_EQ(hw->GetValidSize(nullptr, false), row.want);
        EXPECT_EQ(log.Count("Warning: GetValidSize out of bounds"), row.warns ? 1u : 0u);
    }
}

TEST_F(Geometry, SixteenBitSpriteCopiesOf32BitDataHalveTheValidSize) {
    struct Row {
        const char* name;
        u32 tbw;
        bool halve_for_shuffle, source_32bit;
        GSVector2T<int> want;
    };
    // The frame is 10 units wide. A texture buffer of 5 means the data is half as wide, so the
    // width is halved; a buffer of 10 leaves the width alone and the height is halved instead. The
    // shuffle flag brings about the same halving even when the source is not marked as 32-bit.
    const Row rows[] = {
        {"plain 16-bit copy", 10, false, false, {640, 448}},
        {"32-bit data, half as many pages across", 5, false, true, {320, 448}},
        {"32-bit data, as wide", 10, false, true, {640, 224}},
        {"asked for by the shuffle", 5, true, false, {320, 448}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        // PSMCT16 frame and texture, 640 wide.
        Write({{TEX0_1, (u64{0x1000}) | (u64{row.tbw} << 14) | (u64{2} << 20) | (u64{10} << 26) | (u64{9} << 30)}});
        Write({{FRAME_1, (u64{10} << 16) | (u64{2} << 24)}, {SCISSOR_1, Scissor(0, 639, 0, 447)}});
        Write({{PRIM, PrimValue(6, kTME | kFST)}});
        Feed({{.x = 0, .y = 0}, {.x = 16 * 640, .y = 16 * 448}});
        Prepare();
        const auto src = NewSource();
        // The source carries the draw's own texture register, so its buffer width is the one from
        // the row.
        src->TEX0 = hw->m_draw_regs.TEX0;
        src->unscaled_size = GSVector2T<int>{640, 448};
        src->used_as_32bit = row.source_32bit;
        EXPECT_EQ(hw->GetValidSize(src.get(), row.halve_for_shuffle), row.want);
    }
}

}  // namespace
