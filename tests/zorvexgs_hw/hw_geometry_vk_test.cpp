// Queued draws through the depth set-up, position transform, flat-shading rewrite, input assembly
// and texture sampling onto a target on lavapipe (validation layer on): the pixels each primitive
// covers are the ones the GS covers (integer sample points, top-left edges inclusive), whichever way
// the device expands the geometry; flat-shaded triangles take the colour of their last vertex; and
// a textured sprite repeats or clamps its texture as the GS does.
#include "tests/zorvexgs_hw/hw_queue_kit.h"
#include "tests/zorvexgs_vk_draw/draw_kit.h"

#include <cstring>
#include <functional>
#include <string>

namespace {

using namespace hwq;
using vkdraw::Readback;
using vktest::LogCapture;
using vktest::ScopedDevice;

// Edge of the square target in GS pixels. DrawQueued and Differences both multiply it by the
// scale, so a picture drawn at scale 2 has to be compared at scale 2 as well, as 128 x 128 device
// pixels.
constexpr int kSize = 64;
// Its alpha is 0xFF while the expected drawn colours carry 0x80, so a missing pixel cannot pass
// for a covered one.
constexpr u32 kBackground = 0xFF102030;

// Red sits in the lowest byte, the order in which DrawQueued reassembles the bytes read back:
// Rgba(1, 0x80, 0x80) is 0x80808001.
u32 Rgba(u8 r, u8 g, u8 b, u8 a = 0x80) { return u32{r} | (u32{g} << 8) | (u32{b} << 16) | (u32{a} << 24); }

// A test sets device features, queues vertices with SetupDraw and FeedDraw, then calls DrawQueued
// for the picture and Differences to compare it with a per-pixel rule. An empty string means that
// the whole picture matches. Device, renderer and configuration are made anew for each test, but a
// feature changed inside a test stays changed until TearDown.
class QueuedVulkan : public ::testing::Test {
protected:
    // The renderer is made after the device, and the features are copied before a test can alter
    // them. A failed device assertion leaves here early with r_ still null and features_ unfilled,
    // which TearDown allows for.
    void SetUp() override {
        saved_ = GSConfig;
        dev_ = std::make_unique<ScopedDevice>();
        ASSERT_TRUE(dev_->Created()) << log_.All();
        features_ = dev_->get()->MutableFeaturesForTest();
        r_ = std::make_unique<GSRendererHW>();
        std::memset(&priv_, 0, sizeof priv_);
        // The renderer holds a pointer into the fixture, so priv_ has to outlive it; TearDown
        // destroys the renderer explicitly while the registers still exist.
        r_->m_priv_regs = &priv_;
        r_->ResetPCRTC();
    }
    // The renderer goes first, while its device is still there, and the saved configuration comes
    // back last, once nothing here runs under the changed one.
    void TearDown() override {
        r_.reset();
        GSTextureReplacements::Shutdown();
        if (dev_) {
            // features_ was filled in only if the device came up, so it is written back under the
            // same condition.
            if (dev_->Created())
                dev_->get()->MutableFeaturesForTest() = features_;
            // Counted after the renderer is gone but before Close, so errors raised by destroying
            // the renderer also fail the test.
            EXPECT_EQ(dev_->ValidationErrors(), 0u) << log_.All();
            dev_->Close();
        }
        dev_.reset();
        GSConfig = saved_;
    }

    // The queued draw as an untextured, unblended draw without depth buffer onto a target cleared
    // to the background; the target's pixels come back.
    // With a source, the draw samples it (nearest) through the sampler set-up.
    std::vector<u32> DrawQueued(float scale = 1.0f, GSTextureCache::Source* tex = nullptr) {
        GSDeviceVK* d = dev_->get();
        GSRendererHW& r = *r_;
        // Pairs with DropQueuedDraw below, which runs after the picture is read, so that the next
        // pass of a test's loop can queue its own draw.
        PrepareQueuedDraw(r);
        const int size = static_cast<int>(kSize * scale);
        GSTexture* rt = d->CreateRenderTarget(size, size, GSTexture::Format::Color, false);
        // An empty result is what Differences reports as "no picture", so a failed allocation
        // shows up as a failed comparison.
        if (!rt)
            return {};
        d->ClearRenderTarget(rt, kBackground);

        GSHWDrawConfig& c = r.m_draw_config;
        c.render_target = rt;
        r.EmulateZbuffer(nullptr);
        float sx = 0, sy = 0;
        r.DetermineVSConfig(nullptr, scale, GSVector2T<int>{size, size}, GSVector2T<int>{kSize, kSize}, sx, sy);
        // The flat-shading rewrite has to come before the input assembly, which then works on
        // vertices that already carry the right colour.
        r.HandleFlatShadedVertices();
        r.SetupIA(scale, sx, sy, false, false);
        c.scissor = c.drawarea = GSVector4i(0, 0, size, size);
        // Set ahead of the sampler set-up, which runs only with a source, so an untextured draw
        // reaches the device with this value.
        c.ps.tfx = 4;
        GSTextureUniquePtr copy;
        // Describes the target to the sampler set-up but is given no texture, because rt is owned
        // and recycled by this function.
        GSTextureCache::Target target(GIFRegTEX0(), GSTextureCache::RenderTarget, GSVector2T<int>{size, size}, scale,
                                      nullptr, false);
        if (tex) {
            // The whole texture counts as the range read: TW and TH are powers of two, so 3 and 3
            // give the rectangle (0, 0, 8, 8).
            const GSState::TextureMinMaxResult tmm{GSVector4i(0, 0, 1 << r.m_draw_regs.TEX0.TW, 1 << r.m_draw_regs.TEX0.TH), 0};
            r.EmulateTextureSampler(&target, nullptr, tex, tmm, copy);
        }
        // Both shader stages have to agree on flat or smooth shading, so the pixel stage copies
        // what the vertex stage ended up with.
        c.ps.iip = c.vs.iip;
        c.cb_ps.ScaleFactor = GSVector4(0.0625f, 1.0f, scale, 0.0f);
        d->RenderHW(c);

        // Read back before the target is recycled, since its contents are not ours after that.
        const std::vector<u8> bytes = Readback(rt, rt->GetRect());
        d->Recycle(rt);
        DropQueuedDraw(r);
        std::vector<u32> out(bytes.size() / 4);
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
        return out;
    }

    // Pixels where the picture differs from what `want` says of each pixel, a few of them described.
    // `scale` device pixels a GS pixel.
    static std::string Differences(const std::vector<u32>& got, const std::function<u32(int, int)>& want,
                                   int scale = 1) {
        const int size = kSize * scale;
        // Guards the indexing below, which assumes exactly size x size pixels.
        if (got.size() != size_t(size) * size)
            return "no picture";
        std::string s;
        int n = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                // Integer division maps a device pixel to its GS pixel: at scale 2, columns 10 and
                // 11 both ask for x = 5, so each GS pixel must fill a 2 x 2 block.
                const u32 w = want(x / scale, y / scale), g = got[size_t(y) * size + x];
                // The counter moves only on a mismatch, so the first five wrong pixels are
                // described and later ones are dropped.
                if (g != w && n++ < 5) {
                    char line[80];
                    std::snprintf(line, sizeof line, "(%d, %d): %08x want %08x\n", x, y, g, w);
                    s += line;
                }
            }
        return s;
    }

    const GSHWDrawConfig& hw_config() const { return r_->m_draw_config; }

    LogCapture log_;
    std::unique_ptr<ScopedDevice> dev_;
    std::unique_ptr<GSRendererHW> r_;
    CapabilityFlags features_;

private:
    GSOptions saved_;
    GSPrivRegSet priv_;
};

TEST_F(QueuedVulkan, SpritesCoverTheirRectangleExpandedByTheDeviceOrOnTheCpu) {
    for (const bool vs_expand : {true, false}) {
        SCOPED_TRACE(vs_expand ? "vertex-shader expansion" : "triangle pairs");
        dev_->get()->MutableFeaturesForTest().vs_expand = vs_expand;
        SetupDraw(*r_, 6);
        // Positions are in sixteenths of a pixel, hence the factor 16. Vertices pair up into two
        // sprites, and the two corners of each differ in colour to show which one is used.
        FeedDraw(*r_, {{.x = 16 * 4, .y = 16 * 6, .r = 10, .g = 20, .b = 30},
                       {.x = 16 * 20, .y = 16 * 30, .r = 200, .g = 100, .b = 50},
                       {.x = 16 * 30, .y = 16 * 2, .r = 1, .g = 2, .b = 3},
                       {.x = 16 * 60, .y = 16 * 9, .r = 7, .g = 8, .b = 9}});
        const std::vector<u32> got = DrawQueued();
        EXPECT_EQ(Differences(got,
                              [](int x, int y) {
                                  // The right and bottom edges are excluded: corners at x = 4 and
                                  // x = 20 cover columns 4 to 19, in the colour of the second
                                  // vertex.
                                  if (x >= 4 && x < 20 && y >= 6 && y < 30)
                                      return Rgba(200, 100, 50);
                                  if (x >= 30 && x < 60 && y >= 2 && y < 9)
                                      return Rgba(7, 8, 9);
                                  return kBackground;
                              }),
                  "");
    }
}

TEST_F(QueuedVulkan, PointsCoverTheirPixel) {
    struct Row {
        const char* name;
        float scale;
        bool point_expand, vs_expand;
    };
    const Row rows[] = {
        {"native", 1.0f, false, false},
        {"upscaled, vertex-shader expansion", 2.0f, false, true},
    };
    for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    dev_->get()->MutableFeaturesForTest().point_expand = row.point_expand;
    dev_->get()->MutableFeaturesForTest().vs_expand = row.vs_expand;
    SetupDraw(*r_, 0);
    // The points include the first pixel and the last column, where an expansion off by one would
    // spill outside the target or miss it.
    FeedDraw(*r_, {{.x = 16 * 0, .y = 16 * 0, .r = 1}, {.x = 16 * 5, .y = 16 * 9, .r = 2}, {.x = 16 * 63, .y = 16 * 40, .r = 3}});
    const std::vector<u32> got = DrawQueued(row.scale);
    EXPECT_EQ(Differences(got,
                          [](int x, int y) {
                              if (x == 0 && y == 0)
                                  return Rgba(1, 0x80, 0x80);
                              // At scale 2 this point has to fill device columns 10 and 11 on rows
                              // 18 and 19.
                              if (x == 5 && y == 9)
                                  return Rgba(2, 0x80, 0x80);
                              if (x == 63 && y == 40)
                                  return Rgba(3, 0x80, 0x80);
                              return kBackground;
                          }, static_cast<int>(row.scale)),
              "");
    }
}

TEST_F(QueuedVulkan, UpscaledLinesExpandedByTheVertexShaderCoverTheirPixels) {
    dev_->get()->MutableFeaturesForTest().line_expand = false;
    dev_->get()->MutableFeaturesForTest().vs_expand = true;
    // A horizontal line drawn right to left and a vertical one, each without its last pixel.
    SetupDraw(*r_, 1);
    FeedDraw(*r_, {{.x = 16 * 40, .y = 16 * 5, .r = 1}, {.x = 16 * 10, .y = 16 * 5, .r = 1},
                   {.x = 16 * 50, .y = 16 * 20, .r = 2}, {.x = 16 * 50, .y = 16 * 44, .r = 2}});
    const std::vector<u32> got = DrawQueued(2.0f);
    // Makes sure the picture really came from the vertex-shader path that the two feature flags
    // ask for.
    EXPECT_EQ(hw_config().vs.GetExpand(), GSHWDrawConfig::VSExpand::Line);
    EXPECT_EQ(Differences(got,
                          [](int x, int y) {
                              // Queued from x = 40 to x = 10, the line is expected on columns 10
                              // to 39: the larger coordinate is the one left out, as in the
                              // vertical line. At scale 2 it is two device rows thick, 10 and 11.
                              if (y == 5 && x >= 10 && x < 40)
                                  return Rgba(1, 0x80, 0x80);
                              if (x == 50 && y >= 20 && y < 44)
                                  return Rgba(2, 0x80, 0x80);
                              return kBackground;
                          },
                          2),
              "");
}

TEST_F(QueuedVulkan, TexturedSpritesRepeatOrClampTheirTexture) {
    // An 8 x 8 texture of distinct texels, read twice across a 32 x 32 sprite (UV 0..16).
    std::vector<u32> texels(64);
    // Red alone tells the texels apart, running from 0 to 252 in steps of 4 without overflowing a
    // byte.
    for (u32 i = 0; i < 64; i++)
        texels[i] = Rgba(static_cast<u8>(i * 4), static_cast<u8>(255 - i), static_cast<u8>(i ^ 0x5A), 0x80);
    GSDeviceVK* d = dev_->get();
    for (const u32 wrap : {0u, 1u}) {
        SCOPED_TRACE(wrap == 0 ? "repeat" : "clamp");
        const u64 tex0 = (u64{3} << 26) | (u64{3} << 30) | (u64{1} << 34) | (u64{1} << 35);  // 8x8, TCC, DECAL
        // The same wrap mode goes into the fields for both axes, so clamping writes 1 | 4 = 5.
        const Packet p = Packet().AD({{TEX0_1, tex0}, {CLAMP_1, u64{wrap} | (u64{wrap} << 2)}, {TEX1_1, 0}});
        r_->Transfer<3>(p.bytes.data(), p.Qwords());
        SetupDraw(*r_, 6, kTME | kFST);
        FeedDraw(*r_, {{.x = 0, .y = 0, .u = 0, .v = 0}, {.x = 16 * 32, .y = 16 * 32, .u = 16 * 16, .v = 16 * 16}});
        const auto src = NewSource();
        src->TEX0 = GIFRegTEX0(tex0);
        src->unscaled_size = GSVector2T<int>{8, 8};
        src->scale = 1.0f;
        src->texture = d->CreateTexture(8, 8, 1, GSTexture::Format::Color);
        ASSERT_NE(src->texture, nullptr);
        ASSERT_TRUE(src->texture->Update(GSVector4i(0, 0, 8, 8), texels.data(), 8 * 4, 0));
        const std::vector<u32> got = DrawQueued(1.0f, src.get());
        EXPECT_EQ(hw_config().sampler.tau, wrap == 0 ? 1u : 0u);
        EXPECT_EQ(Differences(got,
                              [&](int x, int y) {
                                  if (x >= 32 || y >= 32)
                                      return kBackground;
                                  // Two pixels share a texel, as 16 texels span 32 pixels. Pixel
                                  // 20 falls on texel 10, which repeats to texel 2 or clamps to
                                  // texel 7.
                                  auto texel = [&](int t) { return wrap == 0 ? (t / 2) % 8 : std::min(t / 2, 7); };
                                  return texels[size_t(texel(y)) * 8 + size_t(texel(x))];
                              }),
                  "");
        // The test made this texture, so it hands it back itself and clears the pointer before src
        // is destroyed at the end of the pass.
        d->Recycle(src->texture);
        src->texture = nullptr;
    }
}

TEST_F(QueuedVulkan, FlatShadedStripTrianglesTakeTheirLastVertexColour) {
    // Triangles (0, 1, 2) and (1, 2, 3) of a 32 x 32 square split along its diagonal; the shared
    // edge is the second triangle's top-left edge.
    SetupDraw(*r_, 4);
    FeedDraw(*r_, {{.x = 0, .y = 0, .r = 11}, {.x = 16 * 32, .y = 0, .r = 22}, {.x = 0, .y = 16 * 32, .r = 33},
                   {.x = 16 * 32, .y = 16 * 32, .r = 44}});
    const std::vector<u32> got = DrawQueued();
    EXPECT_EQ(Differences(got,
                          [](int x, int y) {
                              if (x >= 32 || y >= 32)
                                  return kBackground;
                              // Pixel (31, 0) sums to 31 and belongs to the first triangle,
                              // coloured by vertex 2. Pixel (16, 16) sums to 32 and belongs to the
                              // second, coloured by vertex 3.
                              return x + y < 32 ? Rgba(33, 0x80, 0x80) : Rgba(44, 0x80, 0x80);
                          }),
              "");
}

}  // namespace
