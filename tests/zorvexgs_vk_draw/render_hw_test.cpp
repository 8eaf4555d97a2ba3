// Hardware draws on lavapipe: one sprite of two triangles onto a 64 x 64 target, read back and
// compared with the pixels the GS covers (pixel centres inside the sprite's top-left-inclusive
// rectangle), with and without blending; a repeated draw records no state; consecutive draws share
// one draw call unless something is recorded between them.
#include "draw_kit.h"

using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

namespace {

using Cfg = GSHWDrawConfig;

// One GS vertex record as the hardware renderer streams it.
struct Vertex {
    float s, t;
    u8 r, g, b, a;
    float q;
    u16 x, y;  // 1/16 pixel
    u32 z;
    u16 u, v;
    u32 fog;
};
static_assert(sizeof(Vertex) == 32);

struct Sprite {
    int x0, y0, x1, y1;
    u8 rgba[4];
    std::vector<Vertex> vertices;
    std::vector<u16> indices{0, 1, 2, 1, 2, 3};
    Sprite(int X0, int Y0, int X1, int Y1, u32 colour) : x0(X0), y0(Y0), x1(X1), y1(Y1) {
        std::memcpy(rgba, &colour, 4);
        for (int i = 0; i < 4; i++) {
            Vertex v = {};
            v.r = rgba[0], v.g = rgba[1], v.b = rgba[2], v.a = rgba[3];
            v.q = 1.0f;
            v.x = static_cast<u16>(((i & 1) ? x1 : x0) * 16);
            v.y = static_cast<u16>(((i & 2) ? y1 : y0) * 16);
            vertices.push_back(v);
        }
    }
};

Cfg SpriteConfig(GSTexture* rt, const Sprite& s, int size) {
    Cfg c;
    c.render_target = rt;
    c.topology = Cfg::Topology::Triangle;
    c.vertices = s.vertices.data();
    c.vertex_count = static_cast<u32>(s.vertices.size());
    c.indices = s.indices.data();
    c.index_count = static_cast<u32>(s.indices.size());
    c.indices_per_prim = 3;
    c.scissor = GSVector4i(0, 0, size, size);
    c.drawarea = c.scissor;
    c.ps.tfx = 4;  // untextured
    c.ps.iip = 0;
    c.depth = Cfg::DepthStencilSelector(1);  // always, no writes
    const float scale = 2.0f / static_cast<float>(size * 16);
    c.cb_vs.vertex_scale = GSVector2T<float>(scale, scale);
    c.cb_vs.vertex_offset = GSVector2T<float>(1.0f, 1.0f);
    c.cb_vs.max_depth = 0xFFFFFFFFu;
    return c;
}

}  // namespace

TEST(VkRenderHW, SpriteCoversItsPixels) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int size = 64;
    const u32 background = 0xFF102030;
    const struct {
        const char* name;
        u32 colour;
        bool blend;
    } cases[] = {
        {"flat colour", 0xFF4080C0u, false},
        {"blended by source alpha", 0x40FF8000u, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, size, size, 1, GSTexture::Format::Color));
        ASSERT_NE(rt, nullptr);
        d->ClearRenderTarget(rt.get(), background);
        const Sprite s(8, 8, 40, 24, c.colour);
        Cfg cfg = SpriteConfig(rt.get(), s, size);
        if (c.blend)
            cfg.blend = Cfg::BlendState(true, Cfg::SRC_ALPHA, Cfg::INV_SRC_ALPHA, Cfg::OP_ADD, Cfg::CONST_ONE,
                                        Cfg::CONST_ZERO, false, 0);
        d->RenderHW(cfg);
        const std::vector<u8> got = Readback(rt.get(), rt->GetRect());
        ASSERT_EQ(got.size(), size_t(size) * size * 4);
        const u8* bg = reinterpret_cast<const u8*>(&background);
        const float a = s.rgba[3] / 255.0f;
        int bad = 0;
        for (int y = 0; y < size && bad < 5; y++)
            for (int x = 0; x < size && bad < 5; x++) {
                const bool inside = x >= s.x0 && x < s.x1 && y >= s.y0 && y < s.y1;
                for (int ch = 0; ch < 4; ch++) {
                    int want = bg[ch];
                    if (inside) {
                        if (!c.blend)
                            want = s.rgba[ch];
                        else if (ch < 3)
                            want = static_cast<int>(std::lround(s.rgba[ch] * a + bg[ch] * (1.0f - a)));
                        else
                            want = s.rgba[3];
                    }
                    const int g = got[(size_t(y) * size + x) * 4 + ch];
                    if (std::abs(g - want) > (c.blend ? 1 : 0)) {
                        ADD_FAILURE() << "pixel (" << x << ", " << y << ") channel " << ch << ": " << g << " want "
                                      << want;
                        bad++;
                    }
                }
            }
    }
}

// The green-and-blue channel fetch: every pixel takes, in all four channels, the index made of the
// low bits of its source texel's green and the high bits of its blue, for the masks and shifts the
// renderer puts in ChannelShuffle (green's mask, green's shift, blue's mask, blue's shift).
TEST(VkRenderHW, GreenBlueChannelFetchJoinsTheBitsOfBoth) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int size = 16;
    std::unique_ptr<GSTexture> src(d->CreateSurface(TextureUsage::Texture, size, size, 1, GSTexture::Format::Color));
    ASSERT_NE(src, nullptr);
    const std::vector<u8> texels = vkdraw::RandomBytes(size_t(size) * size * 4, 11);
    src->Update(src->GetRect(), texels.data(), size * 4);
    const struct {
        int mask, shift;
    } rows[] = {{0x80, 7}, {0xC0, 6}, {0xF0, 4}, {0xFE, 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mask);
        const int blue_shift = 8 - row.shift;
        std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, size, size, 1, GSTexture::Format::Color));
        d->ClearRenderTarget(rt.get(), 0);
        const Sprite s(0, 0, size, size, 0x80808080u);
        Cfg cfg = SpriteConfig(rt.get(), s, size);
        cfg.texture = src.get();
        cfg.ps.tfx = 1;
        cfg.ps.channel = 6;
        cfg.cb_ps.ChannelShuffle = GSVector4i(row.mask, row.shift, row.mask ^ 0xFF, blue_shift);
        cfg.cb_ps.ScaleFactor = GSVector4(0.0625f, 1.0f, 1.0f, 0.0f);
        d->RenderHW(cfg);
        const std::vector<u8> got = Readback(rt.get(), rt->GetRect());
        ASSERT_EQ(got.size(), texels.size());
        int bad = 0;
        for (size_t p = 0; p < got.size() / 4 && bad < 5; p++) {
            const int g = texels[p * 4 + 1], b = texels[p * 4 + 2];
            const int want = ((g << row.shift) & row.mask) | ((b >> blue_shift) & (row.mask ^ 0xFF));
            for (int ch = 0; ch < 4; ch++) {
                if (got[p * 4 + ch] == want) continue;
                ADD_FAILURE() << "pixel " << p << " channel " << ch << ": " << int(got[p * 4 + ch]) << " want " << want
                              << " (green " << g << ", blue " << b << ")";
                bad++;
            }
        }
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

namespace {

// The index count of every indexed draw recorded while it lives.
struct IndexedDrawLog {
    static inline std::vector<u32> counts;
    static inline PFN_vkCmdDrawIndexed real = nullptr;
    static void VKAPI_CALL Hook(VkCommandBuffer c, uint32_t n, uint32_t i, uint32_t fi, int32_t vo, uint32_t fin) {
        counts.push_back(n);
        real(c, n, i, fi, vo, fin);
    }
    IndexedDrawLog() {
        counts.clear();
        real = vkCmdDrawIndexed;
        vkCmdDrawIndexed = Hook;
    }
    ~IndexedDrawLog() { vkCmdDrawIndexed = real; }
};

// Which sprite covers a pixel last, by colour.
u32 PixelAt(const std::vector<u8>& rgba, int size, int x, int y) {
    u32 v;
    std::memcpy(&v, &rgba[(size_t(y) * size + x) * 4], 4);
    return v;
}

}  // namespace

// Two draws with nothing recorded between them become one draw call over both index ranges, the
// second's indices rebased onto the first's vertices; anything recorded between them (here a clear
// of the target inside the open pass) keeps them apart and in order, and so do vertices too far
// apart for 16-bit indices.
TEST(VkRenderHW, ConsecutiveDrawsShareOneDrawCall) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    const int size = 64;
    const u32 bg = 0xFF000000u, bg2 = 0xFF00FF00u, a_colour = 0xFF0000FFu, b_colour = 0xFFFF0000u;
    const struct {
        const char* name;
        bool clear_between;
        u32 spacer_vertices;  // vertices uploaded by a draw between the two that draws no index
        std::vector<u32> want_counts;
        u32 want_a, want_b, want_outside;
    } cases[] = {
        {"nothing between", false, 0, {12}, a_colour, b_colour, bg},
        {"clear between", true, 0, {6, 6}, bg2, b_colour, bg2},
        {"vertices 70000 apart", false, 70000, {6, 6}, a_colour, b_colour, bg},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, size, size, 1, GSTexture::Format::Color));
        ASSERT_NE(rt, nullptr);
        d->ClearRenderTarget(rt.get(), bg);
        Sprite a(4, 4, 20, 20, a_colour), b(30, 30, 50, 50, b_colour);
        // The first sprite's upload carries unused vertices after its own four.
        a.vertices.resize(4 + c.spacer_vertices, a.vertices[0]);
        IndexedDrawLog draws;
        Cfg ca = SpriteConfig(rt.get(), a, size);
        d->RenderHW(ca);
        if (c.clear_between) d->ClearRenderTarget(rt.get(), bg2);
        Cfg cb = SpriteConfig(rt.get(), b, size);
        d->RenderHW(cb);
        const std::vector<u8> got = Readback(rt.get(), rt->GetRect());
        ASSERT_EQ(got.size(), size_t(size) * size * 4);
        EXPECT_EQ(draws.counts, c.want_counts);
        EXPECT_EQ(PixelAt(got, size, 10, 10), c.want_a);
        EXPECT_EQ(PixelAt(got, size, 40, 40), c.want_b);
        EXPECT_EQ(PixelAt(got, size, 60, 2), c.want_outside);
    }
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

TEST(VkRenderHW, RepeatedDrawRecordsNoState) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, 64, 64, 1, GSTexture::Format::Color));
    d->ClearRenderTarget(rt.get(), 0);
    const Sprite s(0, 0, 16, 16, 0xFFFFFFFFu);
    Cfg cfg = SpriteConfig(rt.get(), s, 64);
    d->RenderHW(cfg);
    const VkRenderPass pass = d->GetCurrentRenderPass();
    ASSERT_NE(pass, VK_NULL_HANDLE);
    vkdraw::vkCmdBindPipelineCounter pipelines;
    vkdraw::vkCmdSetViewportCounter viewports;
    vkdraw::vkCmdSetScissorCounter scissors;
    vkdraw::vkCmdPushDescriptorSetKHRCounter descriptors;
    vkdraw::vkCmdBeginRenderPassCounter passes;
    vkdraw::vkCmdBindDescriptorSetsCounter sets;
    vkdraw::vkCmdBindIndexBufferCounter index_buffers;
    vkdraw::vkCmdDrawIndexedCounter draws;
    Cfg again = SpriteConfig(rt.get(), s, 64);
    d->RenderHW(again);
    // The second draw extends the held first one; both reach the command buffer as one draw call.
    EXPECT_EQ(draws.calls, 0u);
    d->FlushPendingDraw();
    EXPECT_EQ(draws.calls, 1u);
    EXPECT_EQ(pipelines.calls + viewports.calls + scissors.calls + descriptors.calls + passes.calls + sets.calls +
                  index_buffers.calls,
              0u);
    EXPECT_EQ(d->GetCurrentRenderPass(), pass);
}

namespace {
u32 s_self_barriers = 0;
PFN_vkCmdPipelineBarrier2KHR s_real_barrier = nullptr;
void VKAPI_CALL CountSelfBarriers(VkCommandBuffer cmd, const VkDependencyInfo* dep) {
    for (u32 i = 0; i < dep->imageMemoryBarrierCount; i++)
        if (dep->pImageMemoryBarriers[i].oldLayout == dep->pImageMemoryBarriers[i].newLayout) s_self_barriers++;
    s_real_barrier(cmd, dep);
}
}  // namespace

// A draw that samples its own colour target on a device with texture barriers binds the target
// itself as the feedback attachment and records one by-region barrier before the draw; the
// validation layer checks the feedback render pass, the pipeline and the barrier against each other.
// Without framebuffer fetch: with it the renderer asks for no colour barriers, and the passes carry
// no self-dependency to allow one.
TEST(VkRenderHW, DrawReadingItsOwnTargetUsesOneBarrier) {
    LogCapture log;
    vktest::DeviceOptions o;
    o.device.disable_framebuffer_fetch = true;
    ScopedDevice dev(o);
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    ASSERT_TRUE(d->Features().texture_barrier);
    ASSERT_FALSE(d->Features().framebuffer_fetch);
    std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget | TextureUsage::Feedback, 64, 64, 1,
                                                   GSTexture::Format::Color));
    d->ClearRenderTarget(rt.get(), 0xFF000000u);
    const Sprite s(0, 0, 32, 32, 0xFF808080u);
    Cfg cfg = SpriteConfig(rt.get(), s, 64);
    cfg.texture = rt.get();
    cfg.ps.tex_is_fb = 1;
    cfg.require_one_barrier = true;
    s_real_barrier = vkCmdPipelineBarrier2KHR;
    s_self_barriers = 0;
    vkCmdPipelineBarrier2KHR = CountSelfBarriers;
    d->RenderHW(cfg);
    vkCmdPipelineBarrier2KHR = s_real_barrier;
    EXPECT_EQ(s_self_barriers, 1u);
    EXPECT_EQ(d->GetTFXTexture(2), static_cast<GSTextureVK*>(rt.get()));
    EXPECT_EQ(static_cast<GSTextureVK*>(rt.get())->GetLayout(), GSTextureVK::Layout::FeedbackLoop);
    EXPECT_EQ(Readback(rt.get(), GSVector4i(0, 0, 1, 1)).size(), 4u);
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}

// A draw without a depth target onto the colour target of the open pass keeps the pass's depth
// target when it has the same size and is not the draw's texture; one of another size ends it.
TEST(VkRenderHW, DrawKeepsTheOpenPassDepthTarget) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, 64, 64, 1, GSTexture::Format::Color));
    std::unique_ptr<GSTexture> ds(
        d->CreateSurface(TextureUsage::DepthStencil, 64, 64, 1, GSTexture::Format::DepthStencil));
    d->ClearRenderTarget(rt.get(), 0);
    d->ClearDepth(ds.get(), 0.0f);
    const Sprite s(0, 0, 16, 16, 0xFFFFFFFFu);
    Cfg with_depth = SpriteConfig(rt.get(), s, 64);
    with_depth.depth_stencil = ds.get();
    d->RenderHW(with_depth);
    ASSERT_EQ(d->GetCurrentDepthTarget(), static_cast<GSTextureVK*>(ds.get()));
    {
        vkdraw::vkCmdBeginRenderPassCounter passes;
        Cfg colour_only = SpriteConfig(rt.get(), s, 64);
        d->RenderHW(colour_only);
        EXPECT_EQ(passes.calls, 0u);
        EXPECT_EQ(d->GetCurrentDepthTarget(), static_cast<GSTextureVK*>(ds.get()));
    }
    {
        // The depth target is now the draw's texture: it cannot stay attached.
        vkdraw::vkCmdBeginRenderPassCounter passes;
        Cfg sampling = SpriteConfig(rt.get(), s, 64);
        sampling.texture = ds.get();
        d->RenderHW(sampling);
        EXPECT_EQ(passes.calls, 1u);
        EXPECT_EQ(d->GetCurrentDepthTarget(), nullptr);
    }
}

// A depth target of another size than the colour target it is drawn with: a smaller one is refused
// with a warning (the pass would write past it), and a larger one with a pending clear comes out
// cleared whole, not only under the colour target's area.
TEST(VkRenderHW, DepthTargetOfAnotherSize) {
    LogCapture log;
    ScopedDevice dev;
    ASSERT_TRUE(dev.Created()) << log.All();
    GSDeviceVK* d = dev.get();
    std::unique_ptr<GSTexture> rt(d->CreateSurface(TextureUsage::RenderTarget, 64, 64, 1, GSTexture::Format::Color));
    std::unique_ptr<GSTexture> shorter(
        d->CreateSurface(TextureUsage::DepthStencil, 64, 32, 1, GSTexture::Format::DepthStencil));
    std::unique_ptr<GSTexture> taller(
        d->CreateSurface(TextureUsage::DepthStencil, 64, 128, 1, GSTexture::Format::DepthStencil));
    ASSERT_TRUE(rt && shorter && taller);
    const Sprite s(0, 0, 16, 16, 0xFFFFFFFFu);

    d->ClearRenderTarget(rt.get(), 0);
    d->ClearDepth(shorter.get(), 0.0f);
    Cfg onto_shorter = SpriteConfig(rt.get(), s, 64);
    onto_shorter.depth_stencil = shorter.get();
    d->RenderHW(onto_shorter);
    EXPECT_TRUE(log.Has("smaller than its colour target")) << log.All();
    const std::vector<u8> colour = Readback(rt.get(), rt->GetRect());
    EXPECT_EQ(std::count(colour.begin(), colour.end(), u8{0}), static_cast<std::ptrdiff_t>(colour.size()));

    d->ClearDepth(taller.get(), 0.5f);
    Cfg onto_taller = SpriteConfig(rt.get(), s, 64);
    onto_taller.depth_stencil = taller.get();
    d->RenderHW(onto_taller);
    const std::vector<u8> depth = Readback(taller.get(), taller->GetRect());
    ASSERT_EQ(depth.size(), size_t{64} * 128 * 4);
    int wrong = 0, first = -1;
    for (size_t i = 0; i < depth.size() / 4; i++) {
        float z;
        std::memcpy(&z, &depth[i * 4], 4);
        if (z != 0.5f && wrong++ == 0)
            first = static_cast<int>(i);
    }
    EXPECT_EQ(wrong, 0) << "first at row " << first / 64;
    EXPECT_EQ(dev.ValidationErrors(), 0u) << log.All();
}
